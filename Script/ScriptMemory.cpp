// The script state's two stores: the TLSF pool for small blocks and the engine heap for the rest.
#include "Script/ScriptMemory.h"

#include <algorithm>
#include <cstring>

#include "Core/Heap.h"

namespace {

const ScriptMemory::EngineHeap kEngineHeap = {&Heap::Alloc, &Heap::Free, &Heap::GetBlockSize};

} // namespace

ScriptMemory::ScriptMemory(size_t poolBytes, const EngineHeap *heap)
    : mHeap(heap != nullptr ? *heap : kEngineHeap), mPoolBytes(poolBytes) {}

ScriptMemory::~ScriptMemory() {
    if (mpPoolBlock != nullptr)
        mHeap.mpFree(mpPoolBlock);
}

bool ScriptMemory::EnsurePool() {
    if (mPool.IsCreated())
        return true;
    if (mpPoolBlock == nullptr)
        mpPoolBlock = mHeap.mpAlloc(mPoolBytes);
    if (mpPoolBlock == nullptr)
        return false;
    return mPool.Create(0, mpPoolBlock, static_cast<char *>(mpPoolBlock) + mPoolBytes);
}

void *ScriptMemory::HeapAlloc(size_t n) {
    void *block = mHeap.mpAlloc(n);
    if (block != nullptr)
        mInMainHeap += static_cast<int32_t>(mHeap.mpGetBlockSize(block));
    return block;
}

void ScriptMemory::HeapFree(void *p) {
    mInMainHeap -= static_cast<int32_t>(mHeap.mpGetBlockSize(p));
    mHeap.mpFree(p);
}

void *ScriptMemory::AllocateOutsideHeap(void *p, size_t oldSize, size_t newSize) {
    if (newSize < kSmallBlockLimit) {
        // A block that stays small stays in the pool; a failed resize keeps p as it was.
        if (void *q = mPool.Realloc(p, newSize))
            return q;
    }
    void *q = HeapAlloc(newSize);
    if (q == nullptr)
        return nullptr;
    if (p != nullptr) {
        std::memcpy(q, p, std::min(oldSize, newSize));
        mPool.Free(p);
    }
    return q;
}

void *ScriptMemory::AllocateGeneral(void *p, size_t oldSize, size_t newSize) {
    if (p == nullptr || IsInPool(p))
        return AllocateOutsideHeap(p, oldSize, newSize);
    // An engine-heap block moves: a block that shrinks below the limit goes into the pool while
    // the pool has room.
    void *q = AllocateOutsideHeap(nullptr, 0, newSize);
    if (q == nullptr)
        return nullptr;
    std::memcpy(q, p, std::min(oldSize, newSize));
    HeapFree(p);
    return q;
}

bool ScriptMemory::IsMemoryLow() const {
    return mInMainHeap >= kMainHeapLowBytes || mPool.GetUsedFraction() >= kPoolLowFraction;
}
