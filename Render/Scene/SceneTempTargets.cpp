// The frame's temporary scene-sized targets.
#include "Render/Scene/SceneTempTargets.h"

#include <cstdint>

#include "Render/Device/RenderDevice.h"

namespace {

// The pool kind of the temporary colour target (16-bit float channels).
constexpr int32_t kColorKind = 4;

} // namespace

SceneTempTargets &SceneTempTargets::Get() {
    static SceneTempTargets sTargets;
    return sTargets;
}

// Borrowed on first request and kept until Release, so its size is the back buffer's at that
// moment. After a failed borrow it answers null and the next call tries again.
K7RenderTarget *SceneTempTargets::GetColorTarget() {
    if (mpColorTarget == nullptr) {
        int32_t width = 0, height = 0;
        RenderDevice::GetBackBufferSize(width, height);
        mpColorTarget = RenderDevice::AcquireRenderTarget(width, height, kColorKind);
    }
    return mpColorTarget;
}

// Sized like the colour target, so the two can be bound together.
K7ZBuffer *SceneTempTargets::GetDepthBuffer() {
    if (mpDepthBuffer == nullptr) {
        int32_t width = 0, height = 0;
        RenderDevice::GetBackBufferSize(width, height);
        mpDepthBuffer = RenderDevice::AcquireZBuffer(width, height, false);
    }
    return mpDepthBuffer;
}

void SceneTempTargets::Release() {
    if (mpColorTarget != nullptr)
        RenderDevice::ReleaseRenderTarget(mpColorTarget);
    if (mpDepthBuffer != nullptr)
        RenderDevice::ReleaseZBuffer(mpDepthBuffer);
    // Forgetting both makes the next request borrow afresh, at whatever size the back buffer then
    // has, and a second Release do nothing.
    mpColorTarget = nullptr;
    mpDepthBuffer = nullptr;
}
