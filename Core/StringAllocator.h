// The string arena: a 2 MiB block managed by a TLSF allocator, created on the first request,
// from which every String too long for its inline buffer takes its characters. Invariant: the
// bytes-in-use figure is the sum of the TLSF block sizes of the arena blocks handed out (blocks
// that fell back to the heap are not counted), and the peak never decreases.
#pragma once

#include <cstddef>
#include <cstdint>
#include "Core/Heap.h"

class StringAllocator {
public:
    static constexpr size_t kArenaSize = 0x200000;

    // n bytes from the arena; when the arena has no room, a heap block instead. Null only when
    // the heap has none either (n == 0 is served from the heap, like any oversize request).
    static void *Alloc(size_t n);
    // Returns a block from Alloc: arena blocks go back to the arena, anything else to the heap.
    // Null is ignored. The size is accepted for the callers' convenience and not used.
    static void Free(void *p, size_t size = 0);

    // Whether p lies inside the arena (false before the arena exists).
    static bool Contains(const void *p);
    // Arena bytes currently handed out and the highest value that figure has reached.
    static uint32_t GetBytesInUse();
    static uint32_t GetPeakBytesInUse();

    StringAllocator() = delete;
};

// Standard-library form of the string arena, for a string class built on std::basic_string:
// the library's 15-character inline buffer stays in the object and longer buffers come here.
template <class T> using StringArenaAllocator = BackedStdAllocator<T, StringAllocator>;
