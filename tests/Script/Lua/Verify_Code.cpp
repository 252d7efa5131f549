// Code verifier: prototype checks, operand modes, jump targets (SETLIST data words), test/jump
// pairing, open calls, CLOSURE pseudo-instructions, and the symbolic execution that names the
// instruction that last wrote a register.
#include <gtest/gtest.h>

#include "Script/Lua/LuaParser.h"
#include "tests/Script/Lua/Front_Util.h"

using FrontTest::ChunkBuilder;
using FrontTest::ConstSpec;
using FrontTest::Load;
using FrontTest::ProtoSpec;
using FrontTest::ScriptState;

namespace {

LuaInstruction ABC(int op, int a, int b, int c) { return LuaCreateABC(op, a, b, c); }
LuaInstruction AsBx(int op, int a, int sbx) { return LuaCreateAsBx(op, a, sbx); }
const LuaInstruction kReturn = ABC(OP_RETURN, 0, 1, 0);

struct VerifyCase {
    const char* what;
    ProtoSpec proto;
    bool passes;
};

ProtoSpec Code(std::vector<uint32_t> code, uint8_t maxStack = 2) {
    ProtoSpec p;
    p.code = std::move(code);
    p.maxStack = maxStack;
    return p;
}

ProtoSpec WithClosure(uint32_t pseudo) {
    ProtoSpec child;
    child.nups = 1;
    ProtoSpec p = Code({LuaCreateABx(OP_CLOSURE, 0, 0), pseudo, kReturn});
    p.nups = 1;
    p.p = {child};
    return p;
}

std::vector<VerifyCase> Cases() {
    std::vector<VerifyCase> c;
    c.push_back({"plain return", Code({kReturn}), true});
    c.push_back({"last is not RETURN", Code({ABC(OP_MOVE, 0, 1, 0)}), false});
    c.push_back({"empty code", Code({}), false});
    c.push_back({"250 registers", Code({kReturn}, 250), true});
    c.push_back({"251 registers", Code({kReturn}, 251), false});
    c.push_back({"word 0 is a NOP", Code({0, kReturn}, 1), true});
    c.push_back({"NOP 8 with registers", Code({ABC(OP_NOP8, 1, 1, 0), kReturn}), true});
    c.push_back({"NOP with C set", Code({ABC(OP_NOP41, 0, 0, 1), kReturn}), false});
    c.push_back({"code 45", Code({45u, kReturn}), false});
    c.push_back({"code 63", Code({63u, kReturn}), false});
    c.push_back({"A outside the frame", Code({ABC(OP_MOVE, 2, 0, 0), kReturn}), false});
    c.push_back({"B outside the frame", Code({ABC(OP_MOVE, 0, 2, 0), kReturn}), false});
    c.push_back({"missing constant", Code({LuaCreateABx(OP_LOADK, 0, 0), kReturn}), false});
    c.push_back({"RK constant missing", Code({ABC(OP_ADD, 0, LuaRKAsK(0), 0), kReturn}), false});
    {
        ProtoSpec p = Code({LuaCreateABx(OP_GETGLOBAL, 0, 0), kReturn});
        p.k = {ConstSpec{3, 1.0f}};
        c.push_back({"global name not a string", p, false});
        p.k = {ConstSpec{4, 0, 0, "name"}};
        c.push_back({"global name a string", p, true});
    }
    c.push_back({"jump in range", Code({AsBx(OP_JMP, 0, 0), kReturn}), true});
    c.push_back({"jump past the end", Code({AsBx(OP_JMP, 0, 1), kReturn}), false});
    c.push_back({"jump before the start", Code({AsBx(OP_JMP, 0, -2), kReturn}), false});
    // pc0 jumps onto the data word at pc2 of the SETLIST at pc1.
    c.push_back({"jump onto SETLIST data",
                 Code({AsBx(OP_JMP, 0, 1), ABC(OP_SETLIST, 0, 0, 0), 5u, kReturn}), false});
    // Two SETLIST-with-C=0 words before the target: an instruction and its data.
    c.push_back({"jump after SETLIST data",
                 Code({AsBx(OP_JMP, 0, 2), ABC(OP_SETLIST, 0, 0, 0), ABC(OP_SETLIST, 0, 0, 0), kReturn}),
                 true});
    c.push_back({"test followed by JMP", Code({ABC(OP_TEST, 0, 0, 1), AsBx(OP_JMP, 0, 0), kReturn}), true});
    c.push_back({"test not followed by JMP",
                 Code({ABC(OP_TEST, 0, 0, 1), ABC(OP_MOVE, 0, 0, 0), kReturn}), false});
    c.push_back({"open call then RETURN B=0",
                 Code({ABC(OP_CALL, 0, 1, 0), ABC(OP_RETURN, 0, 0, 0), kReturn}), true});
    c.push_back({"open call then CALL B=0",
                 Code({ABC(OP_CALL, 0, 1, 0), ABC(OP_CALL, 0, 0, 1), kReturn}), true});
    c.push_back({"open call then MOVE",
                 Code({ABC(OP_CALL, 0, 1, 0), ABC(OP_MOVE, 0, 0, 0), kReturn}), false});
    c.push_back({"open call then RETURN B=1",
                 Code({ABC(OP_CALL, 0, 1, 0), ABC(OP_RETURN, 0, 1, 0), kReturn}), false});
    c.push_back({"call arguments beyond the frame", Code({ABC(OP_CALL, 0, 3, 1), kReturn}), false});
    c.push_back({"CONCAT with B = C", Code({ABC(OP_CONCAT, 0, 1, 1), kReturn}), false});
    c.push_back({"upvalue index beyond nups", Code({ABC(OP_GETUPVAL, 0, 0, 0), kReturn}), false});
    c.push_back({"closure with MOVE", WithClosure(ABC(OP_MOVE, 0, 0, 0)), true});
    c.push_back({"closure with GETUPVAL", WithClosure(ABC(OP_GETUPVAL, 0, 0, 0)), true});
    c.push_back({"closure with LOADNIL", WithClosure(ABC(OP_LOADNIL, 0, 0, 0)), false});
    c.push_back({"closure index beyond nested", Code({LuaCreateABx(OP_CLOSURE, 0, 0), kReturn}), false});
    {
        ProtoSpec p = Code({ABC(OP_VARARG, 0, 2, 0), kReturn});
        p.vararg = 2;
        c.push_back({"vararg in vararg function", p, true});
        p.vararg = 0;
        c.push_back({"vararg in fixed function", p, false});
        p.vararg = 7;
        c.push_back({"vararg with arg table", p, false});
        p.vararg = 4;
        c.push_back({"needs arg without has arg", p, false});
    }
    {
        ProtoSpec p = Code({kReturn});
        p.params = 3;
        c.push_back({"more parameters than registers", p, false});
        p = Code({kReturn});
        p.lines = {1, 2};
        c.push_back({"line info of the wrong size", p, false});
        p = Code({kReturn});
        p.upvalueNames = {"u"};
        c.push_back({"more upvalue names than upvalues", p, false});
    }
    c.push_back({"FORLOOP needs A+3", Code({AsBx(OP_FORLOOP, 0, 0), kReturn}, 3), false});
    c.push_back({"FORLOOP with A+3", Code({AsBx(OP_FORLOOP, 0, 0), kReturn}, 4), true});
    c.push_back({"TFORLOOP with C 0",
                 Code({ABC(OP_TFORLOOP, 0, 0, 0), AsBx(OP_JMP, 0, 0), kReturn}, 8), false});
    c.push_back({"LOADBOOL skipping onto SETLIST data",
                 Code({ABC(OP_LOADBOOL, 0, 1, 1), ABC(OP_SETLIST, 0, 0, 0), 1u, kReturn}), false});
    c.push_back({"SETLIST data word at the end",
                 Code({ABC(OP_SETLIST, 0, 0, 0), kReturn}), false});
    return c;
}

TEST(Verifier, AcceptsAndRefuses) {
    for (const VerifyCase& c : Cases()) {
        ScriptState s;
        auto r = Load(s.L(), ChunkBuilder().Build(c.proto), "=v");
        if (c.passes) {
            EXPECT_EQ(r.status, 0) << c.what << ": " << r.error;
            if (r.proto) {
                EXPECT_TRUE(LuaCheckCode(r.proto)) << c.what;
            }
        } else {
            EXPECT_EQ(r.error, "v: bad code in precompiled chunk") << c.what;
        }
    }
}

TEST(Verifier, EveryCompiledFunctionPasses) {
    ScriptState s;
    auto r = Load(s.L(),
                  "local t = {1, 2, f(), ...}\n"
                  "for i = 1, 10 do if t[i] and i % 2 == 0 or not t then break end end\n"
                  "for k, v in pairs(t) do t[k] = v .. k end\n"
                  "local function g(a, ...) return g(...) end\n"
                  "repeat local x = function() return t end until x\n"
                  "return select('#', ...), g, t");
    ASSERT_EQ(r.status, 0) << r.error;
    std::vector<const LuaPrototype*> all{r.proto};
    for (size_t i = 0; i < all.size(); i++)
        for (int j = 0; j < all[i]->sizep; j++) all.push_back(all[i]->p[j]);
    for (const LuaPrototype* f : all) EXPECT_TRUE(LuaCheckCode(f));
}

TEST(Verifier, SymbolicExecutionFindsTheLastWriter) {
    ScriptState s;
    // 0 GETGLOBAL 0 x; 1 GETTABLE 0 0 "y"; 2 LOADK 1 1; 3 RETURN
    auto r = Load(s.L(), "local t = x.y local u = 1");
    ASSERT_EQ(r.status, 0) << r.error;
    const LuaPrototype* f = r.proto;
    EXPECT_EQ(LuaGetOp(LuaSymbolicExecute(f, 1, 0)), OP_GETGLOBAL);
    EXPECT_EQ(LuaGetOp(LuaSymbolicExecute(f, 2, 0)), OP_GETTABLE);
    EXPECT_EQ(LuaGetOp(LuaSymbolicExecute(f, 3, 1)), OP_LOADK);
    // A register nothing wrote yet: the final RETURN stands for "none".
    EXPECT_EQ(LuaGetOp(LuaSymbolicExecute(f, 1, 1)), OP_RETURN);

    // A NOP counts as the writer of its A register.
    ProtoSpec p = Code({LuaCreateABx(OP_LOADK, 0, 0), ABC(OP_NOP13, 0, 0, 0), kReturn});
    p.k = {ConstSpec{3, 1.0f}};
    auto n = Load(s.L(), ChunkBuilder().Build(p), "=n");
    ASSERT_EQ(n.status, 0) << n.error;
    EXPECT_EQ(LuaGetOp(LuaSymbolicExecute(n.proto, 2, 0)), OP_NOP13);
}

TEST(Verifier, SymbolicExecutionFollowsForwardJumps) {
    ScriptState s;
    // if a then x = 1 end: the write inside the skipped branch is not the last writer at the end.
    auto r = Load(s.L(), "local a, b = ... if a then b = 1 end local c = b");
    ASSERT_EQ(r.status, 0) << r.error;
    // VARARG 0 3; TEST 0 0 0; JMP 1; LOADK 1 -1; MOVE 2 1; RETURN 0 1
    ASSERT_EQ(LuaGetOp(r.proto->code[3]), OP_LOADK);
    int lastpc = r.proto->sizecode - 1;
    EXPECT_EQ(LuaGetOp(LuaSymbolicExecute(r.proto, lastpc, 2)), OP_MOVE);
    // The jump over the LOADK is followed, so LOADK is not taken as b's writer.
    EXPECT_NE(LuaGetOp(LuaSymbolicExecute(r.proto, lastpc, 1)), OP_LOADK);
    // Without a register to track, the walk checks every instruction.
    EXPECT_EQ(LuaGetOp(LuaSymbolicExecute(r.proto, r.proto->sizecode, kLuaNoReg)), OP_RETURN);
}

} // namespace

// A vararg function may use every register for parameters (the verifier allows numparams up to
// maxstacksize). Called with no arguments its missing parameters are pushed as nil and all of
// them copied above, so its frame reaches twice as far as a plain one: the call must make that
// room first (under the address sanitizer a short stack shows as a write past its block).
TEST(Verifier, AVarargFunctionWithEveryRegisterAParameterRunsInItsStack) {
    for (uint8_t params : {uint8_t(8), uint8_t(120), uint8_t(249)}) {
        for (uint8_t vararg : {uint8_t(2), uint8_t(7)}) { // plain "...", and the old "arg" table
            SCOPED_TRACE(testing::Message() << int(params) << " parameters, vararg flags " << int(vararg));
            ProtoSpec child = Code({ABC(OP_RETURN, params - 1, 2, 0)}, params + (vararg & 1 ? 1 : 0));
            child.params = params;
            child.vararg = vararg;
            ProtoSpec main = Code({LuaCreateABx(OP_CLOSURE, 0, 0), ABC(OP_CALL, 0, 1, 2), ABC(OP_RETURN, 0, 2, 0)});
            main.p = {child};
            ScriptState s;
            auto r = Load(s.L(), ChunkBuilder().Build(main), "=varargs");
            ASSERT_EQ(r.status, 0) << r.error;
            ASSERT_EQ(lua_pcall(s.L(), 0, 1, 0), 0) << lua_tostring(s.L(), -1);
            EXPECT_TRUE(lua_isnil(s.L(), -1)) << "the last parameter was not given";
        }
    }
}
