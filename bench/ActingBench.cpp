// Acting speed.
// - Parsing the acting commands of 10,000 demo-like lines (one to three commands each) for their
//   speakers, with the actor map, the style guides and the (empty) style-guide map cached, against
//   a scanner written for the same job: it splits at ' ' and ',', classifies each word with prebuilt
//   keyword, actor and class sets and walks a hand-coded automaton. Goal: at most 3x. The same
//   parse without the map's preference, whose warnings (two a word) go to the console, is
//   measured apart.
// - Reading a style guide of 50 classes x 10 palettes x 5 resources from one plain stream, as the
//   cache reads a guide file, against a decoder written for this one layout that fills plain
//   records with the same content (the version check once, the body in one read, then plain loads
//   with every count bounded; bench/HandParser.h). Goal: at most 1.5x.
// - 100,000 weighted group choices of a class of four groups against the same rule written as a
//   loop over a float array. Goal: at most 1.5x.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Acting/ActingCommands.h"
#include "Acting/ActorAgentMapper.h"
#include "Acting/LineText.h"
#include "Acting/StyleGuide.h"
#include "Acting/StyleGuideMapper.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/GameEngine.h"
#include "Platform/CRT/WinCRT.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/HandParser.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "bench/HeldWorld.h"

using namespace metastream_test;

namespace {

// --- The world: a memory folder, a cache, live preferences ---------------------------------------

template <class T> void WriteFile(const char *name, T &object) {
    MetaStream stream;
    stream.Open(String("M:\\") + name, MetaStream::eMetaStream_Write);
    // Set before the first byte is serialized, so the body is stored plain, which is the form both
    // guide readers below take it in.
    stream.SetScrambled(false);
    PerformMetaSerialize(&object, &stream);
    stream.Close();
}

// Members are built in the order of their lines and destroyed in reverse, so the cache goes first,
// then the memory folder its files come from, and the gate last. Keep that order when adding a
// member.
struct ActingWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    MemoryFileSystem fs;
    ObjCacheMgr cache;
    ActingWorld() {
        ConsoleOut().SetThreshold(-1);
        // The descriptions come before anything is written or loaded, because lookups by extension
        // and by type hash search only built ones. Each is built at most once, so a later world in
        // the same run finds them in place.
        InitializeAllMetaClassDescriptions();
        GameEngine::CreateLivePreferences();
    }
    ~ActingWorld() {
        GameEngine::ReleasePreferences();
        cache.FlushAll();
    }
};

// --- Parsing -------------------------------------------------------------------------------------

const char *const kCommands[] = {"look at KEEPER", "very nod", "pause 1.5", "relaxed", "stop looking",
                                 "immediately",    "s 20",     "alias 12",  "look, at HERO", "slightly stern"};
constexpr int kLines = 10000;

struct DemoLine {
    std::string speaker, text;
};

// Deterministic demo-like lines: HERO and KEEPER in turn, one to three commands among words.
std::vector<DemoLine> MakeLines() {
    std::vector<DemoLine> lines;
    // The fixed seed makes every call return the same lines, so the engine's parse and the hand
    // scanner, which each call this function, work on equal input.
    WinCRT::RandomGenerator rng(7);
    for (int i = 0; i < kLines; ++i) {
        DemoLine line;
        line.speaker = i % 2 == 0 ? "HERO" : "KEEPER";
        const int commands = 1 + rng.Next() % 3;
        // The 10 is the number of entries in kCommands and has to change with it. A line with one
        // command reads "{very nod} Some words of the line. [id:0]"; HandScan passes over the text
        // outside the braces.
        for (int c = 0; c < commands; ++c)
            line.text += std::string("{") + kCommands[rng.Next() % 10] + "} Some words of the line. ";
        line.text += "[id:" + std::to_string(i) + "]";
        lines.push_back(line);
    }
    return lines;
}

// The preferences must exist already, which ActingWorld sees to. With withMap false, demo.aam is
// still written but no preference names it, so the parse runs without a map.
void PutActingFiles(bool withMap) {
    ActorAgentMapper map;
    map.SetActorAgent(String("HERO"), String("hero"));
    map.SetActorAgent(String("KEEPER"), String("keeper"));
    WriteFile("demo.aam", map);
    StyleGuide hero;
    hero.CreatePaletteClass(true)->mName = "calm";
    // The command "relaxed" is no class name and reaches "calm" through this alternate name.
    // HandScanner::classes repeats the names of both guides by hand, so a change here needs the
    // same change there.
    hero.GetPaletteClass(0)->mAlternateNames.Add(String("relaxed"));
    hero.CreatePaletteClass(false)->mName = "nod";
    WriteFile("hero.style", hero);
    StyleGuide keeper;
    keeper.CreatePaletteClass(true)->mName = "stern";
    keeper.CreatePaletteClass(false)->mName = "nod";
    WriteFile("keeper.style", keeper);
    StyleGuideMapper none;
    WriteFile("none.sgm", none);
    PropertySet *prefs = GameEngine::GetPrefsSet();
    if (withMap)
        prefs->SetKeyValue<String>(Symbol("Actor to Agent Map"), String("demo.aam"));
    prefs->SetKeyValue<String>(Symbol("Style Guide Override Map"), String("none.sgm"));
}

int EngineParse(const std::vector<DemoLine> &lines) {
    int valid = 0;
    DCArray<String> commands;
    for (const DemoLine &line : lines) {
        const String text(line.text.c_str());
        const String speaker(line.speaker.c_str());
        GetDelimitedStrings(text, commands, "{", "}");
        for (String &command : commands) {
            command.Trim();
            ActingCommandSequence::Context context;
            valid += context.Parse(command, speaker) ? 1 : 0;
        }
    }
    return valid;
}

void ParseBench(benchmark::State &state, bool withMap) {
    ActingWorld world;
    PutActingFiles(withMap);
    const std::vector<DemoLine> lines = MakeLines();
    const int first = EngineParse(lines); // loads and caches what the parse reaches
    for (auto _ : state)
        benchmark::DoNotOptimize(EngineParse(lines));
    // The count comes from the untimed pass. Shown beside the hand scanner's, it tells whether
    // both grammars accept the same number of commands.
    state.counters["valid"] = first;
}

void BM_ActingParse10kLines(benchmark::State &state) {
    ParseBench(state, true);
    SetAnchor(state, "BM_HandScan10kLines");
}
void BM_ActingParse10kLinesWithoutMap(benchmark::State &state) { ParseBench(state, false); }

// The hand-written scanner: the same grammar as a switch over states, words classified with sets
// built once.
enum class Kind { Actor, Look, Act, Stop, Silent, NatLangMod, Preposition, Float, PalClass, Pause, Immediately, Alias, Other };
// Each state but Dead says what the words taken so far amount to. Dead is only the answer of Next
// for "no such transition"; Parse never stores it as its state.
enum HandState { Start, ActorS, LookS, ActS, StopS, PauseS, SilentS, StopLookS, StopActS, PrepS, ModS, PalS, TargetS,
                 ModPalS, PauseTimeS, ImmS, LenS, AliasS, AliasIdS, Dead };

struct HandScanner {
    std::unordered_set<std::string> actors{"hero", "keeper"};
    std::unordered_map<std::string, std::unordered_set<std::string>> classes{
        {"hero", {"calm", "relaxed", "nod"}}, {"keeper", {"stern", "nod"}}};
    std::unordered_map<std::string, Kind> keywords{
        {"look", Kind::Look},        {"looking", Kind::Look},  {"act", Kind::Act},
        {"acting", Kind::Act},       {"stop", Kind::Stop},     {"s", Kind::Silent},
        {"slightly", Kind::NatLangMod}, {"very", Kind::NatLangMod}, {"at", Kind::Preposition},
        {"towards", Kind::Preposition}, {"in", Kind::Preposition}, {"on", Kind::Preposition}};

    static std::string Lower(const std::string &s) {
        std::string l = s;
        for (char &c : l)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return l;
    }
    // The first match wins, in this order: actor names, keywords, numbers, the actor's own
    // classes, then three fixed words. A class called "stop" would therefore be read as the
    // keyword. The actor is used as a key unchanged, so it must already be lower case.
    Kind Classify(const std::string &word, const std::string &actor) const {
        const std::string lower = Lower(word);
        if (actors.count(lower))
            return Kind::Actor;
        if (auto k = keywords.find(lower); k != keywords.end())
            return k->second;
        char *end = nullptr;
        const double v = float(WinCRT::StrToD(word.c_str(), &end));
        // A word that starts with no number converts to 0, so zero cannot be recognised by value
        // and its spellings are compared as text. "1.5" passes by value, "0" by spelling, and
        // "nod" goes on to the class lookup.
        if (v < -1e-6 || v > 1e-6 || lower == "0" || lower == ".0" || lower == "0.0")
            return Kind::Float;
        if (auto c = classes.find(actor); c != classes.end() && c->second.count(lower))
            return Kind::PalClass;
        if (word == "pause")
            return Kind::Pause;
        if (word == "immediately")
            return Kind::Immediately;
        if (word == "alias")
            return Kind::Alias;
        return Kind::Other;
    }
    // States without a case of their own, such as TargetS, PalS or LenS, have no way out: once
    // there, each further word gives Dead and is dropped by Parse.
    static HandState Next(HandState s, Kind k) {
        switch (s) {
        case Start:
            switch (k) {
            case Kind::Actor: return ActorS;
            case Kind::Look: return LookS;
            case Kind::Act: return ActS;
            case Kind::PalClass: return PalS;
            case Kind::Stop: return StopS;
            case Kind::NatLangMod: return ModS;
            case Kind::Pause: return PauseS;
            case Kind::Immediately: return ImmS;
            case Kind::Silent: return SilentS;
            case Kind::Alias: return AliasS;
            default: return Dead;
            }
        case PauseS: return k == Kind::Float ? PauseTimeS : Dead;
        case SilentS: return k == Kind::Float ? LenS : Dead;
        case AliasS: return k == Kind::Float ? AliasIdS : Dead;
        // After an actor's name only the acting words may follow. "pause", "immediately", "s",
        // "alias" and a second actor are taken from Start alone.
        case ActorS:
            switch (k) {
            case Kind::Look: return LookS;
            case Kind::Act: return ActS;
            case Kind::PalClass: return PalS;
            case Kind::Stop: return StopS;
            case Kind::NatLangMod: return ModS;
            default: return Dead;
            }
        // The preposition is optional: "look KEEPER" goes straight to TargetS, "look at KEEPER" by
        // way of PrepS. The same continuations hold after "stop looking".
        case LookS:
        case StopLookS:
            return k == Kind::Preposition ? PrepS : k == Kind::Actor ? TargetS : Dead;
        case PrepS: return k == Kind::Actor ? TargetS : Dead;
        case ActS:
        case StopActS:
            return k == Kind::NatLangMod ? ModS : k == Kind::PalClass ? PalS : Dead;
        case StopS:
            switch (k) {
            case Kind::Look: return StopLookS;
            case Kind::Act: return StopActS;
            case Kind::PalClass: return PalS;
            case Kind::NatLangMod: return ModS;
            default: return Dead;
            }
        // A modifier needs a class of the actor after it. HERO's "slightly stern" stays in ModS,
        // since stern is in KEEPER's set only, and is not valid; KEEPER's reaches ModPalS and is.
        case ModS: return k == Kind::PalClass ? ModPalS : Dead;
        default: return Dead;
        }
    }
    // A command is valid by the state it ends in. "stop", "pause" and "s" may stand alone, whereas
    // "look", "look at", an actor's name or "alias" without its number are incomplete.
    static bool Accepting(HandState s) {
        switch (s) {
        case StopS: case PauseS: case SilentS: case StopLookS: case StopActS: case PalS: case TargetS: case ModPalS:
        case PauseTimeS: case ImmS: case LenS: case AliasIdS: return true;
        default: return false;
        }
    }
    // Parses one command; the parameters a parse keeps are gathered as the grammar's actions would.
    bool Parse(const std::string &command, const std::string &speaker, std::vector<std::string> &params) const {
        std::string actor = Lower(speaker);
        HandState s = Start;
        params.clear();
        size_t i = 0;
        while (i < command.size()) {
            while (i < command.size() && (command[i] == ' ' || command[i] == ','))
                ++i;
            size_t j = i;
            while (j < command.size() && command[j] != ' ' && command[j] != ',')
                ++j;
            // No word is found when only separators were left, as in a command with a trailing
            // space.
            if (j == i)
                break;
            const std::string word = command.substr(i, j - i);
            i = j;
            const HandState next = Next(s, Classify(word, actor));
            // A word that does not fit is skipped and the state kept, so stray words do not spoil
            // a command. "look, at HERO" walks LookS, PrepS, TargetS, and "look over at HERO" ends
            // the same way, because "over" is Other.
            if (next == Dead)
                continue;
            s = next;
            // The speaker is the actor until the command names another. From then on class names
            // are looked up in the new actor's set: in "KEEPER stern" spoken by HERO, stern is a
            // class.
            if (s == ActorS)
                actor = Lower(word);
            else if (s == TargetS || s == PauseTimeS || s == LenS || s == AliasIdS || s == PalS || s == ModPalS || s == ModS)
                params.push_back(word);
        }
        return Accepting(s);
    }
};

int HandScan(const HandScanner &scanner, const std::vector<DemoLine> &lines) {
    int valid = 0;
    std::vector<std::string> params;
    for (const DemoLine &line : lines) {
        size_t at = 0;
        while ((at = line.text.find('{', at)) != std::string::npos) {
            const size_t close = line.text.find('}', at);
            if (close == std::string::npos)
                break;
            valid += scanner.Parse(line.text.substr(at + 1, close - at - 1), line.speaker, params) ? 1 : 0;
            at = close + 1;
        }
    }
    return valid;
}

void BM_HandScan10kLines(benchmark::State &state) {
    const HandScanner scanner;
    const std::vector<DemoLine> lines = MakeLines();
    const int first = HandScan(scanner, lines);
    for (auto _ : state)
        benchmark::DoNotOptimize(HandScan(scanner, lines));
    state.counters["valid"] = first;
}

BENCHMARK(BM_ActingParse10kLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandScan10kLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActingParse10kLinesWithoutMap)->Unit(benchmark::kMillisecond);

// --- Reading a large guide -----------------------------------------------------------------------

constexpr int kClasses = 50, kPalettes = 10, kResources = 5;

void MakeLargeGuide(StyleGuide &guide) {
    for (int c = 0; c < kClasses; ++c) {
        ActingPaletteClass *pc = guide.CreatePaletteClass(true);
        pc->mName = ("mood_" + std::to_string(c)).c_str();
        pc->mAlternateNames.Add(String(("alias_" + std::to_string(c)).c_str()));
        // A new class already has a group, which GetGroup(0) returns. The one added below makes
        // two per class, one with an idle and one without.
        pc->GetGroup(0)->mIdle.SetByName(String("idle.chore"));
        pc->AddPaletteGroup(String("alert"))->mWeight = 2.0f;
        for (int p = 0; p < kPalettes; ++p) {
            ActingPalette *palette = pc->CreatePalette();
            palette->mName = ("palette_" + std::to_string(p)).c_str();
            // The index repeats after four palettes: palette 4 starts again with gesture_0.anm, as
            // (4 * 5 + 0) % 20 is 0. The guide's 2,500 resources therefore share 20 names.
            for (int r = 0; r < kResources; ++r)
                palette->AddResource(String(("gesture_" + std::to_string((p * kResources + r) % 20) + ".anm").c_str()));
        }
    }
}

bool EngineReadGuide() {
    MetaStream in;
    if (!in.Open("large.style", MetaStream::eMetaStream_Read))
        return false;
    StyleGuide guide;
    // Success of the serializer is not enough: unread bytes would mean that the file and the
    // description disagree, so they fail the read too.
    const bool ok = PerformMetaSerialize(&guide, &in) == eMetaOpSucceed && in.GetBytesLeft() == 0;
    return ok && guide.GetNumPaletteClasses() == kClasses &&
           guide.GetPaletteClass(kClasses - 1)->GetPalette(kPalettes - 1)->GetNumResources() == kResources;
}

struct HandResource {
    std::string anim, chore;
};
struct HandPalette {
    int32_t id = 0, active = 0, group = 0, endRel = 0;
    uint32_t flags = 0;
    std::string name;
    float ranges[8] = {};
    std::vector<HandResource> resources;
};
struct HandGroup {
    int32_t id = 0;
    std::string name;
    HandResource idle, talking, in, out;
    float weight = 0, override = 0;
};
struct HandClass {
    int32_t next = 0, id = 0, defaultGroup = 0;
    uint32_t flags = 0;
    std::string name;
    std::vector<std::string> alternates;
    std::vector<HandPalette> palettes;
    std::vector<HandGroup> groups;
};
struct HandGuide {
    int32_t next = 0, defaultClass = 0, index = 0;
    uint32_t flags = 0;
    bool lookAts = false;
    std::vector<HandClass> classes;
};

// A text is a 4-byte length and its characters; with block set, a 4-byte block size comes before
// them and is passed over. When the span is null, the result is empty.
std::string HandText(HandParser &p, bool block) {
    if (block)
        p.Span(4);
    const int32_t n = p.Int();
    const uint8_t *at = p.Span(n);
    return at != nullptr ? std::string(reinterpret_cast<const char *>(at), static_cast<size_t>(n)) : std::string();
}

// An override part: the marker and flags; a set (only the guide's has one here) is passed over by
// its key block's size.
void HandOverrides(HandParser &p) {
    p.Span(4); // block
    const uint32_t marker = static_cast<uint32_t>(p.Int());
    const int32_t flags = p.Int();
    // A part whose flags have bit 0 set ends here, after 12 bytes. Only one with the bit clear
    // carries a set to pass over.
    if (marker != 0xBEEFF00D || (flags & 1) != 0)
        return;
    p.Span(8);           // version, flags
    // A block's size counts its own 4 bytes, which Int has just consumed: a size of 12 leaves 8 to
    // pass over, a size of 4 leaves none.
    p.Span(p.Int() - 4); // parents' block
    p.Span(p.Int() - 4); // keys' block
}

HandResource HandAnimOrChore(HandParser &p) {
    p.Span(4);
    HandResource r;
    r.anim = HandText(p, true);
    r.chore = HandText(p, true);
    return r;
}

bool HandReadGuide(HandGuide &guide, std::vector<uint8_t> &body) {
    MetaStream in;
    if (!in.Open("large.style", MetaStream::eMetaStream_Read))
        return false;
    MetaClassDescription *desc = GetMetaClassDescription<StyleGuide>();
    const MetaStream::ClassEntry *entry = in.GetVersionInfo(desc);
    // The reads below follow one fixed layout, so the stored version must equal that of the
    // running description. This one test stands in for checks per class further down.
    if (entry == nullptr || entry->mVersionCrc != SerializedVersionInfo::Retrieve(desc)->mVersionCrc)
        return false;
    body.resize(in.GetBytesLeft());
    if (in.ReadBytes(body.data(), static_cast<uint32_t>(body.size())) != body.size())
        return false;
    HandParser p(body.data(), body.size());
    // From here on the order of the calls is the layout. A read left out or of a wrong size shifts
    // everything after it.
    p.Span(4);
    guide.next = p.Int();
    HandOverrides(p);
    guide.defaultClass = p.Int();
    const uint8_t *look = p.Span(1);
    guide.lookAts = look != nullptr && *look == '1';
    p.Take(&guide.flags, 4);
    p.Span(8); // the empty by-value array
    guide.index = p.Int();
    const int32_t classes = p.Int();
    // A count is tested before memory is taken for it: negative ones fail, and 50 classes need at
    // least 2,000 bytes left. The product is formed in 64 bits, so no count can wrap it.
    if (classes < 0 || static_cast<uint64_t>(classes) * 40 > p.Left())
        return false;
    guide.classes.resize(static_cast<size_t>(classes));
    for (HandClass &c : guide.classes) {
        p.Span(4);
        c.next = p.Int();
        p.Span(4);
        c.id = p.Int();
        HandOverrides(p);
        c.name = HandText(p, true);
        p.Span(4);
        const int32_t alternates = p.Int();
        if (alternates < 0 || static_cast<uint64_t>(alternates) * 4 > p.Left())
            return false;
        c.alternates.resize(static_cast<size_t>(alternates));
        for (std::string &a : c.alternates)
            a = HandText(p, false);
        c.defaultGroup = p.Int();
        p.Take(&c.flags, 4);
        const int32_t palettes = p.Int();
        // The 64 is a lower bound, not the record's size: a palette with an empty name, no
        // override set and no resources takes 88 bytes in the reads below.
        if (palettes < 0 || static_cast<uint64_t>(palettes) * 64 > p.Left())
            return false;
        c.palettes.resize(static_cast<size_t>(palettes));
        for (HandPalette &pal : c.palettes) {
            HandOverrides(p);
            p.Span(4);
            pal.id = p.Int();
            pal.name = HandText(p, true);
            p.Span(4);
            pal.active = p.Int();
            p.Take(pal.ranges, sizeof pal.ranges);
            pal.group = p.Int();
            p.Take(&pal.flags, 4);
            p.Span(4);
            pal.endRel = p.Int();
            const int32_t resources = p.Int();
            if (resources < 0 || static_cast<uint64_t>(resources) * 12 > p.Left())
                return false;
            pal.resources.resize(static_cast<size_t>(resources));
            for (HandResource &r : pal.resources) {
                HandOverrides(p);
                r = HandAnimOrChore(p);
            }
        }
        const int32_t groups = p.Int();
        if (groups < 0 || static_cast<uint64_t>(groups) * 48 > p.Left())
            return false;
        c.groups.resize(static_cast<size_t>(groups));
        for (HandGroup &g : c.groups) {
            p.Span(4);
            g.id = p.Int();
            g.name = HandText(p, true);
            g.idle = HandAnimOrChore(p);
            g.talking = HandAnimOrChore(p);
            p.Take(&g.weight, 4);
            g.in = HandAnimOrChore(p);
            g.out = HandAnimOrChore(p);
            p.Take(&g.override, 4);
        }
    }
    // The reads are not checked one by one, so a failure among them is caught here, and a body not
    // used up to its last byte counts as misread.
    return p.Ok() && p.Left() == 0;
}

// The base is complete before this constructor runs, so the memory folder and the descriptions are
// there for the write. The guide itself is a local and gone afterwards; the benchmarks read only
// the file.
struct GuideWorld : ActingWorld {
    GuideWorld() {
        StyleGuide guide;
        MakeLargeGuide(guide);
        WriteFile("large.style", guide);
    }
};

void BM_StyleGuideRead50x10x5(benchmark::State &state) {
    GuideWorld world;
    if (!EngineReadGuide()) {
        state.SkipWithError("the guide does not read");
        return;
    }
    for (auto _ : state) {
        if (!EngineReadGuide())
            state.SkipWithError("reading failed");
        // The records of the guide's override sets are let go as the engine does once a frame
        // (timed: the engine pays for it), instead of piling up across iterations.
        HandleObjectInfo::FreeUnusedRecords();
    }
    SetAnchor(state, "BM_StyleGuideHandRead50x10x5");
}

void BM_StyleGuideHandRead50x10x5(benchmark::State &state) {
    GuideWorld world;
    HandGuide guide;
    std::vector<uint8_t> body;
    if (!HandReadGuide(guide, body) || guide.classes.size() != kClasses ||
        guide.classes[3].palettes[2].resources.size() != kResources) {
        state.SkipWithError("the hand decoder does not read the guide");
        return;
    }
    for (auto _ : state) {
        if (!HandReadGuide(guide, body))
            state.SkipWithError("reading failed");
        benchmark::DoNotOptimize(guide.classes.data());
    }
}

BENCHMARK(BM_StyleGuideRead50x10x5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StyleGuideHandRead50x10x5)->Unit(benchmark::kMillisecond);

// --- Weighted group choices ----------------------------------------------------------------------

constexpr int kChoices = 100000;
// The running sums are 1, 4, 4.5 and 6.5, so about 3 in 6.5 choices fall on the second group.
const float kWeights[] = {1.0f, 3.0f, 0.5f, 2.0f};

void BM_GroupChoice100k(benchmark::State &state) {
    ActingWorld world;
    ActingPaletteClass c;
    c.GetGroup(0)->mWeight = kWeights[0];
    for (int g = 1; g < 4; ++g)
        c.AddPaletteGroup(String())->mWeight = kWeights[g];
    // The hand loop sets the same seed, so both start from the same point of the generator. It is
    // set once, before the timing, and later iterations go on in the sequence.
    WinCRT::SRand(1);
    int64_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kChoices; ++i) {
            // A draw of exactly 32767 puts the target at the full sum, which no running sum
            // exceeds: no group, as in the hand loop.
            const ActingPaletteGroup *group = c.ChoosePaletteGroupByWeight(false);
            sum += group != nullptr ? group->GetUniqueID() : -1;
        }
        benchmark::DoNotOptimize(sum);
    }
    SetAnchor(state, "BM_HandGroupChoice100k");
}

void BM_HandGroupChoice100k(benchmark::State &state) {
    const int32_t ids[] = {1, 2, 3, 4};
    WinCRT::SRand(1);
    int64_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kChoices; ++i) {
            float total = 0.0f;
            for (float w : kWeights)
                total += w;
            // A draw of 16384 gives a target of about 3.25. The running sum is 1 after the first
            // group and 4 after the second, so id 2 is chosen.
            const float target = total * (float(WinCRT::Rand()) / 32767.0f);
            float running = 0.0f;
            int32_t chosen = -1;
            for (int g = 0; g < 4; ++g) {
                running += kWeights[g];
                // The margin keeps a group of weight 0 from being chosen at target 0. With a draw
                // of 32767 the target is 6.5, no running sum exceeds it, and chosen stays -1.
                if (running > target + 0.000001f) {
                    chosen = ids[g];
                    break;
                }
            }
            sum += chosen;
        }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_GroupChoice100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandGroupChoice100k)->Unit(benchmark::kMillisecond);

} // namespace
