// Frames drawn by the frame drivers on Mesa's llvmpipe, with the render device's entries
// installed (so buckets draw their quad passes on the real screen quad). Test render objects of
// in-memory scenes draw coloured quads through DrawWithoutEffect: the full driver draws them into
// the scene picture (slot 0), a picture-in-picture viewport draws its own objects in its
// rectangle of the same picture, and "FX_Color" (made by the effect packer) tints the picture
// into the back buffer; with the forced 16:9 aspect the letterbox bars are cleared after it; the
// simple driver draws a scene into the reduced frame buffer of half the size and stretches it
// over the screen. Each frame is compared with its golden PNG and at pixels worked out here from
// the rectangles, the background colour and the tint.
//
// The objects draw in a bottom-up space of kSpaceW x kSpaceH units that fills the viewport they
// are drawn in (the whole fitted picture, or the picture-in-picture rectangle). Pixel centres sit
// on integer coordinates, so the pixels checked stay a pixel away from every edge (two from the
// edges of the stretched picture, whose texels are filtered).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Math/Color.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/RenderEntries.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Render/Scene/RenderObject_Viewport.h"
#include "Render/Scene/SceneRenderer.h"
#include "Render/Scene/ScreenQuads.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "tests/Render/Device/AfterEffectTestSupport.h"
#include "tests/Render/Device/EffectTestSupport.h"

using namespace effect_test;
using namespace graphics_test;

namespace {

constexpr float kSpaceW = 256.0f, kSpaceH = 144.0f;
constexpr int kBackground[3] = {51, 102, 153};
constexpr float kAfterEffectTint[3] = {1.0f, 0.6f, 0.2f};
constexpr float kAfterEffectOpacity = 0.25f;

struct Rgb {
    int r, g, b;
};

// A quad in the objects' space: lower-left corner and size, bottom-up.
struct SpaceQuad {
    float x, y, w, h;
};

// A render object that draws one coloured quad in render pass 3 (its base Render puts it in
// passes 3 and 10) through DrawWithoutEffect, with the shared white texture; it notes the size of
// the viewport it draws in.
class QuadObject : public RenderObjectInterface {
public:
    QuadObject(Scene *scene, Agent *agent, K7Texture *white, SpaceQuad quad, Rgb colour)
        : RenderObjectInterface(scene), mpWhite(white), mQuad(quad), mColour(colour) {
        if (agent != nullptr)
            SetAgent(agent);
    }
    void DrawWithoutEffect(int32_t pass) override {
        if (pass != 3)
            return;
        RenderViewport viewport;
        RenderDevice::GetViewport(viewport);
        mViewportSizes.push_back({viewport.mWidth, viewport.mHeight});
        DrawTexturedQuad(mpWhite, Vector2(kSpaceW, kSpaceH), Vector3(mQuad.x, mQuad.y, 0), Vector3(mQuad.w, mQuad.h, 1),
                         Color(mColour.r / 255.0f, mColour.g / 255.0f, mColour.b / 255.0f, 1.0f),
                         RenderDevice::kBlendNormal);
    }
    std::vector<std::pair<int32_t, int32_t>> mViewportSizes;

private:
    K7Texture *mpWhite;
    SpaceQuad mQuad;
    Rgb mColour;
};

// A viewport whose view is its own objects (in no scene's list), added as a scene adds its
// objects to a view.
class QuadViewport : public RenderObject_Viewport {
public:
    QuadViewport(Scene *scene, Agent *agent) : RenderObject_Viewport(scene) { mpAgent = agent; }
    void Prepare(uint32_t passMask) override {
        RenderObjectContext context;
        context.mpManager = &mManager;
        context.mPassMask = passMask;
        context.mbViewport = true;
        for (QuadObject *object : mObjects)
            object->Render(context);
        mManager.SortPasses(passMask);
    }
    std::vector<QuadObject *> mObjects;
};

// The colour FX_Color makes of an 8-bit picture colour: lerp(picture, tint, opacity).
Rgb Tinted(Rgb source) {
    auto channel = [](int s, float tint) {
        return static_cast<int>(std::lround((kAfterEffectOpacity * tint + (1.0 - kAfterEffectOpacity) * s / 255.0) * 255.0));
    };
    return {channel(source.r, kAfterEffectTint[0]), channel(source.g, kAfterEffectTint[1]), channel(source.b, kAfterEffectTint[2])};
}

class AfterEffectFrameGolden : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        UseLlvmpipe();
        std::string manifest = "effect Text\ntechnique 0\n" + TexturedPass(3) + "technique 3\n" + TexturedPass(2) +
                               "effect NormalMap3Lights features 0x7F\ntechnique 0\n" + TexturedPass(3) +
                               "technique 6\n" + TexturedPass(3);
        for (const std::string &name : AfterEffectTypeNames())
            manifest += name == "FX_Color" ? ColorAfterEffectManifest() : AfterEffectManifest(name);
        WriteEffects(manifest);
        InstallRenderDeviceEntries();
        RenderGlobalParams::ResetAfterEffectSettings();
        RenderGlobalParams::ResetScreenEffects();
        RenderDevice::SetAfterEffectsEnabled(true);
        RenderDevice::SetSelectDimAmount(0.0f);
    }
    void TearDown() override {
        for (auto &scene : mScenes)
            if (Scene::GetOpenScenes().Contains(scene.get()))
                Scene::GetOpenScenes().Remove(scene.get());
        mViewports.clear();
        mObjects.clear();
        mScenes.clear();
        mCameras.clear();
        RemoveRenderDeviceEntries();
        RenderDevice::DestroyAfterEffects();
        RenderDevice::ReleaseSlotTargets();
        RenderGlobalParams::ResetAfterEffectSettings();
        RenderGlobalParams::ResetScreenEffects();
        RenderFrameHeap::Reset();
        Camera::DeleteFixedCameras();
        mWhite.reset();
        EffectTest::TearDown();
    }

    // The device on a width x height back buffer with the after effects, the finest technique,
    // the background colour and the white texture of the objects.
    void StartFrame(int width, int height) {
        ASSERT_NO_FATAL_FAILURE(StartForColourAfterEffect(width, height));
        RenderDevice::GetState().mClearColor = Color((kBackground[0] + 0.25f) / 255.0f, (kBackground[1] + 0.25f) / 255.0f,
                                                     (kBackground[2] + 0.25f) / 255.0f, 0.0f);
        mWhite = std::make_unique<K7Texture>();
        FillTexture(*mWhite, 1, 1, {0xFFFFFFFFu});
    }

    // An open scene with a camera; with after effects, its colour filter is the tint.
    Scene *AddScene(const std::string &name, bool afterEffects) {
        mScenes.push_back(std::make_unique<Scene>());
        Scene *scene = mScenes.back().get();
        scene->mName = String((name + ".scene").c_str());
        scene->mbActive = true;
        scene->mbAfterEffectEnabled = afterEffects;
        scene->mFXColorActive = afterEffects;
        scene->mFXColor = Color(kAfterEffectTint[0], kAfterEffectTint[1], kAfterEffectTint[2], 1.0f);
        scene->mFXColorOpacity = kAfterEffectOpacity;
        mCameras.push_back(std::make_unique<Camera>());
        scene->CreateCameraLayer(String("default"), 0)->SetCamera(mCameras.back().get());
        Scene::GetOpenScenes().AddTail(scene);
        return scene;
    }
    QuadObject *AddObject(Scene *scene, SpaceQuad quad, Rgb colour) {
        Agent *agent = nullptr;
        if (scene != nullptr)
            agent = scene->CreateAgent(String(("object" + std::to_string(mObjects.size())).c_str()),
                                       Handle<PropertySet>(), Vector3(0, 0, 0), Quaternion(), true);
        mObjects.push_back(std::make_unique<QuadObject>(scene, agent, mWhite.get(), quad, colour));
        return mObjects.back().get();
    }
    QuadViewport *AddViewport(Scene *scene, Vector2 origin, Vector2 size) {
        Agent *agent = scene->CreateAgent(String("pip"), Handle<PropertySet>(), Vector3(0, 0, 0), Quaternion(), true);
        mViewports.push_back(std::make_unique<QuadViewport>(scene, agent));
        QuadViewport *viewport = mViewports.back().get();
        viewport->mViewportOrigin = origin;
        viewport->mViewportSize = size;
        viewport->mbViewportRelative = true;
        return viewport;
    }

    static void ExpectPixel(const Image &image, int x, int y, Rgb expected, int tolerance = 2) {
        const uint8_t *p = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
        EXPECT_NEAR(p[0], expected.r, tolerance) << "red at " << x << "," << y;
        EXPECT_NEAR(p[1], expected.g, tolerance) << "green at " << x << "," << y;
        EXPECT_NEAR(p[2], expected.b, tolerance) << "blue at " << x << "," << y;
    }

    std::unique_ptr<K7Texture> mWhite;
    std::vector<std::unique_ptr<Scene>> mScenes;
    std::vector<std::unique_ptr<Camera>> mCameras;
    std::vector<std::unique_ptr<QuadObject>> mObjects;
    std::vector<std::unique_ptr<QuadViewport>> mViewports;
};

constexpr Rgb kRed{220, 40, 30};
constexpr Rgb kGreen{30, 200, 60};
constexpr Rgb kNavy{20, 30, 90};
constexpr Rgb kBg{kBackground[0], kBackground[1], kBackground[2]};

TEST_F(AfterEffectFrameGolden, TheColourEffectTintsTheSceneAndItsPictureInPictureViewport) {
    StartFrame(256, 144);
    Scene *scene = AddScene("yard", true);
    // The scene's red quad: columns 32..95, rows 144 - 96 = 48 .. 111 of the picture.
    QuadObject *red = AddObject(scene, SpaceQuad{32, 32, 64, 64}, kRed);
    // The viewport's view: a navy quad over its whole space, a green one inset above it (the
    // higher render layer draws later in the sorted pass).
    QuadViewport *pip = AddViewport(scene, Vector2(0.5f, 0.5f), Vector2(0.25f, 0.25f));
    QuadObject *navy = AddObject(nullptr, SpaceQuad{0, 0, 256, 144}, kNavy);
    QuadObject *green = AddObject(nullptr, SpaceQuad{32, 36, 128, 72}, kGreen);
    green->SetRenderLayer(1);
    pip->mObjects = {green, navy};
    // Relative (0.5, 0.5) and (0.25, 0.25) of 256 x 144: x 128, y 72, 64 x 36.
    RenderViewport rect;
    pip->GetViewportRect(rect);
    ASSERT_EQ((std::vector<int32_t>{rect.mX, rect.mY, rect.mWidth, rect.mHeight}), (std::vector<int32_t>{128, 72, 64, 36}));

    ASSERT_TRUE(SceneRenderer::RenderWithAfterEffects());
    EXPECT_EQ(red->mViewportSizes, (std::vector<std::pair<int32_t, int32_t>>{{256, 144}}));
    EXPECT_EQ(navy->mViewportSizes, (std::vector<std::pair<int32_t, int32_t>>{{64, 36}}));
    EXPECT_EQ(green->mViewportSizes, (std::vector<std::pair<int32_t, int32_t>>{{64, 36}}));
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
    Scene *scene = AddScene("yard", true);
    QuadObject *red = AddObject(scene, SpaceQuad{32, 32, 64, 64}, kRed);
    ASSERT_TRUE(SceneRenderer::RenderWithAfterEffects());
    EXPECT_EQ(red->mViewportSizes, (std::vector<std::pair<int32_t, int32_t>>{{256, 144}}));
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

TEST_F(AfterEffectFrameGolden, TheHalfSizeFrameBufferIsStretchedOverTheScreen) {
    StartFrame(256, 144);
    mpPrefs->SetKeyValue<bool>(Symbol("Scaled Frame Buffer Enabled"), true);
    Scene *scene = AddScene("yard", false);
    scene->mbFrameBufferScaleOverride = true;
    scene->mFrameBufferScaleFactor = 0.5f;
    QuadObject *red = AddObject(scene, SpaceQuad{32, 32, 64, 64}, kRed);
    QuadObject *green = AddObject(scene, SpaceQuad{160, 16, 64, 96}, kGreen);
    SceneRenderer::RenderScenes(false, false);
    // The objects drew into the 128 x 72 target; it is given back at the end of the frame.
    EXPECT_EQ(red->mViewportSizes, (std::vector<std::pair<int32_t, int32_t>>{{128, 72}}));
    EXPECT_EQ(green->mViewportSizes, (std::vector<std::pair<int32_t, int32_t>>{{128, 72}}));
    EXPECT_FALSE(SceneRenderer::HasFrameBufferScaleTarget());
    const Image image = ReadBackBuffer(RenderDevice::GetDevice());
    ASSERT_EQ(image.width, 256u);
    ASSERT_EQ(image.height, 144u);
    // Stretched twice over: the red quad over columns 32..95 and rows 48..111, the green one
    // over columns 160..223 and rows 144 - 112 = 32 .. 127; untinted (no after effect).
    auto expected = [](int x, int y) {
        if (x >= 32 && x < 96 && y >= 48 && y < 112)
            return kRed;
        if (x >= 160 && x < 224 && y >= 32 && y < 128)
            return kGreen;
        return kBg;
    };
    for (int y : {2, 29, 35, 46, 50, 80, 109, 114, 125, 130, 141})
        for (int x : {2, 29, 34, 60, 93, 98, 157, 162, 200, 221, 226, 253})
            ExpectPixel(image, x, y, expected(x, y));
    EXPECT_TRUE(MatchesGolden(image, "after_effect_frame_half_size"));
}

} // namespace
