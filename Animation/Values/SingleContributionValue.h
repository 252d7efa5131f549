// SingleContributionValue<T>: a constant animated value that carries its own weight. It answers
// the same value at every time with its own contribution, whatever weight its caller passes, so
// its owner switches its effect on and off (contribution 1 and 0) without removing it from the
// things it is bound to. Its value is its owner's to set; nothing of it is stored.
// Answer rule: without the additive flag the value and the own contribution go to mValue and
// mContribution; with it, value times contribution (the value itself when the contribution is at
// least 0.99999) goes to mAdditiveValue, and the contribution written is 0.
// Invariant: a new value has the empty name, flags 0, T's default and contribution 1.0.
#pragma once

#include <string>

#include "Animation/Values/AnimatedValueInterface.h"
#include "Core/Reflection/MetaBuilder.h"

template <class T> class SingleContributionValue : public AnimationValueInterfaceBase {
public:
    T mValue = T();
    float mContribution = 1.0f;

    SingleContributionValue() = default;

    void SetValue(const T &value) { mValue = value; }
    void SetContribution(float contribution) { mContribution = contribution; }

    MetaClassDescription *GetValueClassDescription() override { return ::GetMetaClassDescription<T>(); }
    // *pComputedValue is a ComputedValue<T>; time and the caller's contribution are not used.
    void ComputeValue(void *pComputedValue, float, float) override {
        auto &out = *static_cast<ComputedValue<T> *>(pComputedValue);
        if (IsAdditive()) {
            out.mAdditiveValue = mContribution >= 0.99999f ? mValue : mValue * mContribution;
            out.mContribution = 0.0f;
        } else {
            out.mValue = mValue;
            out.mContribution = mContribution;
        }
    }
    bool IsConstant() const override { return true; }
    MetaClassDescription *GetMetaClassDescription() override {
        return ::GetMetaClassDescription<SingleContributionValue>();
    }

    // One member, "Baseclass_AnimationValueInterfaceBase"; no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        DescribeValueClass<SingleContributionValue>(pDesc);
    }
};

template <class T> struct MetaTypeName<SingleContributionValue<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("class SingleContributionValue", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};
