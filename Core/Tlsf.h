// A two-level segregated-fit (TLSF) allocator over a caller's memory, and `TlsfArena`, the
// accounted arena built on it. Invariants: the control structure sits at the start of the memory
// and is exactly 3180 bytes; blocks tile the rest with an 8-byte header each; no two physically
// adjacent blocks are both free; block sizes have the form 16k + 8; every free block is on the list its size maps to, and a bitmap
// bit is set exactly when its list is non-empty. Handed-out blocks are 16-byte aligned. A block
// set aside (see SetAside) is used as far as the lists and merging go, and can be neither freed
// nor resized until it is taken back or released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
    // Whether p is a live block of this TLSF (handed out, not freed, not set aside).
    bool IsLiveBlock(void *p) const { return LiveBlock(p) != nullptr; }
    // Bytes of all free blocks, and the largest single free block.
    size_t GetFreeBytes() const;
    size_t GetLargestFreeBlock() const;
    // Walks every block and list and answers whether all invariants above hold.
    bool CheckConsistency() const;

    // Setting blocks aside, for a caller that keeps freed blocks of a few sizes for their next
    // request (TlsfArena's quick lists). When p is a live block of at most maxSize bytes, marks
    // it set aside and answers its size; otherwise answers 0 and changes nothing (the caller then
    // takes the checked path). The check reads only p's header and the next block's, which the
    // caller's own use of the block has usually brought into the cache.
    uint32_t SetAside(void *p, uint32_t maxSize);
    // Makes a set-aside block live again.
    static void TakeBack(void *p);
    // Frees a set-aside block (it merges with its free neighbours as any freed block does).
    void ReleaseSetAside(void *p);

private:
    static constexpr int kAlignLog2 = 4;
    static constexpr int kSlLog2 = 5;
    static constexpr int kSlCount = 1 << kSlLog2;
    static constexpr int kFlCount = 24;
    // Sizes below this all map to first-level class 0, one list per 16-byte size.
    static constexpr uint32_t kSmallBlock = 1u << (kSlLog2 + kAlignLog2);

    // A block: an 8-byte header, then the user data. A header sits at an address of the form
    // 16k+8 so the data is 16-byte aligned; every block size has the form 16k+8, so the next
    // header keeps that form and merging two blocks (a + 8 + b) keeps it too. Free blocks keep
    // their list links in the first 8 bytes of their data.
    struct Header {
        uint32_t prevPhysical; // offset of the physically previous block (0 for the first)
        // Size of the data in bytes; bit 0: free; bit 1: previous block free; bit 2: set aside.
        uint32_t sizeAndFlags;

        static constexpr uint32_t kFree = 1;
        static constexpr uint32_t kPrevFree = 2;
        static constexpr uint32_t kSetAside = 4;
        static constexpr uint32_t kFlags = kFree | kPrevFree | kSetAside;
        // Bit 3 is set in every size (16k + 8).
        static constexpr uint32_t kSizeForm = 8;

        uint32_t Size() const { return sizeAndFlags & ~kFlags; }
        void SetSize(uint32_t size) { sizeAndFlags = size | (sizeAndFlags & kFlags); }
        bool IsFree() const { return (sizeAndFlags & kFree) != 0; }
        bool IsPrevFree() const { return (sizeAndFlags & kPrevFree) != 0; }
        void SetFlag(uint32_t flag, bool on) { sizeAndFlags = on ? (sizeAndFlags | flag) : (sizeAndFlags & ~flag); }
        char *Data() { return reinterpret_cast<char *>(this) + kHeaderSize; }
        uint32_t *NextFree() { return reinterpret_cast<uint32_t *>(Data()); }
        uint32_t *PrevFree() { return reinterpret_cast<uint32_t *>(Data()) + 1; }
    };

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

// Written for the free path of the script pool: a few compares on two headers, no list work.
inline uint32_t Tlsf::SetAside(void *p, uint32_t maxSize) {
    const uintptr_t data = reinterpret_cast<uintptr_t>(p);
    // Below the control structure the offset wraps to a huge value, so one compare covers both ends.
    const uintptr_t offset = data - kHeaderSize - reinterpret_cast<uintptr_t>(this);
    if ((data & (kAlignment - 1)) != 0 || offset < mFirstBlock || offset >= mEnd)
        return 0;
    Header *block = reinterpret_cast<Header *>(data - kHeaderSize);
    const uint32_t sizeAndFlags = block->sizeAndFlags;
    const uint32_t size = sizeAndFlags & ~Header::kFlags;
    // Used, not set aside, of the block form, small enough.
    if ((sizeAndFlags & (Header::kFree | Header::kSetAside | Header::kSizeForm)) != Header::kSizeForm ||
        size > maxSize)
        return 0;
    // The next block must link back to this one; the last block takes the checked path.
    const uintptr_t nextOffset = offset + kHeaderSize + size;
    if (nextOffset >= mEnd)
        return 0;
    const Header *next = reinterpret_cast<const Header *>(data + size);
    if (next->prevPhysical != offset || next->IsPrevFree())
        return 0;
    block->sizeAndFlags = sizeAndFlags | Header::kSetAside;
    return size;
}

inline void Tlsf::TakeBack(void *p) {
    reinterpret_cast<Header *>(static_cast<char *>(p) - kHeaderSize)->sizeAndFlags &= ~Header::kSetAside;
}

// An accounted TLSF over memory that belongs to its owner (the script manager builds its Lua
// pool on one). Invariant: bytes used = 3180 + the sum over live blocks of (block size + 16).
//
// Freed blocks of up to kQuickMax bytes wait on a list per size (the quick lists) for the next
// request of their size, set aside in the TLSF rather than merged: the scripts free and allocate
// the same few small sizes all the time, and a list pop or push costs a few instructions where
// the TLSF's search, split and merge cost several times that. A block on a quick list is not
// live: it leaves the bytes used when it is pushed and comes back when it is popped, so the
// accounting is the same as without the lists. Every block a request gets has the size the TLSF
// would give it (16k + 8, the request rounded up), whichever path serves it. Before a request
// fails for want of room, the lists are flushed into the TLSF (where their blocks merge) and the
// request is tried again.
class TlsfArena {
public:
    // The largest request (and block size) the quick lists serve, and their number: one list
    // per block size 16k + 8 from 8 to kQuickMax.
    static constexpr size_t kQuickMax = 1016;
    static constexpr size_t kQuickLists = (kQuickMax >> 4) + 1;

    TlsfArena() = default;
    TlsfArena(const TlsfArena &) = delete;
    TlsfArena &operator=(const TlsfArena &) = delete;

    // Creates the arena over [first, last); false (and no arena) when the TLSF refuses the size.
    bool Create(int kind, void *first, void *last);
    bool IsCreated() const { return mTlsf != nullptr; }

    // A block of at least n bytes, or null (n == 0, too large, or no room even after a flush).
    void *Alloc(size_t n) {
        if (void *p = TakeQuick(n))
            return p;
        return AllocChecked(n);
    }
    // A block for n bytes from its quick list, or null when that list is empty (or n is 0 or
    // above kQuickMax): the whole of the fast path, for callers with their own slow path.
    void *TakeQuick(size_t n) {
        // 0 wraps to the largest size.
        if (n - 1 >= kQuickMax)
            return nullptr;
        const size_t list = (n + 7) >> 4; // the block size (n + 8 rounded up to 16) - 8, over 16
        void *p = mQuick[list];
        if (p == nullptr)
            return nullptr;
        void *next;
        std::memcpy(&next, p, sizeof next);
        mQuick[list] = next;
        --mQuickBlocks;
        Tlsf::TakeBack(p);
        mBytesUsed += (list << 4) + Tlsf::kHeaderSize + kBlockCost;
        return p;
    }
    void *Realloc(void *p, size_t n);
    // Returns a block; null is ignored, and anything that is not a live block is reported and
    // refused.
    void Free(void *p) {
        if (mTlsf != nullptr) {
            if (const uint32_t size = mTlsf->SetAside(p, kQuickMax)) {
                const size_t list = size >> 4;
                std::memcpy(p, &mQuick[list], sizeof(void *));
                mQuick[list] = p;
                ++mQuickBlocks;
                mBytesUsed -= size + kBlockCost;
                return;
            }
        }
        FreeChecked(p);
    }
    // Hands every block waiting on the quick lists back to the TLSF.
    void FlushQuickLists();
    // The number of blocks waiting on the quick lists.
    size_t GetQuickBlocks() const { return mQuickBlocks; }

    float GetUsedFraction() const;
    bool Contains(const void *p) const;
    size_t GetBlockSize(const void *p) const;

    int GetKind() const { return mKind; }
    size_t GetSize() const { return mSize; }
    size_t GetBytesUsed() const { return mBytesUsed; }
    Tlsf *GetTlsf() const { return mTlsf; }

private:
    static constexpr size_t kBlockCost = 16; // what each live block adds to the bytes used

    void *AllocChecked(size_t n);
    void FreeChecked(void *p);

    int mKind = 0;
    Tlsf *mTlsf = nullptr;
    size_t mSize = 0;
    size_t mBytesUsed = 0;
    const char *mFirst = nullptr;
    const char *mLast = nullptr;
    size_t mQuickBlocks = 0;
    void *mQuick[kQuickLists] = {};
};
