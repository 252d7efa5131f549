// Tests of the fixed-size pools: the size-class ladder, growth and heap fall-back, refusal of
// foreign and doubly released blocks, the free-block words, and trimming of free chunks.
#include "Core/MemoryPool.h"

#include "Core/Heap.h"
#include "Core/MemoryMessageCapture.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

uint32_t WordAt(const void *block, int index) {
    uint32_t v;
    memcpy(&v, static_cast<const char *>(block) + 4 * index, sizeof(v));
    return v;
}

TEST(MemoryPool, FindPoolForSizeClimbsTheLadder) {
    struct Case {
        size_t size;
        const char *pool;
    };
    const Case cases[] = {
        {0, "Block8"},      {1, "Block8"},       {8, "Block8"},       {9, "Block12"},
        {12, "Block12"},    {13, "Block16"},     {17, "Block24"},     {25, "Block40"},
        {41, "Block56"},    {57, "Block96"},     {97, "Block192"},    {193, "Block512"},
        {512, "Block512"},  {513, "Block1024"},  {1024, "Block1024"}, {1025, nullptr},
        {size_t(-1), nullptr},
    };
    for (const Case &c : cases) {
        MemoryPool *pool = MemoryPool::FindPoolForSize(c.size);
        if (c.pool == nullptr) {
            EXPECT_EQ(pool, nullptr) << c.size;
            continue;
        }
        ASSERT_NE(pool, nullptr) << c.size;
        EXPECT_STREQ(pool->GetName(), c.pool) << c.size;
        EXPECT_GE(static_cast<size_t>(pool->GetBlockSize()), c.size);
    }
}

TEST(MemoryPool, ALadderPoolOfEqualSizeGoesAfterTheExistingOne) {
    MemoryPool::FindPoolForSize(1); // the ladder exists
    MemoryPool sameSize("TestBlock12", 12, 4, 4, true);
    EXPECT_STREQ(MemoryPool::FindPoolForSize(12)->GetName(), "Block12");
    {
        MemoryPool between("TestBlock10", 10, 4, 4, true);
        EXPECT_EQ(MemoryPool::FindPoolForSize(9), &between);
        EXPECT_EQ(MemoryPool::FindPoolForSize(8)->GetBlockSize(), 8);
    }
    EXPECT_STREQ(MemoryPool::FindPoolForSize(9)->GetName(), "Block12") << "destruction leaves the ladder";
}

TEST(MemoryPool, FreeBlocksCarryTheMarkerAndHandedOutBlocksDoNot) {
    MemoryPool pool("TestMarker", 8, 4, 4);
    void *a = pool.Alloc();
    void *b = pool.Alloc();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(WordAt(a, 1), 0u);
    EXPECT_EQ(static_cast<char *>(b), static_cast<char *>(a) + 8);
    EXPECT_TRUE(pool.Free(a));
    EXPECT_EQ(WordAt(a, 1), MemoryPool::kFreeMarker);
    EXPECT_EQ(pool.Alloc(), a) << "the last block released is handed out first";
    EXPECT_TRUE(pool.Free(a));
    EXPECT_TRUE(pool.Free(b));
}

TEST(MemoryPool, ANewChunkHandsOutItsBlocksInOrderWithoutWritingItsMemory) {
    // A chunk of 16 MB: its memory comes straight from the system, so the pages the pool never
    // wrote stay out of memory, which is what the start-up of a process with large initial
    // chunks relies on.
    const long page = sysconf(_SC_PAGESIZE);
    MemoryPool pool("TestUntouched", 64, 1 << 18, 0);
    char *first = static_cast<char *>(pool.Alloc());
    ASSERT_NE(first, nullptr);
    char *second = static_cast<char *>(pool.Alloc());
    EXPECT_EQ(second, first + 64) << "the untouched end is handed out in address order";
    const size_t bytes = size_t(64) << 18;
    char *start = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(first) & ~uintptr_t(page - 1));
    std::vector<unsigned char> resident((bytes + 2 * page) / page);
    ASSERT_EQ(mincore(start, bytes, resident.data()), 0);
    size_t touched = 0;
    for (size_t i = 0; i < bytes / page; ++i)
        touched += resident[i] & 1;
    EXPECT_LE(touched, 4u) << "only the pages of the blocks handed out (and the allocator's own) were written";

    // Released blocks come back first, then the untouched end goes on.
    EXPECT_TRUE(pool.Free(first));
    EXPECT_EQ(pool.Alloc(), first);
    EXPECT_EQ(pool.Alloc(), second + 64);
    EXPECT_EQ(pool.GetBytesInUse(), 3u * 64);
}

TEST(MemoryPool, ABlockNeverHandedOutCannotBeReleased) {
    MemoryMessageCapture capture;
    MemoryPool pool("TestNeverHandedOut", 16, 4, 4);
    char *a = static_cast<char *>(pool.Alloc());
    EXPECT_FALSE(pool.Free(a + 16)) << "the next block is still in the untouched end";
    EXPECT_FALSE(pool.Free(a + 48)) << "the chunk's last block";
    EXPECT_EQ(pool.GetBytesInUse(), 16u);
    ASSERT_EQ(MemoryMessageCapture::Lines().size(), 2u);
    EXPECT_NE(MemoryMessageCapture::Lines()[0].find("released twice"), std::string::npos);
    // Nothing was spoilt: the chunk's other three blocks still come out, distinct, then a new chunk.
    std::set<void *> blocks{a};
    for (int i = 0; i < 3; ++i)
        blocks.insert(pool.Alloc());
    EXPECT_EQ(blocks.size(), 4u);
    EXPECT_EQ(pool.GetChunkCount(), 1);
    for (void *p : blocks)
        EXPECT_TRUE(pool.Free(p));
}

TEST(MemoryPool, GrowingPoolAddsChunksFirstAndHandsOutDistinctBlocks) {
    MemoryPool pool("TestGrow", 24, 3, 5);
    EXPECT_EQ(pool.GetChunkCount(), 1);
    std::set<void *> blocks;
    for (int i = 0; i < 3 + 5 + 5; ++i) {
        void *p = pool.Alloc();
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(pool.Owns(p));
        EXPECT_TRUE(blocks.insert(p).second) << "block handed out twice";
        memset(p, 0xAB, 24); // the whole block is the caller's
    }
    EXPECT_EQ(pool.GetChunkCount(), 3);
    EXPECT_EQ(pool.GetTotalBytes(), size_t(13 * 24));
    EXPECT_EQ(pool.GetBytesInUse(), size_t(13 * 24));
    for (void *p : blocks)
        EXPECT_TRUE(pool.Free(p));
    EXPECT_EQ(pool.GetBytesInUse(), 0u);
}

TEST(MemoryPool, FullPoolThatNeverGrowsFallsBackToTheHeap) {
    MemoryPool pool("TestNoGrowth", 40, 2, 0);
    void *a = pool.Alloc();
    void *b = pool.Alloc();
    const int64_t heapBefore = Heap::GetBytesInUse();
    void *extra = pool.Alloc();
    ASSERT_NE(extra, nullptr);
    EXPECT_FALSE(pool.Owns(extra));
    EXPECT_EQ(pool.GetChunkCount(), 1);
    EXPECT_EQ(Heap::GetBytesInUse() - heapBefore, static_cast<int64_t>(Heap::GetBlockSize(extra)));
    EXPECT_TRUE(pool.Free(extra)) << "a block the pool does not own goes to the heap";
    EXPECT_EQ(Heap::GetBytesInUse(), heapBefore);
    EXPECT_TRUE(pool.Free(a));
    EXPECT_TRUE(pool.Free(b));
}

TEST(MemoryPool, GrowingPoolRefusesForeignMisplacedAndRepeatedReleases) {
    MemoryMessageCapture capture;
    MemoryPool pool("TestRefuse", 16, 4, 4);
    void *a = pool.Alloc();
    const size_t inUse = pool.GetBytesInUse();
    int onStack[4] = {};
    EXPECT_FALSE(pool.Free(onStack));
    EXPECT_FALSE(pool.Free(static_cast<char *>(a) + 4)) << "inside a block, not its start";
    EXPECT_EQ(pool.GetBytesInUse(), inUse);
    EXPECT_TRUE(pool.Free(a));
    EXPECT_FALSE(pool.Free(a)) << "released twice";
    EXPECT_EQ(pool.GetBytesInUse(), 0u);
    ASSERT_EQ(MemoryMessageCapture::Lines().size(), 2u) << "the misplaced and the repeated release";
    EXPECT_NE(MemoryMessageCapture::Lines()[1].find("released twice"), std::string::npos);
    // The free list survived: four distinct blocks still come out.
    std::set<void *> blocks;
    for (int i = 0; i < 4; ++i)
        blocks.insert(pool.Alloc());
    EXPECT_EQ(blocks.size(), 4u);
    EXPECT_EQ(pool.GetChunkCount(), 1);
    for (void *p : blocks)
        pool.Free(p);
    EXPECT_TRUE(pool.Free(nullptr));
}

TEST(MemoryPool, ALiveBlockHoldingTheMarkerBytesIsStillReleased) {
    MemoryPool pool("TestMarkerLookalike", 8, 4, 4);
    void *a = pool.Alloc();
    const uint32_t marker = MemoryPool::kFreeMarker;
    memcpy(static_cast<char *>(a) + 4, &marker, 4);
    EXPECT_TRUE(pool.Free(a));
    EXPECT_EQ(pool.GetBytesInUse(), 0u);
}

TEST(MemoryPool, TheBlockAfterAChunksLastBlockIsNotInTheChunk) {
    MemoryPool pool("TestBounds", 12, 4, 4);
    char *blocks[4];
    for (char *&block : blocks)
        block = static_cast<char *>(pool.Alloc());
    char *lowest = blocks[0];
    for (char *block : blocks)
        lowest = block < lowest ? block : lowest;
    EXPECT_TRUE(pool.Owns(lowest + 3 * 12));
    EXPECT_FALSE(pool.Owns(lowest + 4 * 12));
    EXPECT_FALSE(pool.Owns(lowest - 1));
    for (char *block : blocks)
        pool.Free(block);
}

TEST(MemoryPool, TrimGivesBackEveryFreeChunkButTheFirst) {
    const int64_t heapBefore = Heap::GetBytesInUse();
    {
        MemoryPool pool("TestTrim", 56, 8, 8);
        std::vector<void *> blocks;
        for (int i = 0; i < 8 * 4; ++i)
            blocks.push_back(pool.Alloc());
        EXPECT_EQ(pool.GetChunkCount(), 4);

        pool.Trim();
        EXPECT_EQ(pool.GetChunkCount(), 4) << "every chunk is in use";

        // Free the newest chunk's blocks (the last 8) and half of the oldest chunk's.
        for (int i = 24; i < 32; ++i)
            pool.Free(blocks[i]);
        for (int i = 0; i < 4; ++i)
            pool.Free(blocks[i]);
        pool.Trim();
        EXPECT_EQ(pool.GetChunkCount(), 4) << "the first chunk stays even when free";

        for (int i = 8; i < 16; ++i)
            pool.Free(blocks[i]);
        MemoryPool::TrimAll();
        EXPECT_EQ(pool.GetChunkCount(), 3);
        EXPECT_EQ(pool.GetBytesInUse(), size_t((4 + 8) * 56));

        for (int i = 4; i < 8; ++i)
            pool.Free(blocks[i]);
        for (int i = 16; i < 24; ++i)
            pool.Free(blocks[i]);
        pool.Trim();
        EXPECT_EQ(pool.GetChunkCount(), 1);
        EXPECT_EQ(pool.GetBytesInUse(), 0u);
        EXPECT_NE(pool.Alloc(), nullptr) << "the kept chunk still serves";
    }
    EXPECT_EQ(Heap::GetBytesInUse(), heapBefore) << "destruction returns every chunk";
}

// A pool of many chunks remembers which chunk each address page belongs to. Chunks are trimmed
// away and new ones made (often at the same addresses) while releases come in a scattered order:
// every release still finds its own chunk, misplaced and repeated ones are still refused, and
// the pool's count comes back exactly. (Under the address sanitizer a remembered chunk that was
// freed would be reported.)
TEST(MemoryPool, ReleasesFindTheirChunkWhileChunksComeAndGo) {
    MemoryMessageCapture capture;
    {
        // Chunks of a page or more, so that the pages of new chunks meet what was remembered
        // for chunks trimmed away.
        constexpr int kPerChunk = 64;
        MemoryPool pool("TestManyChunks", 64, kPerChunk, kPerChunk);
        std::vector<void *> blocks;
        for (int round = 0; round < 4; ++round) {
            while (blocks.size() < kPerChunk * 40)
                blocks.push_back(pool.Alloc());
            EXPECT_GE(pool.GetChunkCount(), 40);
            // Release in a scattered order (every 7th, wrapping), keeping one chunk's worth.
            std::vector<void *> kept;
            for (size_t step = 0, i = 0; step < blocks.size(); ++step, i = (i + 7) % blocks.size()) {
                if (step < kPerChunk) {
                    kept.push_back(blocks[i]);
                    continue;
                }
                ASSERT_TRUE(pool.Free(blocks[i])) << round << " " << step;
            }
            EXPECT_FALSE(pool.Free(static_cast<char *>(kept[0]) + 8)) << "inside a block";
            pool.Trim();
            blocks = kept;
        }
        for (void *p : blocks) {
            ASSERT_TRUE(pool.Free(p));
            EXPECT_FALSE(pool.Free(p)) << "released twice";
        }
        EXPECT_EQ(pool.GetBytesInUse(), 0u);
    }
    EXPECT_EQ(MemoryMessageCapture::Lines().size(), 4u + 64u) << "four misplaced, 64 repeated releases";
}

TEST(MemoryPool, PoolWithoutInitialBlocksGrowsOnFirstUse) {
    MemoryPool pool("TestEmptyStart", 96, 0, 2);
    EXPECT_EQ(pool.GetTotalBytes(), 0u);
    void *p = pool.Alloc();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool.GetChunkCount(), 2);
    EXPECT_EQ(pool.GetTotalBytes(), size_t(2 * 96));
    pool.Free(p);
}

TEST(MemoryPool, TooSmallBlockSizeIsRaisedToHoldTheLinkAndMarker) {
    MemoryMessageCapture capture;
    MemoryPool pool("TestTiny", 3, 4, 4);
    EXPECT_EQ(pool.GetBlockSize(), MemoryPool::kMinBlockSize);
    EXPECT_EQ(MemoryMessageCapture::Lines().size(), 1u);
    void *a = pool.Alloc();
    void *b = pool.Alloc();
    EXPECT_EQ(static_cast<char *>(b) - static_cast<char *>(a), 8);
    pool.Free(a);
    pool.Free(b);
}

TEST(MemoryPool, RegistryKeepsCreationOrder) {
    const int32_t count = MemoryPool::GetPoolCount();
    MemoryPool first("TestFirst", 8, 1, 1);
    MemoryPool second("TestSecond", 8, 1, 1);
    EXPECT_EQ(MemoryPool::GetPoolCount(), count + 2);
    EXPECT_EQ(first.GetNextPool(), &second);
    EXPECT_EQ(second.GetNextPool(), nullptr);
    bool seen = false;
    for (MemoryPool *pool = MemoryPool::GetFirstPool(); pool != nullptr; pool = pool->GetNextPool())
        seen = seen || pool == &first;
    EXPECT_TRUE(seen);
}

TEST(MemoryPool, SizedHelpersUseTheLadderAndTheHeapAboveIt) {
    MemoryPool *block40 = MemoryPool::FindPoolForSize(33);
    void *p = MemoryPool::AllocSized(33);
    EXPECT_TRUE(block40->Owns(p));
    MemoryPool::FreeSized(p, 33);
    const int64_t heapBefore = Heap::GetBytesInUse();
    void *big = MemoryPool::AllocSized(5000);
    EXPECT_GT(Heap::GetBytesInUse(), heapBefore);
    MemoryPool::FreeSized(big, 5000);
    EXPECT_EQ(Heap::GetBytesInUse(), heapBefore);
    MemoryPool::FreeSized(nullptr, 33);
}

} // namespace

namespace {

// The release path tests "offset is a multiple of the block size" without dividing; check it
// for block sizes with and without odd factors, at block starts and one byte off.
TEST(MemoryPool, BlockStartTestHoldsForEveryKindOfBlockSize) {
    MemoryMessageCapture capture;
    for (int32_t size : {8, 12, 13, 24, 40, 56, 96, 100, 192, 1000, 1024}) {
        MemoryPool pool("TestStarts", size, 6, 6);
        std::vector<char *> blocks;
        for (int i = 0; i < 6; ++i)
            blocks.push_back(static_cast<char *>(pool.Alloc()));
        for (char *block : blocks) {
            EXPECT_FALSE(pool.Free(block + 1)) << size;
            EXPECT_FALSE(pool.Free(block + size - 1)) << size;
        }
        for (char *block : blocks)
            EXPECT_TRUE(pool.Free(block)) << size;
        EXPECT_EQ(pool.GetBytesInUse(), 0u) << size;
    }
}

} // namespace

namespace {

TEST(MemoryPool, AllocServesTheFirstChunkOfTheListThatHasAFreeBlock) {
    MemoryPool pool("TestChunkOrder", 16, 2, 2);
    void *old0 = pool.Alloc(); // the construction chunk
    void *old1 = pool.Alloc();
    void *new0 = pool.Alloc(); // a grown chunk, now first in the list
    void *new1 = pool.Alloc();
    ASSERT_EQ(pool.GetChunkCount(), 2);

    pool.Free(old0);
    EXPECT_EQ(pool.Alloc(), old0) << "only the older chunk has room";

    pool.Free(old1);
    pool.Free(new1);
    EXPECT_EQ(pool.Alloc(), new1) << "the newer chunk comes first";
    EXPECT_EQ(pool.Alloc(), old1);
    EXPECT_EQ(pool.GetChunkCount(), 2);
    void *grown = pool.Alloc(); // everything full: a third chunk
    EXPECT_EQ(pool.GetChunkCount(), 3);

    pool.Free(grown);
    pool.Free(new0);
    pool.Free(new1);
    pool.Trim(); // the newest chunk stays (first), the middle one goes
    EXPECT_EQ(pool.GetChunkCount(), 2);
    EXPECT_EQ(pool.Alloc(), grown) << "the kept first chunk serves before the older one";
    pool.Free(grown);
    pool.Free(old0);
    pool.Free(old1);
}

} // namespace
