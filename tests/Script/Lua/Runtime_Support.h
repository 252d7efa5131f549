// Helpers for the interpreter runtime tests: a state with the standard libraries, a runner that
// returns a chunk's results as "a|b|c" text (or "error: message"), and a counting allocator that
// can fail on demand.
// Invariant: every helper leaves the stack as it found it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lua.h"
#include "Script/Lua/lualib.h"

namespace runtime_test {

// Runs code as chunk "=test"; results are converted with the global tostring.
inline std::string RunChunk(lua_State* L, const std::string& code) {
    int base = lua_gettop(L);
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        const char* msg = lua_tostring(L, -1);
        std::string out = std::string("error: ") + (msg ? msg : "(non-string error)");
        lua_settop(L, base);
        return out;
    }
    std::string out;
    int top = lua_gettop(L);
    for (int i = base + 1; i <= top; i++) {
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        const char* s = lua_tostring(L, -1);
        if (i > base + 1) out += "|";
        out += s ? s : "?";
        lua_pop(L, 1);
    }
    lua_settop(L, base);
    return out;
}

// An allocator that counts live bytes and can fail the n-th allocation (1-based) or all
// allocations above a byte budget.
struct CountingAllocator {
    size_t live = 0;
    size_t peak = 0;
    long allocations = 0;
    long failAt = 0;        // 0: never
    size_t budget = 0;      // 0: unlimited
    bool failed = false;

    static void* Alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
        CountingAllocator* a = static_cast<CountingAllocator*>(ud);
        if (nsize == 0) {
            free(ptr);
            a->live -= osize;
            return nullptr;
        }
        if (nsize > osize) {
            a->allocations++;
            if ((a->failAt != 0 && a->allocations == a->failAt) ||
                (a->budget != 0 && a->live - osize + nsize > a->budget)) {
                a->failed = true;
                return nullptr;
            }
        }
        void* p = realloc(ptr, nsize);
        if (p == nullptr) return nullptr;
        a->live = a->live - osize + nsize;
        if (a->live > a->peak) a->peak = a->live;
        return p;
    }
};

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = lua_newstate(CountingAllocator::Alloc, &allocator);
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
    }
    void TearDown() override {
        if (L) lua_close(L);
        L = nullptr;
        EXPECT_EQ(allocator.live, 0u) << "the state leaked memory";
    }
    std::string Run(const std::string& code) { return RunChunk(L, code); }

    CountingAllocator allocator;
    lua_State* L = nullptr;
};

struct ChunkCase {
    const char* code;
    const char* expected;
};

#define EXPECT_CHUNK_CASES(cases)                  \
    for (const runtime_test::ChunkCase& c : cases) \
    EXPECT_EQ(Run(c.code), c.expected) << "chunk: " << c.code

} // namespace runtime_test
