// A bucket's pixels on Mesa's llvmpipe: a render pass of two solid quads is drawn by a bucket into
// a 64 x 64 target through the back buffer (the device's render-through-back-buffer switch on),
// the bucket's clear colour behind them; a second bucket on the same target, not finished, clears
// the back buffer white and leaves the target alone; then the target's top-left 48 x 48 texels
// are shown 1:1 as a textured quad over the pixels [8, 56) of a grey back buffer. The frame is
// compared with its golden PNG and at pixels worked out here from the rectangles and colours.
//
// Direct3D 9 puts pixel centres on integer coordinates, so a quad whose edges sit at a - 0.5 and
// b - 0.5 covers the pixels [a, b), and the shown quad samples every texel at its centre.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Scene/K7RenderBucket.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "tests/Render/Device/EffectTestSupport.h"

using namespace effect_test;
using namespace graphics_test;

namespace {

constexpr int kSize = 64;
// The shown quad: pixels [kShowFirst, kShowLast) show texels [0, kShowLast - kShowFirst).
constexpr int kShowFirst = 8;
constexpr int kShowLast = 56;

struct Rect {
    int x0, y0, x1, y1; // pixels [x0, x1) x [y0, y1)
    bool Holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
// In target pixels.
constexpr Rect kBucketRed{4, 4, 20, 28};
constexpr Rect kBucketGreen{28, 12, 44, 36};
constexpr uint8_t kClearBlue = 128; // the bucket's clear colour (0, 0, 128/255)
constexpr uint8_t kGrey = 64;       // the back buffer around the shown quad

// Vertices of a quad over pixels [x0, x1) x [y0, y1) in clip space, with texture coordinates
// from (0, 0) to (u1, v1).
void QuadVertices(float (&quad)[4][5], const Rect &r, float u1, float v1) {
    auto clipX = [](float s) { return s / static_cast<float>(kSize) * 2.0f - 1.0f; };
    auto clipY = [](float s) { return 1.0f - s / static_cast<float>(kSize) * 2.0f; };
    const float x0 = clipX(r.x0 - 0.5f), x1 = clipX(r.x1 - 0.5f), y0 = clipY(r.y0 - 0.5f), y1 = clipY(r.y1 - 0.5f);
    const float vertices[4][5] = {{x0, y0, 0.5f, 0, 0}, {x1, y0, 0.5f, u1, 0}, {x1, y1, 0.5f, u1, v1}, {x0, y1, 0.5f, 0, v1}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j)
            quad[i][j] = vertices[i][j];
}

class BucketGolden : public LlvmpipeEffectTest<kSize> {
protected:
    void TearDown() override {
        RenderDevice::GetState().mbRenderThroughBackBuffer = false;
        RenderFrameHeap::Reset();
        mpBinary.reset();
        LlvmpipeEffectTest::TearDown();
    }
    std::unique_ptr<K7EffectBinary> mpBinary;
};

// The colour expected at back-buffer pixel (x, y).
void ExpectComputedPixel(const Image &image, int x, int y) {
    uint8_t expected[3] = {kGrey, kGrey, kGrey};
    const Rect shown{kShowFirst, kShowFirst, kShowLast, kShowLast};
    if (shown.Holds(x, y)) {
        const int tx = x - kShowFirst, ty = y - kShowFirst;
        if (kBucketRed.Holds(tx, ty)) {
            expected[0] = 255, expected[1] = 0, expected[2] = 0;
        } else if (kBucketGreen.Holds(tx, ty)) {
            expected[0] = 0, expected[1] = 255, expected[2] = 0;
        } else {
            expected[0] = 0, expected[1] = 0, expected[2] = kClearBlue;
        }
    }
    const uint8_t *p = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(p[c], expected[c], 1) << "channel " << c << " at " << x << "," << y;
}

TEST_F(BucketGolden, ABucketDrawnIntoATargetThroughTheBackBufferThenShownAsAQuad) {
    mpBinary = PackOne("effect Simple\ntechnique 0\n" + TexturedPass(3) +
                       "sampler sDiffuseMap Filtered 0\nsampler sDiffuseMap AddressU 0\n"
                       "sampler sDiffuseMap AddressV 0\n");
    ASSERT_NE(mpBinary, nullptr);
    K7Effect *effect = mpBinary->GetEffect();
    ASSERT_NE(effect, nullptr);
    RenderDevice::GetState().mbRenderThroughBackBuffer = true;
    K7RenderTarget *target = RenderDevice::AcquireRenderTarget(kSize, kSize, 5);
    ASSERT_NE(target, nullptr);

    K7Texture white;
    FillTexture(white, 1, 1, {0xFFFFFFFFu});
    K7IndexBuffer indices;
    FillIndexBuffer(indices, {0, 3, 2, 0, 2, 1});
    TestBlock matrices({MatrixValue(37, kIdentity)});
    TestBlock whiteTexture({TextureValue(64, &white)});
    TestBlock red({VectorValue(108, 1, 0, 0, 1)});
    TestBlock green({VectorValue(108, 0, 1, 0, 1)});
    float redQuad[4][5], greenQuad[4][5];
    QuadVertices(redQuad, kBucketRed, 1, 1);
    QuadVertices(greenQuad, kBucketGreen, 1, 1);
    K7VertexBuffer redVertices, greenVertices;
    FillVertexBuffer(redVertices, redQuad, 4, 20, {{0, 0, 3}, {1, 12, 2}});
    FillVertexBuffer(greenVertices, greenQuad, 4, 20, {{0, 0, 3}, {1, 12, 2}});
    K7RenderInstManager manager;
    for (auto [vertices, material] : {std::pair{&redVertices, &red}, std::pair{&greenVertices, &green}}) {
        K7RenderInst *inst = RenderFrameHeap::Get().New<K7RenderInst>();
        inst->mpEffect = effect;
        inst->mpParameters[K7EffectParameterInterface::eMatrices] = &matrices;
        inst->mpParameters[K7EffectParameterInterface::eMaterial] = material;
        inst->mpParameters[K7EffectParameterInterface::eTextures] = &whiteTexture;
        inst->AddVertexStream(vertices);
        inst->SetIndexBuffer(&indices);
        inst->SetVertexRange(0, 3);
        inst->AddDrawRange(D3DPT_TRIANGLELIST, 0, 2);
        manager.AddInst(4, inst);
    }
    manager.SortPass(4);

    ASSERT_TRUE(RenderDevice::BeginScene());
    {
        K7RenderBucket bucket(target, false, nullptr);
        bucket.SetClearColor(Color(0, 0, kClearBlue / 255.0f, 1));
        bucket.mbClearDepth = true;
        bucket.AddManagerPass(&manager).AddPass(4);
        EXPECT_TRUE(bucket.Render(true));
        EXPECT_TRUE(bucket.IsRedirected());
    }
    {
        // Not finished: the back buffer turns white, the target keeps the picture above.
        K7RenderBucket unfinished(target, false, nullptr);
        unfinished.SetClearColor(Color(1, 1, 1, 1));
        unfinished.AddManagerPass(&manager);
        EXPECT_TRUE(unfinished.Render(false));
        EXPECT_TRUE(unfinished.IsRedirected());
    }
    RenderDevice::EndScene();
    const Image white_back = ReadBackBuffer(RenderDevice::GetDevice());
    ASSERT_EQ(white_back.width, static_cast<UINT>(kSize));
    EXPECT_EQ(white_back.At(30, 30)[0], 255);
    EXPECT_EQ(white_back.At(30, 30)[2], 255);

    // The target shown 1:1 on a grey back buffer.
    RenderDevice::SetRenderTarget(RenderDevice::GetBackBufferTarget(), false, false, 0, 0, 0, 0, 0);
    RenderDevice::ClearColor(false, Color(kGrey / 255.0f, kGrey / 255.0f, kGrey / 255.0f, 1));
    RenderDevice::ClearDepthFull();
    float shownQuad[4][5];
    constexpr float kShownTexels = static_cast<float>(kShowLast - kShowFirst) / kSize;
    QuadVertices(shownQuad, Rect{kShowFirst, kShowFirst, kShowLast, kShowLast}, kShownTexels, kShownTexels);
    K7VertexBuffer shownVertices;
    FillVertexBuffer(shownVertices, shownQuad, 4, 20, {{0, 0, 3}, {1, 12, 2}});
    TestBlock plain({VectorValue(108, 1, 1, 1, 1)});
    TestBlock targetTexture({TextureValue(64, &target->mTexture)});
    K7RenderInst shown;
    shown.mpParameters[K7EffectParameterInterface::eMatrices] = &matrices;
    shown.mpParameters[K7EffectParameterInterface::eMaterial] = &plain;
    shown.mpParameters[K7EffectParameterInterface::eTextures] = &targetTexture;
    K7RenderInst::VertexBufferLink link{&shownVertices, nullptr};
    shown.AddVertexBuffer(link);
    K7RenderInst::Range range{0, 2, 4, nullptr};
    shown.AddRange(range);
    shown.SetIndexBuffer(&indices);
    shown.SetVertexRange(0, 3);
    ASSERT_TRUE(RenderDevice::BeginScene());
    effect->BeginTechnique(0);
    effect->BeginPass(0);
    effect->Draw(shown);
    effect->EndPassAndResetParameters();
    effect->EndTechnique();
    RenderDevice::EndScene();
    const Image image = ReadBackBuffer(RenderDevice::GetDevice());
    ASSERT_EQ(image.width, static_cast<UINT>(kSize));
    ASSERT_EQ(image.height, static_cast<UINT>(kSize));
    // Both sides of every edge of the shown quad and of the two rectangles within it.
    for (int y : {0, 7, 8, 11, 12, 19, 20, 35, 36, 43, 44, 55, 56, 63})
        for (int x : {0, 7, 8, 11, 12, 27, 28, 35, 36, 51, 52, 55, 56, 63})
            ExpectComputedPixel(image, x, y);
    EXPECT_TRUE(MatchesGolden(image, "bucket_through_back_buffer"));
    RenderDevice::ReleaseRenderTarget(target);
}

} // namespace
