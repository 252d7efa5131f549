// The calling pattern of meta operations, the member walk, and the defaults that run for every
// id a type does not install: conversion (containers element by element, enums to int, int to
// short), byte-wise equivalence (padding left out), object-state hashing over members, the
// once-per-type warnings of comparison and arithmetic, the sub-object collector and the dialog-id
// walk.
// Invariant: a default never reads outside the object and the objects its user data names.
#include "Core/Reflection/MetaOperations.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "Core/Console.h"
#include "Core/Containers/ContainerInterface.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/EnumBase.h"
#include "Core/String.h"
#include "Platform/CRT/WinCRT.h"

namespace {

int AnswerFail(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpFail; }
int AnswerNotHandled(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpNotHandled; }

constexpr int kMaxDefaultId = 64;

// Ids whose default is installed by another part of the engine; 0 until then.
bool IsHookedDefault(int id) {
    return id == eMetaOpSerialize || id == eMetaOpGetVersionInfo || id == eMetaOpLoad || id == eMetaOpExists;
}

MetaOperation sHookedDefaults[kMaxDefaultId] = {};

// Remembers warning texts already written, so each is written once per process.
bool FirstTimeWarned(const std::string &text) {
    static std::set<std::string> *sWarned = new std::set<std::string>(); // lives until exit
    return sWarned->insert(text).second;
}

void WarnOnce(const char *format, MetaClassDescription *pDesc) {
    String name = pDesc != nullptr ? pDesc->GetTypeName() : String();
    std::string text = WinCRT::FormatString(format, name.c_str());
    if (FirstTimeWarned(text)) {
        text += "\n";
        MetaWriteConsole(text.c_str());
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

MetaOpCollectTypedData::~MetaOpCollectTypedData() { delete[] mpObjects; }

bool MetaOpCollectTypedData::Add(void *pObj) {
    if (mSize == mCapacity) {
        int32_t grow = mCapacity > 8 ? mCapacity : 8;
        void **objects = new (std::nothrow) void *[size_t(mCapacity) + size_t(grow)];
        if (objects == nullptr)
            return false;
        if (mSize > 0)
            std::memcpy(objects, mpObjects, sizeof(void *) * size_t(mSize));
        delete[] mpObjects;
        mpObjects = objects;
        mCapacity += grow;
    }
    mpObjects[mSize++] = pObj;
    return true;
}

// ---------------------------------------------------------------------------------------------

MetaOperation GetMetaOperationDefault(int id) {
    if (id >= 0 && id < kMaxDefaultId && IsHookedDefault(id))
        return sHookedDefaults[id] != nullptr ? sHookedDefaults[id] : &AnswerFail;
    switch (id) {
    case eMetaOpConvertFrom: return &MetaOperation_ConvertFromDefault;
    case eMetaOpEquivalence: return &MetaOperation_EquivalenceDefault;
    case eMetaOpObjectState: return &MetaOperation_ObjectStateDefault;
    case eMetaOpComparison: return &MetaOperation_ComparisonDefault;
    case eMetaOpArithmetic: return &MetaOperation_ArithmeticDefault;
    case eMetaOpCollectTyped: return &MetaOperation_CollectTypedDefault;
    case eMetaOpDlgObjIDWalk: return &MetaOperation_DlgObjIDWalkDefault;
    case eMetaOpGetObjectName: return &MetaOperation_GetObjectNameDefault;
    case 3:
    case eMetaOpCreateAnimMixer:
    case eMetaOpFromString:
    case eMetaOpToString:
    case eMetaOpCreateComputedValue: return &AnswerFail;
    case eMetaOpGetLength:
    case eMetaOpInterpolate: return nullptr; // the calling subsystem decides
    default: return &AnswerNotHandled;       // 0, 13, 14, 18, 19, 22, 26, 27 and unknown ids
    }
}

bool SetMetaOperationDefault(int id, MetaOperation fn) {
    if (id < 0 || id >= kMaxDefaultId || !IsHookedDefault(id))
        return false;
    sHookedDefaults[id] = fn;
    return true;
}

int PerformMetaOperation(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, int id,
                         MetaOperation defaultFn, void *pUserData) {
    MetaOperation fn = pDesc != nullptr ? pDesc->GetOperation(id) : nullptr;
    if (fn == nullptr)
        fn = defaultFn;
    return fn != nullptr ? fn(pObj, pDesc, pContext, pUserData) : eMetaOpNotHandled;
}

int PerformMetaOperation(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, int id,
                         void *pUserData) {
    return PerformMetaOperation(pObj, pDesc, pContext, id, GetMetaOperationDefault(id), pUserData);
}

int PerformOperationOnMembers(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *, int id,
                              MetaOperation defaultFn, void *pUserData) {
    bool ok = true;
    if (pDesc == nullptr)
        return eMetaOpSucceed;
    for (MetaMemberDescription *m = pDesc->mpFirstMember; m != nullptr; m = m->mpNextMember) {
        MetaClassDescription *type = m->GetMemberType();
        void *member = pObj != nullptr ? static_cast<char *>(pObj) + m->mOffset : nullptr;
        int r = PerformMetaOperation(member, type, m, id, defaultFn, pUserData);
        ok = ok && r != eMetaOpFail;
    }
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

// ---------------------------------------------------------------------------------------------
// Conversion

namespace {

// Converts `from` into a fresh object of `toDesc` (null when none can be made).
void *NewConverted(MetaClassDescription *toDesc, const void *from, MetaClassDescription *fromDesc) {
    if (toDesc == nullptr || from == nullptr)
        return nullptr;
    void *obj = toDesc->New();
    if (obj == nullptr)
        return nullptr;
    MetaOpConvertFromData data;
    data.mpFrom = from;
    data.mpFromDescription = fromDesc;
    PerformMetaOperation(obj, toDesc, nullptr, eMetaOpConvertFrom, &MetaOperation_ConvertFromDefault, &data);
    return obj;
}

int ConvertContainers(ContainerInterface *target, MetaClassDescription *targetDesc, ContainerInterface *source,
                      MetaClassDescription *sourceDesc) {
    MetaClassDescription *targetKeyDesc = target->GetKeyClassDescription();
    MetaClassDescription *sourceKeyDesc = source->GetKeyClassDescription();
    MetaClassDescription *targetElemDesc = target->GetElementClassDescription();
    MetaClassDescription *sourceElemDesc = source->GetElementClassDescription();
    // Converting a container into itself would walk elements while adding them.
    if (target == source)
        return eMetaOpSucceed;
    // Every counted pointer shares one element description, so equal element descriptions do
    // not mean equal pointee types: containers of pointers convert only into their own type.
    MetaClassDescription *pointerDesc = GetMetaClassDescription<Ptr<PtrBase>>();
    if (targetDesc != sourceDesc && (targetElemDesc == pointerDesc || targetKeyDesc == pointerDesc ||
                                     sourceElemDesc == pointerDesc || sourceKeyDesc == pointerDesc))
        return eMetaOpFail;
    int count = source->GetNumElements();
    for (int i = 0; i < count; ++i) {
        const void *key = source->GetKey(i);
        void *tempKey = nullptr;
        if (targetKeyDesc != sourceKeyDesc) {
            tempKey = NewConverted(targetKeyDesc, key, sourceKeyDesc);
            key = tempKey;
        }
        const void *value = source->GetElement(i);
        void *tempValue = nullptr;
        if (targetElemDesc != sourceElemDesc) {
            tempValue = NewConverted(targetElemDesc, value, sourceElemDesc);
            value = tempValue;
        }
        target->AddElement(i, key, value, targetElemDesc);
        if (tempKey != nullptr)
            targetKeyDesc->Delete(tempKey);
        if (tempValue != nullptr)
            targetElemDesc->Delete(tempValue);
    }
    return eMetaOpSucceed;
}

} // namespace

int MetaOperation_ConvertFromDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpConvertFromData *>(pUserData);
    if (pObj == nullptr || pDesc == nullptr || data == nullptr || data->mpFrom == nullptr ||
        data->mpFromDescription == nullptr)
        return eMetaOpFail;
    MetaClassDescription *fromDesc = data->mpFromDescription;
    void *from = const_cast<void *>(data->mpFrom);

    MetaClassDescription *containerDesc = GetMetaClassDescription<ContainerInterface>();
    void *targetBase = pDesc->CastToBase(pObj, containerDesc);
    void *sourceBase = fromDesc->CastToBase(from, containerDesc);
    if (targetBase != nullptr && sourceBase != nullptr)
        return ConvertContainers(static_cast<ContainerInterface *>(targetBase), pDesc,
                                 static_cast<ContainerInterface *>(sourceBase), fromDesc);

    if (pDesc == GetMetaClassDescription<int>() && fromDesc->IsDerivedFrom(GetMetaClassDescription<EnumBase>())) {
        // The enumeration's value is its member "mVal".
        MetaMemberDescription *value = fromDesc->GetMemberDescription("mVal");
        if (value == nullptr || value->mOffset < 0 || uint32_t(value->mOffset) + 4 > fromDesc->mClassSize)
            return eMetaOpFail;
        std::memcpy(pObj, static_cast<const char *>(from) + value->mOffset, sizeof(int32_t));
        return eMetaOpSucceed;
    }
    if (pDesc == GetMetaClassDescription<short>() && fromDesc == GetMetaClassDescription<int>()) {
        int32_t v;
        std::memcpy(&v, from, sizeof v);
        *static_cast<short *>(pObj) = static_cast<short>(static_cast<uint16_t>(v & 0xFFFF));
        return eMetaOpSucceed;
    }
    return eMetaOpFail;
}

int EnumBase::MetaOperation_ConvertFrom(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    auto *data = static_cast<MetaOpConvertFromData *>(pUserData);
    if (pObj == nullptr || pDesc == nullptr || data == nullptr || data->mpFrom == nullptr)
        return eMetaOpFail;
    if (data->mpFromDescription == GetMetaClassDescription<int>()) {
        MetaMemberDescription *value = pDesc->GetMemberDescription("mVal");
        if (value == nullptr || value->mOffset < 0 || uint32_t(value->mOffset) + 4 > pDesc->mClassSize)
            return eMetaOpFail;
        std::memcpy(static_cast<char *>(pObj) + value->mOffset, data->mpFrom, sizeof(int32_t));
        return eMetaOpSucceed;
    }
    return MetaOperation_ConvertFromDefault(pObj, pDesc, pContext, pUserData);
}

namespace {

// The wrapper's own name: the spelled type name after its last "::" (and after "class ").
std::string EnumShortName(MetaClassDescription *pDesc) {
    std::string name = pDesc != nullptr && pDesc->mpTypeInfoName != nullptr ? pDesc->mpTypeInfoName : "";
    const size_t space = name.rfind(' ');
    if (space != std::string::npos)
        name.erase(0, space + 1);
    const size_t scope = name.rfind("::");
    if (scope != std::string::npos)
        name.erase(0, scope + 2);
    return name;
}

// The value of the first member (its int), when the member lies inside the object.
int32_t *EnumValueOf(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *&pMember) {
    pMember = pDesc != nullptr ? pDesc->mpFirstMember : nullptr;
    if (pObj == nullptr || pMember == nullptr || pMember->mOffset < 0 ||
        uint32_t(pMember->mOffset) + sizeof(int32_t) > pDesc->mClassSize)
        return nullptr;
    return reinterpret_cast<int32_t *>(static_cast<char *>(pObj) + pMember->mOffset);
}

} // namespace

int EnumBase::MetaOperation_FromString(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *, void *pUserData) {
    MetaMemberDescription *member = nullptr;
    int32_t *value = EnumValueOf(pObj, pDesc, member);
    const auto *text = static_cast<const String *>(pUserData);
    if (value == nullptr || text == nullptr)
        return eMetaOpFail;
    for (MetaEnumDescription *e = member->mpEnumDescriptions; e != nullptr; e = e->mpNext) {
        if (e->mpEnumName != nullptr && std::strlen(e->mpEnumName) == text->size() &&
            std::memcmp(e->mpEnumName, text->data(), text->size()) == 0) {
            std::memcpy(value, &e->mEnumIntValue, sizeof(int32_t));
            return eMetaOpSucceed;
        }
    }
    ConsoleOut(0) << "MetaOperation_FromString: " << EnumShortName(pDesc).c_str() << " - Enum value \"" << *text
                  << "\" not found!\n";
    return eMetaOpFail;
}

int EnumBase::MetaOperation_ToString(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *, void *pUserData) {
    MetaMemberDescription *member = nullptr;
    int32_t *value = EnumValueOf(pObj, pDesc, member);
    auto *text = static_cast<String *>(pUserData);
    if (value == nullptr || text == nullptr)
        return eMetaOpFail;
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    for (MetaEnumDescription *e = member->mpEnumDescriptions; e != nullptr; e = e->mpNext) {
        if (e->mEnumIntValue == v) {
            *text = e->mpEnumName != nullptr ? String(e->mpEnumName) : String();
            return eMetaOpSucceed;
        }
    }
    ConsoleOut(0) << "MetaOperation_Totring: " << EnumShortName(pDesc).c_str() << " - Value \"" << int(v)
                  << "\" not found!\n";
    return eMetaOpFail;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The widest alignment of any described member's type.
constexpr uint32_t kWidestAlignment = 8;

// The largest alignment something of `n` bytes, or at offset `n`, can have: alignments are powers
// of two that divide sizes and offsets.
uint32_t AlignmentBound(uint32_t n) {
    uint32_t a = 1;
    while (a < kWidestAlignment && n % (a * 2) == 0)
        a *= 2;
    return a;
}

// Calls visit(member) for each described member in offset order (ties in chain order): the chain
// holds the stored order, which need not be the layout's. Records have few members, so the order
// is found by search rather than sorted into memory of its own.
template <class F> void ForEachMemberByOffset(MetaClassDescription *pDesc, F &&visit) {
    int64_t last = -1;
    for (;;) {
        MetaMemberDescription *next = nullptr;
        int64_t nextKey = INT64_MAX;
        int64_t index = 0;
        for (MetaMemberDescription *m = pDesc->mpFirstMember; m != nullptr; m = m->mpNextMember, ++index) {
            const int64_t key = int64_t(m->mOffset) << 32 | index;
            if (key > last && key < nextKey) {
                next = m;
                nextKey = key;
            }
        }
        if (next == nullptr)
            return;
        visit(next);
        last = nextKey;
    }
}

// Whether bytes [begin, end) that no member covers can only be padding: they do not start the
// record and are fewer than the alignment of what follows them (a member of `nextSize` bytes at
// `end`, or the record's end) can be. A longer stretch, or one at the start, holds something the
// description leaves out (a table pointer, a container's storage).
bool CanOnlyBePadding(uint32_t begin, uint32_t end, uint32_t nextSize, uint32_t recordSize) {
    const uint32_t alignment = std::min({AlignmentBound(end), AlignmentBound(nextSize), AlignmentBound(recordSize)});
    return begin > 0 && end - begin < alignment;
}

// Whether the byte-wise default would compare padding: the record's described members lay it out
// (each of a known type, inside the record) and some bytes that no member covers can only be
// padding, or a member without an equivalence of its own holds padding in turn.
bool HoldsPadding(MetaClassDescription *pDesc) {
    if (pDesc == nullptr || pDesc->mpFirstMember == nullptr)
        return false;
    for (MetaMemberDescription *m = pDesc->mpFirstMember; m != nullptr; m = m->mpNextMember) {
        MetaClassDescription *type = m->GetMemberType();
        if (type == nullptr || m->mOffset < 0 || uint64_t(m->mOffset) + type->mClassSize > pDesc->mClassSize)
            return false;
    }
    bool padding = false;
    uint32_t covered = 0;
    ForEachMemberByOffset(pDesc, [&](MetaMemberDescription *m) {
        MetaClassDescription *type = m->GetMemberType();
        const uint32_t begin = uint32_t(m->mOffset);
        if (begin > covered && CanOnlyBePadding(covered, begin, type->mClassSize, pDesc->mClassSize))
            padding = true;
        if (type->GetOperation(eMetaOpEquivalence) == nullptr && HoldsPadding(type))
            padding = true;
        covered = std::max(covered, begin + type->mClassSize);
    });
    return padding || (covered < pDesc->mClassSize &&
                       CanOnlyBePadding(covered, pDesc->mClassSize, pDesc->mClassSize, pDesc->mClassSize));
}

// Equal when every described member is, each by its own type's equivalence, and so are the bytes
// no member covers, but padding.
bool EqualButPadding(char *a, const char *b, MetaClassDescription *pDesc) {
    bool equal = true;
    uint32_t covered = 0;
    auto uncovered = [&](uint32_t end, uint32_t nextSize) {
        if (end > covered && !CanOnlyBePadding(covered, end, nextSize, pDesc->mClassSize))
            equal = equal && std::memcmp(a + covered, b + covered, end - covered) == 0;
    };
    ForEachMemberByOffset(pDesc, [&](MetaMemberDescription *m) {
        MetaClassDescription *type = m->GetMemberType();
        const uint32_t begin = uint32_t(m->mOffset);
        uncovered(begin, type->mClassSize);
        if (equal) {
            MetaOpEquivalenceData member;
            member.mpOther = b + begin;
            PerformMetaOperation(a + begin, type, m, eMetaOpEquivalence, &MetaOperation_EquivalenceDefault, &member);
            equal = member.mbEqual;
        }
        covered = std::max(covered, begin + type->mClassSize);
    });
    uncovered(pDesc->mClassSize, pDesc->mClassSize);
    return equal;
}

} // namespace

int MetaOperation_EquivalenceDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    if (pObj != nullptr && data->mpOther != nullptr && HoldsPadding(pDesc)) {
        data->mbEqual = EqualButPadding(static_cast<char *>(pObj), static_cast<const char *>(data->mpOther), pDesc);
        return eMetaOpFail;
    }
    data->mbEqual = pObj != nullptr && data->mpOther != nullptr && pDesc != nullptr &&
                    std::memcmp(pObj, data->mpOther, pDesc->mClassSize) == 0;
    return eMetaOpFail;
}

int MetaOperation_EquivalenceMemberwise(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
    if (data == nullptr || pDesc == nullptr)
        return eMetaOpFail;
    data->mbEqual = pObj != nullptr && data->mpOther != nullptr;
    for (MetaMemberDescription *m = pDesc->mpFirstMember; m != nullptr && data->mbEqual; m = m->mpNextMember) {
        MetaOpEquivalenceData member;
        member.mpOther = static_cast<const char *>(data->mpOther) + m->mOffset;
        PerformMetaOperation(static_cast<char *>(pObj) + m->mOffset, m->GetMemberType(), m, eMetaOpEquivalence,
                             &MetaOperation_EquivalenceDefault, &member);
        data->mbEqual = member.mbEqual;
    }
    return eMetaOpSucceed;
}

int MetaOperation_ObjectStateDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    auto *data = static_cast<MetaOpObjectStateData *>(pUserData);
    if (pDesc == nullptr || data == nullptr)
        return eMetaOpFail;
    if ((pDesc->mFlags & eMetaClassNoObjectState) || (pContext != nullptr && (pContext->mFlags & eMetaMemberNoObjectState)))
        return eMetaOpSucceed;
    if (data->mbTrace)
        MetaWriteConsole("State\n");
    bool ok = true;
    for (MetaMemberDescription *m = pDesc->mpFirstMember; m != nullptr; m = m->mpNextMember) {
        MetaClassDescription *type = m->GetMemberType();
        if (type == nullptr || (type->mFlags & eMetaClassNoObjectState) || (m->mFlags & eMetaMemberNoObjectState))
            continue;
        void *member = pObj != nullptr ? static_cast<char *>(pObj) + m->mOffset : nullptr;
        int r = PerformMetaOperation(member, type, m, eMetaOpObjectState, &MetaOperation_ObjectStateDefault, data);
        ok = ok && r != eMetaOpFail;
    }
    if (data->mbTrace) {
        String line = String("State after - ") + pDesc->GetTypeName();
        if (pContext != nullptr && pContext->mpName != nullptr)
            line = line + ":" + pContext->mpName;
        line = line + " - " + String::FromUInt64(data->mCrc) + "\n";
        MetaWriteConsole(line.c_str());
    }
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

int MetaOperation_ComparisonDefault(void *, MetaClassDescription *pDesc, MetaMemberDescription *, void *) {
    WarnOnce("Need to implement MetaOperation_Comparison for \"%s\"", pDesc);
    return eMetaOpFail;
}

int MetaOperation_ArithmeticDefault(void *, MetaClassDescription *pDesc, MetaMemberDescription *, void *) {
    WarnOnce("Need to implement MetaOperation_Arithmetic for \"%s\"", pDesc);
    return eMetaOpFail;
}

int MetaOperation_CollectTypedDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    auto *data = static_cast<MetaOpCollectTypedData *>(pUserData);
    if (data == nullptr || pDesc == nullptr)
        return eMetaOpFail;
    if (pDesc == data->mpWantedType)
        return data->Add(pObj) ? eMetaOpSucceed : eMetaOpFail;
    if ((data->mFlags & eMetaCollectDerived) && pDesc->IsDerivedFrom(data->mpWantedType)) {
        void *base = pDesc->CastToBase(pObj, data->mpWantedType);
        return data->Add(base) ? eMetaOpSucceed : eMetaOpFail;
    }
    return PerformOperationOnMembers(pObj, pDesc, pContext, eMetaOpCollectTyped, &MetaOperation_CollectTypedDefault, pUserData);
}

int MetaOperation_DlgObjIDWalkDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    return PerformOperationOnMembers(pObj, pDesc, pContext, eMetaOpDlgObjIDWalk, &MetaOperation_DlgObjIDWalkDefault, pUserData);
}

int MetaOperation_GetObjectNameDefault(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pUserData != nullptr)
        *static_cast<String *>(pUserData) = "K7 Object";
    return eMetaOpFail;
}
