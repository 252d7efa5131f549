// Unique ids: hand-out order, the wrap at 0x7FFFFFFF with its one console line, owners, and the
// two descriptions (members, flags, version CRCs, stored form and the resolution of a base part
// to its whole object).
#include <gtest/gtest.h>

#include "Core/UID.h"
#include "tests/Core/Reflection/ConsoleCapture.h"
#include "tests/Core/Reflection/RecordTestSupport.h"

using namespace record_test;

namespace {

constexpr char kWrapLine[] = "Wrapping unique ID generator around to beginning...";

TEST(UID, AGeneratorHandsOutIdsInOrderAndPeeksWithoutAdvancing) {
    UID::Generator generator;
    EXPECT_EQ(generator.GetNextUniqueID(true), 1);
    EXPECT_EQ(generator.GetNextUniqueID(true), 2);
    EXPECT_EQ(generator.GetNextUniqueID(false), 3);
    EXPECT_EQ(generator.GetNextUniqueID(false), 3);
    EXPECT_EQ(generator.GetNextUniqueID(true), 3);
    generator.Reset();
    EXPECT_EQ(generator.GetNextUniqueID(true), 1);
}

TEST(UID, TheGeneratorWrapsBeforeTheLargestIdWithOneMessage) {
    ConsoleCapture console;
    UID::Generator generator;
    generator.miNextUniqueID = 0x7FFFFFFE;
    EXPECT_EQ(generator.GetNextUniqueID(true), 0x7FFFFFFE);
    EXPECT_EQ(console.Count(kWrapLine), 0);
    EXPECT_EQ(generator.GetNextUniqueID(true), 1);
    EXPECT_EQ(generator.GetNextUniqueID(true), 2);
    EXPECT_EQ(console.Count(kWrapLine), 1);
}

// A generator read from a damaged file never hands out the invalid id or any other id below 1.
TEST(UID, AGeneratorWithANonPositiveNextIdStartsAgainAtOne) {
    ConsoleCapture console;
    for (int32_t stored : {0, -1, int32_t(0x80000000)}) {
        UID::Generator generator;
        generator.miNextUniqueID = stored;
        EXPECT_EQ(generator.GetNextUniqueID(true), 1) << stored;
    }
    EXPECT_EQ(console.Count(kWrapLine), 3);
}

TEST(UID, OwnersTakeTheNextIdOrNone) {
    UID::Owner none;
    EXPECT_EQ(none.miUniqueID, -1);
    EXPECT_EQ(UID::InvalidID(), -1);
    UID::Generator generator;
    generator.miNextUniqueID = 0x7FFFFFFE;
    UID::Owner a(generator), b(generator);
    EXPECT_EQ(a.GetUniqueID(), 0x7FFFFFFE);
    EXPECT_EQ(b.GetUniqueID(), 1);
    EXPECT_EQ(generator.GetNextUniqueID(false), 2);
}

TEST(UID, DescriptionsListOneIntMemberEach) {
    MetaClassDescription *generator = GetMetaClassDescription<UID::Generator>();
    MetaClassDescription *owner = GetMetaClassDescription<UID::Owner>();
    MetaClassDescription *intDesc = GetMetaClassDescription<int>();
    EXPECT_EQ(Members(generator), (std::vector<MemberRow>{{"miNextUniqueID", 0, intDesc}}));
    EXPECT_EQ(Members(owner), (std::vector<MemberRow>{{"miUniqueID", 0x20, intDesc}}));
    EXPECT_EQ(generator->GetTypeName(), String("UID::Generator"));
    EXPECT_EQ(owner->GetTypeName(), String("UID::Owner"));
    EXPECT_EQ(generator->mFlags & ~uint32_t(eMetaClassInitialized), 0u);
    EXPECT_EQ(generator->mMetaOperationsList, nullptr);
    EXPECT_EQ(owner->mMetaOperationsList, nullptr);
    EXPECT_EQ(VersionCrcOf(generator), ExpectedVersionCrc(true, {{"miNextUniqueID", 0x2144DF1C}}));
    EXPECT_EQ(VersionCrcOf(owner), ExpectedVersionCrc(true, {{"miUniqueID", 0x2144DF1C}}));

    // Object functions: a new owner has no id; a copy keeps the id; the base resolves to itself.
    ASSERT_NE(owner->mpVTable->CastToConcreteObject, nullptr);
    void *made = owner->New();
    EXPECT_EQ(static_cast<UID::Owner *>(made)->miUniqueID, -1);
    static_cast<UID::Owner *>(made)->miUniqueID = 9;
    alignas(UID::Owner) unsigned char place[sizeof(UID::Owner)];
    owner->CopyConstruct(place, made);
    EXPECT_EQ(reinterpret_cast<UID::Owner *>(place)->miUniqueID, 9);
    owner->Destroy(place);
    void *object = made;
    MetaClassDescription *concrete = nullptr;
    owner->CallObjectFunction(&object, &concrete);
    EXPECT_EQ(object, made);
    EXPECT_EQ(concrete, owner);
    owner->Delete(made);
}

TEST(UID, IdsTravelThroughAStream) {
    metastream_test::MemoryFileSystem fs;
    UID::Generator generator, readGenerator;
    generator.miNextUniqueID = 77;
    ASSERT_TRUE(RoundTrip(fs, generator, readGenerator));
    EXPECT_EQ(readGenerator.miNextUniqueID, 77);
    // The body is the id's 4 bytes (a number travels bare).
    EXPECT_EQ(metastream_test::PlainBody(fs, generator), std::string("\x4D\0\0\0", 4));
}

} // namespace
