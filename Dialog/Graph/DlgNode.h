// The bases of graph-dialog nodes and children: the link between nodes (DlgNodeLink), the chain
// head (DlgChainHead), the abstract node (DlgNode) with its links and named child sets, the
// abstract child (DlgChild) and the typed child collection (DlgChildSet).
//
// A graph dialog is a set of chains: a chain is a list of nodes joined by mPrev and mNext links
// and starts at a chain head, a child of a node or a folder child. The first node of a chain has
// bit 0x4 in mFlags, and its mPrev then holds the id of the child that owns the chain.
//
// Stored forms: a node or child is the member walk of its kind's description (the member order
// given with each InitMetaClassDescription); a child set is an int32 count and, per child, its
// class Symbol and its body. A class Symbol that names no child type fails the read with one
// console line. Ownership: a child set owns its children, and copies of a set are deep (each child
// copied through its type description). Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Reflection/Flags.h"
#include "Core/Symbol.h"
#include "Dialog/Graph/DlgConditions.h"
#include "Dialog/Graph/DlgObjID.h"
#include "Dialog/Graph/DlgObjectProps.h"

class DlgChild;
struct DlgNodeClassInfo;
struct DlgChildClassInfo;
class LanguageResProxy;

// Chain-context types of nodes and links.
enum DlgChainContextType : int32_t { eDlgCCUnspecified = 1, eDlgCCAction = 2, eDlgCCData = 3 };

// A reference to another node by id: its owner id is the target's id.
class DlgNodeLink : public DlgObjIDOwner {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeLink";

    DlgNodeLink() = default;
    explicit DlgNodeLink(int32_t requiredType) : mRequiredCCType(requiredType) {}
    MetaClassDescription *GetObjectMetaClassDescription() const override;

    // Members "Baseclass_DlgObjIDOwner", "mRequiredCCType"; operation 31 leaves the target alone.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    int32_t mRequiredCCType = eDlgCCUnspecified;
};

class DlgChainHead : public DlgObjIDOwner {
public:
    static constexpr const char kMetaTypeName[] = "class DlgChainHead";

    // With true the head gets a fresh id; else the null id.
    explicit DlgChainHead(bool freshID = false);
    MetaClassDescription *GetObjectMetaClassDescription() const override;

    void SetLink(const DlgObjID &target) { mLink.mDlgObjID = target; }
    void ClearLink() { mLink.mDlgObjID = DlgObjID(); }
    const DlgObjID &GetLinkID() const { return mLink.mDlgObjID; }

    // Members "Baseclass_DlgObjIDOwner", "mLink".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    DlgNodeLink mLink;
};

// The state keys the runtime keeps for an object (not stored).
class DlgStatePropKeyOwner {
public:
    Map<int32_t, Symbol> mStateKeys;
};

class DlgChildSet {
public:
    static constexpr const char kMetaTypeName[] = "class DlgChildSet";

    DlgChildSet() = default;
    DlgChildSet(const DlgChildSet &other);
    DlgChildSet &operator=(const DlgChildSet &other);
    virtual ~DlgChildSet();

    // The description of the child class the set holds.
    virtual MetaClassDescription *GetChildClassDescription() const = 0;
    virtual MetaClassDescription *GetObjectMetaClassDescription() const;
    virtual void *GetObjectAddress() { return this; }

    // Takes ownership.
    void AddChild(DlgChild *child) { mChildren.Add(Ptr<DlgChild>(child)); }
    void ClearChildren();
    int32_t GetNumChildren() const { return mChildren.GetSize(); }
    DlgChild *GetChild(int32_t index) const {
        return index >= 0 && index < mChildren.GetSize() ? mChildren[index].get() : nullptr;
    }
    // The child of that id (index -1 when absent).
    DlgChild *FindChild(const DlgObjID &id, int32_t *index = nullptr) const;
    // The first child whose link points at the id.
    DlgChild *FindChildLinkingTo(const DlgObjID &target) const;
    void CollectChildIDs(DCArray<DlgObjID> &ids) const;
    void CollectChildIDs(Set<DlgObjID, DlgObjIDLess> &ids) const;

    // Member "mChildren" (0x20), which only the version number reads: operations 20 (the
    // polymorphic list), 28, 31 and 15 go over the children themselves.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_CollectTyped(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                          void *pUserData);
    static int MetaOperation_DlgObjIDWalk(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                          void *pUserData);
    static int MetaOperation_ObjectState(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                         void *pUserData);

    DCArray<Ptr<DlgChild>> mChildren;
};

class DlgNode : public WeakPointerID,
                public DlgObjIDOwner,
                public DlgObjectPropsOwner,
                public DlgVisibilityConditionsOwner,
                public DlgStatePropKeyOwner,
                public TaskOwner {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNode";
    enum NodeFlag : uint32_t { eFirstInChain = 0x4 };
    // Class flags of the node kinds.
    enum ClassFlag : uint32_t { eClassAction = 0x01, eClassFlow = 0x02, eClassData = 0x04, eClassNotes = 0x08,
                                eClassHasChildren = 0x20 };

    explicit DlgNode(int32_t initialCCType = eDlgCCUnspecified);
    // Copies everything but the child-set map, which names the sets of the node it belongs to:
    // the copy's kind fills its own.
    DlgNode(const DlgNode &other);
    ~DlgNode() override = default;

    MetaClassDescription *GetObjectMetaClassDescription() const override = 0;
    void *GetObjectAddress() override = 0;

    // A kind with class flag 0x01 turns an unspecified chain-context type into Action, one with
    // 0x04 into Data; then the object-property parents of kinds 1 and 2.
    virtual void Initialize();
    virtual uint32_t GetClassFlags() const = 0;
    virtual int32_t GetTypeID() const = 0;
    // Appends the node's child sets; answers the array's count.
    virtual int32_t GetChildSets(DCArray<Ptr<DlgChildSet>> &sets);
    virtual Ptr<DlgChildSet> GetDefaultChildSet() { return nullptr; }
    // The kind's registry record (null for a kind without one).
    virtual DlgNodeClassInfo *GetClassInfo() const { return nullptr; }
    // Adds the language records the node names (an exchange's lines, a text node's record);
    // answers how many the node has.
    virtual int32_t CollectLangResProxies(Set<LanguageResProxy *> &proxies) {
        (void)proxies;
        return 0;
    }

    bool CollectParentProps(int32_t kind, Set<Handle<PropertySet>> &parents) override;

    void SetName(const Symbol &name) { mName = name; }
    void SetChainContextType(int32_t type);
    bool TrySetChainContextType(int32_t type);
    // mPrev's id when this node is the first of its chain, else the null id.
    DlgObjID GetChainHeadID() const;

    void AddChildSet(const Symbol &name, DlgChildSet *set);
    DlgChildSet *FindChildSet(const Symbol &name) const;
    void RemoveChildSet(const Symbol &name);
    DlgChildSet *FindChildSetHolding(MetaClassDescription *childClass) const;
    // Sets in map order, each from its first child; the set's name and the index of the hit.
    DlgChild *FindChild(const DlgObjID &id, Symbol *setName = nullptr, int32_t *index = nullptr) const;
    DlgChild *FindChildByName(const Symbol &name) const;
    // Appends the node's id (when asked) and its children's; answers the number appended.
    int32_t CollectObjectIDs(DCArray<DlgObjID> &ids, bool includeSelf) const;
    // The links of every child of GetChildSets (skipping null ones), then mNext when not null.
    int32_t CollectNextNodeIDs(DCArray<DlgObjID> &ids);
    // The same with a scratch array for the child sets, kept by the caller between calls (walks
    // make no heap call per node).
    int32_t CollectNextNodeIDs(DCArray<DlgObjID> &ids, DCArray<Ptr<DlgChildSet>> &scratchSets);
    bool CollectChildren(Set<Ptr<DlgChild>> &children) const;
    int32_t CollectChildSets(Set<Ptr<DlgChildSet>> &sets) const;

    // Type flag 0x8; members "Baseclass_DlgObjIDOwner", "Baseclass_DlgVisibilityConditionsOwner",
    // "Baseclass_DlgObjectPropsOwner", "Baseclass_TaskOwner", "mPrev", "mNext", "mName",
    // "mFlags", "mChainContextTypeID".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    DlgNodeLink mPrev;
    DlgNodeLink mNext;
    Map<Symbol, DlgChildSet *> mChildSets;
    Symbol mName;
    Flags mFlags;
    int32_t mChainContextTypeID = eDlgCCUnspecified;
};

class DlgChild : public DlgChainHead,
                 public DlgObjectPropsOwner,
                 public DlgVisibilityConditionsOwner,
                 public DlgStatePropKeyOwner {
public:
    static constexpr const char kMetaTypeName[] = "class DlgChild";

    DlgChild() : DlgChainHead(false) {}
    DlgChild(const DlgChild &other) = default;
    ~DlgChild() override = default;

    MetaClassDescription *GetObjectMetaClassDescription() const override = 0;
    void *GetObjectAddress() override = 0;
    // With true the child takes a fresh id; then the object-property parents.
    virtual void Initialize(bool newID);
    virtual int32_t GetTypeID() const = 0;
    virtual String GetTypeLabel() const = 0;
    // The kind's registry record (null for a kind without one).
    virtual DlgChildClassInfo *GetClassInfo() const { return nullptr; }

    bool CollectParentProps(int32_t kind, Set<Handle<PropertySet>> &parents) override;

    // Type flag 0x8; members "Baseclass_DlgChainHead" (0x20), "mName",
    // "Baseclass_DlgVisibilityConditionsOwner", "Baseclass_DlgObjectPropsOwner"; operation 36.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_GetDlgObjID(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                         void *pUserData);

    Symbol mName;
};
