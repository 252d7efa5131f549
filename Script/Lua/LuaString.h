// Interned strings and full userdata: the string table of the global state, string creation with
// the sampled hash, and userdata allocation.
// Invariant: at most one string object exists for any byte sequence; the table's bucket count is
// a power of two and a string sits in bucket hash AND (size - 1).
#pragma once

#include <cstring>

#include "Script/Lua/LuaState.h"

uint32_t LuaStringHash(const char* str, size_t l);
LuaString* LuaInternString(lua_State* L, const char* str, size_t l);
inline LuaString* LuaInternCString(lua_State* L, const char* s) { return LuaInternString(L, s, strlen(s)); }
// Resizes the string table to newsize buckets (skipped while the collector sweeps strings).
void LuaStringTableResize(lua_State* L, int newsize);
// Marks a string fixed: never collected.
void LuaStringFix(LuaString* s);
LuaUserdata* LuaNewUserdata(lua_State* L, size_t size, LuaTable* env);
// Pushes a string object the caller keeps alive (without looking its text up again).
void LuaPushString(lua_State* L, LuaString* s);
// The string object at a stack index (as lua.h indexes it), or null for any other value.
LuaString* LuaStringAt(lua_State* L, int idx);
// Bytes the collector counts for a string of length len / a userdata block of size len.
inline size_t LuaStringObjectSize(size_t len) { return sizeof(LuaString) + len + 1; }
inline size_t LuaUserdataObjectSize(size_t len) { return sizeof(LuaUserdata) + len; }
