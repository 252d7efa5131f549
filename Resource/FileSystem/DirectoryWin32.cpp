// Folders and files on disk with Windows name behaviour.
#include "Resource/FileSystem/DirectoryWin32.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Platform/File/PlatformError.h"
#include "Platform/File/PlatformPath.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/FileSystemLog.h"

namespace {

// The names every folder enumeration passes over.
const char *const kDot = ".";
const char *const kDotDot = "..";

bool IsDotName(const std::string &name) { return name == kDot || name == kDotDot; }

bool HasSeparator(const String &text) { return text.find_first_of("\\/") != String::npos; }

// A bare name that is no pattern: no separator, no '*' and no '?' (one pass, on every open).
bool IsPlainName(const String &name) {
    if (name.empty())
        return false;
    for (char c : name)
        if (c == '\\' || c == '/' || c == '*' || c == '?')
            return false;
    return true;
}

// Lower case with every separator as '\\', so "C:/Game\\Data\\" and "c:\\game\\data\\" compare equal.
String NormalPath(const String &path) {
    String out(path);
    out.ToLower().SlashesToBackslashes();
    return out;
}

// Whether the last failed call found no entry under the name.
bool IsGone() {
    const int error = PlatformError::GetLast();
    return error == ENOENT || error == ENOTDIR;
}

void RecordError() {
    if (FileSysBase *fileSystem = FileSysBase::GetInstance())
        fileSystem->SetLastError(1);
}

} // namespace

// --- DirectoryWin32 -------------------------------------------------------------------------

DirectoryWin32::DirectoryWin32() = default;

DirectoryWin32::DirectoryWin32(const String &path, bool scanSubdirectories) {
    Initialize(path, scanSubdirectories, 0);
}

DirectoryWin32::~DirectoryWin32() {
    EndFind();
    ReleaseFolderHandle();
}

void DirectoryWin32::SetName(const String &name) {
    String normal(name);
    if (!normal.empty() && !PlatformPath::IsSeparator(normal.back())) {
        const size_t last = normal.find_last_of("\\/");
        normal += last != String::npos ? normal[last] : '\\';
    }
    FileSys_Directory::SetName(normal);
    RefreshNameCache();
}

const std::string &DirectoryWin32::NativeFolder() {
    if (!mbNativeFolderKnown) {
        const String name = GetName();
        mNativeFolder = name.empty() ? std::string() : PlatformPath::ToNative(name.c_str());
        if (!mNativeFolder.empty() && mNativeFolder.back() != '/')
            mNativeFolder += '/';
        mbNativeFolderKnown = true;
    }
    return mNativeFolder;
}

namespace {
// Folder handles held by every directory of the process together.
std::atomic<int> sFolderHandles{0};
} // namespace

int DirectoryWin32::FolderHandle() {
    if (mFolderHandle >= 0 || mbFolderHandleRefused)
        return mFolderHandle;
    if (sFolderHandles.fetch_add(1) >= kMaxFolderHandles) {
        sFolderHandles.fetch_sub(1);
        mbFolderHandleRefused = true;
        return -1;
    }
    const int saved = PlatformError::GetLast();
    mFolderHandle = NativeFolder().empty() ? -1 : PlatformFolder::OpenHandle(NativeFolder().c_str());
    PlatformError::SetLast(saved);
    if (mFolderHandle < 0)
        sFolderHandles.fetch_sub(1);
    return mFolderHandle;
}

void DirectoryWin32::ReleaseFolderHandle() {
    mbFolderHandleRefused = false;
    if (mFolderHandle < 0)
        return;
    PlatformFolder::CloseHandle(mFolderHandle);
    mFolderHandle = -1;
    sFolderHandles.fetch_sub(1);
}

bool DirectoryWin32::MakeCurrent() {
    // The engine's current folder is per thread; the process's working folder is shared by
    // every thread and never moves. What a change of folder would have checked is checked here:
    // that the folder is there (resolving its spelling again when it is not where it was).
    if (GetName().empty())
        return false;
    if (PlatformFolder::GetEntryKindExact(NativeFolder().c_str()) != PlatformFolder::EntryKind::eDirectory) {
        mbNativeFolderKnown = false;
        ReleaseFolderHandle();
        if (PlatformFolder::GetEntryKindExact(NativeFolder().c_str()) != PlatformFolder::EntryKind::eDirectory) {
            RecordError();
            return false;
        }
    }
    if (FileSysBase *fileSystem = FileSysBase::GetInstance())
        fileSystem->SetCurrentDirectoryUnchecked(this);
    return true;
}

void DirectoryWin32::ScanSubdirectories() {
    MakeCurrent();
    // A folder reached again through a link below itself would be scanned forever.
    uint64_t device = 0, inode = 0;
    if (PlatformFolder::GetIdentity(GetName().c_str(), device, inode)) {
        for (FileSys_Directory *up = GetParent(); up != nullptr; up = up->GetParent()) {
            uint64_t upDevice = 0, upInode = 0;
            if (dynamic_cast<DirectoryWin32 *>(up) != nullptr &&
                PlatformFolder::GetIdentity(up->GetName().c_str(), upDevice, upInode) && upDevice == device &&
                upInode == inode)
                return;
        }
    }
    Map<String, String> folders;
    for (String path = FindFirstFile("*.*"); !path.empty(); path = FindNextFile("*.*")) {
        String lower(path);
        lower.ToLower();
        folders.Insert(lower, path);
    }
    EndFind();
    for (const auto &entry : folders) {
        DirectoryWin32 *child = new DirectoryWin32();
        // Linked before its own scan so the scan can see its ancestors.
        AddOwnedChild(child, false);
        child->Initialize(entry.second, true, mFlags);
    }
}

Ptr<FileSys_Directory> DirectoryWin32::CreateSubDirectory(const String &name) {
    String path = GetName() + name + "\\";
    MakeCurrent();
    if (PlatformFolder::MakeDirectory(path.c_str()))
        CacheAdd(name, true);
    Ptr<FileSys_Directory> found = FindDirectory(path);
    if (found != nullptr)
        return found;
    // The folder must be there under this very name (in any case): the name is compared, never
    // used as a pattern, so "a*" is not found because "ab" exists.
    if (!PlatformFolder::IsDirectory(path.c_str()))
        return nullptr;
    DirectoryWin32 *child = new DirectoryWin32();
    AddOwnedChild(child, false);
    child->Initialize(path, true, 0);
    child->SetDisabled(IsDisabled(), true, String());
    child->SetFlags(static_cast<uint32_t>(GetFileOpenFlags()));
    return child;
}

Ptr<FileSys_Directory> DirectoryWin32::FindDirectory(const String &path) {
    if (path.empty())
        return nullptr;
    if (HasSeparator(path)) {
        if (NormalPath(path) == NormalPath(GetFullName()))
            return this;
    } else {
        String name = GetName();
        if (!name.empty())
            name.pop_back();
        if (NormalPath(name.FileName()) == NormalPath(path))
            return this;
    }
    for (int i = 0; i < GetChildCount(); ++i) {
        Ptr<FileSys_Directory> found = GetChild(i)->FindDirectory(path);
        if (found != nullptr)
            return found;
    }
    return nullptr;
}

void DirectoryWin32::Purge() {
    ReleaseChildren();
    EndFind();
    String path = GetName();
    while (!path.empty() && PlatformPath::IsSeparator(path.back()))
        path.pop_back();
    if (!PlatformFolder::RemoveTree(path.c_str()))
        LogWindowsError();
    PlatformFolder::MakeDirectory(path.c_str());
    RefreshNameCache();
}

// --- The name cache -------------------------------------------------------------------------

void DirectoryWin32::RefreshNameCache() {
    mNameCache.clear();
    mbNameCacheFilled = false;
    mLastLookup = SymbolLookup();
    mbNativeFolderKnown = false;
    ReleaseFolderHandle();
}

void DirectoryWin32::FillNameCache() {
    if (mbNameCacheFilled)
        return;
    mbNameCacheFilled = true;
    ++mNameCacheReads;
    mNameCache.clear();
    std::vector<PlatformFolder::Entry> entries;
    int attempts = 0;
    while (!PlatformFolder::List(GetName().c_str(), "*.*", entries)) {
        RecordError();
        if (!HandleError() || ++attempts > FileWin32::kMaxRetries)
            return;
    }
    const int savedError = PlatformError::GetLast();
    for (const PlatformFolder::Entry &entry : entries) {
        if (IsDotName(entry.mName))
            continue;
        // A temporary of a replacement that no live writer claims is the leftover of one that
        // died: it goes now. One being written is claimed and stays. A folder that is only
        // read keeps it, as every other entry.
        if ((mFlags & eFlagKeepLeftovers) == 0 && !entry.mbDirectory && IsTemporaryName(entry.mName) &&
            PlatformFolder::RemoveUnclaimed((NativeFolder() + entry.mName).c_str()))
            continue;
        // Names that differ only in case are one name here; the first in sorted order wins.
        mNameCache.emplace(Symbol(entry.mName.c_str()).GetCRC(),
                           CachedName{String(entry.mName.c_str()), entry.mbHidden, entry.mbDirectory, entry.mbSpecial});
    }
    // A claimed temporary left in place is no failure of the read.
    PlatformError::SetLast(savedError);
}

const DirectoryWin32::CachedName *DirectoryWin32::FindCached(const String &bareName) {
    FillNameCache();
    auto it = mNameCache.find(Symbol(bareName).GetCRC());
    if (it == mNameCache.end() || !PlatformPath::EqualNoCase(it->second.mName.c_str(), bareName.c_str()))
        return nullptr;
    return &it->second;
}

void DirectoryWin32::CacheAdd(const String &bareName, bool directory, bool special) {
    if (!mbNameCacheFilled || bareName.empty() || HasSeparator(bareName))
        return;
    mNameCache.emplace(Symbol(bareName).GetCRC(), CachedName{bareName, bareName[0] == '.', directory, special});
}

void DirectoryWin32::CacheRemove(const String &bareName) {
    Symbol symbol(bareName);
    if (mLastLookup.mSymbol == symbol)
        mLastLookup = SymbolLookup();
    if (mbNameCacheFilled && !HasSeparator(bareName))
        mNameCache.erase(symbol.GetCRC());
}

bool DirectoryWin32::IsTemporaryName(const std::string &name) {
    const size_t suffix = std::strlen(FileStore::kTemporarySuffix);
    return name.size() > suffix && name.compare(name.size() - suffix, suffix, FileStore::kTemporarySuffix) == 0;
}

String DirectoryWin32::FullPath(const String &name) {
    if (!HasSeparator(name))
        if (const CachedName *cached = FindCached(name))
            return GetName() + cached->mName;
    return GetName() + name;
}

// --- Files ----------------------------------------------------------------------------------

bool DirectoryWin32::ContainsFile(const String &name) {
    // Anything the folder answers for the name counts, as a folder search does: a subfolder of
    // that name, or any entry a wildcard pattern ("*.lua") matches.
    if (name.empty())
        return false;
    if (name.find_first_of("*?") != String::npos) {
        const size_t cut = name.find_last_of("\\/");
        const String folder = cut == String::npos ? GetName() : GetName() + name.substr(0, cut + 1);
        const String pattern = cut == String::npos ? name : name.substr(cut + 1);
        std::vector<PlatformFolder::Entry> entries;
        if (!PlatformFolder::List(folder.c_str(), pattern.c_str(), entries))
            return false;
        for (const PlatformFolder::Entry &entry : entries)
            if (!IsDotName(entry.mName))
                return true;
        return false;
    }
    if (HasSeparator(name)) {
        // A name with folder parts: the system's case-blind lookup, one path at a time.
        String full = GetName() + name;
        return PlatformFolder::Exists(full.c_str());
    }
    if (const CachedName *cached = FindCached(name)) {
        // One stat confirms the entry still exists; an entry deleted behind the cache's back
        // leaves it here.
        String full = GetName() + cached->mName;
        if (PlatformFolder::GetEntryKindExact(full.c_str()) != PlatformFolder::EntryKind::eNone)
            return true;
        CacheRemove(cached->mName);
        return false;
    }
    // Not in the cache: an entry made since the folder was read, spelled as asked.
    String full = GetName() + name;
    const PlatformFolder::EntryKind kind = PlatformFolder::GetEntryKindExact(full.c_str());
    if (kind == PlatformFolder::EntryKind::eNone)
        return false;
    CacheAdd(name, kind == PlatformFolder::EntryKind::eDirectory, kind == PlatformFolder::EntryKind::eOther);
    return true;
}

FileInterface *DirectoryWin32::OpenPath(const String &spelled, int mode, bool quiet) {
    const uint32_t flags = static_cast<uint32_t>(GetFileOpenFlags());
    FileWin32 *file = new FileWin32();
    bool opened = false;
    // Relative to the held folder: the system walks one name, not the whole path.
    const int handle = FolderHandle();
    if (handle >= 0)
        opened = file->OpenNative(mName + spelled, spelled.c_str(), handle, mode, flags, true, quiet);
    if (!opened && !(quiet && handle >= 0)) {
        // The path decides. When it opens what the handle could not, the folder behind the
        // handle was removed and made again: the next open takes a handle on the new one.
        const std::string path = NativeFolder() + spelled.c_str();
        opened = file->OpenNative(mName + spelled, path.c_str(), -1, mode, flags, quiet, quiet);
        if (opened && handle >= 0)
            ReleaseFolderHandle();
    }
    if (!opened) {
        FileSys_Directory::CloseFile(file);
        return nullptr;
    }
    file->SetDirectory(this);
    return file;
}

FileInterface *DirectoryWin32::OpenFile(const String &name, int mode) {
    if (IsDisabled())
        return nullptr;
    const String bare = name.FileName();
    const CachedName *cached = bare.empty() ? nullptr : FindCached(bare);
    const String spelled = cached != nullptr ? cached->mName : bare;
    FileInterface *file = OpenPath(spelled, mode);
    if (file == nullptr) {
        // The cache said it was here: when the system says it is not, it went away since the
        // folder was read. (A name that cannot be opened for another reason, a subfolder say,
        // is still there and stays known.)
        if (cached != nullptr && mode == FileInterface::eModeRead && IsGone())
            CacheRemove(spelled);
        return nullptr;
    }
    if (cached == nullptr)
        CacheAdd(spelled, false);
    return file;
}

FileInterface *DirectoryWin32::OpenFileBySymbol(const Symbol &symbol, int mode) {
    if (IsDisabled())
        return nullptr;
    SymbolLookup lookup;
    lookup.mSymbol = symbol;
    if (!FindFileBySymbol(lookup) || lookup.mpDirectory == nullptr)
        return nullptr;
    if (lookup.mpDirectory != this)
        return lookup.mpDirectory->OpenFileBySymbol(symbol, mode);
    FileInterface *file = OpenPath(lookup.mName, mode);
    if (file == nullptr && mode == FileInterface::eModeRead && IsGone())
        CacheRemove(lookup.mName);
    return file;
}

bool DirectoryWin32::OpenIfHeld(const String &name, int mode, FileInterface *&file) {
    file = nullptr;
    // The hot path of every resource load: a bare name the cache knows as a file, opened for
    // reading. A successful open answers both questions with one system call; any failure
    // (the file went away, or cannot be opened) takes the full path below, which checks the
    // disk and reports.
    if (mode == FileInterface::eModeRead && IsPlainName(name)) {
        const CachedName *cached = FindCached(name);
        if (cached != nullptr && !cached->mbDirectory && !cached->mbSpecial) {
            file = OpenPath(cached->mName, mode, true);
            if (file != nullptr)
                return true;
        }
    }
    if (!ContainsFile(name))
        return false;
    file = OpenFile(name, mode);
    return true;
}

FileInterface *DirectoryWin32::OpenFileInTree(const String &name, int mode, FileSys_Directory *&holder) {
    holder = nullptr;
    if (IsDisabled())
        return nullptr;
    FileInterface *file = nullptr;
    if (OpenIfHeld(name, mode, file)) {
        holder = this;
        return file;
    }
    for (int i = 0; i < GetChildCount(); ++i) {
        file = GetChild(i)->OpenFileInTree(name, mode, holder);
        if (holder == nullptr)
            continue;
        // The holder becomes current, as FindDirectoryOfFile makes it; a file opened in it
        // already proved it is there.
        if (FileSysBase *fileSystem = FileSysBase::GetInstance()) {
            if (file != nullptr)
                fileSystem->SetCurrentDirectoryUnchecked(holder);
            else
                fileSystem->SetCurrentDirectory(holder);
        }
        return file;
    }
    return nullptr;
}

FileStore::ReplaceResult DirectoryWin32::ReplaceFile(const String &name, const String &temporary,
                                                     const FileStore::ContentWriter &write) {
    if (temporary.empty() || HasSeparator(temporary))
        return FileStore::eCannotOpen;
    // Reading the folder's names (once per cache) sweeps the leftovers of dead writers.
    FillNameCache();
    // The claim keeps every sweeper, of this process or another, off the temporary until it
    // has been renamed over the target.
    PlatformFile claim;
    if (!claim.OpenClaimed((NativeFolder() + temporary.c_str()).c_str())) {
        RecordError();
        return FileStore::eCannotOpen;
    }
    const FileStore::ReplaceResult result =
        FileSys_Directory::ReplaceFile(name, temporary, [&write](FileInterface *disk) {
            const bool written = write(disk);
            // Whole on the disk before the rename can put it in the target's place.
            disk->Flush();
            return written;
        });
    if (result == FileStore::eReplaced && PlatformFolder::Sync(NativeFolder().c_str()))
        ++mFolderSyncs;
    claim.Close();
    return result;
}

bool DirectoryWin32::FindFileBySymbol(SymbolLookup &lookup) {
    if (IsDisabled())
        return false;
    if (!(mLastLookup.mbFound && mLastLookup.mSymbol == lookup.mSymbol)) {
        mLastLookup = SymbolLookup();
        FillNameCache();
        auto it = mNameCache.find(lookup.mSymbol.GetCRC());
        if (it != mNameCache.end() && !it->second.mbHidden && !it->second.mbDirectory) {
            mLastLookup.mSymbol = lookup.mSymbol;
            mLastLookup.mbFound = true;
            mLastLookup.mpDirectory = this;
            mLastLookup.mName = it->second.mName;
        }
    }
    if (mLastLookup.mbFound) {
        lookup = mLastLookup;
        return true;
    }
    for (int i = 0; i < GetChildCount(); ++i)
        if (GetChild(i)->FindFileBySymbol(lookup))
            return true;
    return false;
}

bool DirectoryWin32::GetFileTimes(const String &name, FileTimes &times) {
    String full = FullPath(name);
    return PlatformFolder::GetFileTimes(full.c_str(), times.mLastWriteTime, times.mCreationTime);
}

void DirectoryWin32::CopyFile(const String &name, const String &newName) {
    String from = FullPath(name);
    String to = FullPath(newName);
    if (!PlatformFolder::CopyFile(from.c_str(), to.c_str())) {
        RecordError();
        FileSysLog(0, "FileSystem", String("Failed to copy file: ") + name + "\n");
        return;
    }
    CacheAdd(newName, false);
}

void DirectoryWin32::DeleteFile(const String &name) {
    String full = FullPath(name);
    if (!PlatformFolder::DeleteFile(full.c_str())) {
        RecordError();
        FileSysLog(0, "FileSystem", String("Unable to delete file: ") + full + "\n");
        LogWindowsError();
        return;
    }
    CacheRemove(name);
}

bool DirectoryWin32::RenameFile(const String &name, const String &newName) {
    String from = FullPath(name);
    String to = FullPath(newName);
    if (!PlatformFolder::RenameFile(from.c_str(), to.c_str())) {
        RecordError();
        FileSysLog(0, "FileSystem", String("Failed to rename file: ") + name + "\n");
        return false;
    }
    // A rename onto a name that differs only in case is the same entry: the cache stays.
    if (!PlatformPath::EqualNoCase(name.c_str(), newName.c_str())) {
        CacheRemove(name);
        CacheAdd(newName, false);
    }
    return true;
}

int32_t DirectoryWin32::GetAccess(const String &name) {
    String full = FullPath(name);
    int32_t bits = 0;
    if (PlatformFolder::Access(full.c_str(), 2))
        bits |= 1;
    if (PlatformFolder::Access(full.c_str(), 4))
        bits |= 2;
    return bits;
}

bool DirectoryWin32::SetWritable(const String &name, int32_t accessBits) {
    String full = FullPath(name);
    PlatformFolder::SetPermissions(full.c_str(), (accessBits & 1) != 0, (accessBits & 2) != 0);
    return true;
}

// --- Enumeration ----------------------------------------------------------------------------

void DirectoryWin32::EndFind() {
    mSearchEntries.clear();
    mSearchIndex = 0;
    mSearchPrefix.clear();
    mSearchKind = SearchKind::eNone;
}

bool DirectoryWin32::StartSearch(const String &query, SearchKind kind) {
    EndFind();
    std::string folder, pattern;
    PlatformPath::SplitQuery(query.c_str(), folder, pattern);
    std::vector<PlatformFolder::Entry> entries;
    int attempts = 0;
    while (!PlatformFolder::List(folder, pattern.c_str(), entries)) {
        RecordError();
        if (!HandleError() || ++attempts > FileWin32::kMaxRetries)
            return false;
    }
    mSearchEntries.assign(entries.begin(), entries.end());
    mSearchPrefix = String(folder.c_str());
    mSearchKind = kind;
    return true;
}

String DirectoryWin32::NextSearchResult() {
    while (mSearchIndex < mSearchEntries.size()) {
        const PlatformFolder::Entry &entry = mSearchEntries[mSearchIndex++];
        if (mSearchKind == SearchKind::eFolders) {
            if (IsDotName(entry.mName) || entry.mbHidden || !entry.mbDirectory)
                continue;
            return mSearchPrefix + entry.mName.c_str() + "\\";
        }
        if (mSearchKind == SearchKind::eFiles) {
            // Hidden files are answered; folders (with "." and "..") are not.
            if (entry.mbDirectory || IsDotName(entry.mName))
                continue;
            return String(entry.mName.c_str());
        }
        break;
    }
    // The search is exhausted: the handle closes.
    EndFind();
    return String();
}

String DirectoryWin32::FindFirstFile(const String &pattern) {
    EndFind();
    if (IsDisabled() || !StartSearch(GetName() + pattern, SearchKind::eFolders))
        return String();
    return NextSearchResult();
}

String DirectoryWin32::FindNextFile(const String &) {
    if (IsDisabled() || mSearchKind != SearchKind::eFolders)
        return String();
    return NextSearchResult();
}

String DirectoryWin32::FindFirstMatch(const String &pattern) {
    EndFind();
    if (IsDisabled())
        return String();
    String query = HasSeparator(pattern) ? pattern : GetName() + pattern;
    if (!StartSearch(query, SearchKind::eFiles))
        return String();
    return NextSearchResult();
}

String DirectoryWin32::FindNextMatch(const String &) {
    if (IsDisabled() || mSearchKind != SearchKind::eFiles)
        return String();
    return NextSearchResult();
}

// --- FileWin32 ------------------------------------------------------------------------------

FileWin32::~FileWin32() { mFile.Close(); }

bool FileWin32::RetryAfterError() {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    return IsRetryOnError() && fileSystem != nullptr && fileSystem->IsMediaError();
}

void FileWin32::Prepare(String name, int mode, uint32_t flags) {
    mFile.Close();
    mPosition = 0;
    mName = std::move(name);
    SetFlags(flags);
    if (mode == eModeWrite || mode == eModeAppend)
        mFlags |= eFlagWritable;
    else if (mode == eModeRead)
        mFlags |= eFlagReadable;
}

bool FileWin32::Opened(int mode) {
    if (mode == eModeAppend)
        Seek(0, eSeekEnd);
    return true;
}

bool FileWin32::OpenNative(String name, const char *nativePath, int folderHandle, int mode, uint32_t flags,
                           bool quiet, bool knownFile) {
    Prepare(std::move(name), mode, flags);
    if (mFile.OpenExact(nativePath, mode, knownFile, folderHandle))
        return Opened(mode);
    if (quiet) {
        RecordError();
        return false;
    }
    // What is there but is no file stays so under any spelling.
    if (PlatformError::GetLast() == PlatformError::kNotRegularFile) {
        RecordError();
        ReportNotRegular(mName);
        return false;
    }
    // Missing as spelled: the full open translates the name and looks up its case (and retries
    // on media errors, and reports).
    const String full = mName;
    return Open(full, mode, flags);
}

void FileWin32::ReportNotRegular(const String &name) {
    FileSysLog(0, "FileSystem", "FileWin32::Open: \"" + name + "\" is not a regular file; it is not opened.\n");
}

bool FileWin32::Open(const String &name, int mode, uint32_t flags) {
    Prepare(name, mode, flags);
    bool opened = false;
    for (int attempt = 0;; ++attempt) {
        opened = mFile.Open(name.c_str(), mode);
        if (opened)
            break;
        RecordError();
        if (attempt >= kMaxRetries || !RetryAfterError())
            break;
    }
    if (opened)
        return Opened(mode);
    if (PlatformError::GetLast() == PlatformError::kNotRegularFile) {
        ReportNotRegular(name);
        return false;
    }
    FileSysLog(0, nullptr, String("FileWin32::Open") + "\n");
    LogWindowsError();
    FileSysLog(0, "FileSystem", String("FileWin32::Open") + ":Failed to open \"" + name + "\"\n");
    return false;
}

bool FileWin32::Close() { return mFile.Close(); }

int32_t FileWin32::Seek(int32_t offset, int origin) {
    if (!mFile.IsOpen())
        return 0;
    if (origin == eSeekBegin && offset == mPosition)
        return mPosition;
    const int method = (origin == eSeekCurrent || origin == eSeekEnd) ? origin : eSeekBegin;
    for (int attempt = 0;; ++attempt) {
        ++mSystemSeeks;
        int64_t result = mFile.Seek(offset, method);
        if (result >= 0) {
            mPosition = static_cast<int32_t>(result);
            return mPosition;
        }
        RecordError();
        if (attempt >= kMaxRetries || !RetryAfterError())
            return -1;
    }
}

int32_t FileWin32::GetPosition() { return mFile.IsOpen() ? mPosition : 0; }

int32_t FileWin32::GetSize() {
    if (!mFile.IsOpen())
        return 0;
    int64_t size = mFile.GetSize();
    return size < 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(size));
}

uint32_t FileWin32::Read(void *buffer, uint32_t count) {
    if (!mFile.IsOpen())
        return 0;
    for (int attempt = 0;; ++attempt) {
        int64_t got = mFile.Read(buffer, count);
        if (got >= 0) {
            mPosition = static_cast<int32_t>(static_cast<int64_t>(mPosition) + got);
            return static_cast<uint32_t>(got);
        }
        RecordError();
        if (attempt >= kMaxRetries || !RetryAfterError())
            return 0;
    }
}

uint32_t FileWin32::Write(const void *buffer, uint32_t count) {
    if (!mFile.IsOpen())
        return 0;
    int64_t put = mFile.Write(buffer, count);
    if (put < 0) {
        RecordError();
        return 0;
    }
    mPosition = static_cast<int32_t>(static_cast<int64_t>(mPosition) + put);
    return static_cast<uint32_t>(put);
}

// Pushes the written bytes to the disk (a file about to replace another by rename must be whole
// there first), but answers false like every file that keeps no buffer of its own.
bool FileWin32::Flush() {
    mFile.Flush();
    return false;
}
