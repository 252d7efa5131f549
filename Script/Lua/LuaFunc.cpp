// Prototypes, closures and upvalues (see LuaFunc.h).
// Invariant: a thread's open-upvalue list is ordered by stack slot from the highest down, and
// every open upvalue is also in the global doubly linked list headed by the sentinel uvhead.
#include "Script/Lua/LuaFunc.h"

#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaMem.h"

LuaCClosure* LuaNewCClosure(lua_State* L, int nelems, LuaTable* env) {
    LuaCClosure* c = static_cast<LuaCClosure*>(LuaAllocBlock(L, LuaCClosureSize(nelems)));
    LuaLinkObject(L, c, LUA_TFUNCTION);
    c->isC = 1;
    c->env = env;
    c->nupvalues = static_cast<uint8_t>(nelems);
    c->gclist = nullptr;
    c->f = nullptr;
    c->unary = nullptr;
    c->fast = kLuaFastNone;
    for (int i = 0; i < nelems; i++) c->Upvalues()[i].SetNil();
    return c;
}

LuaScriptClosure* LuaNewScriptClosure(lua_State* L, int nelems, LuaTable* env) {
    LuaScriptClosure* c = static_cast<LuaScriptClosure*>(LuaAllocBlock(L, LuaScriptClosureSize(nelems)));
    LuaLinkObject(L, c, LUA_TFUNCTION);
    c->isC = 0;
    c->env = env;
    c->nupvalues = static_cast<uint8_t>(nelems);
    c->gclist = nullptr;
    c->p = nullptr;
    for (int i = 0; i < nelems; i++) c->Upvalues()[i] = nullptr;
    return c;
}

LuaUpvalue* LuaNewUpvalue(lua_State* L) {
    LuaUpvalue* uv = static_cast<LuaUpvalue*>(LuaAllocBlock(L, sizeof(LuaUpvalue)));
    LuaLinkObject(L, uv, LUA_TUPVAL);
    uv->v = &uv->u.value;
    uv->v->SetNil();
    return uv;
}

LuaUpvalue* LuaFindUpvalue(lua_State* L, LuaValue* level) {
    LuaGlobalState* g = LuaG(L);
    LuaObjectHeader** pp = &L->openupval;
    LuaUpvalue* p;
    while (*pp != nullptr && (p = static_cast<LuaUpvalue*>(*pp))->v >= level) {
        if (p->v == level) {
            if (LuaIsDead(g, p)) LuaChangeWhite(p); // the sweep has not reached it: keep it
            return p;
        }
        pp = &p->next;
    }
    LuaUpvalue* uv = static_cast<LuaUpvalue*>(LuaAllocBlock(L, sizeof(LuaUpvalue)));
    uv->tt = LUA_TUPVAL;
    uv->marked = LuaCurrentWhite(g);
    uv->v = level;
    uv->next = *pp;
    *pp = uv;
    uv->u.l.prev = &g->uvhead;
    uv->u.l.next = g->uvhead.u.l.next;
    uv->u.l.next->u.l.prev = uv;
    g->uvhead.u.l.next = uv;
    return uv;
}

static void UnlinkUpvalue(LuaUpvalue* uv) {
    uv->u.l.next->u.l.prev = uv->u.l.prev;
    uv->u.l.prev->u.l.next = uv->u.l.next;
}

void LuaFreeUpvalue(lua_State* L, LuaUpvalue* uv) {
    if (uv->v != &uv->u.value) UnlinkUpvalue(uv); // still open
    LuaFreeBlock(L, uv, sizeof(LuaUpvalue));
}

void LuaCloseUpvalues(lua_State* L, LuaValue* level) {
    LuaGlobalState* g = LuaG(L);
    LuaUpvalue* uv;
    while (L->openupval != nullptr && (uv = static_cast<LuaUpvalue*>(L->openupval))->v >= level) {
        L->openupval = uv->next;
        if (LuaIsDead(g, uv)) {
            LuaFreeUpvalue(L, uv);
        } else {
            UnlinkUpvalue(uv);
            uv->u.value = *uv->v;
            uv->v = &uv->u.value;
            LuaLinkUpvalue(L, uv);
        }
    }
}

void LuaSetUnaryFastPath(lua_State* L, int idx, double (*f)(double)) {
    LuaValue* v = (idx > 0) ? L->base + (idx - 1) : L->top + idx;
    if (!LuaIsCFunctionValue(v)) return;
    LuaAsC(v->Closure())->unary = f;
    LuaAsC(v->Closure())->fast = kLuaFastUnary;
}

void LuaSetFastFunction(lua_State* L, int idx, LuaFastFunction kind) {
    LuaValue* v = (idx > 0) ? L->base + (idx - 1) : L->top + idx;
    if (LuaIsCFunctionValue(v)) LuaAsC(v->Closure())->fast = kind;
}

void LuaSetFieldHandler(lua_State* L, int idx, LuaFieldHandler handler) {
    LuaValue* v = (idx > 0) ? L->base + (idx - 1) : L->top + idx;
    if (!LuaIsCFunctionValue(v) || handler == nullptr) return;
    LuaAsC(v->Closure())->field = handler;
    LuaAsC(v->Closure())->fast = kLuaFastField;
}

LuaPrototype* LuaNewPrototype(lua_State* L) {
    LuaPrototype* f = static_cast<LuaPrototype*>(LuaAllocBlock(L, sizeof(LuaPrototype)));
    LuaLinkObject(L, f, LUA_TPROTO);
    f->k = nullptr;
    f->sizek = 0;
    f->p = nullptr;
    f->sizep = 0;
    f->code = nullptr;
    f->sizecode = 0;
    f->exec = nullptr;
    f->sizeexec = 0;
    f->sizelineinfo = 0;
    f->sizeupvalues = 0;
    f->nups = 0;
    f->upvalues = nullptr;
    f->numparams = 0;
    f->is_vararg = 0;
    f->maxstacksize = 0;
    f->lineinfo = nullptr;
    f->sizelocvars = 0;
    f->locvars = nullptr;
    f->linedefined = 0;
    f->lastlinedefined = 0;
    f->source = nullptr;
    f->gclist = nullptr;
    return f;
}

void LuaFreePrototype(lua_State* L, LuaPrototype* f) {
    LuaFreeVector(L, f->code, f->sizecode);
    LuaFreeVector(L, f->exec, f->sizeexec);
    LuaFreeVector(L, f->p, f->sizep);
    LuaFreeVector(L, f->k, f->sizek);
    LuaFreeVector(L, f->lineinfo, f->sizelineinfo);
    LuaFreeVector(L, f->locvars, f->sizelocvars);
    LuaFreeVector(L, f->upvalues, f->sizeupvalues);
    LuaFreeBlock(L, f, sizeof(LuaPrototype));
}

void LuaFreeClosure(lua_State* L, LuaClosure* c) {
    size_t size = c->isC ? LuaCClosureSize(c->nupvalues) : LuaScriptClosureSize(c->nupvalues);
    LuaFreeBlock(L, c, size);
}

const char* LuaLocalName(const LuaPrototype* f, int local_number, int pc) {
    for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
        if (pc < f->locvars[i].endpc) {
            local_number--;
            if (local_number == 0) return LuaStringText(f->locvars[i].varname);
        }
    }
    return nullptr;
}
