// What scene rendering gives back to the device: the shadow code's depth buffer and the texture
// stages, both cleared at every device creation and reset.
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/RenderDevice.h"

namespace {
// The depth buffer the shadow passes borrowed from the pool and keep between frames.
K7ZBuffer *gShadowDepthBuffer = nullptr;
} // namespace

void RenderDevice::SetShadowDepthBuffer(K7ZBuffer *buffer) { gShadowDepthBuffer = buffer; }

void RenderDevice::ReleaseShadowDepthBuffer() {
    if (gShadowDepthBuffer != nullptr)
        ReleaseZBuffer(gShadowDepthBuffer);
    gShadowDepthBuffer = nullptr;
}

void RenderDevice::ClearAllTextureStages() {
    for (int32_t stage = 0; stage < kTextureStages; ++stage)
        ClearTexture(stage);
}
