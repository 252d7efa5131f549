// Resource speed: RetrieveObject over 20,000 filed names with a realistic mix of hits (names
// asked for in their own and in other capitalisations) and misses (names no type claims),
// beside the same names lower-cased and found in a std::unordered_map; the
// per-load ManageMemory check when nothing needs reclaiming; property-key reads through three
// levels of parents next to a std::unordered_map lookup; and the dispatch of 10,000 changed sets
// with one callback each in one frame.
#include <benchmark/benchmark.h>

#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchAnchor.h"
#include "Core/Containers/Function.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kNames = 20000;

String FiledName(int i) {
    static const char *const kKinds[] = {"scene_", "module_", "agent_", "dialog_props_"};
    return String((std::string(kKinds[i % 4]) + std::to_string(i) + ".prop").c_str());
}

// The lookup list over the 20,000 filed names: 70% exact hits, 20% hits in capitals, 10%
// misses (an extension no type claims).
std::vector<String> MakeLookups() {
    std::vector<String> lookups;
    uint32_t x = 7;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245u + 12345u;
        const int which = static_cast<int>((x >> 8) % kNames);
        const int kind = static_cast<int>((x >> 4) % 10);
        String name = FiledName(which);
        if (kind < 2)
            name.ToUpper();
        else if (kind == 2)
            name = String((std::string("missing_") + std::to_string(which) + ".nothing").c_str());
        lookups.push_back(name);
    }
    return lookups;
}

// 20,000 filed property-set names and the lookup list.
struct Names {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    ObjCacheMgr cache;
    std::vector<HandleBase> held;
    std::vector<String> lookups = MakeLookups();
    Names() {
        MetaClassDescription *type = GetMetaClassDescription<PropertySet>();
        held.reserve(kNames);
        for (int i = 0; i < kNames; ++i)
            held.push_back(cache.RetrieveObject(FiledName(i), type));
    }
};

void BM_RetrieveObject20k(benchmark::State &state) {
    Names names;
    size_t next = 0;
    for (auto _ : state) {
        HandleBase found = names.cache.RetrieveObject(names.lookups[next], nullptr);
        benchmark::DoNotOptimize(found.GetHandleObjectInfo());
        next = (next + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
    SetAnchor(state, "BM_LowerCasedNamesInUnorderedMap20k");
}
BENCHMARK(BM_RetrieveObject20k);

// The anchor: the same 20,000 names lower-cased as keys of a std::unordered_map, asked with the
// same lookup list; each asked name is lower-cased (into a kept buffer) before it is found.
void BM_LowerCasedNamesInUnorderedMap20k(benchmark::State &state) {
    std::unordered_map<std::string, void *> map;
    std::vector<int> objects(kNames);
    for (int i = 0; i < kNames; ++i) {
        String name = FiledName(i);
        name.ToLower();
        map.emplace(std::string(name.c_str()), &objects[static_cast<size_t>(i)]);
    }
    std::vector<std::string> lookups;
    for (const String &name : MakeLookups())
        lookups.emplace_back(name.c_str());
    std::string lowered;
    size_t next = 0;
    for (auto _ : state) {
        const std::string &asked = lookups[next];
        lowered.assign(asked);
        for (char &c : lowered)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto found = map.find(lowered);
        benchmark::DoNotOptimize(found == map.end() ? nullptr : found->second);
        next = (next + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LowerCasedNamesInUnorderedMap20k);

void BM_ManageMemoryWithNothingToReclaim(benchmark::State &state) {
    bench_world::ReleaseHeldWorld(); // no other world's cache beside this one's
    ObjCacheMgr cache;
    for (auto _ : state)
        cache.ManageMemory();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManageMemoryWithNothingToReclaim);

// child -> p1 -> p2 -> p3, 32 keys of their own at every level.
struct ThreeLevels {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    ObjCacheMgr cache;
    Handle<PropertySet> child = CreateRuntimePropertySet("child.prop");
    Handle<PropertySet> p1 = CreateRuntimePropertySet("p1.prop");
    Handle<PropertySet> p2 = CreateRuntimePropertySet("p2.prop");
    Handle<PropertySet> p3 = CreateRuntimePropertySet("p3.prop");
    ThreeLevels() {
        PropertySet *levels[] = {child.GetObject(), p1.GetObject(), p2.GetObject(), p3.GetObject()};
        for (int level = 0; level < 4; ++level)
            for (int i = 0; i < kKeysPerLevel; ++i)
                levels[level]->SetKeyValue<int>(LevelKey(level, i), level * 100 + i);
        p2->AddParent(p3, false);
        p1->AddParent(p2, false);
        child->AddParent(p1, false);
        PropertySet::ProcessModifiedSets();
    }
    static constexpr int kKeysPerLevel = 32;
    // Level 0 is the child's own keys, 1-3 the parents', 4 keys that no set holds.
    static Symbol LevelKey(int level, int i) {
        static const char kLevelNames[] = "cabdm";
        std::string key(1, kLevelNames[level]);
        key += std::to_string(i);
        return Symbol(key.c_str());
    }
};

// The keys both lookup benchmarks ask for, in the same order: a fifth each held by the child
// itself, by each of its three ancestors, and by no set (a miss).
const std::vector<Symbol> &LookupKeys() {
    static const std::vector<Symbol> keys = [] {
        std::vector<Symbol> made;
        uint32_t x = 11;
        for (int i = 0; i < 1024; ++i) {
            x = x * 1103515245u + 12345u;
            made.push_back(ThreeLevels::LevelKey(static_cast<int>((x >> 16) % 5),
                                                 static_cast<int>((x >> 8) % ThreeLevels::kKeysPerLevel)));
        }
        return made;
    }();
    return keys;
}

void BM_KeyThroughThreeParents(benchmark::State &state) {
    ThreeLevels sets;
    const std::vector<Symbol> &keys = LookupKeys();
    PropertySet &child = *sets.child;
    size_t next = 0;
    for (auto _ : state) {
        int value = -1;
        benchmark::DoNotOptimize(child.GetKeyValue(keys[next], value, 1));
        benchmark::DoNotOptimize(value);
        next = (next + 1) & 1023;
    }
    state.SetItemsProcessed(state.iterations());
    SetAnchor(state, "BM_KeyInUnorderedMap");
}
BENCHMARK(BM_KeyThroughThreeParents);

// The same keys and values in one std::unordered_map, asked for in the same order.
void BM_KeyInUnorderedMap(benchmark::State &state) {
    std::unordered_map<Symbol, int> map;
    for (int level = 0; level < 4; ++level)
        for (int i = 0; i < ThreeLevels::kKeysPerLevel; ++i)
            map[ThreeLevels::LevelKey(level, i)] = level * 100 + i;
    const std::vector<Symbol> &keys = LookupKeys();
    size_t next = 0;
    for (auto _ : state) {
        int value = -1;
        auto found = map.find(keys[next]);
        const bool hit = found != map.end();
        if (hit)
            value = found->second;
        benchmark::DoNotOptimize(hit);
        benchmark::DoNotOptimize(value);
        next = (next + 1) & 1023;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyInUnorderedMap);

int gCallbackRuns = 0;
void CountCall(int) { ++gCallbackRuns; }

void BM_DispatchTenThousandSets(benchmark::State &state) {
    constexpr int kSets = 10000;
    std::vector<PropertySet *> sets;
    const Symbol key("value");
    for (int i = 0; i < kSets; ++i) {
        auto *set = new PropertySet();
        set->AddKeyCallback<int>(key, &CountCall);
        sets.push_back(set);
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (PropertySet *set : sets)
            set->SetKeyValue<int>(key, round);
        state.ResumeTiming();
        PropertySet::ProcessModifiedSets();
    }
    state.SetItemsProcessed(state.iterations() * kSets);
    state.counters["callbacks"] = gCallbackRuns;
    for (PropertySet *set : sets)
        delete set;
}
BENCHMARK(BM_DispatchTenThousandSets)->Unit(benchmark::kMicrosecond);

} // namespace
