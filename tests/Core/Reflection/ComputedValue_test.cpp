// Computed values made through operation 48: the fresh record, the active test, and the blend of
// each kind of value into its target.
#include <gtest/gtest.h>

#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaOperations.h"

namespace {

template <class T> ComputedValueDerived<T> *Create() {
    InitializeIntrinsicMetaOperations();
    ComputedValueBase *made = nullptr;
    EXPECT_EQ(PerformMetaOperation(nullptr, GetMetaClassDescription<T>(), nullptr, eMetaOpCreateComputedValue, &made),
              eMetaOpSucceed);
    auto *value = dynamic_cast<ComputedValueDerived<T> *>(made);
    EXPECT_NE(value, nullptr) << GetMetaTypeName<T>();
    return value;
}

TEST(ComputedValue, AFreshRecordIsInactiveUntilItsContributionCounts) {
    ComputedValueDerived<float> *value = Create<float>();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->mContribution, 0.0f);
    EXPECT_EQ(value->mFactor, 1.0f);
    EXPECT_EQ(value->GetOutput(), &value->mValue);
    EXPECT_EQ(value->GetValue(), &value->mValue);
    EXPECT_FALSE(value->IsActive());
    value->mContribution = 0.000001f;
    EXPECT_FALSE(value->IsActive());
    value->mContribution = 0.0000011f;
    EXPECT_TRUE(value->IsActive());
    delete value;

    // A transform also counts through its second float.
    ComputedValueDerived<Transform> *transform = Create<Transform>();
    ASSERT_NE(transform, nullptr);
    EXPECT_TRUE(transform->IsActive());
    transform->mFactor = 0.0f;
    EXPECT_FALSE(transform->IsActive());
    delete transform;
}

TEST(ComputedValue, BlendsEachKindOfValue) {
    ComputedValueDerived<float> *f = Create<float>();
    f->mValue = 10.0f;
    f->mContribution = 0.5f;
    float out = 2.0f;
    f->Apply(&out, 1.0f);
    EXPECT_EQ(out, 6.0f);
    delete f;

    ComputedValueDerived<int> *i = Create<int>();
    i->mValue = 10;
    i->mContribution = 0.35f;
    int outInt = 2;
    i->Apply(&outInt, 1.0f);
    EXPECT_EQ(outInt, 4); // 2 + (int)(0.35 * 8), truncated
    delete i;

    ComputedValueDerived<bool> *b = Create<bool>();
    b->mValue = true;
    b->mContribution = 0.4f;
    bool outBool = false;
    b->Apply(&outBool, 1.0f);
    EXPECT_FALSE(outBool);
    b->mContribution = 0.5f;
    b->Apply(&outBool, 1.0f);
    EXPECT_TRUE(outBool);
    delete b;

    ComputedValueDerived<Color> *c = Create<Color>();
    c->mValue = Color(1, 1, 1, 1);
    c->mContribution = 1.0f;
    Color outColor(0, 0, 0, 0);
    c->Apply(&outColor, 0.25f); // the weight scales the contribution
    EXPECT_EQ(outColor, Color(0.25f, 0.25f, 0.25f, 0.25f));
    delete c;

    ComputedValueDerived<String> *s = Create<String>();
    s->mValue = "target";
    s->mContribution = 1.0f;
    String outText("start");
    s->Apply(&outText, 0.49f);
    EXPECT_EQ(outText, String("start"));
    s->Apply(&outText, 0.5f);
    EXPECT_EQ(outText, String("target"));
    delete s;
}

TEST(ComputedValue, TheCoreValueTypesHaveTheirCreator) {
    InitializeIntrinsicMetaOperations();
    for (MetaClassDescription *desc :
         {GetMetaClassDescription<Vector3>(), GetMetaClassDescription<Quaternion>(), GetMetaClassDescription<Transform>(),
          GetMetaClassDescription<float>(), GetMetaClassDescription<int>(), GetMetaClassDescription<bool>(),
          GetMetaClassDescription<String>(), GetMetaClassDescription<Color>()})
        EXPECT_NE(desc->GetOperation(eMetaOpCreateComputedValue), nullptr) << desc->GetTypeName().c_str();
    EXPECT_EQ(GetMetaClassDescription<double>()->GetOperation(eMetaOpCreateComputedValue), nullptr);
}

} // namespace
