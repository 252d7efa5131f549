// The physics script functions: scripts throw, drop or slide an agent along a ballistic arc
// without walk boxes (to or through a point by time or by speed, or from a velocity and an
// acceleration), stop moves, read a move's computed position and register the script functions
// that hear when a move ends. The moves themselves are Physics::Manager's.
//
// Each function reads its arguments by position (optional ones only when the stack holds them),
// clears the stack, acts and answers what it then pushed. The end word selects end mode 0 when it
// is "time" in any letter case, and end mode 1 (rest) for any other text or none; a true bounce
// argument gives the move the ground plane y = 0 with the restitution given, 0.5 when absent.
// Numbers read as 32-bit floats (0 for a non-number). An argument naming no agent does nothing.
#include <iterator>

#include "Movement/Physics.h"
#include "Scene/Agent.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// The ground plane record handed with a bouncing move: normal (0, 1, 0) through the origin.
const float kGroundPlane[4] = {0.0f, 1.0f, 0.0f, 0.0f};

Vector3 PhysicsVector3Arg(lua_State *L, int index) {
    Vector3 v(0.0f, 0.0f, 0.0f);
    ScriptManager::GetVector3Arg(L, index, v);
    return v;
}

float NumberArg(lua_State *L, int index) { return static_cast<float>(lua_tonumber(L, index)); }

// End mode 0 for "time" in any letter case, else 1.
int32_t EndModeArg(lua_State *L, int index) {
    size_t length = 0;
    const char *text = lua_tolstring(L, index, &length);
    // ASCII letter case, whatever the process's locale ('I' is no upper 'i' in a Turkish one).
    if (text == nullptr || !String(text, length).EqualsNoCase(String("time")))
        return Physics::eEndAtRest;
    return Physics::eEndAtTimeLimit;
}

// PhysicsSetDoneMovingCallback(function name).
int PhysicsSetDoneMovingCallback(lua_State *L) {
    lua_checkstack(L, 2);
    size_t length = 0;
    const char *text = lua_tolstring(L, 1, &length);
    const String name = text != nullptr ? String(text, length) : String();
    lua_settop(L, 0);
    Physics::Manager::AddDoneMovingCallback(name);
    return lua_gettop(L);
}

// PhysicsMoveAgentToByTime / ToBySpeed (agent, position, time or speed, update node, gravity).
template <bool kBySpeed> int PhysicsMoveAgentTo(lua_State *L) {
    lua_checkstack(L, 2);
    const Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const Vector3 target = agent ? PhysicsVector3Arg(L, 2) : Vector3();
    const float amount = NumberArg(L, 3);
    const bool apply = lua_toboolean(L, 4) != 0;
    const bool gravity = lua_toboolean(L, 5) != 0;
    lua_settop(L, 0);
    if (!agent)
        return lua_gettop(L);
    if (kBySpeed)
        Physics::Manager::MoveAgentToBySpeed(agent, target, amount, apply, gravity);
    else
        Physics::Manager::MoveAgentToByTime(agent, target, amount, apply, gravity);
    return lua_gettop(L);
}

// PhysicsMoveAgentThroughByTime / ThroughBySpeed (agent, position, time or speed, update node,
// gravity, end word, number [, bounce [, restitution]]).
template <bool kBySpeed> int PhysicsMoveAgentThrough(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    const Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const Vector3 target = agent ? PhysicsVector3Arg(L, 2) : Vector3();
    const float amount = NumberArg(L, 3);
    const bool apply = lua_toboolean(L, 4) != 0;
    const bool gravity = lua_toboolean(L, 5) != 0;
    const int32_t endMode = EndModeArg(L, 6);
    const float number = NumberArg(L, 7);
    const bool bounce = argc >= 8 && lua_toboolean(L, 8) != 0;
    const float restitution = argc >= 9 ? NumberArg(L, 9) : Physics::kDefaultRestitution;
    lua_settop(L, 0);
    if (!agent)
        return lua_gettop(L);
    const float *plane = bounce ? kGroundPlane : nullptr;
    if (kBySpeed)
        Physics::Manager::MoveAgentThroughBySpeed(agent, target, amount, apply, gravity, endMode, number, 0.0f, 0.0f,
                                                  0.0f, plane, restitution);
    else
        Physics::Manager::MoveAgentThroughByTime(agent, target, amount, apply, gravity, endMode, number, 0.0f, 0.0f,
                                                 0.0f, plane, restitution);
    return lua_gettop(L);
}

// PhysicsMoveAgent(agent, velocity, acceleration, update node, end word, time [, bounce
// [, restitution]]).
int PhysicsMoveAgent(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    const Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const Vector3 velocity = agent ? PhysicsVector3Arg(L, 2) : Vector3();
    const Vector3 acceleration = agent ? PhysicsVector3Arg(L, 3) : Vector3();
    const bool apply = lua_toboolean(L, 4) != 0;
    const int32_t endMode = EndModeArg(L, 5);
    const float time = NumberArg(L, 6);
    const bool bounce = argc >= 7 && lua_toboolean(L, 7) != 0;
    const float restitution = argc >= 8 ? NumberArg(L, 8) : Physics::kDefaultRestitution;
    lua_settop(L, 0);
    if (!agent)
        return lua_gettop(L);
    Physics::Manager::MoveAgent(agent, velocity, acceleration, apply, endMode, time, 0.0f, 0.0f, 0.0f,
                                bounce ? kGroundPlane : nullptr, restitution);
    return lua_gettop(L);
}

// PhysicsStopMovingAgent(agent [, notify]).
int PhysicsStopMovingAgent(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    const Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const bool notify = argc >= 2 && lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (agent)
        Physics::Manager::StopMovingAgent(agent, notify);
    return lua_gettop(L);
}

// PhysicsStopAllMovingAgents([notify]).
int PhysicsStopAllMovingAgents(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    const bool notify = argc >= 1 && lua_toboolean(L, 1) != 0;
    lua_settop(L, 0);
    Physics::Manager::ClearStates(notify);
    return lua_gettop(L);
}

// PhysicsGetMovingAgentPos(agent): the move's position this frame; (0, 0, 0) without one.
int PhysicsGetMovingAgentPos(lua_State *L) {
    lua_checkstack(L, 2);
    const Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    lua_settop(L, 0);
    const Vector3 position = agent ? Physics::Manager::GetMovingAgentPos(agent) : Vector3(0.0f, 0.0f, 0.0f);
    ScriptManager::PushVector3(L, position);
    return lua_gettop(L);
}

const ScriptFunctionRecord kPhysicsFunctions[] = {
    {"PhysicsSetDoneMovingCallback", &PhysicsSetDoneMovingCallback},
    {"PhysicsMoveAgentToByTime", &PhysicsMoveAgentTo<false>},
    {"PhysicsMoveAgentToBySpeed", &PhysicsMoveAgentTo<true>},
    {"PhysicsMoveAgentThroughByTime", &PhysicsMoveAgentThrough<false>},
    {"PhysicsMoveAgentThroughBySpeed", &PhysicsMoveAgentThrough<true>},
    {"PhysicsMoveAgent", &PhysicsMoveAgent},
    {"PhysicsStopMovingAgent", &PhysicsStopMovingAgent},
    {"PhysicsStopAllMovingAgents", &PhysicsStopAllMovingAgents},
    {"PhysicsGetMovingAgentPos", &PhysicsGetMovingAgentPos},
};

} // namespace

const ScriptFunctionList &GetPhysicsScriptFunctions() {
    static const ScriptFunctionList sList = {kPhysicsFunctions, static_cast<int32_t>(std::size(kPhysicsFunctions))};
    return sList;
}
