// The budget of the fuzz targets that run scripts in the engine's script state: instructions
// (a count hook that also holds inside script threads), the bytes the state holds, the bytes its
// allocator hands out over one input, and the processor time of one input.
// The last two exist because one instruction may move a whole string: a concatenation copies its
// operands, and a result equal to a string that is still alive is found by comparing every byte,
// with nothing allocated. A loop that prepends to a string copies its length squared (the bytes
// handed out end it); a loop that makes the same large string again and again allocates nothing
// at all (only the clock ends it, checked every 100 instructions so that even the largest
// strings the state can hold overshoot it by little).
// Invariant: Start resets every count; after it, every block the state grows is counted, and
// once any budget is spent every further instruction fails, so a pcall in a loop cannot keep the
// script alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"

namespace ScriptFuzzBudget {

constexpr int kHookEvery = 100;
constexpr int kMaxHooks = 2000; // 200 000 instructions per input, threads included
constexpr size_t kMemoryCap = 48u << 20;
constexpr int64_t kHandedOutCap = 64ll << 20;
constexpr double kMaxSeconds = 1.0;

struct Counts {
    int mHooks = 0;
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

inline void Hook(lua_State *L, lua_Debug *) {
    Counts &counts = Current();
    if (++counts.mHooks > kMaxHooks || ThreadSeconds() - counts.mStart > kMaxSeconds) {
        lua_sethook(L, &Hook, LUA_MASKCOUNT, 1);
        luaL_error(L, "instruction budget exhausted");
    }
}

// The engine's allocator with two caps on top, the bytes held and the bytes handed out: the
// blocks still live where the engine puts them. Past either cap a growing block fails, which the
// script sees as a memory error.
inline void *Allocate(void *ud, void *block, size_t oldSize, size_t newSize) {
    Counts &counts = Current();
    if (newSize > oldSize && (counts.mBytes + static_cast<int64_t>(newSize - oldSize) > static_cast<int64_t>(kMemoryCap) ||
                              counts.mHandedOut + static_cast<int64_t>(newSize) > kHandedOutCap))
        return nullptr;
    void *result = ScriptManager::Allocate(ud, block, oldSize, newSize);
    if (newSize == 0 || result != nullptr)
        counts.mBytes += static_cast<int64_t>(newSize) - static_cast<int64_t>(oldSize);
    if (result != nullptr && newSize > oldSize)
        counts.mHandedOut += static_cast<int64_t>(newSize);
    return result;
}

// Puts the state under the budget, every count from zero.
inline void Start(lua_State *L) {
    Current() = Counts();
    Current().mStart = ThreadSeconds();
    lua_setallocf(L, &Allocate, nullptr);
    lua_sethook(L, &Hook, LUA_MASKCOUNT, kHookEvery);
}

} // namespace ScriptFuzzBudget
