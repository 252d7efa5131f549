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
// Its anchor, BM_MetaStreamHandReadReused, reads the same stream into the same kept array with
// code written for this one record type: the class-table check once per stream, the whole body
// in one read, then plain loads with every count and length bounded, no type descriptions. The
// ratio of the two is what the generic, description-driven read costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "bench/BenchAnchor.h"
#include "bench/HandParser.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "bench/HeldWorld.h"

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
    bench_world::ReleaseHeldWorld(); // no other world's files beside this one's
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

// The hand-written decoder of the anchor: the layout of DCArray<BenchRecord> spelled out. It
// checks the record type's version once, takes the whole body from the stream in one read (the
// stream deciphers a scrambled file), then parses it with plain loads, bounding every count and
// length by the bytes left, as any reader of stored bytes must (bench/HandParser.h).
bool HandReadStream(bool scrambled, DCArray<BenchRecord> &into, std::vector<uint8_t> &body) {
    MetaStream stream;
    if (!stream.Open(FileName(scrambled), MetaStream::eMetaStream_Read))
        return false;
    MetaClassDescription *recordDesc = GetMetaClassDescription<BenchRecord>();
    const MetaStream::ClassEntry *entry = stream.GetVersionInfo(recordDesc);
    if (entry == nullptr || entry->mVersionCrc != SerializedVersionInfo::Retrieve(recordDesc)->mVersionCrc)
        return false;
    const bool blocks = stream.HasTrackInfo(), debugStrings = stream.HasDebugStrings();
    body.resize(stream.GetBytesLeft());
    if (stream.ReadBytes(body.data(), static_cast<uint32_t>(body.size())) != body.size())
        return false;
    HandParser in(body.data(), body.size());
    const int32_t count = in.Int();
    // Every record takes at least 16 + 8 + 4 + 4 + 1 bytes.
    if (count < 0 || static_cast<size_t>(count) * 33 > in.Left())
        return false;
    if (into.mCapacity - into.mSize < count && !into.GrowBy(count - (into.mCapacity - into.mSize)))
        return false;
    for (int32_t i = 0; i < count && in.Ok(); ++i) {
        BenchRecord *r = into.Emplace();
        in.Take(&r->mId, 4);
        in.Take(&r->mX, 4);
        in.Take(&r->mY, 4);
        in.Take(&r->mZ, 4);
        if (blocks)
            in.Int();
        const int32_t length = in.Int();
        if (const uint8_t *chars = in.Span(length)) {
            const void *zero = std::memchr(chars, 0, static_cast<size_t>(length));
            r->mName.assign(reinterpret_cast<const char *>(chars),
                            zero != nullptr ? static_cast<const uint8_t *>(zero) - chars : length);
        }
        in.Take(&r->mTag.mCrc64, 8);
        if (debugStrings)
            in.Span(in.Int());
        if (blocks)
            in.Int();
        const int32_t samples = in.Int();
        if (const uint8_t *values = in.Span(samples < 0 || samples > (1 << 28) ? -1 : samples * 4)) {
            DCArray<int32_t> &array = r->mSamples;
            if (samples > 0) {
                if (array.mCapacity - array.mSize < samples && !array.GrowBy(samples - (array.mCapacity - array.mSize)))
                    return false;
                std::memcpy(array.mpStorage + array.mSize, values, static_cast<size_t>(samples) * 4);
                array.mSize += samples;
            }
        }
        char active = '0';
        in.Take(&active, 1);
        r->mbActive = active == '1';
    }
    return in.Ok() && into.GetSize() == Records().GetSize();
}

// Timed reads into a new array each run, or (`reuse`) into one array emptied before each run
// and read into once, untimed, before the first, so its storage has been touched.
void ReadBenchmark(benchmark::State &state, bool reuse) {
    const bool scrambled = state.range(0) != 0;
    bench_world::ReleaseHeldWorld(); // no other world's files beside this one's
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
void BM_MetaStreamReadReused(benchmark::State &state) {
    ReadBenchmark(state, true);
    SetAnchor(state, std::string("BM_MetaStreamHandReadReused/scrambled:") + (state.range(0) != 0 ? "1" : "0") +
                         "/iterations:3");
}

// The anchor: the same reads into a kept array by the hand-written decoder.
void BM_MetaStreamHandReadReused(benchmark::State &state) {
    const bool scrambled = state.range(0) != 0;
    bench_world::ReleaseHeldWorld(); // no other world's files beside this one's
    MemoryFileSystem fs;
    DCArray<BenchRecord> kept;
    std::vector<uint8_t> body;
    if (!WriteStream(scrambled) || !HandReadStream(scrambled, kept, body)) {
        state.SkipWithError("writing or the first reading failed");
        return;
    }
    // Both decoders must build the same records.
    DCArray<BenchRecord> generic;
    if (!ReadStream(scrambled, generic) || generic.GetSize() != kept.GetSize()) {
        state.SkipWithError("the generic read failed");
        return;
    }
    for (int32_t i = 0; i < kept.GetSize(); ++i) {
        const BenchRecord &a = kept[i], &b = generic[i];
        if (a.mId != b.mId || a.mX != b.mX || a.mName != b.mName || a.mTag != b.mTag ||
            a.mSamples.GetSize() != b.mSamples.GetSize() || a.mbActive != b.mbActive ||
            (a.mSamples.GetSize() > 0 && a.mSamples[a.mSamples.GetSize() - 1] != b.mSamples[b.mSamples.GetSize() - 1])) {
            state.SkipWithError("the hand decoder built different records");
            return;
        }
    }
    double seconds = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        kept.Clear();
        if (!HandReadStream(scrambled, kept, body))
            state.SkipWithError("reading failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Report(state, fs.mDirectory.Get(FileName(scrambled)).size(), seconds);
}

BENCHMARK(BM_MetaStreamWrite)->ArgName("scrambled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MetaStreamRead)->ArgName("scrambled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
// The comparison with the anchor is the goal of the stream's speed work: repeated, and judged
// by the median, so that one disturbed run on a shared machine does not decide it.
BENCHMARK(BM_MetaStreamReadReused)->ArgName("scrambled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MetaStreamHandReadReused)->ArgName("scrambled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
