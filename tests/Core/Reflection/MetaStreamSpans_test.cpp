// Meta streams larger than the stream's buffer and the body's pages: values, blocks and strings
// that straddle span ends, blocks whose size word lies in an earlier page, block remainders
// skipped across buffer fills, large values read straight into their target, and the same file
// read in place (a memory file) and through Read alone (a file on disk). Also the rename that
// puts a closed stream's file in place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "MetaStreamTestSupport.h"
#include "MetaStreamTestTypes.h"

using namespace metastream_test;

namespace {

// Writes three words and reads back only the first, then passes over the rest of its block
// (SeekToBlockMark) so that the block ends where it was read to.
struct SpanPartReader {
    int32_t mValue = 0;
    static constexpr const char kMetaTypeName[] = "struct SpanPartReader";
    static int Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
        auto *stream = static_cast<MetaStream *>(pUserData);
        int32_t *value = &static_cast<SpanPartReader *>(pObj)->mValue;
        if (stream->IsWrite()) {
            int32_t extra[2] = {*value ^ 0x5A5A, -*value};
            stream->WriteBytes(value, 4);
            stream->WriteBytes(extra, 8);
            return eMetaOpSucceed;
        }
        if (stream->ReadBytes(value, 4) != 4)
            return eMetaOpFail;
        stream->SeekToBlockMark();
        return eMetaOpSucceed;
    }
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        InstallMetaOperation<SpanPartReader, eMetaOpSerialize>(pDesc, &Serialize);
    }
};

struct SpanEntry {
    SpanPartReader mPart;
    String mText;
    DCArray<int32_t> mNumbers;
    static constexpr const char kMetaTypeName[] = "struct SpanEntry";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sPart, sText, sNumbers;
        sPart.Init("mPart", MemberOffset(&SpanEntry::mPart), &GetMetaClassDescription<SpanPartReader>);
        sText.Init("mText", MemberOffset(&SpanEntry::mText), &GetMetaClassDescription<String>);
        sNumbers.Init("mNumbers", MemberOffset(&SpanEntry::mNumbers), &GetMetaClassDescription<DCArray<int32_t>>);
        pDesc->AddMember(&sPart);
        pDesc->AddMember(&sText);
        pDesc->AddMember(&sNumbers);
    }
};

// A few hundred KB: entries of every size from a handful of bytes to one block far larger than
// a buffer or a page, so that every kind of value meets a span end somewhere.
DCArray<SpanEntry> MakeEntries() {
    DCArray<SpanEntry> entries;
    for (int32_t i = 0; i < 3000; ++i) {
        SpanEntry *e = entries.Emplace();
        e->mPart.mValue = i * 31 - 7;
        e->mText = String(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26));
        const int32_t count = i == 1500 ? 40000 : i % 13;
        for (int32_t k = 0; k < count; ++k)
            e->mNumbers.Add(i * 1000 + k);
    }
    return entries;
}

void ExpectSameEntries(const DCArray<SpanEntry> &a, const DCArray<SpanEntry> &b, const std::string &label) {
    ASSERT_EQ(a.GetSize(), b.GetSize()) << label;
    for (int32_t i = 0; i < a.GetSize(); ++i) {
        ASSERT_EQ(a[i].mPart.mValue, b[i].mPart.mValue) << label << " entry " << i;
        ASSERT_EQ(a[i].mText, b[i].mText) << label << " entry " << i;
        ASSERT_EQ(a[i].mNumbers.GetSize(), b[i].mNumbers.GetSize()) << label << " entry " << i;
        for (int32_t k = 0; k < a[i].mNumbers.GetSize(); ++k)
            ASSERT_EQ(a[i].mNumbers[k], b[i].mNumbers[k]) << label << " entry " << i << " number " << k;
    }
}

class MetaStreamSpanTest : public ::testing::Test {
protected:
    MemoryDirectory &Dir() { return mFs.mDirectory; }

    template <class T> bool Write(const std::string &name, T &object, bool scrambled) {
        MetaStream stream;
        if (!stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write))
            return false;
        stream.SetScrambled(scrambled);
        int result = PerformMetaSerialize(&object, &stream);
        return stream.Close() && result != eMetaOpFail;
    }
    template <class T> int Read(const std::string &name, T &object, bool *failed) {
        MetaStream stream;
        int result = stream.Open(String(name.c_str()), MetaStream::eMetaStream_Read)
                         ? PerformMetaSerialize(&object, &stream)
                         : -1;
        *failed = stream.HasFailed();
        return result;
    }

    ConsoleCapture mConsole;
    MemoryFileSystem mFs;
};

struct SpanCase {
    const char *label;
    bool scrambled;
    bool mapped; // the file shows its bytes in place, or gives them only through Read
};
const SpanCase kSpanCases[] = {
    {"plain, in place", false, true},
    {"plain, through Read", false, false},
    {"scrambled, in place", true, true},
    {"scrambled, through Read", true, false},
};

TEST_F(MetaStreamSpanTest, LargeStreamsRoundTripInEveryFormAndEveryWayOfReading) {
    const DCArray<SpanEntry> written = MakeEntries();
    for (const SpanCase &c : kSpanCases) {
        ASSERT_TRUE(Write("big.test", const_cast<DCArray<SpanEntry> &>(written), c.scrambled)) << c.label;
        ASSERT_GT(Dir().Get("big.test").size(), 3u * 0x10000) << c.label;
        Dir().mbMappedReads = c.mapped;
        DCArray<SpanEntry> read;
        bool failed = true;
        EXPECT_EQ(Read("big.test", read, &failed), eMetaOpSucceed) << c.label;
        EXPECT_FALSE(failed) << c.label;
        ExpectSameEntries(written, read, c.label);
    }
    Dir().mbMappedReads = true;
}

// The scrambler works through the file in pieces; undoing it by the file format alone must give
// exactly the plain form's bytes, across every piece boundary.
TEST_F(MetaStreamSpanTest, TheScrambledFormIsThePlainFormScrambledBlockByBlock) {
    DCArray<SpanEntry> written = MakeEntries();
    ASSERT_TRUE(Write("plain.test", written, false));
    ASSERT_TRUE(Write("scrambled.test", written, true));
    const std::string plain = Dir().Get("plain.test");
    const std::string scrambled = Dir().Get("scrambled.test");
    ASSERT_EQ(plain.size(), scrambled.size());
    EXPECT_EQ(plain.substr(0, 4), "ERTM");
    EXPECT_EQ(scrambled.substr(0, 4), std::string("\xAA\xDE\xAF\x64", 4));
    EXPECT_TRUE(DescrambleVersion3(scrambled) == plain.substr(4)) << "the descrambled body differs";
}

// Block size words are patched after their block is written; a block larger than a body page
// has its word in an earlier page than its end.
TEST_F(MetaStreamSpanTest, BlockSizesAreRightWhateverPageTheirWordLiesIn) {
    struct Case {
        const char *label;
        int32_t count;
    };
    for (const Case &c : {Case{"inside one page", 10}, Case{"across pages", 70000}}) {
        FixtureRecord record;
        record.mId = 5;
        record.mText = String(static_cast<size_t>(c.count), 'q');
        ASSERT_TRUE(Write("blocks.test", record, false)) << c.label;
        std::string file = Dir().Get("blocks.test");
        ASSERT_EQ(file.substr(0, 4), "ERTM");
        uint32_t classes = 0;
        std::memcpy(&classes, file.data() + 4, 4);
        const size_t body = 8 + 12 * static_cast<size_t>(classes);
        ASSERT_EQ(file.size(), body + 4 + 4 + 4 + static_cast<size_t>(c.count)) << c.label;
        uint32_t blockSize = 0;
        std::memcpy(&blockSize, file.data() + body + 4, 4);
        EXPECT_EQ(blockSize, static_cast<uint32_t>(4 + 4 + c.count)) << c.label;
    }
}

// A value larger than the read buffer goes from the file straight into its target.
TEST_F(MetaStreamSpanTest, ABinaryBufferLargerThanTheBufferReadsWhole) {
    for (const SpanCase &c : kSpanCases) {
        TestRecord written;
        std::vector<uint8_t> blob(200000);
        for (size_t i = 0; i < blob.size(); ++i)
            blob[i] = static_cast<uint8_t>(i * 13 + i / 256);
        ASSERT_TRUE(written.mBlob.SetData(static_cast<int32_t>(blob.size()), blob.data()));
        written.mName = "after the start";
        ASSERT_TRUE(Write("blob.test", written, c.scrambled)) << c.label;
        Dir().mbMappedReads = c.mapped;
        TestRecord read;
        bool failed = true;
        EXPECT_EQ(Read("blob.test", read, &failed), eMetaOpSucceed) << c.label;
        EXPECT_FALSE(failed) << c.label;
        ASSERT_EQ(read.mBlob.mDataSize, static_cast<int32_t>(blob.size())) << c.label;
        EXPECT_EQ(std::memcmp(read.mBlob.mpData, blob.data(), blob.size()), 0) << c.label;
        EXPECT_EQ(read.mName, "after the start") << c.label;
    }
    Dir().mbMappedReads = true;
}

// Cut anywhere, a large file fails cleanly in every way of reading: no crash, no success.
TEST_F(MetaStreamSpanTest, ALargeFileCutShortFailsInEveryWayOfReading) {
    DCArray<SpanEntry> written = MakeEntries();
    for (const SpanCase &c : kSpanCases) {
        ASSERT_TRUE(Write("whole.test", written, c.scrambled)) << c.label;
        const std::string whole = Dir().Get("whole.test");
        for (size_t cut : {size_t(9), size_t(0x10000 - 3), size_t(0x10000 + 5), whole.size() / 2, whole.size() - 1}) {
            Dir().Put("cut.test", whole.substr(0, cut));
            Dir().mbMappedReads = c.mapped;
            DCArray<SpanEntry> read;
            bool failed = false;
            // A cut inside the class table fails the open (-1), any later cut the read.
            EXPECT_NE(Read("cut.test", read, &failed), eMetaOpSucceed) << c.label << " cut at " << cut;
            EXPECT_TRUE(failed) << c.label << " cut at " << cut;
            Dir().mbMappedReads = true;
        }
    }
}

// Positions seen by a reader are file positions in every way of reading, and seeking a plain
// stream back and forth lands on the same bytes.
TEST_F(MetaStreamSpanTest, PositionsAndSeeksAgreeInPlaceAndThroughRead) {
    std::string body;
    for (uint32_t i = 0; i < 50000; ++i)
        AppendU32(body, i * 2654435761u);
    Dir().Put("words.test", GenerateStream(AllMagicForms()[1], {}, body));
    for (bool mapped : {true, false}) {
        Dir().mbMappedReads = mapped;
        MetaStream stream;
        ASSERT_TRUE(stream.Open("words.test", MetaStream::eMetaStream_Read));
        EXPECT_EQ(stream.GetPosition(), 8);
        for (uint32_t index : {0u, 1u, 16383u, 16384u, 40000u, 3u, 49999u}) {
            stream.Seek(static_cast<int32_t>(8 + 4 * index), FileInterface::eSeekBegin);
            EXPECT_EQ(stream.GetPosition(), static_cast<int32_t>(8 + 4 * index)) << mapped;
            uint32_t word = 0;
            EXPECT_EQ(stream.ReadBytes(&word, 4), 4u);
            EXPECT_EQ(word, index * 2654435761u) << "index " << index << " mapped " << mapped;
        }
        uint32_t past = 7;
        EXPECT_EQ(stream.ReadBytes(&past, 4), 0u) << "the end of the file";
        EXPECT_EQ(past, 0u);
        EXPECT_TRUE(stream.HasFailed());
    }
    Dir().mbMappedReads = true;
}

// --- Close puts the file in place by one rename ----------------------------------------------

TEST_F(MetaStreamSpanTest, CloseRenamesTheWholeNewFileOverTheOldOneWithoutACopy) {
    Dir().Put("target.test", "old bytes");
    FixtureRecord record;
    record.mId = 42;
    record.mText = "new";
    const int renamesBefore = Dir().mRenames;
    ASSERT_TRUE(Write("target.test", record, false));
    EXPECT_EQ(Dir().mRenames, renamesBefore + 1);
    EXPECT_EQ(Dir().mCopies, 0) << "the body is written once, never copied";
    EXPECT_FALSE(Dir().Has("target.test.mstmp"));
    // The new content is there in full: magic, class table and body.
    std::string file = Dir().Get("target.test");
    ASSERT_EQ(file.substr(0, 4), "ERTM");
    uint32_t classes = 0;
    std::memcpy(&classes, file.data() + 4, 4);
    std::string expected;
    AppendU32(expected, 42);
    AppendU32(expected, 4 + 4 + 3);
    AppendText(expected, "new");
    EXPECT_EQ(file.substr(8 + 12 * static_cast<size_t>(classes)), expected);
}

TEST_F(MetaStreamSpanTest, AFailedRenameLeavesTheOldFileAndNoTemporary) {
    Dir().Put("kept.test", "old bytes");
    Dir().mbFailRenames = true;
    FixtureRecord record;
    record.mText = "never seen";
    EXPECT_FALSE(Write("kept.test", record, true));
    Dir().mbFailRenames = false;
    EXPECT_EQ(Dir().Get("kept.test"), "old bytes");
    EXPECT_FALSE(Dir().Has("kept.test.mstmp"));
    EXPECT_EQ(Dir().mCopies, 0);
}

// A writer whose stream failed (here: blocks out of step) has no whole body to give: Close
// answers false and leaves the old file.
TEST_F(MetaStreamSpanTest, AStreamThatFailedWhileWritingReplacesNothing) {
    Dir().Put("steady.test", "old bytes");
    MetaStream stream;
    ASSERT_TRUE(stream.Open("M:\\steady.test", MetaStream::eMetaStream_Write));
    int32_t value = 1;
    stream.WriteBytes(&value, 4);
    stream.EndBlock();
    EXPECT_TRUE(stream.HasFailed());
    EXPECT_FALSE(stream.Close());
    EXPECT_EQ(Dir().Get("steady.test"), "old bytes");
    EXPECT_FALSE(Dir().Has("steady.test.mstmp"));
}

} // namespace
