// Native threads: start a routine on a new thread, wait for a group of threads with a time-out,
// sleep, and identify the calling thread.
// Invariant: a started PlatformThread is joined exactly once, by WaitForExit or the destructor.
#pragma once

#include <cstdint>

#include "Platform/Sync/Event.h"

class PlatformThread {
public:
    using Routine = uint32_t (*)(void *argument);

    PlatformThread() = default;
    ~PlatformThread();
    PlatformThread(const PlatformThread &) = delete;
    PlatformThread &operator=(const PlatformThread &) = delete;

    // Starts the routine at once on a new thread with the default stack. False when the thread
    // was already started or the system refused to create one.
    bool Start(Routine routine, void *argument);
    bool IsStarted() const { return mbStarted; }
    // True once the routine has returned.
    bool HasExited() { return mExited.IsSet(); }
    // Waits for the routine to return; a negative time-out waits without limit. False on time-out.
    bool WaitForExit(int timeoutMs = -1);
    uint32_t GetExitCode() const { return mExitCode; }

    // Waits until every started thread of the array has ended. Answers 1 when all ended and 0
    // when the time ran out first; a negative time-out waits without limit.
    static int WaitAll(PlatformThread *const *threads, int count, int timeoutMs);

    static uint64_t GetCurrentThreadId();
    static void Sleep(uint32_t milliseconds);

private:
    static void *Trampoline(void *self);

    unsigned long mNative = 0;
    bool mbStarted = false;
    bool mbJoined = false;
    Routine mRoutine = nullptr;
    void *mpArgument = nullptr;
    uint32_t mExitCode = 0;
    PlatformEvent mExited;
};
