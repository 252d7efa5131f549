// The actor-to-agent map and the game-wide actor queries.
#include "Acting/ActorAgentMapper.h"

#include "Acting/ActingPrefs.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"

// Answers which agent plays an actor, and whether a name is an actor or an action actor, from a
// property set keyed by Symbol and a separate set of strings. The instance methods query one map,
// while the static Game queries open the map named in the preferences on each call and answer with
// an empty string or false when it does not open. The two collections are independent, so a name
// may be in either, both or neither.
ActorAgentMapper::ActorAgentMapper() { mActorAgentMap.mPropertyFlags.mFlags |= kActorSetFlag; }

// The property set is left out of the initialiser list and starts fresh, so the flag has to be set
// here again.
ActorAgentMapper::ActorAgentMapper(const ActorAgentMapper &other) : mActionActors(other.mActionActors) {
    mActorAgentMap.mPropertyFlags.mFlags |= kActorSetFlag;
}

String ActorAgentMapper::ActorToAgent(const String &actor) {
    // A name that gives the default Symbol counts as unknown and skips the lookup.
    const Symbol key(actor);
    // Only the map's own keys name actors; the value may still come from a parent.
    if (key != Symbol() && mActorAgentMap.GetKeyInfo(key, false, false) != nullptr) {
        String agent;
        mActorAgentMap.GetKeyValue<String>(key, agent, 1);
        return agent;
    }
    ConsoleOut(2) << " warning: unable to find agent for actor: " << actor << "\n";
    return String();
}

bool ActorAgentMapper::IsActor(const String &name) { return IsActor(Symbol(name)); }

bool ActorAgentMapper::IsActor(const Symbol &name) {
    return name != Symbol() && mActorAgentMap.GetKeyInfo(name, false, false) != nullptr;
}

bool ActorAgentMapper::IsActionActor(const String &name) const {
    // Walks the set instead of using its own lookup, so "BOB" finds a stored "bob"; the cost grows
    // with the number of action actors.
    for (const String &actor : mActionActors)
        if (actor.EqualsNoCase(name))
            return true;
    return false;
}

void ActorAgentMapper::SetActorAgent(const String &actor, const String &agent) {
    mActorAgentMap.SetKeyValue<String>(Symbol(actor), agent);
}

Handle<ActorAgentMapper> ActorAgentMapper::GetHandle(const String &name) { return Handle<ActorAgentMapper>(name); }

Handle<ActorAgentMapper> ActorAgentMapper::GetGameMap() {
    String name;
    // Success here shows only that the preference is present; callers still test the object for
    // null.
    if (!ActingPrefs::GetString(GetActingPrefKeys().mActorAgentMap, name)) {
        ConsoleOut(0) << "warning: actor agent map not specified in prefs\n";
        return Handle<ActorAgentMapper>();
    }
    return GetHandle(name);
}

namespace {

// The loaded map the preferences name, or null after the warning.
ActorAgentMapper *OpenGameMap() {
    Handle<ActorAgentMapper> map = ActorAgentMapper::GetGameMap();
    ActorAgentMapper *object = map.GetObject();
    if (object == nullptr)
        ConsoleOut(0) << "warning: unable to open actor agent map: " << map.GetObjectName() << "\n";
    // The local handle is gone once this returns, so the callers below use the pointer at once and
    // do not keep it.
    return object;
}

int SucceedForMapper(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

} // namespace

ActorAgentMapper *ActorAgentMapper::GetGameMapObject() {
    if (ActorAgentMapper *map = GetGameMap().GetObject())
        return map;
    // Made on the first failed load and then shared, so an entry added to it is seen by later
    // callers that also get the fallback.
    static ActorAgentMapper *sEmpty = new ActorAgentMapper(); // lives until exit
    return sEmpty;
}

String ActorAgentMapper::GameActorToAgent(const String &actor) {
    ActorAgentMapper *map = OpenGameMap();
    // An empty result can mean an unopened map or an unknown actor; only the warnings tell them
    // apart.
    return map != nullptr ? map->ActorToAgent(actor) : String();
}

bool ActorAgentMapper::GameIsActor(const String &name) { return GameIsActor(Symbol(name)); }

bool ActorAgentMapper::GameIsActor(const Symbol &name) {
    ActorAgentMapper *map = OpenGameMap();
    return map != nullptr && map->IsActor(name);
}

bool ActorAgentMapper::GameIsActionActor(const String &name) {
    ActorAgentMapper *map = OpenGameMap();
    return map != nullptr && map->IsActionActor(name);
}

// The mapper is not standard-layout (its set is), but it has no virtual functions or bases.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void ActorAgentMapper::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sMap, sActionActors;
    MetaBuilder<ActorAgentMapper>(pDesc)
        .Extension("aam")
        .Operation<eMetaOpMarker4>(&SucceedForMapper)
        .Operation<eMetaOpMarker16>(&SucceedForMapper)
        .Operation<eMetaOpSetObjectName>(&SucceedForMapper)
        .Member<PropertySet>(sMap, "mActorAgentMap", int32_t(offsetof(ActorAgentMapper, mActorAgentMap)))
        .Member<Set<String>>(sActionActors, "mActionActors", int32_t(offsetof(ActorAgentMapper, mActionActors)));
}
