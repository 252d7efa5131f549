// The check a downloaded archive passes before it replaces the player's (QVArchive::CheckFile):
// every archive our writers make, of every header version and block size, is accepted, a large
// flat-colour picture too; the inflation it does is bounded by the file's size, so a small file
// that stands for gigabytes of zeros is refused, as too costly to check, with its reason; and
// positions of a block stream that ends past 2 GiB are counted without overflow, by reads and by
// the check's walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "ArchiveFixtures.h"
#include "Core/File/FileMemory.h"
#include "ZeroBlockArchive.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

namespace {

using namespace archive_test;

constexpr int32_t kTwoMiB = 2048;

// Every file of the archive reads back as its source, through the file a lookup opens.
void ExpectEveryFileReads(QVArchive *archive, const std::vector<SourceFile> &files, const std::string &what) {
    for (const SourceFile &f : files) {
        FileInterface *file = archive->OpenFile(String(f.name.c_str()), FileInterface::eModeRead);
        ASSERT_NE(file, nullptr) << what << ": " << f.name;
        std::string bytes(f.bytes.size(), '\0');
        EXPECT_EQ(file->Read(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size()) << what << ": " << f.name;
        EXPECT_TRUE(bytes == f.bytes) << what << ": " << f.name;
        archive->CloseFile(file);
    }
}

TEST_F(ArchiveTest, CheckFileAcceptsEveryVersionAndBlockSizeOurWritersMake) {
    // Text, bytes that do not deflate (raw blocks), zeros (deflated about a thousand times over,
    // as the zero-filled end of a large last block is) and an empty file.
    const std::vector<SourceFile> files = {{"text.txt", "", TextBytes(70000, 1)},
                                           {"noise.bin", "scenes/", RandomBytes(9000, 2)},
                                           {"zeros.dat", "scenes/", std::string(1u << 16, '\0')},
                                           {"empty.dat", "", ""}};
    WriteSources(files);
    MountRoots();
    struct Case {
        int version; // 8: the engine's builder; others: the reference writer
        int mode;
        int blockKB;
        bool encrypted;
    };
    std::vector<Case> cases;
    for (int blockKB : {1, 4, 16, 64, 256, 1024, 2048})
        cases.push_back({8, 2, blockKB, false});
    cases.push_back({8, 1, 64, false});
    cases.push_back({8, 1, 64, true});
    cases.push_back({8, 2, 2048, true});
    // Versions the engine no longer writes, at the block sizes' ends (every version in both data
    // modes passes the check in ArchiveFormat_test's OlderHeaderVersionsMountAndRead).
    const bool python = HaveTool("python3");
    if (python)
        for (int version : {7, 9})
            for (int blockKB : {1, 2048})
                cases.push_back({version, 2, blockKB, false});
    for (const Case &c : cases) {
        const std::string name = std::string("v").append(std::to_string(c.version)).append("m").append(std::to_string(c.mode))
                                     .append("b").append(std::to_string(c.blockKB)).append(c.encrypted ? "e" : "").append(".qvarch");
        SCOPED_TRACE(name);
        BuildOptions options;
        options.mode = c.mode;
        options.blockKB = c.blockKB;
        options.encrypted = c.encrypted;
        if (c.version == 8) {
            QVArchive *built = BuildWithEngine(name, files, options);
            ForgetArchive(built);
        } else {
            ASSERT_TRUE(BuildWithReference("data/" + name, files, options, c.version));
        }
        String problem;
        EXPECT_TRUE(QVArchive::CheckFile(String(mTree.Disk("data/" + name).c_str()), problem)) << problem.c_str();
        EXPECT_TRUE(problem.empty());
        QVArchive *archive = Mount("data/" + name);
        ASSERT_TRUE(archive->IsValid());
        EXPECT_EQ(archive->GetBlockSizeKB(), c.blockKB);
        ExpectEveryFileReads(archive, files, name);
        ForgetArchive(archive);
    }
    if (!python)
        GTEST_SKIP() << "the older versions need python3 (tools/packages.txt installs it for CI)";
}

TEST_F(ArchiveTest, CheckFileBoundsItsInflationByTheFilesSize) {
    MountRoots();
    const int64_t block = static_cast<int64_t>(DeflatedZeroBlock(kTwoMiB).size());
    struct Case {
        int32_t blocks;
        bool accepted;
    } cases[] = {
        {1, true},
        {32, true},    // 64 MiB: within the allowance alone
        {40, true},    // 80 MiB from about 80 KB, as a large flat-colour picture deflates
        {137, false},  // 274 MiB from about 274 KB: just past the bound
        {1024, false}, // 2 GiB from about 2 MB
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blocks);
        mTree.Write("data/zeros.qvarch", ZeroBlockArchive(c.blocks, kTwoMiB));
        String problem;
        // Past the bound the archive is refused as too costly to check, not as damaged.
        EXPECT_EQ(QVArchive::Check(String(mTree.Disk("data/zeros.qvarch").c_str()), problem),
                  c.accepted ? QVArchive::CheckResult::eSound : QVArchive::CheckResult::eTooCostly);
        const int64_t plain = int64_t{c.blocks} << 21;
        const int64_t stored = block * c.blocks;
        const int64_t bound = stored * 64 + (int64_t{256} << 20);
        EXPECT_EQ(plain <= bound, c.accepted) << "the case table agrees with a bound of 64 times plus 256 MiB";
        const std::string reason = c.accepted ? std::string()
                                              : "the blocks would inflate to " + std::to_string(plain) + " bytes from " +
                                                    std::to_string(stored) + ", more than the " + std::to_string(bound) +
                                                    " a check inflates";
        EXPECT_EQ(std::string(problem.c_str()), reason);
        // Mounting is unchanged: its reads inflate only what they read.
        QVArchive *archive = Mount("data/zeros.qvarch");
        ASSERT_TRUE(archive->IsValid());
        EXPECT_EQ(ReadEntry(archive, "small.txt"), std::string(4, '\0'));
        ForgetArchive(archive);
    }
}

TEST_F(ArchiveTest, CheckFileAcceptsALargeFlatPictureOurBuilderPacks) {
    // A 96 MiB raw picture of one colour and 80 KB of text, packed by our builder in blocks of
    // 64 KiB and of 2048 KiB: the picture deflates over 700 times, more than game data does but
    // an ordinary file, so the check inflates the whole stream (about 96 MiB) and accepts it.
    const std::vector<SourceFile> files = {{"backdrop.raw", "pictures/", Repeated("\x30\x60\x90\xff", 24u << 20)},
                                           {"notes.txt", "", TextBytes(80000, 9)}};
    WriteSources(files);
    MountRoots();
    for (int blockKB : {64, 2048}) {
        SCOPED_TRACE(blockKB);
        BuildOptions options;
        options.mode = 2;
        options.blockKB = blockKB;
        ForgetArchive(BuildWithEngine("flat.qvarch", files, options));
        String problem;
        EXPECT_EQ(QVArchive::Check(String(mTree.Disk("data/flat.qvarch").c_str()), problem), QVArchive::CheckResult::eSound)
            << problem.c_str();
        EXPECT_TRUE(problem.empty());
        QVArchive *archive = Mount("data/flat.qvarch");
        ASSERT_TRUE(archive->IsValid());
        // Far more than 64 times its stored blocks: the stream is past the ratio alone.
        EXPECT_GT(int64_t{archive->GetBlockCount()} * blockKB * 1024, int64_t{archive->GetDataSize()} * 64);
        ExpectEveryFileReads(archive, files, "flat.qvarch");
        ForgetArchive(archive);
    }
}

TEST(ArchivePositionTest, ReadsCountTheStreamPositionPast2GiB) {
    // 2 GiB of plain stream in about 2 MB: the read of its last block ends past 2^31.
    const std::string bytes = ZeroBlockArchive(1024, kTwoMiB);
    FileMemory *file = new FileMemory();
    file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file->Seek(0, FileInterface::eSeekBegin);
    QVArchive archive;
    ASSERT_TRUE(archive.ReadHeaderFrom("zeros.qvarch", file));
    const int64_t blockBytes = int64_t{kTwoMiB} * 1024;
    const int64_t last = archive.GetDataStart() + 1023 * blockBytes;
    ASSERT_EQ(archive.SeekData(last, FileInterface::eSeekBegin, String()), last);
    std::vector<char> block(static_cast<size_t>(blockBytes), 'x');
    ASSERT_EQ(archive.ReadData(block.data(), static_cast<uint32_t>(blockBytes)), blockBytes);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; }));
    EXPECT_EQ(archive.SeekData(0, FileInterface::eSeekCurrent, String()), archive.GetDataStart() + (int64_t{1} << 31));
    // Nothing lies past the stream's end.
    EXPECT_EQ(archive.ReadData(block.data(), 1), 0u);
    // A part of the last block, through the cache, ends there too.
    ASSERT_EQ(archive.SeekData(last + blockBytes - 3, FileInterface::eSeekBegin, String()), last + blockBytes - 3);
    ASSERT_EQ(archive.ReadData(block.data(), 3), 3u);
    EXPECT_EQ(archive.SeekData(0, FileInterface::eSeekCurrent, String()), archive.GetDataStart() + (int64_t{1} << 31));
}

// An archive file of `size` bytes that holds `head` and then zeros, so a stream past 2 GiB needs
// neither the disk nor the memory.
class ZeroTailFile : public FileInterface {
public:
    ZeroTailFile(std::string head, int32_t size) : mHead(std::move(head)), mSize(size) { mFlags |= eFlagReadable; }
    bool Open(const String &, int, uint32_t) override { return true; }
    bool Close() override { return true; }
    int32_t Seek(int32_t offset, int origin) override {
        const int64_t at = origin == eSeekBegin     ? offset
                           : origin == eSeekCurrent ? int64_t{mPosition} + offset
                                                    : int64_t{mSize} + offset;
        mPosition = static_cast<int32_t>(std::clamp<int64_t>(at, 0, mSize));
        return mPosition;
    }
    int32_t GetPosition() override { return mPosition; }
    int32_t GetSize() override { return mSize; }
    uint32_t Read(void *buffer, uint32_t count) override {
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, int64_t{mSize} - mPosition));
        uint8_t *out = static_cast<uint8_t *>(buffer);
        const int64_t fromHead = std::clamp<int64_t>(static_cast<int64_t>(mHead.size()) - mPosition, 0, n);
        std::memcpy(out, mHead.data() + mPosition, static_cast<size_t>(fromHead));
        std::memset(out + fromHead, 0, static_cast<size_t>(n - fromHead));
        mPosition += static_cast<int32_t>(n);
        return n;
    }
    uint32_t Write(const void *, uint32_t) override { return 0; }
    bool RetryAfterError() override { return false; }

private:
    std::string mHead;
    int32_t mSize;
    int32_t mPosition = 0;
};

// A memory folder that answers one name with a ZeroTailFile.
class ZeroTailDirectory : public metastream_test::MemoryDirectory {
public:
    ZeroTailDirectory(std::string name, std::string head, int32_t size)
        : mName(std::move(name)), mHead(std::move(head)), mSize(size) {}
    FileInterface *OpenFile(const String &name, int mode) override {
        if (mode == FileInterface::eModeRead && std::string(name.FileName().c_str()) == mName)
            return new ZeroTailFile(mHead, mSize);
        return MemoryDirectory::OpenFile(name, mode);
    }

private:
    std::string mName, mHead;
    int32_t mSize;
};

TEST(ArchivePositionTest, CheckFileWalksABlockStreamThatEndsPast2GiB) {
    // One deflated block, then 1023 stored raw: 2 GiB of plain stream in a file just under 2 GiB
    // (inside 32-bit file positions), whose one entry lies in the last block, 8 KiB before the
    // last position an entry can reach (the header is shorter than that).
    const int64_t blockBytes = int64_t{kTwoMiB} * 1024;
    const std::string head = ZeroBlockArchive(1, kTwoMiB, 1023, INT32_MAX - 8192);
    const int64_t dataStart = static_cast<int64_t>(head.size()) - static_cast<int64_t>(DeflatedZeroBlock(kTwoMiB).size());
    ASSERT_LT(dataStart, 8192 - 4);
    const int64_t size = static_cast<int64_t>(head.size()) + 1023 * blockBytes;
    ASSERT_LT(size, int64_t{INT32_MAX});
    ZeroTailDirectory folder("big.qvarch", head, static_cast<int32_t>(size));
    FileSysBase fileSystem;
    fileSystem.AddDirectory(&folder, true);
    String problem;
    EXPECT_TRUE(QVArchive::CheckFile("M:\\big.qvarch", problem)) << problem.c_str();
    EXPECT_TRUE(problem.empty());
    // And what it accepted mounts and reads.
    QVArchive archive;
    archive.ReadHeader("M:\\big.qvarch");
    ASSERT_TRUE(archive.IsValid());
    EXPECT_EQ(archive.GetDataStart(), dataStart);
    FileInterface *file = archive.OpenFile("small.txt", FileInterface::eModeRead);
    ASSERT_NE(file, nullptr);
    char bytes[4] = {1, 1, 1, 1};
    EXPECT_EQ(file->Read(bytes, 4), 4u);
    EXPECT_EQ(std::string(bytes, 4), std::string(4, '\0'));
    archive.CloseFile(file);
    fileSystem.RemoveDirectoryA(&folder);
}

} // namespace
