// Fuzz target that runs script code: each input gets a fresh state with the base (coroutines
// included), table, string and math libraries under the script budget (ScriptFuzzBudget.h:
// 100 000 instructions, 16 MB held, the bytes handed out and the processor time of one input),
// and runs either the input as source text, the input as a precompiled chunk (after the loader's
// checks and the verifier), or the input's text compiled, dumped and loaded again as a chunk.
// Files, the system, the debug interface and finalizers are out of reach (no io, os, package,
// debug, dofile, loadfile or newproxy), so a script can neither touch the machine nor escape the
// budget, to which the bytes of text the string and table functions take and give are charged
// too. Closing the state must give back every byte it took.
// Byte 0 picks the mode in its low two bits: 0 (and 3) text, 1 chunk (a valid header is put in
// front unless bit 2 is set; bit 3 flips its byte order), 2 text run as its own dumped chunk.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "LuaFuzzCommon.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/LuaParser.h"
#include "Script/Lua/lualib.h"
#include "ScriptFuzzBudget.h"

namespace {

constexpr ScriptFuzzBudget::Limits kLimits{1000, 16 << 20, 1.0}; // 100 000 instructions

// Library functions do work no instruction counts (a gsub over a long text is one
// instruction): each call of one is charged the bytes of its text arguments and results.
constexpr size_t kMaxLibraryBytes = 4u << 20;

size_t sLibraryBytes = 0;

size_t TextBytes(lua_State* L, int first, int last) {
    size_t bytes = 0;
    for (int i = first; i <= last; i++)
        if (lua_type(L, i) == LUA_TSTRING) bytes += lua_objlen(L, i);
    return bytes;
}

// Calls the library function in upvalue 1 with this call's arguments, charging the texts.
int Charged(lua_State* L) {
    const int args = lua_gettop(L);
    sLibraryBytes += TextBytes(L, 1, args) + 1;
    if (sLibraryBytes > kMaxLibraryBytes) ScriptFuzzBudget::Exhaust(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, args, LUA_MULTRET);
    sLibraryBytes += TextBytes(L, 1, lua_gettop(L));
    if (sLibraryBytes > kMaxLibraryBytes) ScriptFuzzBudget::Exhaust(L);
    return lua_gettop(L);
}

// Wraps every function of the table on top of the stack in Charged.
void ChargeLibrary(lua_State* L) {
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        if (lua_iscfunction(L, -1) && lua_type(L, -2) == LUA_TSTRING) {
            lua_pushvalue(L, -2);          // key
            lua_pushvalue(L, -2);          // the function
            lua_pushcclosure(L, Charged, 1);
            lua_rawset(L, -5);             // replaces the value of an existing key: allowed
        }
        lua_pop(L, 1);
    }
}

int Nothing(lua_State*) { return 0; }

int OpenLibraries(lua_State* L) {
    for (lua_CFunction open : {luaopen_base, luaopen_table, luaopen_string, luaopen_math}) {
        lua_pushcfunction(L, open);
        lua_call(L, 0, 0);
    }
    for (const char* name : {"dofile", "loadfile", "newproxy", "require", "module"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    lua_pushcfunction(L, Nothing);
    lua_setglobal(L, "print");
    for (const char* library : {"string", "table"}) {
        lua_getglobal(L, library);
        ChargeLibrary(L);
        lua_pop(L, 1);
    }
    return 0;
}

int Run(lua_State* L, const std::string& chunk) {
    LuaFuzz::Bytes in{chunk.data(), chunk.size()};
    int status = lua_load(L, LuaFuzz::ReadAll, &in, "=fuzz");
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    lua_settop(L, 0);
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = (data[0] & 3) == 3 ? 0 : data[0] & 3;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (mode != 1 && !bytes.empty() && bytes[0] == '\x1B') return 0; // text only
    if (mode == 1) {
        if ((data[0] & 4) == 0) {
            char header[kLuaChunkHeaderSize];
            LuaChunkHeader(header);
            if (data[0] & 8) header[6] = 0;
            bytes.insert(0, header, sizeof(header));
        }
        if (bytes.empty() || bytes[0] != '\x1B') bytes.insert(bytes.begin(), '\x1B');
    }

    ScriptFuzzBudget::Reset(kLimits);
    lua_State* L = lua_newstate(ScriptFuzzBudget::AllocateFresh, nullptr);
    if (L == nullptr) return 0;
    lua_pushcfunction(L, OpenLibraries);
    if (lua_pcall(L, 0, 0, 0) == 0) {
        sLibraryBytes = 0;
        ScriptFuzzBudget::Watch(L);
        if (mode == 2) {
            // Compile, dump, and run what the dump loads back as.
            LuaFuzz::Bytes in{bytes.data(), bytes.size()};
            if (lua_load(L, LuaFuzz::ReadAll, &in, "=fuzz") == 0) {
                std::string dumped;
                if (lua_dump(L, LuaFuzz::Append, &dumped) != 0) __builtin_trap();
                lua_settop(L, 0);
                if (Run(L, dumped) == LUA_ERRSYNTAX) __builtin_trap(); // our own chunk must load
            }
            lua_settop(L, 0);
        } else {
            Run(L, bytes);
        }
    }
    lua_close(L);
    if (ScriptFuzzBudget::Current().mBytes != 0) __builtin_trap();
    return 0;
}
