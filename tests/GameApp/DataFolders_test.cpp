// Start-up's data folders: the four roots and the search order, the "Localized" tree narrowed
// to the enabled localisations, the language and other localisation folders, and the failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "GameApp/GameEngine.h"
#include "GameApp/Platform.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "tests/GameApp/GameAppTestSupport.h"

using gameapp_test::EngineFixture;

namespace {

class DataFolders : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        MakeGameData();
        mTree.Write("start/tool.txt", "tool");
        mTree.Write("start/Pack/default/data.txt", "data");
        mTree.Write("start/Pack/default/Localized/shared.txt", "shared");
        mTree.Write("start/Pack/default/Localized/commentary/notes.txt", "notes");
        mTree.Write("start/Pack/default/Localized/german/hallo.txt", "hallo");
        mTree.Write("start/Pack/default/Localized/bonus/extra.txt", "extra");
        mTree.Write("start/Pack/default/Localized/french/bonjour.txt", "bonjour");
        mTree.Write("start/Pack/working.txt", "working");
        mTree.Write("start/Pack/default/same.txt", "from data");
    }
    bool Found(const char *name) { return mpFileSystem->ExistFile(name); }
};

TEST_F(DataFolders, TheRootsAreMountedInOrderAndLogged) {
    MountAll();
    EXPECT_EQ(std::string(mpFileSystem->GetRootDirectoryName(FileStore::eRootTool).c_str()), mTree.Disk("start/"));
    EXPECT_EQ(std::string(mpFileSystem->GetRootDirectoryName(FileStore::eRootGameData).c_str()),
              mTree.Disk("start/Pack/default/"));
    EXPECT_EQ(std::string(mpFileSystem->GetRootDirectoryName(FileStore::eRootUser).c_str()),
              mTree.Disk("docs/Quorvel Games/Pack/"));
    EXPECT_EQ(std::string(mpFileSystem->GetRootDirectoryName(FileStore::eRootProject).c_str()), mTree.Disk("start/Pack/"));
    EXPECT_TRUE(Logged("Game Data directory is: " + mTree.Disk("start/Pack/default/")));
    EXPECT_TRUE(Logged("User directory is: "));
    EXPECT_EQ(GameEngine::GetOwnedRootCount(), 4);
    // The running-from-Pack case mounts the global archives' folder too.
    EXPECT_TRUE(Logged("InitGlobalArchives: path is"));
    EXPECT_TRUE(Logged("WARNING - Failed to load prefs_platform.prop, using default values"));
    // Front to back: user, Localized, game data, start folder; the working folder last.
    std::vector<std::string> order;
    for (FileSys_Directory *d = mpFileSystem->GetFirstDirectory(); d != nullptr; d = d->mpNext)
        order.push_back(d->GetName().c_str());
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(order[0], mTree.Disk("docs/Quorvel Games/Pack/"));
    EXPECT_NE(order[1].find("Localized"), std::string::npos);
    EXPECT_EQ(order[2], mTree.Disk("start/Pack/default/"));
    EXPECT_EQ(order[3], mTree.Disk("start/"));
    EXPECT_EQ(order.back(), mTree.Disk("start/Pack/"));
    EXPECT_TRUE(Found("tool.txt"));
    EXPECT_TRUE(Found("data.txt"));
    EXPECT_TRUE(Found("working.txt"));
}

// The folder of the game data's global archives joins the folders the engine owns: shutdown's
// release of the global archives leaves it to the engine, which deletes it with its roots.
TEST_F(DataFolders, TheFolderOfGlobalArchivesIsOwnedWithTheRoots) {
    mTree.Write("src/shared.txt", "shared");
    mTree.MakeFolder("start/Pack/default/global");
    // The archive builder works in the start folder (the tool root, mounted first) and reads and
    // writes through mounted folders, mounted here for the moment of the build.
    ASSERT_TRUE(GameEngine::MountStartDirectory());
    {
        DirectoryWin32 source, target;
        source.Initialize(String(mTree.Disk("src/").c_str()), false, 0);
        target.Initialize(String(mTree.Disk("start/Pack/default/global/").c_str()), false, 0);
        mpFileSystem->AddDirectory(&source, false);
        mpFileSystem->AddDirectory(&target, false);
        QVArchive builder;
        builder.SetArchivePath(target.GetName() + "global_demo.qvarch");
        ASSERT_TRUE(builder.QueueFile(source.GetName() + "shared.txt", source.GetName(), true));
        ASSERT_TRUE(builder.BuildFromQueue(nullptr));
        mpFileSystem->RemoveDirectoryA(&source);
        mpFileSystem->RemoveDirectoryA(&target);
    }
    ASSERT_TRUE(GameEngine::MountLocalizedFolders(String()));
    ASSERT_TRUE(GameEngine::MountUserDirectory(String()));
    ASSERT_TRUE(GameEngine::MountWorkingDirectory(String()));
    EXPECT_TRUE(Logged("Found global archive: global_demo.qvarch"));
    EXPECT_TRUE(Logged("Found global archives...adding global directory"));
    EXPECT_EQ(GameEngine::GetOwnedRootCount(), 5) << "the four roots and the folder of global archives";
    EXPECT_TRUE(Found("global_demo.qvarch")) << "the folder is searched";
    const auto globals = [] {
        int count = 0;
        for (QVArchive *a = QVArchive::GetFirstArchive(); a != nullptr; a = a->GetNextArchive())
            count += a->IsGlobal() ? 1 : 0;
        return count;
    };
    EXPECT_EQ(globals(), 1);
    // The game data's mounting also mounted the archive as an ordinary one below its "global"
    // sub-folder, which opened its file through the folder of global archives: the folder must
    // outlive it.
    EXPECT_EQ(QVArchive::GetArchiveCount(), 2);
    QVArchive::ReleaseGlobalArchives();
    EXPECT_EQ(globals(), 0);
    EXPECT_TRUE(Found("global_demo.qvarch")) << "releasing the archives leaves the folder to the engine";
    GameEngine::ReleaseOwnedRoots();
    EXPECT_EQ(GameEngine::GetOwnedRootCount(), 0);
    EXPECT_EQ(QVArchive::GetArchiveCount(), 0);
    EXPECT_FALSE(Found("global_demo.qvarch"));
}

TEST_F(DataFolders, OnlyLocalizedItselfIsSearchedUntilLocalisationsAreEnabled) {
    MountAll();
    EXPECT_TRUE(Found("shared.txt"));
    EXPECT_FALSE(Found("notes.txt"));
    EXPECT_FALSE(Found("hallo.txt"));
    Set<String> names;
    names.Insert("commentary");
    names.Insert("missing");
    GameEngine::EnableLocalizations(names);
    EXPECT_TRUE(Found("notes.txt"));
    EXPECT_FALSE(Found("hallo.txt"));
    EXPECT_TRUE(Found("shared.txt"));
    EXPECT_TRUE(Logged("Enabled localization: \"commentary\""));
    EXPECT_TRUE(Logged("Failed to enable localization: \"missing\""));
    // The set given is the whole set: an empty one switches commentary off again.
    GameEngine::EnableLocalizations(Set<String>());
    EXPECT_FALSE(Found("notes.txt"));
    EXPECT_TRUE(Found("shared.txt"));
}

TEST_F(DataFolders, LanguageNamesAreDecidedByTheGameLanguageOthersByTheirFolder) {
    MountAll();
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    PropertySet *live = GameEngine::GetPrefsSet();
    ASSERT_NE(live, nullptr);
    live->SetKeyValue<String>(Symbol("Game Language"), String("french"));
    EXPECT_TRUE(GameEngine::IsLocalizationEnabled("French"));
    EXPECT_FALSE(GameEngine::IsLocalizationEnabled("german"));
    EXPECT_FALSE(GameEngine::IsLocalizationEnabled("bonus"));
    Set<String> names;
    names.Insert("bonus");
    GameEngine::EnableLocalizations(names);
    EXPECT_TRUE(GameEngine::IsLocalizationEnabled("bonus"));
    EXPECT_FALSE(GameEngine::IsLocalizationEnabled("nonexistent"));
    Map<String, bool> languages, others;
    GameEngine::GetLocalizations(languages, others);
    ASSERT_EQ(languages.GetSize(), 2);
    EXPECT_TRUE(*languages.GetValue("french"));
    EXPECT_FALSE(*languages.GetValue("german"));
    ASSERT_EQ(others.GetSize(), 2);
    EXPECT_TRUE(*others.GetValue("bonus"));
    EXPECT_FALSE(*others.GetValue("commentary"));
}

TEST_F(DataFolders, ThePreferenceOfOpenLocalisationsSwitchesTheFolders) {
    MountAll();
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    ASSERT_TRUE(GameEngine::LoadPreferences());
    GameEngine::ConfigurePreferences(false);
    PropertySet::ProcessModifiedSets();
    EXPECT_FALSE(Found("hallo.txt"));
    GameEngine::SetOpenLocalization("German", true);
    PropertySet::ProcessModifiedSets();
    EXPECT_TRUE(Found("hallo.txt"));
    EXPECT_FALSE(Found("bonjour.txt"));
    GameEngine::SetOpenLocalization("german", false);
    GameEngine::SetOpenLocalization("french", true);
    PropertySet::ProcessModifiedSets();
    EXPECT_FALSE(Found("hallo.txt"));
    EXPECT_TRUE(Found("bonjour.txt"));
}

TEST(LanguageNames, FifteenNamesIgnoringCase) {
    for (const char *name : {"english", "French", "GERMAN", "italian", "spanish", "russian", "polish", "dutch", "czech",
                             "hungarian", "japanese", "korean", "portuguese", "Simple Chinese", "traditional chinese"})
        EXPECT_TRUE(IsKnownLanguageName(name)) << name;
    for (const char *name : {"", "chinese", "englishx", "bonus", "simple  chinese"})
        EXPECT_FALSE(IsKnownLanguageName(name)) << name;
}

TEST_F(DataFolders, WithoutAWorkingFolderTheMountFailsAndChangesNothing) {
    Platform plain;
    Platform::SetInstance(&plain);
    int before = mpFileSystem->GetDirectoryCount();
    EXPECT_FALSE(GameEngine::MountWorkingDirectory(String()));
    EXPECT_TRUE(GameEngine::MountUserDirectory(String())) << "no user folder is no failure";
    EXPECT_TRUE(GameEngine::MountStartDirectory());
    EXPECT_EQ(mpFileSystem->GetDirectoryCount(), before);
    EXPECT_EQ(GameEngine::GetOwnedRootCount(), 0);
    Platform::SetInstance(mpPlatform);
}

TEST_F(DataFolders, WithoutLocalizedNothingIsRestricted) {
    PlatformFolder::RemoveTree(mTree.Disk("start/Pack/default/Localized").c_str());
    MountAll();
    Set<String> names;
    names.Insert("commentary");
    GameEngine::EnableLocalizations(names);
    EXPECT_FALSE(Logged("localization:"));
    EXPECT_FALSE(GameEngine::IsLocalizationEnabled("commentary"));
}

// A packed game's data is its archives. A start whose game data folder holds no boot script has
// nothing to run; it goes on, and the console names the folder and what it holds there: no
// archive at all, a folder with an archive's name, or archives that hold no boot script (an
// empty one, one the player's account may not read: mode 000, read by a thread without root's
// override of file permissions), which also name themselves as they are mounted. With the boot
// script there, nothing is said.
TEST_F(DataFolders, AStartWithoutTheGamesDataNamesWhatIsMissing) {
    const std::string data = mTree.Disk("start/Pack/default/");
    const std::string noArchive = "No game data: \"" + data + "\" holds no archive (\".qvarch\"";
    const std::string noBoot = "), and the boot script \"_boot.lua\" is not found.";
    const std::string inNone = "No game data: the boot script \"_boot.lua\" is in none of the archives of \"" + data +
                               "\" (\"demo.qvarch\").";
    const struct {
        const char *what;
        const char *archive; // the bytes of "demo.qvarch", or null
        bool folder;         // "demo.qvarch" is a folder
        bool unreadable;
        const char *boot; // a loose boot script, or null
        std::string said; // the whole line, or empty for none
        const char *mountSaid;
    } cases[] = {
        {"the archive missing", nullptr, false, false, nullptr, noArchive + noBoot, nullptr},
        {"a folder in its place", nullptr, true, false, nullptr, noArchive + "; \"demo.qvarch\" is a folder" + noBoot,
         nullptr},
        {"the archive empty", "", false, false, nullptr, inNone, "is damaged (the header is cut short)"},
        {"the archive unreadable", "QVAR", false, true, nullptr, inNone, "Failed to open archive"},
        {"a loose boot script", nullptr, false, false, "print('boot')\n", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PlatformFolder::RemoveTree(mTree.Disk("start/Pack/default/demo.qvarch").c_str());
        PlatformFolder::RemoveTree(mTree.Disk("start/Pack/default/_boot.lua").c_str());
        if (c.archive != nullptr)
            mTree.Write("start/Pack/default/demo.qvarch", c.archive);
        if (c.folder)
            mTree.MakeFolder("start/Pack/default/demo.qvarch");
        if (c.unreadable) {
            ASSERT_EQ(chmod(mTree.Disk("start/Pack/default/demo.qvarch").c_str(), 0), 0);
        }
        if (c.boot != nullptr)
            mTree.Write("start/Pack/default/_boot.lua", c.boot);
        RestartPlatform();
        mConsole.Clear();
        {
            platform_test::ObeyFilePermissions obey;
            MountAll();
        }
        int lines = 0;
        for (const auto &line : mConsole.Get())
            lines += line.text.rfind("No game data: ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(lines, c.said.empty() ? 0 : 1);
        if (!c.said.empty()) {
            EXPECT_TRUE(Logged(c.said));
        }
        if (c.mountSaid != nullptr) {
            EXPECT_TRUE(Logged(c.mountSaid));
        }
        EXPECT_TRUE(Found("data.txt")) << "the start goes on with what there is";
    }
}

using DataFoldersDeathTest = DataFolders;

TEST_F(DataFoldersDeathTest, NoGameDataEndsTheStartWithTheGameDataBox) {
    PlatformFolder::RemoveTree(mTree.Disk("start/Pack").c_str());
    // Without a display the box is written to standard error only.
    const char *display = std::getenv("DISPLAY");
    std::string savedDisplay = display != nullptr ? display : "";
    unsetenv("DISPLAY");
    EXPECT_EXIT(GameEngine::MountLocalizedFolders(String()), ::testing::ExitedWithCode(1), "Could not load game data!");
    if (!savedDisplay.empty())
        setenv("DISPLAY", savedDisplay.c_str(), 1);
}

} // namespace
