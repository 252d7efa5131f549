// The C API: integer conversion, in-place string conversion, per-type metatables, environments,
// upvalue access, dump of C functions, threads and the debug interface.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "Script/Lua/LuaState.h"
#include "tests/Script/Lua/Runtime_Support.h"

namespace {

// Drives the C API directly on the stack of the fixture's state L and checks what comes back.
// Tests push values, read them by positive or negative index and clear the stack with lua_settop,
// because fixed indices such as 1 or 3 only fit a stack that starts empty. Where a script is the
// easier probe, Run executes a chunk and gives its results as text joined by '|'. The C functions
// are lambdas without captures, so they hand data back through stack values, the writer's user
// pointer or gLastPanic.
class RuntimeApi : public runtime_test::RuntimeTest {};

// Lives at file scope because the panic lambda can't capture. The test clears it first, so text
// from an earlier run can't satisfy the comparison.
std::string gLastPanic;

TEST_F(RuntimeApi, IntegersRoundThroughFloats) {
    struct Case {
        lua_Number pushed;
        lua_Integer read;
    };
    // Halves go to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2, 3.5 gives 4. A value
    // outside the 32-bit range, such as 3e9, reads as INT32_MIN.
    const Case cases[] = {{0.5f, 0}, {1.5f, 2}, {-2.5f, -2}, {2.5f, 2}, {3.5f, 4}, {3e9f, INT32_MIN}};
    for (const Case& c : cases) {
        lua_pushnumber(L, c.pushed);
        EXPECT_EQ(lua_tointeger(L, -1), c.read) << c.pushed;
        lua_pop(L, 1);
    }
    // 16777217 is 2^24 + 1, which a float can't hold, so the value is already rounded to 16777216
    // when it is pushed.
    lua_pushinteger(L, 16777217);
    EXPECT_EQ(lua_tointeger(L, -1), 16777216);
    EXPECT_EQ(lua_tonumber(L, -1), 16777216.0f);
    // Spaces around a numeric string are ignored, and 2.5 then rounds to 2 like a pushed number.
    lua_pushstring(L, "  2.5  ");
    EXPECT_EQ(lua_tointeger(L, -1), 2);
    EXPECT_TRUE(lua_isnumber(L, -1));
    // A string that is no number also reads as 0, so lua_isnumber is needed to tell it from a real
    // zero.
    lua_pushstring(L, "x");
    EXPECT_EQ(lua_tointeger(L, -1), 0);
    EXPECT_FALSE(lua_isnumber(L, -1));
    lua_settop(L, 0);
}

TEST_F(RuntimeApi, ToLStringConvertsNumbersInPlace) {
    lua_pushnumber(L, 0.1f);
    size_t len = 0;
    const char* s = lua_tolstring(L, 1, &len);
    // Fourteen significant digits show the float nearest to 0.1. With "0." in front that makes 16
    // characters.
    EXPECT_STREQ(s, "0.10000000149012");
    EXPECT_EQ(len, 16u);
    // The conversion changed the stack slot itself. This is why a key must not be converted this
    // way during a lua_next traversal.
    EXPECT_EQ(lua_type(L, 1), LUA_TSTRING);
    lua_pushboolean(L, 1);
    // A boolean has no string form here: the result is null and len is set to 0, replacing the 16
    // from before.
    EXPECT_EQ(lua_tolstring(L, 2, &len), nullptr);
    EXPECT_EQ(len, 0u);
    lua_pushnumber(L, 1e20f);
    // The length of a number is that of its text. The exponent is expected with three digits,
    // which makes 20 characters.
    EXPECT_EQ(lua_objlen(L, 3), strlen("1.0000000200409e+020"));
    lua_settop(L, 0);
}

TEST_F(RuntimeApi, IndicesOutsideTheStackReadAsNone) {
    lua_pushinteger(L, 1);
    EXPECT_EQ(lua_type(L, 2), LUA_TNONE);
    EXPECT_EQ(lua_type(L, 100), LUA_TNONE);
    EXPECT_STREQ(lua_typename(L, lua_type(L, 2)), "no value");
    // No C function is running, so there is no upvalue 3 to refer to.
    EXPECT_EQ(lua_type(L, lua_upvalueindex(3)), LUA_TNONE);
    EXPECT_EQ(lua_rawequal(L, 1, 5), 0);
    lua_settop(L, 0);
}

TEST_F(RuntimeApi, LightUserdataKeepsItsAddress) {
    // Stack addresses, heap addresses, null, small and negative integers used as tags, and the
    // highest canonical addresses: each comes back as pushed, equals itself and no other, and
    // works as a table key.
    static int object;
    int local = 0;
    void* const addresses[] = {&object, &local, nullptr, reinterpret_cast<void*>(1),
                               reinterpret_cast<void*>(-1), reinterpret_cast<void*>(0x7FFFFFFFFFF0ll),
                               reinterpret_cast<void*>(static_cast<intptr_t>(0xFFFF800000000000ull))};
    lua_newtable(L);
    // Stores each address as a key with its position as the value. lua_rawset pops both, so the
    // table stays at index 1.
    for (size_t i = 0; i < std::size(addresses); i++) {
        lua_pushlightuserdata(L, addresses[i]);
        EXPECT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
        EXPECT_EQ(lua_touserdata(L, -1), addresses[i]) << i;
        EXPECT_EQ(lua_topointer(L, -1), addresses[i]) << i;
        lua_pushinteger(L, static_cast<lua_Integer>(i));
        lua_rawset(L, 1);
    }
    // Reading starts only after all keys are stored. If two addresses were taken for the same key,
    // the later position would have overwritten the earlier one and show up here.
    for (size_t i = 0; i < std::size(addresses); i++) {
        lua_pushlightuserdata(L, addresses[i]);
        lua_rawget(L, 1);
        EXPECT_EQ(lua_tointeger(L, -1), static_cast<lua_Integer>(i)) << i;
        lua_pop(L, 1);
        for (size_t j = 0; j < std::size(addresses); j++) {
            lua_pushlightuserdata(L, addresses[i]);
            lua_pushlightuserdata(L, addresses[j]);
            EXPECT_EQ(lua_rawequal(L, -1, -2), i == j ? 1 : 0) << i << " " << j;
            lua_pop(L, 2);
        }
    }
    lua_settop(L, 0);
}

TEST_F(RuntimeApi, PerTypeMetatables) {
    lua_pushnumber(L, 1);
    lua_newtable(L);
    lua_pushcfunction(L, [](lua_State* S) -> int {
        lua_pushstring(S, "indexed number");
        return 1;
    });
    lua_setfield(L, -2, "__index");
    // Numbers share one metatable, so setting it through the value 1 also affects the 5 in the
    // chunk and the 2 pushed later. Strings must keep their own, which ('s'):upper() checks.
    EXPECT_EQ(lua_setmetatable(L, -2), 1);
    lua_settop(L, 0);
    EXPECT_EQ(Run("return (5).anything, ('s'):upper()"), "indexed number|S");
    lua_pushnumber(L, 2);
    EXPECT_EQ(lua_getmetatable(L, -1), 1);
    lua_settop(L, 0);
}

TEST_F(RuntimeApi, EnvironmentIndexNeedsARunningCFunction) {
    gLastPanic.clear();
    lua_atpanic(L, [](lua_State* S) -> int {
        gLastPanic = lua_tostring(S, -1);
        return 0;
    });
    lua_newtable(L);
    // At this level no C function is running, so there is no environment to replace. The error
    // goes to the panic function, and once that returns, control comes back to the test.
    lua_replace(L, LUA_ENVIRONINDEX);
    EXPECT_EQ(gLastPanic, "no calling environment");
    lua_settop(L, 0);
    // Inside a C function the environment can be replaced and read back.
    lua_pushcfunction(L, [](lua_State* S) -> int {
        lua_newtable(S);
        lua_pushstring(S, "mine");
        lua_setfield(S, -2, "tag");
        // lua_replace pops the table, so the field read that follows can find "tag" only through
        // the environment.
        lua_replace(S, LUA_ENVIRONINDEX);
        lua_getfield(S, LUA_ENVIRONINDEX, "tag");
        return 1;
    });
    lua_call(L, 0, 1);
    EXPECT_STREQ(lua_tostring(L, -1), "mine");
    lua_settop(L, 0);
}

TEST_F(RuntimeApi, DumpOfACFunctionWritesNothing) {
    int writes = 0;
    lua_pushcfunction(L, [](lua_State*) -> int { return 0; });
    // The result 1 reports that a C function can't be dumped. The counter travels through the user
    // pointer and shows that the writer was not called.
    EXPECT_EQ(lua_dump(
                  L,
                  [](lua_State*, const void*, size_t, void* ud) -> int {
                      ++*static_cast<int*>(ud);
                      return 0;
                  },
                  &writes),
              1);
    EXPECT_EQ(writes, 0);
    lua_settop(L, 0);
}

TEST_F(RuntimeApi, UpvaluesOfCAndScriptClosures) {
    lua_pushinteger(L, 10);
    lua_pushinteger(L, 20);
    // The closure takes both values off the stack: upvalue 1 is 10 and upvalue 2 is 20, so the
    // call returns 30.
    lua_pushcclosure(L, [](lua_State* S) -> int {
        lua_pushvalue(S, lua_upvalueindex(1));
        lua_pushvalue(S, lua_upvalueindex(2));
        lua_pushnumber(S, lua_tonumber(S, -1) + lua_tonumber(S, -2));
        return 1;
    }, 2);
    EXPECT_STREQ(lua_getupvalue(L, -1, 2), "");
    EXPECT_EQ(lua_tointeger(L, -1), 20);
    lua_pop(L, 1);
    // An index past the last upvalue gives null and pushes nothing, so the closure is still on top
    // for the call.
    EXPECT_EQ(lua_getupvalue(L, -1, 3), nullptr);
    lua_call(L, 0, 1);
    EXPECT_EQ(lua_tointeger(L, -1), 30);
    lua_settop(L, 0);
    ASSERT_EQ(luaL_loadstring(L, "local secret = 5 return function() return secret end"), 0);
    lua_call(L, 0, 1);
    EXPECT_STREQ(lua_getupvalue(L, -1, 1), "secret");
    EXPECT_EQ(lua_tointeger(L, -1), 5);
    lua_pop(L, 1);
    // With 99 pushed, the closure is at -2. lua_setupvalue pops the value, which puts the closure
    // back on top to be called.
    lua_pushinteger(L, 99);
    EXPECT_STREQ(lua_setupvalue(L, -2, 1), "secret");
    lua_call(L, 0, 1);
    EXPECT_EQ(lua_tointeger(L, -1), 99);
    lua_settop(L, 0);
}

TEST_F(RuntimeApi, NewThreadCopiesTheHook) {
    // The hook must be set before the thread is created, since the copy is made at that moment.
    lua_sethook(L, [](lua_State*, lua_Debug*) {}, LUA_MASKCOUNT, 7);
    lua_State* co = lua_newthread(L);
    EXPECT_EQ(lua_gethookmask(co), LUA_MASKCOUNT);
    EXPECT_EQ(lua_gethookcount(co), 7);
    EXPECT_EQ(lua_gethook(co), lua_gethook(L));
    lua_sethook(L, nullptr, 0, 0);
    // The result tells the main thread (1) from any other (0).
    EXPECT_EQ(lua_pushthread(L), 1);
    EXPECT_EQ(lua_pushthread(co), 0);
    lua_settop(co, 0);
    lua_settop(L, 0);
}

TEST_F(RuntimeApi, GetInfoDescribesFunctionsAndFrames) {
    lua_Debug ar;
    lua_getglobal(L, "print");
    // The '>' option takes the function from the top of the stack and pops it, so each query needs
    // a function pushed anew.
    ASSERT_EQ(lua_getinfo(L, ">S", &ar), 1);
    EXPECT_STREQ(ar.what, "C");
    EXPECT_STREQ(ar.source, "=[C]");
    EXPECT_STREQ(ar.short_src, "[C]");
    EXPECT_EQ(lua_getstack(L, 0, &ar), 0); // nothing runs
    const char* text = "\n\nlocal x = 1\nreturn function() return x end";
    ASSERT_EQ(luaL_loadbuffer(L, text, strlen(text), "=init"), 0);
    lua_call(L, 0, 1);
    ASSERT_EQ(lua_getinfo(L, ">Sl", &ar), 1);
    EXPECT_STREQ(ar.what, "Lua");
    EXPECT_EQ(ar.linedefined, 4);
    EXPECT_EQ(ar.currentline, -1);
    lua_getglobal(L, "print");
    // An unknown option letter makes the result 0.
    EXPECT_EQ(lua_getinfo(L, ">Z", &ar), 0);
    lua_settop(L, 0);
    EXPECT_EQ(Run("return pcall(function()\n\nerror('where') end)"), "false|test:3: where");
}

TEST_F(RuntimeApi, ConcatAndNext) {
    // Concatenating zero values still pushes a result. It stays at index 1, so the top is 2 after
    // the next concatenation has turned three values into one.
    lua_concat(L, 0);
    EXPECT_STREQ(lua_tostring(L, -1), "");
    lua_pushinteger(L, 1);
    lua_pushstring(L, "-");
    lua_pushnumber(L, 2.5f);
    lua_concat(L, 3);
    EXPECT_STREQ(lua_tostring(L, -1), "1-2.5");
    EXPECT_EQ(lua_gettop(L), 2);
    lua_settop(L, 0);
    lua_newtable(L);
    lua_pushstring(L, "v");
    lua_setfield(L, 1, "k");
    // A nil key starts the traversal. Popping only the value keeps "k" as the key for the next
    // call, which pops it, finds no further entry and pushes nothing, so just the table is left.
    lua_pushnil(L);
    ASSERT_EQ(lua_next(L, 1), 1);
    EXPECT_STREQ(lua_tostring(L, -2), "k");
    lua_pop(L, 1);
    EXPECT_EQ(lua_next(L, 1), 0);
    EXPECT_EQ(lua_gettop(L), 1);
    lua_settop(L, 0);
}

} // namespace
