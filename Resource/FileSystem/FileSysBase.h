// FileSysBase: the one file system. It owns no files: it keeps a search list of mounted
// directories and four root directories by kind, and forwards each request to the first
// directory of the list that can answer it. It also tracks each thread's current directory and
// last error, and offers the checksum trailer, folder creation and extraction helpers.
// Invariants: the search list holds each linked directory once, in search order head to tail;
// the current directory and last error are per thread, so no thread changes another's.
#pragma once

#include <cstdint>

#include "Core/Containers/Map.h"
#include "Core/File/FileStore.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Core/TlsPtr.h"
#include "Resource/FileSystem/FileSys_Directory.h"

class FileInterface;
class MetaClassDescription;

class FileSysBase : public FileStore {
public:
    // Root kinds (eRootUser .. eRootCount) come from FileStore.
    // Some files end with this marker and the CRC-32 of every byte before the 8-byte trailer.
    static constexpr uint32_t kChecksumMarker = 0xBEBEF00D;

    struct ThreadData {
        int32_t mLastError = 0;
        int32_t mErrorDetail = 1;
        FileSys_Directory *mpCurrentDirectory = nullptr;
        ~ThreadData() { mpCurrentDirectory = nullptr; }
    };

    FileSysBase();
    ~FileSysBase() override;
    FileSysBase(const FileSysBase &) = delete;
    FileSysBase &operator=(const FileSysBase &) = delete;

    // The file system while one exists.
    static FileSysBase *GetInstance();

    // --- Lookups and opening --------------------------------------------------------------
    // Mode 1 write, 2 read, 4 append. A flag word of exactly 6 opens only files inside archives.
    FileInterface *OpenFile(const String &name, int mode, uint32_t flagWord) override;
    FileInterface *OpenFileByMode(const String &name, const char *modeText);
    FileInterface *OpenFileBySymbol(const Symbol &symbol, int mode);
    bool CloseFile(FileInterface *file) override;
    // Clears the variable first, then closes.
    bool CloseFile(FileInterface *&file, bool clearVariable);
    bool ExistFile(const String &name);
    bool ExistFileBySymbol(FileSys_Directory::SymbolLookup &lookup);
    Ptr<FileSys_Directory> FindDirectoryOfFile(const String &name);
    Ptr<FileSys_Directory> FindDirectory(const String &path);
    // The directory that files of the folder `path` are written in: the first answer of the
    // search list, head to tail, from a directory that takes written files. An archive records
    // its folders relative to the game data folder and so answers that folder's paths wherever
    // it is mounted (the player's folder comes first); a write must pass it over.
    Ptr<FileSys_Directory> FindDirectoryForWriting(const String &path);
    bool ResolvePath(String &name);
    bool PrefetchFile(const String &name, int32_t argument);

    // --- Operations on a file by name -----------------------------------------------------
    void DeleteFile(const String &name);
    void CopyFile(const String &name, const String &newName);
    int32_t GetFileAccess(const String &name);
    bool SetFileWritable(const String &name, int32_t accessBits);
    bool GetFileTimes(const String &name, FileSys_Directory::FileTimes &times);

    // --- Listing --------------------------------------------------------------------------
    void GetFileNames(Set<String> &names, const String &pattern);
    void GetFileNamesOfType(Set<String> &names, MetaClassDescription *type);
    void GetFileNamesWithExtension(Set<String> &names, const String &extension);
    void GetFilesRecursive(Map<String, String> &files, const String &pattern);
    String FindFirst(const String &pattern);
    String FindNext(const String &pattern);
    String FindFirstFile(const String &pattern);
    String FindNextFile(const String &pattern);

    // --- Directories and roots ------------------------------------------------------------
    void AddDirectory(FileSys_Directory *directory, bool atFront);
    // Unlinks a mounted directory (logging it); one not in the list is left alone, silently.
    void RemoveDirectoryA(FileSys_Directory *directory);
    bool IsMounted(const FileSys_Directory *directory) const;
    int GetDirectoryCount() const { return mDirectoryCount; }
    FileSys_Directory *GetFirstDirectory() const { return mpHead; }
    bool SetRootDirectory(int kind, FileSys_Directory *directory);
    Ptr<FileSys_Directory> GetRootDirectory(int kind);
    String GetRootDirectoryName(int kind) override;
    void ClearRoots();
    bool SetCurrentDirectory(FileSys_Directory *directory);
    void SetCurrentDirectoryUnchecked(FileSys_Directory *directory);
    bool SetCurrentRootDirectory(int kind) override;
    bool SetCurrentDirectoryByPath(const String &path) override;
    bool SetCurrentDirectoryForWriting(const String &path) override;
    FileSys_Directory *GetCurrentDirectory();
    // Every thread's current directory becomes none (shutdown, before the roots are deleted:
    // no thread keeps the address of a directory that is about to go, and deleting one that
    // was current does not make another folder current on the way out).
    void ResetCurrentDirectories();
    String GetWorkingDirectory() override;
    ReplaceResult Replace(const String &folder, const String &name, const String &temporary,
                          const ContentWriter &write) override;
    // The folder of `path` for writing (FindDirectoryForWriting), its missing sub-folders made.
    Ptr<FileSys_Directory> CreateResourceFile(const String &path);

    // --- Errors, checksums and disk helpers -----------------------------------------------
    void SetLastError(int32_t detail);
    int32_t GetLastError(int32_t *detail = nullptr);
    bool IsMediaError();
    bool ReadChecksum(const String &name, uint32_t &crc);
    bool HasChecksum(const String &name);
    // The CRC-32 of the file's content without its trailer (0 unless it succeeds). The file is
    // read in pieces of a bounded size, whatever size it claims; with rewrite the content and a
    // new trailer replace the file through a temporary, so a failure leaves it as it was.
    bool ComputeChecksum(const String &name, uint32_t &crc, bool rewrite);
    bool AppendChecksum(const String &name);
    bool VerifyChecksum(const String &name);
    bool CreateEmptyFile(const String &path);
    void CreateDiskFolders(const String &diskPath);
    bool ExtractFile(const String &name, const String &diskPath);

    // Called by a directory that is being destroyed: no root, search-list link or thread's
    // current directory may keep its address.
    void ForgetDirectory(FileSys_Directory *directory);

private:
    ThreadData &Data() { return *mThreadData.Get(); }
    // A file opened in `directory` (null passes through): records the directory in the file
    // and makes it current.
    FileInterface *Opened(FileInterface *file, FileSys_Directory *directory);

    FileSys_Directory *mRootDirectories[eRootCount] = {};
    FileSys_Directory *mpHead = nullptr;
    FileSys_Directory *mpTail = nullptr;
    int mDirectoryCount = 0;
    TlsPtr<ThreadData> mThreadData;
};
