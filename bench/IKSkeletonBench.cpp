// Inverse kinematics in the skeleton's frame, beside its anchor in the same run: 100 agents x 60
// joints, one controller playing a homogenized Transform on every joint and a three-bone chain per
// agent (an InverseKinematics component following its target animation's end joint):
// SkeletonInstance::Update for every agent; anchor: the same frame without the components
// (reported); "solves_per_frame" counts IK solves over all agents (goal: at most one per instance
// and frame, so at most 100).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Animation/Procedural/IKSkeleton.h"
#include "Animation/Procedural/InverseKinematics.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Console.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/WorldBenchSupport.h"

namespace {

// ---- A frame of skeletons with a chain each ----------------------------------------------------------------

constexpr int kAgents = 100, kJoints = 60;

void NextFrame() { bench_world::NextFrame(16); }

Symbol JointName(int j) { return Symbol(bench_world::JointName(j).c_str()); }
constexpr int kEndJoint = 5; // joints 3, 4 and 5 make the chain

struct IKWorld : bench_world::SkeletonInstances {
    std::vector<std::unique_ptr<PropertySet>> settings;
    std::vector<std::unique_ptr<InverseKinematics>> components;

    explicit IKWorld(bool withIK) : SkeletonInstances(MakeSkeleton(), "ikbench.skl", kAgents) {
        const Skeleton &made = *skeleton.GetObject();
        // The target animation: the end joint bent a little off its rest.
        auto *target = new Animation();
        target->mLength = 1.0f;
        Transform bent;
        bent.mRot = Quaternion(Vector3(1.0f, 0.0f, 0.3f), 0.4f);
        bent.mTrans = Vector3(0.1f, 0.9f, 0.0f);
        auto *endValue = new SingleValue<Transform>(bent);
        endValue->mName = JointName(kEndJoint);
        endValue->mFlags = (3u << 24) | 0x200u;
        target->mValues.Add(Ptr<AnimationValueInterfaceBase>(endValue));
        cache->AddCachedObject(String("ikbench.anm"), target, GetMetaClassDescription<Animation>());
        for (int a = 0; a < kAgents; ++a) {
            SkeletonInstance *instance = agents[size_t(a)].get();
            PlaybackController *c = AddController(1.0f, 0);
            for (int j = 0; j < kJoints; ++j) {
                Transform t;
                t.mRot = Quaternion(Vector3(0.3f, 1.0f, 0.2f), 0.02f * float(j + a));
                t.mTrans = Vector3(0.0f, 1.0f, 0.0f);
                auto *v = new SingleValue<Transform>(t);
                v->mName = made.mEntries[j].mJointName;
                v->mFlags = (3u << 24) | 0x200u;
                AddBoneValue(a, c, v);
            }
            if (!withIK)
                continue;
            // The chain plays at a higher priority than the pose.
            PlaybackController *ikc = AddController(1.0f, 10);
            settings.push_back(std::make_unique<PropertySet>());
            settings.back()->SetKeyValue<Symbol>(Symbol("Target Node"), JointName(kEndJoint));
            settings.back()->SetKeyValue<int>(Symbol("Chain Length"), 3);
            auto *ik = new InverseKinematics();
            ik->mhTargetAnimation.SetByName(String("ikbench.anm"));
            components.emplace_back(ik);
            ik->Bind(instance, ikc, settings.back().get());
            for (const Ptr<AnimationValueInterfaceBase> &v : ik->GetAnimation().mValues)
                instance->AddBoneValue(ikc, v.get());
            instance->AddIKComponent(ik);
        }
    }
    ~IKWorld() {
        // The components go before the instances that hold them.
        components.clear();
    }
    static Skeleton *MakeSkeleton() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        bench_world::InstallFrameClock();
        auto *made = new Skeleton();
        bench_world::AddJoints(*made, kJoints, bench_world::BranchingParent, bench_world::BenchJointPos,
                               [](int j) { return Quaternion(Vector3(0.2f, 1.0f, 0.1f), 0.03f * float(j)); });
        return made;
    }
    int Solves() const {
        int n = 0;
        for (const std::unique_ptr<SkeletonInstance> &agent : agents)
            if (const auto *ik = static_cast<const IKSkeleton_Solver *>(agent->FindIKSkeleton()))
                n += ik->GetSolveCount();
        return n;
    }
};

void RunFrames(benchmark::State &state, IKWorld &world) {
    NextFrame();
    for (const std::unique_ptr<SkeletonInstance> &agent : world.agents)
        agent->Update();
    const int solves = world.Solves();
    int64_t frames = 0;
    for (auto _ : state) {
        NextFrame();
        for (const std::unique_ptr<SkeletonInstance> &agent : world.agents)
            agent->Update();
        ++frames;
    }
    state.counters["solves_per_frame"] = frames > 0 ? double(world.Solves() - solves) / double(frames) : 0.0;
}

void BM_IKSkeletonFrame(benchmark::State &state) {
    IKWorld world(true);
    RunFrames(state, world);
    SetAnchor(state, "BM_IKSkeletonFrameWithoutIK");
}
BENCHMARK(BM_IKSkeletonFrame)->Unit(benchmark::kMicrosecond);

void BM_IKSkeletonFrameWithoutIK(benchmark::State &state) {
    IKWorld world(false);
    RunFrames(state, world);
}
BENCHMARK(BM_IKSkeletonFrameWithoutIK)->Unit(benchmark::kMicrosecond);

} // namespace
