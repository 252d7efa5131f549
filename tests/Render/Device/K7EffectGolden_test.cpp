// An effect's pixels on Mesa's llvmpipe: a textured quad in a vertex buffer with an index buffer,
// drawn by K7Effect::Draw with parameter blocks for its matrix, its material colour and its
// texture, once with technique 0 (shader model 3.0) and once with technique 3 (2.0). The first is
// compared with its golden PNG, the second with the first, and both at pixels worked out here:
// the texel a pixel centre falls in (point sampling, clamped) times the material colour.
//
// The quad covers the pixels [8, 56) of a 64 x 64 target: Direct3D 9 puts pixel centres on integer
// coordinates, so its edges sit at 7.5 and 55.5 and each texel of the 4 x 4 texture covers 12 x 12
// pixels with no pixel centre on a texel edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Graphics/GraphicsTestSupport.h"
#include "tests/Render/Device/EffectTestSupport.h"

using namespace effect_test;
using namespace graphics_test;

namespace {

constexpr int kSize = 64;
constexpr int kFirst = 8;
constexpr int kLast = 56; // one past the quad's last pixel
constexpr int kTexels = 4;
// The material colour the pixel shader multiplies the texel by.
constexpr float kTint[4] = {1.0f, 0.5f, 0.25f, 1.0f};

// The texture: texel (x, y) as 0xAARRGGBB.
uint32_t Texel(int x, int y) {
    const uint32_t r = static_cast<uint32_t>(32 + 64 * x);
    const uint32_t g = static_cast<uint32_t>(248 - 60 * y);
    const uint32_t b = static_cast<uint32_t>(((x + y) % 2) != 0 ? 240 : 16);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

class EffectGolden : public LlvmpipeEffectTest<kSize> {
protected:
    void TearDown() override {
        mpBinary.reset();
        LlvmpipeEffectTest::TearDown();
    }

    // The quad drawn with a technique, read back.
    Image DrawQuad(int technique) {
        // Clip-space x of the screen coordinate s (pixel boundaries at half pixels).
        auto clip = [](float s) { return s / static_cast<float>(kSize) * 2.0f - 1.0f; };
        const float x0 = clip(kFirst - 0.5f), x1 = clip(kLast - 0.5f);
        const float y0 = -clip(kFirst - 0.5f), y1 = -clip(kLast - 0.5f);
        const float quad[4][5] = {{x0, y0, 0.5f, 0, 0}, {x1, y0, 0.5f, 1, 0}, {x1, y1, 0.5f, 1, 1}, {x0, y1, 0.5f, 0, 1}};
        K7VertexBuffer vertices;
        FillVertexBuffer(vertices, quad, 4, 20, {{0, 0, 3}, {1, 12, 2}});
        K7IndexBuffer indices;
        // Top-left, bottom-left, bottom-right and top-left, bottom-right, top-right: the winding
        // the default state block draws.
        FillIndexBuffer(indices, {0, 3, 2, 0, 2, 1});
        K7Texture texture;
        FillTextureWith(texture, kTexels, kTexels, Texel);

        TestBlock matrices({MatrixValue(37, kIdentity)});
        TestBlock material({VectorValue(108, kTint[0], kTint[1], kTint[2], kTint[3])});
        TestBlock textures({TextureValue(64, &texture)});
        IndexedDraw quadDraw(vertices, indices, 2, 4);
        K7RenderInst &draw = quadDraw.draw;
        draw.mpParameters[K7EffectParameterInterface::eMatrices] = &matrices;
        draw.mpParameters[K7EffectParameterInterface::eMaterial] = &material;
        draw.mpParameters[K7EffectParameterInterface::eTextures] = &textures;
        EXPECT_EQ(DrawOnBlack(*mpEffect, draw, technique), 1);
        EXPECT_EQ(matrices.mApplied, 1);
        EXPECT_EQ(material.mApplied, 1);
        EXPECT_EQ(textures.mApplied, 1);
        return ReadBackBuffer(RenderDevice::GetDevice());
    }

    std::unique_ptr<K7EffectBinary> mpBinary;
    K7HlslEffect_D3D *mpEffect = nullptr;
};

// The colour expected at pixel (x, y): black outside the quad, else the texel times the tint.
void ExpectComputedPixel(const Image &image, int x, int y) {
    int expected[3] = {0, 0, 0};
    if (x >= kFirst && x < kLast && y >= kFirst && y < kLast) {
        // The pixel centre's texture coordinate: from the quad's edge at kFirst - 0.5.
        const double u = (x - (kFirst - 0.5)) / (kLast - kFirst);
        const double v = (y - (kFirst - 0.5)) / (kLast - kFirst);
        const int tx = std::clamp(static_cast<int>(std::floor(u * kTexels)), 0, kTexels - 1);
        const int ty = std::clamp(static_cast<int>(std::floor(v * kTexels)), 0, kTexels - 1);
        const uint32_t texel = Texel(tx, ty);
        const int channels[3] = {static_cast<int>((texel >> 16) & 0xFF), static_cast<int>((texel >> 8) & 0xFF),
                                 static_cast<int>(texel & 0xFF)};
        for (int c = 0; c < 3; ++c)
            expected[c] = static_cast<int>(std::lround(channels[c] * static_cast<double>(kTint[c])));
    }
    const uint8_t *p = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(p[c], expected[c], 1) << "channel " << c << " at " << x << "," << y;
}

TEST_F(EffectGolden, ATexturedQuadDrawsAlikeInShaderModelsThreeAndTwo) {
    mpBinary = PackOne("effect Simple\n"
                       "technique 0\n" +
                       TexturedPass(3) +
                       "technique 3\n" + TexturedPass(2) +
                       "sampler sDiffuseMap Filtered 0\nsampler sDiffuseMap AddressU 0\n"
                       "sampler sDiffuseMap AddressV 0\n");
    ASSERT_NE(mpBinary, nullptr);
    mpEffect = static_cast<K7HlslEffect_D3D *>(mpBinary->GetEffect());
    ASSERT_NE(mpEffect, nullptr);
    ASSERT_TRUE(mpEffect->IsTechniqueSupported(0));
    ASSERT_TRUE(mpEffect->IsTechniqueSupported(3));

    const Image three = DrawQuad(0);
    const Image two = DrawQuad(3);
    ASSERT_EQ(three.width, static_cast<UINT>(kSize));
    ASSERT_EQ(three.height, static_cast<UINT>(kSize));
    ASSERT_EQ(two.width, three.width);
    ASSERT_EQ(two.height, three.height);
    // Pixels at the quad's edges, on both sides of every texel edge, and within texels.
    for (const Image *image : {&three, &two}) {
        SCOPED_TRACE(image == &three ? "technique 0" : "technique 3");
        for (int y : {0, 7, 8, 13, 19, 20, 31, 32, 44, 55, 56, 63})
            for (int x : {0, 7, 8, 14, 19, 20, 31, 32, 43, 44, 55, 56, 63})
                ExpectComputedPixel(*image, x, y);
    }
    // The two techniques agree everywhere.
    int differing = 0;
    for (size_t i = 0; i < three.rgba.size(); ++i)
        if (std::abs(static_cast<int>(three.rgba[i]) - static_cast<int>(two.rgba[i])) > 1)
            ++differing;
    EXPECT_EQ(differing, 0);
    EXPECT_TRUE(MatchesGolden(three, "effect_textured_quad"));
}

} // namespace
