// Main-thread registration and the thread object. Invariant: the main thread's scratch record
// lives for the whole program, so a late static destructor on the main thread still finds it.
#include "Core/Thread.h"

#include "Platform/Thread/PlatformThread.h"

#include <atomic>
#include <vector>

namespace {
// Never destroyed: a union member is not destroyed with its union, and the arenas stay reachable
// through this global, so late users at exit are safe and nothing is reported as leaked.
union MainThreadScratch {
    ThreadScratch record;
    constexpr MainThreadScratch() : record() {}
    ~MainThreadScratch() {}
};
constinit MainThreadScratch sMainThread;
ThreadScratch &sMainThreadScratch = sMainThread.record;
constinit std::atomic<uint64_t> sMainThreadId{0};
} // namespace

uint64_t Thread::InitMainThread() {
    const uint64_t id = PlatformThread::GetCurrentThreadId();
    sMainThreadId.store(id);
    ThreadScratch::SetCurrent(&sMainThreadScratch);
    return id;
}

uint64_t Thread::GetMainThreadId() { return sMainThreadId.load(); }

bool Thread::IsMainThread() {
    const uint64_t main = sMainThreadId.load();
    return main != 0 && main == PlatformThread::GetCurrentThreadId();
}

ThreadScratch &Thread::GetMainThreadScratch() { return sMainThreadScratch; }

uint32_t Thread::Routine(void *self) {
    // Thread-bound values need no reset here: each thread has its own from its first use.
    Thread *thread = static_cast<Thread *>(self);
    uint32_t result = thread->mStart != nullptr ? thread->mStart(thread->mArgument) : 0;
    thread->mRunning.store(false);
    return result;
}

bool Thread::Start() {
    if (mNative.IsStarted())
        return false;
    mRunning.store(true);
    if (!mNative.Start(&Thread::Routine, this)) {
        mRunning.store(false);
        return false;
    }
    return true;
}

int Thread::WaitAll(Thread *const *threads, int count, int timeoutMs) {
    if (count < 0 || (count > 0 && threads == nullptr))
        return -1;
    std::vector<PlatformThread *> running;
    for (int i = 0; i < count; ++i)
        if (threads[i] != nullptr && threads[i]->mNative.IsStarted() && !threads[i]->mNative.HasExited())
            running.push_back(&threads[i]->mNative);
    if (running.empty())
        return 1;
    return PlatformThread::WaitAll(running.data(), static_cast<int>(running.size()), timeoutMs);
}

void ThreadSleep(uint32_t milliseconds) { PlatformThread::Sleep(milliseconds); }
