// One open file on disk with Windows open modes and 32-bit positions.
// Invariant: a PlatformFile is open exactly while its descriptor is not -1; every failing call
// records its error with PlatformError and leaves the file's position unchanged. Only a regular
// file opens: a folder is refused (EISDIR), and so is a FIFO, a socket or a device
// (PlatformError::kNotRegularFile), at once, since an open or a read of one may wait for good.
#pragma once

#include <cstdint>
#include <cstdio>

class PlatformFile {
public:
    enum Mode { eModeWrite = 1, eModeRead = 2, eModeAppend = 4 };
    enum Origin { eOriginBegin = 0, eOriginCurrent = 1, eOriginEnd = 2 };

    PlatformFile() = default;
    ~PlatformFile();
    PlatformFile(const PlatformFile &) = delete;
    PlatformFile &operator=(const PlatformFile &) = delete;

    // Write: create or truncate, read and write. Read: an existing file, read only. Append:
    // open or create, read and write (the caller positions at the end). Any other mode fails.
    // The path may use '\\' or '/' and any case of the names on disk.
    bool Open(const char *path, int mode);
    // Opens a path exactly as the system spells it: no separator translation and no case
    // search, so a missing name costs one failed call (errno ENOENT recorded). A relative path
    // counts from `folderHandle` (PlatformFolder::OpenHandle) when it is not -1. With
    // `knownFile` (the caller read the name as a regular file from its folder) reading skips
    // the fstat that tells a folder or a FIFO apart; should the name have become one since, the
    // open succeeds but every size answers failure and no read waits (a folder's fails, a
    // FIFO's answers what is there, often nothing).
    bool OpenExact(const char *nativePath, int mode, bool knownFile = false, int folderHandle = -1);
    // Opens (creating it when missing) a file that this process will write and then rename,
    // holding an exclusive claim on it until Close: a claimed file is never removed as a stale
    // leftover (PlatformFolder::RemoveUnclaimed), by this process or another. Waits while
    // another writer holds the claim, and answers an empty file.
    bool OpenClaimed(const char *nativePath);
    bool Close();
    // A regular file opened for reading as a C stream ("rb"), for readers built on one; null
    // (the error recorded) for anything Open would refuse.
    static std::FILE *OpenStream(const char *nativePath);
    bool IsOpen() const { return mDescriptor >= 0; }
    // Bytes moved, or -1 on failure. A short read means the end of the file.
    int64_t Read(void *buffer, uint32_t count);
    int64_t Write(const void *buffer, uint32_t count);
    // The new position, or -1 when it would be negative or past 2^31 - 1 (nothing moves then).
    int64_t Seek(int32_t offset, int origin);
    // The size in bytes (its low 32 bits, as the engine's 32-bit files see it), or -1 (also
    // for a folder).
    int64_t GetSize();
    bool Flush();

private:
    int mDescriptor = -1;
};
