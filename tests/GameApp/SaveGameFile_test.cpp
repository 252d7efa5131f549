// Save games in a small world of scenes and agents: the file's place and name, its layout against
// bytes assembled from the file format, the runtime sets chosen, the agents saved, the thumbnail
// trailer and its reader (also hostile trailers), failures of the user folder that must leave an
// earlier save whole, and restoring: start scripts, saves, cut saves that must leave the game
// running, sets that are not runtime sets (the live preferences, also in an older save), the
// agents' places and parents, and the removal of runtime sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/File/FileMemory.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/GameEngine.h"
#include "GameApp/HardwareExit.h"
#include "GameApp/SaveGame.h"
#include "Script/ScriptInternal.h"
#include "Script/ScriptManager.h"
#include "tests/Core/Reflection/RecordTestSupport.h"
#include "tests/Scene/SceneTestSupport.h"

using namespace scene_test;

namespace {

std::string U32Bytes(uint32_t v) {
    std::string out;
    metastream_test::AppendU32(out, v);
    return out;
}

class SaveGameFileTest : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        mFs.mFileSystem.SetRootDirectory(FileStore::eRootUser, &mFs.mDirectory);
        EngineSubsystems::Reset();
        EngineSubsystems::Get().mpSceneShutdownAll = &Scene::ShutdownAll;
        sbCaptured = false;
        SaveGameHooks &hooks = SaveGameHooks::Get();
        mSavedHooks = hooks;
        hooks.mpCaptureScreen = [](const HandleBase &) { sbCaptured = true; };
        hooks.mpHasCapturedImage = [](const HandleBase &) { return sbCaptured; };
        ScriptManager::SetCurrentScriptName("chapter1.lua");
        SaveGame::GetLastRestored() = SaveGame();
    }
    void TearDown() override {
        GameEngine::ReleasePreferences();
        SaveGameHooks::Get() = mSavedHooks;
        SaveGame::SetPendingLoad(String());
        SaveGame::GetLastRestored() = SaveGame();
        ScriptManager::SetStartScript(String(), false);
        ScriptManager::SetCurrentScriptName(String());
        EngineSubsystems::Reset();
        SceneFixture::TearDown();
    }

    // The stream body of a stored file (what follows its class table), through the reader.
    std::string StreamBody(const std::string &file) {
        MetaStream stream;
        EXPECT_TRUE(stream.Open(String(file.c_str()), MetaStream::eMetaStream_Read));
        std::string body(stream.GetBytesLeft(), '\0');
        stream.ReadBytes(body.data(), static_cast<uint32_t>(body.size()));
        EXPECT_FALSE(stream.HasFailed());
        return body;
    }

    // A runtime set with keys.
    PropertySet *RuntimeSet(const char *name, std::initializer_list<Key> keys) {
        mHeld.push_back(CreateRuntimePropertySet(name));
        PropertySet *set = mHeld.back().GetObject();
        for (const Key &key : keys)
            key.mSet(*set, Symbol(key.mName));
        return set;
    }

    // The record of a save as the object cache loads it.
    SaveGame *LoadRecord(const char *name) {
        mRecord = Handle<SaveGame>(mpCache->RetrieveObject(name, GetMetaClassDescription<SaveGame>()));
        return mRecord.GetObject();
    }

    static inline bool sbCaptured = false;
    SaveGameHooks mSavedHooks;
    std::vector<Handle<PropertySet>> mHeld;
    Handle<SaveGame> mRecord;
};

// ---- Saving --------------------------------------------------------------------------------------

TEST_F(SaveGameFileTest, NamesWithFoldersOrOtherExtensionsBecomeNameDotSaveInTheUserFolder) {
    for (const char *name : {"saves/quick", "quick.txt", "saves\\deep\\quick", "quick"}) {
        mFs.mDirectory.DeleteFile(String("quick.save"));
        mLog.Clear();
        EXPECT_TRUE(SaveGame::Save(name, false)) << name;
        EXPECT_TRUE(mFs.mDirectory.Has("quick.save")) << name;
        EXPECT_EQ(mFs.mDirectory.FileCount(), 1u) << "nothing but the save, no temporary left: " << name;
        ASSERT_EQ(CountLines("Created \"M:\\quick.save\".", 0), 1) << name;
        for (const LoggedLine &line : mLog.Get())
            if (line.text == "Created \"M:\\quick.save\".") {
                EXPECT_EQ(line.channel, "FileSystem");
            }
    }
    // Names with no file name write nothing.
    for (const char *name : {"", "saves/", "..", "."}) {
        EXPECT_FALSE(SaveGame::Save(name, false)) << name;
        EXPECT_EQ(mFs.mDirectory.FileCount(), 1u) << name;
    }
}

// A set that changed an inherited key (and shows the visibility it starts with) keeps its change
// in the save; one whose only other key equals what it inherits is not stored.
TEST_F(SaveGameFileTest, ASetThatChangedAnInheritedKeyIsSaved) {
    Handle<PropertySet> base = MakeProp("base.prop", {Value<int>("Inherited", 4), Value<bool>("Scene: Start Visibility", true)});
    PropertySet *changed = RuntimeSet("changed.prop", {Value<bool>("Runtime: Visible", true), Value<int>("Inherited", 5)});
    changed->AddParent(base, false);
    PropertySet *same = RuntimeSet("same.prop", {Value<bool>("Runtime: Visible", true), Value<int>("Inherited", 4)});
    same->AddParent(base, false);
    ASSERT_TRUE(SaveGame::Save("quick", false));
    SaveGame *record = LoadRecord("quick.save");
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->mRuntimePropNames.Contains("changed.prop"));
    EXPECT_FALSE(record->mRuntimePropNames.Contains("same.prop"));
}

TEST_F(SaveGameFileTest, TheBodyIsTheRecordThenTheSetsInNameOrderWithoutParentsThen255Bytes) {
    Handle<PropertySet> base = MakeProp("base.prop", {Value<int>("Inherited", 4), Value<bool>("Scene: Start Visibility", true)});
    PropertySet *zebra = RuntimeSet("zebra.prop", {Value<int>("Stripes", 30)});
    PropertySet *apple = RuntimeSet("apple.prop", {Value<String>("Colour", String("red"))});
    apple->AddParent(base, false);
    // Not saved: a set whose one own key is its start visibility, a set kept out of saves, a set
    // with no key of its own, and a set read from a file.
    PropertySet *hidden = RuntimeSet("hidden.prop", {Value<bool>("Runtime: Visible", true)});
    hidden->AddParent(base, false);
    RuntimeSet("private.prop", {Value<int>("Secret", 1)})->mPropertyFlags.mFlags |= SaveGame::kPropsNotSaved;
    // Nor a set that cannot be written (as the live preferences): its writer writes nothing, so
    // listing it would make the restore read every later set from the wrong place.
    RuntimeSet("live.prop", {Value<String>("Game Language", String("german"))})->mPropertyFlags.mFlags |=
        PropertySet::eNotSerializable;
    RuntimeSet("empty.prop", {});
    MakeProp("fromfile.prop", {Value<int>("Stored", 1)}).GetObject();
    // With another own key as well, the visibility does not keep a set out.
    PropertySet *shown = RuntimeSet("shown.prop", {Value<bool>("Runtime: Visible", true), Value<int>("Extra", 2)});
    shown->AddParent(base, false);

    ASSERT_TRUE(SaveGame::Save("quick", false));
    const std::string body = StreamBody("quick.save");

    // Assembled from the layout: the record, then each set in name order as its own prop form
    // with an empty parent list, then 255 reserved bytes.
    SaveGame record;
    record.mLuaDoFile = "chapter1.lua";
    record.mRuntimePropNames.Insert("apple.prop");
    record.mRuntimePropNames.Insert("shown.prop");
    record.mRuntimePropNames.Insert("zebra.prop");
    std::string expected = metastream_test::PlainBody(mFs, record);
    for (PropertySet *set : {apple, shown, zebra}) {
        PropertySet copy(*set); // the keys alone, no parents
        copy.mPropVersion = set->mPropVersion;
        copy.mPropertyFlags = set->mPropertyFlags;
        expected += metastream_test::PlainBody(mFs, copy);
    }
    expected += std::string(255, '\0');
    EXPECT_EQ(body.size(), expected.size());
    EXPECT_EQ(body, expected);
    // The record itself starts with the script name, blocked (block size, length, text).
    EXPECT_EQ(body.substr(0, 20), U32Bytes(20) + U32Bytes(12) + "chapter1.lua");
    // The sets keep their parents in memory.
    EXPECT_TRUE(apple->IsMyParent(base, false));
    // Without a thumbnail the file ends with the reserved bytes.
    const std::string file = mFs.mDirectory.Get("quick.save");
    EXPECT_EQ(file.substr(file.size() - 8), std::string(8, '\0'));
}

TEST_F(SaveGameFileTest, AgentsAreSavedWithTheirLocalPlacesAndParentsUnlessExcluded) {
    WriteScene("room.scene", [](Scene &scene) {
        scene.AddAgent(String("horse"), Handle<PropertySet>());
        scene.AddAgent(String("rider"), Handle<PropertySet>());
        scene.AddAgent(String("hat"), Handle<PropertySet>());
        scene.AddAgent(String("ghost"), Handle<PropertySet>());
    });
    WriteScene("attic.scene", [](Scene &scene) { scene.AddAgent(String("bat"), Handle<PropertySet>()); });
    Open("room.scene");
    Open("attic.scene")->mFlags.mFlags |= Scene::eExcludeFromSaveGames;
    Agent::SetupPendingAgents();
    for (const char *name : {"horse", "rider", "hat", "bat", "ghost"})
        EXPECT_NE(FindAgent(name), nullptr) << name;
    Agent *horse = FindAgent("horse"), *rider = FindAgent("rider"), *hat = FindAgent("hat");
    ASSERT_TRUE(horse && rider && hat && FindAgent("bat") && FindAgent("ghost"));
    FindAgent("ghost")->GetProperties()->SetKeyValue<bool>(AgentKeys::Transient(), true);
    horse->mpNode->mLocal.mTrans = Vector3(1, 2, 3);
    rider->mpNode->mLocal.mRot = Quaternion(0, 0.6f, 0, 0.8f);
    ASSERT_TRUE(rider->mpNode->AttachToParent(horse->mpNode.get(), false));
    rider->mpNode->mLocal.mTrans = Vector3(0, 1, 0);
    // A named node below the rider (a bone, say).
    Ptr<Node> head = Node::Create();
    head->mName = Symbol("head");
    head->SetAgent(rider); // a bone node belongs to its agent
    ASSERT_TRUE(head->AttachToParent(rider->mpNode.get(), false));
    ASSERT_TRUE(hat->mpNode->AttachToParent(head.get(), false));

    ASSERT_TRUE(SaveGame::Save("quick", false));
    SaveGame *saved = LoadRecord("quick.save");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->mLuaDoFile, String("chapter1.lua"));
    ASSERT_EQ(saved->mAgentInfo.GetSize(), 3) << "horse, rider and hat; not the ghost or the bat";
    std::vector<std::string> names;
    for (const SaveGame::AgentInfo &entry : saved->mAgentInfo)
        names.push_back(entry.mAgentName.c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"horse", "rider", "hat"}));
    const SaveGame::AgentInfo &h = saved->mAgentInfo[0], &r = saved->mAgentInfo[1], &t = saved->mAgentInfo[2];
    EXPECT_EQ(h.mPosition, Vector3(1, 2, 3));
    EXPECT_FALSE(h.mbAttached);
    EXPECT_TRUE(r.mbAttached);
    EXPECT_EQ(r.mAttachedToAgent, String("horse"));
    EXPECT_EQ(r.mAttachedToNode, Symbol()) << "under the agent's own node";
    EXPECT_EQ(r.mPosition, Vector3(0, 1, 0));
    EXPECT_EQ(r.mQuaternion, Quaternion(0, 0.6f, 0, 0.8f));
    EXPECT_TRUE(t.mbAttached);
    EXPECT_EQ(t.mAttachedToAgent, String("rider"));
    EXPECT_EQ(t.mAttachedToNode, Symbol("head"));
    mRecord.Clear();
    hat->mpNode->Detach(false);
    head->Detach(false);
}

TEST_F(SaveGameFileTest, AThumbnailIsTheTextureFileThenItsOffsetThenEVAS) {
    ASSERT_TRUE(SaveGame::Save("plain", true)) << "never captured: no trailer, still a save";
    const std::string plain = mFs.mDirectory.Get("plain.save");
    EXPECT_NE(plain.substr(plain.size() - 4), "EVAS");
    EXPECT_TRUE(SaveGame::GetSaveGameImage("plain").IsNull());

    SaveGame::CacheSaveGameImage();
    ASSERT_TRUE(sbCaptured);
    ASSERT_TRUE(SaveGame::Save("pictured", true));
    ASSERT_TRUE(SaveGame::Save("unpictured", false));
    const std::string file = mFs.mDirectory.Get("pictured.save");
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(file.substr(file.size() - 4), "EVAS");
    uint32_t offset = 0;
    std::memcpy(&offset, file.data() + file.size() - 8, 4);
    EXPECT_EQ(file.substr(0, offset), mFs.mDirectory.Get("unpictured.save")) << "the stream comes first, whole";
    // The thumbnail is the texture's own file, as the texture's writer makes it.
    HandleBase image = mpCache->FindCachedObjectOrEmpty(SaveGame::kImageName);
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open("M:\\copy.d3dtx", MetaStream::eMetaStream_Write));
        ASSERT_NE(PerformMetaSerialize(image.GetObject(), image.GetTypeDescription(), nullptr, &stream), eMetaOpFail);
        ASSERT_TRUE(stream.Close());
    }
    EXPECT_EQ(file.substr(offset, file.size() - 8 - offset), mFs.mDirectory.Get("copy.d3dtx"));

    // Read back into a texture named after the save, the same one every time.
    HandleBase first = SaveGame::GetSaveGameImage("pictured");
    ASSERT_FALSE(first.IsNull());
    EXPECT_EQ(first.GetObjectName(), String("pictured.d3dtx"));
    HandleBase second = SaveGame::GetSaveGameImage("saves/pictured.save");
    EXPECT_EQ(second.GetObject(), first.GetObject());
    EXPECT_TRUE(SaveGame::GetSaveGameImage("unpictured").IsNull());
    EXPECT_TRUE(SaveGame::GetSaveGameImage("missing").IsNull());
}

TEST_F(SaveGameFileTest, TrailersThatPointOutsideTheFileAreNoThumbnail) {
    SaveGame::CacheSaveGameImage();
    ASSERT_TRUE(SaveGame::Save("good", true));
    const std::string good = mFs.mDirectory.Get("good.save");
    const int32_t size = static_cast<int32_t>(good.size());
    for (int32_t offset : {-1, -100000, size, size - 7, 0, 1, size - 8, INT32_MAX, INT32_MIN}) {
        std::string bad = good.substr(0, good.size() - 8);
        metastream_test::AppendU32(bad, static_cast<uint32_t>(offset));
        bad += "EVAS";
        mFs.mDirectory.Put("bad.save", bad);
        EXPECT_TRUE(SaveGame::GetSaveGameImage("bad").IsNull()) << offset;
    }
    for (const char *tiny : {"", "EVAS", "1234EVA", "\x04\x00\x00\x00EVAS"}) {
        mFs.mDirectory.Put("bad.save", std::string(tiny, std::strlen(tiny) + (tiny[0] == '\x04' ? 4 : 0)));
        EXPECT_TRUE(SaveGame::GetSaveGameImage("bad").IsNull());
    }
}

TEST_F(SaveGameFileTest, AFullOrUnrenamableUserFolderFailsAndLeavesTheEarlierSaveWhole) {
    RuntimeSet("notes.prop", {Value<int>("Page", 7)});
    ASSERT_TRUE(SaveGame::Save("slot", false));
    const std::string before = mFs.mDirectory.Get("slot.save");
    RuntimeSet("more.prop", {Value<int>("Page", 8)});

    mFs.mDirectory.mWriteLimit = 40;
    EXPECT_FALSE(SaveGame::Save("slot", false));
    mFs.mDirectory.mWriteLimit = -1;
    EXPECT_EQ(mFs.mDirectory.Get("slot.save"), before);

    mFs.mDirectory.mbFailRenames = true;
    EXPECT_FALSE(SaveGame::Save("slot", false));
    mFs.mDirectory.mbFailRenames = false;
    EXPECT_EQ(mFs.mDirectory.Get("slot.save"), before);
    EXPECT_EQ(mFs.mDirectory.FileCount(), 1u) << "no temporary is left behind";
    EXPECT_TRUE(SaveGame::Save("slot", false));
    EXPECT_NE(mFs.mDirectory.Get("slot.save"), before);
}

TEST_F(SaveGameFileTest, TheHardwareExitsAreSuspendedOnlyWhileSaving) {
    const int32_t reset = GetHardwareExitReset()->GetEnableCount();
    const int32_t data = GetHardwareExitDataScreen()->GetEnableCount();
    static int32_t sDuring = 0;
    SaveGameHooks::Get().mpCollectAgents = [](DCArray<SaveGame::AgentInfo> &) {
        sDuring = GetHardwareExitReset()->GetEnableCount();
    };
    EXPECT_TRUE(SaveGame::Save("a", false));
    EXPECT_EQ(sDuring, reset - 1);
    EXPECT_FALSE(SaveGame::Save("", false));
    EXPECT_EQ(GetHardwareExitReset()->GetEnableCount(), reset);
    EXPECT_EQ(GetHardwareExitManual()->GetEnableCount(), GetHardwareExitPower()->GetEnableCount());
    EXPECT_EQ(GetHardwareExitDataScreen()->GetEnableCount(), data);
}

// ---- Restoring -----------------------------------------------------------------------------------

TEST_F(SaveGameFileTest, OnlyTheExtensionLuaStartsAScriptWithLoadedFalse) {
    EXPECT_FALSE(SaveGame::Restore()) << "nothing pending";
    SaveGame::SetPendingLoad("_title.lua");
    EXPECT_TRUE(SaveGame::Restore());
    EXPECT_EQ(ScriptManager::GetStartScript(), String("_title.lua"));
    EXPECT_FALSE(ScriptInternal::Data().mbPendingLoaded);
    EXPECT_TRUE(SaveGame::GetPendingLoad().empty());
    EXPECT_FALSE(SaveGame::Restore()) << "a load happens once";
    // "LUA" is not "lua": it names a save, here a missing one.
    SaveGame::SetPendingLoad("_title.LUA");
    EXPECT_FALSE(SaveGame::Restore());
}

TEST_F(SaveGameFileTest, ASaveRestartsItsScriptWithLoadedTrueAndRefillsItsRuntimeSets) {
    RuntimeSet("journal.prop", {Value<int>("Entries", 3), Value<String>("Last", String("dock"))});
    RuntimeSet("inventory.prop", {Value<int>("Coins", 12)});
    ASSERT_TRUE(SaveGame::Save("quick", false));
    PropertySet *journal = mHeld[0].GetObject();
    journal->SetKeyValue<int>(Symbol("Entries"), 99);
    journal->SetKeyValue<int>(Symbol("Later"), 1);
    mHeld.pop_back(); // the inventory is no longer held: restore makes it again
    ScriptManager::SetCurrentScriptName("elsewhere.lua");
    mLog.Clear();

    SaveGame::SetPendingLoad("quick");
    EXPECT_TRUE(SaveGame::Restore());
    EXPECT_EQ(ScriptManager::GetStartScript(), String("chapter1.lua"));
    EXPECT_TRUE(ScriptInternal::Data().mbPendingLoaded);
    EXPECT_EQ(CountLines("Restored from save game:  inventory.prop", 5), 1);
    EXPECT_EQ(CountLines("Restored from save game:  journal.prop", 5), 1);
    int entries = 0, coins = 0;
    EXPECT_TRUE(journal->GetKeyValue<int>(Symbol("Entries"), entries, 0));
    EXPECT_EQ(entries, 3);
    EXPECT_FALSE(journal->ExistKey(Symbol("Later"), false)) << "the held set was emptied first";
    Handle<PropertySet> inventory(mpCache->FindCachedObjectOrEmpty("inventory.prop"));
    ASSERT_NE(inventory.GetObject(), nullptr);
    EXPECT_TRUE(inventory->GetKeyValue<int>(Symbol("Coins"), coins, 0));
    EXPECT_EQ(coins, 12);
    EXPECT_NE(inventory->mPropertyFlags.mFlags & PropertySet::eRuntime, 0u);
}

TEST_F(SaveGameFileTest, ASaveCutShortLeavesTheGameRunning) {
    RuntimeSet("journal.prop", {Value<int>("Entries", 3)});
    ASSERT_TRUE(SaveGame::Save("whole", false));
    const std::string whole = mFs.mDirectory.Get("whole.save");
    WriteScene("room.scene", [](Scene &scene) { scene.AddAgent(String("horse"), Handle<PropertySet>()); });
    Open("room.scene");
    ASSERT_FALSE(Scene::GetOpenScenes().IsEmpty());
    ScriptManager::SetStartScript("running.lua", false);
    // Every cut before the reserved bytes loses data the restore needs.
    const size_t needed = whole.size() - 255;
    for (size_t cut = 0; cut < needed; cut += (cut < 64 || cut + 64 > needed) ? 1 : 7) {
        mFs.mDirectory.Put("cut.save", whole.substr(0, cut));
        mLog.Clear();
        SaveGame::SetPendingLoad("cut");
        ASSERT_FALSE(SaveGame::Restore()) << cut;
        ASSERT_TRUE(Logged("cannot be read; the game goes on")) << cut;
        ASSERT_FALSE(Scene::GetOpenScenes().IsEmpty()) << "nothing was torn down: " << cut;
        ASSERT_EQ(ScriptManager::GetStartScript(), String("running.lua")) << cut;
    }
    SaveGame::SetPendingLoad("whole");
    EXPECT_TRUE(SaveGame::Restore());
    EXPECT_TRUE(Scene::GetOpenScenes().IsEmpty()) << "a save that reads tears the game down";
    // Not a stream at all.
    mFs.mDirectory.Put("junk.save", "not a save game at all");
    SaveGame::SetPendingLoad("junk.save");
    EXPECT_FALSE(SaveGame::Restore());
}

TEST_F(SaveGameFileTest, ASaveNeverRestoresIntoASetThatIsNotARuntimeSet) {
    RuntimeSet("settings.prop", {Value<int>("Volume", 3)});
    ASSERT_TRUE(SaveGame::Save("quick", false));
    mHeld.clear();
    SaveGame::ClearRuntimeProperties(false);
    // Now a set of that name comes from a file (the preferences, say) and stays in the cache.
    Handle<PropertySet> settings = MakeProp("settings.prop", {Value<int>("Volume", 9)});
    ASSERT_NE(settings.GetObject(), nullptr);
    settings.GetHandleObjectInfo()->SetNonPurgeable(true);
    mLog.Clear();
    SaveGame::SetPendingLoad("quick");
    EXPECT_TRUE(SaveGame::Restore());
    int volume = 0;
    EXPECT_TRUE(settings->GetKeyValue<int>(Symbol("Volume"), volume, 0));
    EXPECT_EQ(volume, 9);
    EXPECT_TRUE(Logged("\"settings.prop\" is not a runtime property set; not restored."));
    EXPECT_EQ(CountLines("Restored from save game:  settings.prop"), 0);
    settings.GetHandleObjectInfo()->SetNonPurgeable(false);
}

// The live preferences belong to the player, not to one game: a save leaves them out, whatever
// they hold.
TEST_F(SaveGameFileTest, ASaveLeavesTheLivePreferencesOut) {
    RuntimeSet("journal.prop", {Value<int>("Entries", 3)});
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    PropertySet *live = GameEngine::GetPrefsSet();
    live->SetKeyValue<String>(Symbol("Game Language Database"), String("german.langdb"));
    live->SetKeyValue<float>(Symbol("Volume Music"), 0.5f);
    ASSERT_TRUE(SaveGame::Save("quick", false));
    SaveGame *record = LoadRecord("quick.save");
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->mRuntimePropNames.Contains("prefs.prop"));
    EXPECT_TRUE(record->mRuntimePropNames.Contains("journal.prop"));
    EXPECT_EQ(record->mRuntimePropNames.GetSize(), 1);
    EXPECT_TRUE(record->mAdditionalPropNames.IsEmpty());
}

int sMusicCalls = 0;
void CountMusic(float) { ++sMusicCalls; }

// A save written while the live preferences were a runtime set holds them as "prefs.prop". Its
// restore leaves the player's preferences as they are now, keys and key callbacks, and restores
// its other sets.
TEST_F(SaveGameFileTest, AnOlderSaveHoldingThePreferencesLeavesThemAlone) {
    RuntimeSet("prefs.prop", {Value<float>("Volume Music", 0.1f), Value<String>("Game Language Database", String("english.langdb"))});
    RuntimeSet("journal.prop", {Value<int>("Entries", 3)});
    ASSERT_TRUE(SaveGame::Save("old", false));
    ASSERT_NE(LoadRecord("old.save"), nullptr);
    ASSERT_TRUE(mRecord->mRuntimePropNames.Contains("prefs.prop"));
    mRecord.Clear();
    mHeld.clear();
    SaveGame::ClearRuntimeProperties(false);
    ASSERT_FALSE(mpCache->FindCachedObject("prefs.prop"));

    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    PropertySet *live = GameEngine::GetPrefsSet();
    live->SetKeyValue<float>(Symbol("Volume Music"), 0.5f);
    live->SetKeyValue<String>(Symbol("Game Language Database"), String("german.langdb"));
    live->AddKeyCallback<float>(Symbol("Volume Music"), &CountMusic);
    PropertySet::ProcessModifiedSets();
    mLog.Clear();
    SaveGame::SetPendingLoad("old");
    EXPECT_TRUE(SaveGame::Restore());
    EXPECT_TRUE(Logged("\"prefs.prop\" is not a runtime property set; not restored."));
    EXPECT_EQ(CountLines("Restored from save game:  prefs.prop", 5), 0);
    EXPECT_EQ(CountLines("Restored from save game:  journal.prop", 5), 1);
    ASSERT_EQ(GameEngine::GetPrefsSet(), live);
    float music = 0.0f;
    String database;
    EXPECT_TRUE(live->GetKeyValue<float>(Symbol("Volume Music"), music, 0));
    EXPECT_EQ(music, 0.5f);
    EXPECT_TRUE(live->GetKeyValue<String>(Symbol("Game Language Database"), database, 0));
    EXPECT_EQ(database, "german.langdb");
    sMusicCalls = 0;
    live->SetKeyValue<float>(Symbol("Volume Music"), 0.75f);
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(sMusicCalls, 1) << "the key callback is still there";
}

TEST_F(SaveGameFileTest, RestoredAgentsTakeTheirSavedPlacesAndParentsAsTheyAreSetUp) {
    WriteScene("room.scene", [](Scene &scene) {
        scene.AddAgent(String("horse"), Handle<PropertySet>());
        scene.AddAgent(String("rider"), Handle<PropertySet>());
        scene.AddAgent(String("flag"), Handle<PropertySet>());
    });
    // A save made by hand: the rider on the horse, the flag on a node the horse lacks, and a
    // cart that the scene never makes.
    SaveGame &restored = SaveGame::GetLastRestored();
    SaveGame::AgentInfo rider, flag, cart;
    rider.mAgentName = "rider";
    rider.mPosition = Vector3(0, 2, 0);
    rider.mQuaternion = Quaternion(0, 0.6f, 0, 0.8f);
    rider.mbAttached = true;
    rider.mAttachedToAgent = "horse";
    flag.mAgentName = "flag";
    flag.mPosition = Vector3(5, 0, 0);
    flag.mbAttached = true;
    flag.mAttachedToAgent = "horse";
    flag.mAttachedToNode = Symbol("mast");
    cart.mAgentName = "cart";
    restored.mAgentInfo.Add(rider);
    restored.mAgentInfo.Add(flag);
    restored.mAgentInfo.Add(cart);

    Open("room.scene");
    Agent::SetupPendingAgents();
    Agent *horse = FindAgent("horse");
    ASSERT_TRUE(horse && FindAgent("rider") && FindAgent("flag"));
    Node *riderNode = FindAgent("rider")->mpNode.get();
    Node *flagNode = FindAgent("flag")->mpNode.get();
    EXPECT_EQ(riderNode->mpParent, horse->mpNode.get());
    EXPECT_EQ(riderNode->mLocal.mTrans, Vector3(0, 2, 0));
    EXPECT_EQ(riderNode->mLocal.mRot, Quaternion(0, 0.6f, 0, 0.8f));
    EXPECT_EQ(flagNode->mpParent, nullptr) << "a node the horse lacks attaches nothing";
    EXPECT_EQ(flagNode->mLocal.mTrans, Vector3(5, 0, 0));
    EXPECT_TRUE(restored.mAgentInfo[0].mbRestored);
    EXPECT_TRUE(restored.mAgentInfo[1].mbRestored);
    EXPECT_FALSE(restored.mAgentInfo[2].mbRestored) << "waits for its agent";
    // Moved afterwards, an agent is not placed again.
    riderNode->mLocal.mTrans = Vector3(9, 9, 9);
    SaveGame::RestoreAgentTransforms();
    EXPECT_EQ(riderNode->mLocal.mTrans, Vector3(9, 9, 9));
}

TEST_F(SaveGameFileTest, AShutDownForgetsTheLastRestoreSoALaterAgentOfTheSameNameKeepsItsStart) {
    WriteScene("room.scene", [](Scene &scene) {
        scene.AddAgent(String("cart"), Handle<PropertySet>());
    });
    SaveGame &restored = SaveGame::GetLastRestored();
    SaveGame::AgentInfo cart;
    cart.mAgentName = "cart";
    cart.mPosition = Vector3(-1, 0, 0);
    restored.mAgentInfo.Add(cart); // its agent never appeared in that game
    SaveGame::SetPendingLoad(String("slot1.save"));
    SaveGame::Shutdown();
    EXPECT_EQ(SaveGame::GetLastRestored().mAgentInfo.GetSize(), 0);
    EXPECT_TRUE(SaveGame::GetPendingLoad().empty());

    Open("room.scene");
    Agent::SetupPendingAgents();
    Agent *agent = FindAgent("cart");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->mpNode->mLocal.mTrans, Vector3(0, 0, 0)) << "the scene's own start, not the old save's place";
}

TEST_F(SaveGameFileTest, ASavedCycleOfAttachmentsIsRefused) {
    WriteScene("room.scene", [](Scene &scene) {
        scene.AddAgent(String("a"), Handle<PropertySet>());
        scene.AddAgent(String("b"), Handle<PropertySet>());
    });
    SaveGame &restored = SaveGame::GetLastRestored();
    SaveGame::AgentInfo a, b;
    a.mAgentName = "a";
    a.mbAttached = true;
    a.mAttachedToAgent = "b";
    b.mAgentName = "b";
    b.mbAttached = true;
    b.mAttachedToAgent = "a";
    restored.mAgentInfo.Add(a);
    restored.mAgentInfo.Add(b);
    Open("room.scene");
    Agent::SetupPendingAgents();
    Node *na = FindAgent("a")->mpNode.get(), *nb = FindAgent("b")->mpNode.get();
    EXPECT_EQ(na->mpParent, nb);
    EXPECT_EQ(nb->mpParent, nullptr) << "b under a would close a cycle";
}

TEST_F(SaveGameFileTest, ClearingRuntimeSetsEmptiesAHeldSetAndDropsAnUnheldOne) {
    RuntimeSet("held.prop", {Value<int>("K", 1)});
    {
        Handle<PropertySet> loose = CreateRuntimePropertySet("loose.prop");
        loose->SetKeyValue<int>(Symbol("K"), 2);
    }
    Handle<PropertySet> fromFile = MakeProp("file.prop", {Value<int>("K", 3)});
    ASSERT_NE(fromFile.GetObject(), nullptr);
    SaveGame::ClearRuntimeProperties(false);
    EXPECT_FALSE(mpCache->FindCachedObject("loose.prop"));
    ASSERT_TRUE(mpCache->FindCachedObject("held.prop"));
    EXPECT_EQ(mHeld[0]->CountDefinedKeys(), 0);
    EXPECT_TRUE(mHeld[0].GetHandleObjectInfo()->IsNonPurgeable()) << "unpinned only at shutdown";
    EXPECT_TRUE(fromFile->ExistKey(Symbol("K"), false)) << "not a runtime set";
    SaveGame::ClearRuntimeProperties(true);
    EXPECT_FALSE(mHeld[0].GetHandleObjectInfo()->IsNonPurgeable());
}

} // namespace
