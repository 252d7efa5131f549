// Reading and writing the archive header and directory, with every stored count, length and
// size checked against the bytes that remain before it is used.
#include <zlib.h>

#include <algorithm>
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

// The largest expansion raw deflate allows is a little over 1032:1; a stored directory size
// that its deflated size cannot reach is damage, refused before memory is taken for it.
constexpr int64_t kMaxInflateRatio = 1032;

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

// Reads directory fields from the body buffer, never past its end.
class BodyReader {
public:
    BodyReader(const uint8_t *body, uint32_t size) : mpBody(body), mSize(size) {}
    int64_t Left() const { return static_cast<int64_t>(mSize) - mAt; }
    bool Int(int32_t &value) {
        if (Left() < 4)
            return false;
        value = static_cast<int32_t>(Get32(mpBody + mAt));
        mAt += 4;
        return true;
    }
    const uint8_t *Take(int64_t n) {
        if (n < 0 || n > Left())
            return nullptr;
        const uint8_t *at = mpBody + mAt;
        mAt += n;
        return at;
    }

private:
    const uint8_t *mpBody;
    uint32_t mSize;
    int64_t mAt = 0;
};

voidpf FormatHeapZAlloc(voidpf, uInt items, uInt size) { return Heap::Alloc(static_cast<size_t>(items) * size); }
void FormatHeapZFree(voidpf, voidpf block) { Heap::Free(block); }

// Raw-inflates a stored directory that must give exactly `size` bytes. The output grows as the
// stream delivers it, so a damaged size word costs no more memory than the stream really makes.
bool InflateExactly(const uint8_t *stored, uint32_t storedSize, uint32_t size,
                    std::vector<uint8_t, StdAllocator<uint8_t>> &out) {
    z_stream stream = {};
    stream.zalloc = &FormatHeapZAlloc;
    stream.zfree = &FormatHeapZFree;
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef *>(stored);
    stream.avail_in = storedSize;
    size_t room = std::min<size_t>(size, static_cast<size_t>(storedSize) * 4 + 1024);
    out.resize(room + 1);
    int result = Z_OK;
    for (;;) {
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK || stream.total_out > size)
            break;
        if (stream.avail_out == 0)
            out.resize(std::min<size_t>(static_cast<size_t>(size) + 1, out.size() * 2));
        else if (stream.avail_in == 0)
            break; // the stream ended without its end mark
    }
    const bool exact = result == Z_STREAM_END && stream.total_out == size;
    inflateEnd(&stream);
    return exact;
}

String FormatGameDataRootName() {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    return fileSystem != nullptr ? fileSystem->GetRootDirectoryName(FileSysBase::eRootGameData) : String();
}

} // namespace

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
        return;
    }
    ReadHeaderFrom(path, file);
}

bool QVArchive::ReadHeaderFrom(const String &path, FileInterface *file) {
    PlatformCriticalSectionLock lock(mLock);
    String problem;
    if (!TakeFile(path, file, problem)) {
        if (file != nullptr)
            FileSysLog(0, nullptr, "QVArchive::ReadHeader: \"" + path + "\" is damaged (" + problem + "); it is mounted empty.\n");
        return false;
    }
    FindGlobalParent();
    return true;
}

bool QVArchive::TakeFile(const String &path, FileInterface *file, String &problem) {
    if (file != mpDataFile)
        ResetContents();
    mName = path;
    mpDataFile = file;
    if (file == nullptr)
        return false;
    if (!ParseHeader(file, problem)) {
        ResetContents();
        return false;
    }
    mbValid = true;
    if (mDataMode == 2)
        PrepareBlockReading();
    return true;
}

bool QVArchive::CheckFile(const String &path, String &problem) {
    QVArchive archive;
    PlatformCriticalSectionLock lock(archive.mLock);
    FileInterface *file = archive.OpenArchiveFile(path, FileInterface::eModeRead);
    if (file == nullptr) {
        problem = "it cannot be opened";
        return false;
    }
    if (!archive.TakeFile(path, file, problem))
        return false;
    if (archive.mDataMode != 2)
        return true; // the header's checks bound every entry by the file already
    // Every stored block must inflate to exactly the block size, as a read of it would need.
    // Deflate lets a block of a few KiB stand for 2 MiB of zeros, so the walk's work is bounded
    // by the stored bytes before it starts, as the directory's is by its deflated size.
    const uint32_t blockBytes = static_cast<uint32_t>(archive.mBlockSizeKB) * 1024u;
    const int64_t plain = static_cast<int64_t>(blockBytes) * archive.GetBlockCount();
    const int64_t stored = archive.mBlockStarts.back();
    const int64_t bound = stored * kCheckInflateRatio + kCheckInflateAllowance;
    if (plain > bound) {
        problem = String("the blocks would inflate to ") + String::FromUInt64(static_cast<uint64_t>(plain)) + " bytes from " +
                  String::FromUInt64(static_cast<uint64_t>(stored)) + ", more than the " +
                  String::FromUInt64(static_cast<uint64_t>(bound)) + " a check inflates";
        return false;
    }
    std::vector<uint8_t, StdAllocator<uint8_t>> buffer(blockBytes);
    // The walk's position is counted in 64 bits: the stream may end past 2 GiB.
    archive.SeekData(archive.mDataStart, FileInterface::eSeekBegin, path);
    for (int32_t block = 0; block < archive.GetBlockCount(); ++block) {
        if (archive.ReadData(buffer.data(), blockBytes) != blockBytes) {
            problem = String("block ") + String::FromInt(block) + " is damaged";
            return false;
        }
    }
    return true;
}

bool QVArchive::ParseHeader(FileInterface *file, String &problem) {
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

    // The directory body: deflated in data mode 2 from version 6 on, plain otherwise. Memory
    // for it is taken only once its size is known to be possible.
    std::vector<uint8_t, StdAllocator<uint8_t>> inflated;
    std::unique_ptr<FileScratchArea> area;
    uint8_t *body = nullptr;
    if (version >= 6 && dataMode == 2) {
        const int32_t storedSize = in.Int();
        if (!in.Ok() || storedSize < 0 || storedSize > in.Left()) {
            problem = "the stored directory runs past the end of the file";
            return false;
        }
        if (static_cast<int64_t>(plainSize) > static_cast<int64_t>(storedSize) * kMaxInflateRatio + 64) {
            problem = "the directory size cannot come from its deflated size";
            return false;
        }
        std::vector<uint8_t, StdAllocator<uint8_t>> stored(static_cast<size_t>(storedSize) + 1);
        if (!in.Bytes(stored.data(), storedSize)) {
            problem = "the stored directory runs past the end of the file";
            return false;
        }
        if (!InflateExactly(stored.data(), static_cast<uint32_t>(storedSize), static_cast<uint32_t>(plainSize), inflated)) {
            problem = String("the directory does not inflate to its ") + String::FromInt(plainSize) + " bytes";
            return false;
        }
        body = inflated.data();
    } else {
        if (plainSize > in.Left()) {
            problem = "the directory runs past the end of the file";
            return false;
        }
        area.reset(new FileScratchArea(static_cast<size_t>(plainSize) + 1));
        body = area->Data();
        if (body == nullptr || !in.Bytes(body, plainSize)) {
            problem = "the directory runs past the end of the file";
            return false;
        }
    }
    if (encrypted)
        mCipher.DecryptBuffer(body, Blowfish::WholeBlockBytes(static_cast<size_t>(plainSize)));
    if (!ParseDirectory(body, static_cast<uint32_t>(plainSize), problem))
        return false;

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

bool QVArchive::ParseDirectory(const uint8_t *body, uint32_t size, String &problem) {
    BodyReader in(body, size);
    int32_t folderCount = 0;
    if (!in.Int(folderCount) || folderCount < 0 || static_cast<int64_t>(folderCount) * 4 > in.Left()) {
        problem = "the folder count exceeds the directory";
        return false;
    }
    const String root = FormatGameDataRootName();
    for (int32_t i = 0; i < folderCount; ++i) {
        int32_t length = 0;
        const uint8_t *text = in.Int(length) ? in.Take(length) : nullptr;
        if (text == nullptr) {
            problem = "a folder name runs past the directory";
            return false;
        }
        String folder = root + String(reinterpret_cast<const char *>(text), static_cast<size_t>(length));
        folder.ToLower();
        mFolders.Insert(folder);
    }
    int32_t fileCount = 0;
    if (!in.Int(fileCount) || fileCount < 0 || static_cast<int64_t>(fileCount) * 16 > in.Left()) {
        problem = "the file count exceeds the directory";
        return false;
    }
    // First pass: check every record and size the name pool; second: fill it.
    struct Record {
        const uint8_t *mpName;
        int32_t mLength;
        FileInfo mInfo;
    };
    std::vector<Record, StdAllocator<Record>> records;
    records.reserve(static_cast<size_t>(fileCount));
    size_t poolSize = 0;
    for (int32_t i = 0; i < fileCount; ++i) {
        Record record{};
        const uint8_t *text = in.Int(record.mLength) ? in.Take(record.mLength) : nullptr;
        int32_t reserved = 0;
        if (text == nullptr || !in.Int(reserved) || !in.Int(record.mInfo.mOffset) || !in.Int(record.mInfo.mSize)) {
            problem = "a file record runs past the directory";
            return false;
        }
        record.mpName = text;
        poolSize += static_cast<size_t>(record.mLength) + 1;
        records.push_back(record);
    }
    mpNamePool = static_cast<char *>(Heap::Alloc(poolSize > 0 ? poolSize : 1));
    if (mpNamePool == nullptr) {
        problem = "no memory for the names";
        return false;
    }
    mNamePoolSize = poolSize;
    mFiles.reserve(records.size());
    char *at = mpNamePool;
    for (const Record &record : records) {
        std::memcpy(at, record.mpName, static_cast<size_t>(record.mLength));
        at[record.mLength] = '\0';
        mFiles.push_back(FileEntry{at, record.mInfo});
        at += record.mLength + 1;
    }
    // Files from our writer are sorted already; others are put in order, equal names kept in
    // their stored order.
    std::stable_sort(mFiles.begin(), mFiles.end(),
                     [](const FileEntry &a, const FileEntry &b) { return std::strcmp(a.mpName, b.mpName) < 0; });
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
    // The body, written once to measure it and once for real.
    auto writeBody = [&](FileInterface *out) {
        bool ok = PutInt(out, mFolders.GetSize());
        for (const String &folder : mFolders) {
            String stored(folder);
            stored.ToLower();
            const size_t at = root.empty() ? String::npos : stored.find(root);
            if (at != String::npos)
                stored.erase(at, root.size());
            ok = ok && PutInt(out, static_cast<int32_t>(stored.size()));
            ok = ok && out->Write(stored.data(), static_cast<uint32_t>(stored.size())) == stored.size();
        }
        ok = ok && PutInt(out, static_cast<int32_t>(mFiles.size()));
        int32_t largest = 0;
        for (const FileEntry &entry : mFiles) {
            String name(entry.mpName);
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
