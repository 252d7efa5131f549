// Parameter-block benchmarks, each beside its yardstick in the same run:
// - ComputeStateHash of the screen-space, debug, skinning and shadows blocks against a plain
//   FNV-1 loop over as many 32-bit words as the block folds (references are two words on 64
//   bits): BM_BlockHash_<kind> vs BM_FnvWords/<words>. Neither allocates.
// - Skinning, 100 characters x 4 palettes of 18 bones x 6 batches a frame: every batch asks the
//   per-frame cache for its palette (each palette computed once a frame), then the cache is
//   emptied and the frame heap reset, against glm building the same number of matrices from a
//   quaternion, a scale and a translation (BM_GlmSkinningMatrices/7200).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Skeletons/SkeletonInstance.h"
#include "BenchAnchor.h"
#include "Core/Console.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7EffectDebugInterface.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Scene/K7EffectAEScreenSpaceInterface.h"
#include "Render/Scene/K7EffectShadowsInterface.h"
#include "Render/Scene/K7EffectSkinningInterface.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "bench/HeldWorld.h"

namespace {

// Times each parameter block's state hash and a whole skinning frame, and ties each result by name
// to a plain loop doing a like amount of work. The word counts below size both sides: they are the
// arguments the FNV loop is registered with and the suffix HashBlock puts in the anchor name. The
// skinning half builds a world of characters sharing one skeleton and one mesh, then runs frames
// that fill the palette cache, reuse it and empty it. The matrix count per frame links that half
// to its glm loop in the same way.
constexpr int kPointerWords = sizeof(void *) / 4;

// The words each block folds.
constexpr int kScreenSpaceWords = 5 + 9 * kPointerWords + 4 + 4 + 3 * kPointerWords + 5 + 4;
constexpr int kDebugWords = 2;
constexpr int kSkinningWords = 2 * kPointerWords + 1 + 3;
// The arrays count in full: 8 entries, each one word plus 8 maps of a pointer and a word. With
// two-word pointers that is 4 + 1 + 1 + 16 + 8 * 25 = 222.
constexpr int kShadowsWords = 2 * kPointerWords + 1 + 1 + 16 + 8 * (1 + 8 * (kPointerWords + 1));

void BM_FnvWords(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<uint32_t> words(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        words[static_cast<size_t>(i)] = 0x3F800000u + static_cast<uint32_t>(i) * 977u;
    for (auto _ : state) {
        uint32_t h = 0x811C9DC5u;
        const uint32_t *w = words.data();
        // Hiding the pointer from the optimizer makes it reread the words each pass; otherwise the
        // hash of unchanging data could be computed once, outside the loop.
        benchmark::DoNotOptimize(w);
        for (int i = 0; i < n; ++i)
            h = (h * 16777619u) ^ w[i];
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_FnvWords)->Arg(kScreenSpaceWords)->Arg(kDebugWords)->Arg(kSkinningWords)->Arg(kShadowsWords);

// The word count does not affect the hashing; it only selects the anchor, so it must be one of the
// values BM_FnvWords is registered with.
template <class Block> void HashBlock(benchmark::State &state, Block &block, int words) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(&block);
        benchmark::DoNotOptimize(block.ComputeStateHash());
    }
    SetAnchor(state, "BM_FnvWords/" + std::to_string(words));
}

void BM_BlockHash_ScreenSpace(benchmark::State &state) {
    K7EffectAEScreenSpaceInterface block;
    block.mLevelsWhite = 1.0f;
    HashBlock(state, block, kScreenSpaceWords);
}
BENCHMARK(BM_BlockHash_ScreenSpace);

void BM_BlockHash_Debug(benchmark::State &state) {
    K7EffectDebugInterface block;
    block.SetDefaults();
    HashBlock(state, block, kDebugWords);
}
BENCHMARK(BM_BlockHash_Debug);

void BM_BlockHash_Skinning(benchmark::State &state) {
    K7EffectSkinningInterface block;
    // The hash takes the two pointers as plain values, so nulls do and no skinning world has to be
    // built.
    block.SetSkinning(nullptr, nullptr, 3, Vector3(1, 1, 1));
    HashBlock(state, block, kSkinningWords);
}
BENCHMARK(BM_BlockHash_Skinning);

void BM_BlockHash_Shadows(benchmark::State &state) {
    K7EffectShadowsInterface block;
    block.mEntryCount = 2;
    // Only part of the arrays is in use, yet the yardstick stays at the full 8 by 8 size.
    block.mEntries[0].mMapCount = 2;
    HashBlock(state, block, kShadowsWords);
}
BENCHMARK(BM_BlockHash_Shadows);

// --- Skinning ---------------------------------------------------------------------------------

constexpr int kCharacters = 100;
constexpr int kPalettes = 4;
constexpr int kBatches = 6;
constexpr int kBones = 18;
constexpr int kMatricesPerFrame = kCharacters * kPalettes * kBones;

struct SkinningWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    // Held by pointer so that it can be created in the constructor body, after the meta class
    // descriptions are initialized.
    std::unique_ptr<ObjCacheMgr> cache;
    Handle<Skeleton> skeleton;
    std::vector<Ptr<Node>> roots;
    std::vector<std::unique_ptr<SkeletonInstance>> characters;
    D3DMesh mesh;

    SkinningWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        cache = std::make_unique<ObjCacheMgr>();
        auto *made = new Skeleton();
        for (int b = 0; b < kPalettes * kBones; ++b) {
            Skeleton::Entry entry{Symbol(("bone" + std::to_string(b)).c_str())};
            entry.mRestXform.mRot = Quaternion(Vector3(1, 0, 0), 0.1f);
            entry.mRestXform.mTrans = Vector3(0, 0.1f * static_cast<float>(b), 0);
            entry.mLocalQuat = Quaternion(Vector3(0, 0, 1), 0.2f);
            entry.mLocalPos = Vector3(0, 0.1f, 0);
            made->mEntries.Add(entry);
        }
        skeleton = Handle<Skeleton>(cache->AddCachedObject(String("bench.skl"), made, GetMetaClassDescription<Skeleton>()));
        for (int p = 0; p < kPalettes; ++p) {
            DCArray<D3DMesh::PaletteEntry> palette;
            for (int b = 0; b < kBones; ++b) {
                D3DMesh::PaletteEntry entry;
                // Palettes split the 72 bones into consecutive runs under the skeleton's own
                // names: palette 2 holds bone36 to bone53.
                entry.mBoneName = Symbol(("bone" + std::to_string(p * kBones + b)).c_str());
                palette.Add(entry);
            }
            mesh.mBonePalettes.Add(palette);
        }
        for (int c = 0; c < kCharacters; ++c) {
            roots.push_back(Node::Create());
            roots.back()->mLocal.mTrans = Vector3(static_cast<float>(c), 0, 0);
            roots.back()->mLocal.mRot = Quaternion(Vector3(0, 1, 0), 0.01f * static_cast<float>(c));
            characters.emplace_back(SkeletonInstance::Create(*made, nullptr, roots.back().get(), skeleton));
        }
    }
    // Teardown runs from users to owners. Cached palettes were requested with character pointers,
    // so they go first; characters go before the root nodes they were created on, and the skeleton
    // handle is dropped before the object cache is flushed.
    ~SkinningWorld() {
        K7EffectSkinningInterface::ClearCache();
        RenderFrameHeap::Reset();
        characters.clear();
        roots.clear();
        skeleton = Handle<Skeleton>();
        cache->ReleaseAllNonPurgeable();
        cache->FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
    }
};

void BM_SkinningFrame(benchmark::State &state) {
    SkinningWorld world;
    const Vector3 scale(1.0f, 1.0f, 1.0f);
    int64_t computed = 0;
    for (auto _ : state) {
        // The counter runs on across frames, so the difference gives this frame's share; after the
        // loop the last frame's figure remains.
        const int64_t before = K7EffectSkinningInterface::GetComputedEntryCount();
        for (const std::unique_ptr<SkeletonInstance> &character : world.characters)
            for (int p = 0; p < kPalettes; ++p)
                for (int b = 0; b < kBatches; ++b) {
                    K7EffectSkinningInterface block;
                    block.SetSkinning(character.get(), &world.mesh, p, scale);
                    block.ComputeStateHash();
                    // The six batches of a palette pass identical arguments, so the first computes
                    // the entry and the other five find it: 2400 requests, 400 computations.
                    const auto *entry = K7EffectSkinningInterface::GetSkinningMatrices(character.get(), &world.mesh, p, scale);
                    benchmark::DoNotOptimize(entry);
                }
        computed = K7EffectSkinningInterface::GetComputedEntryCount() - before;
        // Emptying inside the timed loop charges it to the frame and makes the next one compute
        // again; without it, later frames would time lookups alone.
        K7EffectSkinningInterface::ClearCache();
        RenderFrameHeap::Reset();
    }
    // Each palette once a frame: 400 entries of 18 matrices.
    state.counters["entries/frame"] = static_cast<double>(computed);
    // 400 * 18 = 7200, the count the glm loop is registered with; another figure here means the
    // two sides no longer do equal work.
    state.counters["matrices/frame"] = static_cast<double>(computed * kBones);
    SetAnchor(state, "BM_GlmSkinningMatrices/" + std::to_string(kMatricesPerFrame));
}
BENCHMARK(BM_SkinningFrame)->Unit(benchmark::kMicrosecond);

void BM_GlmSkinningMatrices(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<glm::quat> rotations;
    std::vector<glm::vec3> translations;
    for (int i = 0; i < n; ++i) {
        // The axis is normalized because angleAxis expects unit length. Inputs and the output
        // array are prepared before the loop, so only the matrix building is timed.
        rotations.push_back(glm::angleAxis(0.001f * static_cast<float>(i), glm::normalize(glm::vec3(1, 2, 3))));
        translations.push_back(glm::vec3(0.1f * static_cast<float>(i), 1.0f, 2.0f));
    }
    std::vector<glm::mat4> out(static_cast<size_t>(n));
    const glm::vec3 scale(1.0f, 1.0f, 1.0f);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            out[static_cast<size_t>(i)] = glm::translate(glm::mat4(1.0f), translations[static_cast<size_t>(i)]) *
                                          glm::mat4_cast(rotations[static_cast<size_t>(i)]) *
                                          glm::scale(glm::mat4(1.0f), scale);
        benchmark::DoNotOptimize(out.data());
        // Together with the escaped data pointer, this forces the matrices to be really written to
        // memory on each pass.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GlmSkinningMatrices)->Arg(kMatricesPerFrame)->Unit(benchmark::kMicrosecond);

} // namespace
