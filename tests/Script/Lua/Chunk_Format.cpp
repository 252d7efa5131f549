// Precompiled chunks: the header, dump -> load round trips, the other byte order, stripping,
// writer failures, and every loader failure ("unexpected end", "bad header", "bad integer",
// "bad constant", "bad code") with the chunk name in front.
#include <gtest/gtest.h>

#include <algorithm>

#include "Script/Lua/LuaParser.h"
#include "tests/Script/Lua/Front_Util.h"

using FrontTest::ChunkBuilder;
using FrontTest::ConstSpec;
using FrontTest::Load;
using FrontTest::ProtoSpec;
using FrontTest::ScriptState;

namespace {

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failed dump
// the caller still gets whatever bytes the writer had collected.
std::string Dump(lua_State* L, const LuaPrototype* f, bool strip = false) {
    std::string out;
    EXPECT_EQ(LuaDump(L, f, FrontTest::AppendWriter, &out, strip ? 1 : 0), 0);
    return out;
}

// Structural equality of two prototypes loaded in one state (strings are interned, so equal
// strings are the same object).
void ExpectSamePrototype(const LuaPrototype* a, const LuaPrototype* b, bool withDebug = true) {
    // The sizes are asserted before the arrays are touched: std::equal takes its length from a
    // alone and would read past a shorter b. A failed ASSERT leaves just this call, so in a nested
    // prototype the outer comparison still goes on.
    ASSERT_EQ(a->sizecode, b->sizecode);
    EXPECT_TRUE(std::equal(a->code, a->code + a->sizecode, b->code));
    ASSERT_EQ(a->sizek, b->sizek);
    for (int i = 0; i < a->sizek; i++) {
        EXPECT_EQ(a->k[i].Tag(), b->k[i].Tag()) << i;
        EXPECT_TRUE(LuaRawEqual(&a->k[i], &b->k[i])) << i;
    }
    EXPECT_EQ(a->linedefined, b->linedefined);
    EXPECT_EQ(a->lastlinedefined, b->lastlinedefined);
    EXPECT_EQ(a->nups, b->nups);
    EXPECT_EQ(a->numparams, b->numparams);
    EXPECT_EQ(a->is_vararg, b->is_vararg);
    EXPECT_EQ(a->maxstacksize, b->maxstacksize);
    // Pass false for a stripped chunk, which keeps its code and constants but loses source, lines,
    // local names and upvalue names.
    if (withDebug) {
        EXPECT_EQ(a->source, b->source);
        ASSERT_EQ(a->sizelineinfo, b->sizelineinfo);
        EXPECT_TRUE(std::equal(a->lineinfo, a->lineinfo + a->sizelineinfo, b->lineinfo));
        ASSERT_EQ(a->sizelocvars, b->sizelocvars);
        for (int i = 0; i < a->sizelocvars; i++) {
            EXPECT_EQ(a->locvars[i].varname, b->locvars[i].varname);
            EXPECT_EQ(a->locvars[i].startpc, b->locvars[i].startpc);
            EXPECT_EQ(a->locvars[i].endpc, b->locvars[i].endpc);
        }
        ASSERT_EQ(a->sizeupvalues, b->sizeupvalues);
        for (int i = 0; i < a->sizeupvalues; i++) EXPECT_EQ(a->upvalues[i], b->upvalues[i]);
    }
    ASSERT_EQ(a->sizep, b->sizep);
    // Nested functions are compared pairwise in order, with the same debug choice at every depth.
    for (int i = 0; i < a->sizep; i++) ExpectSamePrototype(a->p[i], b->p[i], withDebug);
}

// Rewrites a little-endian chunk with every multi-byte field most significant byte first.
class ChunkSwapper {
public:
    explicit ChunkSwapper(const std::string& in) : mIn(in) {}
    std::string Run() {
        // The 12 header bytes are single-byte fields, so they are copied as they stand. Byte 6 is
        // the byte-order mark: 1 in the little-endian input, 0 here to announce the reversed body.
        mOut = mIn.substr(0, 12);
        mOut[6] = 0;
        mPos = 12;
        Function();
        return mOut;
    }

private:
    // A reference, so the input string must outlive Run(). Building the swapper and calling Run()
    // in one expression keeps even a temporary alive long enough.
    const std::string& mIn;
    std::string mOut;
    size_t mPos = 0;

    // Returns the decoded value as well as writing the reversed bytes, because the counts read
    // here drive the loops in Function(). For example 03 00 00 00 is written as 00 00 00 03 and
    // returns 3. Reads are not checked against the end, so the input has to be a complete chunk.
    uint32_t Word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; i++) w |= static_cast<uint32_t>(static_cast<unsigned char>(mIn[mPos + i])) << (8 * i);
        for (int i = 3; i >= 0; i--) mOut.push_back(mIn[mPos + i]);
        mPos += 4;
        return w;
    }
    uint8_t Byte() {
        mOut.push_back(mIn[mPos]);
        return static_cast<uint8_t>(mIn[mPos++]);
    }
    // Just the length is reversed; the text is a run of single bytes and keeps its order. A length
    // of 0 copies no text.
    void String() {
        uint32_t n = Word();
        mOut.append(mIn, mPos, n);
        mPos += n;
    }
    // Follows the chunk's field order exactly: source, two line numbers, four single bytes, code,
    // constants, nested functions, line info, local variables, upvalue names. Nothing marks the
    // fields in the data, so one skipped or extra read would misplace everything after it. Each
    // loop reads its count once, in the initializer.
    void Function() {
        String();
        Word();
        Word();
        for (int i = 0; i < 4; i++) Byte();
        for (uint32_t n = Word(); n > 0; n--) Word();
        for (uint32_t n = Word(); n > 0; n--) {
            // The tag decides the payload: a boolean has one byte, a number is a 4-byte float and
            // can be swapped as a word, a string has a length and text. Nil has none and falls to
            // the default.
            switch (Byte()) {
            case 1: Byte(); break;
            case 3: Word(); break;
            case 4: String(); break;
            default: break;
            }
        }
        for (uint32_t n = Word(); n > 0; n--) Function();
        for (uint32_t n = Word(); n > 0; n--) Word();
        for (uint32_t n = Word(); n > 0; n--) {
            String();
            Word();
            Word();
        }
        for (uint32_t n = Word(); n > 0; n--) String();
    }
};

// Gives the dump something in many sections: number and string constants, locals, upvalues taken
// from two different levels, varargs, and functions nested three deep counting the main one.
const char* const kProgram =
    "local a, b = 1.5, 'two'\n"
    "local t = {x = true, false, nil, [3] = 'three'}\n"
    "local function f(p, q, ...)\n"
    "  local s = 0\n"
    "  for i = 1, p do s = s + i end\n"
    "  return function(...) return s, a, ... end\n"
    "end\n"
    "g = function(...) return select('#', ...) end\n"
    "return f(3, 4)\n";

TEST(ChunkFormat, HeaderBytes) {
    char h[kLuaChunkHeaderSize];
    LuaChunkHeader(h);
    const unsigned char expected[12] = {0x1B, 0x4C, 0x75, 0x61, 0x51, 0x00, 0x01, 0x04, 0x04, 0x04, 0x04, 0x00};
    EXPECT_EQ(std::memcmp(h, expected, 12), 0);
}

TEST(ChunkFormat, DumpThenLoadGivesTheSamePrototypes) {
    ScriptState s;
    auto source = Load(s.L(), kProgram, "@program.lua");
    ASSERT_EQ(source.status, 0) << source.error;
    std::string chunk = Dump(s.L(), source.proto);
    // The explicit length is needed because the literal contains zero bytes; without it the string
    // would end after the fifth byte.
    EXPECT_EQ(chunk.substr(0, 12), std::string("\x1BLua\x51\x00\x01\x04\x04\x04\x04\x00", 12));
    // Loaded under another name on purpose, so the source checked below can only have come from
    // the chunk.
    auto loaded = Load(s.L(), chunk, "=chunk");
    ASSERT_EQ(loaded.status, 0) << loaded.error;
    ExpectSamePrototype(source.proto, loaded.proto);
    EXPECT_STREQ(LuaStringText(loaded.proto->source), "@program.lua");
    // Dumping the loaded prototype gives the same bytes again.
    EXPECT_EQ(Dump(s.L(), loaded.proto), chunk);
    // A reader that hands out one byte at a time sees the same chunk.
    auto bytewise = Load(s.L(), chunk, "=chunk", 1);
    // With one byte per read, every 4-byte field is split over several reader calls, so this
    // covers refills in the middle of a field.
    ASSERT_EQ(bytewise.status, 0) << bytewise.error;
    ExpectSamePrototype(source.proto, bytewise.proto);
}

TEST(ChunkFormat, ApiDumpWritesTheSameChunk) {
    ScriptState s;
    auto source = Load(s.L(), kProgram, "@program.lua");
    ASSERT_EQ(source.status, 0) << source.error;
    std::string viaApi;
    // lua_dump takes the function on top of the stack, which is the closure Load left there.
    // Nothing may be pushed between the two calls.
    EXPECT_EQ(lua_dump(s.L(), FrontTest::AppendWriter, &viaApi), 0);
    EXPECT_EQ(viaApi, Dump(s.L(), source.proto));
}

TEST(ChunkFormat, OtherByteOrderLoadsToTheSamePrototype) {
    ScriptState s;
    auto source = Load(s.L(), kProgram, "@program.lua");
    ASSERT_EQ(source.status, 0) << source.error;
    std::string little = Dump(s.L(), source.proto);
    std::string big = ChunkSwapper(little).Run();
    ASSERT_EQ(big.size(), little.size());
    EXPECT_NE(big, little);
    auto loaded = Load(s.L(), big, "=big");
    ASSERT_EQ(loaded.status, 0) << loaded.error;
    ExpectSamePrototype(source.proto, loaded.proto);
    // Any byte-order value other than 1 means reversed.
    big[6] = 7;
    EXPECT_EQ(Load(s.L(), big, "=big").status, 0);
}

TEST(ChunkFormat, BuiltChunkInBothOrders) {
    ProtoSpec spec;
    spec.maxStack = 3;
    spec.k = {ConstSpec{3, 2.5f}, ConstSpec{4, 0, 0, "hello"}, ConstSpec{1, 0, 1}, ConstSpec{0}};
    // RETURN with B = 3 returns B - 1 = 2 values, R0 and R1. The code has to end in a return or
    // the loader refuses it.
    spec.code = {LuaCreateABx(OP_LOADK, 0, 0), LuaCreateABx(OP_LOADK, 1, 1),
                 LuaCreateABC(OP_RETURN, 0, 3, 0)};
    spec.lines = {1, 2, 3};
    spec.locals = {{"x", 1, 3}};
    ScriptState s;
    auto le = Load(s.L(), ChunkBuilder(false).Build(spec), "=le");
    auto be = Load(s.L(), ChunkBuilder(true).Build(spec), "=be");
    ASSERT_EQ(le.status, 0) << le.error;
    ASSERT_EQ(be.status, 0) << be.error;
    ExpectSamePrototype(le.proto, be.proto);
    // The two loads could agree and both be wrong, so a float, a line and a local's range are also
    // checked against the spec.
    EXPECT_EQ(be.proto->k[0].Number(), 2.5f);
    EXPECT_EQ(be.proto->lineinfo[2], 3);
    EXPECT_EQ(be.proto->locvars[0].endpc, 3);
}

TEST(ChunkFormat, StripDropsDebugInformation) {
    ScriptState s;
    auto source = Load(s.L(), kProgram, "@program.lua");
    ASSERT_EQ(source.status, 0) << source.error;
    std::string stripped = Dump(s.L(), source.proto, true);
    EXPECT_LT(stripped.size(), Dump(s.L(), source.proto).size());
    auto loaded = Load(s.L(), stripped, "=stripped");
    ASSERT_EQ(loaded.status, 0) << loaded.error;
    ExpectSamePrototype(source.proto, loaded.proto, false);
    EXPECT_EQ(loaded.proto->sizelineinfo, 0);
    EXPECT_EQ(loaded.proto->sizelocvars, 0);
    EXPECT_STREQ(LuaStringText(loaded.proto->source), "=?"); // no source: the loader's default
}

TEST(ChunkFormat, WriterFailureStopsTheDump) {
    ScriptState s;
    auto source = Load(s.L(), kProgram);
    ASSERT_EQ(source.status, 0);
    struct Counter {
        int calls = 0;
    } counter;
    // Captures nothing, so it converts to a plain function pointer; the call count therefore
    // travels through ud.
    auto failing = [](lua_State*, const void*, size_t, void* ud) -> int {
        auto* c = static_cast<Counter*>(ud);
        return ++c->calls == 3 ? 7 : 0;
    };
    // The writer's own code, 7, must come back unchanged, and a count of exactly 3 shows that no
    // call followed the failing one.
    EXPECT_EQ(LuaDump(s.L(), source.proto, failing, &counter, 0), 7);
    EXPECT_EQ(counter.calls, 3);
}

TEST(ChunkFormat, EveryTruncationFailsWithUnexpectedEnd) {
    ScriptState s;
    auto source = Load(s.L(), kProgram);
    ASSERT_EQ(source.status, 0);
    std::string chunk = Dump(s.L(), source.proto);
    // Starts at 1 because an empty input has no signature byte and would be compiled as an empty
    // source text, without error.
    for (size_t n = 1; n < chunk.size(); n++) {
        auto r = Load(s.L(), chunk.substr(0, n), "@cut.luac");
        ASSERT_EQ(r.status, LUA_ERRSYNTAX) << n;
        ASSERT_EQ(r.error, "cut.luac: unexpected end in precompiled chunk") << n;
    }
    EXPECT_EQ(lua_gettop(s.L()), 1); // only the source closure: failed loads leave nothing
}

TEST(ChunkFormat, LoaderFailures) {
    struct Case {
        const char* what;
        std::string chunk;
        const char* message;
    };
    std::vector<Case> cases;
    ProtoSpec good;
    // Each case below alters a fresh copy of a valid chunk or spec, so the expected message can be
    // traced to a single defect.
    std::string base = ChunkBuilder().Build(good);
    {
        std::string c = base;
        c[10] = 8; // 8-byte numbers: a double-precision interpreter's chunk
        cases.push_back({"8-byte numbers", c, "x: bad header in precompiled chunk"});
        c = base;
        c[4] = 0x52;
        cases.push_back({"version", c, "x: bad header in precompiled chunk"});
        c = base;
        c[11] = 1;
        cases.push_back({"integral numbers", c, "x: bad header in precompiled chunk"});
    }
    {
        ProtoSpec p = good;
        // Tag 2 is a real Lua type, light userdata, but not one a constant may have; tag 9 lies
        // above the last type a script can see.
        p.k = {ConstSpec{2}};
        cases.push_back({"tag 2", ChunkBuilder().Build(p), "x: bad constant in precompiled chunk"});
        p.k = {ConstSpec{9}};
        cases.push_back({"tag 9", ChunkBuilder().Build(p), "x: bad constant in precompiled chunk"});
        ConstSpec absent{4};
        // A missing string is accepted as a function's source, as AbsentSourceAndOddBooleans
        // shows, but not as a constant.
        absent.absentString = true;
        p.k = {absent};
        cases.push_back({"absent string", ChunkBuilder().Build(p), "x: bad constant in precompiled chunk"});
    }
    {
        ProtoSpec p = good;
        // The override changes the written count and not the code itself. The sign is tested
        // before the size: -5 is a bad integer, while the large positive count further down runs
        // out of data.
        p.codeCountOverride = -5;
        cases.push_back({"negative code count", ChunkBuilder().Build(p), "x: bad integer in precompiled chunk"});
        p = good;
        p.line = -1;
        cases.push_back({"negative line", ChunkBuilder().Build(p), "x: bad integer in precompiled chunk"});
        p = good;
        p.locals = {{"v", -2, 1}};
        cases.push_back({"negative local range", ChunkBuilder().Build(p), "x: bad integer in precompiled chunk"});
    }
    {
        ProtoSpec p = good;
        p.code = {LuaCreateABC(OP_MOVE, 0, 1, 0)};
        cases.push_back({"no final return", ChunkBuilder().Build(p), "x: bad code in precompiled chunk"});
        p = good;
        ProtoSpec child;
        // The parent is valid, so the error must come up from the nested function.
        child.code = {LuaCreateABC(OP_LOADNIL, 0, 0, 0)};
        p.p = {child};
        cases.push_back({"bad nested", ChunkBuilder().Build(p), "x: bad code in precompiled chunk"});
    }
    {
        // A count that claims far more data than the chunk holds.
        ProtoSpec p = good;
        p.codeCountOverride = 0x0FFFFFF0;
        cases.push_back({"huge code count", ChunkBuilder().Build(p), "x: unexpected end in precompiled chunk"});
        std::string c = ChunkBuilder().Build(good);
        // Offset 12 is the first word after the header, the length of the source name.
        // Little-endian, these bytes read 0x7FFFFFF0.
        c.replace(12, 4, std::string("\xF0\xFF\xFF\x7F", 4)); // source Size
        cases.push_back({"huge string", c, "x: unexpected end in precompiled chunk"});
    }
    ScriptState s;
    for (const Case& c : cases) {
        auto r = Load(s.L(), c.chunk, "=x");
        EXPECT_EQ(r.status, LUA_ERRSYNTAX) << c.what;
        EXPECT_EQ(r.error, c.message) << c.what;
    }
}

TEST(ChunkFormat, CountBeyondTheLargestBlockIsTooBig) {
    ProtoSpec p;
    // The product is 0x1FFFFFFC0. Cut to 32 bits it would be 0xFFFFFFC0, which is under the limit,
    // so a check on the wrapped product would let it through.
    p.codeCountOverride = 0x7FFFFFF0; // 4-byte words: more than 0xFFFFFFFD bytes
    ScriptState s;
    auto r = Load(s.L(), ChunkBuilder().Build(p), "=x");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.error.find("memory allocation error: block too big"), std::string::npos) << r.error;
}

TEST(ChunkFormat, ChunkNameForms) {
    ScriptState s;
    // Twenty bytes keep the whole header and eight bytes of the body, so the load fails on the
    // missing data and not on the header.
    std::string cut = ChunkBuilder().Build(ProtoSpec{}).substr(0, 20);
    EXPECT_EQ(Load(s.L(), cut, "@dir/file.luac").error, "dir/file.luac: unexpected end in precompiled chunk");
    EXPECT_EQ(Load(s.L(), cut, "=name").error, "name: unexpected end in precompiled chunk");
    EXPECT_EQ(Load(s.L(), cut, "plain").error, "plain: unexpected end in precompiled chunk");
    // A name that starts with the chunk signature is not fit to print, so the message uses a fixed
    // text instead.
    EXPECT_EQ(Load(s.L(), cut, "\x1BLua").error, "binary string: unexpected end in precompiled chunk");
}

TEST(ChunkFormat, AbsentSourceAndOddBooleans) {
    ProtoSpec p;
    p.hasSource = false;
    p.k = {ConstSpec{1, 0, 2}};
    ScriptState s;
    auto r = Load(s.L(), ChunkBuilder().Build(p), "=x");
    ASSERT_EQ(r.status, 0) << r.error;
    // The name given to Load, "=x", serves for error messages and does not replace the missing
    // source.
    EXPECT_STREQ(LuaStringText(r.proto->source), "=?");
    ASSERT_EQ(r.proto->sizek, 1);
    EXPECT_EQ(r.proto->k[0].Tag(), LUA_TBOOLEAN);
    EXPECT_EQ(r.proto->k[0].Boolean(), 2); // kept as read
    EXPECT_FALSE(r.proto->k[0].IsFalse());
    LuaValue t;
    t.SetBoolean(1);
    // Both values count as true, yet raw equality compares the stored numbers, 2 and 1.
    EXPECT_FALSE(LuaRawEqual(&r.proto->k[0], &t));
}

TEST(ChunkFormat, NestedSourcesAreWrittenOnce) {
    ScriptState s;
    auto r = Load(s.L(), "return function() return function() end end", "@nested.lua");
    ASSERT_EQ(r.status, 0);
    std::string chunk = Dump(s.L(), r.proto);
    size_t first = chunk.find("@nested.lua");
    ASSERT_NE(first, std::string::npos);
    // A nested function with its parent's source is dumped without one, so the name occurs once
    // for three functions.
    EXPECT_EQ(chunk.find("@nested.lua", first + 1), std::string::npos);
    auto loaded = Load(s.L(), chunk, "=other");
    ASSERT_EQ(loaded.status, 0);
    // On loading, the nested functions take the source over from their parent, down to the
    // innermost.
    EXPECT_EQ(loaded.proto->p[0]->p[0]->source, loaded.proto->source);
}

} // namespace
