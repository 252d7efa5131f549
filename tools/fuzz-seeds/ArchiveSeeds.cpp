// Seeds of the archive targets. archive_header takes whole archives made by the engine's builder
// (plain and in deflated blocks, enciphered, with a code table, stripped), the directory bodies
// of such archives for the forms that put a header of the target's own in front, and masks over
// the target's own archive; archive_read takes its own archives, so its seeds choose an archive,
// a piece size and a few damaged bytes; archive_check takes whole archive files, our builder's
// rewritten to every header version, in both data modes and block sizes from 1 to 2048 KiB, and a
// few of them damaged.
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Bits/HuffmanTable.h"
#include "Core/JobManager.h"
#include "Core/Symbol.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

namespace {

struct Source {
    const char *mName;
    const char *mFolder; // below the game data root, "" or ending in '\\'
    std::string mBytes;
};

std::vector<Source> Sources(int which) {
    std::string text;
    for (int i = 0; text.size() < 2600; ++i)
        text += "line " + std::to_string(i) + " of a text kept in the archive\n";
    std::string binary;
    uint32_t state = 0x1234567u;
    for (int i = 0; i < 700; ++i) {
        state = state * 1664525u + 1013904223u;
        binary.push_back(static_cast<char>(state >> 24));
    }
    switch (which) {
    case 0: return {};
    case 1: return {{"boot.lua", "", "print('boot')\nreturn 1\n"}};
    case 3: {
        // 600 names of 250 bytes that deflate little: a directory of several 64 KiB windows,
        // stored (deflated) in more than one.
        static std::vector<std::string> names;
        if (names.empty()) {
            uint32_t bits = 0x9e3779b9u;
            for (int i = 0; i < 600; ++i) {
                std::string name = std::to_string(1000 + i) + "_";
                while (name.size() < 246) {
                    bits = bits * 1664525u + 1013904223u;
                    name += "0123456789abcdef"[bits >> 28];
                }
                names.push_back(name + ".dat");
            }
        }
        std::vector<Source> many;
        for (const std::string &name : names)
            many.push_back({name.c_str(), "many\\", name.substr(0, 3)});
        return many;
    }
    default:
        return {{"boot.lua", "", "print('boot')\nreturn 1\n"},
                {"noise.bin", "data\\", binary},
                {"readme.txt", "", text},
                {"small.prop", "props\\", std::string("\0\1\2\3", 4)},
                {"empty.txt", "data\\", ""}};
    }
}

struct Options {
    const char *mName;
    int mSources, mMode, mBlockKB;
    bool mEncrypted, mCodeTable, mDebugStripped, mTrackStripped;
};

// Builds the archive "M:\\seed.qvarch" of the sources with the engine's builder and answers its
// bytes.
std::string Build(const std::vector<Source> &sources, const Options &o) {
    metastream_test::MemoryDirectory &dir = Files().mDirectory;
    QVArchive archive;
    archive.SetArchivePath("M:\\seed.qvarch");
    archive.SetDataMode(o.mMode);
    archive.SetBlockSizeKB(o.mBlockKB);
    archive.SetEncrypted(o.mEncrypted);
    archive.SetStripped(o.mDebugStripped, o.mTrackStripped);
    HuffmanTable *table = o.mCodeTable ? new HuffmanTable() : nullptr;
    for (const Source &s : sources) {
        dir.Put(s.mName, s.mBytes);
        archive.QueueFile(String("M:\\") + s.mName, String("M:\\") + s.mFolder, true);
        if (table != nullptr)
            table->AddKey(Symbol(s.mName).GetCRC());
    }
    if (table != nullptr) {
        table->Build();
        archive.SetHuffmanTable(table);
    }
    if (!archive.BuildFromQueue(nullptr))
        Fail(std::string("building the archive ") + o.mName + " failed");
    for (const Source &s : sources)
        dir.DeleteFile(s.mName);
    const std::string bytes = dir.Get("seed.qvarch");
    dir.DeleteFile("seed.qvarch");
    return bytes;
}

uint32_t Word(const std::string &bytes, size_t at) {
    if (at + 4 > bytes.size())
        Fail("an archive ends inside its header");
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
           static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// The directory body of a plain, unenciphered archive without a code table: after the five
// leading words, the six words behind them, the table byte and the body's size.
std::string DirectoryBody(const std::string &archive) {
    if (Word(archive, 0) != 8 || Word(archive, 4) != 0 || Word(archive, 12) != 1 || Word(archive, 16) != 0 ||
        archive.size() < 45 || archive[44] != 0)
        Fail("an archive has another header layout than expected");
    const uint32_t size = Word(archive, 45);
    if (49 + static_cast<size_t>(size) > archive.size())
        Fail("an archive's directory runs past its end");
    return archive.substr(49, size);
}

// Our builder's version-8 archive with the header another version writes: the fields that
// version has, in their order, and the directory stored deflated only from version 6 on in data
// mode 2 (plain before, still enciphered when the archive is). The data section stays as it is.
std::string Rehead(const std::string &archive, uint32_t version) {
    size_t at = 0;
    auto next = [&] {
        const uint32_t word = Word(archive, at);
        at += 4;
        return word;
    };
    if (next() != 8)
        Fail("the builder wrote another version than 8");
    const uint32_t encrypted = next(), reservedA = next(), mode = next(), count = next();
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < count; ++i)
        sizes.push_back(next());
    const uint32_t dataSize = next(), reservedB = next(), reservedC = next(), debug = next(), track = next(), blockKB = next();
    const size_t tableAt = at;
    if (at >= archive.size())
        Fail("an archive ends inside its header");
    if (archive[at++] != 0)
        at += 12 * static_cast<size_t>(next());
    const std::string table = archive.substr(tableAt, at - tableAt);
    const uint32_t plainSize = next();
    std::string body, stored;
    if (mode == 2) {
        const uint32_t storedSize = next();
        stored = archive.substr(at - 4, 4 + static_cast<size_t>(storedSize));
        body.assign(plainSize, '\0');
        uint32_t produced = 0;
        if (at + storedSize > archive.size() ||
            !JobManager_Async::Inflate(archive.data() + at, storedSize, body.data(), plainSize, &produced) || produced != plainSize)
            Fail("an archive's directory does not inflate");
        at += storedSize;
    } else {
        body = archive.substr(at, plainSize);
        at += plainSize;
    }
    if (version < 3 && mode != 1)
        Fail("versions before 3 store no data mode");
    if (version < 7 && mode == 2 && blockKB != 64)
        Fail("versions before 7 store no block size: their blocks are 64 KiB");
    std::string out;
    auto put = [&out](uint32_t word) {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<char>(word >> shift));
    };
    put(version);
    put(encrypted);
    if (version >= 2)
        put(reservedA);
    if (version >= 3) {
        put(mode);
        put(count);
        for (uint32_t size : sizes)
            put(size);
        put(dataSize);
    }
    if (version >= 4) {
        put(reservedB);
        put(reservedC);
    }
    if (version >= 5) {
        put(debug);
        put(track);
    }
    if (version >= 7)
        put(blockKB);
    if (version >= 8)
        out += table;
    put(plainSize);
    out += version >= 6 && mode == 2 ? stored : body;
    return out + archive.substr(at);
}

} // namespace

std::string BuildArchive(const std::vector<ArchivedFile> &files, int mode, int blockKB, bool encrypted) {
    Files().mFileSystem.SetRootDirectory(FileSysBase::eRootTool, &Files().mDirectory);
    std::vector<Source> sources;
    for (const ArchivedFile &file : files)
        sources.push_back(Source{file.mName.c_str(), file.mFolder.c_str(), file.mBytes});
    return Build(sources, Options{"startup", 0, mode, blockKB, encrypted, false, false, false});
}

void ArchiveSeeds() {
    Files().mFileSystem.SetRootDirectory(FileSysBase::eRootTool, &Files().mDirectory);
    const Options options[] = {
        {"plain", 2, 1, 64, false, false, false, false},
        {"plain-one", 1, 1, 64, false, false, false, false},
        {"plain-empty", 0, 1, 64, false, false, false, false},
        {"blocks-1k", 2, 2, 1, false, false, false, false},
        {"blocks-4k-enciphered", 2, 2, 4, true, false, false, false},
        {"plain-enciphered-table", 2, 1, 64, true, true, false, false},
        {"blocks-table-stripped", 2, 2, 2, false, true, true, true},
        {"blocks-empty", 0, 2, 1, false, false, false, false},
    };
    for (const Options &o : options) {
        const std::string archive = Build(Sources(o.mSources), o);
        // Choice 0: the bytes are the whole archive.
        Put("archive_header", std::string("whole-") + o.mName, std::string(1, '\0') + archive);
        // Choices 1 and 2: the directory body behind the target's plain or deflated header.
        if (o.mMode == 1 && !o.mEncrypted && !o.mCodeTable) {
            const std::string body = DirectoryBody(archive);
            Put("archive_header", std::string("body-") + o.mName, std::string(1, '\1') + body);
            Put("archive_header", std::string("body-deflated-") + o.mName, std::string(1, '\2') + body);
        }
    }
    // Choice 3: masks over the target's own archive: none, and one flipping bits of the
    // encryption flag, the data mode, the block count and the first block size.
    Put("archive_header", "mask-none", std::string(1, '\3'));
    for (size_t at : {4, 12, 16, 20, 48}) {
        std::string mask(at + 1, '\0');
        mask[at] = '\x01';
        Put("archive_header", "mask-" + std::to_string(at), std::string(1, '\3') + mask);
    }

    // archive_read: [0] which archive, [1] where damage starts, [2] piece size, then the bytes
    // XORed over the archive. Undamaged reads in three piece sizes, then damage in the header,
    // the directory and the data.
    for (int which = 0; which < 3; ++which) {
        for (int piece : {0, 10, 255})
            Put("archive_read", "clean-" + std::to_string(which) + "-" + std::to_string(piece),
                std::string(1, static_cast<char>(which)) + '\0' + static_cast<char>(piece));
        for (int at : {0, 2, 40, 200}) {
            std::string input(1, static_cast<char>(which));
            input.push_back(static_cast<char>(at));
            input.push_back('\x05');
            input += std::string("\x00\x00\x00\x00\x10\x00\x00\x80", 8);
            Put("archive_read", "damaged-" + std::to_string(which) + "-" + std::to_string(at), input);
        }
    }

    // archive_check: whole archive files of every header version. Versions 1 and 2 store no data
    // mode (plain data only), versions 3 to 6 no block size (64 KiB blocks), versions before 8 no
    // code table; version 9 is read like version 8.
    struct Check {
        uint32_t mVersion;
        Options mOptions;
    };
    std::vector<Check> checks;
    for (uint32_t version = 1; version <= 9; ++version) {
        checks.push_back({version, {"plain", 2, 1, 64, false, version >= 8, version >= 5, false}});
        if (version >= 3)
            checks.push_back({version, {"blocks-64k", 2, 2, 64, version == 5, false, false, version >= 5}});
    }
    for (int blockKB : {1, 2, 4, 8, 16, 32, 128, 256, 512, 1024, 2048})
        checks.push_back({8, {"blocks", 2, 2, blockKB, blockKB == 4, false, false, false}});
    for (int blockKB : {1, 2048}) {
        checks.push_back({7, {"blocks", 2, 2, blockKB, false, false, true, true}});
        checks.push_back({9, {"blocks", 2, 2, blockKB, false, blockKB == 1, false, false}});
    }
    checks.push_back({1, {"plain-empty", 0, 1, 64, false, false, false, false}});
    checks.push_back({2, {"plain-enciphered", 2, 1, 64, true, false, false, false}});
    checks.push_back({6, {"blocks-64k-enciphered", 2, 2, 64, true, false, false, false}});
    checks.push_back({8, {"blocks-empty", 0, 2, 2048, false, false, false, false}});
    checks.push_back({8, {"blocks-one", 1, 2, 2048, false, false, false, false}});
    checks.push_back({8, {"plain-many-names", 3, 1, 64, false, false, false, false}});
    checks.push_back({8, {"blocks-many-names", 3, 2, 64, false, false, false, false}});
    for (const Check &c : checks) {
        const Options &o = c.mOptions;
        std::string name = std::string("v").append(std::to_string(c.mVersion)).append("-").append(o.mName);
        if (std::string(o.mName) == "blocks")
            name.append("-").append(std::to_string(o.mBlockKB)).append("k");
        if (o.mEncrypted && std::string(o.mName).find("enciphered") == std::string::npos)
            name += "-enciphered";
        const std::string archive = Rehead(Build(Sources(o.mSources), o), c.mVersion);
        Put("archive_check", name, archive);
    }
    // Damaged: a byte of the last block's stored bytes changed, and the last block cut.
    const std::string blocks = Rehead(Build(Sources(2), Options{"", 2, 2, 1, false, false, false, false}), 8);
    std::string damaged = blocks;
    damaged[damaged.size() - 40] = static_cast<char>(damaged[damaged.size() - 40] ^ 0x55);
    Put("archive_check", "v8-blocks-1k-damaged-block", damaged);
    Put("archive_check", "v8-blocks-1k-cut", blocks.substr(0, blocks.size() - 1));
    // Damaged directory words that a reader must call damaged, not too costly: the first folder
    // name's length with bit 16 flipped (past what is left of the directory), and a deflated
    // directory said to be 40 MiB (past what its stored bytes can inflate to).
    const std::string plain = Build(Sources(2), Options{"", 2, 1, 64, false, false, false, false});
    DirectoryBody(plain); // the layout: the body starts at byte 49, its first folder's length at 53
    std::string flipped = plain;
    flipped[55] = static_cast<char>(flipped[55] ^ 1);
    Put("archive_check", "v8-plain-folder-length-flipped", flipped);
    if (Word(blocks, 0) != 8 || Word(blocks, 4) != 0 || Word(blocks, 12) != 2)
        Fail("the block archive has another header layout than expected");
    const size_t sizeAt = 4 * (11 + static_cast<size_t>(Word(blocks, 16))) + 1; // after the words and the table byte
    if (blocks[sizeAt - 1] != 0)
        Fail("the block archive has a code table");
    std::string overstated = blocks;
    for (int shift = 0; shift < 32; shift += 8)
        overstated[sizeAt + static_cast<size_t>(shift / 8)] = static_cast<char>((40u << 20) >> shift);
    Put("archive_check", "v8-blocks-1k-directory-size-overstated", overstated);
}

} // namespace fuzz_seeds
