// Idle cross-fades beside the same chores faded by hand, in the same run. The world: 100 agents,
// each with a posed 20-joint skeleton, and per agent two looping idle chores (each plays a
// keyframed body animation on its agent, the role named like the agent, so the default
// remapping applies).
//  - BM_IdleCrossFade: one second of frames (30 frames of 1/30 s) in which each of 100 idle
//    slots starts its other chore with a 0.5 s linear cross-fade (IdleInstance::PlayIdle, style
//    3): the new idle fades in above the current one, takes the slot over when its fade
//    completes and the old one is killed. Each frame runs the controllers' step,
//    ChoreInst::UpdateAll, AnimationManager::UpdateAll, every skeleton's Update and the periodic
//    objects (the idle manager among them); the movers' step lets go of the chores' blocking
//    values once their controllers end.
//  - Anchor BM_IdleCrossFadeByHand: the same second with the same chores started on controllers
//    of our own and cross-faded with FadeControllers (the old one fading out over the same
//    0.5 s), the same frame steps. Goal: at most 1.2 times.
// The counters "controllers" and "chore_insts" tell whether a second leaves the world as it found
// it: 200 controllers and 100 playing chores for 100 slots; "heap_calls" counts the engine-heap
// calls of one timed second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Idles/IdleManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Animation/Values/KeyframedValue.h"
#include "Core/Console.h"
#include "Core/Heap.h"
#include "Core/Containers/Periodic.h"
#include "Core/Reflection/MetaStream.h"
#include "Movement/Mover.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "bench/BenchAnchor.h"
#include "bench/WorldBenchSupport.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kSlots = 100, kJoints = 20, kFramesPerSecond = 30;
constexpr float kLength = 4.0f, kStep = 1.0f / float(kFramesPerSecond), kFade = 0.5f;

using bench_world::JointName;
std::string AgentName(int i) { return "idler" + std::to_string(i); }

// A keyframed turn of every joint; `phase` tells the two idles apart.
KeyframedValue<Transform> *BoneTrack(int joint, float phase) {
    auto *track = new KeyframedValue<Transform>();
    track->mName = Symbol(JointName(joint).c_str());
    track->mFlags = uint32_t(AnimationManager::kBoneKind) << 24;
    for (int k = 0; k <= 4; ++k) {
        auto *sample = track->mSamples.Emplace();
        sample->mTime = float(k);
        sample->mbInterpolateToNextKey = true;
        sample->mTangentMode = eTangentSmooth;
        const float a = phase + 0.05f * float(joint % 5) + 0.4f * float(k);
        sample->mValue.mRot = Quaternion(Vector3(0.1f, 1.0f, 0.2f), 0.2f * std::sin(a));
        sample->mValue.mTrans = Vector3(0.0f, 0.3f, 0.0f);
    }
    track->UpdateReciprocals();
    return track;
}

struct IdleWorld : bench_world::AgentScene {
    std::vector<Agent *> agents;
    std::vector<SkeletonInstance *> skeletons;
    std::vector<Handle<Chore>> chores[2]; // per agent, its two idles

    IdleWorld() : AgentScene(true) {
        Skeleton made;
        bench_world::AddJoints(
            made, kJoints, [](int j) { return j - 1; }, [](int) { return Vector3(0.0f, 0.3f, 0.0f); },
            [](int) { return Quaternion(); });
        Handle<Skeleton> skeleton;
        const std::vector<std::string> names = bench_world::AgentNames("idler", kSlots);
        Open("idlebench.scene", WriteSkeletonClass(made, "idle.skl", "idler.prop", skeleton), names);
        FinishSetup(names, agents, skeletons);

        Handle<Animation> bodies[2];
        const std::string bodyNames[2] = {"idle0.anm", "idle1.anm"};
        for (int v = 0; v < 2; ++v) {
            auto *animation = new Animation();
            const std::string &name = bodyNames[v];
            animation->mName = Symbol(name.c_str());
            animation->mLength = kLength;
            for (int j = 0; j < kJoints; ++j)
                animation->mValues.Emplace(BoneTrack(j, 1.7f * float(v)));
            bodies[v] = Handle<Animation>(cache.AddCachedObject(String(name.c_str()), animation));
        }
        for (int i = 0; i < kSlots; ++i) {
            for (int v = 0; v < 2; ++v) {
                auto *resource = new ChoreResource();
                resource->mResName = bodyNames[v].c_str();
                resource->mResLength = kLength;
                resource->mhObject = bodies[v];
                resource->mBlocks.Add(ChoreResource::Block(0.0f, kLength, false, 1.0f, false));
                auto *chore = new Chore();
                const std::string name = AgentName(i) + "_" + std::to_string(v) + ".chore";
                chore->mName = name.c_str();
                chore->mLength = kLength;
                chore->AddResource(resource);
                auto *role = new ChoreAgent();
                role->mAgentName = AgentName(i).c_str();
                role->AddResourceIndex(0);
                chore->AddAgent(role);
                chores[v].push_back(Handle<Chore>(cache.AddCachedObject(String(name.c_str()), chore)));
            }
        }
    }

    bool Valid() const {
        if (agents.size() != size_t(kSlots) || chores[1].size() != size_t(kSlots))
            return false;
        for (SkeletonInstance *s : skeletons)
            if (s == nullptr)
                return false;
        return IdleManager::Get() != nullptr;
    }

    void Frame() {
        bench_world::NextFrame(33);
        PlaybackController::UpdateAll(kStep, kStep);
        ChoreInst::UpdateAll();
        AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
        Mover::UpdateAll(kStep);
        for (SkeletonInstance *s : skeletons)
            s->Update();
        Periodic::UpdateAll();
    }
    static void Settle() {
        PlaybackController::UpdateAllNoTime();
        AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
    }
};

IdleWorld &World() {
    return bench_world::HeldWorld<IdleWorld>();
}

// One timed second: every slot starts its other idle at the first frame, then the frames run.
template <class Start> void RunSeconds(benchmark::State &state, Start start) {
    IdleWorld &world = World();
    int next = 0;
    // Warm-up: two cross-fades, so that every pool and list has its size.
    for (int w = 0; w < 2; ++w, next ^= 1) {
        for (int i = 0; i < kSlots; ++i)
            start(world, i, next);
        for (int f = 0; f < kFramesPerSecond; ++f)
            world.Frame();
    }
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state) {
        for (int i = 0; i < kSlots; ++i)
            start(world, i, next);
        for (int f = 0; f < kFramesPerSecond; ++f)
            world.Frame();
        next ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * kSlots);
    // Engine-heap calls per timed second (chore instances, controllers and callbacks are made
    // for every start in both variants).
    state.counters["heap_calls"] =
        double(Heap::GetThreadCallCount() - calls) / double(state.iterations() > 0 ? state.iterations() : 1);
    // Controllers in the global list and chores playing after the timed seconds (100 slots hold
    // 200 controllers and 100 chores; more would be ones a second failed to free).
    state.counters["controllers"] = double(PlaybackController::GetCount());
    state.counters["chore_insts"] = double(ChoreInst::GetList().GetCount());
}

void BM_IdleCrossFade(benchmark::State &state) {
    IdleWorld &world = World();
    if (!world.Valid()) {
        state.SkipWithError("the idle world could not be built");
        return;
    }
    Ptr<IdleGroup> group = IdleManager::Get()->GetOrCreateGroup(Symbol("IdleBench"), true);
    std::vector<Ptr<IdleInstance>> slots;
    for (int i = 0; i < kSlots; ++i)
        slots.push_back(group->GetOrCreateInstance(i + 1, true));
    RunSeconds(state, [&slots](IdleWorld &w, int i, int v) {
        slots[size_t(i)]->PlayIdle(w.chores[v][size_t(i)], IdleTransitionSettings::eStyleLinear, kFade);
    });
    SetAnchor(state, "BM_IdleCrossFadeByHand");
    group->TransitionOutAll(IdleTransitionSettings::eStyleCut, 0.0f);
    world.Frame();
    IdleWorld::Settle();
}

void BM_IdleCrossFadeByHand(benchmark::State &state) {
    IdleWorld &world = World();
    if (!world.Valid()) {
        state.SkipWithError("the idle world could not be built");
        return;
    }
    std::vector<Ptr<PlaybackController>> current(kSlots);
    int priority = 100;
    RunSeconds(state, [&current, &priority](IdleWorld &w, int i, int v) {
        Ptr<PlaybackController> c(PlaybackController::New());
        w.chores[v][size_t(i)].GetObject()->CreateInstance(++priority, nullptr, c);
        c->SetContribution(0.0f);
        FadeControllers(current[size_t(i)].get(), c.get(), kFade, 1.0f, PlaybackController::eFadeLinear);
        c->Play();
        c->SetFlags(PlaybackController::eLooping);
        current[size_t(i)] = c;
    });
    for (Ptr<PlaybackController> &c : current)
        if (c)
            c->Kill();
    current.clear();
    world.Frame();
    IdleWorld::Settle();
}

BENCHMARK(BM_IdleCrossFade)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCrossFadeByHand)->Unit(benchmark::kMillisecond);

} // namespace
