// Pixels the render device makes on Mesa's llvmpipe, compared with golden PNGs and checked at
// pixels worked out here from Direct3D 9's rules: the clear colour, the 16:9 letterbox with its
// bars, the ten blend modes over a column per vertex alpha, the cull flip, and the occlusion
// count of a known quad.
//
// Geometry goes through the device's coloured-vertex path with identity transforms, so positions
// are clip space; every edge lies on a pixel boundary (Direct3D 9 puts pixel centres on integer
// coordinates, so boundaries sit at half pixels) and no pixel centre is ever on an edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Device/K7RenderTarget.h"
#include "tests/Render/RenderTestSupport.h"

using namespace graphics_test;
using render_test::DeviceTest;

namespace {

struct ColoredVertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};
static_assert(sizeof(ColoredVertex) == 24);

class RenderDeviceGolden : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        UseLlvmpipe();
    }

    bool Start(int width, int height, const Color &background = Color(0.0f, 0.0f, 0.0f, 0.0f)) {
        PropertySet &prefs = StartPreferences();
        prefs.SetKeyValue<bool>(Symbol("Windowed"), true);
        prefs.SetKeyValue<Vector2>(Symbol("Window Size"), Vector2(static_cast<float>(width), static_cast<float>(height)));
        prefs.SetKeyValue<Color>(Symbol("Background Color"), background);
        mWidth = width;
        mHeight = height;
        if (!RenderDevice::Create(nullptr))
            return false;
        RenderDevice::SetWorldMatrix(Matrix4::Identity());
        RenderDevice::SetViewMatrix(Matrix4::Identity());
        RenderDevice::SetProjectionMatrix(Matrix4::Identity());
        // The coloured path reads the vertex colour: no texture on stage 0.
        RenderDevice::ClearTexture(0);
        return true;
    }

    // Two counter-clockwise triangles covering the pixels [x0, x1) x [y0, y1) (clockwise when
    // `clockwise`).
    void AddRect(std::vector<ColoredVertex> &out, int x0, int y0, int x1, int y1, D3DCOLOR color,
                 bool clockwise = false) const {
        // The boundary before pixel p is at screen coordinate p - 0.5.
        auto cx = [&](int px) { return (static_cast<float>(px) - 0.5f) / static_cast<float>(mWidth) * 2.0f - 1.0f; };
        auto cy = [&](int py) { return 1.0f - (static_cast<float>(py) - 0.5f) / static_cast<float>(mHeight) * 2.0f; };
        const ColoredVertex tl{cx(x0), cy(y0), 0.5f, color, 0, 0}, tr{cx(x1), cy(y0), 0.5f, color, 1, 0},
            bl{cx(x0), cy(y1), 0.5f, color, 0, 1}, br{cx(x1), cy(y1), 0.5f, color, 1, 1};
        if (clockwise) {
            out.insert(out.end(), {tl, tr, br, tl, br, bl});
        } else {
            out.insert(out.end(), {tl, bl, br, tl, br, tr});
        }
    }

    void Draw(const std::vector<ColoredVertex> &vertices) {
        RenderDevice::DrawColoredVertices(D3DPT_TRIANGLELIST, vertices.data(), static_cast<int32_t>(vertices.size()));
    }

    Image Frame() { return ReadBackBuffer(RenderDevice::GetDevice()); }

    int mWidth = 0;
    int mHeight = 0;
};

void ExpectPixel(const Image &image, UINT x, UINT y, int r, int g, int b, int tolerance = 1) {
    const uint8_t *p = image.At(x, y);
    EXPECT_NEAR(p[0], r, tolerance) << "red at " << x << "," << y;
    EXPECT_NEAR(p[1], g, tolerance) << "green at " << x << "," << y;
    EXPECT_NEAR(p[2], b, tolerance) << "blue at " << x << "," << y;
}

TEST_F(RenderDeviceGolden, TheBackBufferClearsToTheBackgroundColourTruncated) {
    ASSERT_TRUE(Start(64, 36, Color(0.1f, 0.2f, 0.3f, 1.0f)));
    RenderDevice::ClearBackBuffer();
    Image frame = Frame();
    ASSERT_EQ(frame.width, 64u);
    ASSERT_EQ(frame.height, 36u);
    // 0.1 x 255 = 25.5, 0.2 x 255 = 51, 0.3 x 255 = 76.5: truncated, and alpha 0.
    for (UINT y : {0u, 17u, 35u})
        for (UINT x : {0u, 31u, 63u}) {
            ExpectPixel(frame, x, y, 25, 51, 76, 0);
            EXPECT_EQ(frame.At(x, y)[3], 0) << x << "," << y;
        }
    EXPECT_TRUE(MatchesGolden(frame, "device_clear"));
}

TEST_F(RenderDeviceGolden, TheLetterboxKeepsItsBarsInTheClearColour) {
    OpenWindow(800, 600);
    ASSERT_TRUE(Start(800, 600, Color(0.1f, 0.2f, 0.3f, 1.0f)));
    RenderDevice::SetForceAspectRatio(true);
    ASSERT_TRUE(RenderDevice::BeginScene());
    RenderDevice::ClearBackBuffer();
    // The picture: cleared within the letterbox viewport only.
    RenderDevice::ClearColor(false, Color(0.8f, 0.6f, 0.2f, 1.0f));
    RenderDevice::EndScene();
    Image frame = Frame();
    // 800 / (16 / 9) = 450 rows of picture, 75 rows of bar above and below.
    for (UINT x : {0u, 400u, 799u}) {
        ExpectPixel(frame, x, 0, 25, 51, 76, 0);
        ExpectPixel(frame, x, 74, 25, 51, 76, 0);
        ExpectPixel(frame, x, 75, 204, 153, 51, 0);
        ExpectPixel(frame, x, 524, 204, 153, 51, 0);
        ExpectPixel(frame, x, 525, 25, 51, 76, 0);
        ExpectPixel(frame, x, 599, 25, 51, 76, 0);
    }
    EXPECT_TRUE(MatchesGolden(frame, "device_letterbox"));
}

// What Direct3D 9 blending gives for one channel (0-255) of source s, destination d, alpha a
// (0-255) under each mode, worked out from the mode table: alpha test, blend factors and
// operation. Answers -1 where the alpha test discards the source (the destination stays).
double Blend(int mode, double s, double d, double a) {
    const double af = a / 255.0;
    auto clamp = [](double v) { return std::clamp(v, 0.0, 255.0); };
    switch (mode) {
    case 0: return s;                                          // Normal
    case 1: return clamp(s * af + d * (1.0 - af));             // Alpha
    case 2: return a > 127 ? clamp(s * af + d * (1.0 - af)) : d; // Alpha Alpha Test
    case 3: return a > 127 ? s : d;                            // Alpha Test
    case 4: return a < 128 ? s : d;                            // Inverse Alpha Test
    case 5: return clamp(s + d);                               // Add
    case 6: return clamp(s * d / 255.0);                       // Multiply: source x dest colour
    case 7: return clamp(d * (1.0 - s / 255.0));               // Inverse Multiply: dest x (1 - source)
    case 8: return clamp(s * af + d);                          // Alpha Add
    case 9: return clamp(d - s * af);                          // Alpha Subtract (reverse subtract)
    }
    return -1;
}

TEST_F(RenderDeviceGolden, TenBlendModesOverAColumnPerVertexAlpha) {
    constexpr int kRow = 8;
    ASSERT_TRUE(Start(256, 10 * kRow));
    RenderDevice::ClearBackBuffer();
    RenderDevice::ClearColor(false, Color(0.0f, 0.0f, 0.0f, 1.0f));
    ASSERT_TRUE(RenderDevice::BeginScene());
    const int dest[3] = {64, 128, 192};
    const int source[3] = {200, 100, 50};
    for (int mode = 0; mode < 10; ++mode) {
        // The destination: an opaque row drawn in the Normal mode.
        K7RenderStateBlock block;
        block.SetBlendMode(K7RenderStateBlock::eNormal, false);
        RenderDevice::ApplyRenderStateBlock(block);
        std::vector<ColoredVertex> row;
        AddRect(row, 0, mode * kRow, 256, (mode + 1) * kRow, D3DCOLOR_ARGB(255, dest[0], dest[1], dest[2]));
        Draw(row);
        // The source: one column per alpha value.
        block.SetBlendMode(mode, false);
        RenderDevice::ApplyRenderStateBlock(block);
        std::vector<ColoredVertex> columns;
        for (int x = 0; x < 256; ++x)
            AddRect(columns, x, mode * kRow, x + 1, (mode + 1) * kRow, D3DCOLOR_ARGB(x, source[0], source[1], source[2]));
        Draw(columns);
    }
    RenderDevice::EndScene();
    Image frame = Frame();
    for (int mode = 0; mode < 10; ++mode) {
        for (int x : {0, 1, 64, 127, 128, 129, 200, 254, 255}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " alpha " + std::to_string(x));
            const UINT y = static_cast<UINT>(mode * kRow + kRow / 2);
            ExpectPixel(frame, static_cast<UINT>(x), y, static_cast<int>(std::lround(Blend(mode, source[0], dest[0], x))),
                        static_cast<int>(std::lround(Blend(mode, source[1], dest[1], x))),
                        static_cast<int>(std::lround(Blend(mode, source[2], dest[2], x))), 2);
        }
    }
    // The two alpha tests keep complementary halves: where one shows the source, the other the
    // destination.
    for (int x = 0; x < 256; ++x) {
        const uint8_t *test = frame.At(static_cast<UINT>(x), 3 * kRow + 1);
        const uint8_t *inverse = frame.At(static_cast<UINT>(x), 4 * kRow + 1);
        EXPECT_NE(test[0] == source[0], inverse[0] == source[0]) << "column " << x;
    }
    EXPECT_TRUE(MatchesGolden(frame, "device_blend_modes"));
}

TEST_F(RenderDeviceGolden, TheCullFlipShowsTheOtherWinding) {
    ASSERT_TRUE(Start(64, 32));
    RenderDevice::ClearBackBuffer();
    RenderDevice::ClearColor(false, Color(0.0f, 0.0f, 0.0f, 1.0f));
    ASSERT_TRUE(RenderDevice::BeginScene());
    for (int flip = 0; flip < 2; ++flip) {
        K7RenderStateBlock block; // clockwise culling
        block.SetField(K7RenderStateBlock::eCullFlip, static_cast<uint32_t>(flip));
        RenderDevice::ApplyRenderStateBlock(block);
        std::vector<ColoredVertex> quads;
        // Left: counter-clockwise, red; right: clockwise, green.
        AddRect(quads, 4, 4 + flip * 16, 28, 12 + flip * 16, D3DCOLOR_ARGB(255, 255, 0, 0), false);
        AddRect(quads, 36, 4 + flip * 16, 60, 12 + flip * 16, D3DCOLOR_ARGB(255, 0, 255, 0), true);
        Draw(quads);
    }
    RenderDevice::EndScene();
    Image frame = Frame();
    // Clockwise culling keeps the counter-clockwise quad; the flip keeps the clockwise one.
    ExpectPixel(frame, 16, 8, 255, 0, 0, 0);
    ExpectPixel(frame, 48, 8, 0, 0, 0, 0);
    ExpectPixel(frame, 16, 24, 0, 0, 0, 0);
    ExpectPixel(frame, 48, 24, 0, 255, 0, 0);
    EXPECT_TRUE(MatchesGolden(frame, "device_cull_flip"));
}

TEST_F(RenderDeviceGolden, AnOcclusionQueryCountsTheSamplesOfAKnownQuad) {
    ASSERT_TRUE(Start(64, 64));
    RenderDevice::ClearBackBuffer();
    K7OcclusionQuery *query = RenderDevice::CreateOcclusionQuery();
    ASSERT_TRUE(RenderDevice::BeginScene());
    RenderDevice::ApplyRenderStateBlock(K7RenderStateBlock());
    query->Begin();
    std::vector<ColoredVertex> quad;
    AddRect(quad, 5, 7, 15, 27, D3DCOLOR_ARGB(255, 255, 255, 255));
    Draw(quad);
    query->End();
    RenderDevice::EndScene();
    EXPECT_EQ(query->GetPixelCount(), 10 * 20);
    EXPECT_TRUE(query->IsResultReady());
    Image frame = Frame();
    ExpectPixel(frame, 5, 7, 255, 255, 255, 0);
    ExpectPixel(frame, 14, 26, 255, 255, 255, 0);
    ExpectPixel(frame, 15, 26, 0, 0, 0, 0);
    ExpectPixel(frame, 14, 27, 0, 0, 0, 0);
    ExpectPixel(frame, 4, 7, 0, 0, 0, 0);
    EXPECT_TRUE(MatchesGolden(frame, "device_occlusion"));
    delete query;
}

} // namespace
