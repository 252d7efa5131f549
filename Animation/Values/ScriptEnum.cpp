// The script enumeration value's description.
#include "Animation/Values/ScriptEnum.h"

#include "Core/Reflection/MetaBuilder.h"

void ScriptEnum::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sCurValue;
    const ScriptEnum probe;
    MetaBuilder<ScriptEnum>(pDesc).Member<String>(sCurValue, "mCurValue",
                                                  ContainerMeta::OffsetOf(probe, &ScriptEnum::mCurValue));
}
