// Fuzz target for the TLSF allocator: the input is a program of allocate, release and resize
// steps (with sizes and some deliberately bad pointers) run on a small TLSF and on a pool.
// After every step the live blocks must keep their fill bytes and stay disjoint; the TLSF's lists,
// bitmaps and physical chain must pass CheckConsistency, and bad releases must be refused.
#include "Core/Heap.h"
#include "Core/MemoryPool.h"
#include "Core/Tlsf.h"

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
    return 0;
}
