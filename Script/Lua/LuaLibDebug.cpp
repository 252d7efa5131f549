// The debug library: stack levels and function information, locals and upvalues, script hooks,
// metatables and environments without metamethods, the registry, tracebacks and the console
// loop. Functions that accept a thread take it as an optional first argument.
// Invariant: script hooks are kept in one registry table keyed by thread (as light userdata),
// so a thread's hook entry and its interpreter hook are always set together.
#include <cstdio>
#include <cstring>

#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"

namespace {

// Its address is the registry key of the hook table.
const char kHookTableKey = 'h';

// The inspected thread: argument 1 when it is a thread (then *arg = 1), else L (*arg = 0).
lua_State* ThreadArgument(lua_State* L, int* arg) {
    // The rest of the code reads its other arguments relative to `arg`, so the layout shifts by
    // one when a thread is given: getinfo's options are argument 3 with a thread and argument 2
    // without.
    if (lua_isthread(L, 1)) {
        *arg = 1;
        return lua_tothread(L, 1);
    }
    *arg = 0;
    return L;
}

void SetStringField(lua_State* L, const char* key, const char* value) {
    lua_pushstring(L, value);
    lua_setfield(L, -2, key);
}

void SetIntField(lua_State* L, const char* key, int value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

// Moves the value getinfo pushed (just below the result table) into field `fname`.
void MoveInfoValue(lua_State* L, lua_State* L1, const char* fname) {
    // On one shared stack the value lies under the result table, so it is copied to the top and
    // its old slot removed. With two stacks it is already on top of L1 and only has to cross over.
    if (L == L1) {
        lua_pushvalue(L, -2);
        lua_remove(L, -3);
    } else {
        lua_xmove(L1, L, 1);
    }
    lua_setfield(L, -2, fname);
}

int DbGetinfo(lua_State* L) {
    lua_Debug ar;
    int arg;
    lua_State* L1 = ThreadArgument(L, &arg);
    // The default omits 'L', so `activelines` appears only when the caller asks for it.
    const char* options = luaL_optstring(L, arg + 2, "flnSu");
    if (lua_isnumber(L, arg + 1)) {
        if (!lua_getstack(L1, static_cast<int>(lua_tointeger(L, arg + 1)), &ar)) {
            lua_pushnil(L);  // no such level
            return 1;
        }
    } else if (lua_isfunction(L, arg + 1)) {
        // The leading '>' tells lua_getinfo to take the function from the top of L1's stack
        // instead of reading a level from ar. The new string stays on L's stack, which keeps
        // `options` valid for the strchr tests below.
        lua_pushfstring(L, ">%s", options);
        options = lua_tostring(L, -1);
        lua_pushvalue(L, arg + 1);
        lua_xmove(L, L1, 1);
    } else {
        return luaL_argerror(L, arg + 1, "function or level expected");
    }
    if (!lua_getinfo(L1, options, &ar))
        return luaL_argerror(L, arg + 2, "invalid option");
    // Created only after lua_getinfo has pushed its 'f' and 'L' values, because MoveInfoValue
    // expects those values beneath the table when both threads are the same.
    lua_createtable(L, 0, 2);
    if (std::strchr(options, 'S')) {
        SetStringField(L, "source", ar.source);
        SetStringField(L, "short_src", ar.short_src);
        SetIntField(L, "linedefined", ar.linedefined);
        SetIntField(L, "lastlinedefined", ar.lastlinedefined);
        SetStringField(L, "what", ar.what);
    }
    if (std::strchr(options, 'l'))
        SetIntField(L, "currentline", ar.currentline);
    if (std::strchr(options, 'u'))
        SetIntField(L, "nups", ar.nups);
    if (std::strchr(options, 'n')) {
        SetStringField(L, "name", ar.name);
        SetStringField(L, "namewhat", ar.namewhat);
    }
    if (std::strchr(options, 'L'))  // pushed after "f", so it is the nearer one
        MoveInfoValue(L, L1, "activelines");
    if (std::strchr(options, 'f'))
        MoveInfoValue(L, L1, "func");
    return 1;
}

// Fills ar with the stack level given at argument arg + 1 of the inspected thread.
void CheckedStackLevel(lua_State* L, lua_State* L1, int arg, lua_Debug* ar) {
    // luaL_argerror raises and does not return, so callers can use ar without a test of their own.
    if (!lua_getstack(L1, luaL_checkint(L, arg + 1), ar))
        luaL_argerror(L, arg + 1, "level out of range");
}

int DbGetlocal(lua_State* L) {
    int arg;
    lua_State* L1 = ThreadArgument(L, &arg);
    lua_Debug ar;
    CheckedStackLevel(L, L1, arg, &ar);
    const char* name = lua_getlocal(L1, &ar, luaL_checkint(L, arg + 2));
    if (name) {
        // The value arrives on L1's stack. Once moved to L it lies below the name, so it is copied
        // above it to return the name first and the value second.
        lua_xmove(L1, L, 1);
        lua_pushstring(L, name);
        lua_pushvalue(L, -2);
        return 2;
    }
    lua_pushnil(L);
    return 1;
}

int DbSetlocal(lua_State* L) {
    int arg;
    lua_State* L1 = ThreadArgument(L, &arg);
    lua_Debug ar;
    CheckedStackLevel(L, L1, arg, &ar);
    luaL_checkany(L, arg + 3);
    // Dropping extra arguments leaves the new value on top, where lua_xmove and then lua_setlocal
    // take it from.
    lua_settop(L, arg + 3);
    lua_xmove(L, L1, 1);
    lua_pushstring(L, lua_setlocal(L1, &ar, luaL_checkint(L, arg + 2)));
    return 1;
}

int UpvalueAccess(lua_State* L, bool get) {
    int n = luaL_checkint(L, 2);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    if (lua_iscfunction(L, 1))
        return 0;  // C upvalues have no names to show
    const char* name = get ? lua_getupvalue(L, 1, n) : lua_setupvalue(L, 1, n);
    if (name == nullptr)
        return 0;
    lua_pushstring(L, name);
    // `get` counts as 0 or 1 here. For a read, index -2 puts the name below the value and two
    // results are returned; for a write, index -1 moves nothing and the name is the only result.
    lua_insert(L, -(get + 1));
    return get + 1;
}

int DbGetupvalue(lua_State* L) {
    return UpvalueAccess(L, true);
}

int DbSetupvalue(lua_State* L) {
    // An explicit nil passes this check and can be stored; only a missing value is refused.
    luaL_checkany(L, 3);
    return UpvalueAccess(L, false);
}

// ---------------------------------------------------------------------------------------------
// Hooks

const char* const kHookNames[] = {"call", "return", "line", "count", "tail return"};

// Leaves exactly one value, the table, on the stack, creating and registering it on first use. The
// raw accesses keep metamethods out.
void PushHookTable(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kHookTableKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 1);
        lua_pushlightuserdata(L, const_cast<char*>(&kHookTableKey));
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
}

void CallScriptHook(lua_State* L, lua_Debug* ar) {
    lua_pushlightuserdata(L, const_cast<char*>(&kHookTableKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) {
        // L is the thread in which the event fired, and DbSethook stores the function under that
        // same pointer, so each thread finds its own hook.
        lua_pushlightuserdata(L, L);
        lua_rawget(L, -2);
        if (lua_isfunction(L, -1)) {
            // The event number indexes kHookNames directly, so the order of that array must match
            // the LUA_HOOK constants.
            lua_pushstring(L, kHookNames[ar->event]);
            if (ar->currentline >= 0)
                lua_pushinteger(L, ar->currentline);
            else
                lua_pushnil(L);
            lua_call(L, 2, 0);
        }
    }
}

// Count events have no letter and are requested by a positive count: "cl" with 0 gives call and
// line events, while "" with 100 gives count events only.
int MakeMask(const char* smask, int count) {
    int mask = 0;
    if (std::strchr(smask, 'c'))
        mask |= LUA_MASKCALL;
    if (std::strchr(smask, 'r'))
        mask |= LUA_MASKRET;
    if (std::strchr(smask, 'l'))
        mask |= LUA_MASKLINE;
    if (count > 0)
        mask |= LUA_MASKCOUNT;
    return mask;
}

// Writes at most three letters and a terminator, so smask needs room for four characters. Count
// events are not shown here; gethook returns the count separately.
char* MaskLetters(int mask, char* smask) {
    int i = 0;
    if (mask & LUA_MASKCALL)
        smask[i++] = 'c';
    if (mask & LUA_MASKRET)
        smask[i++] = 'r';
    if (mask & LUA_MASKLINE)
        smask[i++] = 'l';
    smask[i] = '\0';
    return smask;
}

int DbSethook(lua_State* L) {
    int arg;
    lua_State* L1 = ThreadArgument(L, &arg);
    lua_Hook func;
    int mask, count;
    if (lua_isnoneornil(L, arg + 1)) {
        // Pads a missing argument with nil, so the rawset below stores nil under the thread's key
        // and thereby deletes its entry.
        lua_settop(L, arg + 1);
        func = nullptr;
        mask = 0;
        count = 0;  // turn the hook off
    } else {
        const char* smask = luaL_checkstring(L, arg + 2);
        luaL_checktype(L, arg + 1, LUA_TFUNCTION);
        count = luaL_optint(L, arg + 3, 0);
        func = CallScriptHook;
        mask = MakeMask(smask, count);
    }
    // The function is stored before lua_sethook installs the callback, so the first event already
    // finds it.
    PushHookTable(L);
    lua_pushlightuserdata(L, L1);
    lua_pushvalue(L, arg + 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    lua_sethook(L1, func, mask, count);
    return 0;
}

int DbGethook(lua_State* L) {
    int arg;
    lua_State* L1 = ThreadArgument(L, &arg);
    char buff[5];
    int mask = lua_gethookmask(L1);
    lua_Hook hook = lua_gethook(L1);
    if (hook == nullptr) {
        lua_pushnil(L);
    } else if (hook != CallScriptHook) {
        // A hook set from C has no entry in the table, so a fixed text stands in for the function.
        lua_pushliteral(L, "external hook");
    } else {
        PushHookTable(L);
        lua_pushlightuserdata(L, L1);
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }
    lua_pushstring(L, MaskLetters(mask, buff));
    lua_pushinteger(L, lua_gethookcount(L1));
    return 3;
}

// ---------------------------------------------------------------------------------------------
// Metatables, environments, registry

int DbGetfenv(lua_State* L) {
    lua_getfenv(L, 1);
    return 1;
}

int DbSetfenv(lua_State* L) {
    luaL_checktype(L, 2, LUA_TTABLE);
    // Puts the table on top for lua_setfenv, which pops it. The object is then the top value and
    // becomes the result.
    lua_settop(L, 2);
    if (lua_setfenv(L, 1) == 0)
        luaL_error(L, "'setfenv' cannot change environment of given object");
    return 1;
}

int DbGetmetatable(lua_State* L) {
    luaL_checkany(L, 1);
    // lua_getmetatable pushes nothing when there is no metatable, so nil has to be pushed to give
    // the caller a result.
    if (!lua_getmetatable(L, 1))
        lua_pushnil(L);
    return 1;
}

int DbSetmetatable(lua_State* L) {
    int t = lua_type(L, 2);
    // A missing second argument has type LUA_TNONE and is rejected; removing a metatable takes an
    // explicit nil.
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
    lua_settop(L, 2);
    lua_pushboolean(L, lua_setmetatable(L, 1));
    return 1;
}

int DbGetregistry(lua_State* L) {
    // Pushes the live registry, not a copy, so script changes to it reach the hook table and
    // everything else kept there.
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Console loop and traceback

constexpr size_t kConsoleLine = 250;

// Each line read is compiled as a chunk of its own, so locals do not last from one command to the
// next. End of input ends the loop just as "cont" does.
int DbDebug(lua_State* L) {
    for (;;) {
        char buffer[kConsoleLine];
        std::fputs("lua_debug> ", stderr);
        std::fflush(stderr);
        if (std::fgets(buffer, sizeof buffer, stdin) == nullptr || std::strcmp(buffer, "cont\n") == 0)
            return 0;
        // The call runs only if loading succeeded. Either failure leaves its error value on top,
        // where the message is read.
        if (luaL_loadbuffer(L, buffer, std::strlen(buffer), "=(debug command)") || lua_pcall(L, 0, 0, 0)) {
            const char* msg = lua_tostring(L, -1);
            std::fputs(msg ? msg : "(error object is not a string)", stderr);
            std::fputs("\n", stderr);
        }
        // Clears the error value, and on the first pass also the arguments passed to this
        // function.
        lua_settop(L, 0);
    }
}

constexpr int kTracebackHead = 12;  // levels shown before the gap
constexpr int kTracebackTail = 10;  // levels shown after it

// Builds the text as string pieces above index `arg` and joins them after every level, so the
// stack stays small however deep the trace is. A thread argument lies below the pieces and is not
// joined.
int DbTraceback(lua_State* L) {
    int arg;
    lua_State* L1 = ThreadArgument(L, &arg);
    int level;
    if (lua_isnumber(L, arg + 2)) {
        level = static_cast<int>(lua_tointeger(L, arg + 2));
        lua_pop(L, 1);
    } else {
        level = (L == L1) ? 1 : 0;  // skip traceback itself only in the running thread
    }
    // Without a message an empty string takes its place, so the text starts directly with the
    // heading; with one, a newline separates the two.
    if (lua_gettop(L) == arg) {
        lua_pushliteral(L, "");
    } else if (!lua_isstring(L, arg + 1)) {
        return 1;  // a message that is not text comes back unchanged
    } else {
        lua_pushliteral(L, "\n");
    }
    lua_pushliteral(L, "stack traceback:");
    bool firstPart = true;
    int shown = 0;  // counted, not taken from the level: the first level may be 0 or 1
    lua_Debug ar;
    while (lua_getstack(L1, level++, &ar)) {
        // Example with levels 1 to 30: after 12 are shown, level 13 has been fetched and `level`
        // is 14. Level 24 exists, so `level` advances until level + 10 is 31, which is 21. Levels
        // 21 to 30 follow the gap. With 23 levels, 24 does not exist, and stepping back to 13
        // shows the rest.
        if (shown == kTracebackHead && firstPart) {
            if (!lua_getstack(L1, level + kTracebackTail, &ar)) {
                level--;  // few levels remain: show them all
            } else {
                lua_pushliteral(L, "\n\t...");
                while (lua_getstack(L1, level + kTracebackTail, &ar))
                    level++;
            }
            firstPart = false;
            // ar may have been overwritten by the probes above, so the loop fetches the level
            // again before printing.
            continue;
        }
        shown++;
        lua_pushliteral(L, "\n\t");
        lua_getinfo(L1, "Snl", &ar);
        lua_pushfstring(L, "%s:", ar.short_src);
        if (ar.currentline > 0)
            lua_pushfstring(L, "%d:", ar.currentline);
        if (*ar.namewhat != '\0') {
            lua_pushfstring(L, " in function '%s'", ar.name);
        } else if (*ar.what == 'm') {
            lua_pushliteral(L, " in main chunk");
        } else if (*ar.what == 'C' || *ar.what == 't') {
            lua_pushliteral(L, " ?");
        } else {
            lua_pushfstring(L, " in function <%s:%d>", ar.short_src, ar.linedefined);
        }
        lua_concat(L, lua_gettop(L) - arg);
    }
    // Needed when no level was shown, as the heading would otherwise still be separate from the
    // text before it.
    lua_concat(L, lua_gettop(L) - arg);
    return 1;
}

const luaL_Reg kDebugFunctions[] = {
    {"debug", DbDebug},
    {"getfenv", DbGetfenv},
    {"gethook", DbGethook},
    {"getinfo", DbGetinfo},
    {"getlocal", DbGetlocal},
    {"getregistry", DbGetregistry},
    {"getmetatable", DbGetmetatable},
    {"getupvalue", DbGetupvalue},
    {"setfenv", DbSetfenv},
    {"sethook", DbSethook},
    {"setlocal", DbSetlocal},
    {"setmetatable", DbSetmetatable},
    {"setupvalue", DbSetupvalue},
    {"traceback", DbTraceback},
    {nullptr, nullptr},
};

} // namespace

int luaopen_debug(lua_State* L) {
    // Leaves the library table on the stack, which is the single result returned.
    luaL_register(L, LUA_DBLIBNAME, kDebugFunctions);
    return 1;
}
