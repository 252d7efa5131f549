// Skeleton pose speed, beside its anchor in the same run:
//  - a frame of 100 agents x 60 joints, two controllers per agent each playing one Transform value
//    on every joint (priorities 10 at weight 0.5 and 0 at weight 1): SkeletonInstance::Update plus
//    ComputeSkinningMatrices for every agent; anchor: a glm loop over plain arrays doing the same
//    two-level blends, the blend from the last pose, the parent-first world transforms and the
//    relative x inverse-rest matrices (goal: at most 1.5 times); "heap_calls" counts engine-heap
//    calls in the timed frames (goal 0: bone evaluation allocates nothing);
//  - a second Update in the same frame (goal: under 50 ns).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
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
#include "Core/Timer.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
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

void BM_SkeletonFrame(benchmark::State &state) {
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
    SetAnchor(state, "BM_SkeletonFrameGlm");
}
BENCHMARK(BM_SkeletonFrame)->Unit(benchmark::kMicrosecond);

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
