// The agent family's settings of the modules on an agent: the mover switch, AgentEnableMover
// (agent, enable), which binds the agent's mover (made when missing) to the agent and switches
// it on or off; and the render and skeleton settings: readying the mesh render object's drawing
// data, one lighting group for every texture, the skeleton's rest data copied into the posed
// skeleton, and whether the agent draws with alpha blending. Only the mover is ever made here;
// the other modules are looked up.
//
// Each reads its arguments by position and clears the stack. A missing agent makes
// AgentEnableMover write "Unable to find agent\n" on "ScriptError"; the others do nothing (and
// AgentHasAlphaBlendedTexture answers false). None raises a script error.
#include <iterator>

#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Console.h"
#include "Core/Containers/Map.h"
#include "Movement/Mover.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Node.h"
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

// The agent's mesh render object, looked up only; null without one.
RenderObject_Mesh *AgentMeshObject(Agent *agent) {
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    return agent->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
}

int AgentPreLoad(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    lua_settop(L, 0);
    if (RenderObject_Mesh *object = AgentMeshObject(agent.get()))
        object->PrepareToDraw();
    return 0;
}

// AgentSetLightingForAllTextures(agent, group): every entry of the "Render Lighting Groups" the
// agent has (its own or inherited) names the group, stored as the agent's own key; an agent
// without the key keeps having none.
int AgentSetLightingForAllTextures(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const char *text = lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER ? lua_tostring(L, 2) : nullptr;
    const Symbol group = text != nullptr ? Symbol(text) : Symbol();
    lua_settop(L, 0);
    PropertySet *set = agent ? agent->GetProperties() : nullptr;
    if (set == nullptr)
        return 0;
    const Symbol key("Render Lighting Groups");
    Map<Symbol, Symbol> groups;
    if (!set->GetKeyValue<Map<Symbol, Symbol>>(key, groups, true))
        return 0;
    for (auto &entry : groups)
        entry.second = group;
    set->SetKeyValue<Map<Symbol, Symbol>>(key, groups);
    return 0;
}

int AgentResetSkeletonHomogenousInfo(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    Handle<Skeleton> skeleton = ScriptManager::GetResourceHandleArg<Skeleton>(L, 2);
    lua_settop(L, 0);
    if (!agent || skeleton.IsNull() || skeleton.GetObject() == nullptr)
        return 0;
    if (SkeletonInstance *instance = SkeletonInstance::Find(agent.get()))
        instance->ResetHomogenousInfo(skeleton);
    if (RenderObject_Mesh *object = AgentMeshObject(agent.get())) {
        // The per-mesh data are rebuilt against the changed rest data.
        const Handle<D3DMesh> mesh = object->mhD3DMesh;
        object->SetMesh(Handle<D3DMesh>());
        object->SetMesh(mesh);
    }
    return 0;
}

int AgentHasAlphaBlendedTexture(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    lua_settop(L, 0);
    bool blended = false;
    if (RenderObject_Mesh *object = AgentMeshObject(agent.get())) {
        blended = object->mbForceAsAlpha || object->mpAlphaBuffer != nullptr;
        D3DMesh *mesh = !blended && !object->mhD3DMesh.IsNull() ? object->mhD3DMesh.GetObject() : nullptr;
        for (int i = 0; mesh != nullptr && !blended && i < mesh->mTriangleSets.GetSize(); ++i)
            blended = mesh->mTriangleSets[i].mAlphaMode == 1;
    }
    lua_pushboolean(L, blended);
    return 1;
}

const ScriptFunctionRecord kAgentMoverFunctions[] = {
    {"AgentEnableMover", &AgentEnableMover},
    {"AgentPreLoad", &AgentPreLoad},
    {"AgentSetLightingForAllTextures", &AgentSetLightingForAllTextures},
    {"AgentResetSkeletonHomogenousInfo", &AgentResetSkeletonHomogenousInfo},
    {"AgentHasAlphaBlendedTexture", &AgentHasAlphaBlendedTexture},
};

} // namespace

const ScriptFunctionList &GetAgentMoverScriptFunctions() {
    static const ScriptFunctionList sList = {kAgentMoverFunctions, static_cast<int32_t>(std::size(kAgentMoverFunctions))};
    return sList;
}
