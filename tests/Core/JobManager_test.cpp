// Tests of the job manager: workers per processor, parallel raw inflate of many blocks, waiting
// semantics of job sets, inline blocks, failures and shutdown.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Core/JobManager.h"

namespace {

// Raw deflate (window bits -15, level 9) of our own, to make test blocks.
std::vector<uint8_t> Deflate(const std::vector<uint8_t> &input) {
    // Z_FINISH must end the stream in this single call, so the output starts at deflateBound plus
    // 16 spare bytes. With less room deflate could stop early and return something other than
    // Z_STREAM_END.
    z_stream stream = {};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(input.size())) + 16);
    stream.next_in = const_cast<Bytef *>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The buffer is cut from its worst-case size to the bytes really written, because callers pass
    // its size() as the length of the compressed input.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::vector<uint8_t> BlockContent(size_t size, uint32_t seed) {
    // Compressible but not trivial: runs of a few symbols with noise.
    std::vector<uint8_t> bytes(size);
    // The same seed gives the same bytes on each run. The top four seed bits give 0 to 15 and the
    // run number, which changes every 97 bytes, adds 0 to 6, so each byte lies between 'a' and
    // 'v'.
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>((seed >> 28) + 'a' + (i / 97) % 7);
    }
    return bytes;
}

TEST(JobManager, InflatesAKnownStreamLikePythonsZlib) {
    // zlib.compressobj(9, zlib.DEFLATED, -15) of the sentence below repeated four times.
    const uint8_t stream[] = {0x0B, 0xC9, 0x48, 0x55, 0x28, 0x2C, 0xCD, 0x4C, 0xCE, 0x56, 0x48, 0x2A, 0xCA,
                              0x2F, 0xCF, 0x53, 0x48, 0xCB, 0xAF, 0x50, 0xC8, 0x2A, 0xCD, 0x2D, 0x28, 0x56,
                              0xC8, 0x2F, 0x4B, 0x2D, 0x52, 0x28, 0x01, 0x4A, 0xE7, 0x24, 0x56, 0x55, 0x2A,
                              0xA4, 0xE4, 0xA7, 0xEB, 0x29, 0x84, 0x0C, 0x0E, 0xC5, 0x00};
    std::string expected;
    for (int i = 0; i < 4; ++i)
        expected += "The quick brown fox jumps over the lazy dog. ";
    JobManager_Async manager(2);
    std::unique_ptr<JobSet> set(manager.CreateJobSet());
    std::vector<char> out(expected.size());
    // The job writes its byte count here from a worker, so this variable, like the input and
    // output buffers, has to outlive Wait.
    uint32_t produced = 0;
    // Reset announces how many blocks the round expects and comes before the first AddJob.
    set->Reset(1);
    set->AddJob(stream, sizeof stream, out.data(), static_cast<uint32_t>(out.size()), &produced);
    EXPECT_TRUE(set->Wait());
    EXPECT_EQ(produced, expected.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), expected);
}

TEST(JobManager, ManyBlocksInflateInParallelToTheOriginalBytes) {
    const int kBlocks = 96;
    const size_t kBlockSize = 0x10000;
    std::vector<std::vector<uint8_t>> originals, compressed;
    for (int i = 0; i < kBlocks; ++i) {
        // Lengths shrink by 13 bytes per block, from 65536 down to 64301, and each block has its
        // own seed. A result written to the wrong destination would therefore show up in the
        // comparison.
        originals.push_back(BlockContent(kBlockSize - static_cast<size_t>(i) * 13, static_cast<uint32_t>(i) + 1));
        compressed.push_back(Deflate(originals.back()));
    }
    // One worker runs the blocks through a single thread and four let them overlap; both must give
    // the same bytes.
    for (int workers : {1, 4}) {
        JobManager_Async manager(workers);
        EXPECT_EQ(manager.GetWorkerCount(), workers);
        std::unique_ptr<JobSet> set(manager.CreateJobSet());
        // All destinations are allocated before the first job, since workers write through raw
        // pointers that a later reallocation would leave dangling. Each is a full 65536 bytes, so
        // only the original length is compared below.
        std::vector<std::vector<uint8_t>> out(kBlocks, std::vector<uint8_t>(kBlockSize, 0));
        set->Reset(kBlocks);
        for (int i = 0; i < kBlocks; ++i)
            set->AddJob(compressed[i].data(), static_cast<uint32_t>(compressed[i].size()), out[i].data(),
                        static_cast<uint32_t>(out[i].size()));
        EXPECT_TRUE(set->Wait());
        // Wait returned: every destination is complete.
        for (int i = 0; i < kBlocks; ++i)
            ASSERT_EQ(0, std::memcmp(out[i].data(), originals[i].data(), originals[i].size())) << "block " << i;
        // Pending is the expected count less the finished blocks: 96 - 96 = 0.
        EXPECT_EQ(static_cast<JobSet_Async *>(set.get())->GetPending(), 0);
    }
}

TEST(JobManager, WaitingSemantics) {
    JobManager_Async manager(2);
    std::unique_ptr<JobSet> owned(manager.CreateJobSet());
    // static_cast checks nothing at run time, so this relies on JobManager_Async creating
    // JobSet_Async objects.
    JobSet_Async *set = static_cast<JobSet_Async *>(owned.get());

    // Reset(0) then Wait returns at once.
    set->Reset(0);
    EXPECT_TRUE(set->Wait());

    // All blocks inline: completes without any worker.
    set->Reset(3);
    // Each RunInline accounts for one expected block on the calling thread, taking pending from 3
    // to 0 with no job queued.
    set->RunInline();
    set->RunInline();
    set->RunInline();
    EXPECT_TRUE(set->Wait());
    EXPECT_EQ(set->GetPending(), 0);

    // Fewer submitted than expected: Wait returns once the submitted ones ended.
    std::vector<uint8_t> original = BlockContent(5000, 9);
    std::vector<uint8_t> packed = Deflate(original);
    std::vector<uint8_t> out(5000);
    // Four blocks are expected but one is submitted. Wait must follow the submitted count, because
    // waiting for pending to reach zero would never end; afterwards submitted is 1 and pending 4 -
    // 1 = 3.
    set->Reset(4);
    set->AddJob(packed.data(), static_cast<uint32_t>(packed.size()), out.data(), 5000);
    EXPECT_TRUE(set->Wait());
    EXPECT_EQ(out, original);
    EXPECT_EQ(set->GetSubmitted(), 1);
    EXPECT_EQ(set->GetPending(), 3);

    // More submitted than expected: Wait still covers every one of them.
    std::vector<std::vector<uint8_t>> outs(6, std::vector<uint8_t>(5000));
    // The last round ended with three blocks pending, and Reset still starts a new one. Six jobs
    // now follow an expected count of two, so a Wait that stopped after two could return while
    // workers were still writing.
    set->Reset(2);
    // The jobs share one read-only input, but each has its own destination.
    for (auto &o : outs)
        set->AddJob(packed.data(), static_cast<uint32_t>(packed.size()), o.data(), 5000);
    EXPECT_TRUE(set->Wait());
    for (auto &o : outs)
        EXPECT_EQ(o, original);
}

TEST(JobManager, FailedInflationIsReportedAndTheSetStillCompletes) {
    JobManager_Async manager(2);
    std::unique_ptr<JobSet> owned(manager.CreateJobSet());
    JobSet_Async *set = static_cast<JobSet_Async *>(owned.get());
    std::vector<uint8_t> original = BlockContent(4000, 3);
    std::vector<uint8_t> packed = Deflate(original);
    // One good job runs beside three that fail in different ways: input cut in half, a destination
    // of 100 bytes for 4000, and bytes that are no deflate stream. Failed blocks must still count
    // as finished, or Wait would hang.
    std::vector<uint8_t> good(4000), truncated(4000), tooSmall(100), garbage(4000);
    const uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x12};
    set->Reset(4);
    set->AddJob(packed.data(), static_cast<uint32_t>(packed.size()), good.data(), 4000);
    set->AddJob(packed.data(), static_cast<uint32_t>(packed.size() / 2), truncated.data(), 4000);
    uint32_t produced = 0;
    set->AddJob(packed.data(), static_cast<uint32_t>(packed.size()), tooSmall.data(), 100, &produced);
    set->AddJob(junk, sizeof junk, garbage.data(), 4000);
    EXPECT_FALSE(set->Wait());
    EXPECT_EQ(set->GetFailedCount(), 3);
    EXPECT_EQ(good, original);
    // The count is reported for a failed job too: 100 bytes were written before the room ran out.
    EXPECT_EQ(produced, 100u) << "a full destination stops the stream";
    set->Reset(1);
    EXPECT_EQ(set->GetFailedCount(), 0) << "Reset starts a clean round";
}

TEST(JobManager, ZeroProcessorsStillGetOneWorker) {
    // Zero and negative counts are both raised to one, since with no worker a queued job would
    // never run.
    JobManager_Async none(0), negative(-3);
    EXPECT_EQ(none.GetWorkerCount(), 1);
    EXPECT_EQ(negative.GetWorkerCount(), 1);
    JobManager_Async fromPlatform;
    // The default constructor picks the count itself, so only the lower bound can be tested.
    EXPECT_GE(fromPlatform.GetWorkerCount(), 1);
}

TEST(JobManager, DestroyingTheManagerEndsWorkersAndFinishesQueuedJobs) {
    std::vector<uint8_t> original = BlockContent(0x10000, 5);
    std::vector<uint8_t> packed = Deflate(original);
    std::vector<std::vector<uint8_t>> outs(64, std::vector<uint8_t>(0x10000));
    // With a single worker and 64 blocks of 64 KiB, most of the queue is likely still waiting when
    // the manager is destroyed.
    auto manager = std::make_unique<JobManager_Async>(1);
    std::unique_ptr<JobSet> set(manager->CreateJobSet());
    set->Reset(64);
    for (auto &o : outs)
        set->AddJob(packed.data(), static_cast<uint32_t>(packed.size()), o.data(), 0x10000);
    // The set outlives its manager here, so Wait and the set's own destructor must work without
    // it. The destructor has to drain the queue; dropped jobs would leave Wait blocked or outputs
    // unfilled.
    manager.reset();
    EXPECT_TRUE(set->Wait()) << "jobs left in the queue ran during shutdown";
    for (auto &o : outs)
        ASSERT_EQ(o, original);

    // These workers never get a job. Leaving the scope must wake and end them, or the test would
    // hang.
    JobManager_Async idle(3);
    EXPECT_TRUE(idle.IsRunning());
}

} // namespace
