// The render value types' descriptions and text conversions.
#include "Render/Scene/RenderEnumTypes.h"

#include <cstddef>
#include <cstring>

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/String.h"

namespace {

// Operations 4 and 34 of these types: accepted, nothing to do.
int Accept(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

// One row of a name table: the text a conversion accepts and the value it stores.
struct NamedValue {
    const char *mpName;
    int32_t mValue;
};

// Matched against the whole name with letter case ignored, so "point light" gives 1 while "Point"
// alone matches nothing.
constexpr NamedValue kLightTypes[] = {
    {"Directional", LightType::eDirectional},
    {"Point Light", LightType::ePoint},
    {"Local Ambient Light", LightType::eLocalAmbient},
    {"Directional casting shadows", LightType::eDirectionalShadows},
    {"Point casting shadows", LightType::ePointShadows},
};

// Each name gives a single alignment value; no entry combines two of them. Matching is exact,
// through SameText.
constexpr NamedValue kAlignments[] = {
    {"Centered", TextAlignmentType::eCentered},   {"Left Justified", TextAlignmentType::eLeftJustified},
    {"Right Justified", TextAlignmentType::eRightJustified}, {"Top", TextAlignmentType::eTop},
    {"Middle", TextAlignmentType::eMiddle},       {"Bottom", TextAlignmentType::eBottom},
    {"None", TextAlignmentType::eNone},
};

// Compares lengths first, so memcmp never reads past the end of the shorter text and a prefix does
// not match: "Left" has 4 characters, "Left Justified" has 14. Letter case counts, unlike in the
// light type's conversion.
bool SameText(const String &text, const char *name) {
    return text.size() == std::strlen(name) && std::memcmp(text.data(), name, text.size()) == 0;
}

} // namespace

// Registers no conversion from text of its own, unlike the light and alignment types below.
void ZTestFunction::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sType;
    MetaBuilder<ZTestFunction>(pDesc)
        .Operation<eMetaOpMarker4>(&Accept)
        .Operation<eMetaOpMarker34>(&Accept)
        .Member<int>(sType, "mZTestType", int32_t(offsetof(ZTestFunction, mZTestType)));
}

void CameraFacingTypes::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sType;
    MetaBuilder<CameraFacingTypes>(pDesc)
        .Operation<eMetaOpMarker4>(&Accept)
        .Member<int>(sType, "mCameraFacingType", int32_t(offsetof(CameraFacingTypes, mCameraFacingType)));
}

// The text conversion is registered here as an operation, so generic code can reach it through the
// description without knowing the type.
void LightType::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sType;
    MetaBuilder<LightType>(pDesc)
        .Operation<eMetaOpMarker4>(&Accept)
        .Operation<eMetaOpMarker34>(&Accept)
        .Operation<eMetaOpFromString>(&LightType::MetaOperation_FromString)
        .Member<int>(sType, "mLightType", int32_t(offsetof(LightType, mLightType)));
}

// Expects pUserData to point to a String and pObj to a LightType. The value is written only on a
// match, so a failed conversion leaves the light's kind as it was.
int LightType::MetaOperation_FromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    const auto *text = static_cast<const String *>(pUserData);
    if (pObj == nullptr || text == nullptr)
        return eMetaOpFail;
    for (const NamedValue &entry : kLightTypes) {
        if (text->EqualsNoCase(String(entry.mpName))) {
            static_cast<LightType *>(pObj)->mLightType = entry.mValue;
            return eMetaOpSucceed;
        }
    }
    // Reached when no name matched; the failure lets the caller tell an unknown name from a stored
    // one.
    return eMetaOpFail;
}

void TextAlignmentType::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sType;
    MetaBuilder<TextAlignmentType>(pDesc)
        .Operation<eMetaOpMarker4>(&Accept)
        .Operation<eMetaOpMarker34>(&Accept)
        .Operation<eMetaOpFromString>(&TextAlignmentType::MetaOperation_FromString)
        .Member<int>(sType, "mAlignmentType", int32_t(offsetof(TextAlignmentType, mAlignmentType)));
}

// Expects pUserData to point to a String. A match replaces the whole value instead of adding a
// bit: converting "Top" over a stored 1 leaves 8, not 9.
int TextAlignmentType::MetaOperation_FromString(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                void *pUserData) {
    const auto *text = static_cast<const String *>(pUserData);
    if (pObj == nullptr || text == nullptr)
        return eMetaOpFail;
    for (const NamedValue &entry : kAlignments) {
        if (SameText(*text, entry.mpName)) {
            static_cast<TextAlignmentType *>(pObj)->mAlignmentType = entry.mValue;
            return eMetaOpSucceed;
        }
    }
    ConsoleOut(0) << "Attempt to set unknown text alignment type \"" << *text << "\"\n";
    // Success here does not mean that the text was known. A caller that needs to tell must compare
    // the value or check the name itself; only a null argument fails.
    return eMetaOpSucceed;
}
