// The directory's limits, which the builder and the readers share: what a game plausibly holds
// (110,000 files of 246-byte names, 7,000 folders under a 3,600-byte path) is written, mounts and
// passes the check; a directory at each limit is taken and one just past it is refused as too
// costly, at the check and at the mount, before the work it stands for (a 2 MB file of millions
// of records among them); a length or size that the bytes present contradict is damage, not cost;
// the builder refuses to write past a limit; and a stored directory must be its deflate stream
// alone, whole.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "ArchiveFixtures.h"
#include "Core/ConsoleGlobal.h"
#include "Core/File/FileMemory.h"
#include "ZeroBlockArchive.h"

namespace {

using namespace archive_test;

class ArchiveLimitsTest : public ArchiveTest {
protected:
    // Builds of a hundred thousand files say each file they add: the console is off meanwhile.
    static bool BuildQuietly(QVArchive &archive) {
        GetGlobalConsole()->SetEnabled(false);
        const bool built = archive.BuildFromQueue(nullptr);
        GetGlobalConsole()->SetEnabled(true);
        return built;
    }

    // Mounting refuses the archive at data/<name> as too costly with `reason`, and so does the
    // check, each after reading (inflating) at most `mostBytes` of its directory: by default one
    // 64 KiB window.
    void ExpectTooCostly(const std::string &name, const std::string &reason, uint64_t mostBytes = 64 * 1024) {
        const uint64_t before = QVArchive::GetDirectoryBytesProduced();
        mLog.Clear();
        QVArchive *archive = Mount("data/" + name);
        EXPECT_FALSE(archive->IsValid());
        EXPECT_TRUE(archive->IsUnreadableArchive());
        EXPECT_EQ(archive->GetFileCount(), 0);
        EXPECT_TRUE(mLog.Contains("\" is too costly to read (" + reason + "); it is mounted empty.")) << reason;
        EXPECT_FALSE(mLog.Contains("is damaged"));
        ForgetArchive(archive);
        String problem;
        EXPECT_EQ(QVArchive::Check(String(mTree.Disk("data/" + name).c_str()), problem), QVArchive::CheckResult::eTooCostly);
        EXPECT_EQ(std::string(problem.c_str()), reason);
        EXPECT_LE(QVArchive::GetDirectoryBytesProduced() - before, 2 * mostBytes);
    }
    // Mounting and the check take the archive at data/<name>, with `files` files.
    void ExpectTaken(const std::string &name, int32_t files) {
        String problem;
        EXPECT_EQ(QVArchive::Check(String(mTree.Disk("data/" + name).c_str()), problem), QVArchive::CheckResult::eSound)
            << problem.c_str();
        EXPECT_TRUE(problem.empty());
        QVArchive *archive = Mount("data/" + name);
        EXPECT_TRUE(archive->IsValid());
        EXPECT_FALSE(archive->IsUnreadableArchive());
        EXPECT_EQ(archive->GetFileCount(), files);
        ForgetArchive(archive);
    }
};

// --- What the builder writes, readers take -----------------------------------------------------

TEST_F(ArchiveLimitsTest, AGameOfManyLongNamesIsWrittenMountedAndChecked) {
    // 110,000 empty files of 246-byte names (Linux allows 255) in deflated blocks: a directory of
    // 28.8 MB whose names deflate some 90 times over.
    MountRoots();
    constexpr int kFiles = 110000;
    std::vector<std::unique_ptr<FileMemory>> files;
    files.reserve(kFiles);
    QVArchive built;
    built.SetArchivePath(mTree.Folder("data") + "long.qvarch");
    built.SetDataMode(2);
    for (int i = 0; i < kFiles; ++i) {
        char number[8];
        std::snprintf(number, sizeof(number), "%06d", i);
        const std::string name = std::string(number).append("_texture_").append(225, 'a').append(".d3dtx");
        ASSERT_EQ(name.size(), 246u);
        files.emplace_back(new FileMemory());
        files.back()->SetName(String(name.c_str()));
        ASSERT_TRUE(built.QueueOpenFile(files.back().get(), true));
    }
    ASSERT_TRUE(BuildQuietly(built));
    ExpectTaken("long.qvarch", kFiles);
    QVArchive *archive = Mount("data/long.qvarch");
    ASSERT_TRUE(archive->IsValid());
    EXPECT_EQ(ReadEntry(archive, std::string("054321_texture_").append(225, 'a').append(".d3dtx")), "");
    EXPECT_EQ(ReadEntry(archive, std::string("110000_texture_").append(225, 'a').append(".d3dtx")), "<null>");
}

TEST_F(ArchiveLimitsTest, ManyFoldersUnderALongPathAreWrittenMountedAndChecked) {
    // 7,000 one-file folders below a 3,600-byte path: 25 MB of folder names deflated some 130
    // times over.
    constexpr int kFolders = 7000;
    for (int i = 0; i < kFolders; ++i)
        mTree.Write(std::string("data/f").append(std::to_string(i)).append(".lua"), "");
    MountRoots();
    const String root = mTree.Folder("data");
    std::string deep;
    while (deep.size() < 3600)
        deep.append("levels_of_the_game_").append(std::to_string(deep.size())).append("\\");
    QVArchive built;
    built.SetArchivePath(root + "deep.qvarch");
    built.SetDataMode(2);
    for (int i = 0; i < kFolders; ++i)
        ASSERT_TRUE(built.QueueFile(root + "f" + String::FromInt(i) + ".lua", root + deep.c_str() + "room" + String::FromInt(i) + "\\",
                                    false));
    ASSERT_TRUE(BuildQuietly(built));
    ExpectTaken("deep.qvarch", kFolders);
    QVArchive *archive = Mount("data/deep.qvarch");
    ASSERT_TRUE(archive->IsValid());
    EXPECT_EQ(archive->GetFolders().GetSize(), kFolders);
    String folder = root + (deep + "room6999\\").c_str();
    EXPECT_EQ(archive->FindDirectory(folder.ToLower()).get(), archive);
}

// --- Past a limit: too costly, before the work ---------------------------------------------------

TEST_F(ArchiveLimitsTest, MillionsOfRecordsInAFewMegabytesAreTooCostly) {
    // 4,934,400 records of one-byte names (every thirteenth with a random reserved word, so the
    // stream deflates only some 40 times over): 84 MB of directory in a file of about 2.2 MB.
    // Bounded by its stored size alone, mounting it cost seconds and hundreds of MB at every
    // start; its stated size (as its count would) refuses it before any of it is read.
    MountRoots();
    constexpr int kPerPiece = 61680; // records in about 1 MiB
    std::mt19937 random(7);
    std::string piece;
    for (int i = 0; i < kPerPiece; ++i)
        piece += Record("a", 0, 0).replace(5, 4, i % 13 == 0 ? Words({static_cast<int64_t>(random())}) : Words({0}));
    const int64_t records = int64_t{kPerPiece} * 80;
    const std::string stored = DeflatedRepeat(Words({0, records}), piece, 80);
    const int64_t plainSize = 8 + records * 17;
    // So little deflation that the stored size stands for it by any plausible ratio.
    EXPECT_LE(plainSize, static_cast<int64_t>(stored.size()) * 32 + (int64_t{16} << 20));
    const std::string bytes = DirectoryArchive(stored, plainSize);
    EXPECT_NEAR(static_cast<double>(bytes.size()), 2.2e6, 0.15e6);
    mTree.Write("data/records.qvarch", bytes);
    ExpectTooCostly("records.qvarch", "the directory is 83884808 bytes, more than the 33554432 an archive may hold", 0);
}

TEST_F(ArchiveLimitsTest, ADirectoryAtEachLimitIsTakenAndJustPastItIsTooCostly) {
    MountRoots();
    const std::string one = Record("a", 0, 0);
    auto folders = [](int32_t count) {
        std::string out = Words({count});
        char name[16];
        for (int32_t i = 0; i < count; ++i) {
            std::snprintf(name, sizeof(name), "f%05d\\", i);
            out += Words({7}) + name;
        }
        return out;
    };
    const std::string longName(QVArchive::kMaxNameBytes, 'n');
    // 8,192 records of 4,080-byte names, the last of 4,072 bytes (after the others in byte
    // order): 32 MiB of directory.
    const std::string bigRecord = Record(std::string(4080, 'b'), 0, 0);
    const std::string lastRecord = Record(std::string(4071, 'b') + "c", 0, 0);
    struct Case {
        const char *label;
        std::string head, unit;
        int64_t count;
        std::string tail;
        const char *reason; // null: taken
        int32_t files;
    } cases[] = {
        {"the most files", Words({0, QVArchive::kMaxFileRecords}), one, QVArchive::kMaxFileRecords, "", nullptr,
         QVArchive::kMaxFileRecords},
        {"a file too many", Words({0, QVArchive::kMaxFileRecords + 1}), one, QVArchive::kMaxFileRecords + 1, "",
         "the directory lists 524289 files, more than the 524288 an archive may hold", 0},
        {"the most folders", folders(QVArchive::kMaxFolderRecords), "", 0, Words({1}) + one, nullptr, 1},
        {"a folder too many", folders(QVArchive::kMaxFolderRecords + 1), "", 0, Words({1}) + one,
         "the directory lists 65537 folders, more than the 65536 an archive may hold", 0},
        {"the longest names", Words({1, QVArchive::kMaxNameBytes}) + longName + Words({1}), Record(longName, 0, 0), 1, "", nullptr,
         1},
        {"a file name too long", Words({0, 1}), Record(longName + "n", 0, 0), 1, "",
         "file record 0 has a name of 4097 bytes, more than the 4096 an archive may hold", 0},
        {"a folder name too long", Words({1, QVArchive::kMaxNameBytes + 1}) + longName + "n" + Words({1}), one, 1, "",
         "a folder name of 4097 bytes is more than the 4096 an archive may hold", 0},
        {"the largest directory", Words({0, 8192}), bigRecord, 8191, lastRecord, nullptr, 8192},
        {"a byte too large", Words({0, 8192}), bigRecord, 8191, lastRecord + "x",
         "the directory is 33554433 bytes, more than the 33554432 an archive may hold", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const int64_t plainSize = static_cast<int64_t>(c.head.size() + c.unit.size() * static_cast<size_t>(c.count) + c.tail.size());
        mTree.Write("data/limit.qvarch", DirectoryArchive(DeflatedRepeat(c.head, c.unit, c.count, c.tail), plainSize));
        if (c.reason == nullptr) {
            ExpectTaken("limit.qvarch", c.files);
        } else {
            // Refused at the count, length or size, within the first window of the directory.
            ExpectTooCostly("limit.qvarch", c.reason);
        }
    }
}

TEST_F(ArchiveLimitsTest, ADirectoryOutOfOrderIsOrderedWithinABoundAndTooCostlyPastIt) {
    // Our writers list folders and names in byte order. Another order is put right (names in
    // byte order, equal names in their stored order) while that compares few enough bytes; past
    // kMaxOrderingBytes, estimated before the work, the directory is too costly.
    MountRoots();
    const std::vector<std::pair<std::string, int32_t>> stored = {{"c.txt", 0}, {"a.txt", 1}, {"b.lua", 2}, {"a.txt", 3}, {"A.txt", 4}};
    std::string body = Words({3}) + Words({2}) + "z\\" + Words({2}) + "b\\" + Words({2}) + "m\\" + Words({5});
    for (const auto &[name, offset] : stored)
        body += Record(name, offset, 1);
    mTree.Write("data/unordered.qvarch", DirectoryArchive(DeflatedRepeat(body, "", 0), static_cast<int64_t>(body.size())));
    ExpectTaken("unordered.qvarch", 5);
    QVArchive *archive = Mount("data/unordered.qvarch");
    std::vector<std::pair<std::string, int32_t>> expected = stored;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto &a, const auto &b) { return std::strcmp(a.first.c_str(), b.first.c_str()) < 0; });
    ASSERT_EQ(archive->GetFileCount(), 5);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(archive->GetEntry(i).mpName, expected[static_cast<size_t>(i)].first);
        EXPECT_EQ(archive->GetEntry(i).mInfo.mOffset, expected[static_cast<size_t>(i)].second);
    }
    std::vector<std::string> folders;
    for (const String &folder : archive->GetFolders())
        folders.emplace_back(folder.c_str());
    const std::string root = String(mTree.Folder("data")).ToLower().c_str();
    EXPECT_EQ(folders, (std::vector<std::string>{root + "b\\", root + "m\\", root + "z\\"}));
    ForgetArchive(archive);

    // 8,190 names of 4,080 bytes in pairs out of order: a sort would compare some 670 MB. All of
    // the directory is read before the names are found out of order.
    const std::string pair = Record(std::string(4080, 'b'), 0, 0) + Record(std::string(4080, 'a'), 0, 0);
    body = Words({0, 8190});
    mTree.Write("data/unordered.qvarch", DirectoryArchive(DeflatedRepeat(body, pair, 4095), 8 + int64_t{8190} * 4096));
    const int64_t estimate = (14 + 6) * int64_t{8190} * 4081;
    ExpectTooCostly("unordered.qvarch",
                    std::string("ordering the directory's names, which are out of order, would compare up to ")
                        .append(std::to_string(estimate))
                        .append(" bytes, more than the 67108864 a reader compares"),
                    8 + uint64_t{8190} * 4096 + 64 * 1024);

    // 2,000 folders of 4,096 bytes in descending order: each after the first would be searched
    // for in the set; the parse stops once that would pass the bound.
    body = Words({2000});
    char number[16];
    for (int i = 0; i < 2000; ++i) {
        std::snprintf(number, sizeof(number), "%010d", 2000 - i);
        body += Words({4096}) + std::string(4086, 'f') + number;
    }
    body += Words({1}) + Record("a", 0, 0);
    mTree.Write("data/unordered.qvarch", DirectoryArchive(DeflatedRepeat(body, "", 0), static_cast<int64_t>(body.size())));
    mLog.Clear();
    String problem;
    EXPECT_EQ(QVArchive::Check(String(mTree.Disk("data/unordered.qvarch").c_str()), problem), QVArchive::CheckResult::eTooCostly);
    const int64_t perFolder = 12 * static_cast<int64_t>(root.size() + 4096 + 1);
    const std::string reason = "ordering the directory's names, which are out of order, would compare up to " +
                               std::to_string((int64_t{67108864} / perFolder + 1) * perFolder) +
                               " bytes, more than the 67108864 a reader compares";
    EXPECT_EQ(std::string(problem.c_str()), reason);
    ExpectTooCostly("unordered.qvarch", reason, 16u << 20);
}

TEST_F(ArchiveLimitsTest, TheBuilderRefusesToBuildPastAFolderLimitBeforeCopyingAnything) {
    mTree.Write("data/x.txt", "xx");
    MountRoots();
    const String root = mTree.Folder("data");
    QVArchive built;
    built.SetArchivePath(root + "past.qvarch");
    for (int32_t i = 0; i <= QVArchive::kMaxFolderRecords; ++i)
        ASSERT_TRUE(built.QueueFile(root + "x.txt", root + "f" + String::FromInt(i) + "\\", true));
    mLog.Clear();
    EXPECT_FALSE(built.BuildFromQueue(nullptr));
    EXPECT_TRUE(mLog.Contains(std::string("QVArchive::BuildFromQueue: \"") + (root + "past.qvarch").c_str() +
                              "\" is not built: the directory would list 65537 folders, more than the 65536 an archive may hold."));
    EXPECT_FALSE(mTree.Exists("data/past.qvarch"));
    EXPECT_FALSE(mTree.Exists("tool/data.temp")) << "nothing was copied";
}

TEST_F(ArchiveLimitsTest, ARewriteThatWouldPassAFileLimitLeavesTheArchiveAsItWas) {
    // A plain archive at the limit of files (524,288 empty files named "a") mounts; adding a
    // file would write one record too many, so the rewrite refuses and the archive stays whole.
    mTree.Write("data/b.txt", "bb");
    const std::string body = Words({0, QVArchive::kMaxFileRecords}) + Repeated(Record("a", 0, 0), QVArchive::kMaxFileRecords);
    std::string bytes = Words({8, 0, 2, 1, 0, 0, 0, 0, 0, 0, 64});
    bytes += '\0'; // no code table
    bytes += Words({static_cast<int64_t>(body.size())}) + body;
    mTree.Write("data/full.qvarch", bytes);
    MountRoots();
    QVArchive *archive = Mount("data/full.qvarch");
    ASSERT_TRUE(archive->IsValid());
    ASSERT_EQ(archive->GetFileCount(), QVArchive::kMaxFileRecords);
    Map<String, String> sources;
    sources[mTree.Folder("data") + "b.txt"] = "b.txt";
    mLog.Clear();
    EXPECT_FALSE(archive->UpdateFiles(sources));
    EXPECT_TRUE(mLog.Contains("\" is not written: the directory would list 524289 files, more than the 524288 an archive may hold."));
    EXPECT_TRUE(mTree.Read("data/full.qvarch") == bytes);
    EXPECT_EQ(archive->GetFileCount(), QVArchive::kMaxFileRecords);
    EXPECT_EQ(ReadEntry(archive, "b.txt"), "<null>");
    EXPECT_EQ(ReadEntry(archive, "a"), "");
}

// --- Damage is not cost ------------------------------------------------------------------------

TEST_F(ArchiveLimitsTest, ALengthOrSizeTheBytesCannotHoldIsDamageNotCost) {
    // Our builder's archives with one word of the directory damaged: a length that runs past what
    // is left of the directory, or a plain size that its stored bytes cannot inflate to (raw
    // deflate gives at most 1032 bytes a stored byte), contradicts the bytes that are there, so it
    // is damage, found before any limit and without reading what it claims.
    const std::vector<SourceFile> files = {{"a.txt", "", "A"}, {"b.txt", "", "B"}};
    WriteSources(files);
    MountRoots();
    auto word = [](const std::string &bytes, size_t at) {
        return archive_internal::Get32(reinterpret_cast<const uint8_t *>(bytes.data() + at));
    };
    // The bytes with one bit of the word at `at` flipped.
    auto flip = [](std::string bytes, size_t at, size_t bit) {
        bytes[at + bit / 8] = static_cast<char>(bytes[at + bit / 8] ^ (1 << (bit % 8)));
        return bytes;
    };
    // A plain archive's directory follows its 11 header words, the code table byte and its size.
    constexpr size_t kPlainDirectory = 4 * 11 + 1 + 4;
    // One folder (the data folder itself, stored as "") and two files: 54 bytes.
    BuildWithEngine("two.qvarch", files, BuildOptions());
    const std::string two = mTree.Read("data/two.qvarch");
    ASSERT_EQ(word(two, kPlainDirectory - 4), 54u);
    ASSERT_EQ(word(two, kPlainDirectory), 1u);
    ASSERT_EQ(word(two, kPlainDirectory + 4), 0u);
    ASSERT_EQ(word(two, kPlainDirectory + 8), 2u);
    const size_t firstName = kPlainDirectory + 12, secondName = firstName + 4 + 5 + 12;
    ASSERT_EQ(word(two, firstName), 5u);
    ASSERT_EQ(word(two, secondName), 5u);
    // The same folder without files: 12 bytes.
    QVArchive *emptied = BuildWithEngine("folder.qvarch", files, BuildOptions());
    ASSERT_TRUE(emptied->RemoveFile("a.txt"));
    ASSERT_TRUE(emptied->RemoveFile("b.txt"));
    const std::string folder = mTree.Read("data/folder.qvarch");
    ASSERT_EQ(word(folder, kPlainDirectory - 4), 12u);
    ASSERT_EQ(word(folder, kPlainDirectory), 1u);
    ASSERT_EQ(word(folder, kPlainDirectory + 4), 0u);
    // The two files in deflated blocks: one block, so the directory's size follows 12 header
    // words and the table byte, and its stored size that.
    BuildOptions blocks;
    blocks.mode = 2;
    BuildWithEngine("deflated.qvarch", files, blocks);
    const std::string deflated = mTree.Read("data/deflated.qvarch");
    constexpr size_t kDeflatedSize = 4 * 12 + 1;
    ASSERT_EQ(word(deflated, 16), 1u);
    ASSERT_EQ(word(deflated, kDeflatedSize), 54u);
    // Stored in a few dozen bytes, which inflate to some tens of KiB at most.
    const uint32_t stored = word(deflated, kDeflatedSize + 4);
    EXPECT_LT(stored, 64u);
    std::string claims40MiB = deflated;
    archive_internal::Put32(reinterpret_cast<uint8_t *>(claims40MiB.data() + kDeflatedSize), 40u << 20);

    struct Case {
        const char *label;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"a name's length of 65,541", flip(two, firstName, 16), "a file record runs past the directory"},
        {"a name's length of 1,073,741,829", flip(two, secondName, 30), "a file record runs past the directory"},
        {"a folder name's length of 65,536", flip(folder, kPlainDirectory + 4, 16), "a folder name runs past the directory"},
        {"40 MiB stored in a few dozen bytes", claims40MiB,
         "the directory's 41943040 bytes are more than its " + std::to_string(stored) + " stored bytes inflate to"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        mTree.Write("data/damaged.qvarch", c.bytes);
        const uint64_t before = QVArchive::GetDirectoryBytesProduced();
        String problem;
        EXPECT_EQ(QVArchive::Check(String(mTree.Disk("data/damaged.qvarch").c_str()), problem), QVArchive::CheckResult::eDamaged);
        EXPECT_EQ(std::string(problem.c_str()), c.reason);
        mLog.Clear();
        QVArchive *archive = Mount("data/damaged.qvarch");
        EXPECT_FALSE(archive->IsValid());
        EXPECT_TRUE(archive->IsUnreadableArchive());
        EXPECT_EQ(archive->GetFileCount(), 0);
        EXPECT_TRUE(mLog.Contains("\" is damaged (" + c.reason + "); it is mounted empty.")) << c.reason;
        EXPECT_FALSE(mLog.Contains("too costly"));
        ForgetArchive(archive);
        // Each reading took at most the 54 bytes there are, none of what the word claims.
        EXPECT_LE(QVArchive::GetDirectoryBytesProduced() - before, 2u * 54);
    }
}

TEST_F(ArchiveLimitsTest, ASizeDeflateCanReachIsTooCostlyNotDamaged) {
    // 40 MiB of zeros, deflated about as far as zlib deflates anything (over 1000 times, near the
    // 1032 no deflate stream passes): a stated size the stored bytes can give is no damage, so
    // past the limit it is too costly, before any of it is inflated.
    MountRoots();
    const std::string stored = DeflatedRepeat("", std::string(4096, '\0'), 10240);
    EXPECT_GT(int64_t{40} << 20, static_cast<int64_t>(stored.size()) * 1000);
    mTree.Write("data/zeros.qvarch", DirectoryArchive(stored, int64_t{40} << 20));
    ExpectTooCostly("zeros.qvarch", "the directory is 41943040 bytes, more than the 33554432 an archive may hold", 0);
}

// --- A stored directory is its stream alone ---------------------------------------------------

TEST_F(ArchiveLimitsTest, BytesAfterTheStoredDirectorysStreamAreRefused) {
    // The stored directory's size counts only its stream: bytes after the stream's end (which
    // would let a stored size say anything) and a stream that never ends are damage. The same
    // directory stored as our writer stores it mounts.
    MountRoots();
    const std::string body = Words({1, 4}) + "dir\\" + Words({2}) + Record("a.txt", 0, 5) + Record("b.txt", 5, 9);
    const std::string stream = RawDeflate(body);
    struct Case {
        const char *label;
        std::string stored;
        const char *reason; // null: taken
    } cases[] = {
        {"the stream alone", stream, nullptr},
        {"one zero byte after it", stream + std::string(1, '\0'),
         "the stored directory holds 1 bytes past the end of its stream"},
        {"a megabyte after it", stream + RandomBytes(1u << 20, 3),
         "the stored directory holds 1048576 bytes past the end of its stream"},
        {"the stream again after it", stream + stream, nullptr},
        {"a stream without its end", RawDeflate(body, Z_SYNC_FLUSH), nullptr},
    };
    const std::string again =
        std::string("the stored directory holds ").append(std::to_string(stream.size())).append(" bytes past the end of its stream");
    const std::string noEnd = std::string("the directory does not inflate to its ").append(std::to_string(body.size())).append(" bytes");
    cases[3].reason = again.c_str();
    cases[4].reason = noEnd.c_str();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        mTree.Write("data/padded.qvarch", DirectoryArchive(c.stored, static_cast<int64_t>(body.size())));
        mLog.Clear();
        QVArchive *archive = Mount("data/padded.qvarch");
        String problem;
        const QVArchive::CheckResult checked = QVArchive::Check(String(mTree.Disk("data/padded.qvarch").c_str()), problem);
        if (c.reason == nullptr) {
            EXPECT_TRUE(archive->IsValid());
            EXPECT_EQ(archive->GetFileCount(), 2);
            EXPECT_EQ(checked, QVArchive::CheckResult::eSound) << problem.c_str();
        } else {
            EXPECT_FALSE(archive->IsValid());
            EXPECT_TRUE(mLog.Contains(std::string("is damaged (") + c.reason + ")")) << c.reason;
            EXPECT_EQ(checked, QVArchive::CheckResult::eDamaged);
            EXPECT_EQ(std::string(problem.c_str()), c.reason);
        }
        ForgetArchive(archive);
    }
}

} // namespace
