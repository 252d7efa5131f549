// The sound layer's memory: every block of its own through the memory callbacks, each with a
// 16-byte header holding its size, so that the count of bytes held is exact and falls on every
// release; the samples handed to OpenAL are counted beside them.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Platform/Audio/AudioDecoder.h"

namespace fmod_internal {

// Keeps the sound layer's heap: LayerAlloc, LayerRealloc and LayerFree put a size header in front
// of each block and leave the raw memory work to the installed callbacks or, without them, to the
// C heap. Each change of size passes through Count, which moves this total and the peak in
// gMemory. AddResidentBytes feeds the same total with sample bytes that have no block here.
// FMOD_Memory_Initialize swaps the callbacks only while this total is zero and the locked flag is
// clear.
constinit std::atomic<int64_t> gMemoryInUse{0};

namespace {

constexpr size_t kHeader = 16; // keeps the callbacks' 16-byte alignment for the caller

struct MemoryState {
    FMOD_MEMORY_ALLOCCALLBACK alloc = nullptr;
    FMOD_MEMORY_REALLOCCALLBACK realloc = nullptr;
    FMOD_MEMORY_FREECALLBACK free = nullptr;
    std::atomic<int64_t> peak{0};
    std::atomic<bool> locked{false};
    void (*failure)() = nullptr;
};
constinit MemoryState gMemory;

void Count(int64_t delta) {
    // fetch_add answers the total before the addition, so delta is added once more to get the
    // total this call produced.
    const int64_t now = gMemoryInUse.fetch_add(delta) + delta;
    int64_t peak = gMemory.peak.load();
    // A failed exchange reloads peak, so the loop ends when this total is stored or another thread
    // has stored one at least as high. If two threads reach 700 and 600 over a peak of 500, the
    // 600 gives up once it sees 700.
    while (now > peak && !gMemory.peak.compare_exchange_weak(peak, now)) {
    }
}

void *RawAlloc(size_t bytes) {
    // The callbacks take an unsigned int, so a larger size is refused here instead of being cut
    // down to a block that is too small.
    if (gMemory.alloc != nullptr)
        return bytes > 0xFFFFFFFFu ? nullptr : gMemory.alloc(static_cast<unsigned int>(bytes));
    return std::malloc(bytes);
}

// Callbacks without a realloc of their own move the block by hand.
void *RawRealloc(void *p, size_t oldBytes, size_t bytes) {
    if (gMemory.realloc != nullptr)
        return bytes > 0xFFFFFFFFu ? nullptr : gMemory.realloc(p, static_cast<unsigned int>(bytes));
    // Both sizes include the header, so the copy carries it along. When the new block cannot be
    // had, the old one is left as it was. Calling free unchecked relies on FMOD_Memory_Initialize
    // accepting alloc only together with free.
    if (gMemory.alloc != nullptr) {
        void *moved = RawAlloc(bytes);
        if (moved != nullptr) {
            std::memcpy(moved, p, oldBytes < bytes ? oldBytes : bytes);
            gMemory.free(p);
        }
        return moved;
    }
    return std::realloc(p, bytes);
}

void RawFree(void *p) {
    if (gMemory.free != nullptr)
        gMemory.free(p);
    else
        std::free(p);
}

void Failed() {
    if (gMemory.failure != nullptr)
        gMemory.failure();
}

} // namespace

// A request for 100 bytes takes 116 from the heap, counts 100 and answers the address 16 bytes in.
// A refusal calls the failure handler, counts nothing and answers null.
void *LayerAlloc(size_t bytes) {
    if (bytes > (size_t(1) << 31)) {
        Failed();
        return nullptr;
    }
    char *block = static_cast<char *>(RawAlloc(bytes + kHeader));
    if (block == nullptr) {
        Failed();
        return nullptr;
    }
    std::memcpy(block, &bytes, sizeof bytes);
    Count(static_cast<int64_t>(bytes));
    return block + kHeader;
}

// On failure the old block stays valid with its old size, and the caller still owns it. On success
// only the difference is counted: 100 bytes grown to 250 add 150.
void *LayerRealloc(void *p, size_t bytes) {
    if (p == nullptr)
        return LayerAlloc(bytes);
    char *block = static_cast<char *>(p) - kHeader;
    size_t old = 0;
    std::memcpy(&old, block, sizeof old);
    if (bytes > (size_t(1) << 31)) {
        Failed();
        return nullptr;
    }
    char *grown = static_cast<char *>(RawRealloc(block, old + kHeader, bytes + kHeader));
    if (grown == nullptr) {
        Failed();
        return nullptr;
    }
    std::memcpy(grown, &bytes, sizeof bytes);
    Count(static_cast<int64_t>(bytes) - static_cast<int64_t>(old));
    return grown + kHeader;
}

void LayerFree(void *p) {
    if (p == nullptr)
        return;
    char *block = static_cast<char *>(p) - kHeader;
    size_t bytes = 0;
    // The size has to be read before RawFree, since the header goes away with the block.
    std::memcpy(&bytes, block, sizeof bytes);
    Count(-static_cast<int64_t>(bytes));
    RawFree(block);
}

void AddResidentBytes(int64_t delta) { Count(delta); }

bool MemoryCallbacksLocked() { return gMemory.locked.load(); }
void SetMemoryCallbacksLocked(bool locked) { gMemory.locked.store(locked); }
void SetAllocationFailureHandler(void (*handler)()) { gMemory.failure = handler; }

} // namespace fmod_internal

using namespace fmod_internal;

FMOD_RESULT FMOD_Memory_Initialize(void *pool, int poolLen, FMOD_MEMORY_ALLOCCALLBACK alloc,
                                   FMOD_MEMORY_REALLOCCALLBACK realloc, FMOD_MEMORY_FREECALLBACK free,
                                   unsigned int) {
    if (MemoryCallbacksLocked())
        return FMOD_ERR_INITIALIZED;
    // Blocks of the old callbacks would go to the new ones: only while nothing is held.
    if (gMemoryInUse.load() != 0)
        return FMOD_ERR_INITIALIZED;
    if (pool != nullptr || poolLen != 0)
        return FMOD_ERR_UNSUPPORTED;
    // alloc and free come as a pair and realloc only on top of them; three nulls go back to the C
    // heap.
    if ((alloc == nullptr) != (free == nullptr) || (realloc != nullptr && alloc == nullptr))
        return FMOD_ERR_INVALID_PARAM;
    gMemory.alloc = alloc;
    gMemory.realloc = realloc;
    gMemory.free = free;
    gMemory.peak.store(0);
    return FMOD_OK;
}

FMOD_RESULT FMOD_Memory_GetStats(int *currentalloced, int *maxalloced, bool) {
    // The totals are 64-bit but the answers are int, so larger values stop at 0x7FFFFFFF.
    const auto clamp = [](int64_t v) { return static_cast<int>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v); };
    if (currentalloced != nullptr)
        *currentalloced = clamp(gMemoryInUse.load(std::memory_order_relaxed));
    if (maxalloced != nullptr)
        *maxalloced = clamp(gMemory.peak.load(std::memory_order_relaxed));
    return FMOD_OK;
}

namespace {
std::atomic<int> gDebugLevel{0};
}

FMOD_RESULT FMOD_Debug_SetLevel(int level) {
    gDebugLevel.store(level);
    return FMOD_OK;
}
