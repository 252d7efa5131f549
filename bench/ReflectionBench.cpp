// Description lookups by name hash over 600 described types (the global list with move-to-front,
// searched through its hash index) with a realistic access mix (a few types used all the time, a
// long tail used rarely: Zipf, s = 1), under uniform access, each against a plain hash map doing
// the same lookups (its anchor). Also operation lookups with move-to-front on a type with a
// dozen operations.
// The figures do not depend on which benchmarks ran before: the 600 types are made when the
// program starts (so where they lie in memory and the size of the global index do not depend on
// what ran first), and every run first puts them at the head of the global list in one fixed
// order and makes one untimed pass over its lookup sequence.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Platform/CRT/WinCRT.h"
#include "bench/BenchAnchor.h"

namespace {

constexpr int kTypes = 600;
constexpr int kLookups = 1 << 14;

struct BenchTypes {
    std::vector<MetaClassDescription *> types;
    uint64_t firstHash = 0; // read without touching a description that may be gone
    std::vector<uint64_t> zipf;    // lookup sequence, Zipf-distributed ranks
    std::vector<uint64_t> uniform; // lookup sequence, uniform ranks

    BenchTypes() {
        for (int i = 0; i < kTypes; ++i) {
            std::string name = "class BenchDescribedType" + std::to_string(i);
            types.push_back(MetaClassDescription::NewRuntimeDescription(name.c_str()));
        }
        firstHash = types[0]->mHash;
        // Cumulative Zipf weights; rank r is the r-th most used type. Ranks map to types in a
        // scrambled order, so the hot types are spread over the initial list.
        std::vector<double> cumulative(kTypes);
        double sum = 0;
        for (int r = 0; r < kTypes; ++r)
            cumulative[r] = (sum += 1.0 / (r + 1));
        WinCRT::RandomGenerator rng(12345);
        auto uniform01 = [&] { return ((rng.Next() << 15) | rng.Next()) / double(1 << 30); };
        for (int i = 0; i < kLookups; ++i) {
            double u = uniform01() * sum;
            int r = 0;
            while (r < kTypes - 1 && cumulative[r] < u)
                ++r;
            zipf.push_back(types[(r * 7919) % kTypes]->mHash);
            uniform.push_back(types[int(uniform01() * kTypes) % kTypes]->mHash);
        }
    }
};

// An engine ended by an earlier benchmark (the demo frame's) shuts every description down, the
// runtime ones too: the types are then made again.
BenchTypes &Types() {
    static BenchTypes *sTypes = new BenchTypes();
    if (MetaClassDescription::FindByHash(sTypes->firstHash) == nullptr) {
        delete sTypes;
        sTypes = new BenchTypes();
    }
    return *sTypes;
}
// Made before main, whatever the benchmark filter.
const BenchTypes &sMadeAtStart = Types();

// The same starting state for every run: the types in a fixed order at the head of the list,
// then one pass over the sequence.
void ResetLookupState(const std::vector<uint64_t> &sequence) {
    const std::vector<MetaClassDescription *> &types = Types().types;
    for (auto it = types.rbegin(); it != types.rend(); ++it)
        MetaClassDescription::FindByHash((*it)->mHash);
    for (uint64_t hash : sequence)
        benchmark::DoNotOptimize(MetaClassDescription::FindByHash(hash));
}

void RunLookups(benchmark::State &state, const std::vector<uint64_t> &sequence) {
    ResetLookupState(sequence);
    size_t i = 0;
    for (auto _ : state) {
        MetaClassDescription *d = MetaClassDescription::FindByHash(sequence[i]);
        benchmark::DoNotOptimize(d);
        i = (i + 1) & (kLookups - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FindByHash_ZipfMix(benchmark::State &state) {
    RunLookups(state, Types().zipf);
    SetAnchor(state, "BM_FindByHash_HashMapReference/uniform:0");
}
BENCHMARK(BM_FindByHash_ZipfMix);

void BM_FindByHash_Uniform(benchmark::State &state) {
    RunLookups(state, Types().uniform);
    SetAnchor(state, "BM_FindByHash_HashMapReference/uniform:1");
}
BENCHMARK(BM_FindByHash_Uniform);

// The anchor: the same sequence (Zipf, or uniform) through a hash map.
void BM_FindByHash_HashMapReference(benchmark::State &state) {
    std::unordered_map<uint64_t, MetaClassDescription *> map;
    for (MetaClassDescription *d : Types().types)
        map.emplace(d->mHash, d);
    const std::vector<uint64_t> &sequence = state.range(0) != 0 ? Types().uniform : Types().zipf;
    for (uint64_t hash : sequence)
        benchmark::DoNotOptimize(map.find(hash));
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(sequence[i]);
        benchmark::DoNotOptimize(it);
        i = (i + 1) & (kLookups - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindByHash_HashMapReference)->ArgName("uniform")->Arg(0)->Arg(1);

// Loading alternates serialise (20) with object state (15) and the occasional other id.
void BM_GetOperation_LoadMix(benchmark::State &state) {
    InitializeIntrinsicMetaOperations();
    MetaClassDescription *d = GetMetaClassDescription<int>();
    static const int kIds[16] = {20, 20, 15, 20, 20, 15, 9, 20, 20, 15, 23, 20, 20, 15, 41, 10};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d->GetOperation(kIds[i]));
        i = (i + 1) & 15;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetOperation_LoadMix);

} // namespace
