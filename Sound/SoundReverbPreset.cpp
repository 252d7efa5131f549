// The reverb preset number's description.
#include "Sound/SoundReverbPreset.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"

void SoundReverbPreset::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static storage keeps the member description alive after the call; repeated calls hand the
    // builder the same object.
    static MetaMemberDescription sPreset;
    MetaBuilder<SoundReverbPreset>(pDesc).Member<int>(sPreset, "mPreset", int32_t(offsetof(SoundReverbPreset, mPreset)));
}
