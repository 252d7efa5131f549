// The vertex buffer's device buffer, and the readers of compressed vertex elements.
#include "Render/Device/K7VertexBuffer.h"

#include <optional>

#include "Animation/Values/VertexFrameCodecs.h"
#include "Core/Allocator.h"
#include "Core/Reflection/MetaStream.h"
#include "Platform/D3D9/D3D9Resources.h"

void K7VertexBuffer::Release() {
    if (mpVertexBuffer != nullptr)
        mpVertexBuffer->Release();
    mpVertexBuffer = nullptr;
}

namespace {

// The element's byte block (u32 n, n bytes) into a temporary buffer that `bits` shows.
bool ReadBlock(MetaStream &stream, std::optional<TempBuffer> &block, BitBuffer &bits) {
    uint32_t n = 0;
    if (stream.ReadBytes(&n, 4) != 4 || stream.HasFailed() || n > stream.GetBytesLeft() || n > 0x7FFFFFFFu)
        return false;
    block.emplace(int32_t(n > 0 ? n : 1));
    if (block->GetData() == nullptr || stream.ReadBytes(block->GetData(), n) != n || stream.HasFailed())
        return false;
    bits.Attach(block->GetData(), n);
    bits.SetPosition(0);
    return true;
}

// The four header bytes and four floats of a normal, weight or texture-coordinate element.
bool ReadElementHeader(MetaStream &stream, VertexElementHeader &header) {
    uint8_t bytes[4];
    float floats[4];
    if (stream.ReadBytes(bytes, 4) != 4 || stream.ReadBytes(floats, 16) != 16 || stream.HasFailed())
        return false;
    header.mScaleBits = bytes[0];
    header.mWidthBits[0] = bytes[1];
    header.mWidthBits[1] = bytes[2];
    header.mRunBits = bytes[3];
    header.mMin = floats[0];
    header.mMax = floats[1];
    header.mFirst[0] = floats[2];
    header.mFirst[1] = floats[3];
    return true;
}

// Runs a decoder over the element's block; the temporary buffer goes back before the answer.
template <class Decode> bool ReadElement(MetaStream &stream, uint32_t stride, uint32_t minStride, Decode decode) {
    if (!stream.IsRead() || stride < minStride)
        return false;
    std::optional<TempBuffer> block;
    BitBuffer bits;
    return ReadBlock(stream, block, bits) && decode(bits);
}

} // namespace

bool K7VertexBuffer::ReadCompressedPositions(MetaStream &stream, void *destination, uint32_t vertexCount,
                                             uint32_t stride) {
    return ReadElement(stream, stride, 12, [&](BitBuffer &bits) {
        return DecodePositionFrame(static_cast<uint8_t *>(destination), vertexCount, stride, bits);
    });
}

bool K7VertexBuffer::ReadCompressedNormals(MetaStream &stream, void *destination, uint32_t vertexCount, uint32_t stride,
                                           const float *referenceAngles) {
    VertexElementHeader header;
    if (!stream.IsRead() || !ReadElementHeader(stream, header) || (referenceAngles == nullptr && vertexCount > 1))
        return false;
    return ReadElement(stream, stride, 12, [&](BitBuffer &bits) {
        return DecodeNormalElement(static_cast<uint8_t *>(destination), vertexCount, stride, bits, header,
                                   referenceAngles);
    });
}

bool K7VertexBuffer::ReadCompressedWeights(MetaStream &stream, void *destination, uint32_t vertexCount,
                                           uint32_t stride) {
    VertexElementHeader header;
    if (!stream.IsRead() || !ReadElementHeader(stream, header))
        return false;
    return ReadElement(stream, stride, 12, [&](BitBuffer &bits) {
        return DecodeWeightElement(static_cast<uint8_t *>(destination), vertexCount, stride, bits, header);
    });
}

bool K7VertexBuffer::ReadCompressedTexCoords(MetaStream &stream, void *destination, uint32_t vertexCount,
                                             uint32_t stride) {
    VertexElementHeader header;
    if (!stream.IsRead() || !ReadElementHeader(stream, header))
        return false;
    return ReadElement(stream, stride, 8, [&](BitBuffer &bits) {
        return DecodeTexCoordElement(static_cast<uint8_t *>(destination), vertexCount, stride, bits, header);
    });
}
