// Running graph dialogs, each figure beside its anchor in the same run.
//  - 50 running dialogs stepped once a frame over chains of text, notes and wait nodes (a wait
//    holds for a time condition of 0.05 s; a frame is 0.02 s of injected clock), against a plain
//    loop over the same node records that does the same work per step (the paused flag, the
//    wait's timer test, visit counts in a std::map) (goal: at most 3 times its time). A frame in
//    which every dialog waits makes no engine-heap call: its count is the "heap_calls" counter,
//    and the benchmark fails when it is not 0.
//  - 1,000 visibility tests of a node with a rule and a time condition, against the rule's
//    evaluation and the timer test called directly (goal: at most 1.5 times).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Heap.h"
#include "Core/Timer.h"
#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DlgClassInfo.h"
#include "Dialog/Graph/DlgConditionKinds.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kRunDialogs = 50, kRunChainLength = 3; // text, notes, wait per round of a chain
constexpr float kRunWaitSeconds = 0.05f, kRunFrameSeconds = 0.02f;
constexpr int kRunFrames = 100;
const char *const kRunDialogName = "run_bench.dlog";

uint64_t gRunBenchNanoseconds = 1000000;
uint64_t RunBenchTicks() { return gRunBenchNanoseconds; }
int64_t RunBenchCounter() { return static_cast<int64_t>(gRunBenchNanoseconds); }
int64_t RunBenchFrequency() { return 1000000000; }
void RunBenchAdvance(float seconds) { gRunBenchNanoseconds += static_cast<uint64_t>(seconds * 1e9f); }

DlgObjID RunBenchID(const std::string &text) { return DlgObjID(Symbol(text.c_str())); }

// Chain d: text d-t -> notes d-n -> wait d-w -> back to d-t; and one wait that never ends.
void BuildRunBenchDialog(Dlg &dlg) {
    dlg.mDlgObjID = RunBenchID(kRunDialogName);
    for (int d = 0; d < kRunDialogs; ++d) {
        const std::string base = std::to_string(d);
        auto *text = new DlgNodeText();
        text->mDlgObjID = RunBenchID(base + "-t");
        text->mNext.mDlgObjID = RunBenchID(base + "-n");
        auto *notes = new DlgNodeNotes();
        notes->mDlgObjID = RunBenchID(base + "-n");
        notes->mNext.mDlgObjID = RunBenchID(base + "-w");
        auto *wait = new DlgNodeWait();
        wait->mDlgObjID = RunBenchID(base + "-w");
        wait->mNext.mDlgObjID = RunBenchID(base + "-t");
        auto *time = new DlgConditionTime();
        time->mSeconds = kRunWaitSeconds;
        wait->AddCondition(time);
        dlg.AddNode(text);
        dlg.AddNode(notes);
        dlg.AddNode(wait);
    }
    auto *forever = new DlgNodeWait();
    forever->mDlgObjID = RunBenchID("forever");
    forever->AddCondition(new DlgConditionInput());
    dlg.AddNode(forever);
    // A node with a rule and a time condition of its own, for the visibility figure.
    auto *visible = new DlgNodeText();
    visible->mDlgObjID = RunBenchID("visible");
    dlg.AddNode(visible);
}

struct RunWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    bool ok = false;

    RunWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        static const Timer::Clocks sClocks{&RunBenchTicks, &RunBenchCounter, &RunBenchFrequency};
        Timer::Get() = Timer(&sClocks);
        RunBenchAdvance(0.001f);
        Timer::Get().GetSecondsPerTick();
        DlgManager::Create();
        Dlg dialog;
        BuildRunBenchDialog(dialog);
        std::string written;
        ok = metastream_test::WriteBody<Dlg>(fs.mDirectory, dialog, kRunDialogName, written) &&
             Handle<Dlg>(String(kRunDialogName)).GetObject() != nullptr;
    }
};

RunWorld &TheRunWorld() {
    return bench_world::HeldWorld<RunWorld>();
}

void BM_DlgRunFrames(benchmark::State &state) {
    RunWorld &world = TheRunWorld();
    if (!world.ok) {
        state.SkipWithError("the dialog did not load");
        return;
    }
    DlgManager *manager = GetDlgManager();
    Handle<Dlg> handle{String(kRunDialogName)};
    for (auto _ : state) {
        state.PauseTiming();
        manager->Reset();
        for (int d = 0; d < kRunDialogs; ++d)
            manager->RunDlg(Ptr<DlgContext>(new DlgContext(handle, eDlgModePlay, nullptr)),
                            RunBenchID(std::to_string(d) + "-t"), false);
        state.ResumeTiming();
        for (int frame = 0; frame < kRunFrames; ++frame) {
            RunBenchAdvance(kRunFrameSeconds);
            manager->PeriodicCall();
        }
    }
    manager->Reset();
    state.SetItemsProcessed(state.iterations() * kRunDialogs * kRunFrames);
    SetAnchor(state, "BM_DlgRunFramesPlain");
}
BENCHMARK(BM_DlgRunFrames)->Unit(benchmark::kMicrosecond);

// The same steps over plain records.
struct PlainNode {
    int type; // 0 text, 1 notes, 2 wait
    int next;
    uint64_t id;
    float seconds;
};
struct PlainRun {
    int current;
    bool entered;
    bool paused;
    uint64_t lastTicks;
    float elapsed;
};

void BM_DlgRunFramesPlain(benchmark::State &state) {
    std::vector<PlainNode> nodes;
    for (int d = 0; d < kRunDialogs; ++d) {
        const int base = d * kRunChainLength;
        nodes.push_back({0, base + 1, RunBenchID(std::to_string(d) + "-t").GetValue(), 0.0f});
        nodes.push_back({1, base + 2, RunBenchID(std::to_string(d) + "-n").GetValue(), 0.0f});
        nodes.push_back({2, base, RunBenchID(std::to_string(d) + "-w").GetValue(), kRunWaitSeconds});
    }
    Timer &timer = Timer::Get();
    for (auto _ : state) {
        state.PauseTiming();
        std::map<uint64_t, int> counts;
        std::vector<PlainRun> runs;
        for (int d = 0; d < kRunDialogs; ++d)
            runs.push_back({d * kRunChainLength, true, false, 0, 0.0f});
        state.ResumeTiming();
        for (int frame = 0; frame < kRunFrames; ++frame) {
            RunBenchAdvance(kRunFrameSeconds);
            for (PlainRun &run : runs) {
                if (run.paused)
                    continue;
                for (;;) {
                    const PlainNode &node = nodes[run.current];
                    if (run.entered) {
                        ++counts[node.id];
                        run.entered = false;
                        if (node.type == 2) {
                            run.lastTicks = timer.ReadTicks();
                            run.elapsed = 0.0f;
                        }
                    }
                    if (node.type == 2) {
                        const uint64_t now = timer.ReadTicks();
                        run.elapsed += static_cast<float>(timer.TicksToSeconds(run.lastTicks, now));
                        run.lastTicks = now;
                        if (run.elapsed < node.seconds)
                            break;
                    }
                    run.current = node.next;
                    run.entered = true;
                }
            }
        }
        benchmark::DoNotOptimize(counts);
    }
    state.SetItemsProcessed(state.iterations() * kRunDialogs * kRunFrames);
}
BENCHMARK(BM_DlgRunFramesPlain)->Unit(benchmark::kMicrosecond);

// A frame in which every dialog waits: the engine heap is not called.
void BM_DlgRunWaitingFrame(benchmark::State &state) {
    RunWorld &world = TheRunWorld();
    if (!world.ok) {
        state.SkipWithError("the dialog did not load");
        return;
    }
    DlgManager *manager = GetDlgManager();
    Handle<Dlg> handle{String(kRunDialogName)};
    manager->Reset();
    for (int d = 0; d < kRunDialogs; ++d)
        manager->RunDlg(Ptr<DlgContext>(new DlgContext(handle, eDlgModePlay, nullptr)), RunBenchID("forever"), false);
    manager->PeriodicCall(); // the first frame makes the run states and the walk's list
    uint64_t calls = 0;
    for (auto _ : state) {
        const uint64_t before = Heap::GetThreadCallCount();
        manager->PeriodicCall();
        calls += Heap::GetThreadCallCount() - before;
    }
    state.counters["heap_calls"] = static_cast<double>(calls);
    if (calls != 0)
        state.SkipWithError("a frame where every dialog waits called the engine heap");
    manager->Reset();
}
BENCHMARK(BM_DlgRunWaitingFrame)->Unit(benchmark::kMicrosecond);

// Visibility with a rule and a time condition, 1,000 times.
constexpr int kVisibilityTests = 1000;

void BM_DlgIsVisible(benchmark::State &state) {
    RunWorld &world = TheRunWorld();
    if (!world.ok) {
        state.SkipWithError("the dialog did not load");
        return;
    }
    Handle<Dlg> handle{String(kRunDialogName)};
    DlgNode *node = handle->FindNode(RunBenchID("visible"));
    Handle<PropertySet> logic = CreateRuntimePropertySet(String("run_bench_logic.prop"));
    logic->SetKeyValue<int32_t>(Symbol("x"), 5);
    Rule *rule = node->mVisCond.GetRule();
    rule->mConditions.GetItem(String(""), true)->SetKeyValue<int32_t>(Symbol("x"), 5);
    rule->SetLogicProperties(logic);
    DlgConditionTime time;
    time.mSeconds = 1000.0f;
    Ptr<DlgContext> context(new DlgContext(handle, eDlgModePlay, nullptr));
    Ptr<DlgNodeInstance> instance = CreateDlgNodeInstance(node, *context, Handle<Dlg>());
    DlgConditionInstanceTime timeInstance(&time);
    timeInstance.SetActive(true);
    int visible = 0;
    for (auto _ : state) {
        for (int i = 0; i < kVisibilityTests; ++i) {
            if (instance->IsNodeVisible(*instance))
                ++visible;
            if (timeInstance.Evaluate(*instance))
                ++visible;
        }
    }
    benchmark::DoNotOptimize(visible);
    if (visible != static_cast<int>(state.iterations()) * kVisibilityTests)
        state.SkipWithError("the node should be visible and the time not yet passed");
    state.SetItemsProcessed(state.iterations() * kVisibilityTests);
    SetAnchor(state, "BM_DlgIsVisibleDirect");
}
BENCHMARK(BM_DlgIsVisible)->Unit(benchmark::kMicrosecond);

void BM_DlgIsVisibleDirect(benchmark::State &state) {
    RunWorld &world = TheRunWorld();
    if (!world.ok) {
        state.SkipWithError("the dialog did not load");
        return;
    }
    Handle<PropertySet> logic = CreateRuntimePropertySet(String("run_bench_logic.prop"));
    logic->SetKeyValue<int32_t>(Symbol("x"), 5);
    Rule rule;
    rule.mConditions.GetItem(String(""), true)->SetKeyValue<int32_t>(Symbol("x"), 5);
    rule.SetLogicProperties(logic);
    Timer &timer = Timer::Get();
    uint64_t last = timer.ReadTicks();
    float elapsed = 0.0f;
    const float seconds = 1000.0f;
    int visible = 0;
    for (auto _ : state) {
        for (int i = 0; i < kVisibilityTests; ++i) {
            if (rule.Evaluate())
                ++visible;
            const uint64_t now = timer.ReadTicks();
            elapsed += static_cast<float>(timer.TicksToSeconds(last, now));
            last = now;
            if (elapsed >= seconds)
                ++visible;
        }
    }
    benchmark::DoNotOptimize(visible);
    state.SetItemsProcessed(state.iterations() * kVisibilityTests);
}
BENCHMARK(BM_DlgIsVisibleDirect)->Unit(benchmark::kMicrosecond);

} // namespace
