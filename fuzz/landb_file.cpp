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
#include <string>
#include <vector>

#include "Core/Console.h"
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
            LanguageDB sample;
            FuzzLanguageDB::FillSample(sample);
            WriteFile("sample.landb", sample);
        }
        LANGUAGE_CHECK(SplitPlainFile(fs.mDirectory.Get("sample.landb"), classes, sampleBody));
        fs.mDirectory.DeleteFile(String("sample.landb"));
        ReleaseCache(cache);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    std::vector<uint8_t> input(data, data + size);
    if (!FuzzStreamInput::Put(input.data(), input.size(), sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory,
                              "fuzz.landb"))
        return 0;
    ObjCacheMgr &cache = sWorld->cache;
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
    LanguageLookupMap::ReleaseLookupMap();
    ReleaseCache(cache);
    LANGUAGE_CHECK(LanguageDB::GetDatabaseList().GetCount() == 0);
    for (HandleObjectInfo *record = HandleObjectInfo::GetRecordList().GetHead(); record != nullptr;
         record = LinkedList<HandleObjectInfo, 0>::Next(record))
        LANGUAGE_CHECK(record->GetType() != GetMetaClassDescription<LanguageRes>() || record->GetObjectPointer() == nullptr);
    LANGUAGE_CHECK(cache.GetFiledCount() == 0);
    return 0;
}
