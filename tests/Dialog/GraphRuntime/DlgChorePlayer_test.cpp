// Exchange, chore and idle nodes of graph dialogs on injected clocks with 125 ms controller steps:
// states while a chore plays, priorities, the agent remap, the crossfade point, the chore made
// from an exchange's lines, stops, pauses, the idle groups of running dialogs, and shutdown with
// all three kinds running. Expected values are the runtime's rules (priorities 9900 and 50, the
// 0.25 s fade-in, the flag bits, the console texts) and the frame arithmetic of the chores'
// lengths.
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Idles/IdleManager.h"
#include "Animation/Values/KeyframedValue.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/GraphRuntime/DlgChorePlayer.h"
#include "tests/Dialog/GraphRuntime/DlgRunTestSupport.h"

using namespace dlg_run_test;

namespace {

constexpr float kStep = 0.125f;

class DlgChorePlayer : public DlgRunFixture {
protected:
    void SetUp() override {
        DlgRunFixture::SetUp();
        PlaybackController::KillAll();
        IdleManager::Initialize();
        DlgExchangeChoreAgentRemap::Clear();
    }
    void TearDown() override {
        DlgExchangeChoreAgentRemap::Clear();
        DlgManager::Shutdown();
        IdleManager::Shutdown();
        PlaybackController::KillAll();
        DlgRunFixture::TearDown();
    }

    // A chore of `length` seconds filed in the cache; roles and resources as given.
    Chore *FileChore(const char *name, float length, uint32_t flags = 0) {
        auto *chore = new Chore();
        chore->mName = name;
        chore->mLength = length;
        chore->mFlags.mFlags = flags;
        mpCache->AddCachedObject<Chore>(String(name), chore);
        return chore;
    }
    // A ".scene" role whose first resource carries a bool "Chore Crossfade" curve with these keys.
    void AddCrossfade(Chore *chore, std::initializer_list<float> keys) {
        auto *resource = new ChoreResource();
        auto *curve = new KeyframedValue<bool>();
        curve->mName = Symbol("Chore Crossfade");
        for (float t : keys) {
            auto *sample = curve->mSamples.Emplace();
            sample->mTime = t;
            sample->mValue = true;
        }
        resource->mControlAnimation.mValues.Add(Ptr<AnimationValueInterfaceBase>(curve));
        chore->AddResource(resource);
        auto *role = new ChoreAgent();
        role->mAgentName = "courtyard.scene";
        role->mResources.Add(chore->GetNumResources() - 1);
        chore->AddAgent(role);
    }
    DlgNodeExchange *Exchange(Dlg &dlg, const char *id, const char *chore, int lines, const char *next = nullptr) {
        auto *node = Node<DlgNodeExchange>(dlg, id, next);
        if (chore != nullptr)
            node->mhChore = Handle<Chore>(String(chore));
        DlgLineCollection *collection = lines > 0 ? node->GetOrCreateLineCollection() : nullptr;
        for (int i = 1; i <= lines; ++i) {
            (void)collection->mLines[i];
            node->mEntries.Add(DlgNodeExchange::Entry{i, DlgNodeExchange::Entry::eLine});
        }
        return node;
    }
    // A node instance of the stored dialog's node, in a context of its own.
    Ptr<DlgNodeInstance> Instance(const std::string &dlg, const char *node, int32_t mode = eDlgModePlay) {
        mContexts.push_back(Context(dlg, mode));
        return CreateDlgNodeInstance(Loaded(dlg, node), *mContexts.back(), Handle<Dlg>());
    }
    static void Step() { PlaybackController::UpdateAll(kStep, kStep); }
    int LinesWith(const std::string &fragment) {
        int n = 0;
        for (const filesystem_test::LoggedLine &line : mLog.Get())
            n += line.text.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }

    std::vector<Ptr<DlgContext>> mContexts;
};

// ---- Exchange -----------------------------------------------------------------------------------

TEST_F(DlgChorePlayer, AnExchangePlaysItsChoreAtNinetyNineHundredWithTheRemapUntilItsControllerFinishes) {
    Chore *chore = FileChore("talk.chore", 0.5f);
    auto *role = new ChoreAgent();
    role->mAgentName = "guard";
    chore->AddAgent(role);
    Dlg dlg;
    Exchange(dlg, "say", "talk.chore", 1);
    Store(dlg, "talk.dlog");
    Map<String, String> remap;
    remap[String("guard")] = String("hero");
    DlgExchangeChoreAgentRemap::Assign(remap);

    Ptr<DlgNodeInstance> node = Instance("talk.dlog", "say");
    auto *player = dynamic_cast<DlgNodeInstanceExchange *>(node.get());
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(node->Execute(), eNodeStateRunning);
    Ptr<PlaybackController> controller(player->GetController());
    ASSERT_NE(controller.get(), nullptr);
    EXPECT_EQ(controller->GetPriority(), 9900);
    EXPECT_FALSE(controller->TestFlags(PlaybackController::eLooping));
    EXPECT_EQ(GetDlgManager()->GetPlaybackInstanceID(), -1) << "set only while the instance is made";
    ASSERT_NE(controller->GetObjData<ChoreInst>(Symbol(), false), nullptr);
    // The role "guard" was looked for as "hero" (no such agent in this world).
    EXPECT_EQ(LinesWith("Chore agent \"hero\" could not be found in the world."), 1) << DumpLog();
    EXPECT_EQ(Count("say"), 1);
    // 2 while the controller runs, 3 in the first step after its finished bit is set.
    int steps = 0;
    while (!controller->TestFlags(PlaybackController::eFinished) && steps < 40) {
        EXPECT_EQ(node->Execute(), eNodeStateRunning) << steps;
        Step();
        ++steps;
    }
    ASSERT_LT(steps, 40);
    // The chore is 0.5 s: one pass clears the just-started state, the fifth 125 ms step would go
    // past the end and marks it reached, the next ends it.
    EXPECT_EQ(steps, 1 + 4 + 1 + 1);
    EXPECT_EQ(node->Execute(), eNodeStateComplete);
    EXPECT_EQ(player->GetController(), nullptr) << "dropped";
    EXPECT_EQ(node->Execute(), eNodeStateComplete);
    EXPECT_EQ(Count("say"), 1) << "one visit per run";
}

TEST_F(DlgChorePlayer, EvaluationModesPlayNothingAndOnlyModeThreeCounts) {
    FileChore("talk.chore", 0.5f);
    Dlg dlg;
    Exchange(dlg, "say", "talk.chore", 1);
    Store(dlg, "talk.dlog");
    const int32_t before = PlaybackController::GetCount();
    Ptr<DlgNodeInstance> look = Instance("talk.dlog", "say", eDlgModeEvaluate);
    EXPECT_EQ(look->Execute(), eNodeStateComplete);
    EXPECT_EQ(Count("say"), 0);
    Ptr<DlgNodeInstance> counting = Instance("talk.dlog", "say", eDlgModeEvaluateCounting);
    EXPECT_EQ(counting->Execute(), eNodeStateComplete);
    EXPECT_EQ(Count("say"), 1);
    EXPECT_EQ(PlaybackController::GetCount(), before);
}

TEST_F(DlgChorePlayer, ACrossfadeKeyCompletesTheNodeEarlyAndFadesTheChoreOut) {
    Chore *chore = FileChore("fade.chore", 4.0f);
    AddCrossfade(chore, {1.0f, 2.5f});
    Chore *zero = FileChore("zero.chore", 1.0f);
    AddCrossfade(zero, {0.0f});
    Dlg dlg;
    Exchange(dlg, "fade", "fade.chore", 1);
    Exchange(dlg, "zero", "zero.chore", 1);
    Store(dlg, "fade.dlog");

    Ptr<DlgNodeInstance> node = Instance("fade.dlog", "fade");
    auto *player = static_cast<DlgNodeInstanceChorePlayer *>(node.get());
    ASSERT_EQ(node->Execute(), eNodeStateRunning);
    EXPECT_EQ(player->mCrossfadeTime, 2.5f) << "the last key";
    Ptr<PlaybackController> controller(player->GetController());
    int steps = 0;
    while (controller->GetTime() < 2.5f && steps < 40) {
        EXPECT_EQ(node->Execute(), eNodeStateRunning) << controller->GetTime();
        Step();
        ++steps;
    }
    // The first timed pass after Play only clears the just-started bit; 20 more steps of 125 ms
    // reach 2.5 s exactly.
    EXPECT_EQ(steps, 21);
    EXPECT_EQ(node->Execute(), eNodeStateComplete);
    EXPECT_EQ(controller->GetPriority(), 9901);
    EXPECT_TRUE(controller->TestFlags(PlaybackController::eFadingOut));
    EXPECT_FLOAT_EQ(controller->GetFadeDuration(), 4.0f - 2.5f);
    EXPECT_EQ(player->mCrossfadeTime, 0.0f);
    EXPECT_FALSE(controller->TestFlags(PlaybackController::eFinished)) << "it keeps playing while it fades";

    // A key at 0 does nothing: the node waits for the controller's end.
    Ptr<DlgNodeInstance> still = Instance("fade.dlog", "zero");
    ASSERT_EQ(still->Execute(), eNodeStateRunning);
    Ptr<PlaybackController> other(static_cast<DlgNodeInstanceChorePlayer *>(still.get())->GetController());
    for (int i = 0; i < 4; ++i) {
        Step();
        EXPECT_EQ(still->Execute(), eNodeStateRunning) << i;
    }
    EXPECT_EQ(other->GetPriority(), 9900);
}

TEST_F(DlgChorePlayer, AnExchangeWithoutAChoreGeneratesAnEmptyOneAndCompletesAFrameLater) {
    Dlg dlg;
    Exchange(dlg, "lines", nullptr, 2);
    Exchange(dlg, "missing", "nowhere.chore", 1);
    Exchange(dlg, "silent", nullptr, 0);
    Store(dlg, "courtyard_talk.dlog");
    Map<String, String> remap;
    remap[String("guard")] = String("hero");
    DlgExchangeChoreAgentRemap::Assign(remap);

    Ptr<DlgNodeInstance> node = Instance("courtyard_talk.dlog", "lines");
    ASSERT_EQ(node->Execute(), eNodeStateRunning);
    EXPECT_EQ(LinesWith("Generating temp chore for Dialog Exchange Node \"courtyard_talk.dlog: \""), 1) << DumpLog();
    Ptr<PlaybackController> controller(static_cast<DlgNodeInstanceChorePlayer *>(node.get())->GetController());
    ASSERT_NE(controller.get(), nullptr);
    EXPECT_TRUE(controller->TestFlags(0x400000));
    Chore *temp = controller->GetObjData<Chore>(Symbol("Exchange-generated chore"), false);
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->mLength, 0.0f) << "an empty chore recomputes to 0";
    ASSERT_NE(controller->GetObjData<ChoreInst>(Symbol(), false), nullptr);
    // A zero-length controller: the first timed pass clears the just-started bit, the next ends
    // it; the node completes in the update after that.
    int steps = 0;
    while (!controller->TestFlags(PlaybackController::eFinished) && steps < 10) {
        EXPECT_EQ(node->Execute(), eNodeStateRunning);
        Step();
        ++steps;
    }
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(node->Execute(), eNodeStateComplete);

    // A chore that does not load is replaced the same way; no lines and no chore plays nothing.
    Ptr<DlgNodeInstance> missing = Instance("courtyard_talk.dlog", "missing");
    EXPECT_EQ(missing->Execute(), eNodeStateRunning);
    EXPECT_EQ(LinesWith("Generating temp chore"), 2);
    Ptr<DlgNodeInstance> silent = Instance("courtyard_talk.dlog", "silent");
    EXPECT_EQ(silent->Execute(), eNodeStateComplete);
    EXPECT_EQ(LinesWith("Generating temp chore"), 2);
}

TEST_F(DlgChorePlayer, StoppingAPlayingExchangeStopsAndKillsItsController) {
    FileChore("talk.chore", 3.0f);
    Dlg dlg;
    Exchange(dlg, "say", "talk.chore", 1, "after");
    Exchange(dlg, "gen", nullptr, 1);
    Node<DlgNodeText>(dlg, "after");
    Store(dlg, "stop.dlog");
    const int32_t id = Start("stop.dlog", "say");
    Frame();
    Ptr<DlgInstance> instance = GetDlgManager()->FindDlgInstance(id);
    auto *player = dynamic_cast<DlgNodeInstanceChorePlayer *>(instance->GetCurrentNodeInstance());
    ASSERT_NE(player, nullptr);
    Ptr<PlaybackController> controller(player->GetController());
    GetDlgManager()->StopDlg(id, true, true);
    EXPECT_FALSE(Running(id));
    EXPECT_TRUE(controller->TestFlags(0x100000));
    EXPECT_TRUE(controller->TestFlags(PlaybackController::eFinished)) << "killed at once, no fade";
    EXPECT_EQ(Count("after"), 0);

    // A generated chore's own handle is cleared with the stop.
    Ptr<DlgNodeInstance> gen = Instance("stop.dlog", "gen");
    ASSERT_EQ(gen->Execute(), eNodeStateRunning);
    Ptr<PlaybackController> generated(static_cast<DlgNodeInstanceChorePlayer *>(gen.get())->GetController());
    Chore *temp = generated->GetObjData<Chore>(Symbol("Exchange-generated chore"), false);
    ASSERT_NE(temp, nullptr);
    EXPECT_NE(temp->GetOwnerInfo(), nullptr);
    gen->Stop();
    EXPECT_EQ(temp->GetOwnerInfo(), nullptr);
    EXPECT_TRUE(generated->TestFlags(0x100000));
}

TEST_F(DlgChorePlayer, PausingTheDialogPausesTheChoreAndResumingPlaysItOnlyWhenPaused) {
    FileChore("talk.chore", 3.0f);
    Dlg dlg;
    Exchange(dlg, "say", "talk.chore", 1);
    Store(dlg, "pause.dlog");
    const int32_t id = Start("pause.dlog", "say");
    Frame();
    auto *player = dynamic_cast<DlgNodeInstanceChorePlayer *>(GetDlgManager()->FindDlgInstance(id)->GetCurrentNodeInstance());
    ASSERT_NE(player, nullptr);
    Ptr<PlaybackController> controller(player->GetController());
    GetDlgManager()->PauseDlg(id);
    EXPECT_TRUE(controller->TestFlags(PlaybackController::ePaused));
    const float at = controller->GetTime();
    Step();
    Frame();
    EXPECT_EQ(controller->GetTime(), at) << "a paused chore does not advance";
    GetDlgManager()->ResumeDlg(id);
    EXPECT_FALSE(controller->TestFlags(PlaybackController::ePaused));
    // Playing again starts with a pass that only clears the just-started bit.
    Step();
    Step();
    EXPECT_GT(controller->GetTime(), at);
}

// ---- Chore node ---------------------------------------------------------------------------------

TEST_F(DlgChorePlayer, AChoreNodePlaysAtItsPriorityFadingInWithTheFadeFlagAndLoopsWhenAsked) {
    FileChore("walk.chore", 1.0f, Chore::eFade);
    FileChore("door.chore", 1.0f, 0);
    Dlg dlg;
    auto *walk = Node<DlgNodeChore>(dlg, "walk");
    walk->mChore = Handle<Chore>(String("walk.chore"));
    walk->mPriority = 50;
    auto *door = Node<DlgNodeChore>(dlg, "door");
    door->mChore = Handle<Chore>(String("door.chore"));
    door->mLooping = true;
    auto *none = Node<DlgNodeChore>(dlg, "none");
    none->mChore = Handle<Chore>(String("absent.chore"));
    Store(dlg, "chores.dlog");

    Ptr<DlgNodeInstance> a = Instance("chores.dlog", "walk");
    ASSERT_EQ(a->Execute(), eNodeStateRunning);
    Ptr<PlaybackController> ca(static_cast<DlgNodeInstanceChorePlayer *>(a.get())->GetController());
    EXPECT_EQ(ca->GetPriority(), 50);
    EXPECT_TRUE(ca->TestFlags(PlaybackController::eFadingIn));
    EXPECT_FLOAT_EQ(ca->GetFadeDuration(), 0.25f);
    EXPECT_FALSE(ca->TestFlags(PlaybackController::eLooping));

    Ptr<DlgNodeInstance> b = Instance("chores.dlog", "door");
    ASSERT_EQ(b->Execute(), eNodeStateRunning);
    Ptr<PlaybackController> cb(static_cast<DlgNodeInstanceChorePlayer *>(b.get())->GetController());
    EXPECT_FALSE(cb->TestFlags(PlaybackController::eFadingIn)) << "without the flag it plays at once";
    EXPECT_TRUE(cb->TestFlags(PlaybackController::eLooping));
    // A looping chore never finishes: 3 s of steps over a 1 s chore keep the node running.
    for (int i = 0; i < 24; ++i) {
        Step();
        EXPECT_EQ(b->Execute(), eNodeStateRunning) << i;
    }
    b->Stop();
    EXPECT_TRUE(cb->TestFlags(PlaybackController::eFinished));

    // No chore: complete at once, no generated chore.
    Ptr<DlgNodeInstance> c = Instance("chores.dlog", "none");
    EXPECT_EQ(c->Execute(), eNodeStateComplete);
    EXPECT_EQ(LinesWith("Generating temp chore"), 0);
}

// ---- Idle node ----------------------------------------------------------------------------------

TEST_F(DlgChorePlayer, IdleNodesUseTheirDialogsOwnGroupAndModeTwoSetsNothing) {
    FileChore("lean.chore", 2.0f);
    Dlg dlg;
    auto *idle = Node<DlgNodeIdle>(dlg, "idle", "hold");
    idle->mhIdle = Handle<Chore>(String("lean.chore"));
    idle->mIdleSlot = 2;
    Node<DlgNodeWait>(dlg, "hold")->AddCondition(new DlgConditionInput());
    Store(dlg, "idle.dlog");
    const int32_t one = Start("idle.dlog", "idle");
    const int32_t two = Start("idle.dlog", "idle");
    Frame();
    ASSERT_TRUE(Running(one));
    ASSERT_TRUE(Running(two));
    IdleManager *idles = IdleManager::Get();
    for (int32_t id : {one, two}) {
        const Symbol group(("DlgContext" + std::to_string(id)).c_str());
        Ptr<IdleGroup> found = idles->FindGroup(group);
        ASSERT_NE(found.get(), nullptr) << id;
        Ptr<IdleInstance> slot = found->FindInstance(2);
        ASSERT_NE(slot.get(), nullptr);
        EXPECT_TRUE(slot->IsActive());
    }
    EXPECT_EQ(Count("idle"), 2);

    // A look-ahead sets no idle and counts nothing; mode 3 counts only.
    Ptr<DlgNodeInstance> look = Instance("idle.dlog", "idle", eDlgModeEvaluate);
    EXPECT_EQ(look->Execute(), eNodeStateComplete);
    EXPECT_EQ(idles->FindGroup(Symbol(("DlgContext" + std::to_string(look->GetID())).c_str())).get(), nullptr);
    Ptr<DlgNodeInstance> counting = Instance("idle.dlog", "idle", eDlgModeEvaluateCounting);
    EXPECT_EQ(counting->Execute(), eNodeStateComplete);
    EXPECT_EQ(idles->FindGroup(Symbol(("DlgContext" + std::to_string(counting->GetID())).c_str())).get(), nullptr);
    EXPECT_EQ(Count("idle"), 3);

    // Without the idle manager: the warning, and the node completes.
    GetDlgManager()->StopDlg(one, true, false);
    GetDlgManager()->StopDlg(two, true, false);
    IdleManager::Shutdown();
    Ptr<DlgNodeInstance> lost = Instance("idle.dlog", "idle");
    EXPECT_EQ(lost->Execute(), eNodeStateComplete);
    EXPECT_EQ(LinesWith("Warning, Idle Node Instance unable to find idle group.  Not initiating idle..."), 1);
}

// ---- Shutdown -----------------------------------------------------------------------------------

TEST_F(DlgChorePlayer, ShutdownAfterEveryControllerIsKilledLeavesNothingDangling) {
    FileChore("talk.chore", 5.0f);
    FileChore("walk.chore", 5.0f);
    FileChore("lean.chore", 5.0f);
    Dlg dlg;
    Exchange(dlg, "say", "talk.chore", 1);
    Node<DlgNodeChore>(dlg, "walk")->mChore = Handle<Chore>(String("walk.chore"));
    auto *idle = Node<DlgNodeIdle>(dlg, "idle", "hold");
    idle->mhIdle = Handle<Chore>(String("lean.chore"));
    Node<DlgNodeWait>(dlg, "hold")->AddCondition(new DlgConditionInput());
    Store(dlg, "all.dlog");
    const int32_t a = Start("all.dlog", "say"), b = Start("all.dlog", "walk"), c = Start("all.dlog", "idle");
    Frame();
    ASSERT_TRUE(Running(a));
    ASSERT_TRUE(Running(b));
    ASSERT_TRUE(Running(c));
    // The engine's order: every controller is killed first, then the dialogs go.
    PlaybackController::KillAll();
    DlgManager::Shutdown();
    IdleManager::Shutdown();
    PlaybackController::UpdateAll(kStep, kStep);
    EXPECT_EQ(GetDlgManager(), nullptr);
}

} // namespace
