// Name hashing and checksum speed, against zlib's crc32 (the fastest checksum of the same kind
// the engine links) measured in the same run: the Symbol of a 32-byte name, and CRC-32 and the
// case-folded CRC-64 over 1 MiB. Every figure reports bytes per second and time-stamp-counter
// cycles per byte over exactly the bytes it hashes.
// "warm": the same 1 MiB every iteration (it stays in the second- or third-level cache).
// "cold": each iteration takes the next 1 MiB of a 256 MiB buffer, so its bytes come from memory.
// The portable table loop (what runs where the processor lacks carry-less multiplication) and a
// one-byte-at-a-time loop are measured too, for scale.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>
#include <x86intrin.h>
#include <zlib.h>

#include "Core/CRC.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "bench/BenchAnchor.h"

namespace {

const char kName32[] = "Module_Camera_Default_Props_32by"; // 32 characters
static_assert(sizeof(kName32) == 33);
constexpr size_t kMiB = 1 << 20;
constexpr size_t kColdBytes = 256 * kMiB;

void FillBytes(unsigned char *data, size_t n) {
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<unsigned char>(x >> 16);
    }
}

// The bytes of one iteration: the same MiB (warm), or the next MiB of the large buffer (cold).
class Source {
public:
    explicit Source(bool cold) : mCold(cold), mBytes(cold ? kColdBytes : kMiB) { FillBytes(mBytes.data(), mBytes.size()); }
    const unsigned char *Next() {
        const unsigned char *p = mBytes.data() + mAt;
        if (mCold)
            mAt = (mAt + kMiB) % kColdBytes;
        return p;
    }

private:
    bool mCold;
    std::vector<unsigned char> mBytes;
    size_t mAt = 0;
};

// Runs `hash` once per iteration over `bytesPerIteration` bytes and reports bytes per second and
// time-stamp-counter cycles per byte.
template <class Hash> void RunHashBenchmark(benchmark::State &state, size_t bytesPerIteration, Hash hash) {
    const uint64_t start = __rdtsc();
    for (auto _ : state) {
        auto result = hash();
        benchmark::DoNotOptimize(result);
    }
    const uint64_t cycles = __rdtsc() - start;
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(bytesPerIteration);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["cycles/byte"] = bytes > 0 ? static_cast<double>(cycles) / bytes : 0.0;
}

// ---- A 32-byte name --------------------------------------------------------------------------

void BM_SymbolOf32ByteName(benchmark::State &state) {
    const char *name = kName32;
    benchmark::DoNotOptimize(name);
    RunHashBenchmark(state, 32, [name] { return Symbol(name); });
    SetAnchor(state, "BM_ZlibCrc32Of32Bytes");
}
BENCHMARK(BM_SymbolOf32ByteName);

void BM_SymbolOf32ByteString(benchmark::State &state) {
    const String name(kName32, 32);
    RunHashBenchmark(state, 32, [&name] { return Symbol(name); });
    SetAnchor(state, "BM_ZlibCrc32Of32Bytes");
}
BENCHMARK(BM_SymbolOf32ByteString);

void BM_ZlibCrc32Of32Bytes(benchmark::State &state) {
    const char *name = kName32;
    benchmark::DoNotOptimize(name);
    RunHashBenchmark(state, 32, [name] { return crc32(0, reinterpret_cast<const Bytef *>(name), 32); });
}
BENCHMARK(BM_ZlibCrc32Of32Bytes);

// The engine's CRC-32 of a short text (it keeps table slicing there: zlib starts slowly).
void BM_Crc32Of32Bytes(benchmark::State &state) {
    const char *name = kName32;
    benchmark::DoNotOptimize(name);
    RunHashBenchmark(state, 32, [name] { return CRC32(0, name, 32); });
    SetAnchor(state, "BM_ZlibCrc32Of32Bytes");
}
BENCHMARK(BM_Crc32Of32Bytes);

// ---- 1 MiB -----------------------------------------------------------------------------------

void BM_ZlibCrc32Of1MiB(benchmark::State &state) {
    Source source(state.range(0) != 0);
    RunHashBenchmark(state, kMiB, [&source] { return crc32(0, source.Next(), kMiB); });
}
BENCHMARK(BM_ZlibCrc32Of1MiB)->ArgName("cold")->Arg(0)->Arg(1);

void BM_Crc32Of1MiB(benchmark::State &state) {
    Source source(state.range(0) != 0);
    RunHashBenchmark(state, kMiB, [&source] { return CRC32(0, source.Next(), kMiB); });
    SetAnchor(state, std::string("BM_ZlibCrc32Of1MiB/cold:") + (state.range(0) != 0 ? "1" : "0"));
}
BENCHMARK(BM_Crc32Of1MiB)->ArgName("cold")->Arg(0)->Arg(1);

// The Symbol hash over 1 MiB: case-folded CRC-64, the path the processor supports.
void BM_Crc64FoldCaseOf1MiB(benchmark::State &state) {
    Source source(state.range(0) != 0);
    RunHashBenchmark(state, kMiB, [&source] { return CRC64FoldCase(0, source.Next(), kMiB); });
    SetAnchor(state, std::string("BM_ZlibCrc32Of1MiB/cold:") + (state.range(0) != 0 ? "1" : "0"));
}
BENCHMARK(BM_Crc64FoldCaseOf1MiB)->ArgName("cold")->Arg(0)->Arg(1);

// The same without folding (CRC64), warm.
void BM_Crc64Of1MiB(benchmark::State &state) {
    Source source(false);
    RunHashBenchmark(state, kMiB, [&source] { return CRC64(0, source.Next(), kMiB); });
    SetAnchor(state, "BM_ZlibCrc32Of1MiB/cold:0");
}
BENCHMARK(BM_Crc64Of1MiB);

// The fallback of processors without carry-less multiplication, warm.
void BM_Crc64FoldCasePortableOf1MiB(benchmark::State &state) {
    Source source(false);
    RunHashBenchmark(state, kMiB, [&source] { return Crc64Impl::Portable(0, source.Next(), kMiB, true); });
    SetAnchor(state, "BM_ZlibCrc32Of1MiB/cold:0");
}
BENCHMARK(BM_Crc64FoldCasePortableOf1MiB);

// One byte at a time through the standard table, warm: the loop every faster form replaces.
void BM_Crc32Of1MiBByteLoop(benchmark::State &state) {
    Source source(false);
    const uint32_t *table = kCrc32Tables.t[0];
    RunHashBenchmark(state, kMiB, [&source, table] {
        const unsigned char *p = source.Next();
        uint32_t c = ~0u;
        for (size_t i = 0; i < kMiB; ++i)
            c = (c >> 8) ^ table[(c ^ p[i]) & 0xFF];
        return ~c;
    });
    SetAnchor(state, "BM_ZlibCrc32Of1MiB/cold:0");
}
BENCHMARK(BM_Crc32Of1MiBByteLoop);

} // namespace
