// Tests of folders on disk as directories: case-blind names, separators, patterns, hidden
// files, the directory tree, the name cache and its refresh, files in the three modes, the
// failure messages, and the refusal of whatever is no regular file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "FileSystemFixtures.h"
#include "Platform/File/PlatformError.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"

using filesystem_test::ConsoleRecorder;
using filesystem_test::TempTree;

namespace {

// Shared setup for these tests. Each test gets a fresh object, so the log, the tree on disk and
// the file system start anew. The destructor body runs before the members are destroyed, so the
// process is back in its first working folder before mTree goes.
class DirectoryWin32Test : public ::testing::Test {
protected:
    // mWorking is the first member and so the first initialised: it holds the working folder as it
    // was before the log, the tree and the file system were constructed.
    DirectoryWin32Test() : mWorking(PlatformFolder::GetCurrentDirectory()) {}
    ~DirectoryWin32Test() override { PlatformFolder::ChangeDirectory(mWorking.c_str()); }

    std::string mWorking;
    ConsoleRecorder mLog;
    TempTree mTree;
    FileSysBase mFileSystem;
};

// Runs one enumeration of files to its end and keeps the order of the answers. An empty name is
// the end mark, and the same pattern goes to the first and to each following call. The
// enumeration's state sits in the directory, so a caller gets a finished enumeration back.
std::vector<std::string> AllMatches(FileSys_Directory &directory, const char *pattern) {
    std::vector<std::string> names;
    for (String name = directory.FindFirstMatch(pattern); !name.empty(); name = directory.FindNextMatch(pattern))
        names.push_back(name.c_str());
    return names;
}

// The same loop over FindFirstFile and FindNextFile, which in spite of their names answer
// subfolders here, while the Match pair used by AllMatches answers files.
std::vector<std::string> AllFolders(FileSys_Directory &directory, const char *pattern) {
    std::vector<std::string> names;
    for (String name = directory.FindFirstFile(pattern); !name.empty(); name = directory.FindNextFile(pattern))
        names.push_back(name.c_str());
    return names;
}

// One table covers exact names, patterns and names with a folder part, then two opens show that
// the spelling asked for need not be the spelling on disk.
TEST_F(DirectoryWin32Test, LookupsIgnoreCaseAndAcceptBothSeparators) {
    mTree.Write("readme.txt", "hello");
    mTree.Write("Sub/Deep.LUA", "x");
    DirectoryWin32 root(mTree.Folder(), false);

    // The pattern rows depend on where the files lie: "*.lua" fails because the only such file,
    // Deep.LUA, is in Sub, and "sub\\*.LUA" finds it there. A drive prefix and an empty name match
    // nothing.
    struct Case {
        const char *name;
        bool contained;
    } cases[] = {
        {"README.TXT", true}, {"readme.txt", true}, {"ReadMe.Txt", true}, {"sub\\deep.lua", true},
        {"SUB/DEEP.LUA", true}, {"Sub", true} /* a subfolder answers too */, {"missing.txt", false},
        {"C:readme.txt", false}, {"", false}, {"*.txt", true}, {"*.lua", false}, {"sub\\*.LUA", true},
        {"*.*", true}, {"r?adme.txt", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(root.ContainsFile(c.name), c.contained) << c.name;

    // The read asks for 8 bytes and gets the 5 of "hello". The buffer starts zeroed, so bytes 5 to
    // 7 end the string for the comparison after it.
    FileInterface *file = root.OpenFile("README.TXT", FileInterface::eModeRead);
    ASSERT_NE(file, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(file->Read(buffer, 8), 5u);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(file->GetDirectory(), &root);
    EXPECT_TRUE(file->IsReadable());
    EXPECT_FALSE(file->IsWritable());
    EXPECT_TRUE(root.CloseFile(file));

    // Only the last component of a name with folder parts is used inside the directory.
    file = root.OpenFile("elsewhere\\readme.TXT", FileInterface::eModeRead);
    ASSERT_NE(file, nullptr);
    root.CloseFile(file);
}

// The names are chosen to tell a case-blind order from a byte order: "a.lua" comes before "B.LUA",
// although 'B' (66) is less than 'a' (97) as a byte. The folder "folder.lua" fits the file pattern
// and must still be left out.
TEST_F(DirectoryWin32Test, PatternsEnumerationAndHiddenFiles) {
    mTree.Write("a.lua", "1");
    mTree.Write("B.LUA", "2");
    mTree.Write(".secret.lua", "3");
    mTree.Write("noext", "4");
    mTree.MakeFolder("folder.lua");
    mTree.MakeFolder("Alpha");
    mTree.MakeFolder(".hiddenfolder");
    DirectoryWin32 root(mTree.Folder(), false);

    // Folders are skipped, hidden files are answered, names come without folder part.
    EXPECT_EQ(AllMatches(root, "*.lua"), (std::vector<std::string>{".secret.lua", "a.lua", "B.LUA"}));
    // The four are .secret.lua, a.lua, B.LUA and noext; the three folders are not counted.
    EXPECT_EQ(AllMatches(root, "*.*").size(), 4u) << "*.* matches names without a dot too";
    EXPECT_EQ(AllMatches(root, (mTree.Folder() + "*.LUA").c_str()).size(), 3u) << "a pattern with a path is used as is";

    // Subfolders: full paths ending in '\\', never "." or "..", hidden ones skipped.
    std::vector<std::string> folders = AllFolders(root, "*.*");
    // Only two of the three folders appear, as .hiddenfolder is left out. Hidden files and hidden
    // folders are thus treated differently: the file enumeration above does answer .secret.lua.
    EXPECT_EQ(folders, (std::vector<std::string>{(mTree.Folder() + "Alpha\\").c_str(),
                                                 (mTree.Folder() + "folder.lua\\").c_str()}));
    // AllFolders has already received the empty answer, so one more call must stay at the end and
    // not start over.
    EXPECT_EQ(root.FindNextFile("*.*"), "") << "the enumeration ended";
    EXPECT_EQ(root.FindNextMatch("*.*"), "") << "no enumeration of files is running";

    // A directory object may stand on a folder that does not exist. Construction succeeds, and its
    // enumerations and lookups then come back empty.
    DirectoryWin32 missing(mTree.Folder("nowhere"), false);
    EXPECT_EQ(missing.FindFirstMatch("*.*"), "");
    EXPECT_EQ(missing.FindFirstFile("*.*"), "");
    EXPECT_FALSE(missing.ContainsFile("a.lua"));
}

// A full name matches only with its trailing separator, of either kind and in any case, while a
// bare last component matches without one. The table compares pointers, so an equal but separate
// directory object would fail.
TEST_F(DirectoryWin32Test, FindDirectoryMatchesFullNamesAndBareNames) {
    mTree.MakeFolder("Game/Data/Sub");
    DirectoryWin32 root(mTree.Folder("Game/Data"), true);
    // The table below takes GetChild(0) as an expected value, so the test stops here if the scan
    // did not find exactly the one subfolder.
    ASSERT_EQ(root.GetChildCount(), 1);
    std::string base = mTree.Disk("Game/Data");
    // "Game/Data" is 9 characters long. Cutting them off and adding "game\\data" changes case and
    // separator in the tested part only, and leaves the path of the temporary tree as it is.
    std::string lowerBase = base.substr(0, base.size() - 9) + "game\\data";
    struct Case {
        std::string path;
        FileSys_Directory *expected;
    } cases[] = {
        {base + "\\", &root},
        {lowerBase + "\\", &root},
        {base + "/", &root},
        {"DATA", &root},
        {base, nullptr},
        {"sub", root.GetChild(0)},
        {base + "\\SUB\\", root.GetChild(0)},
        {"", nullptr},
        {"Game", nullptr},
    };
    for (const Case &c : cases)
        EXPECT_EQ(root.FindDirectory(String(c.path.c_str())).get(), c.expected) << c.path;
}

// both.txt exists twice, in alpha and in Beta/inner, so the answer shows which branch is searched
// first. The children are ordered without regard to case; by bytes "Beta" would come before
// "alpha". The hidden .git is not among the three.
TEST_F(DirectoryWin32Test, ScanBuildsTheTreeInNameOrderAndFindsFilesDepthFirst) {
    mTree.Write("root/zeta/z.txt", "z");
    mTree.Write("root/Beta/inner/both.txt", "deep");
    mTree.Write("root/alpha/both.txt", "alpha");
    mTree.MakeFolder("root/.git");
    DirectoryWin32 root(mTree.Folder("root"), true);
    ASSERT_EQ(root.GetChildCount(), 3);
    EXPECT_EQ(root.GetChild(0)->GetName(), mTree.Folder("root") + "alpha\\");
    EXPECT_EQ(root.GetChild(1)->GetName(), mTree.Folder("root") + "Beta\\");
    EXPECT_EQ(root.GetChild(2)->GetName(), mTree.Folder("root") + "zeta\\");
    EXPECT_EQ(root.GetChild(1)->GetChildCount(), 1);

    // This lookup has a side effect: the directory that holds the file becomes the file system's
    // current one, although root was not added to mFileSystem in this test.
    Ptr<FileSys_Directory> holder = root.FindDirectoryOfFile("BOTH.TXT");
    EXPECT_EQ(holder.get(), root.GetChild(0)) << "earlier children first";
    EXPECT_EQ(mFileSystem.GetCurrentDirectory(), root.GetChild(0)) << "the holder became current";
    // ResolvePath works in place: the bare name goes in, and the same string comes back with the
    // holder's full name in front.
    String resolved("z.txt");
    EXPECT_TRUE(root.ResolvePath(resolved));
    EXPECT_EQ(resolved, mTree.Folder("root") + "zeta\\z.txt");

    // With alpha disabled the search goes on to the next holder, Beta/inner. Disabling root
    // afterwards hides z.txt too, though zeta itself was not disabled.
    root.GetChild(0)->SetDisabled(true, false, String());
    EXPECT_EQ(root.FindDirectoryOfFile("both.txt").get(), root.GetChild(1)->GetChild(0));
    root.SetDisabled(true, false, String());
    EXPECT_EQ(root.FindDirectoryOfFile("z.txt").get(), nullptr) << "a disabled directory hides its subtree";
}

// The link back points at loop, so following it without a limit would give loop/a/back/a/back and
// so on. The link still appears as a child of a, but the scan stops there and gives it no
// children.
TEST_F(DirectoryWin32Test, FolderLinkedBelowItselfIsNotScannedForever) {
    mTree.MakeFolder("loop/a");
    ASSERT_EQ(symlink(mTree.Disk("loop").c_str(), mTree.Disk("loop/a/back").c_str()), 0);
    DirectoryWin32 root(mTree.Folder("loop"), true);
    ASSERT_EQ(root.GetChildCount(), 1);
    ASSERT_EQ(root.GetChild(0)->GetChildCount(), 1);
    EXPECT_EQ(root.GetChild(0)->GetChild(0)->GetChildCount(), 0);
}

// The file is written, appended to and read in turn, and each part relies on the bytes the one
// before left on disk. It ends with the log of a failed open and with a disabled directory.
TEST_F(DirectoryWin32Test, OpenModesPositionsAndFailureMessages) {
    DirectoryWin32 root(mTree.Folder(), false);
    FileInterface *file = root.OpenFile("new.bin", FileInterface::eModeWrite);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsWritable());
    EXPECT_EQ(file->Write("0123456789", 10), 10u);
    EXPECT_EQ(file->GetPosition(), 10);
    // Worked positions: the size is 10, so -4 from the end gives 6. From there -20 would give -14,
    // which is answered with -1 and leaves the position at 6.
    EXPECT_EQ(file->Seek(-4, FileInterface::eSeekEnd), 6);
    EXPECT_EQ(file->Seek(-20, FileInterface::eSeekCurrent), -1) << "a negative position is refused";
    EXPECT_EQ(file->GetPosition(), 6);
    root.CloseFile(file);
    EXPECT_TRUE(root.ContainsFile("NEW.BIN")) << "a written file is found at once";

    file = root.OpenFile("new.bin", FileInterface::eModeAppend);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetPosition(), 10) << "append positions at the end";
    EXPECT_EQ(file->Write("AB", 2), 2u);
    root.CloseFile(file);
    EXPECT_EQ(mTree.Read("new.bin"), "0123456789AB");

    file = root.OpenFile("new.bin", FileInterface::eModeRead);
    ASSERT_NE(file, nullptr);
    // GetSystemSeekCount is reached through FileWin32, hence the cast. The count is compared with
    // the value taken just after opening, so seeks made by the open itself do not matter. Position
    // 0 is where the file already is and adds none; position 3 adds one.
    FileWin32 *disk = static_cast<FileWin32 *>(file);
    int seeks = disk->GetSystemSeekCount();
    EXPECT_EQ(file->Seek(0, FileInterface::eSeekBegin), 0);
    EXPECT_EQ(disk->GetSystemSeekCount(), seeks) << "seeking to where the file is makes no system call";
    EXPECT_EQ(file->Seek(3, FileInterface::eSeekBegin), 3);
    EXPECT_EQ(disk->GetSystemSeekCount(), seeks + 1);
    root.CloseFile(file);

    // Clearing first lets the indexes 0 to 2 below mean the lines of this one failed open, in
    // their order.
    mLog.Clear();
    EXPECT_EQ(root.OpenFile("absent.bin", FileInterface::eModeRead), nullptr);
    ASSERT_EQ(mLog.Get().size(), 3u);
    EXPECT_EQ(mLog.Get()[0].text, "FileWin32::Open");
    // rfind with start 0 equal to 0 is a test for a prefix. The error number is checked and the
    // text after it is left open; the actual line is printed on failure.
    EXPECT_EQ(mLog.Get()[1].text.rfind("WINDOWS ERROR: (2)", 0), 0u) << mLog.Get()[1].text;
    EXPECT_EQ(mLog.Get()[2].text, "FileWin32::Open:Failed to open \"" + std::string((mTree.Folder() + "absent.bin").c_str()) + "\"");
    EXPECT_EQ(mLog.Get()[2].channel, "FileSystem");
    EXPECT_EQ(mLog.Get()[2].level, 0);

    // new.bin is still on disk and opened a moment ago, so the null answer comes from the disabled
    // state alone.
    root.SetDisabled(true, false, String());
    EXPECT_EQ(root.OpenFile("new.bin", FileInterface::eModeRead), nullptr);
}

// The file shrinks from 1000 to 100 bytes behind the open handle. GetSize must report 100, not the
// size at opening. A seek to 500, past the new end, still succeeds and only the read there gives 0
// bytes; from the start a request for 1000 gives 100.
TEST_F(DirectoryWin32Test, AFileTruncatedWhileOpenReadsShort) {
    mTree.Write("t.bin", std::string(1000, 'q'));
    DirectoryWin32 root(mTree.Folder(), false);
    FileInterface *file = root.OpenFile("t.bin", FileInterface::eModeRead);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(truncate(mTree.Disk("t.bin").c_str(), 100), 0);
    EXPECT_EQ(file->GetSize(), 100);
    char buffer[1000];
    EXPECT_EQ(file->Seek(500, FileInterface::eSeekBegin), 500);
    EXPECT_EQ(file->Read(buffer, 100), 0u);
    EXPECT_EQ(file->Seek(0, FileInterface::eSeekBegin), 0);
    EXPECT_EQ(file->Read(buffer, 1000), 100u);
    root.CloseFile(file);
}

// Results are checked on disk as well as through the directory, since the copy has to appear in
// both. The later steps work on copy.txt and rely on the first copy having succeeded.
TEST_F(DirectoryWin32Test, CopyDeleteAccessAndTimes) {
    mTree.Write("src.txt", "payload");
    DirectoryWin32 root(mTree.Folder(), false);
    root.CopyFile("SRC.TXT", "copy.txt");
    EXPECT_EQ(mTree.Read("copy.txt"), "payload");
    EXPECT_TRUE(root.ContainsFile("copy.txt"));

    // A copy whose source is missing is reported in the log: one line, with the name as the caller
    // gave it and no folder part.
    mLog.Clear();
    root.CopyFile("nothing.txt", "other.txt");
    ASSERT_EQ(mLog.Get().size(), 1u);
    EXPECT_EQ(mLog.Get()[0].text, "Failed to copy file: nothing.txt");
    EXPECT_EQ(mLog.Get()[0].channel, "FileSystem");

    // A process running as root passes permission checks whatever the mode bits say, so the
    // reduced access of 2 is expected only for other users. Access is then set back to 3 before
    // the steps that follow.
    EXPECT_EQ(root.GetAccess("copy.txt"), 3);
    EXPECT_TRUE(root.SetWritable("copy.txt", 2));
    if (geteuid() != 0) {
        EXPECT_EQ(root.GetAccess("copy.txt"), 2);
    }
    root.SetWritable("copy.txt", 3);
    FileSys_Directory::FileTimes times;
    EXPECT_TRUE(root.GetFileTimes("COPY.TXT", times));
    EXPECT_GT(times.mLastWriteTime, 0u);
    // The structure is reused from the successful call above, so the return value is what tells a
    // missing file from a found one.
    EXPECT_FALSE(root.GetFileTimes("nothing.txt", times));

    root.DeleteFile("Copy.Txt");
    EXPECT_FALSE(mTree.Exists("copy.txt"));
    EXPECT_FALSE(root.ContainsFile("copy.txt")) << "a deleted file is gone from the cache";

    // The second delete finds nothing and logs two lines: one with the full name, then the system
    // error, of which only the beginning is fixed.
    mLog.Clear();
    root.DeleteFile("copy.txt");
    ASSERT_EQ(mLog.Get().size(), 2u);
    EXPECT_EQ(mLog.Get()[0].text, "Unable to delete file: " + std::string((mTree.Folder() + "copy.txt").c_str()));
    EXPECT_EQ(mLog.Get()[1].text.rfind("WINDOWS ERROR: (", 0), 0u);
}

// Each name is asked for in a case that differs from the one on disk, so an open needs the
// folder's list to find the true spelling. All 50 opens must share a single read of the folder; a
// read for each open would give 50.
TEST_F(DirectoryWin32Test, NameCacheAnswersWithoutReadingTheFolderAgain) {
    for (int i = 0; i < 50; ++i)
        mTree.Write(std::string("f").append(std::to_string(i)).append(".dat"), "x");
    DirectoryWin32 root(mTree.Folder(), false);
    for (int i = 0; i < 50; ++i) {
        const std::string upper = std::string("F").append(std::to_string(i)).append(".DAT");
        FileInterface *file = root.OpenFile(upper.c_str(), FileInterface::eModeRead);
        ASSERT_NE(file, nullptr) << i;
        root.CloseFile(file);
    }
    EXPECT_EQ(root.GetNameCacheReads(), 1);
}

// Covers three things about lookups by Symbol: the answer belongs to the directory asked, hidden
// files are left out, and files written or deleted through the directory are noticed.
TEST_F(DirectoryWin32Test, SymbolLookupsBelongToTheirDirectoryAndFollowChanges) {
    mTree.Write("one/shared.prop", "1");
    mTree.Write("two/other.prop", "2");
    mTree.Write("one/.hidden.prop", "h");
    // Held by a plain pointer so that the test can destroy it halfway, while two lives on.
    DirectoryWin32 *one = new DirectoryWin32(mTree.Folder("one"), false);
    DirectoryWin32 two(mTree.Folder("two"), false);

    FileSys_Directory::SymbolLookup lookup;
    lookup.mSymbol = Symbol("SHARED.PROP");
    ASSERT_TRUE(one->FindFileBySymbol(lookup));
    EXPECT_EQ(lookup.mpDirectory, one);
    // The lookup was made with capitals, but mName comes back in the spelling on disk.
    EXPECT_EQ(lookup.mName, "shared.prop");

    // Another directory never answers from the first one's last result.
    FileSys_Directory::SymbolLookup again;
    again.mSymbol = Symbol("shared.prop");
    EXPECT_FALSE(two.FindFileBySymbol(again));
    // From here lookup.mpDirectory points at a destroyed object, so the test does not use lookup
    // again. The repeated question to two would show a remembered result that outlived its
    // directory.
    delete one;
    EXPECT_FALSE(two.FindFileBySymbol(again)) << "a destroyed directory leaves nothing behind";

    FileSys_Directory::SymbolLookup hidden;
    hidden.mSymbol = Symbol(".hidden.prop");
    DirectoryWin32 oneAgain(mTree.Folder("one"), false);
    EXPECT_FALSE(oneAgain.FindFileBySymbol(hidden)) << "hidden files are not found by Symbol";

    // A file written through the directory is found by Symbol; a deleted one is not.
    FileInterface *file = two.OpenFile("late.prop", FileInterface::eModeWrite);
    ASSERT_NE(file, nullptr);
    two.CloseFile(file);
    FileSys_Directory::SymbolLookup late;
    late.mSymbol = Symbol("LATE.PROP");
    EXPECT_TRUE(two.FindFileBySymbol(late));
    two.DeleteFile("late.prop");
    // The lookup is replaced by an empty one before it is used again, so that the name and
    // directory found by the earlier success cannot be taken for a new answer.
    late = FileSys_Directory::SymbolLookup();
    late.mSymbol = Symbol("late.prop");
    EXPECT_FALSE(two.FindFileBySymbol(late));

    FileInterface *bySymbol = two.OpenFileBySymbol(Symbol("OTHER.PROP"), FileInterface::eModeRead);
    ASSERT_NE(bySymbol, nullptr);
    two.CloseFile(bySymbol);
}

// The child object made by the scan outlives its folder on disk. Each call on it must then fail
// with null or false, even though file.txt was found there just before and its name may be
// remembered.
TEST_F(DirectoryWin32Test, AFolderDeletedBetweenScanAndOpenGivesNull) {
    mTree.Write("data/gone/file.txt", "x");
    DirectoryWin32 root(mTree.Folder("data"), true);
    // Shows that the file can be found first; otherwise the null answers below would also pass for
    // a tree that was not scanned.
    ASSERT_TRUE(root.FindDirectoryOfFile("file.txt") != nullptr);
    // Moves the process to the top of the tree, which stays when data/gone is removed. The
    // fixture's destructor takes it back.
    PlatformFolder::ChangeDirectory(mTree.Disk("").c_str());
    ASSERT_TRUE(PlatformFolder::RemoveTree(mTree.Disk("data/gone").c_str()));
    EXPECT_EQ(root.FindDirectoryOfFile("file.txt").get(), nullptr);
    EXPECT_EQ(root.GetChild(0)->OpenFile("file.txt", FileInterface::eModeRead), nullptr);
    EXPECT_FALSE(root.GetChild(0)->MakeCurrent());
}

// root is constructed before its folder exists, and creating a subfolder works once the folder is
// there. Purge then removes the children with their contents, here Saves and a.save, but keeps the
// base folder itself.
TEST_F(DirectoryWin32Test, CreateSubDirectoryAndPurge) {
    DirectoryWin32 root(mTree.Folder("base"), false);
    mTree.MakeFolder("base");
    Ptr<FileSys_Directory> child = root.CreateSubDirectory("Saves");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetName(), mTree.Folder("base") + "Saves\\");
    EXPECT_TRUE(PlatformFolder::IsDirectory(mTree.Disk("base/Saves").c_str()));
    // The comparison is between pointers: asking in another case gives the same object, so the
    // count of children stays 1.
    EXPECT_EQ(root.CreateSubDirectory("saves").get(), child.get()) << "an existing child is answered";
    EXPECT_EQ(root.GetChildCount(), 1);

    mTree.Write("base/Saves/a.save", "1");
    root.Purge();
    EXPECT_EQ(root.GetChildCount(), 0);
    EXPECT_TRUE(PlatformFolder::IsDirectory(mTree.Disk("base").c_str()));
    EXPECT_FALSE(mTree.Exists("base/Saves"));
}

// Renaming replaces the target in one step: a reader that had the old file open keeps its
// bytes, the new name shows the whole new file, and a target spelled in another case stays one
// file with its spelling on disk.
TEST_F(DirectoryWin32Test, RenameReplacesTheTargetInOneStep) {
    // The target is on disk as Save.DAT but is named save.dat in the calls, so a plain rename on a
    // file system that tells case apart would leave two files.
    mTree.Write("Save.DAT", "old content");
    mTree.Write("save.dat.tmp", "new content, longer");
    DirectoryWin32 root(mTree.Folder(), false);
    FileInterface *reader = root.OpenFile("save.dat", FileInterface::eModeRead);
    ASSERT_NE(reader, nullptr);

    // Both error values are set to 0 first, so that the check after the rename sees only what the
    // rename itself left.
    PlatformError::SetLast(0);
    mFileSystem.SetLastError(0);
    EXPECT_TRUE(root.RenameFile("save.dat.tmp", "save.dat"));
    EXPECT_EQ(mFileSystem.GetLastError(), 0);
    EXPECT_EQ(mTree.Read("Save.DAT"), "new content, longer");
    EXPECT_FALSE(mTree.Exists("save.dat.tmp"));
    EXPECT_FALSE(mTree.Exists("save.dat")) << "no second file differing only in case";
    EXPECT_TRUE(root.ContainsFile("SAVE.DAT"));
    // The directory's own list of names has to follow the rename: the old name goes, and the
    // target answers in any case.
    EXPECT_FALSE(root.ContainsFile("save.dat.tmp"));

    char old[32] = {};
    // The reader was opened before the rename and still gets the 11 bytes of "old content". This
    // holds because the old file is replaced, not overwritten, and an open handle keeps the
    // replaced file alive.
    EXPECT_EQ(reader->Read(old, sizeof old), 11u);
    EXPECT_EQ(std::string(old), "old content");
    root.CloseFile(reader);

    // A new name that nothing had: the file simply moves.
    EXPECT_TRUE(root.RenameFile("Save.DAT", "moved.dat"));
    EXPECT_EQ(mTree.Read("moved.dat"), "new content, longer");
    EXPECT_FALSE(root.ContainsFile("save.dat"));
}

// The target exists and the source does not. A rename that removed the target before looking for
// the source would lose keep.dat, so its content is checked after the failure.
TEST_F(DirectoryWin32Test, RenamingAMissingFileFailsAndTouchesNothing) {
    mTree.Write("keep.dat", "kept");
    DirectoryWin32 root(mTree.Folder(), false);
    PlatformError::SetLast(0);
    mFileSystem.SetLastError(0);
    mLog.Clear();
    EXPECT_FALSE(root.RenameFile("missing.dat", "keep.dat"));
    int32_t detail = 0;
    // GetLastError returns the code and fills detail through the pointer. Both were cleared by
    // setting the last error to 0, so a nonzero code stems from this rename.
    EXPECT_NE(mFileSystem.GetLastError(&detail), 0);
    EXPECT_EQ(detail, 1);
    EXPECT_EQ(mTree.Read("keep.dat"), "kept");
    ASSERT_EQ(mLog.Get().size(), 1u);
    EXPECT_EQ(mLog.Get()[0].text, "Failed to rename file: missing.dat");
}

} // namespace

namespace {

// A folder made with a name that lacks its trailing separator answers exactly as one made with
// it: the name is normalised when the folder is made.
TEST_F(DirectoryWin32Test, ANameWithoutItsSeparatorIsNormalised) {
    mTree.Write("Game/Data/inside.txt", "in");
    mTree.Write("Game/Data/Sub/deep.txt", "deep");
    const std::string base = mTree.Disk("Game/Data");
    // made is the name handed to the constructor and name is what GetName must answer. A missing
    // separator is added in the kind the name already uses, and a name that has one gains no
    // second.
    struct Case {
        std::string made;
        std::string name;
    } cases[] = {
        {base, base + "/"},            // a Linux path gets '/'
        {base + "/", base + "/"},
        {mTree.Folder("Game/Data").c_str(), mTree.Folder("Game/Data").c_str()},
        {mTree.Disk("Game") + "\\Data", mTree.Disk("Game") + "\\Data\\"}, // the kind the name uses
    };
    for (const Case &c : cases) {
        DirectoryWin32 folder(String(c.made.c_str()), true);
        EXPECT_EQ(folder.GetName(), String(c.name.c_str())) << c.made;
        EXPECT_EQ(folder.FindDirectory("DATA").get(), &folder) << c.made;
        EXPECT_EQ(folder.FindDirectory(String(c.name.c_str())).get(), &folder) << c.made;
        EXPECT_TRUE(folder.ContainsFile("INSIDE.TXT")) << c.made;
        FileInterface *file = folder.OpenFile("inside.txt", FileInterface::eModeRead);
        ASSERT_NE(file, nullptr) << c.made;
        // File names are built by joining the folder's name and the file's, so a missing separator
        // would give "Datainside.txt".
        EXPECT_EQ(file->GetName(), String((c.name + "inside.txt").c_str()));
        folder.CloseFile(file);
        ASSERT_EQ(folder.GetChildCount(), 1) << c.made;
        // A child is named with a closing '\\' even where its parent ends in '/', so one full name
        // can hold both kinds.
        EXPECT_EQ(folder.GetChild(0)->GetName(), String((c.name + "Sub\\").c_str()));
        EXPECT_EQ(folder.FindDirectoryOfFile("deep.txt").get(), folder.GetChild(0)) << c.made;
        EXPECT_TRUE(folder.MakeCurrent()) << c.made;
    }
    // An empty name stays empty. A separator added to it would give "/", which is the root folder
    // on Linux, and MakeCurrent has to fail instead.
    DirectoryWin32 empty;
    empty.Initialize(String(), false, 0);
    EXPECT_EQ(empty.GetName(), String());
    EXPECT_FALSE(empty.MakeCurrent());
}

// Creating a subfolder compares its name with what is on disk; "x*" is a name, not a pattern.
TEST_F(DirectoryWin32Test, CreateSubDirectoryTakesTheNameLiterally) {
    // The folder xy and the file "x*" together are the trap: as a pattern "x*" fits the folder, as
    // a name it belongs to a file.
    mTree.MakeFolder("base/xy");
    mTree.Write("base/x*", "a file named x*");
    DirectoryWin32 root(mTree.Folder("base"), false);
    // mkdir fails (a file holds the name) and the folder "xy" matches "x*" as a pattern: there
    // is no folder "x*", so there is no directory for it.
    EXPECT_EQ(root.CreateSubDirectory("x*").get(), nullptr);
    // The failed call must not leave a child behind. The count of 2 at the end is then made up of
    // "a?" and xy only.
    EXPECT_EQ(root.GetChildCount(), 0);

    Ptr<FileSys_Directory> literal = root.CreateSubDirectory("a?");
    ASSERT_NE(literal, nullptr);
    EXPECT_EQ(literal->GetName(), mTree.Folder("base") + "a?\\");
    EXPECT_TRUE(PlatformFolder::IsDirectory(mTree.Disk("base/a?").c_str()));
    Ptr<FileSys_Directory> existing = root.CreateSubDirectory("XY");
    ASSERT_NE(existing, nullptr) << "an existing folder in another case is found by its name";
    EXPECT_EQ(root.GetChildCount(), 2);
}

// No operation of a folder moves the process's working folder: it is shared by every thread,
// and the engine's current folder is its own, per thread.
TEST_F(DirectoryWin32Test, TheProcessWorkingFolderNeverMoves) {
    // Runs the operations that change the engine's current folder or walk the tree, and compares
    // the process's working folder before and after them all.
    mTree.Write("data/sub/file.txt", "x");
    mTree.Write("data/top.txt", "t");
    const std::string before = PlatformFolder::GetCurrentDirectory();
    DirectoryWin32 root(mTree.Folder("data"), true);
    mFileSystem.AddDirectory(&root, true);
    EXPECT_TRUE(root.MakeCurrent());
    EXPECT_EQ(mFileSystem.GetCurrentDirectory(), &root);
    // FILE.TXT is not in data itself but in sub, so the open has to search the subtree. That moves
    // the engine's current folder from root to sub.
    FileInterface *file = mFileSystem.OpenFile("FILE.TXT", FileInterface::eModeRead, 1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(mFileSystem.GetCurrentDirectory(), root.GetChild(0)) << "the holder became current";
    mFileSystem.CloseFile(file);
    EXPECT_TRUE(mFileSystem.SetCurrentDirectoryByPath(mTree.Folder("data") + "sub\\"));
    // The current folder is now sub, yet top.txt lies in data: the search list is asked too, not
    // just the current folder.
    EXPECT_TRUE(mFileSystem.ExistFile("top.txt"));
    root.ScanSubdirectories();
    root.CreateSubDirectory("made");
    EXPECT_EQ(PlatformFolder::GetCurrentDirectory(), before);
}

// Files open relative to a handle on their folder; a folder removed and made again behind the
// directory's back is still read through its path.
TEST_F(DirectoryWin32Test, AFolderMadeAgainIsStillOpenedByItsPath) {
    // The first open comes before the removal, so that the directory has already worked with the
    // folder that is about to vanish.
    mTree.Write("data/a.txt", "first");
    DirectoryWin32 root(mTree.Folder("data"), false);
    mFileSystem.AddDirectory(&root, true);
    FileInterface *file = mFileSystem.OpenFile("A.TXT", FileInterface::eModeRead, 1);
    ASSERT_NE(file, nullptr);
    mFileSystem.CloseFile(file);

    // The new folder has the same path but is another object to the system, and a handle on the
    // old one does not lead to it. The contents differ in length, 5 bytes and 6, so a stale read
    // would show.
    ASSERT_TRUE(PlatformFolder::RemoveTree(mTree.Disk("data").c_str()));
    mTree.Write("data/a.txt", "second");
    file = mFileSystem.OpenFile("a.txt", FileInterface::eModeRead, 1);
    ASSERT_NE(file, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(file->Read(buffer, sizeof buffer), 6u);
    EXPECT_STREQ(buffer, "second");
    mFileSystem.CloseFile(file);

    // Written files land in the folder that is there now.
    file = root.OpenFile("b.txt", FileInterface::eModeWrite);
    ASSERT_NE(file, nullptr);
    file->Write("b", 1);
    root.CloseFile(file);
    EXPECT_EQ(mTree.Read("data/b.txt"), "b");
}

// The fast open trusts the folder's read that a name is a file. A name that has become a
// folder since opens, but gives no bytes and no size; a fresh read of the folder refuses it.
TEST_F(DirectoryWin32Test, ANameThatBecameAFolderReadsNothing) {
    // The name changes kind behind the directory's back, after the folder was read and before the
    // file is opened.
    mTree.Write("data/thing", "file");
    DirectoryWin32 root(mTree.Folder("data"), false);
    mFileSystem.AddDirectory(&root, true);
    // This lookup has to come before the unlink: it makes the directory learn "thing" while it is
    // still a file.
    ASSERT_TRUE(mFileSystem.ExistFile("thing"));
    ASSERT_EQ(unlink(mTree.Disk("data/thing").c_str()), 0);
    mTree.MakeFolder("data/thing/inner");
    FileInterface *file = mFileSystem.OpenFile("thing", FileInterface::eModeRead, 1);
    // Both outcomes are accepted here, a null answer or a file that yields nothing. What is ruled
    // out is a size or bytes from a folder.
    if (file != nullptr) {
        char buffer[8];
        EXPECT_EQ(file->GetSize(), 0);
        EXPECT_EQ(file->Read(buffer, sizeof buffer), 0u);
        mFileSystem.CloseFile(file);
    }
    // After the refresh the answer is no longer open to choice: the name is known as a folder's,
    // and the open must give null.
    root.RefreshNameCache();
    EXPECT_EQ(mFileSystem.OpenFile("thing", FileInterface::eModeRead, 1), nullptr);
}

// Opening a subfolder's name as a file fails, and the folder stays known by every spelling of
// its name (found by the names fuzz target: the failed open used to drop the name).
TEST_F(DirectoryWin32Test, OpeningAFolderAsAFileKeepsItsName) {
    // The name is looked up before and after two failed opens, one in the folder and one through
    // the search list. The single read at the end shows that the name was kept, not dropped and
    // then found by reading the folder again.
    mTree.MakeFolder("data/Sub");
    DirectoryWin32 root(mTree.Folder("data"), false);
    mFileSystem.AddDirectory(&root, true);
    EXPECT_TRUE(root.ContainsFile("sub"));
    EXPECT_EQ(root.OpenFile("sub", FileInterface::eModeRead), nullptr);
    EXPECT_EQ(mFileSystem.OpenFile("SUB", FileInterface::eModeRead, 1), nullptr);
    EXPECT_TRUE(root.ContainsFile("SUB"));
    EXPECT_TRUE(root.ContainsFile("sub"));
    EXPECT_EQ(root.GetNameCacheReads(), 1);
}

// Only a regular file opens: for reading through the search list (whose fast open trusts a name
// the folder read) and through the folder itself, and for writing. A FIFO or a device under a
// file's name (through a link too) is refused at once with one line that names it, and stays as
// it is; a folder keeps its own messages. (Should an open wait on the FIFO, its watchdog ends the
// wait, and the expectations fail.)
TEST_F(DirectoryWin32Test, OnlyRegularFilesOpenAndAnythingElseIsRefusedWithALine) {
    mTree.Write("data/plain.bin", "plain");
    mTree.MakeFolder("data/folder.bin");
    platform_test::FifoWatchdog fifo(mTree.Disk("data/fifo.bin"));
    ASSERT_TRUE(fifo.Made());
    ASSERT_EQ(symlink("/dev/null", mTree.Disk("data/device.bin").c_str()), 0);
    DirectoryWin32 root(mTree.Folder("data"), false);
    mFileSystem.AddDirectory(&root, true);
    // opens and refused are separate because a folder is neither: it does not open, but it does
    // not log the "not a regular file" line either.
    struct Case {
        const char *name;
        bool opens;
        bool refused;
    } cases[] = {
        {"plain.bin", true, false},
        {"folder.bin", false, false},
        {"fifo.bin", false, true},
        {"device.bin", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = "FileWin32::Open: \"" + std::string((mTree.Folder("data") + c.name).c_str()) +
                                 "\" is not a regular file; it is not opened.";
        // The functions capture by reference, which holds because they are called within the same
        // pass of the outer loop, while c and root are alive.
        struct Way {
            const char *what;
            std::function<FileInterface *()> open;
        } ways[] = {
            {"read through the search list", [&] { return mFileSystem.OpenFile(c.name, FileInterface::eModeRead, 1); }},
            {"read in the folder", [&] { return root.OpenFile(c.name, FileInterface::eModeRead); }},
            {"written in the folder", [&] { return root.OpenFile(c.name, FileInterface::eModeWrite); }},
        };
        for (const Way &way : ways) {
            SCOPED_TRACE(way.what);
            // Cleared for each way, so the count below belongs to a single open: exactly one line
            // for the FIFO and the device, none for the plain file and the folder.
            mLog.Clear();
            FileInterface *file = way.open();
            EXPECT_EQ(file != nullptr, c.opens);
            if (file != nullptr)
                root.CloseFile(file);
            EXPECT_EQ(mLog.Count(line), c.refused ? 1 : 0);
        }
    }
    // Checked after the attempts to write as well, which must not have replaced the FIFO by a
    // file.
    EXPECT_TRUE(fifo.StillThere());
    // Takes root off the search list while it is still alive: root is a local of the test and goes
    // before the fixture's file system.
    mFileSystem.RemoveDirectoryA(&root);
}

} // namespace
