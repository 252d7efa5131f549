// The string arena: one 2 MiB heap block under a TLSF, created by the first request. Invariant:
// a pointer inside [arena, arena + 2 MiB) is an arena block and is counted in the bytes in use;
// anything else that Alloc answered came from the heap and is not counted. A small spin lock
// keeps the arena whole if a string is made or dropped off the main thread.
#include "Core/StringAllocator.h"

#include "Core/Heap.h"
#include "Core/Tlsf.h"

#include <atomic>
#include <thread>

namespace {

constinit char *sArena = nullptr;
constinit Tlsf *sTlsf = nullptr;
constinit uint32_t sBytesInUse = 0;
constinit uint32_t sPeakBytesInUse = 0;
constinit std::atomic<bool> sLocked{false};

// Uncontended in practice (strings live on the main thread), so a plain spin lock costs one
// exchange and one store.
class ArenaLock {
public:
    ArenaLock() {
        while (sLocked.exchange(true, std::memory_order_acquire)) {
            while (sLocked.load(std::memory_order_relaxed))
                std::this_thread::yield();
        }
    }
    ~ArenaLock() { sLocked.store(false, std::memory_order_release); }
};

bool EnsureArena() {
    if (sTlsf != nullptr)
        return true;
    char *memory = static_cast<char *>(Heap::Alloc(StringAllocator::kArenaSize));
    if (memory == nullptr)
        return false; // try again on a later request; meanwhile strings use the heap
    sTlsf = Tlsf::Create(memory, StringAllocator::kArenaSize);
    if (sTlsf == nullptr) {
        Heap::Free(memory);
        return false;
    }
    sArena = memory;
    return true;
}

inline bool InArena(const void *p) {
    const char *c = static_cast<const char *>(p);
    return sArena != nullptr && c >= sArena && c < sArena + StringAllocator::kArenaSize;
}

} // namespace

void *StringAllocator::Alloc(size_t n) {
    {
        ArenaLock lock;
        if (EnsureArena()) {
            if (void *p = sTlsf->Alloc(n)) {
                sBytesInUse += static_cast<uint32_t>(Tlsf::GetBlockSize(p));
                if (sBytesInUse > sPeakBytesInUse)
                    sPeakBytesInUse = sBytesInUse;
                return p;
            }
        }
    }
    return Heap::Alloc(n);
}

void StringAllocator::Free(void *p, size_t) {
    if (p == nullptr)
        return;
    bool refused = false;
    {
        ArenaLock lock;
        if (InArena(p)) {
            const uint32_t size = static_cast<uint32_t>(Tlsf::GetBlockSize(p));
            if (sTlsf->Free(p))
                sBytesInUse -= size;
            else
                refused = true;
            p = nullptr; // handled here; only heap blocks go on to the heap
        }
    }
    // Outside the lock: the message itself may make strings.
    if (refused)
        MemoryMessage(0, "StringAllocator::Free: a block of the string arena was released twice or is damaged.\n");
    Heap::Free(p);
}

bool StringAllocator::Contains(const void *p) {
    ArenaLock lock;
    return InArena(p);
}

uint32_t StringAllocator::GetBytesInUse() {
    ArenaLock lock;
    return sBytesInUse;
}

uint32_t StringAllocator::GetPeakBytesInUse() {
    ArenaLock lock;
    return sPeakBytesInUse;
}
