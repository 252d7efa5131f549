// ScriptMemory: where the blocks of the script state live. Small blocks come from a private pool
// (a TLSF arena over one block taken from the engine heap) so that the scripts' many small
// strings, tables and closures neither fragment nor crowd the engine heap; large blocks, and
// small ones while the pool is full, come from the engine heap and are counted separately.
// Invariants: a block's home is decided by its address alone (inside the pool's block or not),
// so freeing needs no header; the main-heap count is the sum of the engine heap's block sizes
// of the script blocks living there; a failed request leaves the old block and both counts as
// they were.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/Tlsf.h"

class ScriptMemory {
public:
    // The pool's size: 5 MB.
    static constexpr size_t kPoolBytes = 0x500000;
    // Requests of this size or more go to the engine heap.
    static constexpr size_t kSmallBlockLimit = 4096;
    // Memory counts as low from this many script bytes in the engine heap...
    static constexpr int32_t kMainHeapLowBytes = 0x500000;
    // ...or from this fraction of the pool in use.
    static constexpr float kPoolLowFraction = 0.8f;

    // The engine heap as the allocator sees it (tests put a failing or counting one here).
    struct EngineHeap {
        void *(*mpAlloc)(size_t bytes);
        void (*mpFree)(void *block);
        size_t (*mpGetBlockSize)(const void *block);
    };

    // A memory with a pool of `poolBytes` (taken on the first EnsurePool) over `heap` (the
    // engine heap when null).
    explicit ScriptMemory(size_t poolBytes = kPoolBytes, const EngineHeap *heap = nullptr);
    // Gives the pool's block back; nothing may still live in it.
    ~ScriptMemory();
    ScriptMemory(const ScriptMemory &) = delete;
    ScriptMemory &operator=(const ScriptMemory &) = delete;

    // Takes the pool's block from the engine heap the first time; false when that fails (the
    // script blocks then all go to the engine heap).
    bool EnsurePool();
    bool HasPool() const { return mPool.IsCreated(); }

    // The allocation function of the script state: old block p of oldSize bytes, new size n;
    // the new block, or null (with p untouched) when neither store has room. The two calls the
    // scripts make most, a new small block and a block freed, are written out here so that
    // they cost no call beyond the state's own; everything else takes AllocateGeneral.
    void *Allocate(void *p, size_t oldSize, size_t newSize) {
        if (newSize == oldSize)
            return p;
        if (newSize == 0) {
            Free(p);
            return nullptr;
        }
        if (p == nullptr)
            if (void *q = mPool.TakeQuick(newSize)) // a small block freed earlier
                return q;
        return AllocateGeneral(p, oldSize, newSize);
    }
    // Frees a script block wherever it lives; null is ignored.
    void Free(void *p) {
        if (p == nullptr)
            return;
        if (IsInPool(p))
            mPool.Free(p);
        else
            HeapFree(p);
    }

    // Whether either store runs low (see the constants).
    bool IsMemoryLow() const;
    bool IsInPool(const void *p) const { return mPool.Contains(p); }
    // Script bytes in the engine heap, by the heap's block sizes.
    int32_t GetInMainHeap() const { return mInMainHeap; }
    // The pool's bytes in use (3180 for its control structure, plus each block's size and 16)
    // divided by its size; 0 without a pool.
    float GetPercentUsed() const { return mPool.GetUsedFraction(); }
    const TlsfArena &GetPool() const { return mPool; }
    size_t GetPoolBytes() const { return mPoolBytes; }

private:
    // Allocate's cases past its two fast ones: resizes, large blocks and a full pool.
    void *AllocateGeneral(void *p, size_t oldSize, size_t newSize);
    // A block of n bytes for a request that starts outside the engine heap (null p, or p in the
    // pool): the pool for small sizes while it has room, else the engine heap.
    void *AllocateOutsideHeap(void *p, size_t oldSize, size_t newSize);
    void *HeapAlloc(size_t n);
    void HeapFree(void *p);

    EngineHeap mHeap;
    TlsfArena mPool;
    void *mpPoolBlock = nullptr;
    size_t mPoolBytes;
    int32_t mInMainHeap = 0;
};
