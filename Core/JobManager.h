// The job manager: worker threads that inflate raw-deflate blocks while the main thread goes on.
// A caller groups the blocks of one read in a job set, queues one job per block (or inflates
// some itself and reports them with RunInline), and waits for the set.
// Invariants: Wait returns only after every job submitted to the set since its Reset has ended,
// however many were expected; a job set is never destroyed while one of its jobs can still run;
// the queue is first in, first out across all sets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Core/Heap.h"
#include "Platform/Sync/CriticalSection.h"
#include "Platform/Sync/Semaphore.h"

class JobSet;
class Thread;

class JobManager {
public:
    virtual ~JobManager() = default;
    virtual JobSet *CreateJobSet() = 0;
};

class JobSet {
public:
    virtual ~JobSet() = default;
    // Starts a round of `expectedJobs` jobs.
    virtual void Reset(int32_t expectedJobs) = 0;
    // Returns once every job submitted since Reset has ended; true when all of them inflated
    // their whole stream.
    virtual bool Wait() = 0;
    // Reports one block the caller inflated itself.
    virtual void RunInline() = 0;
    // Queues the raw inflate of `source` into `destination`. When `produced` is given it receives
    // the bytes written (before Wait returns).
    virtual void AddJob(const void *source, uint32_t sourceLength, void *destination, uint32_t destinationCapacity,
                        uint32_t *produced = nullptr) = 0;
};

class JobManager_Async;

class JobSet_Async : public JobSet {
public:
    explicit JobSet_Async(JobManager_Async *manager);
    // Waits for the set's outstanding jobs first: they write into buffers the set's owner frees.
    ~JobSet_Async() override;

    void Reset(int32_t expectedJobs) override;
    bool Wait() override;
    void RunInline() override;
    void AddJob(const void *source, uint32_t sourceLength, void *destination, uint32_t destinationCapacity,
                uint32_t *produced = nullptr) override;

    int32_t GetExpected() const { return mExpected; }
    int32_t GetSubmitted() const { return mSubmitted; }
    // Jobs not yet finished out of those expected (negative never: extra jobs count as expected).
    int32_t GetPending();
    // Jobs of this round whose stream did not inflate to its end.
    int32_t GetFailedCount();

private:
    friend class JobManager_Async;
    void JobFinished(bool inflated);

    JobManager_Async *mpManager;
    std::mutex mMutex;
    std::condition_variable mDone;
    int32_t mExpected = 0;
    int32_t mSubmitted = 0;
    int32_t mFinished = 0;
    int32_t mFailed = 0;
};

class JobManager_Async : public JobManager {
public:
    // The semaphore counts queued jobs; it never refuses one.
    static constexpr int kQueueSemaphoreMaximum = 0x7FFFFFFF;

    // One worker per processor that the platform reports (at least one).
    JobManager_Async();
    // One worker per processor of the given count (at least one).
    explicit JobManager_Async(int32_t processorCount);
    ~JobManager_Async() override;

    JobSet *CreateJobSet() override;

    int32_t GetWorkerCount() const { return static_cast<int32_t>(mThreads.size()); }
    int32_t GetQueuedCount();
    bool IsRunning() const { return mbRunning.load(); }

    // Inflates one raw-deflate stream (window bits -15) into the destination; true when the
    // stream ended within the source. `produced` receives the bytes written.
    static bool Inflate(const void *source, uint32_t sourceLength, void *destination, uint32_t destinationCapacity,
                        uint32_t *produced);

private:
    friend class JobSet_Async;
    struct Job {
        JobSet_Async *mpSet;
        const void *mpSource;
        uint32_t mSourceLength;
        void *mpDestination;
        uint32_t mDestinationCapacity;
        uint32_t *mpProduced;
    };

    void Start(int32_t workers);
    void Enqueue(const Job &job);
    static uint32_t WorkerRoutine(void *manager);
    static void RunJob(const Job &job);

    std::atomic<bool> mbRunning{false};
    std::vector<Thread *, StdAllocator<Thread *>> mThreads;
    PlatformCriticalSection mLock{4000};
    // A ring of job records: front is the oldest.
    std::vector<Job, StdAllocator<Job>> mQueue;
    size_t mQueueFront = 0;
    int32_t mQueued = 0;
    PlatformSemaphore mSemaphore{0, kQueueSemaphoreMaximum};
};
