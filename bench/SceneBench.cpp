// Scene and agent speed, each beside its anchor in the same run:
//  - 10,000 scene-graph nodes (a four-way tree): the root moves, then every world transform is
//    read in creation order; anchor: the same transforms computed by a hand-written loop over an
//    array in parent order (goal: at most 1.5 times its time);
//  - Agent::FindAgent among 10,000 agents, 1,024 lookups; anchor: std::map<uint64_t, Agent *>::find
//    over the same keys (goal: at most 1.2 times);
//  - a 500-agent scene loaded from an archive and opened through the agents' set-up; anchor: the
//    500 property sets of its entries loaded from the same archive as prop files (goal: at most
//    twice the time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Math/Transform.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Platform/File/PlatformFolder.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/HeldWorld.h"

namespace {

// ---- Node tree ---------------------------------------------------------------------------------

constexpr int kNodes = 10000;

int ParentOf(int i) { return (i - 1) / 4; }

Quaternion RotationOf(int i) {
    Quaternion q(0.01f * static_cast<float>(i % 7), 0.02f * static_cast<float>(i % 5), 0.0f, 1.0f);
    q.Normalize();
    return q;
}

void BM_NodeTreeMoveRootReadAll(benchmark::State &state) {
    std::vector<Ptr<Node>> nodes;
    nodes.reserve(kNodes);
    for (int i = 0; i < kNodes; ++i) {
        nodes.push_back(Node::Create());
        nodes.back()->mLocal.mTrans = Vector3(1.0f, 0.5f * static_cast<float>(i % 3), 0.0f);
        nodes.back()->mLocal.mRot = RotationOf(i);
        if (i > 0)
            nodes.back()->AttachToParent(nodes[ParentOf(i)].get(), false);
    }
    float x = 0.0f;
    for (auto _ : state) {
        x += 0.001f;
        nodes[0]->mLocal.mTrans.x = x;
        nodes[0]->InvalidateGlobalTransform();
        float sum = 0.0f;
        for (const Ptr<Node> &node : nodes)
            sum += node->GetGlobalTransform().mTrans.y;
        benchmark::DoNotOptimize(sum);
    }
    SetAnchor(state, "BM_NodeTreeAnchorArrayLoop");
    state.counters["nodes"] = kNodes;
}
BENCHMARK(BM_NodeTreeMoveRootReadAll)->Unit(benchmark::kMicrosecond);

// The same tree as plain records in parent order, each world transform computed from its
// parent's with the same arithmetic.
void BM_NodeTreeAnchorArrayLoop(benchmark::State &state) {
    struct Record {
        Transform local, world;
        int parent;
    };
    std::vector<Record> records(kNodes);
    for (int i = 0; i < kNodes; ++i) {
        records[i].local.mTrans = Vector3(1.0f, 0.5f * static_cast<float>(i % 3), 0.0f);
        records[i].local.mRot = RotationOf(i);
        records[i].parent = i > 0 ? ParentOf(i) : -1;
    }
    float x = 0.0f;
    for (auto _ : state) {
        x += 0.001f;
        records[0].local.mTrans.x = x;
        records[0].world = records[0].local;
        float sum = records[0].world.mTrans.y;
        for (int i = 1; i < kNodes; ++i) {
            const Transform &parent = records[static_cast<size_t>(records[i].parent)].world;
            records[i].world.mTrans = parent.mTrans + parent.mRot * records[i].local.mTrans;
            records[i].world.mRot = parent.mRot * records[i].local.mRot;
            sum += records[i].world.mTrans.y;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["nodes"] = kNodes;
}
BENCHMARK(BM_NodeTreeAnchorArrayLoop)->Unit(benchmark::kMicrosecond);

// ---- Agent set ---------------------------------------------------------------------------------

constexpr int kAgents = 10000;
constexpr int kLookups = 1024;

struct AgentCrowd {
    std::vector<Agent *> agents;
    std::vector<Symbol> lookups;
    AgentCrowd() {
        agents.reserve(kAgents);
        for (int i = 0; i < kAgents; ++i)
            agents.push_back(Agent::Create(String(("crowd_agent_" + std::to_string(i)).c_str()), nullptr));
        uint32_t seed = 11;
        for (int i = 0; i < kLookups; ++i) {
            seed = seed * 1664525u + 1013904223u;
            lookups.push_back(agents[seed % kAgents]->mNameSymbol);
        }
    }
    ~AgentCrowd() {
        for (Agent *agent : agents)
            Agent::DeleteAgent(agent);
    }
};

void BM_AgentFindAmong10k(benchmark::State &state) {
    AgentCrowd crowd;
    for (auto _ : state)
        for (const Symbol &name : crowd.lookups)
            benchmark::DoNotOptimize(Agent::FindAgent(name));
    SetAnchor(state, "BM_AgentFindAnchorStdMap");
    state.counters["lookups"] = kLookups;
}
BENCHMARK(BM_AgentFindAmong10k);

void BM_AgentFindAnchorStdMap(benchmark::State &state) {
    AgentCrowd crowd;
    std::map<uint64_t, Agent *> byName;
    for (Agent *agent : crowd.agents)
        byName.emplace(agent->mNameSymbol.mCrc64, agent);
    for (auto _ : state)
        for (const Symbol &name : crowd.lookups)
            benchmark::DoNotOptimize(byName.find(name.mCrc64));
    state.counters["lookups"] = kLookups;
}
BENCHMARK(BM_AgentFindAnchorStdMap);

// ---- Opening a scene ---------------------------------------------------------------------------

constexpr int kSceneAgents = 500;

std::string AgentName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "bench_agent_%03d", i);
    return name;
}

// The keys an entry of the bench scene holds beside the start keys.
void FillAgentKeys(PropertySet &set, int i) {
    set.SetKeyValue<float>(Symbol("Walk Speed"), 1.0f + 0.01f * static_cast<float>(i));
    set.SetKeyValue<String>(Symbol("Greeting"), String(("hello from " + AgentName(i)).c_str()));
    set.SetKeyValue<int>(Symbol("Coins"), i);
    set.SetKeyValue<Color>(Symbol("Tint"), Color(0.5f, 0.25f, 1.0f, 1.0f));
    set.SetKeyValue<Vector3>(AgentKeys::StartPosition(), Vector3(static_cast<float>(i), 0.0f, 2.0f));
}

// An archive on disk holding "bench.scene" (500 entries, each with its keys and a shared parent
// set) and, for the anchor, each entry's property set as a prop file of its own.
struct SceneArchive {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    std::string root;
    String archivePath;

    SceneArchive() {
        ConsoleOut().SetThreshold(-1);
        ConsoleOut().SetEnabled(false);
        InitializeAllMetaClassDescriptions();
        char pattern[] = "/tmp/scene-bench-XXXXXX";
        root = mkdtemp(pattern);
        PlatformFolder::MakeDirectories((root + "/stage").c_str());
        PlatformFolder::MakeDirectories((root + "/tool").c_str());
        const std::string stage = root + "/stage/";
        FileSysBase fileSystem;
        DirectoryWin32 folder, tool;
        folder.Initialize(String(stage.c_str()), false, 0);
        fileSystem.AddDirectory(&folder, true);
        fileSystem.SetRootDirectory(FileSysBase::eRootGameData, &folder);
        // The archive builder keeps its temporary files in the tool folder.
        tool.Initialize(String((root + "/tool/").c_str()), false, 0);
        fileSystem.SetRootDirectory(FileSysBase::eRootTool, &tool);
        {
            ObjCacheMgr cache;
            PropertySet character;
            character.SetKeyValue<float>(Symbol("Height"), 1.8f);
            Write(character, stage + "bench_character.prop");
            Handle<PropertySet> parent(cache.RetrieveObject(String("bench_character.prop"), nullptr));
            Scene scene;
            scene.mName = "bench.scene";
            for (int i = 0; i < kSceneAgents; ++i) {
                Scene::AgentInfo *entry = scene.AddAgent(String(AgentName(i).c_str()), parent);
                FillAgentKeys(entry->mAgentSceneProps, i);
                // The anchor's file: a set with the same keys and parent.
                PropertySet alone;
                alone.ImportKeysFrom(entry->mAgentSceneProps, false, false, Handle<PropertySet>());
                alone.AddParent(parent, false);
                Write(alone, stage + AgentName(i) + ".prop");
            }
            Write(scene, stage + "bench.scene");
            parent.Clear();
            cache.FlushAll();
        }
        // The archive goes into the staging folder (the builder writes through the file system).
        const String folderName = folder.GetName();
        archivePath = folderName + "bench.qvarch";
        QVArchive archive;
        archive.SetArchivePath(archivePath);
        archive.QueueFile(folderName + "bench.scene", folderName, true);
        archive.QueueFile(folderName + "bench_character.prop", folderName, true);
        for (int i = 0; i < kSceneAgents; ++i)
            archive.QueueFile(folderName + String((AgentName(i) + ".prop").c_str()), folderName, true);
        if (!archive.BuildFromQueue(nullptr))
            std::abort();
        fileSystem.ClearRoots();
        fileSystem.RemoveDirectoryA(&folder);
    }
    ~SceneArchive() { PlatformFolder::RemoveTree(root.c_str()); }

    template <class T> static void Write(T &object, const std::string &path) {
        MetaStream stream;
        if (!stream.Open(String(path.c_str()), MetaStream::eMetaStream_Write) ||
            PerformMetaSerialize(&object, &stream) != eMetaOpSucceed || !stream.Close())
            std::abort();
    }
};

SceneArchive &Archive() {
    static SceneArchive sArchive; // its folder goes at exit
    return sArchive;
}

// The archive mounted in a file system of its own, and an object cache.
struct MountedArchive {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    FileSysBase fileSystem;
    std::unique_ptr<QVArchive> archive;
    std::unique_ptr<ObjCacheMgr> cache;
    MountedArchive() : archive(new QVArchive()), cache(new ObjCacheMgr()) {
        archive->ReadHeader(Archive().archivePath);
        fileSystem.AddDirectory(archive.get(), true);
    }
    ~MountedArchive() {
        Flush();
        cache.reset();
        fileSystem.RemoveDirectoryA(archive.get());
    }
    void Flush() {
        PropertySet::ProcessModifiedSets();
        cache->ReleaseAllNonPurgeable();
        cache->FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
    }
};

void BM_SceneOpen500AgentsFromArchive(benchmark::State &state) {
    Archive();
    MountedArchive mounted;
    for (auto _ : state) {
        Handle<Scene> handle(mounted.cache->RetrieveObject(String("bench.scene"), GetMetaClassDescription<Scene>()));
        Scene *scene = handle.GetObject();
        if (scene == nullptr) {
            state.SkipWithError("the bench scene did not load");
            break;
        }
        scene->Initialize();
        state.PauseTiming();
        // An error ends the loop while timing is paused: the library refuses a resume after one.
        std::string error;
        const int made = Agent::GetAgentList().GetCount();
        if (made != kSceneAgents)
            error = "not every agent was made, or others were left: " + std::to_string(made) + " agents";
        scene->Shutdown();
        handle.Clear();
        mounted.Flush();
        if (error.empty() && mounted.cache->FindCachedObject(String("bench.scene")))
            error = "the scene stayed loaded: the next iteration would not load it";
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.ResumeTiming();
    }
    SetAnchor(state, "BM_SceneOpenAnchor500PropFiles");
    state.counters["agents"] = kSceneAgents;
}
BENCHMARK(BM_SceneOpen500AgentsFromArchive)->Unit(benchmark::kMillisecond);

void BM_SceneOpenAnchor500PropFiles(benchmark::State &state) {
    Archive();
    MountedArchive mounted;
    std::vector<String> names;
    for (int i = 0; i < kSceneAgents; ++i)
        names.push_back(String((AgentName(i) + ".prop").c_str()));
    std::vector<Handle<PropertySet>> sets(kSceneAgents);
    for (auto _ : state) {
        for (int i = 0; i < kSceneAgents; ++i) {
            sets[static_cast<size_t>(i)] = Handle<PropertySet>(mounted.cache->RetrieveObject(names[static_cast<size_t>(i)], nullptr));
            if (sets[static_cast<size_t>(i)].GetObject() == nullptr) {
                state.SkipWithError("a prop file did not load");
                break;
            }
        }
        state.PauseTiming();
        for (Handle<PropertySet> &set : sets)
            set.Clear();
        mounted.Flush();
        state.ResumeTiming();
    }
    state.counters["sets"] = kSceneAgents;
}
BENCHMARK(BM_SceneOpenAnchor500PropFiles)->Unit(benchmark::kMillisecond);

} // namespace
