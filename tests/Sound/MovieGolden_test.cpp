// A movie frame drawn through the demo's "Movie" effect on Mesa's llvmpipe: a movie player plays
// the movie tool's 64 x 48 bars (5 frames per second) from the game's data folder on the frame
// clock up to frame 3, and a quad covering the 64 x 64 target is drawn with the textures block
// bound to the player (its Y, Cr and Cb planes at samplers 0 to 2). The expected pixels come from
// the movie tool's bar colours: frame 3 shows bar colour (b + 2) mod 8 in bar b across the top
// 32 rows and the frame number 3 in binary below (blocks 0 and 1 white, the rest black).
// Pixels are compared away from the bar edges, where filtering and the chroma's half resolution
// mix neighbours.
// The same movie with alpha, drawn with alpha blending over a blue target: its alpha plane (bound
// in the diffuse slot, sampler 3) weighs each pixel against what is behind, bar b of frame 3
// having the alpha of bar colour (b + 2) mod 8, the blocks opaque.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "Core/Timer.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Scene/K7EffectTexturesInterface.h"
#include "Sound/MoviePlayer.h"
#include "tests/Render/Device/EffectTestSupport.h"
#include "tools/movie-tool/MovieWriter.h"

using namespace effect_test;
using namespace graphics_test;

namespace {

constexpr int kSize = 64;

uint32_t gClockMs = 0;
uint32_t ReadClock() { return gClockMs; }
bool NotSuspended() { return false; }

movie_tool::MovieRecipe Recipe() {
    movie_tool::MovieRecipe recipe;
    recipe.width = 64;
    recipe.height = 48;
    recipe.fpsNumerator = 5;
    recipe.frames = 10;
    recipe.sound = false;
    return recipe;
}

// Calls `check` (target pixel px, py; movie pixel x, y) for the target pixels the tests compare:
// each shows movie pixel (px + 0.5, (py + 0.5) x 48 / 64), taken away from bar edges (chroma spans
// 2 movie pixels, filtering 1 more) and from the line between the bars and the blocks. Answers
// how many were compared.
template <class Check> int ForComparedPixels(const movie_tool::MovieRecipe &recipe, Check &&check) {
    int compared = 0;
    for (int py = 0; py < kSize; ++py)
        for (int px = 0; px < kSize; ++px) {
            const double x = px + 0.5, y = (py + 0.5) * 48.0 / 64.0;
            const double inBar = std::fmod(x, 8.0);
            if (inBar < 2.5 || inBar > 5.5 || std::fabs(y - movie_tool::BarsHeight(recipe)) < 3.0)
                continue;
            check(px, py, int(x), int(y));
            ++compared;
        }
    return compared;
}

class MovieGolden : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        UseLlvmpipe();
        ASSERT_TRUE(Start(kSize, kSize));
        RenderDevice::GetState().mbGammaCorrect = false;
        gClockMs = 5000;
        FrameTimer::Get() = FrameTimer(&ReadClock, &NotSuspended);
        FrameTimer::Get().Start();
    }
    void TearDown() override {
        mpBinary.reset();
        FrameTimer::Get() = FrameTimer();
        EffectTest::TearDown();
    }
    // The demo's movie effect, from its own shader sources; the movie of `recipe` in the game's
    // data folder played to frame 3 on the frame clock by `player`; a quad over the whole target
    // drawn through the effect with the textures block bound to the player, over `background`
    // (alpha-blended when `blend`), read back into `image`.
    void DrawFrameThree(const movie_tool::MovieRecipe &recipe, MoviePlayer &player, bool blend, const Color &background,
                        Image &image) {
        std::vector<std::unique_ptr<K7EffectBinary>> binaries;
        std::string error;
        ASSERT_TRUE(effect_pack::ParseManifest("effect Movie\ntechnique 0\npass\nstreams 0x3\n"
                                               "vs transform.vs3.asm\nps movie.ps3.asm\n"
                                               "vertex sWorldViewProjectionMatrix 0\npixel Sampler_sMovieTex0 0\n"
                                               "pixel Sampler_sMovieTex1 1\npixel Sampler_sMovieTex2 2\n"
                                               "pixel Sampler_sDiffuseMap 3\n",
                                               std::filesystem::path(ENGINE_SOURCE_DIR) / "demo" / "effects", binaries,
                                               error))
            << error;
        ASSERT_EQ(binaries.size(), 1u);
        mpBinary = std::move(binaries.front());
        K7Effect *effect = mpBinary->GetEffect();
        ASSERT_NE(effect, nullptr);

        const std::vector<uint8_t> movie = movie_tool::WriteMovie(recipe);
        ASSERT_FALSE(movie.empty());
        {
            std::ofstream out(DataFolder() / "bars.ogv", std::ios::binary);
            out.write(reinterpret_cast<const char *>(movie.data()), std::streamsize(movie.size()));
        }
        player.SetPlaying(true);
        player.SetMovieName(String("bars.ogv"));
        for (int k = 1; k <= 3; ++k) {
            if (k > 1)
                gClockMs += 200;
            FrameTimer::Get().Update();
            player.Update();
        }
        ASSERT_NE(player.GetMovie(), nullptr);
        ASSERT_EQ(player.GetMovie()->FrameNum, 3u);
        ASSERT_TRUE(player.HasFrame());
        ASSERT_EQ(player.GetAlphaPlane() != nullptr, recipe.alpha);

        // A quad over the whole target: positions in clip space, the movie's top at the top.
        const float quad[4][5] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {1, -1, 0.5f, 1, 1}, {-1, -1, 0.5f, 0, 1}};
        K7VertexBuffer vertices;
        FillVertexBuffer(vertices, quad, 4, 20, {{0, 0, 3}, {1, 12, 2}});
        K7IndexBuffer indices;
        FillIndexBuffer(indices, {0, 1, 2, 0, 2, 3});
        TestBlock matrices({MatrixValue(37, kIdentity)});
        K7EffectTexturesInterface textures;
        textures.SetMovie(&player);
        textures.ComputeStateHash();
        K7RenderInst draw;
        draw.mRenderState.SetField(K7RenderStateBlock::eCullMode, D3DCULL_NONE);
        if (blend)
            draw.mRenderState.SetBlendMode(K7RenderStateBlock::eAlpha, false);
        draw.mpParameters[K7EffectParameterInterface::eMatrices] = &matrices;
        draw.mpParameters[K7EffectParameterInterface::eTextures] = &textures;
        K7RenderInst::VertexBufferLink link{&vertices, nullptr};
        draw.AddVertexBuffer(link);
        K7RenderInst::Range range{0, 2, 4, nullptr};
        draw.AddRange(range);
        draw.mpIndexBuffer = &indices;
        draw.mMinIndex = 0;
        draw.mMaxIndex = 3;

        RenderDevice::ClearBackBuffer();
        RenderDevice::ClearColor(false, background);
        RenderDevice::ClearDepthFull();
        ASSERT_TRUE(RenderDevice::BeginScene());
        ASSERT_EQ(effect->BeginTechnique(0), 1);
        effect->BeginPass(0);
        effect->Draw(draw);
        effect->EndPassAndResetParameters();
        effect->EndTechnique();
        RenderDevice::EndScene();
        image = ReadBackBuffer(RenderDevice::GetDevice());
    }

    std::unique_ptr<K7EffectBinary> mpBinary;
};

TEST_F(MovieGolden, FrameThreeOfTheBarsThroughTheDemosMovieEffect) {
    // The demo's movie effect, from its own shader sources.
    MoviePlayer player;
    Image image;
    ASSERT_NO_FATAL_FAILURE(DrawFrameThree(Recipe(), player, false, Color(0.0f, 0.0f, 0.0f, 1.0f), image));
    ASSERT_EQ(image.width, static_cast<UINT>(kSize));

    const movie_tool::MovieRecipe recipe = Recipe();
    const int checked = ForComparedPixels(recipe, [&](int px, int py, int x, int y) {
        const movie_tool::Rgb want = movie_tool::PixelColour(recipe, 3, x, y);
        const uint8_t *p = image.At(static_cast<UINT>(px), static_cast<UINT>(py));
        EXPECT_NEAR(p[0], want.r, 2) << px << "," << py;
        EXPECT_NEAR(p[1], want.g, 2) << px << "," << py;
        EXPECT_NEAR(p[2], want.b, 2) << px << "," << py;
    });
    EXPECT_GT(checked, 1000);
    EXPECT_TRUE(MatchesGolden(image, "movie_frame3"));
    player.Close();
}

TEST_F(MovieGolden, FrameThreeWithAlphaBlendsOverWhatIsBehind) {
    movie_tool::MovieRecipe recipe = Recipe();
    recipe.alpha = true;
    MoviePlayer player;
    Image image;
    // Blue behind.
    ASSERT_NO_FATAL_FAILURE(DrawFrameThree(recipe, player, true, Color(0.0f, 0.0f, 1.0f, 1.0f), image));
    ASSERT_EQ(image.width, static_cast<UINT>(kSize));

    // The movie's pixel weighed by its alpha a over blue: colour x a + (0, 0, 255) x (1 - a).
    int translucent = 0;
    const int checked = ForComparedPixels(recipe, [&](int px, int py, int x, int y) {
        const movie_tool::Rgb colour = movie_tool::PixelColour(recipe, 3, x, y);
        const double a = movie_tool::PixelAlpha(recipe, 3, x, y) / 255.0;
        const double want[3] = {colour.r * a, colour.g * a, colour.b * a + 255.0 * (1.0 - a)};
        const uint8_t *p = image.At(static_cast<UINT>(px), static_cast<UINT>(py));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], want[c], 3.0) << px << "," << py << " channel " << c;
        translucent += a < 0.99 ? 1 : 0;
    });
    EXPECT_GT(checked, 1000);
    EXPECT_GT(translucent, 500) << "the bars are translucent";
    EXPECT_TRUE(MatchesGolden(image, "movie_alpha_frame3"));
    player.Close();
}

} // namespace
