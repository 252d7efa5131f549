// Which dialog system the demo runs: the build puts the graph dialogs' switch
// "dialog_system_info.prop" ("Dialog System Version" 2, written by demo-pack from
// demo/dialog_system/) into a small data folder of its own, demo-game/graph-dialogs, where
// tools/run-demo.sh starts the engine by default; the engine's start folder is one the file system
// searches, so the switch is found and the graph dialogs are on. Started elsewhere (run-demo.sh's
// --classic-dialogs starts it in demo-game itself) there is no switch and the classic dialogs run.
// The engine runs in this process on the demo's packed data, once from a start folder holding the
// built switch file and once from one without it; each start reads the switch and takes its
// dialog system's start-up steps, and the courtyard opens either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Dialog/Graph/DialogSystemSwitch.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/Platform.h"
#include "GameApp/PreferenceReactions.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace {

class DemoDialogSystem : public demo_test::DemoPlayFixture {
protected:
    void SetUp() override {
        DemoPlayFixture::SetUp();
        mSavedReactions = PreferenceHooks::Get();
        InstallDialogSystemSwitch();
    }
    void TearDown() override {
        DemoPlayFixture::TearDown();
        // The switch and the start folder are the process's: the tests that follow start from
        // neither.
        PreferenceHooks::Install(mSavedReactions);
        ResetDialogSystemSwitch();
        Platform_PC::SetStartDirectoryPath(String());
    }

    // Starts the engine from the tree's folder `start` and opens the courtyard; answers whether
    // the graph dialogs are on, and the start-up's steps.
    bool StartFrom(const std::string &start, std::vector<std::string> &steps) {
        Platform_PC::SetStartDirectoryPath(String(mTree.Disk(start).c_str()));
        EXPECT_NO_FATAL_FAILURE(StartDemo(50));
        steps = EngineTrace::GetSteps();
        EXPECT_NE(OpenCourtyard(), nullptr);
        return IsDialog20Enabled();
    }
    static bool Has(const std::vector<std::string> &steps, const char *name) {
        return std::find(steps.begin(), steps.end(), name) != steps.end();
    }

    PreferenceReactions mSavedReactions;
};

TEST_F(DemoDialogSystem, TheSwitchFolderTurnsTheGraphDialogsOn) {
    const std::string built =
        demo_test::ReadAll(std::string(ENGINE_BINARY_DIR) + "/demo-game/graph-dialogs/dialog_system_info.prop");
    ASSERT_FALSE(built.empty()) << "the build writes the switch into its folder";
    mTree.Write("graph-dialogs/dialog_system_info.prop", built);
    std::vector<std::string> steps;
    EXPECT_TRUE(StartFrom("graph-dialogs", steps));
    EXPECT_TRUE(Has(steps, "DlgManager::Initialize"));
    EXPECT_FALSE(Has(steps, "DialogManager::Initialize"));
}

TEST_F(DemoDialogSystem, WithoutTheSwitchFolderTheClassicDialogsRun) {
    mTree.MakeFolder("classic");
    std::vector<std::string> steps;
    EXPECT_FALSE(StartFrom("classic", steps));
    EXPECT_TRUE(Has(steps, "DialogManager::Initialize"));
    EXPECT_FALSE(Has(steps, "DlgManager::Initialize"));
}

} // namespace
