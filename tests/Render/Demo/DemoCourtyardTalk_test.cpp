// The keeper's talk in the demo: started from the graph dialogs' switch folder (as run-demo.sh
// starts the game by default), the engine runs in this process on the demo's packed data on
// 125 ms frames. After the greeting and the language round trip the courtyard's thread runs
// "courtyard_talk.dlog": each node that begins is printed with its kind and id, the two choices
// it offers are printed ("choice N: ...") and shown on text agents "choice_1" and "choice_2",
// and once the talk ends the thread prints "conversation over" and goes on to the save. A choice
// is picked as a click on its text picks it (the boot script's SelectTalkChoice); with nothing
// picked for five seconds the thread takes the last one, "Say goodbye".
// Node ids are the symbols of the recipe's node names (demo/dialogs/courtyard_talk.dlog.txt).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dialog/Graph/DialogSystemSwitch.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/Platform.h"
#include "GameApp/PreferenceReactions.h"
#include "Scene/Agent.h"
#include "tests/Render/Demo/DemoPlaySupport.h"

namespace {

constexpr int kStepMs = 125;

// The line the boot script prints when a node of that kind and recipe name begins.
std::string NodeLine(const char *kind, const char *name) {
    return std::string("dialog node: ") + kind + " (dlg_id: " + std::to_string(DlgObjID(Symbol(name)).GetValue()) +
           ")";
}

class DemoCourtyardTalk : public demo_test::DemoPlayFixture {
protected:
    void SetUp() override {
        DemoPlayFixture::SetUp();
        mSavedReactions = PreferenceHooks::Get();
        InstallDialogSystemSwitch();
        // The graph dialogs' manager starts with the engine, as the executable has it.
        mSavedHooks = EngineSubsystems::Get();
        InstallDlgManagerHooks();
    }
    void TearDown() override {
        DemoPlayFixture::TearDown();
        DlgManager::Shutdown();
        EngineSubsystems::Get() = mSavedHooks;
        PreferenceHooks::Install(mSavedReactions);
        ResetDialogSystemSwitch();
        Platform_PC::SetStartDirectoryPath(String());
    }

    // Starts the demo from a folder holding the built switch file.
    void StartWithGraphDialogs() {
        const std::string built = demo_test::ReadAll(std::string(ENGINE_BINARY_DIR) +
                                                     "/demo-game/graph-dialogs/dialog_system_info.prop");
        ASSERT_FALSE(built.empty()) << "the build writes the switch into its folder";
        mTree.Write("graph-dialogs/dialog_system_info.prop", built);
        mTree.MakeFolder("data/Localized/english");
        mTree.MakeFolder("data/Localized/german");
        Platform_PC::SetStartDirectoryPath(String(mTree.Disk("graph-dialogs").c_str()));
        ASSERT_NO_FATAL_FAILURE(StartDemo(kStepMs));
    }

    std::vector<std::string> Printed() {
        std::vector<std::string> lines;
        for (const auto &line : mConsole->Get())
            lines.push_back(line.text);
        return lines;
    }
    // The printed lines that begin with the prefix, in order.
    std::vector<std::string> Printed(const std::string &prefix) {
        std::vector<std::string> lines;
        for (const auto &line : mConsole->Get())
            if (line.text.rfind(prefix, 0) == 0)
                lines.push_back(line.text);
        return lines;
    }
    // Index of the first printed line equal to `text` at or after `from`, or -1.
    int IndexOf(const std::string &text, int from = 0) {
        const std::vector<std::string> lines = Printed();
        for (int i = from; i < static_cast<int>(lines.size()); ++i)
            if (lines[i] == text)
                return i;
        return -1;
    }
    // Runs frames until a line starting with the prefix appears; answers the frames run, or -1.
    int RunUntil(const std::string &prefix, int maxFrames) {
        for (int frame = 1; frame <= maxFrames; ++frame) {
            GameEngine::Loop();
            if (!Printed(prefix).empty())
                return frame;
        }
        return -1;
    }
    // The offered choices' lines ("choice N: ...", not the "choice N picked" lines).
    std::vector<std::string> OfferedChoices() {
        std::vector<std::string> offered;
        for (const std::string &line : Printed("choice "))
            if (line.find(" picked: ") == std::string::npos)
                offered.push_back(line);
        return offered;
    }

    PreferenceReactions mSavedReactions;
    EngineSubsystemHooks mSavedHooks;
};

TEST_F(DemoCourtyardTalk, TheTalkRunsAfterTheLanguageRoundTripAndBeforeTheSave) {
    ASSERT_NO_FATAL_FAILURE(StartWithGraphDialogs());
    ASSERT_NE(RunUntil("SaveGame wrote ", 600), -1) << "the courtyard's thread reached the save";
    const int start = IndexOf(NodeLine("start", "talk-start"));
    ASSERT_NE(start, -1) << "the talk started";
    EXPECT_LT(IndexOf("language: english"), start) << "after the language round trip";
    const int greet = IndexOf(NodeLine("exchange", "talk-greet"), start);
    EXPECT_GT(greet, start);
    EXPECT_GT(IndexOf(NodeLine("choices", "talk-pick"), start), greet);
    const int over = IndexOf("conversation over");
    EXPECT_GT(over, greet);
    EXPECT_LT(over, IndexOf(Printed("SaveGame wrote ").front())) << "the talk ends before the save";
    EXPECT_EQ(Printed("conversation over").size(), 1u);
    EXPECT_EQ(Agent::FindAgent(Symbol("choice_1")), nullptr) << "no choice is left on the screen";
}

// The talk offers its choices and holds until one is taken: a choice waits on the player's input
// (DlgSelectChoice sets it) and shows its display text.
TEST_F(DemoCourtyardTalk, TheFirstChoiceLeadsToTheArchiveBranch) {
    ASSERT_NO_FATAL_FAILURE(StartWithGraphDialogs());
    ASSERT_NE(RunUntil("choice 2: ", 400), -1) << "the talk offered its two choices";
    // The language round trip comes first, then the talk.
    EXPECT_EQ(Printed("language: ").size(), 2u);
    const int start = IndexOf(NodeLine("start", "talk-start"));
    ASSERT_NE(start, -1);
    EXPECT_LT(IndexOf("language: english"), start);
    EXPECT_NE(IndexOf(NodeLine("exchange", "talk-greet"), start), -1);
    EXPECT_NE(IndexOf(NodeLine("choices", "talk-pick"), start), -1);

    const std::vector<std::string> offered = OfferedChoices();
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].rfind("choice 1: ", 0), 0u);
    EXPECT_EQ(offered[1].rfind("choice 2: ", 0), 0u);
    // Each offered choice is on the screen on its own text agent.
    EXPECT_NE(Agent::FindAgent(Symbol("choice_1")), nullptr);
    EXPECT_NE(Agent::FindAgent(Symbol("choice_2")), nullptr);

    // The player picks the first choice (what a click on "choice_1" does).
    ScriptManager::ExecuteCommand(String("SelectTalkChoice(1)"));
    EXPECT_EQ(Printed("choice 1 picked: ").size(), 1u);
    const int picked = static_cast<int>(Printed().size());
    // The agents a script destroys leave the scene by the next frame.
    GameEngine::Loop();
    EXPECT_EQ(Agent::FindAgent(Symbol("choice_1")), nullptr) << "the choices leave the screen once one is picked";
    ASSERT_NE(RunUntil("conversation over", 400), -1);
    const int archive = IndexOf(NodeLine("exchange", "talk-archive"), picked);
    EXPECT_NE(archive, -1) << "the asked branch began";
    EXPECT_LT(archive, IndexOf("conversation over"));
    EXPECT_EQ(IndexOf(NodeLine("exchange", "talk-farewell")), -1) << "the goodbye branch never began";
    EXPECT_TRUE(Printed("no choice picked").empty());
    // After the talk the thread goes on to the save.
    ASSERT_NE(RunUntil("SaveGame wrote ", 200), -1);
    EXPECT_LT(IndexOf("conversation over"), IndexOf(Printed("SaveGame wrote ").front()));
}

TEST_F(DemoCourtyardTalk, WithNoChoicePickedTheTalkSaysGoodbyeAfterFiveSeconds) {
    ASSERT_NO_FATAL_FAILURE(StartWithGraphDialogs());
    ASSERT_NE(RunUntil("choice 2: ", 400), -1);
    // Five seconds are 40 frames of 125 ms: nothing is picked before them.
    const int frames = RunUntil("no choice picked", 200);
    ASSERT_NE(frames, -1);
    EXPECT_GE(frames, 5000 / kStepMs - 1);
    EXPECT_LE(frames, 5000 / kStepMs + 2);
    EXPECT_EQ(Printed("no choice picked"), (std::vector<std::string>{"no choice picked: the talk takes choice 2"}));
    EXPECT_EQ(Printed("choice 2 picked: ").size(), 1u);
    ASSERT_NE(RunUntil("conversation over", 400), -1);
    EXPECT_NE(IndexOf(NodeLine("exchange", "talk-farewell")), -1) << "the goodbye branch began";
    EXPECT_EQ(IndexOf(NodeLine("exchange", "talk-archive")), -1);
    EXPECT_EQ(Agent::FindAgent(Symbol("choice_2")), nullptr);
    ASSERT_NE(RunUntil("SaveGame wrote ", 200), -1);
}

} // namespace
