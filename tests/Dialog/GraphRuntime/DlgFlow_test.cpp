// Conditional, sequence, parallel and jump nodes of graph dialogs run frame by frame: the case
// taken, the sequence orders of each lifetime and repeat setting with the position kept in the
// dialog state, the shuffle's avoidance (checked by a chi-square test on the first pick), parallel
// chains, jumps, calls and returns, and the ends of dialogs whose jump targets are missing.
// Expected values come from the runtime's rules; the sequence's state keys are the Symbols of the
// node id's text joined with the key names.
#include <cmath>
#include <map>
#include <utility>

#include "Dialog/GraphRuntime/DlgFlowInstances.h"
#include "tests/Dialog/GraphRuntime/DlgRunTestSupport.h"

using namespace dlg_run_test;

namespace {

class DlgFlow : public DlgRunFixture {
protected:
    template <class Child> Child *AddChild(DlgChildSet &set, const char *id, const char *link) {
        auto *child = new Child();
        child->mDlgObjID = ID(id);
        child->mLink.mDlgObjID = ID(link);
        child->mName = Symbol(id);
        set.AddChild(child);
        return child;
    }
    // A chain of one text node whose previous link names its owner (a child or a node).
    void Leaf(Dlg &dlg, const char *id, const char *prev, const char *next = nullptr) {
        Node<DlgNodeText>(dlg, id, next)->mPrev.mDlgObjID = ID(prev);
    }
    // Runs the dialog from `node` until it ends (at most 20 frames); answers the frames taken.
    int RunToEnd(const std::string &dlg, const char *node) {
        const int32_t id = Start(dlg, node);
        int frames = 0;
        while (Running(id) && frames < 20) {
            Frame();
            ++frames;
        }
        EXPECT_FALSE(Running(id)) << "still running after 20 frames";
        return frames;
    }
    // Which of the nodes' counts grew since `before`; "" when none, "?" when several.
    std::string Grown(std::map<std::string, int> &before, std::initializer_list<const char *> nodes) {
        std::string grown;
        for (const char *node : nodes) {
            const int now = Count(node);
            if (now != before[node])
                grown = grown.empty() ? node : "?";
            before[node] = now;
        }
        return grown;
    }
    PropertySet *State() { return CreateRuntimePropertySet(String("all_dlg_state.prop")).GetObject(); }
    // The sequence key: the node id's Symbol continued over the key name.
    template <class T> bool StateValue(const char *node, const char *name, T &out) {
        return State()->GetKeyValue<T>(Symbol((std::string(node) + name).c_str()), out, 1);
    }
    int LinesWith(const std::string &fragment) {
        int n = 0;
        for (const filesystem_test::LoggedLine &line : mLog.Get())
            n += line.text.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }
    // seq with elements A, B, C (chains of text nodes "a", "b", "c"), then "after".
    DlgNodeSequence *Sequence(Dlg &dlg, std::initializer_list<int32_t> repeats, int32_t lifetime,
                              int32_t playback = DlgNodeSequence::eSequential) {
        auto *seq = Node<DlgNodeSequence>(dlg, "seq", "after");
        seq->mLifetimeMode = lifetime;
        seq->mPlaybackMode = playback;
        const char *elems[] = {"A", "B", "C"}, *leaves[] = {"a", "b", "c"};
        int i = 0;
        for (int32_t repeat : repeats) {
            AddChild<DlgNodeSequence::Element>(seq->mElements, elems[i], leaves[i])->mRepeat = repeat;
            Leaf(dlg, leaves[i], elems[i]);
            ++i;
        }
        Node<DlgNodeText>(dlg, "after");
        return seq;
    }
    std::string Visits(const std::string &dlg, int n) {
        std::map<std::string, int> before;
        Grown(before, {"a", "b", "c", "after"});
        std::string order;
        for (int i = 0; i < n; ++i) {
            RunToEnd(dlg, "seq");
            order += Grown(before, {"a", "b", "c"});
        }
        return order;
    }
};

using E = DlgNodeSequence::Element;

// ---- Sequence -----------------------------------------------------------------------------------

TEST_F(DlgFlow, ALoopingSequencePlaysEachElementItsUsesAndCountsCompleteCycles) {
    Dlg dlg;
    Sequence(dlg, {E::eOne, E::eTwo, E::eOne}, DlgNodeSequence::eLooping);
    Store(dlg, "seq.dlog");
    std::map<std::string, int> before;
    Grown(before, {"a", "b", "c"});
    const char *expected[] = {"a", "b", "b", "c", "a", "b", "b", "c"};
    for (int visit = 0; visit < 8; ++visit) {
        RunToEnd("seq.dlog", "seq");
        EXPECT_EQ(Grown(before, {"a", "b", "c"}), expected[visit]) << visit;
        int cycles = -1;
        ASSERT_TRUE(StateValue<int32_t>("seq", "complete cycles", cycles));
        if (visit == 3) {
            EXPECT_EQ(cycles, 1);
        }
        if (visit == 7) {
            EXPECT_EQ(cycles, 2);
        }
    }
    EXPECT_EQ(Count("after"), 8) << "every visit goes on past the node";
    EXPECT_EQ(Count("seq"), 8);
}

TEST_F(DlgFlow, ASingleSequenceFinishesAndIsThenPassedOver) {
    Dlg dlg;
    Sequence(dlg, {E::eOne, E::eOne}, DlgNodeSequence::eSingleSequence);
    Store(dlg, "single.dlog");
    EXPECT_EQ(Visits("single.dlog", 3), "ab");
    bool finished = false;
    ASSERT_TRUE(StateValue<bool>("seq", "finished", finished));
    EXPECT_TRUE(finished);
    EXPECT_EQ(Count("after"), 3) << "the third visit follows the next link";
}

TEST_F(DlgFlow, RepeatFinalKeepsPlayingTheLastElement) {
    Dlg dlg;
    Sequence(dlg, {E::eOne, E::eOne}, DlgNodeSequence::eSingleSequenceRepeatFinal);
    Store(dlg, "final.dlog");
    EXPECT_EQ(Visits("final.dlog", 5), "abbbb");
}

TEST_F(DlgFlow, AnUndefinedUseCountCountsAsOneUseWithAConsoleLine) {
    Dlg dlg;
    Sequence(dlg, {9, E::eOne, -3}, DlgNodeSequence::eLooping);
    Store(dlg, "odd.dlog");
    EXPECT_EQ(Visits("odd.dlog", 6), "abcabc");
    EXPECT_GE(LinesWith("Warning, sequence element has an undefined use count (9), counting it as one use..."), 1);
    EXPECT_GE(LinesWith("undefined use count (-3)"), 1);
}

TEST_F(DlgFlow, SavedStateOfTheWrongTypeOrSizeStartsANewCycle) {
    Dlg dlg;
    Sequence(dlg, {E::eOne, E::eOne, E::eOne}, DlgNodeSequence::eLooping);
    Store(dlg, "state.dlog");
    EXPECT_EQ(Visits("state.dlog", 2), "ab");
    // The element data replaced by a number: the position is rebuilt from the first element.
    State()->SetKeyValue<int32_t>(Symbol("seqelem data"), 7);
    EXPECT_EQ(Visits("state.dlog", 1), "a");
    EXPECT_EQ(Visits("state.dlog", 1), "b") << "and kept from then on";
    // Element data with one entry too many.
    DCArray<DlgSequenceElemInstanceData> data;
    ASSERT_TRUE(StateValue("seq", "elem data", data));
    ASSERT_EQ(data.GetSize(), 3);
    data.Add(data[0]);
    State()->SetKeyValue(Symbol("seqelem data"), data);
    EXPECT_EQ(Visits("state.dlog", 1), "a");
    // Unlimited uses for an element that has one: rejected too.
    ASSERT_TRUE(StateValue("seq", "elem data", data));
    data[1].miCurNumUsesRemaining = -1;
    State()->SetKeyValue(Symbol("seqelem data"), data);
    EXPECT_EQ(Visits("state.dlog", 3), "abc");
}

TEST_F(DlgFlow, AnElementRemovedBetweenVisitsStartsANewCycle) {
    {
        Dlg dlg;
        Sequence(dlg, {E::eOne, E::eOne, E::eOne}, DlgNodeSequence::eLooping);
        Store(dlg, "removed.dlog");
    }
    EXPECT_EQ(Visits("removed.dlog", 2), "ab");
    if (HandleObjectInfo *record = DlgHandle("removed.dlog").GetHandleObjectInfo())
        record->Unload();
    {
        Dlg dlg;
        Sequence(dlg, {E::eOne, E::eOne}, DlgNodeSequence::eLooping);
        Store(dlg, "removed.dlog");
    }
    EXPECT_EQ(Visits("removed.dlog", 3), "aba");
}

TEST_F(DlgFlow, ElementRecordsUnderAParentAreFoundPastALocalKeyOfAnotherType) {
    Dlg dlg;
    Sequence(dlg, {E::eOne, E::eOne, E::eOne}, DlgNodeSequence::eLooping);
    Store(dlg, "parent.dlog");
    EXPECT_EQ(Visits("parent.dlog", 1), "a");
    DCArray<DlgSequenceElemInstanceData> data;
    ASSERT_TRUE(StateValue("seq", "elem data", data));
    ASSERT_EQ(data.GetSize(), 3);
    // The records move to a parent set; this set's own key holds a number instead. The search
    // of the parents goes on past a key of another type, so the position is kept.
    Handle<PropertySet> parent = CreateRuntimePropertySet(String("seq_parent.prop"));
    parent->SetKeyValue(Symbol("seqelem data"), data);
    ASSERT_TRUE(State()->AddParent(parent, false));
    State()->SetKeyValue<int32_t>(Symbol("seqelem data"), 7);
    EXPECT_EQ(Visits("parent.dlog", 2), "bc");
    // The visits saved the records in the set itself again.
    DCArray<DlgSequenceElemInstanceData> *own =
        State()->GetKeyValuePtr<DCArray<DlgSequenceElemInstanceData>>(Symbol("seqelem data"), false);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetSize(), 3);
    State()->RemoveParent(parent, 0);
}

TEST_F(DlgFlow, AChildInstanceFollowsItsChildWhenTheSetIsReorderedAndLosesItWhenItIsRemoved) {
    {
        Dlg dlg;
        Sequence(dlg, {E::eOne, E::eOne, E::eOne}, DlgNodeSequence::eLooping);
        Store(dlg, "moved.dlog");
    }
    auto *seq = dynamic_cast<DlgNodeSequence *>(Loaded("moved.dlog", "seq"));
    ASSERT_NE(seq, nullptr);
    Ptr<DlgContext> context = Context("moved.dlog");
    Ptr<DlgChildInstance> instance(new DlgChildInstance(*context, Handle<Dlg>(), seq, ID("B")));
    Ptr<DlgChild> b = seq->mElements.mChildren[1];
    ASSERT_EQ(instance->GetChild(), b.get());
    // B moves to the front: found again by its id.
    std::swap(seq->mElements.mChildren[0], seq->mElements.mChildren[1]);
    EXPECT_EQ(instance->GetChild(), b.get());
    // B leaves the set (C takes its place): no child, although the old place is filled.
    Ptr<DlgChild> c = seq->mElements.mChildren[2];
    seq->mElements.mChildren[0] = c;
    seq->mElements.mChildren[2] = nullptr;
    EXPECT_EQ(instance->GetChild(), nullptr);
    // Back in at the end: found there.
    seq->mElements.mChildren[2] = b;
    EXPECT_EQ(instance->GetChild(), b.get());
    // The node unloaded: no child.
    if (HandleObjectInfo *record = DlgHandle("moved.dlog").GetHandleObjectInfo())
        record->Unload();
    EXPECT_EQ(instance->GetChild(), nullptr);
}

TEST_F(DlgFlow, AShuffleKeepsPinnedElementsAndNeverRepeatsTheLastMiddleElementFirst) {
    Dlg dlg;
    auto *seq = Node<DlgNodeSequence>(dlg, "seq");
    seq->mLifetimeMode = DlgNodeSequence::eLooping;
    seq->mPlaybackMode = DlgNodeSequence::eShuffle;
    const char *names[] = {"F", "M1", "M2", "M3", "L"};
    for (const char *name : names) {
        auto *element = AddChild<E>(seq->mElements, name, (std::string("leaf-") + name).c_str());
        element->mPlayPosition = name[0] == 'F' ? E::eFirst : name[0] == 'L' ? E::eLast : E::eUnspecified;
        Leaf(dlg, (std::string("leaf-") + name).c_str(), name);
    }
    Store(dlg, "shuffle.dlog");
    DlgNode *node = Loaded("shuffle.dlog", "seq");
    Ptr<DlgContext> context = Context("shuffle.dlog");
    std::map<uint64_t, std::string> byID;
    for (const char *name : names)
        byID[ID(name).GetValue()] = name;
    // One visit: a fresh instance reloads the position, chooses and commits, as a run does.
    const auto visit = [&]() {
        Ptr<DlgNodeInstance> instance = CreateDlgNodeInstance(node, *context, Handle<Dlg>());
        auto *sequence = static_cast<DlgNodeInstanceSequence *>(instance.get());
        DlgObjID element;
        Handle<Dlg> where;
        sequence->ChooseTarget(eDlgModePlay, element, true, true, where);
        return byID[element.GetValue()];
    };
    constexpr int kCycles = 10000;
    std::string previousLast;
    // Pairs (last middle of a cycle, first middle of the next).
    std::map<std::string, std::map<std::string, int>> pairs;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        std::vector<std::string> order;
        for (int i = 0; i < 5; ++i)
            order.push_back(visit());
        ASSERT_EQ(order.front(), "F") << cycle;
        ASSERT_EQ(order.back(), "L") << cycle;
        ASSERT_NE(order[1], previousLast) << cycle;
        if (!previousLast.empty())
            ++pairs[previousLast][order[1]];
        previousLast = order[3];
    }
    // After each last element the two others come first equally often: chi-square with one
    // degree of freedom per group (3 in all), below 16.27 (p = 0.001).
    double chi = 0.0;
    for (auto &[last, firsts] : pairs) {
        ASSERT_EQ(firsts.size(), 2u) << last;
        int total = 0;
        for (auto &[first, n] : firsts)
            total += n;
        for (auto &[first, n] : firsts)
            chi += std::pow(n - total / 2.0, 2) / (total / 2.0);
    }
    EXPECT_LT(chi, 16.27);
}

// ---- Conditional --------------------------------------------------------------------------------

TEST_F(DlgFlow, AConditionalRunsOnlyItsFirstVisibleCaseAndWithoutOneCompletesAtOnce) {
    Dlg dlg;
    auto *cond = Node<DlgNodeConditional>(dlg, "cond", "after");
    AddChild<DlgConditionalCase>(cond->mCases, "hidden", "h")->mVisCond.mScriptVisCond = "false";
    AddChild<DlgConditionalCase>(cond->mCases, "first", "one");
    AddChild<DlgConditionalCase>(cond->mCases, "second", "two");
    Leaf(dlg, "h", "hidden");
    Leaf(dlg, "one", "first");
    Leaf(dlg, "two", "second");
    Node<DlgNodeText>(dlg, "after");
    auto *none = Node<DlgNodeConditional>(dlg, "none", "after");
    AddChild<DlgConditionalCase>(none->mCases, "off", "h")->mVisCond.mScriptVisCond = "false";
    Store(dlg, "cond.dlog");
    RunToEnd("cond.dlog", "cond");
    EXPECT_EQ(Count("one"), 1);
    EXPECT_EQ(Count("two"), 0);
    EXPECT_EQ(Count("h"), 0);
    EXPECT_EQ(Count("after"), 1);
    EXPECT_EQ(Count("cond"), 1);
    // The organizer's first step finds no case: complete in the step that reaches it.
    const int32_t id = Start("cond.dlog", "none");
    Frame();
    EXPECT_FALSE(Running(id));
    EXPECT_EQ(Count("after"), 2);
    Ptr<DlgContext> context = Context("cond.dlog");
    Ptr<DlgNodeInstance> look = CreateDlgNodeInstance(Loaded("cond.dlog", "none"), *context, Handle<Dlg>());
    DlgObjID caseID;
    EXPECT_FALSE(static_cast<DlgNodeInstanceConditional *>(look.get())->HasPlayableTarget(caseID));
}

// ---- Parallel -----------------------------------------------------------------------------------

TEST_F(DlgFlow, AParallelRunsItsVisibleElementsAndCompletesTheUpdateAfterBothEnd) {
    Dlg dlg;
    auto *par = Node<DlgNodeParallel>(dlg, "par", "after");
    AddChild<DlgNodeParallel::PElement>(par->mPElements, "P1", "w1");
    AddChild<DlgNodeParallel::PElement>(par->mPElements, "P2", "x")->mVisCond.mScriptVisCond = "false";
    AddChild<DlgNodeParallel::PElement>(par->mPElements, "P3", "w3");
    // Blocking script nodes that sleep until the test wakes their threads.
    auto *w1 = Node<DlgNodeScript>(dlg, "w1");
    w1->mScriptText = "ThreadSleep(); done1 = true";
    w1->mbBlocking = true;
    Leaf(dlg, "x", "P2");
    auto *w3 = Node<DlgNodeScript>(dlg, "w3");
    w3->mScriptText = "ThreadSleep(); ThreadSleep(); done3 = true";
    w3->mbBlocking = true;
    Node<DlgNodeText>(dlg, "after");
    Store(dlg, "par.dlog");
    Ptr<DlgContext> context = Context("par.dlog");
    Ptr<DlgNodeInstance> node = CreateDlgNodeInstance(Loaded("par.dlog", "par"), *context, Handle<Dlg>());
    auto *parallel = static_cast<DlgNodeInstanceParallel *>(node.get());
    EXPECT_EQ(parallel->mExecutors.size(), 2u) << "the invisible element runs no chain";
    EXPECT_EQ(node->Execute(), eNodeStateRunning);
    EXPECT_EQ(Count("x"), 0);
    EXPECT_EQ(node->Execute(), eNodeStateRunning);
    // Wake every sleeping thread once: the first chain ends, the second sleeps again.
    ScriptManager::WakeAllThreads();
    EXPECT_EQ(node->Execute(), eNodeStateRunning);
    ScriptManager::WakeAllThreads();
    // Both threads have ended now; the chains end in this update, the node completes.
    EXPECT_EQ(node->Execute(), eNodeStateComplete);
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "done3"), "true");

    // No elements: 2 once, then 3.
    Dlg empty;
    Node<DlgNodeParallel>(empty, "par");
    Store(empty, "empty.dlog");
    Ptr<DlgNodeInstance> nothing = CreateDlgNodeInstance(Loaded("empty.dlog", "par"), *context, Handle<Dlg>());
    EXPECT_EQ(nothing->Execute(), eNodeStateRunning);
    EXPECT_EQ(nothing->Execute(), eNodeStateComplete);
}

// Downstream visibility of a parallel: the look-ahead runs from the first node of every element
// that runs, and, when none finds a wanted kind, from the node itself. Kinds are masked by bit
// (type id - 1): Exit 5, Idle 6, Logic 8, Text 12, Notes 14.
TEST_F(DlgFlow, AParallelIsDownstreamVisibleThroughAnyRunningElementOrElseItsOwnNextNodes) {
    Dlg dlg;
    auto *par = Node<DlgNodeParallel>(dlg, "par", "after");
    AddChild<DlgNodeParallel::PElement>(par->mPElements, "P1", "e1");
    AddChild<DlgNodeParallel::PElement>(par->mPElements, "P2", "e2");
    AddChild<DlgNodeParallel::PElement>(par->mPElements, "P3", "e3")->mVisCond.mScriptVisCond = "false";
    Leaf(dlg, "e1", "P1", "e1b");
    Node<DlgNodeText>(dlg, "e1b");
    Node<DlgNodeLogic>(dlg, "e2", "e2b")->mPrev.mDlgObjID = ID("P2");
    Node<DlgNodeIdle>(dlg, "e2b");
    Node<DlgNodeNotes>(dlg, "e3")->mPrev.mDlgObjID = ID("P3");
    Node<DlgNodeText>(dlg, "after", "fin");
    Node<DlgNodeExit>(dlg, "fin");
    Store(dlg, "pardown.dlog");
    DlgNode *node = Loaded("pardown.dlog", "par");
    ASSERT_NE(node, nullptr);
    Ptr<DlgContext> context = Context("pardown.dlog");

    struct Case {
        uint32_t kinds;
        int32_t budget;
        bool visible;
        const char *why;
    };
    const Case cases[] = {
        {0x20, -999, true, "the second node of the second element's chain is an idle node"},
        {0x80, 1, true, "an element's look-ahead starts at (and spends one evaluation on) its first node"},
        {0x20, 1, false, "one evaluation reaches only the first node of each chain and the node's next node"},
        {0x800, -999, true, "the first element's first node is a text node"},
        {0x10, -999, true, "no element passes; the node's own look-ahead reaches the exit after its next node"},
        {0x10, 1, false, "no element passes and the node's own look-ahead stops at its next node"},
        {0x2000, -999, false, "only the element that did not start leads to a notes node"},
        {0x8000, -999, false, "the parallel node itself is not downstream of itself"},
        {0x30, 2, true, "either of two kinds"},
    };
    for (const Case &c : cases) {
        node->mVisCond.mDownstreamVisCond.mNodeTypeFlags = Flags(c.kinds);
        node->mVisCond.mDownstreamVisCond.mMaxNumNodeEvals = c.budget;
        Ptr<DlgNodeInstance> instance = CreateDlgNodeInstance(node, *context, Handle<Dlg>());
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(static_cast<DlgNodeInstanceParallel *>(instance.get())->mElemInstances.size(), 2u);
        EXPECT_EQ(instance->IsDownstreamVisible(), c.visible) << std::hex << c.kinds << " " << c.why;
        EXPECT_EQ(instance->IsNodeVisible(*instance), c.visible) << std::hex << c.kinds << " " << c.why;
    }

    // The node's conditions gone with its dialog: not downstream visible.
    node->mVisCond.mDownstreamVisCond.mNodeTypeFlags = Flags(0x20);
    node->mVisCond.mDownstreamVisCond.mMaxNumNodeEvals = -999;
    Ptr<DlgNodeInstance> orphan = CreateDlgNodeInstance(node, *context, Handle<Dlg>());
    ASSERT_TRUE(orphan->IsDownstreamVisible());
    HandleObjectInfo *record = DlgHandle("pardown.dlog").GetHandleObjectInfo();
    ASSERT_NE(record, nullptr);
    record->Unload();
    EXPECT_EQ(orphan->mVisCond.get(), nullptr);
    EXPECT_FALSE(orphan->IsDownstreamVisible());
}

// ---- Active instance ----------------------------------------------------------------------------

// A conditional whose case runs a sequence whose element calls a chain (a jump that returns) to a
// script that sleeps: every level answers the sleeping script's node instance.
TEST_F(DlgFlow, NestedConditionalSequenceAndJumpAnswerTheInnermostRunningNodeInstance) {
    Dlg dlg;
    auto *cond = Node<DlgNodeConditional>(dlg, "cond", "after");
    AddChild<DlgConditionalCase>(cond->mCases, "case", "seq");
    auto *seq = Node<DlgNodeSequence>(dlg, "seq");
    seq->mPrev.mDlgObjID = ID("case");
    seq->mLifetimeMode = DlgNodeSequence::eLooping;
    AddChild<E>(seq->mElements, "E1", "call");
    auto *call = Node<DlgNodeJump>(dlg, "call");
    call->mPrev.mDlgObjID = ID("E1");
    call->mJumpToName = Symbol("w");
    call->mJumpBehavior = DlgNodeJump::eJumpExecuteAndReturn;
    auto *w = Node<DlgNodeScript>(dlg, "w");
    w->mScriptText = "ThreadSleep(); woke = true";
    w->mbBlocking = true;
    Node<DlgNodeText>(dlg, "after");
    Node<DlgNodeText>(dlg, "plain");
    auto *par = Node<DlgNodeParallel>(dlg, "par");
    AddChild<DlgNodeParallel::PElement>(par->mPElements, "P1", "w");
    auto *none = Node<DlgNodeConditional>(dlg, "none");
    AddChild<DlgConditionalCase>(none->mCases, "off", "plain")->mVisCond.mScriptVisCond = "false";
    Store(dlg, "nest.dlog");

    const int32_t id = Start("nest.dlog", "cond");
    Ptr<DlgNodeInstance> active;
    DlgNodeInstance *top = nullptr;
    for (int frame = 0; frame < 10; ++frame) {
        Frame();
        Ptr<DlgInstance> instance = GetDlgManager()->FindDlgInstance(id);
        ASSERT_NE(instance, nullptr);
        top = instance->GetCurrentNodeInstance();
        active = top != nullptr ? top->GetActiveInstance() : Ptr<DlgNodeInstance>();
        if (active != nullptr && active->GetNode() != nullptr && active->GetNode()->GetID() == ID("w"))
            break;
    }
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->GetNode()->GetID(), ID("cond"));
    ASSERT_NE(active, nullptr);
    ASSERT_NE(active->GetNode(), nullptr);
    EXPECT_EQ(active->GetNode()->GetID(), ID("w")) << "the conditional answers the sleeping script";
    // Each level below answers the same instance; the script's instance answers itself.
    ASSERT_NE(top->GetSubInstance(), nullptr);
    DlgNodeInstance *seqInstance = top->GetSubInstance()->GetCurrentNodeInstance();
    ASSERT_NE(seqInstance, nullptr);
    EXPECT_EQ(seqInstance->GetNode()->GetID(), ID("seq"));
    EXPECT_EQ(seqInstance->GetActiveInstance().get(), active.get());
    ASSERT_NE(seqInstance->GetSubInstance(), nullptr);
    DlgNodeInstance *jumpInstance = seqInstance->GetSubInstance()->GetCurrentNodeInstance();
    ASSERT_NE(jumpInstance, nullptr);
    EXPECT_EQ(jumpInstance->GetNode()->GetID(), ID("call"));
    EXPECT_EQ(jumpInstance->GetActiveInstance().get(), active.get());
    EXPECT_EQ(active->GetActiveInstance().get(), active.get());
    top = nullptr;
    active = nullptr;
    ScriptManager::WakeAllThreads();
    for (int frame = 0; frame < 10 && Running(id); ++frame)
        Frame();
    EXPECT_FALSE(Running(id));
    EXPECT_EQ(Count("after"), 1) << "the woken script ended the call, the element and the case";

    // Nothing running below: the organizers answer null, the others themselves.
    Ptr<DlgContext> context = Context("nest.dlog");
    for (const char *organizer : {"cond", "seq", "call", "none"}) {
        Ptr<DlgNodeInstance> idle = CreateDlgNodeInstance(Loaded("nest.dlog", organizer), *context, Handle<Dlg>());
        ASSERT_NE(idle, nullptr) << organizer;
        EXPECT_EQ(idle->GetActiveInstance(), nullptr) << organizer << " before it runs";
    }
    Ptr<DlgNodeInstance> empty = CreateDlgNodeInstance(Loaded("nest.dlog", "none"), *context, Handle<Dlg>());
    EXPECT_EQ(empty->Execute(), eNodeStateComplete);
    EXPECT_EQ(empty->GetActiveInstance(), nullptr) << "a conditional without a visible case ran nothing";
    for (const char *plain : {"plain", "par"}) {
        Ptr<DlgNodeInstance> self = CreateDlgNodeInstance(Loaded("nest.dlog", plain), *context, Handle<Dlg>());
        EXPECT_EQ(self->GetActiveInstance().get(), self.get()) << plain;
    }
    // A parallel answers itself also while its chains run.
    Ptr<DlgNodeInstance> parallel = CreateDlgNodeInstance(Loaded("nest.dlog", "par"), *context, Handle<Dlg>());
    EXPECT_EQ(parallel->Execute(), eNodeStateRunning);
    ASSERT_NE(parallel->GetSubInstance(), nullptr);
    EXPECT_EQ(parallel->GetActiveInstance().get(), parallel.get());
    parallel->Stop();

    // A conditional answers only while its executor holds exactly one run.
    Ptr<DlgNodeInstance> holder = CreateDlgNodeInstance(Loaded("nest.dlog", "cond"), *context, Handle<Dlg>());
    auto *organizer = static_cast<DlgNodeInstanceConditional *>(holder.get());
    ASSERT_NE(organizer->mExecutor.RunDlg(Ptr<DlgContext>(holder.get()), ID("w"), true), -1);
    Ptr<DlgNodeInstance> one = holder->GetActiveInstance();
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->GetNode()->GetID(), ID("w"));
    one = nullptr;
    ASSERT_NE(organizer->mExecutor.RunDlg(Ptr<DlgContext>(holder.get()), ID("w"), true), -1);
    EXPECT_EQ(organizer->mExecutor.GetNumInstances(), 2);
    EXPECT_EQ(holder->GetActiveInstance(), nullptr) << "two runs: no single active instance";
    holder->Stop();
}

// ---- Jump ---------------------------------------------------------------------------------------

TEST_F(DlgFlow, AJumpToANamedNodeQueuesKindOneAtFiveHundredWithBothKeys) {
    Dlg other;
    Node<DlgNodeText>(other, "there");
    Store(other, "other.dlog");
    Dlg dlg;
    auto *jump = Node<DlgNodeJump>(dlg, "jump", "after");
    jump->mJumpToName = Symbol("target");
    auto *away = Node<DlgNodeJump>(dlg, "away");
    away->mJumpToName = Symbol("there");
    away->mhJumpToDlg = Handle<Dlg>(String("other.dlog"));
    Node<DlgNodeText>(dlg, "target");
    Node<DlgNodeText>(dlg, "after");
    Store(dlg, "jump.dlog");

    // Under a nested executor nothing takes the request: it stays queued.
    DlgExecutor nested;
    Ptr<DlgContext> context = Context("jump.dlog");
    nested.RunDlg(context, ID("jump"), true);
    DlgRequestQueue *queue = context->PeekRequests();
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(queue->GetCount(), 1);
    EXPECT_EQ(queue->Head()->mKind, 1);
    EXPECT_EQ(queue->Head()->mPriority, 500);
    DlgObjID target;
    Handle<Dlg> where;
    EXPECT_TRUE(queue->Head()->mPayload.GetKeyValue<DlgObjID>(Symbol("jump to node id"), target, 1));
    EXPECT_TRUE(queue->Head()->mPayload.GetKeyValue<Handle<Dlg>>(Symbol("jump to node dlg"), where, 1));
    EXPECT_EQ(target, ID("target"));
    EXPECT_EQ(where.GetObjectName(), String("jump.dlog"));
    nested.RemoveAllNow();

    Ptr<DlgContext> second = Context("jump.dlog");
    nested.RunDlg(second, ID("away"), true);
    ASSERT_NE(second->PeekRequests(), nullptr);
    EXPECT_TRUE(second->PeekRequests()->Head()->mPayload.GetKeyValue<Handle<Dlg>>(Symbol("jump to node dlg"), where, 1));
    EXPECT_EQ(where.GetObjectName(), String("other.dlog"));
    nested.RemoveAllNow();

    // Under the manager the jump is carried out: the target runs, not the next node.
    RunToEnd("jump.dlog", "jump");
    EXPECT_EQ(Count("target"), 1);
    EXPECT_EQ(Count("after"), 0);
    EXPECT_EQ(Count("jump"), 2) << "each run of a jump counts one visit";
    RunToEnd("jump.dlog", "away");
    EXPECT_EQ(Count("there"), 1);
}

TEST_F(DlgFlow, AJumpThatReturnsContinuesAfterItselfAndAReturnEndsTheCalledChain) {
    Dlg dlg;
    auto *call = Node<DlgNodeJump>(dlg, "call", "after");
    call->mJumpToName = Symbol("shared");
    call->mJumpBehavior = DlgNodeJump::eJumpExecuteAndReturn;
    Node<DlgNodeText>(dlg, "shared", "back");
    Node<DlgNodeJump>(dlg, "back", "never")->mJumpBehavior = DlgNodeJump::eReturn;
    Node<DlgNodeText>(dlg, "never");
    Node<DlgNodeText>(dlg, "after");
    // A return where nothing carries it out: the node withdraws it and play goes on.
    Node<DlgNodeJump>(dlg, "lone", "next")->mJumpBehavior = DlgNodeJump::eReturn;
    Node<DlgNodeText>(dlg, "next");
    Store(dlg, "call.dlog");
    RunToEnd("call.dlog", "call");
    EXPECT_EQ(Count("shared"), 1);
    EXPECT_EQ(Count("never"), 0) << "the return ended the called chain";
    EXPECT_EQ(Count("after"), 1) << "and the caller went on after its jump";
    const int32_t id = Start("call.dlog", "lone");
    Frame();
    EXPECT_TRUE(Running(id));
    Frame();
    EXPECT_FALSE(Running(id));
    EXPECT_EQ(Count("next"), 1);
}

TEST_F(DlgFlow, AJumpToTheParentFromTheThirdNodeOfAnElementsChainTargetsTheOwningNode) {
    Dlg dlg;
    auto *seq = Node<DlgNodeSequence>(dlg, "seq");
    seq->mLifetimeMode = DlgNodeSequence::eLooping;
    AddChild<E>(seq->mElements, "E1", "n1");
    Leaf(dlg, "n1", "E1", "n2");
    Leaf(dlg, "n2", "n1", "up");
    auto *up = Node<DlgNodeJump>(dlg, "up");
    up->mPrev.mDlgObjID = ID("n2");
    up->mJumpTargetClass = DlgNodeJump::eToParent;
    Store(dlg, "parent.dlog");
    Ptr<DlgContext> context = Context("parent.dlog");
    Ptr<DlgNodeInstance> node = CreateDlgNodeInstance(Loaded("parent.dlog", "up"), *context, Handle<Dlg>());
    EXPECT_EQ(static_cast<DlgNodeInstanceJump *>(node.get())->ResolveTarget(), ID("seq"));
}

TEST_F(DlgFlow, MissingTargetsEndTheDialogWithinOneFrameWithAConsoleLine) {
    Dlg dlg;
    Node<DlgNodeJump>(dlg, "empty", "after");
    Node<DlgNodeJump>(dlg, "lost", "after")->mJumpToName = Symbol("nowhere");
    auto *orphan = Node<DlgNodeJump>(dlg, "orphan", "after");
    orphan->mJumpTargetClass = DlgNodeJump::eToParent;
    orphan->mPrev.mDlgObjID = ID("ghost");
    // A missing target inside a conditional's case chain ends the whole dialog too.
    auto *cond = Node<DlgNodeConditional>(dlg, "cond", "after");
    AddChild<DlgConditionalCase>(cond->mCases, "case", "inner");
    Node<DlgNodeJump>(dlg, "inner")->mJumpToName = Symbol("nowhere");
    // An exit inside a called chain.
    auto *call = Node<DlgNodeJump>(dlg, "call", "after");
    call->mJumpToName = Symbol("leave");
    call->mJumpBehavior = DlgNodeJump::eJumpExecuteAndReturn;
    Node<DlgNodeExit>(dlg, "leave", "never");
    Node<DlgNodeText>(dlg, "never");
    Node<DlgNodeText>(dlg, "after");
    Store(dlg, "missing.dlog");
    struct Case {
        const char *start;
        const char *line;
    } cases[] = {
        {"empty", "Warning, jumping did not specify target name, terminating..."},
        {"lost", "not found in \"missing.dlog\", terminating..."},
        {"orphan", "Error attempting to jump to parent of node with id \"\" - parent not found"},
        {"cond", "not found in \"missing.dlog\", terminating..."},
        {"call", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        mLog.Clear();
        const int32_t id = Start("missing.dlog", c.start);
        Frame();
        EXPECT_FALSE(Running(id)) << "ended within one frame";
        if (c.line != nullptr) {
            EXPECT_GE(LinesWith(c.line), 1) << DumpLog();
        }
    }
    EXPECT_EQ(Count("after"), 0);
    EXPECT_EQ(Count("never"), 0);
}

TEST_F(DlgFlow, JumpsBackAndForthBetweenTwoDialogsAreCutByTheStepLimit) {
    Dlg a;
    auto *ja = Node<DlgNodeJump>(a, "ping");
    ja->mJumpToName = Symbol("pong");
    ja->mhJumpToDlg = Handle<Dlg>(String("b.dlog"));
    Store(a, "a.dlog");
    Dlg b;
    auto *jb = Node<DlgNodeJump>(b, "pong");
    jb->mJumpToName = Symbol("ping");
    jb->mhJumpToDlg = Handle<Dlg>(String("a.dlog"));
    Store(b, "b.dlog");
    const int32_t id = Start("a.dlog", "ping");
    Frame();
    EXPECT_FALSE(Running(id));
    EXPECT_EQ(LinesWith("appears to be in an infinite loop"), 1);
}

} // namespace
