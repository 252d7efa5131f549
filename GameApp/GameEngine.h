// The application object's interface. So far only its scratch forwarders: the calling thread's
// scratch record reached through the application, as the archive, file and stream code expects.
// Invariant: each forwarder does exactly what the ThreadScratch operation of the same name does.
#pragma once

#include <cstdint>

class GameEngine {
public:
    // Bytes still free in the large scratch arena.
    static int32_t ScratchGetFree();
    static bool ScratchIsAllocated();
    // Hands the rest of the large arena to the caller until ScratchUnlock; answers its first free byte.
    static void *ScratchLock();
    static void *ScratchGetCurrent();
    static bool ScratchIsLocked();
    static void ScratchUnlock();
    // n bytes rounded up to 4 from the large arena; null while locked or past its end.
    static void *ScratchAlloc(int32_t n);
    static int32_t ScratchGetUsed();
    static void ScratchSetUsed(int32_t used);
    // n bytes from the small arena; null past its end.
    static void *ScratchAllocSmall(int32_t n);
    static int32_t ScratchGetSmallUsed();
    static void ScratchSetSmallUsed(int32_t used);

    GameEngine() = delete;
};
