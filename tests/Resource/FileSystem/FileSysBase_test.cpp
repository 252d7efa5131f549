// Tests of the file system: the search order of the four roots, opening through the search
// list, path resolution, writing into unmounted folders, the checksum trailer, the mount
// factories, the per-thread current directory and directories that die while in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <zlib.h>

#include "FileSystemFixtures.h"
#include "Core/Heap.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Core/File/FileInterface.h"
#include "Resource/FileSystem/FileSysBase.h"

using filesystem_test::ConsoleRecorder;
using filesystem_test::TempTree;

namespace {

// GoogleTest builds this fixture anew for each test, so no test sees another's files or mounts.
// Members die in reverse order of declaration: the file system goes first, while the folders on
// disk and the console recorder still exist.
class FileSysBaseTest : public ::testing::Test {
protected:
    // Making a directory current can also move the process's own working folder, so the folder at
    // the start is remembered here and restored by the destructor.
    FileSysBaseTest() : mWorking(PlatformFolder::GetCurrentDirectory()) {}
    // A destructor body runs before the members are destroyed, so the process has left the
    // temporary tree by the time mTree goes. Windows refuses to delete a folder that is some
    // process's current one.
    ~FileSysBaseTest() override { PlatformFolder::ChangeDirectory(mWorking.c_str()); }

    // Opens through the search list, so the text returned tells which directory supplied the file.
    // The marker "<null>" stands for a file that was not found and keeps that case apart from an
    // empty file, which gives "".
    std::string ReadAll(const String &name) {
        FileInterface *file = mFileSystem.OpenFile(name, FileInterface::eModeRead, 1);
        if (file == nullptr)
            return "<null>";
        // The buffer gets its full length first, because Read fills existing memory and does not
        // grow the string.
        std::string bytes(static_cast<size_t>(file->GetSize()), '\0');
        file->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
        mFileSystem.CloseFile(file);
        return bytes;
    }

    std::string mWorking;
    ConsoleRecorder mLog;
    TempTree mTree;
    FileSysBase mFileSystem;
};

// The start-up's order of calls for the four roots and the localised folder.
struct Roots {
    // The directories are held by value and the file system only points at them. A Roots object
    // local to a test dies before the fixture's file system, so the directories unlink themselves
    // from a live list.
    DirectoryWin32 tool, data, user, project;
    // The second argument of AddDirectory picks the end of the list: true puts the directory in
    // front, false at the back. The calls therefore build the search order user, localised, data,
    // tool, project, and swapping two of them changes which file wins.
    Roots(FileSysBase &fs, const TempTree &tree) {
        tool.Initialize(tree.Folder("tool"), false, 0);
        fs.AddDirectory(&tool, true);
        fs.SetRootDirectory(FileSysBase::eRootTool, &tool);
        fs.SetCurrentDirectoryUnchecked(&tool);
        data.Initialize(tree.Folder("data"), true, 2);
        fs.SetRootDirectory(FileSysBase::eRootGameData, &data);
        fs.AddDirectory(&data, true);
        fs.SetCurrentRootDirectory(FileSysBase::eRootGameData);
        Ptr<FileSys_Directory> localized = data.FindDirectory("Localized");
        if (localized != nullptr) {
            // This pair of calls works as a unit. The first disables the folder and everything
            // below it, the second enables the folder alone, so a language folder such as
            // Localized/french stays disabled until something enables it.
            localized->SetDisabled(true, true, String());
            localized->SetDisabled(false, false, String());
            // Added in front after the data directory, so a localised file is found before one of
            // the same name in the game data tree.
            fs.AddDirectory(localized.get(), true);
        }
        data.MountArchives();
        user.Initialize(tree.Folder("user"), false, 4);
        fs.AddDirectory(&user, true);
        fs.SetRootDirectory(FileSysBase::eRootUser, &user);
        user.MountArchives();
        project.Initialize(tree.Folder("project"), false, 0);
        fs.SetRootDirectory(FileSysBase::eRootProject, &project);
        // The project goes to the back, so its files are found only when no other enabled
        // directory holds the name.
        fs.AddDirectory(&project, false);
    }
};

// The same name, a.prop, is written into six places with different contents. Disabling the winner
// step by step then shows which directory comes next.
TEST_F(FileSysBaseTest, RootsGiveTheSearchOrderAndTheFirstHolderOpens) {
    for (const char *folder : {"tool", "data", "user", "project", "data/Localized/french"})
        mTree.MakeFolder(folder);
    mTree.Write("tool/only_tool.txt", "tool");
    mTree.Write("project/only_project.txt", "project");
    mTree.Write("project/a.prop", "project");
    mTree.Write("tool/a.prop", "tool");
    mTree.Write("data/sub/A.PROP", "data-sub");
    mTree.Write("data/Localized/a.prop", "localized");
    mTree.Write("data/Localized/french/a.prop", "french");
    mTree.Write("data/Localized/french/fr_only.txt", "fr");
    mTree.Write("user/a.prop", "user");

    Roots roots(mFileSystem, mTree);
    EXPECT_TRUE(mLog.Contains("Game Data directory is: " + std::string(mTree.Folder("data").c_str())));
    EXPECT_TRUE(mLog.Contains("User directory is: "));
    // The five are user, localised, data, tool and project. The localised folder counts by itself
    // although it is also a child of the data directory.
    EXPECT_EQ(mFileSystem.GetDirectoryCount(), 5);

    // Nothing is disabled at the front of the list yet, so the user directory answers before the
    // localised folder, data, tool and project are asked.
    EXPECT_EQ(ReadAll("a.prop"), "user");
    EXPECT_EQ(mFileSystem.GetCurrentDirectory(), &roots.user) << "the opening directory became current";
    // Disabling takes a directory out of the lookups but leaves it linked, so the rest of the
    // order does not move.
    roots.user.SetDisabled(true, false, String());
    EXPECT_EQ(ReadAll("A.prop"), "localized");
    // With the user directory disabled, the localised folder is the first holder of a.prop, so
    // this call hands back that directory object.
    Ptr<FileSys_Directory> localized = mFileSystem.FindDirectoryOfFile("a.prop");
    localized->SetDisabled(true, false, String());
    // The data directory scans its subfolders and finds sub/A.PROP. It comes before the tool
    // directory in the list, so tool/a.prop is not reached.
    EXPECT_EQ(ReadAll("a.prop"), "data-sub") << "the game data tree, with the localised folder disabled";
    EXPECT_EQ(ReadAll("fr_only.txt"), "<null>") << "folders below the localised one stay disabled";
    EXPECT_EQ(ReadAll("only_tool.txt"), "tool");
    EXPECT_EQ(ReadAll("only_project.txt"), "project");
    EXPECT_EQ(ReadAll("nowhere.txt"), "<null>");
    // An empty name is answered with false and does not match some directory.
    EXPECT_FALSE(mFileSystem.ExistFile(""));
    EXPECT_TRUE(mFileSystem.ExistFile("ONLY_PROJECT.TXT"));

    EXPECT_EQ(mFileSystem.GetRootDirectoryName(FileSysBase::eRootProject), mTree.Folder("project"));
    // Clearing the roots drops the current directory as well, which the last check of this test
    // relies on.
    mFileSystem.ClearRoots();
    EXPECT_EQ(mFileSystem.GetRootDirectoryName(FileSysBase::eRootProject), "");
    EXPECT_EQ(mFileSystem.GetCurrentDirectory(), nullptr);
}

// A name with a folder or drive part is accepted as it stands, without a look at the disk: no
// folder foo exists here. A bare name is searched for and gets the holder's folder in front. A
// name with a semicolon is refused even though it contains a backslash.
TEST_F(FileSysBaseTest, ResolvePathTable) {
    mTree.Write("data/bar.lua", "x");
    mTree.Write("data/sub/file.lua", "y");
    // The second argument asks for subfolders to be scanned too. Without it file.lua, which lies
    // in data/sub, would not resolve.
    DirectoryWin32 data(mTree.Folder("data"), true);
    mFileSystem.AddDirectory(&data, true);
    struct Case {
        // ResolvePath changes the string it is given, so each case holds both the returned answer
        // and the text expected afterwards. A found name keeps the caller's spelling, as in
        // BAR.LUA, and a failed one stays unchanged.
        const char *name;
        bool answer;
        std::string after;
    } cases[] = {
        {"", false, ""},
        {"foo\\bar.lua", true, "foo\\bar.lua"},
        {"C:bar", true, "C:bar"},
        {"/abs/path.lua", true, "/abs/path.lua"},
        {"BAR.LUA", true, std::string(mTree.Folder("data").c_str()) + "BAR.LUA"},
        {"file.lua", true, std::string(mTree.Folder("data").c_str()) + "sub\\file.lua"},
        {"bar.lua;x\\y", false, "bar.lua;x\\y"},
        {"missing.lua", false, "missing.lua"},
    };
    for (const Case &c : cases) {
        // A fresh String for every case, since the call may rewrite it in place.
        String name(c.name);
        EXPECT_EQ(mFileSystem.ResolvePath(name), c.answer) << c.name;
        EXPECT_EQ(std::string(name.c_str()), c.after) << c.name;
    }
}

// Covers where a new file goes when its path names a folder that is not mounted, and the mode
// letters of OpenFileByMode.
TEST_F(FileSysBaseTest, WritingIntoAnUnmountedFolderLandsInTheGameDataRoot) {
    mTree.MakeFolder("data/saves");
    DirectoryWin32 data(mTree.Folder("data"), true);
    mFileSystem.AddDirectory(&data, true);
    mFileSystem.SetRootDirectory(FileSysBase::eRootGameData, &data);

    // No mounted directory is called newdir, so the folder part is dropped and the file is created
    // as x.txt in the game data root.
    FileInterface *file = mFileSystem.OpenFile("newdir\\x.txt", FileInterface::eModeWrite, 1);
    ASSERT_NE(file, nullptr);
    file->Write("abc", 3);
    mFileSystem.CloseFile(file);
    EXPECT_EQ(mTree.Read("data/x.txt"), "abc");

    // The path spells the folder SAVES while the disk has saves. Folder names are matched without
    // regard to case, so the file lands in the existing folder.
    file = mFileSystem.OpenFileByMode(mTree.Folder("data") + "SAVES\\y.txt", "w");
    ASSERT_NE(file, nullptr);
    mFileSystem.CloseFile(file);
    EXPECT_TRUE(mTree.Exists("data/saves/y.txt")) << "a mounted folder named in the path takes the file";
    // The letter q is no known mode, and the answer is null although x.txt exists by now.
    EXPECT_EQ(mFileSystem.OpenFileByMode("x.txt", "q"), nullptr);
    EXPECT_EQ(mFileSystem.OpenFile("x.txt", FileInterface::eModeRead, 6), nullptr) << "flag word 6 opens archive files only";

    // Appending starts at the end of the existing content: "abc" was written above, so the first
    // position is 3.
    file = mFileSystem.OpenFileByMode("x.txt", "a");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetPosition(), 3);
    // This form of CloseFile takes the caller's pointer variable and sets it to null, so a
    // separate variable is used to watch that happen.
    FileInterface *variable = file;
    EXPECT_TRUE(mFileSystem.CloseFile(variable, true));
    EXPECT_EQ(variable, nullptr);
    // Closing null is allowed and reported as false.
    EXPECT_FALSE(mFileSystem.CloseFile(nullptr));
}

TEST_F(FileSysBaseTest, ChecksumTrailerIsWrittenOnceAndVerified) {
    mTree.Write("data/ten.bin", "0123456789");
    mTree.Write("data/short.bin", "1234567");
    DirectoryWin32 data(mTree.Folder("data"), false);
    mFileSystem.AddDirectory(&data, true);

    // The value starts at 1 so that the 0 checked below must have been written by the failing
    // call.
    uint32_t crc = 1;
    EXPECT_FALSE(mFileSystem.ReadChecksum("ten.bin", crc));
    EXPECT_EQ(crc, 0u);
    EXPECT_FALSE(mFileSystem.HasChecksum("short.bin")) << "fewer than 8 bytes hold no trailer";
    // With false as the last argument the CRC is computed and the file is left alone; true would
    // also rewrite the trailer.
    EXPECT_TRUE(mFileSystem.ComputeChecksum("ten.bin", crc, false));
    EXPECT_EQ(crc, 0xA684C7C6u) << "CRC-32 of \"0123456789\"";

    EXPECT_TRUE(mFileSystem.AppendChecksum("ten.bin"));
    std::string bytes = mTree.Read("data/ten.bin");
    // Ten bytes of content plus an eight-byte trailer make 18.
    ASSERT_EQ(bytes.size(), 18u);
    // The trailer is a marker of four bytes followed by the CRC with its lowest byte first, so
    // 0xA684C7C6 is stored as C6 C7 84 A6.
    EXPECT_EQ(bytes.substr(10), std::string("\x0D\xF0\xBE\xBE\xC6\xC7\x84\xA6", 8));
    EXPECT_TRUE(mFileSystem.VerifyChecksum("ten.bin"));

    // The name is given in another case on purpose: it must reach the same file, find the trailer
    // there and leave the size at 18, not 26.
    EXPECT_TRUE(mFileSystem.AppendChecksum("TEN.BIN"));
    EXPECT_EQ(mTree.Read("data/ten.bin"), bytes) << "a second trailer replaces the first";

    // A changed byte no longer verifies.
    mTree.Write("data/ten.bin", "X123456789" + bytes.substr(10));
    // HasChecksum looks for the trailer only. The old trailer was copied behind the changed
    // content, so it is present while the CRC in it no longer fits.
    EXPECT_TRUE(mFileSystem.HasChecksum("ten.bin"));
    EXPECT_FALSE(mFileSystem.VerifyChecksum("ten.bin"));
    EXPECT_FALSE(mFileSystem.VerifyChecksum("missing.bin"));
}

// A file that claims a size it does not hold, as an entry of a zip file may (up to 2 GB): reads
// go to the real file below, and each records how large it was and how many heap bytes the
// engine held while it ran.
class ClaimingFile : public FileInterface {
public:
    // Takes over the inner file and keeps the directory that opened it, because the inner file has
    // to be closed through that directory. The directory must outlive this object.
    ClaimingFile(FileSys_Directory *owner, FileInterface *inner, int32_t claimed)
        : mpOwner(owner), mpInner(inner), mClaimed(claimed) {}
    // The qualified name calls the base class's CloseFile directly, without virtual dispatch, so
    // an override in a derived directory has no part in closing the inner file.
    ~ClaimingFile() override { mpOwner->FileSys_Directory::CloseFile(mpInner); }
    bool Open(const String &, int, uint32_t) override { return true; }
    bool Close() override { return true; }
    int32_t Seek(int32_t offset, int origin) override { return mpInner->Seek(offset, origin); }
    int32_t GetPosition() override { return mpInner->GetPosition(); }
    // Only the size is false. Position, seeking and reading come from the real file, so a reader
    // that trusts the size runs into the true end of the data.
    int32_t GetSize() override { return mClaimed; }
    uint32_t Read(void *buffer, uint32_t count) override {
        sLargestRead = std::max(sLargestRead, count);
        // Measured inside the read, while the caller's buffer is still allocated. A measurement
        // after the checksum call would miss a buffer that had already been freed.
        sMostHeapBytes = std::max(sMostHeapBytes, Heap::GetBytesInUse());
        return mpInner->Read(buffer, count);
    }
    uint32_t Write(const void *, uint32_t) override { return 0; }
    bool RetryAfterError() override { return false; }

    // These are static because the file system closes the file before the test can ask it
    // anything. They keep their values from one open to the next, so a test resets them first.
    static inline uint32_t sLargestRead = 0;
    static inline int64_t sMostHeapBytes = 0;

private:
    FileSys_Directory *mpOwner;
    FileInterface *mpInner;
    int32_t mClaimed;
};

// A folder whose file "huge.bin" claims 0x7FFFFFF0 bytes.
class ClaimingFolder : public DirectoryWin32 {
public:
    using DirectoryWin32::DirectoryWin32;
    // Wraps only a successful read of huge.bin. Opens in other modes and of other names get the
    // plain file, so a rewrite works on the real content.
    FileInterface *OpenFile(const String &name, int mode) override {
        FileInterface *file = DirectoryWin32::OpenFile(name, mode);
        if (file == nullptr || mode != FileInterface::eModeRead || !(name == String("huge.bin")))
            return file;
        // 0x7FFFFFF0 is 15 below the largest 32-bit signed value, so the claim still fits the
        // int32_t that GetSize returns.
        return new ClaimingFile(this, file, 0x7FFFFFF0);
    }
};

// A checksum reads the file in pieces of a bounded size: a file that claims 2 GB costs no more
// memory than a small one, and fails cleanly when its bytes run out.
TEST_F(FileSysBaseTest, AChecksumReadsInBoundedPiecesWhateverSizeTheFileClaims) {
    // The true size is 300000 bytes, so several reads can succeed before the data ends far short
    // of the claim.
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    mTree.Write("data/huge.bin", bytes);
    ClaimingFolder data(mTree.Folder("data"), false);
    mFileSystem.AddDirectory(&data, true);
    ClaimingFile::sLargestRead = 0;
    // The heap already holds memory of the directory and the file system. Taking the level before
    // the checksum calls lets the test judge only what those calls add.
    const int64_t before = Heap::GetBytesInUse();
    ClaimingFile::sMostHeapBytes = before;
    // Plain computing and rewriting must fail alike, and both must set the CRC, which starts at 1,
    // to 0.
    for (bool rewrite : {false, true}) {
        uint32_t crc = 1;
        EXPECT_FALSE(mFileSystem.ComputeChecksum("huge.bin", crc, rewrite)) << rewrite;
        EXPECT_EQ(crc, 0u);
    }
    EXPECT_FALSE(mFileSystem.VerifyChecksum("huge.bin"));
    // Proves that reads did go through ClaimingFile. Without this check the upper bounds below
    // would also hold if no read had been made.
    EXPECT_GT(ClaimingFile::sLargestRead, 0u);
    // The bound is 1 MiB for a single read, and the next one is 4 MiB for all heap growth, both
    // far below the 2 GB claimed.
    EXPECT_LE(ClaimingFile::sLargestRead, 0x100000u) << "no read asks for what the file claims";
    EXPECT_LT(ClaimingFile::sMostHeapBytes - before, 0x400000) << "no buffer of the claimed size";
    EXPECT_EQ(mTree.Read("data/huge.bin"), bytes) << "a failed rewrite leaves the file as it was";
}

// Files larger than one piece: the CRC is zlib's over the whole content, and the trailer is
// written once and replaced by a second rewrite.
TEST_F(FileSysBaseTest, AChecksumOfAFileOfManyPiecesIsTheCrcOfItsWholeContent) {
    // The sizes are 65536 bytes, one byte more, and 200003, which is three times 65536 plus 3395.
    // They cover an exact multiple, a last piece of a single byte and an uneven tail over blocks
    // of 64 KiB.
    for (size_t size : {size_t(0x10000), size_t(0x10001), size_t(200003)}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 40503u) >> 7);
        mTree.Write("data/big.bin", bytes);
        DirectoryWin32 data(mTree.Folder("data"), false);
        mFileSystem.AddDirectory(&data, true);
        // The expected value comes from one zlib call over the whole buffer, independent of how
        // the file system splits its reads.
        const uint32_t expected = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
        uint32_t crc = 0;
        EXPECT_TRUE(mFileSystem.ComputeChecksum("big.bin", crc, false));
        EXPECT_EQ(crc, expected);
        EXPECT_TRUE(mFileSystem.AppendChecksum("big.bin"));
        // The length is passed explicitly to keep the marker at exactly four bytes whatever they
        // contain.
        std::string trailer("\x0D\xF0\xBE\xBE", 4);
        // Appends the CRC from the lowest byte up, one shift of eight bits per step, in the order
        // the file stores it.
        for (int i = 0; i < 4; ++i)
            trailer.push_back(static_cast<char>((expected >> (8 * i)) & 0xFF));
        EXPECT_EQ(mTree.Read("data/big.bin"), bytes + trailer);
        EXPECT_TRUE(mFileSystem.VerifyChecksum("big.bin"));
        EXPECT_TRUE(mFileSystem.AppendChecksum("big.bin"));
        EXPECT_EQ(mTree.Read("data/big.bin"), bytes + trailer);
        // The file is now eight bytes longer, yet the CRC must be that of the first size bytes
        // alone.
        EXPECT_TRUE(mFileSystem.ComputeChecksum("big.bin", crc, false));
        EXPECT_EQ(crc, expected) << "the trailer is not part of the content";
        // Each pass mounts a directory object of its own, so this one is unlinked before it goes
        // out of scope and before big.bin is written anew.
        mFileSystem.RemoveDirectoryA(&data);
    }
}

TEST_F(FileSysBaseTest, RemoveDirectoryLogsOnlyMountedDirectories) {
    DirectoryWin32 a(mTree.Folder("a"), false), b(mTree.Folder("b"), false);
    mFileSystem.AddDirectory(&a, false);
    mFileSystem.AddDirectory(&a, false);
    EXPECT_EQ(mFileSystem.GetDirectoryCount(), 1) << "adding a directory twice never links it twice";
    // Drops anything logged while adding, so the counts below belong to the removals alone.
    mLog.Clear();
    // This directory was never added, so removing it changes nothing and writes no line.
    mFileSystem.RemoveDirectoryA(&b);
    EXPECT_TRUE(mLog.Get().empty());
    mFileSystem.RemoveDirectoryA(&a);
    ASSERT_EQ(mLog.Get().size(), 1u);
    EXPECT_EQ(mLog.Get()[0].text, "FileSysBase::RemoveDirectoryA: Removing -: " + std::string(mTree.Folder("a").c_str()));
    EXPECT_EQ(mLog.Get()[0].channel, "FileSystem");
    EXPECT_EQ(mLog.Get()[0].level, 1);
    EXPECT_EQ(mFileSystem.GetDirectoryCount(), 0);
}

TEST_F(FileSysBaseTest, DirectoriesThatDieLeaveNoDanglingRootOrCurrent) {
    mTree.MakeFolder("data");
    mTree.MakeFolder("other");
    // The data directory is made a root but is not added to the search list, which is why the list
    // can be empty later while the root still stands.
    DirectoryWin32 data(mTree.Folder("data"), false);
    mFileSystem.SetRootDirectory(FileSysBase::eRootGameData, &data);
    {
        // This directory is listed, a root and current all at once. Leaving the block destroys it,
        // and its destruction must clear all three uses.
        DirectoryWin32 other(mTree.Folder("other"), false);
        mFileSystem.AddDirectory(&other, true);
        mFileSystem.SetRootDirectory(FileSysBase::eRootUser, &other);
        ASSERT_TRUE(mFileSystem.SetCurrentDirectory(&other));
    }
    EXPECT_EQ(mFileSystem.GetDirectoryCount(), 0);
    EXPECT_EQ(mFileSystem.GetRootDirectory(FileSysBase::eRootUser).get(), nullptr);
    EXPECT_EQ(mFileSystem.GetCurrentDirectory(), &data) << "the game data root became current";
    // The working directory follows the new current directory, so it now names the data folder.
    EXPECT_EQ(mFileSystem.GetWorkingDirectory(), mTree.Folder("data"));
}

TEST_F(FileSysBaseTest, CurrentDirectoryBelongsToEachThread) {
    mTree.MakeFolder("main");
    DirectoryWin32 mainDir(mTree.Folder("main"), false);
    mFileSystem.SetCurrentDirectoryUnchecked(&mainDir);
    // Starts as a non-null pointer, so the null checked later can only come from the worker's own
    // query.
    FileSys_Directory *seenByWorker = &mainDir;
    std::thread worker([&] {
        seenByWorker = mFileSystem.GetCurrentDirectory();
        // The worker clears its own current directory. If the setting were shared, this would also
        // wipe the one set by the main thread.
        mFileSystem.SetCurrentDirectoryUnchecked(nullptr);
    });
    // Joining first makes the worker's write to seenByWorker visible here and ends its use of the
    // file system before the checks.
    worker.join();
    EXPECT_EQ(seenByWorker, nullptr) << "a new thread starts without a current directory";
    EXPECT_EQ(mFileSystem.GetCurrentDirectory(), &mainDir) << "and does not change the main thread's";
}

// Shutdown forgets every thread's current directory before it deletes the roots: afterwards no
// thread has one, and a directory that was current dies without making another one current
// (which would move the process into the game data folder on its way out).
TEST_F(FileSysBaseTest, ResettingForgetsEveryThreadsCurrentDirectory) {
    mTree.MakeFolder("data");
    mTree.MakeFolder("other");
    DirectoryWin32 data(mTree.Folder("data"), false);
    mFileSystem.SetRootDirectory(FileSysBase::eRootGameData, &data);
    // Allocated on the heap so that it can be deleted in the middle of the test, after the reset.
    auto *other = new DirectoryWin32(mTree.Folder("other"), false);
    mFileSystem.AddDirectory(other, true);
    ASSERT_TRUE(mFileSystem.SetCurrentDirectory(other));
    // Taken after the directory became current and before the reset, so the later comparison
    // covers both the reset and the deletion.
    const std::string processFolder = PlatformFolder::GetCurrentDirectory();

    std::mutex lock;
    std::condition_variable changed;
    int stage = 0; // 1: the worker has its current directory; 2: reset done; 3: worker looked
    // Starts non-null, so a null afterwards shows that the worker looked and found nothing.
    FileSys_Directory *workerSees = &data;
    std::thread worker([&] {
        // Done before stage 1 is announced, so the main thread's reset is sure to find a current
        // directory set in this thread.
        mFileSystem.SetCurrentDirectoryUnchecked(&data);
        std::unique_lock<std::mutex> hold(lock);
        stage = 1;
        changed.notify_all();
        // Waiting releases the lock, which lets the main thread run its reset. The condition is
        // tested again on each wake-up, so a spurious wake-up does no harm.
        changed.wait(hold, [&] { return stage == 2; });
        workerSees = mFileSystem.GetCurrentDirectory();
        stage = 3;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return stage == 1; });
        // The worker sleeps in its wait while this runs, so the reset does not overlap with any
        // use of the file system by that thread.
        mFileSystem.ResetCurrentDirectories();
        stage = 2;
        changed.notify_all();
        changed.wait(hold, [&] { return stage == 3; });
    }
    worker.join();
    EXPECT_EQ(workerSees, nullptr) << "the worker's current directory is gone";
    EXPECT_EQ(mFileSystem.GetCurrentDirectory(), nullptr) << "and the main thread's";

    // The game data root is still set, and a dying directory that is current would hand over to
    // it. Because the reset came first, nothing is current and no handover takes place.
    delete other;
    EXPECT_EQ(mFileSystem.GetCurrentDirectory(), nullptr) << "no directory became current";
    EXPECT_EQ(PlatformFolder::GetCurrentDirectory(), processFolder) << "the process stayed where it was";
    mFileSystem.ResetCurrentDirectories();
    EXPECT_EQ(mFileSystem.GetCurrentDirectory(), nullptr) << "a second reset changes nothing";
}

TEST_F(FileSysBaseTest, CreateResourceFileMakesMissingFoldersOrGivesNull) {
    mTree.MakeFolder("user");
    DirectoryWin32 user(mTree.Folder("user"), false);
    mFileSystem.AddDirectory(&user, true);
    // Neither saves nor slot1 exists yet. Both are made on disk below the mounted user directory,
    // and the directory object of the innermost one is returned.
    Ptr<FileSys_Directory> made = mFileSystem.CreateResourceFile(mTree.Folder("user") + "saves\\slot1\\");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetName(), mTree.Folder("user") + "saves\\slot1\\");
    EXPECT_TRUE(PlatformFolder::IsDirectory(mTree.Disk("user/saves/slot1").c_str()));
    // Asking for a folder that is already there gives the existing object, here the parent of the
    // one just made, and not a second one for the same folder.
    EXPECT_EQ(mFileSystem.CreateResourceFile(mTree.Folder("user") + "saves\\").get(), made->GetParent());
    // No mounted directory holds this path, and the relative path after it cannot be placed
    // either, so both give null.
    EXPECT_EQ(mFileSystem.CreateResourceFile("/nowhere/at/all/").get(), nullptr);
    EXPECT_EQ(mFileSystem.CreateResourceFile("relative\\x\\").get(), nullptr);

    EXPECT_TRUE(mFileSystem.CreateEmptyFile(mTree.Folder("user") + "saves\\empty.save"));
    EXPECT_EQ(mTree.Read("user/saves/empty.save"), "");
    EXPECT_FALSE(mFileSystem.CreateEmptyFile(mTree.Folder("user") + "saves\\EMPTY.SAVE")) << "an existing file is kept";

    // Works on a plain disk path outside any mounted directory and makes each missing folder on
    // the way. The path ends in a separator, so b is taken as a folder too.
    mFileSystem.CreateDiskFolders((mTree.Disk("disk/a/b") + "\\").c_str());
    EXPECT_TRUE(PlatformFolder::IsDirectory(mTree.Disk("disk/a/b").c_str()));
}

TEST_F(FileSysBaseTest, ListingsAcrossTheSearchList) {
    mTree.Write("first/a.lua", "1");
    mTree.Write("first/sub/c.LUA", "3");
    mTree.Write("second/A.lua", "2");
    mTree.Write("second/b.lua", "2");
    mTree.Write("second/skip.txt", "2");
    // Only the first directory scans its subfolders. Both are added at the back, so the first one
    // is asked before the second.
    DirectoryWin32 first(mTree.Folder("first"), true), second(mTree.Folder("second"), false);
    mFileSystem.AddDirectory(&first, false);
    mFileSystem.AddDirectory(&second, false);

    Set<String> names;
    mFileSystem.GetFileNames(names, "*.lua");
    std::vector<std::string> listed;
    for (const String &n : names)
        listed.push_back(n.c_str());
    // The names come out sorted and in lower case, each once: a.lua exists in both directories,
    // and c.LUA is listed as c.lua.
    EXPECT_EQ(listed, (std::vector<std::string>{"a.lua", "b.lua", "c.lua"}));

    Map<String, String> files;
    mFileSystem.GetFilesRecursive(files, "*.lua");
    ASSERT_EQ(files.GetSize(), 3);
    // The map holds the full path for each name, and a.lua in the second directory does not
    // replace the entry made by the first.
    EXPECT_EQ(*files.GetValue("a.lua"), mTree.Folder("first") + "a.lua") << "the first directory keeps a name";
    EXPECT_EQ(*files.GetValue("c.lua"), mTree.Folder("first") + "sub\\c.lua");

    // FindFirst and FindNext walk the current directory alone, so it has to be set before the
    // walk. An empty string marks the end.
    mFileSystem.SetCurrentDirectory(&second);
    EXPECT_EQ(mFileSystem.FindFirst("*.lua"), "A.lua");
    EXPECT_EQ(mFileSystem.FindNext("*.lua"), "b.lua");
    EXPECT_EQ(mFileSystem.FindNext("*.lua"), "");
    mFileSystem.SetCurrentDirectory(&first);
    // FindFirstFile yields subfolders by full path: the first directory holds a.lua and sub, and
    // only sub is returned before the empty end mark.
    EXPECT_EQ(mFileSystem.FindFirstFile("*.*"), mTree.Folder("first") + "sub\\");
    EXPECT_EQ(mFileSystem.FindNextFile("*.*"), "");

    FileSys_Directory::FileTimes times;
    EXPECT_TRUE(mFileSystem.GetFileTimes("deep\\path\\B.LUA", times)) << "times are asked by bare name";
    // A file that is found answers 3 here, one that no directory holds answers 0.
    EXPECT_EQ(mFileSystem.GetFileAccess("b.lua"), 3);
    EXPECT_EQ(mFileSystem.GetFileAccess("none.lua"), 0);
    mFileSystem.CopyFile("b.lua", "b2.lua");
    EXPECT_TRUE(mFileSystem.ExistFile("b2.lua"));
    mFileSystem.DeleteFile("b2.lua");
    EXPECT_FALSE(mFileSystem.ExistFile("b2.lua"));

    FileSys_Directory::SymbolLookup lookup;
    // The symbol is built from upper case here and from lower case below, and both reach the file
    // c.LUA, so a symbol does not depend on case.
    lookup.mSymbol = Symbol("C.LUA");
    EXPECT_TRUE(mFileSystem.ExistFileBySymbol(lookup));
    FileInterface *file = mFileSystem.OpenFileBySymbol(Symbol("c.lua"), FileInterface::eModeRead);
    ASSERT_NE(file, nullptr);
    // The file belongs to the directory object of the subfolder that holds it, not to the listed
    // directory the search started from.
    EXPECT_EQ(file->GetDirectory(), first.GetChild(0));
    mFileSystem.CloseFile(file);
}

// A stand-in for the archives a folder mounts: one child per matching name.
int gMountedCount = 0;
// Counts its calls and returns a new child named after the file found. The parent's name already
// ends in a separator, so the parts can simply be joined.
FileSys_Directory *MountFake(FileSys_Directory &parent, const String &found) {
    ++gMountedCount;
    return new DirectoryWin32(parent.GetName() + found + "\\", false);
}
// The suffix keeps these children apart from those of the other factory.
FileSys_Directory *MountFakeAgain(FileSys_Directory &parent, const String &found) {
    ++gMountedCount;
    return new DirectoryWin32(parent.GetName() + found + "_again\\", false);
}

TEST_F(FileSysBaseTest, MountArchivesMountsSkippableKindsOnce) {
    mTree.Write("data/b.fakearc", "x");
    mTree.Write("data/A.fakearc", "x");
    mTree.Write("data/z.fakezip", "x");
    DirectoryWin32 data(mTree.Folder("data"), false);
    // The last argument says whether a later mount may skip this kind once it has been mounted. It
    // is true for this pattern and false for the next one.
    FileSys_Directory::RegisterMountFactory("*.fakearc", &MountFake, true);
    FileSys_Directory::RegisterMountFactory("*.fakezip", &MountFakeAgain, false);
    gMountedCount = 0;
    data.MountArchives();
    // One call for each matching file: A.fakearc, b.fakearc and z.fakezip.
    EXPECT_EQ(gMountedCount, 3);
    ASSERT_EQ(data.GetChildCount(), 3);
    EXPECT_EQ(data.GetChild(0)->GetName(), mTree.Folder("data") + "A.fakearc\\") << "children stand in name order";
    data.MountArchives();
    // The second run skips the two archives and mounts only the zip file again, so three children
    // become four.
    EXPECT_EQ(data.GetChildCount(), 4) << "archives are mounted once, zip files again";
    // Factories are registered with the class and not with one directory, so they would otherwise
    // stay in force for the tests that follow.
    FileSys_Directory::UnregisterMountFactory(&MountFake);
    FileSys_Directory::UnregisterMountFactory(&MountFakeAgain);
}

// An empty file is created unless the folder holds one of that very name (in any case): the new
// name is compared, never used as a pattern.
TEST_F(FileSysBaseTest, CreateEmptyFileComparesNamesNotPatterns) {
    mTree.Write("user/ab", "kept");
    mTree.Write("user/Taken.Save", "kept");
    mTree.MakeFolder("user/folder");
    DirectoryWin32 user(mTree.Folder("user"), false);
    mFileSystem.AddDirectory(&user, true);
    // The order of the cases matters: the last one repeats the first and is refused only because
    // the first created that file.
    struct Case {
        const char *name;
        bool created;
    } cases[] = {
        {"a*", true},          // "ab" exists, "a*" does not
        {"?b", true},
        {"*", true},
        {"taken.save", false}, // the same name in another case
        {"TAKEN.SAVE", false},
        {"taken.sav?", true},
        {"a*", false},         // made above
    };
    for (const Case &c : cases)
        EXPECT_EQ(mFileSystem.CreateEmptyFile(mTree.Folder("user") + c.name), c.created) << c.name;
    // A folder of the same name in another case also blocks the new file.
    EXPECT_FALSE(mFileSystem.CreateEmptyFile(mTree.Folder("user") + "FOLDER")) << "a folder is not written over";
    EXPECT_EQ(mTree.Read("user/a*"), "");
    EXPECT_EQ(mTree.Read("user/ab"), "kept");
    EXPECT_EQ(mTree.Read("user/Taken.Save"), "kept");
}

// The temporary of a writer that died while replacing a file is removed when the folder is read
// again or written to; the temporary of a writer still at work is claimed and stays.
TEST_F(FileSysBaseTest, StaleTemporariesGoWhenTheFolderIsReadOrWritten) {
    const String suffix(FileStore::kTemporarySuffix);
    // Two leftovers without a writer, next to names that must survive: an ordinary file, a file
    // whose ending only begins like the suffix, and a folder that carries the suffix.
    mTree.Write("user/slot1.save" + std::string(suffix.c_str()), "torn");
    mTree.Write("user/prefs.prop" + std::string(suffix.c_str()), "torn");
    mTree.Write("user/keep.save", "kept");
    mTree.Write("user/notatemp.mstmpx", "kept");
    mTree.MakeFolder("user/folder.mstmp");
    // A live writer (another process, say) holds the claim on its temporary.
    PlatformFile live;
    // Opens the temporary and claims it, which is how a sweep tells a writer still at work from
    // one that died.
    ASSERT_TRUE(live.OpenClaimed((mTree.Disk("user/busy.save") + suffix.c_str()).c_str()));
    ASSERT_EQ(live.Write("busy", 4), 4);

    {
        DirectoryWin32 user(mTree.Folder("user"), false);
        mFileSystem.AddDirectory(&user, true);
        // The checks below depend on this lookup, since the folder is swept when its names are
        // first read.
        EXPECT_TRUE(mFileSystem.ExistFile("keep.save")) << "the lookup reads the folder";
        EXPECT_FALSE(mTree.Exists("user/slot1.save.mstmp"));
        EXPECT_FALSE(mTree.Exists("user/prefs.prop.mstmp"));
        EXPECT_FALSE(mFileSystem.ExistFile("prefs.prop.mstmp"));
        EXPECT_EQ(mTree.Read("user/busy.save.mstmp"), "busy") << "a claimed temporary stays";
        EXPECT_EQ(mTree.Read("user/keep.save"), "kept");
        EXPECT_EQ(mTree.Read("user/notatemp.mstmpx"), "kept");
        EXPECT_TRUE(PlatformFolder::IsDirectory(mTree.Disk("user/folder.mstmp").c_str()));
        mFileSystem.RemoveDirectoryA(&user);
    }
    // Closing gives up the claim but leaves the file on disk, so the next sweep may remove it.
    live.Close();

    // A folder that is written to before it was ever read sweeps too.
    mTree.Write("user/dead.save.mstmp", "torn");
    // A new object that has read nothing yet, so the sweep seen below is caused by the Replace
    // call itself.
    DirectoryWin32 user(mTree.Folder("user"), false);
    mFileSystem.AddDirectory(&user, true);
    // Replace takes the folder, the final name, the temporary's name and a writer. The writer
    // fills the temporary and returns true only if all its bytes were written; the temporary then
    // takes the final name.
    FileStore::ReplaceResult result = mFileSystem.Replace(
        mTree.Folder("user"), "new.save", String("new.save") + suffix,
        [](FileInterface *file) { return file->Write("new", 3) == 3; });
    EXPECT_EQ(result, FileStore::eReplaced);
    EXPECT_EQ(mTree.Read("user/new.save"), "new");
    EXPECT_FALSE(mTree.Exists("user/dead.save.mstmp"));
    EXPECT_FALSE(mTree.Exists("user/busy.save.mstmp")) << "its writer is gone: now it is stale";
    EXPECT_FALSE(mTree.Exists("user/new.save.mstmp"));
    EXPECT_EQ(user.GetFolderSyncs(), 1) << "the folder was synced after the rename";
}

// A folder that is only read (a tool's source tree) keeps the leftovers of dead writers, in the
// folder itself and in the subfolders scanned below it: reading its names changes nothing.
TEST_F(FileSysBaseTest, AFolderThatIsOnlyReadKeepsDeadWritersLeftovers) {
    const std::string suffix = FileStore::kTemporarySuffix;
    mTree.Write("data/top.prop" + suffix, "top leftover");
    mTree.Write("data/sub/deep.save" + suffix, "deep leftover");
    mTree.Write("data/sub/plain.txt", "plain");
    DirectoryWin32 data;
    // The flag keeps the sweep from running, and the second argument extends the scan to data/sub,
    // so both levels are covered.
    data.Initialize(mTree.Folder("data"), true, FileSys_Directory::eFlagKeepLeftovers);
    mFileSystem.AddDirectory(&data, true);
    EXPECT_TRUE(mFileSystem.ExistFile("plain.txt")) << "the lookup reads both folders";
    // A name that does not exist cannot end the search early, so this lookup has to go through
    // both folders.
    EXPECT_FALSE(mFileSystem.ExistFile("absent.txt"));
    // The leftovers are not hidden either: they can be looked up by name like other files.
    EXPECT_TRUE(mFileSystem.ExistFile(String(("top.prop" + suffix).c_str())));
    EXPECT_TRUE(mFileSystem.ExistFile(String(("deep.save" + suffix).c_str())));
    EXPECT_EQ(mTree.Read("data/top.prop" + suffix), "top leftover");
    EXPECT_EQ(mTree.Read("data/sub/deep.save" + suffix), "deep leftover");
    mFileSystem.RemoveDirectoryA(&data);
}

// Replacing a file: the old one stays whole until the new one is complete; a failed writer
// leaves neither a temporary nor a torn target, and syncs nothing.
TEST_F(FileSysBaseTest, ReplaceKeepsTheOldFileUntilTheNewOneIsWhole) {
    mTree.Write("user/save.dat", "old");
    DirectoryWin32 user(mTree.Folder("user"), false);
    mFileSystem.AddDirectory(&user, true);
    const String temporary = String("save.dat") + FileStore::kTemporarySuffix;
    // The writer puts seven bytes into the temporary and then reports failure. The result depends
    // on what the writer returns, not on whether bytes were written.
    EXPECT_EQ(mFileSystem.Replace(mTree.Folder("user"), "save.dat", temporary,
                                  [](FileInterface *file) {
                                      file->Write("partial", 7);
                                      return false;
                                  }),
              FileStore::eCannotWrite);
    EXPECT_EQ(mTree.Read("user/save.dat"), "old");
    EXPECT_FALSE(mTree.Exists("user/save.dat.mstmp"));
    EXPECT_EQ(user.GetFolderSyncs(), 0);
    // The writer would succeed here, but no mounted directory has this folder, so the call ends
    // with eNoFolder.
    EXPECT_EQ(mFileSystem.Replace(mTree.Folder("nowhere"), "save.dat", temporary,
                                  [](FileInterface *) { return true; }),
              FileStore::eNoFolder);

    // Two writers of one file in turn: each gets an empty temporary of its own.
    for (const char *content : {"first, longer content", "second"}) {
        // Both passes use the same temporary name, and the second content is shorter, 6 bytes
        // after 21, so a tail left from the first would show. The target is spelled in capitals
        // and still replaces save.dat.
        EXPECT_EQ(mFileSystem.Replace(mTree.Folder("user"), "SAVE.DAT", temporary,
                                      [content](FileInterface *file) {
                                          return file->Write(content, static_cast<uint32_t>(strlen(content))) ==
                                                 strlen(content);
                                      }),
                  FileStore::eReplaced);
        EXPECT_EQ(mTree.Read("user/save.dat"), content);
    }
    // One sync for each successful replacement; the two failed calls above added none.
    EXPECT_EQ(user.GetFolderSyncs(), 2);
}

// Works on directory objects that are only given names, without folders on disk, to check child
// order, the choice of open flags and the filter for disabling.
TEST(FileSysDirectory, ChildrenFlagsAndFilters) {
    DirectoryWin32 parent, b, D, c, B, local1, local2;
    parent.SetName("p\\");
    b.SetName("b\\");
    D.SetName("D\\");
    c.SetName("c\\");
    B.SetName("B\\");
    // Sorting ignores case and puts an equal name before the one already there: after b, D and c
    // the order is b, c, D, and B then goes in front of b.
    parent.AddChildSorted(&b);
    parent.AddChildSorted(&D);
    parent.AddChildSorted(&c);
    parent.AddChildSorted(&B);
    ASSERT_EQ(parent.GetChildCount(), 4);
    EXPECT_EQ(parent.GetChild(0), &B) << "an equal name goes in front";
    EXPECT_EQ(parent.GetChild(1), &b);
    EXPECT_EQ(parent.GetChild(2), &c);
    EXPECT_EQ(parent.GetChild(3), &D);
    EXPECT_EQ(parent.GetChildNames().GetSize(), 4);

    // The table shows an order of precedence among the flag bits: 0x2 wins over 0x4 (0x6 gives 2),
    // 0x4 wins over 0x40 (0x44 gives 4), and with none of the three the answer is 1.
    struct Case {
        uint32_t flags;
        int32_t open;
    } cases[] = {{0x6, 2}, {0x4, 4}, {0x40, 64}, {0x0, 1}, {0x44, 4}, {0x8, 1}};
    for (const Case &k : cases) {
        parent.SetFlags(k.flags);
        EXPECT_EQ(parent.GetFileOpenFlags(), k.open) << k.flags;
        // The last case passes 0x8, the disabled bit itself. The directory stays enabled, because
        // only SetDisabled may change that bit.
        EXPECT_FALSE(parent.IsDisabled()) << "SetFlags keeps the disabled bit";
        EXPECT_EQ(c.GetFileOpenFlags(), k.open) << "children take the same flags";
    }

    local1.SetName("x\\Localized\\");
    local2.SetName("x\\LOCAL\\english\\");
    c.AddChild(&local1, false);
    // With true the child goes to the front regardless of its name, so it stands before the one
    // added first.
    c.AddChild(&local2, true);
    EXPECT_EQ(c.GetChild(0), &local2);
    // The third argument limits the change to directories whose name contains the text in any
    // case. The walk still passes through those that do not match, which is how it reaches the two
    // grandchildren.
    parent.SetDisabled(true, true, "local");
    EXPECT_TRUE(local1.IsDisabled());
    EXPECT_TRUE(local2.IsDisabled());
    EXPECT_FALSE(parent.IsDisabled());
    EXPECT_FALSE(c.IsDisabled());
    parent.Initialize("p\\", false, 0x8);
    EXPECT_FALSE(parent.IsDisabled()) << "Initialize ignores the disabled bit of its flags";
}

} // namespace

namespace {

// The directories linked into a file system's search list, front to back.
std::vector<FileSys_Directory *> ListedIn(const FileSysBase &fileSystem) {
    std::vector<FileSys_Directory *> listed;
    // The limit of 16 ends the walk if broken links form a ring, so the test fails on a comparison
    // instead of running forever.
    for (FileSys_Directory *d = fileSystem.GetFirstDirectory(); d != nullptr && listed.size() < 16; d = d->mpNext)
        listed.push_back(d);
    return listed;
}

} // namespace

// Two file systems alive at once (the newer is the current one): a directory listed in the older
// one that dies, or is added to or removed through the newer one, leaves both lists whole. The
// links live in the directory, so unlinking it through the wrong list's head would splice the
// lists together and leave the owner pointing at freed memory.
TEST_F(FileSysBaseTest, ADirectoryListedInAnOlderFileSystemLeavesEveryListWhole) {
    // Each step is one way for the directory to leave a list, or to be asked to, while another
    // file system is or was the current one.
    enum class Step { eDieWhileNewerLives, eDieAfterNewerEnded, eAddToNewer, eRemoveThroughNewer };
    for (Step step : {Step::eDieWhileNewerLives, Step::eDieAfterNewerEnded, Step::eAddToNewer, Step::eRemoveThroughNewer}) {
        SCOPED_TRACE(static_cast<int>(step));
        // Created on the heap because two of the steps delete it midway.
        auto *first = new DirectoryWin32(mTree.Folder("first"), false);
        DirectoryWin32 second(mTree.Folder("second"), false);
        mFileSystem.AddDirectory(&second, true);
        mFileSystem.AddDirectory(first, true); // the head of the older list
        // Also a root of the older file system, so its death has to clear that root and not just
        // the list.
        mFileSystem.SetRootDirectory(FileSysBase::eRootUser, first);
        auto newer = std::make_unique<FileSysBase>();
        DirectoryWin32 own(mTree.Folder("own"), false);
        newer->AddDirectory(&own, true);
        ASSERT_EQ(FileSysBase::GetInstance(), newer.get());

        // These are the expected lists once the directory has left the older file system, as in
        // the two steps that delete it. The other two steps adjust them.
        std::vector<FileSys_Directory *> olderAfter = {&second}, newerAfter = {&own};
        switch (step) {
        case Step::eDieWhileNewerLives:
            delete first;
            first = nullptr;
            break;
        case Step::eDieAfterNewerEnded:
            newer->RemoveDirectoryA(&own);
            newer.reset();
            // The older file system is still alive, but it does not become the current one again.
            // The directory deleted next must therefore find its list without the help of
            // GetInstance.
            ASSERT_EQ(FileSysBase::GetInstance(), nullptr);
            delete first;
            first = nullptr;
            break;
        case Step::eAddToNewer:
            // A directory has one set of links and can stand in one list only, so adding it here
            // also takes it out of the older list.
            newer->AddDirectory(first, false);
            newerAfter = {&own, first};
            break;
        case Step::eRemoveThroughNewer:
            // The directory is not in the newer list, so this call must leave the older list and
            // its head as they are.
            newer->RemoveDirectoryA(first);
            olderAfter = {first, &second};
            break;
        }
        EXPECT_EQ(ListedIn(mFileSystem), olderAfter);
        EXPECT_EQ(mFileSystem.GetDirectoryCount(), static_cast<int>(olderAfter.size()));
        if (first == nullptr) {
            EXPECT_EQ(mFileSystem.GetRootDirectory(FileSysBase::eRootUser).get(), nullptr) << "no root keeps a dead directory";
        }
        if (newer != nullptr) {
            EXPECT_EQ(ListedIn(*newer), newerAfter);
            EXPECT_EQ(newer->GetDirectoryCount(), static_cast<int>(newerAfter.size()));
            newer->RemoveDirectoryA(&own);
            // Takes the directory out of the newer list if the step put it there; after the other
            // step this call has nothing to do.
            if (first != nullptr)
                newer->RemoveDirectoryA(first);
        }
        mFileSystem.RemoveDirectoryA(&second);
        if (first != nullptr) {
            mFileSystem.RemoveDirectoryA(first);
            delete first;
        }
        // Leaves the older file system without lists or roots from this pass, so the next step
        // starts from the same state.
        mFileSystem.ClearRoots();
        // Ends the newer file system explicitly before the count is checked. In the step that
        // already reset it, the pointer is null and this does nothing.
        newer.reset();
        EXPECT_EQ(mFileSystem.GetDirectoryCount(), 0);
    }
}
