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
        ActorAgentMapper sample;
        sample.SetActorAgent(String("HERO"), String("hero"));
        sample.SetActorAgent(String("KEEPER"), String("keeper"));
        sample.AddActionActor(String("NARRATOR"));
        world->TakeSample(sample, "sample.aam");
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
    if (map != nullptr) {
        ActorAgentMapper *again = sWorld->RoundTrip(*map, "again.aam");
        Check(again != nullptr);
        for (const char *name : kNames) {
            Check(again->IsActor(String(name)) == map->IsActor(String(name)));
            Check(again->IsActionActor(String(name)) == map->IsActionActor(String(name)));
        }
        Check(again->mActionActors.GetSize() == map->mActionActors.GetSize());
    }
    sWorld->Release();
    Check(sWorld->cache.GetFiledCount() == 0);
    return 0;
}
