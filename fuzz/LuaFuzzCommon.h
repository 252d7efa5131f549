// Shared pieces of the script fuzz targets: a state whose allocator is capped (so lying sizes end
// in the memory error instead of exhausting the machine), a reader over one byte block, a writer
// into a string, and the dump -> load -> dump round trip every loaded function must survive.
// Invariant: the capped allocator's count equals the bytes it has handed out and not taken back.
#pragma once

#include <cstdlib>
#include <string>

#include "Script/Lua/lua.h"

namespace LuaFuzz {

constexpr size_t kMemoryCap = 64u << 20;

inline void* CappedAlloc(void* ud, void* block, size_t oldSize, size_t size) {
    size_t& inUse = *static_cast<size_t*>(ud);
    if (size == 0) {
        std::free(block);
        inUse -= oldSize;
        return nullptr;
    }
    if (size > oldSize && inUse + (size - oldSize) > kMemoryCap) return nullptr;
    void* p = std::realloc(block, size);
    if (p) inUse = inUse - oldSize + size;
    return p;
}

struct Bytes {
    const char* data;
    size_t size;
};

inline const char* ReadAll(lua_State*, void* ud, size_t* size) {
    auto* b = static_cast<Bytes*>(ud);
    *size = b->size;
    b->size = 0;
    return *size ? b->data : nullptr;
}

inline int Append(lua_State*, const void* p, size_t n, void* ud) {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
    return 0;
}

// One state for the whole run (created on first use).
inline lua_State* State() {
    static size_t inUse = 0;
    static lua_State* L = lua_newstate(CappedAlloc, &inUse);
    return L;
}

// The function on top of the stack dumps, loads back and dumps to the same bytes; traps if not.
inline void CheckRoundTrip(lua_State* L) {
    std::string first;
    if (lua_dump(L, Append, &first) != 0) __builtin_trap();
    lua_settop(L, 0);
    Bytes again{first.data(), first.size()};
    if (lua_load(L, ReadAll, &again, "=fuzz") != 0) __builtin_trap();
    std::string second;
    lua_dump(L, Append, &second);
    if (first != second) __builtin_trap();
}

} // namespace LuaFuzz
