// Math library on float numbers: constants, rounding of results, min/max, and math.random
// following the Windows runtime's generator after math.randomseed.
#include "Lib_Support.h"

#include <cmath>
#include <string>

#include "Platform/CRT/WinCRT.h"

namespace {

class LibMath : public LibTest {};

TEST_F(LibMath, ConstantsAndRounding) {
    const ScriptCase cases[] = {
        {"return math.pi", "3.1415927410126"},
        {"return math.huge > 1e38, -math.huge < -1e38", "true|true"},
        {"return math.floor(-0.5), math.ceil(-0.5), math.floor(2.5)", "-1|-0|2"},
        {"return math.max(1, 2, 2), math.min(3, 1, 2), math.max(-1)", "2|1|-1"},
        {"return math.mod == math.fmod, math.fmod(7, 3), math.fmod(-7, 3)", "true|1|-1"},
        {"return math.modf(3.75)", "3|0.75"},
        {"return math.frexp(8)", "0.5|4"},
        {"return math.ldexp(0.5, 4), math.pow(2, 10), math.sqrt(16)", "8|1024|4"},
        {"return math.deg(math.pi), math.rad(180)", "180|3.1415927410126"},
        {"return math.abs(-3), math.sqrt(2)", "3|1.4142135381699"},
        {"return math.atan2(1, 1) == math.pi / 4", "true"},
        {"return pcall(math.max)", "false|bad argument #1 to '?' (number expected, got no value)"},
        {"return pcall(math.floor, 'x')", "false|bad argument #1 to '?' (number expected, got string)"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibMath, RandomFollowsTheWindowsGenerator) {
    // Seed 1: the generator's first values are 41, 18467, 6334, 26500.
    EXPECT_EQ(Run("math.randomseed(1) return math.random(100)"), "1");
    EXPECT_EQ(Run("math.randomseed(1) return math.random(1, 32767)"), "41");  // 41/32767 as a float, times 32767, floors to 40
    // Check a run of plain values against the generator itself.
    WinCRT::RandomGenerator gen(77);
    std::string expected;
    for (int i = 0; i < 5; i++) {
        float r = static_cast<float>(static_cast<double>(gen.Next() % 32767) / 32767.0);
        int v = static_cast<int>(std::floor(static_cast<double>(r) * 1000.0)) + 1;
        expected += (i ? "|" : "") + std::to_string(v);
    }
    EXPECT_EQ(Run("math.randomseed(77) local t = {} for i = 1, 5 do t[i] = math.random(1000) end return unpack(t)"),
              expected);
    // Every call advances the generator, even one that fails its argument check.
    EXPECT_EQ(Run("math.randomseed(1) pcall(math.random, 0) return math.random(1, 32767)"), "18468");
    EXPECT_EQ(Run("math.randomseed(5) local r = math.random() return r >= 0 and r < 1"), "true");
}

TEST_F(LibMath, RandomArgumentErrors) {
    const ScriptCase cases[] = {
        {"return pcall(math.random, 0)", "false|bad argument #1 to '?' (interval is empty)"},
        {"return pcall(math.random, 5, 1)", "false|bad argument #2 to '?' (interval is empty)"},
        {"return pcall(math.random, 1, 2, 3)", "false|wrong number of arguments"},
        {"math.randomseed(3) for i = 1, 1000 do local v = math.random(3, 5) "
         "if v < 3 or v > 5 or v ~= math.floor(v) then return v end end return 'ok'",
         "ok"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

} // namespace

namespace {

int gMathCalls = 0;
void CountCalls(lua_State*, lua_Debug* ar) {
    if (ar->event == LUA_HOOKCALL) gMathCalls++;
}

} // namespace

// A one-argument math function called from script code with one number and one result wanted
// is computed by the machine itself: the results must be exactly the C function's (reached here
// through pcall, which always enters it), for every function and value shape.
TEST_F(LibMath, MachineComputedCallsGiveTheFunctionsOwnResults) {
    const char* const names[] = {"abs", "acos", "asin", "atan", "ceil", "cosh", "cos", "exp", "floor",
                                 "log10", "log", "sinh", "sin", "sqrt", "tanh", "tan"};
    for (const char* name : names) {
        std::string code = std::string("local f = math.") + name +
                           " local values = {0, -0.0, 1, -1, 0.5, -2.5, 3.75, 100, 1e-3, 1e30, -1e30, 1/0, -1/0, 0/0, 2^24 + 1}"
                           " for i = 1, #values + 1 do local v = values[i] or 0/0"
                           "   local direct = f(v)"
                           "   local ok, entered = pcall(f, v)"
                           "   if not (direct == entered or (direct ~= direct and entered ~= entered)) then return 'differs', i, direct, entered end"
                           "   if tostring(direct) ~= tostring(entered) then return 'prints differently', i end"
                           " end return 'same'";
        EXPECT_EQ(Run(code), "same") << name;
    }
    // Other argument shapes and result counts go through the C function.
    const ScriptCase cases[] = {
        {"return math.sqrt('16'), math.floor('2.5')", "4|2"},
        {"local a, b = math.sqrt(4) return a, b", "2|nil"},
        {"return (select('#', math.sqrt(4)))", "1"},
        {"return pcall(math.sqrt)", "false|bad argument #1 to '?' (number expected, got no value)"},
        {"local ok, e = pcall(function() return math.sqrt() end) return e",
         "test:1: bad argument #1 to 'sqrt' (number expected, got no value)"},
        {"local ok, e = pcall(function() local s = math.sqrt return s({}) end) return e",
         "test:1: bad argument #1 to 's' (number expected, got table)"},
        {"return math.sqrt(4, 'extra'), math.abs(-3, nil)", "2|3"},
    };
    EXPECT_SCRIPT_CASES(cases);
    // Call hooks still see every call.
    ASSERT_EQ(luaL_loadstring(L, "local s = 0 for i = 1, 10 do s = s + math.sqrt(i) end return s"), 0);
    gMathCalls = 0;
    lua_sethook(L, CountCalls, LUA_MASKCALL, 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(gMathCalls, 1 + 10); // the chunk and each call
    lua_pop(L, 1);
}
