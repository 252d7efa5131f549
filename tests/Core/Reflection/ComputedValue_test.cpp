// Computed-value holders made through operation 48: the fresh record of each core type, the
// contribution threshold, the blend of each kind of value into its target, the pools they come
// from, and a pool that has no block left.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "Core/Heap.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaOperations.h"
#include "tests/Core/DrainedPool.h"

namespace {

// Makes computed-value holders through the meta operation and checks their start state, weights,
// blending and memory. Create registers the intrinsic operations, runs the create operation on T's
// description and casts the base pointer it gets back to the concrete holder, so that a test can
// write the value and contribution directly. ApplyTo then moves a target toward the value by
// contribution times the weight passed in. The caller owns each holder and deletes it through
// ComputedValueBase.
template <class T> ComputedValueDerived<T> *Create() {
    InitializeIntrinsicMetaOperations();
    ComputedValueBase *made = nullptr;
    EXPECT_EQ(PerformMetaOperation(nullptr, GetMetaClassDescription<T>(), nullptr, eMetaOpCreateComputedValue, &made),
              eMetaOpSucceed);
    // The cast yields null when no holder was made or when it is of another type. The check after
    // it does not stop the test, so callers that must not go on with null assert on the result
    // themselves.
    auto *value = dynamic_cast<ComputedValueDerived<T> *>(made);
    EXPECT_NE(value, nullptr) << GetMetaTypeName<T>();
    return value;
}

// The record follows the interface pointer, and both addresses the holder hands out are mValue's.
template <class T> void ExpectFreshHolder(const T &value, const T &additive) {
    ComputedValueDerived<T> *h = Create<T>();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->mValue == value) << GetMetaTypeName<T>();
    EXPECT_TRUE(h->mAdditiveValue == additive) << GetMetaTypeName<T>();
    // A contribution of 0 is what keeps a fresh holder out of blending; the blend factor of 1 does
    // not count as weight.
    EXPECT_EQ(h->mContribution, 0.0f);
    EXPECT_EQ(h->mBlendFactor, 1.0f);
    EXPECT_FALSE(h->HasContribution()) << GetMetaTypeName<T>();
    EXPECT_EQ(h->GetComputedValue(), static_cast<void *>(&h->mValue));
    EXPECT_EQ(h->GetValue(), static_cast<void *>(&h->mValue));
    EXPECT_EQ(static_cast<char *>(h->GetComputedValue()), reinterpret_cast<char *>(h) + sizeof(void *));
    delete static_cast<ComputedValueBase *>(h);
}

TEST(ComputedValue, FreshHoldersHoldTheStartValuesAndNoWeight) {
    ExpectFreshHolder<float>(0.0f, 0.0f);
    ExpectFreshHolder<int>(0, 0);
    ExpectFreshHolder<bool>(false, false);
    ExpectFreshHolder<Vector3>(Vector3(0, 0, 0), Vector3(0, 0, 0));
    // The value starts as all zeros, which is no rotation at all, while the additive value starts
    // as the identity. Color follows the same pattern, with 1 in the last component of its
    // additive value.
    ExpectFreshHolder<Quaternion>(Quaternion(0, 0, 0, 0), Quaternion(0, 0, 0, 1));
    ExpectFreshHolder<Color>(Color(0, 0, 0, 0), Color(0, 0, 0, 1));
    ExpectFreshHolder<String>(String(), String());

    // A fresh transform has a zero rotation in mValue, the identity in mAdditiveValue, and both
    // weights 0: it carries no weight until a value writes one.
    ComputedValueDerived<Transform> *t = Create<Transform>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mValue.mRot, Quaternion(0, 0, 0, 0));
    EXPECT_EQ(t->mValue.mTrans, Vector3(0, 0, 0));
    EXPECT_EQ(t->mAdditiveValue.mRot, Quaternion(0, 0, 0, 1));
    EXPECT_EQ(t->mContribution, 0.0f);
    EXPECT_EQ(t->mRotationContribution, 0.0f);
    EXPECT_EQ(t->mBlendFactor, 1.0f);
    EXPECT_FALSE(t->HasContribution());
    delete static_cast<ComputedValueBase *>(t);
}

TEST(ComputedValue, AWeightCountsOnlyAboveOneMillionth) {
    const float none = 0.000001f;
    // The next representable float after the limit pins the comparison from both sides: the limit
    // itself does not count, and the smallest step above it does.
    const float next = std::nextafter(none, 1.0f);
    ComputedValueDerived<float> *value = Create<float>();
    ASSERT_NE(value, nullptr);
    value->mContribution = none;
    EXPECT_FALSE(value->HasContribution());
    value->mContribution = next;
    EXPECT_TRUE(value->HasContribution());
    delete static_cast<ComputedValueBase *>(value);

    // A transform counts through either of its two weights.
    struct Case {
        float translation, rotation;
        bool counts;
    } cases[] = {{none, none, false}, {next, 0.0f, true}, {0.0f, next, true}, {0.0f, none, false}};
    for (const Case &c : cases) {
        ComputedValueDerived<Transform> *t = Create<Transform>();
        ASSERT_NE(t, nullptr);
        t->mContribution = c.translation;
        t->mRotationContribution = c.rotation;
        EXPECT_EQ(t->HasContribution(), c.counts) << c.translation << " " << c.rotation;
        delete static_cast<ComputedValueBase *>(t);
    }
}

TEST(ComputedValue, BlendsEachKindOfValue) {
    ComputedValueDerived<float> *f = Create<float>();
    // 2 + 0.5 * (10 - 2) = 6, with all terms exact in binary, so plain equality is enough.
    f->mValue = 10.0f;
    f->mContribution = 0.5f;
    float out = 2.0f;
    f->ApplyTo(&out, 1.0f);
    EXPECT_EQ(out, 6.0f);
    delete static_cast<ComputedValueBase *>(f);

    // The scaled difference is truncated before it is added. For 10 into 2 it is 2.8, cut to 2,
    // giving 4 where rounding would give 5; for -10 into 2 it is -4.2, cut to -4, giving -2 where
    // rounding down would give -3. The INT_MAX and INT_MIN rows have a difference of 4294967295,
    // which does not fit a 32-bit int.
    struct IntCase {
        int value;
        float contribution;
        int target, expected;
    } intCases[] = {
        {10, 0.35f, 2, 4},                   // 2 + trunc(0.35 * 8)
        {-10, 0.35f, 2, -2},                 // 2 + trunc(-4.2): toward zero
        {INT_MAX, 1.0f, INT_MIN, INT_MAX},   // the difference does not overflow
        {INT_MIN, 1.0f, INT_MAX, INT_MIN},
        {7, 0.0f, 3, 3},
    };
    for (const IntCase &c : intCases) {
        ComputedValueDerived<int> *i = Create<int>();
        i->mValue = c.value;
        i->mContribution = c.contribution;
        int target = c.target;
        i->ApplyTo(&target, 1.0f);
        EXPECT_EQ(target, c.expected) << c.value << " into " << c.target;
        delete static_cast<ComputedValueBase *>(i);
    }

    ComputedValueDerived<bool> *b = Create<bool>();
    // A bool cannot be mixed, so it switches as a whole once contribution times weight reaches
    // 0.5: 0.4 leaves the target false, and exactly 0.5 sets it.
    b->mValue = true;
    b->mContribution = 0.4f;
    bool outBool = false;
    b->ApplyTo(&outBool, 1.0f);
    EXPECT_FALSE(outBool);
    b->mContribution = 0.5f;
    b->ApplyTo(&outBool, 1.0f);
    EXPECT_TRUE(outBool);
    delete static_cast<ComputedValueBase *>(b);

    ComputedValueDerived<Color> *c = Create<Color>();
    c->mValue = Color(1, 1, 1, 1);
    c->mContribution = 1.0f;
    Color outColor(0, 0, 0, 0);
    c->ApplyTo(&outColor, 0.25f); // the weight scales the contribution
    EXPECT_EQ(outColor, Color(0.25f, 0.25f, 0.25f, 0.25f));
    delete static_cast<ComputedValueBase *>(c);

    ComputedValueDerived<Vector3> *v = Create<Vector3>();
    v->mValue = Vector3(4, -4, 8);
    // Contribution 0.5 times weight 0.5 is a factor of 0.25, so (4, -4, 8) applied to a zero
    // vector gives (1, -1, 2).
    v->mContribution = 0.5f;
    Vector3 outVector(0, 0, 0);
    v->ApplyTo(&outVector, 0.5f);
    EXPECT_EQ(outVector, Vector3(1, -1, 2));
    delete static_cast<ComputedValueBase *>(v);

    ComputedValueDerived<String> *s = Create<String>();
    s->mValue = "target";
    s->mContribution = 1.0f;
    String outText("start");
    // Text switches at the same half-way point as bool. The first call must leave the target
    // untouched, because the second one starts from the same string.
    s->ApplyTo(&outText, 0.49f);
    EXPECT_EQ(outText, String("start"));
    s->ApplyTo(&outText, 0.5f);
    EXPECT_EQ(outText, String("target"));
    delete static_cast<ComputedValueBase *>(s);

    // Weight 1, contribution 1: the rotation arrives (or its negation, the same rotation).
    ComputedValueDerived<Quaternion> *q = Create<Quaternion>();
    q->mValue = Quaternion(0.0f, 0.6f, 0.0f, 0.8f);
    q->mContribution = 1.0f;
    // The dot product of this start and the value is -0.48 - 0.48 = -0.96, so the two lie on
    // opposite sides and the blend may end at either sign of the same rotation. The sign taken
    // from w below folds both results into one.
    Quaternion outRot(0.0f, -0.8f, 0.0f, -0.6f);
    q->ApplyTo(&outRot, 1.0f);
    const float sign = outRot.w < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(outRot.y * sign, 0.6f, 1e-6f);
    EXPECT_NEAR(outRot.w * sign, 0.8f, 1e-6f);
    delete static_cast<ComputedValueBase *>(q);
}

TEST(ComputedValue, ATransformWithoutRotationWeightMovesOnlyItsTranslation) {
    ComputedValueDerived<Transform> *t = Create<Transform>();
    ASSERT_NE(t, nullptr);
    // The value holds a rotation far from the target's, so any use of the translation weight for
    // the rotation would show. The translation goes half way: 2 + 0.5 * 8 = 6, 2 + 0.5 * 18 = 11
    // and 2 + 0.5 * 28 = 16.
    t->mValue.mRot = Quaternion(0.0f, 1.0f, 0.0f, 0.0f);
    t->mValue.mTrans = Vector3(10, 20, 30);
    t->mContribution = 0.5f;
    t->mRotationContribution = 0.0f;
    EXPECT_TRUE(t->HasContribution());
    Transform target;
    target.mRot = Quaternion(0.0f, 0.0f, 0.6f, 0.8f);
    target.mTrans = Vector3(2, 2, 2);
    t->ApplyTo(&target, 1.0f);
    EXPECT_EQ(target.mTrans, Vector3(6, 11, 16));
    // The comparison is exact, so with no rotation weight the target's rotation has to keep its
    // very values.
    EXPECT_EQ(target.mRot, Quaternion(0.0f, 0.0f, 0.6f, 0.8f));

    // The rotation weight alone turns the rotation, scaled by the weight.
    t->mContribution = 0.0f;
    t->mRotationContribution = 1.0f;
    Transform turned;
    t->ApplyTo(&turned, 1.0f);
    EXPECT_EQ(turned.mTrans, Vector3(0, 0, 0));
    // A half turn about y is the same rotation with y at 1 or at -1, hence the absolute value.
    EXPECT_NEAR(std::fabs(turned.mRot.y), 1.0f, 1e-6f);
    delete static_cast<ComputedValueBase *>(t);
}

TEST(ComputedValue, TheCoreValueTypesHaveTheirCreator) {
    InitializeIntrinsicMetaOperations();
    for (MetaClassDescription *desc :
         {GetMetaClassDescription<Vector3>(), GetMetaClassDescription<Quaternion>(), GetMetaClassDescription<Transform>(),
          GetMetaClassDescription<float>(), GetMetaClassDescription<int>(), GetMetaClassDescription<bool>(),
          GetMetaClassDescription<String>(), GetMetaClassDescription<Color>()})
        EXPECT_NE(desc->GetOperation(eMetaOpCreateComputedValue), nullptr) << desc->GetTypeName().c_str();
    // A type can have a description and still no creator; the lookup then answers null, which
    // callers have to check before calling the result.
    EXPECT_EQ(GetMetaClassDescription<double>()->GetOperation(eMetaOpCreateComputedValue), nullptr);
}

TEST(ComputedValue, HoldersComeFromThePoolThatFitsThem) {
    ComputedValueDerived<float> *f = Create<float>();
    ComputedValueDerived<Transform> *t = Create<Transform>();
    ASSERT_NE(f, nullptr);
    ASSERT_NE(t, nullptr);
    // The pool is chosen by the size of the whole holder, not of its value, so a member added to a
    // holder can move it to another pool.
    EXPECT_EQ(ComputedValueDerived<float>::GetPool(), MemoryPool::FindPoolForSize(sizeof(ComputedValueDerived<float>)));
    EXPECT_TRUE(ComputedValueDerived<float>::GetPool()->Owns(f));
    EXPECT_TRUE(ComputedValueDerived<Transform>::GetPool()->Owns(t));
    // Holders of one size share a pool.
    EXPECT_EQ(ComputedValueDerived<float>::GetPool(), ComputedValueDerived<int>::GetPool());
    delete static_cast<ComputedValueBase *>(f);
    delete static_cast<ComputedValueBase *>(t);
}

// The way the animation manager uses holders, a million times over, after one warm-up: no call
// reaches the engine heap.
TEST(ComputedValue, CreateApplyDeleteCyclesMakeNoHeapCall) {
    InitializeIntrinsicMetaOperations();
    // The operations are looked up once and then called directly with a null object and
    // description; these creators need only the address that receives the holder.
    MetaOperation createFloat = GetMetaClassDescription<float>()->GetOperation(eMetaOpCreateComputedValue);
    MetaOperation createTransform = GetMetaClassDescription<Transform>()->GetOperation(eMetaOpCreateComputedValue);
    ASSERT_NE(createFloat, nullptr);
    ASSERT_NE(createTransform, nullptr);
    float targetFloat = 0.0f;
    Transform targetTransform;
    auto cycle = [&](int i) {
        ComputedValueBase *made = nullptr;
        createFloat(nullptr, nullptr, nullptr, &made);
        // The cast from void* to the record works because mValue is the record's first member, so
        // the address of the value is also that of the record. The members must keep that order.
        auto *record = static_cast<ComputedValue<float> *>(made->GetComputedValue());
        record->mValue = static_cast<float>(i & 7);
        record->mContribution = 1.0f;
        if (made->HasContribution())
            made->ApplyTo(&targetFloat, 0.5f);
        // Deleting before the next create gives the block back; a holder kept in each round would
        // drain the pool until it had to grow from the heap.
        delete made;
        createTransform(nullptr, nullptr, nullptr, &made);
        auto *pose = static_cast<ComputedValue<Transform> *>(made->GetComputedValue());
        pose->mValue.mTrans = Vector3(1, 2, 3);
        pose->mContribution = pose->mRotationContribution = 1.0f;
        if (made->HasContribution())
            made->ApplyTo(&targetTransform, 0.5f);
        delete made;
    };
    // One cycle before the count is taken lets anything set up on first use happen outside the
    // measured part.
    cycle(0);
    const uint64_t calls = Heap::GetThreadCallCount();
    for (int i = 0; i < 1000000; ++i)
        cycle(i);
    EXPECT_EQ(Heap::GetThreadCallCount(), calls);
    // Shows that ApplyTo really ran. The value cycles through 0 to 7 and each call moves the
    // target half way to it; the last round, 999999 & 7 = 7, leaves the target at 3.5 or more.
    EXPECT_GT(targetFloat, 0.0f);
}

// With the pool drained and the heap refusing a new chunk, operation 48 stores null and answers
// failure instead of success.
TEST(ComputedValue, AnEmptyPoolGivesNoHolderAndAFailure) {
    InitializeIntrinsicMetaOperations();
    MemoryPool *pool = ComputedValueDerived<float>::GetPool();
    ASSERT_NE(pool, nullptr);
    int result = eMetaOpSucceed;
    // Both outputs start at the opposite of what is expected, success and a non-null pointer, so
    // the checks prove that the failing operation wrote them. The pointer is only a marker and is
    // never dereferenced.
    ComputedValueBase *made = reinterpret_cast<ComputedValueBase *>(pool);
    {
        // The inner scope limits the drained state to the one call under test; the checks run
        // after it has ended.
        const DrainedPool drained(*pool);
        result = PerformMetaOperation(nullptr, GetMetaClassDescription<float>(), nullptr, eMetaOpCreateComputedValue, &made);
    }
    EXPECT_EQ(result, eMetaOpFail);
    EXPECT_EQ(made, nullptr);
}

} // namespace
