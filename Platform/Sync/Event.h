// Manual-reset event: once set it stays signalled, releasing every waiter, until reset.
// Invariant: the signalled state changes only under the mutex, so no wake-up is lost.
#pragma once

#include <condition_variable>
#include <mutex>

class PlatformEvent {
public:
    PlatformEvent() = default;
    PlatformEvent(const PlatformEvent &) = delete;
    PlatformEvent &operator=(const PlatformEvent &) = delete;

    void Set();
    void Reset();
    bool IsSet();
    // Waits until the event is set. A negative time-out waits without limit; answers false
    // when the time ran out first.
    bool Wait(int timeoutMs = -1);

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mbSignalled = false;
};
