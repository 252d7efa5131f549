// Weak-pointer slots and their pool. Invariant: a slot returns to the pool exactly when both its
// object is gone and its weak count is 0, whichever happens last.
#include "Core/Containers/WeakPtr.h"

#include "Core/MemoryPool.h"

#include <new>

MemoryPool &WeakPointerSlot::GetPool() {
    // Never destroyed: weak pointers and weakly referenced objects may outlive every static.
    static MemoryPool *pool = new MemoryPool("WeakPointerSlot", int32_t(sizeof(WeakPointerSlot)), 1536, 256);
    return *pool;
}

WeakPointerSlot *WeakPointerSlot::Acquire(WeakPointerID *object) {
    if (object == nullptr)
        return nullptr;
    WeakPointerSlot *slot = object->mpWeakPointerSlot;
    if (slot != nullptr) {
        ++slot->mWeakCount;
        return slot;
    }
    void *memory = GetPool().Alloc("WeakPointerSlot");
    if (memory == nullptr)
        return nullptr;
    slot = ::new (memory) WeakPointerSlot{object, 1};
    object->mpWeakPointerSlot = slot;
    return slot;
}

void WeakPointerSlot::Release(WeakPointerSlot *slot) {
    if (slot == nullptr)
        return;
    if (--slot->mWeakCount <= 0 && slot->mpObject == nullptr)
        GetPool().Free(slot);
}

WeakPointerID::~WeakPointerID() {
    WeakPointerSlot *slot = mpWeakPointerSlot;
    if (slot == nullptr)
        return;
    mpWeakPointerSlot = nullptr;
    if (slot->mWeakCount > 0)
        slot->mpObject = nullptr;
    else
        WeakPointerSlot::GetPool().Free(slot);
}
