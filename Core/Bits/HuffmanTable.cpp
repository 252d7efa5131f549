// Huffman tables over 64-bit keys: building, codes, the written form and decoding.
#include "Core/Bits/HuffmanTable.h"

#include <map>

#include "Core/Bits/BitBuffer.h"
#include "Core/File/FileInterface.h"

// The two lists hold every node, so nothing walks the tree to delete it. Node pointers obtained
// earlier dangle afterwards.
void HuffmanTable::Clear() {
    for (Node *node : mLeaves)
        delete node;
    for (Node *node : mInner)
        delete node;
    mLeaves.clear();
    mInner.clear();
    mIndex.clear();
    mpRoot = nullptr;
}

void HuffmanTable::AddKey(uint64_t key, uint32_t count) {
    auto found = mIndex.find(key);
    if (found != mIndex.end()) {
        // Only the count changes here; the tree and codes stay those of the last Build until it
        // runs again.
        found->second->mFrequency += count;
        return;
    }
    Node *leaf = new Node();
    leaf->mKey = key;
    leaf->mFrequency = count;
    mLeaves.push_back(leaf);
    mIndex.emplace(key, leaf);
}

// Take A, B and C with frequencies 1, 1 and 2. A and B join into a node of 2, which queues after
// C, so C becomes the left child of the root. C gets code 0 with length 1, A code 1 with length 2,
// and B code 3 with length 2.
void HuffmanTable::Build() {
    if (mLeaves.empty())
        return;
    // Leaves survive a rebuild and get new codes; only the joining nodes are made afresh.
    for (Node *node : mInner)
        delete node;
    mInner.clear();
    // A multimap inserts an equal key after the existing ones, which is the tie rule.
    std::multimap<uint32_t, Node *, std::less<uint32_t>, StdAllocator<std::pair<const uint32_t, Node *>>> working;
    for (Node *leaf : mLeaves)
        working.emplace(leaf->mFrequency, leaf);
    while (working.size() > 1) {
        Node *a = working.begin()->second;
        working.erase(working.begin());
        Node *b = working.begin()->second;
        working.erase(working.begin());
        Node *inner = new Node();
        inner->mFrequency = a->mFrequency + b->mFrequency;
        inner->mpLeft = a;
        inner->mpRight = b;
        working.emplace(inner->mFrequency, inner);
        mInner.push_back(inner);
    }
    // A single leaf skips the loop and is itself the root.
    mpRoot = working.begin()->second;
    AssignCodes(mpRoot);
}

void HuffmanTable::AssignCodes(Node *root) {
    // An explicit stack: a tree of skewed frequencies can be as deep as it has leaves. Codes
    // hold the first 32 branches; deeper branches are followed by the decoder, not stored.
    struct Pending {
        Node *node;
        uint32_t code;
        uint32_t depth;
    };
    std::vector<Pending, StdAllocator<Pending>> stack;
    stack.push_back(Pending{root, 0, 0});
    while (!stack.empty()) {
        Pending at = stack.back();
        stack.pop_back();
        // This follows right branches down to a leaf and leaves each left child on the stack.
        // Inner nodes have both children, so testing the left one is enough.
        while (at.node->mpLeft != nullptr) {
            // The left child is pushed before the bit is set, so its code keeps a 0 at this depth.
            stack.push_back(Pending{at.node->mpLeft, at.code, at.depth + 1});
            // Shifting a 32-bit value by 32 or more is undefined. The length still counts on, so a
            // length above 32 means mCode holds only the first part of the path.
            if (at.depth < 32)
                at.code |= 1u << at.depth;
            at.depth += 1;
            at.node = at.node->mpRight;
        }
        at.node->mCode = at.code;
        at.node->mCodeLength = at.depth;
    }
}

namespace {
bool PutBytes(FileInterface *file, const void *bytes, uint32_t n) { return file->Write(bytes, n) == n; }
void Put32(uint8_t *out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t *in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) | (static_cast<uint32_t>(in[2]) << 16) |
           (static_cast<uint32_t>(in[3]) << 24);
}
} // namespace

// Codes are not stored: the reader repeats Build, and the same leaf order resolves ties the same
// way. Changing the order written here can therefore change the codes. A failed write leaves the
// records already written in the file.
bool HuffmanTable::Write(FileInterface *file) const {
    if (file == nullptr)
        return false;
    uint8_t word[4];
    Put32(word, static_cast<uint32_t>(mLeaves.size()));
    if (!PutBytes(file, word, 4))
        return false;
    for (const Node *leaf : mLeaves) {
        uint8_t record[12];
        Put32(record, static_cast<uint32_t>(leaf->mKey));
        Put32(record + 4, static_cast<uint32_t>(leaf->mKey >> 32));
        Put32(record + 8, leaf->mFrequency);
        if (!PutBytes(file, record, 12))
            return false;
    }
    return true;
}

bool HuffmanTable::Read(FileInterface *file) {
    Clear();
    if (file == nullptr)
        return false;
    uint8_t word[4];
    if (file->Read(word, 4) != 4)
        return false;
    const int32_t count = static_cast<int32_t>(Get32(word));
    const int64_t left = static_cast<int64_t>(file->GetSize()) - file->GetPosition();
    // The product is taken in 64 bits because a large count times 12 overflows 32. A count of 3
    // needs 36 more bytes.
    if (count < 0 || static_cast<int64_t>(count) * 12 > left)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t record[12];
        if (file->Read(record, 12) != 12) {
            Clear();
            return false;
        }
        AddKey(static_cast<uint64_t>(Get32(record)) | (static_cast<uint64_t>(Get32(record + 4)) << 32), Get32(record + 8));
    }
    // With a count of 0 this does nothing; the root stays null from Clear and Read still succeeds.
    Build();
    return true;
}

uint64_t HuffmanTable::DecodeKey(BitBuffer &buffer) const {
    const Node *node = mpRoot;
    if (node == nullptr)
        return 0;
    while (node->mpLeft != nullptr) {
        // A refused ReadBit returns 0, which would pass for a left branch, so the end is tested
        // first. Since 0 can also be a real key, callers tell the cases apart by the overrun mark.
        if (buffer.BitsLeft() == 0) {
            buffer.ReadBit(); // marks the overrun
            return 0;
        }
        node = buffer.ReadBit() != 0 ? node->mpRight : node->mpLeft;
    }
    return node->mKey;
}

// The leaf stays valid across Build, but not across Clear or Read.
const HuffmanTable::Node *HuffmanTable::FindLeaf(uint64_t key) const {
    auto found = mIndex.find(key);
    return found != mIndex.end() ? found->second : nullptr;
}
