// The vertex-sample mixers and the buffer operations they use: adds within the record's bounds,
// the temporary and empty buffers, single levels copied exactly, weight-normalised levels,
// levels folded into the lowest, normals normalised, a lone full-weight buffer shared, out's
// buffer kept out of scratch memory, buffers of unequal sizes, the arenas put back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Animation/Mixers/VertexSampleMixer.h"
#include "Core/Heap.h"
#include "GameApp/GameEngine.h"
#include "tests/Animation/Mixers/MixerTestSupport.h"

using namespace mixer_test;

namespace {

// Builds a buffer holding the given points in order and wraps it in a value. The record starts
// with no samples, so it is resized before any is set. The returned value holds the only
// reference, which the reference-count checks below depend on.
template <class S> S Samples(std::initializer_list<Vector3> points, IK7Allocator *allocator = &gK7HeapAllocator) {
    K7VertexSampleDataBase *record = K7VertexSampleDataBase::CreateEmpty(allocator);
    record->Resize(int32_t(points.size()));
    int32_t i = 0;
    for (const Vector3 &p : points)
        record->SetVector(i++, p);
    return S(record);
}

// Copies the samples out so that whole buffers compare in one expectation. A null record reads as
// no samples, so this cannot tell a missing buffer from an empty one; tests that care ask
// HasSampleData or GetAllocator instead.
std::vector<Vector3> Points(const K7VertexSampleDataBase *record) {
    std::vector<Vector3> out;
    for (int32_t i = 0; record != nullptr && i < record->GetNumVerts(); ++i)
        out.push_back(record->GetVector(i));
    return out;
}

// Writes a reference to its own buffer, and records the count of a watched buffer.
template <class S> class SampleProbe final : public AnimatedValueInterface<S> {
public:
    // The count is read at the moment the mixer asks for this value, so it shows which references
    // the mixer holds in the middle of a walk. Each call overwrites the last count.
    void ComputeValue(void *p, float, float) override {
        auto &out = *static_cast<ComputedValue<S> *>(p);
        out.mValue = mValue;
        out.mContribution = 1.0f;
        if (mpWatched != nullptr)
            mWatchedCount = mpWatched->GetRefCount();
    }
    S mValue;
    // A plain pointer, so that watching adds no reference of its own to the count. Something else
    // must keep the buffer alive while the probe is read.
    const K7VertexSampleDataBase *mpWatched = nullptr;
    // Stays at -1 until the probe is computed with a buffer to watch.
    int32_t mWatchedCount = -1;
};

// The target starts with one sample and the source has two, so every case has to grow the target.
// Samples gained by growing start at zero before anything is added to them.
TEST(VertexSampleBuffers, AddsAndScaledAddsGrowTheTargetToCoverEveryWrite) {
    struct Case {
        const char *what;
        bool scaled;
        float t;
        int32_t offset;
        std::vector<Vector3> expected;
    };
    // Plain add: (1,2,3) + (1,1,1) = (2,3,4), and the new second sample is 0 + (10,20,30). With
    // offset 2 the source lands on samples 2 and 3, the size becomes 2 + 2 = 4, and the skipped
    // sample 1 stays zero.
    const Case cases[] = {
        {"add", false, 0.0f, 0, {Vector3(2, 3, 4), Vector3(10, 20, 30)}},
        {"scaled by 0.5", true, 0.5f, 0, {Vector3(1.5f, 2.5f, 3.5f), Vector3(5, 10, 15)}},
        {"scaled by 0: no sample changes, the record grows", true, 0.0f, 0, {Vector3(1, 2, 3), Vector3(0, 0, 0)}},
        {"past the end: grows to offset + count", false, 0.0f, 2,
         {Vector3(1, 2, 3), Vector3(0, 0, 0), Vector3(1, 1, 1), Vector3(10, 20, 30)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        K7PositionSample target = Samples<K7PositionSample>({Vector3(1, 2, 3)});
        const K7PositionSample source = Samples<K7PositionSample>({Vector3(1, 1, 1), Vector3(10, 20, 30)});
        // Positions and normals share one kind of record, so the normal add can run on position
        // samples here. The expected raw sums also show that adding does not normalise.
        if (c.scaled)
            target.GetSampleData()->AddScaledPositions(*source.GetSampleData(), c.t, c.offset);
        else
            target.GetSampleData()->AddNormals(*source.GetSampleData(), c.offset);
        EXPECT_EQ(Points(target.GetSampleData()), c.expected);
    }
    // A source without samples changes nothing at all; a negative offset writes nothing.
    K7PositionSample target = Samples<K7PositionSample>({Vector3(1, 2, 3)});
    const K7PositionSample empty(K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator));
    // Offset 5 lies past the single sample, yet the target must not grow, because an empty source
    // has nothing to write there.
    target.GetSampleData()->AddPositions(*empty.GetSampleData(), 5);
    target.GetSampleData()->AddScaledNormals(*target.GetSampleData(), 1.0f, -1);
    EXPECT_EQ(Points(target.GetSampleData()), (std::vector<Vector3>{Vector3(1, 2, 3)}));
}

// Follows one value through its ways of getting a buffer: made on demand on the heap, copied into
// temporary memory to stop sharing, and replaced by an empty one on a chosen allocator.
TEST(VertexSampleBuffers, EmptyTemporaryAndUniqueBuffers) {
    K7NormalSample value;
    ASSERT_TRUE(value.EnsureSampleData());
    K7VertexSampleDataBase *first = value.GetSampleData();
    EXPECT_EQ(first->GetAllocator(), &gK7HeapAllocator);
    EXPECT_EQ(first->GetNumVerts(), 0);
    // Three floats of 4 bytes each.
    EXPECT_EQ(first->GetVertSize(), 12);
    EXPECT_TRUE(value.EnsureSampleData());
    EXPECT_EQ(value.GetSampleData(), first) << "a value with a buffer keeps it";

    // The marks of both arenas are taken before any temporary buffer exists. The values live in
    // the inner block so that they are gone before the marks are set back; otherwise they would
    // still refer to memory the arenas may hand out again.
    const int32_t small = GameEngine::ScratchGetSmallUsed(), large = GameEngine::ScratchGetUsed();
    {
        K7NormalSample shared = Samples<K7NormalSample>({Vector3(0, 1, 0)});
        K7NormalSample other = shared;
        // The buffer has two owners here, so the value has to move to a copy of its own; the
        // samples stay equal while the pointer and allocator change.
        ASSERT_TRUE(other.MakeUniqueTemp());
        EXPECT_NE(other.GetSampleData(), shared.GetSampleData());
        EXPECT_EQ(other.GetSampleData()->GetAllocator(), &gK7FastTempAllocator);
        EXPECT_EQ(Points(other.GetSampleData()), (std::vector<Vector3>{Vector3(0, 1, 0)}));
        // Replaces the value's temporary copy with a record that has no samples. The record is
        // there even though its allocator yields no memory, which is what lets the failing Resize
        // below be observed.
        ASSERT_TRUE(other.InitEmpty(&gK7NullAllocator));
        EXPECT_EQ(other.GetSampleData()->GetAllocator(), &gK7NullAllocator);
        // An allocator that gives nothing: the record stays empty.
        EXPECT_FALSE(other.GetSampleData()->Resize(4));
        EXPECT_EQ(other.GetSampleData()->GetNumVerts(), 0);
    }
    GameEngine::ScratchSetSmallUsed(small);
    GameEngine::ScratchSetUsed(large);
}

class VertexSampleMixers : public MixerFixture {
protected:
    // The probe keeps its own reference to the buffer. When the argument is a temporary, that is
    // the only one left after this returns, so the buffer's count is 1 between reads.
    template <class S> SampleProbe<S> *Probe(S value) {
        SampleProbe<S> *p = Own<SampleProbe<S>>();
        p->mValue = value;
        return p;
    }
};

TEST_F(VertexSampleMixers, OneValueGivesExactlyItsSamples) {
    AnimationMixer<K7PositionSample> *m = NewMixer<K7PositionSample>();
    const K7PositionSample a = Samples<K7PositionSample>({Vector3(0.1f, 0.2f, 0.3f), Vector3(-7, 8, 1e-3f)});
    Add(m, Plain(a), 0.4f, 0);
    const ComputedValue<K7PositionSample> out = Read(m);
    EXPECT_EQ(Points(out.mValue.GetSampleData()), Points(a.GetSampleData()));
    EXPECT_NE(out.mValue.GetSampleData(), a.GetSampleData()) << "out holds its own copy";
    EXPECT_EQ(out.mValue.GetSampleData()->GetAllocator(), &gK7HeapAllocator);
    EXPECT_EQ(out.mContribution, 0.4f);
    EXPECT_EQ(out.mBlendFactor, 1.0f);
    EXPECT_FALSE(out.mAdditiveValue.HasSampleData());
}

// With weights 0.2 and 0.6 the shares are 0.25 and 0.75, so the result is about (1.75, 2, 1): for
// x, 0.75 x 1 + 0.25 x 4.
TEST_F(VertexSampleMixers, OneLevelIsTheWeightNormalisedSum) {
    AnimationMixer<K7PositionSample> *m = NewMixer<K7PositionSample>();
    const Vector3 a(4, 8, -2), b(1, 0, 2);
    Add(m, Plain(Samples<K7PositionSample>({a})), 0.2f, 3);
    Add(m, Plain(Samples<K7PositionSample>({b})), 0.6f, 3);
    const ComputedValue<K7PositionSample> out = Read(m);
    // Active order: b (added later) first. Each term w / S, rounded as a float, times the sample,
    // added to what the accumulator holds (0 to start).
    const float inv = 1.0f / (0.6f + 0.2f);
    // The comparison below is exact, so the products are formed through the rounded inverse, in
    // the mixer's order. Dividing directly or summing the other way round could differ in the last
    // bit.
    const float wb = 0.6f * inv, wa = 0.2f * inv;
    const Vector3 expected(0.0f + wb * b.x + wa * a.x, 0.0f + wb * b.y + wa * a.y, 0.0f + wb * b.z + wa * a.z);
    ASSERT_EQ(Points(out.mValue.GetSampleData()).size(), 1u);
    EXPECT_EQ(Points(out.mValue.GetSampleData())[0], expected);
    // Checks the expected value itself against the plain ratios, since it was built with the same
    // steps as the mixer's.
    EXPECT_NEAR(expected.x, 0.25f * a.x + 0.75f * b.x, 1e-6f);
    // A level reports its largest weight, not the sum of 0.8.
    EXPECT_EQ(out.mContribution, 0.6f);
}

// The strongest level weight is 1, so the level at priority 10 pulls by 0.5 / 1: half of (0,4,0)
// plus half of (2,0,0) gives (1,2,0).
TEST_F(VertexSampleMixers, AHigherLevelPullsTheLowestTowardItselfAndNormalsAreNormalised) {
    const Vector3 a(2, 0, 0), b(0, 4, 0);
    {
        AnimationMixer<K7PositionSample> *m = NewMixer<K7PositionSample>();
        Add(m, Plain(Samples<K7PositionSample>({a})), 0.5f, 10);
        Add(m, Plain(Samples<K7PositionSample>({b})), 1.0f, 5);
        const ComputedValue<K7PositionSample> out = Read(m);
        EXPECT_EQ(Points(out.mValue.GetSampleData()), (std::vector<Vector3>{Vector3(1, 2, 0)}));
        EXPECT_EQ(out.mContribution, 1.0f);
    }
    {
        AnimationMixer<K7NormalSample> *m = NewMixer<K7NormalSample>();
        Add(m, Plain(Samples<K7NormalSample>({a})), 0.5f, 10);
        Add(m, Plain(Samples<K7NormalSample>({b})), 1.0f, 5);
        const ComputedValue<K7NormalSample> out = Read(m);
        // The folded normal is (1,2,0) with length sqrt(5). The inputs have lengths 2 and 4, and
        // normalising them before the fold would give equal x and y, so this also pins
        // normalisation to after it.
        const float inv = 1.0f / std::sqrt(5.0f);
        const Vector3 n = Points(out.mValue.GetSampleData())[0];
        EXPECT_NEAR(n.x, 1.0f * inv, 1e-6f);
        EXPECT_NEAR(n.y, 2.0f * inv, 1e-6f);
        EXPECT_EQ(n.z, 0.0f);
    }
    {
        // A full top level ends the walk: its samples.
        AnimationMixer<K7PositionSample> *m = NewMixer<K7PositionSample>();
        Add(m, Plain(Samples<K7PositionSample>({a})), 1.0f, 10);
        Add(m, Plain(Samples<K7PositionSample>({b})), 1.0f, 5);
        EXPECT_EQ(Points(Read(m).mValue.GetSampleData()), (std::vector<Vector3>{a}));
    }
}

TEST_F(VertexSampleMixers, ALoneFullWeightBufferIsSharedByItsLevelNotCopied) {
    AnimationMixer<K7PositionSample> *m = NewMixer<K7PositionSample>();
    SampleProbe<K7PositionSample> *top = Probe(Samples<K7PositionSample>({Vector3(1, 1, 1)}));
    SampleProbe<K7PositionSample> *below = Probe(Samples<K7PositionSample>({Vector3(2, 2, 2)}));
    below->mpWatched = top->mValue.GetSampleData();
    // The top weight has to stay below 1, or the walk would end before the lower probe is asked.
    // Alone in its level the buffer still has a share of 0.5 / 0.5 = 1, which is what allows
    // sharing: one reference in the probe and one in the level's record make 2.
    Add(m, top, 0.5f, 10);
    Add(m, below, 1.0f, 5);
    Read(m);
    // While the lower level was computed, the top level's record held the top buffer itself.
    EXPECT_EQ(below->mWatchedCount, 2);

    // Two buffers in the top level: the level is a sum of its own.
    AnimationMixer<K7PositionSample> *two = NewMixer<K7PositionSample>();
    Add(two, top, 0.5f, 10);
    Add(two, Probe(Samples<K7PositionSample>({Vector3(3, 3, 3)})), 0.5f, 10);
    Add(two, below, 1.0f, 5);
    Read(two);
    // Only the probe's own reference remains. Had the lower probe not been asked again, the 2 from
    // the first read would still be here.
    EXPECT_EQ(below->mWatchedCount, 1);
}

// The mixer sets the arenas back when it finishes, so samples written to a temporary buffer in out
// would lie in memory that is free for reuse. Three samples do not fit the empty buffer, which
// forces the reallocation.
TEST_F(VertexSampleMixers, OutsTemporaryBufferMovesToTheHeapBeforeItWouldBeReallocated) {
    AnimationMixer<K7PositionSample> *m = NewMixer<K7PositionSample>();
    Add(m, Plain(Samples<K7PositionSample>({Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9)})), 1.0f, 0);
    const int32_t small = GameEngine::ScratchGetSmallUsed(), large = GameEngine::ScratchGetUsed();
    ComputedValue<K7PositionSample> out;
    ASSERT_TRUE(out.mValue.InitEmpty(&gK7FastTempAllocator));
    m->ComputeValue(&out, 0.0f, 1.0f);
    EXPECT_EQ(GameEngine::ScratchGetSmallUsed(), small);
    EXPECT_EQ(GameEngine::ScratchGetUsed(), large);
    ASSERT_EQ(out.mValue.GetSampleData()->GetAllocator(), &gK7HeapAllocator);
    // Scratch memory handed out again cannot touch out's samples.
    std::memset(GameEngine::ScratchAllocSmall(64), 0xEE, 64);
    std::memset(GameEngine::ScratchAlloc(256), 0xEE, 256);
    EXPECT_EQ(Points(out.mValue.GetSampleData()),
              (std::vector<Vector3>{Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9)}));
    // Gives back the two blocks the test itself took to overwrite scratch memory.
    GameEngine::ScratchSetSmallUsed(small);
    GameEngine::ScratchSetUsed(large);
}

TEST_F(VertexSampleMixers, BuffersOfUnequalSizesFoldIntoTheLowestLevelsSize) {
    AnimationMixer<K7PositionSample> *m = NewMixer<K7PositionSample>();
    // Weight 0.5 over the strongest level weight 0.5 is a pull of 1, so this level replaces what
    // lies below. Its third sample has no counterpart there; the result grows from 2 samples to 3
    // and takes (6,6,6) whole.
    Add(m, Plain(Samples<K7PositionSample>({Vector3(2, 2, 2), Vector3(4, 4, 4), Vector3(6, 6, 6)})), 0.5f, 10);
    Add(m, Plain(Samples<K7PositionSample>({Vector3(0, 0, 0)})), 0.5f, 5);
    Add(m, Plain(Samples<K7PositionSample>({Vector3(8, 8, 8), Vector3(1, 1, 1)})), 0.5f, 5);
    const ComputedValue<K7PositionSample> out = Read(m);
    // Level 5: 0.5 x (0) + 0.5 x (8, 1) grown to 2 samples = (4, 0.5); level 10 blended in by 1.
    EXPECT_EQ(Points(out.mValue.GetSampleData()),
              (std::vector<Vector3>{Vector3(2, 2, 2), Vector3(4, 4, 4), Vector3(6, 6, 6)}));
}

// The only value is additive, so the mixer collects nothing to blend although the controller is
// fully live. The contribution is still written, as 0.
TEST_F(VertexSampleMixers, NothingCollectedLeavesOutsSamplesAndAdditivesAreDropped) {
    AnimationMixer<K7PositionSample> *m = NewMixer<K7PositionSample>();
    Add(m, Plain(Samples<K7PositionSample>({Vector3(9, 9, 9)}), true), 1.0f, 0);
    ComputedValue<K7PositionSample> out;
    out.mValue = Samples<K7PositionSample>({Vector3(1, 1, 1)});
    // Filled beforehand so that the check at the end proves the mixer cleared it, not that it was
    // never set.
    out.mAdditiveValue = Samples<K7PositionSample>({Vector3(5, 5, 5)});
    m->ComputeValue(&out, 0.0f, 1.0f);
    EXPECT_EQ(Points(out.mValue.GetSampleData()), (std::vector<Vector3>{Vector3(1, 1, 1)}));
    EXPECT_EQ(out.mContribution, 0.0f);
    EXPECT_FALSE(out.mAdditiveValue.HasSampleData());
}

TEST_F(VertexSampleMixers, ReadsPutBothArenasBackAndMakeNoHeapCallOnceOutHasItsBuffer) {
    AnimationMixer<K7NormalSample> *m = NewMixer<K7NormalSample>();
    K7NormalSample big(K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator));
    big.GetSampleData()->Resize(2000);
    for (int32_t i = 0; i < 2000; ++i)
        big.GetSampleData()->SetVector(i, Vector3(float(i), 1.0f, 0.0f));
    // Both values refer to the same buffer of 2000 samples, and two entries make the level a sum
    // that needs scratch space. Their shares are 0.5 / 0.75 and 0.25 / 0.75.
    Add(m, Plain(big), 0.5f, 10);
    Add(m, Plain(big), 0.25f, 10);
    K7NormalSample base(K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator));
    base.GetSampleData()->Resize(2000);
    Add(m, Plain(base), 1.0f, 5);
    ComputedValue<K7NormalSample> out;
    out.mValue = K7NormalSample(K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator));
    // Sized to the result in advance, so the mixer can write into this buffer without growing it.
    out.mValue.GetSampleData()->Resize(2000);
    const int32_t small = GameEngine::ScratchGetSmallUsed(), large = GameEngine::ScratchGetUsed();
    // One read runs before the heap calls are counted, so whatever is set up on first use stays
    // out of the comparison.
    m->ComputeValue(&out, 0.0f, 1.0f);
    const uint64_t calls = Heap::GetThreadCallCount();
    for (int i = 0; i < 100; ++i)
        m->ComputeValue(&out, 0.0f, 1.0f);
    EXPECT_EQ(Heap::GetThreadCallCount(), calls);
    EXPECT_EQ(GameEngine::ScratchGetSmallUsed(), small);
    EXPECT_EQ(GameEngine::ScratchGetUsed(), large);
    EXPECT_EQ(out.mValue.GetSampleData()->GetNumVerts(), 2000);
    // Level 10 is the sum 2/3 x big + 1/3 x big, pulled in by its weight 0.5 over G = 1 from 0:
    // half of big, normalised.
    const Vector3 n = out.mValue.GetSampleData()->GetVector(3);
    // Sample 3 of big is (3,1,0); half of it is (1.5,0.5,0), and dividing by its length gives the
    // same direction as (3,1,0) / sqrt(10), about (0.949, 0.316, 0).
    EXPECT_NEAR(n.x, 3.0f / std::sqrt(10.0f), 1e-6f);
    EXPECT_NEAR(n.y, 1.0f / std::sqrt(10.0f), 1e-6f);
}

} // namespace
