// What scene rendering gives back to the device: the shadow code's depth buffer (with every
// scene's shadow-map lists, whose targets go with the device) and the texture stages, all cleared
// at every device creation, reset and shut-down.
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/SceneShadowMaps.h"

void RenderDevice::ReleaseShadowDepthBuffer() { SceneShadowMaps::ReleaseDepthBuffer(); }

void RenderDevice::ClearAllTextureStages() {
    for (int32_t stage = 0; stage < kTextureStages; ++stage)
        ClearTexture(stage);
}
