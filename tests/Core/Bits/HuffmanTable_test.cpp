// Huffman tables: the tie rule of the build, the codes, the written form (merged repeats and
// bounded counts) and decoding from a bit buffer.
#include "Core/Bits/HuffmanTable.h"

#include <gtest/gtest.h>

#include <vector>

#include "Core/Bits/BitBuffer.h"
#include "Core/File/FileMemory.h"

namespace {

// Builds Huffman tables from key and frequency pairs and checks the resulting tree, codes and
// serialised bytes. Keys go in through AddKey, and Build must run before codes are looked up or
// decoded; Read does both steps from a file. A leaf found by key supplies the code bits for a
// BitBuffer, and DecodeKey walks the tree from the root using bits taken at that buffer's cursor.
constexpr uint64_t kA = 0xA, kB = 0xB, kC = 0xC;

TEST(HuffmanTable, CodesOfFiveTwoTwo) {
    HuffmanTable table;
    table.AddKey(kA, 5);
    table.AddKey(kB, 2);
    table.AddKey(kC, 2);
    table.Build();
    const HuffmanTable::Node *a = table.FindLeaf(kA), *b = table.FindLeaf(kB), *c = table.FindLeaf(kC);
    ASSERT_TRUE(a && b && c);
    // B and C merge into a node of 4, which is below 5 and so goes left. Left is 0, right is 1,
    // and the step at the root is the lowest bit: C, left then right, is 0b10 = 2.
    EXPECT_EQ(a->mCode, 1u);
    EXPECT_EQ(a->mCodeLength, 1u);
    EXPECT_EQ(b->mCode, 0u);
    EXPECT_EQ(b->mCodeLength, 2u);
    EXPECT_EQ(c->mCode, 2u);
    EXPECT_EQ(c->mCodeLength, 2u);
    // The node of 4 (B, C) is the root's left child, A its right.
    EXPECT_EQ(table.GetRoot()->mpRight, a);
    EXPECT_EQ(table.GetRoot()->mpLeft->mpLeft, b);
    EXPECT_EQ(table.GetInnerCount(), 2);
}

TEST(HuffmanTable, SingleLeafHasLengthZeroAndReadsNoBits) {
    HuffmanTable table;
    table.AddKey(42, 3);
    table.Build();
    EXPECT_EQ(table.FindLeaf(42)->mCodeLength, 0u);
    BitBuffer bits;
    bits.Allocate(8);
    // With a single leaf the root is that leaf, so the key is known without taking a branch.
    EXPECT_EQ(table.DecodeKey(bits), 42u);
    EXPECT_EQ(bits.GetPosition(), 0u);
}

TEST(HuffmanTable, EncodedKeysDecodeBack) {
    HuffmanTable table;
    const std::vector<std::pair<uint64_t, uint32_t>> keys = {{11, 40}, {22, 1}, {33, 7}, {44, 7}, {55, 19}, {66, 2}};
    for (auto [key, frequency] : keys)
        table.AddKey(key, frequency);
    table.Build();
    const std::vector<uint64_t> message = {55, 22, 11, 66, 44, 33, 11, 55};
    BitBuffer bits;
    bits.Allocate(256);
    for (uint64_t key : message) {
        const HuffmanTable::Node *leaf = table.FindLeaf(key);
        // Bit 0 of a code is the branch at the root, so it has to be written first to match the
        // order in which DecodeKey descends.
        for (uint32_t i = 0; i < leaf->mCodeLength; ++i)
            bits.WriteBits((leaf->mCode >> i) & 1u, 1);
    }
    const uint32_t end = bits.GetPosition();
    bits.SetPosition(0);
    for (uint64_t key : message)
        EXPECT_EQ(table.DecodeKey(bits), key);
    // Decoding must consume exactly the bits written; reading ahead would break data that follows
    // the message.
    EXPECT_EQ(bits.GetPosition(), end);
}

TEST(HuffmanTable, WrittenFormRoundTripsAndRepeatsMerge) {
    FileMemory file;
    const uint8_t form[] = {3, 0, 0, 0,                                    // count
                            1, 0, 0, 0, 0, 0, 0, 0x80, 5, 0, 0, 0,         // key 0x8000000000000001, 5
                            2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0,            // key 2, 2
                            1, 0, 0, 0, 0, 0, 0, 0x80, 4, 0, 0, 0};        // key 0x8000000000000001 again
    file.Write(form, sizeof(form));
    file.Seek(0, FileInterface::eSeekBegin);
    HuffmanTable table;
    // Read adds the frequencies of a repeated key, 5 + 4 = 9, keeps the place of its first
    // appearance and builds the tree, so no Build call follows.
    ASSERT_TRUE(table.Read(&file));
    ASSERT_EQ(table.GetLeafCount(), 2);
    EXPECT_EQ(table.GetLeaf(0)->mKey, 0x8000000000000001ull);
    EXPECT_EQ(table.GetLeaf(0)->mFrequency, 9u);
    ASSERT_NE(table.GetRoot(), nullptr);

    FileMemory out;
    ASSERT_TRUE(table.Write(&out));
    // A count of 4 bytes plus 12 for each of the two merged leaves makes 28.
    EXPECT_EQ(out.GetSize(), static_cast<int32_t>(table.GetWrittenSize()));
    std::vector<uint8_t> bytes(static_cast<size_t>(out.GetSize()));
    out.Seek(0, FileInterface::eSeekBegin);
    out.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const std::vector<uint8_t> expected = {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80, 9, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
}

TEST(HuffmanTable, CountsBeyondTheFileAreRefused) {
    struct Case {
        std::vector<uint8_t> bytes;
    };
    // Each leaf takes 12 bytes, so a count has to be checked against what the file still holds:
    // the third case asks for 24 bytes and has 12.
    const Case cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF}},             // negative
        {{0x00, 0x00, 0x00, 0x10}},             // huge
        {{2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9}}, // two leaves, bytes for one
        {{1, 0}},                               // no whole count
    };
    for (const Case &c : cases) {
        FileMemory file;
        file.Write(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        file.Seek(0, FileInterface::eSeekBegin);
        HuffmanTable table;
        EXPECT_FALSE(table.Read(&file));
        EXPECT_EQ(table.GetLeafCount(), 0);
        EXPECT_EQ(table.GetRoot(), nullptr);
    }
}

TEST(HuffmanTable, DecodingStopsWhenBitsRunOut) {
    HuffmanTable table;
    table.AddKey(1, 1);
    table.AddKey(2, 1);
    table.AddKey(3, 4);
    table.Build();
    uint8_t none = 0;
    BitBuffer bits;
    bits.Attach(&none, 0);
    // Three leaves mean that a code has at least one bit, and none is available. The 0 returned
    // could also be a real key, so a caller has to look at HasOverrun to tell them apart.
    EXPECT_EQ(table.DecodeKey(bits), 0u);
    EXPECT_TRUE(bits.HasOverrun());
}

TEST(HuffmanTable, DeepSkewedTreeBuildsWithoutRecursion) {
    // The first 31 frequencies sum to 0x7FFFFFFF, just below the constant used from 31 on, so they
    // form a chain with key 0 at the bottom. The constant also avoids shifting a 32-bit value by
    // 32 or more, which is undefined.
    HuffmanTable table;
    // Doubling frequencies make a chain as deep as the leaf count.
    for (uint64_t i = 0; i < 2000; ++i)
        table.AddKey(i, i < 31 ? (1u << i) : 0x80000000u);
    table.Build();
    EXPECT_NE(table.GetRoot(), nullptr);
    EXPECT_EQ(table.FindLeaf(0)->mCodeLength > 0, true);
}

} // namespace
