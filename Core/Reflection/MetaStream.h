// MetaStream: the engine's one serialisation stream and the envelope of every resource file: a
// 4-byte magic (format version, scrambled or not), a class table of {type hash, version CRC},
// then the body that the types' operation 20 write and read, with size-prefixed blocks around
// structured members. One object reads and writes; serialisers ask its mode.
//
// Writing collects the body in a FileMemory; nothing reaches the disk before Close, which
// writes magic, table and body (always the scrambled version-3 form unless a caller turned
// scrambling off) to a temporary file in the target folder and then renames it over the old
// file, so a crash or a full disk never leaves a torn file where a good one was.
//
// Reading is bounded: every count and length is checked against the bytes left in the stream
// or the innermost block before it is used, a short read sets the error flag, and once the flag
// is set it stays set and further reads deliver zero bytes (their targets are zero-filled).
// A block that its reader leaves with bytes unread is passed over at its end (a file written by a
// newer writer whose types gained members reads this way), except in the stripped forms, whose
// files are always rewritten for the reader that takes them: there bytes left in a block mean the
// file is in another form, and they fail the stream. No read ever passes a block's end.
//
// Speed: the fast paths below are always inlined: the engine compiles its sources in batches, and
// a large batch leaves the compiler's inlining budget spent before a reader's hot loop is reached
// (a reader that calls ReadBytes for every sample runs at half speed).
// Values move through two inline fast paths (ReadBytes, WriteBytes) that copy from or
// into a span of memory the stream holds: the file's own bytes when it shows them in place
// (a memory file), else a 64 KB buffer the stream fills with one Read (and deciphers a whole
// run of blocks at a time when scrambled); writing fills the body's pages directly. Only the
// crossing of a span's end costs a call.
//
// Invariants: mErrorFlags only gains bits until the stream is destroyed; reading positions are
// absolute file positions and writing positions are positions in the memory body; on a
// scrambled stream the block counter counts whole blocks from the byte after the magic, and
// every buffer fill starts on a block boundary; the read span [mpReadCursor, mpReadEnd) always
// holds the file's bytes at GetPosition() onwards.
#pragma once

#include <cstdint>
#include <cstring>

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
    // Writing only: writes magic, table and body into `disk` from its position on (the caller
    // places the file: a save game puts more after the stream in the same file) and closes the
    // stream; answers whether every byte went out. A failed body writes nothing.
    bool CloseInto(FileInterface *disk);

    // Bytes moved; 0 for n = 0. A read that gets fewer bytes than asked fails the stream.
    // The hot paths of every serialiser, specialised on purpose: a value inside the current span
    // is one copy and no call ("n - 1 < room" also sends n = 0 to the slow path).
    [[gnu::always_inline]] uint32_t WriteBytes(const void *source, uint32_t n) {
        if (static_cast<size_t>(n) - 1 < static_cast<size_t>(mpWriteEnd - mpWriteCursor)) {
            CopyValue(mpWriteCursor, source, n);
            mpWriteCursor += n;
            return n;
        }
        return WriteBytesSlow(source, n);
    }
    [[gnu::always_inline]] uint32_t ReadBytes(void *target, uint32_t n) {
        if (static_cast<size_t>(n) - 1 < static_cast<size_t>(mpReadEnd - mpReadCursor) &&
            (mErrorFlags & eMetaStreamFailed) == 0) {
            CopyValue(target, mpReadCursor, n);
            mpReadCursor += n;
            return n;
        }
        return ReadBytesSlow(target, n);
    }
    // Reading: the next n bytes (n > 0) when the read span holds them all and the stream has not
    // failed, the stream then standing after them; else null, nothing moved. Taking them is what
    // reading them piece by piece with ReadBytes would do, so a reader of records of fixed size
    // takes a run of them at once and reads through ReadBytes only across a span's end.
    [[gnu::always_inline]] const uint8_t *TakeHeldBytes(uint32_t n) {
        if (static_cast<size_t>(n) - 1 < static_cast<size_t>(mpReadEnd - mpReadCursor) &&
            (mErrorFlags & eMetaStreamFailed) == 0) {
            const uint8_t *at = mpReadCursor;
            mpReadCursor += n;
            return at;
        }
        return nullptr;
    }
    // Reading: a String in a block of its own that holds exactly it (the size word, the length,
    // then the characters, length > 0), all in the read span and inside the innermost block, is
    // read as BeginBlock, SerializeString and EndBlock would read it, and true answered. False,
    // nothing moved, for anything else (the three calls then read it, or report what is wrong).
    [[gnu::always_inline]] bool ReadExactBlockedString(String &text) {
        if (mMode != eMetaStream_Read || mpReadEnd - mpReadCursor < 8 || (mErrorFlags & eMetaStreamFailed) != 0)
            return false;
        int32_t size, length;
        std::memcpy(&size, mpReadCursor, 4);
        std::memcpy(&length, mpReadCursor + 4, 4);
        if (length <= 0 || size != static_cast<int64_t>(length) + 8 || size > mpReadEnd - mpReadCursor ||
            static_cast<int64_t>(GetPosition()) + size > ReadLimit())
            return false;
        const char *chars = reinterpret_cast<const char *>(mpReadCursor + 8);
        const void *zero = std::memchr(chars, 0, static_cast<size_t>(length));
        text.assign(chars, zero != nullptr ? static_cast<const char *>(zero) - chars : length);
        mpReadCursor += size;
        return true;
    }
    // Reading: the bytes the read span still holds (0 once the stream failed).
    uint32_t GetHeldBytes() const {
        return (mErrorFlags & eMetaStreamFailed) == 0 ? static_cast<uint32_t>(mpReadEnd - mpReadCursor) : 0;
    }
    // Reads or writes according to the mode; answers a meta-operation result. Reading a text
    // whose length and characters are in the read span and within the bytes left is inline
    // (the text ends at its first zero character, as a C string would).
    [[gnu::always_inline]] int SerializeString(String &text) {
        if (mMode == eMetaStream_Read && mpReadEnd - mpReadCursor >= 4 && (mErrorFlags & eMetaStreamFailed) == 0) {
            int32_t length;
            std::memcpy(&length, mpReadCursor, 4);
            const int64_t left = ReadLimit() - (static_cast<int64_t>(GetPosition()) + 4);
            if (length > 0 && length <= left && length <= mpReadEnd - mpReadCursor - 4) {
                const char *chars = reinterpret_cast<const char *>(mpReadCursor + 4);
                const void *zero = std::memchr(chars, 0, static_cast<size_t>(length));
                text.assign(chars, zero != nullptr ? static_cast<const char *>(zero) - chars : length);
                mpReadCursor += 4 + length;
                return eMetaOpSucceed;
            }
        }
        return SerializeStringSlow(text);
    }
    // Reading: moves past one stored String exactly as SerializeString into a String that is then
    // dropped would (same checks, same failures), without building it. Writing: stores an empty
    // String. Inline when the length and the characters are in the read span and within the
    // bytes left.
    [[gnu::always_inline]] int SkipString() {
        if (mMode == eMetaStream_Read && mpReadEnd - mpReadCursor >= 4 && (mErrorFlags & eMetaStreamFailed) == 0) {
            int32_t length;
            std::memcpy(&length, mpReadCursor, 4);
            const int64_t left = ReadLimit() - (static_cast<int64_t>(GetPosition()) + 4);
            if (length >= 0 && length <= left && length <= mpReadEnd - mpReadCursor - 4) {
                mpReadCursor += 4 + length;
                return eMetaOpSucceed;
            }
        }
        return SkipStringSlow();
    }

    // Blocks: every structured member sits in one. The common cases are inline and specialised
    // on purpose: reading, a size word inside the read span and a block inside the one around
    // it, ended exactly where it ends; writing, a placeholder that is still in the body page
    // being filled. Everything else (and every fault) takes the general path.
    [[gnu::always_inline]] void BeginBlock() {
        if (mBlockStack.mSize < mBlockStack.mCapacity) {
            if (mMode == eMetaStream_Read && mpReadEnd - mpReadCursor >= 4 && (mErrorFlags & eMetaStreamFailed) == 0) {
                int32_t size;
                std::memcpy(&size, mpReadCursor, 4);
                const int64_t end = static_cast<int64_t>(GetPosition()) + size;
                if (size >= 4 && end <= ReadLimit()) {
                    mpReadCursor += 4;
                    mBlockStack.mpStorage[mBlockStack.mSize++] = static_cast<int32_t>(end);
                    return;
                }
            } else if (mMode == eMetaStream_Write && mpWriteEnd - mpWriteCursor >= 4) {
                const int32_t position = GetPosition();
                mBlockStack.mpStorage[mBlockStack.mSize++] = position;
                std::memcpy(mpWriteCursor, &position, 4); // overwritten with the size by EndBlock
                mpWriteCursor += 4;
                return;
            }
        }
        BeginBlockSlow();
    }
    [[gnu::always_inline]] void EndBlock() {
        if (mBlockStack.mSize > 0) {
            const int32_t mark = mBlockStack.mpStorage[mBlockStack.mSize - 1];
            if (mMode == eMetaStream_Read && mark == GetPosition()) {
                --mBlockStack.mSize;
                return;
            }
            if (mMode == eMetaStream_Write && mpWriteStart != nullptr && mark >= mWriteStartPos) {
                const int32_t size = GetPosition() - mark;
                std::memcpy(mpWriteStart + (mark - mWriteStartPos), &size, 4);
                --mBlockStack.mSize;
                return;
            }
        }
        EndBlockSlow();
    }
    // Moves to the innermost block's end (writing: to its size word); answers that position.
    int32_t SeekToBlockMark();

    int32_t Seek(int32_t offset, int origin);
    [[gnu::always_inline]] int32_t GetPosition() const {
        if (mpFile == nullptr)
            return 0;
        if (mMode == eMetaStream_Write)
            return mWriteStartPos + static_cast<int32_t>(mpWriteCursor - mpWriteStart);
        return mReadStartPos + static_cast<int32_t>(mpReadCursor - mpReadStart);
    }

    void AddVersionInfo(SerializedVersionInfo *info);
    ClassEntry *GetVersionInfo(MetaClassDescription *pDesc);
    int32_t GetClassCount() const { return mClasses.GetSize(); }
    const ClassEntry *GetClassEntry(int32_t index) const { return mClasses.ElementAt(index); }

    // --- Bounded reading ------------------------------------------------------------------
    // Bytes a reader may still take: to the end of the innermost block when blocks are kept,
    // else to the end of the file. Writing streams answer the largest value.
    uint32_t GetBytesLeft() const {
        if (mMode == eMetaStream_Write)
            return UINT32_MAX;
        if (mpFile == nullptr || HasFailed())
            return 0;
        const int64_t left = ReadLimit() - GetPosition();
        return left > 0 ? static_cast<uint32_t>(left) : 0;
    }
    // Moves a count through the stream. Reading: a negative count, or one whose entries (each
    // at least `minEntryBytes` bytes; 0 = entries may be empty, which allows up to
    // kMaxEmptyEntries) cannot fit in the bytes left, fails the stream with a message naming
    // `what`, and the count becomes 0. Answers whether the count is usable.
    // The common read (a count inside the read span that fits) is inline; everything else, and
    // every fault, takes the general path.
    [[gnu::always_inline]] bool SerializeCount(int32_t &count, uint32_t minEntryBytes, const char *what) {
        if (mMode == eMetaStream_Read && mpReadEnd - mpReadCursor >= 4 && (mErrorFlags & eMetaStreamFailed) == 0) {
            int32_t n;
            std::memcpy(&n, mpReadCursor, 4);
            const int64_t left = ReadLimit() - (static_cast<int64_t>(GetPosition()) + 4);
            const uint64_t room = left > 0 ? static_cast<uint64_t>(left) : 0;
            if (n >= 0 && (minEntryBytes == 0 ? n <= kMaxEmptyEntries : static_cast<uint64_t>(n) * minEntryBytes <= room)) {
                mpReadCursor += 4;
                count = n;
                return true;
            }
        }
        return SerializeCountSlow(count, minEntryBytes, what);
    }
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
    // What the file keeps: reading, asked of the file once, when it opens; writing, everything
    // unless the writer asked for the stripped form.
    bool HasDebugStrings() const { return mpFile == nullptr || mbFileDebugStrings; }
    bool HasTrackInfo() const { return mpFile == nullptr || mbFileTrackInfo; }
    // Writing, after Open: the form an archive that says it keeps no debug strings (Symbols are
    // their hash alone) or no track information (members without their block sizes) is read in.
    // The setting lasts until the stream opens again.
    void SetStrippedForm(bool withoutDebugStrings, bool withoutTrackInfo) {
        if (mMode == eMetaStream_Write) {
            mbFileDebugStrings = !withoutDebugStrings;
            mbFileTrackInfo = !withoutTrackInfo;
        }
    }
    FileInterface *GetFile() const { return mpFile; }

    int32_t mMode = eMetaStream_Read;
    uint32_t mErrorFlags = 0;

private:
    // Values are mostly a few bytes long: those move with two overlapping word copies instead of
    // a call to memcpy (a constant n folds to one move).
    [[gnu::always_inline]] static void CopyValue(void *target, const void *source, uint32_t n) {
        auto *to = static_cast<uint8_t *>(target);
        auto *from = static_cast<const uint8_t *>(source);
        if (n >= 8 && n <= 16) {
            uint64_t head, tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + n - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + n - 8, &tail, 8);
        } else if (n >= 4 && n < 8) {
            uint32_t head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + n - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + n - 4, &tail, 4);
        } else {
            std::memcpy(to, from, n);
        }
    }

    struct ScrambleParams {
        int32_t mBlockSize;
        int32_t mEncipherPeriod;
        int32_t mInvertPeriod;
    };

    // Bytes the stream buffers at once: reads from files that do not show their bytes in place,
    // and the scrambled file at Close. A multiple of every scramble block size.
    static constexpr uint32_t kBufferSize = 0x10000;
    static_assert(kBufferSize % kMaxBlockSize == 0, "buffer fills must end on block boundaries");

    bool OpenForRead(int32_t startOffset);
    bool OpenForWrite(const String &name);
    bool ReadClassTable(uint32_t count);
    bool CloseWrite();
    // Writes header, table and body to `disk`, giving the body's pages back as they are
    // written; answers whether every byte was taken.
    bool WriteFileContents(FileInterface *disk);
    void ReleaseFile();
    bool EnsureBuffer();

    uint32_t ReadBytesSlow(void *target, uint32_t n);
    uint32_t WriteBytesSlow(const void *source, uint32_t n);
    // Reading: makes the file's bytes at the position the read span; false at the end of the
    // file (or when the stream cannot buffer).
    bool FillReadSpan();
    // Reading a plain file: moves to a position, inside the span when it holds it.
    void SetReadPosition(int32_t position);
    // Reading: skips n bytes by reading them (the only way forward in a scrambled file).
    void SkipRead(uint32_t n);
    void DropReadSpan();
    // Writing: the body's bytes up to the cursor become content; the write span is emptied.
    void CommitWriteSpan();
    bool NextWriteSpan();
    FileMemory *Body() const;

    void ResetScrambler();
    void TransformBlock(uint8_t *block, int32_t blockIndex, bool forward);
    // Scrambled writing at Close: bytes collect in the buffer, which goes out in whole blocks.
    bool PutScrambled(FileInterface *disk, const uint8_t *source, uint32_t n, uint32_t &filled);
    bool FlushScrambled(FileInterface *disk, uint32_t filled);
    // The limit a read may not pass: the innermost block's end or the file's size.
    [[gnu::always_inline]] int64_t ReadLimit() const {
        if (mBlockStack.mSize > 0 && mBlockStack.mpStorage[mBlockStack.mSize - 1] < mFileSize)
            return mBlockStack.mpStorage[mBlockStack.mSize - 1];
        return mFileSize;
    }
    void BeginBlockSlow();
    void EndBlockSlow();
    bool SerializeCountSlow(int32_t &count, uint32_t minEntryBytes, const char *what);
    int SkipStringSlow();
    int SerializeStringSlow(String &text);

    FileInterface *mpFile = nullptr;
    String mFullName;
    String mFileName;
    DArray<int32_t> mBlockStack;
    DArray<ClassEntry> mClasses;
    String mFolder;
    // Types recently added to the class table (by address), and the types found in it lately:
    // a small table by description address, each slot the last type found there and its index
    // (entries never move and the table only grows until the stream opens again).
    static constexpr size_t kRecentlyAdded = 4;
    const SerializedVersionInfo *mRecentlyAdded[kRecentlyAdded] = {};
    size_t mNextRecent = 0;
    struct FoundClass {
        const MetaClassDescription *mpDesc = nullptr;
        int32_t mIndex = 0;
    };
    static constexpr size_t kFoundSlots = 32;
    FoundClass mFound[kFoundSlots];
    static size_t FoundSlot(const MetaClassDescription *pDesc) {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(pDesc) * 0x9E3779B97F4A7C15ull) >> 59);
    }
    int32_t mVersion = 0;
    bool mbScrambled = false;
    bool mbFileDebugStrings = true;
    bool mbFileTrackInfo = true;
    Blowfish mCipher;
    ScrambleParams mParams{64, 64, 100};
    int32_t mBlockCounter = 0; // blocks processed since the scrambled part began
    int32_t mFileSize = 0;     // size of the file being read
    uint8_t *mpBuffer = nullptr; // kBufferSize bytes, made on first need

    // The read span: file position mReadStartPos is at mpReadStart.
    const uint8_t *mpReadStart = nullptr;
    const uint8_t *mpReadCursor = nullptr;
    const uint8_t *mpReadEnd = nullptr;
    int32_t mReadStartPos = 0;
    int32_t mFileNextPos = 0; // where the file itself stands (reading)
    // The write span: part of a body page; body position mWriteStartPos is at mpWriteStart.
    uint8_t *mpWriteStart = nullptr;
    uint8_t *mpWriteCursor = nullptr;
    uint8_t *mpWriteEnd = nullptr;
    int32_t mWriteStartPos = 0;
};
