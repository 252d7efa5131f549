// Compiled code run end to end: scripts whose results depend on the code generator's choices
// (assignment order, short-circuit values, upvalue closing, constructors with SETLIST data words,
// varargs, precedence), also after a dump -> load round trip.
#include <gtest/gtest.h>

#include "tests/Script/Lua/Front_Util.h"

using FrontTest::Load;
using FrontTest::ScriptState;

namespace {

// Renders one stack value for comparison: numbers with %.14g-like text from lua_tostring.
std::string Render(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, idx) ? "true" : "false";
    case LUA_TNUMBER:
    case LUA_TSTRING: {
        // lua_tostring turns a number into a string in place, so it works on a copy and the
        // original stack slot keeps its type. The text is copied into s before the pop, because
        // the pointer is only good while the string stays on the stack.
        lua_pushvalue(L, idx);
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    }
    // Tables, functions and the like render as their type name alone, so a script that cares about
    // identity has to do the comparison itself.
    default: return lua_typename(L, lua_type(L, idx));
    }
}

// Runs the loaded function on top of the stack and renders its results, "|"-separated.
std::string RunTop(lua_State* L) {
    // base is the stack height without the function. lua_pcall takes the function off and leaves
    // its results, or one message, from base + 1 upwards; both ways out set the top back to base.
    int base = lua_gettop(L) - 1;
    // Everything the compiled function needs must be reachable from it alone.
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        std::string e = std::string("error: ") + lua_tostring(L, -1);
        lua_settop(L, base);
        return e;
    }
    std::string out;
    for (int i = base + 1; i <= lua_gettop(L); i++) {
        if (i > base + 1) out += '|';
        out += Render(L, i);
    }
    lua_settop(L, base);
    return out;
}

// Gives the results of the direct run, or a text whose prefix tells which stage failed. Both runs
// share one state, so globals set by the first are still there in the second, and a script must
// give the same results regardless.
std::string RunScript(const std::string& source) {
    ScriptState s;
    auto r = Load(s.L(), source);
    if (r.status != 0) return "compile: " + r.error;
    std::string direct = RunTop(s.L());
    // The same program through a precompiled chunk must give the same results.
    auto again = Load(s.L(), source);
    // The first run used up its function, so the source is compiled again to have one to dump.
    if (again.status != 0) return "second compile: " + again.error;
    std::string chunk;
    // lua_dump leaves the function on the stack, hence the pop that follows.
    lua_dump(s.L(), FrontTest::AppendWriter, &chunk);
    lua_pop(s.L(), 1);
    auto loaded = Load(s.L(), chunk, "=chunk");
    if (loaded.status != 0) return "reload: " + loaded.error;
    std::string viaChunk = RunTop(s.L());
    // Error texts are compared too, so a failing script also checks that line numbers and variable
    // names survive the dump.
    if (viaChunk != direct) return "chunk differs: " + direct + " vs " + viaChunk;
    return direct;
}

struct RunCase {
    const char* source;
    const char* result;
};

class FrontRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(FrontRun, Results) { EXPECT_EQ(RunScript(GetParam().source), GetParam().result) << GetParam().source; }

// Some results worked out: 2^3^2 groups to the right, 2^9 = 512. In {three(), three()} the first
// call is cut to one value and the last gives three, so #t is 4 and t[4] is 3. Numbers are floats:
// ten additions of 0.1 end just above 1, so that loop runs 10 times and not 11, and 16777217 (2^24
// + 1) rounds to 16777216.
INSTANTIATE_TEST_SUITE_P(
    Front, FrontRun,
    ::testing::Values(
        RunCase{"local a = 2 ^ 3 * 4 return a", "32"},
        RunCase{"local a, b = 1, 2 a, b = b, a return a, b", "2|1"},
        RunCase{"local a = {} local old = a a.b, a = 1, 2 return old.b, a", "1|2"},
        RunCase{"return nil or false, false or nil, 1 and 2, nil and 1, 1 or error()",
                "false|nil|2|nil|1"},
        RunCase{"local x = 5 return x > 3 and 'big' or 'small', x < 3 and 'big' or 'small'",
                "big|small"},
        RunCase{"return 2^3^2, -2^2, not nil == true, 1 .. 2 == '12', 7 % 3, -7 % 3",
                "512|-4|true|true|1|2"},
        RunCase{"return 'a' .. 1 .. 'b' .. 2.5", "a1b2.5"},
        RunCase{"local fs = {} for i = 1, 3 do fs[i] = function() return i end end "
                "return fs[1](), fs[2](), fs[3]()",
                "1|2|3"},
        RunCase{"local fs, i = {}, 0 repeat local j = i fs[#fs + 1] = function() return j end "
                "i = i + 1 until j >= 2 return fs[1](), fs[2](), fs[3]()",
                "0|1|2"},
        RunCase{"local fs = {} while true do local x = #fs fs[#fs + 1] = function() return x end "
                "if #fs == 2 then break end end return fs[1](), fs[2]()",
                "0|1"},
        RunCase{"local function count(...) local t = {...} return #t end "
                "return count(), count(nil, nil, 3), count(1, 2)",
                "0|3|2"},
        RunCase{"local function pass(...) return ... end local a, b, c = pass(1, 2) return a, b, c",
                "1|2|nil"},
        RunCase{"local function f(n) if n == 0 then return 'done' end return f(n - 1) end "
                "return f(10000)",
                "done"},
        RunCase{"local o = {v = 3} function o:get(k) return self.v * k end return o:get(2)", "6"},
        RunCase{"local t = {1, 2, 3, n = 'x', [10] = 4} return #t, t.n, t[10]", "3|x|4"},
        RunCase{"local function three() return 1, 2, 3 end local t = {three(), three()} "
                "return #t, t[4]",
                "4|3"},
        RunCase{"local s = 0 for i = 10, 1, -2 do s = s + i end return s", "30"},
        RunCase{"local n = 0 for i = 0, 1, 0.1 do n = n + 1 end return n", "10"},
        RunCase{"local function iter(t, i) i = i + 1 if t[i] then return i, t[i] end end "
                "local n = 0 for i, v in iter, {1, 2}, 0 do n = n + v * i end return n",
                "5"},
        RunCase{"local a = 'x' local function f() local function g() return a end return g end "
                "a = 'y' return f()()",
                "y"},
        RunCase{"local x = 1 do local x = 2 end return x", "1"},
        RunCase{"if false then return 1 elseif nil then return 2 elseif 0 then return 3 else return 4 end",
                "3"},
        RunCase{"local a = 1 local b = not a local c = not not a return b, c", "false|true"},
        RunCase{"return [[a[[b]]c]], '\\65\\066', #[==[a]]b]==]", "a[[b]]c|AB|4"},
        RunCase{"return 16777217, 0.1, 1e20", "16777216|0.10000000149012|1.0000000200409e+020"}));

// Lua 5.1 stores constructor items in blocks of 50, so 26000 items need 520 blocks. The 9-bit C
// operand of SETLIST holds at most 511; for larger block numbers C is 0 and the number takes the
// whole next code word.
TEST(FrontRun, ConstructorBeyond511BlocksUsesADataWord) {
    std::string src = "local t = {";
    for (int i = 0; i < 26000; i++) src += "1,";
    src += "} return #t";
    EXPECT_EQ(RunScript(src), "26000");
    ScriptState s;
    auto r = Load(s.L(), src);
    ASSERT_EQ(r.status, 0) << r.error;
    bool dataWord = false;
    for (int pc = 0; pc < r.proto->sizecode; pc++) {
        LuaInstruction i = r.proto->code[pc];
        if (LuaGetOp(i) == OP_SETLIST && LuaGetC(i) == 0) {
            dataWord = true;
            EXPECT_GE(r.proto->code[pc + 1], 512u);
            // The data word is no instruction, so it is stepped over; decoded as one, it could
            // pass for any opcode.
            pc++;
        }
    }
    EXPECT_TRUE(dataWord);
}

TEST(FrontRun, RuntimeErrorsNameVariables) {
    EXPECT_EQ(RunScript("local x local y = x.field"),
              "error: test:1: attempt to index local 'x' (a nil value)");
    EXPECT_EQ(RunScript("local t = {} return t.a.b"),
              "error: test:1: attempt to index field 'a' (a nil value)");
    EXPECT_EQ(RunScript("return undefinedGlobal()"),
              "error: test:1: attempt to call global 'undefinedGlobal' (a nil value)");
}

} // namespace
