// Collecting the nodes a look-ahead reaches along one chain: which nodes are found, in which order,
// what the query leaves behind (died-off keys, the run's queue, budget and instances), and the
// queries the run still answers (other visitors, a node budget, kinds that branch or yield,
// visibility scripts). Expected lists follow the runtime's rules: a look-ahead shows its finder
// every visible node from the start along the next links, passes over invisible ones, and a
// node that yields ends the look-ahead; each case is also compared with a finder run by hand.
#include <string>
#include <vector>

#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/GraphRuntime/DlgVisitors.h"
#include "Resource/Rules/Rules.h"
#include "tests/Dialog/GraphRuntime/DlgRunTestSupport.h"

using namespace dlg_run_test;

namespace dlg_collect_test {

DlgNodeCriteria KindCriteria(const std::vector<int> &types) {
    DlgNodeCriteria criteria;
    criteria.mTestType.mVal = DlgNodeCriteria::EnumTestT::eRequired;
    criteria.mFlagsThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
    criteria.mCriteriaThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
    criteria.mDefaultResult.mVal = DlgNodeCriteria::EnumDefaultResultT::eDefaultToNotPass;
    for (int type : types)
        criteria.mClassIDs.Insert(type);
    return criteria;
}

// Counts the node instances it is shown.
class CountingVisitor : public DlgContextVisitor {
public:
    void VisitNodeInstance(DlgNodeInstance &instance) override {
        (void)instance;
        ++mVisitCount;
    }
};

// How a node of a case hides: not at all, by an inactive rule, by a died-off mark in the dialog
// state, by a visibility script answering false, or behind a downstream test it passes.
enum Hide { eShown, eRuleOff, eDiedOff, eScriptFalse, eDownstreamPass };

struct NodeSpec {
    const char *id;
    int kind; // node type id
    const char *next;
    Hide hide = eShown;
};

class DlgCollectWalk : public DlgRunFixture {
protected:
    DlgNode *MakeKind(int kind) {
        switch (kind) {
        case DlgNodeChoices::kTypeID: return new DlgNodeChoices();
        case DlgNodeChore::kTypeID: return new DlgNodeChore();
        case DlgNodeExchange::kTypeID: return new DlgNodeExchange();
        case DlgNodeExit::kTypeID: return new DlgNodeExit();
        case DlgNodeIdle::kTypeID: return new DlgNodeIdle();
        case DlgNodeLogic::kTypeID: return new DlgNodeLogic();
        case DlgNodeScript::kTypeID: return new DlgNodeScript();
        case DlgNodeStart::kTypeID: return new DlgNodeStart();
        case DlgNodeText::kTypeID: return new DlgNodeText();
        case DlgNodeWait::kTypeID: return new DlgNodeWait();
        case DlgNodeNotes::kTypeID: return new DlgNodeNotes();
        default: return nullptr;
        }
    }
    // The dialog of the specs, stored under the name and loaded. The hiding is set on the loaded
    // nodes (an empty rule is not stored); died-off marks are written to the dialog state under
    // each node's key (its id's hash continued over "vis died off").
    Dlg *Build(const std::string &name, const std::vector<NodeSpec> &specs) {
        Dlg dlg;
        for (const NodeSpec &spec : specs) {
            DlgNode *node = MakeKind(spec.kind);
            EXPECT_NE(node, nullptr) << spec.id;
            if (node == nullptr)
                continue;
            node->mDlgObjID = ID(spec.id);
            node->mName = Symbol(spec.id);
            if (spec.next != nullptr)
                node->mNext.mDlgObjID = ID(spec.next);
            dlg.AddNode(node);
        }
        Dlg *loaded = Store(dlg, name);
        for (const NodeSpec &spec : specs) {
            DlgNode *node = loaded != nullptr ? loaded->FindNode(ID(spec.id)) : nullptr;
            if (node == nullptr)
                continue;
            switch (spec.hide) {
            case eRuleOff: node->mVisCond.GetRule()->SetInactive(); break;
            case eDiedOff: {
                node->mVisCond.mbDiesOff = true;
                Symbol key(ID(spec.id).GetValue());
                key.Concat("vis died off");
                State()->SetKeyValue<bool>(key, true);
                break;
            }
            case eScriptFalse: node->mVisCond.mScriptVisCond = "  false \n"; break;
            case eDownstreamPass:
                // Any kind downstream: the next node counts.
                node->mVisCond.mDownstreamVisCond.mNodeTypeFlags.mFlags = 0xFFFF;
                break;
            default: break;
            }
        }
        return loaded;
    }
    PropertySet *State() { return CreateRuntimePropertySet(String("all_dlg_state.prop")).GetObject(); }
    static std::vector<std::string> Names(const DCArray<DlgObjIDAndDlg> &found, const std::vector<std::string> &ids) {
        std::vector<std::string> names;
        for (const DlgObjIDAndDlg &entry : found) {
            std::string name = "?";
            for (const std::string &id : ids)
                if (entry.mID == ID(id.c_str()))
                    name = id;
            names.push_back(name);
        }
        return names;
    }
    static std::vector<std::string> Ids(const std::vector<NodeSpec> &specs) {
        std::vector<std::string> ids;
        for (const NodeSpec &spec : specs)
            ids.push_back(spec.id);
        return ids;
    }
    // The finder run by hand on a context derived from the parent, as a look-ahead makes it.
    DCArray<DlgObjIDAndDlg> ByHand(const Ptr<DlgContext> &parent, const char *start, const DlgNodeCriteria &criteria) {
        Ptr<DlgContext> context(new DlgContext(*parent, Handle<Dlg>()));
        context->SetMode(eDlgModeEvaluate);
        Ptr<DlgVisitorNodeFinderCrit> finder = context->AddNewVisitor<DlgVisitorNodeFinderCrit>();
        finder->mCriteria = criteria;
        finder->mbStopAtFirstMatch = false;
        GetDlgManager()->Evaluate(context, ID(start), DlgObjID());
        return finder->mFoundNodes;
    }
    bool HasDiedOffKey(const char *dialog, const char *node) {
        DlgNode *loaded = Loaded(dialog, node);
        return loaded != nullptr && loaded->mStateKeys.Contains(kDlgDiedOffStateKind);
    }
};

TEST_F(DlgCollectWalk, ALookAheadFindsTheVisibleNodesOfTheChainInOrder) {
    using T = DlgNodeText;
    struct Case {
        const char *name;
        std::vector<NodeSpec> nodes;
        const char *start;
        std::vector<int> kinds;
        std::vector<std::string> expected;
        bool haltAtHead = false;
    };
    const int X = DlgNodeExchange::kTypeID, N = DlgNodeNotes::kTypeID, S = DlgNodeStart::kTypeID;
    const std::vector<NodeSpec> every = {
        {"start", S, "t1"}, {"t1", T::kTypeID, "x1"}, {"x1", X, "n1"}, {"n1", N, "l1"},
        {"l1", DlgNodeLogic::kTypeID, "s1"}, {"s1", DlgNodeScript::kTypeID, "i1"},
        {"i1", DlgNodeIdle::kTypeID, "c1"}, {"c1", DlgNodeChore::kTypeID, "x2"}, {"x2", X, nullptr}};
    const std::vector<NodeSpec> hidden = {
        {"start", S, "x1", eRuleOff}, {"x1", X, "x2", eRuleOff}, {"x2", X, "t1", eDiedOff},
        {"t1", T::kTypeID, "x3"}, {"x3", X, "x4", eDiedOff}, {"x4", X, nullptr}};
    const std::vector<Case> cases = {
        {"every kind that completes at once", every, "start", {X}, {"x1", "x2"}},
        {"starts, texts and notes", every, "start", {S, T::kTypeID, N}, {"start", "t1", "n1"}},
        {"logic, script, idle and chore", every, "t1",
         {DlgNodeLogic::kTypeID, DlgNodeScript::kTypeID, DlgNodeIdle::kTypeID, DlgNodeChore::kTypeID},
         {"l1", "s1", "i1", "c1"}},
        {"from the middle", every, "n1", {X, N}, {"n1", "x2"}},
        {"nothing of the kind", every, "start", {DlgNodeChoices::kTypeID}, {}},
        {"hidden nodes passed over", hidden, "start", {X, S, T::kTypeID}, {"t1", "x4"}},
        {"an invisible start", hidden, "x1", {X}, {"x4"}},
        {"a halt at the head: the start alone", every, "t1", {X, T::kTypeID}, {"t1"}, true},
        {"a halt and an invisible start: nothing", hidden, "start", {X, S, T::kTypeID}, {}, true},
        {"no such start", every, "nobody", {X}, {}},
    };
    int serial = 0;
    for (const Case &c : cases) {
        const std::string name = "walk" + std::to_string(serial++) + ".dlog";
        ASSERT_NE(Build(name, c.nodes), nullptr) << c.name;
        Ptr<DlgContext> parent = Context(name, eDlgModePlay);
        const DlgRequestQueue::Kind head = c.haltAtHead ? DlgRequestQueue::eHalt : DlgRequestQueue::eJump;
        parent->GetRequests().Insert(head, 500);
        const DlgNodeCriteria criteria = KindCriteria(c.kinds);
        DCArray<DlgObjIDAndDlg> found;
        GetDlgManager()->CollectNodes(found, parent, Handle<Dlg>(), ID(c.start), DlgObjID(), criteria, false);
        EXPECT_EQ(Names(found, Ids(c.nodes)), c.expected) << c.name;
        for (const DlgObjIDAndDlg &entry : found)
            EXPECT_TRUE(entry.mDlg == DlgHandle(name)) << c.name;
        EXPECT_EQ(Names(ByHand(parent, c.start, criteria), Ids(c.nodes)), c.expected) << c.name << " (by hand)";
        ASSERT_EQ(parent->GetRequests().GetCount(), 1) << c.name;
        EXPECT_EQ(parent->GetRequests().Head()->mKind, head) << c.name;
        EXPECT_EQ(GetDlgManager()->GetNumInstances(), 0) << c.name;
        EXPECT_EQ(parent->GetNodeBudget(), kDlgNotSet) << c.name;
    }
    EXPECT_EQ(Count("x1"), 0) << "a look-ahead counts nothing";
    EXPECT_FALSE(Logged("Error")) << DumpLog();
}

TEST_F(DlgCollectWalk, EveryNodeALookAheadMakesAnInstanceForKeepsItsDiedOffKey) {
    const int X = DlgNodeExchange::kTypeID;
    ASSERT_NE(Build("keys.dlog", {{"a", X, "b"}, {"b", X, "c", eRuleOff}, {"c", X, "d"}, {"d", X, nullptr},
                                  {"far", X, nullptr}}),
              nullptr);
    Ptr<DlgContext> parent = Context("keys.dlog", eDlgModePlay);
    DCArray<DlgObjIDAndDlg> found;
    GetDlgManager()->CollectNodes(found, parent, Handle<Dlg>(), ID("b"), DlgObjID(), KindCriteria({X}), false);
    EXPECT_EQ(Names(found, {"a", "b", "c", "d"}), (std::vector<std::string>{"c", "d"}));
    EXPECT_FALSE(HasDiedOffKey("keys.dlog", "a")) << "before the start";
    for (const char *shown : {"b", "c", "d"})
        EXPECT_TRUE(HasDiedOffKey("keys.dlog", shown)) << shown;
    EXPECT_FALSE(HasDiedOffKey("keys.dlog", "far")) << "off the chain";
    EXPECT_EQ(parent->PeekRequests(), nullptr) << "no queue is made";
}

TEST_F(DlgCollectWalk, ALookAheadThroughAChildStartsAtTheChildsChain) {
    const int X = DlgNodeExchange::kTypeID;
    Dlg dlg;
    auto *pick = Node<DlgNodeChoices>(dlg, "pick", "after");
    auto *choice = new DlgChoice();
    choice->mDlgObjID = ID("go");
    choice->SetLink(ID("l1"));
    pick->mChoices.AddChild(choice);
    auto *unlinked = new DlgChoice();
    unlinked->mDlgObjID = ID("nowhere");
    pick->mChoices.AddChild(unlinked);
    DlgNode *first = Node<DlgNodeText>(dlg, "l1", "x1");
    first->mFlags.mFlags |= DlgNode::eFirstInChain;
    first->mPrev.mDlgObjID = ID("go");
    Node<DlgNodeExchange>(dlg, "x1");
    Node<DlgNodeExchange>(dlg, "after");
    ASSERT_NE(Store(dlg, "child.dlog"), nullptr);
    Ptr<DlgContext> parent = Context("child.dlog", eDlgModePlay);
    const std::vector<std::string> ids = {"pick", "l1", "x1", "after"};
    DCArray<DlgObjIDAndDlg> found;
    GetDlgManager()->CollectNodes(found, parent, Handle<Dlg>(), ID("pick"), ID("go"), KindCriteria({X, 12}), false);
    EXPECT_EQ(Names(found, ids), (std::vector<std::string>{"l1", "x1"}));
    DlgNode *holder = Loaded("child.dlog", "pick");
    ASSERT_NE(holder, nullptr);
    DlgChild *loadedChoice = holder->FindChild(ID("go"));
    ASSERT_NE(loadedChoice, nullptr);
    EXPECT_TRUE(loadedChoice->mStateKeys.Contains(kDlgDiedOffStateKind));
    // A child without a link, or no such child: nothing.
    for (const char *child : {"nowhere", "absent"}) {
        found.Clear();
        GetDlgManager()->CollectNodes(found, parent, Handle<Dlg>(), ID("pick"), ID(child), KindCriteria({X, 12}), false);
        EXPECT_TRUE(found.IsEmpty()) << child;
    }
}

// Visible nodes that link round in a loop would be shown for ever: the walk stops once it has
// shown as many nodes as the dialog has, with an error, and answers what it found.
TEST_F(DlgCollectWalk, AChainOfVisibleNodesThatLoopsEndsWithAnError) {
    const int X = DlgNodeExchange::kTypeID;
    ASSERT_NE(Build("loop.dlog", {{"a", X, "b"}, {"b", DlgNodeText::kTypeID, "c", eRuleOff}, {"c", X, "a"}}), nullptr);
    Ptr<DlgContext> parent = Context("loop.dlog", eDlgModePlay);
    DCArray<DlgObjIDAndDlg> found;
    GetDlgManager()->CollectNodes(found, parent, Handle<Dlg>(), ID("a"), DlgObjID(), KindCriteria({X}), false);
    // Three nodes: a, c, a shown, then the fourth showing is one too many.
    EXPECT_EQ(Names(found, {"a", "b", "c"}), (std::vector<std::string>{"a", "c", "a"}));
    EXPECT_EQ(CountLines("Error, dialog node links loop in DlgExecutor::CollectNodes, walk stopped", 0), 1);
    // Invisible nodes in a loop end the walk at the bound of one advance, without an error.
    mLog.Clear();
    ASSERT_NE(Build("hidden-loop.dlog", {{"a", X, "b"}, {"b", X, "c", eRuleOff}, {"c", X, "b", eRuleOff}}), nullptr);
    Ptr<DlgContext> other = Context("hidden-loop.dlog", eDlgModePlay);
    found.Clear();
    GetDlgManager()->CollectNodes(found, other, Handle<Dlg>(), ID("a"), DlgObjID(), KindCriteria({X}), false);
    EXPECT_EQ(Names(found, {"a", "b", "c"}), (std::vector<std::string>{"a"}));
    EXPECT_FALSE(Logged("Error")) << DumpLog();
}

// Queries the chain alone cannot answer are run: the answer and the effects are the run's.
TEST_F(DlgCollectWalk, QueriesThatNeedTheRunAreRun) {
    const int X = DlgNodeExchange::kTypeID, T = DlgNodeText::kTypeID;
    // A yielding exit ends the look-ahead; a wait node makes input conditions; a choices node
    // offers its choices; a script hides a node; a downstream test looks ahead of its node.
    struct Case {
        const char *name;
        std::vector<NodeSpec> nodes;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"an exit", {{"a", X, "b"}, {"b", DlgNodeExit::kTypeID, "c"}, {"c", X, nullptr}}, {"a", "b"}},
        {"a wait", {{"a", X, "b"}, {"b", DlgNodeWait::kTypeID, "c"}, {"c", X, nullptr}}, {"a", "b", "c"}},
        {"a script hides", {{"a", X, "b"}, {"b", X, "c", eScriptFalse}, {"c", X, nullptr}}, {"a", "c"}},
        {"a downstream test passes", {{"a", X, "b", eDownstreamPass}, {"b", X, nullptr}}, {"a", "b"}},
    };
    int serial = 0;
    for (const Case &c : cases) {
        const std::string name = "run" + std::to_string(serial++) + ".dlog";
        ASSERT_NE(Build(name, c.nodes), nullptr) << c.name;
        Ptr<DlgContext> parent = Context(name, eDlgModePlay);
        const DlgNodeCriteria criteria = KindCriteria({X, DlgNodeExit::kTypeID, DlgNodeWait::kTypeID});
        DCArray<DlgObjIDAndDlg> found;
        GetDlgManager()->CollectNodes(found, parent, Handle<Dlg>(), ID("a"), DlgObjID(), criteria, false);
        EXPECT_EQ(Names(found, Ids(c.nodes)), c.expected) << c.name;
        EXPECT_EQ(GetDlgManager()->GetNumInstances(), 0) << c.name;
    }

    ASSERT_NE(Build("budget.dlog", {{"a", X, "b"}, {"b", T, "c", eRuleOff}, {"c", X, nullptr}}), nullptr);
    // A node budget: every instance made spends one (a, b passed over, c).
    Ptr<DlgContext> budgeted = Context("budget.dlog", eDlgModePlay);
    budgeted->SetNodeBudget(10);
    DCArray<DlgObjIDAndDlg> found;
    GetDlgManager()->CollectNodes(found, budgeted, Handle<Dlg>(), ID("a"), DlgObjID(), KindCriteria({X}), false);
    EXPECT_EQ(Names(found, {"a", "b", "c"}), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(budgeted->GetNodeBudget(), 7);
    // A budget that runs out ends the look-ahead: a made (0 left), b cannot be.
    budgeted->SetNodeBudget(1);
    found.Clear();
    GetDlgManager()->CollectNodes(found, budgeted, Handle<Dlg>(), ID("a"), DlgObjID(), KindCriteria({X}), false);
    EXPECT_EQ(Names(found, {"a", "b", "c"}), (std::vector<std::string>{"a"}));
    // Another visitor of the parent's run is shown every node instance made.
    Ptr<DlgContext> watched = Context("budget.dlog", eDlgModePlay);
    Ptr<CountingVisitor> watcher = watched->AddNewVisitor<CountingVisitor>();
    found.Clear();
    GetDlgManager()->CollectNodes(found, watched, Handle<Dlg>(), ID("a"), DlgObjID(), KindCriteria({X}), false);
    EXPECT_EQ(Names(found, {"a", "b", "c"}), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(watcher->mVisitCount, 2) << "the visible nodes a and c";
}

// Played, a chain of nodes that all finish at once and link back to each other would keep the
// frame going for ever: the run is ended, with the warning a request loop gives, and its frame
// returns.
TEST_F(DlgCollectWalk, APlayedChainThatLoopsWithoutWaitingEndsWithinItsFrame) {
    const int T = DlgNodeText::kTypeID;
    ASSERT_NE(Build("play-loop.dlog", {{"a", T, "b"}, {"b", T, "a"}}), nullptr);
    const int32_t id = GetDlgManager()->RunDlg(Context("play-loop.dlog", eDlgModePlay), ID("a"), false);
    ASSERT_TRUE(Running(id));
    Frame();
    EXPECT_FALSE(Running(id));
    EXPECT_EQ(CountLines("Warning, dialog instance " + std::to_string(id) +
                             " appears to be in an infinite loop w/o a node that relinquishes control.  Terminating.",
                         0),
              1)
        << DumpLog();
}

} // namespace dlg_collect_test
