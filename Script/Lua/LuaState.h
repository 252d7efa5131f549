// The interpreter state: the global state shared by all threads of one interpreter (string table,
// allocator, collector fields, registry, per-type metatables, metamethod names) and the thread
// record with its value stack and call frames.
// Invariant: stack <= base <= top <= stack_last + 1 of the stack array, every frame's func < base
// <= top, and every pointer into a stack is rebased whenever that stack moves.
#pragma once

#include <cstdint>

#include "Script/Lua/LuaObject.h"

// Metamethod events, in the order of their names in the global state.
enum LuaTagMethod {
    TM_INDEX,
    TM_NEWINDEX,
    TM_GC,
    TM_MODE,
    TM_EQ, // last event cached in a table's flags byte
    TM_ADD,
    TM_SUB,
    TM_MUL,
    TM_DIV,
    TM_MOD,
    TM_POW,
    TM_UNM,
    TM_LEN,
    TM_LT,
    TM_LE,
    TM_CONCAT,
    TM_CALL,
    TM_N
};

// Stack limits.
constexpr int kLuaExtraStack = 5;       // reserve above stack_last
constexpr int kLuaBasicStackSize = 2 * LUA_MINSTACK;
constexpr int kLuaBasicFrames = 8;

struct LuaCallFrame {
    LuaValue* base; // first register
    LuaValue* func; // function slot
    LuaValue* top;  // end of the frame's registers
    const LuaExecInstruction* savedpc; // into the prototype's exec words
    int nresults; // wanted results, -1 for all
    int tailcalls; // frames replaced by TAILCALL
};

struct LuaStringTable {
    LuaObjectHeader** hash;
    uint32_t nuse;
    int size;
};

// A growable byte buffer (the lexer's token text, the loader's strings, concatenation).
struct LuaBuffer {
    char* buffer;
    size_t n;
    size_t buffsize;
};

// Innermost protected call of a thread.
struct LuaCatchPoint {
    LuaCatchPoint* previous;
    volatile int status;
};

struct LuaGlobalState {
    LuaStringTable strt;
    lua_Alloc frealloc;
    void* ud;
    uint8_t currentwhite;
    uint8_t gcstate;
    int sweepstrgc;
    LuaObjectHeader* rootgc;
    LuaObjectHeader** sweepgc;
    LuaObjectHeader* gray;
    LuaObjectHeader* grayagain;
    LuaObjectHeader* weak;
    LuaObjectHeader* tmudata; // last element of the circular finalization list
    LuaBuffer buff;
    size_t GCthreshold;
    size_t totalbytes;
    size_t estimate;
    size_t gcdept;
    int gcpause;
    int gcstepmul;
    lua_CFunction panic;
    LuaValue l_registry;
    lua_State* mainthread;
    LuaUpvalue uvhead;
    LuaTable* mt[LUA_TTHREAD + 1];
    LuaString* tmname[TM_N];
    LuaString* memerrmsg; // "not enough memory", fixed
    int apiDepth;         // nesting of API calls, to find the outermost one on an unprotected error
};

struct lua_State : LuaObjectHeader {
    uint8_t status;
    LuaValue* top;
    LuaValue* base;
    LuaGlobalState* l_G;
    LuaCallFrame* ci;
    const LuaExecInstruction* savedpc;
    LuaValue* stack_last;
    LuaValue* stack;
    LuaCallFrame* end_ci;
    LuaCallFrame* base_ci;
    int stacksize;
    int size_ci;
    uint16_t nCcalls;
    uint16_t baseCcalls;
    uint8_t hookmask;
    uint8_t allowhook;
    int basehookcount;
    int hookcount;
    lua_Hook hook;
    LuaValue l_gt;
    LuaValue env;
    LuaObjectHeader* openupval;
    LuaObjectHeader* gclist;
    LuaCatchPoint* errorJmp;
    ptrdiff_t errfunc;
};

inline LuaGlobalState* LuaG(lua_State* L) { return L->l_G; }
inline LuaValue* LuaGlobalsTable(lua_State* L) { return &L->l_gt; }
inline LuaValue* LuaRegistry(lua_State* L) { return &L->l_G->l_registry; }

// Function of the current frame and of any frame.
inline LuaClosure* LuaFrameFunction(const LuaCallFrame* ci) { return ci->func->Closure(); }
inline bool LuaFrameIsScript(const LuaCallFrame* ci) {
    return ci->func->IsFunction() && !ci->func->Closure()->isC;
}

// Creating and freeing threads (LuaState.cpp).
lua_State* LuaNewThread(lua_State* L);
void LuaFreeThread(lua_State* L, lua_State* L1);
