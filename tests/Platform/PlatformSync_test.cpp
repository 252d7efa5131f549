// Tests of the platform threads, events, semaphores, re-entrant critical sections and clocks.
#include <gtest/gtest.h>

#include <atomic>

#include "Platform/Sync/CriticalSection.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Semaphore.h"
#include "Platform/Thread/PlatformThread.h"
#include "Platform/Time/PlatformTime.h"

namespace {

TEST(PlatformSync, CriticalSectionIsReentrantAndExclusive) {
    PlatformCriticalSection section;
    section.Enter();
    section.Enter();
    // The owning thread already holds the section twice, so this succeeds and makes a third hold;
    // hence three Leave calls below, one for each entry.
    EXPECT_TRUE(section.TryEnter());
    section.Leave();
    section.Leave();
    section.Leave();

    // The counter is a plain long, so only the lock beside it keeps the two threads' increments
    // from being lost.
    struct Shared {
        PlatformCriticalSection lock;
        long counter = 0;
    } shared;
    auto work = [](void *arg) -> uint32_t {
        Shared *s = static_cast<Shared *>(arg);
        for (int i = 0; i < 20000; ++i) {
            PlatformCriticalSectionLock outer(s->lock);
            // Leaving the inner scope must not free the section while the outer guard still holds
            // it.
            PlatformCriticalSectionLock inner(s->lock);
            ++s->counter;
        }
        return 0;
    };
    PlatformThread a, b;
    ASSERT_TRUE(a.Start(work, &shared));
    ASSERT_TRUE(b.Start(work, &shared));
    PlatformThread *both[] = {&a, &b};
    EXPECT_EQ(PlatformThread::WaitAll(both, 2, -1), 1);
    // Two threads of 20000 passes each give 40000; a lost update would leave less. Reading without
    // the lock is fine here because WaitAll has seen both threads end.
    EXPECT_EQ(shared.counter, 40000);
}

TEST(PlatformSync, ManualResetEventReleasesEveryWaiterUntilReset) {
    PlatformEvent event;
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0)) << "a manual-reset event stays set";
    event.Reset();
    EXPECT_FALSE(event.Wait(1));

    std::atomic<int> woke{0};
    // Lives on the test's stack and is shared by the three threads, so they must end before the
    // test returns.
    struct Args {
        PlatformEvent *event;
        std::atomic<int> *woke;
    } args{&event, &woke};
    auto waiter = [](void *p) -> uint32_t {
        Args *a = static_cast<Args *>(p);
        a->event->Wait();
        a->woke->fetch_add(1);
        return 7;
    };
    PlatformThread threads[3];
    for (PlatformThread &t : threads)
        ASSERT_TRUE(t.Start(waiter, &args));
    // Some threads may not have reached Wait yet; since the event stays set, they pass as well
    // when they get there.
    event.Set();
    PlatformThread *all[] = {&threads[0], &threads[1], &threads[2]};
    EXPECT_EQ(PlatformThread::WaitAll(all, 3, -1), 1);
    EXPECT_EQ(woke.load(), 3);
    EXPECT_EQ(threads[0].GetExitCode(), 7u);
}

TEST(PlatformSync, SemaphoreCountsAndRespectsItsMaximum) {
    // Starts at 1 with a maximum of 3: one Wait takes it to 0, Release(3) brings it to 3, and one
    // more would make 4, so it is refused and the count stays.
    PlatformSemaphore semaphore(1, 3);
    EXPECT_TRUE(semaphore.Wait(0));
    EXPECT_FALSE(semaphore.Wait(0));
    EXPECT_TRUE(semaphore.Release(3));
    EXPECT_FALSE(semaphore.Release(1)) << "past the maximum";
    EXPECT_FALSE(semaphore.Release(0));
    EXPECT_EQ(semaphore.GetCount(), 3);
}

TEST(PlatformThread, StartsOnceAndTimesOutWaiting) {
    PlatformEvent gate;
    PlatformThread thread;
    auto blocked = [](void *p) -> uint32_t {
        static_cast<PlatformEvent *>(p)->Wait();
        return 1;
    };
    ASSERT_TRUE(thread.Start(blocked, &gate));
    EXPECT_FALSE(thread.Start(blocked, &gate)) << "a started thread is not started again";
    PlatformThread *one[] = {&thread};
    // The gate is still unset, so the thread cannot end and the wait times out with 0.
    EXPECT_EQ(PlatformThread::WaitAll(one, 1, 10), 0);
    // Must come before the unbounded wait, which would otherwise never return.
    gate.Set();
    EXPECT_EQ(PlatformThread::WaitAll(one, 1, -1), 1);

    PlatformThread never;
    PlatformThread *idle[] = {&never};
    EXPECT_EQ(PlatformThread::WaitAll(idle, 1, 0), 1) << "threads never started count as ended";
    EXPECT_NE(PlatformThread::GetCurrentThreadId(), 0u);
}

TEST(PlatformTime, ClocksAdvanceTogether) {
    int64_t counter = PlatformTime::GetCounter();
    uint32_t ms = PlatformTime::GetMilliseconds();
    uint64_t tsc = PlatformTime::ReadTimeStampCounter();
    PlatformThread::Sleep(20);
    // Converts 19 ms to counter ticks; one less than the 20 slept leaves room for rounding.
    EXPECT_GE(PlatformTime::GetCounter() - counter, 19LL * PlatformTime::GetCounterFrequency() / 1000);
    // Unsigned 32-bit subtraction stays right across a wrap: from 4294967290 to 14 gives 20.
    EXPECT_GE(static_cast<uint32_t>(PlatformTime::GetMilliseconds() - ms), 19u);
    EXPECT_GT(PlatformTime::ReadTimeStampCounter(), tsc);
}

} // namespace
