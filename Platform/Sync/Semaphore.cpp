// Counting semaphore on a mutex and condition variable.
#include "Platform/Sync/Semaphore.h"

#include <chrono>

// Keeps a count between 0 and the maximum under one mutex: Release raises it and wakes waiters,
// Wait sleeps until it is positive and takes one.
PlatformSemaphore::PlatformSemaphore(int initialCount, int maximumCount)
    : mCount(initialCount < 0 ? 0 : initialCount), mMaximum(maximumCount < 1 ? 1 : maximumCount) {
    if (mCount > mMaximum)
        mCount = mMaximum;
}

bool PlatformSemaphore::Release(int count) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Comparing with the room left avoids overflow in the sum: with maximum 10 and count 8 the
        // room is 2, so a release of 3 is refused.
        if (count < 1 || count > mMaximum - mCount)
            return false;
        mCount += count;
    }
    if (count == 1)
        mCondition.notify_one();
    else
        mCondition.notify_all();
    return true;
}

bool PlatformSemaphore::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (timeoutMs < 0) {
        mCondition.wait(lock, [this] { return mCount > 0; });
    } else if (!mCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return mCount > 0; })) {
        return false;
    }
    --mCount;
    return true;
}

int PlatformSemaphore::GetCount() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCount;
}
