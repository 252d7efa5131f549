// Graph dialogs running frame by frame on injected clocks: the manager's start-up and shutdown,
// contexts and the dialog state, stepping and node callbacks, requests and the step limit, stops
// and pauses, and the start, exit, notes, text, logic, script and wait nodes. Expected values come
// from the dialog runtime's rules (counts, orders, texts), never from running the code first.
#include "tests/Dialog/GraphRuntime/DlgRunTestSupport.h"

using namespace dlg_run_test;

namespace {

// Each test writes its dialogs into the memory folder and then drives the manager by hand, one
// Frame() per update. A context takes its id when it is built, and the fixture makes a fresh
// manager for each test, so the literal ids 1, 2, 3 below depend on how many contexts a test has
// made so far. An added Context() or Start() shifts the ids after it.
class DlgRun : public DlgRunFixture {
protected:
    // start -> text -> notes, all in "courtyard_talk.dlog".
    void BuildLine() {
        // This local Dlg is just the source for the writer. What runs later is the copy that Store
        // loads back through the handle, so changing these nodes after the Store call would have
        // no effect on a run.
        Dlg dlg;
        // Links are made by id, taken from the node's text, so a node can name a successor that is
        // added further down.
        Node<DlgNodeStart>(dlg, "start", "text");
        Node<DlgNodeText>(dlg, "text", "notes");
        Node<DlgNodeNotes>(dlg, "notes");
        Store(dlg, "courtyard_talk.dlog");
    }
};

// ---- Start-up and shutdown -----------------------------------------------------------------------

TEST_F(DlgRun, StartUpWithVersionTwoMakesOneManagerTheMaskTableAndTheKinds) {
    // The fixture has already made a manager and filled the registries, so both must go before
    // start-up can be watched from nothing.
    DlgManager::Shutdown();
    ASSERT_EQ(GetDlgManager(), nullptr);
    EXPECT_EQ(DlgNodeClassInfo::GetRegistry().GetSize(), 0);

    // Switched off (no "dialog_system_info.prop"): nothing is made.
    ResetDialogSystemSwitch();
    // Initialize asks the version switch first, unlike the Create call in the fixture, which makes
    // a manager without such a file.
    DlgManager::Initialize();
    EXPECT_EQ(GetDlgManager(), nullptr);
    EXPECT_EQ(DlgNodeClassInfo::GetRegistry().GetSize(), 0);
    EXPECT_EQ(DlgChildClassInfo::GetRegistry().GetSize(), 0);

    MakeProp("dialog_system_info.prop", {Value<int>("Dialog System Version", 2)});
    // A fresh look at the file: the record that found no file goes.
    mpCache->FlushAll();
    ResetDialogSystemSwitch();
    DlgManager::Initialize();
    DlgManager *manager = GetDlgManager();
    ASSERT_NE(manager, nullptr);
    DlgManager::Initialize();
    EXPECT_EQ(GetDlgManager(), manager) << "one manager";
    EXPECT_TRUE(manager->IsActive());
    EXPECT_EQ(manager->GetPlaybackInstanceID(), -1);
    EXPECT_EQ(manager->GetBehaviorFlags(), 0u);
    // Entry n is 1 shifted left by n - 1, so entry 5 is 16 and entry 16 is 32768. The leading 0
    // fills index 0 to keep the numbers aligned; the loop starts at 1 and does not check it.
    const int32_t masks[17] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ(DlgBitMaskTable[n], masks[n]) << n;
    // These totals are the registered node kinds and child kinds. Registering another kind means
    // raising the matching number here.
    EXPECT_EQ(DlgNodeClassInfo::GetRegistry().GetSize(), 16);
    EXPECT_EQ(DlgChildClassInfo::GetRegistry().GetSize(), 6);
    // The switch is reset once more so that the version 2 answer found here does not carry over
    // into whatever asks next.
    ResetDialogSystemSwitch();
}

TEST_F(DlgRun, ShutdownClearsCallbacksEndsInstancesAndEmptiesTheRegistries) {
    BuildLine();
    Dlg dlg;
    // A wait node on an input condition is how these tests park a dialog: nothing sets the input,
    // so the node stays current from frame to frame until a stop, a jump, a reset or a shutdown
    // takes it away.
    Node<DlgNodeWait>(dlg, "hold")->AddCondition(new DlgConditionInput());
    Store(dlg, "hold.dlog");
    DlgCallbacks::AddDialogEnd(NewLogCallback<'e'>());
    DlgCallbacks::SetNodeBeginFunction(19, String("OnAny"));
    const int32_t id = Start("hold.dlog", "hold");
    ASSERT_EQ(id, 1);
    Frame();
    ASSERT_TRUE(Running(id));
    // One end callback was added before the dialog started and this one while it runs. Were the
    // instance ended before the lists were cleared, the log would hold e1 and f1.
    DlgCallbacks::AddDialogEnd(NewLogCallback<'f'>());
    DlgManager::Shutdown();
    EXPECT_EQ(GetDlgManager(), nullptr);
    // Callbacks are cleared before the instances go: no end callback ran.
    EXPECT_TRUE(CallbackLog().empty());
    EXPECT_TRUE(DlgCallbacks::GetDialogEnd().IsEmpty());
    EXPECT_EQ(DlgNodeClassInfo::GetRegistry().GetSize(), 0);
    EXPECT_EQ(DlgChildClassInfo::GetRegistry().GetSize(), 0);
    // A context made now has no source of ids and starts nothing.
    Ptr<DlgContext> orphan(new DlgContext(DlgHandle("hold.dlog"), eDlgModePlay, nullptr));
    EXPECT_EQ(orphan->GetID(), -1);
    // The context took its missing id when it was built, so a manager made afterwards does not
    // repair it: RunDlg still answers -1, even when asked to run at once.
    DlgManager::Create();
    EXPECT_EQ(GetDlgManager()->RunDlg(orphan, ID("hold"), true), -1);
    EXPECT_EQ(GetDlgManager()->GetNumInstances(), 0);
}

// ---- Contexts -------------------------------------------------------------------------------------

TEST_F(DlgRun, TwoDialogsCountInTheOneRuntimeStateThatResetKeeps) {
    BuildLine();
    const int32_t a = Start("courtyard_talk.dlog", "start");
    const int32_t b = Start("courtyard_talk.dlog", "text");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    Frame();
    // The first run passes start, text and notes, the second begins at text and passes text and
    // notes. Together that gives 1, 2 and 2, which shows that both contexts write into the same
    // counts.
    EXPECT_EQ(Count("start"), 1);
    EXPECT_EQ(Count("text"), 2);
    EXPECT_EQ(Count("notes"), 2);
    Handle<PropertySet> state = CreateRuntimePropertySet(String("all_dlg_state.prop"));
    ASSERT_NE(state.GetObject(), nullptr);
    EXPECT_NE(state->mPropertyFlags.mFlags & 0x10u, 0u) << "runtime flag: save games keep it";
    EXPECT_FALSE(Logged("not flagged as runtime props"));
    // A reset (before a save game is restored) ends running dialogs and keeps the counts; ids
    // go on counting.
    Dlg hold;
    Node<DlgNodeWait>(hold, "hold")->AddCondition(new DlgConditionInput());
    Store(hold, "hold.dlog");
    // Two contexts came before, so this one is number 3. Count() reads the property set directly
    // and uses up no id, which keeps the literals here valid.
    const int32_t c = Start("hold.dlog", "hold");
    EXPECT_EQ(c, 3);
    Frame();
    GetDlgManager()->Reset();
    EXPECT_EQ(GetDlgManager()->GetNumInstances(), 0);
    EXPECT_EQ(Count("text"), 2);
    // A visit is counted when the node starts, not when it completes: hold was still waiting when
    // the reset ended it, and its count is already 1.
    EXPECT_EQ(Count("hold"), 1);
    EXPECT_EQ(Start("courtyard_talk.dlog", "start"), 4);
}

TEST_F(DlgRun, PropertiesWithoutTheRuntimeFlagWarnAndStillRun) {
    BuildLine();
    Handle<PropertySet> plain = MakeProp("plain_state.prop", {});
    ASSERT_NE(plain.GetObject(), nullptr);
    // The fourth argument replaces the shared state as the place where this context keeps its
    // counts. The counts are therefore looked up in the plain set below and not through Count(),
    // which reads "all_dlg_state.prop".
    Ptr<DlgContext> context(new DlgContext(DlgHandle("courtyard_talk.dlog"), eDlgModePlay, nullptr, plain));
    EXPECT_TRUE(Logged("Warning, DlgContext created with instance properties not flagged as runtime props.  Dialog "
                       "using this context will not affect save games."));
    // With the last argument true the first step happens inside RunDlg, and since none of the
    // three nodes waits, the whole line is done on return without a Frame().
    EXPECT_EQ(GetDlgManager()->RunDlg(context, ID("start"), true), 1);
    const DlgExecutionCounts *counts = plain->GetKeyValuePtr<DlgExecutionCounts>(Symbol("id_execution_count_map"), false);
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(*counts->GetValue(ID("notes")), 1);
}

TEST_F(DlgRun, TheNodeBudgetLimitsHowManyNodesARunMakes) {
    BuildLine();
    {
        Ptr<DlgContext> context = Context("courtyard_talk.dlog");
        // -999 is the answer for a context that has no budget. Decrementing leaves that marker
        // alone instead of counting on to -1000, so an unlimited run stays unlimited.
        EXPECT_EQ(context->GetNodeBudget(), -999);
        EXPECT_EQ(context->DecrementNodeBudget(), -999);
        EXPECT_EQ(context->DecrementNodeBudget(), -999);
        EXPECT_FALSE(context->GetRunState()->ExistKey(Symbol("node_count_remaining"), true)) << "nothing written";
    }
    struct Case {
        int32_t budget;
        int32_t start, text, notes;
    };
    // The chain has three nodes and each one made costs one unit: 0 allows none, 2 allows start
    // and text, 3 allows the whole line.
    const Case cases[] = {{0, 0, 0, 0}, {2, 1, 1, 0}, {3, 1, 1, 1}};
    // The counts live in the shared state and outlast each context, so the expected values are
    // running sums: after the three budgets start stands at 2, text at 2 and notes at 1.
    int32_t seen[3] = {0, 0, 0};
    for (const Case &c : cases) {
        Ptr<DlgContext> context = Context("courtyard_talk.dlog");
        context->SetNodeBudget(c.budget);
        // A budget of 0 does not make the start fail. RunDlg still answers an id, and the refusal
        // shows when the frame tries to make the first node.
        const int32_t id = GetDlgManager()->RunDlg(context, ID("start"), false);
        ASSERT_NE(id, -1);
        Frame();
        EXPECT_FALSE(Running(id)) << "the dialog ends when the budget refuses a node";
        seen[0] += c.start, seen[1] += c.text, seen[2] += c.notes;
        EXPECT_EQ(Count("start"), seen[0]) << c.budget;
        EXPECT_EQ(Count("text"), seen[1]) << c.budget;
        EXPECT_EQ(Count("notes"), seen[2]) << c.budget;
    }
}

// ---- Stepping ------------------------------------------------------------------------------------

TEST_F(DlgRun, StartTextAndNotesCompleteInOneFrameCountedInModesOneAndThreeOnly) {
    BuildLine();
    struct Case {
        int32_t mode;
        int32_t added;
    };
    // The running sum goes 1, 2, 2: the last mode walks the same three nodes and ends in one frame
    // as well, but leaves the counts as they were.
    const Case cases[] = {{eDlgModePlay, 1}, {eDlgModeEvaluateCounting, 1}, {eDlgModeEvaluate, 0}};
    int32_t expected = 0;
    for (const Case &c : cases) {
        const int32_t id = Start("courtyard_talk.dlog", "start", c.mode);
        ASSERT_NE(id, -1);
        Frame();
        EXPECT_FALSE(Running(id)) << "one frame";
        expected += c.added;
        EXPECT_EQ(Count("start"), expected) << c.mode;
        EXPECT_EQ(Count("text"), expected) << c.mode;
        EXPECT_EQ(Count("notes"), expected) << c.mode;
    }
}

TEST_F(DlgRun, NodeCallbacksRunAsCommandLinesTheTypesOwnBeforeEveryTypes) {
    BuildLine();
    DlgCallbacks::SetNodeBeginFunction(DlgNodeText::kTypeID, String("OnBegin"));
    // Type 19 is the slot for nodes of every type, so OnAny is called for start, text and notes
    // alike. For the text node it comes second, after OnBegin from the slot of its own type.
    DlgCallbacks::SetNodeBeginFunction(19, String("OnAny"));
    DlgCallbacks::SetNodeEndFunction(DlgNodeText::kTypeID, String("OnEnd"));
    const int32_t id = Start("courtyard_talk.dlog", "start");
    Frame();
    EXPECT_FALSE(Running(id));
    // The script functions receive the node id as the text "dlg_id: " followed by the hash value,
    // so the expected lines are put together from the same hashes. The dialog arrives as its file
    // name and the instance as its number, here 1.
    const std::string start = std::to_string(ID("start").GetValue()), text = std::to_string(ID("text").GetValue()),
                      notes = std::to_string(ID("notes").GetValue());
    // Begin comes before the node counts its visit (0), end after (1).
    EXPECT_EQ(Calls(), "A dlg_id: " + start + " 0;" + "B courtyard_talk.dlog dlg_id: " + text + " 1 0;" +
                           "A dlg_id: " + text + " 0;" + "E dlg_id: " + text + " 1;" + "A dlg_id: " + notes + " 0;");
    // Replacing a name replaces the earlier one.
    ASSERT_EQ(Run("calls = ''"), "");
    DlgCallbacks::SetNodeBeginFunction(19, String("log"));
    DlgCallbacks::SetNodeBeginFunction(DlgNodeText::kTypeID, String(""));
    DlgCallbacks::SetNodeEndFunction(DlgNodeText::kTypeID, String(""));
    // The function is called with four values: dialog name, node id, instance 7 and count 3. log
    // declares one parameter and Lua drops surplus arguments, so just the dialog name reaches the
    // text.
    DlgCallbacks::CallNodeFunction(String("log"), DlgHandle("courtyard_talk.dlog"), ID("text"), 7, 3);
    EXPECT_EQ(Calls(), "courtyard_talk.dlog;");
}

TEST_F(DlgRun, AnInvisibleStartNodeWithoutANextNodeFinishesInTheFirstStep) {
    Dlg dlg;
    // A hidden node is passed over in favour of its next node. This one has none, so the dialog
    // has nowhere to go and must end instead of looking at the same node again.
    Node<DlgNodeStart>(dlg, "start")->mVisCond.mScriptVisCond = "false";
    Store(dlg, "hidden.dlog");
    DlgCallbacks::SetNodeBeginFunction(19, String("OnAny"));
    DlgCallbacks::AddDialogBegin(NewLogCallback<'b'>());
    DlgCallbacks::AddDialogEnd(NewLogCallback<'e'>());
    Ptr<DlgContext> context = Context("hidden.dlog");
    const int32_t id = GetDlgManager()->RunDlg(context, ID("start"), false);
    Ptr<DlgInstance> instance = GetDlgManager()->FindDlgInstance(id);
    ASSERT_NE(instance.get(), nullptr);
    // The instance is stepped directly, without the manager's update, so its answer can be read.
    // It reports that it has finished but stays in the manager's list until the Frame() below
    // removes it.
    EXPECT_EQ(instance->Process(), DlgInstance::eFinished);
    EXPECT_EQ(Calls(), "") << "no node ran";
    EXPECT_EQ(Count("start"), 0);
    Frame();
    EXPECT_FALSE(Running(id));
    // The begin and end callbacks belong to the dialog and not to its nodes, so both run once
    // although no node was visited.
    EXPECT_EQ(CallbackLog(), (std::vector<std::string>{"b1", "e1"}));
}

TEST_F(DlgRun, ANodeAnsweringFourEndsTheDialogWithoutMakingTheNextNode) {
    Dlg dlg;
    Node<DlgNodeWait>(dlg, "hold", "after")->AddCondition(new DlgConditionInput());
    Node<DlgNodeText>(dlg, "after");
    Store(dlg, "stop.dlog");
    const int32_t id = Start("stop.dlog", "hold");
    Frame();
    Ptr<DlgInstance> instance = GetDlgManager()->FindDlgInstance(id);
    ASSERT_NE(instance.get(), nullptr);
    ASSERT_NE(instance->GetCurrentNodeInstance(), nullptr);
    // The flag is set by hand on the live node while its input condition still fails. The next
    // step must therefore end the dialog because of the flag, and the link to "after" must not be
    // followed on the way out.
    instance->GetCurrentNodeInstance()->mbStopRequested = true;
    Frame();
    EXPECT_FALSE(Running(id));
    EXPECT_EQ(Count("after"), 0);
}

// ---- Requests ------------------------------------------------------------------------------------

TEST_F(DlgRun, AnExitNodeQueuesKindThreeAtAThousandAndTheManagerEndsTheDialog) {
    Dlg dlg;
    Node<DlgNodeExit>(dlg, "exit", "after");
    Node<DlgNodeText>(dlg, "after");
    Store(dlg, "exit.dlog");
    // A nested executor takes no requests: the exit waits with its request queued.
    DlgExecutor nested;
    Ptr<DlgContext> context = Context("exit.dlog");
    const int32_t id = nested.RunDlg(context, ID("exit"), false);
    // The second update shows that a waiting exit node does not post again: the queue still holds
    // one entry below, and the visit is counted once.
    nested.Update();
    nested.Update();
    Ptr<DlgInstance> instance = nested.FindDlgInstance(id);
    ASSERT_NE(instance.get(), nullptr);
    EXPECT_EQ(instance->GetState(), DlgInstance::eWaiting);
    ASSERT_NE(instance->GetCurrentNodeInstance(), nullptr);
    EXPECT_EQ(instance->GetCurrentNodeInstance()->GetState(), eNodeStateRunning);
    DlgRequestQueue *queue = context->PeekRequests();
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(queue->GetCount(), 1) << "posted once";
    EXPECT_EQ(queue->Head()->mKind, 3);
    EXPECT_EQ(queue->Head()->mPriority, 1000);
    EXPECT_EQ(Count("exit"), 1);
    nested.RemoveAllNow();

    // The manager takes it at the next request pass, even with pending nodes left.
    const int32_t top = Start("exit.dlog", "exit");
    Ptr<DlgInstance> running = GetDlgManager()->FindDlgInstance(top);
    // The exit node also has "after" as its next node, so there are two ways on, the link and this
    // pending entry. A count of 0 for "after" shows that the request overrides both.
    running->mPendingNodes.push_back(DlgObjIDAndDlg{ID("after"), DlgHandle("exit.dlog")});
    Frame();
    EXPECT_FALSE(Running(top));
    EXPECT_EQ(Count("after"), 0);
}

TEST_F(DlgRun, AJumpCarryingPendingNodesContinuesAtEachInTurn) {
    Dlg dlg;
    Node<DlgNodeWait>(dlg, "hold")->AddCondition(new DlgConditionInput());
    Node<DlgNodeText>(dlg, "target", "target-2");
    Node<DlgNodeText>(dlg, "target-2");
    Node<DlgNodeText>(dlg, "A");
    Node<DlgNodeNotes>(dlg, "B");
    Store(dlg, "jump.dlog");
    DlgCallbacks::SetNodeBeginFunction(19, String("OnAny"));
    Ptr<DlgContext> context = Context("jump.dlog");
    const int32_t id = GetDlgManager()->RunDlg(context, ID("hold"), false);
    // This frame brings the dialog to hold, so that the jump interrupts a waiting node. It also
    // logs hold's begin call, which is why the call text is emptied before the jump is posted.
    Frame();
    ASSERT_TRUE(Running(id));
    ASSERT_EQ(Run("calls = ''"), "");
    // Insert returns the queued entry itself, and the payload is filled in place afterwards. Kind
    // 1 is a jump: it reads the target node, its dlg and the list of nodes to continue with from
    // the keys set here.
    DlgRequestQueue::Entry &jump = context->GetRequests().Insert(1, 500);
    jump.mPayload.SetKeyValue<DlgObjID>(Symbol("jump to node id"), ID("target"));
    jump.mPayload.SetKeyValue<Handle<Dlg>>(Symbol("jump to node dlg"), DlgHandle("jump.dlog"));
    DCArray<DlgObjIDAndDlg> pending;
    pending.Add(DlgObjIDAndDlg{ID("A"), DlgHandle("jump.dlog")});
    pending.Add(DlgObjIDAndDlg{ID("B"), DlgHandle("jump.dlog")});
    jump.mPayload.SetKeyValue<DCArray<DlgObjIDAndDlg>>(Symbol("pending nodes post jump"), pending);
    Frame();
    EXPECT_FALSE(Running(id));
    const auto at = [](const char *node) { return "A dlg_id: " + std::to_string(ID(node).GetValue()) + " 0;"; };
    // The chain at the target is followed to its end before the pending list is used: target leads
    // to target-2, which has no next node, then A is taken, then B. With the list empty the dialog
    // ends, all within one frame, and hold is not returned to.
    EXPECT_EQ(Calls(), at("target") + at("target-2") + at("A") + at("B"));
}

TEST_F(DlgRun, RequestKindsOutsideOneToThreeAreNeverTaken) {
    Dlg dlg;
    Node<DlgNodeWait>(dlg, "hold")->AddCondition(new DlgConditionInput());
    Store(dlg, "kinds.dlog");
    // The kinds lie on both sides of the range 1 to 3. Their priority of 3000 is above the 1000 an
    // exit node posts with, so it is the kind and not a low priority that leaves them in the
    // queue.
    for (int32_t kind : {0, 5, -1, 4}) {
        Ptr<DlgContext> context = Context("kinds.dlog");
        const int32_t id = GetDlgManager()->RunDlg(context, ID("hold"), false);
        context->GetRequests().Insert(kind, 3000);
        Frame();
        Frame();
        EXPECT_TRUE(Running(id)) << kind;
        EXPECT_EQ(context->PeekRequests()->GetCount(), 1) << kind;
        // The dialog would wait forever on its input, so it is removed at once and without notice
        // before the next kind is tried.
        GetDlgManager()->StopDlg(id, true, false);
    }
}

// Posts a jump back to the node it visits each time a node instance of the run is made.
class DlgRunLoopVisitor : public DlgContextVisitor {
public:
    // Each visit queues the request that causes the next one, so the run does not come to rest by
    // itself. The payload names no dlg, and the jump then stays in the dialog that is running.
    void VisitNodeInstance(DlgNodeInstance &instance) override {
        ++mVisits;
        DlgRequestQueue::Entry &jump = instance.GetRequests().Insert(1, 500);
        jump.mPayload.SetKeyValue<DlgObjID>(Symbol("jump to node id"), ID("hold"));
    }
    int mVisits = 0;
};

TEST_F(DlgRun, ASelfFeedingRequestLoopIsTerminatedAtItsTwentyFifthRequest) {
    Dlg dlg;
    Node<DlgNodeWait>(dlg, "hold")->AddCondition(new DlgConditionInput());
    Store(dlg, "loop.dlog");
    Ptr<DlgContext> context = Context("loop.dlog");
    auto *visitor = new DlgRunLoopVisitor();
    // This reference keeps the visitor alive after the context has let go of it, so that mVisits
    // can still be read once the dialog is gone.
    Ptr<DlgContextVisitor> held(visitor);
    context->AddVisitor(visitor);
    const int32_t id = GetDlgManager()->RunDlg(context, ID("hold"), false);
    Ptr<DlgInstance> instance = GetDlgManager()->FindDlgInstance(id);
    instance->mFinishCallbacks.AddTail(NewLogCallback<'f'>());
    Frame();
    EXPECT_FALSE(Running(id));
    // The first node and one per request taken until the 25th: the node the 25th jump made is
    // never stepped, so 25 visits.
    EXPECT_EQ(visitor->mVisits, 25);
    EXPECT_EQ(Count("hold"), 25);
    // The loop is played out within the single Frame() above, and the warning names instance 1
    // because this is the first context of the test.
    EXPECT_EQ(CountLines("Warning, dialog instance 1 appears to be in an infinite loop w/o a node that "
                         "relinquishes control.  Terminating."),
              1);
    EXPECT_EQ(CallbackLog(), (std::vector<std::string>{"f1"})) << "its waiter is woken once";
}

// ---- Stops and pauses ----------------------------------------------------------------------------

TEST_F(DlgRun, StopsAskedDuringTheUpdateReplayAfterItInOrder) {
    Dlg dlg;
    Node<DlgNodeWait>(dlg, "hold")->AddCondition(new DlgConditionInput());
    // The stops are asked in the order 2, 1, 99, which differs from the order of the ids, so the
    // end callbacks can show which order is used. No instance has the id 99, and that request must
    // pass without effect.
    Node<DlgNodeScript>(dlg, "stopper", "after")->mScriptText = "TestStop(2, true) TestStop(1, true) TestStop(99, true)";
    Node<DlgNodeText>(dlg, "after");
    Store(dlg, "stops.dlog");
    DlgCallbacks::AddDialogEnd(NewLogCallback<'e'>());
    ASSERT_EQ(Start("stops.dlog", "hold"), 1);
    ASSERT_EQ(Start("stops.dlog", "hold"), 2);
    Frame();
    ASSERT_EQ(Start("stops.dlog", "stopper"), 3);
    Frame();
    EXPECT_EQ(GetDlgManager()->GetNumInstances(), 0);
    EXPECT_EQ(Count("after"), 1) << "the stopping dialog went on after asking";
    // Dialog 3 comes first because it finishes by itself during the update. The saved stops follow
    // in the order they were asked, so 2 ends before 1.
    EXPECT_EQ(CallbackLog(), (std::vector<std::string>{"e3", "e2", "e1"}));
}

TEST_F(DlgRun, AStopThatIsNotImmediateKeepsTheInstanceUntilTheNextUpdateEnds) {
    Dlg dlg;
    Node<DlgNodeWait>(dlg, "hold", "after")->AddCondition(new DlgConditionInput());
    Node<DlgNodeText>(dlg, "after");
    Store(dlg, "later.dlog");
    const int32_t id = Start("later.dlog", "hold");
    Frame();
    Ptr<DlgInstance> instance = GetDlgManager()->FindDlgInstance(id);
    // Finish callbacks hang on the one instance and wake whoever waits for it, while the lists in
    // DlgCallbacks hear of dialogs in general. Both are called with the instance id.
    instance->mFinishCallbacks.AddTail(NewLogCallback<'f'>());
    GetDlgManager()->StopDlg(id, false, true);
    EXPECT_TRUE(Running(id));
    EXPECT_EQ(instance->GetCurrentNodeInstance(), nullptr) << "the node ended at once";
    EXPECT_EQ(CallbackLog(), (std::vector<std::string>{"f1"})) << "notify wakes the waiters";
    // The update that removes the stopped instance must neither follow the ended node's link to
    // "after" nor wake the waiters a second time.
    Frame();
    EXPECT_FALSE(Running(id));
    EXPECT_EQ(Count("after"), 0);
    EXPECT_EQ(CallbackLog(), (std::vector<std::string>{"f1"})) << "once";
}

TEST_F(DlgRun, APausedInstanceIsNotSteppedAndAStopStillRemovesIt) {
    BuildLine();
    const int32_t id = Start("courtyard_talk.dlog", "start");
    // The pause comes before the first frame, so the dialog is held before its first node is made
    // and the count of start stays 0 over two frames. After the resume one frame is enough for the
    // whole line.
    GetDlgManager()->PauseDlg(id);
    Frame();
    Frame();
    EXPECT_TRUE(Running(id));
    EXPECT_EQ(Count("start"), 0);
    GetDlgManager()->ResumeDlg(id);
    Frame();
    EXPECT_FALSE(Running(id));
    EXPECT_EQ(Count("notes"), 1);

    const int32_t paused = Start("courtyard_talk.dlog", "start");
    GetDlgManager()->PauseDlg(paused);
    GetDlgManager()->StopDlg(paused, true, false);
    EXPECT_FALSE(Running(paused));
}

TEST_F(DlgRun, StopAfterTheNodeCompletesEndsTheDialogInTheFrameTheWaitEnds) {
    Dlg dlg;
    auto *wait = Node<DlgNodeWait>(dlg, "wait", "after");
    auto *time = new DlgConditionTime();
    time->mSeconds = 3.0f;
    wait->AddCondition(time);
    Node<DlgNodeText>(dlg, "after");
    Store(dlg, "three.dlog");
    DlgCallbacks::SetNodeEndFunction(19, String("OnEnd"));
    const int32_t id = Start("three.dlog", "wait");
    Frame();
    // The dialog began waiting in the frame above, so the three seconds run from there. The
    // request leaves the wait alone: after 1 s and 2 s the dialog still runs, and at 3 s the node
    // completes, its end function is called and "after" is not made.
    GetDlgManager()->StopDlgAfterNodeCompletes(id);
    for (int frame = 1; frame <= 2; ++frame) {
        AdvanceSeconds(1.0);
        Frame();
        EXPECT_TRUE(Running(id)) << frame;
    }
    EXPECT_EQ(Calls(), "");
    AdvanceSeconds(1.0);
    Frame();
    EXPECT_FALSE(Running(id));
    EXPECT_EQ(Calls(), "E dlg_id: " + std::to_string(ID("wait").GetValue()) + " 1;") << "its end notified first";
    EXPECT_EQ(Count("after"), 0);
}

TEST_F(DlgRun, EvaluationModesMakeNoDialogCallbacksNorPostExitCalls) {
    Dlg dlg;
    auto *script = Node<DlgNodeScript>(dlg, "script");
    script->mScriptText = "log('post')";
    // With this flag the node does not run its text when it is reached but leaves it to be run
    // when the dialog ends. In both evaluation modes that text must not run, nor may the node
    // begin function registered below.
    script->mbExecuteOnInstanceRetire = true;
    Store(dlg, "quiet.dlog");
    DlgCallbacks::AddDialogBegin(NewLogCallback<'b'>());
    DlgCallbacks::AddDialogEnd(NewLogCallback<'e'>());
    DlgCallbacks::SetNodeBeginFunction(19, String("OnAny"));
    for (int32_t mode : {eDlgModeEvaluate, eDlgModeEvaluateCounting}) {
        const int32_t id = Start("quiet.dlog", "script", mode);
        Frame();
        EXPECT_FALSE(Running(id));
    }
    EXPECT_TRUE(CallbackLog().empty());
    EXPECT_EQ(Calls(), "");
    // Both runs visit the node, but the plain evaluation mode leaves the count alone, so the total
    // is 1 and not 2.
    EXPECT_EQ(Count("script"), 1) << "mode 3 counts";
}

TEST_F(DlgRun, ResetRunsTheEndHandlingButNoFinishCallbacks) {
    Dlg dlg;
    auto *script = Node<DlgNodeScript>(dlg, "script", "hold");
    // The first node leaves its script for the end and passes on to hold, so at the reset the text
    // is still outstanding. The reset then has to run both it and the end callback, while the
    // waiter's f1 must not appear.
    script->mScriptText = "log('post')";
    script->mbExecuteOnInstanceRetire = true;
    Node<DlgNodeWait>(dlg, "hold")->AddCondition(new DlgConditionInput());
    Store(dlg, "reset.dlog");
    DlgCallbacks::AddDialogEnd(NewLogCallback<'e'>());
    const int32_t id = Start("reset.dlog", "script");
    Frame();
    GetDlgManager()->FindDlgInstance(id)->mFinishCallbacks.AddTail(NewLogCallback<'f'>());
    GetDlgManager()->Reset();
    EXPECT_FALSE(Running(id));
    EXPECT_EQ(CallbackLog(), (std::vector<std::string>{"e1"}));
    EXPECT_EQ(Calls(), "post;");
}

// ---- Conditions ----------------------------------------------------------------------------------

TEST_F(DlgRun, VisibilityScriptsHideOnFalseOrNilAmongTheirResults) {
    struct Case {
        const char *script;
        bool visible;
    };
    // The node is hidden when one of the results is false, nil or the text nil in any letter case.
    // Other values, no result at all, and scripts that do not compile or that raise an error leave
    // it visible.
    const Case cases[] = {
        {"x > 3", true},                              // run as "return x > 3\n"
        {"  x < 3 \t\r\n", false},                    // trimmed first
        {"if x > 3 then return false end", false},    // has "return ": run as written
        {"return true, nil", false},
        {"return 1, false, 2", false},
        {"return 'NIL'", false},                      // letter case ignored
        {"return 'FAILED'", true},
        {"return", true},                             // nothing returned
        {"return (", true},                           // does not compile: "FAILED"
        {"error('boom')", true},
        {"", true},
    };
    // The first three scripts compare against this global, so 5 makes "x > 3" true and "x < 3"
    // false. It must be set before the dialogs run.
    ASSERT_EQ(Run("x = 5"), "");
    Dlg dlg;
    int index = 0;
    for (const Case &c : cases) {
        const std::string name = std::string("n").append(std::to_string(index++));
        Node<DlgNodeText>(dlg, name.c_str())->mVisCond.mScriptVisCond = c.script;
    }
    Store(dlg, "vis.dlog");
    index = 0;
    for (const Case &c : cases) {
        const std::string name = std::string("n").append(std::to_string(index++));
        const int32_t id = Start("vis.dlog", name.c_str());
        Frame();
        EXPECT_FALSE(Running(id));
        // A hidden node also ends its dialog, since it has no next node, so an ended dialog says
        // nothing about visibility. The visit count is what tells the two cases apart.
        EXPECT_EQ(Count(name.c_str()), c.visible ? 1 : 0) << c.script;
    }
}

TEST_F(DlgRun, ATimeConditionCountsSceneTimeAndNotThePausedInterval) {
    WriteScene("yard.scene", [](Scene &) {});
    Scene *yard = Open("yard.scene");
    ASSERT_NE(yard, nullptr);
    // The condition measures time by the scale of the first visible scene. At 0.5 a two-second
    // condition needs four seconds of the clock.
    yard->mTimeScale = 0.5f;
    ASSERT_EQ(Scene::GetFirstVisibleScene()->mTimeScale, 0.5f);
    DlgConditionTime condition;
    condition.mSeconds = 2.0f;
    Ptr<DlgContext> context = Context("none.dlog");
    {
        DlgConditionInstanceTime time(&condition);
        time.SetActive(true);
        // 3.9 s at half speed count as 1.95 s, short of 2. The next 0.1 s brings the sum to 2.0,
        // and reaching the limit exactly is enough.
        AdvanceSeconds(3.9);
        EXPECT_FALSE(time.Evaluate(*context));
        AdvanceSeconds(0.1);
        EXPECT_TRUE(time.Evaluate(*context)) << "4 s at half speed";
    }
    {
        DlgConditionInstanceTime time(&condition);
        time.SetActive(true);
        // The first second counts as 0.5 s, the ten paused seconds as nothing, and the 2.9 s after
        // the resume as 1.45 s, which makes 1.95. The last 0.1 s completes the 2.0.
        AdvanceSeconds(1.0);
        time.Pause();
        AdvanceSeconds(10.0);
        EXPECT_FALSE(time.Evaluate(*context)) << "paused";
        time.Resume();
        AdvanceSeconds(2.9);
        EXPECT_FALSE(time.Evaluate(*context));
        AdvanceSeconds(0.1);
        EXPECT_TRUE(time.Evaluate(*context)) << "after 14 s";
    }
    // An indefinite one never holds; an inactive one neither.
    condition.mDurationClass = DlgConditionTime::eIndefinitely;
    DlgConditionInstanceTime never(&condition);
    never.SetActive(true);
    // 100 s at half speed are 50 s, far beyond the two seconds still set in mSeconds, so the
    // answer below comes from the duration class and not from the time.
    AdvanceSeconds(100.0);
    EXPECT_FALSE(never.Evaluate(*context));
}

TEST_F(DlgRun, ASetStopsAtItsFirstFalseConditionAndWarnsOfASecondInput) {
    DlgConditionSet set;
    set.AddCondition(new DlgConditionInput());
    auto *time = new DlgConditionTime();
    time->mSeconds = 1.0f;
    set.AddCondition(time);
    set.AddCondition(new DlgConditionInput());
    Ptr<DlgContext> context = Context("none.dlog");
    DlgConditionSetInstance instance(&set);
    ASSERT_EQ(instance.mConditions.size(), 3u);
    int32_t input = -1;
    EXPECT_TRUE(instance.FindInputID(input));
    EXPECT_EQ(CountLines("Warning, DlgConditionSetInstance has > 1 input instances..."), 1);
    const int32_t first = instance.mConditions[0]->GetInputID(), last = instance.mConditions[2]->GetInputID();
    EXPECT_EQ(input, last) << "the last one wins";
    // The first input is not set, so evaluation stops there and the time condition behind it is
    // not asked. It takes up elapsed time when it is read, which is why its sum is still 0 and the
    // later read covers 0.5 s and 0.6 s together.
    AdvanceSeconds(0.5);
    EXPECT_FALSE(instance.EvaluateAll(*context));
    auto *timeInstance = static_cast<DlgConditionInstanceTime *>(instance.mConditions[1]);
    EXPECT_EQ(timeInstance->mElapsed, 0.0f) << "not read behind the first false one";
    SetInputState(first, true);
    SetInputState(last, true);
    // No condition instance here owns this id, and setting a state for it must not create an
    // entry: reading it back still gives false.
    SetInputState(12345, true);
    EXPECT_FALSE(GetInputState(12345));
    AdvanceSeconds(0.6);
    EXPECT_TRUE(instance.EvaluateAll(*context)) << "the time read now counts all 1.1 s";
    EXPECT_TRUE(DlgConditionSetInstance(nullptr).EvaluateAll(*context)) << "an empty set holds";
}

TEST_F(DlgRun, CriteriaFollowTheTableOfTestTypesDefaultsAndThresholds) {
    DlgNodeText text;   // type 12, class flags of a text node
    const uint32_t flags = text.GetClassFlags();
    ASSERT_NE(flags, 0u);
    EXPECT_FALSE(DlgNodeCriteriaTest(DlgNodeCriteria(), nullptr));
    struct Case {
        int32_t test, fallback, threshold;
        std::vector<int> ids;
        uint32_t classFlags;
        bool expected;
    };
    // c criteria in force, m met, by the table.
    const Case cases[] = {
        {1, 1, 1, {}, 0, true},           // no criteria: required, default pass
        {1, 2, 1, {}, 0, false},          // no criteria: required, default not pass, any
        {1, 1, 1, {5}, 0, false},         // c 1, m 0
        {1, 1, 2, {12}, 0x4000, false},   // c 2, m 1, all
        {1, 2, 1, {5}, flags, true},      // m 1
        {1, 2, 2, {12}, flags, true},     // m = c
        {1, 2, 2, {}, 0, false},
        {2, 1, 1, {12}, 0, false},        // forbidden, met
        {2, 1, 2, {12}, 0x4000, true},    // forbidden all, m < c
        {2, 2, 1, {5}, 0, true},          // forbidden, c 1, m 0
        {2, 2, 1, {}, 0, false},
        {2, 2, 2, {12}, 0x4000, true},
        {3, 1, 1, {12}, 0, false},        // another test type
        {1, 1, 7, {5}, 0, true},          // another threshold with default pass
        {1, 2, 7, {12}, 0, false},        // and with default not pass
    };
    for (const Case &c : cases) {
        DlgNodeCriteria criteria;
        criteria.mTestType.mVal = c.test;
        criteria.mDefaultResult.mVal = c.fallback;
        criteria.mCriteriaThreshold.mVal = c.threshold;
        for (int id : c.ids)
            criteria.mClassIDs.Insert(id);
        criteria.mClassFlags.mFlags = c.classFlags;
        EXPECT_EQ(DlgNodeCriteriaTest(criteria, &text), c.expected)
            << c.test << " " << c.fallback << " " << c.threshold << " " << c.ids.size() << " " << c.classFlags;
    }
}

TEST_F(DlgRun, TwoInstancesOfOneNodeShareItsDiedOffKey) {
    Dlg dlg;
    auto *text = Node<DlgNodeText>(dlg, "once");
    // The first visit records in the dialog state that the node has died off, and later runs then
    // treat it as hidden.
    text->mVisCond.mbDiesOff = true;
    Store(dlg, "once.dlog");
    // The key continues the id's hash over "vis died off": computed here from the CRC-64 of the
    // id's eight little-endian bytes would need the id's text; the id is the hash of "once", so
    // the key is the hash of "once" followed by the suffix.
    const Symbol key = Symbol("oncevis died off");
    for (int run = 0; run < 2; ++run) {
        const int32_t id = Start("once.dlog", "once");
        Frame();
        EXPECT_FALSE(Running(id));
    }
    EXPECT_EQ(Count("once"), 1) << "the second run found it died off";
    DlgNode *loaded = Loaded("once.dlog", "once");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(GetDlgStateKey(*loaded, 256), key);
    bool diedOff = false;
    // The key sits in the same shared set as the visit counts. That is how the second run, which
    // has a context of its own, can see what the first one left behind.
    EXPECT_TRUE(CreateRuntimePropertySet(String("all_dlg_state.prop"))->GetKeyValue<bool>(key, diedOff, 0));
    EXPECT_TRUE(diedOff);
    RegisterDlgStateKey(*loaded, loaded->GetID(), 256, "another suffix");
    EXPECT_EQ(GetDlgStateKey(*loaded, 256), key) << "the first key stays";
}

// ---- Flow nodes ----------------------------------------------------------------------------------

TEST_F(DlgRun, ALogicNodeRunsItsActionsOrItsElseActions) {
    Dlg dlg;
    Node<DlgNodeLogic>(dlg, "logic");
    Store(dlg, "logic.dlog");
    Handle<PropertySet> logicSet = CreateRuntimePropertySet(String("test_logic.prop"));
    auto *logic = static_cast<DlgNodeLogic *>(Loaded("logic.dlog", "logic"));
    ASSERT_NE(logic, nullptr);
    // The rule is filled in on the loaded node after Store. This works because later runs reach
    // the same object through the cache; emptying the cache in between would lose the rule.
    logic->mRule.mConditions.GetItem(String(""), true)->SetKeyValue<int32_t>(Symbol("x"), 5);
    logic->mRule.mActions.GetItem(String(""), true)->SetKeyValue<int32_t>(Symbol("then"), 1);
    logic->mRule.mElse.GetItem(String(""), true)->SetKeyValue<int32_t>(Symbol("else"), 1);
    // The condition reads x from this set and the actions write "then" and "else" into it, so it
    // has to be attached before the dialog runs.
    logic->mRule.SetLogicProperties(logicSet);
    // x is 4 and the rule asks for 5, so the else actions run and set "else" to 1. For the second
    // run x becomes 5 and "else" goes back to 0, so that a 1 in "then" can come from that run
    // alone.
    logicSet->SetKeyValue<int32_t>(Symbol("x"), 4);
    logicSet->SetKeyValue<int32_t>(Symbol("then"), 0);
    logicSet->SetKeyValue<int32_t>(Symbol("else"), 0);
    const int32_t id = Start("logic.dlog", "logic");
    Frame();
    EXPECT_FALSE(Running(id)) << "completes in the update that reaches it";
    const auto value = [&](const char *key) {
        int32_t v = -1;
        logicSet->GetKeyValue<int32_t>(Symbol(key), v, 0);
        return v;
    };
    EXPECT_EQ(value("else"), 1);
    EXPECT_EQ(value("then"), 0);
    logicSet->SetKeyValue<int32_t>(Symbol("x"), 5);
    logicSet->SetKeyValue<int32_t>(Symbol("else"), 0);
    Start("logic.dlog", "logic");
    Frame();
    EXPECT_EQ(value("then"), 1);
    EXPECT_EQ(value("else"), 0);
    EXPECT_EQ(Count("logic"), 2);
}

TEST_F(DlgRun, ABlockingScriptNodeWaitsForItsThreadToEnd) {
    Dlg dlg;
    auto *script = Node<DlgNodeScript>(dlg, "script", "after");
    script->mScriptText = "log('in') ThreadSleep() log('out')";
    script->mbBlocking = true;
    Node<DlgNodeText>(dlg, "after");
    Store(dlg, "block.dlog");
    const int32_t id = Start("block.dlog", "script");
    Ptr<DlgInstance> instance = GetDlgManager()->FindDlgInstance(id);
    // The second frame shows that a waiting node does not start its script again: "in" is logged
    // once over both frames.
    for (int frame = 0; frame < 2; ++frame) {
        Frame();
        ASSERT_TRUE(Running(id));
        ASSERT_NE(instance->GetCurrentNodeInstance(), nullptr);
        EXPECT_EQ(instance->GetCurrentNodeInstance()->GetState(), eNodeStateRunning) << frame;
    }
    EXPECT_EQ(Calls(), "in;");
    auto *node = static_cast<DlgNodeInstanceScript *>(instance->GetCurrentNodeInstance());
    ASSERT_NE(node->mpScriptThread.get(), nullptr);
    // Waking the thread runs the rest of the script right here, before the next frame. The node
    // finds the thread ended in its next update and then passes on to "after".
    ScriptManager::WakeThread(node->mpScriptThread.get(), 0);
    EXPECT_EQ(Calls(), "in;out;");
    Frame();
    EXPECT_FALSE(Running(id));
    EXPECT_EQ(Count("after"), 1);
    EXPECT_EQ(Count("script"), 1);
}

TEST_F(DlgRun, ScriptsForTheEndAreAppendedOncePerVisitAndRunInOrder) {
    Dlg dlg;
    auto *script = Node<DlgNodeScript>(dlg, "script");
    script->mScriptText = "log('post')";
    script->mbExecuteOnInstanceRetire = true;
    Node<DlgNodeScript>(dlg, "second")->mScriptText = "log('now')";
    auto *empty = Node<DlgNodeScript>(dlg, "empty");
    empty->mbExecuteOnInstanceRetire = true;
    empty->mbBlocking = true;
    Store(dlg, "post.dlog");
    Ptr<DlgContext> context = Context("post.dlog");
    const int32_t id = GetDlgManager()->RunDlg(context, ID("script"), false);
    Ptr<DlgInstance> instance = GetDlgManager()->FindDlgInstance(id);
    // The visits are script, empty, second, script. Both visits to script add their text for the
    // end, while second runs at once, so "now" is logged ahead of both "post" lines although
    // script was visited first.
    for (const char *node : {"empty", "second", "script"})
        instance->mPendingNodes.push_back(DlgObjIDAndDlg{ID(node), DlgHandle("post.dlog")});
    Frame();
    EXPECT_FALSE(Running(id));
    DCArray<String> calls;
    // The list can still be read after the dialog has run its scripts and gone, because it belongs
    // to the context, which the test holds.
    context->GetPostExitScriptCalls(calls);
    ASSERT_EQ(calls.GetSize(), 2) << "two visits, the empty text adds nothing";
    EXPECT_EQ(calls[0], "log('post')");
    EXPECT_EQ(Calls(), "now;post;post;");
}

TEST_F(DlgRun, AWaitNodeWhoseConditionsHoldCompletesInTheUpdateThatReachesIt) {
    Dlg dlg;
    Node<DlgNodeWait>(dlg, "none", "after");
    auto *zero = Node<DlgNodeWait>(dlg, "zero", "after");
    auto *time = new DlgConditionTime();
    // A limit of 0 is reached with no time passed, so the condition holds at the first look, just
    // as a wait node without conditions does.
    time->mSeconds = 0.0f;
    zero->AddCondition(time);
    Node<DlgNodeText>(dlg, "after");
    Store(dlg, "wait.dlog");
    for (const char *start : {"none", "zero"}) {
        const int32_t id = Start("wait.dlog", start);
        Frame();
        EXPECT_FALSE(Running(id)) << start;
    }
    EXPECT_EQ(Count("after"), 2);
}

// ---- Faults built soundly ------------------------------------------------------------------------

TEST_F(DlgRun, FinishCallbacksFireOncePerInstanceAndLateWaitersAreWokenAsItLeaves) {
    BuildLine();
    // The start runs the whole line before it returns, yet the instance stays listed until the
    // next frame. In that gap a waiter can still find it and attach itself.
    const int32_t id = Start("courtyard_talk.dlog", "start", eDlgModePlay, true);
    Ptr<DlgInstance> instance = GetDlgManager()->FindDlgInstance(id);
    ASSERT_NE(instance.get(), nullptr);
    EXPECT_EQ(instance->GetState(), DlgInstance::eFinished) << "ended in its first step";
    // A waiter that came after the end (a run-and-wait on a dialog that ended at once).
    ScriptListenerList *listeners = GetScriptHooks().mpGetDlgInstanceEndListeners(id);
    // The hook hands out the instance's own list, so what is added through it is woken when the
    // instance leaves. Afterwards the same id gives null.
    ASSERT_EQ(listeners, &instance->mFinishCallbacks);
    listeners->AddTail(NewLogCallback<'w'>());
    EXPECT_EQ(instance->Process(), DlgInstance::eFinished);
    EXPECT_TRUE(CallbackLog().empty()) << "processing again fires nothing again";
    Frame();
    EXPECT_FALSE(Running(id));
    EXPECT_EQ(CallbackLog(), (std::vector<std::string>{"w1"}));
    EXPECT_EQ(GetScriptHooks().mpGetDlgInstanceEndListeners(id), nullptr);
}

TEST_F(DlgRun, ScriptsThatStartStopAndResetDialogsFromNodesFreeNothingInUse) {
    Dlg dlg;
    Node<DlgNodeWait>(dlg, "hold")->AddCondition(new DlgConditionInput());
    // These two calls come from inside a node of dialog 1 and create dialogs 2 and 3 while the
    // manager is in the middle of its update.
    Node<DlgNodeScript>(dlg, "start-more", "a")->mScriptText = "TestRun('chaos.dlog', 'hold') TestRun('chaos.dlog', 'reset')";
    Node<DlgNodeText>(dlg, "a", "stop-self");
    // Dialog 1 asks for its own immediate stop while its node is still running, stops 2 without
    // immediate removal and pauses 3. Dialog 3 was to start at "reset", and the pause is what
    // keeps it in place to the end of the test.
    Node<DlgNodeScript>(dlg, "stop-self", "b")->mScriptText = "TestStop(1, true) TestStop(2, false) TestPause(3)";
    Node<DlgNodeText>(dlg, "b");
    Node<DlgNodeScript>(dlg, "reset", "c")->mScriptText = "TestReset()";
    Node<DlgNodeText>(dlg, "c");
    // This unloads the dlg that the running dialog is walking through, with two more nodes still
    // ahead of it.
    Node<DlgNodeScript>(dlg, "unload", "d")->mScriptText = "TestUnload('chaos.dlog')";
    Node<DlgNodeText>(dlg, "d", "e");
    Node<DlgNodeText>(dlg, "e");
    Store(dlg, "chaos.dlog");
    DlgCallbacks::AddDialogBegin(NewLogCallback<'b'>());
    DlgCallbacks::SetNodeBeginFunction(19, String("OnAny"));
    // As an end function TestStop gets the dialog name as its first argument. Lua turns a text
    // that is no number into 0, and no dialog here has that id, so each node end asks for a stop
    // that finds nothing while a node is being handled.
    DlgCallbacks::SetNodeEndFunction(19, String("TestStop"));
    const int32_t first = Start("chaos.dlog", "start-more");
    for (int frame = 0; frame < 4; ++frame)
        Frame();
    EXPECT_FALSE(Running(first));
    EXPECT_FALSE(Running(2));
    const int32_t unloader = Start("chaos.dlog", "unload");
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    EXPECT_FALSE(Running(unloader));
    // Left: the dialog paused by a script (3); 2 went with its stop, 1 ended.
    EXPECT_EQ(GetDlgManager()->GetNumInstances(), 1);
    EXPECT_TRUE(Running(3));
    EXPECT_EQ(CallbackLog(), (std::vector<std::string>{"b1", "b2", "b3", "b4"}));
}

// ---- Bad run state -------------------------------------------------------------------------------

TEST_F(DlgRun, RunStateKeysOfTheWrongTypeReadAsAbsent) {
    BuildLine();
    Ptr<DlgContext> context = Context("courtyard_talk.dlog");
    // Three keys the runtime reads are given values of another type: text for the number and for
    // the flag, a number for the list. The getters must answer as for a fresh context, -999 and
    // not paused, and the run must not be cut short.
    context->GetRunState()->SetKeyValue<String>(Symbol("node_count_remaining"), String("two"));
    context->GetRunState()->SetKeyValue<String>(Symbol("is_paused"), String("yes"));
    context->GetRunState()->SetKeyValue<int32_t>(Symbol("post_exit_script_calls"), 3);
    EXPECT_EQ(context->GetNodeBudget(), -999);
    EXPECT_FALSE(context->IsPaused());
    const int32_t id = GetDlgManager()->RunDlg(context, ID("start"), false);
    Frame();
    EXPECT_FALSE(Running(id));
    EXPECT_EQ(Count("notes"), 1);
    context->AddPostExitScriptCall(String("log('x')"));
    DCArray<String> calls;
    context->GetPostExitScriptCalls(calls);
    // The number stored under the key is replaced by a proper list when the first call is
    // appended, so the list holds that one call.
    EXPECT_EQ(calls.GetSize(), 1);
}

TEST_F(DlgRun, AStartNodeThatIsNotInTheDlgStartsNothing) {
    BuildLine();
    // A known dialog with an unknown node and a dialog that cannot be loaded get the same answer,
    // and neither leaves an instance behind.
    EXPECT_EQ(Start("courtyard_talk.dlog", "nowhere"), -1);
    EXPECT_EQ(Start("missing.dlog", "start"), -1);
    EXPECT_EQ(GetDlgManager()->GetNumInstances(), 0);
    // No instance has this id. The four calls have to return without effect, since scripts may
    // hold on to the id of a dialog that has already ended.
    GetDlgManager()->StopDlg(42, true, true);
    GetDlgManager()->PauseDlg(42);
    GetDlgManager()->ResumeDlg(42);
    GetDlgManager()->StopDlgAfterNodeCompletes(42);
}

} // namespace

namespace {

// Callbacks that stop the dialog they are told of, and one that starts another when one ends.
void DlgRunStopAtBegin(int id) {
    // The line is logged before the stop, because the stop calls the end callback from within:
    // "stop1" then stands ahead of "end1".
    CallbackLog().push_back("stop" + std::to_string(id));
    GetDlgManager()->StopDlg(id, true, true);
}
void DlgRunStartAtEnd(int id) {
    CallbackLog().push_back("end" + std::to_string(id));
    // The start is limited to the end of dialog 1. Without the test each ended dialog would start
    // another, which its begin callback would stop again, and so on without end.
    if (id == 1)
        ScriptManager::ExecuteCommand(String("TestRun('calls.dlog', 'text')"));
}

TEST_F(DlgRun, DialogCallbacksThatStopAndStartDialogsLeaveTheManagerWhole) {
    Dlg dlg;
    Node<DlgNodeText>(dlg, "text", "hold");
    // Left to itself a dialog from this file would wait here for good, so an empty manager at the
    // end shows that the stops took hold.
    Node<DlgNodeWait>(dlg, "hold")->AddCondition(new DlgConditionInput());
    Store(dlg, "calls.dlog");
    DlgCallbacks::AddDialogBegin(new Function1<int>(&DlgRunStopAtBegin));
    DlgCallbacks::AddDialogEnd(new Function1<int>(&DlgRunStartAtEnd));
    // Stopped from its own begin callback, inside the start; the start still answers its id.
    EXPECT_EQ(Start("calls.dlog", "text", eDlgModePlay, true), 1);
    // Its end started dialog 2, which its begin callback stopped at once in turn.
    EXPECT_EQ(CallbackLog(), (std::vector<std::string>{"stop1", "end1", "stop2", "end2"}));
    // The frame gives the manager a normal update after the nested starts and stops, in which
    // whatever they left behind must be cleared.
    Frame();
    EXPECT_EQ(GetDlgManager()->GetNumInstances(), 0);
}

} // namespace
