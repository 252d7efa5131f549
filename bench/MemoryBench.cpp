// Benchmarks of the memory layer, each against malloc/free doing the same work (its anchor): a
// pool allocate+free pair, a pool ring of live blocks, the engine heap (malloc plus its exact
// byte count) as a pair and as a ring, string-arena churn against heap churn, and TLSF churn.
// Each iteration is one operation (or one pair), so the time column reads as ns per op.
#include "Core/Heap.h"
#include "Core/MemoryPool.h"
#include "Core/StringAllocator.h"
#include "Core/Tlsf.h"
#include "bench/BenchAnchor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <random>
#include <vector>

namespace {

void BM_PoolAllocFreePair(benchmark::State &state) {
    MemoryPool *pool = MemoryPool::FindPoolForSize(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        void *p = pool->Alloc();
        benchmark::DoNotOptimize(p);
        pool->Free(p);
    }
    state.SetItemsProcessed(state.iterations());
    SetAnchor(state, "BM_MallocFreePair/" + std::to_string(state.range(0)));
}
BENCHMARK(BM_PoolAllocFreePair)->Arg(8)->Arg(40)->Arg(192)->Arg(1024);

void BM_MallocFreePair(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = malloc(size);
        benchmark::DoNotOptimize(p);
        free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFreePair)->Arg(8)->Arg(40)->Arg(192)->Arg(1024);

// The engine heap: malloc and free plus the exact byte count of each block.
void BM_HeapAllocFreePair(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = Heap::Alloc(size);
        benchmark::DoNotOptimize(p);
        Heap::Free(p);
    }
    state.SetItemsProcessed(state.iterations());
    SetAnchor(state, "BM_MallocFreePair/" + std::to_string(state.range(0)));
}
BENCHMARK(BM_HeapAllocFreePair)->Arg(40)->Arg(192);

// Many live blocks: a ring of 4096, replacing one per iteration, so the free lists are exercised
// beyond the last-freed block.
constexpr int kRing = 4096;

void BM_PoolRing(benchmark::State &state) {
    MemoryPool *pool = MemoryPool::FindPoolForSize(static_cast<size_t>(state.range(0)));
    std::vector<void *> ring(kRing);
    for (void *&p : ring)
        p = pool->Alloc();
    std::minstd_rand random(7);
    for (auto _ : state) {
        void *&slot = ring[random() % kRing];
        pool->Free(slot);
        slot = pool->Alloc();
        benchmark::DoNotOptimize(slot);
    }
    for (void *p : ring)
        pool->Free(p);
    state.SetItemsProcessed(state.iterations());
    SetAnchor(state, "BM_MallocRing/" + std::to_string(state.range(0)));
}
BENCHMARK(BM_PoolRing)->Arg(40)->Arg(192);

void BM_MallocRing(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<void *> ring(kRing);
    for (void *&p : ring)
        p = malloc(size);
    std::minstd_rand random(7);
    for (auto _ : state) {
        void *&slot = ring[random() % kRing];
        free(slot);
        slot = malloc(size);
        benchmark::DoNotOptimize(slot);
    }
    for (void *p : ring)
        free(p);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocRing)->Arg(40)->Arg(192);

void BM_HeapRing(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<void *> ring(kRing);
    for (void *&p : ring)
        p = Heap::Alloc(size);
    std::minstd_rand random(7);
    for (auto _ : state) {
        void *&slot = ring[random() % kRing];
        Heap::Free(slot);
        slot = Heap::Alloc(size);
        benchmark::DoNotOptimize(slot);
    }
    for (void *p : ring)
        Heap::Free(p);
    state.SetItemsProcessed(state.iterations());
    SetAnchor(state, "BM_MallocRing/" + std::to_string(state.range(0)));
}
BENCHMARK(BM_HeapRing)->Arg(40)->Arg(192);

// String churn: 1024 live string buffers of 16 to 272 bytes, one replaced per iteration.
template <void *(*Alloc)(size_t), void (*Free)(void *)> void StringChurn(benchmark::State &state) {
    constexpr int kLive = 1024;
    std::vector<void *> live(kLive);
    std::minstd_rand random(11);
    for (void *&p : live)
        p = Alloc(16 + random() % 257);
    for (auto _ : state) {
        void *&slot = live[random() % kLive];
        Free(slot);
        slot = Alloc(16 + random() % 257);
        benchmark::DoNotOptimize(slot);
    }
    for (void *p : live)
        Free(p);
    state.SetItemsProcessed(state.iterations());
}

void *ArenaAlloc(size_t n) { return StringAllocator::Alloc(n); }
void ArenaFree(void *p) { StringAllocator::Free(p); }
void *HeapAlloc(size_t n) { return Heap::Alloc(n); }
void HeapFree(void *p) { Heap::Free(p); }
void *MallocAlloc(size_t n) { return malloc(n); }
void MallocFree(void *p) { free(p); }

void BM_StringArenaChurn(benchmark::State &state) {
    StringChurn<ArenaAlloc, ArenaFree>(state);
    SetAnchor(state, "BM_MallocChurnSameSizes");
}
BENCHMARK(BM_StringArenaChurn);
void BM_HeapChurnSameSizes(benchmark::State &state) {
    StringChurn<HeapAlloc, HeapFree>(state);
    SetAnchor(state, "BM_MallocChurnSameSizes");
}
BENCHMARK(BM_HeapChurnSameSizes);
void BM_MallocChurnSameSizes(benchmark::State &state) { StringChurn<MallocAlloc, MallocFree>(state); }
BENCHMARK(BM_MallocChurnSameSizes);

void BM_TlsfAllocFreePair(benchmark::State &state) {
    std::vector<char> memory(1 << 20);
    Tlsf *tlsf = Tlsf::Create(memory.data(), memory.size());
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = tlsf->Alloc(size);
        benchmark::DoNotOptimize(p);
        tlsf->Free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TlsfAllocFreePair)->Arg(24)->Arg(200)->Arg(3000);

} // namespace
