// The level walk with the blendable types (float, Vector3, Color, Quaternion, Transform): the
// answers the mixing rules give for the cases they name, the additive accumulator and blend
// factor, values passed over, the scratch arena (put back after every read, no heap call per
// read, a heap block when the records do not fit).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/Allocator.h"
#include "Core/Heap.h"
#include "GameApp/GameEngine.h"
#include "tests/Animation/Mixers/MixerTestSupport.h"

using namespace mixer_test;

namespace {

class BlendableMixers : public MixerFixture {};

// Values of one level are averaged by weight, and a higher level is folded over the lower ones by
// its weight divided by the largest level weight. So 8 at 0.25 over 0 at 1.0 gives 0 + 0.25 * 8 =
// 2, while 7 at 0.5 over 1 at 0.3 has t = 0.5 / 0.5 = 1 and stays 7. The contribution reported is
// the largest level weight, not the sum.
TEST_F(BlendableMixers, FloatCasesOfTheWalk) {
    struct Entry {
        float value, live;
        int32_t priority;
        // Most rows stop after the priority, which leaves a plain record with a full mix.
        bool additive = false;
        float mix = 1.0f;
    };
    struct Case {
        const char *what;
        std::vector<Entry> entries;
        // The additive sum and the blend factor are reported beside the value, not applied to it:
        // 2.5 added over a plain 4 must read as 4 and 2.5, not as 6.5.
        float value, additive, contribution, blend;
    };
    // The inputs are picked so that the results come out exact in binary floating point, which is
    // why the checks below compare with EXPECT_EQ. In the row with a mix of 0 the additive must
    // stay 2.5; had the walk gone on to the additive at 5 it would be 2.5 + 9 = 11.5.
    const Case cases[] = {
        {"one record", {{3.0f, 1.0f, 0}}, 3.0f, 0.0f, 1.0f, 1.0f},
        {"2 and 4 in one level", {{2.0f, 1.0f, 5}, {4.0f, 1.0f, 5}}, 3.0f, 0.0f, 1.0f, 1.0f},
        {"8 at 0.25 over 0 at 1.0", {{8.0f, 0.25f, 10}, {0.0f, 1.0f, 5}}, 2.0f, 0.0f, 1.0f, 1.0f},
        {"0.5 over 0.3", {{7.0f, 0.5f, 10}, {1.0f, 0.3f, 5}}, 7.0f, 0.0f, 0.5f, 1.0f},
        {"a single level of 0.5", {{6.0f, 0.5f, 1}}, 6.0f, 0.0f, 0.5f, 1.0f},
        {"additive at 20 over plain at 10", {{2.5f, 1.0f, 20, true}, {4.0f, 1.0f, 10}}, 4.0f, 2.5f, 1.0f, 1.0f},
        {"the same under an additive mix of 0.5",
         {{2.5f, 1.0f, 20, true, 0.5f}, {4.0f, 1.0f, 10}},
         4.0f,
         2.5f,
         1.0f,
         0.5f},
        {"a mix of 0 ends the walk before a lower additive",
         {{2.5f, 1.0f, 20, true, 0.0f}, {4.0f, 1.0f, 10}, {9.0f, 1.0f, 5, true}},
         4.0f,
         2.5f,
         1.0f,
         0.0f},
        {"a full plain level over a lower additive lets it apply",
         {{4.0f, 1.0f, 10}, {1.5f, 1.0f, 5, true}},
         4.0f,
         1.5f,
         1.0f,
         1.0f},
        // The full level at 10 does not end the walk in the blending phase: the level at 5 is
        // walked, and its 0.5 weight is folded in below the full one (t = 1 for the top).
        {"a full blending level lets lower levels be walked",
         {{4.0f, 1.0f, 10, false, 0.5f}, {8.0f, 0.5f, 5}},
         4.0f,
         0.0f,
         1.0f,
         0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new mixer for each case, so that no record of an earlier row takes part in the read.
        AnimationMixer<float> *m = NewMixer<float>();
        for (const Entry &e : c.entries)
            Add(m, Plain(e.value, e.additive), e.live, e.priority, e.mix);
        const ComputedValue<float> out = Read(m);
        EXPECT_EQ(out.mValue, c.value);
        EXPECT_EQ(out.mAdditiveValue, c.additive);
        EXPECT_EQ(out.mContribution, c.contribution);
        EXPECT_EQ(out.mBlendFactor, c.blend);
    }
}

// A record is collected when its live weight times the contribution its value reports is strictly
// above 0.00001. The first read has 1.0 * 0.00001, just on the limit, and is dropped; 0.0000101 is
// just past it and is kept.
TEST_F(BlendableMixers, AProductOfExactlyTheThresholdIsNotCollected) {
    AnimationMixer<float> *m = NewMixer<float>();
    FixedValue<float> *v = Own<FixedValue<float>>(5.0f, 0.00001f);
    Add(m, v, 1.0f, 0);
    ComputedValue<float> out;
    // A mark no record could produce: if it is still there after the read, the mixer did not write
    // the value.
    out.mValue = -1.0f;
    m->ComputeValue(&out, 0.0f, 1.0f);
    // The value had to be computed once even though it is dropped, because its contribution is
    // known only afterwards.
    EXPECT_EQ(v->mCalls, 1);
    EXPECT_EQ(out.mValue, -1.0f);
    EXPECT_EQ(out.mContribution, 0.0f);
    v->mContribution = 0.0000101f;
    m->ComputeValue(&out, 0.0f, 1.0f);
    // However small the weight, a lone record gives its whole value: the weight is divided out and
    // shows in the contribution alone.
    EXPECT_EQ(out.mValue, 5.0f);
    EXPECT_EQ(out.mContribution, 0.0000101f);
}

// With a live weight of 0 the only record is not active. A reader must therefore look at the
// contribution before using the value, which still holds what the caller put there.
TEST_F(BlendableMixers, NoActiveRecordWritesOnlyTheContribution) {
    AnimationMixer<Transform> *m = NewMixer<Transform>();
    Add(m, Plain(Transform()), 0.0f, 0);
    ComputedValue<Transform> out;
    out.mValue.mTrans = Vector3(1, 2, 3);
    // All outputs start away from their defaults, so a field that was reset can be told from one
    // left alone. Both contributions must fall to 0, while the translation and the blend factor
    // stay.
    out.mContribution = out.mRotationContribution = 0.7f;
    out.mBlendFactor = 0.3f;
    m->ComputeValue(&out, 0.0f, 1.0f);
    EXPECT_EQ(out.mValue.mTrans, Vector3(1, 2, 3));
    EXPECT_EQ(out.mContribution, 0.0f);
    EXPECT_EQ(out.mRotationContribution, 0.0f);
    EXPECT_EQ(out.mBlendFactor, 0.3f);
}

// Three records, each passed over for its own reason: an ignored value, a controller whose root is
// paused while the mixer skips such roots, and an infinite argument to Add. The call counts show
// that the values are not even computed, unlike a value dropped for a faint contribution.
TEST_F(BlendableMixers, RecordsPassedOverLeaveTheValueWithContributionZero) {
    AnimationMixer<Vector3> *m = NewMixer<Vector3>();
    m->mFlags |= AnimationValueInterfaceBase::kFlagSkipStoppedRoot;
    FixedValue<Vector3> *ignored = Own<FixedValue<Vector3>>(Vector3(1, 1, 1));
    ignored->mFlags |= AnimationValueInterfaceBase::kFlagIgnored;
    FixedValue<Vector3> *paused = Own<FixedValue<Vector3>>(Vector3(2, 2, 2));
    FixedValue<Vector3> *inf = Own<FixedValue<Vector3>>(Vector3(3, 3, 3));
    Add(m, ignored, 1.0f, 3);
    // The record is tied to the child, but the pause is set on its parent alone, so the mixer has
    // to look at the root of the controller chain to pass the record over.
    Ptr<PlaybackController> root = Ctl(1.0f);
    Ptr<PlaybackController> child = Ctl(1.0f, 2);
    child->SetParent(root.get());
    child->SetActive(true, true);
    root->SetFlags(PlaybackController::ePaused);
    // AddValue is called directly here because the record needs this particular child controller,
    // with its parent.
    m->AddValue(child.get(), Ptr<AnimationValueInterfaceBase>(paused), 1.0f, AnimationValueAddRange());
    Add(m, inf, 1.0f, 1, 1.0f, std::numeric_limits<float>::infinity());
    ComputedValue<Vector3> out;
    out.mValue = Vector3(9, 9, 9);
    m->ComputeValue(&out, 0.0f, 1.0f);
    EXPECT_EQ(out.mValue, Vector3(9, 9, 9));
    EXPECT_EQ(out.mContribution, 0.0f);
    EXPECT_EQ(ignored->mCalls + paused->mCalls + inf->mCalls, 0);
    // Without the skip flag the paused value mixes.
    m->mFlags &= ~AnimationValueInterfaceBase::kFlagSkipStoppedRoot;
    // The ignored value has the higher priority of 3 and a full weight; if it were mixed now, the
    // answer would be (1, 1, 1) and not (2, 2, 2).
    m->ComputeValue(&out, 0.0f, 1.0f);
    EXPECT_EQ(out.mValue, Vector3(2, 2, 2));
    EXPECT_EQ(paused->mCalls, 1);
}

// The time handed to the mixer, 0.75, does not reach the value. Each record follows its own
// controller, so clips at different positions can share one mixer.
TEST_F(BlendableMixers, ValuesAreComputedAtTheirOwnControllersTime) {
    AnimationMixer<float> *m = NewMixer<float>();
    FixedValue<float> *v = Own<FixedValue<float>>(1.0f);
    Ptr<PlaybackController> c = Add(m, v, 1.0f, 0);
    c->SetTime(0.25f);
    ComputedValue<float> out;
    m->ComputeValue(&out, 0.75f, 0.5f);
    EXPECT_EQ(v->mLastTime, 0.25f);
}

// The plain part blends channel by channel, alpha included: red is 0 + 0.25 * (1 - 0) = 0.25 and
// green is 1 + 0.25 * (0 - 1) = 0.75. The additive color at 20 leaves no trace: the additive
// output stays black with alpha 1, and the blend is the same as without it.
TEST_F(BlendableMixers, ColorBlendsAndKeepsTheAdditiveIdentity) {
    AnimationMixer<Color> *m = NewMixer<Color>();
    Add(m, Plain(Color(1.0f, 0.0f, 0.5f, 1.0f)), 0.25f, 10);
    Add(m, Plain(Color(0.0f, 1.0f, 0.5f, 0.0f)), 1.0f, 5);
    Add(m, Plain(Color(0.5f, 0.5f, 0.5f, 0.5f), true), 1.0f, 20);
    const ComputedValue<Color> out = Read(m);
    EXPECT_EQ(out.mValue, Color(0.25f, 0.75f, 0.5f, 0.25f));
    EXPECT_EQ(out.mAdditiveValue, Color(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(out.mContribution, 1.0f);
}

TEST_F(BlendableMixers, RotationsOfOppositeSignsAlignAndCancellingSumsBecomeTheIdentity) {
    // Built in a lambda because Normalize works in place and q is to be const. The squares add up
    // to 0.79, so the components need the scaling before they can be compared with a normalised
    // result.
    const Quaternion q = [] {
        Quaternion r(0.1f, 0.7f, -0.2f, 0.5f);
        r.Normalize();
        return r;
    }();
    AnimationMixer<Quaternion> *m = NewMixer<Quaternion>();
    // Added last, q heads the list: -q, the second, is the one flipped.
    Add(m, Plain(-q), 1.0f, 0);
    // Both records have equal weight, so without the flip q + (-q) would be zero and normalise to
    // the identity. The checks compare signs too: the result must be q and not -q, though both
    // stand for the same rotation.
    Add(m, Plain(q), 1.0f, 0);
    const ComputedValue<Quaternion> out = Read(m);
    EXPECT_NEAR(out.mValue.x, q.x, 1e-6f);
    EXPECT_NEAR(out.mValue.y, q.y, 1e-6f);
    EXPECT_NEAR(out.mValue.z, q.z, 1e-6f);
    EXPECT_NEAR(out.mValue.w, q.w, 1e-6f);

    // A zero rotation (what a value that reports nothing leaves) normalises to the identity.
    AnimationMixer<Quaternion> *zero = NewMixer<Quaternion>();
    Add(zero, Own<FixedValue<Quaternion>>(Quaternion(0, 0, 0, 0)), 1.0f, 0);
    EXPECT_EQ(Read(zero).mValue, Quaternion::Identity());
}

// A transform carries two weights, mContribution for the translation and mRotationContribution for
// the rotation, and each part is summed and divided by its own.
TEST_F(BlendableMixers, TransformWeighsTranslationAndRotationApart) {
    AnimationMixer<Transform> *m = NewMixer<Transform>();
    Transform mine;
    mine.mTrans = Vector3(1, 2, 3);
    // A unit rotation (0.36 + 0.64 = 1) well away from the identity, so that it would show in the
    // result if it leaked in despite its weight of 0.
    mine.mRot = Quaternion(0, 0.6f, 0, 0.8f);
    FixedValue<Transform> *v = Own<FixedValue<Transform>>(mine, 1.0f);
    v->mRotationContribution = 0.0f;
    Add(m, v, 1.0f, 0);
    const ComputedValue<Transform> out = Read(m);
    EXPECT_EQ(out.mValue.mTrans, Vector3(1, 2, 3));
    EXPECT_EQ(out.mContribution, 1.0f);
    EXPECT_EQ(out.mRotationContribution, 0.0f);
    // The rotation level had no weight: its zero sum normalises to the identity, weighted 0.
    EXPECT_EQ(out.mValue.mRot, Quaternion::Identity());
}

// The walk goes from high priority to low, so the order of additive transforms matters. The turn
// at 20 is gathered first and then turns the move at 10; with the priorities swapped the move
// would be gathered before there was a turn to apply to it.
TEST_F(BlendableMixers, TransformAdditivesTurnTheirTranslationByTheRotationGatheredSoFar) {
    AnimationMixer<Transform> *m = NewMixer<Transform>();
    Transform first; // a quarter turn about +y, no move
    // A quarter turn has a half angle of 45 degrees, whose sine and cosine are both sqrt(0.5).
    first.mRot = Quaternion(0.0f, std::sqrt(0.5f), 0.0f, std::sqrt(0.5f));
    Transform second; // a move along +x, no turn
    second.mTrans = Vector3(1, 0, 0);
    Add(m, Plain(first, true), 1.0f, 20);
    Add(m, Plain(second, true), 1.0f, 10);
    const ComputedValue<Transform> out = Read(m);
    // +x turned a quarter about +y is -z.
    EXPECT_NEAR(out.mAdditiveValue.mTrans.x, 0.0f, 1e-6f);
    EXPECT_NEAR(out.mAdditiveValue.mTrans.z, -1.0f, 1e-6f);
    EXPECT_NEAR(out.mAdditiveValue.mRot.y, std::sqrt(0.5f), 1e-6f);
    // Additive values only: collected with zero weights, nothing to fold in.
    EXPECT_EQ(out.mContribution, 0.0f);
    EXPECT_EQ(out.mRotationContribution, 0.0f);
}

// The quaternion of half a turn has w = 0 and lies 90 degrees from the identity on the unit
// sphere. Slerping by 0.5 stops at 45 degrees, which gives z = w = sqrt(0.5).
TEST_F(BlendableMixers, AnAdditiveScaledBelowOneSlerpsFromTheIdentity) {
    AnimationMixer<Quaternion> *m = NewMixer<Quaternion>();
    const Quaternion half(0.0f, 0.0f, 1.0f, 0.0f); // half a turn about +z
    Add(m, Plain(half, true), 0.5f, 0);
    const ComputedValue<Quaternion> out = Read(m);
    // Half of half a turn: a quarter turn.
    EXPECT_NEAR(out.mAdditiveValue.z, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(out.mAdditiveValue.w, std::sqrt(0.5f), 1e-6f);
}

// The scratch space is sized by the number of records and not by how many are collected: the
// crowded mixer collects just two, yet needs the heap block.
TEST_F(BlendableMixers, TooManyRecordsForTheArenaUseOneHeapBlockWithTheSameResult) {
    // 500 transform records need 2 x 500 x 52 bytes, far past the 16 KB arena; 499 of them are
    // passed over, so the answer must equal that of the one record alone.
    Transform pose;
    pose.mTrans = Vector3(0.5f, -1.0f, 2.0f);
    pose.mRot = Quaternion(0.0f, 0.6f, 0.0f, 0.8f);
    AnimationMixer<Transform> *alone = NewMixer<Transform>();
    AnimationMixer<Transform> *crowded = NewMixer<Transform>();
    Add(alone, Plain(pose), 0.6f, 1);
    Add(alone, Plain(Transform()), 0.6f, 0);
    Add(crowded, Plain(pose), 0.6f, 1);
    Add(crowded, Plain(Transform()), 0.6f, 0);
    SingleValue<Transform> *ignored = Plain(pose);
    ignored->mFlags |= AnimationValueInterfaceBase::kFlagIgnored;
    // One value object is added 498 times, which with the two above makes 500 records. They join
    // the lower level at full weight, so counting any of them would change the contribution from
    // 0.6.
    for (int i = 0; i < 498; ++i)
        Add(crowded, ignored, 1.0f, 0);
    // Guards the premise: if the arena grew or the record shrank until all this fitted, the heap
    // path would no longer be tested, and the test stops here.
    ASSERT_GT(2 * 500 * sizeof(ComputedValue<Transform>), size_t(ThreadScratch::kSmallSize));

    // Taken after the mixers are filled, so that what the set-up allocates is not charged to the
    // reads.
    const int32_t mark = GameEngine::ScratchGetSmallUsed();
    uint64_t calls = Heap::GetThreadCallCount();
    const ComputedValue<Transform> expected = Read(alone);
    EXPECT_EQ(Heap::GetThreadCallCount(), calls) << "two records fit the arena";
    calls = Heap::GetThreadCallCount();
    const ComputedValue<Transform> got = Read(crowded);
    EXPECT_EQ(Heap::GetThreadCallCount(), calls + 2) << "one block taken and given back";
    // The arena mark must also be back where it was after the read that went to the heap.
    EXPECT_EQ(GameEngine::ScratchGetSmallUsed(), mark);
    EXPECT_EQ(got.mValue.mTrans, expected.mValue.mTrans);
    EXPECT_EQ(got.mValue.mRot, expected.mValue.mRot);
    EXPECT_EQ(got.mContribution, expected.mContribution);
    EXPECT_EQ(got.mRotationContribution, expected.mRotationContribution);
}

// The mixer nested as a value makes each read use the arena at two depths. The inner read has to
// put its part back before the outer one goes on. Its plain and additive records and its mix of
// 0.5 bring the blending phase into the walk as well.
TEST_F(BlendableMixers, AMillionReadsMakeNoHeapCallAndPutTheArenaBack) {
    AnimationMixer<Transform> *m = NewMixer<Transform>();
    AnimationMixer<Transform> *child = NewMixer<Transform>();
    Transform a, b;
    a.mTrans = Vector3(1, 0, 0);
    b.mRot = Quaternion(0.0f, 0.6f, 0.0f, 0.8f);
    Add(m, Plain(a), 0.5f, 10);
    Add(m, child, 1.0f, 5, 0.5f);
    Add(child, Plain(b), 1.0f, 1);
    Add(child, Plain(a, true), 1.0f, 0);
    const int32_t mark = GameEngine::ScratchGetSmallUsed();
    const uint64_t calls = Heap::GetThreadCallCount();
    ComputedValue<Transform> out;
    float checksum = 0.0f;
    // Repeated so often that even a few bytes left behind by each read would move the mark far or
    // use up the arena and force a heap call.
    for (int i = 0; i < 1000000; ++i) {
        m->ComputeValue(&out, 0.0f, 1.0f);
        checksum += out.mContribution;
    }
    EXPECT_EQ(Heap::GetThreadCallCount(), calls);
    EXPECT_EQ(GameEngine::ScratchGetSmallUsed(), mark);
    // The larger of the two level weights, 0.5 and 1.0.
    EXPECT_EQ(out.mContribution, 1.0f);
    EXPECT_GT(checksum, 0.0f);
}

} // namespace
