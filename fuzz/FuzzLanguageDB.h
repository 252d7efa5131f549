// What the newer language targets share: a sample database and lookup map written by our writers
// (a record of every kind: variants with localisations and an alias, a resolved one, a silent one
// with a voice name; a registry; an expanded pair), and the reading of every record of every
// loaded database by id and by name under three localisations with the checks that must hold.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Language/LanguageDB.h"
#include "Language/LanguageLookupMap.h"
#include "Language/LanguageResProxy.h"
#include "Language/LanguageSubsystem.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

#include "FuzzSceneFiles.h"
#include "FuzzStreamInput.h"
#include "FuzzWorld.h"

// A check that names its line before it stops the run.
#define LANGUAGE_CHECK(condition)                                                                          \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            std::fprintf(stderr, "check failed: %s:%d: %s\n", __FILE__, __LINE__, #condition);               \
            std::abort();                                                                                  \
        }                                                                                                  \
    } while (0)

namespace FuzzLanguageDB {


inline LanguageResLocal Variant(const char *prefix, const char *text, uint32_t info) {
    LanguageResLocal variant;
    variant.mPrefix = prefix;
    variant.mText = text;
    variant.mLocalInfo.SetFlags(info);
    return variant;
}

// Project 1, database 1: ids 2101249 (local 1) and on.
inline void FillSample(LanguageDB &db) {
    db.miUniqueID = 1;
    db.miNextUniqueID = 5;
    db.mProjectID = 1;
    db.mRegistry.AddFlag(String("uncut"));
    ProjectDatabaseIDPair pair;
    pair.mProjectID = 2;
    pair.mDBID = 3;
    db.mExpandedIDRanges.Add(pair);
    LanguageRes &a = db.mLanguageResources[ULong32(MakeLanguageResID(1, 1, 1))];
    a.mID = MakeLanguageResID(1, 1, 1);
    a.mIDAlias = MakeLanguageResID(1, 1, 3);
    a.mLocalData.Add(Variant("HERO", "Hello.", 1));
    a.mLocalData.Add(Variant("HERO", "Hallo, du.", 2 | 0x100));
    LanguageRes &b = db.mLanguageResources[ULong32(MakeLanguageResID(1, 1, 2))];
    b.mID = MakeLanguageResID(1, 1, 2);
    b.mFlags = Flags(LanguageRes::eResolved);
    b.mResolvedLocalData = Variant("KEEPER", "Resolved.", 2);
    LanguageRes &c = db.mLanguageResources[ULong32(MakeLanguageResID(1, 1, 3))];
    c.mID = MakeLanguageResID(1, 1, 3);
    c.mFlags = Flags(LanguageRes::eIsSilent);
    c.mhVoiceData = Handle<SoundData>(String("missing.wav"));
    c.mLocalData.Add(Variant("", "{silent 2.5} Hush.", 1));
}

// Every record of every loaded database, by id (with and without aliases) and by its name, its
// text, prefix and length under three localisations.
inline void ReadEveryRecord() {
    std::vector<uint32_t> ids;
    LinkedList<LanguageDB, 0> &list = LanguageDB::GetDatabaseList();
    for (LanguageDB *db = list.GetHead(); db != nullptr; db = LinkedList<LanguageDB, 0>::Next(db))
        for (const auto &entry : db->mLanguageResources)
            ids.push_back(entry.first);
    const LocalizeInfo wanted[3] = {LocalizeInfo(1), LocalizeInfo(2), LocalizeInfo(2 | 0x100)};
    for (uint32_t id : ids) {
        LanguageDB *where = nullptr;
        LanguageRes *record = LanguageDB::FindLanguageRes(id, &where, false);
        LANGUAGE_CHECK(record != nullptr && where != nullptr && where->GetLanguageRes(id) == record);
        (void)LanguageDB::FindLanguageRes(id, nullptr, true);
        // By the name of its key (a record's own id may differ from the key it is stored under;
        // the number 0 names nothing).
        LANGUAGE_CHECK(id == 0 ||
                       LanguageDB::FindLanguageResByName(String::FromUnsigned(id) + ".lang", nullptr, false) != nullptr);
        (void)LanguageDB::FindLanguageResByName(record->GetResourceName(), nullptr, true);
        for (const LocalizeInfo &info : wanted) {
            (void)record->GetText(&info, false);
            (void)record->GetPrefix(&info, true);
            const float length = record->GetLength(info);
            LANGUAGE_CHECK(std::isfinite(length));
        }
        (void)record->FindLipsyncAnimation();
        LanguageResProxy proxy(id);
        (void)proxy.GetText(true);
        DCArray<Ptr<LanguageDB>> holders;
        LanguageDB::CollectDatabasesWithID(id, holders, false);
        LANGUAGE_CHECK(holders.GetSize() >= 1);
    }
}

// The world both targets run in: the language subsystem over a memory folder and an object cache,
// and the stored form (class table and body) of a sample that `writeSample` writes into the folder
// as `sampleName`; the sample is taken out of the folder again, each input stands in its place.
struct SampleWorld : FuzzWorld::MemoryWorld {
    std::vector<metastream_test::GeneratedClass> classes;
    std::string sampleBody;

    template <class WriteSample> SampleWorld(const char *sampleName, WriteSample writeSample) {
        InitializeAllMetaClassDescriptions();
        InstallLanguageSubsystem();
        writeSample();
        LANGUAGE_CHECK(metastream_test::SplitPlainFile(fs.mDirectory.Get(sampleName), classes, sampleBody));
        fs.mDirectory.DeleteFile(String(sampleName));
        FuzzSceneFiles::ReleaseCache(cache);
    }

    // The input as the file `name`; false when it makes none.
    bool Put(const uint8_t *data, size_t size, const char *name) {
        std::vector<uint8_t> input(data, data + size);
        return FuzzStreamInput::Put(input.data(), input.size(), classes, sampleBody, fs.mDirectory, name);
    }

    // After an input: the lookup map and the cache emptied; no database stays listed and nothing
    // stays filed.
    void Release() {
        LanguageLookupMap::ReleaseLookupMap();
        FuzzSceneFiles::ReleaseCache(cache);
        LANGUAGE_CHECK(LanguageDB::GetDatabaseList().GetCount() == 0);
        LANGUAGE_CHECK(cache.GetFiledCount() == 0);
    }
};

} // namespace FuzzLanguageDB
