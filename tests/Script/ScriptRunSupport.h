// Helpers of the tests that drive a script state directly: run a piece of script text to
// completion, read a global as text, and run a snippet as a script thread and read what it
// returned.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"

namespace script_test {

// Runs `code` to completion on L; "" or the error message. The stack is left as it was.
inline std::string RunChunk(lua_State *L, const std::string &code) {
    const int top = lua_gettop(L);
    std::string error;
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, 0, 0) != 0)
        error = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "?";
    lua_settop(L, top);
    return error;
}

// The global `name` of L as text (through tostring).
inline std::string GlobalText(lua_State *L, const char *name) {
    lua_getglobal(L, "tostring");
    lua_getglobal(L, name);
    lua_pcall(L, 1, 1, 0);
    std::string out = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "?";
    lua_pop(L, 1);
    return out;
}

// The x, y and z fields of the value `expression` evaluates to on L (a vector, or the first three
// of a quaternion), read through the globals vx, vy and vz; a script error fails the test.
inline std::array<float, 3> VectorFields(lua_State *L, const std::string &expression) {
    EXPECT_EQ(RunChunk(L, "local v = " + expression + "\nvx, vy, vz = v.x, v.y, v.z"), "") << expression;
    std::array<float, 3> fields{};
    const char *names[3] = {"vx", "vy", "vz"};
    for (int i = 0; i < 3; ++i) {
        lua_getglobal(L, names[i]);
        fields[i] = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    return fields;
}

// Runs `snippet` as the body of a function in a script thread of L (chunk name `chunkName`, such
// as "=test") and reads each value it returned, in order, with `read(L, stackIndex)`. The values
// come back through a global table the wrapper fills; a snippet still waiting when the thread
// first gives control back is a test failure and gives no values.
template <class Result, class Read>
std::vector<Result> RunInThread(lua_State *L, const std::string &snippet, const char *chunkName, Read read) {
    const std::string chunk = "local function pack(...) return {n = select('#', ...), ...} end\n"
                              "local function body()\n" +
                              snippet + "\nend\n__results = pack(body())";
    EXPECT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), chunkName), 0) << lua_tostring(L, -1);
    ScriptManager::StartThread(L, lua_gettop(L));
    lua_settop(L, 0);
    std::vector<Result> results;
    lua_getglobal(L, "__results");
    if (!lua_istable(L, -1)) {
        ADD_FAILURE() << "the snippet did not finish";
        lua_settop(L, 0);
        return results;
    }
    lua_getfield(L, -1, "n");
    const int n = static_cast<int>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, -1, i);
        results.push_back(read(L, lua_gettop(L)));
        lua_pop(L, 1);
    }
    lua_settop(L, 0);
    lua_pushnil(L);
    lua_setglobal(L, "__results");
    return results;
}

} // namespace script_test
