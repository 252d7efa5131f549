// The game-logic script functions: choose the one property set the game's logic is written
// against (a parent of the runtime set "runtime_game_logic.prop", or an agent's own set), read it
// and empty it.
#include <iterator>

#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

using script_args::Begin;

// GameLogicSet(set): the set becomes the game-logic set's only parent; nothing changes when the
// game-logic set already inherits from it.
int GameLogicSetFunction(lua_State *L) {
    Begin(L);
    const Handle<PropertySet> parent = ScriptManager::GetResourceHandleArg<PropertySet>(L, 1, "prop");
    lua_settop(L, 0);
    SetGameLogicParent(parent);
    return 0;
}

int GameLogicSetAgentFunction(lua_State *L) {
    Begin(L);
    Ptr<Agent> agent = lua_isnoneornil(L, 1) ? Ptr<Agent>() : ScriptManager::GetAgentArg(L, 1);
    lua_settop(L, 0);
    if (agent)
        SetGameLogicFromAgent(agent.get());
    return 0;
}

int GameLogicGetFunction(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    if (ScriptManager::PushHandleScriptObject(L, GetGameLogicProperties(), ScriptObject::eTypePropertySet) == 0)
        lua_pushnil(L);
    return lua_gettop(L);
}

int GameLogicClearFunction(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    ClearGameLogic();
    return 0;
}

// The changed callback is not used by the game-logic set; the name is read and dropped.
int GameLogicSetChangedCallbackFunction(lua_State *L) {
    Begin(L);
    lua_settop(L, 0);
    return 0;
}

const ScriptFunctionRecord kGameLogicFunctions[] = {
    {"GameLogicSet", &GameLogicSetFunction},
    {"GameLogicSetAgent", &GameLogicSetAgentFunction},
    {"GameLogicGet", &GameLogicGetFunction},
    {"GameLogicClear", &GameLogicClearFunction},
    {"GameLogicSetChangedCallback", &GameLogicSetChangedCallbackFunction},
};

} // namespace

const ScriptFunctionList &GetGameLogicScriptFunctions() {
    static const ScriptFunctionList sList = {kGameLogicFunctions, static_cast<int32_t>(std::size(kGameLogicFunctions))};
    return sList;
}
