// Boxes and spheres: growth, faces, and the tests against triangles, rays, boxes and cones.
#include "Core/Math/BoundingBox.h"
#include "Core/Math/MathUtil.h"

#include <gtest/gtest.h>

namespace {

// The bounds are stored as given, without sorting them, which lets a test build an inverted box on
// purpose.
BoundingBox Box(Vector3 lo, Vector3 hi)
{
    BoundingBox b;
    b.mMin = lo;
    b.mMax = hi;
    return b;
}

// Half the side is 1 and half the diagonal is sqrt(3), about 1.732; many of the limits below
// follow from these two numbers.
const BoundingBox kUnit = Box(Vector3(-1, -1, -1), Vector3(1, 1, 1));

Transform At(Vector3 t, Quaternion q = Quaternion::Identity())
{
    Transform tr;
    tr.mRot = q;
    tr.mTrans = t;
    return tr;
}

} // namespace

TEST(BoundingBox, ExtendMovesOneBoundPerAxis)
{
    // The box is inverted, with min 5 above max 0. The point 1 lowers min to 1, and that axis is
    // then done: max stays 0 although 1 is larger. An inverted box is thus no usable empty start,
    // and SetToPoint has to come first.
    BoundingBox b = Box(Vector3(5, 5, 5), Vector3(0, 0, 0));
    b.Extend(Vector3(1, 1, 1));
    EXPECT_EQ(b.mMin, Vector3(1, 1, 1));
    EXPECT_EQ(b.mMax, Vector3(0, 0, 0));

    b.SetToPoint(Vector3(0, 0, 0));
    b.Extend(Vector3(2, -3, 1));
    // On X the point lowers min to -1, on Y it raises max to 4, and on Z 0.5 already lies between
    // 0 and 1.
    b.Extend(Vector3(-1, 4, 0.5f));
    EXPECT_EQ(b.mMin, Vector3(-1, -3, 0));
    EXPECT_EQ(b.mMax, Vector3(2, 4, 1));
}

TEST(BoundingBox, FacesAndCorners)
{
    const BoundingBox b = Box(Vector3(0, 0, 0), Vector3(2, 4, 6));
    // Face codes are single bits: 1 is the maximum Y face, 4 and 8 are maximum and minimum X, 16
    // and 32 maximum and minimum Z. A point on no face gives 2.
    EXPECT_EQ(b.FaceOfPoint(Vector3(2, 4, 6)), 16); // a corner reports the Z face first
    EXPECT_EQ(b.FaceOfPoint(Vector3(0, 0, 0)), 32);
    EXPECT_EQ(b.FaceOfPoint(Vector3(1, 2, 3)), 2); // inside
    EXPECT_EQ(b.FaceOfPoint(Vector3(2, 2, 3)), 4);
    EXPECT_EQ(b.FaceOfPoint(Vector3(1, 4, 3)), 1);

    // 3 is not a single face, so the result is 0. The flag reverses the direction: 16 leads to 1
    // and back, 4 to 32 and back.
    EXPECT_EQ(BoundingBox::CycleFace(3, false), 0);
    EXPECT_EQ(BoundingBox::CycleFace(16, false), 1);
    EXPECT_EQ(BoundingBox::CycleFace(1, true), 16);
    EXPECT_EQ(BoundingBox::CycleFace(4, false), 32);
    EXPECT_EQ(BoundingBox::CycleFace(32, true), 4);

    EXPECT_EQ(b.FaceCenter(1), Vector3(1, 4, 3));
    EXPECT_EQ(b.FaceCenter(8), Vector3(0, 2, 3));
    // An unknown code falls back to the centre of the maximum Z face, the same as code 16.
    EXPECT_EQ(b.FaceCenter(99), Vector3(1, 2, 6));
    // Corner 0 is the maximum and corner 7 the minimum. Corner 5, binary 101, takes the minimum on
    // X and Z and the maximum on Y.
    EXPECT_EQ(b.GetCorner(0), Vector3(2, 4, 6));
    EXPECT_EQ(b.GetCorner(7), Vector3(0, 0, 0));
    EXPECT_EQ(b.GetCorner(5), Vector3(0, 4, 0));

    BoundingBox m = b;
    // Only the coordinate on the face's own axis is used, so the two 9s are ignored. The unknown
    // code 77 moves nothing.
    m.MoveFace(32, Vector3(9, 9, -1));
    m.MoveFace(77, Vector3(9, 9, 9));
    EXPECT_EQ(m.mMin, Vector3(0, 0, -1));
    EXPECT_EQ(m.mMax, b.mMax);
}

TEST(BoundingBox, IntersectsTriangleCases)
{
    struct Case {
        Vector3 a, b, c;
        bool hit;
        const char* what;
    };
    // The rows need different tests to decide them. In the fourth, the slanted edges pass at about
    // x = 6.7 when y = 0, far from the box, so only the triangle's interior can reveal the hit.
    // The last row is the same triangle lifted to z = 5.
    const Case cases[] = {
        {{1, 0, 0}, {3, 0, 0}, {3, 2, 0}, true, "vertex exactly on a face counts as inside"},
        {{2, 2, 2}, {3, 2, 2}, {2, 3, 2}, false, "all outside one face"},
        {{-3, 0, 0}, {3, 0, 0}, {0, 5, 5}, true, "edge passes through the box"},
        {{-10, -10, 0}, {10, -10, 0}, {0, 20, 0}, true, "large triangle cuts the box with no edge inside"},
        {{-10, -10, 5}, {10, -10, 5}, {0, 20, 5}, false, "large triangle beside the box"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kUnit.IntersectsTriangle(c.a, c.b, c.c), c.hit) << c.what;
}

TEST(BoundingBox, RayHitFace)
{
    Vector3 hit;
    EXPECT_EQ(kUnit.RayHitFace(Vector3(-5, 0, 0), Vector3(1, 0, 0), &hit), 8);
    EXPECT_NEAR(hit.x, -1.0f, 1e-4f);
    EXPECT_EQ(kUnit.RayHitFace(Vector3(0, 5, 0), Vector3(0, -1, 0), &hit), 1);
    EXPECT_EQ(kUnit.RayHitFace(Vector3(-5, 3, 0), Vector3(1, 0, 0), &hit), 0); // passes above
    // A miss must leave the caller's point as it was.
    Vector3 untouched(7, 7, 7);
    EXPECT_EQ(kUnit.RayHitFace(Vector3(-5, 0, 0), Vector3(-1, 0, 0), &untouched), 0); // points away
    EXPECT_EQ(untouched, Vector3(7, 7, 7));
    // A start inside gives code 2 and the start point itself, so 2 does not by itself mean that
    // the ray entered through a face.
    EXPECT_EQ(kUnit.RayHitFace(Vector3(0, 0, 0), Vector3(1, 0, 0), &hit), 2); // starts inside
    EXPECT_EQ(hit, Vector3(0, 0, 0));
}

TEST(BoundingBox, SphereAndMovingBoxes)
{
    Sphere s;
    s.mCenter = Vector3(3, 0, 0);
    s.mRadius = 2.0f;
    // The nearest box point is x = 1, which is 2 away from the centre at x = 3: radius 2 touches,
    // 1.99 falls short.
    EXPECT_TRUE(kUnit.IntersectsSphere(s)); // exactly touching counts
    s.mRadius = 1.99f;
    EXPECT_FALSE(kUnit.IntersectsSphere(s));

    // r is the radius of the sphere around a unit box, so at 2 * r those spheres just touch. The
    // boxes themselves already separate beyond a distance of 2, which 1.9 and 2.1 bracket.
    const float r = std::sqrt(3.0f);
    EXPECT_FALSE(BoundingBox::IntersectsMovingBox(kUnit, At(Vector3::Zero), kUnit, At(Vector3(2 * r, 0, 0))));
    EXPECT_TRUE(BoundingBox::IntersectsMovingBox(kUnit, At(Vector3::Zero), kUnit, At(Vector3(1.9f, 0, 0))));
    EXPECT_FALSE(BoundingBox::IntersectsMovingBox(kUnit, At(Vector3::Zero), kUnit, At(Vector3(2.1f, 0, 0))));
    // Rotated 45 degrees about Z, B's corner reaches sqrt(2) towards A.
    const Quaternion q45(Vector3::Forward, kPi / 4);
    // A reaches 1 and the turned B reaches 1.414, so contact ends at 2.414, between 2.3 and 2.5.
    EXPECT_TRUE(BoundingBox::IntersectsMovingBox(kUnit, At(Vector3::Zero), kUnit, At(Vector3(2.3f, 0, 0), q45)));
    EXPECT_FALSE(BoundingBox::IntersectsMovingBox(kUnit, At(Vector3::Zero), kUnit, At(Vector3(2.5f, 0, 0), q45)));
}

TEST(BoundingBox, ContainsOrientedBoxTestsTheTwoStoredCorners)
{
    const BoundingBox big = Box(Vector3(-3, -3, -3), Vector3(3, 3, 3));
    // Moved by 1.5 the inner box ends at x = 2.5, within 3; moved by 2.5 it ends at 3.5.
    EXPECT_TRUE(BoundingBox::ContainsOrientedBox(big, At(Vector3::Zero), kUnit, At(Vector3(1.5f, 0, 0))));
    EXPECT_FALSE(BoundingBox::ContainsOrientedBox(big, At(Vector3::Zero), kUnit, At(Vector3(2.5f, 0, 0))));
    // A thin box turned 45 degrees about Z: its real corner (2.9, -0.1) lands at x = 2.12, outside
    // A, but only the two stored corners are carried, and they span x within +-1.98.
    const BoundingBox wide = Box(Vector3(-2.9f, -0.1f, -0.1f), Vector3(2.9f, 0.1f, 0.1f));
    // The stored corner (2.9, 0.1) turns to about (1.98, 2.12), so limits of 2.0 and 2.2 just
    // admit it.
    const BoundingBox narrow = Box(Vector3(-2.0f, -2.2f, -1.0f), Vector3(2.0f, 2.2f, 1.0f));
    const Quaternion q45(Vector3::Forward, kPi / 4);
    EXPECT_GT((q45 * Vector3(2.9f, -0.1f, 0.0f)).x, narrow.mMax.x);
    EXPECT_TRUE(BoundingBox::ContainsOrientedBox(narrow, At(Vector3::Zero), wide, At(Vector3::Zero, q45)));
}

TEST(Sphere, MergeOverlapContain)
{
    Sphere a, b, zero;
    a.mRadius = b.mRadius = 1.0f;
    b.mCenter = Vector3(4, 0, 0);
    // Together the spheres span x from -1 to 5, hence centre 2 and radius 3.
    const Sphere m = Sphere::Merge(a, b);
    EXPECT_EQ(m.mCenter, Vector3(2, 0, 0));
    EXPECT_FLOAT_EQ(m.mRadius, 3.0f);
    // A default sphere counts as empty, not as a point at the origin, which would have pulled the
    // centre to 2.5.
    EXPECT_EQ(Sphere::Merge(zero, b).mCenter, b.mCenter);
    EXPECT_EQ(Sphere::Merge(a, zero).mCenter, a.mCenter);

    const Transform id = At(Vector3::Zero);
    // The transform applies to the sphere's own centre: 4 - 2 = 2, equal to the sum of the radii.
    // At 1.9 they overlap.
    EXPECT_FALSE(Sphere::Overlaps(a, id, b, At(Vector3(-2, 0, 0)))); // exactly touching: strict
    EXPECT_TRUE(Sphere::Overlaps(a, id, b, At(Vector3(-2.1f, 0, 0))));
    Sphere big;
    big.mRadius = 5.0f;
    // 3.9 + 1 stays below 5, while 4 + 1 equals it and is refused, so containment is strict as
    // well.
    EXPECT_TRUE(Sphere::Contains(big, id, a, At(Vector3(3.9f, 0, 0))));
    EXPECT_FALSE(Sphere::Contains(big, id, a, At(Vector3(4.0f, 0, 0))));

    // The box tests do count contact, unlike Overlaps: the box starts at x = 9 and the sphere at 8
    // reaches exactly 9.
    EXPECT_TRUE(Sphere::IntersectsOrientedBox(kUnit, At(Vector3(10, 0, 0)), a, At(Vector3(8, 0, 0))));
    EXPECT_FALSE(Sphere::IntersectsOrientedBox(kUnit, At(Vector3(10, 0, 0)), a, At(Vector3(7.9f, 0, 0))));
    Sphere small;
    small.mRadius = 0.5f;
    // 0.5 + 0.5 ends on the face and is still inside; 0.6 + 0.5 is not.
    EXPECT_TRUE(Sphere::InsideOrientedBox(kUnit, id, small, At(Vector3(0.5f, 0, 0))));
    EXPECT_FALSE(Sphere::InsideOrientedBox(kUnit, id, small, At(Vector3(0.6f, 0, 0))));
    // The farthest corner is 1.732 away, between the two radii.
    big.mRadius = 1.74f;
    EXPECT_TRUE(Sphere::ContainsOrientedBox(big, id, kUnit, id));
    big.mRadius = 1.73f;
    EXPECT_FALSE(Sphere::ContainsOrientedBox(big, id, kUnit, id));
}

TEST(Sphere, IntersectsCone)
{
    const Vector3 apex(0, 0, 0), axis(0, 0, 1);
    // The cone's opening is passed as the cosine of the angle between axis and surface, not as the
    // angle.
    const float cos30 = std::cos(kPi / 6);
    Sphere s;
    s.mRadius = 0.5f;
    s.mCenter = Vector3(0, 0, 5);
    EXPECT_TRUE(s.IntersectsCone(apex, axis, 10, cos30)); // on the axis
    s.mCenter = Vector3(0, 0, -2);
    EXPECT_FALSE(s.IntersectsCone(apex, axis, 10, cos30)); // behind the apex
    s.mCenter = Vector3(0, 0, 11);
    EXPECT_FALSE(s.IntersectsCone(apex, axis, 10, cos30)); // beyond the length
    s.mCenter = Vector3(3.3f, 0, 5);                       // surface at x = 2.887; 0.5 reaches it
    EXPECT_TRUE(s.IntersectsCone(apex, axis, 10, cos30));
    // The gap to the surface is measured at right angles to it: (4 - 2.887) * cos 30 is about
    // 0.96, more than the radius. For 3.3 it was about 0.36.
    s.mCenter = Vector3(4.0f, 0, 5);
    EXPECT_FALSE(s.IntersectsCone(apex, axis, 10, cos30));
}
