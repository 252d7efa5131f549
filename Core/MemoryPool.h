// Named pools of fixed-size blocks. A pool is a list of chunks, each one heap block carved into
// equal blocks with an embedded free list; the size-class pools "Block8" to "Block1024" form a
// ladder that FindPoolForSize searches. A chunk hands out its blocks in address order from its
// untouched end until released blocks make a free list, so a new chunk costs no writes to its
// memory. Invariants: a released block holds the 32-bit byte offset of the next block of its
// chunk's free list and the marker 0x12345678; a block's marker word is 0 when it is handed out;
// blocks of the untouched end were never handed out and hold nothing of the pool's; every
// chunk's free count equals the length of its free list plus the blocks of its untouched end.
#pragma once

#include <cstddef>
#include <cstdint>

class MemoryPool {
public:
    static constexpr uint32_t kFreeMarker = 0x12345678;
    static constexpr int32_t kMinBlockSize = 8; // the link and the marker
    static constexpr size_t kLargestSizeClass = 1024;

    // Creates a pool and its first chunk (with block memory when initialBlocks > 0). A pool with
    // growthBlocks == 0 never grows: when full it hands out heap blocks. `sizeClass` puts the
    // pool in the size-ordered ladder. The name is only kept for messages.
    MemoryPool(const char *name, int32_t blockSize, int32_t initialBlocks, int32_t growthBlocks,
               bool sizeClass = false);
    // Destroys every chunk and leaves both global lists.
    ~MemoryPool();
    MemoryPool(const MemoryPool &) = delete;
    MemoryPool &operator=(const MemoryPool &) = delete;

    // A block of the pool's size; the class name callers pass is not used. Null only when the heap
    // has no memory for a new chunk (or a heap block).
    void *Alloc(const char *className = nullptr);
    // Takes a block back. False, changing nothing, when a growing pool does not own p or when p
    // is already free; a pool that never grows sends blocks it does not own to the heap. Null is
    // accepted and ignored (true).
    bool Free(void *p);
    // Whether p lies inside one of this pool's chunks.
    bool Owns(const void *p) const;

    // Gives back every completely free chunk except the first of the chunk list.
    void Trim();
    // Trims every pool, in creation order. The frame calls it once; the object cache after
    // unloading resources.
    static void TrimAll();

    // The first ladder pool whose block size is at least n; null when n exceeds 1024.
    static MemoryPool *FindPoolForSize(size_t n);
    // Block from / to the ladder for objects of n bytes; larger objects use the heap. Free needs
    // the same n that Alloc was given.
    static void *AllocSized(size_t n);
    static void FreeSized(void *p, size_t n);

    const char *GetName() const { return mName; }
    int32_t GetBlockSize() const { return mBlockSize; }
    int32_t GetChunkCount() const { return mChunkCount; }
    int32_t GetGrowthBlocks() const { return mGrowthBlocks; }
    // Sum over chunks of blocks × block size, and of used blocks × block size.
    size_t GetTotalBytes() const;
    size_t GetBytesInUse() const;

    // The global registry in creation order, for reports and tests.
    static MemoryPool *GetFirstPool();
    static int32_t GetPoolCount();
    MemoryPool *GetNextPool() const { return mRegistryNext; }

private:
    struct Chunk;

    Chunk *CreateChunk(int32_t blocks);
    void DestroyChunk(Chunk *chunk);
    void LinkFirst(Chunk *chunk);
    void Unlink(Chunk *chunk);
    Chunk *FindChunk(const void *p) const;
    Chunk *NextWithFree(Chunk *from) const;
    void IndexInsert(Chunk *chunk);
    void IndexRemove(Chunk *chunk);

    MemoryPool *mRegistryPrev = nullptr;
    MemoryPool *mRegistryNext = nullptr;
    MemoryPool *mSizePrev = nullptr;
    MemoryPool *mSizeNext = nullptr;
    bool mInSizeList = false;
    int32_t mChunkCount = 0;
    Chunk *mFirstChunk = nullptr;
    Chunk *mLastChunk = nullptr;
    Chunk *mFreeHint = nullptr;      // the chunk of the last release
    Chunk *mFirstWithFree = nullptr; // the first chunk of the list with a free block
    int32_t mChunksWithFree = 0;
    uint64_t mLinkCount = 0;
    struct IndexEntry {
        const char *memory;
        Chunk *chunk;
    };
    IndexEntry *mIndex = nullptr; // chunks with memory, by address
    // Releases into a pool of many chunks: the chunk last found for each of kPageCacheSlots
    // address pages (4 KB), checked before the index is searched; made once the pool has more
    // than kPageCacheFrom chunks.
    static constexpr int32_t kPageCacheSlots = 256;
    static constexpr int32_t kPageCacheFrom = 4;
    Chunk **mPageCache = nullptr;
    int32_t mIndexCount = 0;
    int32_t mIndexCapacity = 0;
    bool mIndexUsable = true;
    int32_t mBlockSize = 0;
    int mSizeShift = 0;          // block size = 2^mSizeShift × odd
    uint32_t mSizeOddInverse = 1; // odd⁻¹ modulo 2^32
    uint32_t mSizeOddLimit = 0;   // (2^32 − 1) / odd
    int32_t mInitialBlocks = 0;
    int32_t mGrowthBlocks = 0;
    const char *mName = nullptr;
};
