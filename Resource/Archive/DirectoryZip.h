// DirectoryZip: a zip file found in a mounted folder, mounted as a read-only directory of its
// own; FileZip: one entry of it, read forward only. The zip format and its inflate are
// minizip's (its unzip interface) with i/o callbacks that read the zip through our file layer.
// The central directory is read once into a table keyed by each entry's lower-case bare name
// (a later entry of the same bare name replaces an earlier one); an entry is then reached in
// one step through its stored directory position, and minizip reads its local header to find
// where its data starts, so entries in subfolders and entries with local extra fields read
// correctly.
// Invariants: each zip directory has its own readers (the scan reader and a pool of eight for
// entries), all open on its own zip file and closed with it; a FileZip holds one pool reader
// from its open until its close, and a ninth simultaneous entry holds none and reads nothing.
// Zip directories are used on the main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/File/FileInterface.h"
#include "Resource/FileSystem/FileSys_Directory.h"

class DirectoryZip : public FileSys_Directory {
public:
    // What the table keeps of one entry: minizip's position record and the uncompressed size.
    struct zipFileInfo {
        static constexpr const char kMetaTypeName[] = "struct DirectoryZip::zipFileInfo";
        uint32_t mDirectoryPosition = 0;
        uint32_t mEntryNumber = 0;
        uint32_t mUncompressedSize = 0;
    };
    static constexpr int kReaderCount = 8;

    DirectoryZip();
    ~DirectoryZip() override;

    // Reads the zip's central directory; a zip that cannot be opened gives an empty directory.
    bool Open(const String &zipPath);

    bool MakeCurrent() override { return true; }
    Ptr<FileSys_Directory> CreateSubDirectory(const String &) override { return nullptr; }
    Ptr<FileSys_Directory> FindDirectory(const String &path) override;
    Set<String> GetChildNames() override { return Set<String>(); }
    bool ContainsFile(const String &) override { return false; }
    FileInterface *OpenFile(const String &name, int mode) override;
    void CopyFile(const String &, const String &) override {}
    void DeleteFile(const String &) override {}
    String FindFirstFile(const String &) override { return String(); }
    String FindNextFile(const String &) override { return String(); }
    String FindFirstMatch(const String &pattern) override;
    String FindNextMatch(const String &pattern) override;
    int32_t GetAccess(const String &) override { return 2; }
    bool SetWritable(const String &, int32_t) override { return false; }
    bool TakesWrittenFiles() override { return false; }
    // True when Open found no readable zip file and left the directory empty.
    bool IsUnreadableArchive() override { return mbUnreadable; }
    void GetFilesRecursive(Map<String, String> &, const String &) override {}
    void GetFileNames(Set<String> &names, const String &pattern) override;
    Ptr<FileSys_Directory> FindDirectoryOfFile(const String &name) override;
    bool ResolvePath(String &) override { return false; }

    const String &GetZipPath() const { return mZipPath; }
    int32_t GetEntryCount() const { return mEntries.GetSize(); }
    const Set<String> &GetFolders() const { return mFolders; }
    int GetReadersInUse() const;

    // Makes the folders mount "*.zip" files as zip directories.
    static void RegisterMountFactory();
    static void UnregisterMountFactory();

private:
    friend class FileZip;
    static FileSys_Directory *Mount(FileSys_Directory &parent, const String &foundName);
    // A free pool reader (opening the pool on first use), or null when all are in use.
    void *AcquireReader();
    void ReleaseReader(void *reader);

    String mZipPath;
    bool mbUnreadable = false;
    void *mpScanReader = nullptr;
    Map<String, zipFileInfo> mEntries;
    Map<String, zipFileInfo>::const_iterator mFindPosition;
    Set<String> mFolders;
    struct ReaderSlot {
        void *mpReader = nullptr;
        bool mbInUse = false;
    };
    ReaderSlot mReaders[kReaderCount];
    bool mbReadersOpened = false;
};

class FileZip : public FileInterface {
public:
    FileZip() = default;
    ~FileZip() override;

    // Takes a pool reader of the directory and opens the entry on it; false (with a console
    // message) when no reader is free or minizip refuses the entry.
    bool OpenEntry(DirectoryZip &directory, const DirectoryZip::zipFileInfo &entry);

    bool Open(const String &, int, uint32_t) override { return false; }
    // Gives the reader back to its pool; answers true.
    bool Close() override;
    // Zip entries read forward only: nothing moves; answers the position.
    int32_t Seek(int32_t, int) override { return mPosition; }
    int32_t GetPosition() override { return mPosition; }
    int32_t GetSize() override { return static_cast<int32_t>(mSize); }
    // Bytes inflated; 0 without a reader, at the end, or on a minizip or inflate error.
    uint32_t Read(void *buffer, uint32_t count) override;
    uint32_t Write(const void *, uint32_t) override { return 0; }
    bool RetryAfterError() override { return false; }

    bool HasReader() const { return mpReader != nullptr; }

private:
    DirectoryZip *mpZip = nullptr;
    void *mpReader = nullptr;
    bool mbEntryOpen = false;
    bool mbErrorReported = false;
    uint32_t mSize = 0;
    int32_t mPosition = 0;
};
