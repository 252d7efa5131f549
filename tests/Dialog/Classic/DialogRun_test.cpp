// The classic dialog runtime: the manager's queue and frame step, the dialog UI's callbacks and
// timed texts, the run, dialog, branch and item instances, and the script functions that drive
// them. Dialog resources are built in memory with the resource's own editing calls and entered in
// the object cache; exchanges without a chore play as timed text (without lines they end on the
// frame after they start). Expected shuffle orders come from tests/Dialog/Classic/shuffle_model.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Animation/Chores/Chore.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/Periodic.h"
#include "Dialog/Classic/DialogElementInstances.h"
#include "Dialog/Classic/DialogInstance.h"
#include "Dialog/Classic/DialogManager.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Classic/DialogUI.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "GameApp/EngineSubsystems.h"
#include "Language/TimedText.h"
#include "Platform/CRT/WinCRT.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Dialog/Classic/ClassicDialogTestSupport.h"

namespace classic_dialog_run_test {

// One log shared by the listeners of this file, kept as a function-local static so that plain
// callback functions can reach it. It outlives a test, which is why SetUp empties it. Entries
// stand in call order, so callbacks from different lists can be checked as one sequence.
std::vector<std::string> &Heard() {
    static std::vector<std::string> heard;
    return heard;
}
// The tag is a template parameter because a callback receives nothing but the id: each letter
// becomes a separate plain function. Hear<'D'>(1) records "D1".
template <char Tag> void Hear(int32_t id) { Heard().push_back(std::string(1, Tag) + std::to_string(id)); }
// Makes a new callback object per registration. The tests hand it to a callback list and do not
// delete it, so the receiving list is relied on to own it.
template <char Tag> FunctionBase *Listener() { return new Function1<int32_t>(&Hear<Tag>); }

class ClassicRun : public classic_dialog_test::ClassicDialogFixture {
protected:
    void SetUp() override {
        ClassicDialogFixture::SetUp();
        // A fatal assertion inside the base SetUp only returns from that function, so without this
        // check the script below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        // The script-side counterpart of Heard: entries gather in the global "calls", each closed
        // by a semicolon, so logging B1 and then I1 gives "B1;I1;".
        ASSERT_EQ(Run("calls = '' function log(t) calls = calls .. t .. ';' end"), "");
        // Both logs are emptied last, so nothing written during setup can match what a test looks
        // for.
        Heard().clear();
        mLog.Clear();
    }

    std::string Calls() { return Global("calls"); }
    void Frames(int n) {
        for (int i = 0; i < n; ++i)
            Frame();
    }

    // A resource "talk.dlg": dialog "chat" whose START branch has one enter item "hello" and
    // the items "ask" and "bye" (bye leaves the dialog), a branch "side" with one item "back"
    // (leaves the branch), and a solo item "shout".
    DialogResource *MakeTalk(const char *name = "talk.dlg") {
        auto *res = new DialogResource();
        res->mName = String(name);
        DialogDialog *chat = res->AddDialog();
        chat->mName = String("chat");
        // A dialog fresh from AddDialog already has a branch at index 0, so START is made by
        // naming that one and only "side" needs AddBranch.
        DialogBranch *start = chat->GetBranch(0);
        start->mName = String("START");
        Item(start->AddEnterItem(), "hello");
        Item(start->AddItem(), "ask");
        Item(start->AddItem(), "bye")->mExitTrigger = 2;
        DialogBranch *side = chat->AddBranch();
        side->mName = String("side");
        Item(side->AddItem(), "back")->mExitTrigger = 1;
        Item(res->AddSoloItem(), "shout");
        // Handles find the resource by this name. The cache and the caller share one object, so
        // edits a test makes through the returned pointer show in later runs, as when a test
        // clears mbSpoken between two runs.
        mpCache->AddCachedObject(String(name), res);
        return res;
    }
    Handle<DialogResource> Talk(const char *name = "talk.dlg") { return Handle<DialogResource>(String(name)); }
    // Needs MakeTalk to have registered "talk.dlg" first. The result is the new run's id, or -1
    // when the request is refused.
    int32_t RunTalk(const char *what, const char *branch = "") {
        return DialogManager::Get().RunDialog(Talk(), String(what), String(branch));
    }
    // Each entry is followed by a space, the last one included, so "D1" and "I1" give "D1 I1 " and
    // expected strings must end in a space too.
    std::string Joined() {
        std::string all;
        for (const std::string &s : Heard())
            all += s + " ";
        return all;
    }
    // A finished console line (its text without the closing line break) on the channel.
    bool Logged(std::string text, const char *channel = "Dialog System") {
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        // Searches what was logged since the last Clear, and text and channel must both match in
        // full. A test that cares which call wrote a line has to clear mLog just before that call.
        for (const scene_test::LoggedLine &line : mLog.Get())
            if (line.text == text && line.channel == channel)
                return true;
        return false;
    }
};

// ---- Manager ------------------------------------------------------------------------------------

TEST_F(ClassicRun, ARunIsKnownAtOnceAndStartsAtTheEndOfTheNextUpdate) {
    MakeTalk();
    DialogUI::Get().ReplaceCallback(DialogUI::Get().mDlgBeginCallbacks, Listener<'D'>());
    DialogUI::Get().AppendCallback(DialogUI::Get().mItemBeginCallbacks, Listener<'I'>());
    const int32_t id = RunTalk("chat");
    EXPECT_EQ(id, 1);
    EXPECT_NE(DialogManager::Get().GetDialogInstance(id), nullptr) << "known while it waits";
    EXPECT_TRUE(DialogManager::Get().IsAnyDialogActive());
    // RunDialog only queues the run. The current id stays -1 until an update has started it,
    // although the instance can already be looked up.
    EXPECT_EQ(DialogManager::Get().GetCurrentID(), -1);
    EXPECT_TRUE(Heard().empty());
    Frame();
    EXPECT_EQ(Joined(), "D1 I1 ") << "begin callbacks, then the run (its enter item begins)";
    EXPECT_EQ(DialogManager::Get().GetCurrentID(), id);
}

TEST_F(ClassicRun, OfTwoDialogRunsInOneFrameOnlyTheSecondStartsAndTheFirstsWaitersHearItsEnd) {
    MakeTalk();
    DialogUI::Get().ReplaceCallback(DialogUI::Get().mDlgBeginCallbacks, Listener<'D'>());
    const int32_t first = RunTalk("chat");
    DialogInstance *waiting = DialogManager::Get().GetDialogInstance(first);
    ASSERT_NE(waiting, nullptr);
    waiting->GetFinishCallbacks().AddTail(Listener<'F'>());
    const int32_t second = RunTalk("chat");
    // No frame has passed yet, so F1 can only come from the second RunDialog call, which drops the
    // waiting run on the spot. D1 never appears because the first run was never started.
    EXPECT_EQ(Joined(), "F1 ") << "the replaced run is destroyed and its waiters hear it";
    EXPECT_EQ(DialogManager::Get().GetDialogInstance(first), nullptr);
    Frame();
    EXPECT_EQ(Joined(), "F1 D2 ");
    EXPECT_EQ(DialogManager::Get().GetCurrentID(), second);
}

TEST_F(ClassicRun, ASoloItemThatIsNotSpokenHasNeitherBeginNorEndCallbacks) {
    DialogResource *res = MakeTalk();
    DialogUI::Get().ReplaceCallback(DialogUI::Get().mDlgBeginCallbacks, Listener<'D'>());
    DialogUI::Get().ReplaceCallback(DialogUI::Get().mDlgEndCallbacks, Listener<'E'>());
    const int32_t loud = RunTalk("shout");
    // One frame starts the item and the next ends it; the others are slack and must add no further
    // callbacks.
    Frames(4);
    EXPECT_EQ(Joined(), "D" + std::to_string(loud) + " E" + std::to_string(loud) + " ");
    Heard().clear();
    // Changes the cached resource itself, so the next run of the same item picks it up.
    res->FindSoloItemByName(String("shout"), false)->mbSpoken = false;
    const int32_t quiet = RunTalk("shout");
    EXPECT_EQ(DialogManager::Get().GetCurrentID(), -1);
    Frames(4);
    EXPECT_EQ(Joined(), "");
    // The missing instance gives the empty log its meaning: the run was taken from the queue and
    // finished, and did not just sit there waiting.
    EXPECT_EQ(DialogManager::Get().GetDialogInstance(quiet), nullptr) << "it ran and ended";
}

TEST_F(ClassicRun, IdsWrapFromTheLargestToOneSkippingIdsInUse) {
    MakeTalk();
    DialogManager &manager = DialogManager::Get();
    // Puts the counter on its last value. The next run takes kMaxID and the counter wraps to 1,
    // not to 0 or a negative number.
    manager.miNextID = DialogManager::kMaxID;
    EXPECT_EQ(RunTalk("shout"), DialogManager::kMaxID);
    EXPECT_EQ(manager.miNextID, 1);
    // Exactly one frame: the solo item has started and still holds kMaxID. After a second frame it
    // would have ended and its id would be free again.
    Frame();
    // Forces a collision: the counter points at an id in use, so the allocation must step over it,
    // wrap, and hand out 1.
    manager.miNextID = DialogManager::kMaxID;
    EXPECT_EQ(RunTalk("shout"), 1) << "the largest id is running";
}

TEST_F(ClassicRun, TheFourMessagesExactly) {
    DialogResource *res = MakeTalk();
    // A solo item with the dialog's name makes "chat" ambiguous, which must be refused and not
    // settled in favour of one of the two.
    Item(res->AddSoloItem(), "chat");
    DialogManager &manager = DialogManager::Get();
    EXPECT_EQ(manager.RunDialog(Handle<DialogResource>(), String("chat"), String()), -1);
    EXPECT_TRUE(Logged("Invalid handle to DialogResource\n"));
    EXPECT_EQ(RunTalk("chat"), -1);
    EXPECT_TRUE(Logged("Error: Dialog resource \"talk.dlg\" has both a dialog and solo item with name \"chat\"\n"));
    EXPECT_EQ(RunTalk("nothing"), -1);
    EXPECT_TRUE(Logged("Error: Dialog resource \"talk.dlg\" has neither a dialog nor solo item with name \"nothing\"\n"));
    // The three refused calls must return before an id is drawn, so the counter still stands at
    // its first value.
    EXPECT_EQ(manager.miNextID, 1) << "no id was used up";
}

TEST_F(ClassicRun, ContinuingTheDialogThatRunsWritesTheTwiceLine) {
    MakeTalk();
    const int32_t id = RunTalk("chat");
    Frame();
    // Drops what starting the run logged, so the line checked below belongs to ContinueDialog.
    mLog.Clear();
    // The name is given in capitals and still counts as the running dialog, so the comparison
    // ignores case. The call answers true although it starts nothing: the start id checked below
    // stays -1.
    EXPECT_TRUE(DialogManager::Get().ContinueDialog(id, String("CHAT"), String()));
    EXPECT_TRUE(Logged("trying to run dialog twice\n"));
    EXPECT_EQ(DialogManager::Get().GetStartID(), -1);
    // An id that belongs to no run is refused, even with a valid dialog name.
    EXPECT_FALSE(DialogManager::Get().ContinueDialog(id + 5, String("chat"), String()));
}

TEST_F(ClassicRun, WithTheGraphSystemOnTheUpdateDoesNothing) {
    MakeTalk();
    // Switched on before the request: RunDialog still accepts and numbers the run, and only the
    // frame step is held back.
    SetDialog20Enabled(true);
    DialogUI::Get().ReplaceCallback(DialogUI::Get().mDlgBeginCallbacks, Listener<'D'>());
    const int32_t id = RunTalk("chat");
    Frames(3);
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(DialogManager::Get().GetStartID(), id) << "requested, never started";
}

TEST_F(ClassicRun, StoppingWaitingAndRunningRuns) {
    MakeTalk();
    DialogManager &manager = DialogManager::Get();
    const int32_t solo = RunTalk("shout");
    // Stopping depends on the run's state. One that has not started is gone when the call returns,
    // while a started one is only marked and stays reachable until the next update.
    EXPECT_TRUE(manager.StopDialog(solo)) << "a waiting run is destroyed at once";
    EXPECT_EQ(manager.GetDialogInstance(solo), nullptr);
    const int32_t id = RunTalk("chat");
    Frame();
    EXPECT_TRUE(manager.StopDialog(id));
    EXPECT_NE(manager.GetDialogInstance(id), nullptr) << "a running one goes one update later";
    // The run has already been told to stop, and asking again through EndAllDialogs does not
    // remove it early either: it still counts as active until the frame below.
    manager.EndAllDialogs();
    EXPECT_TRUE(manager.IsAnyDialogActive());
    Frame();
    EXPECT_EQ(manager.GetDialogInstance(id), nullptr);
    EXPECT_FALSE(manager.IsAnyDialogActive());
    EXPECT_FALSE(manager.StopDialog(id));
}

// A script run inside the update releases everything (scene teardown): nothing is used after it
// was destroyed (the sanitiser run of this test is the check).
TEST_F(ClassicRun, ReleasingEverythingFromACallbackInsideTheUpdateIsSafe) {
    MakeTalk();
    ASSERT_EQ(Run("function OnItem(id) log('item ' .. id) DialogRun('talk', 'shout') DialogStopAll() end"), "");
    DialogUI::Get().AppendCallback(DialogUI::Get().mItemBeginCallbacks, Listener<'I'>());
    // A local struct with a static member gives a plain function whose address Function1 can take,
    // without adding a name to the namespace.
    struct Release {
        static void All(int32_t) { DialogManager::Get().StopAllDialogs(); }
    };
    // Appended after the 'I' listener, so the listener records the item before this callback stops
    // everything.
    DialogUI::Get().AppendCallback(DialogUI::Get().mItemBeginCallbacks, new Function1<int32_t>(&Release::All));
    RunTalk("chat");
    RunTalk("shout");
    Frames(3);
    EXPECT_FALSE(DialogManager::Get().IsAnyDialogActive());
    // Only the first run's enter item got as far as its begin callback. The queued "shout", id 2,
    // was dropped by the release and so never adds "I2".
    EXPECT_EQ(Joined(), "I1 ");
}

// ---- Dialog UI ----------------------------------------------------------------------------------

TEST_F(ClassicRun, ItemBeginCallbacksAppendAndDialogBeginOnesReplace) {
    MakeTalk();
    ASSERT_EQ(Run("function B(id) log('B' .. id) end function I(id) log('I' .. id) end "
                  "DialogUISetDlgBeginCallback('B') DialogUISetDlgBeginCallback('B') "
                  "DialogUISetItemBeginCallback('I') DialogUISetItemBeginCallback('I')"),
              "");
    RunTalk("chat");
    Frame();
    // One item begins in this frame, so the two I1 entries stand for two registrations in the
    // list. The single B1 shows that the second dialog-begin registration took the place of the
    // first.
    EXPECT_EQ(Calls(), "B1;I1;I1;");
}

TEST_F(ClassicRun, ACallbackThatReRegistersDuringTheCallIsSafe) {
    MakeTalk();
    // B replaces the list it is being called from. The call in progress must get through that
    // change, and C must not be called in the same round.
    ASSERT_EQ(Run("function B(id) log('B' .. id) DialogUISetDlgBeginCallback('C') end "
                  "function C(id) log('C' .. id) end DialogUISetDlgBeginCallback('B')"),
              "");
    RunTalk("chat");
    Frame();
    RunTalk("chat");
    Frame();
    // C is first heard with run 2: a registration made during a callback counts from the next
    // dialog start, so "C1" is absent.
    EXPECT_EQ(Calls(), "B1;C2;");
}

TEST_F(ClassicRun, TwoTimedTextsDoneInOneFrameBothGo) {
    DialogUI &ui = DialogUI::Get();
    // Three texts with ids 40, 41 and 42 and no exchange behind them; only their place in the list
    // and the finished flag matter here.
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(ui.AddTimedText(40 + i, Ptr<DialogExchange>()), nullptr);
    ui.GetTimedTexts()[0]->mbFinished = true;
    // The two finished texts are neighbours on purpose. Removing entry 0 moves entry 1 into its
    // place, so a loop that stepped on after each removal would skip the second one and leave 41
    // behind.
    ui.GetTimedTexts()[1]->mbFinished = true;
    ui.PeriodicCall();
    ASSERT_EQ(ui.GetTimedTexts().GetSize(), 1);
    EXPECT_EQ(ui.GetTimedTexts()[0]->miDlgInstanceID, 42);
    // The lookup by id has to agree with the list after the removal, also for the entry whose
    // index changed from 2 to 0.
    EXPECT_EQ(ui.FindTimedText(42), ui.GetTimedTexts()[0].get());
    EXPECT_EQ(ui.FindTimedText(40), nullptr);
}

// Closing every scene (a return to the title, a save game being restored, the engine's shutdown)
// deletes the dialog UI's timed texts through the engine's hook and stops every run; with the
// graph system on, the classic UI is left to itself.
TEST_F(ClassicRun, ClosingEverySceneClearsTheTimedTextsAndStopsTheRuns) {
    MakeTalk();
    DialogUI &ui = DialogUI::Get();
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    ASSERT_NE(hooks.mpDialogUIClear, nullptr) << "the engine's shutdown and restore reach the UI";
    const int32_t id = RunTalk("chat");
    Frame();
    ASSERT_NE(DialogManager::Get().GetDialogInstance(id), nullptr);
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(ui.AddTimedText(id, Ptr<DialogExchange>()), nullptr);
    // Measured and not fixed at 2, because the running dialog may be showing a timed text of its
    // own.
    const int32_t playing = ui.GetTimedTexts().GetSize();
    ASSERT_GE(playing, 2) << "the two added, beside what the run itself shows";

    // The hook is shared by the whole process, so the old pointer is kept and put back. Otherwise
    // the second shutdown below, and later tests, would still see the graph system as on.
    bool (*const previous)() = hooks.mpIsDialog20Enabled;
    // A lambda without captures converts to the plain function pointer the hook holds.
    hooks.mpIsDialog20Enabled = [] { return true; };
    Scene::ShutdownAll();
    hooks.mpIsDialog20Enabled = previous;
    EXPECT_EQ(ui.GetTimedTexts().GetSize(), playing) << "the graph system's reset is not the classic UI's";

    Scene::ShutdownAll();
    EXPECT_EQ(ui.GetTimedTexts().GetSize(), 0);
    EXPECT_EQ(ui.FindTimedText(id), nullptr);
    // A started run goes in the update after it was stopped, so the instance is checked only after
    // one more frame.
    Frame();
    EXPECT_EQ(DialogManager::Get().GetDialogInstance(id), nullptr);
    EXPECT_FALSE(DialogManager::Get().IsAnyDialogActive());

    // The hook alone, as the shutdown's and the restore's steps call it.
    ASSERT_NE(ui.AddTimedText(7, Ptr<DialogExchange>()), nullptr);
    hooks.mpDialogUIClear();
    EXPECT_EQ(ui.GetTimedTexts().GetSize(), 0);
    hooks.mpDialogUIClear(); // nothing left: nothing happens
    EXPECT_EQ(ui.GetTimedTexts().GetSize(), 0);
}

// With the runtime state in place an item's visibility is the availability a short-lived item
// instance answers from the item's runtime set, which asking creates.
TEST_F(ClassicRun, AnItemsVisibilityIsItsRuntimeAvailability) {
    DialogResource *res = MakeTalk();
    DialogDialog *chat = res->FindDialogByName(String("chat"));
    DialogBranch *start = chat->GetStartBranch();
    DialogItem *ask = start->FindItemByName(DialogBranch::eItems, String("ask"));
    ASSERT_NE(ask, nullptr);
    PropertySet *logic = DialogManager::Get().GetRuntimeLogic().GetObject();
    ASSERT_NE(logic, nullptr);
    // The key of an item's runtime set is its uid written in decimal, so an item with uid 1234
    // would be found under "1234".
    const Symbol setName(String(std::to_string(ask->mUID).c_str()));
    // Has to stand before the first IsVisible, since that question creates the set and the check
    // would then find it.
    EXPECT_EQ(logic->GetKeyValuePtr<PropertySet>(setName, false), nullptr) << "the item never ran";
    EXPECT_TRUE(ask->IsVisible());
    PropertySet *itemSet = logic->GetKeyValuePtr<PropertySet>(setName, false);
    ASSERT_NE(itemSet, nullptr) << "asking made the item's runtime set";
    // Starts false, so only a value really read from the set can make the check below pass.
    bool visible = false;
    EXPECT_TRUE(itemSet->GetKeyValue<bool>(Symbol(DialogItemInstance::kVisibleKey), visible, 0));
    EXPECT_TRUE(visible);
    {
        // The instance lives only inside this block. The item staying hidden afterwards shows that
        // the state is held by the runtime set and not by the instance.
        DialogItemInstance instance(ask, String(), -1, 0);
        instance.SetVisible(false);
    }
    EXPECT_FALSE(ask->IsVisible()) << "the runtime set says hidden";
    EXPECT_FALSE(ask->IsAvailable());
    {
        // Undoes the hiding. The dependency cases below need "ask" to be visible by itself, or
        // they would fail for the wrong reason.
        DialogItemInstance instance(ask, String(), -1, 0);
        instance.SetVisible(true);
    }
    EXPECT_TRUE(ask->IsVisible());

    // Branches whose every item depends on the other branch: each asks the other while being
    // asked, so neither is satisfied, and the question ends.
    DialogBranch *side = chat->FindBranchByName(String("side"));
    DialogItem *back = side->FindItemByName(DialogBranch::eItems, String("back"));
    DialogItem *bye = start->FindItemByName(DialogBranch::eItems, String("bye"));
    ask->mDependentVisBranch = "side";
    bye->mDependentVisBranch = "side";
    back->mDependentVisBranch = "START";
    EXPECT_FALSE(ask->IsVisible());
    EXPECT_FALSE(bye->IsVisible());
    EXPECT_FALSE(back->IsVisible());
    // Cutting one link opens the circle: "back" no longer asks START, so it is visible, which
    // satisfies "side" and in turn "ask".
    back->mDependentVisBranch = "";
    EXPECT_TRUE(ask->IsVisible()) << "side's item is visible now";
    // Items that depend on their own branch: the branch is being asked when they are.
    ask->mDependentVisBranch = "start";
    // "start" and "Start" both have to find the branch named "START", so branch names are matched
    // without regard to case. With both items depending on their own branch, none is left that
    // could satisfy it.
    bye->mDependentVisBranch = "Start";
    EXPECT_FALSE(ask->IsVisible());
    EXPECT_FALSE(bye->IsVisible());
    bye->mDependentVisBranch = "";
    EXPECT_TRUE(ask->IsVisible()) << "bye, visible without a dependency, satisfies the branch";
}

// ---- Item playback modes ------------------------------------------------------------------------

class ItemModes : public ClassicRun {
protected:
    // Builds a resource with one solo item "m" of the given mode and number of exchanges. Each
    // call registers a new resource under the same name, so a table of cases can call it in a loop
    // and handles by name follow the latest one.
    DialogItem *ModeItem(int32_t mode, int exchanges) {
        mpRes = new DialogResource();
        mpRes->mName = String("modes.dlg");
        DialogItem *item = Item(mpRes->AddSoloItem(), "m", exchanges);
        item->mPlaybackMode.mVal = mode;
        mpCache->AddCachedObject(String("modes.dlg"), mpRes);
        return item;
    }
    // The resource of the latest ModeItem call. The same pointer is given to the cache, so the
    // fixture does not delete it.
    DialogResource *mpRes = nullptr;
};

TEST_F(ItemModes, SequentialModes) {
    struct Case {
        int32_t mode;
        int32_t hidden; // index of an exchange made invisible (-1 none)
        // The exchange index expected before each advance. With exchange 1 hidden, mode 0 goes 0,
        // 2 and back to 0; modes 1 and 2 run 0, 1, 2 and stay at 2; mode 6 stays at 0.
        std::vector<int32_t> plays;
        // The item's visible flag after the advance of the same position. In mode 2 with three
        // exchanges it turns off at the third entry, that is once the last exchange has been
        // played and not when it is reached.
        std::vector<int> visible;
    } cases[] = {
        {0, 1, {0, 2, 0, 2, 0}, {1, 1, 1, 1, 1}},
        {1, -1, {0, 1, 2, 2, 2}, {1, 1, 1, 1, 1}},
        {2, -1, {0, 1, 2, 2, 2}, {1, 1, 0, 0, 0}},
        {6, -1, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        DialogItem *item = ModeItem(c.mode, 3);
        if (c.hidden >= 0) {
            DialogExchange *e = item->GetExchange(c.hidden);
            e->mFlags.Set(DialogBase::kHasRule);
            // A condition on a key the game logic does not hold is false.
            e->GetRule()->mConditions.GetItem(String("never_set_key"), true);
            // Guards the setup: if the condition did not hide the exchange, the row would test a
            // plain 0, 1, 2 sequence.
            ASSERT_FALSE(e->IsVisible());
        }
        DialogItemInstance inst(item, String(), -1, -998);
        for (size_t k = 0; k < c.plays.size(); ++k) {
            EXPECT_EQ(inst.GetCurrentExchangeIndex(), c.plays[k]) << "mode " << c.mode << " play " << k;
            inst.AdvanceToNextExchange();
            // Declared anew for each play, so an earlier answer cannot carry over into this check.
            bool visible = false;
            inst.GetRuntimeProps()->GetKeyValue<bool>(Symbol("dlg visible"), visible, 1);
            EXPECT_EQ(visible, c.visible[k] != 0) << "mode " << c.mode << " play " << k;
        }
        // Runtime state is held by the manager and outlives the instance, so it is cleared to keep
        // one row's progress away from the next.
        DialogManager::Get().ClearRuntimeState();
    }
}

TEST_F(ItemModes, ShuffleModesFollowTheModelOfTheRuleAndTheRuntimeGenerator) {
    // Printed by tests/Dialog/Classic/shuffle_model.py.
    struct Case {
        int32_t mode;
        uint32_t seed;
        // Ten plays of four exchanges go beyond one round. In mode 3 each full group of four holds
        // every exchange once, as in 0 2 1 3 then 1 2 0 3 for seed 1. Modes 4 and 5 play a single
        // round and then stay on its last exchange. Every row opens with exchange 0.
        std::vector<int32_t> plays;
        // Only mode 5 turns the flag off, and it does so with the fourth advance, when the round
        // is used up.
        std::vector<int> visible;
    } cases[] = {
        {3, 1u, {0, 2, 1, 3, 1, 2, 0, 3, 2, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {3, 7u, {0, 2, 1, 3, 1, 0, 3, 2, 3, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {3, 12345u, {0, 2, 3, 1, 0, 3, 2, 1, 3, 2}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {4, 1u, {0, 2, 1, 3, 3, 3, 3, 3, 3, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {4, 7u, {0, 2, 1, 3, 3, 3, 3, 3, 3, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {4, 12345u, {0, 2, 1, 3, 3, 3, 3, 3, 3, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {5, 1u, {0, 2, 1, 3, 3, 3, 3, 3, 3, 3}, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {5, 7u, {0, 2, 1, 3, 3, 3, 3, 3, 3, 3}, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {5, 12345u, {0, 2, 3, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        DialogItem *item = ModeItem(c.mode, 4);
        // Seeded right before the instance is made, because the expected orders depend on each
        // draw from here on. A random draw added between this line and the last advance would
        // shift the rows.
        WinCRT::SRand(c.seed);
        DialogItemInstance inst(item, String(), -1, -998);
        for (size_t k = 0; k < c.plays.size(); ++k) {
            EXPECT_EQ(inst.GetCurrentExchangeIndex(), c.plays[k]) << "mode " << c.mode << " seed " << c.seed << " play " << k;
            inst.AdvanceToNextExchange();
            bool visible = false;
            inst.GetRuntimeProps()->GetKeyValue<bool>(Symbol("dlg visible"), visible, 1);
            EXPECT_EQ(visible, c.visible[k] != 0) << "mode " << c.mode << " seed " << c.seed << " play " << k;
        }
        DialogManager::Get().ClearRuntimeState();
    }
    // The generator is shared, so it is set back to 1, the seed the C runtime uses when none is
    // given, and later tests do not inherit the state left by the last row.
    WinCRT::SRand(1);
}

TEST_F(ItemModes, TheSecondPlayOfAnExchangeCallsTheRepeatedCallbackWithItsUid) {
    // With mode 1 and a single exchange the item stays on exchange 0, so the second run must
    // repeat it.
    DialogItem *item = ModeItem(1, 1);
    const uint32_t uid = item->GetExchange(0)->mUID;
    ASSERT_EQ(Run("function cb(uid) log('again ' .. uid) end DialogSetExchangeRepeatedCallback('cb')"), "");
    // Two separate runs, with no clearing of the runtime state in between: the memory of the first
    // play has to outlast the instance that made it.
    for (int play = 0; play < 2; ++play) {
        const int32_t id = DialogManager::Get().RunDialog(Handle<DialogResource>(String("modes.dlg")), String("m"), String());
        Frames(4);
        EXPECT_EQ(DialogManager::Get().GetDialogInstance(id), nullptr);
    }
    // One entry for two plays: the first play is silent and the second reports the exchange's uid,
    // not the run's id.
    EXPECT_EQ(Calls(), "again " + std::to_string(uid) + ";");
}

TEST_F(ItemModes, EndingAnExchangeTwiceNotifiesOnce) {
    DialogItem *item = ModeItem(0, 1);
    DialogUI::Get().AppendCallback(DialogUI::Get().mExchangeEndCallbacks, Listener<'X'>());
    // The id 9 is made up and no run stands behind it; it only has to come back in the callback as
    // "X9".
    DialogItemInstance inst(item, String(), 9, -998);
    inst.Execute();
    inst.EndExchange(true);
    // The first call has already ended the exchange, so this one must find nothing to end and
    // leave the callbacks alone.
    inst.EndExchange(true);
    EXPECT_EQ(Joined(), "X9 ");
    // Execute went through the shared dialog UI, which outlives this local instance, so the UI is
    // emptied while the instance still exists.
    DialogUI::Get().Clear();
}

// ---- Branches, jumps and exits ------------------------------------------------------------------

TEST_F(ClassicRun, ChoicesJumpsAndExits) {
    DialogResource *res = MakeTalk();
    DialogBranch *start = res->FindDialogByName(String("chat"))->GetStartBranch();
    // The link is followed once the chosen item has played. It turns "ask" into the way from START
    // to "side".
    start->FindItemByName(DialogBranch::eItems, String("ask"))->mBranchLink = String("side");
    DialogUI::Get().ReplaceCallback(DialogUI::Get().mNewChoiceCallbacks, Listener<'C'>());
    DialogUI::Get().AppendCallback(DialogUI::Get().mBranchBeginCallbacks, Listener<'B'>());
    DialogUI::Get().AppendCallback(DialogUI::Get().mBranchEndCallbacks, Listener<'E'>());
    const int32_t id = RunTalk("chat");
    Frames(3);
    DialogInstance *run = DialogManager::Get().GetDialogInstance(id);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(Joined(), "B1 C1 ") << "the enter item played, then the choices";
    ASSERT_EQ(run->GetNumChoices(), 2);
    EXPECT_EQ(run->GetChoiceName(0), String("ask"));
    // Background chore priorities rise by 10 per nested level: START has -978, the item chosen in
    // it -968, and the branch that item jumps to -958.
    EXPECT_EQ(run->GetActiveBranchInstance()->mBGChorePriority, -978);
    // A refused index must change nothing: the valid choice made right after these two calls still
    // has to work.
    EXPECT_FALSE(run->SelectChoice(2)) << "outside the choices";
    EXPECT_FALSE(run->SelectChoice(-1));
    ASSERT_TRUE(run->SelectChoice(0));
    EXPECT_EQ(run->GetCurrentItemInstance()->mBGChorePriority, -968);
    Frames(3);
    ASSERT_NE(run->GetActiveBranchInstance(), nullptr);
    EXPECT_EQ(run->GetActiveBranchInstance()->mpElement->mName, String("side"));
    EXPECT_EQ(run->GetActiveBranchInstance()->mBGChorePriority, -958);
    ASSERT_EQ(run->GetNumChoices(), 1);
    ASSERT_TRUE(run->SelectChoice(0)); // "back": exit trigger 1 pops to START
    Frames(3);
    EXPECT_EQ(run->GetActiveBranchInstance()->mpElement->mName, String("START"));
    ASSERT_EQ(run->GetNumChoices(), 2);
    ASSERT_TRUE(run->SelectChoice(1)); // "bye": exit trigger 2 ends the dialog
    Frames(3);
    EXPECT_EQ(DialogManager::Get().GetDialogInstance(id), nullptr);
    // Traced: START begins and offers choices (B1 C1), then "side" does the same (B1 C1). "back"
    // ends "side" (E1) and START offers its choices again (C1) without a second begin, since it
    // was only covered and not closed. "bye" ends START (E1).
    EXPECT_EQ(Joined(), "B1 C1 B1 C1 E1 C1 E1 ");
}

TEST_F(ClassicRun, AJumpToAMissingBranchWritesTheLineAndPops) {
    DialogResource *res = MakeTalk();
    // The name is looked up only when the jump is made, so the dialog starts and offers its
    // choices as usual, and the error appears after the choice.
    res->FindDialogByName(String("chat"))->GetStartBranch()->FindItemByName(DialogBranch::eItems, String("ask"))->mBranchLink =
        String("nowhere");
    const int32_t id = RunTalk("chat");
    Frames(3);
    ASSERT_TRUE(DialogManager::Get().GetDialogInstance(id)->SelectChoice(0));
    Frames(3);
    EXPECT_TRUE(Logged("Error, attempt to jump to branch nowhere failed, unable to find branch\n"));
    EXPECT_EQ(DialogManager::Get().GetDialogInstance(id), nullptr) << "the bottom branch popped ends the dialog";
}

TEST_F(ClassicRun, CyclicBranchLinksAreBoundedAndTheDialogEnds) {
    DialogResource *res = MakeTalk();
    DialogDialog *chat = res->FindDialogByName(String("chat"));
    // Together with the enter item added to "side" below, this makes a circle in which neither
    // branch needs a choice from the player, so nothing outside would stop it.
    chat->GetStartBranch()->GetItem(DialogBranch::eEnterItems, 0)->mBranchLink = String("side");
    DialogBranch *side = chat->FindBranchByName(String("side"));
    Item(side->AddEnterItem(), "loop")->mBranchLink = String("START");
    // Mode 0 starts over after the last exchange, so the enter item stays playable each time START
    // is entered and the circle does not dry up by itself.
    chat->GetStartBranch()->GetItem(DialogBranch::eEnterItems, 0)->mPlaybackMode.mVal = 0;
    const int32_t id = RunTalk("chat");
    // The limit belongs to the test: a dialog that went on for ever would fail the check below and
    // not hang the loop.
    for (int i = 0; i < 2000 && DialogManager::Get().GetDialogInstance(id) != nullptr; ++i)
        Frame();
    EXPECT_EQ(DialogManager::Get().GetDialogInstance(id), nullptr);
}

// ---- Background chores --------------------------------------------------------------------------

TEST_F(ClassicRun, BackgroundChoresAreSharedWithAStackOfPriorities) {
    MakeTalk();
    auto *chore = new Chore();
    chore->SetLength(5.0f);
    chore->mFlags = Flags(Chore::eFade | Chore::eLooping);
    mpCache->AddCachedObject(String("hum.chore"), chore);
    // Built directly and not through the manager, so the background chore calls are tested without
    // a frame step or a queue.
    DialogInstance run(Talk(), nullptr);
    run.mInstanceID = 77;
    ASSERT_TRUE(run.AddBGChore(String("hum.chore"), -998));
    const DialogInstance::BGChoreState *state = run.GetBGChore(String("hum.chore"));
    ASSERT_NE(state, nullptr);
    // Fetched once and used for the checks that follow, which shows that the second add and the
    // first remove work on this same controller.
    PlaybackController *c = state->mChorePBC.get();
    EXPECT_EQ(c->GetPriority(), -998);
    EXPECT_TRUE(c->TestFlags(PlaybackController::eLooping));
    EXPECT_TRUE(c->TestFlags(PlaybackController::eFadingIn));
    EXPECT_FLOAT_EQ(c->GetFadeDuration(), 0.25f);
    // A second add of the same chore stacks a priority and starts no second playback: -998, then
    // -978. Each remove takes one entry off, so the first remove brings back -998 and the chore
    // plays on.
    ASSERT_TRUE(run.AddBGChore(String("hum.chore"), -978));
    EXPECT_EQ(c->GetPriority(), -978);
    run.RemoveBGChore(String("hum.chore"));
    EXPECT_EQ(c->GetPriority(), -998);
    EXPECT_TRUE(run.HasBGChore(String("hum.chore")));
    mLog.Clear();
    run.RemoveAllBGChores();
    EXPECT_FALSE(run.HasBGChore(String("hum.chore")));
    bool removed = false;
    // Compared by hand because Logged does not look at the level, and this line must have level 2
    // and an empty channel.
    for (const scene_test::LoggedLine &line : mLog.Get())
        removed = removed || (line.text == "Removing BG Chore: hum.chore" && line.level == 2 && line.channel.empty());
    EXPECT_TRUE(removed);
}

TEST_F(ClassicRun, ABackgroundChoreWithoutFadeOrLoopPlaysAndIsKilled) {
    MakeTalk();
    auto *chore = new Chore();
    chore->SetLength(5.0f);
    chore->mFlags = Flags(0u);
    mpCache->AddCachedObject(String("plain.chore"), chore);
    DialogInstance run(Talk(), nullptr);
    ASSERT_TRUE(run.AddBGChore(String("plain.chore"), -998));
    // Held by a counted pointer because RemoveBGChore drops the run's entry, and the controller
    // must still exist for its finished flag to be read.
    Ptr<PlaybackController> c = run.GetBGChore(String("plain.chore"))->mChorePBC;
    EXPECT_FALSE(c->TestFlags(PlaybackController::eLooping));
    EXPECT_FALSE(c->TestFlags(PlaybackController::eFadingIn));
    EXPECT_TRUE(c->TestFlags(PlaybackController::ePlaying));
    run.RemoveBGChore(String("plain.chore"));
    // No update has run since the removal: a chore without a fade is ended within the call itself.
    EXPECT_TRUE(c->TestFlags(PlaybackController::eFinished));
    EXPECT_FALSE(run.AddBGChore(String("missing.chore"), -998)) << "nothing registered";
    EXPECT_FALSE(run.HasBGChore(String("missing.chore")));
}

// ---- Script functions ---------------------------------------------------------------------------

TEST_F(ClassicRun, ScriptChoicesCountFromOneAndAnswerDefaultsOutside) {
    MakeTalk();
    ASSERT_EQ(Run("id = DialogRun('talk', 'chat')"), "");
    Frames(3);
    // Script counts choices from 1, so 1 is "ask", 2 is "bye", and 0 and 3 fall outside. The
    // refused selections stand before later queries and must not use up the choices.
    ASSERT_EQ(Run("n = DialogGetNumChoices(id) a = DialogGetChoiceName(id, 1) b = DialogGetChoiceName(id, 2) "
                  "z = DialogGetChoiceName(id, 0) o = DialogGetChoiceName(id, 3) m = DialogGetNumChoices(999) "
                  "s0 = DialogSelectChoice(id, 0) s3 = DialogSelectChoice(id, 3) u = DialogGetChoiceUserdata(id, 9) "
                  "t = DialogGetChoiceTexture(id, 1) d = DialogGetChoiceDispText(id, 5)"),
              "");
    EXPECT_EQ(Global("n"), "2");
    EXPECT_EQ(Global("a"), "ask");
    EXPECT_EQ(Global("b"), "bye");
    EXPECT_EQ(Global("z"), "");
    EXPECT_EQ(Global("o"), "");
    EXPECT_EQ(Global("m"), "-1");
    EXPECT_EQ(Global("s0"), "false");
    EXPECT_EQ(Global("s3"), "false");
    // The default depends on the kind of value: texts come back empty, userdata and textures as
    // nil, and a count for an unknown run as -1. Choice 9 does not exist, while choice 1 does and
    // simply has no texture.
    EXPECT_EQ(Global("u"), "nil");
    EXPECT_EQ(Global("t"), "nil");
    EXPECT_EQ(Global("d"), "");
    ASSERT_EQ(Run("ok = DialogSelectChoice(id, 2)"), "");
    EXPECT_EQ(Global("ok"), "true");
    Frames(3);
    // Without an argument the function asks about runs in general, so both forms are checked after
    // "bye" has closed the dialog.
    ASSERT_EQ(Run("r = DialogIsRunning(id) any = DialogIsRunning()"), "");
    EXPECT_EQ(Global("r"), "false");
    EXPECT_EQ(Global("any"), "false");
}

TEST_F(ClassicRun, RunAndWaitWakesAtTheEnd) {
    MakeTalk();
    ASSERT_EQ(Run("done = false"), "");
    Ptr<ScriptObject> thread = ScriptManager::StartThreadFromString("DialogRunAndWait('talk', 'shout') done = true");
    ASSERT_TRUE(thread);
    // Gives up the test's own reference: the sleeping thread has to be kept alive without it.
    thread = nullptr;
    EXPECT_EQ(Global("done"), "false");
    // The frame ends the run and the script update after it lets the woken thread go on. Six
    // rounds are the upper limit, so a thread that never wakes fails the check below.
    for (int i = 0; i < 6 && Global("done") == "false"; ++i) {
        Frame();
        ScriptManager::Update(0.1f);
    }
    EXPECT_EQ(Global("done"), "true");
    EXPECT_FALSE(DialogManager::Get().IsAnyDialogActive());
}

TEST_F(ClassicRun, ScriptRunControlRowsAndBadArguments) {
    MakeTalk();
    // Everything in this chunk runs before the first frame, so "shout" is only waiting: it counts
    // as running although there is no current id yet. 1e12 does not fit a 32-bit id and must be
    // refused, not cut down to some other run's id.
    ASSERT_EQ(Run("a = DialogRun('talk', 'shout') cur = DialogGetCurrentID() solo = DialogIsSoloItemRunning(a) "
                  "bad = DialogRun('talk') none = DialogRun(nil, 'chat') "
                  "st = DialogStop(-5) st2 = DialogStop(nil) c = DialogContinue(1e12, 'chat') "
                  "j = DialogJumpToBranch(nil, 'side') nm = DialogGetInstanceActiveDlgName(a) "
                  "DialogSetBranch(nil, 'chat', 'side') DialogAdvanceCurrentLine(-1) DialogAdvanceCurrentLine(12) "
                  "x, y = DialogSetBCEnterItemBehavior(1, 2) DialogSanityCheck()"),
              "");
    EXPECT_EQ(Global("a"), "1");
    EXPECT_EQ(Global("cur"), "nil");
    EXPECT_EQ(Global("solo"), "true");
    EXPECT_EQ(Global("bad"), "-1");
    EXPECT_EQ(Global("none"), "-1");
    EXPECT_EQ(Global("st"), "false");
    EXPECT_EQ(Global("st2"), "false");
    EXPECT_EQ(Global("c"), "false");
    EXPECT_EQ(Global("j"), "false");
    EXPECT_EQ(Global("nm"), "");
    // The function returns its arguments. Global gives strings, so "1" and "2" join to "12"; this
    // is not a sum.
    EXPECT_EQ(Global("x") + Global("y"), "12");
    EXPECT_EQ(DialogManager::Get().GetBehaviorFlags(), DialogManager::kBCEnterItemBehavior);
    ASSERT_EQ(Run("DialogSetBCItemExecuteBehavior() DialogSetBGChoreBehaviorVersion2() "
                  "DialogSetAllowDispTextForEmptyExchangesBehavior()"),
              "");
    // The three calls add their bits to the one already set, which makes the four low bits, 0xF.
    // None of them may replace the earlier flag.
    EXPECT_EQ(DialogManager::Get().GetBehaviorFlags(), 0xF);
    ASSERT_EQ(Run("id = DialogRun('talk', 'chat')"), "");
    Frames(3);
    ASSERT_EQ(Run("cur = DialogGetCurrentID() nm = DialogGetInstanceActiveDlgName(id) line = DialogLineIsRunning() "
                  "j = DialogJumpToBranch(nil, 'side')"),
              "");
    EXPECT_EQ(Global("cur"), Global("id"));
    EXPECT_EQ(Global("nm"), "chat");
    // The same call answered false earlier, when no dialog was running. A nil first argument now
    // stands for the current dialog, and the jump itself shows a few frames later.
    EXPECT_EQ(Global("j"), "true");
    Frames(2);
    DialogInstance *run = DialogManager::Get().GetCurrentInstance();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->GetActiveBranchInstance()->mpElement->mName, String("side"));
}

// Stopping from inside every callback: each run ends cleanly and nothing is used after it went.
TEST_F(ClassicRun, StoppingFromInsideEveryCallback) {
    MakeTalk();
    // One function sits in nine callback lists, so a stop whose own end callbacks call it again
    // can ask to stop a run that is already ending.
    ASSERT_EQ(Run("function S(id) log('stop ' .. id) DialogStop(id) end "
                  "DialogUISetNewChoiceCallback('S') DialogUISetDlgBeginCallback('S') DialogUISetDlgEndCallback('S') "
                  "DialogUISetBranchBeginCallback('S') DialogUISetBranchEndCallback('S') DialogUISetItemBeginCallback('S') "
                  "DialogUISetItemEndCallback('S') DialogUISetExchangeBeginCallback('S') DialogUISetExchangeEndCallback('S')"),
              "");
    RunTalk("chat");
    RunTalk("shout");
    Frames(6);
    EXPECT_FALSE(DialogManager::Get().IsAnyDialogActive());
    // Shows that the callbacks were really reached, since a run without them would pass the check
    // above as well. The exact order is left open.
    EXPECT_NE(Calls(), "");
}

TEST_F(ClassicRun, AnExchangeChorePlaysAtItsPriorityAndItsEndFinishesTheItem) {
    DialogResource *res = MakeTalk();
    auto *chore = new Chore();
    chore->SetLength(2.0f);
    mpCache->AddCachedObject(String("line.chore"), chore);
    // Set on the cached resource before the run is made, so the exchange plays this chore in place
    // of a timed text.
    res->FindSoloItemByName(String("shout"), false)->GetExchange(0)->mhChore.SetByName(String("line.chore"));
    DialogUI::Get().AppendCallback(DialogUI::Get().mExchangeEndCallbacks, Listener<'X'>());
    const int32_t id = RunTalk("shout");
    Frame();
    DialogInstance *run = DialogManager::Get().GetDialogInstance(id);
    ASSERT_NE(run, nullptr);
    ASSERT_NE(run->GetSoloItemInstance(), nullptr);
    PlaybackController *c = run->GetSoloItemInstance()->GetExchangeController();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetPriority(), 9900);
    EXPECT_FALSE(c->TestFlags(PlaybackController::eLooping));
    EXPECT_TRUE(DialogUI::Get().GetTimedTexts().IsEmpty()) << "a chore, not a timed text";
    // A solo item without a chore would end in this second frame, so the instance still being
    // there is the effect of the chore.
    Frame();
    EXPECT_NE(DialogManager::Get().GetDialogInstance(id), nullptr) << "it waits for its chore";
    // Only playback moves here, six steps of 1.0 for a length of 2.0, and no dialog update runs.
    // The end callback therefore comes from the controller finishing, while the run itself is
    // removed by the frame after it.
    for (int i = 0; i < 6; ++i)
        PlaybackController::UpdateAll(1.0f, 1.0f);
    EXPECT_EQ(Joined(), "X" + std::to_string(id) + " ");
    Frame();
    EXPECT_EQ(DialogManager::Get().GetDialogInstance(id), nullptr);
}

TEST_F(ClassicRun, AFallbackItemIsOfferedOnlyWhenTheOrdinaryItemsAreUnavailable) {
    DialogResource *res = MakeTalk();
    DialogBranch *start = res->FindDialogByName(String("chat"))->GetStartBranch();
    DialogItem *fallback = Item(start->AddItem(), "fallback");
    fallback->mbFallbackModeOn = true;
    const int32_t id = RunTalk("chat");
    Frames(3);
    DialogInstance *run = DialogManager::Get().GetDialogInstance(id);
    ASSERT_NE(run, nullptr);
    // The branch now holds three items, and the fallback one must be left out while the others can
    // be chosen.
    EXPECT_EQ(run->GetNumChoices(), 2) << "the ordinary items";
    for (const char *name : {"ask", "bye"}) {
        // The rule goes on the exchange and not on the item: an item whose only exchange is
        // unavailable is not offered either.
        DialogExchange *e = start->FindItemByName(DialogBranch::eItems, String(name))->GetExchange(0);
        e->mFlags.Set(DialogBase::kHasRule);
        e->GetRule()->mConditions.GetItem(String("never_set_key"), true);
    }
    DialogManager::Get().StopDialog(id);
    // The stopped run is removed by this update, after which the old pointer is dead; "run" is
    // therefore looked up again under the new id.
    Frame();
    const int32_t again = RunTalk("chat");
    Frames(3);
    run = DialogManager::Get().GetDialogInstance(again);
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->GetNumChoices(), 1);
    EXPECT_EQ(run->GetChoiceName(0), String("fallback"));
}

TEST_F(ClassicRun, TheTestCallbackNamesAGlobalThatIsNotAFunction) {
    ASSERT_EQ(Run("notfn = 3 function fn(a, b) log(a .. b) end DialogUISetDlgTestCallback('notfn')"), "");
    EXPECT_TRUE(Logged("Lua Function notfn can not be found!\n", "ScriptOutput"));
    ASSERT_EQ(Run("DialogUISetDlgTestCallback('fn')"), "");
    EXPECT_NE(DialogUI::Get().GetDlgTestCallbackRef(), 0);
    // The script function returns nothing, so the true result says that a callback was called and
    // is not the function's own answer.
    EXPECT_TRUE(DialogUI::Get().CallDlgTestCallback(String("a"), String("b")));
    ASSERT_EQ(Run("DialogUISetDlgTestCallback('')"), "");
    EXPECT_FALSE(DialogUI::Get().CallDlgTestCallback(String("a"), String("b")));
}

TEST_F(ClassicRun, ACallbackSetWhileItsGlobalIsUndefinedStaysSilent) {
    MakeTalk();
    // The function is looked up when the callback is set. "Later" gets its definition only
    // afterwards, so the registration never connects to it and the run calls nothing.
    ASSERT_EQ(Run("DialogUISetDlgBeginCallback('Later') function Later(id) log('later') end"), "");
    RunTalk("chat");
    Frame();
    EXPECT_EQ(Calls(), "");
}

TEST_F(ClassicRun, ContinueAndWaitAndWaitSleepUntilTheEnd) {
    MakeTalk();
    ASSERT_EQ(Run("id = DialogRun('talk', 'chat') w = 'no'"), "");
    Frames(3);
    // Here the thread waits for a run it did not start, which is already showing its choices, so
    // the waiter joins a run in progress.
    Ptr<ScriptObject> thread = ScriptManager::StartThreadFromString("DialogWait(id) w = 'yes'");
    thread = nullptr;
    ASSERT_EQ(Run("DialogWait(12345) quick = true"), "") << "an id that does not exist returns at once";
    EXPECT_EQ(Global("quick"), "true");
    EXPECT_EQ(Global("w"), "no");
    // Choice 2 is "bye", which closes the dialog. Until then nothing would wake the thread, as the
    // earlier check on "w" shows.
    ASSERT_EQ(Run("DialogSelectChoice(id, 2)"), "");
    for (int i = 0; i < 5 && Global("w") == "no"; ++i) {
        Frame();
        ScriptManager::Update(0.1f);
    }
    EXPECT_EQ(Global("w"), "yes");
}

} // namespace classic_dialog_run_test
