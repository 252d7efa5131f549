// The engine heap over the C runtime, and the global operator new/delete in every form routed
// through it. Invariant: each block is counted with malloc_usable_size when it is handed out and
// uncounted with the same query just before it goes back, so the byte count is exact.
// The count is kept per thread (job workers allocate and free on their own threads): each thread
// adds to its own counter with a plain store, no locked instruction, and a read sums the counters
// of the live threads plus what exited threads left behind. A block freed on another thread than
// the one that made it simply moves bytes between two counters; the sum stays exact.
#include "Core/Heap.h"

#include "Platform/Memory/PlatformMemory.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <new>

namespace {

// 0 until computed; a computed budget is never 0 (the floor is 512 MiB). Two threads may both
// compute it the first time; they store the same value.
constinit std::atomic<uint32_t> sBudget{0};

inline void EnsureBudget() {
    if (sBudget.load(std::memory_order_relaxed) == 0)
        sBudget.store(Heap::ComputeBudget(PlatformMemory::GetTotalPhysicalMemory()),
                      std::memory_order_relaxed);
}

// One thread's share of the count. Only its own thread writes `bytes` (a load and a store, which
// other threads may read at any time); the links and the state change under sCountLock.
struct ThreadCount {
    enum State : uint8_t { eUnlisted, eListed, eRetired };
    std::atomic<int64_t> bytes{0};
    ThreadCount *prev = nullptr;
    ThreadCount *next = nullptr;
    State state = eUnlisted;
    // Diagnostics of this thread only: heap calls made so far, and whether allocations are refused.
    uint64_t calls = 0;
    bool refusing = false;
    // The outside-library flag, and the heap calls made while it was set.
    bool outsideLibrary = false;
    uint64_t outsideLibraryCalls = 0;
};

// Constant-initialised and trivially destroyed, so reaching it costs no guard and it stays
// readable until the thread is gone (also while other thread-local objects are destroyed).
constinit thread_local ThreadCount tCount;

constinit std::mutex sCountLock;
constinit ThreadCount *sListed = nullptr;        // live threads' counters
constinit std::atomic<int64_t> sRetiredBytes{0}; // what exited threads left

void Unlist(ThreadCount &count) {
    if (count.prev != nullptr)
        count.prev->next = count.next;
    else
        sListed = count.next;
    if (count.next != nullptr)
        count.next->prev = count.prev;
    count.prev = count.next = nullptr;
}

// Destroyed with the thread's other thread-local objects: hands the thread's bytes to the
// retired total. Whatever the thread still allocates or frees after that (from later
// destructors) goes to the retired total directly.
struct ThreadCountRetirer {
    ~ThreadCountRetirer() {
        std::lock_guard<std::mutex> hold(sCountLock);
        ThreadCount &count = tCount;
        if (count.state != ThreadCount::eListed)
            return;
        Unlist(count);
        count.state = ThreadCount::eRetired;
        sRetiredBytes.fetch_add(count.bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
        count.bytes.store(0, std::memory_order_relaxed);
    }
};

__attribute__((noinline)) void AddSlow(int64_t delta) {
    ThreadCount &count = tCount;
    if (count.state == ThreadCount::eUnlisted) {
        {
            std::lock_guard<std::mutex> hold(sCountLock);
            count.next = sListed;
            if (sListed != nullptr)
                sListed->prev = &count;
            sListed = &count;
            count.state = ThreadCount::eListed;
        }
        // Made on the thread's first count; its destructor runs when the thread ends. (The C
        // runtime keeps the list of such destructors with its own malloc, not with this heap.)
        thread_local ThreadCountRetirer retirer;
        (void)&retirer;
        count.bytes.store(count.bytes.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
        return;
    }
    sRetiredBytes.fetch_add(delta, std::memory_order_relaxed);
}

// Hot path: the thread's own counter, no locked instruction.
inline void AddBytes(int64_t delta) {
    ThreadCount &count = tCount;
    if (__builtin_expect(count.state == ThreadCount::eListed, 1)) {
        count.bytes.store(count.bytes.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
        return;
    }
    AddSlow(delta);
}

// One heap call of this thread (and one of the outside library's while its flag is set).
inline void CountCall() {
    ThreadCount &count = tCount;
    ++count.calls;
    count.outsideLibraryCalls += count.outsideLibrary ? 1 : 0;
}

inline void Count(void *p) { AddBytes(static_cast<int64_t>(malloc_usable_size(p))); }

inline void Uncount(void *p) { AddBytes(-static_cast<int64_t>(malloc_usable_size(p))); }

} // namespace

uint32_t Heap::ComputeBudget(uint64_t totalPhysical) {
    if (totalPhysical < kReservedForSystem)
        return static_cast<uint32_t>(kBudgetFloor);
    const uint64_t left = totalPhysical - kReservedForSystem;
    if (left <= kBudgetFloor)
        return static_cast<uint32_t>(kBudgetFloor);
    if (left < kBudgetCeiling)
        return static_cast<uint32_t>(left);
    return static_cast<uint32_t>(kBudgetCeiling);
}

uint32_t Heap::GetBudget() {
    EnsureBudget();
    return sBudget.load(std::memory_order_relaxed);
}

int64_t Heap::GetBytesInUse() {
    std::lock_guard<std::mutex> hold(sCountLock);
    int64_t total = sRetiredBytes.load(std::memory_order_relaxed);
    for (const ThreadCount *count = sListed; count != nullptr; count = count->next)
        total += count->bytes.load(std::memory_order_relaxed);
    return total;
}

size_t Heap::GetBlockSize(const void *p) {
    return p == nullptr ? 0 : malloc_usable_size(const_cast<void *>(p));
}

uint64_t Heap::GetThreadCallCount() { return tCount.calls; }

bool Heap::SetOutsideLibrary(bool outside) {
    const bool before = tCount.outsideLibrary;
    tCount.outsideLibrary = outside;
    return before;
}

bool Heap::IsOutsideLibrary() { return tCount.outsideLibrary; }

uint64_t Heap::GetThreadOutsideLibraryCallCount() { return tCount.outsideLibraryCalls; }

bool Heap::SetThreadRefusing(bool refusing) {
    const bool before = tCount.refusing;
    tCount.refusing = refusing;
    return before;
}

void *Heap::Alloc(size_t n) {
    EnsureBudget();
    CountCall();
    if (__builtin_expect(tCount.refusing, 0))
        return nullptr;
    void *p = malloc(n);
    if (p != nullptr)
        Count(p);
    return p;
}

void *Heap::AllocAligned(size_t n, size_t alignment) {
    EnsureBudget();
    // malloc already aligns to 16 bytes on this platform.
    if (alignment <= alignof(std::max_align_t))
        return Alloc(n);
    CountCall();
    if (tCount.refusing)
        return nullptr;
    void *p = nullptr;
    if (posix_memalign(&p, alignment, n == 0 ? 1 : n) != 0)
        return nullptr;
    Count(p);
    return p;
}

void *Heap::Realloc(void *p, size_t n) {
    if (p == nullptr)
        return Alloc(n);
    if (n == 0) {
        Free(p);
        return nullptr;
    }
    EnsureBudget();
    CountCall();
    if (tCount.refusing)
        return nullptr;
    // The old block's size must be read before realloc, which may free it.
    const size_t oldSize = malloc_usable_size(p);
    void *q = realloc(p, n);
    if (q == nullptr)
        return nullptr;
    AddBytes(static_cast<int64_t>(malloc_usable_size(q)) - static_cast<int64_t>(oldSize));
    return q;
}

void Heap::Free(void *p) {
    EnsureBudget();
    if (p == nullptr)
        return;
    CountCall();
    Uncount(p);
    free(p);
}

// ---- Global operator new and delete -------------------------------------------------------
// Every form is replaced: a form left to the standard library would pair its own allocation
// with our release (or the reverse), which the address sanitizer reports as a mismatch and which
// would break the byte count.

namespace {

void *NewBlock(size_t n, size_t alignment) {
    if (n == 0)
        n = 1; // operator new must answer a distinct pointer even for 0 bytes
    for (;;) {
        void *p = Heap::AllocAligned(n, alignment);
        if (p != nullptr)
            return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void *NewBlockNoThrow(size_t n, size_t alignment) noexcept {
    try {
        return NewBlock(n, alignment);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

void *operator new(size_t n) { return NewBlock(n, 1); }
void *operator new[](size_t n) { return NewBlock(n, 1); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return NewBlockNoThrow(n, 1); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return NewBlockNoThrow(n, 1); }
void *operator new(size_t n, std::align_val_t a) { return NewBlock(n, static_cast<size_t>(a)); }
void *operator new[](size_t n, std::align_val_t a) { return NewBlock(n, static_cast<size_t>(a)); }
void *operator new(size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
    return NewBlockNoThrow(n, static_cast<size_t>(a));
}
void *operator new[](size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
    return NewBlockNoThrow(n, static_cast<size_t>(a));
}

void operator delete(void *p) noexcept { Heap::Free(p); }
void operator delete[](void *p) noexcept { Heap::Free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { Heap::Free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { Heap::Free(p); }
void operator delete(void *p, size_t) noexcept { Heap::Free(p); }
void operator delete[](void *p, size_t) noexcept { Heap::Free(p); }
void operator delete(void *p, std::align_val_t) noexcept { Heap::Free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { Heap::Free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { Heap::Free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { Heap::Free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { Heap::Free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { Heap::Free(p); }
