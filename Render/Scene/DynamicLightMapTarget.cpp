// The dynamic light-map target, made on demand.
#include "Render/Scene/DynamicLightMapTarget.h"

#include <cmath>

#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/SceneStaticResources.h"

namespace {

// Both members outlive any one target: Release drops the target but leaves the scale, so a target
// made later takes the last accepted scale.
struct TargetState {
    K7RenderTarget *mpTarget = nullptr;
    float mScale = 1.0f;
};

// Allocated once and never deleted, so no destructor runs at exit; the target itself goes only
// through Release.
TargetState &State() {
    static TargetState *sState = new TargetState();
    return *sState;
}

} // namespace

K7RenderTarget *DynamicLightMapTarget::Get() {
    TargetState &state = State();
    if (RenderDevice::GetDevice() == nullptr)
        return nullptr;
    int32_t width = 0, height = 0;
    RenderDevice::GetBackBufferSize(width, height);
    // The cast drops the fraction: 1279 at scale 0.5 gives 639. A side of 1 at 0.5 gives 0, which
    // the check below answers with null.
    width = static_cast<int32_t>(static_cast<float>(width) * state.mScale);
    height = static_cast<int32_t>(static_cast<float>(height) * state.mScale);
    if (width <= 0 || height <= 0)
        return nullptr;
    K7RenderTarget *target = state.mpTarget;
    // The size is compared on every call, so a new scale takes effect at the next Get. That call
    // may delete the old target, so a pointer from an earlier Get must not be kept.
    if (target != nullptr && target->mTexture.GetD3DTexture() != nullptr && target->GetWidth() == width &&
        target->GetHeight() == height)
        return target;
    // Clears the kept pointer too, so a failed Create leaves none behind and the next Get tries
    // again.
    Release();
    target = new K7RenderTarget();
    if (!target->Create(width, height, 1)) {
        delete target;
        return nullptr;
    }
    state.mpTarget = target;
    InstallSceneStaticResourcesRelease();
    return target;
}

void DynamicLightMapTarget::SetScale(float scale) {
    // A scale that is not a positive finite number would make no target at all.
    if (std::isfinite(scale) && scale > 0.0f && scale <= 4.0f)
        State().mScale = scale;
}

float DynamicLightMapTarget::GetScale() { return State().mScale; }

void DynamicLightMapTarget::Release() {
    delete State().mpTarget;
    State().mpTarget = nullptr;
}
