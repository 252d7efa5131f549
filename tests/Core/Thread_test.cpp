// Tests of the engine's threads and thread-bound values.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Core/Thread.h"
#include "Core/TlsPtr.h"
#include "Platform/Sync/Event.h"

namespace {

// Atomic because values are made and deleted on different threads while the test reads the count.
std::atomic<int> gLiveValues{0};

struct Counted {
    Counted() { ++gLiveValues; }
    ~Counted() { --gLiveValues; }
    int value = 0;
};

// The gate holds the thread inside its function, so the running state and the timed-out wait can
// be checked without a race. WaitAll answers 0 on a timeout and 1 once the threads have ended.
TEST(Thread, StartsOnceRunsAndReportsItsExitCode) {
    PlatformEvent gate;
    Thread thread(
        [](void *arg) -> uint32_t {
            static_cast<PlatformEvent *>(arg)->Wait();
            return 42;
        },
        &gate);
    EXPECT_FALSE(thread.IsRunning());
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_FALSE(thread.Start()) << "a started thread is never started twice";
    Thread *all[] = {&thread};
    EXPECT_EQ(Thread::WaitAll(all, 1, 20), 0) << "still blocked: the wait times out";
    gate.Set();
    EXPECT_EQ(Thread::WaitAll(all, 1, Thread::kInfinite), 1);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetExitCode(), 42u);
}

// A thread that was never started has nothing to wait for, so even a zero timeout gives 1. A null
// array is fine with a count of 0, but with a count of 2 it is an error, -1.
TEST(Thread, WaitAllOverThreadsNeverStartedAnswersAtOnce) {
    Thread a(nullptr, nullptr), b(nullptr, nullptr);
    Thread *both[] = {&a, &b};
    EXPECT_EQ(Thread::WaitAll(both, 2, 0), 1);
    EXPECT_EQ(Thread::WaitAll(nullptr, 0, 0), 1);
    EXPECT_EQ(Thread::WaitAll(nullptr, 2, 0), -1);
}

TEST(TlsPtr, EachThreadHasItsOwnValueAndStartingOneClearsNothing) {
    TlsPtr<Counted> slot;
    // Read before the main thread first touches the slot, so its own value accounts for the +1
    // expected at the end.
    const int before = gLiveValues.load();
    slot->value = 7;
    Counted *mainValue = slot.Get();

    struct Probe {
        TlsPtr<Counted> *slot;
        // -1 can't be mistaken for the 0 of a fresh value, nor for the main thread's 7.
        int seen;
        Counted *address;
    } probe{&slot, -1, nullptr};
    Thread worker(
        [](void *arg) -> uint32_t {
            Probe *p = static_cast<Probe *>(arg);
            p->seen = p->slot->Get()->value;
            p->address = p->slot->Get();
            p->slot->Get()->value = 99;
            return 0;
        },
        &probe);
    ASSERT_TRUE(worker.Start());
    Thread *one[] = {&worker};
    ASSERT_EQ(Thread::WaitAll(one, 1, Thread::kInfinite), 1);

    EXPECT_EQ(probe.seen, 0) << "the worker got a fresh value of its own";
    EXPECT_NE(probe.address, mainValue);
    EXPECT_EQ(slot.Get(), mainValue) << "the main thread's value survived the start";
    EXPECT_EQ(slot->value, 7);
    // The worker's value is deleted when the native thread ends.
    for (int i = 0; i < 200 && gLiveValues.load() != before + 1; ++i)
        ThreadSleep(1);
    // Only the main thread's value is left. The loop above gives the worker's cleanup up to 200
    // short sleeps, because WaitAll may return before the native thread has finished its own
    // teardown.
    EXPECT_EQ(gLiveValues.load(), before + 1);
}

TEST(TlsPtr, RegistryAndDestructionDeleteEveryThreadsValue) {
    const int registered = TlsPtrBase::GetRegisteredCount();
    const int before = gLiveValues.load();
    {
        TlsPtr<Counted> slot;
        EXPECT_EQ(TlsPtrBase::GetRegisteredCount(), registered + 1);
        EXPECT_EQ(slot.Peek(), nullptr) << "values are made on first use";
        slot.Get();
        // The first event tells the main thread that the holder has its value. The second keeps
        // the holder alive until both values are counted, as a value goes away with its thread.
        PlatformEvent made, release;
        std::thread holder([&] {
            slot.Get();
            made.Set();
            release.Wait();
        });
        made.Wait();
        EXPECT_EQ(gLiveValues.load(), before + 2);
        int visited = 0;
        slot.ForEach([&visited](Counted &) { ++visited; });
        EXPECT_EQ(visited, 2);
        release.Set();
        holder.join();
        slot.Reset();
        EXPECT_EQ(slot.Peek(), nullptr);
        // Makes a value again after the Reset, so that the slot's destructor has one to delete
        // when the scope closes.
        slot.Get();
    }
    EXPECT_EQ(TlsPtrBase::GetRegisteredCount(), registered);
    EXPECT_EQ(gLiveValues.load(), before);
}

TEST(Thread, MainThreadRegistration) {
    uint64_t id = Thread::InitMainThread();
    EXPECT_EQ(Thread::GetMainThreadId(), id);
    EXPECT_TRUE(Thread::IsMainThread());
    // Starts as true so that the check fails if the lambda never stores its answer.
    bool workerIsMain = true;
    std::thread other([&] { workerIsMain = Thread::IsMainThread(); });
    other.join();
    EXPECT_FALSE(workerIsMain);
}

} // namespace

namespace {

// A process-lifetime object that still uses its thread-bound value while the process exits,
// after the exiting thread's own value table is gone.
struct LateTlsUser {
    TlsPtr<int> value;
    // Reset, a new value and a second Reset must all work this late, and the last one leaves no
    // value behind.
    ~LateTlsUser() {
        value.Reset();
        *value.Get() = 5;
        value.Reset();
    }
};

} // namespace

TEST(TlsPtrDeathTest, UsersDestroyedAfterTheThreadTableAreSafe) {
    // The threadsafe style runs the test binary afresh for the child, which then executes only
    // this test up to the exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static LateTlsUser user; // destroyed after the main thread's thread-local objects
            *user.value.Get() = 3;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
