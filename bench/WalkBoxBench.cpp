// Walk-box speed, each beside its anchor in the same run, on one generated mesh: a jittered
// 100 x 50 grid of cells, two triangles each, a tenth of the cells left out as holes.
//  - 1,000 seeded path searches (WalkBoxes::FindPath, radius 0, with the retry) between points
//    in random triangles; anchor: Boost Graph's astar_search over the same triangle adjacency
//    (one graph vertex per shared edge at its midpoint, arcs between the shared edges of a
//    triangle weighted by the midpoints' distance, the start and goal joined to their triangles'
//    shared edges, the straight-line distance to the goal as heuristic), the start and goal
//    triangles found by a plain loop over arrays (goal: at most 2 times its time);
//  - 1,000 rays from above onto the mesh (WalkBoxes::ProjectPosAlongDir, radius 0); anchor: a
//    plain loop of the same ray-plane meets and clamps into the triangles over arrays of corners
//    and normals (goal: at most 1.5 times);
//  - reading a file of 3,000 quads by name through the object cache (goal: under a second).
// The anchor's graph search alone, with the triangles given, is reported for the record.
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "Core/Console.h"
#include "Core/Math/Geometry.h"
#include "Core/Reflection/MetaStream.h"
#include "Movement/Path.h"
#include "Movement/WalkBoxes.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/BoostTriangleGraph.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kCellsX = 100, kCellsZ = 50;
constexpr int kPairs = 1000, kRays = 1000;

// The mesh as plain arrays, the walk boxes made of it, the pairs and the rays.
struct Mesh {
    std::vector<Vector3> verts;
    std::vector<std::array<int, 3>> tris;
    WalkBoxes wb;
    std::vector<std::pair<Vector3, Vector3>> pairs;
    std::vector<std::pair<Vector3, Vector3>> rays;

    Mesh() {
        InitializeAllMetaClassDescriptions();
        ConsoleOut().SetThreshold(-1);
        std::mt19937 rng(1234);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int j = 0; j <= kCellsZ; ++j)
            for (int i = 0; i <= kCellsX; ++i) {
                const bool edge = i == 0 || j == 0 || i == kCellsX || j == kCellsZ;
                const float jx = edge ? 0.0f : (unit(rng) - 0.5f) * 0.5f, jz = edge ? 0.0f : (unit(rng) - 0.5f) * 0.5f;
                verts.emplace_back(float(i) + jx, 0.05f * std::sin(float(i + j)), float(j) + jz);
            }
        for (int j = 0; j < kCellsZ; ++j)
            for (int i = 0; i < kCellsX; ++i) {
                if (unit(rng) < 0.1f)
                    continue;
                const int a = j * (kCellsX + 1) + i, b = a + 1, c = a + kCellsX + 1, d = c + 1;
                tris.push_back({a, c, b});
                tris.push_back({d, b, c});
            }
        for (const Vector3 &p : verts) {
            WalkBoxes::Vert v;
            v.mPos = p;
            wb.mVerts.Add(v);
        }
        for (const auto &t : tris) {
            WalkBoxes::Tri tri;
            for (int k = 0; k < 3; ++k)
                tri.mVerts[k] = t[size_t(k)];
            wb.mTris.Add(tri);
        }
        wb.Build();
        auto inside = [&](int t) {
            float u = unit(rng) * 0.8f + 0.1f, v = unit(rng) * 0.8f + 0.1f;
            if (u + v > 0.9f) {
                u = 0.9f - u * 0.5f;
                v = 0.9f - u;
            }
            const Vector3 &a = verts[size_t(tris[size_t(t)][0])], &b = verts[size_t(tris[size_t(t)][1])],
                          &c = verts[size_t(tris[size_t(t)][2])];
            return a + (b - a) * u + (c - a) * v;
        };
        std::uniform_int_distribution<int> anyTri(0, int(tris.size()) - 1);
        for (int p = 0; p < kPairs; ++p)
            pairs.emplace_back(inside(anyTri(rng)), inside(anyTri(rng)));
        for (int r = 0; r < kRays; ++r) {
            const Vector3 target = inside(anyTri(rng));
            const Vector3 from = target + Vector3((unit(rng) - 0.5f) * 4.0f, 10.0f, (unit(rng) - 0.5f) * 4.0f);
            rays.emplace_back(from, (target - from) * (1.0f / (target - from).Length()));
        }
    }
};

Mesh &TheMesh() {
    static Mesh *mesh = new Mesh();
    return *mesh;
}

// ---- Path searches ------------------------------------------------------------------------------

void BM_WalkBoxFindPath(benchmark::State &state) {
    Mesh &m = TheMesh();
    Path path;
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (const auto &pair : m.pairs)
            found += m.wb.FindPath(pair.first, pair.second, 0.0f, path, true) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
    SetAnchor(state, "BM_BoostAStarSameAdjacency");
}
BENCHMARK(BM_WalkBoxFindPath)->Unit(benchmark::kMillisecond);

// The anchor's graph, its triangles located by a plain loop over arrays.
struct EdgeGraph : bench_boost::TriangleGraph {
    explicit EdgeGraph(const Mesh &m) : TriangleGraph(m.verts, m.tris, {}) {}

    // The route's length from s to e, or -1; the triangles of s and e are found first unless given.
    float Search(const Vector3 &s, const Vector3 &e, int S = -2, int G = -2) {
        if (S == -2)
            S = LocateByLoop(s);
        if (G == -2)
            G = LocateByLoop(e);
        if (S < 0 || G < 0)
            return -1.0f;
        if (S == G)
            return (s - e).Length();
        return Run(s, e, S, G) ? distances[size_t(goal)] : -1.0f;
    }
};

void BM_BoostAStarSameAdjacency(benchmark::State &state) {
    Mesh &m = TheMesh();
    EdgeGraph g(m);
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (const auto &pair : m.pairs)
            found += g.Search(pair.first, pair.second) >= 0.0f ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
}
BENCHMARK(BM_BoostAStarSameAdjacency)->Unit(benchmark::kMillisecond);

// For the record (no goal): the anchor's graph search alone, the start and goal triangles given,
// which shows how much of both figures finding the two triangles takes.
void BM_BoostAStarGivenTriangles(benchmark::State &state) {
    Mesh &m = TheMesh();
    EdgeGraph g(m);
    std::vector<std::pair<int, int>> ends;
    for (const auto &pair : m.pairs)
        ends.emplace_back(g.LocateByLoop(pair.first), g.LocateByLoop(pair.second));
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (size_t i = 0; i < m.pairs.size(); ++i)
            found += g.Search(m.pairs[i].first, m.pairs[i].second, ends[i].first, ends[i].second) >= 0.0f
                         ? 1
                         : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
}
BENCHMARK(BM_BoostAStarGivenTriangles)->Unit(benchmark::kMillisecond);

// ---- Projections --------------------------------------------------------------------------------

void BM_WalkBoxProjectPosAlongDir(benchmark::State &state) {
    Mesh &m = TheMesh();
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        Vector3 out;
        for (const auto &ray : m.rays)
            hits += m.wb.ProjectPosAlongDir(ray.first, ray.second, 0.0f, out, false, -1.0f) ? 1 : 0;
        benchmark::DoNotOptimize(out);
    }
    state.counters["hits"] = hits;
    SetAnchor(state, "BM_PlainRayPlaneClampLoop");
}
BENCHMARK(BM_WalkBoxProjectPosAlongDir)->Unit(benchmark::kMillisecond);

void BM_PlainRayPlaneClampLoop(benchmark::State &state) {
    Mesh &m = TheMesh();
    // Corners and normals per triangle, in index order.
    std::vector<Vector3> c0, c1, c2, normal;
    for (int t = 0; t < m.wb.mTris.GetSize(); ++t) {
        c0.push_back(m.wb.CornerPos(t, 0));
        c1.push_back(m.wb.CornerPos(t, 1));
        c2.push_back(m.wb.CornerPos(t, 2));
        normal.push_back(m.wb.TriNormal(t));
    }
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        Vector3 best;
        for (const auto &ray : m.rays) {
            const Vector3 &p = ray.first, &dir = ray.second;
            float bestDistance = std::numeric_limits<float>::max();
            best = Vector3();
            for (size_t t = 0; t < c0.size(); ++t) {
                const Vector3 &n = normal[t];
                const float along = Vector3::Dot(n, dir);
                if (along == 0.0f)
                    continue;
                const Vector3 q = p - dir * ((Vector3::Dot(n, p) - Vector3::Dot(n, c0[t])) / along);
                const Vector3 *corners[3] = {&c0[t], &c1[t], &c2[t]};
                Vector3 c = q;
                float clampDistance2 = -1.0f;
                for (int k = 0; k < 3; ++k) {
                    const Vector3 &a = *corners[k], &b = *corners[(k + 1) % 3];
                    if (Vector3::Dot(n, Vector3::Cross(b - a, q - a)) < -0.00001f) {
                        const Vector3 x = ClosestPointOnSegment(a, b, q);
                        const float d2 = (x - q).LengthSquared();
                        if (clampDistance2 < 0.0f || d2 < clampDistance2) {
                            c = x;
                            clampDistance2 = d2;
                        }
                    }
                }
                const float distance = (c - q).Length();
                if (distance < 0.00001f) {
                    best = c;
                    ++hits;
                    break;
                }
                if (distance < bestDistance) {
                    best = c;
                    bestDistance = distance;
                }
            }
        }
        benchmark::DoNotOptimize(best);
    }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_PlainRayPlaneClampLoop)->Unit(benchmark::kMillisecond);

// ---- Reading many quads --------------------------------------------------------------------------

void BM_WalkBoxRead3000Quads(benchmark::State &state) {
    bench_world::ReleaseHeldWorld(); // no other world's cache beside this one's
    InitializeAllMetaClassDescriptions();
    ConsoleOut().SetThreshold(-1);
    metastream_test::MemoryFileSystem fs;
    WalkBoxes authored;
    for (int j = 0; j <= 50; ++j)
        for (int i = 0; i <= 60; ++i) {
            WalkBoxes::Vert v;
            v.mPos = Vector3(float(i), 0.0f, float(j));
            authored.mVerts.Add(v);
        }
    for (int j = 0; j < 50; ++j)
        for (int i = 0; i < 60; ++i) {
            WalkBoxes::Quad q;
            const int a = j * 61 + i;
            q.mVerts[0] = a;
            q.mVerts[1] = a + 61;
            q.mVerts[2] = a + 1;
            q.mVerts[3] = a + 62;
            authored.mQuads.Add(q);
        }
    {
        MetaStream stream;
        stream.Open("M:\\quads.wbox", MetaStream::eMetaStream_Write);
        PerformMetaSerialize(&authored, &stream);
        stream.Close();
    }
    int triangles = 0;
    for (auto _ : state) {
        ObjCacheMgr cache;
        Handle<WalkBoxes> handle(cache.RetrieveObject(String("quads.wbox"), GetMetaClassDescription<WalkBoxes>()));
        WalkBoxes *wb = handle.GetObject();
        triangles = wb != nullptr ? wb->mTris.GetSize() : -1;
        handle.Clear();
        cache.ReleaseAllNonPurgeable();
        cache.FlushAll();
    }
    state.counters["triangles"] = triangles;
}
BENCHMARK(BM_WalkBoxRead3000Quads)->Unit(benchmark::kMillisecond);

} // namespace
