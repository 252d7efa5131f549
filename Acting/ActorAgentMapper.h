// ActorAgentMapper: the actor-to-agent map ("aam" resource). Dialog text names speakers by actor
// names; the map gives each actor the scene agent that plays it and lists the action actors,
// whose lines generated chores and automatic acting pass over. One map serves the whole game: the
// preference "Actor to Agent Map" names it, and the game-wide queries below read that preference
// and reach the map through the object cache on every call.
//
// Stored form: the property set of actors (one String key per actor, keyed by the actor name's
// Symbol, valued by the agent name) and then the action actors (a Set<String>), each in a block.
//
// Invariants: actor lookups fold ASCII letter case (they compare Symbols) and see only the map's
// own keys, never its set's parents; the map's set carries flag 0x40. Main thread only.
#pragma once

#include "Core/Containers/Set.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class ActorAgentMapper {
public:
    static constexpr const char kMetaTypeName[] = "class ActorAgentMapper";
    static constexpr uint32_t kActorSetFlag = 0x40;

    ActorAgentMapper();
    // The copy holds a copy of the action actors and an empty set of actors.
    ActorAgentMapper(const ActorAgentMapper &other);
    ActorAgentMapper &operator=(const ActorAgentMapper &) = delete;

    // The agent of the actor (empty with a level-2 warning when the map has no such actor).
    String ActorToAgent(const String &actor);
    bool IsActor(const String &name);
    // The same for a name already made a Symbol (a caller that needs the Symbol anyway).
    bool IsActor(const Symbol &name);
    bool IsActionActor(const String &name) const;

    // Maps the actor to the agent (tools and tests).
    void SetActorAgent(const String &actor, const String &agent);
    void AddActionActor(const String &name) { mActionActors.Insert(name); }

    // The map the preferences name; the empty handle (with a warning) when the key is absent.
    static Handle<ActorAgentMapper> GetGameMap();
    static Handle<ActorAgentMapper> GetHandle(const String &name);
    // The map the preferences name when it loads, else an empty map that lives until exit.
    static ActorAgentMapper *GetGameMapObject();
    static String GameActorToAgent(const String &actor);
    static bool GameIsActor(const String &name);
    static bool GameIsActor(const Symbol &name);
    static bool GameIsActionActor(const String &name);

    // Extension "aam"; members "mActorAgentMap", "mActionActors"; operations 4, 16 and 22 answer
    // 1 and do nothing.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    PropertySet mActorAgentMap;
    Set<String> mActionActors;
};
