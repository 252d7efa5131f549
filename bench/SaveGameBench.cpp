// Save-game speed, each beside its anchor in the same run, in a memory folder (so the figures
// are the engine's own work):
//  - saving 500 agents and 200 runtime property sets; anchor: the same 200 sets written as prop
//    files one by one (goal: at most 1.3 times its time);
//  - restoring that save (reading it back, tearing down, refilling the 200 sets); anchor: the
//    200 prop files read back (goal: at most 1.3 times);
// and, reported apart with no anchor, the same save into a folder on disk, whose time is mostly
// the file's sync and rename.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unistd.h>

#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/SaveGame.h"
#include "Platform/File/PlatformFolder.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kAgents = 500;
constexpr int kSets = 200;

std::string SetName(int i) { return "runtime_" + std::to_string(i) + ".prop"; }

// A memory folder as game data and user root, a cache, 500 agents in an open scene and 200
// runtime sets of five keys each.
struct SaveWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    std::vector<Handle<PropertySet>> sets;
    Handle<Scene> scene;

    SaveWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        InstallSceneSubsystem();
        fs.mFileSystem.SetRootDirectory(FileStore::eRootUser, &fs.mDirectory);
        {
            Scene made;
            made.mName = "bench.scene";
            for (int i = 0; i < kAgents; ++i)
                made.AddAgent(String(("agent" + std::to_string(i)).c_str()), Handle<PropertySet>());
            MetaStream stream;
            stream.Open("M:\\bench.scene", MetaStream::eMetaStream_Write);
            PerformMetaSerialize(&made, &stream);
            stream.Close();
        }
        scene = Handle<Scene>(cache.RetrieveObject("bench.scene", GetMetaClassDescription<Scene>()));
        scene->Initialize();
        Agent::SetupPendingAgents();
        for (int i = 0; i < kSets; ++i) {
            sets.push_back(CreateRuntimePropertySet(SetName(i).c_str()));
            PropertySet *set = sets.back().GetObject();
            for (int k = 0; k < 5; ++k)
                set->SetKeyValue<int>(Symbol(("key" + std::to_string(k)).c_str()), i * 10 + k);
        }
    }
    ~SaveWorld() {
        Scene::ShutdownAll();
        scene.Clear();
        sets.clear();
        SaveGame::ClearRuntimeProperties(true);
        cache.ReleaseAllNonPurgeable();
        cache.FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
    }
};

void BM_SaveGame500Agents200Sets(benchmark::State &state) {
    SaveWorld world;
    for (auto _ : state)
        benchmark::DoNotOptimize(SaveGame::Save("bench", false));
    SetAnchor(state, "BM_PropFilesWrite200");
    state.counters["bytes"] = static_cast<double>(world.fs.mDirectory.Get("bench.save").size());
}
BENCHMARK(BM_SaveGame500Agents200Sets)->Unit(benchmark::kMicrosecond);

void BM_PropFilesWrite200(benchmark::State &state) {
    SaveWorld world;
    for (auto _ : state)
        for (int i = 0; i < kSets; ++i) {
            MetaStream stream;
            stream.Open(String(("M:\\" + SetName(i)).c_str()), MetaStream::eMetaStream_Write);
            PerformMetaSerialize(world.sets[i].GetObject(), &stream);
            benchmark::DoNotOptimize(stream.Close());
        }
}
BENCHMARK(BM_PropFilesWrite200)->Unit(benchmark::kMicrosecond);

void BM_RestoreSaveGame200Sets(benchmark::State &state) {
    SaveWorld world;
    SaveGame::Save("bench", false);
    for (auto _ : state) {
        SaveGame::SetPendingLoad("bench");
        benchmark::DoNotOptimize(SaveGame::Restore());
    }
    SetAnchor(state, "BM_PropFilesRead200");
}
BENCHMARK(BM_RestoreSaveGame200Sets)->Unit(benchmark::kMicrosecond);

void BM_PropFilesRead200(benchmark::State &state) {
    SaveWorld world;
    for (int i = 0; i < kSets; ++i) {
        MetaStream stream;
        stream.Open(String(("M:\\" + SetName(i)).c_str()), MetaStream::eMetaStream_Write);
        PerformMetaSerialize(world.sets[i].GetObject(), &stream);
        stream.Close();
    }
    for (auto _ : state)
        for (int i = 0; i < kSets; ++i) {
            PropertySet set;
            set.SetReadForKeysOnly(true);
            MetaStream stream;
            stream.Open(String(SetName(i).c_str()), MetaStream::eMetaStream_Read);
            benchmark::DoNotOptimize(PerformMetaSerialize(&set, &stream));
            set.ClearKeys(true);
        }
}
BENCHMARK(BM_PropFilesRead200)->Unit(benchmark::kMicrosecond);

// The same save into a folder on disk: the sync and the rename that make it safe, apart.
void BM_SaveGameOnDiskSyncAndRename(benchmark::State &state) {
    SaveWorld world;
    std::string folder = "/tmp/engine_savebench_" + std::to_string(getpid()) + "/";
    PlatformFolder::MakeDirectories(folder.c_str());
    {
        DirectoryWin32 disk(String(folder.c_str()), false);
        world.fs.mFileSystem.SetRootDirectory(FileStore::eRootUser, &disk);
        for (auto _ : state)
            benchmark::DoNotOptimize(SaveGame::Save("bench", false));
        world.fs.mFileSystem.SetRootDirectory(FileStore::eRootUser, &world.fs.mDirectory);
    }
    PlatformFolder::RemoveTree(folder.c_str());
}
BENCHMARK(BM_SaveGameOnDiskSyncAndRename)->Unit(benchmark::kMicrosecond);

} // namespace
