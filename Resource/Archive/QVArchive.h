// QVArchive: a ".qvarch" archive file mounted as a read-only directory of the file system.
//
// File format (all integers little-endian int32 unless said): version (the writer writes 8),
// enciphered flag, [v2] reserved word A, [v3] data mode (1 plain, 2 deflate blocks), block
// count N and N stored block sizes, data size, [v4] reserved words B and C, [v5] debug-strings-
// stripped and track-info-stripped flags, [v7] block size in KiB, [v8] one byte "code table
// present" and the HuffmanTable's written form, then the directory size H, [v6, data mode 2]
// the deflated directory size C, then the directory (C deflated or H plain bytes), then the data
// section (its position is the data start). The directory body is: folder count, folders
// (length + bytes), file count, files (length + name, reserved 0, offset, size); the writer
// sorts folders and names by bytes. Data mode 2 cuts the plain data stream into blocks of the
// block size (the last one zero-filled), each stored raw-deflated at level 9 or, when that is
// not shorter, raw. Enciphering (the engine's Blowfish, default key) covers the whole 8-byte
// groups of the directory body before it is deflated and of each stored block after it is.
//
// Reading: a reader never trusts a stored count, length or size. Every count and length is bounded
// by the bytes that remain, block sizes by 2048 KiB, stored block sizes by the 2 MiB staging
// buffer, every entry by the data it claims to lie in, and the directory must be exactly its
// records (no empty name, no folder twice), inflate to exactly H bytes and use every stored byte.
// The directory's cost is bounded by absolute limits that the builder and the readers share
// (kMaxDirectoryBytes, kMaxFileRecords, kMaxFolderRecords, kMaxNameBytes): the builder refuses to
// write past them and readers refuse past them, before the work they would cost, as too costly
// rather than damaged. Damage is found first: a length that runs past what is left of the
// directory, or a size H that the stored bytes cannot inflate to (raw deflate gives at most 1032
// bytes a stored byte), is damaged whatever it would cost, and is refused without reading what it
// claims; only a directory its bytes could hold is too costly. A directory out of name order is put
// in order only within kMaxOrderingBytes of comparisons. The directory is read (and inflated) a
// window at a time from the file as its records are parsed, so a size H larger than its records
// costs no more than a window past the last of them, and reading it holds little more than its
// table. An archive failing any check is mounted empty, with a console message, and answers
// IsUnreadableArchive (as one whose file cannot be opened does). The check of a downloaded archive
// (Check, CheckFile) also inflates every block, after bounding that work by the stored bytes. Data
// mode 2 counts stream positions in 64 bits (a table of many large blocks runs past 2 GiB, though
// no entry does); its reads go through the staging buffer into inflate jobs on
// the job manager's workers; whole blocks inflate straight into the caller's buffer and partly read
// blocks into a cache of at most 8 whole blocks per archive, so sequential small reads read each
// block from the file once. A read always waits for its jobs, and a block that did not inflate to
// exactly the block size fails the read and leaves no cache entry behind.
//
// Writing (building, removing, updating): the new archive is written to a temporary file in
// the archive's own folder, synced and renamed over the old one, so a failure at any point
// leaves the old archive whole; on failure the in-memory tables are restored too.
//
// Invariants: the file table is ordered by the bytes of the names and keeps equal names in the
// order they were added; every entry lies inside the data stream; the block cache never holds a
// block of data that has been rewritten. Each archive's critical section guards its tables and
// files; the one process-wide block lock (taken after it) guards the staging buffer. Lookups
// that fall through to the parent archive take the parent's section while holding this one.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Blowfish.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/Heap.h"
#include "Core/String.h"
#include "Platform/Sync/CriticalSection.h"
#include "Resource/FileSystem/FileSys_Directory.h"

class FileInterface;
class HuffmanTable;
namespace archive_internal {
class DirectoryBytes;
}
class JobManager;
class JobSet;

class QVArchive : public FileSys_Directory {
public:
    struct FileInfo {
        int32_t mOffset = 0; // in the plain data stream, from the data start
        int32_t mSize = 0;
        int32_t mReserved = 0;
    };
    // One directory entry; the name points into the name pool or the owned names. Its length (up
    // to its zero byte; in what would be the record's padding) lets names be ordered without
    // measuring them.
    struct FileEntry {
        const char *mpName;
        FileInfo mInfo;
        uint32_t mNameLength;
    };
    using ProgressCallback = void (*)(float fraction);

    static constexpr int32_t kWrittenVersion = 8;
    static constexpr int32_t kStagingBufferSize = 0x200000;
    static constexpr int32_t kMaxBlockSizeKB = 2048;
    static constexpr int32_t kDefaultBlockSizeKB = 64;
    static constexpr int kMaxCacheEntries = 8;
    static constexpr int32_t kDefaultSaveGameSize = 0x300000;
    static constexpr int32_t kPrefetchMinimum = 0x40000;

    QVArchive();
    ~QVArchive() override;

    // --- Directory (what the search list asks) ----------------------------------------------
    String GetName() override;
    bool MakeCurrent() override { return true; }
    Ptr<FileSys_Directory> CreateSubDirectory(const String &) override { return nullptr; }
    void AddChild(FileSys_Directory *, bool) override {}
    void AddChildSorted(FileSys_Directory *) override {}
    Ptr<FileSys_Directory> FindDirectory(const String &path) override;
    Set<String> GetChildNames() override { return Set<String>(); }
    void Purge() override {}
    bool ContainsFile(const String &name) override;
    FileInterface *OpenFile(const String &name, int mode) override;
    bool CloseFile(FileInterface *file) override;
    bool GetFileTimes(const String &name, FileTimes &times) override;
    bool PrefetchFile(const String &name, int32_t value) override;
    void CopyFile(const String &name, const String &newName) override;
    void DeleteFile(const String &name) override;
    String FindFirstFile(const String &pattern) override;
    String FindNextFile(const String &pattern) override;
    String FindFirstMatch(const String &pattern) override;
    String FindNextMatch(const String &pattern) override;
    int32_t GetAccess(const String &) override { return 2; }
    bool SetWritable(const String &name, int32_t accessBits) override;
    bool TakesWrittenFiles() override { return false; }
    // True when the last ReadHeader left the archive empty because its file could not be opened,
    // is damaged or is too costly to read (not for an archive that was read and holds nothing).
    bool IsUnreadableArchive() override { return mbUnreadable; }
    void GetFilesRecursive(Map<String, String> &files, const String &pattern) override;
    void GetFileNames(Set<String> &names, const String &pattern) override;
    Ptr<FileSys_Directory> FindDirectoryOfFile(const String &name) override;
    bool ResolvePath(String &name) override;
    void EndFind() override;

    void SetParent(QVArchive *parent) { mpParent = parent; }
    QVArchive *GetParentArchive() const { return mpParent; }
    void Lock() { mLock.Enter(); }
    void Unlock() { mLock.Leave(); }

    // --- Access log --------------------------------------------------------------------------
    // Opens "<path without extension>_<n>.txt" (its bare name, in the Tool root) and from then
    // on writes the name of every file opened here as a line.
    void StartAccessLog();
    void StopAccessLog();
    String GetAccessLogName() const { return mAccessLogName; }

    // --- Format ------------------------------------------------------------------------------
    // Opens the archive file at `path` (a full path) and reads header and directory; a file that
    // cannot be opened or fails a check leaves the archive empty, with a console message.
    void ReadHeader(const String &path);
    // The same on a file already open (the archive owns it from here on); true when the archive
    // was accepted.
    bool ReadHeaderFrom(const String &path, FileInterface *file);
    // Writes a version-8 header and directory at the file's position; sets the data start.
    bool WriteHeader(FileInterface *file);
    // True when the last ReadHeader accepted the archive.
    bool IsValid() const { return mbValid; }
    // What the check of a downloaded archive found: sound; damaged (data that contradicts the
    // format, or a block that does not inflate as a read needs it); or refused unchecked because
    // reading it would cost more than a bound allows (a directory past the limits below, blocks
    // past the check's inflation bound), which says nothing about whether it is damaged.
    enum class CheckResult { eSound, eDamaged, eTooCostly };
    // Whether the archive file at `path` (a full path) is one that mounting accepts and whose
    // every stored block inflates as a read needs it: opened and read as mounting and reading
    // do, without mounting it. Its work is bounded: a directory past the directory limits below
    // is refused (eTooCostly) as mounting refuses it, and blocks that would inflate to more than
    // kCheckInflateRatio times their stored bytes plus kCheckInflateAllowance are refused
    // (eTooCostly) before any is inflated. Anything but eSound comes with the reason in
    // `problem`; a damaged block is also said on the console, as a read says it.
    static CheckResult Check(const String &path, String &problem);
    // Check's answer as a yes or no: true for a sound archive only.
    static bool CheckFile(const String &path, String &problem);
    // The check's bound on inflation. Deflate allows over 1000:1, so without a bound a 2 MB file
    // could cost 2 GiB of inflation (about 4 s of processor time at the 500 MiB/s zlib inflates
    // zeros at) before it is refused or not. Game data deflates 4 to 9 times over, by block size,
    // far inside the ratio; the allowance is what an archive of ordinary files may need beyond
    // it, such as a large flat-colour picture (96 MiB of it deflates over 700 times); a hostile
    // download of 2 MB can make the check inflate about 400 MiB, about a second of processor time.
    static constexpr int64_t kCheckInflateRatio = 64;
    static constexpr int64_t kCheckInflateAllowance = int64_t{256} << 20;
    // What a directory may hold, shared by the builder, which refuses to write past it, and the
    // readers, which refuse past it (too costly, not damaged) before doing the work. Reading a
    // directory costs in proportion to its plain bytes and records (docs/tools.md has the
    // figures: the costliest one admitted takes about a quarter of a second), while a game's fits
    // with room: 120,000 files of 255-byte names, or 524,288 of up to 47 bytes, and folders of up
    // to 4096 bytes (7,000 of them under a 3,600-byte path).
    //
    // The directory body's plain size H, in bytes.
    static constexpr int32_t kMaxDirectoryBytes = 32 << 20;
    // File records, and folder records (each folder costs a set entry).
    static constexpr int32_t kMaxFileRecords = 1 << 19;
    static constexpr int32_t kMaxFolderRecords = 1 << 16;
    // The longest name of a file or a folder, in bytes: Linux's longest path (PATH_MAX), so no
    // file or folder that the builder reads from a disk has a longer one.
    static constexpr int32_t kMaxNameBytes = 4096;
    // Our writers list folders and names in byte order; a directory out of order is put in
    // order, comparing whole names, as long as that would compare at most this many bytes.
    static constexpr int32_t kMaxOrderingBytes = 64 << 20;
    // Plain directory bytes produced (read or inflated) by every directory reading so far, in
    // every archive: what readings cost, for tests and benchmarks that bound it.
    static uint64_t GetDirectoryBytesProduced();

    // --- Data --------------------------------------------------------------------------------
    // n bytes of the data stream from the current data position; 0 after a failure.
    uint32_t ReadData(void *buffer, uint32_t n);
    // Data mode 2 counts the position in 64 bits: a stream of many large blocks runs past
    // 2 GiB, although no entry lies there. Data mode 1 positions the file, within 32 bits (-1
    // for a position beyond them).
    int64_t SeekData(int64_t position, int origin, const String &name);
    bool PrefetchData(int32_t position, int32_t length, int32_t value);
    // Releases every block cache entry.
    void ReleaseCache();
    int GetCacheEntryCount() const { return mCacheCount; }
    bool IsBlockCached(int32_t block) const;
    // Reads of the archive file made by ReadData (the block cache's effect is measured by it).
    uint64_t GetDataFileReadCount() const { return mDataFileReads; }

    // --- Building and rewriting ----------------------------------------------------------------
    bool QueueFile(const String &name, const String &folder, bool allowDuplicate);
    bool QueueOpenFile(FileInterface *file, bool allowDuplicate);
    bool BuildFromQueue(ProgressCallback progress);
    // Removes the first entry of the name (exact spelling); false when nothing changed.
    bool RemoveFile(const String &name);
    // Source path -> name in the archive: replaces the named entries and appends new ones.
    bool UpdateFiles(Map<String, String> sources);
    // Writes the archive again without the named entries (any data mode).
    bool Rebuild(const Set<String> &leaveOut);
    void Dump();
    static void CloseUserArchive();

    // The builder's settings (a new archive: data mode 1, 64 KiB blocks, plain).
    void SetArchivePath(const String &path) { mName = path; }
    const String &GetArchivePath() const { return mName; }
    void SetDataMode(int32_t mode) { mDataMode = mode; }
    void SetEncrypted(bool encrypted) { mbEncrypted = encrypted; }
    void SetBlockSizeKB(int32_t kb) { mBlockSizeKB = kb; }
    void SetStripped(bool debugStrings, bool trackInfo) {
        mbDebugStringsStripped = debugStrings;
        mbTrackInfoStripped = trackInfo;
    }
    // The archive owns the table from here on (null removes it).
    void SetHuffmanTable(HuffmanTable *table);

    // --- Queries -------------------------------------------------------------------------------
    int32_t GetFileCount() const { return static_cast<int32_t>(mFiles.size()); }
    const FileEntry &GetEntry(int32_t index) const { return mFiles[static_cast<size_t>(index)]; }
    const Set<String> &GetFolders() const { return mFolders; }
    int32_t GetDataMode() const { return mDataMode; }
    int32_t GetDataStart() const { return mDataStart; }
    int32_t GetDataSize() const { return mDataSize; }
    int32_t GetBlockSizeKB() const { return mBlockSizeKB; }
    int32_t GetBlockCount() const { return static_cast<int32_t>(mBlockSizes.size()); }
    int32_t GetBlockSize(int32_t index) const { return mBlockSizes[static_cast<size_t>(index)]; }
    int32_t GetReservedA() const { return mReservedA; }
    int32_t GetReservedB() const { return mReservedB; }
    int32_t GetReservedC() const { return mReservedC; }
    bool IsEncrypted() const { return mbEncrypted; }
    bool IsGlobal() const { return mbGlobal; }
    bool IsDebugStringsStripped() const { return mbDebugStringsStripped; }
    bool IsTrackInfoStripped() const { return mbTrackInfoStripped; }
    HuffmanTable *GetHuffmanTable() const { return mpHuffmanTable; }
    FileInterface *GetDataFile() const { return mpDataFile; }
    // Bytes this archive holds for its directory (table, names, folders, blocks), for the
    // mounting benchmark.
    size_t GetDirectoryMemory() const;

    // --- Process-wide ------------------------------------------------------------------------
    // Clears every parent link, then deletes the global archives and the folder of global
    // archives when the archive layer kept it (shutdown).
    static void ReleaseGlobalArchives();
    static QVArchive *GetFirstArchive() { return sFirst; }
    QVArchive *GetNextArchive() const { return mpListNext; }
    static int GetArchiveCount() { return sCount; }
    // The job manager whose workers inflate blocks, installed by the application before archives
    // are mounted; without one the archives make their own on first use.
    static void SetJobManager(JobManager *manager);
    // The size the user archive is padded to ("Save Game Size"; 0 or less: no padding).
    static void SetSaveGameSize(int32_t bytes) { sSaveGameSize = bytes; }
    static int32_t GetSaveGameSize() { return sSaveGameSize; }
    // Makes the folders mount "*.qvarch" files as archives.
    static void RegisterMountFactory();
    static void UnregisterMountFactory();

private:
    friend class QVArchive_File;
    friend void InitGlobalArchives(const String &path);

    struct CacheEntry {
        CacheEntry *mpOlder = nullptr;
        CacheEntry *mpNewer = nullptr;
        uint8_t *mpData = nullptr;
        int32_t mBlock = -1;
    };
    struct QueueRecord {
        String mName;
        int32_t mFolderIndex;
        FileInterface *mpFile;
    };
    // What a rewrite may have to put back.
    struct TableSnapshot {
        std::vector<FileEntry, StdAllocator<FileEntry>> mFiles;
        std::vector<int32_t, StdAllocator<int32_t>> mBlockSizes;
        int32_t mDataStart, mDataSize;
    };

    static FileSys_Directory *Mount(FileSys_Directory &parent, const String &foundName);

    // Format helpers.
    // Takes `file` as the data file and reads its header and directory (prepared for block
    // reading); on failure the archive is left empty with the reason in `problem` and its kind
    // (damaged, or too costly) in `refusal`.
    bool TakeFile(const String &path, FileInterface *file, String &problem, CheckResult &refusal);
    bool ParseHeader(FileInterface *file, String &problem, CheckResult &refusal);
    bool ParseDirectory(archive_internal::DirectoryBytes &in, String &problem, CheckResult &refusal);
    void ResetContents();
    void FindGlobalParent();
    // A directory's records and plain size as a writer counts them before writing it: the two
    // counts' words, a folder's length word and path, a file's name and its four words.
    struct DirectorySize {
        int64_t mFolders = 0;
        int64_t mFiles = 0;
        int64_t mBytes = 8;
        void AddFolder(size_t pathBytes) {
            ++mFolders;
            mBytes += 4 + static_cast<int64_t>(pathBytes);
        }
        void AddFile(size_t nameBytes) {
            ++mFiles;
            mBytes += 16 + static_cast<int64_t>(nameBytes);
        }
        // Empty within the limits; else what it passes, as the builder says it.
        String PastLimits() const;
    };
    void PrepareBlockReading();

    // Table helpers.
    size_t FirstIndexOf(const char *lowerName) const;
    // Among the entries of one name, the one nearest to the data file's position.
    const FileEntry *NearestEntry(const String &lowerName);
    void InsertEntry(const char *name, const FileInfo &info);
    const char *OwnName(const String &name);

    // Data helpers.
    void UnlinkCacheEntry(CacheEntry *entry);
    void LinkNewest(CacheEntry *entry);
    CacheEntry *TakeCacheEntry(int32_t block);
    void DropCacheEntry(CacheEntry *entry);
    int64_t BlockFilePosition(int32_t block) const;

    // Build helpers.
    // Copies through `chunk`, a buffer of the build's copy size.
    bool AddQueuedFile(FileInterface *out, const QueueRecord &record, uint8_t *chunk);
    bool AddAllQueuedFiles(FileInterface *out, ProgressCallback progress);
    bool CompressBlocks(FileInterface *out, FileInterface *in, ProgressCallback progress);
    bool WriteArchive(FileInterface *data, ProgressCallback progress);
    FileInterface *OpenArchiveFile(const String &path, int mode);
    void CloseDataFile();
    TableSnapshot Snapshot() const;
    void Restore(TableSnapshot &&snapshot);

    // The list of every archive.
    static QVArchive *sFirst;
    static QVArchive *sLast;
    static int sCount;
    static int32_t sSaveGameSize;
    QVArchive *mpListPrev = nullptr;
    QVArchive *mpListNext = nullptr;

    bool mbEncrypted = false;
    bool mbGlobal = false;
    bool mbValid = false;
    // The last ReadHeader refused the file or could not open it (IsUnreadableArchive).
    bool mbUnreadable = false;
    QVArchive *mpParent = nullptr;
    char *mpNamePool = nullptr;
    size_t mNamePoolSize = 0;
    std::vector<char *, StdAllocator<char *>> mOwnedNames;
    int32_t mDataStart = 0;
    int32_t mDataSize = 0;
    int32_t mReservedA = 2;
    int32_t mDataMode = 1;
    int32_t mReservedB = 0;
    int32_t mReservedC = 0;
    bool mbTrackInfoStripped = false;
    bool mbDebugStringsStripped = false;
    int32_t mBlockSizeKB = kDefaultBlockSizeKB;
    std::vector<int32_t, StdAllocator<int32_t>> mBlockSizes;
    // Sum of the stored sizes of blocks 0..i-1 at index i (one more than the blocks).
    std::vector<int64_t, StdAllocator<int64_t>> mBlockStarts;
    int64_t mReadPosition = 0;
    HuffmanTable *mpHuffmanTable = nullptr;
    Set<String> mFolders;
    std::vector<FileEntry, StdAllocator<FileEntry>> mFiles;
    // Enumeration cursor: the archive being walked and the next index in its table.
    QVArchive *mpFindArchive = nullptr;
    size_t mFindIndex = 0;
    FileInterface *mpDataFile = nullptr;
    Blowfish mCipher;
    PlatformCriticalSection mLock{4000};
    // Build queue.
    Set<String> mQueuedNames;
    std::vector<String, StdAllocator<String>> mQueueFolders;
    Map<String, int32_t> mQueueFolderIndex; // each of mQueueFolders to its index
    std::vector<QueueRecord, StdAllocator<QueueRecord>> mQueue;
    // Access log.
    int32_t mAccessLogCount = 0;
    FileInterface *mpAccessLog = nullptr;
    String mAccessLogName;
    // Block reading.
    JobSet *mpJobSet = nullptr;
    std::vector<CacheEntry *, StdAllocator<CacheEntry *>> mBlockEntries;
    CacheEntry *mpNewest = nullptr;
    CacheEntry *mpOldest = nullptr;
    int mCacheCount = 0;
    uint64_t mDataFileReads = 0;
};

// Mounts the "global*.qvarch" archives of "<path>global\\" as the parents of the archives read
// after them (start-up). When there are any, their folder stays in the search list and goes to
// the application's folders (ResourceAppHooks::AddGlobalArchive), or, without an application
// that keeps them, to the archive layer until ReleaseGlobalArchives.
void InitGlobalArchives(const String &path);
