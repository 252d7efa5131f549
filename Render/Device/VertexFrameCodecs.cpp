// Vertex frame and element codecs: one block walker, and what each kind does per vertex.
#include "Render/Device/VertexFrameCodecs.h"

#include <cstring>

#include "Core/Bits/PackedFields.h"
#include "Core/Math/Quantize.h"
#include "Core/Math/Vector3.h"

using namespace PackedStreams;

namespace {

// What a frame or element header says about its blocks.
template <int N> struct BlockShape {
    uint32_t mScaleBits = 0;
    uint32_t mWidthBits[N] = {};
    uint32_t mRunBits = 0;
    float mMin = 0.0f;
    float mMax = 0.0f;
};

// Field readers of a block. The checked one reads through the bit buffer (bounded per field);
// the unchecked one is the hot path, specialised on purpose, for a block whose every bit (and the
// 8 bytes each load touches) lies inside the buffer, checked once for the block.
struct CheckedFields {
    BitBuffer &mBits;
    uint32_t Read(uint32_t n) { return mBits.ReadBits(n); }
};
struct UncheckedFields {
    const uint8_t *mData;
    uint64_t mPosition;
    uint32_t Read(uint32_t n) {
        if (n == 0)
            return 0;
        uint64_t word;
        std::memcpy(&word, mData + (mPosition >> 3), 8);
        const uint32_t value = uint32_t((word >> (mPosition & 7)) & ((uint64_t(1) << n) - 1));
        mPosition += n;
        return value;
    }
};

template <int N> struct Block {
    float mScale = 0.0f;
    uint32_t mWidths[N] = {};
    // The dequantised value of every code of a component, for blocks of more vertices than its
    // width has codes (the same values, each computed once).
    static constexpr uint32_t kMaxTableWidth = 8;
    float mTable[N][1u << kMaxTableWidth];
    bool mbTabled[N] = {};

    void Prepare(uint32_t run) {
        for (int c = 0; c < N; ++c) {
            const uint32_t codes = 1u << (mWidths[c] <= kMaxTableWidth ? mWidths[c] : 31);
            mbTabled[c] = mWidths[c] <= kMaxTableWidth && run >= codes;
            for (uint32_t q = 0; mbTabled[c] && q < codes; ++q)
                mTable[c][q] = DequantizeSymmetric(q, mWidths[c], mScale);
        }
    }
    // The dequantised fields of one vertex, read at the reader's position.
    template <class Fields> void Read(Fields &fields, float *out) const {
        for (int c = 0; c < N; ++c) {
            const uint32_t q = fields.Read(mWidths[c]);
            out[c] = mbTabled[c] ? mTable[c][q] : DequantizeSymmetric(q, mWidths[c], mScale);
        }
    }
};

// Reads blocks until their runs cover vertices begin .. end - 1, calling vertex(i, block, fields)
// for each (fields: the block's field reader; each vertex takes at most flagBits plus the block's
// widths). False when a block is damaged, a run passes `end` or the stream ends.
template <int N, class Vertex>
bool WalkBlocks(BitBuffer &bits, const BlockShape<N> &shape, uint32_t begin, uint32_t end, uint32_t flagBits,
                Vertex vertex) {
    // Header fields come from a byte each in vertex-buffer elements: a scale code wider than 31
    // bits has no value, and no field is wider than 32 bits.
    bool fieldsFit = shape.mScaleBits <= kMaxDequantizedWidth && shape.mRunBits <= 32;
    for (int c = 0; c < N; ++c)
        fieldsFit = fieldsFit && shape.mWidthBits[c] <= 32;
    if (!fieldsFit || bits.HasOverrun() || !IsFinite(shape.mMin) || !IsFinite(shape.mMax))
        return false;
    const uint64_t byteSize = bits.GetSize() > 0 ? uint64_t(bits.GetSize()) / 8 : 0;
    Block<N> block;
    uint32_t i = begin;
    while (i < end) {
        const bool coded = bits.ReadBits(1) != 0;
        block.mScale = coded ? DequantizeRange(bits.ReadBits(shape.mScaleBits), shape.mScaleBits, shape.mMin, shape.mMax)
                             : ReadRawFloat(bits);
        bool valid = IsFinite(block.mScale);
        uint64_t vertexBits = flagBits;
        for (int c = 0; c < N; ++c) {
            block.mWidths[c] = bits.ReadBits(shape.mWidthBits[c]);
            valid = valid && block.mWidths[c] <= kMaxDequantizedWidth;
            vertexBits += block.mWidths[c];
        }
        const uint32_t run = bits.ReadBits(shape.mRunBits);
        if (!valid || bits.HasOverrun() || run > end - i)
            return false;
        block.Prepare(run);
        const uint64_t position = bits.GetPosition();
        if ((position + vertexBits * run) / 8 + 8 <= byteSize) {
            UncheckedFields fields{bits.GetData(), position};
            for (const uint32_t last = i + run; i < last; ++i)
                vertex(i, block, fields);
            bits.SetPosition(uint32_t(fields.mPosition));
        } else {
            CheckedFields fields{bits};
            for (const uint32_t last = i + run; i < last; ++i)
                vertex(i, block, fields);
            if (bits.HasOverrun())
                return false;
        }
    }
    return true;
}

// A frame header: R (4 bits), N width-field sizes (3 bits each), run-length bits (4), then the
// raw floats min and max.
template <int N> BlockShape<N> ReadFrameShape(BitBuffer &bits) {
    BlockShape<N> shape;
    shape.mScaleBits = bits.ReadBits(4);
    for (int c = 0; c < N; ++c)
        shape.mWidthBits[c] = bits.ReadBits(3);
    shape.mRunBits = bits.ReadBits(4);
    shape.mMin = ReadRawFloat(bits);
    shape.mMax = ReadRawFloat(bits);
    return shape;
}

BlockShape<2> ElementShape(const VertexElementHeader &header) {
    BlockShape<2> shape;
    shape.mScaleBits = header.mScaleBits;
    shape.mWidthBits[0] = header.mWidthBits[0];
    shape.mWidthBits[1] = header.mWidthBits[1];
    shape.mRunBits = header.mRunBits;
    shape.mMin = header.mMin;
    shape.mMax = header.mMax;
    return shape;
}

void Store(uint8_t *at, const float *v, int n) { std::memcpy(at, v, sizeof(float) * size_t(n)); }
void Store(uint8_t *at, const Vector3 &v) {
    const float f[3] = {v.x, v.y, v.z};
    Store(at, f, 3);
}
Vector3 Load(const uint8_t *at) {
    float f[3];
    std::memcpy(f, at, sizeof(f));
    return Vector3(f[0], f[1], f[2]);
}

} // namespace

bool DecodePositionFrame(uint8_t *destination, uint32_t vertexCount, uint32_t stride, BitBuffer &bits) {
    bits.ClearOverrun();
    const BlockShape<3> shape = ReadFrameShape<3>(bits);
    float running[3] = {0.0f, 0.0f, 0.0f};
    return WalkBlocks(bits, shape, 0, vertexCount, 1, [&](uint32_t i, const Block<3> &block, auto &fields) {
        if (fields.Read(1) == 0) {
            float d[3];
            block.Read(fields, d);
            for (int c = 0; c < 3; ++c)
                running[c] = running[c] + d[c];
        }
        Store(destination + size_t(i) * stride, running, 3);
    });
}

bool DecodeNormalFrame(uint8_t *destination, uint32_t vertexCount, uint32_t stride, BitBuffer &bits) {
    bits.ClearOverrun();
    const BlockShape<2> shape = ReadFrameShape<2>(bits);
    float theta = 0.0f, phi = 0.0f;
    return WalkBlocks(bits, shape, 0, vertexCount, 0, [&](uint32_t i, const Block<2> &block, auto &fields) {
        float d[2];
        block.Read(fields, d);
        theta = theta + d[0];
        phi = phi + d[1];
        Store(destination + size_t(i) * stride, SphericalToNormal(theta, phi));
    });
}

bool DecodePositionDeltaFrame(uint8_t *destination, const uint8_t *source, uint32_t vertexCount,
                              uint32_t destinationStride, uint32_t sourceStride, BitBuffer &bits) {
    bits.ClearOverrun();
    const BlockShape<3> shape = ReadFrameShape<3>(bits);
    Vector3 lastSource(0.0f, 0.0f, 0.0f), lastOutput(0.0f, 0.0f, 0.0f);
    return WalkBlocks(bits, shape, 0, vertexCount, 0, [&](uint32_t i, const Block<3> &block, auto &fields) {
        const Vector3 s = Load(source + size_t(i) * sourceStride);
        const float dx = s.x - lastSource.x, dy = s.y - lastSource.y, dz = s.z - lastSource.z;
        // A vertex that did not move since the last one coded takes no bits.
        if (!(dx * dx + dy * dy + dz * dz < 1e-8f)) {
            float d[3];
            block.Read(fields, d);
            lastOutput = Vector3(s.x + d[0], s.y + d[1], s.z + d[2]);
            lastSource = s;
        }
        Store(destination + size_t(i) * destinationStride, lastOutput);
    });
}

bool DecodeNormalDeltaFrame(uint8_t *destination, const uint8_t *source, uint32_t vertexCount,
                            uint32_t destinationStride, uint32_t sourceStride, BitBuffer &bits) {
    bits.ClearOverrun();
    const BlockShape<3> shape = ReadFrameShape<3>(bits);
    return WalkBlocks(bits, shape, 0, vertexCount, 0, [&](uint32_t i, const Block<3> &block, auto &fields) {
        const Vector3 s = Load(source + size_t(i) * sourceStride);
        float d[3];
        block.Read(fields, d);
        Store(destination + size_t(i) * destinationStride, Vector3(s.x + d[0], s.y + d[1], s.z + d[2]).NormalizedOrSelf());
    });
}

bool DecodeNormalElement(uint8_t *destination, uint32_t vertexCount, uint32_t stride, BitBuffer &bits,
                         const VertexElementHeader &header, const float *referenceAngles) {
    bits.ClearOverrun();
    if (vertexCount == 0)
        return true;
    float theta = header.mFirst[0], phi = header.mFirst[1];
    Store(destination, SphericalToNormal(theta, phi));
    return WalkBlocks(bits, ElementShape(header), 1, vertexCount, 1, [&](uint32_t i, const Block<2> &block, auto &fields) {
        const bool continues = fields.Read(1) != 0;
        float d[2];
        block.Read(fields, d);
        if (continues) {
            theta = theta + d[0];
            phi = phi + d[1];
        } else {
            theta = referenceAngles[2 * size_t(i)] + d[0];
            phi = referenceAngles[2 * size_t(i) + 1] + d[1];
        }
        Store(destination + size_t(i) * stride, SphericalToNormal(theta, phi));
    });
}

bool DecodeWeightElement(uint8_t *destination, uint32_t vertexCount, uint32_t stride, BitBuffer &bits,
                         const VertexElementHeader &header) {
    bits.ClearOverrun();
    if (vertexCount == 0)
        return true;
    float w[3] = {header.mFirst[0], header.mFirst[1], 1.0f - header.mFirst[0] - header.mFirst[1]};
    Store(destination, w, 3);
    return WalkBlocks(bits, ElementShape(header), 1, vertexCount, 1, [&](uint32_t i, const Block<2> &block, auto &fields) {
        if (fields.Read(1) == 0) {
            float d[2];
            block.Read(fields, d);
            w[0] = w[0] + d[0];
            w[1] = w[1] + d[1];
            w[2] = 1.0f - w[0] - w[1];
        }
        Store(destination + size_t(i) * stride, w, 3);
    });
}

bool DecodeTexCoordElement(uint8_t *destination, uint32_t vertexCount, uint32_t stride, BitBuffer &bits,
                           const VertexElementHeader &header) {
    bits.ClearOverrun();
    if (vertexCount == 0)
        return true;
    float uv[2] = {header.mFirst[0], header.mFirst[1]};
    Store(destination, uv, 2);
    return WalkBlocks(bits, ElementShape(header), 1, vertexCount, 0, [&](uint32_t i, const Block<2> &block, auto &fields) {
        float d[2];
        block.Read(fields, d);
        uv[0] = uv[0] + d[0];
        uv[1] = uv[1] + d[1];
        Store(destination + size_t(i) * stride, uv, 2);
    });
}
