// The index the walk-box queries and the path search keep beside the mesh: the grid gives the
// answers a look at every triangle gives (FindTri: the first triangle whose point-in-triangle
// test passes; ProjectPosAlongDir: the steps of the ray projection over every triangle, written
// here), on meshes with slopes, steep and upright triangles, two levels, tiny and overlapping
// triangles, for points near and far; it follows vertex moves and edits; and the parts of the
// open triangles follow the blocked flags, so a search after a disable and an enable finds what it
// found before.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/Movement/WalkBoxTestSupport.h"

namespace {

using namespace walkbox_test;

struct Rand {
    uint64_t state;
    explicit Rand(uint64_t seed) : state(seed * 0x2545F4914F6CDD1Dull + 7) {}
    float Uniform() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>((state >> 40) & 0xFFFFFF) / float(0x1000000);
    }
    float Range(float a, float b) { return a + (b - a) * Uniform(); }
};

bool SameBits(const Vector3 &a, const Vector3 &b) { return std::memcmp(&a, &b, sizeof(Vector3)) == 0; }

// A floor of sloped cells, a second level, steep ramps, upright walls, tiny and overlapping
// triangles, all added as AddTri adds them.
void MixedMesh(WalkBoxes &wb, Rand &rng) {
    const int nx = 8, nz = 6;
    auto height = [&](float x, float z) { return 0.3f * std::sin(x * 0.7f) + 0.2f * z; };
    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i) {
            if (rng.Uniform() < 0.1f)
                continue;
            const float x0 = float(i), x1 = float(i + 1), z0 = float(j), z1 = float(j + 1);
            const Vector3 a(x0, height(x0, z0), z0), b(x1, height(x1, z0), z0), c(x0, height(x0, z1), z1),
                d(x1, height(x1, z1), z1);
            wb.AddTri(a, c, b, false);
            wb.AddTri(d, b, c, false);
        }
    // An upper level over part of the floor.
    for (int i = 0; i < 3; ++i)
        wb.AddTri(Vector3(2.0f + i, 3.0f, 1.0f), Vector3(2.0f + i, 3.0f, 3.0f), Vector3(3.0f + i, 3.0f, 1.0f), false);
    // Steep ramps and an upright wall.
    wb.AddTri(Vector3(1, 0, 7), Vector3(1.2f, 2.5f, 7.5f), Vector3(2, 0, 7), false);
    wb.AddTri(Vector3(4, 0, 7), Vector3(4, 3, 7), Vector3(5, 0, 7), false);
    // Tiny triangles and one lying over the floor's corner.
    for (int k = 0; k < 4; ++k) {
        const Vector3 p(rng.Range(0, 8), rng.Range(0, 1), rng.Range(0, 6));
        wb.AddTri(p, p + Vector3(0.001f, 0, 0.0005f), p + Vector3(0.0002f, 0, 0.001f), true);
    }
    wb.AddTri(Vector3(-0.5f, 0.05f, -0.5f), Vector3(-0.5f, 0.05f, 1.5f), Vector3(1.5f, 0.05f, -0.5f), true);
}

// The first triangle whose point-in-triangle test passes, looking at every one.
int32_t FirstContaining(const WalkBoxes &wb, const Vector3 &p) {
    for (int32_t t = 0; t < wb.mTris.GetSize(); ++t)
        if (wb.IsPointInTri(t, p, 0.0f))
            return t;
    return -1;
}

// The ray projection's steps over every triangle (radius 0).
bool ProjectOverEveryTriangle(const WalkBoxes &wb, const Vector3 &p, const Vector3 &dir, Vector3 &out,
                              bool includeBlocked, float h) {
    if (wb.mTris.IsEmpty())
        return false;
    Vector3 best(0, 0, 0);
    float bestDistance = std::numeric_limits<float>::max();
    for (int32_t t = 0; t < wb.mTris.GetSize(); ++t) {
        if (!includeBlocked && wb.mTris[t].mFlags.Test(WalkBoxes::eTriBlocked))
            continue;
        const Vector3 &n = wb.TriNormal(t);
        const float d = Vector3::Dot(n, dir);
        if (d == 0.0f)
            continue;
        const Vector3 q = p - dir * ((Vector3::Dot(n, p) - Vector3::Dot(n, wb.CornerPos(t, 0))) / d);
        Vector3 c;
        if (!wb.IsPointInTri(t, q, 0.0f, &c))
            continue;
        float distance;
        if (h == -1.0f) {
            distance = (c - q).Length();
        } else if (std::fabs(p.y - h - q.y) <= h) {
            distance = std::sqrt((c.x - q.x) * (c.x - q.x) + (c.z - q.z) * (c.z - q.z));
        } else {
            continue;
        }
        if (distance < 0.00001f) {
            out = c;
            return true;
        }
        if (distance < bestDistance) {
            best = c;
            bestDistance = distance;
        }
    }
    out = best;
    return false;
}

TEST(WalkBoxIndex, TheGridFindsTheTrianglesEveryTriangleWouldGive) {
    int hits = 0, misses = 0, rayHits = 0, rayMisses = 0;
    for (int mesh = 0; mesh < 20; ++mesh) {
        SCOPED_TRACE("mesh " + std::to_string(mesh));
        Rand rng(uint64_t(mesh) + 77);
        WalkBoxes wb;
        MixedMesh(wb, rng);
        for (int t = 0; t < wb.mTris.GetSize(); ++t)
            if (rng.Uniform() < 0.1f)
                wb.mTris[t].mFlags.Set(WalkBoxes::eTriDisabled);
        std::vector<Vector3> points;
        for (int k = 0; k < 300; ++k) {
            const float x = rng.Range(-1, 9), z = rng.Range(-1, 8);
            const float y = k % 10 == 0 ? rng.Range(-60, 60) : rng.Range(-0.5f, 3.5f);
            points.emplace_back(x, y, z);
        }
        // Corners and edge midpoints, where the tolerance decides.
        for (int t = 0; t < wb.mTris.GetSize(); t += 3)
            for (int k = 0; k < 3; ++k) {
                points.push_back(wb.CornerPos(t, k));
                points.push_back((wb.CornerPos(t, k) + wb.CornerPos(t, k + 1)) * 0.5f);
            }
        points.emplace_back(std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f);
        points.emplace_back(std::numeric_limits<float>::infinity(), 0.0f, 1.0f);
        for (const Vector3 &p : points) {
            const int32_t expected = FirstContaining(wb, p);
            ASSERT_EQ(wb.FindTri(p), expected) << p.x << " " << p.y << " " << p.z;
            (expected >= 0 ? hits : misses) += 1;
        }
        for (int k = 0; k < 300; ++k) {
            const Vector3 target(rng.Range(-0.5f, 8.5f), rng.Range(-0.5f, 3.0f), rng.Range(-0.5f, 7.5f));
            Vector3 from = target + Vector3(rng.Range(-3, 3), rng.Range(2, 12), rng.Range(-3, 3));
            if (k % 7 == 0)
                from = target + Vector3(rng.Range(-3, 3), 0.0f, rng.Range(-3, 3)); // a level ray
            Vector3 dir = target - from;
            if (k % 5 == 0)
                dir = Vector3(0, -1, 0);
            const bool blocked = k % 3 == 0;
            const float h = k % 4 == 0 ? 0.5f : -1.0f;
            Vector3 expectedOut(7, 7, 7), out(7, 7, 7);
            const bool expected = ProjectOverEveryTriangle(wb, from, dir, expectedOut, blocked, h);
            ASSERT_EQ(wb.ProjectPosAlongDir(from, dir, 0.0f, out, blocked, h), expected) << k;
            ASSERT_TRUE(SameBits(out, expectedOut)) << k;
            (expected ? rayHits : rayMisses) += 1;
        }
    }
    EXPECT_GT(hits, 2000);
    EXPECT_GT(misses, 500);
    EXPECT_GT(rayHits, 2000);
    EXPECT_GT(rayMisses, 300);
}

TEST(WalkBoxIndex, TheGridFollowsMovedVerticesAndEdits) {
    WalkBoxes wb;
    AddGrid(wb, 3, 1, 1.0f, 0.0f); // triangles 0..5 over x in [0, 3]
    const Vector3 beyond(3.5f, 0.0f, 0.5f);
    ASSERT_EQ(wb.FindTri(beyond), -1);
    // Triangle 5 is (d, b, c) of cell 2: (3,0,1), (3,0,0), (2,0,1). Carry its corner (3,0,1), which
    // only triangle 5 uses, out to (4.5,0,1).
    const int32_t corner = wb.mTris[5].mVerts[0];
    wb.mVerts[corner].mPos = Vector3(4.5f, 0.0f, 1.0f);
    wb.InvalidateIndex();
    EXPECT_EQ(wb.FindTri(beyond), 5) << "found where the triangle is now";
    Vector3 out;
    EXPECT_TRUE(wb.ProjectPosAlongDir(beyond + Vector3(0, 4, 0), Vector3(0, -1, 0), 0.0f, out, false, -1.0f));
    // An editor's move rebuilds, and the index with it: further out, then back.
    wb.SelectVert(corner, true);
    wb.MoveSelectedVerts(Vector3(3.0f, 0.0f, 0.0f));
    EXPECT_EQ(wb.FindTri(Vector3(7.0f, 0.0f, 0.98f)), 5) << "reached only after the move";
    wb.MoveSelectedVerts(Vector3(-4.5f, 0.0f, 0.0f));
    EXPECT_EQ(wb.FindTri(beyond), -1);
    EXPECT_FALSE(wb.ProjectPosAlongDir(beyond + Vector3(0, 4, 0), Vector3(0, -1, 0), 0.0f, out, false, -1.0f));
    // Removing a triangle renumbers the rest: the point in cell 2 now lies in triangle 3.
    const Vector3 inCell2(2.3f, 0.0f, 0.2f);
    ASSERT_EQ(wb.FindTri(inCell2), 4);
    wb.RemoveTri(0);
    wb.Build();
    EXPECT_EQ(wb.FindTri(inCell2), 3);
    // A copy answers alike with an index of its own.
    WalkBoxes copy(wb);
    EXPECT_EQ(copy.FindTri(inCell2), 3);
    copy.mVerts[copy.mTris[3].mVerts[1]].mPos = Vector3(9, 0, 9);
    copy.InvalidateIndex();
    EXPECT_EQ(wb.FindTri(inCell2), 3) << "the source keeps its own";
}

// The pieces of a path as (triangle, start, end).
std::vector<std::tuple<int, Vector3, Vector3>> PiecesOf(const Path &path) {
    std::vector<std::tuple<int, Vector3, Vector3>> pieces;
    for (PathBase *p = path.mSegments.GetHead(); p != nullptr; p = LinkedList<PathBase, 0>::Next(p)) {
        const PathSegment *piece = static_cast<const PathSegment *>(p);
        pieces.emplace_back(piece->mTri, piece->mStart, piece->mEnd);
    }
    return pieces;
}

bool SamePieces(const std::vector<std::tuple<int, Vector3, Vector3>> &a,
                const std::vector<std::tuple<int, Vector3, Vector3>> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::get<0>(a[i]) != std::get<0>(b[i]) || !SameBits(std::get<1>(a[i]), std::get<1>(b[i])) ||
            !SameBits(std::get<2>(a[i]), std::get<2>(b[i])))
            return false;
    return true;
}

int VisitedCount(const WalkBoxes &wb) {
    int n = 0;
    for (int t = 0; t < wb.mTris.GetSize(); ++t)
        n += wb.mTris[t].mFlags.Test(WalkBoxes::eTriVisited) ? 1 : 0;
    return n;
}

TEST(WalkBoxIndex, ThePartsFollowDisablingAndEnabling) {
    // Six cells in a row: triangles 2i and 2i + 1 in cell i. Cell 2 is the wall.
    WalkBoxes wb;
    AddGrid(wb, 6, 1, 1.0f, 0.0f);
    const Vector3 left(0.3f, 0, 0.2f), right(5.7f, 0, 0.8f);
    Path path;
    ASSERT_TRUE(wb.FindPath(left, right, 0.0f, path, false));
    const auto open = PiecesOf(path);
    ASSERT_EQ(std::get<0>(open.front()), 0);
    ASSERT_EQ(std::get<0>(open.back()), 11);

    struct Switch {
        const char *how;
        void (*disable)(WalkBoxes &);
        void (*enable)(WalkBoxes &);
    };
    const Switch switches[] = {
        {"flags set by hand",
         [](WalkBoxes &w) {
             w.mTris[4].mFlags.Set(WalkBoxes::eTriDisabled);
             w.mTris[5].mFlags.Set(WalkBoxes::eTriDisabled);
         },
         [](WalkBoxes &w) {
             w.mTris[4].mFlags.Clear(WalkBoxes::eTriDisabled);
             w.mTris[5].mFlags.Clear(WalkBoxes::eTriDisabled);
         }},
        {"an area and EnableAll",
         [](WalkBoxes &w) {
             BoundingBox box;
             box.mMin = Vector3(2.4f, -1, 0.2f);
             box.mMax = Vector3(2.6f, 1, 0.8f);
             w.SetAreaEnabled(box, Transform(), false);
         },
         [](WalkBoxes &w) { w.EnableAll(); }},
    };
    for (const Switch &s : switches) {
        SCOPED_TRACE(s.how);
        s.disable(wb);
        ASSERT_TRUE(wb.mTris[4].mFlags.Test(WalkBoxes::eTriDisabled));
        EXPECT_FALSE(wb.FindPath(left, right, 0.0f, path, false)) << "the wall parts them";
        EXPECT_EQ(path.mSegments.GetCount(), 0);
        EXPECT_EQ(VisitedCount(wb), 0) << "a goal out of reach closes no triangle";
        EXPECT_TRUE(path.mActualEndPos == right);
        // With the retry: the route to the part of the left side nearest the goal.
        ASSERT_TRUE(wb.FindPath(left, right, 0.0f, path, true));
        EXPECT_EQ(std::get<0>(PiecesOf(path).back()), 3) << "triangle 3 borders the wall";
        // Back on: the same route as before.
        s.enable(wb);
        ASSERT_TRUE(wb.FindPath(left, right, 0.0f, path, false));
        EXPECT_TRUE(SamePieces(PiecesOf(path), open));
    }
    // A start in a part of its own whose neighbours are open again.
    wb.mTris[1].mFlags.Set(WalkBoxes::eTriDisabled);
    wb.mTris[2].mFlags.Set(WalkBoxes::eTriDisabled);
    EXPECT_FALSE(wb.FindPath(left, right, 0.0f, path, false));
    wb.mTris[2].mFlags.Clear(WalkBoxes::eTriDisabled);
    EXPECT_FALSE(wb.FindPath(left, right, 0.0f, path, false)) << "triangle 0 meets triangle 1 only";
    wb.mTris[1].mFlags.Clear(WalkBoxes::eTriDisabled);
    ASSERT_TRUE(wb.FindPath(left, right, 0.0f, path, false));
    EXPECT_TRUE(SamePieces(PiecesOf(path), open));
}

} // namespace
