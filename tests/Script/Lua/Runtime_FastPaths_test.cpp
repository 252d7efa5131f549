// The interpreter's fast paths give exactly the results of the general paths they short-cut:
// number printing against the C runtime's "%.14g" with three-digit exponents, float-to-integer
// conversion against round-half-even, the virtual machine's number shortcuts against metamethod
// and string cases, table.concat against piecewise concatenation, and the host allocator's
// block reuse.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Platform/CRT/WinCRT.h"
#include "Script/Lua/LuaObject.h"
#include "tests/Script/Lua/Runtime_Support.h"

namespace {

using runtime_test::ChunkCase;

class RuntimeFastPaths : public runtime_test::RuntimeTest {};

// The general conversion: the Windows runtime's formatter prints "%.14g" of the widened float.
std::string ReferenceFormat(float n) {
    char buffer[64];
    WinCRT::Format(buffer, sizeof buffer, "%.14g", static_cast<double>(n));
    return buffer;
}

std::string FastFormat(float n) {
    char buffer[LUAI_MAXNUMBER2STR];
    int len = LuaFormatNumber(buffer, n);
    EXPECT_EQ(static_cast<size_t>(len), std::strlen(buffer));
    return std::string(buffer, static_cast<size_t>(len));
}

TEST(RuntimeNumberText, FormatMatchesTheRuntimeFormatterOnEdgeValues) {
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 9.0f, 10.0f, 99999999999999.0f, 1e14f, -1e14f, 1e13f,
                            16777216.0f, 16777217.0f, 2147483648.0f, -2147483648.0f, 4294967296.0f, 1e15f,
                            1e20f, 3.4028235e38f, -3.4028235e38f, 1e-5f, 1e-45f, 1.17549435e-38f, 0.1f, 0.5f,
                            -0.5f, 1.5f, 123456.75f, 1.0f / 3.0f, 3.14159265f, 1e38f, 99999.9921875f,
                            9.99999974e-06f, 0.0001f, 123456789012.0f, -123456789012.0f, HUGE_VALF, -HUGE_VALF,
                            std::nanf("")};
    for (float v : values) EXPECT_EQ(FastFormat(v), ReferenceFormat(v)) << "bits of value " << v;
}

// Any bit pattern (NaNs, infinities and subnormals included).
float RandomBits(std::mt19937& rng) {
    uint32_t bits = rng();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
// An integer of random magnitude, as a float.
float RandomIntegral(std::mt19937& rng) { return static_cast<float>(static_cast<int32_t>(rng()) >> (rng() % 32)); }

TEST(RuntimeNumberText, FormatMatchesTheRuntimeFormatterOnRandomFloats) {
    std::mt19937 rng(12345);
    for (int i = 0; i < 200000; i++) {
        float v = RandomBits(rng);
        ASSERT_EQ(FastFormat(v), ReferenceFormat(v)) << "value " << v;
        float w = RandomIntegral(rng);
        ASSERT_EQ(FastFormat(w), ReferenceFormat(w)) << "integral " << w;
    }
}

// The general float-to-integer rule: round half to even through double precision.
lua_Integer ReferenceToInteger(float n) {
    double d = static_cast<double>(n);
    if (!(d >= -2147483648.0 && d < 2147483648.0)) return INT32_MIN;
    double r = std::nearbyint(d);
    if (r >= 2147483648.0) return INT32_MIN;
    return static_cast<lua_Integer>(r);
}

TEST(RuntimeNumberText, IntegerConversionsMatchRoundHalfEven) {
    const float values[] = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, -2.5f, 0.49999997f, 2147483520.0f, 2147483648.0f,
                            -2147483648.0f, -2147483904.0f, 1e10f, -1e10f, 16777217.0f, HUGE_VALF, -HUGE_VALF,
                            std::nanf(""), -0.0f, 3.0f, -7.0f, 1e-30f};
    for (float v : values) {
        EXPECT_EQ(LuaNumberToInteger(v), ReferenceToInteger(v)) << v;
        lua_Integer k = 12345;
        bool integral = LuaNumberIsInteger(v, &k);
        bool expected = static_cast<float>(ReferenceToInteger(v)) == v;
        EXPECT_EQ(integral, expected) << v;
        if (expected) {
            EXPECT_EQ(k, ReferenceToInteger(v)) << v;
        }
    }
    std::mt19937 rng(99);
    for (int i = 0; i < 200000; i++) {
        float v = RandomBits(rng);
        ASSERT_EQ(LuaNumberToInteger(v), ReferenceToInteger(v)) << "value " << v;
        float h = RandomIntegral(rng) * 0.5f; // halves, where the ties are
        ASSERT_EQ(LuaNumberToInteger(h), ReferenceToInteger(h)) << "half " << h;
    }
}

// Comparisons: numbers take the short path; strings, handlers, mixed types and errors do not.
TEST_F(RuntimeFastPaths, ComparisonsKeepEveryRule) {
    const ChunkCase cases[] = {
        {"local a, b = 1, 2 return a < b, a <= b, a == b, b < a, a <= a, a ~= b", "true|true|false|false|true|true"},
        {"local n = 0/0 return n == n, n < n, n <= n, n ~= n", "false|false|false|true"},
        {"return 'a' < 'b', 'b' <= 'a', 'x' == 'x', 'a\\0b' < 'a\\0c'", "true|false|true|true"},
        {"local t = {} return t == t, t == {}, 1 == '1', nil == false", "true|false|false|false"},
        {"local mt = {__eq = function() return true end} local a, b = setmetatable({}, mt), setmetatable({}, mt) "
         "return a == b, a ~= b",
         "true|false"},
        // A table with "__eq" may equal a value of another type, whichever comes first.
        {"local a = setmetatable({}, {__eq = function(x, y) return y == 5 end}) return a == 5, a ~= 6",
         "true|true"},
        {"local mt = {__lt = function(a, b) return a.v < b.v end, __le = function(a, b) return a.v <= b.v end} "
         "local a, b = setmetatable({v = 1}, mt), setmetatable({v = 2}, mt) return a < b, b <= a, a > b",
         "true|false|false"},
        {"return pcall(function() return 1 < '2' end)", "false|test:1: attempt to compare number with string"},
        {"return pcall(function() return {} <= {} end)", "false|test:1: attempt to compare two table values"},
        {"local t = {} for i = 1, 5 do if i >= 3 then t[#t + 1] = i end end return table.concat(t, ',')", "3,4,5"},
    };
    EXPECT_CHUNK_CASES(cases);
}

// Arithmetic in every operand form (two registers, register and number constant either side,
// two constants) gives one result; infinities, signed zeros and NaN come out as the float
// operations make them; strings coerce and tables meet their handlers through the general path.
TEST_F(RuntimeFastPaths, ArithmeticFormsAgreeAndKeepTheGeneralPath) {
    const ChunkCase cases[] = {
        {"local a, b = 3, 0.1 return a + b == a + 0.1, 0.1 + a == b + a, a - b == 3 - b, b - a == 0.1 - a, "
         "a * b == a * 0.1, b * a == 0.1 * a, a / b == a / 0.1, b / a == 0.1 / a",
         "true|true|true|true|true|true|true|true"},
        {"local z, m, big = 0, -1, 1e30 return 1 / (z * m), 1 / (m * z), 1 / (z - z), (z * m) - z, "
         "z / z ~= z / z, -big * big, 2 ^ 200 * 0",
         "-1.#INF|-1.#INF|1.#INF|-0|true|-1.#INF|-1.#IND"},
        {"local x = 0.1 return '3' + x, x - '1', 3 * '2', '9' / 3", "3.0999999046326|-0.89999997615814|6|3"},
        {"local t = setmetatable({}, {__add = function() return 'add' end, __div = function() return 'div' end}) "
         "local a = 3 return t + 1, 1 + t, t / a, 2 / t",
         "add|add|div|div"},
        {"return pcall(function() return {} - 1 end)", "false|test:1: attempt to perform arithmetic on a table value"},
    };
    EXPECT_CHUNK_CASES(cases);
}

// Indexing: a present key is read or written raw; an absent key consults the handlers.
TEST_F(RuntimeFastPaths, IndexingKeepsHandlersForAbsentKeys) {
    const ChunkCase cases[] = {
        {"local log = {} local t = setmetatable({a = 1}, {__index = function(_, k) return k .. '!' end, "
         "__newindex = function(t, k, v) log[#log + 1] = k; rawset(t, k, v) end}) "
         "local x, y = t.a, t.b t.a = 10 t.c = 3 t.c = 4 return x, y, t.a, t.c, table.concat(log, ',')",
         "1|b!|10|4|c"},
        {"local t = setmetatable({}, {__index = {x = 5}}) return t.x, t[1], rawget(t, 'x')", "5|nil|nil"},
        {"local t = {1, 2, 3} t[2] = nil t[4] = 4 return t[1], t[2], t[4], t[2.5], t[-1]", "1|nil|4|nil|nil"},
        {"local t = {} t[1.0] = 'a' t[2^31] = 'b' t[-0.0] = 'z' return t[1], t[2147483648], t[0]", "a|b|z"},
        {"return pcall(function() local t = {} t[nil] = 1 end)", "false|test:1: table index is nil"},
        {"return pcall(function() local t = {} t[0/0] = 1 end)", "false|test:1: table index is NaN"},
        {"return pcall(function() local s = nil return s.x end)",
         "false|test:1: attempt to index local 's' (a nil value)"},
        // Removing a handler from a metatable that was already consulted takes effect at once.
        {"local mt = {__index = function() return 'h' end} local t = setmetatable({}, mt) local a = t.k "
         "mt.__index = nil local b = t.k mt.__index = function() return 'again' end return a, b, t.k",
         "h|nil|again"},
        {"local o = setmetatable({}, {__index = {get = function(self, v) return v * 2 end}}) return o:get(21)", "42"},
    };
    EXPECT_CHUNK_CASES(cases);
}

// Globals: an environment with handlers (a strict mode) still sees every absent read and write.
TEST_F(RuntimeFastPaths, GlobalsKeepEnvironmentHandlers) {
    const ChunkCase cases[] = {
        {"x = 1 x = x + 1 return x", "2"},
        {"local reads, writes = 0, 0 local env = setmetatable({}, {__index = function(_, k) reads = reads + 1 "
         "return _G[k] end, __newindex = function(t, k, v) writes = writes + 1 rawset(t, k, v) end}) "
         "local f = setfenv(function() y = 1 y = 2 local p = print return y, p ~= nil end, env) "
         "local a, b = f() return a, b, reads, writes",
         "2|true|1|1"},
        {"local f = setfenv(function() return undefined_name end, setmetatable({}, {__index = function(_, k) "
         "error('undeclared ' .. k, 2) end})) return pcall(f)",
         "false|test:1: undeclared undefined_name"},
    };
    EXPECT_CHUNK_CASES(cases);
}

// Calls set up in the machine itself: argument adjustment, nil padding, results, depth limits,
// and the call and return hooks that force the general path.
TEST_F(RuntimeFastPaths, ScriptCallsAdjustArgumentsAndResults) {
    const ChunkCase cases[] = {
        {"local function f(a, b, c) return a, b, c end return f(1), f(1, 2, 3, 4)", "1|1|2|3"},
        {"local function f(a, b) local x, y return x, y, a, b end return f(5)", "nil|nil|5|nil"},
        {"local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(20)",
         "6765"},
        {"local function f(...) return select('#', ...), ... end return f(1, nil, 3)", "3|1|nil|3"},
        {"local function depth(n) if n == 0 then return 0 end return 1 + depth(n - 1) end return depth(5000)",
         "5000"},
        {"local function inf(n) return 1 + inf(n) end local ok, e = pcall(inf, 1) return ok, e",
         "false|test:1: stack overflow"},
        {"local function mk() local c = 0 return function() c = c + 1 return c end end local f = mk() f() "
         "return f(), f()",
         "2|3"},
        {"local calls, rets = 0, 0 local function g(x) return x end "
         "debug.sethook(function(e) if e == 'call' then calls = calls + 1 else rets = rets + 1 end end, 'cr') "
         "for i = 1, 10 do g(i) end debug.sethook() return calls, rets",
         "11|11"},
        {"local n = 0 local function g(x) return x + 1 end debug.sethook(function() n = n + 1 end, '', 1) "
         "local a = g(g(1)) debug.sethook() return a, n",
         "3|12"},
    };
    EXPECT_CHUNK_CASES(cases);
}

// table.concat measures and copies once; the result and the errors are those of the piecewise
// assembly.
TEST_F(RuntimeFastPaths, TableConcatMatchesPiecewiseConcatenation) {
    const ChunkCase cases[] = {
        {"return table.concat({1, 2, 3}, ', ')", "1, 2, 3"},
        {"return table.concat({'a', 0.1, -0.0, 1e20, 'b'}, '|')", "a|0.10000000149012|-0|1.0000000200409e+020|b"},
        {"return table.concat({}), table.concat({1, 2}, ',', 3), table.concat({1, 2}, ',', 2, 1)", "||"},
        {"return table.concat({'a', 'b', 'c'}, '-', 2, 3), table.concat({'a', 'b'}, '', 1, 1)", "b-c|a"},
        {"return pcall(table.concat, {1, {}, 3})", "false|invalid value (table) at index 2 in table for 'concat'"},
        {"return pcall(table.concat, {1, 2}, ',', 1, 3)", "false|invalid value (nil) at index 3 in table for 'concat'"},
        {"return pcall(table.concat, {true})", "false|invalid value (boolean) at index 1 in table for 'concat'"},
        {"return table.concat({'x\\0y', 'z'}, '\\0') == 'x\\0y\\0z'", "true"},
        {"local t = {} for i = 1, 5000 do t[i] = 'item' .. i end local s = table.concat(t, ',') "
         "local r = '' for i = 1, 5000 do r = r .. (i > 1 and ',' or '') .. 'item' .. i end return s == r, #s",
         "true|43892"},
        {"local t = setmetatable({}, {__index = function() return 'h' end}) t[1] = 'a' "
         "return table.concat(t, ',', 1, 1), pcall(table.concat, t, ',', 1, 2)",
         "a|false|invalid value (nil) at index 2 in table for 'concat'"},
        {"return table.concat({'a'}, ',', 16777216, 16777215)", ""},
    };
    EXPECT_CHUNK_CASES(cases);
}

// The allocator of luaL_newstate: blocks keep their contents across resizes between and within
// size classes, freed blocks are reused, and large blocks work as usual.
TEST(RuntimeHostAllocator, ResizesKeepContentsAndFreedBlocksAreReused) {
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    void* ud = nullptr;
    lua_Alloc alloc = lua_getallocf(L, &ud);
    const size_t sizes[] = {1, 15, 16, 17, 100, 511, 512, 513, 4000, 70000, 33, 2};
    for (size_t from : sizes) {
        for (size_t to : sizes) {
            unsigned char* p = static_cast<unsigned char*>(alloc(ud, nullptr, 0, from));
            ASSERT_NE(p, nullptr);
            for (size_t i = 0; i < from; i++) p[i] = static_cast<unsigned char>(i * 7 + from);
            unsigned char* q = static_cast<unsigned char*>(alloc(ud, p, from, to));
            ASSERT_NE(q, nullptr);
            for (size_t i = 0; i < (from < to ? from : to); i++)
                ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + from)) << from << " -> " << to << " at " << i;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
            EXPECT_EQ(alloc(ud, q, to, 0), nullptr);
        }
    }
    void* a = alloc(ud, nullptr, 0, 40);
    alloc(ud, a, 40, 0);
    void* b = alloc(ud, nullptr, 0, 48); // same 16-byte class
    EXPECT_EQ(a, b);
    alloc(ud, b, 48, 0);
    // Many live blocks at once span several chunks and stay distinct.
    std::vector<char*> blocks;
    for (int i = 0; i < 20000; i++) {
        char* p = static_cast<char*>(alloc(ud, nullptr, 0, 24 + i % 200));
        ASSERT_NE(p, nullptr);
        std::memset(p, i & 0x7F, 24);
        blocks.push_back(p);
    }
    for (int i = 0; i < 20000; i++) {
        ASSERT_EQ(blocks[i][0], static_cast<char>(i & 0x7F));
        ASSERT_EQ(blocks[i][23], static_cast<char>(i & 0x7F));
        alloc(ud, blocks[i], 24 + i % 200, 0);
    }
    luaL_openlibs(L);
    EXPECT_EQ(runtime_test::RunChunk(L, "local t = {} for i = 1, 20000 do t[i] = {i, tostring(i)} end "
                                        "collectgarbage() return #t, t[20000][2]"),
              "20000|20000");
    lua_close(L);
}

// The allocator of luaL_newstate hands freed blocks of a size out again lowest address first,
// whatever order they were freed in: a run of new blocks then lies in rising addresses (within
// each 16 KiB page), and the pages of the blocks freed are the ones reused.
TEST(RuntimeHostAllocator, FreedBlocksComeBackInAddressOrder) {
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    void* ud = nullptr;
    lua_Alloc alloc = lua_getallocf(L, &ud);
    for (size_t size : {24, 56, 200, 512}) {
        std::vector<char*> blocks;
        for (int i = 0; i < 600; i++) blocks.push_back(static_cast<char*>(alloc(ud, nullptr, 0, size)));
        std::vector<char*> freed = blocks;
        std::mt19937 random(static_cast<unsigned>(size));
        std::shuffle(freed.begin(), freed.end(), random);
        for (char* p : freed) alloc(ud, p, size, 0);
        std::vector<char*> again;
        for (int i = 0; i < 600; i++) {
            char* p = static_cast<char*>(alloc(ud, nullptr, 0, size));
            ASSERT_NE(p, nullptr);
            std::memset(p, i & 0x7F, size); // writable over its whole size
            again.push_back(p);
        }
        // Distinct blocks, all on the pages of the blocks just freed: no new memory was taken.
        const uintptr_t page = 16 * 1024;
        std::set<uintptr_t> pages, handed;
        for (char* p : blocks) pages.insert(reinterpret_cast<uintptr_t>(p) / page);
        for (char* p : again) {
            EXPECT_TRUE(handed.insert(reinterpret_cast<uintptr_t>(p)).second) << size;
            EXPECT_EQ(pages.count(reinterpret_cast<uintptr_t>(p) / page), 1u) << size;
        }
        // Rising addresses while they stay on one page.
        size_t rising = 0;
        for (size_t i = 1; i < again.size(); i++) {
            const uintptr_t prev = reinterpret_cast<uintptr_t>(again[i - 1]);
            const uintptr_t here = reinterpret_cast<uintptr_t>(again[i]);
            if (prev / page != here / page) continue;
            EXPECT_GE(here, prev + size) << size << " at " << i;
            ++rising;
        }
        EXPECT_GT(rising, again.size() / 2) << size;
        for (size_t i = 0; i < again.size(); i++) {
            ASSERT_EQ(again[i][0], static_cast<char>(i & 0x7F));
            alloc(ud, again[i], size, 0);
        }
    }
    luaL_openlibs(L);
    EXPECT_EQ(runtime_test::RunChunk(L, "local t = {} for r = 1, 3 do for i = 1, 5000 do t[i] = {i, tostring(i)} end "
                                        "collectgarbage() end return #t, t[5000][2]"),
              "5000|5000");
    lua_close(L);
}

// Repeated classes ("%a*", "%W+") test a whole run against the classification table at once;
// every byte must get the answer the single-character test gives.
TEST_F(RuntimeFastPaths, RepeatedClassesAgreeWithSingleCharacterTests) {
    const char* code =
        "local bad = {} "
        "for cl in ('acdlpsuwxzACDLPSUWXZ.'):gmatch('.') do "
        "  for c = 0, 255 do "
        "    local ch = string.char(c) "
        "    local single = string.find(ch, '%' .. cl) ~= nil "
        "    local run = string.match(ch:rep(3), '^%' .. cl .. '*') "
        "    local plus = string.match(ch:rep(2), '^%' .. cl .. '+$') "
        "    local want = single and 3 or 0 "
        "    if #run ~= want or (plus ~= nil) ~= single then bad[#bad + 1] = cl .. c end "
        "  end "
        "end "
        "return #bad, table.concat(bad, ' ')";
    EXPECT_EQ(Run(code), "0|");
    const ChunkCase cases[] = {
        {"return ('ab12 cd'):gsub('%a+', '<%0>')", "<ab>12 <cd>|2"},
        {"return ('ab12 cd'):gsub('%A+', '.')", "ab.cd|1"},
        {"return ('key1 = v_2'):match('(%w+)%s*=%s*([%w_]+)')", "key1|v_2"},
        {"return ('  x'):find('%s*x'), ('x'):match('^%S-$')", "1|x"},
    };
    EXPECT_CHUNK_CASES(cases);
}

} // namespace
