// Animated values in files and the script-enum mixer.
// - Reading 1,000 keyframed Vector3 tracks of 100 samples each from one plain stream (with block
//   words and debug strings, as our writer makes it) into tracks kept between runs: through the
//   tracks' own serialiser (the direct reader), through the default member walk, and, as the
//   anchor of both, through a decoder written for this one layout (the version check once, the
//   whole body in one read, then plain loads with every count bounded, reciprocals derived).
//   Goal: the direct reader at most 1.3x the hand decoder, and faster than the walk.
// - The script-enum mixer over 64 active constant values (8 priorities of 8 values, no level
//   saturating, so every value is asked), 1,000,000 reads; the anchor asks the same values in an
//   array sorted by priority into records it keeps and picks by the same rules. Goal: at most 2x,
//   and no engine-heap call in the timed reads (the counter "heap_calls").
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Animation/Mixers/AnimationMixer.h"
#include "Animation/Values/KeyframedValue.h"
#include "Animation/Values/ScriptEnum.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Heap.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "bench/BenchAnchor.h"
#include "bench/HandParser.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "bench/HeldWorld.h"

using namespace metastream_test;

namespace {

using Track = KeyframedValue<Vector3>;
constexpr int kTracks = 1000;
constexpr int kSamples = 100;
const char *const kFile = "tracks.bin";

Track MakeTrack(int t) {
    Track track;
    track.mName = Symbol(("bone" + std::to_string(t)).c_str());
    track.mFlags = 0x04000000u;
    track.mMinVal = Vector3(-1, -1, -1);
    track.mMaxVal = Vector3(1, 1, 1);
    for (int i = 0; i < kSamples; ++i) {
        auto *s = track.mSamples.Emplace();
        s->mTime = 0.04f * float(i);
        s->mbInterpolateToNextKey = (i % 7) != 0;
        s->mTangentMode = i % 5;
        s->mValue = Vector3(float(i), float(t) * 0.5f, -float(i + t));
    }
    track.UpdateReciprocals();
    return track;
}

bool WriteTracks() {
    MetaStream out;
    if (!out.Open(String("M:\\") + kFile, MetaStream::eMetaStream_Write))
        return false;
    out.SetScrambled(false);
    MetaClassDescription *desc = GetMetaClassDescription<Track>();
    for (int t = 0; t < kTracks; ++t) {
        Track track = MakeTrack(t);
        if (PerformMetaSerialize(&track, desc, nullptr, &out) != eMetaOpSucceed)
            return false;
    }
    return out.Close();
}

// Reads every track with `read` (an operation 20). The member walk appends what it reads to the
// samples a track holds (the stored form's rule for arrays), so with `emptyFirst` each track's
// samples are emptied first, as the other readers do themselves; their storage stays.
bool ReadTracks(std::vector<Track> &tracks, MetaOperation read, bool emptyFirst) {
    MetaStream in;
    if (!in.Open(kFile, MetaStream::eMetaStream_Read))
        return false;
    MetaClassDescription *desc = GetMetaClassDescription<Track>();
    for (Track &track : tracks) {
        if (emptyFirst)
            track.mSamples.Clear();
        if (read(&track, desc, nullptr, &in) != eMetaOpSucceed)
            return false;
    }
    return !in.HasFailed();
}


// The anchor's decoder: the layout of a keyframed Vector3 track spelled out.
bool HandReadTracks(std::vector<Track> &tracks, std::vector<uint8_t> &body) {
    MetaStream in;
    if (!in.Open(kFile, MetaStream::eMetaStream_Read))
        return false;
    MetaClassDescription *desc = GetMetaClassDescription<Track>();
    const MetaStream::ClassEntry *entry = in.GetVersionInfo(desc);
    if (entry == nullptr || entry->mVersionCrc != SerializedVersionInfo::Retrieve(desc)->mVersionCrc)
        return false;
    const bool blocks = in.HasTrackInfo(), debugStrings = in.HasDebugStrings();
    body.resize(in.GetBytesLeft());
    if (in.ReadBytes(body.data(), static_cast<uint32_t>(body.size())) != body.size())
        return false;
    HandParser p(body.data(), body.size());
    for (Track &track : tracks) {
        if (blocks)
            p.Span(8);
        p.Take(&track.mName.mCrc64, 8);
        if (debugStrings)
            p.Span(p.Int());
        p.Take(&track.mFlags, 4);
        p.Take(&track.mMinVal, 12);
        p.Take(&track.mMaxVal, 12);
        if (blocks)
            p.Span(4);
        const int32_t n = p.Int();
        if (n <= 0)
            continue;
        if (static_cast<uint64_t>(n) * 21 > p.Left())
            return false;
        track.mSamples.Clear();
        if (track.mSamples.mCapacity < n && !track.mSamples.GrowBy(n - track.mSamples.mCapacity))
            return false;
        for (int32_t i = 0; i < n; ++i) {
            Track::Sample *s = track.mSamples.Emplace();
            uint8_t raw[21];
            if (!p.Take(raw, 21))
                return false;
            std::memcpy(&s->mTime, raw, 4);
            s->mbInterpolateToNextKey = raw[4] == '1';
            std::memcpy(&s->mTangentMode, raw + 5, 4);
            std::memcpy(&s->mValue, raw + 9, 12);
        }
        Track::Sample *s = track.mSamples.begin();
        for (int32_t i = 0; i + 1 < n; ++i) {
            const float gap = s[i + 1].mTime - s[i].mTime;
            s[i].mRecipTimeToNextSample = gap > 0.0001f ? 1.0f / gap : 0.0f;
        }
        s[n - 1].mRecipTimeToNextSample = 1.0f;
    }
    return p.Ok() && p.Left() == 0;
}

enum class Reader { eDirect, eWalk, eHand };

void ReadBenchmark(benchmark::State &state, Reader reader) {
    bench_world::ReleaseHeldWorld(); // no other world's files beside this one's
    MemoryFileSystem fs;
    std::vector<Track> tracks(kTracks);
    std::vector<uint8_t> body;
    MetaClassDescription *desc = GetMetaClassDescription<Track>();
    MetaOperation direct = desc->GetOperation(eMetaOpSerialize);
    auto run = [&]() {
        switch (reader) {
        case Reader::eDirect: return ReadTracks(tracks, direct, false);
        case Reader::eWalk: return ReadTracks(tracks, &MetaOperation_SerializeDefault, true);
        case Reader::eHand: return HandReadTracks(tracks, body);
        }
        return false;
    };
    if (!WriteTracks() || !run()) {
        state.SkipWithError("writing or the first reading failed");
        return;
    }
    // Every reader must read what was written (the walk leaves the reciprocals alone).
    const Track expected = MakeTrack(kTracks - 1);
    const Track &last = tracks.back();
    if (last.mSamples.mSize != kSamples || !(last.mSamples[kSamples - 1].mValue == expected.mSamples[kSamples - 1].mValue) ||
        last.mName != expected.mName ||
        (reader != Reader::eWalk && last.mSamples[3].mRecipTimeToNextSample != expected.mSamples[3].mRecipTimeToNextSample)) {
        state.SkipWithError("the tracks read differ from those written");
        return;
    }
    for (auto _ : state) {
        if (!run())
            state.SkipWithError("reading failed");
        benchmark::DoNotOptimize(tracks.data());
    }
    state.counters["tracks"] = kTracks;
    if (reader != Reader::eHand)
        SetAnchor(state, "BM_KeyframedTracksHandRead/iterations:20");
}

void BM_KeyframedTracksDirectRead(benchmark::State &state) { ReadBenchmark(state, Reader::eDirect); }
void BM_KeyframedTracksMemberWalk(benchmark::State &state) { ReadBenchmark(state, Reader::eWalk); }
void BM_KeyframedTracksHandRead(benchmark::State &state) { ReadBenchmark(state, Reader::eHand); }

BENCHMARK(BM_KeyframedTracksDirectRead)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_KeyframedTracksMemberWalk)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_KeyframedTracksHandRead)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)
    ->ReportAggregatesOnly(true);

// --- The script-enum mixer ---------------------------------------------------------------------

constexpr int kEnumValues = 64;
constexpr int kEnumLevels = 8;

struct EnumEntry {
    int32_t priority;
    float weight;
    ScriptEnum value;
};

// 8 priorities from 80 down, 8 values each, weights from 0.2 to 0.9 (no level saturates).
std::vector<EnumEntry> EnumEntries() {
    std::vector<EnumEntry> entries;
    for (int i = 0; i < kEnumValues; ++i)
        entries.push_back({80 - 10 * (i / (kEnumValues / kEnumLevels)), 0.2f + 0.1f * float(i % 8),
                           ScriptEnum(String(("state" + std::to_string(i)).c_str()))});
    return entries;
}

// What the anchor picks from: the values in descending priority (within a priority in the
// mixer's list order), each with its weight.
struct HandEntry {
    int32_t priority;
    float weight;
    AnimationValueInterfaceBase *value;
};

// The anchor: asks every value for its answer, as the mixer must, into records it keeps, then
// picks each level's last kept value and largest weight, and the highest level whose weight
// reaches half the largest.
void HandPick(const std::vector<HandEntry> &sorted, std::vector<ComputedValue<ScriptEnum>> &records, ScriptEnum &out,
              float &contribution) {
    const ScriptEnum *levelValue[kEnumValues];
    float levelWeight[kEnumValues];
    int levels = 0;
    float largest = 0.0f;
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        float level = 0.0f;
        const ScriptEnum *last = nullptr;
        for (; j < sorted.size() && sorted[j].priority == sorted[i].priority; ++j) {
            ComputedValue<ScriptEnum> &r = records[j];
            r.mContribution = 0.0f;
            sorted[j].value->ComputeValue(&r, 0.0f, sorted[j].weight);
            const float w = r.mContribution * sorted[j].weight;
            if (w > 0.00001f) {
                last = &r.mValue;
                level = std::max(level, w);
            }
        }
        if (last != nullptr) {
            levelValue[levels] = last;
            levelWeight[levels++] = level;
            largest = std::max(largest, level);
        }
        i = j;
        if (level > 0.99999f)
            break;
    }
    contribution = largest;
    if (levels == 0)
        return;
    const float inv = 1.0f / std::max(largest, 0.000001f);
    const ScriptEnum *winner = levelValue[levels - 1];
    for (int l = levels - 2; l >= 0; --l)
        if (levelWeight[l] * inv >= 0.5f)
            winner = levelValue[l];
    out = *winner;
}

// Constant values under controllers of the entries' priorities and weights, in a mixer.
struct EnumSet {
    std::vector<Ptr<PlaybackController>> controllers;
    std::vector<std::unique_ptr<SingleValue<ScriptEnum>>> values;
    std::unique_ptr<AnimationMixer<ScriptEnum>> mixer{AnimationMixer<ScriptEnum>::CreateMixer(0)};
    EnumSet() {
        for (const EnumEntry &e : EnumEntries()) {
            values.emplace_back(new SingleValue<ScriptEnum>(e.value));
            Ptr<PlaybackController> c(PlaybackController::New());
            c->SetLength(1.0f);
            c->SetContribution(e.weight);
            c->SetActive(true, true);
            c->SetPriority(e.priority);
            mixer->AddValue(c.get(), Ptr<AnimationValueInterfaceBase>(values.back().get()), 1.0f,
                            AnimationValueAddRange());
            controllers.push_back(c);
        }
        ComputedValue<ScriptEnum> out;
        mixer->ComputeValue(&out, 0.0f, 1.0f); // the first read refreshes the lists
    }
    ~EnumSet() {
        mixer.reset();
        values.clear();
        controllers.clear();
        PlaybackController::KillAll();
    }
    // The mixer's active values in its order.
    std::vector<HandEntry> Sorted() const {
        std::vector<HandEntry> sorted;
        for (AnimationMixerValueInfo *r = mixer->GetActiveValues().GetHead(); r != nullptr;
             r = AnimationMixerBase::ValueList::Next(r))
            sorted.push_back({r->mpController->GetPriority(), r->mpController->GetLiveContribution(), r->mpValue});
        return sorted;
    }
};

void BM_ScriptEnumMixerRead(benchmark::State &state) {
    EnumSet set;
    const std::vector<HandEntry> sorted = set.Sorted();
    std::vector<ComputedValue<ScriptEnum>> records(sorted.size());
    ComputedValue<ScriptEnum> out;
    set.mixer->ComputeValue(&out, 0.0f, 1.0f);
    ScriptEnum expected;
    float weight = 0.0f;
    HandPick(sorted, records, expected, weight);
    if (sorted.size() != size_t(kEnumValues) || !(out.mValue == expected) || out.mContribution != weight) {
        state.SkipWithError("the mixer picked another value than the hand pick");
        return;
    }
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state) {
        set.mixer->ComputeValue(&out, 0.0f, 1.0f);
        benchmark::DoNotOptimize(out);
    }
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    SetAnchor(state, "BM_ScriptEnumHandPick/iterations:1000000");
}

void BM_ScriptEnumHandPick(benchmark::State &state) {
    EnumSet set;
    const std::vector<HandEntry> sorted = set.Sorted();
    std::vector<ComputedValue<ScriptEnum>> records(sorted.size());
    ScriptEnum out;
    float weight = 0.0f;
    for (auto _ : state) {
        HandPick(sorted, records, out, weight);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(weight);
    }
}

BENCHMARK(BM_ScriptEnumMixerRead)->Iterations(1000000)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ScriptEnumHandPick)->Iterations(1000000)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
