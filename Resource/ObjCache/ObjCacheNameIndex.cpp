// The object cache's name index: the case-folding hash and comparison, and the open-addressing
// table (linear probing, backward-shift removal).
#include "Resource/ObjCache/ObjCacheNameIndex.h"

#include <bit>
#include <cstring>

#include "Resource/ObjCache/HandleObjectInfo.h"

// The tail loads below read a name's last bytes through one overlapping 8-byte load.
static_assert(std::endian::native == std::endian::little, "the name index reads words little-endian");

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t Load8(const char *p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// The first `count` (below 8) bytes as the low bytes of a word, zeros above.
uint64_t LoadShort(const char *p, size_t count) {
    uint64_t word = 0;
    size_t at = 0;
    if ((count & 4) != 0) {
        uint32_t part;
        std::memcpy(&part, p, 4);
        word = part;
        at = 4;
    }
    if ((count & 2) != 0) {
        uint16_t part;
        std::memcpy(&part, p + at, 2);
        word |= static_cast<uint64_t>(part) << (at * 8);
        at += 2;
    }
    if ((count & 1) != 0)
        word |= static_cast<uint64_t>(static_cast<unsigned char>(p[at])) << (at * 8);
    return word;
}

// Every byte from 'A' to 'Z' of the word gains 0x20; every other byte is left alone. Each byte
// is tested on its low seven bits, where the additions cannot carry into the next byte, and a
// byte with its top bit set never counts as a letter.
uint64_t FoldWord(uint64_t word) {
    const uint64_t low7 = word & ~kHighBits;
    const uint64_t atLeastA = low7 + kOnes * (0x80 - 'A');
    const uint64_t aboveZ = low7 + kOnes * (0x7F - 'Z');
    const uint64_t upper = atLeastA & ~aboveZ & ~word & kHighBits;
    return word | (upper >> 2);
}

uint64_t MixWord(uint64_t hash, uint64_t word) {
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 32);
}

} // namespace

uint64_t ObjCacheNameIndex::FoldedHash(const char *text, size_t size) {
    uint64_t hash = 0x243F6A8885A308D3ull ^ (static_cast<uint64_t>(size) * 0xC2B2AE3D27D4EB4Full);
    size_t at = 0;
    for (; at + 8 <= size; at += 8)
        hash = MixWord(hash, FoldWord(Load8(text + at)));
    if (const size_t rest = size - at; rest != 0) {
        // A name of 8 bytes or more reads its last word overlapping the one before and shifts
        // the bytes already hashed out.
        const uint64_t word = size >= 8 ? Load8(text + size - 8) >> ((8 - rest) * 8) : LoadShort(text, rest);
        hash = MixWord(hash, FoldWord(word));
    }
    hash ^= hash >> 29;
    hash *= 0xBF58476D1CE4E5B9ull;
    return hash ^ (hash >> 32);
}

bool ObjCacheNameIndex::EqualsFolded(const char *stored, const char *asked, size_t size) {
    size_t at = 0;
    for (; at + 8 <= size; at += 8)
        if (Load8(stored + at) != FoldWord(Load8(asked + at)))
            return false;
    if (at == size)
        return true;
    if (size >= 8) // the last word again, overlapping bytes already found equal
        return Load8(stored + size - 8) == FoldWord(Load8(asked + size - 8));
    return LoadShort(stored, size) == FoldWord(LoadShort(asked, size));
}

HandleObjectInfo *ObjCacheNameIndex::Find(const char *text, size_t size) const {
    // Hot path of every lookup by name.
    if (mCount == 0)
        return nullptr;
    const uint64_t hash = FoldedHash(text, size);
    const size_t mask = mSlots.size() - 1;
    for (size_t s = Home(hash);; s = (s + 1) & mask) {
        const Slot &slot = mSlots[s];
        if (slot.mpRecord == nullptr)
            return nullptr;
        if (slot.mHash == hash) {
            const String &name = slot.mpRecord->mObjectName;
            if (name.size() == size && EqualsFolded(name.data(), text, size))
                return slot.mpRecord;
        }
    }
}

void ObjCacheNameIndex::Insert(HandleObjectInfo *record) {
    if ((mCount + 1) * 2 > mSlots.size())
        Grow();
    const String &name = record->mObjectName;
    Place(FoldedHash(name.data(), name.size()), record);
    ++mCount;
}

void ObjCacheNameIndex::Place(uint64_t hash, HandleObjectInfo *record) {
    const size_t mask = mSlots.size() - 1;
    size_t s = Home(hash);
    while (mSlots[s].mpRecord != nullptr)
        s = (s + 1) & mask;
    mSlots[s] = Slot{hash, record};
}

void ObjCacheNameIndex::Grow() {
    std::vector<Slot> old(mSlots.empty() ? kFirstCapacity : mSlots.size() * 2);
    old.swap(mSlots);
    for (const Slot &slot : old)
        if (slot.mpRecord != nullptr)
            Place(slot.mHash, slot.mpRecord);
}

void ObjCacheNameIndex::Erase(HandleObjectInfo *record) {
    if (mCount == 0)
        return;
    const String &name = record->mObjectName;
    const size_t mask = mSlots.size() - 1;
    for (size_t s = Home(FoldedHash(name.data(), name.size())); mSlots[s].mpRecord != nullptr; s = (s + 1) & mask) {
        if (mSlots[s].mpRecord == record) {
            RemoveAt(s);
            return;
        }
    }
    // Not where its name leads: its name changed while it was filed. Look everywhere, so that
    // no slot keeps a record that left.
    for (size_t s = 0; s < mSlots.size(); ++s) {
        if (mSlots[s].mpRecord == record) {
            RemoveAt(s);
            return;
        }
    }
}

void ObjCacheNameIndex::RemoveAt(size_t slot) {
    const size_t mask = mSlots.size() - 1;
    size_t hole = slot;
    // Every entry after the hole up to the next empty slot moves back into the hole when the
    // hole lies between its home slot and where it sits, so no probe sequence is cut short.
    for (size_t s = (slot + 1) & mask; mSlots[s].mpRecord != nullptr; s = (s + 1) & mask) {
        const size_t home = Home(mSlots[s].mHash);
        if (((s - home) & mask) >= ((s - hole) & mask)) {
            mSlots[hole] = mSlots[s];
            hole = s;
        }
    }
    mSlots[hole] = Slot{};
    --mCount;
}

void ObjCacheNameIndex::Clear() {
    std::vector<Slot>().swap(mSlots);
    mCount = 0;
}
