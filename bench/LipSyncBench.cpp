// Lip-sync speed beside its anchor in the same run. The world: 10 talking agents, each with the
// lip-sync module on one phoneme table of four mouth animations (AA, EE, MM, Default), each
// animating three joints. One iteration is 600 frames of 1/60 s in which every agent receives
// 200 keys a second (fade-in, hold and fade-out 0.05 s each, so about ten records sound at once).
//  - BM_LipSyncFrames: the keys through LipSync::OnPhonemeChanged, the controllers' step, the
//    periodic calls, and a read of every table mixer. Anchor BM_LipSyncHandEnvelope: the same keys
//    on records kept by hand (a pool of controllers per phoneme under one table controller, the
//    same mixers made the same way), the same Catmull-Rom envelope written inline, the same
//    controllers' step and mixer reads (goal: at most 1.5 times). "heap_calls" counts engine-heap
//    calls and "new_controllers" controllers made in the timed part, after a warm-up pass (goal 0
//    for both).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Animation/Playback/Animation.h"
#include "Animation/LipSync/LipSync.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Mixers/AnimationMixerBase.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Console.h"
#include "Core/Heap.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Timer.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "bench/BenchAnchor.h"
#include "bench/WorldBenchSupport.h"
#include "bench/HeldWorld.h"

namespace {

// Plays the same stream of phoneme keys in two ways over one LipWorld: through the LipSync
// modules, and through HandAgent, which does the job with pooled records. Each frame runs in a
// fixed order in both: tick, new keys, controller step, per-agent update, mixer reads. The phoneme
// of a key comes from a counter that runs on across agents, frames and passes. Each benchmark
// plays one untimed pass first, so its counters start with records already sounding.
// LipWorld::Valid() has to hold before either loop runs, because the loops follow module and table
// pointers unchecked.
constexpr int kAgents = 10, kFrames = 600, kKeysPerSecond = 200, kPhonemes = 4, kJoints = 3;
// A key sounds for 3 * 0.05 = 0.15 s, or nine frames of 1/60 s. KeysInFrame takes differences of a
// truncated running total (3, 6, 10, ...), so frames bring 3, 3, 4 keys in turn and the 600 frames
// bring exactly 2000 to each agent.
constexpr float kStep = 1.0f / 60.0f, kSegment = 0.05f;
// The position in this list is the phoneme index used everywhere: for the mouths, for the record
// pools and for the key counter's remainder.
const char *const kPhonemeNames[kPhonemes] = {"AA", "EE", "MM", "Default"};
const char *const kJointNames[kJoints] = {"jaw", "lip_l", "lip_r"};

// Keys frame f brings to each agent: 200 a second spread over the frames.
int KeysInFrame(int f) { return (kKeysPerSecond * (f + 1)) / 60 - (kKeysPerSecond * f) / 60; }

Animation *MouthAnimation(int p) {
    auto *anim = new Animation();
    anim->mName = Symbol((std::string("bench_") + kPhonemeNames[p] + ".anm").c_str());
    anim->mLength = 1.0f;
    for (int j = 0; j < kJoints; ++j) {
        Transform pose;
        pose.mRot = Quaternion(Vector3(0, 0, 1), 0.1f * float(p + 1) * float(j + 1));
        auto *value = new SingleValue<Transform>(pose);
        value->mName = Symbol(kJointNames[j]);
        value->mFlags = 3u << 24;
        anim->mValues.Add(Ptr<AnimationValueInterfaceBase>(value));
    }
    return anim;
}

// Reads every mixer of the list, as the skeleton would each frame.
float ReadMixers(const DCArray<Ptr<AnimationValueInterfaceBase>> &mixers, ComputedValue<Transform> &out) {
    // The sum gives the caller a result that depends on every mixer read. It takes rot.z because
    // the mouth poses turn about the z axis.
    float sum = 0.0f;
    for (const Ptr<AnimationValueInterfaceBase> &m : mixers) {
        // Each mixer starts from a fresh value, so nothing left by the previous joint enters its
        // result.
        out = ComputedValue<Transform>();
        m->ComputeValue(&out, 0.0f, 1.0f);
        sum += out.mValue.mRot.z;
    }
    return sum;
}

// One pooled voice of a phoneme. The controller is made once and reused; mbActive is true exactly
// while the record stands in its agent's mActive list.
struct HandRecord {
    Ptr<PlaybackController> mpController;
    float mTime = 0.0f, mFadeIn = 0.0f, mHold = 0.0f, mFadeOut = 0.0f, mTarget = 0.0f;
    bool mbActive = false;
};

// The hand-kept counterpart of one talking agent. mActive points into the mRecords vectors, so
// these must not be resized after construction. Records stay in mActive in the order they started.
struct HandAgent {
    Ptr<PlaybackController> mpTable;
    Animation mMixers;
    std::vector<HandRecord> mRecords[kPhonemes];
    std::vector<HandRecord *> mActive;
    int32_t mNextPriority = 11100;

    // Makes the table controller, then for each phoneme a pool of child controllers, each already
    // joined to the mixers of the joints its mouth moves. All controllers and mixers come from
    // here; Start and Envelopes only reuse them.
    HandAgent(const std::vector<Animation *> &mouths, int poolPerPhoneme) {
        mpTable = PlaybackController::New();
        mpTable->SetFlags(PlaybackController::eLooping);
        mpTable->SetLength(1.0f);
        mpTable->SetPriority(11000);
        mpTable->Play();
        // Room for every record at once, 4 * 8 = 32 here. A record is listed at most once, so
        // push_back in Start never has to grow the vector.
        mActive.reserve(size_t(kPhonemes * poolPerPhoneme));
        for (int p = 0; p < kPhonemes; ++p) {
            mRecords[p].resize(size_t(poolPerPhoneme));
            for (HandRecord &r : mRecords[p]) {
                r.mpController = PlaybackController::New();
                r.mpController->SetParent(mpTable.get());
                r.mpController->SetFlags(PlaybackController::eLooping);
                r.mpController->SetLength(1.0f);
                // An idle record contributes nothing, although its values already sit in the
                // mixers; Start and Envelopes raise it later.
                r.mpController->SetContribution(0.0f);
                r.mpController->SetPriority(11000);
                for (const Ptr<AnimationValueInterfaceBase> &v : mouths[size_t(p)]->mValues) {
                    // The lookup goes by joint name, value class and kind, so all phonemes and all
                    // their records share one mixer per joint. The cast holds because only mixers
                    // are ever added to mMixers.
                    auto *mixer = static_cast<AnimationMixerBase *>(
                        mMixers.FindValue(v->mName, v->GetValueClassDescription(), v->GetKind()));
                    if (mixer == nullptr) {
                        MetaOpCreateAnimMixerData made;
                        // The value's own class description makes the mixer, so its type follows
                        // from the value and is not named here.
                        PerformMetaOperation(nullptr, v->GetValueClassDescription(), nullptr, eMetaOpCreateAnimMixer,
                                             nullptr, &made);
                        mixer = made.mpResult;
                        mixer->mName = v->mName;
                        mixer->mFlags |= v->mFlags;
                        mMixers.mValues.Add(Ptr<AnimationValueInterfaceBase>(mixer));
                    }
                    // Runs for every record, whether the mixer was found or just made. With four
                    // phonemes of eight records, the jaw mixer ends up with 32 values, each
                    // weighted through its own record's controller.
                    mixer->AddValue(r.mpController.get(), v, 1.0f, AnimationValueAddRange{});
                }
            }
        }
    }
    // Starts the first idle record of phoneme p. If all of them are sounding, the loop runs out
    // and the key starts nothing; no record is cut short or added.
    void Start(int p) {
        for (HandRecord &r : mRecords[p]) {
            if (r.mbActive)
                continue;
            r.mbActive = true;
            r.mTime = 0.0f;
            r.mFadeIn = r.mHold = r.mFadeOut = kSegment;
            r.mTarget = 1.0f;
            r.mpController->Play();
            // Each start gets a priority 100 above the one before (11100, 11200, ...), so a later
            // key outranks those still sounding. Idle records stay at 11000, below them all.
            r.mpController->SetPriority(mNextPriority);
            mNextPriority += 100;
            mActive.push_back(&r);
            return;
        }
    }
    // Sets the contribution of each sounding record from its current time, then advances that time
    // by dt. A new record is therefore first evaluated at time 0, where its contribution is 0.
    void Envelopes(float dt) {
        size_t kept = 0;
        for (HandRecord *r : mActive) {
            const float total = r->mFadeIn + r->mHold + r->mFadeOut, t = r->mTime, T = r->mTarget;
            if (t < total) {
                float u, p0, p1, p2, p3;
                // Picks the segment and the four curve points around it. The strict comparisons
                // skip a segment of length zero, so none of the three divisions can divide by
                // zero.
                if (t < r->mFadeIn)
                    u = t / r->mFadeIn, p0 = 0, p1 = 0, p2 = T, p3 = T;
                else if (t < r->mFadeIn + r->mHold)
                    u = (t - r->mFadeIn) / r->mHold, p0 = 0, p1 = T, p2 = T, p3 = 0;
                else
                    u = (t - r->mFadeIn - r->mHold) / r->mFadeOut, p0 = T, p1 = T, p2 = 0, p3 = 0;
                u = u < 0 ? 0 : (u > 1 ? 1 : u);
                // Catmull-Rom between p1 and p2 as a cubic in u. With T = 1 the fade-in at u = 0.5
                // has a3 = -1, a2 = 1.5, a1 = 0.5 and gives 0.5. The hold has a3 = 0, a2 = -0.5,
                // a1 = 0.5 and bulges to 1.125 at its middle, so contributions can exceed the
                // target.
                const float a3 = -0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3;
                const float a2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
                const float a1 = -0.5f * p0 + 0.5f * p2;
                r->mpController->SetContribution(((a3 * u + a2) * u + a1) * u + p1);
                r->mTime = t + dt;
            }
            // Tests the time just advanced, so the step that reaches the end also releases the
            // record, and the 0 written here replaces the contribution set a moment before.
            if (r->mTime >= total) {
                r->mpController->Stop();
                r->mpController->SetContribution(0.0f);
                r->mpController->SetPriority(11000);
                r->mbActive = false;
            } else {
                // Compacts in place: kept never passes the element being read, so nothing unread
                // is overwritten and the starting order is preserved.
                mActive[kept++] = r;
            }
        }
        mActive.resize(kept);
        // Priorities restart only when nothing sounds; an earlier restart could place a new key
        // below records still active.
        if (mActive.empty())
            mNextPriority = 11100;
    }
};

// Both benchmarks step every controller of the world (the frame pass walks them all), so the
// module's and the hand-kept records exist side by side from the start.
struct LipWorld : bench_world::AgentScene {
    // The mouths are indexed by phoneme and read by each HandAgent constructor. The modules are
    // plain pointers found on the scene's agents, while the hands are owned here and deleted in
    // the destructor.
    std::vector<Animation *> mouths;
    std::vector<LipSync *> modules;
    std::vector<HandAgent *> hands;

    LipWorld() : AgentScene(true) {
        auto *table = new PhonemeTable();
        table->mName = "bench.ptable";
        for (int p = 0; p < kPhonemes; ++p) {
            Animation *anim = MouthAnimation(p);
            const std::string name = std::string("bench_") + kPhonemeNames[p] + ".anm";
            // The animation is cached under the same name from which its handle is made on the
            // next lines, so the table's entry refers to this object.
            cache.AddCachedObject<Animation>(String(name.c_str()), anim);
            mouths.push_back(anim);
            table->SetAnimation(Symbol(kPhonemeNames[p]), Handle<Animation>(String(name.c_str())));
        }
        cache.AddCachedObject<PhonemeTable>(String("bench.ptable"), table);
        PropertySet module;
        // The module's property set declares the keys with empty defaults; the talker class then
        // overrides the table with bench.ptable.
        module.SetKeyValue<PhonemeKey>(Symbol("Phoneme"), PhonemeKey());
        module.SetKeyValue<Handle<PhonemeTable>>(Symbol("Phoneme Table"), Handle<PhonemeTable>());
        module.SetKeyValue<bool>(Symbol("Phoneme Enable"), true);
        const Handle<PropertySet> talker =
            WriteClass(module, LipSync::kModuleFileName, "bench_talker.prop", [](PropertySet &agentClass) {
                agentClass.SetKeyValue<Handle<PhonemeTable>>(Symbol("Phoneme Table"),
                                                             Handle<PhonemeTable>(String("bench.ptable")));
            });
        // An agent without a node object of type LipSync is left out silently; Valid() notices
        // this by the count.
        if (Open("lipbench.scene", talker, bench_world::AgentNames("talker", kAgents))) {
            for (int i = 0; i < kAgents; ++i)
                if (Agent *a = Agent::FindAgent(Symbol(("talker" + std::to_string(i)).c_str())))
                    if (LipSync *l = a->mpNode->GetObjData<LipSync>(Symbol(), false))
                        modules.push_back(l);
        }
        // Eight records per phoneme make 4 * 8 + 1 = 33 controllers an agent and 330 for the
        // world, and UpdateAll steps them in both benchmarks.
        for (int i = 0; i < kAgents; ++i)
            hands.push_back(new HandAgent(mouths, 8));
    }
    // The hand-kept agents go before the scene and its controllers are torn down.
    ~LipWorld() {
        for (HandAgent *hand : hands)
            delete hand;
        hands.clear();
    }
    // Checks the count as well as the tables, since ModuleFrames calls through GetCurrentTable()
    // without a test of its own.
    bool Valid() const {
        if (int(modules.size()) != kAgents)
            return false;
        for (LipSync *l : modules)
            if (l->GetCurrentTable() == nullptr)
                return false;
        return true;
    }
};

LipWorld &World() {
    return bench_world::HeldWorld<LipWorld>();
}

void Tick() { bench_world::NextFrame(16); }

// ---- The module ----------------------------------------------------------------------------------

float ModuleFrames(LipWorld &world, int &keyCounter, ComputedValue<Transform> &out) {
    float sum = 0.0f;
    for (int f = 0; f < kFrames; ++f) {
        Tick();
        // In frame 0 the first agent gets counters 0, 1, 2 (AA, EE, MM) and the second 3, 4, 5
        // (Default, AA, EE). A pass sends 20000 keys, a multiple of four, so each pass starts at
        // AA again.
        for (LipSync *l : world.modules)
            for (int k = KeysInFrame(f); k > 0; --k, ++keyCounter)
                l->OnPhonemeChanged(
                    PhonemeKey(Symbol(kPhonemeNames[keyCounter % kPhonemes]), kSegment, kSegment, kSegment, 1.0f));
        PlaybackController::UpdateAll(kStep, kStep);
        for (LipSync *l : world.modules)
            l->PeriodicCall();
        for (LipSync *l : world.modules)
            sum += ReadMixers(l->GetCurrentTable()->GetMixers().mValues, out);
    }
    return sum;
}

void BM_LipSyncFrames(benchmark::State &state) {
    LipWorld &world = World();
    if (!world.Valid()) {
        state.SkipWithError("the lip-sync world could not be built");
        return;
    }
    int keyCounter = 0;
    ComputedValue<Transform> out;
    benchmark::DoNotOptimize(ModuleFrames(world, keyCounter, out)); // warm-up
    // Both baselines are taken after the warm-up. The counters later report totals over all timed
    // iterations, not a figure per iteration.
    const uint64_t calls = Heap::GetThreadCallCount();
    const int32_t controllers = PlaybackController::GetCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(ModuleFrames(world, keyCounter, out));
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    state.counters["new_controllers"] = double(PlaybackController::GetCount() - controllers);
    // One item is one agent in one frame, 6000 an iteration, in both benchmarks.
    state.SetItemsProcessed(state.iterations() * kFrames * kAgents);
    SetAnchor(state, "BM_LipSyncHandEnvelope");
}
BENCHMARK(BM_LipSyncFrames)->Unit(benchmark::kMillisecond);

// ---- By hand -----------------------------------------------------------------------------------------

void BM_LipSyncHandEnvelope(benchmark::State &state) {
    LipWorld &world = World();
    if (!world.Valid()) {
        state.SkipWithError("the lip-sync world could not be built");
        return;
    }
    std::vector<HandAgent *> *hands = &world.hands;
    int keyCounter = 0;
    ComputedValue<Transform> out;
    // Mirrors ModuleFrames step by step, so a change to the order or the keys there has to be made
    // here too.
    auto frames = [&] {
        float sum = 0.0f;
        for (int f = 0; f < kFrames; ++f) {
            Tick();
            for (HandAgent *a : *hands)
                for (int k = KeysInFrame(f); k > 0; --k, ++keyCounter)
                    a->Start(keyCounter % kPhonemes);
            PlaybackController::UpdateAll(kStep, kStep);
            // The controllers above get kStep, but the envelopes take their step from FrameTimer.
            // They must run before the reads below, which would otherwise see the previous frame's
            // contributions.
            for (HandAgent *a : *hands)
                a->Envelopes(FrameTimer::Get().GetFrameTime());
            for (HandAgent *a : *hands)
                sum += ReadMixers(a->mMixers.mValues, out);
        }
        return sum;
    };
    benchmark::DoNotOptimize(frames()); // warm-up
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(frames());
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    state.SetItemsProcessed(state.iterations() * kFrames * kAgents);
}
BENCHMARK(BM_LipSyncHandEnvelope)->Unit(benchmark::kMillisecond);

} // namespace
