// FileMemory pages, the memory-buffer window and the counting dummy file.
#include "Core/File/FileMemory.h"

#include <cstring>
#include <utility>

// --- FileMemory -----------------------------------------------------------------------------

FileMemory::FileMemory() { mFlags |= eFlagReadable | eFlagWritable; }

FileMemory::~FileMemory() { FreePages(); }

// Drops the pages and their table but leaves position and size alone; a caller that goes on using
// the file must reset both, as Close does.
void FileMemory::FreePages() {
    for (uint8_t *page : mPages)
        Heap::Free(page);
    mPages.clear();
    mPages.shrink_to_fit();
}

// Ignores name, mode and flags: what the file already holds, and its position, stay as they were
// even for a write mode.
bool FileMemory::Open(const String &, int, uint32_t) { return true; }

// Closing discards the content; the file is then empty and can be written again from position 0.
bool FileMemory::Close() {
    FreePages();
    mPosition = 0;
    mSize = 0;
    return true;
}

// Works in 64 bits, then clamps to [0, mSize], so a seek cannot leave a gap past the end. An
// offset from the end counts backwards: with size 100, offset 10 gives 90. An unknown origin keeps
// the position.
int32_t FileMemory::Seek(int32_t offset, int origin) {
    int64_t position = mPosition;
    switch (origin) {
    case eSeekBegin: position = offset; break;
    case eSeekCurrent: position += offset; break;
    case eSeekEnd: position = static_cast<int64_t>(mSize) - offset; break;
    default: break;
    }
    if (position < 0)
        position = 0;
    if (position > mSize)
        position = mSize;
    mPosition = static_cast<int32_t>(position);
    return mPosition;
}

// Copies page by page without moving the file's position. If pages held 100 bytes, reading 50 from
// position 80 of a long file would take 20 bytes from page 0, then 30 from the start of page 1.
// Stops at the end of the file, so the count may be short.
uint32_t FileMemory::ReadAt(int32_t position, void *buffer, uint32_t count) const {
    if (position < 0)
        return 0;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint32_t left = count;
    size_t page = static_cast<size_t>(position / kPageSize);
    while (left > 0 && page < mPages.size() && position < mSize) {
        uint32_t offset = static_cast<uint32_t>(position % kPageSize);
        uint32_t chunk = static_cast<uint32_t>(kPageSize) - offset;
        if (chunk > left)
            chunk = left;
        if (chunk > static_cast<uint32_t>(mSize - position))
            chunk = static_cast<uint32_t>(mSize - position);
        // A page never written reads as nothing copied, but its bytes still count.
        if (mPages[page] != nullptr)
            std::memcpy(out, mPages[page] + offset, chunk);
        position += static_cast<int32_t>(chunk);
        left -= chunk;
        out += chunk;
        // A chunk that stops short of its page's end has met the request or the file's end, so
        // whenever the loop continues, position is at the start of the next page.
        ++page;
    }
    return count - left;
}

uint32_t FileMemory::Read(void *buffer, uint32_t count) {
    uint32_t got = ReadAt(mPosition, buffer, count);
    mPosition += static_cast<int32_t>(got);
    return got;
}

// The span stops at the page's end or the file's end, whichever is nearer, so longer content takes
// one call per page. The pointer lasts until its page is freed; growing the page table does not
// move pages.
const uint8_t *FileMemory::GetMappedSpan(int32_t position, uint32_t &bytes) {
    bytes = 0;
    if (position < 0 || position >= mSize)
        return nullptr;
    size_t page = static_cast<size_t>(position / kPageSize);
    if (page >= mPages.size() || mPages[page] == nullptr)
        return nullptr;
    uint32_t offset = static_cast<uint32_t>(position % kPageSize);
    uint32_t span = static_cast<uint32_t>(kPageSize) - offset;
    if (span > static_cast<uint32_t>(mSize - position))
        span = static_cast<uint32_t>(mSize - position);
    bytes = span;
    return mPages[page] + offset;
}

// First half of a direct write: gives the memory at the current position, allocating its page if
// needed, but moves neither position nor size. The caller fills at most room bytes, then calls
// CommitWrite with the number used. Null with room 0 means the size limit was reached or
// allocation failed.
uint8_t *FileMemory::GetWriteSpan(uint32_t &room) {
    room = 0;
    if (mPosition >= INT32_MAX)
        return nullptr;
    size_t page = static_cast<size_t>(mPosition / kPageSize);
    EnsurePageEntry(page);
    if (mPages[page] == nullptr) {
        mPages[page] = static_cast<uint8_t *>(Heap::Alloc(kPageSize));
        if (mPages[page] == nullptr)
            return nullptr;
    }
    uint32_t offset = static_cast<uint32_t>(mPosition % kPageSize);
    room = static_cast<uint32_t>(kPageSize) - offset;
    // The last page holds one byte less: a 32-bit file ends at 2^31 - 1.
    uint32_t limit = static_cast<uint32_t>(INT32_MAX - mPosition);
    if (room > limit)
        room = limit;
    return mPages[page] + offset;
}

// n must not exceed the room GetWriteSpan gave. Size only grows here, so overwriting the middle of
// the file keeps its tail.
void FileMemory::CommitWrite(uint32_t n) {
    mPosition += static_cast<int32_t>(n);
    if (mPosition > mSize)
        mSize = mPosition;
}

// Frees only pages lying wholly before position: with 100-byte pages, position 250 frees pages 0
// and 1 and keeps page 2. Size and position do not change.
void FileMemory::ReleasePagesBefore(int32_t position) {
    size_t whole = position > 0 ? static_cast<size_t>(position / kPageSize) : 0;
    for (size_t i = 0; i < whole && i < mPages.size(); ++i) {
        Heap::Free(mPages[i]);
        // The entry stays as null so that later pages keep their index, and FreePages does not
        // free this page a second time.
        mPages[i] = nullptr;
    }
}

// Exchanges page tables without copying bytes. Flags, name, lock and directory stay with each
// object, while spans already handed out now point into the other file's pages.
void FileMemory::SwapContents(FileMemory &other) {
    mPages.swap(other.mPages);
    std::swap(mPosition, other.mPosition);
    std::swap(mSize, other.mSize);
}

// Adds null entries only; page memory is allocated when something is written there. Capacity goes
// 8, 16, 32 and so on, keeping appends cheap.
void FileMemory::EnsurePageEntry(size_t index) {
    while (mPages.size() <= index) {
        if (mPages.size() == mPages.capacity())
            mPages.reserve(mPages.capacity() == 0 ? 8 : mPages.capacity() * 2);
        mPages.push_back(nullptr);
    }
}

// Overwrites from the current position and extends the file as needed. The result is below count
// when the size limit cuts the request or a page cannot be allocated; bytes copied before that
// stay written and counted.
uint32_t FileMemory::Write(const void *buffer, uint32_t count) {
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    // A 32-bit file cannot grow past 2^31 - 1 bytes; the rest is refused.
    uint32_t room = static_cast<uint32_t>(INT32_MAX - mPosition);
    uint32_t left = count < room ? count : room;
    const uint32_t taken = left;
    size_t page = static_cast<size_t>(mPosition / kPageSize);
    EnsurePageEntry(page);
    while (left > 0) {
        EnsurePageEntry(page);
        if (mPages[page] == nullptr) {
            mPages[page] = static_cast<uint8_t *>(Heap::Alloc(kPageSize));
            if (mPages[page] == nullptr)
                break;
        }
        uint32_t offset = static_cast<uint32_t>(mPosition % kPageSize);
        uint32_t chunk = static_cast<uint32_t>(kPageSize) - offset;
        if (chunk > left)
            chunk = left;
        std::memcpy(mPages[page] + offset, in, chunk);
        mPosition += static_cast<int32_t>(chunk);
        left -= chunk;
        in += chunk;
        ++page;
    }
    if (mPosition > mSize)
        mSize = mPosition;
    return taken - left;
}

// Writes from the destination's current position, straight from the pages, so this file's own
// position is neither used nor moved. A missing page before the last is skipped by seeking the
// destination forward.
uint32_t FileMemory::CopyTo(FileInterface *destination) {
    if (destination == nullptr || mPages.empty())
        return static_cast<uint32_t>(mSize);
    const size_t last = mPages.size() - 1;
    for (size_t i = 0; i < last; ++i) {
        if (mPages[i] != nullptr)
            destination->Write(mPages[i], kPageSize);
        else
            destination->Seek(kPageSize, eSeekCurrent);
    }
    // Bytes used in the last page: 250 bytes in three 100-byte pages leave 50. It is 0 when the
    // last entry was added with the position exactly on a page boundary, and then nothing is
    // written.
    int64_t tail = static_cast<int64_t>(mSize) - static_cast<int64_t>(kPageSize) * static_cast<int64_t>(last);
    if (mPages[last] != nullptr && tail > 0)
        destination->Write(mPages[last], static_cast<uint32_t>(tail));
    return static_cast<uint32_t>(mSize);
}

// The destination must have room for mSize bytes. Missing pages leave its bytes untouched, so a
// caller that needs known values there must fill the buffer first.
void FileMemory::CopyToBuffer(void *destination) {
    if (destination == nullptr || mPages.empty())
        return;
    uint8_t *out = static_cast<uint8_t *>(destination);
    const size_t last = mPages.size() - 1;
    for (size_t i = 0; i < last; ++i)
        if (mPages[i] != nullptr)
            std::memcpy(out + i * kPageSize, mPages[i], kPageSize);
    int64_t tail = static_cast<int64_t>(mSize) - static_cast<int64_t>(kPageSize) * static_cast<int64_t>(last);
    if (mPages[last] != nullptr && tail > 0)
        std::memcpy(out + last * kPageSize, mPages[last], static_cast<size_t>(tail));
}

// --- FileInterface_MemBuffer ----------------------------------------------------------------

void FileInterface_MemBuffer::SetBuffer(void *buffer, int32_t windowSize, int32_t basePosition, bool writable) {
    // Only the address is kept, so the buffer must outlive its use here. The current position is
    // not reset.
    mpBuffer = static_cast<uint8_t *>(buffer);
    mWindowSize = windowSize < 0 ? 0 : windowSize;
    // File position of the buffer's first byte: base 1000 with a window of 200 covers positions
    // 1000 to 1199.
    mBasePosition = basePosition;
    mbWritable = writable;
}

// Does not clamp: a position outside the window is kept, and reads and writes there move 0 bytes.
// Unlike FileMemory, an offset from the end is added, so -10 means ten bytes before it.
int32_t FileInterface_MemBuffer::Seek(int32_t offset, int origin) {
    switch (origin) {
    case eSeekBegin: mPosition = offset; break;
    case eSeekCurrent: mPosition = static_cast<int32_t>(static_cast<int64_t>(mPosition) + offset); break;
    case eSeekEnd: mPosition = static_cast<int32_t>(static_cast<int64_t>(GetSize()) + offset); break;
    default: break;
    }
    return mPosition;
}

// The window's end as a file position, so the part before the base counts too: base 1000 and
// window 200 give 1200.
int32_t FileInterface_MemBuffer::GetSize() {
    return static_cast<int32_t>(static_cast<int64_t>(mBasePosition) + mWindowSize);
}

// Cuts count to what the window holds from the current position. With base 1000, window 200 and
// position 1150, a request for 100 gives 50; at 1200 it gives 0.
uint32_t FileInterface_MemBuffer::Available(uint32_t count) const {
    if (mpBuffer == nullptr || mPosition < mBasePosition)
        return 0;
    int64_t end = static_cast<int64_t>(mBasePosition) + mWindowSize;
    if (mPosition >= end)
        return 0;
    int64_t left = end - mPosition;
    return count < left ? count : static_cast<uint32_t>(left);
}

uint32_t FileInterface_MemBuffer::Read(void *buffer, uint32_t count) {
    uint32_t n = Available(count);
    if (n > 0)
        std::memcpy(buffer, mpBuffer + (mPosition - mBasePosition), n);
    mPosition += static_cast<int32_t>(n);
    return n;
}

// Never grows the window: what does not fit is left out of the returned count. A read-only buffer
// takes nothing and the position stays.
uint32_t FileInterface_MemBuffer::Write(const void *buffer, uint32_t count) {
    if (!mbWritable)
        return 0;
    uint32_t n = Available(count);
    if (n > 0)
        std::memcpy(mpBuffer + (mPosition - mBasePosition), buffer, n);
    mPosition += static_cast<int32_t>(n);
    return n;
}

// The window is contiguous, so one span reaches its end. It starts at the position argument, not
// the file's own position.
const uint8_t *FileInterface_MemBuffer::GetMappedSpan(int32_t position, uint32_t &bytes) {
    bytes = 0;
    if (mpBuffer == nullptr || position < mBasePosition)
        return nullptr;
    int64_t end = static_cast<int64_t>(mBasePosition) + mWindowSize;
    if (position >= end)
        return nullptr;
    bytes = static_cast<uint32_t>(end - position);
    return mpBuffer + (position - mBasePosition);
}

// --- DummyFile ------------------------------------------------------------------------------

uint32_t DummyFile::Write(const void *, uint32_t count) {
    // Summed in 64 bits and held at INT32_MAX: a count 5 below the limit plus 20 stops at the
    // limit instead of turning negative.
    mByteCount = static_cast<int32_t>(static_cast<int64_t>(mByteCount) + count > INT32_MAX
                                          ? INT32_MAX
                                          : static_cast<int64_t>(mByteCount) + count);
    return count;
}
