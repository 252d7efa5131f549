// Saved forms of the containers: count then entries in order (sets and maps ascending), loads
// that append, maps that overwrite present keys, pointer arrays stored as their count, SArrays
// without a count, counts that the bytes left cannot hold, and the room a reader reserves ahead.
#include <gtest/gtest.h>

#include <string>

#include "ConsoleCapture.h"
#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Deque.h"
#include "Core/Containers/List.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/SArray.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/SerializeContainers.h"
#include "MetaStreamTestSupport.h"
#include "MetaStreamTestTypes.h"

using namespace metastream_test;

namespace {

std::string Count(uint32_t n) {
    std::string out;
    AppendU32(out, n);
    return out;
}

// Appends 10, 20, 30 to an array or queue; checks the saved form and that loading appends.
template <class C> void Append3(C &c) {
    for (int32_t v : {10, 20, 30}) {
        if constexpr (requires { c.Add(v); }) {
            c.Add(v);
        } else {
            c.PushBack(v);
        }
    }
}

template <class C> void ExpectArrayForm(MemoryFileSystem &fs, const std::string &body, int32_t kept) {
    C written;
    Append3(written);
    EXPECT_EQ(PlainBody(fs, written), body) << GetMetaTypeName<C>();
    C loaded;
    for (int32_t i = 0; i < kept; ++i) {
        if constexpr (requires { loaded.Add(i); }) {
            loaded.Add(-i);
        } else {
            loaded.PushBack(-i);
        }
    }
    EXPECT_EQ(ReadPlainBody(fs, body, loaded), eMetaOpSucceed);
    ASSERT_EQ(loaded.GetSize(), kept + 3) << GetMetaTypeName<C>();
    if (kept > 0) {
        EXPECT_EQ(loaded[0], 0);
    }
    EXPECT_EQ(loaded[kept], 10);
    EXPECT_EQ(loaded[kept + 2], 30);
}

class SerializeContainersTest : public ::testing::Test {
protected:
    ConsoleCapture mConsole;
    MemoryFileSystem mFs;
};

TEST_F(SerializeContainersTest, SetsSaveTheirCountThenElementsInAscendingOrder) {
    Set<String> set;
    set.Insert("b");
    set.Insert("a");
    set.Insert("ab");
    std::string expected = Count(3);
    for (const char *text : {"a", "ab", "b"})
        AppendText(expected, text);
    EXPECT_EQ(PlainBody(mFs, set), expected);

    // Loading adds to what the set holds and drops duplicates.
    Set<String> loaded;
    loaded.Insert("a");
    loaded.Insert("zz");
    EXPECT_EQ(ReadPlainBody(mFs, expected, loaded), eMetaOpSucceed);
    EXPECT_EQ(loaded.GetSize(), 4);
    EXPECT_TRUE(loaded.Contains("ab"));
    EXPECT_TRUE(loaded.Contains("zz"));
}

TEST_F(SerializeContainersTest, MapsSaveKeyThenValueAndLoadingOverwritesPresentKeys) {
    Map<int32_t, String> map;
    map[7] = "seven";
    map[-1] = "minus";
    std::string expected = Count(2);
    AppendU32(expected, static_cast<uint32_t>(-1));
    AppendText(expected, "minus");
    AppendU32(expected, 7);
    AppendText(expected, "seven");
    EXPECT_EQ(PlainBody(mFs, map), expected);

    Map<int32_t, String> loaded;
    loaded[7] = "old";
    loaded[3] = "three";
    EXPECT_EQ(ReadPlainBody(mFs, expected, loaded), eMetaOpSucceed);
    ASSERT_EQ(loaded.GetSize(), 3);
    EXPECT_EQ(*loaded.GetValue(7), "seven");
    EXPECT_EQ(*loaded.GetValue(3), "three");
    EXPECT_EQ(*loaded.GetValue(-1), "minus");

    Map<int32_t, String> empty;
    EXPECT_EQ(PlainBody(mFs, empty), Count(0));
}

TEST_F(SerializeContainersTest, ListsSaveFrontToBackAndLoadingAppends) {
    List<String> list;
    list.PushBack("first");
    list.PushBack("second");
    std::string expected = Count(2);
    AppendText(expected, "first");
    AppendText(expected, "second");
    EXPECT_EQ(PlainBody(mFs, list), expected);

    List<String> loaded;
    loaded.PushBack("already");
    EXPECT_EQ(ReadPlainBody(mFs, expected, loaded), eMetaOpSucceed);
    ASSERT_EQ(loaded.GetCount(), 3);
    std::vector<std::string> order;
    for (const String &s : loaded)
        order.push_back(s.c_str());
    EXPECT_EQ(order, (std::vector<std::string>{"already", "first", "second"}));
}

TEST_F(SerializeContainersTest, ArraysAndQueuesSaveTheirCountThenElementsAndLoadingAppends) {
    std::string body = Count(3);
    for (uint32_t v : {10u, 20u, 30u})
        AppendU32(body, v);

    // Each holds 10, 20, 30; the loaded copy starts with `kept` elements of its own.
    ExpectArrayForm<DCArray<int32_t>>(mFs, body, 2);
    ExpectArrayForm<DArray<int32_t>>(mFs, body, 0);
    ExpectArrayForm<Deque<int32_t>>(mFs, body, 1);
}

struct Pointee {
    static constexpr const char kMetaTypeName[] = "class Pointee";
};

TEST_F(SerializeContainersTest, PointerArraysStoreTheirCountAlone) {
    Pointee a, b, c;
    DCArray<Ptr<Pointee>> pointers;
    pointers.Add(Ptr<Pointee>(&a));
    pointers.Add(Ptr<Pointee>(&b));
    pointers.Add(Ptr<Pointee>(&c));
    EXPECT_EQ(PlainBody(mFs, pointers), Count(3));
    DCArray<Ptr<Pointee>> loaded;
    EXPECT_EQ(ReadPlainBody(mFs, Count(3), loaded), eMetaOpSucceed);
    ASSERT_EQ(loaded.GetSize(), 3);
    EXPECT_EQ(loaded[2].get(), nullptr);
}

TEST_F(SerializeContainersTest, SArraysStoreTheirElementsWithoutACount) {
    SArray<float, 3> array;
    array[0] = 1.0f;
    array[1] = 2.0f;
    array[2] = -0.5f;
    std::string expected;
    for (float f : {1.0f, 2.0f, -0.5f}) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        AppendU32(expected, bits);
    }
    EXPECT_EQ(PlainBody(mFs, array), expected);
    SArray<float, 3> loaded;
    EXPECT_EQ(ReadPlainBody(mFs, expected, loaded), eMetaOpSucceed);
    EXPECT_TRUE(loaded == array);
    SArray<float, 3> shortOne;
    bool failed = false;
    EXPECT_EQ(ReadPlainBody(mFs, expected.substr(0, 8), shortOne, &failed), eMetaOpFail);
    EXPECT_TRUE(failed);
}

TEST_F(SerializeContainersTest, NestedContainersRoundTrip) {
    Map<String, DCArray<Set<int32_t>>> nested;
    for (int32_t k = 0; k < 5; ++k) {
        DCArray<Set<int32_t>> &arrays = nested[String::FromInt(k)];
        for (int32_t i = 0; i < k; ++i) {
            Set<int32_t> *set = arrays.Emplace();
            for (int32_t j = 0; j <= i; ++j)
                set->Insert(j * k);
        }
    }
    std::string body = PlainBody(mFs, nested);
    Map<String, DCArray<Set<int32_t>>> loaded;
    bool failed = true;
    EXPECT_EQ(ReadPlainBody(mFs, body, loaded, &failed), eMetaOpSucceed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(loaded.GetSize(), 5);
    for (const auto &entry : nested) {
        const DCArray<Set<int32_t>> *other = loaded.GetValue(entry.first);
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(other->GetSize(), entry.second.GetSize());
        for (int32_t i = 0; i < other->GetSize(); ++i)
            EXPECT_TRUE((*other)[i] == entry.second[i]);
    }
}

// Counts a stream cannot hold fail the read before anything is allocated for them.
TEST_F(SerializeContainersTest, CountsThatTheBytesLeftCannotHoldFailTheRead) {
    struct CountCase {
        const char *label;
        uint32_t count;
        bool ok;
    };
    const std::vector<CountCase> cases = {
        {"negative", 0x80000000u, false}, {"minus one", 0xFFFFFFFFu, false}, {"huge", 0x7FFFFFFFu, false},
        {"one too many", 3, false},       {"exact", 2, true},
    };
    for (const CountCase &c : cases) {
        std::string body = Count(c.count);
        AppendU32(body, 1);
        AppendU32(body, 2); // room for two ints
        DCArray<int32_t> array;
        Set<int32_t> set;
        Map<int32_t, int32_t> map;
        List<int32_t> list;
        bool failed = false;
        EXPECT_EQ(ReadPlainBody(mFs, body, array, &failed) == eMetaOpSucceed, c.ok) << c.label;
        EXPECT_EQ(failed, !c.ok) << c.label;
        EXPECT_EQ(array.GetSize(), c.ok ? 2 : 0) << c.label;
        EXPECT_EQ(ReadPlainBody(mFs, body, set) == eMetaOpSucceed, c.ok) << c.label;
        EXPECT_EQ(ReadPlainBody(mFs, body, list) == eMetaOpSucceed, c.ok) << c.label;
        // A map entry takes a key and a value: two ints hold one entry.
        EXPECT_FALSE(ReadPlainBody(mFs, body, map) == eMetaOpSucceed && c.count > 1) << c.label;
    }
    EXPECT_TRUE(mConsole.Count("MetaStream: (\"body.bin\") array count -2147483648 does not fit in the 8 bytes left") ==
                1);
    // Entries that may take no bytes (pointers) are limited by a fixed bound instead.
    DCArray<Ptr<Pointee>> pointers;
    bool failed = false;
    EXPECT_EQ(ReadPlainBody(mFs, Count(0x7FFFFFFF), pointers, &failed), eMetaOpFail);
    EXPECT_TRUE(failed);
    EXPECT_EQ(pointers.GetSize(), 0);
}

// A reader reserves room for a whole count at once only when that room is at most 16 bytes of
// memory per byte the stream has left (any reader may take 64 KB regardless) and at most 64 MB:
// a count that fits the bytes left at a few bytes an entry can still stand for far more memory
// than the file could fill when entries are large in memory. Above that the array grows as its
// entries arrive.
TEST_F(SerializeContainersTest, ReservationsStayWithinWhatTheBytesLeftCanStandFor) {
    struct ReserveCase {
        const char *label;
        size_t bodyBytes;
        int32_t count;
        size_t elementSize;
        bool reserved;
    };
    constexpr size_t kFloor = 64 << 10;
    const std::vector<ReserveCase> cases = {
        {"nothing", 8000, 0, 16, false},
        {"negative", 8000, -1, 16, false},
        {"small", 8000, 100, 16, true},
        {"sixteen a byte", 8000, 8000, 16, true},
        {"seventeen a byte", 8000, 8000, 17, false},
        {"the floor, on few bytes", 16, 1, kFloor, true},
        {"past the floor, on few bytes", 16, 1, kFloor + 1, false},
        {"64 MB, backed", 5 << 20, 1 << 20, 64, true},
        {"past 64 MB, backed", 5 << 20, 1 << 20, 65, false},
    };
    for (const ReserveCase &c : cases) {
        mFs.mDirectory.Put("body.bin", GenerateStream(AllMagicForms()[1], {}, std::string(c.bodyBytes, '\0')));
        MetaStream stream;
        ASSERT_TRUE(stream.Open("body.bin", MetaStream::eMetaStream_Read)) << c.label;
        ASSERT_EQ(stream.GetBytesLeft(), c.bodyBytes) << c.label;
        EXPECT_EQ(MetaContainerSerialize::MayReserve(&stream, c.count, c.elementSize), c.reserved) << c.label;
    }
}

} // namespace
