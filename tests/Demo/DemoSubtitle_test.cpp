// The hero's greeting shows its subtitle: the engine runs in this process on the demo's packed
// data at 50 ms frames. The greeting's chore plays line 2 of the current language database; as the
// line comes into view the boot script's create callback binds the courtyard's text agent
// "subtitle" to it and shows "HERO: " and the text on the agent's panel at the bottom of the
// picture, and as the line leaves the destroy callback empties it. In German (between the
// courtyard thread's switch and its switch back) the hero greets once more with the German line.
// The frames at greeting time 1.0 s are compared with their goldens, and every pixel inside the
// subtitle's opaque panel (the panel, the shadow and the text) with a picture worked out from the
// font's texels and the agent's place (tests/Demo/DemoTextPixels.h); the printed lines in
// order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Language/Note.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Scene/Agent.h"
#include "Scene/Cursor.h"
#include "Scene/Node.h"
#include "tests/Demo/DemoPlaySupport.h"
#include "tests/Demo/DemoTextPixels.h"

using namespace graphics_test;

namespace {

class DemoSubtitle : public demo_test::DemoPlayFixture {
protected:
    // The printed lines that start with one of the prefixes, in order.
    // The printed lines with one of the prefixes, before the courtyard's conversation begins (it
    // follows the greetings, and its own lines show on the same subtitle agent).
    std::vector<std::string> Printed(const std::vector<std::string> &prefixes) {
        std::vector<std::string> lines;
        for (const auto &line : mConsole->Get()) {
            if (line.text == "classic dialog begins")
                break;
            for (const std::string &prefix : prefixes)
                if (line.text.rfind(prefix, 0) == 0)
                    lines.push_back(line.text);
        }
        return lines;
    }
    static RenderObject_Text *SubtitleText() {
        Agent *agent = Agent::FindAgent(Symbol("subtitle"));
        return agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<RenderObject_Text>(Symbol(), false)
                                                 : nullptr;
    }
};

TEST_F(DemoSubtitle, TheGreetingShowsItsSubtitleInEnglishThenInGerman) {
    mTree.MakeFolder("data/Localized/english");
    mTree.MakeFolder("data/Localized/german");
    ASSERT_NO_FATAL_FAILURE(StartDemo(50));
    const std::string english = "HERO: Hello, visitor! Welcome.";
    const std::string german = "HERO: Gr\xfc\xdf dich, Besucher! Willkommen.";

    // The frames at greeting time 1.0 s: the first greeting's, then the German one's. The box is
    // worked out from the text wrapped at "Text Width" 6 of "demo_subtitle.prop".
    const std::vector<std::string> lines = {english, german};
    const std::vector<const char *> goldens = {"demo_subtitle", "demo_subtitle_german"};
    size_t shots = 0;
    int greetings = 0;
    PlaybackController *previous = nullptr;
    for (int frame = 0; frame < 400 && !mConsole->Contains("greeted in german"); ++frame) {
        if (Cursor *cursor = Cursor::GetFirst())
            cursor->SetVisible(false);
        GameEngine::Loop();
        PlaybackController *greeting = Named("hero_greet.chore");
        if (greeting != nullptr && greeting != previous)
            ++greetings;
        previous = greeting;
        if (greeting == nullptr || std::fabs(greeting->GetCurrentTime() - 1.0f) > 0.01f ||
            shots >= static_cast<size_t>(greetings) || shots >= lines.size())
            continue;
        RenderObject_Text *text = SubtitleText();
        ASSERT_NE(text, nullptr) << "the subtitle agent has its text";
        // The line's clock reveals the text: the subtitle binds the agent to the line's track.
        EXPECT_NE(text->GetPlaybackController(), nullptr);
        const Image shot = PresentedFrame();
        demo_test::TextBox box;
        box.agent = "subtitle";
        box.bottom = true;
        box.panelOnly = true;
        box.wrapWidth = 600.0;
        box.line = lines[shots];
        EXPECT_GT(demo_test::CheckTextBox(shot, box), 3000) << box.line;
        EXPECT_TRUE(MatchesGolden(shot, goldens[shots]));
        ++shots;
    }
    ASSERT_TRUE(mConsole->Contains("greeted in german"));
    EXPECT_EQ(shots, 2u);
    // The German line leaves as its track stops.
    for (int frame = 0; frame < 10 && Printed({"subtitle ended"}).size() < 2; ++frame)
        GameEngine::Loop();

    // The subtitle's lines, each shown once and ended once; the German one while German is
    // current.
    EXPECT_EQ(Printed({"subtitle"}), (std::vector<std::string>{"subtitle: " + english, "subtitle ended",
                                                               "subtitle: " + german, "subtitle ended"}));
    const std::vector<std::string> order = Printed({"subtitle: ", "greeted", "language: "});
    EXPECT_EQ(order, (std::vector<std::string>{"subtitle: " + english, "greeted", "language: german",
                                               "subtitle: " + german, "greeted in german", "language: english"}));
    // After the line the agent shows nothing, until the conversation's first line shows.
    ASSERT_NE(SubtitleText(), nullptr);
    std::string conversationLine;
    bool begun = false;
    for (const auto &line : mConsole->Get()) {
        begun = begun || line.text == "classic dialog begins";
        if (begun && line.text.rfind("subtitle: ", 0) == 0)
            conversationLine = line.text.substr(10);
    }
    EXPECT_EQ(std::string(SubtitleText()->mText.c_str()), conversationLine);

    // The boot script registered the dialogs' note categories.
    EXPECT_NE(NoteCategory::Find(String("todo")), nullptr);
    EXPECT_NE(NoteCategory::Find(String("lore")), nullptr);
}

} // namespace
