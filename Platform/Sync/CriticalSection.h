// Re-entrant critical section: the lock that files, archives and the job queue carry.
// Invariant: the thread that entered may enter again; it must leave as many times as it entered.
#pragma once

#include <mutex>

class PlatformCriticalSection {
public:
    // The spin count of the original lock is kept for callers that pass it; a recursive mutex
    // already spins briefly in the kernel fast path, so it needs no further use here.
    explicit PlatformCriticalSection(unsigned spinCount = 4000) : mSpinCount(spinCount) {}
    PlatformCriticalSection(const PlatformCriticalSection &) = delete;
    PlatformCriticalSection &operator=(const PlatformCriticalSection &) = delete;

    void Enter() { mMutex.lock(); }
    bool TryEnter() { return mMutex.try_lock(); }
    void Leave() { mMutex.unlock(); }
    unsigned GetSpinCount() const { return mSpinCount; }

private:
    std::recursive_mutex mMutex;
    unsigned mSpinCount;
};

// Scoped entry: leaves the section on every path out of the scope.
class PlatformCriticalSectionLock {
public:
    explicit PlatformCriticalSectionLock(PlatformCriticalSection &section) : mSection(section) {
        mSection.Enter();
    }
    ~PlatformCriticalSectionLock() { mSection.Leave(); }
    PlatformCriticalSectionLock(const PlatformCriticalSectionLock &) = delete;
    PlatformCriticalSectionLock &operator=(const PlatformCriticalSectionLock &) = delete;

private:
    PlatformCriticalSection &mSection;
};
