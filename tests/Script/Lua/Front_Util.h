// Test helpers for the script compiler front end: a state with a plain allocator, compiling text
// through lua_load, a disassembler that prints instructions in the listing style of the stock
// "luac -l" (operand by operand, constants as -1-index), and a builder of precompiled chunks
// field by field (either byte order) for loader and verifier tests.
// Invariant: the helpers never reach into the compiler's own data beyond reading prototypes.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Script/Lua/LuaObject.h"
#include "Script/Lua/LuaOpcodes.h"
#include "Script/Lua/LuaState.h"
#include "Script/Lua/lua.h"

namespace FrontTest {

inline void* PlainAlloc(void*, void* block, size_t, size_t size) {
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

// Owns one interpreter state for a test.
class ScriptState {
public:
    ScriptState() : mL(lua_newstate(PlainAlloc, nullptr)) {}
    ~ScriptState() {
        if (mL) lua_close(mL);
    }
    ScriptState(const ScriptState&) = delete;
    ScriptState& operator=(const ScriptState&) = delete;
    lua_State* L() const { return mL; }

private:
    lua_State* mL;
};

struct ByteSource {
    const char* data;
    size_t size;
    size_t piece; // bytes handed out per reader call (0 = all at once)
};

inline const char* ReadBytes(lua_State*, void* ud, size_t* size) {
    auto* src = static_cast<ByteSource*>(ud);
    if (src->size == 0) {
        *size = 0;
        return nullptr;
    }
    size_t n = (src->piece == 0 || src->piece > src->size) ? src->size : src->piece;
    const char* p = src->data;
    src->data += n;
    src->size -= n;
    *size = n;
    return p;
}

// A lua_Writer that appends to a std::string.
inline int AppendWriter(lua_State*, const void* p, size_t n, void* ud) {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
    return 0;
}

struct LoadResult {
    int status = -1;
    std::string error;             // the message when status is not 0
    LuaPrototype* proto = nullptr; // the main function; its closure stays on the stack
};

// Loads text or a precompiled chunk; on success the function is left on the stack.
inline LoadResult Load(lua_State* L, const std::string& bytes, const char* name = "=test",
                       size_t piece = 0) {
    ByteSource src{bytes.data(), bytes.size(), piece};
    LoadResult r;
    r.status = lua_load(L, ReadBytes, &src, name);
    if (r.status != 0) {
        const char* msg = lua_tostring(L, -1);
        r.error = msg ? msg : "";
        lua_pop(L, 1);
    } else {
        r.proto = LuaAsScript(L->top[-1].Closure())->p;
    }
    return r;
}

// One instruction in the "luac -l" operand style.
inline std::string Instruction(LuaInstruction i) {
    int op = LuaGetOp(i);
    if (!LuaIsValidOp(op)) return "?" + std::to_string(op);
    std::string s = kLuaOpNames[op];
    auto rk = [](int x) { return LuaIsK(x) ? -1 - LuaIndexK(x) : x; };
    switch (LuaOpModeFormat(op)) {
    case iABC:
        s += " " + std::to_string(LuaGetA(i));
        if (LuaOpModeB(op) != OpArgN) s += " " + std::to_string(rk(LuaGetB(i)));
        if (LuaOpModeC(op) != OpArgN) s += " " + std::to_string(rk(LuaGetC(i)));
        break;
    case iABx:
        s += " " + std::to_string(LuaGetA(i)) + " " +
             std::to_string(LuaOpModeB(op) == OpArgK ? -1 - LuaGetBx(i) : LuaGetBx(i));
        break;
    case iAsBx:
        if (op != OP_JMP) s += " " + std::to_string(LuaGetA(i)) + " ";
        else s += " ";
        s += std::to_string(LuaGetSBx(i));
        break;
    }
    return s;
}

inline std::vector<std::string> Listing(const LuaPrototype* f) {
    std::vector<std::string> out;
    for (int pc = 0; pc < f->sizecode; pc++) out.push_back(Instruction(f->code[pc]));
    return out;
}

// Every function of a chunk, main first, then nested ones depth first (the "luac -l" order).
inline void AllListings(const LuaPrototype* f, std::vector<std::vector<std::string>>* out) {
    out->push_back(Listing(f));
    for (int i = 0; i < f->sizep; i++) AllListings(f->p[i], out);
}

// ---- building precompiled chunks ------------------------------------------------------------

struct ConstSpec {
    // tag: 0 nil, 1 boolean, 3 number, 4 string, or anything for bad-tag tests
    ConstSpec(int tag_, float number_ = 0, int boolean_ = 0, std::string text_ = "")
        : tag(tag_), number(number_), boolean(boolean_), text(std::move(text_)) {}
    int tag;
    float number;
    int boolean;
    std::string text;
    bool absentString = false;
};

struct LocalSpec {
    std::string name;
    int32_t start, end;
};

struct ProtoSpec {
    std::string source = "=built";
    bool hasSource = true;
    int32_t line = 0, lastLine = 0;
    uint8_t nups = 0, params = 0, vararg = 2, maxStack = 2;
    std::vector<uint32_t> code{LuaCreateABC(OP_RETURN, 0, 1, 0)};
    std::vector<ConstSpec> k;
    std::vector<ProtoSpec> p;
    std::vector<int32_t> lines;
    std::vector<LocalSpec> locals;
    std::vector<std::string> upvalueNames;
    int32_t codeCountOverride = 0; // non-zero: written instead of code.size()
};

class ChunkBuilder {
public:
    explicit ChunkBuilder(bool bigEndian = false) : mBig(bigEndian) {}

    std::string Build(const ProtoSpec& f) {
        mOut.clear();
        const unsigned char header[12] = {0x1B, 'L', 'u', 'a', 0x51, 0, 1, 4, 4, 4, 4, 0};
        mOut.append(reinterpret_cast<const char*>(header), 12);
        if (mBig) mOut[6] = 0;
        Function(f);
        return mOut;
    }

    void Word(uint32_t w) {
        for (int i = 0; i < 4; i++) {
            int shift = mBig ? 24 - 8 * i : 8 * i;
            mOut.push_back(static_cast<char>((w >> shift) & 0xFF));
        }
    }
    void Byte(uint8_t b) { mOut.push_back(static_cast<char>(b)); }
    void String(const std::string& s, bool present = true) {
        if (!present) {
            Word(0);
            return;
        }
        Word(static_cast<uint32_t>(s.size() + 1));
        mOut.append(s);
        mOut.push_back('\0');
    }

private:
    bool mBig;
    std::string mOut;

    void Function(const ProtoSpec& f) {
        String(f.source, f.hasSource);
        Word(static_cast<uint32_t>(f.line));
        Word(static_cast<uint32_t>(f.lastLine));
        Byte(f.nups);
        Byte(f.params);
        Byte(f.vararg);
        Byte(f.maxStack);
        Word(f.codeCountOverride ? static_cast<uint32_t>(f.codeCountOverride)
                                 : static_cast<uint32_t>(f.code.size()));
        for (uint32_t w : f.code) Word(w);
        Word(static_cast<uint32_t>(f.k.size()));
        for (const ConstSpec& c : f.k) {
            Byte(static_cast<uint8_t>(c.tag));
            if (c.tag == 1) Byte(static_cast<uint8_t>(c.boolean));
            if (c.tag == 3) {
                uint32_t bits;
                std::memcpy(&bits, &c.number, 4);
                Word(bits);
            }
            if (c.tag == 4) String(c.text, !c.absentString);
        }
        Word(static_cast<uint32_t>(f.p.size()));
        for (const ProtoSpec& child : f.p) Function(child);
        Word(static_cast<uint32_t>(f.lines.size()));
        for (int32_t l : f.lines) Word(static_cast<uint32_t>(l));
        Word(static_cast<uint32_t>(f.locals.size()));
        for (const LocalSpec& l : f.locals) {
            String(l.name);
            Word(static_cast<uint32_t>(l.start));
            Word(static_cast<uint32_t>(l.end));
        }
        Word(static_cast<uint32_t>(f.upvalueNames.size()));
        for (const std::string& n : f.upvalueNames) String(n);
    }
};

} // namespace FrontTest
