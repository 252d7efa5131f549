// Descriptions of the builtin number types: one static description per type, flags 0x2 and 0x4,
// the type's size, and object functions that zero-construct and copy. Their operations are
// installed by the intrinsic registration steps (IntrinsicOps.cpp).
// Invariant: each builtin has exactly one description; the two spellings of a 64-bit integer
// (long / long long) share one, since both are the same stored type.
#include "Core/Reflection/MetaClassDescription.h"

namespace {

template <class T> MetaClassDescription *IntrinsicDescription() {
    static MetaClassDescription sDesc;
    if (!sDesc.IsInitialized()) {
        MetaInitializeDescriptionOf<T>(&sDesc);
        sDesc.mFlags |= eMetaClassNoBlock | eMetaClassFlag4;
    }
    return &sDesc;
}

} // namespace

template <> MetaClassDescription *GetMetaClassDescription<bool>() { return IntrinsicDescription<bool>(); }
template <> MetaClassDescription *GetMetaClassDescription<char>() { return IntrinsicDescription<char>(); }
template <> MetaClassDescription *GetMetaClassDescription<signed char>() { return IntrinsicDescription<signed char>(); }
template <> MetaClassDescription *GetMetaClassDescription<unsigned char>() { return IntrinsicDescription<unsigned char>(); }
template <> MetaClassDescription *GetMetaClassDescription<short>() { return IntrinsicDescription<short>(); }
template <> MetaClassDescription *GetMetaClassDescription<unsigned short>() { return IntrinsicDescription<unsigned short>(); }
template <> MetaClassDescription *GetMetaClassDescription<int>() { return IntrinsicDescription<int>(); }
template <> MetaClassDescription *GetMetaClassDescription<unsigned int>() { return IntrinsicDescription<unsigned int>(); }
template <> MetaClassDescription *GetMetaClassDescription<Long32>() { return IntrinsicDescription<Long32>(); }
template <> MetaClassDescription *GetMetaClassDescription<ULong32>() { return IntrinsicDescription<ULong32>(); }
template <> MetaClassDescription *GetMetaClassDescription<long>() { return IntrinsicDescription<long>(); }
template <> MetaClassDescription *GetMetaClassDescription<unsigned long>() { return IntrinsicDescription<unsigned long>(); }
template <> MetaClassDescription *GetMetaClassDescription<long long>() { return GetMetaClassDescription<long>(); }
template <> MetaClassDescription *GetMetaClassDescription<unsigned long long>() { return GetMetaClassDescription<unsigned long>(); }
template <> MetaClassDescription *GetMetaClassDescription<float>() { return IntrinsicDescription<float>(); }
template <> MetaClassDescription *GetMetaClassDescription<double>() { return IntrinsicDescription<double>(); }
