// Zip folders: zips made by Info-ZIP zip (with and without extra fields, with subfolders) and by
// Python's zipfile mount and read; the bare-name rule; the reader pool of each zip, the ninth
// simultaneous entry, two zips read side by side, and mounting through the folders.
#include <gtest/gtest.h>

#include "ArchiveFixtures.h"
#include "Resource/Archive/DirectoryZip.h"

namespace {

using namespace archive_test;

// Builds real zip files with outside tools in a temporary tree, mounts them through DirectoryZip
// and checks what comes back. A test writes its source files, calls MountRoots, runs the packing
// command, then opens the result by its path under the data folder. Entries are read through the
// FileInterface that OpenFile hands out and must go back through CloseFile, because each one
// occupies a reader of its zip. Tests that check messages clear the shared log just before the
// step in question.
class DirectoryZipTest : public ArchiveTest {
protected:
    // Runs a shell command in the tree's root folder.
    void Run(const std::string &command) {
        // The command is joined with &&, so a failure at any step gives a nonzero status. A failed
        // ASSERT here leaves only this helper; the calling test goes on.
        const std::string line = "cd '" + mTree.Disk("") + "' && " + command + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
    String ZipPath(const std::string &name) { return mTree.Folder("data") + name.c_str(); }
    static std::string ReadAll(FileInterface *file) {
        std::string out;
        // The buffer is smaller than most entries, so reads must resume where the last one
        // stopped: 200000 bytes take 286 reads, then one returning 0 ends the loop.
        char piece[700];
        for (uint32_t n; (n = file->Read(piece, sizeof(piece))) > 0;)
            out.append(piece, n);
        return out;
    }
    std::string ReadZipEntry(DirectoryZip &zip, const char *name) {
        FileInterface *file = zip.OpenFile(name, FileInterface::eModeRead);
        // The marker lets a refused open be compared like any other content.
        if (file == nullptr)
            return "<null>";
        std::string bytes = ReadAll(file);
        zip.CloseFile(file);
        return bytes;
    }
};

TEST_F(DirectoryZipTest, InfoZipArchivesWithAndWithoutExtraFieldsAndSubfoldersRead) {
    ARCHIVE_NEED_TOOL("zip");
    const std::string big = TextBytes(200000, 3), noise = RandomBytes(5000, 4);
    mTree.Write("src/top.txt", big);
    mTree.Write("src/deep/er/noise.bin", noise);
    mTree.Write("src/a/readme.txt", "first readme");
    // Same bare name as the file in a; b is packed after a, so this text is the one a lookup must
    // find.
    mTree.Write("src/b/readme.txt", "second readme");
    MountRoots();
    // Default zip: local extra fields (time stamps, owners) and entries in subfolders.
    Run("cd src && zip -r ../data/plain.zip top.txt deep a b");
    // -X: no extra fields.
    Run("cd src && zip -X -r ../data/bare.zip top.txt deep a b");
    for (const char *name : {"plain.zip", "bare.zip"}) {
        SCOPED_TRACE(name);
        DirectoryZip zip;
        ASSERT_TRUE(zip.Open(ZipPath(name)));
        EXPECT_EQ(zip.GetName(), ZipPath(name) + "\\");
        EXPECT_EQ(ReadZipEntry(zip, "top.txt"), big);
        EXPECT_EQ(ReadZipEntry(zip, "NOISE.BIN"), noise);
        EXPECT_EQ(ReadZipEntry(zip, "readme.txt"), "second readme") << "the later of two equal bare names";
        EXPECT_EQ(ReadZipEntry(zip, "deep/er/noise.bin"), "<null>") << "keys are bare names";
        // Inner folders are kept apart from the entry keys, as lower-case paths under the folder
        // holding the zip; the zip's own file name is not part of them.
        EXPECT_TRUE(zip.GetFolders().Contains(String(mTree.Folder("data").c_str()).ToLower() + "deep/er/"));
        EXPECT_EQ(zip.FindDirectoryOfFile("Top.TXT").get(), &zip);
        EXPECT_EQ(zip.GetAccess("x"), 2);
        EXPECT_EQ(zip.OpenFile("top.txt", FileInterface::eModeWrite), nullptr);
        Set<String> names;
        zip.GetFileNames(names, "*.txt");
        // Three .txt entries are packed, but the two readme.txt share one key, leaving top.txt and
        // readme.txt.
        EXPECT_EQ(names.GetSize(), 2);
        std::vector<std::string> matched;
        // The zip remembers the search position between these calls, and an empty string ends it.
        // Names come out sorted, not in packing order.
        for (String n = zip.FindFirstMatch("*"); !n.empty(); n = zip.FindNextMatch("*"))
            matched.push_back(n.c_str());
        EXPECT_EQ(matched, (std::vector<std::string>{"noise.bin", "readme.txt", "top.txt"}));
    }
}

TEST_F(DirectoryZipTest, PythonZipfileArchivesRead) {
    ARCHIVE_NEED_TOOL("python3");
    mTree.Write("src/one.txt", TextBytes(9000, 1));
    MountRoots();
    // The paths are relative because Run starts in the tree's root. A ZipInfo passed to writestr
    // brings its own compression type, stored by default, so this zip mixes deflated and
    // uncompressed entries.
    const std::string script = "import zipfile\n"
                               "z = zipfile.ZipFile('data/py.zip', 'w', zipfile.ZIP_DEFLATED)\n"
                               "z.write('src/one.txt', 'one.txt')\n"
                               "z.writestr('dir/two.bin', bytes(range(256)) * 40)\n"
                               "z.writestr(zipfile.ZipInfo('stored.txt'), 'stored plain')\n"
                               "z.close()\n";
    mTree.Write("make.py", script);
    Run(Python() + " make.py");
    DirectoryZip zip;
    ASSERT_TRUE(zip.Open(ZipPath("py.zip")));
    EXPECT_EQ(zip.GetEntryCount(), 3);
    EXPECT_EQ(ReadZipEntry(zip, "one.txt"), TextBytes(9000, 1));
    // 40 rounds of all 256 values make 10240 bytes. Zero bytes are among them, so the text is
    // built byte by byte and not from a C string.
    std::string expected;
    for (int i = 0; i < 40; ++i)
        for (int b = 0; b < 256; ++b)
            expected += static_cast<char>(b);
    EXPECT_EQ(ReadZipEntry(zip, "two.bin"), expected);
    EXPECT_EQ(ReadZipEntry(zip, "stored.txt"), "stored plain");
}

TEST_F(DirectoryZipTest, EntriesReadForwardKeepTheAskedNameAndNineAtOnceLeaveTheNinthEmpty) {
    ARCHIVE_NEED_TOOL("zip");
    mTree.Write("src/readme.txt", "0123456789abcdefghij");
    MountRoots();
    Run("cd src && zip -X ../data/one.zip readme.txt");
    DirectoryZip zip;
    ASSERT_TRUE(zip.Open(ZipPath("one.zip")));
    FileInterface *file = zip.OpenFile("README.TXT", FileInterface::eModeRead);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetName(), "README.TXT");
    EXPECT_TRUE(file->IsInZip());
    EXPECT_EQ(file->GetSize(), 20);
    char bytes[10];
    ASSERT_EQ(file->Read(bytes, 10), 10u);
    // Seek returns the resulting position. It stays at 10, so the next read yields the second half
    // of the 20 bytes.
    EXPECT_EQ(file->Seek(0, FileInterface::eSeekBegin), 10) << "zip entries do not move back";
    ASSERT_EQ(file->Read(bytes, 10), 10u);
    EXPECT_EQ(std::string(bytes, 10), "abcdefghij");
    zip.CloseFile(file);

    std::vector<FileInterface *> open;
    for (int i = 0; i < DirectoryZip::kReaderCount; ++i)
        open.push_back(zip.OpenFile("readme.txt", FileInterface::eModeRead));
    EXPECT_EQ(zip.GetReadersInUse(), 8);
    // Cleared so that the message checked below can only come from the ninth open.
    mLog.Clear();
    FileInterface *ninth = zip.OpenFile("readme.txt", FileInterface::eModeRead);
    ASSERT_NE(ninth, nullptr);
    // With all readers taken, OpenFile still returns an object, but it reads as empty; it is
    // closed like the others.
    EXPECT_EQ(ninth->Read(bytes, 10), 0u);
    EXPECT_TRUE(mLog.Contains("is in use"));
    zip.CloseFile(ninth);
    zip.CloseFile(open.back());
    open.pop_back();
    FileInterface *again = zip.OpenFile("readme.txt", FileInterface::eModeRead);
    EXPECT_EQ(again->Read(bytes, 10), 10u) << "a closed entry's reader serves the next";
    zip.CloseFile(again);
    // The seven entries left open still deliver their data, so neither the ninth open nor the
    // reused reader disturbed them.
    for (FileInterface *f : open) {
        EXPECT_EQ(f->Read(bytes, 4), 4u);
        zip.CloseFile(f);
    }
    // Zero also shows that closing the ninth entry, which held no reader, did not lower the count.
    EXPECT_EQ(zip.GetReadersInUse(), 0);
}

TEST_F(DirectoryZipTest, TwoZipsReadTheirOwnBytes) {
    ARCHIVE_NEED_TOOL("zip");
    mTree.Write("one/same.txt", "from the first zip");
    mTree.Write("two/same.txt", "the second zip's own bytes");
    MountRoots();
    Run("cd one && zip ../data/first.zip same.txt");
    Run("cd two && zip ../data/second.zip same.txt");
    DirectoryZip first, second;
    ASSERT_TRUE(first.Open(ZipPath("first.zip")));
    ASSERT_TRUE(second.Open(ZipPath("second.zip")));
    // Both entries are open together and read in reverse order, so any reading state shared
    // between the zips would mix up their bytes.
    FileInterface *a = first.OpenFile("same.txt", FileInterface::eModeRead);
    FileInterface *b = second.OpenFile("same.txt", FileInterface::eModeRead);
    EXPECT_EQ(ReadAll(b), "the second zip's own bytes");
    EXPECT_EQ(ReadAll(a), "from the first zip");
    first.CloseFile(a);
    second.CloseFile(b);
}

TEST_F(DirectoryZipTest, DamagedAndMissingZipsMountEmpty) {
    ARCHIVE_NEED_TOOL("zip");
    mTree.Write("src/x.txt", TextBytes(50000, 8));
    mTree.Write("data/notazip.zip", "this is no zip file at all");
    MountRoots();
    Run("cd src && zip ../data/x.zip x.txt");
    mLog.Clear();
    DirectoryZip notZip;
    EXPECT_FALSE(notZip.Open(ZipPath("notazip.zip")));
    EXPECT_EQ(notZip.GetEntryCount(), 0);
    EXPECT_TRUE(mLog.Contains("is no readable zip file"));
    DirectoryZip missing;
    EXPECT_FALSE(missing.Open(ZipPath("missing.zip")));
    // Corrupt the compressed bytes: the read stops with a message, nothing crashes.
    std::string bytes = mTree.Read("data/x.zip");
    // XOR with a nonzero value changes every byte in the range. The directory at the end of the
    // zip stays intact, so Open still succeeds and the damage shows only on reading.
    for (size_t i = 200; i < 400; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x33);
    mTree.Write("data/broken.zip", bytes);
    DirectoryZip broken;
    ASSERT_TRUE(broken.Open(ZipPath("broken.zip")));
    mLog.Clear();
    // ReadAll stops at the first read that returns 0, so this holds whatever was delivered before
    // the damage stopped it.
    const std::string got = ReadZipEntry(broken, "x.txt");
    EXPECT_NE(got, TextBytes(50000, 8));
    EXPECT_TRUE(mLog.Contains("is damaged"));
}

TEST_F(DirectoryZipTest, FoldersMountTheirZips) {
    ARCHIVE_NEED_TOOL("zip");
    mTree.Write("src/zipped.txt", "zipped");
    mTree.MakeFolder("data/zips");
    Run("cd src && zip -X ../data/zips/pack.zip zipped.txt");
    MountRoots();
    // The factory must be registered before MountArchives runs. It is taken out again right after,
    // so later tests do not inherit it, and the zip already mounted keeps working.
    DirectoryZip::RegisterMountFactory();
    DirectoryWin32 folder;
    folder.Initialize(mTree.Folder("data/zips"), false, 0);
    folder.MountArchives();
    // Mounting again must not add the same zip twice; the child count stays at 1.
    folder.MountArchives();
    DirectoryZip::UnregisterMountFactory();
    EXPECT_EQ(folder.GetChildCount(), 1);
    mFileSystem.AddDirectory(&folder, true);
    FileInterface *file = mFileSystem.OpenFile("ZIPPED.txt", FileInterface::eModeRead, 1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(file), "zipped");
    EXPECT_TRUE(mFileSystem.CloseFile(file));
    // The file system was given the address of a local object, so the folder has to be removed
    // before it goes out of scope.
    mFileSystem.RemoveDirectoryA(&folder);
}

} // namespace
