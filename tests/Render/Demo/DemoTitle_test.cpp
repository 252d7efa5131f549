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
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Render/Demo/DemoEngineInstall.h"
#include "tests/Render/Demo/DemoTestSupport.h"
#include "tests/Render/Demo/DemoTextPixels.h"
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
    PlaceDemo();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    ScriptManager::SetStartScript("_boot.lua", false);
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
