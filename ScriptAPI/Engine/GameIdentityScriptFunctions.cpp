// The game identity, reset and hardware-exit script functions: the boot scripts name the game
// (its name and friendly name), choose its sub-project, read why the engine started (the reset
// code), keep eight bits across engine restarts, ask for a hardware reset and suspend the
// platform's exits.
//
// A name that does not fit the engine's name buffers is refused with a message and nothing is
// stored; a sub-project past the 15 positions the flag word can hold is refused the same way
// (the engine's setters report and refuse both, so the functions here add nothing).
#include <iterator>

#include "Core/Console.h"
#include "GameApp/GameEngine.h"
#include "GameApp/HardwareExit.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Script/Lua/lua.h"

namespace {

int IdentityPushText(lua_State *L, const char *text) {
    lua_settop(L, 0);
    lua_pushstring(L, text != nullptr ? text : "");
    return 1;
}

int IdentityNone(lua_State *L) {
    lua_settop(L, 0);
    return 0;
}

int IdentityGameSetName(lua_State *L) {
    script_args::Begin(L);
    const String name = script_args::Text(L, 1);
    lua_settop(L, 0);
    GameEngine::SetGameName(name.c_str());
    return 0;
}

int IdentityGameGetName(lua_State *L) { return IdentityPushText(L, GameEngine::GetGameName()); }

int IdentityGameSetFriendlyName(lua_State *L) {
    script_args::Begin(L);
    const String name = script_args::Text(L, 1);
    lua_settop(L, 0);
    GameEngine::SetFriendlyName(name.c_str());
    return 0;
}

// The friendly name, or the game name while no friendly name is set.
int IdentityGameGetFriendlyName(lua_State *L) { return IdentityPushText(L, GameEngine::GetFriendlyName()); }

int IdentityGetResetCode(lua_State *L) {
    lua_settop(L, 0);
    lua_pushnumber(L, static_cast<float>(GetResetCodeForScripts()));
    return 1;
}

int IdentitySetResetUserBit(lua_State *L) {
    script_args::Begin(L);
    const int32_t bit = script_args::TruncatedInt(L, 1);
    const bool on = script_args::Truth(L, 2);
    lua_settop(L, 0);
    GameEngine::SetResetUserBit(bit, on);
    return 0;
}

int IdentityGetResetUserBit(lua_State *L) {
    script_args::Begin(L);
    const int32_t bit = script_args::TruncatedInt(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, GameEngine::GetResetUserBit(bit) ? 1 : 0);
    return 1;
}

int IdentityResetSystemHardware(lua_State *L) {
    lua_settop(L, 0);
    RequestHardwareReset();
    return 0;
}

int IdentitySuspendSystemExits(lua_State *L) {
    script_args::Begin(L);
    const bool suspend = script_args::Truth(L, 1);
    lua_settop(L, 0);
    SuspendSystemExits(suspend);
    return 0;
}

int IdentitySetSubProject(lua_State *L) {
    script_args::Begin(L);
    const String name = script_args::Text(L, 1);
    lua_settop(L, 0);
    ConsoleOut(0) << "SubProject is " << name << "\n";
    GameEngine::SetSubProject(name);
    return 0;
}

const ScriptFunctionRecord kGameIdentityFunctions[] = {
    {"GameGetName", &IdentityGameGetName},
    {"GameSetName", &IdentityGameSetName},
    {"GameGetFriendlyName", &IdentityGameGetFriendlyName},
    {"GameSetFriendlyName", &IdentityGameSetFriendlyName},
    // Save data on the desktop has no title or comment of its own, nor a switch for manual saves.
    {"GameSetSaveDataGameName", &IdentityNone},
    {"GameSetSaveDataComment", &IdentityNone},
    {"GameSetPermitsManualSaves", &IdentityNone},
    {"SuspendSystemExits", &IdentitySuspendSystemExits},
    {"ResetSystemHardware", &IdentityResetSystemHardware},
    {"GetResetCode", &IdentityGetResetCode},
    {"SetResetUserBit", &IdentitySetResetUserBit},
    {"GetResetUserBit", &IdentityGetResetUserBit},
    {"SetSubProject", &IdentitySetSubProject},
};

} // namespace

const ScriptFunctionList &GetGameIdentityScriptFunctions() {
    static const ScriptFunctionList sList = {kGameIdentityFunctions,
                                             static_cast<int32_t>(std::size(kGameIdentityFunctions))};
    return sList;
}
