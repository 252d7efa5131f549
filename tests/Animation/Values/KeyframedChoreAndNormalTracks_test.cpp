// The keyframed tracks of chore handles and of vertex normals: handles are never blended (two
// knots give the later handle, a step key its own, the curve its outer point after the interval),
// normal buffers take the outer point before the interval, normalised, and share the upper
// buffer past 0.999999; empty and additive tracks answer with no weight into their slot.
#include <gtest/gtest.h>

#include <vector>

#include "Animation/Chores/Chore.h"
#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Animation/Values/KeyframedValue.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

namespace {

// Pairs each (time, tangent mode) entry with the value at the same index, so `values` needs at
// least as many elements as `keys`. Times go in as given, without sorting, so callers list them in
// ascending order.
template <class T> KeyframedValue<T> ChoreTrack(const std::vector<std::pair<float, int>> &keys, const std::vector<T> &values) {
    KeyframedValue<T> track;
    for (size_t i = 0; i < keys.size(); ++i) {
        auto *s = track.mSamples.Emplace();
        s->mTime = keys[i].first;
        s->mTangentMode = keys[i].second;
        s->mValue = values[i];
    }
    // Has to follow the loop: each reciprocal comes from the gap to the next key, so all times
    // must be in place first.
    track.UpdateReciprocals();
    return track;
}

// The contribution starts at 0.5, a number none of the tests expects back, so an expected 1.0 or
// 0.0 proves that ComputeValue wrote the field.
template <class T> ComputedValue<T> At(KeyframedValue<T> &track, float time) {
    ComputedValue<T> out;
    out.mContribution = 0.5f;
    track.ComputeValue(&out, time, 0.25f);
    return out;
}

class ChoreTracks : public resource_test::ResourceFixture {
protected:
    Handle<Chore> Named(const char *name) {
        Handle<Chore> h;
        h = Cache().RetrieveObject(String(name), GetMetaClassDescription<Chore>());
        return h;
    }
};

TEST_F(ChoreTracks, HandlesSwitchAtTheirKeysByTheTangentModes) {
    const Handle<Chore> a = Named("a.chore"), b = Named("b.chore");
    // One evaluation of a two-key track: `lower` is the mode of the key at 0.0 and `upper` that of
    // the key at 1.0. `expected` points at the local handles `a` or `b`, which outlive the table.
    struct Case {
        int lower, upper;
        float time;
        const Handle<Chore> *expected;
        const char *what;
    } cases[] = {
        {eTangentKnot, eTangentKnot, -0.5f, &a, "knots: A before 0.0"},
        {eTangentKnot, eTangentKnot, 0.0f, &b, "knots: B from 0.0 on"},
        {eTangentKnot, eTangentKnot, 0.999f, &b, "knots: B inside"},
        {eTangentKnot, eTangentKnot, 5.0f, &b, "knots: B after"},
        {eTangentStepped, eTangentKnot, 0.0f, &a, "a stepped A holds at 0.0"},
        {eTangentStepped, eTangentKnot, 0.999f, &a, "a stepped A holds until 1.0"},
        {eTangentStepped, eTangentKnot, 1.0f, &b, "B from 1.0"},
        {eTangentUnknown, eTangentUnknown, 0.5f, &b, "default modes: the later handle"},
        {eTangentUnknown, eTangentFlat, 0.5f, &a, "a flat later key: the earlier handle"},
    };
    for (const Case &k : cases) {
        // A new track for each case, since the modes belong to the keys: `a` sits at 0.0 and `b`
        // at 1.0.
        KeyframedValue<Handle<Chore>> track = ChoreTrack<Handle<Chore>>({{0.0f, k.lower}, {1.0f, k.upper}}, {a, b});
        const ComputedValue<Handle<Chore>> out = At(track, k.time);
        EXPECT_TRUE(out.mValue == *k.expected) << k.what;
        EXPECT_EQ(out.mContribution, 1.0f) << k.what;
    }
}

TEST_F(ChoreTracks, EmptyAndAdditiveTracksAnswerWithoutWeight) {
    const Handle<Chore> a = Named("a.chore");
    KeyframedValue<Handle<Chore>> empty;
    // With no keys there is no smallest time, so the track answers with this large constant.
    EXPECT_EQ(empty.GetMinKeyTime(), 1000000.0f);
    ComputedValue<Handle<Chore>> out;
    // Preloaded with a real handle and a weight, so the null handle and 0.0 below can only come
    // from the evaluation clearing them.
    out.mValue = a;
    out.mContribution = 0.5f;
    empty.ComputeValue(&out, 0.0f, 1.0f);
    EXPECT_TRUE(out.mValue.IsNull());
    EXPECT_EQ(out.mContribution, 0.0f);

    KeyframedValue<Handle<Chore>> additive = ChoreTrack<Handle<Chore>>({{0.0f, eTangentKnot}}, {a});
    // Set after the keys are built; the assignment replaces all flags of the track.
    additive.mFlags = AnimationValueInterfaceBase::kFlagAdditive;
    const ComputedValue<Handle<Chore>> added = At(additive, 3.0f);
    EXPECT_TRUE(added.mAdditiveValue == a);
    EXPECT_TRUE(added.mValue.IsNull());
    EXPECT_EQ(added.mContribution, 0.0f);
}

// Builds a heap-allocated vertex record with one entry for each vector. Resize must come first,
// because SetVector writes into entries that already exist.
K7NormalSample Normals(std::initializer_list<Vector3> vectors) {
    K7VertexSampleDataBase *record = K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator);
    record->Resize(static_cast<int32_t>(vectors.size()));
    int32_t i = 0;
    for (const Vector3 &v : vectors)
        record->SetVector(i++, v);
    return K7NormalSample(record);
}

TEST(NormalTracks, TheCurveGivesTheOuterPointBeforeNormalised) {
    // A flat lower key: the outer point before the interval is the upper key's buffer.
    const K7NormalSample lower = Normals({Vector3(1, 0, 0)}), upper = Normals({Vector3(0, 0, 2)});
    KeyframedValue<K7NormalSample> track =
        ChoreTrack<K7NormalSample>({{0.0f, eTangentFlat}, {1.0f, eTangentKnot}}, {lower, upper});
    // The upper key has length 2, so (0, 0, 2) must come back as (0, 0, 1); a plain copy of the
    // buffer would fail.
    const ComputedValue<K7NormalSample> out = At(track, 0.3f);
    ASSERT_TRUE(out.mValue.HasSampleData());
    EXPECT_EQ(out.mValue.GetSampleData()->GetVector(0), Vector3(0, 0, 1));
    EXPECT_NE(out.mValue.GetSampleData(), upper.GetSampleData()); // a private, normalised copy
    // The key keeps its length of 2, which shows that the normalising did not write through to the
    // track's own data.
    EXPECT_EQ(upper.GetSampleData()->GetVector(0), Vector3(0, 0, 2));
    EXPECT_EQ(out.mContribution, 1.0f);
}

TEST(NormalTracks, PastTheLastMillionthAnEmptyLowerBufferGivesTheUpperBufferItself) {
    const K7NormalSample upper = Normals({Vector3(0, 1, 0), Vector3(1, 0, 0)});
    KeyframedValue<K7NormalSample> track =
        ChoreTrack<K7NormalSample>({{0.0f, eTangentKnot}, {1.0f, eTangentKnot}, {2.0f, eTangentKnot}},
                              {K7NormalSample(), upper, K7NormalSample()});
    // The first interval runs from 0.0 to 1.0, so the time equals the fraction: 0.9999995 lies
    // above 0.999999, and the answer is the same record, not an equal one.
    const ComputedValue<K7NormalSample> end = At(track, 0.9999995f);
    EXPECT_EQ(end.mValue.GetSampleData(), upper.GetSampleData());
    // At 0.5 the lower key has no buffer: a private blend from zero.
    const ComputedValue<K7NormalSample> half = At(track, 0.5f);
    ASSERT_TRUE(half.mValue.HasSampleData());
    EXPECT_NE(half.mValue.GetSampleData(), upper.GetSampleData());
    // Halfway from zero to (0, 1, 0) is (0, 0.5, 0). Its length of 0.5 shows that this blend is
    // not normalised, unlike the outer point of a curve.
    EXPECT_EQ(half.mValue.GetSampleData()->GetVector(0), Vector3(0, 0.5f, 0));
}

TEST(NormalTracks, AnAdditiveTrackFillsTheAdditiveSlotWithNoWeightEmptyOrNot) {
    const K7NormalSample key = Normals({Vector3(0, 3, 4)});
    KeyframedValue<K7NormalSample> track = ChoreTrack<K7NormalSample>({{0.0f, eTangentKnot}}, {key});
    track.mFlags = AnimationValueInterfaceBase::kFlagAdditive;
    const ComputedValue<K7NormalSample> out = At(track, 1.0f);
    // The same record is handed on, so the key of length 5 reaches the additive slot without being
    // normalised.
    EXPECT_EQ(out.mAdditiveValue.GetSampleData(), key.GetSampleData());
    EXPECT_FALSE(out.mValue.HasSampleData());
    EXPECT_EQ(out.mContribution, 0.0f);

    KeyframedValue<K7NormalSample> empty;
    empty.mFlags = AnimationValueInterfaceBase::kFlagAdditive;
    ComputedValue<K7NormalSample> none;
    // The slot starts with a buffer and a weight, so the checks prove that an empty additive track
    // clears both.
    none.mAdditiveValue = key;
    none.mContribution = 0.5f;
    empty.ComputeValue(&none, 0.0f, 1.0f);
    EXPECT_FALSE(none.mAdditiveValue.HasSampleData());
    EXPECT_EQ(none.mContribution, 0.0f);
}

} // namespace
