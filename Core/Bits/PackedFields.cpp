// The dequantisation rules of packed fields.
#include "Core/Bits/PackedFields.h"

namespace PackedStreams {

// With n = 2 and s = 1 the codes give -1, -1/3, 1/3 and 1. Since m is odd, no code lands exactly
// on the middle.
float DequantizeSymmetric(uint32_t q, uint32_t n, float s) {
    if (n == 0)
        return 0.0f;
    const uint32_t m = FieldMax(n);
    const float twice = 2.0f * s;
    const float negated = -s;
    return float(double(negated) + double(twice) * (double(q & m) / double(m)));
}

float DequantizeScale(uint32_t q, uint32_t n, float max) {
    const uint32_t m = FieldMax(n);
    q &= m;
    // This test must precede the division: for n = 0 both q and m are 0.
    if (q == m)
        return max;
    if (q == 0)
        return 0.0f;
    float r = float(double(q) * double(max) / double(m));
    if (r < 0.0f)
        r = 0.0f;
    if (r > max)
        r = max;
    return r;
}

float DequantizeRange(uint32_t q, uint32_t n, float lo, float hi) {
    const uint32_t m = FieldMax(n);
    q &= m;
    if (q == m)
        return hi;
    if (q == 0)
        return lo;
    const float span = hi - lo;
    // With lo = 2, hi = 4 and n = 2, code 1 gives about 2.667.
    float r = float(double(lo) + double(span) * double(q) / double(m));
    if (r < lo)
        r = lo;
    if (r > hi)
        r = hi;
    return r;
}

// For n = 2, s = 3 and q = 1, first order gives 1 and second order gives -1.
float DequantizeTimeDelta(uint32_t q, uint32_t n, float s, bool secondOrder) {
    if (n < 1)
        return 0.0f;
    if (secondOrder)
        return DequantizeSymmetric(q, n, s);
    const uint32_t m = FieldMax(n);
    return float(double(s) * (double(q & m) / double(m)));
}

} // namespace PackedStreams
