// Reflection glue shared by the container templates: the element description (every Ptr<T>
// element is described as Ptr<PtrBase>), the "Baseclass_ContainerInterface" member, the composed
// type names, and the container operations that work through ContainerInterface alone
// (object state 15, equivalence 9, text 10 and 23). Invariant: each container instance installs
// its operations through records private to that instance, so descriptions never share records.
#pragma once

#include "Core/Containers/ContainerInterface.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/TypeName.h"

#include <string>

template <class T> struct MetaTypeName<Ptr<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("class Ptr", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};

template <class T> struct MetaTypeName<WeakPtr<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("class WeakPtr", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};

namespace ContainerMeta {

template <class T> struct ElementOf {
    static MetaClassDescription *Get() { return GetMetaClassDescription<T>(); }
};
// All pointer elements share one description, that of Ptr<PtrBase> (class flag 0x1: stored as
// nothing, so an array of pointers saves its count alone).
template <class T> struct ElementOf<Ptr<T>> {
    static MetaClassDescription *Get() { return GetMetaClassDescription<Ptr<PtrBase>>(); }
};

template <class T> MetaClassDescription *ElementDescription() { return ElementOf<T>::Get(); }

// Marks the description as a container and puts "Baseclass_ContainerInterface" (offset 0,
// member flag 0x10) first in its member chain.
void AddContainerBase(MetaClassDescription *pDesc, MetaMemberDescription *pRecord);

// Appends an int member (the array counts "mSize" and "mCapacity").
void AddIntMember(MetaClassDescription *pDesc, MetaMemberDescription *pRecord, const char *name, int32_t offset);

// The operations below take the container as the object; they reach it through its
// ContainerInterface base, which every container has at offset 0.
int MetaOperation_ObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
int MetaOperation_Equivalence(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
int MetaOperation_FromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
int MetaOperation_ToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);

// Operation 15 over a range of elements of one type, in order, on the same running checksum;
// the logical AND of the answers (the containers that are not ContainerInterfaces use this).
template <class Range> int ObjectStateOfRange(Range &range, MetaClassDescription *pElementDesc, void *pUserData) {
    bool ok = true;
    for (auto &element : range)
        if (PerformMetaOperation(const_cast<void *>(static_cast<const void *>(&element)), pElementDesc, nullptr,
                                 eMetaOpObjectState, &MetaOperation_ObjectStateDefault, pUserData) == eMetaOpFail)
            ok = false;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

// The text of a key through its type's operation 23 (empty when the type cannot print).
String KeyText(const void *pKey, MetaClassDescription *pKeyDescription);

// Byte offset of a member, taken from a live object so that classes with a virtual table need
// no offsetof.
template <class C, class B, class M> int32_t OffsetOf(const C &object, M B::*member) {
    const B &part = object;
    return int32_t(reinterpret_cast<const char *>(&(part.*member)) - reinterpret_cast<const char *>(&object));
}

} // namespace ContainerMeta
