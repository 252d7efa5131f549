// Idle slots, groups and the manager, in the three-agent memory-folder scene with 125 ms frames:
// the controllers' frame pass, the chores' and animation managers' steps, then the periodic
// objects (the manager among them). Expected contributions come from the fade curves as the
// controller's rules give them (linear: the step over the fade time per frame; eased:
// -u^3 + 1.5u^2 + 0.5u of the fade's elapsed fraction); a controller that was just played keeps
// its first frame without advancing.
#include <gtest/gtest.h>

#include <limits>

#include "Animation/AnimationSubsystem.h"
#include "Animation/Idles/IdleManager.h"
#include "Core/Containers/Periodic.h"
#include "GameApp/GameEngine.h"
#include "tests/Animation/Chores/ChorePlayTestSupport.h"

using namespace chore_play_test;

namespace {

using PC = PlaybackController;

float Eased(float u) { return -u * u * u + 1.5f * u * u + 0.5f * u; }

class IdleTest : public ChorePlayFixture {
protected:
    void SetUp() override {
        ChorePlayFixture::SetUp();
        IdleManager::Initialize();
        mpManager = IdleManager::Get();
        ASSERT_NE(mpManager, nullptr);
        for (const char *name : {"idle_a.chore", "idle_b.chore", "idle_c.chore"})
            FileChore(name, 2.0f, {Resource("", 2.0f)}, {Role("hero", {0})});
        mA.SetByName(String("idle_a.chore"));
        mB.SetByName(String("idle_b.chore"));
        mC.SetByName(String("idle_c.chore"));
        mGroup = mpManager->GetOrCreateGroup(Symbol("DlgContext1"), true);
        ASSERT_TRUE(mGroup);
        mSlot = mGroup->GetOrCreateInstance(1, true);
        ASSERT_TRUE(mSlot);
    }
    void TearDown() override {
        mSlot = nullptr;
        mGroup = nullptr;
        IdleManager::Shutdown();
        mA.Clear();
        mB.Clear();
        mC.Clear();
        GameEngine::ReleasePreferences();
        ChorePlayFixture::TearDown();
    }

    // One frame in the engine's order, the periodic objects last.
    static void IdleFrame() {
        Frame();
        Periodic::UpdateAll();
    }

    // Preferences holding `defaults` for a slot.
    void SetSlotDefaults(int32_t slot, const IdleSlotDefaults &defaults) {
        if (GameEngine::GetPrefsSet() == nullptr) {
            ASSERT_TRUE(GameEngine::CreateLivePreferences());
        }
        GameEngine::GetPrefsSet()->SetKeyValue<IdleSlotDefaults>(IdleSlotDefaults::GetSlotKey(slot), defaults);
    }

    static bool Finished(PC *c) { return c->TestFlags(PC::eFinished); }
    static int IdleCallbacks(PC *c) { return c->mFadeCallbacks.GetCount(); }

    PC *FadingIn(int i) { return mSlot->mFadingIn[i].get(); }
    PC *FadingOut(int i) { return mSlot->mFadingOut[i].get(); }

    IdleManager *mpManager = nullptr;
    Handle<Chore> mA, mB, mC;
    Ptr<IdleGroup> mGroup;
    Ptr<IdleInstance> mSlot;
};

TEST_F(IdleTest, TheSlotPreferenceGivesTheFirstIdleALinearFadeAndTheNextTheChangeDefault) {
    IdleSlotDefaults prefs;
    prefs.mTransitionInDefault = IdleTransitionSettings(0.5f, 3);
    prefs.mTransitionDefault = IdleTransitionSettings(1.0f, 4);
    SetSlotDefaults(1, prefs);

    mSlot->PlayIdle(mA, 1, -1.0f);
    ASSERT_EQ(mSlot->mFadingIn.GetSize(), 1);
    EXPECT_FALSE(mSlot->mpCurrentController);
    PC *a = FadingIn(0);
    EXPECT_TRUE(a->TestFlags(PC::eFadingIn | PC::eFadeActive | PC::eLooping | PC::ePlaying));
    EXPECT_EQ(a->GetFadeDuration(), 0.5f);
    EXPECT_EQ(a->GetFadeCurve(), PC::eFadeLinear);
    EXPECT_EQ(a->GetContribution(), 0.0f);
    EXPECT_EQ(IdleCallbacks(a), 1);
    // The idle's chore plays on the controller: one child per resource.
    EXPECT_EQ(a->mName, Symbol("idle_a.chore"));
    EXPECT_EQ(ChildCount(a), 1);

    // Linear 0.5 s at 125 ms frames: the first frame only clears the start, then +0.25 a frame.
    const float expected[] = {0.0f, 0.25f, 0.5f, 0.75f};
    for (float e : expected) {
        IdleFrame();
        EXPECT_NEAR(a->GetContribution(), e, 1e-6f);
        EXPECT_EQ(mSlot->mFadingIn.GetSize(), 1);
    }
    IdleFrame();
    EXPECT_EQ(a->GetContribution(), 1.0f);
    EXPECT_EQ(mSlot->mpCurrentController.get(), a);
    EXPECT_TRUE(mSlot->mFadingIn.IsEmpty());
    EXPECT_EQ(IdleCallbacks(a), 0);

    // The slot is busy now: the change default (1 s, eased).
    mSlot->PlayIdle(mB, 1, -1.0f);
    ASSERT_EQ(mSlot->mFadingIn.GetSize(), 1);
    PC *b = FadingIn(0);
    EXPECT_EQ(b->GetFadeDuration(), 1.0f);
    EXPECT_EQ(b->GetFadeCurve(), PC::eFadeEased);
    IdleFrame(); // the start
    for (int k = 1; k <= 7; ++k) {
        IdleFrame();
        EXPECT_NEAR(b->GetContribution(), Eased(0.125f * float(k)), 1e-5f) << k;
        EXPECT_EQ(mSlot->mpCurrentController.get(), a);
    }
    IdleFrame();
    EXPECT_EQ(mSlot->mpCurrentController.get(), b);
    EXPECT_TRUE(Finished(a));
}

TEST_F(IdleTest, ATimeOfZeroOrWithinAMillionthOfItCutsWhateverTheStyle) {
    for (int32_t style : {1, 2, 3, 4}) {
        for (float time : {0.0f, 0.0000005f, -0.0000005f}) {
            SCOPED_TRACE(testing::Message() << "style " << style << " time " << time);
            mSlot->PlayIdle(mA, 3, 5.0f); // something fading in, to be killed by the cut
            PC *fading = FadingIn(0);
            PC *before = mSlot->mpCurrentController.get();
            mSlot->PlayIdle(mB, style, time);
            PC *now = mSlot->mpCurrentController.get();
            ASSERT_NE(now, nullptr);
            EXPECT_NE(now, before);
            EXPECT_TRUE(now->TestFlags(PC::ePlaying | PC::eLooping));
            EXPECT_FALSE(now->TestFlags(PC::eFadeActive));
            EXPECT_EQ(now->GetContribution(), 1.0f);
            EXPECT_TRUE(mSlot->mFadingIn.IsEmpty());
            EXPECT_TRUE(Finished(fading));
            if (before != nullptr) {
                EXPECT_TRUE(Finished(before));
            }
            EXPECT_EQ(now->GetPriority(), 100);
            EXPECT_EQ(mSlot->mNextPriority, 101);
        }
    }
}

TEST_F(IdleTest, OfTwoQuickFadesOnlyTheSecondTakesTheSlotOverAndKillsTheFirstThen) {
    mSlot->PlayIdle(mA, 3, 0.5f);
    PC *a = FadingIn(0);
    IdleFrame();
    mSlot->PlayIdle(mB, 3, 0.5f);
    ASSERT_EQ(mSlot->mFadingIn.GetSize(), 2);
    PC *b = FadingIn(1);
    EXPECT_EQ(IdleCallbacks(a), 0) << "the first no longer takes the slot over";
    EXPECT_EQ(IdleCallbacks(b), 1);
    EXPECT_EQ(a->GetPriority(), 100);
    EXPECT_EQ(b->GetPriority(), 101);
    // a completes its fade four frames on; b one frame later.
    for (int k = 0; k < 4; ++k)
        IdleFrame();
    EXPECT_EQ(a->GetContribution(), 1.0f);
    EXPECT_FALSE(a->TestFlags(PC::eFadeActive));
    EXPECT_FALSE(mSlot->mpCurrentController);
    EXPECT_EQ(mSlot->mFadingIn.GetSize(), 2);
    EXPECT_FALSE(Finished(a));
    IdleFrame();
    EXPECT_EQ(mSlot->mpCurrentController.get(), b);
    EXPECT_TRUE(mSlot->mFadingIn.IsEmpty());
    EXPECT_TRUE(Finished(a));
    EXPECT_FALSE(Finished(b));
    EXPECT_EQ(b->GetPriority(), 100);
}

TEST_F(IdleTest, WithoutPreferencesPrioritiesRunFromTheBaseAndReturnAtEveryTakeover) {
    EXPECT_EQ(mSlot->mNextPriority, 100);
    mSlot->PlayIdle(mA, 2, 0.5f);
    PC *a = mSlot->mpCurrentController.get();
    EXPECT_EQ(a->GetPriority(), 100);
    EXPECT_EQ(mSlot->mNextPriority, 101);
    mSlot->PlayIdle(mB, 4, 0.25f);
    mSlot->PlayIdle(mC, 4, 0.25f);
    ASSERT_EQ(mSlot->mFadingIn.GetSize(), 2);
    EXPECT_EQ(FadingIn(0)->GetPriority(), 101);
    EXPECT_EQ(FadingIn(1)->GetPriority(), 102);
    EXPECT_EQ(mSlot->mNextPriority, 103);
    PC *c = FadingIn(1);
    for (int k = 0; k < 3; ++k)
        IdleFrame();
    EXPECT_EQ(mSlot->mpCurrentController.get(), c);
    EXPECT_EQ(c->GetPriority(), 100);
    EXPECT_EQ(mSlot->mNextPriority, 101);
    EXPECT_TRUE(Finished(a));
    mSlot->PlayIdle(mA, 4, 0.25f);
    EXPECT_EQ(FadingIn(0)->GetPriority(), 101);
    for (int k = 0; k < 3; ++k)
        IdleFrame();
    EXPECT_EQ(mSlot->mpCurrentController->GetPriority(), 100);
    EXPECT_EQ(mSlot->mNextPriority, 101);
}

TEST_F(IdleTest, TheSlotsOwnAndDefaultBasePrioritiesAreUsedInThatOrder) {
    IdleSlotDefaults prefs;
    prefs.mBasePriority = 40;
    SetSlotDefaults(2, prefs);
    Ptr<IdleInstance> second = mGroup->GetOrCreateInstance(2, true);
    EXPECT_EQ(second->mNextPriority, 40);
    second->PlayIdle(mA, 2, 0.0f);
    EXPECT_EQ(second->mpCurrentController->GetPriority(), 40);
    EXPECT_EQ(second->mNextPriority, 41);
    second->mSettings.mBasePriority = 7;
    second->PlayIdle(mB, 2, 0.0f);
    EXPECT_EQ(second->mpCurrentController->GetPriority(), 7);
    EXPECT_EQ(second->mNextPriority, 8);
    // Slot 3 reads another key: the fallback.
    EXPECT_EQ(mGroup->GetOrCreateInstance(3, true)->mNextPriority, 100);
}

TEST_F(IdleTest, TransitionOutCutsAtOnceOrFadesWithTheOutDefault) {
    // Style 2 ends the current and fading-in idles at once, even with a positive time.
    mSlot->PlayIdle(mA, 2, 0.0f);
    PC *a = mSlot->mpCurrentController.get();
    mSlot->PlayIdle(mB, 4, 0.5f);
    PC *b = FadingIn(0);
    mSlot->TransitionOut(2, 0.75f);
    EXPECT_TRUE(Finished(a));
    EXPECT_TRUE(Finished(b));
    EXPECT_FALSE(mSlot->IsActive());
    EXPECT_EQ(IdleCallbacks(b), 0);

    // Style 4 with -1: the out default, 0.25 s without preferences, eased.
    mSlot->PlayIdle(mC, 2, 0.0f);
    PC *c = mSlot->mpCurrentController.get();
    IdleFrame();
    IdleFrame();
    mSlot->TransitionOut(4, -1.0f);
    EXPECT_FALSE(mSlot->mpCurrentController);
    ASSERT_EQ(mSlot->mFadingOut.GetSize(), 1);
    EXPECT_EQ(FadingOut(0), c);
    EXPECT_TRUE(c->TestFlags(PC::eFadingOut | PC::eFadeActive));
    EXPECT_EQ(c->GetFadeDuration(), 0.25f);
    EXPECT_EQ(c->GetFadeCurve(), PC::eFadeEased);
    EXPECT_TRUE(mSlot->IsActive());
    IdleFrame();
    EXPECT_NEAR(c->GetContribution(), 1.0f - Eased(0.5f), 1e-6f);
    EXPECT_TRUE(mpManager->FindGroup(Symbol("DlgContext1")));
    // The fade completes in the next frame: the slot lets the controller go, and the manager's
    // step of that frame drops the group.
    IdleFrame();
    EXPECT_EQ(c->GetContribution(), 0.0f);
    EXPECT_FALSE(mpManager->FindGroup(Symbol("DlgContext1")));
    mSlot = nullptr;
    mGroup = nullptr;
    // The ended controller goes with the next pass.
    IdleFrame();
}

TEST_F(IdleTest, TheOutFadeTakesTheSlotsOutStyleAndLinearCurve) {
    IdleSlotDefaults prefs;
    prefs.mTransitionOutDefault = IdleTransitionSettings(0.5f, 3);
    SetSlotDefaults(1, prefs);
    mSlot->PlayIdle(mA, 2, 0.0f);
    PC *a = mSlot->mpCurrentController.get();
    mSlot->PlayIdle(mB, 3, 1.0f);
    IdleFrame();
    IdleFrame(); // b at 0.125
    PC *b = FadingIn(0);
    mSlot->TransitionOut(1, -1.0f);
    // The fading-in idle first, then the current one that joined them.
    ASSERT_EQ(mSlot->mFadingOut.GetSize(), 2);
    EXPECT_EQ(FadingOut(0), b);
    EXPECT_EQ(FadingOut(1), a);
    for (PC *c : {a, b}) {
        EXPECT_EQ(c->GetFadeDuration(), 0.5f);
        EXPECT_EQ(c->GetFadeCurve(), PC::eFadeLinear);
        EXPECT_EQ(IdleCallbacks(c), 1);
    }
    // Linear from where each stands: a from 1, b from 0.125, both to 0 in four frames.
    for (int k = 1; k <= 3; ++k) {
        IdleFrame();
        EXPECT_NEAR(a->GetContribution(), 1.0f - 0.25f * float(k), 1e-6f) << k;
        EXPECT_NEAR(b->GetContribution(), 0.125f - 0.03125f * float(k), 1e-6f) << k;
        EXPECT_EQ(mSlot->mFadingOut.GetSize(), 2);
        EXPECT_TRUE(mpManager->FindGroup(Symbol("DlgContext1")));
    }
    IdleFrame();
    EXPECT_EQ(a->GetContribution(), 0.0f);
    EXPECT_EQ(b->GetContribution(), 0.0f);
    EXPECT_FALSE(mpManager->FindGroup(Symbol("DlgContext1")));
    mSlot = nullptr;
    mGroup = nullptr;
}

TEST_F(IdleTest, ADefaultTimeOfZeroWithAFadingStylePlaysAtOnceAndWaitsForTheNextTakeover) {
    IdleSlotDefaults prefs;
    prefs.mTransitionDefault = IdleTransitionSettings(0.0f, 3);
    SetSlotDefaults(1, prefs);
    mSlot->PlayIdle(mA, 2, 0.0f);
    PC *a = mSlot->mpCurrentController.get();
    mSlot->PlayIdle(mB, 1, -1.0f);
    ASSERT_EQ(mSlot->mFadingIn.GetSize(), 1);
    PC *b = FadingIn(0);
    EXPECT_TRUE(b->TestFlags(PC::ePlaying));
    EXPECT_FALSE(b->TestFlags(PC::eFadeActive));
    EXPECT_EQ(b->GetContribution(), 1.0f);
    EXPECT_EQ(b->GetPriority(), 101);
    for (int k = 0; k < 8; ++k)
        IdleFrame();
    EXPECT_EQ(mSlot->mpCurrentController.get(), a);
    EXPECT_EQ(mSlot->mFadingIn.GetSize(), 1);
    mSlot->PlayIdle(mC, 2, 0.0f);
    EXPECT_TRUE(Finished(a));
    EXPECT_TRUE(Finished(b));
    EXPECT_TRUE(mSlot->mFadingIn.IsEmpty());
}

TEST_F(IdleTest, AGroupThatNeverPlayedGoesAtTheNextFrameAndTheManagerIsAPeriodic) {
    EXPECT_TRUE(mpManager->FindGroup(Symbol("DlgContext1")));
    EXPECT_TRUE(Periodic::GetList().Contains(mpManager));
    mSlot = nullptr;
    mGroup = nullptr;
    IdleFrame();
    EXPECT_FALSE(mpManager->FindGroup(Symbol("DlgContext1")));
    EXPECT_TRUE(mpManager->mGroups.IsEmpty());
}

TEST_F(IdleTest, GroupsAndSlotsAreMadeOnceAndRemovedByNumber) {
    EXPECT_FALSE(mpManager->CreateGroup(Symbol("DlgContext1")));
    EXPECT_EQ(mpManager->GetOrCreateGroup(Symbol("DlgContext1"), true).get(), mGroup.get());
    EXPECT_FALSE(mpManager->GetOrCreateGroup(Symbol("DlgContext2"), false));
    EXPECT_FALSE(mpManager->FindGroup(Symbol("DlgContext2")));
    EXPECT_FALSE(mGroup->CreateInstance(1));
    EXPECT_EQ(mGroup->GetOrCreateInstance(1, false).get(), mSlot.get());
    EXPECT_FALSE(mGroup->GetOrCreateInstance(5, false));
    Ptr<IdleInstance> five = mGroup->CreateInstance(5);
    ASSERT_TRUE(five);
    EXPECT_EQ(five->mSlot, 5);
    // New slots take the default everywhere.
    EXPECT_EQ(five->mSettings.mTransitionInDefault.mTransitionTime, -1.0f);
    EXPECT_EQ(five->mSettings.mTransitionOutDefault.mTransitionStyle, 1);
    EXPECT_EQ(five->mSettings.mBasePriority, -99999);
    EXPECT_EQ(five->GetTransitionInTime(), 0.25f);
    EXPECT_EQ(five->GetTransitionTime(), 0.25f);
    EXPECT_EQ(five->GetTransitionOutTime(), 0.25f);
    EXPECT_EQ(five->GetTransitionStyle(), 4);
    mSlot->PlayIdle(mA, 2, 0.0f);
    five->PlayIdle(mB, 4, 0.5f);
    EXPECT_EQ(mGroup->CountActive(), 2);
    PC *fading = five->mFadingIn[0].get();
    EXPECT_TRUE(mGroup->RemoveInstance(5));
    EXPECT_FALSE(mGroup->RemoveInstance(5));
    // The removed slot's controller ended, and no callback aimed at the slot stays behind.
    EXPECT_TRUE(Finished(fading));
    EXPECT_EQ(IdleCallbacks(fading), 0);
    EXPECT_EQ(mGroup->CountActive(), 1);
    for (int k = 0; k < 6; ++k)
        IdleFrame();
    // TransitionOutAll with the defaults fades every slot out.
    mGroup->TransitionOutAll(1, -1.0f);
    EXPECT_EQ(mSlot->mFadingOut.GetSize(), 1);
    EXPECT_FALSE(mSlot->mpCurrentController);
}

TEST_F(IdleTest, UnknownStylesChangeNothing) {
    mSlot->PlayIdle(mA, 3, 0.5f);
    PC *a = FadingIn(0);
    for (int32_t style : {0, 5, -3, 1000}) {
        mSlot->PlayIdle(mB, style, 0.5f);
        mSlot->TransitionOut(style, 0.5f);
        mSlot->TransitionOut(style, -1.0f);
    }
    EXPECT_EQ(mSlot->mFadingIn.GetSize(), 1);
    EXPECT_TRUE(mSlot->mFadingOut.IsEmpty());
    EXPECT_EQ(IdleCallbacks(a), 1) << "the fading idle keeps its claim on the slot";
    EXPECT_EQ(mSlot->mNextPriority, 101);
    EXPECT_TRUE(Logged("unknown transition style 5"));
    for (int k = 0; k < 5; ++k)
        IdleFrame();
    EXPECT_EQ(mSlot->mpCurrentController.get(), a);
    // An unknown out style with no time left still ends the slot at once.
    mSlot->TransitionOut(9, 0.0f);
    EXPECT_TRUE(Finished(a));
    EXPECT_FALSE(mSlot->IsActive());
}

TEST_F(IdleTest, AMissingChoreEndsTheSlotsIdlesAndATimeThatIsNotANumberTakesTheDefault) {
    mSlot->PlayIdle(mA, 2, 0.0f);
    PC *a = mSlot->mpCurrentController.get();
    Handle<Chore> missing;
    missing.SetByName(String("missing.chore"));
    mSlot->PlayIdle(missing, 2, 1.0f);
    EXPECT_TRUE(Finished(a));
    EXPECT_FALSE(mSlot->IsActive());
    Handle<Chore> empty;
    mSlot->PlayIdle(empty, 4, 0.5f);
    EXPECT_FALSE(mSlot->IsActive());

    mSlot->PlayIdle(mB, 3, std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(mSlot->mFadingIn.GetSize(), 1);
    EXPECT_EQ(FadingIn(0)->GetFadeDuration(), 0.25f);
    EXPECT_TRUE(FadingIn(0)->TestFlags(PC::eFadeActive));
    for (int k = 0; k < 3; ++k)
        IdleFrame();
    ASSERT_TRUE(mSlot->mpCurrentController);
    mSlot->TransitionOut(3, std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(mSlot->mFadingOut.GetSize(), 1);
    EXPECT_EQ(FadingOut(0)->GetFadeDuration(), 0.25f);
}

TEST_F(IdleTest, ANegativeTimeOtherThanTheDefaultCuts) {
    mSlot->PlayIdle(mA, 2, 0.0f);
    PC *a = mSlot->mpCurrentController.get();
    for (float time : {-0.5f, -2.0f, -1000.0f}) {
        SCOPED_TRACE(time);
        mSlot->PlayIdle(time == -0.5f ? mB : mC, 3, time);
        EXPECT_TRUE(mSlot->mFadingIn.IsEmpty());
        ASSERT_TRUE(mSlot->mpCurrentController);
        EXPECT_NE(mSlot->mpCurrentController.get(), a);
        EXPECT_TRUE(Finished(a));
        EXPECT_EQ(mSlot->mpCurrentController->GetPriority(), 100);
        a = mSlot->mpCurrentController.get();
    }
    EXPECT_TRUE(Logged("a negative transition time"));
}

TEST_F(IdleTest, AnIdleEndedBeforeItsFadeInBeganLeavesTheSlotAndItsGroupGoes) {
    mSlot->PlayIdle(mA, 4, 0.5f);
    PC *a = FadingIn(0);
    EXPECT_EQ(a->GetEffectiveContribution(), 0.0f);
    // Nothing to fade out: the controller ends at once and no fade will ever complete for it.
    mSlot->TransitionOut(4, 0.5f);
    EXPECT_TRUE(Finished(a));
    EXPECT_TRUE(mSlot->mFadingOut.IsEmpty());
    EXPECT_EQ(IdleCallbacks(a), 0);
    EXPECT_FALSE(mSlot->IsActive());
    mSlot = nullptr;
    mGroup = nullptr;
    IdleFrame();
    EXPECT_FALSE(mpManager->FindGroup(Symbol("DlgContext1")));
}

TEST_F(IdleTest, ShuttingTheManagerDownEndsEveryIdle) {
    mSlot->PlayIdle(mA, 2, 0.0f);
    PC *a = mSlot->mpCurrentController.get();
    mSlot->PlayIdle(mB, 4, 0.5f);
    PC *b = FadingIn(0);
    mSlot = nullptr;
    mGroup = nullptr;
    IdleManager::Shutdown();
    EXPECT_EQ(IdleManager::Get(), nullptr);
    EXPECT_TRUE(Finished(a));
    EXPECT_TRUE(Finished(b));
    EXPECT_EQ(IdleCallbacks(b), 0);
    IdleFrame(); // the released controllers go; nothing aims at the deleted slot
}

TEST_F(IdleTest, AFadingIdleBlendsOverTheCurrentOneInTheAgentsProperty) {
    // Two idles that hold the hero's "Idle Pose" at 1 and at 3. The fading idle lies one
    // priority above the current one, so the property is the lower level folded towards the
    // higher one by that level's weight. A chore's value reaches the agent twice weighed by the
    // fading controller's contribution w: once in the agent instance's own mixer (under the
    // resource's controller, a child of the idle's, which reports the level with contribution
    // w), once in the agent's mixer (under the idle's controller): 1 + (3 - 1) * w * w.
    FileAnimation("pose_a.anm", 2.0f, {Constant<float>("Idle Pose", 1.0f, 0x20)});
    FileAnimation("pose_b.anm", 2.0f, {Constant<float>("Idle Pose", 3.0f, 0x20)});
    FileChore("pose_a.chore", 2.0f, {Resource("pose_a.anm")}, {Role("hero", {0})});
    FileChore("pose_b.chore", 2.0f, {Resource("pose_b.anm")}, {Role("hero", {0})});
    Handle<Chore> poseA(String("pose_a.chore")), poseB(String("pose_b.chore"));
    mpHero->GetProperties()->SetKeyValue<float>(Symbol("Idle Pose"), 0.0f); // animated keys exist first
    auto pose = [this] {
        float value = -1.0f;
        EXPECT_TRUE(mpHero->GetProperties()->GetKeyValue<float>(Symbol("Idle Pose"), value, 1));
        return value;
    };
    mSlot->PlayIdle(poseA, 2, 0.0f);
    IdleFrame();
    IdleFrame();
    EXPECT_NEAR(pose(), 1.0f, 1e-6f);
    mSlot->PlayIdle(poseB, 3, 0.5f);
    const float weights[] = {0.0f, 0.25f, 0.5f, 0.75f};
    for (float w : weights) {
        IdleFrame();
        EXPECT_NEAR(pose(), 1.0f + 2.0f * w * w, 1e-5f) << w;
    }
    IdleFrame();
    EXPECT_NEAR(pose(), 3.0f, 1e-6f);
    EXPECT_EQ(mSlot->mpCurrentController->mName, Symbol("pose_b.chore"));
    IdleFrame();
    EXPECT_NEAR(pose(), 3.0f, 1e-6f);
    poseA.Clear();
    poseB.Clear();
}

TEST(IdleManagerLife, InstallingTheAnimationSystemMakesTheManagerAndTheExitDeletesIt) {
    IdleManager::Shutdown();
    EXPECT_EQ(IdleManager::Get(), nullptr);
    InstallAnimationSubsystem();
    IdleManager *made = IdleManager::Get();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(Periodic::GetList().Contains(made));
    InstallAnimationSubsystem();
    EXPECT_EQ(IdleManager::Get(), made) << "installing twice keeps the one manager";
    ShutdownAnimationSubsystem();
    EXPECT_EQ(IdleManager::Get(), nullptr);
}

} // namespace
