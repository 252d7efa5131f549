// The agent family's positions and rotations: read and set where an agent (or a bone of its
// skeleton) is and how it is turned, relative to its parent node (local) or in the world, and
// carry points and directions between an agent's own frame and the world.
//
// Angles cross in degrees (Quaternion::SetEuler builds Rz * Ry * Rx, GetEuler reads Ry * Rz * Rx, so
// a triple set and read back agrees only when its Y or Z angle is 0); rotations are applied to
// vectors in the matrix form of Quaternion::RotateVector, and conjugates stand for inverses. A
// setter changes only the node's local values and invalidates its world transform (attached
// agents follow); world setters turn the world value into the local one through the parent's
// world transform. An optional node name (not empty) picks the bone node of that name in the
// agent's skeleton instance; a name the skeleton lacks writes "Unable to find node named ..." on
// "ScriptError" and the function answers as its row says. Missing agents answer nil or nothing.
#include <iterator>

#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Console.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

using script_args::kDegreesToRadians;
using script_args::kRadiansToDegrees;

Vector3 Vector3Arg(lua_State *L, int index) { return script_args::OptionalVector3(L, index, Vector3(0.0f, 0.0f, 0.0f)); }

Quaternion QuaternionArg(lua_State *L, int index) {
    Quaternion q = Quaternion::Identity();
    if (!lua_isnoneornil(L, index))
        ScriptManager::GetQuaternionArg(L, index, q);
    return q;
}

Vector3 Rotate(const Quaternion &q, const Vector3 &v) {
    Vector3 out;
    Quaternion::RotateVector(out, v, q);
    return out;
}

Vector3 Degrees(const Quaternion &q) {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    q.GetEuler(x, y, z);
    return Vector3(x * kRadiansToDegrees, y * kRadiansToDegrees, z * kRadiansToDegrees);
}

Quaternion FromDegrees(const Vector3 &angles) {
    Quaternion q = Quaternion::Identity();
    q.SetEuler(angles.x * kDegreesToRadians, angles.y * kDegreesToRadians, angles.z * kDegreesToRadians);
    return q;
}

// The optional node-name argument, empty when absent.
String NodeNameArg(lua_State *L, int index) {
    if (lua_gettop(L) < index || !ScriptManager::IsStringArg(L, index))
        return String();
    const char *text = ScriptManager::ToStringArg(L, index);
    return String(text != nullptr ? text : "");
}

// The node a function works on: the agent's own, or the named bone's. Null (with the line for a
// name that is not found) when there is none.
Node *TargetNode(Agent *agent, const String &name) {
    if (agent == nullptr)
        return nullptr;
    if (name.empty())
        return agent->mpNode.get();
    const Symbol symbol(name);
    SkeletonInstance *instance = SkeletonInstance::Find(agent);
    const Skeleton *skeleton = instance != nullptr ? instance->GetSkeletonHandle().GetObject() : nullptr;
    if (skeleton != nullptr && skeleton->FindEntryIndex(symbol) >= 0)
        if (SklNodeData *joint = instance->FindNode(symbol))
            if (Node *node = joint->mNode.get())
                return node;
    ScriptManager::ScriptError(0) << "Unable to find node named \"" << name << "\"\n";
    return nullptr;
}

// The parent's world transform, or the identity for a root node.
Transform ParentWorld(Node *node) {
    return node->mpParent != nullptr ? node->mpParent->GetGlobalTransform() : Transform();
}

int AgentSetPos(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const Vector3 position = Vector3Arg(L, 2);
    lua_settop(L, 0);
    if (Node *node = agent ? agent->mpNode.get() : nullptr) {
        node->mLocal.mTrans = position;
        node->InvalidateGlobalTransform();
    }
    return 0;
}

int AgentGetPos(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const String name = NodeNameArg(L, 2);
    lua_settop(L, 0);
    Node *node = TargetNode(agent.get(), name);
    if (node == nullptr)
        lua_pushnil(L);
    else
        ScriptManager::PushVector3(L, node->mLocal.mTrans);
    return lua_gettop(L);
}

int AgentGetRot(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const String name = NodeNameArg(L, 2);
    lua_settop(L, 0);
    if (!agent) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    Node *node = TargetNode(agent.get(), name);
    ScriptManager::PushVector3(L, node != nullptr ? Degrees(node->mLocal.mRot) : Vector3(0.0f, 0.0f, 0.0f));
    return lua_gettop(L);
}

int AgentGetQuat(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const String name = NodeNameArg(L, 2);
    lua_settop(L, 0);
    if (!agent) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    if (Node *node = TargetNode(agent.get(), name))
        ScriptManager::PushQuaternion(L, node->mLocal.mRot);
    return lua_gettop(L);
}

// Sets a node's local rotation (the node name is read only with more than two arguments).
void SetLocalRotation(lua_State *L, bool fromQuaternion) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const Quaternion rotation = fromQuaternion ? QuaternionArg(L, 2) : FromDegrees(Vector3Arg(L, 2));
    const String name = argc > 2 ? NodeNameArg(L, 3) : String();
    lua_settop(L, 0);
    if (Node *node = TargetNode(agent.get(), name)) {
        node->mLocal.mRot = rotation;
        node->InvalidateGlobalTransform();
    }
}

int AgentSetRot(lua_State *L) {
    SetLocalRotation(L, false);
    return 0;
}

int AgentSetRotFromQuat(lua_State *L) {
    SetLocalRotation(L, true);
    return 0;
}

int AgentGetWorldPos(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const String name = NodeNameArg(L, 2);
    lua_settop(L, 0);
    Node *node = TargetNode(agent.get(), name);
    if (node == nullptr)
        lua_pushnil(L);
    else
        ScriptManager::PushVector3(L, node->GetGlobalTransform().mTrans);
    return lua_gettop(L);
}

// The agent's own node for the functions that take no node name.
Node *AgentNode(lua_State *L, Ptr<Agent> &agent) {
    lua_checkstack(L, 2);
    agent = ScriptManager::GetAgentArg(L, 1);
    return agent ? agent->mpNode.get() : nullptr;
}

int AgentGetWorldRot(lua_State *L) {
    Ptr<Agent> agent;
    Node *node = AgentNode(L, agent);
    lua_settop(L, 0);
    if (node == nullptr)
        lua_pushnil(L);
    else
        ScriptManager::PushVector3(L, Degrees(node->GetGlobalTransform().mRot));
    return lua_gettop(L);
}

int AgentGetWorldRotQuat(lua_State *L) {
    Ptr<Agent> agent;
    Node *node = AgentNode(L, agent);
    lua_settop(L, 0);
    if (node == nullptr)
        lua_pushnil(L);
    else
        ScriptManager::PushQuaternion(L, node->GetGlobalTransform().mRot);
    return lua_gettop(L);
}

int AgentSetWorldPos(lua_State *L) {
    Ptr<Agent> agent;
    Node *node = AgentNode(L, agent);
    const Vector3 position = Vector3Arg(L, 2);
    lua_settop(L, 0);
    if (node == nullptr)
        return 0;
    if (node->mpParent != nullptr) {
        const Transform parent = ParentWorld(node);
        node->mLocal.mTrans = Rotate(parent.mRot.Conjugate(), position - parent.mTrans);
    } else {
        node->mLocal.mTrans = position;
    }
    node->InvalidateGlobalTransform();
    return 0;
}

void SetWorldRotation(Node *node, const Quaternion &rotation) {
    if (node == nullptr)
        return;
    node->mLocal.mRot = node->mpParent != nullptr ? ParentWorld(node).mRot.Conjugate() * rotation : rotation;
    node->InvalidateGlobalTransform();
}

int AgentSetWorldRot(lua_State *L) {
    Ptr<Agent> agent;
    Node *node = AgentNode(L, agent);
    const Quaternion rotation = FromDegrees(Vector3Arg(L, 2));
    lua_settop(L, 0);
    SetWorldRotation(node, rotation);
    return 0;
}

int AgentSetWorldRotFromQuat(lua_State *L) {
    Ptr<Agent> agent;
    Node *node = AgentNode(L, agent);
    const Quaternion rotation = QuaternionArg(L, 2);
    lua_settop(L, 0);
    SetWorldRotation(node, rotation);
    return 0;
}

// The four conversions between the agent's frame and the world.
enum class Conversion { eLocalToWorld, eWorldToLocal, eRotateToWorld, eRotateToLocal };

int Convert(lua_State *L, Conversion conversion) {
    Ptr<Agent> agent;
    Node *node = AgentNode(L, agent);
    const Vector3 v = Vector3Arg(L, 2);
    lua_settop(L, 0);
    if (node == nullptr) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    const Transform &world = node->GetGlobalTransform();
    Vector3 out;
    switch (conversion) {
    case Conversion::eLocalToWorld: out = Rotate(world.mRot, v) + world.mTrans; break;
    case Conversion::eWorldToLocal: out = Rotate(world.mRot.Conjugate(), v - world.mTrans); break;
    case Conversion::eRotateToWorld: out = Rotate(world.mRot, v); break;
    case Conversion::eRotateToLocal: out = Rotate(world.mRot.Conjugate(), v); break;
    }
    ScriptManager::PushVector3(L, out);
    return lua_gettop(L);
}

int AgentLocalToWorld(lua_State *L) { return Convert(L, Conversion::eLocalToWorld); }
int AgentWorldToLocal(lua_State *L) { return Convert(L, Conversion::eWorldToLocal); }
int AgentRotateToWorld(lua_State *L) { return Convert(L, Conversion::eRotateToWorld); }
int AgentRotateToLocal(lua_State *L) { return Convert(L, Conversion::eRotateToLocal); }

const ScriptFunctionRecord kAgentTransformFunctions[] = {
    {"AgentSetPos", &AgentSetPos},
    {"AgentGetPos", &AgentGetPos},
    {"AgentGetRot", &AgentGetRot},
    {"AgentGetQuat", &AgentGetQuat},
    {"AgentSetRot", &AgentSetRot},
    {"AgentSetRotFromQuat", &AgentSetRotFromQuat},
    {"AgentGetWorldPos", &AgentGetWorldPos},
    {"AgentGetWorldRot", &AgentGetWorldRot},
    {"AgentGetWorldRotQuat", &AgentGetWorldRotQuat},
    {"AgentSetWorldPos", &AgentSetWorldPos},
    {"AgentSetWorldRot", &AgentSetWorldRot},
    {"AgentSetWorldRotFromQuat", &AgentSetWorldRotFromQuat},
    {"AgentLocalToWorld", &AgentLocalToWorld},
    {"AgentWorldToLocal", &AgentWorldToLocal},
    {"AgentRotateToWorld", &AgentRotateToWorld},
    {"AgentRotateToLocal", &AgentRotateToLocal},
};

} // namespace

const ScriptFunctionList &GetAgentTransformScriptFunctions() {
    static const ScriptFunctionList sList = {kAgentTransformFunctions,
                                             static_cast<int32_t>(std::size(kAgentTransformFunctions))};
    return sList;
}
