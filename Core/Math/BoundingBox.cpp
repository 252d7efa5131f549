// Bounding boxes and spheres.
#include "Core/Math/BoundingBox.h"

#include "Core/Math/Geometry.h"
#include "Core/Math/MathUtil.h"

#include <algorithm>
#include <cmath>

namespace {

// Tests axis-aligned boxes and spheres against points, triangles, rays, cones and each other, and
// edits box faces. Segment tests share one path: Outcode classifies both ends, the differing bits
// select entries of kPlanes, and WithinOtherAxes accepts or rejects the crossing on that plane.
// Tests between placed shapes either carry one shape into the other's space and reuse the
// axis-aligned checks, or go to the separating-axis test in OrientedBoxesOverlap. No state is kept
// between calls, and the tests expect mMin to be at or below mMax on each axis.
float Axis(const Vector3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The six bounding planes in the order the tests visit them: x then y then z, each with the
// outcode bit it answers to.
struct Plane {
    int bit;
    int axis;
    bool max;
};
constexpr Plane kPlanes[6] = {{4, 0, false}, {8, 0, true}, {2, 1, false}, {1, 1, true}, {0x10, 2, false}, {0x20, 2, true}};

// The plane's own axis is skipped because p was computed to lie on that plane, and rounding could
// put it just outside the bound.
bool WithinOtherAxes(const BoundingBox& box, const Vector3& p, int axis)
{
    for (int k = 0; k < 3; ++k) {
        if (k == axis)
            continue;
        const float v = Axis(p, k);
        if (v < Axis(box.mMin, k) || v > Axis(box.mMax, k))
            return false;
    }
    return true;
}

float PlaneValue(const BoundingBox& box, const Plane& plane) { return Axis(plane.max ? box.mMax : box.mMin, plane.axis); }

// Rotation matrix columns (the rotated unit axes) of a quaternion in the general form
// (w^2 - v.v) I + 2 v v^T + 2 w [v]x, which equals the usual matrix for unit quaternions.
void RotationAxes(const Quaternion& q, Vector3 axes[3])
{
    const float s = q.w * q.w - (q.x * q.x + q.y * q.y + q.z * q.z);
    const float v[3] = {q.x, q.y, q.z};
    float r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = (i == j ? s : 0.0f) + 2.0f * v[i] * v[j];
    // Cross-product matrix of v, times 2w.
    r[0][1] += -2.0f * q.w * q.z;
    r[0][2] += 2.0f * q.w * q.y;
    r[1][0] += 2.0f * q.w * q.z;
    r[1][2] += -2.0f * q.w * q.x;
    r[2][0] += -2.0f * q.w * q.y;
    r[2][1] += 2.0f * q.w * q.x;
    // Column c is where unit axis c ends up. A quarter turn about z (w = z = 0.7071) gives s = 0
    // and r[1][0] = 1, so axes[0] is (0, 1, 0).
    for (int c = 0; c < 3; ++c)
        axes[c] = Vector3(r[0][c], r[1][c], r[2][c]);
}

} // namespace

void BoundingBox::Extend(const Vector3& p)
{
    float* mins[3] = {&mMin.x, &mMin.y, &mMin.z};
    float* maxs[3] = {&mMax.x, &mMax.y, &mMax.z};
    for (int k = 0; k < 3; ++k) {
        const float v = Axis(p, k);
        if (*mins[k] > v)
            *mins[k] = v;
        else if (v > *maxs[k])
            *maxs[k] = v;
    }
}

Vector3 BoundingBox::GetCorner(int bits) const
{
    return {(bits & 1) ? mMin.x : mMax.x, (bits & 2) ? mMin.y : mMax.y, (bits & 4) ? mMin.z : mMax.z};
}

Vector3 BoundingBox::ClosestPoint(const Vector3& p) const
{
    return {std::clamp(p.x, mMin.x, mMax.x), std::clamp(p.y, mMin.y, mMax.y), std::clamp(p.z, mMin.z, mMax.z)};
}

Sphere BoundingBox::GetBoundingSphere() const
{
    Sphere s;
    s.mCenter = GetCenter();
    // Half the box diagonal reaches the corners from the centre: a 2 x 2 x 1 box has diagonal 3
    // and radius 1.5.
    s.mRadius = (mMax - mMin).Length() * 0.5f;
    return s;
}

Vector3 BoundingBox::FaceCenter(int face) const
{
    const Vector3 c = GetCenter();
    switch (face) {
    case 1: return {c.x, mMax.y, c.z};
    case 2: return {c.x, mMin.y, c.z};
    case 4: return {mMax.x, c.y, c.z};
    case 8: return {mMin.x, c.y, c.z};
    case 32: return {c.x, c.y, mMin.z};
    // Face 16 is served here, and so is an unknown code, unlike MoveFace, which ignores unknown
    // codes.
    default: return {c.x, c.y, mMax.z};
    }
}

// Only the offset's component along the face's own axis is used. The two bounds are not compared
// afterwards, so keeping mMin below mMax is up to the caller.
void BoundingBox::MoveFace(int face, const Vector3& o)
{
    switch (face) {
    case 1: mMax.y += o.y; break;
    case 2: mMin.y += o.y; break;
    case 4: mMax.x += o.x; break;
    case 8: mMin.x += o.x; break;
    case 16: mMax.z += o.z; break;
    case 32: mMin.z += o.z; break;
    default: break;
    }
}

int BoundingBox::CycleFace(int face, bool backwards)
{
    static const int ring[6] = {1, 2, 4, 32, 8, 16};
    for (int i = 0; i < 6; ++i)
        if (ring[i] == face)
            return ring[(i + (backwards ? 5 : 1)) % 6];
    return 0;
}

// Expects a point already on the surface, since -Y is returned without a test when nothing else
// matches. The order settles edges and corners: a point on both the +Z and +X faces reports 16.
// The comparison is approximate because hit points come from interpolation.
int BoundingBox::FaceOfPoint(const Vector3& p) const
{
    if (FloatNearlyEqual(p.z, mMax.z)) return 16;
    if (FloatNearlyEqual(p.z, mMin.z)) return 32;
    if (FloatNearlyEqual(p.x, mMax.x)) return 4;
    if (FloatNearlyEqual(p.x, mMin.x)) return 8;
    if (FloatNearlyEqual(p.y, mMax.y)) return 1;
    return 2;
}

// These bits must not be mixed with face codes: 4 here means x below mMin, while face 4 is +X. The
// strict comparisons are what make a point exactly on a bound count as inside.
int BoundingBox::Outcode(const Vector3& p) const
{
    int code = 0;
    if (p.x < mMin.x) code |= 4;
    else if (p.x > mMax.x) code |= 8;
    if (p.y < mMin.y) code |= 2;
    else if (p.y > mMax.y) code |= 1;
    if (p.z < mMin.z) code |= 0x10;
    else if (p.z > mMax.z) code |= 0x20;
    return code;
}

bool BoundingBox::IntersectsSphere(const Sphere& s) const
{
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const float c = Axis(s.mCenter, k);
        float d = 0.0f;
        if (c < Axis(mMin, k))
            d = Axis(mMin, k) - c;
        else if (c > Axis(mMax, k))
            d = c - Axis(mMax, k);
        // Sums the squared distance from the centre to the nearest point of the box; an axis on
        // which the centre lies within the bounds adds nothing. Gaps of 3, 4 and 0 give 25, so a
        // radius of 5 just touches and counts.
        sum += d * d;
    }
    return s.mRadius * s.mRadius >= sum;
}

bool BoundingBox::IntersectsTriangle(const Vector3& a, const Vector3& b, const Vector3& c) const
{
    const int oa = Outcode(a), ob = Outcode(b), oc = Outcode(c);
    // A bit common to the three codes means that the whole triangle lies beyond one plane. The
    // reverse does not hold, so triangles that pass still need the tests below.
    if (oa & ob & oc)
        return false;
    if (oa == 0 || ob == 0 || oc == 0)
        return true;

    const Vector3* edges[3][2] = {{&a, &b}, {&b, &c}, {&c, &a}};
    const int codes[3][2] = {{oa, ob}, {ob, oc}, {oc, oa}};
    for (int e = 0; e < 3; ++e) {
        const Vector3& s = *edges[e][0];
        const Vector3& t = *edges[e][1];
        // A set bit means that one end is beyond that plane and the other is not. The ends
        // therefore differ on that axis, which keeps the divisor below from being zero and u
        // within 0 to 1.
        const int f = codes[e][0] ^ codes[e][1];
        for (const Plane& plane : kPlanes) {
            if (!(f & plane.bit))
                continue;
            const float u = (PlaneValue(*this, plane) - Axis(s, plane.axis)) / (Axis(t, plane.axis) - Axis(s, plane.axis));
            if (WithinOtherAxes(*this, s + (t - s) * u, plane.axis))
                return true;
        }
    }

    // The triangle may still cut the box without an edge entering it: test the body diagonals
    // against the triangle's plane.
    const Vector3 n = Vector3::Cross(b - a, c - a).NormalizedOrSelf();
    const float e = -Vector3::Dot(n, a);
    // Corners i and 7 - i are opposite, so four passes cover the four diagonals. A plane that cuts
    // the box parts the ends of at least one of them, and with no triangle edge inside the box the
    // crossing point decides for the whole cut.
    for (int i = 0; i < 4; ++i) {
        const Vector3 k = GetCorner(i), k2 = GetCorner(7 - i);
        const float sk = Vector3::Dot(n, k) + e, sk2 = Vector3::Dot(n, k2) + e;
        // Differing signs also guarantee that sk - sk2 is not zero in the division.
        if ((sk >= 0.0f) != (sk2 >= 0.0f)) {
            const Vector3 cross = k + (k2 - k) * (sk / (sk - sk2));
            if (PointInTriangle(cross, a, b, c))
                return true;
        }
    }
    return false;
}

int BoundingBox::RayHitFace(const Vector3& start, const Vector3& dir, Vector3* outPoint) const
{
    const Vector3 end = start + dir * 1000.0f;
    const int os = Outcode(start), oe = Outcode(end);
    Vector3 hit;
    if (os == 0 || oe == 0) {
        hit = start;
    } else {
        // Both ends lie beyond the same plane, so the segment cannot reach the box. The returns of
        // 0 leave outPoint unwritten.
        if (os & oe)
            return 0;
        const int f = os ^ oe;
        // Crossings have t between 0 and 1, so 2 is larger than any candidate and the first valid
        // one replaces it.
        float best = 2.0f;
        bool found = false;
        for (const Plane& plane : kPlanes) {
            if (!(f & plane.bit))
                continue;
            const float t = (PlaneValue(*this, plane) - Axis(start, plane.axis)) / (Axis(end, plane.axis) - Axis(start, plane.axis));
            const Vector3 p = start + (end - start) * t;
            // The smallest t wins, so the entry face is kept rather than the exit: crossings at
            // 0.2 and 0.6 leave 0.2, whichever plane is visited first.
            if (t < best && WithinOtherAxes(*this, p, plane.axis)) {
                best = t;
                hit = p;
                found = true;
            }
        }
        if (!found)
            return 0;
    }
    if (outPoint)
        *outPoint = hit;
    return FaceOfPoint(hit);
}

bool BoundingBox::IntersectsMovingBox(const BoundingBox& a, const Transform& ta, const BoundingBox& b,
                                      const Transform& tb)
{
    const float ra = std::sqrt(std::max(a.mMin.LengthSquared(), a.mMax.LengthSquared()));
    const float rb = std::sqrt(std::max(b.mMin.LengthSquared(), b.mMax.LengthSquared()));
    if ((ta.mTrans - tb.mTrans).Length() >= ra + rb)
        return false;

    Vector3 axesA[3], axesB[3];
    RotationAxes(ta.mRot, axesA);
    RotationAxes(tb.mRot, axesB);
    // The offset runs between the placed box centres, not the transform origins, because a box
    // need not be centred on its own origin.
    return OrientedBoxesOverlap(axesA, a.GetHalfExtents(), axesB, b.GetHalfExtents(),
                                tb.Apply(b.GetCenter()) - ta.Apply(a.GetCenter()));
}

bool BoundingBox::OrientedBoxesOverlap(const Vector3 axesA[3], const Vector3& halfA, const Vector3 axesB[3],
                                       const Vector3& halfB, const Vector3& offset)
{
    const float extA[3] = {halfA.x, halfA.y, halfA.z}, extB[3] = {halfB.x, halfB.y, halfB.z};
    // Compares the centre distance along l with the sum of both boxes' reaches along l. Both sides
    // scale with the length of l, so it need not be a unit vector. With half extents of 1, aligned
    // axes and an offset of 2.5 along x, 2.5 > 2 separates the boxes.
    auto separates = [&](const Vector3& l) {
        float rA = 0.0f, rB = 0.0f;
        for (int i = 0; i < 3; ++i) {
            rA += extA[i] * std::fabs(Vector3::Dot(axesA[i], l));
            rB += extB[i] * std::fabs(Vector3::Dot(axesB[i], l));
        }
        return std::fabs(Vector3::Dot(offset, l)) > rA + rB;
    };
    for (int i = 0; i < 3; ++i)
        if (separates(axesA[i]) || separates(axesB[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (separates(Vector3::Cross(axesA[i], axesB[j])))
                return false;
    return true;
}

bool BoundingBox::ContainsOrientedBox(const BoundingBox& a, const Transform& ta, const BoundingBox& b,
                                      const Transform& tb)
{
    // The conjugate stands for the inverse rotation, which holds only for a unit quaternion.
    const Quaternion inv = ta.mRot.Conjugate();
    const Vector3 o = inv * (tb.mTrans - ta.mTrans);
    const Quaternion q = inv * tb.mRot;
    const Vector3 lo = q * b.mMin + o;
    const Vector3 hi = q * b.mMax + o;
    for (int i = 0; i < 8; ++i) {
        // After the rotation lo may be above hi on an axis. Taking the eight combinations makes
        // their order irrelevant.
        const Vector3 p((i & 1) ? lo.x : hi.x, (i & 2) ? lo.y : hi.y, (i & 4) ? lo.z : hi.z);
        if (a.Outcode(p) != 0)
            return false;
    }
    return true;
}

// A radius of exactly 0 marks an empty sphere, whose centre is dropped. Otherwise the result
// covers both spheres but need not be the smallest that does: centres 4 apart with radii 1 and 3
// give radius 2 + 3 = 5 around the midpoint.
Sphere Sphere::Merge(const Sphere& s1, const Sphere& s2)
{
    if (s1.mRadius == 0.0f)
        return s2;
    if (s2.mRadius == 0.0f)
        return s1;
    Sphere r;
    r.mCenter = (s1.mCenter + s2.mCenter) * 0.5f;
    r.mRadius = (s1.mCenter - s2.mCenter).Length() * 0.5f + std::max(s1.mRadius, s2.mRadius);
    return r;
}

bool Sphere::Overlaps(const Sphere& s1, const Transform& t1, const Sphere& s2, const Transform& t2)
{
    return s1.mRadius + s2.mRadius > (t1.Apply(s1.mCenter) - t2.Apply(s2.mCenter)).Length();
}

// Strict, so a sphere touching the outer one from inside is not contained, and neither is one of
// equal radius at the same centre.
bool Sphere::Contains(const Sphere& s1, const Transform& t1, const Sphere& s2, const Transform& t2)
{
    return s1.mRadius - s2.mRadius > (t1.Apply(s1.mCenter) - t2.Apply(s2.mCenter)).Length();
}

namespace {

// The box grows by the same amount on each axis and keeps square corners, so a sphere near a
// corner can pass without reaching the box. A negative grow shrinks the box, and once it exceeds
// the half extent on an axis no point passes.
bool WithinGrownBox(const BoundingBox& box, const Vector3& p, float grow)
{
    return p.x >= box.mMin.x - grow && p.x <= box.mMax.x + grow && p.y >= box.mMin.y - grow &&
           p.y <= box.mMax.y + grow && p.z >= box.mMin.z - grow && p.z <= box.mMax.z + grow;
}

} // namespace

bool Sphere::IntersectsOrientedBox(const BoundingBox& box, const Transform& tb, const Sphere& s, const Transform& ts)
{
    return WithinGrownBox(box, tb.ToLocal(ts.Apply(s.mCenter)), s.mRadius);
}

bool Sphere::InsideOrientedBox(const BoundingBox& box, const Transform& tb, const Sphere& s, const Transform& ts)
{
    return WithinGrownBox(box, tb.ToLocal(ts.Apply(s.mCenter)), -s.mRadius);
}

bool Sphere::ContainsOrientedBox(const Sphere& s, const Transform& ts, const BoundingBox& box, const Transform& tb)
{
    // Works in the box's space, where the corners can be used as stored. Eight corners strictly
    // inside are enough because a sphere is convex.
    const Vector3 c = tb.ToLocal(ts.Apply(s.mCenter));
    for (int i = 0; i < 8; ++i)
        if (!((box.GetCorner(i) - c).Length() < s.mRadius))
            return false;
    return true;
}

// The axis must be a unit vector and k, the cosine of the half angle, above 0 and at most 1, as s
// / k and the square root below require. The far end is a spherical cap, since length is measured
// from the apex in each direction.
bool Sphere::IntersectsCone(const Vector3& apex, const Vector3& axis, float length, float k) const
{
    const float r = mRadius;
    const Vector3 d = mCenter - apex;
    const float d2 = d.LengthSquared();
    if ((r + length) * (r + length) < d2)
        return false;
    if (d2 < r * r)
        return true;
    const float w = Vector3::Dot(d, axis);
    if (w < -r)
        return false;
    // Splits the centre into w along the axis and rho away from it, with p the unit direction
    // outwards. On the axis there is no such direction, so p is left unscaled to avoid dividing by
    // about zero.
    Vector3 p = d - axis * w;
    float rho = p.Length();
    if (rho < 1e-20f)
        rho = 0.0f;
    else
        p = p * (1.0f / rho);
    const float s = std::sqrt(1.0f - k * k);
    // s / k is the tangent of the half angle. With k = 0.8 and s = 0.6 the cone is 0.75 * 4 = 3
    // wide at w = 4, so a centre with rho = 2 is inside it.
    if (rho <= (s / k) * w)
        return true;
    // g is the slanted side nearest the centre. Clamping h keeps the nearest point between the
    // apex and the rim.
    const Vector3 g = axis * k + p * s;
    const float h = std::clamp(Vector3::Dot(d, g), 0.0f, length);
    return r * r > (d - g * h).LengthSquared();
}
