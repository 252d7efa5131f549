// Tables (see LuaTable.h): main positions, Brent-style collision handling, the rehash that picks
// the largest array size more than half full, the border search and traversal order.
// Invariant: a node is free iff its key is nil; a node's chain link only ever points to nodes of
// the same table; the shared dummy node is never written.
#include "Script/Lua/LuaTable.h"

#include <cstring>

#include "Script/Lua/LuaDebug.h"
#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaMem.h"

LuaTableNode kLuaDummyNode = {LuaValue{kLuaNilBits}, LuaValue{kLuaNilBits}, nullptr};

namespace {

constexpr int kMaxArraySize = 1 << kLuaMaxBits;

inline LuaTableNode* NodeAt(LuaTable* t, size_t i) { return &t->node[i]; }

inline LuaTableNode* HashMod(LuaTable* t, size_t n) {
    size_t size = static_cast<size_t>(LuaTableNodeCount(t));
    return NodeAt(t, n % ((size - 1) | 1));
}
inline LuaTableNode* HashPow2(LuaTable* t, uint32_t n) { return NodeAt(t, n & t->nodemask); }

LuaTableNode* HashNumber(LuaTable* t, lua_Number n) {
    if (n == 0) return NodeAt(t, 0); // both zeros are one key
    uint32_t bits;
    memcpy(&bits, &n, sizeof bits);
    // The same remainder as HashMod, in 32 bits (both operands fit): a much cheaper division.
    uint32_t size = static_cast<uint32_t>(LuaTableNodeCount(t));
    return NodeAt(t, bits % ((size - 1) | 1));
}

LuaTableNode* MainPosition(LuaTable* t, const LuaValue* key) {
    switch (key->Tag()) {
    case LUA_TNUMBER: return HashNumber(t, key->Number());
    case LUA_TSTRING: return HashPow2(t, key->String()->hash);
    case LUA_TBOOLEAN: return HashPow2(t, static_cast<uint32_t>(key->Boolean()));
    case LUA_TLIGHTUSERDATA: return HashMod(t, reinterpret_cast<uintptr_t>(key->LightUserdata()));
    default: return HashMod(t, reinterpret_cast<uintptr_t>(key->Object()));
    }
}

// The key as an array index candidate (1..2^26), or -1.
int ArrayIndex(const LuaValue* key) {
    if (key->IsNumber()) {
        lua_Integer k;
        if (LuaNumberIsInteger(key->Number(), &k) && k >= 1 && k <= kMaxArraySize) return k;
    }
    return -1;
}

const LuaValue* GetNumberInHash(LuaTable* t, lua_Number n) {
    if (LuaTableHasDummyNode(t)) return &kLuaNilValue; // skips the division of HashNumber
    for (LuaTableNode* nd = HashNumber(t, n); nd != nullptr; nd = nd->next)
        if (nd->i_key.IsNumber() && nd->i_key.Number() == n) return &nd->i_val;
    return &kLuaNilValue;
}

constexpr int kInvalidKey = -2;

// Position of a key for traversal: array slots first, then nodes; -1 for "before the start",
// kInvalidKey for a key the table does not hold.
int FindIndex(LuaTable* t, const LuaValue* key) {
    if (key->IsNil()) return -1;
    int i = ArrayIndex(key);
    if (i > 0 && i <= t->sizearray) return i - 1;
    for (LuaTableNode* n = MainPosition(t, key); n != nullptr; n = n->next) {
        // A key whose entry was cleared by the collector is still found through its object.
        if (LuaRawEqual(n->KeyAsValue(), key) ||
            (n->i_key.Is(LUA_TDEADKEY) && key->IsCollectable() && n->i_key.Object() == key->Object())) {
            return static_cast<int>(n - t->node) + t->sizearray;
        }
    }
    return kInvalidKey;
}

// Small arrays live in cells allocated with the table record itself (one allocation, one free,
// growth within them without any): tables made with an array part of at most this many cells
// get this many. Colocated cells past the array's size are always nil.
constexpr int kColocatedCells = 4;

inline LuaValue* ColocatedCells(LuaTable* t) { return reinterpret_cast<LuaValue*>(t + 1); }
inline bool ArrayIsColocated(LuaTable* t) { return t->colocated != 0 && t->array == ColocatedCells(t); }

// Small hash parts too: a table made with a hash part of at most this many nodes gets its nodes
// (the count rounded up to a power of two) after the record and its cells, so that an object
// made with a few fields costs one allocation. A hash part that outgrows them gets a vector of
// its own; one that shrinks back into them returns. Where the nodes live changes neither their
// positions nor the traversal order.
constexpr int kColocatedNodes = 4;

inline LuaTableNode* ColocatedNodes(LuaTable* t) {
    return reinterpret_cast<LuaTableNode*>(ColocatedCells(t) + t->colocated);
}
inline bool NodesAreColocated(LuaTable* t) { return t->colocatednodes != 0 && t->node == ColocatedNodes(t); }
inline size_t RecordSize(const LuaTable* t) {
    return sizeof(LuaTable) + sizeof(LuaValue) * t->colocated + sizeof(LuaTableNode) * t->colocatednodes;
}

// Grows the array part to size cells (the new ones nil); within colocated cells there is
// nothing to allocate or fill.
void GrowArrayVector(lua_State* L, LuaTable* t, int size);
inline void SetArrayVector(lua_State* L, LuaTable* t, int size) {
    if (ArrayIsColocated(t) && size <= t->colocated) {
        t->sizearray = size; // the cells are nil already
        return;
    }
    GrowArrayVector(L, t, size);
}

void GrowArrayVector(lua_State* L, LuaTable* t, int size) {
    if (ArrayIsColocated(t)) {
        // Outgrown: the array moves to a vector of its own (the cells stay with the record).
        LuaValue* v = LuaNewVector<LuaValue>(L, size);
        for (int i = 0; i < t->sizearray; i++) v[i] = t->array[i];
        t->array = v;
    } else {
        t->array = LuaReallocVector<LuaValue>(L, t->array, t->sizearray, size);
    }
    if (size > t->sizearray) LuaFillNil(t->array + t->sizearray, static_cast<size_t>(size - t->sizearray));
    t->sizearray = size;
}

// A fresh hash part of at least size nodes (rounded up to a power of two), all free.
void AllocateNodeVector(lua_State* L, LuaTable* t, int size) {
    int lsize = LuaCeilLog2(static_cast<unsigned>(size));
    if (lsize > kLuaMaxBits) LuaRunError(L, "table overflow");
    size = 1 << lsize;
    if (static_cast<size_t>(size) > 214748363u) LuaTooBig(L);
    t->node = size <= t->colocatednodes ? ColocatedNodes(t) : LuaNewVector<LuaTableNode>(L, size);
    for (int i = 0; i < size; i++) {
        LuaTableNode* n = &t->node[i];
        n->next = nullptr;
        n->i_key.SetNil();
        n->i_val.SetNil();
    }
    t->lsizenode = static_cast<uint8_t>(lsize);
    t->nodemask = static_cast<uint32_t>(size - 1);
    t->lastfree = static_cast<uint32_t>(size); // all positions are free
}

inline void SetNodeVector(lua_State* L, LuaTable* t, int size) {
    if (size != 0) {
        AllocateNodeVector(L, t, size);
        return;
    }
    t->node = &kLuaDummyNode; // the shared empty part, taken in full
    t->lsizenode = 0;
    t->nodemask = 0;
    t->lastfree = 0;
}

void Resize(lua_State* L, LuaTable* t, int nasize, int nhsize) {
    int oldasize = t->sizearray;
    int oldhsize = t->lsizenode;
    LuaTableNode* nold = t->node;
    LuaTableNode saved[kColocatedNodes];
    if (NodesAreColocated(t)) {
        // The new part may take the same colocated nodes: read the old ones from a copy.
        memcpy(saved, nold, sizeof(LuaTableNode) << oldhsize);
        nold = saved;
    }
    if (nasize > oldasize) SetArrayVector(L, t, nasize);
    SetNodeVector(L, t, nhsize);
    if (nasize < oldasize) {
        t->sizearray = nasize;
        // The cells past the new size move to the hash part: a run of values ends at the new size.
        if (t->border != kLuaBorderUnknown && t->border > static_cast<uint32_t>(nasize))
            t->border = static_cast<uint32_t>(nasize);
        for (int i = nasize; i < oldasize; i++) {
            if (!t->array[i].IsNil()) *LuaTableSetInt(L, t, i + 1) = t->array[i];
        }
        if (ArrayIsColocated(t)) LuaFillNil(t->array + nasize, static_cast<size_t>(oldasize - nasize));
        else t->array = LuaReallocVector<LuaValue>(L, t->array, oldasize, nasize);
    }
    // Nodes go back in; those whose keys now fall in the array part keep the border when they
    // fill exactly the cells right after it (in whatever order they come).
    uint32_t moved = 0, low = kLuaBorderUnknown, high = 0;
    for (int i = (1 << oldhsize) - 1; i >= 0; i--) {
        LuaTableNode* old = nold + i;
        if (!old->i_val.IsNil()) {
            LuaValue* slot = LuaTableSet(L, t, old->KeyAsValue());
            *slot = old->i_val;
            uintptr_t offset = reinterpret_cast<uintptr_t>(slot) - reinterpret_cast<uintptr_t>(t->array);
            if (offset < static_cast<uintptr_t>(t->sizearray) * sizeof(LuaValue)) {
                uint32_t cell = static_cast<uint32_t>(offset / sizeof(LuaValue));
                moved++;
                low = cell < low ? cell : low;
                high = cell > high ? cell : high;
            }
        }
    }
    if (moved != 0) {
        uint32_t b = t->border;
        t->border = (b != kLuaBorderUnknown && low == b && high == b + moved - 1) ? b + moved : kLuaBorderUnknown;
    }
    if (nold != &kLuaDummyNode && nold != saved) LuaFreeVector(L, nold, 1 << oldhsize);
}

int ComputeSizes(const int nums[], int* narray) {
    int a = 0, na = 0, n = 0;
    for (int i = 0, twotoi = 1; twotoi / 2 < *narray; i++, twotoi *= 2) {
        if (nums[i] > 0) {
            a += nums[i];
            if (a > twotoi / 2) {
                n = twotoi;
                na = a;
            }
        }
        if (a == *narray) break;
    }
    *narray = n;
    return na;
}

int CountInt(const LuaValue* key, int* nums) {
    int k = ArrayIndex(key);
    if (k > 0) {
        nums[LuaCeilLog2(static_cast<unsigned>(k))]++;
        return 1;
    }
    return 0;
}

int NumUseArray(const LuaTable* t, int* nums) {
    uint32_t b = t->border;
    if (b != kLuaBorderUnknown) {
        // The values are exactly keys 1..b: count each slice (2^(lg-1), 2^lg] without reading
        // the cells, which on a growing array would walk all of it at every doubling.
        if (b == 0) return 0;
        nums[0]++; // key 1
        for (int lg = 1; (1u << (lg - 1)) < b; lg++) {
            uint32_t high = (1u << lg) < b ? (1u << lg) : b;
            nums[lg] += static_cast<int>(high - (1u << (lg - 1)));
        }
        return static_cast<int>(b);
    }
    int ause = 0;
    int i = 1;
    for (int lg = 0, ttlg = 1; lg <= kLuaMaxBits; lg++, ttlg *= 2) {
        int lc = 0;
        int lim = ttlg;
        if (lim > t->sizearray) {
            lim = t->sizearray;
            if (i > lim) break;
        }
        for (; i <= lim; i++)
            if (!t->array[i - 1].IsNil()) lc++;
        nums[lg] += lc;
        ause += lc;
    }
    return ause;
}

int NumUseHash(const LuaTable* t, int* nums, int* nasize) {
    int totaluse = 0, ause = 0;
    for (int i = LuaTableNodeCount(t) - 1; i >= 0; i--) {
        const LuaTableNode* n = &t->node[i];
        if (!n->i_val.IsNil()) {
            ause += CountInt(n->KeyAsValue(), nums);
            totaluse++;
        }
    }
    *nasize += ause;
    return totaluse;
}

// The border when the array part's ause values form a run from its first cell, else unknown.
uint32_t FindRunBorder(const LuaTable* t, int ause) {
    int p = 0;
    while (p < ause && !t->array[p].IsNil()) p++;
    return p == ause ? static_cast<uint32_t>(p) : kLuaBorderUnknown;
}

void Rehash(lua_State* L, LuaTable* t, const LuaValue* ek) {
    int nums[kLuaMaxBits + 1];
    for (int& n : nums) n = 0;
    int nasize = NumUseArray(t, nums);
    if (t->border == kLuaBorderUnknown) t->border = FindRunBorder(t, nasize);
    int totaluse = nasize;
    totaluse += NumUseHash(t, nums, &nasize);
    nasize += CountInt(ek, nums);
    totaluse++;
    int na = ComputeSizes(nums, &nasize);
    Resize(L, t, nasize, totaluse - na);
}

LuaTableNode* GetFreePos(LuaTable* t) {
    while (t->lastfree > 0) {
        t->lastfree--;
        if (t->node[t->lastfree].i_key.IsNil()) return &t->node[t->lastfree];
    }
    return nullptr;
}

// Inserts a key known to be absent and returns its (nil) value slot.
LuaValue* NewKey(lua_State* L, LuaTable* t, const LuaValue* key) {
    LuaTableNode* mp = MainPosition(t, key);
    if (!mp->i_val.IsNil() || mp == &kLuaDummyNode) {
        LuaTableNode* n = GetFreePos(t);
        if (n == nullptr) {
            Rehash(L, t, key);
            return LuaTableSet(L, t, key);
        }
        LuaTableNode* othern = MainPosition(t, mp->KeyAsValue());
        if (othern != mp) {
            // The occupant is a stranger from another chain: move it to the free node.
            while (othern->next != mp) othern = othern->next;
            othern->next = n;
            *n = *mp;
            mp->next = nullptr;
            mp->i_val.SetNil();
        } else {
            // The occupant is at home: the new key goes to the free node, chained after mp.
            n->next = mp->next;
            mp->next = n;
            mp = n;
        }
    }
    mp->i_key = *key;
    LuaBarrierTable(L, t, key);
    return &mp->i_val;
}

} // namespace

const LuaValue* LuaTableGetNumberInHash(LuaTable* t, lua_Number n) { return GetNumberInHash(t, n); }

LuaValue* LuaTableNewKey(lua_State* L, LuaTable* t, const LuaValue* key) {
    t->flags = 0;
    return NewKey(L, t, key);
}

const LuaValue* LuaTableGetOther(LuaTable* t, const LuaValue* key) {
    if (key->IsNil()) return &kLuaNilValue;
    for (LuaTableNode* n = MainPosition(t, key); n != nullptr; n = n->next)
        if (LuaRawEqual(n->KeyAsValue(), key)) return &n->i_val;
    return &kLuaNilValue;
}

LuaValue* LuaTableSet(lua_State* L, LuaTable* t, const LuaValue* key) {
    const LuaValue* p = LuaTableGet(t, key);
    t->flags = 0;
    if (p != &kLuaNilValue) return const_cast<LuaValue*>(p);
    if (key->IsNil()) LuaRunError(L, "table index is nil");
    if (key->IsNumber() && std::isnan(key->Number())) LuaRunError(L, "table index is NaN");
    return NewKey(L, t, key);
}

LuaValue* LuaTableSetInt(lua_State* L, LuaTable* t, int key) {
    const LuaValue* p = LuaTableGetInt(t, key);
    if (p != &kLuaNilValue) return const_cast<LuaValue*>(p);
    LuaValue k;
    k.SetNumber(LuaIntegerToNumber(key));
    return NewKey(L, t, &k);
}

LuaValue* LuaTableSetString(lua_State* L, LuaTable* t, LuaString* key) {
    const LuaValue* p = LuaTableGetString(t, key);
    if (p != &kLuaNilValue) return const_cast<LuaValue*>(p);
    LuaValue k;
    k.SetString(key);
    return NewKey(L, t, &k);
}

bool LuaTableNext(lua_State* L, LuaTable* t, LuaValue* key) {
    int more = LuaTableTryNext(t, key);
    if (more < 0) LuaRunError(L, "invalid key to 'next'");
    return more != 0;
}

int LuaTableTryNext(LuaTable* t, LuaValue* key) {
    int i;
    unsigned cell;
    if (key->IsNumber() && LuaTableArrayIndex(t, key->Number(), &cell)) {
        i = static_cast<int>(cell); // the common step of a traversal of the array part
    } else {
        i = FindIndex(t, key);
        if (i == kInvalidKey) return -1;
    }
    for (i++; i < t->sizearray; i++) {
        if (!t->array[i].IsNil()) {
            key[0].SetNumber(LuaIntegerToNumber(i + 1));
            key[1] = t->array[i];
            return 1;
        }
    }
    for (i -= t->sizearray; i < LuaTableNodeCount(t); i++) {
        LuaTableNode* n = &t->node[i];
        if (!n->i_val.IsNil()) {
            key[0] = n->i_key;
            key[1] = n->i_val;
            return 1;
        }
    }
    return 0;
}

namespace {
int UnboundSearch(LuaTable* t, unsigned int j) {
    unsigned int i = j;
    j++;
    while (!LuaTableGetInt(t, static_cast<int>(j))->IsNil()) {
        i = j;
        j *= 2;
        if (j > 0x7FFFFFFDu) {
            // Pathological table: fall back to a linear search.
            i = 1;
            while (!LuaTableGetInt(t, static_cast<int>(i))->IsNil()) i++;
            return static_cast<int>(i - 1);
        }
    }
    while (j - i > 1) {
        unsigned int m = (i + j) / 2;
        if (LuaTableGetInt(t, static_cast<int>(m))->IsNil()) j = m;
        else i = m;
    }
    return static_cast<int>(i);
}
} // namespace

int LuaTableLength(LuaTable* t) {
    uint32_t b = t->border;
    uint32_t j = static_cast<uint32_t>(t->sizearray);
    if (b < j) return static_cast<int>(b); // the only border inside the array part
    if (b == j) {
        // The array part is full: as the search, continue into the hash part.
        if (LuaTableHasDummyNode(t)) return static_cast<int>(j);
        return UnboundSearch(t, j);
    }
    return LuaTableLengthBySearch(t);
}

int LuaTableLengthBySearch(LuaTable* t) {
    unsigned int j = static_cast<unsigned int>(t->sizearray);
    if (j > 0 && t->array[j - 1].IsNil()) {
        // Binary search for a border in the array part. The probes are unpredictable, so both
        // bounds are updated with selects rather than branches; the probe sequence is the same.
        unsigned int i = 0;
        while (j - i > 1) {
            unsigned int m = (i + j) / 2;
            bool nil = t->array[m - 1].IsNil();
            j = nil ? m : j;
            i = nil ? i : m;
        }
        return static_cast<int>(i);
    }
    if (LuaTableHasDummyNode(t)) return static_cast<int>(j);
    return UnboundSearch(t, j);
}

bool LuaTableBorderHolds(const LuaTable* t) {
    if (t->border == kLuaBorderUnknown) return true;
    if (t->border > static_cast<uint32_t>(t->sizearray)) return false;
    for (int i = 0; i < t->sizearray; i++)
        if (t->array[i].IsNil() != (static_cast<uint32_t>(i) >= t->border)) return false;
    return true;
}

LuaTable* LuaTableNew(lua_State* L, int narray, int nhash) {
    int colocated = (narray > 0 && narray <= kColocatedCells) ? kColocatedCells : 0;
    static constexpr uint8_t kNodesFor[kColocatedNodes + 1] = {0, 1, 2, 4, 4}; // rounded up
    int colocatednodes = static_cast<unsigned>(nhash) <= kColocatedNodes ? kNodesFor[nhash] : 0;
    LuaTable* t = static_cast<LuaTable*>(LuaAllocBlock(L, sizeof(LuaTable) + sizeof(LuaValue) * static_cast<size_t>(colocated) +
                                                              sizeof(LuaTableNode) * static_cast<size_t>(colocatednodes)));
    t->metatable = nullptr;
    t->flags = 0xFF;
    t->colocated = static_cast<uint8_t>(colocated);
    t->colocatednodes = static_cast<uint8_t>(colocatednodes);
    t->array = colocated ? ColocatedCells(t) : nullptr;
    if (colocated) {
        static_assert(kColocatedCells == 4, "all colocated cells start nil");
        LuaValue* cells = ColocatedCells(t);
        cells[0].SetNil();
        cells[1].SetNil();
        cells[2].SetNil();
        cells[3].SetNil();
    }
    // Colocated cells are the whole array part; an empty array or hash part needs nothing more.
    t->sizearray = colocated ? narray : 0;
    t->border = 0;
    t->lsizenode = 0;
    t->nodemask = 0;
    t->node = &kLuaDummyNode;
    t->lastfree = 0;
    t->gclist = nullptr;
    LuaLinkObject(L, t, LUA_TTABLE);
    if (!colocated && narray > 0) GrowArrayVector(L, t, narray);
    if (nhash != 0) AllocateNodeVector(L, t, nhash);
    return t;
}

void LuaTableFree(lua_State* L, LuaTable* t) {
    if (!LuaTableHasDummyNode(t) && !NodesAreColocated(t)) LuaFreeVector(L, t->node, LuaTableNodeCount(t));
    if (!ArrayIsColocated(t)) LuaFreeVector(L, t->array, t->sizearray);
    LuaFreeBlock(L, t, RecordSize(t));
}

void LuaTableResizeArray(lua_State* L, LuaTable* t, int nasize) {
    if (nasize >= t->sizearray && LuaTableHasDummyNode(t)) {
        // Growing with no hash part: no key moves, so only the array changes.
        if (nasize > t->sizearray) SetArrayVector(L, t, nasize);
        return;
    }
    int nsize = LuaTableHasDummyNode(t) ? 0 : LuaTableNodeCount(t);
    Resize(L, t, nasize, nsize);
}

size_t LuaTableMemory(const LuaTable* t) {
    LuaTable* mt = const_cast<LuaTable*>(t);
    size_t nodes = LuaTableHasDummyNode(t) || NodesAreColocated(mt) ? 0 : static_cast<size_t>(LuaTableNodeCount(t));
    size_t array = ArrayIsColocated(mt) ? 0 : sizeof(LuaValue) * static_cast<size_t>(t->sizearray);
    return RecordSize(t) + array + sizeof(LuaTableNode) * nodes;
}
