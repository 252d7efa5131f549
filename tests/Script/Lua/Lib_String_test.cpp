// String library: positions, byte/char/rep, the pattern matcher (find, match, gmatch, gsub),
// string.format with float numbers and 32-bit integer conversions, and every bad-input path.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Lib_Support.h"
#include "Platform/CRT/WinCRT.h"

namespace {

// Checks the string functions in three ways. Tables of chunks with exact results cover the known
// rules and error messages; seeded random input drives the pattern matcher and the format parser;
// and large grids of directives compare string.format with WinCRT::Format. The last two call the
// Lua API directly, so they must balance the stack themselves, while the tables go through Run.
class LibString : public LibTest {};

TEST_F(LibString, PositionsAndSimpleFunctions) {
    // Results that are empty text are compared with '' inside the chunk, so the expected text is a
    // visible true. Negative positions count from the end: -2 in 'abc' is position 2. In the last
    // case 2.5 becomes 2 and 3.5 becomes 4, which selects characters 2 to 4.
    const ScriptCase cases[] = {
        {"return ('abc'):sub(-2)", "bc"},
        {"return string.sub('abc', 0, 0) == ''", "true"},
        {"return string.sub('hello', 2, 100)", "ello"},
        {"return string.sub('hello', 3, 2) == ''", "true"},
        {"return select('#', string.byte(''))", "0"},
        {"return string.byte('ABC', 1, -1)", "65|66|67"},
        {"return string.byte('ABC', -1)", "67"},
        {"return string.char(72, 105)", "Hi"},
        {"return string.rep('ab', 3)", "ababab"},
        {"return string.rep('x', 0) == '' and string.rep('x', -5) == ''", "true"},
        {"return string.reverse('abc'), string.upper('aBc'), string.lower('AbC')", "cba|ABC|abc"},
        {"return string.len('\\0a\\0')", "3"},
        {"return ('x'):upper()", "X"},
        {"return string.gfind == string.gmatch", "true"},
        {"return string.sub('hello', 2.5, 3.5)", "ell"},  // positions round to nearest even
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibString, FindAndMatch) {
    // A start beyond the end is cut to one past it: in 'abc' 10 becomes 4, where the empty pattern
    // matches and ends one before its start, giving 4|3. The '%f' case starts at 5, on the '(',
    // and the frontier holds at 6, where a letter follows a non-letter. A '$' inside a pattern and
    // a ']' right after '[' stand for themselves.
    const ScriptCase cases[] = {
        {"return string.find('a.b', '.', 1, true)", "2|2"},
        {"return string.find('a.b', '.')", "1|1"},
        {"return string.find('abc', 'b', 10)", "nil"},
        {"return string.find('abc', '', 10)", "4|3"},
        {"return string.find('hello world', 'o w')", "5|7"},
        {"return string.find('hello', 'l+')", "3|4"},
        {"return string.find('key=val', '(%w+)=(%w+)')", "1|7|key|val"},
        {"return string.match('  trim  ', '^%s*(.-)%s*$')", "trim"},
        {"return string.match('hello', '()ll()')", "3|5"},
        {"return string.match('f(a(b)c)d', '%b()')", "(a(b)c)"},
        {"return string.match('THE (quick) fox', '%f[%a]%a+', 5)", "quick"},
        {"return string.match('abab', '(ab)%1')", "ab"},
        {"return string.match('aaab', 'a-b'), string.match('aaa', 'a-$')", "aaab|aaa"},
        {"return string.match('x$y', 'x$y')", "x$y"},
        {"return string.match('a]b', '[]]')", "]"},
        {"return string.match('a-b', '[%-]')", "-"},
        {"return string.match('abc', '[^a]+')", "bc"},
        {"return #string.match('\\0x', '%z')", "1"},
        {"return string.match('Ab1 _', '%u%l%d%s%p')", "Ab1 _"},
        {"return string.match('abc', 'x?a?b?c?$')", "abc"},
        {"return string.match('hello', '^ell')", "nil"},
        {"return string.match('hello', 'ell', -4)", "ell"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibString, GmatchAndGsub) {
    // In gmatch '^' is an ordinary character, so '^a' is found twice in '^a^a'; in gsub it
    // anchors, so 'aaa' changes once. An empty match is replaced before each character and at the
    // end, 4 times for 'abc'. A nil or false replacement keeps the matched text but still counts,
    // hence 2 for '$a $b' although just '$a' changes.
    const ScriptCase cases[] = {
        {"local n = 0 for m in string.gmatch('^a^a', '^a') do n = n + 1 end return n", "2"},
        {"local t = {} for k, v in string.gmatch('a=1,b=2', '(%w)=(%w)') do t[#t+1] = k..v end return table.concat(t, ' ')",
         "a1 b2"},
        {"local t = {} for p in string.gmatch('abc', '()') do t[#t+1] = p end return table.concat(t, ',')", "1,2,3,4"},
        {"return string.gsub('hello world', 'o', '0', 1)", "hell0 world|1"},
        {"return string.gsub('abc', '', '-')", "-a-b-c-|4"},
        {"return string.gsub('hello world', '(%w+)', '<%1>')", "<hello> <world>|2"},
        {"return string.gsub('abc', '%w', '%0%0')", "aabbcc|3"},
        {"return string.gsub('abc', 'b', '%%')", "a%c|1"},
        {"return string.gsub('$a $b', '%$(%w+)', {a = 'X'})", "X $b|2"},
        {"return string.gsub('1 2', '%d', function(d) return d * 10 end)", "10 20|2"},
        {"return string.gsub('aaa', '^a', 'b')", "baa|1"},
        {"return string.gsub('abc', '.', {a = false})", "abc|3"},
        {"return string.gsub('abc', 'x*', '-')", "-a-b-c-|4"},
        {"return string.gsub('one two', '(%w+) (%w+)', '%2 %1')", "two one|1"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibString, MalformedPatternsRaiseClearErrors) {
    // The "test:1:" prefix is the position of the calling chunk. In '[%' the '%' begins an escape,
    // yet the unclosed set is what gets reported. In '(()' the inner pair is a complete position
    // capture and the outer one stays open. A '%2' with a single capture fails alike in a pattern
    // and in a replacement string.
    const ScriptCase cases[] = {
        {"return string.find('abc', '[a')", "error: test:1: malformed pattern (missing ']')"},
        {"return string.find('abc', '%')", "error: test:1: malformed pattern (ends with '%')"},
        {"return string.find('abc', '[%')", "error: test:1: malformed pattern (missing ']')"},
        {"return string.match('abc', '%f')", "error: test:1: missing '[' after '%f' in pattern"},
        {"return string.match('abc', '%b(')", "error: test:1: unbalanced pattern"},
        {"return string.match('abc', '(()')", "error: test:1: unfinished capture"},
        {"return string.match('abc', 'a)')", "error: test:1: invalid pattern capture"},
        {"return string.match('aa', '(a)%2')", "error: test:1: invalid capture index"},
        {"return string.gsub('abc', '(a)', '%2')", "error: test:1: invalid capture index"},
        {"return string.gsub('abc', 'a', true)", "error: test:1: bad argument #3 to 'gsub' (string/function/table expected)"},
        {"return string.gsub('abc', 'a', function() return {} end)", "error: test:1: invalid replacement value (a table)"},
        {"return string.char(256)", "error: test:1: bad argument #1 to 'char' (invalid value)"},
        {"return string.dump(print)", "error: test:1: unable to dump given function"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

// The limit is 32 captures. The two patterns differ by one "(a)", so the pair pins the limit from
// both sides.
TEST_F(LibString, ThirtyThreeCapturesAreRefused) {
    std::string p32, p33;
    for (int i = 0; i < 32; i++)
        p32 += "(a)";
    p33 = p32 + "(a)";
    // 40 letters are more than either pattern consumes, so a failed match can't hide the capture
    // error.
    std::string subject(40, 'a');
    EXPECT_EQ(Run("return select('#', string.match('" + subject + "', '" + p32 + "'))"), "32");
    EXPECT_EQ(Run("return string.match('" + subject + "', '" + p33 + "')"), "error: test:1: too many captures");
}

TEST_F(LibString, DeepPatternRecursionStopsWithPatternTooComplex) {
    // Each optional item nests one matcher level; 150 are fine, 300 exceed the limit of 200.
    std::string ok, deep;
    // With as many letters as items, each 'a?' can take one letter, so the length 150 shows that
    // the whole pattern was used.
    for (int i = 0; i < 150; i++)
        ok += "a?";
    for (int i = 0; i < 300; i++)
        deep += "a?";
    EXPECT_EQ(Run("return #string.match(string.rep('a', 150), '" + ok + "')"), "150");
    EXPECT_EQ(Run("return string.match(string.rep('a', 300), '" + deep + "')"), "error: test:1: pattern too complex");
    // The state is intact afterwards: a later match works.
    EXPECT_EQ(Run("return string.match('xyz', 'y')"), "y");
    // Long subjects with simple repetitions need no depth.
    EXPECT_EQ(Run("return #string.match(string.rep('ab', 100000), '.-$')"), "200000");
}

TEST_F(LibString, FormatUsesFloatsAnd32BitIntegers) {
    // '%d' cuts towards zero, so -3.9 gives -3, and 3e9 lies outside 32 bits and gives
    // -2147483648. The float nearest to 0.1 is about 0.10000000149, which ten decimals show as
    // 0.1000000015. Exponents have three digits, as in 1e+020. A width is a minimum, so '%20s'
    // leaves 150 characters whole, while the precision in '%.3s' cuts them to 3.
    const ScriptCase cases[] = {
        {"return string.format('%d', 3.9), string.format('%d', -3.9)", "3|-3"},
        {"return string.format('%x', -1)", "ffffffff"},
        {"return string.format('%X %o %u', 255, 8, 7)", "FF 10 7"},
        {"return string.format('%.10f', 0.1)", "0.1000000015"},
        {"return string.format('%5.1f', 0.1)", "  0.1"},
        {"return string.format('%e', 1e20)", "1.000000e+020"},
        {"return string.format('%g', 1e20)", "1e+020"},
        {"return string.format('%d', 3e9)", "-2147483648"},
        {"return string.format('%5d|%-5d|%05d', 3, 3, 3)", "    3|3    |00003"},
        {"return string.format('%c', 65)", "A"},
        {"return string.format('%q', 'a\"b\\\\c\\nd\\re\\0f')", "\"a\\\"b\\\\c\\\nd\\re\\000f\""},
        {"return string.format('%s %s', 1, 'x')", "1 x"},
        {"return string.format('%%')", "%"},
        {"return #string.format('%20s', string.rep('x', 150))", "150"},
        {"return string.format('%.3s', string.rep('x', 150))", "xxx"},
        {"return string.format('%5s|%-5s', 'ab', 'ab')", "   ab|ab   "},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibString, BadFormatDirectivesRaise) {
    // Six flags are refused and five accepted, and a width or precision may have two digits at
    // most. A missing value is reported as argument #2 because the format itself is #1. The pcall
    // case also checks the length: the message has 30 characters, so no zero byte was carried into
    // it.
    const ScriptCase cases[] = {
        {"return string.format('%------d', 1)", "error: test:1: invalid format (repeated flags)"},
        {"return string.format('%100d', 1)", "error: test:1: invalid format (width or precision too long)"},
        {"return string.format('%.100f', 1)", "error: test:1: invalid format (width or precision too long)"},
        {"return string.format('%y', 1)", "error: test:1: invalid option '%y' to 'format'"},
        // a directive cut off by the end of the format (or by a zero byte) has no option to show
        {"return string.format('abc%')", "error: test:1: invalid option '%' to 'format'"},
        {"return string.format('%-5', 1)", "error: test:1: invalid option '%' to 'format'"},
        {"return string.format('%\\0d', 1)", "error: test:1: invalid option '%' to 'format'"},
        {"local ok, e = pcall(string.format, 'abc%') return ok, e, #e, e:find('\\0', 1, true)",
         "false|invalid option '%' to 'format'|30|nil"},
        {"return string.format('%d')", "error: test:1: bad argument #2 to 'format' (number expected, got no value)"},
        {"return string.format('%d', 'x')", "error: test:1: bad argument #2 to 'format' (number expected, got string)"},
        {"return string.format('%-----5d', 1)", "1    "},  // five flags are allowed
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibString, HugeRepFailsCleanly) {
    // 4 * 2000000000 is 8000000000 bytes. The request must end in a Lua error that Run can return
    // as text; the second call then shows the same state still building a large string.
    EXPECT_EQ(Run("return string.rep('abcd', 2000000000)"), "error: test:1: resulting string too large");
    EXPECT_EQ(Run("return #string.rep('abc', 100000)"), "300000");
}

// Method calls on a string work because the metatable shared by strings has the string table as
// __index; s:rep(2) passes s as the first argument.
TEST_F(LibString, StringMetatableReachesStringTable) {
    EXPECT_EQ(Run("return getmetatable('').__index == string"), "true");
    EXPECT_EQ(Run("local s = 'abc' return s:len(), s:upper(), s:rep(2)"), "3|ABC|abcabc");
}

} // namespace

namespace {

// Random patterns, replacement strings and format directives built from the characters that
// matter to the parsers: every call either succeeds or raises a message, and the state stays
// usable. Run under the sanitizers, this catches reads past a pattern's end.
TEST_F(LibString, RandomPatternsAndFormatsNeverCrash) {
    // '%' appears four times among the 25 characters, so escapes such as %b, %f and %1 come up
    // often.
    const char kPatternChars[] = "%[]()^$*+-?.abf1z09%%%b()";
    const char kFormatChars[] = "%-+ #0123456789.cdiouxXeEfgGqs%";
    uint32_t seed = 12345;
    // A linear congruential generator on wrapping 32-bit arithmetic. It returns bits 16 to 30,
    // since the low bits of such a generator repeat after short periods. The fixed seed gives the
    // same input on each run, so a failure can be repeated.
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    lua_getglobal(L, "string");
    // The string table stays at this index for the whole loop, and each round cuts the stack back
    // to it.
    int stringTable = lua_gettop(L);
    for (int round = 0; round < 3000; round++) {
        std::string pattern, format;
        // Lengths run from 0 to 11 here and from 0 to 9 for the format, so empty input occurs too.
        // The index below leaves out the array's closing zero.
        const size_t plen = next() % 12;
        for (size_t i = 0; i < plen; i++)
            pattern += kPatternChars[next() % (sizeof kPatternChars - 1)];
        const size_t flen = next() % 10;
        for (size_t i = 0; i < flen; i++)
            format += kFormatChars[next() % (sizeof kFormatChars - 1)];
        static const char* const kFunctions[] = {"find", "match", "gsub", "gmatch"};
        lua_getfield(L, stringTable, kFunctions[round % 4]);
        lua_pushliteral(L, "a(b)c[d]%e^f$a.b-(x)aab");
        lua_pushlstring(L, pattern.data(), pattern.size());
        lua_pushlstring(L, pattern.data(), pattern.size());  // also the replacement for gsub
        // One result is requested, so one value is on top either way: the result or the error
        // message.
        int status = lua_pcall(L, 3, 1, 0);
        if (status == 0 && round % 4 == 3 && lua_isfunction(L, -1)) {  // drive the gmatch iterator
            // The subject has 23 characters, so a pattern that matches empty text matches at most
            // 24 times; 30 calls are enough to reach the closing nil.
            for (int k = 0; k < 30; k++) {
                // lua_pcall consumes the function it calls, so a copy is called and the iterator
                // stays for the next step.
                lua_pushvalue(L, -1);
                if (lua_pcall(L, 0, 1, 0) != 0 || lua_isnil(L, -1)) {
                    lua_pop(L, 1);
                    break;
                }
                lua_pop(L, 1);
            }
        }
        // A failure is accepted as long as it leaves a message that can be read as a string.
        EXPECT_TRUE(status == 0 || lua_isstring(L, -1)) << pattern;
        lua_settop(L, stringTable);
        lua_getfield(L, stringTable, "format");
        lua_pushlstring(L, format.data(), format.size());
        // Three values of different kinds follow the format. A directive that finds the wrong
        // kind, or no value left, must raise an error, which counts as a pass.
        lua_pushinteger(L, 65);
        lua_pushliteral(L, "text");
        lua_pushnumber(L, 1.5f);
        status = lua_pcall(L, 4, 1, 0);
        EXPECT_TRUE(status == 0 || lua_isstring(L, -1)) << format;
        lua_settop(L, stringTable);
    }
    // Run starts from an empty stack again and shows that the state still works after the
    // thousands of calls above.
    lua_settop(L, 0);
    EXPECT_EQ(Run("return string.gsub('abc', 'b', 'x')"), "axc|1");
}

} // namespace

namespace {

// Calls string.format(directive, v) and returns its text (or the error message).
std::string FormatThroughScript(lua_State* L, const std::string& directive, lua_Number v) {
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "format");
    lua_pushlstring(L, directive.data(), directive.size());
    lua_pushnumber(L, v);
    std::string out;
    if (lua_pcall(L, 2, 1, 0) == 0) {
        size_t len = 0;
        // The length is taken too, so a zero byte in the result would not cut the text. It is
        // copied into out before the pop, after which Lua may collect the string.
        const char* s = lua_tolstring(L, -1, &len);
        out.assign(s, len);
    } else {
        // The prefix is how the caller recognises a refused directive.
        out = std::string("error: ") + lua_tostring(L, -1);
    }
    // The call has already removed the function and its arguments, so the two values left are the
    // string table and the result or message.
    lua_pop(L, 2);
    return out;
}

// The text of the runtime formatter for the same directive and the argument string.format
// passes it (integers truncated to 32 bits, numbers widened to double).
std::string FormatThroughRuntime(const std::string& directive, lua_Number v) {
    // The directive must not be empty and must end in its conversion letter, which decides the
    // type of the argument passed on.
    char conversion = directive.back();
    char buff[512];
    int n;
    double d = static_cast<double>(v);
    if (conversion == 'd' || conversion == 'i') {
        double t = std::trunc(d);
        // The range is tested before the cast, because casting a double that doesn't fit is
        // undefined. 3.9 gives 3; 3e9, the infinities and NaN, for which both comparisons fail,
        // give INT32_MIN.
        int32_t i = (t >= -2147483648.0 && t <= 2147483647.0) ? static_cast<int32_t>(t) : INT32_MIN;
        n = WinCRT::Format(buff, sizeof buff, directive.c_str(), i);
    } else if (conversion == 'x' || conversion == 'X' || conversion == 'o' || conversion == 'u') {
        double t = std::trunc(d);
        // Goes through a signed 64-bit integer and keeps its low 32 bits: -1 becomes 4294967295,
        // and 2^32 becomes 0. NaN and values outside 64 bits give 0.
        uint32_t u = (t >= -9223372036854775808.0 && t < 9223372036854775808.0)
                         ? static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)))
                         : 0;
        n = WinCRT::Format(buff, sizeof buff, directive.c_str(), u);
    } else {
        n = WinCRT::Format(buff, sizeof buff, directive.c_str(), d);
    }
    // Keeps the copied length within the 512-byte buffer, leaving out its closing zero; a negative
    // result gives empty text.
    if (n > 511) n = 511;
    return std::string(buff, static_cast<size_t>(n < 0 ? 0 : n));
}

} // namespace

// string.format writes the common directives without the general formatter: the text must be
// the formatter's, byte for byte, for every flag, width, precision and value shape.
TEST_F(LibString, DirectFormattingMatchesTheRuntimeFormatter) {
    // The grid has 11 flag sets, 4 widths, 11 precisions and 11 conversions, which makes 5324
    // directives, each tried with every value below.
    const char* const flagSets[] = {"", "-", "0", "+", " ", "-0", "+0", " -", "#", "+ ", "-+0 "};
    const char* const shapes[] = {"", "1", "12", "99"};
    const char* const precisions[] = {"", ".", ".0", ".1", ".2", ".3", ".6", ".9", ".14", ".20", ".99"};
    const char conversions[] = {'d', 'i', 'u', 'o', 'x', 'X', 'f', 'e', 'E', 'g', 'G'};
    // The values aim at the edges: halves such as 0.5 and 2.5 for rounding ties, the signed zero,
    // the smallest normal and subnormal floats, and the integer limits. 2147483647.0f is stored as
    // 2147483648, so it already lies outside a signed 32-bit integer.
    std::vector<lua_Number> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1.5f, 2.5f, -2.5f, 0.125f, 0.375f,
                                      9.5f, 99.5f, 0.05f, 0.1f, 1.0f / 3.0f, 123456.789f, -98765.4321f,
                                      1e-5f, 1e-10f, 3.4e38f, -3.4e38f, 1.17549435e-38f, 1.4e-45f, 1e20f,
                                      16777216.0f, 2147483647.0f, -2147483648.0f, 4294967295.0f, 1e15f,
                                      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::quiet_NaN()};
    // Random floats of every exponent, reproducibly.
    uint32_t state = 12345;
    for (int i = 0; i < 24; i++) {
        state = state * 1664525u + 1013904223u;
        float f;
        // The 32 bits are taken as a float by copying them, which is the defined way to do it. Bit
        // patterns that are infinite or NaN are dropped, as the list above has both.
        std::memcpy(&f, &state, sizeof f);
        if (std::isfinite(f)) values.push_back(f);
        // The remainder lies between -99999 and 99999, so dividing by 64 is exact in a float and
        // gives everyday sizes up to about 1562 with a binary fraction.
        values.push_back(static_cast<lua_Number>(static_cast<int32_t>(state) % 100000) / 64.0f);
    }
    int checked = 0;
    for (const char* flags : flagSets) {
        for (const char* width : shapes) {
            for (const char* precision : precisions) {
                for (char conversion : conversions) {
                    std::string directive = std::string("%") + flags + width + precision + conversion;
                    for (lua_Number v : values) {
                        std::string ours = FormatThroughScript(L, directive, v);
                        if (ours.rfind("error: ", 0) == 0) continue; // refused directives are tested above
                        // ASSERT stops at the first difference; with this many combinations, going
                        // on could flood the output.
                        ASSERT_EQ(ours, FormatThroughRuntime(directive, v)) << directive << " of " << v;
                        checked++;
                    }
                }
            }
        }
    }
    // Refused directives are skipped above, so without this floor the test would pass even if
    // string.format refused everything.
    EXPECT_GT(checked, 50000);
}

// Strings are padded as the runtime formatter pads them.
TEST_F(LibString, DirectStringFormattingMatchesTheRuntimeFormatter) {
    // Covers padding on both sides, the '0', '+' and space flags on text, and a precision shorter
    // than the text. The widest result has 99 characters, well inside the buffer below.
    const char* const directives[] = {"%s", "%5s", "%-5s", "%05s", "%-05s", "%99s", "%-99s", "%+5s", "% 5s", "%.2s", "%5.1s"};
    const char* const texts[] = {"", "a", "abcde", "abcdefgh", "with space", "\xff\x80"};
    for (const char* directive : directives) {
        for (const char* text : texts) {
            lua_getglobal(L, "string");
            lua_getfield(L, -1, "format");
            lua_pushstring(L, directive);
            lua_pushstring(L, text);
            ASSERT_EQ(lua_pcall(L, 2, 1, 0), 0);
            char buff[512];
            int n = WinCRT::Format(buff, sizeof buff, directive, text);
            // None of the texts contains a zero byte, so reading the Lua result as a C string
            // loses nothing.
            EXPECT_EQ(std::string(lua_tostring(L, -1)), std::string(buff, static_cast<size_t>(n))) << directive;
            lua_pop(L, 2);
        }
    }
}
