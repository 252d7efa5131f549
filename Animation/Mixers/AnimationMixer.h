// AnimationMixer<T>: the mixer of values of type T. It adds no field to AnimationMixerBase, only
// the computation of the combined value, which every T shares (the level walk below) with the
// per-type arithmetic of MixerRules<T>.
//
// The level walk, over mActiveValues in descending priority (Q = mMinBlendPriority):
// 1. a dirty mixer refreshes first; with no active record only the contribution (0) is written;
// 2. records of one priority form a level. A record is passed over when its weight P (live
//    contribution x value contribution) is not a finite number above 0, when its value is
//    ignored (0x1), or, on a mixer flagged 0x40000, when its controller's topmost ancestor is
//    paused. Otherwise its value is computed into a scratch record at the controller's time; it
//    is collected when w = P x its reported contribution is above 0.00001 (a Transform collects
//    every called record, with a translation and a rotation weight);
// 3. the walk starts in the blending phase when the first priority is at least Q. There each
//    called record lowers the level factor F to its blend factor x its controller's additive mix
//    and adds its additive value scaled by J = P x R (when J is above 0.00001); at each change of
//    priority R = R x F and F = 1. The plain phase begins at the first priority below Q;
// 4. a closed level records its value and its largest weight; the walk ends after a level above
//    0.99999 (in the blending phase only once R is below 0.00001 too; a Transform tests the
//    running maxima of both weights);
// 5. the fold starts from the lowest closed level and blends each higher one in by its weight
//    over the largest level weight G; out receives the value, contribution G, blend factor F x R
//    and the additive accumulator.
// Scratch: two arrays of n records. Small ones live on the stack (hot path, on purpose: most
// properties have a few records, and the arena's thread lookup would cost more than the walk);
// larger ones come from the thread's small scratch arena, whose position is put back on return
// (nested mixers stack theirs); when the arena cannot hold them, one heap block serves the call
// instead, with the same result.
//
// Objects come from the shared mixer pool (AnimationMixerBase); operation 7 of T's description
// (MetaOperation_CreateAnimMixer) makes them. A mixer's description lists only its base
// "Baseclass_AnimationValueInterfaceBase", so a saved mixer holds its name and flags only.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>

#include "Animation/Mixers/AnimationMixerBase.h"
#include "Animation/Mixers/MixerRules.h"
#include "Core/Allocator.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Resource/ObjCache/Handle.h"

// The two scratch arrays of one mixer call: in the caller's stack buffer when they fit, else from
// the small scratch arena, else from the heap. Restores the arena's position (and, when asked,
// the large arena's, which the vertex-sample mixers fill through the temporary allocator) on
// destruction when it touched the arenas or was asked to.
class MixerScratch {
public:
    static constexpr size_t kLocalBytes = 1024;

    MixerScratch(void *local, size_t bytes, size_t alignment, bool restoreArenas);
    ~MixerScratch();
    MixerScratch(const MixerScratch &) = delete;
    MixerScratch &operator=(const MixerScratch &) = delete;

    // Null only when neither the arena nor the heap had the memory.
    void *Get() const { return mpData; }
    bool IsFromHeap() const { return mbHeap; }

private:
    void *mpData = nullptr;
    void *mpBlock = nullptr;
    ThreadScratch *mpScratch = nullptr; // the arenas to put back, when any
    int32_t mSmallMark = 0;
    int32_t mLargeMark = -1;
    bool mbHeap = false;
};

template <class T> class AnimationMixer final : public AnimationMixerBase {
public:
    using Rules = MixerRules<T>;
    using Record = ComputedValue<T>;

    AnimationMixer() = default;
    AnimationMixer(const AnimationMixer &other) = default;

    MetaClassDescription *GetValueClassDescription() override { return ::GetMetaClassDescription<T>(); }
    // *pComputedValue is a ComputedValue<T>; the time and contribution arguments are not read
    // (every value is computed at its own controller's time).
    void ComputeValue(void *pComputedValue, float, float) override;
    MetaClassDescription *GetMetaClassDescription() override { return ::GetMetaClassDescription<AnimationMixer>(); }

    // A new mixer; null for a non-zero request word or when the pool has no block.
    static AnimationMixer *CreateMixer(uint32_t request) {
        return request != 0 ? nullptr : new (std::nothrow) AnimationMixer();
    }

    // Operation 7 (type-level; user data MetaOpCreateAnimMixerData): the result is CreateMixer's.
    // Answers success, except when a mixer was asked for and none could be made.
    static int MetaOperation_CreateAnimMixer(void *, MetaClassDescription *, MetaMemberDescription *,
                                             void *pUserData) {
        auto *request = static_cast<MetaOpCreateAnimMixerData *>(pUserData);
        if (request == nullptr)
            return eMetaOpFail;
        request->mpResult = CreateMixer(request->mRequest);
        return request->mRequest != 0 || request->mpResult != nullptr ? eMetaOpSucceed : eMetaOpFail;
    }

    // Installs operation 7 on T's description (building it first when needed); a description
    // that already has one keeps it.
    static void InstallCreator() {
        InstallMetaOperation<AnimationMixer, eMetaOpCreateAnimMixer>(::GetMetaClassDescription<T>(),
                                                                     &MetaOperation_CreateAnimMixer);
    }

    // The mixer's object functions and one member, the base "Baseclass_AnimationValueInterfaceBase".
    static void InitMetaClassDescription(MetaClassDescription *pDesc) { DescribeValueClass<AnimationMixer>(pDesc); }

private:
    // The walk for a single active record, without scratch arrays: the same steps and the same
    // arithmetic as the general walk on one record (a property or joint that one animation drives
    // is the usual case).
    void ComputeSingle(Record &out, const AnimationMixerValueInfo &record);

    static void NoContribution(Record &out) {
        out.mContribution = 0.0f;
        if constexpr (Rules::kTransform)
            out.mRotationContribution = 0.0f;
    }
};

template <class T> struct MetaTypeName<AnimationMixer<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("class AnimationMixer", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};

template <class T> void AnimationMixer<T>::ComputeValue(void *pComputedValue, float, float) {
    Record &out = *static_cast<Record *>(pComputedValue);
    if (IsDirty())
        Refresh();
    const ValueList &active = GetActiveValues();
    const int32_t n = active.GetCount();
    if (n == 0) {
        NoContribution(out);
        return;
    }
    if constexpr (!Rules::kSamples) {
        if (n == 1) {
            ComputeSingle(out, *active.GetHead());
            return;
        }
    }
    alignas(16) unsigned char local[MixerScratch::kLocalBytes];
    MixerScratch scratch(local, size_t(2) * size_t(n) * sizeof(Record), alignof(Record), Rules::kSamples);
    if (scratch.Get() == nullptr) {
        NoContribution(out);
        return;
    }
    Record *const slots = static_cast<Record *>(scratch.Get());
    Record *const levels = slots + n;

    constexpr float kCollected = 0.00001f, kFull = 0.99999f;
    const int32_t q = GetMinBlendPriority();
    const bool skipPaused = (mFlags & kFlagSkipStoppedRoot) != 0;
    int32_t built = 0, closed = 0, collected = 0;
    float largest = 0.0f, largestR = 0.0f, sum = 0.0f, sumR = 0.0f, remaining = 1.0f, factor = 1.0f;
    T additive = Rules::AdditiveIdentity();
    const AnimationMixerValueInfo *record = active.GetHead();
    int32_t priority = record->GetPriority();
    bool blending = priority >= q;
    bool ended = false;

    // Closes the level of slots[0..collected) into levels[closed]; answers whether the walk ends.
    auto closeLevel = [&]() {
        Record &level = *::new (&levels[closed]) Record();
        ++closed;
        if constexpr (Rules::kTransform) {
            Rules::Close(level, slots, collected, sum, sumR);
            largest = std::max(largest, level.mContribution);
            largestR = std::max(largestR, level.mRotationContribution);
            return largest > kFull && largestR > kFull && (!blending || remaining < kCollected);
        } else {
            Rules::Close(level, slots, collected, sum);
            largest = std::max(largest, level.mContribution);
            return level.mContribution > kFull && (!blending || remaining < kCollected);
        }
    };

    for (; record != nullptr; record = ValueList::Next(const_cast<AnimationMixerValueInfo *>(record))) {
        const int32_t recordPriority = record->GetPriority();
        if (recordPriority != priority) {
            if (blending) {
                remaining = remaining * factor;
                factor = 1.0f;
            }
            if (collected > 0 && closeLevel()) {
                ended = true;
                break;
            }
            sum = sumR = 0.0f;
            collected = 0;
            priority = recordPriority;
            if (blending && priority < q)
                blending = false;
        }
        PlaybackController *controller = record->mpController.get();
        AnimationValueInterfaceBase *value = record->mpValue;
        const float p = record->mLiveContribution * record->mValueContribution;
        if (!(p > 0.0f && p <= FLT_MAX) || (value->mFlags & kFlagIgnored) != 0 ||
            (skipPaused && controller->IsRootPaused()))
            continue;

        Record &slot = slots[collected];
        if (collected < built)
            Rules::Reset(slot);
        else {
            ::new (&slot) Record();
            ++built;
        }
        Rules::Prepare(slot, out);
        value->ComputeValue(&slot, controller->GetCurrentTime(), record->mLiveContribution);

        if (blending) {
            factor = std::min(factor, slot.mBlendFactor * record->mAdditiveMix);
            if constexpr (Rules::kAdditive) {
                const float j = p * remaining;
                if (j > kCollected)
                    Rules::AddAdditive(additive, slot.mAdditiveValue, j);
            }
        }
        if constexpr (Rules::kTransform) {
            slot.mContribution = p * slot.mContribution;
            slot.mRotationContribution = p * slot.mRotationContribution;
            sum += slot.mContribution;
            sumR += slot.mRotationContribution;
            ++collected;
        } else {
            const float w = p * slot.mContribution;
            if (w > kCollected) {
                slot.mContribution = w;
                sum += w;
                ++collected;
            }
        }
    }
    if (!ended && collected > 0)
        closeLevel();

    if (closed > 0 && (Rules::kTransform || largest > 0.0f)) {
        if constexpr (Rules::kTransform)
            Rules::Fold(out, levels, closed, largest, largestR);
        else
            Rules::Fold(out, levels, closed, largest);
    }
    out.mContribution = largest;
    if constexpr (Rules::kTransform)
        out.mRotationContribution = largestR;
    out.mBlendFactor = factor * remaining;
    out.mAdditiveValue = additive;

    if constexpr (!std::is_trivially_destructible_v<Record>) {
        for (int32_t i = 0; i < built; ++i)
            slots[i].~Record();
        for (int32_t i = 0; i < closed; ++i)
            levels[i].~Record();
    }
}

template <class T> void AnimationMixer<T>::ComputeSingle(Record &out, const AnimationMixerValueInfo &record) {
    constexpr float kCollected = 0.00001f;
    PlaybackController *controller = record.mpController.get();
    AnimationValueInterfaceBase *value = record.mpValue;
    const bool skipPaused = (mFlags & kFlagSkipStoppedRoot) != 0;
    const float p = record.mLiveContribution * record.mValueContribution;
    float largest = 0.0f, largestR = 0.0f, factor = 1.0f;
    T additive = Rules::AdditiveIdentity();
    if ((p > 0.0f && p <= FLT_MAX) && (value->mFlags & kFlagIgnored) == 0 &&
        !(skipPaused && controller->IsRootPaused())) {
        Record slot;
        Rules::Prepare(slot, out);
        value->ComputeValue(&slot, controller->GetCurrentTime(), record.mLiveContribution);
        if (record.GetPriority() >= GetMinBlendPriority()) {
            factor = std::min(factor, slot.mBlendFactor * record.mAdditiveMix);
            if constexpr (Rules::kAdditive) {
                const float j = p * 1.0f;
                if (j > kCollected)
                    Rules::AddAdditive(additive, slot.mAdditiveValue, j);
            }
        }
        Record level;
        if constexpr (Rules::kTransform) {
            slot.mContribution = p * slot.mContribution;
            slot.mRotationContribution = p * slot.mRotationContribution;
            Rules::Close(level, &slot, 1, 0.0f + slot.mContribution, 0.0f + slot.mRotationContribution);
            largest = std::max(largest, level.mContribution);
            largestR = std::max(largestR, level.mRotationContribution);
            Rules::Fold(out, &level, 1, largest, largestR);
        } else {
            const float w = p * slot.mContribution;
            if (w > kCollected) {
                slot.mContribution = w;
                Rules::Close(level, &slot, 1, 0.0f + w);
                largest = std::max(largest, level.mContribution);
                if (largest > 0.0f)
                    Rules::Fold(out, &level, 1, largest);
            }
        }
    }
    out.mContribution = largest;
    if constexpr (Rules::kTransform)
        out.mRotationContribution = largestR;
    out.mBlendFactor = factor * 1.0f;
    out.mAdditiveValue = additive;
}

// Operation 7 on Handle<T>'s description makes AnimationMixer<Handle<T>>.
template <class T> void Handle<T>::RegisterCreateAnimMixer() { AnimationMixer<Handle<T>>::InstallCreator(); }

// Installs operation 7 on the value types, in the start-up's order (Vector3, Quaternion,
// Transform, float, int, bool, String, Color, AnimOrChore, PhonemeKey). The vertex-sample values
// carry theirs in their own descriptions, script enumerations get theirs when a script defines
// one (ScriptEnum::InstallValueOperations), the resource handles theirs with the animated
// values' descriptions.
void InstallAnimationMixerCreators();
