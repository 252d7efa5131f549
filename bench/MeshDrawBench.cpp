// The mesh draw on the call recorder (CPU only), beside the same draws issued on the layer by hand:
// - BM_MeshDrawFrame: one frame of a scene of 200 mesh objects with 10 triangle sets each (2,000
//   sets over 10 shared meshes), 16 point lights in 4 light groups and one shadow-casting light in
//   the first group with 4 shadow casters: every object's Render with the main view's passes
//   (depth pre-pass, main, shadow receiving), the casters again for their shadow map (pass 6),
//   then the passes sorted and drawn, the manager emptied and the frame heap reset. Counters:
//   sets and instances per frame, engine-heap calls per steady frame (goal 0), shared blocks per
//   object and per-set blocks per set.
// - BM_MeshDrawBoundByHand, the fair anchor: the draws of one engine frame recorded once in their
//   sorted order (object, pass shaders, merged render-state key, buffers, range); each frame every
//   object's place and texture gathered, its world-view-projection matrix composed, and the draws
//   bound on the graphics layer directly, each binding only when it differs from the draw before.
// - BM_MeshDrawByHand, the plain anchor kept for the record: the instances one frame made, already
//   sorted, issued on the effect layer: each effect begun once per run of instances, each pass,
//   every draw (it leaves out the filling and hashing of the blocks, and keeps the effect layer).
// The goal: at most 1.5 times the fair anchor per set (calls/frame: device calls of each side).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchAnchor.h"
#include "RecorderSceneBench.h"
#include "Core/Heap.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7HlslEffect_D3D.h"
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

void BM_MeshDrawFrame(benchmark::State &state, const char *anchor) {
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
    state.counters["instances_built"] = double(counters.mInstanceBuilds - before.mInstanceBuilds) / frames;
    state.counters["matrix_fills"] = double(counters.mMatrixFills - before.mMatrixFills) / frames;
    state.counters["object_blocks/object"] =
        double(counters.mObjectBlocks - before.mObjectBlocks) / frames / double(kObjects + kCasters);
    state.counters["set_blocks/set"] =
        double(counters.mSetBlocks - before.mSetBlocks) / frames / (kSets + kCasters * kSetsPerMesh);
    state.counters["ns/set"] = benchmark::Counter(kSets, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
    state.counters["calls/frame"] = static_cast<double>(RecordBenchCalls([&world] { world.Frame(); }).size());
    SetAnchor(state, anchor);
}
// Against the draws gathered, composed and bound by hand on the graphics layer (fair), and, for
// the record, against the same instances issued through the effects (plain).
BENCHMARK_CAPTURE(BM_MeshDrawFrame, fair, "BM_MeshDrawBoundByHand")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MeshDrawFrame, plain, "BM_MeshDrawByHand")->Unit(benchmark::kMicrosecond);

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

// One frame's draws as the graphics layer sees them, recorded once from the engine's sorted
// instances: which object, the pass's shaders and declaration, the merged render-state key, the
// streams, indices and range. Each frame the hand anchor gathers every object's place and
// texture, composes its world-view-projection matrix and binds what differs from the last draw.
struct HandMeshDraws {
    struct Draw {
        int object;
        const K7HlslEffect_D3D::Pass *pass;
        K7RenderStateBlock key;
        K7VertexBuffer *streams[2]; // the buffer feeding each of the pass's two streams
        K7IndexBuffer *indices;
        uint32_t minIndex, vertexCount, start, count;
        D3DPRIMITIVETYPE type;
    };
    struct Run {
        size_t first, end;
        const K7HlslEffect_D3D::Pass *pass;
    };
    MeshWorld &world;
    std::vector<RenderObject_Mesh *> objects; // every object once, casters included
    std::vector<Draw> draws;
    std::vector<Run> runs;
    std::vector<Matrix4> composed;
    std::vector<IDirect3DTexture9 *> gathered;
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    bool ok = false;

    explicit HandMeshDraws(MeshWorld &meshWorld) : world(meshWorld) {
        objects = world.objects;
        const std::vector<K7RenderInst *> kept =
            world.KeepBatches(kViewMask | kShadowMask, [this] { world.Submit(); });
        for (size_t i = 0; i < kept.size();) {
            auto *effect = static_cast<K7HlslEffect_D3D *>(kept[i]->mpEffect);
            size_t j = i;
            while (j < kept.size() && kept[j]->mpEffect == kept[i]->mpEffect)
                ++j;
            if (effect == nullptr || effect->BeginCurrentTechnique() != 1)
                return;
            effect->BeginPass(0);
            const K7HlslEffect_D3D::Pass *pass = effect->GetCurrentPass();
            effect->EndPassAndResetParameters();
            effect->EndTechnique();
            if (pass == nullptr)
                return;
            runs.push_back(Run{draws.size(), draws.size() + (j - i), pass});
            for (size_t k = i; k < j; ++k) {
                const K7RenderInst &inst = *kept[k];
                const auto at = std::find(objects.begin(), objects.end(), inst.mpRenderObject);
                if (at == objects.end() || pass->mStreamFlags != 0x3 || inst.mpRanges == nullptr ||
                    inst.mpRanges->mpNext != nullptr)
                    return;
                // Each stream is fed by the first buffer of the list that has an element for it.
                K7VertexBuffer *streams[2] = {};
                for (int stream = 0; stream < 2; ++stream)
                    for (const K7RenderInst::VertexBufferLink *link = inst.mpVertexBuffers;
                         link != nullptr && streams[stream] == nullptr; link = link->mpNext)
                        if (link->mpBuffer != nullptr && link->mpBuffer->mElements[stream].mComponentType != 0)
                            streams[stream] = link->mpBuffer;
                if (streams[0] == nullptr || streams[1] == nullptr)
                    return;
                const K7RenderInst::Range &range = *inst.mpRanges;
                draws.push_back(Draw{static_cast<int>(at - objects.begin()), pass,
                                     K7RenderStateBlock::Merge(inst.mRenderState, pass->mStateBlock, pass->mStateMask),
                                     {streams[0], streams[1]}, inst.mpIndexBuffer, inst.mMinIndex,
                                     inst.mMaxIndex - inst.mMinIndex + 1, range.mStart, range.mCount,
                                     static_cast<D3DPRIMITIVETYPE>(range.mPrimitiveType)});
            }
            i = j;
        }
        world.manager.ClearAll();
        RenderFrameHeap::Reset();
        composed.resize(objects.size());
        gathered.resize(objects.size());
        RenderDevice::SetVertexDeclaration(runs.empty() ? 0x3 : runs.front().pass->mStreamFlags);
        declaration = RenderDevice::GetDevice()->State().declaration;
        ok = !draws.empty() && declaration != nullptr;
    }

    void Frame() {
        // Gather and compose: each object's world matrix from its agent, then the camera's.
        const Matrix4 viewProjection = world.camera->GetViewMatrix() * world.camera->GetProjectionMatrix();
        for (size_t o = 0; o < objects.size(); ++o) {
            RenderObject_Mesh *object = objects[o];
            const Transform &place = object->GetAgent()->GetWorldTransform();
            Vector3 axes;
            object->GetAxisScale(axes);
            Matrix4 placed;
            placed.SetScaleRotationTranslation3(axes * object->GetObjectScale(), place.mRot, place.mTrans);
            composed[o] = placed * viewProjection;
            K7Texture *texture = object->mTextureInstances[0].mhTexture.GetObject();
            gathered[o] = texture != nullptr ? texture->GetD3DTexture() : nullptr;
        }
        // Bind what differs from the draw before, and draw.
        IDirect3DDevice9 *device = RenderDevice::GetDevice();
        device->BeginScene();
        for (const Run &run : runs) {
            device->SetVertexDeclaration(declaration);
            device->SetVertexShader(run.pass->mpVertexShader);
            device->SetPixelShader(run.pass->mpPixelShader);
            int object = -1;
            IDirect3DTexture9 *texture = nullptr;
            K7VertexBuffer *streams[2] = {};
            K7IndexBuffer *indices = nullptr;
            for (size_t k = run.first; k < run.end; ++k) {
                const Draw &draw = draws[k];
                RenderDevice::ApplyRenderStateBlock(draw.key);
                if (draw.object != object) {
                    object = draw.object;
                    device->SetVertexShaderConstantF(10, &composed[static_cast<size_t>(object)].m[0][0], 4);
                }
                if (gathered[static_cast<size_t>(object)] != texture) {
                    texture = gathered[static_cast<size_t>(object)];
                    device->SetTexture(0, texture);
                }
                for (int stream = 0; stream < 2; ++stream) {
                    K7VertexBuffer *buffer = draw.streams[stream];
                    if (buffer != streams[stream]) {
                        streams[stream] = buffer;
                        device->SetStreamSource(static_cast<UINT>(stream), buffer->mpVertexBuffer,
                                                static_cast<UINT>(buffer->mElements[stream].mOffset),
                                                static_cast<UINT>(buffer->mVertSize));
                    }
                }
                if (draw.indices != indices) {
                    indices = draw.indices;
                    device->SetIndices(indices->mpIndexBuffer);
                }
                device->DrawIndexedPrimitive(draw.type, 0, draw.minIndex, draw.vertexCount, draw.start, draw.count);
            }
            device->SetStreamSource(0, nullptr, 0, 0);
            device->SetStreamSource(1, nullptr, 0, 0);
            device->SetVertexShader(nullptr);
            device->SetPixelShader(nullptr);
            device->SetIndices(nullptr);
            if (texture != nullptr)
                device->SetTexture(0, nullptr);
        }
        device->EndScene();
        RenderFrameHeap::Reset();
    }
};

void BM_MeshDrawBoundByHand(benchmark::State &state) {
    MeshWorld world;
    if (!world.ok) {
        state.SkipWithError("the scene could not be made");
        return;
    }
    world.Frame();
    HandMeshDraws hand(world);
    if (!hand.ok) {
        state.SkipWithError("the frame's draws could not be recorded");
        return;
    }
    hand.Frame();
    for (auto _ : state)
        hand.Frame();
    state.counters["draws"] = static_cast<double>(hand.draws.size());
    state.counters["calls/frame"] = static_cast<double>(RecordBenchCalls([&hand] { hand.Frame(); }).size());
    state.counters["ns/set"] = benchmark::Counter(kSets, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_MeshDrawBoundByHand)->Unit(benchmark::kMicrosecond);

} // namespace
