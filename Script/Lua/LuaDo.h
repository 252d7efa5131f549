// Calls, errors and coroutines: stack and frame growth, call preparation and completion for C and
// script functions, error raising with C++ exceptions caught at protected-call boundaries, the
// unprotected-error path that resets the thread and runs the panic function, resume and yield.
// Invariant: a LuaErrorException is only thrown when the thread has a catch point, and it is
// caught by the innermost LuaRawRunProtected; without one, LuaUnprotectedError unwinds to the
// outermost API call (LuaApiGuard), which resets the thread and calls the panic function once.
#pragma once

#include <type_traits>

#include "Script/Lua/LuaState.h"

struct LuaStream;

// Thrown to the innermost catch point of the raising thread.
struct LuaErrorException {
    int status;
};
// Thrown when no catch point exists; caught by the outermost API call.
struct LuaUnprotectedError {
    lua_State* thread;
    int status;
};

typedef void (*LuaProtectedFunction)(lua_State* L, void* ud);

inline ptrdiff_t LuaSaveStack(lua_State* L, const LuaValue* p) {
    return reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(L->stack);
}
inline LuaValue* LuaRestoreStack(lua_State* L, ptrdiff_t n) {
    return reinterpret_cast<LuaValue*>(reinterpret_cast<char*>(L->stack) + n);
}
inline ptrdiff_t LuaSaveFrame(lua_State* L, const LuaCallFrame* p) {
    return reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(L->base_ci);
}
inline LuaCallFrame* LuaRestoreFrame(lua_State* L, ptrdiff_t n) {
    return reinterpret_cast<LuaCallFrame*>(reinterpret_cast<char*>(L->base_ci) + n);
}

void LuaGrowStack(lua_State* L, int n);
void LuaReallocStack(lua_State* L, int newsize);
void LuaReallocFrames(lua_State* L, int newsize);
// Ensures n free slots above top.
inline void LuaEnsureStack(lua_State* L, int n) {
    if (reinterpret_cast<char*>(L->stack_last) - reinterpret_cast<char*>(L->top) <=
        static_cast<ptrdiff_t>(n) * static_cast<ptrdiff_t>(sizeof(LuaValue)))
        LuaGrowStack(L, n);
}
// Pushes one slot: top advances after making room.
inline void LuaIncrTop(lua_State* L) {
    LuaEnsureStack(L, 1);
    L->top++;
}

// Results of LuaPrecall.
constexpr int kLuaPcrScript = 0;
constexpr int kLuaPcrC = 1;
constexpr int kLuaPcrYield = 2;

int LuaPrecall(lua_State* L, LuaValue* func, int nresults);
// Runs the return hooks (and the tail-return hooks of the frame); returns firstResult rebased.
LuaValue* LuaCallReturnHooks(lua_State* L, LuaValue* firstResult);
// Finishes the current frame: moves its results (from firstResult up to top) to the function
// slot, padded with nil or cut to the number wanted, and returns to the caller's frame. Returns
// 0 when the caller wanted all results (top then marks their end), else nonzero.
inline int LuaPostcall(lua_State* L, LuaValue* firstResult) {
    if (L->hookmask & LUA_MASKRET) firstResult = LuaCallReturnHooks(L, firstResult);
    LuaCallFrame* ci = L->ci--;
    LuaValue* res = ci->func;
    int wanted = ci->nresults;
    L->base = (ci - 1)->base;
    L->savedpc = (ci - 1)->savedpc;
    int i = wanted;
    for (; i != 0 && firstResult < L->top; i--) *res++ = *firstResult++;
    while (i-- > 0) (res++)->SetNil();
    L->top = res;
    return wanted - LUA_MULTRET;
}
void LuaCall(lua_State* L, LuaValue* func, int nresults);
[[noreturn]] void LuaThrow(lua_State* L, int errcode);
int LuaRawRunProtected(lua_State* L, LuaProtectedFunction f, void* ud);
int LuaProtectedCall(lua_State* L, LuaProtectedFunction f, void* ud, ptrdiff_t oldtop, ptrdiff_t ef);
int LuaProtectedParser(lua_State* L, LuaStream* z, const char* name);
void LuaSetErrorObject(lua_State* L, int errcode, LuaValue* oldtop);
void LuaResetThread(lua_State* L, int errcode);
void LuaCallHook(lua_State* L, int event, int line);

// Runs body as an API entry point: an unprotected error raised inside the outermost API call is
// caught here, the thread reset and the panic function called; onError is then returned. Nested
// API calls (made by C functions the outer call ran) let the error pass to the outermost one.
void LuaHandleUnprotected(lua_State* L, const LuaUnprotectedError& e);

template <class R, class F>
R LuaApiGuard(lua_State* L, R onError, F&& body) {
    LuaGlobalState* g = L->l_G;
    if (g->apiDepth > 0) return body();
    g->apiDepth++;
    try {
        R r = body();
        g->apiDepth--;
        return r;
    } catch (const LuaUnprotectedError& e) {
        g->apiDepth--;
        LuaHandleUnprotected(L, e);
        return onError;
    } catch (...) {
        g->apiDepth--;
        throw;
    }
}

template <class F>
void LuaApiGuardVoid(lua_State* L, F&& body) {
    LuaGlobalState* g = L->l_G;
    if (g->apiDepth > 0) {
        body();
        return;
    }
    g->apiDepth++;
    try {
        body();
        g->apiDepth--;
    } catch (const LuaUnprotectedError& e) {
        g->apiDepth--;
        LuaHandleUnprotected(L, e);
    } catch (...) {
        g->apiDepth--;
        throw;
    }
}
