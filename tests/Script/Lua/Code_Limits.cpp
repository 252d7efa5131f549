// Code generator limits met by large scripts: jumps longer than the sBx range and constant
// tables beyond 262143 entries.
#include <gtest/gtest.h>

#include "tests/Script/Lua/Front_Util.h"

using FrontTest::Load;
using FrontTest::ScriptState;

namespace {

TEST(CodeLimits, JumpBeyondTheOperandRange) {
    ScriptState s;
    // Each "a=1" is two instructions: LOADK and SETGLOBAL.
    auto body = [](int n) {
        std::string src = "if x then ";
        src.reserve(static_cast<size_t>(n) * 4 + 20);
        for (int i = 0; i < n; i++) src += "a=1 ";
        return src + "end";
    };
    auto ok = Load(s.L(), body(65000));
    EXPECT_EQ(ok.status, 0) << ok.error;
    lua_settop(s.L(), 0);
    auto r = Load(s.L(), body(70000));
    EXPECT_EQ(r.status, LUA_ERRSYNTAX);
    EXPECT_EQ(r.error, "test:1: control structure too long near '<eof>'");
}

TEST(CodeLimits, ConstantTableOverflow) {
    ScriptState s;
    std::string src = "local t = {";
    const int n = 0x3FFFF + 1; // one more than the constant vector holds
    src.reserve(static_cast<size_t>(n) * 10);
    for (int i = 0; i < n; i++) src.append("'").append(std::to_string(i)).append("',");
    src += "}";
    auto r = Load(s.L(), src);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.error.find("constant table overflow"), std::string::npos) << r.error;
}

TEST(CodeLimits, LocalVariableRecords) {
    ScriptState s;
    // Every "do local a end" adds one debug record to the function.
    auto blocks = [](int n) {
        std::string src;
        for (int i = 0; i < n; i++) src += "do local a end ";
        return src;
    };
    auto ok = Load(s.L(), blocks(32767));
    ASSERT_EQ(ok.status, 0) << ok.error;
    EXPECT_EQ(ok.proto->sizelocvars, 32767);
    lua_settop(s.L(), 0);
    auto r = Load(s.L(), blocks(32768));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.error.find("too many local variables"), std::string::npos) << r.error;
}

} // namespace
