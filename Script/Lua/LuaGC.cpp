// The incremental collector (see LuaGC.h): marking from the roots, one gray object per
// propagation step, the atomic phase that finishes marking, weak-table clearing, the sweeps
// of the string table and the object list, and finalizers run one per step.
// Invariant: between steps, no black object references a white one except via the gray-again
// list; objects created during a cycle carry the current white and survive it.
#include "Script/Lua/LuaGC.h"

#include <cstring>

#include "Script/Lua/LuaDo.h"
#include "Script/Lua/LuaFunc.h"
#include "Script/Lua/LuaMem.h"
#include "Script/Lua/LuaString.h"
#include "Script/Lua/LuaTable.h"
#include "Script/Lua/LuaVM.h"
#include "Script/Lua/LuaZio.h"

namespace {

constexpr size_t kStepSize = 1024;
constexpr int kSweepMax = 40;
constexpr int kSweepCost = 10;
constexpr int kFinalizeCost = 100;
constexpr int kMinStringTableSize = 32;
constexpr size_t kMinBuffer = 32;

inline void WhiteToGray(LuaObjectHeader* o) { o->marked &= static_cast<uint8_t>(~kLuaWhiteBits); }
inline void BlackToGray(LuaObjectHeader* o) { o->marked &= static_cast<uint8_t>(~(1 << kLuaBlackBit)); }
inline bool IsFinalized(const LuaUserdata* u) { return (u->marked & (1 << kLuaFinalizedBit)) != 0; }
inline void MarkFinalized(LuaUserdata* u) { u->marked |= (1 << kLuaFinalizedBit); }

void ReallyMarkObject(LuaGlobalState* g, LuaObjectHeader* o);

inline void MarkObject(LuaGlobalState* g, LuaObjectHeader* o) {
    if (o != nullptr && LuaIsWhite(o)) ReallyMarkObject(g, o);
}
inline void MarkValue(LuaGlobalState* g, const LuaValue* v) {
    if (v->IsCollectable() && LuaIsWhite(v->Object())) ReallyMarkObject(g, v->Object());
}

void ReallyMarkObject(LuaGlobalState* g, LuaObjectHeader* o) {
    WhiteToGray(o);
    switch (o->tt) {
    case LUA_TSTRING: return;
    case LUA_TUSERDATA: {
        LuaUserdata* u = static_cast<LuaUserdata*>(o);
        LuaGrayToBlack(o);
        MarkObject(g, u->metatable);
        MarkObject(g, u->env);
        return;
    }
    case LUA_TUPVAL: {
        LuaUpvalue* uv = static_cast<LuaUpvalue*>(o);
        MarkValue(g, uv->v);
        if (uv->v == &uv->u.value) LuaGrayToBlack(o); // closed upvalues are done
        return;
    }
    case LUA_TFUNCTION: {
        LuaClosure* c = static_cast<LuaClosure*>(o);
        c->gclist = g->gray;
        g->gray = o;
        return;
    }
    case LUA_TTABLE: {
        LuaTable* t = static_cast<LuaTable*>(o);
        t->gclist = g->gray;
        g->gray = o;
        return;
    }
    case LUA_TTHREAD: {
        lua_State* th = static_cast<lua_State*>(o);
        th->gclist = g->gray;
        g->gray = o;
        return;
    }
    case LUA_TPROTO: {
        LuaPrototype* p = static_cast<LuaPrototype*>(o);
        p->gclist = g->gray;
        g->gray = o;
        return;
    }
    default: return;
    }
}

void MarkTypeMetatables(LuaGlobalState* g) {
    for (LuaTable* mt : g->mt) MarkObject(g, mt);
}

void MarkRoot(lua_State* L) {
    LuaGlobalState* g = LuaG(L);
    g->gray = nullptr;
    g->grayagain = nullptr;
    g->weak = nullptr;
    MarkObject(g, g->mainthread);
    MarkValue(g, &g->mainthread->l_gt);
    MarkValue(g, &g->l_registry);
    MarkTypeMetatables(g);
    g->gcstate = GCSpropagate;
}

const LuaValue* ModeOf(LuaGlobalState* g, LuaTable* mt) {
    if (mt == nullptr || (mt->flags & (1u << TM_MODE))) return nullptr;
    return LuaGetMetamethod(mt, TM_MODE, g->tmname[TM_MODE]);
}

// Traverses a table; returns true when it is weak (it then stays gray for the atomic phase).
bool TraverseTable(LuaGlobalState* g, LuaTable* h) {
    bool weakkey = false, weakvalue = false;
    MarkObject(g, h->metatable);
    const LuaValue* mode = ModeOf(g, h->metatable);
    if (mode != nullptr && mode->IsString()) {
        const char* text = LuaStringText(mode->String());
        weakkey = strchr(text, 'k') != nullptr;
        weakvalue = strchr(text, 'v') != nullptr;
        if (weakkey || weakvalue) {
            h->marked &= static_cast<uint8_t>(~((1 << kLuaKeyWeakBit) | (1 << kLuaValueWeakBit)));
            h->marked |= static_cast<uint8_t>((weakkey << kLuaKeyWeakBit) | (weakvalue << kLuaValueWeakBit));
            h->gclist = g->weak;
            g->weak = h;
        }
    }
    if (weakkey && weakvalue) return true;
    // Bounds in locals: marking writes mark bytes, which the build lets alias anything.
    if (!weakvalue) {
        const LuaValue* array = h->array;
        for (int i = h->sizearray - 1; i >= 0; i--) MarkValue(g, &array[i]);
    }
    if (LuaTableHasDummyNode(h)) return weakkey || weakvalue;
    LuaTableNode* nodes = h->node;
    for (int i = LuaTableNodeCount(h) - 1; i >= 0; i--) {
        LuaTableNode* n = &nodes[i];
        if (n->i_val.IsNil()) {
            if (n->i_key.IsCollectable() && !n->i_key.Is(LUA_TDEADKEY)) n->i_key.SetTag(LUA_TDEADKEY);
        } else {
            if (!weakkey) MarkValue(g, n->KeyAsValue());
            if (!weakvalue) MarkValue(g, &n->i_val);
        }
    }
    return weakkey || weakvalue;
}

void TraversePrototype(LuaGlobalState* g, LuaPrototype* f) {
    MarkObject(g, f->source);
    for (int i = 0; i < f->sizek; i++) MarkValue(g, &f->k[i]);
    for (int i = 0; i < f->sizeupvalues; i++) MarkObject(g, f->upvalues[i]);
    for (int i = 0; i < f->sizep; i++) MarkObject(g, f->p[i]);
    for (int i = 0; i < f->sizelocvars; i++) MarkObject(g, f->locvars[i].varname);
}

void TraverseClosure(LuaGlobalState* g, LuaClosure* c) {
    MarkObject(g, c->env);
    if (c->isC) {
        LuaCClosure* cc = LuaAsC(c);
        for (int i = 0; i < c->nupvalues; i++) MarkValue(g, &cc->Upvalues()[i]);
    } else {
        LuaScriptClosure* lc = LuaAsScript(c);
        MarkObject(g, lc->p);
        for (int i = 0; i < c->nupvalues; i++) MarkObject(g, lc->Upvalues()[i]);
    }
}

void CheckStackSizes(lua_State* L, LuaValue* max) {
    int ciUsed = static_cast<int>(L->ci - L->base_ci);
    int stackUsed = static_cast<int>(max - L->stack);
    if (L->size_ci > LUAI_MAXCALLS) return; // handling an overflow: keep what is there
    if (4 * ciUsed < L->size_ci && 2 * kLuaBasicFrames < L->size_ci) LuaReallocFrames(L, L->size_ci / 2);
    if (4 * stackUsed < L->stacksize && 2 * (kLuaBasicStackSize + kLuaExtraStack) < L->stacksize)
        LuaReallocStack(L, L->stacksize / 2);
}

void TraverseStack(LuaGlobalState* g, lua_State* l) {
    MarkValue(g, &l->l_gt);
    LuaValue* lim = l->top;
    for (LuaCallFrame* ci = l->base_ci; ci <= l->ci; ci++)
        if (lim < ci->top) lim = ci->top;
    LuaValue* o = l->stack;
    for (; o < l->top; o++) MarkValue(g, o);
    if (lim >= o) LuaFillNil(o, static_cast<size_t>(lim - o) + 1);
    CheckStackSizes(l, lim);
}

// Traverses one gray object; returns its cost.
size_t PropagateMark(LuaGlobalState* g) {
    LuaObjectHeader* o = g->gray;
    LuaGrayToBlack(o);
    switch (o->tt) {
    case LUA_TTABLE: {
        LuaTable* h = static_cast<LuaTable*>(o);
        g->gray = h->gclist;
        if (TraverseTable(g, h)) BlackToGray(o);
        size_t nodes = LuaTableHasDummyNode(h) ? 0 : static_cast<size_t>(LuaTableNodeCount(h));
        return 32 + 8 * static_cast<size_t>(h->sizearray) + 20 * nodes;
    }
    case LUA_TFUNCTION: {
        LuaClosure* c = static_cast<LuaClosure*>(o);
        g->gray = c->gclist;
        TraverseClosure(g, c);
        return c->isC ? 20 + 8 * static_cast<size_t>(c->nupvalues) : 20 + 4 * static_cast<size_t>(c->nupvalues);
    }
    case LUA_TTHREAD: {
        lua_State* th = static_cast<lua_State*>(o);
        g->gray = th->gclist;
        th->gclist = g->grayagain;
        g->grayagain = o;
        BlackToGray(o);
        TraverseStack(g, th);
        return 104 + 8 * static_cast<size_t>(th->stacksize) + 24 * static_cast<size_t>(th->size_ci);
    }
    case LUA_TPROTO: {
        LuaPrototype* p = static_cast<LuaPrototype*>(o);
        g->gray = p->gclist;
        TraversePrototype(g, p);
        return 76 + 4 * static_cast<size_t>(p->sizecode + p->sizep + p->sizelineinfo + p->sizeupvalues) +
               8 * static_cast<size_t>(p->sizek) + 12 * static_cast<size_t>(p->sizelocvars);
    }
    default: g->gray = nullptr; return 0;
    }
}

size_t PropagateAll(LuaGlobalState* g) {
    size_t work = 0;
    while (g->gray) work += PropagateMark(g);
    return work;
}

// A value is cleared from a weak table when it is collectable, not a string (strings are
// values, never cleared), and white, or (as a value) a userdata already finalized.
bool IsCleared(const LuaValue* o, bool iskey) {
    if (!o->IsCollectable()) return false;
    if (o->IsString()) {
        WhiteToGray(o->Object());
        return false;
    }
    return LuaIsWhite(o->Object()) ||
           (o->IsUserdata() && !iskey && IsFinalized(o->Userdata()));
}

void ClearWeakTables(LuaObjectHeader* l) {
    while (l) {
        LuaTable* h = static_cast<LuaTable*>(l);
        if (h->marked & (1 << kLuaValueWeakBit)) {
            for (int i = h->sizearray - 1; i >= 0; i--) {
                if (IsCleared(&h->array[i], false)) {
                    h->array[i].SetNil();
                    LuaTableArrayStored(h, static_cast<unsigned>(i), &h->array[i]);
                }
            }
        }
        for (int i = LuaTableNodeCount(h) - 1; i >= 0; i--) {
            LuaTableNode* n = &h->node[i];
            if (!n->i_val.IsNil() && (IsCleared(n->KeyAsValue(), true) || IsCleared(&n->i_val, false))) {
                n->i_val.SetNil();
                if (n->i_key.IsCollectable()) n->i_key.SetTag(LUA_TDEADKEY);
            }
        }
        l = h->gclist;
    }
}

void FreeObject(lua_State* L, LuaObjectHeader* o) {
    switch (o->tt) {
    case LUA_TPROTO: LuaFreePrototype(L, static_cast<LuaPrototype*>(o)); break;
    case LUA_TFUNCTION: LuaFreeClosure(L, static_cast<LuaClosure*>(o)); break;
    case LUA_TUPVAL: LuaFreeUpvalue(L, static_cast<LuaUpvalue*>(o)); break;
    case LUA_TTABLE: LuaTableFree(L, static_cast<LuaTable*>(o)); break;
    case LUA_TTHREAD: LuaFreeThread(L, static_cast<lua_State*>(o)); break;
    case LUA_TSTRING: {
        LuaString* s = static_cast<LuaString*>(o);
        LuaG(L)->strt.nuse--;
        LuaFreeBlock(L, s, LuaStringObjectSize(s->len));
        break;
    }
    case LUA_TUSERDATA: {
        LuaUserdata* u = static_cast<LuaUserdata*>(o);
        LuaFreeBlock(L, u, LuaUserdataObjectSize(u->len));
        break;
    }
    default: break;
    }
}

LuaObjectHeader** SweepList(lua_State* L, LuaObjectHeader** p, size_t count);

inline void SweepWholeList(lua_State* L, LuaObjectHeader** p) { SweepList(L, p, static_cast<size_t>(-1)); }

LuaObjectHeader** SweepList(lua_State* L, LuaObjectHeader** p, size_t count) {
    LuaGlobalState* g = LuaG(L);
    int deadmask = LuaOtherWhite(g);
    LuaObjectHeader* curr;
    while ((curr = *p) != nullptr && count-- > 0) {
        if (curr->tt == LUA_TTHREAD) SweepWholeList(L, &static_cast<lua_State*>(curr)->openupval);
        if ((curr->marked ^ kLuaWhiteBits) & deadmask) {
            // Alive (or fixed): whiten it for the next cycle.
            LuaMakeWhite(g, curr);
            p = &curr->next;
        } else {
            *p = curr->next;
            if (curr == g->rootgc) g->rootgc = curr->next;
            FreeObject(L, curr);
        }
    }
    return p;
}

void CheckSizes(lua_State* L) {
    LuaGlobalState* g = LuaG(L);
    if (g->strt.nuse < static_cast<uint32_t>(g->strt.size / 4) && g->strt.size > kMinStringTableSize * 2)
        LuaStringTableResize(L, g->strt.size / 2);
    if (g->buff.buffsize > kMinBuffer * 2) LuaBufferResize(L, &g->buff, g->buff.buffsize / 2);
}

// Runs the finalizer of the first userdata on the finalization list.
void RunOneFinalizer(lua_State* L) {
    LuaGlobalState* g = LuaG(L);
    LuaObjectHeader* o = g->tmudata->next;
    LuaUserdata* udata = static_cast<LuaUserdata*>(o);
    if (o == g->tmudata) g->tmudata = nullptr;
    else g->tmudata->next = udata->next;
    udata->next = g->mainthread->next; // back to the ordinary userdata list
    g->mainthread->next = o;
    LuaMakeWhite(g, o);
    const LuaValue* tm = LuaFastMetamethod(L, udata->metatable, TM_GC);
    if (tm != nullptr) {
        uint8_t oldah = L->allowhook;
        size_t oldt = g->GCthreshold;
        L->allowhook = 0;
        g->GCthreshold = 2 * g->totalbytes; // no step may start inside the finalizer
        try {
            LuaEnsureStack(L, 2);
            L->top[0] = *tm;
            L->top[1].SetUserdata(udata);
            L->top += 2;
            LuaCall(L, L->top - 2, 0);
        } catch (...) {
            L->allowhook = oldah;
            g->GCthreshold = oldt;
            throw;
        }
        L->allowhook = oldah;
        g->GCthreshold = oldt;
    }
}

void MarkFinalizationList(LuaGlobalState* g) {
    LuaObjectHeader* u = g->tmudata;
    if (u) {
        do {
            u = u->next;
            LuaMakeWhite(g, u); // it may have been marked in this cycle
            ReallyMarkObject(g, u);
        } while (u != g->tmudata);
    }
}

void RemarkUpvalues(LuaGlobalState* g) {
    for (LuaUpvalue* uv = g->uvhead.u.l.next; uv != &g->uvhead; uv = uv->u.l.next) {
        if (LuaIsGray(uv)) MarkValue(g, uv->v);
    }
}

void Atomic(lua_State* L) {
    LuaGlobalState* g = LuaG(L);
    RemarkUpvalues(g);
    PropagateAll(g);
    g->gray = g->weak;
    g->weak = nullptr;
    MarkObject(g, L);
    MarkTypeMetatables(g);
    PropagateAll(g);
    g->gray = g->grayagain;
    g->grayagain = nullptr;
    PropagateAll(g);
    size_t udsize = LuaSeparateUserdata(L, false);
    MarkFinalizationList(g);
    udsize += PropagateAll(g);
    ClearWeakTables(g->weak);
    g->currentwhite = LuaOtherWhite(g);
    g->sweepstrgc = 0;
    g->sweepgc = &g->rootgc;
    g->gcstate = GCSsweepstring;
    g->estimate = g->totalbytes > udsize ? g->totalbytes - udsize : 0;
}

size_t SingleStep(lua_State* L) {
    LuaGlobalState* g = LuaG(L);
    switch (g->gcstate) {
    case GCSpause: MarkRoot(L); return 0;
    case GCSpropagate:
        if (g->gray) return PropagateMark(g);
        Atomic(L);
        return 0;
    case GCSsweepstring: {
        size_t old = g->totalbytes;
        LuaObjectHeader** bucket = &g->strt.hash[g->sweepstrgc++];
        if (*bucket != nullptr) SweepWholeList(L, bucket); // many buckets are empty
        if (g->sweepstrgc >= g->strt.size) g->gcstate = GCSsweep;
        size_t freed = old - g->totalbytes;
        g->estimate = g->estimate > freed ? g->estimate - freed : 0;
        return kSweepCost;
    }
    case GCSsweep: {
        size_t old = g->totalbytes;
        g->sweepgc = SweepList(L, g->sweepgc, kSweepMax);
        if (*g->sweepgc == nullptr) {
            CheckSizes(L);
            g->gcstate = GCSfinalize;
        }
        size_t freed = old > g->totalbytes ? old - g->totalbytes : 0;
        g->estimate = g->estimate > freed ? g->estimate - freed : 0;
        return kSweepMax * kSweepCost;
    }
    case GCSfinalize:
        if (g->tmudata) {
            RunOneFinalizer(L);
            if (g->estimate > kFinalizeCost) g->estimate -= kFinalizeCost;
            return kFinalizeCost;
        }
        g->gcstate = GCSpause;
        g->gcdept = 0;
        return 0;
    default: return 0;
    }
}

void SetThreshold(LuaGlobalState* g) { g->GCthreshold = (g->estimate / 100) * static_cast<size_t>(g->gcpause); }

} // namespace

size_t LuaSeparateUserdata(lua_State* L, bool all) {
    LuaGlobalState* g = LuaG(L);
    size_t deadmem = 0;
    LuaObjectHeader** p = &g->mainthread->next;
    LuaObjectHeader* curr;
    while ((curr = *p) != nullptr) {
        LuaUserdata* u = static_cast<LuaUserdata*>(curr);
        if (!(LuaIsWhite(curr) || all) || IsFinalized(u)) {
            p = &curr->next; // reachable, or already done
        } else if (LuaFastMetamethod(L, u->metatable, TM_GC) == nullptr) {
            MarkFinalized(u); // nothing to call
            p = &curr->next;
        } else {
            deadmem += LuaUserdataObjectSize(u->len);
            MarkFinalized(u);
            *p = curr->next;
            // Append to the circular finalization list, held by its last element.
            if (g->tmudata == nullptr) {
                g->tmudata = curr->next = curr;
            } else {
                curr->next = g->tmudata->next;
                g->tmudata->next = curr;
                g->tmudata = curr;
            }
        }
    }
    return deadmem;
}

void LuaCallFinalizers(lua_State* L) {
    while (LuaG(L)->tmudata) RunOneFinalizer(L);
}

void LuaFreeAll(lua_State* L) {
    LuaGlobalState* g = LuaG(L);
    // Every white and the super-fixed bit count as alive-marks: everything but the main thread dies.
    g->currentwhite = kLuaWhiteBits | (1 << kLuaSFixedBit);
    SweepWholeList(L, &g->rootgc);
    for (int i = 0; i < g->strt.size; i++) SweepWholeList(L, &g->strt.hash[i]);
}

void LuaStepCollector(lua_State* L) {
    LuaGlobalState* g = LuaG(L);
    long long lim = static_cast<long long>(kStepSize / 100) * g->gcstepmul;
    if (lim == 0) lim = 0x7FFFFFFE;
    if (g->totalbytes > g->GCthreshold) g->gcdept += g->totalbytes - g->GCthreshold;
    do {
        lim -= static_cast<long long>(SingleStep(L));
        if (g->gcstate == GCSpause) break;
    } while (lim > 0);
    if (g->gcstate != GCSpause) {
        if (g->gcdept < kStepSize) {
            g->GCthreshold = g->totalbytes + kStepSize;
        } else {
            g->gcdept -= kStepSize;
            g->GCthreshold = g->totalbytes;
        }
    } else {
        SetThreshold(g);
    }
}

void LuaFullCollect(lua_State* L) {
    LuaGlobalState* g = LuaG(L);
    if (g->gcstate <= GCSpropagate) {
        // Abandon the marking: the sweep that follows whitens everything still alive.
        g->sweepstrgc = 0;
        g->sweepgc = &g->rootgc;
        g->gray = nullptr;
        g->grayagain = nullptr;
        g->weak = nullptr;
        g->gcstate = GCSsweepstring;
    }
    while (g->gcstate != GCSfinalize) SingleStep(L);
    MarkRoot(L);
    while (g->gcstate != GCSpause) SingleStep(L);
    SetThreshold(g);
}

void LuaBarrier(lua_State* L, LuaObjectHeader* o, LuaObjectHeader* v) {
    LuaGlobalState* g = LuaG(L);
    if (g->gcstate == GCSpropagate) ReallyMarkObject(g, v);
    else LuaMakeWhite(g, o);
}

void LuaBarrierBack(lua_State* L, LuaTable* t) {
    LuaGlobalState* g = LuaG(L);
    BlackToGray(t);
    t->gclist = g->grayagain;
    g->grayagain = t;
}

void LuaLinkUpvalue(lua_State* L, LuaUpvalue* uv) {
    LuaGlobalState* g = LuaG(L);
    uv->next = g->rootgc;
    g->rootgc = uv;
    if (LuaIsGray(uv)) {
        if (g->gcstate == GCSpropagate) {
            LuaGrayToBlack(uv); // closed upvalues need no barrier of their own
            LuaBarrierValue(L, uv, uv->v);
        } else {
            LuaMakeWhite(g, uv);
        }
    }
}
