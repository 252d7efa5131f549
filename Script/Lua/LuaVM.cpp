// The virtual machine (LuaExecute) and the value operations it shares with the C API: metamethod
// lookup, indexing and assignment through handlers, equality with the mixed-type table rule,
// byte-order string comparison, concatenation and arithmetic on non-numbers.
// The machine runs each prototype's exec words (decoded once from the stored code, see "The
// machine's instruction form" below) through a label table, and does the common cases inline:
// number arithmetic and comparison, raw table reads and writes that no handler could see, new
// keys of plain tables, method lookups through an __index table, calls and returns of script
// functions, calls of C functions, and the steps of next, ipairs, setmetatable and the one-
// argument math functions, each exactly as the general path would. Everything else goes through
// the general functions above. Hooks are served by a second dispatch table, so the plain
// handlers test none.
// Invariant: pc is stored in the thread before anything that can raise, call, hook or collect,
// and base and the dispatch table are chosen again afterwards, so errors and hooks always see
// the instruction being run.
#include "Script/Lua/LuaVM.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Script/Lua/LuaDebug.h"
#include "Script/Lua/LuaDo.h"
#include "Script/Lua/LuaFunc.h"
#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaMem.h"
#include "Script/Lua/LuaString.h"
#include "Script/Lua/LuaTable.h"
#include "Script/Lua/LuaZio.h"

#define LUA_LIKELY(x) __builtin_expect(!!(x), 1)
#define LUA_UNLIKELY(x) __builtin_expect(!!(x), 0)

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

// The field handler of an "__index" or "__newindex" C function, for a string key of a table,
// when no call or return hook would see the call: true when it did the function's whole work.
inline bool RunFieldHandler(lua_State* L, const LuaValue* f, const LuaValue* t, const LuaValue* key, LuaValue* value) {
    if (!f->Closure()->isC || !key->IsString() || !t->IsTable()) return false;
    LuaCClosure* c = LuaAsC(f->Closure());
    if (c->fast != kLuaFastField || (L->hookmask & (LUA_MASKCALL | LUA_MASKRET)) != 0) return false;
    return c->field(L, t->Table(), key->String(), value);
}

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
            if (RunFieldHandler(L, tm, t, key, val)) return;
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
                LuaTableSlotStored(h, oldval);
                LuaBarrierTable(L, h, val);
                return;
            }
        } else {
            tm = LuaGetMetamethodOf(L, t, TM_NEWINDEX);
            if (tm->IsNil()) LuaTypeError(L, t, "index");
        }
        if (tm->IsFunction()) {
            LuaValue stored = *val;
            if (RunFieldHandler(L, tm, t, key, &stored)) return;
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

// ---- The machine's instruction form --------------------------------------------------------
//
// A prototype's stored code (32-bit words, the chunk format's numbering and fields) is decoded
// once into exec words, one per stored word, so that pc indexes both alike. An exec word holds:
//   byte 0      the exec operation (XOp): the stored operation, specialised where the operand
//               kinds are known at load time (register or constant, string constant key);
//   byte 1      A;
//   bytes 2-3   B (a register, constant or upvalue index, or the stored 9-bit RK operand);
//   bytes 4-5   C (likewise);
//   bytes 4-7   D, a signed 32-bit Bx or sBx (overlaying C).
// Handlers of the specialised operations never test an RK bit and address registers with one
// scaled index. Anything the exec word does not carry (the data word after SETLIST, the upvalue
// descriptions after CLOSURE) is read from the stored code at the same index.
//
// Fused jumps: a comparison or test is always followed by a JMP, which runs only as part of it.
// When that JMP's reach fits 16 bits, the comparison's exec word carries it and the wanted truth
// is part of the operation, so the handler branches straight to the target or the word after
// the JMP. Such a word holds:
//   byte 1      the left (or the tested) register; for TESTSET the destination;
//   bytes 2-3   J, a signed 16-bit count: the target is J words past the JMP's own word;
//   bytes 4-5   the right register or constant index (for TESTSET the tested register);
//   bytes 4-7   or a number constant's float (register on the left for RN, on the right for NR).
// The JMP keeps its own exec word, so jumps landing on it still work, and the stored code is
// untouched: only this in-memory form differs.

namespace {

// Every exec operation, in numbering order; the enum and the dispatch table are built from it.
#define LUA_ARITH_XOPS(X, name) X(name) X(name##_RR) X(name##_RN) X(name##_NR)
#define LUA_JUMP_XOPS(X, name) X(name##_T) X(name##_F)
#define LUA_XOPS(X)                                                                                        \
    X(NOP) X(MOVE) X(LOADK)                                                                                \
    X(LOADN)       /* D a number constant's float */                                                       \
    X(LOADBOOL) X(LOADNIL) X(GETUPVAL) X(GETGLOBAL)                                \
    X(GETTABLE)    /* B register, C stored RK */                                                           \
    X(GETTABLE_R)  /* C register */                                                                        \
    X(GETTABLE_S)  /* C a string constant */                                                               \
    X(GETTABLE_N)  /* key a number constant, its float in D */                                             \
    X(SETGLOBAL) X(SETUPVAL)                                                                               \
    X(SETTABLE)    /* B and C stored RK */                                                                 \
    X(SETTABLE_RR) /* key and value registers */                                                           \
    X(SETTABLE_SR) /* key a string constant, value a register */                                           \
    X(SETTABLE_SK) /* key a string constant, value a constant */                                           \
    X(NEWTABLE)                                                                                            \
    X(SELF)        /* C stored RK */                                                                       \
    X(SELF_S)      /* C a string constant */                                                               \
    /* arithmetic and order: stored RK operands, then register-register, register and number, number and   \
       register (a number constant's float in D; for NR the register is in the B field) */                 \
    LUA_ARITH_XOPS(X, ADD) LUA_ARITH_XOPS(X, SUB) LUA_ARITH_XOPS(X, MUL) LUA_ARITH_XOPS(X, DIV)          \
    LUA_ARITH_XOPS(X, MOD) LUA_ARITH_XOPS(X, POW)                                                         \
    X(UNM) X(NOT) X(LEN) X(CONCAT) X(JMP)                                                                  \
    X(EQ) X(EQ_RR) X(EQ_RK) X(EQ_RN)                                                                       \
    LUA_ARITH_XOPS(X, LT) LUA_ARITH_XOPS(X, LE)                                                            \
    X(TEST) X(TESTSET)                                                                                     \
    /* a comparison or test fused with the JMP after it (see "Fused jumps" below): _T jumps when the       \
       comparison holds or the value is true, _F when it does not or the value is false */                 \
    LUA_JUMP_XOPS(X, EQ_RR) LUA_JUMP_XOPS(X, EQ_RK) LUA_JUMP_XOPS(X, EQ_RN)                                \
    LUA_JUMP_XOPS(X, LT_RR) LUA_JUMP_XOPS(X, LT_RN) LUA_JUMP_XOPS(X, LT_NR)                                \
    LUA_JUMP_XOPS(X, LE_RR) LUA_JUMP_XOPS(X, LE_RN) LUA_JUMP_XOPS(X, LE_NR)                                \
    LUA_JUMP_XOPS(X, TEST) LUA_JUMP_XOPS(X, TESTSET)                                                       \
    X(CALL) X(TAILCALL)                                                                                    \
    X(RETURN) X(RETURN0) X(RETURN1) /* any count; no result; one result */                                 \
    X(FORLOOP) X(FORPREP) X(TFORLOOP) X(SETLIST)         \
    X(CLOSE) X(CLOSURE) X(VARARG)

enum XOp : uint8_t {
#define LUA_XOP_ENUM(name) X_##name,
    LUA_XOPS(LUA_XOP_ENUM)
#undef LUA_XOP_ENUM
    X_COUNT
};
static_assert(X_EQ_RK_T == X_EQ_RR_T + 2 && X_EQ_RN_T == X_EQ_RR_T + 4 && X_LT_NR_F == X_LT_RR_T + 5 &&
                  X_LE_NR_F == X_LE_RR_T + 5 && X_TEST_F == X_TEST_T + 1 && X_TESTSET_F == X_TESTSET_T + 1,
              "fused forms come in pairs, _T then _F, register, then constant forms");

inline LuaExecInstruction ExecABC(int op, int a, int b, int c) {
    return static_cast<LuaExecInstruction>(op) | (static_cast<LuaExecInstruction>(a) << 8) |
           (static_cast<LuaExecInstruction>(b) << 16) | (static_cast<LuaExecInstruction>(c) << 32);
}
inline LuaExecInstruction ExecABD(int op, int a, int b, uint32_t d) {
    return static_cast<LuaExecInstruction>(op) | (static_cast<LuaExecInstruction>(a) << 8) |
           (static_cast<LuaExecInstruction>(b) << 16) | (static_cast<LuaExecInstruction>(d) << 32);
}
inline LuaExecInstruction ExecAD(int op, int a, int32_t d) {
    return static_cast<LuaExecInstruction>(op) | (static_cast<LuaExecInstruction>(a) << 8) |
           (static_cast<LuaExecInstruction>(static_cast<uint32_t>(d)) << 32);
}

inline unsigned ExecOp(LuaExecInstruction w) { return static_cast<unsigned>(w) & 0xFFu; }
inline unsigned ExecA(LuaExecInstruction w) { return static_cast<unsigned>(w >> 8) & 0xFFu; }
inline unsigned ExecB(LuaExecInstruction w) { return static_cast<unsigned>(w >> 16) & 0xFFFFu; }
inline unsigned ExecC(LuaExecInstruction w) { return static_cast<unsigned>(w >> 32) & 0xFFFFu; }
inline int32_t ExecD(LuaExecInstruction w) { return static_cast<int32_t>(w >> 32); }
// The number held in D (a number constant copied into the word), read from the word itself.
inline lua_Number ExecNumberAt(const LuaExecInstruction* word) {
    lua_Number n;
    std::memcpy(&n, reinterpret_cast<const char*>(word) + 4, sizeof n);
    return n;
}

// A fused comparison's word (see "Fused jumps").
inline LuaExecInstruction ExecJump(int op, int reg, int j, uint32_t right) {
    return static_cast<LuaExecInstruction>(op) | (static_cast<LuaExecInstruction>(reg) << 8) |
           (static_cast<LuaExecInstruction>(static_cast<uint16_t>(j)) << 16) |
           (static_cast<LuaExecInstruction>(right) << 32);
}

// The exec word of the stored instruction at pc.
LuaExecInstruction DecodeInstruction(const LuaPrototype* f, int pc) {
    LuaInstruction i = f->code[pc];
    int op = LuaGetOp(i), a = LuaGetA(i), b = LuaGetB(i), c = LuaGetC(i);
    // The reach J of the JMP after a comparison (target = JMP + J), when it fits 16 bits.
    auto fusedReach = [f, pc](int* j) {
        if (pc + 1 >= f->sizecode || LuaGetOp(f->code[pc + 1]) != OP_JMP) return false;
        *j = LuaGetSBx(f->code[pc + 1]) + 1;
        return *j >= INT16_MIN && *j <= INT16_MAX;
    };
    int j;
    auto isStringK = [f](int rk) { return LuaIsK(rk) && LuaIndexK(rk) < f->sizek && f->k[LuaIndexK(rk)].IsString(); };
    auto isK = [f](int rk) { return LuaIsK(rk) && LuaIndexK(rk) < f->sizek; };
    auto isNumberK = [f](int rk) { return LuaIsK(rk) && LuaIndexK(rk) < f->sizek && f->k[LuaIndexK(rk)].IsNumber(); };
    auto numberBits = [f](int rk) { return static_cast<uint32_t>(f->k[LuaIndexK(rk)].bits); };
    switch (op) {
    case OP_MOVE: return ExecABC(X_MOVE, a, b, 0);
    case OP_LOADK:
        if (LuaGetBx(i) < f->sizek && f->k[LuaGetBx(i)].IsNumber())
            return ExecABD(X_LOADN, a, 0, static_cast<uint32_t>(f->k[LuaGetBx(i)].bits));
        return ExecAD(X_LOADK, a, LuaGetBx(i));
    case OP_LOADBOOL: return ExecABC(X_LOADBOOL, a, b != 0, c != 0);
    case OP_LOADNIL: return ExecABC(X_LOADNIL, a, b, 0);
    case OP_GETUPVAL: return ExecABC(X_GETUPVAL, a, b, 0);
    case OP_GETGLOBAL: return ExecAD(X_GETGLOBAL, a, LuaGetBx(i));
    case OP_GETTABLE:
        if (!LuaIsK(c)) return ExecABC(X_GETTABLE_R, a, b, c);
        if (isStringK(c)) return ExecABC(X_GETTABLE_S, a, b, LuaIndexK(c));
        if (isNumberK(c)) return ExecABD(X_GETTABLE_N, a, b, numberBits(c));
        return ExecABC(X_GETTABLE, a, b, c);
    case OP_SETGLOBAL: return ExecAD(X_SETGLOBAL, a, LuaGetBx(i));
    case OP_SETUPVAL: return ExecABC(X_SETUPVAL, a, b, 0);
    case OP_SETTABLE:
        if (!LuaIsK(b) && !LuaIsK(c)) return ExecABC(X_SETTABLE_RR, a, b, c);
        if (isStringK(b) && !LuaIsK(c)) return ExecABC(X_SETTABLE_SR, a, LuaIndexK(b), c);
        if (isStringK(b) && isK(c)) return ExecABC(X_SETTABLE_SK, a, LuaIndexK(b), LuaIndexK(c));
        return ExecABC(X_SETTABLE, a, b, c);
    case OP_NEWTABLE: return ExecABC(X_NEWTABLE, a, b, c);
    case OP_SELF:
        if (isStringK(c)) return ExecABC(X_SELF_S, a, b, LuaIndexK(c));
        return ExecABC(X_SELF, a, b, c);
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_POW: {
        int base = X_ADD + (op - OP_ADD) * 4; // generic, RR, RN, NR in that order
        if (!LuaIsK(b) && !LuaIsK(c)) return ExecABC(base + 1, a, b, c);
        if (!LuaIsK(b) && isNumberK(c)) return ExecABD(base + 2, a, b, numberBits(c));
        if (isNumberK(b) && !LuaIsK(c)) return ExecABD(base + 3, a, c, numberBits(b));
        return ExecABC(base, a, b, c);
    }
    case OP_UNM: return ExecABC(X_UNM, a, b, 0);
    case OP_NOT: return ExecABC(X_NOT, a, b, 0);
    case OP_LEN: return ExecABC(X_LEN, a, b, 0);
    case OP_CONCAT: return ExecABC(X_CONCAT, a, b, c);
    case OP_JMP: return ExecAD(X_JMP, a, LuaGetSBx(i));
    case OP_EQ:
        if (fusedReach(&j)) {
            int when = a != 0 ? 0 : 1; // _T, then _F
            if (!LuaIsK(b) && !LuaIsK(c)) return ExecJump(X_EQ_RR_T + when, b, j, static_cast<uint32_t>(c));
            if (!LuaIsK(b) && isNumberK(c)) return ExecJump(X_EQ_RN_T + when, b, j, numberBits(c));
            if (!LuaIsK(b) && isK(c)) return ExecJump(X_EQ_RK_T + when, b, j, static_cast<uint32_t>(LuaIndexK(c)));
        }
        if (!LuaIsK(b) && !LuaIsK(c)) return ExecABC(X_EQ_RR, a, b, c);
        if (!LuaIsK(b) && isNumberK(c)) return ExecABD(X_EQ_RN, a, b, numberBits(c));
        if (!LuaIsK(b) && isK(c)) return ExecABC(X_EQ_RK, a, b, LuaIndexK(c));
        return ExecABC(X_EQ, a, b, c);
    case OP_LT:
    case OP_LE: {
        if (fusedReach(&j)) {
            int when = a != 0 ? 0 : 1;                                    // _T, then _F
            int rr = op == OP_LT ? X_LT_RR_T : X_LE_RR_T;                 // then RN and NR, two each
            if (!LuaIsK(b) && !LuaIsK(c)) return ExecJump(rr + when, b, j, static_cast<uint32_t>(c));
            if (!LuaIsK(b) && isNumberK(c)) return ExecJump(rr + 2 + when, b, j, numberBits(c));
            if (isNumberK(b) && !LuaIsK(c)) return ExecJump(rr + 4 + when, c, j, numberBits(b));
        }
        int base = op == OP_LT ? X_LT : X_LE; // generic, RR, RN, NR in that order
        if (!LuaIsK(b) && !LuaIsK(c)) return ExecABC(base + 1, a, b, c);
        if (!LuaIsK(b) && isNumberK(c)) return ExecABD(base + 2, a, b, numberBits(c));
        if (isNumberK(b) && !LuaIsK(c)) return ExecABD(base + 3, a, c, numberBits(b));
        return ExecABC(base, a, b, c);
    }
    case OP_TEST:
        // Only the truth values 0 and 1 fuse: the unfused test compares C as stored.
        if (fusedReach(&j) && (c == 0 || c == 1)) return ExecJump(X_TEST_T + (c == 0), a, j, 0);
        return ExecABC(X_TEST, a, b, c);
    case OP_TESTSET:
        if (fusedReach(&j) && (c == 0 || c == 1))
            return ExecJump(X_TESTSET_T + (c == 0), a, j, static_cast<uint32_t>(b));
        return ExecABC(X_TESTSET, a, b, c);
    case OP_CALL: return ExecABC(X_CALL, a, b, c);
    case OP_TAILCALL: return ExecABC(X_TAILCALL, a, b, c);
    case OP_RETURN:
        if (b == 1) return ExecABC(X_RETURN0, a, b, c);
        if (b == 2) return ExecABC(X_RETURN1, a, b, c);
        return ExecABC(X_RETURN, a, b, c);
    case OP_FORLOOP: return ExecAD(X_FORLOOP, a, LuaGetSBx(i));
    case OP_FORPREP: return ExecAD(X_FORPREP, a, LuaGetSBx(i));
    case OP_TFORLOOP: return ExecABC(X_TFORLOOP, a, b, c);
    case OP_SETLIST: return ExecABC(X_SETLIST, a, b, c);
    case OP_CLOSE: return ExecABC(X_CLOSE, a, b, c);
    case OP_CLOSURE: return ExecAD(X_CLOSURE, a, LuaGetBx(i));
    case OP_VARARG: return ExecABC(X_VARARG, a, b, c);
    default: return ExecABC(X_NOP, a, b, c); // the seven empty codes and codes above 44
    }
}

} // namespace

void LuaPrepareCode(lua_State* L, LuaPrototype* f) {
    LuaExecInstruction* exec = LuaNewVector<LuaExecInstruction>(L, f->sizecode);
    for (int pc = 0; pc < f->sizecode; pc++) exec[pc] = DecodeInstruction(f, pc);
    LuaFreeVector(L, f->exec, f->sizeexec);
    f->exec = exec;
    f->sizeexec = f->sizecode;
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

// The array slot of an integral number key within the array part, else null.
inline LuaValue* ArraySlot(LuaTable* h, lua_Number n) {
    unsigned index;
    return LuaTableArrayIndex(h, n, &index) ? &h->array[index] : nullptr;
}

// Stores h[key] = v raw when that is the whole assignment: the key already has a slot (array
// slot or node) and either holds a value or the table has no metatable. New keys, and absent
// keys of tables that may have a "__newindex" handler, take the full path.
inline bool RawSetSlotIsFinal(lua_State* L, LuaTable* h, LuaValue* slot, const LuaValue* v) {
    if (slot == &kLuaNilValue || (slot->IsNil() && h->metatable != nullptr)) return false;
    h->flags = 0; // as any store through LuaTableSet
    *slot = *v;
    LuaBarrierTable(L, h, v);
    return true;
}
inline bool RawSetIsFinal(lua_State* L, LuaTable* h, const LuaValue* key, const LuaValue* v) {
    LuaValue* slot = const_cast<LuaValue*>(LuaTableGet(h, key));
    bool replacesValue = !slot->IsNil() && !v->IsNil(); // then the kept border cannot move
    if (!RawSetSlotIsFinal(L, h, slot, v)) return false;
    if (!replacesValue) LuaTableSlotStored(h, slot);
    return true;
}

// Assignment to a table without a metatable, once the raw store found no slot: the key's slot is
// created (LuaTableSet raises for a nil or NaN key) and the value stored, which is all
// LuaSetTable would do. pc must be saved first.
inline bool StoreIntoPlainTable(lua_State* L, LuaTable* h, const LuaValue* key, const LuaValue* v) {
    if (h->metatable != nullptr) return false;
    LuaValue* slot = LuaTableSet(L, h, key);
    *slot = *v;
    LuaTableSlotStored(h, slot);
    LuaBarrierTable(L, h, v);
    return true;
}

// The same for a string key the raw lookup did not find.
inline bool StoreNewStringKeyIntoPlainTable(lua_State* L, LuaTable* h, const LuaValue* key, const LuaValue* v) {
    if (h->metatable != nullptr) return false;
    LuaValue* slot = LuaTableNewKey(L, h, key);
    *slot = *v;
    LuaBarrierTable(L, h, v);
    return true;
}

// t[key] for a string key when the answer is the raw one or comes from an "__index" table
// one level up (the method lookup of objects whose metatable indexes their class, and of
// strings, whose metatable indexes the string library); false when handler functions or
// longer chains may decide.
inline bool GetStringThroughIndexTable(lua_State* L, const LuaValue* t, const LuaValue* key, LuaValue* res) {
    const LuaValue* tm;
    const LuaValue* v;
    if (LUA_LIKELY(t->IsTable())) {
        LuaTable* h = t->Table();
        v = LuaTableGetStringValue(h, key);
        if (LUA_LIKELY(!v->IsNil() || h->metatable == nullptr)) {
            *res = *v;
            return true;
        }
        tm = LuaFastMetamethod(L, h->metatable, TM_INDEX);
        if (tm == nullptr) {
            *res = *v;
            return true;
        }
    } else if (t->IsString()) {
        LuaTable* mt = LuaG(L)->mt[LUA_TSTRING];
        if (mt == nullptr) return false; // the type error
        tm = LuaTableGetString(mt, LuaG(L)->tmname[TM_INDEX]);
        if (tm->IsNil()) return false;
    } else {
        return false;
    }
    if (!tm->IsTable()) return false;
    LuaTable* up = tm->Table();
    v = LuaTableGetStringValue(up, key);
    if (v->IsNil() && up->metatable != nullptr) return false;
    *res = *v;
    return true;
}

#if defined(__SSE2__)
#define LUA_VM_LANE_ARITH 1
// A number value as the low lane of a register whose other lanes are zero (the value word's
// low half is the float, little-endian), and back: the register's low 64 bits are the word.
inline __m128 LoadNumberLane(const LuaValue* v) { return _mm_load_ss(reinterpret_cast<const float*>(v)); }
inline void StoreNumberLane(LuaValue* v, __m128 lane) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_castps_si128(lane));
}
static_assert(sizeof(lua_Number) == 4 && LuaTagBits(LUA_TNUMBER) == 0, "a number's word is its float bits, zero above");
#else
#define LUA_VM_LANE_ARITH 0
#endif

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
#define LUA_VM_KEEP_DISPATCH_COPIES __attribute__((optimize("no-crossjumping", "no-gcse", "no-tree-vectorize")))
#else
#define LUA_VM_KEEP_DISPATCH_COPIES
#endif


LUA_VM_KEEP_DISPATCH_COPIES void LuaExecute(lua_State* L, int nexeccalls) {
    // Threaded dispatch over the exec operations. While any hook is set, the machine dispatches
    // through a table whose every entry is the hook step, which runs the line and count hooks
    // and sends calls and returns to their general paths (with call and return hooks); so the
    // plain handlers test no hook at all. The table is chosen again after anything that can
    // run other code (calls, handlers, the collector's finalizers, hooks), which is where a
    // hook can be set or cleared.
    static const void* const kDispatch[256] = {
#define LUA_XOP_LABEL(name) &&L_X_##name,
        LUA_XOPS(LUA_XOP_LABEL)
#undef LUA_XOP_LABEL
        // the rest are never produced
    };
    static_assert(X_COUNT <= 256, "exec operations fit a byte");
    static const void* const kHookDispatch[256] = {
#define LUA_H4 &&L_HOOK, &&L_HOOK, &&L_HOOK, &&L_HOOK
#define LUA_H16 LUA_H4, LUA_H4, LUA_H4, LUA_H4
#define LUA_H64 LUA_H16, LUA_H16, LUA_H16, LUA_H16
        LUA_H64, LUA_H64, LUA_H64, LUA_H64
#undef LUA_H64
#undef LUA_H16
#undef LUA_H4
    };
    LuaExecInstruction w;
    LuaScriptClosure* cl;
    const LuaExecInstruction* pc;
    LuaValue* base;
    LuaValue* k;
    const void* const* disp;
    // Shared by the call paths.
    LuaValue* callee;
    LuaValue* calleeTop;
    int calleeResults;
    LuaScriptClosure* calleeClosure;
    // The fast script calls hand enter_script the frame, its function slot and the prototype in
    // locals: read back from the frame they would be loads the compiler cannot drop.
    LuaCallFrame* calleeFrame;
    LuaValue* calleeFunc;
    LuaPrototype* calleeProto;
reentry:
    cl = LuaAsScript(L->ci->func->Closure());
    pc = L->savedpc;
    base = L->base;
    k = cl->p->k;
#define CHOOSE_DISPATCH() (disp = L->hookmask ? kHookDispatch : kDispatch)
    CHOOSE_DISPATCH();
// B and C read straight from the running instruction's word (pc - 1) in memory: one load each
// instead of shifting and masking the fetched copy.
#define EXEC_FIELD16(index) (static_cast<unsigned>(reinterpret_cast<const uint16_t*>(pc - 1)[index]))
// The number held in D, read from the word in memory straight into a float register.
#define EXEC_NUMBER() (ExecNumberAt(pc - 1))
#define RA() (base + ExecA(w))
#define RB() (base + EXEC_FIELD16(1))
#define RC() (base + EXEC_FIELD16(2))
#define KB() (k + EXEC_FIELD16(1))
#define KC() (k + EXEC_FIELD16(2))
#define RKB() (LuaIsK(ExecB(w)) ? k + LuaIndexK(ExecB(w)) : base + ExecB(w))
#define RKC() (LuaIsK(ExecC(w)) ? k + LuaIndexK(ExecC(w)) : base + ExecC(w))
// Around anything that can raise, call, hook or collect: pc saved before, base and the dispatch
// table chosen again after.
#define PROTECT(x)        \
    {                     \
        L->savedpc = pc;  \
        {                 \
            x;            \
        }                 \
        base = L->base;   \
        CHOOSE_DISPATCH(); \
    }
#define DISPATCH()                    \
    {                                 \
        w = *pc++;                    \
        goto* disp[ExecOp(w)];        \
    }
// Comparison and conditional jump (the next word is the JMP): two numbers compare inline,
// anything else goes through the general function (strings, handlers, errors).
#define ORDER_OP(op, general, rb_, rc_)                              \
    {                                                                \
        const LuaValue* rb = rb_;                                    \
        const LuaValue* rc = rc_;                                    \
        bool holds;                                                  \
        if (LUA_LIKELY(rb->IsNumber() && rc->IsNumber())) {          \
            holds = rb->Number() op rc->Number();                    \
        } else {                                                     \
            PROTECT(holds = general(L, rb, rc));                     \
        }                                                            \
        if (holds == (ExecA(w) != 0)) pc += ExecD(*pc);              \
        pc++;                                                        \
        DISPATCH();                                                  \
    }
// The same with a number constant held in the word; the register is in the B field.
#define ORDER_IMM_OP(op, general, registerIsLeft)                                       \
    {                                                                                   \
        const LuaValue* rr = RB();                                                      \
        lua_Number imm = EXEC_NUMBER();                                                 \
        bool holds;                                                                     \
        if (LUA_LIKELY(rr->IsNumber())) {                                               \
            holds = registerIsLeft ? (rr->Number() op imm) : (imm op rr->Number());     \
        } else {                                                                        \
            LuaValue kv;                                                                \
            kv.SetNumber(imm);                                                          \
            if (registerIsLeft) PROTECT(holds = general(L, rr, &kv))                    \
            else PROTECT(holds = general(L, &kv, rr))                                   \
        }                                                                               \
        if (holds == (ExecA(w) != 0)) pc += ExecD(*pc);                                 \
        pc++;                                                                           \
        DISPATCH();                                                                     \
    }
// Equality and conditional jump: values of one type that no handler can compare are compared
// here; a table on the left may meet its "__eq" handler whatever the right operand is.
#define EQUAL_VALUES(eq, rb, rc)                                                 \
    if (rb->TagByte() == rc->TagByte() && !rb->IsTable() && !rb->IsUserdata()) { \
        eq = LuaRawEqual(rb, rc);                                                \
    } else if (rb->TagByte() != rc->TagByte() && !rb->IsTable()) {               \
        eq = false;                                                              \
    } else {                                                                     \
        PROTECT(eq = LuaEqualValues(L, rb, rc));                                 \
    }
#define EQUAL_OP(rb_, rc_)                              \
    {                                                   \
        const LuaValue* rb = rb_;                       \
        const LuaValue* rc = rc_;                       \
        bool eq;                                        \
        EQUAL_VALUES(eq, rb, rc)                        \
        if (eq == (ExecA(w) != 0)) pc += ExecD(*pc);    \
        pc++;                                           \
        DISPATCH();                                     \
    }
// The end of a fused comparison (pc at its JMP): on to the target, J words past the JMP, or to
// the word after the JMP; each way dispatches on its own.
#define FUSED_JUMP(taken)                          \
    {                                              \
        if (taken) {                               \
            pc += static_cast<int16_t>(w >> 16);   \
            DISPATCH();                            \
        }                                          \
        pc++;                                      \
        DISPATCH();                                \
    }
#define FUSED_EQUAL_OP(rc_, jumpWhen)            \
    {                                            \
        const LuaValue* rb = RA();               \
        const LuaValue* rc = rc_;                \
        bool eq;                                 \
        EQUAL_VALUES(eq, rb, rc)                 \
        FUSED_JUMP(eq == jumpWhen)               \
    }
// Against a number constant: a number compares as a float, a table may meet its "__eq"
// handler, anything else differs.
#define EQUAL_NUMBER(eq, rb, imm)                 \
    if (LUA_LIKELY(rb->IsNumber())) {             \
        eq = rb->Number() == imm;                 \
    } else if (!rb->IsTable()) {                  \
        eq = false;                               \
    } else {                                      \
        LuaValue kv;                              \
        kv.SetNumber(imm);                        \
        PROTECT(eq = LuaEqualValues(L, rb, &kv)); \
    }
#define FUSED_ORDER_OP(op, general, jumpWhen)                            \
    {                                                                    \
        const LuaValue* rb = RA();                                       \
        const LuaValue* rc = RC();                                       \
        if (LUA_LIKELY(rb->IsNumber() && rc->IsNumber()))                \
            FUSED_JUMP((rb->Number() op rc->Number()) == jumpWhen)       \
        bool holds;                                                      \
        PROTECT(holds = general(L, rb, rc));                             \
        FUSED_JUMP(holds == jumpWhen)                                    \
    }
#define FUSED_ORDER_IMM_OP(op, general, registerIsLeft, jumpWhen)                                        \
    {                                                                                                    \
        const LuaValue* rr = RA();                                                                       \
        lua_Number imm = EXEC_NUMBER();                                                                  \
        if (LUA_LIKELY(rr->IsNumber()))                                                                  \
            FUSED_JUMP((registerIsLeft ? (rr->Number() op imm) : (imm op rr->Number())) == jumpWhen)    \
        LuaValue kv;                                                                                     \
        kv.SetNumber(imm);                                                                               \
        bool holds;                                                                                      \
        if (registerIsLeft) PROTECT(holds = general(L, rr, &kv))                                         \
        else PROTECT(holds = general(L, &kv, rr))                                                        \
        FUSED_JUMP(holds == jumpWhen)                                                                    \
    }
#define FUSED_ORDER_FAMILY(name, op, general)                    \
    L_X_##name##_RR_T : FUSED_ORDER_OP(op, general, true)        \
    L_X_##name##_RR_F : FUSED_ORDER_OP(op, general, false)       \
    L_X_##name##_RN_T : FUSED_ORDER_IMM_OP(op, general, true, true)   \
    L_X_##name##_RN_F : FUSED_ORDER_IMM_OP(op, general, true, false)  \
    L_X_##name##_NR_T : FUSED_ORDER_IMM_OP(op, general, false, true)  \
    L_X_##name##_NR_F : FUSED_ORDER_IMM_OP(op, general, false, false)
// Return of R(A) to R(A+b-2) (b = 0: up to top): the results go to the function slot and the
// caller continues (LuaPostcall inline; with return hooks, LuaPostcall itself).
#define RETURN_OP(b_)                                                                                        \
    {                                                                                                        \
        LuaValue* ra = RA();                                                                                 \
        int b = b_;                                                                                          \
        if (L->openupval != nullptr && static_cast<LuaUpvalue*>(L->openupval)->v >= base)                   \
            LuaCloseUpvalues(L, base);                                                                       \
        LuaCallFrame* ci = L->ci--;                                                                          \
        LuaValue* res = ci->func;                                                                            \
        int wanted = ci->nresults;                                                                           \
        LuaCallFrame* caller = ci - 1;                                                                       \
        L->base = caller->base;                                                                              \
        if (b == 2 && wanted == 1) {                                                                         \
            *res++ = *ra; /* the common single result */                                                     \
        } else {                                                                                             \
            LuaValue* top = b != 0 ? ra + b - 1 : L->top;                                                    \
            int n = wanted;                                                                                  \
            for (; n != 0 && ra < top; n--) *res++ = *ra++;                                                  \
            while (n-- > 0) (res++)->SetNil();                                                               \
        }                                                                                                    \
        if (--nexeccalls == 0) {                                                                             \
            L->top = res;                                                                                    \
            L->savedpc = caller->savedpc;                                                                    \
            return;                                                                                          \
        }                                                                                                    \
        L->top = wanted != LUA_MULTRET ? caller->top : res;                                                  \
        cl = LuaAsScript(caller->func->Closure());                                                           \
        pc = caller->savedpc;                                                                                \
        base = caller->base;                                                                                 \
        k = cl->p->k;                                                                                        \
        DISPATCH();                                                                                          \
    }
// The C function calls the machine makes itself (CALL and TAILCALL): a one-argument math
// function of a number is computed here; any other C function without call hooks or stack
// growth gets its frame pushed here and is called directly. Otherwise control falls through
// to the general call preparation.
#define C_CALL_FAST_PATHS(nresults_)                                                                       \
    LuaCClosure* cf = LuaAsC(ncl);                                                                         \
    if (cf->fast != kLuaFastNone && (nresults_ == 1 || nresults_ == LUA_MULTRET)) {                       \
        if (cf->fast == kLuaFastUnary && b == 2 && ra[1].IsNumber()) {                                     \
            /* widened, applied, rounded once, as the C function does */                                   \
            ra->SetNumber(static_cast<lua_Number>(cf->unary(static_cast<double>(ra[1].Number()))));        \
            L->top = nresults_ == 1 ? ci->top : ra + 1;                                                    \
            DISPATCH();                                                                                    \
        }                                                                                                  \
        if (cf->fast == kLuaFastSetMetatable && b == 3 && ra[1].IsTable() && ra[2].IsTable() &&           \
            ra[1].Table()->metatable == nullptr) {                                                         \
            /* setmetatable(t, mt) of a table without a metatable (so none protected): set it, return t */ \
            LuaTable* h = ra[1].Table();                                                                   \
            h->metatable = ra[2].Table();                                                                  \
            LuaBarrierTableObject(L, h, h->metatable);                                                     \
            ra[0] = ra[1];                                                                                 \
            L->top = nresults_ == 1 ? ci->top : ra + 1;                                                    \
            DISPATCH();                                                                                    \
        }                                                                                                  \
    }                                                                                                      \
    if (LUA_LIKELY(ci != L->end_ci && L->stack_last - L->top > LUA_MINSTACK)) {                           \
        ci->savedpc = pc;                                                                                  \
        ++ci;                                                                                              \
        L->ci = ci;                                                                                        \
        ci->func = ra;                                                                                     \
        L->base = ci->base = ra + 1;                                                                       \
        ci->top = L->top + LUA_MINSTACK;                                                                   \
        ci->nresults = nresults_;                                                                          \
        ci->tailcalls = 0;                                                                                 \
        ci->savedpc = nullptr;                                                                             \
        int n = cf->f(L);                                                                                  \
        if (n < 0) return; /* yielded */                                                                   \
        LuaPostcall(L, L->top - n);                                                                        \
        if (nresults_ >= 0) L->top = L->ci->top;                                                           \
        base = L->base;                                                                                    \
        CHOOSE_DISPATCH();                                                                                 \
        DISPATCH();                                                                                        \
    }
// t[k] = v for a string constant k (in the B field): the raw store when that is the whole
// assignment, a new key of a table without a metatable, else the general assignment.
#define SET_STRING_KEY_OP(rc_)                                                                      \
    {                                                                                               \
        LuaValue* ra = RA();                                                                        \
        const LuaValue* rb = KB();                                                                  \
        const LuaValue* rc = rc_;                                                                   \
        if (LUA_LIKELY(ra->IsTable())) {                                                            \
            LuaTable* h = ra->Table();                                                              \
            LuaValue* slot = const_cast<LuaValue*>(LuaTableGetStringValue(h, rb));                  \
            if (RawSetSlotIsFinal(L, h, slot, rc)) DISPATCH();                                      \
            L->savedpc = pc;                                                                        \
            if (slot == &kLuaNilValue && StoreNewStringKeyIntoPlainTable(L, h, rb, rc)) DISPATCH(); \
        }                                                                                           \
        PROTECT(LuaSetTable(L, ra, rb, rc));                                                        \
        DISPATCH();                                                                                 \
    }
#define ARITH_OP(event, expr, rb_, rc_)                           \
    {                                                             \
        const LuaValue* rb = rb_;                                 \
        const LuaValue* rc = rc_;                                 \
        LuaValue* ra = RA();                                      \
        if (LUA_LIKELY(rb->IsNumber() && rc->IsNumber())) {       \
            lua_Number nb = rb->Number(), nc = rc->Number();      \
            ra->SetNumber(expr);                                  \
        } else {                                                  \
            PROTECT(LuaArith(L, ra, rb, rc, event));              \
        }                                                         \
        DISPATCH();                                               \
    }
// Arithmetic with a number constant held in the word: the register operand (in the B field)
// is checked alone; anything but a number goes to LuaArith with the constant as a value.
#define ARITH_IMM_OP(event, expr, registerIsLeft)                                  \
    {                                                                              \
        const LuaValue* rr = RB();                                                 \
        LuaValue* ra = RA();                                                       \
        lua_Number imm = EXEC_NUMBER();                                            \
        if (LUA_LIKELY(rr->IsNumber())) {                                          \
            lua_Number nb = registerIsLeft ? rr->Number() : imm;                   \
            lua_Number nc = registerIsLeft ? imm : rr->Number();                   \
            ra->SetNumber(expr);                                                   \
        } else {                                                                   \
            LuaValue kv;                                                           \
            kv.SetNumber(imm);                                                     \
            if (registerIsLeft) PROTECT(LuaArith(L, ra, rr, &kv, event))           \
            else PROTECT(LuaArith(L, ra, &kv, rr, event))                          \
        }                                                                          \
        DISPATCH();                                                                \
    }
#define ARITH_FAMILY(name, event, expr)                 \
    L_X_##name : ARITH_OP(event, expr, RKB(), RKC())    \
    L_X_##name##_RR : ARITH_OP(event, expr, RB(), RC()) \
    L_X_##name##_RN : ARITH_IMM_OP(event, expr, true)   \
    L_X_##name##_NR : ARITH_IMM_OP(event, expr, false)
#if LUA_VM_LANE_ARITH
// The four basic operations on two numbers stay in the vector unit: each operand is loaded as
// the low lane of a zeroed register, so the result's register holds exactly the value word
// (the float's bits, zero above) and is stored whole, with no move through a general register
// on the dependency chain of a run of arithmetic. The result is the same instruction's.
#define LANE_ARITH_OP(event, laneop, rb_, rc_)                                  \
    {                                                                           \
        const LuaValue* rb = rb_;                                               \
        const LuaValue* rc = rc_;                                               \
        LuaValue* ra = RA();                                                    \
        if (LUA_LIKELY(rb->IsNumber() && rc->IsNumber())) {                     \
            StoreNumberLane(ra, laneop(LoadNumberLane(rb), LoadNumberLane(rc))); \
        } else {                                                                \
            PROTECT(LuaArith(L, ra, rb, rc, event));                            \
        }                                                                       \
        DISPATCH();                                                             \
    }
#define LANE_ARITH_IMM_OP(event, laneop, registerIsLeft)                                   \
    {                                                                                      \
        const LuaValue* rr = RB();                                                         \
        LuaValue* ra = RA();                                                               \
        if (LUA_LIKELY(rr->IsNumber())) {                                                  \
            __m128 imm = _mm_load_ss(reinterpret_cast<const float*>(                       \
                reinterpret_cast<const char*>(pc - 1) + 4));                               \
            StoreNumberLane(ra, registerIsLeft ? laneop(LoadNumberLane(rr), imm)           \
                                               : laneop(imm, LoadNumberLane(rr)));         \
        } else {                                                                           \
            LuaValue kv;                                                                   \
            kv.SetNumber(EXEC_NUMBER());                                                   \
            if (registerIsLeft) PROTECT(LuaArith(L, ra, rr, &kv, event))                   \
            else PROTECT(LuaArith(L, ra, &kv, rr, event))                                  \
        }                                                                                  \
        DISPATCH();                                                                        \
    }
#define LANE_ARITH_FAMILY(name, event, laneop)                 \
    L_X_##name : LANE_ARITH_OP(event, laneop, RKB(), RKC())    \
    L_X_##name##_RR : LANE_ARITH_OP(event, laneop, RB(), RC()) \
    L_X_##name##_RN : LANE_ARITH_IMM_OP(event, laneop, true)   \
    L_X_##name##_NR : LANE_ARITH_IMM_OP(event, laneop, false)
#else
#define LANE_ARITH_FAMILY(name, event, laneop) ARITH_FAMILY(name, event, LANE_SCALAR_##name)
#define LANE_SCALAR_ADD nb + nc
#define LANE_SCALAR_SUB nb - nc
#define LANE_SCALAR_MUL nb * nc
#define LANE_SCALAR_DIV nb / nc
#endif
    DISPATCH();
L_HOOK: {
    if (!L->hookmask) {
        disp = kDispatch; // cleared since the table was chosen
        goto* kDispatch[ExecOp(w)];
    }
    // Count and line hooks, when a hook asks for them.
    if ((L->hookmask & (LUA_MASKLINE | LUA_MASKCOUNT)) && (--L->hookcount == 0 || (L->hookmask & LUA_MASKLINE))) {
        LuaTraceStep(L, pc);
        if (L->status == LUA_YIELD) { // a hook yielded
            L->savedpc = pc - 1;
            return;
        }
        base = L->base;
        CHOOSE_DISPATCH();
    }
    // Calls and returns take their general paths, which run the call and return hooks.
    static const void* const kHookedCalls[] = {&&L_HOOKED_CALL, &&L_HOOKED_TAILCALL, &&L_HOOKED_RETURN,
                                               &&L_HOOKED_RETURN, &&L_HOOKED_RETURN};
    static_assert(X_TAILCALL == X_CALL + 1 && X_RETURN == X_CALL + 2 && X_RETURN0 == X_CALL + 3 &&
                      X_RETURN1 == X_CALL + 4,
                  "calls and returns are consecutive");
    unsigned op = ExecOp(w);
    if (op - X_CALL <= X_RETURN1 - X_CALL) goto* kHookedCalls[op - X_CALL];
    goto* kDispatch[op];
}
L_HOOKED_CALL:
    callee = RA();
    if (ExecB(w) != 0) L->top = callee + ExecB(w);
    calleeResults = static_cast<int>(ExecC(w)) - 1;
    L->savedpc = pc;
    goto call_general;
L_HOOKED_TAILCALL:
    callee = RA();
    if (ExecB(w) != 0) L->top = callee + ExecB(w);
    L->savedpc = pc;
    goto tailcall_general;
L_HOOKED_RETURN: {
    LuaValue* ra = RA();
    int b = static_cast<int>(ExecB(w));
    if (b != 0) L->top = ra + b - 1;
    if (L->openupval != nullptr && static_cast<LuaUpvalue*>(L->openupval)->v >= base) LuaCloseUpvalues(L, base);
    L->savedpc = pc;
    b = LuaPostcall(L, ra);
    if (--nexeccalls == 0) return;
    if (b) L->top = L->ci->top;
    goto reentry;
}
L_X_MOVE:
    *RA() = *RB();
    DISPATCH();
L_X_LOADK:
    *RA() = k[ExecD(w)];
    DISPATCH();
L_X_LOADN:
    RA()->SetNumber(EXEC_NUMBER());
    DISPATCH();
L_X_LOADBOOL:
    RA()->SetBoolean(static_cast<int>(ExecB(w)));
    if (ExecC(w)) pc++;
    DISPATCH();
L_X_LOADNIL: {
    LuaValue* ra = RA();
    LuaValue* rb = RB();
    do {
        (rb--)->SetNil();
    } while (rb >= ra);
    DISPATCH();
}
L_X_GETUPVAL:
    *RA() = *cl->Upvalues()[ExecB(w)]->v;
    DISPATCH();
L_X_GETGLOBAL: {
    LuaValue* ra = RA();
    const LuaValue* key = k + ExecD(w);
    LuaTable* env = cl->env;
    const LuaValue* res = LuaTableGetStringValue(env, key);
    if (LUA_LIKELY(!res->IsNil() || env->metatable == nullptr)) {
        *ra = *res;
        DISPATCH();
    }
    LuaValue g;
    g.SetTable(env);
    PROTECT(LuaGetTable(L, &g, key, ra));
    DISPATCH();
}
L_X_GETTABLE: {
    const LuaValue* rb = RB();
    const LuaValue* rc = RKC();
    LuaValue* ra = RA();
    if (RawGetIsFinal(rb, rc, ra)) DISPATCH();
    PROTECT(LuaGetTable(L, rb, rc, ra));
    DISPATCH();
}
L_X_GETTABLE_R: {
    const LuaValue* rb = RB();
    const LuaValue* rc = RC();
    LuaValue* ra = RA();
    if (LUA_LIKELY(rb->IsTable() && rc->IsNumber())) {
        // t[i] within the array part: the common case of array loops.
        LuaTable* h = rb->Table();
        unsigned index;
        if (LUA_LIKELY(LuaTableArrayIndex(h, rc->Number(), &index))) {
            LuaValue v = h->array[index];
            if (LUA_LIKELY(!v.IsNil() || h->metatable == nullptr)) {
                *ra = v;
                DISPATCH();
            }
        }
    }
    if (RawGetIsFinal(rb, rc, ra)) DISPATCH();
    PROTECT(LuaGetTable(L, rb, rc, ra));
    DISPATCH();
}
L_X_GETTABLE_S: {
    const LuaValue* rb = RB();
    const LuaValue* rc = KC();
    LuaValue* ra = RA();
    if (GetStringThroughIndexTable(L, rb, rc, ra)) DISPATCH();
    PROTECT(LuaGetTable(L, rb, rc, ra));
    DISPATCH();
}
L_X_GETTABLE_N: {
    const LuaValue* rb = RB();
    LuaValue* ra = RA();
    lua_Number imm = EXEC_NUMBER();
    if (LUA_LIKELY(rb->IsTable())) {
        LuaTable* h = rb->Table();
        const LuaValue* slot = ArraySlot(h, imm);
        if (slot != nullptr && (!slot->IsNil() || h->metatable == nullptr)) {
            *ra = *slot;
            DISPATCH();
        }
    }
    LuaValue kv;
    kv.SetNumber(imm);
    if (RawGetIsFinal(rb, &kv, ra)) DISPATCH();
    PROTECT(LuaGetTable(L, rb, &kv, ra));
    DISPATCH();
}
L_X_SETGLOBAL: {
    LuaValue* ra = RA();
    const LuaValue* key = k + ExecD(w);
    LuaTable* env = cl->env;
    if (RawSetSlotIsFinal(L, env, const_cast<LuaValue*>(LuaTableGetStringValue(env, key)), ra)) DISPATCH();
    LuaValue g;
    g.SetTable(env);
    PROTECT(LuaSetTable(L, &g, key, ra));
    DISPATCH();
}
L_X_SETUPVAL: {
    LuaUpvalue* uv = cl->Upvalues()[ExecB(w)];
    LuaValue* ra = RA();
    *uv->v = *ra;
    LuaBarrierValue(L, uv, ra);
    DISPATCH();
}
L_X_SETTABLE: {
    LuaValue* ra = RA();
    const LuaValue* rb = RKB();
    const LuaValue* rc = RKC();
    if (ra->IsTable()) {
        if (RawSetIsFinal(L, ra->Table(), rb, rc)) DISPATCH();
        L->savedpc = pc;
        if (StoreIntoPlainTable(L, ra->Table(), rb, rc)) DISPATCH();
    }
    PROTECT(LuaSetTable(L, ra, rb, rc));
    DISPATCH();
}
L_X_SETTABLE_RR: {
    LuaValue* ra = RA();
    const LuaValue* rb = RB();
    const LuaValue* rc = RC();
    if (LUA_LIKELY(ra->IsTable())) {
        LuaTable* h = ra->Table();
        unsigned index;
        if (LUA_LIKELY(rb->IsNumber() && LuaTableArrayIndex(h, rb->Number(), &index))) {
            // t[i] = v within the array part. An integer key can name no metamethod, so the
            // table's cache of absent metamethods stays valid.
            LuaValue* slot = &h->array[index];
            if (LUA_LIKELY(!slot->IsNil() && !rc->IsNil())) {
                // A value replacing a value: the kept border cannot move.
                *slot = *rc;
                LuaBarrierTable(L, h, rc);
                DISPATCH();
            }
            if (LUA_LIKELY(!slot->IsNil() || h->metatable == nullptr)) {
                *slot = *rc;
                LuaTableArrayStored(h, index, rc);
                LuaBarrierTable(L, h, rc);
                DISPATCH();
            }
        } else if (RawSetIsFinal(L, h, rb, rc)) {
            DISPATCH();
        }
        L->savedpc = pc;
        if (StoreIntoPlainTable(L, h, rb, rc)) DISPATCH();
    }
    PROTECT(LuaSetTable(L, ra, rb, rc));
    DISPATCH();
}
L_X_SETTABLE_SR:
    SET_STRING_KEY_OP(RC())
L_X_SETTABLE_SK:
    SET_STRING_KEY_OP(KC())
L_X_NEWTABLE: {
    int b = static_cast<int>(ExecB(w)), c = static_cast<int>(ExecC(w));
    L->savedpc = pc;
    LuaTable* t = LuaTableNew(L, LuaFloatByteToInt(b), LuaFloatByteToInt(c));
    RA()->SetTable(t);
    PROTECT(LuaCheckGC(L));
    DISPATCH();
}
L_X_SELF: {
    const LuaValue* rb = RB();
    const LuaValue* rc = RKC();
    LuaValue* ra = RA();
    ra[1] = *rb;
    // Index through R(B), not the copy: an error then names the variable that held the object
    // (local, global, upvalue or field).
    if (RawGetIsFinal(rb, rc, ra)) DISPATCH();
    PROTECT(LuaGetTable(L, rb, rc, ra));
    DISPATCH();
}
L_X_SELF_S: {
    const LuaValue* rb = RB();
    const LuaValue* rc = KC();
    LuaValue* ra = RA();
    ra[1] = *rb;
    if (GetStringThroughIndexTable(L, rb, rc, ra)) DISPATCH();
    PROTECT(LuaGetTable(L, rb, rc, ra));
    DISPATCH();
}
    LANE_ARITH_FAMILY(ADD, TM_ADD, _mm_add_ss)
    LANE_ARITH_FAMILY(SUB, TM_SUB, _mm_sub_ss)
    LANE_ARITH_FAMILY(MUL, TM_MUL, _mm_mul_ss)
    LANE_ARITH_FAMILY(DIV, TM_DIV, _mm_div_ss)
    ARITH_FAMILY(MOD, TM_MOD, LuaNumberMod(nb, nc))
    ARITH_FAMILY(POW, TM_POW, LuaNumberPow(nb, nc))
L_X_UNM: {
    const LuaValue* rb = RB();
    LuaValue* ra = RA();
    if (LUA_LIKELY(rb->IsNumber())) ra->SetNumber(-rb->Number());
    else PROTECT(LuaArith(L, ra, rb, rb, TM_UNM));
    DISPATCH();
}
L_X_NOT:
    RA()->SetBoolean(RB()->IsFalse());
    DISPATCH();
L_X_LEN: {
    const LuaValue* rb = RB();
    LuaValue* ra = RA();
    if (rb->IsTable()) {
        ra->SetNumber(static_cast<lua_Number>(LuaTableLength(rb->Table())));
    } else if (rb->IsString()) {
        ra->SetNumber(static_cast<lua_Number>(rb->String()->len));
    } else {
        PROTECT(if (!CallBinaryMetamethod(L, rb, &kLuaNilValue, ra, TM_LEN)) LuaTypeError(L, rb, "get length of"));
    }
    DISPATCH();
}
L_X_CONCAT: {
    int b = static_cast<int>(ExecB(w)), c = static_cast<int>(ExecC(w));
    PROTECT(LuaConcat(L, c - b + 1, c); LuaCheckGC(L));
    *RA() = base[b];
    DISPATCH();
}
L_X_JMP:
    pc += ExecD(w);
    DISPATCH();
L_X_EQ:
    EQUAL_OP(RKB(), RKC())
L_X_EQ_RR:
    EQUAL_OP(RB(), RC())
L_X_EQ_RK:
    EQUAL_OP(RB(), KC())
L_X_EQ_RN: {
    const LuaValue* rb = RB();
    lua_Number imm = EXEC_NUMBER();
    bool eq;
    EQUAL_NUMBER(eq, rb, imm)
    if (eq == (ExecA(w) != 0)) pc += ExecD(*pc);
    pc++;
    DISPATCH();
}
L_X_LT:
    ORDER_OP(<, LuaLessThan, RKB(), RKC())
L_X_LT_RR:
    ORDER_OP(<, LuaLessThan, RB(), RC())
L_X_LT_RN:
    ORDER_IMM_OP(<, LuaLessThan, true)
L_X_LT_NR:
    ORDER_IMM_OP(<, LuaLessThan, false)
L_X_LE:
    ORDER_OP(<=, LuaLessEqual, RKB(), RKC())
L_X_LE_RR:
    ORDER_OP(<=, LuaLessEqual, RB(), RC())
L_X_LE_RN:
    ORDER_IMM_OP(<=, LuaLessEqual, true)
L_X_LE_NR:
    ORDER_IMM_OP(<=, LuaLessEqual, false)
L_X_TEST:
    if (static_cast<unsigned>(RA()->IsFalse()) != ExecC(w)) pc += ExecD(*pc);
    pc++;
    DISPATCH();
L_X_TESTSET: {
    const LuaValue* rb = RB();
    if (static_cast<unsigned>(rb->IsFalse()) != ExecC(w)) {
        *RA() = *rb;
        pc += ExecD(*pc);
    }
    pc++;
    DISPATCH();
}
L_X_EQ_RR_T:
    FUSED_EQUAL_OP(RC(), true)
L_X_EQ_RR_F:
    FUSED_EQUAL_OP(RC(), false)
L_X_EQ_RK_T:
    FUSED_EQUAL_OP(KC(), true)
L_X_EQ_RK_F:
    FUSED_EQUAL_OP(KC(), false)
L_X_EQ_RN_T: {
    const LuaValue* rb = RA();
    lua_Number imm = EXEC_NUMBER();
    bool eq;
    EQUAL_NUMBER(eq, rb, imm)
    FUSED_JUMP(eq)
}
L_X_EQ_RN_F: {
    const LuaValue* rb = RA();
    lua_Number imm = EXEC_NUMBER();
    bool eq;
    EQUAL_NUMBER(eq, rb, imm)
    FUSED_JUMP(!eq)
}
    FUSED_ORDER_FAMILY(LT, <, LuaLessThan)
    FUSED_ORDER_FAMILY(LE, <=, LuaLessEqual)
L_X_TEST_T:
    FUSED_JUMP(!RA()->IsFalse())
L_X_TEST_F:
    FUSED_JUMP(RA()->IsFalse())
L_X_TESTSET_T: {
    const LuaValue* rb = RC();
    if (!rb->IsFalse()) {
        *RA() = *rb;
        pc += static_cast<int16_t>(w >> 16);
        DISPATCH();
    }
    pc++;
    DISPATCH();
}
L_X_TESTSET_F: {
    const LuaValue* rb = RC();
    if (rb->IsFalse()) {
        *RA() = *rb;
        pc += static_cast<int16_t>(w >> 16);
        DISPATCH();
    }
    pc++;
    DISPATCH();
}
L_X_CALL: {
    callee = RA();
    int b = static_cast<int>(ExecB(w));
    calleeResults = static_cast<int>(ExecC(w)) - 1;
    calleeTop = b != 0 ? callee + b : L->top; // B = 0: the previous instruction set top
    if (LUA_LIKELY(callee->IsFunction())) {
        LuaValue* ra = callee;
        LuaClosure* ncl = ra->Closure();
        LuaCallFrame* ci = L->ci;
        if (!ncl->isC) {
            // A script function without varargs or growth: its frame is set up here and the loop
            // continues inside it (nothing here can raise, so pc is saved only in the frame).
            calleeClosure = LuaAsScript(ncl);
            LuaPrototype* p = calleeClosure->p;
            if (LUA_LIKELY(!p->is_vararg && ci != L->end_ci &&
                           L->stack_last - calleeTop > static_cast<ptrdiff_t>(p->maxstacksize))) {
                ci->savedpc = pc;
                ++ci;
                L->ci = ci;
                ci->func = ra;
                ci->tailcalls = 0;
                ci->nresults = calleeResults;
                nexeccalls++;
                calleeFrame = ci;
                calleeFunc = ra;
                calleeProto = p;
                goto enter_script;
            }
        } else {
            L->top = calleeTop;
            L->savedpc = pc;
            C_CALL_FAST_PATHS(calleeResults)
        }
    }
    L->top = calleeTop;
    L->savedpc = pc;
}
call_general:
    // Any callable value, varargs, growth or hooks: the general call preparation.
    switch (LuaPrecall(L, callee, calleeResults)) {
    case kLuaPcrScript: nexeccalls++; goto reentry;
    case kLuaPcrC:
        if (calleeResults >= 0) L->top = L->ci->top;
        base = L->base;
        CHOOSE_DISPATCH();
        DISPATCH();
    default: return; // yielded
    }
enter_script: {
    // The frame L->ci (calleeFrame) of the script function calleeClosure (prototype calleeProto)
    // in the slot calleeFunc, with its arguments up to calleeTop, has func, tailcalls and nresults
    // set: finish it and continue inside it.
    LuaCallFrame* ci = calleeFrame;
    cl = calleeClosure;
    LuaPrototype* p = calleeProto;
    LuaValue* nbase = calleeFunc + 1;
    LuaValue* top = calleeTop;
    LuaValue* limit = nbase + p->numparams;
    if (top > limit) top = limit;
    L->base = ci->base = nbase;
    LuaValue* frameTop = nbase + p->maxstacksize;
    ci->top = frameTop;
    // Nil the rest of the frame four slots at a time: the few slots written past its top lie
    // within the stack (the callers checked the room) and are unused.
    do {
        top[0].SetNil();
        top[1].SetNil();
        top[2].SetNil();
        top[3].SetNil();
        top += 4;
    } while (top < frameTop);
    L->top = frameTop;
    pc = p->exec;
    L->savedpc = pc;
    base = nbase;
    k = p->k;
    DISPATCH();
}
L_X_TAILCALL: {
    callee = RA();
    int b = static_cast<int>(ExecB(w));
    if (b != 0) L->top = callee + b;
    L->savedpc = pc;
    if (LUA_LIKELY(callee->IsFunction())) {
        LuaValue* ra = callee;
        LuaClosure* ncl = ra->Closure();
        LuaCallFrame* ci = L->ci;
        if (!ncl->isC) {
            // A script function without varargs or growth replaces the running frame: its
            // upvalues are closed, the callee and its arguments move down to the frame's
            // function slot, and the frame counts one more lost tail call.
            calleeClosure = LuaAsScript(ncl);
            LuaPrototype* p = calleeClosure->p;
            if (LUA_LIKELY(!p->is_vararg && L->stack_last - L->top > static_cast<ptrdiff_t>(p->maxstacksize))) {
                if (L->openupval) LuaCloseUpvalues(L, base);
                LuaValue* func = ci->func;
                int n = static_cast<int>(L->top - ra);
                for (int j = 0; j < n; j++) func[j] = ra[j];
                calleeTop = func + n;
                ci->tailcalls++;
                calleeFrame = ci;
                calleeFunc = func;
                calleeProto = p;
                goto enter_script;
            }
        } else {
            const int nresults = LUA_MULTRET;
            C_CALL_FAST_PATHS(nresults)
        }
    }
}
tailcall_general:
    switch (LuaPrecall(L, callee, LUA_MULTRET)) {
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
    case kLuaPcrC:
        base = L->base;
        CHOOSE_DISPATCH();
        DISPATCH();
    default: return;
    }
L_X_RETURN:
    RETURN_OP(static_cast<int>(ExecB(w)))
L_X_RETURN0:
    RETURN_OP(1)
L_X_RETURN1:
    RETURN_OP(2)
L_X_FORLOOP: {
    LuaValue* ra = RA();
    lua_Number step = ra[2].Number();
    lua_Number idx = ra[0].Number() + step;
    lua_Number limit = ra[1].Number();
    if (0 < step ? idx <= limit : limit <= idx) {
        pc += ExecD(w);
        ra[0].SetNumber(idx);
        ra[3].SetNumber(idx);
    }
    DISPATCH();
}
L_X_FORPREP: {
    LuaValue* ra = RA();
    L->savedpc = pc;
    if (!ForNumber(ra)) LuaRunError(L, "'for' initial value must be a number");
    if (!ForNumber(ra + 1)) LuaRunError(L, "'for' limit must be a number");
    if (!ForNumber(ra + 2)) LuaRunError(L, "'for' step must be a number");
    ra[0].SetNumber(ra[0].Number() - ra[2].Number());
    pc += ExecD(w);
    DISPATCH();
}
L_X_TFORLOOP: {
    LuaValue* ra = RA();
    LuaValue* cb = ra + 3; // call base
    if (ra[0].IsFunction() && ra[0].Closure()->isC && ra[1].IsTable() && !L->hookmask) {
        // The step of pairs (next) or ipairs over a table, as their C functions do it: results
        // in the call slots, nil beyond what the function would return.
        LuaCClosure* f = LuaAsC(ra[0].Closure());
        int wanted = static_cast<int>(ExecC(w));
        LuaValue pair[2];
        int got = -1;
        if (f->fast == kLuaFastNext) {
            pair[0] = ra[2];
            int more = LuaTableTryNext(ra[1].Table(), pair); // -1: an invalid key, for the C function to report
            if (more >= 0) {
                got = more ? 2 : 1;
                if (!more) pair[0].SetNil();
            }
        } else if (f->fast == kLuaFastIpairsStep && ra[2].IsNumber()) {
            int i = LuaNumberToInteger(ra[2].Number()) + 1;
            pair[0].SetNumber(LuaIntegerToNumber(i));
            pair[1] = *LuaTableGetInt(ra[1].Table(), i);
            got = pair[1].IsNil() ? 0 : 2;
        }
        if (got >= 0) {
            for (int j = 0; j < wanted; j++) {
                if (j < got) cb[j] = pair[j];
                else cb[j].SetNil();
            }
            PROTECT(LuaCheckGC(L)); // as after the call
            cb = RA() + 3;
            if (!cb->IsNil()) {
                cb[-1] = *cb;
                pc += ExecD(*pc);
            }
            pc++;
            DISPATCH();
        }
    }
    cb[2] = ra[2];
    cb[1] = ra[1];
    cb[0] = ra[0];
    L->top = cb + 3;
    PROTECT(LuaCall(L, cb, static_cast<int>(ExecC(w))));
    L->top = L->ci->top;
    cb = RA() + 3;
    if (!cb->IsNil()) {
        cb[-1] = *cb;
        pc += ExecD(*pc);
    }
    pc++;
    DISPATCH();
}
L_X_SETLIST: {
    LuaValue* ra = RA();
    int n = static_cast<int>(ExecB(w));
    long long c = static_cast<long long>(ExecC(w));
    if (n == 0) {
        n = static_cast<int>(L->top - ra) - 1;
        L->top = L->ci->top;
    }
    if (c == 0) c = static_cast<long long>(cl->p->code[pc++ - cl->p->exec]); // the data word
    if (!ra->IsTable()) DISPATCH();
    LuaTable* h = ra->Table();
    long long last = (c - 1) * kLuaFieldsPerFlush + n;
    L->savedpc = pc;
    if (last > (1LL << kLuaMaxBits) || last < 0) LuaRunError(L, "table overflow");
    if (last > h->sizearray) LuaTableResizeArray(L, h, static_cast<int>(last));
    if (last <= h->sizearray) {
        // Every slot is in the array part (as the resize made it).
        LuaValue* slots = h->array + (last - n);
        for (int j = 1; j <= n; j++) {
            slots[j - 1] = ra[j];
            LuaTableArrayStored(h, static_cast<unsigned>(last - n + j - 1), ra + j);
            LuaBarrierTable(L, h, ra + j);
        }
        DISPATCH();
    }
    for (; n > 0; n--) {
        LuaValue* val = ra + n;
        LuaValue* slot = LuaTableSetInt(L, h, static_cast<int>(last--));
        *slot = *val;
        LuaTableSlotStored(h, slot);
        LuaBarrierTable(L, h, val);
    }
    DISPATCH();
}
L_X_CLOSE:
    LuaCloseUpvalues(L, RA());
    DISPATCH();
L_X_CLOSURE: {
    LuaPrototype* p = cl->p->p[ExecD(w)];
    int nup = p->nups;
    L->savedpc = pc;
    LuaScriptClosure* ncl = LuaNewScriptClosure(L, nup, cl->env);
    ncl->p = p;
    // Each upvalue is described by the pseudo-instruction that follows (read as stored).
    const LuaInstruction* desc = cl->p->code + (pc - cl->p->exec);
    for (int j = 0; j < nup; j++, pc++, desc++) {
        if (LuaGetOp(*desc) == OP_GETUPVAL) ncl->Upvalues()[j] = cl->Upvalues()[LuaGetB(*desc)];
        else ncl->Upvalues()[j] = LuaFindUpvalue(L, base + LuaGetB(*desc));
    }
    RA()->SetClosure(ncl);
    PROTECT(LuaCheckGC(L));
    DISPATCH();
}
L_X_VARARG: {
    LuaValue* ra = RA();
    int b = static_cast<int>(ExecB(w)) - 1;
    LuaCallFrame* ci = L->ci;
    int n = static_cast<int>(ci->base - ci->func) - cl->p->numparams - 1;
    if (b == LUA_MULTRET) {
        PROTECT(LuaEnsureStack(L, n));
        ra = RA();
        b = n;
        L->top = ra + n;
    }
    for (int j = 0; j < b; j++) {
        if (j < n) ra[j] = *(ci->base - n + j);
        else ra[j].SetNil();
    }
    DISPATCH();
}
L_X_NOP: // the empty codes and codes above 44 do nothing
    DISPATCH();
#undef CHOOSE_DISPATCH
#undef RA
#undef EXEC_FIELD16
#undef EXEC_NUMBER
#undef RB
#undef RC
#undef KB
#undef KC
#undef RKB
#undef RKC
#undef PROTECT
#undef ARITH_OP
#undef ARITH_FAMILY
#undef LANE_ARITH_FAMILY
#undef LANE_ARITH_OP
#undef LANE_ARITH_IMM_OP
#undef SET_STRING_KEY_OP
#undef ARITH_IMM_OP
#undef ORDER_IMM_OP
#undef ORDER_OP
#undef EQUAL_OP
#undef EQUAL_VALUES
#undef EQUAL_NUMBER
#undef FUSED_JUMP
#undef FUSED_EQUAL_OP
#undef FUSED_ORDER_OP
#undef FUSED_ORDER_IMM_OP
#undef FUSED_ORDER_FAMILY
#undef RETURN_OP
#undef C_CALL_FAST_PATHS
#undef DISPATCH
}
