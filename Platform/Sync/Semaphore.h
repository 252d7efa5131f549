// Counting semaphore with a maximum count: Release adds to the count (never past the maximum),
// Wait takes one unit, blocking while the count is 0.
#pragma once

#include <condition_variable>
#include <mutex>

class PlatformSemaphore {
public:
    static constexpr int kDefaultMaximum = 0xFFFF;

    explicit PlatformSemaphore(int initialCount = 0, int maximumCount = kDefaultMaximum);
    PlatformSemaphore(const PlatformSemaphore &) = delete;
    PlatformSemaphore &operator=(const PlatformSemaphore &) = delete;

    // Adds count units. Like the system semaphore it refuses (false, nothing added) a release
    // that would pass the maximum or a count below 1.
    bool Release(int count = 1);
    // Takes one unit. A negative time-out waits without limit; false when the time ran out.
    bool Wait(int timeoutMs = -1);
    int GetCount();

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    int mCount;
    int mMaximum;
};
