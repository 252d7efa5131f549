// The engine family's walk-animator functions: the two priority switches, the walk animator's
// previous position and idle controller, the forward animation's speed and the look-at point.
//
// Each reads its arguments by position. The priority switches leave the stack as it is (called
// with arguments they return them); the agent functions clear it, find the agent's modules
// without creating them (the look-at point may create the named node in the skeleton) and
// answer a missing agent or module with their empty result. None raises a script error.
#include <cmath>
#include <iterator>

#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Movement/WalkAnimator.h"
#include "Scene/Agent.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

WalkAnimator *FindWalkAnimator(Agent *agent) {
    return agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<WalkAnimator>(Symbol(), false) : nullptr;
}

int WalkAnimatorUseCurrentPriorities(lua_State *L) {
    WalkAnimator::UseCurrentPriorities();
    return lua_gettop(L);
}

int WalkAnimatorUsePrioritiesVer2(lua_State *L) {
    WalkAnimator::UsePrioritiesVer2();
    return lua_gettop(L);
}

// AgentSetWalkAnimatorPrevPos(agent [, position]): the next walk update measures from there;
// without a position from (0, 0, 0).
int AgentSetWalkAnimatorPrevPos(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    Vector3 position;
    if (argc >= 2)
        ScriptManager::GetVector3Arg(L, 2, position);
    lua_settop(L, 0);
    if (WalkAnimator *walker = FindWalkAnimator(agent.get()))
        walker->SetPrevPos(position);
    return 0;
}

int AgentGetWalkAnimatorIdleController(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    lua_settop(L, 0);
    WalkAnimator *walker = FindWalkAnimator(agent.get());
    PlaybackController *controller = walker != nullptr ? walker->GetIdleController() : nullptr;
    if (controller == nullptr)
        lua_pushnil(L);
    else
        ScriptManager::PushValue(L, controller, GetMetaClassDescription<PlaybackController>());
    return 1;
}

int AgentGetForwardAnimVelocity(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    lua_settop(L, 0);
    float speed = 0.0f;
    if (WalkAnimator *walker = FindWalkAnimator(agent.get())) {
        const Vector3 v = walker->GetForwardAnimVelocity();
        // In 32-bit floats.
        speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    }
    lua_pushnumber(L, speed);
    return 1;
}

// The world position of the node the agent's "Look-at Target Node Name" names in its skeleton
// (made there when missing); nil without an agent, a skeleton or the key.
int AgentGetLookAtPosition(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    lua_settop(L, 0);
    SkeletonInstance *skeleton = agent != nullptr ? SkeletonInstance::Find(agent.get()) : nullptr;
    PropertySet *props = skeleton != nullptr ? agent->GetProperties() : nullptr;
    const Symbol key("Look-at Target Node Name");
    if (props == nullptr || !props->ExistKey(key, true)) {
        lua_pushnil(L);
        return 1;
    }
    String name("LookHere");
    if (const String *text = props->GetKeyValuePtr<String>(key, true))
        name = *text;
    SkeletonInstance::ExtraNode *extra = skeleton->FindOrCreateNode(Symbol(name), true);
    if (extra == nullptr || !extra->mNode) {
        lua_pushnil(L);
        return 1;
    }
    return ScriptManager::PushVector3(L, extra->mNode->GetGlobalPosition());
}

const ScriptFunctionRecord kWalkAnimatorFunctions[] = {
    {"WalkAnimatorUseCurrentPriorities", &WalkAnimatorUseCurrentPriorities},
    {"WalkAnimatorUsePrioritiesVer2", &WalkAnimatorUsePrioritiesVer2},
    {"AgentSetWalkAnimatorPrevPos", &AgentSetWalkAnimatorPrevPos},
    {"AgentGetWalkAnimatorIdleController", &AgentGetWalkAnimatorIdleController},
    {"AgentGetForwardAnimVelocity", &AgentGetForwardAnimVelocity},
    {"AgentGetLookAtPosition", &AgentGetLookAtPosition},
};

} // namespace

const ScriptFunctionList &GetWalkAnimatorScriptFunctions() {
    static const ScriptFunctionList sList = {kWalkAnimatorFunctions,
                                             static_cast<int32_t>(std::size(kWalkAnimatorFunctions))};
    return sList;
}
