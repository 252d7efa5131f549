// The virtual machine and the value operations it shares with the C API: indexing and assignment
// with metamethods, equality and ordering, concatenation, arithmetic on non-numbers, conversion
// between numbers and strings, and metamethod lookup.
// Invariant: the machine keeps only pc, base and the constant array between instructions, and
// reloads base after anything that can move the stack; pc is saved before anything that can raise.
#pragma once

#include "Script/Lua/LuaState.h"

// Metamethod lookup with the absent-event cache (events 0 to 4).
const LuaValue* LuaGetMetamethod(LuaTable* events, LuaTagMethod event, LuaString* ename);
const LuaValue* LuaGetMetamethodOf(lua_State* L, const LuaValue* o, LuaTagMethod event);
inline const LuaValue* LuaFastMetamethod(lua_State* L, LuaTable* et, LuaTagMethod e) {
    if (et == nullptr || (et->flags & (1u << e))) return nullptr;
    return LuaGetMetamethod(et, e, L->l_G->tmname[e]);
}
// Interns the 17 event names and fixes them.
void LuaInitMetamethodNames(lua_State* L);

// The value itself when a number, a converted copy in scratch when a numeric string, else null.
const LuaValue* LuaToNumber(const LuaValue* obj, LuaValue* scratch);
// Converts a number in place to a string; true when obj is (now) a string.
inline bool LuaToStringInPlace(lua_State* L, LuaValue* obj) {
    return obj->IsString() || LuaNumberToString(L, obj);
}
bool LuaLessThan(lua_State* L, const LuaValue* l, const LuaValue* r);
bool LuaLessEqual(lua_State* L, const LuaValue* l, const LuaValue* r);
bool LuaEqualValues(lua_State* L, const LuaValue* t1, const LuaValue* t2);
void LuaGetTable(lua_State* L, const LuaValue* t, const LuaValue* key, LuaValue* val);
void LuaSetTable(lua_State* L, const LuaValue* t, const LuaValue* key, const LuaValue* val);
void LuaArith(lua_State* L, LuaValue* ra, const LuaValue* rb, const LuaValue* rc, LuaTagMethod op);
void LuaConcat(lua_State* L, int total, int last);
void LuaExecute(lua_State* L, int nexeccalls);
