// The agent family's mover switch: AgentEnableMover(agent, enable) binds the agent's mover
// (made when missing) to the agent and switches it on or off.
//
// It reads its arguments by position and clears the stack; a missing agent writes "Unable to
// find agent\n" on "ScriptError" and does nothing else. It never raises a script error.
#include <iterator>

#include "Core/Console.h"
#include "Movement/Mover.h"
#include "Scene/Agent.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

int AgentEnableMover(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const bool enable = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    Mover *mover = agent != nullptr ? Mover::GetOrCreate(agent.get()) : nullptr;
    if (mover == nullptr) {
        ScriptManager::ScriptError(0) << "Unable to find agent\n";
        return 0;
    }
    mover->SetEnabled(enable);
    return 0;
}

const ScriptFunctionRecord kAgentMoverFunctions[] = {
    {"AgentEnableMover", &AgentEnableMover},
};

} // namespace

const ScriptFunctionList &GetAgentMoverScriptFunctions() {
    static const ScriptFunctionList sList = {kAgentMoverFunctions, static_cast<int32_t>(std::size(kAgentMoverFunctions))};
    return sList;
}
