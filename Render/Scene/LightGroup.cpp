// Light groups: their lights.
#include "Render/Scene/LightGroup.h"

bool LightGroup::HasLight(const LightInstance *light) const {
    for (const LightInstance *member : mLights)
        if (member == light)
            return true;
    return false;
}

void LightGroup::AddLight(LightInstance *light) {
    if (light == nullptr || HasLight(light))
        return;
    mLights.Add(light);
    ++mChangeCount;
}

bool LightGroup::RemoveLight(LightInstance *light) {
    for (int32_t i = 0; i < mLights.GetSize(); ++i) {
        if (mLights[i] == light) {
            mLights.RemoveAt(i);
            ++mChangeCount;
            return true;
        }
    }
    return false;
}
