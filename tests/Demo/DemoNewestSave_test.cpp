// The demo's F9 handler: it finds the newest numbered save of the courtyard in the player's
// folder ("Courtyard - NN.save", the highest NN) and loads it, so the inventory comes back as that
// save holds it. The engine runs in this process on the demo's packed data at 125 ms frames; the
// demo's own course writes "Courtyard - 01.save" (5 coins) after the greeting, the test writes
// "Courtyard - 02.save" with 9 coins, spends the coins, and calls the handler the F9 mapping names
// (the mapping itself is checked with the demo's input map).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "GameApp/GameEngine.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace {

using DemoNewestSave = demo_test::DemoPlayFixture;

bool NewestSaveHasLineStartingWith(filesystem_test::ConsoleRecorder &console, const std::string &prefix) {
    for (const auto &line : console.Get())
        if (line.text.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST_F(DemoNewestSave, TheF9HandlerLoadsTheHighestNumberedSaveAndItsInventoryComesBack) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    const std::string restoredLine = "The boot script runs again: the game was restored from its save (loaded is true).";
    // The demo's course: the greeting, the numbered save, and the restore of "demo" after it.
    for (int frame = 0; frame < 2000 && mConsole->Count(restoredLine) == 0; ++frame)
        GameEngine::Loop();
    ASSERT_EQ(mConsole->Count("numbered save: Courtyard - 01.save"), 1);
    ASSERT_EQ(mConsole->Count(restoredLine), 1);

    // A later numbered save holding 9 coins, then the coins are spent.
    ScriptManager::ExecuteCommand(String("PropertySet(\"demo_inventory.prop\", \"Coins\", 9) "
                                         "print(\"second save: \" .. tostring(SaveGameIncremental(\"Courtyard\", false))) "
                                         "PropertySet(\"demo_inventory.prop\", \"Coins\", 1)"));
    ASSERT_EQ(mConsole->Count("second save: Courtyard - 02.save"), 1);
    FileSysBase *fs = FileSysBase::GetInstance();
    ASSERT_NE(fs, nullptr);
    const std::string userFolder = fs->GetRootDirectoryName(FileStore::eRootUser).c_str();
    EXPECT_TRUE(std::filesystem::exists(userFolder + "Courtyard - 01.save")) << userFolder;
    EXPECT_TRUE(std::filesystem::exists(userFolder + "Courtyard - 02.save")) << userFolder;

    mConsole->Clear();
    ScriptManager::ExecuteCommand(String("OnLoadNewestSave({})"));
    for (int frame = 0; frame < 200 && mConsole->Count(restoredLine) == 0; ++frame)
        GameEngine::Loop();
    EXPECT_EQ(mConsole->Count("loading Courtyard - 02.save"), 1);
    EXPECT_FALSE(NewestSaveHasLineStartingWith(*mConsole, "loading Courtyard - 01")) << "only the newest is loaded";
    ASSERT_EQ(mConsole->Count(restoredLine), 1) << "the boot script runs again after the restore";
    EXPECT_EQ(mConsole->Count("inventory: 9 coins"), 1) << "the coins of the second save, not the 1 left";
}

} // namespace
