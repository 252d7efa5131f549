// Animated-value benchmarks. Keyframed tracks of 10,000 smooth keys (float, Vector3, Quaternion,
// Transform), each evaluated at 1,000,000 random times, beside a hand-written evaluation of the
// same keys in plain arrays (std::upper_bound, the same cubic, glm::catmullRom, glm::slerp); and
// the computed-value holders' round (operation 48, ComputeValue, ApplyTo, delete) for float and
// Transform beside the same steps on a ComputedValue<T> on the stack. The counter "heap_calls"
// is the number of engine-heap calls during the timed runs (the goal is 0).
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/spline.hpp>

#include "Animation/Values/KeyframedValue.h"
#include "Core/Heap.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaOperations.h"
#include "bench/BenchAnchor.h"

namespace {

// Each timed pass over a track makes kEvaluations evaluations, and every per-key array below holds
// kKeys entries, which the loops index without a bounds check.
constexpr int kKeys = 10000;
constexpr int kEvaluations = 1000000;

// The input both sides share. times rises strictly, and recips[i] is 1 / (times[i + 1] -
// times[i]), so an interval's fraction costs a multiplication instead of a division.
struct Keys {
    std::vector<float> times, recips;
    std::vector<float> floats;
    std::vector<Vector3> vectors;
    std::vector<Quaternion> rotations;
    std::vector<float> at; // the random times
};

// Built on the first call and kept. The fixed seed makes every benchmark of a run see the same
// keys and times. Callers fetch it before their timed loop, so building it is never measured.
const Keys &SampleKeys() {
    static const Keys keys = [] {
        Keys k;
        std::mt19937 random(11);
        std::uniform_real_distribution<float> step(0.01f, 0.1f), value(-10.0f, 10.0f), angle(-3.0f, 3.0f);
        float t = 0.0f;
        for (int i = 0; i < kKeys; ++i) {
            k.times.push_back(t);
            t += step(random);
            k.floats.push_back(value(random));
            k.vectors.emplace_back(value(random), value(random), value(random));
            // The axis is a unit vector (0.36 + 0.64 = 1).
            Quaternion q(Vector3(0.6f, 0.0f, 0.8f), angle(random));
            k.rotations.push_back(q);
        }
        // Needs a second pass, because each reciprocal depends on the next key's time. The last
        // key has no successor and gets 1.0, which Interval never reads: its lo is at most kKeys -
        // 2 when it returns true.
        for (int i = 0; i < kKeys; ++i)
            k.recips.push_back(i + 1 < kKeys ? 1.0f / (k.times[i + 1] - k.times[i]) : 1.0f);
        // Drawing between the first and last key keeps the evaluations on the interpolating path
        // rather than the ends.
        std::uniform_real_distribution<float> when(k.times.front(), k.times.back());
        for (int i = 0; i < kEvaluations; ++i)
            k.at.push_back(when(random));
        return k;
    }();
    return keys;
}

// Puts the shared times and the given values into an engine track; values must hold at least kKeys
// entries. The reciprocals are updated last, once every key's time is in place.
template <class T> KeyframedValue<T> SmoothTrack(const std::vector<T> &values) {
    const Keys &k = SampleKeys();
    KeyframedValue<T> track;
    for (int i = 0; i < kKeys; ++i) {
        auto *s = track.mSamples.Emplace();
        s->mTime = k.times[i];
        s->mTangentMode = eTangentSmooth;
        s->mValue = values[i];
    }
    track.UpdateReciprocals();
    return track;
}

std::vector<Transform> Poses() {
    const Keys &k = SampleKeys();
    std::vector<Transform> poses(kKeys);
    for (int i = 0; i < kKeys; ++i) {
        poses[i].mRot = k.rotations[i];
        poses[i].mTrans = k.vectors[i];
    }
    return poses;
}

// Times the engine's side: one iteration evaluates the track at all 1,000,000 times into a single
// reused record. The track is built before the loop, so its allocations stay out of heap_calls,
// which sums the thread's heap calls across the evaluations only.
template <class T> void RunTrack(benchmark::State &state, const std::vector<T> &values, const char *anchor) {
    KeyframedValue<T> track = SmoothTrack(values);
    const Keys &k = SampleKeys();
    ComputedValue<T> out;
    uint64_t calls = 0;
    for (auto _ : state) {
        const uint64_t before = Heap::GetThreadCallCount();
        for (float x : k.at) {
            track.ComputeValue(&out, x, 1.0f);
            benchmark::DoNotOptimize(out);
        }
        calls += Heap::GetThreadCallCount() - before;
    }
    state.counters["heap_calls"] = static_cast<double>(calls);
    state.SetItemsProcessed(state.iterations() * kEvaluations);
    SetAnchor(state, anchor);
}

// The anchor strings repeat the names of the hand-written benchmarks registered below, so rename
// both together.
void BM_KeyframedFloat(benchmark::State &state) { RunTrack(state, SampleKeys().floats, "BM_HandFloatTrack"); }
void BM_KeyframedVector3(benchmark::State &state) { RunTrack(state, SampleKeys().vectors, "BM_HandVector3Track"); }
void BM_KeyframedQuaternion(benchmark::State &state) {
    RunTrack(state, SampleKeys().rotations, "BM_HandQuaternionTrack");
}
void BM_KeyframedTransform(benchmark::State &state) { RunTrack(state, Poses(), "BM_HandTransformTrack"); }
BENCHMARK(BM_KeyframedFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyframedVector3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyframedQuaternion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyframedTransform)->Unit(benchmark::kMillisecond);

// --- The hand-written evaluation of the same smooth keys ---------------------------------------

// The interval of x: lo, hi and u; false (with the key in lo) before the first or from the last.
bool Interval(const Keys &k, float x, int &lo, int &hi, float &u) {
    // upper_bound finds the first key later than x, so a time exactly on a key opens that key's
    // interval. With times 0, 0.05, 0.12, 0.2 and x = 0.05, i is 2, giving lo = 1, hi = 2 and u =
    // 0.
    const int i = int(std::upper_bound(k.times.begin(), k.times.end(), x) - k.times.begin());
    if (i == 0 || i == kKeys) {
        lo = i == 0 ? 0 : kKeys - 1;
        // hi and u stay untouched here, so the caller must not use them.
        return false;
    }
    lo = i - 1;
    hi = i;
    u = (x - k.times[lo]) * k.recips[lo];
    return true;
}

// Catmull-Rom cubic in Horner form, running from p1 at u = 0 to p2 at u = 1, with p0 and p3
// shaping the slopes. For 0, 1, 3, 4 at u = 0.5: a = -1, b = 1.5, c = 1.5, and the result is 2.
float Cubic(float p0, float p1, float p2, float p3, float u) {
    const float a = -0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3;
    const float b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    const float c = -0.5f * p0 + 0.5f * p2;
    u = std::clamp(u, 0.0f, 1.0f);
    return ((a * u + b) * u + c) * u + p1;
}

// The same kind of curve for rotations, built from nested slerps. The outer two extrapolate: a1
// runs past p1 and a3 starts before p2. At u = 0 both a1 and a2 are the rotation p1, and at u = 1
// both a2 and a3 are p2, so the curve passes through the keys.
glm::quat Spline(const glm::quat &p0, const glm::quat &p1, const glm::quat &p2, const glm::quat &p3, float u) {
    u = std::clamp(u, 0.0f, 1.0f);
    const glm::quat a1 = glm::slerp(p0, p1, u + 1.0f), a2 = glm::slerp(p1, p2, u), a3 = glm::slerp(p2, p3, u - 1.0f);
    return glm::normalize(glm::slerp(glm::slerp(a1, a2, (u + 1.0f) * 0.5f), glm::slerp(a2, a3, u * 0.5f), u));
}

struct HandKeys {
    std::vector<glm::vec3> vectors;
    std::vector<glm::quat> rotations;
};

// Converts the shared keys to glm types once. The benchmarks call it before their timed loop, so
// the conversion is not measured.
const HandKeys &Hand() {
    static const HandKeys hand = [] {
        HandKeys h;
        for (const Vector3 &v : SampleKeys().vectors)
            h.vectors.emplace_back(v.x, v.y, v.z);
        for (const Quaternion &q : SampleKeys().rotations)
            h.rotations.emplace_back(q.w, q.x, q.y, q.z);
        return h;
    }();
    return hand;
}

// Times the hand-written side over the same times as RunTrack. evaluate gets four key indices and
// the fraction, and must itself keep its result alive with DoNotOptimize.
template <class Evaluate> void RunHand(benchmark::State &state, Evaluate evaluate) {
    const Keys &k = SampleKeys();
    for (auto _ : state) {
        for (float x : k.at) {
            int lo = 0, hi = 0;
            float u = 0.0f;
            if (Interval(k, x, lo, hi, u)) {
                // At the ends the missing neighbour is replaced by the interval's own key: the
                // first interval passes 0, 0, 1, 2 and the last 9997, 9998, 9999, 9999.
                evaluate(lo > 0 ? lo - 1 : lo, lo, hi, hi + 1 < kKeys ? hi + 1 : hi, u);
            } else {
                // A negative u marks a time outside the intervals and tells evaluate to return key
                // i1 as it is. A real fraction is never negative, since x is not before times[lo].
                evaluate(lo, lo, lo, lo, -1.0f);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvaluations);
}

void BM_HandFloatTrack(benchmark::State &state) {
    const std::vector<float> &v = SampleKeys().floats;
    RunHand(state, [&](int i0, int i1, int i2, int i3, float u) {
        float r = u < 0.0f ? v[i1] : Cubic(v[i0], v[i1], v[i2], v[i3], u);
        benchmark::DoNotOptimize(r);
    });
}
void BM_HandVector3Track(benchmark::State &state) {
    const std::vector<glm::vec3> &v = Hand().vectors;
    RunHand(state, [&](int i0, int i1, int i2, int i3, float u) {
        // glm::catmullRom does not clamp, unlike Cubic and Spline, so u is clamped here; rounding
        // in the reciprocal can push it slightly past 1.
        glm::vec3 r = u < 0.0f ? v[i1] : glm::catmullRom(v[i0], v[i1], v[i2], v[i3], std::clamp(u, 0.0f, 1.0f));
        benchmark::DoNotOptimize(r);
    });
}
void BM_HandQuaternionTrack(benchmark::State &state) {
    const std::vector<glm::quat> &q = Hand().rotations;
    RunHand(state, [&](int i0, int i1, int i2, int i3, float u) {
        glm::quat r = u < 0.0f ? q[i1] : Spline(q[i0], q[i1], q[i2], q[i3], u);
        benchmark::DoNotOptimize(r);
    });
}
// Rotation and translation share one interval search, as they share their key times.
void BM_HandTransformTrack(benchmark::State &state) {
    const std::vector<glm::quat> &q = Hand().rotations;
    const std::vector<glm::vec3> &v = Hand().vectors;
    RunHand(state, [&](int i0, int i1, int i2, int i3, float u) {
        glm::quat r = u < 0.0f ? q[i1] : Spline(q[i0], q[i1], q[i2], q[i3], u);
        glm::vec3 t = u < 0.0f ? v[i1] : glm::catmullRom(v[i0], v[i1], v[i2], v[i3], std::clamp(u, 0.0f, 1.0f));
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(t);
    });
}
BENCHMARK(BM_HandFloatTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandVector3Track)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandQuaternionTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandTransformTrack)->Unit(benchmark::kMillisecond);

// --- Computed-value holders ---------------------------------------------------------------------

template <class T> void RunHolders(benchmark::State &state, const KeyframedValue<T> &source, const char *anchor) {
    // Comes before the operation is looked up below.
    InitializeIntrinsicMetaOperations();
    // A private copy of the const shared track, made before the loop so that its allocations are
    // not counted.
    KeyframedValue<T> track = source;
    MetaOperation create = GetMetaClassDescription<T>()->GetOperation(eMetaOpCreateComputedValue);
    const Keys &k = SampleKeys();
    T target = T();
    uint64_t calls = 0;
    size_t i = 0;
    for (auto _ : state) {
        const uint64_t before = Heap::GetThreadCallCount();
        ComputedValueBase *holder = nullptr;
        // The operation hands back the new holder through its last argument. This loop owns it and
        // deletes it through the base pointer, and both the creation and the delete fall inside
        // the heap count.
        create(nullptr, nullptr, nullptr, &holder);
        track.ComputeValue(holder->GetComputedValue(), k.at[i], 1.0f);
        if (holder->HasContribution())
            holder->ApplyTo(&target, 0.5f);
        delete holder;
        calls += Heap::GetThreadCallCount() - before;
        // One iteration is one round at one time, so the index walks the random times and wraps
        // from 999,999 to 0 without a modulo.
        i = i + 1 == k.at.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(target);
    state.counters["heap_calls"] = static_cast<double>(calls);
    SetAnchor(state, anchor);
}

// The anchor of RunHolders: the same evaluation, contribution test and application with the same
// 0.5, but on a record constructed on the stack each round, with no holder to create or delete.
template <class T> void RunStackRecords(benchmark::State &state, const KeyframedValue<T> &source) {
    KeyframedValue<T> track = source;
    const Keys &k = SampleKeys();
    T target = T();
    size_t i = 0;
    for (auto _ : state) {
        ComputedValue<T> record;
        track.ComputeValue(&record, k.at[i], 1.0f);
        if (ComputedValueTraits<T>::HasContribution(record))
            ComputedValueTraits<T>::ApplyTo(target, record, 0.5f);
        i = i + 1 == k.at.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(target);
}

// Kept static because the library may call a benchmark function several times while it settles the
// iteration count, and the holder and stack benchmarks both start from this track.
const KeyframedValue<float> &FloatTrack() {
    static const KeyframedValue<float> track = SmoothTrack(SampleKeys().floats);
    return track;
}
const KeyframedValue<Transform> &TransformTrack() {
    static const KeyframedValue<Transform> track = SmoothTrack(Poses());
    return track;
}

void BM_HolderFloat(benchmark::State &state) { RunHolders(state, FloatTrack(), "BM_StackRecordFloat"); }
void BM_HolderTransform(benchmark::State &state) { RunHolders(state, TransformTrack(), "BM_StackRecordTransform"); }
void BM_StackRecordFloat(benchmark::State &state) { RunStackRecords(state, FloatTrack()); }
void BM_StackRecordTransform(benchmark::State &state) { RunStackRecords(state, TransformTrack()); }
// No millisecond unit here: an iteration is a single round, not a million evaluations.
BENCHMARK(BM_HolderFloat);
BENCHMARK(BM_StackRecordFloat);
BENCHMARK(BM_HolderTransform);
BENCHMARK(BM_StackRecordTransform);

} // namespace
