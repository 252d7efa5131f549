// Engine containers against the standard ones: Map and Set insert and find of 100k keys against
// std::map / std::set, and DCArray appends (amortised constant time) against std::vector. Each
// pair runs the same keys in the same order; compare the per-item times of a pair for the ratio.
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

// Both the number of keys inserted and the factor in the item counts, so the per-item times stay
// right when it changes.
constexpr int kKeys = 100000;

// The same shuffled keys for every benchmark.
const std::vector<int> &Keys() {
    // Built once, on the first call, and shared by reference afterwards. The keys are distinct and
    // all leave remainder 3 when divided by 7: 3, 10, 17, up to 699996.
    static const std::vector<int> keys = [] {
        std::vector<int> k(kKeys);
        for (int i = 0; i < kKeys; ++i)
            k[i] = i * 7 + 3;
        // The fixed seed gives the same order on every run with the same standard library, and
        // shuffling keeps the trees from being filled in ascending order.
        std::shuffle(k.begin(), k.end(), std::mt19937(20240601));
        return k;
    }();
    return keys;
}

void BM_MapInsert_Engine(benchmark::State &state) {
    for (auto _ : state) {
        // Constructed inside the loop so that each iteration starts empty; destroying the filled
        // map is therefore timed too.
        Map<int, int> m;
        for (int k : Keys())
            m[k] = k;
        benchmark::DoNotOptimize(m.GetSize());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_MapInsert_Engine)->Unit(benchmark::kMillisecond);

void BM_MapInsert_Std(benchmark::State &state) {
    for (auto _ : state) {
        std::map<int, int> m;
        for (int k : Keys())
            m[k] = k;
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_MapInsert_Std)->Unit(benchmark::kMillisecond);

void BM_MapFind_Engine(benchmark::State &state) {
    // Filled before the timed loop, so only lookups are measured.
    Map<int, int> m;
    for (int k : Keys())
        m[k] = k;
    for (auto _ : state) {
        long sum = 0;
        // Each key gives one hit and one miss: k + 1 leaves remainder 4 when divided by 7, so it
        // is never a key (10 is found, 11 is not). The hit is dereferenced unchecked because every
        // key was inserted above.
        for (int k : Keys())
            sum += m.Find(k)->second + (m.Find(k + 1) == m.end() ? 0 : 1);
        benchmark::DoNotOptimize(sum);
    }
    // Two lookups per key, hence the factor 2.
    state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_MapFind_Engine)->Unit(benchmark::kMillisecond);

void BM_MapFind_Std(benchmark::State &state) {
    std::map<int, int> m;
    for (int k : Keys())
        m[k] = k;
    for (auto _ : state) {
        long sum = 0;
        for (int k : Keys())
            sum += m.find(k)->second + (m.find(k + 1) == m.end() ? 0 : 1);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_MapFind_Std)->Unit(benchmark::kMillisecond);

void BM_SetInsertFind_Engine(benchmark::State &state) {
    for (auto _ : state) {
        // Insertion and lookup share one timed pass, so the per-item time is a blend of both.
        Set<int> s;
        for (int k : Keys())
            s.Insert(k);
        int found = 0;
        for (int k : Keys())
            found += s.Contains(k) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_SetInsertFind_Engine)->Unit(benchmark::kMillisecond);

void BM_SetInsertFind_Std(benchmark::State &state) {
    for (auto _ : state) {
        // Must keep the same two passes as the engine version, or the pair's ratio means nothing.
        std::set<int> s;
        for (int k : Keys())
            s.insert(k);
        int found = 0;
        for (int k : Keys())
            found += s.count(k) != 0 ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_SetInsertFind_Std)->Unit(benchmark::kMillisecond);

// Appends of n elements: the time per element stays flat as n grows when growth is geometric.
void BM_DCArrayAppend_Engine(benchmark::State &state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        // Starts empty with no capacity reserved, so the cost of growing is part of the
        // measurement.
        DCArray<int> a;
        for (int i = 0; i < n; ++i)
            a.Add(i);
        benchmark::DoNotOptimize(a.begin());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// Runs n = 1000, 10000, 100000 and 1000000.
BENCHMARK(BM_DCArrayAppend_Engine)->RangeMultiplier(10)->Range(1000, 1000000);

void BM_DCArrayAppend_Std(benchmark::State &state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        std::vector<int> a;
        for (int i = 0; i < n; ++i)
            a.push_back(i);
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// Keep these sizes equal to the engine benchmark's, so that each n has its counterpart.
BENCHMARK(BM_DCArrayAppend_Std)->RangeMultiplier(10)->Range(1000, 1000000);

} // namespace
