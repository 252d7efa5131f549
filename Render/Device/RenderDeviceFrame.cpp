// The device's per-frame surface: scenes, clears, viewports, the present with its loss tracking
// and resets, and the orderly shutdown.
#include <algorithm>

#include "GameApp/Window/GameWindow.h"
#include "Platform/D3D9/D3D9.h"
#include "Render/Device/DeviceFontCache.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderDeviceHooks.h"

namespace {

// The game window's client area; false without a window.
bool ClientRect(WindowRect &rect) {
    // The window is looked up on each call, so the rectangle follows a resize at once. Without a
    // window rect is left untouched, and callers must test the result before reading it.
    GameWindow *window = GameWindow::Get();
    if (window == nullptr)
        return false;
    rect = window->GetClientRect();
    return true;
}

// RenderRect holds a corner and a size, while RECT holds two corners with right and bottom
// exclusive: left 10 and width 100 give right 110, so columns 10 to 109 are covered.
void ToDeviceRect(const RenderRect &rect, RECT &out) {
    out.left = rect.mLeft;
    out.top = rect.mTop;
    out.right = rect.mLeft + rect.mWidth;
    out.bottom = rect.mTop + rect.mHeight;
}

// Runs a clear over the whole window: with the forced aspect ratio the letterbox viewport is
// widened to the client area for the clear and put back after it.
template <class ClearFn> void ClearWholeWindow(IDirect3DDevice9 *device, ClearFn clear) {
    const RenderDeviceState &state = RenderDevice::GetState();
    WindowRect client;
    // Without the forced aspect ratio, or without a window to measure, the clear runs under
    // whatever viewport is set.
    if (!state.mbForceAspectRatio || !ClientRect(client)) {
        clear();
        return;
    }
    D3DVIEWPORT9 saved;
    // Clear is confined to the current viewport, so the letterbox one would leave the bars
    // uncleared. It is saved here because callers expect their own viewport back afterwards.
    device->GetViewport(&saved);
    // The viewport may not leave the back buffer (a window resized before its reset).
    D3DVIEWPORT9 whole;
    whole.X = 0;
    whole.Y = 0;
    // A client 2000 wide over a back buffer 1920 wide gives 1920. The clamp needs back buffer
    // sizes of zero or more, as its lower bound may not exceed its upper one.
    whole.Width = static_cast<DWORD>(std::clamp(client.Width(), 0, state.mBackBufferWidth));
    whole.Height = static_cast<DWORD>(std::clamp(client.Height(), 0, state.mBackBufferHeight));
    whole.MinZ = 0.0f;
    whole.MaxZ = 1.0f;
    device->SetViewport(&whole);
    clear();
    device->SetViewport(&saved);
}

// Maps 0..1 to a byte by truncation, so 0.5 becomes 127.5 and then 127. The negated test also
// sends NaN to 0, which a plain "scaled <= 0" would let through to the cast; values of 1 and above
// stop at 255, so no channel spills into its neighbour.
uint32_t PackChannel(float value) {
    const float scaled = value * 255.0f;
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255u : static_cast<uint32_t>(scaled);
}

} // namespace

D3DCOLOR RenderDevice::PackColor(const Color &color) {
    return PackChannel(color.a) << 24 | PackChannel(color.r) << 16 | PackChannel(color.g) << 8 | PackChannel(color.b);
}

void RenderDevice::SetLetterboxViewport() {
    RenderViewport viewport;
    // The fit is worked out from the back buffer's size, not the window's client area, so it has
    // to be set again when the back buffer changes size.
    FitViewport(sState.mBackBufferWidth, sState.mBackBufferHeight, viewport);
    SetViewport(viewport);
}

void RenderDevice::ClearBackBufferLetterboxed() {
    IDirect3DDevice9 *device = GetDevice();
    const D3DCOLOR color = PackClearColor();
    ClearWholeWindow(device, [&] { device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, color, 1.0f, 0); });
}

void RenderDevice::ClearDepthFull() {
    K7Effect::EndHeldPass();
    IDirect3DDevice9 *device = GetDevice();
    if (device == nullptr)
        return;
    // With the depth flag alone Direct3D ignores the colour; only the depth value 1.0, the far
    // end, has an effect.
    const D3DCOLOR color = PackColor(GetState().mClearColor);
    ClearWholeWindow(device, [&] { device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, color, 1.0f, 0); });
}

void RenderDevice::ClearDepth() {
    K7Effect::EndHeldPass();
    // Unlike ClearDepthFull this keeps the current viewport, so depth outside it survives.
    if (IDirect3DDevice9 *device = GetDevice())
        device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
}

void RenderDevice::ClearDepthRect(const RenderRect &rect) {
    K7Effect::EndHeldPass();
    IDirect3DDevice9 *device = GetDevice();
    if (device == nullptr)
        return;
    RECT r;
    // The rectangle is in render target pixels, not relative to the viewport, and the device still
    // clips it to the viewport.
    ToDeviceRect(rect, r);
    device->Clear(1, &r, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
}

void RenderDevice::ClearColor(bool useClearColor, const Color &color) {
    K7Effect::EndHeldPass();
    IDirect3DDevice9 *device = GetDevice();
    if (device == nullptr)
        return;
    // The color argument counts only when useClearColor is false; otherwise the device state's own
    // clear colour is used. Depth is untouched because only the target flag is passed.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, PackColor(useClearColor ? GetState().mClearColor : color), 1.0f, 0);
}

void RenderDevice::ClearColorRect(const RenderRect &rect, bool useClearColor, const Color &color) {
    K7Effect::EndHeldPass();
    IDirect3DDevice9 *device = GetDevice();
    if (device == nullptr)
        return;
    RECT r;
    ToDeviceRect(rect, r);
    device->Clear(1, &r, D3DCLEAR_TARGET, PackColor(useClearColor ? GetState().mClearColor : color), 1.0f, 0);
}

void RenderDevice::PresentAndTrackLoss() {
    RenderDeviceState &state = GetState();
    // No device, nothing to present.
    IDirect3DDevice9 *device = state.mpDevice;
    if (device == nullptr)
        return;
    bool resetNow = false;
    // A healthy device presents; the present that finds it lost does not reset.
    if (state.mbDeviceOk) {
        // Only D3DERR_DEVICELOST marks the device as lost; another failed present leaves the flag
        // set, and the next call presents again.
        if (device->Present(nullptr, nullptr, state.mhWnd, nullptr) == D3DERR_DEVICELOST)
            state.mbDeviceOk = false;
    } else {
        // Lost since an earlier frame: polled once a frame, reset as soon as it can be.
        if (device->TestCooperativeLevel() == D3DERR_DEVICENOTRESET) {
            state.mbResetRequested = true;
            state.mbDeviceOk = true;
            resetNow = true;
        }
    }
    // Reset only when asked to.
    if (!resetNow && !state.mbResetRequested)
        return;
    // A reset that succeeds leaves the device healthy, even when this present found it lost
    // (a reset that failed before leaves the device lost until one succeeds).
    HRESULT level = device->TestCooperativeLevel();
    // A device that is still lost skips Create and keeps the request, so a later call tries again.
    // D3D_OK is accepted too, because a reset can be requested while the device is healthy.
    if ((level == D3D_OK || level == D3DERR_DEVICENOTRESET) && Create(state.mhWnd))
        state.mbDeviceOk = true;
}

void RenderDevice::GetBackBufferSize(int32_t &width, int32_t &height) {
    width = GetState().mBackBufferWidth;
    height = GetState().mBackBufferHeight;
}

bool RenderDevice::GetViewport(RenderViewport &viewport) {
    IDirect3DDevice9 *device = GetDevice();
    D3DVIEWPORT9 v;
    // On failure the caller's viewport is left as it was, so it must not be read after a false
    // result.
    if (device == nullptr || FAILED(device->GetViewport(&v)))
        return false;
    viewport.mWidth = static_cast<int32_t>(v.Width);
    viewport.mHeight = static_cast<int32_t>(v.Height);
    viewport.mX = static_cast<int32_t>(v.X);
    viewport.mY = static_cast<int32_t>(v.Y);
    viewport.mMinZ = v.MinZ;
    viewport.mMaxZ = v.MaxZ;
    return true;
}

void RenderDevice::SetViewport(const RenderViewport &viewport) {
    IDirect3DDevice9 *device = GetDevice();
    // Negative values are refused because the casts to DWORD would wrap them: -1 would become
    // 4294967295.
    if (device == nullptr || viewport.mX < 0 || viewport.mY < 0 || viewport.mWidth < 0 || viewport.mHeight < 0)
        return;
    D3DVIEWPORT9 v;
    v.X = static_cast<DWORD>(viewport.mX);
    v.Y = static_cast<DWORD>(viewport.mY);
    v.Width = static_cast<DWORD>(viewport.mWidth);
    v.Height = static_cast<DWORD>(viewport.mHeight);
    v.MinZ = viewport.mMinZ;
    v.MaxZ = viewport.mMaxZ;
    device->SetViewport(&v);
}

bool RenderDevice::GetViewportRect(WindowRect &rect) {
    // Without the forced aspect ratio the answer is the window's client area; with it, the
    // viewport set on the device at this moment, which may be one set for another target.
    if (!GetState().mbForceAspectRatio)
        return ClientRect(rect);
    RenderViewport viewport;
    if (!GetViewport(viewport))
        return false;
    rect.left = viewport.mX;
    rect.top = viewport.mY;
    // Position and size become exclusive edges: x 240 with width 1440 gives right 1680.
    rect.right = viewport.mX + viewport.mWidth;
    rect.bottom = viewport.mY + viewport.mHeight;
    return true;
}

bool RenderDevice::GetWindowClientRect(WindowRect &rect) { return ClientRect(rect); }

bool RenderDevice::GetPictureRect(WindowRect &rect) {
    GameWindow *window = GameWindow::Get();
    if (window == nullptr)
        return false;
    // A viewport that can't be read falls through to the client area, so with a window present
    // this returns a rectangle either way.
    if (GetState().mbForceAspectRatio && GetViewportRect(rect))
        return true;
    rect = window->GetClientRect();
    return true;
}

void RenderDevice::EvictManagedResources() {
    if (IDirect3DDevice9 *device = GetDevice())
        device->EvictManagedResources();
}

bool RenderDevice::Shutdown() {
    K7Effect::EndHeldPass();
    RenderDeviceState &state = GetState();
    // Release what the device owns, the last thing first.
    ReleaseStaticResources();
    // The reference to the back buffer goes before the device, and the pointer is cleared so that
    // a second shutdown does not release it again.
    if (state.mpBackBuffer != nullptr) {
        state.mpBackBuffer->Release();
        state.mpBackBuffer = nullptr;
    }
    DeviceFontCache::ReleaseAll();
    if (K7EffectManager::Exists()) {
        K7EffectManager::Shutdown();
        // After effects are torn down only when an effect manager existed and the shader level is
        // 2 or more; their camera goes last, through the hook.
        if (state.mShaderLevel >= 2) {
            ReleaseSlots();
            DestroyAfterEffects();
            RenderDeviceHooks::Run(&RenderDeviceHooks::mpReleaseAfterEffectCamera);
        }
    }
    ReleaseShadowDepthBuffer();
    ReleaseAllTargets();
    // This and the cache clearing still make device calls to unbind the declaration and the
    // textures, so both must run before the device is released below.
    ReleaseVertexDeclarations();
    ClearDeviceStateCaches();
    if (state.mpDevice != nullptr) {
        state.mpDevice->Release();
        state.mpDevice = nullptr;
    }
    if (state.mpD3D != nullptr) {
        state.mpD3D->Release();
        state.mpD3D = nullptr;
    }
    state.mbReady = false;
    state.mbInScene = false;
    // The flag goes back to healthy so that the first present of a later device presents instead
    // of polling for a loss.
    state.mbDeviceOk = true;
    return true;
}
