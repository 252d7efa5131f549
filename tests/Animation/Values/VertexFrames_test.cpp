// Vertex frames, vertex animation tracks and compressed vertex elements assembled field by field:
// runs of 0 vertices, repeat flags, delta frames that skip unmoved vertices, zero normal deltas,
// the two-frame decoder (the last frame, rewinds, one decode per frame change, one-frame tracks,
// copies), weights, reference angles, one-vertex elements, and damaged streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Animation/Values/CompressedVertexKeys.h"
#include "Render/Device/VertexFrameCodecs.h"
#include "Render/Device/K7VertexBuffer.h"
#include "tests/Animation/Values/TrackTestSupport.h"
#include "tests/Core/Reflection/ConsoleCapture.h"

using namespace track_test;

namespace {

// A frame header: R bits, the component width-field bits, the run-length bits, min and max.
void FrameHeader(BitWriter &w, uint32_t scaleBits, std::vector<uint32_t> widthBits, uint32_t runBits, float lo, float hi) {
    // These four bits say how wide a coded scale is, the next groups of three how many bits a
    // width takes in the blocks, and the last four how many bits a run length takes. With three
    // components the header is 4 + 9 + 4 + 64 = 81 bits, so what follows does not start on a byte
    // boundary.
    w.Put(scaleBits, 4);
    // Position frames pass three entries here and angle frames two. Three bits hold at most 7,
    // enough for the 6-bit width fields that the damage test needs to store a width of 32.
    for (uint32_t b : widthBits)
        w.Put(b, 3);
    w.Put(runBits, 4).Float(lo).Float(hi);
}
// A block with a raw scale: flag 0, the scale, the widths (each of `widthBits` bits), the run.
void RawBlock(BitWriter &w, float scale, std::vector<uint32_t> widths, uint32_t widthBits, uint32_t run, uint32_t runBits) {
    // The raw scale is a full 32-bit float, so the scale bits of the frame header play no part in
    // blocks written here.
    w.Put(0, 1).Float(scale);
    // The caller must pass the same widthBits and runBits that it gave the header. The decoder
    // knows the field sizes from there alone, and a mismatch shifts all the bits behind it.
    for (uint32_t width : widths)
        w.Put(width, widthBits);
    w.Put(run, runBits);
}

// Indexes tightly packed vertices of three floats, which matches the stride of 12 bytes that the
// frame tests pass to the decoders.
Vector3 At(const std::vector<float> &v, size_t i) { return Vector3(v[3 * i], v[3 * i + 1], v[3 * i + 2]); }

// Decodes three vertices from two blocks, the first of which covers none. The output starts at -7,
// a value the stream cannot produce, so a vertex left unwritten would show up in the comparisons.
TEST(VertexFrames, ARunOfZeroGoesOnAndARepeatedFirstVertexIsTheOrigin) {
    BitWriter w;
    FrameHeader(w, 0, {2, 2, 2}, 2, 0.0f, 1.0f);
    // An empty block still carries its scale, widths and run length. The decoder has to read past
    // all of them and look for the next block instead of taking the zero as the end of the frame.
    RawBlock(w, 1.0f, {2, 2, 2}, 2, 0, 2); // no vertices
    RawBlock(w, 1.0f, {2, 2, 2}, 2, 3, 2);
    w.Put(1, 1);                                   // vertex 0 repeats the origin
    // The leading 0 says that fields follow. A 2-bit field spans -1 to +1, so 0 stands for -1 and
    // 3 for +1; at scale 1 the step from the origin is (+1, -1, +1).
    w.Put(0, 1).Put(3, 2).Put(0, 2).Put(3, 2);     // vertex 1: (+1, -1, +1)
    w.Put(1, 1);                                   // vertex 2 repeats vertex 1
    const std::string bytes = w.Bytes();
    BitBuffer bits;
    bits.Attach(const_cast<char *>(bytes.data()), uint32_t(bytes.size()));
    std::vector<float> out(9, -7.0f);
    ASSERT_TRUE(DecodePositionFrame(reinterpret_cast<uint8_t *>(out.data()), 3, 12, bits));
    EXPECT_EQ(At(out, 0), Vector3(0, 0, 0));
    EXPECT_EQ(At(out, 1), Vector3(1, -1, 1));
    EXPECT_EQ(At(out, 2), Vector3(1, -1, 1));
    // Equal positions show that the decoder took exactly the bits written, without the zero
    // padding of the last byte. That matters because frames of a track follow each other bit by
    // bit.
    EXPECT_EQ(bits.GetPosition(), w.Position());
}

// A delta frame has no repeat flags. Whether a vertex is coded follows from the source frame: one
// whose source equals that of the last coded vertex has no bits in the stream and takes over the
// same delta.
TEST(VertexFrames, ADeltaFrameSkipsVerticesThatDidNotMoveSinceTheLastOneCoded) {
    // Sources: the origin (not coded: it lies on the starting point), (1, 1, 1) twice (the second
    // is not coded), (2, 2, 2).
    const std::vector<float> source = {0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2};
    BitWriter w;
    FrameHeader(w, 0, {2, 2, 2}, 3, 0.0f, 1.0f);
    // The run of 4 counts the skipped vertices too, although fields for just two of them follow.
    RawBlock(w, 0.5f, {2, 2, 2}, 2, 4, 3);
    // At scale 0.5 the fields 3, 0, 3 are +0.5, -0.5, +0.5, which turns the source (1, 1, 1) into
    // (1.5, 0.5, 1.5). Vertex 2 has the same source and ends at the same place.
    w.Put(3, 2).Put(0, 2).Put(3, 2); // vertex 1: (1.5, 0.5, 1.5)
    // Three zeros are -0.5 on each axis, taken from this vertex's own source (2, 2, 2) and not
    // from the result of vertex 1.
    w.Put(0, 2).Put(0, 2).Put(0, 2); // vertex 3: (1.5, 1.5, 1.5)
    const std::string bytes = w.Bytes();
    BitBuffer bits;
    bits.Attach(const_cast<char *>(bytes.data()), uint32_t(bytes.size()));
    std::vector<float> out(12, -7.0f);
    ASSERT_TRUE(DecodePositionDeltaFrame(reinterpret_cast<uint8_t *>(out.data()),
                                         reinterpret_cast<const uint8_t *>(source.data()), 4, 12, 12, bits));
    EXPECT_EQ(At(out, 0), Vector3(0, 0, 0));
    EXPECT_EQ(At(out, 1), Vector3(1.5f, 0.5f, 1.5f));
    EXPECT_EQ(At(out, 2), Vector3(1.5f, 0.5f, 1.5f));
    EXPECT_EQ(At(out, 3), Vector3(1.5f, 1.5f, 1.5f));
    EXPECT_EQ(bits.GetPosition(), w.Position());
}

// The sum of source and delta is scaled back to unit length. A sum of zero has no direction, and
// dividing by its length would give NaN, so the expected answer is the zero vector itself.
TEST(VertexFrames, ANormalDeltaThatCancelsTheSourceIsTheZeroVector) {
    const std::vector<float> source = {0.5f, 0, 0, 0, 0.6f, 0.8f};
    BitWriter w;
    FrameHeader(w, 0, {1, 1, 1}, 2, 0.0f, 1.0f);
    // Only x has a field, one bit wide: 0 is -0.5 and 1 is +0.5 at this scale. The widths of 0
    // leave y and z as they are in the source.
    RawBlock(w, 0.5f, {1, 0, 0}, 1, 2, 2);
    w.Put(0, 1); // vertex 0: 0.5 - 0.5
    w.Put(1, 1); // vertex 1: (0.5, 0.6, 0.8), normalised
    const std::string bytes = w.Bytes();
    BitBuffer bits;
    bits.Attach(const_cast<char *>(bytes.data()), uint32_t(bytes.size()));
    std::vector<float> out(6, -7.0f);
    ASSERT_TRUE(DecodeNormalDeltaFrame(reinterpret_cast<uint8_t *>(out.data()),
                                       reinterpret_cast<const uint8_t *>(source.data()), 2, 12, 12, bits));
    EXPECT_EQ(At(out, 0), Vector3(0, 0, 0));
    const Vector3 n = At(out, 1);
    EXPECT_NEAR(n.Length(), 1.0f, 1e-6f);
    // The squared length before scaling is 0.25 + 0.36 + 0.64 = 1.25, hence the division by its
    // root.
    EXPECT_NEAR(n.x, 0.5f / std::sqrt(1.25f), 1e-6f);
}

// A normal frame stores two angles per vertex where a position frame stores three coordinates, so
// the header and the block have two widths. With a scale of 0 the field bits have no effect and
// the angles stay at their start.
TEST(VertexFrames, ANormalFrameAddsItsAnglesToRunningAngles) {
    BitWriter w;
    FrameHeader(w, 0, {2, 2}, 2, 0.0f, 1.0f);
    RawBlock(w, 0.0f, {1, 1}, 2, 2, 2); // scale 0: every delta is 0
    w.Put(1, 1).Put(0, 1).Put(1, 1).Put(1, 1);
    const std::string bytes = w.Bytes();
    BitBuffer bits;
    bits.Attach(const_cast<char *>(bytes.data()), uint32_t(bytes.size()));
    std::vector<float> out(6, -7.0f);
    ASSERT_TRUE(DecodeNormalFrame(reinterpret_cast<uint8_t *>(out.data()), 2, 12, bits));
    // Angles (0, 0): straight along z.
    EXPECT_EQ(At(out, 0), Vector3(0, 0, 1));
    EXPECT_EQ(At(out, 1), Vector3(0, 0, 1));
}

// Each case spoils one value of an otherwise plausible two-vertex frame, so a failure points at
// the check for that value. The second half shortens a good frame instead.
TEST(VertexFrames, DamagedFramesAreRefusedWithoutWritingOutsideTheirVertices) {
    struct Damage {
        const char *what;
        uint32_t run;
        uint32_t width;
        float scale;
        float lo;
    };
    const Damage cases[] = {
        {"a run past the vertex count", 3, 1, 1.0f, 0.0f},
        {"a width of 32 bits", 2, 32, 1.0f, 0.0f},
        {"a scale that is no number", 2, 1, std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {"a minimum that is no number", 2, 1, 1.0f, std::numeric_limits<float>::infinity()},
    };
    for (const Damage &d : cases) {
        SCOPED_TRACE(d.what);
        BitWriter w;
        // Width fields of 6 bits are needed to write the width 32 at all; 5 bits would end at 31.
        FrameHeader(w, 0, {6, 6, 6}, 2, d.lo, 1.0f);
        RawBlock(w, d.scale, {d.width, d.width, d.width}, 6, d.run, 2);
        // These 256 zero bits are more than any case can ask for: two vertices with a flag and
        // three 32-bit fields take 194. The frame is therefore turned down for its damaged value
        // and not because the bits run out.
        for (int i = 0; i < 8; ++i)
            w.Put(0, 32);
        const std::string bytes = w.Bytes();
        BitBuffer bits;
        bits.Attach(const_cast<char *>(bytes.data()), uint32_t(bytes.size()));
        // Two vertices fill six floats. The three behind them are a guard area, and its first
        // float would be overwritten by a third vertex.
        std::vector<float> out(6 + 3, -7.0f);
        EXPECT_FALSE(DecodePositionFrame(reinterpret_cast<uint8_t *>(out.data()), 2, 12, bits));
        EXPECT_EQ(out[6], -7.0f);
    }
    // Cut at every byte.
    BitWriter w;
    FrameHeader(w, 2, {2, 2, 2}, 2, 0.0f, 1.0f);
    RawBlock(w, 1.0f, {2, 2, 2}, 2, 2, 2);
    // The whole frame has 81 + 41 + 8 = 130 bits, or 17 bytes. Even the longest cut, 16 bytes or
    // 128 bits, lacks the last two bits, among them the repeat flag of vertex 1, so no cut can
    // succeed by leaving out mere padding.
    w.Put(0, 1).Put(1, 2).Put(2, 2).Put(3, 2).Put(1, 1);
    const std::string whole = w.Bytes();
    for (size_t n = 0; n < whole.size(); ++n) {
        std::string cut = whole.substr(0, n);
        BitBuffer bits;
        bits.Attach(cut.data(), uint32_t(cut.size()));
        std::vector<float> out(6);
        EXPECT_FALSE(DecodePositionFrame(reinterpret_cast<uint8_t *>(out.data()), 2, 12, bits)) << n;
    }
}

// --- Vertex animation tracks -----------------------------------------------------------------

// Key times every whole second from 0 (as in the key-track tests).
std::string WholeSecondTimes(uint32_t count) {
    // The part for the first key takes 17 bits and every later key 6. Three keys are 17 + 12 = 29
    // bits, stored in 4 bytes; VertexBlock relies on this size.
    BitWriter w;
    w.Put(2, 3).Put(0, 3).Put(0, 4).Put(5, 3);
    w.Put(1, 1).Put(0, 2).Put(1, 1);
    for (uint32_t k = 1; k < count; ++k)
        w.Put(0, 1).Put(2, 2).Put(1, 1).Put(3, 2);
    return w.Bytes();
}

// Frames of `verts` vertices: frame 0 puts vertex v at (v + 1, 0, 0) (x steps by +1: a width-1
// field of 1 at scale 1); every delta frame moves every vertex by +0.5 in y (a width-1 field of 1
// at scale 0.5; no vertex lies on the last one coded, so every vertex is coded).
std::string Frames(uint32_t frames, uint32_t verts) {
    // One writer serves all frames, so they are packed without byte alignment. For two vertices
    // frame 0 has 81 + 43 + 4 = 128 bits and a delta frame 81 + 43 + 2 = 126; three frames make
    // 380 bits, or 48 bytes.
    BitWriter w;
    for (uint32_t k = 0; k < frames; ++k) {
        // Run lengths have 4 bits here and one block covers the whole frame, so verts may be at
        // most 15.
        FrameHeader(w, 0, {2, 2, 2}, 4, 0.0f, 1.0f);
        if (k == 0) {
            RawBlock(w, 1.0f, {1, 0, 0}, 2, verts, 4);
            for (uint32_t v = 0; v < verts; ++v)
                w.Put(0, 1).Put(1, 1);
        } else {
            RawBlock(w, 0.5f, {0, 1, 0}, 2, verts, 4);
            for (uint32_t v = 0; v < verts; ++v)
                w.Put(1, 1);
        }
    }
    return w.Bytes();
}

std::string VertexTrack(const std::string &frames, uint32_t count, uint32_t verts) {
    // A 16-bit count of bytes precedes the frames, then come the key count, the vertex count and
    // the times in their envelope. U16 keeps the low 16 bits, so the frames must stay below 65536
    // bytes.
    return U16(uint32_t(frames.size())) + frames + U16(count) + U16(verts) + Envelope(WholeSecondTimes(count));
}
uint32_t VertexBlock(const std::string &frames, uint32_t count) {
    // Adds up the key block as the load context hands it out, with the frames and the times each
    // rounded up to a multiple of 4. Three frames of two vertices need 48 + 4 = 52 bytes.
    return uint32_t(((frames.size() + 3) & ~size_t(3)) + ((WholeSecondTimes(count).size() + 3) & ~size_t(3)));
}

// Loads tracks through their Serialize method and samples them. The readers belong to the fixture,
// so the key blocks outlive the tracks that a test body declares; buffers read from an envelope
// point into such a block and own nothing.
class VertexTracks : public ::testing::Test {
protected:
    template <class Track> int Load(Track &track, const std::string &stored, uint32_t block) {
        // The shared folder is passed because several readers can be alive in one test, and a
        // memory file system is in use only while it is the newest one.
        mReaders.push_back(std::make_unique<Reader>(stored, block, std::vector<MetaClassDescription *>{}, &mFs.mDirectory));
        return mReaders.back()->Read(track);
    }
    // Samples the track at x and copies the vertices out. Both a track without sample data and one
    // with zero vertices give an empty vector; the contribution tells the two apart.
    static std::vector<Vector3> Answer(CompressedVertexPositionKeys &track, float x, float *contribution = nullptr) {
        ComputedValue<K7PositionSample> out;
        track.ComputeValue(&out, x, 1.0f);
        if (contribution != nullptr)
            *contribution = out.mContribution;
        std::vector<Vector3> samples;
        if (const K7VertexSampleDataBase *d = out.mValue.GetSampleData())
            for (int32_t i = 0; i < d->GetNumVerts(); ++i)
                samples.push_back(d->GetVector(i));
        return samples;
    }

    // Declared before the readers and so destroyed after them, which keeps the folder alive as
    // long as their streams.
    metastream_test::MemoryFileSystem mFs;
    std::vector<std::unique_ptr<Reader>> mReaders;
};

// A delta frame can be built only on the frame before it. Moving forward therefore costs one
// decode per new frame, while going back means starting again at frame 0. The decode counter makes
// both visible.
TEST_F(VertexTracks, TheLastKeyAndLaterGiveTheLastFrameAndAnEarlierTimeRewinds) {
    const std::string frames = Frames(3, 2);
    CompressedVertexPositionKeys track;
    ASSERT_EQ(Load(track, VertexTrack(frames, 3, 2), VertexBlock(frames, 3)), eMetaOpSucceed);
    // Frame 2: y = 0.5 + 0.5 from the two delta frames; x and z unchanged (width 0).
    const std::vector<Vector3> last = {Vector3(1, 1, 0), Vector3(2, 1, 0)};
    float contribution = 0.0f;
    EXPECT_EQ(Answer(track, 2.0f, &contribution), last);
    EXPECT_EQ(contribution, 1.0f);
    EXPECT_EQ(Answer(track, 3.0f), last);
    // Halfway between frames 0 and 1: y = 0.25.
    const uint64_t before = track.GetDecodeCount();
    // The track holds its last frames at this point. Time 0.5 lies between keys 0 and 1, so both
    // are decoded anew, and y is halfway from 0 to 0.5.
    EXPECT_EQ(Answer(track, 0.5f), (std::vector<Vector3>{Vector3(1, 0.25f, 0), Vector3(2, 0.25f, 0)}));
    // The rewind decoded frames 0 and 1 again, nothing more.
    EXPECT_EQ(track.GetDecodeCount(), before + 2);
    EXPECT_EQ(Answer(track, 0.0f), (std::vector<Vector3>{Vector3(1, 0, 0), Vector3(2, 0, 0)}));
    // Forward: one decode per frame change, none while the frames stay.
    Answer(track, 0.75f);
    EXPECT_EQ(track.GetDecodeCount(), before + 2);
    // Time 1.5 needs frames 1 and 2. Frame 1 is still held, so frame 2 is the one addition to the
    // count.
    Answer(track, 1.5f);
    EXPECT_EQ(track.GetDecodeCount(), before + 3);
    Answer(track, 1.75f);
    EXPECT_EQ(track.GetDecodeCount(), before + 3);
}

// The additive flag must not move the sample data into the additive value. The second part checks
// that a copied track decodes by itself, with the same results as its source.
TEST_F(VertexTracks, AnswersGoToTheValueAlsoWhenAdditiveAndCopiesDecodeAlike) {
    const std::string frames = Frames(4, 3);
    CompressedVertexPositionKeys track;
    ASSERT_EQ(Load(track, VertexTrack(frames, 4, 3), VertexBlock(frames, 4)), eMetaOpSucceed);
    track.mFlags = AnimationValueInterfaceBase::kFlagAdditive;
    ComputedValue<K7PositionSample> out;
    track.ComputeValue(&out, 1.25f, 1.0f);
    EXPECT_TRUE(out.mValue.HasSampleData());
    EXPECT_FALSE(out.mAdditiveValue.HasSampleData());
    EXPECT_EQ(out.mContribution, 1.0f);

    MetaClassDescription *description = GetMetaClassDescription<CompressedVertexPositionKeys>();
    auto *copy = static_cast<CompressedVertexPositionKeys *>(description->New());
    ASSERT_NE(copy, nullptr);
    // New hands back a constructed object. It has to be destroyed before CopyConstruct builds
    // another in the same memory, or whatever the first one held would never be released. Delete
    // then ends the copy and frees the memory.
    description->Destroy(copy);
    description->CopyConstruct(copy, &track);
    // The order forces both tracks to jump: 2.5 lies far ahead, 0.25 needs a rewind, 3.0 is the
    // last key and 1.0 rewinds again.
    for (float x : {2.5f, 0.25f, 3.0f, 1.0f}) {
        const std::vector<Vector3> a = Answer(track, x);
        EXPECT_EQ(Answer(*copy, x), a) << x;
    }
    description->Delete(copy);
    // Samples the source once more after the copy is gone, twice at the same time, so that the
    // second answer comes from frames already held.
    EXPECT_EQ(Answer(track, 2.0f), Answer(track, 2.0f));
}

// With a single key there is no second frame to blend with. Times before, on and after that key
// must all give frame 0.
TEST_F(VertexTracks, AOneFrameTrackAnswersItsFrameAtEveryTime) {
    const std::string frames = Frames(1, 2);
    CompressedVertexPositionKeys track;
    ASSERT_EQ(Load(track, VertexTrack(frames, 1, 2), VertexBlock(frames, 1)), eMetaOpSucceed);
    for (float x : {-1.0f, 0.0f, 4.0f})
        EXPECT_EQ(Answer(track, x), (std::vector<Vector3>{Vector3(1, 0, 0), Vector3(2, 0, 0)})) << x;
}

// Covers both ends of the 16-bit vertex count. A track without vertices is still valid and
// contributes fully, unlike a damaged one, which answers with a contribution of 0.
TEST_F(VertexTracks, VertexCountsOfZeroAndOf65535) {
    {
        const std::string frames = Frames(2, 0);
        CompressedVertexPositionKeys track;
        ASSERT_EQ(Load(track, VertexTrack(frames, 2, 0), VertexBlock(frames, 2)), eMetaOpSucceed);
        float contribution = 0.0f;
        EXPECT_TRUE(Answer(track, 0.5f, &contribution).empty());
        EXPECT_EQ(contribution, 1.0f);
    }
    // 65535 vertices: frame 0 repeats the origin for every vertex (runs of 32767, 32767 and 1),
    // frame 1 skips them all (none moved).
    BitWriter w;
    for (int frame = 0; frame < 2; ++frame) {
        // A run field of 15 bits holds at most 32767, so 65535 vertices need the three blocks
        // 32767 + 32767 + 1. Width fields of 0 bits mean that the blocks store no widths, which is
        // why RawBlock gets an empty list.
        FrameHeader(w, 0, {0, 0, 0}, 15, 0.0f, 1.0f);
        for (uint32_t run : {32767u, 32767u, 1u}) {
            RawBlock(w, 1.0f, {}, 0, run, 15);
            // The test on the frame number keeps frame 1 free of vertex bits: all its sources lie
            // on the origin, the starting point, so none is coded. Frame 0 needs a repeat flag for
            // each vertex.
            for (uint32_t v = 0; frame == 0 && v < run; ++v)
                w.Put(1, 1);
        }
    }
    const std::string frames = w.Bytes();
    // The byte count in front of the frames has 16 bits, and a longer string would be stored with
    // a wrong length. The two frames come to 65985 bits, about 8 KB.
    ASSERT_LT(frames.size(), 65536u);
    CompressedVertexPositionKeys track;
    ASSERT_EQ(Load(track, VertexTrack(frames, 2, 65535), VertexBlock(frames, 2)), eMetaOpSucceed);
    const std::vector<Vector3> samples = Answer(track, 0.5f);
    ASSERT_EQ(samples.size(), 65535u);
    EXPECT_EQ(samples[0], Vector3(0, 0, 0));
    EXPECT_EQ(samples[65534], Vector3(0, 0, 0));
}

// Whatever part is damaged, loading must fail as a whole, leave no keys behind and report the
// class name in exactly one console line, even if several checks could notice the damage.
TEST_F(VertexTracks, DamagedTracksHaveNoKeysAndAreNamedOnce) {
    const std::string frames = Frames(3, 2);
    struct Damage {
        const char *what;
        std::string stored;
        uint32_t block;
    };
    const Damage cases[] = {
        {"more frames than stored", VertexTrack(frames, 5, 2), VertexBlock(frames, 5)},
        {"more vertices than the runs cover", VertexTrack(frames, 3, 3), VertexBlock(frames, 3)},
        {"frames cut short", VertexTrack(frames.substr(0, frames.size() - 2), 3, 2), VertexBlock(frames, 3)},
        {"no key times", U16(uint32_t(frames.size())) + frames + U16(3) + U16(2) + Envelope(""), 64},
        {"a block too small", VertexTrack(frames, 3, 2), 8},
    };
    for (const Damage &d : cases) {
        SCOPED_TRACE(d.what);
        // Created anew for each case, so the lines counted below belong to this load alone.
        ConsoleCapture console;
        CompressedVertexPositionKeys track;
        EXPECT_EQ(Load(track, d.stored, d.block), eMetaOpFail);
        EXPECT_EQ(track.GetKeyCount(), 0u);
        int naming = 0;
        for (const std::string &line : console.Get())
            naming += line.find("CompressedVertexPositionKeys") != std::string::npos ? 1 : 0;
        EXPECT_EQ(naming, 1);
        float contribution = 1.0f;
        EXPECT_TRUE(Answer(track, 1.0f, &contribution).empty());
        EXPECT_EQ(contribution, 0.0f);
    }
}

// --- Compressed vertex elements ----------------------------------------------------------------

// The meta-stream part of a normal, weight or texture-coordinate element.
std::string ElementHeader(uint32_t scaleBits, uint32_t bits0, uint32_t bits1, uint32_t runBits, float lo, float hi,
                          float first0, float first1) {
    // Four single bytes and four floats make a header of 20 bytes. The last two floats are the
    // values of vertex 0, so the bit stream behind the header starts with vertex 1.
    std::string out = {char(scaleBits), char(bits0), char(bits1), char(runBits)};
    return out + F32(lo) + F32(hi) + F32(first0) + F32(first1);
}

// Elements are read straight from a meta stream and need no key block, hence the block size of 0
// when the reader is made.
class VertexElements : public ::testing::Test {
protected:
    MetaStream &Open(const std::string &stored) {
        // The stream belongs to the reader, so a reference from an earlier call is dead once this
        // one returns. The new reader is built before the old one goes, and both use the fixture's
        // folder.
        mpReader = std::make_unique<Reader>(stored, 0, std::vector<MetaClassDescription *>{}, &mFs.mDirectory);
        return mpReader->Stream();
    }
    metastream_test::MemoryFileSystem mFs;
    std::unique_ptr<Reader> mpReader;
};

// Two weights per vertex are stored and three are written. The third has to make up the rest to 1,
// whatever the decoded pair is.
TEST_F(VertexElements, WeightsAlwaysSumToOne) {
    BitWriter w;
    // The run is 5 for six vertices, since vertex 0 comes from the header.
    RawBlock(w, 0.3f, {4, 4}, 3, 5, 3);
    const uint32_t fields[5][2] = {{3, 9}, {15, 0}, {7, 7}, {1, 14}, {12, 2}};
    for (int i = 0; i < 5; ++i) {
        // Entry 2 gets the repeat flag and no fields, so its pair {7, 7} is never written. Entry i
        // belongs to vertex i + 1, which makes vertex 3 the copy of vertex 2.
        w.Put(i == 2 ? 1 : 0, 1);
        if (i != 2)
            w.Put(fields[i][0], 4).Put(fields[i][1], 4);
    }
    const std::string bytes = w.Bytes();
    MetaStream &stream = Open(ElementHeader(0, 3, 3, 3, 0.0f, 1.0f, 0.2f, 0.3f) + U32(uint32_t(bytes.size())) + bytes);
    std::vector<float> out(6 * 3);
    ASSERT_TRUE(K7VertexBuffer::ReadCompressedWeights(stream, out.data(), 6, 12));
    for (int v = 0; v < 6; ++v)
        EXPECT_NEAR(out[3 * v] + out[3 * v + 1] + out[3 * v + 2], 1.0f, 5e-7f) << v;
    EXPECT_EQ(out[0], 0.2f);
    EXPECT_EQ(out[1], 0.3f);
    // Vertex 3 repeats vertex 2.
    EXPECT_EQ(out[9], out[6]);
    EXPECT_EQ(out[10], out[7]);
}

TEST_F(VertexElements, AReferenceFlagOfZeroStartsFromTheVertexsOwnAngles) {
    // The first pair must be ignored, because vertex 0 takes the angles of the header. If 9 were
    // used as its second angle, z would be cos(9), about -0.91, and not 1.
    const float refs[4][2] = {{9, 9}, {0.5f, 1.0f}, {-1.0f, 2.0f}, {2.5f, 0.25f}};
    BitWriter w;
    // With no field bits the result is the starting point itself, so the test sees exactly which
    // angles each vertex starts from.
    RawBlock(w, 1.0f, {0, 0}, 2, 3, 2); // widths 0: deltas of 0
    for (int i = 0; i < 3; ++i)
        w.Put(0, 1);
    const std::string bytes = w.Bytes();
    MetaStream &stream = Open(ElementHeader(0, 2, 2, 2, 0.0f, 1.0f, 0.0f, 0.0f) + U32(uint32_t(bytes.size())) + bytes);
    std::vector<float> out(4 * 4, -7.0f);
    ASSERT_TRUE(K7VertexBuffer::ReadCompressedNormals(stream, out.data(), 4, 16, &refs[0][0]));
    // Vertex 0 from the header's angles (0, 0); the others from their references.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 1.0f);
    for (int v = 1; v < 4; ++v) {
        const float theta = refs[v][0], phi = refs[v][1];
        EXPECT_NEAR(out[4 * v], std::cos(theta) * std::sin(phi), 1e-6f) << v;
        EXPECT_NEAR(out[4 * v + 1], std::sin(theta) * std::sin(phi), 1e-6f) << v;
        EXPECT_NEAR(out[4 * v + 2], std::cos(phi), 1e-6f) << v;
        EXPECT_EQ(out[4 * v + 3], -7.0f); // the stride's padding is left alone
    }
}

// A single vertex is complete with the header, yet the stream still has a block of bytes behind
// it. The block must be consumed, or the next read would begin inside it; reading "tail" proves
// the position.
TEST_F(VertexElements, OneVertexReadsTheByteBlockAndWritesOnlyTheFirstVertex) {
    const std::string block = "\x12\x34\x56";
    const std::string stored = ElementHeader(0, 1, 1, 1, 0.0f, 1.0f, 0.25f, 0.75f) + U32(3) + block + "tail";
    MetaStream &stream = Open(stored);
    float out[4] = {-7, -7, -7, -7};
    ASSERT_TRUE(K7VertexBuffer::ReadCompressedTexCoords(stream, out, 1, 8));
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 0.75f);
    // With a stride of 8 bytes this is the first float of a second vertex.
    EXPECT_EQ(out[2], -7.0f);
    char tail[4];
    EXPECT_EQ(stream.ReadBytes(tail, 4), 4u);
    EXPECT_EQ(std::string(tail, 4), "tail");
}

TEST_F(VertexElements, DamagedElementsAndStridesThatCannotHoldThemAreRefused) {
    BitWriter w;
    // The fields for all three surplus vertices are really written below, so the element fails on
    // its count and not for lack of bits.
    RawBlock(w, 1.0f, {1, 1}, 1, 3, 2); // a run of 3 after the first of 3 vertices: one too many
    for (int i = 0; i < 3; ++i)
        w.Put(0, 1).Put(0, 1);
    const std::string bytes = w.Bytes();
    const std::string runPast = ElementHeader(0, 1, 1, 2, 0.0f, 1.0f, 0, 0) + U32(uint32_t(bytes.size())) + bytes;
    // Three vertices at a stride of 8 bytes use six floats, which makes out[6] the first one past
    // them.
    std::vector<float> out(3 * 3 + 1, -7.0f);
    EXPECT_FALSE(K7VertexBuffer::ReadCompressedTexCoords(Open(runPast), out.data(), 3, 8));
    EXPECT_EQ(out[6], -7.0f);
    // Header bytes of a scale code wider than 31 bits, or fields wider than 32 bits.
    for (const std::string &header : {ElementHeader(32, 1, 1, 2, 0.0f, 1.0f, 0, 0), ElementHeader(255, 1, 1, 2, 0.0f, 1.0f, 0, 0),
                                      ElementHeader(0, 33, 1, 2, 0.0f, 1.0f, 0, 0), ElementHeader(0, 1, 1, 200, 0.0f, 1.0f, 0, 0)})
        EXPECT_FALSE(K7VertexBuffer::ReadCompressedTexCoords(Open(header + U32(uint32_t(bytes.size())) + bytes), out.data(), 3, 8));
    // A byte count past the stream.
    EXPECT_FALSE(K7VertexBuffer::ReadCompressedPositions(Open(U32(1000) + "abc"), out.data(), 1, 12));
    // Strides too small for the element.
    EXPECT_FALSE(K7VertexBuffer::ReadCompressedPositions(Open(U32(0)), out.data(), 0, 8));
    EXPECT_FALSE(K7VertexBuffer::ReadCompressedWeights(Open(runPast), out.data(), 3, 8));
    EXPECT_FALSE(K7VertexBuffer::ReadCompressedTexCoords(Open(runPast), out.data(), 3, 4));
    // A whole element reads; cut anywhere, it does not.
    BitWriter v;
    RawBlock(v, 1.0f, {1, 1}, 1, 2, 2);
    // Texture coordinates have no repeat flag, so these are the pairs (1, 0) and (1, 1). A 1-bit
    // field is -1 or +1, and the steps add up: u goes 0, 1, 2 and v goes 0, -1, 0.
    v.Put(1, 1).Put(0, 1).Put(1, 1).Put(1, 1);
    const std::string valid = ElementHeader(0, 1, 1, 2, 0.0f, 1.0f, 0, 0) + U32(uint32_t(v.Bytes().size())) + v.Bytes();
    EXPECT_TRUE(K7VertexBuffer::ReadCompressedTexCoords(Open(valid), out.data(), 3, 8));
    EXPECT_EQ(out[4], 2.0f); // two steps of +1 in u
    // The element is 20 bytes of header, 4 of length and 6 of bits. The last byte holds the final
    // field, and the stored length no longer fits any shortened stream, so even 29 of 30 bytes
    // must fail.
    for (size_t n = 0; n < valid.size(); ++n)
        EXPECT_FALSE(K7VertexBuffer::ReadCompressedTexCoords(Open(valid.substr(0, n)), out.data(), 3, 8)) << n;
}

} // namespace
