// The graph dialogs' persistent state across a save and a restore: the execution counts in
// "all_dlg_state.prop" come back as they were saved, while the dialogs that run when the save is
// restored are stopped (the restore resets the dialog manager first).
#include <algorithm>

#include "GameApp/EngineSubsystems.h"
#include "GameApp/SaveGame.h"
#include "tests/Dialog/GraphRuntime/DlgRunTestSupport.h"

using namespace dlg_run_test;

namespace {

class DlgSaveGame : public DlgRunFixture {
protected:
    void SetUp() override {
        DlgRunFixture::SetUp();
        mFs.mFileSystem.SetRootDirectory(FileStore::eRootUser, &mFs.mDirectory);
        EngineSubsystems::Reset();
        EngineSubsystems::Get().mpSceneShutdownAll = &Scene::ShutdownAll;
        EngineSubsystems::Get().mpIsDialog20Enabled = [] { return true; };
        InstallDlgManagerHooks();
        SaveGame::GetLastRestored() = SaveGame();
    }
    void TearDown() override {
        SaveGame::SetPendingLoad(String());
        SaveGame::GetLastRestored() = SaveGame();
        EngineSubsystems::Reset();
        DlgRunFixture::TearDown();
    }
};

TEST_F(DlgSaveGame, ASaveAndRestoreKeepTheCountsAndEndTheRunningDialogs) {
    Dlg dlg;
    Node<DlgNodeText>(dlg, "text", "hold");
    Node<DlgNodeWait>(dlg, "hold")->AddCondition(new DlgConditionInput());
    Store(dlg, "saved.dlog");
    const int32_t first = Start("saved.dlog", "text");
    Frame();
    ASSERT_TRUE(Running(first));
    ASSERT_EQ(Count("text"), 1);
    ASSERT_TRUE(SaveGame::Save("dialogs", false));
    const int32_t second = Start("saved.dlog", "text");
    Frame();
    ASSERT_EQ(Count("text"), 2);
    DlgCallbacks::AddDialogEnd(NewLogCallback<'e'>());
    SaveGame::SetPendingLoad(String("dialogs"));
    ASSERT_TRUE(SaveGame::Restore());
    EXPECT_FALSE(Running(first));
    EXPECT_FALSE(Running(second));
    // The set's order is the instances' addresses: either may end first.
    std::vector<std::string> ended = CallbackLog();
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(CallbackLog().size(), 2u) << "both ended through the reset";
    EXPECT_EQ(Count("text"), 1) << "the count as saved";
    EXPECT_EQ(Count("hold"), 1);
}

} // namespace
