// The frame drivers: the full driver's stages and after effects, the simple driver, and the
// reduced frame buffer of the simple driver.
#include "Render/Scene/SceneRenderer.h"

#include <cmath>

#include "GameApp/EngineSubsystems.h"
#include "GameApp/GameEngine.h"
#include "GameApp/Window/GameWindow.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/K7CullingMode.h"
#include "Render/Scene/K7RenderBucket.h"
#include "Render/Scene/RenderObject_Viewport.h"
#include "Render/Scene/SceneAfterEffects.h"
#include "Render/Scene/SceneTempTargets.h"
#include "Render/Scene/ScreenQuads.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"

namespace {

constinit int32_t sScenesDrawn = 0;
// The reduced frame buffer while a frame holds it.
constinit K7RenderTarget *sScaleTarget = nullptr;

// The target kinds the stages draw into.
enum : int32_t {
    kSceneKind = 0,
    kGlowKind = 6,
    kShadow2DKind = 7,
    kToonKind = 19,
    kOutlineKind = 21,
};

uint32_t Bits(std::initializer_list<int32_t> passes) {
    uint32_t mask = 0;
    for (int32_t pass : passes)
        mask |= 1u << pass;
    return mask;
}

bool IsShown(const RenderObject_Viewport *viewport) {
    const Agent *agent = viewport->GetAgent();
    return agent != nullptr && !agent->mbHidden;
}

Scene *FirstScene() { return Scene::GetOpenScenes().GetHead(); }
Scene *NextScene(Scene *scene) { return Scene::OpenSceneList::Next(scene); }
RenderObject_Viewport *NextViewport(RenderObject_Viewport *viewport) {
    return LinkedList<RenderObject_Viewport, 0>::Next(viewport);
}

Scene *FirstVisibleScene() {
    for (Scene *scene = FirstScene(); scene != nullptr; scene = NextScene(scene))
        if (!scene->IsHidden())
            return scene;
    return nullptr;
}

bool DeviceReady() { return RenderDevice::GetDevice() != nullptr && RenderDevice::GetState().mbReady; }

// Once a frame, before any scene is prepared.
void RunModeRenderHook() {
    if (GameWindow *window = GameWindow::Get())
        window->ModeRenderHook();
}

// A visible scene's view of the frame: its objects and viewports fill the masked passes. (Its
// light groups noted what changed in the frame's per-frame step.)
void PrepareScene(Scene *scene, uint32_t passMask) {
    static K7CullingModeDefault sCulling;
    scene->Render(scene->GetActiveCamera(), &sCulling, passMask);
}

// The passes and rectangle a stage or main draw works on: the viewport's, else the scene's own.
struct View {
    View(Scene *scene, RenderObject_Viewport *viewport) {
        if (viewport != nullptr) {
            mpManager = &viewport->GetManager();
            viewport->GetViewportRect(mRect);
            mpRect = &mRect;
        } else {
            mpManager = &scene->mRenderInstManager;
        }
    }
    K7RenderInstManager *mpManager = nullptr;
    RenderViewport mRect;
    const RenderViewport *mpRect = nullptr;
};

// One bucket of a stage: the kind's target (the back buffer when the kind has none), cleared as
// asked, drawing the passes of the mask.
void DrawStageBucket(K7RenderTarget *target, const View &view, const Color *clearColor, bool clearDepth,
                     uint32_t passes, bool finish) {
    K7RenderBucket bucket(target, false, view.mpRect);
    bucket.mbClearColor = clearColor != nullptr;
    if (clearColor != nullptr)
        bucket.SetClearColor(*clearColor);
    bucket.mbClearDepth = clearDepth;
    bucket.AddManagerPass(view.mpManager);
    for (int32_t pass = 0; pass < K7RenderInstManager::kPassCount; ++pass)
        if ((passes & (1u << pass)) != 0)
            bucket.AddPass(pass);
    bucket.Render(finish);
}

void MarkRendered(int32_t kind) { RenderDevice::GetSlot(kind).mbRendered = true; }

// The full driver's after effects of a scene: what it needs this frame, and its shadow-map blurs.
void SetupSceneAfterEffects(Scene *scene) {
    SceneAfterEffects::SelectSceneAfterEffects(scene);
    SceneAfterEffects::QueueShadowBlurs(scene);
}

void GiveBackScaleTarget() {
    if (sScaleTarget != nullptr)
        RenderDevice::ReleaseRenderTarget(sScaleTarget);
    sScaleTarget = nullptr;
}

} // namespace

namespace SceneRenderer {

int32_t GetScenesDrawn() { return sScenesDrawn; }

uint32_t BuildPassMask(const PassMaskInputs &in) {
    const bool extras = in.mQualityLevel <= 2;
    uint32_t mask = Bits({0, 3, 10});
    if (extras)
        mask |= Bits({1});
    if (extras && in.mShadowQuality != 2 && in.mbFrameCastsShadows)
        mask |= Bits({2});
    if ((in.mTargetNeeds & 1u) != 0 && extras)
        mask |= Bits({5, 13});
    if ((in.mTargetNeeds & 8u) != 0 && extras)
        mask |= Bits({16});
    if ((in.mTargetNeeds & 4u) != 0 && extras)
        mask |= Bits({15});
    else if ((in.mTargetNeeds & 2u) != 0 && extras)
        mask |= Bits({4, 12, 14});
    if (in.mbFrameCastsShadows)
        mask |= Bits({7, 8, 11});
    if (in.mbCartoon && in.mToonMode != 3)
        mask |= Bits({18, 19, 20, 21, 22, 23});
    else if (in.mbCartoon)
        mask |= Bits({21});
    return mask;
}

uint32_t BuildSimplePassMask(int32_t qualityLevel) {
    return qualityLevel == 0 ? Bits({0, 3, 7, 8, 10, 11}) : Bits({0, 3, 10});
}

bool IsScaledFrameBufferEnabled() {
    bool on = false;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue<bool>(Symbol("Scaled Frame Buffer Enabled"), on, 1);
    return on;
}

// ---- The full driver ------------------------------------------------------------------------------

void RenderSceneStage(int32_t stage, Scene *scene, RenderObject_Viewport *viewport, bool frameCastsShadows,
                      bool finish) {
    if (scene == nullptr)
        return;
    const View view(scene, viewport);
    const bool cartoon = RenderGlobalParams::GetScreenEffects().mbCartoonEnabled;
    const int32_t toonMode = K7EffectManager::GetDetailLevel();
    const Color background = RenderDevice::GetState().mClearColor;
    switch (stage) {
    case 0: {
        // The shadowed depth pass, only when something was put into it.
        if (view.mpManager->CountInsts(Bits({1, 2})) == 0)
            return;
        const Color clear(0.0f, 0.0f, 0.0f, 0.0f);
        DrawStageBucket(SceneTempTargets::Get().GetColorTarget(), view, &clear, false, Bits({1, 2}), finish);
        return;
    }
    case 1: {
        if (!cartoon || toonMode == 3)
            return;
        K7RenderTarget *target = RenderDevice::GetSlotTexture(kToonKind);
        const Color clear(background.r, background.g, background.b, toonMode == 2 ? 0.0f : 0.5f);
        DrawStageBucket(target, view, &clear, false, Bits({toonMode == 2 ? 22 : 20}), finish);
        MarkRendered(kToonKind);
        if (toonMode == 2)
            DrawStageBucket(target, view, nullptr, false, Bits({23}), finish);
        return;
    }
    case 2: {
        uint32_t passes = Bits({0, 3});
        passes |= frameCastsShadows ? Bits({7, 8, 10, 11}) : Bits({10});
        if (cartoon)
            passes |= Bits({21});
        if (RenderDevice::TestAfterEffectFlag(RenderDevice::kAfterEffectDepthOfField))
            passes |= Bits({5, 13});
        const Color clear(background.r, background.g, background.b, 0.5f);
        DrawStageBucket(RenderDevice::GetSlotTexture(kSceneKind), view, &clear, true, passes, finish);
        MarkRendered(kSceneKind);
        return;
    }
    case 3: {
        if (!RenderDevice::TestAfterEffectFlag(RenderDevice::kAfterEffect2DShadow))
            return;
        const Color clear(1.0f, 1.0f, 1.0f, 0.0f);
        DrawStageBucket(RenderDevice::GetSlotTexture(kShadow2DKind), view, &clear, false, Bits({16}), finish);
        MarkRendered(kShadow2DKind);
        return;
    }
    case 4: {
        if (RenderDevice::TestAfterEffectFlag(RenderDevice::kAfterEffectDimSelection)) {
            DrawStageBucket(RenderDevice::GetSlotTexture(kGlowKind), view, &background, false, Bits({15}), finish);
        } else if (RenderDevice::TestAfterEffectFlag(RenderDevice::kAfterEffectGlow)) {
            const Color glow = scene->mGlowClearColor;
            const Color clear(glow.r, glow.g, glow.b, 0.0f);
            DrawStageBucket(RenderDevice::GetSlotTexture(kGlowKind), view, &clear, false, Bits({4, 12, 14}), finish);
        }
        // Marked even when neither drew: the trees take the glow source as given.
        MarkRendered(kGlowKind);
        return;
    }
    case 5: {
        if (!cartoon || toonMode == 3 || toonMode == 2)
            return;
        const Color clear(0.0f, 0.0f, 0.0f, 0.0f);
        DrawStageBucket(RenderDevice::GetSlotTexture(kOutlineKind), view, &clear, false, Bits({19}), finish);
        return;
    }
    case 6: {
        if (!cartoon || toonMode == 3 || toonMode == 2)
            return;
        DrawStageBucket(RenderDevice::GetSlotTexture(kOutlineKind), view, nullptr, true, Bits({18}), finish);
        MarkRendered(kOutlineKind);
        return;
    }
    default:
        return;
    }
}

bool RenderWithAfterEffects() {
    sScenesDrawn = 0;
    if (!DeviceReady())
        return false;
    // Lower quality levels skip the extras.
    const int32_t quality = K7EffectManager::GetCurrentTechnique();
    const bool extras = quality <= 2;
    const bool shadowsAllowed = extras && RenderGlobalParams::GetShadowRenderingQuality() != 2;
    // Scenes with an after effect are drawn first.
    for (Scene *scene = FirstScene(); scene != nullptr; scene = NextScene(scene))
        if (!scene->IsHidden() && scene->mbAfterEffectEnabled)
            SetupSceneAfterEffects(scene);
    // Nothing drawn: the queues are emptied for the simple driver's frame.
    if (RenderDevice::GetQueuedAfterEffectCount(false) == 0) {
        SceneAfterEffects::DestroyPassRecords();
        return false;
    }
    // Only the first visible scene decides whether the frame casts shadows.
    RenderDevice::SetFitToAspect(false);
    bool castsShadows = false;
    if (RenderDevice::BeginScene()) {
        Scene *first = FirstVisibleScene();
        if (first != nullptr && shadowsAllowed)
            castsShadows = first->UpdateShadows();
        RenderDevice::EndScene();
    }
    RenderDevice::BeginSlotsFrame();
    SceneAfterEffects::BuildPassRecords();
    RunModeRenderHook();
    RenderDevice::SetFitToAspect(true);
    // The cartoon flag is the one the previous frame's preparation left.
    PassMaskInputs inputs;
    inputs.mQualityLevel = quality;
    inputs.mShadowQuality = RenderGlobalParams::GetShadowRenderingQuality();
    inputs.mbFrameCastsShadows = castsShadows;
    for (uint32_t bit : {1u, 2u, 4u, 8u})
        if (RenderDevice::TestAfterEffectFlag(bit))
            inputs.mTargetNeeds |= bit;
    inputs.mbCartoon = RenderGlobalParams::GetScreenEffects().mbCartoonEnabled;
    inputs.mToonMode = K7EffectManager::GetDetailLevel();
    const uint32_t passMask = BuildPassMask(inputs);
    for (Scene *scene = FirstScene(); scene != nullptr; scene = NextScene(scene))
        if (!scene->IsHidden())
            PrepareScene(scene, passMask);
    // Stage each visible scene.
    bool anyStaged = false;
    for (Scene *scene = FirstScene(); scene != nullptr; scene = NextScene(scene)) {
        if (scene->IsHidden() || !scene->mbAfterEffectEnabled || !RenderDevice::BeginScene())
            continue;
        anyStaged = true;
        ++sScenesDrawn;
        const int32_t shown = scene->CountVisibleViewports();
        for (int32_t stage = 0; stage <= 6; ++stage) {
            if (stage == 0)
                RenderDevice::SetFitToAspect(false);
            RenderSceneStage(stage, scene, nullptr, castsShadows, shown == 0);
            int32_t k = 0;
            for (RenderObject_Viewport *viewport = scene->mViewports.GetHead(); viewport != nullptr;
                 viewport = NextViewport(viewport))
                if (IsShown(viewport))
                    RenderSceneStage(stage, scene, viewport, castsShadows, ++k == shown);
            if (stage == 0)
                RenderDevice::SetFitToAspect(true);
        }
        RenderDevice::EndScene();
        RenderDevice::ClearDepthFull();
    }
    // The picture drawn in stage 2 becomes the one the trees read.
    RenderDevice::SetFitToAspect(false);
    RenderDevice::PushDepthBuffer();
    RenderDevice::SwapSlot0();
    // A tree that fails does not stop the others.
    if (anyStaged && RenderDevice::BeginScene()) {
        const int32_t roots = SceneAfterEffects::GetPassRecordCount(false);
        for (int32_t i = 0; i < roots; ++i) {
            bool writesScene = false;
            SceneAfterEffects::ExecuteSceneAfterEffect(i, i == roots - 1, writesScene);
            RenderDevice::SwapSlot0If(writesScene);
            RenderDevice::ReleaseIntermediateSlots(false);
        }
        RenderDevice::EndScene();
    }
    RenderDevice::PopDepthBuffer();
    RenderDevice::ClearLetterboxBars();
    RenderDevice::SetFitToAspect(true);
    // Draw the scenes without an after effect.
    for (Scene *scene = FirstScene(); scene != nullptr; scene = NextScene(scene)) {
        if (scene->IsHidden() || scene->mbAfterEffectEnabled || !RenderDevice::BeginScene())
            continue;
        ++sScenesDrawn;
        RenderSceneMain(scene, nullptr, false, false, 1.0f, true);
        for (RenderObject_Viewport *viewport = scene->mViewports.GetHead(); viewport != nullptr;
             viewport = NextViewport(viewport))
            if (IsShown(viewport))
                RenderSceneMain(scene, viewport, true, false, 1.0f, true);
        RenderDevice::EndScene();
        RenderDevice::ClearDepthFull();
    }
    // Release the frame's temporary targets.
    SceneTempTargets::Get().Release();
    RenderDevice::EndSlotsFrame();
    SceneAfterEffects::DestroyPassRecords();
    for (Scene *scene = FirstScene(); scene != nullptr; scene = NextScene(scene))
        scene->ReleaseShadowMaps();
    if (sScenesDrawn > 0 && IsSplashScreenHeld() && !IsDrawingBehindTheSplash()) {
        ReleaseHeldSplashScreen();
        EngineTrace::Moment("a scene replaces the splash");
    }
    return true;
}

// ---- The simple driver ----------------------------------------------------------------------------

void RenderSceneMain(Scene *scene, RenderObject_Viewport *viewport, bool clearColor, bool clearDepth, float scale,
                     bool finish) {
    if (scene == nullptr)
        return;
    const View view(scene, viewport);
    // Without the reduced target (it could not be had) the bucket has none: the back buffer.
    const bool scaled = scale < 1.0f;
    K7RenderBucket bucket(scaled ? sScaleTarget : nullptr, false, view.mpRect);
    bucket.mbClearColor = clearColor;
    bucket.mbClearDepth = !scaled && clearDepth;
    bucket.AddManagerPass(view.mpManager).AddPass(0).AddPass(3).AddPass(10);
    bucket.Render(scaled ? finish : true);
}

float ClampFrameBufferScale(float factor) {
    if (std::isnan(factor))
        return 1.0f;
    return factor < 0.0f ? 0.0f : (factor > 1.0f ? 1.0f : factor);
}

float FindFrameBufferScaleScenes(Scene *&first, Scene *&last) {
    first = last = nullptr;
    float running = 1.0f;
    bool firstVisible = true;
    for (Scene *scene = FirstScene(); scene != nullptr; scene = NextScene(scene)) {
        if (scene->IsHidden())
            continue;
        const float factor = ClampFrameBufferScale(scene->mFrameBufferScaleFactor);
        if (firstVisible) {
            firstVisible = false;
            if (!(factor < running && scene->mbFrameBufferScaleOverride))
                break;
            first = last = scene;
            running = factor;
            continue;
        }
        if (!(factor < running))
            break;
        last = scene;
        running = factor;
    }
    return running;
}

bool BeginFrameBufferScale(float factor) {
    if (!(factor < 1.0f))
        return true;
    GiveBackScaleTarget();
    const RenderDeviceState &state = RenderDevice::GetState();
    const auto width = static_cast<int32_t>(static_cast<float>(state.mBackBufferWidth) * factor);
    const auto height = static_cast<int32_t>(static_cast<float>(state.mBackBufferHeight) * factor);
    if (width <= 0 || height <= 0)
        return false;
    sScaleTarget = RenderDevice::AcquireRenderTarget(width, height, 1);
    return sScaleTarget != nullptr;
}

void EndFrameBufferScale(float factor) {
    if (!(factor < 1.0f) || sScaleTarget == nullptr)
        return;
    RenderDevice::SetRenderTarget(RenderDevice::GetBackBufferTarget(), false, false, 0.0f, 0.0f, 0.0f, 1.0f, 0);
    RenderDevice::SetFullViewport();
    // The stretch is a draw of its own: it needs a device scene, which the driver has ended.
    const bool began = RenderDevice::BeginScene();
    DrawFullScreenTexture(&sScaleTarget->mTexture, Color(1.0f, 1.0f, 1.0f, 1.0f), false, false);
    if (began)
        RenderDevice::EndScene();
    GiveBackScaleTarget();
}

bool HasFrameBufferScaleTarget() { return sScaleTarget != nullptr; }

void GetFrameBufferScaleTargetSize(int32_t &width, int32_t &height) {
    width = sScaleTarget != nullptr ? sScaleTarget->GetWidth() : 0;
    height = sScaleTarget != nullptr ? sScaleTarget->GetHeight() : 0;
}

void RenderScenes(bool, bool) {
    sScenesDrawn = 0;
    if (!DeviceReady())
        return;
    RunModeRenderHook();
    // The best quality draws shadow maps first.
    const bool best = K7EffectManager::GetCurrentTechnique() == 0;
    if (best)
        for (Scene *scene = FirstScene(); scene != nullptr; scene = NextScene(scene))
            scene->UpdateShadows();
    const uint32_t passMask = BuildSimplePassMask(best ? 0 : 1);
    // Prepare each visible scene.
    for (Scene *scene = FirstScene(); scene != nullptr; scene = NextScene(scene))
        if (!scene->IsHidden())
            PrepareScene(scene, passMask);
    // The frame buffer's scale comes from the first scene that asks for one.
    float factor = 1.0f;
    Scene *first = nullptr;
    Scene *last = nullptr;
    if (IsScaledFrameBufferEnabled()) {
        factor = FindFrameBufferScaleScenes(first, last);
        bool anyOverride = false;
        for (Scene *scene = FirstScene(); scene != nullptr; scene = NextScene(scene))
            anyOverride = anyOverride || scene->mbFrameBufferScaleOverride;
        if (!anyOverride) {
            float preference = 1.0f;
            if (PropertySet *prefs = GameEngine::GetPrefsSet())
                prefs->GetKeyValue<float>(Symbol("Scaled Frame Buffer Factor"), preference, 1);
            preference = ClampFrameBufferScale(preference);
            if (preference < 1.0f) {
                first = last = FirstVisibleScene();
                factor = preference;
            }
        }
    }
    BeginFrameBufferScale(factor);
    // Draw the scenes, each at its own scale.
    float current = 1.0f;
    bool runFinished = false;
    bool firstDrawn = true;
    for (Scene *scene = FirstScene(); scene != nullptr; scene = NextScene(scene)) {
        if (scene->IsHidden())
            continue;
        if (scene == first)
            current = factor;
        if (scene == last)
            runFinished = true;
        if (RenderDevice::BeginScene()) {
            ++sScenesDrawn;
            RenderSceneMain(scene, nullptr, firstDrawn, true, current, runFinished);
            firstDrawn = false;
            for (RenderObject_Viewport *viewport = scene->mViewports.GetHead(); viewport != nullptr;
                 viewport = NextViewport(viewport))
                if (IsShown(viewport))
                    RenderSceneMain(scene, viewport, true, false, 1.0f, true);
            RenderDevice::EndScene();
            RenderDevice::ClearDepthFull();
        }
        if (scene == last) {
            EndFrameBufferScale(current);
            current = 1.0f;
        }
    }
    // A run that never ended (every scene hidden) still gives its target back: nothing is
    // stretched then, there is no picture.
    GiveBackScaleTarget();
    // Between the splash and the first scene (a game asks for it in its first frame, and it
    // loads in the next one, which may take seconds) the splash stays on the screen instead of
    // the bare clear colour. A frame that draws a scene, or draws none with none asked for, lets
    // the splash go.
    if (sScenesDrawn == 0 && !Scene::GetPendingOpenName().empty()) {
        DrawHeldSplashScreen();
    } else if (IsSplashScreenHeld() && !IsDrawingBehindTheSplash()) {
        ReleaseHeldSplashScreen();
        if (sScenesDrawn > 0)
            EngineTrace::Moment("a scene replaces the splash");
    }
    if (best)
        for (Scene *scene = FirstScene(); scene != nullptr; scene = NextScene(scene))
            scene->ReleaseShadowMaps();
}

} // namespace SceneRenderer
