// A precompiled chunk holding the seven empty codes between ordinary instructions loads, passes
// the verifier, runs them as no-ops and a count hook of 1 still sees each of them.
#include <gtest/gtest.h>

#include "tests/Script/Lua/Front_Util.h"

using FrontTest::ChunkBuilder;
using FrontTest::ConstSpec;
using FrontTest::Load;
using FrontTest::ProtoSpec;
using FrontTest::ScriptState;

namespace {

// Runs one hand-assembled program twice, without and with the empty codes, and compares the
// results and the number of count hook calls. NopProgram builds the instructions, RunCounted loads
// and calls them, and the hook reports through this global counter, which is reset before each
// call.
int gHookCalls = 0;

void CountHook(lua_State*, lua_Debug*) { gHookCalls++; }

// Computes 40 + 2 from two constants; with withNops set, seven empty codes are mixed in while the
// other instructions keep their order.
ProtoSpec NopProgram(bool withNops) {
    ProtoSpec p;
    p.maxStack = 2;
    p.k = {ConstSpec{3, 40.0f}, ConstSpec{3, 2.0f}};
    p.code.clear();
    auto nop = [&](int op) {
        if (withNops) p.code.push_back(LuaCreateABC(op, 1, 0, 0));
    };
    p.code.push_back(LuaCreateABx(OP_LOADK, 0, 0));
    nop(OP_NOP0);
    nop(OP_NOP8);
    p.code.push_back(LuaCreateABx(OP_LOADK, 1, 1));
    nop(OP_NOP13);
    nop(OP_NOP15);
    p.code.push_back(LuaCreateABC(OP_ADD, 0, 0, 1));
    nop(OP_NOP26);
    nop(OP_NOP35);
    nop(OP_NOP41);
    p.code.push_back(LuaCreateABC(OP_RETURN, 0, 2, 0));
    p.code.push_back(LuaCreateABC(OP_RETURN, 0, 1, 0));
    return p;
}

int RunCounted(const ProtoSpec& spec, double* result) {
    ScriptState s;
    auto r = Load(s.L(), ChunkBuilder().Build(spec), "=nops");
    EXPECT_EQ(r.status, 0) << r.error;
    if (r.status != 0) return -1;
    gHookCalls = 0;
    // The hook goes in after loading, so that only instructions of the call are counted.
    lua_sethook(s.L(), CountHook, LUA_MASKCOUNT, 1);
    EXPECT_EQ(lua_pcall(s.L(), 0, 1, 0), 0);
    lua_sethook(s.L(), nullptr, 0, 0);
    *result = lua_tonumber(s.L(), -1);
    return gHookCalls;
}

TEST(ChunkNops, EmptyCodesRunAsNoOpsAndCountForHooks) {
    double plain = 0, padded = 0;
    int plainCount = RunCounted(NopProgram(false), &plain);
    int paddedCount = RunCounted(NopProgram(true), &padded);
    EXPECT_EQ(plain, 42.0);
    EXPECT_EQ(padded, 42.0);
    EXPECT_EQ(paddedCount - plainCount, 7);
}

} // namespace
