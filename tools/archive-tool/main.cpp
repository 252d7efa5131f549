// archive-tool: builds a ".qvarch" archive from a folder with the engine's own builder, and lists
// or extracts one. Tests and the demo game make their packed data with it.
//
//   archive-tool build FOLDER ARCHIVE [--mode 1|2] [--block-kb N] [--encrypt] [--code-table]
//                                     [--strip-debug] [--strip-tracks]
//   archive-tool list ARCHIVE
//   archive-tool extract ARCHIVE FOLDER
//
// Every file below FOLDER is added in the byte order of its relative path; its folder (relative
// to FOLDER, which stands as the game data folder) is recorded in the archive. The code table,
// when asked for, holds the name hash of every file once.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Core/Bits/HuffmanTable.h"
#include "Core/File/FileInterface.h"
#include "Core/Symbol.h"
#include "Platform/File/PlatformFolder.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
    std::fprintf(stderr, "usage: archive-tool build FOLDER ARCHIVE [--mode 1|2] [--block-kb N] [--encrypt] [--code-table]\n"
                         "                                      [--strip-debug] [--strip-tracks]\n"
                         "       archive-tool list ARCHIVE\n"
                         "       archive-tool extract ARCHIVE FOLDER\n");
    return 2;
}

// The engine's name of a folder: its absolute path followed by '\\'.
String EngineFolder(const fs::path &folder) {
    std::string text = fs::absolute(folder).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return String((text + "\\").c_str());
}

// The file system the tool works in: a Tool root for temporary files, and the folders it reads
// and writes mounted in the search list.
struct Workspace {
    FileSysBase fileSystem;
    std::string toolPath;
    std::vector<std::unique_ptr<DirectoryWin32>> folders;

    Workspace() {
        char pattern[] = "/tmp/archive-tool-XXXXXX";
        const char *made = mkdtemp(pattern);
        toolPath = made != nullptr ? made : "/tmp";
        DirectoryWin32 *tool = Mount(toolPath, false, false);
        fileSystem.SetRootDirectory(FileSysBase::eRootTool, tool);
    }
    ~Workspace() {
        for (auto &folder : folders)
            fileSystem.RemoveDirectoryA(folder.get());
        fileSystem.ClearRoots();
        folders.clear();
        PlatformFolder::RemoveTree(toolPath.c_str());
    }
    DirectoryWin32 *Mount(const fs::path &path, bool scan, bool search) {
        folders.emplace_back(new DirectoryWin32());
        folders.back()->Initialize(EngineFolder(path), scan, 0);
        if (search)
            fileSystem.AddDirectory(folders.back().get(), false);
        return folders.back().get();
    }
};

int Build(int argc, char **argv) {
    if (argc < 4)
        return Usage();
    // Absolute before anything mounts: the file system may change the working folder.
    const fs::path source = fs::absolute(argv[2]), target = fs::absolute(argv[3]);
    int mode = 1, blockKB = 64;
    bool encrypt = false, codeTable = false, stripDebug = false, stripTracks = false;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--mode" && i + 1 < argc)
            mode = std::atoi(argv[++i]);
        else if (option == "--block-kb" && i + 1 < argc)
            blockKB = std::atoi(argv[++i]);
        else if (option == "--encrypt")
            encrypt = true;
        else if (option == "--code-table")
            codeTable = true;
        else if (option == "--strip-debug")
            stripDebug = true;
        else if (option == "--strip-tracks")
            stripTracks = true;
        else
            return Usage();
    }
    if ((mode != 1 && mode != 2) || blockKB < 1 || blockKB > QVArchive::kMaxBlockSizeKB || !fs::is_directory(source)) {
        std::fprintf(stderr, "archive-tool: bad folder or option\n");
        return 2;
    }
    std::error_code error;
    fs::create_directories(fs::absolute(target).parent_path(), error);

    Workspace workspace;
    DirectoryWin32 *data = workspace.Mount(source, true, true);
    workspace.fileSystem.SetRootDirectory(FileSysBase::eRootGameData, data);
    if (EngineFolder(fs::absolute(target).parent_path()) != data->GetName())
        workspace.Mount(fs::absolute(target).parent_path(), false, true);

    std::vector<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(source))
        if (entry.is_regular_file())
            files.push_back(fs::relative(entry.path(), source).generic_string());
    std::sort(files.begin(), files.end());

    QVArchive archive;
    archive.SetArchivePath(EngineFolder(fs::absolute(target).parent_path()) + target.filename().string().c_str());
    archive.SetDataMode(mode);
    archive.SetBlockSizeKB(blockKB);
    archive.SetEncrypted(encrypt);
    archive.SetStripped(stripDebug, stripTracks);
    HuffmanTable *table = codeTable ? new HuffmanTable() : nullptr;
    for (const std::string &relative : files) {
        const size_t cut = relative.find_last_of('/');
        std::string folder = cut == std::string::npos ? "" : relative.substr(0, cut + 1);
        for (char &c : folder)
            if (c == '/')
                c = '\\';
        const String folderPath = data->GetName() + folder.c_str();
        const String bare = relative.substr(cut == std::string::npos ? 0 : cut + 1).c_str();
        archive.QueueFile(folderPath + bare, folderPath, true);
        if (table != nullptr)
            table->AddKey(Symbol(bare).GetCRC());
    }
    if (table != nullptr) {
        table->Build();
        archive.SetHuffmanTable(table);
    }
    if (!archive.BuildFromQueue(nullptr)) {
        std::fprintf(stderr, "archive-tool: building %s failed\n", target.string().c_str());
        return 1;
    }
    std::printf("%s: %d files, data mode %d\n", target.string().c_str(), archive.GetFileCount(), mode);
    return 0;
}

// Mounts an archive for reading; null (with a message) when it is damaged or missing.
QVArchive *Open(Workspace &workspace, const fs::path &path) {
    workspace.Mount(fs::absolute(path).parent_path(), false, true);
    QVArchive *archive = new QVArchive();
    archive->ReadHeader(EngineFolder(fs::absolute(path).parent_path()) + path.filename().string().c_str());
    if (!archive->IsValid()) {
        std::fprintf(stderr, "archive-tool: %s is not a readable archive\n", path.string().c_str());
        delete archive;
        return nullptr;
    }
    return archive;
}

int ListArchive(int argc, char **argv) {
    if (argc != 3)
        return Usage();
    Workspace workspace;
    std::unique_ptr<QVArchive> archive(Open(workspace, fs::absolute(argv[2])));
    if (!archive)
        return 1;
    std::printf("data mode %d, block size %d KiB, %d blocks, data size %d, %s, %s\n", archive->GetDataMode(), archive->GetBlockSizeKB(),
                archive->GetBlockCount(), archive->GetDataSize(), archive->IsEncrypted() ? "enciphered" : "plain",
                archive->GetHuffmanTable() != nullptr ? "code table" : "no code table");
    for (const String &folder : archive->GetFolders())
        std::printf("folder %s\n", folder.c_str());
    for (int32_t i = 0; i < archive->GetFileCount(); ++i) {
        const QVArchive::FileEntry &entry = archive->GetEntry(i);
        std::printf("%10d %10d %s\n", entry.mInfo.mOffset, entry.mInfo.mSize, entry.mpName);
    }
    return 0;
}

// Archives hold bare file names; a damaged or hostile one could name a path that leads out of
// the folder being extracted into.
bool IsBareName(const char *name) {
    const std::string text = name;
    return !text.empty() && text != "." && text != ".." && text.find_first_of("/\\") == std::string::npos;
}

int Extract(int argc, char **argv) {
    if (argc != 4)
        return Usage();
    Workspace workspace;
    const fs::path out = fs::absolute(argv[3]);
    std::unique_ptr<QVArchive> archive(Open(workspace, fs::absolute(argv[2])));
    if (!archive)
        return 1;
    fs::create_directories(out);
    int failures = 0;
    for (int32_t i = 0; i < archive->GetFileCount(); ++i) {
        const char *name = archive->GetEntry(i).mpName;
        if (i > 0 && std::strcmp(name, archive->GetEntry(i - 1).mpName) == 0) {
            std::fprintf(stderr, "archive-tool: a second \"%s\" is left out\n", name);
            continue;
        }
        if (!IsBareName(name)) {
            std::fprintf(stderr, "archive-tool: \"%s\" is not a bare file name; it is left out\n", name);
            ++failures;
            continue;
        }
        FileInterface *file = archive->OpenFile(name, FileInterface::eModeRead);
        std::vector<char> bytes(file != nullptr ? static_cast<size_t>(file->GetSize()) : 0);
        const bool read = file != nullptr && (bytes.empty() || file->Read(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size());
        if (file != nullptr)
            archive->CloseFile(file);
        std::FILE *disk = read ? std::fopen((out / name).string().c_str(), "wb") : nullptr;
        if (disk == nullptr || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), disk) != bytes.size())) {
            std::fprintf(stderr, "archive-tool: \"%s\" could not be extracted\n", name);
            ++failures;
        }
        if (disk != nullptr)
            std::fclose(disk);
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    if (command == "build")
        return Build(argc, argv);
    if (command == "list")
        return ListArchive(argc, argv);
    if (command == "extract")
        return Extract(argc, argv);
    return Usage();
}
