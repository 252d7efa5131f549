// Job-manager benchmark: inflating 64 MiB held as 1024 raw-deflate blocks of 64 KiB with 1, 2
// and 4 workers. The speed-up over one worker should approach min(workers, cores).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <memory>
#include <vector>

#include "Core/JobManager.h"

namespace {

// Compressed input and one shared output buffer, prepared once so that the benchmark times only
// the jobs.
struct Blocks {
    static constexpr size_t kBlockSize = 64 << 10;
    static constexpr int kBlockCount = 1024;
    std::vector<std::vector<uint8_t>> compressed;
    std::vector<uint8_t> output;

    Blocks() : output(kBlockSize * kBlockCount) {
        uint32_t seed = 12345;
        std::vector<uint8_t> block(kBlockSize);
        for (int b = 0; b < kBlockCount; ++b) {
            for (size_t i = 0; i < kBlockSize; ++i) {
                // Unsigned arithmetic wraps, and the seed runs on from block to block, so the
                // blocks differ yet are the same in every run.
                seed = seed * 1664525u + 1013904223u;
                // The top three bits add 0 to 7 and the position adds 0 to 4, giving letters 'a'
                // to 'l' that deflate can shrink.
                block[i] = static_cast<uint8_t>('a' + (seed >> 29) + (i / 61) % 5);
            }
            z_stream stream = {};
            // Negative window bits select raw deflate, with no zlib header or checksum.
            deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            // With room for the worst case, a single deflate call with Z_FINISH can complete the
            // block.
            std::vector<uint8_t> out(deflateBound(&stream, kBlockSize));
            stream.next_in = block.data();
            stream.avail_in = static_cast<uInt>(kBlockSize);
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, Z_FINISH);
            out.resize(stream.total_out);
            deflateEnd(&stream);
            compressed.push_back(std::move(out));
        }
    }
};

Blocks &TestBlocks() {
    static Blocks blocks;
    return blocks;
}

void BM_ParallelInflate64MiB(benchmark::State &state) {
    Blocks &blocks = TestBlocks();
    JobManager_Async manager(static_cast<int32_t>(state.range(0)));
    std::unique_ptr<JobSet> set(manager.CreateJobSet());
    for (auto _ : state) {
        set->Reset(Blocks::kBlockCount);
        // Each job writes its own 64 KiB slice (block 3 starts at byte 196608), so workers never
        // share output bytes.
        for (int b = 0; b < Blocks::kBlockCount; ++b)
            set->AddJob(blocks.compressed[b].data(), static_cast<uint32_t>(blocks.compressed[b].size()),
                        blocks.output.data() + b * Blocks::kBlockSize, Blocks::kBlockSize);
        if (!set->Wait())
            state.SkipWithError("inflate failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Blocks::kBlockSize) * Blocks::kBlockCount);
    state.counters["workers"] = static_cast<double>(manager.GetWorkerCount());
}
// Wall-clock time is used because the work happens on worker threads, which the calling thread's
// CPU time would miss.
BENCHMARK(BM_ParallelInflate64MiB)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
