// The save-game script functions in a script state over a memory user folder: SaveGame's name
// rules and answers, LoadGame's request and its render delay; then, with every library function
// installed, numbered saves, new-game requests, runtime sets and the deletion of the user's files.
#include <gtest/gtest.h>

#include "GameApp/GameEngine.h"
#include "GameApp/SaveGame.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Scene/SceneTestSupport.h"
#include "tests/ScriptAPI/Engine/DataScriptTestSupport.h"
#include "tests/Script/ScriptRunSupport.h"

using namespace scene_test;

namespace {

// Runs with the save-game functions alone added to the script state. Run answers text that is
// empty on success, so the tests compare it with an empty string; Global answers a global's value
// as text.
class SaveGameScripts : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        mFs.mFileSystem.SetRootDirectory(FileStore::eRootUser, &mFs.mDirectory);
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        // The list is added before Initialize and removed only after Shutdown, so it stays
        // registered for the whole life of the state.
        ScriptManager::AddFunctionList(&GetSaveGameScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        GameEngine::SetRenderDelay(0);
    }
    void TearDown() override {
        // The pending name and the render delay are static and outlast the script state; without
        // this reset one test's request would reach the next.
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
    // The name is cut after its last separator of either kind and its extension replaced by .save:
    // a/b/deep gives deep.save and quick.txt gives quick.save. 'saves/' leaves nothing after the
    // cut and so answers nil, as an empty, missing or table argument does. The four backslashes
    // stand for one in the name: C++ halves them and Lua halves them again.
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
        // Files of earlier rows stay in the directory, so a row that must write nothing is held
        // against the count just before its call.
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

// ---- Numbered saves, requests, runtime sets and the user's files, with every library function ----

namespace {

// Here Run answers true for a script that finished, unlike the Run of SaveGameScripts, and mUser
// is the user folder, apart from mFs.mDirectory.
class SaveGameLibraryScripts : public data_script_test::DataScriptFixture {};

TEST_F(SaveGameLibraryScripts, IncrementalSavesAreNumberedAfterTheHighestNumberOfTheBase) {
    struct Case {
        const char *present;  // files put into the user folder first ("" for none)
        const char *argument; // the base given
        const char *answer;
    };
    // The rows build on one another, as each save stays in the folder. Chapter - 07 makes the next
    // 08 although 03 to 06 are free; 'Chapter - 03.save' is cut back to the base Chapter and gets
    // 09; the Old Chapter Notes file has no number and changes nothing, so 10 follows. Two digits
    // are a minimum width: 99 goes on to 100. Other has a count of its own and starts at 01.
    const Case cases[] = {
        {"", "Chapter", "Chapter - 01.save"},
        {"Chapter - 01.save", "Chapter", "Chapter - 02.save"},
        {"Chapter - 07.save", "Chapter", "Chapter - 08.save"},
        {"", "Chapter - 03.save", "Chapter - 09.save"},
        {"Old Chapter Notes.save", "saves\\\\Chapter.txt", "Chapter - 10.save"},
        {"Chapter - 99.save", "Chapter", "Chapter - 100.save"},
        {"", "Other", "Other - 01.save"},
    };
    for (const Case &c : cases) {
        if (c.present[0] != '\0')
            mUser.Put(c.present, "x");
        ASSERT_TRUE(Run(std::string("r = SaveGameIncremental('") + c.argument + "', false)"));
        EXPECT_EQ(Global("r"), c.answer) << c.argument;
        EXPECT_TRUE(mUser.Has(c.answer)) << c.answer;
    }
    // An empty base answers empty text, while a save that fails answers nil.
    ASSERT_TRUE(Run("r = SaveGameIncremental('')"));
    EXPECT_EQ(Global("r"), "");
}

TEST_F(SaveGameLibraryScripts, AFailedIncrementalSaveAnswersNil) {
    mUser.mWriteLimit = 0;
    ASSERT_TRUE(Run("r = SaveGameIncremental('Chapter')"));
    EXPECT_EQ(Global("r"), "nil");
    mUser.mWriteLimit = -1;
    EXPECT_FALSE(mUser.Has("Chapter - 01.save"));
}

TEST_F(SaveGameLibraryScripts, NewGameWithAnEmptyNameClearsAnEarlierRequest) {
    // LoadGame and NewGame share one pending name, so each call replaces what the other left.
    ASSERT_TRUE(Run("LoadGame('slot')"));
    EXPECT_EQ(SaveGame::GetPendingLoad(), String("slot"));
    ASSERT_TRUE(Run("NewGame('start.lua')"));
    EXPECT_EQ(SaveGame::GetPendingLoad(), String("start.lua"));
    ASSERT_TRUE(Run("NewGame('')"));
    EXPECT_TRUE(SaveGame::GetPendingLoad().empty());
}

TEST_F(SaveGameLibraryScripts, RemoveUserFilesDeletesThePreferencesToo) {
    mUser.Put("prefs.prop", "x");
    mUser.Put("slot.save", "x");
    mFs.mDirectory.Put("game.prop", "x");
    ASSERT_TRUE(Run("SaveLoadRemoveUserFiles()"));
    EXPECT_EQ(mUser.FileCount(), 0u);
    EXPECT_TRUE(mFs.mDirectory.Has("game.prop")) << "only the user folder";
}

TEST_F(SaveGameLibraryScripts, FixedAnswersAndRuntimeSets) {
    // SaveLoadSetSaveDisplayName hands back both its arguments. The test makes no
    // runtime_inventory.prop, yet asking for it gives a set that carries that name. An absent
    // image is nil, whereas the absent system message is empty text.
    ASSERT_TRUE(Run("a = SaveLoadHasAvailableSpace(1, 2) b = SaveLoadCreateBanner() "
                    "c = SaveLoadGetSystemWriteOpUnderwayMessage() d, e = SaveLoadSetSaveDisplayName('x', 2) "
                    "f = SaveLoadGetRuntimeProperties('runtime_inventory.prop') "
                    "g = ResourceGetName(f) h = GetSaveGameImage('missing.save')"));
    EXPECT_EQ(Global("a"), "true");
    EXPECT_EQ(Global("b"), "false");
    EXPECT_EQ(Global("c"), "");
    EXPECT_EQ(Global("d"), "x");
    EXPECT_EQ(Global("e"), "2");
    EXPECT_EQ(Global("g"), "runtime_inventory.prop");
    EXPECT_EQ(Global("h"), "nil");
}

} // namespace
