// The mesh draw on the call recorder (CPU only), beside the same draws issued on the layer by hand:
// - BM_MeshDrawFrame: one frame of a scene of 200 mesh objects with 10 triangle sets each (2,000
//   sets over 10 shared meshes), 16 point lights in 4 light groups and one shadow-casting light in
//   the first group with 4 shadow casters: every object's Render with the main view's passes
//   (depth pre-pass, main, shadow receiving), the casters again for their shadow map (pass 6),
//   then the passes sorted and drawn, the manager emptied and the frame heap reset. Counters:
//   sets and instances per frame, engine-heap calls per steady frame (goal 0), shared blocks per
//   object and per-set blocks per set.
// - BM_MeshDrawByHand, the anchor: the instances one frame made, already sorted, issued on the
//   effect layer directly: each effect begun once per run of instances, each pass, every draw.
// The goal: at most 1.5 times the anchor per set.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchAnchor.h"
#include "RecorderSceneBench.h"
#include "Core/Heap.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/K7ShadowLight.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"

namespace {

constexpr int kObjects = 200;
constexpr int kMeshes = 10;
constexpr int kSetsPerMesh = 10;
constexpr int kLights = 16;
constexpr int kGroups = 4;
constexpr int kCasters = 4;
constexpr uint32_t kViewMask = (1u << 0) | (1u << 3) | (1u << 7);
constexpr uint32_t kShadowMask = 1u << 6;

// One effect: positions by the world-view-projection matrix, the diffuse texture.
std::string Manifest(int32_t type) {
    return RecorderBenchManifest(type, "mov oC0, r0", "pixel Sampler_sDiffuseMap 0\n");
}

// An effect type whose variants do not exist (allowed variance 0): every set asks for the base.
int32_t PlainEffectType() {
    for (int32_t type = 0; type < 56; ++type)
        if (K7EffectManager::GetAllowedVariance(type) == 0 && K7EffectManager::GetEffectFileName(type) != nullptr)
            return type;
    return -1;
}

struct MeshWorld : RecorderSceneBench {
    std::vector<std::unique_ptr<LightInstance>> lights;
    std::vector<RenderObject_Mesh *> objects;
    std::vector<RenderObject_Mesh *> casters;
    bool ok = false;

    MeshWorld() {
        int32_t type = -1;
        if (!Start([&type] {
                type = PlainEffectType();
                return type < 0 ? std::string() : Manifest(type);
            }))
            return;
        ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
        const Handle<K7EffectBinary> effect = K7EffectManager::GetEffectVariant(type, 0, 0);
        if (effect.GetObject() == nullptr || effect.GetObject()->GetEffect() == nullptr)
            return;
        cache->AddCachedObject(String("bench.d3dtx"), new K7Texture());
        for (int m = 0; m < kMeshes; ++m)
            if (!MakeMesh(*cache, m, effect))
                return;

        auto *made = new Scene();
        made->mName = "meshes.scene";
        made->AddAgent(String("eye"), Handle<PropertySet>())
            ->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(), Vector3(0, 5, 60));
        for (int i = 0; i < kObjects; ++i)
            made->AddAgent(String(("mesh_" + std::to_string(i)).c_str()), Handle<PropertySet>())
                ->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(),
                                                        Vector3(float(i % 20) * 3.0f - 30.0f, 0, float(i / 20) * 3.0f));
        for (int i = 0; i < kLights + 1; ++i)
            made->AddAgent(String(("lamp_" + std::to_string(i)).c_str()), Handle<PropertySet>())
                ->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(),
                                                        Vector3(float(i % 4) * 15.0f - 22.0f, 4, float(i / 4) * 8.0f));
        cache->AddCachedObject(String("meshes.scene"), made);
        scene = made;
        scene->Initialize();
        camera->SetAgent(Agent::FindAgent(Symbol("eye")));

        for (int i = 0; i < kLights + 1; ++i) {
            Agent *lamp = Agent::FindAgent(Symbol(("lamp_" + std::to_string(i)).c_str()));
            if (lamp == nullptr)
                return;
            auto light = std::make_unique<LightInstance>(scene, lamp);
            light->mLightType.mLightType = i == kLights ? LightType::ePointShadows : LightType::ePoint;
            light->mMaxDistance = 20.0f;
            const Symbol group(("group_" + std::to_string(i % kGroups)).c_str());
            scene->GetLightGroup(group, true)->AddLight(light.get());
            if (i == kLights)
                scene->mShadowMaps.AddLight(light.get()).mbHasShadowMaps = true;
            lights.push_back(std::move(light));
        }
        for (int i = 0; i < kObjects; ++i) {
            Agent *agent = Agent::FindAgent(Symbol(("mesh_" + std::to_string(i)).c_str()));
            if (agent == nullptr)
                return;
            auto *object = new RenderObject_Mesh(nullptr);
            object->mpAgent = agent;
            agent->mpNode->AddObjData(object, Symbol("bench mesh"));
            object->SetMesh(Handle<D3DMesh>(String(("bench" + std::to_string(i % kMeshes) + ".d3dmesh").c_str())));
            object->mbCulling = false;
            object->mTextureInstances[0].mLightingGroup = Symbol(("group_" + std::to_string(i % kGroups)).c_str());
            if (i % kGroups == 0 && int(casters.size()) < kCasters) {
                object->mbCastShadows = true;
                casters.push_back(object);
            }
            objects.push_back(object);
        }
        RenderFrameHeap::Get().SetPageSize(1 << 22);
        ok = true;
    }

    bool MakeMesh(ObjCacheMgr &cache, int m, const Handle<K7EffectBinary> &effect) {
        IDirect3DDevice9 *device = RenderDevice::GetDevice();
        auto *mesh = new D3DMesh();
        mesh->mName = ("bench" + std::to_string(m) + ".d3dmesh").c_str();
        mesh->mDiffuseTextureNames.Add(String("bench.d3dtx"));
        const float quad[4][5] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {1, -1, 0, 1, 1}, {-1, -1, 0, 0, 1}};
        mesh->mpPositions = new K7VertexBuffer();
        void *bytes = nullptr;
        if (device->CreateVertexBuffer(sizeof(quad), 0, 0, D3DPOOL_MANAGED, &mesh->mpPositions->mpVertexBuffer, nullptr) !=
                D3D_OK ||
            mesh->mpPositions->mpVertexBuffer->Lock(0, 0, &bytes, 0) != D3D_OK)
            return false;
        std::memcpy(bytes, quad, sizeof(quad));
        mesh->mpPositions->mpVertexBuffer->Unlock();
        mesh->mpPositions->mNumVerts = 4;
        mesh->mpPositions->mVertSize = 20;
        mesh->mpPositions->mElements[0] = {0, 3, 1};
        mesh->mpPositions->mElements[1] = {12, 2, 1};
        const uint16_t triangles[6] = {0, 2, 1, 0, 3, 2};
        mesh->mpIndices = new K7IndexBuffer();
        if (device->CreateIndexBuffer(sizeof(triangles), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                      &mesh->mpIndices->mpIndexBuffer, nullptr) != D3D_OK ||
            mesh->mpIndices->mpIndexBuffer->Lock(0, 0, &bytes, 0) != D3D_OK)
            return false;
        std::memcpy(bytes, triangles, sizeof(triangles));
        mesh->mpIndices->mpIndexBuffer->Unlock();
        mesh->mpIndices->mNumIndicies = 6;
        mesh->mpIndices->mIndexSize = 2;
        for (int s = 0; s < kSetsPerMesh; ++s) {
            D3DMesh::TriangleSet set;
            set.mAlphaMode = BlendMode::eNormal;
            set.mDiffuseTextureIndex = 0;
            set.mNumPrimitives = 2;
            set.mMaxVertIndex = 3;
            set.mBoundingSphere.mRadius = 1.5f;
            set.mBoundingSphere.mCenter = Vector3(0, 0, 0.1f * float(s));
            for (int slot : {0, 3, 6, 7, 8})
                set.mPassEffects[slot] = effect;
            mesh->mTriangleSets.Add(set);
        }
        mesh->mEffectQualityLevel = K7EffectManager::GetQualityLevel();
        cache.AddCachedObject(mesh->mName, mesh);
        return true;
    }

    ~MeshWorld() {
        for (RenderObject_Mesh *object : objects)
            if (Agent *agent = object->GetAgent())
                agent->mpNode->RemoveObjData<RenderObject_Mesh>(Symbol("bench mesh"));
        objects.clear();
        lights.clear();
        Stop();
    }

    // Submission: the main view's passes for every object, the shadow map's pass for the casters.
    void Submit() {
        const RenderObjectContext view{&manager, kViewMask, camera.get(), nullptr, false};
        for (RenderObject_Mesh *object : objects)
            object->Render(view);
        const RenderObjectContext shadow{&manager, kShadowMask, camera.get(), nullptr, false};
        for (RenderObject_Mesh *object : casters)
            object->Render(shadow);
    }
    void Frame() {
        RecorderSceneBench::Frame(kViewMask | kShadowMask, [this] { Submit(); });
    }
};

constexpr double kSets = double(kObjects * kSetsPerMesh);

void BM_MeshDrawFrame(benchmark::State &state) {
    MeshWorld world;
    if (!world.ok) {
        state.SkipWithError("the scene could not be made");
        return;
    }
    world.Frame();
    world.Frame();
    RenderObject_Mesh::DrawCounters &counters = RenderObject_Mesh::GetDrawCounters();
    const RenderObject_Mesh::DrawCounters before = counters;
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state)
        world.Frame();
    const double frames = double(state.iterations());
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls) / frames;
    state.counters["instances"] = double(counters.mInstances - before.mInstances) / frames;
    state.counters["object_blocks/object"] =
        double(counters.mObjectBlocks - before.mObjectBlocks) / frames / double(kObjects + kCasters);
    state.counters["set_blocks/set"] =
        double(counters.mSetBlocks - before.mSetBlocks) / frames / (kSets + kCasters * kSetsPerMesh);
    state.counters["ns/set"] = benchmark::Counter(kSets, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
    SetAnchor(state, "BM_MeshDrawByHand");
}
BENCHMARK(BM_MeshDrawFrame)->Unit(benchmark::kMicrosecond);

void BM_MeshDrawByHand(benchmark::State &state) {
    MeshWorld world;
    if (!world.ok) {
        state.SkipWithError("the scene could not be made");
        return;
    }
    world.Frame();
    // One frame's instances, sorted, kept.
    const std::vector<K7RenderInst *> draws = world.KeepBatches(kViewMask | kShadowMask, [&world] { world.Submit(); });
    DrawBatchesByHand(draws);
    for (auto _ : state)
        DrawBatchesByHand(draws);
    state.counters["instances"] = double(draws.size());
    state.counters["ns/set"] = benchmark::Counter(kSets, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
    world.manager.ClearAll();
}
BENCHMARK(BM_MeshDrawByHand)->Unit(benchmark::kMicrosecond);

} // namespace
