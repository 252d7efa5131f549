// The path script functions: start a walk over the walk boxes (and wait for it), stop it, ask
// whether it runs, is blocked or reaches its goal, scale its speed, turn an agent toward a
// position, another agent or the camera, place an agent where another stands, and the point from
// which one agent uses another. The walk itself is the agent's PathMover (Movement/PathMover.h),
// attached to its node under the empty name; every function marked "mover" below makes one when
// the agent has none.
//
// Each function reads its arguments by position, clears the stack, acts and pushes its results;
// an argument that names no agent makes it push its default and do nothing else. None writes a
// line of its own (the path search's failure line is the mover's). A wait outside a script thread
// returns at once rather than yielding across the C boundary. Bad input stays out of the nodes:
// a target that is not finite starts no walk, a use direction of no length answers the target's
// position, and a facing without an active camera does nothing.
#include <cmath>
#include <iterator>

#include "Animation/Playback/PlaybackController.h"
#include "Movement/Path.h"
#include "Movement/PathMover.h"
#include "Movement/PathTo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

Vector3 Vector3Arg(lua_State *L, int index) { return script_args::OptionalVector3(L, index, Vector3(0.0f, 0.0f, 0.0f)); }
using script_args::WaitOn;

// The agent's path mover, made when absent (not bound to the agent).
PathMover *MoverOf(Agent *agent) {
    return agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<PathMover>(Symbol(), true) : nullptr;
}

PathTo *PathToOf(Agent *agent) {
    return agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<PathTo>(Symbol(), false) : nullptr;
}


// Starts the walk: the mover bound to the agent, then its PathToPos.
Ptr<PlaybackController> StartWalk(Agent *agent, const Vector3 &target) {
    PathMover *mover = MoverOf(agent);
    if (mover == nullptr)
        return nullptr;
    mover->SetAgent(agent);
    return mover->PathToPos(target);
}

int PathAgentTo(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const Vector3 target = Vector3Arg(L, 2);
    lua_settop(L, 0);
    Ptr<PlaybackController> controller = agent ? StartWalk(agent.get(), target) : nullptr;
    if (controller)
        ScriptManager::PushValue(L, controller.get(), GetMetaClassDescription<PlaybackController>());
    else
        lua_pushnil(L);
    return lua_gettop(L);
}

int PathAgentToAndWait(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const Vector3 target = Vector3Arg(L, 2);
    lua_settop(L, 0);
    Ptr<PlaybackController> controller = agent ? StartWalk(agent.get(), target) : nullptr;
    return WaitOn(L, controller.get());
}

int PathAgentWait(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    PathMover *mover = MoverOf(agent.get());
    if (mover == nullptr)
        return 0;
    mover->SetAgent(agent.get());
    return WaitOn(L, mover->GetController());
}

// Turns the agent's node toward the point in its own horizontal plane.
void FaceToward(Agent *agent, const Vector3 &target) {
    Node *node = agent->mpNode.get();
    if (node == nullptr)
        return;
    for (float c : {target.x, target.y, target.z})
        if (!std::isfinite(c))
            return;
    const Transform world = node->GetGlobalTransform();
    Vector3 offset = world.mRot.Conjugate() * (target - world.mTrans);
    offset.y = 0.0f;
    // A point straight above or below gives no direction to turn to: the facing stays (looking
    // at the agent's own place would turn it back to the identity).
    if (!(offset.Length() > 1e-6f))
        return;
    node->LookAtPosition(world.mRot * offset + world.mTrans);
}

int PathAgentFacePos(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const Vector3 target = Vector3Arg(L, 2);
    lua_settop(L, 0);
    if (agent)
        FaceToward(agent.get(), target);
    return 0;
}

int PathAgentFaceAgent(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    Ptr<Agent> other = ScriptManager::GetAgentArg(L, 2);
    lua_settop(L, 0);
    if (agent && other && other->mpNode)
        FaceToward(agent.get(), other->GetWorldPosition());
    return 0;
}

int PathAgentFaceCamera(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    // Without an active camera (or its agent) there is nothing to face.
    Camera *camera = agent ? agent->GetCamera() : nullptr;
    Agent *eye = camera != nullptr ? camera->GetAgent() : nullptr;
    if (eye != nullptr && eye->mpNode)
        FaceToward(agent.get(), eye->GetWorldPosition());
    return 0;
}

int PathAgentMatchAgent(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    Ptr<Agent> other = ScriptManager::GetAgentArg(L, 2);
    lua_settop(L, 0);
    if (!agent || !other || !agent->mpNode || !other->mpNode)
        return 0;
    const Transform goal = other->mpNode->GetGlobalTransform();
    Node *node = agent->mpNode.get();
    if (Node *parent = node->mpParent) {
        const Transform parentWorld = parent->GetGlobalTransform();
        const Quaternion inverse = parentWorld.mRot.Conjugate();
        node->mLocal.mRot = inverse * goal.mRot;
        node->mLocal.mTrans = inverse * (goal.mTrans - parentWorld.mTrans);
    } else {
        node->mLocal = goal;
    }
    node->InvalidateGlobalTransform();
    return 0;
}

int PathAgentIsPathing(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    PathMover *mover = MoverOf(agent.get());
    lua_pushboolean(L, mover != nullptr && mover->IsPathing() ? 1 : 0);
    return lua_gettop(L);
}

int PathAgentStop(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    if (PathMover *mover = MoverOf(agent.get()))
        mover->SetPath(nullptr);
    return 0;
}

int PathAgentGetSpeedScale(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    PathMover *mover = MoverOf(agent.get());
    lua_pushnumber(L, mover != nullptr ? mover->mScale : 0.0f);
    return lua_gettop(L);
}

int PathAgentSetSpeedScale(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const float scale = static_cast<float>(lua_tonumber(L, 2));
    lua_settop(L, 0);
    // 0 is ignored; negative scales are kept (the walk's distance stays clamped). A scale that
    // is not a number would make every later distance one.
    PathMover *mover = MoverOf(agent.get());
    if (mover != nullptr && scale != 0.0f && std::isfinite(scale))
        mover->mScale = scale;
    return 0;
}

int PathAgentGetUsePosition(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    Ptr<Agent> target = ScriptManager::GetAgentArg(L, 2);
    lua_settop(L, 0);
    Vector3 result(0.0f, 0.0f, 0.0f);
    if (agent && target && target->mpNode) {
        const PathTo *own = PathToOf(agent.get());
        const PathTo *theirs = PathToOf(target.get());
        // Stand as far from the target as the two radii.
        const float distance = (own != nullptr ? own->mRadius : 0.0f) + (theirs != nullptr ? theirs->mRadius : 0.0f);
        // In the direction the target is used from.
        const Transform &world = target->mpNode->GetGlobalTransform();
        const Vector3 direction = world.mRot * (theirs != nullptr ? theirs->mUseDir : Vector3(0.0f, 0.0f, 1.0f));
        // A direction of no length (or not a number) leaves the target's position.
        result = world.mTrans;
        const float length = direction.Length();
        if (length > 0.0f && std::isfinite(length) && std::isfinite(distance))
            result = world.mTrans + direction * (distance / length);
    }
    ScriptManager::PushVector3(L, result);
    return lua_gettop(L);
}

int PathAgentSetMaxPathLength(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const float length = static_cast<float>(lua_tonumber(L, 2));
    lua_settop(L, 0);
    if (PropertySet *props = agent ? agent->GetProperties() : nullptr)
        props->SetKeyValue<float>(Symbol("Max Path Length"), length);
    return 0;
}

int PathAgentDoesPathReachDestination(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    PathMover *mover = MoverOf(agent.get());
    const Path *path = mover != nullptr ? mover->GetPath() : nullptr;
    lua_pushboolean(L, path != nullptr && path->ReachesDestination() ? 1 : 0);
    return lua_gettop(L);
}

int PathAgentIsBlocked(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    PathMover *mover = MoverOf(agent.get());
    lua_pushboolean(L, mover != nullptr && mover->IsPathBlocked() ? 1 : 0);
    return lua_gettop(L);
}

int PathAgentGetPathDistanceRemaining(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    PathMover *mover = MoverOf(agent.get());
    lua_pushnumber(L, mover != nullptr ? mover->GetDistanceRemaining() : 0.0f);
    return lua_gettop(L);
}

int PathAgentGetWalkBoxes(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    if (!agent) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    const Handle<WalkBoxes> walkBoxes = PathMover::ChooseWalkBoxes(agent.get());
    ScriptManager::PushValue(L, &walkBoxes, GetMetaClassDescription<Handle<WalkBoxes>>());
    return lua_gettop(L);
}

const ScriptFunctionRecord kPathFunctions[] = {
    {"PathAgentTo", &PathAgentTo},
    {"PathAgentToAndWait", &PathAgentToAndWait},
    {"PathAgentWait", &PathAgentWait},
    {"PathAgentFacePos", &PathAgentFacePos},
    {"PathAgentFaceAgent", &PathAgentFaceAgent},
    {"PathAgentFaceCamera", &PathAgentFaceCamera},
    {"PathAgentMatchAgent", &PathAgentMatchAgent},
    {"PathAgentIsPathing", &PathAgentIsPathing},
    {"PathAgentStop", &PathAgentStop},
    {"PathAgentGetSpeedScale", &PathAgentGetSpeedScale},
    {"PathAgentSetSpeedScale", &PathAgentSetSpeedScale},
    {"PathAgentGetUsePosition", &PathAgentGetUsePosition},
    {"PathAgentSetMaxPathLength", &PathAgentSetMaxPathLength},
    {"PathAgentDoesPathReachDestination", &PathAgentDoesPathReachDestination},
    {"PathAgentIsBlocked", &PathAgentIsBlocked},
    {"PathAgentGetPathDistanceRemaining", &PathAgentGetPathDistanceRemaining},
    {"PathAgentGetWalkBoxes", &PathAgentGetWalkBoxes},
};

} // namespace

const ScriptFunctionList &GetPathScriptFunctions() {
    static const ScriptFunctionList sList = {kPathFunctions, static_cast<int32_t>(std::size(kPathFunctions))};
    return sList;
}
