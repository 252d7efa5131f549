// Threads of the engine: the main-thread registration, the thread object that starts the job
// workers, and ThreadSleep. Invariant: after Thread::InitMainThread the calling thread is the main
// thread and its current scratch record is the main thread's record; every Thread owns one scratch
// record, which it releases when it is destroyed. Starting a thread touches no other thread's
// thread-bound values (TlsPtr values are truly per thread).
#pragma once

#include "Core/Allocator.h"
#include "Platform/Thread/PlatformThread.h"

#include <atomic>
#include <cstdint>

class Thread {
public:
    // The routine a thread runs; its result is the thread's exit code.
    using StartFunction = uint32_t (*)(void *argument);
    // WaitAll's time-out that never runs out.
    static constexpr int kInfinite = -1;

    // A stopped thread that will run `start` with `argument`.
    Thread(StartFunction start, void *argument) : mStart(start), mArgument(argument) {}
    // Waits for a started thread to end, then releases the thread's scratch record.
    ~Thread() = default;
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Starts the thread at once. False when it was started before (no second thread is made) or
    // the system could not create one.
    bool Start();
    bool IsStarted() const { return mNative.IsStarted(); }
    bool IsRunning() const { return mRunning.load(); }
    uint32_t GetExitCode() const { return mNative.GetExitCode(); }
    ThreadScratch &GetScratch() { return mScratch; }

    // Waits until every thread of the array that was started and is running has ended. Answers
    // 1 when all ended (at once when none runs), 0 when the time-out ran out first, -1 for a bad
    // argument. A negative time-out waits without limit.
    static int WaitAll(Thread *const *threads, int count, int timeoutMs);

    // Registers the caller as the main thread: records its id, makes the main thread's scratch
    // record the caller's current one, and answers the id. The start-up calls it first.
    static uint64_t InitMainThread();
    // The id recorded by InitMainThread (0 before it ran).
    static uint64_t GetMainThreadId();
    static bool IsMainThread();
    // The main thread's scratch record.
    static ThreadScratch &GetMainThreadScratch();

private:
    static uint32_t Routine(void *self);

    StartFunction mStart = nullptr;
    void *mArgument = nullptr;
    ThreadScratch mScratch; // a record of its own, never installed as current
    std::atomic<bool> mRunning{false};
    // Declared last: destroyed first, so the thread is joined before anything it may use goes.
    PlatformThread mNative;
};

// Sleeps the calling thread for ms milliseconds (0 yields).
void ThreadSleep(uint32_t milliseconds);
