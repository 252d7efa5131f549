// Compressed animation tracks.
//
// Bit-packed tracks: 1,000 vector, rotation and transform tracks of 300 smooth keys (one key every
// 1/30 s, 8-bit fields) played forward at 30 frames a second, each iteration one frame of all
// 1,000 tracks, beside the same number of keyframed tracks of 300 smooth keys evaluated the same
// way (their anchors). "decodes_per_eval" counts the keys decoded per evaluation (about one
// forward; 0 when the same time is evaluated again, BM_Compressed*Repeat). BM_Compressed*Seek
// reports a backward seek: each iteration evaluates every track at 9.9 s and then at 0.05 s,
// which rewinds it and decodes its first keys again.
//
// Vertex tracks: a 5,000-vertex, 100-frame position track stepped forward at 120 evaluations a
// second (frames change every fourth), beside its fair anchor ("/fair"), a hand decoder of this
// file's frames that keeps two decoded frames, decodes the next one each time the evaluation
// passes a key (and the first two again when it wraps to the start) and blends the pair in one
// pass, as the track does; the first anchor, a memcpy of the 60,000 bytes of one frame plus a
// hand-written blend of two float arrays that never decodes, stays beside it for the record
// ("/plain"). "decodes_per_eval" is the frames decoded per evaluation. BM_CompressedVertexHold
// evaluates inside one frame pair (no decoding at all).
//
// First-generation keys: reading 1,000 Vector3 tracks of 30 keys from a memory stream into one
// key block (allocated once per read), beside a memcpy of the same stored bytes; "heap_calls" is
// the engine-heap calls of one read.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Animation/Values/BitPackedKeyTracks.h"
#include "Animation/Values/CompressedKeys.h"
#include "Animation/Values/CompressedVertexKeys.h"
#include "Animation/Values/KeyframedValue.h"
#include "Core/Heap.h"
#include "bench/BenchAnchor.h"
#include "bench/HeldWorld.h"
#include "tests/Animation/Values/TrackTestSupport.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

using namespace metastream_test;

namespace {

constexpr int kTracks = 1000;
constexpr int kKeys = 300;
const float kFrame = float(1.0 / 30.0);

using Writer = track_test::BitWriter;

std::string Envelope(const std::string &bytes) { return track_test::Envelope(bytes, true); }
uint32_t Piece(size_t n) { return uint32_t((n + 3) & ~size_t(3)); }

// Key times every 1/30 s from 0: second-order blocks of width 0, 256 values each.
std::string FrameTimes(int count) {
    Writer w;
    w.Put(0, 3).Put(0, 3).Put(0, 4).Put(0, 3);
    for (int k = 0; k < count; k += 256)
        w.Put(1, 1).Put(0, 1);
    return w.Bytes();
}

// A bit-packed key stream of `fields` components: 300 smooth keys, 8-bit fields at a raw scale,
// blocks of 255 keys, first order.
std::string KeyData(int fields, float scale, std::mt19937 &random) {
    Writer w;
    w.Put(kKeys, 14);
    for (int i = 0; i < fields; ++i)
        w.Put(4, 3);                         // width fields of 4 bits
    w.Put(0, 4).Put(15, 4).Put(7, 3).Put(2, 2).Put(0, 1); // raw scales, 8-bit lengths, smooth
    std::uniform_int_distribution<uint32_t> field(0, 255);
    for (int k = 0; k < kKeys; ++k) {
        if (k % 255 == 0) {
            w.Put(0, 1);
            for (int i = 0; i < fields; ++i)
                w.Put(8, 4);
            w.Put(255, 8).Float(scale);
        }
        for (int i = 0; i < fields; ++i)
            w.Put(field(random), 8);
    }
    return w.Bytes();
}

// Tracks read from one stream into one key block.
template <class Track> struct TrackSet {
    MemoryFileSystem mFs;
    std::vector<uint8_t> mBlock;
    std::vector<std::unique_ptr<Track>> mTracks;

    TrackSet(int fields, float scale) {
        std::mt19937 random(34);
        std::string body;
        uint32_t block = 0;
        const std::string times = FrameTimes(kKeys);
        for (int t = 0; t < kTracks; ++t) {
            const std::string keys = KeyData(fields, scale, random);
            body += Envelope(keys) + Envelope(times);
            block += Piece(keys.size()) + Piece(times.size());
        }
        mFs.mDirectory.Put("tracks.bin", GenerateStream(AllMagicForms()[1], {}, body));
        mBlock.resize(block);
        MetaStream stream;
        stream.Open("tracks.bin", MetaStream::eMetaStream_Read);
        AnimationLoadContext context(&stream, mBlock.data(), block);
        for (int t = 0; t < kTracks; ++t) {
            mTracks.push_back(std::make_unique<Track>());
            mTracks.back()->Serialize(context, 0);
        }
    }
    uint64_t Decodes() const {
        uint64_t n = 0;
        for (const auto &t : mTracks)
            n += t->GetDecodeCount();
        return n;
    }
};

// Each set has a file system of its own: it is a held world, deleted before any other world is
// made (a set asked for again after another world is read again).
template <class Track> struct HeldTrackSet {
    std::unique_ptr<TrackSet<Track>> set;
};

template <class Track> TrackSet<Track> &Compressed(int fields, float scale) {
    HeldTrackSet<Track> &held = bench_world::HeldWorld<HeldTrackSet<Track>>();
    if (held.set == nullptr)
        held.set = std::make_unique<TrackSet<Track>>(fields, scale);
    return *held.set;
}

template <class T> std::vector<KeyframedValue<T>> &Keyframed(T (*make)(std::mt19937 &)) {
    static std::vector<KeyframedValue<T>> tracks = [make] {
        std::mt19937 random(35);
        std::vector<KeyframedValue<T>> made(kTracks);
        for (KeyframedValue<T> &track : made) {
            float t = 0.0f;
            for (int k = 0; k < kKeys; ++k) {
                auto *s = track.mSamples.Emplace();
                s->mTime = t;
                s->mTangentMode = eTangentSmooth;
                s->mValue = make(random);
                t = t + kFrame;
            }
            track.UpdateReciprocals();
        }
        return made;
    }();
    return tracks;
}

Vector3 RandomVector(std::mt19937 &r) {
    std::uniform_real_distribution<float> d(-5.0f, 5.0f);
    return Vector3(d(r), d(r), d(r));
}
Quaternion RandomRotation(std::mt19937 &r) {
    std::uniform_real_distribution<float> d(-3.0f, 3.0f);
    return Quaternion(Vector3(0.6f, 0.0f, 0.8f), d(r));
}
Transform RandomPose(std::mt19937 &r) {
    Transform t;
    t.mRot = RandomRotation(r);
    t.mTrans = RandomVector(r);
    return t;
}

// One iteration: every track at the frame's time (the middle of a key interval); frames run
// forward and loop after the last key.
template <class T, class Tracks, class Get> void PlayForward(benchmark::State &state, Tracks &tracks, Get get) {
    int frame = 0;
    ComputedValue<T> out;
    for (auto _ : state) {
        const float x = float(frame) * kFrame + 0.5f * kFrame;
        for (auto &track : tracks) {
            get(track).ComputeValue(&out, x, 1.0f);
            benchmark::DoNotOptimize(out);
        }
        frame = frame + 1 < kKeys - 1 ? frame + 1 : 0;
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}

template <class Track, class T> void RunCompressed(benchmark::State &state, int fields, float scale, const char *anchor) {
    TrackSet<Track> &set = Compressed<Track>(fields, scale);
    const uint64_t before = set.Decodes();
    PlayForward<T>(state, set.mTracks, [](std::unique_ptr<Track> &t) -> Track & { return *t; });
    state.counters["decodes_per_eval"] = double(set.Decodes() - before) / double(state.iterations() * kTracks);
    SetAnchor(state, anchor);
}

template <class T> void RunKeyframed(benchmark::State &state, T (*make)(std::mt19937 &)) {
    PlayForward<T>(state, Keyframed<T>(make), [](KeyframedValue<T> &t) -> KeyframedValue<T> & { return t; });
}

void BM_CompressedVector3Tracks(benchmark::State &state) {
    RunCompressed<CompressedVector3Keys2, Vector3>(state, 3, 0.1f, "BM_KeyframedVector3Tracks");
}
void BM_CompressedQuaternionTracks(benchmark::State &state) {
    RunCompressed<CompressedQuaternionKeys2, Quaternion>(state, 4, 0.02f, "BM_KeyframedQuaternionTracks");
}
void BM_CompressedTransformTracks(benchmark::State &state) {
    RunCompressed<CompressedTransformKeys, Transform>(state, 7, 0.02f, "BM_KeyframedTransformTracks");
}
void BM_KeyframedVector3Tracks(benchmark::State &state) { RunKeyframed<Vector3>(state, &RandomVector); }
void BM_KeyframedQuaternionTracks(benchmark::State &state) { RunKeyframed<Quaternion>(state, &RandomRotation); }
void BM_KeyframedTransformTracks(benchmark::State &state) { RunKeyframed<Transform>(state, &RandomPose); }
BENCHMARK(BM_CompressedVector3Tracks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyframedVector3Tracks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompressedQuaternionTracks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyframedQuaternionTracks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompressedTransformTracks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyframedTransformTracks)->Unit(benchmark::kMicrosecond);

// The same time again: nothing is decoded.
void BM_CompressedVector3Repeat(benchmark::State &state) {
    TrackSet<CompressedVector3Keys2> &set = Compressed<CompressedVector3Keys2>(3, 0.1f);
    ComputedValue<Vector3> out;
    for (auto &t : set.mTracks)
        t->ComputeValue(&out, 4.0f, 1.0f);
    const uint64_t before = set.Decodes();
    for (auto _ : state) {
        for (auto &t : set.mTracks) {
            t->ComputeValue(&out, 4.0f, 1.0f);
            benchmark::DoNotOptimize(out);
        }
    }
    state.counters["decodes_per_eval"] = double(set.Decodes() - before) / double(state.iterations() * kTracks);
    state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_CompressedVector3Repeat)->Unit(benchmark::kMicrosecond);

// A seek back to the start: each track at 9.9 s, then at 0.05 s.
template <class Track, class T> void RunSeek(benchmark::State &state, int fields, float scale) {
    TrackSet<Track> &set = Compressed<Track>(fields, scale);
    ComputedValue<T> out;
    for (auto _ : state) {
        for (auto &t : set.mTracks) {
            t->ComputeValue(&out, 9.9f, 1.0f);
            t->ComputeValue(&out, 0.05f, 1.0f);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}
void BM_CompressedVector3Seek(benchmark::State &state) { RunSeek<CompressedVector3Keys2, Vector3>(state, 3, 0.1f); }
void BM_CompressedQuaternionSeek(benchmark::State &state) {
    RunSeek<CompressedQuaternionKeys2, Quaternion>(state, 4, 0.02f);
}
BENCHMARK(BM_CompressedVector3Seek)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompressedQuaternionSeek)->Unit(benchmark::kMicrosecond);

// --- A vertex track of 5,000 vertices and 100 frames -----------------------------------------

constexpr int kVerts = 5000;
constexpr int kFrames = 100;

struct VertexSet {
    MemoryFileSystem mFs;
    std::vector<uint8_t> mBlock;
    CompressedVertexPositionKeys mTrack;
    std::string mFrames; // the frames' bits as stored, for the hand decoder

    VertexSet() {
        // The key data holds at most 65,535 bytes, about a bit per vertex and frame: frame 0 places
        // the vertices along x (each a step of 1/7 to 1 after the one before, so no two meet) with
        // 3-bit fields; each delta frame moves the first 4,000 vertices by 0.01 in x, back and
        // forth (1-bit fields), and keeps the last 1,000 (fields of width 0).
        std::mt19937 random(36);
        std::uniform_int_distribution<uint32_t> step(4, 7), field(0, 7);
        Writer w;
        for (int k = 0; k < kFrames; ++k) {
            // R 0, width fields of 2 bits, run lengths of 13 bits; then min and max.
            w.Put(0, 4).Put(2, 3).Put(2, 3).Put(2, 3).Put(13, 4).Float(0.0f).Float(1.0f);
            if (k == 0) {
                w.Put(0, 1).Float(1.0f).Put(3, 2).Put(3, 2).Put(3, 2).Put(kVerts, 13);
                for (int v = 0; v < kVerts; ++v)
                    w.Put(0, 1).Put(step(random), 3).Put(field(random), 3).Put(field(random), 3);
                continue;
            }
            w.Put(0, 1).Float(0.01f).Put(1, 2).Put(0, 2).Put(0, 2).Put(4000, 13);
            for (int v = 0; v < 4000; ++v)
                w.Put(uint32_t(k % 2), 1);
            w.Put(0, 1).Float(0.01f).Put(0, 2).Put(0, 2).Put(0, 2).Put(kVerts - 4000, 13);
        }
        const std::string frames = w.Bytes();
        mFrames = frames;
        const std::string times = FrameTimes(kFrames);
        std::string stored;
        stored.push_back(char(frames.size() & 0xFF));
        stored.push_back(char((frames.size() >> 8) & 0xFF));
        stored += frames;
        stored.push_back(char(kFrames));
        stored.push_back(0);
        stored.push_back(char(kVerts & 0xFF));
        stored.push_back(char(kVerts >> 8));
        stored += Envelope(times);
        mFs.mDirectory.Put("vertices.bin", GenerateStream(AllMagicForms()[1], {}, stored));
        mBlock.resize(Piece(frames.size()) + Piece(times.size()));
        MetaStream stream;
        stream.Open("vertices.bin", MetaStream::eMetaStream_Read);
        AnimationLoadContext context(&stream, mBlock.data(), uint32_t(mBlock.size()));
        mTrack.Serialize(context, 0);
    }
};

VertexSet &Vertices() { return bench_world::HeldWorld<VertexSet>(); }

// Evaluation `step` of the forward walk: four a frame, wrapping before the last frame.
float VertexStepTime(int step) { return float(step) * (kFrame / 4.0f) + 0.001f; }
int NextVertexStep(int step) { return step + 1 < 4 * (kFrames - 1) ? step + 1 : 0; }

void BM_CompressedVertexTrack(benchmark::State &state, const char *anchor) {
    VertexSet &set = Vertices();
    if (set.mTrack.GetKeyCount() != kFrames) {
        state.SkipWithError("the vertex track did not read");
        return;
    }
    ComputedValue<K7PositionSample> out;
    const uint64_t before = set.mTrack.GetDecodeCount();
    int step = 0;
    for (auto _ : state) {
        set.mTrack.ComputeValue(&out, VertexStepTime(step), 1.0f);
        benchmark::DoNotOptimize(out);
        step = NextVertexStep(step);
    }
    state.counters["decodes_per_eval"] = double(set.mTrack.GetDecodeCount() - before) / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * kVerts * 12);
    SetAnchor(state, anchor);
}
BENCHMARK_CAPTURE(BM_CompressedVertexTrack, fair, "BM_HandVertexDecodeLerp");
BENCHMARK_CAPTURE(BM_CompressedVertexTrack, plain, "BM_HandVertexLerp");

void BM_CompressedVertexHold(benchmark::State &state) {
    VertexSet &set = Vertices();
    ComputedValue<K7PositionSample> out;
    for (auto _ : state) {
        set.mTrack.ComputeValue(&out, 1.5f * kFrame, 1.0f);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kVerts * 12);
    SetAnchor(state, "BM_HandVertexLerp");
}
BENCHMARK(BM_CompressedVertexHold);

// The floor: one frame copied, then blended toward the next.
void BM_HandVertexLerp(benchmark::State &state) {
    std::vector<float> a(kVerts * 3), b(kVerts * 3), out(kVerts * 3);
    std::mt19937 random(37);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int i = 0; i < kVerts * 3; ++i)
        a[i] = d(random), b[i] = d(random);
    float t = 0.25f;
    for (auto _ : state) {
        std::memcpy(out.data(), a.data(), sizeof(float) * a.size());
        for (int i = 0; i < kVerts * 3; ++i)
            out[i] = out[i] + t * (b[i] - out[i]);
        benchmark::DoNotOptimize(out.data());
        t = t < 0.9f ? t + 0.25f : 0.25f;
    }
    state.SetBytesProcessed(state.iterations() * kVerts * 12);
}
BENCHMARK(BM_HandVertexLerp);

// The fair floor: this file's frames decoded by hand (bits low first; a frame header of 4, 3 x 3
// and 4 bits, two raw floats; blocks of a scale flag, a raw float scale, three widths and a run;
// the first frame's vertices a repeat flag and fields added to a running position, a delta
// frame's vertices fields added to the source vertex unless it equals the last one coded), the
// pair kept as the track keeps it, blended in one pass.
class HandVertexDecoder {
public:
    explicit HandVertexDecoder(const std::string &frames)
        : mBits(frames.begin(), frames.end()), mA(kVerts * 3), mB(kVerts * 3) {
        mBits.resize(mBits.size() + 8, 0); // room for the last 8-byte load
        Restart();
    }

    // The pair holding `frame`, decoded forward (from the start again for an earlier frame).
    void Reach(int frame) {
        if (frame < mDecoded)
            Restart();
        while (mDecoded < frame && mDecoded + 2 < kFrames) {
            mA.swap(mB);
            DecodeFrame(mB.data(), mA.data());
            ++mDecoded;
        }
    }
    void Blend(float t, float *out) const {
        for (int i = 0; i < kVerts * 3; ++i)
            out[i] = mA[size_t(i)] + t * (mB[size_t(i)] - mA[size_t(i)]);
    }
    int Decodes() const { return mDecodes; }

private:
    uint32_t Get(uint32_t n) {
        if (n == 0)
            return 0;
        uint64_t word;
        std::memcpy(&word, mBits.data() + (mPos >> 3), 8);
        const uint32_t v = uint32_t((word >> (mPos & 7)) & ((uint64_t(1) << n) - 1));
        mPos += n;
        return v;
    }
    float Raw() {
        const uint32_t w = Get(32);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    void Restart() {
        mPos = 0;
        mDecoded = 0;
        DecodeFrame(mA.data(), nullptr);
        DecodeFrame(mB.data(), mA.data());
    }
    // A first frame when `from` is null, else a delta frame on `from`.
    void DecodeFrame(float *into, const float *from) {
        ++mDecodes;
        Get(4); // no scale codes: every block's scale is a raw float
        uint32_t widthBits[3];
        for (uint32_t &w : widthBits)
            w = Get(3);
        const uint32_t runBits = Get(4);
        Raw();
        Raw();
        float running[3] = {0.0f, 0.0f, 0.0f}, lastSource[3] = {0.0f, 0.0f, 0.0f}, last[3] = {0.0f, 0.0f, 0.0f};
        for (int v = 0; v < kVerts;) {
            Get(1);
            const float s = Raw();
            uint32_t widths[3];
            float table[3][256];
            for (int c = 0; c < 3; ++c) {
                widths[c] = Get(widthBits[c]);
                const uint32_t m = (1u << widths[c]) - 1u;
                for (uint32_t q = 0; q <= m && widths[c] > 0; ++q)
                    table[c][q] = float(double(-s) + double(2.0f * s) * (double(q) / double(m)));
                if (widths[c] == 0)
                    table[c][0] = 0.0f;
            }
            const int end = v + int(Get(runBits));
            for (; v < end; ++v) {
                float *o = into + 3 * v;
                if (from == nullptr) {
                    if (Get(1) == 0)
                        for (int c = 0; c < 3; ++c)
                            running[c] += table[c][Get(widths[c])];
                    std::memcpy(o, running, sizeof running);
                    continue;
                }
                const float *p = from + 3 * v;
                const float dx = p[0] - lastSource[0], dy = p[1] - lastSource[1], dz = p[2] - lastSource[2];
                if (!(dx * dx + dy * dy + dz * dz < 1e-8f)) {
                    for (int c = 0; c < 3; ++c) {
                        last[c] = p[c] + table[c][Get(widths[c])];
                        lastSource[c] = p[c];
                    }
                }
                std::memcpy(o, last, sizeof last);
            }
        }
    }

    std::vector<uint8_t> mBits;
    uint64_t mPos = 0;
    std::vector<float> mA, mB;
    int mDecoded = 0;
    int mDecodes = 0;
};

void BM_HandVertexDecodeLerp(benchmark::State &state) {
    VertexSet &set = Vertices();
    HandVertexDecoder hand(set.mFrames);
    std::vector<float> out(kVerts * 3);
    // The hand decoder must give what the track gives, here a little after frame 7.
    ComputedValue<K7PositionSample> engine;
    const float probe = VertexStepTime(29), probeFrame = std::floor(probe / kFrame);
    set.mTrack.ComputeValue(&engine, probe, 1.0f);
    hand.Reach(int(probeFrame));
    hand.Blend(probe / kFrame - probeFrame, out.data());
    const K7VertexSampleDataBase *samples = engine.mValue.GetSampleData();
    bool same = samples != nullptr && samples->GetNumVerts() == kVerts;
    for (int v = 0; same && v < kVerts; ++v) {
        const Vector3 p = samples->GetVector(v);
        same = std::fabs(p.x - out[size_t(3 * v)]) < 1e-4f && std::fabs(p.y - out[size_t(3 * v + 1)]) < 1e-4f &&
               std::fabs(p.z - out[size_t(3 * v + 2)]) < 1e-4f;
    }
    if (!same) {
        state.SkipWithError("the hand decoder disagrees with the track");
        return;
    }
    hand.Reach(0);
    const int before = hand.Decodes();
    int step = 0;
    for (auto _ : state) {
        const float time = VertexStepTime(step), frame = std::floor(time / kFrame);
        hand.Reach(int(frame));
        hand.Blend(time / kFrame - frame, out.data());
        benchmark::DoNotOptimize(out.data());
        step = NextVertexStep(step);
    }
    state.counters["decodes_per_eval"] = double(hand.Decodes() - before) / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * kVerts * 12);
}
BENCHMARK(BM_HandVertexDecodeLerp);

// --- Reading first-generation keys ---------------------------------------------------------------

constexpr int kFirstGenKeys = 30;

struct FirstGeneration {
    MemoryFileSystem mFs;
    std::string mBody;
    uint32_t mBlockSize = 0;
    FirstGeneration() {
        std::mt19937 random(38);
        std::uniform_real_distribution<float> d(-5.0f, 5.0f);
        for (int t = 0; t < kTracks; ++t) {
            mBody.push_back(char(kFirstGenKeys));
            mBody.push_back(0);
            for (int k = 0; k < kFirstGenKeys; ++k) {
                const float v[4] = {d(random), d(random), d(random), 0.1f * float(k)};
                mBody.append(reinterpret_cast<const char *>(v), sizeof(v));
            }
            mBody.append((kFirstGenKeys + 3) / 4, '\x55');
            mBlockSize += Piece(12 * kFirstGenKeys) + Piece(4 * kFirstGenKeys) + Piece((kFirstGenKeys + 3) / 4);
        }
        mFs.mDirectory.Put("keys.bin", GenerateStream(AllMagicForms()[1], {}, mBody));
    }
};

FirstGeneration &FirstGen() { return bench_world::HeldWorld<FirstGeneration>(); }

void BM_ReadFirstGenerationTracks(benchmark::State &state) {
    FirstGeneration &set = FirstGen();
    std::vector<CompressedKeys<Vector3>> tracks(kTracks);
    uint64_t calls = 0;
    for (auto _ : state) {
        const uint64_t before = Heap::GetThreadCallCount();
        MetaStream stream;
        stream.Open("keys.bin", MetaStream::eMetaStream_Read);
        auto *block = static_cast<uint8_t *>(Heap::Alloc(set.mBlockSize));
        AnimationLoadContext context(&stream, block, set.mBlockSize);
        for (CompressedKeys<Vector3> &track : tracks)
            track.Serialize(context, 0);
        benchmark::DoNotOptimize(tracks.data());
        calls += Heap::GetThreadCallCount() - before;
        state.PauseTiming();
        Heap::Free(block);
        state.ResumeTiming();
    }
    state.counters["heap_calls"] = double(calls) / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(set.mBody.size()));
    SetAnchor(state, "BM_MemcpyFirstGenerationBlock");
}
BENCHMARK(BM_ReadFirstGenerationTracks)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFirstGenerationBlock(benchmark::State &state) {
    FirstGeneration &set = FirstGen();
    std::vector<char> block(set.mBody.size());
    for (auto _ : state) {
        std::memcpy(block.data(), set.mBody.data(), set.mBody.size());
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(set.mBody.size()));
}
BENCHMARK(BM_MemcpyFirstGenerationBlock)->Unit(benchmark::kMicrosecond);

} // namespace
