// Playback controller and object owner speed, each beside its anchor in the same run:
//  - the frame pass over 10,000 controllers (100 agents x 100: a root, 9 children and 90
//    grandchildren each, all looping on their own clocks, a quarter of the controllers (all of them
//    grandchildren) fading linearly); anchor: a hand-written pass over plain arrays that makes every
//    check and store the engine's pass makes (the flags, the length, the root's scene, the fade
//    through the parent's weight to the live weight and its listeners, the wrap with its loop
//    count and fade start, the time's checks, the count) (goal: at most 2 times its time;
//    "heap_calls" counts engine-heap calls in the timed frames, goal 0). The first anchor, kept
//    beside it for the record (".../plain"), only advances, wraps and fades a bare clock;
//  - SetContribution on a playing root with 60 children of two mixer records each, alternating
//    two values and repeating each once (the repeat must tell nobody); anchor: the same pushes
//    over plain arrays calling the same records (goal: at most 1.5 times; "notifications" per
//    iteration must equal the real changes, 240);
//  - ObjOwner::GetObjData among 8 attachments (8 types), each looked up in turn; anchor: a linear
//    scan of a std::array of (type, name, object) (goal: at most 1.2 times).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/ObjOwner.h"
#include "Core/Heap.h"
#include "bench/BenchAnchor.h"

namespace {

using PC = PlaybackController;

constexpr int kAgents = 100;
constexpr int kPerAgent = 100; // 1 root, 9 children, 90 grandchildren
constexpr float kStep = 1.0f / 60.0f;

float LengthOf(int i) { return 1.0f + 0.25f * static_cast<float>(i % 7); }
// Which controllers fade: 25 of the 90 grandchildren of each agent (a quarter of all), so that
// no fade pushes its contribution down a tree.
bool Fades(int i) {
    const int inAgent = i % kPerAgent;
    if (inAgent == 0 || (inAgent - 1) % 11 == 0)
        return false; // the root and the children
    const int leaf = (inAgent - 1) / 11 * 10 + ((inAgent - 1) % 11 - 1);
    return leaf % 18 < 5;
}

// ---- The frame pass ---------------------------------------------------------------------------

void BM_ControllerUpdateAll10k(benchmark::State &state, const char *anchor) {
    PC::KillAll();
    std::vector<Ptr<PC>> held;
    held.reserve(kAgents * kPerAgent);
    int index = 0;
    auto make = [&](PC *parent) {
        Ptr<PC> c(PC::New());
        c->SetLength(LengthOf(index));
        c->SetFlags(PC::eLooping);
        c->SetTime(0.01f * static_cast<float>(index % 97));
        if (parent != nullptr)
            c->SetParent(parent);
        if (Fades(index))
            c->FadeTo(1.0e6f, 0.2f, 0.9f, false, PC::eFadeLinear);
        c->SetPlaying(true);
        ++index;
        held.push_back(c);
        return c.get();
    };
    for (int agent = 0; agent < kAgents; ++agent) {
        PC *root = make(nullptr);
        for (int child = 0; child < 9; ++child) {
            PC *mid = make(root);
            for (int leaf = 0; leaf < 10; ++leaf)
                make(mid);
        }
    }
    PC::UpdateAll(kStep, kStep); // settles
    uint64_t calls = 0;
    for (auto _ : state) {
        const uint64_t before = Heap::GetThreadCallCount();
        PC::UpdateAll(kStep, kStep);
        calls += Heap::GetThreadCallCount() - before;
    }
    state.counters["heap_calls"] = static_cast<double>(calls);
    state.counters["controllers"] = PC::GetCount();
    SetAnchor(state, anchor);
    held.clear();
    PC::KillAll();
}
BENCHMARK_CAPTURE(BM_ControllerUpdateAll10k, fair, "BM_ControllerUpdateAnchorFair")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ControllerUpdateAll10k, plain, "BM_ControllerUpdateAnchorArray")->Unit(benchmark::kMicrosecond);

// The same clocks in a plain array: advance by the step, fade linearly, wrap a looping time.
void BM_ControllerUpdateAnchorArray(benchmark::State &state) {
    struct Clock {
        float time, length, scale, contribution, from, to, duration;
        int32_t loops;
        bool fading;
    };
    std::vector<Clock> clocks(kAgents * kPerAgent);
    for (int i = 0; i < static_cast<int>(clocks.size()); ++i)
        clocks[i] = Clock{0.01f * static_cast<float>(i % 97), LengthOf(i), 1.0f, Fades(i) ? 0.2f : 1.0f,
                          0.2f, 0.9f, 1.0e6f, 0, Fades(i)};
    for (auto _ : state) {
        for (Clock &c : clocks) {
            float t = c.time + kStep * c.scale;
            if (c.fading) {
                float v = c.contribution + kStep * (c.to - c.from) / c.duration;
                c.contribution = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
            }
            if (t > c.length) {
                float rest = std::fmod(t, c.length);
                c.loops += static_cast<int32_t>((t - rest) / c.length);
                t = rest;
            }
            c.time = t;
        }
        benchmark::DoNotOptimize(clocks.data());
    }
    state.counters["controllers"] = static_cast<double>(clocks.size());
}
BENCHMARK(BM_ControllerUpdateAnchorArray)->Unit(benchmark::kMicrosecond);

// The engine's pass by hand over plain arrays: per clock the same flag tests (the pass's real-time
// step, the first frame and the end, playing and not paused), the length's check, the root's
// scene (none), the linear fade through the parent's effective weight to the live weight and
// a walk of its (empty) listener list, the in-range store or the wrap (folded lengths, the
// saturating loop count, the fade start moved back, the time's clamp and finite check), the
// synced children's count and the reference count.
void BM_ControllerUpdateAnchorFair(benchmark::State &state) {
    enum : uint32_t { kJustStarted = 0x4, kEndReached = 0x8, kPlaying = 0x10, kPaused = 0x20, kLooping = 0x40,
                      kSynced = 0x80, kNoAdvance = 0x2, kFade = 0x400, kRealTime = 0x8000, kActive = 0x1000000 };
    struct Clock {
        void *owner;
        int32_t root, parent;
        uint32_t flags;
        int32_t refs;
        float length, current, time, scale, effective, contribution, live;
        int32_t synced;
        float fadeStart, fadeDuration, from, to;
        int32_t curve, loops;
    };
    struct Listener {
        Listener *next;
    };
    const int count = kAgents * kPerAgent;
    std::vector<Clock> clocks(count);
    std::vector<const float *> rootScenes(count, nullptr); // no scene scales any tree
    std::vector<Listener *> listeners(count, nullptr);
    int owners = 0;
    for (int i = 0; i < count; ++i) {
        const int inAgent = i % kPerAgent, agent = i / kPerAgent * kPerAgent;
        const int parent = inAgent == 0 ? -1 : ((inAgent - 1) % 11 == 0 ? agent : agent + 1 + (inAgent - 1) / 11 * 11);
        clocks[i] = Clock{&owners, agent, parent, kPlaying | kLooping | kActive | (Fades(i) ? kFade : 0u), 1,
                          LengthOf(i), 0.01f * static_cast<float>(i % 97), 0.01f * static_cast<float>(i % 97),
                          1.0f, Fades(i) ? 0.2f : 1.0f, Fades(i) ? 0.2f : 1.0f, Fades(i) ? 0.2f : 1.0f, 0,
                          0.0f, 1.0e6f, 0.2f, 0.9f, 0, 0};
    }
    const float gameStep = kStep, realStep = kStep;
    for (auto _ : state) {
        const int handled = count;
        for (int i = 0; i < count; ++i) {
            Clock &c = clocks[i];
            if (c.owner == nullptr)
                continue;
            const float frameStep = (c.flags & kRealTime) != 0 ? realStep : gameStep;
            if (i < handled && frameStep > 0.0f) {
                if ((c.flags & kJustStarted) != 0) {
                    c.flags &= ~kJustStarted;
                } else if ((c.flags & kEndReached) != 0) {
                    c.flags &= ~kEndReached; // not reached here
                } else if ((c.flags & (kPlaying | kPaused | kNoAdvance)) == kPlaying && c.length >= 0.0001f) {
                    const float sceneScale = rootScenes[c.root] != nullptr ? *rootScenes[c.root] : 1.0f;
                    const float step = (c.flags & kRealTime) != 0 ? realStep : gameStep;
                    float t = c.current + step * c.scale * sceneScale;
                    if ((c.flags & kFade) != 0) {
                        const bool rising = c.from < c.to;
                        float v = c.effective + gameStep * (c.to - c.from) / c.fadeDuration;
                        v = std::isnan(v) ? 0.0f : v;
                        c.contribution = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
                        const float parentWeight = c.parent >= 0 ? clocks[c.parent].effective : 1.0f;
                        float e = c.contribution * parentWeight;
                        e = std::isnan(e) ? 0.0f : e;
                        if (e != c.effective) {
                            c.effective = e;
                            if ((c.flags & kActive) != 0 && e != c.live) {
                                c.live = e;
                                for (Listener *l = listeners[i]; l != nullptr; l = l->next)
                                    benchmark::DoNotOptimize(l);
                            }
                        }
                        if (rising ? c.effective >= c.to : c.effective <= c.to)
                            c.flags &= ~kFade; // not reached here
                    }
                    if (t >= 0.0f && t <= c.length) {
                        c.time = t;
                        if ((c.flags & kSynced) == 0 && t != c.current) {
                            c.current = t;
                            if (c.synced > 0)
                                benchmark::DoNotOptimize(c.synced);
                        }
                    } else if ((c.flags & kLooping) != 0 && std::isfinite(t) && c.scale > 0.0f && t > c.length) {
                        float rest = std::fmod(t, c.length);
                        if (rest == 0.0f)
                            rest = c.length;
                        const double folded = std::nearbyint((static_cast<double>(t) - rest) / c.length);
                        const double loops = static_cast<double>(c.loops) + folded;
                        c.loops = loops >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(loops);
                        c.fadeStart -= static_cast<float>(folded * c.length);
                        t = rest;
                        if (c.length > 0.0f)
                            t = t < 0.0f ? 0.0f : (t > c.length ? c.length : t);
                        c.time = std::isfinite(t) ? t : 0.0f;
                        if ((c.flags & kSynced) == 0 && c.time != c.current) {
                            c.current = c.time;
                            if (c.synced > 0)
                                benchmark::DoNotOptimize(c.synced);
                        }
                    }
                }
                if (c.owner == nullptr)
                    continue;
            }
            if (c.refs == 0)
                c.owner = nullptr;
        }
        benchmark::DoNotOptimize(clocks.data());
    }
    state.counters["controllers"] = static_cast<double>(clocks.size());
}
BENCHMARK(BM_ControllerUpdateAnchorFair)->Unit(benchmark::kMicrosecond);

// ---- Contribution pushes ----------------------------------------------------------------------

// A mixer record that counts what it hears. Its functions are not inlined anywhere: the engine
// reaches records through their interface, and the anchor must pay the same calls.
class CountingRecord : public PlaybackControllerListener {
public:
    __attribute__((noinline)) void ContributionChanged(float, float) override { ++sCount; }
    __attribute__((noinline)) void PriorityChanged(int32_t, int32_t) override { ++sCount; }
    __attribute__((noinline)) void AdditiveMixChanged(float, float) override { ++sCount; }
    static inline int64_t sCount = 0;
};

constexpr int kChildren = 60;

void BM_ControllerSetContribution60(benchmark::State &state) {
    PC::KillAll();
    Ptr<PC> root(PC::New());
    root->SetLength(10.0f);
    std::vector<Ptr<PC>> children;
    std::vector<CountingRecord> records(kChildren * 2);
    for (int i = 0; i < kChildren; ++i) {
        Ptr<PC> child(PC::New());
        child->SetLength(10.0f);
        child->SetContribution(0.5f + 0.005f * static_cast<float>(i));
        child->SetParent(root);
        child->AddMixerListener(&records[2 * i]);
        child->AddMixerListener(&records[2 * i + 1]);
        children.push_back(child);
    }
    root->Play();
    CountingRecord::sCount = 0;
    for (auto _ : state) {
        root->SetContribution(0.5f);
        root->SetContribution(0.5f); // no change: nobody hears of it
        root->SetContribution(0.75f);
        root->SetContribution(0.75f);
    }
    const double perIteration = static_cast<double>(CountingRecord::sCount) / static_cast<double>(state.iterations());
    state.counters["notifications"] = perIteration;
    if (perIteration != 2.0 * kChildren * 2.0)
        state.SkipWithError("notifications differ from the real changes");
    SetAnchor(state, "BM_ControllerSetContributionAnchorArrays");
    for (int i = 0; i < kChildren; ++i) {
        children[i]->RemoveMixerListener(&records[2 * i]);
        children[i]->RemoveMixerListener(&records[2 * i + 1]);
    }
    children.clear();
    root->Stop();
    root = nullptr;
    PC::KillAll();
}
BENCHMARK(BM_ControllerSetContribution60);

// The same pushes over plain arrays: the root's value times each child's own contribution, kept
// when unchanged, else stored and told to the child's two records.
void BM_ControllerSetContributionAnchorArrays(benchmark::State &state) {
    std::vector<float> own(kChildren), effective(kChildren, 0.0f), live(kChildren, 0.0f);
    std::vector<CountingRecord> records(kChildren * 2);
    std::vector<PlaybackControllerListener *> listeners;
    for (CountingRecord &r : records)
        listeners.push_back(&r);
    for (int i = 0; i < kChildren; ++i)
        own[i] = 0.5f + 0.005f * static_cast<float>(i);
    float rootContribution = 1.0f;
    auto push = [&](float value) {
        if (value == rootContribution)
            return;
        rootContribution = value;
        for (int i = 0; i < kChildren; ++i) {
            const float e = value * own[i];
            if (e == effective[i])
                continue;
            effective[i] = e;
            const float old = live[i];
            live[i] = e;
            listeners[2 * i]->ContributionChanged(old, e);
            listeners[2 * i + 1]->ContributionChanged(old, e);
        }
    };
    CountingRecord::sCount = 0;
    for (auto _ : state) {
        push(0.5f);
        push(0.5f);
        push(0.75f);
        push(0.75f);
        benchmark::DoNotOptimize(live.data());
    }
    state.counters["notifications"] =
        static_cast<double>(CountingRecord::sCount) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ControllerSetContributionAnchorArrays);

// ---- Object owners ----------------------------------------------------------------------------

#define BENCH_MODULE(N)                                                                                              \
    struct BenchModule##N {                                                                                          \
        static constexpr const char kMetaTypeName[] = "class BenchModule" #N;                                        \
        int mValue = N;                                                                                              \
    };
BENCH_MODULE(0)
BENCH_MODULE(1)
BENCH_MODULE(2)
BENCH_MODULE(3)
BENCH_MODULE(4)
BENCH_MODULE(5)
BENCH_MODULE(6)
BENCH_MODULE(7)
#undef BENCH_MODULE

std::array<MetaClassDescription *, 8> ModuleTypes() {
    return {GetMetaClassDescription<BenchModule0>(), GetMetaClassDescription<BenchModule1>(),
            GetMetaClassDescription<BenchModule2>(), GetMetaClassDescription<BenchModule3>(),
            GetMetaClassDescription<BenchModule4>(), GetMetaClassDescription<BenchModule5>(),
            GetMetaClassDescription<BenchModule6>(), GetMetaClassDescription<BenchModule7>()};
}

void BM_ObjOwnerGetObjData8(benchmark::State &state) {
    const std::array<MetaClassDescription *, 8> types = ModuleTypes();
    ObjOwner owner;
    for (MetaClassDescription *type : types)
        owner.AddObjData(type->New(), type, Symbol());
    const Symbol name;
    for (auto _ : state) {
        for (MetaClassDescription *type : types)
            benchmark::DoNotOptimize(owner.GetObjData(type, name, false));
    }
    state.SetItemsProcessed(state.iterations() * 8);
    SetAnchor(state, "BM_ObjOwnerAnchorArrayScan");
}
BENCHMARK(BM_ObjOwnerGetObjData8);

void BM_ObjOwnerAnchorArrayScan(benchmark::State &state) {
    struct Entry {
        MetaClassDescription *type;
        Symbol name;
        void *object;
    };
    const std::array<MetaClassDescription *, 8> types = ModuleTypes();
    std::array<Entry, 8> entries;
    std::array<int, 8> objects{};
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = Entry{types[i], Symbol(), &objects[i]};
    const Symbol name;
    for (auto _ : state) {
        for (MetaClassDescription *type : types) {
            void *found = nullptr;
            for (const Entry &e : entries) {
                if (e.type == type && e.name == name) {
                    found = e.object;
                    break;
                }
            }
            benchmark::DoNotOptimize(found);
        }
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_ObjOwnerAnchorArrayScan);

} // namespace
