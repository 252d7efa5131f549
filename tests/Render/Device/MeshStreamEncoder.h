// An encoder of compressed vertex elements written from the stored forms of the compressed-element
// formats (fields least significant bit first, symmetric dequantisation -s + 2s q / (2^n - 1),
// blocks of a scale, widths and a run), and a rewriter that swaps raw stream blocks at the end of
// a plain mesh file for encoded ones. No test framework: the seed maker uses it too.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mesh_test {

// Fields appended least significant bit first.
class BitWriter {
public:
    void Put(uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            if (mBits % 8 == 0)
                mBytes.push_back(0);
            if ((value >> i) & 1u)
                mBytes.back() |= static_cast<uint8_t>(1u << (mBits % 8));
            ++mBits;
        }
    }
    void PutFloat(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Put(bits, 32);
    }
    // The bytes, padded to whole 32-bit words.
    std::string Bytes() const {
        std::string out(mBytes.begin(), mBytes.end());
        while (out.size() % 4 != 0)
            out.push_back('\0');
        return out;
    }

private:
    std::vector<uint8_t> mBytes;
    size_t mBits = 0;
};

// The decoders' symmetric dequantisation: factors as floats, the product in double rounded once.
inline float Dequantize(uint32_t q, int width, float s) {
    if (width == 0)
        return 0.0f;
    const double m = static_cast<double>((1ull << width) - 1);
    return static_cast<float>(static_cast<double>(-s) + static_cast<double>(2.0f * s) * (static_cast<double>(q) / m));
}
inline uint32_t Quantize(float d, int width, float s) {
    const double m = static_cast<double>((1ull << width) - 1);
    const double q = std::round((static_cast<double>(d) + s) / (2.0 * s) * m);
    return static_cast<uint32_t>(std::clamp(q, 0.0, m));
}

constexpr int kWidth = 16;       // bits of every coded field
constexpr int kWidthBits = 5;    // bits of a width field (holds 16)
constexpr int kRunBits = 8;      // runs of up to 255 vertices
constexpr int kMaxRun = 255;

// The largest error a coded component may have: one quantisation step of its block's scale.
inline float Step(float scale) { return 2.0f * scale / static_cast<float>((1u << kWidth) - 1); }

// A block header with a raw-float scale, `fields` widths of kWidth bits and a run.
inline void PutBlock(BitWriter &w, float scale, int fields, int run) {
    w.Put(0, 1); // the scale is a raw float
    w.PutFloat(scale);
    for (int i = 0; i < fields; ++i)
        w.Put(kWidth, kWidthBits);
    w.Put(static_cast<uint32_t>(run), kRunBits);
}

// Scale of a run of deltas: their largest magnitude with room for the drift of quantisation.
inline float ScaleOf(const std::vector<float> &deltas) {
    float s = 1e-6f;
    for (float d : deltas)
        s = std::max(s, std::fabs(d));
    return s * 1.01f + 1e-4f;
}

// Positions: one position frame (header: scale-code width 0, three 5-bit width fields, 8-bit
// runs; min and max), each vertex coded against the running position.
inline std::string EncodePositions(const std::vector<std::array<float, 3>> &points) {
    BitWriter w;
    w.Put(0, 4);
    for (int i = 0; i < 3; ++i)
        w.Put(kWidthBits, 3);
    w.Put(kRunBits, 4);
    w.PutFloat(0.0f);
    w.PutFloat(1.0f);
    std::array<float, 3> running = {0, 0, 0};
    for (size_t first = 0; first < points.size(); first += kMaxRun) {
        const size_t last = std::min(points.size(), first + kMaxRun);
        std::vector<float> deltas;
        std::array<float, 3> previous = first == 0 ? running : points[first - 1];
        for (size_t i = first; i < last; ++i)
            for (int c = 0; c < 3; ++c) {
                deltas.push_back(points[i][c] - previous[c]);
                previous[c] = points[i][c];
            }
        const float s = ScaleOf(deltas) * 2.0f;
        PutBlock(w, s, 3, static_cast<int>(last - first));
        for (size_t i = first; i < last; ++i) {
            w.Put(0, 1); // not a repeat
            for (int c = 0; c < 3; ++c) {
                const uint32_t q = Quantize(points[i][c] - running[c], kWidth, s);
                w.Put(q, kWidth);
                running[c] = running[c] + Dequantize(q, kWidth, s);
            }
        }
    }
    const std::string bits = w.Bytes();
    const uint32_t n = static_cast<uint32_t>(bits.size());
    return std::string(reinterpret_cast<const char *>(&n), 4) + bits;
}

// The header of a two-field element: R 0, two width-field sizes, run bits; min, max and the
// first vertex's two values; then the byte count and the bits.
inline std::string TwoFieldElement(float first0, float first1, const BitWriter &w) {
    std::string out;
    const uint8_t header[4] = {0, kWidthBits, kWidthBits, kRunBits};
    out.append(reinterpret_cast<const char *>(header), 4);
    const float floats[4] = {0.0f, 1.0f, first0, first1};
    out.append(reinterpret_cast<const char *>(floats), 16);
    const std::string bits = w.Bytes();
    const uint32_t n = static_cast<uint32_t>(bits.size());
    out.append(reinterpret_cast<const char *>(&n), 4);
    return out + bits;
}

// Angles of a unit direction: (atan2(y, x), acos(z)); the unit of angles is
// (cos a sin p, sin a sin p, cos p).
inline std::array<float, 2> AnglesOf(const std::array<float, 3> &v) {
    return {static_cast<float>(std::atan2(v[1], v[0])), static_cast<float>(std::acos(std::clamp(v[2], -1.0f, 1.0f)))};
}

// Pairs coded each against the previous pair (texture coordinates; normals as angles with the
// reference flag 1, "continue from the running angles"; weights with the repeat flag 0).
enum class PairKind { eTexCoords, eNormals, eWeights };
inline std::string EncodePairs(const std::vector<std::array<float, 2>> &pairs, PairKind kind) {
    BitWriter w;
    if (pairs.empty())
        return TwoFieldElement(0, 0, w);
    std::array<float, 2> running = pairs[0];
    for (size_t first = 1; first < pairs.size(); first += kMaxRun) {
        const size_t last = std::min(pairs.size(), first + kMaxRun);
        std::vector<float> deltas;
        for (size_t i = first; i < last; ++i)
            for (int c = 0; c < 2; ++c)
                deltas.push_back(pairs[i][c] - pairs[i - 1][c]);
        const float s = ScaleOf(deltas) * 2.0f;
        PutBlock(w, s, 2, static_cast<int>(last - first));
        for (size_t i = first; i < last; ++i) {
            if (kind != PairKind::eTexCoords)
                w.Put(kind == PairKind::eNormals ? 1u : 0u, 1);
            for (int c = 0; c < 2; ++c) {
                const uint32_t q = Quantize(pairs[i][c] - running[c], kWidth, s);
                w.Put(q, kWidth);
                running[c] = running[c] + Dequantize(q, kWidth, s);
            }
        }
    }
    return TwoFieldElement(pairs[0][0], pairs[0][1], w);
}

// Normals whose every vertex after the first is its reference direction itself: blocks of width
// 0 (a zero delta) and the reference flag 0.
inline std::string EncodeReferenceNormals(int count, float theta0, float phi0) {
    BitWriter w;
    if (count > 1) {
        w.Put(0, 1);
        w.PutFloat(1.0f);
        w.Put(0, kWidthBits);
        w.Put(0, kWidthBits);
        w.Put(static_cast<uint32_t>(count - 1), kRunBits);
        for (int i = 1; i < count; ++i)
            w.Put(0, 1);
    }
    return TwoFieldElement(theta0, phi0, w);
}

inline std::string Le32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

// A plain mesh file's tail (the index buffer and the streams that follow its members) rebuilt:
// `streams` lists the streams present in file order with their vertex counts and sizes; a
// stream whose `replacement` is not empty gets the compressed bit and that block instead of its
// raw vertices.
struct TailStream {
    int32_t verts = 0, size = 0, type = 0;
    std::string replacement;
};
inline std::string CompressTail(const std::string &file, int32_t indexBytes, const std::vector<TailStream> &streams) {
    size_t tail = static_cast<size_t>(indexBytes);
    for (const TailStream &s : streams)
        tail += 16 + static_cast<size_t>(s.verts) * static_cast<size_t>(s.size);
    std::string out = file.substr(0, file.size() - tail);
    size_t at = file.size() - tail;
    out += file.substr(at, static_cast<size_t>(indexBytes));
    at += static_cast<size_t>(indexBytes);
    for (const TailStream &s : streams) {
        const size_t raw = static_cast<size_t>(s.verts) * static_cast<size_t>(s.size);
        if (s.replacement.empty()) {
            out += file.substr(at, 16 + raw);
        } else {
            out += Le32(static_cast<uint32_t>(s.verts)) + Le32(static_cast<uint32_t>(s.size)) +
                   Le32(static_cast<uint32_t>(s.type)) + Le32(1) + s.replacement;
        }
        at += 16 + raw;
    }
    return out;
}

} // namespace mesh_test
