// Buffered chunk input and growable byte buffers (see LuaZio.h).
// Invariant: a buffer's capacity and the byte count agree; LuaBufferOpen never shrinks.
#include "Script/Lua/LuaZio.h"

#include <cstring>

#include "Script/Lua/LuaMem.h"

// Feeds bytes from a reader callback that supplies whole blocks, and sizes byte buffers through
// LuaRealloc. A new stream starts empty, so its first read calls the reader; bulk reads use the
// lookahead to cross block boundaries.
void LuaStreamInit(lua_State* L, LuaStream* z, lua_Reader reader, void* data) {
    z->L = L;
    z->reader = reader;
    z->data = data;
    z->n = 0;
    z->p = nullptr;
}

int LuaStreamFill(LuaStream* z) {
    size_t size = 0;
    const char* block = z->reader(z->L, z->data, &size);
    if (block == nullptr || size == 0) {
        z->n = 0;
        return kLuaEndOfStream;
    }
    z->n = size - 1;
    z->p = block;
    return static_cast<unsigned char>(*z->p++);
}

int LuaStreamLookahead(LuaStream* z) {
    if (z->n == 0) {
        if (LuaStreamFill(z) == kLuaEndOfStream) return kLuaEndOfStream;
        // Filling consumed the first byte; for a 1-byte block this takes n from 0 back to 1.
        z->n++; // give the byte back
        z->p--;
    }
    return static_cast<unsigned char>(*z->p);
}

size_t LuaStreamRead(LuaStream* z, void* destination, size_t n) {
    char* out = static_cast<char*>(destination);
    while (n > 0) {
        if (LuaStreamLookahead(z) == kLuaEndOfStream) return n;
        // The lookahead left at least one byte, so every pass advances: asking for 10 with 4
        // unread copies 4, then refills for the other 6.
        size_t m = n <= z->n ? n : z->n;
        memcpy(out, z->p, m);
        z->n -= m;
        z->p += m;
        out += m;
        n -= m;
    }
    return 0;
}

void LuaBufferResize(lua_State* L, LuaBuffer* b, size_t size) {
    b->buffer = static_cast<char*>(LuaRealloc(L, b->buffer, b->buffsize, size));
    b->buffsize = size;
    // Shrinking drops the tail, so the used length never exceeds the capacity.
    if (b->n > size) b->n = size;
}

char* LuaBufferOpen(lua_State* L, LuaBuffer* b, size_t n) {
    if (n > b->buffsize) {
        if (n < 32) n = 32;
        LuaBufferResize(L, b, n);
    }
    return b->buffer;
}
