// The animation and playback-controller script functions in a script state over a real scene:
// the agent argument's forms, the controller a play makes (priority, looping, name, length), the
// arguments PlayAnimationAndWait reads, missing agents and animations, waiting on controllers, and
// the controller setters and getters.
#include "tests/Scene/SceneTestSupport.h"

#include <utility>

#include "Animation/AnimationSubsystem.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "tests/Resource/FileSystem/FileSystemFixtures.h"
#include "tests/Script/ScriptRunSupport.h"

using namespace scene_test;

namespace {

// Fixture for tests that drive the controllers from Lua and check them from C++. A test runs a
// chunk, takes the controller it made from the global list and compares its fields; what the
// script itself saw comes back through Lua globals. The numbers used, such as 2.5 and 0.25, are
// exact in binary, so floats can be compared with EXPECT_EQ and as text.
class AnimationScripts : public SceneFixture {
protected:
    // Sets up the world before the script state is used: both function lists are handed over
    // before Initialize, the animation is written before a play asks for it, and the scene is
    // written before it is opened. The ASSERTs stop the setup at the first step that fails, so
    // that a test doesn't go on with a null state or hero.
    void SetUp() override {
        SceneFixture::SetUp();
        InstallAnimationSubsystem();
        // The controller list is global to the process. Clearing it here as well as in TearDown
        // keeps controllers of an earlier test from being taken for this test's own.
        PlaybackController::KillAll();
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        ScriptManager::AddFunctionList(&GetAnimationScriptFunctions());
        ScriptManager::AddFunctionList(&GetControllerScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        {
            // Writes the animation that scripts call 'wave'. The inner scope ends the stream and
            // the local Animation before the scene is built, and Close is asserted so that a
            // failed write shows here and not as a missing animation later.
            Animation wave;
            wave.mLength = 2.5f;
            MetaStream stream;
            ASSERT_TRUE(stream.Open("M:\\wave.anm", MetaStream::eMetaStream_Write));
            ASSERT_EQ(PerformMetaSerialize(&wave, &stream), eMetaOpSucceed);
            ASSERT_TRUE(stream.Close());
        }
        // The agent is added as "Hero" but looked up as "hero", so the setup itself already relies
        // on agent names matching without case.
        WriteScene("yard.scene", [&](Scene &scene) { scene.AddAgent(String("Hero"), Handle<PropertySet>()); });
        ASSERT_NE(Open("yard.scene"), nullptr);
        mpHero = FindAgent("hero");
        ASSERT_NE(mpHero, nullptr);
        // Drops what the setup logged, so that tests that look at the log see their own messages.
        mLog.Clear();
    }
    // Takes things down in reverse: the script state goes first, while the scenes and controllers
    // its objects refer to still exist, then the scenes, then the controllers left over. The lists
    // are removed by the same addresses they were added with, and the base fixture comes last.
    void TearDown() override {
        ScriptManager::Shutdown();
        Scene::ShutdownAll();
        PlaybackController::KillAll();
        ScriptManager::RemoveFunctionList(&GetAnimationScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetControllerScriptFunctions());
        SceneFixture::TearDown();
    }

    // Runs a chunk in the shared state and returns its error text, empty on success; hence the
    // comparisons with "". Globals set by one chunk stay for the next, which is how a controller
    // kept in c is steered by later calls.
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    // Gives the global as text, so nil, false and 0 stay distinct: "nil", "false" and "0".
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
    // The newest controller of the global list.
    static PlaybackController *Newest() { return PlaybackController::GetList().GetTail(); }
    // The engine object of a global's script object (null for nil or a plain value).
    void *ObjectOf(const char *name) {
        // Asks for a script object only when the global is a table, so nil and plain values give
        // null. Clearing the stack removes everything on it, not just this value; the Ptr keeps
        // the script object alive until its engine pointer has been read. The result is untyped
        // and good for comparing addresses.
        lua_State *L = ScriptManager::GetState();
        lua_getglobal(L, name);
        Ptr<ScriptObject> object = lua_istable(L, -1) ? ScriptManager::GetScriptObjectArg(L, -1) : Ptr<ScriptObject>();
        lua_settop(L, 0);
        return object ? object->mpObject : nullptr;
    }
    // Passing false looks the manager up without creating it, so a test can see that it is absent
    // before the first play.
    AnimationManager *Manager() { return mpHero->mpNode->GetObjData<AnimationManager>(Symbol(), false); }

    Agent *mpHero = nullptr;
};

// Plays the same animation with different argument lists and checks the controller each one makes.
// Priorities lose their fraction toward zero (5.9 gives 5, -1.5 gives -1), left-out arguments mean
// priority 0 and no looping, and PlayAnimationLooping ignores its third argument: 7 still gives
// priority 0.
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
        // Read anew in each round, so the check is that this one call adds exactly one controller,
        // whatever the list held before.
        const int32_t before = PlaybackController::GetCount();
        ASSERT_EQ(Run(c.mCall), "");
        ASSERT_EQ(PlaybackController::GetCount(), before + 1);
        PlaybackController *made = Newest();
        EXPECT_EQ(made->GetPriority(), c.mPriority);
        EXPECT_EQ(made->TestFlags(PlaybackController::eLooping), c.mbLooping);
        EXPECT_TRUE(made->TestFlags(PlaybackController::eJustStarted | PlaybackController::eActive));
        EXPECT_EQ(made->GetLength(), 2.5f);
        // The controller carries the full file name even when the script left the extension out.
        EXPECT_EQ(made->mName, Symbol("wave.anm"));
        ASSERT_NE(Manager(), nullptr);
        EXPECT_TRUE(Manager()->GetControllers().Contains(Ptr<PlaybackController>(made)));
        ASSERT_EQ(Run("playing = ControllerIsPlaying(c)"), "");
        EXPECT_EQ(Global("playing"), "true");
        made->Kill();
    }
}

// Covers an unknown agent, an unknown animation and nil for either. PlayAnimationAndWait with an
// unknown agent also returns nil at once, as there is no controller to wait for.
TEST_F(AnimationScripts, AMissingAgentOrAnimationGivesNilAndNoController) {
    for (const char *call : {"c = PlayAnimation('nobody', 'wave')", "c = PlayAnimation('hero', 'missing')",
                             "c = PlayAnimationLooping('hero', nil)", "c = PlayAnimation(nil, 'wave')",
                             "c = PlayAnimationAndWait('nobody', 'wave')"}) {
        SCOPED_TRACE(call);
        // Gives c a value first; otherwise a nil left by the round before would pass for the
        // answer of this call.
        ASSERT_EQ(Run("c = 1"), "");
        const int32_t before = PlaybackController::GetCount();
        ASSERT_EQ(Run(call), "");
        EXPECT_EQ(Global("c"), "nil");
        EXPECT_EQ(PlaybackController::GetCount(), before);
    }
}

// The priority counts when exactly three arguments are given. With a fourth, the 3 is dropped and
// the priority is 0, unlike PlayAnimation, which reads it in both forms.
TEST_F(AnimationScripts, PlayAnimationAndWaitReadsAPriorityOnlyAsItsThirdAndLastArgumentAndWaits) {
    struct Case {
        const char *mCall;
        int32_t mPriority;
    };
    for (const Case &c : {Case{"PlayAnimationAndWait('hero', 'wave', 3) done = true", 3},
                          Case{"PlayAnimationAndWait('hero', 'wave', 3, true) done = true", 0}}) {
        SCOPED_TRACE(c.mCall);
        ASSERT_EQ(Run("done = false"), "");
        // The thread runs up to its first wait inside this call, so on return the controller
        // already exists while the statement after the play has not run.
        Ptr<ScriptObject> thread = ScriptManager::StartThreadFromString(c.mCall);
        ASSERT_TRUE(thread);
        PlaybackController *made = Newest();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetPriority(), c.mPriority);
        EXPECT_FALSE(made->TestFlags(PlaybackController::eLooping));
        EXPECT_EQ(Global("done"), "false") << "the thread waits for the controller";
        EXPECT_EQ(thread->mpWaitController, made);
        // Lets go of the test's reference before the thread is resumed and finishes. The kill ends
        // the wait, and the Update after it gives the thread its turn to set done.
        thread = nullptr;
        made->Kill();
        ScriptManager::Update(0.1f);
        EXPECT_EQ(Global("done"), "true");
    }
}

// Waits twice on the same controller. While it is alive the thread stops at ControllerWait and
// goes on in the Update after the kill; once it has ended, the second thread runs through to its
// last statement within the start call, with no Update.
TEST_F(AnimationScripts, ControllerWaitReturnsForAnEndedControllerAndYieldsForOneStartedThisFrame) {
    ASSERT_EQ(Run("c = PlayAnimation('hero', 'wave')"), "");
    PlaybackController *made = Newest();
    ASSERT_TRUE(made->TestFlags(PlaybackController::eJustStarted));
    ASSERT_EQ(Run("done = false"), "");
    // The returned Ptr is a temporary that is gone after this line, yet the thread still resumes
    // later, so a waiting thread doesn't depend on its starter keeping a reference.
    EXPECT_TRUE(ScriptManager::StartThreadFromString("ControllerWait(c) done = true"));
    EXPECT_EQ(Global("done"), "false");
    made->Kill();
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("done"), "true");
    ASSERT_EQ(Run("done = false"), "");
    EXPECT_TRUE(ScriptManager::StartThreadFromString("ControllerWait(c) done = true"));
    EXPECT_EQ(Global("done"), "true") << "an ended controller does not make the thread wait";
}

// Steers one controller through looping, time, fade, stop and kill in that order. Stop and kill
// differ: a stopped controller no longer plays but isn't finished, and the kill sets eFinished.
// With nil the setters do nothing and the getters answer 0 and false, without a log message.
TEST_F(AnimationScripts, ControllerFunctionsSteerTheControllerAndMissingOnesAnswerDefaults) {
    ASSERT_EQ(Run("c = PlayAnimation('hero', 'wave')"), "");
    PlaybackController *made = Newest();
    ASSERT_EQ(Run("ControllerSetLooping(c, true)"), "");
    EXPECT_TRUE(made->TestFlags(PlaybackController::eLooping));
    ASSERT_EQ(Run("ControllerSetLooping(c, false)"), "");
    EXPECT_FALSE(made->TestFlags(PlaybackController::eLooping));
    made->SetTime(1.25f);
    ASSERT_EQ(Run("t = ControllerGetTime(c)"), "");
    EXPECT_EQ(Global("t"), "1.25");
    ASSERT_EQ(Run("ControllerFadeOut(c, 0.5)"), "");
    EXPECT_TRUE(made->TestFlags(PlaybackController::eFadeActive));
    ASSERT_EQ(Run("ControllerStop(c) playing = ControllerIsPlaying(c)"), "");
    EXPECT_EQ(Global("playing"), "false");
    EXPECT_FALSE(made->TestFlags(PlaybackController::eFinished)) << "stopped, not ended";
    ASSERT_EQ(Run("ControllerKill(c)"), "");
    EXPECT_TRUE(made->TestFlags(PlaybackController::eFinished));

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
    // A second scene with an agent whose name is all digits. It is opened beside the yard, so the
    // hero can still be found while the number 42 is looked up as the name "42".
    WriteScene("numbers.scene", [&](Scene &scene) { scene.AddAgent(String("42"), Handle<PropertySet>()); });
    ASSERT_NE(Open("numbers.scene"), nullptr);
    lua_State *L = ScriptManager::GetState();
    // Each argument is pushed on top of the ones before and read at index -1; the stack is cleared
    // once at the end.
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

// The cast drops the fraction: 2.9 gives 2, and -1.5 gives -1, where rounding down would give -2.
// 0/0 is NaN in Lua, which has no integer value and is undefined for a plain C++ cast, so its
// result of 0 is pinned here.
TEST_F(AnimationScripts, ControllerSetPriorityTruncatesTowardZero) {
    ASSERT_EQ(Run("c = PlayAnimation('hero', 'wave')"), "");
    PlaybackController *made = Newest();
    for (const auto &[call, expected] : {std::pair<const char *, int32_t>{"ControllerSetPriority(c, 2.9)", 2},
                                         {"ControllerSetPriority(c, -1.5)", -1},
                                         {"ControllerSetPriority(c, 0/0)", 0}}) {
        SCOPED_TRACE(call);
        ASSERT_EQ(Run(call), "");
        EXPECT_EQ(made->GetPriority(), expected);
    }
}

// The order of creation is the point: door, unnamed, door, unnamed, bell. With the bell last,
// neither the newest door nor the newest unnamed controller is the tail of the list, so a search
// that just took the tail would fail.
TEST_F(AnimationScripts, ControllerFindAnswersTheNewestOfANameAndWithoutANameTheNewestUnnamed) {
    Ptr<PlaybackController> first(PlaybackController::New());
    Ptr<PlaybackController> unnamedOld(PlaybackController::New());
    Ptr<PlaybackController> second(PlaybackController::New());
    Ptr<PlaybackController> unnamedNew(PlaybackController::New());
    Ptr<PlaybackController> other(PlaybackController::New());
    first->SetName(Symbol("door"));
    second->SetName(Symbol("door"));
    other->SetName(Symbol("bell"));
    lua_State *L = ScriptManager::GetState();
    // Runs the call, then turns the global f into the controller behind it, null for nil. Callers
    // compare addresses, and the Ptrs above keep the controllers alive meanwhile.
    auto found = [&](const char *call) {
        EXPECT_EQ(Run(std::string("f = ") + call), "");
        lua_getglobal(L, "f");
        Ptr<ScriptObject> object = lua_isnil(L, -1) ? Ptr<ScriptObject>() : ScriptManager::GetScriptObjectArg(L, -1);
        lua_settop(L, 0);
        return object ? static_cast<PlaybackController *>(object->mpObject) : nullptr;
    };
    EXPECT_EQ(found("ControllerFind('door')"), second.get());
    EXPECT_EQ(found("ControllerFind('DOOR')"), second.get()) << "names are symbols, compared without case";
    EXPECT_EQ(found("ControllerFind()"), unnamedNew.get());
    EXPECT_EQ(found("ControllerFind('gate')"), nullptr);
    EXPECT_EQ(found("ControllerFind('bell')"), other.get());
    for (PlaybackController *c : {first.get(), unnamedOld.get(), second.get(), unnamedNew.get(), other.get()})
        c->Kill();
}

// Builds the chain root, middle, leaf. Without a second argument, or with true, the answer is the
// top of the chain; with false it is the direct parent, which for the root is nil.
TEST_F(AnimationScripts, ControllerGetParentAnswersTheRootOrTheDirectParent) {
    Ptr<PlaybackController> root(PlaybackController::New());
    Ptr<PlaybackController> middle(PlaybackController::New());
    Ptr<PlaybackController> leaf(PlaybackController::New());
    middle->SetParent(root.get());
    leaf->SetParent(middle.get());
    lua_State *L = ScriptManager::GetState();
    for (auto [name, c] : {std::pair<const char *, PlaybackController *>{"root", root.get()},
                           {"middle", middle.get()}, {"leaf", leaf.get()}}) {
        // These controllers were made in C++, so they are pushed with their class description to
        // become script objects the chunk can name.
        ScriptManager::PushValue(L, c, GetMetaClassDescription<PlaybackController>());
        lua_setglobal(L, name);
    }
    ASSERT_EQ(Run("a = ControllerGetParent(leaf) b = ControllerGetParent(leaf, false) c = ControllerGetParent(root) "
                  "d = ControllerGetParent(root, false) e = ControllerGetParent(leaf, true) f = ControllerGetParent(nil)"),
              "");
    EXPECT_EQ(ObjectOf("a"), root.get());
    EXPECT_EQ(ObjectOf("b"), middle.get());
    EXPECT_EQ(ObjectOf("c"), root.get()) << "a controller without a parent is its own root";
    EXPECT_EQ(Global("d"), "nil");
    EXPECT_EQ(ObjectOf("e"), root.get());
    EXPECT_EQ(Global("f"), "nil");
    leaf->Kill();
    middle->Kill();
    root->Kill();
}

// The arguments are the controller, the seconds, the target contribution and an optional pause
// flag. Zero seconds writes the target straight away and starts no fade. The next call then fades
// from that 0.25 to 1 over 2 seconds.
TEST_F(AnimationScripts, ControllerFadeToWithoutTimeSetsTheContributionAtOnce) {
    ASSERT_EQ(Run("c = PlayAnimation('hero', 'wave')"), "");
    PlaybackController *made = Newest();
    ASSERT_EQ(Run("ControllerFadeTo(c, 0, 0.25) now = ControllerGetContribution(c)"), "");
    EXPECT_EQ(Global("now"), "0.25");
    EXPECT_FALSE(made->TestFlags(PlaybackController::eFadeActive));
    EXPECT_FALSE(made->TestFlags(PlaybackController::ePaused));
    ASSERT_EQ(Run("ControllerFadeTo(c, 2, 1)"), "");
    EXPECT_TRUE(made->TestFlags(PlaybackController::eFadeActive));
    EXPECT_FALSE(made->TestFlags(PlaybackController::ePauseAtFadeEnd)) << "three arguments never pause";
    EXPECT_EQ(made->GetFadeFrom(), 0.25f);
    EXPECT_EQ(made->GetFadeTo(), 1.0f);
    EXPECT_EQ(made->GetFadeDuration(), 2.0f);
    ASSERT_EQ(Run("ControllerFadeTo(c, 1, 0, true)"), "");
    EXPECT_TRUE(made->TestFlags(PlaybackController::ePauseAtFadeEnd));
    ASSERT_EQ(Run("ControllerFadeTo(c, 0, 0.5, true)"), "");
    EXPECT_EQ(made->GetContribution(), 0.5f);
    EXPECT_TRUE(made->TestFlags(PlaybackController::ePaused)) << "an immediate fade pauses at once when asked";
    made->Kill();
}

// Checks each setter against the controller itself and, where there is one, the matching getter.
// Volume and contribution are one field: ControllerSetVolume turns the 0.75 set before into 0.5.
TEST_F(AnimationScripts, ControllerSettersWriteTheirFieldsAndBits) {
    ASSERT_EQ(Run("c = PlayAnimation('hero', 'wave')"), "");
    PlaybackController *made = Newest();
    ASSERT_EQ(Run("ControllerSetTimeScale(c, 0.5) ControllerSetLength(c, 4) ControllerSetContribution(c, 0.75) "
                  "ControllerSetName(c, 'tune') len = ControllerGetLength(c) con = ControllerGetContribution(c)"),
              "");
    EXPECT_EQ(made->GetTimeScale(), 0.5f);
    EXPECT_EQ(made->GetLength(), 4.0f);
    EXPECT_EQ(made->GetContribution(), 0.75f);
    EXPECT_EQ(made->mName, Symbol("tune"));
    EXPECT_EQ(Global("len"), "4");
    EXPECT_EQ(Global("con"), "0.75");
    ASSERT_EQ(Run("ControllerSetVolume(c, 0.5) ControllerSetTime(c, 1) t1 = ControllerGetTime(c) "
                  "ControllerSetTimePercent(c, 0.25) t2 = ControllerGetTime(c)"),
              "");
    EXPECT_EQ(made->GetContribution(), 0.5f);
    EXPECT_EQ(Global("t1"), "1");
    EXPECT_EQ(Global("t2"), "1") << "a quarter of the length 4";
    struct Bit {
        const char *mFunction;
        uint32_t mBit;
    };
    // Each function must set its bit on true and clear it on false; checking both in turn leaves
    // the bit cleared for the next row, which matters for the two rows that share one.
    for (const Bit &b : {Bit{"ControllerSetEndPause", 0x20000u}, Bit{"ControllerDisableTimeSync", 0x8000u},
                         Bit{"ControllerDrift", 0x40000u}, Bit{"ControllerSetLanguage", 0x2000u},
                         Bit{"ControllerSetVoice", 0x2000u}, Bit{"ControllerSetMusic", 0x10000u},
                         Bit{"ControllerSetAmbient", 0x80000u}}) {
        SCOPED_TRACE(b.mFunction);
        ASSERT_EQ(Run(std::string(b.mFunction) + "(c, true)"), "");
        EXPECT_TRUE(made->TestFlags(b.mBit));
        ASSERT_EQ(Run(std::string(b.mFunction) + "(c, false)"), "");
        EXPECT_FALSE(made->TestFlags(b.mBit));
    }
    // Language and voice share one bit: marking a line as language and unmarking it as voice
    // leaves it neither.
    ASSERT_EQ(Run("ControllerSetLanguage(c, true) ControllerSetVoice(c, false)"), "");
    EXPECT_FALSE(made->TestFlags(0x2000u));
    made->Kill();
}

// The hero's controller has no parent at first and so is its own root: pause and play show on it
// directly. Later it is given a paused root while its own pause is off, and ControllerIsPaused
// answers true.
TEST_F(AnimationScripts, ControllerPauseAndPlayAndIsPausedFollowTheRoot) {
    ASSERT_EQ(Run("c = PlayAnimation('hero', 'wave') ControllerPause(c) p = ControllerIsPaused(c)"), "");
    PlaybackController *made = Newest();
    EXPECT_EQ(Global("p"), "true");
    EXPECT_TRUE(made->TestFlags(PlaybackController::ePaused));
    ASSERT_EQ(Run("ControllerPlay(c) p = ControllerIsPaused(c) q = ControllerIsPaused(nil)"), "");
    EXPECT_EQ(Global("p"), "false");
    EXPECT_EQ(Global("q"), "false");
    Ptr<PlaybackController> root(PlaybackController::New());
    made->SetParent(root.get());
    root->SetFlags(PlaybackController::ePaused);
    ASSERT_EQ(Run("p = ControllerIsPaused(c)"), "");
    EXPECT_EQ(Global("p"), "true") << "a child asks its root";
    made->Kill();
    root->Kill();
}

// Passes nil, an empty table, a number and a string where a controller belongs. None raises a
// script error; the length, chore and parent come back as nil, the contribution as 0, and the two
// setters simply return.
TEST_F(AnimationScripts, ControllerGettersWithoutAControllerAnswerTheirDefaults) {
    mLog.Clear();
    ASSERT_EQ(Run("a = ControllerGetLength(nil) b = ControllerGetContribution({}) c = ControllerGetChore(3) "
                  "d = ControllerGetParent('x') ControllerSetScene(nil, 'yard.scene') ControllerFadeTo(nil, 1, 1)"),
              "");
    EXPECT_EQ(Global("a"), "nil");
    EXPECT_EQ(Global("b"), "0");
    EXPECT_EQ(Global("c"), "nil");
    EXPECT_EQ(Global("d"), "nil");
}

// The scene is given by name and ends up as the controller's time scale owner. A name that matches
// no scene keeps the owner set before instead of clearing it.
TEST_F(AnimationScripts, ControllerSetSceneMakesTheSceneScaleTheControllersTime) {
    ASSERT_EQ(Run("c = PlayAnimation('hero', 'wave') ControllerSetScene(c, 'yard.scene')"), "");
    PlaybackController *made = Newest();
    EXPECT_EQ(made->GetTimeScaleOwner(), mpHero->mpScene.get());
    ASSERT_EQ(Run("ControllerSetScene(c, 'nowhere.scene')"), "");
    EXPECT_EQ(made->GetTimeScaleOwner(), mpHero->mpScene.get()) << "a missing scene changes nothing";
    made->Kill();
}

TEST_F(AnimationScripts, AnimationGetNameAndClear) {
    // The name is read before the clear. Clearing empties the animation, so its length of 2.5 then
    // reads 0; for a missing animation the clear answers false.
    ASSERT_EQ(Run("n = AnimationGetName('wave') m = AnimationGetName('missing') "
                  "cleared = AnimationClear('wave') len = AnimationGetLength('wave') gone = AnimationClear('missing')"),
              "");
    {
        // The name comes back as a symbol object and not as a Lua string, so it is unpacked here
        // instead of being compared as text.
        lua_State *L = ScriptManager::GetState();
        lua_getglobal(L, "n");
        Ptr<ScriptObject> name = lua_istable(L, -1) ? ScriptManager::GetScriptObjectArg(L, -1) : Ptr<ScriptObject>();
        lua_settop(L, 0);
        ASSERT_TRUE(name);
        EXPECT_EQ(name->mType, ScriptObject::eTypeSymbol);
        EXPECT_EQ(name->mSymbol, Symbol("wave.anm"));
    }
    EXPECT_EQ(Global("m"), "nil");
    EXPECT_EQ(Global("cleared"), "true");
    EXPECT_EQ(Global("len"), "0");
    EXPECT_EQ(Global("gone"), "false");
}

TEST_F(AnimationScripts, AnimationCreateMakesTheFoldersWritesAnEmptyAnimationAndRefusesAnExistingOne) {
    // A real folder on disk, made known to the engine's file system through a directory object, so
    // that the written file can be checked both as raw bytes and through the engine.
    filesystem_test::TempTree tree;
    DirectoryWin32 disk;
    disk.Initialize(tree.Folder(), false, 0);
    FileSysBase *files = FileSysBase::GetInstance();
    ASSERT_NE(files, nullptr);
    files->AddDirectory(&disk, false);
    const std::string root = tree.Folder().c_str();
    mLog.Clear();
    // A folder given with forward slashes, a name with another extension.
    ASSERT_EQ(Run("a = AnimationCreate([[" + root + "tools/anims/walk.wav]])"), "");
    EXPECT_EQ(Global("a"), "true");
    // Counts the exact line: it must appear once, with the slashes turned into backslashes and
    // .wav replaced by .anm.
    int created = 0;
    for (const auto &line : mLog.Get())
        created += line.text == "Created: \"" + root + "tools\\anims\\walk.anm\"." ? 1 : 0;
    EXPECT_EQ(created, 1);
    const std::string bytes = tree.Read("tools/anims/walk.anm");
    EXPECT_FALSE(bytes.empty()) << "the folders were made and the file written";
    {
        // The file reads back as an empty animation named by its file.
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String((root + "tools\\anims\\walk.anm").c_str()), MetaStream::eMetaStream_Read));
        Animation read;
        ASSERT_EQ(PerformMetaSerialize(&read, &stream), eMetaOpSucceed);
        EXPECT_EQ(read.mName, Symbol("walk.anm"));
        EXPECT_EQ(read.mLength, 0.0f);
        EXPECT_EQ(read.mValues.GetSize(), 0);
    }
    // Without an extension the name leads to the same walk.anm, so the call is refused.
    ASSERT_EQ(Run("b = AnimationCreate([[" + root + "tools/anims/walk]])"), "");
    EXPECT_EQ(Global("b"), "false") << "the file exists now";
    files->SetCurrentRootDirectory(FileStore::eRootGameData);
    // The file system was given the address of a local object, so it has to be taken out before
    // disk goes out of scope.
    files->RemoveDirectoryA(&disk);
}

TEST_F(AnimationScripts, AnimationCreateThatCannotOpenItsTargetAnswersFalseWithoutTheLine) {
    mLog.Clear();
    // The four backslashes become two in the Lua source and one in the string, so the target is
    // Q:\nowhere\walk.
    ASSERT_EQ(Run("a = AnimationCreate('Q:\\\\nowhere\\\\walk')"), "");
    EXPECT_EQ(Global("a"), "false");
    // A search from position 0 backwards can match at the start alone, so this tests that no line
    // begins with "Created".
    for (const auto &line : mLog.Get())
        EXPECT_EQ(line.text.rfind("Created", 0), std::string::npos) << line.text;
}

} // namespace
