// Script-driven physics moves beside their anchors in the same run:
// - one 125 ms frame of 1,000 bouncing moves (every state's Periodic call, then the manager's
//   step); anchor: a plain loop doing the same arc arithmetic and contact solving over arrays
//   (goal: at most 2 times its time; the engine-heap calls of the timed frames are counted: 0);
// - 1,000 starts of bouncing through-moves by PhysicsMoveAgentThroughByTime from a script (one
//   Lua loop); anchor: the same 1,000 starts by Physics::Manager::MoveAgentThroughByTime called
//   directly (goal: at most 1.5 times).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Heap.h"
#include "Core/Timer.h"
#include "Movement/MovementSubsystem.h"
#include "Movement/Physics.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kMoves = 1000;
constexpr float kFrame = 0.125f;
const float kPlane[4] = {0.0f, 1.0f, 0.0f, 0.0f};

uint32_t sClock = 0;
uint32_t Clock() { return sClock; }
bool NotSuspended() { return false; }

// 1,000 agents of a scene that is never opened (a move needs only the node and the scene's time
// scale), named "physics0", "physics1", ...
struct PhysicsWorld {
    Scene scene;
    std::vector<Agent *> agents;
    PhysicsWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        InstallSceneSubsystem();
        InstallMovementSubsystem();
        FrameTimer::Get().SetClock(&Clock);
        FrameTimer::Get().SetSuspendedQuery(&NotSuspended);
        scene.mName = "physicsbench.scene";
        for (int i = 0; i < kMoves; ++i)
            agents.push_back(Agent::Create(String(("physics" + std::to_string(i)).c_str()), &scene));
    }
    // The agents are not entries of the scene, so the scene's end would not take them: left in
    // the process's agent lists they would point at the dead scene for every later world.
    ~PhysicsWorld() {
        Physics::Manager::ClearStates(false);
        for (Agent *agent : agents)
            Agent::DeleteAgent(agent);
        agents.clear();
        FrameTimer::Get().SetClock(nullptr);
        FrameTimer::Get().SetSuspendedQuery(nullptr);
    }
};

PhysicsWorld &World() {
    return bench_world::HeldWorld<PhysicsWorld>();
}

void NextFrame() {
    sClock += 125;
    FrameTimer::Get().Update();
}

// The start of move i: a drop from 1 to 3 units with a sideways push, bouncing with 0.8.
Vector3 StartOf(int i) { return Vector3(0.0f, 1.0f + 0.002f * float(i), 0.0f); }
Vector3 VelocityOf(int i) { return Vector3(0.5f + 0.001f * float(i), 2.0f - 0.003f * float(i), 0.25f); }
const Vector3 kGravity(0.0f, -9.8f, 0.0f);
constexpr float kRestitution = 0.8f;

// ---- One frame -------------------------------------------------------------------------------------

void BM_PhysicsFrame(benchmark::State &state) {
    PhysicsWorld &world = World();
    Physics::Manager::ClearStates(false);
    std::vector<Physics::State *> states;
    for (int i = 0; i < kMoves; ++i) {
        Agent *agent = world.agents[i];
        agent->mpNode->mLocal.mTrans = StartOf(i);
        Physics::Manager::MoveAgent(Ptr<Agent>(agent), VelocityOf(i), kGravity, true, 2, 0.0f, 0, 0, 0, kPlane,
                                    kRestitution);
        states.push_back(Physics::Manager::GetState(agent));
    }
    NextFrame();
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state) {
        NextFrame();
        for (Physics::State *s : states)
            s->PeriodicCall();
        Physics::Manager::Get().PeriodicCall();
    }
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    state.SetItemsProcessed(state.iterations() * kMoves);
    SetAnchor(state, "BM_PhysicsFramePlainLoop");
    Physics::Manager::ClearStates(false);
}
BENCHMARK(BM_PhysicsFrame);

// The anchor: the same moves as arrays of floats, stepped by the same rules.
struct PlainMoves {
    std::vector<float> p0x, p0y, p0z, px, py, pz, vx, vy, vz, ax, ay, az;
    std::vector<float> restitution, since, toNext, elapsed, last;
    std::vector<unsigned char> bouncing;
    explicit PlainMoves(int n) {
        for (auto *v : {&p0x, &p0y, &p0z, &px, &py, &pz, &vx, &vy, &vz, &ax, &ay, &az, &restitution, &since, &toNext,
                         &elapsed, &last})
            v->assign(size_t(n), 0.0f);
        bouncing.assign(size_t(n), 1);
    }
    void Position(size_t i, float t) {
        px[i] = p0x[i] + vx[i] * t + ((ax[i] * 0.5f) * t) * t;
        py[i] = p0y[i] + vy[i] * t + ((ay[i] * 0.5f) * t) * t;
        pz[i] = p0z[i] + vz[i] * t + ((az[i] * 0.5f) * t) * t;
    }
    void NextContact(size_t i, bool now) {
        const float over = now ? -toNext[i] : 0.0f;
        if (now) {
            const float tc = since[i] + toNext[i];
            Position(i, tc);
            p0x[i] = px[i];
            p0y[i] = py[i];
            p0z[i] = pz[i];
            vx[i] += ax[i] * tc;
            vy[i] += ay[i] * tc;
            vz[i] += az[i] * tc;
            vy[i] = -restitution[i] * vy[i];
        }
        const float A = 0.5f * ay[i];
        float t = 0.0f;
        bool found = false;
        if (A != 0.0f) {
            const float disc = vy[i] * vy[i] - 4.0f * A * p0y[i];
            if (disc >= 0.0f) {
                const float s = std::sqrt(disc);
                const float r1 = (s - vy[i]) / (2.0f * A), r2 = (-vy[i] - s) / (2.0f * A);
                if (r1 > 1e-6f) {
                    t = r1;
                    found = true;
                }
                if (r2 > 1e-6f && (!found || r2 < t)) {
                    t = r2;
                    found = true;
                }
            }
        }
        since[i] = over;
        if (!found) {
            bouncing[i] = 0;
            toNext[i] = -1.0f;
            return;
        }
        toNext[i] = t - over;
        if (t < 0.1f)
            restitution[i] = 1.0f;
    }
    void Step(float now) {
        for (size_t i = 0; i < px.size(); ++i) {
            const float step = now - last[i];
            elapsed[i] += step;
            since[i] += step;
            toNext[i] -= step;
            for (int n = 0; bouncing[i] && toNext[i] <= 0.0f && n < 256; ++n)
                NextContact(i, true);
            Position(i, since[i]);
            last[i] = now;
        }
    }
};

void BM_PhysicsFramePlainLoop(benchmark::State &state) {
    PlainMoves moves(kMoves);
    float now = 0.0f;
    for (int i = 0; i < kMoves; ++i) {
        const Vector3 p = StartOf(i), v = VelocityOf(i);
        moves.p0x[size_t(i)] = moves.px[size_t(i)] = p.x;
        moves.p0y[size_t(i)] = moves.py[size_t(i)] = p.y;
        moves.p0z[size_t(i)] = moves.pz[size_t(i)] = p.z;
        moves.vx[size_t(i)] = v.x;
        moves.vy[size_t(i)] = v.y;
        moves.vz[size_t(i)] = v.z;
        moves.ay[size_t(i)] = kGravity.y;
        moves.restitution[size_t(i)] = kRestitution;
        moves.NextContact(size_t(i), false);
    }
    for (auto _ : state) {
        now += kFrame;
        moves.Step(now);
        benchmark::DoNotOptimize(moves.py.data());
    }
    state.SetItemsProcessed(state.iterations() * kMoves);
}
BENCHMARK(BM_PhysicsFramePlainLoop);

// ---- Starts -----------------------------------------------------------------------------------------

void BM_PhysicsScriptStarts(benchmark::State &state) {
    World();
    ScriptManager::SetThreadedScriptCalls(false);
    ScriptManager::AddFunctionList(&GetPhysicsScriptFunctions());
    ScriptManager::Initialize();
    lua_State *L = ScriptManager::GetState();
    luaL_dostring(L, "names = {} for i = 1, 1000 do names[i] = 'physics' .. (i - 1) end "
                     "target = {x = 2, y = 0, z = 1} "
                     "function StartAll() for i = 1, 1000 do "
                     "PhysicsMoveAgentThroughByTime(names[i], target, 1, true, true, 'time', 0, true) end end");
    for (auto _ : state) {
        lua_getglobal(L, "StartAll");
        lua_call(L, 0, 0);
    }
    state.SetItemsProcessed(state.iterations() * kMoves);
    SetAnchor(state, "BM_PhysicsDirectStarts");
    Physics::Manager::ClearStates(false);
    ScriptManager::Shutdown();
    ScriptManager::RemoveFunctionList(&GetPhysicsScriptFunctions());
}
BENCHMARK(BM_PhysicsScriptStarts);

void BM_PhysicsDirectStarts(benchmark::State &state) {
    PhysicsWorld &world = World();
    const Vector3 target(2.0f, 0.0f, 1.0f);
    std::vector<Ptr<Agent>> agents(world.agents.begin(), world.agents.end());
    for (auto _ : state)
        for (const Ptr<Agent> &agent : agents)
            Physics::Manager::MoveAgentThroughByTime(agent, target, 1.0f, true, true, 0, 0, 0, 0, 0, kPlane, 0.5f);
    state.SetItemsProcessed(state.iterations() * kMoves);
    Physics::Manager::ClearStates(false);
}
BENCHMARK(BM_PhysicsDirectStarts);

} // namespace
