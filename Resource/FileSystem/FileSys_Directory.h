// FileSys_Directory: anything that holds files by name (a folder on disk, an archive, a zip
// file). Directories form trees: each has an ordered list of children (subfolders, and the
// archives and zip files mounted in it), and the tops of the trees are linked into the search
// list of the file system. This class holds the behaviour every kind shares: searching a tree
// for a file, mounting the archives of a folder, inserting children in name order, listing
// names, flags and the retry decision after a failed system call.
// Invariants: a directory is in at most one parent's child list and at most once in the search
// list; it leaves both when destroyed, so neither ever holds a dead directory. A directory
// deletes the children it made itself (scanned subfolders, mounted archives) and never the
// children others added.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/File/FileStore.h"
#include "Core/Heap.h"
#include "Core/String.h"
#include "Core/Symbol.h"

class FileInterface;
class FileSysBase;

class FileSys_Directory {
public:
    // Flag bits of the flag word.
    enum : uint32_t {
        eFlagRetryOnError = 0x2,
        eFlagUserStorage = 0x4,
        eFlagDisabled = 0x8,
        eFlag40 = 0x40,
        // A folder on disk that is only read (a tool's source tree): reading its names removes
        // nothing, not even the leftovers of dead writers that the engine's own folders sweep.
        // The subfolders scanned below it get it too.
        eFlagKeepLeftovers = 0x100,
    };

    // The lookup record of FindFileBySymbol: the Symbol asked for, whether it was found, the
    // directory that holds it and the file's name as that directory spells it.
    struct SymbolLookup {
        Symbol mSymbol;
        bool mbFound = false;
        FileSys_Directory *mpDirectory = nullptr;
        String mName;
    };

    // Last-write time then creation time, as Windows file times (100 ns since 1601).
    struct FileTimes {
        uint64_t mLastWriteTime = 0;
        uint64_t mCreationTime = 0;
    };

    // Makes the child directory for one matching name found in a folder being mounted (an
    // archive or a zip file); null to skip the name. Registered by the archive and zip code.
    using MountFactory = FileSys_Directory *(*)(FileSys_Directory &parent, const String &foundName);

    FileSys_Directory();
    explicit FileSys_Directory(const String &name);
    virtual ~FileSys_Directory();
    FileSys_Directory(const FileSys_Directory &) = delete;
    FileSys_Directory &operator=(const FileSys_Directory &) = delete;

    virtual void Initialize(const String &name, bool scanSubdirectories, uint32_t flags);
    virtual String GetName();
    virtual void SetName(const String &name);
    virtual bool MakeCurrent() = 0;
    virtual void SetDisabled(bool disabled, bool recursive, const String &filter);
    virtual bool IsDisabled();
    virtual void ScanSubdirectories();
    virtual Ptr<FileSys_Directory> CreateSubDirectory(const String &name) = 0;
    virtual void AddChild(FileSys_Directory *child, bool atFront);
    virtual void AddChildSorted(FileSys_Directory *child);
    virtual Ptr<FileSys_Directory> FindDirectory(const String &path) = 0;
    virtual Set<String> GetChildNames();
    virtual void Purge();
    virtual void MountArchives();
    virtual bool ContainsFile(const String &name) = 0;
    virtual FileInterface *OpenFile(const String &name, int mode) = 0;
    virtual FileInterface *OpenFileBySymbol(const Symbol &symbol, int mode);
    virtual bool CloseFile(FileInterface *file);
    virtual bool GetFileTimes(const String &name, FileTimes &times);
    virtual bool PrefetchFile(const String &name, int32_t argument);
    virtual void CopyFile(const String &name, const String &newName) = 0;
    virtual void DeleteFile(const String &name) = 0;
    // Gives the file `name` the name `newName` in this directory, replacing a file of that name
    // in one step: at every moment the new name holds either the old file or the whole new one.
    // Answers whether it happened (a failure sets the file system's last error). Kinds that
    // cannot rename (archives, zip files) answer false.
    virtual bool RenameFile(const String &name, const String &newName);
    virtual String FindFirstFile(const String &pattern) = 0;
    virtual String FindNextFile(const String &pattern) = 0;
    virtual String FindFirstMatch(const String &pattern) = 0;
    virtual String FindNextMatch(const String &pattern) = 0;
    // Bits: 1 writable, 2 readable.
    virtual int32_t GetAccess(const String &name) = 0;
    virtual bool SetWritable(const String &name, int32_t accessBits) = 0;
    virtual void GetFilesRecursive(Map<String, String> &files, const String &pattern);
    virtual void GetFileNames(Set<String> &names, const String &pattern);
    virtual Ptr<FileSys_Directory> FindDirectoryOfFile(const String &name);
    // FindDirectoryOfFile and OpenFile in one: `holder` becomes the directory of this tree that
    // holds the name (null when none does) and the answer is the file it opened there (null
    // when none holds it or the open failed). The holder has been made current, as
    // FindDirectoryOfFile makes it. Kinds that can let the open itself tell whether a name is
    // there (folders on disk) save the separate question.
    virtual FileInterface *OpenFileInTree(const String &name, int mode, FileSys_Directory *&holder);
    // Replaces the file `name` of this directory: `write` fills the file `temporary` opened for
    // writing here, which is then renamed over `name`; a failure removes the temporary and
    // leaves `name` as it was (FileStore::Replace).
    virtual FileStore::ReplaceResult ReplaceFile(const String &name, const String &temporary,
                                                 const FileStore::ContentWriter &write);
    virtual bool FindFileBySymbol(SymbolLookup &lookup);
    virtual bool ResolvePath(String &name);
    virtual void SetFlags(uint32_t flags);
    virtual bool IsRetryOnError();
    virtual bool IsUserStorage();
    virtual bool IsFlag40Set();
    // The flag word the files opened here get: 2, 4, 64 or 1.
    virtual int32_t GetFileOpenFlags();
    virtual bool HandleError();
    virtual String GetFullName();
    virtual void EndFind();
    // Whether the medium has room for writing; every directory kind answers true.
    virtual bool HasAvailableSpace();
    // Whether files can be written here (opened for writing, replaced). Archives and zip files
    // answer false: they answer the game data folder's paths for reading, never for a write.
    virtual bool TakesWrittenFiles();
    // Whether this is an archive or zip file mounted empty because what it holds could not be
    // read: its file could not be opened, is damaged, or is too costly to read. Its names are then
    // unknown rather than absent, so a caller must not take their absence for the game's word.
    // Folders, and archives that were read, answer false.
    virtual bool IsUnreadableArchive();
    // Whether this directory, or one searched with it (its subfolders and mounted archives, all
    // the way down, leaving out disabled ones), is such an archive.
    bool HoldsUnreadableArchive();

    uint32_t GetFlags() const { return mFlags; }
    FileSys_Directory *GetParent() const { return mpParent; }
    int GetChildCount() const { return static_cast<int>(mChildren.size()); }
    FileSys_Directory *GetChild(int index) const;

    // Archive and zip mounting: every registered pattern ("*.qvarch", "*.zip") is searched in
    // registration order by MountArchives. With `skipMounted`, a name whose directory
    // (this directory's name + name + "\\") is already found is not mounted again.
    static void RegisterMountFactory(const char *pattern, MountFactory factory, bool skipMounted);
    static void UnregisterMountFactory(MountFactory factory);

    // Links of the file system's search list.
    FileSys_Directory *mpPrev = nullptr;
    FileSys_Directory *mpNext = nullptr;

protected:
    // Appends or inserts a child this directory made itself and deletes with itself.
    void AddOwnedChild(FileSys_Directory *child, bool sorted);
    // Detaches every child; the ones this directory made are deleted.
    void ReleaseChildren();

    uint32_t mFlags = 0;
    String mName;

private:
    friend class FileSysBase;
    struct Child {
        FileSys_Directory *mpDirectory;
        bool mbOwned;
    };
    void InsertChild(size_t index, FileSys_Directory *child, bool owned);
    void DetachChild(FileSys_Directory *child);

    std::vector<Child, StdAllocator<Child>> mChildren;
    FileSys_Directory *mpParent = nullptr;
    bool mbInSearchList = false;
};
