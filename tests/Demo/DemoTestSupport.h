// The engine fixture the demo-data tests share: a graphics backend of the test's choosing, the
// render device's entries installed, and the demo's packed archive and install values placed in
// the test's tree as the build made them.
#pragma once

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include "Core/Timer.h"
#include "GameApp/GameEngine.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/Registry/PlatformRegistry.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/RenderEntries.h"
#include "Scene/Cursor.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"
#include "tests/GameApp/Engine/EngineTestSupport.h"
#include "tests/Platform/Graphics/GraphicsTestSupport.h"

namespace demo_test {

inline std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class DemoFixture : public engine_test::EngineFixture {
protected:
    explicit DemoFixture(D3D9BackendKind backend) : mBackend(backend) {}

    // The presented frame as the front buffer shows it (the window at the display's top left).
    static graphics_test::Image PresentedFrame() {
        const RenderDeviceState &state = RenderDevice::GetState();
        IDirect3DDevice9 *device = state.mpDevice;
        const D3DDISPLAYMODE desktop = device->Profile().displayMode;
        IDirect3DSurface9 *surface = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(desktop.Width, desktop.Height, D3DFMT_A8R8G8B8,
                                                      D3DPOOL_SYSTEMMEM, &surface, nullptr),
                  D3D_OK);
        graphics_test::Image frame;
        if (surface == nullptr)
            return frame;
        EXPECT_EQ(device->GetFrontBufferData(0, surface), D3D_OK);
        graphics_test::Image screen = graphics_test::ReadSurface(device, surface);
        surface->Release();
        frame.width = static_cast<UINT>(state.mBackBufferWidth);
        frame.height = static_cast<UINT>(state.mBackBufferHeight);
        for (UINT y = 0; y < frame.height; ++y)
            frame.rgba.insert(frame.rgba.end(), screen.At(0, y), screen.At(0, y) + frame.width * 4);
        return frame;
    }

    void SetUp() override {
        EngineFixture::SetUp();
        FrameTimer::Get() = FrameTimer(&engine_test::TestClock);
        RenderDevice::ResetProcessDefaults();
        D3D9Configuration graphics;
        graphics.backend = mBackend;
        D3D9SetConfiguration(graphics);
        InstallRenderDeviceEntries();
        // A scene an earlier test asked for and never opened (its process had no scene
        // subsystem) is not this test's.
        Scene::ClearPendingRequests();
    }
    void TearDown() override {
        EngineFixture::TearDown();
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, "");
        GameEngine::SetExecutablePath(nullptr);
        RemoveRenderDeviceEntries();
        RenderDevice::ResetProcessDefaults();
        // The boot script picks the effects' quality level and the shadows' quality, which the
        // process keeps: the tests that follow start from the process's own values.
        K7EffectManager::ResetProcessDefaults();
        RenderGlobalParams::SetShadowRenderingQuality(1);
        D3D9SetConfiguration(D3D9Configuration());
    }

    // The demo's packed data and install values in the test's tree, as the build made them.
    void PlaceDemo() {
        const std::string archive = ReadAll(std::string(ENGINE_BINARY_DIR) + "/demo-game/Pack/default/demo.qvarch");
        ASSERT_FALSE(archive.empty()) << "the build makes the demo's archive";
        mTree.Write("data/demo.qvarch", archive);
        const std::string install = ReadAll(std::string(ENGINE_BINARY_DIR) + "/install.reg");
        ASSERT_FALSE(install.empty()) << "the build puts the demo's install values beside the engine";
        mTree.Write("bin/install.reg", install);
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, mTree.Disk("bin/install.reg"));
        // The install values are kept under the executable's name.
        GameEngine::SetExecutablePath(mTree.Disk("bin/krv").c_str());
    }

    // Places the demo's data and starts the engine, the boot script to run from the first frame.
    // Call it in ASSERT_NO_FATAL_FAILURE.
    void StartOnBootScript() {
        PlaceDemo();
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(GameEngine::Initialize(nullptr));
        ScriptManager::SetStartScript("_boot.lua", false);
    }

    // The boot script shows the demo's own cursor: a picture of the scene alone hides it (it
    // still points).
    static void HideCursor() {
        if (Cursor *cursor = Cursor::GetFirst())
            cursor->SetVisible(false);
    }

    // Runs frames from the engine's start until the boot script's courtyard is open (the first
    // frame runs the boot script, which asks for it; the second opens it): the scene, or null
    // when six frames do not open it.
    static Scene *OpenCourtyard() {
        Scene *courtyard = nullptr;
        for (int frames = 0; frames < 6 && courtyard == nullptr; ++frames) {
            GameEngine::Loop();
            courtyard = Scene::FindOpenScene(String("courtyard.scene"));
        }
        return courtyard;
    }

private:
    D3D9BackendKind mBackend;
};

} // namespace demo_test
