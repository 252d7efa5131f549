// The engine shut down in the middle of the demo, in this process, while the hero speaks its
// greeting (its lip-sync module sounding a phoneme) and two idle slots hold controllers (one
// idle current, one cross-fading to the next): afterwards no controller is left, the idle
// groups are gone with them, no lip-sync module is left among the periodic objects, and the
// exit's deletion of the idle manager finds nothing to free; under the sanitizers no freed
// memory is touched and nothing leaks. The frames before it also show the effect manager's frame
// flag set while the scenes are drawn and cleared after the picture. A shutdown during either
// greeting, the English one or the German one, leaves the saved preferences in the language the
// game had: the courtyard's thread, which waits for the greeting's chore, does not run on when
// the shutdown ends the chore.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "Animation/Chores/Chore.h"
#include "Animation/Idles/IdleManager.h"
#include "Animation/LipSync/LipSync.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/Periodic.h"
#include "Render/Device/K7EffectManager.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Types/TypeRegistration.h"
#include "tests/Demo/DemoPlaySupport.h"
#include "tests/GameApp/Engine/EngineTestSupport.h"

namespace {

// The scene drivers of the frame, wrapped to see the frame flag while they draw.
struct Drawn {
    int frames = 0;
    int inFrame = 0;
};
Drawn gDrawn;
bool (*gRenderWithAfterEffects)() = nullptr;
void (*gRenderScenes)(bool, bool) = nullptr;

bool RecordRenderWithAfterEffects() {
    ++gDrawn.frames;
    gDrawn.inFrame += K7EffectManager::IsInFrame() ? 1 : 0;
    return gRenderWithAfterEffects != nullptr && gRenderWithAfterEffects();
}
void RecordRenderScenes(bool a, bool b) {
    ++gDrawn.frames;
    gDrawn.inFrame += K7EffectManager::IsInFrame() ? 1 : 0;
    if (gRenderScenes != nullptr)
        gRenderScenes(a, b);
}

// Whether the hero's lip-sync module sounds a phoneme now.
bool HeroSpeaks() {
    Agent *hero = Agent::FindAgent(Symbol("hero"));
    if (hero == nullptr)
        return false;
    LipSync *lips = hero->mpNode->GetObjData<LipSync>(Symbol(), false);
    if (lips == nullptr || lips->GetCurrentTable() == nullptr)
        return false;
    return lips->GetCurrentTable()->GetActiveCount() > 0;
}

int LipSyncModules() {
    int count = 0;
    for (Periodic *p = Periodic::GetList().GetHead(); p != nullptr; p = Periodic::PeriodicList::Next(p))
        count += dynamic_cast<LipSync *>(p) != nullptr ? 1 : 0;
    return count;
}

using DemoShutdown = demo_test::DemoPlayFixture;

TEST_F(DemoShutdown, TheEngineShutsDownCleanlyWhileIdlesAndLipSyncPlay) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(50));
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    gDrawn = Drawn();
    gRenderWithAfterEffects = hooks.mpRenderWithAfterEffects;
    gRenderScenes = hooks.mpRenderScenes;
    hooks.mpRenderWithAfterEffects = &RecordRenderWithAfterEffects;
    hooks.mpRenderScenes = &RecordRenderScenes;

    // Frames until the hero speaks its greeting.
    bool speaking = false;
    for (int frame = 0; frame < 200 && !speaking; ++frame) {
        GameEngine::Loop();
        speaking = HeroSpeaks();
    }
    ASSERT_TRUE(speaking) << "the hero's greeting sounds a phoneme";
    EXPECT_GT(gDrawn.frames, 0);
    EXPECT_EQ(gDrawn.inFrame, gDrawn.frames) << "every frame draws its scenes inside the effect manager's frame";
    EXPECT_FALSE(K7EffectManager::IsInFrame()) << "and ends it after the picture";

    // Two idle slots of one group: slot 1 plays the hero's idle, slot 2 cuts to it and then
    // starts a five-second cross-fade to it again, so that at shutdown it holds a current
    // controller and one fading in.
    IdleManager *idles = IdleManager::Get();
    ASSERT_NE(idles, nullptr);
    Ptr<IdleGroup> group = idles->GetOrCreateGroup(Symbol("demo hero idles"), true);
    ASSERT_NE(group, nullptr);
    const Handle<Chore> idle(String("hero_idle.chore"));
    Ptr<IdleInstance> steady = group->GetOrCreateInstance(1, true);
    Ptr<IdleInstance> fading = group->GetOrCreateInstance(2, true);
    steady->PlayIdle(idle, 1, 0.0f);
    fading->PlayIdle(idle, 1, 0.0f);
    GameEngine::Loop();
    fading->PlayIdle(idle, 1, 5.0f);
    GameEngine::Loop();
    ASSERT_NE(steady->mpCurrentController, nullptr) << "the idle chore plays";
    ASSERT_NE(fading->mpCurrentController, nullptr);
    ASSERT_EQ(fading->mFadingIn.GetSize(), 1) << "the second idle is still fading in";
    ASSERT_EQ(group->CountActive(), 2);
    ASSERT_TRUE(HeroSpeaks()) << "the hero still speaks";
    ASSERT_EQ(LipSyncModules(), 1);
    steady = nullptr;
    fading = nullptr;
    group = nullptr;

    // The console recorder goes before the engine does: it would hand the global console back to
    // the engine's own console, which the shutdown deletes, and the next test would log into it.
    mConsole.reset();
    GameEngine::Shutdown();
    EXPECT_EQ(PlaybackController::GetCount(), 0) << "no controller outlives the engine";
    EXPECT_EQ(idles->mGroups.GetSize(), 0) << "the idle groups went with their controllers";
    EXPECT_EQ(LipSyncModules(), 0) << "the hero's lip-sync module went with its scene";

    // What the executable does after its run cycle: the idle manager goes (and the next test's
    // set-up makes it again).
    IdleManager::Shutdown();
    EXPECT_EQ(IdleManager::Get(), nullptr);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leak check found blocks nothing reaches";
#endif
    IdleManager::Initialize();
}

// The language database that the player's preferences file in `folder` names, read back through
// an object cache over that folder (the engine's own reader), or "" when it names none.
std::string SavedLanguageDatabase(const std::string &folder) {
    InitializeAllMetaClassDescriptions();
    auto *fileSystem = new FileSysBase();
    auto *cache = new ObjCacheMgr();
    auto *directory = new DirectoryWin32();
    directory->Initialize(String(folder.c_str()), false, 0);
    fileSystem->AddDirectory(directory, true);
    std::string name;
    {
        Handle<PropertySet> prefs(cache->RetrieveObject("prefs.prop", GetMetaClassDescription<PropertySet>()));
        String database;
        if (prefs.GetObject() != nullptr &&
            prefs.GetObject()->GetKeyValue<String>(Symbol("Game Language Database"), database, 1))
            name = database.c_str();
    }
    cache->FlushAll();
    delete cache;
    HandleObjectInfo::FreeUnusedRecords();
    fileSystem->RemoveDirectoryA(directory);
    delete directory;
    delete fileSystem;
    return name;
}

// Runs the demo until the hero speaks its greeting (the first one, in English, or the one after
// the switch to German), quits there as a player would and reads what the preferences kept.
struct Greeting {
    bool german;             // the greeting after the switch to German, or the first one
    const char *database;    // what the preferences hold when the shutdown comes
    const char *greetingEnd; // what the courtyard's thread prints once the greeting ended
};

class DemoShutdownDuringGreeting : public demo_test::DemoPlayFixture {
protected:
    void ShutDownDuring(const Greeting &greeting) {
        ASSERT_NO_FATAL_FAILURE(StartDemo(50));
        if (greeting.german) {
            ASSERT_GT(RunUntil("title: Der Innenhof", 400), 0) << "the greeting ended and German is on";
        }
        // Frames until the hero speaks (the German greeting comes after a second's wait).
        bool speaking = false;
        for (int frame = 0; frame < 200 && !speaking; ++frame) {
            GameEngine::Loop();
            speaking = HeroSpeaks();
        }
        ASSERT_TRUE(speaking) << "the hero speaks its greeting";
        ASSERT_TRUE(Printed(greeting.greetingEnd).empty()) << "the greeting still plays";
        PropertySet *prefs = GameEngine::GetPrefsSet();
        ASSERT_NE(prefs, nullptr);
        String database;
        ASSERT_TRUE(prefs->GetKeyValue<String>(Symbol("Game Language Database"), database, 1));
        ASSERT_EQ(std::string(database.c_str()), greeting.database);

        // The player quits: the game run takes the quit after its frame and ends (its scenes shut
        // down), then the engine shuts down.
        mConsole.reset();
        engine_test::OutputCapture output;
        MessagePump::PostQuitMessage(1);
        EXPECT_EQ(GameEngine::RunGame(), 1);
        GameEngine::Shutdown();
        // Nothing of the thread ran on: neither its line after the greeting nor a language switch
        // (which prints the title anew); the preferences' last save kept the language of before.
        EXPECT_EQ(output.Text().find(std::string(greeting.greetingEnd) + "\n"), std::string::npos) << output.Text();
        EXPECT_EQ(output.Text().find("title: "), std::string::npos) << output.Text();
        EXPECT_EQ(SavedLanguageDatabase(engine_test::CurrentPaths().user), greeting.database);
    }
};

TEST_F(DemoShutdownDuringGreeting, TheEnglishGreetingLeavesThePreferencesInEnglish) {
    ShutDownDuring(Greeting{false, "english.langdb", "greeted"});
}

TEST_F(DemoShutdownDuringGreeting, TheGermanGreetingLeavesThePreferencesInGerman) {
    ShutDownDuring(Greeting{true, "german.langdb", "greeted in german"});
}

} // namespace
