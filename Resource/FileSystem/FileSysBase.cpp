// The file system: search list, roots, per-thread current directory and error, checksums.
#include "Resource/FileSystem/FileSysBase.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Core/CRC.h"
#include "Core/Heap.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Platform/File/PlatformError.h"
#include "Platform/File/PlatformFile.h"
#include "Platform/File/PlatformFolder.h"
#include "Core/File/FileInterface.h"
#include "Resource/FileSystem/FileSystemLog.h"
#include "Resource/FileSystem/LiveFileSystems.h"
#include "Resource/FileSystem/MountGeneration.h"

namespace {

// Keeps an ordered list of directories and answers each request about a file by name by asking
// them from head to tail, the first one that holds the name winning. The links live inside the
// directories, which the list does not own, and the roots and each thread's current directory are
// plain pointers too, so a dying directory has to be forgotten before it goes. Opening for reading
// searches and opens in one walk, while writing first picks a folder that takes written files;
// both leave the directory used as the calling thread's current one. Checksums are an 8-byte
// trailer at the end of a file, added by replacing the file whole.
FileSysBase *gpFileSystem = nullptr;

// Every file system alive, oldest first. Never destroyed: directories may die during static
// destruction and still ask it.
std::vector<FileSysBase *> &LiveFileSystems() {
    static auto *live = new std::vector<FileSysBase *>();
    return *live;
}

// Whether `directory` is linked into the search list of `fileSystem`. The links live in the
// directory, so a directory listed in one file system must be unlinked through that one's head
// and tail only: unlinking it through another's would splice the two lists together.
bool Lists(const FileSysBase &fileSystem, const FileSys_Directory *directory) {
    // The walk is needed because mbInSearchList says only that some file system lists the
    // directory, not which one.
    for (const FileSys_Directory *d = fileSystem.GetFirstDirectory(); d != nullptr; d = d->mpNext)
        if (d == directory)
            return true;
    return false;
}

// Indexed by root kind in SetRootDirectory, so the texts have to stay in the order of the root
// values.
const char *const kRootLogText[FileSysBase::eRootCount] = {
    "User directory is: ",
    "Project directory is: ",
    "Game Data directory is: ",
    "Tool directory is: ",
};

// Guards the indexing of mRootDirectories and kRootLogText: kinds run from 0 to eRootCount - 1.
bool ValidKind(int kind) { return kind >= 0 && kind < FileSysBase::eRootCount; }

// Writes byte by byte, so the trailer is the same on a machine of either byte order: 0x11223344
// goes out as 44 33 22 11.
void PutLittleEndian(uint8_t *out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetLittleEndian(const uint8_t *in) {
    // The bytes are widened to unsigned before the shift; a byte of 0x80 or more shifted by 24 as
    // a plain int would reach the sign bit.
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) | (static_cast<uint32_t>(in[2]) << 16) |
           (static_cast<uint32_t>(in[3]) << 24);
}

} // namespace

// The newest file system becomes the one GetInstance answers and the one FileStore uses, even
// while older ones are alive.
FileSysBase::FileSysBase() {
    LiveFileSystems().push_back(this);
    gpFileSystem = this;
    FileStore::SetInstance(this);
}

FileSysBase::~FileSysBase() {
    // Directories outlive the file system; unlink them so none keeps a link into it.
    for (FileSys_Directory *d = mpHead; d != nullptr;) {
        FileSys_Directory *next = d->mpNext;
        d->mpPrev = d->mpNext = nullptr;
        // The flag goes together with the links: a directory left marked as listed would be
        // searched for in the other file systems when it is next added.
        d->mbInSearchList = false;
        d = next;
    }
    mpHead = mpTail = nullptr;
    mDirectoryCount = 0;
    mThreadData.Reset();
    // Cleared only when this is the current instance, so ending an older file system leaves a
    // newer one in place.
    if (gpFileSystem == this)
        gpFileSystem = nullptr;
    std::vector<FileSysBase *> &live = LiveFileSystems();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

FileSysBase *FileSysBase::GetInstance() { return gpFileSystem; }

// Finds a folder that takes written files, makes it current and leaves the temporary file and the
// rename to its ReplaceFile. A folder that is not found or is disabled gives eNoFolder before
// anything is written.
FileStore::ReplaceResult FileSysBase::Replace(const String &folder, const String &name, const String &temporary,
                                              const ContentWriter &write) {
    Ptr<FileSys_Directory> directory = FindDirectoryForWriting(folder);
    if (directory == nullptr || directory->IsDisabled())
        return eNoFolder;
    SetCurrentDirectory(directory.get());
    return directory->ReplaceFile(name, temporary, write);
}

// --- Lookups and opening ------------------------------------------------------------------

FileInterface *FileSysBase::OpenFile(const String &name, int mode, uint32_t flagWord) {
    FileSys_Directory *directory = nullptr;
    if (mode == FileInterface::eModeWrite) {
        // The target is chosen in steps: the folder named in the path, then the game data root,
        // and when neither can be made current, whatever directory the thread already had. With no
        // current directory at all the open gives null.
        if (!SetCurrentDirectoryForWriting(name.Directory()) && mRootDirectories[eRootGameData] != nullptr)
            SetCurrentDirectory(mRootDirectories[eRootGameData]);
        directory = GetCurrentDirectory();
    } else if (flagWord == 6) {
        // With flag word 6 a file opens only from a directory whose full name has the extension
        // qvarch. When the first directory that holds the name is of another kind the result is
        // null, without a look at later ones.
        Ptr<FileSys_Directory> found = FindDirectoryOfFile(name);
        if (found != nullptr && found->GetFullName().Extension() == "qvarch")
            directory = found.get();
    } else {
        // The search and the open in one walk: a folder on disk lets the open itself tell
        // whether it holds the name.
        FileSys_Directory *holder = nullptr;
        // Append mode takes this path as well as reading, so it looks for a directory that holds
        // the name rather than for one that takes written files.
        for (FileSys_Directory *d = mpHead; d != nullptr; d = d->mpNext) {
            // The holder ends the walk, not the file: a directory that has the name but fails to
            // open it gives null here, and a later directory with the same name is not tried in
            // its place.
            FileInterface *file = d->OpenFileInTree(name, mode, holder);
            if (holder != nullptr)
                return Opened(file, holder);
        }
        return nullptr;
    }
    if (directory == nullptr)
        return nullptr;
    return Opened(directory->OpenFile(name, mode), directory);
}

// The common end of the opens. It ties the file to its directory, which CloseFile relies on to
// close it through the same directory. A failed open passes through as null and leaves the current
// directory as it was.
FileInterface *FileSysBase::Opened(FileInterface *file, FileSys_Directory *directory) {
    if (file == nullptr)
        return nullptr;
    file->SetDirectory(directory);
    // A file just opened in it proves the directory is there: making it current needs no
    // further check (which for a folder would cost a system call on every open).
    SetCurrentDirectoryUnchecked(directory);
    return file;
}

FileInterface *FileSysBase::OpenFileByMode(const String &name, const char *modeText) {
    if (modeText == nullptr)
        return nullptr;
    // Only the first letter counts, so "rb" and "r+" both open for reading.
    switch (modeText[0]) {
    case 'r': return OpenFile(name, FileInterface::eModeRead, 1);
    case 'w': return OpenFile(name, FileInterface::eModeWrite, 1);
    case 'a': return OpenFile(name, FileInterface::eModeAppend, 1);
    default: return nullptr;
    }
}

// The lookup finds the directory and the open then goes straight to it. A lookup that succeeds
// without naming a directory ends the search with null.
FileInterface *FileSysBase::OpenFileBySymbol(const Symbol &symbol, int mode) {
    FileSys_Directory::SymbolLookup lookup;
    lookup.mSymbol = symbol;
    for (FileSys_Directory *d = mpHead; d != nullptr; d = d->mpNext) {
        if (!d->FindFileBySymbol(lookup))
            continue;
        if (lookup.mpDirectory == nullptr)
            return nullptr;
        return Opened(lookup.mpDirectory->OpenFileBySymbol(symbol, mode), lookup.mpDirectory);
    }
    return nullptr;
}

// A file opened through a directory is closed by that directory. One with no directory is closed
// and deleted here, so it must have been made with new. Null answers false.
bool FileSysBase::CloseFile(FileInterface *file) {
    if (file == nullptr)
        return false;
    if (FileSys_Directory *directory = file->GetDirectory())
        return directory->CloseFile(file);
    bool closed = file->Close();
    delete file;
    return closed;
}

bool FileSysBase::CloseFile(FileInterface *&file, bool clearVariable) {
    // The pointer is copied first because the parameter refers to the caller's variable: clearing
    // it before taking the copy would lose the file.
    FileInterface *closing = file;
    if (clearVariable)
        file = nullptr;
    return CloseFile(closing);
}

bool FileSysBase::ExistFile(const String &name) {
    if (name.empty())
        return false;
    return FindDirectoryOfFile(name) != nullptr;
}

// The lookup is passed along the whole list and on success keeps what the directory that answered
// put in it, for the caller to read.
bool FileSysBase::ExistFileBySymbol(FileSys_Directory::SymbolLookup &lookup) {
    for (FileSys_Directory *d = mpHead; d != nullptr; d = d->mpNext)
        if (d->FindFileBySymbol(lookup))
            return true;
    return false;
}

namespace {
// The first non-null answer of the search list, head to tail, to one directory question.
Ptr<FileSys_Directory> FirstAnswer(FileSys_Directory *head, Ptr<FileSys_Directory> (FileSys_Directory::*ask)(const String &),
                                   const String &argument) {
    for (FileSys_Directory *d = head; d != nullptr; d = d->mpNext) {
        Ptr<FileSys_Directory> found = (d->*ask)(argument);
        if (found != nullptr)
            return found;
    }
    return nullptr;
}
} // namespace

Ptr<FileSys_Directory> FileSysBase::FindDirectoryOfFile(const String &name) {
    return FirstAnswer(mpHead, &FileSys_Directory::FindDirectoryOfFile, name);
}

Ptr<FileSys_Directory> FileSysBase::FindDirectory(const String &path) {
    return FirstAnswer(mpHead, &FileSys_Directory::FindDirectory, path);
}

// FirstAnswer does not fit here: a folder that is found but does not take written files must not
// end the search, since a later directory may offer the same path for writing.
Ptr<FileSys_Directory> FileSysBase::FindDirectoryForWriting(const String &path) {
    for (FileSys_Directory *d = mpHead; d != nullptr; d = d->mpNext) {
        Ptr<FileSys_Directory> found = d->FindDirectory(path);
        if (found != nullptr && found->TakesWrittenFiles())
            return found;
    }
    return nullptr;
}

// True means the name is complete, either as it stood or after a directory of the list resolved
// it. Names with a backslash, a drive letter or a leading slash are accepted unchanged, without
// checking that the file exists.
bool FileSysBase::ResolvePath(String &name) {
    if (name.empty())
        return false;
    // Only the part before the first semicolon is tested for a backslash: "a.txt;b\c" does not
    // count as complete by this test. Without a semicolon the whole name is tested.
    String cut = name.substr(0, name.find(';'));
    if (cut.find('\\') != String::npos)
        return true;
    if (name.size() > 2 && name[1] == ':')
        return true;
    // On Linux a name that starts at the root is as complete as one with a drive letter.
    if (name[0] == '/')
        return true;
    for (FileSys_Directory *d = mpHead; d != nullptr; d = d->mpNext)
        if (d->ResolvePath(name))
            return true;
    return false;
}

bool FileSysBase::PrefetchFile(const String &name, int32_t argument) {
    Ptr<FileSys_Directory> directory = FindDirectoryOfFile(name);
    return directory != nullptr && directory->PrefetchFile(name, argument);
}

// --- Operations on a file by name ---------------------------------------------------------

void FileSysBase::DeleteFile(const String &name) {
    if (Ptr<FileSys_Directory> directory = FindDirectoryOfFile(name))
        directory->DeleteFile(name);
}

void FileSysBase::CopyFile(const String &name, const String &newName) {
    if (Ptr<FileSys_Directory> directory = FindDirectoryOfFile(name))
        directory->CopyFile(name, newName);
}

int32_t FileSysBase::GetFileAccess(const String &name) {
    Ptr<FileSys_Directory> directory = FindDirectoryOfFile(name);
    return directory != nullptr ? directory->GetAccess(name) : 0;
}

bool FileSysBase::SetFileWritable(const String &name, int32_t accessBits) {
    Ptr<FileSys_Directory> directory = FindDirectoryOfFile(name);
    return directory != nullptr && directory->SetWritable(name, accessBits);
}

bool FileSysBase::GetFileTimes(const String &name, FileSys_Directory::FileTimes &times) {
    // The folder part is dropped, so the times are those of the first file in the search list with
    // this bare name, whatever folder the caller wrote.
    String bare = name.FileName();
    Ptr<FileSys_Directory> directory = FindDirectoryOfFile(bare);
    return directory != nullptr && directory->GetFileTimes(bare, times);
}

// --- Listing ------------------------------------------------------------------------------

void FileSysBase::GetFileNames(Set<String> &names, const String &pattern) {
    for (FileSys_Directory *d = mpHead; d != nullptr; d = d->mpNext)
        d->GetFileNames(names, pattern);
}

void FileSysBase::GetFileNamesWithExtension(Set<String> &names, const String &extension) {
    // The extension comes without its dot: "txt" becomes the pattern "*.txt".
    GetFileNames(names, String("*.") + extension);
}

void FileSysBase::GetFileNamesOfType(Set<String> &names, MetaClassDescription *type) {
    if (type == nullptr || type->mpExt == nullptr)
        return;
    GetFileNamesWithExtension(names, String(type->mpExt));
}

void FileSysBase::GetFilesRecursive(Map<String, String> &files, const String &pattern) {
    for (FileSys_Directory *d = mpHead; d != nullptr; d = d->mpNext)
        d->GetFilesRecursive(files, pattern);
}

// This and the three methods below work on the calling thread's current directory, read anew on
// each call. The directory must stay the same between the first call and the following ones, or
// the next call asks a directory that did not start the search. No current directory gives an
// empty name, the same as no match.
String FileSysBase::FindFirst(const String &pattern) {
    FileSys_Directory *current = GetCurrentDirectory();
    return current != nullptr ? current->FindFirstMatch(pattern) : String();
}

String FileSysBase::FindNext(const String &pattern) {
    FileSys_Directory *current = GetCurrentDirectory();
    return current != nullptr ? current->FindNextMatch(pattern) : String();
}

String FileSysBase::FindFirstFile(const String &pattern) {
    FileSys_Directory *current = GetCurrentDirectory();
    return current != nullptr ? current->FindFirstFile(pattern) : String();
}

String FileSysBase::FindNextFile(const String &pattern) {
    FileSys_Directory *current = GetCurrentDirectory();
    return current != nullptr ? current->FindNextFile(pattern) : String();
}

// --- Directories and roots ----------------------------------------------------------------

bool FileSysBase::IsMounted(const FileSys_Directory *directory) const {
    // Reads the flag alone, so a directory listed in another file system counts as mounted too.
    return directory != nullptr && directory->mbInSearchList;
}

void FileSysBase::AddDirectory(FileSys_Directory *directory, bool atFront) {
    // Linking a directory twice would make the list a cycle; a second add moves it instead.
    if (directory == nullptr)
        return;
    if (directory->mbInSearchList) {
        if (Lists(*this, directory)) {
            // Unlinked by hand rather than through RemoveDirectoryA, so a move within the list
            // logs no removal. Where a neighbour is missing the head or tail moves instead. The
            // count drops here because the common path below adds one again.
            if (directory->mpPrev != nullptr) directory->mpPrev->mpNext = directory->mpNext; else mpHead = directory->mpNext;
            if (directory->mpNext != nullptr) directory->mpNext->mpPrev = directory->mpPrev; else mpTail = directory->mpPrev;
            --mDirectoryCount;
        } else {
            // Listed in another file system: it moves here, leaving that list whole.
            for (FileSysBase *other : LiveFileSystems())
                if (other != this && Lists(*other, directory))
                    other->RemoveDirectoryA(directory);
        }
    }
    // Front means searched first: a directory added there hides files of the same name in the
    // directories behind it. In an empty list the one directory becomes both head and tail.
    if (atFront) {
        directory->mpPrev = nullptr;
        directory->mpNext = mpHead;
        if (mpHead != nullptr) mpHead->mpPrev = directory; else mpTail = directory;
        mpHead = directory;
    } else {
        directory->mpNext = nullptr;
        directory->mpPrev = mpTail;
        if (mpTail != nullptr) mpTail->mpNext = directory; else mpHead = directory;
        mpTail = directory;
    }
    directory->mbInSearchList = true;
    ++mDirectoryCount;
    // Advanced for a move as well as for a new directory, since either changes which directory
    // answers first for a name.
    mount_generation::Advance();
}

// Does nothing for a directory this file system does not list. The directory itself is not
// destroyed, and roots and current directories that point to it stay; ForgetDirectory clears
// those.
void FileSysBase::RemoveDirectoryA(FileSys_Directory *directory) {
    if (directory == nullptr || !directory->mbInSearchList || !Lists(*this, directory))
        return;
    FileSysLog(1, "FileSystem", String("FileSysBase::RemoveDirectoryA") + ": Removing -: " + directory->GetName() + "\n");
    if (directory->mpPrev != nullptr) directory->mpPrev->mpNext = directory->mpNext; else mpHead = directory->mpNext;
    if (directory->mpNext != nullptr) directory->mpNext->mpPrev = directory->mpPrev; else mpTail = directory->mpPrev;
    directory->mpPrev = directory->mpNext = nullptr;
    directory->mbInSearchList = false;
    --mDirectoryCount;
    mount_generation::Advance();
}

// Records the pointer only: the root is not added to the search list and its folder is not
// checked. Null clears the root without a log line.
bool FileSysBase::SetRootDirectory(int kind, FileSys_Directory *directory) {
    if (!ValidKind(kind))
        return false;
    mRootDirectories[kind] = directory;
    mount_generation::Advance();
    if (directory != nullptr)
        FileSysLog(1, nullptr, String(kRootLogText[kind]) + directory->GetName() + "\n");
    return true;
}

Ptr<FileSys_Directory> FileSysBase::GetRootDirectory(int kind) {
    return ValidKind(kind) ? mRootDirectories[kind] : nullptr;
}

String FileSysBase::GetRootDirectoryName(int kind) {
    if (!ValidKind(kind) || mRootDirectories[kind] == nullptr)
        return String();
    return mRootDirectories[kind]->GetName();
}

void FileSysBase::ClearRoots() {
    for (FileSys_Directory *&root : mRootDirectories)
        root = nullptr;
    mount_generation::Advance();
    // Only the calling thread's current directory is cleared; ResetCurrentDirectories does it for
    // all threads.
    SetCurrentDirectoryUnchecked(nullptr);
}

// The directory is recorded only after MakeCurrent succeeds, so on failure the thread keeps the
// current directory it had.
bool FileSysBase::SetCurrentDirectory(FileSys_Directory *directory) {
    if (directory == nullptr || !directory->MakeCurrent())
        return false;
    Data().mpCurrentDirectory = directory;
    return true;
}

void FileSysBase::SetCurrentDirectoryUnchecked(FileSys_Directory *directory) { Data().mpCurrentDirectory = directory; }

bool FileSysBase::SetCurrentRootDirectory(int kind) {
    if (!ValidKind(kind) || mRootDirectories[kind] == nullptr)
        return false;
    return SetCurrentDirectory(mRootDirectories[kind]);
}

bool FileSysBase::SetCurrentDirectoryByPath(const String &path) {
    Ptr<FileSys_Directory> directory = FindDirectory(path);
    return directory != nullptr && SetCurrentDirectory(directory.get());
}

bool FileSysBase::SetCurrentDirectoryForWriting(const String &path) {
    Ptr<FileSys_Directory> directory = FindDirectoryForWriting(path);
    return directory != nullptr && SetCurrentDirectory(directory.get());
}

FileSys_Directory *FileSysBase::GetCurrentDirectory() { return Data().mpCurrentDirectory; }

void FileSysBase::ResetCurrentDirectories() {
    mThreadData.ForEach([](ThreadData &data) { data.mpCurrentDirectory = nullptr; });
}

String FileSysBase::GetWorkingDirectory() {
    FileSys_Directory *current = GetCurrentDirectory();
    return current != nullptr ? current->GetName() : String();
}

// Finds the deepest part of the path that exists and takes written files, then makes the missing
// folders below it. For "data\new\sub\" with only "data\" present, "sub" and then "new" are put on
// the missing list. Returns null when no part is found or a folder cannot be made; folders made
// before the failure stay.
Ptr<FileSys_Directory> FileSysBase::CreateResourceFile(const String &path) {
    String remaining = path;
    Ptr<FileSys_Directory> directory = FindDirectoryForWriting(remaining);
    std::vector<String, StdAllocator<String>> missing;
    while (directory == nullptr) {
        // Nothing left to strip: no prefix of the path is mounted.
        if (remaining.empty())
            return nullptr;
        // Drops the trailing separator so that FileName gives the last folder instead of an empty
        // name. The path is therefore expected to end with a separator.
        if (remaining.size() > 1)
            remaining.pop_back();
        String last = remaining.FileName();
        String parent = remaining.Directory();
        // A path that does not get shorter can never reach a mounted directory.
        if (parent.size() >= remaining.size() || (last.empty() && parent == remaining))
            return nullptr;
        missing.push_back(last);
        remaining = parent;
        directory = FindDirectoryForWriting(remaining);
    }
    // Walked backwards because the deepest folder was put on the list first: "new" has to exist
    // before "sub" can be made in it.
    for (size_t i = missing.size(); i-- > 0;) {
        directory = directory->CreateSubDirectory(missing[i]);
        if (directory == nullptr)
            return nullptr;
    }
    return directory;
}

// Takes the directory out of all that this file system remembers: every thread's current
// directory, the roots and the search list. It has to run while the directory can still give its
// name and links, since removal reads both.
void FileSysBase::ForgetDirectory(FileSys_Directory *directory) {
    if (directory == nullptr)
        return;
    // Asked before the clearing below, which would make the answer false.
    bool wasCurrent = GetCurrentDirectory() == directory;
    mThreadData.ForEach([directory](ThreadData &data) {
        if (data.mpCurrentDirectory == directory)
            data.mpCurrentDirectory = nullptr;
    });
    // The roots are cleared before the fallback at the end, so a forgotten game data root cannot
    // become current again; the thread then has no current directory.
    for (FileSys_Directory *&root : mRootDirectories)
        if (root == directory)
            root = nullptr;
    mount_generation::Advance();
    RemoveDirectoryA(directory);
    // Only the calling thread falls back to the game data root. Other threads that stood in this
    // directory are left with none.
    if (wasCurrent)
        SetCurrentRootDirectory(eRootGameData);
}

// --- Errors, checksums and disk helpers ---------------------------------------------------

void FileSysBase::SetLastError(int32_t detail) {
    ThreadData &data = Data();
    data.mLastError = static_cast<int32_t>(PlatformError::GetLastWindowsCode());
    data.mErrorDetail = detail;
}

int32_t FileSysBase::GetLastError(int32_t *detail) {
    ThreadData &data = Data();
    if (detail != nullptr)
        *detail = data.mErrorDetail;
    return data.mLastError;
}

// Judges the code that SetLastError last stored for this thread, not the platform's present error.
bool FileSysBase::IsMediaError() {
    switch (Data().mLastError) {
    case 3: case 6: case 20: case 21: case 30: case 34: case 110: return true;
    default: return false;
    }
}

// Reads the trailer only and does not compare it with the content. The directory opens the file
// itself, so the thread's current directory does not change. On failure crc is 0.
bool FileSysBase::ReadChecksum(const String &name, uint32_t &crc) {
    crc = 0;
    Ptr<FileSys_Directory> directory = FindDirectoryOfFile(name);
    if (directory == nullptr)
        return false;
    FileInterface *file = directory->OpenFile(name, FileInterface::eModeRead);
    if (file == nullptr)
        return false;
    bool ok = false;
    const int32_t size = file->GetSize();
    uint8_t word[4];
    // The trailer is the marker followed by the checksum, 4 bytes each. In a file of 108 bytes the
    // marker is at 100 and the checksum at 104. The size test comes first so that a shorter file
    // does not seek to a negative position.
    if (size >= 8 && file->Seek(size - 8, FileInterface::eSeekBegin) == size - 8 && file->Read(word, 4) == 4 &&
        GetLittleEndian(word) == kChecksumMarker && file->Seek(size - 4, FileInterface::eSeekBegin) == size - 4 &&
        file->Read(word, 4) == 4) {
        crc = GetLittleEndian(word);
        ok = true;
    }
    directory->CloseFile(file);
    return ok;
}

bool FileSysBase::HasChecksum(const String &name) {
    uint32_t crc;
    return ReadChecksum(name, crc);
}

namespace {

// Checksums and extraction read files in pieces of this size, whatever size the file claims (an
// entry of a zip file may claim up to 2 GB that it does not hold).
constexpr uint32_t kFilePiece = 0x10000;

// Reads `length` bytes of `file` from its position in pieces, folding them into `crc` and, when
// `copy` is given, writing them there. False when the file gives fewer bytes or a write fails.
bool ChecksumPieces(FileInterface *file, int32_t length, uint32_t &crc, FileInterface *copy) {
    uint8_t *buffer = static_cast<uint8_t *>(Heap::Alloc(kFilePiece));
    if (buffer == nullptr)
        return false;
    bool ok = true;
    // The length must not be negative, as it would turn into a huge unsigned count;
    // ComputeChecksum checks this before calling. 150000 bytes go as pieces of 65536, 65536 and
    // 18928, and a length of 0 succeeds and leaves crc unchanged.
    for (uint32_t left = static_cast<uint32_t>(length); ok && left > 0;) {
        const uint32_t piece = left < kFilePiece ? left : kFilePiece;
        ok = file->Read(buffer, piece) == piece;
        if (ok) {
            // The running value is fed back in, so the pieces give one checksum over the whole
            // content.
            crc = CRC32(crc, buffer, piece);
            ok = copy == nullptr || copy->Write(buffer, piece) == piece;
        }
        left -= piece;
    }
    Heap::Free(buffer);
    return ok;
}

} // namespace

// Computes the checksum of the content and, with rewrite, stores it in a new trailer. The result
// reaches the caller only when every step worked; otherwise crc is 0.
bool FileSysBase::ComputeChecksum(const String &name, uint32_t &crc, bool rewrite) {
    crc = 0;
    uint32_t stored;
    const bool hasTrailer = ReadChecksum(name, stored);
    Ptr<FileSys_Directory> directory = FindDirectoryOfFile(name);
    if (directory == nullptr)
        return false;
    FileInterface *file = directory->OpenFile(name, FileInterface::eModeRead);
    if (file == nullptr)
        return false;
    // An existing trailer is left out, so a file of 108 bytes with one is summed over its first
    // 100. Appending again therefore gives the same checksum and replaces the trailer instead of
    // adding a second one.
    const int32_t length = file->GetSize() - (hasTrailer ? 8 : 0);
    uint32_t value = 0;
    bool ok = length >= 0 && file->Seek(0, FileInterface::eSeekBegin) == 0;
    if (ok && !rewrite) {
        ok = ChecksumPieces(file, length, value, nullptr);
    } else if (ok) {
        // The content and its new trailer go to a temporary file that then replaces the file
        // whole: a failure on the way leaves the file as it was.
        const FileStore::ReplaceResult result =
            directory->ReplaceFile(name, name + FileStore::kTemporarySuffix, [&](FileInterface *out) {
                uint8_t trailer[8];
                // Copies the content and computes the checksum in one pass. The trailer can only
                // be filled after this, when value is final. Returning false makes the replacement
                // fail.
                if (!ChecksumPieces(file, length, value, out))
                    return false;
                PutLittleEndian(trailer, kChecksumMarker);
                PutLittleEndian(trailer + 4, value);
                return out->Write(trailer, 8) == 8;
            });
        ok = result == FileStore::eReplaced;
    }
    directory->CloseFile(file);
    if (ok)
        crc = value;
    return ok;
}

bool FileSysBase::AppendChecksum(const String &name) {
    uint32_t crc;
    return ComputeChecksum(name, crc, true);
}

// False when the file has no trailer as well as when the checksums differ; HasChecksum tells the
// two apart.
bool FileSysBase::VerifyChecksum(const String &name) {
    uint32_t stored, computed;
    return ReadChecksum(name, stored) && ComputeChecksum(name, computed, false) && stored == computed;
}

// Makes the missing folders of the path, then the file. A name that exists in any case of letters
// is refused, which keeps the open for writing from emptying that file.
bool FileSysBase::CreateEmptyFile(const String &path) {
    Ptr<FileSys_Directory> directory = CreateResourceFile(path.Directory());
    // The new name is compared with the folder's names, never used as a pattern: "a*" is a
    // name of its own and does not exist because "ab" does.
    const String bare = path.FileName();
    if (directory != nullptr && !bare.empty()) {
        bool exists = false;
        for (String found = directory->FindFirstMatch("*"); !found.empty() && !exists;
             found = directory->FindNextMatch("*"))
            exists = found.EqualsNoCase(bare);
        // The loop can stop before the names run out, so the search is ended explicitly.
        directory->EndFind();
        if (exists)
            return false;
    }
    FileInterface *file = OpenFile(path, FileInterface::eModeWrite, 1);
    if (file == nullptr)
        return false;
    CloseFile(file);
    return true;
}

// Makes the parents first by calling itself: for "out/a/b/" it makes "out", then "a", then "b". An
// existing folder ends the climb. No result is reported; a folder that could not be made shows
// when the file in it fails to open.
void FileSysBase::CreateDiskFolders(const String &diskPath) {
    if (diskPath.empty() || PlatformFolder::IsDirectory(diskPath.c_str()))
        return;
    String parent = diskPath;
    while (!parent.empty() && (parent.back() == '\\' || parent.back() == '/'))
        parent.pop_back();
    parent = parent.Directory();
    // The parent must be shorter than the path, or the recursion would not end.
    if (!parent.empty() && parent.size() < diskPath.size())
        CreateDiskFolders(parent);
    PlatformFolder::MakeDirectory(diskPath.c_str());
}

bool FileSysBase::ExtractFile(const String &name, const String &diskPath) {
    if (!ExistFile(name))
        return false;
    FileInterface *file = OpenFile(name, FileInterface::eModeRead, 6);
    if (file == nullptr)
        return false;
    // The position at the end of the file serves as its size. An empty entry or a failed seek gets
    // no buffer, so the result is false and nothing is made on disk.
    const int32_t size = file->Seek(0, FileInterface::eSeekEnd);
    file->Seek(0, FileInterface::eSeekBegin);
    bool ok = false;
    // The bytes go out in pieces of a bounded size, whatever size the entry claims.
    uint8_t *buffer = size >= 1 ? static_cast<uint8_t *>(Heap::Alloc(kFilePiece)) : nullptr;
    if (buffer != nullptr) {
        CreateDiskFolders(diskPath.Directory());
        PlatformFile out;
        if (out.Open(diskPath.c_str(), PlatformFile::eModeWrite)) {
            ok = true;
            for (uint32_t left = static_cast<uint32_t>(size); ok && left > 0;) {
                const uint32_t got = file->Read(buffer, left < kFilePiece ? left : kFilePiece);
                // Unlike in ChecksumPieces, getting fewer bytes than asked for is no failure here;
                // only a failed write or close is. After a failed write the part already written
                // stays on disk.
                ok = out.Write(buffer, got) == static_cast<int64_t>(got);
                // A short read ends the copy with what the entry gave.
                left = got == 0 ? 0 : left - got;
            }
            // Close stands first so that it runs even after a failed write, and its own failure
            // counts too.
            ok = out.Close() && ok;
        }
        Heap::Free(buffer);
    }
    CloseFile(file);
    return ok;
}

namespace live_file_systems {
// One directory may be a root or a current directory in several file systems at once, though it is
// listed in one at most, so all living ones are told.
void ForgetEverywhere(FileSys_Directory *directory) {
    // Forgetting makes and ends no file system, so the list stays as it is during the walk.
    for (FileSysBase *fileSystem : LiveFileSystems())
        fileSystem->ForgetDirectory(directory);
}
} // namespace live_file_systems
