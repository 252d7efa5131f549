// AnimatedValueInterface<T>: the typed layer of animated values of type T (the base of keyframed
// values and of the procedural transform values). It answers T's description for the value type
// and computes nothing itself.
// WriteComputedValue and WriteEmptyComputedValue are the answer rule of every value that computes
// its own answer (keyframed, compressed and constant values): an additive value (flag 0x10000)
// writes mAdditiveValue and contribution 0, any other mValue and contribution 1.0; a transform
// gives both of its weights the same value; the other value field and mBlendFactor stay as the
// caller prepared them.
#pragma once

#include <string>

#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaBuilder.h"

template <class T> inline void SetComputedContribution(ComputedValue<T> &out, float contribution) {
    out.mContribution = contribution;
}
inline void SetComputedContribution(ComputedValue<Transform> &out, float contribution) {
    out.mContribution = contribution;
    out.mRotationContribution = contribution;
}

template <class T> inline void WriteComputedValue(ComputedValue<T> &out, const T &value, bool additive) {
    if (additive) {
        out.mAdditiveValue = value;
        SetComputedContribution(out, 0.0f);
    } else {
        out.mValue = value;
        SetComputedContribution(out, 1.0f);
    }
}

// A value with nothing to report: `empty` in the field chosen by the additive flag, weight 0.
template <class T> inline void WriteEmptyComputedValue(ComputedValue<T> &out, const T &empty, bool additive) {
    (additive ? out.mAdditiveValue : out.mValue) = empty;
    SetComputedContribution(out, 0.0f);
}

template <class T> class AnimatedValueInterface : public AnimationValueInterfaceBase {
public:
    MetaClassDescription *GetValueClassDescription() override { return ::GetMetaClassDescription<T>(); }
    void ComputeValue(void *, float, float) override {}
    MetaClassDescription *GetMetaClassDescription() override {
        return ::GetMetaClassDescription<AnimatedValueInterface<T>>();
    }

    // One member, the base "Baseclass_AnimationValueInterfaceBase"; no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        DescribeValueClass<AnimatedValueInterface<T>>(pDesc);
    }
};

template <class T> struct MetaTypeName<AnimatedValueInterface<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("class AnimatedValueInterface", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};
