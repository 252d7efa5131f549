// The save-game script functions in a script state over a memory user folder: SaveGame's name
// rules and answers, LoadGame's request and its render delay.
#include <gtest/gtest.h>

#include "GameApp/GameEngine.h"
#include "GameApp/SaveGame.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Scene/SceneTestSupport.h"
#include "tests/Script/Manager/ScriptRunSupport.h"

using namespace scene_test;

namespace {

class SaveGameScripts : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        mFs.mFileSystem.SetRootDirectory(FileStore::eRootUser, &mFs.mDirectory);
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        ScriptManager::AddFunctionList(&GetSaveGameScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        GameEngine::SetRenderDelay(0);
    }
    void TearDown() override {
        SaveGame::SetPendingLoad(String());
        GameEngine::SetRenderDelay(0);
        ScriptManager::Shutdown();
        ScriptManager::RemoveFunctionList(&GetSaveGameScriptFunctions());
        SceneFixture::TearDown();
    }
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
};

TEST_F(SaveGameScripts, SaveGameKeepsTheFileNameWithTheExtensionSaveAndAnswersIt) {
    struct Case {
        const char *call;
        const char *answer; // "nil" when nothing is written
        const char *file;
    };
    const Case cases[] = {
        {"r = SaveGame('saves\\\\slot')", "slot.save", "slot.save"},
        {"r = SaveGame('quick.txt', false)", "quick.save", "quick.save"},
        {"r = SaveGame('a/b/deep')", "deep.save", "deep.save"},
        {"r = SaveGame('')", "nil", nullptr},
        {"r = SaveGame()", "nil", nullptr},
        {"r = SaveGame('saves/')", "nil", nullptr},
        {"r = SaveGame({})", "nil", nullptr},
    };
    for (const Case &c : cases) {
        const size_t before = mFs.mDirectory.FileCount();
        ASSERT_EQ(Run(c.call), "") << c.call;
        EXPECT_EQ(Global("r"), c.answer) << c.call;
        if (c.file != nullptr)
            EXPECT_TRUE(mFs.mDirectory.Has(c.file)) << c.call;
        else
            EXPECT_EQ(mFs.mDirectory.FileCount(), before) << c.call;
    }
    // A folder that cannot be written answers nil.
    mFs.mDirectory.mWriteLimit = 0;
    ASSERT_EQ(Run("r = SaveGame('full')"), "");
    EXPECT_EQ(Global("r"), "nil");
    mFs.mDirectory.mWriteLimit = -1;
}

TEST_F(SaveGameScripts, LoadGameRecordsTheNameAndSkipsThreeFramesButNotForAnEmptyName) {
    ASSERT_EQ(Run("LoadGame('')"), "");
    ASSERT_EQ(Run("LoadGame()"), "");
    EXPECT_TRUE(SaveGame::GetPendingLoad().empty());
    EXPECT_EQ(GameEngine::GetRenderDelay(), 0);
    ASSERT_EQ(Run("LoadGame('saves/first')"), "");
    ASSERT_EQ(Run("LoadGame('second')"), "");
    EXPECT_EQ(SaveGame::GetPendingLoad(), String("second")) << "the later request replaces the earlier";
    EXPECT_EQ(GameEngine::GetRenderDelay(), 3);
    GameEngine::SetRenderDelay(7);
    ASSERT_EQ(Run("LoadGame('third')"), "");
    EXPECT_EQ(GameEngine::GetRenderDelay(), 7) << "raised to at least 3, never lowered";
}

} // namespace
