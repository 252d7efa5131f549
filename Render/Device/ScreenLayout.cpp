// Where the picture goes on the back buffer: the aspect ratio, the letterbox of the forced ratio
// and its bars, the blend presets, and the adapter's display mode nearest to a wished size.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Render/Device/RenderDevice.h"

namespace {

// A ratio a letterbox can be made of: 0, negative, infinite and NaN ratios make none.
bool Usable(float ratio) { return ratio > 0.0f && std::isfinite(ratio); }

} // namespace

float RenderDevice::GetBackBufferAspect() {
    const RenderDeviceState &state = GetState();
    if (state.mBackBufferHeight <= 0)
        return 1.0f;
    return static_cast<float>(state.mBackBufferWidth) / static_cast<float>(state.mBackBufferHeight);
}

float RenderDevice::GetAspectRatio() {
    const RenderDeviceState &state = GetState();
    if (state.mbForceAspectRatio && Usable(state.mForcedAspectRatio))
        return state.mForcedAspectRatio;
    return GetBackBufferAspect();
}

void RenderDevice::SetForceAspectRatio(bool on) {
    RenderDeviceState &state = GetState();
    state.mbForceAspectRatio = on;
    if (on)
        state.mForcedAspectRatio = GetDefaultAspectRatio();
}

void RenderDevice::SetForcedAspectRatio(float ratio) { GetState().mForcedAspectRatio = ratio; }

void RenderDevice::SetFitToAspect(bool on) { GetState().mbFitToAspect = on; }
bool RenderDevice::GetFitToAspect() { return GetState().mbFitToAspect; }

void RenderDevice::FitToAspect(int32_t width, int32_t height, int32_t &x, int32_t &y, int32_t &fittedWidth,
                               int32_t &fittedHeight) {
    x = 0;
    y = 0;
    fittedWidth = width;
    fittedHeight = height;
    const float ratio = GetAspectRatio();
    if (width <= 0 || height <= 0 || !Usable(ratio))
        return;
    // Single precision throughout: 800 x (1 / (16 / 9)) must come out as exactly 450.
    if (ratio < static_cast<float>(width) / static_cast<float>(height)) {
        // A tiny area keeps at least one pixel rather than an empty viewport.
        fittedWidth = std::max(1, static_cast<int32_t>(static_cast<float>(height) * ratio));
        x = (width - fittedWidth) / 2;
    } else {
        fittedHeight = std::max(1, static_cast<int32_t>(static_cast<float>(width) * (1.0f / ratio)));
        y = (height - fittedHeight) / 2;
    }
}

void RenderDevice::FitViewport(int32_t width, int32_t height, RenderViewport &viewport) {
    viewport.mMinZ = 0.0f;
    viewport.mMaxZ = 1.0f;
    const RenderDeviceState &state = GetState();
    if (state.mbForceAspectRatio && state.mbFitToAspect) {
        FitToAspect(width, height, viewport.mX, viewport.mY, viewport.mWidth, viewport.mHeight);
        return;
    }
    viewport.mX = 0;
    viewport.mY = 0;
    viewport.mWidth = width;
    viewport.mHeight = height;
}

void RenderDevice::SetFullViewport() {
    RenderViewport viewport;
    viewport.mWidth = GetState().mBackBufferWidth;
    viewport.mHeight = GetState().mBackBufferHeight;
    SetViewport(viewport);
}

namespace {

// The height of each bar above and below the letterbox; 0 when there are none.
int32_t BarHeight(int32_t width, int32_t height) {
    const float ratio = RenderDevice::GetAspectRatio();
    if (width <= 0 || height <= 0 || !Usable(ratio) || ratio < static_cast<float>(width) / static_cast<float>(height))
        return 0;
    const int32_t bar = (height - static_cast<int32_t>(static_cast<float>(width) * (1.0f / ratio))) / 2;
    return bar > 1 ? bar : 0;
}

} // namespace

bool RenderDevice::GetLetterboxTopBar(int32_t width, int32_t height, int32_t &x, int32_t &y, int32_t &barWidth,
                                      int32_t &barHeight) {
    const int32_t bar = BarHeight(width, height);
    if (bar == 0)
        return false;
    x = 0;
    y = 0;
    barWidth = width;
    barHeight = bar;
    return true;
}

bool RenderDevice::GetLetterboxBottomBar(int32_t width, int32_t height, int32_t &x, int32_t &y, int32_t &barWidth,
                                         int32_t &barHeight) {
    const int32_t bar = BarHeight(width, height);
    if (bar == 0)
        return false;
    x = 0;
    y = height - bar;
    barWidth = width;
    barHeight = bar;
    return true;
}

void RenderDevice::ClearLetterboxBars() {
    const RenderDeviceState &state = GetState();
    if (!state.mbForceAspectRatio)
        return;
    RenderViewport top, bottom;
    if (!GetLetterboxTopBar(state.mBackBufferWidth, state.mBackBufferHeight, top.mX, top.mY, top.mWidth, top.mHeight) ||
        !GetLetterboxBottomBar(state.mBackBufferWidth, state.mBackBufferHeight, bottom.mX, bottom.mY, bottom.mWidth,
                               bottom.mHeight))
        return;
    RenderViewport saved;
    const bool hadViewport = GetViewport(saved);
    const Color black(0.0f, 0.0f, 0.0f, 1.0f);
    SetViewport(top);
    ClearColor(false, black);
    SetViewport(bottom);
    ClearColor(false, black);
    if (hadViewport)
        SetViewport(saved);
}

void RenderDevice::SetBlendMode(int32_t mode) {
    if (mode < kBlendNormal || mode > kBlendAlphaSubtract)
        return;
    K7RenderStateBlock block = GetCurrentRenderStateBlock();
    // From the invalid block every state would be sent with its bits all set.
    if (block == K7RenderStateBlock(kInvalidBlockWord, kInvalidBlockWord, kInvalidBlockWord))
        block = K7RenderStateBlock::GetDefault();
    block.SetBlendMode(mode, false);
    ApplyRenderStateBlock(block);
}

void RenderDevice::SetZFunc(uint32_t comparison) { SetRenderStateField(K7RenderStateBlock::eZFunc, comparison); }

void RenderDevice::FindClosestDisplayMode(float &width, float &height) {
    DCArray<Vector2> modes;
    GetDisplayResolutions(modes);
    // Compared on whole numbers, as the modes are.
    const auto wantedWidth = static_cast<int32_t>(width), wantedHeight = static_cast<int32_t>(height);
    int32_t best = -1, bestDx = 0, bestDy = 0;
    for (int32_t i = 0; i < modes.GetSize(); ++i) {
        const int32_t dx = std::abs(static_cast<int32_t>(modes[i].x) - wantedWidth);
        const int32_t dy = std::abs(static_cast<int32_t>(modes[i].y) - wantedHeight);
        // On a full tie the later mode wins.
        if (best < 0 || dx < bestDx || (dx == bestDx && dy <= bestDy)) {
            best = i;
            bestDx = dx;
            bestDy = dy;
        }
    }
    if (best < 0) {
        width = static_cast<float>(wantedWidth);
        height = static_cast<float>(wantedHeight);
        return;
    }
    width = modes[best].x;
    height = modes[best].y;
}
