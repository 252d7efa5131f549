// Conditions of graph-dialog objects: the visibility conditions every node and child carries
// (a rule, a downstream test, a died-off switch and a script expression) and the condition sets
// that choices and wait nodes test. Only data and stored forms live here; evaluation is the
// runtime's.
//
// Ownership: visibility conditions own their rule; a condition set owns its conditions. Copies
// are deep: a copied set holds copies of the conditions (made through their type descriptions),
// never the same ones, so either set may be destroyed first.
// Stored forms: the visibility conditions write their rule only when it exists and is not empty
// (the bit 0x1 of mFlags written says so), without changing the object. A condition set is an
// int32 count and, per condition, its class Symbol and its body; a class Symbol that names no
// condition type fails the read with one console line. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Reflection/Flags.h"
#include "Core/String.h"
#include "Dialog/Graph/DlgObjID.h"

class Rule;
class MetaStream;

class DlgDownstreamVisibilityConditions {
public:
    static constexpr const char kMetaTypeName[] = "class DlgDownstreamVisibilityConditions";

    // Node kinds that count downstream: node type id n is bit 1 << (n - 1); 0 switches it off.
    Flags mNodeTypeFlags;
    // Bound on the node evaluations of the downstream search; -999: not set.
    int32_t mMaxNumNodeEvals = -999;

    // Members "mNodeTypeFlags", "mMaxNumNodeEvals".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class DlgVisibilityConditions : public WeakPointerID {
public:
    static constexpr const char kMetaTypeName[] = "class DlgVisibilityConditions";
    enum : uint32_t { eHasRule = 0x1 };

    DlgVisibilityConditions() = default;
    // As assignment onto default conditions: a rule of its own, a weak-pointer slot of its own.
    DlgVisibilityConditions(const DlgVisibilityConditions &other);
    DlgVisibilityConditions &operator=(const DlgVisibilityConditions &other);
    ~DlgVisibilityConditions() override;

    // Bit 0x1 is set and, when asked, the rule exists and is not empty.
    bool HasRule(bool requireNonEmpty) const;
    // The rule, made first when there is none (bound to the game-logic set, rule flag 0x2
    // cleared, 0x4 set); sets bit 0x1.
    Rule *GetRule();
    Rule *PeekRule() const { return mpRule; }
    void DeleteRule();
    // A non-empty rule of the source replaces this one; the source's died-off switch and script
    // add to this object's; its node-type bits are ORed in; the evaluation bound stays.
    void MergeFrom(const DlgVisibilityConditions &other);

    // Type flag 0x8; members "mbDiesOff", "mFlags" (0x20), "mDownstreamVisCond",
    // "mScriptVisCond"; operations 20 (with the rule), 15 and 4.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_ObjectState(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                         void *pUserData);

    bool mbDiesOff = false;
    Flags mFlags;
    DlgDownstreamVisibilityConditions mDownstreamVisCond;
    String mScriptVisCond;

private:
    Rule *mpRule = nullptr;
};

class DlgVisibilityConditionsOwner {
public:
    static constexpr const char kMetaTypeName[] = "class DlgVisibilityConditionsOwner";
    // Member "mVisCond".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    DlgVisibilityConditions mVisCond;
};

// One condition with its own id; the kinds (rule, time, input) are the runtime's.
class DlgCondition : public WeakPointerID, public DlgObjIDOwner {
public:
    static constexpr const char kMetaTypeName[] = "class DlgCondition";

    DlgCondition() = default;
    DlgCondition(const DlgCondition &) = default;
    ~DlgCondition() override = default;

    MetaClassDescription *GetObjectMetaClassDescription() const override = 0;
    void *GetObjectAddress() override = 0;

    // Type flag 0x8; member "Baseclass_DlgObjIDOwner" (flags 0x30).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class DlgConditionSet {
public:
    static constexpr const char kMetaTypeName[] = "class DlgConditionSet";

    DlgConditionSet() = default;
    DlgConditionSet(const DlgConditionSet &other);
    DlgConditionSet &operator=(const DlgConditionSet &other);
    virtual ~DlgConditionSet();

    virtual MetaClassDescription *GetObjectMetaClassDescription() const;
    virtual void *GetObjectAddress() { return this; }

    // Takes ownership.
    void AddCondition(DlgCondition *condition) { mConditions.Add(Ptr<DlgCondition>(condition)); }
    // Destroys every condition, then empties the list.
    void Clear();
    Ptr<DlgCondition> FindCondition(const DlgObjID &id) const;
    int32_t GetNumConditions() const { return mConditions.GetSize(); }
    DlgCondition *GetCondition(int32_t index) const { return index >= 0 && index < mConditions.GetSize() ? mConditions[index].get() : nullptr; }

    // No members; operations 20 (the polymorphic list), 31 (each condition's id walk) and 15.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_DlgObjIDWalk(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                          void *pUserData);
    static int MetaOperation_ObjectState(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                         void *pUserData);

    DCArray<Ptr<DlgCondition>> mConditions;
};

// Shared by the polymorphic lists of dialog files (conditions, children, nodes).
namespace DlgPolymorphic {
// Writes the class Symbol of the object's own type, then its body. Answers a meta-operation result.
int WriteTagged(MetaStream &stream, void *object, MetaClassDescription *type);
// Reads a class Symbol and makes an object of that type, which must derive from `base`; reads its
// body. Answers the object's `base` part (the caller owns it), or null: then the stream has
// failed with one console line naming the tag for a tag that names no such type.
void *ReadTagged(MetaStream &stream, MetaClassDescription *base, const char *what);
// A copy of the object behind `part` (a `base` part) through its own type description, or null.
void *CopyThroughDescription(void *whole, MetaClassDescription *type, MetaClassDescription *base);
} // namespace DlgPolymorphic
