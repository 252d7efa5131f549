// FileInterface: the one file type of the engine. Every reader and writer sees only this
// interface; the directory that holds a name makes the right kind of file for it (a file on
// disk, a file in an archive or zip, or one of the memory files). It also gives the two
// operations every file inherits: comparing contents and copying into another file.
// Invariant: the flag word holds the open flags of the file's directory plus the readable,
// writable and container bits that opening adds; positions and sizes are 32-bit.
#pragma once

#include <cstdint>

#include "Core/Containers/Ptr.h"
#include "Core/String.h"
#include "Platform/Sync/CriticalSection.h"

class FileSys_Directory;
class HuffmanTable;

class FileInterface {
public:
    // Flag bits of the flag word.
    enum : uint32_t {
        eFlagRetryOnError = 0x2,
        eFlagUserStorage = 0x4,
        eFlagReadable = 0x10,
        eFlagWritable = 0x20,
        eFlag40 = 0x40,
        eFlagInArchive = 0x100,
        eFlagInZip = 0x200,
    };
    // Open modes: write creates or truncates, read needs an existing file, append opens or
    // creates and positions at the end.
    enum : int { eModeWrite = 1, eModeRead = 2, eModeAppend = 4 };
    // Seek origins.
    enum : int { eSeekBegin = 0, eSeekCurrent = 1, eSeekEnd = 2 };
    // The lock spins this long before sleeping.
    static constexpr unsigned kLockSpinCount = 4000;

    FileInterface();
    virtual ~FileInterface();
    FileInterface(const FileInterface &) = delete;
    FileInterface &operator=(const FileInterface &) = delete;

    virtual bool Open(const String &name, int mode, uint32_t flags) = 0;
    virtual bool Close() = 0;
    // A second file on the same content; null when the class cannot make one.
    virtual FileInterface *Clone();
    // The new position (classes differ on positions they cannot reach; see each class).
    virtual int32_t Seek(int32_t offset, int origin) = 0;
    virtual int32_t GetPosition() = 0;
    virtual int32_t GetSize() = 0;
    virtual bool Prefetch(int32_t start, int32_t length, int32_t option);
    // Bytes moved.
    virtual uint32_t Read(void *buffer, uint32_t count) = 0;
    virtual uint32_t Write(const void *buffer, uint32_t count) = 0;
    virtual bool Flush();
    virtual String GetName();
    virtual void SetName(const String &name);
    virtual void SetFlags(uint32_t flags);
    virtual bool IsRetryOnError();
    virtual bool IsUserStorage();
    virtual bool IsFlag40Set();
    virtual bool IsInArchive();
    virtual bool IsInZip();
    virtual bool IsReadable();
    virtual bool IsWritable();
    // Whether serialised debug strings and track words are present (archives answer from their
    // header; every other file has them).
    virtual bool HasDebugStrings();
    virtual bool HasTrackInfo();
    virtual HuffmanTable *GetHuffmanTable();
    virtual void Lock();
    virtual void Unlock();
    // True when both files hold the same bytes. Both positions are restored on every path.
    virtual bool CompareContents(FileInterface *other);
    // Writes this file's whole content at the destination's position; answers the bytes the
    // destination took. This file's position is left where it was.
    virtual uint32_t CopyTo(FileInterface *destination);
    // Files whose bytes already sit in memory show them without a copy: a pointer to the byte at
    // `position` and, in `bytes`, how many bytes follow it contiguously. The position does not
    // move. Null (and 0) when the file keeps nothing in memory there; every caller can then fall
    // back to Read.
    virtual const uint8_t *GetMappedSpan(int32_t position, uint32_t &bytes);
    // Asked after a failed system call: whether to try it again.
    virtual bool RetryAfterError() = 0;

    uint32_t GetFlags() const { return mFlags; }
    FileSys_Directory *GetDirectory() const { return mpDirectory.get(); }
    void SetDirectory(FileSys_Directory *directory) { mpDirectory = directory; }

protected:
    uint32_t mFlags = 0;
    String mName;
    PlatformCriticalSection mLock{kLockSpinCount};
    Ptr<FileSys_Directory> mpDirectory;
};
