// Fuzz target for save games: arbitrary bytes become "fuzz.save" in a memory-backed folder (the
// user folder and the search list), are loaded by name through the object cache as a SaveGame
// record, restored as the frame's restore step does (the record and every property set read
// before anything changes, then the runtime sets refilled), and the thumbnail is read from the
// file's trailer. The low two bits of the first byte choose how the input becomes a file (see
// FuzzStreamInput.h), around the body of a save our writer made. Whatever the input, nothing may
// crash, leak or read outside the file; a restore that fails leaves the runtime sets as they were;
// no restore changes the live preferences (a save naming "prefs.prop" included); and the cache
// must be left empty for the next input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "GameApp/GameEngine.h"
#include "GameApp/SaveGame.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

#include "FuzzStreamInput.h"
#include "FuzzWorld.h"

using namespace metastream_test;

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void ReleaseCache(ObjCacheMgr &cache) {
    PropertySet::ProcessModifiedSets();
    cache.ReleaseAllNonPurgeable();
    cache.FlushAll();
    HandleObjectInfo::FreeUnusedRecords();
}

struct World : FuzzWorld::MemoryWorld {
    std::vector<GeneratedClass> classes;
    std::string sampleBody;

    World() {
        InitializeAllMetaClassDescriptions();
        fs.mFileSystem.SetRootDirectory(FileStore::eRootUser, &fs.mDirectory);
        {
            Handle<PropertySet> journal = CreateRuntimePropertySet("journal.prop");
            journal->SetKeyValue<int>(Symbol("Entries"), 3);
            journal->SetKeyValue<String>(Symbol("Last"), String("dock"));
            Handle<PropertySet> bag = CreateRuntimePropertySet("bag.prop");
            bag->SetKeyValue<float>(Symbol("Weight"), 2.5f);
            Check(SaveGame::Save("sample", false));
        }
        // The sample's class table and body, as the reader sees them.
        MetaStream stream;
        Check(stream.Open("sample.save", MetaStream::eMetaStream_Read));
        for (int32_t i = 0; i < stream.GetClassCount(); ++i) {
            const MetaStream::ClassEntry *entry = stream.GetClassEntry(i);
            MetaClassDescription *desc = MetaClassDescription::FindByHash(entry->mTypeHash);
            Check(desc != nullptr);
            classes.push_back(ClassOf(desc, entry->mVersionCrc));
        }
        sampleBody.resize(stream.GetBytesLeft());
        stream.ReadBytes(sampleBody.data(), static_cast<uint32_t>(sampleBody.size()));
        Check(!stream.HasFailed());
        stream.Close();
        fs.mDirectory.DeleteFile(String("sample.save"));
        SaveGame::ClearRuntimeProperties(true);
        ReleaseCache(cache);
        Check(cache.GetFiledCount() == 0);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (!FuzzStreamInput::Put(data, size, sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory, "fuzz.save"))
        return 0;
    ObjCacheMgr &cache = sWorld->cache;
    {
        Handle<SaveGame> record(cache.RetrieveObject("fuzz.save", GetMetaClassDescription<SaveGame>()));
        (void)record.GetObject();
    }
    {
        // The player's preferences, which no save restores into.
        Check(GameEngine::CreateLivePreferences());
        PropertySet *live = GameEngine::GetPrefsSet();
        live->SetKeyValue<float>(Symbol("Volume Music"), 0.5f);
        // A held runtime set that a failed restore must leave as it was.
        Handle<PropertySet> held = CreateRuntimePropertySet("held.prop");
        held->SetKeyValue<int>(Symbol("Kept"), 1);
        SaveGame::SetPendingLoad("fuzz");
        const bool restored = SaveGame::Restore();
        Check(SaveGame::GetPendingLoad().empty());
        if (!restored)
            Check(held->ExistKey(Symbol("Kept"), false));
        float music = 0.0f;
        Check(GameEngine::GetPrefsSet() == live && live->GetKeyValue<float>(Symbol("Volume Music"), music, 0) &&
              music == 0.5f && live->CountDefinedKeys() == 1);
        SaveGame::RestoreAgentTransforms();
        HandleBase image = SaveGame::GetSaveGameImage("fuzz");
        (void)image;
    }
    SaveGame::GetLastRestored() = SaveGame();
    SaveGame::ClearRuntimeProperties(true);
    GameEngine::ReleasePreferences();
    ReleaseCache(cache);
    Check(cache.GetFiledCount() == 0);
    return 0;
}
