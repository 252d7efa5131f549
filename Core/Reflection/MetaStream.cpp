// The meta stream: header and class table, the block scrambler of the enciphered forms, the
// read and write spans behind the value fast paths, bounded reading, size-prefixed blocks,
// strings, and the write-at-close path that renames the whole new file over the target.
// Invariant: a read never passes the end of the file, never allocates more than the bytes left
// justify, and leaves the stream failed (error flag 0x2) when it could not deliver.
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/MetaStreamReadEnd.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Core/Allocator.h"
#include "Core/Console.h"
#include "Core/Heap.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Symbol.h"
#include "Core/File/FileInterface.h"
#include "Core/File/FileMemory.h"
#include "Core/File/FileStore.h"

namespace {

constexpr int32_t kVersion3BlockSize = 256;
constexpr int32_t kVersion3EncipherPeriod = 8;
constexpr int32_t kVersion3InvertPeriod = 24;
// The suffix of the file written beside the target before it replaces it.
constexpr const char *kTemporarySuffix = FileStore::kTemporarySuffix;

// Closes a file the stream opened, through whoever made it.
void CloseAndDelete(FileInterface *file) {
    if (file == nullptr)
        return;
    if (FileStore *store = FileStore::GetInstance()) {
        store->CloseFile(file);
        return;
    }
    file->Close();
    delete file;
}

bool IsQualifiedPath(const String &name) {
    if (name.size() > 1 && (name[1] == ':' || name[1] == '\\'))
        return true;
    // On Linux a name that starts at the root is as qualified as one with a drive letter.
    return !name.empty() && name[0] == '/';
}

void ComplementBytes(uint8_t *block, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, block + i, 8);
        word = ~word;
        std::memcpy(block + i, &word, 8);
    }
    for (; i < n; ++i)
        block[i] = static_cast<uint8_t>(~block[i]);
}

} // namespace

MetaStream::MetaStream() { InitializeSerializeMetaOperations(); }

MetaStream::~MetaStream() {
    Close();
    Heap::Free(mpBuffer);
}

void MetaStream::SetFailed(const char *reason) {
    if (!HasFailed() && reason != nullptr)
        ConsoleOut(0, nullptr) << "MetaStream: (\"" << mFileName << "\") " << reason << "\n";
    mErrorFlags |= eMetaStreamFailed;
}

bool MetaStream::EnsureBuffer() {
    if (mpBuffer == nullptr)
        mpBuffer = static_cast<uint8_t *>(Heap::Alloc(kBufferSize));
    return mpBuffer != nullptr;
}

FileMemory *MetaStream::Body() const { return static_cast<FileMemory *>(mpFile); }

// --- Opening and closing ----------------------------------------------------------------------

namespace {
thread_local int32_t tNextReadEnd = 0;
} // namespace

void MetaStreamReadEnd::SetForNextOpen(int32_t end) { tNextReadEnd = end > 0 ? end : 0; }

bool MetaStream::Open(const String &name, int mode, int32_t startOffset) {
    // A stream that is still open is finished first, so its file is never lost.
    if (mpFile != nullptr)
        Close();
    mClasses.Clear();
    mBlockStack.Clear();
    for (const SerializedVersionInfo *&recent : mRecentlyAdded)
        recent = nullptr;
    mNextRecent = 0;
    for (FoundClass &found : mFound)
        found = FoundClass();
    mMode = mode;
    mFileName = name.FileName();
    mVersion = 0;
    mbScrambled = false;
    mbFileDebugStrings = true;
    mbFileTrackInfo = true;
    DropReadSpan();
    mReadStartPos = 0;
    mpWriteStart = mpWriteCursor = mpWriteEnd = nullptr;
    mWriteStartPos = 0;
    if (mode == eMetaStream_Read)
        return OpenForRead(startOffset);
    if (mode == eMetaStream_Write)
        return OpenForWrite(name);
    SetFailed("unknown open mode");
    return false;
}

bool MetaStream::OpenForRead(int32_t startOffset) {
    const int32_t readEnd = tNextReadEnd;
    tNextReadEnd = 0;
    FileStore *fileSystem = FileStore::GetInstance();
    FileInterface *file =
        fileSystem != nullptr ? fileSystem->OpenFile(mFileName, FileInterface::eModeRead, 1) : nullptr;
    if (file == nullptr) {
        ConsoleOut(0, nullptr) << "MetaStream::Open" << ": Unable to open \"" << mFileName << "\".\n";
        return false;
    }
    mpFile = file;
    mFullName = fileSystem->GetWorkingDirectory() + mFileName;
    if (startOffset > 0)
        file->Seek(startOffset, FileInterface::eSeekBegin);
    mFileSize = file->GetSize();
    if (readEnd > 0 && readEnd < mFileSize)
        mFileSize = readEnd;
    mbFileDebugStrings = file->HasDebugStrings();
    mbFileTrackInfo = file->HasTrackInfo();

    uint8_t magicBytes[4] = {};
    uint32_t got = file->Read(magicBytes, 4);
    uint32_t magic = uint32_t(magicBytes[0]) | uint32_t(magicBytes[1]) << 8 | uint32_t(magicBytes[2]) << 16 |
                     uint32_t(magicBytes[3]) << 24;
    bool known = got == 4;
    if (known) {
        switch (magic) {
        case kMagicNIBM: mVersion = 1; break;
        case kMagicERTM: mVersion = 3; break;
        case kMagicSEBM:
            mVersion = 1;
            mbScrambled = true;
            mParams = {64, 64, 100};
            break;
        case kMagicV2a:
        case kMagicV2b:
        case kMagicV2c:
            mVersion = 2;
            mbScrambled = true;
            mParams = {128, 32, 80};
            break;
        case kMagicV3:
            mVersion = 3;
            mbScrambled = true;
            mParams = {kVersion3BlockSize, kVersion3EncipherPeriod, kVersion3InvertPeriod};
            break;
        default: known = false; break;
        }
    }
    if (!known) {
        ConsoleOut(0, "FileSystem") << "MetaStream::Open" << ": \"" << mFullName << "\" is not a meta stream file.\n";
        ReleaseFile();
        mErrorFlags |= eMetaStreamFailed;
        return false;
    }
    // Everything after the magic goes through the read span.
    mReadStartPos = mFileNextPos = file->GetPosition();
    if (mbScrambled)
        ResetScrambler();

    uint32_t count = 0;
    if (ReadBytes(&count, 4) != 4) {
        SetFailed("the file ends before its class table");
        return false;
    }
    if (count > kMaxClassCount) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "the class table lists %" PRIu32 " classes (at most %" PRIu32 ")",
                      count, kMaxClassCount);
        SetFailed(reason);
        return false;
    }
    return ReadClassTable(count);
}

bool MetaStream::ReadClassTable(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        ClassEntry entry;
        if (mVersion == 3) {
            ReadBytes(&entry.mTypeHash, 8);
            if (MetaClassDescription *renamed = MetaClassDescription::FindByFormerHash(entry.mTypeHash))
                entry.mTypeHash = renamed->mHash;
        } else {
            // Older forms name the type; the entry takes the hash of the description found under
            // the name as stored, cleaned, or cleaned and mapped from a legacy name.
            String name;
            if (SerializeString(name) == eMetaOpFail)
                break;
            MetaClassDescription *found = MetaClassDescription::FindByHash(Symbol(name));
            String cleaned = MetaClassDescription::CleanTypeName(name);
            if (found == nullptr)
                found = MetaClassDescription::FindByHash(Symbol(cleaned));
            String mapped = MetaClassDescription::MapLegacyTypeName(cleaned);
            if (found == nullptr)
                found = MetaClassDescription::FindByHash(Symbol(mapped));
            if (found != nullptr) {
                entry.mTypeHash = found->mHash;
            } else {
                ConsoleOut(2, nullptr) << "Warning! Didn't find meta class desription for \"" << mapped << "\"\n";
                entry.mTypeHash = Symbol(mapped).mCrc64;
            }
        }
        ReadBytes(&entry.mVersionCrc, 4);
        if (HasFailed())
            break;
        if (!mClasses.Add(entry)) {
            SetFailed("no memory for the class table");
            break;
        }
    }
    if (HasFailed()) {
        SetFailed("the class table is cut short");
        return false;
    }
    return true;
}

bool MetaStream::OpenForWrite(const String &name) {
    FileStore *fileSystem = FileStore::GetInstance();
    if (fileSystem == nullptr) {
        SetFailed("there is no file system to write to");
        return false;
    }
    String folder = name.Directory();
    if (!fileSystem->SetCurrentDirectoryForWriting(folder)) {
        ConsoleOut(0, nullptr) << "Won't write to \"" << folder << "\", writing to \""
                               << fileSystem->GetRootDirectoryName(FileStore::eRootGameData) << "\" instead.\n";
        fileSystem->SetCurrentRootDirectory(FileStore::eRootGameData);
        return false;
    }
    mFullName = fileSystem->GetWorkingDirectory() + mFileName;
    mVersion = 3;
    mbScrambled = true;
    mParams = {kVersion3BlockSize, kVersion3EncipherPeriod, kVersion3InvertPeriod};
    if (!IsQualifiedPath(name)) {
        ConsoleOut(0, nullptr)
            << "MetaStreams open for write should have a qualified path name! Saving to home directory.\n";
        fileSystem->SetCurrentRootDirectory(FileStore::eRootGameData);
    }
    String fullFolder = mFullName.Directory();
    fullFolder.SlashesToBackslashes();
    if (!fileSystem->SetCurrentDirectoryForWriting(fullFolder)) {
        ConsoleOut(0, nullptr) << "MetaStream::Open" << ": Unable to find directory \"" << fullFolder << "\"\n";
        fileSystem->SetCurrentRootDirectory(FileStore::eRootGameData);
    }
    mFolder = fileSystem->GetWorkingDirectory();
    FileMemory *body = new (std::nothrow) FileMemory();
    if (body == nullptr) {
        SetFailed("no memory for the stream body");
        return false;
    }
    body->Open(mFileName, FileInterface::eModeWrite, 0);
    mpFile = body;
    return true;
}

void MetaStream::ReleaseFile() {
    FileInterface *file = mpFile;
    mpFile = nullptr;
    DropReadSpan();
    mpWriteStart = mpWriteCursor = mpWriteEnd = nullptr;
    CloseAndDelete(file);
}

bool MetaStream::Close() {
    if (mpFile == nullptr)
        return true;
    if (mMode != eMetaStream_Write) {
        ReleaseFile();
        return true;
    }
    bool written = CloseWrite();
    ReleaseFile();
    mBlockStack.Clear();
    return written;
}

bool MetaStream::CloseInto(FileInterface *disk) {
    if (mpFile == nullptr || mMode != eMetaStream_Write)
        return false;
    const bool written = !HasFailed() && disk != nullptr && WriteFileContents(disk);
    ReleaseFile();
    mBlockStack.Clear();
    return written;
}

bool MetaStream::CloseWrite() {
    // A body that could not be built whole (no memory for it, blocks out of step) never
    // replaces a file.
    if (HasFailed()) {
        ConsoleOut(0, "FileSystem") << "MetaStream::Close" << ": Unable to write \"" << mFileName << "\".\n";
        return false;
    }
    FileStore *fileSystem = FileStore::GetInstance();
    if (fileSystem == nullptr)
        return false;
    // The new file is written beside the old one and replaces it only when it is complete.
    switch (fileSystem->Replace(mFolder, mFileName, mFileName + kTemporarySuffix,
                                [this](FileInterface *disk) { return WriteFileContents(disk); })) {
    case FileStore::eReplaced:
        return true;
    case FileStore::eNoFolder:
        return false;
    case FileStore::eCannotOpen:
        ConsoleOut(0, "FileSystem") << "MetaStream::Close" << ": Unable to open for writing \"" << mFileName
                                    << "\".\n";
        return false;
    case FileStore::eCannotWrite:
        ConsoleOut(0, "FileSystem") << "MetaStream::Close" << ": Unable to write \"" << mFileName << "\".\n";
        return false;
    case FileStore::eCannotRename:
        ConsoleOut(0, "FileSystem") << "MetaStream::Close" << ": Unable to replace \"" << mFileName << "\".\n";
        return false;
    }
    return false;
}

bool MetaStream::WriteFileContents(FileInterface *disk) {
    CommitWriteSpan();
    FileMemory *body = Body();
    const int32_t bodySize = body->GetPosition();

    uint32_t magic = mbScrambled ? kMagicV3 : kMagicERTM;
    uint8_t magicBytes[4] = {uint8_t(magic), uint8_t(magic >> 8), uint8_t(magic >> 16), uint8_t(magic >> 24)};
    if (disk->Write(magicBytes, 4) != 4)
        return false;

    // The class table in the version-3 form, in the order the types were added.
    DArray<uint8_t> header;
    uint32_t count = static_cast<uint32_t>(mClasses.GetSize());
    const int32_t headerSize = static_cast<int32_t>(4 + 12 * count);
    if (!header.GrowBy(headerSize))
        return false;
    for (int32_t i = 0; i < headerSize; ++i)
        header.Add(0);
    uint8_t *put = header.begin();
    std::memcpy(put, &count, 4);
    put += 4;
    for (const ClassEntry &entry : mClasses) {
        std::memcpy(put, &entry.mTypeHash, 8);
        std::memcpy(put + 8, &entry.mVersionCrc, 4);
        put += 12;
    }

    bool ok = true;
    uint32_t filled = 0;
    if (mbScrambled) {
        if (!EnsureBuffer())
            return false;
        mBlockCounter = 0;
        mCipher.Init();
        ok = PutScrambled(disk, header.begin(), static_cast<uint32_t>(headerSize), filled);
    } else {
        ok = disk->Write(header.begin(), static_cast<uint32_t>(headerSize)) == static_cast<uint32_t>(headerSize);
    }
    // The body goes out straight from its pages (through the scrambler when scrambled); each
    // page is freed once written, so the file being made can reuse the memory.
    for (int32_t done = 0; ok && done < bodySize;) {
        uint32_t n = 0;
        const uint8_t *span = body->GetMappedSpan(done, n);
        if (span == nullptr || n == 0)
            return false;
        if (n > static_cast<uint32_t>(bodySize - done))
            n = static_cast<uint32_t>(bodySize - done);
        ok = mbScrambled ? PutScrambled(disk, span, n, filled) : disk->Write(span, n) == n;
        done += static_cast<int32_t>(n);
        body->ReleasePagesBefore(done);
    }
    if (mbScrambled && ok)
        ok = FlushScrambled(disk, filled);
    // Durable before it replaces anything; files that keep nothing to flush answer false.
    disk->Flush();
    return ok;
}

// --- The block scrambler --------------------------------------------------------------------

void MetaStream::ResetScrambler() {
    mCipher.Init();
    mBlockCounter = 0;
}

// Block k is enciphered when k is a multiple of the encipher period, else complemented unless
// k is a multiple of the invert period; the transform undoes itself except for the cipher.
void MetaStream::TransformBlock(uint8_t *block, int32_t blockIndex, bool forward) {
    if (blockIndex % mParams.mEncipherPeriod == 0) {
        if (forward)
            mCipher.EncryptBuffer(block, static_cast<size_t>(mParams.mBlockSize));
        else
            mCipher.DecryptBuffer(block, static_cast<size_t>(mParams.mBlockSize));
    } else if (blockIndex % mParams.mInvertPeriod != 0) {
        ComplementBytes(block, mParams.mBlockSize);
    }
}

bool MetaStream::PutScrambled(FileInterface *disk, const uint8_t *source, uint32_t n, uint32_t &filled) {
    while (n > 0) {
        uint32_t take = kBufferSize - filled < n ? kBufferSize - filled : n;
        std::memcpy(mpBuffer + filled, source, take);
        filled += take;
        source += take;
        n -= take;
        if (filled == kBufferSize) {
            if (!FlushScrambled(disk, filled))
                return false;
            filled = 0;
        }
    }
    return true;
}

// Whole blocks are transformed and written. Only the file's last flush can hold an incomplete
// block (the buffer is a whole number of blocks), which is stored as it is.
bool MetaStream::FlushScrambled(FileInterface *disk, uint32_t filled) {
    const uint32_t blockSize = static_cast<uint32_t>(mParams.mBlockSize);
    uint32_t whole = filled - filled % blockSize;
    for (uint32_t at = 0; at < whole; at += blockSize)
        TransformBlock(mpBuffer + at, mBlockCounter++, true);
    return filled == 0 || disk->Write(mpBuffer, filled) == filled;
}

// --- The read span --------------------------------------------------------------------------

void MetaStream::DropReadSpan() {
    mReadStartPos += static_cast<int32_t>(mpReadCursor - mpReadStart);
    mpReadStart = mpReadCursor = mpReadEnd = nullptr;
}

bool MetaStream::FillReadSpan() {
    const int32_t position = GetPosition();
    DropReadSpan();
    if (mpFile == nullptr || position >= mFileSize)
        return false;
    if (!mbScrambled) {
        // A file that shows its bytes in place is read where it lies: no copy at all.
        uint32_t bytes = 0;
        const uint8_t *mapped = mpFile->GetMappedSpan(position, bytes);
        if (mapped != nullptr && bytes > 0) {
            if (bytes > static_cast<uint32_t>(mFileSize - position))
                bytes = static_cast<uint32_t>(mFileSize - position);
            mpReadStart = mpReadCursor = mapped;
            mpReadEnd = mapped + bytes;
            return true;
        }
    }
    if (!EnsureBuffer()) {
        SetFailed("no memory for the read buffer");
        return false;
    }
    if (mFileNextPos != position)
        mFileNextPos = mpFile->Seek(position, FileInterface::eSeekBegin);
    // Only the end of the file may give a short fill: scrambled fills must stay on block
    // boundaries.
    // Never past the stream's end, which may lie before the file's (see Open).
    const uint32_t want = static_cast<uint32_t>(mFileSize - position) < kBufferSize
                              ? static_cast<uint32_t>(mFileSize - position)
                              : kBufferSize;
    uint32_t got = 0;
    while (got < want) {
        uint32_t more = mpFile->Read(mpBuffer + got, want - got);
        if (more == 0)
            break;
        got += more;
    }
    mFileNextPos = position + static_cast<int32_t>(got);
    if (got == 0)
        return false;
    if (mbScrambled) {
        // Fills start on block boundaries; a short block is the plain tail of the file.
        const uint32_t blockSize = static_cast<uint32_t>(mParams.mBlockSize);
        for (uint32_t at = 0; at + blockSize <= got; at += blockSize)
            TransformBlock(mpBuffer + at, mBlockCounter++, false);
    }
    mpReadStart = mpReadCursor = mpBuffer;
    mpReadEnd = mpBuffer + got;
    return true;
}

void MetaStream::SetReadPosition(int32_t position) {
    if (mpReadStart != nullptr && position >= mReadStartPos &&
        position <= mReadStartPos + static_cast<int32_t>(mpReadEnd - mpReadStart)) {
        mpReadCursor = mpReadStart + (position - mReadStartPos);
        return;
    }
    mpReadStart = mpReadCursor = mpReadEnd = nullptr;
    mReadStartPos = position;
}

void MetaStream::SkipRead(uint32_t n) {
    while (n > 0) {
        uint32_t available = static_cast<uint32_t>(mpReadEnd - mpReadCursor);
        if (available == 0) {
            if (!FillReadSpan()) {
                SetFailed("the file ends inside a block");
                return;
            }
            continue;
        }
        uint32_t step = n < available ? n : available;
        mpReadCursor += step;
        n -= step;
    }
}

// --- The write span -------------------------------------------------------------------------

void MetaStream::CommitWriteSpan() {
    if (mpWriteStart != nullptr) {
        uint32_t used = static_cast<uint32_t>(mpWriteCursor - mpWriteStart);
        Body()->CommitWrite(used);
        mWriteStartPos += static_cast<int32_t>(used);
    }
    mpWriteStart = mpWriteCursor = mpWriteEnd = nullptr;
}

bool MetaStream::NextWriteSpan() {
    CommitWriteSpan();
    FileMemory *body = Body();
    uint32_t room = 0;
    uint8_t *span = body->GetWriteSpan(room);
    mWriteStartPos = body->GetPosition();
    if (span == nullptr || room == 0)
        return false;
    mpWriteStart = mpWriteCursor = span;
    mpWriteEnd = span + room;
    return true;
}

// --- Moving bytes ---------------------------------------------------------------------------

uint32_t MetaStream::WriteBytesSlow(const void *source, uint32_t n) {
    if (n == 0 || mpFile == nullptr || mMode != eMetaStream_Write)
        return 0;
    const uint8_t *in = static_cast<const uint8_t *>(source);
    uint32_t done = 0;
    while (done < n) {
        uint32_t room = static_cast<uint32_t>(mpWriteEnd - mpWriteCursor);
        if (room == 0) {
            if (!NextWriteSpan())
                break;
            continue;
        }
        uint32_t take = n - done < room ? n - done : room;
        std::memcpy(mpWriteCursor, in + done, take);
        mpWriteCursor += take;
        done += take;
    }
    if (done < n)
        SetFailed("no memory for the stream body");
    return done;
}

uint32_t MetaStream::ReadBytesSlow(void *target, uint32_t n) {
    if (n == 0)
        return 0;
    uint8_t *out = static_cast<uint8_t *>(target);
    uint32_t got = 0;
    if (mpFile != nullptr && mMode == eMetaStream_Read && !HasFailed()) {
        while (got < n) {
            uint32_t available = static_cast<uint32_t>(mpReadEnd - mpReadCursor);
            if (available == 0) {
                // A large plain read goes from the file straight to its target.
                if (!mbScrambled && n - got >= kBufferSize) {
                    uint32_t bytes = 0;
                    const int32_t position = GetPosition();
                    if (mpFile->GetMappedSpan(position, bytes) == nullptr) {
                        if (mFileNextPos != position)
                            mFileNextPos = mpFile->Seek(position, FileInterface::eSeekBegin);
                        uint32_t direct = mFileNextPos == position ? mpFile->Read(out + got, n - got) : 0;
                        mFileNextPos = position + static_cast<int32_t>(direct);
                        SetReadPosition(mFileNextPos);
                        got += direct;
                        break;
                    }
                }
                if (!FillReadSpan())
                    break;
                continue;
            }
            uint32_t take = n - got < available ? n - got : available;
            std::memcpy(out + got, mpReadCursor, take);
            mpReadCursor += take;
            got += take;
        }
    }
    if (got < n) {
        // Nothing half-read is left for the caller to trust.
        std::memset(out + got, 0, n - got);
        SetFailed("the file ends early");
    }
    return got;
}

int MetaStream::SerializeStringSlow(String &text) {
    if (mMode == eMetaStream_Write) {
        uint32_t length = static_cast<uint32_t>(text.size());
        WriteBytes(&length, 4);
        if (length != 0)
            WriteBytes(text.data(), length);
        return eMetaOpSucceed;
    }
    int32_t length = 0;
    if (ReadBytes(&length, 4) != 4)
        return eMetaOpFail;
    if (length == 0)
        return eMetaOpSucceed;
    uint32_t left = GetBytesLeft();
    if (length < 0 || static_cast<uint32_t>(length) > left) {
        char reason[112];
        std::snprintf(reason, sizeof reason, "string length %" PRId32 " does not fit in the %" PRIu32 " bytes left",
                      length, left);
        SetFailed(reason);
        return eMetaOpFail;
    }
    // Hot path: characters already in the read span become the text in one copy, with no
    // staging buffer.
    if (static_cast<uint32_t>(length) <= static_cast<uint32_t>(mpReadEnd - mpReadCursor)) {
        const char *chars = reinterpret_cast<const char *>(mpReadCursor);
        // The text ends at its first zero character, as a C string would.
        const void *zero = std::memchr(chars, 0, static_cast<size_t>(length));
        text.assign(chars, zero != nullptr ? static_cast<const char *>(zero) - chars : length);
        mpReadCursor += length;
        return eMetaOpSucceed;
    }
    // The characters go through the scratch arena when it has room, else the heap.
    ThreadScratch &scratch = ThreadScratch::Current();
    int32_t mark = scratch.GetUsed();
    char *buffer = nullptr;
    bool fromScratch = false;
    if (!scratch.IsLocked() && scratch.GetFree() > length + 2) {
        buffer = static_cast<char *>(scratch.Alloc(length + 1));
        fromScratch = buffer != nullptr;
    }
    if (buffer == nullptr)
        buffer = static_cast<char *>(Heap::Alloc(static_cast<size_t>(length) + 1));
    if (buffer == nullptr) {
        SetFailed("no memory for a string");
        return eMetaOpFail;
    }
    uint32_t got = ReadBytes(buffer, static_cast<uint32_t>(length));
    buffer[length] = '\0';
    if (got == static_cast<uint32_t>(length))
        text.assign(buffer, strnlen(buffer, static_cast<size_t>(length)));
    if (fromScratch)
        scratch.SetUsed(mark);
    else
        Heap::Free(buffer);
    return got == static_cast<uint32_t>(length) ? eMetaOpSucceed : eMetaOpFail;
}

int MetaStream::SkipStringSlow() {
    String dropped;
    return SerializeString(dropped);
}

// --- Positions and blocks -------------------------------------------------------------------

int32_t MetaStream::Seek(int32_t offset, int origin) {
    if (mpFile == nullptr || (mbScrambled && mMode == eMetaStream_Read))
        return 0;
    if (mMode == eMetaStream_Write) {
        CommitWriteSpan();
        int32_t position = mpFile->Seek(offset, origin);
        mWriteStartPos = mpFile->GetPosition();
        return position;
    }
    // The file answers with its own rules for the origin; the span follows it.
    if (mFileNextPos != GetPosition())
        mpFile->Seek(GetPosition(), FileInterface::eSeekBegin);
    int32_t position = mpFile->Seek(offset, origin);
    mFileNextPos = mpFile->GetPosition();
    SetReadPosition(mFileNextPos);
    return position;
}

bool MetaStream::SerializeCountSlow(int32_t &count, uint32_t minEntryBytes, const char *what) {
    if (mMode == eMetaStream_Write) {
        WriteBytes(&count, 4);
        return true;
    }
    int32_t n = 0;
    if (ReadBytes(&n, 4) != 4) {
        count = 0;
        return false;
    }
    uint32_t left = GetBytesLeft();
    bool fits = n >= 0 && (minEntryBytes == 0 ? n <= kMaxEmptyEntries
                                              : static_cast<uint64_t>(n) * minEntryBytes <= left);
    if (!fits) {
        char reason[128];
        std::snprintf(reason, sizeof reason, "%s count %" PRId32 " does not fit in the %" PRIu32 " bytes left",
                      what != nullptr ? what : "entry", n, left);
        SetFailed(reason);
        count = 0;
        return false;
    }
    count = n;
    return true;
}

void MetaStream::BeginBlockSlow() {
    int32_t position = GetPosition();
    if (mMode == eMetaStream_Write) {
        mBlockStack.Add(position);
        // A placeholder, overwritten with the size by EndBlock.
        WriteBytes(&position, 4);
        return;
    }
    int64_t limit = ReadLimit();
    int32_t size = 0;
    ReadBytes(&size, 4);
    int64_t end = static_cast<int64_t>(position) + size;
    if (!HasFailed() && (size < 4 || end > limit)) {
        char reason[128];
        std::snprintf(reason, sizeof reason, "block size %" PRId32 " at position %" PRId32 " runs past its end",
                      size, position);
        SetFailed(reason);
    }
    if (end > limit || size < 4)
        end = limit;
    mBlockStack.Add(static_cast<int32_t>(end));
}

void MetaStream::EndBlockSlow() {
    int32_t count = mBlockStack.GetSize();
    if (count == 0) {
        SetFailed("a block ends that never began");
        return;
    }
    int32_t mark = mBlockStack[count - 1];
    mBlockStack.RemoveAt(count - 1);
    if (mpFile == nullptr)
        return;
    int32_t position = GetPosition();
    if (mMode == eMetaStream_Write) {
        int32_t size = position - mark;
        // The placeholder lies in an earlier page (the block is larger than what the page
        // being filled holds of it).
        CommitWriteSpan();
        mpFile->Seek(mark, FileInterface::eSeekBegin);
        mpFile->Write(&size, 4);
        mpFile->Seek(position, FileInterface::eSeekBegin);
        mWriteStartPos = mpFile->GetPosition();
        return;
    }
    if (HasFailed() || position == mark)
        return;
    char reason[128];
    if (position > mark) {
        std::snprintf(reason, sizeof reason, "a read ran past the end of its block at position %" PRId32, mark);
        SetFailed(reason);
        return;
    }
    if (!mbFileDebugStrings || !mbFileTrackInfo) {
        // A stripped file was rewritten for exactly this reader, so bytes it left are bytes of
        // another form (a full-form file under stripped flags): passing over them would let the
        // object load with its data missing.
        std::snprintf(reason, sizeof reason,
                      "%" PRId32 " bytes of the block ending at position %" PRId32 " were not read (stripped form)",
                      mark - position, mark);
        SetFailed(reason);
        return;
    }
    // The rest of the block holds what this reader does not know (members a newer writer added):
    // the next read starts where the block size says. A scrambled file cannot seek, so the rest
    // is read and dropped.
    if (mbScrambled)
        SkipRead(static_cast<uint32_t>(mark - position));
    else
        SetReadPosition(mark);
}

int32_t MetaStream::SeekToBlockMark() {
    int32_t count = mBlockStack.GetSize();
    if (count == 0 || mpFile == nullptr)
        return 0;
    int32_t mark = mBlockStack[count - 1];
    if (mMode == eMetaStream_Write) {
        CommitWriteSpan();
        mpFile->Seek(mark, FileInterface::eSeekBegin);
        mWriteStartPos = mpFile->GetPosition();
        return mark;
    }
    if (mbScrambled) {
        int32_t position = GetPosition();
        if (mark > position)
            SkipRead(static_cast<uint32_t>(mark - position));
        return mark;
    }
    SetReadPosition(mark);
    return mark;
}

// --- Class table ----------------------------------------------------------------------------

void MetaStream::AddVersionInfo(SerializedVersionInfo *info) {
    // Every object of a type asks again; the types asked last are known without a search.
    if (info == nullptr)
        return;
    for (const SerializedVersionInfo *recent : mRecentlyAdded)
        if (recent == info)
            return;
    uint64_t hash = info->mTypeSymbol.mCrc64;
    bool listed = false;
    for (const ClassEntry &entry : mClasses)
        if (entry.mTypeHash == hash) {
            listed = true;
            break;
        }
    if (!listed) {
        ClassEntry entry;
        entry.mTypeHash = hash;
        entry.mVersionCrc = info->mVersionCrc;
        if (!mClasses.Add(entry)) {
            SetFailed("no memory for the class table");
            return;
        }
    }
    mRecentlyAdded[mNextRecent] = info;
    mNextRecent = (mNextRecent + 1) % kRecentlyAdded;
}

MetaStream::ClassEntry *MetaStream::GetVersionInfo(MetaClassDescription *pDesc) {
    if (pDesc == nullptr)
        return nullptr;
    FoundClass &slot = mFound[FoundSlot(pDesc)];
    if (slot.mpDesc == pDesc && slot.mIndex < mClasses.GetSize())
        return mClasses.ElementAt(slot.mIndex);
    for (int32_t i = 0; i < mClasses.GetSize(); ++i) {
        if (pDesc->IsHash(mClasses[i].mTypeHash)) {
            slot.mpDesc = pDesc;
            slot.mIndex = i;
            return mClasses.ElementAt(i);
        }
    }
    return nullptr;
}
