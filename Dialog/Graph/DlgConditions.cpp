// Visibility conditions, conditions and condition sets, and the polymorphic list helpers the
// dialog files share.
#include "Dialog/Graph/DlgConditions.h"

#include <cstdio>

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/Rules/Rules.h"

namespace {


// A concrete condition, only to take member offsets from a live object.
class ConditionProbe final : public DlgCondition {
public:
    // DlgCondition leaves this and GetObjectAddress pure, so the probe must override both to be
    // instantiable. Null is enough here, as the probe only supplies an address for the base
    // offset.
    MetaClassDescription *GetObjectMetaClassDescription() const override { return nullptr; }
    void *GetObjectAddress() override { return this; }
};

} // namespace

// --- Polymorphic lists -----------------------------------------------------------------------

int DlgPolymorphic::WriteTagged(MetaStream &stream, void *object, MetaClassDescription *type) {
    // Checked before anything is written, so a missing object or type leaves no lone tag in the
    // stream.
    if (object == nullptr || type == nullptr)
        return eMetaOpFail;
    // The tag is the hash of the object's own type, the same value ReadTagged hands to FindByHash
    // to choose what to make.
    Symbol tag(type->mHash);
    const int tagResult = PerformMetaSerialize(&tag, &stream);
    // The body is attempted even when the tag failed; the two results are joined only at the end,
    // and either failure fails the whole.
    const int body = PerformMetaSerialize(object, type, nullptr, &stream);
    return tagResult != eMetaOpFail && body != eMetaOpFail ? eMetaOpSucceed : eMetaOpFail;
}

void *DlgPolymorphic::ReadTagged(MetaStream &stream, MetaClassDescription *base, const char *what) {
    Symbol tag;
    // Both the result and the stream's state are tested, since a tag from a failed stream must not
    // choose a type.
    if (PerformMetaSerialize(&tag, &stream) == eMetaOpFail || stream.HasFailed())
        return nullptr;
    MetaClassDescription *type = MetaClassDescription::FindByHash(tag);
    void *object = nullptr;
    // Only types of the expected family are made from a file's tag: any other registered type would
    // be read and then taken for a dialog object.
    if (type != nullptr && type->IsDerivedFrom(base))
        object = type->New();
    if (object == nullptr) {
        // A Symbol keeps no text, so the tag is named by its number. Its body cannot be passed
        // over (nothing says how long it is): the read stops here.
        char line[160];
        std::snprintf(line, sizeof line, "Unknown dialog %s class %016llx: the file cannot be read.\n", what,
                      static_cast<unsigned long long>(tag.mCrc64));
        ConsoleOut(0) << "(\"" << stream.GetFileName() << "\") " << line;
        stream.SetFailed();
        return nullptr;
    }
    // The body is read through the concrete type found by the tag, not through the base, so the
    // members of the derived class are read too.
    const int read = PerformMetaSerialize(object, type, nullptr, &stream);
    // The base part may lie at another address than the whole object. Callers cast the returned
    // void pointer straight to the base class, which is right only for the adjusted address.
    void *part = type->CastToBase(object, base);
    if (read == eMetaOpFail || stream.HasFailed() || part == nullptr) {
        // Deletes through the concrete type and the address of the whole object, because the base
        // part may be null or point inside it.
        type->Delete(object);
        // A failure already recorded by the body's read keeps its own message; this one covers a
        // bad result or a failed cast that left the stream unmarked.
        if (!stream.HasFailed())
            stream.SetFailed("a dialog object did not read whole");
        return nullptr;
    }
    return part;
}

void *DlgPolymorphic::CopyThroughDescription(void *whole, MetaClassDescription *type, MetaClassDescription *base) {
    // Tested before allocating: a type without a copy constructor entry or with size 0 cannot be
    // copied this way, and the caller gets null.
    if (whole == nullptr || type == nullptr || type->mpVTable == nullptr || type->mpVTable->CopyConstruct == nullptr ||
        type->mClassSize == 0)
        return nullptr;
    // Raw storage of the concrete type's size, in which the description's copy constructor then
    // builds the object. Sizing it by the base class would cut off the derived members.
    void *copy = ::operator new(type->mClassSize);
    type->CopyConstruct(copy, whole);
    // Answers the base part rather than the start of the storage, as ReadTagged does, so callers
    // can cast both results alike.
    return type->CastToBase(copy, base);
}

// --- Downstream and visibility conditions ------------------------------------------------------

void DlgDownstreamVisibilityConditions::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static, so the member records outlive this call; the same holds for the records in the other
    // description functions below.
    static MetaMemberDescription sTypes, sEvals;
    MetaBuilder<DlgDownstreamVisibilityConditions>(pDesc)
        .Member<Flags>(sTypes, "mNodeTypeFlags", offsetof(DlgDownstreamVisibilityConditions, mNodeTypeFlags))
        .Member<int32_t>(sEvals, "mMaxNumNodeEvals", offsetof(DlgDownstreamVisibilityConditions, mMaxNumNodeEvals));
}

// The weak-pointer base is default-constructed instead of copied, so weak pointers to the source
// do not come to refer to the copy. The members have their defaults by the time assignment runs.
DlgVisibilityConditions::DlgVisibilityConditions(const DlgVisibilityConditions &other) : WeakPointerID() {
    *this = other;
}

// Copies member by member and leaves the weak-pointer base alone. A member added to the class must
// be added here as well, or copies will silently lack it.
DlgVisibilityConditions &DlgVisibilityConditions::operator=(const DlgVisibilityConditions &other) {
    // Without this test, self-assignment would delete the rule it is about to copy.
    if (this == &other)
        return *this;
    // The old rule goes first, so a source without a rule leaves none here, and GetRule below
    // makes a new one to assign into.
    DeleteRule();
    if (other.mpRule != nullptr)
        *GetRule() = *other.mpRule;
    // Comes after GetRule, which sets bit 0x1: the source's flags must have the last word. If the
    // source holds a rule but its bit is clear, the copy ends up the same way.
    mFlags = other.mFlags;
    mbDiesOff = other.mbDiesOff;
    mDownstreamVisCond = other.mDownstreamVisCond;
    mScriptVisCond = other.mScriptVisCond;
    return *this;
}

DlgVisibilityConditions::~DlgVisibilityConditions() { DeleteRule(); }

// The bit decides first: a rule that exists while 0x1 is clear does not count. With the bit set
// and an empty rule, HasRule(false) is true and HasRule(true) is false.
bool DlgVisibilityConditions::HasRule(bool requireNonEmpty) const {
    if (!mFlags.Test(eHasRule))
        return false;
    return !requireNonEmpty || (mpRule != nullptr && !mpRule->IsEmpty());
}

Rule *DlgVisibilityConditions::GetRule() {
    if (mpRule == nullptr) {
        mpRule = new Rule();
        mpRule->mFlags.Clear(0x2);
        mpRule->mFlags.Set(0x4);
    }
    // Set on each call, not only when the rule is made, so merely asking for the rule turns it on.
    // Use PeekRule to look without changing the object.
    mFlags.Set(eHasRule);
    return mpRule;
}

// Works without a rule too, since deleting null does nothing. Only bit 0x1 is cleared: flags of
// 0x5 become 0x4.
void DlgVisibilityConditions::DeleteRule() {
    delete mpRule;
    mpRule = nullptr;
    mFlags.Clear(eHasRule);
}

void DlgVisibilityConditions::MergeFrom(const DlgVisibilityConditions &other) {
    // The self test matters because DeleteRule would destroy the very rule being copied. An empty
    // or switched-off source rule leaves the present one in place.
    if (other.HasRule(true) && &other != this) {
        DeleteRule();
        *GetRule() = *other.mpRule;
    }
    if (other.mbDiesOff)
        mbDiesOff = true;
    if (!other.mScriptVisCond.empty())
        mScriptVisCond = other.mScriptVisCond;
    // For example, bits 0x4 here and 0x1 in the source give 0x5.
    mDownstreamVisCond.mNodeTypeFlags.Set(other.mDownstreamVisCond.mNodeTypeFlags.mFlags);
}

int DlgVisibilityConditions::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc,
                                                     MetaMemberDescription *pContext, void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    auto &conditions = *static_cast<DlgVisibilityConditions *>(pObj);
    MetaClassDescription *ruleType = GetMetaClassDescription<Rule>();
    if (stream->IsWrite()) {
        // An empty rule is left out and its bit written cleared; the object keeps both.
        const Flags kept = conditions.mFlags;
        // Must be asked before the flags are changed, since HasRule reads bit 0x1. Flags 0x1 with
        // an empty rule give false: 0x0 is written, no rule body follows, and the object then gets
        // its 0x1 back.
        const bool withRule = conditions.HasRule(true);
        if (withRule)
            conditions.mFlags.Set(eHasRule);
        else
            conditions.mFlags.Clear(eHasRule);
        int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
        // Restored straight after the member walk and before the rule is written, so no path out
        // of the write leaves the altered flags behind.
        conditions.mFlags = kept;
        if (withRule && PerformMetaSerialize(conditions.mpRule, ruleType, nullptr, stream) == eMetaOpFail)
            result = eMetaOpFail;
        return result;
    }
    // An old rule must not survive a read that brings none. This has to precede the member walk,
    // which loads mFlags, because DeleteRule clears the bit.
    conditions.DeleteRule();
    int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    if (result == eMetaOpFail || stream->HasFailed())
        return eMetaOpFail;
    // The stored bit just loaded is the only sign that a rule body follows; the read has to
    // consume it exactly when the write produced one.
    if (conditions.mFlags.Test(eHasRule)) {
        conditions.mFlags.Clear(eHasRule);
        // No rule exists at this point, so GetRule makes a new one to read into and sets the bit
        // again. If the body fails, the object keeps that partly read rule, and the failure result
        // is what tells the caller.
        if (PerformMetaSerialize(conditions.GetRule(), ruleType, nullptr, stream) == eMetaOpFail || stream->HasFailed())
            result = eMetaOpFail;
    }
    return result;
}

// Follows the write path of MetaOperation_Serialize: the flags are adjusted for the member walk
// and then put back, and the rule is visited only when it is in force and not empty. A change to
// one of the two must be matched in the other.
int DlgVisibilityConditions::MetaOperation_ObjectState(void *pObj, MetaClassDescription *pDesc,
                                                       MetaMemberDescription *pContext, void *pUserData) {
    if (pObj == nullptr)
        return MetaOperation_ObjectStateDefault(pObj, pDesc, pContext, pUserData);
    auto &conditions = *static_cast<DlgVisibilityConditions *>(pObj);
    const Flags kept = conditions.mFlags;
    const bool withRule = conditions.HasRule(true);
    if (withRule)
        conditions.mFlags.Set(eHasRule);
    else
        conditions.mFlags.Clear(eHasRule);
    int result = MetaOperation_ObjectStateDefault(pObj, pDesc, pContext, pUserData);
    conditions.mFlags = kept;
    if (withRule && PerformMetaOperation(conditions.mpRule, GetMetaClassDescription<Rule>(), nullptr,
                                         eMetaOpObjectState, pUserData) == eMetaOpFail)
        result = eMetaOpFail;
    return result;
}

void DlgVisibilityConditions::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sDies, sFlags, sDownstream, sScript;
    // The class has virtual functions, so it is not standard-layout and offsetof is not dependable
    // for it. Offsets are taken from a live object instead.
    const DlgVisibilityConditions probe;
    MetaBuilder<DlgVisibilityConditions>(pDesc)
        .ClassFlags(eMetaClassFlag8)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpObjectState>(&MetaOperation_ObjectState)
        .Operation<eMetaOpMarker4>(&DlgMetaOperationSucceed)
        .Member<bool>(sDies, "mbDiesOff", DlgFieldOffset<DlgVisibilityConditions>(probe, &DlgVisibilityConditions::mbDiesOff))
        .Member<Flags>(sFlags, "mFlags", DlgFieldOffset<DlgVisibilityConditions>(probe, &DlgVisibilityConditions::mFlags),
                       eMetaMemberEditorOnly)
        .Member<DlgDownstreamVisibilityConditions>(
            sDownstream, "mDownstreamVisCond",
            DlgFieldOffset<DlgVisibilityConditions>(probe, &DlgVisibilityConditions::mDownstreamVisCond))
        .Member<String>(sScript, "mScriptVisCond",
                        DlgFieldOffset<DlgVisibilityConditions>(probe, &DlgVisibilityConditions::mScriptVisCond));
}

void DlgVisibilityConditionsOwner::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVis;
    // Holding a DlgVisibilityConditions member makes this class non-standard-layout too, hence the
    // probe.
    const DlgVisibilityConditionsOwner probe;
    MetaBuilder<DlgVisibilityConditionsOwner>(pDesc).Member<DlgVisibilityConditions>(
        sVis, "mVisCond", DlgFieldOffset<DlgVisibilityConditionsOwner>(probe, &DlgVisibilityConditionsOwner::mVisCond));
}

// --- Conditions and condition sets -------------------------------------------------------------

void DlgCondition::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // The offset of the DlgObjIDOwner part is not zero by right, as DlgCondition also derives from
    // WeakPointerID. It is measured on a ConditionProbe because DlgCondition itself is abstract.
    static MetaMemberDescription sOwner;
    const ConditionProbe probe;
    MetaBuilder<DlgCondition>(pDesc)
        .ClassFlags(eMetaClassFlag8)
        .BaseClass<DlgObjIDOwner>(sOwner, "Baseclass_DlgObjIDOwner", DlgBaseOffset<DlgCondition, DlgObjIDOwner>(probe),
                                  eMetaMemberEditorOnly);
}

// The list starts out empty, so the Clear inside the assignment has nothing to destroy.
DlgConditionSet::DlgConditionSet(const DlgConditionSet &other) { *this = other; }

// Replaces the contents with deep copies in the same order. Null entries and conditions whose type
// cannot be copied are left out, so the result may be shorter than the source.
DlgConditionSet &DlgConditionSet::operator=(const DlgConditionSet &other) {
    if (this == &other)
        return *this;
    Clear();
    MetaClassDescription *base = GetMetaClassDescription<DlgCondition>();
    for (const Ptr<DlgCondition> &condition : other.mConditions) {
        if (!condition)
            continue;
        // Passes the whole object's address with its own type, so a rule condition is copied as a
        // rule condition and not just as its base part.
        void *copy = DlgPolymorphic::CopyThroughDescription(condition->GetObjectAddress(),
                                                            condition->GetObjectMetaClassDescription(), base);
        if (copy != nullptr)
            AddCondition(static_cast<DlgCondition *>(copy));
    }
    return *this;
}

DlgConditionSet::~DlgConditionSet() { Clear(); }

MetaClassDescription *DlgConditionSet::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DlgConditionSet>();
}

void DlgConditionSet::Clear() {
    for (Ptr<DlgCondition> &condition : mConditions) {
        DlgCondition *doomed = condition.get();
        // The list's pointer is emptied before the object goes, so it never refers to a destroyed
        // condition. The set does the deleting itself, and the virtual destructor lets that work
        // through the base type.
        condition = nullptr;
        delete doomed;
    }
    mConditions.Clear();
}

// A linear search; the first condition with the id is returned, and null when none matches.
Ptr<DlgCondition> DlgConditionSet::FindCondition(const DlgObjID &id) const {
    for (const Ptr<DlgCondition> &condition : mConditions)
        if (condition && condition->GetID() == id)
            return condition;
    return nullptr;
}

int DlgConditionSet::MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                             void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    auto &set = *static_cast<DlgConditionSet *>(pObj);
    if (stream->IsWrite()) {
        int32_t count = set.mConditions.GetSize();
        stream->WriteBytes(&count, 4);
        bool ok = true;
        // The write stands to the left of the && so that it runs for each condition even after one
        // has failed. With the operands swapped, the first failure would skip the rest, and fewer
        // bodies than the count would follow.
        for (const Ptr<DlgCondition> &condition : set.mConditions)
            ok = DlgPolymorphic::WriteTagged(*stream, condition->GetObjectAddress(),
                                             condition->GetObjectMetaClassDescription()) != eMetaOpFail &&
                 ok;
        return ok ? eMetaOpSucceed : eMetaOpFail;
    }
    int32_t count = 0;
    // Each condition is at least its 8-byte class tag.
    if (!stream->SerializeCount(count, 8, "dialog conditions"))
        return eMetaOpFail;
    // Only after the count was accepted: a bad count returns above and leaves the old conditions
    // untouched.
    set.Clear();
    MetaClassDescription *base = GetMetaClassDescription<DlgCondition>();
    for (int32_t i = 0; i < count; ++i) {
        void *condition = DlgPolymorphic::ReadTagged(*stream, base, "condition");
        // Stops at the first condition that cannot be read, because the start of the next one is
        // unknown. Those already read stay in the set, which still owns them.
        if (condition == nullptr)
            return eMetaOpFail;
        set.AddCondition(static_cast<DlgCondition *>(condition));
    }
    return eMetaOpSucceed;
}

int DlgConditionSet::MetaOperation_DlgObjIDWalk(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    bool ok = true;
    // The description registers no members, so a member walk would not reach the conditions; this
    // visits each through its own type. The default walk is passed along with the operation, and a
    // failure does not stop the rest.
    for (const Ptr<DlgCondition> &condition : static_cast<DlgConditionSet *>(pObj)->mConditions)
        ok = PerformMetaOperation(condition->GetObjectAddress(), condition->GetObjectMetaClassDescription(), nullptr,
                                  eMetaOpDlgObjIDWalk, &MetaOperation_DlgObjIDWalkDefault, pUserData) != eMetaOpFail &&
             ok;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

// Has the same shape as the id walk: each condition is visited with the caller's user data, and
// one failure makes the overall result a failure.
int DlgConditionSet::MetaOperation_ObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                               void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    bool ok = true;
    for (const Ptr<DlgCondition> &condition : static_cast<DlgConditionSet *>(pObj)->mConditions)
        ok = PerformMetaOperation(condition->GetObjectAddress(), condition->GetObjectMetaClassDescription(), nullptr,
                                  eMetaOpObjectState, pUserData) != eMetaOpFail &&
             ok;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

// The stored form comes wholly from these operations. A data member added to the class would be
// neither written nor read unless MetaOperation_Serialize handles it.
void DlgConditionSet::InitMetaClassDescription(MetaClassDescription *pDesc) {
    MetaBuilder<DlgConditionSet>(pDesc)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpDlgObjIDWalk>(&MetaOperation_DlgObjIDWalk)
        .Operation<eMetaOpObjectState>(&MetaOperation_ObjectState);
}
