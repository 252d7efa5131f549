// Debug interface helpers and runtime error messages: current line of a frame, the hook step of
// the virtual machine, variable names for type errors, and the errors with a "chunk:line:" prefix.
// Invariant: every runtime error passes through the thread's message handler (when one is set)
// before it is thrown with status 2.
#pragma once

#include "Script/Lua/LuaState.h"

int LuaCurrentPc(lua_State* L, LuaCallFrame* ci);
int LuaCurrentLine(lua_State* L, LuaCallFrame* ci);
inline int LuaProtoLine(const LuaPrototype* f, int pc) { return f->lineinfo ? f->lineinfo[pc] : 0; }
void LuaTraceStep(lua_State* L, const LuaExecInstruction* pc);
[[noreturn]] void LuaRunError(lua_State* L, const char* fmt, ...);
[[noreturn]] void LuaTypeError(lua_State* L, const LuaValue* o, const char* opname);
[[noreturn]] void LuaConcatError(lua_State* L, const LuaValue* p1, const LuaValue* p2);
[[noreturn]] void LuaArithError(lua_State* L, const LuaValue* p1, const LuaValue* p2);
[[noreturn]] void LuaOrderError(lua_State* L, const LuaValue* p1, const LuaValue* p2);
// Runs the message handler on the value on top and throws status 2.
[[noreturn]] void LuaErrorMessage(lua_State* L);
