// Reading the archive's data stream: plain reads in data mode 1; in data mode 2 the staging
// buffer, the inflate jobs and the per-archive cache of whole blocks.
//
// Hot path: a data-mode-2 read positions the file once, reads each stored block with one read
// into the staging buffer and queues its inflate; whole blocks inflate straight into the
// caller's buffer, the first and last (partly wanted) blocks into cache entries that the next
// small read finds. Nothing the jobs write is touched before the job set's wait.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "Core/File/FileInterface.h"
#include "Core/JobManager.h"
#include "Platform/Debug/DebugOutput.h"
#include "Platform/Memory/PlatformMemory.h"
#include "Resource/Archive/ArchiveInternal.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/FileSystemLog.h"

namespace {

uint8_t *gpStagingBuffer = nullptr;
// The most one file read of a data-mode-2 read takes into the staging buffer.
constexpr uint32_t kGroupBytes = 0x40000;

voidpf DataHeapZAlloc(voidpf, uInt items, uInt size) { return Heap::Alloc(static_cast<size_t>(items) * size); }
void DataHeapZFree(voidpf, voidpf block) { Heap::Free(block); }

} // namespace

namespace archive_internal {

PlatformCriticalSection &BlockLock() {
    static PlatformCriticalSection lock(4000);
    return lock;
}

uint8_t *GetStagingBuffer() {
    PlatformCriticalSectionLock lock(BlockLock());
    if (gpStagingBuffer == nullptr)
        gpStagingBuffer = static_cast<uint8_t *>(Heap::Alloc(QVArchive::kStagingBufferSize));
    return gpStagingBuffer;
}

void ReleaseStagingIfUnused() {
    PlatformCriticalSectionLock lock(BlockLock());
    if (QVArchive::GetArchiveCount() == 0 && gpStagingBuffer != nullptr) {
        Heap::Free(gpStagingBuffer);
        gpStagingBuffer = nullptr;
    }
}

uint32_t DeflateBound(uint32_t n) { return n + n / 1000 + 64; }

int64_t DeflateRaw(const void *source, uint32_t n, void *destination, uint32_t capacity) {
    z_stream stream = {};
    stream.zalloc = &DataHeapZAlloc;
    stream.zfree = &DataHeapZFree;
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return -1;
    stream.next_in = static_cast<Bytef *>(const_cast<void *>(source));
    stream.avail_in = n;
    stream.next_out = static_cast<Bytef *>(destination);
    stream.avail_out = capacity;
    const int result = deflate(&stream, Z_FINISH);
    const int64_t produced = static_cast<int64_t>(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? produced : -1;
}

} // namespace archive_internal

// --- The block cache --------------------------------------------------------------------------

bool QVArchive::IsBlockCached(int32_t block) const {
    return block >= 0 && static_cast<size_t>(block) < mBlockEntries.size() && mBlockEntries[static_cast<size_t>(block)] != nullptr;
}

void QVArchive::UnlinkCacheEntry(CacheEntry *entry) {
    if (entry->mpOlder != nullptr)
        entry->mpOlder->mpNewer = entry->mpNewer;
    else
        mpOldest = entry->mpNewer;
    if (entry->mpNewer != nullptr)
        entry->mpNewer->mpOlder = entry->mpOlder;
    else
        mpNewest = entry->mpOlder;
    entry->mpOlder = entry->mpNewer = nullptr;
}

void QVArchive::LinkNewest(CacheEntry *entry) {
    entry->mpOlder = mpNewest;
    entry->mpNewer = nullptr;
    if (mpNewest != nullptr)
        mpNewest->mpNewer = entry;
    else
        mpOldest = entry;
    mpNewest = entry;
}

void QVArchive::DropCacheEntry(CacheEntry *entry) {
    UnlinkCacheEntry(entry);
    if (entry->mBlock >= 0 && static_cast<size_t>(entry->mBlock) < mBlockEntries.size() &&
        mBlockEntries[static_cast<size_t>(entry->mBlock)] == entry)
        mBlockEntries[static_cast<size_t>(entry->mBlock)] = nullptr;
    PlatformMemory::ReleaseRegion(entry->mpData, static_cast<size_t>(mBlockSizeKB) * 1024);
    delete entry;
    --mCacheCount;
}

void QVArchive::ReleaseCache() {
    while (mpOldest != nullptr)
        DropCacheEntry(mpOldest);
    mCacheCount = 0;
}

QVArchive::CacheEntry *QVArchive::TakeCacheEntry(int32_t block) {
    CacheEntry *entry = nullptr;
    if (mCacheCount < kMaxCacheEntries) {
        uint8_t *data = static_cast<uint8_t *>(PlatformMemory::CommitRegion(static_cast<size_t>(mBlockSizeKB) * 1024));
        if (data == nullptr)
            return nullptr;
        entry = new CacheEntry();
        entry->mpData = data;
        ++mCacheCount;
    } else {
        // The least recently used entry gives up its block.
        entry = mpOldest;
        UnlinkCacheEntry(entry);
        if (entry->mBlock >= 0)
            mBlockEntries[static_cast<size_t>(entry->mBlock)] = nullptr;
    }
    LinkNewest(entry);
    entry->mBlock = block;
    mBlockEntries[static_cast<size_t>(block)] = entry;
    return entry;
}

int64_t QVArchive::BlockFilePosition(int32_t block) const {
    return static_cast<int64_t>(mDataStart) + mBlockStarts[static_cast<size_t>(block)];
}

// --- Positioning ------------------------------------------------------------------------------

int64_t QVArchive::SeekData(int64_t position, int origin, const String &) {
    PlatformCriticalSectionLock lock(mLock);
    if (mDataMode == 2) {
        if (origin == FileInterface::eSeekBegin)
            mReadPosition = position;
        return mReadPosition;
    }
    if (mpDataFile == nullptr || position < INT32_MIN || position > INT32_MAX)
        return -1;
    return mpDataFile->Seek(static_cast<int32_t>(position), origin);
}

bool QVArchive::PrefetchData(int32_t position, int32_t length, int32_t value) {
    PlatformCriticalSectionLock lock(mLock);
    if (mpDataFile == nullptr)
        return false;
    if (mDataMode == 2) {
        const int64_t block = (static_cast<int64_t>(position) - mDataStart) / (static_cast<int64_t>(mBlockSizeKB) * 1024);
        if (block < 0 || block >= static_cast<int64_t>(mBlockSizes.size()))
            return false;
        return mpDataFile->Prefetch(static_cast<int32_t>(BlockFilePosition(static_cast<int32_t>(block))), length, value);
    }
    return mpDataFile->Prefetch(position, length, value);
}

// --- Reading ----------------------------------------------------------------------------------

uint32_t QVArchive::ReadData(void *buffer, uint32_t n) {
    PlatformCriticalSectionLock archiveLock(mLock);
    if (mDataMode != 2) {
        if (mpDataFile == nullptr || buffer == nullptr)
            return 0;
        ++mDataFileReads;
        return mpDataFile->Read(buffer, n);
    }

    if (mpJobSet == nullptr || mpDataFile == nullptr || buffer == nullptr)
        return 0;
    const int64_t blockSize = static_cast<int64_t>(mBlockSizeKB) * 1024;
    const int64_t p = static_cast<int64_t>(mReadPosition) - mDataStart;
    const int64_t streamLength = static_cast<int64_t>(mBlockSizes.size()) * blockSize;
    // Every read waits for its own jobs, so nothing is pending here.
    if (n == 0 || p < 0 || p + n > streamLength)
        return 0;
    int32_t block = static_cast<int32_t>(p / blockSize);
    int64_t o = p - block * blockSize;
    const uint32_t B = static_cast<uint32_t>(blockSize);
    const uint32_t firstPart = static_cast<uint32_t>(blockSize - o) < n ? static_cast<uint32_t>(blockSize - o) : n;

    // Hot path: a small read inside a cached block (a serialiser reading a few bytes at a time)
    // is one copy under the archive's own section; no file access, no staging, no job round.
    if (firstPart == n) {
        if (CacheEntry *entry = mBlockEntries[static_cast<size_t>(block)]) {
            std::memcpy(buffer, entry->mpData + o, n);
            if (entry != mpNewest) {
                UnlinkCacheEntry(entry);
                LinkNewest(entry);
            }
            mReadPosition += n;
            return n;
        }
    }

    PlatformCriticalSectionLock blockLock(archive_internal::BlockLock());
    uint8_t *staging = gpStagingBuffer;
    if (staging == nullptr)
        return 0;
    const int32_t blockCount = 1 + static_cast<int32_t>((static_cast<uint64_t>(n) - firstPart + B - 1) / B);
    mpJobSet->Reset(blockCount);

    // One record per queued job: what it writes into and how much it produced. Sized up front
    // so the addresses handed to the jobs never move; short reads use the inline records.
    struct Job {
        CacheEntry *mpEntry;
        int32_t mBlock;
        uint32_t mProduced;
    };
    Job inlineJobs[4];
    std::unique_ptr<Job[]> heapJobs;
    Job *jobs = inlineJobs;
    if (blockCount > 4) {
        heapJobs.reset(new Job[static_cast<size_t>(blockCount)]);
        jobs = heapJobs.get();
    }
    int32_t jobCount = 0;

    struct PartCopy {
        CacheEntry *mpEntry = nullptr;
        uint32_t mFrom = 0;
        uint32_t mCount = 0;
        uint8_t *mpTo = nullptr;
    };
    PartCopy head, tail;
    bool filePositioned = false;
    uint32_t staged = 0;
    // Blocks before groupEnd are in the staging buffer already; the next one starts at groupCursor.
    int32_t groupEnd = block;
    uint32_t groupCursor = 0;
    const int32_t lastBlock = static_cast<int32_t>((p + n - 1) / blockSize);
    uint32_t remaining = n;
    uint8_t *destination = static_cast<uint8_t *>(buffer);
    bool failed = false;

    while (remaining > 0) {
        const uint32_t stored = static_cast<uint32_t>(mBlockSizes[static_cast<size_t>(block)]);
        const uint32_t inBlock = static_cast<uint32_t>(B - o) < remaining ? static_cast<uint32_t>(B - o) : remaining;
        if (CacheEntry *entry = mBlockEntries[static_cast<size_t>(block)]) {
            std::memcpy(destination, entry->mpData + o, inBlock);
            destination += inBlock;
            remaining -= inBlock;
            // Keep the file at the next block when a later block must come from it.
            if (remaining > 0 && filePositioned)
                mpDataFile->Seek(static_cast<int32_t>(stored), FileInterface::eSeekCurrent);
            UnlinkCacheEntry(entry);
            LinkNewest(entry);
            mpJobSet->RunInline();
        } else {
            if (!filePositioned) {
                const int64_t at = BlockFilePosition(block);
                if (mpDataFile->Seek(static_cast<int32_t>(at), FileInterface::eSeekBegin) != at) {
                    failed = true;
                    break;
                }
                int64_t ahead = 0;
                for (int32_t b = block; b < static_cast<int32_t>(mBlockSizes.size()) && b <= block + static_cast<int32_t>(remaining / B); ++b)
                    ahead += mBlockSizes[static_cast<size_t>(b)];
                mpDataFile->Prefetch(static_cast<int32_t>(at), static_cast<int32_t>(ahead > kPrefetchMinimum ? ahead : kPrefetchMinimum), 1000);
                filePositioned = true;
            }
            if (block >= groupEnd) {
                // The stored bytes of this block and of the uncached blocks after it that the
                // read needs go into the staging buffer with one file read (at most 256 KiB, so
                // the workers start early).
                if (staged + stored > static_cast<uint32_t>(kStagingBufferSize)) {
                    // The staging buffer is full: its blocks must be inflated before it is reused.
                    if (!mpJobSet->Wait()) {
                        failed = true;
                        break;
                    }
                    staged = 0;
                }
                uint32_t total = stored;
                int32_t end = block + 1;
                while (end <= lastBlock && mBlockEntries[static_cast<size_t>(end)] == nullptr) {
                    const uint32_t next = static_cast<uint32_t>(mBlockSizes[static_cast<size_t>(end)]);
                    if (total + next > kGroupBytes || staged + total + next > static_cast<uint32_t>(kStagingBufferSize))
                        break;
                    total += next;
                    ++end;
                }
                ++mDataFileReads;
                const uint32_t got = mpDataFile->Read(staging + staged, total);
                if (got != total) {
                    PlatformDebugOutput::Printf("Failed to read from archive data file. Expecting %d bytes, got %d bytes",
                                                static_cast<int>(total), static_cast<int>(got));
                    FileSysLog(0, nullptr, "QVArchive::ReadData: \"" + mName + String("\" ends before block ") + String::FromInt(block) + ".\n");
                    failed = true;
                    break;
                }
                groupCursor = staged;
                staged += total;
                groupEnd = end;
            }
            uint8_t *source = staging + groupCursor;
            groupCursor += stored;
            if (mbEncrypted)
                mCipher.DecryptBuffer(source, Blowfish::WholeBlockBytes(stored));
            if (stored >= B) {
                // Stored raw: copied, never cached.
                std::memcpy(destination, source + o, inBlock);
                destination += inBlock;
                remaining -= inBlock;
                mpJobSet->RunInline();
            } else if (o == 0 && remaining >= B) {
                Job &job = jobs[static_cast<size_t>(jobCount++)];
                job = Job{nullptr, block, 0};
                mpJobSet->AddJob(source, stored, destination, B, &job.mProduced);
                destination += B;
                remaining -= B;
            } else {
                CacheEntry *entry = TakeCacheEntry(block);
                if (entry == nullptr) {
                    failed = true;
                    break;
                }
                Job &job = jobs[static_cast<size_t>(jobCount++)];
                job = Job{entry, block, 0};
                mpJobSet->AddJob(source, stored, entry->mpData, B, &job.mProduced);
                PartCopy &copy = o > 0 ? head : tail;
                copy = PartCopy{entry, static_cast<uint32_t>(o), inBlock, destination};
                destination += inBlock;
                remaining -= inBlock;
            }
        }
        ++block;
        o = 0;
    }

    // Always wait: the jobs write into the caller's buffer and the cache entries. A job set
    // that reports a stream not ending in its block cannot say which one: then every entry this
    // read filled is suspect and dropped, like each block that did not give exactly B bytes.
    const bool allEnded = mpJobSet->Wait();
    bool reported = false;
    for (int32_t i = 0; i < jobCount; ++i) {
        const Job &job = jobs[static_cast<size_t>(i)];
        const bool whole = job.mProduced == B;
        if (whole && allEnded)
            continue;
        if (!whole && !reported) {
            FileSysLog(0, nullptr, String("QVArchive::ReadData: block ") + String::FromInt(job.mBlock) + " of \"" + mName +
                                       String("\" does not inflate to ") + String::FromUnsigned(B) + " bytes.\n");
            reported = true;
        }
        failed = true;
        if (job.mpEntry != nullptr && mBlockEntries[static_cast<size_t>(job.mBlock)] == job.mpEntry)
            DropCacheEntry(job.mpEntry);
    }
    if (!allEnded && !reported)
        FileSysLog(0, nullptr, "QVArchive::ReadData: a block of \"" + mName + "\" is damaged.\n");
    failed = failed || !allEnded;
    if (failed)
        return 0;
    if (head.mpEntry != nullptr)
        std::memcpy(head.mpTo, head.mpEntry->mpData + head.mFrom, head.mCount);
    if (tail.mpEntry != nullptr)
        std::memcpy(tail.mpTo, tail.mpEntry->mpData, tail.mCount);
    mReadPosition += n;
    return n;
}
