// Openers of the standard libraries and luaL_openlibs, which opens them all in the fixed order
// base (with coroutine), package, table, io, os, string, math, debug.
// Invariant: each opener runs as a C function of its own (called through lua_call), so the
// environment it sets for its functions never leaks into another library.
#pragma once

#include "Script/Lua/lua.h"

#define LUA_FILEHANDLE "FILE*"

#define LUA_COLIBNAME "coroutine"
int luaopen_base(lua_State* L);

#define LUA_TABLIBNAME "table"
int luaopen_table(lua_State* L);

#define LUA_IOLIBNAME "io"
int luaopen_io(lua_State* L);

#define LUA_OSLIBNAME "os"
int luaopen_os(lua_State* L);

#define LUA_STRLIBNAME "string"
int luaopen_string(lua_State* L);

#define LUA_MATHLIBNAME "math"
int luaopen_math(lua_State* L);

#define LUA_DBLIBNAME "debug"
int luaopen_debug(lua_State* L);

#define LUA_LOADLIBNAME "package"
int luaopen_package(lua_State* L);

void luaL_openlibs(lua_State* L);
