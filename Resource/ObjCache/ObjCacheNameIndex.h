// ObjCacheNameIndex: the object cache's index from a name asked in any capitalisation to the
// record filed under that name lower-cased. The bucket trees stay the cache's order (iteration,
// FindByObject, the collected names); this index only answers "which filed record has exactly
// this name once lower-cased", the question every lookup asks.
//
// How it is fast: the hash folds case as it reads, eight bytes at a time (each word lower-cased
// by bit arithmetic), so a lookup neither copies nor lower-cases the asked name; the table is
// open addressing with linear probing, each slot holding the full hash beside the record, so a
// probe touches a record only when the whole 64-bit hash matches; a name that is not filed
// ends at the first empty slot, most often in the first cache line probed. Nothing is allocated
// by a lookup.
//
// Invariants: the index holds exactly the records linked in the cache's bucket trees, each once,
// keyed by the hash of its name as stored; at most half the slots are used, so every probe
// sequence ends at an empty slot; removal shifts the following entries back (no tombstones).
// Folding concerns ASCII letters only: bytes from 0x80 up are compared as they are. A record
// filed under a name holding capitals (a record made elsewhere and handed to FileRecord) is
// found by no lookup, as no lowered name equals it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class HandleObjectInfo;

class ObjCacheNameIndex {
public:
    // The hash of the text as if lower-cased (ASCII letters only), in one pass over the bytes.
    static uint64_t FoldedHash(const char *text, size_t size);
    // Whether `stored` equals `asked` lower-cased, byte for byte (both `size` bytes long).
    static bool EqualsFolded(const char *stored, const char *asked, size_t size);

    // The indexed record whose name equals the text lower-cased, else null.
    HandleObjectInfo *Find(const char *text, size_t size) const;
    // Adds a record that is not in the index yet, keyed by its name as stored.
    void Insert(HandleObjectInfo *record);
    // Removes the record when it is in the index.
    void Erase(HandleObjectInfo *record);
    void Clear();
    size_t Size() const { return mCount; }

private:
    struct Slot {
        uint64_t mHash = 0;
        HandleObjectInfo *mpRecord = nullptr; // null: empty
    };
    static constexpr size_t kFirstCapacity = 64;

    size_t Home(uint64_t hash) const { return static_cast<size_t>(hash) & (mSlots.size() - 1); }
    void Place(uint64_t hash, HandleObjectInfo *record);
    void Grow();
    void RemoveAt(size_t slot);

    std::vector<Slot> mSlots; // a power of two in size, or empty
    size_t mCount = 0;
};
