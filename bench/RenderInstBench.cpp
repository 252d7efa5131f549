// Render-instance benchmarks on the call recorder (CPU only), each beside a hand-made yardstick:
// - A frame of 2,000 instances (the draws of a busy frame) over 40 two-pass effects and 5
//   render-state sets, submitted in a scattered order: added to a pass of a K7RenderInstManager,
//   sorted and drawn (grouped by effect, each group replayed per effect pass). Two forms: the
//   instances built once and added again each frame (sorted and drawn: the goal figure), and
//   the whole frame with the instances and their nodes made in the frame heap each frame. The
//   anchor issues the same draws on the effect layer directly from records built once and
//   already grouped: begin each effect, each pass, every draw of the group, end. The counter
//   heap_calls counts engine-heap calls per steady frame (0: everything per frame comes from the
//   frame heap).
// - The sort alone: K7RenderInstManager::SortPass of the 2,000 instances against the same sort by
//   hand (gather the fields that order them from the instances, compose a key record, std::sort,
//   bind the instances back), and, for the record, against std::sort of the same instances by a
//   plain 64-bit key computed beforehand (the first anchor, which leaves out gathering and
//   binding).
//   The manager keeps the order of a pass's last sort and takes it again when the instances still
//   sort in it, so a steady frame (the same instances with the same keys) sorts nothing: it
//   gathers the keys, checks the kept order against them and binds. BM_SortPass2000/kept sets
//   that beside BM_KeptOrderByHand2000, which does the same by hand for this scene's fields;
//   /fair keeps the earlier figure against the full sort by hand (which a steady pass no longer
//   does).
// - A frame whose instances no longer sort in the kept order (the order of adding alternates
//   between two scatterings, so every frame sorts): BM_SortPassResorted/N against
//   BM_StdSortAllFieldsResorted/N (/fair), the gather of every field that orders a pass,
//   std::sort and binding for the same alternating input, at 200, 2,000 and 20,000 instances;
//   /fourfields keeps the earlier figure against BM_StdSortGatheredKeysResorted/N, which gathers
//   only the four fields that decide in this scene.
// - The same two with the instances kept with their sort keys, as a mesh's triangle sets keep
//   theirs (BM_SortPassKeptKeys2000 against BM_KeptOrderByHand2000, BM_SortPassResortedKeptKeys/N
//   against BM_StdSortAllFieldsResorted/N): the keys are gathered once and read again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BenchAnchor.h"
#include "RenderBenchSupport.h"
#include "Core/Heap.h"
#include "Platform/D3D9/D3D9.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/RenderObjectInterface.h"

namespace {

constexpr int kInstances = 2000;
constexpr int kEffects = 40;
constexpr int kStateSets = 5;
constexpr int kPass = 4;

constexpr int kMatrixParameter = 37; // sWorldViewProjectionMatrix, c10..c13
constexpr int kColorParameter = 108; // sMaterialDiffuseColor, c0 of the pixel shader

std::string TwoPassManifest() {
    const std::string pass = "pass\nstreams 0x3\n"
                             "vs\nvs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\n"
                             "mul r0, v0.x, c10\nmad r0, v0.y, c11, r0\nmad r0, v0.z, c12, r0\nadd o0, r0, c13\n"
                             "mov o1, v1\nend\n"
                             "ps\nps_3_0\nmov oC0, c0\nend\n"
                             "vertex sWorldViewProjectionMatrix 10\npixel sMaterialDiffuseColor 0\n";
    return "effect NormalMap3Lights\ntechnique 0\n" + pass + pass;
}

// A matrix or colour block.
class InstBlock : public K7EffectParameterInterface {
public:
    bool mbMatrix = true;
    float mValues[16] = {};
    uint32_t ComputeStateHash() override {
        uint32_t h = K7StateHash::kOffsetBasis;
        for (float value : mValues)
            h = K7StateHash::FoldFloat(h, value);
        mStateHash = h;
        return h;
    }
    void ApplyParameters(K7Effect *effect, const K7EffectParameterMask &, const K7EffectParameterInterface *) override {
        if (mbMatrix)
            effect->SetMatrix(kMatrixParameter, mValues);
        else
            effect->SetVector(kColorParameter, mValues);
    }
};

// What one instance draws with, chosen so that submission order scatters the effects.
struct InstSpec {
    int effect;
    int stateSet;
    int material;
};

struct InstScene {
    std::vector<std::unique_ptr<K7EffectBinary>> binaries;
    std::vector<K7Effect *> effects;
    K7VertexBuffer vertices;
    K7IndexBuffer indices;
    K7RenderStateBlock stateSets[kStateSets];
    std::vector<InstBlock> matrices = std::vector<InstBlock>(kInstances);
    std::vector<InstBlock> materials = std::vector<InstBlock>(kEffects * kStateSets);
    std::vector<InstSpec> specs;
    bool ok = false;

    InstScene() {
        if (!StartBenchDevice(D3D9BackendKind::Recorder, 256.0f, 256.0f))
            return;
        if (!PackBenchEffects(TwoPassManifest(), kEffects, 2, binaries, effects))
            return;
        MakeBenchQuad(vertices, indices);
        for (int s = 0; s < kStateSets; ++s) {
            stateSets[s] = K7RenderStateBlock::GetDefault();
            stateSets[s].SetBlendMode(s, false);
        }
        for (int m = 0; m < kEffects * kStateSets; ++m) {
            InstBlock &material = materials[static_cast<size_t>(m)];
            material.mbMatrix = false;
            material.mValues[0] = 0.002f * static_cast<float>(m);
            material.mValues[3] = 1.0f;
            material.ComputeStateHash();
        }
        for (int i = 0; i < kInstances; ++i) {
            InstBlock &matrix = matrices[static_cast<size_t>(i)];
            for (int k = 0; k < 16; k += 5)
                matrix.mValues[k] = 1.0f;
            matrix.mValues[12] = 0.0004f * static_cast<float>(i);
            matrix.ComputeStateHash();
            // Scattered: consecutive instances change effect and state set.
            const int effect = (i * 7) % kEffects;
            const int stateSet = (i / 3) % kStateSets;
            specs.push_back(InstSpec{effect, stateSet, effect * kStateSets + stateSet});
        }
        RenderFrameHeap::Get().SetPageSize(1 << 20);
        ok = true;
    }

    ~InstScene() {
        RenderFrameHeap::Get().FreeAll();
        binaries.clear();
        vertices.Release();
        indices.Release();
        StopBenchDevice();
    }

    void Fill(K7RenderInst &inst, int i) const {
        const InstSpec &spec = specs[static_cast<size_t>(i)];
        inst.mpEffect = effects[static_cast<size_t>(spec.effect)];
        inst.mRenderState = stateSets[spec.stateSet];
        inst.mpParameters[K7EffectParameterInterface::eMatrices] = const_cast<InstBlock *>(&matrices[static_cast<size_t>(i)]);
        inst.mpParameters[K7EffectParameterInterface::eMaterial] =
            const_cast<InstBlock *>(&materials[static_cast<size_t>(spec.material)]);
        inst.SetIndexBuffer(const_cast<K7IndexBuffer *>(&indices));
        inst.SetVertexRange(0, 3);
    }

    // One frame through the manager: made in the frame heap, added, sorted, drawn.
    void ManagerFrame(K7RenderInstManager &manager) {
        LinearHeap &heap = RenderFrameHeap::Get();
        heap.Reset();
        manager.ClearAll();
        for (int i = 0; i < kInstances; ++i) {
            K7RenderInst *inst = heap.New<K7RenderInst>();
            Fill(*inst, i);
            inst->AddVertexStream(&vertices);
            inst->AddDrawRange(D3DPT_TRIANGLELIST, 0, 2);
            manager.AddInst(kPass, inst);
        }
        manager.SortPass(kPass);
        RenderDevice::BeginScene();
        manager.DrawPass(kPass);
        RenderDevice::EndScene();
    }
};

// The anchor's records: built once, grouped by effect in the manager's order.
struct GroupedDraws {
    std::vector<K7RenderInst> records = std::vector<K7RenderInst>(kInstances);
    std::vector<K7RenderInst::VertexBufferLink> links = std::vector<K7RenderInst::VertexBufferLink>(kInstances);
    std::vector<K7RenderInst::Range> ranges = std::vector<K7RenderInst::Range>(kInstances);
    std::vector<std::pair<int, int>> groups; // first record, count

    explicit GroupedDraws(InstScene &scene) {
        std::vector<K7RenderInst *> order;
        for (int i = 0; i < kInstances; ++i) {
            K7RenderInst &record = records[static_cast<size_t>(i)];
            scene.Fill(record, i);
            links[static_cast<size_t>(i)].mpBuffer = &scene.vertices;
            record.AddVertexBuffer(links[static_cast<size_t>(i)]);
            ranges[static_cast<size_t>(i)] = K7RenderInst::Range{0, 2, D3DPT_TRIANGLELIST, nullptr};
            record.AddRange(ranges[static_cast<size_t>(i)]);
            order.push_back(&record);
        }
        std::sort(order.begin(), order.end(), K7RenderInstManager::CompareInsts);
        std::vector<K7RenderInst> sorted;
        for (K7RenderInst *record : order)
            sorted.push_back(*record);
        records = std::move(sorted);
        // The copies keep pointing at their own links and ranges, which stay put.
        for (int i = 0; i < kInstances;) {
            int j = i;
            while (j < kInstances && records[static_cast<size_t>(j)].mpEffect == records[static_cast<size_t>(i)].mpEffect)
                ++j;
            groups.emplace_back(i, j - i);
            i = j;
        }
    }

    void Frame() {
        RenderDevice::BeginScene();
        for (const auto &[first, count] : groups) {
            K7Effect *effect = records[static_cast<size_t>(first)].mpEffect;
            const int passes = effect->BeginCurrentTechnique();
            for (int pass = 0; pass < passes; ++pass) {
                effect->BeginPass(pass);
                for (int k = first; k < first + count; ++k)
                    effect->Draw(records[static_cast<size_t>(k)]);
                effect->EndPassAndResetParameters();
            }
            effect->EndTechnique();
        }
        RenderDevice::SetRenderStateField(K7RenderStateBlock::eZWriteEnable, 1);
        RenderDevice::SetRenderStateField(K7RenderStateBlock::eColorWriteEnable, 0xF);
        RenderDevice::SetRenderStateField(K7RenderStateBlock::eZFunc, D3DCMP_LESSEQUAL);
        RenderDevice::EndScene();
    }
};

void BM_DirectGroupedDraws2000(benchmark::State &state) {
    InstScene scene;
    if (!scene.ok) {
        state.SkipWithError("no device or no effects");
        return;
    }
    GroupedDraws draws(scene);
    draws.Frame();
    for (auto _ : state)
        draws.Frame();
    state.counters["ns/instance"] =
        benchmark::Counter(kInstances, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["groups"] = static_cast<double>(draws.groups.size());
}
BENCHMARK(BM_DirectGroupedDraws2000)->Unit(benchmark::kMicrosecond);

void BM_RenderInstFrame2000(benchmark::State &state) {
    InstScene scene;
    if (!scene.ok) {
        state.SkipWithError("no device or no effects");
        return;
    }
    K7RenderInstManager manager;
    // The first frame grows the frame heap's pages; later frames reuse them.
    scene.ManagerFrame(manager);
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state)
        scene.ManagerFrame(manager);
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls) / double(state.iterations());
    state.counters["ns/instance"] =
        benchmark::Counter(kInstances, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    SetAnchor(state, "BM_DirectGroupedDraws2000");
}
BENCHMARK(BM_RenderInstFrame2000)->Unit(benchmark::kMicrosecond);
// The same frame without making the instances: built once outside the frame heap (as a
// one-off instance may be), then each frame added again, sorted and drawn.
void BM_RenderInstSortAndDraw2000(benchmark::State &state) {
    InstScene scene;
    if (!scene.ok) {
        state.SkipWithError("no device or no effects");
        return;
    }
    std::vector<K7RenderInst> records(kInstances);
    std::vector<K7RenderInst::VertexBufferLink> links(kInstances);
    std::vector<K7RenderInst::Range> ranges(kInstances);
    for (int i = 0; i < kInstances; ++i) {
        K7RenderInst &record = records[static_cast<size_t>(i)];
        scene.Fill(record, i);
        links[static_cast<size_t>(i)].mpBuffer = &scene.vertices;
        record.AddVertexBuffer(links[static_cast<size_t>(i)]);
        ranges[static_cast<size_t>(i)] = K7RenderInst::Range{0, 2, D3DPT_TRIANGLELIST, nullptr};
        record.AddRange(ranges[static_cast<size_t>(i)]);
    }
    K7RenderInstManager manager;
    auto frame = [&] {
        RenderFrameHeap::Get().Reset();
        manager.ClearAll();
        for (K7RenderInst &record : records)
            manager.AddInst(kPass, &record);
        manager.SortPass(kPass);
        RenderDevice::BeginScene();
        manager.DrawPass(kPass);
        RenderDevice::EndScene();
    };
    frame();
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state)
        frame();
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls) / double(state.iterations());
    state.counters["ns/instance"] =
        benchmark::Counter(kInstances, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    SetAnchor(state, "BM_DirectGroupedDraws2000");
}
BENCHMARK(BM_RenderInstSortAndDraw2000)->Unit(benchmark::kMicrosecond);

// The instances of the frame, unsorted, for the two sorts.
struct SortScene {
    InstScene scene;
    std::vector<K7RenderInst> records = std::vector<K7RenderInst>(kInstances);
    SortScene() {
        for (int i = 0; i < kInstances; ++i)
            scene.Fill(records[static_cast<size_t>(i)], i);
    }
};

void BM_StdSortPlainKeys2000(benchmark::State &state) {
    SortScene s;
    if (!s.scene.ok) {
        state.SkipWithError("no device or no effects");
        return;
    }
    // A plain key: effect index, state set and material in one integer.
    std::vector<std::pair<uint64_t, K7RenderInst *>> unsorted;
    for (int i = 0; i < kInstances; ++i) {
        const InstSpec &spec = s.scene.specs[static_cast<size_t>(i)];
        unsorted.emplace_back((uint64_t(spec.effect) << 32) | (uint64_t(spec.stateSet) << 16) | uint64_t(spec.material),
                              &s.records[static_cast<size_t>(i)]);
    }
    std::vector<std::pair<uint64_t, K7RenderInst *>> work(unsorted.size());
    for (auto _ : state) {
        std::copy(unsorted.begin(), unsorted.end(), work.begin());
        std::sort(work.begin(), work.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_StdSortPlainKeys2000)->Unit(benchmark::kMicrosecond);

// The fair anchor: the work of the engine's sort by hand for this scene. From the instances in
// the order of adding it gathers what orders them here (the effect's address, the three
// render-state words, the hash of the matrix block, which differs between every two instances,
// so nothing after it decides), composes one record of three words per instance, sorts the records
// with std::sort and binds the instances back into the array in their sorted order.
void BM_StdSortGatheredKeys2000(benchmark::State &state) {
    SortScene s;
    if (!s.scene.ok) {
        state.SkipWithError("no device or no effects");
        return;
    }
    struct Record {
        uint64_t words[3];
        K7RenderInst *inst;
    };
    std::vector<K7RenderInst *> array;
    for (K7RenderInst &record : s.records)
        array.push_back(&record);
    std::vector<Record> keys(array.size());
    for (auto _ : state) {
        for (size_t i = 0; i < array.size(); ++i) {
            const K7RenderInst *inst = array[i];
            const K7RenderStateBlock &key = inst->mRenderState;
            keys[i].words[0] = reinterpret_cast<uintptr_t>(inst->mpEffect);
            keys[i].words[1] = (uint64_t(key.GetWord(0)) << 32) | key.GetWord(1);
            keys[i].words[2] = (uint64_t(key.GetWord(2)) << 32) |
                               inst->mpParameters[K7EffectParameterInterface::eMatrices]->GetStateHash();
            keys[i].inst = array[i];
        }
        std::sort(keys.begin(), keys.end(), [](const Record &a, const Record &b) {
            if (a.words[0] != b.words[0])
                return a.words[0] < b.words[0];
            if (a.words[1] != b.words[1])
                return a.words[1] < b.words[1];
            return a.words[2] < b.words[2];
        });
        for (size_t i = 0; i < array.size(); ++i)
            array[i] = keys[i].inst;
        benchmark::DoNotOptimize(array.data());
    }
}
BENCHMARK(BM_StdSortGatheredKeys2000)->Unit(benchmark::kMicrosecond);

// The engine's sort of the pass, against the fair anchor (/fair) and, for the record, against the
// first anchor (/plain), which sorts keys made before its loop.
void BM_SortPass2000(benchmark::State &state, const char *anchor) {
    SortScene s;
    if (!s.scene.ok) {
        state.SkipWithError("no device or no effects");
        return;
    }
    K7RenderInstManager manager;
    for (K7RenderInst &record : s.records)
        manager.AddInst(kPass, &record);
    for (auto _ : state) {
        RenderFrameHeap::Get().Reset();
        manager.SortPass(kPass);
        benchmark::DoNotOptimize(manager.GetSortedPass(kPass));
    }
    SetAnchor(state, anchor);
}
BENCHMARK_CAPTURE(BM_SortPass2000, fair, "BM_StdSortGatheredKeys2000")->Unit(benchmark::kMicrosecond);
// The steady pass of instances kept from frame to frame with their sort keys, as a mesh's triangle
// sets keep theirs: the keys gathered at the first sort are read again, without a look at the
// instances' objects and blocks. Against the same steady pass by hand.
void BM_SortPassKeptKeys2000(benchmark::State &state) {
    SortScene s;
    if (!s.scene.ok) {
        state.SkipWithError("no device or no effects");
        return;
    }
    std::vector<K7KeptSortKey> keys(s.records.size());
    K7RenderInstManager manager;
    for (size_t i = 0; i < s.records.size(); ++i) {
        s.records[i].mpKeptKey = &keys[i];
        manager.AddInst(kPass, &s.records[i]);
    }
    for (auto _ : state) {
        RenderFrameHeap::Get().Reset();
        manager.SortPass(kPass);
        benchmark::DoNotOptimize(manager.GetSortedPass(kPass));
    }
    SetAnchor(state, "BM_KeptOrderByHand2000");
}
BENCHMARK(BM_SortPassKeptKeys2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SortPass2000, plain, "BM_StdSortPlainKeys2000")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SortPass2000, kept, "BM_KeptOrderByHand2000")->Unit(benchmark::kMicrosecond);

// The fields that order this scene (as BM_StdSortGatheredKeys2000 gathers them) with the
// instance's place in the order of adding.
template <int kWords>
struct WordsKey {
    uint64_t words[kWords];
    int32_t index;
};
using HandKey = WordsKey<3>;

// Word by word, then by the place in the order of adding.
template <int kWords>
bool WordsBefore(const WordsKey<kWords> &a, const WordsKey<kWords> &b) {
    for (int w = 0; w < kWords; ++w)
        if (a.words[w] != b.words[w])
            return a.words[w] < b.words[w];
    return a.index < b.index;
}

void GatherHandKeys(K7RenderInst *const *array, size_t count, HandKey *keys) {
    for (size_t i = 0; i < count; ++i) {
        const K7RenderInst *inst = array[i];
        const K7RenderStateBlock &key = inst->mRenderState;
        keys[i].words[0] = reinterpret_cast<uintptr_t>(inst->mpEffect);
        keys[i].words[1] = (uint64_t(key.GetWord(0)) << 32) | key.GetWord(1);
        keys[i].words[2] =
            (uint64_t(key.GetWord(2)) << 32) | inst->mpParameters[K7EffectParameterInterface::eMatrices]->GetStateHash();
        keys[i].index = static_cast<int32_t>(i);
    }
}

// The steady pass by hand: from the instances in the order of adding, gather the fields that
// order them, check that the order of the last sort still sorts them, and bind the instances in
// that order.
void BM_KeptOrderByHand2000(benchmark::State &state) {
    SortScene s;
    if (!s.scene.ok) {
        state.SkipWithError("no device or no effects");
        return;
    }
    std::vector<K7RenderInst *> added;
    for (K7RenderInst &record : s.records)
        added.push_back(&record);
    std::vector<HandKey> keys(added.size());
    GatherHandKeys(added.data(), added.size(), keys.data());
    std::sort(keys.begin(), keys.end(), WordsBefore<3>);
    std::vector<int32_t> order;
    for (const HandKey &key : keys)
        order.push_back(key.index);
    std::vector<K7RenderInst *> array(added.size());
    for (auto _ : state) {
        GatherHandKeys(added.data(), added.size(), keys.data());
        bool sorted = true;
        for (size_t i = 0; sorted && i + 1 < order.size(); ++i)
            sorted = WordsBefore<3>(keys[static_cast<size_t>(order[i])], keys[static_cast<size_t>(order[i + 1])]);
        if (!sorted)
            state.SkipWithError("the kept order no longer sorts");
        for (size_t i = 0; i < order.size(); ++i)
            array[i] = added[static_cast<size_t>(order[i])];
        benchmark::DoNotOptimize(array.data());
    }
}
BENCHMARK(BM_KeptOrderByHand2000)->Unit(benchmark::kMicrosecond);

// N instances of the sort scene's kind (40 effects, 5 state sets, a material per pair and a
// matrix block each, scattered in the order of adding) and two orders of adding them: as made and
// reversed.
struct ResortTable {
    InstScene scene;
    std::vector<InstBlock> matrices;
    std::vector<K7RenderInst> records;
    std::vector<K7RenderInst *> orders[2];
    explicit ResortTable(int count) : matrices(static_cast<size_t>(count)), records(static_cast<size_t>(count)) {
        for (int i = 0; i < count; ++i) {
            InstBlock &matrix = matrices[static_cast<size_t>(i)];
            for (int k = 0; k < 16; k += 5)
                matrix.mValues[k] = 1.0f;
            matrix.mValues[12] = 0.0004f * static_cast<float>(i);
            matrix.mValues[13] = 0.0001f * static_cast<float>(i / 2000);
            matrix.ComputeStateHash();
            const int effect = (i * 7) % kEffects, stateSet = (i / 3) % kStateSets;
            K7RenderInst &inst = records[static_cast<size_t>(i)];
            if (scene.ok)
                inst.mpEffect = scene.effects[static_cast<size_t>(effect)];
            inst.mRenderState = scene.stateSets[stateSet];
            inst.mpParameters[K7EffectParameterInterface::eMatrices] = &matrix;
            inst.mpParameters[K7EffectParameterInterface::eMaterial] =
                &scene.materials[static_cast<size_t>(effect * kStateSets + stateSet)];
            orders[0].push_back(&inst);
        }
        orders[1].assign(orders[0].rbegin(), orders[0].rend());
    }
};

// Gathers the keys of the instances in the order of adding, which alternates between the table's
// two orders, sorts them with std::sort and binds the instances back.
template <typename Key, void (*kGather)(K7RenderInst *const *, size_t, Key *), bool (*kBefore)(const Key &, const Key &)>
void SortGatheredKeysResorted(benchmark::State &state) {
    ResortTable t(static_cast<int>(state.range(0)));
    if (!t.scene.ok) {
        state.SkipWithError("no device or no effects");
        return;
    }
    const size_t count = t.records.size();
    std::vector<Key> keys(count);
    std::vector<K7RenderInst *> array(count);
    int frame = 0;
    for (auto _ : state) {
        const std::vector<K7RenderInst *> &added = t.orders[frame++ & 1];
        kGather(added.data(), count, keys.data());
        std::sort(keys.begin(), keys.end(), kBefore);
        for (size_t i = 0; i < count; ++i)
            array[i] = added[static_cast<size_t>(keys[i].index)];
        benchmark::DoNotOptimize(array.data());
    }
}

void BM_StdSortGatheredKeysResorted(benchmark::State &state) {
    SortGatheredKeysResorted<HandKey, GatherHandKeys, WordsBefore<3>>(state);
}
BENCHMARK(BM_StdSortGatheredKeysResorted)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// The same by hand with every field that orders a pass whatever it holds, not only those that
// decide in this scene: the layer of the instance's render object (0 without one), the effect's
// address, the three render-state words and the hashes of blocks 0 to 4 (0 for a missing one),
// gathered into one record per instance with its place in the order of adding, sorted with
// std::sort field by field, and bound back. The anchor above reads only the four fields that
// decide here, which a sort that does not know the scene cannot skip.
using FullHandKey = WordsKey<6>;

void GatherFullHandKeys(K7RenderInst *const *array, size_t count, FullHandKey *keys) {
    for (size_t i = 0; i < count; ++i) {
        const K7RenderInst *inst = array[i];
        auto hash = [inst](int kind) -> uint64_t {
            const K7EffectParameterInterface *block = inst->mpParameters[kind];
            return block != nullptr ? block->GetStateHash() : 0u;
        };
        const K7RenderStateBlock &key = inst->mRenderState;
        const int32_t layer = inst->mpRenderObject != nullptr ? inst->mpRenderObject->GetRenderLayer() : 0;
        keys[i].words[0] = uint64_t(uint32_t(layer) ^ 0x80000000u);
        keys[i].words[1] = reinterpret_cast<uintptr_t>(inst->mpEffect);
        keys[i].words[2] = (uint64_t(key.GetWord(0)) << 32) | key.GetWord(1);
        keys[i].words[3] = (uint64_t(key.GetWord(2)) << 32) | hash(0);
        keys[i].words[4] = (hash(1) << 32) | hash(2);
        keys[i].words[5] = (hash(3) << 32) | hash(4);
        keys[i].index = static_cast<int32_t>(i);
    }
}

void BM_StdSortAllFieldsResorted(benchmark::State &state) {
    SortGatheredKeysResorted<FullHandKey, GatherFullHandKeys, WordsBefore<6>>(state);
}
BENCHMARK(BM_StdSortAllFieldsResorted)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void SortPassResorted(benchmark::State &state, const std::string &anchor, bool keptKeys) {
    ResortTable t(static_cast<int>(state.range(0)));
    if (!t.scene.ok) {
        state.SkipWithError("no device or no effects");
        return;
    }
    std::vector<K7KeptSortKey> keys(keptKeys ? t.records.size() : 0);
    for (size_t i = 0; i < keys.size(); ++i)
        t.records[i].mpKeptKey = &keys[i];
    K7RenderInstManager manager;
    int frame = 0;
    for (auto _ : state) {
        RenderFrameHeap::Get().Reset();
        manager.ClearAll();
        for (K7RenderInst *inst : t.orders[frame++ & 1])
            manager.AddInst(kPass, inst);
        manager.SortPass(kPass);
        benchmark::DoNotOptimize(manager.GetSortedPass(kPass));
    }
    SetAnchor(state, anchor + ("/" + std::to_string(state.range(0))));
}

void BM_SortPassResorted(benchmark::State &state, const std::string &anchor) { SortPassResorted(state, anchor, false); }
BENCHMARK_CAPTURE(BM_SortPassResorted, fair, std::string("BM_StdSortAllFieldsResorted"))
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMicrosecond);
// The earlier figure, against the anchor that reads only the fields deciding in this scene.
BENCHMARK_CAPTURE(BM_SortPassResorted, fourfields, std::string("BM_StdSortGatheredKeysResorted"))
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMicrosecond);

// The same with instances kept with their sort keys (as a mesh's are): the sort reads the kept
// words instead of gathering them.
void BM_SortPassResortedKeptKeys(benchmark::State &state) {
    SortPassResorted(state, "BM_StdSortAllFieldsResorted", true);
}
BENCHMARK(BM_SortPassResortedKeptKeys)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// A frame in which one instance moved (its matrix block's hash changed), a different one each
// frame: the kept order no longer sorts, but all keys but one are still in it. For the record
// beside BM_SortPassResorted (no anchor: a sort by hand would sort from scratch).
void BM_SortPassOneMoved(benchmark::State &state) {
    ResortTable t(static_cast<int>(state.range(0)));
    if (!t.scene.ok) {
        state.SkipWithError("no device or no effects");
        return;
    }
    K7RenderInstManager manager;
    for (K7RenderInst *inst : t.orders[0])
        manager.AddInst(kPass, inst);
    manager.SortPass(kPass);
    size_t moved = 0;
    for (auto _ : state) {
        RenderFrameHeap::Get().Reset();
        InstBlock &matrix = t.matrices[moved];
        matrix.mValues[14] += 1.0f;
        matrix.ComputeStateHash();
        moved = (moved + 997) % t.matrices.size();
        manager.SortPass(kPass);
        benchmark::DoNotOptimize(manager.GetSortedPass(kPass));
    }
}
BENCHMARK(BM_SortPassOneMoved)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace
