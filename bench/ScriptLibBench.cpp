// Benchmarks of the script interpreter and its libraries: each script of bench/scripts runs
// in-process at a reduced size (given to the script as arg[1]) in a fresh state, with print
// silenced. bench/run-script-bench.sh compares the same scripts with stock lua5.1; these track
// our own times from build to build.
#include <benchmark/benchmark.h>

#include <string>

#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"

namespace {

int SilentPrint(lua_State*) {
    return 0;
}

void RunScriptBenchmark(benchmark::State& state, const char* script, const char* size) {
    const std::string path = std::string(ENGINE_SOURCE_DIR) + "/bench/scripts/" + script;
    for (auto _ : state) {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        lua_register(L, "print", SilentPrint);
        lua_createtable(L, 1, 0);
        lua_pushstring(L, size);
        lua_rawseti(L, -2, 1);
        lua_setglobal(L, "arg");
        if (luaL_loadfile(L, path.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            lua_close(L);
            break;
        }
        lua_close(L);
    }
}

} // namespace

BENCHMARK_CAPTURE(RunScriptBenchmark, fib, "fib.lua", "24")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, binary_trees, "binary_trees.lua", "10")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, nbody, "nbody.lua", "20000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, spectral_norm, "spectral_norm.lua", "100")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, fannkuch, "fannkuch.lua", "7")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, string_build, "string_build.lua", "20000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, patterns, "patterns.lua", "2000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, gsub, "gsub.lua", "40000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, format, "format.lua", "20000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, tables, "tables.lua", "100000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunScriptBenchmark, methods, "methods.lua", "100000")->Unit(benchmark::kMillisecond);
