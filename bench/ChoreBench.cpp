// Chore speed.
// - Reading a chore of 40 resources (each with a control animation of three keyframed curves of
//   8 keys, one block, its properties and group weights) and 10 agents from one plain stream, as
//   the cache reads a chore file (the chore's serialiser with everything it reaches), against a
//   decoder written for this one layout that fills plain records with the same content (the
//   version check once, the body in one read, then plain loads with every count bounded).
//   Goal: at most 1.5x the hand decoder.
// - AnimOrChore::SetByName over 10,000 cached names (half animations, half chores), against
//   ObjCacheMgr::RetrieveObject alone on the same names with their types. Goal: at most 1.2x.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Chores/Chore.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/HandParser.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tools/demo-pack/ChoreBody.h"
#include "bench/HeldWorld.h"

using namespace metastream_test;

namespace {

// Writes one chore body by hand, field by field, and times two readers over it, then times two
// ways of finding cached names. ChoreBody builds the bytes through Bytes and Curve; ChoreWorld
// puts them in memory under "bench.chore", the name EngineRead and HandRead both open, so a world
// must be alive before either runs. HandRead knows the layout only by position, so a change to
// ChoreBody needs the matching change there. NameWorld serves the second pair, whose loops walk
// the same name list in the same order.
constexpr int kResources = 40;
constexpr int kAgents = 10;
constexpr int kCurves = 3;
constexpr int kKeys = 8;
const char *const kCurveNames[kCurves] = {"time", "contribution", "additive"};

// --- The stored bytes, laid out by the format's tables ------------------------------------------

struct Bytes {
    // Grows by appending, with numbers unaligned and in the host's byte order. Open hands out
    // offsets and not pointers, because an append can move the string's storage.
    std::string s;
    void U32(uint32_t v) { s.append(reinterpret_cast<const char *>(&v), 4); }
    void U64(uint64_t v) { s.append(reinterpret_cast<const char *>(&v), 8); }
    void U16(uint16_t v) { s.append(reinterpret_cast<const char *>(&v), 2); }
    void F32(float v) { s.append(reinterpret_cast<const char *>(&v), 4); }
    // A 32-bit length and then the characters, without a terminator: "group" takes 4 + 5 = 9
    // bytes.
    void Text(const std::string &t) {
        U32(static_cast<uint32_t>(t.size()));
        s += t;
    }
    // Twelve bytes: the 64-bit hash and a zero word, which the decoder steps over as 8 + 4.
    void Sym(uint64_t h) {
        U64(h);
        U32(0);
    }
    // Starts a sized block by writing a zero word where the size will go and returning its offset.
    // Blocks can nest as long as each offset goes back to its own Close.
    size_t Open() {
        const size_t at = s.size();
        U32(0);
        return at;
    }
    // The size counts its own four bytes, so a block holding one 32-bit number stores 8. The patch
    // is a memcpy because the offset need not be aligned.
    void Close(size_t at) {
        const uint32_t size = static_cast<uint32_t>(s.size() - at);
        std::memcpy(&s[at], &size, 4);
    }
    void BlockText(const std::string &t) {
        const size_t b = Open();
        Text(t);
        Close(b);
    }
    // Comes to 28 bytes: size, version and flags make 12, and the two empty sub-blocks take 8
    // each. SkipProps steps over exactly this shape, so the two must change together.
    void EmptyProps(uint32_t flags) {
        const size_t b = Open();
        U32(1);
        U32(flags);
        const size_t parents = Open();
        U32(0);
        Close(parents);
        const size_t keys = Open();
        U32(0);
        Close(keys);
        Close(b);
    }
};

// Takes 144 bytes for 8 keys: 24 for the nested header, 8 for the two range floats and 8 + 8 * 13
// for the samples. The salt shifts where the values start in their cycle of five, so the three
// curves of one resource differ.
void Curve(Bytes &b, const char *name, int salt) {
    // The declarators run left to right, so outer's size word comes first. Both blocks end at the
    // same byte, which gives sizes of 24 and 20.
    size_t outer = b.Open(), inner = b.Open();
    b.Sym(Symbol(name).mCrc64);
    b.U32(0);
    b.Close(inner);
    b.Close(outer);
    b.F32(0.0f);
    b.F32(1.0f);
    const size_t samples = b.Open();
    b.U32(kKeys);
    for (int k = 0; k < kKeys; ++k) {
        // The last key, k = 7, lies at 1.75, inside the resource's length of 2.
        b.F32(0.25f * static_cast<float>(k));
        b.s += '1';
        b.U32(2);
        // Cycles through 0, 0.25, 0.5, 0.75 and 1, so it stays in the 0 to 1 range written above:
        // k = 3 with salt 4 gives 7 % 5 = 2, hence 0.5.
        b.F32(static_cast<float>((k + salt) % 5) * 0.25f);
    }
    b.Close(samples);
}

std::string ChoreBody() {
    Bytes b;
    b.BlockText("bench.chore");
    b.U32(4);
    b.F32(10.0f);
    // Both counts come well ahead of the elements they describe, so the decoder can test them
    // before it allocates.
    b.U32(kResources);
    b.U32(kAgents);
    b.EmptyProps(0);
    b.BlockText("");
    b.U32(0);
    b.Sym(0);
    const size_t deps = b.Open();
    b.s += '0';
    b.Close(deps);
    for (int r = 0; r < kResources; ++r) {
        b.U32(1);
        b.BlockText("res_" + std::to_string(r) + ".wav");
        b.F32(2.0f);
        b.U32(r);
        b.U32(0);
        b.BlockText("group");
        b.BlockText("");
        // The values block lies inside anim and both end at the same byte, after the list of curve
        // names.
        const size_t anim = b.Open();
        b.U32(4);
        b.U32(0);
        b.Sym(0);
        b.F32(2.0f);
        b.F32(0.0f);
        const size_t values = b.Open();
        b.U32(kCurves);
        b.U32(0);
        // One type group follows: its type hash, then the number of curves as 16 bits. HandRead
        // refuses a group count other than 1, since it can decode only the float curve layout.
        b.U32(1);
        b.U64(Symbol("KeyframedValue<float>").mCrc64);
        b.U16(kCurves);
        b.U16(0);
        for (int c = 0; c < kCurves; ++c)
            Curve(b, kCurveNames[c], r + c);
        // After the curve bodies come two parallel lists in curve order, a flags word and a name
        // hash for each curve, with a 16-bit zero between the lists.
        for (int c = 0; c < kCurves; ++c)
            b.U32(0);
        b.U16(0);
        for (int c = 0; c < kCurves; ++c)
            b.U64(Symbol(kCurveNames[c]).mCrc64);
        b.Close(values);
        b.Close(anim);
        const size_t blocks = b.Open();
        b.U32(1);
        b.F32(0.0f);
        b.F32(2.0f);
        // The looping character sits between the end time and the scale, so a block entry takes 4
        // + 4 + 1 + 4 = 13 bytes.
        b.s += '0';
        b.F32(1.0f);
        b.Close(blocks);
        b.s += "00100100";
        b.EmptyProps(4);
        const size_t map = b.Open();
        b.U32(0);
        b.Close(map);
        b.U32(0);
    }
    for (int a = 0; a < kAgents; ++a) {
        b.BlockText("agent_" + std::to_string(a));
        b.U32(0);
        const size_t indices = b.Open();
        b.U32(4);
        // Agent 0 gets 0 to 3 and agent 9 gets 36 to 39, so the 40 resources are each listed once.
        // The modulo matters only if the counts at the top change.
        for (int i = 0; i < 4; ++i)
            b.U32((a * 4 + i) % kResources);
        b.Close(indices);
        const size_t attachment = b.Open();
        b.s += '0';
        b.BlockText("");
        b.BlockText("");
        for (float v : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f})
            b.F32(v);
        b.s += "10";
        b.Close(attachment);
        const size_t binding = b.Open();
        b.Sym(0);
        b.Sym(0);
        b.Close(binding);
    }
    return b.s;
}

// --- The anchor: the same bytes into plain records ---------------------------------------------

struct HandKey {
    // Padding after the bool makes this 16 bytes in memory against 13 in the stream, so keys are
    // decoded field by field and not copied as one array.
    float time;
    bool interpolate;
    int32_t mode;
    float value;
};
struct HandCurve {
    uint64_t name = 0;
    uint32_t flags = 0;
    float min = 0, max = 0;
    std::vector<HandKey> keys;
};
struct HandBlock {
    // The member order differs from the stream, where looping comes before scale.
    float start, end, scale;
    bool looping;
};
struct HandResource {
    int32_t version, priority, status;
    std::string name, group, handle;
    float length, animLength;
    uint32_t flags;
    std::vector<HandCurve> curves;
    std::vector<HandBlock> blocks;
    // Kept as the stored '0' and '1' characters, not turned into bool values.
    char bools[8];
};
struct HandAgent {
    std::string name, attachTo, attachNode;
    uint32_t flags;
    std::vector<int32_t> indices;
    float attach[7];
    uint64_t actor, agent;
};
struct HandChore {
    std::string name, sceneFile;
    uint32_t flags;
    float length;
    std::vector<HandResource> resources;
    std::vector<HandAgent> agents;
};

// With block set, a size word comes before the length and is skipped unchecked. The string is
// built only when Span yields a pointer, so a failed span gives an empty string here and is caught
// by p.Ok() at the end of HandRead.
std::string HandText(HandParser &p, bool block) {
    if (block)
        p.Span(4);
    const int32_t n = p.Int();
    const uint8_t *at = p.Span(n);
    return at != nullptr ? std::string(reinterpret_cast<const char *>(at), static_cast<size_t>(n)) : std::string();
}

void SkipProps(HandParser &p) {
    p.Span(4 + 4 + 4 + 8); // block, version, flags, empty parent block
    p.Span(4);                 // key block
    // Asking for one byte more than is left cannot succeed. That is how a set with keys marks the
    // parser as failed and makes HandRead return false.
    if (p.Int() != 0)
        p.Span(static_cast<int64_t>(p.Left()) + 1); // only empty sets in this layout
}

// The caller owns chore and body and may pass them in again, so their storage is reused. After a
// false return chore can be partly filled.
bool HandRead(HandChore &chore, std::vector<uint8_t> &body) {
    MetaStream in;
    if (!in.Open("bench.chore", MetaStream::eMetaStream_Read))
        return false;
    MetaClassDescription *desc = GetMetaClassDescription<Chore>();
    // Decoding by position holds for one version of the class only, so the stream's version for
    // Chore must equal the registered one.
    const MetaStream::ClassEntry *entry = in.GetVersionInfo(desc);
    if (entry == nullptr || entry->mVersionCrc != SerializedVersionInfo::Retrieve(desc)->mVersionCrc)
        return false;
    body.resize(in.GetBytesLeft());
    if (in.ReadBytes(body.data(), static_cast<uint32_t>(body.size())) != body.size())
        return false;
    HandParser p(body.data(), body.size());
    chore.name = HandText(p, true);
    p.Take(&chore.flags, 4);
    p.Take(&chore.length, 4);
    const int32_t resources = p.Int(), agents = p.Int();
    if (resources < 0 || agents < 0 || static_cast<uint64_t>(resources + agents) * 40 > p.Left())
        return false;
    SkipProps(p);
    chore.sceneFile = HandText(p, true);
    p.Span(4 + 12);
    p.Span(5);
    // Clearing first gives each resource a fresh record, while the vector keeps its capacity
    // between calls.
    chore.resources.clear();
    chore.resources.resize(static_cast<size_t>(resources));
    for (HandResource &r : chore.resources) {
        r.version = p.Int();
        r.name = HandText(p, true);
        p.Take(&r.length, 4);
        r.priority = p.Int();
        p.Take(&r.flags, 4);
        r.group = HandText(p, true);
        r.handle = HandText(p, true);
        p.Span(4 + 4 + 4 + 12);
        p.Take(&r.animLength, 4);
        p.Span(4 + 4);
        const int32_t count = p.Int();
        p.Int();
        const int32_t groups = p.Int();
        // A stored curve takes more than 20 bytes, so this bound is loose: three curves pass when
        // 60 bytes are left, and a huge count is stopped before the resize.
        if (count < 0 || groups != 1 || static_cast<uint64_t>(count) * 20 > p.Left())
            return false;
        p.Span(8 + 4);
        r.curves.resize(static_cast<size_t>(count));
        for (HandCurve &c : r.curves) {
            p.Span(8);
            p.Take(&c.name, 8);
            p.Span(4);
            p.Take(&c.flags, 4);
            p.Take(&c.min, 4);
            p.Take(&c.max, 4);
            p.Span(4);
            const int32_t keys = p.Int();
            // A key takes exactly 13 bytes, so 8 keys need 104 bytes left. The count is widened to
            // 64 bits before multiplying, so the product cannot wrap.
            if (keys < 0 || static_cast<uint64_t>(keys) * 13 > p.Left())
                return false;
            c.keys.resize(static_cast<size_t>(keys));
            for (HandKey &k : c.keys) {
                uint8_t raw[13] = {}; // zeros when the take fails
                p.Take(raw, 13);
                std::memcpy(&k.time, raw, 4);
                k.interpolate = raw[4] == '1';
                std::memcpy(&k.mode, raw + 5, 4);
                std::memcpy(&k.value, raw + 9, 4);
            }
        }
        // Flags and names are stored once inside each curve and again in these lists, and the
        // later value overwrites the earlier one.
        for (HandCurve &c : r.curves)
            p.Take(&c.flags, 4);
        p.Span(2);
        for (HandCurve &c : r.curves)
            p.Take(&c.name, 8);
        p.Span(4);
        const int32_t blocks = p.Int();
        if (blocks < 0 || static_cast<uint64_t>(blocks) * 13 > p.Left())
            return false;
        r.blocks.resize(static_cast<size_t>(blocks));
        for (HandBlock &b : r.blocks) {
            uint8_t raw[13] = {}; // zeros when the take fails
            p.Take(raw, 13);
            std::memcpy(&b.start, raw, 4);
            std::memcpy(&b.end, raw + 4, 4);
            b.looping = raw[8] == '1';
            std::memcpy(&b.scale, raw + 9, 4);
        }
        p.Take(r.bools, 8);
        SkipProps(p);
        p.Span(4);
        if (p.Int() != 0)
            return false;
        r.status = p.Int();
    }
    // Records from an earlier call are kept here and overwritten, so their index vectors can reuse
    // memory.
    chore.agents.resize(static_cast<size_t>(agents));
    for (HandAgent &a : chore.agents) {
        a.name = HandText(p, true);
        p.Take(&a.flags, 4);
        p.Span(4);
        const int32_t n = p.Int();
        if (n < 0 || static_cast<uint64_t>(n) * 4 > p.Left())
            return false;
        a.indices.resize(static_cast<size_t>(n));
        p.Take(a.indices.data(), static_cast<size_t>(n) * 4);
        p.Span(4 + 1);
        a.attachTo = HandText(p, true);
        a.attachNode = HandText(p, true);
        p.Take(a.attach, sizeof a.attach);
        // Two flag characters end the attachment, and the size word of the next block is passed in
        // the same step. Each symbol is then read as 8 bytes kept and 4 skipped.
        p.Span(2 + 4);
        p.Take(&a.actor, 8);
        p.Span(4);
        p.Take(&a.agent, 8);
        p.Span(4);
    }
    // The single takes and spans are not tested one by one, so this line catches a failure along
    // the way as well as leftover bytes.
    return p.Ok() && p.Left() == 0;
}

// --- The benchmarks ----------------------------------------------------------------------------

struct ChoreWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    MemoryFileSystem fs;
    ObjCacheMgr cache;
    ChoreWorld() {
        InitializeAllMetaClassDescriptions();
        fs.mDirectory.Put("bench.chore", chore_body::WrapBody(ChoreBody()));
    }
};

// Covers the whole life of a Chore: opening the stream, building the object, reading it and
// destroying it on return. The byte and element counts are tested too, so a reader that stops
// early cannot pass as a fast one.
bool EngineRead() {
    MetaStream in;
    if (!in.Open("bench.chore", MetaStream::eMetaStream_Read))
        return false;
    Chore chore;
    const bool ok = PerformMetaSerialize(&chore, &in) == eMetaOpSucceed && in.GetBytesLeft() == 0;
    benchmark::DoNotOptimize(chore.mResources.mpStorage);
    return ok && chore.GetNumResources() == kResources &&
           chore.GetResource(kResources - 1)->mControlAnimation.mValues.GetSize() == kCurves;
}

void BM_ChoreRead40Resources10Agents(benchmark::State &state) {
    ChoreWorld world;
    if (!EngineRead()) {
        state.SkipWithError("the chore does not read");
        return;
    }
    for (auto _ : state)
        if (!EngineRead())
            state.SkipWithError("reading failed");
    SetAnchor(state, "BM_ChoreHandRead40Resources10Agents");
}

void BM_ChoreHandRead40Resources10Agents(benchmark::State &state) {
    ChoreWorld world;
    // The record and the buffer live outside the loop, so the hand decoder reuses their storage,
    // while EngineRead builds a new Chore each time.
    HandChore chore;
    std::vector<uint8_t> body;
    if (!HandRead(chore, body) || chore.resources.size() != kResources || chore.resources[3].curves.size() != kCurves) {
        state.SkipWithError("the hand decoder does not read the chore");
        return;
    }
    for (auto _ : state) {
        if (!HandRead(chore, body))
            state.SkipWithError("reading failed");
        benchmark::DoNotOptimize(chore.resources.data());
    }
}

BENCHMARK(BM_ChoreRead40Resources10Agents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChoreHandRead40Resources10Agents)->Unit(benchmark::kMicrosecond);

constexpr int kNames = 10000;

struct NameWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    ObjCacheMgr cache;
    // Declared after cache, so these handles are destroyed before it.
    std::vector<HandleBase> held;
    std::vector<String> names;
    std::vector<MetaClassDescription *> types;
    NameWorld() {
        InitializeAllMetaClassDescriptions();
        // Even numbers are animations and odd ones chores: clip_0.anm, clip_1.chore. Retrieving
        // each name here and holding its handle means the timed loops look up entries that already
        // exist.
        for (int i = 0; i < kNames; ++i) {
            const bool chore = (i & 1) != 0;
            names.push_back(String(("clip_" + std::to_string(i) + (chore ? ".chore" : ".anm")).c_str()));
            types.push_back(chore ? GetMetaClassDescription<Chore>() : GetMetaClassDescription<Animation>());
            held.push_back(cache.RetrieveObject(names.back(), types.back()));
        }
    }
};

// SetByName is given the name alone, while the anchor is handed the type as well, so the gap
// between them includes finding out which kind a name stands for.
void BM_AnimOrChoreSetByName10k(benchmark::State &state) {
    NameWorld world;
    AnimOrChore value;
    size_t next = 0;
    for (auto _ : state) {
        value.SetByName(world.names[next]);
        benchmark::DoNotOptimize(value.mhAnim.GetHandleObjectInfo());
        // Goes back to 0 after 9999, so the loop can run for more iterations than there are names.
        next = next + 1 == kNames ? 0 : next + 1;
    }
    SetAnchor(state, "BM_RetrieveObjectChoreNames10k");
}

void BM_RetrieveObjectChoreNames10k(benchmark::State &state) {
    NameWorld world;
    HandleBase found;
    size_t next = 0;
    for (auto _ : state) {
        found = world.cache.RetrieveObject(world.names[next], world.types[next]);
        benchmark::DoNotOptimize(found.GetHandleObjectInfo());
        next = next + 1 == kNames ? 0 : next + 1;
    }
}

BENCHMARK(BM_AnimOrChoreSetByName10k);
BENCHMARK(BM_RetrieveObjectChoreNames10k);

} // namespace
