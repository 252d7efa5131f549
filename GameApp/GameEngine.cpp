// Scratch forwarders of the application object. Invariant: they forward only, to the calling
// thread's current scratch record.
#include "GameApp/GameEngine.h"

#include "Core/Allocator.h"

// Forwards scratch-memory calls to the record that ThreadScratch::Current() answers, looked up
// afresh on each call with nothing kept here. A lock or a used count therefore belongs to the
// thread that took it, and ScratchUnlock or ScratchSetUsed from another thread acts on that
// thread's own record.
int32_t GameEngine::ScratchGetFree() { return ThreadScratch::Current().GetFree(); }
bool GameEngine::ScratchIsAllocated() { return ThreadScratch::Current().IsAllocated(); }
void *GameEngine::ScratchLock() { return ThreadScratch::Current().Lock(); }
void *GameEngine::ScratchGetCurrent() { return ThreadScratch::Current().GetCurrent(); }
bool GameEngine::ScratchIsLocked() { return ThreadScratch::Current().IsLocked(); }
void GameEngine::ScratchUnlock() { ThreadScratch::Current().Unlock(); }
// Callers must handle null, answered while the arena is locked or when the rounded size does not
// fit: n = 5 needs 8 bytes.
void *GameEngine::ScratchAlloc(int32_t n) { return ThreadScratch::Current().Alloc(n); }
int32_t GameEngine::ScratchGetUsed() { return ThreadScratch::Current().GetUsed(); }
void GameEngine::ScratchSetUsed(int32_t used) { ThreadScratch::Current().SetUsed(used); }
void *GameEngine::ScratchAllocSmall(int32_t n) { return ThreadScratch::Current().AllocSmall(n); }
int32_t GameEngine::ScratchGetSmallUsed() { return ThreadScratch::Current().GetSmallUsed(); }
void GameEngine::ScratchSetSmallUsed(int32_t used) { ThreadScratch::Current().SetSmallUsed(used); }
