// MetaStream: the engine's one serialisation stream and the envelope of every resource file: a
// 4-byte magic (format version, scrambled or not), a class table of {type hash, version CRC},
// then the body that the types' operation 20 write and read, with size-prefixed blocks around
// structured members. One object reads and writes; serialisers ask its mode.
//
// Writing collects the body in a FileMemory; nothing reaches the disk before Close, which
// writes magic, table and body (always the scrambled version-3 form unless a caller turned
// scrambling off) to a temporary file in the target folder and then replaces the old file with
// it, so a failed write never leaves a torn file where a good one was.
//
// Reading is bounded: every count and length is checked against the bytes left in the stream
// or the innermost block before it is used, a short read sets the error flag, and once the flag
// is set it stays set and further reads deliver zero bytes (their targets are zero-filled).
//
// Invariants: mErrorFlags only gains bits until the stream is destroyed; reading positions are
// absolute file positions and writing positions are positions in the memory body; on a
// scrambled stream the block counter counts whole blocks from the byte after the magic.
#pragma once

#include <cstdint>

#include "Core/Blowfish.h"
#include "Core/Containers/DArray.h"
#include "Core/String.h"

class FileInterface;
class FileMemory;
class MetaClassDescription;
class SerializedVersionInfo;

class MetaStream {
public:
    enum Mode : int32_t { eMetaStream_Read = 0, eMetaStream_Write = 1 };
    enum ErrorFlag : uint32_t { eMetaStreamFailed = 0x2 };

    // Magics as little-endian words of the file's first four bytes.
    static constexpr uint32_t kMagicNIBM = 0x4D42494E;  // "NIBM": version 1, plain
    static constexpr uint32_t kMagicERTM = 0x4D545245;  // "ERTM": version 3, plain
    static constexpr uint32_t kMagicSEBM = 0x4D424553;  // "SEBM": version 1, scrambled 64/64/100
    static constexpr uint32_t kMagicV2a = 0x64AFDEFB;   // version 2, scrambled 128/32/80
    static constexpr uint32_t kMagicV2b = 0xFB4A1764;
    static constexpr uint32_t kMagicV2c = 0xEB794091;
    static constexpr uint32_t kMagicV3 = 0x64AFDEAA;    // version 3, scrambled 256/8/24

    static constexpr uint32_t kMaxClassCount = 1000;
    static constexpr int32_t kMaxBlockSize = 512;

    struct ClassEntry {
        uint64_t mTypeHash = 0;
        uint32_t mVersionCrc = 0;
        SerializedVersionInfo *mpVersionInfo = nullptr; // never set by this system
    };

    MetaStream();
    ~MetaStream();
    MetaStream(const MetaStream &) = delete;
    MetaStream &operator=(const MetaStream &) = delete;

    // Reading (mode 0) opens the bare file name through the file system's search list and
    // reads the header; writing (mode 1) chooses the target folder and starts an empty body.
    bool Open(const String &name, int mode, int32_t startOffset = 0);
    // Reading: closes the file. Writing: writes the file (see above) and answers whether it
    // reached its place. A closed stream answers true.
    bool Close();

    // Bytes moved; 0 for n = 0. A read that gets fewer bytes than asked fails the stream.
    uint32_t WriteBytes(const void *source, uint32_t n);
    uint32_t ReadBytes(void *target, uint32_t n);
    // Reads or writes according to the mode; answers a meta-operation result.
    int SerializeString(String &text);

    void BeginBlock();
    void EndBlock();
    int32_t SeekToBlockMark();
    int32_t Seek(int32_t offset, int origin);
    int32_t GetPosition();

    void AddVersionInfo(SerializedVersionInfo *info);
    ClassEntry *GetVersionInfo(MetaClassDescription *pDesc);
    int32_t GetClassCount() const { return mClasses.GetSize(); }
    const ClassEntry *GetClassEntry(int32_t index) const { return mClasses.ElementAt(index); }

    // --- Bounded reading ------------------------------------------------------------------
    // Bytes a reader may still take: to the end of the innermost block when blocks are kept,
    // else to the end of the file. Writing streams answer the largest value.
    uint32_t GetBytesLeft();
    // Moves a count through the stream. Reading: a negative count, or one whose entries (each
    // at least `minEntryBytes` bytes; 0 = entries may be empty, which allows up to
    // kMaxEmptyEntries) cannot fit in the bytes left, fails the stream with a message naming
    // `what`, and the count becomes 0. Answers whether the count is usable.
    bool SerializeCount(int32_t &count, uint32_t minEntryBytes, const char *what);
    static constexpr int32_t kMaxEmptyEntries = 0x100000;

    // --- State ----------------------------------------------------------------------------
    bool IsRead() const { return mMode == eMetaStream_Read; }
    bool IsWrite() const { return mMode == eMetaStream_Write; }
    bool IsOpen() const { return mpFile != nullptr; }
    bool HasFailed() const { return (mErrorFlags & eMetaStreamFailed) != 0; }
    // Sets the error flag; a non-null reason is written to the console as
    // "MetaStream: ("FILE") REASON\n".
    void SetFailed(const char *reason = nullptr);
    bool IsScrambled() const { return mbScrambled; }
    // Writers are scrambled from Open; a tool that must produce the plain "ERTM" form turns it
    // off before Close.
    void SetScrambled(bool scrambled) { mbScrambled = scrambled; }
    int32_t GetVersion() const { return mVersion; }
    const String &GetFileName() const { return mFileName; }
    const String &GetFullName() const { return mFullName; }
    const String &GetFolder() const { return mFolder; }
    // What the file being read keeps (always true while writing).
    bool HasDebugStrings();
    bool HasTrackInfo();
    FileInterface *GetFile() const { return mpFile; }

    int32_t mMode = eMetaStream_Read;
    uint32_t mErrorFlags = 0;

private:
    struct ScrambleParams {
        int32_t mBlockSize;
        int32_t mEncipherPeriod;
        int32_t mInvertPeriod;
    };

    bool OpenForRead(int32_t startOffset);
    bool OpenForWrite(const String &name);
    bool ReadClassTable(uint32_t count);
    bool CloseWrite();
    // Writes header, table and body to `disk`; answers whether every byte was taken.
    bool WriteFileContents(FileInterface *disk);
    void ReleaseFile();

    void ResetScrambler();
    void TransformBlock(uint8_t *block, int32_t blockIndex, bool forward);
    bool FillBlock();
    uint32_t ReadScrambled(void *target, uint32_t n);
    // Scrambled writing of the body at Close.
    bool WriteScrambled(FileInterface *disk, const void *source, uint32_t n);
    bool FlushScrambledTail(FileInterface *disk);
    // Skips n bytes of a scrambled read by reading them.
    void SkipScrambled(uint32_t n);
    // The limit a read may not pass: the innermost block's end or the file's size.
    int64_t ReadLimit();

    FileInterface *mpFile = nullptr;
    String mFullName;
    String mFileName;
    DArray<int32_t> mBlockStack;
    DArray<ClassEntry> mClasses;
    String mFolder;
    int32_t mVersion = 0;
    bool mbScrambled = false;
    Blowfish mCipher;
    ScrambleParams mParams{64, 64, 100};
    uint8_t mBlock[kMaxBlockSize];
    int32_t mBlockPosition = 0; // file position where the buffered block starts
    int32_t mBlockCounter = 0;  // blocks processed since the scrambled part began
    int32_t mPosInBlock = 0;    // bytes handed out of the buffered block
    int32_t mBlockBytes = 0;    // bytes held in the buffered block (reading)
    int32_t mFileSize = 0;      // size of the file being read
};
