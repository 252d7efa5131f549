// The walk-box script functions: the point of the walk boxes under the cursor, the nearest
// walkable position, testing a position, switching triangles or the area under an agent off and
// on, and moving a vertex. They change the loaded walk boxes in place (nothing is saved); the
// path search sees a change at its next search.
//
// Walk boxes are given by resource name or table; a function uses them only when they are loaded
// or can be loaded now, and otherwise does nothing and pushes its default result. Indices are
// numbers truncated toward zero; one outside its array changes nothing. Only WalkBoxesGetClickPos
// reports a failure, and a vertex position that is not a finite number is refused with a line.
#include <cmath>
#include <iterator>

#include "Core/Console.h"
#include "Core/Math/Vector2.h"
#include "Movement/WalkBoxes.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Scene/Selectable.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// The walk boxes of a handle when they are loaded or can be loaded now.
WalkBoxes *Usable(const Handle<WalkBoxes> &handle) { return handle.IsNull() ? nullptr : handle.GetObject(); }

WalkBoxes *WalkBoxesArg(lua_State *L, int index) {
    return Usable(ScriptManager::GetResourceHandleArg<WalkBoxes>(L, index));
}

Vector3 WalkBoxVector3Arg(lua_State *L, int index) {
    Vector3 v(0.0f, 0.0f, 0.0f);
    if (!lua_isnoneornil(L, index))
        ScriptManager::GetVector3Arg(L, index, v);
    return v;
}

// WalkBoxesGetClickPos([walk boxes] | [any, scene]): the point of the walk boxes under cursor 0,
// seen from the scene's active camera, or nil.
int WalkBoxesGetClickPos(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    Scene *scene = argc == 2 ? ScriptManager::GetSceneArg(L, 2) : Scene::GetFirstVisibleScene();
    WalkBoxes *wb = nullptr;
    if (argc == 1)
        wb = WalkBoxesArg(L, 1);
    else if (scene != nullptr)
        wb = Usable(scene->GetWalkBoxes());
    const String where = ScriptManager::GetThreadDescription(L);
    lua_settop(L, 0);
    // Without a scene, walk boxes or a camera to look through there is no click position.
    Camera *camera = scene != nullptr ? scene->GetActiveCamera() : nullptr;
    Agent *eye = camera != nullptr ? camera->GetAgent() : nullptr;
    if (scene == nullptr || wb == nullptr || eye == nullptr || !eye->mpNode) {
        ScriptManager::ScriptError(0) << where << " failed execution.\n";
        lua_pushnil(L);
        return lua_gettop(L);
    }
    // The ray from the camera's node through the cursor's pixel, as picking casts it.
    int32_t x = 0, y = 0;
    GetCursorDevicePos(0, x, y);
    const Vector2 pixel = Camera::WindowToViewportPos(Vector2(static_cast<float>(x), static_cast<float>(y)));
    const Vector3 origin = eye->GetWorldPosition();
    const Vector3 direction =
        camera->ScreenPosToWorldDir(static_cast<int32_t>(pixel.x), static_cast<int32_t>(pixel.y));
    Vector3 hit(0.0f, 0.0f, 0.0f);
    wb->ProjectPosAlongDir(origin, direction, 0.0f, hit, false, -1.0f);
    ScriptManager::PushVector3(L, hit);
    return lua_gettop(L);
}

// WalkBoxesPosOnWalkBoxes(position, radius [, walk boxes [, height tolerance]]).
int WalkBoxesPosOnWalkBoxes(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    const Vector3 position = WalkBoxVector3Arg(L, 1);
    const float radius = static_cast<float>(lua_tonumber(L, 2));
    WalkBoxes *wb = nullptr;
    if (argc >= 3) {
        wb = WalkBoxesArg(L, 3);
    } else if (argc == 2) {
        Scene *scene = Scene::GetFirstVisibleScene();
        wb = scene != nullptr ? Usable(scene->GetWalkBoxes()) : nullptr;
    }
    const float height = argc >= 4 ? static_cast<float>(lua_tonumber(L, 4)) : -1.0f;
    lua_settop(L, 0);
    Vector3 out(0.0f, 0.0f, 0.0f);
    if (wb != nullptr)
        wb->GetNearestWalkablePos(position, radius, out, false, height);
    ScriptManager::PushVector3(L, out);
    return lua_gettop(L);
}

int WalkBoxesEnableAll(lua_State *L) {
    lua_checkstack(L, 2);
    WalkBoxes *wb = WalkBoxesArg(L, 1);
    lua_settop(L, 0);
    if (wb != nullptr)
        wb->EnableAll();
    return lua_gettop(L);
}

// WalkBoxesDisableTri(walk boxes, triangle [, disable = true]).
int WalkBoxesDisableTri(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    WalkBoxes *wb = WalkBoxesArg(L, 1);
    const int32_t tri = ScriptManager::ToTruncatedIntArg(L, 2);
    const bool disable = argc >= 3 ? lua_toboolean(L, 3) != 0 : true;
    lua_settop(L, 0);
    if (wb != nullptr && tri >= 0 && tri < wb->mTris.GetSize()) {
        if (disable)
            wb->mTris[tri].mFlags.Set(WalkBoxes::eTriDisabled);
        else
            wb->mTris[tri].mFlags.Clear(WalkBoxes::eTriDisabled);
    }
    return lua_gettop(L);
}

// The area functions: every triangle meeting the agent's selection box, grown by the margin.
void SwitchAreaAroundAgent(lua_State *L, bool enable) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    WalkBoxes *wb = WalkBoxesArg(L, 1);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 2);
    Vector3 margin(0.0f, 0.0f, 0.0f);
    if (!enable && argc >= 3) {
        if (lua_type(L, 3) == LUA_TNUMBER) {
            const float p = static_cast<float>(lua_tonumber(L, 3));
            margin = Vector3(p, p, p);
        } else {
            margin = WalkBoxVector3Arg(L, 3);
        }
    }
    lua_settop(L, 0);
    Selectable *selectable = agent && agent->mpNode ? agent->mpNode->GetObjData<Selectable>(Symbol(), false) : nullptr;
    if (wb == nullptr || selectable == nullptr)
        return;
    BoundingBox box = selectable->mBoundingBox;
    box.mMin -= margin;
    box.mMax += margin;
    wb->SetAreaEnabled(box, agent->GetWorldTransform(), enable);
}

int WalkBoxesDisableAreaAroundAgent(lua_State *L) {
    SwitchAreaAroundAgent(L, false);
    return lua_gettop(L);
}

int WalkBoxesEnableAreaAroundAgent(lua_State *L) {
    SwitchAreaAroundAgent(L, true);
    return lua_gettop(L);
}

// WalkBoxesValidatePosition(walk boxes, position): whether the first triangle holding the
// position is switched on.
int WalkBoxesValidatePosition(lua_State *L) {
    lua_checkstack(L, 2);
    WalkBoxes *wb = WalkBoxesArg(L, 1);
    const Vector3 position = WalkBoxVector3Arg(L, 2);
    lua_settop(L, 0);
    bool valid = false;
    if (wb != nullptr) {
        const int32_t tri = wb->FindTri(position);
        valid = tri >= 0 && !wb->mTris[tri].mFlags.Test(WalkBoxes::eTriDisabled);
    }
    lua_pushboolean(L, valid ? 1 : 0);
    return lua_gettop(L);
}

// WalkBoxesSetVertexPos(walk boxes, vertex, position): nothing else is recomputed until the walk
// boxes are rebuilt.
int WalkBoxesSetVertexPos(lua_State *L) {
    lua_checkstack(L, 2);
    WalkBoxes *wb = WalkBoxesArg(L, 1);
    const int32_t vert = ScriptManager::ToTruncatedIntArg(L, 2);
    const Vector3 position = WalkBoxVector3Arg(L, 3);
    const String where = ScriptManager::GetThreadDescription(L);
    lua_settop(L, 0);
    if (wb == nullptr || vert < 0 || vert >= wb->mVerts.GetSize())
        return lua_gettop(L);
    // A position the walk boxes could not be read with is not set either.
    for (float c : {position.x, position.y, position.z})
        if (!std::isfinite(c) || std::fabs(c) > 1.0e6f) {
            ScriptManager::ScriptError(0) << where << " WalkBoxesSetVertexPos: the position is not a finite number"
                                          << " within range; the vertex keeps its place.\n";
            return lua_gettop(L);
        }
    wb->mVerts[vert].mPos = position;
    wb->InvalidateIndex(); // the queries find the triangles where the vertex is now
    return lua_gettop(L);
}

const ScriptFunctionRecord kWalkBoxFunctions[] = {
    {"WalkBoxesGetClickPos", &WalkBoxesGetClickPos},
    {"WalkBoxesPosOnWalkBoxes", &WalkBoxesPosOnWalkBoxes},
    {"WalkBoxesEnableAll", &WalkBoxesEnableAll},
    {"WalkBoxesDisableTri", &WalkBoxesDisableTri},
    {"WalkBoxesDisableAreaAroundAgent", &WalkBoxesDisableAreaAroundAgent},
    {"WalkBoxesEnableAreaAroundAgent", &WalkBoxesEnableAreaAroundAgent},
    {"WalkBoxesValidatePosition", &WalkBoxesValidatePosition},
    {"WalkBoxesSetVertexPos", &WalkBoxesSetVertexPos},
};

} // namespace

const ScriptFunctionList &GetWalkBoxScriptFunctions() {
    static const ScriptFunctionList sList = {kWalkBoxFunctions, static_cast<int32_t>(std::size(kWalkBoxFunctions))};
    return sList;
}
