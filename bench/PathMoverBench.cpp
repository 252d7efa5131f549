// Walking speed beside its anchor in the same run: one frame of 100 agents walking paths of about
// 20 pieces over a jittered 100 x 50 grid of cells (two triangles each, a tenth left out: about
// 9,000 triangles), each agent with a path mover, a mover and a walk animator whose forward
// animation has an 8-key root track (the path mover's step, then the movers, then the walk
// animators). Anchor: a plain loop doing the same arithmetic over arrays per agent (the distance
// advanced at the root track's speed, two points along the path's pieces, the horizontal
// direction, a slerp toward it, the root track evaluated once more for the walk's rate, the
// node written). Goal: at most 3 times its time, and no engine-heap call in a steady frame
// (the "heap_calls" counter of the timed frames: 0). A walk near its end starts its path over
// (its distance back to 0), so every frame walks.
// Also: PathAgentTo called from a script for the 100 walkers (each put back at its start first),
// beside WalkBoxes::FindPath alone for the same pairs (the same placing; goal: at most 1.3 times).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/KeyframedValue.h"
#include "Core/Console.h"
#include "Core/Containers/Periodic.h"
#include "Core/Heap.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Timer.h"
#include "Movement/MovementSubsystem.h"
#include "Movement/Mover.h"
#include "Movement/Path.h"
#include "Movement/PathMover.h"
#include "Movement/WalkAnimator.h"
#include "Movement/WalkBoxes.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/HeldWorld.h"
#include "bench/WorldBenchSupport.h"

namespace {

constexpr int kWalkers = 100;
constexpr int kCellsX = 100, kCellsZ = 50;
constexpr float kStep = 0.125f;

uint32_t sClock = 0;
uint32_t Clock() { return sClock; }
bool NotSuspended() { return false; }

template <class T> void WriteFile(T &object, const std::string &name) {
    MetaStream stream;
    stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write);
    PerformMetaSerialize(&object, &stream);
    stream.Close();
}

// The root track: 8 knots over 2 s moving forward at 1.0 to 1.3 a second.
KeyframedValue<Transform> *MakeRootTrack() {
    auto *track = new KeyframedValue<Transform>();
    track->mName = Symbol("relativeNode");
    track->mFlags = 4u << 24;
    for (int k = 0; k < 8; ++k) {
        auto *s = track->mSamples.Emplace();
        s->mTime = 2.0f * float(k) / 7.0f;
        s->mTangentMode = eTangentKnot;
        s->mbInterpolateToNextKey = true;
        s->mValue.mRot = Quaternion::Identity();
        s->mValue.mTrans = Vector3(0.0f, 0.0f, 1.0f + 0.1f * float(k % 4));
    }
    track->UpdateReciprocals();
    return track;
}

// The walkers, their walk boxes and the paths they walk (also as arrays for the anchor).
struct PathWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    // Its scenes shut and its controllers stopped before its members and cache go.
    ~PathWorld() { bench_world::TearDownScenes(cache); }
    std::vector<Agent *> agents;
    std::vector<PathMover *> movers;
    AnimationValueInterfaceBase *root = nullptr;
    // The anchor's copies: each walker's pieces (start, end, length) and place.
    struct Piece {
        glm::vec3 start, end;
        float length;
    };
    std::vector<std::vector<Piece>> pieces;
    int piecesTotal = 0;
    // Each walker's start and target.
    std::vector<Vector3> starts, targets;

    PathWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        InstallSceneSubsystem();
        InstallMovementSubsystem();
        FrameTimer::Get().SetClock(&Clock);
        FrameTimer::Get().SetSuspendedQuery(&NotSuspended);
        {
            PropertySet module;
            WalkAnimator::FillModulePropertySet(module);
            WriteFile(module, WalkAnimator::kModuleFileName);
        }
        InitModulePropertySets();
        // The mesh.
        std::mt19937 rng(4321);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        auto *wb = new WalkBoxes();
        std::vector<Vector3> verts;
        for (int j = 0; j <= kCellsZ; ++j)
            for (int i = 0; i <= kCellsX; ++i) {
                const bool edge = i == 0 || j == 0 || i == kCellsX || j == kCellsZ;
                const float jx = edge ? 0.0f : (unit(rng) - 0.5f) * 0.5f, jz = edge ? 0.0f : (unit(rng) - 0.5f) * 0.5f;
                verts.emplace_back(float(i) + jx, 0.0f, float(j) + jz);
            }
        for (const Vector3 &p : verts) {
            WalkBoxes::Vert v;
            v.mPos = p;
            wb->mVerts.Add(v);
        }
        for (int j = 0; j < kCellsZ; ++j)
            for (int i = 0; i < kCellsX; ++i) {
                if (unit(rng) < 0.1f)
                    continue;
                const int a = j * (kCellsX + 1) + i, b = a + 1, c = a + kCellsX + 1, d = c + 1;
                for (const std::array<int, 3> &t : {std::array<int, 3>{a, c, b}, std::array<int, 3>{d, b, c}}) {
                    WalkBoxes::Tri tri;
                    for (int k = 0; k < 3; ++k)
                        tri.mVerts[k] = t[size_t(k)];
                    wb->mTris.Add(tri);
                }
            }
        wb->Build();
        cache.AddCachedObject<WalkBoxes>(String("bench_paths.wbox"), wb);
        // The walk: the root track, filed in the cache.
        auto *walk = new Animation();
        walk->mName = Symbol("bench_path_walk.anm");
        walk->mLength = 2.0f;
        walk->mValues.Emplace(MakeRootTrack());
        root = walk->mValues[0].get();
        cache.AddCachedObject<Animation>(String("bench_path_walk.anm"), walk);
        PropertySet agentClass;
        agentClass.AddParent(Handle<PropertySet>(cache.RetrieveObject(WalkAnimator::kModuleFileName, nullptr)), false);
        AnimOrChore forward;
        forward.SetByName(String("bench_path_walk.anm"));
        agentClass.SetKeyValue<AnimOrChore>(Symbol("Walk Animation - Forward"), forward);
        agentClass.SetKeyValue<Handle<WalkBoxes>>(Symbol("Walk Animator - Walk Boxes"),
                                                  Handle<WalkBoxes>(String("bench_paths.wbox")));
        WriteFile(agentClass, "bench_path_walker.prop");
        Handle<PropertySet> walkerClass(cache.RetrieveObject("bench_path_walker.prop", nullptr));
        Scene made;
        made.mName = "pathbench.scene";
        for (int i = 0; i < kWalkers; ++i)
            made.AddAgent(String(("pathwalker" + std::to_string(i)).c_str()), walkerClass);
        WriteFile(made, "pathbench.scene");
        Handle<Scene> scene(cache.RetrieveObject("pathbench.scene", GetMetaClassDescription<Scene>()));
        scene->Initialize();
        Agent::SetupPendingAgents();
        PropertySet::ProcessModifiedSets();
        // Each walker from a point of a random triangle to one about 12 cells on; kept when its
        // path has at least 20 pieces.
        std::uniform_int_distribution<int> cellX(2, kCellsX - 16), cellZ(2, kCellsZ - 3);
        for (int i = 0; i < kWalkers; ++i) {
            Agent *agent = Agent::FindAgent(Symbol(("pathwalker" + std::to_string(i)).c_str()));
            PathMover *mover = PathMover::GetOrCreate(agent);
            Vector3 from, to;
            for (int attempt = 0; attempt < 200; ++attempt) {
                from = Vector3(float(cellX(rng)) + 0.5f, 0.0f, float(cellZ(rng)) + 0.5f);
                to = Vector3(from.x + 12.0f, 0.0f, from.z + (unit(rng) - 0.5f) * 2.0f);
                agent->mpNode->mLocal.mTrans = from;
                agent->mpNode->InvalidateGlobalTransform();
                if (!mover->PathToPos(to) || mover->GetPath()->mSegments.GetCount() < 20)
                    continue;
                break;
            }
            starts.push_back(from);
            targets.push_back(to);
            agents.push_back(agent);
            movers.push_back(mover);
            std::vector<Piece> own;
            if (const Path *path = mover->GetPath())
                for (PathBase *p = path->mSegments.GetHead(); p != nullptr;
                     p = LinkedList<PathBase, 0>::Next(p)) {
                    Vector3 a, b;
                    p->GetStartPos(a);
                    p->GetEndPos(b);
                    own.push_back(Piece{glm::vec3(a.x, a.y, a.z), glm::vec3(b.x, b.y, b.z), p->GetLength()});
                }
            piecesTotal += int(own.size());
            pieces.push_back(own);
        }
    }

    // One frame as the engine orders these steps.
    void Frame() {
        for (PathMover *mover : movers)
            if (mover->GetDistanceRemaining() < 0.5f)
                mover->mDistanceAlongPath = 0.0f;
        Mover::UpdateAll(kStep);
        Periodic::UpdateAll();
        WalkAnimator::UpdateAll(kStep);
    }
};

PathWorld &Walks() {
    return bench_world::HeldWorld<PathWorld>();
}

void BM_PathMoverFrame(benchmark::State &state) {
    PathWorld &world = Walks();
    sClock += 125;
    FrameTimer::Get().Update();
    for (int warm = 0; warm < 3; ++warm)
        world.Frame();
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state)
        world.Frame();
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    state.counters["pieces_per_path"] = double(world.piecesTotal) / double(kWalkers);
    state.SetItemsProcessed(state.iterations() * kWalkers);
    SetAnchor(state, "BM_PathWalkPlainLoop");
}
BENCHMARK(BM_PathMoverFrame);

// The point at distance d along the pieces.
glm::vec3 PointAt(const std::vector<PathWorld::Piece> &pieces, float d) {
    for (const PathWorld::Piece &p : pieces) {
        if (d <= p.length)
            return p.length > 0.0f ? p.start + (p.end - p.start) * (d / p.length) : p.start;
        d -= p.length;
    }
    return pieces.empty() ? glm::vec3(0.0f) : pieces.back().end;
}

void BM_PathWalkPlainLoop(benchmark::State &state) {
    PathWorld &world = Walks();
    std::vector<float> distance(kWalkers, 0.0f), time(kWalkers, 0.0f), total(kWalkers, 0.0f);
    std::vector<glm::quat> facing(kWalkers, glm::quat(1, 0, 0, 0));
    for (int i = 0; i < kWalkers; ++i)
        for (const PathWorld::Piece &p : world.pieces[size_t(i)])
            total[size_t(i)] += p.length;
    for (auto _ : state) {
        for (size_t i = 0; i < size_t(kWalkers); ++i) {
            if (total[i] - distance[i] < 0.5f)
                distance[i] = 0.0f;
            // The speed: the root track at the walk's time.
            time[i] = std::fmod(time[i] + kStep, 2.0f);
            ComputedValue<Transform> out;
            world.root->ComputeValue(&out, time[i], 1.0f);
            const float speed = out.mValue.mTrans.z;
            distance[i] += kStep * speed;
            // Two points, the horizontal direction, the turn.
            const glm::vec3 p0 = PointAt(world.pieces[i], distance[i]);
            glm::vec3 d = PointAt(world.pieces[i], distance[i] + 0.01f) - p0;
            d.y = 0.0f;
            const float length = glm::length(d);
            if (length > 0.01f) {
                d /= length;
                const glm::quat target = glm::angleAxis(std::atan2(d.x, d.z), glm::vec3(0, 1, 0));
                facing[i] = glm::slerp(facing[i], target, 1.0f);
            }
            // The walk's rate from the root track, and the node written.
            ComputedValue<Transform> again;
            world.root->ComputeValue(&again, time[i], 1.0f);
            const float rate = speed / again.mValue.mTrans.z;
            Node *node = world.agents[i]->mpNode.get();
            node->mLocal.mTrans = Vector3(p0.x, p0.y, p0.z);
            node->mLocal.mRot = Quaternion(facing[i].x, facing[i].y, facing[i].z, facing[i].w);
            node->InvalidateGlobalTransform();
            benchmark::DoNotOptimize(rate);
        }
    }
    state.SetItemsProcessed(state.iterations() * kWalkers);
}
BENCHMARK(BM_PathWalkPlainLoop);

// Every walker back at its start.
void PlaceAtStarts(PathWorld &world) {
    for (size_t i = 0; i < world.agents.size(); ++i) {
        Node *node = world.agents[i]->mpNode.get();
        node->mLocal.mTrans = world.starts[i];
        node->InvalidateGlobalTransform();
    }
}

void BM_PathAgentToFromScript(benchmark::State &state) {
    PathWorld &world = Walks();
    ScriptManager::AddFunctionList(&GetPathScriptFunctions());
    ScriptManager::Initialize();
    lua_State *L = ScriptManager::GetState();
    std::string setup = "names, targets = {}, {}\n";
    for (size_t i = 0; i < world.agents.size(); ++i)
        setup += "names[" + std::to_string(i + 1) + "] = '" + std::string(world.agents[i]->mName.c_str()) +
                 "' targets[" + std::to_string(i + 1) + "] = {x = " + std::to_string(world.targets[i].x) +
                 ", y = " + std::to_string(world.targets[i].y) + ", z = " + std::to_string(world.targets[i].z) +
                 "}\n";
    setup += "function WalkAll() local n = 0 for i = 1, #names do "
             "if PathAgentTo(names[i], targets[i]) then n = n + 1 end end return n end\n";
    if (luaL_dostring(L, setup.c_str()) != 0) {
        state.SkipWithError("the walk script did not load");
        return;
    }
    int walking = 0;
    for (auto _ : state) {
        PlaceAtStarts(world);
        lua_getglobal(L, "WalkAll");
        lua_call(L, 0, 1);
        walking = int(lua_tonumber(L, -1));
        lua_pop(L, 1);
        // The ended walks' controllers go outside the timing.
        state.PauseTiming();
        PlaybackController::UpdateAllNoTime();
        state.ResumeTiming();
    }
    state.counters["walking"] = walking;
    state.SetItemsProcessed(state.iterations() * kWalkers);
    SetAnchor(state, "BM_FindPathSamePairs");
    ScriptManager::Shutdown();
    ScriptManager::RemoveFunctionList(&GetPathScriptFunctions());
}
BENCHMARK(BM_PathAgentToFromScript)->Unit(benchmark::kMillisecond);

void BM_FindPathSamePairs(benchmark::State &state) {
    PathWorld &world = Walks();
    WalkBoxes *wb = Handle<WalkBoxes>(world.cache.RetrieveObject("bench_paths.wbox", nullptr)).GetObject();
    Path path;
    int found = 0;
    for (auto _ : state) {
        PlaceAtStarts(world);
        found = 0;
        for (size_t i = 0; i < world.agents.size(); ++i) {
            const Vector3 start = world.agents[i]->mpNode->GetGlobalTransform().mTrans;
            found += wb->FindPath(start, world.targets[i], 0.0f, path, true) && path.GetLength() > 0.0f ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
    state.SetItemsProcessed(state.iterations() * kWalkers);
}
BENCHMARK(BM_FindPathSamePairs)->Unit(benchmark::kMillisecond);

} // namespace
