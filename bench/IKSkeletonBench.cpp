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
#include "Core/Timer.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"

namespace {

// ---- A frame of skeletons with a chain each ----------------------------------------------------------------

constexpr int kAgents = 100, kJoints = 60;

uint32_t sClock = 0;
uint32_t Clock() { return sClock; }
bool NotSuspended() { return false; }
void NextFrame() {
    sClock += 16;
    FrameTimer::Get().Update();
}

int ParentOf(int j) { return j == 0 ? -1 : (j % 6 == 0 ? j / 3 : j - 1); }
Symbol JointName(int j) { return Symbol(("joint" + std::to_string(j)).c_str()); }
constexpr int kEndJoint = 5; // joints 3, 4 and 5 make the chain

struct IKWorld {
    std::unique_ptr<ObjCacheMgr> cache;
    Handle<Skeleton> skeleton;
    std::vector<Ptr<Node>> roots;
    std::vector<Ptr<PlaybackController>> controllers;
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> values;
    std::vector<std::unique_ptr<SkeletonInstance>> agents;
    std::vector<std::unique_ptr<PropertySet>> settings;
    std::vector<std::unique_ptr<InverseKinematics>> components;

    explicit IKWorld(bool withIK) {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        FrameTimer::Get().SetClock(&Clock);
        FrameTimer::Get().SetSuspendedQuery(&NotSuspended);
        cache = std::make_unique<ObjCacheMgr>();
        auto *made = new Skeleton();
        for (int j = 0; j < kJoints; ++j) {
            Skeleton::Entry e{JointName(j)};
            e.mParentIndex = ParentOf(j);
            e.mLocalPos = Vector3(0.05f * float(j % 3), 0.3f, 0.02f * float(j % 4));
            e.mLocalQuat = Quaternion(Vector3(0.2f, 1.0f, 0.1f), 0.03f * float(j));
            made->mEntries.Add(e);
        }
        made->Prepare();
        skeleton = Handle<Skeleton>(cache->AddCachedObject(String("ikbench.skl"), made, GetMetaClassDescription<Skeleton>()));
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
            roots.push_back(Node::Create());
            roots.back()->mLocal.mTrans = Vector3(float(a), 0, 0);
            agents.emplace_back(SkeletonInstance::Create(*made, nullptr, roots.back().get(), skeleton));
            SkeletonInstance *instance = agents.back().get();
            Ptr<PlaybackController> c(PlaybackController::New());
            c->SetLength(1.0f);
            c->SetContribution(1.0f);
            c->SetActive(true, true);
            controllers.push_back(c);
            for (int j = 0; j < kJoints; ++j) {
                Transform t;
                t.mRot = Quaternion(Vector3(0.3f, 1.0f, 0.2f), 0.02f * float(j + a));
                t.mTrans = Vector3(0.0f, 1.0f, 0.0f);
                auto *v = new SingleValue<Transform>(t);
                v->mName = made->mEntries[j].mJointName;
                v->mFlags = (3u << 24) | 0x200u;
                values.emplace_back(v);
                instance->AddBoneValue(c.get(), v);
            }
            if (!withIK)
                continue;
            // The chain plays at a higher priority than the pose.
            Ptr<PlaybackController> ikc(PlaybackController::New());
            ikc->SetLength(1.0f);
            ikc->SetContribution(1.0f);
            ikc->SetPriority(10);
            ikc->SetActive(true, true);
            controllers.push_back(ikc);
            settings.push_back(std::make_unique<PropertySet>());
            settings.back()->SetKeyValue<Symbol>(Symbol("Target Node"), JointName(kEndJoint));
            settings.back()->SetKeyValue<int>(Symbol("Chain Length"), 3);
            auto *ik = new InverseKinematics();
            ik->mhTargetAnimation.SetByName(String("ikbench.anm"));
            components.emplace_back(ik);
            ik->Bind(instance, ikc.get(), settings.back().get());
            for (const Ptr<AnimationValueInterfaceBase> &v : ik->GetAnimation().mValues)
                instance->AddBoneValue(ikc.get(), v.get());
            instance->AddIKComponent(ik);
        }
    }
    ~IKWorld() {
        components.clear();
        agents.clear();
        settings.clear();
        values.clear();
        controllers.clear();
        roots.clear();
        PlaybackController::KillAll();
        skeleton = Handle<Skeleton>();
        cache->ReleaseAllNonPurgeable();
        cache->FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
        FrameTimer::Get().SetClock(nullptr);
        FrameTimer::Get().SetSuspendedQuery(nullptr);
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
