// Reading and writing the archive header and directory, with every stored count, length and
// size checked against the bytes that remain before it is used.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "Core/Bits/HuffmanTable.h"
#include "Core/File/FileMemory.h"
#include "Core/File/FileScratch.h"
#include "Core/JobManager.h"
#include "Resource/Archive/ArchiveInternal.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/FileSystemLog.h"

using archive_internal::Get32;
using archive_internal::Put32;

namespace {

// Reads header fields from the archive file, never past its end.
class FieldReader {
public:
    explicit FieldReader(FileInterface *file) : mpFile(file), mFileSize(file->GetSize()) {}
    int64_t Left() const {
        const int64_t left = mFileSize - static_cast<int64_t>(mpFile->GetPosition());
        return left > 0 ? left : 0;
    }
    bool Bytes(void *out, int64_t n) {
        if (!mbOk || n < 0 || n > Left() || mpFile->Read(out, static_cast<uint32_t>(n)) != static_cast<uint32_t>(n))
            mbOk = false;
        return mbOk;
    }
    int32_t Int() {
        uint8_t word[4] = {};
        return Bytes(word, 4) ? static_cast<int32_t>(Get32(word)) : 0;
    }
    uint8_t Byte() {
        uint8_t byte = 0;
        Bytes(&byte, 1);
        return byte;
    }
    bool Ok() const { return mbOk; }
    int64_t FileSize() const { return mFileSize; }

private:
    FileInterface *mpFile;
    int64_t mFileSize;
    bool mbOk = true;
};

voidpf FormatHeapZAlloc(voidpf, uInt items, uInt size) { return Heap::Alloc(static_cast<size_t>(items) * size); }
void FormatHeapZFree(voidpf, voidpf block) { Heap::Free(block); }

// The most plain bytes a stored byte of raw deflate can give. A literal's code takes at least a
// bit for its one byte; a match's length code and distance code take at least a bit each (the
// longest match, 258 bytes at distance 1, has no extra bits) for at most 258 bytes; block
// headers, code tables and the end code give nothing. So no stream gives more than 129 bytes a
// bit, 1032 a stored byte (zlib's best, on zeros, is about 1029).
constexpr int64_t kMostInflatedPerStoredByte = 1032;
// The bound is exact; a margin of one read window keeps a slip in the sum above from ever calling
// a real directory damaged, while a damaged size word (a flipped high bit) misses the bound by far
// more. A false size within the margin is still refused, by the limit or by the inflation.
constexpr int64_t kInflatedSizeMargin = 64 * 1024;

String FormatGameDataRootName() {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    return fileSystem != nullptr ? fileSystem->GetRootDirectoryName(FileSysBase::eRootGameData) : String();
}

} // namespace

namespace archive_internal {

namespace {
std::atomic<uint64_t> gDirectoryBytesProduced{0};
}

// The directory body's bytes in order, deciphered, as the parser takes them: read from the file,
// or inflated from the stored bytes it reads, a window at a time. Only as much is read and
// inflated as the records taken so far reach (a little more at the end, to see where the stream
// ends), never past the stated size and one byte, so a stated size that the counts cannot fill
// costs no more than the records before the parser stops; and no more than a window of the body
// and one of the stored bytes is held at a time.
class DirectoryBytes {
public:
    // The body of `size` bytes stored in the `stored` bytes from the file's position on: raw
    // deflated when `deflated`, else plain (`stored` is then `size`); deciphered with `cipher`
    // (null: plain) over its whole 8-byte groups.
    DirectoryBytes(FileInterface *file, uint32_t stored, bool deflated, uint32_t size, const Blowfish *cipher)
        : mpFile(file), mStoredSize(stored), mSize(size), mpCipher(cipher), mbDeflated(deflated) {
        if (!deflated)
            return;
        mStream.zalloc = &FormatHeapZAlloc;
        mStream.zfree = &FormatHeapZFree;
        mbBroken = inflateInit2(&mStream, -15) != Z_OK;
        mbStarted = !mbBroken;
    }
    ~DirectoryBytes() {
        if (mbStarted)
            inflateEnd(&mStream);
    }
    DirectoryBytes(const DirectoryBytes &) = delete;
    DirectoryBytes &operator=(const DirectoryBytes &) = delete;

    uint32_t Size() const { return mSize; }
    // Stated bytes not taken yet.
    int64_t Left() const { return static_cast<int64_t>(mSize) - mTaken; }
    // The next n bytes (valid until the next call), or null when the stated size or the stream
    // ends first; nothing is taken then.
    const uint8_t *Take(int64_t n) {
        static const uint8_t kNothing = 0;
        if (n < 0)
            return nullptr;
        if (n == 0)
            return &kNothing;
        if (Overruns(n))
            return nullptr;
        while (mReady - mTaken < n)
            if (!Fill(n))
                return nullptr;
        const uint8_t *at = mpBytes + (mTaken - mWindowStart);
        mTaken += n;
        return at;
    }
    // Whether n bytes from here run past the stated size. When they do, the stream is read on,
    // to one byte past the stated size at most, as whether it goes on past that size decides the
    // reason (StreamFailed); the n bytes themselves are never read nor held.
    bool Overruns(int64_t n) {
        if (n <= Left())
            return false;
        while (!mbEnded && !mbBroken && Fill(Left() + 1)) {
        }
        return true;
    }
    bool Int(int32_t &value) {
        const uint8_t *word = Take(4);
        if (word == nullptr)
            return false;
        value = static_cast<int32_t>(Get32(word));
        return true;
    }
    // Whether the stored bytes failed to give the stated size: damaged, cut short, or (deflated)
    // going on past it.
    bool StreamFailed() const { return mbBroken || (mbEnded && mProduced != mSize); }
    // After the last record: whether bytes the stream gives, or the stated size claims, remain.
    // At the stated size the stream must end exactly there: this inflates on until it does.
    bool BytesRemain() {
        if (Left() > 0) {
            // Reading until a byte comes tells a stream that holds them from one that ends short.
            while (mProduced <= mTaken && !mbEnded && !mbBroken && Fill(1)) {
            }
            return true;
        }
        while (!mbEnded && !mbBroken && mProduced <= mSize)
            if (!Fill(1))
                break;
        return mProduced > mSize;
    }
    // Whether the stream ended, whole, exactly at the stated size.
    bool EndedWhole() const { return mbEnded && !mbBroken && mProduced == mSize; }
    // Once the stream has ended: stored bytes after its end, which the stream never used.
    int64_t UnusedStoredBytes() const {
        return static_cast<int64_t>(mStream.avail_in) + (static_cast<int64_t>(mStoredSize) - mStoredRead);
    }

private:
    static constexpr int64_t kWindowBytes = 64 * 1024;

    // Reads or inflates more, keeping the bytes not taken and room for at least n of them; false
    // when nothing more can come (the stream ended, broke, or went past the stated size).
    bool Fill(int64_t n) {
        if (mbEnded || mbBroken)
            return false;
        const int64_t keep = mProduced - mTaken;
        if (keep > 0 && mTaken > mWindowStart)
            std::memmove(mWindow.data(), mWindow.data() + (mTaken - mWindowStart), static_cast<size_t>(keep));
        mWindowStart = mTaken;
        const size_t want = static_cast<size_t>(std::max(kWindowBytes, keep + n));
        if (mWindow.size() < want)
            mWindow.resize(want);
        mpBytes = mWindow.data();
        const int64_t before = mProduced;
        if (mbDeflated)
            Inflate(keep);
        else
            ReadPlain(keep);
        gDirectoryBytesProduced.fetch_add(static_cast<uint64_t>(mProduced - before), std::memory_order_relaxed);
        if (mProduced > mSize) {
            mbBroken = true;
            return false;
        }
        Decipher();
        return !mbBroken;
    }

    // A plain body: the next window's bytes straight from the file.
    void ReadPlain(int64_t keep) {
        const int64_t room = std::min<int64_t>(static_cast<int64_t>(mWindow.size()) - keep, static_cast<int64_t>(mSize) - mProduced);
        const uint32_t got = room > 0 ? mpFile->Read(mWindow.data() + keep, static_cast<uint32_t>(room)) : 0;
        mStoredRead += got;
        mProduced += got;
        if (got != static_cast<uint32_t>(room))
            mbBroken = true; // cut short
        if (mProduced == mSize)
            mbEnded = true;
    }

    // A deflated body: one inflate step into the window, with room for one byte past the stated
    // size (to see a stream that goes on), reading the next stored bytes once the last are used.
    void Inflate(int64_t keep) {
        if (mStream.avail_in == 0 && mStoredRead < mStoredSize) {
            const int64_t chunk = std::min<int64_t>(kWindowBytes, static_cast<int64_t>(mStoredSize) - mStoredRead);
            if (mInput.size() < static_cast<size_t>(chunk))
                mInput.resize(static_cast<size_t>(chunk));
            const uint32_t got = mpFile->Read(mInput.data(), static_cast<uint32_t>(chunk));
            mStoredRead += got;
            mStream.next_in = mInput.data();
            mStream.avail_in = got;
            if (got != static_cast<uint32_t>(chunk)) {
                mbBroken = true; // the file ends inside the stored directory
                return;
            }
        }
        const int64_t room = std::min<int64_t>(static_cast<int64_t>(mWindow.size()) - keep, static_cast<int64_t>(mSize) + 1 - mProduced);
        mStream.next_out = mWindow.data() + keep;
        mStream.avail_out = static_cast<uInt>(room);
        const int result = inflate(&mStream, Z_NO_FLUSH);
        mProduced += room - static_cast<int64_t>(mStream.avail_out);
        if (result == Z_STREAM_END)
            mbEnded = true;
        else if (result != Z_OK)
            mbBroken = true; // damaged, or cut short (no progress possible)
    }

    // Deciphers the whole 8-byte groups that arrived; the bytes after the last whole group of the
    // body are plain.
    void Decipher() {
        if (mpCipher == nullptr) {
            mReady = mProduced;
            return;
        }
        const int64_t whole = static_cast<int64_t>(Blowfish::WholeBlockBytes(mSize));
        const int64_t end = mProduced >= whole ? whole : mProduced & ~int64_t{7};
        if (end > mDeciphered) {
            mpCipher->DecryptBuffer(mWindow.data() + (mDeciphered - mWindowStart), static_cast<size_t>(end - mDeciphered));
            mDeciphered = end;
        }
        mReady = mProduced >= whole ? mProduced : mDeciphered;
    }

    FileInterface *mpFile;
    uint32_t mStoredSize;
    int64_t mStoredRead = 0;
    const uint8_t *mpBytes = nullptr;
    uint32_t mSize;
    // Positions in the body: of mpBytes[0], taken, produced, deciphered and ready to be taken.
    int64_t mWindowStart = 0;
    int64_t mTaken = 0;
    int64_t mProduced = 0;
    int64_t mDeciphered = 0;
    int64_t mReady = 0;
    bool mbEnded = false;
    bool mbBroken = false;
    const Blowfish *mpCipher;
    bool mbDeflated;
    bool mbStarted = false;
    z_stream mStream = {};
    std::vector<uint8_t, StdAllocator<uint8_t>> mWindow;
    std::vector<uint8_t, StdAllocator<uint8_t>> mInput;
};

} // namespace archive_internal

uint64_t QVArchive::GetDirectoryBytesProduced() { return archive_internal::gDirectoryBytesProduced.load(std::memory_order_relaxed); }

// --- Reading ----------------------------------------------------------------------------------

void QVArchive::ReadHeader(const String &path) {
    PlatformCriticalSectionLock lock(mLock);
    ResetContents();
    mName = path;
    FileInterface *file = nullptr;
    // A media error may be retried, but not forever.
    for (int attempt = 0; attempt < 4; ++attempt) {
        file = OpenArchiveFile(path, FileInterface::eModeRead);
        if (file != nullptr || !HandleError())
            break;
    }
    if (file == nullptr) {
        FileSysLog(0, nullptr, "Failed to open archive: \"" + path + "\".\n");
        mbUnreadable = true;
        return;
    }
    ReadHeaderFrom(path, file);
}

bool QVArchive::ReadHeaderFrom(const String &path, FileInterface *file) {
    PlatformCriticalSectionLock lock(mLock);
    String problem;
    CheckResult refusal = CheckResult::eDamaged;
    mbUnreadable = !TakeFile(path, file, problem, refusal);
    if (mbUnreadable) {
        if (file != nullptr)
            FileSysLog(0, nullptr,
                       "QVArchive::ReadHeader: \"" + path +
                           (refusal == CheckResult::eTooCostly ? "\" is too costly to read (" : "\" is damaged (") + problem +
                           "); it is mounted empty.\n");
        return false;
    }
    FindGlobalParent();
    return true;
}

bool QVArchive::TakeFile(const String &path, FileInterface *file, String &problem, CheckResult &refusal) {
    if (file != mpDataFile)
        ResetContents();
    mName = path;
    mpDataFile = file;
    if (file == nullptr)
        return false;
    if (!ParseHeader(file, problem, refusal)) {
        ResetContents();
        return false;
    }
    mbValid = true;
    if (mDataMode == 2)
        PrepareBlockReading();
    return true;
}

QVArchive::CheckResult QVArchive::Check(const String &path, String &problem) {
    QVArchive archive;
    PlatformCriticalSectionLock lock(archive.mLock);
    FileInterface *file = archive.OpenArchiveFile(path, FileInterface::eModeRead);
    if (file == nullptr) {
        problem = "it cannot be opened";
        return CheckResult::eDamaged;
    }
    CheckResult refusal = CheckResult::eDamaged;
    if (!archive.TakeFile(path, file, problem, refusal))
        return refusal;
    if (archive.mDataMode != 2)
        return CheckResult::eSound; // the header's checks bound every entry by the file already
    // Every stored block must inflate to exactly the block size, as a read of it would need.
    // Deflate lets a block of a few KiB stand for 2 MiB of zeros, so the walk's work is bounded
    // by the stored bytes before it starts (kCheckInflateRatio, kCheckInflateAllowance); past
    // the bound the archive is refused unchecked, not found damaged.
    const uint32_t blockBytes = static_cast<uint32_t>(archive.mBlockSizeKB) * 1024u;
    const int64_t plain = static_cast<int64_t>(blockBytes) * archive.GetBlockCount();
    const int64_t stored = archive.mBlockStarts.back();
    const int64_t bound = stored * kCheckInflateRatio + kCheckInflateAllowance;
    if (plain > bound) {
        problem = String("the blocks would inflate to ") + String::FromUInt64(static_cast<uint64_t>(plain)) + " bytes from " +
                  String::FromUInt64(static_cast<uint64_t>(stored)) + ", more than the " +
                  String::FromUInt64(static_cast<uint64_t>(bound)) + " a check inflates";
        return CheckResult::eTooCostly;
    }
    std::vector<uint8_t, StdAllocator<uint8_t>> buffer(blockBytes);
    // The walk's position is counted in 64 bits: the stream may end past 2 GiB.
    archive.SeekData(archive.mDataStart, FileInterface::eSeekBegin, path);
    for (int32_t block = 0; block < archive.GetBlockCount(); ++block) {
        if (archive.ReadData(buffer.data(), blockBytes) != blockBytes) {
            problem = String("block ") + String::FromInt(block) + " is damaged";
            return CheckResult::eDamaged;
        }
    }
    return CheckResult::eSound;
}

bool QVArchive::CheckFile(const String &path, String &problem) { return Check(path, problem) == CheckResult::eSound; }

bool QVArchive::ParseHeader(FileInterface *file, String &problem, CheckResult &refusal) {
    FieldReader in(file);
    const int32_t version = in.Int();
    if (!in.Ok()) {
        problem = "the header is cut short";
        return false;
    }
    if (version < 1) {
        // Older readers took such a word for a bare directory size, which cannot describe a
        // usable directory.
        problem = String("version ") + String::FromInt(version) + " is no archive version";
        return false;
    }
    bool encrypted = in.Int() != 0;
    int32_t reservedA = 2, dataMode = 1, dataSize = 0, reservedB = 0, reservedC = 0, blockSizeKB = kDefaultBlockSizeKB;
    bool debugStripped = false, trackStripped = false;
    std::vector<int32_t, StdAllocator<int32_t>> blockSizes;
    std::unique_ptr<HuffmanTable> table;
    if (version >= 2)
        reservedA = in.Int();
    if (version >= 3) {
        dataMode = in.Int();
        const int32_t count = in.Int();
        if (!in.Ok() || count < 0 || static_cast<int64_t>(count) * 4 > in.Left()) {
            problem = String("the block count ") + String::FromInt(count) + " exceeds the file";
            return false;
        }
        blockSizes.resize(static_cast<size_t>(count));
        for (int32_t &size : blockSizes)
            size = in.Int();
        dataSize = in.Int();
    }
    if (version >= 4) {
        reservedB = in.Int();
        reservedC = in.Int();
    }
    if (version >= 5) {
        debugStripped = in.Int() != 0;
        trackStripped = in.Int() != 0;
    }
    if (version >= 7)
        blockSizeKB = in.Int();
    if (version >= 8 && in.Byte() != 0 && in.Ok()) {
        table.reset(new HuffmanTable());
        if (!table->Read(file)) {
            problem = "the code table exceeds the file";
            return false;
        }
    }
    const int32_t plainSize = in.Int();
    if (!in.Ok()) {
        problem = "the header is cut short";
        return false;
    }
    if (dataMode == 2) {
        if (blockSizeKB < 1 || blockSizeKB > kMaxBlockSizeKB) {
            problem = String("block size ") + String::FromInt(blockSizeKB) + " KiB is outside 1..2048";
            return false;
        }
        for (int32_t size : blockSizes) {
            if (size < 1 || size > kStagingBufferSize) {
                problem = String("a stored block size of ") + String::FromInt(size) + " bytes does not fit the staging buffer";
                return false;
            }
        }
    }
    if (plainSize < 0) {
        problem = "the directory size is negative";
        return false;
    }

    // The directory body: deflated in data mode 2 from version 6 on, plain otherwise; read (and
    // inflated) a window at a time as its records are parsed. Its stored bytes must lie in the
    // file, its size be one they can give, and then its size lie within the limit, before any is
    // read.
    int32_t storedSize = plainSize;
    const bool deflated = version >= 6 && dataMode == 2;
    if (deflated) {
        storedSize = in.Int();
        if (!in.Ok() || storedSize < 0 || storedSize > in.Left()) {
            problem = "the stored directory runs past the end of the file";
            return false;
        }
        // What the stored bytes cannot inflate to is a damaged size, not a costly directory.
        if (plainSize > storedSize * kMostInflatedPerStoredByte + kInflatedSizeMargin) {
            problem = String("the directory's ") + String::FromInt(plainSize) + " bytes are more than its " +
                      String::FromInt(storedSize) + " stored bytes inflate to";
            return false;
        }
    } else if (plainSize > in.Left()) {
        problem = "the directory runs past the end of the file";
        return false;
    }
    // Only a size its bytes could hold is too costly.
    if (plainSize > kMaxDirectoryBytes) {
        problem = String("the directory is ") + String::FromInt(plainSize) + " bytes, more than the " +
                  String::FromInt(kMaxDirectoryBytes) + " an archive may hold";
        refusal = CheckResult::eTooCostly;
        return false;
    }
    const int64_t directoryStart = file->GetPosition();
    archive_internal::DirectoryBytes bytes(file, static_cast<uint32_t>(storedSize), deflated, static_cast<uint32_t>(plainSize),
                                           encrypted ? &mCipher : nullptr);
    const String notItsSize = deflated ? String("the directory does not inflate to its ") + String::FromInt(plainSize) + " bytes"
                                       : String("the directory runs past the end of the file");
    if (!ParseDirectory(bytes, problem, refusal)) {
        // A stream that does not give the stated size is the first fault, whatever the records
        // made of the bytes it gave.
        if (bytes.StreamFailed()) {
            problem = notItsSize;
            refusal = CheckResult::eDamaged;
        }
        return false;
    }
    if (!bytes.EndedWhole()) {
        problem = notItsSize;
        return false;
    }
    // Our writer stores the stream alone: bytes after its end would only be carried along.
    if (const int64_t unused = bytes.UnusedStoredBytes(); unused > 0) {
        problem = String("the stored directory holds ") + String::FromUInt64(static_cast<uint64_t>(unused)) +
                  " bytes past the end of its stream";
        return false;
    }
    if (file->Seek(static_cast<int32_t>(directoryStart + storedSize), FileInterface::eSeekBegin) != directoryStart + storedSize) {
        problem = "the directory runs past the end of the file";
        return false;
    }

    // Every entry must lie inside the data it claims: the stored blocks' plain stream in data
    // mode 2, the rest of the file otherwise; positions stay within 32 bits.
    const int64_t dataStart = file->GetPosition();
    int64_t plainLength = in.FileSize() - dataStart;
    if (dataMode == 2) {
        int64_t stored = 0;
        for (int32_t size : blockSizes)
            stored += size;
        if (dataStart + stored > in.FileSize()) {
            problem = "the data blocks run past the end of the file";
            return false;
        }
        plainLength = static_cast<int64_t>(blockSizes.size()) * blockSizeKB * 1024;
    }
    int64_t largestEnd = 0;
    for (const FileEntry &entry : mFiles) {
        const int64_t end = static_cast<int64_t>(entry.mInfo.mOffset) + entry.mInfo.mSize;
        if (entry.mInfo.mOffset < 0 || entry.mInfo.mSize < 0 || end > plainLength || dataStart + end > INT32_MAX) {
            problem = String("the entry \"") + entry.mpName + "\" lies outside the data";
            return false;
        }
        largestEnd = std::max(largestEnd, end);
    }
    // From version 3 on the header says how large the data is: the stored blocks' sum, or (plain
    // data) the end of the last entry. A table that disagrees has been altered (a file dropped,
    // an offset or a size changed) and would serve one file's bytes as another's.
    if (version >= 3) {
        if (dataMode == 2) {
            int64_t stored = 0;
            for (int32_t size : blockSizes)
                stored += size;
            if (dataSize != stored) {
                problem = String("the data size ") + String::FromInt(dataSize) + " is not the " +
                          String::FromInt(static_cast<int32_t>(stored)) + " bytes of the stored blocks";
                return false;
            }
        } else if (largestEnd != dataSize) {
            problem = String("the entries end at byte ") + String::FromInt(static_cast<int32_t>(largestEnd)) +
                      " of the data, which is " + String::FromInt(dataSize) + " bytes";
            return false;
        }
    }

    mbEncrypted = encrypted;
    mReservedA = reservedA;
    mDataMode = dataMode;
    mBlockSizes.swap(blockSizes);
    mDataSize = dataSize;
    mReservedB = reservedB;
    mReservedC = reservedC;
    mbDebugStringsStripped = debugStripped;
    mbTrackInfoStripped = trackStripped;
    mBlockSizeKB = blockSizeKB;
    mpHuffmanTable = table.release();
    mDataStart = static_cast<int32_t>(dataStart);
    return true;
}

bool QVArchive::ParseDirectory(archive_internal::DirectoryBytes &in, String &problem, CheckResult &refusal) {
    const String nameLimit = String::FromInt(kMaxNameBytes);
    int32_t folderCount = 0;
    if (!in.Int(folderCount) || folderCount < 0 || static_cast<int64_t>(folderCount) * 4 > in.Left()) {
        problem = "the folder count exceeds the directory";
        return false;
    }
    if (folderCount > kMaxFolderRecords) {
        problem = String("the directory lists ") + String::FromInt(folderCount) + " folders, more than the " +
                  String::FromInt(kMaxFolderRecords) + " an archive may hold";
        refusal = CheckResult::eTooCostly;
        return false;
    }
    const String root = FormatGameDataRootName();
    // Ordering what comes out of order costs comparisons of whole names; past kMaxOrderingBytes
    // of them (estimated: for folders as each comes, for names before they are sorted) the
    // directory is too costly. In order, each folder and name is compared with the one before it
    // only.
    int64_t ordering = 0;
    auto tooCostlyToOrder = [&](int64_t cost) {
        ordering += cost;
        if (ordering <= kMaxOrderingBytes)
            return false;
        problem = String("ordering the directory's names, which are out of order, would compare up to ") +
                  String::FromUInt64(static_cast<uint64_t>(ordering)) + " bytes, more than the " + String::FromInt(kMaxOrderingBytes) +
                  " a reader compares";
        refusal = CheckResult::eTooCostly;
        return true;
    };
    // Comparisons a search of n sorted names makes.
    auto levels = [](int64_t n) {
        int64_t bits = 1;
        while ((int64_t{1} << bits) < n)
            ++bits;
        return bits + 1;
    };
    mFolders.ReserveNodes(folderCount);
    for (int32_t i = 0; i < folderCount; ++i) {
        int32_t length = 0;
        if (!in.Int(length) || length < 0) {
            problem = "a folder name runs past the directory";
            return false;
        }
        // A length that what is left of the directory cannot hold (with a length word for each
        // folder after it and the file count) is damage, whatever it would cost, and is refused
        // without reading what it claims; only one the bytes could hold is past the limit.
        if (in.Overruns(int64_t{length} + int64_t{4} * (folderCount - i))) {
            problem = "a folder name runs past the directory";
            return false;
        }
        if (length > kMaxNameBytes) {
            problem = String("a folder name of ") + String::FromInt(length) + " bytes is more than the " + nameLimit +
                      " an archive may hold";
            refusal = CheckResult::eTooCostly;
            return false;
        }
        const uint8_t *text = in.Take(length);
        if (text == nullptr) {
            problem = "a folder name runs past the directory";
            return false;
        }
        String folder;
        folder.reserve(root.size() + static_cast<size_t>(length));
        folder.append(root).append(reinterpret_cast<const char *>(text), static_cast<size_t>(length));
        folder.ToLower();
        const int64_t searchCost = levels(folderCount) * static_cast<int64_t>(folder.size() + 1);
        // Our writers list each folder once; a repeated one (every run of zeros is one, the empty
        // folder) would only make the parse cost more.
        bool appended = false;
        if (!mFolders.InsertAppending(std::move(folder), &appended)) {
            String shown = root + String(reinterpret_cast<const char *>(text), static_cast<size_t>(length));
            problem = String("the folder \"") + shown.ToLower() + "\" is listed twice";
            return false;
        }
        // One out of order was searched for in the set: the bound stops the next.
        if (!appended && tooCostlyToOrder(searchCost))
            return false;
    }
    // A record holds a name of at least one byte and three words.
    int32_t fileCount = 0;
    if (!in.Int(fileCount) || fileCount < 0 || static_cast<int64_t>(fileCount) * 17 > in.Left()) {
        problem = "the file count exceeds the directory";
        return false;
    }
    if (fileCount > kMaxFileRecords) {
        problem = String("the directory lists ") + String::FromInt(fileCount) + " files, more than the " +
                  String::FromInt(kMaxFileRecords) + " an archive may hold";
        refusal = CheckResult::eTooCostly;
        return false;
    }
    // What is left is the records: their names take all of it but 16 bytes a record, so the name
    // pool (each name and a zero byte) is sized once and filled as the records come, and the
    // table is reserved once; neither is copied again. A size more than the records can hold
    // within the longest name is left to the records to refuse (a name past it, or bytes past the
    // last record), and takes no memory.
    const int64_t poolSize = std::min(in.Left() - int64_t{15} * fileCount, int64_t{fileCount} * (kMaxNameBytes + 1));
    mpNamePool = static_cast<char *>(Heap::Alloc(static_cast<size_t>(poolSize > 0 ? poolSize : 1)));
    if (mpNamePool == nullptr) {
        problem = "no memory for the names";
        return false;
    }
    mFiles.reserve(static_cast<size_t>(fileCount));
    int64_t pooled = 0;
    for (int32_t i = 0; i < fileCount; ++i) {
        int32_t length = 0;
        if (!in.Int(length) || length < 0) {
            problem = "a file record runs past the directory";
            return false;
        }
        if (length == 0) {
            problem = String("file record ") + String::FromInt(i) + " has an empty name";
            return false;
        }
        // As for folders: the name, its record's three words and 17 bytes for each record after
        // it must fit what is left before the name's length is held against the limit.
        if (in.Overruns(int64_t{length} + 12 + int64_t{17} * (fileCount - 1 - i))) {
            problem = "a file record runs past the directory";
            return false;
        }
        if (length > kMaxNameBytes) {
            problem = String("file record ") + String::FromInt(i) + " has a name of " + String::FromInt(length) +
                      " bytes, more than the " + nameLimit + " an archive may hold";
            refusal = CheckResult::eTooCostly;
            return false;
        }
        const uint8_t *text = in.Take(length);
        // The pool holds what the stated size leaves for names; records that take more run past
        // the directory, as the stated size says.
        if (text == nullptr || pooled + length + 1 > poolSize) {
            problem = "a file record runs past the directory";
            return false;
        }
        char *name = mpNamePool + pooled;
        std::memcpy(name, text, static_cast<size_t>(length));
        name[length] = '\0';
        pooled += length + 1;
        // The reserved word (ignored), offset and size.
        const uint8_t *words = in.Take(12);
        if (words == nullptr) {
            problem = "a file record runs past the directory";
            return false;
        }
        FileInfo info;
        info.mOffset = static_cast<int32_t>(Get32(words + 4));
        info.mSize = static_cast<int32_t>(Get32(words + 8));
        // A stored name may hold a zero byte, which ends it for every lookup.
        mFiles.push_back(FileEntry{name, info, static_cast<uint32_t>(strnlen(name, static_cast<size_t>(length)))});
    }
    if (in.BytesRemain()) {
        problem = String("the directory holds ") + String::FromUInt64(static_cast<uint64_t>(in.Left())) + " bytes past its records";
        return false;
    }
    mNamePoolSize = static_cast<size_t>(pooled);
    // Files from our writer are sorted already (a walk sees it); others are put in order, equal
    // names kept in their stored order. Names are compared by their known lengths, in the byte
    // order strcmp gives (a zero byte ends the shorter), so the walk and the sort cost what the
    // bytes they compare cost.
    auto nameLess = [](const FileEntry &a, const FileEntry &b) {
        return std::memcmp(a.mpName, b.mpName, std::min(a.mNameLength, b.mNameLength) + 1u) < 0;
    };
    if (std::is_sorted(mFiles.begin(), mFiles.end(), nameLess))
        return true;
    // A merge sort compares each name with one other about once per level of merging, and a
    // few times more in its first runs.
    if (tooCostlyToOrder((levels(fileCount) + 6) * pooled))
        return false;
    std::stable_sort(mFiles.begin(), mFiles.end(), nameLess);
    return true;
}

void QVArchive::PrepareBlockReading() {
    if (mpJobSet == nullptr)
        if (JobManager *manager = archive_internal::GetJobManager())
            mpJobSet = manager->CreateJobSet();
    archive_internal::GetStagingBuffer();
    ReleaseCache();
    mBlockEntries.assign(mBlockSizes.size(), nullptr);
    mBlockStarts.assign(mBlockSizes.size() + 1, 0);
    for (size_t i = 0; i < mBlockSizes.size(); ++i)
        mBlockStarts[i + 1] = mBlockStarts[i] + mBlockSizes[i];
}

// --- Writing ----------------------------------------------------------------------------------

namespace {

// A folder path as a directory stores it: lower case, with the first occurrence of the game data
// root's lower-cased name (`lowerRoot`) removed.
String StoredFolderPath(const String &folder, const String &lowerRoot) {
    String stored(folder);
    stored.ToLower();
    const size_t at = lowerRoot.empty() ? String::npos : stored.find(lowerRoot);
    if (at != String::npos)
        stored.erase(at, lowerRoot.size());
    return stored;
}

} // namespace

String QVArchive::DirectorySize::PastLimits() const {
    if (mFolders > kMaxFolderRecords)
        return String("the directory would list ") + String::FromUInt64(static_cast<uint64_t>(mFolders)) + " folders, more than the " +
               String::FromInt(kMaxFolderRecords) + " an archive may hold";
    if (mFiles > kMaxFileRecords)
        return String("the directory would list ") + String::FromUInt64(static_cast<uint64_t>(mFiles)) + " files, more than the " +
               String::FromInt(kMaxFileRecords) + " an archive may hold";
    if (mBytes > kMaxDirectoryBytes)
        return String("the directory would be ") + String::FromUInt64(static_cast<uint64_t>(mBytes)) + " bytes, more than the " +
               String::FromInt(kMaxDirectoryBytes) + " an archive may hold";
    return String();
}

namespace {

bool PutInt(FileInterface *out, int32_t value) {
    uint8_t word[4];
    Put32(word, static_cast<uint32_t>(value));
    return out->Write(word, 4) == 4;
}

} // namespace

bool QVArchive::WriteHeader(FileInterface *file) {
    PlatformCriticalSectionLock lock(mLock);
    if (file == nullptr)
        return false;
    String root = FormatGameDataRootName();
    root.ToLower();
    const bool recomputeSize = mDataMode != 2;
    // Folders as stored (below the game data root), and names, as readers take them: what a
    // reader would refuse is not written.
    std::vector<String, StdAllocator<String>> folders;
    Set<String> written;
    for (const String &folder : mFolders) {
        const String stored = StoredFolderPath(folder, root);
        // Two paths that store alike (one of them below the root, one not) are one folder; a
        // reader refuses a folder listed twice.
        if (!written.Insert(stored))
            continue;
        if (stored.size() > static_cast<size_t>(kMaxNameBytes)) {
            FileSysLog(0, nullptr, "QVArchive::WriteHeader: the folder \"" + stored + "\" is longer than a directory holds.\n");
            return false;
        }
        folders.push_back(stored);
    }
    // The body's size, counted before it is written: past the limits it is not written at all.
    DirectorySize size;
    for (const String &stored : folders)
        size.AddFolder(stored.size());
    for (const FileEntry &entry : mFiles) {
        if (entry.mNameLength == 0 || entry.mNameLength > static_cast<uint32_t>(kMaxNameBytes)) {
            FileSysLog(0, nullptr,
                       String("QVArchive::WriteHeader: the name \"") + entry.mpName + "\" is empty or longer than a directory holds.\n");
            return false;
        }
        size.AddFile(entry.mNameLength);
    }
    const String pastLimits = size.PastLimits();
    if (!pastLimits.empty()) {
        FileSysLog(0, nullptr, "QVArchive::WriteHeader: \"" + mName + "\" is not written: " + pastLimits + ".\n");
        return false;
    }
    // The body, written once to measure it and once for real.
    auto writeBody = [&](FileInterface *out) {
        bool ok = PutInt(out, static_cast<int32_t>(folders.size()));
        for (const String &stored : folders) {
            ok = ok && PutInt(out, static_cast<int32_t>(stored.size()));
            ok = ok && out->Write(stored.data(), static_cast<uint32_t>(stored.size())) == stored.size();
        }
        ok = ok && PutInt(out, static_cast<int32_t>(mFiles.size()));
        int32_t largest = 0;
        String name; // one buffer for every name
        for (const FileEntry &entry : mFiles) {
            name.assign(entry.mpName);
            name.ToLower();
            ok = ok && PutInt(out, static_cast<int32_t>(name.size()));
            ok = ok && out->Write(name.data(), static_cast<uint32_t>(name.size())) == name.size();
            ok = ok && PutInt(out, 0) && PutInt(out, entry.mInfo.mOffset) && PutInt(out, entry.mInfo.mSize);
            largest = std::max(largest, entry.mInfo.mOffset + entry.mInfo.mSize);
        }
        if (recomputeSize)
            mDataSize = largest;
        return ok;
    };
    DummyFile counter;
    writeBody(&counter);
    const int32_t plainSize = counter.GetPosition();
    FileScratchArea area(static_cast<size_t>(plainSize) + 1);
    if (area.Data() == nullptr)
        return false;
    FileInterface_MemBuffer window;
    window.SetBuffer(area.Data(), plainSize, 0, true);
    if (!writeBody(&window))
        return false;
    if (mbEncrypted)
        mCipher.EncryptBuffer(area.Data(), Blowfish::WholeBlockBytes(static_cast<size_t>(plainSize)));

    bool ok = PutInt(file, kWrittenVersion) && PutInt(file, mbEncrypted ? 1 : 0) && PutInt(file, mReservedA) &&
              PutInt(file, mDataMode) && PutInt(file, static_cast<int32_t>(mBlockSizes.size()));
    for (int32_t size : mBlockSizes)
        ok = ok && PutInt(file, size);
    ok = ok && PutInt(file, mDataSize) && PutInt(file, 0) && PutInt(file, mReservedC) &&
         PutInt(file, mbDebugStringsStripped ? 1 : 0) && PutInt(file, mbTrackInfoStripped ? 1 : 0) &&
         PutInt(file, mBlockSizeKB);
    const uint8_t hasTable = mpHuffmanTable != nullptr ? 1 : 0;
    ok = ok && file->Write(&hasTable, 1) == 1;
    if (hasTable)
        ok = ok && mpHuffmanTable->Write(file);
    ok = ok && PutInt(file, plainSize);
    if (mDataMode == 2) {
        // The deflated directory is stored even when it is not smaller: the format has no plain
        // alternative once the stored size is present, so the room is sized to always fit.
        const uint32_t room = archive_internal::DeflateBound(static_cast<uint32_t>(plainSize));
        std::vector<uint8_t, StdAllocator<uint8_t>> deflated(room);
        const int64_t storedSize = archive_internal::DeflateRaw(area.Data(), static_cast<uint32_t>(plainSize), deflated.data(), room);
        ok = ok && storedSize >= 0 && PutInt(file, static_cast<int32_t>(storedSize)) &&
             file->Write(deflated.data(), static_cast<uint32_t>(storedSize)) == static_cast<uint32_t>(storedSize);
    } else {
        ok = ok && file->Write(area.Data(), static_cast<uint32_t>(plainSize)) == static_cast<uint32_t>(plainSize);
    }
    mDataStart = file->GetPosition();
    return ok;
}

// --- Opening the archive file -------------------------------------------------------------------

FileInterface *archive_internal::OpenByFullPath(const String &path, int mode, uint32_t flags) {
    const String bare = path.FileName();
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem != nullptr) {
        // The file's own folder first, so an equal bare name elsewhere is never taken.
        if (Ptr<FileSys_Directory> folder = fileSystem->FindDirectory(path.Directory())) {
            if (FileInterface *file = folder->OpenFile(bare, mode)) {
                file->SetDirectory(folder.get());
                return file;
            }
            return nullptr;
        }
        if (mode == FileInterface::eModeRead)
            if (FileInterface *file = fileSystem->OpenFile(bare, mode, flags))
                return file;
    }
    // A folder outside the search list: the file on disk itself.
    FileWin32 *file = new FileWin32();
    if (!file->Open(path, mode, flags)) {
        delete file;
        return nullptr;
    }
    return file;
}

FileInterface *QVArchive::OpenArchiveFile(const String &path, int mode) {
    return archive_internal::OpenByFullPath(path, mode, static_cast<uint32_t>(GetFileOpenFlags()));
}
