// Walk-box editing and picking: picks with a ray, selection with quad buddies, snapped and
// cancelled moves, splitting, merging and removing, with the removal renumbering what named the
// later triangles.
#include <gtest/gtest.h>

#include "tests/Movement/WalkBoxTestSupport.h"

namespace {

using namespace walkbox_test;

std::vector<int> Elements(const Set<int> &set) { return std::vector<int>(set.begin(), set.end()); }

TEST(WalkBoxEditing, PickVertTakesTheNearestWithinHalfAUnit) {
    WalkBoxes wb;
    AddGrid(wb, 2, 1, 1.0f, 0.0f); // vertices (0,0,0) (0,0,1) (1,0,0) (1,0,1) (2,0,0) (2,0,1)
    float distance = 0.0f;
    // A ray straight down at (1.1, 5, 0.2): nearest vertex (1,0,0) at 0.2236.
    EXPECT_EQ(wb.PickVert(Vector3(1.1f, 5, 0.2f), Vector3(0, -1, 0), distance), 2);
    EXPECT_NEAR(distance, std::sqrt(0.05f), 1e-6f);
    // Nothing within 0.5.
    EXPECT_EQ(wb.PickVert(Vector3(0.5f, 5, 0.5f), Vector3(0, -2, 0), distance), -1);
    EXPECT_EQ(distance, 111111112.0f);
    // A vertex behind the ray's origin is measured from the origin.
    EXPECT_EQ(wb.PickVert(Vector3(2, 0.3f, 1), Vector3(0, 1, 0), distance), 5);
    EXPECT_NEAR(distance, 0.3f, 1e-6f);
}

TEST(WalkBoxEditing, PickEdgeSkipsTheInnerDiagonalOfAQuad) {
    WalkBoxes wb;
    AddGrid(wb, 1, 1, 1.0f, 0.0f); // diagonal from (0,0,1) to (1,0,0): edge 1 of triangle 0
    float distance = 0.0f;
    const Vector3 over(0.5f, 3, 0.5f), down(0, -1, 0);
    EXPECT_EQ(wb.PickEdge(over, down, distance), 1 + 256 * 0) << "without buddies the diagonal is an edge";
    EXPECT_NEAR(distance, 0.0f, 1e-6f);
    EXPECT_EQ(Elements(wb.PickEdgeVerts(over, down, distance)), (std::vector<int>{1, 2}));
    wb.mTris[0].mQuadBuddy = 1;
    wb.mTris[1].mQuadBuddy = 0;
    EXPECT_EQ(wb.PickEdge(over, down, distance), -1) << "every other edge is 0.5 or farther";
    EXPECT_EQ(distance, 0.5f);
    EXPECT_TRUE(wb.PickEdgeVerts(over, down, distance).IsEmpty());
    // Near the outer edge from (1,0,0) to (1,0,1), edge 1 of triangle 1 (from b to c is the
    // diagonal; from d to b is edge 0).
    EXPECT_EQ(wb.PickEdge(Vector3(0.9f, 3, 0.5f), down, distance), 0 + 256 * 1);
    EXPECT_NEAR(distance, 0.1f, 1e-5f);
}

TEST(WalkBoxEditing, PickTriMeasuresTheCentroidAndSkipsDisabledDegenerateAndUnpickable) {
    WalkBoxes wb;
    AddGrid(wb, 2, 1, 1.0f, 0.0f);
    float distance = 0.0f;
    // Straight down into triangle 0 of cell 0, (0,0,0) (0,0,1) (1,0,0): centroid (1/3, 0, 1/3).
    EXPECT_EQ(wb.PickTri(Vector3(0.2f, 4, 0.2f), Vector3(0, -1, 0), distance), 0);
    const float third = 1.0f / 3.0f;
    EXPECT_NEAR(distance, std::sqrt((third - 0.2f) * (third - 0.2f) * 2.0f), 1e-5f);
    for (uint32_t flag : {uint32_t(WalkBoxes::eTriDisabled), uint32_t(WalkBoxes::eTriNoPick)}) {
        wb.mTris[0].mFlags.Set(flag);
        EXPECT_EQ(wb.PickTri(Vector3(0.2f, 4, 0.2f), Vector3(0, -1, 0), distance), -1);
        EXPECT_EQ(distance, 10000000.0f);
        wb.mTris[0].mFlags.Clear(flag);
    }
}

TEST(WalkBoxEditing, SelectingATriangleSelectsItsBuddyAndTheBuddysVertices) {
    WalkBoxes wb;
    AddGrid(wb, 2, 1, 1.0f, 0.0f);
    wb.mTris[2].mQuadBuddy = 3;
    wb.SelectTri(2, true);
    EXPECT_EQ(Elements(wb.GetSelectedTris()), (std::vector<int>{2, 3}));
    // Triangle 3 is (d, b, c) of cell 1: vertices 5, 4, 3; triangle 2's own are not marked.
    EXPECT_EQ(Elements(wb.GetSelectedVerts()), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(Elements(wb.GetSelectedTriVerts()), (std::vector<int>{2, 3, 4, 5}));
    wb.SelectTri(-1, true);
    EXPECT_TRUE(wb.GetSelectedTris().IsEmpty());
    wb.SelectVert(0, true);
    wb.SelectVert(1, false);
    wb.SelectVert(2, false);
    wb.SelectTrisOfSelectedVerts();
    EXPECT_EQ(Elements(wb.GetSelectedTris()), (std::vector<int>{0}));
    EXPECT_EQ(Elements(wb.GetTrisUsingVert(2)), (std::vector<int>{0, 1, 2}));
}

TEST(WalkBoxEditing, ASnapWithinFiveHundredthsLandsExactlyOnTheOtherVertex) {
    WalkBoxes wb;
    wb.AddTri(Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0), false);
    wb.AddTri(Vector3(3, 0, 0), Vector3(3, 0, 1), Vector3(4, 0, 0), true);
    wb.SelectVert(2, true); // (1,0,0)
    Vector3 offset(1.97f, 0, 0.03f);
    wb.ConstrainSelectedVertMove(offset, true);
    EXPECT_TRUE(offset == Vector3(2, 0, 0)) << offset.x << " " << offset.z;
    wb.MoveSelectedVerts(offset);
    EXPECT_TRUE(wb.mVerts[2].mPos == wb.mVerts[3].mPos);
    // Without snapping the offset stays.
    Vector3 free(0.5f, 0, 0.03f);
    wb.ConstrainSelectedVertMove(free, false);
    EXPECT_TRUE(free == Vector3(0.5f, 0, 0.03f));
    // Onto an edge of another triangle: (3,0,0)-(3,0,1) is 0.04 away.
    WalkBoxes edges;
    edges.AddTri(Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0), false);
    edges.AddTri(Vector3(3, 0, 0), Vector3(3, 0, 1), Vector3(4, 0, 0), true);
    edges.SelectVert(2, true);
    Vector3 toEdge(1.96f, 0, 0.5f);
    edges.ConstrainSelectedVertMove(toEdge, true);
    EXPECT_NEAR(toEdge.x, 2.0f, 1e-6f);
    EXPECT_NEAR(toEdge.z, 0.5f, 1e-6f);
}

TEST(WalkBoxEditing, AMoveThatTurnsATriangleOverBecomesNoMove) {
    WalkBoxes wb;
    wb.AddTri(Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0), false);
    wb.SelectVert(2, true);
    Vector3 offset(-2, 0, 0); // (1,0,0) to (-1,0,0): the triangle flips
    wb.ConstrainSelectedVertMove(offset, false);
    EXPECT_TRUE(offset == Vector3(0, 0, 0));
    Vector3 fine(0.5f, 0, 0.25f);
    wb.ConstrainSelectedVertMove(fine, false);
    EXPECT_TRUE(fine == Vector3(0.5f, 0, 0.25f));
}

TEST(WalkBoxEditing, SplittingAVertexOfThreeTrianglesAddsTwoDetachedCopies) {
    WalkBoxes wb;
    AddGrid(wb, 2, 1, 1.0f, 0.0f); // vertex 2 (1,0,0) is a corner of triangles 0, 1 and 2
    ASSERT_EQ(Elements(wb.GetTrisUsingVert(2)), (std::vector<int>{0, 1, 2}));
    wb.SelectVert(2, true);
    wb.SplitSelectedVerts();
    ASSERT_EQ(wb.mVerts.GetSize(), 8);
    EXPECT_EQ(Elements(wb.GetTrisUsingVert(2)), (std::vector<int>{0}));
    EXPECT_EQ(Elements(wb.GetTrisUsingVert(6)), (std::vector<int>{1}));
    EXPECT_EQ(Elements(wb.GetTrisUsingVert(7)), (std::vector<int>{2}));
    for (int v : {2, 6, 7}) {
        EXPECT_TRUE(wb.mVerts[v].mFlags.Test(WalkBoxes::eVertDetached)) << v;
        EXPECT_TRUE(wb.mVerts[v].mPos == Vector3(1, 0, 0));
    }
    EXPECT_FALSE(wb.mVerts[6].mFlags.Test(WalkBoxes::eVertSelected)) << "the copies are not selected";
    // A detached vertex takes no part in vertex snapping; moving it clears the mark.
    wb.Build();
    Vector3 offset(0.01f, 0, 0.01f);
    wb.ConstrainSelectedVertMove(offset, true);
    EXPECT_FALSE(offset == Vector3(0, 0, 0));
    EXPECT_FALSE(offset == (wb.mVerts[6].mPos - wb.mVerts[2].mPos)) << "no snap onto its own copy";
    wb.MoveSelectedVerts(Vector3(0, 0, 0.1f));
    EXPECT_FALSE(wb.mVerts[2].mFlags.Test(WalkBoxes::eVertDetached));
    EXPECT_TRUE(wb.mVerts[6].mFlags.Test(WalkBoxes::eVertDetached));
}

TEST(WalkBoxEditing, MergingKeepsTheLowerIndexAndRenumbersTheCorners) {
    WalkBoxes wb;
    wb.AddTri(Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0), false);
    wb.AddTri(Vector3(1, 0, 1), Vector3(1, 0, 0), Vector3(0, 0, 1), true); // vertices 3, 4, 5
    wb.AddTri(Vector3(2, 0, 1), Vector3(2, 0, 0), Vector3(1, 0, 1), true); // 6, 7, 8
    wb.MergeDuplicateVerts();
    // Six places: vertex 5 (0,0,1) merges into 1, then 4 (1,0,0) into 2, then the last (1,0,1)
    // into 3; every corner above a removed vertex moves down.
    ASSERT_EQ(wb.mVerts.GetSize(), 6);
    EXPECT_EQ(wb.mTris[1].mVerts[0], 3);
    EXPECT_EQ(wb.mTris[1].mVerts[1], 2);
    EXPECT_EQ(wb.mTris[1].mVerts[2], 1);
    EXPECT_EQ(wb.mTris[2].mVerts[0], 4);
    EXPECT_EQ(wb.mTris[2].mVerts[1], 5);
    EXPECT_EQ(wb.mTris[2].mVerts[2], 3);
    EXPECT_TRUE(wb.mVerts[4].mPos == Vector3(2, 0, 1));
    EXPECT_TRUE(wb.mVerts[5].mPos == Vector3(2, 0, 0));
}

TEST(WalkBoxEditing, RemovingATriangleRenumbersWhatNamedTheLaterOnes) {
    WalkBoxes wb;
    AddGrid(wb, 3, 1, 1.0f, 0.0f); // triangles 0..5, vertices 0..7
    wb.mTris[0].mQuadBuddy = 1;
    wb.mTris[1].mQuadBuddy = 0;
    wb.mTris[4].mQuadBuddy = 5;
    wb.mTris[5].mQuadBuddy = 4;
    wb.RemoveTri(1);
    ASSERT_EQ(wb.mTris.GetSize(), 5);
    EXPECT_EQ(wb.mTris[0].mQuadBuddy, -1) << "its buddy is gone";
    EXPECT_EQ(wb.mTris[3].mQuadBuddy, 4);
    EXPECT_EQ(wb.mTris[4].mQuadBuddy, 3);
    // Every index still names a triangle: selecting the last reads nothing past the array.
    wb.SelectTri(4, true);
    EXPECT_EQ(Elements(wb.GetSelectedTris()), (std::vector<int>{3, 4}));
    for (const WalkBoxes::Tri &t : wb.mTris)
        for (const WalkBoxes::Edge &e : t.mEdgeInfo)
            EXPECT_LT(e.mEdgeDest, wb.mTris.GetSize());
    wb.RemoveTri(5);
    wb.RemoveTri(-1);
    EXPECT_EQ(wb.mTris.GetSize(), 5) << "an index out of range does nothing";
    // The only triangle on three vertices takes them with it.
    WalkBoxes lone;
    lone.AddTri(Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0), false);
    lone.AddTri(Vector3(5, 0, 0), Vector3(5, 0, 1), Vector3(6, 0, 0), false);
    lone.RemoveTri(0);
    ASSERT_EQ(lone.mVerts.GetSize(), 3);
    EXPECT_EQ(lone.mTris[0].mVerts[0], 0);
    EXPECT_TRUE(lone.mVerts[0].mPos == Vector3(5, 0, 0));
    lone.RemoveUnusedVerts();
    EXPECT_EQ(lone.mVerts.GetSize(), 3);
}

} // namespace
