// Path searches by the size of the walk boxes, found and failed apart, each beside Boost Graph's
// astar_search doing the same work in the same run. The meshes are jittered grids of about 100,
// 1,000, 10,000 and 100,000 triangles (two per cell, a tenth of the cells left out) whose middle
// column of cells is disabled: a wall that splits the walkable area into a left and a right part.
// Each benchmark runs the same 8 seeded searches per iteration (radius 0):
//  - Found/N: start and goal in one part, WalkBoxes::FindPath with the retry (the path mover's
//    call); anchor: astar_search over the same triangle adjacency (one graph vertex per edge shared
//    by two open triangles, at its midpoint; arcs between the shared edges of a triangle weighted
//    by the midpoints' distance; the start and goal joined to their triangles' shared edges; the
//    straight-line distance to the goal as heuristic), the two triangles found through a grid of
//    buckets over plain arrays (goal: at most 2 times);
//  - Failed/N: start and goal on either side of the wall, with the retry: the search finds no
//    route and retries toward the point of the triangle that came closest to the goal; anchor:
//    astar_search run dry over the start's part, keeping the vertex nearest the goal, then
//    astar_search toward that vertex (goal: at most 2 times);
//  - FailedNoRetry/N: the same pairs without the retry; anchor: astar_search run dry (goal: at
//    most 2 times).
// The counters give the triangles and how many searches answered true; time per search is the
// iteration's time over 8, and the four sizes side by side are the growth table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "Core/Console.h"
#include "Movement/Path.h"
#include "Movement/WalkBoxes.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/BoostTriangleGraph.h"

namespace {

constexpr int kSearches = 8;

// The mesh as plain arrays, the walk boxes made of it, and the two lists of pairs.
struct SizedMesh {
    std::vector<Vector3> verts;
    std::vector<std::array<int, 3>> tris;
    std::vector<bool> blocked;
    WalkBoxes wb;
    std::vector<std::pair<Vector3, Vector3>> joined;  // start and goal in one part
    std::vector<std::pair<Vector3, Vector3>> parted;  // on either side of the wall

    explicit SizedMesh(int triangles) {
        InitializeAllMetaClassDescriptions();
        ConsoleOut().SetThreshold(-1);
        // nx x nz cells, nx = 2 nz, nine in ten cells kept: about 1.8 nz^2 triangles.
        const int nz = std::max(3, int(std::lround(std::sqrt(double(triangles) / 3.6))));
        const int nx = 2 * nz + 1;
        std::mt19937 rng(4321u + uint32_t(triangles));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int j = 0; j <= nz; ++j)
            for (int i = 0; i <= nx; ++i) {
                const bool rim = i == 0 || j == 0 || i == nx || j == nz;
                const float jx = rim ? 0.0f : (unit(rng) - 0.5f) * 0.5f, jz = rim ? 0.0f : (unit(rng) - 0.5f) * 0.5f;
                verts.emplace_back(float(i) + jx, 0.05f * std::sin(float(i + j)), float(j) + jz);
            }
        for (int j = 0; j < nz; ++j)
            for (int i = 0; i < nx; ++i) {
                const bool wall = i == nx / 2;
                if (!wall && unit(rng) < 0.1f)
                    continue;
                const int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
                tris.push_back({a, c, b});
                tris.push_back({d, b, c});
                blocked.push_back(wall);
                blocked.push_back(wall);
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
        for (size_t t = 0; t < tris.size(); ++t)
            if (blocked[t])
                wb.mTris[int(t)].mFlags.Set(WalkBoxes::eTriDisabled);

        // The parts, by a breadth-first walk over open neighbours (shared vertex pairs).
        std::map<std::pair<int, int>, std::vector<int>> byEdge;
        for (size_t t = 0; t < tris.size(); ++t)
            for (int k = 0; k < 3; ++k) {
                const int a = tris[t][size_t(k)], b = tris[t][size_t((k + 1) % 3)];
                byEdge[{std::min(a, b), std::max(a, b)}].push_back(int(t));
            }
        std::vector<int> part(tris.size(), -1);
        int parts = 0;
        for (size_t first = 0; first < tris.size(); ++first) {
            if (blocked[first] || part[first] >= 0)
                continue;
            std::queue<int> queue;
            queue.push(int(first));
            part[first] = parts;
            while (!queue.empty()) {
                const int t = queue.front();
                queue.pop();
                for (int k = 0; k < 3; ++k) {
                    const int a = tris[size_t(t)][size_t(k)], b = tris[size_t(t)][size_t((k + 1) % 3)];
                    for (int n : byEdge[{std::min(a, b), std::max(a, b)}])
                        if (!blocked[size_t(n)] && part[size_t(n)] < 0) {
                            part[size_t(n)] = parts;
                            queue.push(n);
                        }
                }
            }
            ++parts;
        }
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
        // Pairs of open triangles whose parts hold a tenth of the mesh or more (no pocket cut off
        // by holes), on the same side for the joined pairs and on either side for the parted.
        std::vector<int> partSize(size_t(parts), 0);
        for (int p : part)
            if (p >= 0)
                ++partSize[size_t(p)];
        std::uniform_int_distribution<int> anyTri(0, int(tris.size()) - 1);
        auto large = [&](int t) { return part[size_t(t)] >= 0 && partSize[size_t(part[size_t(t)])] * 10 >= int(tris.size()); };
        while (joined.size() < size_t(kSearches) || parted.size() < size_t(kSearches)) {
            const int s = anyTri(rng), g = anyTri(rng);
            if (!large(s) || !large(g) || s == g)
                continue;
            auto &list = part[size_t(s)] == part[size_t(g)] ? joined : parted;
            if (list.size() < size_t(kSearches))
                list.emplace_back(inside(s), inside(g));
        }
    }
};

SizedMesh &MeshOf(int triangles) {
    static std::map<int, std::unique_ptr<SizedMesh>> meshes;
    auto &mesh = meshes[triangles];
    if (!mesh)
        mesh = std::make_unique<SizedMesh>(triangles);
    return *mesh;
}

// ---- The engine ---------------------------------------------------------------------------------

void RunEngine(benchmark::State &state, bool joined, bool retry) {
    SizedMesh &m = MeshOf(int(state.range(0)));
    const auto &pairs = joined ? m.joined : m.parted;
    Path path;
    // The walk boxes' index is made by the first search, as the anchor's buckets are made
    // before its loop.
    m.wb.FindPath(pairs[0].first, pairs[0].second, 0.0f, path, retry);
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (const auto &pair : pairs)
            found += m.wb.FindPath(pair.first, pair.second, 0.0f, path, retry) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["triangles"] = double(m.tris.size());
    state.counters["found"] = found;
}

void BM_PathSearchFound(benchmark::State &state) {
    RunEngine(state, true, true);
    SetAnchor(state, "BM_BoostPathSearchFound/" + std::to_string(state.range(0)));
}
void BM_PathSearchFailed(benchmark::State &state) {
    RunEngine(state, false, true);
    SetAnchor(state, "BM_BoostPathSearchFailed/" + std::to_string(state.range(0)));
}
void BM_PathSearchFailedNoRetry(benchmark::State &state) {
    RunEngine(state, false, false);
    SetAnchor(state, "BM_BoostPathSearchFailedNoRetry/" + std::to_string(state.range(0)));
}

// ---- The anchor ---------------------------------------------------------------------------------

// The anchor's graph of the open triangles, with a grid of buckets over the triangles' boxes in x
// and z to locate the ends.
struct BoostMesh : bench_boost::TriangleGraph {
    std::vector<std::vector<int>> buckets;
    float minX = 0, minZ = 0;
    int bx = 1, bz = 1;

    explicit BoostMesh(const SizedMesh &m) : TriangleGraph(m.verts, m.tris, m.blocked) {
        float maxX = -1e30f, maxZ = -1e30f;
        minX = minZ = 1e30f;
        for (size_t t = 0; t < p0.size(); ++t)
            for (const Vector3 *p : {&p0[t], &p1[t], &p2[t]}) {
                minX = std::min(minX, p->x);
                maxX = std::max(maxX, p->x);
                minZ = std::min(minZ, p->z);
                maxZ = std::max(maxZ, p->z);
            }
        // About two triangles a bucket.
        const int side = std::max(1, int(std::sqrt(double(m.tris.size()) / 2.0)));
        bx = side;
        bz = side;
        cellX = (maxX - minX) / float(bx) + 1e-3f;
        cellZ = (maxZ - minZ) / float(bz) + 1e-3f;
        buckets.assign(size_t(bx * bz), {});
        for (size_t t = 0; t < p0.size(); ++t) {
            const float lx = std::min({p0[t].x, p1[t].x, p2[t].x}), hx = std::max({p0[t].x, p1[t].x, p2[t].x});
            const float lz = std::min({p0[t].z, p1[t].z, p2[t].z}), hz = std::max({p0[t].z, p1[t].z, p2[t].z});
            for (int j = BucketZ(lz - 1e-3f); j <= BucketZ(hz + 1e-3f); ++j)
                for (int i = BucketX(lx - 1e-3f); i <= BucketX(hx + 1e-3f); ++i)
                    buckets[size_t(j * bx + i)].push_back(int(t));
        }
    }

    float cellX = 1, cellZ = 1;
    int BucketX(float x) const { return std::clamp(int((x - minX) / cellX), 0, bx - 1); }
    int BucketZ(float z) const { return std::clamp(int((z - minZ) / cellZ), 0, bz - 1); }

    int Locate(const Vector3 &p) const {
        for (int t : buckets[size_t(BucketZ(p.z) * bx + BucketX(p.x))])
            if (Inside(size_t(t), p))
                return t;
        return -1;
    }

    // True when a route was found; otherwise, with `retry`, the search toward the vertex that
    // came nearest the goal answers.
    bool Search(const Vector3 &s, const Vector3 &e, bool retry) {
        const int S = Locate(s), G = Locate(e);
        if (S < 0 || G < 0)
            return false;
        if (S == G)
            return true;
        Vertex nearest = Vertex(start);
        const bool found = Run(s, e, S, G, &nearest);
        if (found || !retry || nearest == Vertex(start))
            return found;
        return Search(s, points[nearest], false);
    }
};

void RunAnchor(benchmark::State &state, bool joined, bool retry) {
    SizedMesh &m = MeshOf(int(state.range(0)));
    BoostMesh g(m);
    const auto &pairs = joined ? m.joined : m.parted;
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (const auto &pair : pairs)
            found += g.Search(pair.first, pair.second, retry) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["triangles"] = double(m.tris.size());
    state.counters["found"] = found;
}

void BM_BoostPathSearchFound(benchmark::State &state) { RunAnchor(state, true, true); }
void BM_BoostPathSearchFailed(benchmark::State &state) { RunAnchor(state, false, true); }
void BM_BoostPathSearchFailedNoRetry(benchmark::State &state) { RunAnchor(state, false, false); }

#define PATH_SEARCH_SIZES ->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_PathSearchFound) PATH_SEARCH_SIZES;
BENCHMARK(BM_BoostPathSearchFound) PATH_SEARCH_SIZES;
BENCHMARK(BM_PathSearchFailed) PATH_SEARCH_SIZES;
BENCHMARK(BM_BoostPathSearchFailed) PATH_SEARCH_SIZES;
BENCHMARK(BM_PathSearchFailedNoRetry) PATH_SEARCH_SIZES;
BENCHMARK(BM_BoostPathSearchFailedNoRetry) PATH_SEARCH_SIZES;
#undef PATH_SEARCH_SIZES

} // namespace
