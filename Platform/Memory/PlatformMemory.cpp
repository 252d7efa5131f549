// Linux implementation of the memory services: sysconf for the physical memory size, mmap for
// page regions. Invariant: nothing here allocates from the C runtime heap, so the engine heap
// may call it while it is itself being set up.
#include "Platform/Memory/PlatformMemory.h"

#include <sys/mman.h>
#include <unistd.h>

uint64_t PlatformMemory::GetTotalPhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

void *PlatformMemory::CommitRegion(size_t bytes) {
    if (bytes == 0)
        return nullptr;
    void *region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return region == MAP_FAILED ? nullptr : region;
}

void PlatformMemory::ReleaseRegion(void *region, size_t bytes) {
    if (region != nullptr && bytes != 0)
        munmap(region, bytes);
}
