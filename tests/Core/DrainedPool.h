// Test support: a memory pool with every block taken and the heap refusing this thread's
// allocations while an object of this class lives, so that the pool can give no block (a new
// chunk would need the heap). Destruction gives the blocks back and lets the heap serve again.
#pragma once

#include <vector>

#include "Core/Heap.h"
#include "Core/MemoryPool.h"

class DrainedPool {
public:
    explicit DrainedPool(MemoryPool &pool) : mPool(pool) {
        mTaken.reserve(pool.GetTotalBytes() / static_cast<size_t>(pool.GetBlockSize()) + 1);
        mbRefusing = Heap::SetThreadRefusing(true);
        while (mTaken.size() < mTaken.capacity()) {
            void *block = pool.Alloc();
            if (block == nullptr)
                break;
            mTaken.push_back(block);
        }
    }
    ~DrainedPool() {
        Heap::SetThreadRefusing(mbRefusing);
        for (void *block : mTaken)
            mPool.Free(block);
    }
    DrainedPool(const DrainedPool &) = delete;
    DrainedPool &operator=(const DrainedPool &) = delete;

private:
    MemoryPool &mPool;
    std::vector<void *> mTaken;
    bool mbRefusing = false;
};
