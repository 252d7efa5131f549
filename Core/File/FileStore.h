// FileStore: where the core's streams find files by name and write whole files. The core sits
// below the file system, so it reaches it only through this interface, which the file system
// implements and installs while it exists.
// Invariant: GetInstance() is null or the live store last installed; a store uninstalls itself
// when destroyed. Replace never leaves a half-written target: the new bytes go to a temporary
// file in the target's folder, which is renamed over the target only when complete.
#pragma once

#include <cstdint>
#include <functional>

#include "Core/String.h"

class FileInterface;

class FileStore {
public:
    // Root kinds of the store.
    enum RootKind : int { eRootUser = 0, eRootProject = 1, eRootGameData = 2, eRootTool = 3, eRootCount = 4 };
    // What Replace achieved.
    enum ReplaceResult : int { eReplaced = 0, eNoFolder, eCannotOpen, eCannotWrite, eCannotRename };
    using ContentWriter = std::function<bool(FileInterface *file)>;
    // The temporaries given to Replace end with this: a folder removes such files that no live
    // writer holds (leftovers of a writer that died) when it reads its names.
    static constexpr const char kTemporarySuffix[] = ".mstmp";

    FileStore() = default;
    FileStore(const FileStore &) = delete;
    FileStore &operator=(const FileStore &) = delete;
    virtual ~FileStore();

    static FileStore *GetInstance();
    static void SetInstance(FileStore *store);

    // Mode 1 write, 2 read, 4 append; the flag word as the file system takes it.
    virtual FileInterface *OpenFile(const String &name, int mode, uint32_t flagWord) = 0;
    // Closes and deletes a file this store (or one of its folders) opened.
    virtual bool CloseFile(FileInterface *file) = 0;
    // The calling thread's current folder, as a path ending in a separator.
    virtual String GetWorkingDirectory() = 0;
    virtual bool SetCurrentDirectoryByPath(const String &path) = 0;
    // As SetCurrentDirectoryByPath for a folder that files are to be written in: a directory
    // that answers the path but takes no written files (an archive) is passed over.
    virtual bool SetCurrentDirectoryForWriting(const String &path) = 0;
    virtual bool SetCurrentRootDirectory(int kind) = 0;
    virtual String GetRootDirectoryName(int kind) = 0;
    // Writes the file `name` in the folder `folder` (a path as GetWorkingDirectory gives it; the
    // folder is found as SetCurrentDirectoryForWriting finds it): `write` fills the temporary
    // file `temporary` of that folder, which then replaces `name`.
    virtual ReplaceResult Replace(const String &folder, const String &name, const String &temporary,
                                  const ContentWriter &write) = 0;
};
