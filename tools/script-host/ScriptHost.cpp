// script-host: runs one plain script file with the bare standard libraries (the stock print and
// error, plain files for loadfile/dofile/require), for tests and benchmarks.
// Usage: script-host SCRIPT [ARGS...]. The script sees its arguments in the global table `arg`
// (arg[0] the script, arg[1..] the arguments) and as the chunk's varargs.
// Invariant: the exit code is 0 when the script ran to the end, 1 when it failed to load or
// raised an error (message and traceback on the standard error stream) or its standard output
// could not be written whole, 2 for bad usage.
#include <cstdio>

#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"
#include "tools/ToolOutput.h"

namespace {

const char* gProgramName = "script-host";

// Message handler: add a traceback to string messages.
int AddTraceback(lua_State* L) {
    if (!lua_isstring(L, 1))
        return 1;
    lua_getglobal(L, "debug");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return 1;
    }
    lua_getfield(L, -1, "traceback");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return 1;
    }
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 2);  // skip this handler
    lua_call(L, 2, 1);
    return 1;
}

void Report(lua_State* L) {
    const char* msg = lua_tostring(L, -1);
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", gProgramName, msg ? msg : "(error object is not a string)");
    std::fflush(stderr);
    lua_pop(L, 1);
}

struct HostArgs {
    int argc;
    char** argv;
    int status;
};

// Runs inside lua_cpcall, so every error of the set-up is caught as well.
int RunScript(lua_State* L) {
    HostArgs* args = static_cast<HostArgs*>(lua_touserdata(L, 1));
    // No collection while the libraries are registered: everything made here stays reachable, so
    // a cycle would only walk it (the stand-alone interpreter starts the same way).
    lua_gc(L, LUA_GCSTOP, 0);
    luaL_openlibs(L);
    lua_gc(L, LUA_GCRESTART, 0);
    lua_createtable(L, args->argc - 1, 1);
    for (int i = 0; i < args->argc; i++) {
        lua_pushstring(L, args->argv[i]);
        lua_rawseti(L, -2, i - 1);  // program at -1, script at 0
    }
    lua_setglobal(L, "arg");
    const char* script = args->argv[1];
    if (luaL_loadfile(L, script) != 0) {
        Report(L);
        args->status = 1;
        return 0;
    }
    int nargs = args->argc - 2;
    luaL_checkstack(L, nargs + 2, "too many arguments to script");
    int base = lua_gettop(L);
    for (int i = 2; i < args->argc; i++)
        lua_pushstring(L, args->argv[i]);
    lua_pushcfunction(L, AddTraceback);
    lua_insert(L, base);  // below the chunk
    int status = lua_pcall(L, nargs, 0, base);
    lua_remove(L, base);
    if (status != 0) {
        Report(L);
        args->status = 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCRIPT [ARGS...]\n", gProgramName);
        return 2;
    }
    lua_State* L = luaL_newstate();
    if (L == nullptr) {
        std::fprintf(stderr, "%s: cannot create the script state\n", gProgramName);
        return 1;
    }
    HostArgs args{argc, argv, 0};
    int status = lua_cpcall(L, RunScript, &args);
    if (status != 0) {
        Report(L);
        args.status = 1;
    }
    lua_close(L);
    // What the script printed is its result: an output that cannot take it all fails the run.
    return tool_output::Finish(gProgramName, args.status);
}
