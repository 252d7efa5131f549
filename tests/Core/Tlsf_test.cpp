// Tests of the TLSF allocator and TlsfArena: the size bounds and their message, refused
// requests, alignment, coalescing, in-place and moving reallocation, bad releases, a randomised
// run against a shadow model, and the arena's byte accounting.
#include "Core/Tlsf.h"

#include "Core/MemoryMessageCapture.h"
#include "Platform/Memory/PlatformMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Memory for a TLSF, 16-byte aligned.
class Pool {
public:
    // The size is rounded up to whole units, 3191 bytes giving 200 of them, while mBytes keeps the
    // exact figure for Size() and End().
    explicit Pool(size_t bytes) : mBytes(bytes), mMemory(new std::max_align_t[(bytes + 15) / 16]) {}
    void *Data() { return mMemory.get(); }
    char *End() { return reinterpret_cast<char *>(mMemory.get()) + mBytes; }
    size_t Size() const { return mBytes; }

private:
    size_t mBytes;
    std::unique_ptr<std::max_align_t[]> mMemory;
};

// The upper bound is 0x40000000 plus 3180, and 3180 is also what the arena tests below count as
// used in an empty arena.
const std::string kBoundsMessage = "tlsf_create: Pool size must be between 3192 and 1073745004 bytes.\n";

TEST(Tlsf, CreationOutsideTheAcceptedSizesPrintsTheBoundsAndFails) {
    Pool pool(4096);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Tlsf::Create(pool.Data(), 3191), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kBoundsMessage);

    // Capturing starts anew because reading the captured text ended the first capture. An accepted
    // size must print nothing.
    testing::internal::CaptureStdout();
    Tlsf *tlsf = Tlsf::Create(pool.Data(), 3192);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(tlsf, nullptr);
    EXPECT_EQ(static_cast<void *>(tlsf), pool.Data()) << "the control structure sits at the start";
    EXPECT_TRUE(tlsf->CheckConsistency());
    // The smallest accepted pool is valid but useless for allocation: creation succeeds and even
    // one byte is refused.
    EXPECT_EQ(tlsf->Alloc(1), nullptr) << "no room for a block after the control structure";
}

TEST(Tlsf, UpperBoundIsAcceptedAndOneByteMoreIsNot) {
    // One region serves both halves of the test, first offered with its full size and refused,
    // then offered one byte shorter and accepted.
    const size_t bytes = Tlsf::kMaxPoolBytes + 1;
    void *region = PlatformMemory::CommitRegion(bytes); // pages are only touched where written
    ASSERT_NE(region, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Tlsf::Create(region, bytes), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kBoundsMessage);
    Tlsf *tlsf = Tlsf::Create(region, Tlsf::kMaxPoolBytes);
    ASSERT_NE(tlsf, nullptr);
    EXPECT_GE(tlsf->GetLargestFreeBlock(), size_t(0x40000000 - 64));
    void *big = tlsf->Alloc(0x30000000);
    EXPECT_NE(big, nullptr);
    EXPECT_TRUE(tlsf->Free(big));
    EXPECT_TRUE(tlsf->CheckConsistency());
    // The release is given the same byte count as the commit, not the smaller size handed to the
    // TLSF.
    PlatformMemory::ReleaseRegion(region, bytes);
}

TEST(Tlsf, ZeroAndOversizeRequestsYieldNull) {
    Pool pool(64 * 1024);
    Tlsf *tlsf = Tlsf::Create(pool.Data(), pool.Size());
    ASSERT_NE(tlsf, nullptr);
    // Taken before the refused requests, so the comparison at the end shows that none of them
    // split or lost a block.
    const size_t freeBefore = tlsf->GetFreeBytes();
    EXPECT_EQ(tlsf->Alloc(0), nullptr);
    EXPECT_EQ(tlsf->Alloc(0x40000000), nullptr);
    // The largest size_t would wrap to a small number if a header were added before the limit is
    // checked, and a far too small block would come back.
    EXPECT_EQ(tlsf->Alloc(size_t(-1)), nullptr);
    // One below the refused 0x40000000, so this request fails for want of room and not because of
    // the size limit.
    EXPECT_EQ(tlsf->Alloc(0x3FFFFFFF), nullptr) << "allowed size, but no room";
    EXPECT_EQ(tlsf->Alloc(65 * 1024), nullptr);
    EXPECT_EQ(tlsf->GetFreeBytes(), freeBefore);
    EXPECT_TRUE(tlsf->CheckConsistency());
}

TEST(Tlsf, BlocksAreAlignedLargeEnoughAndDisjoint) {
    Pool pool(256 * 1024);
    Tlsf *tlsf = Tlsf::Create(pool.Data(), pool.Size());
    ASSERT_NE(tlsf, nullptr);
    std::map<char *, size_t> blocks;
    // The sizes sit on and on either side of multiples of 16 and powers of two, where the rounding
    // and the choice of a free list change.
    for (size_t n : {1, 4, 12, 15, 16, 17, 31, 32, 33, 100, 127, 128, 129, 511, 512, 513, 1000, 4096, 5000}) {
        char *p = static_cast<char *>(tlsf->Alloc(n));
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % Tlsf::kAlignment, 0u) << n;
        EXPECT_GE(Tlsf::GetBlockSize(p), n);
        EXPECT_GE(Tlsf::GetBlockSize(p), Tlsf::kMinBlockSize);
        // Filling the whole request means that a block shorter than promised would damage what
        // follows it, for the consistency check below to find.
        memset(p, 0x5A, n);
        blocks[p] = Tlsf::GetBlockSize(p);
    }
    // The map is ordered by address, so comparing each block with the end of the one before it is
    // enough to find an overlap. The null start lets the first block pass.
    char *end = nullptr;
    for (const auto &[p, size] : blocks) {
        EXPECT_GE(p, end) << "blocks overlap";
        end = p + size;
    }
    EXPECT_TRUE(tlsf->CheckConsistency());
}

TEST(Tlsf, FreedNeighboursMergeBackIntoOneBlock) {
    Pool pool(64 * 1024);
    Tlsf *tlsf = Tlsf::Create(pool.Data(), pool.Size());
    ASSERT_NE(tlsf, nullptr);
    // Every round frees all it took, so each order starts again from this one block and must end
    // with it.
    const size_t whole = tlsf->GetLargestFreeBlock();
    // Every order of release of three neighbours must end with the single original block.
    const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}, {0, 2, 1}, {2, 0, 1}};
    for (const auto &order : orders) {
        void *blocks[3] = {tlsf->Alloc(100), tlsf->Alloc(200), tlsf->Alloc(300)};
        for (int i : order) {
            // Checked after every single release, so that a bad merge is caught at the step that
            // made it and not hidden by the next one.
            EXPECT_TRUE(tlsf->Free(blocks[i]));
            EXPECT_TRUE(tlsf->CheckConsistency());
        }
        EXPECT_EQ(tlsf->GetLargestFreeBlock(), whole);
    }
}

TEST(Tlsf, ReallocGrowsInPlaceIntoAFreeNeighbourAndMovesOtherwise) {
    Pool pool(64 * 1024);
    Tlsf *tlsf = Tlsf::Create(pool.Data(), pool.Size());
    ASSERT_NE(tlsf, nullptr);
    char *a = static_cast<char *>(tlsf->Alloc(64));
    char *b = static_cast<char *>(tlsf->Alloc(64));
    char *c = static_cast<char *>(tlsf->Alloc(64));
    memcpy(a, "alpha", 6);
    ASSERT_TRUE(tlsf->Free(b));

    // A request of 64 gets a 72-byte block. With b free behind it, a can reach 72 + 8 for b's
    // header + 72 = 152 bytes, enough for 120 without moving.
    char *grown = static_cast<char *>(tlsf->Realloc(a, 120)); // a + b's room
    EXPECT_EQ(grown, a);
    EXPECT_STREQ(grown, "alpha");
    EXPECT_GE(Tlsf::GetBlockSize(grown), 120u);
    EXPECT_TRUE(tlsf->CheckConsistency());

    // 1000 bytes exceed the 152 that a and b offer together, and c is still in use, so the
    // contents must be copied to a new block.
    char *moved = static_cast<char *>(tlsf->Realloc(grown, 1000)); // c is in the way
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, grown);
    EXPECT_STREQ(moved, "alpha");
    EXPECT_TRUE(tlsf->CheckConsistency());

    // Shrinking beside a used neighbour moves too, keeping the first bytes.
    memcpy(c, "gamma-long-text", 16);
    char *d = static_cast<char *>(tlsf->Alloc(64)); // keeps c's right side used
    char *shrunk = static_cast<char *>(tlsf->Realloc(c, 20));
    ASSERT_NE(shrunk, nullptr);
    // Sixteen bytes are the 15 letters and the terminator, all within the new size of 20, so every
    // one must survive.
    EXPECT_EQ(memcmp(shrunk, "gamma-long-text", 16), 0);

    EXPECT_EQ(tlsf->Realloc(moved, 0), nullptr) << "0 frees";
    char *fresh = static_cast<char *>(tlsf->Realloc(nullptr, 10)); // null allocates
    ASSERT_NE(fresh, nullptr);
    const size_t freshSize = Tlsf::GetBlockSize(fresh);
    // The size is over the limit. The call returns null, yet the old block stays allocated and its
    // owner must still free it, as is done below.
    EXPECT_EQ(tlsf->Realloc(fresh, 0x40000000), nullptr);
    EXPECT_EQ(Tlsf::GetBlockSize(fresh), freshSize) << "a refused resize leaves the block alone";
    tlsf->Free(fresh);
    tlsf->Free(shrunk);
    tlsf->Free(d);
    EXPECT_TRUE(tlsf->CheckConsistency());
}

TEST(Tlsf, ShrinkingSucceedsInPlaceWhenThereIsNoRoomToMove) {
    Pool pool(8 * 1024);
    Tlsf *tlsf = Tlsf::Create(pool.Data(), pool.Size());
    ASSERT_NE(tlsf, nullptr);
    // Half of the free room goes to the block under test, and the other half is left for the
    // filler.
    char *all = static_cast<char *>(tlsf->Alloc(tlsf->GetLargestFreeBlock() / 2));
    ASSERT_NE(all, nullptr);
    std::vector<void *> filler; // takes every other byte
    // A request for 1 byte costs 16, an 8-byte block and its 8-byte header, so the loop stops only
    // when less than 16 bytes are free.
    while (void *p = tlsf->Alloc(1))
        filler.push_back(p);
    EXPECT_LT(tlsf->GetFreeBytes(), 16u);
    memcpy(all, "keep", 5);
    // With no second block to be had, moving is impossible. The shrink must fall back to cutting
    // the block where it lies instead of returning null.
    EXPECT_EQ(tlsf->Realloc(all, 64), all);
    EXPECT_STREQ(all, "keep");
    EXPECT_GE(Tlsf::GetBlockSize(all), 64u);
    // The upper limit shows that the tail was really cut off: 64 becomes a 72-byte block, under 64
    // + 16 = 80. The next check shows that the tail went back to the free room.
    EXPECT_LT(Tlsf::GetBlockSize(all), 64u + Tlsf::kAlignment);
    EXPECT_GT(tlsf->GetFreeBytes(), 0u);
    EXPECT_TRUE(tlsf->CheckConsistency());
}

TEST(Tlsf, ForeignAndRepeatedReleasesAreRefused) {
    Pool pool(16 * 1024);
    Tlsf *tlsf = Tlsf::Create(pool.Data(), pool.Size());
    ASSERT_NE(tlsf, nullptr);
    char *a = static_cast<char *>(tlsf->Alloc(32));
    char *b = static_cast<char *>(tlsf->Alloc(32));
    int local = 0;
    // A stack variable lies outside the pool, so the refusal has to come without trusting the
    // bytes in front of it.
    EXPECT_FALSE(tlsf->Free(&local));
    EXPECT_FALSE(tlsf->Free(a + 4)) << "misaligned";
    // Null counts as a successful release, unlike the foreign pointers around it.
    EXPECT_TRUE(tlsf->Free(nullptr));
    EXPECT_TRUE(tlsf->Free(a));
    EXPECT_FALSE(tlsf->Free(a)) << "already free";
    // A null result here means a refusal, not a lack of room: the pool is nearly empty.
    EXPECT_EQ(tlsf->Realloc(a, 64), nullptr) << "resizing a free block";
    EXPECT_EQ(tlsf->Realloc(&local, 64), nullptr);
    EXPECT_TRUE(tlsf->CheckConsistency());
    tlsf->Free(b);
}

TEST(Tlsf, ExhaustionThenFullReleaseRestoresEverything) {
    Pool pool(32 * 1024);
    Tlsf *tlsf = Tlsf::Create(pool.Data(), pool.Size());
    ASSERT_NE(tlsf, nullptr);
    const size_t whole = tlsf->GetFreeBytes();
    std::vector<void *> blocks;
    // 48 bytes take a 56-byte block and an 8-byte header, 64 in all. The roughly 29,500 bytes
    // after the control structure hold about 460 of them, hence the limit of 400 below.
    while (void *p = tlsf->Alloc(48))
        blocks.push_back(p);
    EXPECT_GT(blocks.size(), 400u);
    EXPECT_LT(tlsf->GetFreeBytes(), 48u + Tlsf::kHeaderSize);
    // Freeing every other block first leaves the free ones separated by used ones. The second pass
    // then has to merge on both sides, the hardest case for coalescing.
    for (size_t i = 0; i < blocks.size(); i += 2)
        tlsf->Free(blocks[i]);
    for (size_t i = 1; i < blocks.size(); i += 2)
        tlsf->Free(blocks[i]);
    // Equal free bytes alone would allow a mere count to be right. The largest block being just as
    // big proves that it is all one piece again, headers included.
    EXPECT_EQ(tlsf->GetFreeBytes(), whole);
    EXPECT_EQ(tlsf->GetLargestFreeBlock(), whole);
    EXPECT_TRUE(tlsf->CheckConsistency());
}

TEST(Tlsf, RandomisedRunKeepsContentsAndInvariants) {
    Pool pool(512 * 1024);
    Tlsf *tlsf = Tlsf::Create(pool.Data(), pool.Size());
    ASSERT_NE(tlsf, nullptr);
    const size_t whole = tlsf->GetFreeBytes();
    // A fixed seed makes a failing step number repeatable.
    std::mt19937 random(20240611u);
    // The shadow model maps each live address to the requested size and the byte it was filled
    // with, so damage to any block can be noticed later.
    struct Live {
        size_t size;
        unsigned char fill;
    };
    std::map<unsigned char *, Live> live;
    auto verify = [&](unsigned char *p, const Live &l) {
        for (size_t i = 0; i < l.size; ++i)
            if (p[i] != l.fill)
                return false;
        return true;
    };
    for (int step = 0; step < 20000; ++step) {
        const unsigned op = random() % 10;
        // About one request in four may reach 20000 bytes and the rest stay within 300, which
        // fragments the pool and makes some requests fail.
        const size_t size = random() % 4 == 0 ? 1 + random() % 20000 : 1 + random() % 300;
        // Half of the draws allocate, three in ten free and two in ten resize. An empty model
        // forces an allocation, because there is no block to pick.
        if (op < 5 || live.empty()) {
            auto *p = static_cast<unsigned char *>(tlsf->Alloc(size));
            if (p == nullptr)
                continue;
            const unsigned char fill = static_cast<unsigned char>(random());
            memset(p, fill, size);
            live[p] = {size, fill};
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            // The block is checked before it is freed or resized, so damage done by any earlier
            // step is found while its contents still exist.
            ASSERT_TRUE(verify(it->first, it->second)) << "step " << step;
            if (op < 8) {
                tlsf->Free(it->first);
                live.erase(it);
            } else {
                // Copied out because erasing the entry below destroys it, and the size and fill
                // are still needed afterwards.
                Live l = it->second;
                auto *q = static_cast<unsigned char *>(tlsf->Realloc(it->first, size));
                if (q == nullptr)
                    continue; // no room: the old block is intact
                // Erased before the new entry goes in: a resize in place returns the same address,
                // and erasing later would remove the new entry.
                live.erase(it);
                // Only the smaller of the two sizes is promised to survive. Growing from 100 to
                // 300 keeps 100 bytes, shrinking from 300 to 100 also keeps 100.
                const size_t kept = l.size < size ? l.size : size;
                for (size_t i = 0; i < kept; ++i) {
                    ASSERT_EQ(q[i], l.fill) << "step " << step;
                }
                // Fills the added part as well, so that the whole new size can be checked the next
                // time the block is picked.
                memset(q, l.fill, size);
                live[q] = {size, l.fill};
            }
        }
        if (step % 500 == 0) {
            ASSERT_TRUE(tlsf->CheckConsistency()) << "step " << step;
        }
    }
    // Freeing during the loop is fine, as the map itself is not changed and its keys are used only
    // as addresses.
    for (auto &[p, l] : live) {
        ASSERT_TRUE(verify(p, l));
        tlsf->Free(p);
    }
    EXPECT_EQ(tlsf->GetFreeBytes(), whole);
    EXPECT_TRUE(tlsf->CheckConsistency());
}

TEST(TlsfArena, CountsTheControlStructureAndSixteenBytesPerBlock) {
    Pool pool(128 * 1024);
    TlsfArena arena;
    ASSERT_TRUE(arena.Create(-1, pool.Data(), pool.End()));
    EXPECT_EQ(arena.GetKind(), -1);
    EXPECT_EQ(arena.GetSize(), pool.Size());
    EXPECT_EQ(arena.GetBytesUsed(), 3180u);

    void *a = arena.Alloc(100);
    ASSERT_NE(a, nullptr);
    // A request of 100 gets a 104-byte block and is charged 104 + 16 = 120, which takes the count
    // from 3180 to 3300.
    const size_t aCost = arena.GetBlockSize(a) + 16;
    EXPECT_EQ(arena.GetBytesUsed(), 3180u + aCost);
    EXPECT_FLOAT_EQ(arena.GetUsedFraction(), float(3180u + aCost) / float(pool.Size()));

    void *b = arena.Realloc(a, 2000);
    ASSERT_NE(b, nullptr);
    // The old charge must be dropped and the new one added. 2000 gives a 2008-byte block, so the
    // count is 3180 + 2024 = 5204, whether or not the block moved.
    EXPECT_EQ(arena.GetBytesUsed(), 3180u + arena.GetBlockSize(b) + 16);

    void *c = arena.Realloc(nullptr, 40); // null allocates
    const size_t afterC = arena.GetBytesUsed();
    EXPECT_EQ(afterC, 3180u + arena.GetBlockSize(b) + 16 + arena.GetBlockSize(c) + 16);
    EXPECT_EQ(arena.Realloc(c, 0x40000000), nullptr);
    EXPECT_EQ(arena.GetBytesUsed(), afterC) << "a refused resize changes nothing";

    EXPECT_EQ(arena.Realloc(b, 0), nullptr); // 0 frees
    arena.Free(c);
    // Freeing null must not take a block's 16 bytes off the count.
    arena.Free(nullptr);
    EXPECT_EQ(arena.GetBytesUsed(), 3180u);
}

TEST(TlsfArena, ContainsCoversFirstToLastMinusOne) {
    Pool pool(8 * 1024);
    TlsfArena arena;
    EXPECT_FALSE(arena.Contains(pool.Data())) << "not created yet";
    ASSERT_TRUE(arena.Create(7, pool.Data(), pool.End()));
    EXPECT_TRUE(arena.Contains(pool.Data()));
    EXPECT_TRUE(arena.Contains(pool.End() - 1));
    EXPECT_FALSE(arena.Contains(pool.End()));
    // The range includes its first byte and excludes its end, so the bytes just outside on either
    // side are both foreign.
    EXPECT_FALSE(arena.Contains(static_cast<char *>(pool.Data()) - 1));
}

TEST(TlsfArena, BadReleasesAndBadRangesAreRefused) {
    Pool pool(8 * 1024);
    TlsfArena arena;
    testing::internal::CaptureStdout();
    // 3000 bytes are below the minimum of 3192, so the arena passes on the refusal and the message
    // of the TLSF.
    EXPECT_FALSE(arena.Create(0, pool.Data(), static_cast<char *>(pool.Data()) + 3000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kBoundsMessage);
    EXPECT_FALSE(arena.Create(0, pool.End(), pool.Data()));
    EXPECT_FALSE(arena.IsCreated());
    // An arena whose creation failed answers requests with null, and it can still be created
    // properly afterwards.
    EXPECT_EQ(arena.Alloc(16), nullptr);

    ASSERT_TRUE(arena.Create(0, pool.Data(), pool.End()));
    MemoryMessageCapture capture;
    void *a = arena.Alloc(16);
    arena.Free(a);
    const size_t used = arena.GetBytesUsed();
    int local = 0;
    arena.Free(a);      // twice
    arena.Free(&local); // foreign
    EXPECT_EQ(arena.Realloc(&local, 8), nullptr);
    EXPECT_EQ(arena.GetBytesUsed(), used);
    EXPECT_TRUE(arena.GetTlsf()->CheckConsistency());
    // One message each for the second free, the foreign free and the foreign resize.
    EXPECT_EQ(MemoryMessageCapture::Lines().size(), 3u);
}

} // namespace

TEST(TlsfArenaRelease, PointersThatAreNotLiveBlocksAreRefused) {
    std::vector<char> memory(64 * 1024);
    TlsfArena arena;
    ASSERT_TRUE(arena.Create(1, memory.data(), memory.data() + memory.size()));
    char *p = static_cast<char *>(arena.Alloc(64));
    char *q = static_cast<char *>(arena.Alloc(64));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    // A pointer into the middle of a block has the caller's own bytes where a header would be.
    // Zeros and 0xFF bytes make that false header all clear or all set, and neither may pass for a
    // live block.
    std::memset(p, 0, 64);
    std::memset(q, 0xFF, 64);
    MemoryMessageCapture capture;
    arena.Free(p + 16);                                   // aligned, inside a zeroed block
    arena.Free(q + 32);                                   // aligned, inside a block of 0xFF bytes
    EXPECT_EQ(arena.Realloc(q + 4, 200), nullptr);        // misaligned
    EXPECT_EQ(arena.Realloc(p + 16, 200), nullptr);       // interior
    EXPECT_TRUE(arena.GetTlsf()->CheckConsistency());
    // The refused calls must have left both blocks live, so their proper release still works.
    arena.Free(p);
    arena.Free(q);
    EXPECT_TRUE(arena.GetTlsf()->CheckConsistency());
}

namespace {

// The block size a request gets, from the TLSF's rule: the request plus its 8-byte header
// rounded up to 16, less the header, and never below the 8 bytes of the free-list links.
size_t ExpectedBlockSize(size_t n) {
    const size_t size = ((n + 8 + 15) / 16) * 16 - 8;
    return size < 8 ? 8 : size;
}

} // namespace

TEST(TlsfArenaQuickLists, ABlockFromItsListHasTheSizeAndCostOfAFreshOne) {
    // Pairs such as 8 and 9, 24 and 25, or 1016 and 1017 lie on either side of a rounding step:
    // 1016 stays 1016 and 1017 becomes 1032.
    const size_t cases[] = {1, 7, 8, 9, 23, 24, 25, 40, 41, 100, 511, 1000, 1015, 1016, 1017, 2000};
    for (size_t n : cases) {
        Pool pool(64 * 1024);
        TlsfArena arena;
        ASSERT_TRUE(arena.Create(0, pool.Data(), pool.End()));
        void *fresh = arena.Alloc(n);
        ASSERT_NE(fresh, nullptr) << n;
        EXPECT_EQ(arena.GetBlockSize(fresh), ExpectedBlockSize(n)) << n;
        const size_t usedLive = 3180 + ExpectedBlockSize(n) + 16;
        EXPECT_EQ(arena.GetBytesUsed(), usedLive) << n;
        arena.Free(fresh);
        // The count falls as soon as the block is freed, even when it only moves to a quick list
        // and the TLSF still sees it as used.
        EXPECT_EQ(arena.GetBytesUsed(), 3180u) << n;
        const bool quick = n <= TlsfArena::kQuickMax;
        EXPECT_EQ(arena.GetQuickBlocks(), quick ? 1u : 0u) << n;
        // Any request of the same rounded size takes the block back.
        const size_t sameClass = ExpectedBlockSize(n) == ExpectedBlockSize(n - 1) && n > 1 ? n - 1 : n;
        void *again = arena.Alloc(sameClass);
        ASSERT_NE(again, nullptr) << n;
        // Only a block from a quick list must come back at the same address. A larger one went to
        // the TLSF, which may place the next request elsewhere.
        if (quick) {
            EXPECT_EQ(again, fresh) << n;
        }
        EXPECT_EQ(arena.GetBlockSize(again), ExpectedBlockSize(n)) << n;
        EXPECT_EQ(arena.GetBytesUsed(), usedLive) << n;
        EXPECT_EQ(arena.GetQuickBlocks(), 0u) << n;
        EXPECT_TRUE(arena.GetTlsf()->CheckConsistency()) << n;
        arena.Free(again);
        // Flushing hands listed blocks to the TLSF but must not lower the count a second time.
        arena.FlushQuickLists();
        EXPECT_EQ(arena.GetBytesUsed(), 3180u) << n;
        EXPECT_TRUE(arena.GetTlsf()->CheckConsistency()) << n;
    }
}

TEST(TlsfArenaQuickLists, TheListsAreFlushedBeforeARequestFails) {
    Pool pool(32 * 1024);
    TlsfArena arena;
    ASSERT_TRUE(arena.Create(0, pool.Data(), pool.End()));
    // Measured on the TLSF itself, because the arena's own count leaves out blocks waiting on
    // lists and so can't show whether they were merged back.
    const size_t whole = arena.GetTlsf()->GetFreeBytes();
    std::vector<void *> blocks;
    while (void *p = arena.Alloc(48))
        blocks.push_back(p);
    ASSERT_GT(blocks.size(), 300u);
    // All but one freed: they wait on their list, and the bytes used fall as they go.
    void *kept = blocks.back();
    blocks.pop_back();
    for (void *p : blocks)
        arena.Free(p);
    EXPECT_EQ(arena.GetQuickBlocks(), blocks.size());
    // Only the kept block is still charged: 3180 + 56 + 16 = 3252.
    EXPECT_EQ(arena.GetBytesUsed(), 3180u + ExpectedBlockSize(48) + 16);
    // Growing the kept block needs the room the lists hold: they are merged back first.
    void *grown = arena.Realloc(kept, 5000);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(arena.GetQuickBlocks(), 0u);
    EXPECT_EQ(arena.GetBytesUsed(), 3180u + ExpectedBlockSize(5000) + 16);
    EXPECT_TRUE(arena.GetTlsf()->CheckConsistency());
    arena.Free(grown);
    // No flush is needed before this check, because a block this large goes straight back to the
    // TLSF and the lists were already emptied by the resize.
    EXPECT_EQ(arena.GetTlsf()->GetFreeBytes(), whole);

    // The same for a new request of another size.
    blocks.clear();
    while (void *p = arena.Alloc(24))
        blocks.push_back(p);
    for (void *p : blocks)
        arena.Free(p);
    void *big = arena.Alloc(20000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(arena.GetQuickBlocks(), 0u);
    EXPECT_EQ(arena.GetBytesUsed(), 3180u + ExpectedBlockSize(20000) + 16);
    // A request that cannot fit even then still fails and changes nothing.
    const size_t used = arena.GetBytesUsed();
    // 30000 is more than the pool's 32768 bytes less the 3180 of the control structure, so no
    // amount of merging can make room.
    EXPECT_EQ(arena.Alloc(30000), nullptr);
    EXPECT_EQ(arena.GetBytesUsed(), used);
    arena.Free(big);
    EXPECT_EQ(arena.GetTlsf()->GetFreeBytes(), whole);
    EXPECT_TRUE(arena.GetTlsf()->CheckConsistency());
}

TEST(TlsfArenaQuickLists, ABlockOnAListCannotBeFreedOrResizedAgain) {
    Pool pool(16 * 1024);
    TlsfArena arena;
    ASSERT_TRUE(arena.Create(0, pool.Data(), pool.End()));
    char *p = static_cast<char *>(arena.Alloc(64));
    char *q = static_cast<char *>(arena.Alloc(64));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    arena.Free(p);
    const size_t used = arena.GetBytesUsed();
    MemoryMessageCapture capture;
    arena.Free(p); // twice
    // A listed block is refused for any resize, and this one returns null without adding a
    // message, as the count of two below shows.
    EXPECT_EQ(arena.Realloc(p, 32), nullptr);
    EXPECT_EQ(arena.Realloc(p, 0), nullptr);
    EXPECT_EQ(arena.GetBytesUsed(), used);
    EXPECT_EQ(arena.GetQuickBlocks(), 1u);
    EXPECT_EQ(MemoryMessageCapture::Lines().size(), 2u); // the second free and the resize to 0
    // Going past the arena to the TLSF must not release the listed block either, or it would be
    // free and on the list at once.
    EXPECT_EQ(arena.GetTlsf()->Free(p), false);
    // The list still holds the block once: two requests get two different blocks.
    void *first = arena.Alloc(64);
    void *second = arena.Alloc(64);
    // The listed block is handed out first. Had the second free put it on the list twice, the next
    // request would return p again and two owners would share it.
    EXPECT_EQ(first, p);
    EXPECT_NE(second, p);
    EXPECT_NE(second, nullptr);
    EXPECT_TRUE(arena.GetTlsf()->CheckConsistency());
    arena.Free(first);
    arena.Free(second);
    arena.Free(q);
    arena.FlushQuickLists();
    EXPECT_EQ(arena.GetBytesUsed(), 3180u);
    EXPECT_TRUE(arena.GetTlsf()->CheckConsistency());
}

TEST(TlsfArenaQuickLists, RandomisedRunKeepsTheAccountingContentsAndInvariants) {
    Pool pool(96 * 1024);
    TlsfArena arena;
    ASSERT_TRUE(arena.Create(0, pool.Data(), pool.End()));
    const size_t whole = arena.GetTlsf()->GetFreeBytes();
    std::mt19937 random(7031u);
    struct Live {
        size_t size;
        unsigned char fill;
    };
    std::map<unsigned char *, Live> live;
    // The model's own count, starting at the control structure's 3180 bytes and changed by rounded
    // size plus 16 at every success.
    size_t expectedUsed = 3180;
    int refused = 0;
    for (int step = 0; step < 30000; ++step) {
        const unsigned op = random() % 10;
        // Mostly the sizes of script objects, some up to a few kilobytes.
        const size_t size = random() % 8 == 0 ? 1 + random() % 4000 : 1 + random() % 160;
        if (op < 5 || live.empty()) {
            auto *p = static_cast<unsigned char *>(arena.Alloc(size));
            if (p == nullptr) {
                ++refused;
                // Blocks still on a list would mean that the arena gave up while it held room that
                // could have been merged.
                EXPECT_EQ(arena.GetQuickBlocks(), 0u) << "a refused request flushed the lists first";
            } else {
                // An address that is still in the model would mean that one block has been given
                // to two owners.
                ASSERT_EQ(live.count(p), 0u) << "step " << step;
                ASSERT_EQ(arena.GetBlockSize(p), ExpectedBlockSize(size)) << "step " << step;
                const unsigned char fill = static_cast<unsigned char>(random());
                memset(p, fill, size);
                live[p] = {size, fill};
                expectedUsed += ExpectedBlockSize(size) + 16;
            }
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            for (size_t i = 0; i < it->second.size; ++i)
                ASSERT_EQ(it->first[i], it->second.fill) << "step " << step;
            if (op < 8) {
                // The charge can be worked out from the requested size because a block's size
                // depends on nothing else, whether it came from a list, the TLSF or a resize.
                expectedUsed -= ExpectedBlockSize(it->second.size) + 16;
                arena.Free(it->first);
                live.erase(it);
            } else {
                const Live l = it->second;
                auto *q = static_cast<unsigned char *>(arena.Realloc(it->first, size));
                if (q != nullptr) {
                    expectedUsed -= ExpectedBlockSize(l.size) + 16;
                    // Erased before the check that q is not live, since a resize in place returns
                    // the old address and would fail it.
                    live.erase(it);
                    const size_t kept = l.size < size ? l.size : size;
                    for (size_t i = 0; i < kept; ++i)
                        ASSERT_EQ(q[i], l.fill) << "step " << step;
                    ASSERT_EQ(live.count(q), 0u) << "step " << step;
                    ASSERT_EQ(arena.GetBlockSize(q), ExpectedBlockSize(size)) << "step " << step;
                    memset(q, l.fill, size);
                    live[q] = {size, l.fill};
                    expectedUsed += ExpectedBlockSize(size) + 16;
                } else {
                    // A refused resize leaves the model untouched: the old block keeps its
                    // contents and its charge.
                    ++refused;
                }
            }
        }
        // Checked after every step, refused ones included, so an accounting error is tied to the
        // operation that caused it.
        ASSERT_EQ(arena.GetBytesUsed(), expectedUsed) << "step " << step;
        if (step % 500 == 0) {
            ASSERT_TRUE(arena.GetTlsf()->CheckConsistency()) << "step " << step;
        }
    }
    // Without a refusal the flush-then-fail path would go untested and the run would prove less
    // than it seems to.
    EXPECT_GT(refused, 0) << "the run should fill the arena now and then";
    for (auto &[p, l] : live)
        arena.Free(p);
    // The count is back to 3180 before the flush, but the TLSF's free bytes are whole only after
    // it, so the order of these checks matters.
    EXPECT_EQ(arena.GetBytesUsed(), 3180u);
    arena.FlushQuickLists();
    EXPECT_EQ(arena.GetTlsf()->GetFreeBytes(), whole);
    EXPECT_TRUE(arena.GetTlsf()->CheckConsistency());
}
