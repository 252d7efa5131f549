// The courtyard's title drawn whole: the engine runs in this process on the demo's packed data,
// off-screen on llvmpipe. The boot script's courtyard function gives the text agent "title" its
// line; the frame is compared with its golden PNG and at pixels worked out here from the font's
// texels ("demo_sans.font", as font-tool baked it) and the title's layout: centred on the
// reference screen of the window's size, hanging from its anchor, which lies above the view, so
// confined to the top edge (its height counted 0.001 of the screen per glyph unit); where a 5 x 5
// block of the glyph's texels is fully covered the pixel is white, where the text leaves a pixel
// empty and its shadow (two pixels right and down) covers it fully the pixel is black, each under
// the courtyard's warm tint.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Animation/AnimationSubsystem.h"
#include "GameApp/SaveGame.h"
#include "Language/Font.h"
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
    }
};

// Coverage of a glyph's texel (0 outside its cell).
int Coverage(const std::vector<uint8_t> &page, int pageWidth, const Font::GlyphInfo &g, int pageHeight, int tx,
             int ty) {
    const int x0 = static_cast<int>(std::lround(g.mGlyph.left * static_cast<float>(pageWidth)));
    const int y0 = static_cast<int>(std::lround(g.mGlyph.top * static_cast<float>(pageHeight)));
    const int w = static_cast<int>(g.mWidth), h = static_cast<int>(g.mHeight);
    if (tx < 0 || ty < 0 || tx >= w || ty >= h)
        return 0;
    return page[(static_cast<size_t>(y0 + ty) * static_cast<size_t>(pageWidth) + static_cast<size_t>(x0 + tx)) * 4 + 3];
}

TEST_F(DemoTitle, TheTitleShowsCentredAtTheTopInTheDemosFont) {
    PlaceDemo();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    ScriptManager::SetStartScript("_boot.lua", false);
    ASSERT_NE(OpenCourtyard(), nullptr);
    GameEngine::Loop();
    if (Cursor *cursor = Cursor::GetFirst())
        cursor->SetVisible(false);
    GameEngine::Loop();
    const Image shot = PresentedFrame();
    ASSERT_EQ(shot.width, 800u);
    ASSERT_EQ(shot.height, 450u);

    Agent *title = Agent::FindAgent(Symbol("title"));
    ASSERT_NE(title, nullptr);
    RenderObject_Text *text = title->mpNode->GetObjData<RenderObject_Text>(Symbol(), false);
    ASSERT_NE(text, nullptr);
    const std::string line = "Quorvel Engine Demo";
    EXPECT_EQ(std::string(text->mText.c_str()), line);
    Font *font = text->mhFont.GetObject();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(std::string(text->mhFont.GetObjectName().c_str()), "demo_sans.font");

    // The layout, worked out from the glyphs: the line's width, its pen start (centred) and the
    // anchor's place on the screen, confined to the top (a line's height counts negative).
    float width = 0.0f;
    for (char c : line)
        width += font->GetGlyph(c).mWidth;
    const float height = font->mHeight;
    Camera *camera = title->GetCamera();
    ASSERT_NE(camera, nullptr);
    const Vector3 projected = camera->WorldToScreenPos(title->GetWorldPosition());
    float sy = 1.0f - projected.y;
    const float h = -height * 0.001f * 0.5f;
    sy = std::min(std::max(sy, h + 0.025f), 0.975f - h);
    float sx = projected.x;
    sx = std::min(std::max(sx, 0.5f * width * 0.001f + 0.025f), 0.975f - 0.5f * width * 0.001f);
    const float left = 800.0f * sx - width * 0.5f; // the pen's start, in pixels
    const float top = 450.0f - 450.0f * sy;         // the line's top, in rows from the top

    ASSERT_GE(font->GetPageCount(), 1);
    std::vector<std::vector<uint8_t>> pages;
    for (int32_t p = 0; p < font->GetPageCount(); ++p) {
        K7Texture &page = font->mTexturePages[p];
        std::vector<uint8_t> bytes;
        IDirect3DTexture9 *t = page.GetD3DTexture();
        ASSERT_NE(t, nullptr);
        t->Device()->ReadSurfaceBytes(t->LevelSurface(0), bytes);
        pages.push_back(bytes);
    }
    const int pageWidth = static_cast<int>(font->mTexturePages[0].mWidth);
    const int pageHeight = static_cast<int>(font->mTexturePages[0].mHeight);
    // Whether a texel's 5 x 5 block is all covered, or all empty.
    auto block = [&](const Font::GlyphInfo &g, int tx, int ty, int want) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (Coverage(pages[static_cast<size_t>(g.mTexturePage)], pageWidth, g, pageHeight, tx + dx, ty + dy) !=
                    want)
                    return false;
        return true;
    };
    auto expectTinted = [&](int x, int y, double value, const char *what) {
        const uint8_t *p = shot.At(static_cast<UINT>(x), static_cast<UINT>(y));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], kOpacity * kTint[c] * 255.0 + (1.0 - kOpacity) * value, 3.0)
                << what << " at " << x << "," << y << " channel " << c;
    };
    int white = 0, black = 0;
    float pen = left;
    for (char c : line) {
        const Font::GlyphInfo &g = font->GetGlyph(c);
        for (int ty = 2; ty < static_cast<int>(g.mHeight) - 2; ++ty)
            for (int tx = 2; tx < static_cast<int>(g.mWidth) - 2; ++tx) {
                const int x = static_cast<int>(std::floor(pen + static_cast<float>(tx)));
                const int y = static_cast<int>(std::floor(top + static_cast<float>(ty)));
                if (x < 2 || y < 2 || x >= 798 || y >= 448)
                    continue;
                if (block(g, tx, ty, 255) && white < 40) {
                    expectTinted(x, y, 255.0, "text");
                    ++white;
                } else if (block(g, tx, ty, 0) && block(g, tx - 2, ty - 2, 255) && black < 40) {
                    // Empty of the text, fully in its shadow (unless another glyph reaches here).
                    bool otherGlyph = false;
                    float other = left;
                    for (char d : line) {
                        const Font::GlyphInfo &o = font->GetGlyph(d);
                        if (&o != &g || other != pen) {
                            const int ox = x - static_cast<int>(std::floor(other));
                            if (ox >= -3 && ox < static_cast<int>(o.mWidth) + 3)
                                otherGlyph = true;
                        }
                        other += o.mWidth;
                    }
                    if (!otherGlyph) {
                        expectTinted(x, y, 0.0, "shadow");
                        ++black;
                    }
                }
            }
        pen += g.mWidth;
    }
    EXPECT_GT(white, 20);
    EXPECT_GT(black, 5);
    EXPECT_TRUE(MatchesGolden(shot, "demo_title_english"));
}

} // namespace
