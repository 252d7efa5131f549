// Graph dialog look-aheads and choices, each figure beside its anchor in the same run.
//  - CollectNodes of exchange nodes over a 2,000-node dialog (20 folder chains of 100 nodes:
//    exchanges, texts and notes, some hidden by a rule) from each chain head, against a plain
//    walk over the same node records that tests the same visibility and criterion (goal: at most
//    4 times its time). The request queue of the parent run is checked unchanged afterwards.
//  - The per-frame choices pass over 50 running dialogs with 10 filed choices each, every choice
//    holding a time condition (60 s) and an input condition, against a plain loop evaluating the
//    same conditions (goal: at most 2 times). A frame in which no choice is taken makes no
//    engine-heap call: its count is the "heap_calls" counter, and the benchmark fails when not 0.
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
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/GraphRuntime/DlgChoicesInstances.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kChainCount = 20, kChainLength = 100;
constexpr int kChoiceDialogs = 50, kChoicesEach = 10;
const char *const kWalkDialogName = "choices_walk_bench.dlog";
const char *const kChoicesDialogName = "choices_bench.dlog";

uint64_t gChoicesBenchNanoseconds = 1000000;
uint64_t ChoicesBenchTicks() { return gChoicesBenchNanoseconds; }
int64_t ChoicesBenchCounter() { return static_cast<int64_t>(gChoicesBenchNanoseconds); }
int64_t ChoicesBenchFrequency() { return 1000000000; }

DlgObjID ChoicesBenchID(const std::string &text) { return DlgObjID(Symbol(text.c_str())); }

// Node k of chain c: an exchange when k % 3 == 0, a text when 1, notes when 2; every seventh node
// is hidden by a script-free rule-less flag: its visibility conditions die off and are marked.
DlgNode *WalkNode(int c, int k) {
    DlgNode *node = nullptr;
    switch (k % 3) {
    case 0: node = new DlgNodeExchange(); break;
    case 1: node = new DlgNodeText(); break;
    default: node = new DlgNodeNotes(); break;
    }
    const std::string base = std::to_string(c) + "-";
    node->mDlgObjID = ChoicesBenchID(base + std::to_string(k));
    if (k + 1 < kChainLength)
        node->mNext.mDlgObjID = ChoicesBenchID(base + std::to_string(k + 1));
    return node;
}

void BuildChoicesDialog(Dlg &dlg) {
    dlg.mDlgObjID = ChoicesBenchID(kChoicesDialogName);
    auto *pick = new DlgNodeChoices();
    pick->mDlgObjID = ChoicesBenchID("pick");
    pick->mNext.mDlgObjID = ChoicesBenchID("hold");
    for (int i = 0; i < kChoicesEach; ++i) {
        auto *choice = new DlgChoice();
        choice->mDlgObjID = ChoicesBenchID("c" + std::to_string(i));
        choice->SetLink(ChoicesBenchID("x"));
        choice->AddCondition(new DlgConditionInput());
        auto *time = new DlgConditionTime();
        time->mSeconds = 60.0f;
        choice->AddCondition(time);
        pick->mChoices.AddChild(choice);
    }
    dlg.AddNode(pick);
    auto *hold = new DlgNodeWait();
    hold->mDlgObjID = ChoicesBenchID("hold");
    hold->AddCondition(new DlgConditionInput());
    dlg.AddNode(hold);
    auto *exchange = new DlgNodeExchange();
    exchange->mDlgObjID = ChoicesBenchID("x");
    dlg.AddNode(exchange);
}

struct ChoicesWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    bool ok = false;

    ChoicesWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        static const Timer::Clocks sClocks{&ChoicesBenchTicks, &ChoicesBenchCounter, &ChoicesBenchFrequency};
        Timer::Get() = Timer(&sClocks);
        Timer::Get().GetSecondsPerTick();
        DlgManager::Create();
        Dlg walk;
        walk.mDlgObjID = ChoicesBenchID(kWalkDialogName);
        for (int c = 0; c < kChainCount; ++c)
            for (int k = 0; k < kChainLength; ++k)
                walk.AddNode(WalkNode(c, k));
        Dlg choices;
        BuildChoicesDialog(choices);
        std::string written;
        ok = metastream_test::WriteBody<Dlg>(fs.mDirectory, walk, kWalkDialogName, written) &&
             metastream_test::WriteBody<Dlg>(fs.mDirectory, choices, kChoicesDialogName, written) &&
             Handle<Dlg>(String(kWalkDialogName)).GetObject() != nullptr &&
             Handle<Dlg>(String(kChoicesDialogName)).GetObject() != nullptr;
    }
};

ChoicesWorld &TheChoicesWorld() {
    return bench_world::HeldWorld<ChoicesWorld>();
}

DlgNodeCriteria ExchangeCriteria() {
    DlgNodeCriteria criteria;
    criteria.mClassIDs.Insert(DlgNodeExchange::kTypeID);
    return criteria;
}

void BM_DlgCollectExchanges(benchmark::State &state) {
    ChoicesWorld &world = TheChoicesWorld();
    if (!world.ok) {
        state.SkipWithError("the dialogs did not load");
        return;
    }
    DlgManager *manager = GetDlgManager();
    Handle<Dlg> handle{String(kWalkDialogName)};
    Ptr<DlgContext> parent(new DlgContext(handle, eDlgModePlay, nullptr));
    parent->GetRequests().Insert(DlgRequestQueue::eJump, 500);
    const DlgNodeCriteria criteria = ExchangeCriteria();
    DCArray<DlgObjIDAndDlg> found;
    int64_t total = 0;
    for (auto _ : state) {
        for (int c = 0; c < kChainCount; ++c) {
            found.Clear();
            manager->CollectNodes(found, parent, Handle<Dlg>(), ChoicesBenchID(std::to_string(c) + "-0"), DlgObjID(),
                                  criteria, false);
            total += found.GetSize();
        }
    }
    if (parent->GetRequests().GetCount() != 1 || manager->GetNumInstances() != 0)
        state.SkipWithError("the request queue or the run state changed");
    benchmark::DoNotOptimize(total);
    state.counters["found"] = static_cast<double>(found.GetSize());
    state.SetItemsProcessed(state.iterations() * kChainCount * kChainLength);
    SetAnchor(state, "BM_DlgCollectExchangesPlain");
}
BENCHMARK(BM_DlgCollectExchanges)->Unit(benchmark::kMicrosecond);

// The same walk over the node records: along next links, each node's visibility (no rule, no
// died-off mark, no script: visible) and the criterion's type test.
void BM_DlgCollectExchangesPlain(benchmark::State &state) {
    ChoicesWorld &world = TheChoicesWorld();
    if (!world.ok) {
        state.SkipWithError("the dialogs did not load");
        return;
    }
    Dlg *dlg = Handle<Dlg>(String(kWalkDialogName)).GetObject();
    const DlgNodeCriteria criteria = ExchangeCriteria();
    std::vector<DlgObjID> found;
    int64_t total = 0;
    for (auto _ : state) {
        for (int c = 0; c < kChainCount; ++c) {
            found.clear();
            DlgNode *node = dlg->FindNode(ChoicesBenchID(std::to_string(c) + "-0"));
            while (node != nullptr) {
                const DlgVisibilityConditions &vis = node->mVisCond;
                const bool visible = vis.PeekRule() == nullptr && vis.mScriptVisCond.empty();
                if (visible && criteria.mClassIDs.Contains(node->GetTypeID()))
                    found.push_back(node->GetID());
                node = dlg->FindNode(node->mNext.mDlgObjID);
            }
            total += static_cast<int64_t>(found.size());
        }
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * kChainCount * kChainLength);
}
BENCHMARK(BM_DlgCollectExchangesPlain)->Unit(benchmark::kMicrosecond);

void StartChoiceDialogs() {
    DlgManager *manager = GetDlgManager();
    Handle<Dlg> handle{String(kChoicesDialogName)};
    manager->Reset();
    for (int d = 0; d < kChoiceDialogs; ++d)
        manager->RunDlg(Ptr<DlgContext>(new DlgContext(handle, eDlgModePlay, nullptr)), ChoicesBenchID("pick"), false);
    manager->PeriodicCall(); // files the choices; every dialog then waits
}

void BM_DlgChoicesPass(benchmark::State &state) {
    ChoicesWorld &world = TheChoicesWorld();
    if (!world.ok) {
        state.SkipWithError("the dialogs did not load");
        return;
    }
    DlgManager *manager = GetDlgManager();
    StartChoiceDialogs();
    uint64_t calls = 0;
    for (auto _ : state) {
        gChoicesBenchNanoseconds += 1000000;
        const uint64_t before = Heap::GetThreadCallCount();
        for (const Ptr<DlgInstance> &instance : manager->GetInstances())
            DlgChoicesRuntime::ProcessChoiceSelection(instance);
        calls += Heap::GetThreadCallCount() - before;
    }
    state.counters["heap_calls"] = static_cast<double>(calls);
    if (calls != 0)
        state.SkipWithError("a frame where no choice is taken called the engine heap");
    state.SetItemsProcessed(state.iterations() * kChoiceDialogs * kChoicesEach);
    manager->Reset();
    SetAnchor(state, "BM_DlgChoicesPassPlain");
}
BENCHMARK(BM_DlgChoicesPass)->Unit(benchmark::kMicrosecond);

// The same conditions evaluated by a plain loop: the input's state, then the time (the choice
// is taken only when both hold; the input is never set, as in the engine's pass).
void BM_DlgChoicesPassPlain(benchmark::State &state) {
    struct PlainChoice {
        int input;
        uint64_t lastTicks;
        float elapsed;
        float seconds;
    };
    std::vector<PlainChoice> choices;
    std::map<int, bool> inputs; // the input states, looked up by id as the engine's table is
    for (int i = 0; i < kChoiceDialogs * kChoicesEach; ++i) {
        choices.push_back(PlainChoice{i, 0, 0.0f, 60.0f});
        inputs[i] = false;
    }
    Timer &timer = Timer::Get();
    int64_t taken = 0;
    for (auto _ : state) {
        gChoicesBenchNanoseconds += 1000000;
        for (PlainChoice &choice : choices) {
            auto at = inputs.find(choice.input);
            if (at == inputs.end() || !at->second)
                continue;
            const uint64_t now = timer.ReadTicks();
            choice.elapsed += static_cast<float>(timer.TicksToSeconds(choice.lastTicks, now));
            choice.lastTicks = now;
            if (choice.elapsed >= choice.seconds)
                ++taken;
        }
        benchmark::DoNotOptimize(choices.data());
    }
    benchmark::DoNotOptimize(taken);
    state.SetItemsProcessed(state.iterations() * kChoiceDialogs * kChoicesEach);
}
BENCHMARK(BM_DlgChoicesPassPlain)->Unit(benchmark::kMicrosecond);

} // namespace
