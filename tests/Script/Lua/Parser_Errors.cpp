// Parser: syntax error messages, the limits a script can meet (200 locals, 75 upvalues, 200
// syntax levels, 250 registers, assignment targets) and name resolution (locals, upvalues,
// globals).
#include <gtest/gtest.h>

#include "tests/Script/Lua/Front_Util.h"

using FrontTest::Load;
using FrontTest::ScriptState;

namespace {

// Feeds small Lua sources to the parser through Load and checks the returned status, error text
// and prototype. Rows of ErrorCase drive one parameterized test for syntax messages. The limit
// tests build their sources with Names, so a count can sit at a limit or past it. The name tests
// read instruction listings from the prototype tree to see whether a name became an upvalue or a
// global. Each test body makes its own ScriptState, and several load into it repeatedly, so a
// failed load must leave the state usable.
struct ErrorCase {
    const char* source;
    const char* message;
};

class ParserError : public ::testing::TestWithParam<ErrorCase> {};

// The whole message is compared, chunk name and line included, so a changed wording or line number
// fails the row. Streaming the source identifies which row it was.
TEST_P(ParserError, Message) {
    ScriptState s;
    auto r = Load(s.L(), GetParam().source);
    EXPECT_EQ(r.status, LUA_ERRSYNTAX) << GetParam().source;
    EXPECT_EQ(r.error, GetParam().message) << GetParam().source;
}

INSTANTIATE_TEST_SUITE_P(
    Front, ParserError,
    ::testing::Values(
        ErrorCase{"x = = 1", "test:1: unexpected symbol near '='"},
        ErrorCase{"f\n(x)", "test:2: ambiguous syntax (function call x new statement) near '('"},
        ErrorCase{"local function f() return ... end",
                  "test:1: cannot use '...' outside a vararg function near '...'"},
        ErrorCase{"break", "test:1: no loop to break near '<eof>'"},
        ErrorCase{"do break end", "test:1: no loop to break near 'end'"},
        ErrorCase{"for x do end", "test:1: '=' or 'in' expected near 'do'"},
        ErrorCase{"function f(1) end", "test:1: <name> or '...' expected near '1'"},
        ErrorCase{"function f(a, ...,b) end", "test:1: ')' expected near ','"},
        ErrorCase{"x.y:z", "test:1: function arguments expected near '<eof>'"},
        ErrorCase{"if x then\n\n", "test:3: 'end' expected (to close 'if' at line 1) near '<eof>'"},
        ErrorCase{"if x then", "test:1: 'end' expected near '<eof>'"},
        ErrorCase{"while x do\n", "test:2: 'end' expected (to close 'while' at line 1) near '<eof>'"},
        ErrorCase{"repeat\n x()", "test:2: 'until' expected (to close 'repeat' at line 1) near '<eof>'"},
        ErrorCase{"local t = {\n1,", "test:2: unexpected symbol near '<eof>'"},
        ErrorCase{"local t = {\n1", "test:2: '}' expected (to close '{' at line 1) near '<eof>'"},
        ErrorCase{"f() = 1", "test:1: unexpected symbol near '='"},
        ErrorCase{"(x) = 1", "test:1: syntax error near '='"},
        ErrorCase{"x, f() = 1, 2", "test:1: syntax error near '='"},
        ErrorCase{"return return", "test:1: unexpected symbol near 'return'"},
        ErrorCase{"return 1 x = 2", "test:1: '<eof>' expected near 'x'"},
        ErrorCase{"a.b:c = 1", "test:1: function arguments expected near '='"},
        ErrorCase{"local t = {a = }", "test:1: unexpected symbol near '}'"},
        ErrorCase{"local 1", "test:1: '<name>' expected near '1'"},
        ErrorCase{"f(", "test:1: unexpected symbol near '<eof>'"},
        ErrorCase{"a, b", "test:1: '=' expected near '<eof>'"},
        ErrorCase{"x = function() end end", "test:1: '<eof>' expected near 'end'"},
        ErrorCase{"for i = 1 do end", "test:1: ',' expected near 'do'"},
        ErrorCase{"for a, b = 1, 2 do end", "test:1: 'in' expected near '='"}));

// Names("u", 3, " + ") gives "u0 + u1 + u2", and n = 0 gives an empty string. The numbers keep the
// names distinct, which the upvalue tests need because repeated uses of one name share a single
// upvalue.
std::string Names(const char* prefix, int n, const char* separator = ", ") {
    std::string s;
    for (int i = 0; i < n; i++) {
        if (i) s += separator;
        s += prefix;
        s += std::to_string(i);
    }
    return s;
}

TEST(ParserLimits, TwoHundredLocals) {
    ScriptState s;
    EXPECT_EQ(Load(s.L(), "local " + Names("a", 200)).status, 0);
    EXPECT_EQ(Load(s.L(), "local " + Names("a", 201)).error,
              "test:1: main function has more than 200 local variables");
    EXPECT_EQ(Load(s.L(), "\nlocal function f()\nlocal " + Names("a", 201) + "\nend").error,
              "test:4: function at line 2 has more than 200 local variables");
    // Parameters count as locals too.
    EXPECT_EQ(Load(s.L(), "function f(" + Names("p", 201) + ") end").error,
              "test:1: function at line 1 has more than 200 local variables");
}

TEST(ParserLimits, SeventyFiveUpvalues) {
    ScriptState s;
    auto program = [](int n) {
        return "local " + Names("u", n) + "\nlocal function f()\nreturn " + Names("u", n, " + ") +
               "\nend";
    };
    auto ok = Load(s.L(), program(75));
    ASSERT_EQ(ok.status, 0) << ok.error;
    // Stops the test before p[0] is read if f is not the only nested prototype.
    ASSERT_EQ(ok.proto->sizep, 1);
    EXPECT_EQ(ok.proto->p[0]->nups, 75);
    EXPECT_EQ(ok.proto->p[0]->sizeupvalues, 75);
    EXPECT_EQ(Load(s.L(), program(76)).error,
              "test:4: function at line 2 has more than 75 upvalues");
}

TEST(ParserLimits, UpvalueLimitNamesTheFunctionThatOverflows) {
    // The outer function passes 76 locals through to an inner one: the middle function is
    // the one that needs 76 upvalues.
    ScriptState s;
    std::string src = "local " + Names("u", 76) + "\nlocal function mid()\nreturn function()\nreturn " +
                      Names("u", 76, " + ") + "\nend\nend";
    EXPECT_EQ(Load(s.L(), src).error, "test:5: function at line 2 has more than 75 upvalues");
}

TEST(ParserLimits, SyntaxLevels) {
    ScriptState s;
    // parens(2) gives "x = ((1))", with one syntax level for each parenthesis. The counts 150 and
    // 250 lie well on either side of the limit of 200, so the exact boundary is not tested here.
    auto parens = [](int n) { return "x = " + std::string(n, '(') + "1" + std::string(n, ')'); };
    EXPECT_EQ(Load(s.L(), parens(150)).status, 0);
    EXPECT_EQ(Load(s.L(), parens(250)).error, "test:1: chunk has too many syntax levels");
    // Nested blocks draw on the same limit as nested expressions and give the same message.
    std::string blocks;
    for (int i = 0; i < 300; i++) blocks += "do ";
    for (int i = 0; i < 300; i++) blocks += "end ";
    EXPECT_EQ(Load(s.L(), blocks).error, "test:1: chunk has too many syntax levels");
    // The depth counter is balanced again after each load.
    EXPECT_EQ(Load(s.L(), parens(150)).status, 0);
}

TEST(ParserLimits, RegistersAndAssignmentTargets) {
    ScriptState s;
    // The called function and its 240 arguments need 241 registers at once, which fits into 250.
    // With 260 arguments it can't fit.
    EXPECT_EQ(Load(s.L(), "f(" + Names("a", 240) + ")").status, 0);
    // The 44 characters end one letter into the "near" part, so the token named there is not
    // checked.
    EXPECT_EQ(Load(s.L(), "f(" + Names("a", 260) + ")").error.substr(0, 44),
              "test:1: function or expression too complex n");
    // The targets are globals, so the limit on locals plays no part. Only a fragment of the
    // message is compared, which leaves the reported number open.
    auto r = Load(s.L(), Names("a", 250) + " = 1");
    EXPECT_NE(r.error.find("variables in assignment"), std::string::npos) << r.error;
    EXPECT_EQ(Load(s.L(), Names("a", 100) + " = 1").status, 0);
}

// "local function f" brings f into scope before its body is parsed, so the inner f is upvalue 0.
// In "local f = function" the local becomes active only after the expression, so the inner f is
// looked up as a global.
TEST(ParserNames, LocalFunctionSeesItselfButLocalAssignmentDoesNot) {
    ScriptState s;
    auto a = Load(s.L(), "local function f() return f end");
    ASSERT_EQ(a.status, 0) << a.error;
    EXPECT_EQ(a.proto->p[0]->nups, 1);
    EXPECT_EQ(FrontTest::Listing(a.proto->p[0])[0], "GETUPVAL 0 0");
    auto b = Load(s.L(), "local f = function() return f end");
    ASSERT_EQ(b.status, 0) << b.error;
    EXPECT_EQ(b.proto->p[0]->nups, 0);
    EXPECT_EQ(FrontTest::Listing(b.proto->p[0])[0], "GETGLOBAL 0 -1");
}

TEST(ParserNames, UpvaluesAreSharedAndChained) {
    ScriptState s;
    auto r = Load(s.L(), "local a, b\nlocal function f() return function() return a, b, a end end");
    ASSERT_EQ(r.status, 0) << r.error;
    const LuaPrototype* f = r.proto->p[0];
    const LuaPrototype* g = f->p[0];
    // The innermost function mentions a twice and b once. The second use of a must find the
    // existing upvalue, so the count is 2 and not 3.
    EXPECT_EQ(f->nups, 2);
    EXPECT_EQ(g->nups, 2);
    // f captures the locals (MOVE), g captures f's upvalues (GETUPVAL).
    auto outer = FrontTest::Listing(r.proto);
    auto inner = FrontTest::Listing(f);
    // Entry 0 creates the closure. The entries after it are not run as moves but tell, in upvalue
    // order, where each captured variable comes from: register 0 for a, register 1 for b.
    EXPECT_EQ(outer[1], "MOVE 0 0");
    EXPECT_EQ(outer[2], "MOVE 0 1");
    EXPECT_EQ(inner[1], "GETUPVAL 0 0");
    EXPECT_EQ(inner[2], "GETUPVAL 0 1");
    EXPECT_STREQ(LuaStringText(g->upvalues[0]), "a");
    EXPECT_STREQ(LuaStringText(g->upvalues[1]), "b");
}

// The closure stored in the global f still refers to x when the loop is left, so the break must
// close x's register before it jumps.
TEST(ParserNames, BreakOutOfCapturingBodyClosesUpvalues) {
    ScriptState s;
    auto r = Load(s.L(), "while true do local x = 1; f = function() return x end; break end");
    ASSERT_EQ(r.status, 0) << r.error;
    auto code = FrontTest::Listing(r.proto);
    auto jmp = std::find(code.begin(), code.end(), "CLOSE 0");
    // These two checks keep the iterator in range before the entry after CLOSE is read.
    ASSERT_NE(jmp, code.end());
    ASSERT_NE(jmp + 1, code.end());
    EXPECT_EQ((jmp + 1)->substr(0, 3), "JMP");
}

} // namespace
