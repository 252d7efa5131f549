// Fuzz target for the script function library: the input picks registered functions by index and
// calls each with 0 to 9 arguments of the kinds it names (nil, booleans, NaN, infinities, 2^31,
// -0.5, empty and 4 KB texts, agent and scene names, a file name in the scratch folder, vector
// text and tables, the script tables of an agent, a scene, a controller and a property set, a
// table whose "__ScriptObject" is a number, a plain table, a function and a coroutine), outside a
// script thread or inside one, in a memory-folder room of a few agents (one made from a class set
// with keys, one with a selection box), opened before each input and closed after it, followed by
// a few frames. The folder also holds a classic dialog resource "talk.dlg" our writer made (a
// dialog "chat" of two branches, a solo item "shout" and a text), whose names are argument kinds
// too, so the classic dialog functions run, query and stop real dialogs; the frames step the
// dialog manager.
//
// Input: a sequence of calls, each [function index low, high][argument count and thread bit]
// [one kind byte per argument]. Every call is protected; whatever the input, nothing may crash or
// leak, no call may raise a script error, and the shutdown must leave no script object behind.
// Functions that write files under names the arguments choose are left out.
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Animation/AnimationSubsystem.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Console.h"
#include "Core/Containers/Periodic.h"
#include "Core/Timer.h"
#include "Dialog/Classic/DialogManager.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Classic/DialogUI.h"
#include "FuzzSceneFiles.h"
#include "GameApp/GameEngine.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/SaveGame.h"
#include "Movement/MovementSubsystem.h"
#include "Movement/Physics.h"
#include "Movement/WalkAnimator.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Cursor.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "ScriptLibraryCalls.h"
#include "Types/TypeRegistration.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "FuzzWorld.h"

namespace {

// The argument kinds, in the order of script_library_fuzz::Kind (a kind byte is taken modulo
// their count).
const char kValues[] = R"(
    local values = {
        function() return nil end, function() return true end, function() return false end,
        function() return 0 / 0 end, function() return 1 / 0 end, function() return -1 / 0 end,
        function() return 2 ^ 31 end, function() return -0.5 end, function() return '' end,
        function() return longText end, function() return 'hero' end, function() return 'room' end,
        function() return '1,2,3' end, function() return {x = 1, y = 2, z = 3, w = 1} end,
        function() return AgentFind('hero') end, function() return SceneFind('room') end,
        function() return controller end, function() return AgentGetProperties('hero') end,
        function() return {__ScriptObject = 5} end, function() return {} end, function() return print end,
        function() return coroutine.create(function() end) end, function() return 1 end,
        function() return 'crate' end, function() return 'hero_class.prop' end,
        function() return 'T:\\made.scene' end, function() return 'talk' end,
        function() return 'chat' end, function() return 'side' end, function() return 'shout' end,
    }
    longText = string.rep('x', 4096)
    function Call(name, ...)
        local kinds = {...}
        local args = {}
        for i = 1, #kinds do args[i] = values[kinds[i] % #values + 1]() end
        local ok, message = pcall(_G[name], unpack(args, 1, #kinds))
        if not ok then failed = name .. ': ' .. tostring(message) end
    end
)";

// "talk.dlg": dialog "chat" (START: an enter item, "ask" visible only while "side" has a visible
// item, a shuffled "look" of three exchanges, "bye" leaving the dialog; "side": "back" leaving the
// branch and a background chore that does not exist), the solo item "shout" (a cutscene with user
// data, a note and an exchange whose chore is missing) and the text "sign".
void WriteTalk() {
    DialogResource talk;
    DialogDialog *chat = talk.AddDialog();
    chat->mName = "chat";
    DialogBranch *start = chat->GetStartBranch();
    auto item = [](DialogItem *added, const char *name, int exchanges) {
        added->mName = name;
        for (int i = 0; i < exchanges; ++i)
            added->AddExchange()->AddLine();
        return added;
    };
    item(start->AddEnterItem(), "hello", 1);
    item(start->AddItem(), "ask", 1)->mDependentVisBranch = "side";
    item(start->AddItem(), "look", 3)->mPlaybackMode.mVal = DialogItem::EnumPlaybackMode::eShuffleRepeatAll;
    item(start->AddItem(), "bye", 1)->mExitTrigger = 2;
    DialogBranch *side = chat->AddBranch();
    side->mName = "side";
    side->mhBackgroundChore.SetByName(String("hum.chore"));
    item(side->AddItem(), "back", 1)->mExitTrigger = 1;
    DialogItem *shout = item(talk.AddSoloItem(), "shout", 2);
    shout->mbCutscene = true;
    shout->mUserData = Symbol("loud");
    shout->GetExchange(0)->mhChore.SetByName(String("missing.chore"));
    Note *note = nullptr;
    shout->GetExchange(1)->mNotes.AddNote(&note);
    if (note != nullptr)
        note->mName = "talk.dlg";
    talk.AddText()->mName = "sign";
    FuzzSceneFiles::WriteFile("talk.dlg", talk);
}

uint32_t sClockMs = 0;
uint32_t Clock() { return sClockMs; }
bool NotSuspended() { return false; }

struct World {
    metastream_test::MemoryFileSystem fs;
    metastream_test::MemoryDirectory scratch{"T:\\"};
    std::unique_ptr<ObjCacheMgr> cache;
    std::vector<std::string> names;
    World() {
        FuzzWorld::QuietConsole();
        InitializeAllMetaClassDescriptions();
        InstallSceneSubsystem();
        InstallAnimationSubsystem();
        InstallMovementSubsystem();
        InitModulePropertySets();
        FrameTimer::Get().SetClock(&Clock);
        FrameTimer::Get().SetSuspendedQuery(&NotSuspended);
        cache.reset(new ObjCacheMgr());
        PropertySet heroClass;
        heroClass.SetKeyValue<float>(Symbol("Speed"), 1.0f);
        heroClass.SetKeyValue<bool>(Symbol("Game Selectable"), true);
        FuzzSceneFiles::WriteFile("hero_class.prop", heroClass);
        Handle<PropertySet> classSet(cache->RetrieveObject("hero_class.prop", nullptr));
        Scene room;
        room.mName = "room.scene";
        room.AddAgent(String("room.scene"), Handle<PropertySet>());
        room.AddAgent(String("hero"), classSet);
        for (const char *name : {"crate", "parent", "child"})
            room.AddAgent(String(name), Handle<PropertySet>());
        FuzzSceneFiles::WriteFile("room.scene", room);
        // The scene properties SceneCreate gives a new scene when it is given none.
        PropertySet sceneModule;
        FuzzSceneFiles::WriteFile("module_scene.prop", sceneModule);
        scratch.mWriteLimit = 256 * 1024;
        fs.mFileSystem.AddDirectory(&scratch, false);
        fs.mFileSystem.SetRootDirectory(FileStore::eRootGameData, &scratch);
        fs.mFileSystem.SetRootDirectory(FileStore::eRootUser, &scratch);
        fs.mFileSystem.SetCurrentDirectory(&scratch);
        WriteTalk();
        InstallDialogManagerHooks();
        InstallScriptFunctionLibrary();
        names = script_library_fuzz::CallableNames();
    }
};

World &TheWorld() {
    static World *world = new World();
    return *world;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &world = TheWorld();
    ScriptManager::SetStringResultMode(false);
    ScriptManager::SetThreadedScriptCalls(true);
    ScriptManager::Initialize();
    lua_State *L = ScriptManager::GetState();
    if (L == nullptr || luaL_dostring(L, kValues) != 0) {
        std::fprintf(stderr, "the argument values do not load: %s\n", L != nullptr ? lua_tostring(L, -1) : "no state");
        std::abort();
    }
    lua_settop(L, 0);
    Handle<Scene> room(world.cache->RetrieveObject("room.scene", GetMetaClassDescription<Scene>()));
    if (room.GetObject() == nullptr) {
        std::fprintf(stderr, "the room does not load\n");
        std::abort();
    }
    room.GetObject()->Initialize();
    DialogResource::InitializeElementDefaults();
    DialogManager::Get().Initialize();
    Agent::SetupPendingAgents();
    PropertySet::ProcessModifiedSets();
    Ptr<PlaybackController> controller(PlaybackController::New());
    ScriptManager::PushValue(L, controller.get(), GetMetaClassDescription<PlaybackController>());
    lua_setglobal(L, "controller");

    size_t at = 0;
    for (int calls = 0; calls < 32 && at + 3 <= size && ScriptManager::GetState() != nullptr; ++calls) {
        const size_t index = (size_t(data[at]) | size_t(data[at + 1]) << 8) % world.names.size();
        const int argc = (data[at + 2] & 0x7F) % 10; // the thread bit is no part of the count
        const bool threaded = (data[at + 2] & 0x80) != 0;
        at += 3;
        std::string call = "Call('" + world.names[index] + "'";
        for (int i = 0; i < argc && at < size; ++i, ++at)
            call += ", " + std::to_string(data[at]);
        call += ")";
        if (threaded) {
            ScriptManager::StartThreadFromString(String(call.c_str()));
        } else if (luaL_dostring(ScriptManager::GetState(), call.c_str()) != 0) {
            std::fprintf(stderr, "%s: the protected call failed\n", call.c_str());
            std::abort(); // the protected call itself cannot fail
        }
        if (lua_State *M = ScriptManager::GetState()) {
            lua_getglobal(M, "failed");
            const bool failed = !lua_isnil(M, -1);
            if (failed) {
                const char *message = lua_tostring(M, -1);
                std::fprintf(stderr, "%s raised a script error: %s\n", call.c_str(), message != nullptr ? message : "?");
                std::abort();
            }
            lua_settop(M, 0);
        }
    }
    for (int frame = 0; frame < 4 && ScriptManager::GetState() != nullptr; ++frame) {
        sClockMs += 125;
        FrameTimer::Get().Update();
        PlaybackController::UpdateAll(0.125f, 0.125f);
        ScriptManager::Update(0.125f);
        PropertySet::ProcessModifiedSets();
        Periodic::UpdateAll();
        DialogManager::Get().Update();
        InputMapper::DispatchEvents(); // events the calls queued reach the mappers they switched on
    }
    // The engine-wide state the calls may have changed goes back, so every input starts alike.
    Scene::ClearPendingRequests();
    SaveGame::SetPendingLoad(String());
    GameEngine::SetRenderDelay(0);
    Physics::Manager::ClearStates(false);
    Physics::Manager::ClearDoneMovingCallbacks();
    WalkAnimator::ResetPriorities();
    Cursor::SetMultipleEnabled(false);
    // Classic dialogs: runs, timed texts, callbacks, switches and runtime state go.
    DialogManager::Get().ResetForTests();
    DialogManager::Get().ClearRuntimeState();
    DialogUI::Get().Clear();
    DialogUI::Get().ClearAllCallbacks();
    DialogUI::GetTimedTextFlags() = 0;
    // Queued input goes unseen; active mappers let go of their records and handler tables.
    InputMapper::DiscardQueuedEvents();
    InputMapper::ReleaseAll();
    InputMapper::ResetRolloverStatus();
    Scene::ShutdownAll();
    room.Clear();
    if (lua_State *M = ScriptManager::GetState()) {
        lua_pushnil(M);
        lua_setglobal(M, "controller");
    }
    controller = nullptr;
    PlaybackController::KillAll();
    ScriptManager::Shutdown();
    FuzzSceneFiles::ReleaseCache(*world.cache);
    for (const std::string &name : world.scratch.Names())
        world.scratch.DeleteFile(String(name.c_str()));
    world.fs.mFileSystem.SetCurrentDirectory(&world.scratch);
    if (ScriptObject::sLiveCount != 0 || ScriptManager::GetMappedObjectCount() != 0) {
        std::fprintf(stderr, "script objects left after the input: %d live, %d mapped\n",
                     int(ScriptObject::sLiveCount), int(ScriptManager::GetMappedObjectCount()));
        std::abort();
    }
    return 0;
}
