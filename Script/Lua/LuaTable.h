// Tables: an array part for integer keys 1..sizearray and a chained scatter hash part with
// Brent's variation (a colliding node out of its main position is moved to a free node), so
// that a 100% load factor still finds every key on its own chain.
// Invariant: a key lives in the array part iff it is an integer in 1..sizearray; every hash key
// is reachable from its main position's chain; nodes at or above node[lastfree] are taken.
// The kept border: when t->border is not kLuaBorderUnknown, array cells [0, border) all hold
// values and cells [border, sizearray) are all nil. It is then the only border inside the array
// part, the one any search would find, so the length needs no search. Every store into an array
// cell reports the cell (LuaTableArrayStored, LuaTableSlotStored) to keep it exact.
#pragma once

#include "Script/Lua/LuaState.h"

constexpr int kLuaMaxBits = 26; // at most 2^26 hash nodes and array candidates
constexpr uint32_t kLuaBorderUnknown = 0xFFFFFFFFu;

LuaTable* LuaTableNew(lua_State* L, int narray, int nhash);
void LuaTableFree(lua_State* L, LuaTable* t);
// Lookups return the value slot, or the shared nil value when the key is absent. The common
// cases (array slots, string keys) are inline; the rest is out of line.
const LuaValue* LuaTableGetNumberInHash(LuaTable* t, lua_Number n);
const LuaValue* LuaTableGetOther(LuaTable* t, const LuaValue* key);
inline const LuaValue* LuaTableGetInt(LuaTable* t, int key) {
    if (static_cast<unsigned>(key) - 1u < static_cast<unsigned>(t->sizearray)) return &t->array[key - 1];
    return LuaTableGetNumberInHash(t, LuaIntegerToNumber(key));
}
inline const LuaValue* LuaTableGetString(LuaTable* t, LuaString* key) {
    LuaTableNode* n = &t->node[key->hash & t->nodemask];
    do {
        if (n->i_key.bits == (reinterpret_cast<uintptr_t>(key) | LuaTagBits(LUA_TSTRING))) return &n->i_val;
        n = n->next;
    } while (n != nullptr);
    return &kLuaNilValue;
}
// The same with the key as a string value (a constant): compared as one word.
inline const LuaValue* LuaTableGetStringValue(LuaTable* t, const LuaValue* key) {
    LuaTableNode* n = &t->node[key->String()->hash & t->nodemask];
    do {
        if (n->i_key.bits == key->bits) return &n->i_val;
        n = n->next;
    } while (n != nullptr);
    return &kLuaNilValue;
}
// The 0-based array cell of an integral number key, when it falls in the array part. The
// truncating conversion gives INT32_MIN for NaN and values out of range, which never name a cell.
inline bool LuaTableArrayIndex(const LuaTable* t, lua_Number n, unsigned* index) {
#if defined(__SSE__)
    int i = _mm_cvttss_si32(_mm_set_ss(n));
#else
    lua_Integer i;
    if (!LuaNumberIsInteger(n, &i)) return false;
#endif
    *index = static_cast<unsigned>(i) - 1u;
    return static_cast<lua_Number>(i) == n && *index < static_cast<unsigned>(t->sizearray);
}
inline const LuaValue* LuaTableGet(LuaTable* t, const LuaValue* key) {
    if (key->IsString()) return LuaTableGetString(t, key->String());
    if (key->IsNumber()) {
        lua_Integer k;
        if (LuaNumberIsInteger(key->Number(), &k)) return LuaTableGetInt(t, k);
        return LuaTableGetNumberInHash(t, key->Number());
    }
    return LuaTableGetOther(t, key);
}
// Slot for the key, created (holding nil) when absent; clears the flags byte. The caller stores
// the value and applies the back barrier.
LuaValue* LuaTableSet(lua_State* L, LuaTable* t, const LuaValue* key);
LuaValue* LuaTableSetInt(lua_State* L, LuaTable* t, int key);
LuaValue* LuaTableSetString(lua_State* L, LuaTable* t, LuaString* key);
// Slot for a key the table is known not to hold (neither nil nor NaN), created holding nil;
// clears the flags byte.
LuaValue* LuaTableNewKey(lua_State* L, LuaTable* t, const LuaValue* key);
// Replaces key (at key) and key + 1 by the next pair; false at the end. A key the table does
// not hold raises "invalid key to 'next'"; LuaTableTryNext answers -1 for it instead (1 for a
// pair, 0 at the end).
bool LuaTableNext(lua_State* L, LuaTable* t, LuaValue* key);
int LuaTableTryNext(LuaTable* t, LuaValue* key);
int LuaTableLength(LuaTable* t);
// The length found by searching alone, as if no border were kept (for checks of the kept one).
int LuaTableLengthBySearch(LuaTable* t);
// True when the kept border is unknown or describes the array part as it is (for checks).
bool LuaTableBorderHolds(const LuaTable* t);

// After a store of v into array cell i (0-based), whatever the cell held before: keeps the border
// exact. Only the border before the store and the cell's nil-ness now matter: a value just past
// the border or a nil just before it moves it; a nil inside the run of values or a value past the
// nils makes it unknown until a rehash finds it again.
inline void LuaTableArrayStored(LuaTable* t, unsigned i, const LuaValue* v) {
    uint32_t b = t->border;
    if (__builtin_expect(i + 1 < b, 1)) {
        // Inside the run of values (always the case while the border is unknown).
        if (v->IsNil()) t->border = kLuaBorderUnknown;
    } else if (i + 1 == b) {
        if (v->IsNil()) t->border = i;
    } else if (i == b) {
        if (!v->IsNil()) t->border = i + 1;
    } else if (!v->IsNil()) {
        t->border = kLuaBorderUnknown;
    }
}
// The same after a store through a slot LuaTableSet or LuaTableGet answered, which may be an
// array cell or a node's value.
inline void LuaTableSlotStored(LuaTable* t, const LuaValue* slot) {
    uintptr_t offset = reinterpret_cast<uintptr_t>(slot) - reinterpret_cast<uintptr_t>(t->array);
    if (offset < static_cast<uintptr_t>(static_cast<unsigned>(t->sizearray)) * sizeof(LuaValue))
        LuaTableArrayStored(t, static_cast<unsigned>(offset / sizeof(LuaValue)), slot);
}
void LuaTableResizeArray(lua_State* L, LuaTable* t, int nasize);
// The shared empty hash part (never written).
extern LuaTableNode kLuaDummyNode;
inline bool LuaTableHasDummyNode(const LuaTable* t) { return t->node == &kLuaDummyNode; }
// Bytes the collector counts for a table's parts.
size_t LuaTableMemory(const LuaTable* t);
