// The library's integer reader: a script number rounded to the nearest int, halves to the even
// neighbour, and a number the int range cannot hold (or NaN) read without an undefined conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lua.h"
#include "ScriptAPI/ScriptArgs.h"

namespace {

struct RoundedCase {
    lua_Number number;
    int32_t expected;
};

TEST(ScriptArgs, RoundedIntRoundsHalvesToEvenAndClampsToTheIntRange) {
    const RoundedCase cases[] = {
        {0.0f, 0},
        {0.4f, 0},
        {0.5f, 0},   // half: the even neighbour
        {1.5f, 2},
        {2.5f, 2},
        {-2.5f, -2},
        {-3.5f, -4},
        {7.6f, 8},
        {-7.6f, -8},
        {16777216.0f, 16777216},
        {2147483648.0f, INT32_MAX},   // 2^31: one past the range
        {-2147483648.0f, INT32_MIN},  // -2^31: the range's lower end itself
        {3.0e9f, INT32_MAX},
        {-3.0e9f, INT32_MIN},
        {1.0e30f, INT32_MAX},
        {-1.0e30f, INT32_MIN},
        {std::numeric_limits<lua_Number>::infinity(), INT32_MAX},
        {-std::numeric_limits<lua_Number>::infinity(), INT32_MIN},
        {std::numeric_limits<lua_Number>::quiet_NaN(), 0},
    };
    lua_State *L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    for (const RoundedCase &c : cases) {
        lua_settop(L, 0);
        lua_pushnumber(L, c.number);
        EXPECT_EQ(script_args::RoundedInt(L, 1), c.expected) << "number " << c.number;
    }
    lua_close(L);
}

} // namespace
