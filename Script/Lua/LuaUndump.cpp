// Loader of precompiled chunks: checks the 12-byte header (either byte order), reads the
// function records and has the verifier check every prototype before it can run.
// Invariant: nothing is allocated for data the stream does not hold: arrays grow as their
// entries arrive (bounded by about twice the bytes read), so a truncated or lying chunk fails
// with "unexpected end" instead of allocating what its counts claim. Every prototype under
// construction is anchored on the thread's stack and every slot is initialised before it grows.
#include <algorithm>
#include <cstring>

#include "Script/Lua/LuaDo.h"
#include "Script/Lua/LuaFunc.h"
#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaMem.h"
#include "Script/Lua/LuaParser.h"
#include "Script/Lua/LuaString.h"

namespace {

// Arrays start at this many entries and double as entries arrive.
constexpr int kFirstChunk = 256;
// No compiled chunk nests functions deeper than the compiler's syntax levels.
constexpr int kMaxNestingDepth = 200;

class ChunkLoader {
public:
    ChunkLoader(lua_State* L, LuaStream* z, LuaBuffer* b, const char* name)
        : mL(L), mZ(z), mBuffer(b), mName(DisplayName(name)) {}

    LuaPrototype* Load() {
        Header();
        return Function(LuaInternString(mL, "=?", 2), 0);
    }

private:
    lua_State* mL;
    LuaStream* mZ;
    LuaBuffer* mBuffer;
    const char* mName;
    bool mSwap = false;

    static const char* DisplayName(const char* name) {
        if (*name == '@' || *name == '=') return name + 1;
        if (*name == '\x1B') return "binary string";
        return name;
    }

    [[noreturn]] void Error(const char* why) {
        LuaPushFormat(mL, "%s: %s in precompiled chunk", mName, why);
        LuaThrow(mL, LUA_ERRSYNTAX);
    }

    void Block(void* p, size_t n) {
        if (LuaStreamRead(mZ, p, n) != 0) Error("unexpected end");
    }

    // Reads n elements of `size` bytes, reversing each element for a chunk of the other order.
    void Vector(void* p, size_t n, size_t size) {
        Block(p, n * size);
        if (!mSwap) return;
        auto* bytes = static_cast<unsigned char*>(p);
        switch (size) {
        case 1:
            break;
        case 2:
        case 4:
        case 8:
            for (size_t i = 0; i < n; i++) std::reverse(bytes + i * size, bytes + (i + 1) * size);
            break;
        default:
            Error("bad size");
        }
    }

    uint8_t Byte() {
        uint8_t b;
        Block(&b, 1);
        return b;
    }
    int32_t Int() {
        int32_t x;
        Vector(&x, 1, sizeof(x));
        if (x < 0) Error("bad integer");
        return x;
    }
    uint32_t Size() {
        uint32_t x;
        Vector(&x, 1, sizeof(x));
        return x;
    }
    lua_Number Number() {
        lua_Number x;
        Vector(&x, 1, sizeof(x));
        return x;
    }

    LuaString* String() {
        uint32_t size = Size();
        if (size == 0) return nullptr;
        // Read in pieces so the buffer never outgrows the bytes actually present.
        size_t done = 0;
        while (done < size) {
            size_t want = std::min<size_t>(size - done, std::max<size_t>(done, 4096));
            char* data = LuaBufferOpen(mL, mBuffer, done + want);
            Block(data + done, want);
            done += want;
        }
        return LuaInternString(mL, LuaBufferData(mBuffer), size - 1);
    }

    // Checks the element count of a vector against the largest block, as every allocation does.
    template <class T>
    void CheckCount(int n) {
        if (static_cast<size_t>(n) + 1 > kLuaMaxSizeT / sizeof(T)) LuaTooBig(mL);
    }

    // Grows *v (holding *size slots) to cover at least `needed` of n entries, initialising the
    // new slots with `empty` before the size field counts them.
    template <class T>
    void Reserve(T** v, int* size, int needed, int n, const T& empty) {
        if (needed <= *size) return;
        int grown = (*size == 0) ? std::min(n, kFirstChunk)
                                 : static_cast<int>(std::min<int64_t>(n, int64_t{*size} * 2));
        *v = LuaReallocVector<T>(mL, *v, *size, grown);
        for (int i = *size; i < grown; i++) (*v)[i] = empty;
        *size = grown;
    }

    // Instructions and line numbers: blocks of 4-byte words.
    template <class T>
    void Words(T** v, int* size) {
        int n = Int();
        CheckCount<T>(n);
        int done = 0;
        while (done < n) {
            Reserve(v, size, done + 1, n, T{});
            int take = *size - done;
            Vector(*v + done, static_cast<size_t>(take), sizeof(T));
            done += take;
        }
    }

    void Constants(LuaPrototype* f) {
        int n = Int();
        CheckCount<LuaValue>(n);
        LuaValue nil{kLuaNilBits};
        for (int i = 0; i < n; i++) {
            Reserve(&f->k, &f->sizek, i + 1, n, nil);
            LuaValue* o = &f->k[i];
            int tag = Byte();
            switch (tag) {
            case LUA_TNIL:
                o->SetNil();
                break;
            case LUA_TBOOLEAN:
                // Kept as read: a byte of 2 is true but not raw-equal to the true of a comparison.
                o->SetBooleanPayload(static_cast<signed char>(Byte()));
                break;
            case LUA_TNUMBER:
                o->SetNumber(Number());
                break;
            case LUA_TSTRING: {
                LuaString* s = String();
                if (s == nullptr) Error("bad constant"); // a string constant needs a string
                o->SetString(s);
                LuaBarrierValue(mL, f, o);
                break;
            }
            default:
                Error("bad constant");
            }
        }
    }

    void Nested(LuaPrototype* f, int depth) {
        int n = Int();
        CheckCount<LuaPrototype*>(n);
        for (int i = 0; i < n; i++) {
            Reserve<LuaPrototype*>(&f->p, &f->sizep, i + 1, n, nullptr);
            LuaPrototype* child = Function(f->source, depth + 1);
            f->p[i] = child;
            LuaBarrierObject(mL, f, child);
        }
    }

    void Debug(LuaPrototype* f) {
        Words(&f->lineinfo, &f->sizelineinfo);
        int n = Int();
        CheckCount<LuaLocalVar>(n);
        LuaLocalVar none{nullptr, 0, 0};
        for (int i = 0; i < n; i++) {
            Reserve(&f->locvars, &f->sizelocvars, i + 1, n, none);
            LuaString* name = String();
            f->locvars[i].varname = name;
            if (name) LuaBarrierObject(mL, f, name);
            f->locvars[i].startpc = Int();
            f->locvars[i].endpc = Int();
        }
        n = Int();
        CheckCount<LuaString*>(n);
        for (int i = 0; i < n; i++) {
            Reserve<LuaString*>(&f->upvalues, &f->sizeupvalues, i + 1, n, nullptr);
            LuaString* name = String();
            f->upvalues[i] = name;
            if (name) LuaBarrierObject(mL, f, name);
        }
    }

    LuaPrototype* Function(LuaString* parentSource, int depth) {
        if (depth > kMaxNestingDepth) Error("bad code");
        LuaPrototype* f = LuaNewPrototype(mL);
        LuaEnsureStack(mL, 1);
        (mL->top++)->SetPrototype(f); // anchored while incomplete
        LuaString* source = String();
        f->source = source ? source : parentSource;
        if (f->source) LuaBarrierObject(mL, f, f->source);
        f->linedefined = Int();
        f->lastlinedefined = Int();
        f->nups = Byte();
        f->numparams = Byte();
        f->is_vararg = Byte();
        f->maxstacksize = Byte();
        Words(&f->code, &f->sizecode);
        Constants(f);
        Nested(f, depth);
        Debug(f);
        if (!LuaCheckCode(f)) Error("bad code");
        LuaPrepareCode(mL, f);
        mL->top--;
        return f;
    }

    void Header() {
        char expected[kLuaChunkHeaderSize];
        char read[kLuaChunkHeaderSize];
        LuaChunkHeader(expected);
        Block(read, sizeof(read));
        mSwap = read[6] != expected[6]; // any other byte order value means "reversed"
        read[6] = expected[6];
        if (std::memcmp(expected, read, sizeof(read)) != 0) Error("bad header");
    }
};

} // namespace

LuaPrototype* LuaUndump(lua_State* L, LuaStream* z, LuaBuffer* buff, const char* name) {
    ChunkLoader loader(L, z, buff, name);
    return loader.Load();
}
