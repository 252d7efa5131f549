// Manual-reset event on a mutex and condition variable.
#include "Platform/Sync/Event.h"

#include <chrono>

// Guards one flag with a mutex: waiters sleep on the condition until Set raises it, and it stays
// raised until Reset.
void PlatformEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mbSignalled = true;
    }
    mCondition.notify_all();
}

void PlatformEvent::Reset() {
    std::lock_guard<std::mutex> lock(mMutex);
    mbSignalled = false;
}

bool PlatformEvent::IsSet() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mbSignalled;
}

bool PlatformEvent::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (timeoutMs < 0) {
        mCondition.wait(lock, [this] { return mbSignalled; });
        return true;
    }
    // The flag is tested before sleeping, so a time-out of 0 polls: true if already set, otherwise
    // false.
    return mCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return mbSignalled; });
}
