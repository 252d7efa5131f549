// Quantised forms of scalars, points, rotations and normals.
#include "Core/Math/Quantize.h"

#include "Core/Console.h"
#include "Core/Math/MathUtil.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector2.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace {

// The direction table is laid out in degrees while Polar holds radians, so angles pass through
// this pair on the way in and out.
constexpr float kRadToDeg = 57.29578f;
constexpr float kDegToRad = 0.017453292f;

// Truncation toward zero with the undefined cases made defined: NaN gives 0 and values beyond the
// 64-bit range stop at its ends. Inputs outside the encoders' contract (points outside the box,
// NaN rotations) then give some code instead of undefined behaviour.
int64_t Truncate(float v)
{
    if (!(v == v))
        return 0;
    // The limit sits just under 2^63 (about 9.223e18), so a value that passes both range checks
    // fits the cast.
    if (v >= 9.2e18f)
        return INT64_MAX;
    if (v <= -9.2e18f)
        return INT64_MIN;
    return int64_t(v);
}

// Fraction of a coordinate within lo..hi, 0 for an empty range.
float Fraction(float p, float lo, float hi) { return hi - lo > 0.0f ? (p - lo) / (hi - lo) : 0.0f; }

// Truncation drops the part step: 0.5 in 0..1 with maxCode 255 gives 127.5, stored as 127. Nothing
// clamps here, so callers mask the result to stop a point outside the box from spilling into
// neighbouring fields.
uint32_t Field(float p, float lo, float hi, uint32_t maxCode) { return uint32_t(Truncate(Fraction(p, lo, hi) * float(maxCode))); }

float Decode(uint32_t code, float lo, float hi, uint32_t maxCode) { return lo + (hi - lo) * float(code) / float(maxCode); }

} // namespace

uint32_t Vector2::Pack16_16(const Vector2& p, const Vector2& lo, const Vector2& hi)
{
    // The point (0.5, 1) in the box 0..1 gives 32767 and 65535, which combine to 0xFFFF7FFF.
    return (Field(p.x, lo.x, hi.x, 65535) & 0xFFFF) | ((Field(p.y, lo.y, hi.y, 65535) & 0xFFFF) << 16);
}

// The box must be the one used for packing, since the code holds fractions of it and not
// coordinates.
Vector2 Vector2::Unpack16_16(uint32_t code, const Vector2& lo, const Vector2& hi)
{
    return {Decode(code & 0xFFFF, lo.x, hi.x, 65535), Decode(code >> 16, lo.y, hi.y, 65535)};
}

uint32_t Vector3::Pack10_11_11(const Vector3& p, const Vector3& lo, const Vector3& hi)
{
    return (Field(p.x, lo.x, hi.x, 1023) & 0x3FF) | ((Field(p.y, lo.y, hi.y, 2047) & 0x7FF) << 10) |
           ((Field(p.z, lo.z, hi.z, 2047) & 0x7FF) << 21);
}

Vector3 Vector3::Unpack10_11_11(uint32_t code, const Vector3& lo, const Vector3& hi)
{
    return {Decode(code & 0x3FF, lo.x, hi.x, 1023), Decode((code >> 10) & 0x7FF, lo.y, hi.y, 2047),
            Decode(code >> 21, lo.z, hi.z, 2047)};
}

uint32_t Vector3::Pack8_8_8(const Vector3& p, const Vector3& lo, const Vector3& hi)
{
    return (Field(p.x, lo.x, hi.x, 255) & 0xFF) | ((Field(p.y, lo.y, hi.y, 255) & 0xFF) << 8) |
           ((Field(p.z, lo.z, hi.z, 255) & 0xFF) << 16);
}

Vector3 Vector3::Unpack8_8_8(uint32_t code, const Vector3& lo, const Vector3& hi)
{
    return {Decode(code & 0xFF, lo.x, hi.x, 255), Decode((code >> 8) & 0xFF, lo.y, hi.y, 255),
            Decode((code >> 16) & 0xFF, lo.z, hi.z, 255)};
}

uint16_t Vector3::Pack5_6_5(const Vector3& p, const Vector3& lo, const Vector3& hi)
{
    // The centre of the box 0..1 gives 15, 31 and 15, which combine to 0x7BEF.
    return uint16_t((Field(p.x, lo.x, hi.x, 31) & 0x1F) | ((Field(p.y, lo.y, hi.y, 63) & 0x3F) << 5) |
                    ((Field(p.z, lo.z, hi.z, 31) & 0x1F) << 11));
}

Vector3 Vector3::Unpack5_6_5(uint16_t code, const Vector3& lo, const Vector3& hi)
{
    return {Decode(code & 0x1F, lo.x, hi.x, 31), Decode((code >> 5) & 0x3F, lo.y, hi.y, 63),
            Decode((code >> 11) & 0x1F, lo.z, hi.z, 31)};
}

uint32_t QuantizeFloat(float v, int bits, float a, float b)
{
    // Infinities have to be caught here, because the clamping below would turn them into the code
    // of a bound.
    if (!FloatIsFinite(v))
        return 0;
    const float lo = std::min(a, b), hi = std::max(a, b);
    if (hi == lo)
        return 0;
    v = std::max(v, lo);
    const float maxCode = float((uint64_t(1) << bits) - 1);
    return uint32_t(Truncate(maxCode * ((std::min(v, hi) - lo) / (hi - lo))));
}

float DequantizeFloat(uint32_t code, int bits, float a, float b)
{
    const float lo = std::min(a, b), hi = std::max(a, b);
    // The shift is 64-bit because shifting a 32-bit value by 32 is undefined. At least 1 bit is
    // needed, or m is 0 and the division below becomes 0/0.
    const uint32_t m = uint32_t((uint64_t(1) << bits) - 1);
    const float r = lo + (hi - lo) * float(code & m) / float(m);
    return std::clamp(r, lo, hi);
}

float FixedToFloat(uint16_t code, int fractionBits)
{
    // Equal to the signed 16-bit value divided by 2^n, which is exact in float.
    return float(int16_t(code)) / float(1u << fractionBits);
}

namespace {

// Row B of the direction table runs from +Y (row 0) to the horizon (the last row) and holds
// 2B+1 yaw entries; rows are stored one after another, so row B starts at B*B.
uint64_t DirectionIndex(const Vector3& absDir, int64_t lastRow)
{
    const float len = absDir.Length();
    // Too short to have a direction: index 0 is the +Y entry, and the unpackers ignore it when the
    // w code is 0.
    if (len < 1e-20f)
        return 0;
    const Polar p = (absDir / len).ToPolar();
    // ToPolar gives a negative elevation for positive y. The table covers one octant only, so the
    // sign is dropped here and the callers store component signs separately.
    const float pitch = std::fabs(p.mPhi) * kRadToDeg;
    const float yaw = std::fabs(p.mTheta) * kRadToDeg;
    // Pitch 90 lands in row 0 and pitch 0 in lastRow. With lastRow 510 the largest index is 510 *
    // 510 + 1020 = 261120, which fits 18 bits; with 65534 it is 4294836224, which fits 32.
    const int64_t row = std::clamp<int64_t>(lastRow - Truncate(pitch / 90.0f * float(lastRow)), 0, lastRow);
    const int64_t yawIndex = std::clamp<int64_t>(Truncate(yaw / 90.0f * float(2 * row)), 0, 2 * row);
    return uint64_t(row * row + yawIndex);
}

Vector3 DirectionFromIndex(uint64_t index, int64_t lastRow, float length)
{
    // Row B covers B*B to (B+1)*(B+1)-1, so the floor of the root recovers it: 261120 has root
    // 510.999, giving row 510 and entry 1020. A float could not hold the larger indices exactly,
    // hence the double.
    const int64_t row = int64_t(std::floor(std::sqrt(double(index))));
    const int64_t g = int64_t(index) - row * row;
    const float pitch = float(lastRow - row) / float(lastRow) * 90.0f;
    // Row 0 has a single entry, and dividing by 2 * row there would be 0/0.
    const float yaw = row == 0 ? 0.0f : float(g) / float(2 * row) * 90.0f;
    Polar polar;
    polar.mR = 1.0f;
    polar.mTheta = yaw * kDegToRad;
    polar.mPhi = pitch * kDegToRad;
    Vector3 v = polar.ToVector3();
    const float len = v.Length();
    if (!(len < 1e-20f))
        v = v * (length / len);
    return v;
}

} // namespace

uint32_t Quaternion::Pack32()
{
    Normalize();
    Quaternion q = *this;
    // q and -q are the same rotation, so flipping to w >= 0 saves a sign bit. It must come before
    // the signs are read.
    if (q.w < 0.0f)
        q = -q;
    // Storing sqrt(1 - w) gives finer steps near w = 1, where rotations are small. For example w =
    // 0.75 gives 0.5 * 2047, stored as 1023, which decodes to about 0.7502.
    const uint32_t wcode = uint32_t(Truncate(std::sqrt(std::max(0.0f, 1.0f - q.w)) * 2047.0f)) & 0x7FF;
    const uint32_t signs = (q.x < 0.0f ? 1u : 0u) | (q.y < 0.0f ? 2u : 0u) | (q.z < 0.0f ? 4u : 0u);
    const uint32_t dir = uint32_t(DirectionIndex(Vector3(std::fabs(q.x), std::fabs(q.y), std::fabs(q.z)), 510)) & 0x3FFFF;
    // Bits 0-2 hold the signs, 3-13 the w code and 14-31 the direction index.
    return signs | (((dir << 11) | wcode) << 3);
}

Quaternion Quaternion::Unpack32(uint32_t word)
{
    const uint32_t a = (word >> 3) & 0x7FF;
    if (a == 0)
        return Identity();
    const float c = float(a) / 2047.0f;
    const float w = 1.0f - c * c;
    // The vector part gets the length that makes the quaternion unit for the decoded w.
    const Vector3 v = DirectionFromIndex(word >> 14, 510, std::sqrt(std::max(0.0f, 1.0f - w * w)));
    Quaternion q((word & 1) ? -v.x : v.x, (word & 2) ? -v.y : v.y, (word & 4) ? -v.z : v.z, w);
    q.Normalize();
    return q;
}

uint64_t Quaternion::Pack64() const
{
    Quaternion q = *this;
    q.Normalize();
    // Signs come from the unflipped components and bit 3 records the sign of w, so unlike Pack32
    // this form tells q from -q.
    uint64_t word = (x < 0.0f ? 1u : 0u) | (y < 0.0f ? 2u : 0u) | (z < 0.0f ? 4u : 0u);
    if (q.w < 0.0f) {
        q = -q;
        word |= 8;
    }
    const uint64_t wcode = uint64_t(Truncate(std::sqrt(std::max(0.0f, 1.0f - std::fabs(q.w))) * 4095.0f)) & 0xFFF;
    const uint64_t dir = DirectionIndex(Vector3(std::fabs(q.x), std::fabs(q.y), std::fabs(q.z)), 65534) & 0xFFFFFFFFu;
    // Bits 4-15 hold the w code and 16-47 the direction index; the bits above stay 0.
    return word | (wcode << 4) | (dir << 16);
}

Quaternion Quaternion::Unpack64(uint64_t word)
{
    const bool negativeW = (word & 8) != 0;
    const uint32_t a = uint32_t(word >> 4) & 0xFFF;
    if (a == 0)
        return Quaternion(0.0f, 0.0f, 0.0f, negativeW ? -1.0f : 1.0f);
    const float c = float(a) / 4095.0f;
    const float w = 1.0f - c * c;
    const Vector3 v = DirectionFromIndex(uint32_t(word >> 16), 65534, std::sqrt(std::max(0.0f, 1.0f - w * w)));
    Quaternion q((word & 1) ? -v.x : v.x, (word & 2) ? -v.y : v.y, (word & 4) ? -v.z : v.z, negativeW ? -w : w);
    q.Normalize();
    return q;
}

namespace {

constexpr int kMaxInvalidNormalReports = 50;
std::atomic<int> sInvalidNormalReports{0};

} // namespace

int NormalToSphericalReportCount() { return sInvalidNormalReports.load(); }

void NormalToSpherical(const Vector3& n, float& theta, float& phi)
{
    if (std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z)) {
        // Counted up to the cap only, so the count never wraps however often bad data arrives.
        int seen = sInvalidNormalReports.load();
        // A failed exchange reloads seen, so the cap is tested again before each attempt. The loop
        // ends with a claimed slot below 50 or with the cap reached.
        while (seen < kMaxInvalidNormalReports && !sInvalidNormalReports.compare_exchange_weak(seen, seen + 1)) {
        }
        if (seen < kMaxInvalidNormalReports)
            ConsoleOut(0) << "NormalToSpherical - given invalid normal\n";
        theta = phi = 0.0f;
        return;
    }
    // On the poles atan2 could answer pi for a negative zero x, so theta is fixed at 0.
    theta = (n.x == 0.0f && n.y == 0.0f) ? 0.0f : std::atan2(n.y, n.x);
    // Rounding can leave n.z just outside -1..1, where acos would give NaN.
    if (n.z >= 1.0f)
        phi = 0.0f;
    else if (n.z <= -1.0f)
        phi = 3.1415927f;
    else
        phi = std::acos(n.z);
}

// Here phi is measured from +Z, unlike Polar's elevation from the horizon: phi 0 gives (0, 0, 1)
// for any finite theta.
Vector3 SphericalToNormal(float theta, float phi)
{
    return {std::cos(theta) * std::sin(phi), std::sin(theta) * std::sin(phi), std::cos(phi)};
}
