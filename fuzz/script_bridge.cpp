// Fuzz target for the engine's script state and its bridge: the input is script text run as a
// command of the engine (ExecuteCommand) in a fresh engine state, followed by a few frames of
// the script manager's update. Besides the libraries, the scripts reach engine objects and
// values through a small function list as the script function library has them: thread
// functions (start, sleep, wake, kill, yield), value readers and pushers of every shape,
// Symbol tables, engine-object tables that die while scripts keep them, and a property set's
// table whose keys take every conversion, with key callbacks that fire on change.
// The physics script functions work on a memory-folder scene of two agents ("crate", "ball"),
// opened before each input and closed after it, and the frames after each input are 20 of
// 125 ms on the engine's frame timer, each running the script manager and then the Periodic
// walk (the moves and their manager); closing the scene must leave no move and no agent.
// Files, the system, loading and the debug interface are out of reach (io, os, package, debug,
// dofile, loadfile, require and load are removed), and every state runs under the budget of
// ScriptFuzzBudget.h (instructions, bytes held, bytes handed out, processor time), so a script
// can neither touch the machine nor escape the budget.
// Whatever the input, nothing may crash or leak, no error may escape into engine code, and the
// shutdown must leave no script object and no bound engine object behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Core/Console.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Containers/Periodic.h"
#include "Core/Reflection/MetaRegistration.h"
#include "Core/Timer.h"
#include "Movement/MovementSubsystem.h"
#include "Movement/Physics.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/LUAFunction.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "FuzzSceneFiles.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "ScriptFuzzBudget.h"
#include "Types/TypeRegistration.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Script/ScriptEchoFunctions.h"
#include "FuzzWorld.h"

namespace {

using namespace script_test::echo;

// ---- Engine objects a script can hold ---------------------------------------------------------

struct FuzzThing {
    static constexpr const char kMetaTypeName[] = "class FuzzThing";
    int mValue = 0;
};

// Engine objects that live until a script destroys them (their tables may outlive them).
constexpr int kThings = 4;
FuzzThing *sThings[kThings] = {};

int ThingIndex(lua_State *L) {
    const int index = static_cast<int>(lua_tointeger(L, 1));
    return index >= 0 && index < kThings ? index : 0;
}

int GetThing(lua_State *L) {
    const int index = ThingIndex(L);
    if (sThings[index] == nullptr)
        sThings[index] = new FuzzThing();
    ScriptManager::PushValue(L, sThings[index], GetMetaClassDescription<FuzzThing>());
    return 1;
}

int DestroyThing(lua_State *L) {
    const int index = ThingIndex(L);
    if (FuzzThing *thing = sThings[index]) {
        if (Ptr<ScriptObject> object = ScriptManager::FindScriptObject(thing)) {
            ScriptObject *raw = object.get();
            object = nullptr;
            if (raw->mRefCount == 0)
                delete raw;
            else
                raw->SetObject(nullptr, nullptr);
        }
        delete thing;
        sThings[index] = nullptr;
    }
    return 0;
}

void DestroyAllThings() {
    for (FuzzThing *&thing : sThings) {
        delete thing;
        thing = nullptr;
    }
}

// ---- Threads, as the script function library has them ---------------------------------------

ScriptObject *ThreadArg(lua_State *L, int index) { return ScriptManager::GetScriptObjectArg(L, index, true).get(); }

bool IsThreadObject(const ScriptObject *object) {
    return object != nullptr && (object->mType == ScriptObject::eTypeSleepingThread ||
                                 object->mType == ScriptObject::eTypeExecutingThread ||
                                 object->mType == ScriptObject::eTypeDeadThread);
}

int Sleep(lua_State *L) {
    ScriptObject *current = ScriptManager::GetCurrentThread();
    if (current == nullptr || L != ScriptManager::GetCurrentLuaThread())
        return 0;
    ScriptManager::SleepThreadFor(current, static_cast<float>(lua_tonumber(L, 1)));
    return ScriptManager::Yield(L);
}

int ThreadSleep(lua_State *L) {
    ScriptObject *thread = lua_isnoneornil(L, 1) ? ScriptManager::GetCurrentThread() : ThreadArg(L, 1);
    if (!IsThreadObject(thread))
        return 0;
    ScriptManager::SleepThread(thread);
    const bool self = thread == ScriptManager::GetCurrentThread() && L == ScriptManager::GetCurrentLuaThread();
    return self ? ScriptManager::Yield(L) : 0;
}

int ThreadWake(lua_State *L) {
    ScriptObject *thread = ThreadArg(L, 1);
    if (IsThreadObject(thread))
        ScriptManager::WakeThread(thread, 0);
    return 0;
}

int ThreadKill(lua_State *L) {
    ScriptObject *thread = ThreadArg(L, 1);
    if (IsThreadObject(thread))
        thread->SetType(ScriptObject::eTypeDeadThread);
    ScriptManager::CollectDeadThreads();
    return 0;
}

int ThreadStart(lua_State *L) {
    if (!lua_isfunction(L, 1) || lua_iscfunction(L, 1))
        return 0;
    Ptr<ScriptObject> thread = ScriptManager::StartThread(L, 1);
    lua_settop(L, 0);
    if (thread)
        thread->PushTable(L, false);
    else
        lua_pushnil(L);
    return 1;
}

int ThreadWakeAll(lua_State *) {
    ScriptManager::WakeAllThreads();
    return 0;
}

int ThreadSleepAll(lua_State *) {
    ScriptManager::SleepAllThreads();
    return 0;
}

int GetCurrentThread(lua_State *L) {
    if (ScriptObject *thread = ScriptManager::GetCurrentThread())
        thread->PushTable(L, false);
    else
        lua_pushnil(L);
    return 1;
}

int YieldThread(lua_State *L) {
    if (ScriptManager::GetCurrentThread() == nullptr || L != ScriptManager::GetCurrentLuaThread())
        return 0;
    return ScriptManager::Yield(L);
}

int Command(lua_State *L) {
    const char *text = lua_tostring(L, 1);
    DCArray<String> results = ScriptManager::ExecuteCommand(String(text != nullptr ? text : ""));
    lua_pushinteger(L, results.GetNumElements());
    return 1;
}

int Collect(lua_State *) {
    ScriptManager::CollectGarbage();
    return 0;
}

// ---- Values -----------------------------------------------------------------------------------

int DialogNode(lua_State *L) {
    uint64_t id = 0;
    Symbol name;
    ScriptManager::GetDlgObjIDOrNameArg(L, 1, id, name);
    return ScriptManager::PushDlgObjID(L, id) != 0 ? 1 : 0;
}
int StringMode(lua_State *L) {
    ScriptManager::SetStringResultMode(lua_toboolean(L, 1) != 0);
    return 0;
}

// ---- The property set -------------------------------------------------------------------------

Handle<PropertySet> *sSet = nullptr;

int PropertyGet(lua_State *L) {
    return ScriptManager::ScriptPushPropertyValue(L, *sSet, ScriptManager::GetSymbolArg(L, 1), true);
}
int PropertySetValue(lua_State *L) {
    ScriptManager::SetPropertyFromScript(L, *sSet, ScriptManager::GetSymbolArg(L, 1), 2);
    return 0;
}
int PropertyAddKeyCallback(lua_State *L) {
    PropertySet *set = sSet->GetObject();
    const Symbol key = ScriptManager::GetSymbolArg(L, 1);
    if (set == nullptr || !lua_isfunction(L, 2) || set->GetKeyMetaClassDescription(key) == nullptr)
        return 0;
    auto *callback = new LUAPropertyKeyCallback();
    callback->SetFunctionFromStack(L, 2);
    callback->SetKey(key, set, set->GetKeyMetaClassDescription(key));
    set->AddKeyCallback(key, callback);
    return 0;
}
int PropertyProcess(lua_State *) {
    PropertySet::ProcessModifiedSets();
    return 0;
}

const ScriptFunctionRecord kRecords[] = {
    {"GetThing", &GetThing},
    {"DestroyThing", &DestroyThing},
    {"Sleep", &Sleep},
    {"ThreadSleep", &ThreadSleep},
    {"ThreadWake", &ThreadWake},
    {"ThreadKill", &ThreadKill},
    {"ThreadStart", &ThreadStart},
    {"ThreadWakeAll", &ThreadWakeAll},
    {"ThreadSleepAll", &ThreadSleepAll},
    {"GetCurrentThread", &GetCurrentThread},
    {"Yield", &YieldThread},
    {"Command", &Command},
    {"Collect", &Collect},
    {"EchoColor", &EchoColor},
    {"EchoVector2", &EchoVector2},
    {"EchoVector3", &EchoVector3},
    {"EchoQuaternion", &EchoQuaternion},
    {"EchoPolar", &EchoPolar},
    {"EchoRange", &EchoRange},
    {"EchoSymbol", &EchoSymbol},
    {"DialogNode", &DialogNode},
    {"StringMode", &StringMode},
    {"PropertyGet", &PropertyGet},
    {"PropertySet", &PropertySetValue},
    {"PropertyAddKeyCallback", &PropertyAddKeyCallback},
    {"PropertyProcess", &PropertyProcess},
};
const ScriptFunctionList kList = {kRecords, static_cast<int32_t>(sizeof kRecords / sizeof kRecords[0])};

// What a script may not reach: files, the system, loading by name, the debug interface, and
// functions that make large texts in one instruction.
const char kPrelude[] = "io = nil os = nil package = nil debug = nil dofile = nil loadfile = nil require = nil "
                        "load = nil module = nil string.rep = nil collectgarbage = nil gcinfo = nil newproxy = nil";

uint32_t sClockMs = 0;
uint32_t Clock() { return sClockMs; }
bool NotSuspended() { return false; }

struct World {
    metastream_test::MemoryFileSystem fs;
    std::unique_ptr<ObjCacheMgr> cache;
    Handle<PropertySet> set;
    World() {
        FuzzWorld::QuietConsole();
        InitializeAllMetaClassDescriptions();
        GetMetaClassDescription<PropertySet>();
        InstallSceneSubsystem();
        InstallMovementSubsystem();
        FrameTimer::Get().SetClock(&Clock);
        FrameTimer::Get().SetSuspendedQuery(&NotSuspended);
        cache.reset(new ObjCacheMgr());
        set = CreateRuntimePropertySet("fuzz.prop");
        ScriptManager::AddFunctionList(&kList);
        ScriptManager::AddFunctionList(&GetPhysicsScriptFunctions());
        // The physics functions' court: two plain agents beside the scene's own.
        Scene court;
        court.mName = "physics_court.scene";
        for (const char *name : {"physics_court.scene", "crate", "ball"})
            court.AddAgent(String(name), Handle<PropertySet>());
        FuzzSceneFiles::WriteFile("physics_court.scene", court);
    }
};

World &TheWorld() {
    static World *world = new World();
    return *world;
}

// The property set with a fresh key of each convertible type, the scripts' "props".
void MakeSet(World &world) {
    PropertySet &set = *world.set.GetObject();
    set.ClearKeys(false);
    const int count = 3;
    const float speed = 1.5f;
    const bool on = true;
    const String name = "name";
    const Vector2 size(1, 2);
    const Vector3 pos(1, 2, 3);
    const Color tint(1, 1, 1, 1);
    const Polar polar;
    const TRange<float> range(0, 1);
    set.SetKeyValue(Symbol("count"), &count, true);
    set.SetKeyValue(Symbol("speed"), &speed, true);
    set.SetKeyValue(Symbol("on"), &on, true);
    set.SetKeyValue(Symbol("name"), &name, true);
    set.SetKeyValue(Symbol("size"), &size, true);
    set.SetKeyValue(Symbol("pos"), &pos, true);
    set.SetKeyValue(Symbol("tint"), &tint, true);
    set.SetKeyValue(Symbol("polar"), &polar, true);
    set.SetKeyValue(Symbol("range"), &range, true);
    set.CreateKey(Symbol("empty"), nullptr);
    sSet = &world.set;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &world = TheWorld();
    MakeSet(world);
    ScriptManager::SetStringResultMode(false);
    ScriptManager::SetThreadedScriptCalls(true);
    ScriptManager::Initialize();
    lua_State *L = ScriptManager::GetState();
    if (L == nullptr)
        std::abort();
    luaL_dostring(L, kPrelude);
    lua_settop(L, 0);
    if (ScriptManager::PushHandleScriptObject(L, world.set, ScriptObject::eTypePropertySet) != 0)
        lua_setglobal(L, "props");
    lua_settop(L, 0);
    // From here on every block is counted against the caps (blocks made before are freed through
    // the same allocator, which only ever lowers the count).
    ScriptFuzzBudget::Start(L);

    Handle<Scene> court(world.cache->RetrieveObject("physics_court.scene", GetMetaClassDescription<Scene>()));
    if (court.GetObject() == nullptr)
        std::abort();
    court.GetObject()->Initialize();
    Agent::SetupPendingAgents();
    ScriptManager::ExecuteCommand(String(reinterpret_cast<const char *>(data), size));
    for (int frame = 0; frame < 20 && ScriptManager::GetState() != nullptr; ++frame) {
        sClockMs += 125;
        FrameTimer::Get().Update();
        ScriptManager::Update(0.125f);
        PropertySet::ProcessModifiedSets();
        Periodic::UpdateAll();
    }
    Scene::ShutdownAll();
    court.Clear();
    if (Physics::Manager::GetMovingAgents().GetSize() != 0 || !Agent::GetAgentList().IsEmpty())
        std::abort(); // closing the scene ends every move and deletes every agent
    Physics::Manager::ClearDoneMovingCallbacks();
    if (lua_State *M = ScriptManager::GetState())
        if (lua_gettop(M) != 0)
            std::abort(); // an engine call left something behind on the main stack

    ScriptManager::SetStringResultMode(false);
    ScriptManager::Shutdown();
    PropertySet::ProcessModifiedSets();
    sSet = nullptr;
    DestroyAllThings();
    HandleObjectInfo::FreeUnusedRecords();
    if (ScriptObject::sLiveCount != 0 || ScriptManager::GetMappedObjectCount() != 0)
        std::abort();
    return 0;
}
