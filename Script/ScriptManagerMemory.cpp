// Script memory as the manager uses it: the state's allocation function over the 5 MB pool and
// the engine heap, the rate-limited and time-boxed partial collection, the forced collection,
// the suspension codes other subsystems send, and the "ScriptObject" pool.
#include <cstdio>

#include "Core/Console.h"
#include "Core/MemoryPool.h"
#include "Core/Timer.h"
#include "Script/ScriptInternal.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptMemory.h"
#include "Script/ScriptObject.h"

namespace {

// At most one partial collection per this many seconds...
constexpr double kCollectionInterval = 0.3333333333333333;
// ...and at most this many seconds of collector steps in one.
constexpr double kCollectionSlice = 0.03333333333333333;
// A forced collection goes on past this many failing finalisers at most.
constexpr int kMaxFinaliserErrors = 100000;

double CycleCounterSeconds() {
    Timer &timer = Timer::Get();
    return static_cast<double>(timer.ReadTicks()) * timer.GetSecondsPerTick();
}

// The stamp of "the last collection" starts when the program's statics are initialised.
[[maybe_unused]] const bool kStampTaken = [] {
    ScriptInternal::Data().mLastCollection = ScriptInternal::Now();
    return true;
}();

// The four report lines of a partial collection, at level 1 with no channel.
void ReportLowMemory() {
    const ScriptMemory &memory = ScriptManager::GetMemory();
    ConsoleBase &console = ConsoleOut(1);
    console << "Lua memory is low, running partial collection...\n";
    console << "  sLuaInMainHeap() " << memory.GetInMainHeap() << "\n";
    console << "  sLuaHeap.GetPercentUsed()    " << memory.GetPercentUsed() << "\n";
    console << "  LuaGetRemainingPoolObjects() " << LuaGetRemainingPoolObjects() << "\n";
}

// The timed check itself, whatever the suspension says.
void CollectIfLow() {
    lua_State *L = ScriptManager::GetState();
    ScriptInternal::ManagerData &data = ScriptInternal::Data();
    if (L == nullptr || !ScriptManager::IsMemoryLow())
        return;
    if (!(ScriptInternal::Now() - data.mLastCollection > kCollectionInterval))
        return;
    ReportLowMemory();
    const double start = ScriptInternal::Now();
    // Collector steps run finalisers, which may raise: each step runs protected.
    // At least one step runs, whatever the clock says.
    for (;;) {
        int finished = 0;
        ScriptInternal::RunProtected(L, [&finished](lua_State *T) { finished = lua_gc(T, LUA_GCSTEP, 1); });
        if (finished == 1 || !ScriptManager::IsMemoryLow() || ScriptInternal::Now() - start >= kCollectionSlice)
            break;
    }
    data.mLastCollection = ScriptInternal::Now();
}

} // namespace

double ScriptInternal::Now() {
    ScriptManager::SecondsClock clock = Data().mpClock;
    return clock != nullptr ? clock() : CycleCounterSeconds();
}

void ScriptManager::SetCollectionClock(SecondsClock clock) {
    // Time stamps are only comparable on one clock: the last collection is stamped anew.
    ScriptInternal::Data().mpClock = clock;
    ScriptInternal::Data().mLastCollection = ScriptInternal::Now();
}

ScriptMemory &ScriptManager::GetMemory() {
    // Never destroyed: the pool lives until the process ends.
    static ScriptMemory *spMemory = new ScriptMemory();
    return *spMemory;
}

void *ScriptManager::Allocate(void *, void *block, size_t oldSize, size_t newSize) {
    return GetMemory().Allocate(block, oldSize, newSize);
}

void ScriptManager::Free(void *block) { GetMemory().Free(block); }

bool ScriptManager::IsMemoryLow() { return GetMemory().IsMemoryLow(); }

void ScriptManager::CollectIfMemoryLow() {
    if (!ScriptInternal::Data().mbCollectionSuspended)
        CollectIfLow();
}

void ScriptManager::CollectGarbage() {
    lua_State *L = GetState();
    if (L == nullptr)
        return;
    ConsoleOut(2) << "Forcing full Lua garbage collection...\n";
    // A finaliser that raises stops the collection after it was taken off the pending list: the
    // collection goes on until it completes, so one bad finaliser never leaves the rest (and
    // their errors) for whatever script allocates next.
    for (int attempt = 0; attempt < kMaxFinaliserErrors; ++attempt)
        if (ScriptInternal::RunProtected(L, [](lua_State *T) { lua_gc(T, LUA_GCCOLLECT, 0); }) == 0)
            break;
    ScriptInternal::Data().mLastCollection = ScriptInternal::Now();
}

void ScriptManager::CheckMemory(int code) {
    ScriptInternal::ManagerData &data = ScriptInternal::Data();
    switch (code) {
    case 100: data.mbCollectionSuspended = true; return;
    case 200:
        data.mbCollectionSuspended = false;
        if (lua_State *L = GetState())
            ScriptInternal::RunProtected(L, [](lua_State *T) { lua_gc(T, LUA_GCSTEP, 0); });
        return;
    case 300: CollectIfLow(); return;
    default: break;
    }
    if (data.mbCollectionSuspended)
        return;
    if (code == 0)
        CollectIfLow();
    else
        CollectGarbage();
}

bool ScriptManager::IsCollectionSuspended() { return ScriptInternal::Data().mbCollectionSuspended; }

// ---- The "ScriptObject" pool -------------------------------------------------------------------

void *ScriptManager::AllocScriptObjectBlock() { return PooledObject<ScriptObject>::Pool().Alloc("ScriptObject"); }

void ScriptManager::FreeScriptObjectBlock(void *block) { PooledObject<ScriptObject>::Pool().Free(block); }

int32_t LuaGetRemainingPoolObjects() {
    const MemoryPool &pool = PooledObject<ScriptObject>::Pool();
    const size_t free = pool.GetTotalBytes() - pool.GetBytesInUse();
    return static_cast<int32_t>(free / static_cast<size_t>(pool.GetBlockSize()));
}
