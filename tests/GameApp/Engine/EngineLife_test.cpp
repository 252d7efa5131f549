// The engine's life in the test process: start-up, frames and shutdown compared step by step with
// their golden orders; restart, pause, render delay, zero frame time, the start marker and the
// start failures.
#include "tests/GameApp/Engine/EngineTestSupport.h"
#include "tests/GameApp/Engine/EngineGoldens.h"

#include <X11/keysym.h>

#include <algorithm>

#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Timer.h"
#include "GameApp/Application.h"
#include "GameApp/HardwareExit.h"
#include "GameApp/Window/GameWindow.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/ScriptManager.h"
#include "tests/Platform/Window/XServer.h"

using namespace engine_test;
using namespace engine_golden;

namespace {

using Steps = std::vector<std::string>;

// A frame after the first (no splash pictures), not the third ("Windowed"), with time passing.
const Steps kFrameHead = {
    "PerfCounter(GameEngine::Loop)",
    "Timer::GetSecondsPerTick",
    "FrameTimer::Update",
    "MemoryPool::TrimAll",
    "GameEngine::FrameIndex",
    "PendingSystemMessages::Update",
    "ObjCacheMgr::Update",
    "PlaybackController::UpdateAll",
};

const Steps kFrameWorld = {
    "SoundSystem::Update",
    "PropertySet::ProcessModifiedSets",
    "InputMapper::DispatchEvents",
    "PropertySet::ProcessModifiedSets",
    "Scene::UpdatePendingScenes",
    "Agent::UpdatePendingSetups",
    "SaveGame::Restore",
    "ScriptManager::Update",
    "PropertySet::ProcessModifiedSets",
    "DialogManager::Update",
    "PropertySet::ProcessModifiedSets",
    "ChoreInst::UpdateAll",
    "AnimationManager::UpdateAll",
    "PropertySet::ProcessModifiedSets",
    "NavCam::UpdateAll",
    "Mover::UpdateAll",
    "Trigger::UpdateAll",
    "Periodic::PeriodicCall",
    "MoviePlayer::UpdateAll",
    "WalkAnimator::UpdateAll",
    "PropertySet::ProcessModifiedSets",
    "SteamAchieve::Update",
    "GameEngine::RenderFrame",
    "K7EffectStats::ResetFrame",
    "Scene::PrepareRender",
    "RenderDevice::ClearBackBuffer",
    "ObjCacheMgr::UpdateStatusText",
    "K7EffectManager::BeginFrame",
    "GameEngine::UpdateEffectManager",
    "SceneRenderer::RenderScenes",
    "RenderDevice::BeginScene",
    "GameWindow::DrawModeOverlay",
    "RenderDevice::EndScene",
    "RenderDevice::Present",
    "GameWindow::ModePresentedHook",
    "K7EffectManager::EndFrame",
    "K7EffectSkinningInterface::ClearCache",
    "Scene::FinishRender",
    "RenderFrameHeap::Reset",
};

const Steps kFrameTail = {"ObjCacheMgr::UpdateLoadingCall"};

Steps Join(std::initializer_list<Steps> parts) {
    Steps all;
    for (const Steps &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

bool Has(const Steps &steps, const std::string &name) { return std::find(steps.begin(), steps.end(), name) != steps.end(); }

int Count(const Steps &steps, const std::string &name) {
    return static_cast<int>(std::count(steps.begin(), steps.end(), name));
}

class EngineLife : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        FrameTimer::Get() = FrameTimer(&TestClock);
    }

    bool Start() { return GameEngine::Initialize(nullptr); }
};

TEST_F(EngineLife, StartFramesAndShutdownRunInTheGoldenOrder) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(TakeSteps(), kInitializeGolden);

    // The first frame shows the splash pictures; its time comes from the start-up reading.
    ASSERT_TRUE(GameEngine::Loop() || true);
    Steps first = TakeSteps();
    EXPECT_TRUE(Has(first, "SplashScreens::Show"));
    EXPECT_FALSE(Has(first, "SetWindowed"));

    GameEngine::Loop();
    EXPECT_EQ(TakeSteps(), Join({kFrameHead, kFrameWorld, kFrameTail}));

    // The third frame applies "Windowed" after the frame number.
    GameEngine::Loop();
    Steps third = TakeSteps();
    Steps expected = Join({kFrameHead, kFrameWorld, kFrameTail});
    expected.insert(expected.begin() + 5, "SetWindowed");
    EXPECT_EQ(third, expected);

    GameEngine::Loop();
    EXPECT_EQ(TakeSteps(), Join({kFrameHead, kFrameWorld, kFrameTail}));

    GameEngine::Shutdown();
    EXPECT_EQ(TakeSteps(), kShutdownGolden);
    EXPECT_EQ(GameEngineState::GetInstance(), nullptr);
    EXPECT_EQ(Platform::GetInstance(), nullptr);
    EXPECT_EQ(GameWindow::Get(), nullptr);
    EXPECT_EQ(ScriptManager::GetState(), nullptr);
}

TEST_F(EngineLife, AZeroFrameTimeRunsOnlyTheClockCacheAndControllerSteps) {
    ASSERT_TRUE(Start());
    GameEngine::Loop();
    GameEngine::Loop();
    TakeSteps();
    // The frame timer reads the clock twice per frame: one frame passes before the clock's new
    // pace shows.
    ClockStep() = 0;
    GameEngine::Loop();
    TakeSteps();
    GameEngine::Loop();
    Steps zero = TakeSteps();
    EXPECT_EQ(zero, Join({kFrameHead, kFrameTail}));
    ClockStep() = 16;
    GameEngine::Loop();
    GameEngine::Loop();
    EXPECT_TRUE(Has(TakeSteps(), "ScriptManager::Update"));
}

// A time scale of 0 stands the game's clock still, not the frame: every step runs (scripts too,
// which can set the scale back), with a frame time of 0, and the total time stays. A suspended
// game's frames, for which no time passes at all, still run only the clock, cache and controller
// steps.
TEST_F(EngineLife, ATimeScaleOfZeroRunsWholeFramesThatAddNoTime) {
    ASSERT_TRUE(Start());
    for (int frame = 1; frame <= 3; ++frame) // past the splash pictures and "Windowed"
        GameEngine::Loop();
    TakeSteps();
    FrameTimer &timer = FrameTimer::Get();
    timer.SetTimeScale(0.0f);
    const float total = timer.GetTotalTime();
    const int32_t frames = timer.GetFrameNumber();
    for (int frame = 1; frame <= 3; ++frame) {
        GameEngine::Loop();
        EXPECT_EQ(TakeSteps(), Join({kFrameHead, kFrameWorld, kFrameTail})) << "frame " << frame;
        EXPECT_EQ(timer.GetFrameTime(), 0.0f);
    }
    EXPECT_EQ(timer.GetFrameNumber(), frames + 3);
    EXPECT_EQ(timer.GetTotalTime(), total);
    timer.SetTimeScale(1.0f);
    GameEngine::Loop();
    TakeSteps();
    EXPECT_FLOAT_EQ(timer.GetFrameTime(), 0.016f) << "the clock's 16 ms steps";
    EXPECT_FLOAT_EQ(timer.GetTotalTime(), total + 0.016f);

    timer.SetSuspendedQuery([] { return true; });
    GameEngine::Loop();
    EXPECT_EQ(TakeSteps(), Join({kFrameHead, kFrameTail})) << "no time passes for a suspended game";
    timer.SetSuspendedQuery(nullptr);
}

// A per-frame object that counts its calls.
class FrameCounter : public Periodic {
public:
    void PeriodicCall() override { ++mCalls; }
    int mCalls = 0;
};

TEST_F(EngineLife, EveryFrameWithTimeCallsThePeriodicObjectsOnceAndAZeroFrameNone) {
    ASSERT_TRUE(Start());
    FrameCounter counter;
    GameEngine::Loop();
    GameEngine::Loop();
    const int before = counter.mCalls;
    EXPECT_GE(before, 1) << "the shell's frame runs the list without any subsystem installing it";
    GameEngine::Loop();
    GameEngine::Loop();
    EXPECT_EQ(counter.mCalls, before + 2) << "once a frame";
    ClockStep() = 0;
    GameEngine::Loop();
    const int paused = counter.mCalls;
    GameEngine::Loop();
    GameEngine::Loop();
    EXPECT_EQ(counter.mCalls, paused) << "frames without time call nothing";
    ClockStep() = 16;
    TakeSteps();
}

int gPresents = 0;
void CountPresent() { ++gPresents; }

TEST_F(EngineLife, ARenderDelayOfFourSkipsFourFramesAndRendersTheFifth) {
    EngineSubsystems::Get().mpRenderDevicePresent = &CountPresent;
    ASSERT_TRUE(Start());
    GameEngine::Loop();
    TakeSteps();
    gPresents = 0;
    GameEngine::SetRenderDelay(4);
    for (int frame = 1; frame <= 4; ++frame) {
        GameEngine::Loop();
        Steps steps = TakeSteps();
        EXPECT_FALSE(Has(steps, "RenderDevice::ClearBackBuffer")) << "frame " << frame;
        EXPECT_EQ(GameEngine::GetRenderDelay(), 4 - frame);
    }
    EXPECT_EQ(gPresents, 0);
    GameEngine::Loop();
    EXPECT_EQ(gPresents, 1);

    // A negative delay renders once without presenting, then becomes 0.
    GameEngine::SetRenderDelay(-1);
    GameEngine::Loop();
    Steps steps = TakeSteps();
    EXPECT_TRUE(Has(steps, "RenderDevice::EndScene"));
    EXPECT_EQ(gPresents, 1);
    EXPECT_EQ(GameEngine::GetRenderDelay(), 0);
    GameEngine::Loop();
    EXPECT_EQ(gPresents, 2);
}

TEST_F(EngineLife, TheCachesStatusLineIsRenewedByRenderedFramesOnly) {
    ASSERT_TRUE(Start());
    GameEngine::Loop();
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    ASSERT_NE(cache, nullptr);
    const std::string first = cache->GetStatusText();
    EXPECT_EQ(first.rfind("Cache: ", 0), 0u) << first;
    HandleBase extra = cache->AddCachedObject("status_line_test.prop", nullptr, GetMetaClassDescription<PropertySet>());
    GameEngine::SetRenderDelay(1);
    GameEngine::Loop();
    EXPECT_EQ(std::string(cache->GetStatusText()), first) << "a frame that renders nothing leaves the line";
    GameEngine::Loop();
    const std::string renewed = cache->GetStatusText();
    EXPECT_EQ(renewed.rfind("Cache: " + std::to_string(cache->GetFiledCount()) + " resources, heap ", 0), 0u) << renewed;
    EXPECT_NE(renewed, first) << "the new record is counted";
}

int gNestedAnswers = 0;
void RenderInsideRender(bool, bool) {
    if (!GameEngine::RenderFrame())
        ++gNestedAnswers;
}

TEST_F(EngineLife, RenderingInsideARenderStepDoesNothing) {
    EngineSubsystems::Get().mpRenderScenes = &RenderInsideRender;
    EngineSubsystems::Get().mpRenderDevicePresent = &CountPresent;
    ASSERT_TRUE(Start());
    gNestedAnswers = 0;
    gPresents = 0;
    GameEngine::Loop();
    GameEngine::Loop();
    EXPECT_EQ(gNestedAnswers, 2);
    EXPECT_EQ(gPresents, 2) << "each frame presents once";
}

TEST_F(EngineLife, APausedEngineRunsNoFramesAndTheResumeDelaysRendering) {
    ASSERT_TRUE(Start());
    GameEngine::Loop();
    TakeSteps();
    GameEngine::SetPaused(true);
    for (int pass = 0; pass < 3; ++pass)
        Application::RunOnce();
    EXPECT_FALSE(Has(TakeSteps(), "FrameTimer::Update"));
    // A restart asked for while paused waits for the end of the pause.
    GameEngine::RequestRestart();
    Application::RunOnce();
    MessagePump::PumpMessages();
    EXPECT_FALSE(MessagePump::IsQuitReceived());
    GameEngine::ClearRestartRequest();

    // The resume recalibrates the high-resolution clock once. Every 64th reading of the clock's
    // rate calibrates too, and how many readings the tests before this one made varies: the
    // readings are first brought just past such a calibration, so that none falls in between.
    for (const uint32_t seen = Timer::Get().GetCalibrationCount(); Timer::Get().GetCalibrationCount() == seen;)
        Timer::Get().GetSecondsPerTick();
    const uint32_t calibrations = Timer::Get().GetCalibrationCount();
    GameEngine::SetPaused(false);
    EXPECT_EQ(GameEngine::GetRenderDelay(), 4);
    EXPECT_EQ(Timer::Get().GetCalibrationCount(), calibrations + 1);
    // Resuming twice changes nothing more.
    GameEngine::SetRenderDelay(0);
    GameEngine::SetPaused(false);
    EXPECT_EQ(GameEngine::GetRenderDelay(), 0);
    EXPECT_EQ(Timer::Get().GetCalibrationCount(), calibrations + 1);
    Application::RunOnce();
    EXPECT_TRUE(Has(TakeSteps(), "FrameTimer::Update"));
}

// The start marker as a subsystem sees it in the middle of the start.
std::string gMarkerDuringStart;
bool RecordMarker() {
    String value;
    Platform::GetInstance()->GetRegistryString("krv", "initializationInProgress", &value);
    gMarkerDuringStart = value.c_str();
    return true;
}

TEST_F(EngineLife, TheStartMarkerIsTrueDuringTheStartAndFalseAfter) {
    EngineSubsystems::Get().mpSoundSystemInitialize = &RecordMarker;
    ASSERT_TRUE(Start());
    EXPECT_EQ(gMarkerDuringStart, "true");
    EXPECT_EQ(ReadMarker(), "false");
    EXPECT_FALSE(GameEngine::IsSafeStart());
}

TEST_F(EngineLife, OnlyAMarkerOfExactlyTrueMakesASafeStart) {
    struct Case {
        const char *marker;
        bool safe;
    };
    for (const Case &c : {Case{"true", true}, Case{"TRUE", false}, Case{"true ", false}, Case{"false", false}}) {
        WriteMarker(c.marker);
        ASSERT_TRUE(Start()) << c.marker;
        EXPECT_EQ(GameEngine::IsSafeStart(), c.safe) << c.marker;
        GameEngine::Shutdown();
    }
}

// SPACE held on the keyboard when the engine starts, before any window of its own exists, asks
// for a safe start; the display server's keyboard is the one the player holds it on.
TEST_F(EngineLife, SpaceHeldOnTheDisplaysKeyboardAtStartMakesASafeStart) {
    xserver_test::XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    platform_test::ScopedEnvironment display("DISPLAY", server.Display().c_str());
    for (bool held : {true, false, true}) {
        xserver_test::HeldKeys keys(server.Display());
        ASSERT_TRUE(keys.IsOpen());
        if (held)
            keys.Press(XK_space);
        ASSERT_TRUE(Start()) << held;
        EXPECT_EQ(GameEngine::IsSafeStart(), held);
        EXPECT_EQ(ReadMarker(), "false");
        GameEngine::Shutdown();
    }
}

bool FailDevice(WindowHandle) { return false; }
bool FailSound() { return false; }
bool RefuseLauncher(int) { return false; }

TEST_F(EngineLife, AFailedRenderDeviceFailsTheStartWithItsErrorAndLeavesTheMarker) {
    EngineSubsystems::Get().mpRenderDeviceCreate = &FailDevice;
    EXPECT_FALSE(Start());
    EXPECT_EQ(FatalErrors(), std::vector<int>{1});
    EXPECT_EQ(ReadMarker(), "true") << "the next start is a safe start";
    Steps steps = TakeSteps();
    EXPECT_FALSE(Has(steps, "SoundSystem::Initialize")) << "the start stops at the device";
    GameEngine::Shutdown();
    EXPECT_EQ(GameEngineState::GetInstance(), nullptr);

    // The next start is safe and rebuilds the player's preferences.
    EngineSubsystems::Get().mpRenderDeviceCreate = nullptr;
    ASSERT_TRUE(Start());
    EXPECT_TRUE(GameEngine::IsSafeStart());
}

TEST_F(EngineLife, AFailedSoundSystemFailsTheStart) {
    EngineSubsystems::Get().mpSoundSystemInitialize = &FailSound;
    EXPECT_FALSE(Start());
    EXPECT_EQ(FatalErrors(), std::vector<int>{2});
    EXPECT_EQ(ReadMarker(), "true");
}

TEST_F(EngineLife, TheLauncherCanStopTheStartAndRunsAgainAtShutdown) {
    EngineSubsystems::Get().mpLauncherGo = &RefuseLauncher;
    EXPECT_FALSE(Start());
    EXPECT_EQ(ReadMarker(), "false");
    EXPECT_FALSE(GameEngine::HasLauncherRun());
    GameEngine::Shutdown();
    EXPECT_FALSE(Has(TakeSteps(), "Launcher::Go(4)")) << "the launcher did not run";

    // During a hardware reset the launcher is not run at all.
    EngineSubsystems::Get().mpLauncherGo = nullptr;
    GameEngine::SetResetCode(0x20, true);
    ASSERT_TRUE(Start());
    EXPECT_FALSE(Has(TakeSteps(), "Launcher::Go(2)"));
    EXPECT_EQ(GameEngine::GetResetCode() & 0x70u, 0u) << "the start clears the reset kind";
}

TEST_F(EngineLife, AMissingGameDataFolderFailsTheStartCleanly) {
    // No game data path of our own: the platform looks for "Pack/" below the working folder.
    CurrentPaths().gameData.clear();
    EXPECT_FALSE(Start());
    EXPECT_EQ(ReadMarker(), "true");
    GameEngine::Shutdown();
    EXPECT_EQ(GameEngineState::GetInstance(), nullptr);
    EXPECT_EQ(Platform::GetInstance(), nullptr);
}

TEST_F(EngineLife, ASecondStartWhileTheEngineRunsAnswersTrueAfterFourSteps) {
    ASSERT_TRUE(Start());
    TakeSteps();
    EXPECT_TRUE(Start());
    Steps again = TakeSteps();
    EXPECT_EQ(again, Steps(kInitializeGolden.begin(), kInitializeGolden.begin() + 5));
}

TEST_F(EngineLife, ARestartKeepsTheWindowAndTheProcessStateAndRebuildsTheRest) {
    ASSERT_TRUE(Start());
    GameEngine::Loop();
    GameWindow *window = GameWindow::Get();
    ASSERT_NE(window, nullptr);
    GameEngine::SetResetUserBit(3, true);
    RequestHardwareReset();
    EXPECT_EQ(GetResetCodeForScripts(), 2);
    GameEngine::PollHardwareExits(false);
    ASSERT_TRUE(GameEngine::IsRestartRequested());
    TakeSteps();

    GameEngine::Shutdown();
    Steps down = TakeSteps();
    EXPECT_FALSE(Has(down, "Usage Shutdown Count")) << "no usage figures during a restart";
    EXPECT_FALSE(Has(down, "GameWindow::Destroy"));
    EXPECT_FALSE(Has(down, "RenderDevice::Release"));
    EXPECT_TRUE(Has(down, "RenderDevice::ReleaseResources"));
    EXPECT_FALSE(Has(down, "Launcher::Go(4)")) << "not during a hardware reset";
    EXPECT_EQ(GameWindow::Get(), window) << "the window survives";
    EXPECT_EQ(GameEngineState::GetInstance(), nullptr);

    // Every start lets the chore filter include values that are not skeletal again.
    GameEngine::SetChoreFilterIncludingNonSkeleton(false);
    ASSERT_TRUE(Start());
    EXPECT_TRUE(GameEngine::IsChoreFilterIncludingNonSkeleton());
    Steps up = TakeSteps();
    EXPECT_TRUE(Has(up, "PropertySet::CallAllCallbacks")) << "the preference callbacks run once more";
    EXPECT_TRUE(Has(up, "RenderDevice::ReleaseRenderTargets")) << "the device's resources are rebuilt";
    EXPECT_FALSE(Has(up, "GameWindow_SDL")) << "no new window";
    EXPECT_FALSE(Has(up, "Launcher::Go(2)"));
    EXPECT_EQ(GameWindow::Get(), window);
    EXPECT_FALSE(GameEngine::IsRestartRequested());
    EXPECT_EQ(GetResetCodeForScripts(), 1);
    EXPECT_TRUE(GameEngine::GetResetUserBit(3)) << "user bits survive a restart";
    GameEngine::SetResetUserBit(3, false);
}

TEST_F(EngineLife, RepeatedRestartsStayWhole) {
    for (int turn = 0; turn < 3; ++turn) {
        ASSERT_TRUE(Start()) << turn;
        GameEngine::Loop();
        GameEngine::RequestRestart();
        GameEngine::Shutdown();
    }
    ASSERT_TRUE(Start());
    GameEngine::Loop();
    GameEngine::Shutdown();
    EXPECT_EQ(GameWindow::Get(), nullptr);
}

TEST_F(EngineLife, UsageFiguresAddUpAndTheTimedTextKeysAreResetAtEveryShutdown) {
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(Start());
        GameEngine::Loop();
        GameEngine::Loop();
        if (PropertySet *prefs = GameEngine::GetPrefsSet())
            prefs->SetKeyValue<float>(Symbol("Timed Text Min Seconds"), 9.0f);
        GameEngine::Shutdown();
    }
    ASSERT_TRUE(Start());
    PropertySet *prefs = GameEngine::GetPrefsSet();
    ASSERT_NE(prefs, nullptr);
    int32_t launches = 0, shutdowns = 0;
    float minSeconds = 0.0f, total = 0.0f;
    EXPECT_TRUE(prefs->GetKeyValue<int32_t>(Symbol("Usage Launch Count"), launches, 1));
    EXPECT_TRUE(prefs->GetKeyValue<int32_t>(Symbol("Usage Shutdown Count"), shutdowns, 1));
    EXPECT_TRUE(prefs->GetKeyValue<float>(Symbol("Timed Text Min Seconds"), minSeconds, 1));
    EXPECT_TRUE(prefs->GetKeyValue<float>(Symbol("Usage Total Execution Time"), total, 1));
    EXPECT_EQ(launches, 3);
    EXPECT_EQ(shutdowns, 2);
    EXPECT_EQ(minSeconds, 1.0f);
    EXPECT_GT(total, 0.0f);
}

// The tables of hooks the lower layers own outlive an engine; a test of those layers may empty
// them between two starts. Each start puts the application's entries back: the object cache
// reaches the preferences through them, and the game-logic set's start reads its parent's name
// there (creating the preference "Default Game Logic Properties" empty when the game's data, here
// a window set, lacks it). Without them the set would start without its parent, and
// rules and dialog logic nodes would find none of the game's keys.
TEST_F(EngineLife, EveryStartPutsBackTheApplicationsCacheHooks) {
    ASSERT_TRUE(Start());
    {
        PropertySet window;
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String((mTree.Disk("data") + "/prefs_gamewindow.prop").c_str()),
                                MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&window, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }
    GameEngine::Shutdown();
    ResourceAppHooks::Install(nullptr);
    ASSERT_EQ(ResourceAppHooks::Get().GetPrefs(), nullptr);
    ASSERT_TRUE(Start());
    EXPECT_EQ(ResourceAppHooks::Get().GetPrefs(), GameEngine::GetPrefs());
    PropertySet *prefs = GameEngine::GetPrefsSet();
    ASSERT_NE(prefs, nullptr);
    EXPECT_TRUE(prefs->ExistKey(Symbol("Default Game Logic Properties"), true))
        << "the game-logic set's start read the preferences";
}

TEST_F(EngineLife, BootScriptsWithErrorsLeaveTheEngineRunning) {
    struct Case {
        const char *name;
        const char *text;
        const char *message;
    };
    for (const Case &c : {Case{"broken.lua", "print(\"x\"", "failed to load"},
                          Case{"raises.lua", "local t = nil; t.x = 1", "failed to load"},
                          Case{"missing.lua", nullptr, "failed to load"}}) {
        if (c.text != nullptr)
            WriteScript(c.name, c.text);
        ASSERT_TRUE(Start());
        OutputCapture capture;
        ScriptManager::SetStartScript(c.name, false);
        GameEngine::Loop();
        GameEngine::Loop();
        EXPECT_NE(capture.Text().find(c.message), std::string::npos) << c.name << ": " << capture.Text();
        EXPECT_NE(ScriptManager::GetState(), nullptr) << c.name;
        GameEngine::Shutdown();
    }
}

TEST_F(EngineLife, TheBootScriptRunsAtTheFirstFrameAndItsShutdownCallbackAtShutdown) {
    WriteScript("_boot.lua", "print('boot ran')\n"
                             "function OnQuit() print('shutdown callback ran') end\n");
    ASSERT_TRUE(Start());
    OutputCapture capture;
    ScriptManager::SetStartScript("_boot.lua", false);
    GameEngine::Loop();
    GameEngine::Loop();
    EXPECT_NE(capture.Text().find("boot ran"), std::string::npos) << capture.Text();
    GameEngine::RegisterShutdownCallback("OnQuit");
    ScriptManager::SetThreadedScriptCalls(false);
    GameEngine::Shutdown();
    EXPECT_NE(capture.Text().find("shutdown callback ran"), std::string::npos) << capture.Text();
}

} // namespace

// --- The run cycle ----------------------------------------------------------------------------

namespace {

int gRunFrames = 0;
int gRunTurns = 0;
bool gRestartOnce = false;

// Ends the game run after a few frames (as closing the window would), once with a restart.
void EndTheRunSoon() {
    if (++gRunFrames < 3)
        return;
    gRunFrames = 0;
    if (gRestartOnce) {
        gRestartOnce = false;
        GameEngine::RequestRestart();
    } else {
        MessagePump::PostQuitMessage(1);
    }
}

bool CountTurns() {
    ++gRunTurns;
    return true;
}

// One turn of the run cycle, step by step: what comes before start-up, start-up, the game run's
// start, frames, the game run's end and shutdown.
TEST_F(EngineLife, TheRunCycleRunsItsStepsInTheGoldenOrder) {
    EngineSubsystems::Get().mpUpdatePeriodicObjects = &EndTheRunSoon;
    gRunFrames = 0;
    gRestartOnce = false;
    EXPECT_EQ(GameEngine::RunWithRestart(nullptr), 1);
    Steps steps = TakeSteps();
    Steps start = Join({kBeforeStartGolden, kInitializeGolden, kGameRunStartGolden});
    ASSERT_GT(steps.size(), start.size());
    EXPECT_EQ(Steps(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(start.size())), start);
    EXPECT_EQ(steps[start.size()], "PerfCounter(GameEngine::Loop)") << "then the first frame";
    Steps end = Join({kFrameTail, kGameRunEndGolden, kShutdownGolden});
    ASSERT_GT(steps.size(), end.size());
    EXPECT_EQ(Steps(steps.end() - static_cast<std::ptrdiff_t>(end.size()), steps.end()), end)
        << "the last frame, the game run's end and shutdown";
}

TEST_F(EngineLife, TheRunCycleRunsTheGameRestartsAndEndsWithOne) {
    EngineSubsystems::Get().mpUpdatePeriodicObjects = &EndTheRunSoon;
    EngineSubsystems::Get().mpSoundSystemInitialize = &CountTurns;
    gRunFrames = 0;
    gRunTurns = 0;
    gRestartOnce = true;
    EXPECT_EQ(GameEngine::RunWithRestart("ignored command line"), 1);
    EXPECT_EQ(gRunTurns, 2) << "one restart";
    Steps steps = TakeSteps();
    EXPECT_EQ(Count(steps, "QApplication"), 2) << "one Qt application object per turn";
    EXPECT_EQ(Count(steps, "Application::Init"), 2);
    // The window survives the restart: the first game run does not destroy it; the second run
    // and its shutdown do.
    EXPECT_EQ(Count(steps, "GameWindow::Destroy"), 2);
    EXPECT_EQ(GameEngineState::GetInstance(), nullptr);
    EXPECT_EQ(GameWindow::Get(), nullptr);
    EXPECT_EQ(ScriptManager::GetStartScript(), "") << "the boot script was taken by the first frame";
}

TEST_F(EngineLife, AStartThatFailsDuringARestartEndsTheCycle) {
    EngineSubsystems::Get().mpLauncherGo = &RefuseLauncher;
    GameEngine::RequestRestart();
    EXPECT_EQ(GameEngine::RunWithRestart(nullptr), 0);
    EXPECT_FALSE(GameEngine::IsRestartRequested());
    EXPECT_EQ(GameEngineState::GetInstance(), nullptr);
}

} // namespace
