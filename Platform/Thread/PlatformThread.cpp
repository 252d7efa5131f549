// Native threads on POSIX threads. The exit event lets a group wait carry one shared deadline,
// which a plain join cannot.
#include "Platform/Thread/PlatformThread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

// Runs a routine on a POSIX thread and reports its end through an event. Start hands the object to
// Trampoline, which stores the exit code and then sets mExited; WaitForExit waits for that event
// before joining. The new thread uses this object, so the destructor waits without limit for a
// started thread not yet joined.
PlatformThread::~PlatformThread() {
    if (mbStarted && !mbJoined)
        WaitForExit(-1);
}

void *PlatformThread::Trampoline(void *self) {
    PlatformThread *thread = static_cast<PlatformThread *>(self);
    thread->mExitCode = thread->mRoutine(thread->mpArgument);
    thread->mExited.Set();
    return nullptr;
}

bool PlatformThread::Start(Routine routine, void *argument) {
    if (mbStarted || routine == nullptr)
        return false;
    // The new thread may run before pthread_create returns, so the routine, argument and cleared
    // event must be in place first.
    mRoutine = routine;
    mpArgument = argument;
    mExited.Reset();
    pthread_t native;
    if (pthread_create(&native, nullptr, &PlatformThread::Trampoline, this) != 0)
        return false;
    mNative = static_cast<unsigned long>(native);
    mbStarted = true;
    mbJoined = false;
    return true;
}

bool PlatformThread::WaitForExit(int timeoutMs) {
    if (!mbStarted)
        return true;
    if (!mExited.Wait(timeoutMs))
        return false;
    if (!mbJoined) {
        // The event is set while Trampoline is still running; the join ensures the thread is done
        // with this object.
        pthread_join(static_cast<pthread_t>(mNative), nullptr);
        mbJoined = true;
    }
    return true;
}

int PlatformThread::WaitAll(PlatformThread *const *threads, int count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (int i = 0; i < count; ++i) {
        PlatformThread *thread = threads[i];
        if (thread == nullptr || !thread->mbStarted)
            continue;
        int wait = -1;
        if (timeoutMs >= 0) {
            // All threads share one deadline: with 1000 ms, if the first takes 700, the second
            // gets about 300.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        if (!thread->WaitForExit(wait))
            return 0;
    }
    return 1;
}

uint64_t PlatformThread::GetCurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

void PlatformThread::Sleep(uint32_t milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    struct timespec request;
    request.tv_sec = milliseconds / 1000;
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // An interrupting signal leaves the remaining time in request, so the loop sleeps only for the
    // rest.
    while (nanosleep(&request, &request) != 0) {
    }
}
