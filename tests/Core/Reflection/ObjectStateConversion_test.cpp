// The object-state default (member walk with its skip flags and trace lines) and the conversion
// default between containers of different element and key types.
#include <cstddef>

#include <gtest/gtest.h>

#include "ConsoleCapture.h"
#include "Core/CRC.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/String.h"

namespace {

// Two defaults of the reflection layer are checked here on small types described by hand. The
// object-state walk goes through a type's member chain and folds the counted members into one CRC,
// which the tests rebuild with CRC32 or look for in the trace lines. The conversion default is
// driven through one helper that fills the operation's data from the source container and asks the
// target's description to convert. Both need the intrinsic handlers that the fixture installs
// before each test body.
struct Hidden {
    int h = 5;
    static constexpr const char kMetaTypeName[] = "struct ReflTestHidden";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) { pDesc->mFlags |= eMetaClassNoObjectState; }
};

struct Record {
    int a = 1;
    int skipped = 2; // member flag 0x2000
    Hidden hidden;   // type flag 0x2000
    String name{"abc"};
    static constexpr const char kMetaTypeName[] = "class ReflTestRecord";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        // The description links these objects by pointer, so they are static and outlive this
        // call.
        static MetaMemberDescription sA, sSkipped, sHidden, sName;
        sA.Init("a", offsetof(Record, a), &GetMetaClassDescription<int>);
        sSkipped.Init("skipped", offsetof(Record, skipped), &GetMetaClassDescription<int>, eMetaMemberNoObjectState);
        // No member flag is given here, so leaving this member out rests on the flag that Hidden
        // sets on its own type.
        sHidden.Init("hidden", offsetof(Record, hidden), &GetMetaClassDescription<Hidden>);
        sName.Init("name", offsetof(Record, name), &GetMetaClassDescription<String>);
        pDesc->AddMember(&sA);
        pDesc->AddMember(&sSkipped);
        pDesc->AddMember(&sHidden);
        pDesc->AddMember(&sName);
    }
};

struct Outer {
    Record inner;
    static constexpr const char kMetaTypeName[] = "class ReflTestOuter";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sInner;
        sInner.Init("inner", offsetof(Outer, inner), &GetMetaClassDescription<Record>);
        pDesc->AddMember(&sInner);
    }
};

class ReflectionDefaults : public ::testing::Test {
protected:
    void SetUp() override { InitializeIntrinsicMetaOperations(); }
};

TEST_F(ReflectionDefaults, ObjectStateWalksMembersAndSkipsFlagged) {
    Record r;
    MetaOpObjectStateData state;
    EXPECT_EQ(PerformMetaOperation(&r, GetMetaClassDescription<Record>(), nullptr, eMetaOpObjectState, &state), 1);
    // The CRC starts from 0 with the four bytes of `a`, and that result seeds the three characters
    // of the name. Neither the string's length nor a terminator is folded in.
    uint32_t expected = CRC32(0, &r.a, 4);
    expected = CRC32(expected, "abc", 3);
    EXPECT_EQ(state.mCrc, expected);
    // Changing a skipped member changes nothing; changing a walked one does.
    r.skipped = 99;
    r.hidden.h = 99;
    // A fresh state is needed for each walk, because the CRC accumulates in it.
    MetaOpObjectStateData again;
    PerformMetaOperation(&r, GetMetaClassDescription<Record>(), nullptr, eMetaOpObjectState, &again);
    EXPECT_EQ(again.mCrc, expected);
    r.name = "abd";
    MetaOpObjectStateData changed;
    PerformMetaOperation(&r, GetMetaClassDescription<Record>(), nullptr, eMetaOpObjectState, &changed);
    EXPECT_NE(changed.mCrc, expected);
}

TEST_F(ReflectionDefaults, ObjectStateTraceLines) {
    ConsoleCapture capture;
    Outer o;
    MetaOpObjectStateData state;
    state.mbTrace = true;
    PerformMetaOperation(&o, GetMetaClassDescription<Outer>(), nullptr, eMetaOpObjectState, &state);
    std::string crc = std::to_string(state.mCrc);
    // Only the two described records print a line; the plain members `a` and `name` print none.
    // Both lines show the same CRC because `inner` is the last thing Outer folds in.
    EXPECT_EQ(capture.Count("State"), 2);
    EXPECT_EQ(capture.Count("State after - ReflTestRecord:inner - " + crc), 1);
    EXPECT_EQ(capture.Count("State after - ReflTestOuter - " + crc), 1);
}

// Answers the operation's own result, 1 on success. The data holds only a pointer to `from`, whose
// type is known solely through the description beside it, so the two must match.
template <class To, class From> int ObjectStateConversionConvert(To &to, From &from) {
    MetaOpConvertFromData data;
    data.mpFrom = &from;
    data.mpFromDescription = GetMetaClassDescription<From>();
    return PerformMetaOperation(&to, GetMetaClassDescription<To>(), nullptr, eMetaOpConvertFrom, &data);
}

TEST_F(ReflectionDefaults, ContainersConvertElementByElement) {
    DCArray<int> ints;
    ints.Add(1);
    ints.Add(-1);
    ints.Add(3);
    DCArray<ULong32> ulongs;
    EXPECT_EQ(ObjectStateConversionConvert(ulongs, ints), 1);
    ASSERT_EQ(ulongs.GetNumElements(), 3);
    // -1 wraps modulo 2^32 to 0xFFFFFFFF.
    EXPECT_EQ(uint32_t(*static_cast<ULong32 *>(ulongs.GetElement(1))), 0xFFFFFFFFu);
    EXPECT_EQ(uint32_t(*static_cast<ULong32 *>(ulongs.GetElement(2))), 3u);
    // Same element type: copied as is; converting into itself changes nothing.
    DCArray<int> copy;
    EXPECT_EQ(ObjectStateConversionConvert(copy, ints), 1);
    ASSERT_EQ(copy.GetNumElements(), 3);
    EXPECT_EQ(*static_cast<int *>(copy.GetElement(1)), -1);
    // Source and target are one object here, so a conversion that emptied its target first would
    // lose the three elements.
    EXPECT_EQ(ObjectStateConversionConvert(ints, ints), 1);
    EXPECT_EQ(ints.GetNumElements(), 3);

    // Keys convert too: int keys become unsigned long keys.
    Map<int, String> named;
    named.Insert(2, String("two"));
    named.Insert(-5, String("minus five"));
    Map<ULong32, String> byUnsigned;
    EXPECT_EQ(ObjectStateConversionConvert(byUnsigned, named), 1);
    // Checked before the lookups below, since operator[] adds an entry for a key that is not
    // there.
    ASSERT_EQ(byUnsigned.GetNumElements(), 2);
    EXPECT_EQ(byUnsigned[ULong32(2)], String("two"));
    // The key -5 wraps to 2^32 - 5, which is 0xFFFFFFFB.
    EXPECT_EQ(byUnsigned[ULong32(0xFFFFFFFBu)], String("minus five"));
}

} // namespace
