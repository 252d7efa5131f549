// The script functions of the mesh family: a mesh resource's vertex count, the alpha mode of its
// triangle sets and the diffuse texture they draw with. A mesh argument is a resource name
// (extension "d3dmesh") or a mesh handle's table; changes go to the loaded mesh resource and so
// to every agent that shows it. A mesh or texture that cannot be loaded changes nothing.
#include <iterator>

#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Texture.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

D3DMesh *MeshArg(lua_State *L, int index) {
    Handle<D3DMesh> handle = ScriptManager::GetResourceHandleArg<D3DMesh>(L, index);
    return handle.GetObject();
}

int MeshGetVertCount(lua_State *L) {
    lua_checkstack(L, 2);
    D3DMesh *mesh = MeshArg(L, 1);
    lua_settop(L, 0);
    lua_pushnumber(L, mesh != nullptr ? mesh->GetNumVerts() : 0);
    return 1;
}

// MeshGetAlphaMode(mesh, set): the set's alpha mode (sets counted from 0); nil without the mesh
// or for an index outside its sets.
int MeshGetAlphaMode(lua_State *L) {
    lua_checkstack(L, 2);
    D3DMesh *mesh = MeshArg(L, 1);
    const int32_t index = script_args::TruncatedInt(L, 2);
    lua_settop(L, 0);
    if (mesh == nullptr || index < 0 || index >= mesh->mTriangleSets.GetSize()) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushnumber(L, mesh->mTriangleSets[index].mAlphaMode);
    return 1;
}

// MeshSetAlphaMode(mesh [, mode]): every set's alpha mode; the mode is read only from exactly
// two arguments and is 0 (normal blending) otherwise.
int MeshSetAlphaMode(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    D3DMesh *mesh = MeshArg(L, 1);
    const int32_t mode = argc == 2 ? script_args::TruncatedInt(L, 2) : 0;
    lua_settop(L, 0);
    if (mesh != nullptr)
        for (int i = 0; i < mesh->mTriangleSets.GetSize(); ++i)
            mesh->mTriangleSets[i].mAlphaMode = mode;
    return 0;
}

int MeshSetDiffuseTexture(lua_State *L) {
    lua_checkstack(L, 2);
    D3DMesh *mesh = MeshArg(L, 1);
    Handle<K7Texture> texture = ScriptManager::GetResourceHandleArg<K7Texture>(L, 2);
    lua_settop(L, 0);
    if (mesh == nullptr || texture.IsNull() || texture.GetObject() == nullptr)
        return 0;
    for (int i = 0; i < mesh->mTriangleSets.GetSize(); ++i)
        mesh->mTriangleSets[i].mhDiffuseMap = texture;
    return 0;
}

// MeshGetDiffuseTexture(mesh): the first set's diffuse texture as a texture handle's table; nil
// without a set or when the texture cannot be loaded.
int MeshGetDiffuseTexture(lua_State *L) {
    lua_checkstack(L, 2);
    D3DMesh *mesh = MeshArg(L, 1);
    lua_settop(L, 0);
    if (mesh == nullptr || mesh->mTriangleSets.GetSize() == 0) {
        lua_pushnil(L);
        return 1;
    }
    const Handle<K7Texture> &texture = mesh->mTriangleSets[0].mhDiffuseMap;
    if (texture.IsNull() || texture.GetObject() == nullptr ||
        ScriptManager::PushHandleScriptObject(L, texture, ScriptObject::eTypeTexture) == 0)
        lua_pushnil(L);
    return 1;
}

const ScriptFunctionRecord kMeshFunctions[] = {
    {"MeshGetVertCount", &MeshGetVertCount},
    {"MeshGetAlphaMode", &MeshGetAlphaMode},
    {"MeshSetAlphaMode", &MeshSetAlphaMode},
    {"MeshSetDiffuseTexture", &MeshSetDiffuseTexture},
    {"MeshGetDiffuseTexture", &MeshGetDiffuseTexture},
};

} // namespace

const ScriptFunctionList &GetMeshScriptFunctions() {
    static const ScriptFunctionList sList = {kMeshFunctions, static_cast<int32_t>(std::size(kMeshFunctions))};
    return sList;
}
