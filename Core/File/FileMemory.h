// The memory files: FileMemory (a growable file in 64 KB pages, the staging buffer of meta
// streams), FileInterface_MemBuffer (a window onto a caller's buffer) and DummyFile (counts
// what is written to it, to measure a structure before writing it).
// Both memory files show their bytes in place (GetMappedSpan), and FileMemory lets its one
// writer fill a page directly (GetWriteSpan / CommitWrite), so a meta stream moves its values
// without a virtual call per value.
// Invariants: a FileMemory's position always lies in 0..size and pages it never wrote are
// never allocated; a FileInterface_MemBuffer never moves a byte outside its window.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Heap.h"
#include "Core/File/FileInterface.h"

class FileMemory : public FileInterface {
public:
    static constexpr int32_t kPageSize = 0x10000;

    FileMemory();
    ~FileMemory() override;

    // Opening keeps the content; closing frees every page and empties the file.
    bool Open(const String &name, int mode, uint32_t flags) override;
    bool Close() override;
    // Positions are clamped into 0..size: a FileMemory cannot be positioned past its end.
    // Origin 2 counts a positive offset back from the end.
    int32_t Seek(int32_t offset, int origin) override;
    int32_t GetPosition() override { return mPosition; }
    int32_t GetSize() override { return mSize; }
    uint32_t Read(void *buffer, uint32_t count) override;
    // Always takes every byte (pages are allocated as needed).
    uint32_t Write(const void *buffer, uint32_t count) override;
    // Writes the pages to the destination at its position; a page never written is skipped by
    // seeking the destination forward. Answers the size.
    uint32_t CopyTo(FileInterface *destination) override;
    bool RetryAfterError() override { return false; }

    // Copies the whole content into a buffer of at least GetSize() bytes.
    void CopyToBuffer(void *destination);

    // --- In-place access ------------------------------------------------------------------
    // The bytes from the position to the end of its page, the page allocated when needed, for
    // the caller to fill; null (room 0) when there is no memory or the file is at its 2^31 - 1
    // byte limit. What is put there becomes content when CommitWrite moves past it.
    uint8_t *GetWriteSpan(uint32_t &room);
    // Moves the position n bytes on (at most the room of the last write span) and grows the
    // size to it.
    void CommitWrite(uint32_t n);
    const uint8_t *GetMappedSpan(int32_t position, uint32_t &bytes) override;
    // Reads at a position without moving this file's position, so several readers can share
    // one FileMemory. Answers the bytes copied (a page never written copies nothing).
    uint32_t ReadAt(int32_t position, void *buffer, uint32_t count) const;
    // Frees every page that lies wholly before `position`: a writer that drains this file to
    // another one gives the memory back as it goes. Those bytes read as never written.
    void ReleasePagesBefore(int32_t position);
    // Exchanges the content (pages, size and position) with another FileMemory.
    void SwapContents(FileMemory &other);
    int32_t GetPageCount() const { return static_cast<int32_t>(mPages.size()); }
    bool IsPageAllocated(int32_t index) const {
        return index >= 0 && index < GetPageCount() && mPages[static_cast<size_t>(index)] != nullptr;
    }

private:
    void FreePages();
    // The page table grows, when full, by its capacity (8 entries when empty).
    void EnsurePageEntry(size_t index);

    std::vector<uint8_t *, StdAllocator<uint8_t *>> mPages;
    int32_t mPosition = 0;
    int32_t mSize = 0;
};

class FileInterface_MemBuffer : public FileInterface {
public:
    FileInterface_MemBuffer() = default;

    // The window: `windowSize` bytes at `buffer`, standing for file positions basePosition and
    // up; writes are refused unless `writable`.
    void SetBuffer(void *buffer, int32_t windowSize, int32_t basePosition, bool writable);

    bool Open(const String &, int, uint32_t) override { return false; }
    bool Close() override { return false; }
    // Origin 0 sets, 1 adds to and 2 counts from the window's end; no range check (reads and
    // writes outside the window move nothing).
    int32_t Seek(int32_t offset, int origin) override;
    int32_t GetPosition() override { return mPosition; }
    // The file position just past the window.
    int32_t GetSize() override;
    uint32_t Read(void *buffer, uint32_t count) override;
    uint32_t Write(const void *buffer, uint32_t count) override;
    bool RetryAfterError() override { return false; }
    const uint8_t *GetMappedSpan(int32_t position, uint32_t &bytes) override;

private:
    // Bytes available from the position to the window's end, 0 when the position lies outside.
    uint32_t Available(uint32_t count) const;

    uint8_t *mpBuffer = nullptr;
    int32_t mWindowSize = 0;
    int32_t mBasePosition = 0;
    bool mbWritable = false;
    int32_t mPosition = 0;
};

class DummyFile : public FileInterface {
public:
    DummyFile() = default;

    bool Open(const String &, int, uint32_t) override { return true; }
    bool Close() override { return true; }
    int32_t Seek(int32_t, int) override { return 0; }
    int32_t GetPosition() override { return mByteCount; }
    int32_t GetSize() override { return 0; }
    uint32_t Read(void *, uint32_t) override { return 0; }
    uint32_t Write(const void *, uint32_t count) override;
    bool RetryAfterError() override { return false; }

private:
    int32_t mByteCount = 0;
};
