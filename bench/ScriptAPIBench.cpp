// The script function library's call overhead beside its anchors in the same run, in a scene of
// one agent "hero" made from a class set with a float key "Speed", with every library function
// installed:
// - AgentGetPos("hero") 1,000 times in a Lua loop, beside the same lookup and read in C++
//   (Agent::FindAgent of the name's Symbol, then the node's position). Goal: at most 3 times.
// - AgentSetProperty and AgentGetProperty of the float key 1,000 times each in a Lua loop,
//   beside PropertySet's set and get of that key in C++. Goal: at most 3 times.
// - Registering every list of the library as globals of the script state, beside luaL_register
//   of as many C functions into a plain table (both overwrite what the previous round made).
//   Goal: at most 1.5 times, and under 1 ms for the whole library.
// - PropertySet and PropertyGet of the class set's float key 1,000 times each in a Lua loop,
//   beside PropertySet's set and get of that key in C++. Goal: at most 3 times.
// - ContainerGetElement over a 1,000-element DCArray<int> in a Lua loop, beside a C++ loop over
//   the array through ContainerInterface. Goal: at most 3 times.
// - SaveGame of the demo's state (its inventory in a runtime set, the hero) from a script,
//   beside SaveGame::Save of the same state in C++, both into the memory folder. Goal: at most
//   1.1 times.
// - ChorePlay of a loaded one-role chore on "hero" 100 times in a Lua loop (each controller
//   killed at once, the killed ones swept after the loop), beside the same plays through Chore
//   and PlaybackController in C++. Goal: at most 1.5 times.
// - ControllerSetTime and ControllerGetTime of one controller 1,000 times each in a Lua loop,
//   beside the controller's own SetTime and time read in C++. Goal: at most 3 times.
// - VectorAdd, VectorNormalize and QuaternionSlerp 1,000 times each in a Lua loop, beside a bare
//   binding that reads the same tables, makes the same glm call and pushes the same table
//   (the least any script binding of the operation does). Goal: at most 3 times.
// - A frame of 100 script threads that each Sleep(0) (or Yield) and go round again, beside a
//   frame of 100 threads that yield through a bare C function resumed by ScriptManager::Update.
//   Goal: at most 1.2 times.
// - A frame of 1,000 queued key events dispatched to 10 active mappers whose handler tables the
//   scripts added (one method call per event), beside the same events dispatched to 10 mappers
//   with native callbacks. Goal: at most 3 times.
// - TextSet of a 40-character text followed by TextGetNumLines, 1,000 times in a Lua loop, beside
//   the same key write and line count through the agent's RenderObject_Text in C++. Goal: at
//   most 1.5 times.
#include <benchmark/benchmark.h>

#include <memory>
// - DictionaryMatchSubString of a 256-character text that holds no word (every window is tried,
//   down to the minimum length 3) with a 10,000-word dictionary, beside a C++ loop over the same
//   windows probing an std::unordered_set<std::string> of the same words. Goal: at most 2 times.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "Animation/AnimationSubsystem.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreAgent.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Playback/PlaybackController.h"
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Core/Console.h"
#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaStream.h"
#include "GameApp/Input/InputMapper.h"
#include "Language/Font.h"
#include "Render/Scene/RenderObject_Text.h"
#include "GameApp/SaveGame.h"
#include "Movement/MovementSubsystem.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "bench/HeldWorld.h"
#include "bench/WorldBenchSupport.h"

namespace {

constexpr int kCalls = 1000;
constexpr int kPlays = 100;

struct LibraryWorld {
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    Agent *hero = nullptr;
    Handle<Chore> chore;
    Ptr<PlaybackController> controller;
    bench_world::WorldParts parts; // the state, dictionary and text worlds below, made on first use

    ~LibraryWorld() {
        controller.reset();
        chore.Clear();
        bench_world::TearDownScenes(cache);
    }
    LibraryWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        InstallSceneSubsystem();
        InstallMovementSubsystem();
        InstallAnimationSubsystem();
        InitModulePropertySets();
        PropertySet heroClass;
        heroClass.SetKeyValue<float>(Symbol("Speed"), 1.0f);
        Write(heroClass, "bench_hero.prop");
        Handle<PropertySet> classSet(cache.RetrieveObject("bench_hero.prop", nullptr));
        Scene made;
        made.mName = "scriptapibench.scene";
        made.AddAgent(String("hero"), classSet);
        Write(made, "scriptapibench.scene");
        Handle<Scene> scene(cache.RetrieveObject("scriptapibench.scene", GetMetaClassDescription<Scene>()));
        scene->Initialize();
        Agent::SetupPendingAgents();
        PropertySet::ProcessModifiedSets();
        hero = Agent::FindAgent(Symbol("hero"));
        hero->mpNode->mLocal.mTrans = Vector3(1.0f, 2.0f, 3.0f);
        hero->mpNode->InvalidateGlobalTransform();
        {
            // "benchchore": the role "hero" over one resource block of 2 s.
            Chore made;
            made.mName = "benchchore.chore";
            made.mLength = 2.0f;
            auto *resource = new ChoreResource();
            resource->mResName = "bench_step.anm";
            resource->mResLength = 2.0f;
            resource->mBlocks.Add(ChoreResource::Block(0.0f, 2.0f, false, 1.0f, false));
            made.AddResource(resource);
            auto *role = new ChoreAgent();
            role->mAgentName = "hero";
            role->AddResourceIndex(0);
            made.AddAgent(role);
            Write(made, "benchchore.chore");
            chore = Handle<Chore>(cache.RetrieveObject("benchchore.chore", GetMetaClassDescription<Chore>()));
            chore.GetObject();
        }
        controller = Ptr<PlaybackController>(PlaybackController::New());
        controller->SetLength(10.0f);
        InstallScriptFunctionLibrary();
        ScriptManager::Initialize();
        lua_State *L = ScriptManager::GetState();
        ScriptManager::PushValue(L, controller.get(), GetMetaClassDescription<PlaybackController>());
        lua_setglobal(L, "benchController");
        const char *loops = "function GetPosLoop(n) for i = 1, n do local p = AgentGetPos('hero') end end\n"
                            "function ChoreLoop(n) for i = 1, n do ControllerKill(ChorePlay('benchchore')) end end\n"
                            "function TimeLoop(n)\n"
                            "  local c = benchController\n"
                            "  for i = 1, n do ControllerSetTime(c, i * 0.001) local t = ControllerGetTime(c) end\n"
                            "end\n"
                            "function PropertyLoop(n)\n"
                            "  for i = 1, n do AgentSetProperty('hero', 'Speed', i) local v = AgentGetProperty('hero', 'Speed') end\n"
                            "end";
        luaL_dostring(ScriptManager::GetState(), loops);
    }
    template <class T> static void Write(T &object, const char *name) {
        MetaStream stream;
        stream.Open(String((std::string("M:\\") + name).c_str()), MetaStream::eMetaStream_Write);
        PerformMetaSerialize(&object, &stream);
        stream.Close();
    }
};

LibraryWorld &World() {
    return bench_world::HeldWorld<LibraryWorld>();
}

void CallLoop(const char *name, int count = kCalls) {
    lua_State *L = ScriptManager::GetState();
    lua_getglobal(L, name);
    lua_pushnumber(L, count);
    lua_call(L, 1, 0);
}

void BM_ScriptAgentGetPos(benchmark::State &state) {
    World();
    for (auto _ : state)
        CallLoop("GetPosLoop");
    state.SetItemsProcessed(state.iterations() * kCalls);
    SetAnchor(state, "BM_CppAgentGetPos");
}
BENCHMARK(BM_ScriptAgentGetPos);

void BM_CppAgentGetPos(benchmark::State &state) {
    World();
    const char *name = "hero";
    for (auto _ : state)
        for (int i = 0; i < kCalls; ++i) {
            benchmark::DoNotOptimize(name);
            Agent *agent = Agent::FindAgent(Symbol(name));
            Vector3 position = agent->mpNode->mLocal.mTrans;
            benchmark::DoNotOptimize(position);
        }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_CppAgentGetPos);

void BM_ScriptAgentSetGetProperty(benchmark::State &state) {
    World();
    for (auto _ : state)
        CallLoop("PropertyLoop");
    state.SetItemsProcessed(state.iterations() * kCalls);
    SetAnchor(state, "BM_CppPropertySetGetFloat");
}
BENCHMARK(BM_ScriptAgentSetGetProperty);

void BM_CppPropertySetGetFloat(benchmark::State &state) {
    PropertySet *props = World().hero->GetProperties();
    const Symbol key("Speed");
    for (auto _ : state)
        for (int i = 1; i <= kCalls; ++i) {
            props->SetKeyValue<float>(key, static_cast<float>(i));
            float value = 0.0f;
            props->GetKeyValue<float>(key, value, 1);
            benchmark::DoNotOptimize(value);
        }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_CppPropertySetGetFloat);

void BM_ScriptChorePlay(benchmark::State &state) {
    World();
    for (auto _ : state) {
        CallLoop("ChoreLoop", kPlays);
        PlaybackController::UpdateAllNoTime();
    }
    state.SetItemsProcessed(state.iterations() * kPlays);
    SetAnchor(state, "BM_CppChorePlay");
}
BENCHMARK(BM_ScriptChorePlay);

void BM_CppChorePlay(benchmark::State &state) {
    Chore *chore = World().chore.GetObject();
    for (auto _ : state) {
        for (int i = 0; i < kPlays; ++i) {
            Ptr<PlaybackController> c(PlaybackController::New());
            chore->CreateInstance(100, nullptr, c);
            c->Play();
            c->ClearFlags(PlaybackController::eLooping);
            c->Kill();
        }
        PlaybackController::UpdateAllNoTime();
    }
    state.SetItemsProcessed(state.iterations() * kPlays);
}
BENCHMARK(BM_CppChorePlay);

void BM_ScriptControllerTime(benchmark::State &state) {
    World();
    for (auto _ : state)
        CallLoop("TimeLoop");
    state.SetItemsProcessed(state.iterations() * kCalls);
    SetAnchor(state, "BM_CppControllerTime");
}
BENCHMARK(BM_ScriptControllerTime);

void BM_CppControllerTime(benchmark::State &state) {
    PlaybackController *c = World().controller.get();
    for (auto _ : state)
        for (int i = 1; i <= kCalls; ++i) {
            c->SetTime(static_cast<float>(i) * 0.001f);
            float t = c->GetTime();
            benchmark::DoNotOptimize(t);
        }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_CppControllerTime);

void BM_RegisterLibrary(benchmark::State &state) {
    World();
    int count = 0;
    for (const ScriptFunctionFamily &family : GetScriptFunctionFamilies())
        for (const ScriptFunctionList *list : family.mLists)
            count += list != nullptr ? list->mCount : 0;
    for (auto _ : state)
        for (const ScriptFunctionFamily &family : GetScriptFunctionFamilies())
            for (const ScriptFunctionList *list : family.mLists)
                if (list != nullptr)
                    ScriptManager::RegisterFunctionList(*list);
    state.counters["functions"] = count;
    SetAnchor(state, "BM_LuaRegisterPlainTable");
}
BENCHMARK(BM_RegisterLibrary);

int Nothing(lua_State *) { return 0; }

void BM_LuaRegisterPlainTable(benchmark::State &state) {
    int count = 0;
    for (const ScriptFunctionFamily &family : GetScriptFunctionFamilies())
        for (const ScriptFunctionList *list : family.mLists)
            count += list != nullptr ? list->mCount : 0;
    // As many functions, each under its own name, into one plain table.
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("Function" + std::to_string(i));
    std::vector<luaL_Reg> registry;
    for (const std::string &name : names)
        registry.push_back({name.c_str(), &Nothing});
    registry.push_back({nullptr, nullptr});
    lua_State *L = luaL_newstate();
    lua_newtable(L);
    lua_setglobal(L, "plain");
    for (auto _ : state) {
        luaL_register(L, "plain", registry.data());
        lua_pop(L, 1);
    }
    lua_close(L);
    state.counters["functions"] = count;
}
BENCHMARK(BM_LuaRegisterPlainTable);

// ---- The state-keeping families -------------------------------------------------------------

// The class set's float key, an array of 1,000 ints in a runtime set, the demo's inventory, the
// user folder on the memory folder, and the loops.
struct StateWorld {
    Handle<PropertySet> classSet;
    Handle<PropertySet> bag;
    Handle<PropertySet> inventory;
    StateWorld() {
        LibraryWorld &world = World();
        world.fs.mFileSystem.SetRootDirectory(FileStore::eRootUser, &world.fs.mDirectory);
        classSet = Handle<PropertySet>(world.cache.RetrieveObject("bench_hero.prop", nullptr));
        bag = CreateRuntimePropertySet(String("bench_bag.prop"));
        DCArray<int> ints;
        for (int i = 0; i < kCalls; ++i)
            ints.Add(i);
        bag->SetKeyValue(Symbol("Ints"), ints);
        inventory = CreateRuntimePropertySet(String("demo_inventory.prop"));
        inventory->SetKeyValue<int>(Symbol("Coins"), 3);
        inventory->SetKeyValue<String>(Symbol("Key"), String("gate key"));
        inventory->SetKeyValue<bool>(Symbol("Lamp"), true);
        const char *loops =
            "function PropertyGetSetLoop(n)\n"
            "  for i = 1, n do PropertySet('bench_hero.prop', 'Speed', i) local v = PropertyGet('bench_hero.prop', 'Speed') end\n"
            "end\n"
            "benchInts = PropertyGet('bench_bag.prop', 'Ints')\n"
            "function ContainerLoop(n)\n"
            "  local sum = 0\n"
            "  for i = 0, n - 1 do sum = sum + ContainerGetElement(benchInts, i) end\n"
            "  return sum\n"
            "end\n"
            "function SaveLoop(n) for i = 1, n do SaveGame('bench_state') end end";
        luaL_dostring(ScriptManager::GetState(), loops);
    }
};

StateWorld &State() {
    return World().parts.Get<StateWorld>();
}

void BM_ScriptPropertyGetSetFloat(benchmark::State &state) {
    State();
    for (auto _ : state)
        CallLoop("PropertyGetSetLoop");
    state.SetItemsProcessed(state.iterations() * kCalls);
    SetAnchor(state, "BM_CppClassSetGetSetFloat");
}
BENCHMARK(BM_ScriptPropertyGetSetFloat);

void BM_CppClassSetGetSetFloat(benchmark::State &state) {
    PropertySet *props = State().classSet.GetObject();
    const Symbol key("Speed");
    for (auto _ : state)
        for (int i = 1; i <= kCalls; ++i) {
            props->SetKeyValue<float>(key, static_cast<float>(i));
            float value = 0.0f;
            props->GetKeyValue<float>(key, value, 1);
            benchmark::DoNotOptimize(value);
        }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_CppClassSetGetSetFloat);

void BM_ScriptContainerGetElement(benchmark::State &state) {
    State();
    lua_State *L = ScriptManager::GetState();
    for (auto _ : state) {
        lua_getglobal(L, "ContainerLoop");
        lua_pushnumber(L, kCalls);
        lua_call(L, 1, 1);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    SetAnchor(state, "BM_CppContainerGetElement");
}
BENCHMARK(BM_ScriptContainerGetElement);

void BM_CppContainerGetElement(benchmark::State &state) {
    ContainerInterface *ints = State().bag->GetKeyValuePtr<DCArray<int>>(Symbol("Ints"), false);
    for (auto _ : state) {
        int sum = 0;
        const int count = ints->GetNumElements();
        for (int i = 0; i < count; ++i)
            sum += *static_cast<const int *>(ints->GetElement(i));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_CppContainerGetElement);

void BM_ScriptSaveGame(benchmark::State &state) {
    State();
    lua_State *L = ScriptManager::GetState();
    for (auto _ : state) {
        lua_getglobal(L, "SaveLoop");
        lua_pushnumber(L, 1);
        lua_call(L, 1, 0);
    }
    SetAnchor(state, "BM_CppSaveGame");
}
BENCHMARK(BM_ScriptSaveGame);

void BM_CppSaveGame(benchmark::State &state) {
    State();
    for (auto _ : state) {
        World().fs.mFileSystem.SetCurrentRootDirectory(FileStore::eRootUser);
        benchmark::DoNotOptimize(SaveGame::Save(String("bench_state.save"), true));
    }
}
BENCHMARK(BM_CppSaveGame);
// --- Vector math from scripts beside bare glm bindings ----------------------------------------------

glm::vec3 BenchReadVec3(lua_State *L, int index) {
    glm::vec3 v(0.0f);
    const char *fields[3] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
        lua_getfield(L, index, fields[i]);
        v[i] = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    return v;
}

glm::quat BenchReadQuat(lua_State *L, int index) {
    float q[4] = {0, 0, 0, 1};
    const char *fields[4] = {"x", "y", "z", "w"};
    for (int i = 0; i < 4; ++i) {
        lua_getfield(L, index, fields[i]);
        q[i] = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    return glm::quat(q[3], q[0], q[1], q[2]);
}

int BenchPushFields(lua_State *L, const float *values, int count) {
    const char *fields[4] = {"x", "y", "z", "w"};
    lua_settop(L, 0);
    lua_createtable(L, 0, count);
    for (int i = 0; i < count; ++i) {
        lua_pushnumber(L, values[i]);
        lua_setfield(L, -2, fields[i]);
    }
    return 1;
}

int BenchGlmAdd(lua_State *L) {
    const glm::vec3 v = BenchReadVec3(L, 1) + BenchReadVec3(L, 2);
    return BenchPushFields(L, &v.x, 3);
}

int BenchGlmNormalize(lua_State *L) {
    const glm::vec3 v = glm::normalize(BenchReadVec3(L, 1));
    return BenchPushFields(L, &v.x, 3);
}

int BenchGlmSlerp(lua_State *L) {
    const glm::quat q = glm::slerp(BenchReadQuat(L, 1), BenchReadQuat(L, 2), static_cast<float>(lua_tonumber(L, 3)));
    const float values[4] = {q.x, q.y, q.z, q.w};
    return BenchPushFields(L, values, 4);
}

void MathBenchSetUp() {
    World();
    lua_State *L = ScriptManager::GetState();
    lua_getglobal(L, "AddLoop");
    const bool present = lua_isfunction(L, -1);
    lua_pop(L, 1);
    if (present)
        return;
    lua_register(L, "BenchGlmAdd", &BenchGlmAdd);
    lua_register(L, "BenchGlmNormalize", &BenchGlmNormalize);
    lua_register(L, "BenchGlmSlerp", &BenchGlmSlerp);
    const char *loops =
        "local a, b = {x = 1.5, y = -2, z = 0.25}, {x = -0.5, y = 3, z = 2}\n"
        "local q, r = {x = 0.1, y = 0.7, z = -0.2, w = 0.68}, {x = -0.4, y = 0.1, z = 0.3, w = 0.86}\n"
        "function AddLoop(n) for i = 1, n do local v = VectorAdd(a, b) end end\n"
        "function GlmAddLoop(n) for i = 1, n do local v = BenchGlmAdd(a, b) end end\n"
        "function NormalizeLoop(n) for i = 1, n do local v = VectorNormalize(b) end end\n"
        "function GlmNormalizeLoop(n) for i = 1, n do local v = BenchGlmNormalize(b) end end\n"
        "function SlerpLoop(n) for i = 1, n do local v = QuaternionSlerp(q, r, 0.3) end end\n"
        "function GlmSlerpLoop(n) for i = 1, n do local v = BenchGlmSlerp(q, r, 0.3) end end\n";
    luaL_dostring(L, loops);
}

void RunMathLoop(benchmark::State &state, const char *loop, const char *anchor) {
    MathBenchSetUp();
    for (auto _ : state)
        CallLoop(loop);
    state.SetItemsProcessed(state.iterations() * kCalls);
    if (anchor != nullptr)
        SetAnchor(state, anchor);
}

void BM_ScriptVectorAdd(benchmark::State &state) { RunMathLoop(state, "AddLoop", "BM_GlmBindingVectorAdd"); }
void BM_GlmBindingVectorAdd(benchmark::State &state) { RunMathLoop(state, "GlmAddLoop", nullptr); }
void BM_ScriptVectorNormalize(benchmark::State &state) {
    RunMathLoop(state, "NormalizeLoop", "BM_GlmBindingVectorNormalize");
}
void BM_GlmBindingVectorNormalize(benchmark::State &state) { RunMathLoop(state, "GlmNormalizeLoop", nullptr); }
void BM_ScriptQuaternionSlerp(benchmark::State &state) { RunMathLoop(state, "SlerpLoop", "BM_GlmBindingQuaternionSlerp"); }
void BM_GlmBindingQuaternionSlerp(benchmark::State &state) { RunMathLoop(state, "GlmSlerpLoop", nullptr); }
BENCHMARK(BM_ScriptVectorAdd);
BENCHMARK(BM_GlmBindingVectorAdd);
BENCHMARK(BM_ScriptVectorNormalize);
BENCHMARK(BM_GlmBindingVectorNormalize);
BENCHMARK(BM_ScriptQuaternionSlerp);
BENCHMARK(BM_GlmBindingQuaternionSlerp);

// --- Threads that wait a frame ----------------------------------------------------------------------

constexpr int kBenchThreads = 100;

int BenchBareYield(lua_State *L) { return ScriptManager::Yield(L); }

// Starts 100 threads running `body` forever, runs one frame per iteration, then ends them.
void RunThreadFrames(benchmark::State &state, const char *body, const char *anchor) {
    World();
    lua_State *L = ScriptManager::GetState();
    lua_register(L, "BenchBareYield", &BenchBareYield);
    const std::string start = "bench_threads = {} for i = 1, " + std::to_string(kBenchThreads) +
                              " do bench_threads[i] = ThreadStart(function() while true do " + body + " end end) end";
    luaL_dostring(L, start.c_str());
    for (auto _ : state)
        ScriptManager::Update(0.016f);
    luaL_dostring(L, "for _, t in ipairs(bench_threads) do ThreadKill(t) end bench_threads = nil collectgarbage()");
    ScriptManager::CollectDeadThreads();
    state.SetItemsProcessed(state.iterations() * kBenchThreads);
    if (anchor != nullptr)
        SetAnchor(state, anchor);
}

void BM_ScriptThreadsSleepZero(benchmark::State &state) {
    RunThreadFrames(state, "Sleep(0)", "BM_ManagerThreadsBareYield");
}
void BM_ScriptThreadsYield(benchmark::State &state) { RunThreadFrames(state, "Yield()", "BM_ManagerThreadsBareYield"); }
void BM_ManagerThreadsBareYield(benchmark::State &state) { RunThreadFrames(state, "BenchBareYield()", nullptr); }
BENCHMARK(BM_ScriptThreadsSleepZero);
BENCHMARK(BM_ScriptThreadsYield);
BENCHMARK(BM_ManagerThreadsBareYield);

// --- Dictionaries ----------------------------------------------------------------------------------

constexpr int kBenchDictionaryWords = 10000;

// 10,000 distinct words of 3 to 6 letters from A..M, and a 256-character text of letters from
// n..z and spaces, so that no window of the text is a word.
struct BenchDictionary {
    std::vector<std::string> words;
    std::unordered_set<std::string> set;
    std::string text;

    BenchDictionary() {
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        while (static_cast<int>(words.size()) < kBenchDictionaryWords) {
            std::string word(3 + next() % 4, 'A');
            for (char &c : word)
                c = static_cast<char>('A' + next() % 13);
            if (set.insert(word).second)
                words.push_back(word);
        }
        for (int i = 0; i < 256; ++i)
            text += i % 9 == 8 ? ' ' : static_cast<char>('n' + next() % 13);
        // The dictionary file, loaded once by the script function.
        const std::string path = "/tmp/scriptapibench_" + std::to_string(getpid()) + ".dic";
        std::string bytes = "DIC1";
        for (const std::string &word : words)
            bytes += static_cast<char>(word.size()) + word;
        if (std::FILE *file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
        World();
        lua_State *L = ScriptManager::GetState();
        lua_getglobal(L, "DictionaryLoad");
        lua_pushstring(L, path.c_str());
        lua_call(L, 1, 0);
        std::remove(path.c_str());
        lua_pushlstring(L, text.data(), text.size());
        lua_setglobal(L, "bench_dictionary_text");
        luaL_dostring(L, "function DictionaryLoop() return DictionaryMatchSubString(bench_dictionary_text, 3) end");
    }
};

BenchDictionary &Dictionary() {
    return World().parts.Get<BenchDictionary>();
}

void BM_ScriptDictionaryMatchSubString(benchmark::State &state) {
    Dictionary();
    lua_State *L = ScriptManager::GetState();
    for (auto _ : state) {
        lua_getglobal(L, "DictionaryLoop");
        lua_call(L, 0, 1);
        benchmark::DoNotOptimize(lua_isnil(L, -1));
        lua_pop(L, 1);
    }
    SetAnchor(state, "BM_CppUnorderedSetWindows");
}
BENCHMARK(BM_ScriptDictionaryMatchSubString);

void BM_CppUnorderedSetWindows(benchmark::State &state) {
    const BenchDictionary &dictionary = Dictionary();
    for (auto _ : state) {
        std::string upper = dictionary.text;
        for (char &c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        const char *found = nullptr;
        const int count = static_cast<int>(upper.size());
        for (int width = count; width >= 3 && found == nullptr; --width)
            for (int start = 0; start <= count - width && found == nullptr; ++start)
                if (upper[start] != ' ' && dictionary.set.count(std::string(upper.data() + start, width)) != 0)
                    found = upper.data() + start;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_CppUnorderedSetWindows);

} // namespace

// --- Input dispatch to script handlers --------------------------------------------------------------

namespace {

constexpr int kBenchInputMappers = 10;
constexpr int kBenchInputEvents = 1000;

// Ten mappers, mapper m mapping key 65 + m (kind 0) to the method "OnKey" of its handler table;
// event i is key 65 + i % 10, so every event reaches one handler. The mappings are made once; the
// handlers (which activate the mappers) at every run, as a run ends with every mapper released.
void BenchActivateScriptMappers() {
    static bool sMapped = false;
    std::string setUp = "benchHeard = 0\n";
    for (int m = 0; m < kBenchInputMappers; ++m) {
        const std::string name = "bench_input_" + std::to_string(m) + ".imap";
        if (!sMapped) {
            InputMapper empty;
            LibraryWorld::Write(empty, name.c_str());
            setUp += "InputMapperAddEvent('" + name + "', " + std::to_string(65 + m) + ", 0, 'OnKey')\n";
        }
        setUp += "InputMapperAddHandler('" + name + "', {OnKey = function(self, e) benchHeard = benchHeard + 1 end})\n";
    }
    sMapped = true;
    luaL_dostring(ScriptManager::GetState(), setUp.c_str());
    InputMapper::DispatchEvents(); // the mappers join
}

void BenchPostInputEvents() {
    for (int i = 0; i < kBenchInputEvents; ++i)
        InputMapper::PostEvent(65 + i % kBenchInputMappers, 0, 0.5f, 0.5f, nullptr, 4, nullptr);
}

// Handlers run as protected calls (the engine starts them as threads while the runtime's
// thread-call switch is on; the C++ path has no such cost to set beside it).
void BM_ScriptInputDispatch(benchmark::State &state) {
    World();
    InputMapper::SetInputEnabled(true);
    InputMapper::ReleaseAll();
    ScriptManager::SetThreadedScriptCalls(false);
    BenchActivateScriptMappers();
    for (auto _ : state) {
        BenchPostInputEvents();
        InputMapper::DispatchEvents();
    }
    lua_State *L = ScriptManager::GetState();
    lua_getglobal(L, "benchHeard");
    if (static_cast<int64_t>(lua_tonumber(L, -1)) != state.iterations() * kBenchInputEvents)
        state.SkipWithError("an event did not reach its handler exactly once");
    lua_pop(L, 1);
    InputMapper::ReleaseAll();
    ScriptManager::SetThreadedScriptCalls(true);
    state.SetItemsProcessed(state.iterations() * kBenchInputEvents);
    SetAnchor(state, "BM_CppInputDispatch");
}
BENCHMARK(BM_ScriptInputDispatch);

int64_t gBenchNativeHeard = 0;
void BenchHearInput(const InputMapper::RawEvent &) { ++gBenchNativeHeard; }

// The same mappings and events through the mappers' native callbacks; the script mappers are
// switched off meanwhile, so the same number of mappers is offered each event.
void BM_CppInputDispatch(benchmark::State &state) {
    World();
    InputMapper::SetInputEnabled(true);
    InputMapper::ReleaseAll();
    std::vector<std::unique_ptr<InputMapper>> mappers;
    for (int m = 0; m < kBenchInputMappers; ++m) {
        auto mapper = std::make_unique<InputMapper>();
        mapper->AddEvent(65 + m, 0, &BenchHearInput, -1);
        mapper->SetActive(true);
        mappers.push_back(std::move(mapper));
    }
    InputMapper::DispatchEvents();
    gBenchNativeHeard = 0;
    for (auto _ : state) {
        BenchPostInputEvents();
        InputMapper::DispatchEvents();
    }
    if (gBenchNativeHeard != state.iterations() * kBenchInputEvents)
        state.SkipWithError("an event did not reach its callback exactly once");
    InputMapper::ReleaseAll();
    state.SetItemsProcessed(state.iterations() * kBenchInputEvents);
}
BENCHMARK(BM_CppInputDispatch);

} // namespace

// --- Text from scripts ------------------------------------------------------------------------------

namespace {

const char kBenchSignText[] = "The courtyard gate opens at first light."; // 40 characters

// A second scene with the text agent "sign" (the text module, a font of letters 10 wide, the
// space 5, lines 20 high), wrapped at 120, showing the 40-character text.
struct TextWorld {
    Agent *sign = nullptr;
    RenderObject_Text *text = nullptr;
    TextWorld() {
        LibraryWorld &world = World();
        auto *font = new Font();
        font->mHeight = 20.0f;
        for (int code = 0; code < Font::kGlyphCount; ++code) {
            Font::GlyphInfo g;
            g.mGlyph = {0.0f, 0.1f, 0.0f, 0.1f};
            g.mWidth = code == ' ' ? 5.0f : 10.0f;
            g.mHeight = 20.0f;
            font->mGlyphInfo.Add(g);
        }
        world.cache.AddCachedObject(String("bench_box.font"), font);
        SetAgentModuleAttach(AgentModule::eText, &RenderObject_Text::Attach);
        RenderObject_Text::CreateModulePropertySet(String("M:\\"));
        InitModulePropertySets();
        Scene made;
        made.mName = "scriptapibench_text.scene";
        made.AddAgent(String("scriptapibench_text.scene"), Handle<PropertySet>());
        Scene::AgentInfo *info = made.AddAgent(String("sign"), GetModulePropertySet(AgentModule::eText));
        info->mAgentSceneProps.SetKeyValue<Handle<Font>>(Symbol("Text Font"), Handle<Font>(String("bench_box.font")));
        LibraryWorld::Write(made, "scriptapibench_text.scene");
        Handle<Scene> scene(world.cache.RetrieveObject("scriptapibench_text.scene", GetMetaClassDescription<Scene>()));
        scene->Initialize();
        Agent::SetupPendingAgents();
        PropertySet::ProcessModifiedSets();
        sign = Agent::FindAgent(Symbol("sign"));
        text = sign->mpNode->GetObjData<RenderObject_Text>(Symbol(), false);
        const std::string loop = std::string("benchSignText = '") + kBenchSignText +
                                 "'\nTextSet('sign', benchSignText) TextSetWidth('sign', 0.12)\n"
                                 "function TextLoop(n) for i = 1, n do TextSet('sign', benchSignText) "
                                 "local lines = TextGetNumLines('sign') end end";
        luaL_dostring(ScriptManager::GetState(), loop.c_str());
        PropertySet::ProcessModifiedSets();
    }
};

TextWorld &BenchText() {
    return World().parts.Get<TextWorld>();
}

void BM_ScriptTextSetNumLines(benchmark::State &state) {
    BenchText();
    for (auto _ : state)
        CallLoop("TextLoop");
    state.SetItemsProcessed(state.iterations() * kCalls);
    SetAnchor(state, "BM_CppTextSetNumLines");
}
BENCHMARK(BM_ScriptTextSetNumLines);

void BM_CppTextSetNumLines(benchmark::State &state) {
    TextWorld &world = BenchText();
    PropertySet *props = world.sign->GetProperties();
    const Symbol key("Text String");
    const String value(kBenchSignText);
    for (auto _ : state)
        for (int i = 0; i < kCalls; ++i) {
            props->SetKeyValue<String>(key, value);
            int32_t lines = world.text->GetNumLines(String());
            benchmark::DoNotOptimize(lines);
        }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_CppTextSetNumLines);

} // namespace
