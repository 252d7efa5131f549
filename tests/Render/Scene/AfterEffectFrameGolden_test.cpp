// A frame drawn through the after-effect path on Mesa's llvmpipe, with the render device's entries
// installed (so buckets draw their quad passes on the real screen quad): test render objects draw
// coloured quads through DrawWithoutEffect into the scene picture (slot 0), a picture-in-picture
// viewport draws its own objects in its rectangle of the same picture, "FX_Color" (made by the
// effect packer) tints the picture into the back buffer, and with the forced 16:9 aspect the
// letterbox bars are cleared after it. Each frame is compared with its golden PNG and at pixels
// worked out here from the rectangles, the background colour and the tint.
//
// The objects draw in a bottom-up space of kSpaceW x kSpaceH units that fills the viewport they
// are drawn in (the whole fitted picture, or the picture-in-picture rectangle). Pixel centres sit
// on integer coordinates, so the pixels checked stay a pixel away from every edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Math/Color.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/LinearHeap.h"
#include "Render/RenderEntries.h"
#include "Render/Scene/K7RenderBucket.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/RenderGlobalParams.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Render/Scene/RenderObject_Viewport.h"
#include "Render/Scene/ScreenQuads.h"
#include "Scene/Camera.h"
#include "tests/Render/Device/AfterEffectTestSupport.h"
#include "tests/Render/Device/EffectTestSupport.h"

using namespace effect_test;
using namespace graphics_test;

namespace {

constexpr float kSpaceW = 256.0f, kSpaceH = 144.0f;
constexpr int kBackground[3] = {51, 102, 153};
constexpr float kTint[3] = {1.0f, 0.6f, 0.2f};
constexpr float kOpacity = 0.25f;
constexpr int kColorEffectType = 41;

struct Rgb {
    int r, g, b;
};

// A quad in the objects' space: lower-left corner and size, bottom-up.
struct SpaceQuad {
    float x, y, w, h;
};

// A render object that draws one coloured quad in render pass 3 (its base Render puts it in
// passes 3 and 10) through DrawWithoutEffect, with the shared white texture.
class QuadObject : public RenderObjectInterface {
public:
    QuadObject(K7Texture *white, SpaceQuad quad, Rgb colour)
        : RenderObjectInterface(nullptr), mpWhite(white), mQuad(quad), mColour(colour) {}
    void DrawWithoutEffect(int32_t pass) override {
        if (pass != 3)
            return;
        ++mDraws;
        DrawTexturedQuad(mpWhite, Vector2(kSpaceW, kSpaceH), Vector3(mQuad.x, mQuad.y, 0), Vector3(mQuad.w, mQuad.h, 1),
                         Color(mColour.r / 255.0f, mColour.g / 255.0f, mColour.b / 255.0f, 1.0f),
                         RenderDevice::kBlendNormal);
    }
    int mDraws = 0;

private:
    K7Texture *mpWhite;
    SpaceQuad mQuad;
    Rgb mColour;
};

// The colour FX_Color makes of an 8-bit picture colour: lerp(picture, tint, opacity).
Rgb Tinted(Rgb source) {
    auto channel = [](int s, float tint) {
        return static_cast<int>(std::lround((kOpacity * tint + (1.0 - kOpacity) * s / 255.0) * 255.0));
    };
    return {channel(source.r, kTint[0]), channel(source.g, kTint[1]), channel(source.b, kTint[2])};
}

class AfterEffectFrameGolden : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        UseLlvmpipe();
        std::string manifest = "effect Text\ntechnique 0\n" + TexturedPass(3) + "technique 3\n" + TexturedPass(2);
        for (const std::string &name : AfterEffectTypeNames())
            manifest += name == "FX_Color" ? ColorAfterEffectManifest() : AfterEffectManifest(name);
        WriteEffects(manifest);
        InstallRenderDeviceEntries();
    }
    void TearDown() override {
        RemoveRenderDeviceEntries();
        RenderDevice::DestroyAfterEffects();
        RenderGlobalParams::ResetScreenEffects();
        RenderFrameHeap::Reset();
        Camera::DeleteFixedCameras();
        mWhite.reset();
        EffectTest::TearDown();
    }

    // The device on a width x height back buffer with the after effects, the tint and the
    // background colour set, and the white texture of the objects.
    void StartFrame(int width, int height) {
        ASSERT_TRUE(Start(width, height));
        ASSERT_TRUE(RenderDevice::HasSlotTable());
        ASSERT_TRUE(RenderDevice::InitAfterEffects());
        RenderGlobalParams::ScreenEffects &screen = RenderGlobalParams::GetScreenEffects();
        screen.mColorFilter = Color(kTint[0], kTint[1], kTint[2], 1.0f);
        screen.mColorFilterOpacity = kOpacity;
        RenderDevice::GetState().mClearColor =
            Color((kBackground[0] + 0.25f) / 255.0f, (kBackground[1] + 0.25f) / 255.0f, (kBackground[2] + 0.25f) / 255.0f, 0.0f);
        mWhite = std::make_unique<K7Texture>();
        FillTexture(*mWhite, 1, 1, {0xFFFFFFFFu});
    }

    // The objects' instances in a manager, sorted as the scene sorts its passes.
    static void Submit(K7RenderInstManager &manager, std::vector<QuadObject *> objects, bool viewport) {
        RenderObjectContext context;
        context.mpManager = &manager;
        context.mPassMask = (1u << 0) | (1u << 3) | (1u << 10);
        context.mbViewport = viewport;
        for (QuadObject *object : objects)
            object->Render(context);
        manager.SortPasses(context.mPassMask);
    }

    // The scene picture: the scene's passes 0, 3 and 10 into slot 0 over the background (alpha
    // 0.5) and depth, then each viewport's passes in its rectangle of the same picture; then the
    // picture is made readable, the colour tree runs with its last pass into the back buffer,
    // and the letterbox bars are cleared.
    void DrawFrame(K7RenderInstManager &scene, const std::vector<std::pair<K7RenderInstManager *, RenderViewport>> &viewports) {
        ASSERT_TRUE(RenderDevice::EnsureSlotTarget(0));
        RenderDevice::BeginSlotsFrame();
        ASSERT_TRUE(RenderDevice::QueueAfterEffect(kColorEffectType, false));
        ASSERT_TRUE(RenderDevice::BuildPassRecords());
        ASSERT_TRUE(RenderDevice::BeginScene());
        const Color &bg = RenderDevice::GetState().mClearColor;
        {
            K7RenderBucket bucket(RenderDevice::GetSlotTexture(0), false, nullptr);
            bucket.SetClearColor(Color(bg.r, bg.g, bg.b, 0.5f));
            bucket.mbClearDepth = true;
            bucket.AddManagerPass(&scene).AddPass(0).AddPass(3).AddPass(10);
            EXPECT_TRUE(bucket.Render(viewports.empty()));
        }
        for (size_t i = 0; i < viewports.size(); ++i) {
            K7RenderBucket bucket(RenderDevice::GetSlotTexture(0), false, &viewports[i].second);
            bucket.SetClearColor(Color(bg.r, bg.g, bg.b, 0.5f));
            bucket.mbClearDepth = true;
            bucket.AddManagerPass(viewports[i].first).AddPass(0).AddPass(3).AddPass(10);
            EXPECT_TRUE(bucket.Render(i + 1 == viewports.size()));
        }
        RenderDevice::GetSlot(0).mbRendered = true;
        RenderDevice::EndScene();
        RenderDevice::SetFitToAspect(false);
        RenderDevice::SwapSlot0();
        ASSERT_TRUE(RenderDevice::BeginScene());
        bool writesScene = false;
        EXPECT_TRUE(RenderDevice::ExecuteSceneAfterEffect(0, true, writesScene));
        EXPECT_TRUE(writesScene);
        RenderDevice::SwapSlot0If(writesScene);
        RenderDevice::ReleaseIntermediateSlots(false);
        RenderDevice::EndScene();
        RenderDevice::ClearLetterboxBars();
        RenderDevice::SetFitToAspect(true);
        RenderDevice::EndSlotsFrame();
        RenderDevice::DestroyPassRecords();
    }

    static void ExpectPixel(const Image &image, int x, int y, Rgb expected, int tolerance = 2) {
        const uint8_t *p = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
        EXPECT_NEAR(p[0], expected.r, tolerance) << "red at " << x << "," << y;
        EXPECT_NEAR(p[1], expected.g, tolerance) << "green at " << x << "," << y;
        EXPECT_NEAR(p[2], expected.b, tolerance) << "blue at " << x << "," << y;
    }

    std::unique_ptr<K7Texture> mWhite;
};

constexpr Rgb kRed{220, 40, 30};
constexpr Rgb kGreen{30, 200, 60};
constexpr Rgb kNavy{20, 30, 90};
constexpr Rgb kBg{kBackground[0], kBackground[1], kBackground[2]};

TEST_F(AfterEffectFrameGolden, TheColourEffectTintsTheSceneAndItsPictureInPictureViewport) {
    StartFrame(256, 144);
    // The scene's red quad: columns 32..95, rows 144 - 96 = 48 .. 111 of the picture.
    QuadObject red(mWhite.get(), SpaceQuad{32, 32, 64, 64}, kRed);
    // The viewport's view: a navy quad over its whole space, a green one inset above it (the
    // higher render layer draws later in the sorted pass).
    QuadObject navy(mWhite.get(), SpaceQuad{0, 0, 256, 144}, kNavy);
    QuadObject green(mWhite.get(), SpaceQuad{32, 36, 128, 72}, kGreen);
    green.SetRenderLayer(1);
    K7RenderInstManager scene, pip;
    Submit(scene, {&red}, false);
    Submit(pip, {&green, &navy}, true);
    // Relative (0.5, 0.5) and (0.25, 0.25) of 256 x 144: x 128, y 72, 64 x 36.
    RenderObject_Viewport module(nullptr);
    module.mViewportOrigin = Vector2(0.5f, 0.5f);
    module.mViewportSize = Vector2(0.25f, 0.25f);
    module.mbViewportRelative = true;
    RenderViewport rect;
    module.GetViewportRect(rect);
    ASSERT_EQ(rect.mX, 128);
    ASSERT_EQ(rect.mY, 72);
    ASSERT_EQ(rect.mWidth, 64);
    ASSERT_EQ(rect.mHeight, 36);

    DrawFrame(scene, {{&pip, rect}});
    EXPECT_EQ(red.mDraws, 1);
    EXPECT_EQ(green.mDraws, 1);
    EXPECT_EQ(navy.mDraws, 1);
    const Image image = ReadBackBuffer(RenderDevice::GetDevice());
    ASSERT_EQ(image.width, 256u);
    ASSERT_EQ(image.height, 144u);
    // The viewport (columns 128..191 of rows 72..107) shows its space at a quarter of the size:
    // navy, with the green quad over columns 128 + 32 / 4 = 136 .. 167 and rows
    // 72 + (144 - 108) / 4 = 81 .. 98. The red quad stays outside it.
    auto expected = [](int x, int y) {
        if (x >= 128 && x < 192 && y >= 72 && y < 108)
            return x >= 136 && x < 168 && y >= 81 && y < 99 ? kGreen : kNavy;
        if (x >= 32 && x < 96 && y >= 48 && y < 112)
            return kRed;
        return kBg;
    };
    for (int y : {1, 30, 49, 70, 74, 79, 82, 90, 97, 100, 106, 110, 113, 142})
        for (int x : {1, 33, 60, 94, 97, 126, 130, 134, 137, 150, 166, 169, 190, 194, 254})
            ExpectPixel(image, x, y, Tinted(expected(x, y)));
    EXPECT_TRUE(MatchesGolden(image, "after_effect_frame_pip_color"));
}

TEST_F(AfterEffectFrameGolden, TheLetterboxBarsAreClearedAfterTheAfterEffects) {
    // 256 x 192 fitted to 16:9: 256 x 144 from row (192 - 144) / 2 = 24; bars of rows 0..23 and
    // 168..191.
    StartFrame(256, 192);
    RenderDevice::SetForceAspectRatio(true);
    QuadObject red(mWhite.get(), SpaceQuad{32, 32, 64, 64}, kRed);
    K7RenderInstManager scene;
    Submit(scene, {&red}, false);
    DrawFrame(scene, {});
    EXPECT_EQ(red.mDraws, 1);
    const Image image = ReadBackBuffer(RenderDevice::GetDevice());
    ASSERT_EQ(image.width, 256u);
    ASSERT_EQ(image.height, 192u);
    // In the fitted picture the red quad covers rows 24 + 48 .. 24 + 111.
    for (int y : {0, 12, 23, 25, 70, 73, 100, 134, 137, 166, 168, 180, 191})
        for (int x : {1, 33, 94, 97, 200, 254}) {
            if (y < 24 || y >= 168)
                ExpectPixel(image, x, y, Rgb{0, 0, 0}, 0);
            else if (x >= 32 && x < 96 && y >= 72 && y < 136)
                ExpectPixel(image, x, y, Tinted(kRed));
            else
                ExpectPixel(image, x, y, Tinted(kBg));
        }
    EXPECT_TRUE(MatchesGolden(image, "after_effect_frame_letterbox"));
}

} // namespace
