// Newer language lines: a localised line by id among 20 loaded databases (2,000 records of two
// variants each, the ids asked for all of one database) through LanguageDB::FindLanguageRes and
// LanguageRes::GetText under a given localisation, and the same through LanguageResProxy::GetText,
// which also recomputes the database's localisation from the preferences; both against a hash map
// of texts by id. The object cache and the live preferences are up; each database is a graph
// dialog's own, and the lookup map "LanguageLookup.llm" names the dialog of each id, as in a game
// (no "Localized" folder is mounted, so the localisation's folder walk finds nothing).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchAnchor.h"
#include "Core/Console.h"
#include "GameApp/GameEngine.h"
#include "Dialog/Graph/Dlg.h"
#include "Language/LanguageDB.h"
#include "Language/LanguageLookupMap.h"
#include "Language/LanguageResProxy.h"
#include "Language/LanguageSubsystem.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Types/TypeRegistration.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kDatabases = 20;
constexpr int kPerDatabase = 100;
constexpr int kAsked = 4096;

std::string TextOf(uint32_t id, bool localised) {
    return "Line " + std::to_string(id) + (localised ? ", localised" : "") + ": a sentence of some forty letters.";
}

struct World {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    std::unique_ptr<ObjCacheMgr> cache;
    std::vector<Ptr<HandleObjectInfo>> lent; // the cache's records of the objects this world owns
    std::vector<std::unique_ptr<Dlg>> dialogs;
    LanguageLookupMap map;
    std::vector<uint32_t> asked;

    // The cache deletes what its records hold when it flushes; the dialogs and the lookup map are
    // this world's, so the records let go of them first.
    ~World() {
        for (const Ptr<HandleObjectInfo> &record : lent)
            record->SetObject(nullptr);
    }

    World() {
        InitializeAllMetaClassDescriptions();
        ConsoleOut().SetThreshold(-1);
        InstallLanguageSubsystem();
        cache = std::make_unique<ObjCacheMgr>();
        GameEngine::CreateLivePreferences();
        if (PropertySet *prefs = GameEngine::GetPrefsSet())
            prefs->SetKeyValue<String>(Symbol("Game Language"), String("english"));
        for (int d = 1; d <= kDatabases; ++d) {
            auto dialog = std::make_unique<Dlg>();
            dialog->mName = ("talk" + std::to_string(d) + ".dlog").c_str();
            LanguageDB *db = &dialog->mLangDB;
            db->miUniqueID = d;
            db->mProjectID = 1;
            for (int local = 1; local <= kPerDatabase; ++local) {
                const uint32_t id = MakeLanguageResID(1, uint32_t(d), uint32_t(local));
                LanguageRes &record = db->mLanguageResources[ULong32(id)];
                record.mID = id;
                LanguageResLocal plain, localised;
                plain.mText = TextOf(id, false).c_str();
                plain.mLocalInfo.SetFlags(1);
                localised.mText = TextOf(id, true).c_str();
                localised.mLocalInfo.SetFlags(1 | 0x100);
                record.mLocalData.Add(plain);
                record.mLocalData.Add(localised);
            }
            Handle<Dlg> handle(cache->AddCachedObject(dialog->mName, dialog.get(), GetMetaClassDescription<Dlg>()));
            lent.emplace_back(handle.GetHandleObjectInfo());
            LanguageLookupMap::DlgIDSet set;
            set.mIDRange = TRange<ULong32>(ULong32(MakeLanguageResID(1, uint32_t(d), 1)),
                                           ULong32(MakeLanguageResID(1, uint32_t(d), kPerDatabase)));
            set.mhDlg = handle;
            map.mIDSets.Add(set);
            dialogs.push_back(std::move(dialog));
        }
        lent.push_back(cache->AddCachedObject(String(LanguageLookupMap::kLookupMapName), &map));
        // Ids of the twelfth database, in an order of their own.
        std::mt19937 random(11);
        for (int i = 0; i < kAsked; ++i)
            asked.push_back(MakeLanguageResID(1, 12, 1 + uint32_t(random() % kPerDatabase)));
    }
};

World &TheWorld() {
    return bench_world::HeldWorld<World>();
}

void BM_NewerLineById(benchmark::State &state) {
    World &world = TheWorld();
    const LocalizeInfo wanted(1);
    size_t next = 0, bytes = 0;
    for (auto _ : state) {
        LanguageDB *where = nullptr;
        const LanguageRes *record = LanguageDB::FindLanguageRes(world.asked[next], &where, true);
        String text = record != nullptr ? record->GetText(&wanted, false) : String();
        bytes += text.size();
        benchmark::DoNotOptimize(text);
        next = (next + 1) % world.asked.size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    SetAnchor(state, "BM_HashMapNewerTextById");
}
BENCHMARK(BM_NewerLineById);

void BM_NewerProxyText(benchmark::State &state) {
    World &world = TheWorld();
    size_t next = 0, bytes = 0;
    for (auto _ : state) {
        const LanguageResProxy proxy(world.asked[next]);
        String text = proxy.GetText(true);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
        next = (next + 1) % world.asked.size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    SetAnchor(state, "BM_HashMapNewerTextById");
}
BENCHMARK(BM_NewerProxyText);

void BM_HashMapNewerTextById(benchmark::State &state) {
    World &world = TheWorld();
    std::unordered_map<uint32_t, String> texts;
    for (const auto &dialog : world.dialogs)
        for (const auto &entry : dialog->mLangDB.mLanguageResources)
            texts.emplace(uint32_t(entry.first), entry.second.mLocalData[0].mText);
    size_t next = 0, bytes = 0;
    for (auto _ : state) {
        auto found = texts.find(world.asked[next]);
        String text = found != texts.end() ? found->second : String();
        bytes += text.size();
        benchmark::DoNotOptimize(text);
        next = (next + 1) % world.asked.size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HashMapNewerTextById);

} // namespace
