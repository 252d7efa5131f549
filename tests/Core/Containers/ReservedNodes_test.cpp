// Sets and maps told how many nodes are coming: the nodes come from one block (no heap call per
// insertion), erased ones are used again, the order and contents are those of std::map and
// std::set under the same edits, copies, moves, swaps and clears keep each tree's nodes its own,
// and a stored map or set read from a stream takes its nodes from one block.
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/Heap.h"
#include "Core/String.h"

#include <gtest/gtest.h>

#include "ContainerTestSupport.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using ReservedNodes = ContainerTest;

std::vector<std::pair<int32_t, std::string>> Entries(const Map<int32_t, String> &map) {
    std::vector<std::pair<int32_t, std::string>> out;
    for (const auto &entry : map)
        out.emplace_back(entry.first, std::string(entry.second.c_str()));
    return out;
}
std::vector<std::pair<int32_t, std::string>> Entries(const std::map<int32_t, std::string> &map) {
    return std::vector<std::pair<int32_t, std::string>>(map.begin(), map.end());
}

// Seeded edits (insert, overwrite, erase) on a reserved map and on std::map side by side.
TEST_F(ReservedNodes, MapEditsMatchStdMap) {
    struct Case {
        int32_t reserved, edits, keyRange;
        bool reserveTwice;
    };
    for (const Case &c : {Case{2, 50, 8, false}, Case{64, 400, 100, false}, Case{16, 300, 1000, true},
                          Case{500, 2000, 300, false}}) {
        SCOPED_TRACE(testing::Message() << "reserved " << c.reserved << ", keys below " << c.keyRange);
        std::mt19937 random(static_cast<uint32_t>(c.reserved * 31 + c.keyRange));
        Map<int32_t, String> map;
        std::map<int32_t, std::string> expected;
        map.ReserveNodes(c.reserved);
        if (c.reserveTwice)
            map.ReserveNodes(c.reserved);
        for (int32_t i = 0; i < c.edits; ++i) {
            const int32_t key = static_cast<int32_t>(random() % static_cast<uint32_t>(c.keyRange)) - c.keyRange / 2;
            // Texts past the inline buffer, so a node whose value is not destroyed leaks.
            const std::string text = "value number " + std::to_string(i) + " of a longer text";
            if (random() % 3 == 0) {
                EXPECT_EQ(map.Remove(key), expected.erase(key) == 1);
            } else {
                map[key] = String(text.c_str());
                expected[key] = text;
            }
        }
        EXPECT_EQ(map.GetSize(), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(Entries(map), Entries(expected));
    }
}

TEST_F(ReservedNodes, ReservedInsertionsMakeNoHeapCall) {
    Map<int32_t, int32_t> map;
    map.ReserveNodes(100);
    const uint64_t before = Heap::GetThreadCallCount();
    for (int32_t i = 0; i < 100; ++i)
        map[i * 3] = i;
    // Erased nodes go back to the block: the same number of new keys again costs nothing.
    for (int32_t i = 0; i < 100; i += 2)
        map.Remove(i * 3);
    for (int32_t i = 0; i < 50; ++i)
        map[1000 + i] = i;
    EXPECT_EQ(Heap::GetThreadCallCount(), before);
    EXPECT_EQ(map.GetSize(), 100);
    // Past the reservation nodes come one by one from the heap again.
    map[5000] = 1;
    EXPECT_EQ(Heap::GetThreadCallCount(), before + 1);
    EXPECT_EQ(*map.GetValue(5000), 1);
    EXPECT_EQ(*map.GetValue(1049), 49);
    EXPECT_EQ(map.GetValue(0), nullptr);
    EXPECT_EQ(*map.GetValue(3), 1);
}

TEST_F(ReservedNodes, SetsMatchStdSet) {
    Set<String> set;
    std::set<std::string> expected;
    set.ReserveNodes(40);
    std::mt19937 random(5);
    for (int i = 0; i < 300; ++i) {
        const std::string text = "element " + std::to_string(random() % 60) + " with a long tail";
        if (random() % 4 == 0) {
            EXPECT_EQ(set.Remove(String(text.c_str())), expected.erase(text) == 1);
        } else {
            set.Insert(String(text.c_str()));
            expected.insert(text);
        }
    }
    std::vector<std::string> got;
    for (const String &s : set)
        got.emplace_back(s.c_str());
    EXPECT_EQ(got, std::vector<std::string>(expected.begin(), expected.end()));
}

// Each tree keeps its own nodes through copies, moves, swaps and clears (the sanitizers catch a
// node freed twice or a block freed under a tree that still uses it).
TEST_F(ReservedNodes, CopiesMovesSwapsAndClearsKeepNodesApart) {
    auto filled = [](int32_t from, int32_t count) {
        Map<int32_t, String> map;
        map.ReserveNodes(count);
        for (int32_t i = 0; i < count; ++i)
            map[from + i] = String(("a text longer than the inline buffer " + std::to_string(from + i)).c_str());
        return map;
    };
    Map<int32_t, String> a = filled(0, 20);
    Map<int32_t, String> copy(a);
    a.Remove(5);
    a[100] = "new";
    EXPECT_EQ(copy.GetSize(), 20);
    EXPECT_NE(copy.GetValue(5), nullptr);
    EXPECT_EQ(copy.GetValue(100), nullptr);

    Map<int32_t, String> moved(std::move(a));
    EXPECT_EQ(moved.GetSize(), 20);
    moved.Remove(6);
    moved[101] = "reused node";
    EXPECT_EQ(*moved.GetValue(101), "reused node");

    Map<int32_t, String> b = filled(50, 10);
    std::swap(moved, b);
    EXPECT_EQ(b.GetSize(), 20);
    EXPECT_EQ(moved.GetSize(), 10);
    b.Remove(7);
    moved.Remove(55);
    b[200] = "b";
    moved[300] = "moved";
    EXPECT_NE(b.GetValue(200), nullptr);
    EXPECT_EQ(b.GetValue(300), nullptr);
    EXPECT_NE(moved.GetValue(300), nullptr);

    copy = b;
    EXPECT_EQ(Entries(copy), Entries(b));
    b.Clear();
    EXPECT_EQ(b.GetSize(), 0);
    b.ReserveNodes(4);
    b[1] = "after the clear";
    EXPECT_EQ(Entries(b), (std::vector<std::pair<int32_t, std::string>>{{1, "after the clear"}}));
    EXPECT_EQ(copy.GetSize(), 20);
}

TEST_F(ReservedNodes, AReservationTheHeapRefusesChangesNothing) {
    Map<int32_t, int32_t> map;
    const bool was = Heap::SetThreadRefusing(true);
    map.ReserveNodes(1000);
    Heap::SetThreadRefusing(was);
    const uint64_t before = Heap::GetThreadCallCount();
    map[1] = 1;
    map[2] = 2;
    EXPECT_EQ(Heap::GetThreadCallCount(), before + 2);
    EXPECT_EQ(map.GetSize(), 2);
}

// A stored map's count tells the reader how many nodes follow: the read's heap calls do not grow
// with the number of entries.
TEST_F(ReservedNodes, AStoredMapOrSetIsReadIntoOneBlock) {
    using namespace metastream_test;
    MemoryFileSystem fs;
    auto readCalls = [&fs](int32_t entries, bool asSet) {
        std::string body;
        AppendU32(body, static_cast<uint32_t>(entries));
        for (int32_t i = 0; i < entries; ++i) {
            AppendU32(body, static_cast<uint32_t>(i * 7 - 100));
            if (!asSet)
                AppendU32(body, static_cast<uint32_t>(i));
        }
        fs.mDirectory.Put("body.bin", GenerateStream(AllMagicForms()[1], {}, body));
        MetaStream stream;
        EXPECT_TRUE(stream.Open("body.bin", MetaStream::eMetaStream_Read));
        Map<int32_t, int32_t> map;
        Set<int32_t> set;
        const uint64_t before = Heap::GetThreadCallCount();
        const int result = asSet ? PerformMetaSerialize(&set, &stream) : PerformMetaSerialize(&map, &stream);
        const uint64_t calls = Heap::GetThreadCallCount() - before;
        EXPECT_EQ(result, eMetaOpSucceed);
        EXPECT_EQ(asSet ? set.GetSize() : map.GetSize(), entries);
        if (!asSet && entries > 0) {
            EXPECT_EQ(*map.GetValue(-100), 0);
            EXPECT_EQ(*map.GetValue((entries - 1) * 7 - 100), entries - 1);
        }
        if (asSet && entries > 0) {
            EXPECT_TRUE(set.Contains((entries - 1) * 7 - 100));
        }
        return calls;
    };
    for (bool asSet : {false, true}) {
        SCOPED_TRACE(asSet ? "set" : "map");
        const uint64_t few = readCalls(8, asSet), many = readCalls(2000, asSet);
        EXPECT_LE(many, few + 2);
    }
}

} // namespace
