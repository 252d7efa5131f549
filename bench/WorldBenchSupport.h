// World set-up shared by the animation benchmarks: the frame clock they move on by hand, the
// joints of their skeletons, skeleton instances without a scene, and a scene in a memory folder
// whose agents inherit a module's property set (a skeleton, a phoneme table), opened and set up
// the way the game opens one. Everything here is made before the timed part.
// A scene world is held while its benchmarks run (bench/HeldWorld.h: one world at a time, since
// the process has one list of open scenes and one object cache) and torn down whole before the
// next is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Animation/AnimationSubsystem.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Timer.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "Types/TypeRegistration.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "bench/HeldWorld.h"

namespace bench_world {

// --- The frame clock ----------------------------------------------------------------------------

// The frame timer reads this clock; a benchmark moves it on each frame, so every skeleton poses
// once a frame, and the game is never suspended.
inline uint32_t gClockMs = 0;
inline uint32_t ClockMs() { return gClockMs; }
inline bool NotSuspended() { return false; }
inline void InstallFrameClock() {
    FrameTimer::Get().SetClock(&ClockMs);
    FrameTimer::Get().SetSuspendedQuery(&NotSuspended);
}
inline void NextFrame(uint32_t ms) {
    gClockMs += ms;
    FrameTimer::Get().Update();
}

// How a world with scenes goes: every controller killed, every scene shut (its agents with it),
// the module property sets let go, and the cache emptied of all it may flush, so that the cache
// itself goes next with nothing of this world left in the process's lists.
inline void TearDownScenes(ObjCacheMgr &cache) {
    PlaybackController::KillAll();
    Scene::ShutdownAll();
    PlaybackController::UpdateAllNoTime();
    ReleaseModulePropertySets();
    cache.ReleaseAllNonPurgeable();
    cache.FlushAll();
    HandleObjectInfo::FreeUnusedRecords();
}

// --- Joints -------------------------------------------------------------------------------------

inline std::string JointName(int j) { return "joint" + std::to_string(j); }

// A branching chain: every sixth joint hangs off joint j / 3, every other one off the joint
// before it.
inline int BranchingParent(int j) { return j == 0 ? -1 : (j % 6 == 0 ? j / 3 : j - 1); }

// `joints` entries named JointName(j), each under parent(j) at the position pos(j) (a Vector3)
// and turned by rot(j) (a Quaternion).
template <class Parent, class Position, class Rotation>
void AddJoints(Skeleton &skeleton, int joints, Parent parent, Position pos, Rotation rot) {
    for (int j = 0; j < joints; ++j) {
        Skeleton::Entry e{Symbol(JointName(j).c_str())};
        e.mParentIndex = parent(j);
        e.mLocalPos = pos(j);
        e.mLocalQuat = rot(j);
        skeleton.mEntries.Add(e);
    }
}

// Where a joint of the benchmarks' posed skeletons sits under its parent.
inline Vector3 BenchJointPos(int j) { return Vector3(0.05f * float(j % 3), 0.3f, 0.02f * float(j % 4)); }

// --- Skeleton instances without a scene -----------------------------------------------------------

// `count` instances of one prepared skeleton (cached under `file`), each under a root node of its
// own at x = its index; no agents, no scene. Controllers and values played on them are kept here
// and go with the world, before the skeleton leaves the cache; the frame clock goes too. (A world
// of a benchmark's own: it leaves no controller behind to be counted by the next benchmark.)
struct SkeletonInstances {
    WorldGate gate;
    std::unique_ptr<ObjCacheMgr> cache = std::make_unique<ObjCacheMgr>();
    Handle<Skeleton> skeleton;
    std::vector<Ptr<Node>> roots;
    std::vector<Ptr<PlaybackController>> controllers;
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> values;
    std::vector<std::unique_ptr<SkeletonInstance>> agents;

    // `made` is prepared and handed to the cache.
    SkeletonInstances(Skeleton *made, const char *file, int count) {
        made->Prepare();
        skeleton = Handle<Skeleton>(cache->AddCachedObject(String(file), made, GetMetaClassDescription<Skeleton>()));
        for (int a = 0; a < count; ++a) {
            roots.push_back(Node::Create());
            roots.back()->mLocal.mTrans = Vector3(float(a), 0, 0);
            agents.emplace_back(SkeletonInstance::Create(*made, nullptr, roots.back().get(), skeleton));
        }
    }
    ~SkeletonInstances() {
        agents.clear();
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

    // A new active controller of length 1 at that contribution and priority, kept.
    PlaybackController *AddController(float contribution, int priority) {
        Ptr<PlaybackController> c(PlaybackController::New());
        c->SetLength(1.0f);
        c->SetContribution(contribution);
        if (priority != 0)
            c->SetPriority(priority);
        c->SetActive(true, true);
        controllers.push_back(c);
        return c.get();
    }
    // `value` (kept) played on instance `a` by `controller`.
    void AddBoneValue(int a, PlaybackController *controller, AnimationValueInterfaceBase *value) {
        values.emplace_back(value);
        agents[size_t(a)]->AddBoneValue(controller, value);
    }
};

// --- A scene of agents --------------------------------------------------------------------------

// Writes `object` into the memory folder as the game file `name`.
template <class T> void WriteFile(T &object, const std::string &name) {
    MetaStream stream;
    stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write);
    PerformMetaSerialize(&object, &stream);
    stream.Close();
}

// A memory folder with an object cache over it, every type registered, the scene and animation
// subsystems installed and the module property sets read; the frame clock installed when asked.
struct AgentScene {
    WorldGate gate;
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    Handle<Scene> scene;
    bool mbFrameClock = false;

    explicit AgentScene(bool frameClock) : mbFrameClock(frameClock) {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        InstallSceneSubsystem();
        InstallAnimationSubsystem();
        InitModulePropertySets();
        if (frameClock)
            InstallFrameClock();
    }
    ~AgentScene() {
        scene.Clear();
        TearDownScenes(cache);
        if (mbFrameClock) {
            FrameTimer::Get().SetClock(nullptr);
            FrameTimer::Get().SetSuspendedQuery(nullptr);
        }
    }
    AgentScene(const AgentScene &) = delete;
    AgentScene &operator=(const AgentScene &) = delete;

    // The class set `name`: inherits the module set `moduleFile` (written first from `module`)
    // and holds what `fill` sets on it; written and loaded back.
    template <class Fill>
    Handle<PropertySet> WriteClass(PropertySet &module, const char *moduleFile, const std::string &name, Fill fill) {
        WriteFile(module, moduleFile);
        PropertySet agentClass;
        agentClass.AddParent(Handle<PropertySet>(cache.RetrieveObject(moduleFile, nullptr)), false);
        fill(agentClass);
        WriteFile(agentClass, name);
        return Handle<PropertySet>(cache.RetrieveObject(name.c_str(), nullptr));
    }

    // A class set whose agents have the skeleton `made`, written as `skeletonFile` and loaded
    // back into `skeleton` (module "module_skeleton.prop", empty).
    Handle<PropertySet> WriteSkeletonClass(Skeleton &made, const char *skeletonFile, const std::string &name,
                                           Handle<Skeleton> &skeleton) {
        WriteFile(made, skeletonFile);
        skeleton = Handle<Skeleton>(cache.RetrieveObject(skeletonFile, GetMetaClassDescription<Skeleton>()));
        PropertySet module;
        return WriteClass(module, "module_skeleton.prop", name, [&](PropertySet &agentClass) {
            agentClass.SetKeyValue<Handle<Skeleton>>(Symbol("Skeleton File"), skeleton);
        });
    }

    // The scene `name` with the agents `named` of the class `agentClass` and the agents `plain`
    // of none, written, opened and initialised; false when it does not open.
    bool Open(const std::string &name, const Handle<PropertySet> &agentClass, const std::vector<std::string> &named,
              const std::vector<std::string> &plain = {}) {
        Scene stage;
        stage.mName = name.c_str();
        for (const std::string &agent : named)
            stage.AddAgent(String(agent.c_str()), agentClass);
        for (const std::string &agent : plain)
            stage.AddAgent(String(agent.c_str()), Handle<PropertySet>());
        WriteFile(stage, name);
        scene = Handle<Scene>(cache.RetrieveObject(name.c_str(), GetMetaClassDescription<Scene>()));
        Scene *opened = scene.GetObject();
        if (opened == nullptr)
            return false;
        opened->Initialize();
        return true;
    }

    // The agents' set-up run to its end (their modules attached, the sets they changed settled);
    // then each of `named` with its skeleton instance (null where either is missing).
    static void FinishSetup(const std::vector<std::string> &named, std::vector<Agent *> &agents,
                            std::vector<SkeletonInstance *> &skeletons) {
        Agent::SetupPendingAgents();
        PropertySet::ProcessModifiedSets();
        for (const std::string &name : named) {
            Agent *agent = Agent::FindAgent(Symbol(name.c_str()));
            agents.push_back(agent);
            skeletons.push_back(agent != nullptr ? SkeletonInstance::Find(agent) : nullptr);
        }
    }
};

// Names of `count` agents: `stem` followed by 0, 1, ...
inline std::vector<std::string> AgentNames(const char *stem, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(stem + std::to_string(i));
    return names;
}

} // namespace bench_world
