// The selection highlight's picture on Mesa's llvmpipe: a 1280 x 720 window showing a checker of
// 80-pixel squares, and the dim texture ("DimSelection.d3dtx", black at alpha 128, written into
// the game data with the engine's writer) drawn over the rectangle of a box whose projection spans
// x 0.25 to 0.5 and y 0.1 to 0.6 of the area. The frame is compared with its golden PNG and at
// pixels worked out here: inside the rectangle the checker times (1 - 128/255), outside the checker.
//
// Direct3D 9 puts pixel centres on integer coordinates, so the pixels checked sit away from the
// rectangle's edges; rows are read top-down, as the rectangle is given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Scene/ScreenQuads.h"
#include "Scene/Camera.h"
#include "tests/Render/Device/EffectTestSupport.h"
#include "tests/Render/Scene/ScreenQuadTestSupport.h"

using namespace effect_test;
using namespace graphics_test;

namespace {

class SelectionGolden : public quad_test::GoldenTest {};

TEST_F(SelectionGolden, TheQuarterToHalfBoxIsDimmedOverTheChecker) {
    OpenWindow(1280, 720);
    ASSERT_TRUE(Start(1280, 720));
    // Made on the device, then loaded by name as the highlight loads it.
    quad_test::WriteTexture(DataFolder(), "DimSelection.d3dtx", 4, 0x80000000u);
    // The rectangle as the highlight computes it: truncations of the fractions times W and H.
    const int x0 = int(1280 * 0.25), x1 = int(1280 * 0.5), y0 = int(720 * 0.1f), y1 = int(720 * 0.6f);
    ASSERT_EQ(x0, 320);
    ASSERT_EQ(y0, 72);
    ASSERT_EQ(x1 - x0, 320);
    ASSERT_EQ(y1 - y0, 360);

    // 16 x 9 squares of 80 pixels, white where column + row is even.
    std::vector<uint32_t> checker;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 16; ++x)
            checker.push_back(((x + y) % 2) == 0 ? 0xFFFFFFFFu : 0xFF000000u);
    K7Texture board;
    FillTexture(board, 16, 9, checker);
    quad_test::Sharpen(board);

    RenderDevice::ClearColor(false, Color(0.0f, 0.0f, 1.0f, 1.0f));
    ASSERT_TRUE(RenderDevice::BeginScene());
    DrawTexturedQuad(&board, Vector2(1280, 720), Vector3(0, 0, 0), Vector3(1280, 720, 1), Color(1, 1, 1, 1),
                     RenderDevice::kBlendNormal);
    DrawDimSelection(float(x0), float(y0), float(x1 - x0), float(y1 - y0));
    RenderDevice::EndScene();
    const Image image = ReadBackBuffer(RenderDevice::GetDevice());
    ASSERT_EQ(image.width, 1280u);
    ASSERT_EQ(image.height, 720u);

    auto under = [](int x, int y) { return ((x / 80 + y / 80) % 2) == 0 ? 255 : 0; };
    const double a = 128.0 / 255.0;
    for (int y : {10, 70, 74, 100, 240, 300, 430, 434, 600, 715}) {
        for (int x : {5, 318, 322, 400, 500, 638, 642, 900, 1275}) {
            const int d = under(x, y);
            if (x >= x0 && x < x1 && y >= y0 && y < y1) {
                const int dimmed = static_cast<int>(std::lround(d * (1.0 - a)));
                ExpectPixel(image, x, y, dimmed, dimmed, dimmed);
            } else {
                ExpectPixel(image, x, y, d, d, d, 0);
            }
        }
    }
    EXPECT_TRUE(MatchesGolden(image, "selection_highlight_dimmed"));
}

} // namespace
