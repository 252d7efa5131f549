// The chore script functions in a script state over a memory-folder scene of three agents (the
// hero skinned): what a play makes (priority, looping, name, length, the agents it binds through
// the play's pairs or the global remap), the arguments each function reads, missing chores,
// the agent names table, the length edits, and the frame-by-frame timing of a chore started from
// a script at 125 ms frames up to the thread that waits for it and the sweep that frees it; and
// forcing a constraint on the look-at of a playing chore.
#include "tests/Scene/SceneTestSupport.h"

#include <cmath>
#include <map>
#include <string>

#include "Animation/AnimationSubsystem.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Procedural/ProceduralLookAt.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Movement/Mover.h"
#include "Animation/Values/SingleValue.h"
#include "Platform/CRT/WinCRT.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Animation/Playback/PlaybackControllerTestSupport.h"
#include "tests/Script/ScriptRunSupport.h"

namespace {

using PC = PlaybackController;

constexpr float kFrame = 0.125f;

class ChoreScripts : public scene_test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        InstallAnimationSubsystem();
        PC::KillAll();
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        ScriptManager::AddFunctionList(&GetChoreScriptFunctions());
        ScriptManager::AddFunctionList(&GetControllerScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        Chore::SetAgentRemap(nullptr);

        // The hero inherits the skeleton module and names a two-joint skeleton.
        {
            Skeleton skeleton;
            Skeleton::Entry hip{Symbol("hip")};
            hip.mLocalPos = Vector3(0.0f, 1.0f, 0.0f);
            skeleton.mEntries.Add(hip);
            Skeleton::Entry knee{Symbol("knee")};
            knee.mParentIndex = 0;
            knee.mLocalPos = Vector3(0.0f, -0.5f, 0.0f);
            skeleton.mEntries.Add(knee);
            MetaStream stream;
            ASSERT_TRUE(stream.Open(String("M:\\hero.skl"), MetaStream::eMetaStream_Write));
            ASSERT_EQ(PerformMetaSerialize(&skeleton, &stream), eMetaOpSucceed);
            ASSERT_TRUE(stream.Close());
        }
        MakeProp("module_skeleton.prop", {});
        Handle<PropertySet> heroProp =
            MakeProp("hero.prop",
                     {Value("Skeleton File", Handle<Skeleton>(mpCache->RetrieveObject(
                                                 String("hero.skl"), GetMetaClassDescription<Skeleton>())))},
                     {"module_skeleton.prop"});
        WriteScene("yard.scene", [&](Scene &scene) {
            scene.AddAgent(String("hero"), heroProp);
            scene.AddAgent(String("guard"), Handle<PropertySet>());
            scene.AddAgent(String("visitor"), Handle<PropertySet>());
        });
        ASSERT_NE(Open("yard.scene"), nullptr);
        mpHero = FindAgent("hero");
        mpGuard = FindAgent("guard");
        mpVisitor = FindAgent("visitor");
        ASSERT_NE(mpHero, nullptr);
        ASSERT_NE(mpGuard, nullptr);
        ASSERT_NE(mpVisitor, nullptr);
        ASSERT_NE(SkeletonInstance::Find(mpHero), nullptr);
        // "duty": one role, "guard", 2 s long, looping as stored.
        WriteChore("duty.chore", 2.0f, {"guard"});
        // "pair": the roles A and B, in that order.
        WriteChore("pair.chore", 1.0f, {"A", "B"});
        mLog.Clear();
    }
    void TearDown() override {
        Chore::SetAgentRemap(nullptr);
        ScriptManager::Shutdown();
        PC::KillAll();
        Scene::ShutdownAll();
        PC::UpdateAllNoTime();
        ScriptManager::RemoveFunctionList(&GetChoreScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetControllerScriptFunctions());
        SceneFixture::TearDown();
    }

    // A chore with one resource (a 0..length block, no object) that every role plays, written
    // with the engine's writer. Its flags hold the looping bit, which a script's play clears.
    void WriteChore(const std::string &name, float length, std::initializer_list<const char *> roles) {
        Chore chore;
        chore.mName = String(name.c_str());
        chore.mFlags.mFlags = Chore::eLooping;
        chore.mLength = length;
        auto *resource = new ChoreResource();
        resource->mResName = "step.anm";
        resource->mResLength = length;
        resource->mBlocks.Add(ChoreResource::Block(0.0f, length, false, 1.0f, false));
        ASSERT_TRUE(chore.AddResource(resource));
        for (const char *role : roles) {
            auto *agent = new ChoreAgent();
            agent->mAgentName = role;
            agent->AddResourceIndex(0);
            ASSERT_TRUE(chore.AddAgent(agent));
        }
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&chore, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }

    Handle<Chore> ChoreHandle(const char *name) {
        return Handle<Chore>(mpCache->RetrieveObject(String(name), GetMetaClassDescription<Chore>()));
    }

    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }

    // The chore controllers: those that carry a chore instance, newest last.
    static std::vector<PC *> ChoreControllers() {
        std::vector<PC *> out;
        for (PC *c = PC::GetList().GetHead(); c != nullptr; c = LinkedList<PC, 0>::Next(c))
            if (c->GetObjData<ChoreInst>(Symbol(), false) != nullptr)
                out.push_back(c);
        return out;
    }
    static ChoreInst *InstanceOf(PC *c) { return c->GetObjData<ChoreInst>(Symbol(), false); }

    // The world agents a chore instance plays on, by role.
    static std::map<std::string, std::string> Bound(ChoreInst *inst) {
        std::map<std::string, std::string> out;
        for (auto it = inst->GetAgentNames().begin(); it != inst->GetAgentNames().end(); ++it)
            out[it->first.c_str()] = it->second.c_str();
        return out;
    }

    // One engine frame as the frame loop orders it: controllers, scripts, chores, animation and
    // the movers (an animation applied with every route open hands its controller to the
    // agent's mover, which lets go of it once it ended).
    static void Frame() {
        PC::UpdateAll(kFrame, kFrame);
        ScriptManager::Update(kFrame);
        ChoreInst::UpdateAll();
        AnimationManager::UpdateAll(-2);
        Mover::UpdateAll(kFrame);
    }

    Agent *mpHero = nullptr;
    Agent *mpGuard = nullptr;
    Agent *mpVisitor = nullptr;
};

TEST_F(ChoreScripts, APlayWithOnlyANameUsesPriority100TheGlobalRemapAndPlaysOnce) {
    ASSERT_EQ(Run("ChoreSetAgentRemap('guard', 'visitor') c = ChorePlay('duty')"), "");
    std::vector<PC *> made = ChoreControllers();
    ASSERT_EQ(made.size(), 1u);
    PC *c = made[0];
    EXPECT_EQ(c->GetPriority(), 100);
    EXPECT_FALSE(c->TestFlags(PC::eLooping)) << "the chore's own looping bit does not carry over";
    EXPECT_TRUE(c->TestFlags(PC::eJustStarted | PC::eActive));
    EXPECT_EQ(c->mName, Symbol("duty.chore"));
    EXPECT_EQ(c->GetLength(), 2.0f);
    ChoreInst *inst = InstanceOf(c);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(Bound(inst), (std::map<std::string, std::string>{{"guard", "visitor"}}));
    EXPECT_NE(inst->FindAgentInst(mpVisitor), nullptr);
    EXPECT_EQ(inst->FindAgentInst(mpGuard), nullptr);
    EXPECT_TRUE(Logged("Remapping chore agent \"guard\" to world agent \"visitor\""));
    // The table handed back is the controller's: the controller functions reach it.
    ASSERT_EQ(Run("playing = ControllerIsPlaying(c)"), "");
    EXPECT_EQ(Global("playing"), "true");
    ASSERT_EQ(Run("ControllerSetLooping(c, true)"), "");
    EXPECT_TRUE(c->TestFlags(PC::eLooping));
}

TEST_F(ChoreScripts, ThePriorityIsReadFromTwoArgumentsAndPairsOnlyFromFour) {
    struct Case {
        const char *mCall;
        int32_t mPriority;
        const char *mGuardPlayer; // the world agent that plays the role "guard"
    };
    // The global remap sends "guard" to the visitor; a play with pairs ignores it entirely.
    const Case cases[] = {
        {"c = ChorePlay('duty', 7.9)", 7, "visitor"},
        {"c = ChorePlay('duty.chore', -3.5, 'guard')", -3, "visitor"},
        {"c = ChorePlay('duty', 2, 'guard', 'hero')", 2, "hero"},
        {"c = ChorePlay('duty', 2, 'guard', 'hero', 'visitor')", 2, "hero"},
        {"c = ChorePlay('duty', 4, 'nobody', 'hero')", 4, "guard"},
        {"c = ChorePlay('duty', 4, 'guard', 'hero', 'guard', 'visitor')", 4, "visitor"},
    };
    ASSERT_EQ(Run("ChoreSetAgentRemap('guard', 'visitor')"), "");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.mCall);
        ASSERT_EQ(Run(k.mCall), "");
        std::vector<PC *> made = ChoreControllers();
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0]->GetPriority(), k.mPriority);
        ChoreInst *inst = InstanceOf(made[0]);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(Bound(inst), (std::map<std::string, std::string>{{"guard", k.mGuardPlayer}}));
        made[0]->Kill();
        ASSERT_EQ(Run("c = nil collectgarbage('collect')"), "");
        Frame();
        Frame();
        ASSERT_TRUE(ChoreControllers().empty());
    }
}

TEST_F(ChoreScripts, AMissingChoreGivesNilStartsNothingAndDoesNotWait) {
    const int32_t before = PC::GetCount();
    ASSERT_EQ(Run("c = 1 c = ChorePlay('nowhere') d = ChorePlay(nil)"), "");
    EXPECT_EQ(Global("c"), "nil");
    EXPECT_EQ(Global("d"), "nil");
    EXPECT_EQ(PC::GetCount(), before);
    ASSERT_EQ(Run("done = false"), "");
    Ptr<ScriptObject> thread = ScriptManager::StartThreadFromString("ChorePlayAndWait('nowhere') done = true");
    EXPECT_EQ(Global("done"), "true") << "returned at once";
    EXPECT_EQ(PC::GetCount(), before);
    EXPECT_TRUE(mLog.Get().empty()) << "the family writes no message";
}

TEST_F(ChoreScripts, TheGlobalRemapIsReplacedWholeAndEmptiedByAnOddCount) {
    for (const char *empties : {"ChoreSetAgentRemap()", "ChoreSetAgentRemap('guard')",
                                "ChoreSetAgentRemap('guard', 'visitor', 'hero')"}) {
        SCOPED_TRACE(empties);
        ASSERT_EQ(Run("ChoreSetAgentRemap('guard', 'visitor')"), "");
        ASSERT_EQ(ChoreAgentRemap().GetSize(), 1);
        ASSERT_EQ(Run(empties), "");
        EXPECT_TRUE(ChoreAgentRemap().IsEmpty());
    }
    // Two pairs, a number read as its text, and a later pair replacing an earlier one.
    ASSERT_EQ(Run("ChoreSetAgentRemap('guard', 'hero', 7, 'visitor', 'guard', 'visitor')"), "");
    ASSERT_EQ(ChoreAgentRemap().GetSize(), 2);
    EXPECT_EQ(ChoreAgentRemap()[String("guard")], String("visitor"));
    EXPECT_EQ(ChoreAgentRemap()[String("7")], String("visitor"));
    // A table or a boolean reads as the empty string.
    ASSERT_EQ(Run("ChoreSetAgentRemap({}, true)"), "");
    ASSERT_EQ(ChoreAgentRemap().GetSize(), 1);
    EXPECT_EQ(ChoreAgentRemap().begin()->first, String());
    EXPECT_EQ(ChoreAgentRemap().begin()->second, String());
}

TEST_F(ChoreScripts, ARemapKeyDifferingInCaseIsNotApplied) {
    ASSERT_EQ(Run("ChoreSetAgentRemap('Guard', 'visitor') c = ChorePlay('duty')"), "");
    std::vector<PC *> made = ChoreControllers();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(Bound(InstanceOf(made[0])), (std::map<std::string, std::string>{{"guard", "guard"}}));
    EXPECT_FALSE(Logged("Remapping chore agent"));
}

TEST_F(ChoreScripts, ChoreGetAgentsCountsFromZero) {
    ASSERT_EQ(Run("t = ChoreGetAgents('pair') a = t[0] b = t[1] n = #t m = ChoreGetAgents('nowhere')"), "");
    EXPECT_EQ(Global("a"), "A");
    EXPECT_EQ(Global("b"), "B");
    EXPECT_EQ(Global("n"), "1");
    EXPECT_EQ(Global("m"), "nil");
}

TEST_F(ChoreScripts, ChoreLengthIsReadAndSetOnTheCachedChore) {
    ASSERT_EQ(Run("a = ChoreGetLength('duty') b = ChoreGetLength('nowhere')"), "");
    EXPECT_EQ(Global("a"), "2");
    EXPECT_EQ(Global("b"), "0");
    Handle<Chore> duty = ChoreHandle("duty.chore");
    ASSERT_NE(duty.GetObject(), nullptr);
    // Stored as given when positive; otherwise the end of the resource's last block (2.0 as
    // written; moved to 1.75 here).
    duty->GetResource(0)->mBlocks[0].mEndTime = 1.75f;
    struct Case {
        const char *mCall;
        float mLength;
    };
    for (const Case &k : {Case{"ok = ChoreSetLength('duty', 2.5)", 2.5f}, Case{"ok = ChoreSetLength('duty', 0)", 1.75f},
                          Case{"ok = ChoreSetLength('duty', 9) ok = ChoreSetLength('duty', -1)", 1.75f},
                          Case{"ok = ChoreSetLength('duty')", 1.75f}}) {
        SCOPED_TRACE(k.mCall);
        duty->mLength = 5.0f;
        ASSERT_EQ(Run(k.mCall), "");
        EXPECT_EQ(Global("ok"), "true");
        EXPECT_EQ(duty->mLength, k.mLength);
    }
    ASSERT_EQ(Run("ok = ChoreSetLength('nowhere', 3)"), "");
    EXPECT_EQ(Global("ok"), "false");
    // A later play sees the edit.
    ASSERT_EQ(Run("ChoreSetLength('duty', 3.25) c = ChorePlay('duty')"), "");
    std::vector<PC *> made = ChoreControllers();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->GetLength(), 3.25f);
}

TEST_F(ChoreScripts, AttachmentSettersEditTheNamedRoleOfTheCachedChore) {
    Handle<Chore> pair = ChoreHandle("pair.chore");
    ASSERT_NE(pair.GetObject(), nullptr);
    ChoreAgent::Attachment &b = pair->GetChoreAgent(1)->mAttachment;
    ASSERT_EQ(Run("ChoreSetAttachmentAgent('pair', 'b', 'hero', 'hand') ChoreSetAttachmentPosition('pair', 'B', 1, 2.5, -3) "
                  "ChoreSetAttachmentPreserveWorldPos('pair', 'b', false) ChoreSetAttachmentLeaveAttached('pair', 'b', 1)"),
              "");
    EXPECT_TRUE(b.mbDoAttach);
    EXPECT_EQ(b.mAttachTo, "hero");
    EXPECT_EQ(b.mAttachToNode, "hand");
    EXPECT_EQ(b.mAttachPos, Vector3(1.0f, 2.5f, -3.0f));
    EXPECT_FALSE(b.mbAttachPreserveWorldPos);
    EXPECT_TRUE(b.mbLeaveAttachedWhenComplete);
    ASSERT_EQ(Run("ChoreSetAttachmentAgent('pair', 'b', '', '')"), "");
    EXPECT_FALSE(b.mbDoAttach);
    EXPECT_EQ(b.mAttachTo, "");
    EXPECT_EQ(b.mAttachToNode, "");
    // A role or chore that is not there changes nothing.
    ASSERT_EQ(Run("ChoreSetAttachmentPosition('pair', 'C', 9, 9, 9) ChoreSetAttachmentPosition('nowhere', 'b', 9, 9, 9)"), "");
    EXPECT_EQ(b.mAttachPos, Vector3(1.0f, 2.5f, -3.0f));
    EXPECT_EQ(pair->GetChoreAgent(0)->mAttachment.mAttachPos, Vector3(0.0f, 0.0f, 0.0f));
}

TEST_F(ChoreScripts, AttachmentRotationsAreEulerDegreesAndQuaternionsAreNormalised) {
    Handle<Chore> pair = ChoreHandle("pair.chore");
    ASSERT_NE(pair.GetObject(), nullptr);
    const Quaternion &q = pair->GetChoreAgent(0)->mAttachment.mAttachQuat;
    const float half = static_cast<float>(std::sqrt(0.5));
    struct Case {
        const char *mCall;
        float x, y, z, w;
    };
    const Case cases[] = {
        {"ChoreSetAttachmentRotation('pair', 'a', 90, 0, 0)", half, 0.0f, 0.0f, half},
        {"ChoreSetAttachmentRotation('pair', 'a', 0, 0, 90)", 0.0f, 0.0f, half, half},
        {"ChoreSetAttachmentQuaternion('pair', 'a', 0, 0, 0, 0)", 0.0f, 0.0f, 0.0f, 1.0f},
        {"ChoreSetAttachmentQuaternion('pair', 'a', 0, 0, 0, 2)", 0.0f, 0.0f, 0.0f, 1.0f},
        {"ChoreSetAttachmentQuaternion('pair', 'a', 0, 3, 0, 4)", 0.0f, 0.6f, 0.0f, 0.8f},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.mCall);
        ASSERT_EQ(Run(k.mCall), "");
        EXPECT_NEAR(q.x, k.x, 1e-4f);
        EXPECT_NEAR(q.y, k.y, 1e-4f);
        EXPECT_NEAR(q.z, k.z, 1e-4f);
        EXPECT_NEAR(q.w, k.w, 1e-4f);
    }
    // About x by 90 first, then about y by 90: the product qY * qX is (0.5, 0.5, -0.5, 0.5).
    ASSERT_EQ(Run("ChoreSetAttachmentRotation('pair', 'a', 90, 90, 0)"), "");
    EXPECT_NEAR(q.x, 0.5f, 1e-4f);
    EXPECT_NEAR(q.y, 0.5f, 1e-4f);
    EXPECT_NEAR(q.z, -0.5f, 1e-4f);
    EXPECT_NEAR(q.w, 0.5f, 1e-4f);
}

TEST_F(ChoreScripts, ChoreRemoveAgentTakesTheRoleOutAndTheNextPlaySeesIt) {
    ASSERT_EQ(Run("a = ChoreRemoveAgent('pair', 'a') b = ChoreRemoveAgent('pair', 'a') c = ChoreRemoveAgent('nowhere', 'b') "
                  "t = ChoreGetAgents('pair') first = t[0] second = t[1]"),
              "");
    EXPECT_EQ(Global("a"), "true");
    EXPECT_EQ(Global("b"), "false");
    EXPECT_EQ(Global("c"), "false");
    EXPECT_EQ(Global("first"), "B");
    EXPECT_EQ(Global("second"), "nil");
    Handle<Chore> pair = ChoreHandle("pair.chore");
    EXPECT_EQ(pair->GetNumResources(), 1) << "the resources stay";
}

TEST_F(ChoreScripts, ChoreResourceRemoveAnimatedValueRemovesTheFirstValueOfThatName) {
    Handle<Chore> duty = ChoreHandle("duty.chore");
    ASSERT_NE(duty.GetObject(), nullptr);
    Animation &control = duty->GetResource(0)->GetControlAnimation();
    for (const char *name : {"time", "contribution", "time"}) {
        auto *value = new SingleValue<float>(1.0f);
        value->mName = Symbol(name);
        control.mValues.Add(Ptr<AnimationValueInterfaceBase>(value));
    }
    AnimationValueInterfaceBase *secondTime = control.mValues[2].get();
    ASSERT_EQ(Run("ChoreResourceRemoveAnimatedValue('duty', 1, 'time') ChoreResourceRemoveAnimatedValue('duty', -1, 'time') "
                  "ChoreResourceRemoveAnimatedValue('duty', 0, 'volume') ChoreResourceRemoveAnimatedValue('nowhere', 0, 'time')"),
              "");
    ASSERT_EQ(control.mValues.GetSize(), 3) << "an index beyond the list, a missing name or chore changes nothing";
    ASSERT_EQ(Run("ChoreResourceRemoveAnimatedValue('duty', 0.9, 'TIME')"), "");
    ASSERT_EQ(control.mValues.GetSize(), 2);
    EXPECT_EQ(control.mValues[0]->mName, Symbol("contribution"));
    EXPECT_EQ(control.mValues[1].get(), secondTime) << "only the first of that name goes";
}

// The seed of the C runtime's generator whose first draw is `draw`.
uint32_t SeedDrawing(int draw) {
    for (uint32_t seed = 1; seed < 10000000u; ++seed) {
        WinCRT::SRand(seed);
        if (WinCRT::Rand() == draw)
            return seed;
    }
    ADD_FAILURE() << "no seed draws " << draw;
    return 1;
}

TEST_F(ChoreScripts, ChoreAgentEnableRandomSFXEnablesOneLowerCaseVoxResourceByTheDraw) {
    {
        // "talk": the role "guard" over a.vox, B.VOX, c.vox and d.anm, in that order.
        Chore chore;
        chore.mName = "talk.chore";
        chore.mLength = 1.0f;
        auto *role = new ChoreAgent();
        role->mAgentName = "guard";
        for (const char *name : {"a.vox", "b.VOX", "c.vox", "d.anm"}) {
            auto *resource = new ChoreResource();
            resource->mResName = name;
            resource->mResLength = 1.0f;
            ASSERT_TRUE(chore.AddResource(resource));
            role->AddResourceIndex(chore.GetNumResources() - 1);
        }
        ASSERT_TRUE(chore.AddAgent(role));
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("M:\\talk.chore"), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&chore, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }
    Handle<Chore> talk = ChoreHandle("talk.chore");
    ASSERT_NE(talk.GetObject(), nullptr);
    auto enabled = [&] {
        std::string out;
        for (int i = 0; i < talk->GetNumResources(); ++i)
            out += talk->GetResource(i)->mbEnabled ? '1' : '0';
        return out;
    };
    // Two candidates (a.vox, c.vox): k = trunc(2 * r / 32767), at most 1.
    talk->GetResource(1)->SetEnabled(false);
    WinCRT::SRand(SeedDrawing(32767));
    ASSERT_EQ(Run("ChoreAgentEnableRandomSFX('talk', 'guard')"), "");
    EXPECT_EQ(enabled(), "0011") << "the third enabled, the first disabled, B.VOX and d.anm untouched";
    WinCRT::SRand(SeedDrawing(0));
    ASSERT_EQ(Run("ChoreAgentEnableRandomSFX('talk', 'GUARD')"), "");
    EXPECT_EQ(enabled(), "1001");
    WinCRT::SRand(SeedDrawing(16384));
    ASSERT_EQ(Run("ChoreAgentEnableRandomSFX('talk', 'guard')"), "");
    EXPECT_EQ(enabled(), "0011") << "2 x 16384 / 32767 is just above 1";
    // No such agent, or an agent that plays no role: nothing changes.
    ASSERT_EQ(Run("ChoreAgentEnableRandomSFX('talk', 'nobody') ChoreAgentEnableRandomSFX('talk', 'hero')"), "");
    EXPECT_EQ(enabled(), "0011");
}

TEST_F(ChoreScripts, ControllerGetChoreAnswersThePlayedChore) {
    ASSERT_EQ(Run("c = ChorePlay('pair') h = ControllerGetChore(c) t = ChoreGetAgents(h) a = t[0] "
                  "p = ControllerGetChore(nil)"),
              "");
    EXPECT_EQ(Global("a"), "A") << "the handle reaches the same chore";
    EXPECT_EQ(Global("p"), "nil");
    Ptr<PC> plain(PC::New());
    lua_State *L = ScriptManager::GetState();
    ScriptManager::PushValue(L, plain.get(), GetMetaClassDescription<PC>());
    lua_setglobal(L, "plain");
    ASSERT_EQ(Run("q = ControllerGetChore(plain)"), "");
    EXPECT_EQ(Global("q"), "nil") << "a controller that plays no chore";
    plain->Kill();
}

// Frame 0 starts the chore (scripts run after the controllers' step); frame 1 only takes the
// just-started mark off; from then on the clock moves 0.125 a frame, reaches the end (2.0) in
// frame 17, holds it in frame 18, and the end pass of frame 19 completes the chore, which wakes
// the waiting thread in the same frame.
TEST_F(ChoreScripts, AChoreOfTwoSecondsCompletesInFrame19WhereTheWaitingThreadResumes) {
    Handle<Chore> duty = ChoreHandle("duty.chore");
    ASSERT_NE(duty.GetObject(), nullptr);
    HandleObjectInfo *record = duty.GetHandleObjectInfo();
    const int32_t locksBefore = record->mLockCount;
    // A first play attaches what the agents keep once used (animation manager, mover, their
    // weak links); the pools are counted after it.
    ASSERT_EQ(Run("a = ChorePlay('duty', 1, 'guard', 'hero') b = ChorePlay('duty', 1, 'guard', 'visitor') "
                  "ControllerKill(a) ControllerKill(b) a = nil b = nil collectgarbage('collect')"),
              "");
    Frame();
    Frame();
    ASSERT_TRUE(ChoreControllers().empty());
    const int32_t controllersBefore = PC::GetCount();
    const controller_test::PoolCensus poolsBefore = controller_test::PoolCensus::Take();

    ASSERT_EQ(Run("c = ChorePlay('duty', 100, 'guard', 'hero') greeted = -1 frame = 0"), "");
    Ptr<ScriptObject> thread =
        ScriptManager::StartThreadFromString("ChorePlayAndWait('duty', 100, 'guard', 'visitor') greeted = frame");
    ASSERT_TRUE(thread);
    thread = nullptr;
    std::vector<PC *> made = ChoreControllers();
    ASSERT_EQ(made.size(), 2u);
    PC *c = made[0];
    // Nothing of the engine counts a controller once its playback ended (its chore instance and
    // the hero's animation manager and mover let go of it then), so its pass would free it with
    // its instance; the test keeps it to look at both afterwards.
    Ptr<PC> kept(c);
    ChoreInst *inst = InstanceOf(c);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(c->GetPriority(), 100);
    EXPECT_FALSE(c->TestFlags(PC::eLooping));
    EXPECT_GT(record->mLockCount, locksBefore) << "the instances lock the chore";
    ASSERT_NE(inst->FindAgentInst(mpHero), nullptr);

    for (int k = 1; k <= 19; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        ASSERT_EQ(Run("frame = " + std::to_string(k)), "");
        Frame();
        if (k <= 18) {
            const float expected = k == 18 ? 2.0f : kFrame * float(k - 1);
            EXPECT_FLOAT_EQ(c->GetTime(), expected);
            EXPECT_TRUE(c->TestFlags(PC::eActive));
            EXPECT_FALSE(c->TestFlags(PC::eFinished));
            EXPECT_EQ(Global("greeted"), "-1");
            EXPECT_NE(inst->FindAgentInst(mpHero), nullptr);
        }
    }
    EXPECT_TRUE(c->TestFlags(PC::eFinished)) << "completed in frame 19";
    EXPECT_EQ(Global("greeted"), "19") << "the waiting thread resumes in the frame the chore completes";
    EXPECT_EQ(inst->FindAgentInst(mpHero), nullptr) << "a completed chore lets go of its agents";
    EXPECT_FALSE(inst->IsListed());

    // Once the table is collected, the next pass frees controller, instance and agent instances.
    kept = nullptr;
    ASSERT_EQ(Run("c = nil collectgarbage('collect')"), "");
    Frame();
    EXPECT_TRUE(ChoreControllers().empty());
    EXPECT_EQ(PC::GetCount(), controllersBefore);
    EXPECT_EQ(record->mLockCount, locksBefore) << "no instance is left to lock the chore";
    EXPECT_EQ(controller_test::PoolCensus::Take().ChangedSince(poolsBefore), std::vector<std::string>());
}

} // namespace

// ---- Reaching into a playing chore ------------------------------------------------------------

class ChoreLookAtScripts : public ChoreScripts {
protected:
    void SetUp() override {
        ChoreScripts::SetUp();
        // "gaze.chore": one resource embedding a look-at of the hero's hip at the visitor, with
        // two constraints, written with the engine's writer and read back by the play.
        auto *look = new Procedural_LookAt();
        Ptr<HandleObjectInfo> record = mpCache->AddCachedObject<Animation>(String("gaze.look"), look);
        Chore chore;
        chore.mName = "gaze.chore";
        chore.mLength = 2.0f;
        auto *resource = new ChoreResource();
        resource->mResName = "gaze.look";
        resource->mResLength = 2.0f;
        resource->mBlocks.Add(ChoreResource::Block(0.0f, 2.0f, false, 1.0f, false));
        resource->mhObject = HandleBase(record.get());
        resource->mbEmbedded = true;
        resource->mResourceProperties.SetKeyValue<String>(Symbol("Host Agent Node"), String("hip"));
        resource->mResourceProperties.SetKeyValue<String>(Symbol("Target Agent"), String("visitor"));
        DCArray<Procedural_LookAt::Constraint> constraints;
        constraints.Add(Procedural_LookAt::Constraint());
        constraints.Add(Procedural_LookAt::Constraint());
        resource->mResourceProperties.SetKeyValue<DCArray<Procedural_LookAt::Constraint>>(Symbol("Constraints"),
                                                                                           constraints);
        ASSERT_TRUE(chore.AddResource(resource));
        auto *role = new ChoreAgent();
        role->mAgentName = "hero";
        role->AddResourceIndex(0);
        ASSERT_TRUE(chore.AddAgent(role));
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("M:\\gaze.chore"), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&chore, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }
    // The look-at the cached chore plays (read from its file).
    Procedural_LookAt *PlayedLookAt() {
        Chore *chore = ChoreHandle("gaze.chore").GetObject();
        if (chore == nullptr || chore->GetNumResources() != 1)
            return nullptr;
        return dynamic_cast<Procedural_LookAt *>(static_cast<Animation *>(chore->GetResource(0)->mhObject.GetObject()));
    }
};

TEST_F(ChoreLookAtScripts, ForcingAConstraintReachesTheLookAtsOfThatNodesMixer) {
    ASSERT_EQ(Run("c = ChorePlay('gaze')"), "");
    Frame();
    Procedural_LookAt *look = PlayedLookAt();
    ASSERT_NE(look, nullptr);
    EXPECT_EQ(look->GetAgent(), mpHero);
    ASSERT_EQ(look->mLookAtConstraints.GetSize(), 2);
    EXPECT_EQ(look->mForcedConstraintIndex, -1);
    // What names nothing changes nothing.
    const char *misses[] = {
        "ChoreForceLookAtConstraint('hero', 'gaze.chore', 'hip', 1)",          // not the value's node
        "ChoreForceLookAtConstraint('hero', 'duty.chore', 'hip:procedural look', 1)", // not playing
        "ChoreForceLookAtConstraint('guard', 'gaze.chore', 'hip:procedural look', 1)", // not on this agent
        "ChoreForceLookAtConstraint('nobody', 'gaze.chore', 'hip:procedural look', 1)",
        "ChoreForceLookAtConstraint()",
    };
    for (const char *call : misses) {
        ASSERT_EQ(Run(call), "") << call;
        EXPECT_EQ(look->mForcedConstraintIndex, -1) << call;
    }
    // The chore's controller carries the chore's name, compared without regard to case; the
    // index is the integer part of the number.
    ASSERT_EQ(Run("ChoreForceLookAtConstraint('hero', 'GAZE.chore', 'hip:procedural look', 1.9)"), "");
    EXPECT_EQ(look->mForcedConstraintIndex, 1);
    ASSERT_EQ(Run("ChoreForceLookAtConstraint('hero', 'gaze.chore', 'hip:procedural look')"), "");
    EXPECT_EQ(look->mForcedConstraintIndex, 0);
    ASSERT_EQ(Run("ChoreForceLookAtConstraint('hero', 'gaze.chore', 'hip:procedural look', -1)"), "");
    EXPECT_EQ(look->mForcedConstraintIndex, -1);
}

TEST_F(ChoreLookAtScripts, AnAgentWithoutAnimationManagerGetsOneAndNothingElseChanges) {
    ASSERT_EQ(mpVisitor->mpNode->GetObjData<AnimationManager>(Symbol(), false), nullptr);
    ASSERT_EQ(Run("ChoreForceLookAtConstraint('visitor', 'gaze.chore', 'hip:procedural look', 1)"), "");
    EXPECT_NE(mpVisitor->mpNode->GetObjData<AnimationManager>(Symbol(), false), nullptr);
    EXPECT_EQ(ChoreControllers().size(), 0u);
}
