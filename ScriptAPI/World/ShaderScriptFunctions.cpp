// The light and shader script functions: an agent's light groups, the lighting groups of its
// mesh's textures, the per-texture state of its mesh render object (texture coordinates, scale,
// hiding, swapping and overriding textures, numbered light-map replacements), the constant and
// per-vertex alpha, and the toon outline colours of its mesh's triangle sets.
//
// The per-vertex alpha: the agent's mesh render object makes its own alpha buffer on the first
// call (filled from the mesh's alpha, opaque without one) and every later call works on that
// buffer. An agent comes as its name or as its script object; a missing agent, render object,
// mesh or required texture changes nothing and answers the default. Only the light-group
// functions write lines.
//
// The two restoring functions read the table they are given by its integer keys 1, 2, ... in
// order (the order the overriding functions wrote them in), up to the first missing one: a
// table's traversal order would hand slots their values in any order. A value that is not a
// table changes nothing.
#include <cmath>
#include <cstdio>
#include <iterator>

#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/Math/Color.h"
#include "Core/Math/Transform.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Texture.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Scene.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "Core/Console.h"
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

// ---- Shared lookups ------------------------------------------------------------------------

// The agent's mesh render object (never made here); null without one.
RenderObject_Mesh *ShaderMeshObject(Agent *agent) {
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    return agent->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
}

// The render object's mesh, loaded when needed; null when it cannot be had.
D3DMesh *ShaderMeshOf(RenderObject_Mesh *object) {
    return object != nullptr && !object->mhD3DMesh.IsNull() ? object->mhD3DMesh.GetObject() : nullptr;
}

Handle<K7Texture> ShaderTextureArg(lua_State *L, int index) {
    return ScriptManager::GetResourceHandleArg<K7Texture>(L, index);
}

// A texture exists when its object is loaded or its resource is there.
bool ShaderTextureExists(const Handle<K7Texture> &texture) {
    HandleObjectInfo *record = texture.GetHandleObjectInfo();
    return record != nullptr && (record->IsLoaded() || record->Exists());
}

// The first texture instance (diffuse list) whose texture in use is `texture`; null for none.
RenderObject_Mesh::TextureInstance *ShaderInstanceUsing(RenderObject_Mesh *object, const Handle<K7Texture> &texture) {
    if (object == nullptr || texture.IsNull())
        return nullptr;
    for (int i = 0; i < object->mTextureInstances.GetSize(); ++i)
        if (object->mTextureInstances[i].mhTexture == texture)
            return &object->mTextureInstances[i];
    return nullptr;
}

// What the draw rebuilds after an instance's texture or hidden flag changed.
void ShaderMarkChanged(RenderObject_Mesh *object) { object->Invalidate(); }

String ShaderTextArg(lua_State *L, int index) {
    const char *text = lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER ? lua_tostring(L, index) : nullptr;
    return text != nullptr ? String(text) : String();
}

// ---- Light groups ----------------------------------------------------------------------------

// LightAddGroup / LightRemoveGroup: the two lines on "ScriptOutput", then the group joins or
// leaves "Light Groups" of the agent's scene properties (written back only when it changed).
int ShaderLightGroupEdit(lua_State *L, bool add) {
    lua_checkstack(L, 2);
    Agent *agent = AgentArg(L, 1);
    const String group = ShaderTextArg(L, 2);
    const String agentName = agent != nullptr ? agent->mName : ShaderTextArg(L, 1);
    lua_settop(L, 0);
    if (add) {
        ConsoleOut(5, "ScriptOutput") << "light agent name in  LightAddGroup  is: " << agentName << "\n";
        ConsoleOut(5, "ScriptOutput") << "light group name in  LightAddGroup  is: " << group << "\n";
    } else {
        ConsoleOut(5, "ScriptOutput") << "light agent name in  LightRemoveGroup is: " << agentName << "\n";
        ConsoleOut(5, "ScriptOutput") << "light group name in  LightRemoveGroup is: " << group << "\n";
    }
    if (agent == nullptr)
        return 0;
    Handle<PropertySet> sceneProps = agent->GetSceneProperties();
    PropertySet *set = sceneProps.IsNull() ? nullptr : sceneProps.GetObject();
    if (set == nullptr)
        return 0;
    const Symbol key("Light Groups");
    Set<String> groups;
    set->GetKeyValue<Set<String>>(key, groups, true);
    const bool changed = add ? groups.Insert(group) : groups.Remove(group);
    if (changed)
        set->SetKeyValue<Set<String>>(key, groups);
    return 0;
}

int LightAddGroup(lua_State *L) { return ShaderLightGroupEdit(L, true); }
int LightRemoveGroup(lua_State *L) { return ShaderLightGroupEdit(L, false); }

// ShaderSetLightGroup(agent, group [, inScene]): every diffuse texture of the mesh into the
// lighting group, in the scene properties (the default) or the agent's own set.
int ShaderSetLightGroup(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    Agent *agent = AgentArg(L, 1);
    const Symbol group(ShaderTextArg(L, 2));
    const bool inScene = argc == 3 ? lua_toboolean(L, 3) != 0 : true;
    lua_settop(L, 0);
    RenderObject_Mesh *object = ShaderMeshObject(agent);
    D3DMesh *mesh = ShaderMeshOf(object);
    if (mesh == nullptr)
        return 0;
    Handle<PropertySet> sceneProps;
    PropertySet *set = nullptr;
    if (inScene) {
        sceneProps = agent->GetSceneProperties();
        set = sceneProps.IsNull() ? nullptr : sceneProps.GetObject();
    } else {
        set = agent->GetProperties();
    }
    if (set == nullptr)
        return 0;
    const Symbol key("Render Lighting Groups");
    Map<Symbol, Symbol> groups;
    set->GetKeyValue<Map<Symbol, Symbol>>(key, groups, true);
    for (int i = 0; i < mesh->mDiffuseTextureNames.GetSize(); ++i)
        groups[Symbol(mesh->mDiffuseTextureNames[i])] = group;
    set->SetKeyValue<Map<Symbol, Symbol>>(key, groups);
    return 0;
}

// ---- Texture instances -----------------------------------------------------------------------

template <class Action> int ShaderOnInstance(lua_State *L, Action action) {
    lua_checkstack(L, 2);
    Agent *agent = AgentArg(L, 1);
    Handle<K7Texture> texture = ShaderTextureArg(L, 2);
    const float value = float(lua_tonumber(L, 3));
    lua_settop(L, 0);
    if (RenderObject_Mesh::TextureInstance *instance = ShaderInstanceUsing(ShaderMeshObject(agent), texture))
        action(*instance, value);
    return 0;
}

using ShaderInstance = RenderObject_Mesh::TextureInstance;
int ShaderSetMoveU(lua_State *L) { return ShaderOnInstance(L, [](ShaderInstance &t, float v) { t.mOffsetU = v; }); }
int ShaderSetMoveV(lua_State *L) { return ShaderOnInstance(L, [](ShaderInstance &t, float v) { t.mOffsetV = v; }); }
int ShaderSetScaleU(lua_State *L) { return ShaderOnInstance(L, [](ShaderInstance &t, float v) { t.mScaleU = v; }); }
int ShaderSetScaleV(lua_State *L) { return ShaderOnInstance(L, [](ShaderInstance &t, float v) { t.mScaleV = v; }); }
int ShaderSetRotate(lua_State *L) { return ShaderOnInstance(L, [](ShaderInstance &t, float v) { t.mRotate = v; }); }

int ShaderSetRenderScale(lua_State *L) {
    lua_checkstack(L, 2);
    Agent *agent = AgentArg(L, 1);
    Handle<K7Texture> texture = ShaderTextureArg(L, 2);
    Vector3 scale(0.0f, 0.0f, 0.0f);
    if (!lua_isnoneornil(L, 3))
        ScriptManager::GetVector3Arg(L, 3, scale);
    lua_settop(L, 0);
    if (ShaderInstance *instance = ShaderInstanceUsing(ShaderMeshObject(agent), texture)) {
        instance->mTextureScale[0] = scale.x;
        instance->mTextureScale[1] = scale.y;
        instance->mTextureScale[2] = scale.z;
    }
    return 0;
}

int ShaderHideTexture(lua_State *L) {
    lua_checkstack(L, 2);
    Agent *agent = AgentArg(L, 1);
    Handle<K7Texture> texture = ShaderTextureArg(L, 2);
    const bool hidden = lua_toboolean(L, 3) != 0;
    lua_settop(L, 0);
    RenderObject_Mesh *object = ShaderMeshObject(agent);
    if (ShaderInstance *instance = ShaderInstanceUsing(object, texture)) {
        instance->mbHidden = hidden;
        ShaderMarkChanged(object);
    }
    return 0;
}

int ShaderSwapTexture(lua_State *L) {
    lua_checkstack(L, 2);
    Agent *agent = AgentArg(L, 1);
    Handle<K7Texture> from = ShaderTextureArg(L, 2);
    Handle<K7Texture> to = ShaderTextureArg(L, 3);
    lua_settop(L, 0);
    RenderObject_Mesh *object = ShaderMeshObject(agent);
    ShaderInstance *instance = ShaderInstanceUsing(object, from);
    if (instance != nullptr && ShaderTextureExists(to)) {
        instance->mhTexture = to;
        ShaderMarkChanged(object);
    }
    return 0;
}

int ShaderOverrideTexture(lua_State *L) {
    lua_checkstack(L, 2);
    Agent *agent = AgentArg(L, 1);
    Handle<K7Texture> named = ShaderTextureArg(L, 2);
    Handle<K7Texture> to = ShaderTextureArg(L, 3);
    lua_settop(L, 0);
    RenderObject_Mesh *object = ShaderMeshObject(agent);
    if (object == nullptr || named.IsNull() || !ShaderTextureExists(to))
        return 0;
    const String &name = named.GetObjectName();
    for (int i = 0; i < object->mTextureInstances.GetSize(); ++i)
        if (object->mTextureInstances[i].mTextureName == name) {
            object->mTextureInstances[i].mhTexture = to;
            ShaderMarkChanged(object);
            break;
        }
    return 0;
}

// ---- Light maps ------------------------------------------------------------------------------

// The numbered names base_000.d3dtx, base_001.d3dtx, ...
String ShaderNumberedName(const String &base, int n) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%03d.d3dtx", n);
    return base + suffix;
}

// The next numbered pair while the new texture loads and the old one exists.
bool ShaderNextLightMapPair(const String &oldBase, const String &newBase, int n, String &oldName, String &newName,
                            Handle<K7Texture> &replacement) {
    oldName = ShaderNumberedName(oldBase, n);
    newName = ShaderNumberedName(newBase, n);
    Handle<K7Texture> old(ScriptManager::GetHandleByName(oldName, GetMetaClassDescription<K7Texture>()));
    replacement = Handle<K7Texture>(ScriptManager::GetHandleByName(newName, GetMetaClassDescription<K7Texture>()));
    // Asked whether it exists before it is loaded: the end of a run is no failed load.
    return ShaderTextureExists(replacement) && replacement.GetObject() != nullptr && ShaderTextureExists(old);
}

// The last position in the mesh's light-map names holding exactly `name`; -1 for none.
int ShaderLastLightMapIndex(const D3DMesh &mesh, const String &name) {
    for (int i = mesh.mLightmapTextureNames.GetSize() - 1; i >= 0; --i)
        if (mesh.mLightmapTextureNames[i] == name)
            return i;
    return -1;
}

int ShaderOverrideLightMapTextures(lua_State *L) {
    lua_checkstack(L, 2);
    Agent *agent = AgentArg(L, 1);
    const String oldBase = ShaderTextArg(L, 2);
    const String newBase = ShaderTextArg(L, 3);
    const bool remember = lua_toboolean(L, 4) != 0;
    lua_settop(L, 0);
    RenderObject_Mesh *object = ShaderMeshObject(agent);
    D3DMesh *mesh = ShaderMeshOf(object);
    if (mesh == nullptr)
        return 0;
    Map<String, String> replaced;
    String oldName, newName;
    Handle<K7Texture> replacement;
    // Every step either ends the run or moves to the next number; the mesh's light maps bound
    // the numbers that can replace anything.
    for (int n = 0; ShaderNextLightMapPair(oldBase, newBase, n, oldName, newName, replacement); ++n) {
        const int index = ShaderLastLightMapIndex(*mesh, oldName);
        if (index < 0 || index >= object->mLightMapTextureInstances.GetSize())
            break;
        object->mLightMapTextureInstances[index].mhTexture = replacement;
        if (remember)
            replaced[oldName] = newName;
    }
    if (remember) {
        Handle<PropertySet> sceneProps = agent->GetSceneProperties();
        if (PropertySet *set = sceneProps.IsNull() ? nullptr : sceneProps.GetObject())
            set->SetKeyValue<Map<String, String>>(Symbol("Render LightMap Overrides"), replaced);
    }
    return 0;
}

int ShaderOverrideLightMapTexturesInScene(lua_State *L) {
    lua_checkstack(L, 2);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    const String agentName = ShaderTextArg(L, 2);
    const String oldBase = ShaderTextArg(L, 3);
    const String newBase = ShaderTextArg(L, 4);
    lua_settop(L, 0);
    Scene::AgentInfo *entry = scene != nullptr ? scene->FindAgentInfo(Symbol(agentName)) : nullptr;
    if (entry == nullptr)
        return 0;
    Map<String, String> replaced;
    String oldName, newName;
    Handle<K7Texture> replacement;
    // The run ends at the first gap; a name space of three digits bounds it.
    for (int n = 0; n < 1000 && ShaderNextLightMapPair(oldBase, newBase, n, oldName, newName, replacement); ++n)
        replaced[oldName] = newName;
    entry->mAgentSceneProps.SetKeyValue<Map<String, String>>(Symbol("Render LightMap Overrides"), replaced);
    scene->GetHandle().QuickSave();
    return 0;
}

int ShaderOverrideLightMapTexture(lua_State *L) {
    lua_checkstack(L, 2);
    Agent *agent = AgentArg(L, 1);
    Handle<K7Texture> from = ShaderTextureArg(L, 2);
    Handle<K7Texture> to = ShaderTextureArg(L, 3);
    lua_settop(L, 0);
    RenderObject_Mesh *object = ShaderMeshObject(agent);
    D3DMesh *mesh = ShaderMeshOf(object);
    if (mesh == nullptr || !ShaderTextureExists(from) || !ShaderTextureExists(to))
        return 0;
    const int index = ShaderLastLightMapIndex(*mesh, from.GetObjectName());
    if (index < 0 || index >= object->mLightMapTextureInstances.GetSize())
        return 0;
    object->mLightMapTextureInstances[index].mhTexture = to;
    ShaderMarkChanged(object);
    return 0;
}

// ---- Alpha -----------------------------------------------------------------------------------

int ShaderSetAlphaBuffer(lua_State *L) {
    lua_checkstack(L, 2);
    Agent *agent = AgentArg(L, 1);
    const float alpha = float(lua_tonumber(L, 2));
    lua_settop(L, 0);
    if (ShaderMeshObject(agent) == nullptr)
        return 0;
    if (PropertySet *set = agent->GetProperties())
        set->SetKeyValue<float>(Symbol("Render Constant Alpha"), alpha);
    return 0;
}

// ---- Toon outlines ---------------------------------------------------------------------------

int ShaderSetToonOutlineColor(lua_State *L) {
    lua_checkstack(L, 2);
    Agent *agent = AgentArg(L, 1);
    Handle<K7Texture> texture = ShaderTextureArg(L, 2);
    Color colour(0.0f, 0.0f, 0.0f, 1.0f);
    ScriptManager::GetColorArg(L, 3, colour);
    lua_settop(L, 0);
    D3DMesh *mesh = ShaderMeshOf(ShaderMeshObject(agent));
    K7Texture *wanted = mesh != nullptr && !texture.IsNull() ? texture.GetObject() : nullptr;
    if (wanted == nullptr)
        return 0;
    for (int i = 0; i < mesh->mTriangleSets.GetSize(); ++i) {
        D3DMesh::TriangleSet &set = mesh->mTriangleSets[i];
        if (!set.mhDiffuseMap.IsNull() && set.mhDiffuseMap.GetObject() == wanted)
            set.mToonOutlineColor = colour;
    }
    return 0;
}

int ShaderOverrideAllToonOutlineColors(lua_State *L) {
    lua_checkstack(L, 4);
    Agent *agent = AgentArg(L, 1);
    Color colour(0.0f, 0.0f, 0.0f, 1.0f);
    ScriptManager::GetColorArg(L, 2, colour);
    lua_settop(L, 0);
    lua_newtable(L);
    D3DMesh *mesh = ShaderMeshOf(ShaderMeshObject(agent));
    if (mesh == nullptr)
        return 1;
    for (int i = 0; i < mesh->mTriangleSets.GetSize(); ++i) {
        D3DMesh::TriangleSet &set = mesh->mTriangleSets[i];
        ScriptManager::PushColor(L, set.mToonOutlineColor);
        lua_rawseti(L, -2, i + 1);
        set.mToonOutlineColor = colour;
    }
    return 1;
}

int ShaderRestoreAllToonOutlineColorsFromTable(lua_State *L) {
    lua_checkstack(L, 4);
    Agent *agent = AgentArg(L, 1);
    D3DMesh *mesh = ShaderMeshOf(ShaderMeshObject(agent));
    if (mesh != nullptr && lua_istable(L, 2)) {
        for (int i = 0; i < mesh->mTriangleSets.GetSize(); ++i) {
            lua_rawgeti(L, 2, i + 1);
            const bool present = !lua_isnil(L, -1);
            if (present) {
                Color colour(0.0f, 0.0f, 0.0f, 1.0f);
                ScriptManager::GetColorArg(L, lua_gettop(L), colour);
                mesh->mTriangleSets[i].mToonOutlineColor = colour;
            }
            lua_pop(L, 1);
            if (!present)
                break;
        }
    }
    lua_settop(L, 0);
    return 0;
}

// ---- Whole-mesh texture overrides ------------------------------------------------------------

int ShaderOverrideAllTextures(lua_State *L) {
    lua_checkstack(L, 4);
    Agent *agent = AgentArg(L, 1);
    Handle<K7Texture> texture = ShaderTextureArg(L, 2);
    lua_settop(L, 0);
    lua_newtable(L);
    RenderObject_Mesh *object = ShaderMeshObject(agent);
    if (object == nullptr || !ShaderTextureExists(texture))
        return 1;
    for (int i = 0; i < object->mTextureInstances.GetSize(); ++i) {
        ShaderInstance &instance = object->mTextureInstances[i];
        lua_pushlstring(L, instance.mTextureName.data(), instance.mTextureName.size());
        lua_rawseti(L, -2, i + 1);
        instance.mhTexture = texture;
    }
    if (object->mTextureInstances.GetSize() > 0)
        ShaderMarkChanged(object);
    return 1;
}

int ShaderRestoreAllTexturesFromTable(lua_State *L) {
    lua_checkstack(L, 4);
    Agent *agent = AgentArg(L, 1);
    RenderObject_Mesh *object = ShaderMeshObject(agent);
    if (object != nullptr && lua_istable(L, 2)) {
        for (int i = 0; i < object->mTextureInstances.GetSize(); ++i) {
            lua_rawgeti(L, 2, i + 1);
            const bool present = !lua_isnil(L, -1);
            if (present)
                object->mTextureInstances[i].mhTexture = ShaderTextureArg(L, lua_gettop(L));
            lua_pop(L, 1);
            if (!present)
                break;
        }
    }
    lua_settop(L, 0);
    return 0;
}

const ScriptFunctionRecord kShaderFunctions[] = {
    {"LightAddGroup", &LightAddGroup},
    {"LightRemoveGroup", &LightRemoveGroup},
    {"ShaderSetLightGroup", &ShaderSetLightGroup},
    {"ShaderSetMoveU", &ShaderSetMoveU},
    {"ShaderSetMoveV", &ShaderSetMoveV},
    {"ShaderSetScaleU", &ShaderSetScaleU},
    {"ShaderSetScaleV", &ShaderSetScaleV},
    {"ShaderSetRotate", &ShaderSetRotate},
    {"ShaderHideTexture", &ShaderHideTexture},
    {"ShaderSwapTexture", &ShaderSwapTexture},
    {"ShaderOverrideTexture", &ShaderOverrideTexture},
    {"ShaderOverrideLightMapTextures", &ShaderOverrideLightMapTextures},
    {"ShaderOverrideLightMapTexturesInScene", &ShaderOverrideLightMapTexturesInScene},
    {"ShaderOverrideLightMapTexture", &ShaderOverrideLightMapTexture},
    {"ShaderSetAlphaBuffer", &ShaderSetAlphaBuffer},
    {"ShaderGetAverageAlphaBuffer", &ShaderGetAverageAlphaBuffer},
    {"ShaderAdjustAlphaBuffer", &ShaderAdjustAlphaBuffer},
    {"ShaderSetRenderScale", &ShaderSetRenderScale},
    {"ShaderSetToonOutlineColor", &ShaderSetToonOutlineColor},
    {"ShaderOverrideAllToonOutlineColors", &ShaderOverrideAllToonOutlineColors},
    {"ShaderRestoreAllToonOutlineColorsFromTable", &ShaderRestoreAllToonOutlineColorsFromTable},
    {"ShaderOverrideAllTextures", &ShaderOverrideAllTextures},
    {"ShaderRestoreAllTexturesFromTable", &ShaderRestoreAllTexturesFromTable},
};

} // namespace

const ScriptFunctionList &GetShaderScriptFunctions() {
    static const ScriptFunctionList sList = {kShaderFunctions, static_cast<int32_t>(std::size(kShaderFunctions))};
    return sList;
}
