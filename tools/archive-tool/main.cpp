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
// when asked for, holds the name hash of every file once. The archive holds what the engine reads
// from FOLDER as a loose game folder: a link to a folder is followed, as its folder scan follows
// it. FOLDER and ARCHIVE reach the engine's file layer as tool_files::EnginePath makes them.
//
// The archive's names are not case-sensitive (the engine lower-cases them), so a folder holding
// two paths that differ only in case ("a.txt" and "A.txt", "sub/x.txt" and "Sub/x.txt", a file
// "b" and a folder "B") is refused, as is one holding a path of kMaxNameBytes or more, one that
// cannot be walked whole, one holding a loop of links, one with a file that does not open for
// reading and one with a name the engine reads as more than a name (NameTrouble): each with a
// message naming the path, before anything is written. Hidden folders, which the engine's folder
// layer does not see (and the walk does not enter), the temporaries of unfinished writes, the
// archive being built and the folders archives are built in are left out, each named on one line.
// The archive is built in a folder of its own beside ARCHIVE and renamed over it only when every
// file went in, so a failed build (exit status 1) leaves no archive, or the earlier one as it was.
//
// --strip-debug and --strip-tracks say that the files inside keep no debug strings or no track
// information, and the engine reads every described file of such an archive in that form; so
// each file that is a meta stream of a described type is read with its type's own loader and
// written again in the stripped form before it is packed (other files are packed as they are);
// the raw bytes that follow the header of a voice line or engine audio are kept as they are.
// A meta stream that cannot be rewritten fails the build.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Core/Bits/HuffmanTable.h"
#include "Core/Console.h"
#include "Core/File/FileInterface.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Symbol.h"
#include "Platform/File/PlatformFolder.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Sound/HeaderStream.h"
#include "Types/TypeRegistration.h"
#include "tools/ToolFiles.h"
#include "tools/ToolTemporaries.h"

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
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    std::string text = (error ? folder : absolute).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return String((text + "\\").c_str());
}

// The file system the tool works in: a Tool root for temporary files (a folder of its own in
// TMPDIR), and the folders it reads and writes mounted in the search list. The tool changes
// nothing in a folder it mounts but what it writes there itself: the engine's sweep of dead
// writers' leftovers is off.
struct Workspace {
    FileSysBase fileSystem;
    std::string toolPath;
    std::vector<std::unique_ptr<DirectoryWin32>> folders;

    // False, with a message, when the Tool root cannot be made.
    bool Make() {
        std::string problem;
        if (!tool_temporaries::MakeFolder(tool_temporaries::TemporaryFolder(), "archive-tool", toolPath, problem)) {
            std::fprintf(stderr, "archive-tool: %s\n", problem.c_str());
            return false;
        }
        // The folder is mounted in the engine's file layer, which must name by it the folder made.
        fs::path mounted;
        if (!tool_files::EnginePath(toolPath, true, mounted, problem)) {
            std::fprintf(stderr, "archive-tool: TMPDIR: %s\n", problem.c_str());
            std::error_code error;
            fs::remove_all(toolPath, error);
            toolPath.clear();
            return false;
        }
        toolPath = mounted.string();
        DirectoryWin32 *tool = Mount(toolPath, false, false);
        fileSystem.SetRootDirectory(FileSysBase::eRootTool, tool);
        return true;
    }
    ~Workspace() {
        for (auto &folder : folders)
            fileSystem.RemoveDirectoryA(folder.get());
        fileSystem.ClearRoots();
        folders.clear();
        if (!toolPath.empty())
            PlatformFolder::RemoveTree(toolPath.c_str());
    }
    DirectoryWin32 *Mount(const fs::path &path, bool scan, bool search) {
        folders.emplace_back(new DirectoryWin32());
        folders.back()->Initialize(EngineFolder(path), scan, FileSys_Directory::eFlagKeepLeftovers);
        if (search)
            fileSystem.AddDirectory(folders.back().get(), false);
        return folders.back().get();
    }
};

// Whether the file starts with one of the meta stream's magics.
bool IsMetaStreamFile(const fs::path &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    uint8_t bytes[4] = {};
    const bool got = file != nullptr && std::fread(bytes, 1, 4, file) == 4;
    if (file != nullptr)
        std::fclose(file);
    if (!got)
        return false;
    const uint32_t magic = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    for (uint32_t known : {MetaStream::kMagicNIBM, MetaStream::kMagicERTM, MetaStream::kMagicSEBM, MetaStream::kMagicV2a,
                           MetaStream::kMagicV2b, MetaStream::kMagicV2c, MetaStream::kMagicV3})
        if (magic == known)
            return true;
    return false;
}

// Rewrites the described files among `files` (relative to `source`) in the stripped form below
// `stage`, keeping their relative paths; `rewritten` gets each one's index. False, with a message,
// when a meta stream cannot be read or written.
bool RewriteStripped(Workspace &workspace, const fs::path &source, const fs::path &stage, const std::vector<std::string> &files,
                     bool stripDebug, bool stripTracks, std::vector<bool> &rewritten) {
    // Which files are described, found before the stage is mounted so its folders exist by then.
    std::vector<MetaClassDescription *> types(files.size(), nullptr);
    bool any = false;
    for (size_t i = 0; i < files.size(); ++i) {
        const fs::path path = source / files[i];
        if (!IsMetaStreamFile(path))
            continue;
        const std::string extension = path.extension().string();
        types[i] = extension.size() > 1 ? MetaClassDescription::FindByExtension(extension.c_str() + 1) : nullptr;
        if (types[i] == nullptr) {
            std::fprintf(stderr, "archive-tool: %s is a meta stream of no known type; it cannot be stripped\n", files[i].c_str());
            return false;
        }
        std::error_code error;
        fs::create_directories((stage / files[i]).parent_path(), error);
        any = true;
    }
    rewritten.assign(files.size(), false);
    if (!any)
        return true;
    DirectoryWin32 *staged = workspace.Mount(stage, true, true);
    InitializeSerializeMetaOperations();
    InstallResourceMetaOperationDefaults();
    for (size_t i = 0; i < files.size(); ++i) {
        if (types[i] == nullptr)
            continue;
        // The file's own folder goes first in the search list, so its bare name finds it and no
        // file of the same name elsewhere.
        const fs::path folder = (source / files[i]).parent_path();
        const String bare = fs::path(files[i]).filename().string().c_str();
        DirectoryWin32 own;
        own.Initialize(EngineFolder(folder), false, FileSys_Directory::eFlagKeepLeftovers);
        workspace.fileSystem.AddDirectory(&own, true);
        MetaOpLoadData request;
        request.mFileName = bare;
        PerformMetaOperation(nullptr, types[i], nullptr, eMetaOpLoad, &request);
        bool ok = request.mbResult && request.mpObject != nullptr;
        const String target = EngineFolder((stage / files[i]).parent_path()) + bare;
        if (ok && types[i]->HasOperation(eMetaOpRewriteHeader)) {
            // A header that raw bytes follow (a voice line's packets, engine audio's Ogg data):
            // the header in the stripped form, the bytes after it as they are.
            ok = header_stream::CopyWithHeader(bare, target, request.mpObject, types[i], [&](MetaStream &out) {
                     out.SetStrippedForm(stripDebug, stripTracks);
                 }) >= 0;
        } else if (ok) {
            MetaStream out;
            ok = out.Open(target, MetaStream::eMetaStream_Write);
            out.SetStrippedForm(stripDebug, stripTracks);
            ok = ok && PerformMetaSerialize(request.mpObject, types[i], nullptr, &out) != eMetaOpFail;
            ok = out.Close() && ok;
        }
        if (request.mbResult && request.mpObject != nullptr)
            types[i]->Delete(request.mpObject);
        workspace.fileSystem.RemoveDirectoryA(&own);
        if (!ok) {
            std::fprintf(stderr, "archive-tool: %s cannot be rewritten in the stripped form\n", files[i].c_str());
            return false;
        }
        rewritten[i] = true;
    }
    return staged != nullptr;
}

// Why the engine cannot hold `name` (one file or folder name) as itself in an archive, or null
// when it can: it reads '\\' as a folder separator (the builder would look for the file in a
// folder), '*' and '?' as wildcards (a lookup of such a name finds nothing) and a ':' after the
// first character as a drive (a name so spelled is taken as a whole path, never searched for).
const char *NameTrouble(const std::string &name) {
    if (name.find('\\') != std::string::npos)
        return "holds '\\', which the engine reads as a folder separator";
    if (name.find_first_of("*?") != std::string::npos)
        return "holds a wildcard ('*' or '?'), which the engine never finds by name";
    if (name.size() > 1 && name[1] == ':')
        return "has ':' as its second character, which the engine reads as a drive";
    return nullptr;
}

// Whether `path` lies below the folder `folder` (both relative, '/' between names).
bool IsBelow(const std::string &path, const std::string &folder) {
    return !folder.empty() && path.size() > folder.size() && path[folder.size()] == '/' &&
           path.compare(0, folder.size(), folder) == 0;
}

// Whether `name` is that of a folder an archive is built in (BuildFolder): this tool's
// temporary beside its archive, left there only by a build that is running or was killed.
bool IsBuildFolderName(const std::string &name) {
    const std::string prefix = ".archive-tool-";
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

// Leaves out of `entries` (as tool_files::ListTree lists them) what the engine's folder layer,
// which the builder reads through, does not see or does not keep, and what the build itself
// writes: a hidden folder (its name starts with '.'), which the walk did not enter, the temporary
// of an unfinished write (a name ending in the engine's temporary suffix, which the engine's own
// folders sweep away), the archive being built (`target`, when the tree holds it: its earlier
// self would be packed into it) and a folder an archive is built in. Each is named on one line.
// Hidden files are read and packed.
void LeaveOutUnseen(std::vector<tool_files::Entry> &entries, const fs::path &target) {
    struct stat built = {};
    const bool targetThere = stat(target.c_str(), &built) == 0 && S_ISREG(built.st_mode);
    std::vector<tool_files::Entry> kept;
    for (const tool_files::Entry &entry : entries) {
        const size_t cut = entry.path.find_last_of('/');
        const std::string name = cut == std::string::npos ? entry.path : entry.path.substr(cut + 1);
        if (entry.hidden && IsBuildFolderName(name)) {
            std::fprintf(stderr, "archive-tool: \"%s\" is a folder an archive is built in, a temporary of this tool; it is left out\n",
                         entry.path.c_str());
            continue;
        }
        if (entry.hidden && entry.counted) {
            std::fprintf(stderr, "archive-tool: \"%s\" is a hidden folder, which the engine does not read; it is left out "
                                 "with the %zu file%s below it\n",
                         entry.path.c_str(), entry.filesBelow, entry.filesBelow == 1 ? "" : "s");
            continue;
        }
        if (entry.hidden) {
            std::fprintf(stderr, "archive-tool: \"%s\" is a hidden folder, which the engine does not read; it is left out "
                                 "(its files are not counted: %s)\n",
                         entry.path.c_str(), entry.problem.c_str());
            continue;
        }
        if (!entry.folder && !entry.loop && DirectoryWin32::IsTemporaryName(name)) {
            std::fprintf(stderr, "archive-tool: \"%s\" is the temporary of an unfinished write; it is left out\n",
                         entry.path.c_str());
            continue;
        }
        if (!entry.folder && targetThere && entry.device == built.st_dev && entry.inode == built.st_ino) {
            std::fprintf(stderr, "archive-tool: \"%s\" is the archive this build writes; it is left out\n", entry.path.c_str());
            continue;
        }
        kept.push_back(entry);
    }
    entries.swap(kept);
}

// The files below `source` to pack, as relative paths in byte order, after the checks that come
// before anything is written: the whole tree can be walked, it holds no loop of links, every name
// is one the archive holds as itself, every path is shorter than an archive holds, no two paths
// differ only in case, and every file opens for reading. False when any fails, with a message
// naming each path that fails. The tree is walked as the engine's folder scan reads it (a link to
// a folder is followed, and what lies below it packed through it), and what the engine does not
// see, and the archive being built (`target`), are left out first (LeaveOutUnseen).
bool ListSources(const fs::path &source, const fs::path &target, std::vector<std::string> &files) {
    std::vector<tool_files::Entry> entries;
    std::string problem;
    if (!tool_files::ListTree(source.string(), entries, problem)) {
        std::fprintf(stderr, "archive-tool: cannot read %s\n", problem.c_str());
        return false;
    }
    LeaveOutUnseen(entries, target);
    bool ok = true;
    // A loop of links would be packed without end (or, as the engine reads it, a folder's files
    // once more below itself); a link that leads round in a circle names no file at all.
    std::vector<tool_files::Entry> unlooped;
    for (const tool_files::Entry &entry : entries) {
        if (!entry.loop) {
            unlooped.push_back(entry);
            continue;
        }
        std::fprintf(stderr, "archive-tool: \"%s\" is a loop of links: %s; an archive cannot hold it\n", entry.path.c_str(),
                     entry.folder ? "it leads back to a folder that holds it" : "it leads round in a circle, to no file");
        ok = false;
    }
    entries.swap(unlooped);
    // A folder whose name is refused is said once: what lies below it is not named again.
    std::string refused;
    for (const tool_files::Entry &entry : entries) {
        if (IsBelow(entry.path, refused))
            continue;
        const size_t cut = entry.path.find_last_of('/');
        const char *trouble = NameTrouble(cut == std::string::npos ? entry.path : entry.path.substr(cut + 1));
        if (trouble == nullptr)
            continue;
        std::fprintf(stderr, "archive-tool: \"%s\" %s; an archive cannot hold the name\n", entry.path.c_str(), trouble);
        if (entry.folder)
            refused = entry.path;
        ok = false;
    }
    // A folder's path past the limit is said once: what lies below it is longer still.
    std::string tooLong;
    for (const tool_files::Entry &entry : entries) {
        if (entry.path.size() < static_cast<size_t>(QVArchive::kMaxNameBytes) ||
            (!tooLong.empty() && entry.path.compare(0, tooLong.size() + 1, tooLong + "/") == 0))
            continue;
        std::fprintf(stderr, "archive-tool: \"%s\" is a path of %zu bytes; an archive holds paths shorter than %d bytes\n",
                     entry.path.c_str(), entry.path.size(), QVArchive::kMaxNameBytes);
        tooLong = entry.path;
        ok = false;
    }
    // Paths as the engine compares them. Below two folders that differ only in case, every pair
    // of paths does too: only the folders are named.
    std::map<std::string, std::string> spellings;
    std::set<std::string> clashes;
    for (const tool_files::Entry &entry : entries) {
        String lower(entry.path.c_str());
        lower.ToLower();
        const std::string key = lower.c_str();
        const auto [first, inserted] = spellings.emplace(key, entry.path);
        if (inserted)
            continue;
        const size_t cut = key.find_last_of('/');
        const bool inClash = cut != std::string::npos && clashes.count(key.substr(0, cut)) > 0;
        clashes.insert(key);
        if (inClash)
            continue;
        std::fprintf(stderr,
                     "archive-tool: \"%s\" and \"%s\" differ only in case; an archive's names do not, so it cannot hold both\n",
                     first->second.c_str(), entry.path.c_str());
        ok = false;
    }
    files.clear();
    for (const tool_files::Entry &entry : entries)
        if (!entry.folder)
            files.push_back(entry.path);
    std::sort(files.begin(), files.end());
    if (!ok)
        return false;
    for (const std::string &relative : files) {
        if (!tool_files::CanRead((source / relative).string(), problem)) {
            std::fprintf(stderr, "archive-tool: cannot read %s\n", problem.c_str());
            ok = false;
        }
    }
    return ok;
}

// Names each file of `files` (below `source`) that the builder left out of `archive`, with the
// reason: the system's, when the file no longer opens; else that it changed or could not be read
// whole while it was copied. (The archive holds bare names, lower-cased: the files of a name it
// holds fewer times than `files` do are the ones looked at.)
void SayLeftOut(const fs::path &source, const std::vector<std::string> &files, QVArchive &archive) {
    const auto bareLower = [](const std::string &path) {
        String lower(path.substr(path.find_last_of('/') + 1).c_str());
        lower.ToLower();
        return std::string(lower.c_str());
    };
    std::map<std::string, int> missing;
    for (const std::string &relative : files)
        ++missing[bareLower(relative)];
    for (int32_t i = 0; i < archive.GetFileCount(); ++i)
        --missing[bareLower(archive.GetEntry(i).mpName)];
    for (const auto &[name, count] : missing) {
        if (count <= 0)
            continue;
        bool said = false;
        std::string problem;
        for (const std::string &relative : files) {
            if (bareLower(relative) != name || tool_files::CanRead((source / relative).string(), problem))
                continue;
            std::fprintf(stderr, "archive-tool: \"%s\" could not be packed: %s\n", relative.c_str(),
                         problem.substr(problem.rfind(": ") + 2).c_str());
            said = true;
        }
        for (const std::string &relative : files)
            if (!said && bareLower(relative) == name)
                std::fprintf(stderr, "archive-tool: \"%s\" could not be packed: it changed, or could not be read whole, while it "
                                     "was copied\n",
                             relative.c_str());
    }
}

// A folder of its own beside the archive, in which the archive is built; it goes with what it
// holds (also when the tool is stopped: it is one of the tool's recorded temporaries).
struct BuildFolder {
    std::string path;
    bool Make(const fs::path &beside, std::string &problem) {
        return tool_temporaries::MakeFolder(beside.string(), ".archive-tool", path, problem);
    }
    ~BuildFolder() {
        std::error_code error;
        if (!path.empty())
            fs::remove_all(path, error);
    }
};

int Build(int argc, char **argv) {
    if (argc < 4)
        return Usage();
    // Absolute before anything mounts: the file system may change the working folder.
    fs::path source, target;
    std::string problem;
    if (!tool_files::EnginePath(argv[2], true, source, problem) || !tool_files::EnginePath(argv[3], false, target, problem)) {
        std::fprintf(stderr, "archive-tool: %s\n", problem.c_str());
        return 1;
    }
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
    if ((mode != 1 && mode != 2) || blockKB < 1 || blockKB > QVArchive::kMaxBlockSizeKB) {
        std::fprintf(stderr, "archive-tool: bad option\n");
        return 2;
    }
    if (!tool_files::IsFolder(source, problem) || !tool_files::IsReplaceableOutput(target.string(), problem)) {
        std::fprintf(stderr, "archive-tool: %s\n", problem.c_str());
        return 1;
    }
    std::error_code error;
    std::vector<std::string> files;
    if (!ListSources(source, target, files)) {
        std::fprintf(stderr, "archive-tool: %s is not written\n", target.string().c_str());
        return 1;
    }
    fs::create_directories(target.parent_path(), error);

    // The source is mounted (and its folders scanned) before the build folder is made, which may
    // lie inside it.
    BuildFolder building;
    Workspace workspace;
    if (!workspace.Make())
        return 1;
    DirectoryWin32 *data = workspace.Mount(source, true, true);
    workspace.fileSystem.SetRootDirectory(FileSysBase::eRootGameData, data);
    if (!building.Make(target.parent_path(), problem)) {
        std::fprintf(stderr, "archive-tool: %s; %s is not written\n", problem.c_str(), target.string().c_str());
        return 1;
    }
    workspace.Mount(building.path, false, true);

    // Described files in the stripped form, made with the engine's own types; parents of the
    // property sets read are loaded through an object cache of the tool's own.
    std::unique_ptr<ObjCacheMgr> cache;
    std::vector<bool> rewritten(files.size(), false);
    const fs::path stage = fs::path(workspace.toolPath) / "stripped";
    if (stripDebug || stripTracks) {
        // Only the engine's errors reach the output: they say why a file could not be rewritten.
        ConsoleOut().SetThreshold(0);
        InitializeAllMetaClassDescriptions();
        cache.reset(new ObjCacheMgr());
        // Textures hold their images in a device texture: the recording device keeps them in
        // memory without a display (quietly: its missing settings files are no error of the build).
        ConsoleOut().SetThreshold(-1);
        const bool device = RenderDevice::CreateRecording();
        ConsoleOut().SetThreshold(0);
        if (!device) {
            std::fprintf(stderr, "archive-tool: no recording device for the textures\n");
            return 1;
        }
        const bool ok = RewriteStripped(workspace, source, stage, files, stripDebug, stripTracks, rewritten);
        RenderDevice::Shutdown();
        if (!ok)
            return 1;
    }

    QVArchive archive;
    const fs::path built = fs::path(building.path) / target.filename();
    archive.SetArchivePath(EngineFolder(building.path) + target.filename().string().c_str());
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
        // A rewritten file is read from the stage but recorded in its own folder.
        const String from = rewritten[static_cast<size_t>(&relative - files.data())]
                                ? EngineFolder((stage / relative).parent_path()) + bare
                                : folderPath + bare;
        archive.QueueFile(from, folderPath, true);
        if (table != nullptr)
            table->AddKey(Symbol(bare).GetCRC());
    }
    if (table != nullptr) {
        table->Build();
        archive.SetHuffmanTable(table);
    }
    tool_temporaries::PauseForTests("build");
    if (!archive.BuildFromQueue(nullptr)) {
        std::fprintf(stderr, "archive-tool: building %s failed\n", target.string().c_str());
        return 1;
    }
    // The builder leaves out a file it cannot copy (and says so); the archive would lack it.
    if (archive.GetFileCount() != static_cast<int32_t>(files.size())) {
        SayLeftOut(source, files, archive);
        std::fprintf(stderr, "archive-tool: %zu of %zu files could not be packed; %s is not written\n",
                     files.size() - static_cast<size_t>(archive.GetFileCount()), files.size(), target.string().c_str());
        return 1;
    }
    if (std::rename(built.c_str(), target.c_str()) != 0) {
        std::fprintf(stderr, "archive-tool: cannot put the archive in place as %s: %s\n", target.string().c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("%s: %d files, data mode %d\n", target.string().c_str(), archive.GetFileCount(), mode);
    return 0;
}

// The archive named `argument` on the command line, as the engine's file layer must be given it
// (tool_files::EnginePath), once it is known to open as spelled: the layer would otherwise find a
// name missing as spelled under another case of it. False with the sentence to print in `problem`.
bool OpenablePath(const std::string &argument, fs::path &path, std::string &problem) {
    if (!tool_files::EnginePath(argument, false, path, problem))
        return false;
    if (tool_files::CanRead(path.string(), problem))
        return true;
    problem = "cannot read " + problem;
    return false;
}

// Mounts an archive (named by an absolute path) for reading; null (with a message) when it is
// damaged or missing.
QVArchive *Open(Workspace &workspace, const fs::path &path) {
    workspace.Mount(path.parent_path(), false, true);
    QVArchive *archive = new QVArchive();
    archive->ReadHeader(EngineFolder(path.parent_path()) + path.filename().string().c_str());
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
    fs::path path;
    std::string problem;
    if (!OpenablePath(argv[2], path, problem)) {
        std::fprintf(stderr, "archive-tool: %s\n", problem.c_str());
        return 1;
    }
    Workspace workspace;
    if (!workspace.Make())
        return 1;
    std::unique_ptr<QVArchive> archive(Open(workspace, path));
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
    fs::path path, out;
    std::string problem;
    if (!OpenablePath(argv[2], path, problem) || !tool_files::MakeAbsolute(argv[3], out, problem)) {
        std::fprintf(stderr, "archive-tool: %s\n", problem.c_str());
        return 1;
    }
    Workspace workspace;
    if (!workspace.Make())
        return 1;
    std::unique_ptr<QVArchive> archive(Open(workspace, path));
    if (!archive)
        return 1;
    std::error_code error;
    fs::create_directories(out, error);
    if (error || !fs::is_directory(out, error)) {
        std::fprintf(stderr, "archive-tool: cannot make the folder %s: %s\n", out.string().c_str(),
                     (error ? error : std::make_error_code(std::errc::not_a_directory)).message().c_str());
        return 1;
    }
    // Every entry is written relative to the folder, opened once: no path is walked again, and a
    // link found where an entry goes is replaced, never followed out of the folder (WriteFileIn).
    const int folder = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        std::fprintf(stderr, "archive-tool: cannot write into %s\n", tool_files::Problem(out.string(), errno).c_str());
        return 1;
    }
    tool_temporaries::WatchWrites(out.string());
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
        if (!tool_files::IsReplaceableIn(folder, name, (out / name).string(), problem)) {
            std::fprintf(stderr, "archive-tool: %s\n", problem.c_str());
            ++failures;
            continue;
        }
        FileInterface *file = archive->OpenFile(name, FileInterface::eModeRead);
        std::string bytes(file != nullptr ? static_cast<size_t>(file->GetSize()) : 0, '\0');
        const bool read = file != nullptr && (bytes.empty() || file->Read(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size());
        if (file != nullptr)
            archive->CloseFile(file);
        if (!read || !tool_files::WriteFileIn(folder, name, bytes, (out / name).string(), problem)) {
            if (read)
                std::fprintf(stderr, "archive-tool: %s\n", problem.c_str());
            std::fprintf(stderr, "archive-tool: \"%s\" could not be extracted\n", name);
            ++failures;
        }
    }
    close(folder);
    return failures == 0 ? 0 : 1;
}

int Run(int argc, char **argv) {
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

} // namespace

int main(int argc, char **argv) { return tool_temporaries::RunGuarded(argc, argv, Run); }
