// A scene's shadow-casting lights.
#include "Render/Scene/SceneShadowMaps.h"

#include <functional>
#include <utility>

void SceneShadowMaps::AddShadowLight(LightInstance *light) {
    if (light == nullptr)
        return;
    for (LightInstance *held : mShadowLights)
        if (held == light)
            return;
    if (!mShadowLights.Add(light))
        return;
    // Into its place by address.
    for (int32_t i = mShadowLights.GetSize() - 1; i > 0 && std::less<LightInstance *>()(mShadowLights[i], mShadowLights[i - 1]); --i)
        std::swap(mShadowLights[i], mShadowLights[i - 1]);
}

void SceneShadowMaps::RemoveShadowLight(LightInstance *light) {
    for (int32_t i = 0; i < mShadowLights.GetSize(); ++i)
        if (mShadowLights[i] == light) {
            mShadowLights.RemoveAt(i);
            return;
        }
}

bool SceneShadowMaps::GetShadowLights(DArray<LightInstance *> &lights) const {
    lights.Clear();
    for (LightInstance *light : mShadowLights)
        lights.Add(light);
    return lights.GetSize() > 0;
}
