// luaL_openlibs: opens every standard library in the fixed order base (with coroutine),
// package, table, io, os, string, math, debug.
// Invariant: each opener is called as a C function of its own through lua_call, so the
// environment an opener installs for its functions stays with that library.
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"

namespace {

const luaL_Reg kStandardLibraries[] = {
    {"", luaopen_base},
    {LUA_LOADLIBNAME, luaopen_package},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_IOLIBNAME, luaopen_io},
    {LUA_OSLIBNAME, luaopen_os},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math},
    {LUA_DBLIBNAME, luaopen_debug},
    {nullptr, nullptr},
};

} // namespace

void luaL_openlibs(lua_State* L) {
    for (const luaL_Reg* lib = kStandardLibraries; lib->func; lib++) {
        lua_pushcfunction(L, lib->func);
        lua_pushstring(L, lib->name);
        lua_call(L, 1, 0);
    }
}
