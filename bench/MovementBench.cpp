// Movement speed beside its anchors in the same run:
// - one frame of Mover::UpdateAll over 200 agents, each with one "absoluteNode" and one
//   "relativeNode" value (keyframed, four keys each) under its own controller; anchor: glm doing
//   the same key interpolations, slerps, lerps and integration over plain arrays (goal: at most
//   3 times its time; the engine-heap calls of the timed frames are counted: 0);
// - one frame of WalkAnimator::UpdateAll over 100 agents that move every frame, each walking an
//   animation whose root track has 8 keys; anchor: a plain loop over the same controllers that
//   evaluates the same tracks at their times and sets each controller's time and contribution
//   (goal: at most 2 times);
// - one frame of the footsteps of 100 agents with two foot monitors each (feet moving up and
//   down, no sound listed, so only the measuring and the hysteresis run); anchor: the same height
//   tests written with glm over plain arrays of the same nodes' transforms (goal: at most 1.5
//   times).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/KeyframedValue.h"
#include "Core/Console.h"
#include "Core/Heap.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Timer.h"
#include "Movement/FootSteps.h"
#include "Movement/MovementSubsystem.h"
#include "Movement/Mover.h"
#include "Movement/WalkAnimator.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/WorldBenchSupport.h"

namespace {

constexpr int kMovers = 200;
constexpr int kWalkers = 100;
constexpr float kStep = 0.125f;

uint32_t sClock = 0;
uint32_t Clock() { return sClock; }
bool NotSuspended() { return false; }

template <class T> void WriteFile(T &object, const std::string &name) {
    MetaStream stream;
    stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write);
    PerformMetaSerialize(&object, &stream);
    stream.Close();
}

// A Transform track of `keys` knots over `length` seconds, varied by `seed`.
KeyframedValue<Transform> *MakeTrack(const char *name, uint32_t kind, int keys, float length, int seed, bool moving) {
    auto *track = new KeyframedValue<Transform>();
    track->mName = Symbol(name);
    track->mFlags = kind << 24;
    for (int k = 0; k < keys; ++k) {
        auto *s = track->mSamples.Emplace();
        s->mTime = length * float(k) / float(keys - 1);
        s->mTangentMode = eTangentKnot;
        s->mbInterpolateToNextKey = true;
        const float a = 0.1f * float((seed + k) % 7);
        s->mValue.mRot = Quaternion(0.0f, std::sin(a), 0.0f, std::cos(a));
        s->mValue.mTrans = moving ? Vector3(0.05f * float(k % 3), 0.0f, 1.0f + 0.1f * float(k % 4))
                                  : Vector3(float(seed % 10), 0.0f, 0.5f * float(k));
    }
    track->UpdateReciprocals();
    return track;
}

// The memory folder and object cache the three worlds below share, with the walk-animator
// module's file; the worlds are its parts, made on first use and gone before it.
struct Files {
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    bench_world::WorldParts parts;
    ~Files() {
        parts.Clear();
        bench_world::TearDownScenes(cache);
        FrameTimer::Get().SetClock(nullptr);
        FrameTimer::Get().SetSuspendedQuery(nullptr);
    }
    Files() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        InstallSceneSubsystem();
        InstallMovementSubsystem();
        FrameTimer::Get().SetClock(&Clock);
        FrameTimer::Get().SetSuspendedQuery(&NotSuspended);
        PropertySet module;
        WalkAnimator::FillModulePropertySet(module);
        WriteFile(module, WalkAnimator::kModuleFileName);
        InitModulePropertySets();
    }
};

Files &SharedFiles() { return bench_world::HeldWorld<Files>(); }

// Opens a scene of `count` agents "PREFIX0", "PREFIX1", ... of the given class; answers them.
std::vector<Agent *> OpenScene(const char *sceneName, const char *prefix, int count, const Handle<PropertySet> &agentClass) {
    Files &files = SharedFiles();
    Scene made;
    made.mName = sceneName;
    for (int i = 0; i < count; ++i)
        made.AddAgent(String((prefix + std::to_string(i)).c_str()), agentClass);
    WriteFile(made, sceneName);
    Handle<Scene> scene(files.cache.RetrieveObject(sceneName, GetMetaClassDescription<Scene>()));
    scene->Initialize();
    Agent::SetupPendingAgents();
    PropertySet::ProcessModifiedSets();
    std::vector<Agent *> agents;
    for (int i = 0; i < count; ++i)
        agents.push_back(Agent::FindAgent(Symbol((prefix + std::to_string(i)).c_str())));
    return agents;
}

// ---- Movers ------------------------------------------------------------------------------------------

struct MoverWorld {
    std::vector<Agent *> agents;
    Animation animation;
    std::vector<Ptr<PlaybackController>> controllers;

    // The controllers stop before the animation they play goes.
    ~MoverWorld() {
        for (const Ptr<PlaybackController> &c : controllers)
            c->Kill();
        controllers.clear();
        PlaybackController::UpdateAllNoTime();
    }
    MoverWorld() {
        agents = OpenScene("moverbench.scene", "mover", kMovers, Handle<PropertySet>());
        animation.mLength = 4.0f;
        animation.mValues.Emplace(MakeTrack("absoluteNode", 4, 4, 4.0f, 1, false));
        animation.mValues.Emplace(MakeTrack("relativeNode", 4, 4, 4.0f, 2, true));
        for (Agent *agent : agents) {
            Ptr<PlaybackController> c(PlaybackController::New());
            c->SetLength(4.0f);
            c->SetFlags(PlaybackController::eLooping);
            AnimationManager::GetOrCreate(agent)->ApplyAnimation(c.get(), &animation, ~0u, 0, 0);
            c->Play();
            controllers.push_back(c);
        }
        // A partial contribution: both blends do real work.
        for (size_t i = 0; i < controllers.size(); ++i)
            controllers[i]->SetContribution(i % 2 == 0 ? 1.0f : 0.6f);
    }
};

MoverWorld &Movers() { return SharedFiles().parts.Get<MoverWorld>(); }

float TimeOf(int64_t n) { return 0.011f * float(n % 350); }

void BM_MoverUpdateAll(benchmark::State &state) {
    MoverWorld &world = Movers();
    int64_t n = 0;
    for (const Ptr<PlaybackController> &c : world.controllers)
        c->SetCurrentTime(TimeOf(n));
    Mover::UpdateAll(kStep); // warm-up: the mixers' lists settle
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state) {
        const float time = TimeOf(n++);
        for (const Ptr<PlaybackController> &c : world.controllers)
            c->SetCurrentTime(time);
        Mover::UpdateAll(kStep);
    }
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    state.SetItemsProcessed(state.iterations() * kMovers);
    SetAnchor(state, "BM_MoverGlm");
}
BENCHMARK(BM_MoverUpdateAll);

// The anchor's copy of a track: knot times and values.
struct GlmTrack {
    std::vector<float> times;
    std::vector<glm::quat> rot;
    std::vector<glm::vec3> trans;
    void At(float t, glm::quat &q, glm::vec3 &v) const {
        size_t k = 0;
        while (k + 2 < times.size() && times[k + 1] <= t)
            ++k;
        float u = (t - times[k]) / (times[k + 1] - times[k]);
        u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
        q = glm::slerp(rot[k], rot[k + 1], u);
        v = glm::mix(trans[k], trans[k + 1], u);
    }
};
GlmTrack ToGlm(const KeyframedValue<Transform> &track) {
    GlmTrack g;
    for (const auto &s : track.mSamples) {
        g.times.push_back(s.mTime);
        g.rot.emplace_back(s.mValue.mRot.w, s.mValue.mRot.x, s.mValue.mRot.y, s.mValue.mRot.z);
        g.trans.emplace_back(s.mValue.mTrans.x, s.mValue.mTrans.y, s.mValue.mTrans.z);
    }
    return g;
}

void BM_MoverGlm(benchmark::State &state) {
    MoverWorld &world = Movers();
    const GlmTrack absolute = ToGlm(*static_cast<KeyframedValue<Transform> *>(world.animation.mValues[0].get()));
    const GlmTrack relative = ToGlm(*static_cast<KeyframedValue<Transform> *>(world.animation.mValues[1].get()));
    std::vector<float> weight(kMovers);
    std::vector<glm::quat> rot(kMovers, glm::quat(1, 0, 0, 0));
    std::vector<glm::vec3> trans(kMovers, glm::vec3(0.0f));
    for (int i = 0; i < kMovers; ++i)
        weight[i] = i % 2 == 0 ? 1.0f : 0.6f;
    const glm::quat identity(1, 0, 0, 0);
    int64_t n = 0;
    for (auto _ : state) {
        const float time = TimeOf(n++);
        for (int i = 0; i < kMovers; ++i) {
            glm::quat q;
            glm::vec3 t;
            // Relative: a velocity in the node's own frame, integrated over the step.
            relative.At(time, q, t);
            const glm::quat rr = glm::slerp(identity, q, weight[i]);
            const glm::vec3 rt = weight[i] * t + rr * glm::vec3(0.0f);
            trans[i] += kStep * (rot[i] * rt);
            // Absolute: pulled towards the pose.
            absolute.At(time, q, t);
            trans[i] = glm::mix(trans[i], t, weight[i]);
            rot[i] = glm::slerp(rot[i], q, weight[i]);
        }
        benchmark::DoNotOptimize(trans.data());
        benchmark::DoNotOptimize(rot.data());
    }
    state.SetItemsProcessed(state.iterations() * kMovers);
}
BENCHMARK(BM_MoverGlm);

// ---- Walk animators -----------------------------------------------------------------------------------

struct WalkWorld {
    std::vector<WalkAnimator *> walkers;
    std::vector<PlaybackController *> controllers;
    AnimationValueInterfaceBase *root = nullptr;

    WalkWorld() {
        Files &files = SharedFiles();
        // The forward animation: a spine track and the 8-key root track, filed in the cache.
        auto *walk = new Animation();
        walk->mName = Symbol("bench_walk.anm");
        walk->mLength = 2.0f;
        walk->mValues.Emplace(MakeTrack("spine", 3, 8, 2.0f, 3, false));
        walk->mValues.Emplace(MakeTrack("relativeNode", 4, 8, 2.0f, 4, true));
        root = walk->mValues[1].get();
        files.cache.AddCachedObject<Animation>(String("bench_walk.anm"), walk);
        // The walkers' class: the module set's child, naming the walk.
        PropertySet agentClass;
        agentClass.AddParent(Handle<PropertySet>(files.cache.RetrieveObject(WalkAnimator::kModuleFileName, nullptr)),
                             false);
        AnimOrChore forward;
        forward.SetByName(String("bench_walk.anm"));
        agentClass.SetKeyValue<AnimOrChore>(Symbol("Walk Animation - Forward"), forward);
        WriteFile(agentClass, "bench_walker.prop");
        Handle<PropertySet> walkerClass(files.cache.RetrieveObject("bench_walker.prop", nullptr));
        for (Agent *agent : OpenScene("walkbench.scene", "walker", kWalkers, walkerClass)) {
            WalkAnimator *walker = agent->mpNode->GetObjData<WalkAnimator>(Symbol(), false);
            walkers.push_back(walker);
            controllers.push_back(walker->GetForwardController());
        }
    }
    // Moves every walker forward by a speed of its own for one step.
    void MoveAll() {
        for (size_t i = 0; i < walkers.size(); ++i) {
            Node *node = walkers[i]->GetAgent()->mpNode.get();
            node->mLocal.mTrans.z += kStep * (0.8f + 0.01f * float(i % 40));
            node->InvalidateGlobalTransform();
        }
    }
};

WalkWorld &Walkers() { return SharedFiles().parts.Get<WalkWorld>(); }

void BM_WalkAnimatorUpdateAll(benchmark::State &state) {
    WalkWorld &world = Walkers();
    for (int warm = 0; warm < 3; ++warm) {
        world.MoveAll();
        WalkAnimator::UpdateAll(kStep);
    }
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state) {
        world.MoveAll();
        WalkAnimator::UpdateAll(kStep);
    }
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    state.SetItemsProcessed(state.iterations() * kWalkers);
    SetAnchor(state, "BM_WalkTracksPlainLoop");
}
BENCHMARK(BM_WalkAnimatorUpdateAll);

void BM_WalkTracksPlainLoop(benchmark::State &state) {
    WalkWorld &world = Walkers();
    std::vector<float> position(kWalkers, 0.0f), previous(kWalkers, 0.0f);
    for (auto _ : state) {
        for (int i = 0; i < kWalkers; ++i) {
            position[i] += kStep * (0.8f + 0.01f * float(i % 40));
            PlaybackController *c = world.controllers[size_t(i)];
            const float speed = (position[i] - previous[i]) / kStep;
            previous[i] = position[i];
            ComputedValue<Transform> out;
            world.root->ComputeValue(&out, c->GetCurrentTime(), 1.0f);
            const float rate = speed / out.mValue.mTrans.z;
            c->SetTime(c->GetCurrentTime() + rate * kStep);
            c->SetContribution(1.0f);
        }
    }
    state.SetItemsProcessed(state.iterations() * kWalkers);
}
BENCHMARK(BM_WalkTracksPlainLoop);

// ---- Footsteps ---------------------------------------------------------------------------------

constexpr int kSteppers = 100;

struct StepWorld {
    std::vector<FootSteps *> modules;
    std::vector<Agent *> agents;
    std::vector<Ptr<Node>> feet; // two per agent
    int phase = 0;

    StepWorld() {
        Files &files = SharedFiles();
        PropertySet module;
        FootSteps::FillModulePropertySet(module);
        WriteFile(module, FootSteps::kModuleFileName);
        PropertySet agentClass;
        agentClass.AddParent(Handle<PropertySet>(files.cache.RetrieveObject(FootSteps::kModuleFileName, nullptr)),
                             false);
        agentClass.SetKeyValue<bool>(Symbol("Footsteps - Use Walk Animator"), false);
        WriteFile(agentClass, "bench_stepper.prop");
        Handle<PropertySet> stepperClass(files.cache.RetrieveObject("bench_stepper.prop", nullptr));
        DCArray<String> names;
        names.Emplace("foot_l");
        names.Emplace("foot_r");
        for (Agent *agent : OpenScene("stepbench.scene", "stepper", kSteppers, stepperClass)) {
            agent->mpNode->mLocal.mTrans = Vector3(float(agents.size() % 10), 0.0f, float(agents.size() / 10));
            agent->mpNode->mLocal.mRot = Quaternion(Vector3(0, 1, 0), 0.1f * float(agents.size()));
            agent->mpNode->InvalidateGlobalTransform();
            for (const char *name : {"foot_l", "foot_r"}) {
                Ptr<Node> foot = Node::Create();
                foot->mName = Symbol(name);
                foot->AttachToParent(agent->mpNode.get(), false);
                feet.push_back(foot);
            }
            agent->GetProperties()->SetKeyValue<DCArray<String>>(Symbol("Footsteps - Foot Nodes"), names);
            agents.push_back(agent);
        }
        PropertySet::ProcessModifiedSets();
        for (Agent *agent : agents)
            modules.push_back(agent->mpNode->GetObjData<FootSteps>(Symbol(), false));
        // A frame with time: the monitors measure.
        sClock += 125;
        FrameTimer::Get().Update();
    }
    // Raises and lowers the feet in turn, a step every four frames.
    void MoveFeet() {
        ++phase;
        for (size_t i = 0; i < feet.size(); ++i) {
            const int up = (phase + int(i)) % 4;
            feet[i]->mLocal.mTrans = Vector3(i % 2 ? 0.2f : -0.2f, up < 2 ? 0.0f : 0.1f, 0.1f);
            feet[i]->InvalidateGlobalTransform();
        }
    }
};

StepWorld &Steppers() { return SharedFiles().parts.Get<StepWorld>(); }

void BM_FootStepsFrame(benchmark::State &state) {
    StepWorld &world = Steppers();
    int monitors = 0;
    for (FootSteps *module : world.modules)
        monitors += module != nullptr ? int(module->GetMonitors().size()) : 0;
    for (auto _ : state) {
        world.MoveFeet();
        for (FootSteps *module : world.modules)
            module->PeriodicCall();
    }
    state.counters["monitors"] = monitors;
    state.SetItemsProcessed(state.iterations() * kSteppers);
    SetAnchor(state, "BM_FootHeightsGlm");
}
BENCHMARK(BM_FootStepsFrame);

void BM_FootHeightsGlm(benchmark::State &state) {
    StepWorld &world = Steppers();
    std::vector<char> down(world.feet.size(), 0);
    int touched = 0;
    for (auto _ : state) {
        world.MoveFeet();
        for (size_t a = 0; a < world.agents.size(); ++a) {
            const Transform &at = world.agents[a]->mpNode->GetGlobalTransform();
            const glm::quat turn(at.mRot.w, at.mRot.x, at.mRot.y, at.mRot.z);
            const glm::quat inverse = glm::conjugate(turn);
            bool any = false;
            for (size_t f = 2 * a; f < 2 * a + 2; ++f) {
                const Vector3 &p = world.feet[f]->GetGlobalTransform().mTrans;
                const glm::vec3 local = inverse * glm::vec3(p.x - at.mTrans.x, p.y - at.mTrans.y, p.z - at.mTrans.z);
                if (down[f] && local.y > 0.075f) {
                    down[f] = 0;
                } else if (!down[f] && local.y < 0.05f) {
                    down[f] = 1;
                    any = true;
                }
            }
            touched += any;
        }
    }
    benchmark::DoNotOptimize(touched);
    state.SetItemsProcessed(state.iterations() * kSteppers);
}
BENCHMARK(BM_FootHeightsGlm);

} // namespace
