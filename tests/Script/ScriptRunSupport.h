// Two helpers of the tests that drive a script state directly: run a piece of script text to
// completion, and read a global as text.
#pragma once

#include <string>

#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lua.h"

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

} // namespace script_test
