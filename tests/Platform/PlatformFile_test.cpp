// Tests of the platform file layer: Windows name behaviour on Linux folders, the three open
// modes, 32-bit seeking, enumeration, the folder helpers, and regular files as the only files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Platform/File/PlatformError.h"
#include "Platform/File/PlatformFile.h"
#include "Platform/File/PlatformFolder.h"
#include "Platform/File/PlatformPath.h"
#include "tests/Platform/PlatformTestSupport.h"

namespace {

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/platform_file_test_XXXXXX";
        char *made = mkdtemp(pattern);
        mPath = made != nullptr ? std::string(made) + "/" : std::string();
    }
    ~TempFolder() {
        if (!mPath.empty())
            PlatformFolder::RemoveTree(mPath.c_str());
    }
    const std::string &Path() const { return mPath; }
    void Write(const std::string &name, const std::string &bytes) {
        PlatformFile file;
        ASSERT_TRUE(file.Open((mPath + name).c_str(), PlatformFile::eModeWrite));
        ASSERT_EQ(file.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
    }

private:
    std::string mPath;
};

TEST(PlatformPath, PatternsFollowWindowsRules) {
    struct Case {
        const char *pattern;
        const char *name;
        bool match;
    } cases[] = {
        {"*.*", "readme", true},      {"*.*", "a.b.c", true},        {"*", ".hidden", true},
        {"*.lua", "BOOT.LUA", true},  {"*.lua", "boot.luac", false}, {"*.qvarch", "x.qvarch", true},
        {"global*.qvarch", "Global_Sound.QVARCH", true},             {"global*.qvarch", "xglobal.qvarch", false},
        {"a?c", "abc", true},         {"a?c", "ac", false},          {"name.*", "name", true},
        {"README.TXT", "readme.txt", true},                          {"*.zip", "", false},
        {"", "", true},               {"**a", "bba", true},          {"*a*b", "xaybzb", true},
        // Each trailing ".*" may be dropped, one after another from the end.
        {"a.*.*", "a", true},         {"a.*.*", "a.b", true},        {"a.*.*", "A.B.C", true},
        {"a.*.*", "ab", false},       {".*", "", true},              {".*", ".x", true},
        {".*", "x", false},           {"*.*.*", "abc", true},        {"x..*", "x.", true},
        {"x..*", "x", false},         {"*.txt.*", "a.TXT", true},    {"*.txt.*", "a.txt.bak", true},
        {"*.txt.*", "a.text", false}, {"?.*", "", false},            {"?.*", "q", true},
        {"a?", "a.", true},           {"*", "", true},               {"a*b*c", "abab", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlatformPath::MatchPattern(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    EXPECT_FALSE(PlatformPath::MatchPattern(nullptr, "a"));
    EXPECT_FALSE(PlatformPath::MatchPattern("*", nullptr));
}

// Patterns of 32 KB and 128 KB: each trailing ".*" once cost a recursive call and a copy of the
// rest (seconds at 32 KB, a stack overflow at 128 KB). The answers follow the same rules.
TEST(PlatformPath, LongPatternsNeitherRecurseNorCopy) {
    std::string dotStars;
    for (int i = 0; i < 64 * 1024; ++i)
        dotStars += ".*";
    ASSERT_EQ(dotStars.size(), 128u * 1024);
    EXPECT_TRUE(PlatformPath::MatchPattern(dotStars.c_str(), ""));
    EXPECT_TRUE(PlatformPath::MatchPattern(dotStars.c_str(), ".b"));
    EXPECT_FALSE(PlatformPath::MatchPattern(dotStars.c_str(), "a.b"));

    const std::string stem32 = "a" + dotStars.substr(0, 32 * 1024 - 2);
    EXPECT_TRUE(PlatformPath::MatchPattern(stem32.c_str(), "A"));
    EXPECT_TRUE(PlatformPath::MatchPattern(stem32.c_str(), "a.x.y"));
    EXPECT_FALSE(PlatformPath::MatchPattern(stem32.c_str(), "b.x"));

    const std::string stars(128 * 1024, '*');
    EXPECT_TRUE(PlatformPath::MatchPattern((stars + "c").c_str(), "abc"));
    EXPECT_FALSE(PlatformPath::MatchPattern((stars + "d").c_str(), "abc"));
    std::string starA;
    for (int i = 0; i < 64 * 1024; ++i)
        starA += "*a";
    EXPECT_FALSE(PlatformPath::MatchPattern(starA.c_str(), "aaaa"));
    EXPECT_TRUE(PlatformPath::MatchPattern(starA.substr(0, 8).c_str(), "xaxaxaxa"));
}

TEST(PlatformPath, NativePathsResolveCaseAndSeparators) {
    TempFolder folder;
    ASSERT_TRUE(PlatformFolder::MakeDirectory((folder.Path() + "SubDir").c_str()));
    folder.Write("SubDir/ReadMe.txt", "hello");
    // Backslashes and another case of every component find the file as it is spelled on disk.
    std::string asked = folder.Path() + "subdir\\README.TXT";
    EXPECT_EQ(PlatformPath::ToNative(asked.c_str()), folder.Path() + "SubDir/ReadMe.txt");
    // A name that does not exist keeps its spelling inside the folder as it exists on disk.
    std::string missing = folder.Path() + "SUBDIR\\New.txt";
    EXPECT_EQ(PlatformPath::ToNative(missing.c_str()), folder.Path() + "SubDir/New.txt");
    std::string split_folder, split_pattern;
    PlatformPath::SplitQuery("a\\b/c\\*.lua", split_folder, split_pattern);
    EXPECT_EQ(split_folder, "a\\b/c\\");
    EXPECT_EQ(split_pattern, "*.lua");
}

TEST(PlatformFile, ModesSeekAndSize) {
    TempFolder folder;
    std::string path = folder.Path() + "data.bin";
    PlatformFile file;
    EXPECT_FALSE(file.Open(path.c_str(), PlatformFile::eModeRead)) << "read mode needs an existing file";
    EXPECT_EQ(PlatformError::GetLastWindowsCode(), PlatformError::eWinFileNotFound);
    EXPECT_FALSE(file.Open(path.c_str(), 3)) << "unknown modes are refused";

    ASSERT_TRUE(file.Open(path.c_str(), PlatformFile::eModeWrite));
    EXPECT_EQ(file.Write("0123456789", 10), 10);
    EXPECT_EQ(file.GetSize(), 10);
    EXPECT_EQ(file.Seek(-4, PlatformFile::eOriginEnd), 6);
    EXPECT_EQ(file.Seek(2, PlatformFile::eOriginCurrent), 8);
    EXPECT_EQ(file.Seek(-9, PlatformFile::eOriginCurrent), -1) << "a negative position is refused";
    EXPECT_EQ(file.Seek(0, PlatformFile::eOriginCurrent), 8) << "a refused seek leaves the position";
    EXPECT_EQ(file.Seek(0x7FFFFFFF, PlatformFile::eOriginCurrent), -1) << "positions stay within 32 bits";
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Close());

    // Append keeps the content; write truncates it.
    ASSERT_TRUE(file.Open(path.c_str(), PlatformFile::eModeAppend));
    EXPECT_EQ(file.GetSize(), 10);
    file.Close();
    ASSERT_TRUE(file.Open(path.c_str(), PlatformFile::eModeWrite));
    EXPECT_EQ(file.GetSize(), 0);
    file.Close();

    // A folder never opens as a file.
    EXPECT_FALSE(file.Open(folder.Path().c_str(), PlatformFile::eModeRead));
    EXPECT_FALSE(file.IsOpen());
}

TEST(PlatformFile, ReadsOfAFileTruncatedWhileOpenComeUpShort) {
    TempFolder folder;
    folder.Write("t.bin", std::string(100, 'x'));
    PlatformFile reader;
    ASSERT_TRUE(reader.Open((folder.Path() + "t.bin").c_str(), PlatformFile::eModeRead));
    ASSERT_EQ(truncate((folder.Path() + "t.bin").c_str(), 10), 0);
    char buffer[100];
    EXPECT_EQ(reader.Seek(50, PlatformFile::eOriginBegin), 50);
    EXPECT_EQ(reader.Read(buffer, 50), 0);
    EXPECT_EQ(reader.Seek(0, PlatformFile::eOriginBegin), 0);
    EXPECT_EQ(reader.Read(buffer, 100), 10);
}

TEST(PlatformFolder, ListsMatchingEntriesSortedWithFlags) {
    TempFolder folder;
    folder.Write("b.lua", "1");
    folder.Write("A.LUA", "2");
    folder.Write(".hidden.lua", "3");
    folder.Write("readme", "4");
    ASSERT_TRUE(PlatformFolder::MakeDirectory((folder.Path() + "dir.lua").c_str()));

    std::vector<PlatformFolder::Entry> entries;
    ASSERT_TRUE(PlatformFolder::List(folder.Path(), "*.lua", entries));
    std::vector<std::string> names;
    for (const auto &e : entries)
        names.push_back(e.mName + (e.mbDirectory ? "/" : "") + (e.mbHidden ? "(h)" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.lua(h)", "A.LUA", "b.lua", "dir.lua/"}));

    ASSERT_TRUE(PlatformFolder::List(folder.Path(), "*.*", entries));
    EXPECT_EQ(entries.size(), 7u) << "every name, '.' and '..' included, matches *.*";
    EXPECT_FALSE(PlatformFolder::List(folder.Path() + "missing/", "*.*", entries));
    EXPECT_TRUE(entries.empty());
}

TEST(PlatformFolder, CreateRemoveCopyDeleteAndTimes) {
    TempFolder folder;
    std::string deep = folder.Path() + "x\\y\\z";
    EXPECT_TRUE(PlatformFolder::MakeDirectories(deep.c_str()));
    EXPECT_TRUE(PlatformFolder::IsDirectory((folder.Path() + "X/Y/Z/").c_str()));
    EXPECT_FALSE(PlatformFolder::MakeDirectory(deep.c_str())) << "an existing folder is reported";
    EXPECT_EQ(PlatformError::GetLastWindowsCode(), PlatformError::eWinFileExists);

    folder.Write("x/y/z/f.txt", "content");
    EXPECT_TRUE(PlatformFolder::CopyFile((folder.Path() + "x/y/z/F.TXT").c_str(), (folder.Path() + "g.txt").c_str()));
    PlatformFile copy;
    ASSERT_TRUE(copy.Open((folder.Path() + "g.txt").c_str(), PlatformFile::eModeRead));
    char buffer[16] = {};
    EXPECT_EQ(copy.Read(buffer, sizeof buffer), 7);
    EXPECT_EQ(std::string(buffer, 7), "content");
    copy.Close();
    EXPECT_FALSE(PlatformFolder::CopyFile((folder.Path() + "nothing").c_str(), (folder.Path() + "g.txt").c_str()));
    EXPECT_TRUE(PlatformFolder::Exists((folder.Path() + "g.txt").c_str())) << "a failed copy leaves the target";

    uint64_t written = 0, created = 0;
    ASSERT_TRUE(PlatformFolder::GetFileTimes((folder.Path() + "g.txt").c_str(), written, created));
    // 2001-01-01 in Windows file time; any file written today is later.
    EXPECT_GT(written, 126227808000000000ULL);
    EXPECT_GT(created, 0u);

    EXPECT_TRUE(PlatformFolder::Access((folder.Path() + "g.txt").c_str(), 2 | 4));
    EXPECT_TRUE(PlatformFolder::SetPermissions((folder.Path() + "g.txt").c_str(), false, true));
    if (geteuid() != 0) {
        EXPECT_FALSE(PlatformFolder::Access((folder.Path() + "g.txt").c_str(), 2));
    }
    EXPECT_TRUE(PlatformFolder::SetPermissions((folder.Path() + "g.txt").c_str(), true, true));

    EXPECT_FALSE(PlatformFolder::DeleteFile((folder.Path() + "x").c_str())) << "folders are not files";
    EXPECT_TRUE(PlatformFolder::DeleteFile((folder.Path() + "G.TXT").c_str()));
    EXPECT_FALSE(PlatformFolder::DeleteFile((folder.Path() + "g.txt").c_str()));
    EXPECT_TRUE(PlatformFolder::RemoveTree((folder.Path() + "x\\").c_str()));
    EXPECT_FALSE(PlatformFolder::Exists((folder.Path() + "x").c_str()));
    EXPECT_FALSE(PlatformFolder::RemoveTree("/")) << "the root is never removed";
}

TEST(PlatformError, MediaFailuresMapToTransientCodesOnly) {
    EXPECT_EQ(PlatformError::ToWindowsCode(ENOENT), PlatformError::eWinFileNotFound);
    EXPECT_EQ(PlatformError::ToWindowsCode(EIO), PlatformError::eWinReadFault);
    EXPECT_EQ(PlatformError::ToWindowsCode(ENOMEDIUM), PlatformError::eWinNotReady);
    EXPECT_EQ(PlatformError::ToWindowsCode(ESTALE), PlatformError::eWinOpenFailed);
    EXPECT_FALSE(PlatformError::Describe(ENOENT).empty());
    // Something that is no regular file stays so: no retry.
    EXPECT_EQ(PlatformError::ToWindowsCode(PlatformError::kNotRegularFile), PlatformError::eWinAccessDenied);
    EXPECT_EQ(PlatformError::Describe(PlatformError::kNotRegularFile), "Not a regular file");
}

// A claimed file is never removed as a leftover; once its writer lets go (or dies), it is.
TEST(PlatformFolder, ClaimedFilesAreNotRemoved) {
    TempFolder folder;
    const std::string path = folder.Path() + "x.tmp";
    folder.Write("x.tmp", "left over");
    {
        PlatformFile writer;
        ASSERT_TRUE(writer.OpenClaimed(path.c_str()));
        EXPECT_EQ(writer.GetSize(), 0) << "a claimed file starts empty";
        EXPECT_EQ(writer.Write("new", 3), 3);
        EXPECT_FALSE(PlatformFolder::RemoveUnclaimed(path.c_str()));
        EXPECT_EQ(PlatformFolder::GetEntryKindExact(path.c_str()), PlatformFolder::EntryKind::eFile);
    }
    EXPECT_TRUE(PlatformFolder::RemoveUnclaimed(path.c_str()));
    EXPECT_EQ(PlatformFolder::GetEntryKindExact(path.c_str()), PlatformFolder::EntryKind::eNone);
    EXPECT_FALSE(PlatformFolder::RemoveUnclaimed(path.c_str())) << "nothing left to remove";
    ASSERT_TRUE(PlatformFolder::MakeDirectory((folder.Path() + "dir.tmp").c_str()));
    EXPECT_FALSE(PlatformFolder::RemoveUnclaimed((folder.Path() + "dir.tmp").c_str())) << "folders are never removed";
    EXPECT_TRUE(PlatformFolder::Sync(folder.Path().c_str()));
    EXPECT_FALSE(PlatformFolder::Sync((folder.Path() + "missing").c_str()));
}

// A second writer of the same temporary waits for the first one's claim; when the first renames
// its file away, the second gets a fresh, empty file under the name, never the renamed one.
TEST(PlatformFolder, ASecondClaimWaitsAndGetsAFreshFile) {
    TempFolder folder;
    const std::string path = folder.Path() + "t.tmp";
    const std::string target = folder.Path() + "t.dat";
    PlatformFile first;
    ASSERT_TRUE(first.OpenClaimed(path.c_str()));
    ASSERT_EQ(first.Write("first", 5), 5);
    bool secondClaimed = false;
    int64_t secondSize = -1;
    std::thread second([&] {
        PlatformFile file;
        secondClaimed = file.OpenClaimed(path.c_str());
        secondSize = file.GetSize();
        file.Write("second", 6);
    });
    ASSERT_TRUE(PlatformFolder::RenameFile(path.c_str(), target.c_str()));
    first.Close();
    second.join();
    EXPECT_TRUE(secondClaimed);
    EXPECT_EQ(secondSize, 0);
    PlatformFile check;
    ASSERT_TRUE(check.Open(target.c_str(), PlatformFile::eModeRead));
    char buffer[16] = {};
    EXPECT_EQ(check.Read(buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "first");
    ASSERT_TRUE(check.Open(path.c_str(), PlatformFile::eModeRead));
    EXPECT_EQ(check.Read(buffer, sizeof buffer), 6);
}

// Opening relative to a folder handle, exactly as spelled: no case search, one call.
TEST(PlatformFile, OpenExactRelativeToAFolderHandle) {
    TempFolder folder;
    folder.Write("Name.txt", "abc");
    ASSERT_TRUE(PlatformFolder::MakeDirectory((folder.Path() + "sub").c_str()));
    const int handle = PlatformFolder::OpenHandle(folder.Path().c_str());
    ASSERT_GE(handle, 0);
    PlatformFile file;
    EXPECT_TRUE(file.OpenExact("Name.txt", PlatformFile::eModeRead, false, handle));
    EXPECT_EQ(file.GetSize(), 3);
    EXPECT_FALSE(file.OpenExact("name.txt", PlatformFile::eModeRead, false, handle)) << "no case search";
    EXPECT_EQ(PlatformError::GetLastWindowsCode(), PlatformError::eWinFileNotFound);
    EXPECT_FALSE(file.OpenExact("sub", PlatformFile::eModeRead, false, handle)) << "a folder is no file";
    EXPECT_TRUE(file.OpenExact("sub", PlatformFile::eModeRead, true, handle)) << "unless the caller vouches";
    EXPECT_EQ(file.GetSize(), -1) << "and then it has no size";
    char byte;
    EXPECT_EQ(file.Read(&byte, 1), -1);
    EXPECT_FALSE(file.OpenExact("sub", PlatformFile::eModeWrite, true, handle));
    EXPECT_TRUE(file.OpenExact((folder.Path() + "Name.txt").c_str(), PlatformFile::eModeAppend, false, handle))
        << "a full path ignores the handle";
    EXPECT_FALSE(file.OpenExact("x", 3, false, handle));
    PlatformFolder::CloseHandle(handle);
    EXPECT_EQ(PlatformFolder::OpenHandle((folder.Path() + "missing").c_str()), -1);
}

// What stands under a name decides whether it opens, in every mode and by every way of opening:
// a regular file opens; a folder is refused (EISDIR); a FIFO, and a device reached through a link,
// are refused at once (kNotRegularFile) and stay as they are, so that no open or read waits for a
// FIFO's other end. A listing names each for what it is, and a copy from a FIFO fails. (Should an
// open wait all the same, the FIFO's watchdog ends the wait and the expectations fail.)
TEST(PlatformFile, OnlyRegularFilesOpenAndNothingWaitsOnAFifo) {
    TempFolder folder;
    folder.Write("file", "bytes");
    ASSERT_TRUE(PlatformFolder::MakeDirectory((folder.Path() + "folder").c_str()));
    platform_test::FifoWatchdog fifo(folder.Path() + "fifo");
    ASSERT_TRUE(fifo.Made());
    ASSERT_EQ(symlink("/dev/null", (folder.Path() + "device").c_str()), 0);
    using Kind = PlatformFolder::EntryKind;
    struct Case {
        const char *name;
        int error;
        Kind kind;
    } cases[] = {
        {"file", 0, Kind::eFile},
        {"folder", EISDIR, Kind::eDirectory},
        {"fifo", PlatformError::kNotRegularFile, Kind::eOther},
        {"device", PlatformError::kNotRegularFile, Kind::eOther},
    };
    const int handle = PlatformFolder::OpenHandle(folder.Path().c_str());
    ASSERT_GE(handle, 0);
    std::vector<PlatformFolder::Entry> entries;
    ASSERT_TRUE(PlatformFolder::List(folder.Path(), "*", entries));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Path() + c.name;
        for (int mode : {PlatformFile::eModeRead, PlatformFile::eModeWrite, PlatformFile::eModeAppend}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            PlatformFile file;
            PlatformError::SetLast(0);
            EXPECT_EQ(file.Open(path.c_str(), mode), c.error == 0);
            EXPECT_EQ(PlatformError::GetLast(), c.error);
            file.Close();
            PlatformError::SetLast(0);
            EXPECT_EQ(file.OpenExact(c.name, mode, false, handle), c.error == 0);
            EXPECT_EQ(PlatformError::GetLast(), c.error);
            EXPECT_EQ(file.IsOpen(), c.error == 0);
        }
        PlatformError::SetLast(0);
        std::FILE *stream = PlatformFile::OpenStream(path.c_str());
        EXPECT_EQ(stream != nullptr, c.error == 0);
        EXPECT_EQ(PlatformError::GetLast(), c.error);
        if (stream != nullptr)
            std::fclose(stream);
        EXPECT_EQ(PlatformFolder::GetEntryKindExact(path.c_str()), c.kind);
        auto listed = std::find_if(entries.begin(), entries.end(),
                                   [&c](const PlatformFolder::Entry &e) { return e.mName == c.name; });
        ASSERT_NE(listed, entries.end());
        EXPECT_EQ(listed->mbDirectory, c.kind == Kind::eDirectory);
        EXPECT_EQ(listed->mbSpecial, c.kind == Kind::eOther);
    }
    EXPECT_TRUE(fifo.StillThere());

    // A caller that read the FIFO's name as a file's may open it, but gets no size, and a read
    // answers at once with what is there: nothing.
    PlatformFile vouched;
    ASSERT_TRUE(vouched.OpenExact("fifo", PlatformFile::eModeRead, true, handle));
    EXPECT_EQ(vouched.GetSize(), -1);
    EXPECT_EQ(PlatformError::GetLast(), PlatformError::kNotRegularFile);
    char byte = 0;
    EXPECT_LE(vouched.Read(&byte, 1), 0);
    vouched.Close();
    PlatformFolder::CloseHandle(handle);

    folder.Write("copy", "kept");
    EXPECT_FALSE(PlatformFolder::CopyFile((folder.Path() + "fifo").c_str(), (folder.Path() + "copy").c_str()));
    EXPECT_EQ(PlatformError::GetLast(), PlatformError::kNotRegularFile);
    PlatformFile copy;
    ASSERT_TRUE(copy.Open((folder.Path() + "copy").c_str(), PlatformFile::eModeRead));
    char kept[8] = {};
    EXPECT_EQ(copy.Read(kept, sizeof kept), 4);
    EXPECT_STREQ(kept, "kept");
    EXPECT_TRUE(fifo.StillThere());
}

} // namespace
