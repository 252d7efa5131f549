// The number coding of bit-packed streams (animation's key tracks, the compressed elements of
// vertex buffers): fields of a few bits read least significant bit first (BitBuffer), turned back
// into floats by four dequantisation rules, and raw floats read from the same stream.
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
#pragma once

#include <cstdint>
#include <cstring>

#include "Core/Bits/BitBuffer.h"

namespace PackedStreams {

constexpr uint32_t kMaxDequantizedWidth = 31;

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

} // namespace PackedStreams
