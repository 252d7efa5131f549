// Fuzz target for the "aam" reader: arbitrary bytes become the actor-to-agent map "fuzz.aam" in a
// memory-backed folder (FuzzStreamInput.h says how; the sample is a map our writer made with two
// actors and an action actor), which the preferences name as the game's map. The game-wide
// queries reach it through the object cache as the engine does: actors and action actors in
// several letter cases, unknown names, the empty name. Whatever the input, nothing may crash,
// leak or read outside its memory; a map that loaded is written again and reads back with the
// same answers; the cache is left empty.
#include <cstddef>
#include <cstdint>

#include "Acting/ActorAgentMapper.h"

#include "FuzzActing.h"
#include "FuzzStreamInput.h"

namespace {

using FuzzActing::Check;

const char *const kNames[] = {"HERO", "hero", "Keeper", "NARRATOR", "nobody", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FuzzActing::World *sWorld = [] {
        auto *world = new FuzzActing::World();
        {
            ActorAgentMapper sample;
            sample.SetActorAgent(String("HERO"), String("hero"));
            sample.SetActorAgent(String("KEEPER"), String("keeper"));
            sample.AddActionActor(String("NARRATOR"));
            world->TakeSample(sample, "sample.aam");
        }
        world->Release();
        return world;
    }();
    if (!FuzzStreamInput::Put(data, size, sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory, "fuzz.aam"))
        return 0;
    sWorld->Prefs().SetKeyValue<String>(Symbol("Actor to Agent Map"), String("fuzz.aam"));
    ActorAgentMapper *map = Handle<ActorAgentMapper>(String("fuzz.aam")).GetObject();
    for (const char *name : kNames) {
        const String agent = ActorAgentMapper::GameActorToAgent(String(name));
        const bool actor = ActorAgentMapper::GameIsActor(String(name));
        ActorAgentMapper::GameIsActionActor(String(name));
        Check(map != nullptr || (!actor && agent.empty()));
    }
    // A set whose stored flags say it cannot be written (0x800) is left out of the round trip.
    if (map != nullptr && (map->mActorAgentMap.mPropertyFlags.mFlags & PropertySet::eNotSerializable) == 0) {
        bool written = false;
        ActorAgentMapper *again = sWorld->RoundTrip(*map, "again.aam", written);
        Check(!written || again != nullptr);
        for (const char *name : kNames) {
            if (again == nullptr)
                break;
            Check(again->IsActor(String(name)) == map->IsActor(String(name)));
            Check(again->IsActionActor(String(name)) == map->IsActionActor(String(name)));
        }
        Check(again == nullptr || again->mActionActors.GetSize() == map->mActionActors.GetSize());
    }
    sWorld->Release();
    Check(sWorld->cache.GetFiledCount() == 0);
    return 0;
}
