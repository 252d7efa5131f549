// Fuzz target for the "langdb" reader and the lines it gives: arbitrary bytes become a language
// database file "fuzz.langdb" in a memory-backed folder (FuzzStreamInput.h says how; the sample is
// a database of three lines our writer made). The file is made the current database through the
// object cache; every key it holds is looked up through its "<key>.langres" handle and measured
// (the silent lines' acting commands are parsed), a few keys it does not hold too. Whatever the
// input, nothing may crash, leak or read outside its memory; a handle resolves exactly to the
// database's record of its key; every length is finite and at least the minimum; after the
// database is released and the cache emptied no line entry keeps an object.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

#include "FuzzSceneFiles.h"
#include "FuzzStreamInput.h"
#include "FuzzWorld.h"

using namespace metastream_test;

namespace {

using FuzzSceneFiles::Check;
using FuzzSceneFiles::ReleaseCache;
using FuzzSceneFiles::WriteFile;

struct World : FuzzWorld::MemoryWorld {
    std::vector<GeneratedClass> classes;
    std::string sampleBody;

    World() {
        InitializeAllMetaClassDescriptions();
        InstallLanguageSubsystem();
        {
            LanguageDatabase sample;
            const char *texts[] = {"The Courtyard", "{silent 2.5} [aside] Hush.", "Gr\xfc\xdf dich!"};
            const int32_t ids[] = {1, 2, 7};
            for (int i = 0; i < 3; ++i) {
                LanguageResource &line = sample.mLanguageResources[ids[i]];
                line.SetId(ids[i]);
                line.SetText(String(texts[i]));
                line.SetPrefix(String(i == 2 ? "HERO" : ""));
                line.SetFlags(Flags(i == 1 ? LanguageResource::eIsSilent : LanguageResource::eIsVoiced));
            }
            sample.mLanguageResources[2].mhVoiceData = Handle<SoundData>(String("missing.wav"));
            WriteFile("sample.langdb", sample);
        }
        Check(SplitPlainFile(fs.mDirectory.Get("sample.langdb"), classes, sampleBody));
        fs.mDirectory.DeleteFile(String("sample.langdb"));
        ReleaseCache(cache);
    }
};

void Measure(LanguageDatabase *database, int32_t key) {
    const String name = String::FromInt(key) + ".langres";
    Handle<LanguageResource> handle(name);
    LanguageResource *line = handle.GetObject();
    LanguageResource *record = database->GetResource(key);
    Check(line == record);
    if (line == nullptr)
        return;
    const float length = line->GetLength();
    // A silent line's own "linelength" is its length as written, however short; every other
    // length is at least the minimum.
    const bool stated = line->IsSilent() && line->mCachedLength > 0.0f;
    Check(std::isfinite(length) && (stated ? length == line->mCachedLength : length >= 1.0f));
    line->UpdateCRC();
    (void)line->FindLipsyncAnimation();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    std::vector<uint8_t> input(data, data + size);
    if (!FuzzStreamInput::Put(input.data(), input.size(), sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory,
                              "fuzz.langdb"))
        return 0;
    ObjCacheMgr &cache = sWorld->cache;
    LanguageDatabase::SetCurrent(String("fuzz.langdb"));
    if (LanguageDatabase *database = LanguageDatabase::GetCurrent()) {
        std::vector<int32_t> keys;
        for (const auto &entry : database->mLanguageResources)
            keys.push_back(entry.first);
        for (int32_t key : keys)
            Measure(database, key);
        for (int32_t key : {0, -1, 3, 2147483647})
            Measure(database, key);
        (void)database->FindResourceByFileName(String("missing.wav"));
        (void)database->CountTextCharacters(nullptr, false);
    }
    LanguageDatabase::ReleaseCurrent();
    ReleaseCache(cache);
    for (HandleObjectInfo *record = HandleObjectInfo::GetRecordList().GetHead(); record != nullptr;
         record = LinkedList<HandleObjectInfo, 0>::Next(record))
        Check(record->GetType() != GetMetaClassDescription<LanguageResource>() || record->GetObjectPointer() == nullptr);
    Check(cache.GetFiledCount() == 0);
    return 0;
}
