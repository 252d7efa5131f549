// Quaternion and polar operations with the engine's numeric guards.
#include "Core/Math/Quaternion.h"

#include "Core/Math/MathUtil.h"

#include <algorithm>

Quaternion::Quaternion(const Vector3& axis, float angle)
{
    // Half angles are used because q v q^-1 applies the quaternion twice. A quarter turn about Up
    // gives (0, 0.7071, 0, 0.7071).
    const float s = std::sin(angle * 0.5f);
    x = axis.x * s;
    y = axis.y * s;
    z = axis.z * s;
    w = std::cos(angle * 0.5f);
}

Quaternion Quaternion::Slerp(const Quaternion& q0, const Quaternion& q1In, float f)
{
    Quaternion q1 = q1In;
    float d = Dot(q0, q1);
    // q1 and -q1 are the same rotation; taking the one with the non-negative dot blends along the
    // shorter arc.
    if (d < 0.0f) {
        q1 = -q1;
        d = -d;
    }
    float s0, s1;
    // Nearly equal inputs make sinTheta vanish, so they blend linearly. A dot rounded above 1 goes
    // that way too and never reaches acos.
    if (1.0f - d > 1e-6f) {
        const float theta = std::acos(d);
        const float sinTheta = std::sin(theta);
        s0 = std::sin((1.0f - f) * theta) / sinTheta;
        s1 = std::sin(f * theta) / sinTheta;
    } else {
        s0 = 1.0f - f;
        s1 = f;
    }
    return {s0 * q0.x + s1 * q1.x, s0 * q0.y + s1 * q1.y, s0 * q0.z + s1 * q1.z, s0 * q0.w + s1 * q1.w};
}

void Quaternion::SetEuler(float a, float b, float c)
{
    const float sa = std::sin(a * 0.5f), ca = std::cos(a * 0.5f);
    const float sb = std::sin(b * 0.5f), cb = std::cos(b * 0.5f);
    const float sc = std::sin(c * 0.5f), cc = std::cos(c * 0.5f);
    w = ca * cb * cc + sa * sb * sc;
    x = sa * cb * cc - ca * sb * sc;
    y = cc * ca * sb + sc * sa * cb;
    z = sc * ca * cb - cc * sa * sb;
    Normalize();
}

void Quaternion::GetEuler(float& outX, float& outY, float& outZ) const
{
    // 2t is the sine of the Z angle. Past 0.499 (about 86.4 degrees) the X and Y turns can no
    // longer be told apart reliably, so Y takes the whole turn and X is 0.
    const float t = x * y + z * w;
    if (t > 0.499f) {
        outY = 2.0f * std::atan2(x, w);
        outZ = kHalfPi;
        outX = 0.0f;
    } else if (t < -0.499f) {
        outY = -2.0f * std::atan2(x, w);
        outZ = -kHalfPi;
        outX = 0.0f;
    } else {
        outY = std::atan2(2.0f * w * y - 2.0f * z * x, 1.0f - 2.0f * y * y - 2.0f * z * z);
        outZ = std::asin(2.0f * t);
        outX = std::atan2(2.0f * x * w - 2.0f * y * z, 1.0f - 2.0f * x * x - 2.0f * z * z);
    }
}

void Quaternion::SetDirection(const Vector3& d)
{
    const float len = d.Length();
    // Written as a negated range test so that a NaN length is also refused and the quaternion
    // keeps its value.
    if (!(len >= 0.999999f && len <= 1.000001f))
        return;
    // The pitch is negated because a positive turn about X tips +Z towards -Y.
    SetEuler(-std::asin(d.y), std::atan2(d.x, d.z), 0.0f);
}

void Quaternion::ToAxisAngle(Vector3& axis, float& angle) const
{
    // An unnormalised w just outside -1..1 must not make acos answer NaN.
    angle = 2.0f * std::acos(std::clamp(w, -1.0f, 1.0f));
    // Near 0 or a full turn the sine below vanishes and the axis is undefined, so Right stands in
    // for it.
    if ((angle > -1e-6f && angle < 1e-6f) || (angle > 6.2831845f && angle < 6.2831864f)) {
        axis = Vector3::Right;
        return;
    }
    const float s = std::sin(angle * 0.5f);
    axis = Vector3(x, y, z) / s;
    axis = axis.NormalizedOrSelf();
}

void Quaternion::FromRotationVector(const Vector3& r)
{
    // The direction of r is the axis and its length the angle in radians. A zero r gives s = 0.5
    // and w = 1, the identity.
    const float theta = r.Length();
    w = std::cos(theta * 0.5f);
    // Near zero the series keeps sin(theta/2)/theta finite.
    const float s = theta < 0.06499675f ? 0.5f - theta * theta * 0.020833334f : std::sin(theta * 0.5f) / theta;
    x = r.x * s;
    y = r.y * s;
    z = r.z * s;
}

Vector3 Quaternion::ToRotationVector() const
{
    const Vector3 v(x, y, z);
    const float len = v.Length();
    // This avoids dividing by a vanishing length; for a unit quaternion, turns within about 0.002
    // radians of none or of a full turn become zero.
    if (len < 0.001f)
        return Vector3::Zero;
    const float cw = std::clamp(w, -1.0f, 1.0f);
    return v * (2.0f * std::acos(cw) / len);
}

Quaternion Quaternion::CatmullRom(const Quaternion& q0, const Quaternion& q1, const Quaternion& q2,
                                  const Quaternion& q3, float t)
{
    // The negated comparison also sends a NaN t to 0.
    if (!(t > 0.0f))
        t = 0.0f;
    else if (!(t < 1.0f))
        t = 1.0f;
    // The outer segments are extrapolated: the factor runs 1..2 on q0-q1 and -1..0 on q2-q3. At t
    // = 0 both a and b are the rotation q1, and at t = 1 both b and c are q2, so the curve passes
    // through the two middle keys.
    const Quaternion a = Slerp(q0, q1, t + 1.0f);
    const Quaternion b = Slerp(q1, q2, t);
    const Quaternion c = Slerp(q2, q3, t - 1.0f);
    const Quaternion d = Slerp(a, b, (t + 1.0f) * 0.5f);
    const Quaternion e = Slerp(b, c, t * 0.5f);
    return Slerp(d, e, t);
}

namespace {

// Calls visit(angleDegrees) for each of the three reference axes whose images under p and q differ.
template <typename Visit>
bool ForEachAxisAngle(const Quaternion& p, const Quaternion& q, Visit visit)
{
    const Vector3 axes[3] = {Vector3::Up, Vector3::Left, Vector3::Forward};
    for (const Vector3& axis : axes) {
        // A dot of 1 or more means the images coincide, so the axis is skipped and acos never sees
        // a value above 1.
        const float dot = Vector3::Dot(p * axis, q * axis);
        // Rounding can push the dot of opposite axes just below -1; acos must not see that.
        if (dot < 1.0f && !visit(std::acos(dot < -1.0f ? -1.0f : dot) * 57.29578f))
            return false;
    }
    return true;
}

} // namespace

bool Quaternion::AxesWithin89Degrees(const Quaternion& p, const Quaternion& q)
{
    return ForEachAxisAngle(p, q, [](float degrees) { return degrees <= 89.0f; });
}

bool Quaternion::AxesWithinAngle(const Quaternion& p, const Quaternion& q, float k)
{
    // k counts steps of 0.015 degrees: k = 100 allows each axis to differ by 1.5 degrees.
    return ForEachAxisAngle(p, q, [k](float degrees) { return degrees <= 0.015f * k; });
}

Polar Vector3::ToPolar() const
{
    Polar p;
    const float len = Length();
    // Dividing by such a length could give NaN, so the angles come from the raw components; a zero
    // vector gets zero angles.
    if (len < 1e-20f) {
        p.mR = 0.0f;
        p.mTheta = std::atan2(x, z);
        p.mPhi = -std::asin(y);
    } else {
        p.mR = len;
        p.mTheta = std::atan2(x / len, z / len);
        p.mPhi = -std::asin(y / len);
    }
    return p;
}

Vector3 Polar::ToVector3() const
{
    // Theta turns from +Z towards +X: theta = pi/2 with phi = 0 gives (mR, 0, 0) up to rounding.
    const float cp = std::cos(mPhi);
    return {mR * cp * std::sin(mTheta), mR * std::sin(mPhi), mR * cp * std::cos(mTheta)};
}
