// The courtyard's conversation on the classic dialog system: started without the graph dialogs'
// switch folder, the demo's courtyard thread, after the hero's greeting and the language round
// trip, runs the "greeting" dialog of "courtyard.dlg" and waits for it before the hero steps. The boot script's callbacks print the dialog's begin, each offer of choices and
// the choice they make (first the lamp, then the goodbye), the dialog's end, and the thread
// "conversation over" once the run ended. The engine runs in this process on the demo's packed
// data at 125 ms frames; the exchanges with a chore play it at the dialog exchanges' priority
// 9900, the keeper's line shows as a subtitle and the lamp's answer, which has no chore, as a
// timed text.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Dialog/Classic/DialogManager.h"
#include "Dialog/Classic/DialogUI.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "GameApp/Window/InputEvents.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Language/Subtitle.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace {

class DemoClassicConversation : public demo_test::DemoPlayFixture {
protected:
    // Runs one frame; when the dialog has offered its choices once more, the player picks the
    // next of `mPicks` (what a click on that choice's text does): first the lamp, then goodbye.
    void FrameAndPick() {
        GameEngine::Loop();
        const int offers = mConsole->Count("choices: ask about the lamp, say goodbye");
        if (offers > mOffers && mOffers < static_cast<int>(std::size(mPicks))) {
            const std::string pick = "SelectTalkChoice(" + std::to_string(mPicks[mOffers]) + ")";
            ScriptManager::ExecuteCommand(String(pick.c_str()));
            mOffers = offers;
        }
    }
    const int mPicks[2] = {1, 2};
    int mOffers = 0;
};

TEST_F(DemoClassicConversation, TheKeeperGreetsTheHeroAsksAboutTheLampAndSaysGoodbye) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));

    struct Seen {
        const char *chore;
        bool playing = false;
        int priority = 0;
    } chores[] = {{"courtyard_greeting.chore"}, {"courtyard_goodbye.chore"}};
    bool keeperSubtitle = false, lampTimedText = false, steppedBeforeTheEnd = false;
    bool over = false;
    for (int frame = 0; frame < 600 && !over; ++frame) {
        FrameAndPick();
        for (Seen &seen : chores)
            if (PlaybackController *c = Named(seen.chore)) {
                seen.playing = true;
                seen.priority = c->GetPriority();
            }
        for (Subtitle *s = Subtitle::GetList().GetHead(); s != nullptr; s = LinkedList<Subtitle, 0>::Next(s))
            if (std::string(s->GetPrefix().c_str()) == "KEEPER")
                keeperSubtitle = true;
        if (mConsole->Contains("hero chooses: ask about the lamp") && !mConsole->Contains("hero chooses: say goodbye") &&
            !DialogUI::Get().GetTimedTexts().IsEmpty())
            lampTimedText = true;
        if (!mConsole->Contains("conversation over") && mConsole->Contains("stepped"))
            steppedBeforeTheEnd = true;
        over = mConsole->Contains("conversation over");
    }
    EXPECT_FALSE(IsDialog20Enabled()) << "no switch: the classic dialogs run";
    std::string console;
    for (const auto &line : mConsole->Get())
        console += line.text + "\n";
    ASSERT_TRUE(over) << "the conversation ends within 75 s\n" << console;

    // The greeting and the language round trip, then the callbacks' lines, in order.
    int at = 0;
    for (const char *want : {"greeted", "greeted in german", "language: english", "classic dialog begins", "choices: ask about the lamp, say goodbye",
                             "hero chooses: ask about the lamp", "choices: ask about the lamp, say goodbye",
                             "hero chooses: say goodbye"}) {
        const int found = IndexOf(want, at);
        ASSERT_GE(found, 0) << "missing, or out of order: " << want;
        at = found + 1;
    }
    // The run's end wakes the waiting thread and calls the end callbacks in the same update: both
    // lines follow the goodbye, in either order.
    EXPECT_GE(IndexOf("classic dialog ends", at), 0);
    EXPECT_GE(IndexOf("conversation over", at), 0);
    EXPECT_EQ(mConsole->Count("classic dialog begins"), 1);
    EXPECT_EQ(mConsole->Count("classic dialog ends"), 1);

    for (const Seen &seen : chores) {
        EXPECT_TRUE(seen.playing) << seen.chore;
        EXPECT_EQ(seen.priority, 9900) << seen.chore;
    }
    EXPECT_TRUE(keeperSubtitle) << "the keeper's line shows as a subtitle";
    // Its acting commands are taken out of the text shown, the pause mark between its two
    // sentences leaving the one space the line has there.
    EXPECT_EQ(mConsole->Count("subtitle: KEEPER: Good evening. The lamp is lit at dusk."), 1) << console;
    EXPECT_TRUE(lampTimedText) << "the lamp's answer shows as a timed text";
    EXPECT_FALSE(steppedBeforeTheEnd) << "the courtyard thread waits for the conversation";
    EXPECT_FALSE(DialogManager::Get().IsAnyDialogActive());

    // The thread goes on with the courtyard after the conversation: the hero steps.
    EXPECT_NE(RunUntil("stepped", 200), -1);
}

// A WAV file's length in seconds from its header: the data chunk's bytes over the byte rate.
double WavSeconds(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    };
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0)
        return -1.0;
    uint32_t byteRate = 0;
    for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + u32(at + 4)) {
        if (bytes.compare(at, 4, "fmt ") == 0)
            byteRate = u32(at + 16);
        if (bytes.compare(at, 4, "data") == 0 && byteRate != 0)
            return static_cast<double>(u32(at + 4)) / byteRate;
    }
    return -1.0;
}

// The lamp's answer at 50 ms frames: the classic dialog hands the exchange of the hero's two
// lines to a timed text, which shows them one after the other on the subtitle agent (the boot
// script prints each as it shows, and "subtitle ended" as it goes). Each line lasts as long as its
// voice (the WAVs the build made "hero_lamp.vox" and "hero_careful.vox" from), and the hero's jaw
// follows each line's phoneme keys (demo/animations/hero_lamp_line.anm.txt and
// hero_careful_line.anm.txt).
TEST_F(DemoClassicConversation, TheLampsAnswerShowsItsTwoLinesInTurnAndTheJawMovesInBoth) {
    const double voiceSeconds = WavSeconds(std::string(ENGINE_BINARY_DIR) + "/demo-sounds/hero_lamp.wav");
    ASSERT_GT(voiceSeconds, 0.0) << "the build's voice source";
    const std::string second = "Careful now.";
    const double secondSeconds = WavSeconds(std::string(ENGINE_BINARY_DIR) + "/demo-sounds/hero_careful.wav");
    ASSERT_GT(secondSeconds, 0.0) << "the build's voice source";
    const std::vector<demo_test::PhonemeHold> keys = demo_test::PhonemeHolds("animations/hero_lamp_line.anm.txt");
    ASSERT_FALSE(keys.empty());
    const std::vector<demo_test::PhonemeHold> secondKeys =
        demo_test::PhonemeHolds("animations/hero_careful_line.anm.txt");
    ASSERT_FALSE(secondKeys.empty());

    constexpr double kStep = 0.05;
    ASSERT_NO_FATAL_FAILURE(StartDemo(50));
    const std::string firstShown = "subtitle: HERO: Mind the lamp, it is hot.";
    const std::string secondShown = "subtitle: HERO: " + second;
    int firstAt = -1, secondAt = -1, endAt = -1;
    std::vector<std::pair<int, Quaternion>> jaw; // (frame, the jaw's rotation) from the first line on
    size_t seen = 0;
    for (int frame = 0; frame < 2000 && endAt < 0; ++frame) {
        FrameAndPick();
        const auto &lines = mConsole->Get();
        for (; seen < lines.size(); ++seen) {
            if (lines[seen].text == firstShown && firstAt < 0)
                firstAt = frame;
            else if (lines[seen].text == secondShown && firstAt >= 0 && secondAt < 0)
                secondAt = frame;
            else if (lines[seen].text == "subtitle ended" && secondAt >= 0 && endAt < 0)
                endAt = frame;
        }
        if (firstAt < 0)
            continue;
        Agent *hero = Agent::FindAgent(Symbol("hero"));
        ASSERT_NE(hero, nullptr);
        SkeletonInstance *skeleton = SkeletonInstance::Find(hero);
        ASSERT_NE(skeleton, nullptr);
        skeleton->Update();
        jaw.emplace_back(frame, hero->FindNodeByName(Symbol("jaw"))->mLocal.mRot);
    }
    ASSERT_GE(firstAt, 0) << "the lamp's first line showed";
    ASSERT_GT(secondAt, firstAt) << "then its second";
    ASSERT_GT(endAt, secondAt) << "and then it ended";
    EXPECT_EQ(mConsole->Count(firstShown), 1);
    EXPECT_EQ(mConsole->Count(secondShown), 1);
    // Each line's frames: its length. The second follows the first's end within a frame; the
    // first shows as soon as its subtitle is made, and its clock may start a few frames later
    // (its voice is opened first), so it may show for up to four frames more.
    const double firstShows = (secondAt - firstAt) * kStep;
    EXPECT_GE(firstShows, voiceSeconds - kStep - 1e-6);
    EXPECT_LE(firstShows, voiceSeconds + 4 * kStep + 1e-6);
    const double secondShows = (endAt - secondAt) * kStep;
    EXPECT_GE(secondShows, secondSeconds - kStep - 1e-6);
    EXPECT_LE(secondShows, secondSeconds + 4 * kStep + 1e-6);

    // The jaw moves during each line: in the hold of each of its phoneme keys it is off where it
    // stood as the line began.
    const auto movesThrough = [&](const std::vector<demo_test::PhonemeHold> &holds, int lineAt, const char *line) {
        Quaternion start = jaw.front().second;
        for (const auto &[frame, rotation] : jaw)
            if (frame == lineAt)
                start = rotation;
        for (const demo_test::PhonemeHold &key : holds) {
            double farthest = 0.0;
            for (const auto &[frame, rotation] : jaw) {
                const double t = (frame - lineAt) * kStep;
                if (t >= key.from && t <= key.to)
                    farthest = std::max(farthest, demo_test::AngleBetween(rotation, start));
            }
            EXPECT_GT(farthest, 0.5) << line << ": " << key.phoneme << " at " << key.from;
        }
    };
    movesThrough(keys, firstAt, "the first line");
    movesThrough(secondKeys, secondAt, "the second line");
}

// The demo's debug key F2 (virtual key 113 in its input mapper, "demo.imap") prints the names of
// the dialogs of "courtyard.dlg" on one line: its recipe (demo/dialogs/courtyard.dlg.txt) names
// them in its "dialog" statements.
TEST_F(DemoClassicConversation, TheDebugKeyPrintsTheCourtyardsDialogNamesOnOneLine) {
    std::vector<std::string> names;
    {
        std::ifstream recipe(std::string(ENGINE_SOURCE_DIR) + "/demo/dialogs/courtyard.dlg.txt");
        ASSERT_TRUE(recipe.good());
        for (std::string line; std::getline(recipe, line);)
            if (line.rfind("dialog ", 0) == 0)
                names.push_back(line.substr(7));
    }
    ASSERT_FALSE(names.empty());
    std::string expected = "courtyard dialogs: ";
    for (size_t i = 0; i < names.size(); ++i)
        expected += (i == 0 ? "" : ", ") + names[i];
    // The key's mapping: the mapper's recipe hands key 113 going down to the function.
    bool mapped = false;
    {
        std::ifstream mapper(std::string(ENGINE_SOURCE_DIR) + "/demo/input/demo.imap.txt");
        for (std::string line; std::getline(mapper, line);)
            mapped = mapped || line == "113 0 OnDialogNamesKey";
    }
    EXPECT_TRUE(mapped);

    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    for (int frame = 0; frame < 4; ++frame)
        GameEngine::Loop();
    EXPECT_FALSE(mConsole->Contains("courtyard dialogs: "));
    // The key going down, posted as the game window posts it, reaches the mapper in the next frame.
    InputEvents::Post(113, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    GameEngine::Loop();
    int printed = 0;
    for (const auto &line : mConsole->Get())
        if (line.text.rfind("courtyard dialogs: ", 0) == 0) {
            ++printed;
            EXPECT_EQ(line.text, expected);
        }
    EXPECT_EQ(printed, 1);
}

} // namespace
