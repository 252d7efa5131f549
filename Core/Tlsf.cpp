// Two-level segregated-fit allocation: sizes map to a first-level class (the power of two) and
// one of 32 second-level lists inside it; two bitmaps find a non-empty list of a large enough
// class in constant time, and freed blocks merge with free neighbours at once. Links are 32-bit
// offsets from the control structure, which keeps the control at its established 3180 bytes on
// a 64-bit build.
#include "Core/Tlsf.h"

#include "Core/Heap.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t RoundUp(uint32_t v, uint32_t to) { return (v + to - 1) & ~(to - 1); }

inline int HighestBit(uint32_t v) { return 31 - __builtin_clz(v); }
inline int LowestBit(uint32_t v) { return __builtin_ctz(v); }

// Block sizes have the form 16k + 8: with the 8-byte header in front, the block then ends where
// the next header must start (16k + 8) for the next data to be 16-byte aligned again.
inline uint32_t AdjustRequest(size_t n) {
    const uint32_t size = RoundUp(static_cast<uint32_t>(n) + Tlsf::kHeaderSize, Tlsf::kAlignment) - Tlsf::kHeaderSize;
    return size < Tlsf::kMinBlockSize ? static_cast<uint32_t>(Tlsf::kMinBlockSize) : size;
}

} // namespace

Tlsf *Tlsf::Create(void *memory, size_t bytes) {
    if (bytes < kMinPoolBytes || bytes > kMaxPoolBytes) {
        printf("tlsf_create: Pool size must be between %d and %d bytes.\n", static_cast<int>(kMinPoolBytes),
               static_cast<int>(kMaxPoolBytes));
        return nullptr;
    }
    if (memory == nullptr)
        return nullptr;
    // The control structure needs 4-byte alignment; give up the first bytes when it lacks it.
    uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t end = start + bytes;
    start = (start + 3) & ~uintptr_t(3);
    if (end - start < kControlSize)
        return nullptr;

    Tlsf *tlsf = new (reinterpret_cast<void *>(start)) Tlsf();
    memset(static_cast<void *>(tlsf), 0, sizeof(Tlsf));

    // The first header goes at the first address of the form 16k+8 after the control structure.
    const uintptr_t firstHeader = ((start + kControlSize + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1)) -
                                  kHeaderSize;
    tlsf->mFirstBlock = static_cast<uint32_t>(firstHeader - start);
    tlsf->mEnd = tlsf->mFirstBlock;
    if (firstHeader + kHeaderSize + kMinBlockSize > end)
        return tlsf; // accepted, but too small to hold any block: every request fails

    const uintptr_t room = end - firstHeader - kHeaderSize;
    const uint32_t size = static_cast<uint32_t>(((room - kHeaderSize) & ~(kAlignment - 1)) + kHeaderSize);
    Header *block = tlsf->BlockAt(tlsf->mFirstBlock);
    block->prevPhysical = 0;
    block->sizeAndFlags = size | Header::kFree;
    tlsf->mEnd = tlsf->mFirstBlock + static_cast<uint32_t>(kHeaderSize) + size;
    tlsf->InsertFree(block);
    return tlsf;
}

Tlsf::Header *Tlsf::BlockAt(uint32_t offset) const {
    return reinterpret_cast<Header *>(const_cast<char *>(reinterpret_cast<const char *>(this)) + offset);
}

uint32_t Tlsf::OffsetOf(const Header *block) const {
    return static_cast<uint32_t>(reinterpret_cast<const char *>(block) - reinterpret_cast<const char *>(this));
}

Tlsf::Header *Tlsf::NextPhysical(const Header *block) const {
    const uint32_t next = OffsetOf(block) + static_cast<uint32_t>(kHeaderSize) + block->Size();
    return next < mEnd ? BlockAt(next) : nullptr;
}

void Tlsf::MapInsert(uint32_t size, int &fl, int &sl) {
    if (size < kSmallBlock) {
        fl = 0;
        sl = static_cast<int>(size >> kAlignLog2);
        return;
    }
    const int top = HighestBit(size);
    sl = static_cast<int>((size >> (top - kSlLog2)) ^ (1u << kSlLog2));
    fl = top - (kSlLog2 + kAlignLog2) + 1;
}

Tlsf::Header *Tlsf::FindSuitable(int &fl, int &sl) const {
    uint32_t slMap = mSlBitmap[fl] & (~0u << sl);
    if (slMap == 0) {
        // Nothing in this first-level class: take the smallest non-empty larger class.
        const uint32_t flMap = mFlBitmap & (~0u << (fl + 1));
        if (flMap == 0)
            return nullptr;
        fl = LowestBit(flMap);
        slMap = mSlBitmap[fl];
    }
    sl = LowestBit(slMap);
    return BlockAt(mHeads[fl][sl]);
}

void Tlsf::InsertFree(Header *block) {
    int fl, sl;
    MapInsert(block->Size(), fl, sl);
    const uint32_t offset = OffsetOf(block);
    const uint32_t head = mHeads[fl][sl];
    *block->NextFree() = head;
    *block->PrevFree() = 0;
    if (head != 0)
        *BlockAt(head)->PrevFree() = offset;
    mHeads[fl][sl] = offset;
    mFlBitmap |= 1u << fl;
    mSlBitmap[fl] |= 1u << sl;
}

void Tlsf::RemoveFree(Header *block) {
    int fl, sl;
    MapInsert(block->Size(), fl, sl);
    const uint32_t next = *block->NextFree();
    const uint32_t prev = *block->PrevFree();
    if (next != 0)
        *BlockAt(next)->PrevFree() = prev;
    if (prev != 0) {
        *BlockAt(prev)->NextFree() = next;
        return;
    }
    mHeads[fl][sl] = next;
    if (next == 0) {
        mSlBitmap[fl] &= ~(1u << sl);
        if (mSlBitmap[fl] == 0)
            mFlBitmap &= ~(1u << fl);
    }
}

// Marks a used block free, merges it with free neighbours and files the result.
void Tlsf::ReleaseBlock(Header *block) {
    block->SetFlag(Header::kFree, true);
    if (block->IsPrevFree()) {
        Header *prev = BlockAt(block->prevPhysical);
        RemoveFree(prev);
        prev->SetSize(prev->Size() + static_cast<uint32_t>(kHeaderSize) + block->Size());
        block = prev;
    }
    Header *next = NextPhysical(block);
    if (next != nullptr && next->IsFree()) {
        RemoveFree(next);
        block->SetSize(block->Size() + static_cast<uint32_t>(kHeaderSize) + next->Size());
        next = NextPhysical(block);
    }
    if (next != nullptr) {
        next->prevPhysical = OffsetOf(block);
        next->SetFlag(Header::kPrevFree, true);
    }
    InsertFree(block);
}

// Shrinks a used block to `size` bytes and frees the remainder when it can hold a block.
void Tlsf::TrimUsed(Header *block, uint32_t size) {
    if (block->Size() < size + kHeaderSize + kMinBlockSize)
        return;
    Header *rest = reinterpret_cast<Header *>(block->Data() + size);
    rest->prevPhysical = OffsetOf(block);
    rest->sizeAndFlags = block->Size() - size - static_cast<uint32_t>(kHeaderSize); // used, previous used
    block->SetSize(size);
    if (Header *next = NextPhysical(rest)) {
        next->prevPhysical = OffsetOf(rest);
        next->SetFlag(Header::kPrevFree, false);
    }
    ReleaseBlock(rest);
}

void *Tlsf::Alloc(size_t n) {
    if (n == 0 || n >= kMaxRequest)
        return nullptr;
    uint32_t size = AdjustRequest(n);
    // Round the search up to the start of the next list, so that any block found is big enough.
    uint32_t search = size;
    if (search >= kSmallBlock)
        search += (1u << (HighestBit(search) - kSlLog2)) - 1;
    int fl, sl;
    MapInsert(search, fl, sl);
    if (fl >= kFlCount)
        return nullptr;
    Header *block = FindSuitable(fl, sl);
    if (block == nullptr)
        return nullptr;
    RemoveFree(block);
    block->SetFlag(Header::kFree, false);
    if (Header *next = NextPhysical(block))
        next->SetFlag(Header::kPrevFree, false);
    TrimUsed(block, size);
    return block->Data();
}

void *Tlsf::Realloc(void *p, size_t n) {
    if (p == nullptr)
        return Alloc(n);
    if (n == 0) {
        Free(p);
        return nullptr;
    }
    if (n >= kMaxRequest)
        return nullptr;
    Header *block = LiveBlock(p);
    if (block == nullptr)
        return nullptr;
    const uint32_t current = block->Size();
    const uint32_t wanted = AdjustRequest(n);
    Header *next = NextPhysical(block);
    if (next != nullptr && next->IsFree() && current + kHeaderSize + next->Size() >= wanted) {
        // Take in the free neighbour, then give back what is not needed.
        RemoveFree(next);
        block->SetSize(current + static_cast<uint32_t>(kHeaderSize) + next->Size());
        if (Header *after = NextPhysical(block)) {
            after->prevPhysical = OffsetOf(block);
            after->SetFlag(Header::kPrevFree, false);
        }
        TrimUsed(block, wanted);
        return p;
    }
    void *moved = Alloc(n);
    if (moved == nullptr) {
        if (wanted > current)
            return nullptr; // the old block stays valid
        TrimUsed(block, wanted);
        return p;
    }
    memcpy(moved, p, current < n ? current : n);
    Free(p);
    return moved;
}

Tlsf::Header *Tlsf::LiveBlock(void *p) const {
    if (!Owns(p) || (reinterpret_cast<uintptr_t>(p) & (kAlignment - 1)) != 0)
        return nullptr;
    Header *block = reinterpret_cast<Header *>(static_cast<char *>(p) - kHeaderSize);
    const uint32_t offset = OffsetOf(block);
    const uint32_t size = block->Size();
    if ((block->sizeAndFlags & (Header::kFree | Header::kSetAside)) != 0 || size % kAlignment != kHeaderSize ||
        uint64_t(offset) + kHeaderSize + size > uint64_t(mEnd))
        return nullptr;
    if (offset == mFirstBlock) {
        if (block->prevPhysical != 0)
            return nullptr;
    } else {
        if (block->prevPhysical < mFirstBlock || block->prevPhysical >= offset ||
            NextPhysical(BlockAt(block->prevPhysical)) != block)
            return nullptr;
    }
    if (const Header *next = NextPhysical(block))
        if (next->prevPhysical != offset || next->IsPrevFree())
            return nullptr;
    return block;
}

bool Tlsf::Free(void *p) {
    if (p == nullptr)
        return true;
    Header *block = LiveBlock(p);
    if (block == nullptr)
        return false;
    ReleaseBlock(block);
    return true;
}

void Tlsf::ReleaseSetAside(void *p) {
    Header *block = reinterpret_cast<Header *>(static_cast<char *>(p) - kHeaderSize);
    block->SetFlag(Header::kSetAside, false);
    ReleaseBlock(block);
}

size_t Tlsf::GetBlockSize(const void *p) {
    if (p == nullptr)
        return 0;
    return reinterpret_cast<const Header *>(static_cast<const char *>(p) - kHeaderSize)->Size();
}

bool Tlsf::Owns(const void *p) const {
    const char *base = reinterpret_cast<const char *>(this);
    const char *c = static_cast<const char *>(p);
    return c >= base + mFirstBlock + kHeaderSize && c < base + mEnd;
}

size_t Tlsf::GetFreeBytes() const {
    size_t total = 0;
    for (uint32_t at = mFirstBlock; at < mEnd;) {
        const Header *block = BlockAt(at);
        if (block->IsFree())
            total += block->Size();
        at += static_cast<uint32_t>(kHeaderSize) + block->Size();
    }
    return total;
}

size_t Tlsf::GetLargestFreeBlock() const {
    if (mFlBitmap == 0)
        return 0;
    const int fl = HighestBit(mFlBitmap);
    const int sl = HighestBit(mSlBitmap[fl]);
    size_t largest = 0;
    for (uint32_t at = mHeads[fl][sl]; at != 0; at = *BlockAt(at)->NextFree())
        if (BlockAt(at)->Size() > largest)
            largest = BlockAt(at)->Size();
    return largest;
}

bool Tlsf::CheckConsistency() const {
    // Physical walk: headers chain, flags mirror the neighbours, no two free blocks touch.
    uint32_t freeBlocks = 0;
    uint32_t previous = 0;
    bool previousFree = false;
    uint32_t at = mFirstBlock;
    while (at < mEnd) {
        Header *block = BlockAt(at);
        const uint32_t size = block->Size();
        if (size < kMinBlockSize || size % kAlignment != kHeaderSize)
            return false;
        if (at != mFirstBlock && block->prevPhysical != previous)
            return false;
        if (block->IsPrevFree() != previousFree)
            return false;
        if (block->IsFree()) {
            if (previousFree || (block->sizeAndFlags & Header::kSetAside) != 0)
                return false;
            ++freeBlocks;
        }
        previousFree = block->IsFree();
        previous = at;
        at += static_cast<uint32_t>(kHeaderSize) + size;
    }
    if (at != mEnd)
        return false;

    // List walk: each listed block is free, maps to its list, and the back links agree.
    uint32_t listed = 0;
    for (int fl = 0; fl < kFlCount; ++fl) {
        if (((mFlBitmap >> fl) & 1u) != (mSlBitmap[fl] != 0 ? 1u : 0u))
            return false;
        for (int sl = 0; sl < kSlCount; ++sl) {
            const bool bit = ((mSlBitmap[fl] >> sl) & 1u) != 0;
            if (bit != (mHeads[fl][sl] != 0))
                return false;
            uint32_t expectedPrev = 0;
            for (uint32_t entry = mHeads[fl][sl]; entry != 0; entry = *BlockAt(entry)->NextFree()) {
                if (entry < mFirstBlock || entry >= mEnd || ++listed > freeBlocks)
                    return false;
                Header *block = BlockAt(entry);
                int mappedFl, mappedSl;
                MapInsert(block->Size(), mappedFl, mappedSl);
                if (!block->IsFree() || mappedFl != fl || mappedSl != sl || *block->PrevFree() != expectedPrev)
                    return false;
                expectedPrev = entry;
            }
        }
    }
    return listed == freeBlocks;
}

// ---- TlsfArena ------------------------------------------------------------------------------

bool TlsfArena::Create(int kind, void *first, void *last) {
    mTlsf = nullptr;
    mQuickBlocks = 0;
    for (void *&head : mQuick)
        head = nullptr;
    if (first == nullptr || last <= first)
        return false;
    const size_t size = static_cast<size_t>(static_cast<char *>(last) - static_cast<char *>(first));
    Tlsf *tlsf = Tlsf::Create(first, size);
    if (tlsf == nullptr)
        return false;
    mKind = kind;
    mTlsf = tlsf;
    mSize = size;
    mBytesUsed = Tlsf::kControlSize;
    mFirst = static_cast<const char *>(first);
    mLast = static_cast<const char *>(last);
    return true;
}

void TlsfArena::FlushQuickLists() {
    for (void *&head : mQuick) {
        for (void *p = head; p != nullptr;) {
            void *next;
            memcpy(&next, p, sizeof next);
            mTlsf->ReleaseSetAside(p);
            p = next;
        }
        head = nullptr;
    }
    mQuickBlocks = 0;
}

void *TlsfArena::AllocChecked(size_t n) {
    if (mTlsf == nullptr)
        return nullptr;
    void *p = mTlsf->Alloc(n);
    if (p == nullptr && mQuickBlocks != 0) {
        // The room may be held on the quick lists: merge it back and look again.
        FlushQuickLists();
        p = mTlsf->Alloc(n);
    }
    if (p != nullptr)
        mBytesUsed += Tlsf::GetBlockSize(p) + kBlockCost;
    return p;
}

void *TlsfArena::Realloc(void *p, size_t n) {
    if (mTlsf == nullptr)
        return nullptr;
    if (p == nullptr)
        return Alloc(n);
    if (!mTlsf->Owns(p)) {
        MemoryMessage(0, "TlsfArena::Realloc: %p is not a block of this arena.\n", p);
        return nullptr;
    }
    if (n == 0) {
        // Freeing goes through the checks of Free, so a block that is not live is refused and
        // leaves the figures alone.
        Free(p);
        return nullptr;
    }
    if (!mTlsf->IsLiveBlock(p))
        return nullptr;
    const size_t oldCost = Tlsf::GetBlockSize(p) + kBlockCost;
    void *q = mTlsf->Realloc(p, n);
    if (q == nullptr && mQuickBlocks != 0) {
        // No room to grow: the room may be held on the quick lists.
        FlushQuickLists();
        q = mTlsf->Realloc(p, n);
    }
    if (q == nullptr)
        return nullptr; // failed: the old block and the figures are unchanged
    mBytesUsed = mBytesUsed - oldCost + Tlsf::GetBlockSize(q) + kBlockCost;
    return q;
}

void TlsfArena::FreeChecked(void *p) {
    if (p == nullptr || mTlsf == nullptr)
        return;
    const size_t cost = mTlsf->Owns(p) ? Tlsf::GetBlockSize(p) + kBlockCost : 0;
    if (!mTlsf->Free(p)) {
        MemoryMessage(0, "TlsfArena::Free: %p is not a live block of this arena.\n", p);
        return;
    }
    mBytesUsed -= cost;
}

float TlsfArena::GetUsedFraction() const {
    return mSize == 0 ? 0.0f : static_cast<float>(mBytesUsed) / static_cast<float>(mSize);
}

bool TlsfArena::Contains(const void *p) const {
    const char *c = static_cast<const char *>(p);
    return mFirst != nullptr && c >= mFirst && c <= mLast - 1;
}

size_t TlsfArena::GetBlockSize(const void *p) const {
    return mTlsf != nullptr && mTlsf->Owns(p) ? Tlsf::GetBlockSize(p) : 0;
}
