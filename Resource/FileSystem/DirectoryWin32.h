// DirectoryWin32: the directory of a folder on disk, and FileWin32: the file of a file on disk.
// On Linux they keep the behaviour the engine expects of Windows folders: '\\' and '/' both
// separate, names are found without regard to case, "*.*" matches every name and dot-files
// count as hidden.
// Invariants: a folder's name always ends with a separator (one is added when it is made
// without). Its name cache, once filled, holds every entry the folder had when it was last
// read plus every change made through this directory (writes, copies, renames, deletes, new
// subfolders); a name the cache does not hold is still looked up on disk by its exact spelling,
// so a cache never hides a file. The last-lookup record belongs to its own directory and dies
// with it. Nothing here changes the process's working folder: making a folder current only
// checks that it is there, and files open by full path, so the common open of a name the cache
// knows costs the open and the close of a plain open and nothing else.
// Temporaries of FileStore::Replace (FileStore::kTemporarySuffix) are claimed by their writer
// while it writes and renames; reading the folder's names removes every unclaimed one, the
// leftover of a writer that died, unless the folder is only read (eFlagKeepLeftovers).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/Heap.h"
#include "Platform/File/PlatformFile.h"
#include "Platform/File/PlatformFolder.h"
#include "Core/File/FileInterface.h"
#include "Resource/FileSystem/FileSys_Directory.h"

class DirectoryWin32 : public FileSys_Directory {
public:
    DirectoryWin32();
    DirectoryWin32(const String &path, bool scanSubdirectories);
    ~DirectoryWin32() override;

    // Whether a file name is that of a temporary of FileStore::Replace (FileStore::kTemporarySuffix
    // after at least one character).
    static bool IsTemporaryName(const std::string &name);

    // A name without its trailing separator gets one (the kind it already uses, else '\\').
    void SetName(const String &name) override;
    // Checks that the folder is there (one stat) and records this directory as the calling
    // thread's current one; the process's working folder stays where it is.
    bool MakeCurrent() override;
    void ScanSubdirectories() override;
    Ptr<FileSys_Directory> CreateSubDirectory(const String &name) override;
    Ptr<FileSys_Directory> FindDirectory(const String &path) override;
    void Purge() override;
    bool ContainsFile(const String &name) override;
    FileInterface *OpenFile(const String &name, int mode) override;
    FileInterface *OpenFileBySymbol(const Symbol &symbol, int mode) override;
    // Reading a name the cache knows as a file: the open is the existence check (a name gone
    // from the disk falls back to the full search without a message).
    FileInterface *OpenFileInTree(const String &name, int mode, FileSys_Directory *&holder) override;
    // Claims the temporary, writes it through the base class's steps (flushed to the disk before
    // the rename), then syncs the folder so the rename survives a power loss.
    FileStore::ReplaceResult ReplaceFile(const String &name, const String &temporary,
                                         const FileStore::ContentWriter &write) override;
    bool GetFileTimes(const String &name, FileTimes &times) override;
    void CopyFile(const String &name, const String &newName) override;
    void DeleteFile(const String &name) override;
    // rename(2): the target is replaced atomically; a target the folder already holds keeps the
    // spelling it has on disk, so names differing only in case never end up as two files.
    bool RenameFile(const String &name, const String &newName) override;
    String FindFirstFile(const String &pattern) override;
    String FindNextFile(const String &pattern) override;
    String FindFirstMatch(const String &pattern) override;
    String FindNextMatch(const String &pattern) override;
    int32_t GetAccess(const String &name) override;
    bool SetWritable(const String &name, int32_t accessBits) override;
    bool FindFileBySymbol(SymbolLookup &lookup) override;
    void EndFind() override;

    // Drops the name cache; the next lookup reads the folder again.
    void RefreshNameCache();
    // How many times this directory has read its folder into the name cache.
    int GetNameCacheReads() const { return mNameCacheReads; }
    // How many times a replacement was followed by a successful sync of the folder.
    int GetFolderSyncs() const { return mFolderSyncs; }

private:
    struct CachedName {
        String mName;
        bool mbHidden;
        bool mbDirectory;
        // A FIFO, a socket or a device (PlatformFolder::Entry::mbSpecial): never opened on the
        // fast path, so that its open is refused with a message.
        bool mbSpecial;
    };
    enum class SearchKind { eNone, eFolders, eFiles };

    void FillNameCache();
    // The cached entry for a bare name (any case), or null.
    const CachedName *FindCached(const String &bareName);
    void CacheAdd(const String &bareName, bool directory, bool special = false);
    void CacheRemove(const String &bareName);
    // The directory's name followed by the given name, with the name as the folder spells it
    // when the cache knows it.
    String FullPath(const String &name);
    // Runs one enumeration query, retrying while the error is a transient media error.
    bool StartSearch(const String &query, SearchKind kind);
    String NextSearchResult();
    // Opens the name as spelled (no separators) in this folder; null on failure, with the
    // failure messages unless `quiet` (see FileWin32::OpenNative).
    FileInterface *OpenPath(const String &spelled, int mode, bool quiet = false);
    // This folder only: whether it holds the name, and in `file` the file opened for it.
    bool OpenIfHeld(const String &name, int mode, FileInterface *&file);
    // The folder's path as the system spells it (case resolved once), ending in '/'.
    const std::string &NativeFolder();
    // A handle on the folder that its files open relative to, made on first need; -1 when the
    // folder cannot be opened or the process already holds kMaxFolderHandles of them (files
    // then open by full path). Released when the folder is read again or its name changes.
    int FolderHandle();
    void ReleaseFolderHandle();
    static constexpr int kMaxFolderHandles = 256;

    // The running enumeration: the entries of one query and the next one to answer.
    std::vector<PlatformFolder::Entry, StdAllocator<PlatformFolder::Entry>> mSearchEntries;
    size_t mSearchIndex = 0;
    String mSearchPrefix;
    SearchKind mSearchKind = SearchKind::eNone;

    std::unordered_map<uint64_t, CachedName, std::hash<uint64_t>, std::equal_to<uint64_t>,
                       StdAllocator<std::pair<const uint64_t, CachedName>>>
        mNameCache;
    bool mbNameCacheFilled = false;
    int mNameCacheReads = 0;
    int mFolderSyncs = 0;
    std::string mNativeFolder;
    bool mbNativeFolderKnown = false;
    int mFolderHandle = -1;
    bool mbFolderHandleRefused = false;
    // The last successful lookup by Symbol in this directory.
    SymbolLookup mLastLookup;
};

class FileWin32 : public FileInterface {
public:
    // A failed call is tried again at most this many times, even on a transient media error.
    static constexpr int kMaxRetries = 3;

    FileWin32() = default;
    ~FileWin32() override;

    bool Open(const String &name, int mode, uint32_t flags) override;
    // Open with the path the system spells (folder case resolved, '/' separators; relative to
    // `folderHandle` unless it is -1) known to the caller: no translation and no case search
    // unless that path is missing. With `quiet`, one attempt and no failure messages (the
    // caller has another way to go). With `knownFile` the name is taken to be a file, as the
    // caller's read of the folder said (PlatformFile::OpenExact).
    bool OpenNative(String name, const char *nativePath, int folderHandle, int mode, uint32_t flags, bool quiet,
                    bool knownFile);
    bool Close() override;
    // Origin 0 with the current position needs no system call. A position the system refuses
    // (negative, or past 32 bits) answers -1 and leaves the position.
    int32_t Seek(int32_t offset, int origin) override;
    int32_t GetPosition() override;
    int32_t GetSize() override;
    uint32_t Read(void *buffer, uint32_t count) override;
    uint32_t Write(const void *buffer, uint32_t count) override;
    bool Flush() override;
    bool RetryAfterError() override;

    // How many seeks reached the system (the cheap ones that did not are not counted).
    int GetSystemSeekCount() const { return mSystemSeeks; }

private:
    void Prepare(String name, int mode, uint32_t flags);
    // The console line of a name that is there but is no regular file (a FIFO, a socket or a
    // device): nothing is read from it or written to it, and nothing waits on it.
    static void ReportNotRegular(const String &name);
    bool Opened(int mode);

    PlatformFile mFile;
    int32_t mPosition = 0;
    int mSystemSeeks = 0;
};
