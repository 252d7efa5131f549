// Memory services of the operating system: the machine's physical memory size and whole-page
// regions for callers that want memory outside the C runtime heap. Invariant: a region from
// CommitRegion is released only by ReleaseRegion with the same size.
#pragma once

#include <cstddef>
#include <cstdint>

class PlatformMemory {
public:
    // Total physical memory in bytes (the full 64-bit value); 0 when the system cannot say.
    static uint64_t GetTotalPhysicalMemory();

    // A zero-filled, readable and writable region of `bytes` bytes; null on failure.
    static void *CommitRegion(size_t bytes);
    // Gives a region from CommitRegion back to the system; null does nothing.
    static void ReleaseRegion(void *region, size_t bytes);

    PlatformMemory() = delete;
};
