// Auxiliary library through the C API: argument errors (including the method-call forms),
// integer rounding, references, the 512-byte buffer, registration conflicts, the file-loader
// hook and metatables by name.
#include "Lib_Support.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Within a test, Run and the direct API calls work on the same L: functions registered through L
// are visible to scripts, and globals set by one Run call last into the next.
class LibAux : public LibTest {};

// Returns nothing, as only the error raised for a bad argument 2 matters. The scripts pass 'x'
// because a numeric string such as '7' would be converted and accepted.
int CheckSecondArgument(lua_State* L) {
    luaL_checknumber(L, 2);
    return 0;
}

int CheckSelf(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    return 0;
}

int CheckIntegerArgument(lua_State* L) {
    lua_pushinteger(L, luaL_checkinteger(L, 1));
    return 1;
}

// The error text takes the function's name and the kind of call from the calling instruction.
// obj:m('x') passes obj as argument 1 and 'x' as argument 2; the hidden self is not counted, so
// the message says #1.
TEST_F(LibAux, ArgumentErrorsNameFunctionAndMethodSelf) {
    lua_register(L, "needsnumber", CheckSecondArgument);
    lua_register(L, "needsself", CheckSelf);
    Run("obj = {m = needsnumber, s = needsself}");
    EXPECT_EQ(Run("needsnumber(1, 'x')"), "error: test:1: bad argument #2 to 'needsnumber' (number expected, got string)");
    // method call: argument 2 is reported as #1
    EXPECT_EQ(Run("obj:m('x')"), "error: test:1: bad argument #1 to 'm' (number expected, got string)");
    // method call with a bad receiver
    EXPECT_EQ(Run("local o = {s = needsself} o.s(5)"), "error: test:1: bad argument #1 to 's' (table expected, got number)");
    // a field call that is not a method keeps the argument number
    EXPECT_EQ(Run("local t = {bad = needsself} t.bad(1)"), "error: test:1: bad argument #1 to 'bad' (table expected, got number)");
}

TEST_F(LibAux, MethodCallOnBadSelfUsesTheSelfForm) {
    lua_register(L, "needsself", CheckSelf);
    // A number has no methods; give numbers a metatable whose __index holds the function.
    Run("debug.setmetatable(0, {__index = {m = needsself}})");
    // Self is argument 1, which becomes 0 once self is left out of the count; that case has its
    // own wording instead of "bad argument #0".
    EXPECT_EQ(Run("local n = 5 n:m()"), "error: test:1: calling 'm' on bad self (table expected, got number)");
    // All numbers in a state share one metatable, so it is taken off again.
    Run("debug.setmetatable(0, nil)");
}

TEST_F(LibAux, CheckIntegerRoundsTiesToEven) {
    lua_register(L, "toint", CheckIntegerArgument);
    // A tie goes to the even neighbour: 2.5 gives 2, but 3.5 gives 4 and 1.5 gives 2.
    EXPECT_EQ(Run("return toint(2.5), toint(3.5), toint(-2.5), toint(0.5), toint(1.5)"), "2|4|-2|0|2");
    // 3e9 does not fit a 32-bit integer; the result is pinned to the lowest one.
    EXPECT_EQ(Run("return toint(3e9)"), "-2147483648");
    EXPECT_EQ(Run("return toint('7')"), "7");
}

TEST_F(LibAux, ReferencesReuseFreedSlots) {
    lua_newtable(L);
    int t = lua_gettop(L);
    lua_pushnil(L);
    EXPECT_EQ(luaL_ref(L, t), LUA_REFNIL);
    EXPECT_EQ(lua_gettop(L), t);  // the nil was popped
    EXPECT_EQ(lua_objlen(L, t), 0u);  // and made no slot
    int refs[6];
    for (int i = 0; i < 6; i++) {
        lua_pushinteger(L, 100 + i);
        refs[i] = luaL_ref(L, t);
        EXPECT_EQ(refs[i], i + 1);
    }
    // A freed slot is handed out before a new one is made, so the next reference is 5 again.
    luaL_unref(L, t, 5);
    lua_pushliteral(L, "again");
    EXPECT_EQ(luaL_ref(L, t), 5);
    lua_rawgeti(L, t, 5);
    EXPECT_STREQ(lua_tostring(L, -1), "again");
    lua_pop(L, 1);
    luaL_unref(L, t, -1);  // ignored
    luaL_unref(L, t, LUA_NOREF);
    lua_pushliteral(L, "next");
    // Slots 1 to 6 are all in use, so a new one is made. Had the two negative references been put
    // on the free list, one of them would come back here.
    EXPECT_EQ(luaL_ref(L, t), 7);
    lua_settop(L, 0);
}

TEST_F(LibAux, BufferPushesOnePieceBeforeTheResult) {
    int top = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 0; i < 600; i++)
        luaL_addchar(&b, 'a' + i % 26);
    EXPECT_EQ(lua_gettop(L), top + 1);  // one 512-byte piece
    EXPECT_EQ(lua_objlen(L, -1), 512u);
    // The first 512 characters already lie on the stack as a string and the other 88 are still in
    // the buffer. Joining them replaces the piece by the result, so the height stays at top + 1.
    luaL_pushresult(&b);
    EXPECT_EQ(lua_gettop(L), top + 1);
    EXPECT_EQ(lua_objlen(L, -1), 600u);
    std::string s = lua_tostring(L, -1);
    EXPECT_EQ(s.substr(0, 3), "abc");
    EXPECT_EQ(s[599], 'a' + 599 % 26);
    lua_settop(L, top);
}

TEST_F(LibAux, BufferKeepsFewPiecesForManyLargeValues) {
    int top = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    std::string expected;
    for (int i = 0; i < 200; i++) {
        // At 700 bytes and more, no value fits the 512-byte buffer, so each has to go on the stack
        // as a piece of its own. The library must join pieces as it goes, or 200 values would
        // outgrow the guaranteed LUA_MINSTACK slots.
        std::string piece(700 + i, static_cast<char>('a' + i % 26));
        expected += piece;
        lua_pushlstring(L, piece.data(), piece.size());
        luaL_addvalue(&b);
        luaL_addstring(&b, "|");
        expected += "|";
        EXPECT_LT(lua_gettop(L) - top, LUA_MINSTACK) << "pieces pile up at value " << i;
    }
    luaL_pushresult(&b);
    size_t len;
    const char* s = lua_tolstring(L, -1, &len);
    EXPECT_EQ(std::string(s, len), expected);
    lua_settop(L, top);
}

TEST_F(LibAux, GsubFindtableAndRegistrationConflicts) {
    // The search text is plain, not a Lua pattern, so "." matches only a dot. The returned pointer
    // belongs to the string left on the stack, hence the pop after the comparison.
    EXPECT_STREQ(luaL_gsub(L, "a.b.c", ".", "::"), "a::b::c");
    lua_pop(L, 1);
    // Null means success: the missing tables were created and the last one was pushed. On a
    // conflict the result is the rest of the path from the field that is not a table.
    EXPECT_EQ(luaL_findtable(L, LUA_GLOBALSINDEX, "deep.er.path", 0), nullptr);
    lua_pop(L, 1);
    EXPECT_EQ(Run("return type(deep.er.path)"), "table");
    Run("blocked = 5");
    const char* bad = luaL_findtable(L, LUA_GLOBALSINDEX, "blocked.inner", 0);
    ASSERT_NE(bad, nullptr);
    EXPECT_STREQ(bad, "blocked.inner");
    static const luaL_Reg kNone[] = {{nullptr, nullptr}};
    // luaL_register raises an error on a conflict, so it runs inside a protected call; outside
    // one, the error would reach the panic function and end the process.
    lua_pushcfunction(L, [](lua_State* S) -> int {
        luaL_register(S, "blocked", kNone);
        return 0;
    });
    ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "name conflict for module 'blocked'");
    lua_pop(L, 1);
}

TEST_F(LibAux, CheckOptionAndUserdataByName) {
    EXPECT_EQ(Run("return pcall(io.stdout.seek, io.stdout, 'middle')"),
              "false|bad argument #2 to '?' (invalid option 'middle')");
    EXPECT_EQ(luaL_newmetatable(L, "Test.Meta"), 1);
    EXPECT_EQ(luaL_newmetatable(L, "Test.Meta"), 0);  // the name is taken
    // Both calls pushed the metatable, whether or not it was new.
    lua_pop(L, 2);
    lua_pushcfunction(L, [](lua_State* S) -> int {
        // The function is called without arguments, so the new table lands at index 1, where the
        // check looks.
        lua_newtable(S);
        luaL_checkudata(S, 1, "Test.Meta");
        return 0;
    });
    ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "bad argument #1 to '?' (Test.Meta expected, got table)");
    lua_pop(L, 1);
}

int gLoaderCalls = 0;

// Keeps the contract of luaL_loadfile: it returns the load status and leaves the function, or the
// message, on the stack. The code returns the name it was given, which shows what each caller
// passed on.
int CountingLoader(lua_State* L, const char* filename) {
    gLoaderCalls++;
    std::string code = std::string("return 'loaded ") + filename + "'";
    return luaL_loadbuffer(L, code.data(), code.size(), filename);
}

TEST_F(LibAux, LoadFileGoesThroughTheStateLoader) {
    gLoaderCalls = 0;
    EXPECT_EQ(luaL_setfileloader(L, CountingLoader), nullptr);
    EXPECT_EQ(Run("return dofile('some/script.lua')"), "loaded some/script.lua");
    EXPECT_EQ(Run("return loadfile('x')()"), "loaded x");
    EXPECT_EQ(Run("return require('mod')"), "loaded mod");
    EXPECT_EQ(gLoaderCalls, 3);
    // Setting a loader returns the one before it, and null brings back plain file reading. The
    // count must therefore still be 3 after the next loadfile.
    EXPECT_EQ(luaL_setfileloader(L, nullptr), CountingLoader);
    EXPECT_EQ(Run("return (select(2, loadfile('/nonexistent/x.lua')))"), "cannot open /nonexistent/x.lua: No such file or directory");
    EXPECT_EQ(gLoaderCalls, 3);
}

TEST_F(LibAux, PlainLoaderReadsFilesAndSkipsAShellLine) {
    // mkstemp writes the final name over the X characters, so this must be a writable array.
    char name[] = "/tmp/lua_aux_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_NE(fd, -1);
    const char text[] = "#!/usr/bin/env script-host\nreturn 1 + 1, debug.getinfo(1, 'l').currentline\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fd);
    ASSERT_EQ(luaL_loadfile(L, name), 0);
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), 0);
    EXPECT_EQ(lua_tointeger(L, -2), 2);
    EXPECT_EQ(lua_tointeger(L, -1), 2);  // line numbers count the skipped line
    lua_pop(L, 2);
    // A null name is refused here, with a message on the stack to pop.
    EXPECT_EQ(luaL_loadfile(L, nullptr), LUA_ERRFILE);
    lua_pop(L, 1);
    std::remove(name);
}

TEST_F(LibAux, WhereAndErrorPrefixThePosition) {
    lua_register(L, "fail", [](lua_State* S) -> int { return luaL_error(S, "failed with %d", 42); });
    EXPECT_EQ(Run("\n\nfail()"), "error: test:3: failed with 42");
    EXPECT_EQ(Run("return pcall(fail)"), "false|failed with 42");  // called from C: no position
}

} // namespace
