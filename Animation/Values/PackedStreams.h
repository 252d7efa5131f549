// The number coding that every bit-packed key track and every compressed vertex element shares:
// fields of a few bits read least significant bit first (BitBuffer), turned back into floats by
// four dequantisation rules, with block scales taken from fixed range tables; and the envelope
// in which a track's bit stream sits in a meta stream.
//
// Dequantisation, for an n-bit field q with m = 2^n - 1 (only the low n bits of q count):
//   DequantizeSymmetric(q, n, s)       0 when n = 0; else -s + 2s (q / m)
//   DequantizeScale(q, n, max)         max when q = m (so also for n = 0); 0 when q = 0;
//                                      else max q / m, clamped to [0, max]
//   DequantizeRange(q, n, lo, hi)      hi when q = m; lo when q = 0;
//                                      else lo + (hi - lo) q / m, clamped to [lo, hi]
//   DequantizeTimeDelta(q, n, s, 2nd)  0 when n = 0; second order as DequantizeSymmetric;
//                                      first order s (q / m)
// Each is computed in double precision and rounded once to float: the factors 2s and -s (or s)
// are floats, the quotient q / m is formed first and then multiplied; the scale and range rules
// multiply q by max (or by hi - lo, itself a float difference) and divide by m last. The exact
// ends of the scale and range rules are part of the format: a code of all ones is the table
// value itself. A dequantised field is at most kMaxDequantizedWidth bits wide (a width of 32
// has no m in 32 bits); readers refuse wider fields before they decode.
//
// Envelope (read mode): an unsigned byte L; when L is 255 the real length follows as an
// unsigned 16-bit little-endian value; then L bytes of stream, placed in a piece of the
// animation's key block (AnimationLoadContext::Take, which rounds the piece up to 4 bytes). The
// bit stream covers exactly 8 L bits of it and does not own them.
#pragma once

#include <cstdint>
#include <cstring>

#include "Core/Bits/BitBuffer.h"

struct AnimationLoadContext;

// The bit stream of a key track: a BitBuffer over a piece of the animation's key block that it
// never owns. A copy reads the same bytes from the same cursor (a copied track decodes like its
// source and frees nothing).
class BitStreamView : public BitBuffer {
public:
    BitStreamView() = default;
    BitStreamView(const BitStreamView &other) : BitBuffer() { ShareView(other); }
    BitStreamView &operator=(const BitStreamView &other) {
        if (this != &other)
            ShareView(other);
        return *this;
    }
};

namespace PackedStreams {

constexpr uint32_t kMaxDequantizedWidth = 31;

// The ranges of block scale codes, index 0 to 14; index 15 means a raw float follows.
constexpr int kRangeTableSize = 15;
constexpr uint32_t kRawScaleIndex = 15;
extern const float kVector3Ranges[kRangeTableSize];
extern const float kQuaternionRanges[kRangeTableSize];
extern const float kTransformRanges[kRangeTableSize];
// The key-time ranges, index 0 to 6 (3, 5, 10, 15, 20, 30 and 60 steps of 1/30 s); index 7
// means a raw float follows.
constexpr int kTimeRangeTableSize = 7;
constexpr uint32_t kRawTimeScaleIndex = 7;
extern const float kTimeRanges[kTimeRangeTableSize];

// m = 2^n - 1 for n in 0..31 (all ones for wider fields, which readers refuse before they
// dequantise).
inline uint32_t FieldMax(uint32_t n) { return n < 32 ? (1u << n) - 1u : 0xFFFFFFFFu; }

float DequantizeSymmetric(uint32_t q, uint32_t n, float s);
float DequantizeScale(uint32_t q, uint32_t n, float max);
float DequantizeRange(uint32_t q, uint32_t n, float lo, float hi);
float DequantizeTimeDelta(uint32_t q, uint32_t n, float s, bool secondOrder);

// A raw float field: the 32 bits at the cursor as an IEEE single.
inline float ReadRawFloat(BitBuffer &bits) {
    const uint32_t word = bits.ReadBits(32);
    float value;
    std::memcpy(&value, &word, 4);
    return value;
}

// Whether a float is a number other than an infinity.
inline bool IsFinite(float v) { return v - v == 0.0f; }

// Reads a stream's envelope from the context's stream into a piece of the key block and attaches
// `bits` to it (cursor 0). sixteenBitLength: the length is always an unsigned 16-bit value (the
// vertex tracks' form) instead of the byte with its escape. False, leaving `bits` empty, when the
// stream is short or failed or the block has no room for the piece.
bool ReadEnvelope(AnimationLoadContext &context, BitBuffer &bits, bool sixteenBitLength = false);

// Whether the context's stream is there and reading (the tracks are never written).
bool IsReading(const AnimationLoadContext &context);

// The one console line about a stored track that cannot be decoded (it is kept without keys):
// the track's class, the file it came from and what is wrong.
void ReportDamagedTrack(const char *trackClass, const AnimationLoadContext &context, const char *what);

} // namespace PackedStreams
