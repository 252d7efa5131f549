// Memory helpers: every block the interpreter allocates, resizes or frees goes through
// LuaRealloc, which calls the state's allocator, keeps the byte count that paces the collector,
// and turns failures into the memory error and impossible sizes into "block too big".
// Invariant: the global byte count equals the sum of the sizes of the live blocks as last declared.
#pragma once

#include <cstddef>

#include "Script/Lua/LuaState.h"
#include "Script/Lua/lua.h"

// The largest size the helpers accept (the 32-bit maximum less 2).
constexpr size_t kLuaMaxSizeT = 0xFFFFFFFDu;

// Raises the memory error for a failed allocation (never for a free).
[[noreturn]] void LuaAllocationFailed(lua_State* L);
inline void* LuaRealloc(lua_State* L, void* block, size_t oldsize, size_t size) {
    LuaGlobalState* g = L->l_G;
    void* result = g->frealloc(g->ud, block, oldsize, size);
    if (result == nullptr && size > 0) LuaAllocationFailed(L);
    g->totalbytes = g->totalbytes - oldsize + size;
    return result;
}
[[noreturn]] void LuaTooBig(lua_State* L);
// Grows a vector that needs one more element; *size is updated. Raises msg at the limit.
void* LuaGrowVector(lua_State* L, void* block, int* size, size_t elementSize, int limit, const char* msg);

// Vector reallocation with the size check: n + 1 must fit in kLuaMaxSizeT / element size.
template <class T>
T* LuaReallocVector(lua_State* L, T* v, int oldn, int n) {
    if (n == 0 && oldn == 0 && v == nullptr) return nullptr; // an empty vector stays empty
    if (static_cast<size_t>(n) + 1 > kLuaMaxSizeT / sizeof(T)) LuaTooBig(L);
    return static_cast<T*>(LuaRealloc(L, v, static_cast<size_t>(oldn) * sizeof(T), static_cast<size_t>(n) * sizeof(T)));
}
template <class T>
T* LuaNewVector(lua_State* L, int n) {
    return LuaReallocVector<T>(L, static_cast<T*>(nullptr), 0, n);
}
template <class T>
void LuaFreeVector(lua_State* L, T* v, int n) {
    if (v == nullptr && n == 0) return; // nothing was allocated
    LuaRealloc(L, v, static_cast<size_t>(n) * sizeof(T), 0);
}
// Makes room for element number nelems (0-based count in use) when the vector is full.
template <class T>
T* LuaGrowVectorIfFull(lua_State* L, T* v, int nelems, int* size, int limit, const char* msg) {
    if (nelems + 1 > *size) return static_cast<T*>(LuaGrowVector(L, v, size, sizeof(T), limit, msg));
    return v;
}
inline void* LuaAllocBlock(lua_State* L, size_t size) { return LuaRealloc(L, nullptr, 0, size); }
inline void LuaFreeBlock(lua_State* L, void* block, size_t size) { LuaRealloc(L, block, size, 0); }
