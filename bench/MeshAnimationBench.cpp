// Mesh animation speed, each beside its anchor in the same run, on the graphics layer's recorder:
// - one vertex-animation pass of a mesh object over a 10,000-vertex mesh with 1, 3 and 8
//   position animations (the first full-weight from vertex 0 over every vertex, the others at
//   half weight over 1,000 vertices each), written into the object's dynamic buffer; anchor: the
//   same blend by hand over float arrays written into a buffer of the same kind (goal: at most
//   1.5 times). "heap_calls" counts engine-heap calls in the timed passes (goal 0) and "copies"
//   the accumulator copies per pass (goal 0 with one animation);
// - the texture parameters of 100 objects x 4 textures x 3 float mixers evaluated into their
//   fields; anchor: the same mixers evaluated into plain floats (goal: at most 1.5 times).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Animation/Playback/PlaybackController.h"
#include "Animation/Mixers/VertexSampleMixer.h"
#include "Animation/Values/SingleValue.h"
#include "BenchAnchor.h"
#include "Core/Console.h"
#include "Core/Heap.h"
#include "Platform/D3D9/D3D9.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"
#include "bench/HeldWorld.h"

namespace {

using PC = PlaybackController;
// Vertices in the mesh and in each partial animation. Animation i starts at i * kSpan, so at most
// ten animations fit; the largest case, eight, ends at vertex 8,000.
constexpr int32_t kVerts = 10000, kSpan = 1000;

// The recording device, cache, controllers and values one benchmark needs, built afresh for each
// run. Objects and mixers that use the values have to go before the world does.
struct AnimWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    // Held by pointer so that the constructor can make it after type registration and the
    // destructor can drop it before the device shuts down.
    std::unique_ptr<ObjCacheMgr> cache;
    std::unique_ptr<RenderObject_Mesh> object;
    // Owns the animation values. The same raw pointers are also wrapped in Ptr for the objects and
    // mixers, which are therefore released before this list is cleared.
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> values;
    std::vector<Ptr<PC>> controllers;
    // Result of creating the device; the vertex benchmarks skip with an error when it is false.
    bool ok = false;

    AnimWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        // Settings are reset both before the device is made and after it is shut down, so nothing
        // configured here carries over into the next benchmark.
        RenderDevice::ResetProcessDefaults();
        ok = RenderDevice::CreateRecording({.mWindowSize = Vector2(64.0f, 64.0f), .mbResourcesOnly = false});
        cache = std::make_unique<ObjCacheMgr>();
    }
    // Users go before what they use: the object first, then the values and controllers it was
    // given, then the cache holding its mesh, and the device last, because the buffers were made
    // on it.
    ~AnimWorld() {
        object.reset();
        values.clear();
        controllers.clear();
        PC::KillAll();
        cache.reset();
        RenderDevice::Shutdown();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
    }
    // Makes an active controller of length 1 whose contribution is the blend weight. The list
    // keeps a reference too, so the controller outlives the caller's Ptr.
    Ptr<PC> Controller(float weight) {
        Ptr<PC> c(PC::New());
        c->SetLength(1.0f);
        c->SetContribution(weight);
        c->SetActive(true, true);
        controllers.push_back(c);
        return c;
    }
};

// Repeatable coordinates, three floats per vertex, from 0 to 0.999. The same n and seed give the
// same data, which lets the engine and the hand blend work on equal input. Seed 99 starts at 1287
// % 1000, or 0.287, followed by 0.294.
std::vector<float> Points(int32_t n, int seed) {
    std::vector<float> p(size_t(3 * n));
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = 0.001f * float((int(i) * 7 + seed * 13) % 1000);
    return p;
}

// Copies packed floats into a new sample buffer. The length of p must be a multiple of three, and
// the copy relies on a sample item being three contiguous floats: 30,000 floats become 10,000
// items.
K7PositionSample SampleOf(const std::vector<float> &p) {
    K7PositionSample s(K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator));
    s.GetSampleData()->Resize(int32_t(p.size() / 3));
    std::memcpy(s.GetSampleData()->GetItemMutable(0), p.data(), p.size() * sizeof(float));
    return s;
}

// A range of vertices, counted in vertices rather than floats, and its blend weight.
struct Animation {
    int32_t start, count;
    float weight;
};
// For n = 3 this gives {0, 10000, 1}, {1000, 1000, 0.5} and {2000, 1000, 0.5}. The partial spans
// never overlap one another, so a vertex is blended at most once over the first animation.
std::vector<Animation> AnimationsFor(int n) {
    std::vector<Animation> a = {{0, kVerts, 1.0f}};
    for (int i = 1; i < n; ++i)
        a.push_back({i * kSpan, kSpan, 0.5f});
    return a;
}

void BM_MeshVertexAnimation(benchmark::State &state) {
    const int n = int(state.range(0));
    AnimWorld world;
    if (!world.ok) {
        state.SkipWithError("no device");
        return;
    }
    auto *mesh = new D3DMesh();
    mesh->mAnimatedVertexCount = kVerts;
    // Seed 99 differs from the animations' seeds 0 to 7, so the rest pose is not equal to any
    // animated data.
    mesh->mRestPositions = SampleOf(Points(kVerts, 99));
    mesh->mRestNormals = K7NormalSample();
    const std::vector<Animation> animations = AnimationsFor(n);
    for (size_t i = 0; i < animations.size(); ++i) {
        D3DMesh::VertexAnimation a;
        a.mName = Symbol(("anim" + std::to_string(i)).c_str());
        a.mStartIndex = animations[i].start;
        a.mNumVertices = animations[i].count;
        mesh->mVertexAnimations.Add(a);
    }
    // The object's handle below is made from this name alone, so the mesh is put in the cache
    // first.
    world.cache->AddCachedObject(String("bench.d3dmesh"), mesh);
    world.object = std::make_unique<RenderObject_Mesh>(nullptr);
    RenderObject_Mesh &object = *world.object;
    object.mhD3DMesh = Handle<D3DMesh>(String("bench.d3dmesh"));
    object.CreateAnimatedVertexBuffers();
    for (size_t i = 0; i < animations.size(); ++i) {
        auto *v = new SingleValue<K7PositionSample>(SampleOf(Points(animations[i].count, int(i))));
        // The shared symbol is what ties this value to the mesh entry with its start index and
        // count.
        v->mName = mesh->mVertexAnimations[int32_t(i)].mName;
        // The value's kind sits in the top byte of the flags: 'A' is 0x41, giving 0x41000000.
        v->mFlags = uint32_t('A') << 24;
        world.values.emplace_back(v);
        Ptr<PC> c = world.Controller(animations[i].weight);
        object.AddAnimatedVertexValue(c.get(), Ptr<AnimationValueInterfaceBase>(v));
    }
    // One untimed pass takes the first-use work. Both counters are read after it, so they cover
    // the timed passes alone.
    object.ApplyVertexAnimation();
    const int64_t copies = object.mAccumulatorCopies;
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state) {
        object.ApplyVertexAnimation();
        benchmark::DoNotOptimize(object.mbPositionsAnimated);
    }
    // A total over all iterations, while "copies" is divided by the iteration count; a single heap
    // call anywhere in the loop therefore shows.
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    state.counters["copies"] =
        benchmark::Counter(double(object.mAccumulatorCopies - copies), benchmark::Counter::kAvgIterations);
    SetAnchor(state, "BM_HandVertexBlend/" + std::to_string(n));
}
BENCHMARK(BM_MeshVertexAnimation)->Arg(1)->Arg(3)->Arg(8)->Unit(benchmark::kMicrosecond);

// Uses the world only for its device; the blend runs on plain arrays with the same seeds, ranges
// and weights as the engine's case.
void BM_HandVertexBlend(benchmark::State &state) {
    const int n = int(state.range(0));
    AnimWorld world;
    if (!world.ok) {
        state.SkipWithError("no device");
        return;
    }
    const std::vector<float> rest = Points(kVerts, 99);
    const std::vector<Animation> animations = AnimationsFor(n);
    std::vector<std::vector<float>> values;
    for (size_t i = 0; i < animations.size(); ++i)
        values.push_back(Points(animations[i].count, int(i)));
    // Sized for the whole mesh and allocated before timing, so the loop itself allocates nothing.
    std::vector<float> acc(rest.size()), scratch(rest.size());
    K7VertexBuffer out;
    // The stride of 12 bytes is three floats, matching the packed layout copied in below.
    out.Init(kVerts, 12, K7VertexBuffer::ePositions, K7VertexBuffer::eDynamic);
    for (auto _ : state) {
        // The first animation replaces everything; the others blend over their spans.
        const float *result = rest.data();
        for (size_t i = 0; i < animations.size(); ++i) {
            const Animation &a = animations[i];
            // What a mixer hands over: the value's samples in a buffer of the animation's own.
            std::memcpy(scratch.data(), values[i].data(), values[i].size() * sizeof(float));
            // The first animation covers every vertex at full weight, so a copy replaces the blend
            // and the rest pose is not read.
            if (i == 0) {
                std::memcpy(acc.data(), scratch.data(), values[i].size() * sizeof(float));
                result = acc.data();
                continue;
            }
            // The start is in vertices and the array in floats: start 1000 is float 3000.
            float *to = acc.data() + 3 * size_t(a.start);
            // Moves each float towards the sample by the weight. For animation 1 the first float
            // goes from 0 towards 0.013 at weight 0.5 and ends at 0.0065.
            for (size_t k = 0; k < values[i].size(); ++k)
                to[k] += a.weight * (scratch[k] - to[k]);
        }
        if (out.Lock(false)) {
            std::memcpy(out.mpLockedData, result, rest.size() * sizeof(float));
            out.Unlock();
        }
        benchmark::DoNotOptimize(out.mpLockedData);
    }
}
BENCHMARK(BM_HandVertexBlend)->Arg(1)->Arg(3)->Arg(8)->Unit(benchmark::kMicrosecond);

// Together 100 * 4 * 3 = 1,200 mixers, the number the anchor evaluates as well.
constexpr int kAgents = 100, kTextures = 4, kMixers = 3;

void BM_MeshTextureValues(benchmark::State &state) {
    AnimWorld world;
    auto *mesh = new D3DMesh();
    world.cache->AddCachedObject(String("bench.d3dmesh"), mesh);
    std::vector<std::unique_ptr<RenderObject_Mesh>> agents;
    Ptr<PC> c = world.Controller(0.5f);
    // Three different kinds for the top byte of the flags, one per mixer of a texture; 17 becomes
    // 0x11000000.
    const int kinds[kMixers] = {17, 18, 21};
    for (int a = 0; a < kAgents; ++a) {
        agents.push_back(std::make_unique<RenderObject_Mesh>(nullptr));
        RenderObject_Mesh &object = *agents.back();
        object.mhD3DMesh = Handle<D3DMesh>(String("bench.d3dmesh"));
        for (int t = 0; t < kTextures; ++t) {
            RenderObject_Mesh::TextureInstance instance;
            instance.mTextureNameSymbol = Symbol(("tex" + std::to_string(t)).c_str());
            object.mTextureInstances.Add(std::move(instance));
            for (int m = 0; m < kMixers; ++m) {
                auto *v = new SingleValue<float>(0.01f * float(a + t + m));
                // The value finds its texture by name, so the instance has to be added to the
                // object before its values.
                v->mName = object.mTextureInstances[t].mTextureNameSymbol;
                v->mFlags = uint32_t(kinds[m]) << 24;
                world.values.emplace_back(v);
                object.AddAnimatedTextureValue(c.get(), Ptr<AnimationValueInterfaceBase>(v));
            }
        }
    }
    for (auto _ : state)
        for (auto &object : agents)
            object->ApplyAnimatedTextureValues();
    SetAnchor(state, "BM_TextureMixersIntoFloats");
    // The objects go while the world's values, controllers, cache and device still stand.
    agents.clear();
}
BENCHMARK(BM_MeshTextureValues)->Unit(benchmark::kMicrosecond);

// Evaluates the same number of float mixers with no mesh object around them, leaving the cost of
// the mixing itself.
void BM_TextureMixersIntoFloats(benchmark::State &state) {
    AnimWorld world;
    Ptr<PC> c = world.Controller(0.5f);
    std::vector<std::unique_ptr<AnimationMixerBase>> mixers;
    for (int i = 0; i < kAgents * kTextures * kMixers; ++i) {
        auto *v = new SingleValue<float>(0.01f * float(i % 7));
        world.values.emplace_back(v);
        AnimationMixer<float> *m = AnimationMixer<float>::CreateMixer(0);
        m->AddValue(c.get(), Ptr<AnimationValueInterfaceBase>(v), 1.0f, AnimationValueAddRange());
        mixers.emplace_back(m);
    }
    std::vector<float> fields(mixers.size(), 0.0f);
    for (auto _ : state) {
        for (size_t i = 0; i < mixers.size(); ++i) {
            ComputedValue<float> out;
            mixers[i]->ComputeValue(&out, 0.0f, 1.0f);
            // A contribution of 0 keeps the field and 1 replaces it, with the additive part put on
            // top unscaled. Fields carry over between iterations: at contribution 0.5, a value of
            // 0.06 takes a field from 0 to 0.03, then 0.045.
            fields[i] = fields[i] + (out.mValue - fields[i]) * out.mContribution + out.mAdditiveValue;
        }
        benchmark::DoNotOptimize(fields.data());
    }
    // The mixers hold the world's values, so they are freed before the world clears them.
    mixers.clear();
}
BENCHMARK(BM_TextureMixersIntoFloats)->Unit(benchmark::kMicrosecond);

} // namespace
