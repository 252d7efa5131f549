// Fixtures of the archive tests: a file system with a Game Data folder ("data", scanned, in the
// search list) and a Tool folder ("tool") on a temporary tree, the engine's builder driven from
// a list of files, the independent Python reference writer, and small byte helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core/Bits/HuffmanTable.h"
#include "Core/File/FileInterface.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/FileSystemFixtures.h"

namespace archive_test {

using filesystem_test::ConsoleRecorder;
using filesystem_test::TempTree;

// The shell's exit status is the answer: 0 when the command is found, anything else when it is
// not. The output goes to /dev/null so that a probe leaves nothing in the test log.
inline bool HaveTool(const char *command) {
    return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, and that
// has to be the test body. The argument must be a string literal, since it is joined to the
// literals around it.
#define ARCHIVE_NEED_TOOL(tool)                                                                            \
    do {                                                                                                   \
        if (!archive_test::HaveTool(tool))                                                                 \
            GTEST_SKIP() << "'" tool "' is not installed (tools/packages.txt installs it for CI)";         \
    } while (0)

// Debian's interpreter when present (a version manager's shim is slow to start), else the one
// on the path.
inline std::string Python() { return std::system("test -x /usr/bin/python3") == 0 ? "/usr/bin/python3" : "python3"; }

inline std::string ReferenceScript() { return std::string(ENGINE_SOURCE_DIR) + "/tests/Resource/Archive/reference_archive.py"; }

// Bytes that deflate well (text-like) or not at all (random).
inline std::string TextBytes(size_t n, unsigned seed) {
    // Eight words to match the draw modulo 8 below; a longer or shorter list needs that number
    // changed too. The constant repetition is what makes the text deflate.
    static const char *const words[] = {"scene ", "agent ", "chore ", "dialog ", "walk ", "the ", "light ", "prop\n"};
    // std::mt19937 gives the same sequence for a seed on every standard library, so n and seed
    // alone fix the bytes.
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < n)
        out += words[random() % 8];
    // The loop ends at or past n, so the last word may be cut short; n = 0 gives an empty string.
    out.resize(n);
    return out;
}
inline std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char &c : out)
        c = static_cast<char>(random());
    return out;
}

inline std::string Quote(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// One file of an archive: its bare name, its place below the data folder and its bytes.
struct SourceFile {
    std::string name;
    std::string folder; // relative to "data/", ending in '/' or empty
    std::string bytes;
};

// Both builders take the same options, which is what makes their two outputs comparable.
struct BuildOptions {
    // 1 stores the files back to back as they are; 2 cuts the joined data into blocks that are
    // deflated one by one.
    int mode = 1;
    int blockKB = 64;
    bool encrypted = false;
    bool debugStripped = false;
    bool trackStripped = false;
    std::vector<std::pair<uint64_t, uint32_t>> table; // code table leaves; empty: no table
    // Decides alone whether a table is written: the leaves above are ignored while it is false, so
    // a test may fill them in for each of its cases.
    bool withTable = false;
};

// Owns the archives that its helpers return: BuildWithEngine and Mount hand out plain pointers
// that stay valid until ForgetArchive or the end of the test. A test usually calls WriteSources,
// then MountRoots, then builds and mounts.
class ArchiveTest : public ::testing::Test {
protected:
    ArchiveTest() : mWorking(PlatformFolder::GetCurrentDirectory()) {
        mTree.MakeFolder("tool");
        mTree.MakeFolder("data");
        // The save game size is static, shared by the whole test process. It is set here and again
        // in the destructor so that no test sees or leaves behind a changed value.
        QVArchive::SetSaveGameSize(QVArchive::kDefaultSaveGameSize);
    }
    ~ArchiveTest() override {
        // The archives go first, while the two directories still exist, and the working directory
        // is put back last.
        mArchives.clear();
        mData.reset();
        mTool.reset();
        QVArchive::SetSaveGameSize(QVArchive::kDefaultSaveGameSize);
        PlatformFolder::ChangeDirectory(mWorking.c_str());
    }

    // Mounts the roots; call after the source files exist (folders are scanned once).
    void MountRoots() {
        mTool.reset(new DirectoryWin32());
        mTool->Initialize(mTree.Folder("tool"), false, 0);
        mFileSystem.SetRootDirectory(FileSysBase::eRootTool, mTool.get());
        mData.reset(new DirectoryWin32());
        mData->Initialize(mTree.Folder("data"), true, 2);
        mFileSystem.SetRootDirectory(FileSysBase::eRootGameData, mData.get());
        mFileSystem.AddDirectory(mData.get(), true);
    }

    void WriteSources(const std::vector<SourceFile> &files) {
        for (const SourceFile &f : files)
            mTree.Write("data/" + f.folder + f.name, f.bytes);
    }

    // Builds data/<archive> from the sources with the engine's builder.
    QVArchive *BuildWithEngine(const std::string &archive, const std::vector<SourceFile> &files, const BuildOptions &options) {
        QVArchive *built = new QVArchive();
        // The fixture owns the archive from here on, so a failed expectation further down leaks
        // nothing.
        mArchives.emplace_back(built);
        std::string relative = archive;
        for (char &c : relative)
            if (c == '/')
                c = '\\';
        // The folder string already ends in its separator, so the relative path is appended
        // directly.
        built->SetArchivePath(String((std::string(mTree.Folder("data").c_str()) + relative).c_str()));
        built->SetDataMode(options.mode);
        built->SetBlockSizeKB(options.blockKB);
        built->SetEncrypted(options.encrypted);
        built->SetStripped(options.debugStripped, options.trackStripped);
        if (options.withTable) {
            HuffmanTable *table = new HuffmanTable();
            for (auto [key, frequency] : options.table)
                table->AddKey(key, frequency);
            // Every leaf has to be added before the table is built, and the table is built before
            // the archive gets it.
            table->Build();
            built->SetHuffmanTable(table);
        }
        // Files are queued in the order of the vector, the same order in which BuildWithReference
        // lists them; the byte comparison of the two archives rests on that.
        for (const SourceFile &f : files) {
            std::string relative = f.folder;
            for (char &c : relative)
                if (c == '/')
                    c = '\\';
            const std::string folder = std::string(mTree.Folder("data").c_str()) + relative;
            // EXPECT and not ASSERT, because gtest's ASSERT macros can stand only in functions
            // that return void.
            EXPECT_TRUE(built->QueueFile(String((folder + f.name).c_str()), String(folder.c_str()), true));
        }
        EXPECT_TRUE(built->BuildFromQueue(nullptr));
        return built;
    }

    // Writes data/<archive> with the Python reference writer; `extra` adds JSON members.
    bool BuildWithReference(const std::string &archive, const std::vector<SourceFile> &files, const BuildOptions &options,
                            int version = 8, const std::string &extra = "") {
        std::string json = "{\"version\": " + std::to_string(version) + ", \"mode\": " + std::to_string(options.mode) +
                           ", \"block_kb\": " + std::to_string(options.blockKB) +
                           ", \"encrypted\": " + (options.encrypted ? "1" : "0") +
                           ", \"debug_stripped\": " + (options.debugStripped ? "1" : "0") +
                           ", \"track_stripped\": " + (options.trackStripped ? "1" : "0") + ", \"table\": ";
        if (options.withTable) {
            json += "[";
            for (size_t i = 0; i < options.table.size(); ++i)
                json += (i ? ", [" : "[") + std::to_string(options.table[i].first) + ", " + std::to_string(options.table[i].second) + "]";
            json += "]";
        } else {
            json += "null";
        }
        json += ", \"folders\": [";
        // One folder for each file, in file order and with repeats: the sample files send
        // "scenes\" once for each file that lies directly in it.
        std::vector<std::string> folders;
        for (const SourceFile &f : files) {
            std::string folder = f.folder;
            for (char &c : folder)
                if (c == '/')
                    c = '\\';
            folders.push_back(folder);
        }
        for (size_t i = 0; i < folders.size(); ++i)
            json += (i ? ", " : "") + Quote(folders[i]);
        json += "], \"files\": [";
        for (size_t i = 0; i < files.size(); ++i)
            json += std::string(i ? ", " : "") + "{\"name\": " + Quote(files[i].name) +
                    ", \"source\": " + Quote(mTree.Disk("data/" + files[i].folder + files[i].name)) + "}";
        // The extra members follow the closed file list directly, so a non-empty value has to
        // start with a comma.
        json += "]" + extra + "}";
        mTree.Write("recipe.json", json);
        // The output path is taken from the root of the tree, not from the data folder as in
        // BuildWithEngine; callers that want the archive beside the sources pass "data/..."
        // themselves.
        const std::string command = Python() + " " + ReferenceScript() + " " + mTree.Disk("recipe.json") + " " + mTree.Disk(archive);
        return std::system(command.c_str()) == 0;
    }

    // Mounts an archive file by its path below the tree.
    QVArchive *Mount(const std::string &relative) {
        QVArchive *archive = new QVArchive();
        mArchives.emplace_back(archive);
        std::string path = std::string(mTree.Folder("").c_str());
        path.pop_back();
        path += "/" + relative;
        const size_t cut = path.find_last_of('/');
        // Just the last separator becomes a backslash, so a path ending in data/a.qvarch is handed
        // over as data\a.qvarch.
        path[cut] = '\\';
        archive->ReadHeader(String(path.c_str()));
        return archive;
    }

    // The whole content of an archived file, or "<null>".
    static std::string ReadEntry(QVArchive *archive, const std::string &name) {
        FileInterface *file = archive->OpenFile(String(name.c_str()), FileInterface::eModeRead);
        if (file == nullptr)
            return "<null>";
        std::string bytes(static_cast<size_t>(file->GetSize()), '\0');
        // The size is the one the entry claims; a read that brings less is reported as a text such
        // as "<short 12>", which then fails the caller's comparison and shows the count.
        const uint32_t got = file->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
        archive->CloseFile(file);
        if (got != bytes.size())
            return "<short " + std::to_string(got) + ">";
        return bytes;
    }

    // Destroys the archive at once, so the caller's pointer is dead afterwards. The slot stays in
    // the vector as null. Loops that write one file name again and again call this before the next
    // round.
    void ForgetArchive(QVArchive *archive) {
        for (auto &owned : mArchives)
            if (owned.get() == archive)
                owned.reset();
    }

    // Declared first, so the working directory is noted before any other member is constructed.
    std::string mWorking;
    ConsoleRecorder mLog;
    TempTree mTree;
    FileSysBase mFileSystem;
    std::unique_ptr<DirectoryWin32> mTool;
    std::unique_ptr<DirectoryWin32> mData;
    std::vector<std::unique_ptr<QVArchive>> mArchives;
};

} // namespace archive_test
