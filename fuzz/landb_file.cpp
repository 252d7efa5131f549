// Fuzz target for the "landb" reader and the records it gives: arbitrary bytes become a language
// database file "fuzz.landb" in a memory-backed folder (FuzzStreamInput.h says how; the sample is
// a database our writer made, FuzzLanguageDB.h). The file loads through the object cache into the
// list of loaded databases; every record is found by id and by name and read under three
// localisations, and through its "<id>.lang" handle. Whatever the input, nothing may crash, leak
// or read outside its memory; a handle resolves to the record the search finds; a loaded
// registry holds indices 0 to 23 only; after the cache is emptied no database is listed and no
// record entry keeps an object.
#include <cstddef>
#include <cstdint>

#include "Resource/ObjCache/HandleObjectInfo.h"

#include "FuzzLanguageDB.h"
#include "FuzzSceneFiles.h"

namespace {

FuzzLanguageDB::SampleWorld *MakeWorld() {
    return new FuzzLanguageDB::SampleWorld("sample.landb", [] {
        LanguageDB sample;
        FuzzLanguageDB::FillSample(sample);
        FuzzSceneFiles::WriteFile("sample.landb", sample);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FuzzLanguageDB::SampleWorld *sWorld = MakeWorld();
    if (!sWorld->Put(data, size, "fuzz.landb"))
        return 0;
    {
        Handle<LanguageDB> handle(String("fuzz.landb"));
        if (LanguageDB *db = handle.GetObject()) {
            LANGUAGE_CHECK(db->IsInDatabaseList());
            for (const auto &entry : db->mRegistry.mFlagIndexMap)
                LANGUAGE_CHECK(entry.second >= 0 && entry.second < LocalizationRegistry::kMaxFlags);
            db->mFlags = Flags(); // searched even when the file excludes it
            FuzzLanguageDB::ReadEveryRecord();
            for (const auto &entry : db->mLanguageResources) {
                Handle<LanguageRes> line(String::FromUnsigned(entry.first) + ".lang");
                LANGUAGE_CHECK(line.GetObject() == LanguageDB::FindLanguageRes(entry.first, nullptr, false));
            }
            (void)db->GetLocalizeInfo();
        }
    }
    sWorld->Release();
    for (HandleObjectInfo *record = HandleObjectInfo::GetRecordList().GetHead(); record != nullptr;
         record = LinkedList<HandleObjectInfo, 0>::Next(record))
        LANGUAGE_CHECK(record->GetType() != GetMetaClassDescription<LanguageRes>() || record->GetObjectPointer() == nullptr);
    return 0;
}
