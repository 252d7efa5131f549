// The default serialiser's member walk over records that hold records: the stored bytes of nested
// records (blocked and not), arrays of small number-and-bool records, the class-table check of
// every nested type with its message, and the load heartbeat once per object. Expected bytes are
// assembled here from the stream's layout rules (a block is a size word counting itself, then its
// member; numbers are their bytes; a bool is '1' or '0'; a String its length and characters; an
// array its count and elements).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "MetaStreamTestSupport.h"
#include "MetaStreamTestTypes.h"

using namespace metastream_test;

namespace walk_test {

// Numbers and a bool: a record of a fixed stored size (9 bytes).
struct WalkLeaf {
    int32_t mA = 0;
    bool mbB = false;
    float mC = 0.0f;

    static constexpr const char kMetaTypeName[] = "struct WalkLeaf";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sA, sB, sC;
        sA.Init("mA", offsetof(WalkLeaf, mA), &GetMetaClassDescription<int32_t>);
        sB.Init("mbB", offsetof(WalkLeaf, mbB), &GetMetaClassDescription<bool>);
        sC.Init("mC", offsetof(WalkLeaf, mC), &GetMetaClassDescription<float>);
        for (MetaMemberDescription *m : {&sA, &sB, &sC})
            pDesc->AddMember(m);
    }
};

struct WalkMiddle {
    float mX = 0.0f;
    WalkLeaf mLeaf;
    String mName;

    static constexpr const char kMetaTypeName[] = "struct WalkMiddle";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sX, sLeaf, sName;
        sX.Init("mX", MemberOffset(&WalkMiddle::mX), &GetMetaClassDescription<float>);
        sLeaf.Init("mLeaf", MemberOffset(&WalkMiddle::mLeaf), &GetMetaClassDescription<WalkLeaf>);
        sName.Init("mName", MemberOffset(&WalkMiddle::mName), &GetMetaClassDescription<String>);
        for (MetaMemberDescription *m : {&sX, &sLeaf, &sName})
            pDesc->AddMember(m);
    }
};

struct WalkOuter {
    int32_t mFirst = 0;
    WalkMiddle mMiddle;
    WalkLeaf mBare; // stored without a block
    int32_t mLast = 0;
    DCArray<WalkLeaf> mLeaves;

    static constexpr const char kMetaTypeName[] = "struct WalkOuter";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sFirst, sMiddle, sBare, sLast, sLeaves;
        sFirst.Init("mFirst", MemberOffset(&WalkOuter::mFirst), &GetMetaClassDescription<int32_t>);
        sMiddle.Init("mMiddle", MemberOffset(&WalkOuter::mMiddle), &GetMetaClassDescription<WalkMiddle>);
        sBare.Init("mBare", MemberOffset(&WalkOuter::mBare), &GetMetaClassDescription<WalkLeaf>, eMetaMemberNoBlock);
        sLast.Init("mLast", MemberOffset(&WalkOuter::mLast), &GetMetaClassDescription<int32_t>);
        sLeaves.Init("mLeaves", MemberOffset(&WalkOuter::mLeaves), &GetMetaClassDescription<DCArray<WalkLeaf>>);
        for (MetaMemberDescription *m : {&sFirst, &sMiddle, &sBare, &sLast, &sLeaves})
            pDesc->AddMember(m);
    }
};

} // namespace walk_test

namespace member_walk_test {

using namespace walk_test;

uint32_t CrcOf(MetaClassDescription *desc) { return GetSerializedVersionInfo(desc)->mVersionCrc; }

void AppendFloat(std::string &out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    AppendU32(out, bits);
}

// A leaf's stored bytes: the int, the bool character, the float.
std::string LeafBytes(int32_t a, char b, float c) {
    std::string out;
    AppendU32(out, static_cast<uint32_t>(a));
    out.push_back(b);
    AppendFloat(out, c);
    return out;
}

std::string Blocked(const std::string &inner) {
    std::string out;
    AppendU32(out, static_cast<uint32_t>(inner.size() + 4));
    return out + inner;
}

// The body of the outer record below, as the layout rules give it.
std::string ExpectedOuterBody() {
    std::string middle;
    AppendFloat(middle, 1.5f);
    middle += Blocked(LeafBytes(-3, '1', 0.25f));
    std::string name;
    AppendText(name, "mid");
    middle += Blocked(name);

    std::string leaves;
    AppendU32(leaves, 3);
    leaves += LeafBytes(10, '0', 1.0f) + LeafBytes(11, '1', 2.0f) + LeafBytes(12, '0', -3.0f);

    std::string body;
    AppendU32(body, 7);
    body += Blocked(middle);
    body += LeafBytes(99, '1', 9.5f);
    AppendU32(body, static_cast<uint32_t>(-8));
    body += Blocked(leaves);
    return body;
}

WalkOuter MakeOuter() {
    WalkOuter o;
    o.mFirst = 7;
    o.mMiddle.mX = 1.5f;
    o.mMiddle.mLeaf = WalkLeaf{-3, true, 0.25f};
    o.mMiddle.mName = "mid";
    o.mBare = WalkLeaf{99, true, 9.5f};
    o.mLast = -8;
    o.mLeaves.Add(WalkLeaf{10, false, 1.0f});
    o.mLeaves.Add(WalkLeaf{11, true, 2.0f});
    o.mLeaves.Add(WalkLeaf{12, false, -3.0f});
    return o;
}

void ExpectLeaf(const WalkLeaf &leaf, int32_t a, bool b, float c, const char *what) {
    EXPECT_EQ(leaf.mA, a) << what;
    EXPECT_EQ(leaf.mbB, b) << what;
    EXPECT_EQ(leaf.mC, c) << what;
}

std::vector<GeneratedClass> OuterClasses() {
    return ClassesOf({GetMetaClassDescription<WalkOuter>(), GetMetaClassDescription<WalkMiddle>(),
                      GetMetaClassDescription<WalkLeaf>()});
}

int ReadOuter(const char *name, WalkOuter &into, bool &failed) {
    MetaStream stream;
    const int result = stream.Open(name, MetaStream::eMetaStream_Read) ? PerformMetaSerialize(&into, &stream) : -1;
    failed = stream.HasFailed();
    return result;
}

class MemberWalkTest : public ::testing::Test {
protected:
    ConsoleCapture mConsole;
    MemoryFileSystem mFs;
};

TEST_F(MemberWalkTest, NestedRecordsAndArraysOfSmallRecordsAreStoredByTheLayoutRules) {
    WalkOuter written = MakeOuter();
    EXPECT_EQ(PlainBody(mFs, written), ExpectedOuterBody());

    // The class table names the outer type and every nested record type it wrote.
    const std::string file = mFs.mDirectory.Get("body.bin");
    std::vector<GeneratedClass> classes;
    std::string body;
    ASSERT_TRUE(SplitPlainFile(file, classes, body));
    std::vector<std::string> names;
    for (const GeneratedClass &c : classes)
        names.push_back(c.mCleanName);
    for (const char *expected : {"WalkOuter", "WalkMiddle", "WalkLeaf"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}

TEST_F(MemberWalkTest, HandMadeBytesReadIntoEveryMember) {
    const std::string body = ExpectedOuterBody();
    mFs.mDirectory.Put("outer.test", GenerateStream(AllMagicForms()[1], OuterClasses(), body));
    WalkOuter read;
    bool failed = true;
    ASSERT_EQ(ReadOuter("outer.test", read, failed), eMetaOpSucceed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(read.mFirst, 7);
    EXPECT_EQ(read.mMiddle.mX, 1.5f);
    ExpectLeaf(read.mMiddle.mLeaf, -3, true, 0.25f, "middle leaf");
    EXPECT_EQ(read.mMiddle.mName, "mid");
    ExpectLeaf(read.mBare, 99, true, 9.5f, "bare leaf");
    EXPECT_EQ(read.mLast, -8);
    ASSERT_EQ(read.mLeaves.GetSize(), 3);
    ExpectLeaf(read.mLeaves[0], 10, false, 1.0f, "leaf 0");
    ExpectLeaf(read.mLeaves[1], 11, true, 2.0f, "leaf 1");
    ExpectLeaf(read.mLeaves[2], 12, false, -3.0f, "leaf 2");
}

TEST_F(MemberWalkTest, ArrayRecordsTakeTheirBoolsAsTheCharacterOneOnly) {
    struct Case {
        char stored;
        bool expected;
    };
    for (const Case &c : {Case{'1', true}, Case{'0', false}, Case{'x', false}, Case{'\x01', false}}) {
        std::string body;
        AppendU32(body, 2);
        body += LeafBytes(1, c.stored, 0.5f) + LeafBytes(2, '1', 0.75f);
        mFs.mDirectory.Put("leaves.test", GenerateStream(AllMagicForms()[1], ClassesOf({GetMetaClassDescription<WalkLeaf>()}), body));
        MetaStream stream;
        ASSERT_TRUE(stream.Open("leaves.test", MetaStream::eMetaStream_Read));
        DCArray<WalkLeaf> leaves;
        ASSERT_EQ(PerformMetaSerialize(&leaves, &stream), eMetaOpSucceed);
        ASSERT_EQ(leaves.GetSize(), 2);
        ExpectLeaf(leaves[0], 1, c.expected, 0.5f, "first");
        ExpectLeaf(leaves[1], 2, true, 0.75f, "second");
        EXPECT_EQ(stream.GetBytesLeft(), 0u);
    }
}

// A nested type whose class-table entry is missing or carries another CRC fails the read with the
// system's message, once; the nested record reads none of its members; what came before it is read.
TEST_F(MemberWalkTest, ANestedTypeFailingTheClassTableCheckFailsTheReadWithItsMessage) {
    struct Case {
        const char *file;
        std::vector<GeneratedClass> classes;
        std::string message;
    };
    MetaClassDescription *outer = GetMetaClassDescription<WalkOuter>();
    MetaClassDescription *middle = GetMetaClassDescription<WalkMiddle>();
    MetaClassDescription *leaf = GetMetaClassDescription<WalkLeaf>();
    const Case cases[] = {
        {"nomiddle.test", {ClassOf(outer), ClassOf(leaf)}, "(\"nomiddle.test\") Version information \"WalkMiddle\" not found."},
        {"oldmiddle.test",
         {ClassOf(outer), ClassOf(middle, CrcOf(middle) ^ 4), ClassOf(leaf)},
         "Need to remap M:\\oldmiddle.test"},
    };
    for (const Case &c : cases) {
        mFs.mDirectory.Put(c.file, GenerateStream(AllMagicForms()[1], c.classes, ExpectedOuterBody()));
        WalkOuter read;
        read.mMiddle.mX = 42.0f;
        read.mMiddle.mName = "untouched";
        bool failed = false;
        EXPECT_EQ(ReadOuter(c.file, read, failed), eMetaOpFail) << c.file;
        EXPECT_TRUE(failed) << c.file;
        EXPECT_EQ(mConsole.Count(c.message), 1) << c.file;
        EXPECT_EQ(read.mFirst, 7) << c.file;
        EXPECT_EQ(read.mMiddle.mX, 42.0f) << c.file;
        EXPECT_EQ(read.mMiddle.mName, "untouched") << c.file;
    }

    // The innermost type: the middle record's number before it is read, the leaf is not.
    mFs.mDirectory.Put("oldleaf.test", GenerateStream(AllMagicForms()[1],
                                                       {ClassOf(outer), ClassOf(middle), ClassOf(leaf, CrcOf(leaf) ^ 1)},
                                                       ExpectedOuterBody()));
    WalkOuter read;
    read.mMiddle.mLeaf.mA = 5;
    bool failed = false;
    EXPECT_EQ(ReadOuter("oldleaf.test", read, failed), eMetaOpFail);
    EXPECT_TRUE(failed);
    EXPECT_EQ(mConsole.Count("Need to remap M:\\oldleaf.test"), 1);
    EXPECT_EQ(read.mMiddle.mX, 1.5f);
    EXPECT_EQ(read.mMiddle.mLeaf.mA, 5);
}

// Every object the default serialiser walks beats the heartbeat once: the outer record, the
// middle one, its leaf, the bare leaf and each of the three array leaves.
TEST_F(MemberWalkTest, TheHeartbeatBeatsOncePerObjectInsideRecordsToo) {
    static int beats = 0;
    WalkOuter written = MakeOuter();
    beats = 0;
    SetMetaLoadHeartbeat([] { ++beats; });
    const std::string body = PlainBody(mFs, written);
    const int writeBeats = beats;
    mFs.mDirectory.Put("outer.test", GenerateStream(AllMagicForms()[1], OuterClasses(), body));
    beats = 0;
    WalkOuter read;
    bool failed = true;
    const int result = ReadOuter("outer.test", read, failed);
    const int readBeats = beats;
    SetMetaLoadHeartbeat(nullptr);
    EXPECT_EQ(result, eMetaOpSucceed);
    EXPECT_EQ(writeBeats, 7);
    EXPECT_EQ(readBeats, 7);
}

// Cut anywhere, the file fails to read and the stream says so; nothing crashes.
TEST_F(MemberWalkTest, EveryCutOfTheFileFailsTheRead) {
    const std::string body = ExpectedOuterBody();
    const std::string file = GenerateStream(AllMagicForms()[1], OuterClasses(), body);
    for (size_t cut = file.size() - body.size(); cut < file.size(); ++cut) {
        mFs.mDirectory.Put("cut.test", file.substr(0, cut));
        WalkOuter read;
        bool failed = false;
        EXPECT_NE(ReadOuter("cut.test", read, failed), eMetaOpSucceed) << cut;
        EXPECT_TRUE(failed) << cut;
    }
}

} // namespace member_walk_test
