// The base behaviour every file inherits: flags, name, lock, and the generic compare and copy.
#include "Core/File/FileInterface.h"

#include <algorithm>
#include <cstring>

#include "Core/Heap.h"
#include "Core/File/FileScratch.h"

FileInterface::FileInterface() = default;

FileInterface::~FileInterface() { mpDirectory = nullptr; }

FileInterface *FileInterface::Clone() { return nullptr; }
bool FileInterface::Prefetch(int32_t, int32_t, int32_t) { return false; }
bool FileInterface::Flush() { return false; }
String FileInterface::GetName() { return mName; }
void FileInterface::SetName(const String &name) { mName = name; }
void FileInterface::SetFlags(uint32_t flags) { mFlags = flags; }
bool FileInterface::IsRetryOnError() { return (mFlags & eFlagRetryOnError) != 0; }
bool FileInterface::IsUserStorage() { return (mFlags & eFlagUserStorage) != 0; }
bool FileInterface::IsFlag40Set() { return (mFlags & eFlag40) != 0; }
bool FileInterface::IsInArchive() { return (mFlags & eFlagInArchive) != 0; }
bool FileInterface::IsInZip() { return (mFlags & eFlagInZip) != 0; }
bool FileInterface::IsReadable() { return (mFlags & eFlagReadable) != 0; }
bool FileInterface::IsWritable() { return (mFlags & eFlagWritable) != 0; }
bool FileInterface::HasDebugStrings() { return true; }
bool FileInterface::HasTrackInfo() { return true; }
HuffmanTable *FileInterface::GetHuffmanTable() { return nullptr; }
void FileInterface::Lock() { mLock.Enter(); }
void FileInterface::Unlock() { mLock.Leave(); }

bool FileInterface::CompareContents(FileInterface *other) {
    if (other == nullptr)
        return false;
    const int32_t size = GetSize();
    if (size != other->GetSize())
        return false;

    // Two halves of 8 KB each (and a little slack), from the scratch arena when it is free.
    constexpr uint32_t kPiece = 8192;
    FileScratchArea area(16400);
    if (area.Data() == nullptr)
        return false;
    uint8_t *mine = area.Data();
    uint8_t *theirs = area.Data() + kPiece;

    const int32_t myPosition = GetPosition();
    const int32_t otherPosition = other->GetPosition();
    Seek(0, eSeekBegin);
    other->Seek(0, eSeekBegin);

    bool same = true;
    int32_t compared = 0;
    while (compared < size) {
        uint32_t want = static_cast<uint32_t>(size - compared) < kPiece ? static_cast<uint32_t>(size - compared) : kPiece;
        uint32_t a = Read(mine, want);
        uint32_t b = other->Read(theirs, want);
        // Different counts count as different content; two empty reads before the end mean a
        // file shorter than it said, which must not loop forever.
        if (a != b || a == 0 || std::memcmp(mine, theirs, a) != 0) {
            same = false;
            break;
        }
        compared += static_cast<int32_t>(a);
    }
    Seek(myPosition, eSeekBegin);
    other->Seek(otherPosition, eSeekBegin);
    return same;
}

const uint8_t *FileInterface::GetMappedSpan(int32_t, uint32_t &bytes) {
    bytes = 0;
    return nullptr;
}

uint32_t FileInterface::CopyTo(FileInterface *destination) {
    if (destination == nullptr)
        return 0;
    const int32_t size = GetSize();
    if (size <= 0)
        return 0;
    // In pieces of a bounded size: a file may claim a size it does not hold (an entry of a zip
    // file, up to 2 GB), and the copy must not cost what it claims.
    constexpr uint32_t kPiece = 0x10000;
    uint8_t *bytes = static_cast<uint8_t *>(Heap::Alloc(std::min<uint32_t>(kPiece, static_cast<uint32_t>(size))));
    if (bytes == nullptr)
        return 0;
    const int32_t position = GetPosition();
    Seek(0, eSeekBegin);
    uint32_t written = 0;
    for (uint32_t left = static_cast<uint32_t>(size); left > 0;) {
        const uint32_t got = Read(bytes, std::min(kPiece, left));
        const uint32_t put = got > 0 ? destination->Write(bytes, got) : 0;
        written += put;
        if (got == 0 || put != got)
            break;
        left -= got;
    }
    Seek(position, eSeekBegin);
    Heap::Free(bytes);
    return written;
}
