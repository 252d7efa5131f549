// The string table and userdata allocation (see LuaString.h).
// Invariant: a string found dead during a sweep is revived on lookup instead of being created
// twice, so interning keeps identity equal to byte equality.
#include "Script/Lua/LuaString.h"

#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaMem.h"

namespace {
inline uint32_t HashStep(uint32_t h, char c) { return h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(c)); }

template <class Word>
inline Word LoadWord(const char* p) {
    Word w;
    memcpy(&w, p, sizeof w);
    return w;
}

// Byte equality of a probe and a stored string of length l. Short ones (most keys) are compared
// here a word at a time: from 4 to 16 bytes, the first and the last word of each, which overlap
// and together cover every byte.
inline bool SameBytes(const char* a, const char* b, size_t l) {
    if (l >= 8) {
        if (l > 16) return memcmp(a, b, l) == 0;
        return ((LoadWord<uint64_t>(a) ^ LoadWord<uint64_t>(b)) |
                (LoadWord<uint64_t>(a + l - 8) ^ LoadWord<uint64_t>(b + l - 8))) == 0;
    }
    if (l >= 4) {
        return ((LoadWord<uint32_t>(a) ^ LoadWord<uint32_t>(b)) |
                (LoadWord<uint32_t>(a + l - 4) ^ LoadWord<uint32_t>(b + l - 4))) == 0;
    }
    for (size_t i = 0; i < l; i++)
        if (a[i] != b[i]) return false;
    return true;
}
} // namespace

uint32_t LuaStringHash(const char* str, size_t l) {
    uint32_t h = static_cast<uint32_t>(l);
    size_t step = (l >> 5) + 1; // long strings are sampled, not hashed whole
    if (step == 1) {
        // Below 32 bytes every byte counts, last to first: four at a time, then the rest.
        size_t i = l;
        for (; i >= 4; i -= 4) {
            h = HashStep(h, str[i - 1]);
            h = HashStep(h, str[i - 2]);
            h = HashStep(h, str[i - 3]);
            h = HashStep(h, str[i - 4]);
        }
        for (; i >= 1; i--) h = HashStep(h, str[i - 1]);
        return h;
    }
    for (size_t i = l; i >= step; i -= step) h = HashStep(h, str[i - 1]);
    return h;
}

void LuaStringTableResize(lua_State* L, int newsize) {
    LuaGlobalState* g = LuaG(L);
    if (g->gcstate == GCSsweepstring) return; // the sweep walks the buckets; keep them still
    LuaObjectHeader** newhash = LuaNewVector<LuaObjectHeader*>(L, newsize);
    for (int i = 0; i < newsize; i++) newhash[i] = nullptr;
    LuaStringTable* tb = &g->strt;
    for (int i = 0; i < tb->size; i++) {
        LuaObjectHeader* p = tb->hash[i];
        while (p) {
            LuaObjectHeader* next = p->next;
            uint32_t h = static_cast<LuaString*>(p)->hash;
            int h1 = static_cast<int>(h & static_cast<uint32_t>(newsize - 1));
            p->next = newhash[h1];
            newhash[h1] = p;
            p = next;
        }
    }
    LuaFreeVector(L, tb->hash, tb->size);
    tb->size = newsize;
    tb->hash = newhash;
}

static LuaString* NewString(lua_State* L, const char* str, size_t l, uint32_t h) {
    if (l + 1 > kLuaMaxSizeT - sizeof(LuaString)) LuaTooBig(L);
    LuaGlobalState* g = LuaG(L);
    LuaString* ts = static_cast<LuaString*>(LuaAllocBlock(L, LuaStringObjectSize(l)));
    ts->len = static_cast<uint32_t>(l);
    ts->hash = h;
    ts->marked = LuaCurrentWhite(g);
    ts->tt = LUA_TSTRING;
    ts->reserved = 0;
    ts->hostslot = 0;
    memcpy(LuaStringBytes(ts), str, l);
    LuaStringBytes(ts)[l] = '\0';
    LuaStringTable* tb = &g->strt;
    int bucket = static_cast<int>(h & static_cast<uint32_t>(tb->size - 1));
    ts->next = tb->hash[bucket];
    tb->hash[bucket] = ts;
    tb->nuse++;
    if (tb->nuse > static_cast<uint32_t>(tb->size) && tb->size <= 0x3FFFFFFE) LuaStringTableResize(L, tb->size * 2);
    return ts;
}

LuaString* LuaInternString(lua_State* L, const char* str, size_t l) {
    LuaGlobalState* g = LuaG(L);
    uint32_t h = LuaStringHash(str, l);
    for (LuaObjectHeader* o = g->strt.hash[h & static_cast<uint32_t>(g->strt.size - 1)]; o != nullptr; o = o->next) {
        LuaString* ts = static_cast<LuaString*>(o);
        if (ts->hash == h && ts->len == l && SameBytes(str, LuaStringText(ts), l)) {
            if (LuaIsDead(g, o)) LuaChangeWhite(o); // revive a string the sweep has not freed yet
            return ts;
        }
    }
    return NewString(L, str, l, h);
}

void LuaStringFix(LuaString* s) { s->marked |= (1 << kLuaFixedBit); }

LuaUserdata* LuaNewUserdata(lua_State* L, size_t size, LuaTable* env) {
    if (size > kLuaMaxSizeT - sizeof(LuaUserdata)) LuaTooBig(L);
    LuaGlobalState* g = LuaG(L);
    LuaUserdata* u = static_cast<LuaUserdata*>(LuaAllocBlock(L, LuaUserdataObjectSize(size)));
    u->marked = LuaCurrentWhite(g);
    u->tt = LUA_TUSERDATA;
    u->len = size;
    u->metatable = nullptr;
    u->env = env;
    // Userdata live right after the main thread in the object list, where the collector
    // separates them for finalization.
    u->next = g->mainthread->next;
    g->mainthread->next = u;
    return u;
}
