// The shader script functions that paint and read an agent's per-vertex alpha: the agent's mesh
// render object makes its own alpha buffer on the first call (filled from the mesh's alpha, opaque
// without one) and every later call works on that buffer. An agent comes as its name or as its
// script object; a missing agent, render object or mesh changes nothing and answers the default.
#include <cmath>
#include <iterator>

#include "Core/Math/Transform.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// The agent an argument names: a name, or an agent's script object; null otherwise.
Agent *AgentArg(lua_State *L, int index) {
    if (lua_type(L, index) == LUA_TSTRING)
        return Agent::FindAgent(Symbol(lua_tostring(L, index)));
    if (lua_type(L, index) != LUA_TTABLE)
        return nullptr;
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, index, true);
    if (!object || object->mpObjectDescription != GetMetaClassDescription<Agent>())
        return nullptr;
    return static_cast<Agent *>(object->mpObject);
}

// The agent's mesh render object with its alpha buffer made when missing; null when the agent,
// the object or its mesh is missing.
RenderObject_Mesh *AlphaBufferObject(Agent *agent) {
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    RenderObject_Mesh *object = agent->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
    if (object == nullptr || object->mhD3DMesh.IsNull() || object->mhD3DMesh.GetObject() == nullptr)
        return nullptr;
    if (!object->mpAlphaBuffer)
        object->CreateAlphaBuffer();
    return object->mpAlphaBuffer ? object : nullptr;
}

// ShaderGetAverageAlphaBuffer(agent): the mean alpha over the mesh's vertices; 0.9 without a
// mesh render object.
int ShaderGetAverageAlphaBuffer(lua_State *L) {
    lua_checkstack(L, 2);
    Agent *agent = AgentArg(L, 1);
    lua_settop(L, 0);
    float average = 0.9f;
    if (RenderObject_Mesh *object = AlphaBufferObject(agent))
        average = object->GetAverageAlpha();
    lua_pushnumber(L, average);
    return lua_gettop(L);
}

// ShaderAdjustAlphaBuffer(agent, position, radius, amount): every vertex nearer than the radius
// to the world position gains (1 - d / radius)^2 x amount of alpha, kept within 0 and 1. The
// position is brought into the agent's own frame first (the mesh's vertices are there).
int ShaderAdjustAlphaBuffer(lua_State *L) {
    lua_checkstack(L, 2);
    Agent *agent = AgentArg(L, 1);
    Vector3 position(0.0f, 0.0f, 0.0f);
    ScriptManager::GetVector3Arg(L, 2, position);
    const float radius = static_cast<float>(lua_tonumber(L, 3));
    const float amount = static_cast<float>(lua_tonumber(L, 4));
    lua_settop(L, 0);
    if (!(radius > 0.0f) || std::isnan(amount))
        return lua_gettop(L);
    RenderObject_Mesh *object = AlphaBufferObject(agent);
    if (object == nullptr)
        return lua_gettop(L);
    object->AdjustAlphaBuffer(agent->GetWorldTransform().ToLocal(position), radius, amount);
    return lua_gettop(L);
}

const ScriptFunctionRecord kShaderFunctions[] = {
    {"ShaderGetAverageAlphaBuffer", &ShaderGetAverageAlphaBuffer},
    {"ShaderAdjustAlphaBuffer", &ShaderAdjustAlphaBuffer},
};

} // namespace

const ScriptFunctionList &GetShaderScriptFunctions() {
    static const ScriptFunctionList sList = {kShaderFunctions, static_cast<int32_t>(std::size(kShaderFunctions))};
    return sList;
}
