// Code generator: exact instruction listings for the constructs whose translation matters
// (constant folding, nil merging, concatenation chains, conditions, tail calls, constructors,
// constant limits and sharing).
#include <gtest/gtest.h>

#include "tests/Script/Lua/Front_Util.h"

using FrontTest::Listing;
using FrontTest::Load;
using FrontTest::ScriptState;

namespace {

// Compiles short scripts and checks the resulting prototypes without running them. The
// parameterized suite pairs a source with the expected text of its main function's instructions;
// the separate tests after it read the prototype directly, for instance its constants, line
// numbers, local names and vararg flags. The source pointer is not owned here: it is a literal in
// the suite, but heap memory when it comes from ManyItems.
struct ListingCase {
    const char* source;
    std::vector<std::string> expected;
};

class CodeListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(CodeListing, MatchesExpectedInstructions) {
    ScriptState s;
    auto r = Load(s.L(), GetParam().source);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(Listing(r.proto), GetParam().expected) << GetParam().source;
}

// Outside jumps, a negative operand -n stands for constant n - 1. A jump counts from the following
// instruction: in "while nil do end", JMP 1 at 0 goes to the RETURN at 2, and JMP -2 at 1 goes
// back to 0. For calls, the second operand is the argument count plus one and the third the result
// count plus one, with 0 meaning up to the top of the stack; CALL 0 2 4 passes one argument and
// keeps three results. The closing RETURN 0 1 returns nothing.
INSTANTIATE_TEST_SUITE_P(
    Front, CodeListing,
    ::testing::Values(
        // 2 ^ 3 * 4 folds to one constant.
        ListingCase{"local a = 2 ^ 3 * 4", {"LOADK 0 -1", "RETURN 0 1"}},
        // Division by zero is never folded; the second operand's constant comes first.
        ListingCase{"local a, b = 1/0, 0/0", {"DIV 0 -2 -1", "DIV 1 -1 -1", "RETURN 0 1"}},
        ListingCase{"local t = { [1] = 2, 3 }",
                    {"NEWTABLE 0 1 1", "SETTABLE 0 -1 -2", "LOADK 1 -3", "SETLIST 0 1 1",
                     "RETURN 0 1"}},
        // Fresh registers of a new function are already nil.
        ListingCase{"local a, b, c", {"RETURN 0 1"}},
        ListingCase{"local x = 1 local a, b", {"LOADK 0 -1", "LOADNIL 1 2", "RETURN 0 1"}},
        ListingCase{"local a local b local c", {"RETURN 0 1"}},
        ListingCase{"local x = 1 local a local b", {"LOADK 0 -1", "LOADNIL 1 2", "RETURN 0 1"}},
        ListingCase{"x = a .. b .. c",
                    {"GETGLOBAL 0 -2", "GETGLOBAL 1 -3", "GETGLOBAL 2 -4", "CONCAT 0 0 2",
                     "SETGLOBAL 0 -1", "RETURN 0 1"}},
        // "not" is folded into the test.
        ListingCase{"if not x then y = 1 end",
                    {"GETGLOBAL 0 -1", "TEST 0 0 1", "JMP 2", "LOADK 0 -3", "SETGLOBAL 0 -2",
                     "RETURN 0 1"}},
        ListingCase{"return f(x)",
                    {"GETGLOBAL 0 -1", "GETGLOBAL 1 -2", "TAILCALL 0 2 0", "RETURN 0 0",
                     "RETURN 0 1"}},
        ListingCase{"return (f(x))",
                    {"GETGLOBAL 0 -1", "GETGLOBAL 1 -2", "CALL 0 2 2", "RETURN 0 2",
                     "RETURN 0 1"}},
        // A constant false condition is one unconditional jump past the loop (the stock 5.1.5
        // compiler loads and tests the false instead).
        ListingCase{"while nil do end", {"JMP 1", "JMP -2", "RETURN 0 1"}},
        ListingCase{"if false then x() end", {"JMP 2", "GETGLOBAL 0 -1", "CALL 0 1 1", "RETURN 0 1"}},
        // 0 and -0 share one constant.
        ListingCase{"local a = 0 local b = -0", {"LOADK 0 -1", "LOADK 1 -1", "RETURN 0 1"}},
        // The indexed target keeps the old value of a.
        ListingCase{"local a; a.b, a = 1, 2",
                    {"MOVE 1 0", "LOADK 2 -2", "LOADK 0 -3", "SETTABLE 1 -1 2", "RETURN 0 1"}},
        // Short-circuit values: a TESTSET carries the value, no boolean loads needed.
        ListingCase{"local a, b; local c = a and b",
                    {"TESTSET 2 0 0", "JMP 1", "MOVE 2 1", "RETURN 0 1"}},
        ListingCase{"local a, b; local c = a or b",
                    {"TESTSET 2 0 1", "JMP 1", "MOVE 2 1", "RETURN 0 1"}},
        // A comparison as a value needs both boolean loads.
        ListingCase{"local a, b; local c = a < b",
                    {"LT 1 0 1", "JMP 1", "LOADBOOL 2 0 1", "LOADBOOL 2 1 0", "RETURN 0 1"}},
        ListingCase{"local a = -(2)", {"LOADK 0 -1", "RETURN 0 1"}},
        ListingCase{"local a = #x", {"GETGLOBAL 0 -1", "LEN 0 0", "RETURN 0 1"}},
        ListingCase{"local a = 7 % 0", {"MOD 0 -2 -1", "RETURN 0 1"}},
        ListingCase{"local a = 5.5 % 2", {"LOADK 0 -1", "RETURN 0 1"}},
        ListingCase{"f{...}",
                    {"GETGLOBAL 0 -1", "NEWTABLE 1 0 0", "VARARG 2 0", "SETLIST 1 0 1",
                     "CALL 0 2 1", "RETURN 0 1"}},
        ListingCase{"local t = {f()}",
                    {"NEWTABLE 0 0 0", "GETGLOBAL 1 -1", "CALL 1 1 0", "SETLIST 0 0 1",
                     "RETURN 0 1"}},
        ListingCase{"local t = {f(), 1}",
                    {"NEWTABLE 0 2 0", "GETGLOBAL 1 -1", "CALL 1 1 2", "LOADK 2 -2",
                     "SETLIST 0 2 1", "RETURN 0 1"}},
        ListingCase{"local o; o:m(1)",
                    {"SELF 1 0 -1", "LOADK 3 -2", "CALL 1 3 1", "RETURN 0 1"}},
        ListingCase{"for k, v in pairs(t) do end",
                    {"GETGLOBAL 0 -1", "GETGLOBAL 1 -2", "CALL 0 2 4", "JMP 0",
                     "TFORLOOP 0 2", "JMP -2", "RETURN 0 1"}},
        ListingCase{"local a = 1 repeat local b = a until b",
                    {"LOADK 0 -1", "MOVE 1 0", "TEST 1 0 0", "JMP -3", "RETURN 0 1"}}));

// The text is copied with strdup because src is destroyed on return; the caller has to free it.
// The trailing comma after 120 is valid Lua and adds no item.
ListingCase ManyItems() {
    std::string src = "local t = {";
    for (int i = 1; i <= 120; i++) src += std::to_string(i) + ",";
    src += "}";
    return {strdup(src.c_str()), {}};
}

TEST(CodeGenerator, ConstructorOf120ItemsStoresThreeBlocks) {
    ScriptState s;
    auto c = ManyItems();
    auto r = Load(s.L(), c.source);
    // Freed before the ASSERT, which leaves the test on failure and would otherwise leak the copy.
    // c.source must not be used after this.
    free(const_cast<char*>(c.source));
    ASSERT_EQ(r.status, 0) << r.error;
    std::vector<std::string> setlists;
    for (const auto& line : Listing(r.proto))
        if (line.rfind("SETLIST", 0) == 0) setlists.push_back(line);
    // Items are stored 50 at a time, and the last operand is the block number counted from 1: 50 +
    // 50 + 20 = 120, so block 3 fills indices 101 to 120.
    EXPECT_EQ(setlists, (std::vector<std::string>{"SETLIST 0 50 1", "SETLIST 0 50 2",
                                                   "SETLIST 0 20 3"}));
    // NEWTABLE's size hint is the floating-point byte of 120.
    EXPECT_EQ(LuaGetB(r.proto->code[0]), LuaIntToFloatByte(120));
    // 120 is 15 * 8 and fits the format's 4 significant bits exactly. A size such as 121 would be
    // rounded up to 128 and would not come back unchanged.
    EXPECT_EQ(LuaFloatByteToInt(LuaGetB(r.proto->code[0])), 120);
}

TEST(CodeGenerator, OnlyTheFirst256ConstantsAreUsedAsOperands) {
    ScriptState s;
    std::string src = "local x\n";
    // Each numeral is different, so none is shared and the constant added in step i has index i.
    for (int i = 0; i < 300; i++) src += "x = x + " + std::to_string(i + 1000) + "\n";
    auto r = Load(s.L(), src);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.proto->sizek, 300);
    int rkAdds = 0, registerAdds = 0, loads = 0;
    for (int pc = 0; pc < r.proto->sizecode; pc++) {
        LuaInstruction i = r.proto->code[pc];
        if (LuaGetOp(i) == OP_ADD) {
            // An operand has 9 bits, one of which marks a constant, leaving indices 0 to 255.
            // Later constants need a LOADK into a register first, and ADD then reads that
            // register, which gives 300 - 256 = 44 of each.
            if (LuaIsK(LuaGetC(i))) {
                EXPECT_LE(LuaIndexK(LuaGetC(i)), 255);
                rkAdds++;
            } else {
                registerAdds++;
            }
        }
        if (LuaGetOp(i) == OP_LOADK) {
            EXPECT_GT(LuaGetBx(i), 255);
            loads++;
        }
    }
    EXPECT_EQ(rkAdds, 256);
    EXPECT_EQ(registerAdds, 44);
    EXPECT_EQ(loads, 44);
}

TEST(CodeGenerator, FoldingUsesSinglePrecision) {
    ScriptState s;
    // 0.1 + 0.2 in floats is 0.3 rounded from single operands; 16777216 + 1 stays 16777216.
    auto r = Load(s.L(), "local a, b = 0.1 + 0.2, 16777216 + 1");
    ASSERT_EQ(r.status, 0) << r.error;
    // Two constants for four numerals show that both sums were folded and that no operand was left
    // in the table.
    ASSERT_EQ(r.proto->sizek, 2);
    EXPECT_EQ(r.proto->k[0].Number(), 0.1f + 0.2f);
    EXPECT_EQ(r.proto->k[1].Number(), 16777216.0f);
}

TEST(CodeGenerator, NumeralsBecomeFloats) {
    struct Case {
        const char* text;
        float value;
    };
    // Some of these are not exact in single precision: 16777217 and 0xffffffff round to the
    // neighbouring powers of two, 2^24 and 2^32, and 1e40 is beyond the float range and becomes
    // infinity.
    const Case cases[] = {
        {"0x10", 16.0f}, {"16777217", 16777216.0f}, {"1e40", INFINITY}, {".5", 0.5f},
        {"3.", 3.0f},    {"0.1", 0.1f},             {"1E2", 100.0f},    {"0xffffffff", 4294967296.0f},
    };
    for (const Case& c : cases) {
        ScriptState s;
        auto r = Load(s.L(), std::string("local a = ") + c.text);
        ASSERT_EQ(r.status, 0) << c.text << ": " << r.error;
        ASSERT_EQ(r.proto->sizek, 1) << c.text;
        EXPECT_EQ(r.proto->k[0].Number(), c.value) << c.text;
    }
}

TEST(CodeGenerator, LoopControlLocalsHaveTheirDebugNames) {
    ScriptState s;
    auto r = Load(s.L(), "for i = 1, 2 do end for k, v in next, {} do end");
    ASSERT_EQ(r.status, 0) << r.error;
    std::vector<std::string> names;
    // Records stay in the table after their scope ends, so both loops appear in declaration order.
    // Each loop puts three hidden locals before the named ones, and the step has one even when the
    // source leaves it out.
    for (int i = 0; i < r.proto->sizelocvars; i++)
        names.push_back(LuaStringText(r.proto->locvars[i].varname));
    EXPECT_EQ(names, (std::vector<std::string>{"(for index)", "(for limit)", "(for step)", "i",
                                               "(for generator)", "(for state)", "(for control)",
                                               "k", "v"}));
}

TEST(CodeGenerator, LineInfoFollowsTheSource) {
    ScriptState s;
    auto r = Load(s.L(), "local a = 1\n\nlocal b = 2\nfunction f()\nend");
    ASSERT_EQ(r.status, 0) << r.error;
    // lineinfo runs parallel to code, so an instruction's index finds its line: 0 and 1 are the
    // two LOADKs, 2 is CLOSURE and 3 is SETGLOBAL.
    ASSERT_EQ(r.proto->sizelineinfo, r.proto->sizecode);
    EXPECT_EQ(r.proto->lineinfo[0], 1);
    EXPECT_EQ(r.proto->lineinfo[1], 3);
    // CLOSURE and SETGLOBAL of a function statement carry the line of "function".
    EXPECT_EQ(r.proto->lineinfo[3], 4);
    ASSERT_EQ(r.proto->sizep, 1);
    EXPECT_EQ(r.proto->p[0]->linedefined, 4);
    EXPECT_EQ(r.proto->p[0]->lastlinedefined, 5);
}

TEST(CodeGenerator, VarargFlags) {
    ScriptState s;
    auto r = Load(s.L(), "local f = function(...) return ... end local g = function(...) end");
    ASSERT_EQ(r.status, 0) << r.error;
    // The value is a set of bits: 1 for a hidden arg local, 2 for vararg and 4 for an arg table to
    // be built. The main chunk has only the 2; using "..." in a function clears the 4, giving 3
    // rather than 7.
    EXPECT_EQ(r.proto->is_vararg, 2);
    ASSERT_EQ(r.proto->sizep, 2);
    EXPECT_EQ(r.proto->p[0]->is_vararg, 3); // "..." used: no arg table needed
    EXPECT_EQ(r.proto->p[1]->is_vararg, 7); // compatibility arg table built
    EXPECT_EQ(r.proto->p[1]->numparams, 0);
}

} // namespace
