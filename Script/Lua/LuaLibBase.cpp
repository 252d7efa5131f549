// The base library (globals such as print, pcall, tonumber, setmetatable) and the coroutine
// library. Numbers are the interpreter's 32-bit floats; tonumber with a base other than 10 uses
// the 32-bit strtoul of the Windows runtime.
// Invariant: every function here reaches values only through the C API, and a coroutine's
// values cross between threads only by lua_xmove after the room for them was checked.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Platform/CRT/WinCRT.h"
#include "Script/Lua/LuaFunc.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Output and conversions

int BasePrint(lua_State* L) {
    int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, -1);  // tostring
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t len;
        const char* s = lua_tolstring(L, -1, &len);
        if (s == nullptr)
            return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1)
            std::fputc('\t', stdout);
        std::fwrite(s, 1, len, stdout);
        lua_pop(L, 1);
    }
    std::fputc('\n', stdout);
    return 0;
}

int BaseToNumber(lua_State* L) {
    int base = luaL_optint(L, 2, 10);
    if (base == 10) {  // the interpreter's own conversion
        luaL_checkany(L, 1);
        if (lua_isnumber(L, 1)) {
            lua_pushnumber(L, lua_tonumber(L, 1));
            return 1;
        }
    } else {
        const char* s1 = luaL_checkstring(L, 1);
        luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
        char* s2;
        uint32_t n = WinCRT::StrToUL(s1, &s2, base);
        if (s1 != s2) {
            while (std::isspace(static_cast<unsigned char>(*s2)))
                s2++;
            if (*s2 == '\0') {
                lua_pushnumber(L, static_cast<lua_Number>(n));
                return 1;
            }
        }
    }
    lua_pushnil(L);
    return 1;
}

int BaseToString(lua_State* L) {
    luaL_checkany(L, 1);
    if (luaL_callmeta(L, 1, "__tostring"))
        return 1;
    switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
        // The conversion leaves the interned text in the argument's slot: hand that string back
        // rather than interning the same bytes a second time.
        lua_tostring(L, 1);
        lua_pushvalue(L, 1);
        break;
    case LUA_TSTRING:
        lua_pushvalue(L, 1);
        break;
    case LUA_TBOOLEAN:
        lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false");
        break;
    case LUA_TNIL:
        lua_pushliteral(L, "nil");
        break;
    default:
        lua_pushfstring(L, "%s: %p", luaL_typename(L, 1), lua_topointer(L, 1));
        break;
    }
    return 1;
}

int BaseType(lua_State* L) {
    luaL_checkany(L, 1);
    lua_pushstring(L, luaL_typename(L, 1));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Errors and protected calls

int BaseError(lua_State* L) {
    int level = luaL_optint(L, 2, 1);
    lua_settop(L, 1);
    if (lua_isstring(L, 1) && level > 0) {  // add the position of the caller at that level
        luaL_where(L, level);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

int BaseAssert(lua_State* L) {
    luaL_checkany(L, 1);
    if (!lua_toboolean(L, 1))
        return luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
    return lua_gettop(L);
}

int BasePcall(lua_State* L) {
    luaL_checkany(L, 1);
    int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    lua_pushboolean(L, status == 0);
    lua_insert(L, 1);
    return lua_gettop(L);  // the status and every result or the message
}

int BaseXpcall(lua_State* L) {
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_insert(L, 1);  // the handler goes below the function
    int status = lua_pcall(L, 0, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}

// ---------------------------------------------------------------------------------------------
// Metatables, environments and raw access

int BaseGetMetatable(lua_State* L) {
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    luaL_getmetafield(L, 1, "__metatable");  // a protected metatable shows its stand-in
    return 1;
}

int BaseSetMetatable(lua_State* L) {
    int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
    if (luaL_getmetafield(L, 1, "__metatable"))
        luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

// Pushes the function argument 1 names: a function, or the function running at a level.
void PushFunctionOrLevel(lua_State* L, bool optionalLevel) {
    if (lua_isfunction(L, 1)) {
        lua_pushvalue(L, 1);
        return;
    }
    lua_Debug ar;
    int level = optionalLevel ? luaL_optint(L, 1, 1) : luaL_checkint(L, 1);
    luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
    if (lua_getstack(L, level, &ar) == 0)
        luaL_argerror(L, 1, "invalid level");
    lua_getinfo(L, "f", &ar);
    if (lua_isnil(L, -1))
        luaL_error(L, "no function environment for tail call at level %d", level);
}

int BaseGetfenv(lua_State* L) {
    PushFunctionOrLevel(L, true);
    if (lua_iscfunction(L, -1))  // C functions show the globals, not their own table
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    else
        lua_getfenv(L, -1);
    return 1;
}

int BaseSetfenv(lua_State* L) {
    luaL_checktype(L, 2, LUA_TTABLE);
    PushFunctionOrLevel(L, false);
    lua_pushvalue(L, 2);
    if (lua_isnumber(L, 1) && lua_tonumber(L, 1) == 0) {
        // level 0 changes the environment of the running thread
        lua_pushthread(L);
        lua_insert(L, -2);
        lua_setfenv(L, -2);
        return 0;
    }
    if (lua_iscfunction(L, -2) || lua_setfenv(L, -2) == 0)
        luaL_error(L, "'setfenv' cannot change environment of given object");
    return 1;
}

int BaseRawEqual(lua_State* L) {
    luaL_checkany(L, 1);
    luaL_checkany(L, 2);
    lua_pushboolean(L, lua_rawequal(L, 1, 2));
    return 1;
}

int BaseRawGet(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_rawget(L, 1);
    return 1;
}

int BaseRawSet(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    luaL_checkany(L, 3);
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Collector

int BaseCollectGarbage(lua_State* L) {
    static const char* const kOptions[] = {"stop", "restart", "collect", "count", "step", "setpause", "setstepmul", nullptr};
    static const int kCodes[] = {LUA_GCSTOP, LUA_GCRESTART, LUA_GCCOLLECT, LUA_GCCOUNT, LUA_GCSTEP, LUA_GCSETPAUSE, LUA_GCSETSTEPMUL};
    int o = luaL_checkoption(L, 1, "collect", kOptions);
    int ex = luaL_optint(L, 2, 0);
    int res = lua_gc(L, kCodes[o], ex);
    switch (kCodes[o]) {
    case LUA_GCCOUNT: {
        int b = lua_gc(L, LUA_GCCOUNTB, 0);
        lua_pushnumber(L, static_cast<lua_Number>(res) + static_cast<lua_Number>(b) / 1024.0f);
        return 1;
    }
    case LUA_GCSTEP:
        lua_pushboolean(L, res);
        return 1;
    default:
        lua_pushnumber(L, static_cast<lua_Number>(res));
        return 1;
    }
}

int BaseGcinfo(lua_State* L) {
    lua_pushinteger(L, lua_gc(L, LUA_GCCOUNT, 0));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Loading chunks

// The common tail of the loaders: the chunk, or nil and the message.
int LoadResult(lua_State* L, int status) {
    if (status == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int BaseLoadString(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    const char* chunkname = luaL_optstring(L, 2, s);
    return LoadResult(L, luaL_loadbuffer(L, s, l, chunkname));
}

int BaseLoadFile(lua_State* L) {
    const char* fname = luaL_optstring(L, 1, nullptr);
    return LoadResult(L, luaL_loadfile(L, fname));
}

// Slot 3 keeps the reader's last piece alive while the compiler reads it.
constexpr int kReaderPieceSlot = 3;

const char* CallReader(lua_State* L, void*, size_t* size) {
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        *size = 0;
        return nullptr;
    }
    if (lua_isstring(L, -1)) {
        lua_replace(L, kReaderPieceSlot);
        return lua_tolstring(L, kReaderPieceSlot, size);
    }
    luaL_error(L, "reader function must return a string");
    return nullptr;
}

int BaseLoad(lua_State* L) {
    const char* cname = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, kReaderPieceSlot);
    return LoadResult(L, lua_load(L, CallReader, nullptr, cname));
}

int BaseDoFile(lua_State* L) {
    const char* fname = luaL_optstring(L, 1, nullptr);
    int n = lua_gettop(L);
    if (luaL_loadfile(L, fname) != 0)
        lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - n;
}

// ---------------------------------------------------------------------------------------------
// Traversal and varargs

int BaseNext(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);
    if (lua_next(L, 1))
        return 2;
    lua_pushnil(L);
    return 1;
}

int BasePairs(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushvalue(L, lua_upvalueindex(1));  // next
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

int IpairsStep(lua_State* L) {
    int i = luaL_checkint(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    i++;
    lua_pushinteger(L, i);
    lua_rawgeti(L, 1, i);
    return lua_isnil(L, -1) ? 0 : 2;
}

int BaseIpairs(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushvalue(L, lua_upvalueindex(1));  // the step function
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    return 3;
}

int BaseSelect(lua_State* L) {
    int n = lua_gettop(L);
    if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
        lua_pushinteger(L, n - 1);
        return 1;
    }
    int i = luaL_checkint(L, 1);
    if (i < 0)
        i = n + i;
    else if (i > n)
        i = n;
    luaL_argcheck(L, 1 <= i, 1, "index out of range");
    return n - i;
}

int BaseUnpack(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = luaL_optint(L, 2, 1);
    int e = luaL_opt(L, luaL_checkint, 3, static_cast<int>(lua_objlen(L, 1)));
    if (i > e)
        return 0;
    long long n = static_cast<long long>(e) - i + 1;
    if (n <= 0 || n >= 0x7FFFFFFF || !lua_checkstack(L, static_cast<int>(n)))
        return luaL_error(L, "too many results to unpack");
    for (int k = i;; k++) {
        lua_rawgeti(L, 1, k);
        if (k == e)
            break;
    }
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------------
// newproxy: empty userdata, optionally sharing a metatable the weak upvalue table recorded

int BaseNewProxy(lua_State* L) {
    lua_settop(L, 1);
    lua_newuserdata(L, 0);
    if (lua_toboolean(L, 1) == 0)
        return 1;  // no metatable
    if (lua_isboolean(L, 1)) {
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_pushboolean(L, 1);
        lua_rawset(L, lua_upvalueindex(1));  // remember it as made here
    } else {
        bool valid = false;
        if (lua_getmetatable(L, 1)) {
            lua_rawget(L, lua_upvalueindex(1));
            valid = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
        }
        luaL_argcheck(L, valid, 1, "boolean or proxy expected");
        lua_getmetatable(L, 1);
    }
    lua_setmetatable(L, 2);
    return 1;
}

const luaL_Reg kBaseFunctions[] = {
    {"assert", BaseAssert},
    {"collectgarbage", BaseCollectGarbage},
    {"dofile", BaseDoFile},
    {"error", BaseError},
    {"gcinfo", BaseGcinfo},
    {"getfenv", BaseGetfenv},
    {"getmetatable", BaseGetMetatable},
    {"loadfile", BaseLoadFile},
    {"load", BaseLoad},
    {"loadstring", BaseLoadString},
    {"next", BaseNext},
    {"pcall", BasePcall},
    {"print", BasePrint},
    {"rawequal", BaseRawEqual},
    {"rawget", BaseRawGet},
    {"rawset", BaseRawSet},
    {"select", BaseSelect},
    {"setfenv", BaseSetfenv},
    {"setmetatable", BaseSetMetatable},
    {"tonumber", BaseToNumber},
    {"tostring", BaseToString},
    {"type", BaseType},
    {"unpack", BaseUnpack},
    {"xpcall", BaseXpcall},
    {nullptr, nullptr},
};

// ---------------------------------------------------------------------------------------------
// Coroutines

enum CoStatus { kCoRunning, kCoSuspended, kCoNormal, kCoDead };
const char* const kCoStatusNames[] = {"running", "suspended", "normal", "dead"};

CoStatus CoroutineStatus(lua_State* L, lua_State* co) {
    if (L == co)
        return kCoRunning;
    switch (lua_status(co)) {
    case LUA_YIELD:
        return kCoSuspended;
    case 0: {
        lua_Debug ar;
        if (lua_getstack(co, 0, &ar) > 0)  // it has frames: it resumed another coroutine
            return kCoNormal;
        if (lua_gettop(co) == 0)
            return kCoDead;
        return kCoSuspended;  // not started yet
    }
    default:  // ended by an error
        return kCoDead;
    }
}

int CoStatusFunction(lua_State* L) {
    lua_State* co = lua_tothread(L, 1);
    luaL_argcheck(L, co, 1, "coroutine expected");
    lua_pushstring(L, kCoStatusNames[CoroutineStatus(L, co)]);
    return 1;
}

// Resumes co with the top narg values of L; returns the number of results moved to L, or -1
// with the error message on top of L.
int ResumeCoroutine(lua_State* L, lua_State* co, int narg) {
    CoStatus status = CoroutineStatus(L, co);
    if (!lua_checkstack(co, narg))
        luaL_error(L, "too many arguments to resume");
    if (status != kCoSuspended) {
        lua_pushfstring(L, "cannot resume %s coroutine", kCoStatusNames[status]);
        return -1;
    }
    lua_xmove(L, co, narg);
    lua_setlevel(L, co);
    int result = lua_resume(co, narg);
    if (result == 0 || result == LUA_YIELD) {
        int nres = lua_gettop(co);
        if (!lua_checkstack(L, nres + 1))
            luaL_error(L, "too many results to resume");
        lua_xmove(co, L, nres);
        return nres;
    }
    lua_xmove(co, L, 1);  // the error message
    return -1;
}

int CoResume(lua_State* L) {
    lua_State* co = lua_tothread(L, 1);
    luaL_argcheck(L, co, 1, "coroutine expected");
    int r = ResumeCoroutine(L, co, lua_gettop(L) - 1);
    if (r < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    lua_insert(L, -(r + 1));
    return r + 1;
}

int CoWrapStep(lua_State* L) {
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    int r = ResumeCoroutine(L, co, lua_gettop(L));
    if (r < 0) {
        if (lua_isstring(L, -1)) {  // say where the wrapped call was made
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        lua_error(L);
    }
    return r;
}

int CoCreate(lua_State* L) {
    luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    return 1;
}

int CoWrap(lua_State* L) {
    CoCreate(L);
    lua_pushcclosure(L, CoWrapStep, 1);
    return 1;
}

int CoYield(lua_State* L) {
    return lua_yield(L, lua_gettop(L));
}

int CoRunning(lua_State* L) {
    if (lua_pushthread(L))
        lua_pushnil(L);  // the main thread is no coroutine
    return 1;
}

const luaL_Reg kCoroutineFunctions[] = {
    {"create", CoCreate},
    {"resume", CoResume},
    {"running", CoRunning},
    {"status", CoStatusFunction},
    {"wrap", CoWrap},
    {"yield", CoYield},
    {nullptr, nullptr},
};

void PushClosureWithUpvalue(lua_State* L, const char* name, lua_CFunction f, lua_CFunction upvalue,
                            LuaFastFunction upvalueKind) {
    lua_pushcfunction(L, upvalue);
    LuaSetFastFunction(L, -1, upvalueKind);
    lua_pushcclosure(L, f, 1);
    lua_setfield(L, -2, name);
}

} // namespace

int luaopen_base(lua_State* L) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setglobal(L, "_G");
    luaL_register(L, "_G", kBaseFunctions);
    // setmetatable of a table without a metatable is done by the machine itself (object
    // construction calls it constantly).
    lua_getfield(L, -1, "setmetatable");
    LuaSetFastFunction(L, -1, kLuaFastSetMetatable);
    lua_pop(L, 1);
    // So is a generic for's step through next and the ipairs iterator, on a table.
    lua_getfield(L, -1, "next");
    LuaSetFastFunction(L, -1, kLuaFastNext);
    lua_pop(L, 1);
    lua_pushliteral(L, "Lua 5.1");
    lua_setglobal(L, "_VERSION");
    PushClosureWithUpvalue(L, "ipairs", BaseIpairs, IpairsStep, kLuaFastIpairsStep);
    PushClosureWithUpvalue(L, "pairs", BasePairs, BaseNext, kLuaFastNext);
    // newproxy's record of its metatables: weak in keys and values, its own metatable
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, -1);
    lua_setmetatable(L, -2);
    lua_pushliteral(L, "kv");
    lua_setfield(L, -2, "__mode");
    lua_pushcclosure(L, BaseNewProxy, 1);
    lua_setglobal(L, "newproxy");
    luaL_register(L, LUA_COLIBNAME, kCoroutineFunctions);
    return 2;
}
