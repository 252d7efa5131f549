// Debug interface (stack levels, function information, locals, hooks) and runtime error messages
// with chunk-name prefixes and variable names.
// Invariant: frame index 0 in a lua_Debug means a lost tail call; every other index names a live
// frame above the base frame.
#include "Script/Lua/LuaDebug.h"

#include <cstring>

#include "Script/Lua/LuaDo.h"
#include "Script/Lua/LuaFunc.h"
#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaParser.h"
#include "Script/Lua/LuaTable.h"
#include "Script/Lua/LuaVM.h"

namespace {

// Returns null for a C frame. FindLocal relies on that null; callers that use the result directly
// must already know the frame runs script code.
LuaPrototype* ScriptProtoOf(LuaCallFrame* ci) {
    return LuaFrameIsScript(ci) ? LuaAsScript(ci->func->Closure())->p : nullptr;
}

const char* KeyName(const LuaPrototype* p, int c) {
    if (LuaIsK(c) && LuaIndexK(c) < p->sizek && p->k[LuaIndexK(c)].IsString())
        return LuaStringText(p->k[LuaIndexK(c)].String());
    return "?";
}

// Works backwards from a register to the source expression that filled it. An active local wins;
// otherwise symbolic execution finds the instruction that last set the register, and its opcode
// decides the kind. A null return means there is no usable name. Registers count from 0 but
// LuaLocalName counts from 1, hence stackpos + 1.
const char* GetObjectName(lua_State* L, LuaCallFrame* ci, int stackpos, const char** name) {
    if (!LuaFrameIsScript(ci)) return nullptr;
    LuaPrototype* p = ScriptProtoOf(ci);
    int pc = LuaCurrentPc(L, ci);
    *name = LuaLocalName(p, stackpos + 1, pc);
    if (*name) return "local";
    LuaInstruction i = LuaSymbolicExecute(p, pc, stackpos);
    switch (LuaGetOp(i)) {
    case OP_GETGLOBAL: {
        int g = LuaGetBx(i);
        if (g < p->sizek && p->k[g].IsString()) {
            *name = LuaStringText(p->k[g].String());
            return "global";
        }
        break;
    }
    case OP_MOVE: {
        int a = LuaGetA(i), b = LuaGetB(i);
        // Calling local f in register 0 emits MOVE 1 0 before the call, so the search for register
        // 1 continues at register 0 and finds the local. Following only b < a makes the register
        // number fall at each step, so the recursion ends.
        if (b < a) return GetObjectName(L, ci, b, name); // the value came from register b
        break;
    }
    case OP_GETTABLE: *name = KeyName(p, LuaGetC(i)); return "field";
    case OP_GETUPVAL: {
        // The upvalue name array may be absent or shorter than the index, and "?" then stands in
        // for the name.
        int u = LuaGetB(i);
        *name = (p->upvalues && u < p->sizeupvalues) ? LuaStringText(p->upvalues[u]) : "?";
        return "upvalue";
    }
    case OP_SELF: *name = KeyName(p, LuaGetC(i)); return "method";
    default: break;
    }
    return nullptr;
}

const char* GetFunctionName(lua_State* L, LuaCallFrame* ci, const char** name) {
    // After a tail call the frame below no longer holds the instruction that called this function,
    // and a C caller has no instructions at all, so neither case can supply a name.
    if ((LuaFrameIsScript(ci) && ci->tailcalls > 0) || !LuaFrameIsScript(ci - 1)) return nullptr;
    ci--; // the calling instruction is in the caller
    LuaPrototype* p = ScriptProtoOf(ci);
    int pc = LuaCurrentPc(L, ci);
    if (pc < 0 || pc >= p->sizecode) return nullptr;
    LuaInstruction i = p->code[pc];
    int op = LuaGetOp(i);
    // These three opcodes keep the called function in register A. A function entered from another
    // instruction, such as a metamethod run by an arithmetic opcode, gets no name.
    if (op == OP_CALL || op == OP_TAILCALL || op == OP_TFORLOOP) return GetObjectName(L, ci, LuaGetA(i), name);
    return nullptr;
}

void InfoTailCall(lua_Debug* ar) {
    ar->name = nullptr;
    ar->namewhat = "";
    ar->what = "tail";
    ar->lastlinedefined = ar->linedefined = ar->currentline = -1;
    ar->source = "=(tail call)";
    LuaChunkId(ar->short_src, ar->source, LUA_IDSIZE);
    ar->nups = 0;
}

void FunctionInfo(lua_Debug* ar, LuaClosure* cl) {
    if (cl->isC) {
        ar->source = "=[C]";
        ar->linedefined = -1;
        ar->lastlinedefined = -1;
        ar->what = "C";
    } else {
        LuaPrototype* p = LuaAsScript(cl)->p;
        ar->source = p->source ? LuaStringText(p->source) : "=?";
        ar->linedefined = p->linedefined;
        ar->lastlinedefined = p->lastlinedefined;
        ar->what = (ar->linedefined == 0) ? "main" : "Lua";
    }
    LuaChunkId(ar->short_src, ar->source, LUA_IDSIZE);
}

// Pushes exactly one value: nil for a C function or no function, otherwise a table keyed by line
// number. Instructions sharing a line hit the same key, so line info 3, 3, 4 gives the keys 3 and
// 4.
void CollectValidLines(lua_State* L, LuaClosure* f) {
    if (f == nullptr || f->isC) {
        L->top->SetNil();
    } else {
        LuaPrototype* p = LuaAsScript(f)->p;
        LuaTable* t = LuaTableNew(L, 0, 0);
        L->top->SetTable(t); // anchor before inserting
        for (int i = 0; i < p->sizelineinfo; i++) {
            LuaValue* slot = LuaTableSetInt(L, t, p->lineinfo[i]);
            slot->SetBoolean(1);
            LuaTableSlotStored(t, slot);
        }
    }
    LuaIncrTop(L);
}

// An unknown option letter makes the result 0, but the remaining letters are still processed.
// Without a closure the record is filled as a lost tail call whatever the options say.
int AuxGetInfo(lua_State* L, const char* what, lua_Debug* ar, LuaClosure* f, LuaCallFrame* ci) {
    int status = 1;
    if (f == nullptr) {
        InfoTailCall(ar);
        return status;
    }
    for (; *what; what++) {
        switch (*what) {
        case 'S': FunctionInfo(ar, f); break;
        case 'l': ar->currentline = ci ? LuaCurrentLine(L, ci) : -1; break;
        case 'u': ar->nups = f->nupvalues; break;
        case 'n':
            ar->namewhat = ci ? GetFunctionName(L, ci, &ar->name) : nullptr;
            if (ar->namewhat == nullptr) {
                ar->namewhat = "";
                ar->name = nullptr;
            }
            break;
        // These two options push values instead of filling fields; lua_getinfo handles them after
        // this loop, so here they only have to count as valid.
        case 'L':
        case 'f': break;
        default: status = 0;
        }
    }
    return status;
}

const char* FindLocal(lua_State* L, LuaCallFrame* ci, int n) {
    LuaPrototype* fp = ScriptProtoOf(ci);
    const char* name;
    if (fp && (name = LuaLocalName(fp, n, LuaCurrentPc(L, ci))) != nullptr) return name;
    // Unnamed slots count up to the stack top in the running frame, and up to the next frame's
    // function slot in an older one. With base at slot 10 and the limit at 13, n = 3 is a
    // temporary and n = 4 is nothing.
    LuaValue* limit = (ci == L->ci) ? L->top : (ci + 1)->func;
    if (limit - ci->base >= n && n > 0) return "(*temporary)";
    return nullptr;
}

// Pushes the prefixed text above the plain message, and LuaErrorMessage takes whatever is on top.
// In a C frame nothing is pushed, so the message goes out without a position.
void AddPosition(lua_State* L, const char* msg) {
    LuaCallFrame* ci = L->ci;
    if (LuaFrameIsScript(ci)) {
        char buff[LUA_IDSIZE];
        int line = LuaCurrentLine(L, ci);
        LuaPrototype* p = ScriptProtoOf(ci);
        LuaChunkId(buff, p->source ? LuaStringText(p->source) : "=?", LUA_IDSIZE);
        LuaPushFormat(L, "%s:%d: %s", buff, line, msg);
    }
}

bool IsInFrame(LuaCallFrame* ci, const LuaValue* o) {
    return o >= ci->base && o < ci->top;
}

} // namespace

int LuaCurrentPc(lua_State* L, LuaCallFrame* ci) {
    if (!LuaFrameIsScript(ci)) return -1;
    // The running frame's live position is in L->savedpc, and its own copy is stale until it is
    // refreshed here.
    if (ci == L->ci) ci->savedpc = L->savedpc;
    // savedpc points past the current instruction: exec + 5 means instruction 4 is running. The
    // result also indexes code and lineinfo, so those arrays must stay parallel to exec.
    return static_cast<int>(ci->savedpc - ScriptProtoOf(ci)->exec) - 1;
}

// Returns -1 for a C frame and 0 when the script function has no line information for the
// instruction.
int LuaCurrentLine(lua_State* L, LuaCallFrame* ci) {
    int pc = LuaCurrentPc(L, ci);
    if (pc < 0) return -1;
    LuaPrototype* p = ScriptProtoOf(ci);
    if (p->lineinfo == nullptr || pc >= p->sizelineinfo) return 0;
    return p->lineinfo[pc];
}

// Expects a script frame and a pc already advanced past the instruction about to run. savedpc is
// updated before any hook is called, so a hook asking for the current line sees this instruction;
// the old value is kept for the line comparison.
void LuaTraceStep(lua_State* L, const LuaExecInstruction* pc) {
    uint8_t mask = L->hookmask;
    const LuaExecInstruction* oldpc = L->savedpc;
    L->savedpc = pc;
    if ((mask & LUA_MASKCOUNT) && L->hookcount == 0) {
        // Reloading before the call lets a new count set by the hook through lua_sethook stand.
        L->hookcount = L->basehookcount;
        LuaCallHook(L, LUA_HOOKCOUNT, -1);
    }
    if (mask & LUA_MASKLINE) {
        LuaPrototype* p = ScriptProtoOf(L->ci);
        int npc = static_cast<int>(pc - p->exec) - 1;
        int newline = (p->lineinfo && npc < p->sizelineinfo) ? p->lineinfo[npc] : 0;
        int oldnpc = static_cast<int>(oldpc - p->exec) - 1;
        bool oldValid = oldpc > p->exec && oldnpc < p->sizelineinfo && p->lineinfo;
        // A new line, a backward jump (loop) or a function's first instruction is an event.
        if (npc == 0 || pc <= oldpc || !oldValid || newline != p->lineinfo[oldnpc])
            LuaCallHook(L, LUA_HOOKLINE, newline);
    }
}

// Expects the error value on top of the stack. errfunc is a stack offset, with 0 meaning no
// handler, because the stack can move when it grows.
void LuaErrorMessage(lua_State* L) {
    if (L->errfunc != 0) {
        LuaValue* errfunc = LuaRestoreStack(L, L->errfunc);
        if (!errfunc->IsFunction()) LuaThrow(L, LUA_ERRERR);
        LuaValue handler = *errfunc;
        *L->top = *(L->top - 1); // move the message up
        *(L->top - 1) = handler;
        LuaIncrTop(L);
        // The single result replaces handler and message and becomes the error value. errfunc
        // stays set, so an error inside the handler comes back here; the C-call limit in LuaCall
        // ends such a recursion with LUA_ERRERR.
        LuaCall(L, L->top - 2, 1);
    }
    LuaThrow(L, LUA_ERRRUN);
}

void LuaRunError(lua_State* L, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const char* msg = LuaFormatMessage(L, fmt, argp);
    va_end(argp);
    AddPosition(L, msg);
    LuaErrorMessage(L);
}

// Pass the operand's own stack slot, not a copy: the variable name is derived from its distance to
// L->base. A value outside the frame gets the message without a name.
void LuaTypeError(lua_State* L, const LuaValue* o, const char* opname) {
    const char* name = nullptr;
    const char* t = LuaTypeName(o->Tag());
    const char* kind = IsInFrame(L->ci, o) ? GetObjectName(L, L->ci, static_cast<int>(o - L->base), &name) : nullptr;
    if (kind) LuaRunError(L, "attempt to %s %s '%s' (a %s value)", opname, kind, name, t);
    LuaRunError(L, "attempt to %s a %s value", opname, t);
}

void LuaConcatError(lua_State* L, const LuaValue* p1, const LuaValue* p2) {
    // Strings and numbers can both be concatenated, so if the first operand is one of them the
    // second is to blame, as in "a" .. nil.
    if (p1->IsString() || p1->IsNumber()) p1 = p2;
    LuaTypeError(L, p1, "concatenate");
}

void LuaArithError(lua_State* L, const LuaValue* p1, const LuaValue* p2) {
    LuaValue temp;
    // Numeric strings convert, so "10" + {} blames the table, while "a" + 1 blames the string.
    if (LuaToNumber(p1, &temp) == nullptr) p2 = p1; // the first operand is the wrong one
    LuaTypeError(L, p2, "perform arithmetic on");
}

void LuaOrderError(lua_State* L, const LuaValue* p1, const LuaValue* p2) {
    const char* t1 = LuaTypeName(p1->Tag());
    const char* t2 = LuaTypeName(p2->Tag());
    if (strcmp(t1, t2) == 0) LuaRunError(L, "attempt to compare two %s values", t1);
    LuaRunError(L, "attempt to compare %s with %s", t1, t2);
}

// ---- Public debug API ------------------------------------------------------------------------

int lua_sethook(lua_State* L, lua_Hook func, int mask, int count) {
    // A missing function or an empty mask turns hooks off completely, so the two fields are never
    // half set.
    if (func == nullptr || mask == 0) {
        mask = 0;
        func = nullptr;
    }
    L->hook = func;
    L->basehookcount = count;
    L->hookcount = count;
    L->hookmask = static_cast<uint8_t>(mask);
    return 1;
}

lua_Hook lua_gethook(lua_State* L) { return L->hook; }
int lua_gethookmask(lua_State* L) { return L->hookmask; }
// Reports the configured interval, not the countdown that is left.
int lua_gethookcount(lua_State* L) { return L->basehookcount; }

// Level 0 is the running function. Each frame uses one level plus one for every tail call it lost.
// If the running frame lost 2, levels 1 and 2 go negative and report a lost tail call, and level 3
// reaches 0 at its caller.
int lua_getstack(lua_State* L, int level, lua_Debug* ar) {
    LuaCallFrame* ci;
    for (ci = L->ci; level > 0 && ci > L->base_ci; ci--) {
        level--;
        if (LuaFrameIsScript(ci)) level -= ci->tailcalls; // skip the lost tail calls
    }
    if (level == 0 && ci > L->base_ci) {
        // An index stays valid when the frame array is reallocated; a pointer would not.
        ar->i_ci = static_cast<int>(ci - L->base_ci);
        return 1;
    }
    if (level < 0) {
        ar->i_ci = 0; // a lost tail call
        return 1;
    }
    return 0;
}

int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar) {
    return LuaApiGuard(L, 0, [&]() -> int {
        LuaClosure* f = nullptr;
        LuaCallFrame* ci = nullptr;
        // With '>' the function is taken from the stack and there is no frame, so the current line
        // is -1 and the name is empty.
        if (*what == '>') {
            LuaValue* func = L->top - 1;
            what++;
            if (func->IsFunction()) f = func->Closure();
            L->top--;
        } else if (ar->i_ci != 0) {
            ci = L->base_ci + ar->i_ci;
            if (ci->func->IsFunction()) f = ci->func->Closure();
        }
        int status = AuxGetInfo(L, what, ar, f, ci);
        // The function is pushed before the line table, so when both are requested the table ends
        // up on top.
        if (strchr(what, 'f')) {
            if (f == nullptr) L->top->SetNil();
            else L->top->SetClosure(f);
            LuaIncrTop(L);
        }
        if (strchr(what, 'L')) CollectValidLines(L, f);
        return status;
    });
}

// Pushes the value only when a name is returned; on null the stack is unchanged. n counts from 1.
const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n) {
    return LuaApiGuard(L, static_cast<const char*>(nullptr), [&]() -> const char* {
        LuaCallFrame* ci = L->base_ci + ar->i_ci;
        const char* name = FindLocal(L, ci, n);
        if (name) {
            *L->top = ci->base[n - 1];
            LuaIncrTop(L);
        }
        return name;
    });
}

const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n) {
    LuaCallFrame* ci = L->base_ci + ar->i_ci;
    const char* name = FindLocal(L, ci, n);
    // The new value is popped even when n matches no slot, so the stack depth afterwards does not
    // depend on the result.
    L->top--;
    if (name) ci->base[n - 1] = *L->top;
    return name;
}
