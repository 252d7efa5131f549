// Files inside archives: positions within the entry, reads through the archive's data stream.
#include "Resource/Archive/QVArchive_File.h"

#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/FileSysBase.h"

namespace {
// Holds the archive's section for one operation (nothing when the file has no archive).
class ArchiveLock {
public:
    explicit ArchiveLock(QVArchive *archive) : mpArchive(archive) {
        if (mpArchive != nullptr)
            mpArchive->Lock();
    }
    ~ArchiveLock() {
        if (mpArchive != nullptr)
            mpArchive->Unlock();
    }
    // A copy would call Unlock a second time for a single Lock.
    ArchiveLock(const ArchiveLock &) = delete;
    ArchiveLock &operator=(const ArchiveLock &) = delete;

private:
    QVArchive *mpArchive;
};
} // namespace

// Opening touches no data: the mode is ignored, and the start, size, position and archive stay as
// they were.
bool QVArchive_File::Open(const String &name, int, uint32_t flags) {
    SetName(name);
    SetFlags(flags);
    mFlags |= eFlagReadable | eFlagInArchive;
    return true;
}

// Only rewinds; the archive pointer stays, so a later Read starts again at the entry's first byte.
bool QVArchive_File::Close() {
    ArchiveLock lock(mpArchive);
    mPosition = 0;
    return true;
}

// The caller gets a new object on the same archive, starting at this file's position and moving
// independently from then on.
FileInterface *QVArchive_File::Clone() {
    ArchiveLock lock(mpArchive);
    QVArchive_File *copy = new QVArchive_File();
    copy->mFlags = mFlags;
    copy->mName = mName;
    copy->SetDirectory(GetDirectory());
    copy->mStart = mStart;
    copy->mSize = mSize;
    copy->mPosition = mPosition;
    copy->mpArchive = mpArchive;
    return copy;
}

int32_t QVArchive_File::Seek(int32_t offset, int origin) {
    if (mpArchive == nullptr)
        return 0;
    ArchiveLock lock(mpArchive);
    // Wrapping arithmetic: any int32 is a position (reads refuse the ones outside the entry).
    switch (origin) {
    case eSeekBegin: mPosition = offset; break;
    // The sum is done unsigned because signed overflow is undefined in C++.
    case eSeekCurrent: mPosition = static_cast<int32_t>(static_cast<uint32_t>(mPosition) + static_cast<uint32_t>(offset)); break;
    // With size 100, offset 10 gives 90, while offset -10 gives 110, where Read returns 0.
    case eSeekEnd: mPosition = static_cast<int32_t>(static_cast<uint32_t>(mSize) - static_cast<uint32_t>(offset)); break;
    default: break;
    }
    return mPosition;
}

int32_t QVArchive_File::GetPosition() {
    ArchiveLock lock(mpArchive);
    return mPosition;
}

// The offset counts from the entry's start, not from mPosition. An offset equal to mSize is
// accepted and leaves a length of 0.
bool QVArchive_File::Prefetch(int32_t offset, int32_t length, int32_t value) {
    if (mpArchive == nullptr || offset < 0 || offset > mSize || length < 0)
        return false;
    ArchiveLock lock(mpArchive);
    // Summed in 64 bits so a huge length cannot overflow; size 100, offset 80 and length 50 give
    // 20.
    if (static_cast<int64_t>(offset) + length > mSize)
        length = mSize - offset;
    return mpArchive->PrefetchData(mStart + offset, length, value);
}

uint32_t QVArchive_File::Read(void *buffer, uint32_t count) {
    if (mpArchive == nullptr || buffer == nullptr)
        return 0;
    ArchiveLock lock(mpArchive);
    // A position outside the entry would read a neighbour's bytes (or the header's).
    if (mPosition < 0 || mPosition >= mSize)
        return 0;
    const uint32_t left = static_cast<uint32_t>(mSize - mPosition);
    if (count > left)
        count = left;
    if (count == 0)
        return 0;
    const int32_t at = mStart + mPosition;
    // The archive's stream position is shared, so each read seeks first, and the lock spans both
    // calls to keep other files from moving it in between. A failed seek leaves mPosition
    // unchanged.
    if (mpArchive->SeekData(at, eSeekBegin, mName) != at)
        return 0;
    const uint32_t got = mpArchive->ReadData(buffer, count);
    // Advances by what was delivered, so after a short read the next one continues at the first
    // missing byte.
    mPosition += static_cast<int32_t>(got);
    return got;
}

uint32_t QVArchive_File::Write(const void *, uint32_t) {
    ArchiveLock lock(mpArchive);
    return 0;
}

// Without an archive nothing counts as stripped, so the answer is true.
bool QVArchive_File::HasDebugStrings() { return mpArchive == nullptr || !mpArchive->IsDebugStringsStripped(); }
bool QVArchive_File::HasTrackInfo() { return mpArchive == nullptr || !mpArchive->IsTrackInfoStripped(); }
HuffmanTable *QVArchive_File::GetHuffmanTable() { return mpArchive != nullptr ? mpArchive->GetHuffmanTable() : nullptr; }

bool QVArchive_File::RetryAfterError() {
    ArchiveLock lock(mpArchive);
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    // Without a file system instance there is no retry.
    return IsRetryOnError() && fileSystem != nullptr && fileSystem->IsMediaError();
}
