// Picking, trigger and rollover speed, each beside its anchor in the same run:
//  - 1,000 picks (Selectable::PickAgent) over 1,000 selectable agents seen by one camera; anchor:
//    a plain loop of the same ray and segment test (Selectable::SegmentHitsBox) over arrays of
//    boxes, inverse rotations and positions (goal: at most 1.3 times its time). The pick's heap
//    calls per iteration are reported as "heap calls" (goal: 0);
//  - one frame of 50 triggers over 200 selectable agents (Trigger::UpdateAll, no script calls in
//    the steady state); anchor: BoundingBox::IntersectsMovingBox over the same pairs in plain
//    arrays (goal: at most 1.3 times). The anchor reports the share of pairs the radius test
//    rejects before the axis tests as "radius rejects";
//  - one input dispatch with rollover tracking over 1,000 selectable agents; anchor: the dispatch
//    without a pick entry plus one Selectable::PickAgent measured alone (goal: at most 1.1 times).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Heap.h"
#include "Core/Math/BoundingBox.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/GameWindowServices.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "Scene/Selectable.h"
#include "Scene/Trigger.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/HeldWorld.h"

namespace {

class BenchWindow : public GameWindow {
public:
    BenchWindow() : GameWindow(this) { mClientRect = WindowRect{0, 0, 800, 600}; }
    int GetCursorCount() override { return 1; }
    void GetCursorPos(int, int &, int &) override {}
};

// A scene seen by a camera at the origin looking along +Z, with agents placed at random in front
// of it, each with a selectable box of its own size and turn; the triggers' agents (when asked)
// carry a trigger and a box of their own too. Everything goes when it ends.
struct PickWorld {
    bench_world::WorldGate gate; // first: the held world (its scenes and agents) goes before this one's
    std::unique_ptr<BenchWindow> window = std::make_unique<BenchWindow>();
    Scene *scene = nullptr;
    Camera *camera = nullptr;
    std::vector<Agent *> agents;
    std::vector<std::pair<int, int>> pixels;

    PickWorld(int selectables, int triggers) {
        InitializeAllMetaClassDescriptions();
        ConsoleOut().SetThreshold(-1);
        InstallSceneSubsystem();
        scene = new Scene();
        if (scene->GetDefaultCameraLayer() == nullptr)
            scene->CreateCameraLayer(String("default"), 0);
        Agent *cameraAgent = Agent::Create(String("bench_camera"), scene);
        agents.push_back(cameraAgent);
        camera = new Camera();
        cameraAgent->mpNode->AddObjData<Camera>(camera, Symbol());
        camera->SetAgent(cameraAgent);
        camera->SetFieldOfView(60.0f);
        camera->SetNearClip(0.1f);
        camera->SetFarClip(200.0f);
        scene->PushCamera(camera);
        std::mt19937 random(30);
        std::uniform_real_distribution<float> spread(-15.0f, 15.0f), depth(5.0f, 60.0f), size(0.2f, 1.5f),
            angle(-3.0f, 3.0f);
        std::uniform_int_distribution<int> px(0, 799), py(0, 599);
        auto add = [&](const std::string &name, bool trigger, float span, float near) {
            Agent *agent = Agent::Create(String(name.c_str()), scene);
            agent->mpNode->mLocal.mTrans = Vector3(spread(random) * span, spread(random) * span * 0.5f,
                                                   near + depth(random) * span);
            Vector3 axis(spread(random), spread(random), spread(random));
            axis = axis * (1.0f / axis.Length());
            agent->mpNode->mLocal.mRot = Quaternion(axis, angle(random));
            agent->mpNode->InvalidateGlobalTransform();
            auto *module = new Selectable();
            agent->mpNode->AddObjData<Selectable>(module, Symbol());
            module->mpAgent = agent;
            const Vector3 half(size(random), size(random), size(random));
            module->mBoundingBox.mMin = Vector3(0, 0, 0) - half;
            module->mBoundingBox.mMax = half;
            if (trigger) {
                module->mbGameSelectable = false;
                auto *t = new Trigger();
                agent->mpNode->AddObjData<Trigger>(t, Symbol());
                t->mpAgent = agent;
            }
            agents.push_back(agent);
        };
        // Triggers and their candidates share a smaller room, so that some pairs overlap.
        const float span = triggers > 0 ? 0.3f : 1.0f;
        for (int i = 0; i < selectables; ++i)
            add("s" + std::to_string(i), false, span, triggers > 0 ? 0.0f : 5.0f);
        for (int i = 0; i < triggers; ++i)
            add("t" + std::to_string(i), true, span, 0.0f);
        for (int i = 0; i < 1000; ++i)
            pixels.emplace_back(px(random), py(random));
    }
    ~PickWorld() {
        for (Agent *agent : agents)
            Agent::DeleteAgent(agent);
        delete scene;
        window.reset();
    }
};

// ---- Picking -------------------------------------------------------------------------------------

void BM_PickAgent(benchmark::State &state) {
    PickWorld world(1000, 0);
    SetAnchor(state, "BM_PickAnchorPlainLoop");
    int hits = 0;
    uint64_t heapCalls = 0;
    for (auto _ : state) {
        const uint64_t before = Heap::GetThreadCallCount();
        for (const auto &[x, y] : world.pixels)
            hits += Selectable::PickAgent(x, y, true) != nullptr;
        heapCalls += Heap::GetThreadCallCount() - before;
    }
    benchmark::DoNotOptimize(hits);
    state.counters["heap calls"] = static_cast<double>(heapCalls) / static_cast<double>(state.iterations());
    state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PickAgent)->Unit(benchmark::kMicrosecond);

void BM_PickAnchorPlainLoop(benchmark::State &state) {
    PickWorld world(1000, 0);
    std::vector<BoundingBox> boxes;
    std::vector<Quaternion> inverse;
    std::vector<Vector3> positions;
    for (Selectable *m = Selectable::GetList().GetHead(); m != nullptr; m = Selectable::SelectableList::Next(m)) {
        boxes.push_back(m->mBoundingBox);
        const Transform &t = m->mpAgent->GetWorldTransform();
        inverse.push_back(t.mRot.Conjugate());
        positions.push_back(t.mTrans);
    }
    const Vector3 origin = world.camera->GetAgent()->GetWorldPosition();
    int hits = 0;
    for (auto _ : state) {
        for (const auto &[x, y] : world.pixels) {
            const Vector3 direction = world.camera->ScreenPosToWorldDir(x, y);
            float best = 1e7f;
            bool hit = false;
            for (size_t i = 0; i < boxes.size(); ++i) {
                const Vector3 start = inverse[i] * (origin - positions[i]);
                const Vector3 d = inverse[i] * direction;
                const BoundingBox &b = boxes[i];
                if (start.x >= b.mMin.x && start.x <= b.mMax.x && start.y >= b.mMin.y && start.y <= b.mMax.y &&
                    start.z >= b.mMin.z && start.z <= b.mMax.z)
                    continue;
                float fraction = 0;
                if (Selectable::SegmentHitsBox(b, start, start + d * Selectable::kRayLength, true, fraction) &&
                    fraction < best) {
                    best = fraction;
                    hit = true;
                }
            }
            hits += hit;
        }
    }
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PickAnchorPlainLoop)->Unit(benchmark::kMicrosecond);

// ---- Triggers --------------------------------------------------------------------------------------

void BM_TriggerFrame(benchmark::State &state) {
    PickWorld world(200, 50);
    SetAnchor(state, "BM_TriggerAnchorPairs");
    Trigger::UpdateAll(); // the steady state: the inside lists filled
    for (auto _ : state)
        Trigger::UpdateAll();
    size_t inside = 0;
    for (Trigger *t = Trigger::GetList().GetHead(); t != nullptr; t = Trigger::TriggerList::Next(t))
        inside += t->mInside.size();
    state.counters["inside"] = static_cast<double>(inside);
}
BENCHMARK(BM_TriggerFrame)->Unit(benchmark::kMicrosecond);

void BM_TriggerAnchorPairs(benchmark::State &state) {
    PickWorld world(200, 50);
    // The pairs the triggers test, in the same order: each trigger against every other module.
    std::vector<BoundingBox> boxes;
    std::vector<Transform> transforms;
    std::vector<int> triggers;
    for (Selectable *m = Selectable::GetList().GetHead(); m != nullptr; m = Selectable::SelectableList::Next(m)) {
        if (!m->mbGameSelectable)
            triggers.push_back(static_cast<int>(boxes.size()));
        boxes.push_back(m->mBoundingBox);
        transforms.push_back(m->mpAgent->GetWorldTransform());
    }
    int overlaps = 0;
    size_t pairs = 0, rejected = 0;
    for (int t : triggers)
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (static_cast<int>(i) == t)
                continue;
            const BoundingBox &a = boxes[t], &b = boxes[i];
            const float ra = std::sqrt(std::max(a.mMin.LengthSquared(), a.mMax.LengthSquared()));
            const float rb = std::sqrt(std::max(b.mMin.LengthSquared(), b.mMax.LengthSquared()));
            ++pairs;
            rejected += (transforms[t].mTrans - transforms[i].mTrans).Length() >= ra + rb;
        }
    for (auto _ : state)
        for (int t : triggers)
            for (size_t i = 0; i < boxes.size(); ++i)
                if (static_cast<int>(i) != t)
                    overlaps += BoundingBox::IntersectsMovingBox(boxes[t], transforms[t], boxes[i], transforms[i]);
    benchmark::DoNotOptimize(overlaps);
    state.counters["radius rejects"] = static_cast<double>(rejected) / static_cast<double>(pairs);
}
BENCHMARK(BM_TriggerAnchorPairs)->Unit(benchmark::kMicrosecond);

// ---- Rollover in the input dispatch -------------------------------------------------------------------

struct DispatchWorld : PickWorld {
    DispatchWorld() : PickWorld(1000, 0) {
        Cursor::Initialize();
        Cursor::GetFirst()->mPosX = 400;
        Cursor::GetFirst()->mPosY = 300;
        InputMapper::SetInputEnabled(true);
        InputMapper::DispatchEvents(); // the rollover agent found once
    }
    ~DispatchWorld() {
        InputMapper::ResetRolloverStatus();
        InputMapper::DiscardQueuedEvents();
        InputMapper::SetInputEnabled(false);
        Cursor::DeleteAll();
    }
};

void BM_DispatchWithRollover(benchmark::State &state) {
    DispatchWorld world;
    SetAnchor(state, "BM_DispatchAnchorPickApart");
    for (auto _ : state)
        InputMapper::DispatchEvents();
}
BENCHMARK(BM_DispatchWithRollover)->Unit(benchmark::kMicrosecond);

void BM_DispatchAnchorPickApart(benchmark::State &state) {
    DispatchWorld world;
    GameWindowServices services = GameWindowHooks::Get();
    auto pick = services.mPickAgent;
    services.mPickAgent = nullptr;
    GameWindowHooks::Install(services);
    int hits = 0;
    for (auto _ : state) {
        InputMapper::DispatchEvents();
        hits += Selectable::PickAgent(400, 300, true) != nullptr;
    }
    benchmark::DoNotOptimize(hits);
    services.mPickAgent = pick;
    GameWindowHooks::Install(services);
}
BENCHMARK(BM_DispatchAnchorPickApart)->Unit(benchmark::kMicrosecond);

} // namespace
