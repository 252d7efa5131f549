// Float helpers shared by the engine's value math. All of it is single precision; the numeric
// guards (1e-20 lengths, 1e-6 comparisons) are part of the behaviour and must not be tightened.
#pragma once

#include <cmath>

constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kHalfPi = 1.57079632679489661923f;

inline bool FloatIsFinite(float v) { return std::isfinite(v); }
inline float FloatAbs(float v) { return std::fabs(v); }
inline bool FloatNearlyEqual(float a, float b) { return b - 1e-6f <= a && a <= b + 1e-6f; }

// Truncation toward zero into an int with the undefined cases made defined: NaN gives 0 and
// values beyond the int range stop at its ends. Integer animation arithmetic runs through it, so
// NaN times or extreme keys give some integer instead of undefined behaviour.
inline int FloatToIntTruncated(float v) {
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0f)
        return 2147483647;
    if (v <= -2147483648.0f)
        return -2147483647 - 1;
    return static_cast<int>(v);
}
inline int FloatToIntTruncated(double v) {
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(v);
}

// base + trunc(step), kept in the int range: the step of an integer blend (a float product) added
// without overflow. A NaN step adds nothing.
inline int AddTruncatedStep(int base, float step) {
    if (!(step == step))
        return base;
    // Beyond 2^33 the sum leaves the int range whatever the base: clamp the step first.
    const float bounded = step > 8589934592.0f ? 8589934592.0f : step < -8589934592.0f ? -8589934592.0f : step;
    const long long sum = static_cast<long long>(base) + static_cast<long long>(bounded);
    return sum > 2147483647LL ? 2147483647 : sum < -2147483648LL ? -2147483647 - 1 : static_cast<int>(sum);
}
