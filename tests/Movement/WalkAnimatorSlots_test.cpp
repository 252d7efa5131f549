// The walk animator's slots and agents: idle, face-idle, eye, forward and talking-idle controllers
// from the generator's animations (and a chore made in memory), with the runtime's generator
// seeded 1 so its first draws (41, then 18467) give the random speeds and start times; the
// priorities, the forward listeners, the shadow agent, hiding, the look-at node, the walk-box lock
// and the defaults of an agent whose set lacks the keys.
#include <vector>

#include "tests/Movement/MovementTestSupport.h"

using namespace movement_test;

namespace {

// Records every forward animation the walk animator tells it of.
class ForwardListener : public FunctionBase {
public:
    // The vector stays the test's own; the listener keeps a bare pointer and appends to it, so a
    // test can read how many calls came and in which order.
    explicit ForwardListener(std::vector<Animation *> *calls) : mpCalls(calls) {}
    // Two listeners are equal only when they are the same object, so a second listener writing to
    // the same vector still counts as a different one.
    bool IsEqual(const FunctionBase &other) const override { return &other == this; }
    // The untyped argument is the address of a Ptr<Animation>, not of an Animation. An empty Ptr
    // is recorded as nullptr, which is how a test sees that the walk animator announced the loss
    // of its forward animation.
    void Call(void *value, void *) override { mpCalls->push_back(static_cast<Ptr<Animation> *>(value)->get()); }
    std::vector<Animation *> *mpCalls;
};

// Adds two readings to the shared movement fixture: whether a slot's controller runs, and how many
// agents carry one name.
class WalkSlotsTest : public MovementFixture {
protected:
    // An empty slot gives a null controller, which counts as not playing, so callers need no check
    // of their own. Tests that must tell an empty slot from a stopped one check the pointer first.
    bool Playing(PlaybackController *c) const { return c != nullptr && c->TestFlags(PlaybackController::eActive); }
    // Walks the whole agent list instead of stopping at the first match, because the caller wants
    // to find duplicates, which a lookup by name would not show.
    int CountAgents(const char *name) {
        int n = 0;
        for (Agent *a = Agent::GetAgentList().GetHead(); a != nullptr; a = Agent::AgentList::Next(a))
            if (a->mName == String(name))
                ++n;
        return n;
    }
};

// The slot rule of the first draw r1 and the second r2: r = rand() / 32767.
constexpr float kR1 = 41.0f / 32767.0f;
// The draws come to about 0.00125 and 0.5636. For the range 0.85 to 1.15 the speed is 0.85 + 0.3 *
// 0.00125, about 0.8504, and the start lies about 56% into the animation.
constexpr float kR2 = 18467.0f / 32767.0f;

// Opens a fresh yard for each row and compares the idle controller with the values worked out from
// the two draws. The speed must take the first draw and the start the second; swapping them would
// change both results.
TEST_F(WalkSlotsTest, TheIdleTakesItsSpeedAndStartFromTheRangeAndTheForcedStart) {
    // One row gives the idle keys of the hero and the speed and start time they must lead to.
    struct Case {
        const char *mName;
        const char *mIdle;
        TRange<float> mRange;
        float mForceStart;
        float mScale; // expected
        float mStart; // expected, as a fraction of the length when mbRandom
        bool mbRandom;
    };
    // The rows separate the two ways out of the random start. A forced start of 2 s wins over the
    // range, so the speed is 1 although the range is 0.85 to 1.15. A range whose ends are equal
    // gives speed 1 and start 0. The value -1 stands for no forced start.
    const Case cases[] = {
        {"random", "idle.anm", TRange<float>(0.85f, 1.15f), -1.0f, 0.85f + (1.15f - 0.85f) * kR1, kR2, true},
        {"forced start", "idle_other.anm", TRange<float>(0.85f, 1.15f), 2.0f, 1.0f, 2.0f, false},
        {"no range", "idle.anm", TRange<float>(1.0f, 1.0f), -1.0f, 1.0f, 0.0f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mName);
        // Seeding must come before the yard opens, because the idle slot makes its draws while the
        // agent is set up. Seeding again for each row keeps the rows independent of each other.
        WinCRT::SRand(1);
        ASSERT_NO_FATAL_FAILURE(OpenYard({Value("Walk Animation - Idle", Named(c.mIdle)),
                                          Value("Idle Scale Range", c.mRange), Value("Idle Force Start", c.mForceStart)}));
        ASSERT_NE(mpWalker, nullptr);
        PlaybackController *idle = mpWalker->GetIdleController();
        ASSERT_NE(idle, nullptr);
        // The length is read from the animation's keys, not from the controller, so the check of
        // GetLength compares two separate sources.
        const float length = ReadKeys(c.mIdle).length;
        EXPECT_EQ(idle->GetLength(), length);
        EXPECT_FLOAT_EQ(idle->GetTimeScale(), c.mScale);
        // A random start is a fraction of the length and has to be scaled, whereas a forced start
        // is already in seconds.
        EXPECT_FLOAT_EQ(idle->GetCurrentTime(), c.mbRandom ? length * c.mStart : c.mStart);
        EXPECT_EQ(idle->GetPriority(), WalkAnimator::kIdlePriority);
        EXPECT_TRUE(idle->TestFlags(PlaybackController::eLooping));
        EXPECT_TRUE(Playing(idle));
        EXPECT_EQ(idle->mName, Symbol(c.mIdle));
        // The slot keeps its animation locked while it is in use.
        EXPECT_TRUE(mpWalker->GetSlotValue(WalkAnimator::eIdleSlot).IsLocked());
        // The next row opens its own yard, so the scene and then the remaining controllers are
        // removed here; otherwise this row's idle would still be there beside the next one.
        Scene::ShutdownAll();
        PlaybackController::KillAll();
    }
}

// Setting the key again is not by itself a reason to restart. The slot compares the name, keeps
// the running controller when it is unchanged, and kills and replaces it when it differs.
TEST_F(WalkSlotsTest, TheSameNameKeepsTheControllerAnotherStartsAnew) {
    ASSERT_NO_FATAL_FAILURE(OpenYard({Value("Walk Animation - Idle", Named("idle.anm"))}));
    // Held in a Ptr because the test still asks this controller for its flags after the slot has
    // let it go.
    Ptr<PlaybackController> first = mpWalker->GetIdleController();
    ASSERT_TRUE(first);
    Frame();
    Frame();
    // Two frames have run, so the idle is under way; a restart under the same name would show as a
    // jump in this time.
    const float time = first->GetCurrentTime();
    SetHeroKey("Walk Animation - Idle", Named("idle.anm"));
    EXPECT_EQ(mpWalker->GetIdleController(), first.get());
    EXPECT_EQ(first->GetCurrentTime(), time);
    SetHeroKey("Walk Animation - Idle", Named("idle_other.anm"));
    ASSERT_NE(mpWalker->GetIdleController(), nullptr);
    EXPECT_NE(mpWalker->GetIdleController(), first.get());
    EXPECT_TRUE(first->TestFlags(PlaybackController::eFinished)) << "the old controller was killed";
    EXPECT_EQ(mpWalker->GetIdleController()->mName, Symbol("idle_other.anm"));
    // An empty value clears the slot silently.
    mLog.Clear();
    SetHeroKey("Walk Animation - Idle", AnimOrChore());
    // Clearing differs from naming a missing animation: both leave the slot empty, but only the
    // missing name is reported in the log.
    EXPECT_EQ(mpWalker->GetIdleController(), nullptr);
    EXPECT_TRUE(mLog.Get().empty());
}

// Follows the forward slot from a good animation to a missing one and back to a good one.
// Listeners must hear of both changes, with null for the missing one, so that they do not keep an
// animation the slot has dropped.
TEST_F(WalkSlotsTest, AMissingForwardAnimationIsReportedAndTheListenersHearOfNone) {
    ASSERT_NO_FATAL_FAILURE(OpenYard({Value("Walk Animation - Forward", Named("walk_forward.anm"))}));
    std::vector<Animation *> calls;
    // Added after the yard is open, so the first forward animation is not recorded and the missing
    // one below is call number one.
    mpWalker->AddForwardAnimListener(new ForwardListener(&calls));
    ASSERT_NE(mpWalker->GetForwardAnimation(), nullptr);
    // This animation carries root motion, which the walk update needs to match the playing speed
    // to the movement.
    EXPECT_NE(mpWalker->GetForwardRelativeValue(), nullptr);
    EXPECT_EQ(Forward()->GetPriority(), WalkAnimator::kStartWalkPriority);
    // At contribution 0 the new walk does not show in the pose until movement fades it in.
    EXPECT_EQ(Forward()->GetEffectiveContribution(), 0.0f);
    EXPECT_FALSE(Playing(Forward())) << "the walk update drives it";

    mLog.Clear();
    SetHeroKey("Walk Animation - Forward", Named("nope.anm"));
    // The text is compared as it is logged, with the closing quote after the agent's name.
    EXPECT_EQ(CountLines("WalkAnimation - Can't find forward animation 'nope.anm for agent hero'", 0), 1);
    // The total is checked as well, so the failure may not add further lines of its own.
    EXPECT_EQ(mLog.Get().size(), 1u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], nullptr);
    EXPECT_EQ(Forward(), nullptr);
    EXPECT_EQ(mpWalker->GetForwardAnimation(), nullptr);

    SetHeroKey("Walk Animation - Forward", Named("walk_posed.anm"));
    // The slot recovers from the failure: a good name after a bad one brings a second call, this
    // time with the animation the walk animator now holds.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[1], nullptr);
    EXPECT_EQ(calls[1], mpWalker->GetForwardAnimation());
    // The failed change did not drop the listener, nor did the recovery add it a second time.
    EXPECT_EQ(mpWalker->GetForwardAnimListenerCount(), 1);
}

// Gives the idle, face-idle and eye slots a name that does not exist. Each has its own wording in
// the log, so a message sent from the wrong slot would be noticed.
TEST_F(WalkSlotsTest, TheOtherSlotsReportTheirMissingValues) {
    ASSERT_NO_FATAL_FAILURE(OpenYard({}));
    struct Case {
        const char *mKey;
        const char *mLine;
    };
    for (const Case &c : {Case{"Walk Animation - Idle", "WalkAnimation - Can't find idle animation 'gone.anm for agent hero'"},
                          Case{"Walk Animation - Idle Face",
                               "WalkAnimation - Can't find face idle animation 'gone.anm for agent hero'"},
                          Case{"Walk Animation - Eyes", "WalkAnimation - Can't find eye animation 'gone.anm for agent hero'"}}) {
        SCOPED_TRACE(c.mKey);
        // Cleared for each key, so that the single line counted below comes from this slot and not
        // from an earlier row.
        mLog.Clear();
        SetHeroKey(c.mKey, Named("gone.anm"));
        EXPECT_EQ(CountLines(c.mLine, 0), 1);
    }
    // A name of a resource that is of another type (a chore named like an animation's file is
    // not there either): nothing plays, nothing breaks.
    SetHeroKey("Walk Animation - Idle", Named("gone.chore"));
    EXPECT_EQ(mpWalker->GetIdleController(), nullptr);
}

// A key can hold a value of the wrong type when the yard opens. Here the idle holds a float and
// the forward a plain String, and both must be skipped without stopping the reading of the keys
// beside them.
TEST_F(WalkSlotsTest, SlotKeysHoldingAnotherTypeArePassedOver) {
    // The agent's own set gives the slot keys values of other types: the walk animator reads
    // none of them as an animation, starts no slot and keeps the other keys.
    ASSERT_NO_FATAL_FAILURE(OpenYard({Value("Walk Animation - Idle", 3.0f),
                                      Value("Walk Animation - Forward", String("walk_forward.anm")),
                                      Value("Walk Animation - Fade In Time", 0.5f)}));
    EXPECT_EQ(mpWalker->GetIdleController(), nullptr);
    EXPECT_EQ(mpWalker->GetForwardController(), nullptr);
    EXPECT_EQ(mpWalker->GetForwardAnimation(), nullptr);
    // The valid key next to the two unusable ones was still read.
    EXPECT_EQ(mpWalker->GetFadeInTime(), 0.5f);
    // A later value of the right type starts the slot.
    SetHeroKey("Walk Animation - Idle", Named("idle.anm"));
    EXPECT_TRUE(Playing(mpWalker->GetIdleController()));
    // The forward slot is still empty here, so this update also shows that a frame can run without
    // a forward controller.
    mpWalker->Update(0.125f);
}

// The talking idle needs both the flag and an animation, and they may arrive in either order. Here
// the flag comes first and naming the animation is what starts it.
TEST_F(WalkSlotsTest, TalkingWithoutATalkingIdleStartsNothingUntilOneIsNamed) {
    ASSERT_NO_FATAL_FAILURE(OpenYard({}));
    SetHeroKey("Talking", true);
    EXPECT_EQ(mpWalker->GetTalkController(), nullptr);
    // The Talking flag set above is still true, so no second change of it is needed.
    SetHeroKey("Talking Idle", Named("talk.anm"));
    PlaybackController *talk = mpWalker->GetTalkController();
    ASSERT_NE(talk, nullptr);
    EXPECT_EQ(talk->GetPriority(), WalkAnimator::kTalkPriority);
    EXPECT_TRUE(Playing(talk));
    // A cross-fade from nothing to full over the transition time (0.1 s without the preference).
    EXPECT_EQ(talk->GetEffectiveContribution(), 0.0f);
    EXPECT_TRUE(talk->TestFlags(PlaybackController::eFadeActive));
    EXPECT_EQ(talk->GetFadeTo(), 1.0f);
    EXPECT_FLOAT_EQ(talk->GetFadeDuration(), 0.1f);
    Frame(); // the frame it was played in only clears its start
    // A frame lasts 0.125 s, longer than the fade of 0.1 s, so this one frame completes the fade.
    Frame();
    EXPECT_EQ(talk->GetEffectiveContribution(), 1.0f);
    // Stopping talking fades it out and lets it go.
    Ptr<PlaybackController> held(talk);
    SetHeroKey("Talking", false);
    // The slot is empty at once, while the old controller goes on fading by itself. That is why
    // the test took its own Ptr before clearing the flag.
    EXPECT_EQ(mpWalker->GetTalkController(), nullptr);
    EXPECT_TRUE(held->TestFlags(PlaybackController::eFadingOut));
    Frame();
    Frame();
    EXPECT_TRUE(held->TestFlags(PlaybackController::eFinished));
}

// Checks the priorities under both sets of rules. In the first the eyes at -1000 lie below the
// walk at -599; in the second they lie one above it, -548 against -549, and a face-idle chore
// drops from -1000 to -1001.
TEST_F(WalkSlotsTest, PrioritiesVer2GiveNewForwardEyeAndFaceIdleChorePriorities) {
    // The chore is made before the yard opens, since the hero's keys name it and the slot looks it
    // up then.
    FileChore("face.chore", "face.anm", 1.5f);
    struct Case {
        bool mVer2;
        int32_t mForward, mEyes, mFaceChore;
    };
    // The row with false has to come first: the switch belongs to the class, not to one walk
    // animator, and nothing in this loop turns it back.
    for (const Case &c : {Case{false, -599, -1000, -1000}, Case{true, -549, -548, -1001}}) {
        SCOPED_TRACE(c.mVer2);
        if (c.mVer2)
            WalkAnimator::UsePrioritiesVer2();
        // Opened after the switch, because the priorities checked below are those of newly started
        // controllers.
        ASSERT_NO_FATAL_FAILURE(OpenYard({Value("Walk Animation - Forward", Named("walk_forward.anm")),
                                          Value("Walk Animation - Eyes", Named("eyes.anm")),
                                          Value("Walk Animation - Idle Face", Named("face.chore"))}));
        ASSERT_NE(Forward(), nullptr);
        ASSERT_NE(mpWalker->GetEyeController(), nullptr);
        ASSERT_NE(mpWalker->GetFaceIdleController(), nullptr);
        EXPECT_EQ(Forward()->GetPriority(), c.mForward);
        EXPECT_EQ(mpWalker->GetEyeController()->GetPriority(), c.mEyes);
        // A face idle may be a chore instead of an animation, and the slot then holds the
        // controller of the chore's instance.
        EXPECT_EQ(mpWalker->GetFaceIdleController()->GetPriority(), c.mFaceChore) << "the chore instance's priority";
        EXPECT_EQ(mpWalker->GetFaceIdleController()->mName, Symbol("face.chore"));
        Scene::ShutdownAll();
        PlaybackController::KillAll();
    }
    // Read after the loop, when both switches have been turned on by the second row.
    EXPECT_EQ(WalkAnimator::GetPrioritySwitches(), WalkAnimator::kSwitchFaceIdleChore | WalkAnimator::kSwitchEyeController);
}

// Setting the shadow properties makes a second agent, named after the hero with "_shadow" added.
// Setting them again must reuse that agent and not leave a further one in the scene.
TEST_F(WalkSlotsTest, OneShadowAgentHoweverOftenTheShadowPropertiesAreSet) {
    MakeProp("shadow.prop", {});
    MakeProp("shadow_high.prop", {Value("Shadow Offset", Vector3(0, 0.5f, 0))});
    ASSERT_NO_FATAL_FAILURE(OpenYard({}));
    // Placed away from the origin, so that a shadow left at the origin would be noticed.
    PlaceHero(Vector3(3.0f, 0.0f, -2.0f));
    SetHeroKey("Shadow Properties", Handle<PropertySet>(mpCache->RetrieveObject(String("shadow.prop"), nullptr)));
    // The shadow agent is only pending until this runs, so its node is not read before.
    Agent::SetupPendingAgents();
    Agent *shadow = mpWalker->GetShadowAgent();
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->mName, String("hero_shadow"));
    const Vector3 at = shadow->mpNode->GetGlobalPosition();
    EXPECT_EQ(at.x, 3.0f);
    // The set names no offset, and the shadow then stands 0.001 above the hero, whose own height
    // is 0.
    EXPECT_FLOAT_EQ(at.y, 0.001f);
    EXPECT_EQ(at.z, -2.0f);
    // Changes to a set with another offset and back, which gives the code two chances to make a
    // second agent.
    SetHeroKey("Shadow Properties", Handle<PropertySet>(mpCache->RetrieveObject(String("shadow_high.prop"), nullptr)));
    SetHeroKey("Shadow Properties", Handle<PropertySet>(mpCache->RetrieveObject(String("shadow.prop"), nullptr)));
    Agent::SetupPendingAgents();
    // Counted by name over the whole list, since the walk animator's own pointer would show just
    // one agent even if others were left behind.
    EXPECT_EQ(CountAgents("hero_shadow"), 1);
    // The shadow follows the hero's visibility.
    mpHero->SetHidden(true);
    EXPECT_TRUE(shadow->mbHidden);
    mpHero->SetHidden(false);
    EXPECT_FALSE(shadow->mbHidden);
}

// The hero and its shadow refer to each other, so either may be deleted first. Both orders are
// run, and the survivor is then hidden and given a frame to show that it no longer reaches for the
// other.
TEST_F(WalkSlotsTest, AgentsDeletedBesideTheirShadowAgentsLeaveTheOthersWhole) {
    MakeProp("shadow.prop", {});
    for (const bool heroFirst : {false, true}) {
        SCOPED_TRACE(heroFirst ? "the hero goes first" : "the shadow goes first");
        ASSERT_NO_FATAL_FAILURE(OpenYard({Value("Walk Animation - Idle", Named("idle.anm"))}));
        SetHeroKey("Shadow Properties", Handle<PropertySet>(mpCache->RetrieveObject(String("shadow.prop"), nullptr)));
        Agent::SetupPendingAgents();
        Agent *shadow = mpWalker->GetShadowAgent();
        ASSERT_NE(shadow, nullptr);
        // Taken before any deletion, because the scene is still needed after the hero is gone.
        Scene *yard = mpHero->mpScene.get();
        if (heroFirst) {
            // DeleteAgent only marks the agent; the deletion itself happens in DeletePendingAgents
            // on the following line.
            yard->DeleteAgent(mpHero);
            yard->DeletePendingAgents();
            // The fixture's pointers would dangle after the deletion, so they are cleared before
            // anything can use them.
            mpHero = nullptr;
            mpWalker = nullptr;
            ASSERT_EQ(FindAgent("hero"), nullptr);
            ASSERT_EQ(FindAgent("hero_shadow"), shadow) << "the shadow stays, no longer attached";
            shadow->SetHidden(true);
            Frame();
        } else {
            yard->DeleteAgent(shadow);
            yard->DeletePendingAgents();
            // The walk animator's reference empties itself when the shadow goes, so nobody has to
            // tell it.
            EXPECT_EQ(mpWalker->GetShadowAgent(), nullptr);
            // Hiding and showing normally passes on to the shadow. With none left it must still
            // stop and replay the hero's own slots.
            mpHero->SetHidden(true);
            mpHero->SetHidden(false);
            EXPECT_TRUE(Playing(mpWalker->GetIdleController()));
            Frame();
        }
        Scene::ShutdownAll();
        PlaybackController::KillAll();
    }
}

// Covers two cases that end differently. A slot filled before hiding keeps its controller, merely
// stopped; a slot whose key changes while hidden stays empty until the agent is shown.
TEST_F(WalkSlotsTest, HidingStopsTheBodySlotsAndShowingReplaysThem) {
    ASSERT_NO_FATAL_FAILURE(OpenYard({Value("Walk Animation - Idle", Named("idle.anm")),
                                      Value("Walk Animation - Idle Face", Named("face.anm")),
                                      Value("Walk Animation - Eyes", Named("eyes.anm")),
                                      Value("Walk Animation - Forward", Named("walk_forward.anm"))}));
    // Asks the walk animator anew on each call, so the checks see the controllers in the slots at
    // that moment and not pointers from before the hiding.
    auto slots = [this] {
        return std::vector<PlaybackController *>{mpWalker->GetIdleController(), mpWalker->GetFaceIdleController(),
                                                 mpWalker->GetEyeController()};
    };
    for (PlaybackController *c : slots())
        EXPECT_TRUE(Playing(c));
    mpHero->SetHidden(true);
    for (PlaybackController *c : slots()) {
        // Stopped is not the same as released: the controller must still be in its slot, and
        // Playing alone would also be false for an empty one.
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(Playing(c));
    }
    EXPECT_NE(Forward(), nullptr) << "the forward controller is not touched";
    mpHero->SetHidden(false);
    for (PlaybackController *c : slots())
        EXPECT_TRUE(Playing(c));

    // Hidden through the agent's own key, a new idle waits; shown through the key (inside the
    // dispatch of the agent's own set), it starts.
    SetHeroKey("Runtime: Visible", false);
    ASSERT_TRUE(mpHero->mbHidden);
    SetHeroKey("Walk Animation - Idle", Named("idle_other.anm"));
    EXPECT_EQ(mpWalker->GetIdleController(), nullptr) << "no slot starts while hidden";
    // Showing the agent has to start the idle named while it was hidden, not the one that ran
    // before.
    SetHeroKey("Runtime: Visible", true);
    ASSERT_FALSE(mpHero->mbHidden);
    ASSERT_NE(mpWalker->GetIdleController(), nullptr);
    EXPECT_EQ(mpWalker->GetIdleController()->mName, Symbol("idle_other.anm"));
    EXPECT_TRUE(Playing(mpWalker->GetIdleController()));
}

// The look-at node hangs on the skeleton and is placed relative to the agent, so it follows when
// the agent is moved and moves again when its key changes.
TEST_F(WalkSlotsTest, TheLookAtTargetNodeStandsInTheSkeleton) {
    ASSERT_NO_FATAL_FAILURE(OpenYard({}));
    SkeletonInstance *skeleton = SkeletonInstance::Find(mpHero);
    ASSERT_NE(skeleton, nullptr);
    // Finds the node that the walk animator already made under this name; the count at the end
    // shows that the call added none.
    SkeletonInstance::ExtraNode *look = skeleton->FindOrCreateNode(Symbol("LookHere"), false);
    ASSERT_NE(look, nullptr);
    PlaceHero(Vector3(1.0f, 2.0f, 3.0f));
    const Vector3 at = look->mNode->GetGlobalPosition();
    EXPECT_EQ(at, Vector3(1.0f, 3.5f, 3.0f)) << "(0, 1.5, 0) above the agent";
    SetHeroKey("Look-at Target Node Position", Vector3(0, 2, 1));
    // The new offset replaces the default one and is not added to it: (1, 2, 3) + (0, 2, 1) = (1,
    // 4, 4).
    EXPECT_EQ(look->mNode->GetGlobalPosition(), Vector3(1.0f, 4.0f, 4.0f));
    EXPECT_EQ(skeleton->GetExtraNodes().GetCount(), 1);
}

// Follows the lock through a repeated value, a change of boxes and the end of the scene. A lock
// taken twice or never returned would show in the counts.
TEST_F(WalkSlotsTest, TheWalkAnimatorHoldsOneLockOnItsWalkBoxes) {
    ASSERT_NO_FATAL_FAILURE(OpenYard({}));
    Handle<WalkBoxes> yard(String("yard.wbox"));
    Handle<WalkBoxes> street(String("street.wbox"));
    // The records are held apart from the walk animator, so their lock counts can still be read
    // after the scene is shut down.
    Ptr<HandleObjectInfo> yardRecord(yard.GetHandleObjectInfo());
    Ptr<HandleObjectInfo> streetRecord(street.GetHandleObjectInfo());
    ASSERT_TRUE(yardRecord);
    ASSERT_TRUE(streetRecord);
    SetHeroKey("Walk Animator - Walk Boxes", yard);
    EXPECT_EQ(yardRecord->mLockCount, 1);
    SetHeroKey("Walk Animator - Walk Boxes", yard);
    EXPECT_EQ(yardRecord->mLockCount, 1) << "one lock however often the key names it";
    SetHeroKey("Walk Animator - Walk Boxes", street);
    // Changing to other boxes returns the old lock as well as taking the new one.
    EXPECT_EQ(yardRecord->mLockCount, 0);
    EXPECT_EQ(streetRecord->mLockCount, 1);
    EXPECT_EQ(mpWalker->GetWalkBoxes().GetHandleObjectInfo(), streetRecord.get());
    Scene::ShutdownAll();
    EXPECT_EQ(streetRecord->mLockCount, 0) << "the module's end gives its lock back";
}

// Neither the hero's set nor the module's set has the keys here, so what is read must come from
// defaults in the code.
TEST_F(WalkSlotsTest, AnAgentWhoseSetsLackTheKeysReadsTheModuleDefaults) {
    // A module set without keys: the agent still gets the module, and every field holds the
    // module file's default.
    MakeProp(WalkAnimator::kModuleFileName, {});
    // The empty module set above has to exist before this, as the agent reads it while the yard
    // opens.
    ASSERT_NO_FATAL_FAILURE(OpenYard({}));
    ASSERT_NE(mpWalker, nullptr);
    EXPECT_TRUE(mpWalker->IsBlendingAnimations());
    EXPECT_FLOAT_EQ(mpWalker->GetFadeInTime(), 0.1f);
    EXPECT_FLOAT_EQ(mpWalker->GetFadeOutTime(), 0.1f);
    EXPECT_FLOAT_EQ(mpWalker->GetTurnDampen(), 12.5f);
    // Below zero means that no start time is forced; 0 would be a real start time.
    EXPECT_EQ(mpWalker->GetIdleForceStart(), -1.0f);
    EXPECT_FALSE(mpWalker->IsUsingForwardScaleMinClamp());
    EXPECT_EQ(mpWalker->GetForwardScaleMinClamp(), 1.0f);
    EXPECT_EQ(mpWalker->GetWalkSpeedScale(), 1.0f);
    // Both ends are 0, so the default range is empty.
    EXPECT_EQ(mpWalker->GetIdleScaleRange().min, 0.0f);
    EXPECT_EQ(mpWalker->GetIdleScaleRange().max, 0.0f);
    // The last position starts where the hero stands, so the first frame measures no movement from
    // the origin.
    EXPECT_EQ(mpWalker->GetPrevPos(), HeroPosition());
}

} // namespace
