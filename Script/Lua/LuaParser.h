// Entry points of the compiler front end that the runtime calls: the parser, the chunk loader and
// dumper, the code verifier and the lexer's start-up. The front end implements them (LuaLexer.cpp,
// LuaParser.cpp, LuaUndump.cpp, LuaDump.cpp, LuaVerify.cpp); the runtime only declares them here.
//
// Exact signatures the runtime relies on:
//   void LuaLexerInit(lua_State* L);
//       called once by lua_newstate after the metamethod names are interned; interns and fixes
//       the 21 reserved words (reserved byte = index + 1).
//   LuaPrototype* LuaParse(lua_State* L, LuaStream* z, LuaBuffer* buff, const char* name);
//       compiles text; raises LUA_ERRSYNTAX (LuaThrow) with the message on the stack top.
//   LuaPrototype* LuaUndump(lua_State* L, LuaStream* z, LuaBuffer* buff, const char* name);
//       loads a precompiled chunk (first byte 0x1B); raises LUA_ERRSYNTAX on failure.
//   int LuaDump(lua_State* L, const LuaPrototype* f, lua_Writer w, void* data, int strip);
//       returns the writer's first non-zero result, or 0.
//   bool LuaCheckCode(const LuaPrototype* pt);
//   LuaInstruction LuaSymbolicExecute(const LuaPrototype* pt, int lastpc, int reg);
//       the debug interface uses it (reg 0..254) to name variables in error messages.
// LuaProtectedParser (LuaDo.cpp) runs LuaParse/LuaUndump under a protected call with an empty
// buffer, wraps the prototype in a closure over the globals table and frees the buffer.
#pragma once

#include "Script/Lua/LuaOpcodes.h"
#include "Script/Lua/LuaState.h"
#include "Script/Lua/LuaZio.h"

void LuaLexerInit(lua_State* L);
LuaPrototype* LuaParse(lua_State* L, LuaStream* z, LuaBuffer* buff, const char* name);
LuaPrototype* LuaUndump(lua_State* L, LuaStream* z, LuaBuffer* buff, const char* name);
int LuaDump(lua_State* L, const LuaPrototype* f, lua_Writer w, void* data, int strip);
bool LuaCheckCode(const LuaPrototype* pt);
LuaInstruction LuaSymbolicExecute(const LuaPrototype* pt, int lastpc, int reg);

// One open block of the function being compiled (owned by the parser).
struct LuaBlockScope {
    LuaBlockScope* enclosing; // null for the function's outermost block
    int32_t breakList;        // jumps of the "break" statements leaving this block
    uint8_t activeLocals;     // the function's active local count when the block opened
    uint8_t hasUpvalue;       // a local of this block is captured by an inner function
    uint8_t breakable;        // the body block of a loop
};

// The 12-byte header of a precompiled chunk written on this machine (little-endian, 4-byte
// Ints, Sizes, Instructions and float Numbers).
constexpr size_t kLuaChunkHeaderSize = 12;
void LuaChunkHeader(char out[kLuaChunkHeaderSize]);
