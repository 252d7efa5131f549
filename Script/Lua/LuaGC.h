// The incremental mark-and-sweep collector: colours in each object's mark byte, the phases
// pause/propagate/sweep-string/sweep/finalize, write barriers, weak tables and userdata
// finalizers.
// Invariant (tri-colour): a black object never points to a white one, except through the
// barriers, which either mark the white object or turn the black one gray again.
#pragma once

#include "Script/Lua/LuaState.h"

// Phases.
enum LuaGCPhase : uint8_t { GCSpause = 0, GCSpropagate = 1, GCSsweepstring = 2, GCSsweep = 3, GCSfinalize = 4 };

// Mark-byte bits.
constexpr int kLuaWhite0Bit = 0;
constexpr int kLuaWhite1Bit = 1;
constexpr int kLuaBlackBit = 2;
constexpr int kLuaFinalizedBit = 3; // userdata
constexpr int kLuaKeyWeakBit = 3;   // table
constexpr int kLuaValueWeakBit = 4; // table
constexpr int kLuaFixedBit = 5;
constexpr int kLuaSFixedBit = 6;
constexpr uint8_t kLuaWhiteBits = (1 << kLuaWhite0Bit) | (1 << kLuaWhite1Bit);

inline bool LuaIsWhite(const LuaObjectHeader* o) { return (o->marked & kLuaWhiteBits) != 0; }
inline bool LuaIsBlack(const LuaObjectHeader* o) { return (o->marked & (1 << kLuaBlackBit)) != 0; }
inline bool LuaIsGray(const LuaObjectHeader* o) { return !LuaIsBlack(o) && !LuaIsWhite(o); }
inline uint8_t LuaOtherWhite(const LuaGlobalState* g) { return static_cast<uint8_t>(g->currentwhite ^ kLuaWhiteBits); }
inline bool LuaIsDead(const LuaGlobalState* g, const LuaObjectHeader* o) {
    return (o->marked & LuaOtherWhite(g) & kLuaWhiteBits) != 0;
}
inline void LuaChangeWhite(LuaObjectHeader* o) { o->marked ^= kLuaWhiteBits; }
inline void LuaGrayToBlack(LuaObjectHeader* o) { o->marked |= (1 << kLuaBlackBit); }
inline uint8_t LuaCurrentWhite(const LuaGlobalState* g) { return static_cast<uint8_t>(g->currentwhite & kLuaWhiteBits); }
inline void LuaMakeWhite(const LuaGlobalState* g, LuaObjectHeader* o) {
    o->marked = static_cast<uint8_t>((o->marked & ~(kLuaWhiteBits | (1 << kLuaBlackBit))) | LuaCurrentWhite(g));
}

void LuaStepCollector(lua_State* L);
void LuaFullCollect(lua_State* L);
void LuaBarrier(lua_State* L, LuaObjectHeader* o, LuaObjectHeader* v);
void LuaBarrierBack(lua_State* L, LuaTable* t);
// Puts a new object at the head of the object list, white for the running cycle.
inline void LuaLinkObject(lua_State* L, LuaObjectHeader* o, uint8_t tt) {
    LuaGlobalState* g = LuaG(L);
    o->next = g->rootgc;
    g->rootgc = o;
    o->marked = LuaCurrentWhite(g);
    o->tt = tt;
}
void LuaLinkUpvalue(lua_State* L, LuaUpvalue* uv);
size_t LuaSeparateUserdata(lua_State* L, bool all);
void LuaCallFinalizers(lua_State* L);
void LuaFreeAll(lua_State* L);

// The collector step check: one step when the byte count reached the threshold.
inline void LuaCheckGC(lua_State* L) {
    if (L->l_G->totalbytes >= L->l_G->GCthreshold) LuaStepCollector(L);
}

// Barrier after storing value v into object o (upvalues, closures, userdata, prototypes).
inline void LuaBarrierValue(lua_State* L, LuaObjectHeader* o, const LuaValue* v) {
    if (v->IsCollectable() && LuaIsWhite(v->Object()) && LuaIsBlack(o)) LuaBarrier(L, o, v->Object());
}
// Barrier after storing object v into object o.
inline void LuaBarrierObject(lua_State* L, LuaObjectHeader* o, LuaObjectHeader* v) {
    if (LuaIsWhite(v) && LuaIsBlack(o)) LuaBarrier(L, o, v);
}
// Back barrier after storing value v into table t.
inline void LuaBarrierTable(lua_State* L, LuaTable* t, const LuaValue* v) {
    if (v->IsCollectable() && LuaIsWhite(v->Object()) && LuaIsBlack(t)) LuaBarrierBack(L, t);
}
inline void LuaBarrierTableObject(lua_State* L, LuaTable* t, LuaObjectHeader* v) {
    if (LuaIsWhite(v) && LuaIsBlack(t)) LuaBarrierBack(L, t);
}
