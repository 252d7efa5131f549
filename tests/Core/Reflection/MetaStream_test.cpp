// Meta streams: the written file form (magic, class table, blocks, scrambling), reading every
// magic, version checks and their messages, the bounded reader on bad input, and the
// replace-at-close writer. Streams live in a memory directory, so nothing touches the disk.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/MetaStreamReadEnd.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "MetaStreamTestSupport.h"
#include "MetaStreamTestTypes.h"
#include "Platform/File/PlatformFile.h"
#include "Platform/File/PlatformFolder.h"
#include "Resource/FileSystem/DirectoryWin32.h"

using namespace metastream_test;

namespace {

// Reads four bytes as a little-endian number whatever the host's byte order, so 78 56 34 12 gives
// 0x12345678. Nothing checks the range: the caller makes sure that at + 4 lies within the string.
uint32_t U32At(const std::string &bytes, size_t at) {
    uint32_t v = 0;
    // The index counts down so the highest byte is shifted furthest, and it is signed because the
    // loop ends when it drops below zero.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}
uint64_t U64At(const std::string &bytes, size_t at) {
    // The low half comes first, matching AppendU64 in the generator.
    return static_cast<uint64_t>(U32At(bytes, at)) | static_cast<uint64_t>(U32At(bytes, at + 4)) << 32;
}

// Searches the captured lines from index `from` on. A test that runs several cases passes the line
// count taken before the case, so a message left by an earlier case can't satisfy a later one.
bool AnyLineContains(const ConsoleCapture &console, const std::string &fragment, size_t from = 0) {
    const std::vector<std::string> &lines = console.Get();
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(fragment) != std::string::npos)
            return true;
    return false;
}

// Takes the checksum from the system's own version record, so the class tables made by hand agree
// with the reader unless a test alters them on purpose.
uint32_t CrcOf(MetaClassDescription *desc) { return GetSerializedVersionInfo(desc)->mVersionCrc; }

// Each test gets its own console capture and its own file system with one memory folder mounted as
// M:\, so files and directory switches set in one test don't reach the next.
class MetaStreamTest : public ::testing::Test {
protected:
    MemoryDirectory &Dir() { return mFs.mDirectory; }

    // Writes one object to "M:\<name>"; answers whether serialising and closing succeeded.
    template <class T> bool Write(const std::string &name, T &object, bool scrambled = true) {
        MetaStream stream;
        if (!stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write))
            return false;
        // The form is chosen after Open and before Close, since the bytes reach the directory at
        // Close.
        stream.SetScrambled(scrambled);
        int result = PerformMetaSerialize(&object, &stream);
        // Close runs even when serialising failed, and its answer is kept apart: joined to the
        // test of `result` with &&, it would be skipped after a failure.
        bool closed = stream.Close();
        return result != eMetaOpFail && closed;
    }

    // Reads one object; answers the operation's result, or -1 when the stream did not open.
    template <class T> int Read(const std::string &name, T &object, bool *failed = nullptr) {
        // A stream that does not open answers -1, which differs from the operation's own results,
        // so callers can tell a refused header from a failed body.
        MetaStream stream;
        bool opened = stream.Open(String(name.c_str()), MetaStream::eMetaStream_Read);
        int result = opened ? PerformMetaSerialize(&object, &stream) : -1;
        // Asked even when Open failed, so a file too short for its header reports a failed stream
        // as well.
        if (failed != nullptr)
            *failed = stream.HasFailed();
        return result;
    }

    // The body of a file written in the plain form.
    std::string BodyOf(const std::string &name) {
        // The file must exist and be in the plain form: in a scrambled file the count read below
        // would be enciphered or inverted bytes whenever the first block is whole.
        std::string file = Dir().Get(name);
        EXPECT_EQ(file.substr(0, 4), "ERTM");
        // After the magic and the count, each class takes 12 bytes, 8 of hash and 4 of version
        // checksum. With one class the body starts at 8 + 12 = 20.
        uint32_t count = U32At(file, 4);
        return file.substr(8 + 12 * static_cast<size_t>(count));
    }

    // Declared before the file system, so it is built first and destroyed last, and is there for
    // the file system's whole life.
    ConsoleCapture mConsole;
    MemoryFileSystem mFs;
};

// Fills every member with a value that differs from its default, so a member skipped by the writer
// or the reader shows up in the comparison.
TestRecord MakeRecord() {
    TestRecord r;
    r.mBaseValue = -17;
    r.mBaseName = "base name";
    r.mCount = 1234567;
    r.mName = "a record";
    r.mInner.mX = 2.5f;
    r.mInner.mTag = Symbol("SomeTag");
    r.mInner.mbOn = true;
    // The values run from -50 to 2043 and take 1200 bytes, which spreads the scrambled file over
    // at least four whole blocks of 256: the first enciphered, the next ones inverted.
    for (int32_t i = 0; i < 300; ++i)
        r.mValues.Add(i * 7 - 50);
    r.mScores["zeta"] = 1;
    r.mScores["alpha"] = 2;
    // All eight bytes differ, so swapped halves or a wrong byte order can't go unnoticed.
    r.mBig = 0x0123456789ABCDEFull;
    // Must not come back from a file: the round-trip test sets another value in the target and
    // expects to find it untouched.
    r.mTransient = 99;
    r.mTags.Insert(Symbol("one"));
    r.mTags.Insert(Symbol("two"));
    r.mNotes.PushBack("note a");
    r.mNotes.PushBack("note b");
    // The length is passed because the data starts with a zero byte, and the last three bytes have
    // their top bit set, so both text handling and sign extension would show.
    r.mBlob.SetData(6, "\x00\x01\x02\xFD\xFE\xFF");
    r.mTriple[0] = 1;
    r.mTriple[1] = -2;
    r.mTriple[2] = 3;
    r.mWeights.Add(0.25f);
    r.mWeights.Add(-8.0f);
    return r;
}

// Compares what a file carries, so mTransient is left out. A failed ASSERT returns from this
// helper alone and the calling test goes on. The sizes are asserted before elements are indexed,
// which keeps the loops and memcmp inside both records.
void ExpectSameRecord(const TestRecord &a, const TestRecord &b) {
    EXPECT_EQ(a.mBaseValue, b.mBaseValue);
    EXPECT_EQ(a.mBaseName, b.mBaseName);
    EXPECT_EQ(a.mCount, b.mCount);
    EXPECT_EQ(a.mName, b.mName);
    EXPECT_TRUE(a.mInner == b.mInner);
    ASSERT_EQ(a.mValues.GetSize(), b.mValues.GetSize());
    for (int32_t i = 0; i < a.mValues.GetSize(); ++i)
        EXPECT_EQ(a.mValues[i], b.mValues[i]) << i;
    ASSERT_EQ(a.mScores.GetSize(), b.mScores.GetSize());
    // Each key is looked up in the other map, so the order of the entries doesn't matter. With
    // equal sizes and every key of one found in the other, the maps hold the same keys.
    for (const auto &entry : a.mScores) {
        const int32_t *other = b.mScores.GetValue(entry.first);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(*other, entry.second);
    }
    EXPECT_EQ(a.mBig, b.mBig);
    EXPECT_TRUE(a.mTags == b.mTags);
    ASSERT_EQ(a.mNotes.GetCount(), b.mNotes.GetCount());
    // Of the notes, the count and the last one are compared. The const_cast lets Back be called on
    // records taken by const reference.
    EXPECT_EQ(const_cast<TestRecord &>(a).mNotes.Back(), const_cast<TestRecord &>(b).mNotes.Back());
    ASSERT_EQ(a.mBlob.mDataSize, b.mBlob.mDataSize);
    EXPECT_EQ(std::memcmp(a.mBlob.mpData, b.mBlob.mpData, static_cast<size_t>(a.mBlob.mDataSize)), 0);
    EXPECT_TRUE(a.mTriple == b.mTriple);
    ASSERT_EQ(a.mWeights.GetSize(), b.mWeights.GetSize());
    // Needs at least two weights in each record, which MakeRecord provides. Both its weights are
    // exact binary fractions, and exact comparison suits copied bits anyway.
    EXPECT_EQ(a.mWeights[1], b.mWeights[1]);
}

// --- The written form ---------------------------------------------------------------------

TEST_F(MetaStreamTest, RecordRoundTripsThroughTheScrambledVersion3Form) {
    // Besides the round trip, this pins the header: the magic, the class table and its order, read
    // through a descrambler that shares no code with the stream.
    TestRecord written = MakeRecord();
    ASSERT_TRUE(Write("record.test", written));
    std::string file = Dir().Get("record.test");
    ASSERT_GT(file.size(), 600u);
    // The magic 0x64AFDEAA is stored low byte first, hence AA DE AF 64. It is never scrambled, as
    // the reader needs it to pick the block size and periods.
    EXPECT_EQ(static_cast<uint8_t>(file[0]), 0xAA);
    EXPECT_EQ(static_cast<uint8_t>(file[1]), 0xDE);
    EXPECT_EQ(static_cast<uint8_t>(file[2]), 0xAF);
    EXPECT_EQ(static_cast<uint8_t>(file[3]), 0x64);

    // The class table lists each default-serialised type once, with its hash and version CRC,
    // in the order the types were first written.
    std::string plain = DescrambleVersion3(file);
    // Four entries for thirteen described members: the numbers, String, the containers and
    // BinaryBuffer get none. Symbol is first met as TestInner's mTag, and the symbols in mTags add
    // no second entry.
    std::vector<MetaClassDescription *> expected = {
        GetMetaClassDescription<TestRecord>(), GetMetaClassDescription<TestBase>(),
        GetMetaClassDescription<TestInner>(), GetMetaClassDescription<Symbol>()};
    ASSERT_EQ(U32At(plain, 0), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // The descrambled text starts after the magic, so the count is at 0 and entry i at 4 + 12
        // * i. For TestInner, i = 2, the hash is at 28 and the checksum at 36.
        EXPECT_EQ(U64At(plain, 4 + 12 * i), expected[i]->mHash) << i;
        EXPECT_EQ(U32At(plain, 12 + 12 * i), CrcOf(expected[i])) << i;
    }

    TestRecord read;
    // Neither the default 0 nor the written 99, so a 5 afterwards shows that the reader left the
    // member alone.
    read.mTransient = 5;
    // Starts at the opposite of the expected answer, so the check below also shows that Read
    // stored something.
    bool failed = true;
    EXPECT_EQ(Read("record.test", read, &failed), eMetaOpSucceed);
    EXPECT_FALSE(failed);
    ExpectSameRecord(written, read);
    EXPECT_EQ(read.mTransient, 5); // a member with flag 0x1 is neither written nor read
    // The new content goes through a file with .mstmp added to the name, which a good Close
    // renames over the target.
    EXPECT_FALSE(Dir().Has("record.test.mstmp"));
}

TEST_F(MetaStreamTest, PlainFormRoundTripsAndIsLaidOutMemberByMember) {
    FixtureRecord written;
    // Four different bytes, so the comparison also fixes the byte order in the file.
    written.mId = 0x01020304;
    written.mText = "hi";
    ASSERT_TRUE(Write("fixture.test", written, false));
    // The int is bare (class flag 0x2); the String sits in a block whose size counts itself.
    std::string body = BodyOf("fixture.test");
    std::string expected;
    AppendU32(expected, 0x01020304);
    // The block size counts its own word, the length word and the two letters: 4 + 4 + 2 = 10.
    AppendU32(expected, 4 + 4 + 2);
    AppendText(expected, "hi");
    EXPECT_EQ(body, expected);
    FixtureRecord read;
    EXPECT_EQ(Read("fixture.test", read), eMetaOpSucceed);
    EXPECT_EQ(read.mId, written.mId);
    EXPECT_EQ(read.mText, "hi");
}

TEST_F(MetaStreamTest, EmptyStreamsAreTheMagicAndAZeroCount) {
    // With no classes, 4 bytes follow the magic. That is less than one block of 256, so scrambling
    // has no whole block to change, and the two files differ in their magic alone.
    for (bool scrambled : {false, true}) {
        MetaStream stream;
        ASSERT_TRUE(stream.Open("M:\\empty.test", MetaStream::eMetaStream_Write));
        stream.SetScrambled(scrambled);
        ASSERT_TRUE(stream.Close());
        std::string expected = scrambled ? std::string("\xAA\xDE\xAF\x64", 4) : std::string("ERTM");
        expected += std::string(4, '\0'); // the count, plain in both: the untransformed tail
        EXPECT_EQ(Dir().Get("empty.test"), expected) << scrambled;
    }
}

TEST_F(MetaStreamTest, ABlockHoldingOneIntHasTheSizeWordEight) {
    MetaStream stream;
    ASSERT_TRUE(stream.Open("M:\\block.test", MetaStream::eMetaStream_Write));
    stream.SetScrambled(false);
    // The size word is reserved here and its value is known once EndBlock runs, so the pair must
    // be closed before the stream is. One int gives 4 for the word and 4 for the value, which
    // makes 8.
    stream.BeginBlock();
    int32_t value = 77;
    stream.WriteBytes(&value, 4);
    stream.EndBlock();
    ASSERT_TRUE(stream.Close());
    std::string body = BodyOf("block.test");
    ASSERT_EQ(body.size(), 8u);
    EXPECT_EQ(U32At(body, 0), 8u);
    EXPECT_EQ(U32At(body, 4), 77u);
}

TEST_F(MetaStreamTest, NothingIsWrittenBeforeClose) {
    MetaStream stream;
    ASSERT_TRUE(stream.Open("M:\\late.test", MetaStream::eMetaStream_Write));
    TestRecord record = MakeRecord();
    PerformMetaSerialize(&record, &stream);
    // Serialising collects everything in the stream. The counter goes up with each file opened for
    // writing, so zero here means not even a temporary file exists yet.
    EXPECT_EQ(Dir().mOpenedForWrite, 0);
    EXPECT_FALSE(Dir().Has("late.test"));
    EXPECT_TRUE(stream.Close());
    // One open in all: the temporary file takes its place by a rename, which doesn't open a file
    // for writing.
    EXPECT_EQ(Dir().mOpenedForWrite, 1);
    EXPECT_TRUE(Dir().Has("late.test"));
}

// --- Close replaces the old file only when the new one is whole ---------------------------------

TEST_F(MetaStreamTest, AFailedCloseLeavesTheOldFileWhole) {
    // Compared byte by byte after each failure, so even a partial overwrite of the old file would
    // be seen.
    const std::string old = "the old, good file";
    struct Case {
        const char *label;
        int64_t writeLimit;
        bool failRenames;
    };
    // A limit of 100 bytes stops the write part way, since this record takes over 600. With -1 the
    // write goes through and the rename at the end is what fails.
    for (const Case &c : {Case{"disk full", 100, false}, Case{"replace fails", -1, true}}) {
        // Put stores the bytes straight into the directory and not through OpenFile, so the write
        // limit left by the previous pass doesn't cut the old file short.
        Dir().Put("keep.test", old);
        Dir().mWriteLimit = c.writeLimit;
        Dir().mbFailRenames = c.failRenames;
        TestRecord record = MakeRecord();
        EXPECT_FALSE(Write("keep.test", record)) << c.label;
        EXPECT_EQ(Dir().Get("keep.test"), old) << c.label;
        // The temporary file must go in both failures, whether it was written in part or in full.
        EXPECT_FALSE(Dir().Has("keep.test.mstmp")) << c.label;
    }
    // Once the switches are back, the same name takes a new file, so the two failures left nothing
    // behind that blocks a later Close.
    Dir().mWriteLimit = -1;
    Dir().mbFailRenames = false;
    TestRecord record = MakeRecord();
    EXPECT_TRUE(Write("keep.test", record));
    EXPECT_NE(Dir().Get("keep.test"), old);
}

TEST_F(MetaStreamTest, WritingIntoAFolderTheFileSystemDoesNotKnowFails) {
    MetaStream stream;
    EXPECT_FALSE(stream.Open("Q:\\nowhere\\x.test", MetaStream::eMetaStream_Write));
    EXPECT_TRUE(AnyLineContains(mConsole, "Won't write to \"Q:\\nowhere\\\", writing to \"M:\\\" instead."));
}

// On a real folder: the file is replaced in place (whatever the case of its old name), and no
// temporary file is left beside it.
TEST(MetaStreamOnDisk, CloseReplacesTheFileInItsFolder) {
    // mkdtemp writes the chosen name over the six X's, so the pattern has to be a writable array,
    // and `root` is copied from it after the call.
    char pattern[] = "/tmp/metastream_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    {
        // The old file's name has another case than the one written below. The scope ends its
        // PlatformFile before the folder is listed.
        PlatformFile old;
        ASSERT_TRUE(old.Open((root + "/Record.TEST").c_str(), PlatformFile::eModeWrite));
        old.Write("old", 3);
    }
    {
        FileSysBase fileSystem;
        DirectoryWin32 folder;
        folder.Initialize(String((root + "\\").c_str()), false, 0);
        fileSystem.AddDirectory(&folder, true);
        fileSystem.SetRootDirectory(FileSysBase::eRootGameData, &folder);
        fileSystem.SetCurrentDirectory(&folder);

        TestRecord written = MakeRecord();
        MetaStream out;
        // Written as record.test while Record.TEST is on disk: the stream has to find the old file
        // without regard to case, or a case-sensitive disk ends up with two.
        ASSERT_TRUE(out.Open(String((root + "\\record.test").c_str()), MetaStream::eMetaStream_Write));
        PerformMetaSerialize(&written, &out);
        EXPECT_TRUE(out.Close());

        std::vector<PlatformFolder::Entry> entries;
        ASSERT_TRUE(PlatformFolder::List(root, "*.*", entries));
        std::vector<std::string> names;
        for (const PlatformFolder::Entry &e : entries)
            if (e.mName != "." && e.mName != "..")
                names.push_back(e.mName);
        // One name and the old spelling: the new content took the old file's place, with neither a
        // second record.test nor a temporary file beside it.
        EXPECT_EQ(names, std::vector<std::string>{"Record.TEST"});

        TestRecord read;
        MetaStream in;
        ASSERT_TRUE(in.Open("record.test", MetaStream::eMetaStream_Read));
        EXPECT_EQ(PerformMetaSerialize(&read, &in), eMetaOpSucceed);
        in.Close();
        ExpectSameRecord(written, read);
    }
    // Runs after the inner scope, when the streams, the folder and the file system that used the
    // directory are gone.
    PlatformFolder::RemoveTree(root.c_str());
}

// --- Version records ------------------------------------------------------------------------

TEST(SerializedVersionInfo, EveryPrimitiveHasTheVersionCrcOfFourZeroBytes) {
    for (MetaClassDescription *desc :
         {GetMetaClassDescription<bool>(), GetMetaClassDescription<char>(), GetMetaClassDescription<unsigned char>(),
          GetMetaClassDescription<short>(), GetMetaClassDescription<unsigned short>(), GetMetaClassDescription<int>(),
          GetMetaClassDescription<unsigned int>(), GetMetaClassDescription<Long32>(),
          GetMetaClassDescription<ULong32>(), GetMetaClassDescription<uint64_t>(), GetMetaClassDescription<float>(),
          GetMetaClassDescription<double>()}) {
        SerializedVersionInfo *info = GetSerializedVersionInfo(desc);
        ASSERT_NE(info, nullptr);
        // An unblocked type starts its checksum with a zero word, and a primitive has no members
        // to add, so the result is the CRC-32 of four zero bytes. All primitives therefore share
        // one value, and telling int from float is left to the type hash.
        EXPECT_EQ(info->mVersionCrc, 0x2144DF1Cu) << desc->mpTypeInfoName;
        EXPECT_FALSE(info->mbBlocked);
        EXPECT_EQ(info->mTypeSymbol.mCrc64, desc->mHash);
        EXPECT_EQ(GetSerializedVersionInfo(desc), info); // built once
    }
}

// A run-time description of a record with two members, altered one way per case.
struct LayoutCase {
    // Two members, the first an int at offset 0. The other fields say how a case departs from the
    // base layout, and changesCrc says whether the checksum should differ from the base's.
    const char *label;
    const char *firstName;
    const char *secondName;
    MetaDescriptionGetter secondType;
    int32_t secondOffset;
    bool swap;
    bool extraSkipped;
    bool changesCrc;
};

uint32_t LayoutCrc(const LayoutCase &c, int serial) {
    // Each call makes a type with a name of its own, since a version record is built once per
    // description. The case with the same layout still expects the base's checksum, so a type's
    // own name has no part in it.
    std::string name = "struct LayoutProbe" + std::to_string(serial);
    MetaClassDescription *desc = MetaClassDescription::NewRuntimeDescription(name.c_str());
    MetaMemberDescription *a =
        MetaMemberDescription::NewRuntimeMember(c.firstName, 0, &GetMetaClassDescription<int>, 0);
    MetaMemberDescription *b =
        MetaMemberDescription::NewRuntimeMember(c.secondName, c.secondOffset, c.secondType, 0);
    // Swaps the order of the members in the description and leaves their names, types and offsets
    // alone.
    desc->AddMember(c.swap ? b : a);
    desc->AddMember(c.swap ? a : b);
    // Skipped members may be added or dropped without making old files unreadable, and this is the
    // case that holds that rule.
    if (c.extraSkipped)
        desc->AddMember(MetaMemberDescription::NewRuntimeMember("mSkipped", 8, &GetMetaClassDescription<int>,
                                                                eMetaMemberNotSerialized));
    // Asked for last: the record is built on the first call and kept, so a member added later
    // would be missing from it.
    return GetSerializedVersionInfo(desc)->mVersionCrc;
}

TEST(SerializedVersionInfo, TheCrcFollowsNamesOrderAndTypesButNotOffsets) {
    const LayoutCase base{"base", "mA", "mB", &GetMetaClassDescription<float>, 4, false, false, false};
    const std::vector<LayoutCase> cases = {
        {"same layout", "mA", "mB", &GetMetaClassDescription<float>, 4, false, false, false},
        {"renamed member", "mA", "mC", &GetMetaClassDescription<float>, 4, false, false, true},
        {"reordered members", "mA", "mB", &GetMetaClassDescription<float>, 4, true, false, true},
        {"changed member type", "mA", "mB", &GetMetaClassDescription<String>, 4, false, false, true},
        {"moved offset", "mA", "mB", &GetMetaClassDescription<float>, 12, false, false, false},
        {"added skipped member", "mA", "mB", &GetMetaClassDescription<float>, 4, false, true, false},
    };
    // Static, so the names stay different when the test is run more than once in one process. The
    // base layout takes the first number and the six cases the next ones.
    static int serial = 0;
    uint32_t baseCrc = LayoutCrc(base, serial++);
    for (const LayoutCase &c : cases)
        EXPECT_EQ(LayoutCrc(c, serial++) != baseCrc, c.changesCrc) << c.label;
}

TEST(SerializedVersionInfo, TheCrcIsTheFoldOfBlockedStateNamesAndMemberCrcs) {
    MetaClassDescription *desc = GetMetaClassDescription<FixtureRecord>();
    SerializedVersionInfo *info = GetSerializedVersionInfo(desc);
    // Computed by hand: FF FF FF FF (blocked), "mId", CRC(int), "mText", CRC(String).
    std::string fold("\xFF\xFF\xFF\xFF", 4);
    // Names go in as bare letters, without a length or a closing zero. The whole fold is 4 + 3 + 4
    // + 5 + 4 = 20 bytes.
    fold += "mId";
    AppendU32(fold, 0x2144DF1C);
    fold += "mText";
    // The member's checksum stands for its type, so a change inside a nested type also changes the
    // checksum of each type that holds it.
    AppendU32(fold, CrcOf(GetMetaClassDescription<String>()));
    EXPECT_EQ(info->mVersionCrc, CRC32(0, fold.data(), fold.size()));
    ASSERT_EQ(info->mMembers.GetSize(), 2);
    // The int is bare and the String is blocked, and the version record keeps that for each
    // member. It agrees with the body, where a size word stands before the text but not before the
    // number.
    EXPECT_FALSE(info->mMembers[0].mbBlocked);
    EXPECT_TRUE(info->mMembers[1].mbBlocked);
    EXPECT_TRUE(info->mbBlocked);
}

// --- Reading every magic --------------------------------------------------------------------

TEST_F(MetaStreamTest, StreamsOfEveryMagicLoad) {
    MetaClassDescription *desc = GetMetaClassDescription<FixtureRecord>();
    // A text long enough that the body spans many scrambled blocks of every size.
    std::string text;
    // With 700 letters the bytes after the magic fill 11 whole blocks of 64 in version 1, 5 of 128
    // in version 2 and 2 of 256 in version 3, each time with a plain remainder.
    for (int i = 0; i < 700; ++i)
        text.push_back(static_cast<char>('a' + i % 26));
    std::string body;
    AppendU32(body, 4242);
    // The size word, the length word and the text: 4 + 4 + 700 = 708.
    AppendU32(body, static_cast<uint32_t>(8 + text.size()));
    AppendText(body, text);
    // Both spellings are given because one table serves all forms: version 3 takes the hash of the
    // first, versions 1 and 2 store the second as text.
    std::vector<GeneratedClass> classes = {{"FixtureRecord", "struct FixtureRecord", CrcOf(desc)}};
    for (const MagicForm &form : AllMagicForms()) {
        Dir().Put("fixture.test", GenerateStream(form, classes, body));
        FixtureRecord read;
        bool failed = true;
        EXPECT_EQ(Read("fixture.test", read, &failed), eMetaOpSucceed) << std::hex << form.mMagic;
        EXPECT_FALSE(failed);
        EXPECT_EQ(read.mId, 4242);
        EXPECT_EQ(std::string(read.mText.c_str()), text) << std::hex << form.mMagic;
        // Read keeps its stream to itself, so the file is opened again to look at the version and
        // the scrambling the magic stands for.
        MetaStream stream;
        ASSERT_TRUE(stream.Open("fixture.test", MetaStream::eMetaStream_Read));
        EXPECT_EQ(stream.GetVersion(), form.mVersion);
        EXPECT_EQ(stream.IsScrambled(), form.mbScrambled);
    }
}

// The writer's scrambling agrees byte for byte with the independent generator.
TEST_F(MetaStreamTest, TheWrittenScrambledFileMatchesTheGenerator) {
    MetaClassDescription *desc = GetMetaClassDescription<FixtureRecord>();
    FixtureRecord record;
    record.mId = -3;
    // 2000 letters make a body of 2012 bytes, and with the 16-byte class table 2028 follow the
    // magic: seven whole blocks of 256, the first enciphered and six inverted, then 236 plain
    // bytes.
    for (int i = 0; i < 2000; ++i)
        record.mText.push_back(static_cast<char>('A' + i % 23));
    ASSERT_TRUE(Write("plain.test", record, false));
    // The body comes from the plain file of the same record, so the one thing compared is how the
    // writer scrambles it and lays out the table.
    std::string body = BodyOf("plain.test");
    ASSERT_TRUE(Write("scrambled.test", record, true));
    // The stored name may stay empty, since the last form is version 3 and puts the hash of the
    // first name in its table.
    std::string expected = GenerateStream(AllMagicForms().back(), {{"FixtureRecord", "", CrcOf(desc)}}, body);
    EXPECT_EQ(Dir().Get("scrambled.test"), expected);
}

// A scrambled stream whose last block is incomplete (stored plain) with other bytes after it in
// the same file: ended where the stream ends, it reads back whole; read to the file's end, its
// last block takes the raw bytes after it and is unscrambled into something else.
TEST_F(MetaStreamTest, AStreamEndedBeforeTheFilesEndNeverTakesTheBytesAfterIt) {
    MetaClassDescription *desc = GetMetaClassDescription<FixtureRecord>();
    // With 300 letters the body is 312 bytes and 328 follow the magic: one whole block and 72
    // plain bytes. The text starts at 28, so its last 72 letters lie in that plain part.
    std::string text(300, 'q');
    std::string body;
    AppendU32(body, 77);
    AppendU32(body, static_cast<uint32_t>(8 + text.size()));
    AppendText(body, text);
    const std::string stream = GenerateStream(AllMagicForms().back(), {{"FixtureRecord", "", CrcOf(desc)}}, body);
    ASSERT_NE((stream.size() - 4) % 256, 0u) << "the last block is incomplete";
    // With 600 bytes behind it, the 72-byte remainder would fill up to a whole block, and a reader
    // that goes to the end of the file would invert it, text and all.
    Dir().Put("followed.test", stream + std::string(600, '\x5a'));

    // The end is a position in the file with the magic counted in, here 332. It has to be set
    // before the open it is meant for, and that open uses it up.
    MetaStreamReadEnd::SetForNextOpen(static_cast<int32_t>(stream.size()));
    FixtureRecord read;
    bool failed = true;
    EXPECT_EQ(Read("followed.test", read, &failed), eMetaOpSucceed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(read.mId, 77);
    EXPECT_EQ(std::string(read.mText.c_str()), text);

    FixtureRecord whole;
    // The result is ignored on purpose: what counts is that the text differs, whether or not the
    // read reports a failure.
    Read("followed.test", whole, &failed);
    EXPECT_NE(std::string(whole.mText.c_str()), text) << "the setting lasts for one open only";
}

TEST_F(MetaStreamTest, OldFormsFindTypesByCleanedAndLegacyNames) {
    // The file below names D3DTexture, and the reader must answer with this type's hash. The type
    // has to be registered before the open, as names are looked up while the class table is read.
    MetaClassDescription *texture = MetaClassDescription::NewRuntimeDescription("class K7Texture");
    // The first names stay empty because a version 1 table holds the spelled names. The checksums
    // 1, 2 and 3 are markers that show which entry is which.
    std::vector<GeneratedClass> classes = {{"", "struct FixtureRecord", 1}, {"", "class D3DTexture", 2},
                                           {"", "class NoSuchType", 3}};
    Dir().Put("old.test", GenerateStream(AllMagicForms()[0], classes, ""));
    MetaStream stream;
    ASSERT_TRUE(stream.Open("old.test", MetaStream::eMetaStream_Read));
    ASSERT_EQ(stream.GetClassCount(), 3);
    EXPECT_EQ(stream.GetClassEntry(0)->mTypeHash, GetMetaClassDescription<FixtureRecord>()->mHash);
    EXPECT_EQ(stream.GetClassEntry(1)->mTypeHash, texture->mHash);
    // An unknown name doesn't stop the open. Its entry keeps the hash of the name without the word
    // "class", along with its checksum, and the console gets a warning.
    EXPECT_EQ(stream.GetClassEntry(2)->mTypeHash, Symbol("NoSuchType").mCrc64);
    EXPECT_EQ(stream.GetClassEntry(2)->mVersionCrc, 3u);
    EXPECT_TRUE(AnyLineContains(mConsole, "Warning! Didn't find meta class desription for \"NoSuchType\""));
}

// --- Version checks -------------------------------------------------------------------------

TEST_F(MetaStreamTest, AnUnknownTypeOrAChangedCrcFailsWithTheSystemsMessages) {
    MetaClassDescription *desc = GetMetaClassDescription<FixtureRecord>();
    std::string body;
    AppendU32(body, 1);
    // A block of 8 bytes holds its own size word and a string length of zero, so the body is well
    // formed and the version check alone can fail the read.
    AppendU32(body, 8);
    AppendU32(body, 0);
    const MagicForm &plain = AllMagicForms()[1];

    // The checksum is right and the name is wrong, which singles out the missing table entry as
    // the cause.
    Dir().Put("unknown.test", GenerateStream(plain, {{"SomethingElse", "", CrcOf(desc)}}, body));
    FixtureRecord read;
    bool failed = false;
    EXPECT_EQ(Read("unknown.test", read, &failed), eMetaOpFail);
    EXPECT_TRUE(failed);
    EXPECT_EQ(mConsole.Count("(\"unknown.test\") Version information \"FixtureRecord\" not found."), 1);

    // Flipping the lowest bit gives a checksum sure to differ, under the right type name.
    Dir().Put("changed.test", GenerateStream(plain, {{"FixtureRecord", "", CrcOf(desc) ^ 1}}, body));
    failed = false;
    EXPECT_EQ(Read("changed.test", read, &failed), eMetaOpFail);
    EXPECT_TRUE(failed);
    EXPECT_EQ(mConsole.Count("Need to remap M:\\changed.test"), 1);
    // The body holds a 1 for mId, so a 0 here shows that the check comes before the first member
    // is read.
    EXPECT_EQ(read.mId, 0); // nothing was read
}

// An array of records checks its element type once for the whole array; the answers are those
// of the per-object check: every record read when the table agrees, and when it does not, the
// same single message, a failed stream and no record built from unchecked bytes.
TEST_F(MetaStreamTest, ArraysOfRecordsKeepThePerObjectVersionCheck) {
    MetaClassDescription *desc = GetMetaClassDescription<FixtureRecord>();
    std::string body;
    // After the count, each record takes 4 + 10 = 14 bytes with no block around it, so the body is
    // 46 bytes. The table names FixtureRecord alone: the array itself needs no entry.
    AppendU32(body, 3); // three records, each an int and a blocked String
    for (uint32_t id : {7u, 8u, 9u}) {
        AppendU32(body, id);
        AppendU32(body, 8 + 2);
        AppendText(body, "ab");
    }
    const MagicForm &plain = AllMagicForms()[1];

    Dir().Put("good.test", GenerateStream(plain, {{"FixtureRecord", "", CrcOf(desc)}}, body));
    DCArray<FixtureRecord> read;
    bool failed = true;
    EXPECT_EQ(Read("good.test", read, &failed), eMetaOpSucceed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(read.GetSize(), 3);
    EXPECT_EQ(read[2].mId, 9);
    EXPECT_EQ(read[2].mText, "ab");

    Dir().Put("changed.test", GenerateStream(plain, {{"FixtureRecord", "", CrcOf(desc) ^ 1}}, body));
    DCArray<FixtureRecord> changed;
    EXPECT_EQ(Read("changed.test", changed, &failed), eMetaOpFail);
    EXPECT_TRUE(failed);
    // One line for an array of three: the read stops at the first record, and the message isn't
    // repeated for the others.
    EXPECT_EQ(mConsole.Count("Need to remap M:\\changed.test"), 1);
    // The array may already have made the slot for its first record when the check failed. If so,
    // its mId must still be the default 0 and not the 7 in the file.
    ASSERT_LE(changed.GetSize(), 1); // at most the slot of the record that failed
    if (changed.GetSize() == 1) {
        EXPECT_EQ(changed[0].mId, 0);
    }

    Dir().Put("unknown.test", GenerateStream(plain, {{"SomethingElse", "", CrcOf(desc)}}, body));
    DCArray<FixtureRecord> unknown;
    EXPECT_EQ(Read("unknown.test", unknown, &failed), eMetaOpFail);
    EXPECT_TRUE(failed);
    EXPECT_EQ(mConsole.Count("(\"unknown.test\") Version information \"FixtureRecord\" not found."), 1);
}

// --- Bad input ------------------------------------------------------------------------------

TEST_F(MetaStreamTest, EveryTruncationOfAGoodFileFailsCleanly) {
    TestRecord written = MakeRecord();
    for (bool scrambled : {false, true}) {
        ASSERT_TRUE(Write("whole.test", written, scrambled));
        std::string file = Dir().Get("whole.test");
        // Every length up to 64 is tried, which covers the magic, the count and the four table
        // entries (8 + 48 = 56 bytes). After that the step of 37 lands at varied places within
        // members and 256-byte blocks.
        for (size_t cut = 0; cut < file.size(); cut += (cut < 64 ? 1 : 37)) {
            Dir().Put("cut.test", file.substr(0, cut));
            TestRecord read;
            bool failed = false;
            int result = Read("cut.test", read, &failed);
            // Short cuts don't get past Open and answer -1, longer ones fail while serialising, so
            // the check is against success and not for one particular failure.
            EXPECT_NE(result, eMetaOpSucceed) << "cut at " << cut << " scrambled " << scrambled;
            EXPECT_TRUE(failed) << "cut at " << cut;
        }
    }
    EXPECT_TRUE(AnyLineContains(mConsole, "the file ends early"));
}

TEST_F(MetaStreamTest, ABadMagicIsNotAMetaStream) {
    Dir().Put("text.test", "just some text");
    MetaStream stream;
    EXPECT_FALSE(stream.Open("text.test", MetaStream::eMetaStream_Read));
    EXPECT_TRUE(stream.HasFailed());
    EXPECT_FALSE(stream.IsOpen());
    // A file that was found is named with its full path in the message, while the absent one below
    // is named as the caller gave it.
    EXPECT_EQ(mConsole.Count("MetaStream::Open: \"M:\\text.test\" is not a meta stream file."), 1);
    MetaStream missing;
    EXPECT_FALSE(missing.Open("absent.test", MetaStream::eMetaStream_Read));
    EXPECT_EQ(mConsole.Count("MetaStream::Open: Unable to open \"absent.test\"."), 1);
}

TEST_F(MetaStreamTest, AThousandClassesAreAcceptedAndOneMoreIsNot) {
    for (uint32_t count : {1000u, 1001u}) {
        std::string file = "ERTM";
        AppendU32(file, count);
        // The table is complete for both counts, so the longer file is refused for its count and
        // not for ending early. The hashes belong to no described type, and the shorter file opens
        // all the same.
        for (uint32_t i = 0; i < count; ++i) {
            AppendU64(file, 1000 + i);
            AppendU32(file, i);
        }
        Dir().Put("many.test", file);
        MetaStream stream;
        bool opened = stream.Open("many.test", MetaStream::eMetaStream_Read);
        EXPECT_EQ(opened, count == 1000) << count;
        EXPECT_EQ(stream.HasFailed(), count != 1000) << count;
        if (opened) {
            EXPECT_EQ(stream.GetClassCount(), 1000);
        }
    }
    EXPECT_TRUE(AnyLineContains(mConsole, "1001 classes"));
}

// Bodies that lie about lengths and counts, for a record with a String, an array and a map.
TEST_F(MetaStreamTest, LengthsCountsAndBlockSizesPastTheEndFailTheRead) {
    MetaClassDescription *desc = GetMetaClassDescription<FixtureRecord>();
    const MagicForm &plain = AllMagicForms()[1];
    // The honest values for this body would be a block size of 12 (4 + 4 + 4 letters) and a length
    // of 4. Each case spoils one of the two and names the message that should follow.
    struct BodyCase {
        const char *label;
        uint32_t blockSize;
        uint32_t length;
        const char *message;
    };
    // 0xFFFFFFF0 is -16 as a signed length. A block size of 65536 runs far past the file, and 2 is
    // less than the size word itself takes. A size of 9 leaves 9 - 8 = 1 byte for four letters.
    const std::vector<BodyCase> cases = {
        {"negative string length", 12, 0xFFFFFFF0u, "string length -16"},
        {"huge string length", 12, 0x7FFFFFFFu, "string length 2147483647"},
        {"block size past the end", 0x10000, 4, "runs past its end"},
        {"block size below its own word", 2, 4, "runs past its end"},
        {"string longer than its block", 9, 4, "does not fit"},
    };
    for (const BodyCase &c : cases) {
        // Several cases share the text "runs past its end", so the search starts at the lines this
        // case adds.
        size_t firstLine = mConsole.Get().size();
        std::string body;
        AppendU32(body, 5);
        AppendU32(body, c.blockSize);
        AppendU32(body, c.length);
        body += "abcd";
        Dir().Put("lie.test", GenerateStream(plain, {{"FixtureRecord", "", CrcOf(desc)}}, body));
        FixtureRecord read;
        bool failed = false;
        EXPECT_EQ(Read("lie.test", read, &failed), eMetaOpFail) << c.label;
        EXPECT_TRUE(failed) << c.label;
        EXPECT_TRUE(AnyLineContains(mConsole, c.message, firstLine)) << c.label;
    }
}

TEST_F(MetaStreamTest, AStringOfLengthZeroLeavesTheTargetAlone) {
    std::string body;
    AppendU32(body, 0);
    Dir().Put("zero.test", GenerateStream(AllMagicForms()[1], {}, body));
    MetaStream stream;
    ASSERT_TRUE(stream.Open("zero.test", MetaStream::eMetaStream_Read));
    // Not empty beforehand, because a reader that cleared the target at length zero would
    // otherwise pass. The table is empty too, since a string read directly looks up no class.
    String text("kept");
    EXPECT_EQ(stream.SerializeString(text), eMetaOpSucceed);
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(stream.HasFailed());
}

// --- Blocks read in part ---------------------------------------------------------------------

// A type whose serialiser writes three ints and reads back `sReadWords` of them, then, when
// `sPassOver` is set, passes over the rest of its block as a reader of an older form would.
struct ShortReader {
    // The switches are static because the serialiser is a plain function that gets no settings
    // from the test. All objects share them, so a test that changes them puts them back to 1 and
    // false.
    int32_t mValue = 0;
    static inline int sReadWords = 1;
    static inline bool sPassOver = false;
    static constexpr const char kMetaTypeName[] = "struct ShortReader";
    static int Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
        auto *stream = static_cast<MetaStream *>(pUserData);
        int32_t *value = &static_cast<ShortReader *>(pObj)->mValue;
        if (stream->IsWrite()) {
            // The block always holds three words, the value and these two, so its size word is 16.
            // The write side ignores both switches.
            int32_t extra[2] = {111, 222};
            stream->WriteBytes(value, 4);
            stream->WriteBytes(extra, 8);
            return eMetaOpSucceed;
        }
        // Room for four words, one more than is written, as the largest case asks for a read past
        // the end of the block.
        int32_t words[4] = {};
        const uint32_t want = 4u * static_cast<uint32_t>(sReadWords);
        // A short read leaves mValue as it was. A full one stores the first word and drops the
        // others, so mValue is right for any count from 1 to 3.
        if (stream->ReadBytes(words, want) != want)
            return eMetaOpFail;
        *value = words[0];
        // Moving to the block's end by itself tells the stream that the rest was left on purpose.
        // In the stripped form that is what separates a good read from a failed one.
        if (sPassOver)
            stream->SeekToBlockMark();
        return eMetaOpSucceed;
    }
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        // The type describes no members: its own serialiser takes the place of the
        // member-by-member one.
        InstallMetaOperation<ShortReader, eMetaOpSerialize>(pDesc, &Serialize);
    }
};

// The String right behind the short-read member is the probe: if the stream stops anywhere but at
// the end of the first block, its size word is read from the wrong bytes.
struct SkipHolder {
    ShortReader mFirst;
    String mSecond;
    static constexpr const char kMetaTypeName[] = "struct SkipHolder";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sFirst, sSecond;
        sFirst.Init("mFirst", offsetof(SkipHolder, mFirst), &GetMetaClassDescription<ShortReader>);
        sSecond.Init("mSecond", offsetof(SkipHolder, mSecond), &GetMetaClassDescription<String>);
        pDesc->AddMember(&sFirst);
        pDesc->AddMember(&sSecond);
    }
};

// A short read of one ShortReader in each of 200 holders: how it reads, and what must follow.
struct ShortReadCase {
    const char *label;
    int readWords;
    bool passOver;
    bool succeeds;
    // Null for the cases that succeed, as it is not looked at there.
    const char *message; // a fragment of the console line of a failure
};

// Writes 200 holders (enough that blocks straddle scrambled block boundaries), reads them back
// with the case's short reads, and checks the outcome.
template <class Holder>
void ReadShortHolders(const ShortReadCase &c, bool scrambled,
                      const std::function<bool(const std::string &, DCArray<Holder> &, bool)> &write,
                      const std::function<int(const std::string &, DCArray<Holder> &, bool *)> &read,
                      const ConsoleCapture &console) {
    SCOPED_TRACE(std::string(c.label) + (scrambled ? ", scrambled" : ", plain"));
    ShortReader::sReadWords = 3;
    ShortReader::sPassOver = false;
    DCArray<Holder> written;
    // A holder takes 16 bytes for the first block and at least 9 for the second, so 200 of them
    // fill at least 5000 bytes, or 19 blocks of 256. The number of digits varies, which shifts
    // where the members fall.
    for (int32_t i = 0; i < 200; ++i) {
        Holder *h = written.Emplace();
        h->mFirst.mValue = i;
        h->mSecond = String::FromInt(i * 3);
    }
    ASSERT_TRUE(write("short.test", written, scrambled));
    // Set after the file is written, so the same bytes are read in a different way by each case.
    ShortReader::sReadWords = c.readWords;
    ShortReader::sPassOver = c.passOver;
    const size_t linesBefore = console.Get().size();
    DCArray<Holder> holders;
    bool failed = false;
    const int result = read("short.test", holders, &failed);
    // Put back before the checks, since an ASSERT below may leave the function early and later
    // tests would inherit the case's settings.
    ShortReader::sReadWords = 1;
    ShortReader::sPassOver = false;
    if (c.succeeds) {
        EXPECT_EQ(result, eMetaOpSucceed);
        EXPECT_FALSE(failed);
        // The size is asserted first, because the loop below indexes 200 elements.
        ASSERT_EQ(holders.GetSize(), 200);
        for (int32_t i = 0; i < 200; ++i) {
            EXPECT_EQ(holders[i].mFirst.mValue, i);
            EXPECT_EQ(holders[i].mSecond, String::FromInt(i * 3)) << i;
        }
    } else {
        EXPECT_EQ(result, eMetaOpFail);
        EXPECT_TRUE(failed);
        EXPECT_TRUE(AnyLineContains(console, c.message, linesBefore));
    }
}

// A block read in part is passed over at its end, whoever reads it: that is how a reader takes a
// file whose writer put more in a block than the reader knows of. The next member reads right.
// A read past a block's end takes another member's bytes and fails the stream.
TEST_F(MetaStreamTest, ABlockReadInPartIsPassedOverAndAReadPastItsEndFails) {
    // The block holds 12 bytes after its size word. Reading 1 word leaves 8, 2 leave 4 and 3 leave
    // none. Four words ask for 16, and the extra 4 would be the size word of mSecond's block.
    const ShortReadCase cases[] = {
        {"passes over the rest itself", 1, true, true, nullptr},
        {"reads it all", 3, false, true, nullptr},
        {"leaves two words unread", 1, false, true, nullptr},
        {"leaves one word unread", 2, false, true, nullptr},
        {"reads past its end", 4, false, false, "a read ran past the end of its block at position "},
    };
    // Each case runs plain and scrambled. The lambdas hand the fixture's Write and Read to a free
    // function that can't reach them by itself.
    for (const ShortReadCase &c : cases)
        for (bool scrambled : {false, true})
            ReadShortHolders<SkipHolder>(
                c, scrambled,
                [&](const std::string &name, DCArray<SkipHolder> &h, bool scr) { return Write(name, h, scr); },
                [&](const std::string &name, DCArray<SkipHolder> &h, bool *failed) { return Read(name, h, failed); },
                mConsole);
}

// The holder of a holder: the short read sits two blocks down, inside a member of a type with no
// serialiser of its own; every member after it, at every level, still reads right.
struct SkipOuter {
    // Puts the short read inside a block that is itself inside a block. Passing over the inner
    // rest must stop at the inner end, or mInner.mSecond is lost with it.
    SkipHolder mInner;
    int32_t mAfter = 0;
    String mLast;
    static constexpr const char kMetaTypeName[] = "struct SkipOuter";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sInner, sAfter, sLast;
        sInner.Init("mInner", offsetof(SkipOuter, mInner), &GetMetaClassDescription<SkipHolder>);
        sAfter.Init("mAfter", offsetof(SkipOuter, mAfter), &GetMetaClassDescription<int32_t>);
        sLast.Init("mLast", offsetof(SkipOuter, mLast), &GetMetaClassDescription<String>);
        pDesc->AddMember(&sInner);
        pDesc->AddMember(&sAfter);
        pDesc->AddMember(&sLast);
    }
};

TEST_F(MetaStreamTest, ANestedBlockReadInPartLeavesEveryLaterMemberRight) {
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        ShortReader::sReadWords = 3;
        SkipOuter outer;
        outer.mInner.mFirst.mValue = 5;
        outer.mInner.mSecond = "inner";
        outer.mAfter = 77;
        outer.mLast = "last";
        ASSERT_TRUE(Write("outer.test", outer, scrambled));
        // One written file serves both counts: with 1 word read 8 bytes are passed over, with 2
        // words 4.
        for (int words : {1, 2}) {
            ShortReader::sReadWords = words;
            SkipOuter read;
            bool failed = true;
            EXPECT_EQ(Read("outer.test", read, &failed), eMetaOpSucceed) << words;
            // Passing over the rest is no error in the full form, so the stream must not be marked
            // as failed either.
            EXPECT_FALSE(failed);
            EXPECT_EQ(read.mInner.mFirst.mValue, 5);
            EXPECT_EQ(read.mInner.mSecond, String("inner"));
            EXPECT_EQ(read.mAfter, 77);
            EXPECT_EQ(read.mLast, String("last"));
        }
        ShortReader::sReadWords = 1;
    }
}

// A stripped file is always rewritten for the reader that takes it, so a block left with bytes
// unread there means the file is in another form: the stream fails rather than load the object
// with its data missing. A block read whole loads as in the full form.
TEST_F(MetaStreamTest, InAStrippedFileABlockReadInPartFailsTheStream) {
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        // The counts are those of the full-form test, but here a rest of 8 or 4 bytes is an error,
        // and the message gives that number. A reader that seeks to the block's end itself still
        // succeeds.
        const ShortReadCase cases[] = {
            {"reads it all", 3, false, true, nullptr},
            {"passes over the rest itself", 1, true, true, nullptr},
            {"leaves two words unread", 1, false, false, "8 bytes of the block ending at position "},
            {"leaves one word unread", 2, false, false, "4 bytes of the block ending at position "},
        };
        for (const ShortReadCase &c : cases)
            ReadShortHolders<SkipHolder>(
                c, scrambled,
                [&](const std::string &name, DCArray<SkipHolder> &h, bool scr) {
                    MetaStream stream;
                    if (!stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write))
                        return false;
                    // Debug strings are dropped and track information is kept, so the file still
                    // has block sizes against which an unread rest can be noticed.
                    stream.SetStrippedForm(true, false);
                    stream.SetScrambled(scr);
                    const int result = PerformMetaSerialize(&h, &stream);
                    // Close stands first in the expression so that it runs whatever serialising
                    // answered.
                    return stream.Close() && result != eMetaOpFail;
                },
                [&](const std::string &name, DCArray<SkipHolder> &h, bool *failed) {
                    // The directory answers for the files it holds, so this is how the reader
                    // learns the form. It is put back right after, as the next case writes through
                    // the same directory.
                    Dir().mbDebugStrings = false;
                    const int result = Read(name, h, failed);
                    Dir().mbDebugStrings = true;
                    return result;
                },
                mConsole);
    }
    EXPECT_TRUE(AnyLineContains(mConsole, "were not read (stripped form)"));
}

// --- The default loader (operation 25) ------------------------------------------------------

TEST_F(MetaStreamTest, TheDefaultLoaderMakesTheObjectOnlyWhenTheReadSucceeds) {
    TestRecord written = MakeRecord();
    ASSERT_TRUE(Write("load.test", written));
    MetaClassDescription *desc = GetMetaClassDescription<TestRecord>();
    // The request carries the file name in and the object, the outcome and the heap size out.
    MetaOpLoadData request;
    request.mFileName = "load.test";
    EXPECT_EQ(PerformMetaOperation(nullptr, desc, nullptr, eMetaOpLoad, &request), eMetaOpSucceed);
    ASSERT_TRUE(request.mbResult);
    ASSERT_NE(request.mpObject, nullptr);
    ExpectSameRecord(written, *static_cast<TestRecord *>(request.mpObject));
    // A loose lower bound: the 300 array values alone take 1200 bytes.
    EXPECT_GT(request.mHeapBytes, 100);
    // The loaded object belongs to the caller, who frees it through the description of its type.
    desc->Delete(request.mpObject);

    std::string file = Dir().Get("load.test");
    // The last 10 bytes are gone, so the failure comes late, when most of the object has been
    // read. The half-read object must not reach the caller.
    Dir().Put("broken.test", file.substr(0, file.size() - 10));
    MetaOpLoadData broken;
    broken.mFileName = "broken.test";
    EXPECT_EQ(PerformMetaOperation(nullptr, desc, nullptr, eMetaOpLoad, &broken), eMetaOpFail);
    EXPECT_FALSE(broken.mbResult);
    EXPECT_EQ(broken.mpObject, nullptr);

    // The file holds one object: bytes behind it belong to no reader, so the load fails.
    for (const std::string &tail : {std::string(1, '\0'), std::string("extra bytes")}) {
        ASSERT_TRUE(Write("plain.test", written, false));
        // The plain form is used so that the tail is just bytes after the body. In a scrambled
        // file it could complete the last block and change the object as well.
        Dir().Put("tail.test", Dir().Get("plain.test") + tail);
        MetaOpLoadData trailing;
        trailing.mFileName = "tail.test";
        EXPECT_EQ(PerformMetaOperation(nullptr, desc, nullptr, eMetaOpLoad, &trailing), eMetaOpFail) << tail.size();
        EXPECT_FALSE(trailing.mbResult);
        EXPECT_EQ(trailing.mpObject, nullptr);
        EXPECT_TRUE(AnyLineContains(mConsole, std::to_string(tail.size()) + " bytes after the object were not read"));
    }
    // The same file without a tail loads, which shows that the tail was the reason for the
    // failures above.
    MetaOpLoadData whole;
    whole.mFileName = "plain.test";
    EXPECT_EQ(PerformMetaOperation(nullptr, desc, nullptr, eMetaOpLoad, &whole), eMetaOpSucceed);
    ASSERT_NE(whole.mpObject, nullptr);
    desc->Delete(whole.mpObject);

    MetaOpLoadData missing;
    missing.mFileName = "missing.test";
    // A file that doesn't exist is not a failed operation: the answer is success with mbResult
    // false and no object. A caller has to look at mbResult and not at the return value alone.
    EXPECT_EQ(PerformMetaOperation(nullptr, desc, nullptr, eMetaOpLoad, &missing), eMetaOpSucceed);
    EXPECT_FALSE(missing.mbResult);
    EXPECT_EQ(missing.mpObject, nullptr);
}

TEST_F(MetaStreamTest, TheDefaultSerialiserBeatsTheLoadHeartbeatOncePerObject) {
    static int beats = 0;
    // Set on every run, because the static keeps its value if the test is repeated. It is static
    // so that the lambda can count without a capture.
    beats = 0;
    SetMetaLoadHeartbeat([] { ++beats; });
    FixtureRecord record;
    EXPECT_TRUE(Write("beat.test", record));
    // The hook is global, so it is taken out as soon as the write is done. The read that follows
    // must leave the count at 1.
    SetMetaLoadHeartbeat(nullptr);
    // One beat for the record as a whole: its int and its String add none of their own.
    EXPECT_EQ(beats, 1);
    EXPECT_EQ(Read("beat.test", record), eMetaOpSucceed);
    EXPECT_EQ(beats, 1);
}

TEST_F(MetaStreamTest, AStreamCanStartPartWayIntoItsFile) {
    FixtureRecord written;
    written.mId = 77;
    written.mText = "after the prefix";
    for (bool scrambled : {false, true}) {
        ASSERT_TRUE(Write("inner.test", written, scrambled));
        // Ten bytes stand in front, so the magic is at 10 and the scrambled part begins at 14. The
        // blocks must be counted from there and not from the start of the file, or the scrambled
        // pass reads nonsense.
        Dir().Put("outer.test", "0123456789" + Dir().Get("inner.test"));
        MetaStream stream;
        ASSERT_TRUE(stream.Open("outer.test", MetaStream::eMetaStream_Read, 10)) << scrambled;
        FixtureRecord read;
        EXPECT_EQ(PerformMetaSerialize(&read, &stream), eMetaOpSucceed);
        EXPECT_EQ(read.mId, 77);
        EXPECT_EQ(read.mText, "after the prefix");
    }
}

// --- Files without block sizes --------------------------------------------------------------

TEST_F(MetaStreamTest, FilesWithoutTrackInfoHoldTheSameMembersWithoutBlockWords) {
    MetaClassDescription *desc = GetMetaClassDescription<FixtureRecord>();
    std::string body;
    AppendU32(body, 31);
    // Without the size word the string's length follows the number at once: 4 + 4 + 9 = 17 bytes,
    // where the usual form takes 21.
    AppendText(body, "no blocks");
    Dir().Put("bare.test", GenerateStream(AllMagicForms()[1], {{"FixtureRecord", "", CrcOf(desc)}}, body));
    // The bytes themselves don't tell that the block sizes are missing. The reader learns it from
    // the file, which passes on this switch of the directory.
    Dir().mbTrackInfo = false;
    FixtureRecord read;
    EXPECT_EQ(Read("bare.test", read), eMetaOpSucceed);
    EXPECT_EQ(read.mId, 31);
    EXPECT_EQ(read.mText, "no blocks");
}

// --- Writing the stripped forms ----------------------------------------------------------------

struct TaggedRecord {
    // A Symbol and a nested record with a String, so dropping debug strings and dropping block
    // sizes each change the bytes in the file.
    int32_t mId = 0;
    Symbol mTag;
    FixtureRecord mInner;
    static constexpr const char kMetaTypeName[] = "struct TaggedRecord";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sId, sTag, sInner;
        sId.Init("mId", offsetof(TaggedRecord, mId), &GetMetaClassDescription<int32_t>);
        sTag.Init("mTag", offsetof(TaggedRecord, mTag), &GetMetaClassDescription<Symbol>);
        sInner.Init("mInner", offsetof(TaggedRecord, mInner), &GetMetaClassDescription<FixtureRecord>);
        pDesc->AddMember(&sId);
        pDesc->AddMember(&sTag);
        pDesc->AddMember(&sInner);
    }
};

// A writer asked for a stripped form writes what a file of that form holds: without debug strings
// a Symbol is its hash alone, without track information no member has a block size; read back by
// a file that says so, the object is whole.
TEST_F(MetaStreamTest, AWriterOfAStrippedFormWritesWhatItsReaderTakes) {
    TaggedRecord written;
    written.mId = 7;
    written.mTag = Symbol("Brass Key");
    written.mInner.mId = -3;
    written.mInner.mText = "inner";
    const uint64_t hash = Symbol("Brass Key").mCrc64;
    struct Form {
        bool withoutDebugStrings, withoutTrackInfo;
        // Set for the forms without track information, whose body can be spelled out as the
        // members' values without block sizes.
        bool knownBody;
    } forms[] = {{true, false, false}, {false, true, true}, {true, true, true}};
    for (const Form &form : forms) {
        SCOPED_TRACE(std::string(form.withoutDebugStrings ? "no debug strings " : "") + (form.withoutTrackInfo ? "no track info" : ""));
        for (bool scrambled : {false, true}) {
            {
                MetaStream stream;
                ASSERT_TRUE(stream.Open("M:\\tagged.test", MetaStream::eMetaStream_Write));
                // Has to come after Open and before serialising, because the form decides which
                // bytes each member writes.
                stream.SetStrippedForm(form.withoutDebugStrings, form.withoutTrackInfo);
                EXPECT_EQ(stream.HasDebugStrings(), !form.withoutDebugStrings);
                EXPECT_EQ(stream.HasTrackInfo(), !form.withoutTrackInfo);
                stream.SetScrambled(scrambled);
                ASSERT_EQ(PerformMetaSerialize(&written, &stream), eMetaOpSucceed);
                ASSERT_TRUE(stream.Close());
            }
            // The scrambled file can't be split by BodyOf, so its content is checked by the load
            // further down.
            if (form.knownBody && !scrambled) {
                // Without blocks the body is the members' values one after another.
                std::string body;
                // The parts are 4 for mId, 8 for the hash, 4 for the empty debug string where
                // there is one, 4 for the inner mId and 4 + 5 for "inner": 29 bytes with debug
                // strings and 25 without.
                AppendU32(body, 7);
                AppendU64(body, hash);
                if (!form.withoutDebugStrings)
                    AppendU32(body, 0); // the Symbol's empty debug string
                AppendU32(body, static_cast<uint32_t>(-3));
                AppendText(body, "inner");
                EXPECT_EQ(BodyOf("tagged.test"), body);
            }
            // The directory now reports the form the file was written in, so the loader reads it
            // in the same form.
            Dir().mbDebugStrings = !form.withoutDebugStrings;
            Dir().mbTrackInfo = !form.withoutTrackInfo;
            MetaClassDescription *desc = GetMetaClassDescription<TaggedRecord>();
            MetaOpLoadData request;
            request.mFileName = "tagged.test";
            EXPECT_EQ(PerformMetaOperation(nullptr, desc, nullptr, eMetaOpLoad, &request), eMetaOpSucceed) << scrambled;
            ASSERT_NE(request.mpObject, nullptr);
            const TaggedRecord &read = *static_cast<TaggedRecord *>(request.mpObject);
            EXPECT_EQ(read.mId, 7);
            // The hash is compared and not the name, as it is all that a form without debug
            // strings keeps of a Symbol.
            EXPECT_EQ(read.mTag.mCrc64, hash);
            EXPECT_EQ(read.mInner.mId, -3);
            EXPECT_EQ(read.mInner.mText, "inner");
            desc->Delete(request.mpObject);
            // Read in the full form, the same file fails its load.
            Dir().mbDebugStrings = true;
            Dir().mbTrackInfo = true;
            // Each form lacks block sizes, debug strings or both, so a full-form reader takes the
            // wrong bytes for them. The load has to end without an object, not with one built from
            // shifted values.
            MetaOpLoadData full;
            full.mFileName = "tagged.test";
            EXPECT_EQ(PerformMetaOperation(nullptr, desc, nullptr, eMetaOpLoad, &full), eMetaOpFail) << scrambled;
            EXPECT_EQ(full.mpObject, nullptr);
        }
    }
    // The setting belongs to the one write: the next stream writes the full form.
    MetaStream next;
    // Both directory switches are back to true here, and a new stream starts with nothing
    // stripped.
    ASSERT_TRUE(next.Open("M:\\again.test", MetaStream::eMetaStream_Write));
    EXPECT_TRUE(next.HasDebugStrings());
    EXPECT_TRUE(next.HasTrackInfo());
}

} // namespace
