// Benchmarks of the input dispatch: one frame's 100 queued events delivered to 5 active mappers
// of 8 mappings each, reported in ns per event:
// - events that no mapping matches (the cost of offering each event to every mapper);
// - events that each call one script function (an empty Lua function, run to completion);
// - the same with a native callback instead of a script function.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Core/Console.h"
#include "GameApp/Input/InputMapper.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptManager.h"

namespace {

constexpr int kMappers = 5;
constexpr int kMappingsPerMapper = 8;
constexpr int kEventsPerFrame = 100;

int gNativeCalls = 0;
void CountEvent(const InputMapper::RawEvent &) { ++gNativeCalls; }

// Mapper m maps codes 1000 + 10 m + k (k < 8), kind 0; `matched` events cycle over those codes,
// the others use codes no mapper has.
std::vector<std::unique_ptr<InputMapper>> MakeMappers(bool native) {
    std::vector<std::unique_ptr<InputMapper>> mappers;
    for (int m = 0; m < kMappers; ++m) {
        auto mapper = std::make_unique<InputMapper>();
        for (int k = 0; k < kMappingsPerMapper; ++k) {
            if (native)
                mapper->AddEvent(1000 + 10 * m + k, 0, &CountEvent, -1);
            else
                mapper->AddEvent(1000 + 10 * m + k, 0, String("OnKey"), -1);
        }
        mapper->SetActive(true);
        mappers.push_back(std::move(mapper));
    }
    InputMapper::DispatchEvents(); // the mappers join
    return mappers;
}

void RunFrames(benchmark::State &state, bool matched) {
    ConsoleOut().SetThreshold(-1); // nothing of the set-up reaches the debug output
    InputMapper::SetInputEnabled(true);
    for (auto _ : state) {
        for (int i = 0; i < kEventsPerFrame; ++i) {
            const int code = matched ? 1000 + 10 * (i % kMappers) + (i / kMappers) % kMappingsPerMapper : 3000 + i;
            InputMapper::PostEvent(code, 0, 0.5f, 0.5f, nullptr, -1, nullptr);
        }
        InputMapper::DispatchEvents();
    }
    state.counters["ns/event"] = benchmark::Counter(static_cast<double>(state.iterations()) * kEventsPerFrame,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void DispatchUnmatchedEvents(benchmark::State &state) {
    std::vector<std::unique_ptr<InputMapper>> mappers = MakeMappers(false);
    RunFrames(state, false);
    InputMapper::ReleaseAll();
}

void DispatchEventsToScriptFunctions(benchmark::State &state) {
    ScriptManager::Initialize();
    ScriptManager::SetThreadedScriptCalls(false);
    luaL_dostring(ScriptManager::GetState(), "function OnKey(e) end");
    {
        std::vector<std::unique_ptr<InputMapper>> mappers = MakeMappers(false);
        RunFrames(state, true);
        InputMapper::ReleaseAll();
    }
    ScriptManager::SetThreadedScriptCalls(true);
    ScriptManager::Shutdown();
}

void DispatchEventsToNativeCallbacks(benchmark::State &state) {
    std::vector<std::unique_ptr<InputMapper>> mappers = MakeMappers(true);
    gNativeCalls = 0;
    RunFrames(state, true);
    if (gNativeCalls != static_cast<int>(state.iterations()) * kEventsPerFrame)
        state.SkipWithError("an event was not delivered exactly once");
    InputMapper::ReleaseAll();
}

} // namespace

BENCHMARK(DispatchUnmatchedEvents);
BENCHMARK(DispatchEventsToScriptFunctions);
BENCHMARK(DispatchEventsToNativeCallbacks);
