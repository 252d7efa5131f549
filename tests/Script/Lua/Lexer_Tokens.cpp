// Lexer: long brackets (level-0 nesting), escapes, line ends, numerals and the lexer's error
// messages with their "near" parts, seen through compiling chunks.
#include <gtest/gtest.h>

#include "tests/Script/Lua/Front_Util.h"

using FrontTest::Load;
using FrontTest::ScriptState;

namespace {

// The value of the single string constant of "local s = <literal>".
std::string StringValue(const std::string& literal) {
    ScriptState s;
    auto r = Load(s.L(), "local s = " + literal);
    if (r.status != 0) return "error: " + r.error;
    // Names of locals are not constants, so the literal must be the only entry in k. Anything else
    // means it was split or read as another type.
    if (r.proto->sizek != 1 || !r.proto->k[0].IsString()) return "no single string constant";
    const LuaString* str = r.proto->k[0].String();
    // Copied by length, not up to a zero byte, so that the '\0x' case keeps both of its
    // characters.
    return std::string(LuaStringText(str), str->len);
}

TEST(Lexer, StringValues) {
    struct Case {
        const char* literal;
        // A std::string, since one expected value has a zero byte inside.
        std::string value;
    };
    // The literals are escaped twice, once for C++ and once for Lua: '\\65\\066' reaches the lexer
    // as '\65\066'. A decimal escape takes at most three digits, so \2555 is character 255
    // followed by the digit 5.
    const Case cases[] = {
        {"[[a[[b]]c]]", "a[[b]]c"},   // level-0 brackets nest
        {"[==[a]]b]==]", "a]]b"},     // other levels do not
        {"[=[x[=[y]=]", "x[=[y"},     // a level-1 opener inside level 1 is just text
        {"[[\nabc]]", "abc"},         // a first line end is dropped
        {"[[\r\nabc]]", "abc"},
        {"[[a\r\nb]]", "a\nb"},       // line ends become "\n"
        {"[[a\n\rb]]", "a\nb"},
        {"[[a\n\nb]]", "a\n\nb"},
        {"'\\65\\066'", "AB"},
        {"'\\q'", "q"},
        {"'\\\\\\'\\\"'", "\\'\""},
        {"\"\\a\\b\\f\\n\\r\\t\\v\"", "\a\b\f\n\r\t\v"},
        {"'a\\\nb'", "a\nb"},
        {"'\\0x'", std::string("\0x", 2)},
        {"'\\2555'", "\xFF" "5"},
        {"''", ""},
        {"[[]]", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(StringValue(c.literal), c.value) << c.literal;
}

TEST(Lexer, CommentsAreSkipped) {
    const char* const sources[] = {
        "--[[ a [[ b ]] c ]] x = 1",    // a level-0 comment holds a nested pair
        "--[=x\nx = 1",                 // "--[=" and a letter: a short comment
        "--[==[ ]] ]=] ]==] x = 1",
        "-- short\nx = 1",
        "x = 1 -- at the end",
        "--[[\n\n]]x = 1",
    };
    for (const char* src : sources) {
        ScriptState s;
        auto r = Load(s.L(), src);
        ASSERT_EQ(r.status, 0) << src << ": " << r.error;
        // Comparing the whole listing shows that the comment left nothing behind. The name x is
        // constant 0, printed as -1, and the value 1 is constant 1, printed as -2; RETURN 0 1 is
        // the closing return without values.
        EXPECT_EQ(FrontTest::Listing(r.proto),
                  (std::vector<std::string>{"LOADK 0 -2", "SETGLOBAL 0 -1", "RETURN 0 1"}))
            << src;
    }
}

struct ErrorCase {
    const char* source;
    const char* message;
};

class LexerError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LexerError, Message) {
    ScriptState s;
    auto r = Load(s.L(), GetParam().source);
    EXPECT_EQ(r.status, LUA_ERRSYNTAX) << GetParam().source;
    EXPECT_EQ(r.error, GetParam().message) << GetParam().source;
}

// The near part quotes the token as read so far, opening quote included: 'ab\300' fails after ab
// and gives ''ab'. At the end of input it is '<eof>', and a control character is shown by its
// code. A numeral is read greedily before it is converted, so 3..2 is one malformed number and not
// a concatenation.
INSTANTIATE_TEST_SUITE_P(
    Front, LexerError,
    ::testing::Values(
        ErrorCase{"x = [=[a]]", "test:1: unfinished long string near '<eof>'"},
        ErrorCase{"x = [=[a]] b ]]", "test:1: unfinished long string near '<eof>'"},
        ErrorCase{"--[[ abc", "test:1: unfinished long comment near '<eof>'"},
        ErrorCase{"x = [=", "test:1: invalid long string delimiter near '[='"},
        ErrorCase{"x = [==x", "test:1: invalid long string delimiter near '[=='"},
        ErrorCase{"x = 3..2", "test:1: malformed number near '3..2'"},
        ErrorCase{"x = 1e", "test:1: malformed number near '1e'"},
        ErrorCase{"x = 12abc", "test:1: malformed number near '12abc'"},
        ErrorCase{"x = 0x1p4", "test:1: malformed number near '0x1p4'"},
        ErrorCase{"x = '\\256'", "test:1: escape sequence too large near '''"},
        ErrorCase{"x = 'ab\\300'", "test:1: escape sequence too large near ''ab'"},
        ErrorCase{"x = 'abc", "test:1: unfinished string near '<eof>'"},
        ErrorCase{"x = 'abc\n'", "test:1: unfinished string near ''abc'"},
        ErrorCase{"x = 'abc\\", "test:1: unfinished string near '<eof>'"},
        ErrorCase{"\a", "test:1: unexpected symbol near 'char(7)'"},
        ErrorCase{"@", "test:1: unexpected symbol near '@'"},
        // "\r\n" and "\n\r" are one line end each, "\n\n" two.
        ErrorCase{"a=1\r\nb=1\n\rc=1\n\n=", "test:5: unexpected symbol near '='"},
        ErrorCase{"a=1\r\r=", "test:3: unexpected symbol near '='"},
        ErrorCase{"x = [[\n\n\n", "test:4: unfinished long string near '<eof>'"}));

TEST(Lexer, ChunkNameFormsInMessages) {
    struct Case {
        const char* name;
        const char* message;
    };
    // A name starting with "=" or "@" is shown without that character. Any other name is taken as
    // source text, cut at its first line end and marked with "...".
    const Case cases[] = {
        {"=stdin", "stdin:3: unexpected symbol near '='"},
        {"@file.lua", "file.lua:3: unexpected symbol near '='"},
        {"x = 1\n\n=", "[string \"x = 1...\"]:3: unexpected symbol near '='"},
    };
    for (const Case& c : cases) {
        ScriptState s;
        auto r = Load(s.L(), "x = 1\n\n=", c.name);
        EXPECT_EQ(r.error, c.message) << c.name;
    }
}

TEST(Lexer, HugeStringLiteral) {
    ScriptState s;
    // At 4096 bytes per read, the literal of 1048576 characters spans more than 256 pieces, so the
    // token buffer must grow and keep its contents across reads. The line end at index 1000 is not
    // the first character, so it is kept and the length stays the same.
    std::string big(1 << 20, 'x');
    big[1000] = '\n';
    auto r = Load(s.L(), "local s = [[" + big + "]] return s", "=big", 4096);
    ASSERT_EQ(r.status, 0) << r.error;
    ASSERT_TRUE(r.proto->k[0].IsString());
    EXPECT_EQ(r.proto->k[0].String()->len, big.size());
}

TEST(Lexer, ReservedWordsAreNotNames) {
    ScriptState s;
    auto r = Load(s.L(), "local until = 1");
    EXPECT_EQ(r.error, "test:1: '<name>' expected near 'until'");
    // Reserved words match by whole word and exact case, so And, _while and while_ are ordinary
    // names.
    auto ok = Load(s.L(), "local And, _while, while_ = 1, 2, 3");
    EXPECT_EQ(ok.status, 0) << ok.error;
}

} // namespace
