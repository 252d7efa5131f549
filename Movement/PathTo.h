// PathTo: the agent module that carries how an agent walks paths: whether it may walk them
// ("Enable Pathing"), how far it walked in all ("Distance Traveled"), how long one walk may be
// ("Max Path Length"), how much room it needs ("Walk Radius") and from which side others use it
// ("Use Direction"). An agent whose property set inherits "module_path_to.prop" gets one at
// set-up; each of the five keys is mirrored into its member by a key callback, so the path mover
// and the scripts read plain members, and a key changed later reaches its member at the next
// dispatch of the agent's set.
//
// Soundness beyond the straightforward form: every member starts at the module file's default,
// so an agent whose set lacks a key never reads an unset field; a copy (the object functions'
// CopyConstruct) takes every member and registers no callback, so it keeps the values but
// follows no key (its destruction removes nothing of the source's).
//
// Ownership: the agent's node owns the module (an attachment under the empty name). Main thread
// only; nothing is locked.
#pragma once

#include "Core/Containers/Ptr.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class Agent;

class PathTo {
public:
    static constexpr const char kMetaTypeName[] = "class PathTo";
    static constexpr const char kModuleFileName[] = "module_path_to.prop";

    PathTo() = default;
    PathTo(const PathTo &other) = default;
    PathTo &operator=(const PathTo &) = delete;
    // Removes the key callbacks this module owns from its agent's set.
    ~PathTo();

    // The agent set-up: a new module for an agent whose set inherits the module set.
    static void AttachToAgent(Agent *agent, const Handle<PropertySet> &moduleSet);
    // Takes the agent, registers the five key callbacks on its set and runs them with the keys'
    // current values (own or inherited; a key found nowhere is passed over).
    void SetAgent(Agent *agent);
    Agent *GetAgent() const { return mpAgent.get(); }

    // The key callbacks.
    void SetEnablePathing(const bool &enable) { mEnablePathing = enable; }
    void SetDistanceTraveled(const float &distance) { mDistanceTraveled = distance; }
    void SetMaxPathLength(const float &length) { mMaxPathLength = length; }
    void SetRadius(const float &radius) { mRadius = radius; }
    void SetUseDir(const Vector3 &direction) { mUseDir = direction; }

    // The module set's six keys at their defaults in the file's order, with the module flag 0x8000.
    static void FillModulePropertySet(PropertySet &set);
    // Writes "module_path_to.prop" into the game data root's "Properties\\Modules\\", writable for
    // the write and read-only afterwards. False when it could not be written.
    static bool WriteDefaultProperties();

    // Members "mEnablePathing", "mDistanceTraveled", "mMaxPathLength", "mRadius", "mUseDir"; the
    // object functions.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Ptr<Agent> mpAgent; // counts nothing: the agent's node owns the module
    bool mEnablePathing = true;
    float mDistanceTraveled = 0.0f;
    float mMaxPathLength = 1000.0f;
    float mRadius = 0.0f;
    Vector3 mUseDir;

private:
    void RemoveCallbacks();
};
