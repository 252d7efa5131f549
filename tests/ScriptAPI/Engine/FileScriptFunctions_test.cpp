// The file script functions from scripts: the engine's folders (memory folders for the game data
// and the user's files, a searchable one as the home folder) and, for the two functions that ask
// the system, a scratch folder on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/ScriptAPI/Engine/DataScriptTestSupport.h"

namespace {

using data_script_test::DataScriptFixture;
using data_script_test::SearchableDirectory;

// Fixture with three in-memory folders behind the script functions: mFs.mDirectory for game data,
// mUser for the user's files, and mHome, which is made the game data root and so answers as the
// home folder.
class FileScripts : public DataScriptFixture {
protected:
    void SetUp() override {
        DataScriptFixture::SetUp();
        // The file system is handed the address of mHome, so TearDown has to take it out again
        // before the fixture is destroyed.
        mFs.mFileSystem.AddDirectory(&mHome, false);
        mFs.mFileSystem.SetRootDirectory(FileStore::eRootGameData, &mHome);
        // Only the enciphered form of intro is stored, with no intro.lua beside it, so a script
        // lookup that succeeds must have gone through the .lenc name.
        mFs.mDirectory.Put("intro.lenc", "x");
        mFs.mDirectory.Put("base.prop", "x");
        // Stored out of alphabetical order, while the search test expects a.txt before b.txt;
        // c.bin is there as a name that '*.txt' must pass over.
        mHome.Put("b.txt", "x");
        mHome.Put("a.txt", "x");
        mHome.Put("c.bin", "x");
        mUser.Put("slot.save", "x");
    }
    // The root goes back to mFs.mDirectory before mHome is removed, so the root never refers to a
    // folder that is no longer mounted.
    void TearDown() override {
        DataScriptFixture::TearDown();
        mFs.mFileSystem.SetRootDirectory(FileStore::eRootGameData, &mFs.mDirectory);
        mFs.mFileSystem.RemoveDirectoryA(&mHome);
    }
    SearchableDirectory mHome{"H:\\"};
};

TEST_F(FileScripts, NamesAreEditedAsTextOnly) {
    struct Case {
        const char *call;
        const char *answer;
    };
    // Four backslashes here are two in the Lua source and one in the Lua string. The extension is
    // cut at the last dot even when that dot is in a folder name: 'v1.2\notes' with 'txt' loses
    // '2\notes' and gives v1.txt. An empty extension keeps the dot.
    const Case cases[] = {
        {"FileSetExtention('notes.txt', '')", "notes."},
        {"FileSetExtention('notes.txt', 'bak')", "notes.bak"},
        {"FileSetExtention('notes', 'bak')", "notes.bak"},
        {"FileSetExtention('v1.2\\\\notes', 'txt')", "v1.txt"},
        {"FileStripExtention('notes')", "notes"},
        {"FileStripExtention('a.b.c')", "a.b"},
        {"FileGetFileName('a/b\\\\c.txt')", "c.txt"},
        {"FileGetFileName('a/b/c.txt')", "c.txt"},
        {"FileCompleteName('c:\\\\x')", "c:\\x"},
        {"FileCompleteName('saves\\\\x.save')", "saves\\x.save"},
        {"FileCompleteName('')", ""},
        {"FileCompleteName('nowhere.txt')", "nowhere.txt"},
        {"FileGetUserDirectory()", "U:\\"},
        {"FileGetHomeDirectory()", "H:\\"},
        {"tostring(FileIsLastErrorCorruptSaveFile())", "false"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(Run(std::string("r = ") + c.call));
        EXPECT_EQ(Global("r"), c.answer) << c.call;
    }
}

TEST_F(FileScripts, ExistsUsesTheFileNameAndFindsAScriptByItsEncipheredTwin) {
    ASSERT_TRUE(Run("a = FileExists('intro.LUA') b = FileExists('intro.lua') c = FileExists('outro.lua') "
                    "d = FileExists('no/such/folder/base.prop') e = FileExists('') f = FileExists('slot.save')"));
    EXPECT_EQ(Global("a"), "true");
    EXPECT_EQ(Global("b"), "true");
    EXPECT_EQ(Global("c"), "false");
    EXPECT_EQ(Global("d"), "true") << "the folder part is dropped";
    EXPECT_EQ(Global("e"), "false");
    EXPECT_EQ(Global("f"), "true") << "the user folder is mounted too";
}

TEST_F(FileScripts, FindFirstSearchesTheFolderOrElseTheHomeFolder) {
    // The unmounted folder falls back to home, where the two .txt names are used up by the first
    // two calls, so the third gives nil.
    ASSERT_TRUE(Run("a = FileFindFirst('*.txt', 'Not Mounted') b = FileFindNext('*.txt') c = FileFindNext('*.txt') "
                    "d = FileFindFirst('*.save', 'U:\\\\') e = FileFindFirst('*.none', '')"));
    EXPECT_EQ(Global("a"), "a.txt");
    EXPECT_EQ(Global("b"), "b.txt");
    EXPECT_EQ(Global("c"), "nil");
    EXPECT_EQ(Global("d"), "slot.save");
    EXPECT_EQ(Global("e"), "nil");
}

TEST_F(FileScripts, DeleteCopyAndTheWritableFlagGoThroughTheFolderThatHoldsTheFile) {
    // Deleting a missing file must not stop the script, since the calls after it are in the same
    // run.
    ASSERT_TRUE(Run("FileCopy('a.txt', 'copy.txt') FileDelete('b.txt') FileDelete('missing.txt') "
                    "FileMakeReadOnly('a.txt') FileMakeWriteable('a.txt')"));
    EXPECT_TRUE(mHome.Has("copy.txt"));
    EXPECT_FALSE(mHome.Has("b.txt"));
    EXPECT_TRUE(mHome.Has("a.txt"));
}

// The system's own search and working folder, in a scratch folder of the system's temporary place.
class FileScriptsOnDisk : public FileScripts {
protected:
    void SetUp() override {
        FileScripts::SetUp();
        // mkdtemp writes the unique name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/file_scripts_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mFolder = pattern;
        std::filesystem::create_directory(mFolder + "/inner");
        std::ofstream(mFolder + "/a1.txt") << "x";
        std::ofstream(mFolder + "/a2.txt") << "x";
        // The working folder belongs to the whole process and one test changes it, so it is kept
        // here for TearDown.
        mCwd = std::filesystem::current_path().string();
    }
    void TearDown() override {
        // Step out of the scratch folder before deleting it, so that later tests don't start in a
        // folder that is gone.
        std::filesystem::current_path(mCwd);
        std::filesystem::remove_all(mFolder);
        FileScripts::TearDown();
    }
    std::string mFolder, mCwd;
};

TEST_F(FileScriptsOnDisk, ExistsGlobalMatchesWildcardsFilesAndFolders) {
    const std::string f = mFolder;
    ASSERT_TRUE(Run("a = FileExistsGlobal('" + f + "/a?.txt') b = FileExistsGlobal('" + f + "/*.bin') " +
                    "c = FileExistsGlobal('" + f + "/inner') d = FileExistsGlobal('" + f + "/a1.txt') " +
                    "e = FileExistsGlobal('" + f + "/nothing') g = FileExistsGlobal('')"));
    EXPECT_EQ(Global("a"), "true");
    EXPECT_EQ(Global("b"), "false");
    EXPECT_EQ(Global("c"), "true") << "a folder counts";
    EXPECT_EQ(Global("d"), "true");
    EXPECT_EQ(Global("e"), "false");
    EXPECT_EQ(Global("g"), "false");
    // Misses and the empty path are plain false answers and log nothing.
    EXPECT_EQ(Texts(), "");
    // 259 characters are the limit; one more is refused with a message and not cut.
    const std::string at = f + "/" + std::string(259 - f.size() - 1, 'z');
    // The folder name has 24 characters, so 234 z's and the slash bring the path to exactly 259.
    ASSERT_EQ(at.size(), 259u);
    // Both answers are false, but only the 260 character path logs a line; the 259 character one
    // is really looked up and not found.
    ASSERT_TRUE(Run("h = FileExistsGlobal('" + at + "') i = FileExistsGlobal('" + at + "z')"));
    EXPECT_EQ(Global("h"), "false");
    EXPECT_EQ(Global("i"), "false");
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].channel, "ScriptError");
    EXPECT_EQ(Lines()[0].text, "t:1: FileExistsGlobal: a path of 260 characters is longer than 259");
}

TEST_F(FileScriptsOnDisk, SetCWDTakesBackslashesAndRelativePathsFollowIt) {
    std::string backslashed = mFolder;
    for (char &c : backslashed)
        if (c == '/')
            c = '\\';
    // Each backslash is doubled for the Lua literal; otherwise the start of \tmp would be read as
    // a tab.
    std::string escaped;
    for (char c : backslashed)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    ASSERT_TRUE(Run("FileSetCWD('" + escaped + "') a = FileExistsGlobal('a*.txt') b = FileExistsGlobal('inner/../a2.txt')"));
    EXPECT_EQ(std::filesystem::current_path().string(), mFolder);
    EXPECT_EQ(Global("a"), "true");
    EXPECT_EQ(Global("b"), "true");
    // Emptied so that the single line counted below can only come from the failed change.
    mLog.Clear();
    // The script itself still succeeds: a folder that can't be entered is reported in the log, on
    // the unnamed channel, and not raised as a script error.
    ASSERT_TRUE(Run("FileSetCWD('" + mFolder + "/missing')"));
    EXPECT_EQ(std::filesystem::current_path().string(), mFolder) << "a failed change leaves the folder";
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].channel, "");
    EXPECT_EQ(Lines()[0].text, "Unable to set current working directory to " + mFolder + "/missing");
}

} // namespace
