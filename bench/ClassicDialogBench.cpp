// Loading a classic dialog resource and walking its tree, each beside its anchor in the same run.
// The resource: 20 dialogs of 5 branches (100), each branch with an enter, a choice and an exit
// item (300 items), each item one exchange (300), 280 of them with one line (280 lines).
//  - Loading it through the object cache (the sweep and the parent links included), against a
//    hand-written decoder of the same bytes into plain structs (goal: at most 1.5 times);
//  - the sweep (which finds nothing) and UpdateParentLinks over the loaded resource, against a
//    hand reachability walk over the plain structs' id lists that writes the parent ids (goal: at
//    most 1.5 times).
// The world runs with an (empty) current language database, as a game does, so the proxies'
// look-ups find no record quietly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Core/Console.h"
#include "Dialog/Classic/DialogResource.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageSubsystem.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/HandParser.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "bench/HeldWorld.h"

namespace {

// Builds a dialog resource in code, writes it to an in-memory file, and times the engine's load
// and sweep against plain-struct versions of the same work. ClassicWorld keeps the written bytes
// in body, so ClassicHandReader decodes the same content that Load reads through the cache. The
// reader fills maps keyed by id; ClassicHandWalk then follows the id lists down from the dialogs,
// setting parent ids and counting. That count must equal kClassicElements before the hand load is
// timed, so a change to the builder's shape must reach the constant too.
const char *const kClassicBenchName = "classic_bench.dlg";
constexpr int kClassicDialogs = 20, kClassicBranchesPerDialog = 5, kClassicLines = 280;

void BuildClassicBenchResource(DialogResource &res) {
    int exchanges = 0;
    for (int d = 0; d < kClassicDialogs; ++d) {
        DialogDialog *dialog = res.AddDialog();
        // Starts at 1 because a new dialog is expected to bring one branch with it; four more make
        // the five that the next loop fetches.
        for (int b = 1; b < kClassicBranchesPerDialog; ++b)
            dialog->AddBranch();
        for (int b = 0; b < kClassicBranchesPerDialog; ++b) {
            DialogBranch *branch = dialog->GetBranch(b);
            // A braced list evaluates its calls from left to right, so the enter item, the plain
            // item and the exit item are created in that order in each branch.
            for (DialogItem *item : {branch->AddEnterItem(), branch->AddItem(), branch->AddExitItem()}) {
                DialogExchange *exchange = item->AddExchange();
                // The counter goes up for each exchange, with or without a line. It is raised
                // before the id is assigned, so the lines get ids 1 to 280, and the last 20
                // exchanges stay without one.
                if (exchanges++ < kClassicLines)
                    exchange->AddLine()->mLangResProxy.mLangID = exchanges;
            }
        }
    }
}

// --- Plain structs and the hand decoder ----------------------------------------------------------

struct HBase {
    // The fields that the element kinds share, filled by Base. parent is not in the bytes: it
    // stays 0 until ClassicHandWalk writes it.
    int32_t kind = 0;
    uint32_t uid = 0, flags = 0, task = 0;
    std::string chore, dependent, descriptive;
    bool hasGuides = false;
    int32_t parent = 0;
};
struct HDialogC : HBase {
    std::string name;
    std::vector<int32_t> branches;
};
struct HBranch : HBase {
    std::string name, enterScript, exitScript;
    std::vector<int32_t> items, enter, exit;
    int32_t enterID = 0, exitID = 0;
    bool persist = true;
};
struct HItem : HBase {
    std::vector<int32_t> exchanges;
    std::string name, enterScript, exitScript, link, texture;
    int32_t disp = -1, mode = 0, trigger = 0, fallbackInput = 0;
    bool spoken = true, fallback = false, reset = false, autoActing = true, cutscene = false;
    uint64_t user = 0;
};
struct HExchange : HBase {
    // Pairs of id and type in stored order. The walk looks up those of type 1 among the lines.
    std::vector<std::pair<int32_t, int32_t>> elems;
    // This chore hides the one in HBase. Base fills the inherited field and Exchange fills this
    // one, from two different places in the bytes.
    std::string link, enterScript, exitScript, chore, texture;
    int32_t disp = -1, trigger = 0, nextNote = 1;
};
struct HLine : HBase {
    int32_t lang = -1;
};
struct HResource {
    int32_t counters[7] = {};
    std::vector<int32_t> dialogs, solo, texts;
    int32_t project = -1;
    std::string path;
    uint32_t task = 0;
    // One map for each kind, keyed by the stored id. An id in a list need not have an entry here;
    // the walk skips those it cannot find.
    std::unordered_map<int32_t, HDialogC> d;
    std::unordered_map<int32_t, HBranch> b;
    std::unordered_map<int32_t, HItem> i;
    std::unordered_map<int32_t, HExchange> e;
    std::unordered_map<int32_t, HLine> l;
};

struct ClassicHandReader {
    // The one cursor that the methods share. Each call starts where the last one stopped, so the
    // calls must follow the stored order exactly.
    HandParser p;
    // Reads a size word that counts its own 4 bytes and sets *end to where the content stops. For
    // the text "abc" the size is 4 + 4 + 3 = 11, so the end lies 7 bytes after the size word. On a
    // false return *end is left unset. The callers here use only the result and read the content
    // themselves.
    bool Block(const uint8_t **end) {
        const int32_t size = p.Int();
        // A span of zero bytes gives the current position without moving on.
        const uint8_t *at = p.Span(0);
        // Sizes below 4 are refused before the cast, so size - 4 is not negative when it becomes
        // unsigned.
        if (!p.Ok() || size < 4 || static_cast<size_t>(size - 4) > p.Left())
            return false;
        *end = at + (size - 4);
        return true;
    }
    std::string Text() {
        const int32_t n = p.Int();
        const uint8_t *at = p.Span(n);
        return at != nullptr ? std::string(reinterpret_cast<const char *>(at), size_t(n)) : std::string();
    }
    std::string BlockText() {
        const uint8_t *end;
        return Block(&end) ? Text() : std::string();
    }
    bool Bool() {
        // Preset to '0', so a take that fails reads as false.
        char c = '0';
        p.Take(&c, 1);
        return c == '1';
    }
    std::vector<int32_t> Ids() {
        const uint8_t *end;
        std::vector<int32_t> ids;
        if (!Block(&end))
            return ids;
        const int32_t n = p.Int();
        // Dividing what is left avoids a product that could overflow, and it bounds the resize:
        // with 20 bytes left, a count of 6 is refused because 20 / 4 = 5.
        if (n < 0 || static_cast<size_t>(n) > p.Left() / 4) {
            // A negative span marks the parser as failed. The empty list alone would look like a
            // valid one to the caller.
            p.Span(-1);
            return ids;
        }
        ids.resize(size_t(n));
        for (int32_t &id : ids)
            id = p.Int();
        return ids;
    }
    int32_t BlockInt() {
        const uint8_t *end;
        return Block(&end) ? p.Int() : 0;
    }
    // Must run before an element's own fields, since the shared part is stored first.
    void Base(HBase &b) {
        const uint8_t *end;
        if (!Block(&end))
            return;
        b.kind = p.Int();
        b.uid = uint32_t(p.Int());
        b.chore = BlockText();
        b.hasGuides = Bool();
        b.dependent = BlockText();
        b.descriptive = BlockText();
        b.flags = uint32_t(p.Int());
        b.task = uint32_t(p.Int());
        // Rules and style-guide references are not in the benchmark's resource.
        if (b.flags & 1u || b.hasGuides)
            p.Span(-1);
    }
    void Dialog(HDialogC &d) {
        Base(d);
        d.name = BlockText();
        d.branches = Ids();
    }
    void Branch(HBranch &b) {
        Base(b);
        b.name = BlockText();
        b.items = Ids();
        b.enterID = p.Int();
        b.exitID = p.Int();
        b.enter = Ids();
        b.exit = Ids();
        b.enterScript = BlockText();
        b.exitScript = BlockText();
        b.persist = Bool();
    }
    // Some numbers sit in a block of their own and some are bare: disp and mode go through
    // BlockInt, trigger and fallbackInput through p.Int(). Mixing up the two forms would shift
    // what follows by 4 bytes.
    void Item(HItem &i) {
        Base(i);
        i.exchanges = Ids();
        i.name = BlockText();
        i.disp = BlockInt();
        i.mode = BlockInt();
        i.enterScript = BlockText();
        i.exitScript = BlockText();
        i.trigger = p.Int();
        i.link = BlockText();
        i.spoken = Bool();
        i.fallback = Bool();
        i.fallbackInput = p.Int();
        i.reset = Bool();
        i.autoActing = Bool();
        i.cutscene = Bool();
        i.texture = BlockText();
        p.Take(&i.user, 8);
        // Read only to move past it; HItem has no field for this text.
        Text();
    }
    void Exchange(HExchange &e) {
        Base(e);
        const uint8_t *end;
        if (Block(&end)) {
            const int32_t n = p.Int();
            if (n < 0 || static_cast<size_t>(n) > p.Left() / 8)
                p.Span(-1);
            // The p.Ok() test ends the loop at once after a refused count or a failed read, so no
            // made-up pairs are added.
            for (int32_t k = 0; k < n && p.Ok(); ++k) {
                // The id goes into a local first, because the order in which function arguments
                // are evaluated is not fixed: two p.Int() calls in one argument list could swap id
                // and type.
                const int32_t id = p.Int();
                e.elems.emplace_back(id, p.Int());
            }
        }
        e.link = BlockText();
        e.enterScript = BlockText();
        e.exitScript = BlockText();
        e.disp = BlockInt();
        e.trigger = p.Int();
        e.chore = BlockText();
        e.texture = BlockText();
        // The note collection: its generator and no notes in the benchmark's resource.
        if (Block(&end)) {
            e.nextNote = BlockInt();
            if (p.Int() != 0)
                p.Span(-1);
        }
    }
    // The ids of a kind are stored together ahead of the bodies, so they are read in full first
    // and the bodies follow in the same order. map[id] creates the element in place, so an id
    // listed twice would be read into the same element again. The count must be bounded by the
    // caller, as Resource does.
    template <class T, class F> void Kind(std::unordered_map<int32_t, T> &map, int32_t count, F &&read) {
        std::vector<int32_t> ids(static_cast<size_t>(count));
        for (int32_t &id : ids)
            id = p.Int();
        map.reserve(size_t(count));
        for (int32_t id : ids)
            read(map[id]);
    }
    bool Resource(HResource &r) {
        for (int32_t &c : r.counters)
            c = p.Int();
        r.dialogs = Ids();
        r.solo = Ids();
        r.texts = Ids();
        r.project = p.Int();
        r.path = BlockText();
        r.task = uint32_t(p.Int());
        // The six counts come together ahead of the elements. An element needs at least 4 bytes
        // for its id and 4 for a size word, hence the division by 8 before Kind allocates from a
        // count.
        int32_t counts[6];
        for (int32_t &c : counts) {
            c = p.Int();
            if (c < 0 || static_cast<size_t>(c) > p.Left() / 8)
                return false;
        }
        Kind(r.d, counts[0], [&](HDialogC &d) { Dialog(d); });
        Kind(r.b, counts[1], [&](HBranch &b) { Branch(b); });
        Kind(r.i, counts[2], [&](HItem &i) { Item(i); });
        Kind(r.e, counts[3], [&](HExchange &e) { Exchange(e); });
        Kind(r.l, counts[4], [&](HLine &l) {
            Base(l);
            l.lang = BlockInt();
        });
        // The sixth kind has no decoder, so its count has to be zero. Earlier failures in the
        // parser also surface here, as do bytes left over.
        return counts[5] == 0 && p.Ok() && p.Left() == 0;
    }
};

// The hand reachability walk: the ids each root reaches, each child's parent id written.
int ClassicHandWalk(HResource &r) {
    // Holds line ids only; the other kinds are counted once for each visit. The reserve leaves
    // room for the 280 lines without a rehash.
    std::unordered_set<int32_t> reached;
    reached.reserve(1024);
    int found = 0;
    // Only the dialogs serve as roots here; the solo and texts lists are decoded but not followed.
    for (int32_t did : r.dialogs) {
        auto d = r.d.find(did);
        if (d == r.d.end())
            continue;
        ++found;
        for (int32_t bid : d->second.branches) {
            auto b = r.b.find(bid);
            if (b == r.b.end())
                continue;
            // Stores the parent's own uid and not the key it was found under.
            b->second.parent = int32_t(d->second.uid);
            ++found;
            // The three lists are walked in turn without a check for repeats, so an item named in
            // two of them would be counted twice and the total would miss kClassicElements.
            for (const std::vector<int32_t> *list : {&b->second.items, &b->second.enter, &b->second.exit})
                for (int32_t iid : *list) {
                    auto i = r.i.find(iid);
                    if (i == r.i.end())
                        continue;
                    i->second.parent = int32_t(b->second.uid);
                    ++found;
                    for (int32_t eid : i->second.exchanges) {
                        auto e = r.e.find(eid);
                        if (e == r.e.end())
                            continue;
                        e->second.parent = int32_t(i->second.uid);
                        ++found;
                        for (const auto &[lid, type] : e->second.elems) {
                            if (type != 1)
                                continue;
                            auto l = r.l.find(lid);
                            // insert reports false for a line already seen, so a line shared by
                            // two exchanges is counted once and keeps the first one as its parent.
                            if (l != r.l.end() && reached.insert(lid).second) {
                                l->second.parent = int32_t(e->second.uid);
                                ++found;
                            }
                        }
                    }
                }
        }
    }
    // What no root reached would be removed: every element here is reached.
    return found;
}

struct ClassicWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    std::vector<uint8_t> body;

    ClassicWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        // A game runs with its language database: the lines' proxies look their records up there.
        InstallLanguageSubsystem();
        GameEngine::CreateLivePreferences();
        LanguageDatabase database;
        std::string langdb;
        // SetCurrent is given only a name, so the database has to be written to the in-memory
        // directory first.
        if (metastream_test::WriteBody<LanguageDatabase>(fs.mDirectory, database, "bench.langdb", langdb))
            LanguageDatabase::SetCurrent(String("bench.langdb"));
        DialogResource res;
        BuildClassicBenchResource(res);
        std::string written;
        // If writing fails, body stays empty, which the load benchmark tests for before it starts.
        if (metastream_test::WriteBody<DialogResource>(fs.mDirectory, res, kClassicBenchName, written))
            body.assign(written.begin(), written.end());
    }
    // Runs before the members are destroyed, so fs and cache still exist. The language database
    // and the preferences are let go first, then the cache is emptied, and the unused records are
    // freed last.
    ~ClassicWorld() {
        LanguageDatabase::ReleaseCurrent();
        GameEngine::ReleasePreferences();
        cache.ReleaseAllNonPurgeable();
        cache.FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
    }
    bool Load() {
        Handle<DialogResource> handle{String(kClassicBenchName)};
        DialogResource *res = handle.GetObject();
        // The result is worked out before Unload, while res can still be used. Without the Unload
        // the next call would find the object already loaded, and the timing would cover a look-up
        // and not a load.
        const bool ok = res != nullptr && res->mResLines.GetSize() == kClassicLines;
        handle.GetHandleObjectInfo()->Unload();
        return ok;
    }
};

// A dialog counts 1 + 5 * (1 + 3 * 2) = 36, where 3 * 2 stands for three items with one exchange
// each. Twenty of them make 720, and the 280 lines bring it to 1,000.
constexpr int kClassicElements =
    kClassicDialogs * (1 + kClassicBranchesPerDialog * (1 + 3 * 2)) + kClassicLines; // 1,000

void BM_ClassicDialogLoad(benchmark::State &state) {
    ClassicWorld world;
    if (world.body.empty() || !world.Load()) {
        state.SkipWithError("the resource does not load");
        return;
    }
    for (auto _ : state)
        if (!world.Load())
            state.SkipWithError("loading failed");
    SetAnchor(state, "BM_ClassicDialogHandLoad");
}

void BM_ClassicDialogHandLoad(benchmark::State &state) {
    ClassicWorld world;
    {
        // A trial run in its own scope, so its maps are gone before timing starts. It compares the
        // line count and the number of reached elements, which a decoder that merely ran to the
        // end could still get wrong.
        HResource r;
        ClassicHandReader reader{HandParser(world.body.data(), world.body.size())};
        if (!reader.Resource(r) || r.l.size() != size_t(kClassicLines) || ClassicHandWalk(r) != kClassicElements) {
            state.SkipWithError("the hand decoder does not read the resource");
            return;
        }
    }
    for (auto _ : state) {
        // Both are made anew in each iteration: the parser only moves forward, and Exchange
        // appends to elems, so old maps would pile up pairs. Building and freeing the maps is
        // therefore part of the measured time.
        HResource r;
        ClassicHandReader reader{HandParser(world.body.data(), world.body.size())};
        if (!reader.Resource(r))
            state.SkipWithError("reading failed");
        // Loading includes the sweep's walk and the parent links.
        benchmark::DoNotOptimize(ClassicHandWalk(r));
    }
}

void BM_ClassicDialogSweep(benchmark::State &state) {
    ClassicWorld world;
    // Declared after world, so the handle is released before the world's destructor empties the
    // cache.
    Handle<DialogResource> handle{String(kClassicBenchName)};
    DialogResource *res = handle.GetObject();
    if (res == nullptr) {
        state.SkipWithError("the resource does not load");
        return;
    }
    // The same resource is swept again and again, which is equal work only while nothing gets
    // removed. The line count after the loop tests for that.
    for (auto _ : state) {
        res->RemoveUnreferencedElements();
        res->UpdateParentLinks();
        benchmark::DoNotOptimize(res->mResLines.GetSize());
    }
    if (res->mResLines.GetSize() != kClassicLines)
        state.SkipWithError("the sweep removed elements");
    SetAnchor(state, "BM_ClassicDialogHandWalk");
}

void BM_ClassicDialogHandWalk(benchmark::State &state) {
    ClassicWorld world;
    // Decoded once, outside the timing. The walk can be repeated on the same maps because its
    // reached set is local to each call and the parent ids it writes come out the same.
    HResource r;
    ClassicHandReader reader{HandParser(world.body.data(), world.body.size())};
    if (!reader.Resource(r)) {
        state.SkipWithError("the hand decoder does not read the resource");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ClassicHandWalk(r));
}

} // namespace

BENCHMARK(BM_ClassicDialogLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassicDialogHandLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassicDialogSweep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassicDialogHandWalk)->Unit(benchmark::kMicrosecond);
