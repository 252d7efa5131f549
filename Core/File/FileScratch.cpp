// Work areas for file operations: the calling thread's scratch arena (locked while in use) when
// it has room, else the heap.
#include "Core/File/FileScratch.h"

#include "Core/Heap.h"
#include "Core/Allocator.h"

FileScratchArea::FileScratchArea(size_t bytes) {
    ThreadScratch &scratch = ThreadScratch::Current();
    if (!scratch.IsLocked() && static_cast<int64_t>(scratch.GetFree()) >= static_cast<int64_t>(bytes)) {
        mpData = static_cast<uint8_t *>(scratch.Lock());
        if (mpData != nullptr) {
            mbFromScratch = true;
            return;
        }
        scratch.Unlock();
    }
    mpData = static_cast<uint8_t *>(Heap::Alloc(bytes));
}

FileScratchArea::~FileScratchArea() {
    if (mbFromScratch)
        ThreadScratch::Current().Unlock();
    else
        Heap::Free(mpData);
}
