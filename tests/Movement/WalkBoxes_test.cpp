// The walk-box resource: the stored form against bytes assembled by hand and against the
// generator's bodies (tools/generators/walkboxes.py: meshes made with AddTri, authored files read
// and rebuilt), the quad step with its reports, the corner data of the shrunk area, adjacency, and
// the files refused when loading.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/Movement/WalkBoxTestSupport.h"

namespace {

using namespace walkbox_test;

class WalkBoxesTest : public WalkBoxFixture {
protected:
    // The walk boxes a generated case adds triangle by triangle.
    static void BuildCase(const GeneratedCase &c, WalkBoxes &wb) {
        for (const GeneratedCase::AddedTri &t : c.addTris)
            wb.AddTri(t.p[0], t.p[1], t.p[2], t.noMerge);
    }
    static std::string Int(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
    static std::string Float(float f) { return std::string(reinterpret_cast<const char *>(&f), 4); }
    static std::string Block(const std::string &data) { return Int(int32_t(data.size() + 4)) + data; }
};

TEST_F(WalkBoxesTest, AFreshWalkBoxesSavesAsAnEmptyNameAndFourZeroCounts) {
    WalkBoxes fresh;
    const std::string expected =
        Block(Int(0)) + Block(Int(0)) + Block(Int(0)) + Block(Int(0)) + Block(Int(0));
    EXPECT_EQ(SavedBody(fresh), expected);
    EXPECT_EQ(expected, CaseBody("empty")) << "the generator agrees";
}

TEST_F(WalkBoxesTest, OneTriangleSavesInTheLayoutAssembledByHand) {
    // One triangle (0,0,0), (0,0,1), (1,0,0): normal +y; edges +z, (1,0,-1)/sqrt2, -x; corner
    // offsets along the bisectors with scales 1/sin(45) at corner 0 and 1/sin(22.5) at the others.
    WalkBoxes wb;
    EXPECT_EQ(wb.AddTri(Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0), false), 0);
    const float h = static_cast<float>(1.0 / std::sqrt(2.0));
    const float c = static_cast<float>(std::cos(3.14159265358979 / 8)), s = static_cast<float>(std::sin(3.14159265358979 / 8));
    std::string tri = Int(0) + Int(0) + Int(-1) + Float(100000.0f);
    tri += Block(Int(0) + Int(1) + Int(2));
    tri += Block(Int(0) + Int(1) + Int(-1) + Int(-1) + Int(1) + Float(0) + Int(1) + Int(2) + Int(-1) + Int(-1) +
                 Int(2) + Float(0) + Int(2) + Int(0) + Int(-1) + Int(-1) + Int(3) + Float(0));
    tri += Block(Int(4) + Int(5) + Int(6));
    tri += Block(Float(static_cast<float>(1.0 / std::sin(3.14159265358979 / 4))) +
                 Float(static_cast<float>(1.0 / std::sin(3.14159265358979 / 8))) +
                 Float(static_cast<float>(1.0 / std::sin(3.14159265358979 / 8))));
    std::string verts = Int(3);
    for (const Vector3 &p : {Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0)})
        verts += Int(0) + Float(p.x) + Float(p.y) + Float(p.z);
    std::string normals = Int(7);
    for (const Vector3 &n : {Vector3(0, 1, 0), Vector3(0, 0, 1), Vector3(h, 0, -h), Vector3(-1, 0, 0),
                             Vector3(h, 0, h), Vector3(s, 0, -c), Vector3(-c, 0, s)})
        normals += Float(n.x) + Float(n.y) + Float(n.z);
    const std::string expected =
        Block(Int(0)) + Block(Int(1) + tri) + Block(verts) + Block(normals) + Block(Int(0));
    ExpectSameBody(SavedBody(wb), expected, 2, "by hand");
}

TEST_F(WalkBoxesTest, MeshesMadeWithAddTriSaveToTheGeneratorsBuiltBytes) {
    int compared = 0;
    for (const GeneratedCase &c : GeneratedCases()) {
        if (c.authored)
            continue;
        WalkBoxes wb;
        BuildCase(c, wb);
        ExpectSameBody(SavedBody(wb), CaseBody(c.name), 2, c.name);
        ++compared;
    }
    EXPECT_GE(compared, 8);
}

TEST_F(WalkBoxesTest, OurFileReadAndSavedAgainIsByteIdentical) {
    for (const GeneratedCase &c : GeneratedCases()) {
        SCOPED_TRACE(c.name);
        const std::string name = "round_" + c.name + ".wbox";
        WalkBoxes *read = LoadBody(name, CaseBody(c.name));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->mName, String(name.c_str()));
        WriteWalkBoxes(name, *read);
        const std::string first = mFs.mDirectory.Get(name);
        // Read what we wrote under the same name, and write it again.
        WalkBoxes again;
        {
            MetaStream stream;
            ASSERT_TRUE(stream.Open(String(name.c_str()), MetaStream::eMetaStream_Read));
            ASSERT_EQ(PerformMetaSerialize(&again, &stream), eMetaOpSucceed);
        }
        WriteWalkBoxes("again_" + name, again);
        EXPECT_EQ(mFs.mDirectory.Get("again_" + name), first);
    }
}

TEST_F(WalkBoxesTest, AuthoredFilesLoadWithEverySentinelRebuilt) {
    for (const GeneratedCase &c : GeneratedCases()) {
        if (!c.authored)
            continue;
        SCOPED_TRACE(c.name);
        mLog.Clear();
        const std::string name = c.name + ".wbox";
        WalkBoxes *read = LoadBody(name, CaseBody(c.name));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->mName, String(name.c_str())) << "the stream's name, not the stored one";
        // The bad-triangle reports of every rebuild of the read, in order.
        std::vector<std::string> reports;
        for (const auto &line : mLog.Get())
            if (line.text.rfind("Walkboxes have bad triangle", 0) == 0)
                reports.push_back(line.text);
        std::vector<std::string> expected;
        for (int t : c.badTriangles)
            expected.push_back("Walkboxes have bad triangle (#" + std::to_string(t) + ")");
        EXPECT_EQ(reports, expected);
        ExpectSameBody(SavedBody(*read), CaseBody(c.name, ".built.body"), 2, c.name);
    }
}

TEST_F(WalkBoxesTest, QuadsBecomeTwoConnectedTrianglesOnTheirOwnVertices) {
    // authored_quads: two triangles on six vertices, then the quads (1, 3, 4, 5) and (4, 5, 1, 3).
    WalkBoxes *wb = LoadBody("quads.wbox", CaseBody("authored_quads"));
    ASSERT_NE(wb, nullptr);
    ASSERT_EQ(wb->mTris.GetSize(), 6);
    EXPECT_EQ(wb->mVerts.GetSize(), 6) << "the quads' corners merge with the vertices";
    EXPECT_EQ(wb->mQuads.GetSize(), 0);
    const int expected[4][3] = {{1, 3, 4}, {5, 4, 3}, {4, 5, 1}, {3, 1, 5}};
    for (int q = 0; q < 4; ++q)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(wb->mTris[2 + q].mVerts[k], expected[q][k]) << "triangle " << 2 + q;
    // The shared edge q1-q2 is edge 1 of both triangles of a quad.
    const WalkBoxes::Edge &e2 = wb->mTris[2].mEdgeInfo[1];
    EXPECT_TRUE(e2.mEdgeFlags & WalkBoxes::eEdgeConnected);
    EXPECT_EQ(wb->mTris[3].mEdgeInfo[1].mEdgeFlags & WalkBoxes::eEdgeConnected, uint32_t(WalkBoxes::eEdgeConnected));
    // The file's flags survive the read (the build only sets or clears the degenerate bit), and
    // its edge radii stay as stored.
    EXPECT_TRUE(wb->mTris[0].mFlags.Test(WalkBoxes::eTriDisabled));
    EXPECT_EQ(wb->mTris[1].mFlags.mFlags, 0x801u);
    EXPECT_EQ(wb->mTris[0].mEdgeInfo[2].mMaxRadius, 2.5f);
    EXPECT_EQ(wb->mVerts[3].mFlags.mFlags, 1u);
}

TEST_F(WalkBoxesTest, ADegenerateTriangleIsReportedPerRebuildAndClearsOnceFixed) {
    WalkBoxes *wb = LoadBody("bad.wbox", CaseBody("authored_degenerate"));
    ASSERT_NE(wb, nullptr);
    EXPECT_EQ(CountLines("Walkboxes have bad triangle (#0)", 0), 5) << "two quads: 2n + 1 rebuilds";
    EXPECT_TRUE(wb->mTris[0].mFlags.Test(WalkBoxes::eTriDegenerate));
    EXPECT_FALSE(wb->mTris[1].mFlags.Test(WalkBoxes::eTriDegenerate));
    // Triangle 0 runs (0,0,0), (1,0,0), (2,0,0): lifting its last corner fixes it.
    wb->mVerts[2].mPos = Vector3(1, 0, 2);
    mLog.Clear();
    wb->Build();
    EXPECT_FALSE(wb->mTris[0].mFlags.Test(WalkBoxes::eTriDegenerate));
    EXPECT_FALSE(Logged("bad triangle"));
}

TEST_F(WalkBoxesTest, OnlyANearZeroAngleAtCornerZeroIsDegenerate) {
    WalkBoxes wb;
    wb.AddTri(Vector3(1, 0, 0), Vector3(0, 0, 0), Vector3(2, 0, 0), false); // corner 0 between the others
    EXPECT_FALSE(wb.mTris[0].mFlags.Test(WalkBoxes::eTriDegenerate));
    for (float s : wb.mTris[0].mVertScales)
        EXPECT_TRUE(std::isfinite(s)) << "a corner of no angle does not move without end";
    // Shrinking it by nothing leaves its corners where they are.
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(wb.ShrunkCorner(0, k, 0.0f) == wb.CornerPos(0, k));
}

TEST_F(WalkBoxesTest, AnAllBoundaryEquilateralTriangleHasCornerScalesOfTwo) {
    WalkBoxes wb;
    BuildCase(Case("equilateral"), wb);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(wb.mTris[0].mVertScales[k], 2.0f, 1e-6f);
    // Shrunk by r, each corner lies r from both of its edges: 2r from the corner.
    const Vector3 center = (wb.CornerPos(0, 0) + wb.CornerPos(0, 1) + wb.CornerPos(0, 2)) * (1.0f / 3.0f);
    for (int k = 0; k < 3; ++k) {
        const Vector3 toCenter = (center - wb.CornerPos(0, k)) * (1.0f / (center - wb.CornerPos(0, k)).Length());
        const Vector3 moved = wb.ShrunkCorner(0, k, 0.1f);
        EXPECT_NEAR((moved - (wb.CornerPos(0, k) + toCenter * 0.2f)).Length(), 0.0f, 1e-6f);
    }
}

TEST_F(WalkBoxesTest, TheTwoTrianglesOfASquareShrunkMeetOnTheDiagonal) {
    WalkBoxes wb;
    BuildCase(Case("square"), wb); // (0,0,0) (0,0,1) (1,0,0) and (1,0,1) (1,0,0) (0,0,1)
    const float r = 0.25f;
    const Vector3 expected[2][3] = {{Vector3(0.25f, 0, 0.25f), Vector3(0.25f, 0, 0.75f), Vector3(0.75f, 0, 0.25f)},
                                    {Vector3(0.75f, 0, 0.75f), Vector3(0.75f, 0, 0.25f), Vector3(0.25f, 0, 0.75f)}};
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR((wb.ShrunkCorner(t, k, r) - expected[t][k]).Length(), 0.0f, 1e-5f)
                << "triangle " << t << " corner " << k;
    // A point on the diagonal between the shrunk corners is inside the shrunk area.
    EXPECT_TRUE(wb.IsPointInTri(0, Vector3(0.5f, 0, 0.5f), r) || wb.IsPointInTri(1, Vector3(0.5f, 0, 0.5f), r));
    EXPECT_FALSE(wb.IsPointInTri(0, Vector3(0.1f, 0, 0.5f), r)) << "nearer than r to the boundary";
}

TEST_F(WalkBoxesTest, CollinearBoundaryEdgesShrinkToTheLineRInside) {
    // Two squares side by side: the bottom middle vertex (1,0,0) is on a straight boundary, and
    // the interior edges end there. Every triangle's corner there moves straight in by r.
    WalkBoxes wb;
    AddGrid(wb, 2, 1, 1.0f, 0.0f);
    const float r = 0.1f;
    int corners = 0;
    for (int t = 0; t < wb.mTris.GetSize(); ++t)
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(std::isfinite(wb.mTris[t].mVertScales[k]));
            if (wb.CornerPos(t, k) == Vector3(1, 0, 0)) {
                EXPECT_NEAR((wb.ShrunkCorner(t, k, r) - Vector3(1, 0, r)).Length(), 0.0f, 1e-5f) << "triangle " << t;
                ++corners;
            }
        }
    EXPECT_EQ(corners, 3);
    // The shrunk area has no crack there: a point just above the middle vertex is inside.
    EXPECT_GE(wb.FindTri(Vector3(1, 0, 0.2f)), 0);
    bool inside = false;
    for (int t = 0; t < wb.mTris.GetSize(); ++t)
        inside = inside || wb.IsPointInTri(t, Vector3(1.0f, 0, 0.15f), r);
    EXPECT_TRUE(inside);
}

TEST_F(WalkBoxesTest, AnEdgeOfThreeTrianglesNamesTheLastMatch) {
    WalkBoxes wb;
    BuildCase(Case("three_share"), wb);
    // Edge 0 of each runs between vertices 0 and 1 (either way).
    EXPECT_EQ(wb.mTris[0].mEdgeInfo[0].mEdgeDest, 2);
    EXPECT_EQ(wb.mTris[1].mEdgeInfo[0].mEdgeDest, 2);
    EXPECT_EQ(wb.mTris[2].mEdgeInfo[0].mEdgeDest, 1);
    EXPECT_EQ(wb.mTris[2].mEdgeInfo[0].mEdgeDestEdge, 0);
}

TEST_F(WalkBoxesTest, AddingMergesCloseVerticesUnlessTold) {
    WalkBoxes wb;
    wb.AddTri(Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0), false);
    wb.AddTri(Vector3(1, 0, 1), Vector3(1, 0, 0), Vector3(0, 0, 1.0000005f), false);
    EXPECT_EQ(wb.mVerts.GetSize(), 4) << "within squared distance 1e-12";
    EXPECT_TRUE(wb.mTris[1].mEdgeInfo[1].mEdgeFlags & WalkBoxes::eEdgeConnected);
    wb.AddTri(Vector3(1, 0, 1), Vector3(1, 0, 0), Vector3(2, 0, 1), true);
    EXPECT_EQ(wb.mVerts.GetSize(), 7);
    EXPECT_EQ(wb.AddVert(Vector3(0, 0, 1.000002f), false), 7) << "farther: a new vertex";
    EXPECT_EQ(wb.AddNormal(Vector3(0, 1.0005f, 0)), 0) << "within 1e-3 of the face normal";
    const int32_t added = wb.AddNormal(Vector3(0, 1.0011f, 0));
    EXPECT_EQ(added, wb.mNormals.GetSize() - 1) << "farther: appended";
}

TEST_F(WalkBoxesTest, DisabledTrianglesStayDisabledAcrossRebuilds) {
    WalkBoxes wb;
    AddGrid(wb, 2, 2, 1.0f, 0.0f);
    wb.mTris[3].mFlags.Set(WalkBoxes::eTriDisabled | WalkBoxes::eTriVisited);
    wb.Build();
    EXPECT_TRUE(wb.mTris[3].mFlags.Test(WalkBoxes::eTriDisabled));
    EXPECT_TRUE(wb.mTris[3].mFlags.Test(WalkBoxes::eTriVisited));
    wb.EnableAll();
    EXPECT_FALSE(wb.mTris[3].mFlags.Test(WalkBoxes::eTriDisabled));
}

TEST_F(WalkBoxesTest, AreaSwitchingUsesThePlacedBox) {
    WalkBoxes wb;
    AddGrid(wb, 4, 1, 1.0f, 0.0f); // cells 0..3 along x, triangles 2i and 2i + 1
    BoundingBox box;
    box.mMin = Vector3(-0.2f, -1, -0.2f);
    box.mMax = Vector3(0.2f, 1, 0.2f);
    Transform at;
    at.mTrans = Vector3(2.5f, 0, 0.5f); // inside cell 2
    wb.SetAreaEnabled(box, at, false);
    for (int t = 0; t < wb.mTris.GetSize(); ++t)
        EXPECT_EQ(wb.mTris[t].mFlags.Test(WalkBoxes::eTriDisabled), t == 4 || t == 5) << t;
    // Turned a quarter about y the box still covers the middle of the cell.
    at.mRot = Quaternion(Vector3(0, 1, 0), 1.5707964f);
    wb.SetAreaEnabled(box, at, true);
    for (int t = 0; t < wb.mTris.GetSize(); ++t)
        EXPECT_FALSE(wb.mTris[t].mFlags.Test(WalkBoxes::eTriDisabled)) << t;
}

// ---- Refused files ---------------------------------------------------------------------------------------

TEST_F(WalkBoxesTest, IndicesOutsideTheirArraysAndBadPositionsFailTheLoadNamingWhere) {
    WalkBoxes sample;
    AddGrid(sample, 2, 1, 1.0f, 0.0f); // four triangles on six vertices
    const StoredBody good = ParseBody(SavedBody(sample));
    struct Case {
        const char *what;
        void (*spoil)(StoredBody &);
        const char *line;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    (void)nan;
    (void)inf;
    const Case cases[] = {
        {"corner", [](StoredBody &b) { b.tris[2].verts[1] = 6; }, "triangle 2 has a corner index 6 outside the 6 vertices"},
        {"negative corner", [](StoredBody &b) { b.tris[0].verts[0] = -1; }, "triangle 0 has a corner index -1"},
        {"buddy", [](StoredBody &b) { b.tris[3].buddy = 4; }, "triangle 3 has a quad buddy 4 outside the triangles"},
        {"negative buddy", [](StoredBody &b) { b.tris[1].buddy = -2; }, "triangle 1 has a quad buddy -2"},
        {"quad", [](StoredBody &b) { b.quads.push_back({0, 1, 2, 99}); },
         "quad 0 has a corner index 99 outside the 6 vertices"},
        {"nan",
         [](StoredBody &b) { b.verts[4].second.y = std::numeric_limits<float>::quiet_NaN(); },
         "vertex 4 has a position that is not a finite number"},
        {"infinite",
         [](StoredBody &b) { b.verts[1].second.x = std::numeric_limits<float>::infinity(); },
         "vertex 1 has a position that is not a finite number"},
        {"far", [](StoredBody &b) { b.verts[0].second.z = 3.0e7f; }, "vertex 0 has a position that is not a finite number within range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StoredBody spoiled = good;
        c.spoil(spoiled);
        mLog.Clear();
        const std::string name = std::string("spoiled_") + c.what + ".wbox";
        EXPECT_EQ(LoadBody(name, AssembleBody(spoiled)), nullptr);
        const std::string line = "Walk boxes \"" + name + "\" " + c.line;
        EXPECT_TRUE(Logged(line)) << line;
        EXPECT_TRUE(Logged("; the walk boxes are not loaded"));
    }
    // A buddy naming a triangle that a quad makes is in range.
    StoredBody withQuad = good;
    withQuad.quads.push_back({0, 1, 2, 3});
    withQuad.tris[0].buddy = 5;
    EXPECT_NE(LoadBody("buddy_of_quad.wbox", AssembleBody(withQuad)), nullptr);
}

TEST_F(WalkBoxesTest, CutFilesAndHostileCountsFailTheLoad) {
    WalkBoxes sample;
    AddGrid(sample, 2, 2, 1.0f, 0.0f);
    const std::string body = SavedBody(sample);
    for (size_t cut : {size_t(3), size_t(20), body.size() / 2, body.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(LoadBody("cut" + std::to_string(cut) + ".wbox", body.substr(0, cut)), nullptr);
    }
    // A triangle count of two billion in a block of a few bytes.
    std::string hostile = body;
    const int32_t huge = 0x7FFFFFF0;
    std::memcpy(hostile.data() + 12, &huge, 4);
    EXPECT_EQ(LoadBody("hostile.wbox", hostile), nullptr);
    EXPECT_NE(LoadBody("whole.wbox", body), nullptr) << "the uncut body loads";
}

TEST_F(WalkBoxesTest, ManyQuadsLoadWithTheirTrianglesAndMergedVertices) {
    // 3,000 quads over a 60 x 50 grid of 61 x 51 vertices.
    const int nx = 60, nz = 50;
    StoredBody authored;
    for (int j = 0; j <= nz; ++j)
        for (int i = 0; i <= nx; ++i)
            authored.verts.emplace_back(0u, Vector3(float(i), 0.0f, float(j)));
    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i) {
            const int a = j * (nx + 1) + i;
            authored.quads.push_back({a, a + nx + 1, a + 1, a + nx + 2});
        }
    const std::string body = AssembleBody(authored);
    WalkBoxes *wb = LoadBody("many.wbox", body);
    ASSERT_NE(wb, nullptr);
    EXPECT_EQ(wb->mTris.GetSize(), 2 * nx * nz);
    EXPECT_EQ(wb->mVerts.GetSize(), (nx + 1) * (nz + 1));
    EXPECT_EQ(wb->mQuads.GetSize(), 0);
    int boundary = 0;
    for (const WalkBoxes::Tri &t : wb->mTris)
        for (const WalkBoxes::Edge &e : t.mEdgeInfo)
            boundary += (e.mEdgeFlags & WalkBoxes::eEdgeConnected) ? 0 : 1;
    EXPECT_EQ(boundary, 2 * (nx + nz));
    EXPECT_FALSE(Logged("bad triangle"));
}

TEST_F(WalkBoxesTest, ManyDegenerateQuadsWriteABoundedReport) {
    // 400 quads of collinear corners: each rebuild would report every one so far.
    StoredBody authored;
    for (int i = 0; i < 4; ++i)
        authored.verts.emplace_back(0u, Vector3(float(i), 0, 0));
    for (int q = 0; q < 400; ++q)
        authored.quads.push_back({0, 1, 2, 3});
    const std::string body = AssembleBody(authored);
    mLog.Clear();
    WalkBoxes *wb = LoadBody("flat.wbox", body);
    ASSERT_NE(wb, nullptr);
    EXPECT_EQ(wb->mTris.GetSize(), 800);
    int reports = 0;
    for (const auto &line : mLog.Get())
        reports += line.text.rfind("Walkboxes have bad triangle", 0) == 0 ? 1 : 0;
    // Every rebuild's reports would be 320,400 of the quad step and 800 of the last build.
    EXPECT_EQ(reports, 10000 + 800);
    EXPECT_TRUE(Logged("Walkboxes: 310400 more bad triangle reports of \"flat.wbox\" left out"));
}

} // namespace
