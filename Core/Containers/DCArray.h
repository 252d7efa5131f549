// DCArray<T>: the engine's reflected growable array, a ContainerInterface over a block of element
// slots on the engine heap. When full it grows by max(capacity, 4) slots (0, 4, 8, 16, ...), so
// appends take amortised constant time.
// Invariants: those of ArrayBody (0 <= mSize <= mCapacity, slots below mSize constructed, no
// storage without capacity), and the ContainerInterface base comes first. Every access through
// ContainerInterface checks its index, so no index reaches a slot outside the elements.
#pragma once

#include "Core/Containers/ArrayStorage.h"
#include "Core/Containers/ContainerInterface.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/SerializeContainers.h"

#include <cstdint>
#include <utility>

template <class T> class DCArray : public ContainerInterface, public ArrayBody<T> {
    using Body = ArrayBody<T>;

public:
    using Body::mCapacity;
    using Body::mpStorage;
    using Body::mSize;

    DCArray() = default;
    DCArray(const DCArray &other) : ContainerInterface(), Body(other) {}
    DCArray(DCArray &&other) noexcept : ContainerInterface(), Body(std::move(other)) {}
    ~DCArray() override = default;

    DCArray &operator=(const DCArray &other) {
        Body::operator=(other);
        return *this;
    }
    DCArray &operator=(DCArray &&other) noexcept {
        Body::operator=(std::move(other));
        return *this;
    }

    // Appends an element and answers it, or null (nothing added) when the heap has no room.
    template <class... Args> T *Emplace(Args &&...args) {
        return this->EmplaceGrowing(GrowthStep(), std::forward<Args>(args)...);
    }
    bool Add(const T &value) { return Emplace(value) != nullptr; }
    bool Add(T &&value) { return Emplace(std::move(value)) != nullptr; }

    // ---- ContainerInterface ------------------------------------------------------------------

    MetaClassDescription *GetElementClassDescription() override { return ContainerMeta::ElementDescription<T>(); }
    int GetNumElements() const override { return mSize; }
    String GetElementName(int index) override { return IndexName(index); }
    void *GetElement(int index) override { return this->ElementAt(index); }

    // n == 0 empties the array and keeps its storage; otherwise the capacity grows by n and the
    // count becomes n, default-constructing new elements or destroying the surplus ones.
    bool Resize(int n) override {
        if (n < 0)
            return false;
        if (n == 0) {
            this->Clear();
            return true;
        }
        if (!this->GrowBy(n))
            return false;
        for (int32_t i = mSize; i < n; ++i)
            ::new (static_cast<void *>(mpStorage + i)) T();
        if (n < mSize)
            ArrayStorage::DestroyRange(mpStorage + n, mSize - n);
        mSize = n;
        return true;
    }

    void ClearElements() override { this->Clear(); }

    // An index at or past the end removes the last element; a negative one removes nothing.
    bool RemoveElement(int index) override {
        if (mSize == 0 || index < 0)
            return false;
        return this->RemoveAt(index < mSize ? index : mSize - 1);
    }

    // Inserts at `index` (0 inserts at the front, the count appends); any other index is refused.
    bool AddElement(int index, const void *key, const void *value, MetaClassDescription *valueDescription) override {
        if (index < 0 || index > mSize)
            return false;
        // The value may be one of this array's own elements, which growth would move.
        if (value != nullptr && this->Holds(value)) {
            T copy(*static_cast<const T *>(value));
            return AddElement(index, key, &copy, valueDescription);
        }
        if (mSize == mCapacity && !this->GrowBy(GrowthStep()))
            return false;
        ::new (static_cast<void *>(mpStorage + mSize)) T();
        ++mSize;
        for (int32_t j = mSize - 1; j > index; --j)
            mpStorage[j] = std::move(mpStorage[j - 1]);
        return SetElement(index, key, value, valueDescription);
    }

    // Slot `index` takes the value, or the default value when there is none.
    bool SetElement(int index, const void *, const void *value, MetaClassDescription *) override {
        if (index < 0 || index >= mSize)
            return false;
        if (value != nullptr)
            mpStorage[index] = *static_cast<const T *>(value);
        else
            mpStorage[index] = T();
        return true;
    }

    // ---- description ---------------------------------------------------------------------------

    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        ContainerSerializer<DCArray>::Install(pDesc); // the saved form, operation 20
        static MetaMemberDescription sBase, sSize, sCapacity;
        const DCArray probe;
        ContainerMeta::AddContainerBase(pDesc, &sBase);
        ContainerMeta::AddIntMember(pDesc, &sSize, "mSize", ContainerMeta::OffsetOf(probe, &Body::mSize));
        ContainerMeta::AddIntMember(pDesc, &sCapacity, "mCapacity", ContainerMeta::OffsetOf(probe, &Body::mCapacity));
        InstallMetaOperation<DCArray, eMetaOpObjectState>(pDesc, &ContainerMeta::MetaOperation_ObjectState);
        InstallMetaOperation<DCArray, eMetaOpEquivalence>(pDesc, &ContainerMeta::MetaOperation_Equivalence);
        InstallMetaOperation<DCArray, eMetaOpFromString>(pDesc, &ContainerMeta::MetaOperation_FromString);
        InstallMetaOperation<DCArray, eMetaOpToString>(pDesc, &ContainerMeta::MetaOperation_ToString);
    }

private:
    // A full array grows by max(capacity, 4) slots.
    int32_t GrowthStep() const { return mCapacity > 4 ? mCapacity : 4; }
};

template <class T> struct MetaTypeName<DCArray<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("class DCArray", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};
