// The virtual machine (LuaExecute) and the value operations it shares with the C API: metamethod
// lookup, indexing and assignment through handlers, equality with the mixed-type table rule,
// byte-order string comparison, concatenation and arithmetic on non-numbers.
// Invariant: pc is stored in the thread before anything that can raise, call, hook or collect,
// and base is reloaded afterwards, so errors and hooks always see the instruction being run.
#include "Script/Lua/LuaVM.h"

#include <cstring>

#include "Script/Lua/LuaDebug.h"
#include "Script/Lua/LuaDo.h"
#include "Script/Lua/LuaFunc.h"
#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaMem.h"
#include "Script/Lua/LuaString.h"
#include "Script/Lua/LuaTable.h"
#include "Script/Lua/LuaZio.h"

namespace {
constexpr int kMaxTagLoop = 100;
const char* const kEventNames[TM_N] = {"__index", "__newindex", "__gc",  "__mode", "__eq",  "__add",
                                        "__sub",   "__mul",      "__div", "__mod",  "__pow", "__unm",
                                        "__len",   "__lt",       "__le",  "__concat", "__call"};
} // namespace

void LuaInitMetamethodNames(lua_State* L) {
    for (int i = 0; i < TM_N; i++) {
        LuaG(L)->tmname[i] = LuaInternCString(L, kEventNames[i]);
        LuaStringFix(LuaG(L)->tmname[i]);
    }
}

const LuaValue* LuaGetMetamethod(LuaTable* events, LuaTagMethod event, LuaString* ename) {
    const LuaValue* tm = LuaTableGetString(events, ename);
    if (tm->IsNil()) {
        if (event < 8) events->flags |= static_cast<uint8_t>(1u << event); // cache the absence
        return nullptr;
    }
    return tm;
}

const LuaValue* LuaGetMetamethodOf(lua_State* L, const LuaValue* o, LuaTagMethod event) {
    LuaTable* mt;
    switch (o->tt) {
    case LUA_TTABLE: mt = o->Table()->metatable; break;
    case LUA_TUSERDATA: mt = o->Userdata()->metatable; break;
    default: mt = (o->tt >= 0 && o->tt <= LUA_TTHREAD) ? LuaG(L)->mt[o->tt] : nullptr;
    }
    return mt ? LuaTableGetString(mt, LuaG(L)->tmname[event]) : &kLuaNilValue;
}

const LuaValue* LuaToNumber(const LuaValue* obj, LuaValue* scratch) {
    if (obj->IsNumber()) return obj;
    lua_Number num;
    if (obj->IsString() && LuaNumberFromString(LuaStringText(obj->String()), &num)) {
        scratch->SetNumber(num);
        return scratch;
    }
    return nullptr;
}

namespace {

// Calls f(p1, p2) wanting one result, stored into res (a stack slot).
void CallMetamethodResult(lua_State* L, LuaValue* res, const LuaValue* f, const LuaValue* p1, const LuaValue* p2) {
    ptrdiff_t result = LuaSaveStack(L, res);
    LuaValue fv = *f, a = *p1, b = *p2; // the stack may move before they are pushed
    LuaEnsureStack(L, 3);
    L->top[0] = fv;
    L->top[1] = a;
    L->top[2] = b;
    L->top += 3;
    LuaCall(L, L->top - 3, 1);
    res = LuaRestoreStack(L, result);
    L->top--;
    *res = *L->top;
}

void CallMetamethod(lua_State* L, const LuaValue* f, const LuaValue* p1, const LuaValue* p2, const LuaValue* p3) {
    LuaValue fv = *f, a = *p1, b = *p2, c = *p3;
    LuaEnsureStack(L, 4);
    L->top[0] = fv;
    L->top[1] = a;
    L->top[2] = b;
    L->top[3] = c;
    L->top += 4;
    LuaCall(L, L->top - 4, 0);
}

bool CallBinaryMetamethod(lua_State* L, const LuaValue* p1, const LuaValue* p2, LuaValue* res, LuaTagMethod event) {
    const LuaValue* tm = LuaGetMetamethodOf(L, p1, event);
    if (tm->IsNil()) tm = LuaGetMetamethodOf(L, p2, event);
    if (tm->IsNil()) return false;
    CallMetamethodResult(L, res, tm, p1, p2);
    return true;
}

const LuaValue* ComparisonMetamethod(lua_State* L, LuaTable* mt1, LuaTable* mt2, LuaTagMethod event) {
    const LuaValue* tm1 = LuaFastMetamethod(L, mt1, event);
    if (tm1 == nullptr) return nullptr;
    if (mt1 == mt2) return tm1;
    const LuaValue* tm2 = LuaFastMetamethod(L, mt2, event);
    if (tm2 == nullptr) return nullptr;
    return LuaRawEqual(tm1, tm2) ? tm1 : nullptr;
}

// -1 when no matching pair of handlers exists, else the truth of the handler's result.
int CallOrderMetamethod(lua_State* L, const LuaValue* p1, const LuaValue* p2, LuaTagMethod event) {
    const LuaValue* tm1 = LuaGetMetamethodOf(L, p1, event);
    if (tm1->IsNil()) return -1;
    const LuaValue* tm2 = LuaGetMetamethodOf(L, p2, event);
    if (!LuaRawEqual(tm1, tm2)) return -1;
    CallMetamethodResult(L, L->top, tm1, p1, p2);
    return !L->top->IsFalse();
}

// Byte order of two strings, zero bytes included.
int CompareStrings(const LuaString* ls, const LuaString* rs) {
    const char* l = LuaStringText(ls);
    size_t ll = ls->len;
    const char* r = LuaStringText(rs);
    size_t lr = rs->len;
    for (;;) {
        int temp = strcmp(l, r);
        if (temp != 0) return temp;
        // Equal up to a zero byte: look past it.
        size_t len = strlen(l);
        if (len == lr) return (len == ll) ? 0 : 1;
        if (len == ll) return -1;
        len++;
        l += len;
        ll -= len;
        r += len;
        lr -= len;
    }
}

} // namespace

bool LuaLessThan(lua_State* L, const LuaValue* l, const LuaValue* r) {
    if (l->tt != r->tt) LuaOrderError(L, l, r);
    if (l->IsNumber()) return l->Number() < r->Number();
    if (l->IsString()) return CompareStrings(l->String(), r->String()) < 0;
    int res = CallOrderMetamethod(L, l, r, TM_LT);
    if (res != -1) return res != 0;
    LuaOrderError(L, l, r);
}

bool LuaLessEqual(lua_State* L, const LuaValue* l, const LuaValue* r) {
    if (l->tt != r->tt) LuaOrderError(L, l, r);
    if (l->IsNumber()) return l->Number() <= r->Number();
    if (l->IsString()) return CompareStrings(l->String(), r->String()) <= 0;
    int res = CallOrderMetamethod(L, l, r, TM_LE);
    if (res != -1) return res != 0;
    res = CallOrderMetamethod(L, r, l, TM_LT); // a <= b as not (b < a)
    if (res != -1) return res == 0;
    LuaOrderError(L, l, r);
}

bool LuaEqualValues(lua_State* L, const LuaValue* t1, const LuaValue* t2) {
    const LuaValue* tm = nullptr;
    if (t1->tt != t2->tt) {
        // A table with "__eq" may equal a value of another type (engine values against plain ones).
        if (t1->IsTable()) {
            tm = LuaFastMetamethod(L, t1->Table()->metatable, TM_EQ);
            if (tm != nullptr) {
                CallMetamethodResult(L, L->top, tm, t1, t2);
                return !L->top->IsFalse();
            }
        }
        return false;
    }
    switch (t1->tt) {
    case LUA_TNIL: return true;
    case LUA_TNUMBER: return t1->Number() == t2->Number();
    case LUA_TBOOLEAN: return t1->Boolean() == t2->Boolean();
    case LUA_TLIGHTUSERDATA: return t1->LightUserdata() == t2->LightUserdata();
    case LUA_TUSERDATA:
        if (t1->Userdata() == t2->Userdata()) return true;
        tm = ComparisonMetamethod(L, t1->Userdata()->metatable, t2->Userdata()->metatable, TM_EQ);
        break;
    case LUA_TTABLE:
        if (t1->Table() == t2->Table()) return true;
        tm = ComparisonMetamethod(L, t1->Table()->metatable, t2->Table()->metatable, TM_EQ);
        break;
    default: return t1->Object() == t2->Object();
    }
    if (tm == nullptr) return false;
    CallMetamethodResult(L, L->top, tm, t1, t2);
    return !L->top->IsFalse();
}

void LuaGetTable(lua_State* L, const LuaValue* t, const LuaValue* key, LuaValue* val) {
    for (int loop = 0; loop < kMaxTagLoop; loop++) {
        const LuaValue* tm;
        if (t->IsTable()) {
            LuaTable* h = t->Table();
            const LuaValue* res = LuaTableGet(h, key);
            if (!res->IsNil() || (tm = LuaFastMetamethod(L, h->metatable, TM_INDEX)) == nullptr) {
                *val = *res;
                return;
            }
        } else {
            tm = LuaGetMetamethodOf(L, t, TM_INDEX);
            if (tm->IsNil()) LuaTypeError(L, t, "index");
        }
        if (tm->IsFunction()) {
            CallMetamethodResult(L, val, tm, t, key);
            return;
        }
        t = tm;
    }
    LuaRunError(L, "loop in gettable");
}

void LuaSetTable(lua_State* L, const LuaValue* t, const LuaValue* key, const LuaValue* val) {
    for (int loop = 0; loop < kMaxTagLoop; loop++) {
        const LuaValue* tm;
        if (t->IsTable()) {
            LuaTable* h = t->Table();
            LuaValue* oldval = LuaTableSet(L, h, key);
            if (!oldval->IsNil() || (tm = LuaFastMetamethod(L, h->metatable, TM_NEWINDEX)) == nullptr) {
                *oldval = *val;
                LuaBarrierTable(L, h, val);
                return;
            }
        } else {
            tm = LuaGetMetamethodOf(L, t, TM_NEWINDEX);
            if (tm->IsNil()) LuaTypeError(L, t, "index");
        }
        if (tm->IsFunction()) {
            CallMetamethod(L, tm, t, key, val);
            return;
        }
        t = tm;
    }
    LuaRunError(L, "loop in settable");
}

void LuaArith(lua_State* L, LuaValue* ra, const LuaValue* rb, const LuaValue* rc, LuaTagMethod op) {
    LuaValue tempb, tempc;
    const LuaValue* b = LuaToNumber(rb, &tempb);
    const LuaValue* c = b ? LuaToNumber(rc, &tempc) : nullptr;
    if (b && c) {
        lua_Number nb = b->Number(), nc = c->Number();
        lua_Number r;
        switch (op) {
        case TM_ADD: r = nb + nc; break;
        case TM_SUB: r = nb - nc; break;
        case TM_MUL: r = nb * nc; break;
        case TM_DIV: r = nb / nc; break;
        case TM_MOD: r = LuaNumberMod(nb, nc); break;
        case TM_POW: r = LuaNumberPow(nb, nc); break;
        case TM_UNM: r = -nb; break;
        default: r = 0; break;
        }
        ra->SetNumber(r);
    } else if (!CallBinaryMetamethod(L, rb, rc, ra, op)) {
        LuaArithError(L, rb, rc);
    }
}

void LuaConcat(lua_State* L, int total, int last) {
    do {
        LuaValue* top = L->base + last + 1;
        int n = 2; // values concatenated by this round
        if (!(top[-2].IsString() || top[-2].IsNumber()) || !LuaToStringInPlace(L, top - 1)) {
            if (!CallBinaryMetamethod(L, top - 2, top - 1, top - 2, TM_CONCAT)) LuaConcatError(L, top - 2, top - 1);
        } else if (top[-1].String()->len == 0) {
            LuaToStringInPlace(L, top - 2); // "x" .. "" is x as a string
        } else {
            // Gather as many string-convertible values as possible and copy them at once.
            size_t tl = top[-1].String()->len;
            for (n = 1; n < total && LuaToStringInPlace(L, top - n - 1); n++) {
                size_t l = top[-n - 1].String()->len;
                if (l >= kLuaMaxSizeT - tl) LuaRunError(L, "string length overflow");
                tl += l;
            }
            char* buffer = LuaBufferOpen(L, &LuaG(L)->buff, tl);
            tl = 0;
            for (int i = n; i > 0; i--) {
                size_t l = top[-i].String()->len;
                memcpy(buffer + tl, LuaStringText(top[-i].String()), l);
                tl += l;
            }
            top[-n].SetString(LuaInternString(L, buffer, tl));
        }
        total -= n - 1;
        last -= n - 1;
    } while (total > 1);
}

namespace {
// Converts a for-loop control slot to a number in place.
bool ForNumber(LuaValue* slot) {
    if (slot->IsNumber()) return true;
    LuaValue scratch;
    const LuaValue* n = LuaToNumber(slot, &scratch);
    if (n == nullptr) return false;
    *slot = *n;
    return true;
}
} // namespace

void LuaExecute(lua_State* L, int nexeccalls) {
reentry:
    LuaScriptClosure* cl = LuaAsScript(L->ci->func->Closure());
    const LuaInstruction* pc = L->savedpc;
    LuaValue* base = L->base;
    LuaValue* k = cl->p->k;
#define RA(i) (base + LuaGetA(i))
#define RB(i) (base + LuaGetB(i))
#define RKB(i) (LuaIsK(LuaGetB(i)) ? k + LuaIndexK(LuaGetB(i)) : base + LuaGetB(i))
#define RKC(i) (LuaIsK(LuaGetC(i)) ? k + LuaIndexK(LuaGetC(i)) : base + LuaGetC(i))
#define PROTECT(x)        \
    {                     \
        L->savedpc = pc;  \
        {                 \
            x;            \
        }                 \
        base = L->base;   \
    }
#define ARITH_OP(event, expr)                                    \
    {                                                            \
        const LuaValue* rb = RKB(i);                             \
        const LuaValue* rc = RKC(i);                             \
        if (rb->IsNumber() && rc->IsNumber()) {                  \
            lua_Number nb = rb->Number(), nc = rc->Number();     \
            ra->SetNumber(expr);                                 \
        } else {                                                 \
            PROTECT(LuaArith(L, ra, rb, rc, event));             \
        }                                                        \
        continue;                                                \
    }
    for (;;) {
        const LuaInstruction i = *pc++;
        if ((L->hookmask & (LUA_MASKLINE | LUA_MASKCOUNT)) && (--L->hookcount == 0 || (L->hookmask & LUA_MASKLINE))) {
            LuaTraceStep(L, pc);
            if (L->status == LUA_YIELD) { // a hook yielded
                L->savedpc = pc - 1;
                return;
            }
            base = L->base;
        }
        LuaValue* ra = RA(i);
        switch (LuaGetOp(i)) {
        case OP_MOVE: *ra = *RB(i); continue;
        case OP_LOADK: *ra = k[LuaGetBx(i)]; continue;
        case OP_LOADBOOL:
            ra->SetBoolean(LuaGetB(i));
            if (LuaGetC(i)) pc++;
            continue;
        case OP_LOADNIL: {
            LuaValue* rb = RB(i);
            do {
                (rb--)->SetNil();
            } while (rb >= ra);
            continue;
        }
        case OP_GETUPVAL: *ra = *cl->Upvalues()[LuaGetB(i)]->v; continue;
        case OP_GETGLOBAL: {
            LuaValue g;
            g.SetTable(cl->env);
            PROTECT(LuaGetTable(L, &g, k + LuaGetBx(i), ra));
            continue;
        }
        case OP_GETTABLE: PROTECT(LuaGetTable(L, RB(i), RKC(i), ra)); continue;
        case OP_SETGLOBAL: {
            LuaValue g;
            g.SetTable(cl->env);
            PROTECT(LuaSetTable(L, &g, k + LuaGetBx(i), ra));
            continue;
        }
        case OP_SETUPVAL: {
            LuaUpvalue* uv = cl->Upvalues()[LuaGetB(i)];
            *uv->v = *ra;
            LuaBarrierValue(L, uv, ra);
            continue;
        }
        case OP_SETTABLE: PROTECT(LuaSetTable(L, ra, RKB(i), RKC(i))); continue;
        case OP_NEWTABLE: {
            int b = LuaGetB(i), c = LuaGetC(i);
            L->savedpc = pc;
            LuaTable* t = LuaTableNew(L, LuaFloatByteToInt(b), LuaFloatByteToInt(c));
            ra->SetTable(t);
            PROTECT(LuaCheckGC(L));
            continue;
        }
        case OP_SELF: {
            const LuaValue* rb = RB(i);
            ra[1] = *rb;
            PROTECT(LuaGetTable(L, ra + 1, RKC(i), ra));
            continue;
        }
        case OP_ADD: ARITH_OP(TM_ADD, nb + nc)
        case OP_SUB: ARITH_OP(TM_SUB, nb - nc)
        case OP_MUL: ARITH_OP(TM_MUL, nb * nc)
        case OP_DIV: ARITH_OP(TM_DIV, nb / nc)
        case OP_MOD: ARITH_OP(TM_MOD, LuaNumberMod(nb, nc))
        case OP_POW: ARITH_OP(TM_POW, LuaNumberPow(nb, nc))
        case OP_UNM: {
            const LuaValue* rb = RB(i);
            if (rb->IsNumber()) ra->SetNumber(-rb->Number());
            else PROTECT(LuaArith(L, ra, rb, rb, TM_UNM));
            continue;
        }
        case OP_NOT: ra->SetBoolean(RB(i)->IsFalse()); continue;
        case OP_LEN: {
            const LuaValue* rb = RB(i);
            if (rb->IsTable()) {
                ra->SetNumber(static_cast<lua_Number>(LuaTableLength(rb->Table())));
            } else if (rb->IsString()) {
                ra->SetNumber(static_cast<lua_Number>(rb->String()->len));
            } else {
                PROTECT(if (!CallBinaryMetamethod(L, rb, &kLuaNilValue, ra, TM_LEN))
                            LuaTypeError(L, rb, "get length of"));
            }
            continue;
        }
        case OP_CONCAT: {
            int b = LuaGetB(i), c = LuaGetC(i);
            PROTECT(LuaConcat(L, c - b + 1, c); LuaCheckGC(L));
            *RA(i) = base[b];
            continue;
        }
        case OP_JMP: pc += LuaGetSBx(i); continue;
        case OP_EQ: {
            const LuaValue* rb = RKB(i);
            const LuaValue* rc = RKC(i);
            PROTECT(if (LuaEqualValues(L, rb, rc) == (LuaGetA(i) != 0)) pc += LuaGetSBx(*pc));
            pc++;
            continue;
        }
        case OP_LT:
            PROTECT(if (LuaLessThan(L, RKB(i), RKC(i)) == (LuaGetA(i) != 0)) pc += LuaGetSBx(*pc));
            pc++;
            continue;
        case OP_LE:
            PROTECT(if (LuaLessEqual(L, RKB(i), RKC(i)) == (LuaGetA(i) != 0)) pc += LuaGetSBx(*pc));
            pc++;
            continue;
        case OP_TEST:
            if (static_cast<int>(ra->IsFalse()) != LuaGetC(i)) pc += LuaGetSBx(*pc);
            pc++;
            continue;
        case OP_TESTSET: {
            const LuaValue* rb = RB(i);
            if (static_cast<int>(rb->IsFalse()) != LuaGetC(i)) {
                *ra = *rb;
                pc += LuaGetSBx(*pc);
            }
            pc++;
            continue;
        }
        case OP_CALL: {
            int b = LuaGetB(i);
            int nresults = LuaGetC(i) - 1;
            if (b != 0) L->top = ra + b; // else the previous instruction set top
            L->savedpc = pc;
            switch (LuaPrecall(L, ra, nresults)) {
            case kLuaPcrScript: nexeccalls++; goto reentry;
            case kLuaPcrC:
                if (nresults >= 0) L->top = L->ci->top;
                base = L->base;
                continue;
            default: return; // yielded
            }
        }
        case OP_TAILCALL: {
            int b = LuaGetB(i);
            if (b != 0) L->top = ra + b;
            L->savedpc = pc;
            switch (LuaPrecall(L, ra, LUA_MULTRET)) {
            case kLuaPcrScript: {
                // Replace the caller's frame by the callee's.
                LuaCallFrame* ci = L->ci - 1;
                LuaValue* func = ci->func;
                LuaValue* pfunc = (ci + 1)->func;
                if (L->openupval) LuaCloseUpvalues(L, ci->base);
                L->base = ci->base = ci->func + ((ci + 1)->base - pfunc);
                int aux;
                for (aux = 0; pfunc + aux < L->top; aux++) func[aux] = pfunc[aux];
                ci->top = L->top = func + aux;
                ci->savedpc = L->savedpc;
                ci->tailcalls++;
                L->ci--;
                goto reentry;
            }
            case kLuaPcrC: base = L->base; continue;
            default: return;
            }
        }
        case OP_RETURN: {
            int b = LuaGetB(i);
            if (b != 0) L->top = ra + b - 1;
            if (L->openupval) LuaCloseUpvalues(L, base);
            L->savedpc = pc;
            b = LuaPostcall(L, ra);
            if (--nexeccalls == 0) return;
            if (b) L->top = L->ci->top;
            goto reentry;
        }
        case OP_FORLOOP: {
            lua_Number step = ra[2].Number();
            lua_Number idx = ra[0].Number() + step;
            lua_Number limit = ra[1].Number();
            if (0 < step ? idx <= limit : limit <= idx) {
                pc += LuaGetSBx(i);
                ra[0].SetNumber(idx);
                ra[3].SetNumber(idx);
            }
            continue;
        }
        case OP_FORPREP: {
            L->savedpc = pc;
            if (!ForNumber(ra)) LuaRunError(L, "'for' initial value must be a number");
            if (!ForNumber(ra + 1)) LuaRunError(L, "'for' limit must be a number");
            if (!ForNumber(ra + 2)) LuaRunError(L, "'for' step must be a number");
            ra[0].SetNumber(ra[0].Number() - ra[2].Number());
            pc += LuaGetSBx(i);
            continue;
        }
        case OP_TFORLOOP: {
            LuaValue* cb = ra + 3; // call base
            cb[2] = ra[2];
            cb[1] = ra[1];
            cb[0] = ra[0];
            L->top = cb + 3;
            PROTECT(LuaCall(L, cb, LuaGetC(i)));
            L->top = L->ci->top;
            cb = RA(i) + 3;
            if (!cb->IsNil()) {
                cb[-1] = *cb;
                pc += LuaGetSBx(*pc);
            }
            pc++;
            continue;
        }
        case OP_SETLIST: {
            int n = LuaGetB(i);
            long long c = LuaGetC(i);
            if (n == 0) {
                n = static_cast<int>(L->top - ra) - 1;
                L->top = L->ci->top;
            }
            if (c == 0) c = static_cast<long long>(*pc++);
            if (!ra->IsTable()) continue;
            LuaTable* h = ra->Table();
            long long last = (c - 1) * kLuaFieldsPerFlush + n;
            L->savedpc = pc;
            if (last > (1LL << kLuaMaxBits) || last < 0) LuaRunError(L, "table overflow");
            if (last > h->sizearray) LuaTableResizeArray(L, h, static_cast<int>(last));
            for (; n > 0; n--) {
                LuaValue* val = ra + n;
                *LuaTableSetInt(L, h, static_cast<int>(last--)) = *val;
                LuaBarrierTable(L, h, val);
            }
            continue;
        }
        case OP_CLOSE: LuaCloseUpvalues(L, ra); continue;
        case OP_CLOSURE: {
            LuaPrototype* p = cl->p->p[LuaGetBx(i)];
            int nup = p->nups;
            L->savedpc = pc;
            LuaScriptClosure* ncl = LuaNewScriptClosure(L, nup, cl->env);
            ncl->p = p;
            // Each upvalue is described by the pseudo-instruction that follows.
            for (int j = 0; j < nup; j++, pc++) {
                if (LuaGetOp(*pc) == OP_GETUPVAL) ncl->Upvalues()[j] = cl->Upvalues()[LuaGetB(*pc)];
                else ncl->Upvalues()[j] = LuaFindUpvalue(L, base + LuaGetB(*pc));
            }
            ra->SetClosure(ncl);
            PROTECT(LuaCheckGC(L));
            continue;
        }
        case OP_VARARG: {
            int b = LuaGetB(i) - 1;
            LuaCallFrame* ci = L->ci;
            int n = static_cast<int>(ci->base - ci->func) - cl->p->numparams - 1;
            if (b == LUA_MULTRET) {
                PROTECT(LuaEnsureStack(L, n));
                ra = RA(i);
                b = n;
                L->top = ra + n;
            }
            for (int j = 0; j < b; j++) {
                if (j < n) ra[j] = *(ci->base - n + j);
                else ra[j].SetNil();
            }
            continue;
        }
        default: continue; // the empty codes and codes above 44 do nothing
        }
    }
#undef RA
#undef RB
#undef RKB
#undef RKC
#undef PROTECT
#undef ARITH_OP
}
