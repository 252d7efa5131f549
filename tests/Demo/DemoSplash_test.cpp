// The demo game's splash and cursor, end to end: the engine runs in this process on the demo's
// packed data, off-screen on llvmpipe, with the script functions installed as the executable
// installs them. The splash "krv_splash_demo.d3dtx" (the build's texture tool made it from the
// demo's PNG) fills the 16:9 window; after the first frame the boot script has given the engine's
// cursor the demo's texture, and once the pointer is inside the window the cursor is drawn at
// its position, over the splash, which stays while the scene asked for is yet to open. Each
// picture is read from the front buffer, compared with its golden PNG and at pixels worked out
// here from the PNGs' own layout.
//
// The splash PNG is 128 x 72: slate (32, 40, 64) with a gold band (224, 176, 64) over texel rows
// 28 to 43 and a red square (200, 40, 40) over columns 56 to 71 of the band. On the 800 x 450
// window a texel is 6.25 pixels. The textures are DXT-compressed, which keeps each colour to
// 5, 6 and 5 bits: pixels are compared within 8. The cursor PNG is 16 x 16, white over its top
// 8 rows and yellow (255, 224, 0) below, drawn 24 pixels wide with its hot spot (1, 1).
#include <gtest/gtest.h>

#include <string>

#include "Core/Timer.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/ScreenQuads.h"
#include "Scene/Cursor.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/GameApp/Engine/EngineTestSupport.h"
#include "tests/Demo/DemoTestSupport.h"

using namespace graphics_test;

namespace {

// Two seconds a reading: the splash loop draws one frame, then its 2.5 seconds are over.
uint64_t gMicroseconds = 0;
uint64_t Ticks() { return gMicroseconds += 2000000; }
int64_t Counter() { return static_cast<int64_t>(gMicroseconds); }
int64_t Frequency() { return 1000000; }

class DemoSplash : public demo_test::DemoFixture {
protected:
    DemoSplash() : DemoFixture(D3D9BackendKind::OpenGLHeadless) {}
    void TearDown() override {
        ScriptManager::RemoveFunctionList(&GetSceneScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetSaveGameScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetInputScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetCursorScriptFunctions());
        Cursor::DeleteAll();
        DemoFixture::TearDown();
    }


    static void ExpectPixel(const Image &image, int x, int y, int r, int g, int b, int tolerance) {
        const uint8_t *p = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
        EXPECT_NEAR(p[0], r, tolerance) << "red at " << x << "," << y;
        EXPECT_NEAR(p[1], g, tolerance) << "green at " << x << "," << y;
        EXPECT_NEAR(p[2], b, tolerance) << "blue at " << x << "," << y;
    }
};

TEST_F(DemoSplash, TheSplashFillsTheWindowThenTheEnginesCursorFollowsThePointer) {
    InstallScriptFunctionLibrary();
    // The engine's cursor, as the scene subsystem makes it at start-up in the executable.
    Cursor::Initialize();
    PlaceDemo();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    const RenderDeviceState &state = RenderDevice::GetState();
    ASSERT_NE(state.mpDevice, nullptr);
    ASSERT_EQ(state.mBackBufferWidth, 800);
    ASSERT_EQ(state.mBackBufferHeight, 450);

    // The splash, one frame of it on a clock of our own.
    const Timer::Clocks clocks{&Ticks, &Counter, &Frequency};
    Timer timer(&clocks);
    ShowSplashScreens(timer);
    const Image splash = PresentedFrame();
    ASSERT_EQ(splash.width, 800u);
    ASSERT_EQ(splash.height, 450u);
    // Texel (x, y) covers pixels x * 6.25 .. (x + 1) * 6.25: pixel centres well inside each area.
    const struct {
        int x, y, r, g, b;
    } splashPixels[] = {
        {400, 225, 200, 40, 40}, // the red square: texel (64, 36)
        {360, 180, 200, 40, 40}, // texel (57, 28)
        {100, 225, 224, 176, 64}, // the band: texel (16, 36)
        {700, 260, 224, 176, 64}, // texel (112, 41)
        {400, 100, 32, 40, 64},   // slate above: texel (64, 16)
        {50, 400, 32, 40, 64},    // and below: texel (8, 64)
        {5, 5, 32, 40, 64},
    };
    for (const auto &p : splashPixels)
        ExpectPixel(splash, p.x, p.y, p.r, p.g, p.b, 8);
    EXPECT_TRUE(MatchesGolden(splash, "demo_splash"));

    // The first frame runs the boot script, as a started game does (it gives the cursor its
    // texture), then a frame with the pointer inside the window at (300, 200).
    ScriptManager::SetStartScript("_boot.lua", false);
    GameEngine::Loop();
    Cursor *cursor = Cursor::GetFirst();
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->GetTexture().GetObjectName(), String("demo_cursor.d3dtx"));
    GameWindow *window = GameWindow::Get();
    ASSERT_NE(window, nullptr);
    window->SetShowSystemCursor(false);
    // Placed by the test rather than by a pointer device.
    cursor->SetEnabled(false);
    cursor->SetPos(300, 200);
    GameEngine::Loop();
    const Image frame = PresentedFrame();
    ASSERT_EQ(frame.width, 800u);
    // 24 x 24 from x 300 + 1; bottom-up from 450 - 200 - 24 + 1 = 227, so rows 199 to 222; a
    // texel is 1.5 pixels: white over rows 199 to 210, yellow over 211 to 222 (filtered, so the
    // pixels checked keep two pixels from where the colours meet and from the square's edges).
    // The courtyard the boot script asked for has not opened (this process installs no scene
    // subsystem), so the splash stays behind the cursor: around the cursor its gold band (texel
    // rows 31 to 35 of 28 to 43, columns 47 to 52, left of the red square), and the slate below
    // the band at (600, 400) (texel (96, 64)).
    const int gold[3] = {224, 176, 64}, slate[3] = {32, 40, 64};
    const struct {
        int x, y, r, g, b;
    } cursorPixels[] = {
        {303, 203, 255, 255, 255}, {321, 206, 255, 255, 255}, {303, 216, 255, 224, 0}, {321, 219, 255, 224, 0},
        {299, 210, gold[0], gold[1], gold[2]},
        {326, 210, gold[0], gold[1], gold[2]},
        {312, 197, gold[0], gold[1], gold[2]},
        {312, 224, gold[0], gold[1], gold[2]},
        {600, 400, slate[0], slate[1], slate[2]},
    };
    for (const auto &p : cursorPixels)
        ExpectPixel(frame, p.x, p.y, p.r, p.g, p.b, 8);
    EXPECT_TRUE(MatchesGolden(frame, "demo_cursor_frame"));
}

} // namespace
