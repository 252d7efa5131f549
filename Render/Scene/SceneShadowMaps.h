// SceneShadowMaps: a scene's shadow state. So far the set of its shadow-casting lights, kept in
// address order, which the Shadows culling mode walks; the maps themselves, their cameras and
// their rendering come with the shadow pass.
// Invariant: a light is in the set at most once. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DArray.h"

class LightInstance;

class SceneShadowMaps {
public:
    // Adds a light to the set (once); RemoveShadowLight takes it out again.
    void AddShadowLight(LightInstance *light);
    void RemoveShadowLight(LightInstance *light);
    // Empties the list, appends every shadow light in order; answers whether there is any.
    bool GetShadowLights(DArray<LightInstance *> &lights) const;

private:
    DArray<LightInstance *> mShadowLights;
};
