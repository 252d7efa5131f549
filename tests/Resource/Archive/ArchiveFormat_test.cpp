// The archive format: our builder against the independent Python reference writer (plain,
// enciphered, both data modes, with and without the code table), fixtures of header versions 1
// to 7 (and 9) mounting, reading and passing the download check, damaged archives that must
// mount empty with a message, and directories that stand for far more than their records, refused
// before they are inflated.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "ArchiveFixtures.h"
#include "Core/Blowfish.h"
#include "Core/File/FileMemory.h"
#include "Core/JobManager.h"
#include "Resource/Archive/ArchiveInternal.h"
#include "ZeroBlockArchive.h"

namespace {

using namespace archive_test;

// Tests pick files by index (1, 2, 4 and 5 are used), so the order must stay. Together they hold
// 94,845 bytes, which makes 2 blocks of 64 KiB or 24 blocks of 4 KiB, and scene_a.scene alone is
// longer than a 64 KiB block. The empty file and the two readmes cover a size of 0 and a bare name
// that occurs twice.
std::vector<SourceFile> SampleFiles() {
    return {
        {"Readme.txt", "", TextBytes(3000, 1)},
        {"scene_a.scene", "scenes/", TextBytes(70000, 2)},
        {"noise.bin", "scenes/", RandomBytes(9000, 3)},
        {"empty.dat", "", ""},
        {"readme.txt", "scenes/old/", TextBytes(500, 4)},  // same bare name as the first
        {"z.lua", "scripts/", TextBytes(12345, 5)},
    };
}

// Reads four bytes at a byte offset, aligned or not. There is no range check: at + 4 must lie
// within the string.
uint32_t Word(const std::string &bytes, size_t at) { return archive_internal::Get32(reinterpret_cast<const uint8_t *>(bytes.data() + at)); }

// Our enciphered archive turned into the plain form the reference writes: deciphered with
// `from` and, when `to` is given, enciphered again with it (the wrong-key fixture).
std::string Recipher(const std::string &archive, const Blowfish *from, const Blowfish *to) {
    std::string out = archive;
    // Walks the header by hand: three words are skipped, then come the data mode at byte 12, the
    // block count at 16 and the stored size of each block from 20 on.
    size_t at = 12;
    const int32_t mode = static_cast<int32_t>(Word(out, at));
    const uint32_t blocks = Word(out, at + 4);
    at += 8;
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < blocks; ++i, at += 4)
        sizes.push_back(Word(out, at));
    // Six more words stand between the block sizes and the table byte. With one block the table
    // byte is therefore at 12 + 8 + 4 + 24 = 48 and the directory size at 49 when there is no
    // table.
    at += 4 * 6;
    // A table byte other than 0 is followed by a leaf count and 12 bytes for each leaf: an 8-byte
    // key and a 4-byte frequency.
    if (out[at++] != 0)
        at += 4 + 12 * static_cast<size_t>(Word(out, at));
    const uint32_t plainSize = Word(out, at);
    at += 4;
    // Deciphering has to come before enciphering, since the same bytes are changed in place.
    // Either key may be null, which skips that step. Blowfish works on 8-byte blocks, so the
    // length is passed through WholeBlockBytes first.
    auto cipher = [&](uint8_t *bytes, size_t n) {
        if (from != nullptr)
            from->DecryptBuffer(bytes, Blowfish::WholeBlockBytes(n));
        if (to != nullptr)
            to->EncryptBuffer(bytes, Blowfish::WholeBlockBytes(n));
    };
    size_t dataStart = 0;
    // In mode 2 the directory was enciphered first and deflated afterwards, so it has to be
    // inflated before the cipher can be applied and deflated again after it.
    if (mode == 2) {
        const uint32_t storedSize = Word(out, at);
        // One byte more than the directory needs, so the buffer is never empty.
        std::vector<uint8_t> body(plainSize + 1);
        uint32_t produced = 0;
        EXPECT_TRUE(JobManager_Async::Inflate(out.data() + at + 4, storedSize, body.data(), plainSize, &produced));
        cipher(body.data(), plainSize);
        std::vector<uint8_t> packed(archive_internal::DeflateBound(plainSize));
        const int64_t packedSize = archive_internal::DeflateRaw(body.data(), plainSize, packed.data(), static_cast<uint32_t>(packed.size()));
        uint8_t word[4];
        archive_internal::Put32(word, static_cast<uint32_t>(packedSize));
        // Everything after the old directory is copied before the string is rebuilt, because this
        // offset is valid only while the old stored size is in place.
        std::string rest = out.substr(at + 4 + storedSize);
        out = out.substr(0, at) + std::string(reinterpret_cast<char *>(word), 4) +
              std::string(reinterpret_cast<char *>(packed.data()), static_cast<size_t>(packedSize)) + rest;
        // The changed directory rarely deflates to its former length, so the blocks start at a new
        // place, counted from the new packed size.
        dataStart = at + 4 + static_cast<size_t>(packedSize);
        // Each block was enciphered on its own, so the cipher starts afresh at each one, with its
        // stored size taken from the block table.
        for (uint32_t size : sizes) {
            cipher(reinterpret_cast<uint8_t *>(out.data() + dataStart), size);
            dataStart += size;
        }
    } else {
        // In mode 1 the directory is stored without deflating and has no stored-size word. The
        // cipher covers the directory alone; the file data behind it is left as it is.
        cipher(reinterpret_cast<uint8_t *>(out.data() + at), plainSize);
    }
    return out;
}

// Five sets of options go through both writers. The two files must be equal byte for byte, and
// then the engine's file is read back twice, so an error shared by builder and reader still shows
// against the independent writer.
TEST_F(ArchiveTest, BuilderMatchesTheReferenceWriterByteForByte) {
    ARCHIVE_NEED_TOOL("python3");
    const std::vector<SourceFile> files = SampleFiles();
    WriteSources(files);
    MountRoots();
    struct Case {
        const char *label;
        BuildOptions options;
    };
    BuildOptions plain;
    BuildOptions blocks;
    blocks.mode = 2;
    BuildOptions smallBlocks;
    smallBlocks.mode = 2;
    smallBlocks.blockKB = 4;
    smallBlocks.debugStripped = true;
    // Copied from the plain options, so this case is mode 1 with a table.
    BuildOptions table = plain;
    table.withTable = true;
    table.table = {{0x66501A349A0E0855ull, 5}, {0x548F120162451C62ull, 2}, {3, 2}};
    table.trackStripped = true;
    // Copied after smallBlocks is filled in, so it keeps the 4 KiB blocks and the stripped debug
    // strings and adds a table of a single leaf.
    BuildOptions blocksTable = smallBlocks;
    blocksTable.withTable = true;
    blocksTable.table = {{7, 1}};
    const Case cases[] = {{"plain", plain}, {"blocks", blocks}, {"small blocks", smallBlocks}, {"code table", table}, {"blocks and table", blocksTable}};
    int n = 0;
    for (const Case &c : cases) {
        // A number of its own for each case, because the archives of earlier cases stay open until
        // the test ends. The engine writes below data/, the reference at the root of the tree.
        const std::string ours = "ours" + std::to_string(n) + ".qvarch", theirs = "ref" + std::to_string(n) + ".qvarch";
        ++n;
        QVArchive *built = BuildWithEngine(ours, files, c.options);
        ASSERT_TRUE(BuildWithReference(theirs, files, c.options)) << c.label;
        EXPECT_EQ(mTree.Read("data/" + ours), mTree.Read(theirs)) << c.label;
        // Read back byte for byte, from the archive just built and from a fresh mount.
        QVArchive *mounted = Mount("data/" + ours);
        ASSERT_TRUE(mounted->IsValid()) << c.label;
        // An archive that has just been built must serve its files as well as one read from disk.
        for (QVArchive *archive : {built, mounted}) {
            EXPECT_EQ(ReadEntry(archive, "scene_a.scene"), files[1].bytes) << c.label;
            // Asked for in capitals: the lookup by name ignores case.
            EXPECT_EQ(ReadEntry(archive, "NOISE.BIN"), files[2].bytes) << c.label;
            // An empty file opens and gives an empty string, which is not the same as the "<null>"
            // of a file that is not found.
            EXPECT_EQ(ReadEntry(archive, "empty.dat"), "") << c.label;
            EXPECT_EQ(ReadEntry(archive, "z.lua"), files[5].bytes) << c.label;
        }
        // Both readmes are counted, though their bare names differ only in case: entries of the
        // same name are not merged.
        EXPECT_EQ(mounted->GetFileCount(), 6);
        // The archive stores folders relative to its own place; once mounted they are full paths
        // in lower case, so the expected value is built from the data folder.
        String folder = String(mTree.Folder("data").c_str()) + "scenes\\old\\";
        EXPECT_TRUE(mounted->GetFolders().Contains(folder.ToLower()));
        EXPECT_EQ(mounted->GetHuffmanTable() != nullptr, c.options.withTable) << c.label;
        EXPECT_EQ(mounted->IsDebugStringsStripped(), c.options.debugStripped);
        EXPECT_EQ(mounted->IsTrackInfoStripped(), c.options.trackStripped);
    }
}

// The reference writer does not encipher, so the comparison goes the other way: the engine's
// archive is deciphered by Recipher and must then equal the reference byte for byte.
TEST_F(ArchiveTest, EncipheredArchivesDecipherToTheReferenceAndReadBack) {
    ARCHIVE_NEED_TOOL("python3");
    const std::vector<SourceFile> files = SampleFiles();
    WriteSources(files);
    MountRoots();
    Blowfish cipher;
    // Init without a key must set up the same key as the engine's builder, otherwise the
    // comparison below fails.
    cipher.Init();
    for (int mode : {1, 2}) {
        BuildOptions options;
        options.mode = mode;
        options.blockKB = 8;
        options.encrypted = true;
        // A table in mode 2 alone, so that Recipher passes both a table byte of 0 and one with
        // leaves behind it.
        options.withTable = mode == 2;
        options.table = {{1, 1}, {2, 3}};
        const std::string ours = "enc" + std::to_string(mode) + ".qvarch", theirs = "encref" + std::to_string(mode) + ".qvarch";
        BuildWithEngine(ours, files, options);
        // The recipe still says the archive is encrypted. Recipher does not touch the header
        // words, so the reference must carry the same flag even though its body is plain.
        ASSERT_TRUE(BuildWithReference(theirs, files, options));
        const std::string bytes = mTree.Read("data/" + ours);
        EXPECT_NE(bytes, mTree.Read(theirs)) << "the directory is really enciphered";
        // In mode 2 this also requires the engine's deflate to give the same stream as the
        // reference, since Recipher packs the directory again.
        EXPECT_EQ(Recipher(bytes, &cipher, nullptr), mTree.Read(theirs)) << "mode " << mode;
        QVArchive *mounted = Mount("data/" + ours);
        ASSERT_TRUE(mounted->IsEncrypted());
        const std::string readme = ReadEntry(mounted, "readme.txt");
        // Two entries answer to this name and the test does not fix which one is found, so either
        // content is accepted.
        EXPECT_TRUE(readme == files[0].bytes || readme == files[4].bytes);
        EXPECT_EQ(ReadEntry(mounted, "scene_a.scene"), files[1].bytes);
        EXPECT_EQ(ReadEntry(mounted, "noise.bin"), files[2].bytes);
    }
}

// A wrong key has to end in a refusal and not in nonsense entries. The test needs no Python, as
// both the archive and its wrongly keyed copy are made here.
TEST_F(ArchiveTest, EncipheredWithAnotherKeyMountsEmptyWithAMessage) {
    const std::vector<SourceFile> files = SampleFiles();
    WriteSources(files);
    MountRoots();
    BuildOptions options;
    options.mode = 2;
    options.encrypted = true;
    BuildWithEngine("keyed.qvarch", files, options);
    Blowfish right, wrong;
    right.Init();
    wrong.InitWithKey("not the engine's key");
    // Recipher packs the directory again after changing the key, so it still inflates to its
    // stated size. The damage shows only once the records have been deciphered, and that is where
    // the reader has to notice it.
    mTree.Write("data/wrongkey.qvarch", Recipher(mTree.Read("data/keyed.qvarch"), &right, &wrong));
    // Cleared before the mount, so that a message found below can come only from it.
    mLog.Clear();
    QVArchive *mounted = Mount("data/wrongkey.qvarch");
    EXPECT_FALSE(mounted->IsValid());
    EXPECT_EQ(mounted->GetFileCount(), 0);
    // A refused archive can still be asked for files; it answers null.
    EXPECT_EQ(mounted->OpenFile("z.lua", FileInterface::eModeRead), nullptr);
    EXPECT_TRUE(mLog.Contains("is damaged"));
}

// Runs 16 archives: versions 1 and 2 in mode 1, versions 3 to 9 in both modes. Each has to mount,
// pass CheckFile and give back the same file contents.
TEST_F(ArchiveTest, OlderHeaderVersionsMountAndRead) {
    ARCHIVE_NEED_TOOL("python3");
    const std::vector<SourceFile> files = SampleFiles();
    WriteSources(files);
    MountRoots();
    for (int version = 1; version <= 9; ++version) {
        for (int mode : {1, 2}) {
            if (mode == 2 && version < 3)
                continue; // the data mode is stored from version 3 on
            BuildOptions options;
            options.mode = mode;
            // Options are set only for versions whose header can carry them: the block size from
            // 7, the stripped flag from 5, the table from 8. Below those versions the reader has
            // to report 64 KB, not stripped and no table, and the expectations further down check
            // just that.
            options.blockKB = version >= 7 ? 16 : 64;
            options.debugStripped = version >= 5;
            options.withTable = version >= 8;
            options.table = {{9, 9}};
            const std::string name =
                std::string("v").append(std::to_string(version)).append("m").append(std::to_string(mode)).append(".qvarch");
            ASSERT_TRUE(BuildWithReference("data/" + name, files, options, version));
            QVArchive *archive = Mount("data/" + name);
            SCOPED_TRACE(name);
            ASSERT_TRUE(archive->IsValid());
            // A download of it would land: the check accepts it.
            String problem;
            EXPECT_TRUE(QVArchive::CheckFile(String(mTree.Disk("data/" + name).c_str()), problem)) << problem.c_str();
            EXPECT_EQ(archive->GetDataMode(), mode);
            EXPECT_EQ(archive->GetBlockSizeKB(), options.blockKB);
            EXPECT_EQ(archive->IsDebugStringsStripped(), options.debugStripped);
            EXPECT_EQ(archive->GetHuffmanTable() != nullptr, options.withTable);
            EXPECT_EQ(ReadEntry(archive, "scene_a.scene"), files[1].bytes);
            EXPECT_EQ(ReadEntry(archive, "noise.bin"), files[2].bytes);
            EXPECT_EQ(ReadEntry(archive, "z.lua"), files[5].bytes);
            // The oldest header gives neither a block count nor a data size, and the getters
            // report 0 for both.
            if (version == 1) {
                EXPECT_EQ(archive->GetBlockCount(), 0);
                EXPECT_EQ(archive->GetDataSize(), 0);
                EXPECT_EQ(archive->GetReservedA(), 2);
            }
        }
    }
}

// Takes an archive through read, WriteHeader and read again. Names, offsets, sizes and folders
// must survive, and so must reserved words A and C.
TEST_F(ArchiveTest, WritingAReadArchiveKeepsItsDirectory) {
    ARCHIVE_NEED_TOOL("python3");
    const std::vector<SourceFile> files = SampleFiles();
    WriteSources(files);
    MountRoots();
    BuildOptions options;
    // Values other than 0 in the reserved words, so that a word that is lost or swapped on the way
    // shows up.
    ASSERT_TRUE(BuildWithReference("data/src.qvarch", files, options, 8, ", \"reserved_a\": 77, \"reserved_b\": 5, \"reserved_c\": 9"));
    QVArchive *archive = Mount("data/src.qvarch");
    ASSERT_TRUE(archive->IsValid());
    EXPECT_EQ(archive->GetReservedB(), 5);
    FileMemory header;
    // WriteHeader produces the header and directory but no file data, so the data has to be
    // appended below.
    ASSERT_TRUE(archive->WriteHeader(&header));
    // The rewritten header followed by the same data reads back with the same directory.
    const std::string original = mTree.Read("data/src.qvarch");
    std::string rewritten(static_cast<size_t>(header.GetSize()), '\0');
    header.CopyToBuffer(rewritten.data());
    // The data is cut from the original at its own data start. Offsets in the entries count from
    // the start of the data, so they stay right even if the new header has another length.
    rewritten += original.substr(static_cast<size_t>(archive->GetDataStart()));
    FileMemory *file = new FileMemory();
    file->Write(rewritten.data(), static_cast<uint32_t>(rewritten.size()));
    // Writing leaves the position at the end, and the header is read from the current position.
    file->Seek(0, FileInterface::eSeekBegin);
    QVArchive again;
    ASSERT_TRUE(again.ReadHeaderFrom("again.qvarch", file));
    ASSERT_EQ(again.GetFileCount(), archive->GetFileCount());
    // Compared index by index, so the order of the entries has to be kept as well.
    for (int32_t i = 0; i < again.GetFileCount(); ++i) {
        EXPECT_STREQ(again.GetEntry(i).mpName, archive->GetEntry(i).mpName);
        EXPECT_EQ(again.GetEntry(i).mInfo.mOffset, archive->GetEntry(i).mInfo.mOffset);
        EXPECT_EQ(again.GetEntry(i).mInfo.mSize, archive->GetEntry(i).mInfo.mSize);
    }
    EXPECT_TRUE(again.GetFolders() == archive->GetFolders());
    EXPECT_EQ(again.GetReservedA(), 77);
    EXPECT_EQ(again.GetReservedB(), 0) << "reserved word B is written as 0";
    EXPECT_EQ(again.GetReservedC(), 9);
    EXPECT_EQ(ReadEntry(&again, "z.lua"), files[5].bytes);
}

// --- Damaged archives ---------------------------------------------------------------------------

// Mounts bytes from memory; true when accepted. Accepted or not, every entry is then read whole,
// which must never crash or read outside its buffers (the sanitizers watch).
bool MountBytes(const std::string &bytes, int32_t *files = nullptr) {
    // On the heap and not deleted here: the file is handed to the archive, which still reads the
    // entries through it in the loop below.
    FileMemory *file = new FileMemory();
    file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file->Seek(0, FileInterface::eSeekBegin);
    QVArchive archive;
    // The result is kept and returned only after the read loop, because the reading is part of the
    // test even when the caller ignores the result.
    const bool accepted = archive.ReadHeaderFrom("damaged.qvarch", file);
    if (files != nullptr)
        *files = archive.GetFileCount();
    // A refused archive reports no files, so the loop has nothing to do for it.
    for (int32_t i = 0; i < archive.GetFileCount(); ++i) {
        FileInterface *entry = archive.OpenFile(archive.GetEntry(i).mpName, FileInterface::eModeRead);
        // One byte more than the entry, so the buffer is not empty for an entry of size 0.
        std::vector<char> buffer(static_cast<size_t>(entry->GetSize()) + 1);
        // The count returned is ignored: an accepted archive with altered bytes may read short or
        // give wrong content, and what matters here is that the read stays within the buffer.
        entry->Read(buffer.data(), static_cast<uint32_t>(entry->GetSize()));
        archive.CloseFile(entry);
    }
    return accepted;
}

// Starts from one good archive with blocks and a table, cuts it and then overwrites its words, and
// mounts each variant from memory so that no file is written for the thousands of tries.
TEST_F(ArchiveTest, DamagedHeadersMountEmptyWithAMessage) {
    const std::vector<SourceFile> files = {{"a.txt", "", TextBytes(5000, 7)}, {"b.txt", "", RandomBytes(3000, 8)}};
    WriteSources(files);
    MountRoots();
    BuildOptions options;
    options.mode = 2;
    // The 8000 bytes of the two files fill two blocks of 4 KiB, so the block table has more than
    // one entry to damage.
    options.blockKB = 4;
    options.withTable = true;
    options.table = {{1, 2}, {3, 4}};
    BuildWithEngine("good.qvarch", files, options);
    const std::string good = mTree.Read("data/good.qvarch");
    int32_t count = 0;
    ASSERT_TRUE(MountBytes(good, &count));
    EXPECT_EQ(count, 2);

    // Cut anywhere inside header and directory: refused.
    QVArchive probe;
    FileMemory *copy = new FileMemory();
    copy->Write(good.data(), static_cast<uint32_t>(good.size()));
    copy->Seek(0, FileInterface::eSeekBegin);
    ASSERT_TRUE(probe.ReadHeaderFrom("probe.qvarch", copy));
    // A mount of the good bytes tells where header and directory end, so the loops below need no
    // layout of their own.
    const size_t dataStart = static_cast<size_t>(probe.GetDataStart());
    // One byte at a time through header and directory, then every 97 bytes through the data, where
    // a cut is refused too because stored blocks are missing.
    for (size_t cut = 0; cut < good.size(); cut += (cut < dataStart ? 1 : 97)) {
        mLog.Clear();
        EXPECT_FALSE(MountBytes(good.substr(0, cut))) << "cut at " << cut;
        EXPECT_TRUE(mLog.Contains("is damaged")) << "cut at " << cut;
    }

    // Every 4-byte word of header and directory set to 0, -1, a huge and the lowest value.
    int refused = 0;
    // The position moves by one byte, not by four, so the values also land across two neighbouring
    // fields.
    for (size_t at = 0; at + 4 <= dataStart; ++at) {
        // 0x00200001 is 2,097,153, one byte more than 2048 KiB, the largest block size allowed;
        // the other values aim at signs and overflow.
        for (uint32_t value : {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x00200001u}) {
            std::string bad = good;
            archive_internal::Put32(reinterpret_cast<uint8_t *>(bad.data() + at), value);
            refused += MountBytes(bad) ? 0 : 1;
        }
    }
    // Not each change is an error: a reserved word, for instance, may hold another value. So the
    // test asks for some refusals, and otherwise relies on MountBytes reading whatever was
    // accepted.
    EXPECT_GT(refused, 0);
}

// The reference writer puts a given directory body into an otherwise sound archive, so each case
// reaches the record checks with one defect.
TEST_F(ArchiveTest, DirectoryNamesThatOverrunAreRefused) {
    ARCHIVE_NEED_TOOL("python3");
    const std::vector<SourceFile> files = {{"a.txt", "", "hello"}};
    WriteSources(files);
    MountRoots();
    // A body is a folder count, a length and name for each folder, a file count, and for each file
    // a length, its name and three words, the last two being offset and size. Words have their low
    // byte first. In the first case one folder claims ff000000, 255 bytes of name, and two bytes
    // follow. In "entry past the data" the size is 00010000, 256 bytes, where the data is the 5
    // bytes of "hello". In the last case 01100000 is 4097.
    struct Case {
        const char *label;
        const char *body; // hex of a directory body
    } cases[] = {
        {"folder name past the end", "01000000" "ff000000" "6162"},
        {"negative folder length", "01000000" "ffffffff"},
        {"file count past the end", "00000000" "ffffff7f"},
        {"file name past the end", "00000000" "01000000" "10000000" "612e747874"},
        {"record cut short", "00000000" "01000000" "05000000" "612e747874" "00000000" "00000000"},
        {"entry past the data", "00000000" "01000000" "05000000" "612e747874" "00000000" "00000000" "00010000"},
        {"negative offset", "00000000" "01000000" "05000000" "612e747874" "00000000" "ffffffff" "01000000"},
        {"negative count", "ffffffff"},
        // A directory is exactly its records: nothing after the last, no empty name, no name
        // longer than 4096 bytes, each folder once.
        {"bytes past the records", "00000000" "01000000" "05000000" "612e747874" "00000000" "00000000" "05000000" "00000000"},
        {"an empty name", "00000000" "01000000" "00000000" "00000000" "00000000" "00000000"},
        {"a folder twice", "02000000" "01000000" "61" "01000000" "61" "01000000" "05000000" "612e747874" "00000000" "00000000" "05000000"},
        {"a name of 4097 bytes", "00000000" "01000000" "01100000"},
    };
    // The default mode 1 stores the directory without deflating, so the hex above is in the file
    // as given.
    BuildOptions options;
    for (const Case &c : cases) {
        ASSERT_TRUE(BuildWithReference("data/bad.qvarch", files, options, 8, std::string(", \"raw_directory\": \"") + c.body + "\""));
        mLog.Clear();
        QVArchive *archive = Mount("data/bad.qvarch");
        EXPECT_FALSE(archive->IsValid()) << c.label;
        EXPECT_TRUE(archive->IsUnreadableArchive()) << c.label;
        EXPECT_EQ(archive->GetFileCount(), 0) << c.label;
        EXPECT_TRUE(mLog.Contains("is damaged")) << c.label;
        // Released before the next round writes the same file again.
        ForgetArchive(archive);
    }
    // Version 0 and negative versions are no archives; a missing file says so.
    mTree.Write("data/zero.qvarch", std::string(64, '\0'));
    mLog.Clear();
    // The first word of the 64 zero bytes is the version, so the refusal comes before any other
    // field is looked at.
    EXPECT_FALSE(Mount("data/zero.qvarch")->IsValid());
    EXPECT_TRUE(mLog.Contains("is damaged (version 0 is no archive version)"));
    mLog.Clear();
    EXPECT_FALSE(Mount("data/missing.qvarch")->IsValid());
    // A file that cannot be opened is reported in other words than a damaged one.
    EXPECT_TRUE(mLog.Contains("Failed to open archive: \""));
}

// Blocks pass through a staging buffer of fixed size, so both the block size and each stored size
// in the block table are held to it when mounting, before any block is read.
TEST_F(ArchiveTest, StoredSizesPastTheStagingBufferAreRefused) {
    ARCHIVE_NEED_TOOL("python3");
    const std::vector<SourceFile> files = {{"a.txt", "", TextBytes(100, 1)}};
    WriteSources(files);
    MountRoots();
    BuildOptions options;
    options.mode = 2;
    options.blockKB = 4096; // past the 2048 KiB limit
    // The reference writer takes the size as told, which is why it and not the engine makes this
    // file.
    ASSERT_TRUE(BuildWithReference("data/big.qvarch", files, options));
    mLog.Clear();
    EXPECT_FALSE(Mount("data/big.qvarch")->IsValid());
    EXPECT_TRUE(mLog.Contains("outside 1..2048"));
    // A block table entry larger than the staging buffer.
    options.blockKB = 64;
    ASSERT_TRUE(BuildWithReference("data/ok.qvarch", files, options));
    std::string bytes = mTree.Read("data/ok.qvarch");
    // Byte 20 is the size of the first block, after three words, the mode and the block count.
    // 0x200001 is 2,097,153, one more than the 2,097,152 bytes of 2048 KiB.
    archive_internal::Put32(reinterpret_cast<uint8_t *>(bytes.data() + 20), 0x200001);
    mTree.Write("data/staging.qvarch", bytes);
    mLog.Clear();
    EXPECT_FALSE(Mount("data/staging.qvarch")->IsValid());
    EXPECT_TRUE(mLog.Contains("does not fit the staging buffer"));
}

// The size word is changed while the packed directory stays as it was, so the two no longer agree.
TEST_F(ArchiveTest, ADirectoryThatDoesNotInflateToItsSizeIsRefused) {
    const std::vector<SourceFile> files = {{"a.txt", "", TextBytes(100, 1)}};
    WriteSources(files);
    MountRoots();
    BuildOptions options;
    options.mode = 2;
    BuildWithEngine("dir.qvarch", files, options);
    std::string bytes = mTree.Read("data/dir.qvarch");
    // The directory size word sits after 12 words (one of them the only block's size) and the
    // table byte.
    const size_t sizeAt = 4 * 12 + 1;
    const uint32_t plainSize = Word(bytes, sizeAt);
    // One too many, where the stream ends before the stated size, and one too few, where the
    // stream still has a byte left. A reader that merely guards its buffer would accept the
    // second.
    for (uint32_t claimed : {plainSize + 1, plainSize - 1}) {
        std::string bad = bytes;
        archive_internal::Put32(reinterpret_cast<uint8_t *>(bad.data() + sizeAt), claimed);
        mLog.Clear();
        EXPECT_FALSE(MountBytes(bad));
        EXPECT_TRUE(mLog.Contains("does not inflate to")) << claimed;
    }
}

// --- The data size word against the entries ---------------------------------------------------

// The hex of a directory body with no folders and the given (name, offset, size) records.
std::string DirectoryHex(const std::vector<std::tuple<std::string, int32_t, int32_t>> &entries) {
    // The result goes into the raw_directory member of a recipe. The record ("a.txt", 0, 100)
    // becomes 05000000 612e747874 00000000 00000000 64000000, which is 21 bytes: the name and four
    // words.
    std::string body;
    auto put = [&body](int32_t value) {
        uint8_t word[4];
        archive_internal::Put32(word, static_cast<uint32_t>(value));
        body.append(reinterpret_cast<const char *>(word), 4);
    };
    // The folder count; with 0 the file count follows at once.
    put(0);
    put(static_cast<int32_t>(entries.size()));
    for (const auto &[name, offset, size] : entries) {
        put(static_cast<int32_t>(name.size()));
        body += name;
        put(0);
        put(offset);
        put(size);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // unsigned char, so that c >> 4 stays within 0..15; a signed char from 0x80 up would give a
    // negative index into the digits.
    for (unsigned char c : body) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The reader takes the furthest end of any entry and compares it with the data size word. Each
// case breaks that equality from one side: through an entry or through the word.
TEST_F(ArchiveTest, PlainEntriesThatDisagreeWithTheDataSizeAreRefused) {
    ARCHIVE_NEED_TOOL("python3");
    // Written back to back: a.txt 0..100, b.txt 100..150, c.txt 150..180; the data size is 180.
    const std::vector<SourceFile> files = {
        {"a.txt", "", TextBytes(100, 1)}, {"b.txt", "", TextBytes(50, 2)}, {"c.txt", "", TextBytes(30, 3)}};
    WriteSources(files);
    MountRoots();
    using Entries = std::vector<std::tuple<std::string, int32_t, int32_t>>;
    // The ends are 100, 150 and 180, so the last one meets the data size exactly.
    const Entries whole = {{"a.txt", 0, 100}, {"b.txt", 100, 50}, {"c.txt", 150, 30}};
    struct Case {
        // With c.txt moved to offset 0 its end is 30, and the furthest end is then the 150 of
        // b.txt. That entry lies wholly inside the data, so a plain range check would let it pass
        // and serve the bytes of a.txt.
        const char *label;
        Entries entries;
        int32_t dataSize; // -1: the size the writer computes from the data (180)
        const char *problem;
    } cases[] = {
        {"no entries", {}, -1, "the entries end at byte 0 of the data, which is 180 bytes"},
        {"an offset moved into another file", {{"a.txt", 0, 100}, {"b.txt", 100, 50}, {"c.txt", 0, 30}}, -1,
         "the entries end at byte 150 of the data, which is 180 bytes"},
        {"a size of 0", {{"a.txt", 0, 100}, {"b.txt", 100, 50}, {"c.txt", 150, 0}}, -1,
         "the entries end at byte 150 of the data, which is 180 bytes"},
        {"a size of 1", {{"a.txt", 0, 100}, {"b.txt", 100, 50}, {"c.txt", 150, 1}}, -1,
         "the entries end at byte 151 of the data, which is 180 bytes"},
        {"a data size past the entries", whole, 181, "the entries end at byte 180 of the data, which is 181 bytes"},
        {"a data size short of the entries", whole, 179, "the entries end at byte 180 of the data, which is 179 bytes"},
        {"a data size of 0", whole, 0, "the entries end at byte 180 of the data, which is 0 bytes"},
    };
    BuildOptions options;
    for (const Case &c : cases) {
        std::string extra = ", \"raw_directory\": \"" + DirectoryHex(c.entries) + "\"";
        // -1 leaves the member out, and the writer then computes the size itself; 0 is a real
        // value to be tested, so it cannot mean "not given".
        if (c.dataSize >= 0)
            extra += ", \"data_size\": " + std::to_string(c.dataSize);
        ASSERT_TRUE(BuildWithReference("data/bad.qvarch", files, options, 8, extra));
        mLog.Clear();
        QVArchive *archive = Mount("data/bad.qvarch");
        EXPECT_FALSE(archive->IsValid()) << c.label;
        EXPECT_TRUE(archive->IsUnreadableArchive()) << c.label;
        EXPECT_EQ(archive->GetFileCount(), 0) << c.label;
        EXPECT_EQ(ReadEntry(archive, "c.txt"), "<null>") << c.label;
        // The whole message is compared, including both numbers, so a refusal for some other
        // reason does not count.
        EXPECT_TRUE(mLog.Contains(std::string("is damaged (") + c.problem + "); it is mounted empty.")) << c.label;
        ForgetArchive(archive);
    }

    // The unaltered table mounts and serves each file's own bytes; so does one whose two first
    // entries trade places in the data (every entry inside, the last end equal to the size).
    for (const Entries &entries : {whole, Entries{{"a.txt", 50, 100}, {"b.txt", 0, 50}, {"c.txt", 150, 30}}}) {
        ASSERT_TRUE(BuildWithReference("data/good.qvarch", files, options, 8, ", \"raw_directory\": \"" + DirectoryHex(entries) + "\""));
        QVArchive *archive = Mount("data/good.qvarch");
        ASSERT_TRUE(archive->IsValid());
        EXPECT_EQ(archive->GetDataSize(), 180);
        // Only c.txt is read, because it has the same place in both tables; in the swapped one
        // a.txt covers bytes 50 to 150 and would not give its own content.
        EXPECT_EQ(ReadEntry(archive, "c.txt"), files[2].bytes);
        ForgetArchive(archive);
    }
    // Files of version 1 and 2 store no data size: their entries are held to the file alone.
    for (int version : {1, 2}) {
        // These are written without altering the directory or the size, so the test shows that the
        // equality is not demanded where there is no size word to compare.
        ASSERT_TRUE(BuildWithReference("data/old.qvarch", files, options, version));
        QVArchive *archive = Mount("data/old.qvarch");
        ASSERT_TRUE(archive->IsValid()) << version;
        EXPECT_EQ(ReadEntry(archive, "b.txt"), files[1].bytes);
        ForgetArchive(archive);
    }
}

// In block mode the data size is the sum of the stored block sizes, not the size of the files, and
// the reader checks it against the block table.
TEST_F(ArchiveTest, ADataSizeThatIsNotTheStoredBlocksIsRefused) {
    ARCHIVE_NEED_TOOL("python3");
    const std::vector<SourceFile> files = {{"a.txt", "", TextBytes(5000, 1)}, {"b.bin", "", RandomBytes(3000, 2)}};
    WriteSources(files);
    MountRoots();
    BuildOptions options;
    options.mode = 2;
    options.blockKB = 4;
    // Two blocks: the text deflates, the random bytes of the second do not (stored raw, 4096).
    ASSERT_TRUE(BuildWithReference("data/blocks.qvarch", files, options));
    QVArchive *good = Mount("data/blocks.qvarch");
    ASSERT_TRUE(good->IsValid());
    // Taken from the good archive, since the packed length of the text block is not known
    // beforehand.
    const int32_t stored = good->GetBlockSize(0) + good->GetBlockSize(1);
    EXPECT_EQ(good->GetDataSize(), stored);
    ForgetArchive(good);
    // One byte off on either side, 0, and 8192, which is what the two 4 KiB blocks hold once
    // inflated and so the value to expect from a mix-up of packed and plain sizes.
    for (int32_t claimed : {stored - 1, stored + 1, 0, 8192}) {
        ASSERT_TRUE(BuildWithReference("data/blocks.qvarch", files, options, 8, ", \"data_size\": " + std::to_string(claimed)));
        mLog.Clear();
        QVArchive *archive = Mount("data/blocks.qvarch");
        EXPECT_FALSE(archive->IsValid()) << claimed;
        // The message names the claimed size and the real sum, so the test also proves that the
        // reader added up the blocks correctly.
        EXPECT_TRUE(mLog.Contains("is damaged (the data size " + std::to_string(claimed) + " is not the " +
                                  std::to_string(stored) + " bytes of the stored blocks)"))
            << claimed;
        ForgetArchive(archive);
    }
}

// --- A directory is exactly its records ------------------------------------------------------

TEST_F(ArchiveTest, ADirectoryLargerThanItsRecordsIsRefusedBeforeItIsInflated) {
    // Stored directories that stand for far more than their records, each on one 64 KiB block:
    // what their size says is refused before it is inflated, when mounting and when a download is
    // checked: as damaged where the records contradict the size, as too costly where the size or
    // a count is past the directory's limits. None may cost gigabytes: the first is a file of
    // about 2 MB whose directory of 2,147,418,112 bytes holds one record and zeros.
    MountRoots();
    // A record is its name and four words, here 9 + 16 = 25 bytes, the 25 in the sizes below.
    const std::string small = Record("small.txt", 0, 14);
    constexpr int64_t kSixteenMiB = int64_t{16} << 20;
    // A body is head, then unit as often as it fits, then tail. In the third case 126,322,567
    // records of 17 bytes and 8 bytes of counts make exactly 2,147,483,647. In the 16 MiB case
    // 16,777,216 - 8 - 25 leaves the 16,777,183 bytes of the message. 60,000 folders stay below
    // the limit of 65,536, so the repeated name is what refuses them; four million are refused by
    // their count.
    struct Case {
        const char *label;
        std::string head, unit, tail; // the body: head, copies of unit, tail
        int64_t size;                 // the body's size, as its size word says
        const char *reason;
        bool tooCostly;
    } cases[] = {
        {"one record and zeros to 2 GiB", Words({0, 1}) + small, std::string(1, '\0'), "", 2147418112,
         "the directory is 2147418112 bytes, more than the 33554432 an archive may hold", true},
        {"one record and zeros to 1 GiB", Words({0, 1}) + small, std::string(1, '\0'), "", int64_t{1} << 30,
         "the directory is 1073741824 bytes, more than the 33554432 an archive may hold", true},
        {"a valid record repeated up to 2 GiB", Words({0, 126322567}), Record("a", 0, 0), "", INT32_MAX,
         "the directory is 2147483647 bytes, more than the 33554432 an archive may hold", true},
        {"one record and zeros to 16 MiB", Words({0, 1}) + small, std::string(1, '\0'), "", kSixteenMiB,
         "the directory holds 16777183 bytes past its records", false},
        {"500,000 records counted, one there, then zeros", Words({0, 500000}) + small, std::string(1, '\0'), "", kSixteenMiB,
         "file record 1 has an empty name", false},
        {"one record and 100 zeros", Words({0, 1}) + small, std::string(1, '\0'), "", 8 + 25 + 100,
         "the directory holds 100 bytes past its records", false},
        {"a name of 5000 bytes", Words({0, 2, 5000}) + std::string(5000, 'x') + Words({0, 0, 14}) + small, "", "",
         8 + 4 + 5000 + 12 + 25, "file record 0 has a name of 5000 bytes, more than the 4096 an archive may hold", true},
        {"the empty folder 60,000 times", Words({60000}), Words({0}), Words({1}) + small, 4 + 240000 + 4 + 25, "\" is listed twice",
         false},
        {"the empty folder four million times", Words({4000000}), Words({0}), Words({1}) + small, 4 + 16000000 + 4 + 25,
         "the directory lists 4000000 folders, more than the 65536 an archive may hold", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const int64_t plainSize = c.size;
        const int64_t repeated = plainSize - static_cast<int64_t>(c.head.size() + c.tail.size());
        // An empty unit means the body is head and tail alone; the test for it avoids a division
        // by zero.
        const int64_t count = c.unit.empty() ? 0 : repeated / static_cast<int64_t>(c.unit.size());
        // Makes sure that the units fill the stated size exactly, so the size word is true and the
        // refusal is not caused by a stream of the wrong length.
        ASSERT_EQ(count * static_cast<int64_t>(c.unit.size()), repeated);
        const std::string stored = DeflatedRepeat(c.head, c.unit, count, c.tail);
        const std::string bytes = DirectoryArchive(stored, plainSize);
        // Checked for the first case alone: deflate shrinks zeros about a thousand times, so
        // 2,147,418,112 bytes come to some 2.1 million.
        if (&c == &cases[0]) {
            EXPECT_NEAR(static_cast<double>(bytes.size()), 2.1e6, 0.1e6);
        }
        mTree.Write("data/hostile.qvarch", bytes);
        mLog.Clear();
        // The counter is static and keeps growing, so the cost of this case is the difference from
        // here.
        const uint64_t before = QVArchive::GetDirectoryBytesProduced();
        QVArchive *archive = Mount("data/hostile.qvarch");
        EXPECT_FALSE(archive->IsValid());
        EXPECT_EQ(archive->GetFileCount(), 0);
        EXPECT_TRUE(mLog.Contains(c.reason)) << c.reason;
        EXPECT_TRUE(mLog.Contains(c.tooCostly ? "is too costly to read (" : "is damaged ("));
        ForgetArchive(archive);
        String problem;
        // Check reads the file by its path without mounting it, and must give the same verdict and
        // the same reason as the mount.
        EXPECT_EQ(QVArchive::Check(String(mTree.Disk("data/hostile.qvarch").c_str()), problem),
                  c.tooCostly ? QVArchive::CheckResult::eTooCostly : QVArchive::CheckResult::eDamaged);
        EXPECT_NE(std::string(problem.c_str()).find(c.reason), std::string::npos) << problem.c_str();
        // The records before the refusal, and a window past them, are all that is inflated.
        EXPECT_LE(QVArchive::GetDirectoryBytesProduced() - before, 2 * (static_cast<uint64_t>(c.head.size()) + 5000 + 64 * 1024));
    }

    // The same directory stated at its records' size mounts, and so does one of 4096-byte names.
    for (const std::string &body : {Words({0, 1}) + small, Words({1, 0, 1}) + Record(std::string(4096, 'n'), 0, 14)}) {
        // No units and no tail, so the size word is the length of the body itself. The second body
        // also has one folder with an empty name, which is allowed once, and a name of just the
        // 4096 bytes permitted.
        mTree.Write("data/sound.qvarch", DirectoryArchive(DeflatedRepeat(body, "", 0), static_cast<int64_t>(body.size())));
        QVArchive *archive = Mount("data/sound.qvarch");
        EXPECT_TRUE(archive->IsValid());
        EXPECT_EQ(archive->GetFileCount(), 1);
        EXPECT_EQ(archive->GetEntry(0).mInfo.mSize, 14);
        ForgetArchive(archive);
    }
}

TEST_F(ArchiveTest, ADirectoryOfManyWindowsReadsBackPlainAndEnciphered) {
    // The stored directory is inflated a window (64 KiB) at a time and deciphered in 8-byte
    // groups as they arrive: 3000 names of 1 to 300 bytes (about 470 KB of directory) cross
    // many windows at every offset, and each still finds its own bytes.
    MountRoots();
    // The files are queued by plain pointer and used by both passes below, so this vector has to
    // outlive the two builds.
    std::vector<std::unique_ptr<FileMemory>> files;
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        // The number in front keeps the names distinct. As 37 and 300 have no common factor, the
        // padding takes each length from 0 to 299 ten times over the 3000 files; for i = 9 it is
        // 333 % 300 = 33.
        std::string name = std::to_string(i) + "_";
        name += std::string(static_cast<size_t>((i * 37) % 300), static_cast<char>('a' + i % 26));
        names.push_back(name);
        files.emplace_back(new FileMemory());
        files.back()->SetName(String(name.c_str()));
        const std::string bytes = "file " + std::to_string(i);
        files.back()->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "enciphered" : "plain");
        // A builder for each pass, local to the loop, so nothing of the plain archive is carried
        // into the enciphered one.
        QVArchive built;
        built.SetArchivePath(mTree.Folder("data") + "many.qvarch");
        built.SetDataMode(2);
        built.SetEncrypted(encrypted);
        for (auto &file : files)
            ASSERT_TRUE(built.QueueOpenFile(file.get(), false));
        ASSERT_TRUE(built.BuildFromQueue(nullptr));
        QVArchive *archive = Mount("data/many.qvarch");
        ASSERT_TRUE(archive->IsValid());
        ASSERT_EQ(archive->GetFileCount(), 3000);
        // Every seventh name, 429 of them, spreads the reads over the whole directory without
        // opening all 3000. The content names its index, so a record matched to the wrong bytes is
        // noticed.
        for (size_t i = 0; i < names.size(); i += 7)
            EXPECT_EQ(ReadEntry(archive, names[i]), "file " + std::to_string(i)) << names[i];
        // The same path is written again in the enciphered pass, so the mounted archive is let go
        // first.
        ForgetArchive(archive);
    }
}

} // namespace
