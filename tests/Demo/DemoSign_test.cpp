// The courtyard's sign, the greeting's announcement and the parrot's flight: the engine runs in
// this process on the demo's packed data at 125 ms frames.
// - The greeting's line begins a sequence of lines, so as its subtitle begins the boot script's
//   begin callback prints "lines begin: " and the line's text, just before the subtitle's own line;
//   in German likewise.
// - The sign shows the first of its two one-line pages, and only that page's characters.
// - The key Page Down, which the boot script mapped on the sign's own input mapper, arrives as a
//   key event like the keyboard's: the sign then shows its second page, and the parrot glides from
//   its perch (-2, 10, 0) in a straight line onto the crate's top (-1, 0.5, 0) in 1.5 s, the same
//   distance every frame, until the frame that prints "landed: parrot". A language switch (the key
//   L's function) sets the pages again in German, still on the second page, and back. A second press
//   goes back to the first page.
// - Beside each page's first letter, two pixels left of it, the presented frame shows the sign's
//   panel: "Text Background Color" (0.3, 0.18, 0.08) under the courtyard's warm tint. The line is
//   centred on the anchor's place on the screen (kept on the screen: "Text Confine"), its width the
//   font's advances at "Text Scale" 0.6 (the reference screen is the window's size, so a glyph unit
//   is a pixel), its bottom on the anchor ("Bottom").
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "GameApp/Input/InputMapper.h"
#include "Language/Font.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "Script/ScriptManager.h"
#include "tests/Demo/DemoPlaySupport.h"
#include "tests/Demo/DemoTextPixels.h"

namespace {

constexpr int32_t kPageDownKey = 34; // the Windows virtual key of Page Down

class DemoSign : public demo_test::DemoPlayFixture {
protected:
    void SetUp() override {
        DemoPlayFixture::SetUp();
        mInputWasEnabled = InputMapper::IsInputEnabled();
        InputMapper::SetInputEnabled(true);
    }
    void TearDown() override {
        InputMapper::SetInputEnabled(mInputWasEnabled);
        DemoPlayFixture::TearDown();
    }

    int Count(const std::string &text) {
        int n = 0;
        for (const auto &line : mConsole->Get())
            n += line.text == text ? 1 : 0;
        return n;
    }
    static RenderObject_Text *SignText() {
        Agent *agent = Agent::FindAgent(Symbol("sign"));
        return agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<RenderObject_Text>(Symbol(), false)
                                                 : nullptr;
    }
    // The characters the sign draws of its shown page, over every texture page of its font.
    static int VisibleGlyphs(RenderObject_Text &text, int fontPages) {
        int n = 0;
        for (int page = 0; page < fontPages; ++page)
            n += text.GetVisibleGlyphCount(page);
        return n;
    }
    // Runs frames until the demo has saved and restored itself, then three more.
    void RunUntilRestored() {
        int settle = -1;
        for (int frame = 0; frame < 400 && settle != 0; ++frame) {
            GameEngine::Loop();
            if (settle > 0)
                --settle;
            else if (settle < 0 && mConsole->Contains("The boot script runs again"))
                settle = 3;
        }
        ASSERT_EQ(settle, 0) << "the demo restored itself";
    }

    // Checks the pixel two pixels left of the shown line's first letter, half a line up from its
    // bottom, against the panel's colour under the tint.
    void ExpectPanelBesideTheLine(const std::string &line, Font &font) {
        Agent *agent = Agent::FindAgent(Symbol("sign"));
        ASSERT_NE(agent, nullptr);
        Camera *camera = agent->GetCamera();
        ASSERT_NE(camera, nullptr);
        const Vector3 projected = camera->WorldToScreenPos(agent->GetWorldPosition());
        double width = 0.0, firstLine = 0.0;
        for (char c : line)
            width += font.GetGlyph(static_cast<unsigned char>(c)).mWidth * 0.6;
        for (char c : std::string("Welcome to the courtyard"))
            firstLine += font.GetGlyph(static_cast<unsigned char>(c)).mWidth;
        // Confined: the anchor keeps 0.025 of the screen from the edges, the box counted as wide
        // as the whole text's first line at 0.001 of the screen per glyph unit.
        const double w = firstLine * 0.001;
        const double sx = std::clamp(static_cast<double>(projected.x), 0.5 * w + 0.025, 0.975 - 0.5 * w);
        const double anchorX = 800.0 * sx, anchorY = 450.0 - 450.0 * (1.0 - projected.y);
        const int x = static_cast<int>(std::floor(anchorX - width * 0.5)) - 2;
        const int y = static_cast<int>(std::floor(anchorY - font.mHeight * 0.6 * 0.5));
        const double panel[3] = {0.3, 0.18, 0.08};
        const graphics_test::Image frame = PresentedFrame();
        ASSERT_TRUE(x >= 0 && y >= 0 && x < static_cast<int>(frame.width) && y < static_cast<int>(frame.height));
        const uint8_t *at = frame.At(static_cast<UINT>(x), static_cast<UINT>(y));
        for (int c = 0; c < 3; ++c) {
            const double want =
                255.0 * (demo_test::kTitleTint[c] * demo_test::kTitleOpacity + panel[c] * (1.0 - demo_test::kTitleOpacity));
            EXPECT_NEAR(at[c], want, 4.0) << line << ": channel " << c << " at (" << x << ", " << y << ")";
        }
    }

    bool mInputWasEnabled = false;
};

TEST_F(DemoSign, TheGreetingIsAnnouncedAsItsSubtitleBeginsInEnglishAndInGerman) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    ASSERT_NO_FATAL_FAILURE(RunUntilRestored());
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"lines begin: Hello, visitor! Welcome.", "subtitle: HERO: Hello, visitor! Welcome."},
        {"lines begin: Gr\xfc\xdf dich, Besucher! Willkommen.", "subtitle: HERO: Gr\xfc\xdf dich, Besucher! Willkommen."},
    };
    int from = 0;
    for (const auto &[begins, shown] : lines) {
        EXPECT_EQ(Count(begins), 1) << begins;
        const int at = IndexOf(begins, from);
        ASSERT_GE(at, 0) << begins << " (in order)";
        EXPECT_EQ(IndexOf(shown, at), at + 1) << "announced just before the subtitle shows";
        from = at + 1;
    }
    EXPECT_LT(IndexOf(lines[0].first), IndexOf("greeted")) << "the first begins before the greeting ends";
}

TEST_F(DemoSign, PageDownTurnsTheSignAndTheParrotGlidesOntoTheCrate) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    ASSERT_NO_FATAL_FAILURE(RunUntilRestored());
    EXPECT_EQ(Count("sign: page 1 of 2: Welcome to the courtyard"), 2) << "at the start and after the restore";

    RenderObject_Text *text = SignText();
    ASSERT_NE(text, nullptr);
    Font *font = Handle<Font>(String("demo_sans.font")).GetObject();
    ASSERT_NE(font, nullptr);
    const int fontPages = font->GetPageCount();
    EXPECT_EQ(text->GetNumPages(), 2);
    EXPECT_EQ(text->GetCurPage(), 0);
    // "Welcome to the courtyard": 21 characters that are not blanks.
    EXPECT_EQ(VisibleGlyphs(*text, fontPages), 21);
    ExpectPanelBesideTheLine("Welcome to the courtyard", *font);

    Agent *parrot = Agent::FindAgent(Symbol("parrot"));
    ASSERT_NE(parrot, nullptr);
    const Vector3 perch = parrot->GetWorldPosition();
    EXPECT_NEAR(perch.x, -2.0f, 1e-5f);
    EXPECT_NEAR(perch.y, 10.0f, 1e-5f);
    EXPECT_NEAR(perch.z, 0.0f, 1e-5f);

    mConsole->Clear();
    InputMapper::PostEvent(kPageDownKey, 0, 0.0f, 0.0f, nullptr, 0, nullptr);
    GameEngine::Loop();
    EXPECT_EQ(Count("sign: page 2 of 2: Mind the parrot!"), 1);
    EXPECT_EQ(Count("parrot flies to (-1.0, 0.5, 0.0)"), 1);

    // The parrot's path: every frame on the line from the perch to the crate's top, 0.125 / 1.5 of
    // the way further, until it lands there.
    const glm::vec3 from(-2.0f, 10.0f, 0.0f), to(-1.0f, 0.5f, 0.0f);
    const glm::vec3 step = (to - from) * (0.125f / 1.5f);
    std::vector<glm::vec3> path;
    int landedAt = -1;
    for (int frame = 0; frame < 20 && landedAt < 0; ++frame) {
        const Vector3 at = parrot->GetWorldPosition();
        path.emplace_back(at.x, at.y, at.z);
        if (Count("landed: parrot") == 1)
            landedAt = frame;
        else
            GameEngine::Loop();
    }
    ASSERT_GE(landedAt, 11) << "1.5 s are 12 frames";
    EXPECT_LE(landedAt, 13);
    EXPECT_NEAR(path.back().x, to.x, 1e-5f);
    EXPECT_NEAR(path.back().y, to.y, 1e-5f);
    EXPECT_NEAR(path.back().z, to.z, 1e-5f);
    int moving = 0;
    for (size_t k = 1; k + 1 < path.size(); ++k) {
        const glm::vec3 d = path[k] - path[k - 1];
        if (glm::length(d) < 1e-6f)
            continue; // the frame before the move began
        ++moving;
        EXPECT_NEAR(d.x, step.x, 1e-4f) << "frame " << k;
        EXPECT_NEAR(d.y, step.y, 1e-4f) << "frame " << k;
        EXPECT_NEAR(d.z, step.z, 1e-4f) << "frame " << k;
    }
    EXPECT_GE(moving, 10);

    // The sign shows its second page: "Mind the parrot!" has 14 characters that are not blanks.
    EXPECT_EQ(text->GetCurPage(), 1);
    EXPECT_EQ(VisibleGlyphs(*text, fontPages), 14);
    ExpectPanelBesideTheLine("Mind the parrot!", *font);

    // A language switch sets the pages again in the other language (lines 20 and 21 of its
    // database), on the page the sign showed: "Achtung, der Papagei!" has 19 characters that are
    // not blanks. And back in English.
    ScriptManager::ExecuteCommand(String("OnLanguageKey({})"));
    GameEngine::Loop();
    EXPECT_EQ(std::string(text->mText.c_str()), "Willkommen im Innenhof\nAchtung, der Papagei!");
    EXPECT_EQ(text->GetCurPage(), 1);
    EXPECT_EQ(VisibleGlyphs(*text, fontPages), 19);
    ScriptManager::ExecuteCommand(String("OnLanguageKey({})"));
    GameEngine::Loop();
    EXPECT_EQ(std::string(text->mText.c_str()), "Welcome to the courtyard\nMind the parrot!");
    EXPECT_EQ(text->GetCurPage(), 1);
    EXPECT_EQ(VisibleGlyphs(*text, fontPages), 14);

    // A second press goes back to the first page.
    mConsole->Clear();
    InputMapper::PostEvent(kPageDownKey, 0, 0.0f, 0.0f, nullptr, 0, nullptr);
    GameEngine::Loop();
    GameEngine::Loop();
    EXPECT_EQ(Count("sign: page 1 of 2: Welcome to the courtyard"), 1);
    EXPECT_EQ(text->GetCurPage(), 0);
    EXPECT_EQ(VisibleGlyphs(*text, fontPages), 21);
}

} // namespace
