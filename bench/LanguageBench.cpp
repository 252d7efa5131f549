// Classic language lines: a line by id (the database's lookup and a copy of its text) against a
// hash map of texts, and loading a "langdb" of 1,000, 10,000 and 100,000 lines through the object
// cache against a hand decoder of the same body into plain structs: the growth table of the load
// (goal: at most 2x the hand decoder at every size, so the load grows linearly as the decoder).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchAnchor.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "HandParser.h"
#include "Language/LanguageResource.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kLines = 2000;

// Ids spread over a wide range (as a game's lines are), their texts, and the ids asked for.
struct Lines {
    std::vector<int32_t> ids;
    std::vector<std::string> texts;
    // Drawn beforehand so that the timed loops pay for no random numbers; both lookup benchmarks
    // walk the same sequence, in which ids may repeat.
    std::vector<int32_t> asked;
    Lines() {
        // A fixed seed gives the same ids and questions in every run.
        std::mt19937 random(7);
        for (int i = 0; i < kLines; ++i) {
            ids.push_back(1000 + i * 37 + static_cast<int32_t>(random() % 30));
            texts.push_back("Line " + std::to_string(i) + ": a sentence of some forty letters or so.");
        }
        for (int i = 0; i < 4096; ++i)
            asked.push_back(ids[random() % ids.size()]);
    }
};

// Allocated once and never deleted, so the data stays valid until the process ends.
const Lines &TheLines() {
    static const Lines *sLines = new Lines();
    return *sLines;
}

void Fill(LanguageDatabase &database) {
    const Lines &lines = TheLines();
    for (int i = 0; i < kLines; ++i) {
        LanguageResource &line = database.mLanguageResources[lines.ids[i]];
        line.SetId(lines.ids[i]);
        line.SetPrefix(String(i % 2 == 0 ? "HERO" : "KEEPER"));
        line.SetText(String(lines.texts[i].c_str()));
        line.SetFlags(Flags(LanguageResource::eIsVoiced));
    }
    // The lines were written straight into the map, so the database is told to drop its index
    // before anyone looks up by id.
    database.InvalidateIndex();
}

void BM_LanguageLineById(benchmark::State &state) {
    InitializeAllMetaClassDescriptions();
    ConsoleOut().SetThreshold(-1);
    LanguageDatabase database;
    Fill(database);
    const std::vector<int32_t> &asked = TheLines().asked;
    size_t next = 0, bytes = 0;
    for (auto _ : state) {
        LanguageResource *line = database.GetResource(asked[next]);
        // The copy belongs to the measurement, and the hash-map variant copies the same String
        // type. A missing id yields an empty text.
        String text = line != nullptr ? line->mText : String();
        bytes += text.size();
        benchmark::DoNotOptimize(text);
        // Wraps after the 4096 prepared ids, so any number of iterations can run.
        next = (next + 1) % asked.size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    SetAnchor(state, "BM_HashMapTextById");
}
BENCHMARK(BM_LanguageLineById);

// Same ids, texts and order of questions as BM_LanguageLineById, so the difference between the two
// lies in the lookup.
void BM_HashMapTextById(benchmark::State &state) {
    const Lines &lines = TheLines();
    std::unordered_map<int32_t, String> texts;
    for (int i = 0; i < kLines; ++i)
        texts.emplace(lines.ids[i], String(lines.texts[i].c_str()));
    const std::vector<int32_t> &asked = lines.asked;
    size_t next = 0, bytes = 0;
    for (auto _ : state) {
        auto found = texts.find(asked[next]);
        String text = found != texts.end() ? found->second : String();
        bytes += text.size();
        benchmark::DoNotOptimize(text);
        next = (next + 1) % asked.size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HashMapTextById);

// --- Loading ----------------------------------------------------------------------------------

// A database of `count` lines in the same pattern as TheLines (ids spread over a wide range).
void FillLines(LanguageDatabase &database, int count) {
    // The seed is independent of `count`, so a smaller database holds exactly the first lines of a
    // larger one.
    std::mt19937 random(11);
    for (int i = 0; i < count; ++i) {
        const int32_t id = 1000 + i * 37 + static_cast<int32_t>(random() % 30);
        LanguageResource &line = database.mLanguageResources[id];
        line.SetId(id);
        line.SetPrefix(String(i % 2 == 0 ? "HERO" : "KEEPER"));
        line.SetText(String(("Line " + std::to_string(i) + ": a sentence of some forty letters or so.").c_str()));
        line.SetFlags(Flags(LanguageResource::eIsVoiced));
    }
    database.InvalidateIndex();
}

// Each of the three sizes has its own static string, which keeps the returned pointer alive after
// the call. Counts in the same range share a slot: 5000 would overwrite the name for 10000, so
// copy the result before asking again.
const char *LoadFileName(int count) {
    static std::string names[3];
    const int slot = count <= 1000 ? 0 : count <= 10000 ? 1 : 2;
    names[slot] = "lines" + std::to_string(count) + ".langdb";
    return names[slot].c_str();
}

// One file of each size in one memory directory, and each file's body (what follows the class
// table) for the hand decoder.
struct Files {
    metastream_test::MemoryFileSystem fs;
    std::unordered_map<int, std::string> bodies;
    Files() {
        InitializeAllMetaClassDescriptions();
        ConsoleOut().SetThreshold(-1);
        for (int count : {1000, 10000, 100000}) {
            LanguageDatabase database;
            FillLines(database, count);
            MetaStream stream;
            stream.Open(String("M:\\") + LoadFileName(count), MetaStream::eMetaStream_Write);
            // The hand decoder works on plain bytes, so the file is written unscrambled.
            stream.SetScrambled(false);
            PerformMetaSerialize(&database, &stream);
            // The stream is closed before the file is fetched back from the memory directory and
            // split.
            stream.Close();
            std::vector<metastream_test::GeneratedClass> classes;
            metastream_test::SplitPlainFile(fs.mDirectory.Get(LoadFileName(count)), classes, bodies[count]);
        }
    }
};

Files &TheFiles() {
    return bench_world::HeldWorld<Files>();
}

void BM_LanguageLoad(benchmark::State &state) {
    const int lines = static_cast<int>(state.range(0));
    // Called for its side effect: the first call registers the class descriptions and writes the
    // files, which must exist before the load and should not be timed.
    TheFiles();
    const String name(LoadFileName(lines));
    int count = 0;
    for (auto _ : state) {
        // A new cache in each iteration makes every retrieval a real load instead of a hit on the
        // previous one.
        ObjCacheMgr cache;
        Handle<LanguageDatabase> handle(cache.RetrieveObject(name, GetMetaClassDescription<LanguageDatabase>()));
        LanguageDatabase *database = handle.GetObject();
        count = database != nullptr ? database->mLanguageResources.GetSize() : -1;
        // The handle lets go of the database before the cache is flushed, so that unloading is
        // part of each iteration.
        handle.Clear();
        cache.ReleaseAllNonPurgeable();
        cache.FlushAll();
    }
    // Checks the last iteration's count; a failed load shows as -1.
    if (count != lines)
        state.SkipWithError("the database did not load whole");
    state.counters["lines"] = count;
    // The size is part of the anchor's name, so each load is compared with the decoder run on the
    // same number of lines.
    SetAnchor(state, "BM_HandDecodeLangdb/lines:" + std::to_string(lines));
}
BENCHMARK(BM_LanguageLoad)->ArgName("lines")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Holds both the map key and the line's own id, because the body stores the two separately even
// though they are equal here.
struct PlainLine {
    int32_t key = 0, id = 0;
    std::string prefix, text, animation, voice;
    bool shared = false, allow = false, noAnim = false;
    uint32_t flags = 0;
};

// A blocked String: the block size, the length, the bytes.
bool BlockedText(HandParser &p, std::string &out) {
    // The block size counts its own four bytes and the four of the length: "HERO" is stored as 12,
    // 4 and then four letters. A mismatch returns false with both integers already consumed, so
    // the caller has to stop.
    const int32_t size = p.Int();
    const int32_t length = p.Int();
    if (size != length + 8)
        return false;
    const uint8_t *bytes = p.Span(length);
    if (bytes == nullptr)
        return false;
    out.assign(reinterpret_cast<const char *>(bytes), static_cast<size_t>(length));
    return true;
}

void BM_HandDecodeLangdb(benchmark::State &state) {
    // Fetched before the loop, so building the files on first use is not timed.
    const std::string &body = TheFiles().bodies[static_cast<int>(state.range(0))];
    int count = 0;
    for (auto _ : state) {
        HandParser p(reinterpret_cast<const uint8_t *>(body.data()), body.size());
        (void)p.Int(); // the map's block size
        const int32_t n = p.Int();
        std::vector<PlainLine> lines;
        // Reserves only for a believable count. A line takes at least 47 bytes (two integers, four
        // empty strings of 8, three switches and the flags), so a true count passes the limit of
        // one per 30 bytes, while a corrupt one cannot cause a huge allocation.
        if (n >= 0 && static_cast<size_t>(n) <= p.Left() / 30)
            lines.reserve(static_cast<size_t>(n));
        for (int32_t i = 0; i < n && p.Ok(); ++i) {
            PlainLine line;
            line.key = p.Int();
            line.id = p.Int();
            // The short-circuit keeps the reads in file order and ends decoding at the first
            // malformed string.
            if (!BlockedText(p, line.prefix) || !BlockedText(p, line.text) || !BlockedText(p, line.animation) ||
                !BlockedText(p, line.voice))
                break;
            // The switches are stored as characters, '1' meaning true; starting from zeros,
            // anything not read counts as false.
            char switches[3] = {};
            p.Take(switches, 3);
            line.shared = switches[0] == '1';
            line.allow = switches[1] == '1';
            line.noAnim = switches[2] == '1';
            line.flags = static_cast<uint32_t>(p.Int());
            lines.push_back(std::move(line));
        }
        // Decoding that broke off early shows up as a smaller "lines" counter.
        count = static_cast<int>(lines.size());
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = count;
}
BENCHMARK(BM_HandDecodeLangdb)->ArgName("lines")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
