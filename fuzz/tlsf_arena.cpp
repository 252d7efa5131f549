// Fuzz target for the TLSF allocator: the input is a program of allocate, release and resize
// steps (with sizes and some deliberately bad pointers) run on a small TLSF and on a pool.
// After every step the live blocks must keep their fill bytes and stay disjoint; the TLSF's lists,
// bitmaps and physical chain must pass CheckConsistency, and bad releases must be refused.
// The same input is then run a second way, as the script state uses its memory: every step is a
// call of the state's allocation function (ScriptMemory::Allocate with an old block, its size
// and the new size) on a small pool over the engine heap, so freed small blocks wait on the
// arena's quick lists and come back from them, the pool fills and flushes them, and large blocks
// and the overflow go to the engine heap. There the pool's byte count and the engine-heap count
// must equal what the live blocks add up to, every new pool block must have exactly the size the
// TLSF gives its request, and a block released twice must be refused without damage.
#include "Core/Heap.h"
#include "Core/MemoryPool.h"
#include "Core/Tlsf.h"
#include "Script/ScriptMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

struct Live {
    size_t size;
    uint8_t fill;
};

void Check(bool condition) {
    if (!condition)
        abort();
}

bool Intact(const uint8_t *p, const Live &live) {
    for (size_t i = 0; i < live.size; ++i)
        if (p[i] != live.fill)
            return false;
    return true;
}

// The block size the TLSF gives a request of n bytes: the smallest 16k + 8 that holds it.
size_t TlsfSizeFor(size_t n) {
    size_t block = 8;
    while (block < n)
        block += 16;
    return block;
}

// One run of the program through ScriptMemory::Allocate, the script state's allocation function.
void RunScriptMemory(const uint8_t *data, size_t size) {
    // A small pool, so it fills, flushes its quick lists and overflows into the engine heap.
    ScriptMemory memory(16 * 1024);
    Check(memory.EnsurePool());
    const TlsfArena &pool = memory.GetPool();
    std::map<uint8_t *, Live> live;
    auto checkFigures = [&] {
        size_t poolBytes = Tlsf::kControlSize;
        int64_t heapBytes = 0;
        for (auto &[p, l] : live) {
            if (memory.IsInPool(p))
                poolBytes += Tlsf::GetBlockSize(p) + 16;
            else
                heapBytes += static_cast<int64_t>(Heap::GetBlockSize(p));
        }
        Check(pool.GetBytesUsed() == poolBytes);
        Check(memory.GetInMainHeap() == heapBytes);
        Check(pool.GetTlsf()->CheckConsistency());
    };

    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const uint8_t op = next();
        const uint8_t high = next(), low = next();
        // Mostly the small sizes the quick lists serve, some past them and past the pool's limit.
        size_t request = (static_cast<size_t>(high) << 8 | low) % 1100;
        if ((high & 0xC0) == 0xC0)
            request = (static_cast<size_t>(high & 0x3F) << 8 | low) % 6000;
        uint8_t *victim = nullptr;
        if (!live.empty()) {
            auto it = live.begin();
            std::advance(it, next() % live.size());
            victim = it->first;
        }
        switch (op % 6) {
        case 0:
        case 1:
        case 2: {
            if (request == 0)
                break;
            auto *p = static_cast<uint8_t *>(memory.Allocate(nullptr, 0, request));
            if (p == nullptr)
                break;
            Check(live.count(p) == 0);
            if (memory.IsInPool(p))
                Check(request < ScriptMemory::kSmallBlockLimit && Tlsf::GetBlockSize(p) == TlsfSizeFor(request) &&
                      reinterpret_cast<uintptr_t>(p) % 16 == 0);
            memset(p, op, request);
            live[p] = {request, op};
            break;
        }
        case 3:
            if (victim != nullptr) {
                const Live old = live[victim];
                Check(Intact(victim, old));
                const bool inPool = memory.IsInPool(victim);
                Check(memory.Allocate(victim, old.size, 0) == nullptr);
                live.erase(victim);
                if (inPool) {
                    // Released twice (it may wait on a quick list): refused, nothing changes.
                    const size_t used = pool.GetBytesUsed();
                    const size_t waiting = pool.GetQuickBlocks();
                    memory.Free(victim);
                    Check(pool.GetBytesUsed() == used && pool.GetQuickBlocks() == waiting);
                }
            }
            break;
        case 4:
            if (victim != nullptr && request != 0) {
                const Live old = live[victim];
                auto *q = static_cast<uint8_t *>(memory.Allocate(victim, old.size, request));
                if (q != nullptr) {
                    live.erase(victim);
                    const size_t kept = old.size < request ? old.size : request;
                    for (size_t i = 0; i < kept; ++i)
                        Check(q[i] == old.fill);
                    memset(q, op, request);
                    live[q] = {request, op};
                } else {
                    Check(Intact(victim, old)); // a refused resize keeps the block
                }
            }
            break;
        case 5:
            // An interior address of a live pool block is never a block: refused without damage.
            if (victim != nullptr && memory.IsInPool(victim) && live[victim].size > 16) {
                const size_t used = pool.GetBytesUsed();
                memory.Free(victim + 16);
                Check(pool.GetBytesUsed() == used);
            }
            break;
        }
        checkFigures();
    }
    uint8_t *end = nullptr;
    for (auto &[p, l] : live) {
        Check(p >= end && Intact(p, l));
        end = p + (memory.IsInPool(p) ? Tlsf::GetBlockSize(p) : l.size);
    }
    for (auto &[p, l] : live)
        memory.Allocate(p, l.size, 0);
    Check(memory.GetInMainHeap() == 0 && pool.GetBytesUsed() == Tlsf::kControlSize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SetMemoryMessageSink([](int, const char *) {}); // refusals are expected here
    alignas(16) static uint8_t memory[48 * 1024];
    Tlsf *tlsf = Tlsf::Create(memory, sizeof(memory));
    Check(tlsf != nullptr);
    std::map<uint8_t *, Live> live;
    MemoryPool pool("FuzzPool", 24, 16, 8);
    std::vector<void *> poolBlocks;

    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const uint8_t op = next();
        const size_t request = (static_cast<size_t>(next()) << 8 | next()) % 9000;
        uint8_t *victim = nullptr;
        if (!live.empty()) {
            auto it = live.begin();
            std::advance(it, next() % live.size());
            victim = it->first;
        }
        switch (op % 8) {
        case 0:
        case 1:
        case 2: {
            auto *p = static_cast<uint8_t *>(tlsf->Alloc(request));
            if (p == nullptr)
                break;
            Check(tlsf->Owns(p) && Tlsf::GetBlockSize(p) >= request && reinterpret_cast<uintptr_t>(p) % 16 == 0);
            memset(p, op, request);
            live[p] = {request, op};
            break;
        }
        case 3:
            if (victim != nullptr) {
                Check(Intact(victim, live[victim]));
                Check(tlsf->Free(victim));
                live.erase(victim);
                Check(!tlsf->Free(victim)); // a second release is refused
            }
            break;
        case 4:
            if (victim != nullptr) {
                const Live old = live[victim];
                auto *q = static_cast<uint8_t *>(tlsf->Realloc(victim, request));
                if (request == 0) {
                    Check(q == nullptr);
                    live.erase(victim);
                } else if (q != nullptr) {
                    live.erase(victim);
                    const size_t kept = old.size < request ? old.size : request;
                    for (size_t i = 0; i < kept; ++i)
                        Check(q[i] == old.fill);
                    memset(q, op, request);
                    live[q] = {request, op};
                } else {
                    Check(Intact(victim, old)); // a refused resize keeps the block
                }
            }
            break;
        case 5:
            // An odd address is never a block start: it must be refused without damage.
            Check(!tlsf->Free(memory + ((request % sizeof(memory)) | 1)));
            break;
        case 6:
            poolBlocks.push_back(pool.Alloc());
            memset(poolBlocks.back(), op, 24);
            break;
        case 7:
            if (!poolBlocks.empty()) {
                const size_t k = request % poolBlocks.size();
                Check(pool.Free(poolBlocks[k]));
                Check(!pool.Free(poolBlocks[k]));
                poolBlocks[k] = poolBlocks.back();
                poolBlocks.pop_back();
            }
            break;
        }
        Check(tlsf->CheckConsistency());
    }
    uint8_t *end = nullptr;
    for (auto &[p, l] : live) {
        Check(p >= end && Intact(p, l));
        end = p + Tlsf::GetBlockSize(p);
    }
    for (void *p : poolBlocks)
        Check(pool.Free(p));
    RunScriptMemory(data, size);
    return 0;
}
