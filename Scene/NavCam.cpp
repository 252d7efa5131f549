// The navigation camera's mode description.
#include "Scene/NavCam.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"

void NavCam::EnumMode::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVal, sBase;
    static MetaEnumDescription sValues[8];
    MetaBuilder<EnumMode>(pDesc)
        .ClassFlags(eMetaClassEnumWrapper | eMetaClassFlag8)
        .Operation<eMetaOpConvertFrom>(&EnumBase::MetaOperation_ConvertFrom)
        .Operation<eMetaOpFromString>(&EnumBase::MetaOperation_FromString)
        .Operation<eMetaOpToString>(&EnumBase::MetaOperation_ToString)
        .Member<int>(sVal, "mVal", int32_t(offsetof(EnumMode, mVal)), eMetaMemberEnum)
        .EnumValue(sValues[0], "eDynamicConversationCamera", eDynamicConversationCamera)
        .EnumValue(sValues[1], "eScenePosition", eScenePosition)
        .EnumValue(sValues[2], "eAnimation_Pos_ProceduralLookAt", eAnimation_Pos_ProceduralLookAt)
        .EnumValue(sValues[3], "eAnimation_Time", eAnimation_Time)
        .EnumValue(sValues[4], "eAnimation_Track", eAnimation_Track)
        .EnumValue(sValues[5], "eOrbit", eOrbit)
        .EnumValue(sValues[6], "eLookAt", eLookAt)
        .EnumValue(sValues[7], "eNone", eNone)
        .BaseClass<EnumBase>(sBase, "Baseclass_EnumBase", 0);
}
