// DirectoryWin32: the directory of a folder on disk, and FileWin32: the file of a file on disk.
// On Linux they keep the behaviour the engine expects of Windows folders: '\\' and '/' both
// separate, names are found without regard to case, "*.*" matches every name and dot-files
// count as hidden.
// Invariants: a folder's name cache, once filled, holds every entry the folder had when it was
// last read plus every change made through this directory (writes, copies, renames, deletes, new
// subfolders); a name the cache does not hold is still looked up on disk by its exact spelling,
// so a cache never hides a file. The last-lookup record belongs to its own directory and dies
// with it.
#pragma once

#include <cstdint>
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

    bool MakeCurrent() override;
    void ScanSubdirectories() override;
    Ptr<FileSys_Directory> CreateSubDirectory(const String &name) override;
    Ptr<FileSys_Directory> FindDirectory(const String &path) override;
    void Purge() override;
    bool ContainsFile(const String &name) override;
    FileInterface *OpenFile(const String &name, int mode) override;
    FileInterface *OpenFileBySymbol(const Symbol &symbol, int mode) override;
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

private:
    struct CachedName {
        String mName;
        bool mbHidden;
        bool mbDirectory;
    };
    enum class SearchKind { eNone, eFolders, eFiles };

    void FillNameCache();
    // The cached entry for a bare name (any case), or null.
    const CachedName *FindCached(const String &bareName);
    void CacheAdd(const String &bareName, bool directory);
    void CacheRemove(const String &bareName);
    // The directory's name followed by the given name, with the name as the folder spells it
    // when the cache knows it.
    String FullPath(const String &name);
    // Runs one enumeration query, retrying while the error is a transient media error.
    bool StartSearch(const String &query, SearchKind kind);
    String NextSearchResult();
    FileInterface *OpenPath(const String &path, int mode);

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
    PlatformFile mFile;
    int32_t mPosition = 0;
    int mSystemSeeks = 0;
};
