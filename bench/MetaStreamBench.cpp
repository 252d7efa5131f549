// Meta-stream throughput: writing and reading a stream of about 50 MB holding an array of a
// described record type (numbers, a String, a Symbol and a small array per record), in the
// scrambled form the engine writes and in the plain form. Streams live in a memory directory,
// so the numbers are the stream's own cost. Each run reports MB/s (bytes_per_second) and
// "x_memcpy": its time divided by the time of one memcpy of the same bytes, the floor that a
// read bound by copying alone would reach.
// BM_MetaStreamRead builds a new array of records each run, so it also pays for the first touch
// of about 50 MB of fresh memory (page faults, which on some machines cost far more than the
// stream); BM_MetaStreamReadReused reads into one array whose storage stays between runs,
// which leaves the stream's own cost and the records' small allocations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

using namespace metastream_test;

namespace {

struct BenchRecord {
    int32_t mId = 0;
    float mX = 0.0f, mY = 0.0f, mZ = 0.0f;
    String mName;
    Symbol mTag;
    DCArray<int32_t> mSamples;
    bool mbActive = false;

    static constexpr const char kMetaTypeName[] = "struct BenchRecord";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sId, sX, sY, sZ, sName, sTag, sSamples, sActive;
        static const BenchRecord probe;
        auto at = [](const void *member) {
            return static_cast<int32_t>(static_cast<const char *>(member) - reinterpret_cast<const char *>(&probe));
        };
        sId.Init("mId", at(&probe.mId), &GetMetaClassDescription<int32_t>);
        sX.Init("mX", at(&probe.mX), &GetMetaClassDescription<float>);
        sY.Init("mY", at(&probe.mY), &GetMetaClassDescription<float>);
        sZ.Init("mZ", at(&probe.mZ), &GetMetaClassDescription<float>);
        sName.Init("mName", at(&probe.mName), &GetMetaClassDescription<String>);
        sTag.Init("mTag", at(&probe.mTag), &GetMetaClassDescription<Symbol>);
        sSamples.Init("mSamples", at(&probe.mSamples), &GetMetaClassDescription<DCArray<int32_t>>);
        sActive.Init("mbActive", at(&probe.mbActive), &GetMetaClassDescription<bool>);
        for (MetaMemberDescription *m : {&sId, &sX, &sY, &sZ, &sName, &sTag, &sSamples, &sActive})
            pDesc->AddMember(m);
    }
};

constexpr size_t kTargetBytes = 50u << 20;

// The records: about 104 stream bytes each, enough for kTargetBytes.
const DCArray<BenchRecord> &Records() {
    static const DCArray<BenchRecord> *records = [] {
        auto *r = new DCArray<BenchRecord>();
        const int32_t count = static_cast<int32_t>(kTargetBytes / 104);
        r->GrowBy(count);
        for (int32_t i = 0; i < count; ++i) {
            BenchRecord *b = r->Emplace();
            b->mId = i;
            b->mX = static_cast<float>(i) * 0.5f;
            b->mY = -b->mX;
            b->mZ = 1.0f;
            b->mName = "record_name";
            b->mTag = Symbol(static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull);
            for (int32_t s = 0; s < 12; ++s)
                b->mSamples.Add(i ^ s);
            b->mbActive = (i & 1) != 0;
        }
        return r;
    }();
    return *records;
}

const char *FileName(bool scrambled) { return scrambled ? "bench_scrambled.test" : "bench_plain.test"; }

bool WriteStream(bool scrambled) {
    MetaStream stream;
    if (!stream.Open(String("M:\\") + FileName(scrambled), MetaStream::eMetaStream_Write))
        return false;
    stream.SetScrambled(scrambled);
    PerformMetaSerialize(const_cast<DCArray<BenchRecord> *>(&Records()), &stream);
    return stream.Close();
}

// Seconds of one memcpy of n bytes (the best of several runs).
double MemcpySeconds(size_t n) {
    std::vector<char> from(n, 'x'), to(n);
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds < best)
            best = seconds;
    }
    return best;
}

void Report(benchmark::State &state, size_t bytes, double seconds) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    double perRun = seconds / static_cast<double>(state.iterations());
    state.counters["x_memcpy"] = perRun / MemcpySeconds(bytes);
    state.counters["MB"] = static_cast<double>(bytes) / (1 << 20);
}

void BM_MetaStreamWrite(benchmark::State &state) {
    const bool scrambled = state.range(0) != 0;
    MemoryFileSystem fs; // the file system of this run; the file lands in its memory directory
    Records();
    double seconds = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!WriteStream(scrambled))
            state.SkipWithError("writing failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Report(state, fs.mDirectory.Get(FileName(scrambled)).size(), seconds);
}

// Reads the whole stream into `into` (appending); answers whether it came back whole.
bool ReadStream(bool scrambled, DCArray<BenchRecord> &into) {
    MetaStream stream;
    return stream.Open(FileName(scrambled), MetaStream::eMetaStream_Read) &&
           PerformMetaSerialize(&into, &stream) == eMetaOpSucceed && into.GetSize() == Records().GetSize();
}

// Timed reads into a new array each run, or (`reuse`) into one array emptied before each run
// and read into once, untimed, before the first, so its storage has been touched.
void ReadBenchmark(benchmark::State &state, bool reuse) {
    const bool scrambled = state.range(0) != 0;
    MemoryFileSystem fs;
    DCArray<BenchRecord> kept;
    if (!WriteStream(scrambled) || (reuse && !ReadStream(scrambled, kept))) {
        state.SkipWithError("writing or the first reading failed");
        return;
    }
    double seconds = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bool ok;
        if (reuse) {
            kept.Clear();
            ok = ReadStream(scrambled, kept);
        } else {
            DCArray<BenchRecord> read;
            ok = ReadStream(scrambled, read);
        }
        if (!ok)
            state.SkipWithError("reading failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Report(state, fs.mDirectory.Get(FileName(scrambled)).size(), seconds);
}

void BM_MetaStreamRead(benchmark::State &state) { ReadBenchmark(state, false); }
void BM_MetaStreamReadReused(benchmark::State &state) { ReadBenchmark(state, true); }

BENCHMARK(BM_MetaStreamWrite)->ArgName("scrambled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MetaStreamRead)->ArgName("scrambled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MetaStreamReadReused)->ArgName("scrambled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
