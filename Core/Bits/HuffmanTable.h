// HuffmanTable: a Huffman code over 64-bit keys (Symbol hashes). An archive stores one table,
// built from the frequencies of the names its files use; every file read from that archive
// hands it out, and the animation loader decodes value names from a bit stream with it.
// Written form (little-endian, straight through the file): int32 leaf count, then per leaf in
// list order the 8-byte key and the 4-byte frequency.
// Build: the leaves go, in list order, into a working set ordered by frequency where an equal
// frequency goes after the existing ones; the two first entries join (left the first) into an
// inner node that is inserted the same way, until one root remains. Bit d of a code is the
// branch taken at depth d (0 left, 1 right); a single leaf gets length 0.
// Invariants: leaves keep the order their keys were first added; each key has one leaf; codes
// and lengths are those of the last Build. Reading a stored table never trusts its count: it is
// bounded by the bytes the file still holds.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Core/Heap.h"

class BitBuffer;
class FileInterface;

class HuffmanTable {
public:
    struct Node {
        uint64_t mKey = 0;
        uint32_t mFrequency = 0;
        Node *mpLeft = nullptr;
        Node *mpRight = nullptr;
        uint32_t mCodeLength = 0;
        uint32_t mCode = 0;
    };

    HuffmanTable() = default;
    ~HuffmanTable() { Clear(); }
    HuffmanTable(const HuffmanTable &) = delete;
    HuffmanTable &operator=(const HuffmanTable &) = delete;

    // Adds count to the key's frequency, appending a new leaf for a key not seen before.
    void AddKey(uint64_t key, uint32_t count = 1);
    // Builds the tree and assigns every leaf its code; with no leaves the root stays as it was.
    void Build();
    // Writes the leaves; false when the file took fewer bytes.
    bool Write(FileInterface *file) const;
    // Empties the table, reads a written form and builds it (repeated keys merge). False, with
    // the table left empty, when the count is negative or exceeds what the file still holds, or
    // the file ends early.
    bool Read(FileInterface *file);
    // The key reached by following bits from the buffer's cursor from the root; a one-leaf tree
    // reads no bits. 0 without a root or when the bits run out.
    uint64_t DecodeKey(BitBuffer &buffer) const;
    const Node *FindLeaf(uint64_t key) const;

    const Node *GetRoot() const { return mpRoot; }
    int32_t GetLeafCount() const { return static_cast<int32_t>(mLeaves.size()); }
    const Node *GetLeaf(int32_t index) const { return mLeaves[static_cast<size_t>(index)]; }
    int32_t GetInnerCount() const { return static_cast<int32_t>(mInner.size()); }
    // Bytes of the written form.
    uint32_t GetWrittenSize() const { return 4u + 12u * static_cast<uint32_t>(mLeaves.size()); }
    void Clear();

private:
    void AssignCodes(Node *root);

    std::vector<Node *, StdAllocator<Node *>> mLeaves;
    std::vector<Node *, StdAllocator<Node *>> mInner;
    // Key -> leaf, so adding keys stays linear in the number of keys.
    std::unordered_map<uint64_t, Node *, std::hash<uint64_t>, std::equal_to<uint64_t>,
                       StdAllocator<std::pair<const uint64_t, Node *>>>
        mIndex;
    Node *mpRoot = nullptr;
};
