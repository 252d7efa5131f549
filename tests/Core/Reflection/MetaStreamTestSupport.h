// Test support for meta streams: a directory that keeps its files in memory (mounted in a file
// system made for one test, so streams are read and written without touching the disk), and an
// independent generator of stream files in all five magic forms, written here from the file
// format and not from the stream's own code, so the reader is checked against a second opinion.
// Shared by the tests, the fuzz target and the benchmark.
// The directory keeps each file as a FileMemory: a file written here becomes the stored file
// without a copy, and readers look at the stored pages in place (as a mapped file would), or,
// with mbMappedReads off, only through Read (as a file on disk would).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/Blowfish.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Symbol.h"
#include "Platform/File/PlatformError.h"
#include "Core/File/FileMemory.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/FileSys_Directory.h"

namespace metastream_test {

class MemoryDirectory;
using StoredBytes = std::shared_ptr<FileMemory>;

// A file of a MemoryDirectory opened for writing: its content collects in its own pages, which
// the directory takes over when the file closes.
class MemoryFile : public FileMemory {
public:
    MemoryFile(MemoryDirectory *owner, const std::string &name, bool writable, int64_t writeLimit)
        : mpOwner(owner), mName(name), mbWritable(writable), mWriteLimit(writeLimit) {}
    bool Close() override;
    uint32_t Write(const void *buffer, uint32_t count) override {
        if (mWriteLimit >= 0) {
            int64_t room = mWriteLimit - GetPosition();
            if (room <= 0)
                return 0;
            if (count > room)
                count = static_cast<uint32_t>(room);
        }
        return FileMemory::Write(buffer, count);
    }
    bool HasDebugStrings() override;
    bool HasTrackInfo() override;

private:
    MemoryDirectory *mpOwner;
    std::string mName;
    bool mbWritable;
    int64_t mWriteLimit;
    bool mbClosed = false;
};

// A file of a MemoryDirectory opened for reading: its own position over the stored pages,
// which it never changes (so a file replaced while it is open keeps its old bytes here).
class MemoryReadFile : public FileInterface {
public:
    MemoryReadFile(MemoryDirectory *owner, StoredBytes bytes, bool mapped)
        : mpOwner(owner), mBytes(std::move(bytes)), mbMapped(mapped) {
        mFlags |= eFlagReadable;
    }
    bool Open(const String &, int, uint32_t) override { return true; }
    bool Close() override { return true; }
    int32_t Seek(int32_t offset, int origin) override {
        int64_t position = origin == eSeekBegin     ? offset
                           : origin == eSeekCurrent ? static_cast<int64_t>(mPosition) + offset
                                                    : static_cast<int64_t>(GetSize()) + offset;
        mPosition = position < 0 ? 0 : position > GetSize() ? GetSize() : static_cast<int32_t>(position);
        return mPosition;
    }
    int32_t GetPosition() override { return mPosition; }
    int32_t GetSize() override { return mBytes->GetSize(); }
    uint32_t Read(void *buffer, uint32_t count) override {
        uint32_t got = mBytes->ReadAt(mPosition, buffer, count);
        mPosition += static_cast<int32_t>(got);
        return got;
    }
    uint32_t Write(const void *, uint32_t) override { return 0; }
    const uint8_t *GetMappedSpan(int32_t position, uint32_t &bytes) override {
        bytes = 0;
        return mbMapped ? mBytes->GetMappedSpan(position, bytes) : nullptr;
    }
    bool RetryAfterError() override { return false; }
    bool HasDebugStrings() override;
    bool HasTrackInfo() override;
    HuffmanTable *GetHuffmanTable() override;

private:
    MemoryDirectory *mpOwner;
    StoredBytes mBytes;
    bool mbMapped;
    int32_t mPosition = 0;
};

class MemoryDirectory : public FileSys_Directory {
public:
    explicit MemoryDirectory(const char *name = "M:\\") : FileSys_Directory(String(name)) {}
    ~MemoryDirectory() override = default;

    // --- What tests set and look at ---------------------------------------------------------
    void Put(const std::string &name, const std::string &bytes) {
        auto file = std::make_shared<FileMemory>();
        file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        Store(name, std::move(file));
    }
    bool Has(const std::string &name) const { return mFiles.count(Key(name)) != 0; }
    std::string Get(const std::string &name) const {
        auto found = mFiles.find(Key(name));
        if (found == mFiles.end())
            return std::string("<missing>");
        std::string bytes(static_cast<size_t>(found->second.mpBytes->GetSize()), '\0');
        if (!bytes.empty())
            found->second.mpBytes->CopyToBuffer(bytes.data());
        return bytes;
    }
    size_t FileCount() const { return mFiles.size(); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &entry : mFiles)
            names.push_back(entry.second.mName);
        return names;
    }
    // Files report these (an archive without debug strings or block sizes answers false).
    bool mbDebugStrings = true;
    bool mbTrackInfo = true;
    // The key table the folder's files hand out, as an archive's files do (none by default).
    HuffmanTable *mpHuffmanTable = nullptr;
    // Reading files show their bytes in place; off, they deliver them only through Read.
    bool mbMappedReads = true;
    // Files opened for writing take at most this many bytes (-1: no limit), like a full disk.
    int64_t mWriteLimit = -1;
    // When set, copying (mbFailCopies) or renaming (mbFailRenames) fails the way a failed
    // system call does, and changes nothing.
    bool mbFailCopies = false;
    bool mbFailRenames = false;
    int mOpenedForWrite = 0;
    int mCopies = 0;
    int mRenames = 0;

    // --- FileSys_Directory ------------------------------------------------------------------
    bool MakeCurrent() override { return true; }
    Ptr<FileSys_Directory> CreateSubDirectory(const String &) override { return nullptr; }
    Ptr<FileSys_Directory> FindDirectory(const String &path) override {
        return Normal(path.c_str()) == Normal(GetName().c_str()) ? this : nullptr;
    }
    bool ContainsFile(const String &name) override { return !IsDisabled() && Has(name.FileName().c_str()); }
    FileInterface *OpenFile(const String &name, int mode) override {
        if (IsDisabled())
            return nullptr;
        std::string bare = name.FileName().c_str();
        if (mode == FileInterface::eModeWrite) {
            ++mOpenedForWrite;
            return new MemoryFile(this, bare, true, mWriteLimit);
        }
        auto found = mFiles.find(Key(bare));
        if (found == mFiles.end())
            return nullptr;
        return new MemoryReadFile(this, found->second.mpBytes, mbMappedReads);
    }
    void CopyFile(const String &name, const String &newName) override {
        ++mCopies;
        auto found = mFiles.find(Key(name.c_str()));
        if (found == mFiles.end() || mbFailCopies) {
            Fail();
            return;
        }
        // Copies share the stored pages, which never change once stored.
        mFiles[Key(newName.c_str())] = Entry{newName.c_str(), found->second.mpBytes};
    }
    bool RenameFile(const String &name, const String &newName) override {
        ++mRenames;
        auto found = mFiles.find(Key(name.c_str()));
        if (found == mFiles.end() || mbFailRenames) {
            Fail();
            return false;
        }
        // One step: the target holds its old bytes until the entry is replaced. A target that
        // exists keeps its spelling.
        Entry moved{newName.c_str(), found->second.mpBytes};
        auto target = mFiles.find(Key(newName.c_str()));
        if (target != mFiles.end())
            moved.mName = target->second.mName;
        mFiles.erase(found);
        mFiles[Key(newName.c_str())] = moved;
        return true;
    }
    void DeleteFile(const String &name) override { mFiles.erase(Key(name.c_str())); }
    String FindFirstFile(const String &) override { return String(); }
    String FindNextFile(const String &) override { return String(); }
    String FindFirstMatch(const String &) override { return String(); }
    String FindNextMatch(const String &) override { return String(); }
    int32_t GetAccess(const String &name) override { return Has(name.c_str()) ? 3 : 0; }
    bool SetWritable(const String &, int32_t) override { return true; }

    void Store(const std::string &name, StoredBytes bytes) { mFiles[Key(name)] = Entry{name, std::move(bytes)}; }

private:
    struct Entry {
        std::string mName;
        StoredBytes mpBytes;
    };
    static void Fail() {
        PlatformError::SetLast(ENOSPC);
        if (FileSysBase *fs = FileSysBase::GetInstance())
            fs->SetLastError(1);
    }
    static std::string Key(const std::string &name) {
        std::string key = name;
        for (char &c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return key;
    }
    static std::string Normal(const char *path) {
        std::string out = Key(path != nullptr ? path : "");
        for (char &c : out)
            if (c == '/')
                c = '\\';
        while (!out.empty() && out.back() == '\\')
            out.pop_back();
        return out;
    }
    std::map<std::string, Entry> mFiles;
};

inline bool MemoryFile::Close() {
    if (mbWritable && !mbClosed) {
        // The directory takes the pages as they are: no copy.
        auto stored = std::make_shared<FileMemory>();
        stored->SwapContents(*this);
        mpOwner->Store(mName, std::move(stored));
    }
    mbClosed = true;
    return FileMemory::Close();
}
inline bool MemoryFile::HasDebugStrings() { return mpOwner->mbDebugStrings; }
inline bool MemoryFile::HasTrackInfo() { return mpOwner->mbTrackInfo; }
inline bool MemoryReadFile::HasDebugStrings() { return mpOwner->mbDebugStrings; }
inline bool MemoryReadFile::HasTrackInfo() { return mpOwner->mbTrackInfo; }
inline HuffmanTable *MemoryReadFile::GetHuffmanTable() { return mpOwner->mpHuffmanTable; }

// A memory folder that remembers the access changes asked of it (the name and the bits), in
// order: the writers of default files make a file writable for the write and read-only after it.
class AccessRecordingDirectory : public MemoryDirectory {
public:
    explicit AccessRecordingDirectory(const char *name) : MemoryDirectory(name) {}
    bool SetWritable(const String &name, int32_t mode) override {
        mChanges.emplace_back(name.c_str(), mode);
        return true;
    }
    std::vector<std::pair<std::string, int32_t>> mChanges;
};

// A file system for one test with one memory directory mounted as the game data root.
struct MemoryFileSystem {
    FileSysBase mFileSystem;
    MemoryDirectory mDirectory;
    MemoryFileSystem() {
        mFileSystem.AddDirectory(&mDirectory, true);
        mFileSystem.SetRootDirectory(FileSysBase::eRootGameData, &mDirectory);
        mFileSystem.SetCurrentDirectory(&mDirectory);
    }
};

// --- The stream-file generator ---------------------------------------------------------------

// The five magics and their scramble parameters, as the file format gives them.
struct MagicForm {
    uint32_t mMagic;
    int mVersion;
    bool mbScrambled;
    int mBlockSize, mEncipherPeriod, mInvertPeriod;
};

inline const std::vector<MagicForm> &AllMagicForms() {
    static const std::vector<MagicForm> forms = {
        {0x4D42494E, 1, false, 0, 0, 0},     // "NIBM"
        {0x4D545245, 3, false, 0, 0, 0},     // "ERTM"
        {0x4D424553, 1, true, 64, 64, 100},  // "SEBM"
        {0x64AFDEFB, 2, true, 128, 32, 80},  // version 2, first spelling
        {0xFB4A1764, 2, true, 128, 32, 80},  // version 2, second spelling
        {0xEB794091, 2, true, 128, 32, 80},  // version 2, third spelling
        {0x64AFDEAA, 3, true, 256, 8, 24},   // version 3 scrambled: what the engine writes
    };
    return forms;
}

inline void AppendU32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void AppendU64(std::string &out, uint64_t v) {
    AppendU32(out, static_cast<uint32_t>(v));
    AppendU32(out, static_cast<uint32_t>(v >> 32));
}
inline void AppendText(std::string &out, const std::string &text) {
    AppendU32(out, static_cast<uint32_t>(text.size()));
    out += text;
}

struct GeneratedClass {
    std::string mCleanName; // version 3 stores its Symbol, versions 1 and 2 the spelled name
    std::string mStoredName;
    uint32_t mVersionCrc;
};

// The class-table entry naming a description the way our writer does: its type name in both
// spellings, with the version checksum a file gave or, by default, the description's own.
inline GeneratedClass ClassOf(MetaClassDescription *desc, uint32_t versionCrc) {
    const std::string name = desc->GetTypeName().c_str();
    return GeneratedClass{name, name, versionCrc};
}
inline GeneratedClass ClassOf(MetaClassDescription *desc) {
    return ClassOf(desc, GetSerializedVersionInfo(desc)->mVersionCrc);
}
inline std::vector<GeneratedClass> ClassesOf(const std::vector<MetaClassDescription *> &descs) {
    std::vector<GeneratedClass> classes;
    for (MetaClassDescription *desc : descs)
        classes.push_back(ClassOf(desc));
    return classes;
}
// The class table and body of a plain stream file our writer made (magic, count, then the type
// hash and version checksum of each entry), to write variants of it with GenerateStream. False
// when the file is too short for its table or an entry names no description.
inline bool SplitPlainFile(const std::string &file, std::vector<GeneratedClass> &classes, std::string &body) {
    uint32_t count = 0;
    if (file.size() < 8)
        return false;
    std::memcpy(&count, file.data() + 4, 4);
    if ((file.size() - 8) / 12 < count)
        return false;
    classes.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t hash = 0;
        uint32_t crc = 0;
        std::memcpy(&hash, file.data() + 8 + 12 * size_t(i), 8);
        std::memcpy(&crc, file.data() + 16 + 12 * size_t(i), 4);
        MetaClassDescription *desc = MetaClassDescription::FindByHash(hash);
        if (desc == nullptr)
            return false;
        classes.push_back(ClassOf(desc, crc));
    }
    body = file.substr(8 + 12 * size_t(count));
    return true;
}

// A whole stream file: magic, class table in the form's version, body, scrambled as the form
// says (whole blocks from the byte after the magic; the last partial block plain).
inline std::string GenerateStream(const MagicForm &form, const std::vector<GeneratedClass> &classes,
                                  const std::string &body) {
    std::string rest;
    AppendU32(rest, static_cast<uint32_t>(classes.size()));
    for (const GeneratedClass &c : classes) {
        if (form.mVersion == 3)
            AppendU64(rest, Symbol(c.mCleanName.c_str()).mCrc64);
        else
            AppendText(rest, c.mStoredName);
        AppendU32(rest, c.mVersionCrc);
    }
    rest += body;
    if (form.mbScrambled) {
        Blowfish cipher;
        cipher.Init();
        size_t blocks = rest.size() / static_cast<size_t>(form.mBlockSize);
        for (size_t k = 0; k < blocks; ++k) {
            char *block = rest.data() + k * static_cast<size_t>(form.mBlockSize);
            if (k % static_cast<size_t>(form.mEncipherPeriod) == 0) {
                cipher.EncryptBuffer(block, static_cast<size_t>(form.mBlockSize));
            } else if (k % static_cast<size_t>(form.mInvertPeriod) != 0) {
                for (int i = 0; i < form.mBlockSize; ++i)
                    block[i] = static_cast<char>(~block[i]);
            }
        }
    }
    std::string file;
    AppendU32(file, form.mMagic);
    return file + rest;
}

// Undoes the scrambling of a file in the version-3 scrambled form (what the engine writes):
// answers the plain bytes after the magic.
inline std::string DescrambleVersion3(const std::string &file) {
    std::string rest = file.substr(4);
    Blowfish cipher;
    cipher.Init();
    size_t blocks = rest.size() / 256;
    for (size_t k = 0; k < blocks; ++k) {
        char *block = rest.data() + k * 256;
        if (k % 8 == 0) {
            cipher.DecryptBuffer(block, 256);
        } else if (k % 24 != 0) {
            for (int i = 0; i < 256; ++i)
                block[i] = static_cast<char>(~block[i]);
        }
    }
    return rest;
}

// The body (what follows the class table) of a file our writer wrote, scrambled (its usual form)
// or plain; "<unreadable>" when the class table does not fit.
inline std::string BodyOfWrittenFile(const std::string &file) {
    if (file.size() < 8)
        return "<unreadable>";
    const std::string plain = file.compare(0, 4, "ERTM") == 0 ? file : "ERTM" + DescrambleVersion3(file);
    uint32_t count = 0;
    std::memcpy(&count, plain.data() + 4, 4);
    if ((plain.size() - 8) / 12 < count)
        return "<unreadable>";
    return plain.substr(8 + 12 * size_t(count));
}

// Writes one object in the plain form and answers the body (after magic and class table), or
// "<failed>" when writing failed.
template <class T> std::string PlainBody(MemoryFileSystem &fs, T &object) {
    {
        MetaStream stream;
        if (!stream.Open("M:\\body.bin", MetaStream::eMetaStream_Write))
            return "<failed>";
        stream.SetScrambled(false);
        if (PerformMetaSerialize(&object, &stream) == eMetaOpFail || !stream.Close())
            return "<failed>";
    }
    std::string file = fs.mDirectory.Get("body.bin");
    uint32_t count = static_cast<uint8_t>(file[4]) | static_cast<uint8_t>(file[5]) << 8 |
                     static_cast<uint8_t>(file[6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(file[7])) << 24;
    return file.substr(8 + 12 * static_cast<size_t>(count));
}

// Writes `object` with our writer, described as T (so a caller can write a base part alone), as
// the plain unscrambled file `file` of the folder, and hands back its body (what follows the class
// table). Callers choose the name: some write under a kind's own extension or beside files they
// keep. Answers false, saying which step failed in `failure`, unless every step succeeded.
template <class T>
bool WriteBody(MemoryDirectory &dir, T &object, const char *file, std::string &body, std::string *failure = nullptr) {
    body.clear();
    const char *failed = nullptr;
    {
        MetaStream stream;
        if (!stream.Open(String((std::string("M:\\") + file).c_str()), MetaStream::eMetaStream_Write)) {
            failed = "the file did not open for writing";
        } else {
            stream.SetScrambled(false);
            if (PerformMetaSerialize(&object, GetMetaClassDescription<T>(), nullptr, &stream) != eMetaOpSucceed)
                failed = "the writer did not succeed";
            if (!stream.Close() && failed == nullptr)
                failed = "the file did not close";
        }
    }
    std::vector<GeneratedClass> classes;
    if (failed == nullptr && !SplitPlainFile(dir.Get(file), classes, body))
        failed = "the written file is not a plain stream";
    if (failed != nullptr && failure != nullptr)
        *failure = std::string(file) + ": " + failed;
    return failed == nullptr;
}

// Reads one object from a plain stream with an empty class table and the given body; answers
// the operation's result and whether the stream failed.
template <class T> int ReadPlainBody(MemoryFileSystem &fs, const std::string &body, T &object, bool *failed = nullptr) {
    fs.mDirectory.Put("body.bin", GenerateStream(AllMagicForms()[1], {}, body));
    MetaStream stream;
    if (!stream.Open("body.bin", MetaStream::eMetaStream_Read))
        return -1;
    int result = PerformMetaSerialize(&object, &stream);
    if (failed != nullptr)
        *failed = stream.HasFailed();
    return result;
}

} // namespace metastream_test
