// Rules and performance-counter speed: one frame of 10,000 rules executed against the game-logic
// property set (each rule: an active-state check against its own run-time set, a condition item
// with an equality and a comparison, then its actions or its else branch, neither of which
// changes a value), reported as ns per rule; and the cost of one Start/Stop pair of a
// performance counter, which profiled code pays in every frame.
#include <benchmark/benchmark.h>

#include <string>

#include "Core/PerfCounter.h"
#include "Platform/Time/PlatformTime.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/Rules/GameLogic.h"
#include "Resource/Rules/Rules.h"
#include "Types/TypeRegistration.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kRules = 10000;

struct RulesWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    ObjCacheMgr cache;
    Rules *rules = nullptr;

    RulesWorld() {
        InitializeAllMetaClassDescriptions();
        InitGameLogicProperties();
        PropertySet &logic = *GetGameLogicProperties().GetObject();
        for (int k = 0; k < 32; ++k)
            logic.SetKeyValue<int>(Symbol(("Key" + std::to_string(k)).c_str()), k);
        rules = new Rules();
        for (int i = 0; i < kRules; ++i) {
            const std::string name = "rule" + std::to_string(i);
            Rule *rule = rules->AddRule(String(name.c_str()));
            rule->SetRuntimeState(CreateRuntimePropertySet(String(("bench:  " + name).c_str())));
            rule->GetRuntimeState()->SetKeyValue<bool>(Symbol("Inactive"), false);
            const int a = i % 32, b = (i * 7) % 32;
            LogicGroup::LogicItem *condition = rule->mConditions.GetItem(String(), true);
            // Half of the rules hold: their first key is equal; all compare the second with >=.
            condition->SetKeyValue<int>(Symbol(("Key" + std::to_string(a)).c_str()), i % 2 == 0 ? a : a + 1);
            condition->SetKeyValue<int>(Symbol(("Key" + std::to_string(b)).c_str()), 0);
            condition->mKeyComparisonList[Symbol(("Key" + std::to_string(b)).c_str())] = LogicGroup::eGreaterOrEqual;
            rule->mActions.GetItem(String(), true)->SetKeyValue<int>(Symbol(("Key" + std::to_string(b)).c_str()), b);
            rule->mElse.GetItem(String(), true)->SetKeyValue<int>(Symbol(("Key" + std::to_string(a)).c_str()), a);
        }
        rules->SetLogicProperties(GetGameLogicProperties());
        PropertySet::ProcessModifiedSets();
    }
    ~RulesWorld() {
        delete rules;
        ReleaseGameLogicProperties();
        cache.ReleaseAllNonPurgeable();
        cache.FlushAll();
    }
};

void BM_RulesExecute10kPerFrame(benchmark::State &state) {
    RulesWorld world;
    for (auto _ : state) {
        world.rules->ExecuteAll();
        benchmark::ClobberMemory();
    }
    // Seconds per rule (printed with an SI prefix: "250n" is 250 ns).
    state.counters["per_rule"] =
        benchmark::Counter(kRules, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RulesExecute10kPerFrame)->Unit(benchmark::kMillisecond);

void BM_PerfCounterStartStop(benchmark::State &state) {
    static PerfCounter counter("bench");
    for (auto _ : state) {
        counter.Start();
        counter.Stop();
    }
    PerfCounter::GetTop().GetChildren().Remove(&counter);
}
BENCHMARK(BM_PerfCounterStartStop);

// The same pair on a clock that costs nothing, so the figure is the counters' own bookkeeping;
// and one reading of the time-stamp counter, which the pair takes twice.
uint64_t sFixedTicks = 0;
uint64_t FixedTicks() { return sFixedTicks; }
double FixedSecondsPerTick() { return 1e-9; }

void BM_PerfCounterStartStopBookkeeping(benchmark::State &state) {
    static PerfCounter counter("bench bookkeeping");
    PerfCounter::SetClock({&FixedTicks, &FixedSecondsPerTick});
    for (auto _ : state) {
        counter.Start();
        counter.Stop();
    }
    PerfCounter::ResetClock();
    PerfCounter::GetTop().GetChildren().Remove(&counter);
}
BENCHMARK(BM_PerfCounterStartStopBookkeeping);

void BM_TimeStampCounterRead(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(PlatformTime::ReadTimeStampCounter());
}
BENCHMARK(BM_TimeStampCounterRead);

} // namespace
