// The chain contexts and their registry.
#include "Dialog/GraphRuntime/DlgNodeChainContext.h"

#include <map>

#include "Core/Console.h"

// Decides which nodes may share a chain, meaning nodes linked through mPrev and mNext. Each chain
// type has one static context object, found by type id once RegisterAll has run, which
// DlgManager::Create sees to. The action and data contexts judge a node by its class flags and,
// for flow and notes nodes, by the chain type stored in the node. The unspecified context first
// classifies the chain and forwards to the matching context, and gives a permissive answer when
// the type stays open. The criteria methods describe acceptable nodes instead of testing one.
void PtrModifyRefCount(DlgNodeChainContext *context, int delta) {
    // The contexts are static objects: the count is kept but never frees them.
    context->mRefCount += delta;
}

namespace {
// Built on first use and never deleted, so it does not depend on the order in which static objects
// are made or destroyed. It does not own the contexts it points to.
std::map<int, DlgNodeChainContext *> &DlgChainContextRegistry() {
    static std::map<int, DlgNodeChainContext *> *sRegistry = new std::map<int, DlgNodeChainContext *>();
    return *sRegistry;
}
DlgNodeChainContextUnspecified gUnspecifiedContext;
DlgNodeChainContextAction gActionContext;
DlgNodeChainContextData gDataContext;

// Gives callers one null test for both an empty handle and a Dlg that cannot be had.
Dlg *DlgReach(const Handle<Dlg> &dlg) { return dlg.IsNull() ? nullptr : dlg.GetObject(); }

// The ids are cleared and the flags assigned, not added, so a criteria object used before keeps
// nothing of its old class filter.
void DlgSetCategoryCriteria(DlgNodeCriteria &criteria, uint32_t flags) {
    criteria.mClassIDs.Clear();
    criteria.mClassFlags.mFlags = flags;
    criteria.mTestType.mVal = DlgNodeCriteria::EnumTestT::eRequired;
    criteria.mFlagsThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
    criteria.mCriteriaThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
    criteria.mDefaultResult.mVal = DlgNodeCriteria::EnumDefaultResultT::eDefaultToNotPass;
}
} // namespace

// Clearing and refilling makes a repeated call harmless, as when a manager is created again after
// a shutdown.
void DlgNodeChainContext::RegisterAll() {
    std::map<int, DlgNodeChainContext *> &registry = DlgChainContextRegistry();
    registry.clear();
    registry[eDlgCCUnspecified] = &gUnspecifiedContext;
    registry[eDlgCCAction] = &gActionContext;
    registry[eDlgCCData] = &gDataContext;
}

// Null for an unknown type and for every type before RegisterAll. The lookup uses find because
// indexing the map would insert an empty entry.
DlgNodeChainContext *DlgNodeChainContext::Find(int32_t typeID) {
    const auto &registry = DlgChainContextRegistry();
    auto found = registry.find(typeID);
    return found != registry.end() ? found->second : nullptr;
}

// Follows mPrev back to the node flagged as first in its chain. The output is null whenever this
// returns false, so a caller never sees a half-walked node.
bool DlgNodeChainContext::GetFirstInChain(const Handle<Dlg> &dlgHandle, const DlgObjID &id, DlgNode **first) {
    *first = nullptr;
    Dlg *dlg = DlgReach(dlgHandle);
    DlgNode *node = dlg != nullptr ? dlg->FindNode(id) : nullptr;
    if (node == nullptr)
        return false;
    // A chain cannot be longer than the dialog has nodes: more steps mean the links loop.
    size_t steps = dlg->mNodeIDMap.size();
    while ((node->mFlags.mFlags & DlgNode::eFirstInChain) == 0) {
        // With three nodes in the Dlg three steps back are allowed and a fourth yields null. A
        // link to a missing node yields null too, so both cases end in the same error.
        node = steps-- > 0 ? dlg->FindNode(node->mPrev.mDlgObjID) : nullptr;
        if (node == nullptr) {
            ConsoleOut(0) << "Error in DlgNodeChainContext::GetFirstInChain - bad chain\n";
            return false;
        }
    }
    *first = node;
    return true;
}

// ---- Action and Data --------------------------------------------------------------------------------

bool DlgNodeChainContextCatTyped::Belongs(const DlgNode &node) const {
    const uint32_t flags = node.GetClassFlags();
    // Flow and notes nodes can sit in chains of either type, so the chain type stored in the node
    // decides for them; other nodes need a class flag of this context's category.
    if ((flags & (DlgNode::eClassFlow | DlgNode::eClassNotes)) != 0 && node.mChainContextTypeID == mType)
        return true;
    return (flags & mCategory) != 0;
}

// Checks the whole chain from its first node, not just the part after the given one. One node that
// does not belong makes the chain invalid, as does a missing node or a broken way back to the
// start.
bool DlgNodeChainContextCatTyped::IsChainValid(const Handle<Dlg> &dlgHandle, const DlgObjID &id) {
    DlgNode *node = nullptr;
    if (!GetFirstInChain(dlgHandle, id, &node))
        return false;
    // Needs no null check: GetFirstInChain succeeds only when the Dlg was reached.
    Dlg *dlg = DlgReach(dlgHandle);
    // Bounds the walk, so next links that form a loop cannot keep it going for ever.
    size_t steps = dlg->mNodeIDMap.size();
    while (node != nullptr && steps-- > 0) {
        if (!Belongs(*node))
            return false;
        node = dlg->FindNode(node->mNext.mDlgObjID);
    }
    return true;
}

void DlgNodeChainContextCatTyped::GetNodeCriteria(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg,
                                                  const DlgObjID &node) {
    (void)dlg;
    (void)node;
    // The criteria carry class flags only, so flow and notes nodes match whatever chain type they
    // store. IsNodeAllowed is the check that looks at the stored type.
    DlgSetCategoryCriteria(criteria, mCategory | DlgNode::eClassFlow | DlgNode::eClassNotes);
}

void DlgNodeChainContextCatTyped::GetNodeCriteriaA(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg,
                                                   const DlgObjID &node) {
    (void)dlg;
    (void)node;
    // The arguments can be empty because GetNodeCriteria ignores them; the A and B forms thus give
    // the same criteria as the plain one.
    GetNodeCriteria(criteria, Handle<Dlg>(), DlgObjID());
}

void DlgNodeChainContextCatTyped::GetNodeCriteriaB(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg,
                                                   const DlgObjID &node) {
    GetNodeCriteriaA(criteria, dlg, node);
}

// Looser than Belongs: a node whose stored chain type is still unspecified is accepted whatever
// its class.
bool DlgNodeChainContextCatTyped::IsNodeAllowed(const Handle<Dlg> &dlgHandle, const DlgObjID &id) {
    Dlg *dlg = DlgReach(dlgHandle);
    DlgNode *node = dlg != nullptr ? dlg->FindNode(id) : nullptr;
    if (node == nullptr)
        return false;
    const uint32_t flags = node->GetClassFlags();
    if ((flags & (DlgNode::eClassFlow | DlgNode::eClassNotes)) != 0 && node->mChainContextTypeID == mType)
        return true;
    if (node->mChainContextTypeID == eDlgCCUnspecified)
        return true;
    return (flags & mCategory) != 0;
}

// ---- Unspecified ------------------------------------------------------------------------------------

int32_t DlgNodeChainContextUnspecified::Classify(const Handle<Dlg> &dlgHandle, const DlgObjID &id) {
    Dlg *dlg = DlgReach(dlgHandle);
    if (dlg == nullptr)
        return eDlgCCUnspecified;
    // Classification starts at the chain's first node, not at the given one, so the nodes before
    // it count as well.
    DlgNode *first = dlg->FindChainFirstNode(id);
    if (first == nullptr)
        return eDlgCCUnspecified;
    return dlg->ClassifyReachable(first->GetID());
}

namespace {
// Null for the unspecified type on purpose: Find would return the unspecified context itself, and
// its methods would then forward to themselves without end.
DlgNodeChainContext *DlgContextForType(int32_t type) {
    return type == eDlgCCUnspecified ? nullptr : DlgNodeChainContext::Find(type);
}
} // namespace

// A chain whose type cannot be told counts as valid, since no typed rule applies to it yet.
bool DlgNodeChainContextUnspecified::IsChainValid(const Handle<Dlg> &dlg, const DlgObjID &node) {
    DlgNodeChainContext *context = DlgContextForType(Classify(dlg, node));
    return context == nullptr || context->IsChainValid(dlg, node);
}

void DlgNodeChainContextUnspecified::GetNodeCriteria(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg,
                                                     const DlgObjID &node) {
    // An empty handle or a null node id skips classification and goes straight to the fallback
    // below.
    if (!dlg.IsNull() && dlg.GetHandleObjectInfo() != nullptr && !node.IsNull()) {
        if (DlgNodeChainContext *context = DlgContextForType(Classify(dlg, node))) {
            context->GetNodeCriteria(criteria, Handle<Dlg>(), DlgObjID());
            return;
        }
    }
    DlgSetCategoryCriteria(criteria, 0x0F);
}

void DlgNodeChainContextUnspecified::GetNodeCriteriaA(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg,
                                                      const DlgObjID &node) {
    // When no type is found, the empty handle makes GetNodeCriteria use its fallback without
    // classifying the chain a second time.
    if (DlgNodeChainContext *context = DlgContextForType(Classify(dlg, node)))
        context->GetNodeCriteriaA(criteria, dlg, node);
    else
        GetNodeCriteria(criteria, Handle<Dlg>(), DlgObjID());
}

void DlgNodeChainContextUnspecified::GetNodeCriteriaB(DlgNodeCriteria &criteria, const Handle<Dlg> &dlg,
                                                      const DlgObjID &node) {
    if (DlgNodeChainContext *context = DlgContextForType(Classify(dlg, node)))
        context->GetNodeCriteriaB(criteria, dlg, node);
    else
        GetNodeCriteria(criteria, Handle<Dlg>(), DlgObjID());
}

// Only existence counts here: any node found in the Dlg is allowed, whatever its class or chain
// type.
bool DlgNodeChainContextUnspecified::IsNodeAllowed(const Handle<Dlg> &dlgHandle, const DlgObjID &id) {
    Dlg *dlg = DlgReach(dlgHandle);
    return dlg != nullptr && dlg->FindNode(id) != nullptr;
}

// Leaves the decision to the context of the chain's type. A Dlg that cannot be reached classifies
// as unspecified and gives true, where IsNodeAllowed gives false.
bool DlgNodeChainContextUnspecified::IsNodeAllowedA(const Handle<Dlg> &dlg, const DlgObjID &node) {
    DlgNodeChainContext *context = DlgContextForType(Classify(dlg, node));
    return context == nullptr || context->IsNodeAllowedA(dlg, node);
}

bool DlgNodeChainContextUnspecified::IsNodeAllowedB(const Handle<Dlg> &dlg, const DlgObjID &node) {
    DlgNodeChainContext *context = DlgContextForType(Classify(dlg, node));
    return context == nullptr || context->IsNodeAllowedB(dlg, node);
}
