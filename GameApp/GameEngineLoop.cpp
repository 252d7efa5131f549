// One engine frame (GameEngine::Loop) and its picture (GameEngine::RenderFrame).
//
// The frame advances the clocks, gives every subsystem its per-frame step in a fixed order with
// the pending property-set callbacks drained between the steps that can change keys, lets the
// scripts see the end of the update, renders and presents one picture, and finally applies the
// object cache's pending loading call. A frame for which no time passed (the platform asks for
// no time, the first frame, a frame measured at 0 or past the discard limit) runs only the
// clock, pool, cache and controller steps. A time scale of 0 stands the game's clock still but
// not the frame: every step runs, with a frame time of 0, so scripts go on (and can set the
// scale back) and the picture is drawn.
//
// Rendering is skipped entirely while the render delay counts down (the resume from a pause and
// the scripts use it to hide partial pictures); a negative delay renders once without
// presenting. RenderFrame never runs inside itself.
//
// Invariants: main thread only; the render re-entrancy count is 0 outside RenderFrame; the
// render delay is 0 after every RenderFrame that got past its early answers.
#include "Core/MemoryPool.h"
#include "Core/PerfCounter.h"
#include "Core/Thread.h"
#include "Core/Timer.h"
#include "GameApp/EngineInternal.h"
#include "GameApp/GameEngine.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Platform/SteamAchieve.h"
#include "GameApp/RenderFrameGuard.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/SystemMessages.h"
#include "Platform/Debug/DebugOutput.h"
#include "Platform/System/QuitSignals.h"
#include "Platform/Time/FrameSteps.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/ScriptManager.h"

using namespace EngineInternal;

namespace {

uint32_t gTestFrameDelay = 0;

// The profiling counters of the frame: made once, kept for the process (profiling aids only).
void MakeFrameCounters() {
    static PerfCounter *sRendering = new PerfCounter("Rendering");
    static PerfCounter *sClear = new PerfCounter("clearZBufferStat");
    static PerfCounter *sPresent = new PerfCounter("presentStat");
    static PerfCounter *sLoop = new PerfCounter("GameEngine::Loop");
    (void)sRendering, (void)sClear, (void)sPresent, (void)sLoop;
}

const String &PostUpdateName() {
    static String *sName = new String("EnginePostUpdate");
    return *sName;
}

void ProcessModifiedSetsInFrame() {
    EngineTrace::Step("PropertySet::ProcessModifiedSets");
    PropertySet::ProcessModifiedSets();
}

// Reading "Windowed" on the third frame: the key, parents searched, true when absent.
void ApplyWindowedPreference() {
    PropertySet *prefs = GameEngine::GetPrefsSet();
    if (prefs == nullptr)
        return;
    bool windowed = true;
    prefs->GetKeyValue<bool>(Symbol("Windowed"), windowed, 1);
    SetWindowed(windowed);
}

void AdvanceRenderedFrameCount() {
    // The object cache never unloads what the current render frame drew.
    ResourceAppHooks::Get().AdvanceRenderFrameIndex();
}

} // namespace

void GameEngine::SetTestFrameDelay(uint32_t milliseconds) { gTestFrameDelay = milliseconds; }

bool GameEngine::Loop() {
    EngineSubsystemHooks &hooks = Hooks();
    // The frame's time by step (when the frame step timer is on); unmarked stretches are "other".
    FrameSteps::BeginFrame();
    using FrameSteps::Scope;
    EngineTrace::SetFrameSteps(FrameTimer::Get().GetFrameNumber() + 1);
    EngineTrace::Step("PerfCounter(GameEngine::Loop)");
    MakeFrameCounters();
    EngineTrace::Step("Timer::GetSecondsPerTick");
    (void)Timer::Get().GetSecondsPerTick();
    EngineTrace::Step("FrameTimer::Update");
    FrameTimer &timer = FrameTimer::Get();
    timer.Update();
    EngineTrace::Step("MemoryPool::TrimAll");
    MemoryPool::TrimAll();
    EngineTrace::Step("GameEngine::FrameIndex");
    ResourceAppHooks &app = ResourceAppHooks::Get();
    app.SetFrameIndex(app.GetFrameIndex() + 1);
    // The window takes its mode on the third frame.
    if (timer.GetFrameNumber() == 3) {
        EngineTrace::Step("SetWindowed");
        ApplyWindowedPreference();
    }
    // Splash screens on the first frame.
    if (timer.GetFrameNumber() <= 1)
        Run("SplashScreens::Show", hooks.mpShowSplashScreens);
    EngineTrace::Step("PendingSystemMessages::Update");
    PendingSystemMessages::Get().Update();
    EngineTrace::Step("ObjCacheMgr::Update");
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (cache != nullptr)
        cache->Update();
    // Update the world by this frame's time.
    const float frameTime = timer.GetFrameTime();
    {
        Scope animation(FrameSteps::kAnimation);
        Run("PlaybackController::UpdateAll", hooks.mpPlaybackControllerUpdateAll, frameTime, timer.GetRawFrameTime());
    }
    // The world update runs only when real time passed for the frame (a zero time scale still counts).
    // Once a quit signal came (or, while the game starts, a quit among the window's messages), the
    // frame's remaining steps wait: the application loop then takes the quit before anything else
    // can take long.
    auto quitting = [] { return PlatformQuitSignals::IsRequested(); };
    if (timer.HasTimePassed() && !quitting()) {
        Run("SoundSystem::Update", hooks.mpSoundSystemUpdate);
        {
            Scope scene(FrameSteps::kSceneUpdate);
            ProcessModifiedSetsInFrame();
        }
        {
            Scope script(FrameSteps::kScript);
            EngineTrace::Step("InputMapper::DispatchEvents");
            InputMapper::DispatchEvents();
        }
        {
            Scope scene(FrameSteps::kSceneUpdate);
            ProcessModifiedSetsInFrame();
            if (!quitting())
                Run("Scene::UpdatePendingScenes", hooks.mpSceneUpdatePendingScenes);
            Run("Agent::UpdatePendingSetups", hooks.mpAgentUpdatePendingSetups);
        }
        Run("SaveGame::Restore", hooks.mpSaveGameRestore);
        if (!quitting()) {
            Scope script(FrameSteps::kScript);
            EngineTrace::Step("ScriptManager::Update");
            ScriptManager::Update(frameTime);
        }
        {
            Scope scene(FrameSteps::kSceneUpdate);
            ProcessModifiedSetsInFrame();
        }
        {
            Scope script(FrameSteps::kScript);
            Run("DialogManager::Update", hooks.mpDialogManagerUpdate);
        }
        {
            Scope scene(FrameSteps::kSceneUpdate);
            ProcessModifiedSetsInFrame();
        }
        {
            Scope animation(FrameSteps::kAnimation);
            Run("ChoreInst::UpdateAll", hooks.mpChoreInstUpdateAll);
            Run("AnimationManager::UpdateAll", hooks.mpAnimationManagerUpdateAll, -2);
        }
        {
            Scope scene(FrameSteps::kSceneUpdate);
            ProcessModifiedSetsInFrame();
            Run("NavCam::UpdateAll", hooks.mpNavCamUpdateAll);
            Run("Mover::UpdateAll", hooks.mpMoverUpdateAll, frameTime);
            Run("Trigger::UpdateAll", hooks.mpTriggerUpdateAll);
        }
        {
            Scope script(FrameSteps::kScript);
            Run("Periodic::PeriodicCall", hooks.mpUpdatePeriodicObjects);
        }
        Run("MoviePlayer::UpdateAll", hooks.mpMoviePlayerUpdateAll);
        {
            Scope animation(FrameSteps::kAnimation);
            Run("WalkAnimator::UpdateAll", hooks.mpWalkAnimatorUpdateAll, frameTime);
        }
        if (GetDoPostUpdateScriptCall() && ScriptManager::IsFunction(PostUpdateName())) {
            Scope script(FrameSteps::kScript);
            EngineTrace::Step("EnginePostUpdate");
            ScriptManager::CallGlobalFunctionNoThread(PostUpdateName());
        }
        {
            Scope scene(FrameSteps::kSceneUpdate);
            ProcessModifiedSetsInFrame();
        }
        EngineTrace::Step("SteamAchieve::Update");
        SteamAchieve::Update();
        if (!quitting()) {
            EngineTrace::Step("GameEngine::RenderFrame");
            Scope render(FrameSteps::kRenderSubmission);
            RenderFrame();
        }
    }
    // The object cache's loading call, once per frame after the frame's other steps.
    EngineTrace::Step("ObjCacheMgr::UpdateLoadingCall");
    if (cache != nullptr)
        cache->UpdateLoadingCall();
    EngineTrace::SetFrameSteps(0);
    FrameSteps::EndFrame();
    // The start is over once a frame ran without the splash held: from then on the pump between
    // frames takes a quit among the window's messages. A quit the watch found stands until the game
    // run ends.
    if (!Query(hooks.mpIsSplashScreenHeld, false) && !quitting())
        PlatformQuitSignals::SetWatch(nullptr);
    if (gTestFrameDelay > 0) {
        PlatformDebugOutput::Printf("slow frame %d\n", timer.GetFrameNumber());
        ThreadSleep(gTestFrameDelay);
    }
    // The frame was shown while the game's window is live and visible.
    GameWindow_SDL *window = GetGameWindow();
    return window != nullptr && GameWindow::Get() == window && window->GetHWND() != nullptr &&
           window->GetPlatformWindow().IsVisible();
}

bool GameEngine::RenderFrame() {
    EngineSubsystemHooks &hooks = Hooks();
    Run("K7EffectStats::ResetFrame", hooks.mpEffectStatsResetFrame);
    Run("Scene::PrepareRender", hooks.mpPrepareScenesToRender);
    // A pending device reset skips this frame.
    if (Query(hooks.mpRenderDeviceIsResetPending, false)) {
        AdvanceRenderedFrameCount();
        Run("RenderDevice::Present", hooks.mpRenderDevicePresent);
        return true;
    }
    // Rendering can be switched off.
    if (!IsRenderEnabled())
        return false;
    // A delayed render waits its frames.
    int32_t delay = GetRenderDelay();
    if (delay > 0) {
        SetRenderDelay(delay - 1);
        return false;
    }
    // No frame inside another.
    if (!RenderFrameGuard::Enter())
        return false;
    bool presented = false;
    // Draw into the window.
    GameWindow *window = GameWindow::Get();
    if (window != nullptr) {
        Run("RenderDevice::ClearBackBuffer", hooks.mpRenderDeviceClearBackBuffer);
        EngineTrace::Step("ObjCacheMgr::UpdateStatusText");
        if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
            cache->UpdateStatusText();
        Run("K7EffectManager::BeginFrame", hooks.mpEffectManagerBeginFrame);
        EngineTrace::Step("GameEngine::UpdateEffectManager");
        UpdateEffectManager();
        bool rendered = false;
        if (IsRenderAfterEffects() && Query(hooks.mpRenderDeviceGetPixelShaderLevel, 0) >= 1 &&
            !Query(hooks.mpIsScaledFrameBufferEnabled, false))
            rendered = Ask("SceneRenderer::RenderWithAfterEffects", hooks.mpRenderWithAfterEffects, false);
        if (!rendered)
            Run("SceneRenderer::RenderScenes", hooks.mpRenderScenes, false, false);
        if (Ask("RenderDevice::BeginScene", hooks.mpRenderDeviceBeginScene, true, 0)) {
            EngineTrace::Step("GameWindow::DrawModeOverlay");
            window->DrawModeOverlay();
            Run("RenderDevice::EndScene", hooks.mpRenderDeviceEndScene);
        }
        AdvanceRenderedFrameCount();
        if (GetRenderDelay() == 0) {
            Run("RenderDevice::Present", hooks.mpRenderDevicePresent);
            EngineTrace::Step("GameWindow::ModePresentedHook");
            window->ModePresentedHook();
            presented = true;
        }
        Run("K7EffectManager::EndFrame", hooks.mpEffectManagerEndFrame);
        Run("K7EffectSkinningInterface::ClearCache", hooks.mpEffectSkinningClearCache);
        Run("Scene::FinishRender", hooks.mpFinishScenesRender);
        Run("RenderFrameHeap::Reset", hooks.mpRenderFrameHeapReset);
    }
    RenderFrameGuard::Leave();
    SetRenderDelay(0);
    return presented;
}

void GameEngine::UpdateEffectManager() {
    if (Hooks().mpEffectManagerUpdate != nullptr)
        Hooks().mpEffectManagerUpdate();
}
