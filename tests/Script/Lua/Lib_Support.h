// Test fixture for the standard libraries: a fresh state with every library open, and helpers
// that run a chunk and return its results as text ("a|b|c") or its error message.
// Invariant: each test gets its own state, closed after the test, so no global survives.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"
#include "tests/Script/Lua/Runtime_Support.h"

class LibTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
    }
    void TearDown() override {
        if (L)
            lua_close(L);
    }

    // Runs `code`; returns its results joined by '|' (each through the global tostring), or
    // "error: " + the message when it fails to compile or run.
    std::string Run(const std::string& code) { return runtime_test::RunChunk(L, code); }

    lua_State* L = nullptr;
};

// One scripted case: the chunk and the exact text Run must give.
struct ScriptCase {
    const char* code;
    const char* expected;
};

inline void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.code;
}

// Runs a table of cases, reporting each failing chunk.
#define EXPECT_SCRIPT_CASES(cases)                                              \
    for (const ScriptCase& c : cases)                                           \
    EXPECT_EQ(Run(c.code), c.expected) << "chunk: " << c.code
