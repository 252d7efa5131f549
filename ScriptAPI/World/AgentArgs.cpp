// The agent argument every agent-taking script function reads: an agent's name (a number counts
// by its text), the agent's engine object, or a resource record that holds an agent.
#include "Scene/Agent.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptArgs.h"

Ptr<Agent> ScriptManager::GetAgentArg(lua_State *L, int index) {
    if (IsStringArg(L, index)) {
        const char *text = ToStringArg(L, index);
        return Ptr<Agent>(Agent::FindAgent(Symbol(text != nullptr ? text : "")));
    }
    return Ptr<Agent>(script_args::ObjectArg<Agent>(L, index));
}
