// Element storage shared by DCArray<T> and DArray<T>: blocks of element slots on the engine heap,
// the relocation of constructed elements between blocks, and ArrayBody<T>, the {size, capacity,
// storage} record both arrays are made of. Invariants: a block made here holds exactly the
// requested number of slots; in an ArrayBody 0 <= mSize <= mCapacity, slots below mSize hold
// constructed elements and the others none, and mpStorage is null exactly when mCapacity is 0.
#pragma once

#include "Core/Heap.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace ArrayStorage {

// The largest slot count an array accepts: its byte size must fit a signed 32-bit count, the
// size field of the engine's stored forms and of its heap accounting.
template <class T> constexpr int32_t MaxSlots() { return int32_t(0x7FFFFFFF / sizeof(T)); }

// A block of n slots, or null when n is 0 or less, too large, or the heap has no memory.
template <class T> T *Allocate(int64_t n) {
    if (n <= 0 || n > MaxSlots<T>())
        return nullptr;
    return static_cast<T *>(Heap::Alloc(size_t(n) * sizeof(T)));
}

template <class T> void Free(T *block) { Heap::Free(block); }

template <class T> void DestroyRange(T *first, int32_t count) {
    if constexpr (!std::is_trivially_destructible_v<T>) {
        for (int32_t i = 0; i < count; ++i)
            first[i].~T();
    }
}

// Constructs count elements at dst from the ones at src (moved when that cannot throw, copied
// otherwise) and destroys the sources. Trivially copyable elements move as plain bytes.
template <class T> void Relocate(T *dst, T *src, int32_t count) {
    if (count <= 0)
        return;
    if constexpr (std::is_trivially_copyable_v<T>) {
        std::memcpy(static_cast<void *>(dst), static_cast<const void *>(src), size_t(count) * sizeof(T));
    } else {
        for (int32_t i = 0; i < count; ++i)
            ::new (static_cast<void *>(dst + i)) T(std::move_if_noexcept(src[i]));
        DestroyRange(src, count);
    }
}

// Copy-constructs count elements at dst from src (the sources stay).
template <class T> void CopyRange(T *dst, const T *src, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        ::new (static_cast<void *>(dst + i)) T(src[i]);
}

// Moves the block of an array to one of newCapacity slots, keeping the first
// min(size, newCapacity) elements and destroying the rest. Answers false, changing nothing,
// when the new block cannot be had; a capacity of 0 or less leaves no block.
template <class T> bool Reallocate(T *&storage, int32_t &size, int32_t &capacity, int64_t newCapacity) {
    T *block = nullptr;
    if (newCapacity > 0) {
        block = Allocate<T>(newCapacity);
        if (block == nullptr)
            return false;
    } else {
        newCapacity = 0;
    }
    int32_t kept = size < newCapacity ? size : int32_t(newCapacity);
    Relocate(block, storage, kept);
    DestroyRange(storage + kept, size - kept);
    Free(storage);
    storage = block;
    size = kept;
    capacity = int32_t(newCapacity);
    return true;
}

} // namespace ArrayStorage

template <class T> class ArrayBody {
public:
    int32_t mSize = 0;
    int32_t mCapacity = 0;
    T *mpStorage = nullptr;

    ArrayBody() = default;
    // A copy takes the source's capacity (a negative one counts as 0) and copies its elements.
    ArrayBody(const ArrayBody &other) { CopyFrom(other); }
    ArrayBody(ArrayBody &&other) noexcept { TakeFrom(other); }
    ~ArrayBody() { Release(); }

    ArrayBody &operator=(const ArrayBody &other) {
        if (this != &other) {
            ArrayBody copy(other);
            Release();
            TakeFrom(copy);
        }
        return *this;
    }
    ArrayBody &operator=(ArrayBody &&other) noexcept {
        if (this != &other) {
            Release();
            TakeFrom(other);
        }
        return *this;
    }

    int32_t GetSize() const { return mSize; }
    int32_t GetCapacity() const { return mCapacity; }
    bool IsEmpty() const { return mSize == 0; }

    T &operator[](int32_t i) { return mpStorage[i]; }
    const T &operator[](int32_t i) const { return mpStorage[i]; }
    T *begin() { return mpStorage; }
    T *end() { return mpStorage + mSize; }
    const T *begin() const { return mpStorage; }
    const T *end() const { return mpStorage + mSize; }

    // Element i, or null when i is outside the array.
    T *ElementAt(int32_t i) { return (i >= 0 && i < mSize) ? mpStorage + i : nullptr; }
    const T *ElementAt(int32_t i) const { return (i >= 0 && i < mSize) ? mpStorage + i : nullptr; }

    // Grows the capacity by n slots in one step (readers that know the count use this).
    bool GrowBy(int32_t n) {
        if (n <= 0)
            return true;
        return ArrayStorage::Reallocate(mpStorage, mSize, mCapacity, int64_t(mCapacity) + n);
    }

    // Removes element i (checked) by moving the later ones down by assignment.
    bool RemoveAt(int32_t i) {
        if (i < 0 || i >= mSize)
            return false;
        for (int32_t j = i; j + 1 < mSize; ++j)
            mpStorage[j] = std::move(mpStorage[j + 1]);
        --mSize;
        mpStorage[mSize].~T();
        return true;
    }

    // Destroys every element; storage and capacity stay.
    void Clear() {
        ArrayStorage::DestroyRange(mpStorage, mSize);
        mSize = 0;
    }

    // Destroys every element and frees the storage.
    void Release() {
        Clear();
        ArrayStorage::Free(mpStorage);
        mpStorage = nullptr;
        mCapacity = 0;
    }

    // Whether an address lies inside this array's block.
    bool Holds(const void *address) const {
        std::less<const void *> before;
        return mpStorage != nullptr && !before(address, mpStorage) && before(address, mpStorage + mCapacity);
    }

protected:
    // Appends an element, growing by `growth` slots when full; null (nothing added) when the
    // heap has no room. Hot path: the count and the slot are worked out in locals and the count
    // is stored before the element is built, so the element's store cannot force a reload of the
    // count (the build uses -fno-strict-aliasing).
    template <class... Args> T *EmplaceGrowing(int32_t growth, Args &&...args) {
        const int32_t size = mSize;
        if (size == mCapacity)
            return EmplaceAfterGrowth(growth, std::forward<Args>(args)...);
        T *slot = mpStorage + size;
        if constexpr (std::is_nothrow_constructible_v<T, Args &&...>) {
            mSize = size + 1;
            ::new (static_cast<void *>(slot)) T(std::forward<Args>(args)...);
        } else {
            ::new (static_cast<void *>(slot)) T(std::forward<Args>(args)...);
            mSize = size + 1;
        }
        return slot;
    }

private:
    template <class... Args> T *EmplaceAfterGrowth(int32_t growth, Args &&...args) {
        // The arguments may refer into this array: build the element before the block moves.
        T element(std::forward<Args>(args)...);
        if (!GrowBy(growth))
            return nullptr;
        T *slot = mpStorage + mSize;
        ::new (static_cast<void *>(slot)) T(std::move(element));
        ++mSize;
        return slot;
    }

    void CopyFrom(const ArrayBody &other) {
        int32_t capacity = other.mCapacity > 0 ? other.mCapacity : 0;
        if (capacity < other.mSize)
            capacity = other.mSize;
        mpStorage = ArrayStorage::Allocate<T>(capacity);
        if (mpStorage == nullptr)
            return;
        mCapacity = capacity;
        ArrayStorage::CopyRange(mpStorage, other.mpStorage, other.mSize);
        mSize = other.mSize;
    }
    void TakeFrom(ArrayBody &other) {
        mSize = std::exchange(other.mSize, 0);
        mCapacity = std::exchange(other.mCapacity, 0);
        mpStorage = std::exchange(other.mpStorage, nullptr);
    }
};
