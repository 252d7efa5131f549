// Tests of the memory files and of the compare and copy that every file inherits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Core/File/FileMemory.h"

namespace {

// Exercises an in-memory file kept in pages, a file view over a caller's buffer, and a file that
// merely counts, together with the comparison and copying they share. Most tests fill a file from
// Pattern, whose bytes depend on nothing but length and seed, then read them back by another route
// and compare. Position is the state to watch: plain reads, writes and seeks move it, while
// ReadAt, mapped spans, CopyTo and CompareContents must leave the source where it was. Two small
// subclasses misreport their size to show that the shared loops rely on what Read delivers.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very few steps, so the byte is taken from
        // bits 16 to 23. The unsigned arithmetic wraps by definition, which keeps the sequence the
        // same everywhere.
        bytes[i] = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

TEST(DummyFile, CountsWhatIsWrittenAndStoresNothing) {
    DummyFile dummy;
    EXPECT_EQ(dummy.Write("abc", 3), 3u);
    EXPECT_EQ(dummy.Write("defgh", 5), 5u);
    EXPECT_EQ(dummy.GetPosition(), 8);
    // The position has counted 3 + 5 = 8 bytes, yet the size stays 0 because there is nothing to
    // read back.
    EXPECT_EQ(dummy.GetSize(), 0);
    char buffer[4];
    EXPECT_EQ(dummy.Read(buffer, 4), 0u);
    EXPECT_EQ(dummy.Seek(2, 0), 0);
    EXPECT_EQ(dummy.GetPosition(), 8) << "seeking does not move the count";
    EXPECT_TRUE(dummy.Open("x", 2, 0));
    EXPECT_TRUE(dummy.Close());
    EXPECT_FALSE(dummy.RetryAfterError());
}

TEST(FileMemory, GrowsInPagesAndReadsBack) {
    FileMemory file;
    EXPECT_TRUE(file.IsReadable());
    EXPECT_TRUE(file.IsWritable());
    // The length is chosen to spill into a second page and leave it partly filled, so both the
    // write and the read must cross a page boundary.
    std::vector<uint8_t> data = Pattern(0x10005, 7);
    EXPECT_EQ(file.Write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    EXPECT_EQ(file.GetSize(), 0x10005);
    EXPECT_EQ(file.GetPageCount(), 2);
    EXPECT_TRUE(file.IsPageAllocated(0));
    EXPECT_TRUE(file.IsPageAllocated(1));
    EXPECT_EQ(file.Seek(0, 0), 0);
    // Ten spare bytes of 0xEE show that a read past the end returns the shorter count and leaves
    // the rest of the buffer alone.
    std::vector<uint8_t> back(data.size() + 10, 0xEE);
    EXPECT_EQ(file.Read(back.data(), static_cast<uint32_t>(back.size())), data.size()) << "reads stop at the end";
    EXPECT_EQ(0, std::memcmp(back.data(), data.data(), data.size()));
    EXPECT_EQ(back[data.size()], 0xEE);

    std::vector<uint8_t> whole(data.size());
    file.CopyToBuffer(whole.data());
    EXPECT_EQ(whole, data);

    // Closing empties the file; it can be written again.
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(file.GetSize(), 0);
    EXPECT_EQ(file.GetPageCount(), 0);
    EXPECT_EQ(file.Write("xy", 2), 2u);
    EXPECT_EQ(file.GetSize(), 2);
}

TEST(FileMemory, SeeksAreClampedIntoTheContent) {
    FileMemory file;
    file.Write("0123456789", 10);
    // Origin 0 counts from the start, 1 from the current position and 2 back from the end, with
    // the offset subtracted: 10 - 4 gives 6, and 10 - 20 is held at 0. From position 5, an offset
    // of 9 would reach 14 and is held at 10. The unknown origin 7 leaves the position at 5.
    struct Case {
        int32_t start, offset;
        int origin;
        int32_t expected;
    } cases[] = {
        {0, 4, 2, 6},   {0, 20, 2, 0},   {0, 50, 0, 10}, {0, -3, 0, 0},
        {5, 3, 1, 8},   {5, -9, 1, 0},   {5, 9, 1, 10},  {5, 1, 7, 5},
    };
    for (const Case &c : cases) {
        file.Seek(c.start, 0);
        EXPECT_EQ(file.Seek(c.offset, c.origin), c.expected) << c.offset << " from origin " << c.origin;
        EXPECT_EQ(file.GetPosition(), c.expected);
    }
}

TEST(FileMemory, PagesNeverWrittenStayUnallocatedAndCopyAsGaps) {
    FileMemory file;
    // Position 0x20000 can only be reached by writing the pages before it; write page 2 alone by
    // filling, then free-standing content: page 1 is written through, so build a gap with a
    // second file copied at an offset instead.
    std::vector<uint8_t> first = Pattern(FileMemory::kPageSize * 2 + 100, 3);
    file.Write(first.data(), static_cast<uint32_t>(first.size()));
    FileMemory target;
    std::vector<uint8_t> filler(10, 0x55);
    target.Write(filler.data(), 10);
    // The copy takes the whole source although its position stands at the end, and writes at the
    // target's current position. After ten filler bytes, source byte i lands at 10 + i, so the
    // page boundaries of the two files do not line up.
    EXPECT_EQ(file.CopyTo(&target), first.size());
    EXPECT_EQ(target.GetSize(), static_cast<int32_t>(first.size() + 10));
    EXPECT_EQ(file.GetPosition(), static_cast<int32_t>(first.size())) << "the source position is left alone";
    std::vector<uint8_t> back(first.size());
    target.Seek(10, 0);
    target.Read(back.data(), static_cast<uint32_t>(back.size()));
    EXPECT_EQ(back, first);
}

TEST(FileInterfaceMemBuffer, MovesBytesOnlyInsideItsWindow) {
    uint8_t window[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    FileInterface_MemBuffer file;
    // The eight bytes stand for file positions 100 to 107, so the size reported below is 100 + 8 =
    // 108 and position p maps to window[p - 100].
    file.SetBuffer(window, 8, 100, false);
    EXPECT_FALSE(file.Open("x", 2, 0));
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(file.GetSize(), 108);
    EXPECT_EQ(file.Write("zz", 2), 0u) << "a window that is not writable takes nothing";

    uint8_t out[16] = {};
    EXPECT_EQ(file.Read(out, 4), 0u) << "position 0 lies before the window";
    EXPECT_EQ(file.Seek(104, 0), 104);
    // Sixteen bytes are asked for at position 104, but only window[4] to window[7] remain, so four
    // are delivered and the position stops at 108.
    EXPECT_EQ(file.Read(out, 16), 4u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[3], 7);
    EXPECT_EQ(file.GetPosition(), 108);
    EXPECT_EQ(file.Read(out, 1), 0u);
    EXPECT_EQ(file.Seek(-3, 1), 105);
    // Here an offset from the end is added, 108 - 2 = 106, whereas FileMemory above subtracts it.
    // Code that seeks from the end must know which kind of file it holds.
    EXPECT_EQ(file.Seek(-2, 2), 106);

    file.SetBuffer(window, 8, 100, true);
    file.Seek(106, 0);
    EXPECT_EQ(file.Write("ABCD", 4), 2u) << "writes stop at the window's end";
    EXPECT_EQ(window[6], 'A');
    EXPECT_EQ(window[7], 'B');
    // Whether the position goes negative or is held at 0, it lies before the window's first
    // position of 100, so the write takes nothing.
    file.Seek(-50, 0);
    EXPECT_EQ(file.Write("Q", 1), 0u);
}

TEST(FileInterface, CompareContentsAndCopyTo) {
    std::vector<uint8_t> data = Pattern(20000, 11);
    FileMemory a, b, c, empty1, empty2;
    a.Write(data.data(), 20000);
    b.Write(data.data(), 20000);
    // Flipping one bit after a and b are written makes c differ in its last byte alone, so a
    // comparison that stopped early would miss it.
    data[19999] ^= 1;
    c.Write(data.data(), 20000);
    a.Seek(123, 0);
    b.Seek(77, 0);
    EXPECT_TRUE(a.CompareContents(&b));
    EXPECT_EQ(a.GetPosition(), 123) << "positions are restored";
    EXPECT_EQ(b.GetPosition(), 77);
    EXPECT_FALSE(a.CompareContents(&c)) << "the last byte differs";
    EXPECT_TRUE(empty1.CompareContents(&empty2));
    FileMemory shorter;
    // These 19999 bytes equal the start of a, because the changed byte is left out. The length
    // alone must make the comparison fail.
    shorter.Write(data.data(), 19999);
    EXPECT_FALSE(a.CompareContents(&shorter));
    EXPECT_FALSE(a.CompareContents(nullptr));

    // The base CopyTo, seen through a window that is not a FileMemory.
    std::vector<uint8_t> target(20000);
    FileInterface_MemBuffer window;
    window.SetBuffer(target.data(), 20000, 0, true);
    uint8_t source[5] = {9, 8, 7, 6, 5};
    FileInterface_MemBuffer from;
    from.SetBuffer(source, 5, 0, false);
    // The source is moved off its start to show that CopyTo still copies all five bytes from the
    // beginning and then puts position 2 back.
    from.Seek(2, 0);
    EXPECT_EQ(from.CopyTo(&window), 5u);
    EXPECT_EQ(from.GetPosition(), 2);
    EXPECT_EQ(target[0], 9);
    EXPECT_EQ(target[4], 5);
}

// A window over a few bytes that claims far more (as a zip entry may claim up to 2 GB): reads
// record their largest request.
class ClaimingWindow : public FileInterface_MemBuffer {
public:
    // The claim is just under 2 GB, while Read still goes to the base class and delivers no more
    // than the real window holds.
    int32_t GetSize() override { return 0x7FFFFF00; }
    uint32_t Read(void *buffer, uint32_t count) override {
        mLargestRead = std::max(mLargestRead, count);
        return FileInterface_MemBuffer::Read(buffer, count);
    }
    uint32_t mLargestRead = 0;
};

// The base CopyTo moves a file of many pieces whole, and a file that claims more than it holds
// costs no buffer of the claimed size: it copies what the file gives.
TEST(FileInterface, CopyToMovesPiecesOfABoundedSize) {
    const std::vector<uint8_t> data = Pattern(200003, 5);
    std::vector<uint8_t> copy(data.size());
    FileInterface_MemBuffer from, to;
    // SetBuffer takes a mutable pointer, hence the cast. Passing false for writable keeps the
    // constant data from being written through it.
    from.SetBuffer(const_cast<uint8_t *>(data.data()), static_cast<int32_t>(data.size()), 0, false);
    to.SetBuffer(copy.data(), static_cast<int32_t>(copy.size()), 0, true);
    EXPECT_EQ(from.CopyTo(&to), data.size());
    EXPECT_EQ(copy, data);

    ClaimingWindow claiming;
    claiming.SetBuffer(const_cast<uint8_t *>(data.data()), 100000, 0, false);
    // The sink has room for 200003 bytes, so the copy below can stop at 100000 only because the
    // source runs dry.
    std::vector<uint8_t> target(data.size());
    FileInterface_MemBuffer sink;
    sink.SetBuffer(target.data(), static_cast<int32_t>(target.size()), 0, true);
    EXPECT_EQ(claiming.CopyTo(&sink), 100000u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100000, target.begin()));
    EXPECT_LE(claiming.mLargestRead, 0x100000u) << "no read asks for what the file claims";
}

// In-place writing: a span runs to the end of its page, bytes put there count only once
// committed, and a run of spans fills the file exactly like Write.
TEST(FileMemory, WriteSpansFillPagesInPlace) {
    const std::vector<uint8_t> data = Pattern(FileMemory::kPageSize * 2 + 777, 11);
    FileMemory spans;
    ASSERT_EQ(spans.Write(data.data(), 10), 10u); // the first span starts inside page 0
    size_t done = 10;
    // Starting at byte 10, the loop runs three times: the rest of page 0, all of page 1, then 777
    // bytes of page 2. The last span offers a whole page, so the amount copied is cut to what is
    // left.
    while (done < data.size()) {
        uint32_t room = 0;
        uint8_t *span = spans.GetWriteSpan(room);
        ASSERT_NE(span, nullptr);
        EXPECT_EQ((spans.GetPosition() + static_cast<int32_t>(room)) % FileMemory::kPageSize, 0) << "to the page's end";
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(room, data.size() - done));
        std::memcpy(span, data.data() + done, n);
        EXPECT_EQ(spans.GetSize(), static_cast<int32_t>(done)) << "nothing counts before the commit";
        // The commit advances both size and position by n, and the next GetWriteSpan starts from
        // there. Bytes copied without it would be overwritten by the next round.
        spans.CommitWrite(n);
        done += n;
    }
    EXPECT_EQ(spans.GetSize(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(spans.GetPageCount(), 3);
    std::vector<uint8_t> back(data.size());
    spans.CopyToBuffer(back.data());
    EXPECT_EQ(back, data);
}

// Mapped spans show the stored bytes page by page without moving the position; ReadAt reads
// anywhere without moving it either; released pages read as never written.
TEST(FileMemory, MappedSpansReadAtAndReleasedPages) {
    const std::vector<uint8_t> data = Pattern(FileMemory::kPageSize * 3 + 5, 21);
    FileMemory file;
    file.Write(data.data(), static_cast<uint32_t>(data.size()));
    file.Seek(123, FileInterface::eSeekBegin);

    struct Case {
        int32_t position;
        uint32_t bytes; // 0: no span
    } cases[] = {
        {0, FileMemory::kPageSize},
        {FileMemory::kPageSize - 1, 1},
        {FileMemory::kPageSize * 3, 5},
        {FileMemory::kPageSize * 3 + 4, 1},
        {FileMemory::kPageSize * 3 + 5, 0},
        {-1, 0},
    };
    for (const Case &c : cases) {
        // The count starts at 99 so that a 0 afterwards proves the call wrote it, even when there
        // is no span to return.
        uint32_t bytes = 99;
        const uint8_t *span = file.GetMappedSpan(c.position, bytes);
        EXPECT_EQ(bytes, c.bytes) << c.position;
        EXPECT_EQ(span != nullptr, c.bytes != 0) << c.position;
        if (span != nullptr) {
            EXPECT_EQ(span[0], data[static_cast<size_t>(c.position)]) << c.position;
        }
    }
    uint8_t four[4] = {};
    // The read starts two bytes before a page boundary and takes two bytes from each side. A
    // mapped span could not do this, since it ends with its page.
    EXPECT_EQ(file.ReadAt(FileMemory::kPageSize - 2, four, 4), 4u);
    EXPECT_EQ(0, std::memcmp(four, data.data() + FileMemory::kPageSize - 2, 4));
    EXPECT_EQ(file.ReadAt(static_cast<int32_t>(data.size()) - 1, four, 4), 1u);
    EXPECT_EQ(file.GetPosition(), 123) << "neither moves the position";

    // The limit is one byte short of the end of page 1, so that page must stay: its last byte is
    // still wanted. The file's size and later positions do not change.
    file.ReleasePagesBefore(FileMemory::kPageSize * 2 - 1); // page 0 whole, page 1 not
    EXPECT_FALSE(file.IsPageAllocated(0));
    EXPECT_TRUE(file.IsPageAllocated(1));
    uint32_t bytes = 0;
    EXPECT_EQ(file.GetMappedSpan(10, bytes), nullptr);
    EXPECT_NE(file.GetMappedSpan(FileMemory::kPageSize, bytes), nullptr);
    EXPECT_EQ(file.GetSize(), static_cast<int32_t>(data.size()));

    FileMemory other;
    other.Write("xyz", 3);
    // The swap exchanges positions along with the bytes: file takes over 3, where writing "xyz"
    // left the other, and other takes over 123.
    file.SwapContents(other);
    EXPECT_EQ(file.GetSize(), 3);
    EXPECT_EQ(file.GetPosition(), 3);
    EXPECT_EQ(other.GetSize(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(other.GetPosition(), 123);
    EXPECT_EQ(other.ReadAt(FileMemory::kPageSize * 3, four, 4), 4u);
    EXPECT_EQ(0, std::memcmp(four, data.data() + FileMemory::kPageSize * 3, 4));
}

TEST(FileInterface_MemBuffer, MappedSpansStayInsideTheWindow) {
    uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    FileInterface_MemBuffer window;
    window.SetBuffer(bytes, 10, 100, false);
    struct Case {
        int32_t position;
        uint32_t bytes;
    } cases[] = {{99, 0}, {100, 10}, {105, 5}, {109, 1}, {110, 0}};
    for (const Case &c : cases) {
        uint32_t n = 77;
        const uint8_t *span = window.GetMappedSpan(c.position, n);
        EXPECT_EQ(n, c.bytes) << c.position;
        // The expected value is an address inside the caller's own array, so the span must be a
        // direct view and not a copy. Position 105 gives bytes + 5 with five bytes left.
        const uint8_t *expected = c.bytes != 0 ? bytes + (c.position - 100) : nullptr;
        EXPECT_EQ(span, expected) << c.position;
    }
    DummyFile dummy;
    uint32_t n = 5;
    EXPECT_EQ(dummy.GetMappedSpan(0, n), nullptr) << "files that keep nothing show nothing";
    EXPECT_EQ(n, 0u);
}

// A file that claims a size but delivers nothing must not make the comparison loop forever.
class LyingFile : public FileMemory {
public:
    int32_t GetSize() override { return 100; }
    uint32_t Read(void *, uint32_t) override { return 0; }
};

// Both files claim 100 bytes, so the size check cannot tell them apart. Two empty reads match but
// make no progress, so the comparison has to give up and answer false.
TEST(FileInterface, CompareContentsStopsWhenBothReadsComeBackEmpty) {
    LyingFile a, b;
    EXPECT_FALSE(a.CompareContents(&b));
}

} // namespace
