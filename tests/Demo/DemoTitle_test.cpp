// The courtyard's title drawn whole: the engine runs in this process on the demo's packed data,
// off-screen on llvmpipe. The courtyard's thread gives the text agent "title" line 1 of the current
// language database; the key L's function switches the database to German and the title (and the
// sign, whose pages are lines of the database too) follows.
// Each frame is compared with its golden PNG, and every pixel around the title with a picture
// worked out here from the font's texels ("demo_sans.font", as font-tool baked it) and the title's
// place: centred on the reference screen of the window's size, hanging from its anchor, which lies
// above the view, so confined to the top edge (its height counted 0.001 of the screen per glyph
// unit). The picture is made the way the graphics layer's rules draw it: a pixel's centre lies on
// its whole coordinates, a texel's centre half a texel in, and the font's pages are filtered
// linearly; the shadow (two pixels right and down, in the shadow colour) under the text (in the
// text colour) over the plain background. The after-effect path reads that picture on its way to
// the back buffer, each read at the centre of the pixel it writes (the demo's full-screen passes
// move their texture coordinates half a texel in), so each screen pixel is its own picture pixel,
// and lays the warm tint over it.
// The title's box is compared whole, within 6 of 255 a channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "GameApp/SaveGame.h"
#include "Language/Font.h"
#include "Language/LanguageResource.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Demo/DemoEngineInstall.h"
#include "tests/Demo/DemoTestSupport.h"
#include "tests/Demo/DemoTextPixels.h"
#include "tests/Render/Text/TextTestSupport.h"

using namespace graphics_test;

namespace {

class DemoTitle : public demo_test::DemoFixture {
protected:
    DemoTitle() : DemoFixture(D3D9BackendKind::OpenGLHeadless) {}
    void SetUp() override {
        DemoFixture::SetUp();
        demo_engine::InstallDemoSubsystems();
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

    static int CheckText(const Image &shot, const std::string &line, const std::string &fontName = "demo_sans.font",
                         int revealed = 1 << 30, bool partialEdges = true) {
        demo_test::TextBox box;
        box.line = line;
        box.fontName = fontName;
        box.revealed = revealed;
        box.partialEdges = partialEdges;
        return demo_test::CheckTextBox(shot, box);
    }
};

// The sign's keys (demo/props/demo_sign.prop.txt): drawn at six tenths of its font's size, its
// line's bottom on the anchor, on an opaque panel of "Text Background Color".
constexpr double kSignScale = 0.6;
constexpr double kSignPanel[3] = {0.3, 0.18, 0.08};

// Checks the pixels of the glyph boxes of the sign's shown line `line` (one line a page) at the
// characters `glyphs` in `shot` against a picture worked out here from the font's texels and the
// sign's place, the way the title's is (tests/Demo/DemoTextPixels.h), at the sign's scale: the
// line centred on the anchor (confined by the width of the text's first line in glyph units), each
// glyph a quad of its advance and height x 0.6 standing on the anchor, its cell of the page read
// linearly (texel centres half a texel in) at a pixel centre's place; over the opaque panel the
// shadow (when on, the shadow height moved) and the text. The glyphs lie inside the line, so every
// pixel compared lies on the panel. Answers the pixels compared and, in
// `inked`, how many of them the glyphs' ink changes from the plain panel by more than a fifth.
int CheckSignGlyphs(const Image &shot, const std::string &line, std::initializer_list<size_t> glyphs, int &inked) {
    inked = 0;
    Agent *agent = Agent::FindAgent(Symbol("sign"));
    EXPECT_NE(agent, nullptr);
    RenderObject_Text *text = agent != nullptr ? agent->mpNode->GetObjData<RenderObject_Text>(Symbol(), false) : nullptr;
    EXPECT_NE(text, nullptr);
    Camera *camera = agent != nullptr ? agent->GetCamera() : nullptr;
    EXPECT_NE(camera, nullptr);
    Font *font = text != nullptr ? text->mhFont.GetObject() : nullptr;
    EXPECT_NE(font, nullptr);
    if (text == nullptr || camera == nullptr || font == nullptr)
        return 0;
    EXPECT_EQ(std::string(text->mhFont.GetObjectName().c_str()), "demo_sans.font");
    const std::string whole(text->mText.c_str(), text->mText.size());
    EXPECT_EQ(whole.substr(0, whole.find('\n')), line) << "the first page is shown";
    auto advance = [&](char c) { return static_cast<double>(font->GetGlyph(static_cast<unsigned char>(c)).mWidth); };

    // The anchor, confined by the first line's width at 0.001 of the screen per glyph unit; the
    // sign stands well inside the screen's height.
    const Vector3 projected = camera->WorldToScreenPos(agent->GetWorldPosition());
    double lineWidth = 0.0;
    for (char c : line)
        lineWidth += advance(c);
    const double w = lineWidth * 0.001;
    const double sx = std::clamp(static_cast<double>(projected.x), 0.5 * w + 0.025, 0.975 - 0.5 * w);
    EXPECT_TRUE(projected.y > 0.1f && projected.y < 0.9f) << projected.y;
    const double anchorX = 800.0 * sx, anchorY = 450.0 * projected.y; // rows from the top

    struct Quad {
        double x, y, w, h; // pixels
        const Font::GlyphInfo *g;
    };
    std::vector<Quad> quads;
    double pen = -lineWidth * 0.5;
    for (char c : line) {
        const Font::GlyphInfo &g = font->GetGlyph(static_cast<unsigned char>(c));
        if (c != ' ')
            quads.push_back({anchorX + pen * kSignScale, anchorY - g.mHeight * kSignScale, g.mWidth * kSignScale,
                             g.mHeight * kSignScale, &g});
        pen += g.mWidth;
    }
    std::vector<std::vector<uint8_t>> pages;
    for (int32_t p = 0; p < font->GetPageCount(); ++p) {
        IDirect3DTexture9 *t = font->mTexturePages[p].GetD3DTexture();
        EXPECT_NE(t, nullptr);
        if (t == nullptr)
            return 0;
        pages.emplace_back();
        t->Device()->ReadSurfaceBytes(t->LevelSurface(0), pages.back());
    }
    const int pageWidth = static_cast<int>(font->mTexturePages[0].mWidth);
    const int pageHeight = static_cast<int>(font->mTexturePages[0].mHeight);
    // The ink of the quads moved by `step` pixels right and down at a pixel centre (x, y).
    auto coverage = [&](double x, double y, double step) {
        for (const Quad &q : quads) {
            const double qx = q.x + step, qy = q.y + step;
            if (x < demo_test::Grid(qx) || x >= demo_test::Grid(qx + q.w) || y < demo_test::Grid(qy) ||
                y >= demo_test::Grid(qy + q.h))
                continue;
            const double u = q.g->mGlyph.left * pageWidth + (x - qx) / kSignScale - 0.5;
            const double v = q.g->mGlyph.top * pageHeight + (y - qy) / kSignScale - 0.5;
            const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
            const double fu = u - u0, fv = v - v0;
            const std::vector<uint8_t> &page = pages[static_cast<size_t>(q.g->mTexturePage)];
            using demo_test::Alpha;
            return (Alpha(page, pageWidth, pageHeight, u0, v0) * (1 - fu) * (1 - fv) +
                    Alpha(page, pageWidth, pageHeight, u0 + 1, v0) * fu * (1 - fv) +
                    Alpha(page, pageWidth, pageHeight, u0, v0 + 1) * (1 - fu) * fv +
                    Alpha(page, pageWidth, pageHeight, u0 + 1, v0 + 1) * fu * fv) /
                   255.0;
        }
        return 0.0;
    };
    const bool shadowOn = (text->mFlags.mFlags & RenderObject_Text::eShadow) != 0;
    const double textRgb[3] = {text->mColor.r, text->mColor.g, text->mColor.b};
    const double shadowRgb[3] = {text->mShadowColor.r, text->mShadowColor.g, text->mShadowColor.b};
    auto scene = [&](int x, int y, int c) {
        double under = 255.0 * kSignPanel[c];
        const double shadow = shadowOn ? coverage(x, y, text->mShadowHeight) * text->mColor.a * text->mShadowColor.a : 0.0;
        under = under * (1.0 - shadow) + 255.0 * shadowRgb[c] * shadow;
        const double ink = coverage(x, y, 0.0) * text->mColor.a;
        return under * (1.0 - ink) + 255.0 * textRgb[c] * ink;
    };

    int compared = 0, wrong = 0;
    for (size_t at : glyphs) {
        EXPECT_LT(at, line.size());
        EXPECT_NE(line[at], ' ');
        if (at >= line.size() || line[at] == ' ')
            continue;
        size_t index = 0;
        for (size_t k = 0; k < at; ++k)
            index += line[k] != ' ' ? 1 : 0;
        const Quad &q = quads[index];
        for (int y = static_cast<int>(std::ceil(q.y)); y < static_cast<int>(std::floor(q.y + q.h)); ++y)
            for (int x = static_cast<int>(std::ceil(q.x)); x < static_cast<int>(std::floor(q.x + q.w)); ++x) {
                const uint8_t *p = shot.At(static_cast<UINT>(x), static_cast<UINT>(y));
                bool stained = false;
                for (int c = 0; c < 3; ++c) {
                    const double picture = scene(x, y, c);
                    const double want =
                        demo_test::kTitleOpacity * demo_test::kTitleTint[c] * 255.0 + (1.0 - demo_test::kTitleOpacity) * picture;
                    stained = stained || std::abs(picture - 255.0 * kSignPanel[c]) > 51.0;
                    // (Within 6, as the title's box: pixel centres lie a subpixel step short.)
                    if (std::abs(p[c] - want) > 6.0 && ++wrong <= 20)
                        ADD_FAILURE() << "'" << line[at] << "' at " << x << "," << y << " channel " << c << ": "
                                      << int(p[c]) << ", worked out " << want;
                }
                ++compared;
                inked += stained ? 1 : 0;
            }
    }
    EXPECT_EQ(wrong, 0) << "channels wrong of " << compared << " pixels of the sign's glyphs";
    return compared;
}

TEST_F(DemoTitle, TheTitleShowsCentredAtTheTopInTheDemosFontInEnglishThenGerman) {
    // The game data folder as the install makes it: the game languages' folders.
    mTree.MakeFolder("data/Localized/english");
    mTree.MakeFolder("data/Localized/german");
    ASSERT_NO_FATAL_FAILURE(StartOnBootScript());
    ASSERT_NE(OpenCourtyard(), nullptr);
    GameEngine::Loop();
    const Image english = NextFrame();
    ASSERT_EQ(english.width, 800u);
    ASSERT_EQ(english.height, 450u);
    EXPECT_GT(CheckText(english, "The Courtyard"), 5000);
    EXPECT_TRUE(MatchesGolden(english, "demo_title_english"));

    // The key L: the German database, and the title follows at once.
    ScriptManager::ExecuteCommand(String("OnLanguageKey({})"));
    EXPECT_EQ(std::string(LanguageDatabase::GetCurrentHandle().GetObjectName().c_str()), "german.langdb");
    const Image german = NextFrame();
    EXPECT_GT(CheckText(german, "Der Innenhof"), 5000);
    EXPECT_TRUE(MatchesGolden(german, "demo_title_german"));
    // The sign follows too: its two pages are lines 20 and 21 of the German database
    // (demo/language/german.langdb.txt), its first page shown.
    Agent *signAgent = Agent::FindAgent(Symbol("sign"));
    ASSERT_NE(signAgent, nullptr);
    RenderObject_Text *sign = signAgent->mpNode->GetObjData<RenderObject_Text>(Symbol(), false);
    ASSERT_NE(sign, nullptr);
    EXPECT_EQ(std::string(sign->mText.c_str()), "Willkommen im Innenhof\nAchtung, der Papagei!");
    EXPECT_EQ(sign->GetDisplayedPage(), 0);
    // Its glyphs "m", "I" and "h" as the font's texels and the sign's place draw them.
    int inked = 0;
    EXPECT_GT(CheckSignGlyphs(german, "Willkommen im Innenhof", {12, 14, 19}, inked), 200);
    EXPECT_GT(inked, 40) << "pixels the glyphs' ink reaches";

    // And back.
    ScriptManager::ExecuteCommand(String("OnLanguageKey({})"));
    EXPECT_EQ(std::string(LanguageDatabase::GetCurrentHandle().GetObjectName().c_str()), "english.langdb");
    EXPECT_GT(CheckText(NextFrame(), "The Courtyard"), 5000);
    EXPECT_EQ(std::string(sign->mText.c_str()), "Welcome to the courtyard\nMind the parrot!");
    EXPECT_EQ(sign->GetDisplayedPage(), 0);
}

// The generator's box font on the title agent (glyphs of solid boxes, letters 10 wide, the space 5,
// lines 20 high, the letters above 127 on a second page) with an opaque panel: each glyph box in
// the text colour, its shadow two pixels right and down, the panel with its cut corners; then half
// of the text revealed at speed 1, and all of it at speed 5.
TEST_F(DemoTitle, ABoxFontShowsItsBoxesTheirShadowsAndThePanelWithCutCorners) {
    mTree.MakeFolder("data/Localized/english");
    ASSERT_NO_FATAL_FAILURE(StartOnBootScript());
    ASSERT_NE(OpenCourtyard(), nullptr);
    GameEngine::Loop();
    const text_test::GeneratedFont generated = text_test::ReadGeneratedBoxFont();
    ASSERT_EQ(generated.mGlyphs.size(), 256u);
    ASSERT_EQ(generated.mPageSizes.size(), 2u);
    ObjCacheMgr::GetInstance()->AddCachedObject(String("box.font"), text_test::MakeBoxFont(generated, true));

    Agent *title = Agent::FindAgent(Symbol("title"));
    ASSERT_NE(title, nullptr);
    PropertySet *keys = title->GetProperties();
    const std::string line = "AB C\nDE\xC8";
    keys->SetKeyValue<Handle<Font>>(Symbol("Text Font"), Handle<Font>(String("box.font")));
    keys->SetKeyValue<String>(Symbol("Text String"), String(line.c_str()));
    keys->SetKeyValue<Color>(Symbol("Text Color"), Color(1.0f, 0.9f, 0.2f, 1.0f));
    keys->SetKeyValue<Color>(Symbol("Text Shadow Color"), Color(0.0f, 0.0f, 0.0f, 1.0f));
    keys->SetKeyValue<bool>(Symbol("Text Background"), true);
    keys->SetKeyValue<Color>(Symbol("Text Background Color"), Color(0.2f, 0.4f, 0.8f, 1.0f));
    keys->SetKeyValue<float>(Symbol("Text Extrude X"), 8.0f);
    keys->SetKeyValue<float>(Symbol("Text Extrude Y"), 6.0f);
    PropertySet::ProcessModifiedSets();
    const Image whole = NextFrame();
    EXPECT_GT(CheckText(whole, line, "box.font", 1 << 30, false), 3000);
    EXPECT_TRUE(MatchesGolden(whole, "demo_box_text"));

    // Half of the text at speed 1: the first four characters ("AB C") of the page's eight.
    keys->SetKeyValue<float>(Symbol("Text Percent To Display"), 0.5f);
    keys->SetKeyValue<float>(Symbol("Text Playback Speed"), 1.0f);
    PropertySet::ProcessModifiedSets();
    const Image half = NextFrame();
    EXPECT_GT(CheckText(half, line, "box.font", 4, false), 3000);
    EXPECT_TRUE(MatchesGolden(half, "demo_box_text_half"));
    // At speed 5 the same fraction shows every box.
    keys->SetKeyValue<float>(Symbol("Text Playback Speed"), 5.0f);
    PropertySet::ProcessModifiedSets();
    EXPECT_GT(CheckText(NextFrame(), line, "box.font", 1 << 30, false), 3000);
}

} // namespace
