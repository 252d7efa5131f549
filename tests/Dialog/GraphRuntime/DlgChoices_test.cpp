// Evaluation runs and what watches them (finders, collectors, kind slots), the queries by
// evaluation, chain contexts, and choices at run time on injected clocks. Expected values come
// from the dialog runtime's rules (flags, priorities, orders, message texts), never from running
// the code first.
#include <algorithm>

#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/GraphRuntime/DlgChoicesInstances.h"
#include "Dialog/GraphRuntime/DlgNodeChainContext.h"
#include "Dialog/GraphRuntime/DlgVisitors.h"
#include "tests/Dialog/GraphRuntime/DlgRunTestSupport.h"

using namespace dlg_run_test;

namespace {

// Asks for any one of the given node types. With a list such as text and notes, a node of either
// type matches, and a node of neither falls to the default, which is not to pass. The flags start
// at zero, so the tests here select by class ID.
DlgNodeCriteria ChoicesCriteria(std::initializer_list<int> types, uint32_t flags = 0) {
    DlgNodeCriteria criteria;
    criteria.mTestType.mVal = DlgNodeCriteria::EnumTestT::eRequired;
    criteria.mFlagsThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
    criteria.mCriteriaThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
    criteria.mDefaultResult.mVal = DlgNodeCriteria::EnumDefaultResultT::eDefaultToNotPass;
    criteria.mClassFlags.mFlags = flags;
    for (int type : types)
        criteria.mClassIDs.Insert(type);
    return criteria;
}

// Counts what reaches the node slot alone.
class ChoicesNodeOnlyVisitor : public DlgContextVisitor {
public:
    // Keeps the type IDs in call order, so a test can compare the whole sequence and not just a
    // total.
    void VisitNodeInstance(DlgNodeInstance &instance) override { types.push_back(instance.mNodeTypeID); }
    std::vector<int32_t> types;
};

// Shared base of the fixtures below. It builds choices and chain heads by ID string, and reads
// back what a running dialog has filed.
class DlgChoicesRun : public DlgRunFixture {
protected:
    // The ID and the name come from the same string, so later lookups by ID(id) find the choice.
    // The raw pointer is returned so that a test can go on setting visibility or adding conditions
    // before the dialog is stored.
    DlgChoice *AddChoice(DlgNodeChoices *node, const char *id, const char *link, bool withInput = true) {
        auto *choice = new DlgChoice();
        choice->mDlgObjID = ID(id);
        choice->mName = Symbol(id);
        if (link != nullptr)
            choice->SetLink(ID(link));
        // The input condition is what holds the choice back until a test sets its input state.
        // InputOf relies on it, since it reads the input ID from the filed choice.
        if (withInput)
            choice->AddCondition(new DlgConditionInput());
        node->mChoices.AddChild(choice);
        return choice;
    }
    // Makes the head of a chain that hangs under a child. The previous link names the child (a
    // choice, pre-choice or post-choice) and not a node, so the first-in-chain flag is needed to
    // end a walk back along previous links here.
    template <class Kind> Kind *First(Dlg &dlg, const char *id, const char *prev, const char *next = nullptr) {
        Kind *node = Node<Kind>(dlg, id, next);
        node->mFlags.mFlags |= DlgNode::eFirstInChain;
        node->mPrev.mDlgObjID = ID(prev);
        return node;
    }
    // An exchange whose first line entry names line `lineID` with the given text (or no line).
    DlgNodeExchange *Exchange(Dlg &dlg, const char *id, const char *next, int lineID, const char *text,
                              uint32_t recordID) {
        auto *exchange = Node<DlgNodeExchange>(dlg, id, next);
        exchange->mEntries.Add({lineID, DlgNodeExchange::Entry::eLine});
        if (text != nullptr) {
            DlgLine &line = exchange->GetOrCreateLineCollection()->mLines[lineID];
            line.mLangResProxy = LanguageResProxy(recordID);
            LanguageRes &record = dlg.mLangDB.mLanguageResources[ULong32(recordID)];
            record.mID = recordID;
            LanguageResLocal variant;
            variant.mPrefix = "HERO";
            variant.mText = text;
            record.mLocalData.Add(variant);
        }
        return exchange;
    }
    // The choices the running instance filed, in key and filing order.
    DlgChoiceArray Filed(int32_t id) {
        // The array holds counted pointers, so a test can keep a result and still inspect a choice
        // after the runtime has withdrawn or removed it.
        DlgChoiceArray choices;
        DlgChoicesRuntime::GatherChoices(GetDlgManager()->FindDlgInstance(id), choices);
        return choices;
    }
    // Returns -1, with a failed expectation, when the choice has no input ID. The test runs on
    // after that, so look at this failure first if a later SetInputState seems to do nothing.
    int32_t InputOf(const Ptr<DlgChoiceInstance> &choice) {
        int32_t input = -1;
        EXPECT_TRUE(choice->FindInputID(input));
        return input;
    }
    std::string Begins() { return Calls(); }
    // Rebuilds the text that the script callback logs when a node begins. The number is the visit
    // count before that begin, so a first visit gives "A dlg_id: <id value> 0;".
    std::string BeginLine(const char *node, int count) {
        return "A dlg_id: " + std::to_string(ID(node).GetValue()) + " " + std::to_string(count) + ";";
    }
};

// ---- Finders, collectors and kind slots -----------------------------------------------------------

TEST_F(DlgChoicesRun, AFinderThatFindsNothingCountsTheDialogAndEveryNodeShown) {
    // The dialog holds no exchange, so nothing matches and the evaluation runs along start, text
    // and notes to the end. That makes the visit total predictable: 1 + 3 = 4.
    Dlg dlg;
    Node<DlgNodeStart>(dlg, "start", "text");
    Node<DlgNodeText>(dlg, "text", "notes");
    Node<DlgNodeNotes>(dlg, "notes");
    Store(dlg, "line.dlog");
    Ptr<DlgContext> context = Context("line.dlog", eDlgModeEvaluate);
    // The finder must be on the context before Evaluate is called, because the run shows its
    // instances to the visitors that the context holds.
    Ptr<DlgVisitorNodeFinderCrit> finder = context->AddNewVisitor<DlgVisitorNodeFinderCrit>();
    finder->mCriteria = ChoicesCriteria({DlgNodeExchange::kTypeID});
    DlgExecutor executor;
    executor.Evaluate(context, ID("start"), DlgObjID());
    EXPECT_TRUE(finder->mFoundNodes.IsEmpty());
    EXPECT_EQ(finder->mVisitCount, 4) << "one dialog instance and three node instances";
    // An evaluation runs to its end inside the call, so no instance may be left in the executor.
    EXPECT_EQ(executor.GetNumInstances(), 0);
}

// The node instances are created and executed by hand, without an executor. This allows the
// repeated pass a, b, a, and it means that no dialog instance adds to the visit count.
TEST_F(DlgChoicesRun, AFinderThatGoesOnRecordsEveryPassOfANodeInOrderAndCountsAVanishedOne) {
    Dlg dlg;
    Node<DlgNodeText>(dlg, "a", "b");
    Node<DlgNodeNotes>(dlg, "b");
    Store(dlg, "twice.dlog");
    Ptr<DlgContext> context = Context("twice.dlog", eDlgModeEvaluate);
    Ptr<DlgVisitorNodeFinderCrit> finder = context->AddNewVisitor<DlgVisitorNodeFinderCrit>();
    finder->mCriteria = ChoicesCriteria({DlgNodeText::kTypeID, DlgNodeNotes::kTypeID});
    // With the stop switched off, a match is recorded and the run goes on. The same node may
    // therefore appear twice in the list: there is no removal of duplicates.
    finder->mbStopAtFirstMatch = false;
    for (const char *id : {"a", "b", "a"}) {
        Ptr<DlgNodeInstance> instance = CreateDlgNodeInstance(Loaded("twice.dlog", id), *context, Handle<Dlg>());
        EXPECT_EQ(instance->Execute(), eNodeStateComplete);
    }
    ASSERT_EQ(finder->mFoundNodes.GetSize(), 3);
    EXPECT_TRUE(finder->mFoundNodes[0].mID == ID("a"));
    EXPECT_TRUE(finder->mFoundNodes[1].mID == ID("b"));
    EXPECT_TRUE(finder->mFoundNodes[2].mID == ID("a"));
    // PeekRequests may answer null when there is no queue, so that case is tested first and counts
    // as zero requests.
    EXPECT_EQ(context->PeekRequests() == nullptr ? 0 : context->GetRequests().GetCount(), 0) << "no halt asked";
    // The node goes with its dialog: the instance is counted, not tested.
    Ptr<DlgNodeInstance> orphan = CreateDlgNodeInstance(Loaded("twice.dlog", "a"), *context, Handle<Dlg>());
    // The order matters: the instance is made while the dialog is loaded and executed after the
    // unload. GetNode then gives null, and the visit count goes from 3 to 4 while the found list
    // stays at 3.
    ASSERT_EQ(Run("TestUnload('twice.dlog')"), "");
    EXPECT_EQ(orphan->GetNode(), nullptr);
    orphan->Execute();
    EXPECT_EQ(finder->mVisitCount, 4);
    EXPECT_EQ(finder->mFoundNodes.GetSize(), 3);
}

// Both text and notes match the criteria, so the result shows whether the run halted. Without the
// halt, the later notes node could replace the text node as the answer.
TEST_F(DlgChoicesRun, AFinderThatStopsAtItsFirstMatchHaltsTheRunThere) {
    Dlg dlg;
    Node<DlgNodeStart>(dlg, "start", "text");
    Node<DlgNodeText>(dlg, "text", "notes");
    Node<DlgNodeNotes>(dlg, "notes");
    Store(dlg, "halt.dlog");
    DlgNodeAndDlg found;
    GetDlgManager()->EvaluateToNode(found, Context("halt.dlog", eDlgModeEvaluate), Handle<Dlg>(), ID("start"),
                                    DlgObjID(), ChoicesCriteria({DlgNodeText::kTypeID, DlgNodeNotes::kTypeID}), false);
    ASSERT_NE(found.mpNode.get(), nullptr);
    EXPECT_TRUE(found.mpNode->GetID() == ID("text")) << "the first match, not the later one";
    EXPECT_EQ(found.mDlg.GetObject(), DlgHandle("halt.dlog").GetObject());
    // The query cleans up after a halted run too: no dialog instance is left with the manager.
    EXPECT_EQ(GetDlgManager()->GetNumInstances(), 0);
}

// Key A is on both nodes, C on the first, B on the second, and D is in a production set, not a
// user set. Unfiltered, the user keys are A, B and C, so 3; filtered by A and B, C drops out and 2
// remain.
TEST_F(DlgChoicesRun, TheCollectorTakesEveryKeyWithoutAFilterAndOnlyFilteredKeysWithOne) {
    Dlg dlg;
    DlgNodeText *a = Node<DlgNodeText>(dlg, "a", "b");
    DlgNodeNotes *b = Node<DlgNodeNotes>(dlg, "b");
    a->mDlgObjectProps.GetProps(DlgObjectProps::eUserProps)->SetKeyValue<int>(Symbol("A"), 1);
    a->mDlgObjectProps.GetProps(DlgObjectProps::eUserProps)->SetKeyValue<int>(Symbol("C"), 3);
    b->mDlgObjectProps.GetProps(DlgObjectProps::eUserProps)->SetKeyValue<int>(Symbol("A"), 10);
    b->mDlgObjectProps.GetProps(DlgObjectProps::eUserProps)->SetKeyValue<int>(Symbol("B"), 20);
    b->mDlgObjectProps.GetProps(DlgObjectProps::eProductionProps)->SetKeyValue<int>(Symbol("D"), 4);
    Store(dlg, "props.dlog");
    // Each pass takes a new context and collector, so keys and visit counts of the unfiltered pass
    // can't leak into the filtered one.
    for (bool filtered : {false, true}) {
        Ptr<DlgContext> context = Context("props.dlog", eDlgModeEvaluate);
        Ptr<DlgVisitorPropCollector> collector = context->AddNewVisitor<DlgVisitorPropCollector>();
        if (filtered) {
            // The filter works by key alone. Its values are 0 here, yet the collected value of A
            // is still 10, taken from the node.
            collector->mFilterProps.SetKeyValue<int>(Symbol("A"), 0);
            collector->mFilterProps.SetKeyValue<int>(Symbol("B"), 0);
        }
        DlgExecutor executor;
        executor.Evaluate(context, ID("a"), DlgObjID());
        Set<Symbol> keys;
        collector->mCollectedProps.GetKeys(keys, false);
        EXPECT_EQ(keys.GetSize(), filtered ? 2 : 3) << filtered;
        EXPECT_FALSE(keys.Contains(Symbol("D"))) << "another kind of set is not read";
        EXPECT_EQ(keys.Contains(Symbol("C")), !filtered);
        int value = 0;
        EXPECT_TRUE(collector->mCollectedProps.GetKeyValue<int>(Symbol("A"), value, 0));
        EXPECT_EQ(value, 10) << "the later visit wins";
        // One dialog instance and two node instances. The filter narrows the keys taken, not the
        // instances visited.
        EXPECT_EQ(collector->mVisitCount, 3);
    }
}

// Walks the type IDs 1 to 16 through the class registry, so a node class that is missing there, or
// whose instance does not reach the general node slot, breaks the test. A new node type needs the
// count raised.
TEST_F(DlgChoicesRun, AVisitorOfTheNodeSlotAloneSeesEverySixteenKindsAndNoChild) {
    Dlg dlg;
    const int32_t kinds = 16;
    std::vector<Ptr<DlgNodeInstance>> instances;
    Ptr<DlgContext> context = Context("none.dlog", eDlgModeEvaluate);
    Ptr<ChoicesNodeOnlyVisitor> visitor = context->AddNewVisitor<ChoicesNodeOnlyVisitor>();
    for (int32_t type = 1; type <= kinds; ++type) {
        Ptr<DlgNodeClassInfo> info = DlgNodeClassInfo::FindByTypeID(type);
        ASSERT_NE(info.get(), nullptr) << type;
        Ptr<DlgNode> node = info->mpFactory->Create();
        // The node comes straight from its factory and belongs to no dialog, and the dialog handle
        // is null. AcceptVisitor is called directly, so nothing is executed and only the choice of
        // slot is tested.
        Ptr<DlgNodeInstance> instance = CreateDlgNodeInstance(node.get(), *context, Handle<Dlg>());
        instance->AcceptVisitor(*visitor);
    }
    std::vector<int32_t> expected;
    for (int32_t type = 1; type <= kinds; ++type)
        expected.push_back(type);
    EXPECT_EQ(visitor->types, expected);
    // The visitor is registered on this context, so ApplyVisitors does have it to work with. The
    // total must still stay at 16.
    Ptr<DlgChildInstance> child(new DlgChildInstance(*context, Handle<Dlg>(), nullptr, ID("c")));
    child->ApplyVisitors();
    EXPECT_EQ(visitor->types.size(), expected.size()) << "a child instance reaches no node slot";
}

// ---- Queries by evaluation ------------------------------------------------------------------------

TEST_F(DlgChoicesRun, EvaluationQueriesAnswerTheStartAndLeaveTheQueueAsItWas) {
    // The exit node is linked from nowhere. It is reached only because the loop below starts a
    // query at it directly.
    Dlg dlg;
    Node<DlgNodeText>(dlg, "text", "notes");
    Node<DlgNodeNotes>(dlg, "notes");
    Node<DlgNodeExit>(dlg, "exit");
    Store(dlg, "q.dlog");
    Ptr<DlgContext> parent = Context("q.dlog", eDlgModePlay);
    // A pending jump is put in the parent's queue before the queries. Each evaluation may post
    // requests of its own, and this one must still be there, alone, afterwards.
    parent->GetRequests().Insert(DlgRequestQueue::eJump, 500);
    DlgNodeAndDlg found;
    GetDlgManager()->EvaluateToNode(found, parent, Handle<Dlg>(), ID("text"), DlgObjID(),
                                    ChoicesCriteria({DlgNodeText::kTypeID}), false);
    ASSERT_NE(found.mpNode.get(), nullptr);
    EXPECT_TRUE(found.mpNode->GetID() == ID("text"));
    // Neither start leads to a choices node, so the evaluation is not cut short by a match and the
    // exit node really gets evaluated.
    for (const char *start : {"text", "exit"}) {
        DCArray<DlgObjIDAndDlg> nodes;
        GetDlgManager()->CollectNodes(nodes, parent, Handle<Dlg>(), ID(start), DlgObjID(),
                                      ChoicesCriteria({DlgNodeChoices::kTypeID}), false);
        EXPECT_TRUE(nodes.IsEmpty()) << start;
        ASSERT_EQ(parent->GetRequests().GetCount(), 1) << start << ": an exit evaluated posts nothing that stays";
        EXPECT_EQ(parent->GetRequests().Head()->mKind, DlgRequestQueue::eJump);
    }
    // The parent context is in play mode, yet nothing was counted. The last argument of the query
    // decides about counting, not the mode of the parent.
    EXPECT_EQ(Count("text"), 0) << "mode 2 counts nothing";
    DCArray<DlgObjIDAndDlg> counted;
    // The same kind of query with the last argument true. It passes text and then notes, so both
    // are collected and both visits are recorded.
    GetDlgManager()->CollectNodes(counted, parent, Handle<Dlg>(), ID("text"), DlgObjID(),
                                  ChoicesCriteria({DlgNodeText::kTypeID, DlgNodeNotes::kTypeID}), true);
    EXPECT_EQ(counted.GetSize(), 2);
    EXPECT_EQ(Count("text"), 1) << "mode 3 counts";
    // By name; a missing name or Dlg answers empty.
    DlgNodeAndDlg byName;
    // There is no parent context here, so the dialog has to come from the handle. The run starts
    // at the node named "text" and goes on to notes, the first match.
    GetDlgManager()->EvaluateToNodeByName(byName, nullptr, DlgHandle("q.dlog"), Symbol("text"),
                                          ChoicesCriteria({DlgNodeNotes::kTypeID}), false);
    ASSERT_NE(byName.mpNode.get(), nullptr);
    EXPECT_TRUE(byName.mpNode->GetID() == ID("notes"));
    // The result object still holds the notes node from the call before. A query that finds
    // nothing must reset it, or a caller would take the old answer for a new one.
    GetDlgManager()->EvaluateToNodeByName(byName, nullptr, DlgHandle("q.dlog"), Symbol("nobody"),
                                          ChoicesCriteria({DlgNodeNotes::kTypeID}), false);
    EXPECT_EQ(byName.mpNode.get(), nullptr);
    GetDlgManager()->EvaluateToNodeByName(byName, nullptr, DlgHandle("absent.dlog"), Symbol("text"),
                                          ChoicesCriteria({DlgNodeNotes::kTypeID}), false);
    EXPECT_EQ(byName.mpNode.get(), nullptr);
    // For a dialog that can't be loaded, the dialog handle of the result is empty as well, not
    // just its node.
    EXPECT_TRUE(byName.mDlg.IsNull());
}

class DlgLeadsTo : public DlgChoicesRun {
protected:
    // start -> pick (choices): "left" -> L1 -> pick2, "right" -> R1 -> pick2; pick2 (choices):
    // "deep" -> goal (exchange). "hidden" of pick -> secret (exchange), invisible.
    void Build(bool loopBack = false) {
        // A plain evaluation passes "pick" along its next link and ends at "near". The other
        // exchanges can be reached only by following choices, which is what the depth argument
        // allows.
        Dlg dlg;
        Node<DlgNodeStart>(dlg, "start", "pick");
        auto *pick = Node<DlgNodeChoices>(dlg, "pick", "near");
        Node<DlgNodeExchange>(dlg, "near");
        AddChoice(pick, "left", "l1");
        AddChoice(pick, "right", "r1");
        AddChoice(pick, "hidden", "secret")->mVisCond.mScriptVisCond = "false";
        First<DlgNodeText>(dlg, "l1", "left", "pick2");
        First<DlgNodeText>(dlg, "r1", "right", "pick2");
        First<DlgNodeExchange>(dlg, "secret", "hidden");
        // The condition script returns true, so "deep" stays visible while its calls are counted
        // in the global "seen". The "or 0" lets the script run before a test has set that global.
        auto *pick2 = Node<DlgNodeChoices>(dlg, "pick2");
        // Tested once each time the search explores pick2's children.
        AddChoice(pick2, "deep", loopBack ? "back" : "goal")->mVisCond.mScriptVisCond =
            "seen = (seen or 0) + 1 return true";
        // Both possible targets of "deep" are built each time, and the link decides which one is
        // reachable. With loopBack the goal is cut off, and "back" returns to "pick".
        First<DlgNodeExchange>(dlg, "goal", "deep");
        First<DlgNodeText>(dlg, "back", "deep", "pick");
        Store(dlg, "leads.dlog");
    }
    // Each query gets a fresh context, so nothing carries over but the recorded visits. The
    // criteria accept exchanges, hence "near", "secret" and "goal" are the candidates. A null
    // child starts the search at the node itself.
    bool Leads(const char *node, int32_t depth, bool skip, const char *child = nullptr) {
        return GetDlgManager()->LeadsToUnplayedNode(Context("leads.dlog", eDlgModeEvaluate), Handle<Dlg>(),
                                                     ID(node), child != nullptr ? ID(child) : DlgObjID(),
                                                     ChoicesCriteria({DlgNodeExchange::kTypeID}), depth, skip);
    }
    // Records a visit directly, without running the dialog, so a test can mark one node as played
    // and leave the others as they are.
    void Played(const char *node) {
        Ptr<DlgContext> context = Context("leads.dlog");
        context->CountVisit(ID(node));
    }
};

// Depth is the number of choices nodes whose choices may be followed in turn. Depth 0 reaches
// start, pick and near; depth 1 adds l1, r1 and pick2; depth 2 adds goal.
TEST_F(DlgLeadsTo, DepthZeroLooksOnlyAtWhatTheEvaluationReaches) {
    Build();
    EXPECT_TRUE(Leads("start", 0, true)) << "'near' was never played";
    Played("near");
    EXPECT_FALSE(Leads("start", 0, true));
    // A negative depth gives the same answer as zero and does not mean unlimited.
    EXPECT_FALSE(Leads("start", -1, true));
    EXPECT_TRUE(Leads("start", 2, true)) << "the goal lies two choices deep";
    // Depth 1 opens "pick" and gets as far as "pick2", whose own choices stay closed, so the
    // unplayed goal is not seen.
    EXPECT_FALSE(Leads("start", 1, true));
    Played("goal");
    EXPECT_FALSE(Leads("start", 2, true)) << "the invisible choice's unplayed exchange is not followed";
}

// Both reachable exchanges are marked as played, so no early hit ends the search and the whole
// graph is explored. The script counter then shows how often pick2 was opened, which the false
// result alone could not.
TEST_F(DlgLeadsTo, SkippingVisitedChoicesNodesExploresAChoicesNodeReachedTwiceOnce) {
    Build();
    Played("near");
    Played("goal");
    for (bool skip : {true, false}) {
        // The counter is a script global that outlives the query, so it has to be reset before
        // each pass.
        ASSERT_EQ(Run("seen = 0"), "");
        EXPECT_FALSE(Leads("start", 2, skip));
        // pick2 is reached from "left" and from "right".
        const std::string seen = script_test::GlobalText(ScriptManager::GetState(), "seen");
        EXPECT_EQ(seen, skip ? "1" : "2") << "explored " << (skip ? "once" : "twice");
    }
}

// With loopBack no unplayed exchange can be reached, so the search can't end on a hit. Two visible
// choices lead from pick to pick2 and back again, so without skipping the paths double on each
// loop: 1024 after ten. The cap on the depth is what keeps this finite.
TEST_F(DlgLeadsTo, AHugeDepthOnALoopingDialogIsCappedAndAnswers) {
    Build(true);
    Played("near");
    // The looping path (deep -> back -> pick) is searched to the capped depth and answers.
    EXPECT_FALSE(Leads("start", 1000000000, false));
    EXPECT_FALSE(Leads("start", 1000000000, true));
    // Here the search starts at one child of pick2 instead of at a node, and it enters the same
    // loop from there.
    EXPECT_FALSE(Leads("pick2", 1000000000, false, "deep"));
}

// ---- Chain contexts -------------------------------------------------------------------------------

class DlgChains : public DlgChoicesRun {
protected:
    // Builds the chain x, j, s, with the text node t between j and s when withText is true. The
    // tests walk it backward from s, so the previous links must agree with the next links. Without
    // withText, t still exists but s points back past it to j.
    void Build(int32_t jumpType, bool withText) {
        Dlg dlg;
        // "head" names nothing in this dialog. The walk must stop at x because of its
        // first-in-chain flag and must not try to resolve the link.
        First<DlgNodeExchange>(dlg, "x", "head", "j");
        DlgNodeJump *jump = Node<DlgNodeJump>(dlg, "j", withText ? "t" : "s");
        jump->mPrev.mDlgObjID = ID("x");
        jump->mChainContextTypeID = jumpType;
        Node<DlgNodeText>(dlg, "t", "s")->mPrev.mDlgObjID = ID("j");
        Node<DlgNodeScript>(dlg, "s")->mPrev.mDlgObjID = ID(withText ? "t" : "j");
        // A chain without a first node: its previous links loop.
        Node<DlgNodeText>(dlg, "loop1")->mPrev.mDlgObjID = ID("loop2");
        Node<DlgNodeText>(dlg, "loop2")->mPrev.mDlgObjID = ID("loop1");
        Node<DlgNodeText>(dlg, "broken")->mPrev.mDlgObjID = ID("missing");
        DlgNodeText *typed = Node<DlgNodeText>(dlg, "typed3");
        typed->mChainContextTypeID = eDlgCCData;
        Store(dlg, "chain.dlog");
        // The store made the text nodes Data; the one left Unspecified is set after loading.
        Loaded("chain.dlog", "t")->mChainContextTypeID = withText ? eDlgCCUnspecified : eDlgCCData;
    }
};

// The first case is the valid chain, and each of the others changes one thing. A jump of type Data
// does not match the action context, and an Unspecified text node in the chain spoils it even
// though the jump matches.
TEST_F(DlgChains, TheActionContextAcceptsActingAndMatchingFlowNodesOnly) {
    struct Case {
        int32_t jumpType;
        bool withText;
        bool valid;
    };
    for (const Case &c : {Case{eDlgCCAction, false, true}, Case{eDlgCCData, false, false},
                          Case{eDlgCCAction, true, false}}) {
        Build(c.jumpType, c.withText);
        DlgNodeChainContext::RegisterAll();
        DlgNodeChainContext *action = DlgNodeChainContext::Find(eDlgCCAction);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->IsChainValid(DlgHandle("chain.dlog"), ID("s")), c.valid) << c.jumpType << c.withText;
        // The next case stores a different dialog under the same name, so the loaded one is
        // dropped here to keep it from being used again.
        mpCache->FlushAll();
    }
}

TEST_F(DlgChains, CriteriaFlagsAndNodeAdmission) {
    Build(eDlgCCAction, true);
    DlgNodeChainContext *action = DlgNodeChainContext::Find(eDlgCCAction);
    DlgNodeChainContext *data = DlgNodeChainContext::Find(eDlgCCData);
    DlgNodeChainContext *unspecified = DlgNodeChainContext::Find(eDlgCCUnspecified);
    ASSERT_NE(action, nullptr);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(unspecified, nullptr);
    // Not every number has a context. A caller must be ready for null from Find.
    EXPECT_EQ(DlgNodeChainContext::Find(4), nullptr);
    // Against the full set 0x0F, action lacks the bit 0x04 and data lacks the bit 0x01. The
    // unspecified row equals the other two joined: 0x0B | 0x0E = 0x0F.
    const struct {
        DlgNodeChainContext *context;
        uint32_t flags;
    } rows[] = {{action, 0x0Bu}, {data, 0x0Eu}, {unspecified, 0x0Fu}};
    for (const auto &row : rows) {
        // The criteria go in with two class IDs already set, to prove that GetNodeCriteria clears
        // them. If they stayed, they would select nodes beside the flags.
        DlgNodeCriteria criteria = ChoicesCriteria({4, 7});
        row.context->GetNodeCriteria(criteria, Handle<Dlg>(), DlgObjID());
        EXPECT_EQ(criteria.mClassFlags.mFlags, row.flags);
        EXPECT_TRUE(criteria.mClassIDs.IsEmpty());
        EXPECT_EQ(criteria.mDefaultResult.mVal, DlgNodeCriteria::EnumDefaultResultT::eDefaultToNotPass);
    }
    // Admission of one node and validity of a chain are separate rules. This same Unspecified text
    // node is admitted here, although a chain through it is invalid for the action context.
    EXPECT_TRUE(action->IsNodeAllowed(DlgHandle("chain.dlog"), ID("t"))) << "type 1 text";
    EXPECT_FALSE(action->IsNodeAllowed(DlgHandle("chain.dlog"), ID("typed3"))) << "type 3 text";
    EXPECT_TRUE(data->IsNodeAllowed(DlgHandle("chain.dlog"), ID("typed3")));
    // An ID that the dialog does not hold is refused. The null dialog below is refused too, even
    // by the context that admits the script node.
    EXPECT_FALSE(action->IsNodeAllowed(DlgHandle("chain.dlog"), ID("nothing")));
    EXPECT_TRUE(unspecified->IsNodeAllowed(DlgHandle("chain.dlog"), ID("s")));
    EXPECT_FALSE(unspecified->IsNodeAllowed(Handle<Dlg>(), ID("s")));
}

// "broken" points back to a node that does not exist, and loop1 and loop2 point at each other.
// Neither walk can reach a first node, and the second would go on without end if the loop were not
// noticed.
TEST_F(DlgChains, ABrokenOrLoopingChainWritesTheErrorOncePerQuery) {
    Build(eDlgCCAction, false);
    DlgNodeChainContext *action = DlgNodeChainContext::Find(eDlgCCAction);
    for (const char *node : {"broken", "loop1"}) {
        // The log is emptied for each node, so the count below belongs to a single query.
        mLog.Clear();
        EXPECT_FALSE(action->IsChainValid(DlgHandle("chain.dlog"), ID(node))) << node;
        const std::string all = DumpLog(), error = "Error in DlgNodeChainContext::GetFirstInChain - bad chain";
        size_t lines = 0;
        // Searching on from at + 1 steps past the match just counted, so each message counts once
        // and the loop ends at npos.
        for (size_t at = all.find(error); at != std::string::npos; at = all.find(error, at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << node << all;
    }
    // The same build also holds a sound chain: from s the walk goes over j to x. This shows that
    // the errors above come from the links and not from the dialog as a whole.
    DlgNode *first = nullptr;
    EXPECT_TRUE(DlgNodeChainContext::GetFirstInChain(DlgHandle("chain.dlog"), ID("s"), &first));
    EXPECT_TRUE(first != nullptr && first->GetID() == ID("x"));
}

// ---- Choices at run time ----------------------------------------------------------------------------

class DlgChoicesPlay : public DlgChoicesRun {
protected:
    // The base setup comes first, then the two callbacks are added. Each logs its letter followed
    // by the dialog instance ID, so "a7" would mean choices became available in instance 7, and
    // "c7" that they changed.
    void SetUp() override {
        DlgChoicesRun::SetUp();
        DlgCallbacks::AddChoicesAvailable(NewLogCallback<'a'>());
        DlgCallbacks::AddChoicesChanged(NewLogCallback<'c'>());
    }
    // start -> pick -> hold (waits for ever) ; pick offers "one" -> x1, "two" -> x2 (exchanges).
    DlgNodeChoices *Pick(Dlg &dlg, const char *next = "hold") {
        // A choices node does not wait: the dialog files the choices and moves on. The wait node
        // at the end keeps the instance running so that the filed choices can be read and taken. A
        // test that passes another next node must link that one to "hold" itself.
        Node<DlgNodeStart>(dlg, "start", "pick");
        auto *pick = Node<DlgNodeChoices>(dlg, "pick", next);
        Node<DlgNodeWait>(dlg, "hold")->AddCondition(new DlgConditionInput());
        return pick;
    }
};

TEST_F(DlgChoicesPlay, ANodeWithoutVisibleChoicesFilesNothingAndTheDialogMovesOn) {
    Dlg dlg;
    DlgNodeChoices *pick = Pick(dlg);
    // Two reasons for a choice not to be offered: "one" has an exchange but is invisible, and
    // "none" is visible but its chain is just a text node. With both left out, no callback may be
    // sent either.
    AddChoice(pick, "one", "x1")->mVisCond.mScriptVisCond = "false";
    AddChoice(pick, "none", "t1");
    First<DlgNodeExchange>(dlg, "x1", "one");
    First<DlgNodeText>(dlg, "t1", "none") ; // leads to no acting node
    Store(dlg, "pick.dlog");
    const int32_t id = Start("pick.dlog", "start");
    Frame();
    ASSERT_TRUE(Running(id));
    EXPECT_EQ(Count("pick"), 1);
    EXPECT_EQ(Count("hold"), 1) << "the dialog moved on";
    EXPECT_TRUE(Filed(id).empty());
    EXPECT_TRUE(CallbackLog().empty());
}

TEST_F(DlgChoicesPlay, ReachingTheNodeAgainWithdrawsOnlyItsOwnChoices) {
    Dlg dlg;
    DlgNodeChoices *pick = Pick(dlg, "other");
    AddChoice(pick, "one", "x1");
    auto *other = Node<DlgNodeChoices>(dlg, "other", "hold");
    AddChoice(other, "two", "x2");
    First<DlgNodeExchange>(dlg, "x1", "one");
    First<DlgNodeExchange>(dlg, "x2", "two");
    Store(dlg, "again.dlog");
    const int32_t id = Start("again.dlog", "start");
    Frame();
    DlgChoiceArray first = Filed(id);
    ASSERT_EQ(first.size(), 2u);
    // Two entries for one frame, because each of the two choices nodes announces its own filing.
    EXPECT_EQ(CallbackLog(), (std::vector<std::string>{"a" + std::to_string(id), "a" + std::to_string(id)}));
    // The dialog instance passes "pick" again (a second instance of the node in the same run).
    Ptr<DlgInstance> instance = GetDlgManager()->FindDlgInstance(id);
    // The dialog instance itself serves as context, so the second pass files into the same run and
    // meets the choices of the first pass.
    Ptr<DlgNodeInstance> again = CreateDlgNodeInstance(Loaded("again.dlog", "pick"), *instance, Handle<Dlg>());
    EXPECT_EQ(again->Execute(), eNodeStateComplete);
    DlgChoiceArray second = Filed(id);
    ASSERT_EQ(second.size(), 2u);
    // Filed choices are grouped by the ID of their choices node, in DlgObjIDLess order. That order
    // does not follow from the names, so it is computed here and not assumed.
    const bool pickFirst = DlgObjIDLess()(ID("pick"), ID("other"));
    const Ptr<DlgChoiceInstance> &kept = pickFirst ? second[1] : second[0];
    const Ptr<DlgChoiceInstance> &renewed = pickFirst ? second[0] : second[1];
    EXPECT_TRUE(kept->mChoiceID == ID("two"));
    EXPECT_TRUE(renewed->mChoiceID == ID("one"));
    // The pointers are compared, not the IDs. The choice of "other" must be the very same
    // instance, while "one" returns with the same choice ID in a new instance.
    EXPECT_TRUE(std::find(first.begin(), first.end(), kept) != first.end()) << "the other node's choice stayed";
    EXPECT_TRUE(std::find(first.begin(), first.end(), renewed) == first.end());
    // The withdrawn choice a caller kept is still valid and answers empty texts.
    for (const Ptr<DlgChoiceInstance> &old : first)
        if (old->mChoiceID == ID("one")) {
            EXPECT_TRUE(old->mbWithdrawn);
            EXPECT_EQ(old->GetFirstLine(), String());
        }
}

// Both choices belong to one node and so share a key, and the array order decides: x1 is queued
// before x2 although both requests have priority 500.
TEST_F(DlgChoicesPlay, TwoChoicesTakenInOneFrameQueueTwoJumpsInKeyAndArrayOrder) {
    Dlg dlg;
    DlgNodeChoices *pick = Pick(dlg);
    AddChoice(pick, "one", "x1");
    AddChoice(pick, "two", "x2");
    First<DlgNodeExchange>(dlg, "x1", "one");
    First<DlgNodeExchange>(dlg, "x2", "two");
    Store(dlg, "both.dlog");
    const int32_t id = Start("both.dlog", "start");
    Frame();
    DlgChoiceArray filed = Filed(id);
    ASSERT_EQ(filed.size(), 2u);
    for (const Ptr<DlgChoiceInstance> &choice : filed)
        SetInputState(InputOf(choice), true);
    Ptr<DlgInstance> instance = GetDlgManager()->FindDlgInstance(id);
    // Called directly instead of through a frame, so that the queue can be read before the dialog
    // acts on the jumps.
    DlgChoicesRuntime::ProcessChoiceSelection(instance);
    // This has to be an assertion that stops the test, because the loop below indexes a
    // two-element array by the number of requests.
    ASSERT_EQ(instance->GetRequests().GetCount(), 2);
    const char *order[] = {"x1", "x2"};
    int i = 0;
    // The queue is read by popping a copy.
    DlgRequestQueue copy = instance->GetRequests();
    while (copy.Head() != nullptr) {
        EXPECT_EQ(copy.Head()->mKind, DlgRequestQueue::eJump);
        EXPECT_EQ(copy.Head()->mPriority, 500);
        DlgObjID target;
        EXPECT_TRUE(copy.Head()->mPayload.GetKeyValue<DlgObjID>(Symbol("jump to node id"), target, 0));
        EXPECT_TRUE(target == ID(order[i])) << i;
        copy.Pop();
        ++i;
    }
    EXPECT_TRUE(Filed(id).empty()) << "taken lists are removed";
}

// The input is set at 3 seconds and stays set, so after that only the time is missing. At 3 + 2 =
// 5 seconds the choice is taken, which shows that the limit itself already counts as reached.
TEST_F(DlgChoicesPlay, ATimedChoiceWithAnInputIsTakenOnlyWhenBothHold) {
    Dlg dlg;
    DlgNodeChoices *pick = Pick(dlg);
    DlgChoice *choice = AddChoice(pick, "one", "x1");
    auto *time = new DlgConditionTime();
    time->mSeconds = 5.0f;
    choice->AddCondition(time);
    First<DlgNodeExchange>(dlg, "x1", "one", "after");
    Node<DlgNodeNotes>(dlg, "after")->mPrev.mDlgObjID = ID("x1");
    Store(dlg, "timed.dlog");
    DlgCallbacks::SetNodeBeginFunction(19, String("OnAny"));
    const int32_t id = Start("timed.dlog", "start");
    Frame();
    DlgChoiceArray filed = Filed(id);
    ASSERT_EQ(filed.size(), 1u);
    AdvanceSeconds(3.0);
    SetInputState(InputOf(filed[0]), true);
    Frame();
    EXPECT_EQ(Count("x1"), 0) << "3 s: not yet";
    // A choice that is not yet taken stays filed, so a later frame can test it again.
    ASSERT_EQ(Filed(id).size(), 1u);
    AdvanceSeconds(2.0);
    Frame();
    EXPECT_EQ(Count("x1"), 1) << "5 s: taken";
    EXPECT_EQ(Count("after"), 1);
    EXPECT_TRUE(Filed(id).empty());
}

TEST_F(DlgChoicesPlay, PreChoiceChoiceAndPostChoiceChainsRunInThatOrder) {
    struct Case {
        const char *preLink;
        bool postVisible;
        std::vector<const char *> order;
    };
    // p1 hangs under the pre-choice, x1 under the choice and q1 under the post-choice. A
    // pre-choice without a link adds nothing, and an invisible post-choice is passed over, so each
    // part can drop out without disturbing the others.
    const Case cases[] = {{"p1", true, {"p1", "x1", "q1"}},
                          {nullptr, true, {"x1", "q1"}},
                          {"p1", false, {"p1", "x1"}}};
    int n = 0;
    for (const Case &c : cases) {
        Dlg dlg;
        DlgNodeChoices *pick = Pick(dlg);
        AddChoice(pick, "one", "x1");
        auto *pre = new DlgChoicesChildPre();
        pre->mDlgObjID = ID("pre");
        if (c.preLink != nullptr)
            pre->SetLink(ID(c.preLink));
        pick->mPreChoice.AddChild(pre);
        // Each case has its own post-choice: a died-off mark stays in the dialog state.
        const std::string postName = "post" + std::to_string(n);
        auto *post = new DlgChoicesChildPost();
        post->mDlgObjID = ID(postName.c_str());
        post->SetLink(ID("q1"));
        post->mVisCond.mbDiesOff = true;
        if (!c.postVisible)
            post->mVisCond.mScriptVisCond = "false";
        pick->mPostChoice.AddChild(post);
        First<DlgNodeExchange>(dlg, "x1", "one");
        First<DlgNodeText>(dlg, "p1", "pre");
        First<DlgNodeNotes>(dlg, "q1", postName.c_str());
        // The counter gives each case its own dialog name and its own post-choice ID. It goes up
        // here, after postName was made from the same value.
        const std::string name = "order" + std::to_string(n++) + ".dlog";
        Store(dlg, name);
        const int32_t id = Start(name, "start");
        Frame();
        DlgChoiceArray filed = Filed(id);
        ASSERT_EQ(filed.size(), 1u);
        // The log is emptied and the callback set only after the first frame, so the begin lines
        // of the nodes that lead up to the choice stay out of the comparison.
        ASSERT_EQ(Run("calls = ''"), "");
        DlgCallbacks::SetNodeBeginFunction(19, String("OnAny"));
        SetInputState(InputOf(filed[0]), true);
        Frame();
        DlgCallbacks::SetNodeBeginFunction(19, String(""));
        std::string expected;
        // The visit is already counted when the test looks, but the logged number was taken before
        // it, hence the minus one. This also holds for x1, which runs in each case.
        for (const char *node : c.order)
            expected += BeginLine(node, Count(node) - 1);
        EXPECT_EQ(Calls(), expected) << name;
        // The invisible post-choice is not marked died off.
        PropertySet *state = CreateRuntimePropertySet(String("all_dlg_state.prop")).GetObject();
        bool died = false;
        // The state key is the post-choice ID as a symbol with "vis died off" appended. A missing
        // key counts as not marked, just like a stored false.
        Symbol key(ID(postName.c_str()).GetValue());
        key.Concat("vis died off");
        const bool marked = state->GetKeyValue<bool>(key, died, 0) && died;
        EXPECT_EQ(marked, c.postVisible) << name;
        // Stops the dialog so that it can't take part in the frames of the next case.
        GetDlgManager()->StopDlg(id, true, false);
    }
}

TEST_F(DlgChoicesPlay, TheFirstLineIsTheFirstEntrysLineOrNothing) {
    Dlg dlg;
    DlgNodeChoices *pick = Pick(dlg);
    AddChoice(pick, "one", "x1");
    AddChoice(pick, "two", "x2");
    AddChoice(pick, "three", "s3");
    First<DlgNodeExchange>(dlg, "x1", "one");
    First<DlgNodeExchange>(dlg, "x2", "two");
    First<DlgNodeScript>(dlg, "s3", "three");
    // The dialog is stored first because the lines are then added to the loaded copy, the one that
    // the run uses. Editing the local dlg after this point would have no effect on it.
    Store(dlg, "scratch.dlog");
    // The exchanges' lines are set on the loaded dialog: the first has its first entry's line,
    // the second has only a later entry's line.
    Dlg *loaded = DlgHandle("scratch.dlog").GetObject();
    auto *x1 = dynamic_cast<DlgNodeExchange *>(loaded->FindNode(ID("x1")));
    auto *x2 = dynamic_cast<DlgNodeExchange *>(loaded->FindNode(ID("x2")));
    ASSERT_TRUE(x1 != nullptr && x2 != nullptr);
    const uint32_t r1 = MakeLanguageResID(1, 1, 40), r2 = MakeLanguageResID(1, 1, 41);
    for (auto [node, lineID, present, record, text] :
         {std::tuple{x1, 7, true, r1, "Tell me about the archive."}, std::tuple{x2, 8, false, r2, "Later line."}}) {
        node->mEntries.Add({lineID, DlgNodeExchange::Entry::eLine});
        node->mEntries.Add({lineID + 1, DlgNodeExchange::Entry::eLine});
        DlgLine &line = node->GetOrCreateLineCollection()->mLines[present ? lineID : lineID + 1];
        line.mLangResProxy = LanguageResProxy(record);
        LanguageRes &res = loaded->mLangDB.mLanguageResources[ULong32(record)];
        res.mID = record;
        LanguageResLocal variant;
        variant.mText = text;
        res.mLocalData.Add(variant);
    }
    const int32_t id = Start("scratch.dlog", "start");
    Frame();
    DlgChoiceArray filed = Filed(id);
    // All three are offered, also "three", whose chain starts with a script node. Having no text
    // does not keep a choice from being filed.
    ASSERT_EQ(filed.size(), 3u);
    for (const Ptr<DlgChoiceInstance> &choice : filed) {
        const String line = choice->GetFirstLine();
        if (choice->mChoiceID == ID("one"))
            EXPECT_EQ(line, String("Tell me about the archive."));
        else
            EXPECT_EQ(line, String()) << "a missing first line, or no exchange";
    }
}

TEST_F(DlgChoicesPlay, ACancelChoicesNodeWithdrawsEveryChoiceAndTellsScripts) {
    Dlg dlg;
    Node<DlgNodeStart>(dlg, "start", "pick");
    auto *pick = Node<DlgNodeChoices>(dlg, "pick", "hold");
    AddChoice(pick, "one", "x1");
    First<DlgNodeExchange>(dlg, "x1", "one");
    // Unlike in Pick, "hold" has a next node here, so releasing its input lets the dialog run on
    // to the cancel node. "hold2" then keeps the instance alive for the checks.
    Node<DlgNodeWait>(dlg, "hold", "cancel")->AddCondition(new DlgConditionInput());
    Node<DlgNodeCancelChoices>(dlg, "cancel", "hold2");
    Node<DlgNodeWait>(dlg, "hold2")->AddCondition(new DlgConditionInput());
    Store(dlg, "cancel.dlog");
    const int32_t id = Start("cancel.dlog", "start");
    Frame();
    DlgChoiceArray filed = Filed(id);
    ASSERT_EQ(filed.size(), 1u);
    // Drops the entry logged when the choice was filed, so the comparison below sees just what the
    // cancel node causes.
    CallbackLog().clear();
    // Release the first wait: the cancel node runs.
    Ptr<DlgInstance> instance = GetDlgManager()->FindDlgInstance(id);
    // The current node must be the wait node by now, since the frame passed "pick" without
    // stopping. The cast gives null if the dialog stands elsewhere, and the next line catches
    // that.
    auto *wait = dynamic_cast<DlgNodeInstanceWait *>(instance->GetCurrentNodeInstance());
    ASSERT_NE(wait, nullptr);
    int32_t input = -1;
    ASSERT_TRUE(wait->FindInputID(input));
    SetInputState(input, true);
    Frame();
    EXPECT_EQ(Count("cancel"), 1);
    EXPECT_TRUE(Filed(id).empty());
    // The pointer taken before the cancel keeps the choice alive, so its mark can still be read
    // once it is gone from the dialog's list.
    EXPECT_TRUE(filed[0]->mbWithdrawn);
    EXPECT_EQ(CallbackLog(), (std::vector<std::string>{"c" + std::to_string(id)}));
    // A dialog's end clears what is left.
    GetDlgManager()->StopDlg(id, true, false);
    EXPECT_FALSE(Running(id));
}

} // namespace
