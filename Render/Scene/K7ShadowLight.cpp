// The scene's shadow-casting lights.
#include "Render/Scene/K7ShadowLight.h"

K7ShadowLight &SceneShadowLights::AddLight(LightInstance *light) {
    if (K7ShadowLight *found = Find(light))
        return *found;
    mLights.emplace_back(light);
    return mLights.back();
}

K7ShadowLight *SceneShadowLights::Find(const LightInstance *light) {
    for (K7ShadowLight &record : mLights)
        if (record.mpLight == light)
            return &record;
    return nullptr;
}

void SceneShadowLights::RemoveLight(const LightInstance *light) {
    for (auto it = mLights.begin(); it != mLights.end(); ++it)
        if (it->mpLight == light) {
            mLights.erase(it);
            return;
        }
}

bool SceneShadowLights::GetShadowCastingLights(std::vector<K7ShadowLight *> &lights) {
    const size_t before = lights.size();
    for (K7ShadowLight &record : mLights)
        if (record.mpLight != nullptr)
            lights.push_back(&record);
    return lights.size() > before;
}

const std::vector<K7RenderTarget *> *SceneShadowLights::GetShadowMaps(const LightInstance *light) {
    K7ShadowLight *record = Find(light);
    return record != nullptr && record->mbHasShadowMaps ? &record->mShadowMaps : nullptr;
}

void SceneShadowLights::CollectShadowMaps(std::vector<K7RenderTarget *> &maps) {
    for (K7ShadowLight &record : mLights)
        if (record.mpLight != nullptr && record.mbHasShadowMaps)
            maps.insert(maps.end(), record.mShadowMaps.begin(), record.mShadowMaps.end());
}
