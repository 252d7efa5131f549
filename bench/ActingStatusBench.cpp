// Acting runtime speed.
// - 200 agents change mood in one frame (each to the other group of its class, by
//   ActingPaletteClass::SetAgentPaletteClass), then 20 frames of 50 ms run the statuses (fade in
//   over 0.5 s, retire the old idle, take its priority, purge): against a loop that starts and fades
//   the same controllers directly through PlaybackController (the same animation applied, the same
//   fades, the same phase match) and keeps one pair of controllers per agent. Goal: at most 1.5x.
// - ActingPaletteClass::PurgeFinishedStatuses over 1,000 statuses of 1,000 agents, 10% of them
//   finished, against erasing the same pointers from a std::vector per agent. Goal: at most 1.5x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Acting/ActingPaletteClass.h"
#include "Acting/PaletteClassStatus.h"
#include "Acting/StyleGuide.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Console.h"
#include "Core/Containers/Periodic.h"
#include "GameApp/GameEngine.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "bench/HeldWorld.h"
#include "bench/WorldBenchSupport.h"

namespace {

constexpr int kMoodAgents = 200;
// 20 frames of 0.05 s make one second, twice the fade of 0.5 s, so a change is finished, with the
// old idle retired, before the next one begins.
constexpr int kMoodFrames = 20;
constexpr float kMoodStep = 0.05f;
constexpr int kPurgeStatuses = 1000;

using MoodStatus = ActingPaletteClass::PaletteClassStatus;

template <class T> void MoodBenchWrite(T &object, const char *name) {
    MetaStream stream;
    stream.Open(String("M:\\") + name, MetaStream::eMetaStream_Write);
    stream.SetScrambled(false);
    PerformMetaSerialize(&object, &stream);
    stream.Close();
}

// An idle: one agent-property value over `length` seconds.
Animation *MoodBenchIdle(const char *name, float length) {
    auto *animation = new Animation();
    animation->mName = Symbol(name);
    animation->mLength = length;
    auto *value = new SingleValue<float>(length);
    // The same key stands in mood_class.prop, the class of every mood agent. The two have to
    // change together, since the value is tied to the property by this name.
    value->mName = Symbol("Mood Weight");
    value->mFlags = AnimationManager::kFlagAgentProperty;
    animation->mValues.Emplace(value);
    return animation;
}

// The scene and guide handles are declared after the cache, so they are released before it is
// destroyed.
struct MoodWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    // Its scenes shut and its controllers stopped before its members and cache go.
    ~MoodWorld() { bench_world::TearDownScenes(cache); }
    Handle<Scene> scene;
    Handle<StyleGuide> guide;
    ActingPaletteClass *paletteClass = nullptr;
    int32_t groups[2] = {-1, -1};
    Animation *idles[2] = {nullptr, nullptr};
    std::vector<String> names;
    // Entry i belongs to names[i]. The pointers are borrowed from the open scene and are good only
    // while it stays open.
    std::vector<Agent *> agents;

    MoodWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        InstallSceneSubsystem();
        InitModulePropertySets();
        GameEngine::CreateLivePreferences();
        PropertySet agentClass;
        agentClass.SetKeyValue<float>(Symbol("Mood Weight"), 0.0f);
        MoodBenchWrite(agentClass, "mood_class.prop");
        Handle<PropertySet> classHandle(cache.RetrieveObject("mood_class.prop", nullptr));
        // This scene is only a template: it is written to a file and read back through the cache,
        // and the loaded scene is the one that is initialised and whose agents are used.
        Scene made;
        made.mName = "moodbench.scene";
        for (int i = 0; i < kMoodAgents; ++i)
            made.AddAgent(String(("mood" + std::to_string(i)).c_str()), classHandle);
        MoodBenchWrite(made, "moodbench.scene");
        scene = Handle<Scene>(cache.RetrieveObject("moodbench.scene", GetMetaClassDescription<Scene>()));
        scene->Initialize();
        // The pending agents are set up and the changed property sets processed before the loop
        // below looks the agents up by name.
        Agent::SetupPendingAgents();
        PropertySet::ProcessModifiedSets();
        for (int i = 0; i < kMoodAgents; ++i) {
            names.push_back(String(("mood" + std::to_string(i)).c_str()));
            agents.push_back(Agent::FindAgent(Symbol(names.back())));
        }
        // As the lengths differ, a phase match has to go by fraction, not by seconds: 1.0 s into
        // the 2 s idle is 0.5, and so 1.5 s into the 3 s one.
        idles[0] = MoodBenchIdle("mood_a.anm", 2.0f);
        idles[1] = MoodBenchIdle("mood_b.anm", 3.0f);
        // The groups below refer to their idles by name, so the animations are put in the cache
        // under those names; the memory folder has no such files.
        cache.AddCachedObject<Animation>(String("mood_a.anm"), idles[0]);
        cache.AddCachedObject<Animation>(String("mood_b.anm"), idles[1]);
        auto *made_guide = new StyleGuide();
        paletteClass = made_guide->CreatePaletteClass(true);
        paletteClass->mName = "calm";
        ActingPaletteGroup *a = paletteClass->GetDefaultPaletteGroup();
        a->mIdle.SetByName(String("mood_a.anm"));
        ActingPaletteGroup *b = paletteClass->CreatePaletteGroup(String("alert"));
        b->mIdle.SetByName(String("mood_b.anm"));
        groups[0] = a->GetUniqueID();
        groups[1] = b->GetUniqueID();
        guide = Handle<StyleGuide>(cache.AddCachedObject<StyleGuide>(String("mood.style"), made_guide).get());
    }
};

MoodWorld &MoodBenchWorld() {
    return bench_world::HeldWorld<MoodWorld>();
}

void MoodBenchFrames() {
    for (int f = 0; f < kMoodFrames; ++f) {
        // Controllers move before the periodic objects, so what runs in the second call sees the
        // fades of this same frame. The direct loop keeps that order.
        PlaybackController::UpdateAll(kMoodStep, kMoodStep);
        Periodic::UpdateAll();
    }
}

void BM_ActingMoodChange(benchmark::State &state) {
    MoodWorld &world = MoodBenchWorld();
    // The world is shared with the other benchmarks here, so any statuses and controllers they
    // left are cleared before the timing.
    ActingPaletteClass::DeleteAllStatuses();
    PlaybackController::KillAll();
    int64_t n = 0;
    for (auto _ : state) {
        // Alternates between the two groups, so each agent really changes on every iteration; the
        // very first one starts from no status at all.
        const int32_t group = world.groups[n++ % 2];
        for (const String &name : world.names)
            ActingPaletteClass::SetAgentPaletteClass(name, world.guide, world.paletteClass, group, -1);
        MoodBenchFrames();
    }
    ActingPaletteClass::DeleteAllStatuses();
    PlaybackController::KillAll();
    state.SetItemsProcessed(state.iterations() * kMoodAgents);
    SetAnchor(state, "BM_ActingMoodChangeDirect");
}
BENCHMARK(BM_ActingMoodChange)->Unit(benchmark::kMillisecond);

// The same controllers, started and faded by hand: per agent the current idle and the one fading
// in over it.
void BM_ActingMoodChangeDirect(benchmark::State &state) {
    MoodWorld &world = MoodBenchWorld();
    ActingPaletteClass::DeleteAllStatuses();
    PlaybackController::KillAll();
    // With only current set, a pair is at rest. A change puts the new controller in incoming;
    // retiring says that it has reached full strength and any old one is fading out.
    struct Pair {
        Ptr<PlaybackController> current, incoming;
        bool retiring = false;
    };
    std::vector<Pair> pairs(kMoodAgents);
    int64_t n = 0;
    for (auto _ : state) {
        Animation *idle = world.idles[n++ % 2];
        for (int i = 0; i < kMoodAgents; ++i) {
            Pair &p = pairs[size_t(i)];
            Ptr<PlaybackController> c(PlaybackController::New());
            c->SetLength(idle->mLength);
            // One step above the resting priority of -600 lets the new idle lie over the old while
            // it fades in. Without an old one it starts at -600 directly.
            c->SetPriority(p.current != nullptr ? -599 : -600);
            AnimationManager *manager = AnimationManager::GetOrCreate(world.agents[size_t(i)]);
            manager->ApplyAnimation(c.get(), idle, ~0u, 0, 0);
            c->SetName(idle->mName);
            c->Play();
            c->FadeIn(0.5f, PlaybackController::eFadeLinear);
            c->SetFlags(PlaybackController::eLooping);
            // The length is tested first because the phase is a division by it.
            if (p.current != nullptr && p.current->GetLength() > 0.0f)
                c->SetTimePercent(p.current->GetTime() / p.current->GetLength());
            p.incoming = c;
            p.retiring = false;
        }
        for (int f = 0; f < kMoodFrames; ++f) {
            PlaybackController::UpdateAll(kMoodStep, kMoodStep);
            for (Pair &p : pairs) {
                if (p.incoming == nullptr)
                    continue;
                // The limit lies just below 1, since a fade summed from float steps may end a hair
                // short. With 0.05 s steps it is reached after about ten frames. The old idle
                // keeps its full strength until then, so no gap shows between the two.
                if (!p.retiring && p.incoming->GetContribution() >= 0.999999f) {
                    if (p.current != nullptr)
                        p.current->FadeOut(0.01f, PlaybackController::eFadeLinear);
                    p.retiring = true;
                }
                // With no old idle this holds in the same frame in which retiring was set, so the
                // first change ends with its fade.
                if (p.retiring && (p.current == nullptr || p.current->GetContribution() <= 0.000001f)) {
                    // Back at -600, this idle can again be covered at -599 by the next change.
                    p.incoming->SetPriority(-600);
                    p.current = p.incoming;
                    p.incoming = nullptr;
                }
            }
        }
    }
    pairs.clear();
    PlaybackController::KillAll();
    state.SetItemsProcessed(state.iterations() * kMoodAgents);
}
BENCHMARK(BM_ActingMoodChangeDirect)->Unit(benchmark::kMillisecond);

// ---- Purging --------------------------------------------------------------------------------------

struct PurgeNames {
    std::vector<String> agents;
    AnimOrChore missing; // a named idle that cannot be played: a status without a controller
    PurgeNames() {
        for (int i = 0; i < kPurgeStatuses; ++i)
            agents.push_back(String(("purge" + std::to_string(i)).c_str()));
    }
};

PurgeNames &PurgeBenchNames() {
    static PurgeNames *sNames = [] {
        // The world comes first, so that its cache and descriptions exist when the idle is named.
        // All this happens on the first call only.
        MoodBenchWorld();
        auto *names = new PurgeNames();
        names->missing.SetByName(String("nowhere.anm"));
        return names;
    }();
    return *sNames;
}

void BM_ActingPurgeFinishedStatuses(benchmark::State &state) {
    PurgeNames &names = PurgeBenchNames();
    ActingPaletteClass::DeleteAllStatuses();
    // Nine in ten agents keep a live status throughout.
    for (int i = 0; i < kPurgeStatuses; ++i)
        if (i % 10 != 0)
            ActingPaletteClass::SetAgentIdle(names.agents[size_t(i)], names.missing, -1);
    for (auto _ : state) {
        state.PauseTiming();
        // Steps through the 100 agents that the fill above left out. The previous purge removed
        // their last statuses, so each timed call meets 900 live and 100 finished ones.
        for (int i = 0; i < kPurgeStatuses; i += 10) {
            ActingPaletteClass::SetAgentIdle(names.agents[size_t(i)], names.missing, -1);
            MoodStatus *last = nullptr;
            ActingPaletteClass::GetLastStatus(names.agents[size_t(i)], last);
            last->TransitionOut(0.0f);
        }
        state.ResumeTiming();
        ActingPaletteClass::PurgeFinishedStatuses();
    }
    ActingPaletteClass::DeleteAllStatuses();
    // All 1,000 count, as the live statuses have to be looked at too.
    state.SetItemsProcessed(state.iterations() * kPurgeStatuses);
    SetAnchor(state, "BM_ActingPurgeVectors");
}
BENCHMARK(BM_ActingPurgeFinishedStatuses);

void BM_ActingPurgeVectors(benchmark::State &state) {
    PurgeBenchNames();
    std::vector<std::vector<MoodStatus *>> perAgent(kPurgeStatuses);
    for (int i = 0; i < kPurgeStatuses; ++i)
        if (i % 10 != 0)
            perAgent[size_t(i)].push_back(new MoodStatus());
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kPurgeStatuses; i += 10) {
            auto *finished = new MoodStatus();
            finished->mState = MoodStatus::eFinished;
            perAgent[size_t(i)].push_back(finished);
        }
        state.ResumeTiming();
        for (std::vector<MoodStatus *> &statuses : perAgent) {
            // The predicate both tests and deletes. That works because remove_if applies it
            // exactly once to each element; erase then drops the pointers past the new end without
            // following them.
            auto end = std::remove_if(statuses.begin(), statuses.end(), [](MoodStatus *s) {
                if (s->mState != MoodStatus::eFinished)
                    return false;
                delete s;
                return true;
            });
            statuses.erase(end, statuses.end());
        }
    }
    // Only the 900 live statuses are left here, since each pass deletes its own finished ones.
    for (std::vector<MoodStatus *> &statuses : perAgent)
        for (MoodStatus *s : statuses)
            delete s;
    state.SetItemsProcessed(state.iterations() * kPurgeStatuses);
}
BENCHMARK(BM_ActingPurgeVectors);

} // namespace
