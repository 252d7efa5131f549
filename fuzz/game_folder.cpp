// Fuzz target for what a game folder on disk holds besides loose files: archives (".qvarch")
// that the folder mounts from their files (read through the file layer, not from memory), the
// global archives of its "global" folder and the fall-through of lookups from an archive to its
// global parent, zip files mounted through our file layer into minizip, and the checksum trailer
// a file may end with. The input is a set of files (FuzzRecords.h): each record's kind picks one
// of the names below, its bytes become that file. Flags: bit 0 mounts the global archives first,
// as a start from the game's pack does; bits 1-7 choose the piece size of the reads.
// Then, as the engine does: the data folder is mounted with its archives and zips, and every
// name the file system lists (and a few fixed ones) is looked up, opened and read whole in
// pieces, and its checksum trailer verified.
// Whatever the input, nothing may crash, leak or read outside its buffers, a read never answers
// more bytes than asked, and the parent chains of the archives end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ArchiveFuzzCommon.h"
#include "FuzzDisk.h"
#include "FuzzRecords.h"
#include "Platform/File/PlatformFolder.h"
#include "Resource/Archive/DirectoryZip.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"

namespace {

// The files a record can be, by its kind (modulo the count).
const char *const kNames[] = {
    "global/global.qvarch", "global/global_ep2.qvarch", "menu_ep2.qvarch", "scenes.qvarch",
    "pack.zip",             "sub/deep.qvarch",          "sub/more.zip",    "trailer.bin",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];
// Names the seeds' files hold, looked up whether the folder lists them or not.
const char *const kLookups[] = {"shared.txt", "both.txt", "own.txt", "zipped.txt", "deep.txt", "trailer.bin", "missing.txt"};
constexpr size_t kMaxNames = 48;
constexpr uint64_t kMaxReadBytes = 1u << 20;

struct World {
    FileSysBase fileSystem;
    World() {
        archive_fuzz::QuietConsole();
        QVArchive::RegisterMountFactory();
        DirectoryZip::RegisterMountFactory();
    }
};

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void ReadWhole(FileSysBase &fileSystem, const String &name, uint32_t piece) {
    fileSystem.ExistFile(name);
    FileInterface *file = fileSystem.OpenFile(name, FileInterface::eModeRead, 1);
    if (file == nullptr)
        return;
    std::vector<char> buffer(piece + 16);
    uint64_t total = 0;
    for (uint32_t got; total < kMaxReadBytes && (got = file->Read(buffer.data(), piece)) > 0; total += got)
        Check(got <= piece);
    file->Seek(0, FileInterface::eSeekBegin);
    Check(file->Read(buffer.data(), piece) <= piece);
    fileSystem.CloseFile(file);
    fileSystem.VerifyChecksum(name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (size < 1)
        return 0;
    const std::string root = FuzzDisk::Folder() + "game/";
    PlatformFolder::RemoveTree(root.c_str());
    for (const char *folder : {"global", "sub"})
        PlatformFolder::MakeDirectories((root + folder).c_str());
    for (const FuzzRecords::Record &record : FuzzRecords::Split(data, size, kNameCount))
        FuzzDisk::Write(std::string("game/") + kNames[record.mKind % kNameCount], record.mBytes);

    FileSysBase &fileSystem = sWorld->fileSystem;
    DirectoryWin32 *folder = new DirectoryWin32();
    folder->Initialize(String(root.c_str()), true, 0);
    fileSystem.SetRootDirectory(FileSysBase::eRootGameData, folder);
    fileSystem.AddDirectory(folder, true);
    if ((data[0] & 1) != 0)
        InitGlobalArchives(folder->GetName());
    folder->MountArchives();

    // Every archive's chain of parents ends (a parent is always an archive read before it).
    for (QVArchive *archive = QVArchive::GetFirstArchive(); archive != nullptr; archive = archive->GetNextArchive()) {
        int steps = 0;
        for (QVArchive *a = archive; a != nullptr && steps <= QVArchive::GetArchiveCount(); a = a->GetParentArchive())
            ++steps;
        Check(steps <= QVArchive::GetArchiveCount());
    }

    Set<String> names;
    fileSystem.GetFileNames(names, "*");
    for (const char *name : kLookups)
        names.Insert(name);
    const uint32_t piece = 1u + static_cast<uint32_t>(data[0] >> 1) * 331u;
    size_t count = 0;
    for (const String &name : names) {
        if (++count > kMaxNames)
            break;
        ReadWhole(fileSystem, name, piece);
    }

    fileSystem.RemoveDirectoryA(folder);
    delete folder;
    QVArchive::ReleaseGlobalArchives();
    fileSystem.ClearRoots();
    return 0;
}
