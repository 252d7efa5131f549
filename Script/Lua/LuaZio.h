// Buffered chunk input over a lua_Reader (LuaStream) and the growable byte buffer (LuaBuffer)
// used by the lexer, the chunk loader and concatenation.
// Invariant: a stream holds n unread bytes at p; once the reader returns nothing the stream stays
// at its end (-1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Script/Lua/LuaState.h"

constexpr int kLuaEndOfStream = -1;

struct LuaStream {
    size_t n;       // bytes still unread in the current block
    const char* p;  // current position in the block
    lua_Reader reader;
    void* data;     // the reader's data
    lua_State* L;
};

void LuaStreamInit(lua_State* L, LuaStream* z, lua_Reader reader, void* data);
// Calls the reader for the next block; returns its first byte (consumed) or -1.
int LuaStreamFill(LuaStream* z);
// The next byte without consuming it, or -1.
int LuaStreamLookahead(LuaStream* z);
// Copies n bytes; returns the number of bytes that could not be read (0 on success).
size_t LuaStreamRead(LuaStream* z, void* destination, size_t n);
inline int LuaStreamGetChar(LuaStream* z) {
    if (z->n > 0) {
        z->n--;
        return static_cast<unsigned char>(*z->p++);
    }
    return LuaStreamFill(z);
}

inline void LuaBufferInit(lua_State*, LuaBuffer* b) {
    b->buffer = nullptr;
    b->n = 0;
    b->buffsize = 0;
}
inline void LuaBufferReset(LuaBuffer* b) { b->n = 0; }
inline char* LuaBufferData(LuaBuffer* b) { return b->buffer; }
inline size_t LuaBufferLength(const LuaBuffer* b) { return b->n; }
inline size_t LuaBufferSize(const LuaBuffer* b) { return b->buffsize; }
// Resizes the buffer to exactly size bytes (contents kept up to the smaller size).
void LuaBufferResize(lua_State* L, LuaBuffer* b, size_t size);
// Makes the buffer at least n bytes (never below 32) and returns its data.
char* LuaBufferOpen(lua_State* L, LuaBuffer* b, size_t n);
inline void LuaBufferFree(lua_State* L, LuaBuffer* b) { LuaBufferResize(L, b, 0); }
