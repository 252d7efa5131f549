// The path search and paths: the documented cases (one triangle, blocked neighbours, an end in a
// disabled triangle, an end off the walk boxes, one crossing, two routes of equal f, positions
// along a path), then three checks written here with nothing of the engine but Core/Math, on 200
// seeded jittered grids with holes and disabled triangles:
//  1. a search over plain arrays by the same rules (crossings, the equal-f rule, the retry) gives
//     the same pieces;
//  2. no path is shorter than the shortest route inside the walkable polygon (Dijkstra over the
//     visibility graph of its corners), and a path whose straight line lies on the walk boxes is
//     that line;
//  3. without the retry a search succeeds exactly when a breadth-first search over unblocked
//     neighbours joins the start and goal triangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <tuple>
#include <vector>

#include "Core/Math/Geometry.h"
#include "tests/Movement/WalkBoxTestSupport.h"

namespace {

using namespace walkbox_test;

std::vector<int> Pieces(const Path &path, std::vector<std::pair<Vector3, Vector3>> *ends = nullptr) {
    std::vector<int> tris;
    for (PathBase *p = path.mSegments.GetHead(); p != nullptr; p = LinkedList<PathBase, 0>::Next(p)) {
        const PathSegment *piece = static_cast<const PathSegment *>(p);
        tris.push_back(piece->mTri);
        if (ends != nullptr)
            ends->emplace_back(piece->mStart, piece->mEnd);
    }
    return tris;
}

void PathSearchExpectNear(const Vector3 &a, const Vector3 &b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

class PathSearchTest : public ::testing::Test {
protected:
    scene_test::ConsoleRecorder mLog;
};

// ---- The documented cases ------------------------------------------------------------------------

TEST_F(PathSearchTest, StartAndEndInOneTriangleGiveOnePieceEvenWhenDisabled) {
    WalkBoxes wb;
    AddGrid(wb, 2, 1, 1.0f, 0.0f);
    wb.mTris[1].mFlags.Set(WalkBoxes::eTriDisabled);
    Path path;
    // Triangle 1 of cell 0 is (d, b, c): (1,0,1), (1,0,0), (0,0,1).
    ASSERT_TRUE(wb.FindPath(Vector3(0.8f, 0, 0.6f), Vector3(0.6f, 0, 0.9f), 0.0f, path, true));
    std::vector<std::pair<Vector3, Vector3>> ends;
    EXPECT_EQ(Pieces(path, &ends), std::vector<int>{1});
    PathSearchExpectNear(ends[0].first, Vector3(0.8f, 0, 0.6f));
    PathSearchExpectNear(ends[0].second, Vector3(0.6f, 0, 0.9f));
    EXPECT_EQ(path.mTriSet.GetSize(), 1);
    EXPECT_TRUE(path.mTriSet.Contains(1));
    EXPECT_NEAR(path.GetLength(), std::sqrt(0.04f + 0.09f), 1e-6f);
}

TEST_F(PathSearchTest, AStartWhoseNeighboursAreDisabledFindsNothing) {
    WalkBoxes wb;
    AddGrid(wb, 3, 1, 1.0f, 0.0f); // triangles 0..5 along x
    // Triangle 2 is (a, c, b) of cell 1; its neighbours are 1 (cell 0) and 3 (its own cell).
    wb.mTris[1].mFlags.Set(WalkBoxes::eTriDisabled);
    wb.mTris[3].mFlags.Set(WalkBoxes::eTriDisabled);
    Path path;
    EXPECT_FALSE(wb.FindPath(Vector3(1.2f, 0, 0.2f), Vector3(2.8f, 0, 0.8f), 0.0f, path, false));
    EXPECT_FALSE(wb.FindPath(Vector3(1.2f, 0, 0.2f), Vector3(2.8f, 0, 0.8f), 0.0f, path, true))
        << "no crossing was ever opened: nothing to retry toward";
    EXPECT_EQ(path.mSegments.GetCount(), 0);
    EXPECT_TRUE(path.mEndPos == Vector3(2.8f, 0, 0.8f));
}

TEST_F(PathSearchTest, AnEndInADisabledTriangleRetriesTowardTheClosestTriangle) {
    WalkBoxes wb;
    AddGrid(wb, 3, 1, 1.0f, 0.0f);
    wb.mTris[5].mFlags.Set(WalkBoxes::eTriDisabled); // (d, b, c) of cell 2, at the far end
    const Vector3 end(2.9f, 0, 0.5f);
    Path path;
    EXPECT_FALSE(wb.FindPath(Vector3(0.2f, 0, 0.2f), end, 0.0f, path, false));
    ASSERT_TRUE(wb.FindPath(Vector3(0.2f, 0, 0.2f), end, 0.0f, path, true));
    // The best triangle is 4, (a, c, b) of cell 2: the end clamped into it lands on its hypotenuse
    // from (2,0,1) to (3,0,0), at (2.7, 0, 0.3).
    EXPECT_EQ(Pieces(path).back(), 4);
    PathSearchExpectNear(path.mEndPos, Vector3(2.7f, 0, 0.3f));
    PathSearchExpectNear(path.mActualEndPos, Vector3(2.7f, 0, 0.3f));
    EXPECT_TRUE(path.ReachesDestination()) << "the retried path's end is the point asked for";
    EXPECT_FALSE(path.mTriSet.Contains(5));
}

TEST_F(PathSearchTest, AnEndOffTheWalkBoxesSnapsAndReachesOnlyWithinAHundredth) {
    WalkBoxes wb;
    AddGrid(wb, 2, 1, 1.0f, 0.0f);
    Path path;
    ASSERT_TRUE(wb.FindPath(Vector3(0.2f, 0, 0.2f), Vector3(2.5f, 0, 0.5f), 0.0f, path, true));
    PathSearchExpectNear(path.mActualEndPos, Vector3(2.0f, 0, 0.5f));
    PathSearchExpectNear(path.mEndPos, Vector3(2.5f, 0, 0.5f));
    EXPECT_FALSE(path.ReachesDestination());
    ASSERT_TRUE(wb.FindPath(Vector3(0.2f, 0, 0.2f), Vector3(2.005f, 0, 0.5f), 0.0f, path, true));
    EXPECT_TRUE(path.ReachesDestination());
    // Both ends off and nothing within reach: a floor elsewhere.
    WalkBoxes none;
    EXPECT_FALSE(none.FindPath(Vector3(0, 0, 0), Vector3(1, 0, 0), 0.0f, path, true));
}

TEST_F(PathSearchTest, OneCrossingGivesTwoPiecesThroughTheCrossingPoint) {
    WalkBoxes wb;
    AddGrid(wb, 1, 1, 2.0f, 0.0f); // (0,0,0) (0,0,2) (2,0,0) and (2,0,2) (2,0,0) (0,0,2)
    Path path;
    const Vector3 s(0.5f, 0, 0.5f), e(1.5f, 0, 1.5f);
    ASSERT_TRUE(wb.FindPath(s, e, 0.0f, path, false));
    std::vector<std::pair<Vector3, Vector3>> ends;
    EXPECT_EQ(Pieces(path, &ends), (std::vector<int>{0, 1}));
    PathSearchExpectNear(ends[0].first, s);
    PathSearchExpectNear(ends[0].second, Vector3(1, 0, 1));
    PathSearchExpectNear(ends[1].first, Vector3(1, 0, 1));
    PathSearchExpectNear(ends[1].second, e);
    EXPECT_EQ(path.mTriSet.GetSize(), 2);
    EXPECT_NEAR(path.GetLength(), std::sqrt(2.0f), 1e-5f);
    EXPECT_TRUE(path.ReachesDestination());
    // With a radius the crossing stays r from the diagonal's ends, the straight line unchanged.
    ASSERT_TRUE(wb.FindPath(s, e, 0.3f, path, false));
    PathSearchExpectNear(static_cast<PathSegment *>(path.mSegments.GetHead())->mEnd, Vector3(1, 0, 1));
    // The triangles it closed keep their mark.
    EXPECT_TRUE(wb.mTris[0].mFlags.Test(WalkBoxes::eTriVisited));
    EXPECT_TRUE(mLog.Get().empty()) << "the search writes nothing";
}

TEST_F(PathSearchTest, OfTwoMovesOfEqualFTheSecondIsDropped) {
    // S = (A, B, C) with A(-1,0,0), B(1,0,0), C(0,0,1). Going from (0,0,0.5) to (0,0,3) leaves S
    // through C: the crossings of edge 1 (B-C, opened first) and edge 2 (C-A) are both C, with
    // the same g and h. The goal lies past edge 2's side only, so the route exists but is lost.
    WalkBoxes wb;
    const Vector3 A(-1, 0, 0), B(1, 0, 0), C(0, 0, 1), L(-1, 0, 1), R(1, 0, 1), X(0, 0, 4);
    wb.AddTri(A, B, C, false); // 0: S
    wb.AddTri(C, B, R, false); // 1: across edge 1
    wb.AddTri(A, C, L, false); // 2: across edge 2
    wb.AddTri(L, C, X, false); // 3: G, across edge C-L of triangle 2
    const Vector3 s(0, 0, 0.5f), e(-0.25f, 0, 3.0f);
    ASSERT_EQ(wb.FindTri(e), 3);
    Path path;
    // Without the tie, straight from s the route exists: check with a start slightly left.
    ASSERT_TRUE(wb.FindPath(Vector3(-0.05f, 0, 0.5f), e, 0.0f, path, false));
    EXPECT_EQ(Pieces(path), (std::vector<int>{0, 2, 3}));
    // From s toward (0, 0, 3) both first moves tie on f.
    const Vector3 tied(0, 0, 3.0f);
    ASSERT_EQ(wb.FindTri(tied), 3);
    EXPECT_FALSE(wb.FindPath(s, tied, 0.0f, path, false)) << "the second move of equal f was dropped";
    EXPECT_FALSE(wb.mTris[2].mFlags.Test(WalkBoxes::eTriVisited));
    EXPECT_TRUE(wb.mTris[0].mFlags.Test(WalkBoxes::eTriVisited));
}

TEST_F(PathSearchTest, PositionsAlongAPathClampAtBothEnds) {
    WalkBoxes wb;
    AddGrid(wb, 1, 1, 2.0f, 0.0f);
    Path path;
    Vector3 out(5, 5, 5);
    path.GetPosAtDistance(out, 1.0f);
    EXPECT_TRUE(out == Vector3(0, 0, 0)) << "no pieces";
    EXPECT_EQ(path.GetLength(), 0.0f);
    ASSERT_TRUE(wb.FindPath(Vector3(0.5f, 0, 0.5f), Vector3(1.5f, 0, 1.5f), 0.0f, path, false));
    const float total = path.GetLength();
    path.GetPosAtDistance(out, 0.0f);
    PathSearchExpectNear(out, Vector3(0.5f, 0, 0.5f));
    path.GetPosAtDistance(out, -3.0f);
    PathSearchExpectNear(out, Vector3(0.5f, 0, 0.5f));
    path.GetPosAtDistance(out, total * 0.75f);
    PathSearchExpectNear(out, Vector3(1.25f, 0, 1.25f));
    path.GetPosAtDistance(out, total + 10.0f);
    PathSearchExpectNear(out, Vector3(1.5f, 0, 1.5f));
    // A piece of no length: its start up to 0, its end beyond.
    PathSegment dot;
    dot.mStart = Vector3(1, 2, 3);
    dot.mEnd = Vector3(1, 2, 3);
    dot.UpdateLength();
    dot.GetPosAtDistance(out, 0.0f);
    EXPECT_TRUE(out == Vector3(1, 2, 3));
    path.Clear();
    EXPECT_EQ(path.mSegments.GetCount(), 0);
    EXPECT_EQ(path.mTriSet.GetSize(), 0);
    PathSearchExpectNear(path.mEndPos, Vector3(1.5f, 0, 1.5f)); // the positions stay
}

// ---- The independent checks ------------------------------------------------------------------------

// A seeded generator of its own (no engine code).
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    float Uniform() { return static_cast<float>(Next() & 0xFFFFFF) / float(0x1000000); }
};

// A flat jittered grid as plain arrays.
struct PlainMesh {
    std::vector<Vector3> verts;
    std::vector<std::array<int, 3>> tris;
    std::vector<bool> blocked;
    std::vector<std::array<int, 3>> across; // neighbour across edge k (the last match), -1 for none
};

PlainMesh MakeGrid(Rng &rng, int nx, int nz) {
    PlainMesh m;
    for (int j = 0; j <= nz; ++j)
        for (int i = 0; i <= nx; ++i) {
            const float jx = (i == 0 || i == nx) ? 0.0f : (rng.Uniform() - 0.5f) * 0.5f;
            const float jz = (j == 0 || j == nz) ? 0.0f : (rng.Uniform() - 0.5f) * 0.5f;
            m.verts.emplace_back(float(i) + jx, 0.0f, float(j) + jz);
        }
    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i) {
            if (rng.Uniform() < 0.1f)
                continue; // a hole
            const int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
            const bool flip = rng.Uniform() < 0.5f; // either diagonal
            if (flip) {
                m.tris.push_back({a, c, d});
                m.tris.push_back({a, d, b});
            } else {
                m.tris.push_back({a, c, b});
                m.tris.push_back({d, b, c});
            }
        }
    for (size_t t = 0; t < m.tris.size(); ++t)
        m.blocked.push_back(rng.Uniform() < 0.08f);
    m.across.assign(m.tris.size(), {-1, -1, -1});
    for (size_t t = 0; t < m.tris.size(); ++t)
        for (int k = 0; k < 3; ++k)
            for (size_t s = 0; s < m.tris.size(); ++s) {
                if (s == t)
                    continue;
                for (int l = 0; l < 3; ++l) {
                    const int a = m.tris[t][k], b = m.tris[t][(k + 1) % 3];
                    const int c = m.tris[s][l], d = m.tris[s][(l + 1) % 3];
                    if ((a == c && b == d) || (a == d && b == c))
                        m.across[t][k] = int(s);
                }
            }
    return m;
}

// The engine's walk boxes of the same mesh (vertices merge by position, as the arrays share them).
void ToWalkBoxes(const PlainMesh &m, WalkBoxes &wb) {
    for (const auto &t : m.tris) {
        WalkBoxes::Tri tri;
        for (int k = 0; k < 3; ++k)
            tri.mVerts[k] = t[k];
        wb.mTris.Add(tri);
    }
    for (const Vector3 &p : m.verts) {
        WalkBoxes::Vert v;
        v.mPos = p;
        wb.mVerts.Add(v);
    }
    wb.Build();
    for (size_t t = 0; t < m.tris.size(); ++t)
        if (m.blocked[t])
            wb.mTris[int(t)].mFlags.Set(WalkBoxes::eTriDisabled);
}

// 2D cross product in the floor plane (x, z): positive when b is left of a.
float Cross2(const Vector3 &a, const Vector3 &b) { return a.z * b.x - a.x * b.z; }

// The plain search: the rules of the path search over the arrays (radius 0 for containment).
struct PlainSearch {
    const PlainMesh &m;
    float r;
    std::vector<bool> visited;

    // The triangle's normal for the containment test: up or down by its winding.
    float Winding(int t) const {
        const Vector3 &p0 = m.verts[size_t(m.tris[size_t(t)][0])];
        return Cross2(m.verts[size_t(m.tris[size_t(t)][1])] - p0, m.verts[size_t(m.tris[size_t(t)][2])] - p0) > 0 ? 1.0f : -1.0f;
    }
    Vector3 Corner(int t, int k) const { return m.verts[size_t(m.tris[size_t(t)][size_t(k % 3)])]; }
    // Containment (radius 0, the tolerance on the edge's cross product) and the clamp.
    bool Inside(int t, const Vector3 &p, Vector3 *out) const {
        const Vector3 q(p.x, 0.0f, p.z);
        bool outside = false;
        Vector3 best;
        float bestD = 0;
        for (int k = 0; k < 3; ++k) {
            const Vector3 a = Corner(t, k), b = Corner(t, k + 1);
            const float s = Winding(t) * Cross2(b - a, q - a);
            if (s < -0.00001f) {
                if (!out)
                    return false;
                const Vector3 c = ClosestPointOnSegment(a, b, q);
                const float d = (c - q).LengthSquared();
                if (!outside || d < bestD) {
                    best = c;
                    bestD = d;
                }
                outside = true;
            }
        }
        if (out)
            *out = outside ? best : q;
        return true;
    }
    int Find(const Vector3 &p) const {
        for (size_t t = 0; t < m.tris.size(); ++t)
            if (Inside(int(t), p, nullptr))
                return int(t);
        return -1;
    }
    Vector3 Crossing(int t, int k, const Vector3 &from, const Vector3 &to) const {
        const Vector3 a = Corner(t, k), b = Corner(t, k + 1);
        Vector3 d = b - a;
        const float len = d.Length();
        if (!(len < 1e-20f))
            d = d * (r / len);
        Vector3 out;
        ClosestPointsOfSegments(a + d, b - d, from, to, out);
        return out;
    }
    struct El {
        int from, to, edge;
        float g, h;
        El *parent;
        Vector3 at;
    };
    struct ByF {
        bool operator()(const El *a, const El *b) const { return a->g + a->h < b->g + b->h; }
    };

    // Pieces as (triangle, start, end); false when no path.
    bool Run(const Vector3 &start, const Vector3 &end, bool retry, std::vector<std::tuple<int, Vector3, Vector3>> &out,
             bool &retried) {
        out.clear();
        visited.assign(m.tris.size(), false);
        Vector3 s = start, e = end;
        int S = Find(start), G = Find(end);
        if (S < 0 || G < 0)
            return false; // (all test points lie on the mesh)
        if (S == G) {
            out.emplace_back(S, s, e);
            return true;
        }
        std::vector<std::unique_ptr<El>> all;
        std::set<El *, ByF> open;
        float best = 1e8f;
        int bestTri = -1;
        auto add = [&](int from, int k, const Vector3 &at, float g, El *parent) {
            auto el = std::make_unique<El>();
            el->from = from;
            el->to = m.across[size_t(from)][size_t(k)];
            el->edge = k;
            el->at = Crossing(from, k, at, e);
            el->g = g + (at - el->at).Length();
            el->h = (el->at - e).Length();
            el->parent = parent;
            open.insert(el.get());
            all.push_back(std::move(el));
        };
        for (int k = 0; k < 3; ++k) {
            const int n = m.across[size_t(S)][size_t(k)];
            if (n >= 0 && !m.blocked[size_t(n)])
                add(S, k, s, 0.0f, nullptr);
        }
        while (!open.empty()) {
            El *x = *open.begin();
            open.erase(open.begin());
            visited[size_t(x->from)] = true;
            if (best >= x->h) {
                best = x->h;
                bestTri = x->to;
            }
            const int T = x->to;
            if (T == G) {
                out.emplace_back(x->to, x->at, e);
                for (El *y = x; y; y = y->parent)
                    out.emplace_back(y->from, y->parent ? y->parent->at : s, y->at);
                std::reverse(out.begin(), out.end());
                return true;
            }
            if (m.blocked[size_t(T)])
                continue;
            for (int k = 0; k < 3; ++k) {
                const int u = m.across[size_t(T)][size_t(k)];
                if (u >= 0 && !m.blocked[size_t(u)] && !visited[size_t(u)])
                    add(T, k, x->at, x->g, x);
            }
        }
        if (bestTri >= 0 && retry) {
            Vector3 c;
            Inside(bestTri, e, &c);
            retried = true;
            return Run(s, c, false, out, retried);
        }
        return false;
    }
};

// The walkable polygon's boundary edges (edges of unblocked triangles with no unblocked neighbour).
std::vector<std::pair<Vector3, Vector3>> BoundaryOf(const PlainMesh &m) {
    std::map<std::pair<int, int>, int> uses;
    for (size_t t = 0; t < m.tris.size(); ++t)
        if (!m.blocked[t])
            for (int k = 0; k < 3; ++k) {
                const int a = m.tris[t][size_t(k)], b = m.tris[t][size_t((k + 1) % 3)];
                ++uses[{std::min(a, b), std::max(a, b)}];
            }
    std::vector<std::pair<Vector3, Vector3>> edges;
    for (const auto &u : uses)
        if (u.second == 1)
            edges.emplace_back(m.verts[size_t(u.first.first)], m.verts[size_t(u.first.second)]);
    return edges;
}

bool PointOnWalkable(const PlainMesh &m, const PlainSearch &search, const Vector3 &p) {
    for (size_t t = 0; t < m.tris.size(); ++t)
        if (!m.blocked[t] && search.Inside(int(t), p, nullptr))
            return true;
    return false;
}

// Whether the segment stays on the walkable polygon: it crosses no boundary edge properly and
// points along it lie on unblocked triangles.
bool Visible(const PlainMesh &m, const PlainSearch &search, const std::vector<std::pair<Vector3, Vector3>> &boundary,
             const Vector3 &a, const Vector3 &b) {
    const Vector3 ab = b - a;
    for (const auto &e : boundary) {
        const Vector3 cd = e.second - e.first;
        const float d1 = Cross2(ab, e.first - a), d2 = Cross2(ab, e.second - a);
        const float d3 = Cross2(cd, a - e.first), d4 = Cross2(cd, b - e.first);
        if (((d1 > 1e-6f && d2 < -1e-6f) || (d1 < -1e-6f && d2 > 1e-6f)) &&
            ((d3 > 1e-6f && d4 < -1e-6f) || (d3 < -1e-6f && d4 > 1e-6f)))
            return false;
    }
    for (int i = 1; i < 8; ++i)
        if (!PointOnWalkable(m, search, a + ab * (float(i) / 8.0f)))
            return false;
    return true;
}

float ShortestRoute(const PlainMesh &m, const PlainSearch &search, const std::vector<std::pair<Vector3, Vector3>> &boundary,
                    const std::vector<Vector3> &corners, const std::vector<std::vector<float>> &cornerGraph,
                    const Vector3 &s, const Vector3 &e) {
    // Nodes: the corners, then s and e.
    const size_t n = corners.size();
    std::vector<float> dist(n + 2, 1e30f);
    std::vector<bool> done(n + 2, false);
    auto weight = [&](size_t i, size_t j) -> float {
        const Vector3 &pi = i < n ? corners[i] : (i == n ? s : e);
        const Vector3 &pj = j < n ? corners[j] : (j == n ? s : e);
        if (i < n && j < n)
            return cornerGraph[i][j];
        return Visible(m, search, boundary, pi, pj) ? (pi - pj).Length() : 1e30f;
    };
    dist[n] = 0.0f;
    for (size_t round = 0; round < n + 2; ++round) {
        size_t u = n + 2;
        for (size_t i = 0; i < n + 2; ++i)
            if (!done[i] && (u == n + 2 || dist[i] < dist[u]))
                u = i;
        if (u == n + 2 || dist[u] >= 1e29f)
            break;
        done[u] = true;
        if (u == n + 1)
            break;
        for (size_t v = 0; v < n + 2; ++v)
            if (!done[v]) {
                const float w = weight(u, v);
                if (w < 1e29f && dist[u] + w < dist[v])
                    dist[v] = dist[u] + w;
            }
    }
    return dist[n + 1];
}

TEST_F(PathSearchTest, IndependentChecksOnJitteredGrids) {
    int compared = 0, straight = 0, failures = 0, retries = 0;
    for (int grid = 0; grid < 200; ++grid) {
        SCOPED_TRACE("grid " + std::to_string(grid));
        Rng rng(uint64_t(grid) + 1000);
        const PlainMesh m = MakeGrid(rng, 6, 5);
        if (m.tris.empty())
            continue;
        WalkBoxes wb;
        ToWalkBoxes(m, wb);
        PlainSearch plain{m, 0.0f, {}};
        const auto boundary = BoundaryOf(m);
        // The corners of the walkable polygon and their visibility.
        std::vector<Vector3> corners;
        {
            std::set<int> used;
            for (size_t t = 0; t < m.tris.size(); ++t)
                if (!m.blocked[t])
                    for (int v : m.tris[t])
                        used.insert(v);
            for (int v : used)
                corners.push_back(m.verts[size_t(v)]);
        }
        std::vector<std::vector<float>> graph(corners.size(), std::vector<float>(corners.size(), 1e30f));
        for (size_t i = 0; i < corners.size(); ++i)
            for (size_t j = i + 1; j < corners.size(); ++j)
                if (Visible(m, plain, boundary, corners[i], corners[j]))
                    graph[i][j] = graph[j][i] = (corners[i] - corners[j]).Length();

        for (int pair = 0; pair < 5; ++pair) {
            // Points inside triangles (any, blocked or not), away from their edges.
            auto inside = [&](int t) {
                float u = rng.Uniform() * 0.8f + 0.1f, v = rng.Uniform() * 0.8f + 0.1f;
                if (u + v > 0.9f) {
                    u = 0.9f - u * 0.5f;
                    v = 0.9f - u;
                }
                const Vector3 a = plain.Corner(t, 0), b = plain.Corner(t, 1), c = plain.Corner(t, 2);
                return a + (b - a) * u + (c - a) * v;
            };
            const Vector3 s = inside(int(rng.Next() % m.tris.size()));
            const Vector3 e = inside(int(rng.Next() % m.tris.size()));
            const int S = plain.Find(s), G = plain.Find(e);
            ASSERT_EQ(wb.FindTri(s), S);
            ASSERT_EQ(wb.FindTri(e), G);

            for (float r : {0.0f, 0.05f}) {
                SCOPED_TRACE("pair " + std::to_string(pair) + " radius " + std::to_string(r));
                plain.r = r;
                // 1. The same pieces as the plain search (the retry only at radius 0, where the
                // clamp into a triangle needs no shrunk corners).
                for (bool retry : {false, true}) {
                    if (retry && r != 0.0f)
                        continue;
                    Path path;
                    std::vector<std::tuple<int, Vector3, Vector3>> expected;
                    bool retried = false;
                    const bool found = plain.Run(s, e, retry, expected, retried);
                    ASSERT_EQ(wb.FindPath(s, e, r, path, retry), found);
                    retries += retried ? 1 : 0;
                    std::vector<std::pair<Vector3, Vector3>> ends;
                    const std::vector<int> tris = Pieces(path, &ends);
                    ASSERT_EQ(tris.size(), expected.size());
                    for (size_t i = 0; i < tris.size(); ++i) {
                        EXPECT_EQ(tris[i], std::get<0>(expected[i]));
                        PathSearchExpectNear(ends[i].first, std::get<1>(expected[i]));
                        PathSearchExpectNear(ends[i].second, std::get<2>(expected[i]));
                    }
                    ++compared;

                    // 3. Reachability without the retry.
                    if (!retry) {
                        std::vector<bool> seen(m.tris.size(), false);
                        std::queue<int> queue;
                        queue.push(S);
                        seen[size_t(S)] = true;
                        while (!queue.empty()) {
                            const int t = queue.front();
                            queue.pop();
                            for (int n : m.across[size_t(t)])
                                if (n >= 0 && !seen[size_t(n)] && !m.blocked[size_t(n)]) {
                                    seen[size_t(n)] = true;
                                    queue.push(n);
                                }
                        }
                        EXPECT_EQ(found, seen[size_t(G)] && (S == G || !m.blocked[size_t(G)]));
                        failures += found ? 0 : 1;
                    }

                    // 2. No shorter than the shortest route; the straight line when visible.
                    if (found && !retried && !m.blocked[size_t(S)] && !m.blocked[size_t(G)]) {
                        const float shortest = ShortestRoute(m, plain, boundary, corners, graph, s, e);
                        EXPECT_GE(path.GetLength(), shortest - 1e-4f);
                        if (r == 0.0f && Visible(m, plain, boundary, s, e)) {
                            EXPECT_NEAR(path.GetLength(), (s - e).Length(), 1e-5f);
                            ++straight;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GE(compared, 2500);
    EXPECT_GT(straight, 100) << "straight lines were checked";
    EXPECT_GT(failures, 20) << "searches that found nothing were checked";
    EXPECT_GT(retries, 20) << "retried searches were checked";
    EXPECT_TRUE(mLog.Get().empty());
}

} // namespace
