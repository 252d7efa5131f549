// Playback controllers in time: setting the time (folding, clamping, refused times), time-synced
// children, the first frames after Play, looping wraps and their loop counts, the scene's time
// scale, real time, ends with and without end pause, zero lengths, and fades (linear, eased,
// out, cross-fades) driven by chosen steps.
#include "tests/Animation/Playback/PlaybackControllerTestSupport.h"

#include <limits>

#include "Scene/Scene.h"

using namespace controller_test;

namespace {

using PC = PlaybackController;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class ControllerTime : public ControllerFixture {};

// ---- Setting the time -------------------------------------------------------------------------

struct TimeCase {
    // Each row runs on a fresh controller that already stands at 0.75. An expected 0 therefore
    // means the time was reset, not that the old value was kept.
    float length;
    bool looping;
    float input;
    float expected;
    bool refused; // "Bad time in PlaybackController" at level 0
};

TEST_F(ControllerTime, SetTimeFoldsClampsAndRefusesTimesThatAreNotNumbers) {
    // Worked rows for length 2: -4.5 leaves the remainder -0.5, and adding 2 gives 1.5; 5 wraps to
    // 1 when looping but clamps to 2 otherwise. Clamping at the top comes before folding, so
    // +infinity gives a plain 2 without looping, while -infinity reaches the fold and is refused.
    const TimeCase cases[] = {
        {2.0f, false, -0.5f, 1.5f, false}, // a negative time counts from the end
        {2.0f, false, 5.0f, 2.0f, false},
        {2.0f, true, 5.0f, 1.0f, false},
        {2.0f, false, 1.25f, 1.25f, false},
        {2.0f, true, -4.5f, 1.5f, false},
        {0.0f, false, -1.0f, 0.0f, true},  // fmod by a zero length
        {0.0f, false, 3.0f, 0.0f, false},  // clamped to the length first: silently 0
        {0.0f, true, 3.0f, 0.0f, true},
        {2.0f, false, kNaN, 0.0f, true},
        {2.0f, true, kInf, 0.0f, true},
        {2.0f, false, -kInf, 0.0f, true},
        {2.0f, false, kInf, 2.0f, false}, // past the end of a timeline that does not loop
    };
    for (const TimeCase &tc : cases) {
        Ptr<PC> c = Make(tc.length, tc.looping ? uint32_t(PC::eLooping) : 0u);
        // A start other than 0 is needed: from 0, a refused time that resets could not be told
        // from one that is ignored.
        c->SetTime(0.75f);
        // Drops whatever the setup logged, so the check below counts lines from the tested call
        // alone.
        mLog.Clear();
        c->SetTime(tc.input);
        SCOPED_TRACE("length " + std::to_string(tc.length) + " looping " + std::to_string(tc.looping) + " time " +
                     std::to_string(tc.input));
        EXPECT_FLOAT_EQ(c->GetTime(), tc.expected);
        // Without a parent to follow, the current time must equal the controller's own time.
        EXPECT_FLOAT_EQ(c->GetCurrentTime(), tc.expected);
        if (tc.refused)
            EXPECT_EQ(Lines(), (std::vector<std::string>{"0:Bad time in PlaybackController"}));
        else
            EXPECT_TRUE(Lines().empty());
    }
}

TEST_F(ControllerTime, TimeSyncedChildrenFollowTheirParentsCurrentTime) {
    // The synced children are shorter than the time the parent is set to, so a clamp to their own
    // length would show as 1 instead of 3. The child called own never asks for syncing and is the
    // control.
    Ptr<PC> parent = Make(4.0f), synced = Make(1.0f), grandchild = Make(1.0f), own = Make(4.0f);
    synced->SetParent(parent);
    synced->SetSyncToParentTime();
    grandchild->SetParent(synced);
    grandchild->SetSyncToParentTime();
    own->SetParent(parent);
    parent->SetTime(3.0f);
    EXPECT_FLOAT_EQ(synced->GetCurrentTime(), 3.0f) << "the child's own length does not clamp the followed time";
    // The grandchild follows the synced child's current time, which is itself followed, so the
    // parent's 3 comes down two levels.
    EXPECT_FLOAT_EQ(grandchild->GetCurrentTime(), 3.0f);
    // GetTime stays the child's own stored clock; following changes what GetCurrentTime answers.
    EXPECT_FLOAT_EQ(synced->GetTime(), 0.0f);
    EXPECT_FLOAT_EQ(own->GetCurrentTime(), 0.0f);
    // Its own time no longer moves the synced child's current time...
    synced->SetTime(0.5f);
    EXPECT_FLOAT_EQ(synced->GetCurrentTime(), 3.0f);
    EXPECT_FLOAT_EQ(synced->GetTime(), 0.5f);
    // ...until it leaves the parent.
    synced->SetParent(nullptr);
    EXPECT_FLOAT_EQ(synced->GetCurrentTime(), 0.5f);
    // The grandchild is still synced to the child that left, so it now reports that child's own
    // 0.5 rather than the old parent's 3.
    EXPECT_FLOAT_EQ(grandchild->GetCurrentTime(), 0.5f);
    parent->SetTime(1.0f);
    EXPECT_FLOAT_EQ(synced->GetCurrentTime(), 0.5f) << "no longer its parent";
    // A child that follows before it joins follows from the moment it joins, also while the
    // parent advances in the frame pass.
    Ptr<PC> early = Make(1.0f);
    early->SetSyncToParentTime();
    early->SetParent(parent);
    EXPECT_FLOAT_EQ(early->GetCurrentTime(), 1.0f);
    parent->Play();
    // Play leaves the parent with a first frame that takes no time, so two passes add one step: 1
    // + 0.125 = 1.125.
    PC::UpdateAll(0.125f, 0.125f);
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_FLOAT_EQ(parent->GetCurrentTime(), 1.125f);
    EXPECT_FLOAT_EQ(early->GetCurrentTime(), 1.125f);
    // A bit cleared behind the tree's back only costs the parent one more look.
    early->ClearFlags(PC::eSyncToParentTime);
    // The parent moves on to 1.25 here, but with the bit cleared the child keeps the 1.125 it last
    // followed.
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_FLOAT_EQ(early->GetCurrentTime(), 1.125f);
    early->SetSyncToParentTime();
    PC::UpdateAll(0.125f, 0.125f);
    // The child takes over the parent's time instead of adding steps, so the missed pass is caught
    // up: 1.125 + 2 x 0.125 = 1.375.
    EXPECT_FLOAT_EQ(early->GetCurrentTime(), 1.375f);
}

// ---- The frame pass ---------------------------------------------------------------------------

TEST_F(ControllerTime, APlayedControllerOnlyLosesJustStartedInItsFirstTimedFrame) {
    Ptr<PC> c = Make(10.0f);
    c->Play(); // frame 0
    // The whole flag word is compared, so a stray extra bit fails as well as a missing one.
    EXPECT_EQ(FlagsOf(c), uint32_t(PC::ePlaying | PC::eActive | PC::eJustStarted));
    PC::UpdateAll(0.0f, 0.0f); // a frame without time changes nothing
    EXPECT_TRUE(c->TestFlags(PC::eJustStarted));
    PC::UpdateAll(0.125f, 0.125f); // frame 1
    EXPECT_EQ(FlagsOf(c), uint32_t(PC::ePlaying | PC::eActive));
    EXPECT_FLOAT_EQ(c->GetTime(), 0.0f);
    // Frame 1 took no time, so frame n stands at n - 1 steps: 0.125 in frame 2, 0.5 in frame 5.
    for (int frame = 2; frame <= 5; ++frame) {
        PC::UpdateAll(0.125f, 0.125f);
        EXPECT_FLOAT_EQ(c->GetTime(), 0.125f * float(frame - 1)) << "frame " << frame;
    }
}

TEST_F(ControllerTime, APausedControllerContributesAndStays) {
    Ptr<PC> c = Make(10.0f);
    c->SetContribution(0.6f);
    c->SetTime(2.0f);
    // Pause on a controller that was never played also starts it: the playing, active and
    // just-started bits appear together with the paused one.
    c->Pause();
    EXPECT_EQ(FlagsOf(c), uint32_t(PC::ePlaying | PC::eActive | PC::eJustStarted | PC::ePaused));
    EXPECT_FLOAT_EQ(c->GetLiveContribution(), 0.6f);
    for (int i = 0; i < 4; ++i)
        PC::UpdateAll(0.125f, 0.125f);
    EXPECT_FLOAT_EQ(c->GetTime(), 2.0f);
    EXPECT_FLOAT_EQ(c->GetLiveContribution(), 0.6f);
    c->Play();
    PC::UpdateAll(0.125f, 0.125f);
    PC::UpdateAll(0.125f, 0.125f);
    // Two passes after resuming add one step, 2 + 0.125: a resumed controller has a first frame
    // without time too.
    EXPECT_FLOAT_EQ(c->GetTime(), 2.125f);
}

// The wrap done the plain way, one length at a time, in single precision: the reference.
struct WrapReference {
    float time;
    int loops;
    float wrap;
};
// The comparisons are strict, so a time exactly at the length, or at 0 going backwards, is not
// wrapped. Trace: 0.9 + 2.3 = 3.2 goes to 2.2, 1.2 and 0.2 in three loops. It needs a positive
// length and moderate times: at 1e30, subtracting 1 leaves the float unchanged and the loop would
// not end.
WrapReference WrapOneAtATime(float t, float length, float scale) {
    WrapReference r{t, 0, 0.0f};
    if (scale > 0.0f && r.time > length) {
        do {
            ++r.loops;
            r.wrap -= length;
            r.time -= length;
        } while (r.time > length);
    } else if (scale <= 0.0f && r.time < 0.0f) {
        // Backwards, lengths are added until the time is no longer negative: 0.1 - 0.3 = -0.2
        // becomes 0.8 in one loop.
        do {
            ++r.loops;
            r.wrap += length;
            r.time += length;
        } while (r.time < 0.0f);
    }
    return r;
}

struct LoopCase {
    float length, scale, start, step;
    int loops;     // the expected answer
    float time;    // the expected answer
    float shift;   // how far a running fade's start moves
};

TEST_F(ControllerTime, ALoopingControllerWrapsCountsItsLoopsAndMovesItsFadeStart) {
    // Two rows worked out: 0.25 + 100.3 = 100.55 is 201 lengths of 0.5 plus 0.05, so the fade
    // start moves by -100.5. With scale -2, 1 - 3 x 2 = -5 needs three lengths of 2 to reach 1, so
    // it moves by +6.
    const LoopCase cases[] = {
        {1.0f, 1.0f, 0.9f, 2.3f, 3, 0.2f, -3.0f},
        {1.0f, -1.0f, 0.1f, 0.3f, 1, 0.8f, 1.0f},
        {1.0f, 1.0f, 0.5f, 1.5f, 1, 1.0f, -1.0f}, // a whole number of lengths stops at the end
        {0.5f, 1.0f, 0.25f, 100.3f, 201, 0.05f, -100.5f},
        {2.0f, -2.0f, 1.0f, 3.0f, 3, 1.0f, 6.0f},
    };
    for (const LoopCase &lc : cases) {
        Ptr<PC> c = Make(lc.length, PC::eLooping);
        c->SetTimeScale(lc.scale);
        c->SetTime(lc.start);
        c->Play();
        // A long eased fade runs meanwhile; its start is the current time.
        c->FadeTo(1000.0f, 0.0f, 1.0f, false, PC::eFadeEased);
        // Must be read after FadeTo has set it and before Advance, whose wrap moves it.
        const float fadeStart = c->GetFadeStartTime();
        // A direct Advance takes the step at once, although Play has just been called; the frame
        // without time belongs to UpdateAll.
        c->Advance(lc.step, lc.step);
        SCOPED_TRACE("start " + std::to_string(lc.start) + " step " + std::to_string(lc.step));
        const WrapReference ref = WrapOneAtATime(lc.start + lc.step * lc.scale, lc.length, lc.scale);
        EXPECT_EQ(c->GetLoops(), lc.loops);
        EXPECT_EQ(ref.loops, lc.loops);
        EXPECT_NEAR(c->GetTime(), lc.time, 1e-5);
        EXPECT_NEAR(c->GetTime(), ref.time, 1e-5);
        // The fade start moves by the same lengths as the time, which keeps the fade's age right.
        // In the first row the start goes from 0.9 to -2.1, and 0.2 - (-2.1) is again the 2.3 that
        // passed.
        EXPECT_NEAR(c->GetFadeStartTime() - fadeStart, lc.shift, 1e-4);
        // Wrapping is not an end, even in the row that stops exactly at the length.
        EXPECT_FALSE(c->TestFlags(PC::eEndReached));
    }
    // The first case in single precision: 0.19999981.
    Ptr<PC> c = Make(1.0f, PC::eLooping);
    c->SetTime(0.9f);
    c->Play();
    c->Advance(2.3f, 2.3f);
    EXPECT_NEAR(c->GetTime(), 0.19999981f, 1e-6);
}

TEST_F(ControllerTime, HugeStepsFoldInOneStepAndTimesThatAreNotNumbersNeverStay) {
    // Time scale 1e30: the loop count saturates, the time stays inside the timeline.
    Ptr<PC> fast = Make(1.0f, PC::eLooping);
    fast->SetTimeScale(1e30f);
    fast->Play();
    fast->Advance(1.0f, 1.0f);
    EXPECT_EQ(fast->GetLoops(), std::numeric_limits<int32_t>::max());
    // At this size a float has no meaningful remainder, so the test asks for the range and not for
    // a value.
    EXPECT_GE(fast->GetTime(), 0.0f);
    EXPECT_LE(fast->GetTime(), 1.0f);
    // A second huge step is added to a count already at its maximum; overflow would show here as a
    // changed or negative count.
    fast->Advance(1.0f, 1.0f);
    EXPECT_EQ(fast->GetLoops(), std::numeric_limits<int32_t>::max()) << "the count saturates";

    // A long step on the shortest length that still plays.
    Ptr<PC> shortest = Make(0.0001f, PC::eLooping);
    shortest->Play();
    shortest->Advance(3600.0f, 3600.0f);
    // 3600 / 0.0001 is 36 million loops. The lower bound leaves room for rounding, since 0.0001
    // has no exact float.
    EXPECT_GE(shortest->GetLoops(), 35000000);
    EXPECT_LE(shortest->GetTime(), 0.0001f);

    // An infinite step or scale takes the refused-time path; a step that is not a number too.
    const float steps[] = {kInf, kNaN};
    for (float step : steps) {
        mLog.Clear();
        Ptr<PC> c = Make(2.0f, PC::eLooping);
        // Starts away from 0, so that the reset to 0 is visible.
        c->SetTime(1.0f);
        c->Play();
        c->Advance(step, step);
        EXPECT_EQ(c->GetTime(), 0.0f);
        EXPECT_EQ(Lines(), (std::vector<std::string>{"0:Bad time in PlaybackController"}));
    }
    Ptr<PC> scaled = Make(2.0f);
    // A scale that is NaN spoils even an ordinary step, since the product is NaN.
    scaled->SetTimeScale(kNaN);
    scaled->Play();
    scaled->Advance(0.1f, 0.1f);
    EXPECT_EQ(scaled->GetTime(), 0.0f);
    // The frame pass never advances by a step that is not above 0.
    Ptr<PC> framed = Make(2.0f);
    framed->Play();
    // Uses up the first frame, so that the bad steps below would reach the clock if the pass let
    // them through.
    PC::UpdateAll(0.125f, 0.125f);
    mLog.Clear();
    // NaN compares false with every number, so a test for a step above 0 turns it away just like
    // -1. The log stays empty because the refused-time path is not entered.
    PC::UpdateAll(kNaN, kNaN);
    PC::UpdateAll(-1.0f, -1.0f);
    EXPECT_EQ(framed->GetTime(), 0.0f);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(ControllerTime, TheRootScenesTimeScaleAndRealTimeSetTheStep) {
    Scene scene;
    scene.mTimeScale = 0.5f;
    Ptr<PC> root = Make(10.0f), child = Make(10.0f);
    child->SetParent(root);
    child->SetTimeScaleOwner(&scene); // the root's scene is set
    EXPECT_EQ(root->GetTimeScaleOwner(), &scene);
    EXPECT_EQ(child->GetTimeScaleOwner(), &scene);
    child->SetTimeScale(2.0f);
    child->Play();
    // The game step and the real step differ on purpose, so the resulting time shows which of them
    // was used.
    child->Advance(0.25f, 1.0f);
    EXPECT_FLOAT_EQ(child->GetTime(), 0.25f) << "2 x 0.5: the step itself";
    // Only the controller's own scene scales GetScaledTimeScale: the child has none.
    EXPECT_FLOAT_EQ(child->GetScaledTimeScale(), 2.0f);
    EXPECT_FLOAT_EQ(root->GetScaledTimeScale(), 0.5f);
    // Real time takes the real step (and the scales).
    child->SetFlags(PC::eRealTime);
    child->Advance(0.25f, 1.0f);
    // The real step of 1 times the scales 2 x 0.5 is added to the 0.25 already there.
    EXPECT_FLOAT_EQ(child->GetTime(), 1.25f);
    // The real step also decides whether the frame pass handles it.
    root->Play();
    PC::UpdateAll(0.0f, 0.5f);
    EXPECT_TRUE(root->TestFlags(PC::eJustStarted)) << "a root without real time waits for game time";
    EXPECT_FALSE(child->TestFlags(PC::eJustStarted)) << "the real-time child was handled";
    PC::UpdateAll(0.0f, 0.5f);
    // The previous pass spent the child's first frame, so one real step of 0.5 is added: 1.25 +
    // 0.5.
    EXPECT_FLOAT_EQ(child->GetTime(), 1.75f);
}

TEST_F(ControllerTime, ASceneThatGoesLeavesTheFactorOne) {
    Ptr<PC> c = Make(10.0f);
    {
        // The inner block ends the scene's life while the controller lives on.
        Scene scene;
        scene.mTimeScale = 4.0f;
        c->SetTimeScaleOwner(&scene);
        EXPECT_FLOAT_EQ(c->GetScaledTimeScale(), 4.0f);
    }
    // The controller must not keep a pointer to the destroyed scene.
    EXPECT_EQ(c->GetTimeScaleOwner(), nullptr);
    c->Play();
    c->Advance(0.5f, 0.5f);
    // With the old factor of 4 the time would be 2.
    EXPECT_FLOAT_EQ(c->GetTime(), 0.5f);
}

// ---- Ends -------------------------------------------------------------------------------------

TEST_F(ControllerTime, ANonLoopingEndIsReachedAtTheLengthAndEndsInTheNextPass) {
    Ptr<PC> c = Make(0.3f);
    Probe &end = P("end"), &stop = P("stop"), &state = P("state");
    end.On(c->mEndCallbacks);
    stop.On(c->mStopCallbacks);
    state.On(c->mPlayStateCallbacks);
    c->Play();
    // The passes that follow bring the time to 0.125 and 0.25, both short of 0.3.
    PC::UpdateAll(0.125f, 0.125f); // loses eJustStarted
    PC::UpdateAll(0.125f, 0.125f);
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_FALSE(c->TestFlags(PC::eEndReached));
    // Removes the event that Play itself caused, so the list shows what the end brings.
    Events().clear();
    PC::UpdateAll(0.125f, 0.125f); // 0.375 passes 0.3
    // The overshoot is cut off: the time stops at the length, not at 0.375.
    EXPECT_FLOAT_EQ(c->GetTime(), 0.3f);
    EXPECT_TRUE(c->TestFlags(PC::eEndReached));
    EXPECT_TRUE(Events().empty()) << "nothing runs until the next pass";
    PC::UpdateAll(0.125f, 0.125f);
    // The order is part of the contract: end callbacks first, then the play state change, then the
    // stop callbacks.
    EXPECT_EQ(Events(), (std::vector<std::string>{"end", "state", "stop"}));
    EXPECT_EQ(FlagsOf(c), uint32_t(PC::eFinished));
    EXPECT_EQ(c->GetLiveContribution(), 0.0f);
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(Events().size(), 3u) << "a finished controller stays quiet";
}

TEST_F(ControllerTime, AnEndPauseHoldsTheLastFrameAndLeavesOnlyTheFinishedBit) {
    // Run with and without eScriptBound, to show that ending clears the playback bits but leaves
    // that one alone.
    for (bool bound : {false, true}) {
        Events().clear();
        Ptr<PC> c = Make(0.2f, PC::eEndPause);
        Probe &end = P("end"), &stop = P("stop"), &state = P("state");
        end.On(c->mEndCallbacks);
        stop.On(c->mStopCallbacks);
        state.On(c->mPlayStateCallbacks);
        if (bound)
            c->SetFlags(PC::eScriptBound);
        c->Play();
        // Three passes: one without time, one to 0.125, and one to 0.25, which is cut to 0.2 and
        // sets both the end and the pause.
        PC::UpdateAll(0.125f, 0.125f);
        PC::UpdateAll(0.125f, 0.125f);
        PC::UpdateAll(0.125f, 0.125f);
        EXPECT_FLOAT_EQ(c->GetTime(), 0.2f);
        EXPECT_TRUE(c->TestFlags(PC::ePaused | PC::eEndReached));
        EXPECT_TRUE(c->TestFlags(PC::ePaused));
        EXPECT_GT(c->GetLiveContribution(), 0.0f) << "a held last frame still contributes";
        Events().erase(Events().begin()); // the "state" of Play
        PC::UpdateAll(0.125f, 0.125f);
        EXPECT_EQ(Events(), (std::vector<std::string>{"end", "state"})) << "no stop callbacks";
        // 0x1000 is the finished bit alone; 0x1800 has eScriptBound as well. The pause, the
        // end-pause request and the playing bits are all gone.
        EXPECT_EQ(FlagsOf(c), bound ? 0x1800u : 0x1000u);
        EXPECT_EQ(c->GetLiveContribution(), 0.0f);
        EXPECT_FLOAT_EQ(c->GetTime(), 0.2f);
        c->ClearFlags(PC::eScriptBound);
    }
}

TEST_F(ControllerTime, AnEndPausedChildUnderAnActiveParentFallsSilentWithItsFlags) {
    Ptr<PC> parent = Make(10.0f), child = Make(0.2f, PC::eEndPause);
    child->SetParent(parent);
    parent->Play();
    child->SetPlaying(true);
    RecordingListener listener;
    // Added after the child became live, so the rise from 0 to 1 is not in its log.
    child->AddMixerListener(&listener);
    for (int i = 0; i < 4; ++i)
        PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(FlagsOf(child), uint32_t(PC::eFinished));
    EXPECT_EQ(child->GetLiveContribution(), 0.0f);
    EXPECT_EQ(listener.mLog, (std::vector<std::string>{"live 1->0"}));
    // The listener is a local declared after the controllers, so it is destroyed before them and
    // has to be taken off first.
    child->RemoveMixerListener(&listener);
}

TEST_F(ControllerTime, RunningBackwardsEndsAtZeroWithoutPause) {
    Ptr<PC> c = Make(1.0f, PC::eEndPause);
    c->SetTimeScale(-1.0f);
    c->SetTime(0.1f);
    c->Play();
    c->Advance(0.3f, 0.3f);
    // 0.1 - 0.3 would be -0.2; the time stops at 0. The end-pause request acts at the far end of
    // the timeline, not here.
    EXPECT_EQ(c->GetTime(), 0.0f);
    EXPECT_TRUE(c->TestFlags(PC::eEndReached));
    EXPECT_FALSE(c->TestFlags(PC::ePaused));
}

TEST_F(ControllerTime, AControllerWithoutLengthIsKilledInsteadOfAdvanced) {
    // 0.00009 lies just below the shortest length that plays, 0.0001, which is tried at the end of
    // the test.
    const float lengths[] = {0.0f, 0.00009f, -1.0f, kNaN};
    for (float length : lengths) {
        Events().clear();
        mLog.Clear();
        Ptr<PC> c = Make(length);
        Probe &end = P("end"), &stop = P("stop");
        end.On(c->mEndCallbacks);
        stop.On(c->mStopCallbacks);
        c->Play();
        // This pass just clears the start, so the length is not complained about until the next
        // one.
        PC::UpdateAll(0.125f, 0.125f);
        EXPECT_TRUE(Lines().empty());
        PC::UpdateAll(0.125f, 0.125f);
        SCOPED_TRACE("length " + std::to_string(length));
        EXPECT_EQ(Lines(), (std::vector<std::string>{"0:Playback Controller has zero length!"}));
        EXPECT_EQ(Events(), (std::vector<std::string>{"end", "stop"}));
        EXPECT_TRUE(c->TestFlags(PC::eFinished));
        EXPECT_FALSE(c->TestFlags(PC::ePlaying | PC::eActive));
        EXPECT_EQ(c->GetTime(), 0.0f);
    }
    // The shortest length that plays.
    mLog.Clear();
    Ptr<PC> c = Make(0.0001f);
    c->Play();
    // Half the length, so the controller is still inside its timeline afterwards.
    c->Advance(0.00005f, 0.00005f);
    EXPECT_TRUE(Lines().empty());
    EXPECT_FALSE(c->TestFlags(PC::eFinished));
}

// ---- Fades ------------------------------------------------------------------------------------

TEST_F(ControllerTime, ALinearFadeInRisesByTheGameStepAndEndsExactlyAtItsTarget) {
    Ptr<PC> c = Make(100.0f);
    Probe &fade = P("fade");
    fade.On(c->mFadeCallbacks);
    c->SetContribution(0.8f);
    // The fade starts the controller as well, without a call to Play, and takes the contribution
    // it finds, 0.8, as its target.
    c->FadeIn(1.0f, PC::eFadeLinear);
    EXPECT_EQ(c->GetContribution(), 0.0f);
    EXPECT_EQ(c->GetLiveContribution(), 0.0f);
    EXPECT_TRUE(c->TestFlags(PC::ePlaying | PC::eFadingIn | PC::eFadeActive));
    EXPECT_TRUE(c->TestFlags(PC::eFadingIn));
    EXPECT_FLOAT_EQ(c->GetFadeTo(), 0.8f);
    PC::UpdateAll(0.125f, 0.125f); // the first frame only starts it
    EXPECT_EQ(c->GetContribution(), 0.0f);
    // The real step and the time scale do not change the rate.
    c->SetTimeScale(3.0f);
    for (int advance = 1; advance <= 7; ++advance) {
        PC::UpdateAll(0.125f, 0.5f);
        // Each pass adds 0.8 x 0.125 / 1 = 0.1. Using the real step would add 0.4, and using the
        // time scale 0.3.
        EXPECT_NEAR(c->GetContribution(), 0.1f * float(advance), 1e-6) << "advance " << advance;
        EXPECT_EQ(fade.mCalls, 0);
    }
    PC::UpdateAll(0.125f, 0.5f);
    // Compared exactly, since the last step must set the target itself and not a sum of rounded
    // steps.
    EXPECT_EQ(c->GetContribution(), 0.8f) << "exactly the target";
    EXPECT_EQ(c->GetLiveContribution(), 0.8f);
    EXPECT_EQ(fade.mCalls, 1);
    EXPECT_FALSE(c->TestFlags(PC::eFadingIn | PC::eFadingOut | PC::eFadeActive));
    EXPECT_EQ(c->GetFadeTo(), 0.0f);
    EXPECT_EQ(c->GetFadeDuration(), 0.0f);
    EXPECT_EQ(c->GetFadeCurve(), PC::eFadeLinear);
}

TEST_F(ControllerTime, AnEasedFadeFollowsItsCubic) {
    Ptr<PC> c = Make(2.0f);
    c->Play();
    PC::UpdateAll(0.125f, 0.125f);
    // Begun after the first frame is spent, so that pass n stands at u = n / 8.
    c->FadeTo(1.0f, 0.0f, 1.0f, false, PC::eFadeEased);
    for (int advance = 1; advance <= 8; ++advance) {
        PC::UpdateAll(0.125f, 0.125f);
        const double u = 0.125 * advance;
        // Rises from 0 to 1. At u = 0.25: -0.015625 + 0.09375 + 0.125 = 0.203125, the first of the
        // marks.
        const double expected = -u * u * u + 1.5 * u * u + 0.5 * u;
        EXPECT_NEAR(c->GetContribution(), expected, 1e-6) << "advance " << advance;
        // At a quarter, a half and three quarters of the fade.
        const float marks[] = {0.203125f, 0.5f, 0.796875f};
        if (advance == 2 || advance == 4 || advance == 6) {
            // Passes 2, 4 and 6 pick marks 0, 1 and 2.
            EXPECT_FLOAT_EQ(c->GetContribution(), marks[advance / 2 - 1]);
        }
    }
    EXPECT_FALSE(c->TestFlags(PC::eFadeActive));
    EXPECT_EQ(c->GetFadeCurve(), PC::eFadeEased) << "the curve stays";
}

TEST_F(ControllerTime, FadingOutEndsTheControllerAndAZeroDurationEndsItAtOnce) {
    Ptr<PC> c = Make(5.0f);
    Probe &fade = P("fade"), &stop = P("stop");
    fade.On(c->mFadeCallbacks);
    stop.On(c->mStopCallbacks);
    c->SetContribution(0.5f);
    c->Play();
    PC::UpdateAll(0.125f, 0.125f);
    // Falls from 0.5 to 0 in two passes of 0.125, so the first leaves 0.25.
    c->FadeOut(0.25f, PC::eFadeLinear);
    EXPECT_TRUE(c->TestFlags(PC::eFadingOut));
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_NEAR(c->GetContribution(), 0.25f, 1e-6);
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(c->GetContribution(), 0.0f);
    // A finished fade-out marks the end in the same way as running out of time: the fade callbacks
    // run now, the stop callbacks in the next pass.
    EXPECT_TRUE(c->TestFlags(PC::eEndReached));
    EXPECT_FALSE(c->TestFlags(PC::eFadingOut | PC::eFadeActive));
    EXPECT_EQ(Events(), (std::vector<std::string>{"fade"}));
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(Events(), (std::vector<std::string>{"fade", "stop"}));
    EXPECT_TRUE(c->TestFlags(PC::eFinished));

    Events().clear();
    Ptr<PC> d = Make(5.0f);
    stop.On(d->mStopCallbacks);
    d->Play();
    d->FadeOut(0.0f, PC::eFadeLinear);
    // The stop callback has run inside FadeOut, before any frame pass.
    EXPECT_EQ(Events(), (std::vector<std::string>{"stop"}));
    EXPECT_EQ(FlagsOf(d), uint32_t(PC::eFinished));
    // No contribution: nothing to fade, it ends too.
    Ptr<PC> e = Make(5.0f);
    e->SetContribution(0.0f);
    e->Play();
    e->FadeOut(1.0f, PC::eFadeLinear);
    EXPECT_TRUE(e->TestFlags(PC::eFinished));
}

TEST_F(ControllerTime, AFadeThatShouldPauseAtItsEndPauses) {
    Ptr<PC> c = Make(5.0f);
    c->Play();
    PC::UpdateAll(0.125f, 0.125f);
    c->FadeTo(0.25f, 0.0f, 1.0f, true, PC::eFadeLinear);
    EXPECT_TRUE(c->TestFlags(PC::ePauseAtFadeEnd));
    PC::UpdateAll(0.125f, 0.125f);
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(c->GetContribution(), 1.0f);
    EXPECT_TRUE(c->TestFlags(PC::ePaused));
    // The request is used up when it turns into the pause.
    EXPECT_FALSE(c->TestFlags(PC::ePauseAtFadeEnd));
    // Equal ends or no duration: set at once, paused at once when asked.
    Ptr<PC> d = Make(5.0f);
    d->FadeTo(0.0f, 0.2f, 0.7f, true, PC::eFadeLinear);
    EXPECT_FLOAT_EQ(d->GetContribution(), 0.7f);
    EXPECT_TRUE(d->TestFlags(PC::ePaused));
    EXPECT_FALSE(d->TestFlags(PC::eFadeActive));
}

TEST_F(ControllerTime, CrossFadesTakeTheOutgoingContributionAsTheirTarget) {
    // The checks show two effects of this argument: nonzero pauses the incoming controller when
    // its fade ends, and it also becomes the outgoing one's fade curve. The incoming curve is
    // linear both times.
    for (int k : {0, 1}) {
        Ptr<PC> out = Make(5.0f), in = Make(5.0f);
        out->SetContribution(0.6f);
        in->SetContribution(0.2f);
        out->Play();
        in->Play();
        PC::UpdateAll(0.125f, 0.125f);
        // The target -1 stands for the outgoing contribution, so the incoming controller goes from
        // its own 0.2 to 0.6.
        FadeControllers(out, in, 0.5f, -1.0f, k);
        SCOPED_TRACE("k " + std::to_string(k));
        EXPECT_FLOAT_EQ(in->GetFadeFrom(), 0.2f);
        EXPECT_FLOAT_EQ(in->GetFadeTo(), 0.6f);
        EXPECT_EQ(in->GetFadeCurve(), PC::eFadeLinear);
        EXPECT_EQ(in->TestFlags(PC::ePauseAtFadeEnd), k != 0);
        EXPECT_TRUE(out->TestFlags(PC::eFadingOut));
        EXPECT_EQ(out->GetFadeCurve(), k);
        // One second in all: enough for the half-second fade and for the later pass that ends the
        // outgoing controller.
        for (int i = 0; i < 8; ++i)
            PC::UpdateAll(0.125f, 0.125f);
        EXPECT_FLOAT_EQ(in->GetContribution(), 0.6f);
        EXPECT_EQ(in->TestFlags(PC::ePaused), k != 0);
        EXPECT_TRUE(out->TestFlags(PC::eFinished));
    }
    // Without an outgoing controller the target -1 means 1.
    Ptr<PC> alone = Make(5.0f);
    alone->SetContribution(0.5f);
    FadeControllers(nullptr, alone, 1.0f, -1.0f, 0);
    EXPECT_FLOAT_EQ(alone->GetFadeTo(), 1.0f);
}

TEST_F(ControllerTime, AnEasedFadeUnderAHalfParentNeverCompletes) {
    Ptr<PC> parent = Make(100.0f), child = Make(100.0f);
    parent->SetContribution(0.5f);
    child->SetParent(parent);
    parent->Play();
    PC::UpdateAll(0.125f, 0.125f);
    Probe &fade = P("fade");
    fade.On(child->mFadeCallbacks);
    child->FadeTo(1.0f, 0.0f, 1.0f, false, PC::eFadeEased);
    child->SetPlaying(true); // advances on its own clock under the active parent
    for (int i = 0; i < 40; ++i)
        PC::UpdateAll(0.125f, 0.125f);
    EXPECT_TRUE(child->TestFlags(PC::eFadeActive));
    // After 5 seconds of a one-second fade the contribution stands at 1, but the effective one is
    // 1 x 0.5, short of the target. The fade stays active and its callbacks do not run.
    EXPECT_EQ(child->GetContribution(), 1.0f);
    EXPECT_FLOAT_EQ(child->GetEffectiveContribution(), 0.5f);
    EXPECT_EQ(fade.mCalls, 0);
}

TEST_F(ControllerTime, ContributionsThatAreNotNumbersCountAsNothing) {
    Ptr<PC> parent = Make(5.0f), child = Make(5.0f);
    child->SetParent(parent);
    parent->Play();
    child->SetContribution(0.5f);
    parent->SetContribution(kNaN);
    // The NaN is stored as 0, so the child's product below is 0 as well.
    EXPECT_EQ(parent->GetContribution(), 0.0f);
    EXPECT_EQ(parent->GetLiveContribution(), 0.0f);
    EXPECT_EQ(child->GetEffectiveContribution(), 0.0f);
    parent->SetContribution(kInf);
    child->SetContribution(0.0f);
    // In plain float arithmetic infinity times 0 is NaN, which would then spread down the tree.
    EXPECT_EQ(child->GetEffectiveContribution(), 0.0f) << "infinity times 0 is no NaN here";
    parent->FadeTo(1.0f, kNaN, kNaN, false, PC::eFadeLinear);
    // With ends that are not numbers no fade starts, and the contribution is set to 0 at once.
    EXPECT_FALSE(parent->TestFlags(PC::eFadeActive));
    EXPECT_EQ(parent->GetContribution(), 0.0f);
}

} // namespace
