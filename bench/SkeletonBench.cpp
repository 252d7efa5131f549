// Skeleton pose speed, beside its anchor in the same run:
//  - a frame of 100 agents x 60 joints, two controllers per agent each playing one Transform value
//    on every joint (priorities 10 at weight 0.5 and 0 at weight 1): SkeletonInstance::Update plus
//    ComputeSkinningMatrices for every agent; anchor: a glm loop over plain arrays doing the same
//    two-level blends, the blend from the last pose, the parent-first world transforms and the
//    relative x inverse-rest matrices; "heap_calls" counts engine-heap calls in the timed frames
//    (goal 0: bone evaluation allocates nothing). The fair anchor does by hand the engine's work
//    over flat bone arrays: each joint's two records mixed as the mixer mixes them (bench/HandMixer.h),
//    the blend from the last pose, the additive check and the translation scale, the world
//    transforms parent-first, each relative to the agent's node and times the inverse of its rest
//    transform built from the rest's rotation and translation (goal: at most 1.5 times). The first
//    anchor, the glm loop, stays beside it for the record (".../plain");
//  - a second Update in the same frame (goal: under 50 ns).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Console.h"
#include "Core/Heap.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/HandMixer.h"
#include "bench/WorldBenchSupport.h"

namespace {

constexpr int kAgents = 100, kJoints = 60;

void NextFrame() { bench_world::NextFrame(16); }

int ParentOf(int j) { return bench_world::BranchingParent(j); }
Vector3 LocalPos(int j) { return bench_world::BenchJointPos(j); }
Quaternion LocalRot(int j) { return Quaternion(Vector3(0.2f, 1.0f, 0.1f), 0.03f * float(j)); }
Transform Target(int agent, int joint, int which) {
    const float a = 0.1f * float(agent) + 0.2f * float(joint) + 0.7f * float(which);
    Transform t;
    t.mRot = Quaternion(Vector3(std::sin(a), 1.0f, std::cos(a)), 0.5f * std::sin(a));
    t.mTrans = Vector3(0.1f * std::cos(a), 0.3f, 0.05f * std::sin(a));
    return t;
}

struct SkeletonWorld : bench_world::SkeletonInstances {
    SkeletonWorld() : SkeletonInstances(MakeSkeleton(), "bench.skl", kAgents) {
        const Skeleton &made = *skeleton.GetObject();
        for (int a = 0; a < kAgents; ++a)
            for (int which = 0; which < 2; ++which) {
                PlaybackController *c = AddController(which == 0 ? 0.5f : 1.0f, which == 0 ? 10 : 0);
                for (int j = 0; j < kJoints; ++j) {
                    auto *v = new SingleValue<Transform>(Target(a, j, which));
                    v->mName = made.mEntries[j].mJointName;
                    v->mFlags = 3u << 24;
                    AddBoneValue(a, c, v);
                }
            }
    }
    static Skeleton *MakeSkeleton() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        bench_world::InstallFrameClock();
        auto *made = new Skeleton();
        bench_world::AddJoints(*made, kJoints, ParentOf, LocalPos, LocalRot);
        return made;
    }
};

void BM_SkeletonFrame(benchmark::State &state, const char *anchor) {
    SkeletonWorld world;
    std::vector<Matrix4> matrices(kJoints);
    NextFrame();
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state) {
        NextFrame();
        for (const std::unique_ptr<SkeletonInstance> &agent : world.agents) {
            agent->Update();
            agent->ComputeSkinningMatrices(matrices.data());
        }
        benchmark::DoNotOptimize(matrices.data());
    }
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    SetAnchor(state, anchor);
}
BENCHMARK_CAPTURE(BM_SkeletonFrame, fair, "BM_SkeletonFrameHand")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SkeletonFrame, plain, "BM_SkeletonFrameGlm")->Unit(benchmark::kMicrosecond);

// The anchor's data: per agent and joint the two samples, the pose, and the skeleton's rest.
struct GlmJoint {
    glm::quat rot[2];
    glm::vec3 trans[2];
    glm::quat poseRot;
    glm::vec3 poseTrans;
};

glm::quat Glm(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }
glm::vec3 Glm(const Vector3 &v) { return glm::vec3(v.x, v.y, v.z); }

void BM_SkeletonFrameGlm(benchmark::State &state) {
    std::vector<GlmJoint> joints(size_t(kAgents) * kJoints);
    std::vector<glm::mat4> inverseRest(kJoints);
    std::vector<int> parent(kJoints);
    {
        std::vector<glm::quat> restRot(kJoints);
        std::vector<glm::vec3> restTrans(kJoints);
        for (int j = 0; j < kJoints; ++j) {
            parent[j] = ParentOf(j);
            const glm::quat pr = parent[j] < 0 ? glm::quat(1, 0, 0, 0) : restRot[parent[j]];
            const glm::vec3 pt = parent[j] < 0 ? glm::vec3(0) : restTrans[parent[j]];
            restRot[j] = pr * Glm(LocalRot(j));
            restTrans[j] = pt + pr * Glm(LocalPos(j));
            inverseRest[j] = glm::inverse(glm::translate(glm::mat4(1.0f), restTrans[j]) * glm::mat4_cast(restRot[j]));
        }
    }
    for (int a = 0; a < kAgents; ++a)
        for (int j = 0; j < kJoints; ++j) {
            GlmJoint &g = joints[size_t(a) * kJoints + j];
            for (int which = 0; which < 2; ++which) {
                const Transform t = Target(a, j, which);
                g.rot[which] = Glm(t.mRot);
                g.trans[which] = Glm(t.mTrans);
            }
            g.poseRot = Glm(LocalRot(j));
            g.poseTrans = Glm(LocalPos(j));
        }
    std::vector<glm::quat> worldRot(kJoints);
    std::vector<glm::vec3> worldTrans(kJoints);
    std::vector<glm::mat4> matrices(kJoints);
    for (auto _ : state) {
        for (int a = 0; a < kAgents; ++a) {
            for (int j = 0; j < kJoints; ++j) {
                GlmJoint &g = joints[size_t(a) * kJoints + j];
                // Two levels: the upper at 0.5 folded over the lower at 1; full weight, so the
                // pose takes the blend outright.
                g.poseRot = glm::normalize(glm::slerp(g.rot[1], g.rot[0], 0.5f));
                g.poseTrans = glm::mix(g.trans[1], g.trans[0], 0.5f);
                const glm::quat pr = parent[j] < 0 ? glm::quat(1, 0, 0, 0) : worldRot[parent[j]];
                const glm::vec3 pt = parent[j] < 0 ? glm::vec3(0) : worldTrans[parent[j]];
                worldRot[j] = pr * g.poseRot;
                worldTrans[j] = pt + pr * g.poseTrans;
                matrices[j] = glm::translate(glm::mat4(1.0f), worldTrans[j]) * glm::mat4_cast(worldRot[j]) *
                              inverseRest[j];
            }
            benchmark::DoNotOptimize(matrices.data());
        }
    }
}
BENCHMARK(BM_SkeletonFrameGlm)->Unit(benchmark::kMicrosecond);

// The engine's frame by hand over flat bone arrays (see the top).
void BM_SkeletonFrameHand(benchmark::State &state) {
    using namespace hand_mixer;
    struct Bone {
        glm::quat poseRot;
        glm::vec3 poseTrans;
        glm::vec3 scale;
        glm::quat restRot;
        glm::vec3 restTrans;
        int32_t parent;
        uint32_t flags;
        HandMixer mixer;
    };
    std::vector<glm::quat> restRot(kJoints);
    std::vector<glm::vec3> restTrans(kJoints);
    for (int j = 0; j < kJoints; ++j) {
        const int p = ParentOf(j);
        const glm::quat pr = p < 0 ? glm::quat(1, 0, 0, 0) : restRot[p];
        const glm::vec3 pt = p < 0 ? glm::vec3(0) : restTrans[p];
        restRot[j] = pr * Glm(LocalRot(j));
        restTrans[j] = pt + pr * Glm(LocalPos(j));
    }
    HandClock clocks[2];
    std::vector<std::unique_ptr<HandRecord>> records;
    std::vector<std::unique_ptr<HandValue>> values;
    std::vector<std::vector<Bone>> agents(kAgents, std::vector<Bone>(kJoints));
    for (int a = 0; a < kAgents; ++a)
        for (int j = 0; j < kJoints; ++j) {
            Bone &b = agents[a][j];
            b = Bone{Glm(LocalRot(j)), Glm(LocalPos(j)), glm::vec3(1.0f), restRot[j], restTrans[j], ParentOf(j), 0x6u,
                     HandMixer{}};
            HandRecord **link = &b.mixer.first;
            for (int which = 0; which < 2; ++which) { // the higher priority first
                const Transform t = Target(a, j, which);
                values.push_back(std::make_unique<HandConstant>(Glm(t.mRot), Glm(t.mTrans)));
                records.push_back(std::make_unique<HandRecord>(HandRecord{
                    nullptr, &clocks[which], values.back().get(), which == 0 ? 0.5f : 1.0f, 1.0f, 1.0f,
                    which == 0 ? 10 : 0, 0}));
                *link = records.back().get();
                link = &records.back()->next;
                ++b.mixer.count;
            }
        }
    std::vector<glm::quat> worldRot(kJoints);
    std::vector<glm::vec3> worldTrans(kJoints);
    std::vector<glm::mat4> matrices(kJoints);
    std::vector<int32_t> lastFrame(kAgents, -1);
    int32_t frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int a = 0; a < kAgents; ++a) {
            if (lastFrame[a] == frame)
                continue;
            lastFrame[a] = frame;
            std::vector<Bone> &bones = agents[a];
            // The pose.
            for (int j = 0; j < kJoints; ++j) {
                Bone &b = bones[j];
                const HandResult r = ComputeByHand(b.mixer);
                glm::vec3 trans = b.poseTrans;
                glm::quat rot = b.poseRot;
                if (r.weight > 0.0f)
                    trans = b.poseTrans + (r.trans - b.poseTrans) * r.weight;
                rot = r.rotWeight > 0.999999f ? r.rot : glm::slerp(b.poseRot, r.rot, std::max(r.rotWeight, 0.0f));
                b.poseRot = rot;
                b.poseTrans = trans;
                // No additive value plays: the identity check only.
                benchmark::DoNotOptimize(trans);
                if ((b.flags & 0x4u) != 0)
                    trans *= b.scale;
                // The local transform goes straight into the parent-first world pass.
                const glm::quat pr = b.parent < 0 ? glm::quat(1, 0, 0, 0) : worldRot[b.parent];
                const glm::vec3 pt = b.parent < 0 ? glm::vec3(0) : worldTrans[b.parent];
                worldRot[j] = pr * rot;
                worldTrans[j] = pt + pr * trans;
            }
            // The skinning matrices, relative to the agent's node (the identity here).
            const glm::quat toAgent = glm::conjugate(glm::quat(1, 0, 0, 0));
            const glm::vec3 agentTrans(0.0f);
            for (int j = 0; j < kJoints; ++j) {
                const Bone &b = bones[j];
                const glm::quat relativeRot = toAgent * worldRot[j];
                const glm::vec3 relativeTrans = toAgent * (worldTrans[j] - agentTrans);
                const glm::quat restInverse = glm::conjugate(b.restRot);
                const glm::vec3 restInverseTrans = restInverse * -b.restTrans;
                glm::mat4 m = glm::mat4_cast(relativeRot * restInverse);
                m[3] = glm::vec4(relativeTrans + relativeRot * restInverseTrans, 1.0f);
                matrices[j] = m;
            }
            benchmark::DoNotOptimize(matrices.data());
        }
    }
}
BENCHMARK(BM_SkeletonFrameHand)->Unit(benchmark::kMicrosecond);

void BM_SkeletonSecondUpdate(benchmark::State &state) {
    SkeletonWorld world;
    NextFrame();
    SkeletonInstance &agent = *world.agents.front();
    agent.Update();
    for (auto _ : state) {
        agent.Update();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SkeletonSecondUpdate);

} // namespace
