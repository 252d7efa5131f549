// Calls, errors and coroutines (see LuaDo.h): stack and frame growth with pointer rebasing, call
// preparation and completion, protected execution on C++ exceptions, the unprotected-error
// reset, resume/yield, and the protected chunk loader.
// Invariant: after any error caught by a protected call the thread's frames, base, top, nested C
// call count and hook permission are exactly what they were when the protected call began.
#include "Script/Lua/LuaDo.h"

#include <cstring>

#include "Script/Lua/LuaDebug.h"
#include "Script/Lua/LuaFunc.h"
#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaMem.h"
#include "Script/Lua/LuaParser.h"
#include "Script/Lua/LuaString.h"
#include "Script/Lua/LuaTable.h"
#include "Script/Lua/LuaVM.h"
#include "Script/Lua/LuaZio.h"

void LuaSetErrorObject(lua_State* L, int errcode, LuaValue* oldtop) {
    switch (errcode) {
    case LUA_ERRMEM: oldtop->SetString(LuaG(L)->memerrmsg); break;
    case LUA_ERRERR: oldtop->SetString(LuaInternCString(L, "error in error handling")); break;
    case LUA_ERRSYNTAX:
    case LUA_ERRRUN: *oldtop = *(L->top - 1); break;
    default: break;
    }
    L->top = oldtop + 1;
}

static void RestoreStackLimit(lua_State* L) {
    if (L->size_ci > LUAI_MAXCALLS) { // the frame array grew while handling an overflow
        int inuse = static_cast<int>(L->ci - L->base_ci);
        if (inuse + 1 < LUAI_MAXCALLS) LuaReallocFrames(L, LUAI_MAXCALLS);
    }
}

void LuaResetThread(lua_State* L, int errcode) {
    L->ci = L->base_ci;
    L->base = L->ci->base;
    LuaCloseUpvalues(L, L->base);
    LuaSetErrorObject(L, errcode, L->base);
    L->nCcalls = L->baseCcalls;
    L->allowhook = 1;
    RestoreStackLimit(L);
    L->errfunc = 0;
    L->errorJmp = nullptr;
}

void LuaThrow(lua_State* L, int errcode) {
    if (L->errorJmp) {
        L->errorJmp->status = errcode;
        throw LuaErrorException{errcode};
    }
    L->status = static_cast<uint8_t>(errcode);
    throw LuaUnprotectedError{L, errcode};
}

void LuaHandleUnprotected(lua_State* L, const LuaUnprotectedError& e) {
    lua_State* thread = e.thread;
    // Reset even without a panic function: the frames the error left behind are stale.
    LuaResetThread(thread, e.status);
    lua_CFunction panic = LuaG(L)->panic;
    if (panic) panic(thread);
}

int LuaRawRunProtected(lua_State* L, LuaProtectedFunction f, void* ud) {
    LuaCatchPoint lj;
    lj.status = 0;
    lj.previous = L->errorJmp;
    L->errorJmp = &lj;
    try {
        f(L, ud);
    } catch (const LuaErrorException& e) {
        if (lj.status == 0) lj.status = e.status;
    } catch (...) {
        // Not this catch point's error (an unprotected error of another thread, a foreign
        // exception): it goes on outward, but this frame's catch point must not stay behind.
        L->errorJmp = lj.previous;
        throw;
    }
    L->errorJmp = lj.previous;
    return lj.status;
}

// ---- Stack and frames ------------------------------------------------------------------------

void LuaReallocStack(lua_State* L, int newsize) {
    int realsize = newsize + 1 + kLuaExtraStack;
    if (static_cast<size_t>(realsize) + 1 > 0x1FFFFFFFu) LuaTooBig(L);
    LuaValue* oldstack = L->stack;
    int oldsize = L->stacksize;
    LuaValue* newstack = LuaNewVector<LuaValue>(L, realsize);
    int keep = oldsize < realsize ? oldsize : realsize;
    for (int i = 0; i < keep; i++) newstack[i] = oldstack[i];
    if (realsize > keep) LuaFillNil(newstack + keep, static_cast<size_t>(realsize - keep));
    // Rebase every pointer into the stack while both blocks are valid.
    auto rebase = [&](LuaValue* p) { return newstack + (p - oldstack); };
    L->top = rebase(L->top);
    for (LuaObjectHeader* up = L->openupval; up != nullptr; up = up->next) {
        LuaUpvalue* uv = static_cast<LuaUpvalue*>(up);
        uv->v = rebase(uv->v);
    }
    for (LuaCallFrame* ci = L->base_ci; ci <= L->ci; ci++) {
        ci->top = rebase(ci->top);
        ci->base = rebase(ci->base);
        ci->func = rebase(ci->func);
    }
    L->base = rebase(L->base);
    L->stack = newstack;
    L->stacksize = realsize;
    L->stack_last = newstack + newsize;
    LuaFreeVector(L, oldstack, oldsize);
}

void LuaReallocFrames(lua_State* L, int newsize) {
    if (static_cast<size_t>(newsize) + 1 > 178956970u) LuaTooBig(L);
    LuaCallFrame* oldci = L->base_ci;
    int oldsize = L->size_ci;
    LuaCallFrame* newci = LuaNewVector<LuaCallFrame>(L, newsize);
    int keep = oldsize < newsize ? oldsize : newsize;
    if (keep > 0) memcpy(newci, oldci, sizeof(LuaCallFrame) * static_cast<size_t>(keep));
    L->ci = newci + (L->ci - oldci);
    L->base_ci = newci;
    L->size_ci = newsize;
    L->end_ci = newci + newsize - 1;
    LuaFreeVector(L, oldci, oldsize);
}

void LuaGrowStack(lua_State* L, int n) {
    if (n <= L->stacksize) LuaReallocStack(L, 2 * L->stacksize);
    else LuaReallocStack(L, L->stacksize + n);
}

static LuaCallFrame* GrowFrames(lua_State* L) {
    if (L->size_ci > LUAI_MAXCALLS) LuaThrow(L, LUA_ERRERR); // overflow while handling an overflow
    LuaReallocFrames(L, 2 * L->size_ci);
    if (L->size_ci > LUAI_MAXCALLS) LuaRunError(L, "stack overflow");
    return ++L->ci;
}

static inline LuaCallFrame* NextFrame(lua_State* L) {
    if (L->ci == L->end_ci) return GrowFrames(L);
    return ++L->ci;
}

void LuaCallHook(lua_State* L, int event, int line) {
    lua_Hook hook = L->hook;
    if (hook && L->allowhook) {
        ptrdiff_t top = LuaSaveStack(L, L->top);
        ptrdiff_t ciTop = LuaSaveStack(L, L->ci->top);
        lua_Debug ar;
        ar.event = event;
        ar.currentline = line;
        ar.i_ci = event == LUA_HOOKTAILRET ? 0 : static_cast<int>(L->ci - L->base_ci);
        LuaEnsureStack(L, LUA_MINSTACK);
        L->ci->top = L->top + LUA_MINSTACK;
        L->allowhook = 0;
        hook(L, &ar);
        L->allowhook = 1;
        L->ci->top = LuaRestoreStack(L, ciTop);
        L->top = LuaRestoreStack(L, top);
    }
}

static LuaValue* AdjustVarargs(lua_State* L, LuaPrototype* p, int actual) {
    int nfixargs = p->numparams;
    for (; actual < nfixargs; ++actual) (L->top++)->SetNil();
    LuaTable* htab = nullptr;
    if (p->is_vararg & kLuaVarargNeedsArg) {
        int nextra = actual - nfixargs;
        LuaCheckGC(L);
        LuaEnsureStack(L, p->maxstacksize);
        htab = LuaTableNew(L, nextra, 1);
        for (int i = 0; i < nextra; i++) {
            LuaValue* slot = LuaTableSetInt(L, htab, i + 1);
            *slot = *(L->top - nextra + i);
            LuaTableSlotStored(htab, slot);
        }
        LuaTableSetString(L, htab, LuaInternCString(L, "n"))->SetNumber(static_cast<lua_Number>(nextra));
    }
    LuaValue* fixed = L->top - actual;
    LuaValue* base = L->top;
    for (int i = 0; i < nfixargs; i++) {
        *L->top++ = fixed[i];
        fixed[i].SetNil();
    }
    if (htab) (L->top++)->SetTable(htab);
    return base;
}

static LuaValue* TryCallMetamethod(lua_State* L, LuaValue* func) {
    const LuaValue* tm = LuaGetMetamethodOf(L, func, TM_CALL);
    ptrdiff_t funcr = LuaSaveStack(L, func);
    if (!tm->IsFunction()) LuaTypeError(L, func, "call");
    LuaValue handler = *tm;
    // Open a slot: the called value becomes the handler's first argument.
    for (LuaValue* p = L->top; p > func; p--) *p = *(p - 1);
    LuaIncrTop(L);
    func = LuaRestoreStack(L, funcr);
    *func = handler;
    return func;
}

int LuaPrecall(lua_State* L, LuaValue* func, int nresults) {
    if (!func->IsFunction()) func = TryCallMetamethod(L, func);
    ptrdiff_t funcr = LuaSaveStack(L, func);
    LuaClosure* cl = func->Closure();
    L->ci->savedpc = L->savedpc;
    if (!cl->isC) {
        LuaPrototype* p = LuaAsScript(cl)->p;
        // A vararg function's frame starts above its arguments: missing parameters are pushed
        // as nil and the fixed ones copied up (with the "arg" table), so its registers may end
        // numparams + 1 slots beyond a frame that starts at the current top.
        LuaEnsureStack(L, p->maxstacksize + (p->is_vararg ? p->numparams + 1 : 0));
        func = LuaRestoreStack(L, funcr);
        LuaValue* base;
        if (!p->is_vararg) {
            base = func + 1;
            if (L->top > base + p->numparams) L->top = base + p->numparams;
        } else {
            int nargs = static_cast<int>(L->top - func) - 1;
            base = AdjustVarargs(L, p, nargs);
            func = LuaRestoreStack(L, funcr);
        }
        LuaCallFrame* ci = NextFrame(L);
        ci->func = func;
        L->base = ci->base = base;
        ci->top = L->base + p->maxstacksize;
        L->savedpc = p->exec;
        ci->tailcalls = 0;
        ci->nresults = nresults;
        if (ci->top > L->top) LuaFillNil(L->top, static_cast<size_t>(ci->top - L->top));
        L->top = ci->top;
        if (L->hookmask & LUA_MASKCALL) {
            L->savedpc++; // hooks assume pc is already incremented
            LuaCallHook(L, LUA_HOOKCALL, -1);
            L->savedpc--;
        }
        return kLuaPcrScript;
    }
    LuaEnsureStack(L, LUA_MINSTACK);
    LuaCallFrame* ci = NextFrame(L);
    ci->func = LuaRestoreStack(L, funcr);
    L->base = ci->base = ci->func + 1;
    ci->top = L->top + LUA_MINSTACK;
    ci->nresults = nresults;
    ci->tailcalls = 0;
    ci->savedpc = nullptr;
    if (L->hookmask & LUA_MASKCALL) LuaCallHook(L, LUA_HOOKCALL, -1);
    int n = LuaAsC(ci->func->Closure())->f(L);
    if (n < 0) return kLuaPcrYield;
    LuaPostcall(L, L->top - n);
    return kLuaPcrC;
}

LuaValue* LuaCallReturnHooks(lua_State* L, LuaValue* firstResult) {
    ptrdiff_t fr = LuaSaveStack(L, firstResult);
    LuaCallHook(L, LUA_HOOKRET, -1);
    if (LuaFrameIsScript(L->ci)) {
        while ((L->hookmask & LUA_MASKRET) && L->ci->tailcalls--) LuaCallHook(L, LUA_HOOKTAILRET, -1);
    }
    return LuaRestoreStack(L, fr);
}

void LuaCall(lua_State* L, LuaValue* func, int nresults) {
    if (++L->nCcalls >= LUAI_MAXCCALLS) {
        if (L->nCcalls == LUAI_MAXCCALLS) LuaRunError(L, "C stack overflow");
        else if (L->nCcalls >= LUAI_MAXCCALLS + (LUAI_MAXCCALLS >> 3)) LuaThrow(L, LUA_ERRERR);
    }
    if (LuaPrecall(L, func, nresults) == kLuaPcrScript) LuaExecute(L, 1);
    L->nCcalls--;
    LuaCheckGC(L);
}

int LuaProtectedCall(lua_State* L, LuaProtectedFunction f, void* ud, ptrdiff_t oldtop, ptrdiff_t ef) {
    unsigned short oldnCcalls = L->nCcalls;
    ptrdiff_t oldci = LuaSaveFrame(L, L->ci);
    uint8_t oldAllowHooks = L->allowhook;
    ptrdiff_t oldErrfunc = L->errfunc;
    L->errfunc = ef;
    int status = LuaRawRunProtected(L, f, ud);
    if (status != 0) {
        LuaValue* top = LuaRestoreStack(L, oldtop);
        LuaCloseUpvalues(L, top);
        LuaSetErrorObject(L, status, top);
        L->nCcalls = oldnCcalls;
        L->ci = LuaRestoreFrame(L, oldci);
        L->base = L->ci->base;
        L->savedpc = L->ci->savedpc;
        L->allowhook = oldAllowHooks;
        RestoreStackLimit(L);
    }
    L->errfunc = oldErrfunc;
    return status;
}

// ---- Coroutines ------------------------------------------------------------------------------

static void ResumeStep(lua_State* L, void* ud) {
    LuaValue* firstArg = static_cast<LuaValue*>(ud);
    LuaCallFrame* ci = L->ci;
    if (L->status == 0) { // a fresh coroutine
        if (LuaPrecall(L, firstArg - 1, LUA_MULTRET) != kLuaPcrScript) return;
    } else { // resuming from a yield
        L->status = 0;
        if (!LuaFrameIsScript(ci)) {
            // The yield came from a C function: the resume arguments are its results.
            if (LuaPostcall(L, firstArg)) L->top = L->ci->top;
        } else {
            L->base = L->ci->base; // a hook yielded inside script code
        }
    }
    LuaExecute(L, static_cast<int>(L->ci - L->base_ci));
}

static int ResumeError(lua_State* L, const char* msg) {
    L->top = L->ci->base;
    L->top->SetString(LuaInternCString(L, msg));
    LuaIncrTop(L);
    return LUA_ERRRUN;
}

int lua_resume(lua_State* L, int nargs) {
    return LuaApiGuard(L, LUA_ERRRUN, [&]() -> int {
        if (L->status != LUA_YIELD && (L->status != 0 || L->ci != L->base_ci))
            return ResumeError(L, "cannot resume non-suspended coroutine");
        if (L->nCcalls >= LUAI_MAXCCALLS) return ResumeError(L, "C stack overflow");
        L->baseCcalls = ++L->nCcalls;
        int status;
        try {
            status = LuaRawRunProtected(L, ResumeStep, L->top - nargs);
        } catch (...) {
            // Left by an error that is not the coroutine's own (raised unprotected on another
            // thread): its frames are abandoned, so it ends dead and clean.
            LuaResetThread(L, LUA_ERRRUN);
            L->status = LUA_ERRRUN;
            --L->nCcalls;
            throw;
        }
        if (status != 0) { // the coroutine is dead
            L->status = static_cast<uint8_t>(status);
            LuaSetErrorObject(L, status, L->top);
            L->ci->top = L->top;
        } else {
            status = L->status;
        }
        --L->nCcalls;
        return status;
    });
}

int lua_yield(lua_State* L, int nresults) {
    return LuaApiGuard(L, -1, [&]() -> int {
        if (L->nCcalls > L->baseCcalls) LuaRunError(L, "attempt to yield across metamethod/C-call boundary");
        L->base = L->top - nresults; // results are the top nresults values
        L->status = LUA_YIELD;
        return -1;
    });
}

// ---- Loading ---------------------------------------------------------------------------------

namespace {
struct ParserData {
    LuaStream* z;
    LuaBuffer buff;
    const char* name;
};

void ParseChunk(lua_State* L, void* ud) {
    ParserData* p = static_cast<ParserData*>(ud);
    int c = LuaStreamLookahead(p->z);
    LuaCheckGC(L);
    LuaPrototype* tf = (c == LUA_SIGNATURE[0]) ? LuaUndump(L, p->z, &p->buff, p->name)
                                               : LuaParse(L, p->z, &p->buff, p->name);
    // Anchor the prototype while its closure and upvalues are made.
    L->top->SetPrototype(tf);
    LuaIncrTop(L);
    LuaScriptClosure* cl = LuaNewScriptClosure(L, tf->nups, L->l_gt.Table());
    cl->p = tf;
    for (int i = 0; i < tf->nups; i++) cl->Upvalues()[i] = LuaNewUpvalue(L);
    (L->top - 1)->SetClosure(cl);
}
} // namespace

int LuaProtectedParser(lua_State* L, LuaStream* z, const char* name) {
    ParserData p;
    p.z = z;
    p.name = name;
    LuaBufferInit(L, &p.buff);
    int status = LuaProtectedCall(L, ParseChunk, &p, LuaSaveStack(L, L->top), L->errfunc);
    LuaBufferFree(L, &p.buff);
    return status;
}
