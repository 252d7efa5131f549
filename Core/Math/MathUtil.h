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
