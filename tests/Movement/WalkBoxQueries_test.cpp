// The walk-box queries: the in-triangle tolerance and clamp, the containing triangle, the nearest
// walkable position with and without a height window, the projection along a direction, the edge
// crossing, and empty walk boxes. Expected points are worked out here from the triangles' corners.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/Movement/WalkBoxTestSupport.h"

namespace {

using namespace walkbox_test;

constexpr float kEps = 1e-5f;

void ExpectWalkBoxNear(const Vector3 &a, const Vector3 &b, float eps = kEps) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// One triangle on the floor: (0,0,0), (0,0,2), (2,0,0); edge 1 runs from (0,0,2) to (2,0,0).
WalkBoxes OneTriangle() {
    WalkBoxes wb;
    wb.AddTri(Vector3(0, 0, 0), Vector3(0, 0, 2), Vector3(2, 0, 0), false);
    return wb;
}

TEST(WalkBoxQueries, ThePointInTriangleToleranceGrowsWithTheEdgesLength) {
    WalkBoxes wb = OneTriangle();
    // Edge 2 runs from (2,0,0) to (0,0,0), length 2: outside it is z < 0.
    const float length = 2.0f;
    EXPECT_TRUE(wb.IsPointInTri(0, Vector3(1, 0, -0.000009f / length), 0.0f)) << "within the tolerance";
    EXPECT_FALSE(wb.IsPointInTri(0, Vector3(1, 0, -0.00002f / length), 0.0f)) << "beyond it";
    // The same distance outside a shorter edge passes where the longer one fails.
    WalkBoxes small;
    small.AddTri(Vector3(0, 0, 0), Vector3(0, 0, 0.25f), Vector3(0.25f, 0, 0), false);
    EXPECT_TRUE(small.IsPointInTri(0, Vector3(0.1f, 0, -0.00002f / length), 0.0f));
    // A point on the triangle: true with and without an out point, which gets its projection.
    Vector3 out;
    EXPECT_TRUE(wb.IsPointInTri(0, Vector3(0.5f, 3.0f, 0.5f), 0.0f));
    EXPECT_TRUE(wb.IsPointInTri(0, Vector3(0.5f, 3.0f, 0.5f), 0.0f, &out));
    ExpectWalkBoxNear(out, Vector3(0.5f, 0, 0.5f));
}

TEST(WalkBoxQueries, AFarPointClampsOntoTheNearestViolatedShrunkEdge) {
    WalkBoxes wb = OneTriangle();
    const float r = 0.1f;
    // The shrunk triangle: each corner moved along its bisector to r from both of its edges.
    const float s2 = std::sqrt(2.0f);
    const Vector3 c0(r, 0, r), c1(r, 0, 2.0f - r - r * s2), c2(2.0f - r - r * s2, 0, r);
    ExpectWalkBoxNear(wb.ShrunkCorner(0, 0, r), c0);
    ExpectWalkBoxNear(wb.ShrunkCorner(0, 1, r), c1);
    ExpectWalkBoxNear(wb.ShrunkCorner(0, 2, r), c2);
    struct Case {
        Vector3 p, expected;
    };
    const Case cases[] = {
        {Vector3(1, 0, -5), Vector3(1, 0, r)},              // below edge c2-c0
        {Vector3(-5, 0, 1), Vector3(r, 0, 1)},              // left of edge c0-c1
        {Vector3(5, 2, 5), (c1 + c2) * 0.5f},               // beyond the hypotenuse, straight out
        {Vector3(-3, 0, -3), c0},                           // beyond the corner: both edges clamp to c0
        {Vector3(0.5f, 0, 0.5f), Vector3(0.5f, 0, 0.5f)},  // inside: itself
    };
    for (const Case &c : cases) {
        Vector3 out(9, 9, 9);
        EXPECT_TRUE(wb.IsPointInTri(0, c.p, r, &out));
        ExpectWalkBoxNear(out, c.expected);
    }
    EXPECT_FALSE(wb.IsPointInTri(0, Vector3(0.05f, 0, 1), r)) << "nearer than r to a boundary edge";
}

TEST(WalkBoxQueries, ADegenerateTriangleAnswersFalseAndLeavesTheOutPoint) {
    WalkBoxes wb;
    wb.AddTri(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0), false);
    Vector3 out(7, 8, 9);
    EXPECT_FALSE(wb.IsPointInTri(0, Vector3(1, 0, 0), 0.0f, &out));
    EXPECT_TRUE(out == Vector3(7, 8, 9));
    EXPECT_EQ(wb.FindTri(Vector3(1, 0, 0)), -1);
    EXPECT_FALSE(wb.IsPointInTri(5, Vector3(1, 0, 0), 0.0f, &out)) << "no such triangle";
}

TEST(WalkBoxQueries, FindTriFindsDisabledNeverDegenerateLowestIndex) {
    WalkBoxes wb;
    wb.AddTri(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0), false);    // 0: degenerate
    wb.AddTri(Vector3(0, 0, 0), Vector3(0, 0, 2), Vector3(2, 0, 0), true);     // 1
    wb.AddTri(Vector3(0, 0.5f, 0), Vector3(0, 0.5f, 2), Vector3(2, 0.5f, 0), true); // 2: above 1
    wb.mTris[1].mFlags.Set(WalkBoxes::eTriDisabled);
    EXPECT_EQ(wb.FindTri(Vector3(0.5f, 0, 0.5f)), 1);
    EXPECT_EQ(wb.FindTri(Vector3(0.5f, 0.5f, 0.5f)), 1) << "the lowest index of the overlapping ones";
    EXPECT_EQ(wb.FindTri(Vector3(5, 0, 5)), -1);
    EXPECT_TRUE(wb.IsPointInTriExact(1, Vector3(0.5f, 0, 0.5f)));
    EXPECT_FALSE(wb.IsPointInTriExact(1, Vector3(1.5f, 0, 1.5f)));
}

TEST(WalkBoxQueries, TheNearestWalkablePositionDropsOntoTheFloor) {
    WalkBoxes wb;
    AddGrid(wb, 2, 2, 1.0f, 0.0f);
    Vector3 out;
    EXPECT_TRUE(wb.GetNearestWalkablePos(Vector3(0.7f, 1.0f, 1.3f), 0.0f, out, false, -1.0f));
    ExpectWalkBoxNear(out, Vector3(0.7f, 0, 1.3f));
    // Off the floor: the clamped point, not an exact hit.
    EXPECT_FALSE(wb.GetNearestWalkablePos(Vector3(2.5f, 0, 1.2f), 0.0f, out, false, -1.0f));
    ExpectWalkBoxNear(out, Vector3(2.0f, 0, 1.2f));
    // With a radius the point moves r inside.
    EXPECT_FALSE(wb.GetNearestWalkablePos(Vector3(2.5f, 0, 1.2f), 0.25f, out, false, -1.0f));
    ExpectWalkBoxNear(out, Vector3(1.75f, 0, 1.2f));
    // Everything disabled: false and the point itself; blocked ones count when asked.
    for (WalkBoxes::Tri &t : wb.mTris)
        t.mFlags.Set(WalkBoxes::eTriDisabled);
    EXPECT_FALSE(wb.GetNearestWalkablePos(Vector3(0.7f, 1.0f, 1.3f), 0.0f, out, false, -1.0f));
    EXPECT_TRUE(out == Vector3(0.7f, 1.0f, 1.3f));
    EXPECT_TRUE(wb.GetNearestWalkablePos(Vector3(0.7f, 1.0f, 1.3f), 0.0f, out, true, -1.0f));
}

TEST(WalkBoxQueries, AHeightWindowIgnoresFloorsFartherBelow) {
    WalkBoxes low, high;
    AddGrid(low, 1, 1, 2.0f, -1.0f);
    AddGrid(high, 1, 1, 2.0f, -0.4f);
    Vector3 out(5, 5, 5);
    EXPECT_FALSE(low.GetNearestWalkablePos(Vector3(1, 0, 1), 0.0f, out, false, 0.5f));
    EXPECT_TRUE(out == Vector3(0, 0, 0)) << "no candidate: the origin";
    EXPECT_TRUE(high.GetNearestWalkablePos(Vector3(1, 0, 1), 0.0f, out, false, 0.5f));
    ExpectWalkBoxNear(out, Vector3(1, -0.4f, 1));
    // Without the window the lower floor is found.
    EXPECT_TRUE(low.GetNearestWalkablePos(Vector3(1, 0, 1), 0.0f, out, false, -1.0f));
    ExpectWalkBoxNear(out, Vector3(1, -1.0f, 1));
}

TEST(WalkBoxQueries, ProjectingAlongADirectionMeetsPlanesOnBothSides) {
    WalkBoxes wb;
    AddGrid(wb, 2, 2, 1.0f, 0.0f);
    Vector3 out;
    // A ray pointing up from below the floor meets it behind its start... and ahead of it.
    EXPECT_TRUE(wb.ProjectPosAlongDir(Vector3(0.5f, 2.0f, 0.5f), Vector3(0, 1, 0), 0.0f, out, false, -1.0f));
    ExpectWalkBoxNear(out, Vector3(0.5f, 0, 0.5f));
    EXPECT_TRUE(wb.ProjectPosAlongDir(Vector3(0.5f, -2.0f, 0.5f), Vector3(0, 1, 0), 0.0f, out, false, -1.0f));
    ExpectWalkBoxNear(out, Vector3(0.5f, 0, 0.5f));
    // A slanted ray from (0, 3, -1) toward (1, 0, 1).
    const Vector3 from(0, 3, -1), dir = Vector3(1, -3, 2) * (1.0f / std::sqrt(14.0f));
    EXPECT_TRUE(wb.ProjectPosAlongDir(from, dir, 0.0f, out, false, -1.0f));
    ExpectWalkBoxNear(out, Vector3(1, 0, 1));
    // Missing the floor: the nearest clamped point, false.
    EXPECT_FALSE(wb.ProjectPosAlongDir(Vector3(3, 1, 1), Vector3(0, -1, 0), 0.0f, out, false, -1.0f));
    ExpectWalkBoxNear(out, Vector3(2, 0, 1));
    // Parallel to every plane: nothing met, the origin.
    EXPECT_FALSE(wb.ProjectPosAlongDir(Vector3(1, 1, 1), Vector3(1, 0, 0), 0.0f, out, false, -1.0f));
    EXPECT_TRUE(out == Vector3(0, 0, 0));
}

TEST(WalkBoxQueries, TheEdgeCrossingStaysRFromTheEnds) {
    WalkBoxes wb = OneTriangle(); // edge 1 from (0,0,2) to (2,0,0)
    Vector3 out;
    // Straight through the middle: the intersection.
    wb.GetEdgeCrossingPoint(out, 0, 1, 0.1f, Vector3(0.5f, 0, 0.5f), Vector3(1.5f, 0, 1.5f));
    ExpectWalkBoxNear(out, Vector3(1, 0, 1));
    // Passing beyond the end (2,0,0): r short of it along the edge.
    wb.GetEdgeCrossingPoint(out, 0, 1, 0.1f, Vector3(1.0f, 0, -0.5f), Vector3(3.0f, 0, -0.5f));
    const float step = 0.1f / std::sqrt(2.0f);
    ExpectWalkBoxNear(out, Vector3(2.0f - step, 0, step));
    // Radius 0: the end itself.
    wb.GetEdgeCrossingPoint(out, 0, 1, 0.0f, Vector3(1.0f, 0, -0.5f), Vector3(3.0f, 0, -0.5f));
    ExpectWalkBoxNear(out, Vector3(2, 0, 0));
}

TEST(WalkBoxQueries, EmptyWalkBoxesAnswerFalseOrMinusOneAndLeaveTheOutPoint) {
    WalkBoxes wb;
    Vector3 out(1, 2, 3);
    EXPECT_EQ(wb.FindTri(Vector3()), -1);
    EXPECT_FALSE(wb.IsPointInTri(0, Vector3(), 0.0f, &out));
    EXPECT_FALSE(wb.GetNearestWalkablePos(Vector3(4, 5, 6), 0.5f, out, false, -1.0f));
    EXPECT_FALSE(wb.GetNearestWalkablePos(Vector3(4, 5, 6), 0.5f, out, false, 0.5f));
    EXPECT_FALSE(wb.ProjectPosAlongDir(Vector3(4, 5, 6), Vector3(0, -1, 0), 0.0f, out, false, -1.0f));
    EXPECT_TRUE(out == Vector3(1, 2, 3));
    Path path;
    EXPECT_FALSE(wb.FindPath(Vector3(), Vector3(1, 0, 1), 0.0f, path, true));
    EXPECT_EQ(path.mSegments.GetCount(), 0);
}

} // namespace
