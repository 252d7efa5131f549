// Storage of callback records: the size-class pools for the classes that use them, the engine
// heap for the base class and for records too large for any pool.
#include "Core/Containers/Function.h"

#include "Core/Heap.h"
#include "Core/MemoryPool.h"

namespace CallbackStorage {

void *FindPool(size_t size) { return MemoryPool::FindPoolForSize(size); }

void *Alloc(void *pool, size_t size, const char *tag) {
    void *block = pool != nullptr ? static_cast<MemoryPool *>(pool)->Alloc(tag) : Heap::Alloc(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void Free(void *pool, void *block, size_t) {
    if (block == nullptr)
        return;
    if (pool != nullptr)
        static_cast<MemoryPool *>(pool)->Free(block);
    else
        Heap::Free(block);
}

} // namespace CallbackStorage

void *FunctionBase::operator new(size_t size) { return CallbackStorage::Alloc(nullptr, size, "FunctionBase"); }

void FunctionBase::operator delete(void *block, size_t size) { CallbackStorage::Free(nullptr, block, size); }

bool DeleteEqualCallback(LinkedList<FunctionBase, 0> &list, const FunctionBase &callback) {
    for (FunctionBase *entry = list.GetHead(); entry != nullptr; entry = LinkedList<FunctionBase, 0>::Next(entry)) {
        if (entry != &callback && !entry->IsEqual(callback))
            continue;
        list.Remove(entry);
        if (!entry->IsNotOwned() && entry != &callback)
            delete entry;
        return true;
    }
    return false;
}
