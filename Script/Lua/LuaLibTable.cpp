// The table library: concat, insert, remove, sort and the older foreach/getn family, plus this
// runtime's table.find and table.contains. Positions are read and written raw; concat measures
// the whole result before copying it once.
// Invariant: sort only swaps values inside [1, n] and stops with "invalid order function for
// sorting" before its scans can leave the range, whatever the order function answers.
#include <cstring>

#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaMem.h"
#include "Script/Lua/LuaString.h"
#include "Script/Lua/LuaTable.h"
#include "Script/Lua/LuaZio.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"

namespace {

int CheckedLength(lua_State* L, int t) {
    luaL_checktype(L, t, LUA_TTABLE);
    return static_cast<int>(lua_objlen(L, t));
}

int TableForeachi(lua_State* L) {
    int n = CheckedLength(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, 2);
        lua_pushinteger(L, i);
        lua_rawgeti(L, 1, i);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1))
            return 1;
        lua_pop(L, 1);
    }
    return 0;
}

int TableForeach(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, -3);  // key
        lua_pushvalue(L, -3);  // value
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1))
            return 1;
        lua_pop(L, 2);  // result and value; the key stays for lua_next
    }
    return 0;
}

int TableMaxn(lua_State* L) {
    lua_Number max = 0;
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TNUMBER) {
            lua_Number v = lua_tonumber(L, -1);
            if (v > max)
                max = v;
        }
    }
    lua_pushnumber(L, max);
    return 1;
}

int TableGetn(lua_State* L) {
    lua_pushinteger(L, CheckedLength(L, 1));
    return 1;
}

int TableSetn(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    return luaL_error(L, "'setn' is obsolete");
}

// insert and remove read and write the table (the first argument, checked) directly, as the raw
// reads and writes of the C interface would: a call from a loop costs a few table operations
// rather than one interface call per position.

// The first argument, checked to be a table.
LuaTable* TableArgument(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    return L->base[0].Table();
}

// Raw t[n] = v (v a copy: creating the key may rebuild the table and move its cells).
void StoreAt(lua_State* L, LuaTable* t, int n, LuaValue v) {
    LuaValue* slot = LuaTableSetInt(L, t, n);
    *slot = v;
    LuaTableSlotStored(t, slot);
    LuaBarrierTable(L, t, &v);
}

int TableInsert(lua_State* L) {
    LuaTable* t = TableArgument(L);
    int e = LuaTableLength(t) + 1;  // first empty position
    int pos;
    switch (lua_gettop(L)) {
    case 2:
        pos = e;
        break;
    case 3:
        pos = luaL_checkint(L, 2);
        if (pos > e)
            e = pos;  // the table grows to the new position; nothing moves
        for (int i = e; i > pos; i--)
            StoreAt(L, t, i, *LuaTableGetInt(t, i - 1));
        break;
    default:
        return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    StoreAt(L, t, pos, L->top[-1]);
    return 0;
}

int TableRemove(lua_State* L) {
    LuaTable* t = TableArgument(L);
    int e = LuaTableLength(t);
    int pos = luaL_optint(L, 2, e);
    if (!(1 <= pos && pos <= e))  // also the empty table
        return 0;
    *L->top++ = *LuaTableGetInt(t, pos);  // the result (a C function has room for a few pushes)
    for (; pos < e; pos++)
        StoreAt(L, t, pos, *LuaTableGetInt(t, pos + 1));
    StoreAt(L, t, e, kLuaNilValue);
    return 1;
}

// Bytes of item t[i] for concatenation: a string's own bytes, or a number's text in scratch.
// Raises the library's error for any other value.
const char* ConcatItem(lua_State* L, LuaTable* t, int i, char* scratch, size_t* len) {
    const LuaValue* v = LuaTableGetInt(t, i);
    if (v->IsString()) {
        *len = v->String()->len;
        return LuaStringText(v->String());
    }
    if (v->IsNumber()) {
        *len = static_cast<size_t>(LuaFormatNumber(scratch, v->Number()));
        return scratch;
    }
    luaL_error(L, "invalid value (%s) at index %d in table for 'concat'", LuaTypeName(v->Tag()), i);
    return nullptr;
}

// The result is the same string a luaL_Buffer would assemble piece by piece; measuring first
// and copying once into the state's concatenation buffer avoids the intermediate pieces (and the
// collector work they cost) on long lists.
int TableConcat(lua_State* L) {
    size_t lsep;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    luaL_checktype(L, 1, LUA_TTABLE);
    int first = luaL_optint(L, 3, 1);
    int last = luaL_opt(L, luaL_checkint, 4, static_cast<int>(lua_objlen(L, 1)));
    LuaTable* t = L->base[0].Table();
    char scratch[LUAI_MAXNUMBER2STR];
    const size_t limit = kLuaMaxSizeT - sizeof(LuaString) - 1;
    size_t total = 0;
    for (long long i = first; i <= last; i++) {
        size_t len = 0;
        ConcatItem(L, t, static_cast<int>(i), scratch, &len);
        if (i < last) len += lsep;
        if (len > limit - total) LuaTooBig(L);
        total += len;
    }
    // Nothing below can run script code or the collector, so the table is as it was measured.
    if (total == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    char* out = LuaBufferOpen(L, &LuaG(L)->buff, total);
    size_t pos = 0;
    for (long long i = first; i <= last; i++) {
        size_t len = 0;
        const char* s = ConcatItem(L, t, static_cast<int>(i), scratch, &len);
        std::memcpy(out + pos, s, len);
        pos += len;
        if (i < last) {
            std::memcpy(out + pos, sep, lsep);
            pos += lsep;
        }
    }
    LuaString* result = LuaInternString(L, out, total);
    L->top->SetString(result);
    L->top++; // a C function always has LUA_MINSTACK free slots
    LuaCheckGC(L);
    return 1;
}

// table.find / table.contains: the first pair whose value equals argument 2 (lua_equal with the
// value sought first, so a table sought with "__eq" may match values of other types).
// Leaves key and value on the stack and returns true when found.
bool FindValue(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    if (lua_isnoneornil(L, 2))  // nil is never stored, so nothing equals it
        return false;
    lua_settop(L, 2);
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        if (lua_equal(L, 2, -1))
            return true;
        lua_pop(L, 1);
    }
    return false;
}

int TableFind(lua_State* L) {
    if (FindValue(L)) {
        lua_pop(L, 1);  // leave the key
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

int TableContains(lua_State* L) {
    lua_pushboolean(L, FindValue(L));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// sort: quicksort with median-of-three, recursion into the smaller part only

void SetPair(lua_State* L, int i, int j) {
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

// a < b for the values at stack indices a and b, by the order function at 2 or by "<".
bool SortLess(lua_State* L, int a, int b) {
    if (!lua_isnil(L, 2)) {
        const int top = lua_gettop(L);
        a = a < 0 ? top + a + 1 : a;
        b = b < 0 ? top + b + 1 : b;
        lua_pushvalue(L, 2);
        lua_pushvalue(L, a);
        lua_pushvalue(L, b);
        lua_call(L, 2, 1);
        bool res = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return res;
    }
    return lua_lessthan(L, a, b) != 0;
}

void SortRange(lua_State* L, int lo, int up) {
    while (lo < up) {
        // order t[lo], t[up]
        lua_rawgeti(L, 1, lo);
        lua_rawgeti(L, 1, up);
        if (SortLess(L, -1, -2))
            SetPair(L, lo, up);
        else
            lua_pop(L, 2);
        if (up - lo == 1)
            break;
        int i = (lo + up) / 2;
        lua_rawgeti(L, 1, i);
        lua_rawgeti(L, 1, lo);
        if (SortLess(L, -2, -1)) {  // t[i] < t[lo]
            SetPair(L, i, lo);
        } else {
            lua_pop(L, 1);
            lua_rawgeti(L, 1, up);
            if (SortLess(L, -1, -2))  // t[up] < t[i]
                SetPair(L, i, up);
            else
                lua_pop(L, 2);
        }
        if (up - lo == 2)
            break;
        lua_rawgeti(L, 1, i);  // the pivot P stays on the stack
        lua_pushvalue(L, -1);
        lua_rawgeti(L, 1, up - 1);
        SetPair(L, i, up - 1);  // t[i] = t[up-1], t[up-1] = P
        i = lo;
        int j = up - 1;
        for (;;) {
            // invariant: t[lo..i] <= P <= t[j..up]
            while (lua_rawgeti(L, 1, ++i), SortLess(L, -1, -2)) {
                if (i > up)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            while (lua_rawgeti(L, 1, --j), SortLess(L, -3, -1)) {
                if (j < lo)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            if (j < i) {
                lua_pop(L, 3);  // t[i], t[j] and P
                break;
            }
            SetPair(L, i, j);
        }
        lua_rawgeti(L, 1, up - 1);
        lua_rawgeti(L, 1, i);
        SetPair(L, up - 1, i);
        // recurse into the smaller part, loop on the larger one
        if (i - lo < up - i) {
            j = lo;
            i = i - 1;
            lo = i + 2;
        } else {
            j = i + 1;
            i = up;
            up = j - 2;
        }
        SortRange(L, j, i);
    }
}

int TableSort(lua_State* L) {
    int n = CheckedLength(L, 1);
    luaL_checkstack(L, 40, "");
    if (!lua_isnoneornil(L, 2))
        luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    SortRange(L, 1, n);
    return 0;
}

const luaL_Reg kTableFunctions[] = {
    {"concat", TableConcat},
    {"foreach", TableForeach},
    {"foreachi", TableForeachi},
    {"getn", TableGetn},
    {"maxn", TableMaxn},
    {"insert", TableInsert},
    {"remove", TableRemove},
    {"setn", TableSetn},
    {"sort", TableSort},
    {"find", TableFind},
    {"contains", TableContains},
    {nullptr, nullptr},
};

} // namespace

int luaopen_table(lua_State* L) {
    luaL_register(L, LUA_TABLIBNAME, kTableFunctions);
    return 1;
}
