// The garbage collector: weak tables, finalizers (timing, errors, resurrection, state close),
// the step interface and bounded memory over a long allocation churn.
#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaState.h"
#include "tests/Script/Lua/Runtime_Support.h"

namespace {

using runtime_test::ChunkCase;

// Exercises the garbage collector through script chunks and lua_gc, and reads its counters through
// LuaG. Finalizer tests in C count calls in gFinalized, which is shared and must be zeroed before
// use. A full collection often comes first, so that the checks start from a finished cycle. The
// close test builds a state of its own on a separate allocator, because it has to look at what is
// left after lua_close.
class RuntimeCollector : public runtime_test::RuntimeTest {};

TEST_F(RuntimeCollector, WeakKeysDropUnreachableTables) {
    // Of four entries only the one whose key is an unreferenced table goes. Strings and numbers
    // count as values and not as collectable keys, so 3 entries remain.
    EXPECT_EQ(Run("local w = setmetatable({}, {__mode = 'k'}) "
                  "w[{}] = 1 local keep = {} w[keep] = 2 w['s'] = 3 w[10] = 4 "
                  "collectgarbage() local n = 0 for k in pairs(w) do n = n + 1 end "
                  "return n, w[keep], w.s, w[10]"),
              "3|2|3|4");
}

TEST_F(RuntimeCollector, WeakValuesKeepStringsButDropTables) {
    // 'text' .. 1 is built at run time, so no constant of the chunk keeps that string alive. It
    // stays because strings are not removed from weak tables.
    EXPECT_EQ(Run("local w = setmetatable({}, {__mode = 'v'}) "
                  "w[1] = {} w[2] = 'text' .. 1 w.x = {} local keep = {} w.y = keep "
                  "collectgarbage() return w[1], w[2], w.x, w.y == keep"),
              "nil|text1|nil|true");
}

int gFinalized = 0;
int CountFinalizer(lua_State*) {
    gFinalized++;
    return 0;
}

TEST_F(RuntimeCollector, FinalizerRunsOnceInALaterStep) {
    gFinalized = 0;
    lua_newuserdata(L, 16);
    lua_newtable(L);
    lua_pushcfunction(L, CountFinalizer);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_pop(L, 1); // now unreachable
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(gFinalized, 1);
    // The first collection has already run the finalizer. Further cycles may free the userdata but
    // must not call it again.
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(gFinalized, 1);
}

TEST_F(RuntimeCollector, ResurrectedUserdataSurvivesItsFinalizer) {
    // The finalizer stores its argument in the global saved, which makes the userdata reachable
    // again. The second collection must therefore keep it.
    EXPECT_EQ(Run("local mt = {__gc = function(u) saved = u end} "
                  "local p = newproxy(true) getmetatable(p).__gc = mt.__gc p = nil "
                  "collectgarbage() collectgarbage() return type(saved)"),
              "userdata");
}

TEST_F(RuntimeCollector, ErrorsInFinalizersDoNotBreakTheCollector) {
    EXPECT_EQ(Run("local p = newproxy(true) getmetatable(p).__gc = function() error('in gc') end p = nil "
                  "local ok, e = pcall(collectgarbage) return ok, e"),
              "false|test:1: in gc");
    // Hooks are switched off while a finalizer runs, and the flag must come back even when the
    // finalizer leaves through an error.
    EXPECT_EQ(L->allowhook, 1);
    // The threshold may be at most twice the bytes in use, so the failed finalizer can't put off
    // the next collection without bound.
    EXPECT_LT(LuaG(L)->GCthreshold, 2 * LuaG(L)->totalbytes + 1);
    EXPECT_EQ(Run("collectgarbage() return collectgarbage('count') > 0"), "true");
}

TEST_F(RuntimeCollector, StepReportsTheEndOfACycle) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    int ended = 0;
    // A step returns 1 when it completes a cycle. The cap of 1000 makes a collector that never
    // finishes fail the test and not hang it.
    for (int i = 0; i < 1000 && !ended; i++) ended = lua_gc(L, LUA_GCSTEP, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(LuaG(L)->gcstate, GCSpause);
}

TEST_F(RuntimeCollector, ThresholdFollowsTheEstimate) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    LuaGlobalState* g = LuaG(L);
    // The integer division comes first: an estimate of 12345 gives 123 * 200 = 24600, while
    // multiplying first would give 24690.
    EXPECT_EQ(g->GCthreshold, (g->estimate / 100) * 200);
    // Both setters return the previous value, which is 200 for each at the start. An unknown
    // option returns -1.
    EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 150), 200);
    EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 400), 200);
    EXPECT_EQ(lua_gc(L, 99, 0), -1);
}

TEST_F(RuntimeCollector, MemoryStaysBoundedOverChurn) {
    ASSERT_EQ(Run("for i = 1, 2000 do local t = {i, tostring(i), {}} end return 1"), "1");
    size_t afterWarmup = allocator.peak;
    ASSERT_EQ(Run("for i = 1, 200000 do local t = {i, tostring(i), {x = i}} end return 1"), "1");
    // A hundred times the work may not need more than a few times the memory.
    EXPECT_LT(allocator.peak, afterWarmup * 4);
}

TEST_F(RuntimeCollector, StopAndRestart) {
    lua_gc(L, LUA_GCSTOP, 0);
    size_t before = LuaG(L)->totalbytes;
    Run("for i = 1, 5000 do local t = {} end");
    EXPECT_GT(LuaG(L)->totalbytes, before);
    lua_gc(L, LUA_GCRESTART, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    // The slack of 50000 bytes is 10 for each of the 5000 tables, less than a table takes, so the
    // garbage must really have been freed.
    EXPECT_LT(LuaG(L)->totalbytes, before + 50000);
    // The two counts split one number: 5000 bytes would read as 4 and 904.
    EXPECT_EQ(lua_gc(L, LUA_GCCOUNT, 0), static_cast<int>(LuaG(L)->totalbytes >> 10));
    EXPECT_EQ(lua_gc(L, LUA_GCCOUNTB, 0), static_cast<int>(LuaG(L)->totalbytes & 1023));
}

TEST(RuntimeCollectorClose, CloseRunsEveryPendingFinalizer) {
    runtime_test::CountingAllocator allocator;
    lua_State* L = lua_newstate(runtime_test::CountingAllocator::Alloc, &allocator);
    ASSERT_NE(L, nullptr);
    gFinalized = 0;
    for (int i = 0; i < 3; i++) {
        lua_newuserdata(L, 8);
        lua_newtable(L);
        lua_pushcfunction(L, CountFinalizer);
        lua_setfield(L, -2, "__gc");
        lua_setmetatable(L, -2);
        // The globals keep all three userdata reachable, so no ordinary collection would finalize
        // them and only lua_close can.
        lua_setfield(L, LUA_GLOBALSINDEX, i == 0 ? "a" : i == 1 ? "b" : "c"); // still reachable
    }
    lua_close(L);
    EXPECT_EQ(gFinalized, 3);
    EXPECT_EQ(allocator.live, 0u);
}

} // namespace
