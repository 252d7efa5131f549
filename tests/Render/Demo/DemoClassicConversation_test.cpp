// The courtyard's conversation on the classic dialog system: started without the graph dialogs'
// switch folder, the demo's courtyard thread runs the "greeting" dialog of "courtyard.dlg" and
// waits for it. The boot script's callbacks print the dialog's begin, each offer of choices and
// the choice they make (first the lamp, then the goodbye), the dialog's end, and the thread
// "conversation over" once the run ended. The engine runs in this process on the demo's packed
// data at 125 ms frames; the exchanges with a chore play it at the dialog exchanges' priority
// 9900, the keeper's line shows as a subtitle and the lamp's answer, which has no chore, as a
// timed text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dialog/Classic/DialogManager.h"
#include "Dialog/Classic/DialogUI.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "Language/Subtitle.h"
#include "tests/Render/Demo/DemoPlaySupport.h"

namespace {

using DemoClassicConversation = demo_test::DemoPlayFixture;

// Index of the first console line reading exactly `text` at or after `from`, or -1.
int FindLine(const std::vector<filesystem_test::LoggedLine> &lines, const std::string &text, int from) {
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
        if (lines[i].text == text)
            return i;
    return -1;
}

TEST_F(DemoClassicConversation, TheKeeperGreetsTheHeroAsksAboutTheLampAndSaysGoodbye) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));

    struct Seen {
        const char *chore;
        bool playing = false;
        int priority = 0;
    } chores[] = {{"courtyard_greeting.chore"}, {"courtyard_goodbye.chore"}};
    bool keeperSubtitle = false, lampTimedText = false, greetedBeforeTheEnd = false;
    bool over = false;
    for (int frame = 0; frame < 600 && !over; ++frame) {
        GameEngine::Loop();
        for (Seen &seen : chores)
            if (PlaybackController *c = Named(seen.chore)) {
                seen.playing = true;
                seen.priority = c->mPriority;
            }
        for (Subtitle *s = Subtitle::GetList().GetHead(); s != nullptr; s = LinkedList<Subtitle, 0>::Next(s))
            if (std::string(s->GetPrefix().c_str()) == "KEEPER")
                keeperSubtitle = true;
        if (mConsole->Contains("hero chooses: ask about the lamp") && !mConsole->Contains("hero chooses: say goodbye") &&
            !DialogUI::Get().GetTimedTexts().IsEmpty())
            lampTimedText = true;
        if (!mConsole->Contains("conversation over") && mConsole->Contains("greeted"))
            greetedBeforeTheEnd = true;
        over = mConsole->Contains("conversation over");
    }
    EXPECT_FALSE(IsDialog20Enabled()) << "no switch: the classic dialogs run";
    std::string console;
    for (const auto &line : mConsole->Get())
        console += line.text + "\n";
    ASSERT_TRUE(over) << "the conversation ends within 75 s\n" << console;

    // The callbacks' lines, in order.
    const auto &lines = mConsole->Get();
    int at = 0;
    for (const char *want : {"classic dialog begins", "choices: ask about the lamp, say goodbye",
                             "hero chooses: ask about the lamp", "choices: ask about the lamp, say goodbye",
                             "hero chooses: say goodbye"}) {
        const int found = FindLine(lines, want, at);
        ASSERT_GE(found, 0) << "missing, or out of order: " << want;
        at = found + 1;
    }
    // The run's end wakes the waiting thread and calls the end callbacks in the same update: both
    // lines follow the goodbye, in either order.
    EXPECT_GE(FindLine(lines, "classic dialog ends", at), 0);
    EXPECT_GE(FindLine(lines, "conversation over", at), 0);
    EXPECT_EQ(mConsole->Count("classic dialog begins"), 1);
    EXPECT_EQ(mConsole->Count("classic dialog ends"), 1);

    for (const Seen &seen : chores) {
        EXPECT_TRUE(seen.playing) << seen.chore;
        EXPECT_EQ(seen.priority, 9900) << seen.chore;
    }
    EXPECT_TRUE(keeperSubtitle) << "the keeper's line shows as a subtitle";
    EXPECT_TRUE(lampTimedText) << "the lamp's answer shows as a timed text";
    EXPECT_FALSE(greetedBeforeTheEnd) << "the courtyard thread waits for the conversation";
    EXPECT_FALSE(DialogManager::Get().IsAnyDialogActive());

    // The thread goes on with the courtyard after the conversation: the hero greets.
    bool greeted = false;
    for (int frame = 0; frame < 200 && !greeted; ++frame) {
        GameEngine::Loop();
        greeted = mConsole->Contains("greeted");
    }
    EXPECT_TRUE(greeted);
}

} // namespace
