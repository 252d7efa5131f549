// The full frame driver on the call recorder (CPU only), beside the same work issued on the
// layer by hand:
// - BM_FrameDriver: one frame of SceneRenderer::RenderWithAfterEffects at 1280 x 720 over two
//   scenes: "fx" (after effects on: colour, levels, glow and depth of field, four pass trees)
//   with 800 objects and a viewport showing them again, and "plain" (no after effects) with 400
//   objects: 2,000 draws of a small quad. Per frame the objects submit their instances, the
//   passes are sorted, the stage buckets set and clear their targets and draw, the trees run
//   their quads, the plain scene is drawn last; then the scenes empty their passes and the frame
//   heap is reset.
// - BM_FrameByHand, the anchor: the same targets set, the same clears, the same 2,000 quad
//   draws and the same after-effect quads (recorded from one driver frame) issued on the layer
//   directly from a precomputed list. Two forms: "direct" (fair) gives each quad to the device
//   itself (the vertex format once per run of quads, as the engine sets it, then the draws),
//   "layer" (plain, kept for the record) draws it through the graphics layer's call, as the
//   objects do. Counters: draws and quads per frame; the time per draw is the frame time divided
//   by its 2,000 draws (time_per_draw, in seconds with an SI prefix); calls/frame, the device
//   calls of one driver frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchAnchor.h"
#include "RenderBenchSupport.h"
#include "Render/Device/K7AfterEffect.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Scene/K7RenderBucket.h"
#include "Render/Device/K7RenderInst.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Render/Scene/RenderObject_Viewport.h"
#include "Render/Scene/SceneRenderer.h"
#include "Render/Scene/ScreenQuads.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "tests/Render/Device/AfterEffectTestSupport.h"

namespace {

constexpr int kFxObjects = 800;
constexpr int kPlainObjects = 400;
constexpr int kDraws = 2 * kFxObjects + kPlainObjects;
constexpr float kWidth = 1280.0f;
constexpr float kHeight = 720.0f;

int gDrawn = 0;

// The draw every object makes: a small coloured quad without effect.
struct SmallQuadVertex {
    float x, y, z;
    uint32_t color;
    float u, v;
};
const SmallQuadVertex kSmallQuad[4] = {{0, 0, 0.5f, 0xFF8040C0u, 0, 0},
                                       {0.1f, 0, 0.5f, 0xFF8040C0u, 1, 0},
                                       {0, 0.1f, 0.5f, 0xFF8040C0u, 0, 1},
                                       {0.1f, 0.1f, 0.5f, 0xFF8040C0u, 1, 1}};
void DrawSmallQuad() {
    RenderDevice::DrawColoredVertices(D3DPT_TRIANGLESTRIP, kSmallQuad, 4);
    ++gDrawn;
}

// One instance in pass 3 of every view it takes part in.
class QuadObject : public RenderObjectInterface {
public:
    QuadObject(Scene *scene, Agent *agent) : RenderObjectInterface(scene) { SetAgent(agent); }
    void Render(const RenderObjectContext &context) override {
        if (K7RenderInst *inst = RenderFrameHeap::Get().New<K7RenderInst>()) {
            inst->mpRenderObject = this;
            context.mpManager->AddInst(3, inst);
        }
    }
    void DrawWithoutEffect(int32_t) override { DrawSmallQuad(); }
};

// The viewport shows the scene's objects again through the scene's camera.
class SceneViewport : public RenderObject_Viewport {
public:
    SceneViewport(Scene *scene, Agent *agent) : RenderObject_Viewport(scene) { mpAgent = agent; }
    void Prepare(uint32_t passMask) override {
        Scene *scene = GetScene();
        const RenderObjectContext context{&mManager, passMask, scene->GetActiveCamera(), nullptr, true};
        for (RenderObjectInterface *object = scene->mRenderObjects.GetHead(); object != nullptr;
             object = LinkedList<RenderObjectInterface, 0>::Next(object))
            object->Render(context);
        mManager.SortPasses(passMask);
    }
};

// A quad an after-effect pass drew: its effect, its pass and the size of its target.
struct QuadRecord {
    Handle<K7EffectBinary> effect;
    int32_t pass;
    bool backBuffer;
};
std::vector<QuadRecord> *gQuads = nullptr;

void RecordAndDrawQuad(const Handle<K7EffectBinary> &effect, int32_t pass, const K7RenderInst *templ) {
    if (gQuads != nullptr) {
        IDirect3DSurface9 *bound = nullptr;
        RenderDevice::GetDevice()->GetRenderTarget(0, &bound);
        gQuads->push_back({effect, pass, bound == RenderDevice::GetState().mpBackBuffer});
        if (bound != nullptr)
            bound->Release();
    }
    DrawEffectQuad(effect, pass, templ);
}

struct DriverFrame {
    BenchDataFolder data;
    std::vector<std::unique_ptr<Scene>> scenes;
    std::vector<std::unique_ptr<Camera>> cameras;
    std::vector<std::unique_ptr<QuadObject>> objects;
    std::unique_ptr<SceneViewport> viewport;
    std::vector<QuadRecord> quads;
    bool ok = false;

    DriverFrame() {
        std::string manifest = "effect NormalMap3Lights features 0x7F\ntechnique 0\npass\nstreams 0x3\nvs\n" +
                               std::string(effect_test::kScreenQuadVs3) + "end\nps\n" + effect_test::kCopyPs3 +
                               "end\ntechnique 6\npass\nstreams 0x3\nvs\n" + effect_test::kScreenQuadVs3 +
                               "end\nps\n" + effect_test::kCopyPs3 + "end\n";
        for (const std::string &name : effect_test::AfterEffectTypeNames())
            manifest += effect_test::AfterEffectManifest(name);
        if (!data.Mount(manifest) || !StartBenchDevice(D3D9BackendKind::Recorder, kWidth, kHeight))
            return;
        if (!RenderDevice::InitAfterEffects() || !RenderDevice::HasSlotTable())
            return;
        K7EffectManager::SetQualityLevel(9);
        if (K7EffectManager::SelectTechnique(0) != 0)
            return;
        RenderDevice::SetAfterEffectFlag(RenderDevice::kAfterEffectGlow, true);
        RenderDevice::SetAfterEffectFlag(RenderDevice::kAfterEffectDepthOfField, true);
        K7RenderBucket::SetQuadDrawer(&RecordAndDrawQuad);
        Scene *fx = AddScene("fx", true, kFxObjects);
        AddScene("plain", false, kPlainObjects);
        fx->mFXLevelsActive = true;
        cameras.front()->mbDOFEnabled = true;
        Agent *agent = fx->CreateAgent(String("pip"), Handle<PropertySet>(), Vector3(0, 0, 0), Quaternion(), true);
        viewport = std::make_unique<SceneViewport>(fx, agent);
        viewport->mViewportOrigin = Vector2(0.6f, 0.6f);
        viewport->mViewportSize = Vector2(0.3f, 0.3f);
        // One frame to learn the quads the trees draw.
        gQuads = &quads;
        gDrawn = 0;
        ok = RunFrame() && gDrawn == kDraws && !quads.empty();
        gQuads = nullptr;
    }
    ~DriverFrame() {
        K7RenderBucket::SetQuadDrawer(nullptr);
        for (auto &scene : scenes)
            Scene::GetOpenScenes().Remove(scene.get());
        viewport.reset();
        objects.clear();
        scenes.clear();
        cameras.clear();
        quads.clear();
        RenderDevice::DestroyAfterEffects();
        RenderDevice::Shutdown();
        K7EffectManager::Shutdown();
        RenderDevice::ResetProcessDefaults();
    }

    Scene *AddScene(const char *name, bool afterEffects, int count) {
        scenes.push_back(std::make_unique<Scene>());
        Scene *scene = scenes.back().get();
        scene->mName = String(name);
        scene->mbActive = true;
        scene->mbAfterEffectEnabled = afterEffects;
        scene->mFXColorActive = afterEffects;
        cameras.push_back(std::make_unique<Camera>());
        scene->CreateCameraLayer(String("default"), 0)->SetCamera(cameras.back().get());
        Agent *agent = scene->CreateAgent(String(name), Handle<PropertySet>(), Vector3(0, 0, 0), Quaternion(), true);
        for (int i = 0; i < count; ++i)
            objects.push_back(std::make_unique<QuadObject>(scene, agent));
        Scene::GetOpenScenes().AddTail(scene);
        return scene;
    }

    bool RunFrame() {
        const bool drawn = SceneRenderer::RenderWithAfterEffects();
        for (auto &scene : scenes)
            scene->EndFrame();
        RenderFrameHeap::Reset();
        return drawn;
    }
};

void BM_FrameDriver(benchmark::State &state, const char *anchor) {
    DriverFrame frame;
    if (!frame.ok) {
        state.SkipWithError("the frame could not be set up");
        return;
    }
    for (auto _ : state) {
        gDrawn = 0;
        benchmark::DoNotOptimize(frame.RunFrame());
    }
    state.counters["draws"] = gDrawn;
    state.counters["quads"] = static_cast<double>(frame.quads.size());
    state.counters["time_per_draw"] =
        benchmark::Counter(kDraws, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["calls/frame"] = static_cast<double>(RecordBenchCalls([&frame] { frame.RunFrame(); }).size());
    SetAnchor(state, anchor);
}
// Against the frame with its quads drawn on the device directly (fair), and, for the record,
// against the frame with its quads drawn through the graphics layer's call (plain).
BENCHMARK_CAPTURE(BM_FrameDriver, fair, "BM_FrameByHand/direct")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameDriver, plain, "BM_FrameByHand/layer")->Unit(benchmark::kMicrosecond);

// The anchor: the driver's targets, clears, draws and quads from a list made beforehand.
void BM_FrameByHand(benchmark::State &state, bool direct) {
    DriverFrame frame;
    if (!frame.ok) {
        state.SkipWithError("the frame could not be set up");
        return;
    }
    const RenderDeviceState &device = RenderDevice::GetState();
    K7RenderTarget *scene = RenderDevice::AcquireRenderTarget(device.mBackBufferWidth, device.mBackBufferHeight, 1);
    K7RenderTarget *glow = RenderDevice::AcquireRenderTarget(device.mBackBufferWidth, device.mBackBufferHeight, 1);
    K7RenderTarget *work = RenderDevice::AcquireRenderTarget(512, 512, 1);
    K7RenderTarget *backBuffer = RenderDevice::GetBackBufferTarget();
    RenderViewport whole;
    whole.mWidth = device.mBackBufferWidth;
    whole.mHeight = device.mBackBufferHeight;
    RenderViewport inset;
    frame.viewport->GetViewportRect(inset);
    const RenderRect insetRect{inset.mWidth, inset.mHeight, inset.mX, inset.mY};
    const Color background(0.2f, 0.4f, 0.6f, 0.5f);
    const Color glowClear(0.0f, 0.0f, 0.0f, 0.0f);
    // Fair: the quads go to the device directly; plain: through the graphics layer's call.
    IDirect3DDevice9 *d3d = RenderDevice::GetDevice();
    auto draws = [direct, d3d](int count) {
        if (!direct) {
            for (int i = 0; i < count; ++i)
                DrawSmallQuad();
            return;
        }
        // The engine sets the format once for a run of coloured draws, not before each.
        d3d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        for (int i = 0; i < count; ++i) {
            d3d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kSmallQuad, sizeof(SmallQuadVertex));
            ++gDrawn;
        }
    };
    for (auto _ : state) {
        gDrawn = 0;
        RenderDevice::BeginScene();
        // The scene picture, then the viewport's part of it.
        RenderDevice::SetRenderTarget(scene, false, false, 0, 0, 0, 0, 0);
        RenderDevice::ClearColor(false, background);
        RenderDevice::ClearDepth();
        RenderDevice::SetViewport(whole);
        draws(kFxObjects);
        RenderDevice::ClearColorRect(insetRect, false, background);
        RenderDevice::ClearDepthRect(insetRect);
        RenderDevice::SetViewport(inset);
        draws(kFxObjects);
        // The glow source, cleared for the scene and the viewport.
        RenderDevice::SetRenderTarget(glow, false, false, 0, 0, 0, 0, 0);
        RenderDevice::ClearColor(false, glowClear);
        RenderDevice::ClearColorRect(insetRect, false, glowClear);
        RenderDevice::EndScene();
        RenderDevice::ClearDepthFull();
        // The after-effect quads.
        RenderDevice::BeginScene();
        for (const QuadRecord &quad : frame.quads) {
            RenderDevice::SetRenderTarget(quad.backBuffer ? backBuffer : work, true, false, 0, 0, 0, 0, 0);
            RenderDevice::SetViewport(whole);
            DrawEffectQuad(quad.effect, quad.pass, nullptr);
        }
        RenderDevice::EndScene();
        // The plain scene on the back buffer.
        RenderDevice::BeginScene();
        RenderDevice::SetRenderTarget(backBuffer, false, false, 0, 0, 0, 0, 0);
        RenderDevice::SetViewport(whole);
        draws(kPlainObjects);
        RenderDevice::EndScene();
        RenderDevice::ClearDepthFull();
        RenderFrameHeap::Reset();
    }
    state.counters["draws"] = gDrawn;
    state.counters["quads"] = static_cast<double>(frame.quads.size());
    state.counters["time_per_draw"] =
        benchmark::Counter(kDraws, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    RenderDevice::ReleaseRenderTarget(scene);
    RenderDevice::ReleaseRenderTarget(glow);
    RenderDevice::ReleaseRenderTarget(work);
}
BENCHMARK_CAPTURE(BM_FrameByHand, direct, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameByHand, layer, false)->Unit(benchmark::kMicrosecond);

} // namespace
