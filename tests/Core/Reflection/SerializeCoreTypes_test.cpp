// Saved forms of the core types: numbers as their bytes, bool as '1'/'0', strings with their
// length, a Symbol's 8 bytes and empty debug text, DebugString, BinaryBuffer and ToolProps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Core/CRC.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/BinaryBuffer.h"
#include "Core/Reflection/DebugString.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/SerializeMath.h"
#include "Core/Reflection/ToolProps.h"
#include "MetaStreamTestSupport.h"
#include "MetaStreamTestTypes.h"

using namespace metastream_test;

namespace {

// The saved bytes of each core type are compared with bytes built by hand, then fed back through a
// reader, often cut short or with false lengths. PlainBody yields what a value writes and
// ReadPlainBody loads a value from given bytes; tests that need several values in one stream, or a
// change to the debug-string setting, open a MetaStream on the memory file system themselves. That
// file system belongs to the fixture, so files and settings made by one test do not reach the
// next.
class SerializeCoreTypesTest : public ::testing::Test {
protected:
    ConsoleCapture mConsole;
    MemoryFileSystem mFs;
};

// Copies the value as it lies in memory, so it equals the saved form only on a little-endian host
// and only for types without pointers or padding.
template <class T> std::string BytesOf(const T &value) {
    return std::string(reinterpret_cast<const char *>(&value), sizeof(T));
}

// Checks one number type both ways: the written body must equal the value's bytes, and reading
// those bytes must give the value back.
template <class T> void ExpectNumberRoundTrip(MemoryFileSystem &fs, T value) {
    EXPECT_EQ(PlainBody(fs, value), BytesOf(value)) << GetMetaTypeName<T>();
    T read{};
    EXPECT_EQ(ReadPlainBody(fs, BytesOf(value), read), eMetaOpSucceed);
    // Comparing bytes rather than values makes the check exact for floats too.
    EXPECT_EQ(std::memcmp(&read, &value, sizeof(T)), 0) << GetMetaTypeName<T>();
    // One byte short fails and leaves no half-read value.
    T shortRead{};
    bool failed = false;
    // For the one-byte types this leaves an empty body, so they cover reading at the very end of a
    // stream.
    EXPECT_EQ(ReadPlainBody(fs, BytesOf(value).substr(0, sizeof(T) - 1), shortRead, &failed), eMetaOpFail);
    EXPECT_TRUE(failed);
}

TEST_F(SerializeCoreTypesTest, NumbersMoveAsTheirLittleEndianBytes) {
    ExpectNumberRoundTrip<char>(mFs, 'x');
    ExpectNumberRoundTrip<unsigned char>(mFs, 200);
    ExpectNumberRoundTrip<short>(mFs, -12345);
    ExpectNumberRoundTrip<unsigned short>(mFs, 54321);
    ExpectNumberRoundTrip<int>(mFs, -7);
    ExpectNumberRoundTrip<unsigned int>(mFs, 0xDEADBEEFu);
    ExpectNumberRoundTrip<Long32>(mFs, Long32(-2));
    ExpectNumberRoundTrip<ULong32>(mFs, ULong32(0xFFFFFFFFu));
    ExpectNumberRoundTrip<uint64_t>(mFs, 0x1122334455667788ull);
    ExpectNumberRoundTrip<float>(mFs, -1.5f);
    ExpectNumberRoundTrip<double>(mFs, 3.0e100);
    // BytesOf follows the host's byte order, so the checks above cannot fix the order by
    // themselves. This literal does: the lowest byte, 0x01, comes first.
    int32_t value = 0x04030201;
    EXPECT_EQ(PlainBody(mFs, value), std::string("\x01\x02\x03\x04", 4));
}

TEST_F(SerializeCoreTypesTest, BoolsAreTheCharactersOneAndZero) {
    bool yes = true, no = false;
    EXPECT_EQ(PlainBody(mFs, yes), "1");
    EXPECT_EQ(PlainBody(mFs, no), "0");
    struct Case {
        std::string byte;
        bool expected;
    };
    // Only the character '1' (0x31) reads as true. A byte of value 1 and the letter 't' both read
    // as false, and the read still succeeds.
    for (const Case &c : {Case{"1", true}, Case{"0", false}, Case{std::string(1, '\x01'), false}, Case{"t", false}}) {
        // Starts as the opposite of the expected value, so a read that leaves it untouched is
        // caught.
        bool read = !c.expected;
        EXPECT_EQ(ReadPlainBody(mFs, c.byte, read), eMetaOpSucceed);
        EXPECT_EQ(read, c.expected) << static_cast<int>(c.byte[0]);
    }
}

TEST_F(SerializeCoreTypesTest, StringsAreTheirLengthThenCharacters) {
    String text("hello");
    std::string expected;
    // Four length bytes and five characters, nine bytes in all, with no terminator.
    AppendText(expected, "hello");
    EXPECT_EQ(PlainBody(mFs, text), expected);
    String empty;
    EXPECT_EQ(PlainBody(mFs, empty), std::string(4, '\0'));
    String read;
    EXPECT_EQ(ReadPlainBody(mFs, expected, read), eMetaOpSucceed);
    EXPECT_EQ(read, "hello");
    // The text ends at a stored zero byte.
    std::string withZero;
    // The explicit length 5 keeps the zero and "cd" in the text; without it the std::string would
    // stop at "ab". The stored length is therefore 5 although the loaded string has two
    // characters.
    AppendText(withZero, std::string("ab\0cd", 5));
    String cut;
    EXPECT_EQ(ReadPlainBody(mFs, withZero, cut), eMetaOpSucceed);
    EXPECT_EQ(cut, "ab");
}

TEST_F(SerializeCoreTypesTest, ASymbolIsItsEightBytesThenAnEmptyDebugString) {
    Symbol symbol("abc");
    // The four zero bytes are the length of the empty debug text.
    std::string expected = BytesOf(symbol.mCrc64) + std::string(4, '\0');
    EXPECT_EQ(PlainBody(mFs, symbol), expected);
    // The first comparison takes its bytes from the symbol itself; this literal also pins the hash
    // of "abc" and its byte order.
    EXPECT_EQ(expected.substr(0, 8), std::string("\x55\x08\x0E\x9A\x34\x1A\x50\x66", 8)); // low word first

    // A stored debug text is read and dropped; a file without debug strings holds none.
    std::string withText = BytesOf(symbol.mCrc64);
    AppendText(withText, "tool text");
    // A marker placed right after the symbol shows where the reader stopped.
    AppendU32(withText, 0xCAFEF00D);
    struct Holder {
        Symbol mSymbol;
        uint32_t mAfter = 0;
    };
    for (bool debugStrings : {true, false}) {
        // Set before the file is opened, so the stream reads under the setting being tested.
        mFs.mDirectory.mbDebugStrings = debugStrings;
        // With debug strings the body is 8 + 4 + 9 + 4 = 25 bytes, without them 8 + 4 = 12.
        std::string body = debugStrings ? withText : BytesOf(symbol.mCrc64) + BytesOf(uint32_t(0xCAFEF00D));
        mFs.mDirectory.Put("sym.bin", GenerateStream(AllMagicForms()[1], {}, body));
        MetaStream stream;
        ASSERT_TRUE(stream.Open("sym.bin", MetaStream::eMetaStream_Read));
        Holder h;
        EXPECT_EQ(PerformMetaSerialize(&h.mSymbol, &stream), eMetaOpSucceed);
        // Gives the marker only if the symbol took exactly its own bytes. Leaving the debug text
        // unread, or looking for one that the file does not hold, would shift this read.
        EXPECT_EQ(stream.ReadBytes(&h.mAfter, 4), 4u);
        EXPECT_EQ(h.mSymbol, symbol);
        EXPECT_EQ(h.mAfter, 0xCAFEF00Du) << debugStrings;
    }
}

TEST_F(SerializeCoreTypesTest, ADebugStringWritesFourZeroBytesAndNeverChanges) {
    DebugString text("keep me");
    EXPECT_EQ(PlainBody(mFs, text), std::string(4, '\0'));
    EXPECT_EQ(text, "keep me");
    std::string stored;
    AppendText(stored, "from the file");
    EXPECT_EQ(ReadPlainBody(mFs, stored, text), eMetaOpSucceed);
    EXPECT_EQ(text, "keep me");

    MetaClassDescription *desc = GetMetaClassDescription<DebugString>();
    MetaOpObjectStateData state;
    EXPECT_EQ(PerformMetaOperation(&text, desc, nullptr, eMetaOpObjectState, &state), eMetaOpSucceed);
    // The text counts towards the object state, all seven characters of it, even though saving
    // leaves it out.
    EXPECT_EQ(state.mCrc, CRC32(0, "keep me", 7));
    String source("converted");
    MetaOpConvertFromData convert;
    convert.mpFrom = &source;
    convert.mpFromDescription = GetMetaClassDescription<String>();
    // Unlike loading, converting from a String does replace the text.
    EXPECT_EQ(PerformMetaOperation(&text, desc, nullptr, eMetaOpConvertFrom, &convert), eMetaOpSucceed);
    EXPECT_EQ(text, "converted");
    int number = 5;
    // The pointer and the description have to change together, since the description is all that
    // tells the operation what the pointer leads to.
    convert.mpFrom = &number;
    convert.mpFromDescription = GetMetaClassDescription<int>();
    EXPECT_EQ(PerformMetaOperation(&text, desc, nullptr, eMetaOpConvertFrom, &convert), eMetaOpFail);
}

// From a file without debug strings nothing is read, but a stream that already failed still
// answers failure (found by the meta-stream fuzz target).
TEST_F(SerializeCoreTypesTest, ADebugStringOfAFailedStreamFails) {
    for (bool debugStrings : {true, false}) {
        mFs.mDirectory.mbDebugStrings = debugStrings;
        std::string body;
        AppendU32(body, 1000); // a String longer than what is left
        mFs.mDirectory.Put("failed.bin", GenerateStream(AllMagicForms()[1], {}, body));
        MetaStream stream;
        ASSERT_TRUE(stream.Open("failed.bin", MetaStream::eMetaStream_Read));
        String longer;
        // The body ends after the length, so this read asks for 1000 characters where none are
        // left and puts the stream into its failed state.
        EXPECT_EQ(PerformMetaSerialize(&longer, &stream), eMetaOpFail);
        ASSERT_TRUE(stream.HasFailed());
        DebugString text("kept");
        // Without debug strings there is nothing to read, so no short read can report the error;
        // the answer has to come from the stream's failed state.
        EXPECT_EQ(PerformMetaSerialize(&text, &stream), eMetaOpFail) << debugStrings;
        EXPECT_EQ(text, "kept");
    }
    mFs.mDirectory.mbDebugStrings = true;
    DebugString text("kept");
    mFs.mDirectory.mbDebugStrings = false;
    // The counterpart to the loop above: the stream is empty but has not failed, so taking no
    // bytes counts as success.
    EXPECT_EQ(ReadPlainBody(mFs, std::string(), text), eMetaOpSucceed) << "nothing to read is no failure";
    mFs.mDirectory.mbDebugStrings = true;
}

TEST_F(SerializeCoreTypesTest, BinaryBuffersAreASignedSizeThenTheBytes) {
    BinaryBuffer empty;
    EXPECT_EQ(PlainBody(mFs, empty), std::string(4, '\0'));
    BinaryBuffer buffer;
    buffer.SetData(5, "\x01\x02\x03\x04\x05");
    std::string expected;
    AppendU32(expected, 5);
    expected += std::string("\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(PlainBody(mFs, buffer), expected);
    BinaryBuffer read;
    // The buffer already holds two bytes, so the size of 5 checked below shows that loading
    // replaces the contents and does not append, which would give 7.
    read.SetData(2, "zz");
    EXPECT_EQ(ReadPlainBody(mFs, expected, read), eMetaOpSucceed);
    ASSERT_EQ(read.mDataSize, 5);
    EXPECT_EQ(std::memcmp(read.mpData, "\x01\x02\x03\x04\x05", 5), 0);
    // As a signed size the first is -1, the second is one more than the five bytes that follow,
    // and the third is the largest positive value.
    for (uint32_t size : {0xFFFFFFFFu, 6u, 0x7FFFFFFFu}) {
        std::string bad;
        AppendU32(bad, size);
        bad += "abcde";
        BinaryBuffer lied;
        bool failed = false;
        EXPECT_EQ(ReadPlainBody(mFs, bad, lied, &failed), eMetaOpFail) << size;
        EXPECT_TRUE(failed);
        // After a refused size the buffer is still empty, with size and pointer in agreement.
        EXPECT_EQ(lied.mDataSize, 0);
        EXPECT_EQ(lied.mpData, nullptr);
    }
}

TEST_F(SerializeCoreTypesTest, ToolPropsAlwaysWriteZero) {
    ToolProps props;
    props.mbHasProps = true;
    EXPECT_EQ(PlainBody(mFs, props), "0");
    // Saving clears the flag in the object itself, not just in the bytes written.
    EXPECT_FALSE(props.mbHasProps);
    ToolProps read;
    EXPECT_EQ(ReadPlainBody(mFs, "0", read), eMetaOpSucceed);
    EXPECT_FALSE(read.mbHasProps);
    // '1' announces a property set; with none in the stream the read fails.
    bool failed = false;
    EXPECT_EQ(ReadPlainBody(mFs, "1", read, &failed), eMetaOpFail);
    EXPECT_TRUE(failed);
    // The flag stays true although the read failed, so a caller has to go by the result and not by
    // the flag.
    EXPECT_TRUE(read.mbHasProps);
}

// The fewest bytes each type moves: what bounds the counts readers accept.
TEST(SerializedMinimumSize, FollowsTheSerialisersAndTheMemberWalk) {
    // Nothing is read or written through this stream, but it has to be constructed before the
    // sizes below are asked for.
    MetaStream stream; // installs the serialisers
    struct Case {
        MetaClassDescription *desc;
        uint32_t bytes;
    };
    // Each size is the smallest form a value can take: a String or an array may be empty and still
    // stores its four-byte length or count, and a Symbol counts 8 because its debug text may be
    // absent. Readers weigh a count against these sizes, so with 4-byte ints and 8 bytes left a
    // count of 2 passes and 3 is refused. Too large a size here would turn away valid files.
    const std::vector<Case> cases = {
        {GetMetaClassDescription<bool>(), 1},
        {GetMetaClassDescription<short>(), 2},
        {GetMetaClassDescription<float>(), 4},
        {GetMetaClassDescription<uint64_t>(), 8},
        {GetMetaClassDescription<String>(), 4},
        {GetMetaClassDescription<Symbol>(), 8},
        {GetMetaClassDescription<DebugString>(), 0}, // nothing when the file keeps no debug strings
        {GetMetaClassDescription<BinaryBuffer>(), 4},
        {GetMetaClassDescription<Ptr<PtrBase>>(), 0},
        {GetMetaClassDescription<DCArray<String>>(), 4},
        {GetMetaClassDescription<TestInner>(), 4 + 8 + 1}, // member walk: float, Symbol, bool
        {GetMetaClassDescription<FixtureRecord>(), 4 + 4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetMinimumSerializedSize(c.desc), c.bytes) << c.desc->mpTypeInfoName;
}

TEST_F(SerializeCoreTypesTest, VectorsAndQuaternionsStoreTheirFloatsInMemberOrder) {
    Vector3 v{1.0f, -2.0f, 0.5f};
    Quaternion q;
    q.x = 0.25f;
    q.y = 0.5f;
    q.z = -0.75f;
    q.w = 1.0f;
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open("M:\\math.bin", MetaStream::eMetaStream_Write));
        // Must come before the first write, so that the file's bytes can be compared directly.
        stream.SetScrambled(false);
        EXPECT_EQ(MetaOperation_SerializeVector3(&v, nullptr, nullptr, &stream), eMetaOpSucceed);
        EXPECT_EQ(MetaOperation_SerializeQuaternion(&q, nullptr, nullptr, &stream), eMetaOpSucceed);
        // Closed before the file is fetched from the directory below, so the comparison sees the
        // finished file.
        ASSERT_TRUE(stream.Close());
    }
    std::string expected;
    for (float f : {1.0f, -2.0f, 0.5f, 0.25f, 0.5f, -0.75f, 1.0f})
        expected += BytesOf(f);
    std::string file = mFs.mDirectory.Get("math.bin");
    // The first eight bytes are the header. After it come seven floats, 28 bytes: x, y, z of the
    // vector, then x, y, z, w of the quaternion.
    EXPECT_EQ(file.substr(8), expected);
    // Through the types' own descriptions: the same bytes, and no class-table entry.
    EXPECT_EQ(PlainBody(mFs, v) + PlainBody(mFs, q), expected);
    // The two PlainBody calls above may run in either order, but the header is the same whichever
    // wrote body.bin last: the magic and a class count of zero.
    EXPECT_EQ(mFs.mDirectory.Get("body.bin").substr(0, 8), std::string("ERTM\0\0\0\0", 8));
    EXPECT_EQ(GetMinimumSerializedSize(GetMetaClassDescription<Vector3>()), 12u);
    EXPECT_EQ(GetMinimumSerializedSize(GetMetaClassDescription<Quaternion>()), 16u);

    // The full 28 bytes, then 20: the vector takes 12 and leaves 8, half of the 16 that the
    // quaternion needs.
    for (size_t cut : {expected.size(), size_t(20)}) {
        // The header is kept whole, so the shortened file still opens and the failure shows up in
        // the quaternion's read.
        mFs.mDirectory.Put("math.bin", file.substr(0, 8 + cut));
        MetaStream stream;
        ASSERT_TRUE(stream.Open("math.bin", MetaStream::eMetaStream_Read));
        Vector3 rv;
        Quaternion rq;
        EXPECT_EQ(MetaOperation_SerializeVector3(&rv, nullptr, nullptr, &stream), eMetaOpSucceed);
        int result = MetaOperation_SerializeQuaternion(&rq, nullptr, nullptr, &stream);
        // The vector is checked for both lengths, since a later failure must not disturb a value
        // that was already read.
        EXPECT_EQ(rv.x, 1.0f);
        EXPECT_EQ(rv.z, 0.5f);
        if (cut == expected.size()) {
            EXPECT_EQ(result, eMetaOpSucceed);
            EXPECT_EQ(rq.z, -0.75f);
            EXPECT_EQ(rq.w, 1.0f);
        } else {
            EXPECT_EQ(result, eMetaOpFail);
            EXPECT_TRUE(stream.HasFailed());
        }
    }
}

} // namespace
