// PhonemeKey: one lip-sync key, the phoneme to show with its fade-in, hold and fade-out times and
// the weight it fades up to. The default key (phoneme "Neutral", times 0, target contribution
// 1.0) is the empty value of phoneme tracks and of their computed values; every default-made key
// is a copy of one shared default, so making one hashes no text.
// A computed phoneme key never blends into a target: lip sync reads keys through its property
// callbacks, not through ApplyTo.
#pragma once

#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Symbol.h"

struct PhonemeKey {
    static constexpr const char kMetaTypeName[] = "struct PhonemeKey";

    Symbol mPhoneme;
    float mFadeInTime = 0.0f;
    float mHoldTime = 0.0f;
    float mFadeOutTime = 0.0f;
    float mTargetContribution = 1.0f;

    PhonemeKey() : PhonemeKey(GetDefault()) {}
    PhonemeKey(const PhonemeKey &) = default;
    PhonemeKey &operator=(const PhonemeKey &) = default;
    PhonemeKey(Symbol phoneme, float fadeIn, float hold, float fadeOut, float target)
        : mPhoneme(phoneme), mFadeInTime(fadeIn), mHoldTime(hold), mFadeOutTime(fadeOut),
          mTargetContribution(target) {}

    // The shared default key.
    static const PhonemeKey &GetDefault();

    // Member-wise; the times and weight compare exactly.
    friend bool operator==(const PhonemeKey &a, const PhonemeKey &b) {
        return a.mPhoneme == b.mPhoneme && a.mFadeInTime == b.mFadeInTime && a.mHoldTime == b.mHoldTime &&
               a.mFadeOutTime == b.mFadeOutTime && a.mTargetContribution == b.mTargetContribution;
    }

    // The text form "NAME [FADE_IN [HOLD [FADE_OUT [TARGET]]]]" (read as "%255s %f %f %f %f"):
    // numbers missing at the end take 0, 0, 0 and 1.0. False, with the key unchanged, when not
    // even the name can be read.
    bool FromText(const char *text);

    // Members in stored order: "mPhoneme", "mFadeInTime", "mHoldTime", "mFadeOutTime",
    // "mTargetContribution"; operations 23 (no text form: fails), 20 (the member walk), 10
    // (FromText) and 9 (operator==).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

template <> struct ComputedValueTraits<PhonemeKey> : ComputedValueWeight<PhonemeKey> {
    static void ApplyTo(PhonemeKey &, const ComputedValue<PhonemeKey> &, float) {}
};
