// The engine's parameter blocks beside the plain work they stand for:
// - ComputeStateHash of the matrices, material, textures and lights blocks, each beside a plain
//   FNV-1 loop over as many 32-bit words as the block folds (a reference is two words on a 64-bit
//   process): the hash must cost no more than the words it reads, with no allocation.
// - The lights of 1,000 triangle sets among 32 point lights of one group: refreshed after the
//   object moved (every set asks its group again: nearest three within its radius, nearest
//   directional, nearest ambient) and refreshed while it stands still (every set keeps its cached
//   answer; what the object's sets share read once, as the mesh draw reads it, or by each set
//   itself), all beside a brute-force loop that finds the nearest three lights of each set.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchAnchor.h"
#include "Render/Scene/K7EffectLightsInterface.h"
#include "Render/Scene/K7EffectMaterialInterface.h"
#include "Render/Scene/K7EffectMatricesInterface.h"
#include "Render/Scene/K7EffectTexturesInterface.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Types/TypeRegistration.h"

namespace {

// --- Hashing ---------------------------------------------------------------------------------------

// A plain FNV-1 over n words.
void BM_Fnv1Words(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<uint32_t> words(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        words[static_cast<size_t>(i)] = 0x3F800000u + static_cast<uint32_t>(i);
    for (auto _ : state) {
        benchmark::DoNotOptimize(words.data());
        uint32_t h = 0x811C9DC5u;
        for (uint32_t w : words)
            h = (h * 16777619u) ^ w;
        benchmark::DoNotOptimize(h);
    }
}
// The word counts of the blocks below on a 64-bit process.
BENCHMARK(BM_Fnv1Words)->Arg(28)->Arg(32)->Arg(31);

template <class Block> void HashBlock(benchmark::State &state, Block &block, const char *anchor) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(&block);
        benchmark::DoNotOptimize(block.ComputeStateHash());
    }
    SetAnchor(state, anchor);
}

// 16 + 2 + 2 (camera) + 3 + 3 + 2 = 28 words.
void BM_MatricesBlockHash(benchmark::State &state) {
    K7EffectMatricesInterface block;
    block.SetWorldTransform(Vector3(1, 2, 3), Quaternion::Identity(), Vector3(1, 1, 1));
    HashBlock(state, block, "BM_Fnv1Words/28");
}
BENCHMARK(BM_MatricesBlockHash);

// 19 + 1 (fog) + 12 = 32 words.
void BM_MaterialBlockHash(benchmark::State &state) {
    K7EffectMaterialInterface block;
    D3DMesh::TriangleSet set;
    set.mfEccentricity = 0.4f;
    block.SetFromTriangleSet(set, nullptr);
    HashBlock(state, block, "BM_Fnv1Words/32");
}
BENCHMARK(BM_MaterialBlockHash);

// 11 references (22 words), the mode and the HDR scale, then the two rows: 32 words.
void BM_TexturesBlockHash(benchmark::State &state) {
    K7EffectTexturesInterface block;
    HashBlock(state, block, "BM_Fnv1Words/32");
}
BENCHMARK(BM_TexturesBlockHash);

// Agent and group (4), ambient (4), three lights (6), the byte and the matrix (17): 31 words.
void BM_LightsBlockHash(benchmark::State &state) {
    K7EffectLightsInterface block;
    HashBlock(state, block, "BM_Fnv1Words/31");
}
BENCHMARK(BM_LightsBlockHash);

// --- Lights of 1,000 triangle sets among 32 lights --------------------------------------------------

constexpr int kSets = 1000;
constexpr int kLights = 32;

// A scene of its own (never opened), an agent whose mesh has 1,000 triangle sets spread over a
// 20 x 20 floor, and 32 point lights over it in the group "default".
struct LightField {
    Scene scene;
    Agent *thing = nullptr;
    std::vector<Agent *> lamps;
    std::vector<std::unique_ptr<LightInstance>> lights;
    std::vector<D3DMesh::TriangleSet> sets = std::vector<D3DMesh::TriangleSet>(kSets);
    std::vector<K7EffectLightsInterface> blocks = std::vector<K7EffectLightsInterface>(kSets);
    std::vector<Vector3> lightAt;

    LightField() {
        InitializeAllMetaClassDescriptions();
        LightGroup *group = scene.GetLightGroup(Symbol("default"), true);
        thing = Agent::Create(String("thing"), &scene);
        for (int i = 0; i < kLights; ++i) {
            Agent *lamp = Agent::Create(String(("lamp" + std::to_string(i)).c_str()), &scene);
            const Vector3 at(static_cast<float>((i * 7) % 20) - 10.0f, 2.0f, static_cast<float>((i * 13) % 20) - 10.0f);
            lamp->mpNode->mLocal.mTrans = at;
            lamp->mpNode->InvalidateGlobalTransform();
            lamps.push_back(lamp);
            lightAt.push_back(at);
            lights.push_back(std::make_unique<LightInstance>(&scene, lamp));
            LightInstance *light = lights.back().get();
            light->mLightType.mLightType = LightType::ePoint;
            light->mMaxDistance = 6.0f;
            light->mGroups.Insert(String("default"));
            group->AddLight(light);
        }
        for (int s = 0; s < kSets; ++s) {
            D3DMesh::TriangleSet &set = sets[static_cast<size_t>(s)];
            set.mLightingGroup = Symbol("default");
            set.mBoundingSphere.mCenter =
                Vector3(static_cast<float>(s % 40) * 0.5f - 10.0f, 0.0f, static_cast<float>(s / 40) * 0.8f - 10.0f);
            set.mBoundingSphere.mRadius = 0.3f;
        }
    }
    ~LightField() {
        lights.clear();
        for (Agent *lamp : lamps)
            delete lamp;
        delete thing;
    }

    // As the mesh draw does: the object's place brought up to date (its matrices block reads it
    // first), what the object's sets share read once, and each set passes the lighting group it
    // keeps (no name hashed per draw).
    void Refresh() {
        thing->GetWorldTransform();
        objectInputs.Refresh(thing, nullptr);
        for (int s = 0; s < kSets; ++s) {
            K7EffectLightsInterface &block = blocks[static_cast<size_t>(s)];
            const D3DMesh::TriangleSet &set = sets[static_cast<size_t>(s)];
            block.SetFromTriangleSet(objectInputs, set, 0.25f, set.mLightingGroup, false, nullptr);
            block.ComputeStateHash();
        }
    }
    K7EffectLightsInterface::ObjectInputs objectInputs;
    // Each set looking at every input itself, the object's share included.
    void RefreshEachSetAlone() {
        for (int s = 0; s < kSets; ++s) {
            K7EffectLightsInterface &block = blocks[static_cast<size_t>(s)];
            const D3DMesh::TriangleSet &set = sets[static_cast<size_t>(s)];
            block.SetFromTriangleSet(thing, set, 0.25f, set.mLightingGroup, false, nullptr);
            block.ComputeStateHash();
        }
    }
    // Moves the object by 0.01 along X and back on alternate calls.
    void Move() {
        mMoved = !mMoved;
        thing->mpNode->mLocal.mTrans = Vector3(mMoved ? 0.01f : 0.0f, 0.0f, 0.0f);
        thing->mpNode->InvalidateGlobalTransform();
    }
    bool mMoved = false;
};

// The nearest three of `lightAt` for each set's centre, by squared distance, by hand.
void NearestThreeByHand(const std::vector<Vector3> &lightAt, const std::vector<Vector3> &centres,
                        std::vector<std::array<int, 3>> &chosen) {
    for (int s = 0; s < kSets; ++s) {
        const Vector3 &p = centres[static_cast<size_t>(s)];
        float d[3] = {1e30f, 1e30f, 1e30f};
        int best[3] = {-1, -1, -1};
        for (int i = 0; i < kLights; ++i) {
            const float q = (lightAt[static_cast<size_t>(i)] - p).LengthSquared();
            if (q >= d[2])
                continue;
            if (q < d[0]) {
                d[2] = d[1], best[2] = best[1];
                d[1] = d[0], best[1] = best[0];
                d[0] = q, best[0] = i;
            } else if (q < d[1]) {
                d[2] = d[1], best[2] = best[1];
                d[1] = q, best[1] = i;
            } else {
                d[2] = q, best[2] = i;
            }
        }
        chosen[static_cast<size_t>(s)] = {best[0], best[1], best[2]};
    }
}

std::vector<Vector3> CentresOf(const LightField &field) {
    std::vector<Vector3> centres;
    for (const D3DMesh::TriangleSet &set : field.sets)
        centres.push_back(set.mBoundingSphere.mCenter);
    return centres;
}

void BM_NearestThreeBruteForce(benchmark::State &state) {
    LightField field;
    const std::vector<Vector3> centres = CentresOf(field);
    std::vector<std::array<int, 3>> chosen(kSets);
    for (auto _ : state) {
        NearestThreeByHand(field.lightAt, centres, chosen);
        benchmark::DoNotOptimize(chosen.data());
    }
}
BENCHMARK(BM_NearestThreeBruteForce)->Unit(benchmark::kMicrosecond);

// Every light moves by 0.01 along Y (and back on alternate frames), then the nearest three for
// each set, by hand over a std::vector.
void BM_NearestThreeBruteForceMoving(benchmark::State &state) {
    LightField field;
    const std::vector<Vector3> centres = CentresOf(field);
    std::vector<std::array<int, 3>> chosen(kSets);
    bool up = false;
    for (auto _ : state) {
        up = !up;
        for (Vector3 &at : field.lightAt)
            at.y = up ? 2.01f : 2.0f;
        benchmark::DoNotOptimize(field.lightAt.data());
        NearestThreeByHand(field.lightAt, centres, chosen);
        benchmark::DoNotOptimize(chosen.data());
    }
}
BENCHMARK(BM_NearestThreeBruteForceMoving)->Unit(benchmark::kMicrosecond);

// The light group's three nearest point lights for each set's centre, lights still.
void BM_LightGroupNearestThreeStill(benchmark::State &state) {
    LightField field;
    const std::vector<Vector3> centres = CentresOf(field);
    LightGroup *group = field.scene.GetLightGroup(Symbol("default"), false);
    std::vector<std::array<LightInstance *, 3>> chosen(kSets);
    for (auto _ : state) {
        for (int s = 0; s < kSets; ++s) {
            std::array<LightInstance *, 3> &c = chosen[static_cast<size_t>(s)];
            group->FindThreeNearestPointLights(centres[static_cast<size_t>(s)], 0.3f, c[0], c[1], c[2], false, false);
        }
        benchmark::DoNotOptimize(chosen.data());
    }
    SetAnchor(state, "BM_NearestThreeBruteForce");
}
BENCHMARK(BM_LightGroupNearestThreeStill)->Unit(benchmark::kMicrosecond);

// Every light's agent moves by 0.01 along Y (and back), the group's once-a-frame update counts
// the moves, then the three nearest for each set.
void BM_LightGroupNearestThreeMoving(benchmark::State &state) {
    LightField field;
    const std::vector<Vector3> centres = CentresOf(field);
    LightGroup *group = field.scene.GetLightGroup(Symbol("default"), false);
    std::vector<std::array<LightInstance *, 3>> chosen(kSets);
    bool up = false;
    for (auto _ : state) {
        up = !up;
        for (Agent *lamp : field.lamps) {
            lamp->mpNode->mLocal.mTrans.y = up ? 2.01f : 2.0f;
            lamp->mpNode->InvalidateGlobalTransform();
        }
        group->PeriodicCall();
        for (int s = 0; s < kSets; ++s) {
            std::array<LightInstance *, 3> &c = chosen[static_cast<size_t>(s)];
            group->FindThreeNearestPointLights(centres[static_cast<size_t>(s)], 0.3f, c[0], c[1], c[2], false, false);
        }
        benchmark::DoNotOptimize(chosen.data());
    }
    state.counters["changes/frame"] = benchmark::Counter(static_cast<double>(group->GetChangeCount()) /
                                                         static_cast<double>(state.iterations()));
    SetAnchor(state, "BM_NearestThreeBruteForceMoving");
}
BENCHMARK(BM_LightGroupNearestThreeMoving)->Unit(benchmark::kMicrosecond);

void BM_LightsBlocksMoved(benchmark::State &state) {
    LightField field;
    // Every block filled once before: the first fill of a new block is not a move.
    field.Refresh();
    const int32_t queriesBefore = field.blocks[0].GetQueryCount();
    int32_t walksBefore = 0;
    for (const K7EffectLightsInterface &block : field.blocks)
        walksBefore += block.GetWalkCount();
    for (auto _ : state) {
        field.Move();
        field.Refresh();
    }
    state.counters["queries/set"] = benchmark::Counter(
        static_cast<double>(field.blocks[0].GetQueryCount() - queriesBefore) / static_cast<double>(state.iterations()));
    // The share of those answers that walked over the group (the others stood on the last walk).
    double walks = -static_cast<double>(walksBefore);
    for (const K7EffectLightsInterface &block : field.blocks)
        walks += static_cast<double>(block.GetWalkCount());
    state.counters["walks/set"] = walks / kSets / static_cast<double>(state.iterations());
    SetAnchor(state, "BM_NearestThreeBruteForce");
}
BENCHMARK(BM_LightsBlocksMoved)->Unit(benchmark::kMicrosecond);

void BM_LightsBlocksCached(benchmark::State &state) {
    LightField field;
    field.Refresh();
    for (auto _ : state)
        field.Refresh();
    state.counters["queries/set"] = static_cast<double>(field.blocks[0].GetQueryCount());
    SetAnchor(state, "BM_NearestThreeBruteForce");
}
BENCHMARK(BM_LightsBlocksCached)->Unit(benchmark::kMicrosecond);

// The still sets again, each looking at what the object's sets share itself (a block filled
// without the object's reading).
void BM_LightsBlocksCachedEachSetAlone(benchmark::State &state) {
    LightField field;
    field.RefreshEachSetAlone();
    for (auto _ : state)
        field.RefreshEachSetAlone();
    state.counters["queries/set"] = static_cast<double>(field.blocks[0].GetQueryCount());
    SetAnchor(state, "BM_NearestThreeBruteForce");
}
BENCHMARK(BM_LightsBlocksCachedEachSetAlone)->Unit(benchmark::kMicrosecond);

} // namespace
