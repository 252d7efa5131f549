// QVArchive_File: one file inside an archive. It knows where its bytes start in the archive's
// data stream and how many there are; every read positions the archive's data stream and reads
// through the archive (and so through its block cache in data mode 2).
// Invariants: a read never returns a byte outside the entry: positions before 0 or past the end
// read nothing. Close only ends the file's use; the file object is deleted by whoever closes it
// through its directory (FileSysBase::CloseFile), exactly once. Every operation but GetSize
// holds the archive's critical section.
#pragma once

#include <cstdint>

#include "Core/File/FileInterface.h"

class QVArchive;

class QVArchive_File : public FileInterface {
public:
    QVArchive_File() = default;
    ~QVArchive_File() override = default;

    // Sets the name and the flag word, then adds readable (0x10) and inside-an-archive (0x100).
    bool Open(const String &name, int mode, uint32_t flags) override;
    bool Close() override;
    FileInterface *Clone() override;
    // Origin 0 sets, 1 adds, 2 counts back from the end; positions are not clamped here, reads
    // refuse the ones outside the entry.
    int32_t Seek(int32_t offset, int origin) override;
    int32_t GetPosition() override;
    int32_t GetSize() override { return mpArchive != nullptr ? mSize : 0; }
    bool Prefetch(int32_t offset, int32_t length, int32_t value) override;
    uint32_t Read(void *buffer, uint32_t count) override;
    uint32_t Write(const void *, uint32_t) override;
    bool HasDebugStrings() override;
    bool HasTrackInfo() override;
    HuffmanTable *GetHuffmanTable() override;
    bool RetryAfterError() override;

    QVArchive *GetArchive() const { return mpArchive; }
    int32_t GetStart() const { return mStart; }

private:
    friend class QVArchive;
    int32_t mStart = 0;
    int32_t mSize = 0;
    int32_t mPosition = 0;
    QVArchive *mpArchive = nullptr;
};
