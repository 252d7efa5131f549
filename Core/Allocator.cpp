// Scratch arenas, temporary buffers, the three allocator objects and the memory layer's message
// function. Invariant: each arena cursor stays within [0, arena size]; a request that does not
// fit leaves the cursor where it was.
#include "Core/Allocator.h"

#include "Core/Console.h"
#include "Core/Heap.h"
#include "Platform/Debug/DebugOutput.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

// ---- Messages ----------------------------------------------------------------------------------

namespace {
constinit std::atomic<MemoryMessageSink> sMessageSink{nullptr};
}

MemoryMessageSink SetMemoryMessageSink(MemoryMessageSink sink) { return sMessageSink.exchange(sink); }

void MemoryMessage(int level, const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (MemoryMessageSink sink = sMessageSink.load()) {
        sink(level, text);
        return;
    }
    // The same path as every other message: the global console, or before there is one the
    // process's fallback console, whose listeners hear it and which shows level 0 on the debug
    // output. A message raised while the console itself is handling one (its own memory ran
    // short) goes straight to the debug output instead of re-entering it.
    thread_local bool tInConsole = false;
    if (tInConsole) {
        if (level == 0)
            PlatformDebugOutput::Write(text);
        return;
    }
    tInConsole = true;
    ConsoleOut(level, nullptr) << text;
    tInConsole = false;
}

// ---- Allocator objects -------------------------------------------------------------------------

K7HeapAllocator gK7HeapAllocator;
K7FastTempAllocator gK7FastTempAllocator;
K7NullAllocator gK7NullAllocator;

void *K7HeapAllocator::Alloc(size_t bytes) { return Heap::Alloc(bytes); }
void K7HeapAllocator::Free(void *block) { Heap::Free(block); }

void *K7FastTempAllocator::Alloc(size_t bytes) {
    if (bytes > static_cast<size_t>(ThreadScratch::kLargeSize))
        return nullptr;
    ThreadScratch &scratch = ThreadScratch::Current();
    if (void *p = scratch.AllocSmall(static_cast<int32_t>(bytes)))
        return p;
    return scratch.Alloc(static_cast<int32_t>(bytes));
}
void K7FastTempAllocator::Free(void *) {}

void *K7NullAllocator::Alloc(size_t) { return nullptr; }
void K7NullAllocator::Free(void *) {}

// ---- ThreadScratch -----------------------------------------------------------------------------

namespace {
thread_local ThreadScratch *tCurrent = nullptr;
}

ThreadScratch &ThreadScratch::Current() {
    if (tCurrent != nullptr)
        return *tCurrent;
    // A thread that was never given a record works on its own; its arenas go with the thread.
    thread_local ThreadScratch own;
    return own;
}

void ThreadScratch::SetCurrent(ThreadScratch *record) { tCurrent = record; }

bool ThreadScratch::EnsureLarge() {
    if (mLarge == nullptr)
        mLarge = static_cast<char *>(Heap::Alloc(kLargeSize));
    return mLarge != nullptr;
}

bool ThreadScratch::EnsureSmall() {
    if (mSmall == nullptr)
        mSmall = static_cast<char *>(Heap::Alloc(kSmallSize));
    return mSmall != nullptr;
}

void *ThreadScratch::Alloc(int32_t n) {
    if (mLocked || n < 0 || !EnsureLarge())
        return nullptr;
    const int64_t rounded = (static_cast<int64_t>(n) + 3) & ~int64_t(3);
    if (mLargeUsed + rounded > kLargeSize)
        return nullptr;
    void *p = mLarge + mLargeUsed;
    mLargeUsed += static_cast<int32_t>(rounded);
    return p;
}

void *ThreadScratch::AllocSmall(int32_t n) {
    if (n < 0 || !EnsureSmall())
        return nullptr;
    if (static_cast<int64_t>(mSmallUsed) + n > kSmallSize)
        return nullptr;
    void *p = mSmall + mSmallUsed;
    mSmallUsed += n;
    return p;
}

void *ThreadScratch::Lock() {
    if (!EnsureLarge())
        return nullptr;
    mLocked = true;
    return mLarge + mLargeUsed;
}

void *ThreadScratch::GetCurrent() { return EnsureLarge() ? mLarge + mLargeUsed : nullptr; }

void ThreadScratch::SetUsed(int32_t used) {
    if (used < 0 || used > kLargeSize) {
        MemoryMessage(0, "ThreadScratch::SetUsed: cursor %d is outside the scratch arena.\n", used);
        return;
    }
    mLargeUsed = used;
}

void ThreadScratch::SetSmallUsed(int32_t used) {
    if (used < 0 || used > kSmallSize) {
        MemoryMessage(0, "ThreadScratch::SetSmallUsed: cursor %d is outside the small scratch arena.\n", used);
        return;
    }
    mSmallUsed = used;
}

void ThreadScratch::Release() {
    Heap::Free(mLarge);
    Heap::Free(mSmall);
    mLarge = nullptr;
    mSmall = nullptr;
    mLargeUsed = 0;
    mSmallUsed = 0;
    mLocked = false;
}

// ---- TempBuffer --------------------------------------------------------------------------------

TempBuffer::TempBuffer(int32_t bytes) {
    if (bytes < 0) {
        MemoryMessage(0, "TempBuffer: refused a request of %d bytes.\n", bytes);
        return;
    }
    mSize = bytes;
    mScratch = &ThreadScratch::Current();
    mMark = mScratch->GetUsed();
    mData = mScratch->Alloc(bytes);
    if (mData != nullptr)
        return;
    mData = Heap::Alloc(static_cast<size_t>(bytes));
    mMark = -1;
    MemoryMessage(0, "Temp buffer failed to allocate %d bytes, allocating from heap.\n", bytes);
}

void TempBuffer::Free() {
    if (mData == nullptr)
        return;
    if (mMark < 0)
        Heap::Free(mData);
    else
        mScratch->SetUsed(mMark);
    mData = nullptr;
    mMark = -1;
}
