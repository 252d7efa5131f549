// The developer and tool script functions. The scripts were written against an engine that also
// ran inside the authors' tools (an editor mode, an outliner, a trace of the interpreter, a
// source-control hook, memory checks); in the game these names exist so that such scripts still
// run, and nearly all of them do nothing. Two lists live here: the developer tracing family and
// the tool functions of the engine family. DeveloperKeyPressed alone reads the keyboard.
//
// The functions that keep the stack hand their arguments back as their results, as scripts that
// chain them expect.
#include <iterator>

#include "Platform/Window/PlatformWindow.h"
#include "Script/Lua/lua.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// Windows virtual keys of the developer chord.
constexpr int kDeveloperVirtualKeyShift = 0x10;
constexpr int kDeveloperVirtualKeyControl = 0x11;
constexpr int kDeveloperVirtualKeyD = 0x44;

int DeveloperNothing(lua_State *L) {
    lua_settop(L, 0);
    return 0;
}

int DeveloperKeepArguments(lua_State *L) { return lua_gettop(L); }

int DeveloperFalse(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    return 1;
}

int DeveloperConsoleSetVerbosity(lua_State *L) {
    // The level is read and dropped: the console's threshold belongs to the player's settings.
    (void)script_args::TruncatedInt(L, 1);
    lua_settop(L, 0);
    return 0;
}

int DeveloperKeyPressed(lua_State *L) {
    lua_settop(L, 0);
    const bool pressed = PlatformMessages::IsKeyDown(kDeveloperVirtualKeyShift) &&
                         PlatformMessages::IsKeyDown(kDeveloperVirtualKeyControl) &&
                         PlatformMessages::IsKeyDown(kDeveloperVirtualKeyD);
    lua_pushboolean(L, pressed ? 1 : 0);
    return 1;
}

int DeveloperTrace(lua_State *L) {
    if (script_args::IsText(L, 1)) {
        (void)script_args::Text(L, 1);
        (void)script_args::Truth(L, 2);
    }
    lua_settop(L, 0);
    return 0;
}

// Reads argument 1 as an engine object for the reader's message alone.
int DeveloperTrackK7Object(lua_State *L) {
    script_args::Begin(L);
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, 1, false);
    lua_settop(L, 0);
    return 0;
}

const ScriptFunctionRecord kDeveloperTracingFunctions[] = {
    {"Trace", &DeveloperTrace},
    {"BreakIntoDebugger", &DeveloperKeepArguments},
    {"ValidateMemory", &DeveloperKeepArguments},
    {"TrackK7Object", &DeveloperTrackK7Object},
    {"DisableStats", &DeveloperNothing},
};

const ScriptFunctionRecord kDeveloperToolFunctions[] = {
    {"LuaSetTrace", &DeveloperNothing},
    {"LuaNotTrace", &DeveloperNothing},
    {"IsToolBuild", &DeveloperFalse},
    {"IsRunningFromMaya", &DeveloperFalse},
    {"ResetSourceSafe", &DeveloperKeepArguments},
    {"SetSourceSafeNoToAll", &DeveloperKeepArguments},
    {"ConsoleSetVerbosity", &DeveloperConsoleSetVerbosity},
    {"DeveloperKeyPressed", &DeveloperKeyPressed},
    {"GameMode", &DeveloperKeepArguments},
    {"EditorMode", &DeveloperKeepArguments},
    {"OutlinerAddAgentScriptCommand", &DeveloperKeepArguments},
    {"OutlinerAddSceneScriptCommand", &DeveloperKeepArguments},
    {"IsEditorMode", &DeveloperFalse},
};

} // namespace

const ScriptFunctionList &GetDeveloperScriptFunctions() {
    static const ScriptFunctionList sList = {kDeveloperTracingFunctions,
                                             static_cast<int32_t>(std::size(kDeveloperTracingFunctions))};
    return sList;
}

const ScriptFunctionList &GetDeveloperToolScriptFunctions() {
    static const ScriptFunctionList sList = {kDeveloperToolFunctions,
                                             static_cast<int32_t>(std::size(kDeveloperToolFunctions))};
    return sList;
}
