// Calls, errors and coroutines: stack and frame limits, protected calls, the message handler,
// the unprotected-error path through the panic function, and resume/yield rules.
#include <string>

#include "Script/Lua/LuaState.h"
#include "tests/Script/Lua/Runtime_Support.h"

namespace {

using runtime_test::ChunkCase;

// Checks how calls fail and how the state recovers: recursion and stack limits, protected calls,
// coroutines, and errors with no protected call around them. Scripts go through Run, while C
// functions registered or pushed by the tests reach cases such as a thread that resumes itself.
// The panic tests share gPanicCalls and gPanicMessage, which CountingPanic fills, so they zero the
// counter and install that function before raising an error. Several tests run more code on the
// same state afterwards to show that it still works.
class RuntimeCalls : public runtime_test::RuntimeTest {};

TEST_F(RuntimeCalls, DeepRecursionRaisesStackOverflowAndShrinksBack) {
    // The addition after the call prevents a tail call, so each level keeps its frame until the
    // limit is met.
    EXPECT_EQ(Run("local function f(n) return 1 + f(n + 1) end return pcall(f, 1)"), "false|test:1: stack overflow");
    // The frame array may grow past the limit so that the overflow error itself can be handled. It
    // has to shrink again once the error is caught, or the next overflow would not meet the same
    // limit.
    EXPECT_LE(L->size_ci, LUAI_MAXCALLS);
    // The state keeps working after the overflow.
    EXPECT_EQ(Run("local function f(n) if n == 0 then return 0 end return 1 + f(n - 1) end return f(1000)"), "1000");
}

int CallBack(lua_State* L) {
    // A C function that calls back into the script through a metamethod chain.
    lua_getglobal(L, "again");
    // The call is unprotected, so an error at the deepest level passes through all the nested C
    // calls to the pcall in the script.
    lua_call(L, 0, 0);
    return 0;
}

TEST_F(RuntimeCalls, NestedCCallsStopAtTheLimit) {
    lua_register(L, "callback", CallBack);
    // Each round from again to callback and back adds a nested C call. The message carries no
    // "test:1:" because a C function is the current one when the limit is met.
    EXPECT_EQ(Run("function again() callback() end return pcall(again)"), "false|C stack overflow");
    // The error skips the normal returns, so the counter has to be restored when it is caught.
    // Otherwise each overflow would leave fewer C calls for later code.
    EXPECT_EQ(L->nCcalls, 0);
    EXPECT_EQ(Run("return 1 + 1"), "2");
}

TEST_F(RuntimeCalls, CheckStackLimits) {
    EXPECT_EQ(lua_checkstack(L, 8001), 0);
    EXPECT_EQ(lua_checkstack(L, 0), 1);
    // The pushes below don't grow the stack themselves, so the space must be reserved first.
    EXPECT_EQ(lua_checkstack(L, 7000), 1);
    for (int i = 0; i < 7000; i++) lua_pushinteger(L, i);
    // 7000 + 1500 = 8500. The refused request must leave the existing values as they are, which
    // the next line samples.
    EXPECT_EQ(lua_checkstack(L, 1500), 0); // in use plus request over 8000
    EXPECT_EQ(lua_tointeger(L, -1), 6999);
    lua_settop(L, 0);
}

TEST_F(RuntimeCalls, MessageHandlerRewritesErrors) {
    // The handler receives the message with its position already added.
    EXPECT_EQ(Run("return xpcall(function() error('boom') end, function(m) return 'handled: ' .. m end)"),
              "false|handled: test:1: boom");
    // An error raised inside the handler does not show its own text: the caller gets a fixed
    // message instead.
    EXPECT_EQ(Run("return xpcall(function() error('boom') end, function(m) error('again') end)"),
              "false|error in error handling");
    // error without an argument raises nil. Counting the results shows that pcall still returns
    // two values, false and that nil.
    EXPECT_EQ(Run("return select('#', pcall(error))"), "2");
}

TEST_F(RuntimeCalls, CallMetamethodGetsTheObjectFirst) {
    // t(2, 3) becomes a call of the handler with t, 2 and 3, so self is t and the sum is 5.
    EXPECT_EQ(Run("local t = setmetatable({}, {__call = function(self, a, b) return self, a + b end}) "
                  "local s, r = t(2, 3) return s == t, r"),
              "true|5");
    EXPECT_EQ(Run("return pcall(function() local x = 1 x() end)"), "false|test:1: attempt to call local 'x' (a number value)");
}

TEST_F(RuntimeCalls, CoroutinesResumeAndYield) {
    // In the first case, the first resume yields 1 + 2 = 3. The second passes 10 in as the result
    // of yield, so the body returns 10 * 2 = 20 and the coroutine is dead. The __index case fails
    // because the metamethod is called from inside the interpreter, and a yield can't cross that
    // call.
    const ChunkCase cases[] = {
        {"local co = coroutine.create(function(a, b) local c = coroutine.yield(a + b) return c * 2 end) "
         "local _, x = coroutine.resume(co, 1, 2) local _, y = coroutine.resume(co, 10) "
         "return x, y, coroutine.status(co)",
         "3|20|dead"},
        {"local co = coroutine.create(function() end) coroutine.resume(co) return coroutine.resume(co)",
         "false|cannot resume dead coroutine"},
        {"local co = coroutine.create(function() local t = setmetatable({}, {__index = function() "
         "coroutine.yield(1) end}) return t.x end) return coroutine.resume(co)",
         "false|attempt to yield across metamethod/C-call boundary"},
        {"local co = coroutine.create(function() error('inside') end) return coroutine.resume(co)",
         "false|test:1: inside"},
        {"local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end) "
         "return gen(), gen(), gen()",
         "1|2|3"},
    };
    EXPECT_CHUNK_CASES(cases);
}

int ResumeSelf(lua_State* L) {
    // Runs inside the coroutine: resuming the running thread must fail.
    int status = lua_resume(L, 0);
    // The failed resume has left its message on the stack, so the two results are the message and
    // then the status.
    lua_pushinteger(L, status);
    return 2;
}

TEST_F(RuntimeCalls, ResumingADeadOrRunningThreadFails) {
    lua_State* running = lua_newthread(L);
    lua_pushcfunction(running, ResumeSelf);
    // The refused inner resume is only a return value to ResumeSelf, so the outer resume still
    // finishes normally with 0.
    ASSERT_EQ(lua_resume(running, 0), 0);
    EXPECT_STREQ(lua_tostring(running, -2), "cannot resume non-suspended coroutine");
    EXPECT_EQ(lua_tointeger(running, -1), LUA_ERRRUN);
    lua_State* dead = lua_newthread(L);
    ASSERT_EQ(luaL_loadstring(dead, "error('x')"), 0);
    EXPECT_EQ(lua_resume(dead, 0), LUA_ERRRUN);
    EXPECT_EQ(lua_status(dead), LUA_ERRRUN);
    // A thread that ended with an error keeps its error status, and a further resume is refused
    // with a new message on its stack.
    EXPECT_EQ(lua_resume(dead, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(dead, -1), "cannot resume non-suspended coroutine");
    lua_settop(L, 0);
}

// Yields all its arguments. The values passed to the next resume become the results of this call
// in the script.
int YieldingFunction(lua_State* L) { return lua_yield(L, lua_gettop(L)); }

TEST_F(RuntimeCalls, CFunctionYieldGetsTheResumeArgumentsAsResults) {
    lua_register(L, "cyield", YieldingFunction);
    // The first resume yields 4 * 2 = 8. The second supplies x = 30 and y = 12, which add up to
    // 42.
    EXPECT_EQ(Run("local co = coroutine.create(function(a) local x, y = cyield(a * 2) return x + y end) "
                  "local _, v = coroutine.resume(co, 4) local _, w = coroutine.resume(co, 30, 12) return v, w"),
              "8|42");
}

int gPanicCalls = 0;
std::string gPanicMessage;
// Returning normally is what lets the unprotected lua_call come back to the test. lua_tostring
// gives null for an error value that is neither string nor number, and a std::string must not be
// assigned from null.
int CountingPanic(lua_State* L) {
    gPanicCalls++;
    const char* s = lua_tostring(L, -1);
    gPanicMessage = s ? s : "";
    return 0;
}

TEST_F(RuntimeCalls, UnprotectedErrorCallsPanicOnceAndReturns) {
    gPanicCalls = 0;
    lua_atpanic(L, CountingPanic);
    ASSERT_EQ(luaL_loadstring(L, "local t = nil; return t.field"), 0);
    lua_call(L, 0, 0); // no protected call: the panic function runs, then lua_call returns
    EXPECT_EQ(gPanicCalls, 1);
    // luaL_loadstring uses the source text as the chunk name, so the text appears in the message.
    EXPECT_EQ(gPanicMessage, "[string \"local t = nil; return t.field\"]:1: attempt to index local 't' (a nil value)");
    EXPECT_EQ(L->ci, L->base_ci); // the thread was reset
    lua_settop(L, 0);
    // luaL_error from a C function called without protection takes the same path.
    lua_pushcfunction(L, [](lua_State* S) -> int { return luaL_error(S, "from C %d", 7); });
    lua_call(L, 0, 0);
    EXPECT_EQ(gPanicCalls, 2);
    EXPECT_EQ(gPanicMessage, "from C 7");
    lua_settop(L, 0);
    EXPECT_EQ(Run("return 'still alive'"), "still alive");
}

lua_State* gOtherThread = nullptr;
int CallIntoOtherThreadUnprotected(lua_State* co) {
    // An engine function running in a coroutine calls into another thread without protection.
    lua_getglobal(gOtherThread, "boom");
    // The error is raised on gOtherThread while co is the thread being resumed, so the protection
    // around co does not belong to the thread that fails.
    lua_call(gOtherThread, 0, 0);
    lua_pushstring(co, "after");
    return 1;
}

TEST_F(RuntimeCalls, UnprotectedErrorOfAnotherThreadLeavesTheCoroutineDeadAndClean) {
    gPanicCalls = 0;
    // The panic function belongs to the global state, so it also serves co, which is a thread of
    // L.
    lua_atpanic(L, CountingPanic);
    gOtherThread = L;
    lua_register(L, "callOther", CallIntoOtherThreadUnprotected);
    ASSERT_EQ(luaL_dostring(L, "function boom() error('x') end"), 0);
    lua_State* co = lua_newthread(L);
    ASSERT_EQ(luaL_loadstring(co, "callOther() coroutine.yield(1)"), 0);
    // The yield in the chunk must not be reached: the resume has to report an error and not a
    // suspended coroutine.
    EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN);
    EXPECT_EQ(gPanicCalls, 1);
    EXPECT_EQ(lua_status(co), LUA_ERRRUN); // dead, with no catch point left behind
    // A pointer left here would refer to a C++ frame that has already returned, and the next error
    // on co would try to unwind to it.
    EXPECT_EQ(co->errorJmp, nullptr);
    EXPECT_EQ(co->ci, co->base_ci);
    // Protected and unprotected errors on the coroutine afterwards take their normal paths.
    lua_settop(co, 0);
    lua_pushcfunction(co, [](lua_State* S) -> int { return luaL_error(S, "second"); });
    EXPECT_EQ(lua_pcall(co, 0, 0, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(co, -1), "second");
    lua_settop(co, 0);
    lua_pushcfunction(co, [](lua_State* S) -> int { return luaL_error(S, "third"); });
    lua_call(co, 0, 0);
    // The caught error "second" did not reach the panic function. The count rises from 1 to 2
    // through "third" alone.
    EXPECT_EQ(gPanicCalls, 2);
    EXPECT_EQ(gPanicMessage, "third");
    lua_settop(L, 0);
    EXPECT_EQ(Run("return 'still alive'"), "still alive");
}

TEST_F(RuntimeCalls, ErrorObjectsKeepTheirValue) {
    // A table raised as an error arrives unchanged, with no position added. For a string, level 0
    // leaves the position out, so 'plain' also stays as it is.
    EXPECT_EQ(Run("local ok, e = pcall(error, {code = 5}) return type(e), e.code"), "table|5");
    EXPECT_EQ(Run("local ok, e = pcall(error, 'plain', 0) return e"), "plain");
    EXPECT_EQ(Run("local ok, e = pcall(error) return ok, e"), "false|nil");
}

} // namespace
