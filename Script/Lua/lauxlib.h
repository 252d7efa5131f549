// The auxiliary library: argument checking with uniform messages, metatables by registry name,
// references, string buffers, chunk loading and library registration over the C API.
// Invariant: every luaL_ function reaches the interpreter only through lua.h, so the libraries
// built on it never depend on the interpreter's internal layout.
#pragma once

#include <cstddef>
#include <cstdio>

#include "Script/Lua/lua.h"

// Status of luaL_loadfile when the file cannot be opened or read.
#define LUA_ERRFILE (LUA_ERRERR + 1)

struct luaL_Reg {
    const char* name;
    lua_CFunction func;
};

void luaI_openlib(lua_State* L, const char* libname, const luaL_Reg* l, int nup);
void luaL_register(lua_State* L, const char* libname, const luaL_Reg* l);
int luaL_getmetafield(lua_State* L, int obj, const char* e);
int luaL_callmeta(lua_State* L, int obj, const char* e);
int luaL_typerror(lua_State* L, int narg, const char* tname);
int luaL_argerror(lua_State* L, int numarg, const char* extramsg);
const char* luaL_checklstring(lua_State* L, int numArg, size_t* l);
const char* luaL_optlstring(lua_State* L, int numArg, const char* def, size_t* l);
lua_Number luaL_checknumber(lua_State* L, int numArg);
lua_Number luaL_optnumber(lua_State* L, int nArg, lua_Number def);
lua_Integer luaL_checkinteger(lua_State* L, int numArg);
lua_Integer luaL_optinteger(lua_State* L, int nArg, lua_Integer def);

void luaL_checkstack(lua_State* L, int sz, const char* msg);
void luaL_checktype(lua_State* L, int narg, int t);
void luaL_checkany(lua_State* L, int narg);

int luaL_newmetatable(lua_State* L, const char* tname);
void* luaL_checkudata(lua_State* L, int ud, const char* tname);

void luaL_where(lua_State* L, int lvl);
int luaL_error(lua_State* L, const char* fmt, ...);

int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const lst[]);

int luaL_ref(lua_State* L, int t);
void luaL_unref(lua_State* L, int t, int ref);

int luaL_loadfile(lua_State* L, const char* filename);
int luaL_loadbuffer(lua_State* L, const char* buff, size_t sz, const char* name);
int luaL_loadstring(lua_State* L, const char* s);

lua_State* luaL_newstate();

const char* luaL_gsub(lua_State* L, const char* s, const char* p, const char* r);
const char* luaL_findtable(lua_State* L, int idx, const char* fname, int szhint);

// How luaL_loadfile (and with it loadfile, dofile and require) reaches script files. A loader
// pushes the compiled chunk and returns 0, or pushes a message and returns LUA_ERRFILE or the
// status of lua_load. Each state has its own loader; a state without one reads plain files.
typedef int (*luaL_FileLoader)(lua_State* L, const char* filename);
// Installs `loader` for the state of L (null restores the plain-file loader); returns the
// previous one (null when the plain-file loader was in use).
luaL_FileLoader luaL_setfileloader(lua_State* L, luaL_FileLoader loader);
// The plain-file loader: reads the whole file in binary mode, skips a first line that starts
// with '#', and names the chunk "@" + filename. A null filename fails like a missing file.
int luaL_loadplainfile(lua_State* L, const char* filename);

// Convenience macros of the published library.
#define luaL_argcheck(L, cond, numarg, extramsg) ((void)((cond) || luaL_argerror(L, (numarg), (extramsg))))
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), nullptr))
#define luaL_optstring(L, n, d) (luaL_optlstring(L, (n), (d), nullptr))
#define luaL_checkint(L, n) (static_cast<int>(luaL_checkinteger(L, (n))))
#define luaL_optint(L, n, d) (static_cast<int>(luaL_optinteger(L, (n), (d))))
#define luaL_checklong(L, n) (static_cast<long>(luaL_checkinteger(L, (n))))
#define luaL_optlong(L, n, d) (static_cast<long>(luaL_optinteger(L, (n), (d))))
#define luaL_typename(L, i) lua_typename(L, lua_type(L, (i)))
#define luaL_dofile(L, fn) (luaL_loadfile(L, fn) || lua_pcall(L, 0, LUA_MULTRET, 0))
#define luaL_dostring(L, s) (luaL_loadstring(L, s) || lua_pcall(L, 0, LUA_MULTRET, 0))
#define luaL_getmetatable(L, n) (lua_getfield(L, LUA_REGISTRYINDEX, (n)))
#define luaL_opt(L, f, n, d) (lua_isnoneornil(L, (n)) ? (d) : f(L, (n)))

// String buffer. Pieces that no longer fit the fixed block are pushed on the stack and merged
// so that only a few stay there at any time.
#define LUAL_BUFFERSIZE 512

struct luaL_Buffer {
    char* p;   // current position in buffer
    int lvl;   // number of pieces on the stack
    lua_State* L;
    char buffer[LUAL_BUFFERSIZE];
};

#define luaL_addchar(B, c) \
    ((void)((B)->p < ((B)->buffer + LUAL_BUFFERSIZE) || luaL_prepbuffer(B)), (*(B)->p++ = static_cast<char>(c)))
#define luaL_putchar(B, c) luaL_addchar(B, c)
#define luaL_addsize(B, n) ((B)->p += (n))

void luaL_buffinit(lua_State* L, luaL_Buffer* B);
char* luaL_prepbuffer(luaL_Buffer* B);
void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l);
void luaL_addstring(luaL_Buffer* B, const char* s);
void luaL_addvalue(luaL_Buffer* B);
void luaL_pushresult(luaL_Buffer* B);

// References.
#define LUA_NOREF (-2)
#define LUA_REFNIL (-1)

#define lua_ref(L, lock) ((lock) ? luaL_ref(L, LUA_REGISTRYINDEX) : (lua_pushstring(L, "unlocked references are obsolete"), lua_error(L), 0))
#define lua_unref(L, ref) luaL_unref(L, LUA_REGISTRYINDEX, (ref))
#define lua_getref(L, ref) lua_rawgeti(L, LUA_REGISTRYINDEX, (ref))
