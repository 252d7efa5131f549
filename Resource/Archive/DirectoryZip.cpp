// Zip directories over minizip's unzip interface, with i/o callbacks on our file layer.
#include "Resource/Archive/DirectoryZip.h"

#include <unzip.h>

#include "Resource/Archive/ArchiveInternal.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/FileSystemLog.h"

namespace {

// Presents a zip as a read-only directory whose files are found by lower-case bare name. Opening
// the directory walks the zip once and records where each entry lies; opening a file looks that
// record up, borrows a minizip reader from a fixed set and jumps to the entry. The file keeps its
// reader until it is closed, so the number of reader slots limits how many files can be read at
// once. Minizip's own access to the zip goes through the callbacks below, which treat its stream
// pointer as a FileInterface.
String LowerZipName(const String &text) {
    String lower(text);
    lower.ToLower();
    return lower;
}

// --- minizip's i/o callbacks: every stream is a FileInterface --------------------------------

voidpf ZCALLBACK ZipOpen(voidpf, const char *filename, int mode) {
    if (filename == nullptr)
        return nullptr;
    // The mode also carries bits such as "existing", so it is masked first: minizip's read mode 5
    // (read 1 plus existing 4) masks to 1.
    const bool reading = (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ;
    // Zip directories only read; the zip is opened by its full path so that a zip of the same
    // bare name in another folder is never taken for it.
    return archive_internal::OpenByFullPath(String(filename), reading ? FileInterface::eModeRead : FileInterface::eModeWrite, 1);
}

uLong ZCALLBACK ZipRead(voidpf, voidpf stream, void *buffer, uLong size) {
    return static_cast<FileInterface *>(stream)->Read(buffer, static_cast<uint32_t>(size));
}

uLong ZCALLBACK ZipWrite(voidpf, voidpf stream, const void *buffer, uLong size) {
    return static_cast<FileInterface *>(stream)->Write(buffer, static_cast<uint32_t>(size));
}

long ZCALLBACK ZipTell(voidpf, voidpf stream) { return static_cast<FileInterface *>(stream)->GetPosition(); }

long ZCALLBACK ZipSeek(voidpf, voidpf stream, uLong offset, int origin) {
    FileInterface *file = static_cast<FileInterface *>(stream);
    // Positions in the file layer are int32_t. A larger offset would turn negative in the cast
    // below, so it is refused here.
    if (offset > 0x7FFFFFFFul)
        return -1;
    const int32_t at = static_cast<int32_t>(offset);
    // Already there: answers success without calling the file's Seek.
    if (origin == ZLIB_FILEFUNC_SEEK_SET && at == file->GetPosition())
        return 0;
    // minizip's origins are ours; a position the file refuses is an error, not a success.
    const int32_t reached = file->Seek(at, origin);
    // The exact position can be checked for an absolute seek; for the other origins the target is
    // not known here, so just a negative result counts as failure.
    if (origin == ZLIB_FILEFUNC_SEEK_SET && reached != at)
        return -1;
    return reached < 0 ? -1 : 0;
}

int ZCALLBACK ZipClose(voidpf, voidpf stream) {
    return archive_internal::CloseFile(static_cast<FileInterface *>(stream)) ? 0 : -1;
}

int ZCALLBACK ZipTestError(voidpf, voidpf) { return 0; }

// The initialiser must follow the member order of zlib_filefunc_def. The last member is the opaque
// pointer handed to each callback as its first argument, which none of them uses.
zlib_filefunc_def *Callbacks() {
    static zlib_filefunc_def callbacks = {&ZipOpen, &ZipRead, &ZipWrite, &ZipTell, &ZipSeek, &ZipClose, &ZipTestError, nullptr};
    return &callbacks;
}

} // namespace

// --- DirectoryZip ------------------------------------------------------------------------------

DirectoryZip::DirectoryZip() : mFindPosition(mEntries.end()) {}

DirectoryZip::~DirectoryZip() {
    for (ReaderSlot &slot : mReaders) {
        if (slot.mpReader != nullptr)
            unzClose(slot.mpReader);
        slot = ReaderSlot();
    }
    if (mpScanReader != nullptr)
        unzClose(mpScanReader);
    mpScanReader = nullptr;
}

bool DirectoryZip::Open(const String &zipPath) {
    mZipPath = zipPath;
    // The name is set before the zip is opened, so a zip that cannot be read still answers to it
    // in FindDirectory.
    SetName(zipPath + "\\");
    const String zipFolder = zipPath.Directory();
    mpScanReader = unzOpen2(zipPath.c_str(), Callbacks());
    mbUnreadable = mpScanReader == nullptr;
    if (mbUnreadable) {
        FileSysLog(0, nullptr, "DirectoryZip::Open: \"" + zipPath + "\" is no readable zip file; it is mounted empty.\n");
        return false;
    }
    // An entry whose position or information cannot be read ends the walk; the entries recorded
    // before it stay usable.
    for (int result = unzGoToFirstFile(mpScanReader); result == UNZ_OK; result = unzGoToNextFile(mpScanReader)) {
        unz_file_pos position = {};
        unz_file_info info = {};
        char name[1024] = {};
        if (unzGetFilePos(mpScanReader, &position) != UNZ_OK ||
            unzGetCurrentFileInfo(mpScanReader, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        const String entryName(name);
        // Folders are recorded as if the zip's contents lay unpacked beside it, without the zip's
        // own name in the path. This comes before the empty-name test so that folder records count
        // as well.
        mFolders.Insert(LowerZipName(zipFolder + entryName.Directory()));
        const String key = LowerZipName(entryName.FileName());
        // Folder records of the zip have no bare name.
        if (key.empty())
            continue;
        zipFileInfo record;
        // This pair lets FileZip::OpenEntry go straight to the entry with unzGoToFilePos instead
        // of searching the zip by name.
        record.mDirectoryPosition = static_cast<uint32_t>(position.pos_in_zip_directory);
        record.mEntryNumber = static_cast<uint32_t>(position.num_of_file);
        record.mUncompressedSize = static_cast<uint32_t>(info.uncompressed_size);
        // The folder is not part of the key, so of two entries with the same bare name in
        // different folders the later one replaces the earlier.
        mEntries[key] = record;
    }
    // Filling the map is over, so the find position is set to its end: FindNextMatch without a
    // FindFirstMatch before it gives the empty string.
    mFindPosition = mEntries.end();
    return true;
}

// Open's result is not passed on: an unreadable zip still yields a directory, one without entries.
FileSys_Directory *DirectoryZip::Mount(FileSys_Directory &parent, const String &foundName) {
    DirectoryZip *zip = new DirectoryZip();
    zip->Open(parent.GetName() + foundName);
    return zip;
}

void DirectoryZip::RegisterMountFactory() { FileSys_Directory::RegisterMountFactory("*.zip", &DirectoryZip::Mount, true); }

void DirectoryZip::UnregisterMountFactory() { FileSys_Directory::UnregisterMountFactory(&DirectoryZip::Mount); }

Ptr<FileSys_Directory> DirectoryZip::FindDirectory(const String &path) {
    const String lower = LowerZipName(path);
    // Its own name too, so mounting a folder twice does not mount the zip twice.
    if (mFolders.Contains(lower) || lower == LowerZipName(GetName()))
        return this;
    return nullptr;
}

// The zip's own entries come before those of its children, which are asked in index order.
Ptr<FileSys_Directory> DirectoryZip::FindDirectoryOfFile(const String &name) {
    if (mEntries.Contains(LowerZipName(name)))
        return this;
    for (int i = 0; i < GetChildCount(); ++i)
        if (Ptr<FileSys_Directory> found = GetChild(i)->FindDirectoryOfFile(name))
            return found;
    return nullptr;
}

FileInterface *DirectoryZip::OpenFile(const String &name, int mode) {
    if (mode != FileInterface::eModeRead)
        return nullptr;
    const zipFileInfo *entry = mEntries.GetValue(LowerZipName(name));
    if (entry == nullptr)
        return nullptr;
    FileZip *file = new FileZip();
    file->SetName(name);
    file->SetDirectory(this);
    // OpenEntry's result is not checked, so a non-null file means that the entry exists, not that
    // it can be read: without an open entry, Read returns 0.
    file->OpenEntry(*this, *entry);
    return file;
}

// There is one find position per directory, so starting a new search ends the one under way.
String DirectoryZip::FindFirstMatch(const String &pattern) {
    mFindPosition = mEntries.begin();
    return FindNextMatch(pattern);
}

String DirectoryZip::FindNextMatch(const String &pattern) {
    while (mFindPosition != mEntries.end()) {
        const String &key = mFindPosition->first;
        // Stepping on before the test makes the next call resume after the name returned here.
        ++mFindPosition;
        if (String::WildcardMatch(key, pattern))
            return key;
    }
    return String();
}

// Walks the map on its own and leaves mFindPosition alone, so it can be called in the middle of a
// find.
void DirectoryZip::GetFileNames(Set<String> &names, const String &pattern) {
    for (const auto &entry : mEntries)
        if (String::WildcardMatch(entry.first, pattern))
            names.Insert(entry.first);
}

int DirectoryZip::GetReadersInUse() const {
    int count = 0;
    for (const ReaderSlot &slot : mReaders)
        count += slot.mbInUse ? 1 : 0;
    return count;
}

void *DirectoryZip::AcquireReader() {
    if (!mbReadersOpened) {
        // Set before the attempts, so the readers are opened together on first need and a slot
        // that failed to open stays null and is not tried again.
        mbReadersOpened = true;
        for (ReaderSlot &slot : mReaders)
            slot.mpReader = unzOpen2(mZipPath.c_str(), Callbacks());
    }
    for (ReaderSlot &slot : mReaders) {
        if (slot.mpReader != nullptr && !slot.mbInUse) {
            slot.mbInUse = true;
            return slot.mpReader;
        }
    }
    return nullptr;
}

// The reader stays open for the next file to borrow. A pointer that matches no slot changes
// nothing.
void DirectoryZip::ReleaseReader(void *reader) {
    for (ReaderSlot &slot : mReaders)
        if (slot.mpReader == reader)
            slot.mbInUse = false;
}

// --- FileZip ------------------------------------------------------------------------------------

FileZip::~FileZip() { Close(); }

bool FileZip::OpenEntry(DirectoryZip &directory, const DirectoryZip::zipFileInfo &entry) {
    mpZip = &directory;
    // Size and flags are set before a reader is asked for, so they hold even when the opening
    // fails.
    mSize = entry.mUncompressedSize;
    mFlags |= eFlagReadable | eFlagInZip;
    mpReader = directory.AcquireReader();
    if (mpReader == nullptr) {
        FileSysLog(0, nullptr, "FileZip: every reader of \"" + directory.GetZipPath() + "\" is in use; \"" + mName +
                                   "\" reads nothing.\n");
        return false;
    }
    unz_file_pos position = {};
    position.pos_in_zip_directory = entry.mDirectoryPosition;
    position.num_of_file = entry.mEntryNumber;
    // On failure the reader stays with this file until Close gives it back; mbEntryOpen remains
    // false, which keeps Read from using it.
    if (unzGoToFilePos(mpReader, &position) != UNZ_OK || unzOpenCurrentFile(mpReader) != UNZ_OK) {
        FileSysLog(0, nullptr, "FileZip: \"" + mName + "\" of \"" + directory.GetZipPath() + "\" cannot be opened.\n");
        return false;
    }
    mbEntryOpen = true;
    return true;
}

uint32_t FileZip::Read(void *buffer, uint32_t count) {
    if (mpReader == nullptr || !mbEntryOpen || buffer == nullptr || count == 0)
        return 0;
    // minizip counts in int: large requests go in pieces.
    uint32_t total = 0;
    while (total < count) {
        // A request of 0x50000000 bytes asks for 0x40000000 first and, if that is filled, for the
        // remaining 0x10000000.
        const uint32_t want = count - total < 0x40000000u ? count - total : 0x40000000u;
        const int got = unzReadCurrentFile(mpReader, static_cast<uint8_t *>(buffer) + total, want);
        if (got < 0) {
            // One message per file, however many reads fail after the first.
            if (!mbErrorReported)
                FileSysLog(0, nullptr, "FileZip: \"" + mName + String("\" is damaged (minizip error ") + String::FromInt(got) + ").\n");
            mbErrorReported = true;
            break;
        }
        if (got == 0)
            break;
        total += static_cast<uint32_t>(got);
    }
    // Bytes delivered before an error or the end still count, in the position as in the result.
    mPosition += static_cast<int32_t>(total);
    return total;
}

bool FileZip::Close() {
    if (mpReader != nullptr) {
        // The entry is closed before the reader goes back, because a minizip reader has one
        // current entry and the next borrower opens its own in it. A second Close finds mpReader
        // null and does nothing, so the destructor can follow an explicit Close.
        if (mbEntryOpen)
            unzCloseCurrentFile(mpReader);
        if (mpZip != nullptr)
            mpZip->ReleaseReader(mpReader);
        mpReader = nullptr;
    }
    mbEntryOpen = false;
    return true;
}
