// Value cells and collectable objects of the interpreter: the tagged value, the object header,
// strings, userdata, tables and their nodes, prototypes, closures and upvalues, plus the number
// rules (32-bit float arithmetic, round-half-even integer conversion) every part of the
// interpreter and the compiler's constant folding share.
// Invariant: a value's tag says which payload member is live; every collectable object begins
// with LuaObjectHeader, and a value with a collectable tag points at an object of that tag.
#pragma once

#include <cfloat>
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
// The two string fields live in what would otherwise be the header's padding, so a string's
// bytes start 24 bytes into its block; other objects leave them unused.
struct LuaObjectHeader {
    LuaObjectHeader* next; // next object of the list that owns it
    uint8_t tt;            // type tag
    uint8_t marked;        // collector colour and flags (LuaGC.h)
    uint8_t reserved;      // strings: 0, or reserved-word index + 1 (set by the lexer)
    union {
        uint32_t hash;   // strings: the hash
        uint32_t border; // tables: the kept border of the array part (LuaTable.h)
    };
};
static_assert(sizeof(LuaObjectHeader) == 16, "the header is two words");

struct LuaString;
struct LuaUserdata;
struct LuaClosure;

// A tagged value: one 64-bit word. The top byte is the tag, the low 56 bits the payload:
//   number          the float's 32 bits, zero-extended (tag byte 0, so a number is its bits)
//   boolean         0 or 1
//   light userdata  the address, kept to 56 bits and sign-extended when read back (every
//                   user-space and canonical address, and small negative integers, survive)
//   objects         the object's address (user space, below 2^56)
//   nil             payload 0
// The tag byte is the public type tag (lua.h) with its two low bits flipped: numbers get 0, and
// the collectable types (public tags 4 and up) still have tag bytes 4 and up. Half the size of a
// pointer-plus-int cell, a value is copied with one load and one store, and stacks and tables
// take half the memory.
constexpr int kLuaTagShift = 56;
constexpr uint64_t kLuaPayloadMask = (uint64_t{1} << kLuaTagShift) - 1;
constexpr uint64_t LuaTagByte(int tag) { return static_cast<uint64_t>(tag ^ 3); }
constexpr uint64_t LuaTagBits(int tag) { return LuaTagByte(tag) << kLuaTagShift; }
constexpr uint64_t kLuaNilBits = LuaTagBits(LUA_TNIL);
constexpr uint64_t kLuaFalseBits = LuaTagBits(LUA_TBOOLEAN);
constexpr uint64_t kLuaTrueBits = LuaTagBits(LUA_TBOOLEAN) | 1;

struct LuaValue {
    uint64_t bits;

    LuaValue() = default;
    constexpr explicit LuaValue(uint64_t b) : bits(b) {}

    // The tag byte read straight from memory: one byte compare against a constant.
    uint8_t TagByte() const {
        uint8_t b;
        std::memcpy(&b, reinterpret_cast<const char*>(this) + 7, 1);
        return b;
    }
    // The public type tag.
    int Tag() const { return static_cast<int>(TagByte()) ^ 3; }
    bool Is(int tag) const { return TagByte() == LuaTagByte(tag); }

    bool IsNil() const { return Is(LUA_TNIL); }
    bool IsNumber() const { return TagByte() == 0; }
    bool IsString() const { return Is(LUA_TSTRING); }
    bool IsTable() const { return Is(LUA_TTABLE); }
    bool IsFunction() const { return Is(LUA_TFUNCTION); }
    bool IsBoolean() const { return Is(LUA_TBOOLEAN); }
    bool IsUserdata() const { return Is(LUA_TUSERDATA); }
    bool IsThread() const { return Is(LUA_TTHREAD); }
    bool IsLightUserdata() const { return Is(LUA_TLIGHTUSERDATA); }
    // Public tags 4 and up (string, table, function, userdata, thread, and the internal ones)
    // are exactly the tag bytes 4 and up: the flip only touches the two low bits.
    bool IsCollectable() const { return TagByte() >= 4; }
    // nil and false are false; everything else is true (nil and false have payload 0).
    bool IsFalse() const { return (bits | (uint64_t{1} << kLuaTagShift)) == kLuaNilBits; }

    lua_Number Number() const {
#if defined(__SSE__)
        // The low four bytes (little-endian), loaded straight into a float register.
        return _mm_cvtss_f32(_mm_load_ss(reinterpret_cast<const float*>(this)));
#else
        lua_Number n;
        std::memcpy(&n, this, sizeof n); // the low four bytes (little-endian)
        return n;
#endif
    }
    int Boolean() const { return static_cast<int>(static_cast<uint32_t>(bits)); }
    void* LightUserdata() const {
        return reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<int64_t>(bits << 8) >> 8));
    }
    LuaObjectHeader* Object() const { return reinterpret_cast<LuaObjectHeader*>(bits & kLuaPayloadMask); }
    LuaString* String() const { return reinterpret_cast<LuaString*>(Object()); }
    LuaTable* Table() const { return reinterpret_cast<LuaTable*>(Object()); }
    LuaClosure* Closure() const { return reinterpret_cast<LuaClosure*>(Object()); }
    LuaUserdata* Userdata() const { return reinterpret_cast<LuaUserdata*>(Object()); }
    lua_State* Thread() const { return reinterpret_cast<lua_State*>(Object()); }
    LuaPrototype* Prototype() const { return reinterpret_cast<LuaPrototype*>(Object()); }
    uint64_t Payload() const { return bits & kLuaPayloadMask; }

    void SetNil() { bits = kLuaNilBits; }
    void SetNumber(lua_Number n) {
        uint32_t b;
        std::memcpy(&b, &n, sizeof b);
        bits = b;
    }
    void SetBoolean(int b) { bits = b != 0 ? kLuaTrueBits : kLuaFalseBits; }
    // A boolean with its payload as given (a loaded chunk's constant keeps the byte it stored).
    void SetBooleanPayload(int b) { bits = static_cast<uint32_t>(b) | LuaTagBits(LUA_TBOOLEAN); }
    void SetLightUserdata(void* p) {
        bits = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) & kLuaPayloadMask) | LuaTagBits(LUA_TLIGHTUSERDATA);
    }
    void SetObject(LuaObjectHeader* o, int tag) { bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(o)) | LuaTagBits(tag); }
    // Keeps the payload under another tag (the collector's dead keys).
    void SetTag(int tag) { bits = (bits & kLuaPayloadMask) | LuaTagBits(tag); }
    void SetString(LuaString* s) { SetObject(reinterpret_cast<LuaObjectHeader*>(s), LUA_TSTRING); }
    void SetTable(LuaTable* t) { SetObject(reinterpret_cast<LuaObjectHeader*>(t), LUA_TTABLE); }
    void SetClosure(LuaClosure* c) { SetObject(reinterpret_cast<LuaObjectHeader*>(c), LUA_TFUNCTION); }
    void SetUserdata(LuaUserdata* u) { SetObject(reinterpret_cast<LuaObjectHeader*>(u), LUA_TUSERDATA); }
    void SetThread(lua_State* th) { SetObject(reinterpret_cast<LuaObjectHeader*>(th), LUA_TTHREAD); }
    void SetPrototype(LuaPrototype* p) { SetObject(reinterpret_cast<LuaObjectHeader*>(p), LUA_TPROTO); }
};
static_assert(sizeof(LuaValue) == 8, "a value is one 64-bit word");

// Sets n cells to nil. The bounds are plain locals, so the loop becomes wide stores (the build
// allows any store to alias any object, which would otherwise reload a bound per cell).
inline void LuaFillNil(LuaValue* cells, size_t n) {
    for (size_t i = 0; i < n; i++) cells[i].bits = kLuaNilBits;
}

// The shared nil value that lookups return for absent keys and invalid indices.
extern const LuaValue kLuaNilValue;

// An interned, immutable string. Its bytes and a terminating zero follow the record.
struct LuaString : LuaObjectHeader {
    uint32_t len;
    // 0, or the number under which the host keeps a value it derived from the text (the engine
    // keeps the text's Symbol there): made 0 with the string, set by the host at most once.
    uint32_t hostslot;
};
static_assert(sizeof(LuaString) == 24, "string bytes follow a 24-byte record");
inline const char* LuaStringText(const LuaString* s) { return reinterpret_cast<const char*>(s + 1); }
inline char* LuaStringBytes(LuaString* s) { return reinterpret_cast<char*>(s + 1); }

// A full userdata; its block follows the record (the record size keeps 16-byte alignment).
struct alignas(16) LuaUserdata : LuaObjectHeader {
    LuaTable* metatable;
    LuaTable* env;
    size_t len;
};
inline void* LuaUserdataBlock(LuaUserdata* u) { return reinterpret_cast<void*>(u + 1); }

// Table nodes: the value, the key, and the key's chain link.
struct LuaTableNode {
    LuaValue i_val;
    LuaValue i_key;
    LuaTableNode* next;
    LuaValue* KeyAsValue() { return &i_key; }
    const LuaValue* KeyAsValue() const { return &i_key; }
};

// 64 bytes: one cache line's worth and one size class of the small-block heap. The kept border
// of the array part lives in the header's word that strings use for their hash.
struct LuaTable : LuaObjectHeader {
    uint8_t flags;     // bit e set: metamethod event e known absent (events 0 to 4 used)
    uint8_t lsizenode; // log2 of the node count
    uint8_t colocated; // cells of array storage allocated right after the record (0: none)
    uint8_t colocatednodes; // hash nodes allocated after the record and its cells (0: none)
    uint32_t nodemask; // node count - 1, kept with lsizenode (the main position of a hash)
    LuaTable* metatable;
    LuaValue* array;
    LuaTableNode* node;
    LuaObjectHeader* gclist;
    int sizearray;
    uint32_t lastfree; // index: every node at or above node[lastfree] is taken
};
static_assert(sizeof(LuaTable) == 64, "a table record is 64 bytes");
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
    LuaExecInstruction* exec; // the code as the machine runs it (sizeexec words), or null
    LuaPrototype** p;
    int* lineinfo;
    LuaLocalVar* locvars;
    LuaString** upvalues;
    LuaString* source;
    int sizeupvalues;
    int sizek;
    int sizecode;
    int sizeexec;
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
// Library functions whose common calls the machine performs itself (LuaFunc.h).
enum LuaFastFunction : uint8_t {
    kLuaFastNone,
    kLuaFastUnary,        // "one number in, unary(number) rounded to float out" (math functions)
    kLuaFastSetMetatable, // the base library's setmetatable
    kLuaFastNext,         // the base library's next (also the iterator pairs returns)
    kLuaFastIpairsStep,   // the iterator ipairs returns
    kLuaFastField,        // an "__index" or "__newindex" function with a field handler
};
// The host's direct form of an "__index" or "__newindex" C function, for a table and a string
// key: a read stores the field's value into *value, a write stores *value into the field. It
// answers false, having changed nothing, whenever the C function itself must run instead (to
// raise, to report, or for any case it does not cover). It never raises, calls into the
// interpreter or makes interpreter objects, so it needs no call frame.
typedef bool (*LuaFieldHandler)(lua_State* L, LuaTable* t, LuaString* key, LuaValue* value);
struct LuaCClosure : LuaClosure {
    lua_CFunction f;
    union {
        double (*unary)(double); // for kLuaFastUnary
        LuaFieldHandler field;   // for kLuaFastField
    };
    uint8_t fast; // a LuaFastFunction
    LuaValue* Upvalues() { return reinterpret_cast<LuaValue*>(this + 1); }
};
struct LuaScriptClosure : LuaClosure {
    LuaPrototype* p;
    LuaUpvalue** Upvalues() { return reinterpret_cast<LuaUpvalue**>(this + 1); }
};
inline LuaCClosure* LuaAsC(LuaClosure* c) { return static_cast<LuaCClosure*>(c); }
inline LuaScriptClosure* LuaAsScript(LuaClosure* c) { return static_cast<LuaScriptClosure*>(c); }
inline bool LuaIsCFunctionValue(const LuaValue* v) { return v->IsFunction() && v->Closure()->isC; }
inline bool LuaIsScriptFunctionValue(const LuaValue* v) { return v->IsFunction() && !v->Closure()->isC; }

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
#if FLT_EVAL_METHOD == 0
    // Each step rounds to double by itself (and the build never fuses a multiply and a
    // subtraction). The floor of a quotient within +-2^52 is its truncation, less one when that
    // lies above it, with the quotient's sign for a zero: the library's floor exactly, without
    // the call. NaN, infinities and larger quotients take the library.
    double q = da / db;
    double f;
    if (__builtin_expect(std::fabs(q) < 4503599627370496.0, 1)) {
        double t = static_cast<double>(static_cast<long long>(q));
        f = std::copysign(t > q ? t - 1.0 : t, q);
    } else {
        f = std::floor(q);
    }
    return static_cast<lua_Number>(da - f * db);
#else
    // Wider intermediates: each step is stored to round it to double.
    volatile double q = da / db;
    double f = std::floor(q);
    volatile double prod = f * db;
    volatile double r = da - prod;
    return static_cast<lua_Number>(r);
#endif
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
// Writes the decimal digits of v, at least minDigits of them (leading zeros, minDigits <= 20),
// two at a time; returns the length. No terminating zero.
int LuaWriteDecimal(char* out, uint64_t v, int minDigits);
inline bool LuaRawEqual(const LuaValue* a, const LuaValue* b) {
    // Numbers compare as floats (NaN is not itself, both zeros are one); every other payload is
    // canonical, so equal values have equal words.
    if (a->IsNumber() && b->IsNumber()) return a->Number() == b->Number();
    return a->bits == b->bits;
}
int LuaIntToFloatByte(unsigned int x);
inline int LuaFloatByteToInt(int x) {
    int e = (x >> 3) & 31;
    if (e == 0) return x;
    return ((x & 7) + 8) << (e - 1);
}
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
