// Procedural look-at speed, beside its anchor in the same run. The world: 20 agents, each with a
// posed 60-joint skeleton and a look-at whose host is the private node above joint 57 (two
// joints below it, as a head has eyes and jaw), aiming at the agent "target" through two
// constraints; the target moves a little every frame.
//  - BM_LookAtFrame: one frame's rotations of the 20 look-ats (Procedural_LookAt::ComputeLookAt:
//    the host and target found by name, the target's aim point, the host's frame with an identity
//    rotation, the angles, the constraints and the rotation).
//  - Anchor BM_LookAtFrameGlm: the same directions, angles, constraints and rotations with glm
//    from the hosts' parent world transforms kept in plain arrays (goal: at most 2 times).
#include <benchmark/benchmark.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Procedural/ProceduralLookAt.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Console.h"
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

// Times Procedural_LookAt in a live scene and then the same geometry on plain arrays. LookAtWorld
// builds the scene, and its Problem() has to return null before target or host nodes are followed.
// Both benchmarks count frames from 1 through TargetAt, so they aim along the same path. The
// anchor copies the host transforms out of a world of its own, which is gone before its timed loop
// begins; that loop then finds the angles, fits them to the constraints and makes a quaternion.
constexpr int kLookAts = 20, kJoints = 60, kHost = 57;

using bench_world::JointName;
// Small offsets that repeat every 12 joints, with a constant rise of 0.3; joint 57 gets (0, 0.3,
// 0.02).
Vector3 LocalPos(int j) { return Vector3(0.05f * float(j % 3), 0.3f, 0.02f * float(j % 4)); }
Quaternion LocalRot(int j) { return Quaternion(Vector3(0.0f, 1.0f, 0.0f), 0.03f * float(j)); }
// Where the target stands in frame f.
Vector3 TargetAt(int f) {
    // 628 steps of 0.01 come to 6.28, just under a full circle, so the path closes almost without
    // a jump and the angle stays small however many frames run. The target swings 3 to either side
    // and between heights 11 and 13.
    const float a = 0.01f * float(f % 628);
    return Vector3(3.0f * std::sin(a), 12.0f + std::cos(a), 6.0f);
}

// The arguments run maximum before minimum for each axis, then the two offsets. The anchor
// compares the limits with angles in degrees.
Procedural_LookAt::Constraint MakeConstraint(float maxLR, float minLR, float maxUp, float minUp, float offLR,
                                             float offUD) {
    Procedural_LookAt::Constraint c;
    c.mMaxLeftRight = maxLR;
    c.mMinLeftRight = minLR;
    c.mMaxUp = maxUp;
    c.mMinUp = minUp;
    c.mLeftRightFixedOffsset = offLR;
    c.mUpDownFixedOffsset = offUD;
    return c;
}
// The narrow constraint comes first and the wide one second. The order matters, because the anchor
// lets a later constraint replace an earlier one only when it fits strictly better.
const Procedural_LookAt::Constraint kConstraints[2] = {MakeConstraint(20, -20, 15, -10, 1, 0),
                                                       MakeConstraint(70, -70, 35, -25, 0, 2)};

struct LookAtWorld : bench_world::AgentScene {
    Handle<Skeleton> skeleton;
    Agent *target = nullptr;
    std::vector<Agent *> agents;
    // Owns the look-ats. As a member of the derived class it is destroyed before the AgentScene
    // base, so the look-ats go first.
    std::vector<std::unique_ptr<Procedural_LookAt>> looks;

    LookAtWorld() : AgentScene(false) {
        Skeleton made;
        bench_world::AddJoints(made, kJoints, bench_world::BranchingParent, LocalPos, LocalRot);
        Open("lookbench.scene", WriteSkeletonClass(made, "bench.skl", "bench_body.prop", skeleton),
             bench_world::AgentNames("agent", kLookAts), {"target"});
        // Pending agents and changed property sets are processed before any agent is looked up by
        // name below.
        Agent::SetupPendingAgents();
        PropertySet::ProcessModifiedSets();
        target = Agent::FindAgent(Symbol("target"));
        for (int i = 0; i < kLookAts; ++i) {
            Agent *agent = Agent::FindAgent(Symbol(("agent" + std::to_string(i)).c_str()));
            if (agent == nullptr || !agent->mpNode)
                continue;
            // Places the agents in rows of five and turns each one differently: agent 7 stands at
            // (4, 0, -2), turned by 1.4. i / 5 is an integer division and gives the row.
            agent->mpNode->mLocal.mTrans = Vector3(float(i % 5) * 2.0f, 0.0f, float(i / 5) * -2.0f);
            agent->mpNode->mLocal.mRot = Quaternion(Vector3(0, 1, 0), 0.2f * float(i));
            // mLocal is written directly, so the node has to be told that its global transform is
            // out of date.
            agent->mpNode->InvalidateGlobalTransform();
            agents.push_back(agent);
            auto *look = new Procedural_LookAt();
            look->SetAgent(agent);
            look->SetHostNode(String(JointName(kHost).c_str()));
            look->SetTargetAgent(String("target"));
            for (const Procedural_LookAt::Constraint &c : kConstraints)
                look->mLookAtConstraints.Add(c);
            // Comes after the agent and the host name are set, as the private node depends on
            // both; Problem() later checks that a host node exists.
            look->EnsurePrivateNode();
            looks.emplace_back(look);
        }
    }
    // Returns the reason the world can't be used, or null if it can. The constructor skips agents
    // it can't find, and the size check here turns that into an error.
    const char *Problem() const {
        if (target == nullptr)
            return "no target agent";
        if (looks.size() != size_t(kLookAts))
            return "not every agent was made";
        for (const std::unique_ptr<Procedural_LookAt> &look : looks) {
            if (SkeletonInstance::Find(look->GetAgent()) == nullptr)
                return "an agent has no skeleton";
            if (look->GetHostNode() == nullptr)
                return "a look-at has no host";
        }
        return nullptr;
    }
    void MoveTarget(int frame) {
        target->mpNode->mLocal.mTrans = TargetAt(frame);
        target->mpNode->InvalidateGlobalTransform();
    }
};

LookAtWorld &World() {
    return bench_world::HeldWorld<LookAtWorld>();
}

void BM_LookAtFrame(benchmark::State &state) {
    LookAtWorld &world = World();
    if (const char *problem = world.Problem()) {
        state.SkipWithError(problem);
        return;
    }
    int frame = 0;
    for (auto _ : state) {
        // Moving the target is part of the timed frame; the anchor likewise computes TargetAt
        // inside its loop.
        world.MoveTarget(++frame);
        for (const std::unique_ptr<Procedural_LookAt> &look : world.looks) {
            Quaternion q = look->ComputeLookAt();
            benchmark::DoNotOptimize(q);
        }
    }
    state.counters["lookats"] = double(kLookAts);
    SetAnchor(state, "BM_LookAtFrameGlm");
}
BENCHMARK(BM_LookAtFrame)->Unit(benchmark::kMicrosecond);

// The anchor: per look-at the world transform of the host's parent and the host's local offset.
struct GlmHost {
    glm::quat parentRot;
    glm::vec3 parentPos;
    glm::vec3 localPos;
};

void BM_LookAtFrameGlm(benchmark::State &state) {
    std::vector<GlmHost> hosts;
    {
        // A local world in its own block: only the copied transforms outlive it, so no scene
        // exists through this variable while the loop is timed.
        LookAtWorld world;
        if (const char *problem = world.Problem()) {
            state.SkipWithError(problem);
            return;
        }
        for (const std::unique_ptr<Procedural_LookAt> &look : world.looks) {
            Node *host = look->GetHostNode();
            const Transform &p = host->mpParent->GetGlobalTransform();
            // The glm::quat constructor takes w first; passing x, y, z, w in that order would give
            // a different rotation.
            hosts.push_back(GlmHost{glm::quat(p.mRot.w, p.mRot.x, p.mRot.y, p.mRot.z),
                                    glm::vec3(p.mTrans.x, p.mTrans.y, p.mTrans.z),
                                    glm::vec3(host->mLocal.mTrans.x, host->mLocal.mTrans.y, host->mLocal.mTrans.z)});
        }
    }
    // The constraints as run-time data, as each look-at holds its own.
    const std::vector<Procedural_LookAt::Constraint> constraints(std::begin(kConstraints), std::end(kConstraints));
    int frame = 0;
    for (auto _ : state) {
        const Vector3 t = TargetAt(++frame);
        const glm::vec3 target(t.x, t.y, t.z);
        for (const GlmHost &h : hosts) {
            // The host's world position comes from its parent's transform and its local offset.
            // Turning the difference by the conjugate, which is the inverse for a unit quaternion,
            // gives the direction in the parent's frame, so the host's own rotation plays no part.
            const glm::vec3 origin = h.parentPos + h.parentRot * h.localPos;
            const glm::vec3 v = glm::conjugate(h.parentRot) * (target - origin);
            const float flat = std::sqrt(v.x * v.x + v.z * v.z);
            // acos gives only 0 to 180 degrees, so the sign is taken from v.x: (1, 0, 1) gives 45
            // and (-1, 0, 1) gives -45. The clamp keeps rounding from pushing the ratio outside
            // the range of acos.
            const float yaw = std::acos(glm::clamp(v.z / flat, -1.0f, 1.0f)) * (v.x > 0.0f ? 1.0f : -1.0f) *
                              57.29578f;
            const float pitch = std::asin(glm::clamp(v.y / glm::length(v), -1.0f, 1.0f)) * 57.29578f;
            // With the target straight above or below, flat is 0 and yaw is not a number; this
            // flag keeps it from being read. The next one does the same for pitch when the
            // direction is zero.
            const bool horizontal = v.x != 0.0f || v.z != 0.0f;
            const bool any = horizontal || v.y != 0.0f;
            // The errors start above any possible angle, so the first usable constraint is taken
            // on each axis.
            float yawErr = 99999.0f, pitchErr = 99999.0f, yawOut = 0.0f, pitchOut = 0.0f;
            int chosen = -1;
            const int count = int(constraints.size());
            for (int k = 0; k < count; ++k) {
                const Procedural_LookAt::Constraint &c = constraints[k];
                // An axis is settled once its error is 0, and a constraint whose limits are equal
                // is passed over. For yaw 45 the first constraint gives 20 with error 25, then the
                // second gives 45 with error 0.
                if (yawErr > 0.0f && horizontal && c.mMaxLeftRight != c.mMinLeftRight) {
                    const float e = yaw < c.mMinLeftRight ? c.mMinLeftRight - yaw
                                                          : (yaw > c.mMaxLeftRight ? yaw - c.mMaxLeftRight : 0.0f);
                    if (e < yawErr) {
                        yawOut = glm::clamp(yaw, c.mMinLeftRight, c.mMaxLeftRight);
                        yawErr = e;
                        chosen = k;
                    }
                }
                if (pitchErr > 0.0f && any && c.mMaxUp != c.mMinUp) {
                    const float e = pitch < c.mMinUp ? c.mMinUp - pitch : (pitch > c.mMaxUp ? pitch - c.mMaxUp : 0.0f);
                    if (e < pitchErr) {
                        pitchOut = glm::clamp(pitch, c.mMinUp, c.mMaxUp);
                        pitchErr = e;
                        chosen = k;
                    }
                }
            }
            // The last constraint that improved either axis supplies both offsets. For yaw 45 and
            // pitch 10 the second is chosen through yaw alone, and the result is yaw 45 + 0 and
            // pitch 10 + 2. If none applied, both angles stay 0 and the rotation is the identity.
            if (chosen >= 0) {
                yawOut += constraints[chosen].mLeftRightFixedOffsset;
                pitchOut += constraints[chosen].mUpDownFixedOffsset;
            }
            // Pitch is applied first, then yaw. A positive turn about x tips +z downward, so pitch
            // is negated to make positive mean up.
            glm::quat q = glm::angleAxis(glm::radians(yawOut), glm::vec3(0, 1, 0)) *
                          glm::angleAxis(glm::radians(-pitchOut), glm::vec3(1, 0, 0));
            benchmark::DoNotOptimize(q);
        }
    }
    state.counters["lookats"] = double(kLookAts);
}
BENCHMARK(BM_LookAtFrameGlm)->Unit(benchmark::kMicrosecond);

} // namespace
