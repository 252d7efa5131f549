// The selectable-agent module's description.
#include "Render/Scene/AfterEffect.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"
#include "Scene/Agent.h"

void AfterEffect::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sSelectable;
    MetaBuilder<AfterEffect>(pDesc).Member<bool>(sSelectable, "mSelectable",
                                                 int32_t(offsetof(AfterEffect, mSelectable)));
}
