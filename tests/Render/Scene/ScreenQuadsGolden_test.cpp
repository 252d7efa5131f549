// The flat drawing's pixels on Mesa's llvmpipe, each frame compared with its golden PNG and at
// pixels worked out here: the forced 16:9 letterbox with its bars cleared, a textured quad alpha
// blended over a checker, a full-screen texture fitted into a 4:3 back buffer (and flipped), two
// cursors on the window's edge pixels moved by their hot spots, and one outside it drawing nothing.
//
// Direct3D 9 puts pixel centres on integer coordinates, so a quad edge at screen coordinate s lies
// at pixel boundary s - 0.5: the pixels checked sit away from every edge. Rows are read top-down;
// the screen spaces of the quads are bottom-up, so a quad from y0 to y1 covers rows H - y1 to
// H - y0.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Math/Color.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaStream.h"
#include "GameApp/Window/GameWindowServices.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/RenderEntries.h"
#include "Render/Scene/ScreenQuads.h"
#include "Resource/ObjCache/Handle.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "tests/Render/Device/EffectTestSupport.h"
#include "tests/Render/Scene/ScreenQuadTestSupport.h"

using namespace effect_test;
using namespace graphics_test;

namespace {

using quad_test::Sharpen;

class ScreenQuadsGolden : public quad_test::GoldenTest {};

TEST_F(ScreenQuadsGolden, TheForcedSixteenByNineLetterboxHasItsBarsClearedToBlack) {
    ASSERT_TRUE(Start(64, 48));
    // 64 x 48 at 16:9: 64 x (64 x 9 / 16 = 36), bars of (48 - 36) / 2 = 6 rows.
    RenderDevice::ClearColor(false, Color(1.0f, 0.0f, 0.0f, 1.0f));
    RenderDevice::SetForceAspectRatio(true);
    ASSERT_TRUE(RenderDevice::BeginScene());
    RenderDevice::ClearLetterboxBars();
    RenderDevice::EndScene();
    const Image image = ReadBackBuffer(RenderDevice::GetDevice());
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 48u);
    for (int x : {0, 31, 63}) {
        for (int y : {0, 5, 42, 47})
            ExpectPixel(image, x, y, 0, 0, 0, 0);
        for (int y : {6, 24, 41})
            ExpectPixel(image, x, y, 255, 0, 0, 0);
    }
    EXPECT_TRUE(MatchesGolden(image, "letterbox_bars_cleared"));
}

TEST_F(ScreenQuadsGolden, ATexturedQuadIsAlphaBlendedOverAChecker) {
    ASSERT_TRUE(Start(64, 64));
    // A 4 x 4 checker of black and white over the whole 64 x 64 screen: 16 pixels a texel.
    std::vector<uint32_t> checker;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            checker.push_back(((x + y) % 2) == 0 ? 0xFFFFFFFFu : 0xFF000000u);
    K7Texture board;
    FillTexture(board, 4, 4, checker);
    Sharpen(board);
    // Red at alpha 128 over it, from (8, 8) to (40, 24) bottom-up: rows 40 to 55, columns 8 to 39.
    K7Texture glass;
    FillTexture(glass, 1, 1, {0x80FF0000u});
    Sharpen(glass);
    RenderDevice::ClearColor(false, Color(0.0f, 0.0f, 1.0f, 1.0f));
    ASSERT_TRUE(RenderDevice::BeginScene());
    DrawTexturedQuad(&board, Vector2(64, 64), Vector3(0, 0, 0), Vector3(64, 64, 1), Color(1, 1, 1, 1),
                     RenderDevice::kBlendNormal);
    DrawTexturedQuad(&glass, Vector2(64, 64), Vector3(8, 8, 0), Vector3(32, 16, 1), Color(1, 1, 1, 1),
                     RenderDevice::kBlendAlpha);
    RenderDevice::EndScene();
    const Image image = ReadBackBuffer(RenderDevice::GetDevice());
    ASSERT_EQ(image.width, 64u);
    // The checker's texel at a pixel (texture rows top-down, the quad upright).
    auto under = [&](int x, int y) { return ((x / 16 + y / 16) % 2) == 0 ? 255 : 0; };
    const double a = 128.0 / 255.0;
    for (int y : {2, 20, 38, 41, 47, 54, 60}) {
        for (int x : {2, 9, 15, 17, 30, 38, 45, 62}) {
            const int d = under(x, y);
            if (x >= 8 && x < 40 && y >= 40 && y < 56) {
                // source x alpha + destination x (1 - alpha), per channel.
                const int r = static_cast<int>(255 * a + d * (1 - a) + 0.5);
                const int gb = static_cast<int>(d * (1 - a) + 0.5);
                ExpectPixel(image, x, y, r, gb, gb);
            } else {
                ExpectPixel(image, x, y, d, d, d, 0);
            }
        }
    }
    EXPECT_TRUE(MatchesGolden(image, "textured_quad_over_checker"));
}

TEST_F(ScreenQuadsGolden, AFullScreenTextureFittedIntoFourByThreeIsCroppedAtTheSidesAndMayBeFlipped) {
    // The viewport the fit reads is the window's client area.
    OpenWindow(64, 48);
    ASSERT_TRUE(Start(64, 48));
    // Four columns of colours; the top two rows bright, the bottom two dark.
    const uint32_t columns[4] = {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFF00u};
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            pixels.push_back(0xFF000000u | (y < 2 ? columns[x] : (columns[x] >> 1) & 0x7F7F7Fu));
    K7Texture picture;
    FillTexture(picture, 4, 4, pixels);
    Sharpen(picture);
    // 4:3 over 16:9: 0.75 of the picture's width shows, from u 0.125: a texel column is
    // 64 / 0.75 x 0.25 = 21.33 pixels; column 0 ends at x 10.67, 1 at 32, 2 at 53.33. The 4 texel
    // rows cover 12 pixel rows each.
    auto expected = [&](int x, int y, bool flip, int &r, int &g, int &b) {
        const double u = 0.125 + (x + 0.5) / 64.0 * 0.75;
        const int column = static_cast<int>(u * 4);
        int row = y / 12;
        if (flip)
            row = 3 - row;
        const uint32_t c = row < 2 ? columns[column] : (columns[column] >> 1) & 0x7F7F7Fu;
        r = static_cast<int>((c >> 16) & 0xFF);
        g = static_cast<int>((c >> 8) & 0xFF);
        b = static_cast<int>(c & 0xFF);
    };
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "flipped" : "upright");
        RenderDevice::ClearColor(false, Color(0.0f, 0.0f, 0.0f, 1.0f));
        ASSERT_TRUE(RenderDevice::BeginScene());
        DrawFullScreenTexture(&picture, Color(1, 1, 1, 1), true, flip);
        RenderDevice::EndScene();
        const Image image = ReadBackBuffer(RenderDevice::GetDevice());
        ASSERT_EQ(image.width, 64u);
        ASSERT_EQ(image.height, 48u);
        for (int y : {1, 10, 14, 22, 26, 34, 38, 46})
            for (int x : {0, 5, 9, 12, 20, 31, 33, 45, 52, 55, 63}) {
                int r = 0, g = 0, b = 0;
                expected(x, y, flip, r, g, b);
                ExpectPixel(image, x, y, r, g, b, 0);
            }
        EXPECT_TRUE(MatchesGolden(image, flip ? "fullscreen_fitted_4x3_flipped" : "fullscreen_fitted_4x3"));
    }
}

using quad_test::WriteTexture;

TEST_F(ScreenQuadsGolden, CursorsAtTheEdgesMovedByTheirHotSpotsAndNoneOutside) {
    OpenWindow(64, 48);
    ASSERT_TRUE(Start(64, 48));
    InstallRenderDeviceEntries();
    WriteTexture(DataFolder(), "cursor_green.d3dtx", 2, 0xFF00FF00u);
    WriteTexture(DataFolder(), "cursor_blue.d3dtx", 2, 0xFF0000FFu);
    WriteTexture(DataFolder(), "cursor_red.d3dtx", 2, 0xFFFF0000u);
    Cursor::Initialize();
    Cursor *a = Cursor::GetFirst();
    ASSERT_NE(a, nullptr);
    Cursor *b = Cursor::Create();
    Cursor *c = Cursor::Create();
    // A: on the bottom-right pixel (63, 47); its hot spot (-8, 8) moves its 8 x 8 square to x 55
    // to 62, bottom-up 48 - 47 - 8 + 8 = 1 to 9, rows 39 to 46.
    a->SetTexture(Handle<K7Texture>(String("cursor_green.d3dtx")));
    a->SetVisible(true);
    a->SetSize(8.0f);
    a->SetOffset(-8.0f, 8.0f);
    a->SetColor(Color(1, 1, 1, 1));
    a->SetPos(63, 47);
    // B: on the top-left pixel (0, 0): 16 x 16 from bottom-up 48 - 16 = 32, rows 0 to 15,
    // columns 0 to 15, tinted to half its blue.
    b->SetTexture(Handle<K7Texture>(String("cursor_blue.d3dtx")));
    b->SetVisible(true);
    b->SetSize(16.0f);
    b->SetOffset(0.0f, 0.0f);
    b->SetColor(Color(1, 1, 1, 0.5f));
    b->SetPos(0, 0);
    // C: one pixel left of the window: nothing of it shows (kept at the edge, it would cover
    // columns 0 to 7, rows 20 to 27).
    c->SetTexture(Handle<K7Texture>(String("cursor_red.d3dtx")));
    c->SetVisible(true);
    c->SetSize(8.0f);
    c->SetOffset(0.0f, 0.0f);
    c->SetColor(Color(1, 1, 1, 1));
    c->SetPos(-1, 20);
    mpWindow->SetShowSystemCursor(false);
    RenderDevice::ClearColor(false, Color(0.2f, 0.2f, 0.2f, 1.0f));
    ASSERT_TRUE(RenderDevice::BeginScene());
    GameWindowHooks::Get().mDrawCursors();
    RenderDevice::EndScene();
    const Image image = ReadBackBuffer(RenderDevice::GetDevice());
    RemoveRenderDeviceEntries();
    Cursor::DeleteAll();
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 48u);
    // The clear colour packs 0.2 x 255 = 51 by truncation.
    const int grey = 51;
    const int half = static_cast<int>(255 * 0.5 + grey * 0.5 + 0.5);
    const int greyUnderHalf = static_cast<int>(grey * 0.5 + 0.5);
    const struct {
        int x, y, r, g, b;
    } pixels[] = {
        {55, 39, 0, 255, 0},       {62, 46, 0, 255, 0},       {54, 44, grey, grey, grey},
        {63, 44, grey, grey, grey}, {60, 47, grey, grey, grey}, {60, 38, grey, grey, grey},
        {1, 1, greyUnderHalf, greyUnderHalf, half},           {14, 14, greyUnderHalf, greyUnderHalf, half},
        {17, 5, grey, grey, grey},  {5, 17, grey, grey, grey},  {32, 24, grey, grey, grey},
        {0, 20, grey, grey, grey},  {3, 23, grey, grey, grey},  {7, 27, grey, grey, grey},
    };
    for (const auto &p : pixels)
        ExpectPixel(image, p.x, p.y, p.r, p.g, p.b);
    EXPECT_TRUE(MatchesGolden(image, "cursors_edges_hot_spots"));
}

} // namespace
