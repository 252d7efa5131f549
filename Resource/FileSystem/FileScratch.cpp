// Work areas for file operations: the calling thread's scratch arena (locked while in use) when
// it has room, else the heap.
#include "Resource/FileSystem/FileScratch.h"

#include "Core/Heap.h"
#include "GameApp/GameEngine.h"

FileScratchArea::FileScratchArea(size_t bytes) {
    if (!GameEngine::ScratchIsLocked() && static_cast<int64_t>(GameEngine::ScratchGetFree()) >= static_cast<int64_t>(bytes)) {
        mpData = static_cast<uint8_t *>(GameEngine::ScratchLock());
        if (mpData != nullptr) {
            mbFromScratch = true;
            return;
        }
        GameEngine::ScratchUnlock();
    }
    mpData = static_cast<uint8_t *>(Heap::Alloc(bytes));
}

FileScratchArea::~FileScratchArea() {
    if (mbFromScratch)
        GameEngine::ScratchUnlock();
    else
        Heap::Free(mpData);
}
