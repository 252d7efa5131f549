// Generating a classic exchange's chore from its lines, beside its anchor in the same run.
// The exchange: 20 lines of two speakers (mapped actors with style guides), each line's text with
// two acting commands (a pause and a look), in the current language database.
//  - Rebuilding the chore from the lines (records, both agent passes, the pause commands parsed
//    from the texts, the timeline), without the save, against building the same chore records
//    directly: emptying the chore and adding the agents, the 20 tracks with their blocks at
//    precomputed times and the bindings (goal: at most 2 times).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Acting/ActorAgentMapper.h"
#include "Acting/ActingPrefs.h"
#include "Acting/StyleGuide.h"
#include "Acting/StyleGuideMapper.h"
#include "Core/Console.h"
#include "Dialog/Classic/DialogResource.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageSubsystem.h"
#include "Platform/CRT/WinCRT.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kExchangeLines = 20;

struct ExchangeWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    DialogResource resource;
    DialogExchange *exchange = nullptr;
    Handle<Chore> chore;
    // The anchor's precomputed timeline: each track's start and length.
    std::vector<float> starts, lengths;
    bool ready = false;

    ExchangeWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        InstallLanguageSubsystem();
        GameEngine::CreateLivePreferences();
        std::string body;
        ActorAgentMapper actors;
        actors.SetActorAgent(String("HERO"), String("hero"));
        actors.SetActorAgent(String("KEEPER"), String("keeper"));
        metastream_test::WriteBody(fs.mDirectory, actors, "bench.aam", body);
        GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Actor to Agent Map"), String("bench.aam"));
        for (const char *name : {"hero.style", "keeper.style"}) {
            StyleGuide guide;
            metastream_test::WriteBody(fs.mDirectory, guide, name, body);
        }
        // A game names its style-guide map in the preferences; without one every look command's
        // classification would print a warning, and the figure would time the console.
        StyleGuideMapper guideMap;
        metastream_test::WriteBody(fs.mDirectory, guideMap, "bench.sgm", body);
        GameEngine::GetPrefsSet()->SetKeyValue<String>(GetActingPrefKeys().mStyleGuideOverrideMap, String("bench.sgm"));
        LanguageDatabase database;
        for (int i = 1; i <= kExchangeLines; ++i) {
            LanguageResource &record = database.mLanguageResources[i];
            record.SetId(i);
            record.mPrefix = i % 2 != 0 ? "KEEPER" : "HERO";
            record.mText = String(("{pause 0.5} The evening bell rings once more, line " + std::to_string(i) +
                                   ". {look at " + (i % 2 != 0 ? "HERO" : "KEEPER") + "} Listen.")
                                      .c_str());
        }
        database.InvalidateIndex();
        if (!metastream_test::WriteBody(fs.mDirectory, database, "bench.langdb", body))
            return;
        LanguageDatabase::SetCurrent(String("bench.langdb"));
        Chore empty;
        empty.mName = "bench.chore";
        if (!metastream_test::WriteBody(fs.mDirectory, empty, "bench.chore", body))
            return;
        chore = Handle<Chore>(String("bench.chore"));
        exchange = resource.CreateExchange();
        for (int i = 1; i <= kExchangeLines; ++i) {
            DialogLine *line = exchange->AddLine();
            line->mLangResProxy.mLangID = i;
            line->mLangResProxy.RefreshFromDB();
        }
        exchange->mhChore = chore;
        // The timeline the anchor places its tracks at: the generation's own, computed once.
        int records = 0;
        if (!exchange->RebuildChoreContents(nullptr, &records) || records != kExchangeLines || !chore.GetObject())
            return;
        for (int i = 0; i < chore->GetNumResources(); ++i) {
            starts.push_back(chore->GetResource(i)->mBlocks[0].mStartTime);
            lengths.push_back(chore->GetResource(i)->mResLength);
        }
        ready = int(starts.size()) == kExchangeLines;
    }
    ~ExchangeWorld() {
        chore = Handle<Chore>();
        exchange = nullptr;
        resource.Clear();
        LanguageDatabase::ReleaseCurrent();
        GameEngine::ReleasePreferences();
        cache.ReleaseAllNonPurgeable();
        cache.FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
    }

    // The same records built directly.
    void BuildDirectly() {
        Chore *c = chore.GetObject();
        c->RemoveAll();
        const char *names[2] = {"keeper", "hero"};
        const char *actors[2] = {"KEEPER", "HERO"};
        ChoreAgent *agents[2];
        for (int a = 0; a < 2; ++a) {
            agents[a] = new ChoreAgent();
            agents[a]->mAgentName = names[a];
            agents[a]->mAABinding.mActorName = Symbol(actors[a]);
            agents[a]->mAABinding.mAgentName = Symbol(c->mName);
            c->AddAgent(agents[a]);
        }
        for (int i = 0; i < kExchangeLines; ++i) {
            auto *track = new ChoreResource();
            track->mVersion = 1;
            track->mResName = String((std::to_string(i + 1) + ".langres").c_str());
            track->mhObject.SetByName(track->mResName);
            track->mResLength = lengths[i];
            track->mBlocks.Emplace(starts[i], starts[i] + lengths[i], false, 1.0f, false);
            c->AddResource(track);
            agents[i % 2]->AddResourceIndex(i);
        }
        c->SetLength(0.0f);
    }
};

ExchangeWorld &World() {
    return bench_world::HeldWorld<ExchangeWorld>();
}

void BM_ExchangeChoreGenerate(benchmark::State &state) {
    ExchangeWorld &w = World();
    if (!w.ready) {
        state.SkipWithError("the exchange world did not build");
        return;
    }
    WinCRT::SRand(1);
    for (auto _ : state) {
        int records = 0;
        const bool ok = w.exchange->RebuildChoreContents(nullptr, &records);
        benchmark::DoNotOptimize(ok);
    }
    SetAnchor(state, "BM_ExchangeChoreDirect");
    state.SetItemsProcessed(state.iterations() * kExchangeLines);
}

void BM_ExchangeChoreDirect(benchmark::State &state) {
    ExchangeWorld &w = World();
    if (!w.ready) {
        state.SkipWithError("the exchange world did not build");
        return;
    }
    for (auto _ : state) {
        w.BuildDirectly();
        benchmark::DoNotOptimize(w.chore.GetObject()->mLength);
    }
    state.SetItemsProcessed(state.iterations() * kExchangeLines);
}

BENCHMARK(BM_ExchangeChoreGenerate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExchangeChoreDirect)->Unit(benchmark::kMicrosecond);

} // namespace
