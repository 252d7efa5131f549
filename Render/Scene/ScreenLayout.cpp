// Where the picture goes on the back buffer: the aspect ratio, the letterbox of the forced 16:9
// ratio, and the adapter resolution nearest to a wished size.
#include <cmath>

#include "Render/Device/RenderDevice.h"

float RenderDevice::GetAspectRatio() {
    const RenderDeviceState &state = GetState();
    if (state.mbForceAspectRatio)
        return state.mForcedAspectRatio;
    if (state.mBackBufferHeight <= 0)
        return 1.0f;
    return static_cast<float>(state.mBackBufferWidth) / static_cast<float>(state.mBackBufferHeight);
}

void RenderDevice::SetForceAspectRatio(bool on) {
    RenderDeviceState &state = GetState();
    state.mbForceAspectRatio = on;
    if (on)
        state.mForcedAspectRatio = 1.7777778f;
}

void RenderDevice::GetLetterboxRect(int32_t width, int32_t height, int32_t &x, int32_t &y, int32_t &outWidth,
                                    int32_t &outHeight) {
    const RenderDeviceState &state = GetState();
    // Single precision throughout: 800 / (16 / 9) must come out as exactly 450.
    const float ratio = state.mForcedAspectRatio;
    const float given = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : ratio;
    if (ratio < given) {
        outHeight = height;
        outWidth = static_cast<int32_t>(static_cast<float>(height) * ratio);
        x = (state.mBackBufferWidth - outWidth) / 2;
        y = 0;
    } else {
        outWidth = width;
        outHeight = static_cast<int32_t>(static_cast<float>(width) / ratio);
        x = 0;
        y = (state.mBackBufferHeight - outHeight) / 2;
    }
}

void RenderDevice::ChooseClosestResolution(float &width, float &height) {
    DCArray<Vector2> resolutions;
    GetDisplayResolutions(resolutions);
    const Vector2 *best = nullptr;
    float bestWidth = 0.0f, bestHeight = 0.0f;
    for (int32_t i = 0; i < resolutions.GetSize(); ++i) {
        const float dw = std::fabs(resolutions[i].x - width), dh = std::fabs(resolutions[i].y - height);
        // On a full tie the later resolution wins.
        if (best == nullptr || dw < bestWidth || (dw == bestWidth && dh <= bestHeight)) {
            best = &resolutions[i];
            bestWidth = dw;
            bestHeight = dh;
        }
    }
    if (best != nullptr) {
        width = best->x;
        height = best->y;
    }
}
