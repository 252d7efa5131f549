// Building and rewriting archives: the queue, block cutting, user-archive padding, removing and
// updating files (offsets, sources that fail, one entry changing size), refusing compressed
// edits, rebuilding (with the block cache dropped), and rewrites that fail leaving the archive
// whole.
#include <gtest/gtest.h>

#include <cstdio>

#include "ArchiveFixtures.h"
#include "Core/File/FileMemory.h"
#include "Core/JobManager.h"

namespace {

using namespace archive_test;

// Fixture for the build and edit tests. A test usually writes sources under data, builds an
// archive from them, then checks both the open object and a second mount of the same file, because
// the in-memory table and the bytes on disk have to agree after every edit. The sources stay in
// mThree so that contents read back can be compared with what went in.
class ArchiveBuildTest : public ArchiveTest {
protected:
    // Three files back to back: a at 0 (100 bytes), b at 100 (50), c at 150 (30).
    QVArchive *BuildThree(const std::string &name = "three.qvarch", int mode = 1) {
        // Each file repeats its own letter, so a read at a wrong offset shows up as wrong contents
        // and not just a wrong length.
        mThree = {{"a.txt", "", std::string(100, 'a')}, {"b.txt", "", std::string(50, 'b')}, {"c.txt", "", std::string(30, 'c')}};
        WriteSources(mThree);
        // Roots are mounted only when no test has done it yet, so BuildThree can be called before
        // or after other setup.
        if (mData == nullptr)
            MountRoots();
        // Mode 1 gives an archive that RemoveFile and UpdateFiles can edit; with mode 2 both calls
        // refuse, which the compressed test relies on.
        BuildOptions options;
        options.mode = mode;
        options.blockKB = 1;
        return BuildWithEngine(name, mThree, options);
    }
    // Scans the table in order and compares names exactly, case included, so a repeated name gives
    // its first entry and an absent one gives nullptr. The pointer refers to the archive's own
    // table, so fetch it again after each edit.
    static const QVArchive::FileEntry *Entry(QVArchive *archive, const char *name) {
        for (int32_t i = 0; i < archive->GetFileCount(); ++i)
            if (std::string(archive->GetEntry(i).mpName) == name)
                return &archive->GetEntry(i);
        return nullptr;
    }
    std::vector<SourceFile> mThree;
};

TEST_F(ArchiveBuildTest, TheQueueRefusesDuplicatesAndStoresFoldersBelowTheGameDataRoot) {
    mTree.Write("data/Scenes/x.txt", "xx");
    MountRoots();
    QVArchive archive;
    const String root = mTree.Folder("data");
    // The second argument is the folder to record for the file. It is stored relative to the game
    // data root and in lower case, so this one becomes "scenes\".
    EXPECT_TRUE(archive.QueueFile(root + "Scenes\\x.txt", root + "Scenes\\", false));
    EXPECT_FALSE(archive.QueueFile(root + "Scenes\\x.txt", root + "Scenes\\", false));
    // A record whose source does not open is skipped with a message, not stored without bytes.
    EXPECT_TRUE(archive.QueueFile(root + "Scenes\\gone.txt", root + "Other\\", false));
    archive.SetArchivePath(root + "q.qvarch");
    mLog.Clear();
    // The build still succeeds with one source missing; the skipped record adds neither an entry
    // nor its folder "other\".
    EXPECT_TRUE(archive.BuildFromQueue(nullptr));
    EXPECT_TRUE(archive.GetFolders().Contains("scenes\\"));
    EXPECT_FALSE(archive.GetFolders().Contains("other\\"));
    ASSERT_EQ(archive.GetFileCount(), 1);
    EXPECT_STREQ(archive.GetEntry(0).mpName, "x.txt");
    EXPECT_TRUE(mLog.Contains("QVArchive::AddQueuedFile: Unable to open"));
    // The lookup ignores case, unlike the exact comparison in Entry.
    EXPECT_EQ(ReadEntry(&archive, "X.TXT"), "xx");
    QVArchive missing;
    missing.SetArchivePath(root + "m.qvarch");
    // Here the source's directory is missing, not just the file, which gives a different message;
    // the build again returns true.
    missing.QueueFile(root + "nowhere\\y.txt", root, false);
    mLog.Clear();
    EXPECT_TRUE(missing.BuildFromQueue(nullptr));
    EXPECT_TRUE(mLog.Contains("QVArchive::AddQueuedFile: Unable to find directory \""));
}

TEST_F(ArchiveBuildTest, TheBuilderWritesNoNameOrFolderThatAReaderRefuses) {
    // Readers take names and folders of up to 4096 bytes and no empty name; the builder refuses
    // to write anything else, so whatever it writes mounts.
    mTree.Write("data/x.txt", "xx");
    MountRoots();
    const String root = mTree.Folder("data");
    // The first case sits exactly on the limit: a 4096-byte name, and a folder of 4095 letters
    // plus the backslash. The others go one byte over in the name, leave the name empty, and go
    // one byte over in the folder (4096 + 1).
    const struct {
        std::string name;   // of an open file queued
        std::string folder; // of data/x.txt queued too ("": none)
        bool written;
    } cases[] = {
        {std::string(4096, 'n'), std::string(4095, 'f') + "\\", true},
        {std::string(4097, 'n'), "", false},
        {"", "", false},
        {"a.txt", std::string(4096, 'f') + "\\", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name.size() << "-byte name, " << c.folder.size() << "-byte folder");
        // Every case builds to the same path, so the previous case's file is removed first.
        std::remove(mTree.Disk("data/names.qvarch").c_str());
        QVArchive archive;
        archive.SetArchivePath(root + "names.qvarch");
        // An in-memory file can carry a name that the disk's file system might not accept, such as
        // 4096 letters or none at all.
        FileMemory file;
        file.SetName(String(c.name.c_str()));
        file.Write("nn", 2);
        ASSERT_TRUE(archive.QueueOpenFile(&file, false));
        if (!c.folder.empty()) {
            // The recorded folder need not be the one the source lies in: x.txt is in data, yet
            // the long folder name is what gets stored.
            ASSERT_TRUE(archive.QueueFile(root + "x.txt", root + String(c.folder.c_str()), false));
        }
        mLog.Clear();
        EXPECT_EQ(archive.BuildFromQueue(nullptr), c.written);
        // The same message covers the empty name too, so it has to appear exactly when the build
        // is refused.
        EXPECT_EQ(mLog.Contains("longer than a directory holds"), !c.written);
        if (!c.written)
            continue;
        QVArchive *mounted = Mount("data/names.qvarch");
        ASSERT_TRUE(mounted->IsValid());
        EXPECT_EQ(ReadEntry(mounted, c.name), "nn");
        // A mounted archive lists its folders with the mount root in front and in lower case,
        // whereas the archive being built in the queue test lists them relative to the root.
        String folder = root + String(c.folder.c_str());
        EXPECT_TRUE(mounted->GetFolders().Contains(folder.ToLower()));
        ForgetArchive(mounted);
    }
}

TEST_F(ArchiveBuildTest, BlocksAreCutAtTheBlockSizeAndTheLastIsZeroFilled) {
    // 65636 bytes fill one 65536-byte block and leave 100 bytes for a second, which is padded with
    // 65436 zeros.
    const std::vector<SourceFile> files = {{"odd.bin", "", RandomBytes(65536 + 100, 5)}};
    WriteSources(files);
    MountRoots();
    BuildOptions options;
    options.mode = 2;
    QVArchive *archive = BuildWithEngine("cut.qvarch", files, options);
    ASSERT_EQ(archive->GetBlockCount(), 2);
    EXPECT_EQ(archive->GetBlockSize(0), 65536) << "random bytes are stored raw";
    EXPECT_LT(archive->GetBlockSize(1), 65536) << "100 bytes and zeros deflate";
    const std::string bytes = mTree.Read("data/cut.qvarch");
    // The buffer starts out full of 'x', so the zeros checked below must come from the inflated
    // block and not from the buffer's initial contents.
    std::string second(65536, 'x');
    uint32_t produced = 0;
    // The second block begins 65536 bytes into the data because the first is stored raw at full
    // size; after a deflated block the distance would be that block's stored size.
    ASSERT_TRUE(JobManager_Async::Inflate(bytes.data() + archive->GetDataStart() + 65536, static_cast<uint32_t>(archive->GetBlockSize(1)),
                                          second.data(), 65536, &produced));
    EXPECT_EQ(produced, 65536u);
    EXPECT_EQ(second.substr(0, 100), files[0].bytes.substr(65536));
    EXPECT_EQ(second.substr(100), std::string(65436, '\0'));
    // The data size counts stored bytes, so the deflated tail adds its packed size and not another
    // 65536.
    EXPECT_EQ(archive->GetDataSize(), 65536 + archive->GetBlockSize(1));
}

TEST_F(ArchiveBuildTest, TheUserArchiveIsPaddedToTheSaveSize) {
    const std::vector<SourceFile> files = {{"save1.save", "", RandomBytes(1000000, 9)}};
    WriteSources(files);
    MountRoots();
    BuildWithEngine("user.qvarch", files, BuildOptions());
    // 0x300000 is 3145728 bytes, about three times the source, so nearly all of the rest is
    // padding.
    EXPECT_EQ(mTree.Read("data/user.qvarch").size(), 0x300000u);
    BuildWithEngine("other.qvarch", files, BuildOptions());
    EXPECT_LT(mTree.Read("data/other.qvarch").size(), 1100000u) << "no other name is padded";
    // The padding must not disturb the directory or the data, so the padded file is mounted and
    // read back.
    QVArchive *user = Mount("data/user.qvarch");
    EXPECT_EQ(ReadEntry(user, "save1.save"), files[0].bytes);
    // Bigger than the save size: the message, and the file keeps all its bytes.
    QVArchive::SetSaveGameSize(1000);
    mLog.Clear();
    BuildWithEngine("user.qvarch", files, BuildOptions());
    EXPECT_TRUE(mLog.Contains("******** Archive is bigger than pad size!"));
    EXPECT_GT(mTree.Read("data/user.qvarch").size(), 1000000u);
    // The save size is a static setting, so it applies to the next build without touching any
    // archive object.
    QVArchive::SetSaveGameSize(0);
    BuildWithEngine("user.qvarch", files, BuildOptions());
    EXPECT_LT(mTree.Read("data/user.qvarch").size(), 1100000u) << "0 means no padding";
}

TEST_F(ArchiveBuildTest, RemovingAFileMovesTheOnesAfterIt) {
    QVArchive *archive = BuildThree();
    ASSERT_EQ(Entry(archive, "c.txt")->mInfo.mOffset, 150);
    // Taken before the removal, so the drop can be checked as exactly the 50 bytes of b.txt.
    const int32_t size = archive->GetDataSize();
    archive->DeleteFile("b.txt");
    EXPECT_EQ(Entry(archive, "b.txt"), nullptr);
    EXPECT_EQ(Entry(archive, "c.txt")->mInfo.mOffset, 100);
    EXPECT_EQ(archive->GetDataSize(), size - 50);
    EXPECT_EQ(ReadEntry(archive, "c.txt"), mThree[2].bytes);
    // A second mount reads the table from disk, which shows that the file was rewritten and not
    // just the open object's table.
    QVArchive *again = Mount("data/three.qvarch");
    EXPECT_EQ(again->GetFileCount(), 2);
    EXPECT_EQ(ReadEntry(again, "a.txt"), mThree[0].bytes);
    EXPECT_EQ(ReadEntry(again, "c.txt"), mThree[2].bytes);
    EXPECT_FALSE(archive->RemoveFile("B.TXT")) << "removal takes the name as given";
    // A rewrite goes through a temporary file beside the archive, and a successful one must not
    // leave it behind.
    EXPECT_FALSE(mTree.Exists("data/three.qvarch.new"));
}

TEST_F(ArchiveBuildTest, UpdatingReplacesInPlaceAndAppendsNewNames) {
    QVArchive *archive = BuildThree();
    mTree.Write("data/new_b.txt", std::string(70, 'B'));
    mTree.Write("data/d.txt", "dddd");
    // Each key is the source path and each value the name inside the archive. "B.txt" matches the
    // existing b.txt regardless of case, and the entry keeps its old spelling, as the exact lookup
    // below shows.
    Map<String, String> sources;
    sources[mTree.Folder("data") + "new_b.txt"] = "B.txt";
    sources[mTree.Folder("data") + "d.txt"] = "d.txt";
    ASSERT_TRUE(archive->UpdateFiles(sources));
    EXPECT_EQ(Entry(archive, "a.txt")->mInfo.mOffset, 0);
    EXPECT_EQ(Entry(archive, "b.txt")->mInfo.mOffset, 100);
    EXPECT_EQ(Entry(archive, "b.txt")->mInfo.mSize, 70);
    EXPECT_EQ(Entry(archive, "c.txt")->mInfo.mOffset, 170) << "moved by the 20 bytes b grew";
    // c.txt now starts at 100 + 70 = 170 and is 30 bytes long, so the data ends at 200, where
    // d.txt goes.
    EXPECT_EQ(Entry(archive, "d.txt")->mInfo.mOffset, 200) << "new names go to the end";
    QVArchive *again = Mount("data/three.qvarch");
    EXPECT_EQ(ReadEntry(again, "b.txt"), std::string(70, 'B'));
    EXPECT_EQ(ReadEntry(again, "c.txt"), mThree[2].bytes);
    EXPECT_EQ(ReadEntry(again, "d.txt"), "dddd");
}

TEST_F(ArchiveBuildTest, OnlyTheReplacedEntryOfARepeatedNameChangesSize) {
    ARCHIVE_NEED_TOOL("python3");
    // The twins take 40 and 60 bytes, so z.txt starts at 100. Replacing the first with 45 bytes
    // should move the second from 40 to 45 and z.txt to 105.
    const std::vector<SourceFile> files = {{"twin.txt", "one/", std::string(40, '1')}, {"twin.txt", "two/", std::string(60, '2')}, {"z.txt", "", "zz"}};
    WriteSources(files);
    MountRoots();
    ASSERT_TRUE(BuildWithReference("data/twins.qvarch", files, BuildOptions()));
    QVArchive *archive = Mount("data/twins.qvarch");
    mTree.Write("data/twin_new.txt", std::string(45, 'N'));
    Map<String, String> sources;
    sources[mTree.Folder("data") + "twin_new.txt"] = "twin.txt";
    ASSERT_TRUE(archive->UpdateFiles(sources));
    ASSERT_EQ(archive->GetFileCount(), 3);
    EXPECT_EQ(archive->GetEntry(0).mInfo.mSize, 45);
    EXPECT_EQ(archive->GetEntry(1).mInfo.mSize, 60) << "the other twin keeps its size";
    EXPECT_EQ(archive->GetEntry(1).mInfo.mOffset, 45);
    EXPECT_EQ(Entry(archive, "z.txt")->mInfo.mOffset, 105);
    QVArchive *again = Mount("data/twins.qvarch");
    again->GetDataFile()->Seek(again->GetDataStart() + 45, FileInterface::eSeekBegin);
    // Reading by the repeated name returns the second twin here, although the update replaced the
    // first; its 60 bytes must have survived the move to offset 45.
    EXPECT_EQ(ReadEntry(again, "twin.txt"), std::string(60, '2'));
    EXPECT_EQ(ReadEntry(again, "z.txt"), "zz");
}

TEST_F(ArchiveBuildTest, ASourceThatFailsToOpenAbortsTheUpdate) {
    QVArchive *archive = BuildThree();
    const std::string before = mTree.Read("data/three.qvarch");
    mTree.Write("data/fine.txt", "fine");
    // One source opens and the other does not. The update is all or nothing, so a.txt must keep
    // its 100 bytes even though its replacement was readable.
    Map<String, String> sources;
    sources[mTree.Folder("data") + "fine.txt"] = "a.txt";
    sources[mTree.Folder("data") + "gone.txt"] = "new.txt";
    mLog.Clear();
    EXPECT_FALSE(archive->UpdateFiles(sources));
    EXPECT_TRUE(mLog.Contains("QVArchive::UpdateFiles: Unable to open"));
    EXPECT_EQ(mTree.Read("data/three.qvarch"), before);
    EXPECT_EQ(Entry(archive, "a.txt")->mInfo.mSize, 100);
    EXPECT_EQ(ReadEntry(archive, "a.txt"), mThree[0].bytes);
}

TEST_F(ArchiveBuildTest, ARewriteThatCannotBeWrittenLeavesTheArchiveWhole) {
    // The source lies in a subfolder so that it still opens while data itself is disabled, which
    // makes the write the step that fails.
    mTree.Write("data/in/new.txt", "new");
    QVArchive *archive = BuildThree();
    const std::string before = mTree.Read("data/three.qvarch");
    Map<String, String> sources;
    sources[mTree.Folder("data") + "in\\new.txt"] = "b.txt";
    // The archive's folder refuses the temporary file.
    mData->SetDisabled(true, false, String());
    mLog.Clear();
    EXPECT_FALSE(archive->UpdateFiles(sources));
    // Enabled again before the checks, which read the archive back through the same root.
    mData->SetDisabled(false, false, String());
    EXPECT_TRUE(mLog.Contains("QVArchive::WriteArchive: Unable to write"));
    EXPECT_EQ(mTree.Read("data/three.qvarch"), before);
    // Had the new sizes stayed in the table, b.txt would be 3 bytes and c.txt would start at 103,
    // pointing into the wrong bytes of the unchanged file.
    EXPECT_EQ(Entry(archive, "b.txt")->mInfo.mSize, 50) << "the table is put back";
    EXPECT_EQ(Entry(archive, "c.txt")->mInfo.mOffset, 150);
    EXPECT_EQ(ReadEntry(archive, "c.txt"), mThree[2].bytes);
    EXPECT_FALSE(archive->IsDisabled());
}

TEST_F(ArchiveBuildTest, CompressedArchivesRefuseEditsAndRebuildWithAFreshCache) {
    QVArchive *archive = BuildThree("packed.qvarch", 2);
    mTree.Write("data/new.txt", "new");
    Map<String, String> sources;
    sources[mTree.Folder("data") + "new.txt"] = "b.txt";
    mLog.Clear();
    EXPECT_FALSE(archive->UpdateFiles(sources));
    EXPECT_FALSE(archive->RemoveFile("b.txt"));
    EXPECT_TRUE(mLog.Contains("stores compressed blocks"));
    // Fill the cache with the old blocks, then rebuild without a.txt: c.txt moves to the block
    // a.txt had, which must not answer from the old cache.
    EXPECT_EQ(ReadEntry(archive, "a.txt"), mThree[0].bytes);
    // Makes sure the cache really holds old blocks, otherwise the check for an empty cache after
    // the rebuild would prove nothing.
    EXPECT_GT(archive->GetCacheEntryCount(), 0);
    // Rebuild takes the names to drop and keeps the rest, which makes it the way to remove a file
    // from a compressed archive.
    Set<String> leaveOut;
    leaveOut.Insert("a.txt");
    ASSERT_TRUE(archive->Rebuild(leaveOut));
    EXPECT_EQ(archive->GetCacheEntryCount(), 0);
    EXPECT_EQ(Entry(archive, "a.txt"), nullptr);
    EXPECT_EQ(ReadEntry(archive, "c.txt"), mThree[2].bytes);
    EXPECT_EQ(ReadEntry(archive, "b.txt"), mThree[1].bytes);
    QVArchive *again = Mount("data/packed.qvarch");
    EXPECT_EQ(again->GetFileCount(), 2);
    EXPECT_EQ(ReadEntry(again, "c.txt"), mThree[2].bytes);
}

TEST_F(ArchiveBuildTest, DumpListsEachLocationOnce) {
    ARCHIVE_NEED_TOOL("python3");
    WriteSources({{"x.txt", "", "0123456789"}});
    MountRoots();
    // Two names at offset 0 and one at 4.
    const std::string body = std::string("00000000") + "03000000" + "01000000" + "61" + "00000000" + "00000000" + "04000000" + "01000000" +
                             "62" + "00000000" + "00000000" + "0a000000" + "01000000" + "63" + "00000000" + "04000000" + "02000000";
    ASSERT_TRUE(BuildWithReference("data/dump.qvarch", {{"x.txt", "", "0123456789"}}, BuildOptions(), 8, ", \"raw_directory\": \"" + body + "\""));
    QVArchive *archive = Mount("data/dump.qvarch");
    ASSERT_EQ(archive->GetFileCount(), 3);
    // The log is compared as a whole list, so messages from building and mounting have to be
    // cleared first.
    mLog.Clear();
    archive->Dump();
    std::vector<std::string> lines;
    for (const auto &line : mLog.Get())
        lines.push_back(line.text);
    // Three entries give two listings, since the two names at offset 0 share one. The total is the
    // 10 bytes of x.txt's data, not the sum of the listed sizes, 4 + 2.
    const std::vector<std::string> expected = {"ARCHIVE DUMP", "offset: 0", "size: 4", "offset: 4", "size: 2", "Total DataSize = 10"};
    EXPECT_EQ(lines, expected);
}

} // namespace
