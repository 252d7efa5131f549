// The graph dialog script functions that start, wait for, pause, stop and watch dialogs, called
// from Lua on injected clocks: how a dialog and a node are named, waits woken or left asleep by
// stops, node callbacks, the exchange chore-agent remap, the playing controller, the 2.0 switch,
// and every function given nil, tables, negative and huge ids. Expected values are the family's
// rules (answers, console texts), never outputs of the functions run first.
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/GraphRuntime/DlgChorePlayer.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Dialog/GraphRuntime/DlgRunTestSupport.h"

using namespace dlg_run_test;

namespace {

// Fixture that keeps one stored dialog ready for the tests. The dialog function list is added
// before the base SetUp and removed after the base TearDown, so it is registered for as long as
// the base fixture's script state is in use.
class DlgScriptFunctions : public DlgRunFixture {
protected:
    void SetUp() override {
        ScriptManager::AddFunctionList(&GetDlgScriptFunctions());
        DlgRunFixture::SetUp();
        // Playback controllers and the chore-agent remap are shared by the whole process, so both
        // are emptied before a test as well as after it.
        PlaybackController::KillAll();
        DlgExchangeChoreAgentRemap::Clear();
        // talk.dlog: "greet" (named "greet") waits for input; "42" a text node named 42; a node
        // whose id value is 42 named "by-id"; a wait named "hold"; an exchange "say".
        Dlg dlg;
        // The tests here feed no input, so a dialog started at "greet" stays on this node and
        // keeps running until something stops it.
        Node<DlgNodeWait>(dlg, "greet")->AddCondition(new DlgConditionInput());
        Node<DlgNodeText>(dlg, "42");
        auto *byID = Node<DlgNodeText>(dlg, "by-id");
        // The id is overwritten after the node is made. The value 42 and the name "42" then lead
        // to two different nodes, which the naming test relies on.
        byID->mDlgObjID = DlgObjID(Symbol(uint64_t{42}));
        auto *chore = new Chore();
        // The pause test steps one frame and then expects the exchange to be playing still, so the
        // chore needs a length well above one frame.
        chore->mLength = 3.0f;
        // The chore is cached under its name before the exchange node takes a handle to that name,
        // so the handle needs no chore file.
        mpCache->AddCachedObject<Chore>(String("talk.chore"), chore);
        Node<DlgNodeExchange>(dlg, "say")->mhChore = Handle<Chore>(String("talk.chore"));
        Store(dlg, "courtyard_talk.dlog");
    }
    // The order matters: dialogs are shut down before the controllers they play through are
    // killed, and the thread references are dropped while the script state they belong to still
    // exists.
    void TearDown() override {
        DlgExchangeChoreAgentRemap::Clear();
        DlgManager::Shutdown();
        PlaybackController::KillAll();
        mThreads.clear();
        DlgRunFixture::TearDown();
        ScriptManager::RemoveFunctionList(&GetDlgScriptFunctions());
    }
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
    // atoi turns "nil" into 0, so a global that was not set reads as 0. The tests therefore ask
    // for ids greater than 0 and not merely for something other than -1.
    int32_t Number(const char *name) { return std::atoi(Global(name).c_str()); }
    // Counts lines that contain the fragment, at whatever level they were written. A line that
    // holds it twice counts once.
    int LinesWith(const std::string &fragment) {
        int n = 0;
        for (const filesystem_test::LoggedLine &line : mLog.Get())
            n += line.text.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }
    // Starts the code as a script thread, which runs up to its first wait before this returns. The
    // object is kept in mThreads, so a sleeping thread stays referenced until TearDown.
    void Thread(const std::string &code) { mThreads.push_back(ScriptManager::StartThreadFromString(String(code.c_str()))); }

    std::vector<Ptr<ScriptObject>> mThreads;
};

TEST_F(DlgScriptFunctions, TheBaseNameTheDlogAndAnotherExtensionNameOneDialogAndIdsAreMarked) {
    ASSERT_EQ(Run("a = DlgRun('courtyard_talk', 'greet') "
                  "b = DlgRun('courtyard_talk.dlog', 'greet') "
                  "c = DlgRun('courtyard_talk.dlg', 'greet') "
                  "d = DlgRun('courtyard_talk', 'missing')"),
              "");
    for (const char *name : {"a", "b", "c"}) {
        EXPECT_GT(Number(name), 0) << name;
        EXPECT_TRUE(Running(Number(name))) << name;
    }
    // A known dialog with an unknown node starts nothing and answers -1, which no running dialog
    // has as its id.
    EXPECT_EQ(Number("d"), -1);
    // "dlg_id: 42" is the id 42; "42" is the name of another node.
    ASSERT_EQ(Run("e = DlgRun('courtyard_talk', 'dlg_id: 42') f = DlgRun('courtyard_talk', '42')"), "");
    ASSERT_GT(Number("e"), 0);
    ASSERT_GT(Number("f"), 0);
    // The execution counts are read after one frame, in which the dialogs started above get to
    // enter their nodes.
    Frame();
    const DlgExecutionCounts *counts = CreateRuntimePropertySet(String("all_dlg_state.prop"))
                                           .GetObject()
                                           ->GetKeyValuePtr<DlgExecutionCounts>(Symbol("id_execution_count_map"), false);
    ASSERT_NE(counts, nullptr);
    // Looked up by the raw id and not by name: one run through "dlg_id: 42" must have counted for
    // "by-id" and not for the node named "42".
    const int *byID = counts->GetValue(DlgObjID(Symbol(uint64_t{42})));
    ASSERT_NE(byID, nullptr);
    EXPECT_EQ(*byID, 1);
    EXPECT_EQ(Count("42"), 1);
    // Three, because a, b and c each entered the same node through a different spelling of the
    // dialog's name.
    EXPECT_EQ(Count("greet"), 3);
}

TEST_F(DlgScriptFunctions, RunAndWaitOfAMissingNodeReturnsNextFrameAndStopsWakeOrLeaveWaiters) {
    Thread("DlgRunAndWait('courtyard_talk', 'missing') missingDone = true");
    // Still nil straight after the start: although nothing was found to run, the thread gives up
    // the rest of this frame and goes on at the next update.
    EXPECT_EQ(Global("missingDone"), "nil");
    ScriptManager::Update(0.125f);
    EXPECT_EQ(Global("missingDone"), "true");

    // Two instances of one node run side by side under different ids, so stopping the first must
    // leave the second and its waiter untouched.
    ASSERT_EQ(Run("one = DlgRun('courtyard_talk', 'greet') two = DlgRun('courtyard_talk', 'greet')"), "");
    Thread("DlgWait(one) oneDone = true");
    Thread("DlgWait(two) twoDone = true");
    Frame();
    ScriptManager::Update(0.125f);
    EXPECT_EQ(Global("oneDone"), "nil");
    // The waiter is checked with no update in between, so the wake has to happen inside DlgStop
    // itself.
    ASSERT_EQ(Run("DlgStop(one)"), "");
    EXPECT_EQ(Global("oneDone"), "true") << "woken before DlgStop returned";
    EXPECT_FALSE(Running(Number("one")));
    // With false as second argument the dialog ends just the same, but its waiter is not woken,
    // and a later update does not wake it either.
    ASSERT_EQ(Run("DlgStop(two, false)"), "");
    EXPECT_FALSE(Running(Number("two")));
    ScriptManager::Update(0.125f);
    EXPECT_EQ(Global("twoDone"), "nil") << "left asleep";
    // DlgWait on an id that runs nothing returns at once.
    Thread("DlgWait(12345) lateDone = true");
    EXPECT_EQ(Global("lateDone"), "true");
}

TEST_F(DlgScriptFunctions, PauseResumeAndRunningAnswerForTheInstance) {
    ASSERT_EQ(Run("id = DlgRun('courtyard_talk', 'say')"), "");
    // The frame takes the dialog into the exchange node. Before that there may be no playing
    // controller for DlgPause and DlgGetCurPlaybackController to find.
    Frame();
    // A paused dialog still counts as running. An id without a dialog gives nil as its controller
    // and raises no error.
    ASSERT_EQ(Run("DlgPause(id) running = DlgIsRunning(id) ctl = DlgGetCurPlaybackController(id) "
                  "none = DlgGetCurPlaybackController(99999)"),
              "");
    EXPECT_EQ(Global("running"), "true");
    EXPECT_EQ(Global("none"), "nil");
    EXPECT_NE(Global("ctl"), "nil");
    // The controller is reached through the node instance, so the cast has to succeed: the current
    // node must be one that plays a chore.
    auto *player =
        dynamic_cast<DlgNodeInstanceChorePlayer *>(GetDlgManager()->FindDlgInstance(Number("id"))->GetCurrentNodeInstance());
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->GetController()->TestFlags(PlaybackController::ePaused));
    ASSERT_EQ(Run("DlgResume(id)"), "");
    EXPECT_FALSE(player->GetController()->TestFlags(PlaybackController::ePaused));
    // Checked only for raising no error. The exchange has not ended yet, so DlgStop is what ends
    // the dialog in the next step.
    ASSERT_EQ(Run("DlgStopAfterNodeCompletes(id)"), "");
    ASSERT_EQ(Run("DlgStop(id) gone = DlgIsRunning(id)"), "");
    EXPECT_EQ(Global("gone"), "false");
}

TEST_F(DlgScriptFunctions, NodeCallbacksRunTheKindsOwnThenAllAndUnknownKindsAreNotStored) {
    // Three callbacks add a letter each to one text, so the text shows both which of them ran and
    // in what order.
    ASSERT_EQ(Run("order = '' function OnExchange() order = order .. 'x' end function OnAll() order = order .. 'a' end "
                  "function OnCancel() order = order .. 'c' end "
                  "DlgSetCallbackNodeBegin('OnExchange', 'exchange') DlgSetCallbackNodeBegin('OnAll', 'ALL') "
                  "DlgSetCallbackNodeBegin('OnCancel', 'cancel choices') "
                  "id = DlgRun('courtyard_talk', 'say')"),
              "");
    Frame();
    // "x" comes from the callback for exchanges and "a" from the one for ALL. A "c" would mean
    // that the unknown kind had been stored and called.
    EXPECT_EQ(Global("order"), "xa");
    // The text node begins and ends within the one frame that follows. B counts and D keeps the id
    // it is given, so another dialog ending here would show as a wrong id.
    ASSERT_EQ(Run("begun = 0 ended = 0 function B(id) begun = begun + 1 end function D(id) ended = id end "
                  "DlgAddCallbackDialogBegin('B') DlgAddCallbackDialogEnd('D') id2 = DlgRun('courtyard_talk', '42')"),
              "");
    Frame();
    EXPECT_EQ(Global("begun"), "1");
    EXPECT_EQ(Number("ended"), Number("id2"));
}

TEST_F(DlgScriptFunctions, TheRemapTakesPairsAndAnOddCountOrNoneEmptiesIt) {
    // Four names make two pairs, guard to hero and cat to keeper. With three names the incomplete
    // list is not cut down to its first pair: the map ends up empty.
    ASSERT_EQ(Run("DlgSetExchangeChoreAgentRemap('guard', 'hero', 'cat', 'keeper')"), "");
    ASSERT_EQ(DlgExchangeChoreAgentRemap::Get().GetSize(), 2);
    EXPECT_EQ(*DlgExchangeChoreAgentRemap::Get().GetValue(String("guard")), String("hero"));
    ASSERT_EQ(Run("DlgSetExchangeChoreAgentRemap('guard', 'hero', 'cat')"), "");
    EXPECT_EQ(DlgExchangeChoreAgentRemap::Get().GetSize(), 0);
    // A pair is put in first, here and in the next step. Without it the map would be empty already
    // and the check would prove nothing.
    ASSERT_EQ(Run("DlgSetExchangeChoreAgentRemap('a', 'b') DlgClearExchangeChoreAgentRemap()"), "");
    EXPECT_EQ(DlgExchangeChoreAgentRemap::Get().GetSize(), 0);
    ASSERT_EQ(Run("DlgSetExchangeChoreAgentRemap('a', 'b') DlgSetExchangeChoreAgentRemap()"), "");
    EXPECT_EQ(DlgExchangeChoreAgentRemap::Get().GetSize(), 0);
}

TEST_F(DlgScriptFunctions, EnablingTwiceWritesTheLineOnce) {
    // The switch outlives a test, so it is reset at the start, to make the first call the one that
    // changes it, and again at the end.
    ResetDialogSystemSwitch();
    MakeProp("dialog_system_info.prop", {Value<int>("Dialog System Version", 1)});
    // Cleared after the property set is made, so the count below covers just the lines of the
    // script calls.
    mLog.Clear();
    ASSERT_EQ(Run("DlgEnable20System() DlgEnable20System() on = DlgIs20SystemEnabled()"), "");
    EXPECT_EQ(LinesWith("Dialog 2.0 Enabled"), 1);
    EXPECT_EQ(Global("on"), "true");
    ResetDialogSystemSwitch();
}

TEST_F(DlgScriptFunctions, EveryFunctionTakesNilTablesAndWildIdsWithoutHarm) {
    // The numbers leave the range of an id in different ways: -2147483649 is one below the
    // smallest 32-bit integer, 1e30 is beyond 64 bits, and 0/0 is NaN, which has no integer value.
    const char *ids[] = {"nil", "{}", "-1", "-2147483649", "1e30", "0/0", "'text'"};
    const char *functions[] = {"DlgWait", "DlgIsRunning", "DlgStop", "DlgPause", "DlgResume",
                               "DlgStopAfterNodeCompletes", "DlgGetCurPlaybackController"};
    ASSERT_EQ(Run("id = DlgRun('courtyard_talk', 'greet')"), "");
    for (const char *function : functions)
        for (const char *id : ids) {
            SCOPED_TRACE(std::string(function) + "(" + id + ")");
            // Assigning to r works for functions without a result too, since Lua then stores nil.
            // An empty text from Run means that no Lua error was raised.
            EXPECT_EQ(Run(std::string("r = ") + function + "(" + id + ")"), "");
            if (std::string(function) == "DlgIsRunning") {
                EXPECT_EQ(Global("r"), "false");
            }
            if (std::string(function) == "DlgGetCurPlaybackController") {
                EXPECT_EQ(Global("r"), "nil");
            }
        }
    EXPECT_TRUE(Running(Number("id"))) << "no wild id reached the running dialog";
    // The last id has twenty digits and exceeds 18446744073709551615, the largest 64-bit value, so
    // it must be refused and not wrapped to some other id.
    for (const char *args : {"", "nil, nil", "{}, {}", "'courtyard_talk', {}", "{}, 'greet'", "'courtyard_talk', nil",
                             "'', ''", "'courtyard_talk', 'dlg_id: 99999999999999999999'"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Run(std::string("r = DlgRun(") + args + ")"), "");
        EXPECT_EQ(Global("r"), "-1");
    }
    EXPECT_EQ(Run("DlgSetCallbackNodeBegin(nil, nil) DlgSetCallbackNodeEnd({}, 'text') DlgAddCallbackDialogBegin(nil) "
                  "DlgAddCallbackDialogEnd({}) DlgSetExchangeChoreAgentRemap({}, {}) DlgSetTrace({}) "
                  "DlgSetScriptNodeBlockingDefault(nil)"),
              "");
    // A dialog stopped from its own node callback.
    ASSERT_EQ(Run("function StopMe(d, node, inst, n) DlgStop(inst) end DlgSetCallbackNodeBegin('StopMe', 'text') "
                  "self = DlgRun('courtyard_talk', '42')"),
              "");
    Frame();
    EXPECT_FALSE(Running(Number("self")));
    Frame();
}

} // namespace
