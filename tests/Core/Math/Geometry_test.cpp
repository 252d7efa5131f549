// Point, line and triangle queries, solvers and tangent frames.
#include "Core/Math/Geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

TEST(Geometry, SegmentAndRayClamping)
{
    const Vector3 a(0, 0, 0), b(2, 0, 0);
    EXPECT_EQ(ClosestPointOnSegment(a, b, Vector3(-1, 1, 0)), a);
    EXPECT_EQ(ClosestPointOnSegment(a, b, Vector3(5, 1, 0)), b);
    // The projection is 3 / 4 = 0.75 of the way along, which gives x = 1.5.
    EXPECT_EQ(ClosestPointOnSegment(a, b, Vector3(1.5f, 3, 0)), Vector3(1.5f, 0, 0));
    EXPECT_EQ(ClosestPointOnRay(a, b, Vector3(5, 1, 0)), Vector3(5, 0, 0)); // never clamps far
    EXPECT_EQ(ClosestPointOnRay(a, b, Vector3(-5, 1, 0)), a);
    // The point lies past b, but the line has no ends, so only its offset (3, 4) from the X axis
    // counts.
    EXPECT_FLOAT_EQ(PointToLineDistance(a, b, Vector3(7, 3, 4)), 5.0f);
}

TEST(Geometry, ClosestPointsOfSegments)
{
    Vector3 p, q;
    // Crossing segments meet.
    ClosestPointsOfSegments(Vector3(-1, 0, 0), Vector3(1, 0, 0), Vector3(0, -1, 1), Vector3(0, 1, 1), p, &q);
    // The segments cross at right angles one unit apart in Z, so the nearest points are the origin
    // and (0, 0, 1).
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_EQ(q, Vector3(0, 0, 1));
    // Second segment beyond the end of the first: clamped ends.
    ClosestPointsOfSegments(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(3, -1, 0), Vector3(3, 1, 0), p, &q);
    // The second segment lies at x = 3, past the first one's end, so the first point is held at 1.
    EXPECT_EQ(p, Vector3(1, 0, 0));
    EXPECT_EQ(q, Vector3(3, 0, 0));
    // Parallel: the first segment's point nearest Q0, then the second's nearest that.
    ClosestPointsOfSegments(Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(1, 2, 0), Vector3(3, 2, 0), p, &q);
    // Every x from 1 to 3 would be equally near, so this pins which pair is chosen. Parallel
    // directions also make the usual denominator zero, which is why the results are checked for
    // being finite.
    EXPECT_EQ(p, Vector3(1, 0, 0));
    EXPECT_EQ(q, Vector3(1, 2, 0));
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(q.x));
}

TEST(Geometry, TriangleQueries)
{
    const Vector3 a(0, 0, 0), b(4, 0, 0), c(0, 4, 0);
    EXPECT_TRUE(PointInTriangle(Vector3(1, 1, 0), a, b, c));
    EXPECT_TRUE(PointInTriangle(Vector3(2, 0, 0), a, b, c)); // on an edge
    EXPECT_FALSE(PointInTriangle(Vector3(3, 3, 0), a, b, c));
    EXPECT_EQ(ClosestPointOnTriangle(Vector3(1, 1, 5), a, b, c), Vector3(1, 1, 0));
    EXPECT_EQ(ClosestPointOnTriangle(Vector3(-2, -2, 3), a, b, c), a);
    // The point lies beyond the slanted edge x + y = 4 and drops onto its middle, (2, 2).
    const Vector3 onHyp = ClosestPointOnTriangle(Vector3(3, 3, 0), a, b, c);
    EXPECT_NEAR(onHyp.x, 2.0f, 1e-5f);
    EXPECT_NEAR(onHyp.y, 2.0f, 1e-5f);
}

TEST(Geometry, IntersectRayPlane)
{
    Vector3 out(9, 9, 9);
    EXPECT_FALSE(IntersectRayPlane(Vector3(0, 1, 0), Vector3(0, 2, 0), Vector3(0, 1, 0), 0.0f, out));
    // The second argument is a point the ray passes through, not its end: going from y = 1 to 0.5
    // stops short of the plane at 0, yet the hit is found there. In the first call the ray climbs
    // away from the plane.
    EXPECT_TRUE(IntersectRayPlane(Vector3(0, 1, 0), Vector3(0, 0.5f, 0), Vector3(0, 1, 0), 0.0f, out));
    EXPECT_EQ(out, Vector3(0, 0, 0));
    EXPECT_FALSE(IntersectRayPlane(Vector3(0, 1, 0), Vector3(1, 1, 0), Vector3(0, 1, 0), 0.0f, out)); // parallel
}

TEST(Geometry, CollinearSegmentOverlap)
{
    int i = -1, j = -1;
    // The results are indices of the end points that bound the overlap: 0 and 1 belong to the
    // first segment, 2 and 3 to the second. In the next call the overlap from x = 2 to 4 is
    // bounded by points 2 and 1.
    EXPECT_TRUE(CollinearSegmentOverlap(Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0), i, j));
    EXPECT_EQ(i, 2);
    EXPECT_EQ(j, 3);
    EXPECT_TRUE(CollinearSegmentOverlap(Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(2, 0, 0), Vector3(6, 0, 0), i, j));
    EXPECT_EQ(i, 2);
    EXPECT_EQ(j, 1);
    EXPECT_FALSE(CollinearSegmentOverlap(Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(5, 0, 0), Vector3(6, 0, 0), i, j));
    // One end lies off the common line, so there is no overlap.
    EXPECT_FALSE(CollinearSegmentOverlap(Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(1, 1, 0), Vector3(2, 0, 0), i, j));
    // Touching at one end only is not an overlap.
    EXPECT_FALSE(CollinearSegmentOverlap(Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(4, 0, 0), Vector3(6, 0, 0), i, j));
}

TEST(Geometry, Solvers)
{
    float x1 = 0, x2 = 0;
    EXPECT_FALSE(SolveQuadratic(1, 2, 1, x1, x2)); // a double root counts as none
    ASSERT_TRUE(SolveQuadratic(1, -3, 2, x1, x2));
    // The larger root comes first: (3 + 1) / 2 = 2, then (3 - 1) / 2 = 1.
    EXPECT_FLOAT_EQ(x1, 2.0f);
    EXPECT_FLOAT_EQ(x2, 1.0f);

    float r1 = 99, r2 = 99, r3 = 99;
    // The only real root is -1. SolveCubic has no return value here to tell this case apart, so a
    // caller sees it only by presetting the outputs.
    SolveCubic(1, 0, 0, 1, r1, r2, r3); // one real root: nothing written
    EXPECT_EQ(r1, 99);
    SolveCubic(1, -6, 11, -6, r1, r2, r3); // roots 1, 2, 3
    float roots[3] = {r1, r2, r3};
    // Sorting keeps the test free of any assumption about the order of the three roots.
    std::sort(roots, roots + 3);
    EXPECT_NEAR(roots[0], 1.0f, 1e-3f);
    EXPECT_NEAR(roots[1], 2.0f, 1e-3f);
    EXPECT_NEAR(roots[2], 3.0f, 1e-3f);
    SolveCubic(1, -3, 3, -1, r1, r2, r3); // (x-1)^3
    EXPECT_FLOAT_EQ(r1, 1.0f);
    EXPECT_FLOAT_EQ(r3, 1.0f);
}

TEST(Geometry, TangentFrame)
{
    Vector3 t, b;
    TriangleTangentFrame(Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 3, 0), Vector2(0, 0), Vector2(1, 0),
                         Vector2(0, 1), t, b);
    // The edges are 2 and 3 units long, but the tangents come back with length 1.
    EXPECT_EQ(t, Vector3(1, 0, 0));
    EXPECT_EQ(b, Vector3(0, 1, 0));
    // Degenerate texture mapping gives zeros.
    TriangleTangentFrame(Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 3, 0), Vector2(0, 0), Vector2(1, 1),
                         Vector2(2, 2), t, b);
    // The three texture points lie on one line, so their area is zero and no direction can be
    // derived from it.
    EXPECT_EQ(t, Vector3::Zero);
    EXPECT_EQ(b, Vector3::Zero);
    EXPECT_EQ(TriangleTangent(Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 3, 0), Vector2(0, 0), Vector2(1, 0),
                              Vector2(0, 1)),
              Vector3(1, 0, 0));
}

TEST(Geometry, DegenerateInputsGiveDefinedResults)
{
    const Vector3 a(1, 2, 3), p(4, 6, 3);
    // Start and end coincide, so a projection would divide by a squared length of zero; the start
    // point is the answer.
    EXPECT_EQ(ClosestPointOnSegment(a, a, p), a);
    EXPECT_EQ(ClosestPointOnRay(a, Vector3::Zero, p), a);
    // Without a direction this becomes the plain distance between the points: the offset (3, 4, 0)
    // has length 5.
    EXPECT_FLOAT_EQ(PointToLineDistance(a, a, p), 5.0f);
    Vector3 out(9, 9, 9);
    EXPECT_FALSE(IntersectRayPlane(a, a, Vector3(0, 1, 0), 0.0f, out));
    // A failed call leaves the output alone.
    EXPECT_EQ(out, Vector3(9, 9, 9));

    // A collinear triangle has no plane: the nearest point of its edges answers.
    const Vector3 onEdges = ClosestPointOnTriangle(Vector3(5, 5, 5), Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0));
    // The point projects to x = 5 on the line, past the corners, and is held at the far one, x =
    // 2.
    EXPECT_EQ(onEdges, Vector3(2, 0, 0));
    // All three corners equal.
    EXPECT_EQ(ClosestPointOnTriangle(p, a, a, a), a);
}
