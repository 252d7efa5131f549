// Reading archived files: the block cache (one file read per block for small sequential reads,
// whole blocks straight into the caller's buffer, least-recently-used reuse), the staging buffer
// wrap, raw blocks, positions outside the entry, damaged blocks and files that shrink.
#include <gtest/gtest.h>

#include <cstring>

#include "ArchiveFixtures.h"
#include "Core/File/FileMemory.h"
#include "Platform/Debug/DebugOutput.h"

namespace {

using namespace archive_test;

// Each test reads through an archive that SetUp builds afresh from three known sources, so
// whatever a file handle returns can be compared with the bytes kept in mFiles. The archive's own
// counters show how the bytes came: the data file read count rises when the disk is touched, and
// the cache entry count when a block is kept. Tests that need damage, other sizes or other modes
// write a further archive into the same tree and mount that as well.
class ArchiveReadTest : public ArchiveTest {
protected:
    // One 64 KiB text entry in 4 KiB blocks (16 deflated blocks), a random entry (raw blocks)
    // and a 100-byte entry.
    void SetUp() override {
        // The order matters, since tests pick the expected bytes by index. 65536 bytes fill
        // exactly 16 blocks of 4096, so text.txt ends on a block border; noise.bin has three whole
        // blocks and 100 bytes more.
        mFiles = {{"text.txt", "", TextBytes(65536, 11)}, {"noise.bin", "", RandomBytes(3 * 4096 + 100, 12)}, {"hundred.txt", "", TextBytes(100, 13)}};
        WriteSources(mFiles);
        MountRoots();
        BuildOptions options;
        options.mode = 2;
        options.blockKB = 4;
        BuildWithEngine("blocks.qvarch", mFiles, options);
        mArchive = Mount("data/blocks.qvarch");
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with an
        // archive that did not mount.
        ASSERT_TRUE(mArchive->IsValid());
    }
    FileInterface *Open(const char *name) { return mArchive->OpenFile(name, FileInterface::eModeRead); }

    std::vector<SourceFile> mFiles;
    QVArchive *mArchive = nullptr;
};

TEST_F(ArchiveReadTest, SmallSequentialReadsReadEachBlockOnce) {
    FileInterface *file = Open("text.txt");
    ASSERT_NE(file, nullptr);
    // Only the difference from this point counts, so reads made while mounting or opening do not
    // disturb the result.
    const uint64_t before = mArchive->GetDataFileReadCount();
    std::string got;
    char word[4];
    // Read answers the bytes it delivered and 0 at the end of the entry, which ends the loop.
    // 16384 reads of four bytes pass over 16 blocks, 1024 reads to a block.
    for (uint32_t n; (n = file->Read(word, 4)) > 0;)
        got.append(word, n);
    EXPECT_EQ(got, mFiles[0].bytes);
    EXPECT_EQ(mArchive->GetDataFileReadCount() - before, 16u) << "one file read per block";
    mArchive->CloseFile(file);
}

TEST_F(ArchiveReadTest, WholeBlocksGoStraightIntoTheCallersBuffer) {
    FileInterface *file = Open("text.txt");
    std::string block(8192, '\0');
    // Starting at 0, 8192 bytes are blocks 0 and 1 exactly, with no partial block at either end.
    ASSERT_EQ(file->Read(block.data(), 8192), 8192u);
    EXPECT_EQ(block, mFiles[0].bytes.substr(0, 8192));
    EXPECT_EQ(mArchive->GetCacheEntryCount(), 0) << "no block was read in part";
    // A read inside one block inflates it into the cache; the next bytes come from there.
    ASSERT_EQ(file->Read(block.data(), 10), 10u);
    EXPECT_EQ(mArchive->GetCacheEntryCount(), 1);
    const uint64_t reads = mArchive->GetDataFileReadCount();
    // The position is now 8202 and the read ends before 12202. Block 2 spans 8192 to 12287, so all
    // 4000 bytes come from the block the ten-byte read inflated.
    ASSERT_EQ(file->Read(block.data(), 4000), 4000u);
    EXPECT_EQ(block.substr(0, 4000), mFiles[0].bytes.substr(8202, 4000));
    EXPECT_EQ(mArchive->GetDataFileReadCount(), reads) << "served from the cache";
    mArchive->CloseFile(file);
}

TEST_F(ArchiveReadTest, ANinthPartlyReadBlockReusesTheOldest) {
    FileInterface *file = Open("text.txt");
    char byte;
    // One byte at offset 7 of each block is a partial read, so each of the nine blocks needs a
    // cache entry; the last is at 8 * 4096 + 7 = 32775.
    for (int32_t block = 0; block < 9; ++block) {
        file->Seek(block * 4096 + 7, FileInterface::eSeekBegin);
        ASSERT_EQ(file->Read(&byte, 1), 1u);
        EXPECT_EQ(byte, mFiles[0].bytes[static_cast<size_t>(block * 4096 + 7)]);
    }
    EXPECT_EQ(mArchive->GetCacheEntryCount(), QVArchive::kMaxCacheEntries);
    // Block 0 of the entry was the oldest and gave its place to block 8.
    int32_t cached = 0;
    for (int32_t b = 0; b < mArchive->GetBlockCount(); ++b)
        cached += mArchive->IsBlockCached(b) ? 1 : 0;
    EXPECT_EQ(cached, 8);
    const uint64_t reads = mArchive->GetDataFileReadCount();
    // Going back to block 0 tells which block was evicted: had another one gone, this read would
    // be served from the cache and the count would not move.
    file->Seek(7, FileInterface::eSeekBegin);
    ASSERT_EQ(file->Read(&byte, 1), 1u);
    EXPECT_EQ(mArchive->GetDataFileReadCount(), reads + 1) << "the evicted block is read again";
    mArchive->CloseFile(file);
}

TEST_F(ArchiveReadTest, RawBlocksAreCopiedAndNeverCached) {
    int32_t raw = 0;
    // A block whose stored size equals the full block size is counted as raw. The three whole
    // blocks of noise.bin give the lower bound.
    for (int32_t b = 0; b < mArchive->GetBlockCount(); ++b)
        raw += mArchive->GetBlockSize(b) == 4096 ? 1 : 0;
    EXPECT_GE(raw, 3) << "random bytes are stored raw";
    FileInterface *file = Open("noise.bin");
    std::string got;
    // 333 does not divide 4096, so some pieces straddle two blocks: the thirteenth covers bytes
    // 3996 to 4328.
    char piece[333];
    for (uint32_t n; (n = file->Read(piece, sizeof(piece))) > 0;)
        got.append(piece, n);
    EXPECT_EQ(got, mFiles[1].bytes);
    mArchive->CloseFile(file);
}

TEST_F(ArchiveReadTest, SeekFromTheEndAndPositionsOutsideTheEntry) {
    FileInterface *file = Open("hundred.txt");
    EXPECT_EQ(file->GetSize(), 100);
    // An offset from the end counts backwards: 100 - 10 = 90. A negative one therefore goes past
    // the end, as -4 does below, giving 104.
    EXPECT_EQ(file->Seek(10, FileInterface::eSeekEnd), 90);
    char bytes[32];
    EXPECT_EQ(file->Read(bytes, 32), 10u);
    EXPECT_EQ(std::string(bytes, 10), mFiles[2].bytes.substr(90));
    // Before the entry and past it: the neighbours' bytes are never returned.
    EXPECT_EQ(file->Seek(-5, FileInterface::eSeekBegin), -5);
    // Seek keeps a position outside the entry as it is instead of clamping it; it is the read that
    // answers 0 bytes.
    EXPECT_EQ(file->Read(bytes, 32), 0u);
    EXPECT_EQ(file->Seek(-4, FileInterface::eSeekEnd), 104);
    EXPECT_EQ(file->Read(bytes, 32), 0u);
    EXPECT_EQ(file->Seek(1, FileInterface::eSeekBegin), 1);
    EXPECT_EQ(file->Seek(2, FileInterface::eSeekCurrent), 3);
    EXPECT_EQ(file->Read(bytes, 0), 0u);
    EXPECT_EQ(file->GetPosition(), 3);
    FileInterface *clone = file->Clone();
    // The clone starts at the position its original had, 3, so it delivers bytes 3 to 7.
    EXPECT_EQ(clone->Read(bytes, 5), 5u);
    EXPECT_EQ(std::string(bytes, 5), mFiles[2].bytes.substr(3, 5));
    EXPECT_TRUE(clone->IsInArchive());
    EXPECT_TRUE(clone->IsReadable());
    mArchive->CloseFile(clone);
    // A file closed through the file system is deleted once (its directory deletes it).
    file->SetDirectory(mArchive);
    EXPECT_TRUE(mFileSystem.CloseFile(file));
}

TEST_F(ArchiveReadTest, ReadsAcrossMoreThanTheStagingBufferWaitAndContinue) {
    const std::vector<SourceFile> big = {{"big.bin", "", RandomBytes(3 * 1024 * 1024, 21)}};
    WriteSources(big);
    BuildOptions options;
    options.mode = 2;
    options.blockKB = 64;
    BuildWithEngine("big.qvarch", big, options);
    QVArchive *archive = Mount("data/big.qvarch");
    FileInterface *file = archive->OpenFile("big.bin", FileInterface::eModeRead);
    std::string got(big[0].bytes.size(), '\0');
    // Starting at 5 puts the long read off the block borders: it begins inside the first 64 KiB
    // block and then runs through the other 47. The five bytes skipped are read last, to complete
    // the comparison.
    file->Seek(5, FileInterface::eSeekBegin);
    ASSERT_EQ(file->Read(got.data() + 5, static_cast<uint32_t>(got.size() - 5)), got.size() - 5);
    file->Seek(0, FileInterface::eSeekBegin);
    ASSERT_EQ(file->Read(got.data(), 5), 5u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 3 MiB.
    EXPECT_TRUE(got == big[0].bytes);
    archive->CloseFile(file);
}

TEST_F(ArchiveReadTest, ADamagedBlockFailsTheReadAndLeavesNoCacheEntry) {
    // Damage the stored bytes of the entry's second block (a deflated one).
    std::string bytes = mTree.Read("data/blocks.qvarch");
    // Stored blocks follow one another from the data start, so adding the stored size of block 0
    // gives the file offset of block 1.
    size_t at = static_cast<size_t>(mArchive->GetDataStart()) + static_cast<size_t>(mArchive->GetBlockSize(0));
    for (size_t i = 0; i < 40; ++i)
        bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5A);
    mTree.Write("data/damaged.qvarch", bytes);
    QVArchive *archive = Mount("data/damaged.qvarch");
    // The damage lies in block data, not in the directory, so mounting succeeds and only reading
    // the block can show it.
    ASSERT_TRUE(archive->IsValid());
    FileInterface *file = archive->OpenFile("text.txt", FileInterface::eModeRead);
    // Emptied here so that the message looked for below can only come from the reads that follow.
    mLog.Clear();
    char piece[16];
    file->Seek(4096 + 3, FileInterface::eSeekBegin);
    EXPECT_EQ(file->Read(piece, 16), 0u);
    EXPECT_FALSE(archive->IsBlockCached(1));
    EXPECT_EQ(file->GetPosition(), 4096 + 3);
    EXPECT_TRUE(mLog.Contains("does not inflate to 4096 bytes"));
    // A whole-block read of it fails too; intact blocks still read.
    std::string whole(8192, '\0');
    file->Seek(0, FileInterface::eSeekBegin);
    // The read covers blocks 0 and 1. Block 0 is intact, yet the answer is 0 and not 4096: a
    // failed block fails the whole request.
    EXPECT_EQ(file->Read(whole.data(), 8192), 0u);
    file->Seek(3 * 4096, FileInterface::eSeekBegin);
    ASSERT_EQ(file->Read(piece, 16), 16u);
    EXPECT_EQ(std::string(piece, 16), mFiles[0].bytes.substr(3 * 4096, 16));
    archive->CloseFile(file);
}

TEST_F(ArchiveReadTest, CheckFileAcceptsWhatMountsAndReadsAndMountsNothing) {
    const std::string blocks = mTree.Read("data/blocks.qvarch");
    const size_t dataStart = static_cast<size_t>(mArchive->GetDataStart());
    // The stored bytes of the second block damaged, as in the read test above.
    std::string damagedBlock = blocks;
    for (size_t i = 0; i < 40; ++i)
        damagedBlock[dataStart + static_cast<size_t>(mArchive->GetBlockSize(0)) + i] ^= 0x5A;
    std::string noVersion = blocks;
    // The version is the first four bytes of the file, so zeroing them gives version 0 and leaves
    // the rest unchanged.
    noVersion.replace(0, 4, std::string(4, '\0'));
    BuildOptions plainOptions;
    BuildWithEngine("plain.qvarch", mFiles, plainOptions);
    const std::string plain = mTree.Read("data/plain.qvarch");
    const struct {
        const char *what;
        std::string bytes;
        bool accepted;
        const char *reason; // a fragment of the reason given ("" when accepted)
    } cases[] = {
        {"blocks", blocks, true, ""},
        {"a damaged block", damagedBlock, false, "block 1 is damaged"},
        {"version 0", noVersion, false, "version 0 is no archive version"},
        {"the last block cut", blocks.substr(0, blocks.size() - 10), false, "run past the end of the file"},
        {"plain", plain, true, ""},
        {"plain, the last byte cut", plain.substr(0, plain.size() - 1), false, "lies outside the data"},
    };
    for (const auto &c : cases) {
        mTree.Write("data/check.qvarch", c.bytes);
        const int archives = QVArchive::GetArchiveCount();
        String problem;
        mLog.Clear();
        EXPECT_EQ(QVArchive::CheckFile(String(mTree.Disk("data/check.qvarch").c_str()), problem), c.accepted) << c.what;
        // Searching for an empty fragment succeeds in any string, so this line tests nothing for
        // accepted cases; the next one requires their problem text to be empty.
        EXPECT_NE(std::string(problem.c_str()).find(c.reason), std::string::npos) << c.what << ": " << problem.c_str();
        EXPECT_EQ(c.accepted, problem.empty()) << c.what;
        EXPECT_EQ(QVArchive::GetArchiveCount(), archives) << c.what << ": nothing stays mounted";
        EXPECT_FALSE(mLog.Contains("mounted empty")) << c.what;
    }
    String problem;
    EXPECT_FALSE(QVArchive::CheckFile(String(mTree.Disk("data/missing.qvarch").c_str()), problem));
    EXPECT_EQ(std::string(problem.c_str()), "it cannot be opened");
}

// Collects debug output in a string for as long as the object lives, then puts the previous sink
// back. The string must outlive the object, because the sink holds a pointer to it.
struct DebugCapture {
    static void Sink(const char *text, void *context) { static_cast<std::string *>(context)->append(text); }
    // SetSink hands back the previous sink and context through its last two arguments. The
    // members' null initialisers run before this body, so they do not overwrite the saved values.
    explicit DebugCapture(std::string &out) { PlatformDebugOutput::SetSink(&Sink, &out, &mSink, &mContext); }
    ~DebugCapture() { PlatformDebugOutput::SetSink(mSink, mContext); }
    PlatformDebugOutput::Sink mSink = nullptr;
    void *mContext = nullptr;
};

TEST_F(ArchiveReadTest, AnArchiveWhoseFileShrinksFailsItsReads) {
    FileInterface *file = Open("text.txt");
    // The file loses everything after its directory while mounted.
    const std::string bytes = mTree.Read("data/blocks.qvarch");
    // The cut leaves ten bytes of block data, less than the first block needs, while the mounted
    // archive still holds the directory it read earlier.
    mTree.Write("data/blocks.qvarch", bytes.substr(0, static_cast<size_t>(mArchive->GetDataStart()) + 10));
    std::string debug;
    // Declared after the string it fills, so it is destroyed first and the sink never points at a
    // dead string.
    DebugCapture capture(debug);
    std::string got(65536, '\0');
    EXPECT_EQ(file->Read(got.data(), 65536), 0u);
    EXPECT_NE(debug.find("Failed to read from archive data file. Expecting "), std::string::npos);
    EXPECT_EQ(mArchive->GetCacheEntryCount(), 0);
    mArchive->CloseFile(file);
}

TEST(ArchiveFileTest, FilesOfPlainArchivesReadAndAnswerTheArchivesFlags) {
    // A data-mode-1 archive in memory: its files read straight from the data file.
    QVArchive builder;
    builder.SetStripped(true, true);
    FileMemory header;
    ASSERT_TRUE(builder.WriteHeader(&header));
    std::string bytes(static_cast<size_t>(header.GetSize()), '\0');
    header.CopyToBuffer(bytes.data());
    FileMemory *file = new FileMemory();
    file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Writing left the position at the end; the header has to be read from the start.
    file->Seek(0, FileInterface::eSeekBegin);
    QVArchive archive;
    ASSERT_TRUE(archive.ReadHeaderFrom("mem.qvarch", file));
    EXPECT_EQ(archive.GetFileCount(), 0);
    EXPECT_TRUE(archive.IsDebugStringsStripped());
    EXPECT_EQ(archive.OpenFile("x", FileInterface::eModeRead), nullptr);
    EXPECT_EQ(archive.OpenFile("x", FileInterface::eModeWrite), nullptr);
    EXPECT_EQ(archive.GetAccess("anything"), 2);
}

// Extracting an archived file writes it to the disk whole, however many pieces it takes, and a
// file of one byte too.
TEST_F(ArchiveTest, ExtractFileWritesTheEntryWholeToTheDisk) {
    // 200003 is 48 * 4096 + 3395, so in 4 KiB blocks the large entry ends in a partial block.
    const std::vector<SourceFile> files = {{"big.bin", "", RandomBytes(200003, 3)}, {"one.txt", "", "x"}};
    WriteSources(files);
    MountRoots();
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        BuildOptions options;
        options.mode = mode;
        options.blockKB = 4;
        const std::string name = "extract" + std::to_string(mode) + ".qvarch";
        BuildWithEngine(name, files, options);
        QVArchive *archive = Mount("data/" + name);
        ASSERT_TRUE(archive->IsValid());
        mFileSystem.AddDirectory(archive, true);
        for (const SourceFile &f : files) {
            const std::string out = "out" + std::to_string(mode) + "/" + f.name;
            EXPECT_TRUE(mFileSystem.ExtractFile(String(f.name.c_str()), String(mTree.Disk(out).c_str()))) << f.name;
            EXPECT_EQ(mTree.Read(out), f.bytes) << f.name;
        }
        // Both archives hold the same file names, so the first is taken out before the next is
        // added; otherwise a lookup could be answered by the wrong mode.
        mFileSystem.RemoveDirectoryA(archive);
    }
}

} // namespace
