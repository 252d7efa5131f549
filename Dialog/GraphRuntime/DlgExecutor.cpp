// The dialog executor and the organizer of nested runs.
#include "Dialog/GraphRuntime/DlgExecutor.h"

#include <algorithm>

#include "Core/Console.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/GraphRuntime/DlgVisitors.h"

DlgExecutor::~DlgExecutor() { RemoveAllNow(); }

uint32_t DlgExecutor::GetRequestMask() const {
    const uint32_t f = mModeFlags;
    uint32_t mask = 0;
    if ((f & (eTopLevel | eEvaluating)) != 0)
        mask |= DlgInstance::eTakeJumps;
    if ((f & (eTopLevel | eNested)) != 0)
        mask |= DlgInstance::eTakeExits;
    if ((f & eEvaluating) != 0 && (f & eTopLevel) == 0)
        mask |= DlgInstance::eTakeReturns;
    return mask;
}

void DlgExecutor::Insert(const Ptr<DlgInstance> &instance) {
    auto at = std::lower_bound(mInstances.begin(), mInstances.end(), instance,
                               [](const Ptr<DlgInstance> &a, const Ptr<DlgInstance> &b) { return a.get() < b.get(); });
    mInstances.insert(at, instance);
}

int32_t DlgExecutor::RunDlg(const Ptr<DlgContext> &context, const DlgObjID &startNode, bool runNow) {
    Ptr<DlgInstance> instance = StartInstance(context, startNode, runNow);
    return instance.get() != nullptr ? context->GetID() : UID::kInvalidID;
}

Ptr<DlgInstance> DlgExecutor::StartInstance(const Ptr<DlgContext> &context, const DlgObjID &startNode, bool runNow) {
    if (context.get() == nullptr || context->GetID() == UID::kInvalidID)
        return nullptr;
    Dlg *dlg = context->GetDlg();
    if (dlg == nullptr || dlg->FindNode(startNode) == nullptr)
        return nullptr;
    Ptr<DlgInstance> instance(new DlgInstance(*context, Handle<Dlg>(), startNode));
    instance->Start();
    Insert(instance);
    OnDlgInstanceBegin(instance);
    if (runNow) {
        const uint32_t mask = GetRequestMask();
        instance->Process();
        instance->ProcessRequests(mask);
    }
    return instance;
}

int32_t DlgExecutor::RunDlgFromChild(const Ptr<DlgContext> &context, const DlgObjID &nodeID, const DlgObjID &childID,
                                     bool runNow) {
    if (context.get() == nullptr)
        return UID::kInvalidID;
    Dlg *dlg = context->GetDlg();
    DlgNode *node = dlg != nullptr ? dlg->FindNode(nodeID) : nullptr;
    DlgChild *child = node != nullptr ? node->FindChild(childID) : nullptr;
    if (child == nullptr)
        return UID::kInvalidID;
    Ptr<DlgChildInstance> childInstance(new DlgChildInstance(*context, Handle<Dlg>(), node, childID));
    childInstance->Init();
    childInstance->ApplyVisitorsOnce();
    if (context->GetMode() == eDlgModePlay)
        childInstance->MarkDiedOff(child, *context);
    return RunDlg(context, child->GetLinkID(), runNow);
}

Ptr<DlgInstance> DlgExecutor::FindDlgInstance(int32_t id) const {
    if (id == UID::kInvalidID)
        return nullptr;
    for (const Ptr<DlgInstance> &instance : mInstances)
        if (instance->GetID() == id)
            return instance;
    return nullptr;
}

void DlgExecutor::StopDlg(int32_t id, bool immediately, bool notify) {
    if (Ptr<DlgInstance> instance = FindDlgInstance(id); instance.get() != nullptr) {
        instance->StopCurrentNode();
        if (notify)
            instance->CallFinishCallbacks();
    }
    if (immediately)
        RemoveNow(id);
    else
        mPendingStops.push_back(id);
}

void DlgExecutor::StopAll() {
    std::vector<int32_t> ids;
    ids.reserve(mInstances.size());
    for (const Ptr<DlgInstance> &instance : mInstances)
        ids.push_back(instance->GetID());
    for (int32_t id : ids)
        StopDlg(id, true, false);
}

void DlgExecutor::RemoveNow(int32_t id) {
    Ptr<DlgInstance> instance = FindDlgInstance(id);
    if (instance.get() == nullptr)
        return;
    OnDlgInstanceEnd(instance);
    // The end handling may have removed it already (a callback stopped it).
    auto at = std::find_if(mInstances.begin(), mInstances.end(),
                           [&](const Ptr<DlgInstance> &held) { return held.get() == instance.get(); });
    if (at != mInstances.end())
        mInstances.erase(at);
    // Waiters that came after the instance finished are woken as it leaves.
    instance->CallLateFinishCallbacks();
}

void DlgExecutor::RemoveInstanceNow(const Ptr<DlgInstance> &instance) {
    auto held = [&]() {
        return std::find_if(mInstances.begin(), mInstances.end(),
                            [&](const Ptr<DlgInstance> &h) { return h.get() == instance.get(); });
    };
    if (instance.get() == nullptr || held() == mInstances.end())
        return;
    OnDlgInstanceEnd(instance);
    if (auto at = held(); at != mInstances.end())
        mInstances.erase(at);
    instance->CallLateFinishCallbacks();
}

void DlgExecutor::RemoveAllNow() {
    std::vector<int32_t> ids;
    for (const Ptr<DlgInstance> &instance : mInstances)
        ids.push_back(instance->GetID());
    for (int32_t id : ids)
        RemoveNow(id);
    // Instances of a run without an id (none are started so) would stay: drop what is left.
    mInstances.clear();
}

void DlgExecutor::PauseDlg(int32_t id) {
    Ptr<DlgInstance> instance = FindDlgInstance(id);
    if (instance.get() == nullptr)
        return;
    instance->SetPaused(true);
    DlgInstance *innermost = instance->GetInnermostInstance();
    if (Ptr<DlgNodeInstance> node = innermost->mpCurrentNodeInstance; node.get() != nullptr)
        node->Pause();
}

void DlgExecutor::ResumeDlg(int32_t id) {
    Ptr<DlgInstance> instance = FindDlgInstance(id);
    if (instance.get() == nullptr)
        return;
    DlgInstance *innermost = instance->GetInnermostInstance();
    if (Ptr<DlgNodeInstance> node = innermost->mpCurrentNodeInstance; node.get() != nullptr)
        node->Resume();
    instance->SetPaused(false);
}

void DlgExecutor::StopDlgAfterNodeCompletes(int32_t id) {
    if (Ptr<DlgInstance> instance = FindDlgInstance(id); instance.get() != nullptr)
        instance->GetInnermostInstance()->SetStopAfterNodeCompletes();
}

void DlgExecutor::Update() {
    const uint32_t mask = GetRequestMask();
    // The walk goes over a held copy of the set: instances started meanwhile wait for the next
    // update, and none stepped here can be freed under the walk.
    std::vector<Ptr<DlgInstance>> ownWalk;
    std::vector<int32_t> ownEnded;
    const bool nested = mbWalking;
    std::vector<Ptr<DlgInstance>> &walk = nested ? ownWalk : mWalk;
    std::vector<int32_t> &ended = nested ? ownEnded : mEnded;
    mbWalking = true;
    walk.assign(mInstances.begin(), mInstances.end());
    ended.clear();
    for (const Ptr<DlgInstance> &instance : walk) {
        if (instance->IsPaused())
            continue;
        int32_t steps = 0;
        for (;;) {
            if (instance->Process() == DlgInstance::eFinished) {
                ended.push_back(instance->GetID());
                break;
            }
            if (!instance->ProcessRequests(mask))
                break;
            if (++steps >= kMaxStepsPerFrame) {
                instance->TerminateForLooping();
                ended.push_back(instance->GetID());
                break;
            }
        }
    }
    walk.clear();
    mbWalking = nested;
    // Removals may run scripts that start dialogs (and so update nothing here): copy the lists.
    if (!ended.empty()) {
        const std::vector<int32_t> endedNow = ended;
        ended.clear();
        for (int32_t id : endedNow)
            RemoveNow(id);
    }
    if (!mPendingStops.empty()) {
        const std::vector<int32_t> stops = std::move(mPendingStops);
        mPendingStops.clear();
        for (int32_t id : stops)
            RemoveNow(id);
    }
}

void DlgExecutor::Evaluate(const Ptr<DlgContext> &context, const DlgObjID &startNode, const DlgObjID &startChild) {
    if (context.get() == nullptr || context->GetDlg() == nullptr)
        return;
    DlgRequestQueue *before = context->PeekRequests();
    const bool hadQueue = before != nullptr;
    DlgRequestQueue snapshot;
    if (hadQueue)
        snapshot = *before;
    const uint32_t savedFlags = mModeFlags;
    mModeFlags |= eEvaluating;
    DlgObjID start = startNode;
    if (!startChild.IsNull()) {
        // Entering through a child: the child is shown to the visitors, then the run starts at
        // its chain (RunDlgFromChild's steps, keeping hold of the instance).
        Dlg *dlg = context->GetDlg();
        DlgNode *node = dlg->FindNode(startNode);
        DlgChild *child = node != nullptr ? node->FindChild(startChild) : nullptr;
        start = DlgObjID();
        if (child != nullptr) {
            Ptr<DlgChildInstance> childInstance(new DlgChildInstance(*context, Handle<Dlg>(), node, startChild));
            childInstance->Init();
            childInstance->ApplyVisitorsOnce();
            if (context->GetMode() == eDlgModePlay)
                childInstance->MarkDiedOff(child, *context);
            start = child->GetLinkID();
        }
    }
    Ptr<DlgInstance> instance = start.IsNull() ? Ptr<DlgInstance>() : StartInstance(context, start, false);
    const uint32_t mask = GetRequestMask();
    if (instance.get() != nullptr) {
        for (int32_t round = 0; round < 3; ++round) {
            if (instance->Process() == DlgInstance::eFinished)
                break;
            if (!instance->ProcessRequests(mask))
                break;
        }
    }
    if (hadQueue)
        context->GetRequests() = snapshot;
    else if (DlgRequestQueue *queue = context->PeekRequests())
        queue->Clear();
    RemoveInstanceNow(instance);
    mModeFlags = savedFlags;
}

// ---- Queries by evaluation ------------------------------------------------------------------------

Ptr<DlgContext> DlgExecutor::MakeEvaluationContext(const Ptr<DlgContext> &parent, const Handle<Dlg> &dlg,
                                                   bool countExecutions) {
    Handle<Dlg> use = dlg;
    if (use.IsNull() && parent.get() != nullptr)
        use = parent->GetDlgHandle();
    if (use.IsNull() || use.GetObject() == nullptr)
        return nullptr;
    Ptr<DlgContext> context = parent.get() != nullptr ? Ptr<DlgContext>(new DlgContext(*parent, use))
                                                       : Ptr<DlgContext>(new DlgContext(use, eDlgModeEvaluate, nullptr));
    context->SetMode(countExecutions ? eDlgModeEvaluateCounting : eDlgModeEvaluate);
    return context;
}

void DlgExecutor::EvaluateToNode(DlgNodeAndDlg &result, const Ptr<DlgContext> &parent, const Handle<Dlg> &dlg,
                                 const DlgObjID &startNode, const DlgObjID &startChild,
                                 const DlgNodeCriteria &criteria, bool countExecutions) {
    result.mpNode = nullptr;
    result.mDlg = Handle<Dlg>();
    Ptr<DlgContext> context = MakeEvaluationContext(parent, dlg, countExecutions);
    if (context.get() == nullptr)
        return;
    Ptr<DlgVisitorNodeFinderCrit> finder = context->AddNewVisitor<DlgVisitorNodeFinderCrit>();
    finder->mCriteria = criteria;
    Evaluate(context, startNode, startChild);
    if (finder->mFoundNodes.IsEmpty())
        return;
    const DlgObjIDAndDlg &first = finder->mFoundNodes[0];
    Dlg *where = first.mDlg.GetObject();
    if (DlgNode *node = where != nullptr ? where->FindNode(first.mID) : nullptr) {
        result.mpNode = node;
        result.mDlg = first.mDlg;
    }
}

void DlgExecutor::EvaluateToNodeFromNode(DlgNodeAndDlg &result, const Ptr<DlgContext> &parent,
                                         const Handle<Dlg> &dlg, const DlgObjID &startNode,
                                         const DlgNodeCriteria &criteria, bool countExecutions) {
    EvaluateToNode(result, parent, dlg, startNode, DlgObjID(), criteria, countExecutions);
}

void DlgExecutor::EvaluateToNodeByName(DlgNodeAndDlg &result, const Ptr<DlgContext> &parent,
                                       const Handle<Dlg> &dlg, const Symbol &nodeName,
                                       const DlgNodeCriteria &criteria, bool countExecutions) {
    result.mpNode = nullptr;
    result.mDlg = Handle<Dlg>();
    Handle<Dlg> use = dlg;
    if (use.IsNull() && parent.get() != nullptr)
        use = parent->GetDlgHandle();
    Dlg *loaded = use.GetObject();
    DlgNode *node = loaded != nullptr ? loaded->FindNodeByName(nodeName) : nullptr;
    if (node == nullptr)
        return;
    EvaluateToNode(result, parent, use, node->GetID(), DlgObjID(), criteria, countExecutions);
}

namespace {
// The kinds whose instance, in a run of mode 2, is shown to the run's visitors when its node is
// visible and then completes at once, with nothing else made or changed. The others branch,
// yield, run nested dialogs, or make condition instances that take input ids.
bool DlgEvaluatesPlainly(const DlgNode &node) {
    switch (node.GetTypeID()) {
    case DlgNodeChoices::kTypeID:
    case DlgNodeCancelChoices::kTypeID:
    case DlgNodeConditional::kTypeID:
    case DlgNodeSequence::kTypeID:
    case DlgNodeParallel::kTypeID:
    case DlgNodeJump::kTypeID:
    case DlgNodeExit::kTypeID:
    case DlgNodeWait::kTypeID:
        return false;
    default:
        return true;
    }
}

enum class DlgPlainVisibility { eVisible, eHidden, eNeedsRun };

// The node's visibility as its instance would find it in the run. A script (which may act) and a
// downstream look-ahead (the instance's own) are left to the run.
DlgPlainVisibility DlgPlainlyVisible(DlgNode &node, DlgContext &context) {
    DlgVisibilityConditions &conditions = node.mVisCond;
    if (conditions.mDownstreamVisCond.mNodeTypeFlags.mFlags != 0 ||
        conditions.mScriptVisCond.find_first_not_of(" \t\r\n") != String::npos)
        return DlgPlainVisibility::eNeedsRun;
    const bool rule =
        (conditions.mFlags.mFlags & DlgVisibilityConditions::eHasRule) != 0 && conditions.PeekRule() != nullptr;
    if (!rule && !conditions.mbDiesOff)
        return DlgPlainVisibility::eVisible;
    DlgVisibilityConditionsOwnerInstance probe(&conditions);
    return probe.IsVisible(&node, context) ? DlgPlainVisibility::eVisible : DlgPlainVisibility::eHidden;
}

// What making the node's instance leaves behind: the node's died-off key.
void DlgRegisterInstanceKey(DlgNode &node) {
    RegisterDlgStateKey(node, node.GetID(), kDlgDiedOffStateKind, "vis died off");
}

// The walk from the start node (its instance made, its visibility known): the ids of the nodes the
// finder would take, in order. False when a node needs the run.
bool DlgWalkPlainly(std::vector<DlgObjID> &finds, DlgContext &context, Dlg &dlg, DlgNode *current,
                    DlgPlainVisibility visibility, bool halted, const DlgNodeCriteria &criteria) {
    const size_t nodeCount = dlg.mNodeIDMap.size();
    size_t shown = 0;
    for (;;) {
        if (visibility == DlgPlainVisibility::eVisible) {
            // Each node is shown once unless the visible nodes link round in a loop, which would
            // never end.
            if (++shown > nodeCount) {
                ConsoleOut(0) << "Error, dialog node links loop in DlgExecutor::CollectNodes, walk stopped\n";
                return true;
            }
            if (DlgNodeCriteriaTest(criteria, current))
                finds.push_back(current->GetID());
        }
        if (halted)
            return true;
        // The next visible node along the chain, as the run's advance looks for it.
        DlgNode *at = current;
        DlgNode *next = nullptr;
        for (size_t steps = nodeCount; steps > 0; --steps) {
            DlgNode *candidate = dlg.FindNode(at->mNext.mDlgObjID);
            if (candidate == nullptr)
                break;
            if (!DlgEvaluatesPlainly(*candidate))
                return false;
            DlgRegisterInstanceKey(*candidate);
            visibility = DlgPlainlyVisible(*candidate, context);
            if (visibility == DlgPlainVisibility::eNeedsRun)
                return false;
            if (visibility == DlgPlainVisibility::eVisible) {
                next = candidate;
                break;
            }
            at = candidate;
        }
        if (next == nullptr)
            return true;
        current = next;
    }
}
} // namespace

// A run of mode 2 over kinds that complete at once never yields: its first step goes along the
// chain to its end and finishes, so the run's requests are never taken (only a halt at the head
// of the queue, which stops the run after its first node, is looked at). Made with no visitor
// but the finder, no node budget and a run id, it shows the finder exactly the visible nodes of
// the chain from the start, an invisible node being passed over (at most as many in a row as the
// dialog has nodes); and it leaves nothing behind but the nodes' died-off keys. The plain walk
// does just that, without contexts, instances or the finder. It gives up, before any effect the
// run would not have alike, at the first node that needs the run.
bool DlgExecutor::CollectNodesPlainly(DCArray<DlgObjIDAndDlg> &out, DlgContext &parent, const Handle<Dlg> &dlg,
                                      const DlgObjID &startNode, const DlgObjID &startChild,
                                      const DlgNodeCriteria &criteria) {
    // A query asked while a walk is on (from a rule, say) keeps to the run: the finds are the
    // outer walk's.
    if (mbPlainWalking || !parent.GetVisitors().empty() || parent.GetID() == UID::kInvalidID ||
        parent.GetNodeBudget() != kDlgNotSet)
        return false;
    Dlg *where = dlg.GetObject();
    if (where == nullptr)
        return false;
    DlgObjID start = startNode;
    if (!startChild.IsNull()) {
        // Entering through a child: its instance is made and shown to the finder, which takes no
        // children; its died-off key stays.
        DlgNode *holder = where->FindNode(startNode);
        DlgChild *child = holder != nullptr ? holder->FindChild(startChild) : nullptr;
        if (child == nullptr)
            return true;
        RegisterDlgStateKey(*child, child->GetID(), kDlgDiedOffStateKind, "vis died off");
        start = child->GetLinkID();
    }
    if (start.IsNull())
        return true;
    DlgNode *current = where->FindNode(start);
    if (current == nullptr)
        return true;
    const DlgRequestQueue *requests = parent.PeekRequests();
    const bool halted =
        requests != nullptr && requests->Head() != nullptr && requests->Head()->mKind == DlgRequestQueue::eHalt;

    if (!DlgEvaluatesPlainly(*current))
        return false;
    DlgRegisterInstanceKey(*current);
    DlgPlainVisibility visibility = DlgPlainlyVisible(*current, parent);
    if (visibility == DlgPlainVisibility::eNeedsRun)
        return false;
    std::vector<DlgObjID> &finds = mPlainFinds;
    finds.clear();
    mbPlainWalking = true;
    const bool walked = DlgWalkPlainly(finds, parent, *where, current, visibility, halted, criteria);
    mbPlainWalking = false;
    if (!walked)
        return false;
    for (const DlgObjID &id : finds) {
        DlgObjIDAndDlg found;
        found.mID = id;
        found.mDlg = dlg;
        out.Add(found);
    }
    return true;
}

void DlgExecutor::CollectNodes(DCArray<DlgObjIDAndDlg> &out, const Ptr<DlgContext> &parent, const Handle<Dlg> &dlg,
                               const DlgObjID &startNode, const DlgObjID &startChild,
                               const DlgNodeCriteria &criteria, bool countExecutions) {
    if (!countExecutions && parent.get() != nullptr) {
        const Handle<Dlg> &use = dlg.IsNull() ? parent->GetDlgHandle() : dlg;
        if (use.IsNull() || use.GetObject() == nullptr)
            return;
        if (CollectNodesPlainly(out, *parent, use, startNode, startChild, criteria))
            return;
    }
    Ptr<DlgContext> context = MakeEvaluationContext(parent, dlg, countExecutions);
    if (context.get() == nullptr)
        return;
    Ptr<DlgVisitorNodeFinderCrit> finder = context->AddNewVisitor<DlgVisitorNodeFinderCrit>();
    finder->mCriteria = criteria;
    finder->mbStopAtFirstMatch = false;
    Evaluate(context, startNode, startChild);
    for (int32_t i = 0; i < finder->mFoundNodes.GetSize(); ++i)
        out.Add(finder->mFoundNodes[i]);
}

namespace {
const DlgNodeCriteria &DlgChoicesNodeCriteria() {
    static const DlgNodeCriteria sCriteria = [] {
        DlgNodeCriteria criteria;
        criteria.mTestType.mVal = DlgNodeCriteria::EnumTestT::eRequired;
        criteria.mFlagsThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
        criteria.mCriteriaThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
        criteria.mDefaultResult.mVal = DlgNodeCriteria::EnumDefaultResultT::eDefaultToNotPass;
        criteria.mClassIDs.Insert(1);
        return criteria;
    }();
    return sCriteria;
}
} // namespace

bool DlgExecutor::LeadsToUnplayedNode(const Ptr<DlgContext> &parent, const Handle<Dlg> &dlg,
                                      const DlgObjID &startNode, const DlgObjID &startChild,
                                      const DlgNodeCriteria &criteria, int32_t depth, bool skipVisited) {
    if (depth < 0)
        return false;
    Handle<Dlg> use = dlg;
    if (use.IsNull() && parent.get() != nullptr)
        use = parent->GetDlgHandle();
    Dlg *loaded = use.GetObject();
    if (loaded == nullptr)
        return false;
    Ptr<DlgContext> base = parent.get() != nullptr ? parent : Ptr<DlgContext>(new DlgContext(use, eDlgModeEvaluate, nullptr));
    int32_t choicesNodes = 0;
    for (int32_t i = 0; i < loaded->mNodes.GetSize(); ++i)
        if (loaded->mNodes[i] && loaded->mNodes[i]->GetTypeID() == DlgNodeChoices::kTypeID)
            ++choicesNodes;
    if (depth > choicesNodes)
        depth = choicesNodes;
    Set<DlgObjID, DlgObjIDLess> visited;
    if (!startNode.IsNull())
        visited.Insert(startNode);

    // Work items in the order a recursive search would take them: a search from (node, child),
    // or the exploration of one choices node found by a search.
    struct Item {
        bool mbSearch;
        Handle<Dlg> mDlg;
        DlgObjID mNode, mChild;
        int32_t mDepth;
    };
    std::vector<Item> stack;
    stack.push_back(Item{true, use, startNode, startChild, depth});
    int32_t searches = 0;
    DCArray<DlgObjIDAndDlg> found;
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        if (item.mbSearch) {
            if (++searches > kMaxLeadsToSearches)
                return false;
            found.Clear();
            CollectNodes(found, base, item.mDlg, item.mNode, item.mChild, criteria, false);
            for (int32_t i = 0; i < found.GetSize(); ++i)
                if (base->GetExecutionCount(found[i].mID) == 0)
                    return true;
            if (item.mDepth <= 0)
                continue;
            found.Clear();
            CollectNodes(found, base, item.mDlg, item.mNode, item.mChild, DlgChoicesNodeCriteria(), false);
            for (int32_t i = found.GetSize(); i-- > 0;)
                stack.push_back(Item{false, found[i].mDlg, found[i].mID, DlgObjID(), item.mDepth});
            continue;
        }
        Dlg *where = item.mDlg.GetObject();
        DlgNode *node = where != nullptr ? where->FindNode(item.mNode) : nullptr;
        if (node == nullptr)
            continue;
        if (skipVisited && visited.Contains(item.mNode))
            continue;
        visited.Insert(item.mNode);
        Set<Ptr<DlgChild>> children;
        node->CollectChildren(children);
        std::vector<Item> searchesHere;
        for (const Ptr<DlgChild> &child : children) {
            Ptr<DlgChildInstance> instance(new DlgChildInstance(*base, item.mDlg, node, child->GetID()));
            instance->Init();
            if (instance->IsVisible(child.get(), *base))
                searchesHere.push_back(Item{true, item.mDlg, item.mNode, child->GetID(), item.mDepth - 1});
        }
        for (size_t i = searchesHere.size(); i-- > 0;)
            stack.push_back(searchesHere[i]);
    }
    return false;
}

void DlgExecutor::FindFirstExchange(DlgNodeAndDlg &result, const Ptr<DlgContext> &base, const Handle<Dlg> &dlg,
                                    const DlgObjID &node, const DlgObjID &child, bool countVisits) {
    result.mpNode = nullptr;
    result.mDlg = Handle<Dlg>();
    Ptr<DlgContext> context = MakeEvaluationContext(base, dlg, countVisits);
    if (context.get() == nullptr)
        return;
    Ptr<DlgVisitorNodeFinder<DlgNodeExchange>> finder = context->AddNewVisitor<DlgVisitorNodeFinder<DlgNodeExchange>>();
    Evaluate(context, node, child);
    if (finder->mpFound != nullptr) {
        result.mpNode = finder->mpFound;
        result.mDlg = finder->mhFoundDlg;
    }
}

int32_t DlgNodeInstanceOrganizer::Update(DlgNodeInstance &owner) {
    bool started = false;
    if (owner.mState == eNodeStateNew) {
        const int32_t mode = owner.GetMode();
        if (mode == eDlgModePlay || mode == eDlgModeEvaluateCounting)
            owner.CountVisitOfNode();
        DlgObjID element;
        Handle<Dlg> dlg = owner.GetDlgHandle();
        const DlgObjID target = ChooseTarget(mode, element, true, mode != eDlgModeEvaluate, dlg);
        if (target.IsNull()) {
            owner.mState = eNodeStateComplete;
        } else {
            const int32_t id = mExecutor.RunDlg(Ptr<DlgContext>(new DlgContext(owner, dlg)), target, true);
            started = true;
            Ptr<DlgInstance> nested = mExecutor.FindDlgInstance(id);
            owner.mState = nested.get() == nullptr || nested->GetState() == DlgInstance::eFinished
                               ? eNodeStateComplete
                               : eNodeStateRunning;
        }
    }
    if (owner.mState == eNodeStateRunning) {
        if (mExecutor.GetNumInstances() == 0)
            owner.mState = eNodeStateComplete;
        else if (!started)
            mExecutor.Update();
    }
    return owner.mState;
}
