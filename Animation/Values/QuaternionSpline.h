// QuaternionSpline: the spherical Catmull-Rom curve through q1 and q2 with outer rotations q0 and
// q3 (Quaternion::CatmullRom): u clamped to [0, 1]; A1 = Slerp(q0, q1, u + 1),
// A2 = Slerp(q1, q2, u), A3 = Slerp(q2, q3, u - 1); B1 = Slerp(A1, A2, (u + 1) / 2),
// B2 = Slerp(A2, A3, u / 2); the result Slerp(B1, B2, u), not normalised. Every rotation track
// evaluates its curves with it and normalises the result itself.
#pragma once

#include "Core/Math/Quaternion.h"

class QuaternionSpline {
public:
    QuaternionSpline(const Quaternion &q0, const Quaternion &q1, const Quaternion &q2, const Quaternion &q3)
        : mQ0(q0), mQ1(q1), mQ2(q2), mQ3(q3) {}
    Quaternion Evaluate(float u) const { return Quaternion::CatmullRom(mQ0, mQ1, mQ2, mQ3, u); }

private:
    Quaternion mQ0, mQ1, mQ2, mQ3;
};
