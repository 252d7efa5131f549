// Tests of the string arena: its counters and peak, the inline/arena boundary of strings built on
// it, the heap fall-back when the arena is full, and bad releases.
#include "Core/StringAllocator.h"

#include "Core/Heap.h"
#include "Core/String.h"
#include "Core/MemoryMessageCapture.h"
#include "Core/Tlsf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ArenaString = std::basic_string<char, std::char_traits<char>, StringArenaAllocator<char>>;

// The arena is shared by the whole test program, so usage is compared with a figure read at the
// start and not with zero.
TEST(StringAllocator, ArenaBlocksAreCountedAndReturned) {
    void *warm = StringAllocator::Alloc(32); // the arena exists from here on
    const uint32_t before = StringAllocator::GetBytesInUse();
    void *p = StringAllocator::Alloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(StringAllocator::Contains(p));
    // The counter grows by the size of the whole block, which may be more than the 100 bytes asked
    // for, so the expected growth is read from the block itself.
    EXPECT_EQ(StringAllocator::GetBytesInUse() - before, Tlsf::GetBlockSize(p));
    EXPECT_GE(Tlsf::GetBlockSize(p), 100u);
    EXPECT_GE(StringAllocator::GetPeakBytesInUse(), StringAllocator::GetBytesInUse());
    StringAllocator::Free(p, 100);
    EXPECT_EQ(StringAllocator::GetBytesInUse(), before);
    // The warming block is released last, since the baseline was read while it was in use.
    StringAllocator::Free(warm);
}

TEST(StringAllocator, PeakNeverDecreases) {
    const uint32_t before = StringAllocator::GetBytesInUse();
    std::vector<void *> blocks;
    for (int i = 0; i < 50; ++i)
        blocks.push_back(StringAllocator::Alloc(200));
    // The peak is read while all 50 blocks are still held. Releasing them must bring the usage
    // back to the baseline but leave this figure as it is.
    const uint32_t peak = StringAllocator::GetPeakBytesInUse();
    EXPECT_GE(peak, StringAllocator::GetBytesInUse());
    for (void *p : blocks)
        StringAllocator::Free(p);
    EXPECT_EQ(StringAllocator::GetBytesInUse(), before);
    EXPECT_EQ(StringAllocator::GetPeakBytesInUse(), peak);
}

// The warming string stays alive for the whole test, so its block is part of the baseline and of
// the final figure alike.
TEST(StringAllocator, FifteenCharactersStayInlineSixteenTakeArenaMemory) {
    ArenaString warm(40, 'w');
    const uint32_t before = StringAllocator::GetBytesInUse();
    {
        // The inner scope destroys both strings before the last comparison, which then shows that
        // the arena block was given back.
        ArenaString fifteen("abcdefghijklmno");
        EXPECT_EQ(fifteen.size(), 15u);
        EXPECT_EQ(StringAllocator::GetBytesInUse(), before);
        // Inline characters lie inside the string object, here on the stack, so their address is
        // outside the arena.
        EXPECT_FALSE(StringAllocator::Contains(fifteen.data()));

        ArenaString sixteen("abcdefghijklmnop");
        EXPECT_GT(StringAllocator::GetBytesInUse(), before);
        EXPECT_TRUE(StringAllocator::Contains(sixteen.data()));
        EXPECT_EQ(sixteen, "abcdefghijklmnop");
    }
    EXPECT_EQ(StringAllocator::GetBytesInUse(), before);
}

// The engine's String must switch to arena memory at the same length as the basic_string tested
// above.
TEST(StringAllocator, EngineStringsTakeArenaMemoryFromSixteenCharactersOn) {
    String warm(40, 'w');
    const uint32_t before = StringAllocator::GetBytesInUse();
    {
        String fifteen(15, 'x');
        EXPECT_EQ(StringAllocator::GetBytesInUse(), before);
        String sixteen(16, 'y');
        EXPECT_TRUE(StringAllocator::Contains(sixteen.c_str()));
        EXPECT_GT(StringAllocator::GetBytesInUse(), before);
    }
    EXPECT_EQ(StringAllocator::GetBytesInUse(), before);
}

TEST(StringAllocator, FullArenaFallsBackToTheHeapWithoutTouchingItsCounters) {
    // Take the arena's room in large pieces, then in small ones, until a block comes from the heap.
    std::vector<void *> arenaBlocks;
    void *fromHeap = nullptr;
    // A refusal of 64 KiB still leaves smaller gaps. A gap of 10,000 bytes, for example, refuses
    // the large piece but takes 256-byte ones, so the second round fills what the first could not.
    for (size_t piece : {size_t(64 * 1024), size_t(256)}) {
        for (;;) {
            void *p = StringAllocator::Alloc(piece);
            ASSERT_NE(p, nullptr);
            // The first block from outside the arena ends a round. The large one is released at
            // once; the 256-byte one is kept for the heap comparison below.
            if (!StringAllocator::Contains(p)) {
                if (piece == 256)
                    fromHeap = p;
                else
                    StringAllocator::Free(p);
                break;
            }
            arenaBlocks.push_back(p);
        }
    }
    ASSERT_NE(fromHeap, nullptr);
    EXPECT_GT(arenaBlocks.size(), 30u);

    const uint32_t arenaUsed = StringAllocator::GetBytesInUse();
    const uint32_t peak = StringAllocator::GetPeakBytesInUse();
    // This is read while fromHeap is still held. Once both heap blocks are released, the usage
    // must therefore be below this figure and not merely equal to it.
    const int64_t heapUsed = Heap::GetBytesInUse();
    // The arena has just refused 256 bytes, so it cannot hold 1000 either.
    void *another = StringAllocator::Alloc(1000);
    EXPECT_FALSE(StringAllocator::Contains(another));
    EXPECT_EQ(StringAllocator::GetBytesInUse(), arenaUsed);
    EXPECT_GT(Heap::GetBytesInUse(), heapUsed);
    StringAllocator::Free(another);
    StringAllocator::Free(fromHeap);
    EXPECT_EQ(StringAllocator::GetBytesInUse(), arenaUsed);
    EXPECT_EQ(StringAllocator::GetPeakBytesInUse(), peak);
    EXPECT_LT(Heap::GetBytesInUse(), heapUsed) << "both heap blocks went back to the heap";

    for (void *p : arenaBlocks)
        StringAllocator::Free(p);
    // No baseline was read before the filling, so the check is an upper bound of 65,536 bytes and
    // not an exact figure.
    EXPECT_LT(StringAllocator::GetBytesInUse(), 64u * 1024u) << "only other tests' strings remain";
}

TEST(StringAllocator, NullZeroAndBadReleasesAreHandled) {
    const uint32_t before = StringAllocator::GetBytesInUse();
    StringAllocator::Free(nullptr);
    StringAllocator::Free(nullptr, 50);
    EXPECT_EQ(StringAllocator::GetBytesInUse(), before);

    void *zero = StringAllocator::Alloc(0); // refused by the arena, served by the heap
    ASSERT_NE(zero, nullptr);
    EXPECT_FALSE(StringAllocator::Contains(zero));
    StringAllocator::Free(zero);

    // The capture begins before the double release, whose single message is counted at the end.
    MemoryMessageCapture capture;
    void *p = StringAllocator::Alloc(64);
    ASSERT_TRUE(StringAllocator::Contains(p));
    StringAllocator::Free(p);
    // Reading the counter between the two releases judges the second one alone: subtracting the
    // block again would move the figure away from this value.
    const uint32_t afterFree = StringAllocator::GetBytesInUse();
    StringAllocator::Free(p); // twice: refused, counters untouched
    EXPECT_EQ(StringAllocator::GetBytesInUse(), afterFree);
    EXPECT_EQ(MemoryMessageCapture::Lines().size(), 1u);
}

} // namespace
