// Values, numbers, strings and tables of the interpreter: the float-number rules, printing with
// three-digit exponents, text-to-number conversion, interning, the floating-point byte, chunk
// ids, and the table layout rules (array part sizing, key normalisation, traversal, borders).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Script/Lua/LuaObject.h"
#include "Script/Lua/LuaState.h"
#include "Script/Lua/LuaString.h"
#include "Script/Lua/LuaTable.h"
#include "tests/Script/Lua/Runtime_Support.h"

namespace {

using runtime_test::ChunkCase;

// The fixture supplies a fresh state with the standard libraries for each TEST_F, and its teardown
// closes that state and expects zero live bytes. EXPECT_CHUNK_CASES calls Run, so tests using that
// macro must derive from RuntimeTest. The plain TEST cases below call number and string functions
// directly and need no state.
class RuntimeValues : public runtime_test::RuntimeTest {};

TEST_F(RuntimeValues, NumbersPrintWithFloatPrecisionAndWideExponents) {
    // Expected texts are the nearest float shown with 14 significant digits, so 0.1 reveals its
    // rounding error. 16777217 is 2^24 + 1, which a float cannot hold, and it reads back as 2^24.
    // 1e40 is above FLT_MAX and becomes infinity. The last case converts through concatenation
    // instead of tostring, and both routes must give the same text.
    const ChunkCase cases[] = {
        {"return tostring(0.1)", "0.10000000149012"},
        {"return tostring(1/3)", "0.33333334326744"},
        {"return tostring(16777217)", "16777216"},
        {"return tostring(1e20)", "1.0000000200409e+020"},
        {"return math.pi", "3.1415927410126"},
        {"return 100, 2^24, -0.5", "100|16777216|-0.5"},
        {"return 1e-5", "9.9999997473788e-006"},
        {"return 1e40, -1e40", "1.#INF|-1.#INF"},
        {"return 0.1 .. ''", "0.10000000149012"},
    };
    EXPECT_CHUNK_CASES(cases);
}

TEST_F(RuntimeValues, ArithmeticFollowsTheSinglePrecisionRules) {
    // The remainder takes the sign of the divisor because the quotient is floored: -5 / 3 floors
    // to -2, and -5 - (-6) is 1, while 5 % -3 gives 5 - 6 = -1. A NaN is recognised by being
    // unequal to itself, which is how the 7 % 0 case checks its result.
    const ChunkCase cases[] = {
        {"return 5.5 % 2, -5 % 3, 5 % -3", "1.5|1|-1"},
        {"local x = 7 % 0 return x ~= x", "true"},
        {"return 16777216 + 1 == 16777216", "true"},
        {"return 0.1 + 0.2 == 0.3", "true"},  // equal in single precision
        {"return 2^10, 2^0.5", "1024|1.4142135381699"},
        {"return -(-0.0) == 0, 1/0 > 1e38", "true|true"},
        {"local nan = 0/0 return nan == nan, nan < nan, nan >= nan", "false|false|false"},
    };
    EXPECT_CHUNK_CASES(cases);
}

TEST_F(RuntimeValues, TextConvertsToNumbersOnlyWhenWhollyNumeric) {
    // Surrounding blanks are accepted, but leftover characters, an empty text or an exponent
    // without digits reject the whole text. Coercion follows the operator: '10' * '2' turns
    // strings into numbers, and 10 .. 20 turns numbers into strings. The "test:1:" prefix comes
    // from the chunk name that RunChunk passes.
    const ChunkCase cases[] = {
        {"return '0x1A' + 0, ' 12 ' + 0, '1e5' + 0", "26|12|100000"},
        {"return pcall(function() return '12a' + 0 end)",
         "false|test:1: attempt to perform arithmetic on a string value"},
        {"return tonumber('inf'), tonumber('nan'), tonumber('0x1p4')", "nil|nil|nil"},
        {"return tonumber('  -7  '), tonumber(''), tonumber('1e')", "-7|nil|nil"},
        {"return '10' * '2', 10 .. 20", "20|1020"},
    };
    EXPECT_CHUNK_CASES(cases);
}

TEST(RuntimeNumbers, NumberToIntegerRoundsHalfToEven) {
    struct Case {
        lua_Number in;
        lua_Integer out;
    };
    // Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. Inputs outside the 32-bit
    // range and NaN all give INT32_MIN, whatever their sign. 2147483520 is 2^31 - 128, the largest
    // float below 2^31, and must still convert exactly.
    const Case cases[] = {{0.5f, 0},  {1.5f, 2},    {2.5f, 2},         {3.5f, 4},          {-2.5f, -2},
                          {-0.5f, 0}, {3e9f, INT32_MIN}, {-3e9f, INT32_MIN}, {NAN, INT32_MIN}, {2147483520.0f, 2147483520}};
    for (const Case& c : cases) EXPECT_EQ(LuaNumberToInteger(c.in), c.out) << c.in;
}

TEST(RuntimeNumbers, ModuloIsFlooredInDoubleThenRounded) {
    EXPECT_EQ(LuaNumberMod(5.5f, 2.0f), 1.5f);
    EXPECT_EQ(LuaNumberMod(-5.0f, 3.0f), 1.0f);
    EXPECT_EQ(LuaNumberMod(5.0f, -3.0f), -1.0f);
    // A zero divisor needs no special case in the formula: 1 / 0 is infinity, and infinity times 0
    // is NaN.
    EXPECT_TRUE(std::isnan(LuaNumberMod(1.0f, 0.0f)));
}

// The floor-division remainder computed step by step with the library's floor, each step
// stored as a double: what the machine's quicker floor must reproduce bit for bit, signed zeros
// included.
TEST(RuntimeNumbers, ModuloMatchesLibraryFloorBitForBit) {
    auto reference = [](lua_Number a, lua_Number b) {
        double da = static_cast<double>(a), db = static_cast<double>(b);
        // The volatile stores round each intermediate to double. Without them the compiler could
        // keep extra precision or fuse the multiply with the subtraction, and the reference could
        // differ in its last bits.
        volatile double q = da / db;
        volatile double prod = std::floor(q) * db;
        volatile double r = da - prod;
        return static_cast<lua_Number>(r);
    };
    // Comparing bits is stricter than ==, which treats 0.0 and -0.0 as equal. NaN results are
    // checked with isnan instead, since their bit patterns may differ.
    auto bitsOf = [](lua_Number n) {
        uint32_t b;
        std::memcpy(&b, &n, sizeof b);
        return b;
    };
    // The edges mix signed zeros, denormals, infinities and magnitudes whose quotients go far
    // beyond any integer type, such as 1e30 / 1e-30. From 2^52 upwards a double has no fraction
    // bits, so floor must leave it unchanged.
    const lua_Number edges[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 3.0f, -3.0f, 7.0f, 1000.0f, -1000.0f,
                                0.1f, -2.5f, 16777216.0f, 4503599627370496.0f, -4503599627370496.0f, 1e30f,
                                -1e30f, 1e-30f, -1e-30f, 1e-45f, -1e-45f, FLT_MAX, -FLT_MAX, FLT_MIN,
                                INFINITY, -INFINITY};
    std::vector<lua_Number> values(std::begin(edges), std::end(edges));
    // These add exact multiples of 0.75 from -30 to 30, giving many whole and fractional quotients
    // of both signs. Together with the edges, the loops below try each value both as dividend and
    // as divisor.
    for (int i = -40; i <= 40; i++) values.push_back(static_cast<lua_Number>(i) * 0.75f);
    for (lua_Number a : values) {
        for (lua_Number b : values) {
            lua_Number expected = reference(a, b);
            lua_Number got = LuaNumberMod(a, b);
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(got)) << a << " % " << b;
            } else {
                EXPECT_EQ(bitsOf(got), bitsOf(expected)) << a << " % " << b;
            }
        }
    }
}

TEST(RuntimeNumbers, FloatingPointByteRoundsUp) {
    // The byte holds a small mantissa and an exponent, so large values are rounded up to the next
    // one it can represent. 1000 lies between 15 * 64 = 960 and 8 * 128 = 1024 and becomes 1024,
    // while 7 is small enough to be exact. A size decoded from the byte must not be below the one
    // encoded, which the loop samples.
    EXPECT_EQ(LuaFloatByteToInt(LuaIntToFloatByte(1000)), 1024);
    EXPECT_EQ(LuaFloatByteToInt(LuaIntToFloatByte(7)), 7);
    for (unsigned x = 0; x < 100000; x += 37) EXPECT_GE(static_cast<unsigned>(LuaFloatByteToInt(LuaIntToFloatByte(x))), x);
}

TEST(RuntimeNumbers, TextToNumberRules) {
    struct Case {
        const char* text;
        bool ok;
        lua_Number value;
    };
    // Values are compared after rounding to float: 0xffffffff is 4294967295 and becomes 2^32, and
    // 16777217 becomes 16777216. For rejected texts the value column is ignored, so the test says
    // nothing about what the output then holds.
    const Case cases[] = {{"0x1A", true, 26}, {" 12 ", true, 12}, {"12a", false, 0}, {"1e5", true, 100000},
                          {"0xffffffff", true, 4294967296.0f}, {"0x", false, 0}, {"inf", false, 0},
                          {"16777217", true, 16777216}, {"\t5\n", true, 5}};
    for (const Case& c : cases) {
        lua_Number n = -1;
        EXPECT_EQ(LuaNumberFromString(c.text, &n), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(n, c.value) << c.text;
        }
    }
}

TEST(RuntimeNumbers, ChunkIdShortensSources) {
    char out[LUA_IDSIZE];
    // The first character of the source selects the format: '@' marks a file name, '=' a literal
    // name, and anything else is program text. A long file name keeps its end, here the last 52 of
    // 74 characters after "...", whereas program text keeps its beginning and is cut at the first
    // line break.
    std::string longName = "@" + std::string(70, 'a') + "tail";
    LuaChunkId(out, longName.c_str(), LUA_IDSIZE);
    EXPECT_EQ(strlen(out), 55u);
    EXPECT_EQ(std::string(out), "..." + std::string(48, 'a') + "tail");
    LuaChunkId(out, "x = 1", LUA_IDSIZE);
    EXPECT_STREQ(out, "[string \"x = 1\"]");
    LuaChunkId(out, "x = 1\ny = 2", LUA_IDSIZE);
    EXPECT_STREQ(out, "[string \"x = 1...\"]");
    LuaChunkId(out, "=stdin", LUA_IDSIZE);
    EXPECT_STREQ(out, "stdin");
    LuaChunkId(out, "@short.lua", LUA_IDSIZE);
    EXPECT_STREQ(out, "short.lua");
    std::string longText(100, 'b');
    LuaChunkId(out, longText.c_str(), LUA_IDSIZE);
    EXPECT_EQ(std::string(out), "[string \"" + std::string(43, 'b') + "...\"]");
}

TEST_F(RuntimeValues, EqualStringsAreOneObject) {
    lua_pushstring(L, "hello world");
    // The length 11 leaves out the X, so both pushes have the same content but come from different
    // buffers. Equal object pointers then prove that the second push found the interned string.
    lua_pushlstring(L, "hello worldX", 11);
    LuaValue* a = L->top - 1;
    LuaValue* b = L->top - 2;
    EXPECT_EQ(a->Object(), b->Object());
    lua_pop(L, 2);
}

// Strings of one length and one hash that differ in a few bytes must stay two objects, and a
// copy of either must find its own. Such pairs are found by a birthday search over a three-byte
// window of an otherwise fixed text, with the window at the start, the middle and the end, for
// lengths on both sides of every word size the comparison might use.
TEST_F(RuntimeValues, StringsOfOneHashStayApart) {
    // With 2^18 variants there are about 2^35 pairs, so an evenly spread 32-bit hash should yield
    // around 8 collisions per window. The loop stops after 4, and the test requires at least one.
    // Far fewer variants would make finding none likely.
    constexpr uint32_t kVariants = 1u << 18;
    std::vector<std::pair<uint32_t, uint32_t>> hashes(kVariants);
    for (size_t len : {3, 4, 5, 7, 8, 9, 11, 12, 15, 16, 17, 20, 31}) {
        std::vector<size_t> windows = {0, (len - 3) / 2, len - 3};
        for (size_t at : windows) {
            char text[32];
            for (size_t i = 0; i < len; i++) text[i] = static_cast<char>('a' + (i * 7) % 26);
            // Writes v into the window, low byte first. Different v give different texts, so two
            // entries with one hash are a true collision. The bytes may be zero, which is why the
            // strings below are built and pushed with explicit lengths.
            auto fill = [&](uint32_t v) {
                text[at] = static_cast<char>(v & 0xFF);
                text[at + 1] = static_cast<char>((v >> 8) & 0xFF);
                text[at + 2] = static_cast<char>(v >> 16);
            };
            for (uint32_t v = 0; v < kVariants; v++) {
                fill(v);
                hashes[v] = {LuaStringHash(text, len), v};
            }
            // Sorting by hash puts colliding variants next to each other, so comparing neighbours
            // finds them in one pass.
            std::sort(hashes.begin(), hashes.end());
            int pairs = 0;
            for (uint32_t i = 1; i < kVariants && pairs < 4; i++) {
                if (hashes[i].first != hashes[i - 1].first) continue;
                pairs++;
                fill(hashes[i - 1].second);
                const std::string a(text, len);
                fill(hashes[i].second);
                const std::string b(text, len);
                ASSERT_NE(a, b);
                // The four pushes leave a, b, copy of a, copy of b at top - 4 to top - 1. They
                // stay on the stack together, so none can be collected and have its address reused
                // before the pointers are compared.
                lua_pushlstring(L, a.data(), len);
                lua_pushlstring(L, b.data(), len);
                lua_pushlstring(L, std::string(a).data(), len);
                lua_pushlstring(L, std::string(b).data(), len);
                EXPECT_NE((L->top - 4)->Object(), (L->top - 3)->Object()) << len << " at " << at;
                EXPECT_EQ((L->top - 4)->Object(), (L->top - 2)->Object()) << len << " at " << at;
                EXPECT_EQ((L->top - 3)->Object(), (L->top - 1)->Object()) << len << " at " << at;
                EXPECT_EQ(std::string(lua_tostring(L, -4), len), a);
                EXPECT_EQ(std::string(lua_tostring(L, -3), len), b);
                lua_pop(L, 4);
            }
            EXPECT_GT(pairs, 0) << "no pair of one hash found for length " << len << " at " << at;
        }
    }
}

TEST_F(RuntimeValues, StringOrderIsByteOrder) {
    // Bytes compare as unsigned, so '\200' sorts above 'z'. An embedded zero does not end the
    // comparison: 'a\0a' and 'a\0b' are decided by the byte after it.
    const ChunkCase cases[] = {
        {"return 'a' < 'b', 'Z' < 'a', 'a\\0b' > 'a', 'a\\0a' < 'a\\0b'", "true|true|true|true"},
        {"return '\\200' > 'z', '' < 'a', 'abc' <= 'abc'", "true|true|true"},
    };
    EXPECT_CHUNK_CASES(cases);
}

TEST_F(RuntimeValues, ArrayPartTakesSparseIntegerKeys) {
    lua_newtable(L);
    for (int k : {1, 2, 4}) {
        lua_pushinteger(L, k);
        lua_rawseti(L, -2, k);
    }
    LuaTable* t = (L->top - 1)->Table();
    // Storing key 4 rehashes with three integer keys, more than half of 4, so the array part takes
    // 4 cells and the hash part stays empty. The length is 4 despite the hole at 3, because the
    // last cell is filled and nothing follows it.
    EXPECT_EQ(t->sizearray, 4);
    EXPECT_TRUE(LuaTableHasDummyNode(t));
    EXPECT_EQ(lua_objlen(L, -1), 4u);
    lua_pop(L, 1);
}

TEST_F(RuntimeValues, TableKeysNormalise) {
    // Equal numbers must reach one slot, so -0.0 finds 0 and 1.0 finds 1, but the string '1' is a
    // separate key. 2^31 does not fit a 32-bit integer and converts to INT32_MIN, so a lookup
    // trusting that conversion would confuse it with -2^31. rawset called straight from pcall has
    // no script line, hence no position in its message.
    const ChunkCase cases[] = {
        {"local t = {} t[-0.0] = 'z' return t[0]", "z"},
        {"local t = {} t[1.5] = 'h' t[2^31] = 'f' return t[1.5], t[2^31], t[-2^31]", "h|f|nil"},
        {"local t = {} t[1] = 'a' return t[1.0], t['1']", "a|nil"},
        {"return pcall(function() local t = {} t[nil] = 1 end)", "false|test:1: table index is nil"},
        {"return pcall(function() local t = {} t[0/0] = 1 end)", "false|test:1: table index is NaN"},
        {"return pcall(rawset, {}, nil, 1)", "false|table index is nil"},
    };
    EXPECT_CHUNK_CASES(cases);
}

TEST_F(RuntimeValues, TraversalSurvivesRemovalAndRejectsUnknownKeys) {
    // Clearing the current field during traversal is allowed, so next must still find its place
    // from a key whose value is already nil. A key that was not in the table raises an error
    // instead.
    const ChunkCase cases[] = {
        {"local t = {} for i = 1, 50 do t['k' .. i] = i end "
         "local n = 0 for k in pairs(t) do t[k] = nil n = n + 1 end return n, next(t)",
         "50|nil"},
        {"local t = {1, 2, x = 3} local n = 0 for k, v in pairs(t) do n = n + v end return n", "6"},
        {"return pcall(next, {a = 1}, 'zz')", "false|invalid key to 'next'"},
    };
    EXPECT_CHUNK_CASES(cases);
}

TEST_F(RuntimeValues, LengthFindsABorder) {
    // With a hole at 50, both 49 and 100 are valid borders, so that case checks the border
    // property instead of a fixed number.
    const ChunkCase cases[] = {
        {"return #{1, 2, 3, nil}", "3"},
        {"local t = {} for i = 1, 100 do t[i] = i end t[50] = nil local n = #t "
         "return (t[n] ~= nil or n == 0) and t[n + 1] == nil",
         "true"},
        {"local t = {n = 1} t[1] = 1 t[2] = 2 t[3] = 3 return #t", "3"},
        {"return #{}, #'abc'", "0|3"},
    };
    EXPECT_CHUNK_CASES(cases);
}

TEST_F(RuntimeValues, RehashKeepsEveryKey) {
    // Mixed keys through several rehashes: every key stays reachable with its value.
    EXPECT_EQ(Run("local t = {} for i = 1, 2000 do t[i * 7 % 1013] = i t['s' .. i] = i t[i + 0.5] = i end "
                  "for i = 1, 2000 do if t['s' .. i] ~= i or t[i + 0.5] ~= i then return 'lost', i end end "
                  "local n = 0 for k in pairs(t) do n = n + 1 end return n"),
              "5013");
}

} // namespace

namespace {

// The string hash decides bucket and node positions, hence the traversal order of tables: it
// must stay Lua 5.1's (every byte of strings under 32 bytes, a sample of longer ones, last to
// first), whatever way it is computed.
TEST(RuntimeStrings, HashIsTheSampledShiftXorHash) {
    auto reference = [](const std::string& s) {
        uint32_t h = static_cast<uint32_t>(s.size());
        // The step is 1 below 32 bytes, 2 from 32 to 63, and 10 at length 299. The test i >= step
        // also stops the unsigned index from wrapping below zero, and an empty string hashes to
        // its length, 0.
        size_t step = (s.size() >> 5) + 1;
        for (size_t i = s.size(); i >= step; i -= step)
            h = h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(s[i - 1]));
        return h;
    };
    std::string text;
    // A fixed seed makes the texts the same on each run, and taking the top byte of the generator
    // covers values above 127, where a signed char would change the hash.
    uint32_t seed = 99;
    for (int len = 0; len < 300; len++) {
        for (int variant = 0; variant < 3; variant++) {
            text.clear();
            for (int i = 0; i < len; i++) {
                seed = seed * 1103515245u + 12345u;
                text += static_cast<char>(seed >> 24);
            }
            EXPECT_EQ(LuaStringHash(text.data(), text.size()), reference(text)) << len;
        }
    }
}

} // namespace

namespace {

class RuntimeTables : public runtime_test::RuntimeTest {};

// Small array parts are stored with the table record: growing past them, shrinking by a rehash
// and collecting the tables must keep every value and give back every byte.
TEST_F(RuntimeTables, SmallArraysGrowShrinkAndFreeCleanly) {
    // Starts from constructors of 0 to 5 values. Each table fills to 40 (sum 820), then keeps
    // cells 1 and 2 and gains 30 string keys, hence "820/2/32" for all six.
    const char* const grow =
        "local out = {} "
        "for size = 0, 5 do "
        "  local t = size == 1 and {1} or size == 2 and {1, 2} or size == 3 and {1, 2, 3} "
        "    or size == 4 and {1, 2, 3, 4} or size == 5 and {1, 2, 3, 4, 5} or {} "
        "  for i = size + 1, 40 do t[i] = i end "
        "  local sum = 0 for i = 1, 40 do sum = sum + t[i] end "
        "  for i = 3, 40 do t[i] = nil end "
        "  for i = 1, 30 do t['k' .. i] = i end "  // rehashes: the array part shrinks
        "  local n = 0 for k, v in pairs(t) do n = n + 1 end "
        "  out[#out + 1] = sum .. '/' .. #t .. '/' .. n "
        "end "
        "return table.concat(out, ' ')";
    // Every 50th table is kept, 100 in all, each summing to 3i + 3. The kept i add up to 252500,
    // so the result is 3 * 252500 + 300 = 757800. The other tables become garbage whose bytes must
    // all come back.
    const char* const churn =
        "local keep = {} for i = 1, 5000 do local t = {i, i + 1} t[3] = i + 2 if i % 50 == 0 then "
        "keep[#keep + 1] = t end end local s = 0 for _, t in ipairs(keep) do s = s + t[1] + t[2] + t[3] end "
        "return s";
    // A first run interns what the chunks keep (their texts, names, results); a second run must
    // then leave the byte count exactly where it was.
    for (const char* chunk : {grow, churn}) {
        std::string first = Run(chunk);
        lua_settop(L, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
        size_t baseline = LuaG(L)->totalbytes;
        EXPECT_EQ(Run(chunk), first);
        lua_settop(L, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
        EXPECT_EQ(LuaG(L)->totalbytes, baseline);
    }
    EXPECT_EQ(Run(grow), "820/2/32 820/2/32 820/2/32 820/2/32 820/2/32 820/2/32");
    EXPECT_EQ(Run(churn), "757800");
}

} // namespace
