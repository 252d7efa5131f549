// The after-effect chain's life at device creation, reset and shutdown. The chain's effects and
// its orthographic camera are made by the after-effect code; until it exists the chain is empty
// and there is no camera, so building and destroying them has nothing to do.
#include "Render/Device/RenderDevice.h"

void RenderDevice::InitAfterEffects() {}
void RenderDevice::DestroyAfterEffects() {}
void RenderDevice::DestroyAfterEffectCamera() {}

namespace {
float sSelectDimAmount = 0.0f;
} // namespace

void RenderDevice::SetSelectDimAmount(float amount) { sSelectDimAmount = amount; }
float RenderDevice::GetSelectDimAmount() { return sSelectDimAmount; }
