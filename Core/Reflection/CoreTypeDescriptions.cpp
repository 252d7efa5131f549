// Descriptions of the core value types whose classes live elsewhere (String, Symbol, Vector2)
// and of Flags: flags, member lists in stored order, and the operations their getters install.
// The serialisers (operation 20) of these types are installed by the meta-stream code.
// Also the core's part of the start-up registration, with the one list of the core's types.
// Invariant: member offsets are the real offsets of the fields they name.
#include <cstddef>
#include <cstring>

#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/SArray.h"
#include "Core/DateStamp.h"
#include "Core/Containers/Set.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Color.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Range.h"
#include "Core/Math/Rect.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/DebugString.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Reflection/BinaryBuffer.h"
#include "Core/Reflection/EnumBase.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaRegistration.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/PropertyValue.h"
#include "Core/Reflection/ToolProps.h"
#include "Core/String.h"
#include "Core/PerfCounter.h"
#include "Core/Symbol.h"
#include "Core/UID.h"

namespace {

// The getter pattern for a type that cannot carry its own builder.
template <class T> MetaClassDescription *DescribeForeign(void (*build)(MetaClassDescription *)) {
    static MetaClassDescription sDesc;
    if (!sDesc.IsInitialized()) {
        MetaInitializeDescriptionOf<T>(&sDesc);
        build(&sDesc);
    }
    return &sDesc;
}

// --- Symbol ---------------------------------------------------------------------------------

int SymbolEquivalence(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    data->mbEqual = pObj != nullptr && data->mpOther != nullptr &&
                    static_cast<const Symbol *>(pObj)->mCrc64 == static_cast<const Symbol *>(data->mpOther)->mCrc64;
    return eMetaOpSucceed;
}

int SymbolConvertFrom(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    auto *data = static_cast<MetaOpConvertFromData *>(pUserData);
    if (pObj == nullptr || data == nullptr || data->mpFrom == nullptr)
        return eMetaOpFail;
    if (data->mpFromDescription == GetMetaClassDescription<String>()) {
        *static_cast<Symbol *>(pObj) = Symbol(*static_cast<const String *>(data->mpFrom));
        return eMetaOpSucceed;
    }
    return MetaOperation_ConvertFromDefault(pObj, pDesc, pContext, pUserData);
}

// A Symbol keeps no text: it prints as the empty text.
int SymbolToString(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pUserData != nullptr)
        *static_cast<String *>(pUserData) = Symbol::EmptyString();
    return eMetaOpSucceed;
}

int SymbolFromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpSucceed;
    *static_cast<Symbol *>(pObj) = pUserData != nullptr ? Symbol(*static_cast<const String *>(pUserData)) : Symbol();
    return eMetaOpSucceed;
}

void BuildSymbol(MetaClassDescription *pDesc) {
    pDesc->mFlags |= 0x400000 | eMetaClassNoBlock;
    static MetaMemberDescription sCrc;
    sCrc.Init("mCrc64", offsetof(Symbol, mCrc64), &GetMetaClassDescription<uint64_t>);
    pDesc->AddMember(&sCrc);
    InstallMetaOperation<Symbol, eMetaOpEquivalence>(pDesc, &SymbolEquivalence);
    InstallMetaOperation<Symbol, eMetaOpConvertFrom>(pDesc, &SymbolConvertFrom);
    InstallMetaOperation<Symbol, eMetaOpToString>(pDesc, &SymbolToString);
    InstallMetaOperation<Symbol, eMetaOpFromString>(pDesc, &SymbolFromString);
}

// --- String ---------------------------------------------------------------------------------

void BuildString(MetaClassDescription *pDesc) { pDesc->mFlags |= eMetaClassFlag4; }

// --- Vector2 --------------------------------------------------------------------------------

// Equal when the squared distance is below 1e-6: positions that differ only by float noise
// compare equal.
int Vector2Equivalence(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    if (pObj == nullptr || data->mpOther == nullptr) {
        data->mbEqual = false;
        return eMetaOpSucceed;
    }
    const auto *a = static_cast<const Vector2 *>(pObj);
    const auto *b = static_cast<const Vector2 *>(data->mpOther);
    const float dx = a->x - b->x, dy = a->y - b->y;
    data->mbEqual = dx * dx + dy * dy < 1e-6f;
    return eMetaOpSucceed;
}

void BuildVector2(MetaClassDescription *pDesc) {
    pDesc->mFlags |= eMetaClassNoBlock | eMetaClassFlag4;
    static MetaMemberDescription sX, sY;
    sX.Init("x", offsetof(Vector2, x), &GetMetaClassDescription<float>);
    sY.Init("y", offsetof(Vector2, y), &GetMetaClassDescription<float>);
    pDesc->AddMember(&sX);
    pDesc->AddMember(&sY);
    InstallMetaOperation<Vector2, eMetaOpEquivalence>(pDesc, &Vector2Equivalence);
}

// --- Flags ----------------------------------------------------------------------------------

// Only an int source converts: its 32-bit word is copied. Any other type fails quietly and leaves
// the flag word unchanged.
int FlagsConvertFrom(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpConvertFromData *>(pUserData);
    if (pObj == nullptr || data == nullptr || data->mpFrom == nullptr)
        return eMetaOpFail;
    MetaClassDescription *from = data->mpFromDescription;
    if (from == GetMetaClassDescription<int>()) {
        std::memcpy(pObj, data->mpFrom, sizeof(uint32_t));
        return eMetaOpSucceed;
    }
    return eMetaOpFail;
}

// Operation 4 of Flags has nothing to do for a plain word.
int FlagsOperation4(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

} // namespace

void Flags::InitMetaClassDescription(MetaClassDescription *pDesc) {
    pDesc->mFlags |= eMetaClassNoBlock;
    pDesc->mpVTable = GetMetaClassDescription<int>()->mpVTable;
    static MetaMemberDescription sFlags;
    sFlags.Init("mFlags", offsetof(Flags, mFlags), &GetMetaClassDescription<int>);
    pDesc->AddMember(&sFlags);
    InstallMetaOperation<Flags, eMetaOpConvertFrom>(pDesc, &FlagsConvertFrom);
    InstallMetaOperation<Flags, 4>(pDesc, &FlagsOperation4);
}

template <> MetaClassDescription *GetMetaClassDescription<Symbol>() {
    return DescribeForeign<Symbol>(&BuildSymbol);
}
template <> MetaClassDescription *GetMetaClassDescription<String>() {
    return DescribeForeign<String>(&BuildString);
}
template <> MetaClassDescription *GetMetaClassDescription<Vector2>() {
    return DescribeForeign<Vector2>(&BuildVector2);
}

void InitializeCoreMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        InitializeIntrinsicMetaOperations();
        break;
    case MetaRegistrationPhase::eTypes:
        // The core's entries of the engine's type list, in that list's order ...
        MetaRegisterTypes<Color, DCArray<bool>, DCArray<Color>, DCArray<DCArray<String>>, DCArray<float>, DCArray<int>,
                          DCArray<String>, DCArray<Vector3>, Map<String, bool>, Map<String, float>, Map<String, int>,
                          Map<String, String>, Map<Symbol, Symbol>, Map<String, DCArray<String>>, Map<String, Vector3>,
                          Polar, Rect, Set<String>, Symbol, TRange<float>, UID::Generator, UID::Owner, Vector2,
                          Vector3>();
        // ... then the other core types that files and scripts name.
        MetaRegisterTypes<bool, char, unsigned char, short, unsigned short, int, unsigned int, Long32, ULong32, uint64_t,
                          float, double, String, DebugString, Flags, PropertyValue, BinaryBuffer, ToolProps, EnumBase,
                          Quaternion, Transform, BoundingBox, Sphere, TRange<ULong32>, ContainerInterface, Ptr<PtrBase>>();
        MetaRegisterTypes<SArray<int, 3>, SArray<int, 4>, SArray<float, 3>, SArray<float, 4>, SArray<unsigned short, 3>,
                          SArray<ULong32, 3>, SArray<TRange<float>, 3>>();
        // Date stamps and the performance counters with their child maps.
        MetaRegisterTypes<DateStamp, PerfCounter, PerfCounter::ChildCallInfo, PerfCounter *, PerfCounter::ChildMap>();
        MetaRegisterTypes<DCArray<unsigned short>, DCArray<TRange<ULong32>>, Map<Symbol, bool>, Map<Symbol, int>,
                          Map<Symbol, float>, Map<int, String>, Map<int, bool>, Set<int>, Set<Symbol>, DArray<int>>();
        break;
    case MetaRegistrationPhase::eResources:
        break; // the core has no resource types
    }
}
