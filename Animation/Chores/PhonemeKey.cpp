// The default phoneme key and the key's description.
#include "Animation/Chores/PhonemeKey.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"

// Supplies the shared default key and describes a key's five values for reflection. The default is
// built on the first call and handed out by const reference, so callers share one object.
const PhonemeKey &PhonemeKey::GetDefault() {
    static const PhonemeKey sDefault(Symbol("Neutral"), 0.0f, 0.0f, 0.0f, 1.0f);
    return sDefault;
}

void PhonemeKey::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static, so the records outlive this call; a second call fills the same five again.
    static MetaMemberDescription sPhoneme, sFadeIn, sHold, sFadeOut, sTarget;
    MetaBuilder<PhonemeKey>(pDesc)
        .Member<Symbol>(sPhoneme, "mPhoneme", offsetof(PhonemeKey, mPhoneme))
        .Member<float>(sFadeIn, "mFadeInTime", offsetof(PhonemeKey, mFadeInTime))
        .Member<float>(sHold, "mHoldTime", offsetof(PhonemeKey, mHoldTime))
        .Member<float>(sFadeOut, "mFadeOutTime", offsetof(PhonemeKey, mFadeOutTime))
        .Member<float>(sTarget, "mTargetContribution", offsetof(PhonemeKey, mTargetContribution));
}
