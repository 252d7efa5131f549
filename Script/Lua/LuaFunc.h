// Prototypes, closures and upvalues: creation, freeing, the open-upvalue bookkeeping (each
// thread keeps its open upvalues ordered from the highest stack slot down, and the global state
// links all open upvalues of all threads) and local-variable names for the debug interface.
// Invariant: at most one open upvalue exists per stack slot; closing moves the value into the
// upvalue and hands it to the collector's object list.
#pragma once

#include "Script/Lua/LuaState.h"

inline size_t LuaCClosureSize(int n) { return sizeof(LuaCClosure) + sizeof(LuaValue) * static_cast<size_t>(n); }
inline size_t LuaScriptClosureSize(int n) {
    return sizeof(LuaScriptClosure) + sizeof(LuaUpvalue*) * static_cast<size_t>(n);
}

LuaPrototype* LuaNewPrototype(lua_State* L);
LuaCClosure* LuaNewCClosure(lua_State* L, int nelems, LuaTable* env);
LuaScriptClosure* LuaNewScriptClosure(lua_State* L, int nelems, LuaTable* env);
LuaUpvalue* LuaNewUpvalue(lua_State* L);
LuaUpvalue* LuaFindUpvalue(lua_State* L, LuaValue* level);
void LuaCloseUpvalues(lua_State* L, LuaValue* level);
void LuaFreePrototype(lua_State* L, LuaPrototype* f);
// Declares the C function at the stack index to be "widen one number, apply f, round to float"
// for every number argument, so calls of it need not enter it.
void LuaSetUnaryFastPath(lua_State* L, int idx, double (*f)(double));
// Declares the C function at the stack index to be the library function `kind`, whose common
// calls the machine performs itself with the same effect.
void LuaSetFastFunction(lua_State* L, int idx, LuaFastFunction kind);
// Gives the "__index" or "__newindex" C function at the stack index its field handler, which
// the machine tries first for a string key of a table (LuaGetTable, LuaSetTable).
void LuaSetFieldHandler(lua_State* L, int idx, LuaFieldHandler handler);
// (Re)builds the prototype's exec words from its code (LuaVM.cpp); run whenever a prototype's
// code or constants are final, before any closure of it runs.
void LuaPrepareCode(lua_State* L, LuaPrototype* f);
void LuaFreeClosure(lua_State* L, LuaClosure* c);
void LuaFreeUpvalue(lua_State* L, LuaUpvalue* uv);
// Name of the local_number-th (1-based) local live at pc, or null.
const char* LuaLocalName(const LuaPrototype* f, int local_number, int pc);
