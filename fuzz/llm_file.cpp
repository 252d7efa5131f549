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
#include <vector>

#include "Dialog/Graph/Dlg.h"

#include "FuzzLanguageDB.h"
#include "FuzzSceneFiles.h"

namespace {

FuzzLanguageDB::SampleWorld *MakeWorld() {
    return new FuzzLanguageDB::SampleWorld("sample.llm", [] {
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
        FuzzSceneFiles::WriteFile("sample.llm", sample);
        LanguageDB database;
        FuzzLanguageDB::FillSample(database);
        FuzzSceneFiles::WriteFile("talk_english.landb", database);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FuzzLanguageDB::SampleWorld *sWorld = MakeWorld();
    if (!sWorld->Put(data, size, "LanguageLookup.llm"))
        return 0;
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
    sWorld->Release();
    return 0;
}
