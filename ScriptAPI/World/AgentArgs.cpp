// The agent argument every agent-taking script function reads: an agent's name (a number counts
// by its text), the agent's engine object, or a resource record that holds an agent.
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Scene/Agent.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

Ptr<Agent> ScriptManager::GetAgentArg(lua_State *L, int index) {
    if (IsStringArg(L, index)) {
        const char *text = ToStringArg(L, index);
        return Ptr<Agent>(Agent::FindAgent(Symbol(text != nullptr ? text : "")));
    }
    Ptr<ScriptObject> object = GetScriptObjectArg(L, index);
    if (!object || object->mpObject == nullptr)
        return nullptr;
    if (object->mpObjectDescription == GetMetaClassDescription<Agent>())
        return Ptr<Agent>(static_cast<Agent *>(object->mpObject));
    if (object->mpObjectDescription == GetMetaClassDescription<HandleObjectInfo>()) {
        auto *record = static_cast<HandleObjectInfo *>(object->mpObject);
        if (record->GetType() != GetMetaClassDescription<Agent>()) {
            ScriptObject::ReportWrongType();
            return nullptr;
        }
        return Ptr<Agent>(static_cast<Agent *>(record->ReachObject()));
    }
    return nullptr;
}
