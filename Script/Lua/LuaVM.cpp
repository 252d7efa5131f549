// The virtual machine (LuaExecute) and the value operations it shares with the C API: metamethod
// lookup, indexing and assignment through handlers, equality with the mixed-type table rule,
// byte-order string comparison, concatenation and arithmetic on non-numbers. The machine
// dispatches by a label table and handles the common cases inline (number arithmetic and
// comparison, raw table reads and writes that no handler could see, calls of fixed-argument
// script functions); everything else goes through the general functions above.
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
    switch (o->Tag()) {
    case LUA_TTABLE: mt = o->Table()->metatable; break;
    case LUA_TUSERDATA: mt = o->Userdata()->metatable; break;
    default: mt = (o->Tag() >= 0 && o->Tag() <= LUA_TTHREAD) ? LuaG(L)->mt[o->Tag()] : nullptr;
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
    if (l->TagByte() != r->TagByte()) LuaOrderError(L, l, r);
    if (l->IsNumber()) return l->Number() < r->Number();
    if (l->IsString()) return CompareStrings(l->String(), r->String()) < 0;
    int res = CallOrderMetamethod(L, l, r, TM_LT);
    if (res != -1) return res != 0;
    LuaOrderError(L, l, r);
}

bool LuaLessEqual(lua_State* L, const LuaValue* l, const LuaValue* r) {
    if (l->TagByte() != r->TagByte()) LuaOrderError(L, l, r);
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
    if (t1->TagByte() != t2->TagByte()) {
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
    switch (t1->Tag()) {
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
// The raw read of t[key] into *res when it is the final answer: t is a table and the key is
// present or the table has no metatable. Otherwise the full lookup with handlers must run.
inline bool RawGetIsFinal(const LuaValue* t, const LuaValue* key, LuaValue* res) {
    if (!t->IsTable()) return false;
    LuaTable* h = t->Table();
    const LuaValue* v = LuaTableGet(h, key);
    if (v->IsNil() && h->metatable != nullptr) return false;
    *res = *v;
    return true;
}

// Stores h[key] = v raw when that is the whole assignment: the key already has a slot (array
// slot or node) and either holds a value or the table has no metatable. New keys, and absent
// keys of tables that may have a "__newindex" handler, take the full path.
inline bool RawSetIsFinal(lua_State* L, LuaTable* h, const LuaValue* key, const LuaValue* v) {
    LuaValue* slot = const_cast<LuaValue*>(LuaTableGet(h, key));
    if (slot == &kLuaNilValue || (slot->IsNil() && h->metatable != nullptr)) return false;
    h->flags = 0; // as any store through LuaTableSet
    *slot = *v;
    LuaBarrierTable(L, h, v);
    return true;
}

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

// GCC would merge the copies of the dispatch at the end of every handler back into one jump;
// keeping them apart lets the branch predictor learn each instruction's likely successor.
#if defined(__GNUC__) && !defined(__clang__)
#define LUA_VM_KEEP_DISPATCH_COPIES __attribute__((optimize("no-crossjumping", "no-gcse")))
#else
#define LUA_VM_KEEP_DISPATCH_COPIES
#endif

LUA_VM_KEEP_DISPATCH_COPIES void LuaExecute(lua_State* L, int nexeccalls) {
    // Threaded dispatch: each instruction jumps straight to the next one's handler.
    static const void* const kDispatch[64] = {
        &&L_NOP, &&L_OP_MOVE, &&L_OP_LOADK, &&L_OP_LOADBOOL,
        &&L_OP_LOADNIL, &&L_OP_GETUPVAL, &&L_OP_GETGLOBAL, &&L_OP_GETTABLE,
        &&L_NOP, &&L_OP_SETGLOBAL, &&L_OP_SETUPVAL, &&L_OP_SETTABLE,
        &&L_OP_NEWTABLE, &&L_NOP, &&L_OP_SELF, &&L_NOP,
        &&L_OP_ADD, &&L_OP_SUB, &&L_OP_MUL, &&L_OP_DIV,
        &&L_OP_MOD, &&L_OP_POW, &&L_OP_UNM, &&L_OP_NOT,
        &&L_OP_LEN, &&L_OP_CONCAT, &&L_NOP, &&L_OP_JMP,
        &&L_OP_EQ, &&L_OP_LT, &&L_OP_LE, &&L_OP_TEST,
        &&L_OP_TESTSET, &&L_OP_CALL, &&L_OP_TAILCALL, &&L_NOP,
        &&L_OP_RETURN, &&L_OP_FORLOOP, &&L_OP_FORPREP, &&L_OP_TFORLOOP,
        &&L_OP_SETLIST, &&L_NOP, &&L_OP_CLOSE, &&L_OP_CLOSURE,
        &&L_OP_VARARG, &&L_NOP, &&L_NOP, &&L_NOP,
        &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP,
        &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP,
        &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP,
        &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP,
    };
    LuaInstruction i;
    LuaValue* ra;
    LuaScriptClosure* cl;
    const LuaInstruction* pc;
    LuaValue* base;
    LuaValue* k;
reentry:
    cl = LuaAsScript(L->ci->func->Closure());
    pc = L->savedpc;
    base = L->base;
    k = cl->p->k;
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
#define DISPATCH()                                                     \
    {                                                                  \
        i = *pc++;                                                     \
        if (L->hookmask & (LUA_MASKLINE | LUA_MASKCOUNT)) goto hooked; \
        ra = RA(i);                                                    \
        goto* kDispatch[LuaGetOp(i)];                                  \
    }
// Comparison and conditional jump: two numbers compare inline, anything else goes through the
// general function (strings, handlers, errors).
#define ORDER_OP(op, general)                                     \
    {                                                             \
        const LuaValue* rb = RKB(i);                              \
        const LuaValue* rc = RKC(i);                              \
        bool holds;                                               \
        if (rb->IsNumber() && rc->IsNumber()) {                   \
            holds = rb->Number() op rc->Number();                 \
        } else {                                                  \
            L->savedpc = pc;                                      \
            holds = general(L, rb, rc);                           \
            base = L->base;                                       \
        }                                                         \
        if (holds == (LuaGetA(i) != 0)) pc += LuaGetSBx(*pc);     \
        pc++;                                                     \
        DISPATCH();                                               \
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
        DISPATCH();                                                \
    }
    DISPATCH();
hooked:
    // Count and line hooks: only when a hook asks for them, so the dispatch above stays short.
    if (--L->hookcount == 0 || (L->hookmask & LUA_MASKLINE)) {
        LuaTraceStep(L, pc);
        if (L->status == LUA_YIELD) { // a hook yielded
            L->savedpc = pc - 1;
            return;
        }
        base = L->base;
    }
    ra = RA(i);
    goto* kDispatch[LuaGetOp(i)];
    L_OP_MOVE: *ra = *RB(i); DISPATCH();
    L_OP_LOADK: *ra = k[LuaGetBx(i)]; DISPATCH();
    L_OP_LOADBOOL:
            ra->SetBoolean(LuaGetB(i));
            if (LuaGetC(i)) pc++;
            DISPATCH();
    L_OP_LOADNIL: {
            LuaValue* rb = RB(i);
            do {
                (rb--)->SetNil();
            } while (rb >= ra);
            DISPATCH();
        }
    L_OP_GETUPVAL: *ra = *cl->Upvalues()[LuaGetB(i)]->v; DISPATCH();
    L_OP_GETGLOBAL: {
            const LuaValue* res = LuaTableGetString(cl->env, k[LuaGetBx(i)].String());
            if (!res->IsNil() || cl->env->metatable == nullptr) {
                *ra = *res;
                DISPATCH();
            }
            LuaValue g;
            g.SetTable(cl->env);
            PROTECT(LuaGetTable(L, &g, k + LuaGetBx(i), ra));
            DISPATCH();
        }
    L_OP_GETTABLE: {
            const LuaValue* rb = RB(i);
            const LuaValue* rc = RKC(i);
            if (RawGetIsFinal(rb, rc, ra)) DISPATCH();
            PROTECT(LuaGetTable(L, rb, rc, ra));
            DISPATCH();
        }
    L_OP_SETGLOBAL: {
            if (RawSetIsFinal(L, cl->env, k + LuaGetBx(i), ra)) DISPATCH();
            LuaValue g;
            g.SetTable(cl->env);
            PROTECT(LuaSetTable(L, &g, k + LuaGetBx(i), ra));
            DISPATCH();
        }
    L_OP_SETUPVAL: {
            LuaUpvalue* uv = cl->Upvalues()[LuaGetB(i)];
            *uv->v = *ra;
            LuaBarrierValue(L, uv, ra);
            DISPATCH();
        }
    L_OP_SETTABLE: {
            const LuaValue* rb = RKB(i);
            const LuaValue* rc = RKC(i);
            if (ra->IsTable() && RawSetIsFinal(L, ra->Table(), rb, rc)) DISPATCH();
            PROTECT(LuaSetTable(L, ra, rb, rc));
            DISPATCH();
        }
    L_OP_NEWTABLE: {
            int b = LuaGetB(i), c = LuaGetC(i);
            L->savedpc = pc;
            LuaTable* t = LuaTableNew(L, LuaFloatByteToInt(b), LuaFloatByteToInt(c));
            ra->SetTable(t);
            PROTECT(LuaCheckGC(L));
            DISPATCH();
        }
    L_OP_SELF: {
            const LuaValue* rb = RB(i);
            const LuaValue* rc = RKC(i);
            ra[1] = *rb;
            // Index through R(B), not the copy: an error then names the variable that held
            // the object (local, global, upvalue or field).
            if (RawGetIsFinal(rb, rc, ra)) DISPATCH();
            PROTECT(LuaGetTable(L, rb, rc, ra));
            DISPATCH();
        }
    L_OP_ADD: ARITH_OP(TM_ADD, nb + nc)
    L_OP_SUB: ARITH_OP(TM_SUB, nb - nc)
    L_OP_MUL: ARITH_OP(TM_MUL, nb * nc)
    L_OP_DIV: ARITH_OP(TM_DIV, nb / nc)
    L_OP_MOD: ARITH_OP(TM_MOD, LuaNumberMod(nb, nc))
    L_OP_POW: ARITH_OP(TM_POW, LuaNumberPow(nb, nc))
    L_OP_UNM: {
            const LuaValue* rb = RB(i);
            if (rb->IsNumber()) ra->SetNumber(-rb->Number());
            else PROTECT(LuaArith(L, ra, rb, rb, TM_UNM));
            DISPATCH();
        }
    L_OP_NOT: ra->SetBoolean(RB(i)->IsFalse()); DISPATCH();
    L_OP_LEN: {
            const LuaValue* rb = RB(i);
            if (rb->IsTable()) {
                ra->SetNumber(static_cast<lua_Number>(LuaTableLength(rb->Table())));
            } else if (rb->IsString()) {
                ra->SetNumber(static_cast<lua_Number>(rb->String()->len));
            } else {
                PROTECT(if (!CallBinaryMetamethod(L, rb, &kLuaNilValue, ra, TM_LEN))
                            LuaTypeError(L, rb, "get length of"));
            }
            DISPATCH();
        }
    L_OP_CONCAT: {
            int b = LuaGetB(i), c = LuaGetC(i);
            PROTECT(LuaConcat(L, c - b + 1, c); LuaCheckGC(L));
            *RA(i) = base[b];
            DISPATCH();
        }
    L_OP_JMP: pc += LuaGetSBx(i); DISPATCH();
    L_OP_EQ: {
            const LuaValue* rb = RKB(i);
            const LuaValue* rc = RKC(i);
            bool eq;
            if (rb->TagByte() == rc->TagByte() && !rb->IsTable() && !rb->IsUserdata()) {
                eq = LuaRawEqual(rb, rc); // no handler can take part
            } else if (rb->TagByte() != rc->TagByte() && !rb->IsTable()) {
                eq = false;
            } else {
                L->savedpc = pc;
                eq = LuaEqualValues(L, rb, rc);
                base = L->base;
            }
            if (eq == (LuaGetA(i) != 0)) pc += LuaGetSBx(*pc);
            pc++;
            DISPATCH();
        }
    L_OP_LT: ORDER_OP(<, LuaLessThan)
    L_OP_LE: ORDER_OP(<=, LuaLessEqual)
    L_OP_TEST:
            if (static_cast<int>(ra->IsFalse()) != LuaGetC(i)) pc += LuaGetSBx(*pc);
            pc++;
            DISPATCH();
    L_OP_TESTSET: {
            const LuaValue* rb = RB(i);
            if (static_cast<int>(rb->IsFalse()) != LuaGetC(i)) {
                *ra = *rb;
                pc += LuaGetSBx(*pc);
            }
            pc++;
            DISPATCH();
        }
    L_OP_CALL: {
            int b = LuaGetB(i);
            int nresults = LuaGetC(i) - 1;
            if (b != 0) L->top = ra + b; // else the previous instruction set top
            L->savedpc = pc;
            if (ra->IsFunction() && !ra->Closure()->isC) {
                // A script function without varargs, hooks or growth: set its frame up here.
                LuaPrototype* p = LuaAsScript(ra->Closure())->p;
                if (!p->is_vararg && L->ci != L->end_ci && !(L->hookmask & LUA_MASKCALL) &&
                    reinterpret_cast<char*>(L->stack_last) - reinterpret_cast<char*>(L->top) >
                        static_cast<ptrdiff_t>(p->maxstacksize) * static_cast<ptrdiff_t>(sizeof(LuaValue))) {
                    L->ci->savedpc = pc;
                    LuaValue* nbase = ra + 1;
                    if (L->top > nbase + p->numparams) L->top = nbase + p->numparams;
                    LuaCallFrame* ci = ++L->ci;
                    ci->func = ra;
                    L->base = ci->base = nbase;
                    ci->top = nbase + p->maxstacksize;
                    L->savedpc = p->code;
                    ci->tailcalls = 0;
                    ci->nresults = nresults;
                    for (LuaValue* st = L->top; st < ci->top; st++) st->SetNil();
                    L->top = ci->top;
                    nexeccalls++;
                    // Continue in the callee without reloading what is already at hand.
                    cl = LuaAsScript(ra->Closure());
                    pc = p->code;
                    base = nbase;
                    k = p->k;
                    DISPATCH();
                }
            }
            switch (LuaPrecall(L, ra, nresults)) {
            case kLuaPcrScript: nexeccalls++; goto reentry;
            case kLuaPcrC:
                if (nresults >= 0) L->top = L->ci->top;
                base = L->base;
                DISPATCH();
            default: return; // yielded
            }
        }
    L_OP_TAILCALL: {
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
            case kLuaPcrC: base = L->base; DISPATCH();
            default: return;
            }
        }
    L_OP_RETURN: {
            int b = LuaGetB(i);
            if (b != 0) L->top = ra + b - 1;
            if (L->openupval != nullptr && static_cast<LuaUpvalue*>(L->openupval)->v >= base)
                LuaCloseUpvalues(L, base);
            L->savedpc = pc;
            b = LuaPostcall(L, ra);
            if (--nexeccalls == 0) return;
            if (b) L->top = L->ci->top;
            goto reentry;
        }
    L_OP_FORLOOP: {
            lua_Number step = ra[2].Number();
            lua_Number idx = ra[0].Number() + step;
            lua_Number limit = ra[1].Number();
            if (0 < step ? idx <= limit : limit <= idx) {
                pc += LuaGetSBx(i);
                ra[0].SetNumber(idx);
                ra[3].SetNumber(idx);
            }
            DISPATCH();
        }
    L_OP_FORPREP: {
            L->savedpc = pc;
            if (!ForNumber(ra)) LuaRunError(L, "'for' initial value must be a number");
            if (!ForNumber(ra + 1)) LuaRunError(L, "'for' limit must be a number");
            if (!ForNumber(ra + 2)) LuaRunError(L, "'for' step must be a number");
            ra[0].SetNumber(ra[0].Number() - ra[2].Number());
            pc += LuaGetSBx(i);
            DISPATCH();
        }
    L_OP_TFORLOOP: {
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
            DISPATCH();
        }
    L_OP_SETLIST: {
            int n = LuaGetB(i);
            long long c = LuaGetC(i);
            if (n == 0) {
                n = static_cast<int>(L->top - ra) - 1;
                L->top = L->ci->top;
            }
            if (c == 0) c = static_cast<long long>(*pc++);
            if (!ra->IsTable()) DISPATCH();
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
            DISPATCH();
        }
    L_OP_CLOSE: LuaCloseUpvalues(L, ra); DISPATCH();
    L_OP_CLOSURE: {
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
            DISPATCH();
        }
    L_OP_VARARG: {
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
            DISPATCH();
        }
    L_NOP: // the empty codes and codes above 44 do nothing
        DISPATCH();
#undef RA
#undef RB
#undef RKB
#undef RKC
#undef PROTECT
#undef ARITH_OP
#undef ORDER_OP
#undef DISPATCH
}
