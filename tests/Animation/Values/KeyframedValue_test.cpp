// Keyframed values at their edges: no keys and one key, the additive routing, reciprocals, equal
// and nearly equal key times, the integer, boolean, handle, phoneme and vertex-sample rules the
// evaluation table names, the untyped view, and hostile input (NaN and infinite times, keys out
// of order, broken reciprocals, zero rotations, samples without buffers or of other sizes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Animation/Values/KeyframedValue.h"
#include "Render/Device/D3DMesh.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

namespace {

// Time and tangent mode of one key. The values travel in a separate vector, so the same key list
// can serve a track of any value type.
struct KeyframedValueKey {
    float time;
    int mode;
};

// Builds a track from two parallel lists. values[i] is read for each key without a check, so
// values needs at least as many entries as keys. Keys are stored in the order given, with no
// sorting, and fields not set here, such as mbInterpolateToNextKey, keep the sample's own default.
template <class T> KeyframedValue<T> Track(const std::vector<KeyframedValueKey> &keys, const std::vector<T> &values) {
    KeyframedValue<T> track;
    for (size_t i = 0; i < keys.size(); ++i) {
        auto *sample = track.mSamples.Emplace();
        sample->mTime = keys[i].time;
        sample->mTangentMode = keys[i].mode;
        sample->mValue = values[i];
    }
    // Must come after the last key: each reciprocal is taken from the gap to the following key.
    // Tests that want a particular or broken reciprocal overwrite it after this call.
    track.UpdateReciprocals();
    return track;
}

// Evaluates into a fresh ComputedValue, so nothing from an earlier answer can leak in. Tests that
// check which fields stay untouched, or that an old value is overwritten, fill their own
// ComputedValue and call ComputeValue directly.
template <class T> ComputedValue<T> Compute(KeyframedValue<T> &track, float time) {
    ComputedValue<T> out;
    track.ComputeValue(&out, time, 1.0f);
    return out;
}

TEST(KeyframedValue, ATrackWithoutKeysAnswersTheEmptyValueWithoutWeight) {
    KeyframedValue<Quaternion> rotation;
    // Without keys the minimum lies above the maximum, 1000000 against 0, so the two do not form a
    // usable time range. Check IsEmpty before relying on them.
    EXPECT_EQ(rotation.GetMinKeyTime(), 1000000.0f);
    EXPECT_EQ(rotation.GetMaxKeyTime(), 0.0f);
    EXPECT_TRUE(rotation.IsEmpty());
    EXPECT_TRUE(rotation.IsConstant());
    ComputedValue<Quaternion> out;
    // Filled with non-zero numbers first, so the zeros below prove that ComputeValue writes the
    // answer and does not merely leave it alone.
    out.mValue = Quaternion(1, 2, 3, 4);
    rotation.ComputeValue(&out, 0.5f, 1.0f);
    EXPECT_EQ(out.mValue, Quaternion(0, 0, 0, 0));
    EXPECT_EQ(out.mContribution, 0.0f);

    rotation.mFlags = AnimationValueInterfaceBase::kFlagAdditive;
    ComputedValue<Quaternion> additive;
    additive.mValue = Quaternion(1, 2, 3, 4);
    additive.mAdditiveValue = Quaternion(5, 6, 7, 8);
    rotation.ComputeValue(&additive, 0.5f, 1.0f);
    // The empty additive answer is the identity, which adds no rotation, while the empty absolute
    // answer above is four zeros. The two must not be swapped: four zeros are not a rotation.
    EXPECT_EQ(additive.mAdditiveValue, Quaternion(0, 0, 0, 1));
    EXPECT_EQ(additive.mValue, Quaternion(1, 2, 3, 4)); // the other field stays
    EXPECT_EQ(additive.mContribution, 0.0f);

    KeyframedValue<Transform> pose;
    ComputedValue<Transform> posed;
    // A transform carries a second weight for its rotation. Both start at 0.7, so a weight that
    // ComputeValue forgot to clear would show up.
    posed.mContribution = posed.mRotationContribution = 0.7f;
    pose.ComputeValue(&posed, 0.0f, 1.0f);
    EXPECT_EQ(posed.mValue.mRot, Quaternion(0, 0, 0, 0));
    EXPECT_EQ(posed.mValue.mTrans, Vector3(0, 0, 0));
    EXPECT_EQ(posed.mContribution, 0.0f);
    EXPECT_EQ(posed.mRotationContribution, 0.0f);

    KeyframedValue<Color> colour;
    EXPECT_EQ(Compute(colour, 1.0f).mValue, Color(0, 0, 0, 0));
    KeyframedValue<PhonemeKey> phoneme;
    // For phonemes the empty value is the default key, not a zeroed one; the curve case further
    // down answers with the same key.
    EXPECT_TRUE(Compute(phoneme, 1.0f).mValue == PhonemeKey::GetDefault());
}

// The answer rule for every kind of value that computes its own: absolute into mValue with 1.0,
// additive into mAdditiveValue with 0, the other field and the blend factor untouched; both
// transform weights alike.
TEST(KeyframedValue, AdditiveAndAbsoluteAnswersGoToTheirOwnField) {
    KeyframedValue<float> single = Track<float>({{1.0f, eTangentKnot}}, {4.0f});
    EXPECT_TRUE(single.IsConstant());
    EXPECT_FALSE(single.IsEmpty());
    // Before, at and after the only key: a single key answers its own value at each of these
    // times.
    for (float time : {-5.0f, 1.0f, 9.0f}) {
        ComputedValue<float> out;
        out.mAdditiveValue = -1.0f;
        out.mBlendFactor = 0.25f;
        // The last argument is 0 here and 1 in Compute, yet the absolute answer reports a
        // contribution of 1.0 either way. The argument does not scale the reported weight.
        single.ComputeValue(&out, time, 0.0f);
        EXPECT_EQ(out.mValue, 4.0f);
        EXPECT_EQ(out.mAdditiveValue, -1.0f);
        EXPECT_EQ(out.mContribution, 1.0f);
        EXPECT_EQ(out.mBlendFactor, 0.25f);
    }
    single.SetFlags(AnimationValueInterfaceBase::kFlagAdditive);
    ComputedValue<float> additive;
    // A marker value: the additive answer has to leave mValue alone, so -1 must still be there
    // afterwards.
    additive.mValue = -1.0f;
    single.ComputeValue(&additive, 2.0f, 1.0f);
    EXPECT_EQ(additive.mAdditiveValue, 4.0f);
    EXPECT_EQ(additive.mValue, -1.0f);
    EXPECT_EQ(additive.mContribution, 0.0f);

    Transform key;
    key.mTrans = Vector3(1, 2, 3);
    // Both keys hold the same transform, so blending cannot change the result and the checks see
    // only the routing and the two weights.
    KeyframedValue<Transform> pose = Track<Transform>({{0.0f, eTangentKnot}, {1.0f, eTangentKnot}}, {key, key});
    ComputedValue<Transform> absolute;
    pose.ComputeValue(&absolute, 0.5f, 1.0f);
    EXPECT_EQ(absolute.mContribution, 1.0f);
    EXPECT_EQ(absolute.mRotationContribution, 1.0f);
    // Nothing in this test sets this field: it is what a fresh ComputedValue<Transform> holds. The
    // additive part starts as the identity rotation and mValue starts with a zero rotation, which
    // the last check of this test relies on.
    EXPECT_EQ(absolute.mAdditiveValue.mRot, Quaternion::Identity());
    pose.mFlags |= AnimationValueInterfaceBase::kFlagAdditive;
    ComputedValue<Transform> added;
    added.mContribution = added.mRotationContribution = 0.5f;
    pose.ComputeValue(&added, 0.5f, 1.0f);
    EXPECT_EQ(added.mContribution, 0.0f);
    EXPECT_EQ(added.mRotationContribution, 0.0f);
    EXPECT_EQ(added.mAdditiveValue.mTrans, Vector3(1, 2, 3));
    EXPECT_EQ(added.mValue.mRot, Quaternion(0, 0, 0, 0));
}

TEST(KeyframedValue, ReciprocalsComeFromTheGapsAndTinyGapsHoldTheLowerKey) {
    KeyframedValue<float> track = Track<float>({{0.0f, eTangentKnot}, {0.5f, eTangentKnot}}, {0.0f, 1.0f});
    // 1 / (0.5 - 0.0) = 2. The last key has no gap after it and gets 1.0.
    EXPECT_EQ(track.mSamples[0].mRecipTimeToNextSample, 2.0f);
    EXPECT_EQ(track.mSamples[1].mRecipTimeToNextSample, 1.0f);

    KeyframedValue<float> close = Track<float>({{1.0f, eTangentKnot}, {1.00005f, eTangentKnot}}, {3.0f, 7.0f});
    // The gap is about 0.00005, whose true reciprocal would be near 20000. It is stored as 0
    // instead, so u = (time - key time) x 0 stays 0 and the lower key holds until the next key's
    // time is reached.
    EXPECT_EQ(close.mSamples[0].mRecipTimeToNextSample, 0.0f);
    EXPECT_EQ(close.mSamples[1].mRecipTimeToNextSample, 1.0f);
    EXPECT_EQ(Compute(close, 1.00003f).mValue, 3.0f); // u = 0 over the whole gap
    EXPECT_EQ(close.GetMinKeyTime(), 1.0f);
    EXPECT_EQ(close.GetMaxKeyTime(), 1.00005f);
}

TEST(KeyframedValue, OfEqualTimesTheLastIsTheLowerKey) {
    KeyframedValue<float> track = Track<float>(
        {{0.0f, eTangentKnot}, {1.0f, eTangentKnot}, {1.0f, eTangentKnot}, {2.0f, eTangentKnot}}, {0.0f, 10.0f, 20.0f, 40.0f});
    // At the shared time the later of the two equal keys is the lower one, so the answer is 20 and
    // the zero-length gap between them is never blended. From there to 40 the middle is 30. Coming
    // from below, the upper key is the first of the pair: halfway from 0 to 10 is 5.
    EXPECT_EQ(Compute(track, 1.0f).mValue, 20.0f);
    EXPECT_EQ(Compute(track, 1.5f).mValue, 30.0f);
    EXPECT_EQ(Compute(track, 0.5f).mValue, 5.0f);
}

TEST(KeyframedValue, AtAndOutsideTheKeysTheKeyValueComesExactly) {
    // Outer keys with curve modes: the key value itself, no curve.
    KeyframedValue<float> track = Track<float>({{0.5f, eTangentSmooth}, {1.0f, eTangentFlat}, {2.0f, eTangentSmooth}},
                                               {0.1f, 0.7f, 0.3f});
    // Exact comparison is intended here. 0.1, 0.7 and 0.3 have no exact float form, so a pass
    // through the curve arithmetic could change the last bits.
    EXPECT_EQ(Compute(track, -100.0f).mValue, 0.1f);
    EXPECT_EQ(Compute(track, 0.5f).mValue, 0.1f);
    EXPECT_EQ(Compute(track, 1.0f).mValue, 0.7f);
    EXPECT_EQ(Compute(track, 2.0f).mValue, 0.3f);
    EXPECT_EQ(Compute(track, 7.0f).mValue, 0.3f);
}

TEST(KeyframedValue, IntegersTruncateTowardZeroAndBooleansSwitchHalfway) {
    // Each expected value separates truncation from another rule: -1.5 gives -1 where rounding
    // down would give -2, and 2.97 gives 2 where rounding to nearest would give 3. From -7 to 7
    // the middle is exactly 0.
    struct Case {
        int from, to;
        float time;
        int expected;
    } cases[] = {{0, 3, 0.5f, 1}, {0, -3, 0.5f, -1}, {0, 3, 0.99f, 2}, {-7, 7, 0.5f, 0}};
    for (const Case &c : cases) {
        KeyframedValue<int> track = Track<int>({{0.0f, eTangentKnot}, {1.0f, eTangentKnot}}, {c.from, c.to});
        EXPECT_EQ(Compute(track, c.time).mValue, c.expected) << c.from << " to " << c.to << " at " << c.time;
    }
    // Extreme keys do not overflow the difference.
    KeyframedValue<int> wide =
        Track<int>({{0.0f, eTangentKnot}, {1.0f, eTangentKnot}}, {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()});
    // The largest int minus the smallest is 4294967295, too big for an int, so the difference
    // cannot be formed in int arithmetic. The midpoint is -0.5, which truncates to 0.
    EXPECT_EQ(Compute(wide, 0.5f).mValue, 0);
    KeyframedValue<bool> flag = Track<bool>({{0.0f, eTangentKnot}, {1.0f, eTangentKnot}}, {false, true});
    // The switch includes the halfway point: 0.49 still gives the earlier key, 0.5 already the
    // later one.
    EXPECT_FALSE(Compute(flag, 0.49f).mValue);
    EXPECT_TRUE(Compute(flag, 0.5f).mValue);
}

TEST(KeyframedValue, AStepKeyHoldsAndTheUpperKeysModeOnlyShapesTheCurve) {
    KeyframedValue<float> held = Track<float>({{0.0f, eTangentStepped}, {1.0f, eTangentKnot}}, {2.0f, 6.0f});
    // A straight line would give 2 + 0.999 x 4 = 5.996 here. The step on the lower key holds 2
    // although the upper key is a knot.
    EXPECT_EQ(Compute(held, 0.999f).mValue, 2.0f);
    // Unknown modes reflect the other key, so the curve is the straight line up to rounding.
    KeyframedValue<float> unknown = Track<float>({{0.0f, eTangentUnknown}, {1.0f, eTangentUnknown}}, {2.0f, 6.0f});
    // 2 + 0.25 x 4 = 3. The tolerance is needed because these modes go through the curve
    // arithmetic and not the plain line between two knots.
    EXPECT_NEAR(Compute(unknown, 0.25f).mValue, 3.0f, 1e-6f);
    // Not reading mbInterpolateToNextKey: false changes nothing.
    unknown.mSamples[0].mbInterpolateToNextKey = false;
    EXPECT_NEAR(Compute(unknown, 0.25f).mValue, 3.0f, 1e-6f);
    // A quaternion between two knots is not normalised; on the curve it is.
    const Quaternion a(0, 0, 0, 1), b(0, 1, 0, 0);
    KeyframedValue<Quaternion> line = Track<Quaternion>({{0.0f, eTangentKnot}, {1.0f, eTangentKnot}}, {a, b});
    const Quaternion mid = Compute(line, 0.5f).mValue;
    // Halfway from no turn to a half turn about y is a quarter turn, y = sin 45 degrees, about
    // 0.7071. A plain average of the components would give 0.5, so the blend between knots is
    // spherical even though its result is not normalised.
    EXPECT_NEAR(mid.y, std::sqrt(0.5f), 1e-6f);
    KeyframedValue<Quaternion> scaled =
        Track<Quaternion>({{0.0f, eTangentKnot}, {1.0f, eTangentKnot}}, {Quaternion(0, 0, 0, 2), Quaternion(0, 0, 0, 2)});
    // The length of 2 survives between two knots; the same keys with smooth modes come out below
    // with w = 1. Code that needs unit rotations from knot tracks has to store unit keys.
    EXPECT_EQ(Compute(scaled, 0.5f).mValue, Quaternion(0, 0, 0, 2));
    KeyframedValue<Quaternion> curved =
        Track<Quaternion>({{0.0f, eTangentSmooth}, {1.0f, eTangentSmooth}}, {Quaternion(0, 0, 0, 2), Quaternion(0, 0, 0, 2)});
    const Quaternion unit = Compute(curved, 0.5f).mValue;
    EXPECT_NEAR(unit.w, 1.0f, 1e-6f);
}

TEST(KeyframedValue, ZeroRotationsOnTheCurveBecomeTheIdentity) {
    KeyframedValue<Quaternion> zero = Track<Quaternion>({{0.0f, eTangentSmooth}, {1.0f, eTangentFlat}},
                                                        {Quaternion(0, 0, 0, 0), Quaternion(0, 0, 0, 0)});
    // The smooth and flat modes send this through the curve, where the result is normalised. A
    // zero length cannot be divided by, so the identity is given in its place, unlike the four
    // zeros of an empty track.
    EXPECT_EQ(Compute(zero, 0.5f).mValue, Quaternion::Identity());
}

TEST(KeyframedValue, PhonemeKeysHoldTheEarlierKeyBetweenKnotsAndTheDefaultOnTheCurve) {
    const PhonemeKey aa(Symbol("AA"), 0.1f, 0.2f, 0.3f, 0.5f), ee(Symbol("EE"), 0.4f, 0.5f, 0.6f, 1.0f);
    KeyframedValue<PhonemeKey> knots = Track<PhonemeKey>({{0.0f, eTangentKnot}, {1.0f, eTangentKnot}}, {aa, ee});
    // Phonemes are not blended: at 0.9 the answer is still the whole of the earlier key, symbol
    // and numbers alike.
    EXPECT_TRUE(Compute(knots, 0.9f).mValue == aa);
    KeyframedValue<PhonemeKey> curve = Track<PhonemeKey>({{0.0f, eTangentSmooth}, {1.0f, eTangentKnot}}, {aa, ee});
    // One smooth key of the pair is enough to leave the knot rule. Even at 0.1, close to the first
    // key, neither key is given but the default.
    EXPECT_TRUE(Compute(curve, 0.1f).mValue == PhonemeKey::GetDefault());
    EXPECT_EQ(PhonemeKey::GetDefault().mPhoneme, Symbol("Neutral"));
    EXPECT_EQ(PhonemeKey::GetDefault().mTargetContribution, 1.0f);
}

// Handle tracks need meshes from an object cache, which the resource fixture supplies through
// Cache(). The other tests need none and use plain TEST.
class KeyframedHandles : public resource_test::ResourceFixture {
protected:
    Handle<D3DMesh> Mesh(const char *name) {
        Handle<D3DMesh> h;
        h = Cache().RetrieveObject(String(name), GetMetaClassDescription<D3DMesh>());
        return h;
    }
};

TEST_F(KeyframedHandles, HandleTracksFollowTheirRulesAtAndBetweenKeys) {
    const Handle<D3DMesh> a = Mesh("a.d3dmesh"), b = Mesh("b.d3dmesh"), c = Mesh("c.d3dmesh");
    // lower and upper are the modes of the keys at 0 and 1, and time lies between them. A third
    // key at 2, a knot holding c, is added to each case so that "the key after it" can be told
    // from the later key. expected points at the local handles, so the table must not outlive
    // them.
    struct Case {
        int lower, upper;
        float time;
        const Handle<D3DMesh> *expected;
        const char *what;
    } cases[] = {
        {eTangentKnot, eTangentKnot, 0.5f, &b, "two knots: the later handle over the whole interval"},
        {eTangentKnot, eTangentKnot, 0.0f, &b, "at the first key, u = 0: still the later handle"},
        {eTangentStepped, eTangentKnot, 0.0f, &a, "a step key gives its own handle"},
        {eTangentKnot, eTangentFlat, 0.5f, &a, "a flat later key: the earlier handle"},
        {eTangentKnot, eTangentSmooth, 0.5f, &c, "a smooth later key: the key after it"},
        {eTangentUnknown, eTangentKnot, 0.5f, &b, "an unknown upper key reflects: the later handle"},
    };
    for (const Case &k : cases) {
        KeyframedValue<Handle<D3DMesh>> track =
            Track<Handle<D3DMesh>>({{0.0f, k.lower}, {1.0f, k.upper}, {2.0f, eTangentKnot}}, {a, b, c});
        EXPECT_TRUE(Compute(track, k.time).mValue == *k.expected) << k.what;
    }
    // A smooth later key that is the last: the later key itself.
    KeyframedValue<Handle<D3DMesh>> last = Track<Handle<D3DMesh>>({{0.0f, eTangentKnot}, {1.0f, eTangentSmooth}}, {a, b});
    // With only two keys there is nothing after the smooth one, so the rule that gave c in the
    // table falls back to b.
    EXPECT_TRUE(Compute(last, 0.5f).mValue == b);
    EXPECT_TRUE(Compute(last, -1.0f).mValue == a); // before the first key
}

// --- Vertex samples --------------------------------------------------------------------------

K7PositionSample Positions(std::initializer_list<Vector3> points) {
    // The record starts without vertices and has to be resized before SetVector may fill it. The
    // plain pointer adds nothing to the reference count; only the samples that hold the record do,
    // and the count checks below depend on that.
    K7VertexSampleDataBase *record = K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator);
    record->Resize(static_cast<int32_t>(points.size()));
    int32_t i = 0;
    for (const Vector3 &p : points)
        record->SetVector(i++, p);
    return K7PositionSample(record);
}

TEST(KeyframedValue, ALowerKeyWithoutBufferBlendsFromZeroAndSharesTheUpperBufferAtTheEnd) {
    const K7PositionSample upper = Positions({Vector3(2, 4, 8), Vector3(-2, 0, 1)});
    KeyframedValue<K7PositionSample> track =
        Track<K7PositionSample>({{0.0f, eTangentKnot}, {1.0f, eTangentKnot}, {2.0f, eTangentKnot}},
                                {K7PositionSample(), upper, K7PositionSample()});
    const K7PositionSample quarter = Compute(track, 0.25f).mValue;
    ASSERT_TRUE(quarter.HasSampleData());
    EXPECT_EQ(quarter.GetSampleData()->GetVector(0), Vector3(0.5f, 1.0f, 2.0f)); // u x p2
    EXPECT_EQ(quarter.GetSampleData()->GetVector(1), Vector3(-0.5f, 0.0f, 0.25f));
    // The blend is written to a buffer of its own. Writing into the upper key's record would
    // change the key for later evaluations.
    EXPECT_NE(quarter.GetSampleData(), upper.GetSampleData());

    // Above 0.999999 the answer is the upper key's own buffer.
    track.mSamples[0].mRecipTimeToNextSample = 1.0f;
    const K7PositionSample end = Compute(track, 0.9999995f).mValue;
    EXPECT_EQ(end.GetSampleData(), upper.GetSampleData());

    // No key gained or lost a buffer; the upper key's record is shared only by the holders here.
    EXPECT_FALSE(track.mSamples[0].mValue.HasSampleData());
    EXPECT_FALSE(track.mSamples[2].mValue.HasSampleData());
    EXPECT_EQ(upper.GetSampleData()->GetRefCount(), 3); // upper, the track's key, end

    // An upper key without buffer leaves the lower key's samples.
    const K7PositionSample later = Compute(track, 1.5f).mValue;
    ASSERT_TRUE(later.HasSampleData());
    // Not the mirror image of the first case: a missing lower buffer counts as zero and scales the
    // result, but a missing upper buffer leaves the lower samples at full size, (2, 4, 8) and not
    // (1, 2, 4), though u is 0.5. The answer is still a separate buffer.
    EXPECT_EQ(later.GetSampleData()->GetVector(0), Vector3(2, 4, 8));
    EXPECT_NE(later.GetSampleData(), upper.GetSampleData());
}

TEST(KeyframedValue, SampleBuffersOfDifferentSizesGrowToTheLonger) {
    const K7PositionSample shortKey = Positions({Vector3(1, 1, 1)});
    const K7PositionSample longKey = Positions({Vector3(3, 3, 3), Vector3(4, 4, 4), Vector3(5, 5, 5)});
    KeyframedValue<K7PositionSample> track =
        Track<K7PositionSample>({{0.0f, eTangentKnot}, {1.0f, eTangentKnot}}, {shortKey, longKey});
    const K7PositionSample mid = Compute(track, 0.5f).mValue;
    ASSERT_EQ(mid.GetSampleData()->GetNumVerts(), 3);
    EXPECT_EQ(mid.GetSampleData()->GetVector(0), Vector3(2, 2, 2));
    EXPECT_EQ(mid.GetSampleData()->GetVector(2), Vector3(2.5f, 2.5f, 2.5f)); // grown from zero
    // The growth to three vertices happens in the answer. The short key keeps its single vertex,
    // so evaluating a track does not alter its keys.
    EXPECT_EQ(shortKey.GetSampleData()->GetNumVerts(), 1);
    // The other way round the shorter buffer blends into the first samples only.
    KeyframedValue<K7PositionSample> back =
        Track<K7PositionSample>({{0.0f, eTangentKnot}, {1.0f, eTangentKnot}}, {longKey, shortKey});
    const K7PositionSample down = Compute(back, 0.5f).mValue;
    ASSERT_EQ(down.GetSampleData()->GetNumVerts(), 3);
    EXPECT_EQ(down.GetSampleData()->GetVector(0), Vector3(2, 2, 2));
    // Past the end of the shorter buffer the longer key's samples stay as they are. Blending them
    // towards zero would have given 2.
    EXPECT_EQ(down.GetSampleData()->GetVector(1), Vector3(4, 4, 4));
}

TEST(KeyframedValue, TheNormalCurveGivesItsOuterPointNormalised) {
    K7VertexSampleDataBase *record = K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator);
    record->Resize(2);
    record->SetVector(0, Vector3(0, 3, 4));
    // A vector far too short to normalise, placed beside an ordinary one so that both rules show
    // in one evaluation.
    record->SetVector(1, Vector3(1e-21f, 0, 0));
    const K7NormalSample first(record);
    KeyframedValue<K7NormalSample> track =
        Track<K7NormalSample>({{0.0f, eTangentKnot}, {1.0f, eTangentFlat}}, {first, K7NormalSample()});
    // A knot lower key reflects: p0 = Line(p2, p1, 2), which, p2 having no buffer, is p1's own.
    const K7NormalSample v = Compute(track, 0.5f).mValue;
    ASSERT_TRUE(v.HasSampleData());
    // (0, 3, 4) has length 5, so it becomes (0, 3/5, 4/5). The flat upper key takes the pair off
    // the knot rule and onto the curve.
    EXPECT_EQ(v.GetSampleData()->GetVector(0), Vector3(0.0f, 0.6f, 0.8f));
    EXPECT_EQ(v.GetSampleData()->GetVector(1).x, 1e-21f); // shorter than 1e-20: unchanged
    EXPECT_EQ(record->GetVector(0), Vector3(0, 3, 4)); // the key is untouched
    // The two holders are first and the track's key. The answer has its own buffer and so does not
    // raise the count.
    EXPECT_EQ(record->GetRefCount(), 2);
}

// --- The untyped view ------------------------------------------------------------------------

TEST(KeyframedValue, TheUntypedViewReachesKeysFlagsAndKind) {
    KeyframedValue<float> track = Track<float>({{0.0f, eTangentKnot}, {1.0f, eTangentFlat}}, {1.0f, 2.0f});
    track.mName = Symbol("Chore Crossfade");
    KeyframedValueInterface &view = track;
    EXPECT_EQ(view.GetName(), Symbol("Chore Crossfade"));
    EXPECT_EQ(view.GetNumKeys(), 2);
    EXPECT_EQ(view.GetKey(1), &track.mSamples[1]);
    // Indexes run from 0 to 1 here. One past the end and a negative index both give null, so
    // callers can probe without asking for the count first.
    EXPECT_EQ(view.GetKey(2), nullptr);
    EXPECT_EQ(view.GetKey(-1), nullptr);
    // The view hands out the value as an untyped pointer into the key. The cast is only valid for
    // the type that GetValueClassDescription reports, float in this track.
    EXPECT_EQ(*static_cast<float *>(view.GetKeyValue(1)), 2.0f);
    EXPECT_EQ(view.GetKeyValue(5), nullptr);
    EXPECT_EQ(view.GetValueClassDescription(), GetMetaClassDescription<float>());
    EXPECT_EQ(view.GetSampleClassDescription(), GetMetaClassDescription<KeyframedValue<float>::Sample>());
    EXPECT_EQ(view.GetSampleClassDescription()->GetTypeName(), String("KeyframedValue<float>::Sample"));
    EXPECT_EQ(view.GetMetaClassDescription(), GetMetaClassDescription<KeyframedValue<float>>());
    // This is the address of the whole track, which need not be the address of the interface part
    // that view refers to.
    EXPECT_EQ(view.GetObjectAddress(), static_cast<void *>(&track));

    // The kind is the top byte of the flags read as a signed number: 0x80 gives -128, 0x11 gives
    // 17 and 0xFF gives -1. The lower 24 bits do not count, so 0x00FFFFFF gives 0.
    struct Case {
        uint32_t flags;
        int kind;
    } kinds[] = {{0x80000000u, -128}, {0x41000000u, 'A'}, {0x11010000u, 17}, {0xFF000000u, -1}, {0x00FFFFFFu, 0}};
    for (const Case &c : kinds) {
        track.mFlags = c.flags;
        EXPECT_EQ(view.GetValueKind(), c.kind) << std::hex << c.flags;
    }
    track.mFlags = 0;
    view.SetFlags(0x10001);
    EXPECT_EQ(track.mFlags, 0x10001u);
    EXPECT_TRUE(view.TestFlags(0x1));
    EXPECT_FALSE(view.TestFlags(0x4000));
    // Only the named bit goes: 0x10001 without 0x1 leaves 0x10000.
    view.ClearFlags(0x1);
    EXPECT_EQ(track.mFlags, 0x10000u);
}

// --- Hostile input ---------------------------------------------------------------------------

TEST(KeyframedValue, NaNAndInfiniteTimesAnswerWithoutHarm) {
    KeyframedValue<float> track =
        Track<float>({{0.0f, eTangentSmooth}, {1.0f, eTangentSmooth}, {2.0f, eTangentSmooth}}, {1.0f, 2.0f, 3.0f});
    // Infinite times fall under the ordinary rule for times outside the keys: the last key's value
    // above, the first key's below.
    EXPECT_EQ(Compute(track, std::numeric_limits<float>::infinity()).mValue, 3.0f);
    EXPECT_EQ(Compute(track, -std::numeric_limits<float>::infinity()).mValue, 1.0f);
    // A NaN compares false with every number, so it is neither before nor after a key. Only the
    // weight is checked, not which value comes out.
    EXPECT_EQ(Compute(track, std::nanf("")).mContribution, 1.0f);
    KeyframedValue<int> integers =
        Track<int>({{0.0f, eTangentSmooth}, {1.0f, eTangentKnot}, {2.0f, eTangentFlat}}, {1, 2000000000, -2000000000});
    // The keys lie 4000000000 apart, more than an int can hold, and a NaN has no int value at all.
    // No result is expected here; the calls only have to return.
    for (float time : {std::nanf(""), 0.5f, 1.5f})
        Compute(integers, time);
    KeyframedValue<Quaternion> rotations = Track<Quaternion>({{0.0f, eTangentSmooth}, {1.0f, eTangentSmooth}},
                                                             {Quaternion(0, 0, 0, 1), Quaternion(0, 1, 0, 0)});
    Compute(rotations, std::nanf(""));
    // NaN key times and NaN keys, through the gaps they make.
    KeyframedValue<float> broken =
        Track<float>({{std::nanf(""), eTangentKnot}, {1.0f, eTangentSmooth}, {std::nanf(""), eTangentFlat}},
                     {std::nanf(""), 2.0f, 3.0f});
    // A gap computed with a NaN time is itself NaN. It gets the same reciprocal of 0 as a tiny
    // gap, so the NaN does not spread into the stored reciprocals.
    EXPECT_EQ(broken.mSamples[0].mRecipTimeToNextSample, 0.0f);
    for (float time : {-1.0f, 0.5f, 1.5f, 5.0f})
        Compute(broken, time);
}

TEST(KeyframedValue, KeysOutOfOrderAndBrokenReciprocalsStillAnswer) {
    KeyframedValue<Vector3> track =
        Track<Vector3>({{0.0f, eTangentSmooth}, {1.0f, eTangentSmooth}}, {Vector3(0, 0, 0), Vector3(1, 1, 1)});
    // Samples added through the container interface, in any order, reciprocals left as they come.
    ContainerInterface &samples = track.mSamples;
    KeyframedValue<Vector3>::Sample late;
    late.mTime = -3.0f;
    late.mTangentMode = eTangentFlat;
    // The first call appends the sample and the second inserts it at index 1, so the key times end
    // up as 0, -3, 1, -3. UpdateReciprocals is deliberately not run again.
    ASSERT_TRUE(samples.AddElement(samples.GetNumElements(), nullptr, &late, nullptr));
    ASSERT_TRUE(samples.AddElement(1, nullptr, &late, nullptr));
    for (float time : {-5.0f, -1.0f, 0.5f, 2.0f})
        Compute(track, time);
    // An infinite reciprocal makes u NaN at time 0, since 0 x infinity is NaN, and infinite at
    // 0.25. With -4 on the key at -3, time 0.25 would give u = 3.25 x -4 = -13, far outside 0 to
    // 1.
    track.mSamples[0].mRecipTimeToNextSample = std::numeric_limits<float>::infinity();
    track.mSamples[1].mRecipTimeToNextSample = -4.0f;
    for (float time : {0.0f, 0.25f, 0.5f})
        Compute(track, time);
}

} // namespace
