// Building archives from a queue of files, removing and replacing files, rebuilding, and the
// rewrite every one of them ends in.
//
// Every rewrite produces the new data section in a temporary file of the Tool root, then
// writes header, data and (for the user archive) padding to a temporary file beside the
// archive, syncs it and renames it over the archive. Until the rename the old archive is
// untouched; when anything fails the in-memory tables are put back as they were, so the
// mounted archive keeps answering from the file it still has.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Core/File/FileInterface.h"
#include "Core/File/FileScratch.h"
#include "Resource/Archive/ArchiveInternal.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/FileSystemLog.h"

namespace {

// The buffer size for every copy loop here, 262144 bytes, so a file of any length moves through
// one fixed piece of memory. The zero padding in WriteArchive is written in the same steps.
constexpr uint32_t kChunkSize = 0x40000;

String LowerBuildName(const String &text) {
    String lower(text);
    lower.ToLower();
    return lower;
}

// Empty when there is no file system; QueueFile then leaves folder paths whole.
String BuildGameDataRootName() {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    return fileSystem != nullptr ? fileSystem->GetRootDirectoryName(FileSysBase::eRootGameData) : String();
}

void Progress(QVArchive::ProgressCallback progress, float fraction) {
    if (progress != nullptr)
        progress(fraction);
}

// Several callers pass the null pointer of a failed open, so null must stay acceptable here.
void CloseAny(FileInterface *file) { archive_internal::CloseFile(file); }

// Files of the Tool root: where the temporary data sections are made.
Ptr<FileSys_Directory> ToolRoot() {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    return fileSystem != nullptr ? fileSystem->GetRootDirectory(FileSysBase::eRootTool) : nullptr;
}

// Logs both ways it can fail, so callers only test for null and return. A file written through one
// handle is closed and opened again under the same name to be read.
FileInterface *OpenToolFile(const char *name, int mode) {
    Ptr<FileSys_Directory> tool = ToolRoot();
    if (tool == nullptr) {
        FileSysLog(0, nullptr, String("QVArchive: no Tool directory for \"") + name + "\".\n");
        return nullptr;
    }
    FileInterface *file = tool->OpenFile(name, mode);
    if (file == nullptr) {
        FileSysLog(0, nullptr, String("QVArchive: Unable to open \"") + name + "\" in the Tool directory.\n");
        return nullptr;
    }
    file->SetDirectory(tool.get());
    return file;
}

// Called after success and failure alike, and by Rebuild even for a name it may not have created.
// Without a Tool directory it does nothing.
void DeleteToolFile(const char *name) {
    if (Ptr<FileSys_Directory> tool = ToolRoot())
        tool->DeleteFile(name);
}

// Copies count bytes in chunks; false when the source ends early or the target takes less.
bool CopyBytes(FileInterface *from, FileInterface *to, int64_t count, uint8_t *chunk) {
    // A count of zero or less copies nothing and counts as success, so a file or gap of no bytes
    // needs no special case. For 600000 bytes the reads ask for 262144, 262144 and 75712.
    while (count > 0) {
        const uint32_t want = count < kChunkSize ? static_cast<uint32_t>(count) : kChunkSize;
        const uint32_t got = from->Read(chunk, want);
        if (got == 0 || to->Write(chunk, got) != got)
            return false;
        // Subtracts what was read, not what was asked for, so a short read just leads to another
        // turn of the loop; only a read of nothing is an error.
        count -= got;
    }
    return true;
}

// A source named by its path: its own folder, or the search list for a bare name.
FileInterface *OpenSource(const String &path) {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem == nullptr)
        return nullptr;
    if (path.HasPath()) {
        Ptr<FileSys_Directory> folder = fileSystem->FindDirectory(path.Directory());
        if (folder == nullptr)
            return nullptr;
        FileInterface *file = folder->OpenFile(path.FileName(), FileInterface::eModeRead);
        if (file != nullptr)
            file->SetDirectory(folder.get());
        return file;
    }
    return fileSystem->OpenFile(path, FileInterface::eModeRead, 1);
}

// Holds an archive disabled in the file system for the length of a rewrite.
class DisabledWhileRewriting {
public:
    // Created after the early refusals of RemoveFile and UpdateFiles, so those returns never touch
    // the disabled state.
    explicit DisabledWhileRewriting(FileSys_Directory &directory) : mDirectory(directory) {
        mDirectory.SetDisabled(true, true, String());
    }
    // Runs on every way out of the enclosing method. It enables the archive without regard to its
    // earlier state, so one that was already disabled comes out enabled.
    ~DisabledWhileRewriting() { mDirectory.SetDisabled(false, true, String()); }
    // A copy would enable the archive when it died, while the rewrite was still going on.
    DisabledWhileRewriting(const DisabledWhileRewriting &) = delete;
    DisabledWhileRewriting &operator=(const DisabledWhileRewriting &) = delete;

private:
    FileSys_Directory &mDirectory;
};

} // namespace

// --- Queue ------------------------------------------------------------------------------------

bool QVArchive::QueueFile(const String &name, const String &folder, bool allowDuplicate) {
    PlatformCriticalSectionLock lock(mLock);
    if (!allowDuplicate && mQueuedNames.Contains(name))
        return false;
    // The folder is kept relative to the game data root: with a root of "data/", "Data/Maps" is
    // recorded as "maps". Both sides are lower-cased first, so case does not hinder the match, and
    // the first occurrence is cut out wherever it stands in the path.
    String path = LowerBuildName(folder);
    const String root = LowerBuildName(BuildGameDataRootName());
    const size_t at = root.empty() ? String::npos : path.find(root);
    if (at != String::npos)
        path.erase(at, root.size());
    // Found by a map: a game of thousands of folders queues each many times.
    int32_t index = static_cast<int32_t>(mQueueFolders.size());
    // The map's value is the folder's position in mQueueFolders. With three folders held, a new
    // one is inserted as 3 and pushed to position 3; for a known one the insert is refused and its
    // old position is looked up instead.
    if (mQueueFolderIndex.Insert(path, index).second)
        mQueueFolders.push_back(path);
    else
        index = *mQueueFolderIndex.GetValue(path);
    mQueuedNames.Insert(name);
    // The null file tells AddQueuedFile to open the file by its name when the archive is built, so
    // it must still exist at that time.
    mQueue.push_back(QueueRecord{name, index, nullptr});
    return true;
}

// Queues a file the caller already has open. Only the pointer is kept and nothing here closes it,
// so the caller must keep the file open until the queue has been worked through, and close it
// afterwards.
bool QVArchive::QueueOpenFile(FileInterface *file, bool allowDuplicate) {
    if (file == nullptr)
        return false;
    PlatformCriticalSectionLock lock(mLock);
    const String name = file->GetName();
    if (!allowDuplicate && mQueuedNames.Contains(name))
        return false;
    mQueuedNames.Insert(name);
    // Index -1 means no folder: AddQueuedFile then adds nothing to mFolders for this file.
    mQueue.push_back(QueueRecord{name, -1, file});
    return true;
}

// Appends one file's bytes to the data being built and enters it in the table. A false result
// means this file was left out; AddAllQueuedFiles carries on with the next one.
bool QVArchive::AddQueuedFile(FileInterface *out, const QueueRecord &record, uint8_t *chunk) {
    const String name = LowerBuildName(record.mName);
    const String bare = name.FileName();
    FileInterface *source = record.mpFile;
    bool openedHere = false;
    if (source == nullptr) {
        // The folder comes from the record's own name, not from mQueueFolders, whose paths have
        // lost the root and serve only as the archive's folder list.
        const String folder = name.Directory();
        FileSysBase *fileSystem = FileSysBase::GetInstance();
        Ptr<FileSys_Directory> directory = fileSystem != nullptr ? fileSystem->FindDirectory(folder) : nullptr;
        if (directory == nullptr) {
            FileSysLog(0, nullptr, String("QVArchive::AddQueuedFile") + ": Unable to find directory \"" + folder + "\"\n");
            return false;
        }
        source = directory->OpenFile(bare, FileInterface::eModeRead);
        if (source == nullptr) {
            // The record is skipped: an entry without its bytes would have no place in the data.
            FileSysLog(0, nullptr, String("QVArchive::AddQueuedFile") + ": Unable to open \"" + name + "\"\n");
            return false;
        }
        source->SetDirectory(directory.get());
        openedHere = true;
    }
    const int32_t size = source->GetSize();
    // Taken before the copy, since it becomes the entry's offset. With 1000 bytes already written,
    // a file of 300 bytes is entered as offset 1000, size 300, and the next one starts at 1300.
    // After a broken copy the next offset is still right, because it is read from the position and
    // not summed from sizes.
    const int32_t offset = out->GetPosition();
    // A file queued open may stand at any position; the copy must begin at its first byte.
    source->Seek(0, FileInterface::eSeekBegin);
    const bool copied = size >= 0 && CopyBytes(source, out, size, chunk);
    if (copied) {
        // The entry is made only after all bytes are in place, so the table never names a file
        // that was cut short. `bare` ends with this call, so the entry gets its name from OwnName.
        InsertEntry(OwnName(bare), FileInfo{offset, size, 0});
        FileSysLog(1, nullptr, "Added: \"" + bare + "\" to archive.\n");
    } else {
        FileSysLog(0, nullptr, String("QVArchive::AddQueuedFile") + ": \"" + name + "\" could not be copied whole; it is left out.\n");
    }
    if (openedHere)
        CloseAny(source);
    // A folder enters the archive's list only once a file from it was copied, so a folder whose
    // files all failed leaves no trace.
    if (copied && record.mFolderIndex >= 0)
        mFolders.Insert(mQueueFolders[static_cast<size_t>(record.mFolderIndex)]);
    return copied;
}

// Works through the queue and empties it, whether or not the result is good; only when the
// temporary file of mode 2 cannot be opened does the queue stay as it was. Files that are skipped
// do not make the result false.
bool QVArchive::AddAllQueuedFiles(FileInterface *out, ProgressCallback progress) {
    PlatformCriticalSectionLock lock(mLock);
    FileInterface *target = out;
    // Mode 2 gathers the plain bytes in a file of their own first, because blocks are cut across
    // file borders. The offsets entered in the table are therefore positions in the uncompressed
    // data.
    if (mDataMode == 2) {
        target = OpenToolFile("uncompress_data.temp", FileInterface::eModeWrite);
        if (target == nullptr)
            return false;
    }
    // At least 1, so the division below has no zero divisor.
    const float total = static_cast<float>(mQueuedNames.GetSize() > 0 ? mQueuedNames.GetSize() : 1);
    int number = 0;
    bool ok = true;
    {
        // One chunk for every copy: a game's files are many and mostly small.
        FileScratchArea chunk(kChunkSize);
        ok = chunk.Data() != nullptr;
        for (size_t i = 0; ok && i < mQueue.size(); ++i) {
            Progress(progress, static_cast<float>(++number) / total);
            if (mDataMode == 1 || mDataMode == 2)
                AddQueuedFile(target, mQueue[i], chunk.Data());
        }
    }
    if (mDataMode == 2) {
        // Closed before it is opened again for reading, so that everything written is there to be
        // compressed.
        CloseAny(target);
        FileInterface *plain = ok ? OpenToolFile("uncompress_data.temp", FileInterface::eModeRead) : nullptr;
        ok = plain != nullptr && CompressBlocks(out, plain, progress);
        CloseAny(plain);
        DeleteToolFile("uncompress_data.temp");
    }
    // These go together: the records and the map both hold positions in mQueueFolders, and would
    // point at wrong folders if it were cleared alone.
    mQueuedNames.Clear();
    mQueueFolders.clear();
    mQueueFolderIndex.Clear();
    mQueue.clear();
    return ok;
}

// Cuts the input into blocks of equal plain size, packs each by itself and notes its stored size
// in mBlockSizes. With 1 KB blocks, 2500 bytes give three: 1024, 1024, and 452 followed by 572
// zero bytes.
bool QVArchive::CompressBlocks(FileInterface *out, FileInterface *in, ProgressCallback progress) {
    if (mBlockSizeKB < 1 || mBlockSizeKB > kMaxBlockSizeKB)
        return false;
    const uint32_t B = static_cast<uint32_t>(mBlockSizeKB) * 1024;
    std::vector<uint8_t, StdAllocator<uint8_t>> plain(B), deflated(B);
    // The old sizes are lost from here on, even if a later step fails, so a caller that wants them
    // back must take its snapshot before calling, as Rebuild does.
    mBlockSizes.clear();
    const int64_t total = in->GetSize();
    int64_t remaining = total;
    in->Seek(0, FileInterface::eSeekBegin);
    while (remaining > 0) {
        Progress(progress, static_cast<float>(total - remaining) / static_cast<float>(total));
        const uint32_t want = remaining < B ? static_cast<uint32_t>(remaining) : B;
        const uint32_t got = in->Read(plain.data(), want);
        if (got == 0)
            return false;
        // The last block is filled up with zero bytes before it is compressed.
        std::memset(plain.data() + got, 0, B - got);
        const int64_t size = archive_internal::DeflateRaw(plain.data(), B, deflated.data(), B);
        uint8_t *stored = deflated.data();
        // A negative result becomes a huge number here, but the test below replaces it before it
        // is used.
        uint32_t storedSize = static_cast<uint32_t>(size);
        // A block that did not shrink is stored plain. A deflated block is kept only when smaller
        // than B, so a stored size of exactly B always means plain bytes.
        if (size < 0 || size >= B) {
            stored = plain.data();
            storedSize = B;
        }
        // Encrypted after deflating, because encrypted bytes hardly compress. It works in place on
        // whichever buffer was chosen and leaves the stored size as it is.
        if (mbEncrypted)
            mCipher.EncryptBuffer(stored, Blowfish::WholeBlockBytes(storedSize));
        if (out->Write(stored, storedSize) != storedSize)
            return false;
        // Pushed in the order the blocks are written, so entry n belongs to block n.
        mBlockSizes.push_back(static_cast<int32_t>(storedSize));
        remaining -= got;
    }
    return true;
}

// Copies the queued files into "data.temp", then has WriteArchive make the archive from it. mLock
// is taken again by both methods it calls, so it has to be a lock the same thread may enter twice.
// If the limits are passed or "data.temp" cannot be opened, the queue is still whole.
bool QVArchive::BuildFromQueue(ProgressCallback progress) {
    PlatformCriticalSectionLock lock(mLock);
    // A directory past the limits is refused before any file is copied, counted as if every
    // queued file is added and no folder path loses the game data root (the header's writer
    // counts exactly, and refuses it too, for every writer).
    {
        DirectorySize size;
        for (const String &folder : mFolders)
            size.AddFolder(folder.size());
        // Folders the archive already lists were counted in the loop above and must not be counted
        // again.
        for (const String &folder : mQueueFolders)
            if (!mFolders.Contains(folder))
                size.AddFolder(folder.size());
        for (const FileEntry &entry : mFiles)
            size.AddFile(entry.mNameLength);
        for (const QueueRecord &record : mQueue)
            size.AddFile(record.mName.FileName().size()); // lower-casing keeps the length
        const String pastLimits = size.PastLimits();
        if (!pastLimits.empty()) {
            FileSysLog(0, nullptr, "QVArchive::BuildFromQueue: \"" + mName + "\" is not built: " + pastLimits + ".\n");
            return false;
        }
    }
    // In mode 2 this file receives the compressed blocks while "uncompress_data.temp" holds the
    // plain bytes; both are open at once, so their names must differ.
    FileInterface *data = OpenToolFile("data.temp", FileInterface::eModeWrite);
    if (data == nullptr)
        return false;
    bool ok = AddAllQueuedFiles(data, progress);
    CloseAny(data);
    data = ok ? OpenToolFile("data.temp", FileInterface::eModeRead) : nullptr;
    ok = data != nullptr && WriteArchive(data, progress);
    CloseAny(data);
    DeleteToolFile("data.temp");
    return ok;
}

// --- The rewrite ------------------------------------------------------------------------------

bool QVArchive::WriteArchive(FileInterface *data, ProgressCallback progress) {
    PlatformCriticalSectionLock lock(mLock);
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem == nullptr || data == nullptr)
        return false;
    const String bare = mName.FileName();
    // Only the file name decides, whatever folder the archive is in; it selects the padding below.
    const bool isUserArchive = bare == "user.qvarch";
    // Handed to Replace, which passes it the new file to fill. Returning false at any point gives
    // up the replacement.
    auto write = [&](FileInterface *out) -> bool {
        // Changed before success is certain, which is one reason callers need a snapshot. It takes
        // the real length of the new data, and the copy loop below is bounded by it.
        mDataSize = data->GetSize();
        if (!WriteHeader(out))
            return false;
        FileScratchArea chunk(kChunkSize);
        if (chunk.Data() == nullptr)
            return false;
        data->Seek(0, FileInterface::eSeekBegin);
        int64_t remaining = mDataSize;
        while (remaining > 0) {
            const uint32_t want = remaining < kChunkSize ? static_cast<uint32_t>(remaining) : kChunkSize;
            const uint32_t got = data->Read(chunk.Data(), want);
            if (got == 0 || out->Write(chunk.Data(), got) != got)
                return false;
            remaining -= got;
            // The loop is not entered for empty data, so mDataSize is above zero here. The last
            // turn reports 1.
            Progress(progress, 1.0f - static_cast<float>(remaining) / static_cast<float>(mDataSize));
        }
        if (isUserArchive && sSaveGameSize > 0) {
            // Buffered bytes are written out first, so that the size asked for next includes them.
            out->Flush();
            const int64_t size = out->GetSize();
            const int64_t pad = static_cast<int64_t>(sSaveGameSize) - size;
            // Being too big is only logged and the archive is still replaced, without padding.
            // With a pad size of 1000000 and a file of 400000 bytes, 600000 zero bytes follow.
            if (pad < 0) {
                FileSysLog(0, nullptr, "******** Archive is bigger than pad size!\n");
            } else if (pad > 0) {
                out->Seek(0, FileInterface::eSeekEnd);
                // The chunk still holds bytes of the archive's data from the copy above.
                std::memset(chunk.Data(), 0, kChunkSize);
                for (int64_t left = pad; left > 0;) {
                    const uint32_t n = left < kChunkSize ? static_cast<uint32_t>(left) : kChunkSize;
                    if (out->Write(chunk.Data(), n) != n)
                        return false;
                    left -= n;
                }
            }
        }
        // On disk before the rename makes it the archive.
        out->Flush();
        return true;
    };
    const FileStore::ReplaceResult result = fileSystem->Replace(mName.Directory(), bare, bare + ".new", write);
    if (result != FileStore::eReplaced) {
        FileSysLog(0, nullptr, "QVArchive::WriteArchive: Unable to write \"" + mName + "\"; the archive is unchanged.\n");
        return false;
    }
    // The new file replaces the one the archive read from; blocks cached from the old data
    // must never answer a read again.
    CloseDataFile();
    ReleaseCache();
    mpDataFile = OpenArchiveFile(mName, FileInterface::eModeRead);
    mbValid = mpDataFile != nullptr;
    // What was just written is what the archive holds now.
    mbUnreadable = !mbValid;
    // Reading starts over at the new data: mDataStart may have moved with the size of the header.
    mReadPosition = mDataStart;
    // Block reading depends on mBlockSizes, which the new data may have changed.
    if (mDataMode == 2)
        PrepareBlockReading();
    return mbValid;
}

// A copy of the tables that a rewrite changes before it knows whether it will succeed. It has to
// be taken before the first of those changes.
QVArchive::TableSnapshot QVArchive::Snapshot() const { return TableSnapshot{mFiles, mBlockSizes, mDataStart, mDataSize}; }

// Swaps instead of copying: the failed tables move into the caller's snapshot and die with it.
void QVArchive::Restore(TableSnapshot &&snapshot) {
    mFiles.swap(snapshot.mFiles);
    mBlockSizes.swap(snapshot.mBlockSizes);
    mDataStart = snapshot.mDataStart;
    mDataSize = snapshot.mDataSize;
    if (mDataMode == 2)
        PrepareBlockReading();
}

// --- Removing, updating and rebuilding ----------------------------------------------------------

bool QVArchive::RemoveFile(const String &name) {
    PlatformCriticalSectionLock lock(mLock);
    // mFiles.size() stands for "not found". If a name occurs more than once, only the first entry
    // is removed.
    const size_t index = FirstIndexOf(name.c_str());
    if (index == mFiles.size())
        return false;
    if (mDataMode == 2) {
        // Plain offsets do not address compressed blocks.
        FileSysLog(0, nullptr, "QVArchive::RemoveFile: \"" + mName + "\" stores compressed blocks; rebuild it without \"" + name + "\".\n");
        return false;
    }
    if (mpDataFile == nullptr)
        return false;
    DisabledWhileRewriting disabled(*this);
    FileInterface *temp = OpenToolFile("temp.data", FileInterface::eModeWrite);
    if (temp == nullptr)
        return false;
    // A copy, because the entry is erased before its offset and size are last used.
    const FileInfo removed = mFiles[index].mInfo;
    FileScratchArea chunk(kChunkSize);
    bool ok = chunk.Data() != nullptr && mpDataFile->Seek(mDataStart, FileInterface::eSeekBegin) == mDataStart &&
              CopyBytes(mpDataFile, temp, removed.mOffset, chunk.Data());
    // The removed bytes are stepped over. With data starting at 100 and 200 bytes long, removing
    // offset 50, size 30 copies 50 bytes from 100, then 120 bytes from 180, which leaves 170.
    const int32_t after = mDataStart + removed.mOffset + removed.mSize;
    ok = ok && mpDataFile->Seek(after, FileInterface::eSeekBegin) == after &&
         CopyBytes(mpDataFile, temp, static_cast<int64_t>(mDataSize) - removed.mOffset - removed.mSize, chunk.Data());
    CloseAny(temp);
    TableSnapshot snapshot = Snapshot();
    if (ok) {
        mFiles.erase(mFiles.begin() + static_cast<std::ptrdiff_t>(index));
        mDataSize -= removed.mSize;
        // Entries behind the gap move forward by its length: in that example offset 80 becomes 50.
        // Those at the same offset as the removed one, or before it, stay where they are.
        for (FileEntry &entry : mFiles)
            if (entry.mInfo.mOffset > removed.mOffset)
                entry.mInfo.mOffset -= removed.mSize;
        FileInterface *data = OpenToolFile("temp.data", FileInterface::eModeRead);
        ok = data != nullptr && WriteArchive(data, nullptr);
        CloseAny(data);
    } else {
        FileSysLog(0, nullptr, "QVArchive::RemoveFile: the data of \"" + mName + "\" could not be read whole.\n");
    }
    if (!ok)
        Restore(std::move(snapshot));
    DeleteToolFile("temp.data");
    return ok;
}

// The map leads from a source path to the name in the archive. A name already present is replaced
// where it stands, a new one is appended. All sources are opened before anything is written, so
// one missing file stops the update with no table changed.
bool QVArchive::UpdateFiles(Map<String, String> sources) {
    PlatformCriticalSectionLock lock(mLock);
    if (mDataMode == 2) {
        FileSysLog(0, nullptr, "QVArchive::UpdateFiles: \"" + mName + "\" stores compressed blocks; rebuild it instead.\n");
        return false;
    }
    // mOld and mChange mean something only when mbReplaces is set; mChange is new size minus old,
    // so growing from 100 to 130 gives 30.
    struct Source {
        String mPath;
        String mName;
        FileInterface *mpFile;
        int32_t mSize;
        bool mbReplaces;
        FileInfo mOld;
        int32_t mChange;
    };
    std::vector<Source, StdAllocator<Source>> list;
    // Also empties the list, after which the pointers in `replaced` are dead, so it comes last.
    auto closeAll = [&list]() {
        for (Source &source : list)
            CloseAny(source.mpFile);
        list.clear();
    };
    Set<String> named;
    for (const auto &pair : sources) {
        // Any folder in the given name is dropped and the rest lower-cased, as AddQueuedFile does,
        // so the lookup meets names of the same form.
        const String name = LowerBuildName(pair.second).FileName();
        if (!named.Insert(name)) {
            FileSysLog(0, nullptr, "QVArchive::UpdateFiles: \"" + name + "\" is named twice; \"" + pair.first + "\" is left out.\n");
            continue;
        }
        FileInterface *file = OpenSource(pair.first);
        if (file == nullptr) {
            FileSysLog(0, nullptr, "QVArchive::UpdateFiles: Unable to open \"" + pair.first + "\"; \"" + mName + "\" is unchanged.\n");
            closeAll();
            return false;
        }
        Source source{pair.first, name, file, file->GetSize(), false, FileInfo{}, 0};
        const size_t index = FirstIndexOf(name.c_str());
        if (index != mFiles.size()) {
            source.mbReplaces = true;
            source.mOld = mFiles[index].mInfo;
            source.mChange = source.mSize - source.mOld.mSize;
        }
        list.push_back(source);
    }
    if (mpDataFile == nullptr) {
        closeAll();
        return false;
    }
    DisabledWhileRewriting disabled(*this);
    FileInterface *temp = OpenToolFile("temp.data", FileInterface::eModeWrite);
    if (temp == nullptr) {
        closeAll();
        return false;
    }
    // Points into `list`, which must not grow or shrink while these pointers are in use.
    std::vector<Source *, StdAllocator<Source *>> replaced;
    for (Source &source : list)
        if (source.mbReplaces)
            replaced.push_back(&source);
    // By old offset, because the old data is passed once from front to back.
    std::stable_sort(replaced.begin(), replaced.end(),
                     [](const Source *a, const Source *b) { return a->mOld.mOffset < b->mOld.mOffset; });

    FileScratchArea chunk(kChunkSize);
    bool ok = chunk.Data() != nullptr;
    // How far into the old data section the copy has come, counting replaced bytes that were
    // skipped. Take 100 old bytes, with offset 20 going from size 10 to 15 and offset 60 from size
    // 5 to 2: 20 old bytes, 15 new, 30 old, 2 new and 35 old are written, 102 in all.
    int64_t copied = 0;
    for (Source *source : replaced) {
        if (!ok)
            break;
        const int64_t before = source->mOld.mOffset - copied;
        if (before > 0)
            ok = mpDataFile->Seek(static_cast<int32_t>(mDataStart + copied), FileInterface::eSeekBegin) == mDataStart + copied &&
                 CopyBytes(mpDataFile, temp, before, chunk.Data());
        // Never moves backwards, even when old ranges overlap; otherwise bytes already passed
        // would be copied again.
        copied = std::max<int64_t>(copied, static_cast<int64_t>(source->mOld.mOffset) + source->mOld.mSize);
        source->mpFile->Seek(0, FileInterface::eSeekBegin);
        ok = ok && CopyBytes(source->mpFile, temp, source->mSize, chunk.Data());
    }
    if (ok && mDataSize > copied)
        ok = mpDataFile->Seek(static_cast<int32_t>(mDataStart + copied), FileInterface::eSeekBegin) == mDataStart + copied &&
             CopyBytes(mpDataFile, temp, mDataSize - copied, chunk.Data());

    TableSnapshot snapshot = Snapshot();
    if (ok) {
        // Only the replaced entry changes size; every entry stored after a replaced one moves by
        // that one's change.
        const size_t count = mFiles.size();
        std::vector<FileInfo, StdAllocator<FileInfo>> moved(count);
        for (size_t i = 0; i < count; ++i) {
            FileInfo info = mFiles[i].mInfo;
            int64_t shift = 0;
            // Compares old offsets only. In the example above, the entry at 20 stays, the one at
            // 60 moves by 5 to 65, and one at 70 moves by 5 - 3 to 72.
            for (const Source *source : replaced)
                if (source->mOld.mOffset < mFiles[i].mInfo.mOffset)
                    shift += source->mChange;
            info.mOffset = static_cast<int32_t>(info.mOffset + shift);
            moved[i] = info;
        }
        // Must come before new entries are inserted: the table still has its old order, so
        // FirstIndexOf finds the same entry as when the source was opened, and its index fits
        // `moved`.
        for (const Source *source : replaced) {
            const size_t index = FirstIndexOf(source->mName.c_str());
            moved[index].mSize = source->mSize;
        }
        for (size_t i = 0; i < count; ++i)
            mFiles[i].mInfo = moved[i];
        // New files go behind all the old data, so they shift nothing. The position in temp is
        // their offset, 102 for the first one in the example. After one failed copy the rest are
        // passed over.
        for (Source &source : list) {
            if (source.mbReplaces || !ok)
                continue;
            const int32_t offset = temp->GetPosition();
            source.mpFile->Seek(0, FileInterface::eSeekBegin);
            ok = CopyBytes(source.mpFile, temp, source.mSize, chunk.Data());
            if (ok)
                InsertEntry(OwnName(source.mName), FileInfo{offset, source.mSize, 0});
        }
    }
    CloseAny(temp);
    if (ok) {
        FileInterface *data = OpenToolFile("temp.data", FileInterface::eModeRead);
        ok = data != nullptr && WriteArchive(data, nullptr);
        CloseAny(data);
    } else {
        FileSysLog(0, nullptr, "QVArchive::UpdateFiles: a copy into \"temp.data\" failed; \"" + mName + "\" is unchanged.\n");
    }
    if (!ok)
        Restore(std::move(snapshot));
    DeleteToolFile("temp.data");
    closeAll();
    return ok;
}

// Writes all entries not named in leaveOut one after another into fresh data, which also drops
// bytes no entry refers to. It reads through SeekData and ReadData rather than from the file
// itself, and so also serves mode 2, which RemoveFile and UpdateFiles refuse. Both ways out leave
// the archive enabled, even if it was disabled before the call.
bool QVArchive::Rebuild(const Set<String> &leaveOut) {
    PlatformCriticalSectionLock lock(mLock);
    FileInterface *plain = OpenToolFile("uncompressed_temp.data", FileInterface::eModeWrite);
    if (plain == nullptr) {
        SetDisabled(false, true, String());
        return false;
    }
    // The new table is built aside, since mFiles is still needed to find the old bytes.
    std::vector<FileEntry, StdAllocator<FileEntry>> table;
    FileScratchArea chunk(kChunkSize);
    bool ok = chunk.Data() != nullptr;
    for (const FileEntry &entry : mFiles) {
        if (!ok)
            break;
        if (leaveOut.Contains(entry.mpName))
            continue;
        // The offset is plain's position before this file's bytes are written. Size, name and
        // reserved value carry over unchanged.
        table.push_back(
            FileEntry{entry.mpName, FileInfo{plain->GetPosition(), entry.mInfo.mSize, entry.mInfo.mReserved}, entry.mNameLength});
        const int32_t at = mDataStart + entry.mInfo.mOffset;
        ok = SeekData(at, FileInterface::eSeekBegin, String(entry.mpName)) == at;
        for (int64_t left = entry.mInfo.mSize; ok && left > 0;) {
            const uint32_t want = left < kChunkSize ? static_cast<uint32_t>(left) : kChunkSize;
            const uint32_t got = ReadData(chunk.Data(), want);
            // A read of nothing while bytes are still due fails the rebuild instead of looping
            // without end.
            ok = got > 0 && plain->Write(chunk.Data(), got) == got;
            left -= got;
        }
    }
    CloseAny(plain);
    // Late enough that all old data has been read, but before CompressBlocks clears mBlockSizes
    // and the table is swapped.
    TableSnapshot snapshot = Snapshot();
    const char *dataName = "uncompressed_temp.data";
    if (ok && mDataMode == 2) {
        FileInterface *compressed = OpenToolFile("compressed_temp.data", FileInterface::eModeWrite);
        FileInterface *in = OpenToolFile("uncompressed_temp.data", FileInterface::eModeRead);
        ok = compressed != nullptr && in != nullptr && CompressBlocks(compressed, in, nullptr);
        CloseAny(compressed);
        CloseAny(in);
        // In mode 2 the archive is made from the compressed file, while the table keeps its
        // offsets into the plain data.
        dataName = "compressed_temp.data";
    }
    if (ok) {
        mFiles.swap(table);
        FileInterface *data = OpenToolFile(dataName, FileInterface::eModeRead);
        ok = data != nullptr && WriteArchive(data, nullptr);
        CloseAny(data);
    }
    if (!ok) {
        FileSysLog(0, nullptr, "QVArchive::Rebuild: \"" + mName + "\" could not be rebuilt; it is unchanged.\n");
        Restore(std::move(snapshot));
    }
    DeleteToolFile("uncompressed_temp.data");
    DeleteToolFile("compressed_temp.data");
    SetDisabled(false, true, String());
    return ok;
}

// --- Reports ----------------------------------------------------------------------------------

void QVArchive::Dump() {
    std::vector<FileInfo, StdAllocator<FileInfo>> locations;
    for (const FileEntry &entry : mFiles)
        locations.push_back(entry.mInfo);
    // Sorting puts equal offsets side by side, which std::unique needs, and being stable it keeps
    // table order among them. Offsets 40, 0, 40 are listed as 0 and 40, with the size of the first
    // entry at 40.
    std::stable_sort(locations.begin(), locations.end(), [](const FileInfo &a, const FileInfo &b) { return a.mOffset < b.mOffset; });
    // One location per offset: the first entry found there.
    locations.erase(std::unique(locations.begin(), locations.end(),
                                [](const FileInfo &a, const FileInfo &b) { return a.mOffset == b.mOffset; }),
                    locations.end());
    FileSysLog(0, nullptr, "ARCHIVE DUMP\n");
    for (const FileInfo &location : locations) {
        FileSysLog(0, nullptr, String("offset: ") + String::FromInt(location.mOffset) + "\n");
        FileSysLog(0, nullptr, String("size: ") + String::FromInt(location.mSize) + "\n");
    }
    // The length of the whole data section, which need not equal the sum of the sizes listed:
    // entries sharing an offset show once, and in mode 2 the section holds compressed blocks.
    FileSysLog(0, nullptr, String("Total DataSize = ") + String::FromInt(mDataSize) + "\n");
}

// Goes through the linked list of archives and closes the data file of each whose name contains
// "user.qvarch" in any case. mpDataFile itself stays set, so a test for null does not show that
// the file was closed.
void QVArchive::CloseUserArchive() {
    for (QVArchive *a = sFirst; a != nullptr; a = a->mpListNext)
        if (a->mName.ContainsNoCase("user.qvarch") && a->mpDataFile != nullptr)
            a->mpDataFile->Close();
}
