// The script enumeration value's description and the operations script enumerations share.
#include "Animation/Values/ScriptEnum.h"

#include <cstring>
#include <deque>

#include "Animation/Mixers/AnimationMixer.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"

void ScriptEnum::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sCurValue;
    // An object is needed only to measure the member's offset; its value plays no part.
    const ScriptEnum probe;
    MetaBuilder<ScriptEnum>(pDesc).Member<String>(sCurValue, "mCurValue",
                                                  ContainerMeta::OffsetOf(probe, &ScriptEnum::mCurValue));
}

int ScriptEnum::MetaOperation_Equivalence(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                          void *pUserData) {
    auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    const auto *a = static_cast<const ScriptEnum *>(pObj);
    const auto *b = static_cast<const ScriptEnum *>(data->mpOther);
    // Two missing objects count as equal, one missing as different. The operation succeeds either
    // way, because the answer travels in mbEqual and not in the result code.
    if (a == nullptr || b == nullptr) {
        data->mbEqual = a == b;
        return eMetaOpSucceed;
    }
    // The sizes are compared first, so memcmp runs only over a length that both names have. Letter
    // case and embedded zero bytes count.
    data->mbEqual = a->mCurValue.size() == b->mCurValue.size() &&
                    std::memcmp(a->mCurValue.data(), b->mCurValue.data(), a->mCurValue.size()) == 0;
    return eMetaOpSucceed;
}

// Copies the current name out into the String behind pUserData; the object stays unchanged.
int ScriptEnum::MetaOperation_ToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<String *>(pUserData) = static_cast<const ScriptEnum *>(pObj)->mCurValue;
    return eMetaOpSucceed;
}

// Stores the text as the new name just as it comes; no list of enumerators is consulted.
int ScriptEnum::MetaOperation_FromString(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                         void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    static_cast<ScriptEnum *>(pObj)->mCurValue = *static_cast<const String *>(pUserData);
    return eMetaOpSucceed;
}

namespace {

struct SharedOperation {
    int mId;
    MetaOperation mFn;
};

// In installation order.
constexpr SharedOperation kShared[] = {
    {eMetaOpEquivalence, &ScriptEnum::MetaOperation_Equivalence},
    {eMetaOpToString, &ScriptEnum::MetaOperation_ToString},
    {eMetaOpFromString, &ScriptEnum::MetaOperation_FromString},
    {eMetaOpCreateAnimMixer, &AnimationMixer<ScriptEnum>::MetaOperation_CreateAnimMixer},
    {eMetaOpCreateComputedValue, &ComputedValueDerived<ScriptEnum>::MetaOperation_CreateComputedValue},
};

// The records of the script-defined descriptions: one set per description, kept here for the
// program's life (the reflection core never frees operation records), at fixed addresses.
std::deque<MetaOperationDescription> &RuntimeRecords() {
    // A deque because emplace_back leaves existing elements where they are: descriptions hold
    // pointers to these records, and a vector would move them when it grows.
    static std::deque<MetaOperationDescription> sRecords;
    return sRecords;
}

template <int I> void InstallOwn(MetaClassDescription *pDesc) {
    InstallMetaOperation<ScriptEnum, kShared[I].mId>(pDesc, kShared[I].mFn);
}

} // namespace

void ScriptEnum::InstallValueOperations(MetaClassDescription *pEnumDesc) {
    MetaClassDescription *own = GetMetaClassDescription<ScriptEnum>();
    // One call for each row of kShared, 0 to 4. A row added to the table needs its own call here,
    // while the loop below picks it up by itself.
    InstallOwn<0>(own);
    InstallOwn<1>(own);
    InstallOwn<2>(own);
    InstallOwn<3>(own);
    InstallOwn<4>(own);
    own->mFlags |= eMetaClassScriptEnum;
    if (pEnumDesc == nullptr || pEnumDesc == own)
        return;
    for (const SharedOperation &op : kShared) {
        // Keeps an operation the enumeration already has, and also stops a repeated call from
        // adding further records.
        if (pEnumDesc->HasOperation(op.mId))
            continue;
        MetaOperationDescription &record = RuntimeRecords().emplace_back();
        // The record is filled in before it is handed over, so the description never sees it
        // without its id and function.
        record.id = op.mId;
        record.mpOpFn = op.mFn;
        pEnumDesc->InstallOperation(&record);
    }
}
