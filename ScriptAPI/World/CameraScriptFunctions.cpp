// The camera family: making a camera agent its scene's active camera or stacking cameras, the
// field of view, a world point's place on the screen, the navigation camera's keys and its
// settling.
//
// A camera is the Camera on an agent's node, a navigation camera the NavCam beside it; neither is
// ever made here. The camera functions write "Agent \"name\" is not a camera.\n" for an agent
// without one and answer their default. The navigation settings are own keys of the agent's
// property set, written (made when absent) so that their callbacks run; they need no NavCam.
// Without an agent every function does nothing (CameraGetFOV answers 0, CameraGetSettled true).
#include <iterator>

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Chores/Chore.h"
#include "Core/Math/Vector3.h"
#include "GameApp/GameEngine.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/NavCam.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

using namespace script_args;

namespace {

Camera *CameraOf(Agent *agent) {
    return agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<Camera>(Symbol(), false) : nullptr;
}
NavCam *NavCamOf(Agent *agent) {
    return agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<NavCam>(Symbol(), false) : nullptr;
}

// The camera test of the camera functions: the agent's camera, or null with the message.
Camera *CameraTest(Agent *agent) {
    Camera *camera = CameraOf(agent);
    if (camera == nullptr)
        Error() << "Agent \"" << agent->mName << "\" is not a camera.\n";
    return camera;
}

// Reads the agent, clears the stack and answers the agent's camera (null, with the message for
// an agent without one, or silently without an agent).
Camera *CameraArg(lua_State *L, Ptr<Agent> &agent) {
    Begin(L);
    agent = ScriptManager::GetAgentArg(L, 1);
    lua_settop(L, 0);
    return agent ? CameraTest(agent.get()) : nullptr;
}

int CameraActivate(lua_State *L) {
    Ptr<Agent> agent;
    if (Camera *camera = CameraArg(L, agent)) {
        if (agent->mpScene)
            agent->mpScene->SetCamera(camera);
        // The next frame is not drawn, so the switch never shows with the old frame's state.
        GameEngine::DelayRender(1);
    }
    return lua_gettop(L);
}

int CameraPush(lua_State *L) {
    Ptr<Agent> agent;
    if (Camera *camera = CameraArg(L, agent); camera != nullptr && agent->mpScene)
        agent->mpScene->PushCamera(camera);
    return lua_gettop(L);
}

int CameraPop(lua_State *L) {
    Ptr<Agent> agent;
    if (Camera *camera = CameraArg(L, agent); camera != nullptr && agent->mpScene)
        agent->mpScene->PopCamera(camera);
    return lua_gettop(L);
}

int CameraGetFOV(lua_State *L) {
    Ptr<Agent> agent;
    Camera *camera = CameraArg(L, agent);
    lua_pushnumber(L, camera != nullptr ? camera->mHFOV : 0.0f);
    return lua_gettop(L);
}

int CameraSetFOV(lua_State *L) {
    Begin(L);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const float degrees = Number(L, 2);
    lua_settop(L, 0);
    if (Camera *camera = agent ? CameraTest(agent.get()) : nullptr)
        camera->SetFieldOfView(degrees);
    return lua_gettop(L);
}

int CameraGetScreenPosFromWorldPos(lua_State *L) {
    Begin(L);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    Vector3 world(0.0f, 0.0f, 0.0f);
    ScriptManager::GetVector3Arg(L, 2, world);
    lua_settop(L, 0);
    if (!agent)
        return lua_gettop(L);
    if (Camera *camera = CameraTest(agent.get()))
        ScriptManager::PushVector3(L, camera->WorldToScreenPos(world));
    else
        lua_pushnil(L);
    return lua_gettop(L);
}

// Writes an own key of the agent's property set (made when absent) so that its callbacks run.
template <class T> void SetNavKey(Agent *agent, const char *key, const T &value) {
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    if (props == nullptr)
        return;
    if (PropertySet::KeyInfo *info = props->GetKeyInfo(Symbol(key), true, false))
        info->SetValue(props, &value, GetMetaClassDescription<T>());
}

int CameraSetNavTarget(lua_State *L) {
    Begin(L);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    Ptr<Agent> target = ScriptManager::GetAgentArg(L, 2);
    lua_settop(L, 0);
    if (agent && target)
        SetNavKey<String>(agent.get(), "NavCam - Target Agent", target->mName);
    return lua_gettop(L);
}

// The offset and the home position take three numbers (a table reads as 0).
template <const char *Key> int SetNavVector(lua_State *L) {
    Begin(L);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const Vector3 value(Number(L, 2), Number(L, 3), Number(L, 4));
    lua_settop(L, 0);
    if (agent)
        SetNavKey<Vector3>(agent.get(), Key, value);
    return lua_gettop(L);
}
constexpr char kTargetOffsetKey[] = "NavCam - Target Offset";
constexpr char kHomePositionKey[] = "NavCam - Home Position";

int CameraSetNavMode(lua_State *L) {
    Begin(L);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const bool named = lua_type(L, 2) == LUA_TSTRING;
    const String name = Text(L, 2);
    lua_settop(L, 0);
    static const char *const kNames[] = {"eNone", "eLookAt", "eOrbit", "eAnimation_Track", "eAnimation_Time",
                                         "eAnimation_Pos_ProceduralLookAt"};
    if (!agent || !named)
        return lua_gettop(L);
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kNames)); ++i)
        if (name == kNames[i]) {
            SetNavKey<NavCam::EnumMode>(agent.get(), "NavCam - Mode", NavCam::EnumMode(i + 1));
            break;
        }
    return lua_gettop(L);
}

int CameraSetNavResetOnActivate(lua_State *L) {
    Begin(L);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const bool on = Truth(L, 2);
    lua_settop(L, 0);
    if (agent)
        SetNavKey<bool>(agent.get(), "NavCam - Reset on Activate", on);
    return lua_gettop(L);
}

int CameraSetNavChore(lua_State *L) {
    Begin(L);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const Handle<Chore> chore = ScriptManager::GetResourceHandleArg<Chore>(L, 2);
    lua_settop(L, 0);
    if (agent) {
        AnimOrChore track;
        track.SetChore(chore);
        SetNavKey<AnimOrChore>(agent.get(), "NavCam - Animation", track);
    }
    return lua_gettop(L);
}

int CameraSettle(lua_State *L) {
    const int argc = Begin(L);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const bool settle = argc == 2 ? Truth(L, 2) : true;
    lua_settop(L, 0);
    if (NavCam *nav = NavCamOf(agent.get()))
        nav->Settle(settle);
    return lua_gettop(L);
}

int CameraGetSettled(lua_State *L) {
    Begin(L);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    lua_settop(L, 0);
    NavCam *nav = NavCamOf(agent.get());
    lua_pushboolean(L, nav == nullptr || !nav->mbMoving);
    return lua_gettop(L);
}

const ScriptFunctionRecord kCameraFunctions[] = {
    {"CameraActivate", &CameraActivate},
    {"CameraGetScreenPosFromWorldPos", &CameraGetScreenPosFromWorldPos},
    {"CameraPush", &CameraPush},
    {"CameraPop", &CameraPop},
    {"CameraSettle", &CameraSettle},
    {"CameraGetFOV", &CameraGetFOV},
    {"CameraSetFOV", &CameraSetFOV},
    {"CameraSetNavTarget", &CameraSetNavTarget},
    {"CameraSetNavTargetOffset", &SetNavVector<kTargetOffsetKey>},
    {"CameraSetNavHome", &SetNavVector<kHomePositionKey>},
    {"CameraSetNavMode", &CameraSetNavMode},
    {"CameraSetNavResetOnActivate", &CameraSetNavResetOnActivate},
    {"CameraSetNavChore", &CameraSetNavChore},
    {"CameraGetSettled", &CameraGetSettled},
};

} // namespace

const ScriptFunctionList &GetCameraScriptFunctions() {
    static const ScriptFunctionList sList = {kCameraFunctions, static_cast<int32_t>(std::size(kCameraFunctions))};
    return sList;
}
