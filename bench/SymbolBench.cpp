// Name hashing and checksum speed: the Symbol of a 32-byte name and CRC-32 / CRC-64 over 1 MiB,
// each with bytes per second and an estimate of processor cycles per byte from the time-stamp
// counter. A one-byte-at-a-time table loop is measured alongside as the baseline that the sliced
// routines replace.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>
#include <x86intrin.h>

#include "Core/CRC.h"
#include "Core/String.h"
#include "Core/Symbol.h"

namespace {

const char kName32[] = "Module_Camera_Default_Props_32b"; // 31 characters + NUL
static_assert(sizeof(kName32) == 32);

std::vector<unsigned char> MakeMiB() {
    std::vector<unsigned char> data(1 << 20);
    uint32_t x = 12345;
    for (auto &b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return data;
}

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

void BM_SymbolOf32ByteName(benchmark::State &state) {
    const char *name = kName32;
    benchmark::DoNotOptimize(name);
    RunHashBenchmark(state, 32, [name] { return Symbol(name); });
}
BENCHMARK(BM_SymbolOf32ByteName);

void BM_SymbolOf32ByteString(benchmark::State &state) {
    const String name(kName32, 32);
    RunHashBenchmark(state, 32, [&name] { return Symbol(name); });
}
BENCHMARK(BM_SymbolOf32ByteString);

void BM_Crc32Of1MiB(benchmark::State &state) {
    const std::vector<unsigned char> data = MakeMiB();
    RunHashBenchmark(state, data.size(), [&data] { return CRC32(0, data.data(), data.size()); });
}
BENCHMARK(BM_Crc32Of1MiB);

void BM_Crc64Of1MiB(benchmark::State &state) {
    const std::vector<unsigned char> data = MakeMiB();
    RunHashBenchmark(state, data.size(), [&data] { return CRC64FoldCase(0, data.data(), data.size()); });
}
BENCHMARK(BM_Crc64Of1MiB);

// The byte loop the sliced version must beat.
void BM_Crc32Of1MiBByteLoop(benchmark::State &state) {
    const std::vector<unsigned char> data = MakeMiB();
    const uint32_t *table = kCrc32Tables.t[0];
    RunHashBenchmark(state, data.size(), [&data, table] {
        uint32_t c = ~0u;
        for (unsigned char b : data)
            c = (c >> 8) ^ table[(c ^ b) & 0xFF];
        return ~c;
    });
}
BENCHMARK(BM_Crc32Of1MiBByteLoop);

} // namespace
