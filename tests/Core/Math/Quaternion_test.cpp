// Quaternion and polar behaviour, including the quirks callers rely on (Euler order mismatch,
// the elevation sign flip between the two polar conversions).
#include "Core/Math/MathUtil.h"
#include "Core/Math/Quaternion.h"

#include <gtest/gtest.h>

namespace {

// Checks rotations and polar conversions against values built from a known axis and angle,
// comparing component by component. Such a comparison tells q from -q although both are the same
// rotation, so the expected signs are part of what is being fixed. Several tests record behaviour
// that callers might not expect, such as angles that do not survive a round trip or inputs that
// are silently ignored.
void ExpectQuat(const Quaternion& q, float x, float y, float z, float w, float eps = 1e-6f)
{
    EXPECT_NEAR(q.x, x, eps);
    EXPECT_NEAR(q.y, y, eps);
    EXPECT_NEAR(q.z, z, eps);
    EXPECT_NEAR(q.w, w, eps);
}

void ExpectVec(const Vector3& v, float x, float y, float z, float eps = 1e-5f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

} // namespace

TEST(Quaternion, NormalizeDegenerateGivesIdentity)
{
    // The second value has a squared length of 1e-42, below the smallest normal float, and is
    // treated like a zero quaternion.
    for (Quaternion q : {Quaternion(0, 0, 0, 0), Quaternion(1e-21f, 0, 0, 0)}) {
        q.Normalize();
        ExpectQuat(q, 0, 0, 0, 1, 0);
    }
    Quaternion q(0, 3, 0, 4);
    q.Normalize();
    ExpectQuat(q, 0, 0.6f, 0, 0.8f);
}

TEST(Quaternion, SlerpTakesShortArcAndDoesNotNormalise)
{
    const Quaternion q(Vector3::Up, 0.8f);
    // With equal inputs the angle between them is zero, which must not lead to a division by its
    // sine. A factor of 1.7 lies outside the segment and still has to return q.
    for (float f : {0.0f, 0.3f, 1.0f, 1.7f}) {
        ExpectQuat(Quaternion::Slerp(q, q, f), q.x, q.y, q.z, q.w, 1e-6f);
        // -q is the same rotation on the far side, so it is flipped first and the result is q for
        // every factor, even 1.
        ExpectQuat(Quaternion::Slerp(q, -q, f), q.x, q.y, q.z, q.w, 1e-6f);
    }
    const Quaternion a = Quaternion::Identity();
    const Quaternion b(Vector3::Up, kHalfPi);
    const Quaternion mid = Quaternion::Slerp(a, b, 0.5f);
    const Quaternion expected(Vector3::Up, kHalfPi * 0.5f);
    ExpectQuat(mid, expected.x, expected.y, expected.z, expected.w, 1e-6f);
}

TEST(Quaternion, EulerComposeAndDecomposeAreNotInverses)
{
    // Starts from arbitrary components to show that SetEuler replaces all four.
    Quaternion q(1, 2, 3, 4);
    q.SetEuler(0, 0, 0);
    ExpectQuat(q, 0, 0, 0, 1);

    // 90 degrees about Z: x*y + z*w = 0.5 takes the singular branch.
    const Quaternion rz(Vector3::Forward, kHalfPi);
    float x, y, z;
    rz.GetEuler(x, y, z);
    // Both z and w are 0.7071, so their product reaches 0.5. In this branch x is 0 and the whole
    // quarter turn is reported in z.
    EXPECT_FLOAT_EQ(x, 0.0f);
    EXPECT_NEAR(y, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(z, kHalfPi);

    q.SetEuler(0.3f, -0.7f, 0.5f);
    q.GetEuler(x, y, z);
    // One differing angle is enough to pass; the test fails only if all three come back.
    EXPECT_FALSE(std::fabs(x - 0.3f) < 1e-3f && std::fabs(y + 0.7f) < 1e-3f && std::fabs(z - 0.5f) < 1e-3f);
}

TEST(Quaternion, SetEulerAppliesXThenYThenZ)
{
    Quaternion q;
    q.SetEuler(0.4f, -0.9f, 1.3f);
    // In a quaternion product the right factor acts first, the reverse of Matrix4, where the left
    // one does. The X rotation therefore stands last.
    const Quaternion composed = Quaternion(Vector3::Forward, 1.3f) * Quaternion(Vector3::Up, -0.9f) *
                                Quaternion(Vector3::Right, 0.4f);
    ExpectQuat(q, composed.x, composed.y, composed.z, composed.w, 1e-6f);
}

TEST(Quaternion, SetDirection)
{
    Quaternion q(0.1f, 0.2f, 0.3f, 0.9f);
    const Quaternion before = q;
    q.SetDirection(Vector3(0, 0, 2)); // not unit: unchanged
    EXPECT_EQ(q, before);
    q.SetDirection(Vector3::Forward);
    ExpectQuat(q, 0, 0, 0, 1);
    // Facing Right is a quarter turn about Up, and the resulting rotation carries Forward onto the
    // requested direction.
    q.SetDirection(Vector3::Right);
    const Quaternion yaw90(Vector3::Up, kHalfPi);
    ExpectQuat(q, yaw90.x, yaw90.y, yaw90.z, yaw90.w);
    ExpectVec(q * Vector3::Forward, 1, 0, 0);
}

TEST(Quaternion, AxisAngleAndRotationVector)
{
    Vector3 axis;
    float angle = -1;
    // The identity has no axis of its own, so Right is returned along with angle 0 and the caller
    // still gets a unit vector.
    Quaternion::Identity().ToAxisAngle(axis, angle);
    EXPECT_EQ(axis, Vector3::Right);
    EXPECT_FLOAT_EQ(angle, 0.0f);

    const Quaternion q(Vector3(0, 0.6f, 0.8f), 1.2f);
    q.ToAxisAngle(axis, angle);
    ExpectVec(axis, 0, 0.6f, 0.8f);
    EXPECT_NEAR(angle, 1.2f, 1e-5f);

    const Vector3 rv = q.ToRotationVector();
    // The vector is the axis times the angle: 0.6 * 1.2 = 0.72 and 0.8 * 1.2 = 0.96.
    ExpectVec(rv, 0, 0.72f, 0.96f, 1e-4f);
    Quaternion back;
    back.FromRotationVector(rv);
    ExpectQuat(back, q.x, q.y, q.z, q.w, 1e-5f);

    // Tiny rotation vectors use the series and stay finite.
    back.FromRotationVector(Vector3(1e-8f, 0, 0));
    EXPECT_TRUE(FloatIsFinite(back.x));
    EXPECT_NEAR(back.w, 1.0f, 1e-6f);
    // This is a turn of about 0.0002 radians, small enough to be returned as exactly zero.
    EXPECT_EQ(Quaternion(0.0001f, 0, 0, 1).ToRotationVector(), Vector3::Zero);
}

TEST(Quaternion, CatmullRomEndpointsAndClamp)
{
    // The segment runs from q1 at 0 to q2 at 1; q0 and q3 are not reached and only shape the
    // curve.
    const Quaternion q0(Vector3::Up, 0.1f), q1(Vector3::Up, 0.4f), q2(Vector3::Up, 0.9f), q3(Vector3::Up, 1.5f);
    const Quaternion at0 = Quaternion::CatmullRom(q0, q1, q2, q3, 0.0f);
    const Quaternion at1 = Quaternion::CatmullRom(q0, q1, q2, q3, 1.0f);
    ExpectQuat(at0, q1.x, q1.y, q1.z, q1.w, 1e-5f);
    ExpectQuat(at1, q2.x, q2.y, q2.z, q2.w, 1e-5f);
    // A factor below 0 is clamped to 0, and so is NaN, hence the zero tolerance against at0.
    const Quaternion below = Quaternion::CatmullRom(q0, q1, q2, q3, -3.0f);
    ExpectQuat(below, at0.x, at0.y, at0.z, at0.w, 0.0f);
    const Quaternion nan = Quaternion::CatmullRom(q0, q1, q2, q3, std::nanf(""));
    ExpectQuat(nan, at0.x, at0.y, at0.z, at0.w, 0.0f);
}

TEST(Quaternion, AxesWithinAngles)
{
    const Quaternion a = Quaternion::Identity();
    // 1.5 radians is 85.9 degrees and passes; 1.6 is 91.7 degrees and does not.
    EXPECT_TRUE(Quaternion::AxesWithin89Degrees(a, Quaternion(Vector3::Up, 1.5f)));
    EXPECT_FALSE(Quaternion::AxesWithin89Degrees(a, Quaternion(Vector3::Up, 1.6f)));
    EXPECT_FALSE(Quaternion::AxesWithin89Degrees(a, Quaternion(Vector3::Up, kPi)));
    // 0.015 * k degrees: k = 100 allows 1.5 degrees.
    EXPECT_TRUE(Quaternion::AxesWithinAngle(a, Quaternion(Vector3::Right, 0.025f), 100.0f));
    // 0.03 radians is 1.72 degrees, over the limit of 1.5, while the 0.025 above is 1.43.
    EXPECT_FALSE(Quaternion::AxesWithinAngle(a, Quaternion(Vector3::Right, 0.03f), 100.0f));
}

TEST(Polar, ConversionsFlipElevation)
{
    // A zero vector has no direction, and its angles come back as 0 instead of NaN.
    const Polar zero = Vector3::Zero.ToPolar();
    EXPECT_EQ(zero.mR, 0.0f);
    EXPECT_EQ(zero.mTheta, 0.0f);
    EXPECT_EQ(zero.mPhi, 0.0f);

    const Polar up = Vector3(0, 2, 0).ToPolar();
    EXPECT_FLOAT_EQ(up.mR, 2.0f);
    EXPECT_FLOAT_EQ(up.mPhi, -kHalfPi);

    const Vector3 v(1.0f, 2.0f, -3.0f);
    // A round trip through polar form negates y and keeps x and z, so the two conversions cannot
    // be used as inverses.
    ExpectVec(v.ToPolar().ToVector3(), 1.0f, -2.0f, -3.0f);
}

TEST(MathUtil, FloatHelpers)
{
    EXPECT_TRUE(FloatIsFinite(1.0f));
    EXPECT_FALSE(FloatIsFinite(std::nanf("")));
    EXPECT_FALSE(FloatIsFinite(INFINITY));
    EXPECT_EQ(FloatAbs(-2.5f), 2.5f);
    // A gap of about 5e-7 counts as equal and one of 1e-5 does not.
    EXPECT_TRUE(FloatNearlyEqual(1.0f, 1.0000005f));
    EXPECT_FALSE(FloatNearlyEqual(1.0f, 1.00001f));
}

TEST(Quaternion, AxisAngleOfSlightlyUnnormalisedIdentity)
{
    Vector3 axis;
    float angle = -1.0f;
    // w lies just above 1, where acos would return NaN. The angle must come out as exactly 0.
    Quaternion(0, 0, 0, 1.0000001f).ToAxisAngle(axis, angle);
    EXPECT_EQ(angle, 0.0f);
    EXPECT_EQ(axis, Vector3::Right);
}
