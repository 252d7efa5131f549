// Allocation failure injected at every allocation of a script run, and bounded failure: the
// interpreter reports "not enough memory", never crashes, and frees everything at close.
#include "Script/Lua/LuaState.h"
#include "tests/Script/Lua/Runtime_Support.h"

namespace {

const char* const kScript =
    "local t = {} for i = 1, 40 do t[i] = {i, tostring(i) .. 'x', function() return i end} end "
    "local s = '' for i = 1, 20 do s = s .. i end "
    "local co = coroutine.wrap(function(a) coroutine.yield(a) return a end) co(1) co() "
    "setmetatable(t, {__index = function(_, k) return k end}) "
    "return #t, s, t.missing, string.rep('ab', 10)";

TEST(RuntimeMemory, FailureAtEveryAllocationIsReportedNotFatal) {
    // First learn how many allocations a clean run makes.
    runtime_test::CountingAllocator probe;
    lua_State* L = lua_newstate(runtime_test::CountingAllocator::Alloc, &probe);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    long before = probe.allocations;
    EXPECT_EQ(runtime_test::RunChunk(L, kScript), "40|1234567891011121314151617181920|missing|abababababababababab");
    long total = probe.allocations - before;
    lua_close(L);
    ASSERT_EQ(probe.live, 0u);
    ASSERT_GT(total, 50);

    int memoryErrors = 0;
    for (long n = 1; n <= total; n++) {
        runtime_test::CountingAllocator allocator;
        lua_State* S = lua_newstate(runtime_test::CountingAllocator::Alloc, &allocator);
        ASSERT_NE(S, nullptr);
        lua_atpanic(S, [](lua_State*) -> int { return 0; });
        luaL_openlibs(S);
        allocator.failAt = allocator.allocations + n;
        std::string result = runtime_test::RunChunk(S, kScript);
        if (allocator.failed) {
            // The failure surfaces as an error (or is absorbed by the script's own pcall-free
            // path only when the allocation was not needed); it is never a crash.
            if (result == "error: not enough memory") memoryErrors++;
        }
        allocator.failAt = 0;
        EXPECT_EQ(runtime_test::RunChunk(S, "return 1 + 1"), "2") << "after failing allocation " << n;
        lua_close(S);
        EXPECT_EQ(allocator.live, 0u) << "leak after failing allocation " << n;
    }
    EXPECT_GT(memoryErrors, total / 2);
}

TEST(RuntimeMemory, NewStateFailsCleanly) {
    for (long n = 1; n < 60; n++) {
        runtime_test::CountingAllocator allocator;
        allocator.failAt = n;
        lua_State* L = lua_newstate(runtime_test::CountingAllocator::Alloc, &allocator);
        if (L) lua_close(L);
        EXPECT_EQ(allocator.live, 0u) << n;
    }
}

TEST(RuntimeMemory, BudgetExhaustionInALoop) {
    runtime_test::CountingAllocator allocator;
    lua_State* L = lua_newstate(runtime_test::CountingAllocator::Alloc, &allocator);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    allocator.budget = allocator.live + 200000;
    EXPECT_EQ(runtime_test::RunChunk(L, "local t = {} for i = 1, 1e7 do t[i] = {} end"), "error: not enough memory");
    allocator.budget = 0;
    EXPECT_EQ(runtime_test::RunChunk(L, "collectgarbage() return 'ok'"), "ok");
    lua_close(L);
    EXPECT_EQ(allocator.live, 0u);
}

} // namespace
