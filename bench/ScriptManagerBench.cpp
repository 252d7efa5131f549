// Benchmarks of the script manager and its bridge:
// - one engine function called from a script (three arguments read, one result pushed), in the
//   engine's state (pool allocator, libraries, engine globals) against a bare state;
// - the script allocator's small blocks against malloc/free;
// - the worst pause of a partial collection with the pool 85 % full (the time box is 1/30 s);
// - getting an engine object's table with 10 000 live engine objects;
// - a property-set key read and write from a script against a plain table field.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench/BenchAnchor.h"
#include "Core/Console.h"
#include "Core/ConsoleGlobal.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptMemory.h"
#include "Script/ScriptObject.h"
#include "bench/HeldWorld.h"

namespace {

// The kind of engine function the ~880 script functions are: read three numbers, push one.
int AddThree(lua_State *L) {
    const float sum = luaL_checknumber(L, 1) + luaL_checknumber(L, 2) + luaL_checknumber(L, 3);
    lua_pushnumber(L, sum);
    return 1;
}

const ScriptFunctionRecord kRecords[] = {{"AddThree", &AddThree}};
const ScriptFunctionList kList = {kRecords, 1};

const char *const kCallLoop = "local f, n = AddThree, ... local s = 0 for i = 1, n do s = f(i, 2, 3) end return s";

// Console output of the benchmarks goes nowhere.
struct QuietConsole {
    QuietConsole() {
        mpPrevious = GetGlobalConsole();
        mConsole.SetEnabled(false);
        SetGlobalConsole(&mConsole);
    }
    ~QuietConsole() { SetGlobalConsole(mpPrevious); }
    ConsoleBase mConsole;
    ConsoleBase *mpPrevious;
};

void RunCallLoop(benchmark::State &state, lua_State *L) {
    const int calls = 10000;
    for (auto _ : state) {
        luaL_loadstring(L, kCallLoop);
        lua_pushinteger(L, calls);
        if (lua_pcall(L, 1, 1, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_settop(L, 0);
    }
    state.SetItemsProcessed(state.iterations() * calls);
    state.counters["ns/call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void EngineFunctionCallEngineState(benchmark::State &state) {
    QuietConsole quiet;
    ScriptManager::AddFunctionList(&kList);
    ScriptManager::Initialize();
    RunCallLoop(state, ScriptManager::GetState());
    ScriptManager::Shutdown();
    ScriptManager::RemoveFunctionList(&kList);
}

void EngineFunctionCallBareState(benchmark::State &state) {
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "AddThree", &AddThree);
    RunCallLoop(state, L);
    lua_close(L);
}

// Small-block allocate/free pairs: 1024 blocks of 24 to 80 bytes, then all freed.
template <class Alloc, class Free> void SmallBlockPairs(benchmark::State &state, Alloc alloc, Free release) {
    std::vector<void *> blocks(1024);
    for (auto _ : state) {
        for (size_t i = 0; i < blocks.size(); i++)
            blocks[i] = alloc(24 + (i % 8) * 8);
        for (size_t i = 0; i < blocks.size(); i++)
            release(blocks[i], 24 + (i % 8) * 8);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blocks.size()));
}

void ScriptAllocatorSmallBlocks(benchmark::State &state) {
    SetAnchor(state, "MallocSmallBlocks");
    ScriptMemory memory;
    memory.EnsurePool();
    SmallBlockPairs(
        state, [&](size_t n) { return memory.Allocate(nullptr, 0, n); },
        [&](void *p, size_t n) { memory.Allocate(p, n, 0); });
}

void MallocSmallBlocks(benchmark::State &state) {
    SmallBlockPairs(
        state, [](size_t n) { return std::malloc(n); }, [](void *p, size_t) { std::free(p); });
}

// The collection clock: real seconds plus an offset that each iteration moves past the
// one-run-per-third-of-a-second limit (the time box inside a run still reads real time).
double gClockOffset = 0.0;
double OffsetClock() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count() + gClockOffset;
}

void PartialCollectionPauseAt85Percent(benchmark::State &state) {
    QuietConsole quiet;
    ScriptManager::SetCollectionClock(&OffsetClock);
    ScriptManager::Initialize();
    lua_State *L = ScriptManager::GetState();
    const ScriptMemory &memory = ScriptManager::GetMemory();
    // Live small tables up to 85 % of the pool, then garbage churned on top each iteration.
    luaL_dostring(L, "live = {} local i = 0 function fill(limit) while poolUse() < limit do i = i + 1 live[i] = {i, i + 1} end end");
    lua_pushcfunction(L, [](lua_State *T) {
        lua_pushnumber(T, ScriptManager::GetMemory().GetPercentUsed());
        return 1;
    });
    lua_setglobal(L, "poolUse");
    luaL_dostring(L, "fill(0.85)");
    double worst = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        luaL_dostring(L, "local g = {} for j = 1, 2000 do g[j] = {j} end g = nil");
        gClockOffset += 1.0;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        ScriptManager::CollectIfMemoryLow();
        const double pause = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        worst = pause > worst ? pause : worst;
    }
    state.counters["pool_use"] = memory.GetPercentUsed();
    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["limit_ms"] = 1000.0 / 30.0;
    ScriptManager::Shutdown();
    ScriptManager::SetCollectionClock(nullptr);
}

struct EngineThing {
    static constexpr const char kMetaTypeName[] = "class EngineThing";
    int mValue = 0;
};

void ObjectTableWith10kLiveObjects(benchmark::State &state) {
    QuietConsole quiet;
    ScriptManager::Initialize();
    lua_State *L = ScriptManager::GetState();
    std::vector<EngineThing> things(10000);
    MetaClassDescription *type = GetMetaClassDescription<EngineThing>();
    for (EngineThing &thing : things) {
        ScriptManager::GetScriptObject(&thing, type)->PushTable(L, false);
        lua_pop(L, 1);
    }
    size_t i = 0;
    for (auto _ : state) {
        EngineThing &thing = things[(i += 7919) % things.size()];
        ScriptManager::PushValue(L, &thing, type);
        lua_pop(L, 1);
    }
    state.counters["live_objects"] = ScriptObject::sLiveCount;
    ScriptManager::Shutdown();
}

// Reads and writes one int field 10 000 times per iteration: through a property set's table
// (a key of the set) or a plain table.
void RunFieldLoop(benchmark::State &state, lua_State *L) {
    const int rounds = 10000;
    for (auto _ : state) {
        luaL_loadstring(L, "local t, n = target, ... for i = 1, n do t.count = t.count + 1 end");
        lua_pushinteger(L, rounds);
        if (lua_pcall(L, 1, 0, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    state.counters["ns/read+write"] = benchmark::Counter(static_cast<double>(state.iterations()) * rounds,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void PropertySetKeyReadWrite(benchmark::State &state) {
    bench_world::ReleaseHeldWorld(); // no other world's cache beside this one's
    QuietConsole quiet;
    ScriptManager::Initialize();
    lua_State *L = ScriptManager::GetState();
    {
        ObjCacheMgr cache;
        Handle<PropertySet> set = CreateRuntimePropertySet("bench.prop");
        const int zero = 0;
        set.GetObject()->SetKeyValue(Symbol("count"), &zero, true);
        ScriptManager::PushHandleScriptObject(L, set, ScriptObject::eTypePropertySet);
        lua_setglobal(L, "target");
        RunFieldLoop(state, L);
        SetAnchor(state, "PlainTableFieldReadWrite");
        PropertySet::ProcessModifiedSets();
        ScriptManager::Shutdown();
    }
    HandleObjectInfo::FreeUnusedRecords();
}

void PlainTableFieldReadWrite(benchmark::State &state) {
    QuietConsole quiet;
    ScriptManager::Initialize();
    lua_State *L = ScriptManager::GetState();
    luaL_dostring(L, "target = {count = 0}");
    RunFieldLoop(state, L);
    ScriptManager::Shutdown();
}

} // namespace

BENCHMARK(EngineFunctionCallEngineState);
BENCHMARK(EngineFunctionCallBareState);
BENCHMARK(ScriptAllocatorSmallBlocks);
BENCHMARK(MallocSmallBlocks);
BENCHMARK(PartialCollectionPauseAt85Percent)->Iterations(30);
BENCHMARK(ObjectTableWith10kLiveObjects);
BENCHMARK(PropertySetKeyReadWrite);
BENCHMARK(PlainTableFieldReadWrite);
