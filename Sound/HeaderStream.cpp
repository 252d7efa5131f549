// Headers with raw bytes after them: see HeaderStream.h.
#include "Sound/HeaderStream.h"

#include "Core/Console.h"
#include "Core/File/FileInterface.h"
#include "Core/File/FileStore.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/MetaStreamReadEnd.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/FileSystem/FileSysBase.h"

namespace header_stream {

namespace {

// The scramble block of each scrambled form (the block counter starts after the magic).
int32_t ScrambleBlockSize(const MetaStream &stream) {
    if (!stream.IsScrambled())
        return 0;
    switch (stream.GetVersion()) {
    case 1: return 64;
    case 2: return 128;
    default: return 256;
    }
}

// The scramble block of the file's form by its magic (0 for a plain form or no file); also
// answers the file's size.
int32_t ScrambleBlockSizeOfMagic(const String &name, int32_t &fileSize) {
    FileStore *store = FileStore::GetInstance();
    FileInterface *file = store != nullptr ? store->OpenFile(name, FileInterface::eModeRead, 1) : nullptr;
    if (file == nullptr)
        return 0;
    fileSize = file->GetSize();
    uint8_t bytes[4] = {};
    const bool got = file->Read(bytes, 4) == 4;
    store->CloseFile(file);
    if (!got)
        return 0;
    const uint32_t magic = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                           uint32_t(bytes[3]) << 24;
    switch (magic) {
    case MetaStream::kMagicSEBM: return 64;
    case MetaStream::kMagicV2a:
    case MetaStream::kMagicV2b:
    case MetaStream::kMagicV2c: return 128;
    case MetaStream::kMagicV3: return 256;
    default: return 0;
    }
}

// One reading with the stream ended at `readEnd` (0: the file's end); answers where it ended,
// -1 when it failed.
int32_t ReadOnce(const String &name, const std::function<bool(MetaStream &)> &read, int32_t readEnd,
                 bool &scrambled, int32_t &blockSize, int32_t &fileSize) {
    MetaStream stream;
    MetaStreamReadEnd::SetForNextOpen(readEnd);
    if (!stream.Open(name, MetaStream::eMetaStream_Read, 0))
        return -1;
    scrambled = stream.IsScrambled();
    blockSize = ScrambleBlockSize(stream);
    fileSize = stream.GetFile() != nullptr ? stream.GetFile()->GetSize() : 0;
    const bool ok = read(stream) && !stream.HasFailed();
    const int32_t end = stream.GetPosition();
    stream.Close();
    return ok ? end : -1;
}

} // namespace

int32_t Read(const String &name, const std::function<bool(MetaStream &)> &read, int32_t &fileSize) {
    bool scrambled = false;
    int32_t blockSize = 0;
    fileSize = 0;
    const int32_t plainEnd = ReadOnce(name, read, 0, scrambled, blockSize, fileSize);
    if (plainEnd < 0 && !scrambled) {
        // A short scrambled header is one incomplete block: read whole, even its class table
        // comes out as garbage and the stream does not open. The magic tells the form.
        blockSize = ScrambleBlockSizeOfMagic(name, fileSize);
        scrambled = blockSize > 0;
    }
    if (!scrambled || blockSize <= 0)
        return plainEnd;
    // The scrambled blocks start after the 4-byte magic.
    bool dummyScrambled = false;
    int32_t dummyBlock = 0, dummySize = 0;
    for (int64_t blockStart = 4; blockStart < fileSize; blockStart += blockSize) {
        const int64_t blockEnd = blockStart + blockSize;
        // The header ends inside this block (its stored tail plain), or exactly at its end.
        const int64_t partial = blockEnd - 1 < fileSize ? blockEnd - 1 : fileSize;
        int32_t end = ReadOnce(name, read, static_cast<int32_t>(partial), dummyScrambled, dummyBlock, dummySize);
        if (end > blockStart && end <= partial)
            return end;
        if (blockEnd <= fileSize) {
            end = ReadOnce(name, read, static_cast<int32_t>(blockEnd), dummyScrambled, dummyBlock, dummySize);
            if (end == blockEnd)
                return end;
        }
    }
    return -1;
}

int32_t Write(const String &name, const std::function<bool(MetaStream &)> &write, const void *raw,
              uint32_t rawBytes, bool scrambled) {
    FileStore *store = FileStore::GetInstance();
    if (store == nullptr)
        return -1;
    // The stream writes into the folder its name qualifies: the folder that holds the file, else
    // the game data root.
    String qualified = name;
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem != nullptr && name.Directory().empty()) {
        String resolved = name;
        if (fileSystem->ResolvePath(resolved))
            qualified = resolved;
        else
            qualified = fileSystem->GetRootDirectoryName(FileStore::eRootGameData) + name;
    }
    MetaStream stream;
    if (!stream.Open(qualified, MetaStream::eMetaStream_Write))
        return -1;
    if (!write(stream) || stream.HasFailed()) {
        stream.SetFailed(); // closes without writing
        stream.Close();
        return -1;
    }
    stream.SetScrambled(scrambled);
    const String folder = stream.GetFolder();
    const String fileName = stream.GetFileName();
    int32_t rawAt = -1;
    const FileStore::ReplaceResult result =
        store->Replace(folder, fileName, fileName + FileStore::kTemporarySuffix, [&](FileInterface *disk) {
            // The header's stream ends here, its last block as the writer leaves it; the raw
            // bytes follow as they are.
            if (!stream.CloseInto(disk))
                return false;
            rawAt = disk->GetPosition();
            return rawBytes == 0 || disk->Write(raw, rawBytes) == rawBytes;
        });
    if (stream.IsOpen()) {
        stream.SetFailed(); // the folder was never written: close without writing
        stream.Close();
    }
    if (result != FileStore::eReplaced) {
        ConsoleOut(0, nullptr) << "Unable to write \"" << fileName << "\".\n";
        return -1;
    }
    return rawAt;
}

bool ReadTail(const String &name, int32_t offset, std::string &bytes) {
    FileStore *store = FileStore::GetInstance();
    FileInterface *file = store != nullptr ? store->OpenFile(name, FileInterface::eModeRead, 1) : nullptr;
    if (file == nullptr)
        return false;
    const int32_t size = file->GetSize();
    bool ok = offset >= 0 && offset <= size;
    if (ok) {
        bytes.assign(static_cast<size_t>(size - offset), '\0');
        ok = file->Seek(offset, FileInterface::eSeekBegin) == offset &&
             (bytes.empty() || file->Read(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size());
    }
    store->CloseFile(file);
    return ok;
}

bool SerializeObject(void *object, MetaClassDescription *desc, MetaStream &stream) {
    return PerformMetaSerialize(object, desc, nullptr, &stream) != eMetaOpFail;
}

int32_t WriteObject(const String &name, void *object, MetaClassDescription *desc, const void *raw, uint32_t rawBytes,
                    bool scrambled) {
    return Write(
        name, [&](MetaStream &stream) { return SerializeObject(object, desc, stream); }, raw, rawBytes, scrambled);
}

int32_t Rewrite(const String &name, int32_t dataOffset, void *object, MetaClassDescription *desc, bool scrambled,
                int32_t &rawBytes) {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    std::string tail;
    if (fileSystem == nullptr || !ReadTail(name, dataOffset, tail))
        return -1;
    const int32_t access = fileSystem->GetFileAccess(name);
    fileSystem->SetFileWritable(name, access | 1);
    const int32_t at = WriteObject(name, object, desc, tail.data(), static_cast<uint32_t>(tail.size()), scrambled);
    fileSystem->SetFileWritable(name, access);
    rawBytes = static_cast<int32_t>(tail.size());
    return at;
}

int32_t CopyWithHeader(const String &source, const String &target, void *object, MetaClassDescription *desc,
                       const std::function<void(MetaStream &)> &prepare) {
    int32_t fileSize = 0;
    const int32_t end = Read(
        source,
        [&](MetaStream &stream) {
            void *fresh = desc->New();
            const bool ok = fresh != nullptr && SerializeObject(fresh, desc, stream);
            desc->Delete(fresh);
            return ok;
        },
        fileSize);
    std::string tail;
    if (end < 0 || !ReadTail(source, end, tail))
        return -1;
    return Write(
        target,
        [&](MetaStream &stream) {
            prepare(stream);
            return SerializeObject(object, desc, stream);
        },
        tail.data(), static_cast<uint32_t>(tail.size()), false);
}

} // namespace header_stream
