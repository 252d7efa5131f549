// Allocation failure while compiling and while loading precompiled chunks: for every allocation
// of a load in turn, that allocation fails. Each attempt must end with the memory error (or
// succeed once the failing allocation is past the end), leave the state usable, and free every
// block when the state closes (checked by the allocator's own count as well as LeakSanitizer).
#include <gtest/gtest.h>

#include "tests/Script/Lua/Front_Util.h"

namespace {

struct FailingHeap {
    long countdown = -1; // allocations left before the failing one; -1 = never fail
    long blocks = 0;
    bool failed = false;
};

void* FailingAlloc(void* ud, void* block, size_t oldSize, size_t size) {
    auto* heap = static_cast<FailingHeap*>(ud);
    if (size == 0) {
        if (block) heap->blocks--;
        std::free(block);
        return nullptr;
    }
    if (size > oldSize && heap->countdown >= 0 && heap->countdown-- == 0) {
        heap->failed = true;
        return nullptr;
    }
    void* p = std::realloc(block, size);
    if (p && !block) heap->blocks++;
    return p;
}

const char* const kScript =
    "local t = {1, 2, 3, x = 'a' .. 'b', [f()] = g}\n"
    "local function outer(a, ...)\n"
    "  local up = a\n"
    "  return function(b, ...) up = up + b return up, ... end\n"
    "end\n"
    "for i = 1, 10 do t[i] = tostring(i) .. 'long string constant number ' .. i end\n"
    "while t do if t.x then break end end\n"
    "return outer, t, [[long\nbracket]]\n";

// Loads `bytes` failing allocation number n (counted from the start of the load).
// Returns the load status; the state is closed and its blocks counted afterwards.
int LoadFailingAt(const std::string& bytes, long n, long* leaked) {
    FailingHeap heap;
    lua_State* L = lua_newstate(FailingAlloc, &heap);
    if (!L) return -1;
    heap.countdown = n;
    FrontTest::ByteSource src{bytes.data(), bytes.size(), 7};
    int status = lua_load(L, FrontTest::ReadBytes, &src, "=faulty");
    heap.countdown = -1;
    if (status == 0 && heap.failed) status = -2; // a failed allocation must not go unnoticed
    // The state must still work after the failure.
    FrontTest::ByteSource again{"return 1", 8, 0};
    if (lua_load(L, FrontTest::ReadBytes, &again, "=after") != 0) status = -3;
    lua_close(L);
    *leaked = heap.blocks;
    return status;
}

void FailEveryAllocation(const std::string& bytes) {
    bool succeeded = false;
    long n = 0;
    for (; n < 100000 && !succeeded; n++) {
        long leaked = 0;
        int status = LoadFailingAt(bytes, n, &leaked);
        ASSERT_TRUE(status == 0 || status == LUA_ERRMEM) << "allocation " << n << ": status " << status;
        ASSERT_EQ(leaked, 0) << "allocation " << n;
        succeeded = status == 0;
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(n, 20); // the load really allocates: many failure points were tried
}

TEST(FrontAllocFailure, CompilingText) { FailEveryAllocation(kScript); }

TEST(FrontAllocFailure, LoadingAPrecompiledChunk) {
    FrontTest::ScriptState s;
    auto r = FrontTest::Load(s.L(), kScript);
    ASSERT_EQ(r.status, 0) << r.error;
    std::string chunk;
    ASSERT_EQ(lua_dump(s.L(), FrontTest::AppendWriter, &chunk), 0);
    FailEveryAllocation(chunk);
}

} // namespace
