// The walk-animator functions of the engine family and AgentEnableMover, in a script state over a
// memory-folder scene: a hero with a skeleton and a walk animator whose forward animation moves
// its root 1.5 a second, an agent with a skeleton but no walk animator (it has a bone named
// "LookHere"), and a plain agent.
#include <cmath>

#include "tests/Scene/SceneTestSupport.h"

#include "Animation/AnimationSubsystem.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Animation/Values/SingleValue.h"
#include "Movement/MovementSubsystem.h"
#include "Movement/Mover.h"
#include "Movement/WalkAnimator.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Script/ScriptRunSupport.h"

using namespace scene_test;

namespace {

// Each test starts from a freshly opened "yard.scene" and a script state that knows three function
// lists. A test runs a chunk with Run, reads what it left in globals through Global or Number, and
// checks that against the C++ side, mostly through mpHero and mpWalker. Those two pointers refer
// to objects of the open scene, so they hold from the end of SetUp until TearDown shuts the scenes
// down.
class WalkAnimatorScripts : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        InstallAnimationSubsystem();
        InstallMovementSubsystem();
        PlaybackController::KillAll();
        WalkAnimator::ResetPriorities();
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        ScriptManager::AddFunctionList(&GetWalkAnimatorScriptFunctions());
        ScriptManager::AddFunctionList(&GetAgentMoverScriptFunctions());
        ScriptManager::AddFunctionList(&GetControllerScriptFunctions());
        // The three lists are added before the state is initialized so that their functions are
        // globals when the first chunk runs. A list added here needs its removal in TearDown,
        // since it is registered with the manager and not with one state.
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);

        // The forward animation (a root velocity of (0, 0, 1.5)) and an idle, filed in the cache.
        auto *walk = new Animation();
        walk->mName = Symbol("walk.anm");
        walk->mLength = 1.0f;
        Transform root;
        // This root velocity is 1.5 long, and the hero's "Walk Speed Scale" of 2 below doubles it
        // to the 3 that the forward-velocity test expects. Changing either number changes that
        // test.
        root.mTrans = Vector3(0.0f, 0.0f, 1.5f);
        auto *velocity = new SingleValue<Transform>(root);
        velocity->mName = Symbol("relativeNode");
        velocity->mFlags = 4u << 24;
        walk->mValues.Add(Ptr<AnimationValueInterfaceBase>(velocity));
        // Filed in the cache under its name, the animation is found by name without a file in the
        // memory folder. The idle below works the same way, so SetByName("idle.anm") in a later
        // test needs no further set-up.
        mpCache->AddCachedObject<Animation>(String("walk.anm"), walk);
        auto *idle = new Animation();
        idle->mName = Symbol("idle.anm");
        idle->mLength = 2.0f;
        mpCache->AddCachedObject<Animation>(String("idle.anm"), idle);

        {
            // The hero's set names this file as a parent, so it must be written and closed before
            // the scene is opened. The inner scope ends the stream's life before the next file is
            // written.
            PropertySet module;
            WalkAnimator::FillModulePropertySet(module);
            MetaStream stream;
            ASSERT_TRUE(stream.Open(String("M:\\module_walk_animator.prop"), MetaStream::eMetaStream_Write));
            ASSERT_EQ(PerformMetaSerialize(&module, &stream), eMetaOpSucceed);
            ASSERT_TRUE(stream.Close());
        }
        MakeProp("module_skeleton.prop", {});
        Skeleton skeleton;
        skeleton.mEntries.Add(Skeleton::Entry{Symbol("root")});
        // The parent index 0 refers to "root", which was added first; adding this entry earlier
        // would make the index point at itself. The bone's name is bait for the look-at test,
        // which shows that a bone called this does not stand in for the missing key.
        Skeleton::Entry look{Symbol("LookHere")};
        look.mParentIndex = 0;
        look.mParentName = Symbol("root");
        look.mLocalPos = Vector3(0, 1, 0);
        skeleton.mEntries.Add(look);
        {
            MetaStream stream;
            ASSERT_TRUE(stream.Open(String("M:\\body.skl"), MetaStream::eMetaStream_Write));
            ASSERT_EQ(PerformMetaSerialize(&skeleton, &stream), eMetaOpSucceed);
            ASSERT_TRUE(stream.Close());
        }
        AnimOrChore forward;
        forward.SetByName(String("walk.anm"));
        const Handle<Skeleton> body(String("body.skl"));
        Handle<PropertySet> hero = MakeProp("hero.prop",
                                            {Value("Skeleton File", body), Value("Walk Animation - Forward", forward),
                                             Value("Walk Speed Scale", 2.0f)},
                                            {"module_skeleton.prop", "module_walk_animator.prop"});
        // The two sets share the skeleton, and the difference is the parent
        // "module_walk_animator.prop", which the hero has and this one lacks. That is what gives
        // the hero a walk animator and leaves "bones" without one.
        Handle<PropertySet> bones = MakeProp("bones.prop", {Value("Skeleton File", body)}, {"module_skeleton.prop"});
        WriteScene("yard.scene", [&](Scene &scene) {
            scene.AddAgent(String("hero"), hero);
            scene.AddAgent(String("bones"), bones);
            scene.AddAgent(String("plain"), Handle<PropertySet>());
        });
        Scene *yard = Open("yard.scene");
        ASSERT_NE(yard, nullptr);
        mpHero = FindAgent("hero");
        ASSERT_NE(mpHero, nullptr);
        // Passing false looks the object up without making it, so a null here means that opening
        // the scene attached no walk animator to the hero.
        mpWalker = mpHero->mpNode->GetObjData<WalkAnimator>(Symbol(), false);
        ASSERT_NE(mpWalker, nullptr);
        mLog.Clear();
    }
    // The script state goes first because its globals may still hold tables of agents and
    // controllers. The scenes follow, then the process-wide leftovers: running controllers, walk
    // priorities, the two module attach hooks and the function lists, which would otherwise carry
    // over into the next test.
    void TearDown() override {
        ScriptManager::Shutdown();
        Scene::ShutdownAll();
        PlaybackController::KillAll();
        WalkAnimator::ResetPriorities();
        SetAgentModuleAttach(AgentModule::ePathTo, nullptr);
        SetAgentModuleAttach(AgentModule::eWalkAnimator, nullptr);
        ScriptManager::RemoveFunctionList(&GetWalkAnimatorScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetAgentMoverScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetControllerScriptFunctions());
        SceneFixture::TearDown();
    }

    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
    // Lua converts a missing or non-numeric global to 0 here, so this cannot tell nil from zero.
    // Tests that expect zero therefore compare the text "0" through Global.
    float Number(const char *name) {
        lua_State *L = ScriptManager::GetState();
        lua_getglobal(L, name);
        const float n = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
        return n;
    }

    Agent *mpHero = nullptr;
    WalkAnimator *mpWalker = nullptr;
};

TEST_F(WalkAnimatorScripts, TheForwardVelocityIsTheLengthOfTheScaledRootMotionAndZeroWithoutAWalkAnimator) {
    ASSERT_EQ(Run("hero = AgentGetForwardAnimVelocity('hero') plain = AgentGetForwardAnimVelocity('plain') "
                  "nobody = AgentGetForwardAnimVelocity('nobody')"),
              "");
    EXPECT_EQ(Number("hero"), std::sqrt(0.0f + 0.0f + 3.0f * 3.0f)) << "(0, 0, 1.5) times 2";
    EXPECT_EQ(Global("plain"), "0");
    EXPECT_EQ(Global("nobody"), "0");
}

TEST_F(WalkAnimatorScripts, TheLookAtPositionIsNilWithoutTheKeyAndANamedNodeIsMadeOnceAndFoundAgain) {
    ASSERT_EQ(Run("bones = AgentGetLookAtPosition('bones') plain = AgentGetLookAtPosition('plain')"), "");
    EXPECT_EQ(Global("bones"), "nil") << "no key, although the skeleton has a bone named LookHere";
    EXPECT_EQ(Global("plain"), "nil");

    // Writing the node's local transform directly does not refresh its world transform, hence the
    // invalidation after it. With the agent at (2, 0, 1), the target node 1.5 above it gives (2,
    // 1.5, 1).
    mpHero->mpNode->mLocal.mTrans = Vector3(2.0f, 0.0f, 1.0f);
    mpHero->mpNode->InvalidateGlobalTransform();
    ASSERT_EQ(Run("p = AgentGetLookAtPosition('hero') x, y, z = p.x, p.y, p.z"), "");
    EXPECT_EQ(Number("x"), 2.0f);
    EXPECT_EQ(Number("y"), 1.5f) << "the walk animator's target node, 1.5 above the agent";
    EXPECT_EQ(Number("z"), 1.0f);

    SkeletonInstance *skeleton = SkeletonInstance::Find(mpHero);
    ASSERT_NE(skeleton, nullptr);
    // The count is taken before the key names "Brow", so the two calls that follow must add
    // exactly one node between them. A second node would mean that the second call failed to find
    // the first call's.
    const int extras = skeleton->GetExtraNodes().GetCount();
    mpHero->GetProperties()->SetKeyValue<String>(Symbol("Look-at Target Node Name"), String("Brow"));
    ASSERT_EQ(Run("a = AgentGetLookAtPosition('hero') b = AgentGetLookAtPosition('hero')"), "");
    EXPECT_EQ(skeleton->GetExtraNodes().GetCount(), extras + 1) << "made by the first call only";
    SkeletonInstance::ExtraNode *brow = skeleton->FindOrCreateNode(Symbol("Brow"), false);
    ASSERT_NE(brow, nullptr);
    const Vector3 at = brow->mNode->GetGlobalPosition();
    ASSERT_EQ(Run("ax, bx, by = a.x, b.x, b.y"), "");
    EXPECT_EQ(Number("ax"), at.x);
    EXPECT_EQ(Number("bx"), at.x);
    EXPECT_EQ(Number("by"), at.y);
}

TEST_F(WalkAnimatorScripts, ThePreviousPositionIsSetAndIsZeroWithoutAPosition) {
    ASSERT_EQ(Run("AgentSetWalkAnimatorPrevPos('hero', {x = 1, y = 2, z = 3})"), "");
    EXPECT_EQ(mpWalker->GetPrevPos(), Vector3(1, 2, 3));
    ASSERT_EQ(Run("AgentSetWalkAnimatorPrevPos('hero')"), "");
    EXPECT_EQ(mpWalker->GetPrevPos(), Vector3(0, 0, 0));
    // An agent without a walk animator and a name that matches no agent are both ignored, and the
    // empty log shows that neither is reported.
    ASSERT_EQ(Run("AgentSetWalkAnimatorPrevPos('plain', {x = 1, y = 2, z = 3}) AgentSetWalkAnimatorPrevPos('nobody')"),
              "");
    EXPECT_TRUE(mLog.Get().empty());
}

TEST_F(WalkAnimatorScripts, TheIdleControllerIsHandedOutWhenThereIsOne) {
    ASSERT_EQ(Run("none = AgentGetWalkAnimatorIdleController('hero') plain = AgentGetWalkAnimatorIdleController('plain')"),
              "");
    EXPECT_EQ(Global("none"), "nil");
    EXPECT_EQ(Global("plain"), "nil");
    AnimOrChore idle;
    idle.SetByName(String("idle.anm"));
    mpHero->GetProperties()->SetKeyValue<AnimOrChore>(Symbol("Walk Animation - Idle"), idle);
    // The new key takes effect in this property step; the controller of the idle slot is looked
    // for after it. The first chunk, run before the key existed, got nil for the same hero.
    PropertySet::ProcessModifiedSets();
    ASSERT_NE(mpWalker->GetIdleController(), nullptr);
    ASSERT_EQ(Run("c = AgentGetWalkAnimatorIdleController('hero') playing = ControllerIsPlaying(c) "
                  "t = ControllerGetTime(c)"),
              "");
    EXPECT_EQ(Global("playing"), "true") << "the idle slot's controller plays";
    EXPECT_EQ(Number("t"), mpWalker->GetIdleController()->GetTime()) << "the same controller";
    // The table reaches the controller itself: stopping it through the table stops the slot.
    ASSERT_EQ(Run("ControllerStop(AgentGetWalkAnimatorIdleController('hero'))"), "");
    EXPECT_FALSE(mpWalker->GetIdleController()->TestFlags(PlaybackController::eActive));
}

TEST_F(WalkAnimatorScripts, ThePrioritySwitchesReturnTheirArguments) {
    ASSERT_EQ(Run("a, b = WalkAnimatorUseCurrentPriorities(1, 'two')"), "");
    EXPECT_EQ(Global("a"), "1");
    EXPECT_EQ(Global("b"), "two");
    // The priorities are process-wide, so these values hold for every walk animator until they are
    // reset, which both SetUp and TearDown do. The arguments 1 and 'two' have no part in the
    // result except being handed back.
    EXPECT_EQ(WalkAnimator::GetWalkPriority(), -599);
    EXPECT_EQ(WalkAnimator::GetPrioritySwitches(), 0x3u);
    ASSERT_EQ(Run("WalkAnimatorUsePrioritiesVer2()"), "");
    EXPECT_EQ(WalkAnimator::GetWalkPriority(), -549);
    EXPECT_EQ(WalkAnimator::GetEyePriority(), -548);
}

TEST_F(WalkAnimatorScripts, AgentEnableMoverMakesAnEnabledMoverAndReportsAMissingAgent) {
    Agent *plain = FindAgent("plain");
    ASSERT_EQ(plain->mpNode->GetObjData<Mover>(Symbol(), false), nullptr);
    ASSERT_EQ(Run("AgentEnableMover('plain', true)"), "");
    // The pointer is fetched once and checked again after each later call, so the test also shows
    // that disabling and enabling switch this same mover and do not replace it.
    Mover *mover = plain->mpNode->GetObjData<Mover>(Symbol(), false);
    ASSERT_NE(mover, nullptr);
    EXPECT_EQ(mover->GetAgent(), plain);
    EXPECT_FALSE(mover->IsDisabled());
    ASSERT_EQ(Run("AgentEnableMover('plain', false)"), "");
    EXPECT_TRUE(mover->IsDisabled());
    ASSERT_EQ(Run("AgentEnableMover('plain', true)"), "");
    EXPECT_FALSE(mover->IsDisabled());
    // The log must still be empty at this point, so that the single line counted below is known to
    // come from the missing agent.
    EXPECT_TRUE(mLog.Get().empty());
    ASSERT_EQ(Run("AgentEnableMover('nobody', true)"), "");
    ASSERT_EQ(mLog.Get().size(), 1u);
    EXPECT_EQ(mLog.Get()[0].text, "Unable to find agent");
    EXPECT_EQ(mLog.Get()[0].channel, "ScriptError");
    EXPECT_EQ(mLog.Get()[0].level, 0);
}

} // namespace
