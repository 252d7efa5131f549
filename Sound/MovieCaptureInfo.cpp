// The movie capture settings' descriptions.
#include "Sound/MovieCaptureInfo.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"

namespace {

// Describes the movie capture settings to the reflection system: a frame rate and a compressor
// enum with five named values, each class filling in its own description through a MetaBuilder
// chain.
int AnswerOne(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

} // namespace

void MovieCaptureInfo::EnumCompressorType::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVal, sBase;
    // Static, so the member and value descriptions outlive this call. Each EnumValue call below
    // takes one slot of its own, 0 to 4, so a further value needs a larger array.
    static MetaEnumDescription sValues[5];
    MetaBuilder<EnumCompressorType>(pDesc)
        .ClassFlags(eMetaClassEnumWrapper | eMetaClassFlag8)
        .Operation<eMetaOpConvertFrom>(&EnumBase::MetaOperation_ConvertFrom)
        .Operation<eMetaOpFromString>(&EnumBase::MetaOperation_FromString)
        .Operation<eMetaOpToString>(&EnumBase::MetaOperation_ToString)
        .Member<int>(sVal, "mVal", int32_t(offsetof(EnumCompressorType, mVal)), eMetaMemberEnum)
        .EnumValue(sValues[0], "IV50", eIV50)
        .EnumValue(sValues[1], "MSVC", eMSVC)
        .EnumValue(sValues[2], "IV32", eIV32)
        .EnumValue(sValues[3], "CVID", eCVID)
        .EnumValue(sValues[4], "Uncompressed", eUncompressed)
        .BaseClass<EnumBase>(sBase, "Baseclass_EnumBase", 0);
}

void MovieCaptureInfo::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sFps, sType;
    // The marker operation has nothing to do for this class, so its handler only reports success.
    MetaBuilder<MovieCaptureInfo>(pDesc)
        .Operation<eMetaOpMarker4>(&AnswerOne)
        .Member<int>(sFps, "mFPS", int32_t(offsetof(MovieCaptureInfo, mFPS)))
        .Member<EnumCompressorType>(sType, "mCType", int32_t(offsetof(MovieCaptureInfo, mCType)));
}
