// Archives as directories: name lookups and their case rule, the nearest of several entries of
// one name, global parents and the suffix rule, enumeration through the parent, the access log,
// mounting through the folders' mount factory (a FIFO under an archive's name refused with a
// line; what could not be read saying so up the folder tree), and writes passing over an archive
// that answers the game data folder's path.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include "ArchiveFixtures.h"
#include "Core/Reflection/MetaStream.h"
#include "Resource/Archive/DirectoryZip.h"

namespace {

using namespace archive_test;

class ArchiveDirectoryTest : public ArchiveTest {};

TEST_F(ArchiveDirectoryTest, LookupsLowerTheRequestAndKeepTheCallersSpelling) {
    ARCHIVE_NEED_TOOL("python3");
    WriteSources({{"scene.scene", "", "lower"}, {"Capital.scene", "", "capital"}});
    MountRoots();
    BuildOptions options;
    // The reference writer lower-cases names; the raw directory keeps a capital to show that a
    // stored capital is never found.
    const std::string body = std::string("00000000") + "02000000" + "0d000000" + "4361706974616c2e7363656e65" + "00000000" + "05000000" +
                             "07000000" + "0b000000" + "7363656e652e7363656e65" + "00000000" + "00000000" + "05000000";
    ASSERT_TRUE(BuildWithReference("data/case.qvarch", {{"scene.scene", "", "lower"}, {"Capital.scene", "", "capital"}}, options, 8,
                                   ", \"raw_directory\": \"" + body + "\""));
    QVArchive *archive = Mount("data/case.qvarch");
    ASSERT_TRUE(archive->IsValid());
    FileInterface *file = archive->OpenFile("Scene.Scene", FileInterface::eModeRead);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetName(), "Scene.Scene");
    archive->CloseFile(file);
    EXPECT_EQ(archive->OpenFile("Capital.scene", FileInterface::eModeRead), nullptr);
    EXPECT_EQ(archive->OpenFile("scene.scene", FileInterface::eModeWrite), nullptr);
    EXPECT_EQ(archive->FindDirectoryOfFile("SCENE.scene").get(), archive);
    EXPECT_EQ(archive->GetAccess("whatever"), 2);
    EXPECT_FALSE(archive->ContainsFile("scene.scene"));
    FileSys_Directory::FileTimes times;
    times.mLastWriteTime = 5;
    EXPECT_TRUE(archive->GetFileTimes("scene.scene", times));
    EXPECT_EQ(times.mLastWriteTime, 0u);
    String resolved("SCENE.*");
    EXPECT_TRUE(archive->ResolvePath(resolved));
    EXPECT_EQ(resolved, "scene.scene");
}

TEST_F(ArchiveDirectoryTest, OfSeveralEntriesOfOneNameTheNearestToTheFilePositionOpens) {
    ARCHIVE_NEED_TOOL("python3");
    const std::string first(5000, 'a'), second(100, 'b');
    WriteSources({{"twin.txt", "one/", first}, {"twin.txt", "two/", second}});
    MountRoots();
    ASSERT_TRUE(BuildWithReference("data/twins.qvarch", {{"twin.txt", "one/", first}, {"twin.txt", "two/", second}}, BuildOptions()));
    QVArchive *archive = Mount("data/twins.qvarch");
    ASSERT_EQ(archive->GetFileCount(), 2);
    archive->GetDataFile()->Seek(archive->GetDataStart() + 4900, FileInterface::eSeekBegin);
    FileInterface *file = archive->OpenFile("twin.txt", FileInterface::eModeRead);
    EXPECT_EQ(file->GetSize(), 100) << "the entry at 5000 is nearer to 4900 than the one at 0";
    archive->CloseFile(file);
    archive->GetDataFile()->Seek(archive->GetDataStart(), FileInterface::eSeekBegin);
    EXPECT_EQ(ReadEntry(archive, "twin.txt"), first);
}

TEST_F(ArchiveDirectoryTest, GlobalParentsFollowTheSuffixRule) {
    mTree.MakeFolder("data/global");
    WriteSources({{"shared.lua", "", "global copy"}, {"both.lua", "", "global both"}, {"own.lua", "", "own"},
                  {"both2.lua", "", "menu both"}});
    MountRoots();
    // The global archive and three archives read after it.
    BuildWithEngine("global/global_ep2.qvarch", {{"shared.lua", "", "global copy"}, {"both.lua", "", "global both"}}, BuildOptions());
    BuildWithEngine("menu_ep2.qvarch", {{"own.lua", "", "own"}}, BuildOptions());
    BuildWithEngine("menu_EP2.qvarch", {{"own.lua", "", "own"}}, BuildOptions());
    mArchives.clear();
    mLog.Clear();
    InitGlobalArchives(mTree.Folder("data"));
    EXPECT_TRUE(mLog.Contains("InitGlobalArchives: path is "));
    EXPECT_TRUE(mLog.Contains("Found global archive: global_ep2.qvarch"));
    EXPECT_TRUE(mLog.Contains("Found global archives...adding global directory"));
    QVArchive *global = QVArchive::GetFirstArchive();
    ASSERT_NE(global, nullptr);
    EXPECT_TRUE(global->IsGlobal());
    EXPECT_EQ(global->GetParentArchive(), nullptr) << "never its own parent";

    mLog.Clear();
    QVArchive *menu = Mount("data/menu_ep2.qvarch");
    EXPECT_TRUE(mLog.Contains("Checking global archive with suffix _ep2.qvarch..."));
    EXPECT_TRUE(mLog.Contains("Match! Setting as parent..."));
    EXPECT_EQ(menu->GetParentArchive(), global);
    QVArchive *upper = Mount("data/menu_EP2.qvarch");
    EXPECT_EQ(upper->GetParentArchive(), nullptr) << "the suffix search is case-sensitive";

    EXPECT_EQ(ReadEntry(menu, "shared.lua"), "global copy");
    EXPECT_EQ(ReadEntry(menu, "own.lua"), "own");
    EXPECT_EQ(ReadEntry(upper, "shared.lua"), "<null>");
    EXPECT_EQ(menu->FindDirectoryOfFile("shared.lua").get(), menu);
    String parentPath = global->GetName();
    EXPECT_EQ(menu->FindDirectory(parentPath).get(), global);
    EXPECT_EQ(menu->FindDirectory(menu->GetName()).get(), menu);
    // Enumeration: the archive's names, then its parent's, then the empty name.
    std::vector<std::string> names;
    for (String name = menu->FindFirstMatch("*.LUA"); !name.empty(); name = menu->FindNextMatch("*.lua"))
        names.push_back(name.c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"own.lua", "both.lua", "shared.lua"}));
    Set<String> all;
    menu->GetFileNames(all, "*.lua");
    EXPECT_EQ(all.GetSize(), 3);

    ForgetArchive(menu);
    ForgetArchive(upper);
    QVArchive::ReleaseGlobalArchives();
    EXPECT_EQ(QVArchive::GetArchiveCount(), 0);
}

TEST_F(ArchiveDirectoryTest, TheFirstGlobalArchiveInListOrderWinsAndGlobalDotQvarchMatchesAll) {
    mTree.MakeFolder("data/global");
    MountRoots();
    BuildWithEngine("global/global.qvarch", {}, BuildOptions());
    BuildWithEngine("global/global_x.qvarch", {}, BuildOptions());
    BuildWithEngine("whatever_x.qvarch", {}, BuildOptions());
    mArchives.clear();
    InitGlobalArchives(mTree.Folder("data"));
    QVArchive *first = QVArchive::GetFirstArchive();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->GetNextArchive(), nullptr);
    // global_x was read after global.qvarch, whose suffix ".qvarch" it contains.
    EXPECT_EQ(first->GetNextArchive()->GetParentArchive(), first);
    QVArchive *any = Mount("data/whatever_x.qvarch");
    EXPECT_EQ(any->GetParentArchive(), first) << "later global archives are not examined";
    ForgetArchive(any);
    QVArchive::ReleaseGlobalArchives();
}

TEST_F(ArchiveDirectoryTest, NoGlobalArchivesLeaveTheSearchListAsItWas) {
    MountRoots();
    const int before = mFileSystem.GetDirectoryCount();
    mLog.Clear();
    InitGlobalArchives(mTree.Folder("data"));
    EXPECT_TRUE(mLog.Contains("No global archives found"));
    EXPECT_EQ(mFileSystem.GetDirectoryCount(), before);
    EXPECT_EQ(QVArchive::GetArchiveCount(), 0);
}

TEST_F(ArchiveDirectoryTest, TheAccessLogListsOpenedNames) {
    WriteSources({{"a.txt", "", "A"}, {"b.txt", "", "B"}});
    MountRoots();
    BuildWithEngine("menu.qvarch", {{"a.txt", "", "A"}, {"b.txt", "", "B"}}, BuildOptions());
    QVArchive *archive = Mount("data/menu.qvarch");
    archive->StartAccessLog();
    EXPECT_EQ(archive->GetAccessLogName(), String(mTree.Folder("data").c_str()) + "menu_1.txt");
    ReadEntry(archive, "B.txt");
    ReadEntry(archive, "a.txt");
    ReadEntry(archive, "missing.txt");
    archive->StopAccessLog();
    EXPECT_EQ(mTree.Read("tool/menu_1.txt"), "B.txt\na.txt\n");
    archive->StartAccessLog();
    EXPECT_EQ(archive->GetAccessLogName().FileName(), "menu_2.txt");
    archive->StopAccessLog();
}

TEST_F(ArchiveDirectoryTest, FoldersMountTheirArchivesThroughTheFactory) {
    mTree.MakeFolder("data/sub");
    WriteSources({{"inside.txt", "", "inside"}});
    MountRoots();
    BuildWithEngine("sub/packed.qvarch", {{"inside.txt", "", "inside"}}, BuildOptions());
    mArchives.clear();
    mTree.Write("data/inside.txt", "");
    PlatformFolder::RemoveTree(mTree.Disk("data/inside.txt").c_str());
    QVArchive::RegisterMountFactory();
    DirectoryWin32 folder;
    folder.Initialize(mTree.Folder("data/sub"), false, 2);
    folder.MountArchives();
    folder.MountArchives(); // mounting again adds nothing
    QVArchive::UnregisterMountFactory();
    ASSERT_EQ(folder.GetChildCount(), 1);
    mFileSystem.AddDirectory(&folder, true);
    FileInterface *file = mFileSystem.OpenFile("INSIDE.TXT", FileInterface::eModeRead, 1);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsInArchive());
    char bytes[8] = {};
    EXPECT_EQ(file->Read(bytes, 8), 6u);
    EXPECT_EQ(std::string(bytes, 6), "inside");
    EXPECT_TRUE(mFileSystem.CloseFile(file));
    mFileSystem.RemoveDirectoryA(&folder);
}

// A FIFO under an archive's name (of either kind) in a folder that mounts its archives is refused
// at once with a line that names it, and mounts empty as a damaged archive does; no retry follows
// (the folder retries media errors), the archive beside it mounts and reads, and the FIFOs stay.
// (Should an open wait on a FIFO, its watchdog ends the wait, and the expectations fail.)
TEST_F(ArchiveDirectoryTest, AFifoUnderAnArchivesNameIsRefusedWithALineAndTheOthersMount) {
    mTree.MakeFolder("data/sub");
    WriteSources({{"inside.txt", "", "inside"}});
    MountRoots();
    BuildWithEngine("sub/packed.qvarch", {{"inside.txt", "", "inside"}}, BuildOptions());
    mArchives.clear();
    PlatformFolder::RemoveTree(mTree.Disk("data/inside.txt").c_str());
    platform_test::FifoWatchdog archiveFifo(mTree.Disk("data/sub/fifo.qvarch"));
    platform_test::FifoWatchdog zipFifo(mTree.Disk("data/sub/fifo.zip"));
    ASSERT_TRUE(archiveFifo.Made());
    ASSERT_TRUE(zipFifo.Made());
    QVArchive::RegisterMountFactory();
    DirectoryZip::RegisterMountFactory();
    DirectoryWin32 folder;
    folder.Initialize(mTree.Folder("data/sub"), false, 2);
    mLog.Clear();
    folder.MountArchives();
    QVArchive::UnregisterMountFactory();
    DirectoryZip::UnregisterMountFactory();
    EXPECT_EQ(folder.GetChildCount(), 3);
    auto linesWith = [this](const std::string &fragment) {
        int n = 0;
        for (const auto &line : mLog.Get())
            n += line.text.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    };
    for (const char *name : {"fifo.qvarch", "fifo.zip"})
        EXPECT_EQ(linesWith(std::string(name) + "\" is not a regular file; it is not opened."), 1) << name;
    EXPECT_EQ(linesWith("Failed to open archive: \""), 1);
    EXPECT_EQ(linesWith("fifo.zip\" is no readable zip file; it is mounted empty."), 1);
    mFileSystem.AddDirectory(&folder, true);
    FileInterface *file = mFileSystem.OpenFile("inside.txt", FileInterface::eModeRead, 1);
    ASSERT_NE(file, nullptr);
    char bytes[8] = {};
    EXPECT_EQ(file->Read(bytes, 8), 6u);
    EXPECT_EQ(std::string(bytes, 6), "inside");
    EXPECT_TRUE(mFileSystem.CloseFile(file));
    mFileSystem.RemoveDirectoryA(&folder);
    EXPECT_TRUE(archiveFifo.StillThere());
    EXPECT_TRUE(zipFifo.StillThere());
}

// An archive or zip file that a folder mounts empty because what it holds could not be read (one
// cut in half, as an interrupted copy leaves it; a file that cannot be opened) says so, and so does every folder searched with it, unless that folder is switched
// off; archives and zips that were read say not, also when they hold nothing. (Every refusal for
// damage or cost says so too: the format's and the limits' tests.)
TEST_F(ArchiveDirectoryTest, WhatAFolderMountsEmptyForWantOfReadingItSaysSoUpItsTree) {
    ARCHIVE_NEED_TOOL("python3");
    mTree.MakeFolder("data/good");
    mTree.MakeFolder("data/bad");
    WriteSources({{"inside.txt", "", "inside"}});
    MountRoots();
    BuildWithEngine("good/packed.qvarch", {{"inside.txt", "", "inside"}}, BuildOptions());
    BuildWithEngine("good/nothing.qvarch", {}, BuildOptions());
    mArchives.clear();
    PlatformFolder::RemoveTree(mTree.Disk("data/inside.txt").c_str());
    const std::string packed = mTree.Read("data/good/packed.qvarch");
    mTree.Write("data/bad/cut.qvarch", packed.substr(0, packed.size() / 2));
    const std::string zip = "import zipfile\n"
                            "with zipfile.ZipFile('" + mTree.Disk("data/good/packed.zip") + "', 'w') as z:\n"
                            "    z.writestr('inside.txt', 'inside')\n";
    mTree.Write("zip.py", zip);
    ASSERT_EQ(std::system((Python() + " '" + mTree.Disk("zip.py") + "'").c_str()), 0);
    const std::string zipped = mTree.Read("data/good/packed.zip");
    mTree.Write("data/bad/cut.zip", zipped.substr(0, zipped.size() / 2));
    platform_test::FifoWatchdog fifo(mTree.Disk("data/bad/fifo.qvarch"));
    ASSERT_TRUE(fifo.Made());
    QVArchive::RegisterMountFactory();
    DirectoryZip::RegisterMountFactory();
    DirectoryWin32 top;
    top.Initialize(mTree.Folder("data"), true, 2);
    top.MountArchives();
    QVArchive::UnregisterMountFactory();
    DirectoryZip::UnregisterMountFactory();

    // Every directory below the top by its last name ("good", "packed.qvarch").
    std::map<std::string, FileSys_Directory *> below;
    std::function<void(FileSys_Directory &)> gather = [&](FileSys_Directory &parent) {
        for (int i = 0; i < parent.GetChildCount(); ++i) {
            FileSys_Directory *child = parent.GetChild(i);
            std::string name = child->GetName().c_str();
            while (!name.empty() && (name.back() == '\\' || name.back() == '/'))
                name.pop_back();
            below[name.substr(name.find_last_of("\\/") + 1)] = child;
            gather(*child);
        }
    };
    gather(top);
    const struct {
        const char *name;
        bool unreadable;
    } cases[] = {{"packed.qvarch", false}, {"nothing.qvarch", false}, {"packed.zip", false},
                 {"cut.qvarch", true},     {"cut.zip", true},         {"fifo.qvarch", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(below.count(c.name), 1u);
        EXPECT_EQ(below[c.name]->IsUnreadableArchive(), c.unreadable);
        EXPECT_EQ(below[c.name]->HoldsUnreadableArchive(), c.unreadable);
    }
    ASSERT_EQ(below.count("good"), 1u);
    ASSERT_EQ(below.count("bad"), 1u);
    EXPECT_FALSE(below["good"]->IsUnreadableArchive());
    EXPECT_FALSE(below["bad"]->IsUnreadableArchive());
    EXPECT_FALSE(below["good"]->HoldsUnreadableArchive());
    EXPECT_TRUE(below["bad"]->HoldsUnreadableArchive());
    EXPECT_TRUE(top.HoldsUnreadableArchive());
    // What a switched-off folder holds is not searched.
    below["bad"]->SetDisabled(true, true, String());
    EXPECT_FALSE(top.HoldsUnreadableArchive());
    below["bad"]->SetDisabled(false, true, String());
    EXPECT_TRUE(top.HoldsUnreadableArchive());
}

// An archive records its folders relative to the game data folder, so one mounted in the
// player's folder (downloaded extras, searched first) answers the game data folder's path too.
// A write into that folder goes to the folder on disk: the archive takes no files, and a file
// written there is read back through the search list.
TEST_F(ArchiveDirectoryTest, AnArchiveInThePlayersFolderTakesNoWriteMeantForTheGameDataFolder) {
    mTree.MakeFolder("user");
    WriteSources({{"extra.txt", "", "extra"}});
    MountRoots();
    BuildWithEngine("extras.qvarch", {{"extra.txt", "", "extra"}}, BuildOptions());
    mArchives.clear();
    ASSERT_EQ(std::rename(mTree.Disk("data/extras.qvarch").c_str(), mTree.Disk("user/extras.qvarch").c_str()), 0);
    PlatformFolder::RemoveTree(mTree.Disk("data/extra.txt").c_str());
    QVArchive::RegisterMountFactory();
    DirectoryWin32 user;
    user.Initialize(mTree.Folder("user"), false, 2);
    user.MountArchives();
    QVArchive::UnregisterMountFactory();
    ASSERT_EQ(user.GetChildCount(), 1);
    mFileSystem.AddDirectory(&user, true);
    const String data = mTree.Folder("data");
    // For reading, the archive answers the game data folder's path first, as the search order has it.
    EXPECT_EQ(mFileSystem.FindDirectory(data).get(), user.GetChild(0));
    EXPECT_EQ(mFileSystem.FindDirectoryForWriting(data).get(), mData.get());

    mLog.Clear();
    // A file opened for writing by its full name.
    FileInterface *file = mFileSystem.OpenFile(data + "opened.bin", FileInterface::eModeWrite, 1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Write("opened", 6), 6u);
    EXPECT_TRUE(mFileSystem.CloseFile(file));
    EXPECT_EQ(mTree.Read("data/opened.bin"), "opened");
    // A file replaced whole in the folder.
    EXPECT_EQ(mFileSystem.Replace(data, "replaced.bin", String("replaced.bin") + FileStore::kTemporarySuffix,
                                  [](FileInterface *out) { return out->Write("replaced", 8) == 8; }),
              FileStore::eReplaced);
    EXPECT_EQ(mTree.Read("data/replaced.bin"), "replaced");
    // A meta stream written by its full name, as the scripts' manifest is.
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open(data + "stream.bin", MetaStream::eMetaStream_Write));
        EXPECT_TRUE(stream.Close());
    }
    EXPECT_TRUE(mTree.Exists("data/stream.bin"));
    for (const auto &line : mLog.Get())
        ADD_FAILURE() << "said: " << line.text;
    // What was written reads back by its bare name through the search list.
    file = mFileSystem.OpenFile("stream.bin", FileInterface::eModeRead, 1);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->IsInArchive());
    EXPECT_TRUE(mFileSystem.CloseFile(file));
    mFileSystem.RemoveDirectoryA(&user);
}

} // namespace
