// Value cells and collectable objects of the interpreter: the tagged value, the object header,
// strings, userdata, tables and their nodes, prototypes, closures and upvalues, plus the number
// rules (32-bit float arithmetic, round-half-even integer conversion) every part of the
// interpreter and the compiler's constant folding share.
// Invariant: a value's tag says which payload member is live; every collectable object begins
// with LuaObjectHeader, and a value with a collectable tag points at an object of that tag.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "Script/Lua/LuaOpcodes.h"
#include "Script/Lua/lua.h"

// Internal tags beyond the public nine.
#define LUA_TPROTO 9
#define LUA_TUPVAL 10
#define LUA_TDEADKEY 11

struct LuaGlobalState;
struct LuaTable;
struct LuaPrototype;
struct LuaUpvalue;

// Header of every collectable object.
struct LuaObjectHeader {
    LuaObjectHeader* next; // next object of the list that owns it
    uint8_t tt;            // type tag
    uint8_t marked;        // collector colour and flags (LuaGC.h)
};

union LuaPayload {
    LuaObjectHeader* gc;
    void* p;
    lua_Number n;
    int b;
};

struct LuaString;
struct LuaUserdata;
struct LuaClosure;

static_assert(sizeof(LuaPayload) == 8, "the setters write the payload as one 8-byte word");

// A tagged value cell.
// Every setter writes the whole 8-byte payload in one store and assignment copies payload and tag
// as two fields (never as one 16-byte block): a copy of a value just written then reads exactly
// what was stored, which the processor can forward without waiting for the stores to retire.
struct LuaValue {
    LuaPayload value;
    int tt;

    LuaValue() = default;
    constexpr LuaValue(LuaPayload v, int tag) : value(v), tt(tag) {}
    LuaValue(const LuaValue& o) : value(o.value), tt(o.tt) {}
    LuaValue& operator=(const LuaValue& o) {
        value = o.value;
        tt = o.tt;
        return *this;
    }

    bool IsNil() const { return tt == LUA_TNIL; }
    bool IsNumber() const { return tt == LUA_TNUMBER; }
    bool IsString() const { return tt == LUA_TSTRING; }
    bool IsTable() const { return tt == LUA_TTABLE; }
    bool IsFunction() const { return tt == LUA_TFUNCTION; }
    bool IsBoolean() const { return tt == LUA_TBOOLEAN; }
    bool IsUserdata() const { return tt == LUA_TUSERDATA; }
    bool IsThread() const { return tt == LUA_TTHREAD; }
    bool IsLightUserdata() const { return tt == LUA_TLIGHTUSERDATA; }
    bool IsCollectable() const { return tt >= LUA_TSTRING; }
    // nil and false are false; everything else is true.
    bool IsFalse() const { return tt == LUA_TNIL || (tt == LUA_TBOOLEAN && value.b == 0); }

    lua_Number Number() const { return value.n; }
    int Boolean() const { return value.b; }
    void* LightUserdata() const { return value.p; }
    LuaObjectHeader* Object() const { return value.gc; }
    LuaString* String() const { return reinterpret_cast<LuaString*>(value.gc); }
    LuaTable* Table() const { return reinterpret_cast<LuaTable*>(value.gc); }
    LuaClosure* Closure() const { return reinterpret_cast<LuaClosure*>(value.gc); }
    LuaUserdata* Userdata() const { return reinterpret_cast<LuaUserdata*>(value.gc); }
    lua_State* Thread() const { return reinterpret_cast<lua_State*>(value.gc); }
    LuaPrototype* Prototype() const { return reinterpret_cast<LuaPrototype*>(value.gc); }

    void SetNil() { tt = LUA_TNIL; }
    void SetNumber(lua_Number n) {
#if defined(__x86_64__) && defined(__GNUC__)
        // One 8-byte store straight from the vector register: the bytes above the float are
        // never read for a number, and the result skips a trip through an integer register.
        asm("movq %1, %0" : "=m"(value) : "x"(n));
#else
        uint32_t bits;
        std::memcpy(&bits, &n, sizeof bits);
        uint64_t wide = bits;
        std::memcpy(&value, &wide, sizeof wide);
#endif
        tt = LUA_TNUMBER;
    }
    void SetBoolean(int b) {
        uint64_t wide = b != 0;
        std::memcpy(&value, &wide, sizeof wide);
        tt = LUA_TBOOLEAN;
    }
    void SetLightUserdata(void* p) { value.p = p; tt = LUA_TLIGHTUSERDATA; }
    void SetObject(LuaObjectHeader* o, int tag) { value.gc = o; tt = tag; }
    void SetString(LuaString* s) { SetObject(reinterpret_cast<LuaObjectHeader*>(s), LUA_TSTRING); }
    void SetTable(LuaTable* t) { SetObject(reinterpret_cast<LuaObjectHeader*>(t), LUA_TTABLE); }
    void SetClosure(LuaClosure* c) { SetObject(reinterpret_cast<LuaObjectHeader*>(c), LUA_TFUNCTION); }
    void SetUserdata(LuaUserdata* u) { SetObject(reinterpret_cast<LuaObjectHeader*>(u), LUA_TUSERDATA); }
    void SetThread(lua_State* th) { SetObject(reinterpret_cast<LuaObjectHeader*>(th), LUA_TTHREAD); }
    void SetPrototype(LuaPrototype* p) { SetObject(reinterpret_cast<LuaObjectHeader*>(p), LUA_TPROTO); }
};

// The shared nil value that lookups return for absent keys and invalid indices.
extern const LuaValue kLuaNilValue;

// An interned, immutable string. Its bytes and a terminating zero follow the record.
struct LuaString : LuaObjectHeader {
    uint8_t reserved; // 0, or reserved-word index + 1 (set by the lexer)
    uint32_t hash;
    uint32_t len;
};
inline const char* LuaStringText(const LuaString* s) { return reinterpret_cast<const char*>(s + 1); }
inline char* LuaStringBytes(LuaString* s) { return reinterpret_cast<char*>(s + 1); }

// A full userdata; its block follows the record (the record size keeps 16-byte alignment).
struct alignas(16) LuaUserdata : LuaObjectHeader {
    LuaTable* metatable;
    LuaTable* env;
    size_t len;
};
inline void* LuaUserdataBlock(LuaUserdata* u) { return reinterpret_cast<void*>(u + 1); }

// Table nodes: the value, then the key with its chain link.
struct LuaTableKey {
    LuaPayload value;
    int tt;
    struct LuaTableNode* next;
};
struct LuaTableNode {
    LuaValue i_val;
    LuaTableKey i_key;
    LuaValue* KeyAsValue() { return reinterpret_cast<LuaValue*>(&i_key); }
    const LuaValue* KeyAsValue() const { return reinterpret_cast<const LuaValue*>(&i_key); }
};

struct LuaTable : LuaObjectHeader {
    uint8_t flags;     // bit e set: metamethod event e known absent (events 0 to 4 used)
    uint8_t lsizenode; // log2 of the node count
    LuaTable* metatable;
    LuaValue* array;
    LuaTableNode* node;
    LuaTableNode* lastfree; // every node at or above it is taken
    LuaObjectHeader* gclist;
    int sizearray;
};
inline int LuaTableNodeCount(const LuaTable* t) { return 1 << t->lsizenode; }

struct LuaLocalVar {
    LuaString* varname;
    int startpc; // first instruction where the variable is live
    int endpc;   // first instruction where it is dead
};

// Vararg flags of a prototype.
constexpr uint8_t kLuaVarargHasArg = 1;
constexpr uint8_t kLuaVarargIsVararg = 2;
constexpr uint8_t kLuaVarargNeedsArg = 4;

struct LuaPrototype : LuaObjectHeader {
    LuaValue* k;
    LuaInstruction* code;
    LuaPrototype** p;
    int* lineinfo;
    LuaLocalVar* locvars;
    LuaString** upvalues;
    LuaString* source;
    int sizeupvalues;
    int sizek;
    int sizecode;
    int sizelineinfo;
    int sizep;
    int sizelocvars;
    int linedefined;
    int lastlinedefined;
    LuaObjectHeader* gclist;
    uint8_t nups;
    uint8_t numparams;
    uint8_t is_vararg;
    uint8_t maxstacksize;
};

// Closures. A C closure's upvalue values and a script closure's upvalue pointers follow the
// record; use the accessors.
struct LuaClosure : LuaObjectHeader {
    uint8_t isC;
    uint8_t nupvalues;
    LuaObjectHeader* gclist;
    LuaTable* env;
};
struct LuaCClosure : LuaClosure {
    lua_CFunction f;
    LuaValue* Upvalues() { return reinterpret_cast<LuaValue*>(this + 1); }
};
struct LuaScriptClosure : LuaClosure {
    LuaPrototype* p;
    LuaUpvalue** Upvalues() { return reinterpret_cast<LuaUpvalue**>(this + 1); }
};
inline LuaCClosure* LuaAsC(LuaClosure* c) { return static_cast<LuaCClosure*>(c); }
inline LuaScriptClosure* LuaAsScript(LuaClosure* c) { return static_cast<LuaScriptClosure*>(c); }
inline bool LuaIsCFunctionValue(const LuaValue* v) { return v->tt == LUA_TFUNCTION && v->Closure()->isC; }
inline bool LuaIsScriptFunctionValue(const LuaValue* v) { return v->tt == LUA_TFUNCTION && !v->Closure()->isC; }

struct LuaUpvalue : LuaObjectHeader {
    LuaValue* v; // the stack slot while open, &u.value once closed
    union {
        LuaValue value; // closed
        struct {
            LuaUpvalue* prev;
            LuaUpvalue* next;
        } l; // open: links in the global open list
    } u;
};

// ---- Number rules --------------------------------------------------------------------------

// Round to nearest, ties to even; NaN and values outside int32 give INT32_MIN.
inline lua_Integer LuaNumberToInteger(lua_Number n) {
    if (!(n >= -2147483648.0f && n < 2147483648.0f)) return INT32_MIN;
#if defined(__SSE__)
    return _mm_cvtss_si32(_mm_set_ss(n)); // the default rounding mode is to nearest even
#else
    return static_cast<lua_Integer>(std::nearbyint(static_cast<double>(n)));
#endif
}
inline lua_Number LuaIntegerToNumber(lua_Integer i) { return static_cast<lua_Number>(i); }

// a % b: floor division in double precision, rounded once to single.
inline lua_Number LuaNumberMod(lua_Number a, lua_Number b) {
    double da = static_cast<double>(a), db = static_cast<double>(b);
    volatile double q = da / db;
    double f = std::floor(q);
    volatile double prod = f * db;
    volatile double r = da - prod;
    return static_cast<lua_Number>(r);
}
inline lua_Number LuaNumberPow(lua_Number a, lua_Number b) {
    return static_cast<lua_Number>(std::pow(static_cast<double>(a), static_cast<double>(b)));
}
// Arithmetic selected by opcode (ADD to POW, UNM); used by the VM and constant folding.
inline lua_Number LuaArithNumbers(int op, lua_Number a, lua_Number b) {
    switch (op) {
    case OP_ADD: return a + b;
    case OP_SUB: return a - b;
    case OP_MUL: return a * b;
    case OP_DIV: return a / b;
    case OP_MOD: return LuaNumberMod(a, b);
    case OP_POW: return LuaNumberPow(a, b);
    case OP_UNM: return -a;
    default: return 0;
    }
}
// True when n is integral and converts back to exactly itself (a candidate array index).
inline bool LuaNumberIsInteger(lua_Number n, lua_Integer* out) {
    if (!(n >= -2147483648.0f && n < 2147483648.0f)) return false;
    lua_Integer i = static_cast<lua_Integer>(n); // truncation is exact for integral values
    if (static_cast<lua_Number>(i) != n) return false;
    *out = i;
    return true;
}

// ---- Shared encodings and helpers (LuaObject.cpp) ------------------------------------------

// Whole text (with optional surrounding white space) as a number; never raises.
bool LuaNumberFromString(const char* text, lua_Number* result);
// Writes "%.14g" of the number with three-digit exponents; returns the length (< 32).
int LuaFormatNumber(char* buffer, lua_Number n);
inline bool LuaRawEqual(const LuaValue* a, const LuaValue* b) {
    if (a->tt != b->tt) return false;
    switch (a->tt) {
    case LUA_TNIL: return true;
    case LUA_TNUMBER: return a->Number() == b->Number();
    case LUA_TBOOLEAN: return a->Boolean() == b->Boolean();
    case LUA_TLIGHTUSERDATA: return a->LightUserdata() == b->LightUserdata();
    default: return a->Object() == b->Object();
    }
}
int LuaIntToFloatByte(unsigned int x);
int LuaFloatByteToInt(int x);
int LuaLog2(unsigned int x); // floor(log2(x)) for x >= 1
inline int LuaCeilLog2(unsigned int x) { return LuaLog2(x - 1) + 1; }
// The printable chunk name of a source, at most bufflen - 1 characters.
void LuaChunkId(char* out, const char* source, size_t bufflen);
// Formats %s %c %d %f %p %% onto the thread's stack as one string; returns its characters.
const char* LuaFormatMessage(lua_State* L, const char* fmt, va_list argp);
const char* LuaPushFormat(lua_State* L, const char* fmt, ...);
// Replaces a number value by its string in place; false when it is not a number.
bool LuaNumberToString(lua_State* L, LuaValue* obj);

// Type names by tag (index tag + 1, so "no value" comes first).
extern const char* const kLuaTypeNames[];
inline const char* LuaTypeName(int tag) { return kLuaTypeNames[tag + 1]; }
