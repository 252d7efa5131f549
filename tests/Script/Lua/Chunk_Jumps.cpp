// Comparisons and tests with the JMP after them, built word by word: every operand form (two
// registers, a register and a constant on either side), both truth senses, equal values, NaN,
// strings, errors, and jumps forward and backward at the 16-bit reach boundary and beyond it.
// Each chunk is run and its result checked against the instruction's meaning, and dumping the
// loaded chunk gives back exactly the bytes it was built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/Script/Lua/Front_Util.h"

using FrontTest::ChunkBuilder;
using FrontTest::ConstSpec;
using FrontTest::Load;
using FrontTest::ProtoSpec;
using FrontTest::ScriptState;

namespace {

// Constants shared by every built chunk.
enum : int { kZero, kOne, kTwo, kNaN, kA, kB, kSeven, kTrue, kFalse, kNil, kConstCount };
std::vector<ConstSpec> Constants() {
    return {ConstSpec{3, 0.0f},      ConstSpec{3, 1.0f},  ConstSpec{3, 2.0f}, ConstSpec{3, std::nanf("")},
            ConstSpec{4, 0, 0, "a"}, ConstSpec{4, 0, 0, "b"}, ConstSpec{3, 7.0f}, ConstSpec{1, 0, 1},
            ConstSpec{1, 0, 0},      ConstSpec{0}};
}
int K(int index) { return LuaRKAsK(index); }

struct JumpCase {
    const char* name;
    int left, right;            // constants loaded into R0 and R1 first
    LuaInstruction instruction; // the comparison or test, on R0/R1 or constants
    bool jumps;                 // what the instruction means for these values
    bool copies = false;        // TESTSET: R3 receives R0 when it jumps
};

// LT/LE/EQ A B C: jump when (B op C) == A. TEST A C: jump when R(A) is true and C = 1, or false
// and C = 0 (any other C always jumps). TESTSET A B C: the same on R(B), copying it into R(A).
const JumpCase kCases[] = {
    {"EQ registers equal", kOne, kOne, LuaCreateABC(OP_EQ, 1, 0, 1), true},
    {"EQ registers differ", kOne, kTwo, LuaCreateABC(OP_EQ, 1, 0, 1), false},
    {"EQ registers differ, jump when not", kOne, kTwo, LuaCreateABC(OP_EQ, 0, 0, 1), true},
    {"EQ registers NaN", kNaN, kNaN, LuaCreateABC(OP_EQ, 1, 0, 1), false},
    {"EQ registers NaN, jump when not", kNaN, kNaN, LuaCreateABC(OP_EQ, 0, 0, 1), true},
    {"EQ registers of two types", kOne, kA, LuaCreateABC(OP_EQ, 1, 0, 1), false},
    {"EQ registers of two types, jump when not", kOne, kA, LuaCreateABC(OP_EQ, 0, 0, 1), true},
    {"EQ a condition above 1 counts as true", kOne, kOne, LuaCreateABC(OP_EQ, 3, 0, 1), true},
    {"EQ register and string constant", kA, kOne, LuaCreateABC(OP_EQ, 1, 0, K(kA)), true},
    {"EQ register and other string", kA, kOne, LuaCreateABC(OP_EQ, 1, 0, K(kB)), false},
    {"EQ register and true", kTrue, kOne, LuaCreateABC(OP_EQ, 1, 0, K(kTrue)), true},
    {"EQ register and false, jump when not", kTrue, kOne, LuaCreateABC(OP_EQ, 0, 0, K(kFalse)), true},
    {"EQ register and nil", kNil, kOne, LuaCreateABC(OP_EQ, 1, 0, K(kNil)), true},
    {"EQ register and number constant", kSeven, kOne, LuaCreateABC(OP_EQ, 1, 0, K(kSeven)), true},
    {"EQ register and number constant differ", kTwo, kOne, LuaCreateABC(OP_EQ, 1, 0, K(kSeven)), false},
    {"EQ string register and number constant", kA, kOne, LuaCreateABC(OP_EQ, 0, 0, K(kSeven)), true},
    {"EQ register and NaN constant", kNaN, kOne, LuaCreateABC(OP_EQ, 1, 0, K(kNaN)), false},
    {"EQ constant and register", kOne, kOne, LuaCreateABC(OP_EQ, 1, K(kOne), 0), true},
    {"EQ two constants", kOne, kOne, LuaCreateABC(OP_EQ, 0, K(kOne), K(kTwo)), true},
    {"LT registers holds", kOne, kTwo, LuaCreateABC(OP_LT, 1, 0, 1), true},
    {"LT registers holds, jump when not", kOne, kTwo, LuaCreateABC(OP_LT, 0, 0, 1), false},
    {"LT registers equal", kTwo, kTwo, LuaCreateABC(OP_LT, 1, 0, 1), false},
    {"LT registers NaN, jump when not", kNaN, kOne, LuaCreateABC(OP_LT, 0, 0, 1), true},
    {"LT registers NaN on the right", kOne, kNaN, LuaCreateABC(OP_LT, 1, 0, 1), false},
    {"LT registers strings", kA, kB, LuaCreateABC(OP_LT, 1, 0, 1), true},
    {"LT registers strings reversed", kB, kA, LuaCreateABC(OP_LT, 1, 0, 1), false},
    {"LT register and number constant", kOne, kZero, LuaCreateABC(OP_LT, 1, 0, K(kTwo)), true},
    {"LT register and number constant fails", kSeven, kZero, LuaCreateABC(OP_LT, 1, 0, K(kTwo)), false},
    {"LT register and NaN constant, jump when not", kOne, kZero, LuaCreateABC(OP_LT, 0, 0, K(kNaN)), true},
    {"LT number constant and register", kSeven, kZero, LuaCreateABC(OP_LT, 1, K(kTwo), 0), true},
    {"LT number constant and register fails", kOne, kZero, LuaCreateABC(OP_LT, 1, K(kTwo), 0), false},
    {"LT number constant and NaN register", kNaN, kZero, LuaCreateABC(OP_LT, 0, K(kTwo), 0), true},
    {"LT string register and string constant", kA, kZero, LuaCreateABC(OP_LT, 1, 0, K(kB)), true},
    {"LT two constants", kOne, kOne, LuaCreateABC(OP_LT, 1, K(kOne), K(kTwo)), true},
    {"LE registers equal", kTwo, kTwo, LuaCreateABC(OP_LE, 1, 0, 1), true},
    {"LE registers greater", kSeven, kTwo, LuaCreateABC(OP_LE, 1, 0, 1), false},
    {"LE registers greater, jump when not", kSeven, kTwo, LuaCreateABC(OP_LE, 0, 0, 1), true},
    {"LE registers NaN", kNaN, kNaN, LuaCreateABC(OP_LE, 1, 0, 1), false},
    {"LE registers strings equal", kA, kA, LuaCreateABC(OP_LE, 1, 0, 1), true},
    {"LE register and number constant equal", kTwo, kZero, LuaCreateABC(OP_LE, 1, 0, K(kTwo)), true},
    {"LE register and number constant fails", kSeven, kZero, LuaCreateABC(OP_LE, 1, 0, K(kTwo)), false},
    {"LE number constant and register equal", kTwo, kZero, LuaCreateABC(OP_LE, 1, K(kTwo), 0), true},
    {"LE number constant and register fails", kOne, kZero, LuaCreateABC(OP_LE, 1, K(kTwo), 0), false},
    {"LE NaN register and number constant, jump when not", kNaN, kZero, LuaCreateABC(OP_LE, 0, 0, K(kTwo)), true},
    {"TEST true value, C 1", kOne, kZero, LuaCreateABC(OP_TEST, 0, 0, 1), true},
    {"TEST zero is true, C 1", kZero, kZero, LuaCreateABC(OP_TEST, 0, 0, 1), true},
    {"TEST false value, C 1", kFalse, kZero, LuaCreateABC(OP_TEST, 0, 0, 1), false},
    {"TEST nil, C 0", kNil, kZero, LuaCreateABC(OP_TEST, 0, 0, 0), true},
    {"TEST true value, C 0", kA, kZero, LuaCreateABC(OP_TEST, 0, 0, 0), false},
    {"TEST C 2 always jumps (true value)", kOne, kZero, LuaCreateABC(OP_TEST, 0, 0, 2), true},
    {"TEST C 2 always jumps (false value)", kFalse, kZero, LuaCreateABC(OP_TEST, 0, 0, 2), true},
    {"TESTSET true value, C 1", kSeven, kZero, LuaCreateABC(OP_TESTSET, 3, 0, 1), true, true},
    {"TESTSET false value, C 1", kFalse, kZero, LuaCreateABC(OP_TESTSET, 3, 0, 1), false, true},
    {"TESTSET nil, C 0", kNil, kZero, LuaCreateABC(OP_TESTSET, 3, 0, 0), true, true},
    {"TESTSET true value, C 0", kB, kZero, LuaCreateABC(OP_TESTSET, 3, 0, 0), false, true},
    {"TESTSET C 3 always jumps", kFalse, kZero, LuaCreateABC(OP_TESTSET, 3, 0, 3), true, true},
};

ProtoSpec Base(const JumpCase& c) {
    ProtoSpec p;
    p.maxStack = 5;
    p.k = Constants();
    p.code = {LuaCreateABx(OP_LOADK, 2, kZero), LuaCreateABx(OP_LOADK, 3, kOne), LuaCreateABx(OP_LOADK, 0, c.left),
              LuaCreateABx(OP_LOADK, 1, c.right)};
    return p;
}

void Finish(ProtoSpec* p) {
    p->code.push_back(LuaCreateABC(OP_RETURN, 2, 3, 0)); // R2 and R3
    p->code.push_back(LuaCreateABC(OP_RETURN, 0, 1, 0));
    p->lines.assign(p->code.size(), 1);
}

// The comparison jumps forward over `distance` additions of 1 to R2; returns R2 and R3.
ProtoSpec Forward(const JumpCase& c, int distance) {
    ProtoSpec p = Base(c);
    p.code.push_back(c.instruction);
    p.code.push_back(LuaCreateAsBx(OP_JMP, 0, distance));
    for (int i = 0; i < distance; i++) p.code.push_back(LuaCreateABC(OP_ADD, 2, 2, K(kOne)));
    Finish(&p);
    return p;
}

// The comparison sits after `distance` skipped words and jumps back to a word that sets R2 to 7.
ProtoSpec Backward(const JumpCase& c, int distance) {
    ProtoSpec p = Base(c);
    const int start = static_cast<int>(p.code.size());
    const int compare = start + 3 + distance;
    const int end = compare + 2;
    p.code.push_back(LuaCreateAsBx(OP_JMP, 0, compare - (start + 1)));       // over the landing pad
    p.code.push_back(LuaCreateABx(OP_LOADK, 2, kSeven));                    // the target
    p.code.push_back(LuaCreateAsBx(OP_JMP, 0, end - (start + 3)));          // then to the end
    for (int i = 0; i < distance; i++) p.code.push_back(LuaCreateABC(OP_ADD, 2, 2, K(kOne)));
    p.code.push_back(c.instruction);
    p.code.push_back(LuaCreateAsBx(OP_JMP, 0, (start + 1) - (compare + 2)));
    Finish(&p);
    return p;
}

struct Outcome {
    std::string error;
    double r2 = 0;
    std::string r3; // as text (numbers as integers), so copied values of any type show
};

Outcome RunChunk(const ProtoSpec& spec, std::string* dumped = nullptr) {
    ScriptState s;
    std::string chunk = ChunkBuilder().Build(spec);
    auto loaded = Load(s.L(), chunk, "=jumps");
    Outcome out;
    if (loaded.status != 0) {
        out.error = "load: " + loaded.error;
        return out;
    }
    if (dumped != nullptr) {
        dumped->clear();
        EXPECT_EQ(lua_dump(s.L(), FrontTest::AppendWriter, dumped), 0);
    }
    if (lua_pcall(s.L(), 0, 2, 0) != 0) {
        out.error = lua_tostring(s.L(), -1);
        return out;
    }
    out.r2 = lua_tonumber(s.L(), -2);
    switch (lua_type(s.L(), -1)) {
    case LUA_TNIL: out.r3 = "nil"; break;
    case LUA_TBOOLEAN: out.r3 = lua_toboolean(s.L(), -1) ? "true" : "false"; break;
    case LUA_TNUMBER: out.r3 = std::to_string(static_cast<int>(lua_tonumber(s.L(), -1))); break;
    case LUA_TSTRING: out.r3 = lua_tostring(s.L(), -1); break;
    default: out.r3 = "?"; break;
    }
    return out;
}

// What tostring gives for the constant loaded into R0.
std::string Text(int constant) {
    switch (constant) {
    case kZero: return "0";
    case kOne: return "1";
    case kTwo: return "2";
    case kSeven: return "7";
    case kA: return "a";
    case kB: return "b";
    case kTrue: return "true";
    case kFalse: return "false";
    case kNil: return "nil";
    default: return "?";
    }
}

TEST(ChunkJumps, EveryComparisonFormJumpsAsItsMeaningSaysAtEveryReach) {
    // Forward reaches: the word after the JMP is 1 past it, so a JMP of d reaches d + 1 words;
    // 32766 is the farthest that fits 16 bits, 32767 the nearest that does not.
    const int forward[] = {1, 3, 32766, 32767};
    // Backward: the reach is -(d + 3); d = 32765 reaches -32768, d = 32766 one word further.
    const int backward[] = {0, 4, 32765, 32766};
    for (const JumpCase& c : kCases) {
        std::string r3WhenJumped = c.copies ? Text(c.left) : "1";
        for (int d : forward) {
            Outcome o = RunChunk(Forward(c, d));
            ASSERT_EQ(o.error, "") << c.name << ", forward " << d;
            EXPECT_EQ(o.r2, c.jumps ? 0.0 : static_cast<double>(d)) << c.name << ", forward " << d;
            EXPECT_EQ(o.r3, c.jumps ? r3WhenJumped : "1") << c.name << ", forward " << d;
        }
        for (int d : backward) {
            Outcome o = RunChunk(Backward(c, d));
            ASSERT_EQ(o.error, "") << c.name << ", backward " << d;
            EXPECT_EQ(o.r2, c.jumps ? 7.0 : 0.0) << c.name << ", backward " << d;
            EXPECT_EQ(o.r3, c.jumps ? r3WhenJumped : "1") << c.name << ", backward " << d;
        }
    }
}

TEST(ChunkJumps, DumpingALoadedChunkGivesBackTheBytesItWasBuiltFrom) {
    for (const JumpCase& c : kCases) {
        for (const ProtoSpec& spec : {Forward(c, 2), Forward(c, 32767), Backward(c, 3)}) {
            std::string dumped;
            RunChunk(spec, &dumped);
            std::string built = ChunkBuilder().Build(spec);
            size_t at = std::mismatch(dumped.begin(), dumped.end(), built.begin(), built.end()).first - dumped.begin();
            EXPECT_TRUE(dumped == built) << c.name << ": first difference at byte " << at;
        }
    }
}

TEST(ChunkJumps, ComparisonErrorsNameTheLineOfTheComparison) {
    const struct {
        LuaInstruction instruction;
        int left, right;
        const char* error;
    } errors[] = {
        {LuaCreateABC(OP_LT, 1, 0, 1), kOne, kA, "built:1: attempt to compare number with string"},
        {LuaCreateABC(OP_LE, 0, 0, 1), kTrue, kTrue, "built:1: attempt to compare two boolean values"},
        {LuaCreateABC(OP_LT, 1, 0, K(kTwo)), kNil, kZero, "built:1: attempt to compare nil with number"},
        {LuaCreateABC(OP_LE, 0, K(kTwo), 0), kA, kZero, "built:1: attempt to compare number with string"},
        {LuaCreateABC(OP_LT, 0, 0, K(kB)), kOne, kZero, "built:1: attempt to compare number with string"},
    };
    for (const auto& e : errors) {
        JumpCase c{"error", e.left, e.right, e.instruction, false};
        EXPECT_EQ(RunChunk(Forward(c, 2)).error, e.error);
        EXPECT_EQ(RunChunk(Forward(c, 32767)).error, e.error);
    }
}

} // namespace
