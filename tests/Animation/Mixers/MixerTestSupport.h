// Test support for the animation mixers: a value that reports exactly what a test sets (value,
// additive value, weights and blend factor, as a mixer below would), controllers with a given
// live contribution, priority and additive mix, and a fixture that owns the values and mixers of
// a test and frees them before the controllers are swept.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Animation/Mixers/AnimationMixer.h"
#include "Animation/Values/AnimatedValueInterface.h"
#include "Animation/Values/SingleValue.h"
#include "tests/Animation/Playback/PlaybackControllerTestSupport.h"

namespace mixer_test {

// Writes every field of the record as set; counts its calls.
template <class T> class FixedValue final : public AnimatedValueInterface<T> {
public:
    explicit FixedValue(const T &value, float contribution = 1.0f) : mValue(value), mContribution(contribution) {}

    void ComputeValue(void *pComputedValue, float time, float) override {
        ++mCalls;
        mLastTime = time;
        auto &out = *static_cast<ComputedValue<T> *>(pComputedValue);
        out.mValue = mValue;
        out.mContribution = mContribution;
        if constexpr (std::is_same_v<T, Transform>)
            out.mRotationContribution = mRotationContribution;
        if (mbWriteAdditive)
            out.mAdditiveValue = mAdditive;
        if (mbWriteBlendFactor)
            out.mBlendFactor = mBlendFactor;
    }

    T mValue;
    float mContribution;
    float mRotationContribution = 1.0f;
    T mAdditive = T();
    bool mbWriteAdditive = false;
    float mBlendFactor = 1.0f;
    bool mbWriteBlendFactor = false;
    int mCalls = 0;
    float mLastTime = -1.0f;
};

class MixerFixture : public controller_test::ControllerFixture {
protected:
    void TearDown() override {
        // Mixers first (they release their records and the controllers' counts), then values.
        mMixers.clear();
        mValues.clear();
        controller_test::ControllerFixture::TearDown();
    }

    // An active root controller: live contribution = `live` (a contribution that is not a number
    // counts as 0 in the controller), the priority and additive mix given.
    static Ptr<PlaybackController> Ctl(float live, int32_t priority = 0, float mix = 1.0f) {
        Ptr<PlaybackController> c(PlaybackController::New());
        c->SetLength(1.0f);
        c->SetContribution(live);
        c->SetActive(true, true);
        c->SetPriority(priority);
        c->SetAdditiveMix(mix);
        return c;
    }

    template <class T> AnimationMixer<T> *NewMixer() {
        AnimationMixer<T> *m = AnimationMixer<T>::CreateMixer(0);
        EXPECT_NE(m, nullptr);
        mMixers.emplace_back(m);
        return m;
    }
    // A value the fixture owns (it outlives every mixer of the test).
    template <class V, class... A> V *Own(A &&...args) {
        V *v = new V(std::forward<A>(args)...);
        mValues.emplace_back(v);
        return v;
    }
    template <class T> SingleValue<T> *Plain(const T &value, bool additive = false) {
        SingleValue<T> *v = Own<SingleValue<T>>(value);
        if (additive)
            v->mFlags |= AnimationValueInterfaceBase::kFlagAdditive;
        return v;
    }
    // Adds the value to the mixer under a new controller; answers the controller.
    template <class T>
    Ptr<PlaybackController> Add(AnimationMixer<T> *mixer, AnimationValueInterfaceBase *value, float live,
                                int32_t priority, float mix = 1.0f, float contribution = 1.0f) {
        Ptr<PlaybackController> c = Ctl(live, priority, mix);
        mixer->AddValue(c.get(), Ptr<AnimationValueInterfaceBase>(value), contribution, AnimationValueAddRange());
        return c;
    }
    template <class T> static ComputedValue<T> Read(AnimationMixer<T> *mixer) {
        ComputedValue<T> out;
        mixer->ComputeValue(&out, 0.0f, 1.0f);
        return out;
    }

    // Mixers deleted in reverse order of creation (a parent before the children it lists).
    struct MixerList {
        std::vector<AnimationMixerBase *> mList;
        void emplace_back(AnimationMixerBase *m) { mList.push_back(m); }
        void clear() {
            for (auto it = mList.rbegin(); it != mList.rend(); ++it)
                delete *it;
            mList.clear();
        }
        ~MixerList() { clear(); }
    };
    MixerList mMixers;
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> mValues;
};

// The values of one of the mixer's lists, head first, as the test's indices into `values`.
inline std::vector<int> OrderOf(const AnimationMixerBase::ValueList &list,
                                const std::vector<AnimationValueInterfaceBase *> &values) {
    std::vector<int> order;
    for (AnimationMixerValueInfo *r = list.GetHead(); r != nullptr; r = AnimationMixerBase::ValueList::Next(r))
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] == r->mpValue)
                order.push_back(int(i));
    return order;
}
inline std::vector<int> ActiveOrder(const AnimationMixerBase &mixer,
                                    const std::vector<AnimationValueInterfaceBase *> &values) {
    return OrderOf(mixer.GetActiveValues(), values);
}
inline std::vector<int> InactiveOrder(const AnimationMixerBase &mixer,
                                      const std::vector<AnimationValueInterfaceBase *> &values) {
    return OrderOf(mixer.GetInactiveValues(), values);
}

} // namespace mixer_test
