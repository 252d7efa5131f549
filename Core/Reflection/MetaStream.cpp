// The meta stream: header and class table, the block scrambler of the enciphered forms, bounded
// reading, size-prefixed blocks, strings, and the write-at-close path that replaces the target
// file only after the whole new file was written beside it.
// Invariant: a read never passes the end of the file, never allocates more than the bytes left
// justify, and leaves the stream failed (error flag 0x2) when it could not deliver.
#include "Core/Reflection/MetaStream.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Core/Allocator.h"
#include "Core/Console.h"
#include "Core/Heap.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Symbol.h"
#include "Platform/File/PlatformError.h"
#include "Resource/FileSystem/FileInterface.h"
#include "Resource/FileSystem/FileMemory.h"
#include "Resource/FileSystem/FileSysBase.h"

namespace {

constexpr int32_t kVersion3BlockSize = 256;
constexpr int32_t kVersion3EncipherPeriod = 8;
constexpr int32_t kVersion3InvertPeriod = 24;
// The suffix of the file written beside the target before it replaces it.
constexpr const char kTemporarySuffix[] = ".mstmp";
// The body is moved to the disk in pieces of this size.
constexpr uint32_t kCopyChunk = 0x10000;

// Closes a file the stream opened, through whoever made it.
void CloseAndDelete(FileInterface *file) {
    if (file == nullptr)
        return;
    if (FileSysBase *fileSystem = FileSysBase::GetInstance()) {
        fileSystem->CloseFile(file);
        return;
    }
    if (FileSys_Directory *directory = file->GetDirectory()) {
        directory->CloseFile(file);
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

MetaStream::MetaStream() {
    InitializeSerializeMetaOperations();
    std::memset(mBlock, 0, sizeof mBlock);
}

MetaStream::~MetaStream() { Close(); }

void MetaStream::SetFailed(const char *reason) {
    if (!HasFailed() && reason != nullptr)
        ConsoleOut(0, nullptr) << "MetaStream: (\"" << mFileName << "\") " << reason << "\n";
    mErrorFlags |= eMetaStreamFailed;
}

// --- Opening and closing ----------------------------------------------------------------------

bool MetaStream::Open(const String &name, int mode, int32_t startOffset) {
    // A stream that is still open is finished first, so its file is never lost.
    if (mpFile != nullptr)
        Close();
    mClasses.Clear();
    mBlockStack.Clear();
    mMode = mode;
    mFileName = name.FileName();
    mVersion = 0;
    mbScrambled = false;
    if (mode == eMetaStream_Read)
        return OpenForRead(startOffset);
    if (mode == eMetaStream_Write)
        return OpenForWrite(name);
    SetFailed("unknown open mode");
    return false;
}

bool MetaStream::OpenForRead(int32_t startOffset) {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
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
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem == nullptr) {
        SetFailed("there is no file system to write to");
        return false;
    }
    String folder = name.Directory();
    if (!fileSystem->SetCurrentDirectoryByPath(folder)) {
        ConsoleOut(0, nullptr) << "Won't write to \"" << folder << "\", writing to \""
                               << fileSystem->GetRootDirectoryName(FileSysBase::eRootGameData) << "\" instead.\n";
        fileSystem->SetCurrentRootDirectory(FileSysBase::eRootGameData);
        return false;
    }
    mFullName = fileSystem->GetWorkingDirectory() + mFileName;
    mVersion = 3;
    mbScrambled = true;
    mParams = {kVersion3BlockSize, kVersion3EncipherPeriod, kVersion3InvertPeriod};
    if (!IsQualifiedPath(name)) {
        ConsoleOut(0, nullptr)
            << "MetaStreams open for write should have a qualified path name! Saving to home directory.\n";
        fileSystem->SetCurrentRootDirectory(FileSysBase::eRootGameData);
    }
    String fullFolder = mFullName.Directory();
    fullFolder.SlashesToBackslashes();
    if (!fileSystem->SetCurrentDirectoryByPath(fullFolder)) {
        ConsoleOut(0, nullptr) << "MetaStream::Open" << ": Unable to find directory \"" << fullFolder << "\"\n";
        fileSystem->SetCurrentRootDirectory(FileSysBase::eRootGameData);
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

bool MetaStream::CloseWrite() {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    Ptr<FileSys_Directory> directory = fileSystem != nullptr ? fileSystem->FindDirectory(mFolder) : nullptr;
    if (directory == nullptr || directory->IsDisabled())
        return false;
    fileSystem->SetCurrentDirectory(directory.get());

    // The new file is written beside the old one and replaces it only when it is complete.
    String temporary = mFileName + kTemporarySuffix;
    FileInterface *disk = directory->OpenFile(temporary, FileInterface::eModeWrite);
    if (disk == nullptr) {
        ConsoleOut(0, "FileSystem") << "MetaStream::Close" << ": Unable to open for writing \"" << mFileName
                                    << "\".\n";
        return false;
    }
    disk->SetDirectory(directory.get());
    bool written = WriteFileContents(disk);
    bool closed = fileSystem->CloseFile(disk);
    if (!written || !closed) {
        ConsoleOut(0, "FileSystem") << "MetaStream::Close" << ": Unable to write \"" << mFileName << "\".\n";
        directory->DeleteFile(temporary);
        return false;
    }
    // Copying onto the target goes through a temporary name of the platform layer and a rename,
    // so the old file stays whole until the new one replaces it in one step.
    PlatformError::SetLast(0);
    fileSystem->SetLastError(0);
    directory->CopyFile(temporary, mFileName);
    bool replaced = fileSystem->GetLastError() == 0;
    directory->DeleteFile(temporary);
    if (!replaced) {
        ConsoleOut(0, "FileSystem") << "MetaStream::Close" << ": Unable to replace \"" << mFileName << "\".\n";
        return false;
    }
    return true;
}

bool MetaStream::WriteFileContents(FileInterface *disk) {
    FileMemory *body = static_cast<FileMemory *>(mpFile);
    uint32_t bodySize = static_cast<uint32_t>(body->GetPosition());
    body->Seek(0, FileInterface::eSeekBegin);

    uint32_t magic = mbScrambled ? kMagicV3 : kMagicERTM;
    uint8_t magicBytes[4] = {uint8_t(magic), uint8_t(magic >> 8), uint8_t(magic >> 16), uint8_t(magic >> 24)};
    if (disk->Write(magicBytes, 4) != 4)
        return false;

    // The class table in the version-3 form, in the order the types were added.
    DArray<uint8_t> header;
    uint32_t count = static_cast<uint32_t>(mClasses.GetSize());
    if (!header.GrowBy(static_cast<int32_t>(4 + 12 * count)))
        return false;
    auto put = [&header](const void *bytes, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            header.Add(static_cast<const uint8_t *>(bytes)[i]);
    };
    put(&count, 4);
    for (const ClassEntry &entry : mClasses) {
        put(&entry.mTypeHash, 8);
        put(&entry.mVersionCrc, 4);
    }

    bool ok = true;
    if (mbScrambled) {
        mBlockCounter = 0;
        mPosInBlock = 0;
        mCipher.Init();
        ok = WriteScrambled(disk, header.begin(), static_cast<uint32_t>(header.GetSize()));
    } else {
        ok = disk->Write(header.begin(), static_cast<uint32_t>(header.GetSize())) ==
             static_cast<uint32_t>(header.GetSize());
    }
    // The body moves in pieces, through the scrambler when the stream is scrambled.
    uint8_t *chunk = static_cast<uint8_t *>(Heap::Alloc(kCopyChunk));
    if (chunk == nullptr)
        return false;
    for (uint32_t done = 0; ok && done < bodySize;) {
        uint32_t n = bodySize - done < kCopyChunk ? bodySize - done : kCopyChunk;
        ok = body->Read(chunk, n) == n;
        if (ok)
            ok = mbScrambled ? WriteScrambled(disk, chunk, n) : disk->Write(chunk, n) == n;
        done += n;
    }
    Heap::Free(chunk);
    if (mbScrambled)
        ok = FlushScrambledTail(disk) && ok;
    // Durable before it replaces anything; files that keep nothing to flush answer false.
    disk->Flush();
    return ok;
}

// --- The block scrambler --------------------------------------------------------------------

void MetaStream::ResetScrambler() {
    mCipher.Init();
    mBlockCounter = 0;
    mPosInBlock = 0;
    mBlockBytes = 0;
    mBlockPosition = mpFile != nullptr ? mpFile->GetPosition() : 0;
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

bool MetaStream::WriteScrambled(FileInterface *disk, const void *source, uint32_t n) {
    const uint8_t *in = static_cast<const uint8_t *>(source);
    const uint32_t blockSize = static_cast<uint32_t>(mParams.mBlockSize);
    while (n > 0) {
        uint32_t room = blockSize - static_cast<uint32_t>(mPosInBlock);
        uint32_t take = n < room ? n : room;
        std::memcpy(mBlock + mPosInBlock, in, take);
        mPosInBlock += static_cast<int32_t>(take);
        in += take;
        n -= take;
        if (static_cast<uint32_t>(mPosInBlock) == blockSize) {
            TransformBlock(mBlock, mBlockCounter, true);
            if (disk->Write(mBlock, blockSize) != blockSize)
                return false;
            ++mBlockCounter;
            mPosInBlock = 0;
        }
    }
    return true;
}

// The last, incomplete block is stored as it is.
bool MetaStream::FlushScrambledTail(FileInterface *disk) {
    uint32_t n = static_cast<uint32_t>(mPosInBlock);
    mPosInBlock = 0;
    return n == 0 || disk->Write(mBlock, n) == n;
}

bool MetaStream::FillBlock() {
    mBlockPosition += mBlockBytes;
    uint32_t got = mpFile->Read(mBlock, static_cast<uint32_t>(mParams.mBlockSize));
    mPosInBlock = 0;
    mBlockBytes = static_cast<int32_t>(got);
    // A short block is the plain tail of the file.
    if (mBlockBytes == mParams.mBlockSize)
        TransformBlock(mBlock, mBlockCounter, false);
    ++mBlockCounter;
    return got > 0;
}

uint32_t MetaStream::ReadScrambled(void *target, uint32_t n) {
    // Hot path: a 4-byte read inside the buffered block is one word copy.
    if (n == 4 && mBlockBytes - mPosInBlock >= 4) {
        std::memcpy(target, mBlock + mPosInBlock, 4);
        mPosInBlock += 4;
        return 4;
    }
    uint8_t *out = static_cast<uint8_t *>(target);
    uint32_t done = 0;
    while (done < n) {
        if (mPosInBlock >= mBlockBytes && !FillBlock())
            break;
        uint32_t available = static_cast<uint32_t>(mBlockBytes - mPosInBlock);
        uint32_t take = n - done < available ? n - done : available;
        std::memcpy(out + done, mBlock + mPosInBlock, take);
        mPosInBlock += static_cast<int32_t>(take);
        done += take;
    }
    return done;
}

void MetaStream::SkipScrambled(uint32_t n) {
    uint8_t discard[kMaxBlockSize];
    while (n > 0) {
        uint32_t step = n < sizeof discard ? n : static_cast<uint32_t>(sizeof discard);
        uint32_t got = ReadScrambled(discard, step);
        if (got < step) {
            SetFailed("the file ends inside a block");
            return;
        }
        n -= step;
    }
}

// --- Moving bytes ---------------------------------------------------------------------------

uint32_t MetaStream::WriteBytes(const void *source, uint32_t n) {
    if (n == 0 || mpFile == nullptr || mMode != eMetaStream_Write)
        return 0;
    return mpFile->Write(source, n);
}

uint32_t MetaStream::ReadBytes(void *target, uint32_t n) {
    if (n == 0)
        return 0;
    uint32_t got = 0;
    if (mpFile != nullptr && mMode == eMetaStream_Read && !HasFailed())
        got = mbScrambled ? ReadScrambled(target, n) : mpFile->Read(target, n);
    if (got < n) {
        // Nothing half-read is left for the caller to trust.
        std::memset(static_cast<uint8_t *>(target) + got, 0, n - got);
        SetFailed("the file ends early");
    }
    return got;
}

int MetaStream::SerializeString(String &text) {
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

// --- Positions and blocks -------------------------------------------------------------------

int32_t MetaStream::GetPosition() {
    if (mpFile == nullptr)
        return 0;
    if (mbScrambled && mMode == eMetaStream_Read)
        return mBlockPosition + mPosInBlock;
    return mpFile->GetPosition();
}

int32_t MetaStream::Seek(int32_t offset, int origin) {
    if (mpFile == nullptr || (mbScrambled && mMode == eMetaStream_Read))
        return 0;
    return mpFile->Seek(offset, origin);
}

int64_t MetaStream::ReadLimit() {
    int64_t limit = mFileSize;
    if (mBlockStack.GetSize() > 0) {
        int64_t end = mBlockStack[mBlockStack.GetSize() - 1];
        if (end < limit)
            limit = end;
    }
    return limit;
}

uint32_t MetaStream::GetBytesLeft() {
    if (mMode == eMetaStream_Write)
        return UINT32_MAX;
    if (mpFile == nullptr || HasFailed())
        return 0;
    int64_t left = ReadLimit() - GetPosition();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

bool MetaStream::SerializeCount(int32_t &count, uint32_t minEntryBytes, const char *what) {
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

void MetaStream::BeginBlock() {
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

void MetaStream::EndBlock() {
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
        mpFile->Seek(mark, FileInterface::eSeekBegin);
        mpFile->Write(&size, 4);
        mpFile->Seek(position, FileInterface::eSeekBegin);
        return;
    }
    if (HasFailed() || position == mark)
        return;
    if (!mbScrambled) {
        // Unread block data is skipped; an overrun is stepped back.
        mpFile->Seek(mark, FileInterface::eSeekBegin);
    } else if (position < mark) {
        // A scrambled stream cannot seek: the rest of the block is read and dropped so the next
        // read stays aligned.
        SkipScrambled(static_cast<uint32_t>(mark - position));
    } else {
        SetFailed("a read ran past the end of its block");
    }
}

int32_t MetaStream::SeekToBlockMark() {
    int32_t count = mBlockStack.GetSize();
    if (count == 0 || mpFile == nullptr)
        return 0;
    int32_t mark = mBlockStack[count - 1];
    if (mbScrambled && mMode == eMetaStream_Read) {
        int32_t position = GetPosition();
        if (mark > position)
            SkipScrambled(static_cast<uint32_t>(mark - position));
        return mark;
    }
    mpFile->Seek(mark, FileInterface::eSeekBegin);
    return mark;
}

// --- Class table ----------------------------------------------------------------------------

void MetaStream::AddVersionInfo(SerializedVersionInfo *info) {
    if (info == nullptr)
        return;
    uint64_t hash = info->mTypeSymbol.mCrc64;
    for (const ClassEntry &entry : mClasses)
        if (entry.mTypeHash == hash)
            return;
    ClassEntry entry;
    entry.mTypeHash = hash;
    entry.mVersionCrc = info->mVersionCrc;
    mClasses.Add(entry);
}

MetaStream::ClassEntry *MetaStream::GetVersionInfo(MetaClassDescription *pDesc) {
    if (pDesc == nullptr)
        return nullptr;
    for (ClassEntry &entry : mClasses)
        if (pDesc->IsHash(entry.mTypeHash))
            return &entry;
    return nullptr;
}

bool MetaStream::HasDebugStrings() {
    return mMode == eMetaStream_Write || mpFile == nullptr || mpFile->HasDebugStrings();
}

bool MetaStream::HasTrackInfo() { return mMode == eMetaStream_Write || mpFile == nullptr || mpFile->HasTrackInfo(); }
