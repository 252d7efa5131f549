// Test support for the render device: an installed-game folder tree with the file system, the
// object cache and the live preferences (the application's fixture), a graphics-layer
// configuration chosen per test (the call recorder for state, llvmpipe for pixels, a capability
// profile for the fall-backs), the device's process state fresh before each test and shut down
// after it, and helpers to read the recorder's trace.
#pragma once

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "GameApp/GameEngine.h"
#include "GameApp/Window/GameWindow.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Platform/Window/PlatformWindow.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Resource/PropertySet/PropertySet.h"
#include "tests/GameApp/GameAppTestSupport.h"

namespace render_test {

class DeviceTest : public gameapp_test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        RenderDevice::ResetProcessDefaults();
        K7RenderStateBlock::InitializeLayout();
        K7SamplerStateBlock::InitializeLayout();
        K7EffectManager::ResetProcessDefaults();
        K7Effect::ResetParameterBlockCache();
        RenderGlobalParams::SetShadowRenderingQuality(1);
        MakeGameData();
        mConsole.Clear();
        mRecorder.Clear();
        UseRecorder();
    }

    void TearDown() override {
        RenderDevice::Shutdown();
        delete mpWindow;
        mpWindow = nullptr;
        RenderDevice::ResetProcessDefaults();
        K7EffectManager::Shutdown();
        K7EffectManager::ResetProcessDefaults();
        K7Effect::ResetParameterBlockCache();
        D3D9SetConfiguration(D3D9Configuration());
        EngineFixture::TearDown();
    }

    // The next device is made on the recorder (or on llvmpipe) with this adapter.
    void UseRecorder(const D3D9CapsProfile &profile = D3D9CapsProfile::Default()) {
        Configure(D3D9BackendKind::Recorder, profile);
    }
    void UseLlvmpipe(const D3D9CapsProfile &profile = D3D9CapsProfile::Default()) {
        Configure(D3D9BackendKind::OpenGLHeadless, profile);
    }
    void Configure(D3D9BackendKind backend, const D3D9CapsProfile &profile) {
        D3D9Configuration configuration;
        configuration.backend = backend;
        configuration.profile = profile;
        configuration.recorder = &mRecorder;
        D3D9SetConfiguration(configuration);
    }

    // A game window on SDL's off-screen driver with a client area of the given size (the
    // whole-window clears and the viewport rectangle read it).
    void OpenWindow(int width, int height) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        mpWindow = new GameWindow_SDL();
        ASSERT_TRUE(mpWindow->Exists());
        mpWindow->ResizeClient(width, height);
        WindowMessage message;
        while (PlatformMessages::Peek(message, true)) {
        }
    }

    // "rendering_system.prop" in the game data (before the preferences start).
    void WriteRenderOptions(PropertySet &options) {
        ASSERT_TRUE(WriteSetTo(options, "start/Pack/default", "rendering_system.prop"));
    }

    // Mounts the game and makes the live preferences; answers them.
    PropertySet &StartPreferences() {
        MountAll();
        EXPECT_TRUE(GameEngine::CreateLivePreferences());
        PropertySet *prefs = GameEngine::GetPrefsSet();
        EXPECT_NE(prefs, nullptr);
        return *prefs;
    }

    // Windowed preferences of the given size, then the device.
    bool CreateWindowed(int width = 800, int height = 450) {
        PropertySet &prefs = StartPreferences();
        prefs.SetKeyValue<bool>(Symbol("Windowed"), true);
        prefs.SetKeyValue<Vector2>(Symbol("Window Size"), Vector2(static_cast<float>(width), static_cast<float>(height)));
        return RenderDevice::Create(nullptr);
    }

    // Lines of the trace that start with a call name ("SetRenderState(").
    std::vector<std::string> Calls(const std::string &prefix) const {
        std::vector<std::string> lines;
        for (const std::string &line : mRecorder.Lines())
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        return lines;
    }
    size_t CountCalls(const std::string &prefix) const { return Calls(prefix).size(); }

    // Console lines at or below a level, as text without their newline.
    bool LoggedLine(const std::string &text, const char *channel = nullptr) {
        std::string wanted = text;
        if (!wanted.empty() && wanted.back() == '\n')
            wanted.pop_back();
        for (const gameapp_test::LoggedLine &line : mConsole.Get()) {
            std::string got = line.text;
            if (!got.empty() && got.back() == '\n')
                got.pop_back();
            if (got == wanted && (channel == nullptr || line.channel == channel))
                return true;
        }
        return false;
    }

    D3D9CallRecorder mRecorder;
    GameWindow_SDL *mpWindow = nullptr;
};

} // namespace render_test
