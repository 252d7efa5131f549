// Tests of the engine heap: exact byte accounting (also across threads and for every form of the
// global operator new/delete), real alignment of the aligned forms, and the budget clamp.
#include "Core/Heap.h"

#include "Platform/Memory/PlatformMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kMiB = 1024ull * 1024ull;
constexpr uint64_t kGiB = 1024ull * kMiB;

TEST(Heap, BudgetIsPhysicalMemoryLessOneGiBHeldBetween512MiBAnd1GiB) {
    struct Case {
        uint64_t physical;
        uint64_t budget;
    };
    const Case cases[] = {
        {0, 512 * kMiB},
        {768 * kMiB, 512 * kMiB},
        {kGiB - 1, 512 * kMiB},
        {kGiB, 512 * kMiB},
        {kGiB + kGiB / 4, 512 * kMiB},     // t = 256 MiB, below the floor
        {kGiB + 512 * kMiB, 512 * kMiB},   // t exactly at the floor
        {kGiB + 512 * kMiB + 4, 512 * kMiB + 4},
        {kGiB + 3 * kGiB / 4, 768 * kMiB}, // 1.75 GiB
        {2 * kGiB - 4, kGiB - 4},
        {2 * kGiB, kGiB},
        {5 * kGiB, kGiB}, // above 4 GiB: the full 64-bit figure is used
        {64 * kGiB, kGiB},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Heap::ComputeBudget(c.physical), c.budget) << "physical " << c.physical;
}

TEST(Heap, BudgetComesFromThisMachinesMemory) {
    const uint64_t physical = PlatformMemory::GetTotalPhysicalMemory();
    EXPECT_GT(physical, 0u);
    EXPECT_EQ(Heap::GetBudget(), Heap::ComputeBudget(physical));
}

TEST(Heap, FreeOfNullChangesNothing) {
    const int64_t before = Heap::GetBytesInUse();
    Heap::Free(nullptr);
    EXPECT_EQ(Heap::GetBytesInUse(), before);
    EXPECT_EQ(Heap::GetBlockSize(nullptr), 0u);
}

TEST(Heap, CountsTheRuntimesBlockSizeAndReturnsExactlyToBaseline) {
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(24), size_t(100), size_t(4096), size_t(1 << 20)}) {
        const int64_t before = Heap::GetBytesInUse();
        void *p = Heap::Alloc(n);
        ASSERT_NE(p, nullptr) << n;
        const size_t block = Heap::GetBlockSize(p);
        EXPECT_GE(block, n);
        EXPECT_EQ(Heap::GetBytesInUse() - before, static_cast<int64_t>(block)) << n;
        Heap::Free(p);
        EXPECT_EQ(Heap::GetBytesInUse(), before) << n;
    }
}

TEST(Heap, ReallocKeepsTheCountExactAndTheContents) {
    const int64_t before = Heap::GetBytesInUse();
    char *p = static_cast<char *>(Heap::Realloc(nullptr, 10)); // null allocates
    ASSERT_NE(p, nullptr);
    memcpy(p, "0123456789", 10);
    for (size_t n : {size_t(3000), size_t(5), size_t(200000), size_t(64)}) {
        p = static_cast<char *>(Heap::Realloc(p, n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(memcmp(p, "01234", 5), 0);
        EXPECT_EQ(Heap::GetBytesInUse() - before, static_cast<int64_t>(Heap::GetBlockSize(p))) << n;
    }
    EXPECT_EQ(Heap::Realloc(p, 0), nullptr); // 0 frees
    EXPECT_EQ(Heap::GetBytesInUse(), before);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(Heap, AFailedRequestIsNeitherCountedNorSized) {
    const int64_t before = Heap::GetBytesInUse();
    EXPECT_EQ(Heap::Alloc(size_t(-1) / 2), nullptr);
    EXPECT_EQ(Heap::GetBytesInUse(), before);
    void *p = Heap::Alloc(16);
    EXPECT_EQ(Heap::Realloc(p, size_t(-1) / 2), nullptr); // the old block stays valid and counted
    EXPECT_EQ(Heap::GetBytesInUse() - before, static_cast<int64_t>(Heap::GetBlockSize(p)));
    Heap::Free(p);
    EXPECT_EQ(static_cast<char *>(::operator new(size_t(-1) / 2, std::nothrow)), nullptr);
    EXPECT_EQ(Heap::GetBytesInUse(), before);
}
#endif

TEST(Heap, EveryFormOfOperatorNewAndDeleteGoesThroughTheHeap) {
    struct alignas(64) Wide {
        char bytes[64];
    };
    const int64_t before = Heap::GetBytesInUse();
    auto expectCounted = [&](void *p, const char *form) {
        ASSERT_NE(p, nullptr) << form;
        EXPECT_EQ(Heap::GetBytesInUse() - before, static_cast<int64_t>(Heap::GetBlockSize(p))) << form;
    };
    auto expectBaseline = [&](const char *form) { EXPECT_EQ(Heap::GetBytesInUse(), before) << form; };

    void *p = ::operator new(40);
    expectCounted(p, "plain");
    ::operator delete(p);
    expectBaseline("plain delete");

    p = ::operator new[](40);
    expectCounted(p, "array");
    ::operator delete[](p);
    expectBaseline("array delete");

    p = ::operator new(40, std::nothrow);
    expectCounted(p, "nothrow");
    ::operator delete(p, std::nothrow);
    expectBaseline("nothrow delete");

    p = ::operator new[](40, std::nothrow);
    expectCounted(p, "array nothrow");
    ::operator delete[](p, std::nothrow);
    expectBaseline("array nothrow delete");

#if defined(__cpp_sized_deallocation) // clang 14 declares the sized forms only on request
    p = ::operator new(40);
    ::operator delete(p, size_t(40));
    expectBaseline("sized delete");
    p = ::operator new[](40);
    ::operator delete[](p, size_t(40));
    expectBaseline("sized array delete");
#endif

    for (size_t alignment : {size_t(32), size_t(64), size_t(256), size_t(4096)}) {
        const std::align_val_t a{alignment};
        p = ::operator new(100, a);
        expectCounted(p, "aligned");
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        ::operator delete(p, a);
        expectBaseline("aligned delete");

#if defined(__cpp_sized_deallocation)
        p = ::operator new[](100, a);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        ::operator delete[](p, size_t(100), a);
        expectBaseline("aligned sized array delete");

        p = ::operator new(100, a);
        ::operator delete(p, size_t(100), a);
        expectBaseline("aligned sized delete");
#endif

        p = ::operator new(100, a, std::nothrow);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        ::operator delete(p, a, std::nothrow);
        expectBaseline("aligned nothrow delete");

        p = ::operator new[](100, a, std::nothrow);
        ::operator delete[](p, a, std::nothrow);
        expectBaseline("aligned array nothrow delete");

        p = ::operator new[](100, a);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        ::operator delete[](p, a);
        expectBaseline("aligned array delete");
    }

    // The compiler's own choice of forms for over-aligned types.
    std::unique_ptr<Wide[]> wides(new Wide[3]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wides.get()) % 64, 0u);
    auto wide = std::make_unique<Wide>();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.get()) % 64, 0u);
    wides.reset();
    wide.reset();
    expectBaseline("new-expressions");

    // operator new(0) answers distinct, freeable pointers.
    void *a = ::operator new(0);
    void *b = ::operator new(0);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);
    expectBaseline("zero-byte new");
}

TEST(Heap, CountStaysExactWhenWorkerThreadsAllocateAndFree) {
    const int64_t before = Heap::GetBytesInUse();
    constexpr int kThreads = 4;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &go] {
            while (!go.load())
                std::this_thread::yield();
            std::mt19937 random(1234u + static_cast<unsigned>(t));
            std::vector<void *> live;
            for (int i = 0; i < 20000; ++i) {
                if (live.empty() || random() % 3 != 0) {
                    live.push_back(Heap::Alloc(1 + random() % 300));
                } else {
                    const size_t k = random() % live.size();
                    Heap::Free(live[k]);
                    live[k] = live.back();
                    live.pop_back();
                }
                if (i % 7 == 0)
                    delete new std::vector<int>(random() % 50);
            }
            for (void *p : live)
                Heap::Free(p);
        });
    }
    go.store(true);
    for (std::thread &thread : threads)
        thread.join();
    threads.clear();
    threads.shrink_to_fit();
    EXPECT_EQ(Heap::GetBytesInUse(), before);
}

// Blocks outlive the thread that made them: its count is handed over when it exits, and the
// blocks freed here afterwards still bring the count back to the baseline. A thread that frees
// what another made before exiting moves bytes between two counts the same way.
TEST(Heap, CountStaysExactWhenBlocksOutliveTheirThread) {
    std::vector<void *> kept;
    kept.reserve(100); // the list's own storage is counted too: made before the baseline
    const int64_t before = Heap::GetBytesInUse();
    std::thread maker([&kept] {
        for (int i = 0; i < 100; ++i)
            kept.push_back(Heap::Alloc(static_cast<size_t>(16 + i * 8)));
    });
    maker.join();
    int64_t keptBytes = 0;
    for (void *p : kept)
        keptBytes += static_cast<int64_t>(Heap::GetBlockSize(p));
    EXPECT_EQ(Heap::GetBytesInUse() - before, keptBytes);

    // Half freed on another thread, which ends; half here.
    std::thread freer([&kept] {
        for (size_t i = 0; i < kept.size() / 2; ++i)
            Heap::Free(kept[i]);
    });
    freer.join();
    for (size_t i = kept.size() / 2; i < kept.size(); ++i)
        Heap::Free(kept[i]);
    EXPECT_EQ(Heap::GetBytesInUse(), before);
}

TEST(Heap, StdAllocatorCountsContainerStorage) {
    const int64_t before = Heap::GetBytesInUse();
    {
        std::vector<int, StdAllocator<int>> values;
        for (int i = 0; i < 1000; ++i)
            values.push_back(i);
        EXPECT_GE(Heap::GetBytesInUse() - before, static_cast<int64_t>(1000 * sizeof(int)));
        EXPECT_EQ(values[999], 999);
    }
    EXPECT_EQ(Heap::GetBytesInUse(), before);
}

// The per-thread diagnostics: every call of this thread counts, other threads' calls do not; a
// refusing thread gets null from every allocating call while frees still work.
TEST(Heap, CountsThisThreadsCallsAndRefusesWhenAsked) {
    // The other thread allocates and frees while this one counts; the thread object is made
    // before the count starts, since making it allocates on this thread.
    std::atomic<int> step{0};
    uint64_t otherCalls = 0;
    std::thread other([&] {
        while (step.load() == 0)
            std::this_thread::yield();
        const uint64_t before = Heap::GetThreadCallCount();
        Heap::Free(Heap::Alloc(8));
        otherCalls = Heap::GetThreadCallCount() - before;
    });
    const uint64_t start = Heap::GetThreadCallCount();
    void *p = Heap::Alloc(24);
    void *q = Heap::Realloc(p, 48);
    Heap::Free(q);
    Heap::Free(nullptr); // no block, no call
    step.store(1);
    other.join();
    EXPECT_EQ(Heap::GetThreadCallCount(), start + 3);
    EXPECT_EQ(otherCalls, 2u);

    void *kept = Heap::Alloc(16);
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(Heap::SetThreadRefusing(true));
    void *refused = Heap::Alloc(16);
    void *refusedAligned = Heap::AllocAligned(64, 64);
    void *refusedGrowth = Heap::Realloc(kept, 4096); // the old block stays valid
    EXPECT_TRUE(Heap::SetThreadRefusing(false));
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(refusedAligned, nullptr);
    EXPECT_EQ(refusedGrowth, nullptr);
    static_cast<char *>(kept)[15] = 1;
    Heap::Free(kept);
    void *again = Heap::Alloc(16);
    EXPECT_NE(again, nullptr);
    Heap::Free(again);
}

// The outside-library flag: the calls made inside the bracket count as the library's, those
// outside it do not; scopes nest and put the earlier setting back; another thread's flag is its own.
TEST(Heap, CountsTheCallsMadeInsideTheOutsideLibraryBracket) {
    ASSERT_FALSE(Heap::IsOutsideLibrary());
    const uint64_t calls = Heap::GetThreadCallCount();
    const uint64_t library = Heap::GetThreadOutsideLibraryCallCount();
    Heap::Free(Heap::Alloc(32)); // the engine's own: two calls, none the library's
    {
        HeapOutsideLibraryScope outer;
        EXPECT_TRUE(Heap::IsOutsideLibrary());
        void *p = Heap::Alloc(64);
        {
            HeapOutsideLibraryScope inner;
            p = Heap::Realloc(p, 128);
        }
        EXPECT_TRUE(Heap::IsOutsideLibrary()) << "the inner scope puts the outer setting back";
        Heap::Free(p);
        bool otherFlag = true;
        std::thread other([&] { otherFlag = Heap::IsOutsideLibrary(); });
        other.join();
        EXPECT_FALSE(otherFlag);
    }
    EXPECT_FALSE(Heap::IsOutsideLibrary());
    // The thread object's own blocks were taken inside the bracket, so count from its calls.
    EXPECT_EQ(Heap::GetThreadCallCount() - calls - 2, Heap::GetThreadOutsideLibraryCallCount() - library);
    EXPECT_GE(Heap::GetThreadOutsideLibraryCallCount() - library, 3u);
    EXPECT_FALSE(Heap::SetOutsideLibrary(true));
    EXPECT_TRUE(Heap::SetOutsideLibrary(false));
}

} // namespace
