// Quantised forms: scalar codes, packed points, packed rotations and spherical normals.
#include "Core/Console.h"
#include "Core/Containers/Function.h"
#include "Core/ConsoleGlobal.h"
#include "Core/Math/Quantize.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

// Checks the compact integer forms of floats, points, rotations and normals, mostly by encoding a
// value, decoding it and allowing an error of about one step. A scalar code spreads its range
// evenly from 0 to all ones, and the packed points do the same for each component inside a box, so
// decoding needs the same bounds as encoding. Rotations and spherical normals have forms of their
// own with separate sign and range rules. The normals test also depends on process-wide state: the
// global console and a count of reports.
TEST(Quantize, ScalarCodes)
{
    // Four bits give 15 steps. The bounds are passed high first and still count up from the lower
    // one, so code 5 decodes to 10 * 5 / 15 = 3.33.
    EXPECT_NEAR(DequantizeFloat(5, 4, 10, 0), 10.0f * 5 / 15, 1e-6f);
    EXPECT_EQ(QuantizeFloat(NAN, 8, 0, 1), 0u);
    // Infinity is treated like NaN and codes 0, whereas a finite value above the range saturates
    // at the top code.
    EXPECT_EQ(QuantizeFloat(INFINITY, 8, 0, 1), 0u);
    EXPECT_EQ(QuantizeFloat(5.0f, 8, 0, 1), 255u);
    EXPECT_EQ(QuantizeFloat(-5.0f, 8, 0, 1), 0u);
    EXPECT_EQ(QuantizeFloat(0.5f, 8, 1, 0), 127u); // truncation, bounds in either order
    // Equal bounds leave no range to divide by, so the code is 0.
    EXPECT_EQ(QuantizeFloat(0.5f, 8, 1, 1), 0u);
    // Encoding truncates, so a decoded value that lands a hair low would fall to the code below.
    // The added 1e-4 prevents that and is far smaller than one step, 10 / 1023 or about 0.0098.
    for (uint32_t code : {0u, 1u, 100u, 1023u})
        EXPECT_EQ(QuantizeFloat(DequantizeFloat(code, 10, -3, 7) + 1e-4f, 10, -3, 7), code);
}

TEST(Quantize, FixedPoint)
{
    // The 16 bits are read as a signed number and divided by 2 to the power of the second
    // argument: 0x8000 is -32768, and -32768 / 256 = -128.
    EXPECT_EQ(FixedToFloat(0x8000, 8), -128.0f);
    EXPECT_EQ(FixedToFloat(0x0180, 8), 1.5f);
    EXPECT_EQ(FixedToFloat(0xFFFF, 0), -1.0f);
    EXPECT_EQ(FixedToFloat(0x7FFF, 16), 32767.0f / 65536.0f);
}

TEST(Quantize, PackedPoints)
{
    const Vector3 lo(-1, 0, 10), hi(1, 4, 20);
    // The upper corner sets every bit of each field. The 10, 11 and 11 bit fields fill the word,
    // while 8_8_8 leaves the top byte zero.
    EXPECT_EQ(Vector3::Pack10_11_11(hi, lo, hi), 0xFFFFFFFFu);
    EXPECT_EQ(Vector3::Pack10_11_11(lo, lo, hi), 0u);
    EXPECT_EQ(Vector3::Pack8_8_8(hi, lo, hi), 0x00FFFFFFu);
    EXPECT_EQ(Vector3::Pack5_6_5(hi, lo, hi), 0xFFFFu);
    const Vector3 p(0.3f, 1.7f, 12.5f);
    const Vector3 a = Vector3::Unpack10_11_11(Vector3::Pack10_11_11(p, lo, hi), lo, hi);
    // Each tolerance is one step of that field, box width over highest code, because truncation
    // can lose almost a full step.
    EXPECT_NEAR(a.x, p.x, 2.0f / 1023);
    EXPECT_NEAR(a.y, p.y, 4.0f / 2047);
    EXPECT_NEAR(a.z, p.z, 10.0f / 2047);
    const Vector3 b = Vector3::Unpack8_8_8(Vector3::Pack8_8_8(p, lo, hi), lo, hi);
    EXPECT_NEAR(b.z, p.z, 10.0f / 255);
    const Vector3 c = Vector3::Unpack5_6_5(Vector3::Pack5_6_5(p, lo, hi), lo, hi);
    EXPECT_NEAR(c.y, p.y, 4.0f / 63);
    const Vector2 lo2(0, 0), hi2(2, 8);
    const Vector2 d = Vector2::Unpack16_16(Vector2::Pack16_16(Vector2(1.25f, 7.0f), lo2, hi2), lo2, hi2);
    EXPECT_NEAR(d.x, 1.25f, 2.0f / 65535);
    EXPECT_NEAR(d.y, 7.0f, 8.0f / 65535);
    // An empty box range codes 0 and decodes to its minimum.
    EXPECT_EQ(Vector3::Pack8_8_8(p, lo, lo), 0u);
}

namespace {

// Same rotation: q or -q.
float RotationDistance(const Quaternion& a, const Quaternion& b)
{
    // For unit quaternions the absolute dot product is the cosine of half the angle between them.
    // The 2e-3 limit used below therefore allows about 2 * acos(0.998) = 0.127 radians.
    return 1.0f - std::fabs(Quaternion::Dot(a, b));
}

} // namespace

TEST(Quantize, Pack32Rotations)
{
    // Pack32 modifies the object it is called on, so the quaternions in this test are not const.
    Quaternion id = Quaternion::Identity();
    EXPECT_EQ(id.Pack32(), 0u);
    EXPECT_EQ(Quaternion::Unpack32(0), Quaternion::Identity());
    // Negating all four components leaves the rotation the same, and Pack32 gives both forms the
    // same code.
    Quaternion negId(0, 0, 0, -1);
    EXPECT_EQ(negId.Pack32(), 0u);

    Quaternion aboutY(Vector3::Up, 1.0f);
    EXPECT_EQ(aboutY.Pack32() >> 14, 0u); // row 0: straight up
    Quaternion aboutX(Vector3::Right, 1.0f);
    // The axis code sits above the low 14 bits. A horizontal axis falls in row 510, whose 1021
    // codes run from 510 * 510 up to one below 511 * 511.
    const uint32_t horizontal = aboutX.Pack32() >> 14;
    EXPECT_GE(horizontal, 510u * 510u);
    EXPECT_LE(horizontal, 510u * 510u + 1020u);

    Quaternion scaled(0, 0, 0, 3);
    scaled.Pack32();
    EXPECT_EQ(scaled, Quaternion::Identity()); // normalised in place

    const Quaternion samples[] = {Quaternion(Vector3(0.6f, 0, 0.8f), 0.9f), Quaternion(Vector3(-0.48f, 0.6f, -0.64f), 2.5f),
                                  Quaternion(Vector3(0, -1, 0), 0.3f), Quaternion(0.1f, -0.7f, 0.2f, -0.6f)};
    // Iterates by value because packing changes q; n is a separately normalised copy to compare
    // against.
    for (Quaternion q : samples) {
        Quaternion n = q;
        n.Normalize();
        const Quaternion back = Quaternion::Unpack32(q.Pack32());
        EXPECT_LT(RotationDistance(back, n), 2e-3f) << q.x << "," << q.y << "," << q.z << "," << q.w;
        // The code does not keep the sign of w, so the decoded rotation comes back in the form
        // with non-negative w. For the last sample w is negative, so its x of about 0.105 is
        // expected back as a negative number.
        const float sign = n.w < 0 ? -1.0f : 1.0f;
        // A component close to zero may round to either side, so its sign is checked only when it
        // is clearly nonzero.
        if (std::fabs(n.x) > 0.05f) {
            EXPECT_EQ(back.x < 0, sign * n.x < 0);
        }
        if (std::fabs(n.z) > 0.05f) {
            EXPECT_EQ(back.z < 0, sign * n.z < 0);
        }
    }
}

TEST(Quantize, Pack64Rotations)
{
    EXPECT_EQ(Quaternion::Unpack64(Quaternion::Identity().Pack64()), Quaternion::Identity());
    // Unlike Pack32, this form keeps the overall sign: -1 in w comes back as -1, not as the
    // identity.
    EXPECT_EQ(Quaternion::Unpack64(Quaternion(0, 0, 0, -1).Pack64()), Quaternion(0, 0, 0, -1));
    const Quaternion q(0.1f, -0.7f, 0.2f, -0.6f);
    Quaternion n = q;
    n.Normalize();
    const Quaternion back = Quaternion::Unpack64(q.Pack64());
    EXPECT_NEAR(back.x, n.x, 1e-3f); // keeps its own signs, w included
    EXPECT_NEAR(back.y, n.y, 1e-3f);
    EXPECT_NEAR(back.z, n.z, 1e-3f);
    EXPECT_NEAR(back.w, n.w, 1e-3f);
    // The code occupies the low 48 bits and leaves the top 16 clear.
    EXPECT_EQ(q.Pack64() >> 48, 0u);
}

TEST(Quantize, SphericalNormals)
{
    // Starts from -1 so that a result of 0 proves the outputs were written.
    float theta = -1, phi = -1;
    NormalToSpherical(Vector3(0, 0, 1), theta, phi);
    EXPECT_EQ(theta, 0.0f);
    EXPECT_EQ(phi, 0.0f);
    NormalToSpherical(Vector3(0, 0, -1), theta, phi);
    // phi is measured from the positive Z axis, so the opposite direction gives pi.
    EXPECT_EQ(phi, 3.1415927f);
    struct Counter {
        int lines = 0;
        void OnLine(const TextBuffer::Line& line)
        {
            if (std::strcmp(line.GetText(), "NormalToSpherical - given invalid normal") == 0)
                ++lines;
        }
    } counter;
    ConsoleBase console;
    console.AddListener(new Method1<Counter, TextBuffer::Line>(&counter, &Counter::OnLine));
    ConsoleBase* previous = GetGlobalConsole();
    SetGlobalConsole(&console);
    // The count must be read before the loop, since it is not reset between runs. On a first run
    // it is 0 and 50 of the 60 calls print; on a repeat it is 50 and none do.
    const int before = NormalToSphericalReportCount();
    for (int i = 0; i < 60; ++i)
        NormalToSpherical(Vector3(NAN, 0, 0), theta, phi);
    // The console is a local object, so the global pointer has to be put back before this test
    // returns.
    SetGlobalConsole(previous);
    // The message is capped at 50 for the life of the process (earlier runs of this test in the
    // same process may have used some of them).
    EXPECT_EQ(counter.lines, 50 - before);
    EXPECT_EQ(NormalToSphericalReportCount(), 50);
    // phi held pi from the earlier call, so this shows that an invalid normal resets both outputs
    // to 0.
    EXPECT_EQ(theta, 0.0f);
    EXPECT_EQ(phi, 0.0f);
    const Vector3 n = Vector3(0.3f, -0.5f, 0.7f).NormalizedOrSelf();
    NormalToSpherical(n, theta, phi);
    const Vector3 back = SphericalToNormal(theta, phi);
    EXPECT_NEAR(back.x, n.x, 1e-5f);
    EXPECT_NEAR(back.y, n.y, 1e-5f);
    EXPECT_NEAR(back.z, n.z, 1e-5f);
}

TEST(Quantize, OutOfContractInputsStayDefined)
{
    // NaN and far-out-of-box values give some code, never undefined behaviour (checked by the
    // sanitizer build), and decoding stays inside the box.
    const Vector3 lo(0, 0, 0), hi(1, 1, 1);
    const uint32_t code = Vector3::Pack10_11_11(Vector3(NAN, 1e30f, -1e30f), lo, hi);
    const Vector3 back = Vector3::Unpack10_11_11(code, lo, hi);
    // These comparisons are false for NaN, so they also prove that no decoded component is NaN.
    EXPECT_TRUE(back.x >= 0 && back.x <= 1 && back.y >= 0 && back.y <= 1 && back.z >= 0 && back.z <= 1);
    Quaternion nan(NAN, 0, 0, 1);
    const Quaternion unpacked = Quaternion::Unpack32(nan.Pack32());
    EXPECT_FALSE(std::isnan(unpacked.w));
    EXPECT_EQ(Quaternion(NAN, NAN, NAN, NAN).Pack64() >> 48, 0u);
}
