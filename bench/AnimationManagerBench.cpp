// Animation-manager speed beside its anchor in the same run: one frame's animation-manager step
// over 100 agents, each playing one animation of 4 keyframed float properties under its own
// controller (the controllers' times move every frame, so every property changes and is
// written); anchor: evaluating the same 400 values at the same times and setting the agents'
// keys directly (goal: at most 1.5 times its time).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/KeyframedValue.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/HeldWorld.h"
#include "bench/WorldBenchSupport.h"

namespace {

constexpr int kAgents = 100;
constexpr int kProperties = 4;
const char *const kKeys[kProperties] = {"Glow", "Opacity", "Blend", "Weight"};

template <class T> void WriteFile(T &object, const std::string &name) {
    MetaStream stream;
    stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write);
    PerformMetaSerialize(&object, &stream);
    stream.Close();
}

// A smooth float track over 4 seconds, different per property.
KeyframedValue<float> *MakeTrack(int property) {
    auto *track = new KeyframedValue<float>();
    track->mName = Symbol(kKeys[property]);
    track->mFlags = AnimationManager::kFlagAgentProperty;
    for (int k = 0; k < 5; ++k) {
        auto *sample = track->mSamples.Emplace();
        sample->mTime = float(k);
        sample->mbInterpolateToNextKey = true;
        sample->mTangentMode = eTangentSmooth;
        sample->mValue = 0.1f * float(property + 1) * float(k % 3);
    }
    track->UpdateReciprocals();
    return track;
}

struct ManagerWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    // Its scenes shut and its controllers stopped before its members and cache go.
    ~ManagerWorld() { bench_world::TearDownScenes(cache); }
    Handle<Scene> scene;
    Animation animation;
    std::vector<Agent *> agents;
    std::vector<Ptr<PlaybackController>> controllers;
    Symbol keys[kProperties];

    ManagerWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        InstallSceneSubsystem();
        InitModulePropertySets();
        PropertySet agentClass;
        for (int p = 0; p < kProperties; ++p) {
            keys[p] = Symbol(kKeys[p]);
            agentClass.SetKeyValue<float>(keys[p], 0.0f);
        }
        WriteFile(agentClass, "bench_class.prop");
        Handle<PropertySet> classHandle(cache.RetrieveObject("bench_class.prop", nullptr));
        Scene made;
        made.mName = "animbench.scene";
        for (int i = 0; i < kAgents; ++i)
            made.AddAgent(String(("agent" + std::to_string(i)).c_str()), classHandle);
        WriteFile(made, "animbench.scene");
        scene = Handle<Scene>(cache.RetrieveObject("animbench.scene", GetMetaClassDescription<Scene>()));
        scene->Initialize();
        Agent::SetupPendingAgents();
        PropertySet::ProcessModifiedSets();

        animation.mLength = 4.0f;
        for (int p = 0; p < kProperties; ++p)
            animation.mValues.Emplace(MakeTrack(p));
        for (int i = 0; i < kAgents; ++i) {
            Agent *agent = Agent::FindAgent(Symbol(("agent" + std::to_string(i)).c_str()));
            agents.push_back(agent);
            Ptr<PlaybackController> c(PlaybackController::New());
            c->SetLength(4.0f);
            c->SetFlags(PlaybackController::eLooping);
            AnimationManager::GetOrCreate(agent)->ApplyAnimation(c.get(), &animation, ~0u, 0, 0);
            c->Play();
            controllers.push_back(c);
        }
        // Every key is the agent's own from the first write on, in both benchmarks.
        AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
    }
};

ManagerWorld &World() {
    return bench_world::HeldWorld<ManagerWorld>();
}

// The frame's time for iteration n: a new time every frame, inside the track.
float TimeOf(int64_t n) { return 0.013f * float(n % 300); }

void BM_AnimationManagerUpdate(benchmark::State &state) {
    ManagerWorld &world = World();
    int64_t n = 0;
    for (auto _ : state) {
        const float time = TimeOf(n++);
        for (const Ptr<PlaybackController> &c : world.controllers)
            c->SetCurrentTime(time);
        AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
    }
    state.SetItemsProcessed(state.iterations() * kAgents * kProperties);
    SetAnchor(state, "BM_EvaluateAndSetKeys");
}
BENCHMARK(BM_AnimationManagerUpdate);

void BM_EvaluateAndSetKeys(benchmark::State &state) {
    ManagerWorld &world = World();
    int64_t n = 0;
    for (auto _ : state) {
        const float time = TimeOf(n++);
        for (Agent *agent : world.agents) {
            PropertySet *props = agent->GetProperties();
            for (int p = 0; p < kProperties; ++p) {
                ComputedValue<float> out;
                world.animation.mValues[p]->ComputeValue(&out, time, 1.0f);
                props->SetKeyValue<float>(world.keys[p], out.mValue);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kAgents * kProperties);
}
BENCHMARK(BM_EvaluateAndSetKeys);

} // namespace
