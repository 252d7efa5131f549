// The frame drivers on the call recorder: the full driver's pass mask row by row and the simple
// driver's, the seven stages of one scene and one viewport as a trace of targets, clears and
// drawn passes (with the toon variants and the glow target marked rendered without a glow), the
// after-effect trees run after the stages, the fall-back when no after effect is enabled, hidden
// scenes and viewports, the order of scenes of equal priority, the reduced frame buffer's runs,
// size and stretch (and its return in a frame whose run never ends), and bad input: a device
// scene that cannot begin, targets that cannot be had, scenes without camera, and a device lost
// in the middle of a frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Render/Device/K7AfterEffect.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/K7RenderBucket.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/K7ShadowLight.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Render/Scene/RenderObject_Viewport.h"
#include "Render/Scene/SceneAfterEffects.h"
#include "Render/Scene/SceneRenderer.h"
#include "Render/Scene/SceneTempTargets.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "tests/Render/Device/AfterEffectTestSupport.h"
#include "tests/Render/Device/EffectTestSupport.h"
#include "tests/Render/Scene/ShadowTestSupport.h"

namespace {

using namespace effect_test;

D3D9CallRecorder *gRecorder = nullptr;

// A colour as the device packs it: each channel times 255, truncated, as 0xAARRGGBB.
std::string Packed(float r, float g, float b, float a) {
    auto channel = [](float v) { return static_cast<unsigned>(std::trunc(v * 255.0f)); };
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X%02X%02X%02X", channel(a), channel(r), channel(g), channel(b));
    return text;
}

bool Holds(K7RenderTarget *target, IDirect3DSurface9 *surface) {
    if (target == nullptr || surface == nullptr)
        return false;
    IDirect3DSurface9 *own = target->AcquireSurface();
    const bool same = own == surface;
    if (own != nullptr)
        own->Release();
    return same;
}

// What the bound colour target is: "back", "0a"/"0b" (the scene slot's two buffers), the number
// of another stage slot, "temp" (the temporary target, only asked while passes 1 and 2 draw), or
// its size.
std::string BoundLabel(bool mayBeTemp) {
    IDirect3DSurface9 *bound = nullptr;
    RenderDevice::GetDevice()->GetRenderTarget(0, &bound);
    std::string label = "?";
    if (bound != nullptr) {
        if (bound == RenderDevice::GetState().mpBackBuffer)
            label = "back";
        else if (Holds(RenderDevice::GetSlot(0).mpTarget, bound))
            label = "0a";
        else if (Holds(RenderDevice::GetSlot(0).mpSecondTarget, bound))
            label = "0b";
        else if (mayBeTemp && Holds(SceneTempTargets::Get().GetColorTarget(), bound))
            label = "temp";
        else {
            for (int32_t kind : {6, 7, 19, 21})
                if (Holds(RenderDevice::GetSlot(kind).mpTarget, bound))
                    label = std::to_string(kind);
            if (label == "?") {
                D3DSURFACE_DESC desc{};
                bound->GetDesc(&desc);
                label = std::to_string(desc.Width) + "x" + std::to_string(desc.Height);
            }
        }
        bound->Release();
    }
    return label;
}

// A render object that adds one instance without effect to every pass its view asks for; each
// draw leaves "draw <name> <pass> @<target>" in the trace.
class PassObject : public RenderObjectInterface {
public:
    PassObject(Scene *scene, Agent *agent, std::string name) : RenderObjectInterface(scene), mName(std::move(name)) {
        SetAgent(agent);
    }
    void Render(const RenderObjectContext &context) override {
        mMasks.push_back(context.mPassMask);
        Fill(*context.mpManager, context.mPassMask, this);
    }
    void DrawWithoutEffect(int32_t pass) override {
        gRecorder->Add("draw " + mName + " " + std::to_string(pass) + " @" + BoundLabel(pass == 1 || pass == 2));
    }
    static void Fill(K7RenderInstManager &manager, uint32_t mask, RenderObjectInterface *object) {
        for (int32_t pass = 0; pass < K7RenderInstManager::kPassCount; ++pass)
            if ((mask & (1u << pass)) != 0) {
                K7RenderInst *inst = RenderFrameHeap::Get().New<K7RenderInst>();
                inst->mpRenderObject = object;
                manager.AddInst(pass, inst);
            }
    }
    std::string mName;
    std::vector<uint32_t> mMasks;
};

// A viewport whose view is one PassObject of its own in every pass asked for.
class PassViewport : public RenderObject_Viewport {
public:
    PassViewport(Scene *scene, Agent *agent, std::string name) : RenderObject_Viewport(scene), mObject(nullptr, nullptr, std::move(name)) {
        mpAgent = agent;
    }
    void Prepare(uint32_t passMask) override {
        ++mPrepared;
        PassObject::Fill(mManager, passMask, &mObject);
        mManager.SortPasses(passMask);
    }
    PassObject mObject;
    int mPrepared = 0;
};

// The after-effect quads: "quad <type> <pass> @<target>".
void RecordQuad(const Handle<K7EffectBinary> &effect, int32_t pass, const K7RenderInst *) {
    const K7EffectBinary *binary = effect.GetObject();
    gRecorder->Add("quad " + std::to_string(binary != nullptr ? binary->mEffectType : -1) + " " + std::to_string(pass) +
                   " @" + BoundLabel(false));
}

class SceneRendererTest : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        gRecorder = &mRecorder;
        K7RenderBucket::SetQuadDrawer(&RecordQuad);
        RenderGlobalParams::ResetAfterEffectSettings();
        RenderGlobalParams::ResetScreenEffects();
        RenderDevice::SetAfterEffectsEnabled(true);
        RenderDevice::SetSelectDimAmount(0.0f);
    }
    void TearDown() override {
        for (auto &scene : mScenes)
            if (Scene::GetOpenScenes().Contains(scene.get()))
                Scene::GetOpenScenes().Remove(scene.get());
        mViewports.clear();
        mObjects.clear();
        mCasters.clear();
        mLights.clear();
        for (auto &scene : mScenes)
            scene->mShadowMaps.Clear();
        mScenes.clear();
        mCameras.clear();
        K7RenderBucket::SetQuadDrawer(nullptr);
        RenderDevice::DestroyAfterEffects();
        RenderDevice::ReleaseSlotTargets();
        RenderFrameHeap::Reset();
        RenderGlobalParams::ResetAfterEffectSettings();
        RenderGlobalParams::ResetScreenEffects();
        RenderGlobalParams::SetShadowRenderingQuality(1);
        gRecorder = nullptr;
        EffectTest::TearDown();
    }

    // The after-effect chain's binaries with a probe of techniques 0 and 6, a device of the size,
    // the chain made, technique 0 (the finest) and the toon mode of a quality level.
    void StartFrameTest(int width, int height, int qualityLevel = 9) {
        std::string manifest = "effect NormalMap3Lights features 0x7F\ntechnique 0\n" + TexturedPass(3) +
                               "technique 6\n" + TexturedPass(3);
        for (const std::string &name : AfterEffectTypeNames())
            manifest += AfterEffectManifest(name);
        // The textured screen quad the reduced frame buffer is stretched with.
        manifest += "effect Text\ntechnique 0\n" + TexturedPass(3);
        WriteEffects(manifest);
        ASSERT_TRUE(Start(width, height));
        ASSERT_TRUE(RenderDevice::InitAfterEffects());
        ASSERT_TRUE(RenderDevice::HasSlotTable());
        K7EffectManager::SetQualityLevel(qualityLevel);
        ASSERT_EQ(K7EffectManager::SelectTechnique(0), 0);
        for (uint32_t bit : {1u, 2u, 4u, 8u})
            RenderDevice::SetAfterEffectFlag(bit, false);
        RenderDevice::GetState().mClearColor = Color(0.2f, 0.4f, 0.6f, 0.0f);
    }

    // An open scene (at the end of the list, in no priority order) with a camera and one shown
    // object named after it.
    Scene *AddScene(const std::string &name, bool afterEffects, bool withCamera = true) {
        mScenes.push_back(std::make_unique<Scene>());
        Scene *scene = mScenes.back().get();
        scene->mName = String((name + ".scene").c_str());
        scene->mbActive = true;
        scene->mbAfterEffectEnabled = afterEffects;
        scene->mFXColorActive = afterEffects;
        if (withCamera) {
            mCameras.push_back(std::make_unique<Camera>());
            scene->CreateCameraLayer(String("default"), 0)->SetCamera(mCameras.back().get());
        }
        Agent *agent = scene->CreateAgent(String(name.c_str()), Handle<PropertySet>(), Vector3(0, 0, 0),
                                          Quaternion(), true);
        mObjects.push_back(std::make_unique<PassObject>(scene, agent, name));
        Scene::GetOpenScenes().AddTail(scene);
        return scene;
    }
    PassViewport *AddViewport(Scene *scene, const std::string &name, Vector2 origin, Vector2 size) {
        Agent *agent = scene->CreateAgent(String(name.c_str()), Handle<PropertySet>(), Vector3(0, 0, 0),
                                          Quaternion(), true);
        mViewports.push_back(std::make_unique<PassViewport>(scene, agent, name));
        PassViewport *viewport = mViewports.back().get();
        viewport->mViewportOrigin = origin;
        viewport->mViewportSize = size;
        viewport->mbViewportRelative = true;
        return viewport;
    }
    // What the engine does after presenting: the passes emptied, the frame heap reset.
    void EndFrame() {
        for (auto &scene : mScenes)
            scene->EndFrame();
        RenderFrameHeap::Reset();
    }
    PassObject *ObjectOf(const Scene *scene) {
        for (auto &object : mObjects)
            if (object->GetScene() == scene)
                return object.get();
        return nullptr;
    }

    // The frame's trace: object and quad draws, and each clear as "clear <target> colour 0x..",
    // "clear <target> depth", with " {l,t,r,b}" for a rectangle. The target of a clear is the
    // one set last; the surfaces are named by the draws that saw them.
    std::vector<std::string> Trace() const {
        std::vector<std::string> trace;
        for (const std::string &line : mRecorder.Lines()) {
            if (line.rfind("draw ", 0) == 0 || line.rfind("quad ", 0) == 0) {
                trace.push_back(line);
            } else if (line.rfind("BeginScene(", 0) == 0) {
                trace.push_back("begin scene");
            } else if (line.rfind("EndScene(", 0) == 0) {
                trace.push_back("end scene");
            } else if (line.rfind("Clear(", 0) == 0) {
                // Clear(count, rects, flags, colour, z, stencil) -> result
                char rect[64] = {};
                unsigned flags = 0, colour = 0;
                int count = 0;
                std::string args = line.substr(6);
                std::string rectText = "null";
                const size_t brace = args.find('{');
                if (brace != std::string::npos && brace < args.find("0x")) {
                    rectText = args.substr(brace, args.find('}') - brace + 1);
                    args = args.substr(0, brace) + "R" + args.substr(args.find('}') + 1);
                }
                std::sscanf(args.c_str(), "%d, %63[^,], %x, %x", &count, rect, &flags, &colour);
                const std::string where = rectText == "null" ? "" : " " + rectText;
                if ((flags & 1u) != 0) {
                    char text[16];
                    std::snprintf(text, sizeof text, "0x%08X", colour);
                    trace.push_back(std::string("clear colour ") + text + where);
                }
                if ((flags & 2u) != 0)
                    trace.push_back("clear depth" + where);
            }
        }
        return trace;
    }
    // The stages of the first scene with after effects: what its device scene (the frame's
    // second, after the shadow step's) holds.
    std::vector<std::string> StageTrace() const {
        std::vector<std::string> lines;
        int begun = 0;
        for (const std::string &line : Trace()) {
            if (line == "begin scene") {
                ++begun;
                continue;
            }
            if (begun == 2 && line == "end scene")
                break;
            if (begun == 2)
                lines.push_back(line);
        }
        return lines;
    }
    // The trace lines that start with a prefix.
    std::vector<std::string> TraceOf(const std::string &prefix) const {
        std::vector<std::string> lines;
        for (const std::string &line : Trace())
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        return lines;
    }

    std::vector<std::unique_ptr<Camera>> mCameras;
    std::vector<std::unique_ptr<Scene>> mScenes;
    std::vector<std::unique_ptr<PassObject>> mObjects;
    std::vector<std::unique_ptr<PassViewport>> mViewports;
    std::vector<std::unique_ptr<LightInstance>> mLights;
    std::vector<std::unique_ptr<shadow_test::TraceCaster>> mCasters;
    shadow_test::TraceCaster *ObjectOfCaster(size_t i) { return mCasters[i].get(); }
};

uint32_t Mask(std::initializer_list<int> passes) {
    uint32_t mask = 0;
    for (int pass : passes)
        mask |= 1u << pass;
    return mask;
}

// ---- Pass masks ------------------------------------------------------------------------------------

TEST(SceneRendererMasks, TheFullDriversMaskRowByRow) {
    using SceneRenderer::PassMaskInputs;
    struct Case {
        const char *what;
        PassMaskInputs in;
        uint32_t mask;
    };
    auto in = [](int quality, int shadowQuality, bool casts, uint32_t needs, bool cartoon, int toon) {
        PassMaskInputs inputs;
        inputs.mQualityLevel = quality;
        inputs.mShadowQuality = shadowQuality;
        inputs.mbFrameCastsShadows = casts;
        inputs.mTargetNeeds = needs;
        inputs.mbCartoon = cartoon;
        inputs.mToonMode = toon;
        return inputs;
    };
    const Case cases[] = {
        {"always", in(3, 2, false, 0, false, 0), Mask({0, 3, 10})},
        {"quality at most 2", in(2, 2, false, 0, false, 0), Mask({0, 1, 3, 10})},
        {"shadows cast, quality 0", in(0, 0, true, 0, false, 0), Mask({0, 1, 2, 3, 7, 8, 10, 11})},
        {"shadow quality off keeps 2 out", in(0, 2, true, 0, false, 0), Mask({0, 1, 3, 7, 8, 10, 11})},
        {"shadows cast above quality 2", in(4, 0, true, 0, false, 0), Mask({0, 3, 7, 8, 10, 11})},
        {"depth of field", in(1, 2, false, 1, false, 0), Mask({0, 1, 3, 5, 10, 13})},
        {"depth of field above quality 2", in(3, 2, false, 1, false, 0), Mask({0, 3, 10})},
        {"2D shadow", in(0, 2, false, 8, false, 0), Mask({0, 1, 3, 10, 16})},
        {"dim selection", in(0, 2, false, 4, false, 0), Mask({0, 1, 3, 10, 15})},
        {"glow", in(0, 2, false, 2, false, 0), Mask({0, 1, 3, 4, 10, 12, 14})},
        {"dim selection wins over glow", in(0, 2, false, 6, false, 0), Mask({0, 1, 3, 10, 15})},
        {"glow above quality 2", in(5, 2, false, 2, false, 0), Mask({0, 3, 10})},
        {"every need", in(0, 2, false, 15, false, 0), Mask({0, 1, 3, 5, 10, 13, 15, 16})},
        {"cartoon, toon mode 0", in(3, 2, false, 0, true, 0), Mask({0, 3, 10, 18, 19, 20, 21, 22, 23})},
        {"cartoon, toon mode 2", in(3, 2, false, 0, true, 2), Mask({0, 3, 10, 18, 19, 20, 21, 22, 23})},
        {"cartoon, toon mode 3", in(3, 2, false, 0, true, 3), Mask({0, 3, 10, 21})},
        {"toon mode without cartoon", in(3, 2, false, 0, false, 3), Mask({0, 3, 10})},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SceneRenderer::BuildPassMask(c.in), c.mask) << c.what;
}

TEST(SceneRendererMasks, TheSimpleDriversWords) {
    EXPECT_EQ(SceneRenderer::BuildSimplePassMask(0), 0xD89u);
    for (int quality : {1, 2, 5, 6})
        EXPECT_EQ(SceneRenderer::BuildSimplePassMask(quality), 0x409u) << quality;
}

TEST(SceneRendererMasks, FrameBufferFactorsAreClamped) {
    EXPECT_EQ(SceneRenderer::ClampFrameBufferScale(std::numeric_limits<float>::quiet_NaN()), 1.0f);
    EXPECT_EQ(SceneRenderer::ClampFrameBufferScale(-0.5f), 0.0f);
    EXPECT_EQ(SceneRenderer::ClampFrameBufferScale(2.0f), 1.0f);
    EXPECT_EQ(SceneRenderer::ClampFrameBufferScale(0.25f), 0.25f);
}

// ---- The full driver -------------------------------------------------------------------------------

TEST_F(SceneRendererTest, TheStagesOfOneSceneAndOneViewport) {
    StartFrameTest(64, 32);
    RenderGlobalParams::SetShadowRenderingQuality(2);
    RenderDevice::SetAfterEffectFlag(RenderDevice::kAfterEffectGlow, true);
    Scene *scene = AddScene("yard", true);
    scene->mb2DShadowEnabled = true;
    scene->mGlowClearColor = Color(0.8f, 0.6f, 0.4f, 1.0f);
    PassViewport *viewport = AddViewport(scene, "pip", Vector2(0.5f, 0.5f), Vector2(0.25f, 0.25f));
    mRecorder.Clear();
    ASSERT_TRUE(SceneRenderer::RenderWithAfterEffects());

    // Quality 0 without shadows, glow and 2D-shadow targets needed, no cartoon.
    const uint32_t mask = Mask({0, 1, 3, 4, 10, 12, 14, 16});
    ASSERT_EQ(ObjectOf(scene)->mMasks, std::vector<uint32_t>{mask});
    EXPECT_EQ(viewport->mPrepared, 1);
    // The viewport at (0.5, 0.5) of 64 x 32, a quarter of its size: left 32, top 16, right 48,
    // bottom 24.
    const std::string r = " {32,16,48,24}";
    const std::string background = Packed(0.2f, 0.4f, 0.6f, 0.5f);
    const std::vector<std::string> stages = {
        // The shadow step's device scene, then the scene's own.
        "begin scene", "end scene", "begin scene",
        // 0: the temporary target, passes 1 and 2.
        "clear colour " + Packed(0, 0, 0, 0), "draw yard 1 @temp",
        "clear colour " + Packed(0, 0, 0, 0) + r, "draw pip 1 @temp",
        // 2: the scene picture (the slot's second buffer this frame), colour and depth, 0, 3, 10.
        "clear colour " + background, "clear depth", "draw yard 0 @0b", "draw yard 3 @0b", "draw yard 10 @0b",
        "clear colour " + background + r, "clear depth" + r, "draw pip 0 @0b", "draw pip 3 @0b", "draw pip 10 @0b",
        // 3: the 2D-shadow mask, white with alpha 0, pass 16.
        "clear colour " + Packed(1, 1, 1, 0), "draw yard 16 @7",
        "clear colour " + Packed(1, 1, 1, 0) + r, "draw pip 16 @7",
        // 4: the glow source in the glow clear colour with alpha 0, passes 4, 12, 14.
        "clear colour " + Packed(0.8f, 0.6f, 0.4f, 0), "draw yard 4 @6", "draw yard 12 @6", "draw yard 14 @6",
        "clear colour " + Packed(0.8f, 0.6f, 0.4f, 0) + r, "draw pip 4 @6", "draw pip 12 @6", "draw pip 14 @6",
        // The window's depth after the scene; then the trees in a device scene of their own.
        "end scene", "clear depth", "begin scene",
    };
    std::vector<std::string> trace = Trace();
    ASSERT_GE(trace.size(), stages.size());
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + static_cast<long>(stages.size())), stages);
    // Then only the trees (glow, 2D shadow and colour roots, their buckets clearing and drawing
    // quads), the colour's pass last, on the back buffer.
    ASSERT_GE(trace.size(), stages.size() + 2);
    EXPECT_EQ(trace.back(), "end scene");
    EXPECT_EQ(trace[trace.size() - 2], "quad 41 0 @back");
    for (size_t i = stages.size(); i + 1 < trace.size(); ++i)
        EXPECT_TRUE(trace[i].rfind("quad ", 0) == 0 || trace[i].rfind("clear colour", 0) == 0) << trace[i];
    EXPECT_EQ(TraceOf("draw").size(), 16u) << "no object drawn after the stages";
    // Rendered this frame: the scene picture, the 2D-shadow mask and the glow source.
    EXPECT_TRUE(RenderDevice::GetSlot(0).mbRendered);
    EXPECT_TRUE(RenderDevice::GetSlot(6).mbRendered);
    EXPECT_TRUE(RenderDevice::GetSlot(7).mbRendered);
    EXPECT_FALSE(RenderDevice::GetSlot(19).mbRendered);
    EXPECT_FALSE(RenderDevice::GetSlot(21).mbRendered);
    // Everything borrowed went back, every scene begun was ended.
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());
    EXPECT_FALSE(RenderDevice::GetState().mbInScene);
    EXPECT_EQ(RenderDevice::GetDepthBufferStackDepth(), 0);
    EXPECT_TRUE(RenderDevice::GetFitToAspect());
}

TEST_F(SceneRendererTest, TheGlowTargetIsMarkedRenderedWithoutAGlowAndShadowsAddTheirPasses) {
    StartFrameTest(32, 16);
    RenderGlobalParams::SetShadowRenderingQuality(0);
    Scene *scene = AddScene("yard", true);
    // A point light casting shadows and a crate in its group: the first visible scene casts
    // shadows.
    mLights.push_back(shadow_test::MakeLight(scene, "lamp", LightType::ePointShadows, Vector3(0, 5, 0),
                                             Quaternion::Identity(), {"default"}, 1));
    LightInstance *lamp = mLights.back().get();
    mCasters.push_back(std::make_unique<shadow_test::TraceCaster>(scene, "crate", Vector3(), 1.0f, &mRecorder));
    mRecorder.Clear();
    ASSERT_TRUE(SceneRenderer::RenderWithAfterEffects());
    ASSERT_EQ(ObjectOf(scene)->mMasks, std::vector<uint32_t>{Mask({0, 1, 2, 3, 7, 8, 10, 11})});
    EXPECT_EQ(TraceOf("draw yard"),
              (std::vector<std::string>{"draw yard 1 @temp", "draw yard 2 @temp", "draw yard 0 @0b", "draw yard 3 @0b",
                                        "draw yard 7 @0b", "draw yard 8 @0b", "draw yard 10 @0b", "draw yard 11 @0b"}));
    // The shadow step's device scene, before stage 2's: the map's bucket cleared white and the
    // crate drawn into it in pass 6 from the lamp's camera 0.
    const std::vector<std::string> trace = Trace();
    const std::vector<std::string> shadowScene = {"begin scene", "clear colour " + Packed(1, 1, 1, 1), "clear depth",
                                                  "draw crate 6 camera lampLIGHT_CAM_0", "end scene"};
    ASSERT_GE(trace.size(), shadowScene.size());
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + static_cast<long>(shadowScene.size())), shadowScene);
    EXPECT_EQ(ObjectOfCaster(0)->mMasks.front(), 0x40u) << "the shadow pass first";
    EXPECT_TRUE(RenderDevice::GetSlot(6).mbRendered) << "marked though no glow or dim selection drew";
    EXPECT_FALSE(RenderDevice::GetSlot(7).mbRendered);
    // The frame's end gave the map back and forgot it.
    const K7ShadowLight *record = scene->mShadowMaps.Find(lamp);
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->mbHasShadowMaps);
    EXPECT_TRUE(record->mShadowMaps.empty());
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());
}

TEST_F(SceneRendererTest, ToonModesDrawTheirCartoonStages) {
    struct Case {
        int qualityLevel; // 9: toon mode 0, 4: toon mode 2, 1: toon mode 3
        std::vector<std::string> draws;
        std::vector<std::string> clears;
        bool toonRendered;
        bool outlineRendered;
    };
    const std::string background = Packed(0.2f, 0.4f, 0.6f, 0.5f);
    const Case cases[] = {
        {9,
         {"draw yard 1 @temp", "draw yard 20 @19", "draw yard 0 @0b", "draw yard 3 @0b", "draw yard 10 @0b", "draw yard 21 @0b",
          "draw yard 19 @21", "draw yard 18 @21"},
         {"clear colour " + Packed(0, 0, 0, 0), "clear colour " + background, "clear colour " + background, "clear depth",
          "clear colour " + Packed(0, 0, 0, 0), "clear depth"},
         true,
         true},
        {4,
         {"draw yard 1 @temp", "draw yard 22 @19", "draw yard 23 @19", "draw yard 0 @0b", "draw yard 3 @0b", "draw yard 10 @0b",
          "draw yard 21 @0b"},
         {"clear colour " + Packed(0, 0, 0, 0), "clear colour " + Packed(0.2f, 0.4f, 0.6f, 0.0f),
          "clear colour " + background, "clear depth"},
         true,
         false},
        {1,
         {"draw yard 1 @temp", "draw yard 0 @0b", "draw yard 3 @0b", "draw yard 10 @0b", "draw yard 21 @0b"},
         {"clear colour " + Packed(0, 0, 0, 0), "clear colour " + background, "clear depth"},
         false,
         false},
    };
    StartFrameTest(32, 16);
    RenderGlobalParams::SetShadowRenderingQuality(2);
    Scene *scene = AddScene("yard", true);
    scene->mbCartoonEnabled = true;
    // The mask sees the cartoon switch the previous frame's preparation left.
    RenderGlobalParams::GetScreenEffects().mbCartoonEnabled = true;
    for (const Case &c : cases) {
        K7EffectManager::SetQualityLevel(c.qualityLevel);
        K7EffectManager::SelectTechnique(0);
        ObjectOf(scene)->mMasks.clear();
        mRecorder.Clear();
        ASSERT_TRUE(SceneRenderer::RenderWithAfterEffects()) << c.qualityLevel;
        EXPECT_EQ(TraceOf("draw yard"), c.draws) << c.qualityLevel;
        std::vector<std::string> clears;
        for (const std::string &line : StageTrace())
            if (line.rfind("clear", 0) == 0)
                clears.push_back(line);
        EXPECT_EQ(clears, c.clears) << c.qualityLevel;
        EXPECT_EQ(RenderDevice::GetSlot(19).mbRendered, c.toonRendered) << c.qualityLevel;
        EXPECT_EQ(RenderDevice::GetSlot(21).mbRendered, c.outlineRendered) << c.qualityLevel;
        EndFrame();
    }
}

TEST_F(SceneRendererTest, NoAfterEffectEnabledDrawsNothingAndTheSimpleDriverDraws) {
    StartFrameTest(32, 16);
    Scene *scene = AddScene("yard", false);
    scene->mbAfterEffectEnabled = true; // after effects on, but none wanted
    mRecorder.Clear();
    EXPECT_FALSE(SceneRenderer::RenderWithAfterEffects());
    EXPECT_TRUE(Trace().empty());
    EXPECT_EQ(CountCalls("DrawPrimitive"), 0u);
    EXPECT_EQ(CountCalls("BeginScene"), 0u);
    EXPECT_EQ(RenderDevice::GetQueuedAfterEffectCount(false), 0);
    EXPECT_TRUE(ObjectOf(scene)->mMasks.empty()) << "nothing prepared";

    SceneRenderer::RenderScenes(false, false);
    EXPECT_EQ(SceneRenderer::GetScenesDrawn(), 1);
    // Quality level 0: passes 0, 3, 7, 8, 10 and 11 asked for, drawn 0, 3 and 10.
    ASSERT_EQ(ObjectOf(scene)->mMasks, std::vector<uint32_t>{0xD89u});
    EXPECT_EQ(TraceOf("draw"),
              (std::vector<std::string>{"draw yard 0 @back", "draw yard 3 @back", "draw yard 10 @back"}));
    // The first scene drawn clears colour and depth.
    EXPECT_EQ(TraceOf("clear"), (std::vector<std::string>{"clear colour " + Packed(0.2f, 0.4f, 0.6f, 0.0f),
                                                          "clear depth", "clear depth"}));
}

TEST_F(SceneRendererTest, ScenesWithoutAfterEffectsAreDrawnAfterTheTreesIntoTheBackBuffer) {
    StartFrameTest(32, 16);
    AddScene("plain", false);
    AddScene("fx", true);
    mRecorder.Clear();
    ASSERT_TRUE(SceneRenderer::RenderWithAfterEffects());
    std::vector<std::string> order;
    for (const std::string &line : Trace())
        if (line.rfind("draw", 0) == 0 || line.rfind("quad", 0) == 0)
            order.push_back(line);
    EXPECT_EQ(order, (std::vector<std::string>{"draw fx 1 @temp", "draw fx 0 @0b", "draw fx 3 @0b", "draw fx 10 @0b", "quad 41 0 @back",
                                               "draw plain 0 @back", "draw plain 3 @back", "draw plain 10 @back"}));
    EXPECT_EQ(SceneRenderer::GetScenesDrawn(), 2);
}

TEST_F(SceneRendererTest, HiddenScenesAndViewportsAreSkippedAndEqualPrioritiesKeepArrival) {
    StartFrameTest(32, 16);
    Scene *a = AddScene("a", false);
    Scene *hidden = AddScene("hidden", false);
    hidden->mbHidden = true;
    Scene *b = AddScene("b", false);
    Scene *late = AddScene("late", false);
    // Priorities: a and b at 5; "late" set to 5 after them goes after them.
    Scene::GetOpenScenes().Remove(late);
    Scene::GetOpenScenes().AddHead(late);
    a->SetRenderPriority(5);
    b->SetRenderPriority(5);
    late->SetRenderPriority(5);
    PassViewport *shown = AddViewport(b, "shown", Vector2(0, 0), Vector2(0.5f, 0.5f));
    PassViewport *gone = AddViewport(b, "gone", Vector2(0.5f, 0), Vector2(0.5f, 0.5f));
    gone->GetAgent()->mbHidden = true;
    mRecorder.Clear();
    SceneRenderer::RenderScenes(false, false);
    std::vector<std::string> drawn;
    for (const std::string &line : TraceOf("draw"))
        if (line.find(" 0 @") != std::string::npos)
            drawn.push_back(line.substr(5, line.find(' ', 5) - 5));
    EXPECT_EQ(drawn, (std::vector<std::string>{"a", "b", "shown", "late"}));
    EXPECT_TRUE(ObjectOf(hidden)->mMasks.empty()) << "a hidden scene is not prepared";
    EXPECT_EQ(gone->mPrepared, 0);
    EXPECT_EQ(shown->mPrepared, 1);
    EXPECT_EQ(SceneRenderer::GetScenesDrawn(), 3);

    // In the full driver too, at every stage.
    b->mbAfterEffectEnabled = true;
    b->mFXColorActive = true;
    RenderDevice::SetAfterEffectFlag(RenderDevice::kAfterEffectGlow, true);
    EndFrame();
    mRecorder.Clear();
    ASSERT_TRUE(SceneRenderer::RenderWithAfterEffects());
    for (const std::string &line : TraceOf("draw"))
        EXPECT_EQ(line.find("gone"), std::string::npos) << line;
    EXPECT_EQ(TraceOf("draw shown").size(), TraceOf("draw b").size());
    EXPECT_EQ(gone->mPrepared, 0);
}

// ---- The reduced frame buffer ----------------------------------------------------------------------

TEST_F(SceneRendererTest, FrameBufferScaleRuns) {
    StartFrameTest(32, 16);
    Scene *first = AddScene("first", false);
    Scene *second = AddScene("second", false);
    Scene *third = AddScene("third", false);
    struct Case {
        const char *what;
        bool override1;
        float f1, f2, f3;
        float factor;
        Scene *first, *last;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"0.5 then 0.25: one run of both at 0.25", true, 0.5f, 0.25f, 1.0f, 0.25f, first, second},
        {"0.5 then 0.75 ends the run after the first", true, 0.5f, 0.75f, 0.1f, 0.5f, first, first},
        {"1.0 never starts one", true, 1.0f, 0.5f, 0.25f, 1.0f, nullptr, nullptr},
        {"more than 1 neither", true, 3.0f, 0.5f, 0.25f, 1.0f, nullptr, nullptr},
        {"without override no run", false, 0.5f, 0.25f, 0.1f, 1.0f, nullptr, nullptr},
        {"NaN counts as 1", true, nan, 0.5f, 0.25f, 1.0f, nullptr, nullptr},
        {"negative counts as 0", true, 0.5f, -1.0f, 0.25f, 0.0f, first, second},
        {"three falling factors", true, 0.75f, 0.5f, 0.25f, 0.25f, first, third},
    };
    for (const Case &c : cases) {
        first->mbFrameBufferScaleOverride = c.override1;
        first->mFrameBufferScaleFactor = c.f1;
        second->mFrameBufferScaleFactor = c.f2;
        third->mFrameBufferScaleFactor = c.f3;
        Scene *from = third, *to = third;
        EXPECT_EQ(SceneRenderer::FindFrameBufferScaleScenes(from, to), c.factor) << c.what;
        EXPECT_EQ(from, c.first) << c.what;
        EXPECT_EQ(to, c.last) << c.what;
    }
    // A hidden first scene: the run starts at the first visible one.
    first->mbHidden = true;
    second->mbFrameBufferScaleOverride = true;
    second->mFrameBufferScaleFactor = 0.5f;
    third->mFrameBufferScaleFactor = 0.25f;
    Scene *from = nullptr, *to = nullptr;
    EXPECT_EQ(SceneRenderer::FindFrameBufferScaleScenes(from, to), 0.25f);
    EXPECT_EQ(from, second);
    EXPECT_EQ(to, third);
}

TEST_F(SceneRendererTest, AHalfScaledFrameBufferOf1280By720IsStretchedOverTheScreen) {
    StartFrameTest(1280, 720);
    mpPrefs->SetKeyValue<bool>(Symbol("Scaled Frame Buffer Enabled"), true);
    mpPrefs->SetKeyValue<float>(Symbol("Scaled Frame Buffer Factor"), 0.5f);
    EXPECT_TRUE(SceneRenderer::IsScaledFrameBufferEnabled());
    AddScene("first", false);
    AddScene("second", false);
    mRecorder.Clear();
    SceneRenderer::RenderScenes(false, false);
    // No scene overrides: the preference scales the first visible scene only.
    const std::vector<std::string> draws = TraceOf("draw");
    EXPECT_EQ(draws, (std::vector<std::string>{"draw first 0 @640x360", "draw first 3 @640x360",
                                               "draw first 10 @640x360", "draw second 0 @back",
                                               "draw second 3 @back", "draw second 10 @back"}));
    // Between the two scenes the reduced picture is drawn over the back buffer.
    size_t lastFirst = 0, firstSecond = 0;
    const std::vector<std::string> &lines = mRecorder.Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "draw first 10 @640x360")
            lastFirst = i;
        if (lines[i] == "draw second 0 @back" && firstSecond == 0)
            firstSecond = i;
    }
    ASSERT_LT(lastFirst, firstSecond);
    bool stretched = false;
    for (size_t i = lastFirst; i < firstSecond; ++i)
        stretched = stretched || lines[i].rfind("DrawPrimitive", 0) == 0;
    EXPECT_TRUE(stretched);
    // The first scene cleared its reduced target's colour but not the depth; the second draws
    // over the first without a colour clear.
    EXPECT_EQ(TraceOf("clear colour").size(), 1u);
    EXPECT_FALSE(SceneRenderer::HasFrameBufferScaleTarget());
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());

    // Begin and End on their own: 640 x 360 for 0.5, truncated sizes, nothing for 1 or more.
    ASSERT_TRUE(SceneRenderer::BeginFrameBufferScale(0.5f));
    int32_t width = 0, height = 0;
    SceneRenderer::GetFrameBufferScaleTargetSize(width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);
    SceneRenderer::EndFrameBufferScale(0.5f);
    EXPECT_FALSE(SceneRenderer::HasFrameBufferScaleTarget());
    ASSERT_TRUE(SceneRenderer::BeginFrameBufferScale(0.333f));
    SceneRenderer::GetFrameBufferScaleTargetSize(width, height);
    // 1280 x 0.333 = 426.24, 720 x 0.333 = 239.76.
    EXPECT_EQ(width, 426);
    EXPECT_EQ(height, 239);
    SceneRenderer::EndFrameBufferScale(0.333f);
    EXPECT_TRUE(SceneRenderer::BeginFrameBufferScale(1.0f));
    EXPECT_FALSE(SceneRenderer::HasFrameBufferScaleTarget());
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());
}

TEST_F(SceneRendererTest, AFrameWhoseRunNeverEndsGivesTheReducedTargetBack) {
    StartFrameTest(64, 32);
    mpPrefs->SetKeyValue<bool>(Symbol("Scaled Frame Buffer Enabled"), true);
    mpPrefs->SetKeyValue<float>(Symbol("Scaled Frame Buffer Factor"), 0.5f);
    Scene *scene = AddScene("yard", false);
    scene->mbHidden = true;
    mRecorder.Clear();
    SceneRenderer::RenderScenes(false, false);
    EXPECT_FALSE(SceneRenderer::HasFrameBufferScaleTarget());
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());
    EXPECT_EQ(CountCalls("DrawPrimitive"), 0u) << "no picture, no stretch";
    // End without a target draws nothing.
    mRecorder.Clear();
    SceneRenderer::EndFrameBufferScale(0.5f);
    EXPECT_EQ(mRecorder.Lines().size(), 0u);
}

// ---- Bad input -------------------------------------------------------------------------------------

TEST_F(SceneRendererTest, ADeviceSceneThatCannotBeginSkipsTheSceneAndLeaksNothing) {
    StartFrameTest(32, 16);
    AddScene("fx", true);
    AddScene("plain", false);
    // A scene already begun: every BeginScene of the drivers fails.
    ASSERT_TRUE(RenderDevice::BeginScene());
    mRecorder.Clear();
    EXPECT_TRUE(SceneRenderer::RenderWithAfterEffects());
    EXPECT_TRUE(TraceOf("draw").empty());
    EXPECT_TRUE(TraceOf("quad").empty());
    EXPECT_EQ(SceneRenderer::GetScenesDrawn(), 0);
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());
    EXPECT_EQ(RenderDevice::GetDepthBufferStackDepth(), 0);
    EXPECT_EQ(SceneAfterEffects::GetPassRecordCount(false), 0);
    SceneRenderer::RenderScenes(false, false);
    EXPECT_TRUE(TraceOf("draw").empty());
    EXPECT_TRUE(RenderDevice::GetState().mbInScene) << "the caller's scene is left alone";
    RenderDevice::EndScene();
}

TEST_F(SceneRendererTest, TargetsThatCannotBeHadFallBackToTheBackBuffer) {
    StartFrameTest(32, 16);
    RenderDevice::SetAfterEffectFlag(RenderDevice::kAfterEffectGlow, true);
    AddScene("fx", true);
    // Slots of no size can have no target.
    for (int32_t kind : {0, 6})
        RenderDevice::GetSlot(kind).mWidth = 0;
    mRecorder.Clear();
    ASSERT_TRUE(SceneRenderer::RenderWithAfterEffects());
    const std::vector<std::string> draws = TraceOf("draw fx");
    ASSERT_FALSE(draws.empty());
    for (const std::string &line : draws) {
        if (line.find(" 1 @") == std::string::npos) {
            EXPECT_NE(line.find("@back"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());

    // A reduced frame buffer that cannot be had: the scaled scene draws into the back buffer and
    // nothing is stretched.
    EXPECT_FALSE(SceneRenderer::BeginFrameBufferScale(0.01f)) << "a target of no pixels";
    mRecorder.Clear();
    SceneRenderer::RenderSceneMain(mScenes.front().get(), nullptr, true, true, 0.01f, true);
    SceneRenderer::EndFrameBufferScale(0.01f);
    for (const std::string &line : TraceOf("draw"))
        EXPECT_NE(line.find("@back"), std::string::npos) << line;
    EXPECT_EQ(CountCalls("DrawPrimitive("), 0u);
}

TEST_F(SceneRendererTest, ScenesWithoutCameraAreClearedButDrawNothing) {
    StartFrameTest(32, 16);
    Scene *scene = AddScene("dark", true, false);
    ASSERT_EQ(scene->GetActiveCamera(), nullptr);
    mRecorder.Clear();
    ASSERT_TRUE(SceneRenderer::RenderWithAfterEffects());
    EXPECT_TRUE(TraceOf("draw").empty());
    EXPECT_EQ(TraceOf("clear colour").front(), "clear colour " + Packed(0.2f, 0.4f, 0.6f, 0.5f));
    EXPECT_EQ(TraceOf("quad").back(), "quad 41 0 @back");
    SceneRenderer::RenderScenes(false, false);
    EXPECT_TRUE(TraceOf("draw").empty());
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());
}

// Loses the device at its first draw.
class LosingObject : public PassObject {
public:
    using PassObject::PassObject;
    void DrawWithoutEffect(int32_t pass) override {
        if (!mLost) {
            mLost = true;
            RenderDevice::GetDevice()->InjectDeviceLoss();
        }
        PassObject::DrawWithoutEffect(pass);
    }
    bool mLost = false;
};

TEST_F(SceneRendererTest, ADeviceLostInTheMiddleOfAFrameFinishesTheFrame) {
    StartFrameTest(32, 16);
    Scene *scene = AddScene("fx", true);
    Agent *agent = scene->CreateAgent(String("loser"), Handle<PropertySet>(), Vector3(0, 0, 0), Quaternion(), true);
    LosingObject loser(scene, agent, "loser");
    mRecorder.Clear();
    EXPECT_TRUE(SceneRenderer::RenderWithAfterEffects());
    EXPECT_TRUE(loser.mLost);
    EXPECT_FALSE(RenderDevice::GetState().mbInScene);
    EXPECT_EQ(RenderDevice::GetDepthBufferStackDepth(), 0);
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());
    SceneRenderer::RenderScenes(false, false);
    EXPECT_FALSE(RenderDevice::GetState().mbInScene);
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());
}

} // namespace
