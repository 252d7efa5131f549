// Links, chain heads, child sets, the node and child bases, folders and folder children.
#include "Dialog/Graph/DlgNode.h"

#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Dialog/Graph/DlgFolder.h"

namespace {


// Concrete classes, only to take member offsets from live objects.
class NodeProbe final : public DlgNode {
public:
    // These stubs answer the functions DlgNode leaves pure virtual, since an abstract class gives
    // no object to measure. A new pure virtual in DlgNode needs a stub here as well, or the probe
    // in DlgNode::InitMetaClassDescription stops compiling.
    MetaClassDescription *GetObjectMetaClassDescription() const override { return nullptr; }
    void *GetObjectAddress() override { return this; }
    uint32_t GetClassFlags() const override { return 0; }
    int32_t GetTypeID() const override { return 0; }
};

// Stands in for a concrete set such as DlgFolder, so that the offset of mChildren can be taken
// while DlgChildSet itself stays abstract.
class SetProbe final : public DlgChildSet {
public:
    MetaClassDescription *GetChildClassDescription() const override { return nullptr; }
};

// The same for DlgChild. The null, 0 and empty answers carry no meaning; the probe is used for its
// layout.
class ChildProbe final : public DlgChild {
public:
    MetaClassDescription *GetObjectMetaClassDescription() const override { return nullptr; }
    void *GetObjectAddress() override { return this; }
    int32_t GetTypeID() const override { return 0; }
    String GetTypeLabel() const override { return String(); }
};

// The parents that the dialog's property groups give an object of that kind: none when the
// settings resource cannot be loaded or has no map of the kind.
DlgObjectPropsMap *SettingsMap(int32_t kind) {
    // Both CollectParentProps functions come through here, so a null answer makes them return
    // false and leave the caller's parent set as it was.
    DlgSystemSettings *settings = DlgSystemSettings::Reach();
    return settings != nullptr ? settings->GetPropsMap(kind) : nullptr;
}

} // namespace

// --- Links and chain heads ---------------------------------------------------------------------

MetaClassDescription *DlgNodeLink::GetObjectMetaClassDescription() const { return GetMetaClassDescription<DlgNodeLink>(); }

// A link derives from DlgObjIDOwner, but the id in it is that of the node it points to. The id
// walk is therefore replaced by a function that just succeeds; a walk into the base would treat
// the target's id as one the link owns. This covers mPrev, mNext and the mLink of a chain head
// alike.
void DlgNodeLink::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static, so that the records handed to the builder stay valid after this function returns.
    static MetaMemberDescription sOwner, sType;
    // Offsets are measured on a live object because the class has virtual functions and a base, so
    // it is not standard layout and offsetof is not guaranteed to work on it.
    const DlgNodeLink probe;
    MetaBuilder<DlgNodeLink>(pDesc)
        .Operation<eMetaOpDlgObjIDWalk>(&DlgMetaOperationSucceed)
        .BaseClass<DlgObjIDOwner>(sOwner, "Baseclass_DlgObjIDOwner", DlgBaseOffset<DlgNodeLink, DlgObjIDOwner>(probe))
        .Member<int32_t>(sType, "mRequiredCCType", DlgFieldOffset<DlgNodeLink>(probe, &DlgNodeLink::mRequiredCCType));
}

// The default of false matters for objects that are about to be filled by a read or a copy, and
// for the probe below: none of them should draw a new id that is then thrown away.
DlgChainHead::DlgChainHead(bool freshID) {
    if (freshID)
        mDlgObjID.New();
}

MetaClassDescription *DlgChainHead::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DlgChainHead>();
}

void DlgChainHead::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sOwner, sLink;
    const DlgChainHead probe;
    MetaBuilder<DlgChainHead>(pDesc)
        .BaseClass<DlgObjIDOwner>(sOwner, "Baseclass_DlgObjIDOwner", DlgBaseOffset<DlgChainHead, DlgObjIDOwner>(probe))
        .Member<DlgNodeLink>(sLink, "mLink", DlgFieldOffset<DlgChainHead>(probe, &DlgChainHead::mLink));
}

// --- Child sets --------------------------------------------------------------------------------

DlgChildSet::DlgChildSet(const DlgChildSet &other) { *this = other; }

// Replaces the contents with deep copies, in the order of the other set. Each copy is made through
// the child's own description, as the static type here is just the abstract DlgChild. The copy
// constructor also comes through here, with an empty set to clear.
DlgChildSet &DlgChildSet::operator=(const DlgChildSet &other) {
    if (this == &other)
        return *this;
    // Comes after the self-assignment test: clearing first would delete the very children that are
    // about to be copied.
    ClearChildren();
    MetaClassDescription *base = GetMetaClassDescription<DlgChild>();
    for (const Ptr<DlgChild> &child : other.mChildren) {
        if (!child)
            continue;
        void *copy = DlgPolymorphic::CopyThroughDescription(child->GetObjectAddress(),
                                                            child->GetObjectMetaClassDescription(), base);
        // A child that cannot be copied is left out without a report, so the copy can be shorter
        // and later indices shift: if the second of three fails, the third child lands at index 1.
        // The cast from void* adjusts nothing, so the address must be that of the DlgChild part.
        if (copy != nullptr)
            AddChild(static_cast<DlgChild *>(copy));
    }
    return *this;
}

// The children are freed here because the array's own destruction is not relied on to delete them.
DlgChildSet::~DlgChildSet() { ClearChildren(); }

MetaClassDescription *DlgChildSet::GetObjectMetaClassDescription() const { return GetMetaClassDescription<DlgChildSet>(); }

// Deletes the children whoever else still points at them: a Ptr to a child collected earlier, for
// instance by DlgNode::CollectChildren, does not keep it alive and must be dropped before this
// call.
void DlgChildSet::ClearChildren() {
    for (Ptr<DlgChild> &child : mChildren) {
        DlgChild *doomed = child.get();
        // The slot lets go before the delete, so that it does not refer to the child while the
        // destructor runs or afterwards.
        child = nullptr;
        delete doomed;
    }
    mChildren.Clear();
}

// A linear search that passes over empty slots. When two children share an id, the one with the
// lower index wins.
DlgChild *DlgChildSet::FindChild(const DlgObjID &id, int32_t *index) const {
    for (int32_t i = 0; i < mChildren.GetSize(); ++i) {
        if (mChildren[i] && mChildren[i]->GetID() == id) {
            if (index != nullptr)
                *index = i;
            return mChildren[i].get();
        }
    }
    if (index != nullptr)
        *index = -1;
    return nullptr;
}

// Compares the id of the link, not the child's own id, and so finds the child that heads the chain
// starting at a given node. The target is compared as given, with no test for a null id.
DlgChild *DlgChildSet::FindChildLinkingTo(const DlgObjID &target) const {
    for (const Ptr<DlgChild> &child : mChildren)
        if (child && child->GetLinkID() == target)
            return child.get();
    return nullptr;
}

// Gathers the children's own ids, not those of the nodes they link to. It appends in set order,
// keeps what the array held and does not filter duplicates.
void DlgChildSet::CollectChildIDs(DCArray<DlgObjID> &ids) const {
    for (const Ptr<DlgChild> &child : mChildren)
        ids.Add(child->GetID());
}

void DlgChildSet::CollectChildIDs(Set<DlgObjID, DlgObjIDLess> &ids) const {
    for (const Ptr<DlgChild> &child : mChildren)
        ids.Insert(child->GetID());
}

// One function for both directions: the stream's mode decides whether the set is written or read.
// The list is polymorphic, so each child goes out with its class tag, and the reader creates the
// right class from that tag.
int DlgChildSet::MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    auto &set = *static_cast<DlgChildSet *>(pObj);
    if (stream->IsWrite()) {
        // The reader loops exactly this many times, so the count must match the number of tagged
        // children that follow it.
        int32_t count = set.mChildren.GetSize();
        stream->WriteBytes(&count, 4);
        // WriteTagged stands on the left of the && so that it still runs after an earlier failure.
        // The remaining children are written and the failure is kept in ok.
        bool ok = true;
        for (const Ptr<DlgChild> &child : set.mChildren)
            ok = DlgPolymorphic::WriteTagged(*stream, child->GetObjectAddress(), child->GetObjectMetaClassDescription()) !=
                     eMetaOpFail &&
                 ok;
        return ok ? eMetaOpSucceed : eMetaOpFail;
    }
    int32_t count = 0;
    // Each child is at least its 8-byte class tag. Children already in the set stay in front.
    if (!stream->SerializeCount(count, 8, "dialog children"))
        return eMetaOpFail;
    // The read is given DlgChild as the base that a tagged class is to have, which is what the
    // cast from void* below relies on.
    MetaClassDescription *base = GetMetaClassDescription<DlgChild>();
    for (int32_t i = 0; i < count; ++i) {
        void *child = DlgPolymorphic::ReadTagged(*stream, base, "child");
        // The read stops at the first failure and does not roll back: with a count of 3 and a
        // failure at the second child, the first one stays in the set. The caller has to act on
        // the failed result.
        if (child == nullptr)
            return eMetaOpFail;
        set.AddChild(static_cast<DlgChild *>(child));
    }
    return eMetaOpSucceed;
}

// Runs the default collection on the set itself, then the operation on each child through its
// concrete description. With a null object there are no children to visit, and the answer is that
// of the default alone.
int DlgChildSet::MetaOperation_CollectTyped(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                            void *pUserData) {
    bool ok = MetaOperation_CollectTypedDefault(pObj, pDesc, pContext, pUserData) != eMetaOpFail;
    if (pObj == nullptr)
        return ok ? eMetaOpSucceed : eMetaOpFail;
    // As in the writer, the call comes before the && so that one failing child does not keep the
    // later ones from being visited.
    for (const Ptr<DlgChild> &child : static_cast<DlgChildSet *>(pObj)->mChildren)
        ok = PerformMetaOperation(child->GetObjectAddress(), child->GetObjectMetaClassDescription(), nullptr,
                                  eMetaOpCollectTyped, pUserData) != eMetaOpFail &&
             ok;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

// Takes the walk from the set into its children, which are reached through pointers and whose
// concrete class is known just to the objects themselves. The result is a failure if the default
// walk or any child fails, but the walk goes on to the last child.
int DlgChildSet::MetaOperation_DlgObjIDWalk(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                            void *pUserData) {
    bool ok = MetaOperation_DlgObjIDWalkDefault(pObj, pDesc, pContext, pUserData) != eMetaOpFail;
    if (pObj == nullptr)
        return ok ? eMetaOpSucceed : eMetaOpFail;
    for (const Ptr<DlgChild> &child : static_cast<DlgChildSet *>(pObj)->mChildren)
        ok = PerformMetaOperation(child->GetObjectAddress(), child->GetObjectMetaClassDescription(), nullptr,
                                  eMetaOpDlgObjIDWalk, &MetaOperation_DlgObjIDWalkDefault, pUserData) != eMetaOpFail &&
             ok;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

// Unlike the two operations above, this one fails at once on a null object and runs no default for
// the set: the set adds no state of its own, and the result is that of its children. An empty set
// succeeds.
int DlgChildSet::MetaOperation_ObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                           void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    bool ok = true;
    for (const Ptr<DlgChild> &child : static_cast<DlgChildSet *>(pObj)->mChildren)
        ok = PerformMetaOperation(child->GetObjectAddress(), child->GetObjectMetaClassDescription(), nullptr,
                                  eMetaOpObjectState, pUserData) != eMetaOpFail &&
             ok;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

void DlgChildSet::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // The member is described although the set's own serialiser stores the children: the
    // description's version number covers it, and files of other writers carry that number.
    static MetaMemberDescription sChildren;
    const SetProbe probe;
    // The four operations are replaced because the children are held by pointer to an abstract
    // class. Each replacement asks the child for its own description instead of working from the
    // declared element type.
    MetaBuilder<DlgChildSet>(pDesc)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpCollectTyped>(&MetaOperation_CollectTyped)
        .Operation<eMetaOpDlgObjIDWalk>(&MetaOperation_DlgObjIDWalk)
        .Operation<eMetaOpObjectState>(&MetaOperation_ObjectState)
        .Member<DCArray<Ptr<DlgChild>>>(sChildren, "mChildren", DlgFieldOffset<DlgChildSet>(probe, &DlgChildSet::mChildren),
                                        eMetaMemberEditorOnly);
}

// --- Nodes -------------------------------------------------------------------------------------

DlgNode::DlgNode(int32_t initialCCType)
    : mPrev(initialCCType), mNext(initialCCType), mChainContextTypeID(initialCCType) {}

// The list is written out by hand to leave out mChildSets, so a new member must be added here or
// the copy gets its default value. Links and flags are taken as they are: a copy of a chain's
// first node still names the same owning child until it is relinked.
DlgNode::DlgNode(const DlgNode &other)
    : WeakPointerID(other), DlgObjIDOwner(other), DlgObjectPropsOwner(other), DlgVisibilityConditionsOwner(other),
      DlgStatePropKeyOwner(other), TaskOwner(other), mPrev(other.mPrev), mNext(other.mNext), mName(other.mName),
      mFlags(other.mFlags), mChainContextTypeID(other.mChainContextTypeID) {}

// Must run on the finished object, not from the DlgNode constructor, because GetClassFlags is pure
// virtual at that stage. A type that is already set is kept.
void DlgNode::Initialize() {
    if (mChainContextTypeID == eDlgCCUnspecified) {
        const uint32_t flags = GetClassFlags();
        // Action is tested first and wins if a kind has both bits. Flags 0x21 (action, has
        // children) give type 2 and 0x04 gives type 3; 0x02 (flow) matches neither, so the type
        // stays 1 until TrySetChainContextType or SetChainContextType gives it one.
        if ((flags & eClassAction) != 0)
            SetChainContextType(eDlgCCAction);
        else if ((flags & eClassData) != 0)
            SetChainContextType(eDlgCCData);
    }
    mDlgObjectProps.RefreshAllParents(*this);
}

// The base has no sets to add, so it answers the size the array already had. A kind with child
// sets overrides this and must also register them with AddChildSet: CollectNextNodeIDs reads this
// list, while the Find functions and the other collectors read the map.
int32_t DlgNode::GetChildSets(DCArray<Ptr<DlgChildSet>> &sets) { return sets.GetSize(); }

bool DlgNode::CollectParentProps(int32_t kind, Set<Handle<PropertySet>> &parents) {
    DlgObjectPropsMap *map = SettingsMap(kind);
    return map != nullptr && map->CollectNodeGroupProps(*this, parents);
}

// The node and its two links carry the same type, so they are changed together; writing
// mChainContextTypeID alone would leave the links asking for the old one. It overwrites without a
// test, which TrySetChainContextType adds.
void DlgNode::SetChainContextType(int32_t type) {
    mChainContextTypeID = type;
    mPrev.mRequiredCCType = type;
    mNext.mRequiredCCType = type;
}

// An unspecified node takes the type offered; a typed node accepts just its own and is not
// changed. On a node of type 2, offering 2 gives true and offering 3 or 1 gives false.
bool DlgNode::TrySetChainContextType(int32_t type) {
    if (mChainContextTypeID == eDlgCCUnspecified) {
        SetChainContextType(type);
        return true;
    }
    return type == mChainContextTypeID;
}

// The flag must be tested because mPrev has two meanings: further down the chain it holds the id
// of the preceding node, which is no chain head.
DlgObjID DlgNode::GetChainHeadID() const { return mFlags.Test(eFirstInChain) ? mPrev.GetID() : DlgObjID(); }

// The map borrows the set and does not own it. A second call with the same name replaces the
// pointer without deleting the old set, and the set must stay alive until its entry is replaced or
// removed.
void DlgNode::AddChildSet(const Symbol &name, DlgChildSet *set) {
    if (DlgChildSet **slot = mChildSets.GetValue(name))
        *slot = set;
    else
        mChildSets.Insert(name, set);
}

// Null means either that the name is unknown or that it was registered with a null set.
DlgChildSet *DlgNode::FindChildSet(const Symbol &name) const {
    DlgChildSet *const *slot = mChildSets.GetValue(name);
    return slot != nullptr ? *slot : nullptr;
}

void DlgNode::RemoveChildSet(const Symbol &name) { mChildSets.Remove(name); }

// Compares description pointers, so the class must match exactly: asking for a base of the held
// class finds nothing. If several sets hold the class, the first in map order is returned.
DlgChildSet *DlgNode::FindChildSetHolding(MetaClassDescription *childClass) const {
    for (const auto &entry : mChildSets)
        if (entry.second != nullptr && entry.second->GetChildClassDescription() == childClass)
            return entry.second;
    return nullptr;
}

// Both outputs are reset before the search, so after a miss they hold the empty Symbol and -1, not
// values from an earlier call. If the id is the third child of the set "b", the answer is that
// child with "b" and 2.
DlgChild *DlgNode::FindChild(const DlgObjID &id, Symbol *setName, int32_t *index) const {
    if (setName != nullptr)
        *setName = Symbol();
    if (index != nullptr)
        *index = -1;
    for (const auto &entry : mChildSets) {
        if (entry.second == nullptr)
            continue;
        // A local index, because the set's FindChild writes -1 on a miss; the caller's value is
        // touched on a hit alone.
        int32_t at = -1;
        if (DlgChild *child = entry.second->FindChild(id, &at)) {
            if (setName != nullptr)
                *setName = entry.first;
            if (index != nullptr)
                *index = at;
            return child;
        }
    }
    return nullptr;
}

// Names are not required to be unique here: the first match in map order, then in child order, is
// returned.
DlgChild *DlgNode::FindChildByName(const Symbol &name) const {
    for (const auto &entry : mChildSets) {
        if (entry.second == nullptr)
            continue;
        for (const Ptr<DlgChild> &child : entry.second->mChildren)
            if (child && child->mName == name)
                return child.get();
    }
    return nullptr;
}

// The answer is the growth of the array, not its size: with 5 ids present, a node with two
// children and includeSelf true gives 3 and leaves 8.
int32_t DlgNode::CollectObjectIDs(DCArray<DlgObjID> &ids, bool includeSelf) const {
    const int32_t before = ids.GetSize();
    if (includeSelf)
        ids.Add(GetID());
    for (const auto &entry : mChildSets)
        if (entry.second != nullptr)
            entry.second->CollectChildIDs(ids);
    return ids.GetSize() - before;
}

// For single calls; it makes a new scratch array each time, which a walk over many nodes avoids
// with the other overload.
int32_t DlgNode::CollectNextNodeIDs(DCArray<DlgObjID> &ids) {
    DCArray<Ptr<DlgChildSet>> sets;
    return CollectNextNodeIDs(ids, sets);
}

int32_t DlgNode::CollectNextNodeIDs(DCArray<DlgObjID> &ids, DCArray<Ptr<DlgChildSet>> &sets) {
    const int32_t before = ids.GetSize();
    // GetChildSets appends, so the sets left by the previous node must go first, or their links
    // would be reported again for this one.
    sets.Clear();
    GetChildSets(sets);
    for (const Ptr<DlgChildSet> &set : sets) {
        if (!set)
            continue;
        // Child links that are A, null and B, with mNext at C, append A, B, C and give 3. Two
        // children linking to the same node add its id twice, and a chain may lead back to an
        // earlier node, so a walk has to remember what it has visited.
        for (const Ptr<DlgChild> &child : set->mChildren)
            if (child && !child->GetLinkID().IsNull())
                ids.Add(child->GetLinkID());
    }
    if (!mNext.GetID().IsNull())
        ids.Add(mNext.GetID());
    return ids.GetSize() - before;
}

// True means that this node has children, not that the set grew: children that were already in it
// count too.
bool DlgNode::CollectChildren(Set<Ptr<DlgChild>> &children) const {
    bool any = false;
    for (const auto &entry : mChildSets) {
        if (entry.second == nullptr)
            continue;
        for (const Ptr<DlgChild> &child : entry.second->mChildren) {
            children.Insert(child);
            any = true;
        }
    }
    return any;
}

// Counts the map's non-null entries. A set registered under two names counts twice but is stored
// once.
int32_t DlgNode::CollectChildSets(Set<Ptr<DlgChildSet>> &sets) const {
    int32_t visited = 0;
    for (const auto &entry : mChildSets) {
        if (entry.second == nullptr)
            continue;
        sets.Insert(Ptr<DlgChildSet>(entry.second));
        ++visited;
    }
    return visited;
}

// The order of the calls is the order of the stored form, so moving one changes what files are
// read and written. The child-set map and the state keys are not described and so are not stored
// by this walk.
void DlgNode::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sOwner, sVis, sProps, sTask, sPrev, sNext, sName, sFlags, sType;
    const NodeProbe probe;
    MetaBuilder<DlgNode>(pDesc)
        .ClassFlags(eMetaClassFlag8)
        .BaseClass<DlgObjIDOwner>(sOwner, "Baseclass_DlgObjIDOwner", DlgBaseOffset<DlgNode, DlgObjIDOwner>(probe),
                                  eMetaMemberEditorOnly)
        .BaseClass<DlgVisibilityConditionsOwner>(sVis, "Baseclass_DlgVisibilityConditionsOwner",
                                                 DlgBaseOffset<DlgNode, DlgVisibilityConditionsOwner>(probe))
        .BaseClass<DlgObjectPropsOwner>(sProps, "Baseclass_DlgObjectPropsOwner",
                                        DlgBaseOffset<DlgNode, DlgObjectPropsOwner>(probe))
        .BaseClass<TaskOwner>(sTask, "Baseclass_TaskOwner", DlgBaseOffset<DlgNode, TaskOwner>(probe))
        .Member<DlgNodeLink>(sPrev, "mPrev", DlgFieldOffset<DlgNode>(probe, &DlgNode::mPrev), eMetaMemberEditorOnly)
        .Member<DlgNodeLink>(sNext, "mNext", DlgFieldOffset<DlgNode>(probe, &DlgNode::mNext), eMetaMemberEditorOnly)
        .Member<Symbol>(sName, "mName", DlgFieldOffset<DlgNode>(probe, &DlgNode::mName), eMetaMemberEditorOnly)
        .Member<Flags>(sFlags, "mFlags", DlgFieldOffset<DlgNode>(probe, &DlgNode::mFlags), eMetaMemberEditorOnly)
        .Member<int32_t>(sType, "mChainContextTypeID", DlgFieldOffset<DlgNode>(probe, &DlgNode::mChainContextTypeID),
                         eMetaMemberEditorOnly);
}

// --- Children ----------------------------------------------------------------------------------

void DlgChild::Initialize(bool newID) {
    if (newID)
        mDlgObjID.New();
    mDlgObjectProps.RefreshAllParents(*this);
}

// The counterpart of DlgNode::CollectParentProps, using the groups for children in the same
// settings map.
bool DlgChild::CollectParentProps(int32_t kind, Set<Handle<PropertySet>> &parents) {
    DlgObjectPropsMap *map = SettingsMap(kind);
    return map != nullptr && map->CollectChildGroupProps(*this, parents);
}

// Lets code that has just an address and a description obtain the id. pUserData must point to a
// DlgObjID, and pObj must be the address of the DlgChild part, as neither cast can check.
int DlgChild::MetaOperation_GetDlgObjID(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<DlgObjID *>(pUserData) = static_cast<DlgChild *>(pObj)->GetID();
    return eMetaOpSucceed;
}

// mName is registered between two bases on purpose of the stored order; grouping the bases
// together would change the form.
void DlgChild::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sHead, sName, sVis, sProps;
    const ChildProbe probe;
    MetaBuilder<DlgChild>(pDesc)
        .ClassFlags(eMetaClassFlag8)
        .Operation<eMetaOpGetDlgObjID>(&MetaOperation_GetDlgObjID)
        .BaseClass<DlgChainHead>(sHead, "Baseclass_DlgChainHead", DlgBaseOffset<DlgChild, DlgChainHead>(probe),
                                 eMetaMemberEditorOnly)
        .Member<Symbol>(sName, "mName", DlgFieldOffset<DlgChild>(probe, &DlgChild::mName))
        .BaseClass<DlgVisibilityConditionsOwner>(sVis, "Baseclass_DlgVisibilityConditionsOwner",
                                                 DlgBaseOffset<DlgChild, DlgVisibilityConditionsOwner>(probe))
        .BaseClass<DlgObjectPropsOwner>(sProps, "Baseclass_DlgObjectPropsOwner",
                                        DlgBaseOffset<DlgChild, DlgObjectPropsOwner>(probe));
}

// --- Folders -----------------------------------------------------------------------------------

MetaClassDescription *DlgFolderChild::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DlgFolderChild>();
}

// Adds no member of its own, so the stored body is just that of DlgChild; what sets it apart in a
// child list is its class tag.
void DlgFolderChild::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sChild;
    const DlgFolderChild probe;
    MetaBuilder<DlgFolderChild>(pDesc).BaseClass<DlgChild>(sChild, "Baseclass_DlgChild",
                                                           DlgBaseOffset<DlgFolderChild, DlgChild>(probe));
}

MetaClassDescription *DlgFolder::GetObjectMetaClassDescription() const { return GetMetaClassDescription<DlgFolder>(); }

MetaClassDescription *DlgFolder::GetChildClassDescription() const { return GetMetaClassDescription<DlgFolderChild>(); }

// The child set is described as a base, so its own serialiser writes the children in place, after
// the folder's id and before the task owner and the name. That function casts its void* straight
// to DlgChildSet, which is not the first base, so the measured offset is needed to reach the right
// part.
void DlgFolder::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sOwner, sSet, sTask, sName;
    const DlgFolder probe;
    MetaBuilder<DlgFolder>(pDesc)
        .ClassFlags(eMetaClassFlag8)
        .BaseClass<DlgObjIDOwner>(sOwner, "Baseclass_DlgObjIDOwner", DlgBaseOffset<DlgFolder, DlgObjIDOwner>(probe),
                                  eMetaMemberEditorOnly)
        .BaseClass<DlgChildSet>(sSet, "Baseclass_DlgChildSet", DlgBaseOffset<DlgFolder, DlgChildSet>(probe),
                                eMetaMemberEditorOnly)
        .BaseClass<TaskOwner>(sTask, "Baseclass_TaskOwner", DlgBaseOffset<DlgFolder, TaskOwner>(probe))
        .Member<Symbol>(sName, "mName", DlgFieldOffset<DlgFolder>(probe, &DlgFolder::mName));
}
