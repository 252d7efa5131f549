// A two-level segregated-fit (TLSF) allocator over a caller's memory, and `TlsfArena`, the
// accounted arena built on it. Invariants: the control structure sits at the start of the memory
// and is exactly 3180 bytes; blocks tile the rest with an 8-byte header each; no two physically
// adjacent blocks are both free; block sizes have the form 16k + 8; every free block is on the list its size maps to, and a bitmap
// bit is set exactly when its list is non-empty. Handed-out blocks are 16-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>

class Tlsf {
public:
    // Figures of the control structure and the accepted memory sizes. They are the engine's
    // established figures and are checked and printed as such.
    static constexpr uint32_t kControlSize = 3180;
    static constexpr uint32_t kMinPoolBytes = kControlSize + 12;         // 3192
    static constexpr uint32_t kMaxPoolBytes = kControlSize + 0x40000000; // 1073745004
    // Requests of this size or more (and of 0 bytes) are refused.
    static constexpr size_t kMaxRequest = 0x40000000;
    static constexpr size_t kAlignment = 16;
    static constexpr size_t kHeaderSize = 8;
    static constexpr size_t kMinBlockSize = 8; // room for the two free-list links

    // Places a TLSF over [memory, memory + bytes). Prints "tlsf_create: Pool size must be between
    // 3192 and 1073745004 bytes.\n" on standard output and answers null when bytes is outside
    // that range. The answer is the control structure, which lives at the start of the memory;
    // the memory stays the caller's, and destroying the TLSF means dropping the memory.
    static Tlsf *Create(void *memory, size_t bytes);

    // A block of at least n bytes, or null (n == 0, n >= kMaxRequest, or no room).
    void *Alloc(size_t n);
    // Resizes in place when the physically next block is free and the two hold the new size;
    // otherwise allocates, copies min(old, new) bytes and frees. A null p allocates; n == 0
    // frees and answers null. Shrinking never fails: without room elsewhere it trims in place.
    void *Realloc(void *p, size_t n);
    // Returns a block; null is ignored. Answers false, changing nothing, for a pointer that is
    // not a live block of this TLSF (outside it, misaligned, or already free).
    bool Free(void *p);

    // The usable size of a block handed out by a TLSF (its header's size without the flags).
    static size_t GetBlockSize(const void *p);
    // Whether p lies in this TLSF's block area.
    bool Owns(const void *p) const;
    // Bytes of all free blocks, and the largest single free block.
    size_t GetFreeBytes() const;
    size_t GetLargestFreeBlock() const;
    // Walks every block and list and answers whether all invariants above hold.
    bool CheckConsistency() const;

private:
    static constexpr int kAlignLog2 = 4;
    static constexpr int kSlLog2 = 5;
    static constexpr int kSlCount = 1 << kSlLog2;
    static constexpr int kFlCount = 24;
    // Sizes below this all map to first-level class 0, one list per 16-byte size.
    static constexpr uint32_t kSmallBlock = 1u << (kSlLog2 + kAlignLog2);

    struct Header;

    Tlsf() = default;

    Header *BlockAt(uint32_t offset) const;
    uint32_t OffsetOf(const Header *block) const;
    Header *NextPhysical(const Header *block) const;
    // The header in front of p is a live block this arena handed out: its size has the block
    // form, it ends inside the arena, and both physical neighbours link back to it. Releasing
    // anything else (an interior pointer, a stale one) would corrupt the free lists.
    Header *LiveBlock(void *p) const;
    static void MapInsert(uint32_t size, int &fl, int &sl);
    Header *FindSuitable(int &fl, int &sl) const;
    void InsertFree(Header *block);
    void RemoveFree(Header *block);
    void ReleaseBlock(Header *block);
    void TrimUsed(Header *block, uint32_t size);

    // Every link is a 32-bit offset from the start of the control structure; 0 means none.
    uint32_t mFlBitmap;
    uint32_t mSlBitmap[kFlCount];
    uint32_t mHeads[kFlCount][kSlCount];
    uint32_t mFirstBlock;
    uint32_t mEnd;
};

static_assert(sizeof(Tlsf) == Tlsf::kControlSize, "the control structure keeps its established size");

// An accounted TLSF over memory that belongs to its owner (the script manager builds its Lua
// pool on one). Invariant: bytes used = 3180 + the sum over live blocks of (block size + 16).
class TlsfArena {
public:
    TlsfArena() = default;
    TlsfArena(const TlsfArena &) = delete;
    TlsfArena &operator=(const TlsfArena &) = delete;

    // Creates the arena over [first, last); false (and no arena) when the TLSF refuses the size.
    bool Create(int kind, void *first, void *last);
    bool IsCreated() const { return mTlsf != nullptr; }

    void *Alloc(size_t n);
    void *Realloc(void *p, size_t n);
    void Free(void *p);

    float GetUsedFraction() const;
    bool Contains(const void *p) const;
    size_t GetBlockSize(const void *p) const;

    int GetKind() const { return mKind; }
    size_t GetSize() const { return mSize; }
    size_t GetBytesUsed() const { return mBytesUsed; }
    Tlsf *GetTlsf() const { return mTlsf; }

private:
    static constexpr size_t kBlockCost = 16; // what each live block adds to the bytes used

    int mKind = 0;
    Tlsf *mTlsf = nullptr;
    size_t mSize = 0;
    size_t mBytesUsed = 0;
    const char *mFirst = nullptr;
    const char *mLast = nullptr;
};
