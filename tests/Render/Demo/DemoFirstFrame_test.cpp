// The demo game's first picture: the engine runs in this process on the demo's packed data (the
// archive the build made), off-screen on llvmpipe, with the render device installed as the
// executable installs it; the first presented frame is read back from the front buffer and
// compared with its golden PNG and with the demo's "Background Color" (0.1, 0.2, 0.3) packed by
// truncation: (25, 51, 76).
//
// The demo's install values (beside the engine) make a new player's game open in a window, so
// the device comes up on the 800 x 450 window, which sits at the top left of the display.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Core/Timer.h"
#include "Platform/Registry/PlatformRegistry.h"
#include "Render/Device/RenderDevice.h"
#include "Render/RenderEntries.h"
#include "tests/GameApp/Engine/EngineTestSupport.h"

using namespace graphics_test;

namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class DemoFirstFrame : public engine_test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        FrameTimer::Get() = FrameTimer(&engine_test::TestClock);
        RenderDevice::ResetProcessDefaults();
        D3D9Configuration graphics;
        graphics.backend = D3D9BackendKind::OpenGLHeadless;
        D3D9SetConfiguration(graphics);
        InstallRenderDeviceEntries();
    }
    void TearDown() override {
        EngineFixture::TearDown();
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, "");
        GameEngine::SetExecutablePath(nullptr);
        RemoveRenderDeviceEntries();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
    }
};

TEST_F(DemoFirstFrame, TheFirstPresentedFrameIsTheDemosBackgroundColour) {
    const std::string archive = ReadAll(std::string(ENGINE_BINARY_DIR) + "/demo-game/Pack/default/demo.qvarch");
    ASSERT_FALSE(archive.empty()) << "the build makes the demo's archive";
    mTree.Write("data/demo.qvarch", archive);
    const std::string install = ReadAll(std::string(ENGINE_BINARY_DIR) + "/install.reg");
    ASSERT_FALSE(install.empty()) << "the build puts the demo's install values beside the engine";
    mTree.Write("bin/install.reg", install);
    PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, mTree.Disk("bin/install.reg"));
    // The install values are kept under the executable's name.
    GameEngine::SetExecutablePath(mTree.Disk("bin/krv").c_str());

    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    const RenderDeviceState &state = RenderDevice::GetState();
    ASSERT_NE(state.mpDevice, nullptr);
    EXPECT_TRUE(state.mbReady);
    EXPECT_EQ(state.mClearColor, Color(0.1f, 0.2f, 0.3f, 0.0f)) << "the demo's preference";
    EXPECT_TRUE(state.mbWindowed);
    EXPECT_EQ(state.mBackBufferWidth, 800);
    EXPECT_EQ(state.mBackBufferHeight, 450);
    GameEngine::Loop();

    // The display as the front buffer shows it, the window at its top left.
    IDirect3DDevice9 *device = state.mpDevice;
    const D3DDISPLAYMODE desktop = device->Profile().displayMode;
    IDirect3DSurface9 *surface = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(desktop.Width, desktop.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                  &surface, nullptr),
              D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(0, surface), D3D_OK);
    Image screen = ReadSurface(device, surface);
    surface->Release();
    Image frame;
    frame.width = static_cast<UINT>(state.mBackBufferWidth);
    frame.height = static_cast<UINT>(state.mBackBufferHeight);
    ASSERT_LE(frame.width, screen.width);
    ASSERT_LE(frame.height, screen.height);
    for (UINT y = 0; y < frame.height; ++y)
        frame.rgba.insert(frame.rgba.end(), screen.At(0, y), screen.At(0, y) + frame.width * 4);
    for (UINT y : {0u, frame.height / 2, frame.height - 1})
        for (UINT x : {0u, frame.width / 2, frame.width - 1}) {
            const uint8_t *p = frame.At(x, y);
            EXPECT_EQ(p[0], 25) << x << "," << y;
            EXPECT_EQ(p[1], 51) << x << "," << y;
            EXPECT_EQ(p[2], 76) << x << "," << y;
        }
    EXPECT_TRUE(MatchesGolden(frame, "demo_first_frame"));
}

} // namespace
