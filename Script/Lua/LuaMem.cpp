// Memory helpers over the state's allocator (see LuaMem.h).
// Invariant: the byte count changes only after the allocator succeeded, so a failed call leaves
// it as it was; freeing never raises.
#include "Script/Lua/LuaMem.h"

#include "Script/Lua/LuaDebug.h"
#include "Script/Lua/LuaDo.h"
#include "Script/Lua/LuaState.h"

void LuaAllocationFailed(lua_State* L) { LuaThrow(L, LUA_ERRMEM); }

void LuaTooBig(lua_State* L) { LuaRunError(L, "memory allocation error: block too big"); }

void* LuaGrowVector(lua_State* L, void* block, int* size, size_t elementSize, int limit, const char* msg) {
    int newsize;
    if (*size >= limit / 2) {
        if (*size >= limit) LuaRunError(L, "%s", msg);
        newsize = limit;
    } else {
        newsize = *size * 2;
        if (newsize < 4) newsize = 4;
    }
    if (static_cast<size_t>(newsize) + 1 > kLuaMaxSizeT / elementSize) LuaTooBig(L);
    void* newblock = LuaRealloc(L, block, static_cast<size_t>(*size) * elementSize,
                                static_cast<size_t>(newsize) * elementSize);
    *size = newsize;
    return newblock;
}
