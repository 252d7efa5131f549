// The engine frame's steps on the frame step timer: every subsystem entry the frame calls is
// timed in the step it belongs to, once, and the steps add up to the frame. Each entry moves the
// timer's clock by its own power of ten, so a step's total names exactly the entries it holds.
#include "tests/GameApp/Engine/EngineTestSupport.h"

#include "Core/Timer.h"
#include "Platform/Time/FrameSteps.h"

namespace frame_steps_loop_test {

// Checks how the time of an engine frame is divided among the step timer's steps. The fixture
// builds on the engine fixture, puts stubs in the subsystem hooks that each add a fixed amount to
// gLoopClockNs, and gives that counter to the step timer as its clock. No real time enters, so a
// test can run GameEngine::Loop and compare the totals with exact sums.
int64_t gLoopClockNs = 0;
int64_t LoopStepClock() { return gLoopClockNs; }

// Within a step no two sets of entries give the same sum: an animation total of 13 per frame
// instead of 15 would mean that the entry adding 2 was missed.
void Controllers(float, float) { gLoopClockNs += 1; }
void Chores() { gLoopClockNs += 2; }
void AnimationManagers(int) { gLoopClockNs += 4; }
void WalkAnimators(float) { gLoopClockNs += 8; }
void PendingScenes() { gLoopClockNs += 10; }
void PendingSetups() { gLoopClockNs += 20; }
void NavCams() { gLoopClockNs += 40; }
void Movers(float) { gLoopClockNs += 80; }
void Triggers() { gLoopClockNs += 160; }
void Dialogs() { gLoopClockNs += 1000; }
void Periodics() { gLoopClockNs += 2000; }
void Sound() { gLoopClockNs += 100000; }
void Movies() { gLoopClockNs += 200000; }
void Restore() { gLoopClockNs += 400000; }
void PrepareScenes() { gLoopClockNs += 10000000; }
void RenderScenes(bool, bool) {
    // The 20000000 above falls before this scope and stays with the submission step; the 300000000
    // below must count for the device step alone, not for both.
    gLoopClockNs += 20000000;
    // The graphics layer's calls are the device step wherever they are made.
    FrameSteps::Scope device(FrameSteps::kDevice);
    gLoopClockNs += 300000000;
}
void Present() {
    FrameSteps::Scope device(FrameSteps::kDevice);
    gLoopClockNs += 400000000;
}
void FinishScenes() { gLoopClockNs += 40000000; }

class FrameStepsLoop : public engine_test::EngineFixture {
protected:
    void SetUp() override {
        engine_test::EngineFixture::SetUp();
        FrameTimer::Get() = FrameTimer(&engine_test::TestClock);
        // The base set-up resets the hooks, so the stubs go in after it.
        EngineSubsystemHooks &hooks = EngineSubsystems::Get();
        hooks.mpPlaybackControllerUpdateAll = &Controllers;
        hooks.mpChoreInstUpdateAll = &Chores;
        hooks.mpAnimationManagerUpdateAll = &AnimationManagers;
        hooks.mpWalkAnimatorUpdateAll = &WalkAnimators;
        hooks.mpSceneUpdatePendingScenes = &PendingScenes;
        hooks.mpAgentUpdatePendingSetups = &PendingSetups;
        hooks.mpNavCamUpdateAll = &NavCams;
        hooks.mpMoverUpdateAll = &Movers;
        hooks.mpTriggerUpdateAll = &Triggers;
        hooks.mpDialogManagerUpdate = &Dialogs;
        hooks.mpUpdatePeriodicObjects = &Periodics;
        hooks.mpSoundSystemUpdate = &Sound;
        hooks.mpMoviePlayerUpdateAll = &Movies;
        hooks.mpSaveGameRestore = &Restore;
        hooks.mpPrepareScenesToRender = &PrepareScenes;
        hooks.mpRenderScenes = &RenderScenes;
        hooks.mpRenderDevicePresent = &Present;
        hooks.mpFinishScenesRender = &FinishScenes;
        gLoopClockNs = 0;
        FrameSteps::SetClock(&LoopStepClock);
        FrameSteps::Reset();
    }
    void TearDown() override {
        // Timing stops and the counter is let go before the base tear-down shuts the engine down.
        FrameSteps::SetEnabled(false);
        FrameSteps::SetClock(nullptr);
        FrameSteps::Reset();
        engine_test::EngineFixture::TearDown();
    }
};

TEST_F(FrameStepsLoop, EachEntryIsTimedInItsStepOnceAndTheStepsAddUpToTheFrame) {
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    GameEngine::Loop(); // the splash frame
    GameEngine::Loop();
    FrameSteps::SetEnabled(true);
    // The two frames above have already moved the counter, so the measured span starts here and
    // not at zero.
    const int64_t start = gLoopClockNs;
    constexpr int kFrames = 3;
    for (int frame = 0; frame < kFrames; ++frame)
        GameEngine::Loop();
    FrameSteps::SetEnabled(false);

    struct Expected {
        FrameSteps::Step step;
        int64_t perFrame;
    };
    // Amounts for one frame; over three frames the animation step must reach 3 * 15 = 45.
    const Expected table[] = {
        {FrameSteps::kAnimation, 1 + 2 + 4 + 8},
        {FrameSteps::kSceneUpdate, 10 + 20 + 40 + 80 + 160},
        {FrameSteps::kScript, 1000 + 2000},
        {FrameSteps::kOther, 100000 + 200000 + 400000},
        {FrameSteps::kRenderSubmission, 10000000 + 20000000 + 40000000},
        {FrameSteps::kDevice, 300000000 + 400000000},
    };
    const FrameSteps::Totals &totals = FrameSteps::GetTotals();
    EXPECT_EQ(totals.frames, uint32_t(kFrames));
    int64_t sum = 0;
    for (const Expected &row : table) {
        EXPECT_EQ(totals.stepNs[row.step], kFrames * row.perFrame) << FrameSteps::Name(row.step);
        sum += totals.stepNs[row.step];
    }
    // Time booked to a step outside the table would leave the sum short of the frame total.
    EXPECT_EQ(sum, totals.frameNs) << "no step missing";
    EXPECT_EQ(totals.frameNs, gLoopClockNs - start) << "the whole frame";
}

TEST_F(FrameStepsLoop, OffTheFrameCountsNothing) {
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    GameEngine::Loop();
    GameEngine::Loop();
    // The stubs still moved the clock in both frames, but timing was not switched on, so the
    // totals stay as the reset in set-up left them.
    EXPECT_EQ(FrameSteps::GetTotals().frames, 0u);
    EXPECT_EQ(FrameSteps::GetTotals().frameNs, 0);
    for (int64_t ns : FrameSteps::GetTotals().stepNs)
        EXPECT_EQ(ns, 0);
}

} // namespace frame_steps_loop_test
