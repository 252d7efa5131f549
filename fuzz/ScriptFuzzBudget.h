// The budget of the fuzz targets that run scripts: instructions (a count hook that also holds
// inside script threads), the bytes the state holds, the bytes its allocator hands out over one
// input, and the processor time of one input. The targets that run scripts in the engine's
// script state put that state under it with Start; a target that makes a fresh state of its own
// resets the counts, makes the state on AllocateFresh and puts the hook on with Watch, so that
// every block of the state is counted and closing it must bring the bytes held back to zero.
// The last two exist because one instruction may move a whole string: a concatenation copies its
// operands, and a result equal to a string that is still alive is found by comparing every byte,
// with nothing allocated. A loop that prepends to a string copies its length squared (the bytes
// handed out end it); a loop that makes the same large string again and again allocates nothing
// at all (only the clock ends it, checked every 100 instructions so that even the largest
// strings the state can hold overshoot it by little).
//
// The cap on the bytes handed out is also what keeps every input under libFuzzer's memory limit
// (-rss_limit_mb=512 in CI's runs), whatever the script does. The blocks come from the address
// sanitizer's heap, which keeps each freed block in quarantine until 64 MB of them wait there (the
// fuzz tree's setting, cmake/SanitizerDefaults.cpp; the ASAN_OPTIONS of tools/test.sh set no other)
// and only then hands it out again, for a block of the same size class. A loop that makes ever
// longer strings frees a block of a new size at every step, so nearly nothing it frees is used
// again: the heap grows by what the script is handed, not by what it holds ("s = s .. 3" run to the
// instruction budget made a fuzz run 737 MB resident while the heap's live blocks were 29 MB). For
// a block the heap takes at most 2 x (size + 32) bytes (a 16-byte header, redzones from 16 bytes up
// to 2 KB as blocks grow, a size class up to a quarter larger), so each block is charged its size
// plus kBlockOverhead, and one input's blocks take at most 2 x kHandedOutCap = 64 MB of the heap.
// Besides them the heap holds the quarantine (64 MB of freed blocks, about twice that at worst with
// the headers and redzones of a script's small ones) and, in free lists, the blocks that left it,
// which later blocks of the same size class take again and which go back to the system every 5 s at
// most (allocator_release_to_os_interval_ms); the shadow adds an eighth. On a target's own 90 to
// 145 MB that makes some 360 MB before the free lists' share. Measured: the seeds took
// script_bridge to 265 to 293 MB (366 MB with a cap of 64 MB) and lua_run to 226 MB.
// Invariant: Start (or Reset) sets every count to zero; after it, every block the state grows is
// counted, and once any budget is spent every further instruction fails, so a pcall in a loop
// cannot keep the script alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"

namespace ScriptFuzzBudget {

constexpr int kHookEvery = 100;
constexpr int64_t kHandedOutCap = 32ll << 20;
// What a block costs the sanitizer's heap beyond its size, charged to the bytes handed out.
constexpr int64_t kBlockOverhead = 32;

// The held bytes count only what the state grows while counted, which the bytes handed out count
// too: a cap on them matters only below kHandedOutCap.
struct Limits {
    int mHooks;         // instructions, in kHookEvery
    int64_t mHeldBytes; // the bytes the state may hold at once
    double mSeconds;    // processor time of one input
};

// The engine's script state: 200 000 instructions per input, threads included.
constexpr Limits kEngineState{2000, 24ll << 20, 1.0};

struct Counts {
    Limits mLimits = kEngineState;
    int mHooks = 0;
    bool mSpent = false;
    // Signed: blocks made before the cap was put on are given back through it too.
    int64_t mBytes = 0;
    int64_t mHandedOut = 0;
    double mStart = 0;
};

inline Counts &Current() {
    static Counts counts;
    return counts;
}

inline double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline void Hook(lua_State *L, lua_Debug *);

// Ends the script with an error; from now on every instruction of any thread fails.
inline void Exhaust(lua_State *L) {
    Current().mSpent = true;
    lua_sethook(L, &Hook, LUA_MASKCOUNT, 1);
    luaL_error(L, "budget spent");
}

inline void Hook(lua_State *L, lua_Debug *) {
    Counts &counts = Current();
    if (counts.mSpent || ++counts.mHooks > counts.mLimits.mHooks ||
        ThreadSeconds() - counts.mStart > counts.mLimits.mSeconds)
        Exhaust(L);
}

// Whether growing a block from oldSize to newSize keeps within both byte caps.
inline bool Fits(size_t oldSize, size_t newSize) {
    const Counts &counts = Current();
    return newSize <= oldSize ||
           (counts.mBytes + static_cast<int64_t>(newSize - oldSize) <= counts.mLimits.mHeldBytes &&
            counts.mHandedOut + static_cast<int64_t>(newSize) + kBlockOverhead <= kHandedOutCap);
}

// Counts what an allocator call did: result is the block it answered.
inline void Record(size_t oldSize, size_t newSize, const void *result) {
    Counts &counts = Current();
    if (newSize == 0 || result != nullptr)
        counts.mBytes += static_cast<int64_t>(newSize) - static_cast<int64_t>(oldSize);
    if (result != nullptr && newSize > oldSize)
        counts.mHandedOut += static_cast<int64_t>(newSize) + kBlockOverhead;
}

// The engine's allocator with the two byte caps on top: the blocks still live where the engine
// puts them. Past either cap a growing block fails, which the script sees as a memory error.
inline void *Allocate(void *ud, void *block, size_t oldSize, size_t newSize) {
    if (!Fits(oldSize, newSize))
        return nullptr;
    void *result = ScriptManager::Allocate(ud, block, oldSize, newSize);
    Record(oldSize, newSize, result);
    return result;
}

// The same caps over the C heap, for a state of the target's own (lua_newstate(AllocateFresh, 0)).
inline void *AllocateFresh(void *, void *block, size_t oldSize, size_t newSize) {
    if (!Fits(oldSize, newSize))
        return nullptr;
    void *result = nullptr;
    if (newSize == 0)
        std::free(block);
    else
        result = std::realloc(block, newSize);
    Record(oldSize, newSize, result);
    return result;
}

// Every count from zero under these limits, the clock from now.
inline void Reset(const Limits &limits) {
    Current() = Counts();
    Current().mLimits = limits;
    Current().mStart = ThreadSeconds();
}

// Puts the instruction and clock hook on the state.
inline void Watch(lua_State *L) { lua_sethook(L, &Hook, LUA_MASKCOUNT, kHookEvery); }

// Puts the engine's state under the budget, every count from zero.
inline void Start(lua_State *L) {
    Reset(kEngineState);
    lua_setallocf(L, &Allocate, nullptr);
    Watch(L);
}

} // namespace ScriptFuzzBudget
