// The animation and playback-controller script functions in a script state over a real scene:
// the agent argument's forms, the controller a play makes (priority, looping, name, length), the
// arguments PlayAnimationAndWait reads, missing agents and animations, waiting on controllers, and
// the controller setters and getters.
#include "tests/Scene/SceneTestSupport.h"

#include "Animation/AnimationSubsystem.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Script/Manager/ScriptRunSupport.h"

using namespace scene_test;

namespace {

class AnimationScripts : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        InstallAnimationSubsystem();
        PlaybackController::KillAll();
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        ScriptManager::AddFunctionList(&GetAnimationScriptFunctions());
        ScriptManager::AddFunctionList(&GetControllerScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        {
            Animation wave;
            wave.mLength = 2.5f;
            MetaStream stream;
            ASSERT_TRUE(stream.Open("M:\\wave.anm", MetaStream::eMetaStream_Write));
            ASSERT_EQ(PerformMetaSerialize(&wave, &stream), eMetaOpSucceed);
            ASSERT_TRUE(stream.Close());
        }
        WriteScene("yard.scene", [&](Scene &scene) { scene.AddAgent(String("Hero"), Handle<PropertySet>()); });
        ASSERT_NE(Open("yard.scene"), nullptr);
        mpHero = FindAgent("hero");
        ASSERT_NE(mpHero, nullptr);
        mLog.Clear();
    }
    void TearDown() override {
        ScriptManager::Shutdown();
        Scene::ShutdownAll();
        PlaybackController::KillAll();
        ScriptManager::RemoveFunctionList(&GetAnimationScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetControllerScriptFunctions());
        SceneFixture::TearDown();
    }

    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
    // The newest controller of the global list.
    static PlaybackController *Newest() { return PlaybackController::GetList().GetTail(); }
    AnimationManager *Manager() { return mpHero->mpNode->GetObjData<AnimationManager>(Symbol(), false); }

    Agent *mpHero = nullptr;
};

TEST_F(AnimationScripts, PlayAnimationReadsPriorityAndLoopingOnlyWhenGiven) {
    struct Case {
        const char *mCall;
        int32_t mPriority;
        bool mbLooping;
    };
    const Case cases[] = {
        {"c = PlayAnimation('hero', 'wave')", 0, false},
        {"c = PlayAnimation('HERO', 'wave.anm', 5.9, true)", 5, true},
        {"c = PlayAnimation('hero', 'wave', -1.5)", -1, false},
        {"c = PlayAnimation('hero', 'wave', 2, false)", 2, false},
        {"c = PlayAnimationLooping('hero', 'wave', 7)", 0, true},
    };
    EXPECT_EQ(Manager(), nullptr) << "attached by the first play";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mCall);
        const int32_t before = PlaybackController::GetCount();
        ASSERT_EQ(Run(c.mCall), "");
        ASSERT_EQ(PlaybackController::GetCount(), before + 1);
        PlaybackController *made = Newest();
        EXPECT_EQ(made->mPriority, c.mPriority);
        EXPECT_EQ(made->mFlags.Test(PlaybackController::eLooping), c.mbLooping);
        EXPECT_TRUE(made->mFlags.Test(PlaybackController::eJustStarted | PlaybackController::eActive));
        EXPECT_EQ(made->mLength, 2.5f);
        EXPECT_EQ(made->mName, Symbol("wave.anm"));
        ASSERT_NE(Manager(), nullptr);
        EXPECT_TRUE(Manager()->GetControllers().Contains(Ptr<PlaybackController>(made)));
        ASSERT_EQ(Run("playing = ControllerIsPlaying(c)"), "");
        EXPECT_EQ(Global("playing"), "true");
        made->Kill();
    }
}

TEST_F(AnimationScripts, AMissingAgentOrAnimationGivesNilAndNoController) {
    for (const char *call : {"c = PlayAnimation('nobody', 'wave')", "c = PlayAnimation('hero', 'missing')",
                             "c = PlayAnimationLooping('hero', nil)", "c = PlayAnimation(nil, 'wave')",
                             "c = PlayAnimationAndWait('nobody', 'wave')"}) {
        SCOPED_TRACE(call);
        ASSERT_EQ(Run("c = 1"), "");
        const int32_t before = PlaybackController::GetCount();
        ASSERT_EQ(Run(call), "");
        EXPECT_EQ(Global("c"), "nil");
        EXPECT_EQ(PlaybackController::GetCount(), before);
    }
}

TEST_F(AnimationScripts, PlayAnimationAndWaitReadsAPriorityOnlyAsItsThirdAndLastArgumentAndWaits) {
    struct Case {
        const char *mCall;
        int32_t mPriority;
    };
    for (const Case &c : {Case{"PlayAnimationAndWait('hero', 'wave', 3) done = true", 3},
                          Case{"PlayAnimationAndWait('hero', 'wave', 3, true) done = true", 0}}) {
        SCOPED_TRACE(c.mCall);
        ASSERT_EQ(Run("done = false"), "");
        Ptr<ScriptObject> thread = ScriptManager::StartThreadFromString(c.mCall);
        ASSERT_TRUE(thread);
        PlaybackController *made = Newest();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->mPriority, c.mPriority);
        EXPECT_FALSE(made->mFlags.Test(PlaybackController::eLooping));
        EXPECT_EQ(Global("done"), "false") << "the thread waits for the controller";
        EXPECT_EQ(thread->mpWaitController, made);
        thread = nullptr;
        made->Kill();
        ScriptManager::Update(0.1f);
        EXPECT_EQ(Global("done"), "true");
    }
}

TEST_F(AnimationScripts, ControllerWaitReturnsForAnEndedControllerAndYieldsForOneStartedThisFrame) {
    ASSERT_EQ(Run("c = PlayAnimation('hero', 'wave')"), "");
    PlaybackController *made = Newest();
    ASSERT_TRUE(made->mFlags.Test(PlaybackController::eJustStarted));
    ASSERT_EQ(Run("done = false"), "");
    EXPECT_TRUE(ScriptManager::StartThreadFromString("ControllerWait(c) done = true"));
    EXPECT_EQ(Global("done"), "false");
    made->Kill();
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("done"), "true");
    ASSERT_EQ(Run("done = false"), "");
    EXPECT_TRUE(ScriptManager::StartThreadFromString("ControllerWait(c) done = true"));
    EXPECT_EQ(Global("done"), "true") << "an ended controller does not make the thread wait";
}

TEST_F(AnimationScripts, ControllerFunctionsSteerTheControllerAndMissingOnesAnswerDefaults) {
    ASSERT_EQ(Run("c = PlayAnimation('hero', 'wave')"), "");
    PlaybackController *made = Newest();
    ASSERT_EQ(Run("ControllerSetLooping(c, true)"), "");
    EXPECT_TRUE(made->mFlags.Test(PlaybackController::eLooping));
    ASSERT_EQ(Run("ControllerSetLooping(c, false)"), "");
    EXPECT_FALSE(made->mFlags.Test(PlaybackController::eLooping));
    made->SetTime(1.25f);
    ASSERT_EQ(Run("t = ControllerGetTime(c)"), "");
    EXPECT_EQ(Global("t"), "1.25");
    ASSERT_EQ(Run("ControllerFadeOut(c, 0.5)"), "");
    EXPECT_TRUE(made->mFlags.Test(PlaybackController::eFadeActive));
    ASSERT_EQ(Run("ControllerStop(c) playing = ControllerIsPlaying(c)"), "");
    EXPECT_EQ(Global("playing"), "false");
    EXPECT_FALSE(made->mFlags.Test(PlaybackController::eFinished)) << "stopped, not ended";
    ASSERT_EQ(Run("ControllerKill(c)"), "");
    EXPECT_TRUE(made->mFlags.Test(PlaybackController::eFinished));

    mLog.Clear();
    ASSERT_EQ(Run("ControllerKill(nil) ControllerStop(nil) t = ControllerGetTime(nil) p = ControllerIsPlaying(nil)"), "");
    EXPECT_EQ(Global("t"), "0");
    EXPECT_EQ(Global("p"), "false");
    EXPECT_TRUE(mLog.Get().empty());
}

TEST_F(AnimationScripts, AnimationGetLengthIsTheAnimationsLengthOrZero) {
    ASSERT_EQ(Run("a = AnimationGetLength('wave') b = AnimationGetLength('missing')"), "");
    EXPECT_EQ(Global("a"), "2.5");
    EXPECT_EQ(Global("b"), "0");
}

TEST_F(AnimationScripts, TheAgentArgumentTakesNamesNumbersAndAgentObjectsAndRefusesOthers) {
    WriteScene("numbers.scene", [&](Scene &scene) { scene.AddAgent(String("42"), Handle<PropertySet>()); });
    ASSERT_NE(Open("numbers.scene"), nullptr);
    lua_State *L = ScriptManager::GetState();
    lua_pushstring(L, "hErO");
    EXPECT_EQ(ScriptManager::GetAgentArg(L, -1).get(), mpHero);
    lua_pushnumber(L, 42);
    EXPECT_EQ(ScriptManager::GetAgentArg(L, -1).get(), FindAgent("42"));
    lua_pushnil(L);
    mLog.Clear();
    EXPECT_EQ(ScriptManager::GetAgentArg(L, -1).get(), nullptr);
    EXPECT_TRUE(mLog.Get().empty()) << "nil is no agent and no message";
    Ptr<ScriptObject> object = ScriptManager::GetAgentScriptObject(mpHero, 0);
    ASSERT_TRUE(object);
    object->PushTable(L, true);
    EXPECT_EQ(ScriptManager::GetAgentArg(L, -1).get(), mpHero);
    lua_pushstring(L, "nobody");
    EXPECT_EQ(ScriptManager::GetAgentArg(L, -1).get(), nullptr);
    lua_settop(L, 0);
}

} // namespace
