// Tests of the scratch arenas, TempBuffer and the allocator objects: cursor rules at the arena
// limits, the lock, mark and rewind, the heap fall-back with its message, and per-thread records.
#include "Core/Allocator.h"

#include "Core/ConsoleGlobal.h"
#include "Core/Heap.h"
#include "Core/MemoryPool.h"
#include "Core/Thread.h"
#include "Core/MemoryMessageCapture.h"
#include "Core/Reflection/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using MessageCapture = MemoryMessageCapture;

// The large arena rounds sizes up to a multiple of 4: 1 takes 4 bytes and 5 takes 8, which puts
// the cursor at 12. The small arena counts plain bytes, so its pointers have no alignment to rely
// on. Neither arena exists before it is asked for.
TEST(ThreadScratch, LargeRequestsRoundUpToFourSmallOnesDoNot) {
    ThreadScratch scratch;
    EXPECT_FALSE(scratch.IsAllocated());
    char *first = static_cast<char *>(scratch.Alloc(1));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(scratch.IsAllocated());
    EXPECT_EQ(scratch.GetUsed(), 4);
    EXPECT_EQ(static_cast<char *>(scratch.Alloc(5)), first + 4);
    EXPECT_EQ(scratch.GetUsed(), 12);
    // A request for 0 bytes returns the cursor without moving it; the fixture below uses this to
    // create an arena.
    EXPECT_EQ(scratch.Alloc(0), first + 12);
    EXPECT_EQ(scratch.GetUsed(), 12);

    char *small = static_cast<char *>(scratch.AllocSmall(1));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(scratch.GetSmallUsed(), 1);
    EXPECT_EQ(static_cast<char *>(scratch.AllocSmall(3)), small + 1);
    EXPECT_EQ(scratch.GetSmallUsed(), 4);
}

// The member pointers run the same steps on both arenas. The start of 100 is a multiple of 4, so
// rounding in the large arena does not disturb the sums.
TEST(ThreadScratch, ARequestEndingExactlyAtTheLimitSucceedsOneByteMoreFails) {
    struct Case {
        const char *arena;
        int32_t size;
        void *(ThreadScratch::*alloc)(int32_t);
        int32_t (ThreadScratch::*used)() const;
    };
    const Case cases[] = {
        {"large", ThreadScratch::kLargeSize, &ThreadScratch::Alloc, &ThreadScratch::GetUsed},
        {"small", ThreadScratch::kSmallSize, &ThreadScratch::AllocSmall, &ThreadScratch::GetSmallUsed},
    };
    for (const Case &c : cases) {
        ThreadScratch scratch;
        ASSERT_NE((scratch.*c.alloc)(100), nullptr) << c.arena;
        // One byte more than is left. The cursor must stay at 100 afterwards, since the next
        // request takes exactly the rest and would fail if anything had been used up.
        EXPECT_EQ((scratch.*c.alloc)(c.size - 100 + 1), nullptr) << c.arena;
        EXPECT_EQ((scratch.*c.used)(), 100) << c.arena << ": a failed request moves nothing";
        EXPECT_NE((scratch.*c.alloc)(c.size - 100), nullptr) << c.arena;
        EXPECT_EQ((scratch.*c.used)(), c.size) << c.arena;
        EXPECT_EQ((scratch.*c.alloc)(1), nullptr) << c.arena;
        EXPECT_EQ((scratch.*c.used)(), c.size) << c.arena;
        EXPECT_EQ((scratch.*c.alloc)(-4), nullptr) << c.arena << ": negative sizes are refused";
        // The arena is full here, so adding the largest int32_t to the cursor, or rounding it up
        // to 4, would wrap to a negative number and slip under the limit.
        EXPECT_EQ((scratch.*c.alloc)(0x7FFFFFFF), nullptr) << c.arena << ": no overflow";
    }
}

// The size is one short of the arena and rounds up to all of it, so the limit has to be compared
// with the rounded size and still allow equality.
TEST(ThreadScratch, RoundedRequestThatReachesTheLimitExactlySucceeds) {
    ThreadScratch scratch;
    // Asked on a fresh record, this already returns a pointer, so the arena is created here and
    // not first by Alloc.
    void *base = scratch.GetCurrent();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(scratch.Alloc(ThreadScratch::kLargeSize - 1), base);
    EXPECT_EQ(scratch.GetUsed(), ThreadScratch::kLargeSize);
    EXPECT_EQ(scratch.GetFree(), 0);
}

// Lock hands out the rest of the large arena without moving the cursor. Until Unlock, large
// requests fail so that nobody else gets the same bytes, while the small arena goes on working.
TEST(ThreadScratch, LockBlocksLargeRequestsButNotSmallOnes) {
    ThreadScratch scratch;
    ASSERT_NE(scratch.Alloc(64), nullptr);
    char *rest = static_cast<char *>(scratch.Lock());
    ASSERT_NE(rest, nullptr);
    EXPECT_TRUE(scratch.IsLocked());
    EXPECT_EQ(rest, scratch.GetCurrent());
    EXPECT_EQ(scratch.GetFree(), ThreadScratch::kLargeSize - 64);
    EXPECT_EQ(scratch.Alloc(4), nullptr);
    EXPECT_EQ(scratch.GetUsed(), 64);
    EXPECT_NE(scratch.AllocSmall(4), nullptr);
    rest[scratch.GetFree() - 1] = 1; // the whole rest is the locker's
    scratch.Unlock();
    EXPECT_FALSE(scratch.IsLocked());
    // The next request gets the very address the locker had. Data written under the lock is
    // therefore up for overwriting as soon as the lock is gone.
    EXPECT_EQ(scratch.Alloc(4), rest);
}

// The cursors serve as marks. Setting one back frees all later requests at once, with no
// bookkeeping per block, and the next request reuses the address of the first one released.
TEST(ThreadScratch, RewindingToAMarkReleasesEverythingAfterIt) {
    ThreadScratch scratch;
    ASSERT_NE(scratch.Alloc(40), nullptr);
    const int32_t mark = scratch.GetUsed();
    const int32_t smallMark = scratch.GetSmallUsed();
    void *a = scratch.Alloc(1000);
    ASSERT_NE(scratch.Alloc(2000), nullptr);
    ASSERT_NE(scratch.AllocSmall(77), nullptr);
    scratch.SetUsed(mark);
    scratch.SetSmallUsed(smallMark);
    EXPECT_EQ(scratch.GetUsed(), 40);
    EXPECT_EQ(scratch.GetSmallUsed(), 0);
    EXPECT_EQ(scratch.Alloc(8), a);
}

// A cursor below 0 or past the end is ignored with one message and the old position stays, which
// gives three messages for the three calls.
TEST(ThreadScratch, CursorsOutsideTheArenaAreRefused) {
    MessageCapture capture;
    ThreadScratch scratch;
    ASSERT_NE(scratch.Alloc(16), nullptr);
    scratch.SetUsed(-1);
    scratch.SetUsed(ThreadScratch::kLargeSize + 1);
    scratch.SetSmallUsed(ThreadScratch::kSmallSize + 1);
    EXPECT_EQ(scratch.GetUsed(), 16);
    EXPECT_EQ(scratch.GetSmallUsed(), 0);
    EXPECT_EQ(MessageCapture::Lines().size(), 3u);
    scratch.SetUsed(ThreadScratch::kLargeSize); // the end itself is a valid cursor
    EXPECT_EQ(scratch.GetFree(), 0);
}

// Release frees the memory and resets the cursors but leaves the record usable: the next request
// creates the arena again. The last check shows that the destructor gives that second one back as
// well.
TEST(ThreadScratch, ReleaseGivesBothArenasBackToTheHeap) {
    const int64_t before = Heap::GetBytesInUse();
    {
        ThreadScratch scratch;
        ASSERT_NE(scratch.Alloc(1), nullptr);
        ASSERT_NE(scratch.AllocSmall(1), nullptr);
        EXPECT_GE(Heap::GetBytesInUse() - before, ThreadScratch::kLargeSize + ThreadScratch::kSmallSize);
        scratch.Release();
        EXPECT_EQ(Heap::GetBytesInUse(), before);
        EXPECT_FALSE(scratch.IsAllocated());
        EXPECT_EQ(scratch.GetUsed(), 0);
        ASSERT_NE(scratch.Alloc(1), nullptr); // usable again
    }
    EXPECT_EQ(Heap::GetBytesInUse(), before);
}

// Code finds its arena through Current, so threads need separate records. The main thread is bound
// to a fixed record by InitMainThread, and SetCurrent can put another in its place.
TEST(ThreadScratch, EachThreadHasItsOwnCurrentRecordAndTheMainThreadGetsTheMainRecord) {
    Thread::InitMainThread();
    EXPECT_TRUE(Thread::IsMainThread());
    ThreadScratch *main = &ThreadScratch::Current();
    EXPECT_EQ(main, &Thread::GetMainThreadScratch());
    ThreadScratch *worker = nullptr;
    bool workerIsMain = true;
    std::thread thread([&] {
        worker = &ThreadScratch::Current();
        workerIsMain = Thread::IsMainThread();
        EXPECT_NE(worker->Alloc(16), nullptr);
    });
    thread.join();
    // After the join the two pointers are compared as addresses only, since the worker's thread
    // has ended.
    EXPECT_NE(worker, main);
    EXPECT_FALSE(workerIsMain);

    ThreadScratch installed;
    ThreadScratch::SetCurrent(&installed);
    EXPECT_EQ(&ThreadScratch::Current(), &installed);
    // Puts the main record back before the local one goes out of scope. Otherwise later tests on
    // this thread would find a pointer to a dead object.
    Thread::InitMainThread();
    EXPECT_EQ(&ThreadScratch::Current(), main);
}

// Runs on the main thread's real record, which other tests use too. The cursors found at the start
// are therefore saved and restored, and the checks compare with these marks and not with 0.
class TempBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::InitMainThread();
        mScratch = &ThreadScratch::Current();
        ASSERT_NE(mScratch->GetCurrent(), nullptr); // the arenas exist before any heap figure is taken
        // A request for 0 bytes makes the small arena exist without moving its cursor.
        ASSERT_NE(mScratch->AllocSmall(0), nullptr);
        mMark = mScratch->GetUsed();
        mSmallMark = mScratch->GetSmallUsed();
    }
    void TearDown() override {
        // Needed by the test that locks the arena and leaves it so. Its buffer is a local of the
        // test body and is already gone when this runs.
        mScratch->Unlock();
        mScratch->SetUsed(mMark);
        mScratch->SetSmallUsed(mSmallMark);
    }
    ThreadScratch *mScratch = nullptr;
    int32_t mMark = 0;
    int32_t mSmallMark = 0;
};

// Buffers are nested like the scopes that hold them. The inner one asks for 3 bytes and takes 4,
// and its end puts the cursor back to where the outer one stops.
TEST_F(TempBufferTest, TakesFromTheArenaAndRewindsOnDestruction) {
    MessageCapture capture;
    {
        TempBuffer outer(100);
        EXPECT_FALSE(outer.IsFromHeap());
        EXPECT_EQ(outer.GetSize(), 100);
        EXPECT_EQ(mScratch->GetUsed(), mMark + 100);
        {
            TempBuffer inner(3);
            EXPECT_EQ(static_cast<char *>(inner.GetData()), static_cast<char *>(outer.GetData()) + 100);
            EXPECT_EQ(mScratch->GetUsed(), mMark + 104);
        }
        EXPECT_EQ(mScratch->GetUsed(), mMark + 100);
        // An early Free rewinds and clears the pointer. The destructor must notice this, because a
        // second rewind could cut off memory that someone else has taken since.
        outer.Free();
        EXPECT_EQ(mScratch->GetUsed(), mMark);
        EXPECT_EQ(outer.GetData(), nullptr);
    } // a second release after Free does nothing
    EXPECT_EQ(mScratch->GetUsed(), mMark);
    EXPECT_TRUE(MessageCapture::Lines().empty());
}

TEST_F(TempBufferTest, TooLargeForTheArenaComesFromTheHeapWithOneMessage) {
    MessageCapture capture;
    const int64_t heapBefore = Heap::GetBytesInUse();
    // One byte more than the arena has left, the smallest size that must fall back to the heap.
    const int32_t bytes = mScratch->GetFree() + 1;
    int64_t heapDuring = 0;
    size_t block = 0;
    {
        TempBuffer buffer(bytes);
        EXPECT_TRUE(buffer.IsFromHeap());
        ASSERT_NE(buffer.GetData(), nullptr);
        // Writes the last byte to show that the heap block really has the full requested size.
        static_cast<char *>(buffer.GetData())[bytes - 1] = 7;
        EXPECT_EQ(mScratch->GetUsed(), mMark);
        EXPECT_GE(Heap::GetBytesInUse() - heapBefore, bytes);
        heapDuring = Heap::GetBytesInUse();
        block = Heap::GetBlockSize(buffer.GetData());
    }
    EXPECT_EQ(mScratch->GetUsed(), mMark);
    // Measured from the figure inside the scope: what disappears must be the size of the block as
    // the heap counts it, which can be more than the bytes requested.
    EXPECT_EQ(Heap::GetBytesInUse(), heapDuring - static_cast<int64_t>(block)) << "the block went back to the heap";
    ASSERT_EQ(MessageCapture::Lines().size(), 1u);
    EXPECT_EQ(MessageCapture::Lines()[0],
              "0:Temp buffer failed to allocate " + std::to_string(bytes) + " bytes, allocating from heap.\n");
}

// With no global console (tools, tests, early start-up) memory messages still take the console
// path every other message takes: the fallback console's listeners hear them, with their level.
TEST_F(TempBufferTest, MemoryMessagesReachTheConsoleListenersWithoutAGlobalConsole) {
    // Kept for the end of the test, because the global console is shared with all other tests. The
    // checks between are EXPECTs, which do not leave the function, so the last line is reached.
    ConsoleBase *global = GetGlobalConsole();
    SetGlobalConsole(nullptr);
    {
        // Created after the global console is removed, so it listens to the fallback console.
        ConsoleCapture console;
        const int32_t bytes = mScratch->GetFree() + 1;
        {
            TempBuffer buffer(bytes);
            EXPECT_TRUE(buffer.IsFromHeap());
        }
        {
            // A block size of 1 is too small for the pool, and its constructor reports the raised
            // value. This brings in a second source of memory messages besides the temporary
            // buffer.
            MemoryPool pool("tiny", 1, 1, 1, false);
        }
        MemoryMessage(1, "a level-1 memory message\n");
        EXPECT_EQ(console.Count("Temp buffer failed to allocate " + std::to_string(bytes) + " bytes, allocating from heap."),
                  1);
        bool poolLine = false;
        // Searching backwards from position 0 is a test for a prefix. The line is compared up to
        // the raised size, which the test leaves open.
        for (const std::string &line : console.Get())
            poolLine |= line.rfind("MemoryPool \"tiny\": block size 1 raised to ", 0) == 0;
        EXPECT_TRUE(poolLine);
        EXPECT_EQ(console.Count("a level-1 memory message"), 1);
    }
    SetGlobalConsole(global);
}

// Eight bytes would fit, so the lock alone sends the buffer to the heap. The fall-back is reported
// here just as it is for a full arena.
TEST_F(TempBufferTest, WhileTheArenaIsLockedTheBufferComesFromTheHeap) {
    MessageCapture capture;
    ASSERT_NE(mScratch->Lock(), nullptr);
    TempBuffer buffer(8);
    EXPECT_TRUE(buffer.IsFromHeap());
    EXPECT_EQ(MessageCapture::Lines().size(), 1u);
}

// A negative size must not reach the heap, where it could turn into a huge unsigned number. The
// buffer reports size 0 instead of keeping -5.
TEST_F(TempBufferTest, NegativeSizeGivesAnEmptyBufferAndAMessage) {
    MessageCapture capture;
    TempBuffer buffer(-5);
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetSize(), 0);
    EXPECT_EQ(mScratch->GetUsed(), mMark);
    EXPECT_EQ(MessageCapture::Lines().size(), 1u);
}

// Unlike TempBuffer, this allocator has no heap behind it: when both arenas are full it returns
// null. It does not rewind by itself either, so the fixture resets the cursors at the end.
TEST_F(TempBufferTest, FastTempAllocatorUsesTheSmallArenaThenTheLargeOne) {
    IK7Allocator &allocator = gK7FastTempAllocator;
    const int32_t small = mScratch->GetSmallUsed();
    const int32_t large = mScratch->GetUsed();
    ASSERT_NE(allocator.Alloc(10), nullptr);
    EXPECT_EQ(mScratch->GetSmallUsed(), small + 10);
    EXPECT_EQ(mScratch->GetUsed(), large);

    ASSERT_NE(allocator.Alloc(ThreadScratch::kSmallSize + 1), nullptr); // above 0x4000: the large arena
    EXPECT_EQ(mScratch->GetSmallUsed(), small + 10);
    // The size rounds up to the next multiple of 4, so kSmallSize + 1 moves the large cursor by
    // kSmallSize + 4.
    EXPECT_EQ(mScratch->GetUsed(), large + ThreadScratch::kSmallSize + 4);
    allocator.Free(nullptr); // does nothing

    mScratch->SetSmallUsed(ThreadScratch::kSmallSize);
    mScratch->SetUsed(ThreadScratch::kLargeSize);
    EXPECT_EQ(allocator.Alloc(4), nullptr) << "both arenas full";
    // The low 32 bits of this size are all zero. Cut down to int32_t it would pass as a request
    // for 0 bytes and get a pointer, so the range has to be checked before the conversion.
    EXPECT_EQ(allocator.Alloc(size_t(1) << 40), nullptr);
}

TEST(Allocators, HeapAllocatorIsCountedAndNullAllocatorHandsOutNothing) {
    const int64_t before = Heap::GetBytesInUse();
    IK7Allocator &heap = gK7HeapAllocator;
    void *p = heap.Alloc(48);
    ASSERT_NE(p, nullptr);
    // Compared with the block size and not with 48, because the heap counts whole blocks.
    EXPECT_EQ(Heap::GetBytesInUse() - before, static_cast<int64_t>(Heap::GetBlockSize(p)));
    heap.Free(p);
    EXPECT_EQ(Heap::GetBytesInUse(), before);

    IK7Allocator &none = gK7NullAllocator;
    EXPECT_EQ(none.Alloc(1), nullptr);
    // Even a request for 0 bytes gives null here, whereas a scratch arena answers it with its
    // cursor.
    EXPECT_EQ(none.Alloc(0), nullptr);
    none.Free(nullptr);
}

} // namespace
