// The C API (lua.h): index translation, push/read/call functions and collector control over the
// interpreter internals, with the float-number and rounding rules and the mixed-type "__eq" rule.
// Invariant: every function that can raise runs inside LuaApiGuard, so an error without a
// protected call resets the thread, calls the panic function once and returns from the
// outermost API call; invalid read indices give the shared nil value and are never written.
#include <cstring>

#include "Script/Lua/LuaDebug.h"
#include "Script/Lua/LuaDo.h"
#include "Script/Lua/LuaFunc.h"
#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaMem.h"
#include "Script/Lua/LuaParser.h"
#include "Script/Lua/LuaString.h"
#include "Script/Lua/LuaTable.h"
#include "Script/Lua/LuaVM.h"
#include "Script/Lua/LuaZio.h"
#include "Script/Lua/lua.h"

namespace {

// Shared target for an index without a value. It is the constant nil cell with its const cast
// away, so a caller that means to write must check IsValid first; a write would change the nil
// seen by all later failed lookups.
LuaValue* NilSlot() { return const_cast<LuaValue*>(&kLuaNilValue); }

// Compares the address, not the content: a live slot that holds nil is valid, while an empty index
// is not. lua_type relies on this to tell LUA_TNIL from LUA_TNONE.
inline bool IsValid(const LuaValue* o) { return o != &kLuaNilValue; }

// Null at the base call level, where no function is running, and when the frame's function slot
// holds something else. Callers must handle null.
LuaClosure* CurrentFunction(lua_State* L) {
    if (L->ci == L->base_ci || !L->ci->func->IsFunction()) return nullptr;
    return L->ci->func->Closure();
}

// New C closures and userdata take this as their environment. Outside any function it falls back
// to the thread's globals table.
LuaTable* CurrentEnvironment(lua_State* L) {
    LuaClosure* f = CurrentFunction(L);
    return f ? f->env : L->l_gt.Table();
}

// Positive indices count from the frame's base (1 is base[0]), small negative ones back from the
// top (-1 is top[-1]). The rest are pseudo-indices for cells outside the frame. The pointer goes
// stale once the stack is reallocated, so look it up again after anything that may grow the stack.
LuaValue* IndexToAddress(lua_State* L, int idx) {
    if (idx > 0) {
        LuaValue* o = L->base + (idx - 1);
        return o >= L->top ? NilSlot() : o;
    }
    if (idx > LUA_REGISTRYINDEX) {
        if (-idx > L->top - L->base) return NilSlot(); // below the frame: no value
        return L->top + idx;
    }
    switch (idx) {
    case LUA_REGISTRYINDEX: return LuaRegistry(L);
    case LUA_ENVIRONINDEX:
        // L->env is a scratch cell refilled on each lookup. Writing to it would not change the
        // function's environment, which is why lua_replace handles this index separately.
        L->env.SetTable(CurrentEnvironment(L));
        return &L->env;
    case LUA_GLOBALSINDEX: return &L->l_gt;
    default: {
        LuaClosure* f = CurrentFunction(L);
        if (f == nullptr || !f->isC) return NilSlot();
        // Upvalue indices lie below LUA_GLOBALSINDEX: LUA_GLOBALSINDEX - 1 gives n = 1 and
        // Upvalues()[0]. Past the closure's upvalue count, the index has no value.
        int n = LUA_GLOBALSINDEX - idx;
        return (n <= f->nupvalues) ? &LuaAsC(f)->Upvalues()[n - 1] : NilSlot();
    }
    }
}

inline void PushValue(lua_State* L, const LuaValue* v) {
    *L->top = *v;
    LuaIncrTop(L);
}

// Pushes one value cell (set fills it). With room on the stack nothing can raise, so the API
// guard is needed only when the stack must grow.
template <class F>
inline void PushCell(lua_State* L, F&& set) {
    // The fast path skips LuaIncrTop, so it asks for more than one free cell below stack_last. On
    // both paths the cell is filled before the top moves, so a source pointer into the stack is
    // read before any growth can move it.
    if (L->stack_last - L->top > 1) {
        set(L->top);
        L->top++;
        return;
    }
    LuaApiGuardVoid(L, [&]() {
        set(L->top);
        LuaIncrTop(L);
    });
}

// The value at a positive index of the running function's frame when it is a number, else null
// (for the general lookup).
inline const LuaValue* DirectNumber(lua_State* L, int idx) {
    // Negative and pseudo-indices give null even when they name a number; callers then go through
    // IndexToAddress, so this is a shortcut and not a type test.
    if (idx <= 0) return nullptr;
    const LuaValue* o = L->base + (idx - 1);
    return (o < L->top && o->IsNumber()) ? o : nullptr;
}

void CallFunction(lua_State* L, void* ud);

} // namespace

// ---- State -----------------------------------------------------------------------------------

lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf) {
    lua_CFunction old = LuaG(L)->panic;
    LuaG(L)->panic = panicf;
    return old;
}

lua_State* lua_newthread(lua_State* L) {
    return LuaApiGuard(L, static_cast<lua_State*>(nullptr), [&]() -> lua_State* {
        // The collector runs before the new object exists. Afterwards the object is unreachable
        // until it is on the stack, so a collection between creation and push could free it. The
        // other creating functions here keep the same order.
        LuaCheckGC(L);
        lua_State* L1 = LuaNewThread(L);
        L->top->SetThread(L1);
        LuaIncrTop(L);
        return L1;
    });
}

// ---- Stack -----------------------------------------------------------------------------------

int lua_gettop(lua_State* L) { return static_cast<int>(L->top - L->base); }

void lua_settop(lua_State* L, int idx) {
    // A non-negative index sets the exact height and fills new slots with nil, because cells above
    // the old top hold stale values. The caller must have reserved the room, since nothing here
    // grows the stack.
    if (idx >= 0) {
        while (L->top < L->base + idx) (L->top++)->SetNil();
        L->top = L->base + idx;
    } else {
        // -1 keeps the top where it is and -2 pops one value; in general -(n + 1) pops n.
        L->top += idx + 1;
        if (L->top < L->base) L->top = L->base; // never below the frame
    }
}

void lua_remove(lua_State* L, int idx) {
    LuaValue* p = IndexToAddress(L, idx);
    // Pseudo-indices resolve to cells outside base..top, so the range test makes them do nothing
    // instead of shifting unrelated memory.
    if (!IsValid(p) || p < L->base || p >= L->top) return;
    while (++p < L->top) *(p - 1) = *p;
    L->top--;
}

void lua_insert(lua_State* L, int idx) {
    LuaValue* p = IndexToAddress(L, idx);
    if (!IsValid(p) || p < L->base || p >= L->top) return;
    // The free cell at the top serves as scratch space. With a, b, c and index 1 the loop leaves
    // a, a, b, c, then the copy of c from the old top cell gives c, a, b. The top itself does not
    // move.
    for (LuaValue* q = L->top; q > p; q--) *q = *(q - 1);
    *p = *L->top;
}

void lua_replace(lua_State* L, int idx) {
    LuaApiGuardVoid(L, [&]() {
        // At the base level there is no function whose environment could be replaced, so this
        // raises instead of dropping the value silently.
        if (idx == LUA_ENVIRONINDEX && L->ci == L->base_ci) LuaRunError(L, "no calling environment");
        LuaValue* o = IndexToAddress(L, idx);
        if (idx == LUA_ENVIRONINDEX) {
            LuaClosure* func = CurrentFunction(L);
            if (func && (L->top - 1)->IsTable()) {
                func->env = (L->top - 1)->Table();
                LuaBarrierValue(L, func, L->top - 1);
            }
        } else if (IsValid(o)) {
            *o = *(L->top - 1);
            // Indices below LUA_GLOBALSINDEX are upvalues of the running C closure. The closure
            // may already have been marked by the collector, so it must be told of the new
            // reference or the value could be freed while in use.
            if (idx < LUA_GLOBALSINDEX) LuaBarrierValue(L, CurrentFunction(L), L->top - 1);
        }
        // The value is popped even when nothing was stored, so the stack height after the call
        // does not depend on the index.
        L->top--;
    });
}

void lua_pushvalue(lua_State* L, int idx) {
    const LuaValue* v = IndexToAddress(L, idx);
    PushCell(L, [v](LuaValue* cell) { *cell = *v; });
}

int lua_checkstack(lua_State* L, int size) {
    return LuaApiGuard(L, 0, [&]() -> int {
        // Testing size alone first keeps the sum from overflowing for huge requests. A request
        // over the limit answers 0 and raises nothing.
        if (size > LUAI_MAXCSTACK || (L->top - L->base + size) > LUAI_MAXCSTACK) return 0;
        if (size > 0) {
            LuaEnsureStack(L, size);
            // The frame's own limit must cover the reserved slots too. It is computed after the
            // growth because that may move the stack and change L->top.
            if (L->ci->top < L->top + size) L->ci->top = L->top + size;
        }
        return 1;
    });
}

void lua_xmove(lua_State* from, lua_State* to, int n) {
    if (from == to) return;
    // The guard is on the receiving thread because that is the one whose stack may have to grow.
    // The values keep their order: a, b on top of one stack arrive as a, b on the other.
    LuaApiGuardVoid(to, [&]() {
        LuaEnsureStack(to, n);
        from->top -= n;
        for (int i = 0; i < n; i++) *to->top++ = from->top[i];
    });
}

// Carries the C call depth over to another thread, so nesting through coroutines counts on from
// the caller's depth instead of starting afresh.
void lua_setlevel(lua_State* from, lua_State* to) { to->nCcalls = from->nCcalls; }

// ---- Access ----------------------------------------------------------------------------------

int lua_type(lua_State* L, int idx) {
    LuaValue* o = IndexToAddress(L, idx);
    return IsValid(o) ? o->Tag() : LUA_TNONE;
}

const char* lua_typename(lua_State*, int t) {
    if (t < LUA_TNONE || t > LUA_TTHREAD) return "?";
    return LuaTypeName(t);
}

int lua_iscfunction(lua_State* L, int idx) { return LuaIsCFunctionValue(IndexToAddress(L, idx)); }

int lua_isnumber(lua_State* L, int idx) {
    if (DirectNumber(L, idx)) return 1;
    // Scratch cell for a string that converts to a number. The value on the stack keeps its type,
    // unlike in lua_tolstring.
    LuaValue n;
    return LuaToNumber(IndexToAddress(L, idx), &n) != nullptr;
}

int lua_isstring(lua_State* L, int idx) {
    int t = lua_type(L, idx);
    return t == LUA_TSTRING || t == LUA_TNUMBER;
}

int lua_isuserdata(lua_State* L, int idx) {
    LuaValue* o = IndexToAddress(L, idx);
    return o->IsUserdata() || o->IsLightUserdata();
}

int lua_rawequal(lua_State* L, int index1, int index2) {
    LuaValue* o1 = IndexToAddress(L, index1);
    LuaValue* o2 = IndexToAddress(L, index2);
    // An index without a value equals nothing, not even another such index, whereas two live nil
    // slots do compare equal. lua_equal and lua_lessthan also answer 0 for a missing value.
    return (!IsValid(o1) || !IsValid(o2)) ? 0 : LuaRawEqual(o1, o2);
}

int lua_equal(lua_State* L, int index1, int index2) {
    // Guarded, unlike lua_rawequal, because the comparison may call a script handler, and that
    // handler can raise.
    return LuaApiGuard(L, 0, [&]() -> int {
        LuaValue* o1 = IndexToAddress(L, index1);
        LuaValue* o2 = IndexToAddress(L, index2);
        return (!IsValid(o1) || !IsValid(o2)) ? 0 : LuaEqualValues(L, o1, o2);
    });
}

int lua_lessthan(lua_State* L, int index1, int index2) {
    return LuaApiGuard(L, 0, [&]() -> int {
        LuaValue* o1 = IndexToAddress(L, index1);
        LuaValue* o2 = IndexToAddress(L, index2);
        return (!IsValid(o1) || !IsValid(o2)) ? 0 : LuaLessThan(L, o1, o2);
    });
}

lua_Number lua_tonumber(lua_State* L, int idx) {
    if (const LuaValue* d = DirectNumber(L, idx)) return d->Number();
    LuaValue n;
    const LuaValue* o = LuaToNumber(IndexToAddress(L, idx), &n);
    // 0 stands for both a real zero and a value that does not convert; callers that must tell them
    // apart ask lua_isnumber first.
    return o ? o->Number() : 0;
}

lua_Integer lua_tointeger(lua_State* L, int idx) {
    if (const LuaValue* d = DirectNumber(L, idx)) return LuaNumberToInteger(d->Number());
    LuaValue n;
    const LuaValue* o = LuaToNumber(IndexToAddress(L, idx), &n);
    return o ? LuaNumberToInteger(o->Number()) : 0;
}

int lua_toboolean(lua_State* L, int idx) { return !IndexToAddress(L, idx)->IsFalse(); }

// Converts a number to a string in its own stack slot, so its type changes for the caller as well.
// Do not use it on a number key during a lua_next walk: the next step would look for the string
// instead. The text belongs to the string object and lasts only while that object is reachable.
const char* lua_tolstring(lua_State* L, int idx, size_t* len) {
    return LuaApiGuard(L, static_cast<const char*>(nullptr), [&]() -> const char* {
        LuaValue* o = IndexToAddress(L, idx);
        if (!o->IsString()) {
            if (!IsValid(o) || !LuaNumberToString(L, o)) {
                if (len) *len = 0;
                return nullptr;
            }
            LuaCheckGC(L);
            o = IndexToAddress(L, idx); // the collector may have moved the stack
        }
        if (len) *len = o->String()->len;
        return LuaStringText(o->String());
    });
}

size_t lua_objlen(lua_State* L, int idx) {
    LuaValue* o = IndexToAddress(L, idx);
    switch (o->Tag()) {
    case LUA_TSTRING: return o->String()->len;
    case LUA_TUSERDATA: return o->Userdata()->len;
    case LUA_TTABLE: return static_cast<size_t>(LuaTableLength(o->Table()));
    case LUA_TNUMBER: {
        size_t l = 0;
        // The length of a number is that of its text, so this converts the stack slot to a string
        // as a side effect: 125 becomes "125" and gives 3.
        const char* s = lua_tolstring(L, idx, &l);
        return s ? l : 0;
    }
    default: return 0;
    }
}

lua_CFunction lua_tocfunction(lua_State* L, int idx) {
    LuaValue* o = IndexToAddress(L, idx);
    return LuaIsCFunctionValue(o) ? LuaAsC(o->Closure())->f : nullptr;
}

void* lua_touserdata(lua_State* L, int idx) {
    LuaValue* o = IndexToAddress(L, idx);
    switch (o->Tag()) {
    case LUA_TUSERDATA: return LuaUserdataBlock(o->Userdata());
    case LUA_TLIGHTUSERDATA: return o->LightUserdata();
    default: return nullptr;
    }
}

lua_State* lua_tothread(lua_State* L, int idx) {
    LuaValue* o = IndexToAddress(L, idx);
    return o->IsThread() ? o->Thread() : nullptr;
}

const void* lua_topointer(lua_State* L, int idx) {
    LuaValue* o = IndexToAddress(L, idx);
    switch (o->Tag()) {
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TTHREAD: return o->Object();
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA: return lua_touserdata(L, idx);
    default: return nullptr;
    }
}

// ---- Push ------------------------------------------------------------------------------------

void lua_pushnil(lua_State* L) {
    PushCell(L, [](LuaValue* cell) { cell->SetNil(); });
}

void lua_pushnumber(lua_State* L, lua_Number n) {
    PushCell(L, [n](LuaValue* cell) { cell->SetNumber(n); });
}

void lua_pushinteger(lua_State* L, lua_Integer n) {
    PushCell(L, [n](LuaValue* cell) { cell->SetNumber(LuaIntegerToNumber(n)); });
}

void lua_pushlstring(lua_State* L, const char* s, size_t len) {
    LuaApiGuardVoid(L, [&]() {
        LuaCheckGC(L);
        L->top->SetString(LuaInternString(L, s, len));
        LuaIncrTop(L);
    });
}

void lua_pushstring(lua_State* L, const char* s) {
    // A null pointer becomes nil, because strlen must not be given null.
    if (s == nullptr) lua_pushnil(L);
    else lua_pushlstring(L, s, strlen(s));
}

void LuaPushString(lua_State* L, LuaString* s) {
    PushCell(L, [s](LuaValue* cell) { cell->SetString(s); });
}

// Unlike lua_tolstring this converts nothing: a number gives null and stays a number.
LuaString* LuaStringAt(lua_State* L, int idx) {
    const LuaValue* o = IndexToAddress(L, idx);
    return o->IsString() ? o->String() : nullptr;
}

const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
    return LuaApiGuard(L, static_cast<const char*>(nullptr), [&]() -> const char* {
        LuaCheckGC(L);
        va_list copy;
        // Formatting uses up the argument list, so it works on a copy and the caller's list stays
        // as it was for the caller's own va_end.
        va_copy(copy, argp);
        const char* r = LuaFormatMessage(L, fmt, copy);
        va_end(copy);
        return r;
    });
}

const char* lua_pushfstring(lua_State* L, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const char* r = lua_pushvfstring(L, fmt, argp);
    va_end(argp);
    return r;
}

void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n) {
    LuaApiGuardVoid(L, [&]() {
        LuaCheckGC(L);
        // The closure is created while its upvalues are still on the stack, where a collection or
        // an error during the allocation cannot lose them. Only then are they popped: with n = 2
        // and a, b on top, a becomes upvalue 1, b upvalue 2, and the closure takes a's old slot.
        LuaCClosure* cl = LuaNewCClosure(L, n, CurrentEnvironment(L));
        cl->f = fn;
        L->top -= n;
        for (int i = n - 1; i >= 0; i--) cl->Upvalues()[i] = L->top[i];
        L->top->SetClosure(cl);
        LuaIncrTop(L);
    });
}

void lua_pushboolean(lua_State* L, int b) {
    PushCell(L, [b](LuaValue* cell) { cell->SetBoolean(b != 0); });
}

void lua_pushlightuserdata(lua_State* L, void* p) {
    LuaApiGuardVoid(L, [&]() {
        L->top->SetLightUserdata(p);
        LuaIncrTop(L);
    });
}

int lua_pushthread(lua_State* L) {
    return LuaApiGuard(L, 0, [&]() -> int {
        L->top->SetThread(L);
        LuaIncrTop(L);
        // The result is 1 when L is the main thread, otherwise 0; the thread is pushed in both
        // cases.
        return LuaG(L)->mainthread == L;
    });
}

// ---- Get -------------------------------------------------------------------------------------

void lua_gettable(lua_State* L, int idx) {
    LuaApiGuardVoid(L, [&]() {
        LuaValue* t = IndexToAddress(L, idx);
        // Key and result share one slot: the value found replaces the key, so the height stays the
        // same.
        LuaGetTable(L, t, L->top - 1, L->top - 1);
    });
}

void lua_getfield(lua_State* L, int idx, const char* k) {
    LuaApiGuardVoid(L, [&]() {
        LuaValue key;
        key.SetString(LuaInternCString(L, k));
        // The key lives on the stack while the lookup may call handlers.
        *L->top = key;
        LuaIncrTop(L);
        // The key just pushed shifts top-relative indices by one: the caller's -1 is now -2.
        // Positive and pseudo-indices do not depend on the top and stay as they are.
        LuaValue* t = IndexToAddress(L, idx < 0 && idx > LUA_REGISTRYINDEX ? idx - 1 : idx);
        LuaGetTable(L, t, L->top - 1, L->top - 1);
    });
}

void lua_rawget(lua_State* L, int idx) {
    LuaValue* t = IndexToAddress(L, idx);
    if (!t->IsTable()) return;
    *(L->top - 1) = *LuaTableGet(t->Table(), L->top - 1);
}

void lua_rawgeti(lua_State* L, int idx, int n) {
    LuaApiGuardVoid(L, [&]() {
        LuaValue* o = IndexToAddress(L, idx);
        // A non-table gives nil, so exactly one value is pushed either way.
        // LUAFunction::ReferencesEqual depends on that when it pops two after two calls.
        LuaValue v = o->IsTable() ? *LuaTableGetInt(o->Table(), n) : kLuaNilValue;
        PushValue(L, &v);
    });
}

void lua_createtable(lua_State* L, int narray, int nrec) {
    LuaApiGuardVoid(L, [&]() {
        LuaCheckGC(L);
        L->top->SetTable(LuaTableNew(L, narray < 0 ? 0 : narray, nrec < 0 ? 0 : nrec));
        LuaIncrTop(L);
    });
}

int lua_getmetatable(lua_State* L, int objindex) {
    return LuaApiGuard(L, 0, [&]() -> int {
        const LuaValue* obj = IndexToAddress(L, objindex);
        LuaTable* mt;
        switch (obj->Tag()) {
        case LUA_TTABLE: mt = obj->Table()->metatable; break;
        case LUA_TUSERDATA: mt = obj->Userdata()->metatable; break;
        // The other types have no metatable per value; they share one per type, kept in the global
        // state.
        default: mt = (IsValid(obj) && obj->Tag() <= LUA_TTHREAD) ? LuaG(L)->mt[obj->Tag()] : nullptr; break;
        }
        // Nothing is pushed when there is no metatable, so the caller must pop only after a result
        // of 1.
        if (mt == nullptr) return 0;
        L->top->SetTable(mt);
        LuaIncrTop(L);
        return 1;
    });
}

void lua_getfenv(lua_State* L, int idx) {
    LuaApiGuardVoid(L, [&]() {
        LuaValue* o = IndexToAddress(L, idx);
        switch (o->Tag()) {
        case LUA_TFUNCTION: L->top->SetTable(o->Closure()->env); break;
        case LUA_TUSERDATA: L->top->SetTable(o->Userdata()->env); break;
        case LUA_TTHREAD: *L->top = o->Thread()->l_gt; break;
        default: L->top->SetNil(); break;
        }
        LuaIncrTop(L);
    });
}

void* lua_newuserdata(lua_State* L, size_t size) {
    return LuaApiGuard(L, static_cast<void*>(nullptr), [&]() -> void* {
        LuaCheckGC(L);
        LuaUserdata* u = LuaNewUserdata(L, size, CurrentEnvironment(L));
        L->top->SetUserdata(u);
        LuaIncrTop(L);
        // The block lives inside the collected object. The address is good only while the userdata
        // stays reachable, at first through the stack slot just filled.
        return LuaUserdataBlock(u);
    });
}

// ---- Set -------------------------------------------------------------------------------------

void lua_settable(lua_State* L, int idx) {
    LuaApiGuardVoid(L, [&]() {
        LuaValue* t = IndexToAddress(L, idx);
        LuaSetTable(L, t, L->top - 2, L->top - 1);
        L->top -= 2;
    });
}

void lua_setfield(lua_State* L, int idx, const char* k) {
    LuaApiGuardVoid(L, [&]() {
        LuaValue key;
        key.SetString(LuaInternCString(L, k));
        // Keep the key on the stack (anchored) under the value while handlers may run.
        *L->top = *(L->top - 1);
        *(L->top - 1) = key;
        LuaIncrTop(L);
        // The key was slipped in under the value, so the stack is one higher: a table the caller
        // named as -2, right below the value, is now at -3.
        LuaValue* t = IndexToAddress(L, idx < 0 && idx > LUA_REGISTRYINDEX ? idx - 1 : idx);
        LuaSetTable(L, t, L->top - 2, L->top - 1);
        L->top -= 2;
    });
}

void lua_rawset(lua_State* L, int idx) {
    LuaApiGuardVoid(L, [&]() {
        LuaValue* t = IndexToAddress(L, idx);
        if (t->IsTable()) {
            // This may allocate or raise, so key and value stay on the stack until the store and
            // its barrier are done.
            LuaValue* slot = LuaTableSet(L, t->Table(), L->top - 2);
            *slot = *(L->top - 1);
            LuaTableSlotStored(t->Table(), slot);
            LuaBarrierTable(L, t->Table(), L->top - 1);
        }
        L->top -= 2;
    });
}

void lua_rawseti(lua_State* L, int idx, int n) {
    LuaApiGuardVoid(L, [&]() {
        LuaValue* o = IndexToAddress(L, idx);
        if (o->IsTable()) {
            LuaValue* slot = LuaTableSetInt(L, o->Table(), n);
            *slot = *(L->top - 1);
            LuaTableSlotStored(o->Table(), slot);
            LuaBarrierTable(L, o->Table(), L->top - 1);
        }
        L->top--;
    });
}

int lua_setmetatable(lua_State* L, int objindex) {
    LuaValue* obj = IndexToAddress(L, objindex);
    // Any non-table on top, nil included, clears the metatable.
    LuaTable* mt = (L->top - 1)->IsTable() ? (L->top - 1)->Table() : nullptr;
    switch (obj->Tag()) {
    case LUA_TTABLE:
        obj->Table()->metatable = mt;
        if (mt) LuaBarrierTableObject(L, obj->Table(), mt);
        break;
    case LUA_TUSERDATA:
        obj->Userdata()->metatable = mt;
        if (mt) LuaBarrierObject(L, obj->Userdata(), mt);
        break;
    default:
        // This sets the metatable of the whole type: giving one to a single number gives it to
        // every number in all threads of this state.
        if (IsValid(obj) && obj->Tag() <= LUA_TTHREAD) LuaG(L)->mt[obj->Tag()] = mt;
        break;
    }
    L->top--;
    return 1;
}

int lua_setfenv(lua_State* L, int idx) {
    LuaValue* o = IndexToAddress(L, idx);
    int res = 1;
    if (!(L->top - 1)->IsTable()) {
        L->top--;
        return 0;
    }
    LuaTable* env = (L->top - 1)->Table();
    switch (o->Tag()) {
    case LUA_TFUNCTION: o->Closure()->env = env; break;
    case LUA_TUSERDATA: o->Userdata()->env = env; break;
    case LUA_TTHREAD: o->Thread()->l_gt.SetTable(env); break;
    default: res = 0; break;
    }
    // Object() may be taken only when res is still 1: the three accepted types are collected
    // objects, while other values may hold no object at all.
    if (res) LuaBarrierObject(L, o->Object(), env);
    L->top--;
    return res;
}

// ---- Calls -----------------------------------------------------------------------------------

namespace {
// With LUA_MULTRET the number of results is not known beforehand and may reach the frame's limit,
// so the limit is raised to cover them.
inline void AdjustResults(lua_State* L, int nres) {
    if (nres == LUA_MULTRET && L->top >= L->ci->top) L->ci->top = L->top;
}

// Arguments carried through the single void pointer that LuaProtectedCall hands to CallFunction.
// The function pointer is valid only until the stack moves, so it must be used at once.
struct CallData {
    LuaValue* func;
    int nresults;
};

void CallFunction(lua_State* L, void* ud) {
    CallData* c = static_cast<CallData*>(ud);
    LuaCall(L, c->func, c->nresults);
}

struct CCallData {
    lua_CFunction func;
    void* ud;
};

// Runs inside the protected call, so running out of memory while the closure is created becomes a
// status for lua_cpcall's caller. The function gets the pointer as its one argument, and its
// results are dropped.
void CallCFunction(lua_State* L, void* ud) {
    CCallData* c = static_cast<CCallData*>(ud);
    LuaCClosure* cl = LuaNewCClosure(L, 0, CurrentEnvironment(L));
    cl->f = c->func;
    L->top->SetClosure(cl);
    LuaIncrTop(L);
    L->top->SetLightUserdata(c->ud);
    LuaIncrTop(L);
    LuaCall(L, L->top - 2, 0);
}
} // namespace

void lua_call(lua_State* L, int nargs, int nresults) {
    LuaApiGuardVoid(L, [&]() {
        LuaValue* func = L->top - (nargs + 1);
        LuaCall(L, func, nresults);
        AdjustResults(L, nresults);
    });
}

int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc) {
    return LuaApiGuard(L, LUA_ERRRUN, [&]() -> int {
        ptrdiff_t func = 0;
        if (errfunc != 0) {
            LuaValue* o = IndexToAddress(L, errfunc);
            // The handler is kept as an offset because the stack may move during the call. 0 means
            // no handler, which is also the outcome for a pseudo-index or an index without a
            // value.
            if (IsValid(o) && o >= L->stack && o < L->top) func = LuaSaveStack(L, o);
        }
        CallData c;
        c.func = L->top - (nargs + 1);
        c.nresults = nresults;
        // The function's position is passed as an offset as well: after an error the stack is cut
        // back to it, and the error value takes the place of the function and its arguments.
        int status = LuaProtectedCall(L, CallFunction, &c, LuaSaveStack(L, c.func), func);
        AdjustResults(L, nresults);
        return status;
    });
}

int lua_cpcall(lua_State* L, lua_CFunction func, void* ud) {
    return LuaApiGuard(L, LUA_ERRRUN, [&]() -> int {
        CCallData c;
        c.func = func;
        c.ud = ud;
        return LuaProtectedCall(L, CallCFunction, &c, LuaSaveStack(L, L->top), 0);
    });
}

int lua_load(lua_State* L, lua_Reader reader, void* data, const char* chunkname) {
    return LuaApiGuard(L, LUA_ERRSYNTAX, [&]() -> int {
        LuaStream z;
        if (!chunkname) chunkname = "?";
        LuaStreamInit(L, &z, reader, data);
        return LuaProtectedParser(L, &z, chunkname);
    });
}

int lua_dump(lua_State* L, lua_Writer writer, void* data) {
    return LuaApiGuard(L, 1, [&]() -> int {
        LuaValue* o = L->top - 1;
        if (!LuaIsScriptFunctionValue(o)) return 1;
        return LuaDump(L, LuaAsScript(o->Closure())->p, writer, data, 0);
    });
}

int lua_status(lua_State* L) { return L->status; }

// ---- Collector -------------------------------------------------------------------------------

int lua_gc(lua_State* L, int what, int data) {
    return LuaApiGuard(L, 0, [&]() -> int {
        LuaGlobalState* g = LuaG(L);
        switch (what) {
        // A threshold that the byte count cannot reach keeps automatic collection from starting.
        // LUA_GCRESTART sets it to the current count, so collection is due again at once.
        case LUA_GCSTOP: g->GCthreshold = kLuaMaxSizeT; return 0;
        case LUA_GCRESTART: g->GCthreshold = g->totalbytes; return 0;
        case LUA_GCCOLLECT: LuaFullCollect(L); return 0;
        // The total is split over two calls to fit an int: 2500 bytes give 2 here and 452 from
        // LUA_GCCOUNTB.
        case LUA_GCCOUNT: return static_cast<int>(g->totalbytes >> 10);
        case LUA_GCCOUNTB: return static_cast<int>(g->totalbytes & 0x3FF);
        case LUA_GCSTEP: {
            size_t a = static_cast<size_t>(data < 0 ? 0 : data) << 10;
            // Lowers the threshold by the requested kilobytes, stopping at 0 so the unsigned
            // subtraction cannot wrap. With 10000 bytes in use and data = 4 it becomes 5904. With
            // data = 0 it equals the total, so the loop still takes at least one step.
            g->GCthreshold = a <= g->totalbytes ? g->totalbytes - a : 0;
            while (g->GCthreshold <= g->totalbytes) {
                LuaStepCollector(L);
                if (g->gcstate == GCSpause) return 1; // the step ended a cycle
            }
            return 0;
        }
        case LUA_GCSETPAUSE: {
            int res = g->gcpause;
            g->gcpause = data;
            return res;
        }
        case LUA_GCSETSTEPMUL: {
            int res = g->gcstepmul;
            g->gcstepmul = data;
            return res;
        }
        default: return -1;
        }
    });
}

// ---- Miscellaneous ---------------------------------------------------------------------------

int lua_error(lua_State* L) {
    // The lambda has no return statement because LuaErrorMessage does not come back: it raises the
    // value on top of the stack as the error.
    return LuaApiGuard(L, 0, [&]() -> int { LuaErrorMessage(L); });
}

int lua_next(lua_State* L, int idx) {
    return LuaApiGuard(L, 0, [&]() -> int {
        LuaValue* t = IndexToAddress(L, idx);
        if (!t->IsTable()) return 0;
        // The key on top is replaced by the next key, and its value is written one cell higher;
        // moving the top then takes that value in. At the end of the table the old key is popped,
        // so a finished walk leaves nothing behind.
        bool more = LuaTableNext(L, t->Table(), L->top - 1);
        if (more) LuaIncrTop(L);
        else L->top -= 1;
        return more ? 1 : 0;
    });
}

void lua_concat(lua_State* L, int n) {
    LuaApiGuardVoid(L, [&]() {
        if (n >= 2) {
            LuaCheckGC(L);
            // The last argument is the top value's position counted from the base. The result
            // lands in the lowest of the n slots, so n - 1 are popped: three strings leave one. A
            // single value (n = 1) is left untouched.
            LuaConcat(L, n, static_cast<int>(L->top - L->base) - 1);
            L->top -= (n - 1);
        } else if (n == 0) {
            L->top->SetString(LuaInternString(L, "", 0));
            LuaIncrTop(L);
        }
    });
}

lua_Alloc lua_getallocf(lua_State* L, void** ud) {
    if (ud) *ud = LuaG(L)->ud;
    return LuaG(L)->frealloc;
}

// Blocks obtained through the old function are later resized and freed through the new one, so the
// new one must be able to handle them.
void lua_setallocf(lua_State* L, lua_Alloc f, void* ud) {
    LuaG(L)->ud = ud;
    LuaG(L)->frealloc = f;
}

namespace {
// Finds upvalue n, counted from 1, and returns its name, or null when there is none. C closures
// keep values in themselves, without names, so an empty string means found. Script closures reach
// theirs through separate upvalue objects that several closures can share; the owner is then that
// object, not the closure.
const char* AuxUpvalue(LuaValue* fi, int n, LuaValue** val, LuaObjectHeader** owner = nullptr) {
    if (!fi->IsFunction()) return nullptr;
    LuaClosure* f = fi->Closure();
    if (f->isC) {
        if (!(1 <= n && n <= f->nupvalues)) return nullptr;
        *val = &LuaAsC(f)->Upvalues()[n - 1];
        if (owner) *owner = f;
        return "";
    }
    LuaScriptClosure* lf = LuaAsScript(f);
    LuaPrototype* p = lf->p;
    // Checked against the name array as well as the closure's count, because the name is read from
    // the prototype below. A prototype without names therefore reports no upvalues.
    if (!(1 <= n && n <= p->sizeupvalues && n <= f->nupvalues)) return nullptr;
    *val = lf->Upvalues()[n - 1]->v;
    if (owner) *owner = lf->Upvalues()[n - 1];
    return LuaStringText(p->upvalues[n - 1]);
}
} // namespace

const char* lua_getupvalue(lua_State* L, int funcindex, int n) {
    return LuaApiGuard(L, static_cast<const char*>(nullptr), [&]() -> const char* {
        LuaValue* val = nullptr;
        const char* name = AuxUpvalue(IndexToAddress(L, funcindex), n, &val);
        if (name) PushValue(L, val);
        return name;
    });
}

const char* lua_setupvalue(lua_State* L, int funcindex, int n) {
    LuaValue* fi = IndexToAddress(L, funcindex);
    LuaValue* val = nullptr;
    LuaObjectHeader* owner = nullptr;
    const char* name = AuxUpvalue(fi, n, &val, &owner);
    if (name) {
        // The popped cell still holds the value, so it can be read for the store and the barrier.
        // When no such upvalue exists, the value stays on the stack.
        L->top--;
        *val = *L->top;
        LuaBarrierValue(L, owner, L->top); // the object that holds the value
    }
    return name;
}
