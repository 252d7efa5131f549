// Vertex and index buffers: their stored members and data blocks (assembled here byte by byte,
// the compressed index blocks through a bit writer of our own), locking, static and dynamic
// buffers through device loss and reset, the video memory they count, copies, and damaged
// blocks refused with a message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7VertexBuffer.h"
#include "tests/Render/Device/TextureTestSupport.h"

using namespace texture_test;

namespace {

// Fields appended least significant bit first into 32-bit little-endian words, as the
// compressed index block stores them.
class BufferBitWriter {
public:
    // Bit i of the value goes to bit mCount % 8 of the last byte, and a new zero byte starts every
    // eighth bit. Header(2, 3) thus puts 2 in the low four bits and the low half of 3 above it, so
    // the first byte is 0x32. Value bits at or above `bits` are dropped.
    void Put(uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i, ++mCount) {
            if (mCount % 8 == 0)
                mBytes.push_back(0);
            if ((value >> i) & 1)
                mBytes.back() = static_cast<char>(mBytes.back() | (1 << (mCount % 8)));
        }
    }
    // A run header takes 11 bits: the width of the magnitudes in 4, so at most 15, then the number
    // of fields that follow in 7, so at most 127.
    void Header(uint32_t width, uint32_t run) {
        Put(width, 4);
        Put(run, 7);
    }
    // A difference is a sign bit and then its magnitude, not two's complement: -3 in width 2 is
    // the bits 1, 1, 1. Width 0 leaves the sign bit alone, which stands for no change.
    void Field(bool negative, uint32_t magnitude, uint32_t width) {
        Put(negative ? 1 : 0, 1);
        Put(magnitude, static_cast<int>(width));
    }
    // Whole words, as an encoder writes them.
    std::string Words() const {
        // Works on a copy, so the writer can go on after it. The size rounds up to a multiple of
        // 4: the 20 bits of one header and three fields of width 2 fill 3 bytes and become 4. An
        // empty writer stays empty.
        std::string bytes = mBytes;
        bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
        return bytes;
    }

private:
    std::string mBytes;
    int mCount = 0;
};

// The first index stands outside the bit stream as 16 bits, followed by the stream's length in
// bytes, not in bits or indices. One word of bits gives 2 + 4 + 4 = 10 bytes.
std::string CompressedBlock(uint16_t first, const std::string &bits) {
    return U16(first) + U32(static_cast<uint32_t>(bits.size())) + bits;
}

// Round trips for both buffer types through the in-memory file "block.bin". WriteBlock also keeps
// the file's header in mHeader, and ReadBlock puts that header before its body, so a test first
// calls WriteBlock or MakeHeader for the type it is going to read.
class Buffers : public TextureTest {
protected:
    // Reads the members (operation 20) and then the data block from a body behind the header of
    // the type's last written file; answers the block reader's result and what the stream still
    // holds after the block.
    template <class B> bool ReadBlock(const std::string &body, B &buffer, std::string *rest = nullptr) {
        // The body is free to be damaged, because the header before it is one the engine wrote
        // itself. With a header left from the other buffer type the members would not match.
        mFs.mDirectory.Put("block.bin", mHeader + body);
        MetaStream stream;
        if (!stream.Open("block.bin", MetaStream::eMetaStream_Read))
            return false;
        // The members come first, since the data block has no size of its own at its start: its
        // reader takes the counts from the members just read. Once the members fail, the block is
        // not tried.
        bool read = PerformMetaSerialize(&buffer, &stream) != eMetaOpFail;
        if constexpr (std::is_same_v<B, K7VertexBuffer>)
            read = read && buffer.SerializeVertexData(stream);
        else
            read = read && buffer.SerializeIndexData(stream);
        // The rest is collected even when the block was refused, and is left untouched only when
        // the stream did not open.
        if (rest != nullptr) {
            rest->assign(stream.GetBytesLeft(), '\0');
            if (!rest->empty())
                stream.ReadBytes(rest->data(), static_cast<uint32_t>(rest->size()));
        }
        return read;
    }
    // The members and the data block as the engine writes them.
    template <class B> std::string WriteBlock(B &buffer) {
        {
            // The stream lives in its own scope, so it is closed and destroyed before the file is
            // fetched from the directory below.
            MetaStream stream;
            if (!stream.Open("M:\\block.bin", MetaStream::eMetaStream_Write))
                return "<failed>";
            // Without scrambling the file holds the plain bytes, which the tests compare with
            // strings they assemble themselves.
            stream.SetScrambled(false);
            bool written = PerformMetaSerialize(&buffer, &stream) != eMetaOpFail;
            if constexpr (std::is_same_v<B, K7VertexBuffer>)
                written = written && buffer.SerializeVertexData(stream);
            else
                written = written && buffer.SerializeIndexData(stream);
            if (!written || !stream.Close())
                return "<failed>";
        }
        const std::string file = mFs.mDirectory.Get("block.bin");
        // The header is 8 bytes and then 12 for each entry, with the number of entries at offset
        // 4: two entries would make 8 + 24 = 32 bytes. What is left after it is the members and
        // the data block.
        mHeader = file.substr(0, 8 + 12 * static_cast<size_t>(ReadU32(file, 4)));
        return file.substr(mHeader.size());
    }
    template <class B> void MakeHeader() {
        // Only the header that WriteBlock leaves in mHeader is wanted; the empty buffer's body is
        // thrown away. Tests that read a body made by hand, without writing a buffer first, need
        // this call.
        B empty;
        WriteBlock(empty);
    }
    // The raw bytes of the indices, mNumIndicies times mIndexSize of them. When the lock fails, as
    // it does without a device buffer, the answer is empty, so a loop over it checks nothing.
    static std::vector<uint8_t> Contents(K7IndexBuffer &buffer) {
        std::vector<uint8_t> bytes;
        if (buffer.Lock()) {
            const auto *data = static_cast<const uint8_t *>(buffer.mpLockedData);
            bytes.assign(data, data + static_cast<size_t>(buffer.mNumIndicies) * buffer.mIndexSize);
            buffer.Unlock();
        }
        return bytes;
    }
};

// Low byte first, as the indices lie in the buffer: 7 gives 07 00.
std::vector<uint8_t> Indices16(std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> bytes;
    for (uint16_t v : values) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    return bytes;
}

// Bytes 5, 18, 31 and so on, modulo 256. As 13 is odd, the values repeat only after 256 bytes, so
// within the 120 bytes of vertices a shifted or swapped vertex shows up in the comparison.
std::string Pattern(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(i * 13 + 5);
    return bytes;
}

} // namespace

// --- Vertex buffers ---------------------------------------------------------------------------

TEST_F(Buffers, AVertexBufferStoresSixteenBytesOfMembersThenItsVertices) {
    ASSERT_TRUE(StartDevice());
    K7VertexBuffer buffer;
    ASSERT_TRUE(buffer.Init(10, 12, K7VertexBuffer::ePositions, K7VertexBuffer::eStatic));
    EXPECT_EQ(buffer.GetVideoMemorySize(), 120);
    const std::string vertices = Pattern(120);
    ASSERT_TRUE(buffer.Lock(false));
    // Each vertex is written by its index from its own 12 bytes, so the comparison below also
    // checks the stride.
    for (int32_t i = 0; i < 10; ++i)
        buffer.WriteVertex(i, vertices.data() + i * 12);
    ASSERT_TRUE(buffer.Unlock());
    buffer.mFlags.mFlags = K7VertexBuffer::eCompressed; // read compressed once; written raw
    const std::string body = WriteBlock(buffer);
    // The members in order: the count, the vertex size, the type (1 for ePositions) and the flags.
    // The flags are 0 although eCompressed was set just before, because writing clears the flag,
    // in the buffer itself too.
    EXPECT_EQ(body, U32(10) + U32(12) + U32(1) + U32(0) + vertices);
    EXPECT_FALSE(buffer.IsCompressed());

    // Exactly 120 bytes are read: what follows the block stays in the stream.
    K7VertexBuffer read;
    std::string rest;
    ASSERT_TRUE(ReadBlock(body + "TAIL", read, &rest));
    EXPECT_EQ(rest, "TAIL");
    EXPECT_EQ(read.mNumVerts, 10);
    EXPECT_EQ(read.mVertSize, 12);
    EXPECT_EQ(read.mType, K7VertexBuffer::ePositions);
    EXPECT_EQ(read.mUsage, K7VertexBuffer::eStatic) << "read buffers are static";
    EXPECT_EQ(read.mpVertexBuffer->Pool(), D3DPOOL_MANAGED);
    EXPECT_EQ(read.GetVideoMemorySize(), 120);
    ASSERT_TRUE(read.Lock(true));
    EXPECT_EQ(std::memcmp(read.mpLockedData, vertices.data(), 120), 0);
    read.Unlock();

    // A stream that ends one byte early fails the block.
    mConsole.Clear();
    // 119 of the 120 bytes are there. The members still read well, so it is the data block that
    // has to notice.
    K7VertexBuffer shorter;
    EXPECT_FALSE(ReadBlock(body.substr(0, body.size() - 1), shorter));
    EXPECT_TRUE(mConsole.Contains("MetaStream: (\"block.bin\")"));
}

TEST_F(Buffers, VertexCountsAndSizesTheStreamCannotHoldAreRefused) {
    ASSERT_TRUE(StartDevice());
    // No buffer is written in this test, so the header for the bodies below has to be made first.
    MakeHeader<K7VertexBuffer>();
    // Negative counts and sizes, then products that do not fit 32 bits: 0x10000 x 0x10000 wraps to
    // 0 and 0x7FFFFFFF x 2 is -2 when signed, so a size worked out in 32 bits could pass as small.
    // The last, 12000 bytes, is an ordinary size but more than the 64 bytes that follow.
    const struct {
        int32_t verts, size;
    } cases[] = {{-1, 12}, {10, -4}, {0x10000, 0x10000}, {0x7FFFFFFF, 2}, {1000, 12}};
    for (const auto &c : cases) {
        mConsole.Clear();
        K7VertexBuffer read;
        EXPECT_FALSE(ReadBlock(U32(static_cast<uint32_t>(c.verts)) + U32(static_cast<uint32_t>(c.size)) + U32(1) +
                                   U32(0) + Pattern(64),
                               read))
            << c.verts << " x " << c.size;
        EXPECT_TRUE(mConsole.Contains("vertex data of")) << c.verts << " x " << c.size;
        // A refused block must leave nothing in the video memory count.
        EXPECT_EQ(read.GetVideoMemorySize(), 0);
    }
}

TEST_F(Buffers, AVertexBufferWithoutVerticesHasNoDeviceBufferAndLocksAsANoOp) {
    ASSERT_TRUE(StartDevice());
    K7VertexBuffer buffer;
    // Cleared after the device is made, so that the recorder's lines are those of Init, Lock and
    // Unlock alone.
    mRecorder.Clear();
    EXPECT_TRUE(buffer.Init(0, 12, K7VertexBuffer::eTexCoords, K7VertexBuffer::eStatic));
    EXPECT_EQ(buffer.mpVertexBuffer, nullptr);
    // Lock answers true, so callers need no special case for an empty buffer, yet mbLocked stays
    // false. An index buffer differs here: without a device buffer its Lock fails.
    EXPECT_TRUE(buffer.Lock(false));
    EXPECT_FALSE(buffer.mbLocked);
    EXPECT_TRUE(buffer.Unlock());
    EXPECT_EQ(mRecorder.Lines().size(), 0u) << "the device is not called";
    // The block is the 16 bytes of members with no vertices behind them. This write also makes the
    // header that the read below relies on.
    EXPECT_EQ(WriteBlock(buffer), U32(0) + U32(12) + U32(3) + U32(0));
    K7VertexBuffer read;
    ASSERT_TRUE(ReadBlock(U32(0) + U32(12) + U32(3) + U32(0), read));
    EXPECT_EQ(read.mpVertexBuffer, nullptr);
}

// Init on a buffer that holds one releases it first; the total moves by the difference. Locks do
// not nest.
TEST_F(Buffers, ReInitialisingAVertexBufferChangesTheTotalByTheDifference) {
    ASSERT_TRUE(StartDevice());
    K7VertexBuffer buffer;
    ASSERT_TRUE(buffer.Init(10, 12, K7VertexBuffer::ePositions, K7VertexBuffer::eStatic));
    // Taken while the first 120 bytes are counted, so the second Init must move the total by -120
    // + 32 = -88.
    const int64_t total = K7RenderResource::GetTotalVideoMemory();
    mRecorder.Clear();
    ASSERT_TRUE(buffer.Init(4, 8, K7VertexBuffer::eTexCoords, K7VertexBuffer::eStatic));
    // A new device buffer of the new size (the freed one's memory may hold it, so its address
    // says nothing).
    ASSERT_NE(buffer.mpVertexBuffer, nullptr);
    EXPECT_EQ(buffer.mpVertexBuffer->Length(), 32u);
    EXPECT_EQ(CountOf("CreateVertexBuffer(32,"), 1u);
    EXPECT_EQ(K7RenderResource::GetTotalVideoMemory(), total - 120 + 32);
    // The second Lock succeeds on a buffer already locked, and the single Unlock ends both: there
    // is no lock count to balance.
    EXPECT_TRUE(buffer.Lock(false));
    EXPECT_TRUE(buffer.Lock(false));
    EXPECT_TRUE(buffer.Unlock());
    EXPECT_FALSE(buffer.mbLocked);
    EXPECT_EQ(buffer.mpLockedData, nullptr);
    buffer.SetVertexElement(1, 0, 2, K7VertexBuffer::eFloat);
    // After a call for stream 12, element 11 is still unused: the call has not landed on the
    // element before it.
    buffer.SetVertexElement(12, 4, 4, K7VertexBuffer::eFloat);
    EXPECT_EQ(buffer.mElements[1].mComponentCount, 2);
    EXPECT_EQ(buffer.mElements[11].mComponentType, K7VertexBuffer::eUnused);
}

// The device refuses a buffer (too large, or without memory): Init answers false and counts
// nothing; every lock then fails.
TEST_F(Buffers, ARefusedVertexBufferAnswersFalseAndCountsNothing) {
    // No call recorder: its trace lines would want memory too.
    ASSERT_TRUE(StartDevice(D3D9BackendKind::Recorder, D3D9CapsProfile::Default(), 64, 64, false));
    const int64_t total = K7RenderResource::GetTotalVideoMemory();
    K7VertexBuffer huge;
    // 32769 x 32768 is 1 GB plus 32768 bytes, one vertex more than 1 GB, and still fits a signed
    // 32-bit size.
    EXPECT_FALSE(huge.Init(32769, 32768, K7VertexBuffer::ePositions, K7VertexBuffer::eStatic)) << "above 1 GB";
    EXPECT_EQ(huge.GetVideoMemorySize(), 0);
    EXPECT_FALSE(huge.Lock(false));
    K7VertexBuffer starved;
    // Memory is refused to this thread just around Init. The earlier setting is put back before
    // the checks, which may need memory for their messages.
    const bool refusing = Heap::SetThreadRefusing(true);
    const bool made = starved.Init(10, 12, K7VertexBuffer::ePositions, K7VertexBuffer::eStatic);
    Heap::SetThreadRefusing(refusing);
    EXPECT_FALSE(made);
    EXPECT_EQ(starved.mpVertexBuffer, nullptr);
    EXPECT_EQ(starved.GetVideoMemorySize(), 0);
    EXPECT_EQ(K7RenderResource::GetTotalVideoMemory(), total);
}

// A dynamic buffer lives in the default pool: the device-lost pass releases it (its count stays),
// the next lock makes it again and locks it with discard. A static buffer keeps its contents
// through the reset.
TEST_F(Buffers, DynamicBuffersComeBackAfterDeviceLossAndStaticOnesKeepTheirContents) {
    ASSERT_TRUE(StartDevice());
    K7VertexBuffer dynamic, fixed;
    // 4 x 16 = 64 bytes, the size looked for in the count and in the recorded creation below; the
    // static buffer has 16.
    ASSERT_TRUE(dynamic.Init(4, 16, K7VertexBuffer::ePositions, K7VertexBuffer::eDynamic));
    ASSERT_TRUE(fixed.Init(4, 4, K7VertexBuffer::eVertexAlpha, K7VertexBuffer::eStatic));
    EXPECT_EQ(dynamic.mpVertexBuffer->Pool(), D3DPOOL_DEFAULT);
    EXPECT_EQ(dynamic.mpVertexBuffer->Usage(), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    EXPECT_EQ(fixed.mpVertexBuffer->Usage(), 0u);
    ASSERT_TRUE(fixed.Lock(false));
    const float values[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    std::memcpy(fixed.mpLockedData, values, sizeof values);
    fixed.Unlock();
    // The same pointer after the reset shows that the static buffer was kept and not made again
    // with equal contents.
    IDirect3DVertexBuffer9 *kept = fixed.mpVertexBuffer;

    // With a reset requested, Create resets the existing device. Direct3D 9 fails a reset while
    // default-pool resources are alive, so the dynamic buffer has to be released before it.
    RenderDevice::RequestReset();
    mRecorder.Clear();
    ASSERT_TRUE(RenderDevice::Create(nullptr)) << "no default-pool buffer is left to block the reset";
    EXPECT_EQ(CountOf("Reset("), 1u);
    EXPECT_EQ(dynamic.mpVertexBuffer, nullptr);
    EXPECT_EQ(dynamic.GetVideoMemorySize(), 64) << "the count stays until the buffer is made again";
    EXPECT_EQ(fixed.mpVertexBuffer, kept);
    ASSERT_TRUE(fixed.Lock(true));
    EXPECT_EQ(std::memcmp(fixed.mpLockedData, values, sizeof values), 0);
    fixed.Unlock();

    // Cleared after the static buffer's lock, which would otherwise be counted with the one lock
    // expected of the dynamic buffer.
    mRecorder.Clear();
    ASSERT_TRUE(dynamic.Lock(false));
    EXPECT_NE(dynamic.mpVertexBuffer, nullptr);
    // 0x208 is D3DUSAGE_DYNAMIC (0x200) with D3DUSAGE_WRITEONLY (0x8): the buffer comes back with
    // the usage and pool it had before.
    EXPECT_EQ(CountOf("CreateVertexBuffer(64, 0x00000208, 0x00000000, D3DPOOL_DEFAULT"), 1u);
    EXPECT_EQ(CountOf("IDirect3DVertexBuffer9::Lock("), 1u);
    bool discarded = false;
    // 0x2000 is D3DLOCK_DISCARD. It is searched for only in lines that begin with the vertex
    // buffer's Lock, so the same number in another call does not count.
    for (const std::string &line : mRecorder.Lines())
        discarded = discarded || (line.rfind("IDirect3DVertexBuffer9::Lock(", 0) == 0 && line.find("0x00002000") != std::string::npos);
    EXPECT_TRUE(discarded) << "a dynamic buffer is locked with discard";
    dynamic.Unlock();

    // Software vertex processing adds its usage bit.
    RenderDevice::GetState().mbSoftwareVertexProcessing = true;
    K7VertexBuffer software;
    ASSERT_TRUE(software.Init(2, 4, K7VertexBuffer::eVertexAlpha, K7VertexBuffer::eStatic));
    EXPECT_EQ(software.mpVertexBuffer->Usage(), D3DUSAGE_SOFTWAREPROCESSING);
}

// --- Index buffers ----------------------------------------------------------------------------

TEST_F(Buffers, AnIndexBufferStoresThirteenBytesOfMembersThenItsIndices) {
    ASSERT_TRUE(StartDevice());
    // The same steps for both index widths: format 101 has indices of 2 bytes and format 102 of 4.
    for (const int32_t format : {101, 102}) {
        K7IndexBuffer buffer;
        ASSERT_TRUE(buffer.Create(5, format, 0));
        EXPECT_EQ(buffer.mIndexSize, format == 101 ? 2 : 4);
        EXPECT_EQ(buffer.GetVideoMemorySize(), 5 * buffer.mIndexSize);
        EXPECT_EQ(buffer.mpIndexBuffer->Pool(), D3DPOOL_SYSTEMMEM);
        ASSERT_TRUE(buffer.Lock());
        // The values need more than 16 bits, so format 101 must keep the low half: 0x10203 is
        // stored as 0x0203 and 0x20406 as 0x0406, while format 102 keeps them whole.
        for (int32_t i = 0; i < 5; ++i)
            buffer.SetIndex(i, 0x10203 * (i + 1));
        ASSERT_TRUE(buffer.Unlock());
        std::string indices;
        for (int32_t i = 0; i < 5; ++i)
            indices += format == 101 ? U16(static_cast<uint16_t>(0x10203 * (i + 1))) : U32(0x10203 * (i + 1));
        const std::string body = WriteBlock(buffer);
        // mbLocked is stored as the character '0', one byte, and the format, count and flags take
        // four each, which makes the 13 bytes.
        EXPECT_EQ(body, "0" + U32(static_cast<uint32_t>(format)) + U32(5) + U32(0) + indices);
        EXPECT_EQ(indices.size(), format == 101 ? 10u : 20u);

        K7IndexBuffer read;
        std::string rest;
        ASSERT_TRUE(ReadBlock(body + "TAIL", read, &rest)) << format;
        EXPECT_EQ(rest, "TAIL") << format;
        EXPECT_EQ(read.mFormat, format);
        EXPECT_EQ(read.mNumIndicies, 5);
        const std::vector<uint8_t> contents = Contents(read);
        EXPECT_EQ(std::string(contents.begin(), contents.end()), indices);
    }
}

// First 7, one run of width 2 and length 3: +1, -3, +0.
TEST_F(Buffers, CompressedIndicesDecodeFromTheirRuns) {
    ASSERT_TRUE(StartDevice());
    MakeHeader<K7IndexBuffer>();
    // Format 101, four indices, compressed. The count includes the first index, which stands
    // outside the runs, so the run holds three.
    const std::string members4 = "0" + U32(101) + U32(4) + U32(1);
    // Each field is added to the index before it: 7 + 1 = 8, 8 - 3 = 5, 5 + 0 = 5. The 20 bits are
    // the bytes 32 D0 01 and one byte of padding.
    BufferBitWriter bits;
    bits.Header(2, 3);
    bits.Field(false, 1, 2);
    bits.Field(true, 3, 2);
    bits.Field(false, 0, 2);
    K7IndexBuffer read;
    std::string rest;
    mRecorder.Clear();
    ASSERT_TRUE(ReadBlock(members4 + CompressedBlock(7, bits.Words()) + "TAIL", read, &rest));
    // Checked before Contents, which locks the buffer once more.
    EXPECT_EQ(CountOf("IDirect3DIndexBuffer9::Lock("), 1u) << "decoded under one lock";
    // The reader steps past the whole stated length, padding included, so the tail is found right
    // behind the last word.
    EXPECT_EQ(rest, "TAIL");
    EXPECT_EQ(Contents(read), Indices16({7, 8, 5, 5}));
    EXPECT_TRUE(read.IsCompressed());

    // A run-0 header in the middle is skipped; widths from 0 to 15.
    BufferBitWriter skipping;
    skipping.Header(2, 1);
    skipping.Field(false, 3, 2);
    skipping.Header(9, 0);
    skipping.Header(15, 2);
    skipping.Field(false, 30000, 15);
    skipping.Field(true, 32767, 15);
    skipping.Header(0, 1);
    skipping.Field(true, 0, 0);
    K7IndexBuffer second;
    ASSERT_TRUE(ReadBlock("0" + U32(101) + U32(5) + U32(1) + CompressedBlock(100, skipping.Words()), second));
    EXPECT_EQ(Contents(second), Indices16({100, 103, 30103, static_cast<uint16_t>(30103 - 32767), static_cast<uint16_t>(30103 - 32767)}));

    // Values wrap modulo 65536 both ways.
    BufferBitWriter wrapping;
    wrapping.Header(2, 2);
    wrapping.Field(false, 2, 2);
    wrapping.Field(true, 3, 2);
    K7IndexBuffer third;
    ASSERT_TRUE(ReadBlock("0" + U32(101) + U32(3) + U32(1) + CompressedBlock(65535, wrapping.Words()), third));
    EXPECT_EQ(Contents(third), Indices16({65535, 1, 65534}));

    // Written again, the buffer is raw and says so; it reads back the same.
    const std::string body = WriteBlock(read);
    EXPECT_EQ(body, "0" + U32(101) + U32(4) + U32(0) + U16(7) + U16(8) + U16(5) + U16(5));
    EXPECT_FALSE(read.IsCompressed());
    K7IndexBuffer again;
    ASSERT_TRUE(ReadBlock(body, again));
    EXPECT_EQ(Contents(again), Indices16({7, 8, 5, 5}));
}

TEST_F(Buffers, DamagedIndexBlocksAreRefusedWithAMessage) {
    ASSERT_TRUE(StartDevice());
    MakeHeader<K7IndexBuffer>();
    // A sound stream of three differences, so four indices with the first. The cases below break
    // it by the members or the length put before it.
    BufferBitWriter three;
    three.Header(2, 3);
    three.Field(false, 1, 2);
    three.Field(true, 3, 2);
    three.Field(false, 0, 2);
    // Five fields where a count of 4 leaves room for three after the first index: writing the
    // whole run would go past the end of the buffer.
    BufferBitWriter tooLong;
    tooLong.Header(1, 5);
    for (int i = 0; i < 5; ++i)
        tooLong.Field(false, 1, 1);
    // Empty runs use up bits without giving an index. The stream must run out with an error, and
    // not be taken as complete, when the count asks for two more.
    BufferBitWriter headersOnly;
    headersOnly.Header(3, 0);
    headersOnly.Header(3, 0);
    // The 13 bytes of members; the signed format and count are written as they are, so negative
    // ones reach the reader.
    auto members = [](int32_t format, int32_t count, uint32_t flags) {
        return "0" + U32(static_cast<uint32_t>(format)) + U32(static_cast<uint32_t>(count)) + U32(flags);
    };
    const std::string block = CompressedBlock(7, three.Words());
    // The raw cases fall short of 5 x 4 = 20 bytes with 19, and of 5 x 2 = 10 with 6. A count of 6
    // needs five differences, but the stream has three. The case of 0x7FFFFFF0 indices asks for
    // far more than the few bits present could hold.
    const struct {
        const char *what;
        std::string body;
    } cases[] = {
        {"format 103", members(103, 2, 0) + U32(0)},
        {"format 0", members(0, 2, 0) + U32(0)},
        {"a negative count", members(101, -2, 0)},
        {"raw indices past the end", members(102, 5, 0) + Pattern(19)},
        {"a short raw block", members(101, 5, 0) + Pattern(6)},
        {"a compressed block of format 102", members(102, 4, 1) + block},
        {"a negative bit-stream length", members(101, 4, 1) + U16(7) + U32(0xFFFFFFFF) + three.Words()},
        {"a bit stream past the end", members(101, 4, 1) + U16(7) + U32(400) + three.Words()},
        {"runs past the count", members(101, 4, 1) + CompressedBlock(7, tooLong.Words())},
        {"a stream that ends first", members(101, 6, 1) + block},
        {"headers without indices", members(101, 3, 1) + CompressedBlock(7, headersOnly.Words())},
        {"more indices than bits", members(101, 0x7FFFFFF0, 1) + block},
    };
    for (const auto &c : cases) {
        mConsole.Clear();
        // A new buffer for each case, so any index found in it afterwards came from the damaged
        // block. Where no device buffer was made, Contents is empty and the byte check passes.
        K7IndexBuffer read;
        EXPECT_FALSE(ReadBlock(c.body, read)) << c.what;
        EXPECT_TRUE(mConsole.Contains("MetaStream: (\"block.bin\")")) << c.what;
        // Nothing half read is left to draw.
        for (uint8_t byte : Contents(read))
            EXPECT_EQ(byte, 0) << c.what;
    }
}

// A copy shares the device buffer: destroying the copy leaves the source usable. A count of 0
// makes no buffer, and then Lock fails.
TEST_F(Buffers, IndexBufferCopiesShareTheirDeviceBuffer) {
    ASSERT_TRUE(StartDevice());
    // Made with new so that it can be deleted within the test, after the copy is gone. It is still
    // locked when copied.
    auto *source = new K7IndexBuffer();
    ASSERT_TRUE(source->Create(3, 101, 0));
    ASSERT_TRUE(source->Lock());
    source->SetIndex(0, 4);
    source->SetIndex(1, 5);
    source->SetIndex(2, 6);
    {
        K7IndexBuffer copy(*source);
        EXPECT_EQ(copy.mpIndexBuffer, source->mpIndexBuffer);
        EXPECT_EQ(copy.mNumIndicies, 3);
        EXPECT_EQ(copy.mIndexSize, 2);
        EXPECT_FALSE(copy.mbLocked) << "the source's locked data is not the copy's";
        // The copy counts no memory of its own, so the shared device buffer is not in the total
        // twice.
        EXPECT_EQ(copy.GetVideoMemorySize(), 0);
        // Two references, one for each object. Each gives back its own, so the device buffer lives
        // until the last of them is destroyed.
        EXPECT_EQ(source->mpIndexBuffer->PublicRefs(), 2u);
    }
    // The source's lock has outlived the copy: destroying the copy did not unlock the shared
    // buffer, and the indices written before it are still there.
    ASSERT_TRUE(source->Unlock());
    EXPECT_EQ(Contents(*source), Indices16({4, 5, 6}));
    delete source;

    K7IndexBuffer empty;
    EXPECT_TRUE(empty.Create(0, 101, 0));
    EXPECT_EQ(empty.mpIndexBuffer, nullptr);
    EXPECT_FALSE(empty.Lock());
    EXPECT_FALSE(empty.Unlock());

    // Refused by the device: false, nothing counted.
    K7IndexBuffer huge;
    // 0x10000001 x 4 is 1 GB and 4 bytes, one index too many.
    EXPECT_FALSE(huge.Create(0x10000001, 102, 0));
    EXPECT_EQ(huge.GetVideoMemorySize(), 0);
    EXPECT_FALSE(huge.Lock());
}

TEST_F(Buffers, BothBufferTypesAreDescribedWithTheirMembers) {
    // No device is started: descriptions exist without one, and the buffers used here never get a
    // device buffer.
    MetaClassDescription *vertex = GetMetaClassDescription<K7VertexBuffer>();
    MetaClassDescription *index = GetMetaClassDescription<K7IndexBuffer>();
    std::vector<std::string> names;
    for (MetaMemberDescription *m = vertex->mpFirstMember; m != nullptr; m = m->mpNextMember)
        names.push_back(m->mpName);
    // The order matters as much as the names, since the members are stored in it: count, size,
    // type and flags are the 16 bytes in front of the vertices.
    EXPECT_EQ(names, (std::vector<std::string>{"mNumVerts", "mVertSize", "mType", "mFlags"}));
    names.clear();
    for (MetaMemberDescription *m = index->mpFirstMember; m != nullptr; m = m->mpNextMember)
        names.push_back(m->mpName);
    EXPECT_EQ(names, (std::vector<std::string>{"mbLocked", "mFormat", "mNumIndicies", "mFlags"}));
    // A copy made through the description is a new, empty vertex buffer.
    K7VertexBuffer source;
    // A count other than 0, so that a copy which did take over the members would be noticed.
    source.mNumVerts = 9;
    // CopyConstruct builds the object in memory it is given, so the storage is raw bytes with the
    // type's size and alignment.
    alignas(K7VertexBuffer) unsigned char storage[sizeof(K7VertexBuffer)];
    vertex->CopyConstruct(storage, &source);
    auto *copy = reinterpret_cast<K7VertexBuffer *>(storage);
    EXPECT_EQ(copy->mNumVerts, 0);
    // Nothing else destroys an object built in raw storage, so its destructor is called by hand.
    copy->~K7VertexBuffer();
}
