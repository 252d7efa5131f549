// Mesa's llvmpipe (22.3 and later) frees the fence of a finished scene as soon as it reads the
// fence's count complete, without taking the fence's lock, while the rasteriser thread that
// completed it may still be inside its signal (the fence's mutex held, its waiters being woken):
// on a busy machine the thread then writes into freed memory, which corrupts the heap or leaves
// it waiting forever. Any new scene can do it, and the render device starts several a frame (each
// target it draws into is one). The graphics layer therefore keeps llvmpipe's rasterisation on the
// thread that draws, whatever LP_NUM_THREADS says.
//
// The case draws the render device's shadow pattern (a depth target cleared within the viewport
// and drawn into, then the colour target, which samples it) frame after frame in a child process
// of this test program whose environment asks llvmpipe for one rasteriser thread, as a player's
// may. The moment is made long: this program's own pthread_cond_broadcast holds each wake-up that
// a thread named "llvmpipe-N" sends for a while and then asks the address sanitizer whether the
// memory of the condition variable was freed in the meantime. Without the address sanitizer the
// case is skipped.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "Platform/Graphics/GraphicsTestSupport.h"
#include "tests/Platform/PlatformTestSupport.h"

namespace {

constexpr const char *kChildVariable = "ENGINE_GL_FENCE_CHILD";

// Only the child turns the probe on; every other test of this program passes straight through.
std::atomic<bool> gProbing{false};
std::atomic<int> gRasterizerWakeUps{0};
std::atomic<int> gFreedWhileSignalled{0};

using BroadcastEntry = int (*)(pthread_cond_t *);
// Resolved without a guarded static: the guard itself may wake waiters through this very entry.
std::atomic<BroadcastEntry> gLibraryBroadcast{nullptr};

bool OnRasterizerThread() {
    char name[16] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strncmp(name, "llvmpipe", 8) == 0;
}

} // namespace

// Exported (tests/CMakeLists.txt) so that the driver, loaded later, finds this one first.
extern "C" int pthread_cond_broadcast(pthread_cond_t *condition) {
    BroadcastEntry library = gLibraryBroadcast.load(std::memory_order_acquire);
    if (library == nullptr) {
        library = reinterpret_cast<BroadcastEntry>(dlsym(RTLD_NEXT, "pthread_cond_broadcast"));
        gLibraryBroadcast.store(library, std::memory_order_release);
    }
    if (gProbing.load(std::memory_order_relaxed) && OnRasterizerThread()) {
        gRasterizerWakeUps.fetch_add(1);
        usleep(300);
#if defined(__SANITIZE_ADDRESS__)
        if (__asan_address_is_poisoned(condition)) {
            gFreedWhileSignalled.fetch_add(1);
            return 0; // nobody is left to wake, and the memory is no longer the driver's
        }
#endif
    }
    return library(condition);
}

namespace {

using namespace graphics_test;

struct ShadowVertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};

// A quad over clip space [x0, x1] x [y0, y1] at depth z, texture coordinates over all of it.
void DrawQuad(IDirect3DDevice9 *device, float x0, float y0, float x1, float y1, float z, D3DCOLOR color) {
    ShadowVertex quad[4] = {{x0, y1, z, color, 0, 0}, {x1, y1, z, color, 1, 0}, {x1, y0, z, color, 1, 1},
                            {x0, y0, z, color, 0, 1}};
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(ShadowVertex)), D3D_OK);
}

TEST(GLRasterizerThreads, NoFenceIsFreedWhileItsRasterizerSignalsIt) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the build has no address sanitizer to tell freed memory";
#else
    // One rasteriser thread, as the fault was seen with, and several (each signals every fence).
    for (const char *threads : {"1", "3"}) {
        SCOPED_TRACE(std::string("LP_NUM_THREADS=") + threads);
        std::string output;
        const int status = platform_test::RunThisProgram(
            "GLRasterizerThreadsChild.*", {std::string(kChildVariable) + "=1", std::string("LP_NUM_THREADS=") + threads},
            output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("frames drawn: 100;"), std::string::npos) << output;
        // The rasteriser did run on threads of its own, whose wake-ups were held.
        EXPECT_EQ(output.find("wake-ups held: 0;"), std::string::npos) << output;
    }
#endif
}

TEST(GLRasterizerThreadsChild, DrawsShadowPassesFrameAfterFrame) {
    if (std::getenv(kChildVariable) == nullptr)
        GTEST_SKIP() << "runs as a child of GLRasterizerThreads";
    gProbing = true;
    DeviceOptions options;
    options.width = 128;
    options.height = 96;
    DeviceHolder device(options);
    ASSERT_NE(device.Get(), nullptr);
    // One map per light, each a target of its own; one depth surface serves them all.
    constexpr int kLights = 4;
    IDirect3DTexture9 *shadows[kLights] = {};
    IDirect3DSurface9 *shadowColors[kLights] = {};
    for (int light = 0; light < kLights; ++light) {
        ASSERT_EQ(device->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                        &shadows[light], nullptr),
                  D3D_OK);
        ASSERT_EQ(shadows[light]->GetSurfaceLevel(0, &shadowColors[light]), D3D_OK);
    }
    IDirect3DSurface9 *shadowDepth = nullptr, *back = nullptr, *backDepth = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(64, 64, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &shadowDepth,
                                                nullptr),
              D3D_OK);
    ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
    ASSERT_EQ(device->GetDepthStencilSurface(&backDepth), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE), D3D_OK);
    // A texture written every frame (as a movie's picture is), a copy of the frame, and a count
    // of the receiver's pixels: the other ways the device hands work to the driver.
    IDirect3DTexture9 *picture = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &picture, nullptr), D3D_OK);
    IDirect3DTexture9 *copy = nullptr;
    ASSERT_EQ(device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &copy, nullptr),
              D3D_OK);
    IDirect3DSurface9 *copySurface = nullptr;
    ASSERT_EQ(copy->GetSurfaceLevel(0, &copySurface), D3D_OK);
    IDirect3DQuery9 *query = nullptr;
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);

    constexpr int kFrames = 100;
    int frames = 0;
    for (; frames < kFrames; ++frames) {
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        // Each light's map: a new target, its depth cleared within the viewport (a part of the
        // depth surface), a caster over all of it.
        for (int light = 0; light < kLights; ++light) {
            ASSERT_EQ(device->SetRenderTarget(0, shadowColors[light]), D3D_OK);
            ASSERT_EQ(device->SetDepthStencilSurface(shadowDepth), D3D_OK);
            D3DVIEWPORT9 part = {0, 0, 64, 48, 0.0f, 1.0f};
            ASSERT_EQ(device->SetViewport(&part), D3D_OK);
            ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
            DrawQuad(device.Get(), -1.0f, -1.0f, 1.0f, 1.0f, 0.25f, D3DCOLOR_ARGB(255, 255, 0, 0));
        }
        // The colour target: cleared, then a receiver that samples the last map.
        ASSERT_EQ(device->SetRenderTarget(0, back), D3D_OK);
        ASSERT_EQ(device->SetDepthStencilSurface(backDepth), D3D_OK);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(255, 0, 0, 64), 1.0f, 0),
                  D3D_OK);
        ASSERT_EQ(device->SetTexture(0, shadows[kLights - 1]), D3D_OK);
        ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
        DrawQuad(device.Get(), -1.0f, -1.0f, 0.0f, 1.0f, 0.5f, D3DCOLOR_ARGB(255, 255, 255, 255));
        ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
        // The picture, written and drawn in a corner behind the receiver (depth 0.9).
        D3DLOCKED_RECT locked;
        ASSERT_EQ(picture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < 16; ++y)
            std::memset(static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch, frames & 0xFF, 16 * 4);
        ASSERT_EQ(picture->UnlockRect(0), D3D_OK);
        ASSERT_EQ(device->SetTexture(0, picture), D3D_OK);
        DrawQuad(device.Get(), -1.0f, 0.5f, -0.5f, 1.0f, 0.9f, D3DCOLOR_ARGB(255, 255, 255, 255));
        ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
        DWORD counted = 0;
        HRESULT answer = S_FALSE;
        for (int tries = 0; tries < 1000 && answer == S_FALSE; ++tries)
            answer = query->GetData(&counted, sizeof(counted), D3DGETDATA_FLUSH);
        ASSERT_EQ(answer, S_OK);
        ASSERT_EQ(counted, 64u * 96u); // the receiver covers the left half
        RECT corner = {0, 0, 32, 32};
        ASSERT_EQ(device->StretchRect(back, &corner, copySurface, nullptr, D3DTEXF_NONE), D3D_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        if (gFreedWhileSignalled.load() > 0)
            break;
    }
    gProbing = false;
    // The frame: the last map's red caster over its top three quarters on the left half (the
    // map's last rows were never drawn), the clear colour on the right.
    const Image frame = ReadBackBuffer(device.Get());
    const uint8_t *left = frame.At(32, 24);
    const uint8_t *right = frame.At(96, 48);
    EXPECT_EQ(left[0], 255);
    EXPECT_EQ(left[2], 0);
    EXPECT_EQ(right[0], 0);
    EXPECT_EQ(right[2], 64);
    std::printf("frames drawn: %d; rasteriser wake-ups held: %d; fences freed while signalled: %d\n", frames,
                gRasterizerWakeUps.load(), gFreedWhileSignalled.load());
    EXPECT_EQ(gFreedWhileSignalled.load(), 0) << "a fence of the driver was freed while a rasteriser signalled it";
    query->Release();
    copySurface->Release();
    copy->Release();
    picture->Release();
    backDepth->Release();
    back->Release();
    shadowDepth->Release();
    for (int light = 0; light < kLights; ++light) {
        shadowColors[light]->Release();
        shadows[light]->Release();
    }
}

} // namespace
