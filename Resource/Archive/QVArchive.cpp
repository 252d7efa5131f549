// The archive as a directory: construction and the list of every archive, lookups in the file
// table and its parent chain, enumeration, the access log and the global archives.
#include "Resource/Archive/QVArchive.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Core/Bits/HuffmanTable.h"
#include "Core/File/FileInterface.h"
#include "Core/JobManager.h"
#include "Resource/Archive/ArchiveInternal.h"
#include "Resource/Archive/QVArchive_File.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/FileSystemLog.h"
#include "Resource/ObjCache/ResourceHooks.h"

// Directory requests are answered here from a table of file names kept in byte order, searched by
// bisection for exact names and walked in order for patterns. When an archive has no match, most
// lookups go on to its parent, the first global archive whose name suffix occurs in the archive's
// own name. Opening a file gives a handle holding a start and a size, not the data. Every archive
// also sits on one process-wide list, which parent matching and shutdown walk, so global archives
// must be read before the archives that are to find them.
QVArchive *QVArchive::sFirst = nullptr;
QVArchive *QVArchive::sLast = nullptr;
int QVArchive::sCount = 0;
int32_t QVArchive::sSaveGameSize = QVArchive::kDefaultSaveGameSize;

namespace {

String LowerArchiveName(const String &text) {
    String lower(text);
    lower.ToLower();
    return lower;
}

// Byte order of names (unsigned bytes, as strcmp compares).
struct NameLess {
    // Both argument orders are needed: std::lower_bound calls (entry, name) and std::upper_bound
    // calls (name, entry).
    bool operator()(const QVArchive::FileEntry &entry, const char *name) const { return std::strcmp(entry.mpName, name) < 0; }
    bool operator()(const char *name, const QVArchive::FileEntry &entry) const { return std::strcmp(name, entry.mpName) < 0; }
};

// The folder holding "global*.qvarch" files while global archives are mounted.
DirectoryWin32 *gpGlobalFolder = nullptr;

} // namespace

QVArchive::QVArchive() {
    mCipher.Init();
    // Appending at the tail keeps the list in construction order, so FindGlobalParent settles on
    // the earliest constructed archive that matches.
    mpListPrev = sLast;
    if (sLast != nullptr)
        sLast->mpListNext = this;
    else
        sFirst = this;
    sLast = this;
    ++sCount;
}

QVArchive::~QVArchive() {
    // Lookups of other archives must not reach this one any more.
    for (QVArchive *a = sFirst; a != nullptr; a = a->mpListNext)
        if (a->mpParent == this)
            a->mpParent = nullptr;
    StopAccessLog();
    ResetContents();
    // Files queued open stay their caller's.
    mQueue.clear();
    delete mpJobSet;
    mpJobSet = nullptr;
    // A missing neighbour means this archive was an end of the list, so the head or tail pointer
    // moves instead; removing the only archive leaves both null.
    if (mpListPrev != nullptr)
        mpListPrev->mpListNext = mpListNext;
    else
        sFirst = mpListNext;
    if (mpListNext != nullptr)
        mpListNext->mpListPrev = mpListPrev;
    else
        sLast = mpListPrev;
    --sCount;
    archive_internal::ReleaseStagingIfUnused();
}

// Only what was read from a file is dropped. The path, data mode, block size, build queue and
// access log stay as they were.
void QVArchive::ResetContents() {
    // The cache is released while mBlockEntries still has its pointers to the cache entries.
    ReleaseCache();
    mBlockEntries.clear();
    CloseDataFile();
    delete mpHuffmanTable;
    mpHuffmanTable = nullptr;
    // Table entries point into this pool and the owned names, so from here until mFiles is cleared
    // no lookup may run.
    Heap::Free(mpNamePool);
    mpNamePool = nullptr;
    mNamePoolSize = 0;
    for (char *name : mOwnedNames)
        Heap::Free(name);
    mOwnedNames.clear();
    mFiles.clear();
    mFolders.Clear();
    mBlockSizes.clear();
    // The starts have one element more than the blocks, so an empty table still holds a single 0.
    // Stored sizes 100 and 50 would give 0, 100, 150.
    mBlockStarts.assign(1, 0);
    mpFindArchive = nullptr;
    mFindIndex = 0;
    mpParent = nullptr;
    mbValid = false;
}

void QVArchive::CloseDataFile() {
    if (mpDataFile == nullptr)
        return;
    FileInterface *file = mpDataFile;
    // The member is cleared before the close, so nothing reached from the close can find the file
    // through it, and a repeated call returns at once.
    mpDataFile = nullptr;
    archive_internal::CloseFile(file);
}

bool archive_internal::CloseFile(FileInterface *file) {
    if (file == nullptr)
        return false;
    if (FileSysBase *fileSystem = FileSysBase::GetInstance())
        return fileSystem->CloseFile(file);
    // Without a file system the handle is closed and deleted here, so the caller must not use the
    // pointer again; the answer is saved before the object goes.
    const bool closed = file->Close();
    delete file;
    return closed;
}

void QVArchive::SetHuffmanTable(HuffmanTable *table) {
    // Passing the table already held must change nothing; going on would delete it and then keep
    // the dangling pointer.
    if (table == mpHuffmanTable)
        return;
    delete mpHuffmanTable;
    mpHuffmanTable = table;
}

// The trailing backslash lets GetFilesRecursive put the result straight in front of an entry's
// name.
String QVArchive::GetName() { return mName + "\\"; }

size_t QVArchive::GetDirectoryMemory() const {
    // Vectors are counted by capacity, since reserved but unused elements take memory too.
    size_t bytes = sizeof(QVArchive) + mNamePoolSize + mFiles.capacity() * sizeof(FileEntry) +
                   mBlockSizes.capacity() * sizeof(int32_t) + mBlockStarts.capacity() * sizeof(int64_t) +
                   mBlockEntries.capacity() * sizeof(CacheEntry *);
    for (const String &folder : mFolders)
        bytes += folder.capacity() + 48;
    return bytes;
}

// --- The file table ---------------------------------------------------------------------------

size_t QVArchive::FirstIndexOf(const char *lowerName) const {
    // The search gives the first entry not less than the name, which may be a different one, hence
    // the comparison after it. In a table a, c, c, "c" gives 1, while "b" also lands on 1 but
    // differs and gives 3, the size, meaning not found.
    auto it = std::lower_bound(mFiles.begin(), mFiles.end(), lowerName, NameLess());
    if (it == mFiles.end() || std::strcmp(it->mpName, lowerName) != 0)
        return mFiles.size();
    return static_cast<size_t>(it - mFiles.begin());
}

// The entry keeps the pointer and not a copy, so the name must outlive it. Inserting may move the
// vector's storage, which invalidates pointers that NearestEntry returned.
void QVArchive::InsertEntry(const char *name, const FileInfo &info) {
    // After every equal name: equal names keep the order they were added in. A builder adds its
    // files mostly in name order, each after the last.
    if (mFiles.empty() || std::strcmp(mFiles.back().mpName, name) <= 0) {
        mFiles.push_back(FileEntry{name, info, static_cast<uint32_t>(std::strlen(name))});
        return;
    }
    auto it = std::upper_bound(mFiles.begin(), mFiles.end(), name, NameLess());
    mFiles.insert(it, FileEntry{name, info, static_cast<uint32_t>(std::strlen(name))});
}

const char *QVArchive::OwnName(const String &name) {
    // The extra byte holds the terminating zero that the strcmp lookups depend on. ResetContents
    // frees the copy.
    char *copy = static_cast<char *>(Heap::Alloc(name.size() + 1));
    std::memcpy(copy, name.c_str(), name.size() + 1);
    mOwnedNames.push_back(copy);
    return copy;
}

const QVArchive::FileEntry *QVArchive::NearestEntry(const String &lowerName) {
    size_t index = FirstIndexOf(lowerName.c_str());
    if (index == mFiles.size())
        return nullptr;
    // Several versions of one name: the one stored nearest the data file's position wins.
    const int64_t here = mpDataFile != nullptr ? static_cast<int64_t>(mpDataFile->GetPosition()) - mDataStart : 0;
    const FileEntry *best = &mFiles[index];
    // A negative value means no distance has been taken yet, so the first version is accepted
    // whatever its distance.
    int64_t bestDistance = -1;
    for (; index < mFiles.size() && std::strcmp(mFiles[index].mpName, lowerName.c_str()) == 0; ++index) {
        // With the file at stream position 500 and versions at 100 and 650, the distances are 400
        // and 150 and the second wins. On a tie the version added first stays, because only a
        // smaller distance replaces it.
        int64_t distance = here - mFiles[index].mInfo.mOffset;
        if (distance < 0)
            distance = -distance;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = &mFiles[index];
            if (distance == 0)
                break;
        }
    }
    return best;
}

// --- Directory operations ---------------------------------------------------------------------

Ptr<FileSys_Directory> QVArchive::FindDirectory(const String &path) {
    if (IsDisabled())
        return nullptr;
    const String lower = LowerArchiveName(path);
    for (QVArchive *a = this; a != nullptr; a = a->mpParent) {
        // The path must end in a backslash to match an archive's own name; the archive that
        // matched is returned, which may be a parent.
        if (lower == LowerArchiveName(a->mName) + "\\")
            return a;
        // A folder listed by a parent still answers with this archive: its OpenFile tries its own
        // table first and then the parent, so its versions of files keep precedence.
        if (a->mFolders.Contains(lower))
            return this;
    }
    return nullptr;
}

bool QVArchive::ContainsFile(const String &) {
    PlatformCriticalSectionLock lock(mLock);
    // False even for names in the table; FindDirectoryOfFile is the lookup that consults it.
    return false;
}

FileInterface *QVArchive::OpenFile(const String &name, int mode) {
    if (IsDisabled())
        return nullptr;
    PlatformCriticalSectionLock lock(mLock);
    if (mode == FileInterface::eModeWrite)
        return nullptr;
    const FileEntry *entry = NearestEntry(LowerArchiveName(name));
    // The parent makes the handle, so the file's mpArchive, start and log line are then the
    // parent's.
    if (entry == nullptr)
        return mpParent != nullptr ? mpParent->OpenFile(name, mode) : nullptr;
    QVArchive_File *file = new QVArchive_File();
    file->Open(name, mode, static_cast<uint32_t>(GetFileOpenFlags()));
    file->mpArchive = this;
    // Entry offsets count from the data start: a data start of 1000 and an offset of 200 give
    // 1200.
    file->mStart = mDataStart + entry->mInfo.mOffset;
    file->mSize = entry->mInfo.mSize;
    if (mpAccessLog != nullptr) {
        const String line = name + "\n";
        mpAccessLog->Write(line.data(), static_cast<uint32_t>(line.size()));
        // Flushing after each line keeps the names logged so far from waiting in the file's
        // buffer.
        mpAccessLog->Flush();
    }
    return file;
}

bool QVArchive::CloseFile(FileInterface *file) {
    PlatformCriticalSectionLock lock(mLock);
    // Archive files are never writable; every file is closed and deleted once, here.
    return FileSys_Directory::CloseFile(file);
}

bool QVArchive::GetFileTimes(const String &, FileTimes &times) {
    // Any name succeeds with default times, so a true answer does not show that the file exists.
    times = FileTimes();
    return true;
}

bool QVArchive::PrefetchFile(const String &name, int32_t value) {
    const FileEntry *entry = NearestEntry(LowerArchiveName(name));
    if (entry == nullptr)
        return mpParent != nullptr && mpParent->PrefetchFile(name, value);
    return PrefetchData(mDataStart + entry->mInfo.mOffset, entry->mInfo.mSize, value);
}

void QVArchive::CopyFile(const String &, const String &) { PlatformCriticalSectionLock lock(mLock); }

void QVArchive::DeleteFile(const String &name) {
    PlatformCriticalSectionLock lock(mLock);
    // The name is passed on as spelled, without lower-casing, and the result is dropped, so the
    // caller does not learn whether anything was removed.
    RemoveFile(name);
}

String QVArchive::FindFirstFile(const String &) {
    PlatformCriticalSectionLock lock(mLock);
    return String();
}

String QVArchive::FindNextFile(const String &) {
    PlatformCriticalSectionLock lock(mLock);
    return String();
}

String QVArchive::FindFirstMatch(const String &pattern) {
    if (IsDisabled())
        return String();
    PlatformCriticalSectionLock lock(mLock);
    // There is one cursor for each archive, so starting a second enumeration abandons the first.
    mpFindArchive = this;
    mFindIndex = 0;
    // FindNextMatch enters mLock again while it is held here, which relies on the section letting
    // its owner thread re-enter.
    return FindNextMatch(pattern);
}

String QVArchive::FindNextMatch(const String &pattern) {
    PlatformCriticalSectionLock lock(mLock);
    const String lowerPattern = LowerArchiveName(pattern);
    while (mpFindArchive != nullptr) {
        if (mFindIndex >= mpFindArchive->mFiles.size()) {
            // The end of one table continues with its parent's.
            mpFindArchive = mpFindArchive->mpParent;
            mFindIndex = 0;
            continue;
        }
        // The index advances before the test, so the next call resumes after a match. A name held
        // by both this archive and a parent is returned once for each; an empty string marks the
        // end.
        const String name = LowerArchiveName(mpFindArchive->mFiles[mFindIndex++].mpName);
        if (String::WildcardMatch(name, lowerPattern))
            return name;
    }
    return String();
}

void QVArchive::EndFind() {
    PlatformCriticalSectionLock lock(mLock);
    // With no archive under the cursor, a later FindNextMatch returns an empty string straight
    // away.
    mpFindArchive = nullptr;
    mFindIndex = 0;
}

bool QVArchive::SetWritable(const String &, int32_t) {
    PlatformCriticalSectionLock lock(mLock);
    return false;
}

void QVArchive::GetFileNames(Set<String> &names, const String &pattern) {
    PlatformCriticalSectionLock lock(mLock);
    // The pattern is compared as given, not lower-cased as in FindNextMatch. The set merges names
    // that also occur in a parent.
    for (const FileEntry &entry : mFiles)
        if (String::WildcardMatch(String(entry.mpName), pattern))
            names.Insert(entry.mpName);
    if (mpParent != nullptr)
        mpParent->GetFileNames(names, pattern);
}

void QVArchive::GetFilesRecursive(Map<String, String> &files, const String &pattern) {
    PlatformCriticalSectionLock lock(mLock);
    const String prefix = GetName();
    for (const FileEntry &entry : mFiles) {
        const String name(entry.mpName);
        // The first path recorded for a name stays. This table is entered before the parent's, so
        // a file in both is listed under this archive.
        if (String::WildcardMatch(name, pattern) && !files.Contains(name))
            files.Insert(name, prefix + name);
    }
    if (mpParent != nullptr)
        mpParent->GetFilesRecursive(files, pattern);
}

Ptr<FileSys_Directory> QVArchive::FindDirectoryOfFile(const String &name) {
    if (IsDisabled())
        return nullptr;
    const String lower = LowerArchiveName(name);
    // The answer is this archive even when a parent holds the name, because OpenFile here falls
    // through to that parent.
    for (QVArchive *a = this; a != nullptr; a = a->mpParent)
        if (a->FirstIndexOf(lower.c_str()) != a->mFiles.size())
            return this;
    return nullptr;
}

bool QVArchive::ResolvePath(String &name) {
    if (IsDisabled())
        return false;
    const String lower = LowerArchiveName(name);
    // The name may contain wildcards, so the table is scanned in order instead of bisected. The
    // first match overwrites the name; without one it reaches the parent unchanged.
    for (const FileEntry &entry : mFiles) {
        if (String::WildcardMatch(String(entry.mpName), lower)) {
            name = entry.mpName;
            return true;
        }
    }
    return mpParent != nullptr && mpParent->ResolvePath(name);
}

// --- Access log -------------------------------------------------------------------------------

void QVArchive::StartAccessLog() {
    PlatformCriticalSectionLock lock(mLock);
    ++mAccessLogCount;
    // For an archive "C:\data\base.qvarch" the first log is named "C:\data\base_1.txt" and the
    // next one ends in "_2.txt"; only the bare file name is opened in the Tool root.
    String logName(mName);
    logName.RemoveExtension();
    logName += "_";
    logName.AppendInt(mAccessLogCount);
    logName += ".txt";
    mAccessLogName = logName;
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    Ptr<FileSys_Directory> tool = fileSystem != nullptr ? fileSystem->GetRootDirectory(FileSysBase::eRootTool) : nullptr;
    if (tool == nullptr)
        return;
    StopAccessLog();
    mpAccessLog = tool->OpenFile(logName.FileName(), FileInterface::eModeWrite);
    if (mpAccessLog != nullptr)
        mpAccessLog->SetDirectory(tool.get());
}

void QVArchive::StopAccessLog() {
    if (mpAccessLog == nullptr)
        return;
    FileInterface *log = mpAccessLog;
    mpAccessLog = nullptr;
    archive_internal::CloseFile(log);
}

// --- Mounting and the global archives ---------------------------------------------------------

FileSys_Directory *QVArchive::Mount(FileSys_Directory &parent, const String &foundName) {
    QVArchive *archive = new QVArchive();
    archive->SetFlags(static_cast<uint32_t>(parent.GetFileOpenFlags()));
    archive->ReadHeader(parent.GetName() + foundName);
    // The archive is returned even when its file was refused; the caller can tell by
    // IsUnreadableArchive.
    return archive;
}

void QVArchive::RegisterMountFactory() { FileSys_Directory::RegisterMountFactory("*.qvarch", &QVArchive::Mount, true); }

void QVArchive::UnregisterMountFactory() { FileSys_Directory::UnregisterMountFactory(&QVArchive::Mount); }

void InitGlobalArchives(const String &path) {
    // The path must already end in a separator, since the folder name is appended directly.
    const String folderPath = path + "global\\";
    DirectoryWin32 *folder = new DirectoryWin32();
    folder->Initialize(folderPath, false, 0);
    FileSysLog(1, nullptr, "InitGlobalArchives: path is " + folderPath + "\n");
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem != nullptr)
        fileSystem->AddDirectory(folder, true);
    bool found = false;
    for (String name = folder->FindFirstMatch("global*.qvarch"); !name.empty(); name = folder->FindNextMatch("global*.qvarch")) {
        FileSysLog(0, nullptr, "Found global archive: " + name + "\n");
        QVArchive *archive = new QVArchive();
        archive->ReadHeader(folder->GetFullName() + name);
        // The flag makes the archive a candidate in FindGlobalParent and marks it for deletion by
        // ReleaseGlobalArchives. No pointer is kept here, so the archive list is the only way back
        // to it.
        archive->mbGlobal = true;
        found = true;
    }
    folder->EndFind();
    if (found) {
        FileSysLog(0, nullptr, "Found global archives...adding global directory\n");
        // When the application declines the folder it is kept in gpGlobalFolder, replacing and
        // deleting any folder from an earlier call.
        if (!ResourceAppHooks::Get().AddGlobalArchive(folder)) {
            delete gpGlobalFolder;
            gpGlobalFolder = folder;
        }
    } else {
        FileSysLog(1, nullptr, "No global archives found\n");
        // The folder leaves the search list before it is deleted, so the list is not left with a
        // dangling pointer.
        if (fileSystem != nullptr)
            fileSystem->RemoveDirectoryA(folder);
        delete folder;
    }
}

void QVArchive::ReleaseGlobalArchives() {
    for (QVArchive *a = sFirst; a != nullptr; a = a->mpListNext)
        a->mpParent = nullptr;
    for (QVArchive *a = sFirst; a != nullptr;) {
        // The next link is read first, because deleting the archive unlinks and frees it.
        QVArchive *next = a->mpListNext;
        if (a->mbGlobal)
            delete a;
        a = next;
    }
    delete gpGlobalFolder;
    gpGlobalFolder = nullptr;
}

void QVArchive::FindGlobalParent() {
    FileSysLog(2, nullptr, "Looking for globals for " + mName + "\n");
    const String bare = mName.FileName();
    for (QVArchive *a = sFirst; a != nullptr; a = a->mpListNext) {
        if (!a->mbGlobal || a == this)
            continue;
        const String globalName = a->mName.FileName();
        // Dropping six characters cuts the leading "global": "global_ui.qvarch" leaves
        // "_ui.qvarch", which occurs in "menu_ui.qvarch". A plain "global.qvarch" leaves ".qvarch"
        // and so fits any name containing that; the first fit in list order wins, not the closest.
        // The comparison is case-sensitive.
        const String suffix = globalName.size() > 6 ? globalName.substr(6) : globalName;
        FileSysLog(0, nullptr, "Checking global archive with suffix " + suffix + "...\n");
        if (bare.find(suffix) != String::npos) {
            FileSysLog(0, nullptr, "Match! Setting as parent...\n");
            mpParent = a;
            return;
        }
    }
}

// --- The job manager ----------------------------------------------------------------------------

namespace {
JobManager *gpInstalledJobManager = nullptr;
std::unique_ptr<JobManager_Async> &OwnJobManager() {
    static std::unique_ptr<JobManager_Async> manager;
    return manager;
}
} // namespace

// The manager is not owned and must stay alive while archives use it. Passing null makes
// GetJobManager fall back to the archives' own.
void QVArchive::SetJobManager(JobManager *manager) { gpInstalledJobManager = manager; }

JobManager *archive_internal::GetJobManager() {
    if (gpInstalledJobManager != nullptr)
        return gpInstalledJobManager;
    std::unique_ptr<JobManager_Async> &own = OwnJobManager();
    if (!own)
        own.reset(new JobManager_Async());
    return own.get();
}
