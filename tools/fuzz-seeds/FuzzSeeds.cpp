// fuzz-seeds: writes the seed corpus of every fuzz target (fuzz/corpus/TARGET/), made by the
// engine's own writers: meta streams of every described type in every magic form (the engine's
// writer for its two forms, re-wrapped by the tests' independent generator for the older ones),
// the repository's own test scripts as text and as compiled chunks, archives from the archive
// builder, shader bytecode and DDS/PNG files (GraphicsSeeds.cpp), "imap", "prop" and "rules"
// files and a stream of every registered type (ResourceSeeds.cpp), constant animated values
// (AnimationSeeds.cpp), effect binaries of the demo's effects (EffectSeeds.cpp), "d3dtx" textures
// made on a recording device (TextureSeeds.cpp), "d3dmesh" meshes (MeshSeeds.cpp), actor maps, style
// guides, style-guide maps and line texts (ActingSeeds.cpp), sounds of every kind the sound layer
// decodes (SoundSeeds.cpp), and small hand-made inputs for the name, pattern, io and allocator
// targets.
// The seeds of the Python generators (tools/generators: the compressed tracks, animations, chores,
// phoneme tables and graph dialogs) are written by the build into a folder of its own and copied.
// Usage: fuzz-seeds REPOSITORY_ROOT   (rewrites REPOSITORY_ROOT/fuzz/corpus/TARGET for every target
// it makes seeds for, keeping the regression inputs there: the fuzzers' findings "found-*" and the
// inputs of mended faults "regression-*"; run from the dev tree after changing a writer or a
// target's input layout, then commit the corpus).
// Invariant: the output depends only on the sources (no clock, no randomness but a fixed seed),
// so running it twice gives the same files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Platform/File/PlatformFolder.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"
#include "fuzz/FuzzMetaTypes.h"
#include "tools/ToolFiles.h"
#include "tools/ToolTemporaries.h"
#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

namespace {
std::string gCorpus;
std::set<std::string> gWritten; // the targets whose folder was cleared

// Whether a corpus file is a regression input kept by hand, which no run of the tool makes: an
// input a fuzzer found ("found-*") or one written for a mended fault ("regression-*").
bool IsRegressionInput(const std::string &name) {
    return name.rfind("found-", 0) == 0 || name.rfind("regression-", 0) == 0;
}

// Removes the seeds an earlier run made; regression inputs stay.
void ClearFolder(const std::string &folder) {
    std::vector<PlatformFolder::Entry> entries;
    if (!PlatformFolder::List(folder, "*", entries))
        return;
    for (const PlatformFolder::Entry &e : entries)
        if (!e.mbDirectory && !IsRegressionInput(e.mName))
            PlatformFolder::DeleteFile((folder + "/" + e.mName).c_str());
}
} // namespace

void Put(const std::string &target, const std::string &name, const std::string &bytes) {
    if (IsRegressionInput(name))
        Fail("the seed " + target + "/" + name + " has the name of a regression input");
    const std::string folder = gCorpus + "/" + target;
    // Seeds of an earlier run that this one no longer makes go with the first seed.
    if (gWritten.insert(target).second) {
        ClearFolder(folder);
        PlatformFolder::MakeDirectories(folder.c_str());
        tool_temporaries::WatchWrites(folder);
    }
    // Written as the tools write every output: a link where the seed goes is replaced, never
    // written through.
    std::string problem;
    if (!tool_files::WriteOutputFile(folder + "/" + name, bytes, problem))
        Fail(problem);
}

void Fail(const std::string &what) {
    std::fprintf(stderr, "fuzz-seeds: %s\n", what.c_str());
    std::exit(1);
}

TempFolder::TempFolder() {
    std::string problem;
    if (!tool_temporaries::MakeFolder(tool_temporaries::TemporaryFolder(), "fuzz-seeds", mPath, problem))
        Fail(problem);
}

TempFolder::~TempFolder() { PlatformFolder::RemoveTree(mPath.c_str()); }

std::string ReadSource(const std::string &path) {
    std::string bytes, problem;
    if (!tool_files::ReadFile(path, bytes, problem))
        Fail("cannot read " + problem);
    return bytes;
}

metastream_test::MemoryFileSystem &Files() { return MetaFuzz::Files(); }

std::string PlainBody(const std::string &file) {
    if (file.size() < 8)
        Fail("a stream file is shorter than its header");
    const uint32_t count = static_cast<uint8_t>(file[4]) | static_cast<uint8_t>(file[5]) << 8 |
                           static_cast<uint8_t>(file[6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(file[7])) << 24;
    if (8 + 12 * static_cast<size_t>(count) > file.size())
        Fail("a stream file's class table runs past its end");
    return file.substr(8 + 12 * static_cast<size_t>(count));
}

std::string WriteStream(const std::string &name, bool scrambled, const std::function<int(MetaStream &)> &write) {
    metastream_test::MemoryDirectory &dir = Files().mDirectory;
    bool ok = false;
    {
        MetaStream out;
        if (out.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write)) {
            out.SetScrambled(scrambled);
            ok = write(out) == eMetaOpSucceed;
            ok = out.Close() && ok;
        }
    }
    if (!ok)
        Fail("writing " + name + " failed");
    const std::string file = dir.Get(name);
    dir.DeleteFile(String(name.c_str()));
    return file;
}

namespace {

// A deterministic byte source (xorshift) for the byte-program targets.
struct Bytes {
    uint32_t state;
    uint8_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<uint8_t>(state);
    }
    std::string Take(size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out.push_back(static_cast<char>(Next()));
        return out;
    }
};

// --- Meta streams -------------------------------------------------------------------------------

// The body the engine's writer gives a sample of one type (plain form, after the class table).
std::string SampleBody(metastream_test::MemoryFileSystem &fs, const MetaFuzz::Entry &entry, int sample) {
    MetaStream out;
    if (!out.Open("M:\\seed.bin", MetaStream::eMetaStream_Write))
        return std::string();
    out.SetScrambled(false);
    entry.mWriteSample(out, sample);
    if (!out.Close())
        return std::string();
    return PlainBody(fs.mDirectory.Get("seed.bin"));
}

// A whole file as the engine writes it (scrambled version 3, or plain "ERTM").
std::string EngineFile(metastream_test::MemoryFileSystem &fs, const MetaFuzz::Entry &entry, int sample, int copies,
                       bool scrambled) {
    MetaStream out;
    if (!out.Open("M:\\seed.bin", MetaStream::eMetaStream_Write))
        return std::string();
    out.SetScrambled(scrambled);
    for (int i = 0; i < copies; ++i)
        entry.mWriteSample(out, sample + i);
    if (!out.Close())
        return std::string();
    return fs.mDirectory.Get("seed.bin");
}

void MetaSeeds() {
    metastream_test::MemoryFileSystem &fs = MetaFuzz::Files();
    const std::vector<MetaFuzz::Entry> &types = MetaFuzz::Types();
    const size_t forms = metastream_test::AllMagicForms().size();
    for (size_t i = 0; i < types.size(); ++i) {
        const std::string body = SampleBody(fs, types[i], static_cast<int>(i));
        // meta_stream: one input per type, each with another form and other options.
        uint8_t flags = 0;
        std::string streamBody = body;
        const size_t second = (i * 5 + 3) % types.size();
        if (i % 3 == 0) {
            flags |= MetaFuzz::eSecondObject;
            streamBody += SampleBody(fs, types[second], 2);
        }
        if (i % 4 == 1)
            flags |= MetaFuzz::ePadding;
        if (i % 5 == 2)
            flags |= MetaFuzz::eStartOffset;
        if (i % 10 == 7)
            flags |= MetaFuzz::eStartOffset | MetaFuzz::eLargeOffset;
        std::string input;
        input.push_back(static_cast<char>(flags));
        input.push_back(static_cast<char>(i % forms));
        input.push_back(static_cast<char>(i | (i % 2 == 1 ? 0x80 : 0)));
        input.push_back(static_cast<char>(second));
        input.push_back(static_cast<char>(i * 13));
        input.push_back(static_cast<char>(i * 7 + 1));
        Put("meta_stream", std::string("type-") + types[i].mName, input + streamBody);

        // meta_roundtrip: the same body, written back scrambled for odd types.
        std::string roundTrip;
        roundTrip.push_back(static_cast<char>((i % 2) | (i % 4 == 2 ? 2 : 0)));
        roundTrip.push_back(static_cast<char>(i));
        Put("meta_roundtrip", std::string("type-") + types[i].mName, roundTrip + body);
    }

    // Whole files: what the engine writes, and the older magic forms around the same body, for a
    // record and for an array of records large enough to cross the stream's 64 KB buffer.
    size_t record = 0, records = 0;
    for (size_t i = 0; i < types.size(); ++i) {
        if (std::string(types[i].mName) == "TestRecord")
            record = i;
        if (std::string(types[i].mName) == "DCArray_TestRecord")
            records = i;
    }
    for (size_t which : {record, records}) {
        const int copies = which == records ? 100 : 1;
        for (bool scrambled : {true, false}) {
            std::string input(MetaFuzz::kHeaderBytes, '\0');
            input[0] = static_cast<char>(MetaFuzz::eWholeFile | MetaFuzz::eSecondObject);
            input[2] = static_cast<char>(which);
            input[3] = static_cast<char>(which);
            Put("meta_stream", std::string("engine-") + (scrambled ? "scrambled-" : "plain-") + types[which].mName,
                input + EngineFile(fs, types[which], 3, copies, scrambled));
        }
    }
    const std::string body = SampleBody(fs, types[record], 5);
    for (size_t form = 0; form < forms; ++form) {
        std::string input(MetaFuzz::kHeaderBytes, '\0');
        input[0] = static_cast<char>(MetaFuzz::eWholeFile);
        input[2] = static_cast<char>(record | (form % 2 == 0 ? 0x80 : 0));
        Put("meta_stream", "form-" + std::to_string(form),
            input + metastream_test::GenerateStream(metastream_test::AllMagicForms()[form], MetaFuzz::AllClasses(), body));
    }
}

// --- Scripts ------------------------------------------------------------------------------------

int AppendChunk(lua_State *, const void *p, size_t n, void *ud) {
    static_cast<std::string *>(ud)->append(static_cast<const char *>(p), n);
    return 0;
}

void ScriptSeeds(const std::string &root) {
    std::vector<std::string> scripts;
    for (const char *folder : {"/tests/Script/Lua/differential/corpus", "/bench/scripts"}) {
        std::vector<PlatformFolder::Entry> entries;
        if (!PlatformFolder::List(root + folder, "*.lua", entries))
            continue;
        for (const PlatformFolder::Entry &e : entries)
            scripts.push_back(root + folder + "/" + e.mName);
    }
    lua_State *L = luaL_newstate();
    for (const std::string &path : scripts) {
        const std::string text = ReadSource(path);
        std::string name = path.substr(path.find_last_of('/') + 1);
        name = (path.find("/bench/") != std::string::npos ? "bench-" : "test-") + name.substr(0, name.size() - 4);
        Put("lua_compile", name, text);
        Put("lua_run", name + "-text", std::string(1, '\0') + text);
        Put("lua_run", name + "-compiled", std::string(1, '\2') + text);
        if (luaL_loadbuffer(L, text.data(), text.size(), "=seed") != 0) {
            std::fprintf(stderr, "fuzz-seeds: %s does not compile: %s\n", path.c_str(), lua_tostring(L, -1));
            lua_settop(L, 0);
            continue;
        }
        std::string chunk;
        lua_dump(L, AppendChunk, &chunk);
        lua_settop(L, 0);
        // Mode 2: the chunk as it is, header included.
        Put("lua_undump", name, std::string(1, '\2') + chunk);
        // Mode 1 with bit 2: no header put in front (the chunk has its own).
        Put("lua_run", name + "-chunk", std::string(1, '\5') + chunk);
    }
    lua_close(L);
    // A few small scripts that reach the budget, the memory cap and the collector.
    const char *const small[] = {
        "local t = {} for i = 1, 1e9 do t[i % 100] = i end",
        "local s = 'x' while true do s = s .. s end",
        "local co = coroutine.wrap(function() while true do coroutine.yield(1) end end) for i = 1, 1e6 do co() end",
        "local function f(n) if n == 0 then return 0 end return 1 + f(n - 1) end return f(1e6)",
        "setmetatable({}, {__index = function(t, k) return t[k] end}).x = 1 return ({}).y",
        "local a = {} for i = 1, 100 do a[#a + 1] = string.rep('ab', i) end table.sort(a) return table.concat(a)",
        "return pcall(error, setmetatable({}, {__tostring = function() return 'e' end}))",
        "while true do pcall(function() while true do end end) end",
        "return string.format('%5.2f %d %s %q', 3.14159, 42, 'x', 'a\\nb'), ('%g'):format(1e300)",
        "collectgarbage('stop') local t = {} for i = 1, 1e5 do t[i] = {i} end collectgarbage() return #t",
        // Strings that grow at every step, by concatenation and through the string and table
        // functions: a cap on bytes ends them (those handed out, or in lua_run those charged to
        // the library calls), and the clock ends the one whose result is found among the strings
        // alive, which allocates nothing.
        "local s = 'x' while true do s = 'y' .. s end",
        "local s = 'x' while true do s = s .. 'a' .. s .. 3 .. s end",
        "local t = {} local s = 'x' while true do s = s .. 3 t[#t + 1] = s end",
        "while true do pcall(function() local s = 'x' while true do s = s .. 3 end end) end",
        "local s = 'x' for i = 1, 21 do s = s .. s end local u = s .. 'x' while true do local t = s .. 'x' end",
        "local s = 'x' while true do s = string.format('%s%s', s, 'x') end",
        "local t = {} while true do t[#t + 1] = 'xy' local s = table.concat(t) end",
        "local n = 1 while true do local s = string.rep('x', n) n = n + 64 end",
    };
    for (size_t i = 0; i < sizeof small / sizeof small[0]; ++i)
        Put("lua_run", "small-" + std::to_string(i), std::string(1, '\0') + small[i]);

    // script_bridge: plain script text, run as an engine command with the target's functions.
    const char *const bridge[] = {
        "local t = GetThing(1) t.x = 5 DestroyThing(1) return t.x, GetThing(1).x",
        "ThreadStart(function() for i = 1, 3 do Sleep(0.5) end end) ThreadSleepAll() ThreadWakeAll()",
        "local co = ThreadStart(function() Yield() Yield() end) ThreadKill(co) return GetCurrentThread()",
        "props.count = props.count + 1 props.name = 'x' .. props.name props.pos = props.size return props.tint",
        "PropertyAddKeyCallback('speed', function(v) props.count = v end) PropertySet('speed', 3) PropertyProcess()",
        "return EchoColor(props.tint), EchoVector2(props.size), EchoVector3(props.pos), EchoPolar(props.polar), "
        "EchoRange(props.range), EchoQuaternion({x = 0, y = 0, z = 0, w = 1}), EchoSymbol('abc')",
        "StringMode(true) local a = EchoVector3(props.pos) StringMode(false) return a, DialogNode(1, 2)",
        "Command('print(1)') Collect() return PropertyGet('empty'), PropertyGet('missing')",
        // Each step copies a whole string: the bytes handed out end the first two, the clock the
        // third (its result is found among the strings alive, so nothing is allocated).
        "local s = 'x' while true do s = 'y' .. s end",
        "while true do pcall(function() local s = props.name while true do s = s .. props.name .. s end end) end",
        "local s = props.name for i = 1, 20 do s = s .. s end while true do local t = s .. 'x' end",
        // The physics moves on the court's two agents: bounces, callbacks that start and stop
        // moves, positions, and numbers that are refused.
        "function Landed(n) if n == 'crate' then PhysicsMoveAgent('crate', {x = 0, y = 2, z = 0}, "
        "{x = 0, y = -9.8, z = 0}, true, 'time', 0.5) else PhysicsStopAllMovingAgents(true) end end "
        "PhysicsSetDoneMovingCallback('Landed') PhysicsSetDoneMovingCallback('Missing') "
        "PhysicsMoveAgentThroughByTime('ball', {x = 1, y = 0, z = 0}, 0.5, true, true, 'stopped', 0, true) "
        "PhysicsMoveAgent('crate', {x = 1, y = 3, z = 0}, {x = 0, y = -9.8, z = 0}, true, 'TIME', 1.2, true, 0.9)",
        "PhysicsMoveAgentToBySpeed('crate', {x = 0, y = 0, z = 0}, 0, true, true) "
        "PhysicsMoveAgentToByTime('ball', {x = 0/0, y = 1, z = 2}, -1, false, true) "
        "local p = PhysicsGetMovingAgentPos('ball') PhysicsStopMovingAgent('crate', true) return p.x, p.y",
    };
    for (size_t i = 0; i < sizeof bridge / sizeof bridge[0]; ++i)
        Put("script_bridge", "bridge-" + std::to_string(i), bridge[i]);
    for (size_t i = 0; i < sizeof small / sizeof small[0]; ++i)
        Put("script_bridge", "small-" + std::to_string(i), small[i]);
}

// --- Hand-made inputs ---------------------------------------------------------------------------

std::string IoInput(const std::string &ops, const std::string &format, int32_t when, const std::string &data) {
    std::string out;
    out.push_back(static_cast<char>(ops.size()));
    out += ops;
    out.push_back(static_cast<char>(format.size()));
    out += format;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(static_cast<uint32_t>(when) >> (8 * i)));
    return out + data;
}

// The seeds that generators under tools/generators wrote at build time, GENERATED/TARGET/NAME,
// copied as they are. Run after every other piece, so that in a folder the tool's own seeds share
// they join those instead of clearing them.
void GeneratedSeeds(const std::string &generated) {
    std::vector<PlatformFolder::Entry> targets;
    if (!PlatformFolder::List(generated, "*", targets))
        Fail("no generated seeds in " + generated);
    int copied = 0;
    for (const PlatformFolder::Entry &target : targets) {
        if (!target.mbDirectory || target.mName == "." || target.mName == "..")
            continue;
        const std::string folder = generated + "/" + target.mName;
        std::vector<PlatformFolder::Entry> files;
        if (!PlatformFolder::List(folder, "*", files))
            Fail("cannot list " + folder);
        for (const PlatformFolder::Entry &file : files)
            if (!file.mbDirectory) {
                Put(target.mName, file.mName, ReadSource(folder + "/" + file.mName));
                ++copied;
            }
    }
    if (copied == 0)
        Fail("no generated seeds in " + generated);
}

void SmallSeeds() {
    // lua_io: each read format over typical file contents, and the date formats.
    const std::string everyRead("\x00\x01\x02\x03\x0B\x14\x05\x06\x07\x31\x08\x19", 12);
    Put("lua_io", "numbers", IoInput(std::string("\x00\x00\x00\x00\x01\x00", 6), "%c", 0, "1 -2.5 3e2 .5 +7 x 1e\n4"));
    Put("lua_io", "lines", IoInput(std::string("\x01\x01\x01\x05\x04\x01", 6), "!%Y-%m-%d %H:%M:%S", 1300000000,
                                    "first line\nsecond\r\n\nfourth without end"));
    Put("lua_io", "counts", IoInput(std::string("\x0B\x13\x43\x07\x02\x07", 6), "%x %X %p", 86399, "0123456789abcdef"));
    Put("lua_io", "everything", IoInput(everyRead, "*t", -1, "12 lines\nof text 3.5\n\n-1e-3\tend\n"));
    Put("lua_io", "empty", IoInput(everyRead, "!*t", 0x7FFFFFFF, ""));
    Put("lua_io", "nul-bytes", IoInput(everyRead, "%a %A %b %B %j %U %W %w %Z %%", 951782400,
                                        std::string("a\0b\nc\0\n\0", 8)));
    Put("lua_io", "long-line", IoInput(std::string("\x01\x02", 2), "%d/%m/%y %I %M %S", 1, std::string(3000, 'L') + "\nend"));
    Put("lua_io", "bad-format", IoInput(std::string("\x02", 1), "%Q and %", 5, "x"));

    // names: names with both separators, patterns, dots, cases and high bytes.
    const char *const names[] = {"alpha.txt", "ALPHA.TXT", "x*", "a?b", "*.lua", "*.*", "sub", "SUB",
                                 "folder.LUA", ".HIDDEN", "noext.*", "MIXED.case.NAME", "trailing.",
                                 "C:\\Game\\Data\\file.prop", "dir/sub\\name.ext", "\xC3\xA9t\xC3\xA9.TXT",
                                 "space name.txt", "Long_Name_With_Many_Characters_0123456789.DATA", "a.b.c.d"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        Put("names", "name-" + std::to_string(i), std::string(1, static_cast<char>((i % 2) * 4)) + names[i]);

    // string_wildcard: pattern, NUL, text.
    const char *const pairs[][2] = {{"*.lua", "boot.LUA"}, {"a?c", "a.c"}, {"name.*", "name"}, {"*a*b*c", "xaybzc"},
                                    {"a.*.*", "a"},        {"?.*", "q"},  {"**", ""},           {"*.txt.*", "a.txt.bak"}};
    for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i)
        Put("string_wildcard", "pair-" + std::to_string(i), std::string(pairs[i][0]) + '\0' + pairs[i][1]);

    // The byte-program targets: a few fixed programs.
    Bytes bytes{0x2545F491u};
    for (int i = 0; i < 6; ++i) {
        Put("container_interface", "program-" + std::to_string(i), bytes.Take(static_cast<size_t>(32 << (i % 4))));
        Put("tlsf_arena", "program-" + std::to_string(i), bytes.Take(static_cast<size_t>(48 << (i % 4))));
    }
}

} // namespace

} // namespace fuzz_seeds

namespace {

int Run(int argc, char **argv) {
    using namespace fuzz_seeds;
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds REPOSITORY_ROOT\n");
        return 2;
    }
    ConsoleOut().SetThreshold(-1);
    const std::string root = argv[1];
    gCorpus = root + "/fuzz/corpus";
    RegisteredTypeSeeds();
    MetaSeeds();
    ScriptSeeds(root);
    SmallSeeds();
    ArchiveSeeds();
    GraphicsSeeds();
    ResourceFileSeeds();
    StartupFileSeeds(root);
    AnimationSeeds();
    SkeletonSeeds();
    WalkBoxSeeds(WALKBOX_CASES_DIR);
    EffectSeeds(root);
    TextureSeeds();
    FontSeeds(FONT_SEED_CASES_DIR, FONT_TOOL_PATH);
    LanguageSeeds(LANGDB_SEED_CASES_DIR, LANGDB_SEED_DEMO_DIR);
    MeshSeeds(root);
    ActingSeeds(root);
    SoundSeeds();
    MovieSeeds();
    LauncherSeeds(root);
    ScriptLibrarySeeds();
    ManifestSeeds();
    DialogSeeds();
    GeneratedSeeds(GENERATED_SEEDS_DIR);
    return 0;
}

} // namespace

int main(int argc, char **argv) { return tool_temporaries::RunGuarded(argc, argv, Run); }
