// Writer of precompiled chunks: the 12-byte header and the main function record, nested
// function records included, in this machine's (little-endian) byte order.
// Invariant: after the first writer call that returns non-zero no further call is made, and that
// value is the result; a nested record whose source equals its parent's writes no source.
#include <bit>
#include <cstring>

#include "Script/Lua/LuaParser.h"

namespace {

class ChunkWriter {
public:
    ChunkWriter(lua_State* L, lua_Writer writer, void* data, bool strip)
        : mL(L), mWriter(writer), mData(data), mStrip(strip) {}

    int Status() const { return mStatus; }

    void Header() {
        char h[kLuaChunkHeaderSize];
        LuaChunkHeader(h);
        Block(h, sizeof(h));
    }

    void Function(const LuaPrototype* f, const LuaString* parentSource) {
        String((f->source == parentSource || mStrip) ? nullptr : f->source);
        Int(f->linedefined);
        Int(f->lastlinedefined);
        Byte(f->nups);
        Byte(f->numparams);
        Byte(f->is_vararg);
        Byte(f->maxstacksize);
        Int(f->sizecode);
        Words(f->code, f->sizecode);
        Constants(f);
        Int(f->sizep);
        for (int i = 0; i < f->sizep; i++) Function(f->p[i], f->source);
        Debug(f);
    }

private:
    lua_State* mL;
    lua_Writer mWriter;
    void* mData;
    bool mStrip;
    int mStatus = 0;

    void Block(const void* p, size_t n) {
        if (mStatus == 0 && n > 0) mStatus = mWriter(mL, p, n, mData);
    }
    void Byte(uint8_t b) { Block(&b, 1); }
    void Word(uint32_t w) {
        uint8_t bytes[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                            static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 24)};
        Block(bytes, 4);
    }
    void Int(int32_t x) { Word(static_cast<uint32_t>(x)); }
    void Number(lua_Number n) { Word(std::bit_cast<uint32_t>(n)); }
    template <class T>
    void Words(const T* v, int n) {
        static_assert(sizeof(T) == 4);
        if constexpr (std::endian::native == std::endian::little) {
            Block(v, static_cast<size_t>(n) * 4); // already in chunk order
        } else {
            for (int i = 0; i < n; i++) Word(static_cast<uint32_t>(v[i]));
        }
    }
    void String(const LuaString* s) {
        if (s == nullptr) {
            Word(0);
            return;
        }
        Word(static_cast<uint32_t>(s->len + 1));
        Block(LuaStringText(s), s->len + 1); // the bytes and their terminating zero
    }

    void Constants(const LuaPrototype* f) {
        Int(f->sizek);
        for (int i = 0; i < f->sizek; i++) {
            const LuaValue* v = &f->k[i];
            Byte(static_cast<uint8_t>(v->Tag()));
            switch (v->Tag()) {
            case LUA_TBOOLEAN: Byte(v->Boolean() != 0); break;
            case LUA_TNUMBER: Number(v->Number()); break;
            case LUA_TSTRING: String(v->String()); break;
            default: break; // nil has no payload; the compiler makes no other constants
            }
        }
    }

    void Debug(const LuaPrototype* f) {
        int lines = mStrip ? 0 : f->sizelineinfo;
        Int(lines);
        Words(f->lineinfo, lines);
        int locals = mStrip ? 0 : f->sizelocvars;
        Int(locals);
        for (int i = 0; i < locals; i++) {
            String(f->locvars[i].varname);
            Int(f->locvars[i].startpc);
            Int(f->locvars[i].endpc);
        }
        int upvalues = mStrip ? 0 : f->sizeupvalues;
        Int(upvalues);
        for (int i = 0; i < upvalues; i++) String(f->upvalues[i]);
    }
};

} // namespace

void LuaChunkHeader(char out[kLuaChunkHeaderSize]) {
    static const char kHeader[kLuaChunkHeaderSize] = {
        '\x1B', 'L', 'u', 'a',
        0x51,   // version 5.1
        0,      // official format
        1,      // little-endian
        4,      // sizeof Int
        4,      // sizeof Size
        4,      // sizeof Instruction
        4,      // sizeof Number
        0,      // numbers are floating point
    };
    std::memcpy(out, kHeader, kLuaChunkHeaderSize);
}

int LuaDump(lua_State* L, const LuaPrototype* f, lua_Writer w, void* data, int strip) {
    ChunkWriter writer(L, w, data, strip != 0);
    writer.Header();
    writer.Function(f, nullptr);
    return writer.Status();
}
