// Calling scripts from the engine: lookups of global functions and references, calls as threads
// or to completion, input events, command lines, and the location text of script messages.
// Every call the engine makes runs inside one protected call on its state, so nothing a script
// does (an error, an error in an error handler, running out of memory) returns into engine code
// on a stack that was reset under it; what a call leaves on the stack goes with that call. Once
// the scripts were stopped by a quit (ScriptManager::StopScripts) a call runs nothing.
#include <cstdio>
#include <cstring>

#include "Core/Console.h"
#include "Platform/CRT/WinCRT.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptInternal.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

namespace {

// Pushes the global `name` with a raw lookup (metamethods of the globals table do not run).
void PushRawGlobal(lua_State *L, const char *name) {
    lua_pushstring(L, name);
    lua_rawget(L, LUA_GLOBALSINDEX);
}

// Runs `body` protected on the main state; nothing without a state.
template <class F> void OnMainState(F &&body) {
    // Without a state the body never runs, so a caller's preset result stands: false from
    // IsFunction, 0 from GetFunctionReference.
    if (lua_State *M = ScriptManager::GetState())
        ScriptInternal::RunProtected(M, body);
}

} // namespace

bool ScriptManager::IsThreadedScriptCalls() { return ScriptInternal::Data().mbThreadedScriptCalls; }

// CallFunctionAt reads the flag at each call, so a change takes effect with the next one.
// CallNoThread never looks at it.
void ScriptManager::SetThreadedScriptCalls(bool threaded) { ScriptInternal::Data().mbThreadedScriptCalls = threaded; }

// ---- Lookups ---------------------------------------------------------------------------------

bool ScriptManager::IsFunction(const String &name) {
    bool isFunction = false;
    if (!name.empty())
        OnMainState([&](lua_State *L) {
            PushRawGlobal(L, name.c_str());
            isFunction = lua_isfunction(L, -1);
        });
    return isFunction;
}

int ScriptManager::GetFunctionReference(const String &name) {
    int ref = 0;
    if (!name.empty())
        OnMainState([&](lua_State *L) {
            PushRawGlobal(L, name.c_str());
            // A value that is not a function is only reported. It still goes on to luaL_ref, so a
            // global table gets a usable reference as well as the message.
            if (!lua_isfunction(L, -1))
                ScriptOutput(0) << "Lua Function " << name << " can not be found!\n";
            const int made = luaL_ref(L, LUA_GLOBALSINDEX);
            // luaL_ref pops the value and stores nothing for nil, answering LUA_REFNIL (-1). That
            // becomes 0, so callers have one value for "none".
            ref = made == LUA_REFNIL ? 0 : made;
        });
    return ref;
}

bool ScriptManager::FindGlobalFunction(lua_State *L, const char *name, int &index) {
    lua_checkstack(L, 2);
    PushRawGlobal(L, name != nullptr ? name : "");
    // An absolute index, so it keeps naming the function while the caller pushes arguments above
    // it.
    index = lua_gettop(L);
    if (lua_isfunction(L, -1))
        return true;
    ScriptError(0) << "Function \"" << (name != nullptr ? name : "") << "\" does not exist.\n";
    return false;
}

// ---- Calls -----------------------------------------------------------------------------------

ScriptCallResult ScriptManager::CallFunctionAt(lua_State *L, int index) {
    ScriptCallResult result;
    if (!MayRunScripts()) {
        // Nothing runs: the function and its arguments go, as after a call without results.
        lua_settop(L, index - 1);
        return result;
    }
    if (IsThreadedScriptCalls()) {
        // The Ptr returned by StartThread is gone after this statement and only its address is
        // handed on. A caller that wants to keep the thread needs a Ptr of its own.
        result.mpThread = StartThread(L, index).get();
        return result;
    }
    // Everything above the function is an argument: with the function at 3 and the top at 5, two
    // are passed. lua_pcall replaces the function and its arguments by all results, or by one
    // error value.
    if (lua_pcall(L, lua_gettop(L) - index, LUA_MULTRET, 0) != 0)
        result.mpError = lua_tostring(L, -1);
    return result;
}

int ScriptManager::CallNoThread(lua_State *L, int index) {
    if (!MayRunScripts()) {
        lua_settop(L, index - 1);
        // The same status as a successful call. A caller sees that nothing came back only from the
        // stack, whose top is now just below the function's old place.
        return 0;
    }
    return lua_pcall(L, lua_gettop(L) - index, LUA_MULTRET, 0);
}

void ScriptManager::CallGlobalFunction(const String &name) {
    OnMainState([&](lua_State *L) {
        int function = 0;
        if (FindGlobalFunction(L, name.c_str(), function))
            CallFunctionAt(L, function);
    });
}

void ScriptManager::CallGlobalFunction(const String &name, const Ptr<ScriptObject> &first,
                                       const Ptr<ScriptObject> &second) {
    OnMainState([&](lua_State *L) {
        int function = 0;
        if (!FindGlobalFunction(L, name.c_str(), function))
            return;
        // A null first object takes up no argument position: with only the second given, the
        // script receives it as its first parameter.
        if (first)
            first->PushTable(L, false);
        if (second)
            second->PushTable(L, false);
        CallFunctionAt(L, function);
    });
}

void ScriptManager::CallGlobalFunctionOnObjects(const String &name, ScriptObject *first, ScriptObject *second) {
    OnMainState([&](lua_State *L) {
        int function = 0;
        if (!FindGlobalFunction(L, name.c_str(), function))
            return;
        lua_checkstack(L, 2);
        if (first != nullptr)
            first->PushTable(L, false);
        if (second != nullptr)
            second->PushTable(L, false);
        CallFunctionAt(L, function);
    });
}

void ScriptManager::CallGlobalFunctionNoThread(const String &name) {
    OnMainState([&](lua_State *L) {
        int function = 0;
        if (FindGlobalFunction(L, name.c_str(), function))
            CallNoThread(L, function);
    });
}

void ScriptManager::CallGlobalFunction(const String &name, const String &argument) {
    OnMainState([&](lua_State *L) {
        int function = 0;
        if (!FindGlobalFunction(L, name.c_str(), function))
            return;
        // Pushed with its length, so zero bytes inside the text reach the script. The reference
        // calls below push C strings, which end at the first zero.
        lua_pushlstring(L, argument.data(), argument.size());
        CallFunctionAt(L, function);
    });
}

void ScriptManager::CallReference(int ref, const String &argument) {
    OnMainState([&](lua_State *L) {
        PushReference(L, ref);
        const int function = lua_gettop(L);
        lua_pushstring(L, argument.c_str());
        CallFunctionAt(L, function);
    });
}

void ScriptManager::CallReference(int ref, const String &first, const String &second) {
    OnMainState([&](lua_State *L) {
        PushReference(L, ref);
        const int function = lua_gettop(L);
        lua_pushstring(L, first.c_str());
        lua_pushstring(L, second.c_str());
        CallFunctionAt(L, function);
    });
}

void ScriptManager::CallReferenceNoThread(int ref, const String &argument) {
    OnMainState([&](lua_State *L) {
        // The value is not tested for being a function. Calling something that cannot be called
        // makes lua_pcall fail inside CallNoThread, and the status is dropped here.
        PushReference(L, ref);
        const int function = lua_gettop(L);
        lua_pushstring(L, argument.c_str());
        CallNoThread(L, function);
    });
}

void ScriptManager::CallReferenceNoThread(int ref, ScriptObject *argument) {
    OnMainState([&](lua_State *L) {
        PushReference(L, ref);
        const int function = lua_gettop(L);
        if (argument != nullptr)
            argument->PushTable(L, false);
        CallNoThread(L, function);
    });
}

// ---- Input events ----------------------------------------------------------------------------

int ScriptManager::PushInputEvent(lua_State *L, const ScriptInputEvent &event) {
    lua_checkstack(L, 4);
    // Made at its full size: seven fields, no rehash while they go in.
    lua_createtable(L, 0, 7);
    // Kept as an absolute index because the key and value of each field lie above the table when
    // it is set.
    const int table = lua_gettop(L);
    // lua_settable wants the key below the value and pops both, so pushValue must push exactly one
    // value. The table is then on top again for the next field.
    auto setField = [&](Key key, auto pushValue) {
        PushKey(L, key);
        pushValue();
        lua_settable(L, table);
    };
    setField(eKeyCode, [&] { lua_pushinteger(L, event.mCode); });
    setField(eKeyType, [&] { lua_pushinteger(L, event.mType); });
    setField(eKeyX, [&] { lua_pushnumber(L, event.mX); });
    setField(eKeyY, [&] { lua_pushnumber(L, event.mY); });
    setField(eKeyController, [&] { lua_pushinteger(L, event.mController); });
    Ptr<ScriptObject> agent = GetAgentScriptObject(event.mpAgent, ScriptObject::eTypeAgent);
    // Without an agent object the value is nil, which leaves the field absent from the new table.
    setField(eKeyAgent, [&] {
        if (agent)
            agent->PushTable(L, false);
        else
            lua_pushnil(L);
    });
    // Stays empty without an agent or a name hook. The field is then still set, to an empty text,
    // so scripts can read it as a string.
    String name;
    if (event.mpAgent != nullptr && GetScriptHooks().mpGetAgentName != nullptr)
        GetScriptHooks().mpGetAgentName(event.mpAgent, name);
    setField(eKeyAgentName, [&] { lua_pushlstring(L, name.data(), name.size()); });
    return table;
}

void ScriptManager::CallInputFunction(int functionRef, const ScriptInputEvent &event) {
    OnMainState([&](lua_State *L) {
        PushReference(L, functionRef);
        const int function = lua_gettop(L);
        PushInputEvent(L, event);
        CallFunctionAt(L, function);
    });
}

void ScriptManager::CallInputHandlerMethod(const ScriptInputEvent &event, int tableRef, const String &method) {
    OnMainState([&](lua_State *L) {
        PushReference(L, tableRef);
        const int table = lua_gettop(L);
        lua_pushstring(L, method.c_str());
        // Unlike the raw lookup of globals, this one honours "__index", so a handler may inherit
        // the method from another table. An error raised here ends in the protected call.
        lua_gettable(L, table);
        const int function = lua_gettop(L);
        // The table goes first, as in the script call handler:method(event). With the table at 1
        // and the method at 2, the copy is at 3 and the event at 4, giving two arguments.
        lua_pushvalue(L, table);
        PushInputEvent(L, event);
        CallFunctionAt(L, function);
    });
}

// ---- Commands --------------------------------------------------------------------------------

DCArray<String> ScriptManager::ExecuteCommand(const String &command) {
    DCArray<String> results;
    // A command given while a script thread is being run works on that thread's coroutine,
    // otherwise on the main state.
    lua_State *L = GetCurrentLuaThread() != nullptr ? GetCurrentLuaThread() : GetState();
    if (L == nullptr || !MayRunScripts())
        return results;
    ScriptInternal::RunProtected(L, [&](lua_State *T) {
        lua_getfield(T, LUA_GLOBALSINDEX, "loadstring");
        lua_pushlstring(T, command.data(), command.size());
        // For text that does not compile, loadstring returns nil and a message. Asking for one
        // result keeps just the nil, and a failed call leaves an error value, so the function test
        // below covers both.
        lua_pcall(T, 1, 1, 0);
        if (!lua_isfunction(T, -1)) {
            ScriptOutput(0) << "Command \"" << command << "\" failed to compile.\n";
            results.Add("FAILED");
            return;
        }
        // The compiled chunk is the only value in this protected call's frame, hence index 1. What
        // the thread hands back takes its place from 1 upwards: "return 3, nil" gives a count of 2
        // and the texts "3" and "nil".
        Ptr<ScriptObject> thread = StartThread(T, 1);
        // Taken before the loop, whose own pushes would otherwise be counted as results.
        const int count = lua_gettop(T);
        for (int i = 1; i <= count; ++i) {
            lua_getfield(T, LUA_GLOBALSINDEX, "tostring");
            // Works on a copy and through the script's tostring, so nil, booleans and tables get a
            // text too and the original value stays as it was.
            lua_pushvalue(T, i);
            String text;
            // Each conversion is protected separately: a "__tostring" that raises costs only its
            // own entry, which is added empty so that later ones keep their positions.
            if (lua_pcall(T, 1, 1, 0) == 0 && lua_isstring(T, -1)) {
                size_t length = 0;
                const char *bytes = lua_tolstring(T, -1, &length);
                text.assign(bytes, length);
            }
            lua_pop(T, 1);
            results.Add(text);
        }
        // A thread that left no values while threaded calls are on may be asleep, so it lives on.
        // One that left values is marked dead, even if it yielded them.
        if (thread && (count > 0 || !IsThreadedScriptCalls()))
            thread->SetType(ScriptObject::eTypeDeadThread);
    });
    return results;
}

bool ScriptManager::IsStringArg(lua_State *L, int index) { return lua_isstring(L, index) != 0; }

// lua_tolstring turns a number into a string in place, so this must not be used on a key during a
// lua_next walk. Other types give null.
const char *ScriptManager::ToStringArg(lua_State *L, int index) { return lua_tolstring(L, index, nullptr); }

int32_t ScriptManager::ToTruncatedIntArg(lua_State *L, int index) {
    return WinCRT::TruncToInt32(static_cast<double>(lua_tonumber(L, index)));
}

// ---- Location text ---------------------------------------------------------------------------

void ScriptManager::GetThreadDescription(String &out, lua_State *L) {
    if (L != nullptr) {
        lua_Debug ar;
        char text[2048];
        // Level 0 is the running function itself, usually the engine function that reports, so the
        // search starts at its caller. lua_getstack answers 0 past the last level.
        for (int level = 1; lua_getstack(L, level, &ar) != 0; ++level) {
            lua_getinfo(L, "Snl", &ar);
            std::snprintf(text, sizeof text, "%s:%d", ar.short_src, ar.currentline);
            // The text holds only source and line, so the start-up code is recognised by its
            // chunk's source, not by a function name.
            if (std::strstr(text, "qvCreateCoroutine") == nullptr) {
                out = text;
                return;
            }
        }
    }
    out = "K7 Call Thread\n";
}

String ScriptManager::GetThreadDescription(lua_State *L) {
    String out;
    GetThreadDescription(out, L);
    return out;
}

void ScriptInternal::ReportScriptError(lua_State *L, const char *text) {
    // Nothing is put between location and message, so the text must bring its own separator and
    // line end.
    ScriptManager::ScriptError(0) << ScriptManager::GetThreadDescription(L) << text;
}
