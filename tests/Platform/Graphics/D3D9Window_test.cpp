// The GL backend on an SDL2 window (SDL's off-screen video driver, so no display is needed):
// present shows the back buffer in the window, and the front-buffer capture finds it at the
// window's place on the desktop.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "Platform/Graphics/GraphicsTestSupport.h"

using namespace graphics_test;

namespace {

TEST(D3D9Window, PresentsIntoAnSdlWindow) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("graphics test", 12, 6, 40, 24, SDL_WINDOW_OPENGL);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    D3D9Configuration configuration;
    configuration.backend = D3D9BackendKind::OpenGLWindow;
    configuration.profile.displayMode = {80, 48, 60, D3DFMT_X8R8G8B8};
    IDirect3D9 *d3d = D3D9Create(configuration);
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = 40;
    pp.BackBufferHeight = 24;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    IDirect3DDevice9 *device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 160, 90), 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    IDirect3DSurface9 *capture = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(80, 48, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &capture, nullptr), D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(0, capture), D3D_OK);
    Image desktop = ReadSurface(device, capture);
    EXPECT_EQ(desktop.At(12, 6)[1], 160);
    EXPECT_EQ(desktop.At(51, 29)[2], 90);
    EXPECT_EQ(desktop.At(11, 6)[1], 0);
    EXPECT_EQ(desktop.At(12, 30)[1], 0);
    capture->Release();
    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
    // The window stays open: destroying SDL's last GL window unloads the GL driver, and the
    // driver's own allocations would then show as leaks.
}

}  // namespace
