// The courtyard's title drawn whole: the engine runs in this process on the demo's packed data,
// off-screen on llvmpipe. The courtyard's thread gives the text agent "title" line 1 of the current
// language database; the key L's function switches the database to German and the title follows.
// Each frame is compared with its golden PNG, and every pixel around the title with a picture
// worked out here from the font's texels ("demo_sans.font", as font-tool baked it) and the title's
// place: centred on the reference screen of the window's size, hanging from its anchor, which lies
// above the view, so confined to the top edge (its height counted 0.001 of the screen per glyph
// unit). The picture is made the way the graphics layer's rules draw it: a pixel's centre lies on
// its whole coordinates, a texel's centre half a texel in, and the font's pages are filtered
// linearly; the shadow (two pixels right and down, in the shadow colour) under the text (in the
// text colour) over the plain background. The after-effect path reads that picture twice on its
// way to the back buffer, each time at the pixel's centre, half way between four pixels of what it
// reads (the demo's full-screen passes take no half-texel step), and lays the warm tint over it.
// The title's box is compared whole, within 4 of 255 a channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Animation/AnimationSubsystem.h"
#include "GameApp/SaveGame.h"
#include "Language/Font.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Movement/MovementSubsystem.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Render/Demo/DemoTestSupport.h"

using namespace graphics_test;

namespace {

// The tint the colour effect lays over the picture: tint x opacity + colour x (1 - opacity).
constexpr double kTint[3] = {1.0, 0.6, 0.2}, kOpacity = 0.25;
// The weights of three neighbouring scene pixels (on each axis) in a screen pixel after two reads
// half way between pixels.
constexpr double kTwoReads[3] = {0.25, 0.5, 0.25};

class DemoTitle : public demo_test::DemoFixture {
protected:
    DemoTitle() : DemoFixture(D3D9BackendKind::OpenGLHeadless) {}
    void SetUp() override {
        DemoFixture::SetUp();
        InstallSceneSubsystem();
        InstallAnimationSubsystem();
        InstallMovementSubsystem();
        SaveGame::InstallEngineEntries();
        InstallScriptFunctionLibrary();
        InstallLanguageSubsystem();
    }
    void TearDown() override {
        LanguageDatabase::ReleaseCurrent();
        DemoFixture::TearDown();
    }

    // The frame as it is presented once the pointer's cursor is hidden.
    static Image NextFrame() {
        if (Cursor *cursor = Cursor::GetFirst())
            cursor->SetVisible(false);
        GameEngine::Loop();
        return PresentedFrame();
    }

    // Checks the title's pixels of `shot` against the picture worked out from the font; answers the
    // number of pixels compared.
    int CheckTitle(const Image &shot, const std::string &line);
};

// The alpha of a page's texel (0 outside the page).
int Alpha(const std::vector<uint8_t> &page, int width, int height, int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    return page[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4 + 3];
}

int DemoTitle::CheckTitle(const Image &shot, const std::string &line) {
    Agent *title = Agent::FindAgent(Symbol("title"));
    EXPECT_NE(title, nullptr);
    if (title == nullptr)
        return 0;
    RenderObject_Text *text = title->mpNode->GetObjData<RenderObject_Text>(Symbol(), false);
    EXPECT_NE(text, nullptr);
    if (text == nullptr)
        return 0;
    EXPECT_EQ(std::string(text->mText.c_str(), text->mText.size()), line);
    EXPECT_EQ(std::string(text->mhFont.GetObjectName().c_str()), "demo_sans.font");
    Font *font = text->mhFont.GetObject();
    EXPECT_NE(font, nullptr);
    if (font == nullptr || font->GetPageCount() < 1)
        return 0;

    // The place, worked out from the glyphs: the line's width, its pen start (centred) and the
    // anchor's place on the screen, confined to the top (a line's height counts negative).
    float width = 0.0f;
    for (char c : line)
        width += font->GetGlyph(static_cast<unsigned char>(c)).mWidth;
    const float height = font->mHeight;
    Camera *camera = title->GetCamera();
    EXPECT_NE(camera, nullptr);
    if (camera == nullptr)
        return 0;
    const Vector3 projected = camera->WorldToScreenPos(title->GetWorldPosition());
    float sy = 1.0f - projected.y;
    const float h = -height * 0.001f * 0.5f;
    sy = std::min(std::max(sy, h + 0.025f), 0.975f - h);
    float sx = projected.x;
    sx = std::min(std::max(sx, 0.5f * width * 0.001f + 0.025f), 0.975f - 0.5f * width * 0.001f);
    const double left = 800.0 * sx - width * 0.5; // the pen's start, in pixels
    const double top = 450.0 - 450.0 * sy;       // the line's top, in rows from the top
    const double shadowStep = text->mShadowHeight;

    std::vector<std::vector<uint8_t>> pages;
    for (int32_t p = 0; p < font->GetPageCount(); ++p) {
        std::vector<uint8_t> bytes;
        IDirect3DTexture9 *t = font->mTexturePages[p].GetD3DTexture();
        EXPECT_NE(t, nullptr);
        if (t == nullptr)
            return 0;
        t->Device()->ReadSurfaceBytes(t->LevelSurface(0), bytes);
        pages.push_back(bytes);
    }
    const int pageWidth = static_cast<int>(font->mTexturePages[0].mWidth);
    const int pageHeight = static_cast<int>(font->mTexturePages[0].mHeight);

    // The coverage of the text at a scene pixel's centre (x, y), the line's pen starting at `pen`
    // and its top at `row`: the glyph whose quad holds the centre, its page read linearly at the
    // centre's place in the cell (texel centres half a texel in).
    // Quad edges are taken on the rasteriser's grid of 1/256 pixel; a centre on a left or top edge is
    // inside, one on a right or bottom edge outside.
    auto grid = [](double v) { return std::round(v * 256.0) / 256.0; };
    auto coverage = [&](double x, double y, double pen, double row) {
        if (y < grid(row) || y >= grid(row + height))
            return 0.0;
        double at = pen;
        for (char c : line) {
            const Font::GlyphInfo &g = font->GetGlyph(static_cast<unsigned char>(c));
            if (x >= grid(at) && x < grid(at + g.mWidth)) {
                if (c == ' ')
                    return 0.0;
                const double u = g.mGlyph.left * pageWidth + (x - at) - 0.5;
                const double v = g.mGlyph.top * pageHeight + (y - row) - 0.5;
                const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
                const double fu = u - u0, fv = v - v0;
                const std::vector<uint8_t> &page = pages[static_cast<size_t>(g.mTexturePage)];
                const double a = Alpha(page, pageWidth, pageHeight, u0, v0) * (1 - fu) * (1 - fv) +
                                 Alpha(page, pageWidth, pageHeight, u0 + 1, v0) * fu * (1 - fv) +
                                 Alpha(page, pageWidth, pageHeight, u0, v0 + 1) * (1 - fu) * fv +
                                 Alpha(page, pageWidth, pageHeight, u0 + 1, v0 + 1) * fu * fv;
                return a / 255.0;
            }
            at += g.mWidth;
        }
        return 0.0;
    };
    // The background above the courtyard, before the tint: a plain pixel left of the title.
    double background[3];
    for (int c = 0; c < 3; ++c)
        background[c] = (shot.At(4, 4)[c] - kOpacity * kTint[c] * 255.0) / (1.0 - kOpacity);
    // A scene pixel: the shadow over the background, the text over both.
    const double textRgb[3] = {text->mColor.r, text->mColor.g, text->mColor.b};
    const double shadowRgb[3] = {text->mShadowColor.r, text->mShadowColor.g, text->mShadowColor.b};
    auto scene = [&](int x, int y, int c) {
        const double shadow = coverage(x, y, left + shadowStep, top + shadowStep) * text->mColor.a * text->mShadowColor.a;
        const double glyph = coverage(x, y, left, top) * text->mColor.a;
        const double under = background[c] * (1.0 - shadow) + 255.0 * shadowRgb[c] * shadow;
        return under * (1.0 - glyph) + 255.0 * textRgb[c] * glyph;
    };

    int compared = 0, wrong = 0;
    const int x0 = static_cast<int>(std::floor(left)) - 4, x1 = static_cast<int>(std::ceil(left + width)) + 6;
    const int y0 = std::max(1, static_cast<int>(std::floor(top)) - 4);
    const int y1 = static_cast<int>(std::ceil(top + height)) + 6;
    for (int y = y0; y < y1; ++y)
        for (int x = std::max(1, x0); x < std::min(800, x1); ++x) {
            const uint8_t *p = shot.At(static_cast<UINT>(x), static_cast<UINT>(y));
            for (int c = 0; c < 3; ++c) {
                // Two reads of the picture, each half way between four of its pixels.
                double picture = 0.0;
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i)
                        picture += kTwoReads[i] * kTwoReads[j] * scene(x - 2 + i, y - 2 + j, c);
                const double want = kOpacity * kTint[c] * 255.0 + (1.0 - kOpacity) * picture;
                if (std::abs(p[c] - want) > 4.0 && ++wrong <= 40)
                    ADD_FAILURE() << line << " at " << x << "," << y << " channel " << c << ": " << int(p[c])
                                  << ", worked out " << want;
            }
            ++compared;
        }
    EXPECT_EQ(wrong, 0) << "pixels of the title's box of " << compared;
    return compared;
}

TEST_F(DemoTitle, TheTitleShowsCentredAtTheTopInTheDemosFontInEnglishThenGerman) {
    // The game data folder as the install makes it: the game languages' folders.
    mTree.MakeFolder("data/Localized/english");
    mTree.MakeFolder("data/Localized/german");
    PlaceDemo();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    ScriptManager::SetStartScript("_boot.lua", false);
    ASSERT_NE(OpenCourtyard(), nullptr);
    GameEngine::Loop();
    const Image english = NextFrame();
    ASSERT_EQ(english.width, 800u);
    ASSERT_EQ(english.height, 450u);
    EXPECT_GT(CheckTitle(english, "The Courtyard"), 5000);
    EXPECT_TRUE(MatchesGolden(english, "demo_title_english"));

    // The key L: the German database, and the title follows at once.
    ScriptManager::ExecuteCommand(String("OnLanguageKey({})"));
    EXPECT_EQ(std::string(LanguageDatabase::GetCurrentHandle().GetObjectName().c_str()), "german.langdb");
    const Image german = NextFrame();
    EXPECT_GT(CheckTitle(german, "Der Innenhof"), 5000);
    EXPECT_TRUE(MatchesGolden(german, "demo_title_german"));

    // And back.
    ScriptManager::ExecuteCommand(String("OnLanguageKey({})"));
    EXPECT_EQ(std::string(LanguageDatabase::GetCurrentHandle().GetObjectName().c_str()), "english.langdb");
    EXPECT_GT(CheckTitle(NextFrame(), "The Courtyard"), 5000);
}

} // namespace
