// Animation mixer speed, each beside its anchor in the same run:
//  - one read of a Transform mixer of 1, 4 and 16 constant records over 1, 2 and 4 priority
//    levels (every level but the lowest below full weight, so the walk visits them all); anchor:
//    a hand-written weighted blend of the same samples kept in a priority-sorted array (level
//    sums, then the fold with glm::slerp and glm::mix) (goal: at most 1.5 times at 1 record, 2
//    times at 16; "heap_calls" counts engine-heap calls in the timed reads, goal 0);
//  - the bone load of 100 agents x 60 bones x 3 values: 18,000 Transform mixers of 3 records in
//    2 levels, each read once per iteration; anchor: records by hand, the engine's work on each
//    (a list of records per mixer carrying the weight, priority and mix, each value sampled
//    through its interface at its clock's time, the weight checks, both channels' level sums,
//    the fold) (goal: at most 1.5 times); the first anchor, the bare blend of 18,000 sorted
//    arrays, stays beside it for the record (".../plain");
//  - the position mixer on 5,000 vertices over 3 levels; anchor: a hand-written copy of the
//    lowest level and lerps of the two above over float arrays (goal: at most 1.3 times).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Playback/PlaybackController.h"
#include "Animation/Mixers/AnimationMixer.h"
#include "Animation/Mixers/VertexSampleMixer.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Heap.h"
#include "bench/BenchAnchor.h"
#include "bench/HandMixer.h"

namespace {

using namespace hand_mixer;
using PC = PlaybackController;

struct Sample {
    int32_t priority;
    float weight;
    glm::quat rot;
    glm::vec3 trans;
};

// The samples of one mixer: `records` spread over `levels` priorities, highest first; each level
// but the lowest at weight 0.5 (not full), the lowest at 1.0.
std::vector<Sample> MakeSamples(int records, int levels, int seed) {
    std::vector<Sample> s;
    for (int i = 0; i < records; ++i) {
        const int level = i * levels / records;
        const float a = 0.1f * float(seed % 13 + i), b = 0.05f * float(seed % 7 + 2 * i);
        glm::quat q = glm::normalize(glm::quat(1.0f, a, b, 0.3f));
        s.push_back({100 - 10 * level, level == levels - 1 ? 1.0f : 0.5f, q, glm::vec3(a, b, 1.0f)});
    }
    std::stable_sort(s.begin(), s.end(), [](const Sample &x, const Sample &y) { return x.priority > y.priority; });
    return s;
}

// The anchor: level sums of the sorted array, then the fold from the lowest level up.
struct HandBlend {
    glm::quat rot;
    glm::vec3 trans;
    float weight;
};
HandBlend Blend(const std::vector<Sample> &s) {
    HandBlend levels[16];
    int count = 0;
    for (size_t i = 0; i < s.size();) {
        size_t j = i;
        float sum = 0.0f, largest = 0.0f;
        while (j < s.size() && s[j].priority == s[i].priority) {
            sum += s[j].weight;
            largest = std::max(largest, s[j].weight);
            ++j;
        }
        const float inv = 1.0f / std::max(sum, 0.000001f);
        glm::quat q(0.0f, 0.0f, 0.0f, 0.0f);
        glm::vec3 t(0.0f);
        for (size_t k = i; k < j; ++k) {
            glm::quat c = s[k].rot * (s[k].weight * inv);
            if (glm::dot(q, c) < 0.0f)
                c = -c;
            q = q + c;
            t += s[k].trans * (s[k].weight * inv);
        }
        levels[count++] = {q, t, largest};
        i = j;
        if (largest > 0.99999f)
            break;
    }
    float g = 0.0f;
    for (int l = 0; l < count; ++l)
        g = std::max(g, levels[l].weight);
    const float invG = 1.0f / std::max(g, 0.000001f);
    HandBlend r = levels[count - 1];
    for (int l = count - 2; l >= 0; --l) {
        const float t = levels[l].weight * invG;
        r.trans = glm::mix(r.trans, levels[l].trans, t);
        r.rot = glm::slerp(r.rot, levels[l].rot, t);
    }
    r.rot = glm::normalize(r.rot);
    r.weight = g;
    return r;
}

// The engine side: mixers of constant transform values, each under its own controller.
class MixerSet {
public:
    ~MixerSet() {
        mMixers.clear();
        mValues.clear();
        mControllers.clear();
        PC::KillAll();
    }
    AnimationMixer<Transform> *Make(const std::vector<Sample> &samples) {
        AnimationMixer<Transform> *m = AnimationMixer<Transform>::CreateMixer(0);
        mMixers.emplace_back(m);
        for (const Sample &s : samples) {
            Transform t;
            t.mRot = Quaternion(s.rot.x, s.rot.y, s.rot.z, s.rot.w);
            t.mTrans = Vector3(s.trans.x, s.trans.y, s.trans.z);
            auto *v = new SingleValue<Transform>(t);
            mValues.emplace_back(v);
            Ptr<PC> c(PC::New());
            c->SetLength(1.0f);
            c->SetContribution(s.weight);
            c->SetActive(true, true);
            c->SetPriority(s.priority);
            m->AddValue(c.get(), Ptr<AnimationValueInterfaceBase>(v), 1.0f, AnimationValueAddRange());
            mControllers.push_back(c);
        }
        return m;
    }

private:
    std::vector<Ptr<PC>> mControllers;
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> mValues;
    std::vector<std::unique_ptr<AnimationMixerBase>> mMixers;
};

int LevelsFor(int records) { return records == 1 ? 1 : records == 4 ? 2 : 4; }

void BM_TransformMixerRead(benchmark::State &state) {
    const int records = int(state.range(0));
    MixerSet set;
    AnimationMixer<Transform> *m = set.Make(MakeSamples(records, LevelsFor(records), 1));
    ComputedValue<Transform> out;
    m->ComputeValue(&out, 0.0f, 1.0f);
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state) {
        m->ComputeValue(&out, 0.0f, 1.0f);
        benchmark::DoNotOptimize(out);
    }
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    SetAnchor(state, "BM_TransformHandBlend/" + std::to_string(records));
}
BENCHMARK(BM_TransformMixerRead)->Arg(1)->Arg(4)->Arg(16);

void BM_TransformHandBlend(benchmark::State &state) {
    const int records = int(state.range(0));
    const std::vector<Sample> samples = MakeSamples(records, LevelsFor(records), 1);
    for (auto _ : state) {
        HandBlend r = Blend(samples);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_TransformHandBlend)->Arg(1)->Arg(4)->Arg(16);

constexpr int kBoneMixers = 100 * 60 * 3;

void BM_BoneLoadMixers(benchmark::State &state, const char *anchor) {
    MixerSet set;
    std::vector<AnimationMixer<Transform> *> mixers;
    mixers.reserve(kBoneMixers);
    for (int i = 0; i < kBoneMixers; ++i)
        mixers.push_back(set.Make(MakeSamples(3, 2, i)));
    ComputedValue<Transform> out;
    for (auto _ : state) {
        for (AnimationMixer<Transform> *m : mixers) {
            m->ComputeValue(&out, 0.0f, 1.0f);
            benchmark::DoNotOptimize(out);
        }
    }
    SetAnchor(state, anchor);
}
BENCHMARK_CAPTURE(BM_BoneLoadMixers, fair, "BM_BoneLoadHandRecords")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BoneLoadMixers, plain, "BM_BoneLoadHandBlend")->Unit(benchmark::kMicrosecond);

void BM_BoneLoadHandBlend(benchmark::State &state) {
    std::vector<std::vector<Sample>> all;
    all.reserve(kBoneMixers);
    for (int i = 0; i < kBoneMixers; ++i)
        all.push_back(MakeSamples(3, 2, i));
    for (auto _ : state) {
        for (const std::vector<Sample> &s : all) {
            HandBlend r = Blend(s);
            benchmark::DoNotOptimize(r);
        }
    }
}
BENCHMARK(BM_BoneLoadHandBlend)->Unit(benchmark::kMicrosecond);

void BM_BoneLoadHandRecords(benchmark::State &state) {
    std::vector<HandMixer> mixers(kBoneMixers);
    std::vector<std::unique_ptr<HandRecord>> records;
    std::vector<std::unique_ptr<HandValue>> values;
    std::vector<std::unique_ptr<HandClock>> clocks;
    for (int i = 0; i < kBoneMixers; ++i) {
        HandRecord **link = &mixers[i].first;
        for (const Sample &s : MakeSamples(3, 2, i)) {
            clocks.push_back(std::make_unique<HandClock>());
            values.push_back(std::make_unique<HandConstant>(s.rot, s.trans));
            records.push_back(std::make_unique<HandRecord>(
                HandRecord{nullptr, clocks.back().get(), values.back().get(), s.weight, 1.0f, 1.0f, s.priority, 0}));
            *link = records.back().get();
            link = &records.back()->next;
            ++mixers[i].count;
        }
    }
    for (auto _ : state) {
        for (const HandMixer &m : mixers) {
            HandResult r = ComputeByHand(m);
            benchmark::DoNotOptimize(r);
        }
    }
}
BENCHMARK(BM_BoneLoadHandRecords)->Unit(benchmark::kMicrosecond);

constexpr int kVertices = 5000;

std::vector<float> Positions(int seed) {
    std::vector<float> p(3 * kVertices);
    for (int i = 0; i < 3 * kVertices; ++i)
        p[size_t(i)] = 0.001f * float((i * 7 + seed * 13) % 1000);
    return p;
}

void BM_PositionMixer5000(benchmark::State &state) {
    AnimationMixer<K7PositionSample> *m = AnimationMixer<K7PositionSample>::CreateMixer(0);
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> values;
    std::vector<Ptr<PC>> controllers;
    const float weights[3] = {0.5f, 0.25f, 1.0f};
    for (int level = 0; level < 3; ++level) {
        const std::vector<float> p = Positions(level);
        K7PositionSample sample(K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator));
        sample.GetSampleData()->Resize(kVertices);
        std::memcpy(sample.GetSampleData()->GetItemMutable(0), p.data(), p.size() * sizeof(float));
        auto *v = new SingleValue<K7PositionSample>(sample);
        values.emplace_back(v);
        Ptr<PC> c(PC::New());
        c->SetLength(1.0f);
        c->SetContribution(weights[level]);
        c->SetActive(true, true);
        c->SetPriority(30 - 10 * level);
        m->AddValue(c.get(), Ptr<AnimationValueInterfaceBase>(v), 1.0f, AnimationValueAddRange());
        controllers.push_back(c);
    }
    ComputedValue<K7PositionSample> out;
    m->ComputeValue(&out, 0.0f, 1.0f);
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state) {
        m->ComputeValue(&out, 0.0f, 1.0f);
        benchmark::DoNotOptimize(out.mValue.GetSampleData()->GetItem(0));
    }
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    SetAnchor(state, "BM_PositionLerpHand5000");
    delete m;
    values.clear();
    controllers.clear();
    PC::KillAll();
}
BENCHMARK(BM_PositionMixer5000)->Unit(benchmark::kMicrosecond);

void BM_PositionLerpHand5000(benchmark::State &state) {
    const std::vector<float> top = Positions(0), middle = Positions(1), low = Positions(2);
    std::vector<float> out(3 * kVertices);
    const float g = 1.0f, tTop = 0.5f / g, tMiddle = 0.25f / g;
    for (auto _ : state) {
        std::memcpy(out.data(), low.data(), out.size() * sizeof(float));
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = out[i] + tMiddle * (middle[i] - out[i]);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = out[i] + tTop * (top[i] - out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PositionLerpHand5000)->Unit(benchmark::kMicrosecond);

} // namespace
