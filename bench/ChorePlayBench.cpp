// Chore playback speed, each beside its anchor in the same run. The world: 100 agents, each with
// a posed 60-joint skeleton; the body animation moves every joint (one keyframed Transform value
// a joint). The chore has three resources: the body animation, steered by a "time" and a
// "contribution" curve, and two resources whose objects are absent, steered by their curves only
// (their controllers still run and their curves are still evaluated each frame).
//  - BM_ChoreFrame: one frame of 100 playing chores (frames cycle through 300 positions of a
//    10 s looping chore): the controllers' step, ChoreInst::UpdateAll, AnimationManager::UpdateAll
//    and every skeleton's Update. Anchor BM_AnimationFrame: the same frame with the same 100 body
//    animations applied directly with AnimationManager::ApplyAnimation (goal: at most 1.3 times).
//    "heap_calls" counts engine-heap calls in the timed frames (goal 0).
//  - BM_ChoreStart: starting 100 chores (a controller, Chore::CreateInstance, which builds, and
//    Play). Anchor BM_AnimationStart: 100 controllers each with ApplyAnimation and Play (goal: at
//    most 3 times). Both let go of what they started outside the timed part.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Animation/Values/KeyframedValue.h"
#include "Core/Console.h"
#include "Core/Heap.h"
#include "Core/Reflection/MetaStream.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "bench/BenchAnchor.h"
#include "bench/WorldBenchSupport.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kAgents = 100, kJoints = 60, kFrames = 300;
constexpr float kLength = 10.0f, kStep = kLength / float(kFrames);

using bench_world::JointName;

// A joint's pose at key k: a small turn about a tilted axis, the joint's own offset.
Transform Pose(int joint, int k) {
    Transform t;
    const float a = 0.05f * float(joint % 7) + 0.3f * float(k);
    t.mRot = Quaternion(Vector3(0.2f, 1.0f, 0.1f * float(joint % 3)), 0.2f * std::sin(a));
    t.mTrans = Vector3(0.05f * float(joint % 3), 0.3f, 0.02f * float(joint % 4));
    return t;
}

KeyframedValue<Transform> *BoneTrack(int joint) {
    auto *track = new KeyframedValue<Transform>();
    track->mName = Symbol(JointName(joint).c_str());
    track->mFlags = uint32_t(AnimationManager::kBoneKind) << 24;
    for (int k = 0; k <= 10; ++k) {
        auto *sample = track->mSamples.Emplace();
        sample->mTime = float(k);
        sample->mbInterpolateToNextKey = true;
        sample->mTangentMode = eTangentSmooth;
        sample->mValue = Pose(joint, k);
    }
    track->UpdateReciprocals();
    return track;
}

KeyframedValue<float> *Curve(const char *name, float v0, float v1) {
    auto *curve = new KeyframedValue<float>();
    curve->mName = Symbol(name);
    for (int k = 0; k < 2; ++k) {
        auto *sample = curve->mSamples.Emplace();
        sample->mTime = k == 0 ? 0.0f : kLength;
        sample->mbInterpolateToNextKey = true;
        sample->mTangentMode = eTangentKnot;
        sample->mValue = k == 0 ? v0 : v1;
    }
    curve->UpdateReciprocals();
    return curve;
}

ChoreResource *Resource(const char *name, const HandleBase &object) {
    auto *resource = new ChoreResource();
    resource->mResName = name;
    resource->mResLength = kLength;
    resource->mhObject = object;
    resource->mBlocks.Add(ChoreResource::Block(0.0f, kLength, false, 1.0f, false));
    resource->mControlAnimation.mLength = kLength;
    resource->mControlAnimation.mValues.Emplace(Curve("time", 0.0f, 1.0f));
    resource->mControlAnimation.mValues.Emplace(Curve("contribution", 1.0f, 0.75f));
    return resource;
}

struct ChoreWorld : bench_world::AgentScene {
    Handle<Skeleton> skeleton;
    Handle<Animation> body;
    Handle<Chore> chore;
    std::vector<Agent *> agents;
    std::vector<SkeletonInstance *> skeletons;

    ChoreWorld() : AgentScene(true) {
        Skeleton made;
        bench_world::AddJoints(
            made, kJoints, bench_world::BranchingParent, [](int j) { return Pose(j, 0).mTrans; },
            [](int) { return Quaternion(); });
        const std::vector<std::string> names = bench_world::AgentNames("agent", kAgents);
        Open("chorebench.scene", WriteSkeletonClass(made, "bench.skl", "bench_body.prop", skeleton), names);
        FinishSetup(names, agents, skeletons);

        auto *animation = new Animation();
        animation->mName = Symbol("body.anm");
        animation->mLength = kLength;
        for (int j = 0; j < kJoints; ++j)
            animation->mValues.Emplace(BoneTrack(j));
        body = Handle<Animation>(cache.AddCachedObject(String("body.anm"), animation));

        auto *made_chore = new Chore();
        made_chore->mName = "body.chore";
        made_chore->mLength = kLength;
        made_chore->AddResource(Resource("body.anm", body));
        made_chore->AddResource(Resource("look.anm", HandleBase()));
        made_chore->AddResource(Resource("breath.anm", HandleBase()));
        auto *role = new ChoreAgent();
        role->mAgentName = "body";
        for (int r = 0; r < 3; ++r)
            role->AddResourceIndex(r);
        made_chore->AddAgent(role);
        chore = Handle<Chore>(cache.AddCachedObject(String("body.chore"), made_chore));
    }

    bool Valid() const {
        if (agents.size() != size_t(kAgents) || chore.GetObject() == nullptr || body.GetObject() == nullptr)
            return false;
        for (SkeletonInstance *s : skeletons)
            if (s == nullptr)
                return false;
        return true;
    }

    // Starts agent i's chore on a new controller (the role "body" played by that agent).
    Ptr<PlaybackController> StartChore(int i) {
        Ptr<PlaybackController> c(PlaybackController::New());
        Map<String, String> remap;
        remap[String("body")] = agents[i]->mName.c_str();
        chore->CreateInstance(0, &remap, c);
        c->Play();
        return c;
    }
    Ptr<PlaybackController> StartAnimation(int i) {
        Ptr<PlaybackController> c(PlaybackController::New());
        c->SetLength(kLength);
        AnimationManager::GetOrCreate(agents[i])->ApplyAnimation(c.get(), body.GetObject(), ~0u, 0, 0);
        c->Play();
        return c;
    }
    static void StopAll(std::vector<Ptr<PlaybackController>> &controllers) {
        for (const Ptr<PlaybackController> &c : controllers)
            c->Kill();
        controllers.clear();
        PlaybackController::UpdateAllNoTime();
        AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
    }
    void Frame() {
        bench_world::NextFrame(33);
        PlaybackController::UpdateAll(kStep, kStep);
        ChoreInst::UpdateAll();
        AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
        for (SkeletonInstance *s : skeletons)
            s->Update();
    }
};

ChoreWorld &World() {
    return bench_world::HeldWorld<ChoreWorld>();
}

// Plays `start` on every agent, looping, runs one warm-up pass over the 300 frames, then times
// single frames; the looping clock keeps every chore inside its 10 s.
template <class Start> void RunFrames(benchmark::State &state, Start start, const char *anchor) {
    ChoreWorld &world = World();
    if (!world.Valid()) {
        state.SkipWithError("the chore world could not be built");
        return;
    }
    std::vector<Ptr<PlaybackController>> controllers;
    for (int i = 0; i < kAgents; ++i) {
        controllers.push_back(start(world, i));
        controllers.back()->SetFlags(PlaybackController::eLooping);
    }
    for (int f = 0; f < kFrames; ++f)
        world.Frame();
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state)
        world.Frame();
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    state.SetItemsProcessed(state.iterations() * kAgents);
    if (anchor != nullptr)
        SetAnchor(state, anchor);
    ChoreWorld::StopAll(controllers);
}

void BM_ChoreFrame(benchmark::State &state) {
    RunFrames(state, [](ChoreWorld &w, int i) { return w.StartChore(i); }, "BM_AnimationFrame");
}
void BM_AnimationFrame(benchmark::State &state) {
    RunFrames(state, [](ChoreWorld &w, int i) { return w.StartAnimation(i); }, nullptr);
}
BENCHMARK(BM_ChoreFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnimationFrame)->Unit(benchmark::kMicrosecond);

template <class Start> void RunStarts(benchmark::State &state, Start start, const char *anchor) {
    ChoreWorld &world = World();
    if (!world.Valid()) {
        state.SkipWithError("the chore world could not be built");
        return;
    }
    std::vector<Ptr<PlaybackController>> controllers;
    controllers.reserve(kAgents);
    for (auto _ : state) {
        for (int i = 0; i < kAgents; ++i)
            controllers.push_back(start(world, i));
        state.PauseTiming();
        ChoreWorld::StopAll(controllers);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kAgents);
    if (anchor != nullptr)
        SetAnchor(state, anchor);
}

void BM_ChoreStart(benchmark::State &state) {
    RunStarts(state, [](ChoreWorld &w, int i) { return w.StartChore(i); }, "BM_AnimationStart");
}
void BM_AnimationStart(benchmark::State &state) {
    RunStarts(state, [](ChoreWorld &w, int i) { return w.StartAnimation(i); }, nullptr);
}
BENCHMARK(BM_ChoreStart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnimationStart)->Unit(benchmark::kMicrosecond);

} // namespace
