// Benchmarks of the script interpreter and its libraries: each script of bench/scripts runs
// in-process at a reduced size (given to the script as arg[1]) in a fresh state, with print
// silenced. bench/run-script-bench.sh compares the same scripts with stock lua5.1; these track
// our own times from build to build. A few narrower ones time single hot paths: number-to-text,
// table.concat of a long list and the host allocator's small blocks.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Script/Lua/LuaObject.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"

namespace {

// Times the embedded Lua through its C API, from whole scripts down to single operations. The
// script benchmark builds and closes a state inside the timed loop, so library opening and script
// compilation count towards its result. The narrower benchmarks do their setup before the loop and
// time only the repeated operation. Registrations at the end choose the scripts, their sizes and
// the reporting unit.
int SilentPrint(lua_State*) {
    return 0;
}

void RunScriptBenchmark(benchmark::State& state, const char* script, const char* size) {
    const std::string path = std::string(ENGINE_SOURCE_DIR) + "/bench/scripts/" + script;
    for (auto _ : state) {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        lua_register(L, "print", SilentPrint);
        // The stack order matters: the table is pushed first, then the size string, so -2 names
        // the table while the string is stored at index 1. Setting the global then pops the table.
        lua_createtable(L, 1, 0);
        lua_pushstring(L, size);
        lua_rawseti(L, -2, 1);
        lua_setglobal(L, "arg");
        // Loading and running both leave their error message on top of the stack, so one branch
        // serves both. The text belongs to the state and must be reported before lua_close.
        if (luaL_loadfile(L, path.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            lua_close(L);
            break;
        }
        lua_close(L);
    }
}

void NumberToText(benchmark::State& state) {
    const float values[] = {1.0f, 42.0f, 123456.0f, -7.0f, 0.1f, 3.14159265f, 1e20f, 2.5e-7f};
    char buffer[LUAI_MAXNUMBER2STR];
    for (auto _ : state) {
        for (float v : values) {
            benchmark::DoNotOptimize(LuaFormatNumber(buffer, v));
            benchmark::ClobberMemory();
        }
    }
    // The 8 is the length of values and must change with it.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 8);
}

void TableConcatLongList(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const char* setup = "local t = {} for i = 1, 200000 do t[i] = 'item' .. i end return t";
    luaL_loadstring(L, setup);
    lua_call(L, 0, 1);
    // An absolute index keeps pointing at the list as the loop pushes more values above it.
    const int list = lua_gettop(L);
    for (auto _ : state) {
        lua_getglobal(L, "table");
        lua_getfield(L, -1, "concat");
        lua_pushvalue(L, list);
        lua_pushliteral(L, ",");
        lua_call(L, 2, 1);
        benchmark::DoNotOptimize(lua_objlen(L, -1));
        // Drops the joined string and the library table, leaving only the list, so the stack
        // doesn't grow between iterations.
        lua_pop(L, 2);
    }
    lua_close(L);
}

void HostAllocatorSmallBlocks(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    void* ud = nullptr;
    // The allocator and its ud come from this state, which therefore stays open until the loop is
    // done.
    lua_Alloc alloc = lua_getallocf(L, &ud);
    std::vector<void*> blocks(1024);
    for (auto _ : state) {
        for (size_t i = 0; i < blocks.size(); i++) blocks[i] = alloc(ud, nullptr, 0, 24 + (i % 8) * 8);
        // The old size must repeat the one used at allocation: block 9 gets 24 + 1 * 8 = 32 bytes
        // and is released as 32. Sizes run from 24 to 80.
        for (size_t i = 0; i < blocks.size(); i++) alloc(ud, blocks[i], 24 + (i % 8) * 8, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024);
    lua_close(L);
}

} // namespace

BENCHMARK(NumberToText);
BENCHMARK(TableConcatLongList)->Unit(benchmark::kMillisecond);
BENCHMARK(HostAllocatorSmallBlocks);
// The size is passed as text, so this script sees arg[1] as the string "24".
BENCHMARK_CAPTURE(RunScriptBenchmark, fib, "fib.lua", "24")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, binary_trees, "binary_trees.lua", "10")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, nbody, "nbody.lua", "20000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, eigen_norm, "eigen_norm.lua", "100")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, fannkuch, "fannkuch.lua", "7")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, string_build, "string_build.lua", "20000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, patterns, "patterns.lua", "2000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, gsub, "gsub.lua", "40000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, format, "format.lua", "20000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, tables, "tables.lua", "100000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, methods, "methods.lua", "100000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, agent_states, "agent_states.lua", "900")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, string_keys, "string_keys.lua", "200")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, closures, "closures.lua", "800")->Unit(benchmark::kMillisecond);
