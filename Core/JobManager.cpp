// Worker threads and job sets for block inflation.
#include "Core/JobManager.h"

#include <zlib.h>

#include "Core/Thread.h"
#include "Core/PlatformHost.h"

namespace {

// The count is widened before the multiplication, so the product is not cut to 32 bits. A null
// answer makes zlib report a memory error, which Inflate turns into false.
voidpf HeapZAlloc(voidpf, uInt items, uInt size) { return Heap::Alloc(static_cast<size_t>(items) * size); }
void HeapZFree(voidpf, voidpf block) { Heap::Free(block); }

} // namespace

// --- JobSet_Async ---------------------------------------------------------------------------

JobSet_Async::JobSet_Async(JobManager_Async *manager) : mpManager(manager) {}

// Queued and running jobs hold a plain pointer to this set, so it has to outlive the last of them.
JobSet_Async::~JobSet_Async() {
    std::unique_lock<std::mutex> lock(mMutex);
    mDone.wait(lock, [this] { return mFinished >= mSubmitted; });
}

void JobSet_Async::Reset(int32_t expectedJobs) {
    std::unique_lock<std::mutex> lock(mMutex);
    // Jobs of the previous round still running would count into this one: let them end first.
    mDone.wait(lock, [this] { return mFinished >= mSubmitted; });
    mExpected = expectedJobs < 0 ? 0 : expectedJobs;
    mSubmitted = 0;
    mFinished = 0;
    mFailed = 0;
}

bool JobSet_Async::Wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    mDone.wait(lock, [this] { return mFinished >= mSubmitted; });
    return mFailed == 0;
}

// Runs nothing itself: it books one job as both submitted and finished. The gap between the two
// counts stays the same, so no waiter needs waking.
void JobSet_Async::RunInline() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mSubmitted;
    ++mFinished;
    if (mSubmitted > mExpected)
        mExpected = mSubmitted;
}

void JobSet_Async::AddJob(const void *source, uint32_t sourceLength, void *destination, uint32_t destinationCapacity,
                          uint32_t *produced) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Counted before the job is handed over; otherwise a worker could finish it first and Wait
        // could return while other jobs still run.
        ++mSubmitted;
        if (mSubmitted > mExpected)
            mExpected = mSubmitted;
    }
    JobManager_Async::Job job{this, source, sourceLength, destination, destinationCapacity, produced};
    // Without running workers the job is done on the calling thread before AddJob returns. mMutex
    // must be free by now, because JobFinished takes it again.
    if (mpManager != nullptr && mpManager->IsRunning())
        mpManager->Enqueue(job);
    else
        JobManager_Async::RunJob(job);
}

void JobSet_Async::JobFinished(bool inflated) {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mFinished;
    if (!inflated)
        ++mFailed;
    // Notified with the mutex held, so a waiting destructor cannot go on to destroy mDone during
    // the call.
    if (mFinished >= mSubmitted)
        mDone.notify_all();
}

// Counts announced jobs even before they are added: after Reset(4) and one finished job it answers
// 3, while Wait looks only at jobs already submitted.
int32_t JobSet_Async::GetPending() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mExpected - mFinished;
}

int32_t JobSet_Async::GetFailedCount() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFailed;
}

// --- JobManager_Async -----------------------------------------------------------------------

JobManager_Async::JobManager_Async() { Start(PlatformHost::QueryProcessorCount()); }

JobManager_Async::JobManager_Async(int32_t processorCount) { Start(processorCount); }

void JobManager_Async::Start(int32_t workers) {
    if (workers < 1)
        workers = 1;
    mbRunning.store(true);
    mThreads.reserve(static_cast<size_t>(workers));
    for (int32_t i = 0; i < workers; ++i) {
        Thread *thread = new Thread(&JobManager_Async::WorkerRoutine, this);
        mThreads.push_back(thread);
        thread->Start();
    }
}

JobManager_Async::~JobManager_Async() {
    // Cleared before the permits go out: each worker takes one permit, sees the flag down and
    // leaves, so one permit per thread is enough. A worker in the middle of a job finishes it
    // first.
    mbRunning.store(false);
    for (size_t i = 0; i < mThreads.size(); ++i)
        mSemaphore.Release(1);
    Thread::WaitAll(mThreads.data(), static_cast<int>(mThreads.size()), Thread::kInfinite);
    for (Thread *thread : mThreads)
        delete thread;
    mThreads.clear();
    // Jobs the workers did not reach still run, so no set waits forever.
    for (;;) {
        Job job;
        {
            PlatformCriticalSectionLock lock(mLock);
            if (mQueued == 0)
                break;
            job = mQueue[mQueueFront];
            mQueueFront = (mQueueFront + 1) % mQueue.size();
            --mQueued;
        }
        RunJob(job);
    }
}

// The manager keeps no record of the set and does not delete it.
JobSet *JobManager_Async::CreateJobSet() { return new JobSet_Async(this); }

int32_t JobManager_Async::GetQueuedCount() {
    PlatformCriticalSectionLock lock(mLock);
    return mQueued;
}

void JobManager_Async::Enqueue(const Job &job) {
    {
        PlatformCriticalSectionLock lock(mLock);
        // Also true for a ring of size 0, so the modulo below never divides by zero. The capacity
        // goes 0, 8, 24, 56.
        if (static_cast<size_t>(mQueued) == mQueue.size()) {
            // Grow the ring, keeping the order oldest first.
            std::vector<Job, StdAllocator<Job>> grown;
            grown.reserve(mQueue.size() * 2 + 8);
            for (int32_t i = 0; i < mQueued; ++i)
                grown.push_back(mQueue[(mQueueFront + static_cast<size_t>(i)) % mQueue.size()]);
            // Fills the spare slots with default jobs, since the ring is indexed over its full
            // size.
            grown.resize(mQueue.size() * 2 + 8);
            mQueue.swap(grown);
            mQueueFront = 0;
        }
        // With 8 slots, front 6 and 3 queued, the new job lands in slot (6 + 3) % 8 = 1.
        mQueue[(mQueueFront + static_cast<size_t>(mQueued)) % mQueue.size()] = job;
        ++mQueued;
    }
    mSemaphore.Release(1);
}

uint32_t JobManager_Async::WorkerRoutine(void *argument) {
    JobManager_Async *manager = static_cast<JobManager_Async *>(argument);
    for (;;) {
        manager->mSemaphore.Wait();
        // Leaves without taking a job, even if some are queued; the manager's destructor runs
        // those.
        if (!manager->mbRunning.load())
            break;
        Job job;
        {
            PlatformCriticalSectionLock lock(manager->mLock);
            if (manager->mQueued == 0)
                continue;
            job = manager->mQueue[manager->mQueueFront];
            manager->mQueueFront = (manager->mQueueFront + 1) % manager->mQueue.size();
            --manager->mQueued;
        }
        // Run with the queue lock released, so other workers can take jobs meanwhile.
        RunJob(job);
    }
    return 0;
}

void JobManager_Async::RunJob(const Job &job) {
    uint32_t produced = 0;
    bool inflated = Inflate(job.mpSource, job.mSourceLength, job.mpDestination, job.mDestinationCapacity, &produced);
    if (job.mpProduced != nullptr)
        *job.mpProduced = produced;
    // Must come last: once the job is counted, a waiter may read the produced size or destroy the
    // set.
    job.mpSet->JobFinished(inflated);
}

bool JobManager_Async::Inflate(const void *source, uint32_t sourceLength, void *destination,
                               uint32_t destinationCapacity, uint32_t *produced) {
    if (produced != nullptr)
        *produced = 0;
    if (source == nullptr || destination == nullptr)
        return false;
    z_stream stream = {};
    stream.zalloc = &HeapZAlloc;
    stream.zfree = &HeapZFree;
    // Negative window bits select raw deflate data with no zlib header or checksum, with a 32 KB
    // window.
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    stream.next_in = static_cast<Bytef *>(const_cast<void *>(source));
    stream.avail_in = sourceLength;
    stream.next_out = static_cast<Bytef *>(destination);
    stream.avail_out = destinationCapacity;
    // One call has to do it all: a destination too small or a source cut short ends without
    // Z_STREAM_END and so answers false, though `produced` still tells how many bytes were
    // written.
    int result = inflate(&stream, Z_FINISH);
    if (produced != nullptr)
        *produced = static_cast<uint32_t>(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}
