// The choices runtime: choice instances, the choices and cancel-choices node instances and the
// per-frame choices pass.
#include "Dialog/GraphRuntime/DlgChoicesInstances.h"

#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Dialog/GraphRuntime/DlgVisitors.h"

namespace {
// The three keys name the payload values of the jump request that ProcessChoiceSelection queues.
// Each Symbol is built once, on first use.
const Symbol &DlgChoiceJumpNodeIDKey() {
    static const Symbol sKey("jump to node id");
    return sKey;
}
const Symbol &DlgChoiceJumpNodeDlgKey() {
    static const Symbol sKey("jump to node dlg");
    return sKey;
}
// Written only when at least one step is pending, so a payload without this key describes a jump
// with nothing queued behind it.
const Symbol &DlgChoiceJumpPendingKey() {
    static const Symbol sKey("pending nodes post jump");
    return sKey;
}

// The flag is set before the list lets go, because a caller of GatherChoices may still hold the
// same choice; GetFirstLine tests the flag and then answers an empty text.
void DlgWithdraw(DlgChoiceArray &choices) {
    for (const Ptr<DlgChoiceInstance> &choice : choices)
        if (choice.get() != nullptr)
            choice->mbWithdrawn = true;
    choices.clear();
}

void DlgWithdrawAll(DlgChoiceMap &lists) {
    // Moved out first: dropping a choice may drop the last hold on contexts of this run.
    DlgChoiceMap taken;
    // The swap leaves the caller's map empty at once, so code reached while the choices are
    // released does not meet a half-withdrawn list.
    taken.swap(lists);
    for (auto &entry : taken)
        DlgWithdraw(entry.second);
}

// Builds a node test that passes on any one of the class flags or class ids and fails by default.
// A typeID of 0 adds no class id: (eClassAction, 0) tests by flag alone, while (0,
// DlgNodeJump::kTypeID) tests by class id alone.
DlgNodeCriteria DlgCriteria(uint32_t flags, int32_t typeID) {
    DlgNodeCriteria criteria;
    criteria.mTestType.mVal = DlgNodeCriteria::EnumTestT::eRequired;
    criteria.mFlagsThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
    criteria.mCriteriaThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
    criteria.mDefaultResult.mVal = DlgNodeCriteria::EnumDefaultResultT::eDefaultToNotPass;
    criteria.mClassFlags.mFlags = flags;
    if (typeID != 0)
        criteria.mClassIDs.Insert(typeID);
    return criteria;
}

// A choice taken in this frame's pass: its list key and the choice.
struct DlgTakenChoice {
    // Kept by value, so the list entry can still be found by key after the map itself has changed.
    DlgObjID mKey;
    Ptr<DlgChoiceInstance> mpChoice;
};
} // namespace

// Withdraws before deleting, so that a choice still held elsewhere learns that its list is gone.
// Null is accepted.
void DlgDeleteChoiceLists(DlgChoiceLists *lists) {
    if (lists == nullptr)
        return;
    DlgWithdrawAll(lists->mActive);
    DlgWithdrawAll(lists->mPending);
    delete lists;
}

// Counts on the DlgContext base, so a Ptr to the choice and a Ptr to it as a context share one
// count.
void PtrModifyRefCount(DlgChoiceInstance *choice, int delta) { PtrModifyRefCount(static_cast<DlgContext *>(choice), delta); }

// ---- Choice instances ---------------------------------------------------------------------------------

DlgChoiceInstance::DlgChoiceInstance(DlgContext &parent, const Handle<Dlg> &dlg, DlgNode *node,
                                     const DlgObjID &choiceID, const DlgConditionSet *conditions)
    : DlgConditionSetInstance(conditions), DlgChildInstance(parent, dlg, node, choiceID) {}

// Lets go of the node instance while the choice's other members and its bases still exist.
DlgChoiceInstance::~DlgChoiceInstance() { mpNodeInstance = nullptr; }

// Finds the node by id on every call instead of keeping a pointer, since the Dlg can be unloaded
// while the choice is filed. Callers must be ready for null.
DlgNodeChoices *DlgChoiceInstance::GetChoicesNode() const {
    DlgNodeInstance *owner = mpNodeInstance.get();
    if (owner == nullptr)
        return nullptr;
    Dlg *dlg = owner->GetDlg();
    return dlg != nullptr ? dynamic_cast<DlgNodeChoices *>(dlg->FindNode(mNodeID)) : nullptr;
}

DlgChoice *DlgChoiceInstance::GetChoiceChild() const {
    DlgNodeChoices *node = GetChoicesNode();
    return node != nullptr ? dynamic_cast<DlgChoice *>(node->mChoices.FindChild(mChoiceID)) : nullptr;
}

void DlgChoiceInstance::SetPresentationProps(PropertySet *props) {
    // Cleared even for a null set, which therefore leaves the choice without presentation
    // properties.
    mPresentationProps.Clear();
    if (props != nullptr)
        mPresentationProps.ImportKeysFrom(*props, true, true, Handle<PropertySet>());
}

// Searches ahead from the choice for an exchange and reads the text of its first line entry. Every
// failure on the way gives the empty string, so callers need no check of their own beforehand.
String DlgChoiceInstance::GetFirstLine() {
    if (mbWithdrawn || mpNodeInstance.get() == nullptr || mpNodeInstance->GetDlg() == nullptr)
        return String();
    // The node or the choice may have gone since filing; without both there is nothing to start
    // the search from.
    if (GetChoicesNode() == nullptr || GetChoiceChild() == nullptr)
        return String();
    const Handle<Dlg> dlg = mpNodeInstance->GetDlgHandle();
    // The search runs in a new context made for this call, not in the choice itself.
    Ptr<DlgContext> first(new DlgContext(dlg, eDlgModePlay, nullptr));
    DlgNodeAndDlg found;
    if (DlgManager *manager = GetDlgManager()) {
        manager->FindFirstExchange(found, first, Handle<Dlg>(), mNodeID, mChoiceID, false);
    } else {
        // Without a manager a local executor does the same search with the same arguments.
        DlgExecutor executor;
        executor.FindFirstExchange(found, first, Handle<Dlg>(), mNodeID, mChoiceID, false);
    }
    auto *exchange = dynamic_cast<DlgNodeExchange *>(found.mpNode.get());
    if (exchange == nullptr)
        return String();
    // Only eLine entries are asked for, so ids[0] cannot be a note.
    DCArray<int> ids;
    if (exchange->CollectEntryIDs(DlgNodeExchange::Entry::eLine, ids) == 0)
        return String();
    DlgLine *line = exchange->GetLine(ids[0]);
    return line != nullptr ? line->mLangResProxy.GetText(true) : String();
}

// ---- Lists ---------------------------------------------------------------------------------------------

namespace DlgChoicesRuntime {

// The context must have a run state holder, as it is used without a test. Callers that should not
// create lists look at the holder directly, as ClearAllChoices does.
DlgChoiceLists &GetChoiceLists(DlgContext &context) {
    DlgRunStateHolder *holder = context.GetRunStateHolder();
    if (holder->mpChoices == nullptr)
        holder->mpChoices = new DlgChoiceLists();
    return *holder->mpChoices;
}

// The entry leaves the map before its choices are withdrawn, so releasing them cannot disturb an
// iterator in use here. An unknown id changes nothing.
void RemoveNodeChoices(DlgChoiceMap &lists, const DlgObjID &node) {
    auto at = lists.find(node);
    if (at == lists.end())
        return;
    DlgChoiceArray taken;
    taken.swap(at->second);
    lists.erase(at);
    DlgWithdraw(taken);
}

// Neither creates lists nor calls callbacks, unlike CancelAllChoices, and accepts a null instance.
void ClearAllChoices(const Ptr<DlgInstance> &instance) {
    DlgRunStateHolder *holder = instance.get() != nullptr ? instance->GetRunStateHolder() : nullptr;
    if (holder == nullptr || holder->mpChoices == nullptr)
        return;
    DlgWithdrawAll(holder->mpChoices->mActive);
    DlgWithdrawAll(holder->mpChoices->mPending);
}

void CancelAllChoices(DlgContext &context) {
    DlgChoiceLists &lists = GetChoiceLists(context);
    DlgWithdrawAll(lists.mActive);
    DlgWithdrawAll(lists.mPending);
    // Called last, so that a script that looks at the choices finds both lists already emptied.
    // The call is made even if there was nothing to withdraw.
    DlgCallbacks::CallChoicesChanged(context.GetID());
}

// The array shares the choices with the lists, so they outlive a later withdrawal. Pending choices
// are not included.
void GatherChoices(const Ptr<DlgInstance> &instance, DlgChoiceArray &out) {
    out.clear();
    if (instance.get() == nullptr)
        return;
    DlgChoiceLists &lists = GetChoiceLists(*instance);
    for (const auto &entry : lists.mActive)
        out.insert(out.end(), entry.second.begin(), entry.second.end());
}

// Works in two phases: first every active choice is tested, then each taken one queues its jump.
// Removal comes last and goes by node, so picking one choice also withdraws the others of that
// node.
void ProcessChoiceSelection(const Ptr<DlgInstance> &instance) {
    if (instance.get() == nullptr)
        return;
    DlgRunStateHolder *holder = instance->GetRunStateHolder();
    if (holder == nullptr || holder->mpChoices == nullptr || holder->mpChoices->mActive.empty())
        return;
    // First the tests alone (they run no script), so that a frame where nothing is taken
    // allocates nothing: the scratch list keeps its storage.
    static std::vector<DlgTakenChoice> sTaken;
    const size_t base = sTaken.size(); // a nested pass (a script run below) works above
    for (auto &entry : holder->mpChoices->mActive)
        for (const Ptr<DlgChoiceInstance> &choice : entry.second)
            if (choice->EvaluateAll(*instance))
                sTaken.push_back(DlgTakenChoice{entry.first, choice});
    if (sTaken.size() == base)
        return;
    // Copied to a local list before the scratch list is cut back, because scripts run below may
    // start another pass that fills sTaken again. With base 0 and two hits, taken holds two
    // choices and sTaken is back to 0 entries with its storage kept.
    const std::vector<DlgTakenChoice> taken(sTaken.begin() + static_cast<std::ptrdiff_t>(base), sTaken.end());
    sTaken.resize(base);

    for (const DlgTakenChoice &item : taken) {
        DlgChoiceInstance &c = *item.mpChoice;
        // When the node or choice has gone, no jump is queued, but the node's list is still
        // removed at the end.
        DlgChoice *choice = c.GetChoiceChild();
        if (choice == nullptr)
            continue;
        c.ApplyVisitors();
        c.MarkDiedOff(choice, *instance);
        DlgRequestQueue::Entry &request =
            instance->GetRequests().Insert(DlgRequestQueue::eJump, DlgRequestQueue::kJumpPriority);
        // The choice's own link is the default target; a visible, linked pre-choice takes its
        // place below. With links P (pre), C (choice) and Q (post), the jump goes to P with C and
        // Q pending. If the pre-choice is hidden, it goes to C with only Q pending.
        DlgObjID target = choice->GetLinkID();
        const Handle<Dlg> dlg = c.GetDlgHandle();
        DCArray<DlgObjIDAndDlg> pending;
        if (DlgNodeChoices *node = c.GetChoicesNode()) {
            DlgChoicesChildPre *pre = node->GetPreChoice();
            DlgChoicesChildPost *post = node->GetPostChoice();
            const bool preLinked = pre != nullptr && !pre->GetLinkID().IsNull();
            const bool postLinked = post != nullptr && !post->GetLinkID().IsNull();
            if (preLinked || postLinked) {
                // GetChildInstance belongs to a node instance, so a temporary one is made, and
                // only when a pre-choice or post-choice has a link.
                Ptr<DlgNodeInstanceChoices> temp(new DlgNodeInstanceChoices(*instance, Handle<Dlg>(), node));
                temp->Init();
                if (preLinked) {
                    Ptr<DlgChildInstance> child = temp->GetChildInstance(pre->GetID());
                    if (child.get() != nullptr && child->IsVisible(pre, *instance)) {
                        DlgObjIDAndDlg step;
                        // The choice's chain becomes the first pending step here, since the
                        // pre-choice is about to take over the target. This must stay ahead of the
                        // post-choice's step to keep the order.
                        step.mID = choice->GetLinkID();
                        step.mDlg = dlg;
                        pending.Add(step);
                        target = pre->GetLinkID();
                        child->ApplyVisitors();
                        child->MarkDiedOff(pre, *instance);
                    }
                }
                if (postLinked) {
                    Ptr<DlgChildInstance> child = temp->GetChildInstance(post->GetID());
                    if (child.get() != nullptr && child->IsVisible(post, *instance)) {
                        DlgObjIDAndDlg step;
                        step.mID = post->GetLinkID();
                        step.mDlg = dlg;
                        pending.Add(step);
                        child->ApplyVisitors();
                        child->MarkDiedOff(post, *instance);
                    }
                }
            }
        }
        // Target, pending steps and Dlg are settled only now, so the payload of the request
        // inserted above is filled in here.
        request.mPayload.SetKeyValue<DlgObjID>(DlgChoiceJumpNodeIDKey(), target);
        request.mPayload.SetKeyValue<Handle<Dlg>>(DlgChoiceJumpNodeDlgKey(), dlg);
        if (!pending.IsEmpty())
            request.mPayload.SetKeyValue<DCArray<DlgObjIDAndDlg>>(DlgChoiceJumpPendingKey(), pending);
    }
    // The lists may have been replaced meanwhile (a script cancelled them): look again.
    if (DlgChoiceLists *lists = instance->GetRunStateHolder()->mpChoices) {
        // Two taken choices of the same node are harmless: the second removal finds no entry and
        // returns.
        for (const DlgTakenChoice &item : taken) {
            RemoveNodeChoices(lists->mActive, item.mKey);
            RemoveNodeChoices(lists->mPending, item.mKey);
        }
    }
}

} // namespace DlgChoicesRuntime

// ---- Choices node instance -----------------------------------------------------------------------------

Ptr<DlgChildInstance> DlgNodeInstanceChoices::GetChildInstance(const DlgObjID &childID) {
    auto *node = dynamic_cast<DlgNodeChoices *>(GetNode());
    if (node == nullptr)
        return nullptr;
    // The choice is passed twice over, by id as the child and by pointer as the condition set,
    // which is what lets EvaluateAll test it later. Pre-choices and post-choices get a plain child
    // instance without conditions.
    if (auto *choice = dynamic_cast<DlgChoice *>(node->mChoices.FindChild(childID))) {
        Ptr<DlgChildInstance> instance(new DlgChoiceInstance(*this, Handle<Dlg>(), node, childID, choice));
        instance->Init();
        return instance;
    }
    if (node->mPreChoice.FindChild(childID) != nullptr || node->mPostChoice.FindChild(childID) != nullptr) {
        Ptr<DlgChildInstance> instance(new DlgChildInstance(*this, Handle<Dlg>(), node, childID));
        instance->Init();
        return instance;
    }
    return nullptr;
}

void DlgNodeInstanceChoices::CollectVisibleChoiceIDs(DCArray<DlgObjID> &ids) {
    ids.Clear();
    auto *node = dynamic_cast<DlgNodeChoices *>(GetNode());
    if (node == nullptr)
        return;
    // Ids first: a visibility script may change the node's children.
    DCArray<DlgObjID> all;
    node->mChoices.CollectChildIDs(all);
    for (int32_t i = 0; i < all.GetSize(); ++i) {
        // Looked up again by id, so a child that an earlier visibility script removed gives null
        // and is skipped.
        Ptr<DlgChildInstance> instance = GetChildInstance(all[i]);
        DlgChild *child = instance.get() != nullptr ? instance->GetChild() : nullptr;
        if (child != nullptr && instance->IsVisible(child, *instance))
            ids.Add(all[i]);
    }
}

// Runs two look-aheads per choice, one to learn whether its chain reaches an acting node and one
// to collect presentation properties, and then files the choice. Ids are passed in because node
// and choice pointers do not survive those steps.
void DlgNodeInstanceChoices::BuildChoiceInstances(const DCArray<DlgObjID> &ids) {
    int32_t withInput = 0;
    static const DlgNodeCriteria sActing = DlgCriteria(DlgNode::eClassAction, 0);
    static const DlgNodeCriteria sJump = DlgCriteria(0, DlgNodeJump::kTypeID);
    for (int32_t i = 0; i < ids.GetSize(); ++i) {
        // Fetched anew each round. A missing node ends the loop, whereas a missing choice skips
        // only that id.
        auto *node = dynamic_cast<DlgNodeChoices *>(GetNode());
        if (node == nullptr)
            break;
        auto *choice = dynamic_cast<DlgChoice *>(node->mChoices.FindChild(ids[i]));
        if (choice == nullptr)
            continue;
        // Copied by value, since the look-aheads can leave node and choice dangling.
        const DlgObjID nodeID = node->GetID(), choiceID = choice->GetID(), link = choice->GetLinkID();

        Ptr<DlgContext> ahead(new DlgContext(*this, Handle<Dlg>()));
        // In evaluate mode a choices node completes without filing or counting (see Execute), so
        // looking ahead offers nothing to the player.
        ahead->SetMode(eDlgModeEvaluate);
        DlgNodeAndDlg acting;
        mExecutor.EvaluateToNodeFromNode(acting, ahead, Handle<Dlg>(), link, sActing, false);
        const bool offered = acting.mpNode.get() != nullptr;

        Ptr<DlgContext> presentation(new DlgContext(*this, Handle<Dlg>()));
        presentation->SetMode(eDlgModeEvaluate);
        Ptr<DlgVisitorPropCollector> collector = presentation->AddNewVisitor<DlgVisitorPropCollector>();
        collector->mPropsKind = DlgObjectProps::eUserProps;
        // If the presentation set has no object, the filter simply stays empty.
        if (PropertySet *keys = DlgNodeChoices::GetPresentationSet().GetObject())
            collector->mFilterProps.ImportKeysFrom(*keys, false, true, Handle<PropertySet>());
        DlgNodeAndDlg jump;
        // Starts at the choice child itself, not at its link. The node found is never read; what
        // counts is what the collector gathered on the way.
        mExecutor.EvaluateToNode(jump, presentation, Handle<Dlg>(), nodeID, choiceID, sJump, false);

        // The look-aheads may have unloaded the Dlg (a visibility script): look the node up again.
        node = dynamic_cast<DlgNodeChoices *>(GetNode());
        choice = node != nullptr ? dynamic_cast<DlgChoice *>(node->mChoices.FindChild(choiceID)) : nullptr;
        // A visible choice whose chain reaches no acting node is not filed.
        if (!offered || choice == nullptr)
            continue;
        Ptr<DlgChoiceInstance> filed(new DlgChoiceInstance(*this, Handle<Dlg>(), node, choiceID, choice));
        filed->Init();
        // The constructor does not set this; until it is set, GetChoicesNode answers null and
        // GetFirstLine is empty.
        filed->mpNodeInstance = this;
        filed->mNodeID = nodeID;
        filed->mChoiceID = choiceID;
        filed->SetPresentationProps(&collector->mCollectedProps);
        // The first choice of a node creates its entry, and the others join it in the order of
        // ids.
        DlgChoicesRuntime::GetChoiceLists(*this).mActive[nodeID].push_back(filed);
        int32_t input = -1;
        if (filed->FindInputID(input))
            ++withInput;
    }
    // Called once after the loop, so scripts see the complete list. Three filed choices of which
    // one has an input give one call; none with an input gives no call.
    if (withInput > 0)
        DlgCallbacks::CallChoicesAvailable(GetID());
}

// Only play mode files choices. Evaluating just completes the node, and counting adds the visit,
// once, because the state then leaves eNodeStateNew.
int32_t DlgNodeInstanceChoices::Execute() {
    if (OpeningStep())
        return mState;
    const int32_t mode = GetMode();
    if (mode == eDlgModeEvaluate) {
        mState = eNodeStateComplete;
        return mState;
    }
    if (mode == eDlgModeEvaluateCounting) {
        if (mState == eNodeStateNew)
            CountVisitOfNode();
        mState = eNodeStateComplete;
        return mState;
    }
    if (mState != eNodeStateNew)
        return mState;
    CountVisitOfNode();
    if (DlgNode *node = GetNode()) {
        DlgChoiceLists &lists = DlgChoicesRuntime::GetChoiceLists(*this);
        // A node reached again replaces its earlier choices; without this they would be listed
        // twice.
        DlgChoicesRuntime::RemoveNodeChoices(lists.mActive, node->GetID());
        DlgChoicesRuntime::RemoveNodeChoices(lists.mPending, node->GetID());
        DCArray<DlgObjID> ids;
        CollectVisibleChoiceIDs(ids);
        BuildChoiceInstances(ids);
    }
    mState = eNodeStateComplete;
    return mState;
}

// ---- Cancel-choices node instance -----------------------------------------------------------------------

int32_t DlgNodeInstanceCancelChoices::Execute() {
    if (OpeningStep())
        return mState;
    const int32_t mode = GetMode();
    if (mState == eNodeStateNew) {
        // Look-aheads must not touch the run's real choices, so only play mode cancels. Counting
        // mode records the visit, and plain evaluation does neither.
        if (mode == eDlgModePlay) {
            CountVisitOfNode();
            if (dynamic_cast<DlgNodeCancelChoices *>(GetNode()) != nullptr)
                DlgChoicesRuntime::CancelAllChoices(*this);
        } else if (mode == eDlgModeEvaluateCounting) {
            CountVisitOfNode();
        }
    }
    mState = eNodeStateComplete;
    return mState;
}
