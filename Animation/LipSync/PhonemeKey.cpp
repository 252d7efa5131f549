// The default phoneme key, its text form and the key's description.
#include "Animation/LipSync/PhonemeKey.h"

#include <cstddef>
#include <cstdio>

#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/String.h"
#include "Platform/CRT/WinCRT.h"

// Builds the shared default key, parses keys from text, and gives the reflection system its
// handlers for text conversion and comparison. InitMetaClassDescription binds those handlers to
// their operations, and the from-text one checks its pointers and passes the string to FromText.
// The default is built on first use and must use the five-argument constructor, because the
// default constructor copies from GetDefault and would re-enter it.
const PhonemeKey &PhonemeKey::GetDefault() {
    static const PhonemeKey sDefault(Symbol("Neutral"), 0.0f, 0.0f, 0.0f, 1.0f);
    return sDefault;
}

bool PhonemeKey::FromText(const char *text) {
    if (text == nullptr)
        return false;
    // The width 255 in the format leaves one byte for the terminator, so buffer and format must
    // change together.
    char name[256] = {};
    float fadeIn = 0.0f, hold = 0.0f, fadeOut = 0.0f, target = 1.0f;
    const WinCRT::CLocaleScope inC;
    // Reading stops at the first field that does not parse: "AA 0.1 x 0.3" yields 2, so the hold
    // stays 0 and the 0.3 is not read. Blank text yields EOF, which is also below 1.
    if (std::sscanf(text, "%255s %f %f %f %f", name, &fadeIn, &hold, &fadeOut, &target) < 1)
        return false;
    mPhoneme = Symbol(name);
    mFadeInTime = fadeIn;
    mHoldTime = hold;
    mFadeOutTime = fadeOut;
    mTargetContribution = target;
    return true;
}

namespace {

int KeyFromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    return static_cast<PhonemeKey *>(pObj)->FromText(static_cast<const String *>(pUserData)->c_str()) ? eMetaOpSucceed
                                                                                                       : eMetaOpFail;
}

// A key has no text form.
int KeyToString(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpFail; }

int KeyEquivalence(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
    // mbEqual is written only on success, so callers must check the result before reading it.
    if (pObj == nullptr || data == nullptr || data->mpOther == nullptr)
        return eMetaOpFail;
    data->mbEqual = *static_cast<const PhonemeKey *>(pObj) == *static_cast<const PhonemeKey *>(data->mpOther);
    return eMetaOpSucceed;
}

} // namespace

void PhonemeKey::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sPhoneme, sFadeIn, sHold, sFadeOut, sTarget;
    MetaBuilder<PhonemeKey>(pDesc)
        .Operation<eMetaOpToString>(&KeyToString)
        .Operation<eMetaOpSerialize>(&MetaOperation_SerializeDefault)
        .Operation<eMetaOpFromString>(&KeyFromString)
        .Operation<eMetaOpEquivalence>(&KeyEquivalence)
        .Member<Symbol>(sPhoneme, "mPhoneme", offsetof(PhonemeKey, mPhoneme))
        .Member<float>(sFadeIn, "mFadeInTime", offsetof(PhonemeKey, mFadeInTime))
        .Member<float>(sHold, "mHoldTime", offsetof(PhonemeKey, mHoldTime))
        .Member<float>(sFadeOut, "mFadeOutTime", offsetof(PhonemeKey, mFadeOutTime))
        .Member<float>(sTarget, "mTargetContribution", offsetof(PhonemeKey, mTargetContribution));
}
