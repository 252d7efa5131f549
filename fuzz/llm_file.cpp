// Fuzz target for the "llm" reader and the search through it: arbitrary bytes become the lookup
// map "LanguageLookup.llm" in a memory-backed folder (FuzzStreamInput.h says how; the sample is a
// map our writer made naming a dialog that is there and one that is not), beside a language
// database our writer made. The map loads through the object cache; every id of its ranges'
// ends and of its further-id sets is looked up through the map and through the whole search, and
// every record of the database is read (FuzzLanguageDB.h). Whatever the input, nothing may crash,
// leak or read outside its memory; a dialog the map answers for an id covers that id; after the
// cache is emptied no database is listed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Dialog/Graph/Dlg.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageSubsystem.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

#include "FuzzLanguageDB.h"
#include "FuzzSceneFiles.h"
#include "FuzzStreamInput.h"

using namespace metastream_test;

namespace {

using FuzzSceneFiles::ReleaseCache;
using FuzzSceneFiles::WriteFile;

struct World {
    MemoryFileSystem fs;
    ObjCacheMgr cache;
    std::vector<GeneratedClass> classes;
    std::string sampleBody;

    World() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        InstallLanguageSubsystem();
        {
            LanguageLookupMap sample;
            LanguageLookupMap::DlgIDSet first, second;
            first.mIDRange = TRange<ULong32>(ULong32(MakeLanguageResID(1, 1, 1)), ULong32(MakeLanguageResID(1, 1, 4095)));
            first.mAdditionalIDs.Insert(ULong32(MakeLanguageResID(2, 3, 7)));
            first.mhDlg = Handle<Dlg>(String("talk.dlog"));
            second.mIDRange = TRange<ULong32>(ULong32(5), ULong32(2));
            second.mAdditionalIDs.Insert(ULong32(MakeLanguageResID(1, 1, 2)));
            second.mhDlg = Handle<Dlg>(String("missing.dlog"));
            sample.mIDSets.Add(first);
            sample.mIDSets.Add(second);
            WriteFile("sample.llm", sample);
            LanguageDB database;
            FuzzLanguageDB::FillSample(database);
            WriteFile("talk_english.landb", database);
        }
        LANGUAGE_CHECK(SplitPlainFile(fs.mDirectory.Get("sample.llm"), classes, sampleBody));
        fs.mDirectory.DeleteFile(String("sample.llm"));
        ReleaseCache(cache);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    std::vector<uint8_t> input(data, data + size);
    if (!FuzzStreamInput::Put(input.data(), input.size(), sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory,
                              "LanguageLookup.llm"))
        return 0;
    ObjCacheMgr &cache = sWorld->cache;
    {
        // The database beside the map (the input may make the folder say that its files keep no
        // block sizes, and then it does not load).
        Handle<LanguageDB> database(String("talk_english.landb"));
        (void)database.GetObject();
        Handle<LanguageLookupMap> handle = LanguageLookupMap::GetLookupMap();
        if (LanguageLookupMap *map = handle.GetObject()) {
            std::vector<uint32_t> ids;
            for (int i = 0; i < map->mIDSets.GetSize(); ++i) {
                const LanguageLookupMap::DlgIDSet &set = map->mIDSets[i];
                ids.push_back(set.mIDRange.min);
                ids.push_back(set.mIDRange.max);
                for (const ULong32 &id : set.mAdditionalIDs)
                    ids.push_back(id);
            }
            for (uint32_t id : ids) {
                const Handle<Dlg> dialog = map->FindDlg(id);
                if (!dialog.IsNull()) {
                    bool covered = false;
                    for (int i = 0; i < map->mIDSets.GetSize() && !covered; ++i) {
                        const LanguageLookupMap::DlgIDSet &set = map->mIDSets[i];
                        covered = set.mhDlg.GetHandleObjectInfo() == dialog.GetHandleObjectInfo() &&
                                  ((uint32_t(set.mIDRange.min) <= id && id <= uint32_t(set.mIDRange.max)) ||
                                   set.mAdditionalIDs.Contains(ULong32(id)));
                    }
                    LANGUAGE_CHECK(covered);
                }
                (void)LanguageDB::FindLanguageRes(id, nullptr, true);
            }
        }
        FuzzLanguageDB::ReadEveryRecord();
    }
    LanguageLookupMap::ReleaseLookupMap();
    ReleaseCache(cache);
    LANGUAGE_CHECK(LanguageDB::GetDatabaseList().GetCount() == 0);
    LANGUAGE_CHECK(cache.GetFiledCount() == 0);
    return 0;
}
