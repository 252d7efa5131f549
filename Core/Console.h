// The console: the one output stream every engine message goes through. Writers set a level and
// a channel, then stream text; the console cuts it into lines at '\n', keeps recent lines in a
// fixed ring (TextBuffer), hands each finished line to its listeners and, when the line's level
// is at most the threshold, to the platform's debug output.
// Invariants: a line reaches the listeners whole, with the level and channel current when its
// '\n' was written, however long it is (a line too long for the ring is collected on the heap);
// nothing is ever written outside the ring's block; the ring holds a chain of the most recent
// finished lines in write order followed by the line being written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <vector>

#include "Core/Containers/LinkedList.h"
#include "Core/String.h"

class FunctionBase;
class Symbol;
class MetaClassDescription;

// ---------------------------------------------------------------------------------------------
// The ring of recent lines.

class TextBuffer {
public:
    static constexpr uint32_t kDefaultBlockSize = 2048;
    // A copy left behind when a partial line moved to the block start; readers skip it.
    static constexpr uint32_t kFlagMovedCopy = 0x1000;
    // The ring keeps only the start of this line: the whole text was too long for the block and
    // was delivered from the heap.
    static constexpr uint32_t kFlagTruncated = 0x2000;

    // One line record: this header, then the NUL-terminated text. Listeners receive records.
    struct Line {
        static constexpr const char kMetaTypeName[] = "class TextBuffer::Line";
        static void InitMetaClassDescription(MetaClassDescription *pDesc);

        uint32_t mLength = 1; // characters + 1 (the NUL)
        uint32_t mFlags = 0;
        const char *mpChannel = nullptr;
        int32_t mLevel = 0;
        int32_t mLink = -1; // offset of the next record in the block, -1 for none

        const char *GetText() const { return reinterpret_cast<const char *>(this + 1); }
        uint32_t GetTextLength() const { return mLength - 1; }
        const char *GetChannel() const { return mpChannel; }
        int32_t GetLevel() const { return mLevel; }

    private:
        friend class TextBuffer;
        char *Text() { return reinterpret_cast<char *>(this + 1); }
    };

    // Records start on 8-byte boundaries; a record needs its header, one byte of text room and
    // the padding to the next boundary.
    static constexpr uint32_t kRecordAlign = 8;
    static constexpr uint32_t kHeaderSize = sizeof(Line);
    static constexpr uint32_t kMinRecordSize = (kHeaderSize + 1 + kRecordAlign - 1) & ~(kRecordAlign - 1);

    explicit TextBuffer(uint32_t blockSize = kDefaultBlockSize);
    ~TextBuffer();
    TextBuffer(const TextBuffer &) = delete;
    TextBuffer &operator=(const TextBuffer &) = delete;

    // Adds one character (not '\n') to the line being written.
    void AppendChar(char c);
    // Finishes the line being written with this level and channel and answers the record to
    // hand to listeners: the ring's record, or the heap copy when the line outgrew the block.
    // The record stays valid until the next StartNewLine.
    const Line &EndLine(int32_t level, const char *channel);
    // Starts the next line after the one just finished.
    void StartNewLine();

    // The line being written (text so far; the whole text when it spilled to the heap).
    const Line &GetCurrentLine() const;
    uint32_t GetBlockSize() const { return mBlockSize; }

    // Visits the finished lines that survive in the ring, oldest first.
    template <class F> void ForEachLine(F visit) const {
        int32_t steps = static_cast<int32_t>(mBlockSize / kMinRecordSize) + 2;
        for (int32_t at = Record(mCurrent).mLink; at >= 0 && steps-- > 0; at = Record(at).mLink)
            if ((Record(at).mFlags & kFlagMovedCopy) == 0)
                visit(Record(at));
        for (int32_t at = 0; at >= 0 && at != mCurrent && steps-- > 0; at = Record(at).mLink)
            if ((Record(at).mFlags & kFlagMovedCopy) == 0)
                visit(Record(at));
    }

private:
    Line &Record(int32_t offset) const { return *reinterpret_cast<Line *>(mpBlock + offset); }
    static uint32_t Align(uint32_t n) { return (n + kRecordAlign - 1) & ~(kRecordAlign - 1); }
    // The longest text a line may have in the ring: it leaves room for a further record.
    uint32_t MaxRingText() const { return mBlockSize - kHeaderSize - 2 * kMinRecordSize; }
    void InitRecord(int32_t offset, uint32_t flags, int32_t link);
    // Makes room for one more character in the current record; false when it cannot fit in the
    // block at all (the line then continues on the heap).
    bool MakeRoomForChar();
    void BeginSpill();
    void AppendToSpill(char c);

    char *mpBlock = nullptr;
    uint32_t mBlockSize = 0;
    int32_t mCurrent = 0;
    char *mpScratch = nullptr; // holds a partial line while it moves to the block start

    // The line being written once it no longer fits the block: a heap record (header + text).
    Line *mpSpill = nullptr;
    uint32_t mSpillCapacity = 0; // text bytes available after the header
};

// ---------------------------------------------------------------------------------------------
// The console stream.

class ConsoleBase : public std::ostream {
public:
    // Bytes of the stream buffer's put area.
    static constexpr size_t kPutAreaSize = 3712;

    // The stream buffer: collects characters and hands them to the console on flush. Before
    // handing over it re-reads the global console and follows it when it changed (back to its
    // own console when the global is cleared), so text never goes to a console that is gone.
    class ConsoleStreamBuf : public std::streambuf {
    public:
        explicit ConsoleStreamBuf(ConsoleBase *console);

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        bool Flush();

        ConsoleBase *mpOwner;
        ConsoleBase *mpTarget;
        ConsoleBase *mpSeenGlobal;
        char mPutArea[kPutAreaSize];
    };

    ConsoleBase();
    // Deletes every listener; clears the global console when it is this one.
    ~ConsoleBase() override;
    ConsoleBase(const ConsoleBase &) = delete;
    ConsoleBase &operator=(const ConsoleBase &) = delete;

    // Writers. Each formats its value into the stream when the console is enabled and does
    // nothing otherwise; text reaches the line logic before the operator returns.
    using std::ostream::operator<<; // manipulators
    ConsoleBase &operator<<(const char *text);
    ConsoleBase &operator<<(const String &text);
    ConsoleBase &operator<<(const Symbol &symbol); // a Symbol keeps no text: writes ""
    ConsoleBase &operator<<(char c);
    ConsoleBase &operator<<(bool value);
    ConsoleBase &operator<<(short value);
    ConsoleBase &operator<<(unsigned short value);
    ConsoleBase &operator<<(int value);
    ConsoleBase &operator<<(unsigned int value);
    ConsoleBase &operator<<(long value);
    ConsoleBase &operator<<(unsigned long value);
    ConsoleBase &operator<<(long long value);
    ConsoleBase &operator<<(unsigned long long value);
    ConsoleBase &operator<<(float value);
    ConsoleBase &operator<<(double value);
    // Raw bytes, '\n' included; the common path of every writer.
    ConsoleBase &Write(const char *text, size_t count);

    // Sets the level and channel of the message about to be written.
    ConsoleBase &Message(int32_t level, const char *channel = nullptr) {
        mLevel = level;
        mpChannel = channel;
        return *this;
    }
    void SetLevel(int32_t level) { mLevel = level; }
    int32_t GetLevel() const { return mLevel; }
    void SetChannel(const char *channel) { mpChannel = channel; }
    const char *GetChannel() const { return mpChannel; }
    void SetThreshold(int32_t threshold) { mThreshold = threshold; }
    int32_t GetThreshold() const { return mThreshold; }
    // While disabled the stream is also put in its failed state, so text streamed through the
    // inherited std::ostream operators (long double, pointers, manipulators) is dropped too
    // instead of waiting in the put area for the next enabled line.
    void SetEnabled(bool enabled) {
        mbEnabled = enabled;
        if (enabled)
            clear();
        else
            setstate(std::ios_base::badbit);
    }
    bool IsEnabled() const { return mbEnabled; }
    void SetName(const String &name) { mName = name; }
    const String &GetName() const { return mName; }

    // Takes ownership of a heap callback; it receives every finished line as a TextBuffer::Line.
    void AddListener(FunctionBase *listener);
    // Removes and deletes every listener equal to `listener` (FunctionBase::IsEqual). The
    // argument itself stays the caller's even when it was registered: it is unlinked, not
    // deleted. Safe to call from inside a listener.
    void RemoveListener(const FunctionBase &listener);
    int32_t GetListenerCount() const { return mListeners.GetCount(); }

    const TextBuffer &GetTextBuffer() const { return mLines; }

    // Hands one character to the line logic (the stream buffer's flush calls it).
    void PutChar(char c);

private:
    struct RemovedListener {
        FunctionBase *listener;
        bool owned; // deleted once unlinked (false for the caller's own object)
    };
    static constexpr size_t kMaxPendingBytes = 0x100000;
    static constexpr int kMaxPendingDepth = 8;

    void EndLine();
    bool IsRemoved(const FunctionBase *listener) const;
    void DeleteRemovedListeners();

    LinkedList<FunctionBase, 0> mListeners;
    ConsoleStreamBuf mStreamBuf;
    TextBuffer mLines;
    String mName;
    int32_t mThreshold = 0;
    int32_t mLevel = 0;
    const char *mpChannel = nullptr;
    bool mbEnabled = true;

    // Re-entrancy: text written by a listener while lines are being delivered waits here, and
    // listeners removed meanwhile are deleted once the delivery is over.
    bool mbDelivering = false;
    String mPending;
    int mPendingDepth = 0;
    std::vector<RemovedListener> mRemoved;
};

// The console to write to: the global console, or, before the application published one (tests,
// static initialisers), a process-wide fallback console. Sets level and channel first.
ConsoleBase &ConsoleOut(int32_t level = 0, const char *channel = nullptr);
