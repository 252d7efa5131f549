// DArray<T>: the engine's growable array without a virtual table: a size, a capacity and a block
// of slots on the engine heap. It grows by its capacity, or by 8 slots when it has none.
// Invariant: those of ArrayBody (0 <= mSize <= mCapacity; slots below mSize constructed).
#pragma once

#include "Core/Containers/ArrayStorage.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/SerializeContainers.h"

#include <string>
#include <utility>

template <class T> class DArray : public ArrayBody<T> {
public:
    // Appends an element and answers it, or null (nothing added) when the heap has no room.
    template <class... Args> T *Emplace(Args &&...args) {
        return this->EmplaceGrowing(this->mCapacity > 0 ? this->mCapacity : 8, std::forward<Args>(args)...);
    }
    bool Add(const T &value) { return Emplace(value) != nullptr; }
    bool Add(T &&value) { return Emplace(std::move(value)) != nullptr; }

    // Members "mSize" and "mCapacity"; operation 15 runs over the elements in index order.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        ContainerSerializer<DArray>::Install(pDesc); // the saved form, operation 20
        static MetaMemberDescription sSize, sCapacity;
        const DArray probe;
        ContainerMeta::AddIntMember(pDesc, &sSize, "mSize", ContainerMeta::OffsetOf(probe, &ArrayBody<T>::mSize));
        ContainerMeta::AddIntMember(pDesc, &sCapacity, "mCapacity", ContainerMeta::OffsetOf(probe, &ArrayBody<T>::mCapacity));
        InstallMetaOperation<DArray, eMetaOpObjectState>(pDesc, &ObjectState);
    }

private:
    static int ObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
        return ContainerMeta::ObjectStateOfRange(*static_cast<DArray *>(pObj), ContainerMeta::ElementDescription<T>(),
                                                 pUserData);
    }
};

template <class T> struct MetaTypeName<DArray<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("class DArray", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};
