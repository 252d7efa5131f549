// The console and its line ring.
//
// Ring layout: records follow one another in the block, each on an 8-byte boundary, and each
// links to the next record physically after it (-1 after the last one before the block end).
// The record being written links to the oldest surviving line ahead of it, and eats that line
// (the link skips past it) as soon as its text would reach it. Reading therefore starts at the
// current record's link, runs to the block end, then continues from the block start up to the
// current record.
// A line that would run past the block end moves to the block start with all its characters
// (the record left behind is marked as a copy). A line that does not fit even there continues on
// the heap: the ring keeps its start (marked truncated) and the listeners get the whole line.
// "Fits" means it leaves room for one more record after it even at the block start, so the
// newest finished line always survives in the ring.
#include "Core/Console.h"

#include <cstring>
#include <new>

#include "Core/Containers/Function.h"
#include "Core/Heap.h"
#include "Core/Symbol.h"
#include "Core/ConsoleGlobal.h"
#include "Platform/CRT/WinCRT.h"
#include "Platform/Debug/DebugOutput.h"

// ---------------------------------------------------------------------------------------------
// TextBuffer

void TextBuffer::Line::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sLength;
    sLength.Init("mLength", static_cast<int32_t>(offsetof(Line, mLength)), &GetMetaClassDescription<unsigned int>);
    pDesc->AddMember(&sLength);
}

TextBuffer::TextBuffer(uint32_t blockSize) {
    if (blockSize < 4 * kMinRecordSize)
        blockSize = 4 * kMinRecordSize;
    mBlockSize = Align(blockSize);
    mpBlock = static_cast<char *>(Heap::Alloc(mBlockSize));
    mpScratch = static_cast<char *>(Heap::Alloc(mBlockSize));
    if (mpBlock == nullptr || mpScratch == nullptr)
        throw std::bad_alloc();
    std::memset(mpBlock, 0, mBlockSize);
    mCurrent = 0;
    InitRecord(0, 0, -1);
}

TextBuffer::~TextBuffer() {
    Heap::Free(mpSpill);
    Heap::Free(mpScratch);
    Heap::Free(mpBlock);
}

void TextBuffer::InitRecord(int32_t offset, uint32_t flags, int32_t link) {
    Line *line = new (mpBlock + offset) Line();
    line->mFlags = flags;
    line->mLink = link;
    line->Text()[0] = '\0';
}

const TextBuffer::Line &TextBuffer::GetCurrentLine() const {
    return mpSpill != nullptr ? *mpSpill : Record(mCurrent);
}

bool TextBuffer::MakeRoomForChar() {
    for (;;) {
        Line &cur = Record(mCurrent);
        // The record will span its header, its text, the new character and the NUL.
        uint32_t newEnd = static_cast<uint32_t>(mCurrent) + kHeaderSize + cur.mLength + 1;
        // Eat the older lines that the text now reaches.
        while (cur.mLink >= 0 && newEnd > static_cast<uint32_t>(cur.mLink))
            cur.mLink = Record(cur.mLink).mLink;
        if (newEnd <= mBlockSize)
            return true;
        // Past the block end, with nothing ahead: move the partial line to the block start.
        if (mCurrent == 0)
            return false; // it already starts there: the line is longer than the block
        const uint32_t textLength = cur.GetTextLength();
        std::memcpy(mpScratch, cur.GetText(), textLength);
        const uint32_t keptFlags = cur.mFlags;
        cur.mFlags |= kFlagMovedCopy;
        const int32_t linkAtStart = Record(0).mLink;
        mCurrent = 0;
        InitRecord(0, keptFlags, linkAtStart);
        Line &moved = Record(0);
        for (uint32_t i = 0; i < textLength; ++i) {
            uint32_t end = kHeaderSize + moved.mLength + 1;
            if (end > mBlockSize) {
                // Cannot happen: the text fitted between a later offset and the block end.
                moved.mFlags |= kFlagTruncated;
                break;
            }
            while (moved.mLink >= 0 && end > static_cast<uint32_t>(moved.mLink))
                moved.mLink = Record(moved.mLink).mLink;
            moved.Text()[moved.mLength - 1] = mpScratch[i];
            moved.Text()[moved.mLength] = '\0';
            ++moved.mLength;
        }
        // Loop: the character itself may still need older lines to make way.
    }
}

void TextBuffer::BeginSpill() {
    Line &cur = Record(mCurrent);
    uint32_t capacity = mBlockSize * 2;
    auto *spill = static_cast<Line *>(Heap::Alloc(kHeaderSize + capacity));
    if (spill == nullptr)
        return; // out of memory: the line stays truncated in the ring
    new (spill) Line();
    std::memcpy(spill->Text(), cur.GetText(), cur.mLength); // text and NUL
    spill->mLength = cur.mLength;
    spill->mFlags = cur.mFlags;
    mpSpill = spill;
    mSpillCapacity = capacity;
    const uint32_t kept = MaxRingText();
    if (cur.GetTextLength() > kept) {
        cur.Text()[kept] = '\0';
        cur.mLength = kept + 1;
    }
    cur.mFlags |= kFlagTruncated;
}

void TextBuffer::AppendToSpill(char c) {
    if (mpSpill->mLength + 1 > mSpillCapacity) {
        if (mSpillCapacity > 0x40000000u)
            return; // a gigabyte of one line: keep what we have
        uint32_t capacity = mSpillCapacity * 2;
        void *grown = Heap::Realloc(mpSpill, kHeaderSize + capacity);
        if (grown == nullptr)
            return; // out of memory: the rest of the line is dropped, nothing is overrun
        mpSpill = static_cast<Line *>(grown);
        mSpillCapacity = capacity;
    }
    mpSpill->Text()[mpSpill->mLength - 1] = c;
    mpSpill->Text()[mpSpill->mLength] = '\0';
    ++mpSpill->mLength;
}

void TextBuffer::AppendChar(char c) {
    if (mpSpill == nullptr) {
        if (Record(mCurrent).GetTextLength() < MaxRingText() && MakeRoomForChar()) {
            Line &cur = Record(mCurrent);
            cur.Text()[cur.mLength - 1] = c;
            cur.Text()[cur.mLength] = '\0';
            ++cur.mLength;
            return;
        }
        BeginSpill();
        if (mpSpill == nullptr)
            return;
    }
    AppendToSpill(c);
}

const TextBuffer::Line &TextBuffer::EndLine(int32_t level, const char *channel) {
    Line &cur = Record(mCurrent);
    cur.mLevel = level;
    cur.mpChannel = channel;
    if (mpSpill == nullptr)
        return cur;
    mpSpill->mLevel = level;
    mpSpill->mpChannel = channel;
    return *mpSpill;
}

void TextBuffer::StartNewLine() {
    Heap::Free(mpSpill);
    mpSpill = nullptr;
    mSpillCapacity = 0;

    Line &cur = Record(mCurrent);
    const uint32_t start = Align(static_cast<uint32_t>(mCurrent) + kHeaderSize + cur.mLength);
    const uint32_t room = start < mBlockSize ? mBlockSize - start : 0;
    if (room < kMinRecordSize || (room == kMinRecordSize && cur.mLink < 0)) {
        // Too close to the end: cut the chain here and start over at the block start, which
        // takes the place (and the link) of the record that was there.
        cur.mLink = -1;
        const int32_t linkAtStart = Record(0).mLink;
        mCurrent = 0;
        InitRecord(0, 0, linkAtStart);
        Line &fresh = Record(0);
        while (fresh.mLink >= 0 && static_cast<uint32_t>(fresh.mLink) < kMinRecordSize)
            fresh.mLink = Record(fresh.mLink).mLink;
        return;
    }
    int32_t ahead = cur.mLink;
    while (ahead >= 0 && static_cast<uint32_t>(ahead) < start + kMinRecordSize)
        ahead = Record(ahead).mLink;
    cur.mLink = static_cast<int32_t>(start);
    mCurrent = static_cast<int32_t>(start);
    InitRecord(mCurrent, 0, ahead);
}

// ---------------------------------------------------------------------------------------------
// ConsoleStreamBuf

ConsoleBase::ConsoleStreamBuf::ConsoleStreamBuf(ConsoleBase *console)
    : mpOwner(console), mpTarget(console), mpSeenGlobal(GetGlobalConsole()) {
    setp(mPutArea, mPutArea + kPutAreaSize);
}

bool ConsoleBase::ConsoleStreamBuf::Flush() {
    ConsoleBase *global = GetGlobalConsole();
    if (global != mpSeenGlobal) {
        mpSeenGlobal = global;
        mpTarget = global != nullptr ? global : mpOwner;
    }
    // Take the pending characters out first: the console may write again while handling them
    // (a listener that logs), which re-enters this buffer.
    const size_t count = static_cast<size_t>(pptr() - pbase());
    if (count == 0)
        return true;
    char local[kPutAreaSize];
    std::memcpy(local, pbase(), count);
    setp(mPutArea, mPutArea + kPutAreaSize);
    for (size_t i = 0; i < count; ++i)
        mpTarget->PutChar(local[i]);
    return true;
}

ConsoleBase::ConsoleStreamBuf::int_type ConsoleBase::ConsoleStreamBuf::overflow(int_type c) {
    if (!Flush())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return 0;
}

int ConsoleBase::ConsoleStreamBuf::sync() { return Flush() ? 0 : -1; }

// ---------------------------------------------------------------------------------------------
// ConsoleBase

ConsoleBase::ConsoleBase() : std::ostream(nullptr), mStreamBuf(this), mLines(TextBuffer::kDefaultBlockSize), mName("Unnamed console") {
    rdbuf(&mStreamBuf);
}

ConsoleBase::~ConsoleBase() {
    if (GetGlobalConsole() == this)
        SetGlobalConsole(nullptr);
    mListeners.DeleteAll();
    DeleteRemovedListeners();
}

ConsoleBase &ConsoleBase::Write(const char *text, size_t count) {
    if (!mbEnabled || text == nullptr || count == 0)
        return *this;
    mStreamBuf.sputn(text, static_cast<std::streamsize>(count));
    mStreamBuf.pubsync();
    return *this;
}

ConsoleBase &ConsoleBase::operator<<(const char *text) { return text != nullptr ? Write(text, std::strlen(text)) : *this; }
ConsoleBase &ConsoleBase::operator<<(const String &text) { return Write(text.data(), text.size()); }
ConsoleBase &ConsoleBase::operator<<(const Symbol &) { return *this << Symbol::EmptyString(); }
ConsoleBase &ConsoleBase::operator<<(char c) { return Write(&c, 1); }
ConsoleBase &ConsoleBase::operator<<(bool value) { return Write(value ? "1" : "0", 1); }

namespace {
// Formats one number the way the original runtime's stream printed it.
template <class... A> String FormatNumber(const char *format, A... value) {
    char buf[64];
    int n = WinCRT::Format(buf, sizeof buf, format, value...);
    if (n < 0)
        return String();
    if (static_cast<size_t>(n) >= sizeof buf)
        return String(WinCRT::FormatString(format, value...).c_str());
    return String(buf, static_cast<size_t>(n));
}
} // namespace

ConsoleBase &ConsoleBase::operator<<(short value) { return *this << static_cast<int>(value); }
ConsoleBase &ConsoleBase::operator<<(unsigned short value) { return *this << static_cast<unsigned int>(value); }
ConsoleBase &ConsoleBase::operator<<(int value) { return mbEnabled ? *this << FormatNumber("%d", value) : *this; }
ConsoleBase &ConsoleBase::operator<<(unsigned int value) { return mbEnabled ? *this << FormatNumber("%u", value) : *this; }
ConsoleBase &ConsoleBase::operator<<(long value) { return mbEnabled ? *this << FormatNumber("%lld", static_cast<long long>(value)) : *this; }
ConsoleBase &ConsoleBase::operator<<(unsigned long value) {
    return mbEnabled ? *this << FormatNumber("%llu", static_cast<unsigned long long>(value)) : *this;
}
ConsoleBase &ConsoleBase::operator<<(long long value) { return mbEnabled ? *this << FormatNumber("%lld", value) : *this; }
ConsoleBase &ConsoleBase::operator<<(unsigned long long value) {
    return mbEnabled ? *this << FormatNumber("%llu", value) : *this;
}
// The stream's default float format: six significant digits, shortest of fixed and exponent.
ConsoleBase &ConsoleBase::operator<<(float value) { return *this << static_cast<double>(value); }
ConsoleBase &ConsoleBase::operator<<(double value) { return mbEnabled ? *this << FormatNumber("%g", value) : *this; }

void ConsoleBase::AddListener(FunctionBase *listener) {
    if (listener != nullptr)
        mListeners.AddTail(listener);
}

void ConsoleBase::RemoveListener(const FunctionBase &listener) {
    FunctionBase *entry = mListeners.GetHead();
    while (entry != nullptr) {
        FunctionBase *next = LinkedList<FunctionBase, 0>::Next(entry);
        if (entry == &listener || entry->IsEqual(listener)) {
            const bool owned = entry != &listener;
            if (mbDelivering) {
                // The delivery loop may be inside this listener: unlink it afterwards.
                if (!IsRemoved(entry))
                    mRemoved.push_back({entry, owned});
            } else {
                mListeners.Remove(entry);
                if (owned)
                    delete entry;
            }
        }
        entry = next;
    }
}

bool ConsoleBase::IsRemoved(const FunctionBase *listener) const {
    for (const RemovedListener &removed : mRemoved)
        if (removed.listener == listener)
            return true;
    return false;
}

void ConsoleBase::DeleteRemovedListeners() {
    for (const RemovedListener &removed : mRemoved) {
        mListeners.Remove(removed.listener);
        if (removed.owned)
            delete removed.listener;
    }
    mRemoved.clear();
}

void ConsoleBase::EndLine() {
    const TextBuffer::Line &line = mLines.EndLine(mLevel, mpChannel);
    if (mThreshold >= mLevel)
        PlatformDebugOutput::Printf("%s\n", line.GetText());
    mbDelivering = true;
    for (FunctionBase *listener = mListeners.GetHead(); listener != nullptr;
         listener = LinkedList<FunctionBase, 0>::Next(listener))
        if (!IsRemoved(listener))
            listener->Call(const_cast<TextBuffer::Line *>(&line));
    mbDelivering = false;
}

void ConsoleBase::PutChar(char c) {
    if (mbDelivering) {
        if (mPending.size() < kMaxPendingBytes)
            mPending.push_back(c);
        return;
    }
    if (c != '\n') {
        mLines.AppendChar(c);
        return;
    }
    EndLine();
    mLines.StartNewLine();
    DeleteRemovedListeners();
    if (mPending.empty())
        return;
    if (mPendingDepth >= kMaxPendingDepth) {
        // Listeners that answer every line with another line would never stop.
        mPending.clear();
        return;
    }
    ++mPendingDepth;
    String pending;
    pending.swap(mPending);
    for (char p : pending)
        PutChar(p);
    --mPendingDepth;
}

// ---------------------------------------------------------------------------------------------

ConsoleBase &ConsoleOut(int32_t level, const char *channel) {
    ConsoleBase *console = GetGlobalConsole();
    if (console == nullptr) {
        // Never destroyed: static destructors may still log.
        static ConsoleBase *spFallback = new ConsoleBase();
        console = spFallback;
    }
    return console->Message(level, channel);
}
