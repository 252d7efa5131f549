// Opening and closing an interpreter state, and creating and freeing threads.
// Invariant: the main thread and the global state share one block that lives until lua_close;
// a state whose threshold is 0 is not open yet and is never stepped by the collector.
#include "Script/Lua/LuaState.h"

#include <cstring>

#include "Script/Lua/LuaDo.h"
#include "Script/Lua/LuaFunc.h"
#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaMem.h"
#include "Script/Lua/LuaParser.h"
#include "Script/Lua/LuaString.h"
#include "Script/Lua/LuaTable.h"
#include "Script/Lua/LuaVM.h"
#include "Script/Lua/LuaZio.h"

namespace {

// lua_State must stay the first member: CloseState casts the main thread's pointer back to
// StateBlock* to release the whole allocation.
struct StateBlock {
    lua_State l;
    LuaGlobalState g;
};

// Allocates through L but fills in L1; the two are the same thread while the state is opening.
// Each size is stored only after its allocation succeeds, so an error raised in between leaves
// pointer and size in agreement for FreeStack.
void StackInit(lua_State* L1, lua_State* L) {
    L1->base_ci = LuaNewVector<LuaCallFrame>(L, kLuaBasicFrames);
    L1->ci = L1->base_ci;
    L1->size_ci = kLuaBasicFrames;
    L1->end_ci = L1->base_ci + L1->size_ci - 1;
    int size = kLuaBasicStackSize + kLuaExtraStack;
    L1->stack = LuaNewVector<LuaValue>(L, size);
    L1->stacksize = size;
    LuaFillNil(L1->stack, static_cast<size_t>(size));
    L1->top = L1->stack;
    // Index kLuaBasicStackSize - 1: the kLuaExtraStack slots lie beyond this limit as a reserve.
    L1->stack_last = L1->stack + (L1->stacksize - kLuaExtraStack) - 1;
    LuaCallFrame* ci = L1->ci;
    // The base frame has no real function, so a nil in slot 0 stands in for it and the frame's own
    // values start at slot 1.
    ci->func = L1->top;
    L1->top->SetNil();
    L1->top++;
    L1->base = ci->base = L1->top;
    ci->top = L1->top + LUA_MINSTACK;
    ci->savedpc = nullptr;
    ci->nresults = 0;
    ci->tailcalls = 0;
}

void FreeStack(lua_State* L, lua_State* L1) {
    LuaFreeVector(L, L1->base_ci, L1->size_ci);
    LuaFreeVector(L, L1->stack, L1->stacksize);
}

// Allocates nothing. The null pointers and zero sizes let a thread be torn down even if StackInit
// fails; next, tt and marked are left to the caller.
void PreinitState(lua_State* L, LuaGlobalState* g) {
    L->l_G = g;
    L->stack = nullptr;
    L->stacksize = 0;
    L->errorJmp = nullptr;
    L->hook = nullptr;
    L->hookmask = 0;
    L->basehookcount = 0;
    L->allowhook = 1;
    L->hookcount = 0;
    L->openupval = nullptr;
    L->size_ci = 0;
    L->nCcalls = 0;
    L->baseCcalls = 0;
    L->status = 0;
    L->base_ci = nullptr;
    L->ci = nullptr;
    L->end_ci = nullptr;
    L->savedpc = nullptr;
    L->errfunc = 0;
    L->top = nullptr;
    L->base = nullptr;
    L->stack_last = nullptr;
    L->gclist = nullptr;
    L->l_gt.SetNil();
    L->env.SetNil();
}

// Runs under LuaRawRunProtected because any allocation here may raise. The string table needs its
// buckets before the first name is interned.
void OpenState(lua_State* L, void*) {
    LuaGlobalState* g = LuaG(L);
    StackInit(L, L);
    L->l_gt.SetTable(LuaTableNew(L, 0, 2));
    g->l_registry.SetTable(LuaTableNew(L, 0, 2));
    LuaStringTableResize(L, 32);
    LuaInitMetamethodNames(L);
    LuaLexerInit(L);
    // Interned in advance, since building the message once memory has run out would itself need
    // memory.
    g->memerrmsg = LuaInternCString(L, "not enough memory");
    LuaStringFix(g->memerrmsg);
    // Ends the not-open phase: with 10,000 bytes counted, the threshold becomes 40,000.
    g->GCthreshold = 4 * g->totalbytes;
}

// Also cleans up after a failed OpenState. Upvalues are closed while the stack exists, and the
// block goes last because the earlier frees still use the allocator stored in it.
void CloseState(lua_State* L) {
    LuaGlobalState* g = LuaG(L);
    LuaCloseUpvalues(L, L->stack);
    LuaFreeAll(L);
    LuaFreeVector(L, g->strt.hash, g->strt.size);
    LuaBufferFree(L, &g->buff);
    FreeStack(L, L);
    lua_Alloc f = g->frealloc;
    void* ud = g->ud;
    f(ud, reinterpret_cast<StateBlock*>(L), sizeof(StateBlock), 0);
}

void CallAllFinalizers(lua_State* L, void*) { LuaCallFinalizers(L); }

} // namespace

lua_State* lua_newstate(lua_Alloc f, void* ud) {
    void* block = f(ud, nullptr, 0, sizeof(StateBlock));
    if (block == nullptr) return nullptr;
    memset(block, 0, sizeof(StateBlock));
    StateBlock* sb = static_cast<StateBlock*>(block);
    lua_State* L = &sb->l;
    LuaGlobalState* g = &sb->g;
    L->next = nullptr;
    L->tt = LUA_TTHREAD;
    g->currentwhite = static_cast<uint8_t>((1 << kLuaWhite0Bit) | (1 << kLuaFixedBit));
    L->marked = static_cast<uint8_t>((1 << kLuaWhite0Bit) | (1 << kLuaFixedBit) | (1 << kLuaSFixedBit));
    PreinitState(L, g);
    g->frealloc = f;
    g->ud = ud;
    g->mainthread = L;
    // An empty circular list: the head is its own neighbour in both directions.
    g->uvhead.u.l.prev = &g->uvhead;
    g->uvhead.u.l.next = &g->uvhead;
    g->GCthreshold = 0; // not open yet
    g->strt.size = 0;
    g->strt.nuse = 0;
    g->strt.hash = nullptr;
    g->l_registry.SetNil();
    LuaBufferInit(L, &g->buff);
    g->panic = nullptr;
    g->gcstate = GCSpause;
    g->rootgc = L;
    g->sweepstrgc = 0;
    g->sweepgc = &g->rootgc;
    g->gray = nullptr;
    g->grayagain = nullptr;
    g->weak = nullptr;
    g->tmudata = nullptr;
    // The block came straight from f, so its size is counted by hand.
    g->totalbytes = sizeof(StateBlock);
    g->gcpause = 200;
    g->gcstepmul = 200;
    g->gcdept = 0;
    g->apiDepth = 0;
    for (LuaTable*& mt : g->mt) mt = nullptr;
    if (LuaRawRunProtected(L, OpenState, nullptr) != 0) {
        CloseState(L);
        return nullptr;
    }
    return L;
}

void lua_close(lua_State* L) {
    L = LuaG(L)->mainthread; // only the main thread can be closed
    LuaGlobalState* g = LuaG(L);
    LuaCloseUpvalues(L, L->stack);
    LuaSeparateUserdata(L, true); // every userdata with a finalizer, reachable or not
    L->errfunc = 0;
    g->apiDepth++; // finalizers run inside this call: their API calls are not outermost
    // An error in a finalizer ends the pass with a non-zero status; the stack and call counters
    // are then reset and another pass handles what is still pending, until one finishes without
    // error.
    do {
        L->ci = L->base_ci;
        L->base = L->top = L->ci->base;
        L->nCcalls = L->baseCcalls = 0;
    } while (LuaRawRunProtected(L, CallAllFinalizers, nullptr) != 0);
    g->apiDepth--;
    CloseState(L);
}

// L1 is linked before StackInit, which may raise, so the collector already owns it by then.
// Nothing here anchors the result; the caller must make it reachable before the collector runs.
lua_State* LuaNewThread(lua_State* L) {
    lua_State* L1 = static_cast<lua_State*>(LuaAllocBlock(L, sizeof(lua_State)));
    PreinitState(L1, LuaG(L));
    LuaLinkObject(L, L1, LUA_TTHREAD);
    L1->status = 0;
    StackInit(L1, L);
    L1->l_gt = L->l_gt;
    L1->hookmask = L->hookmask;
    L1->basehookcount = L->basehookcount;
    L1->hook = L->hook;
    L1->hookcount = L1->basehookcount;
    return L1;
}

// Closing the upvalues first detaches them from the stack about to be freed. Only for threads from
// LuaNewThread, as the main thread is part of a StateBlock.
void LuaFreeThread(lua_State* L, lua_State* L1) {
    LuaCloseUpvalues(L1, L1->stack);
    FreeStack(L, L1);
    LuaFreeBlock(L, L1, sizeof(lua_State));
}
