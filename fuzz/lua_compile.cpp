// Fuzz target for the compiler: arbitrary text goes to lua_load. Every function it compiles must
// pass the code verifier and survive a dump -> load round trip unchanged. Memory is capped.
// Invariant checked: no text crashes the lexer, parser or code generator, and compiled code is
// always code the verifier accepts.
#include <cstdint>

#include "LuaFuzzCommon.h"
#include "Script/Lua/LuaObject.h"
#include "Script/Lua/LuaParser.h"
#include "Script/Lua/LuaState.h"

namespace {

void CheckAll(const LuaPrototype* f) {
    if (!LuaCheckCode(f)) __builtin_trap();
    for (int i = 0; i < f->sizep; i++) CheckAll(f->p[i]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Text only: a leading escape byte would select the chunk loader.
    if (size > 0 && data[0] == 0x1B) return 0;
    lua_State* L = LuaFuzz::State();
    LuaFuzz::Bytes in{reinterpret_cast<const char*>(data), size};
    if (lua_load(L, LuaFuzz::ReadAll, &in, "=fuzz") == 0) {
        CheckAll(LuaAsScript(L->top[-1].Closure())->p);
        LuaFuzz::CheckRoundTrip(L);
    }
    lua_settop(L, 0);
    return 0;
}
