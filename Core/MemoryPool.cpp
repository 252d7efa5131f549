// Fixed-size pools: chunk lists with embedded free lists, the global registry of pools in
// creation order and the size-ordered ladder. Free blocks link by a 32-bit offset into their chunk
// (not by address) so that the 8-byte blocks of "Block8" hold both the link and the marker on a
// 64-bit build. Pools are used on the main thread and have no lock.
#include "Core/MemoryPool.h"

#include "Core/Heap.h"

#include <cstring>
#include <new>

struct MemoryPool::Chunk {
    Chunk *prev;
    Chunk *next;
    char *freeHead; // first block of the free list, null when none
    char *untouched; // first block never handed out; it and every block after it are free
    int32_t blockSize;
    bool ownsMemory;
    int32_t blockCount;
    int32_t freeCount;
    char *memory;    // blockCount × blockSize bytes
    char *memoryEnd; // memory + blockCount × blockSize
    uint64_t order;  // grows with each chunk linked, so a larger order is nearer the list's head

    bool Contains(const void *p) const {
        const char *c = static_cast<const char *>(p);
        return c >= memory && c < memoryEnd;
    }
};

namespace {

// A free block's link is the byte offset of the next free block from the chunk's memory (which
// needs no division to compute); this value ends the list.
constexpr uint32_t kEndOfList = 0xFFFFFFFFu;
constexpr size_t kMaxChunkBytes = kEndOfList;

// Blocks of odd sizes are not 4-byte aligned, so the two words are read and written bytewise.
inline uint32_t ReadWord(const char *at) {
    uint32_t v;
    memcpy(&v, at, sizeof(v));
    return v;
}
inline void WriteWord(char *at, uint32_t v) { memcpy(at, &v, sizeof(v)); }

constinit MemoryPool *sRegistryFirst = nullptr;
constinit MemoryPool *sRegistryLast = nullptr;
constinit int32_t sRegistryCount = 0;
constinit MemoryPool *sSizeFirst = nullptr;
constinit MemoryPool *sSizeLast = nullptr;

// The ladder is built on first use, so pools and classes in other files may look it up from
// their own static initialisers whatever the order of static construction.
struct SizeClassPools {
    MemoryPool pools[10]{
        {"Block8", 8, 1024, 1024, true},     {"Block12", 12, 5120, 1024, true},
        {"Block16", 16, 5120, 1024, true},   {"Block24", 24, 2048, 1024, true},
        {"Block40", 40, 16384, 1024, true},  {"Block56", 56, 4096, 1024, true},
        {"Block96", 96, 512, 512, true},     {"Block192", 192, 256, 256, true},
        {"Block512", 512, 128, 128, true},   {"Block1024", 1024, 64, 64, true},
    };
};

void EnsureSizeClassPools() {
    // Never destroyed: objects held by other statics (callbacks, weak slots) are still released
    // into these pools while the process exits, after function-local statics are gone.
    static SizeClassPools *ladder = new SizeClassPools;
    (void)ladder;
}

} // namespace

MemoryPool::MemoryPool(const char *name, int32_t blockSize, int32_t initialBlocks, int32_t growthBlocks,
                       bool sizeClass)
    : mBlockSize(blockSize), mInitialBlocks(initialBlocks < 0 ? 0 : initialBlocks),
      mGrowthBlocks(growthBlocks < 0 ? 0 : growthBlocks), mName(name != nullptr ? name : "") {
    if (mBlockSize < kMinBlockSize) {
        mBlockSize = kMinBlockSize;
        MemoryMessage(0, "MemoryPool \"%s\": block size %d raised to %d.\n", mName, blockSize, kMinBlockSize);
    }
    // Constants of the division-free test "offset is a multiple of the block size": with
    // size = 2^shift × odd, x is a multiple exactly when its low shift bits are 0 and
    // (x >> shift) × odd⁻¹ (mod 2^32) does not exceed (2^32 − 1) / odd.
    uint32_t odd = static_cast<uint32_t>(mBlockSize);
    mSizeShift = __builtin_ctz(odd);
    odd >>= mSizeShift;
    uint32_t inverse = odd; // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 5; ++i)
        inverse *= 2u - odd * inverse;
    mSizeOddInverse = inverse;
    mSizeOddLimit = 0xFFFFFFFFu / odd;

    // Registry: appended in creation order.
    mRegistryPrev = sRegistryLast;
    if (sRegistryLast != nullptr)
        sRegistryLast->mRegistryNext = this;
    else
        sRegistryFirst = this;
    sRegistryLast = this;
    ++sRegistryCount;

    // Ladder: after every pool whose block size is not larger.
    if (sizeClass) {
        mInSizeList = true;
        MemoryPool *after = sSizeLast;
        while (after != nullptr && after->mBlockSize > mBlockSize)
            after = after->mSizePrev;
        mSizePrev = after;
        mSizeNext = after != nullptr ? after->mSizeNext : sSizeFirst;
        if (mSizePrev != nullptr)
            mSizePrev->mSizeNext = this;
        else
            sSizeFirst = this;
        if (mSizeNext != nullptr)
            mSizeNext->mSizePrev = this;
        else
            sSizeLast = this;
    }

    if (Chunk *first = CreateChunk(mInitialBlocks))
        LinkFirst(first);
}

MemoryPool::~MemoryPool() {
    while (mFirstChunk != nullptr) {
        Chunk *chunk = mFirstChunk;
        Unlink(chunk);
        DestroyChunk(chunk);
    }
    Heap::Free(mIndex);
    mIndex = nullptr;
    mIndexCapacity = 0;
    mIndexCount = 0;
    Heap::Free(mPageCache);
    mPageCache = nullptr;
    if (mRegistryPrev != nullptr)
        mRegistryPrev->mRegistryNext = mRegistryNext;
    else
        sRegistryFirst = mRegistryNext;
    if (mRegistryNext != nullptr)
        mRegistryNext->mRegistryPrev = mRegistryPrev;
    else
        sRegistryLast = mRegistryPrev;
    --sRegistryCount;

    if (mInSizeList) {
        if (mSizePrev != nullptr)
            mSizePrev->mSizeNext = mSizeNext;
        else
            sSizeFirst = mSizeNext;
        if (mSizeNext != nullptr)
            mSizeNext->mSizePrev = mSizePrev;
        else
            sSizeLast = mSizePrev;
    }
}

MemoryPool::Chunk *MemoryPool::CreateChunk(int32_t blocks) {
    Chunk *chunk = static_cast<Chunk *>(Heap::Alloc(sizeof(Chunk)));
    if (chunk == nullptr)
        return nullptr;
    chunk = new (chunk) Chunk{nullptr, nullptr, nullptr, nullptr, mBlockSize, true, 0, 0, nullptr, nullptr, 0};
    if (blocks <= 0)
        return chunk;
    const size_t bytes = static_cast<size_t>(blocks) * static_cast<size_t>(mBlockSize);
    if (bytes >= kMaxChunkBytes) {
        MemoryMessage(0, "MemoryPool \"%s\": a chunk of %d blocks is too large.\n", mName, blocks);
        Heap::Free(chunk);
        return nullptr;
    }
    chunk->memory = static_cast<char *>(Heap::Alloc(bytes));
    if (chunk->memory == nullptr) {
        Heap::Free(chunk);
        return nullptr;
    }
    chunk->memoryEnd = chunk->memory + bytes;
    chunk->blockCount = blocks;
    chunk->freeCount = blocks;
    // The blocks are handed out from the untouched end until released ones make a free list:
    // a new chunk writes nothing into its memory, so the pages of blocks never used (most of
    // the large initial chunks at start-up) are never touched.
    chunk->freeHead = nullptr;
    chunk->untouched = chunk->memory;
    return chunk;
}

void MemoryPool::DestroyChunk(Chunk *chunk) {
    if (mFreeHint == chunk)
        mFreeHint = nullptr;
    if (mPageCache != nullptr)
        for (int32_t i = 0; i < kPageCacheSlots; ++i)
            if (mPageCache[i] == chunk)
                mPageCache[i] = nullptr;
    if (chunk->ownsMemory)
        Heap::Free(chunk->memory);
    chunk->~Chunk();
    Heap::Free(chunk);
}

// The address index: the chunks that have memory, sorted by address, so that a release finds its
// chunk by binary search however many chunks a pool grew. Without memory for the index (the heap
// is exhausted) releases fall back to walking the chunk list. A pool of more than a few chunks
// also remembers, per address page, the chunk last found there: releases in a random order over
// many chunks (a ring of live blocks) then mostly skip the search. An entry is only a guess,
// checked against the chunk's bounds, and is cleared when its chunk is destroyed.
void MemoryPool::IndexInsert(Chunk *chunk) {
    if (chunk->memory == nullptr || !mIndexUsable)
        return;
    if (mIndexCount == mIndexCapacity) {
        const int32_t capacity = mIndexCapacity == 0 ? 8 : mIndexCapacity * 2;
        IndexEntry *grown = static_cast<IndexEntry *>(Heap::Alloc(sizeof(IndexEntry) * static_cast<size_t>(capacity)));
        if (grown == nullptr) {
            Heap::Free(mIndex);
            mIndex = nullptr;
            mIndexCount = mIndexCapacity = 0;
            mIndexUsable = false;
            return;
        }
        if (mIndexCount > 0)
            memcpy(grown, mIndex, sizeof(IndexEntry) * static_cast<size_t>(mIndexCount));
        Heap::Free(mIndex);
        mIndex = grown;
        mIndexCapacity = capacity;
    }
    int32_t at = mIndexCount;
    while (at > 0 && mIndex[at - 1].memory > chunk->memory) {
        mIndex[at] = mIndex[at - 1];
        --at;
    }
    mIndex[at] = {chunk->memory, chunk};
    ++mIndexCount;
    if (mIndexCount > kPageCacheFrom && mPageCache == nullptr) {
        mPageCache = static_cast<Chunk **>(Heap::Alloc(sizeof(Chunk *) * kPageCacheSlots));
        if (mPageCache != nullptr)
            memset(mPageCache, 0, sizeof(Chunk *) * kPageCacheSlots);
    }
}

void MemoryPool::IndexRemove(Chunk *chunk) {
    for (int32_t i = 0; i < mIndexCount; ++i) {
        if (mIndex[i].chunk == chunk) {
            memmove(mIndex + i, mIndex + i + 1, sizeof(IndexEntry) * static_cast<size_t>(mIndexCount - i - 1));
            --mIndexCount;
            return;
        }
    }
}

void MemoryPool::LinkFirst(Chunk *chunk) {
    IndexInsert(chunk);
    chunk->order = ++mLinkCount;
    if (chunk->freeCount > 0) {
        ++mChunksWithFree;
        mFirstWithFree = chunk; // it now precedes every other chunk
    }
    chunk->prev = nullptr;
    chunk->next = mFirstChunk;
    if (mFirstChunk != nullptr)
        mFirstChunk->prev = chunk;
    else
        mLastChunk = chunk;
    mFirstChunk = chunk;
    ++mChunkCount;
}

void MemoryPool::Unlink(Chunk *chunk) {
    IndexRemove(chunk);
    if (chunk->freeCount > 0) {
        --mChunksWithFree;
        if (mFirstWithFree == chunk)
            mFirstWithFree = NextWithFree(chunk->next);
    }
    if (chunk->prev != nullptr)
        chunk->prev->next = chunk->next;
    else
        mFirstChunk = chunk->next;
    if (chunk->next != nullptr)
        chunk->next->prev = chunk->prev;
    else
        mLastChunk = chunk->prev;
    chunk->prev = chunk->next = nullptr;
    --mChunkCount;
}

MemoryPool::Chunk *MemoryPool::FindChunk(const void *p) const {
    // Releases tend to come in runs into the same chunk; try the last one first.
    if (mFreeHint != nullptr && mFreeHint->Contains(p))
        return mFreeHint;
    if (!mIndexUsable) {
        for (Chunk *chunk = mFirstChunk; chunk != nullptr; chunk = chunk->next)
            if (chunk->Contains(p))
                return chunk;
        return nullptr;
    }
    if (mIndexCount == 0)
        return nullptr;
    Chunk **cached = nullptr;
    if (mPageCache != nullptr) {
        cached = mPageCache + ((reinterpret_cast<uintptr_t>(p) >> 12) & (kPageCacheSlots - 1));
        if (*cached != nullptr && (*cached)->Contains(p))
            return *cached;
    }
    // The last chunk whose memory starts at or below p is the only candidate. Written without
    // branches on the comparison (a conditional move), because release addresses are random.
    const char *c = static_cast<const char *>(p);
    const IndexEntry *base = mIndex;
    for (int32_t n = mIndexCount; n > 1;) {
        const int32_t half = n / 2;
        base = base[half].memory <= c ? base + half : base;
        n -= half;
    }
    if (!base->chunk->Contains(p))
        return nullptr;
    if (cached != nullptr)
        *cached = base->chunk;
    return base->chunk;
}

bool MemoryPool::Owns(const void *p) const { return FindChunk(p) != nullptr; }

MemoryPool::Chunk *MemoryPool::NextWithFree(Chunk *from) const {
    if (mChunksWithFree == 0)
        return nullptr;
    while (from != nullptr && from->freeCount == 0)
        from = from->next;
    return from;
}

// Hot path: the first chunk of the list that has a free block (kept up to date, so no walk),
// then a pop from its free list.
void *MemoryPool::Alloc(const char *) {
    Chunk *chunk = mFirstWithFree;
    if (chunk == nullptr) {
        if (mGrowthBlocks == 0)
            return Heap::Alloc(static_cast<size_t>(mBlockSize));
        chunk = CreateChunk(mGrowthBlocks);
        if (chunk == nullptr)
            return nullptr;
        LinkFirst(chunk);
    }
    char *block = chunk->freeHead;
    if (block != nullptr) {
        const uint32_t next = ReadWord(block);
        chunk->freeHead = next == kEndOfList ? nullptr : chunk->memory + next;
    } else {
        block = chunk->untouched;
        chunk->untouched += mBlockSize;
    }
    WriteWord(block + 4, 0);
    if (--chunk->freeCount == 0) {
        --mChunksWithFree;
        mFirstWithFree = NextWithFree(chunk->next);
    }
    return block;
}

bool MemoryPool::Free(void *p) {
    if (p == nullptr)
        return true;
    Chunk *chunk = FindChunk(p);
    if (chunk == nullptr) {
        if (mGrowthBlocks > 0)
            return false;
        Heap::Free(p); // a block that Alloc took from the heap while the pool was full
        return true;
    }
    mFreeHint = chunk;
    char *block = static_cast<char *>(p);
    const uint32_t offset = static_cast<uint32_t>(block - chunk->memory);
    const bool lowBitsClear = (offset & ((1u << mSizeShift) - 1u)) == 0;
    if (!lowBitsClear || (offset >> mSizeShift) * mSizeOddInverse > mSizeOddLimit) {
        MemoryMessage(0, "MemoryPool \"%s\": %p is not the start of a block.\n", mName, p);
        return false;
    }
    // A block of the untouched end was never handed out: releasing it is a second release too.
    if (block >= chunk->untouched) {
        MemoryMessage(0, "MemoryPool \"%s\": block %p released twice.\n", mName, p);
        return false;
    }
    // The marker only hints at a double release (a live block may hold the same bytes); the free
    // list settles it. Releasing a block twice would otherwise tie the free list into a loop.
    if (ReadWord(block + 4) == kFreeMarker) {
        for (char *free = chunk->freeHead; free != nullptr;) {
            if (free == block) {
                MemoryMessage(0, "MemoryPool \"%s\": block %p released twice.\n", mName, p);
                return false;
            }
            const uint32_t next = ReadWord(free);
            free = next == kEndOfList ? nullptr : chunk->memory + next;
        }
    }
    const uint32_t head =
        chunk->freeHead == nullptr ? kEndOfList : static_cast<uint32_t>(chunk->freeHead - chunk->memory);
    WriteWord(block, head);
    WriteWord(block + 4, kFreeMarker);
    chunk->freeHead = block;
    if (chunk->freeCount++ == 0) {
        ++mChunksWithFree;
        if (mFirstWithFree == nullptr || chunk->order > mFirstWithFree->order)
            mFirstWithFree = chunk;
    }
    return true;
}

void MemoryPool::Trim() {
    if (mFirstChunk == nullptr)
        return;
    for (Chunk *chunk = mFirstChunk->next; chunk != nullptr;) {
        Chunk *next = chunk->next;
        if (chunk->freeCount == chunk->blockCount) {
            Unlink(chunk);
            DestroyChunk(chunk);
        }
        chunk = next;
    }
}

void MemoryPool::TrimAll() {
    for (MemoryPool *pool = sRegistryFirst; pool != nullptr; pool = pool->mRegistryNext)
        pool->Trim();
}

MemoryPool *MemoryPool::FindPoolForSize(size_t n) {
    if (n > kLargestSizeClass)
        return nullptr;
    EnsureSizeClassPools();
    for (MemoryPool *pool = sSizeFirst; pool != nullptr; pool = pool->mSizeNext)
        if (static_cast<size_t>(pool->mBlockSize) >= n)
            return pool;
    return nullptr;
}

void *MemoryPool::AllocSized(size_t n) {
    if (MemoryPool *pool = FindPoolForSize(n))
        return pool->Alloc();
    return Heap::Alloc(n);
}

void MemoryPool::FreeSized(void *p, size_t n) {
    if (p == nullptr)
        return;
    if (MemoryPool *pool = FindPoolForSize(n)) {
        if (!pool->Free(p))
            MemoryMessage(0, "MemoryPool \"%s\": %p was not allocated from this pool.\n", pool->mName, p);
        return;
    }
    Heap::Free(p);
}

size_t MemoryPool::GetTotalBytes() const {
    size_t total = 0;
    for (const Chunk *chunk = mFirstChunk; chunk != nullptr; chunk = chunk->next)
        total += static_cast<size_t>(chunk->blockCount) * static_cast<size_t>(mBlockSize);
    return total;
}

size_t MemoryPool::GetBytesInUse() const {
    size_t total = 0;
    for (const Chunk *chunk = mFirstChunk; chunk != nullptr; chunk = chunk->next)
        total += static_cast<size_t>(chunk->blockCount - chunk->freeCount) * static_cast<size_t>(mBlockSize);
    return total;
}

MemoryPool *MemoryPool::GetFirstPool() { return sRegistryFirst; }
int32_t MemoryPool::GetPoolCount() { return sRegistryCount; }
