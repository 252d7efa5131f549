// The chore-playing and steering nodes of graph dialogs, each figure beside its anchor in the same
// run.
//  - 50 exchange nodes started in one frame (each plays its authored chore, four roles, under a
//    4-pair exchange chore-agent remap), against 50 chore instances made directly on new
//    controllers with the same priority and remap and played (goal: at most 1.3 times).
//  - 1,000 visits of a shuffled sequence of 8 elements (each visit a fresh node instance that
//    reloads the position from the dialog state, chooses, commits and saves), against a
//    hand-written shuffle with the same avoidance over WinCRT::Rand in plain variables (goal: at
//    most 3 times).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Animation/Chores/Chore.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Console.h"
#include "Core/Timer.h"
#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/GraphRuntime/DlgChorePlayer.h"
#include "Dialog/GraphRuntime/DlgFlowInstances.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Platform/CRT/WinCRT.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "bench/HeldWorld.h"

namespace {

// Both shuffle benchmarks use these counts, so an iteration makes the same visits on either side:
// 1000 / 8 = 125 full cycles with none left over.
constexpr int kExchanges = 50, kVisits = 1000, kElements = 8;
const char *const kFlowDialogName = "flow_bench.dlog";
// The names serve twice, as the agents of the chore and as the keys of the remap, so all four
// roles have a remap entry.
const char *const kRoles[] = {"guard", "cat", "keeper", "hero"};

// A clock held by hand: at the frequency below one count is a nanosecond, and nothing here moves
// it on, so the counter stands at 1 ms during the runs.
uint64_t gFlowBenchNanoseconds = 1000000;
uint64_t FlowBenchTicks() { return gFlowBenchNanoseconds; }
int64_t FlowBenchCounter() { return static_cast<int64_t>(gFlowBenchNanoseconds); }
int64_t FlowBenchFrequency() { return 1000000000; }

// Equal text gives an equal ID, so links, look-ups and the plain shuffle can rebuild an ID from
// its text instead of passing it around.
DlgObjID FlowBenchID(const std::string &text) { return DlgObjID(Symbol(text.c_str())); }

// Builds a small dialog, writes it to the memory file system and loads it back through the cache,
// so the benchmarks run on a loaded dialog. Members are destroyed in reverse order: the cache goes
// before the files, and the gate goes last.
struct FlowWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    Map<String, String> remap;
    Chore *chore = nullptr;
    // Stays false unless the dialog was both written and loaded; the two benchmarks that need the
    // dialog test it first.
    bool ok = false;

    FlowWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        // Static, because the timer is given its address and the clocks must not end with this
        // constructor.
        static const Timer::Clocks sClocks{&FlowBenchTicks, &FlowBenchCounter, &FlowBenchFrequency};
        Timer::Get() = Timer(&sClocks);
        DlgManager::Create();
        chore = new Chore();
        chore->mName = "talk";
        chore->mLength = 2.0f;
        for (const char *role : kRoles) {
            auto *agent = new ChoreAgent();
            agent->mAgentName = role;
            chore->AddAgent(agent);
            // For example "guard" maps to "guard-world".
            remap[String(role)] = String((std::string(role) + "-world").c_str());
        }
        // The chore has no file of its own here; the exchange's handle reaches it by this cache
        // name, while the direct benchmark uses the kept pointer.
        cache.AddCachedObject<Chore>(String("talk.chore"), chore);
        // This dialog ends with the constructor; the benchmarks find their nodes in the copy
        // loaded from the written file.
        Dlg dialog;
        dialog.mDlgObjID = FlowBenchID(kFlowDialogName);
        auto *exchange = new DlgNodeExchange();
        exchange->mDlgObjID = FlowBenchID("say");
        exchange->mhChore = Handle<Chore>(String("talk.chore"));
        dialog.AddNode(exchange);
        auto *seq = new DlgNodeSequence();
        seq->mDlgObjID = FlowBenchID("seq");
        seq->mPlaybackMode = DlgNodeSequence::eShuffle;
        seq->mLifetimeMode = DlgNodeSequence::eLooping;
        for (int i = 0; i < kElements; ++i) {
            auto *element = new DlgNodeSequence::Element();
            element->mDlgObjID = FlowBenchID("el-" + std::to_string(i));
            // The link carries the ID of the leaf added just below, and the plain shuffle builds
            // its IDs from the same text.
            element->mLink.mDlgObjID = FlowBenchID("leaf-" + std::to_string(i));
            seq->mElements.AddChild(element);
            auto *leaf = new DlgNodeText();
            leaf->mDlgObjID = FlowBenchID("leaf-" + std::to_string(i));
            dialog.AddNode(leaf);
        }
        dialog.AddNode(seq);
        std::string written;
        // The load is tried only after a successful write, as && stops at the first failure.
        ok = metastream_test::WriteBody<Dlg>(fs.mDirectory, dialog, kFlowDialogName, written) &&
             Handle<Dlg>(String(kFlowDialogName)).GetObject() != nullptr;
        // A static call: the exchange nodes are handed no remap of their own, whereas the direct
        // benchmark passes the world's map to CreateInstance.
        DlgExchangeChoreAgentRemap::Assign(remap);
    }
};

FlowWorld &TheFlowWorld() {
    return bench_world::HeldWorld<FlowWorld>();
}

// Both exchange benchmarks call this with the timer paused and after dropping their own
// references, so that one batch of 50 does not add to the work of the next.
void EndControllers() {
    PlaybackController::KillAll();
    PlaybackController::UpdateAllNoTime();
}

void BM_DlgExchangeStarts(benchmark::State &state) {
    FlowWorld &world = TheFlowWorld();
    if (!world.ok) {
        state.SkipWithError("the dialog did not load");
        return;
    }
    Dlg *dlg = Handle<Dlg>(String(kFlowDialogName)).GetObject();
    DlgNode *say = dlg->FindNode(FlowBenchID("say"));
    // One context serves all nodes of all iterations and is made before the timed loop, so its
    // cost is left out.
    Ptr<DlgContext> context(new DlgContext(Handle<Dlg>(String(kFlowDialogName)), eDlgModePlay, nullptr));
    std::vector<Ptr<DlgNodeInstance>> nodes;
    // Room for a whole batch up front keeps push_back from reallocating while the time is taken.
    nodes.reserve(kExchanges);
    for (auto _ : state) {
        for (int i = 0; i < kExchanges; ++i) {
            nodes.push_back(CreateDlgNodeInstance(say, *context, Handle<Dlg>()));
            nodes.back()->Execute();
        }
        // Stopping, releasing and killing are left out of the time; the nodes are stopped while
        // they are still held, then released, and the controllers end last.
        state.PauseTiming();
        for (Ptr<DlgNodeInstance> &node : nodes)
            node->Stop();
        nodes.clear();
        EndControllers();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kExchanges);
    SetAnchor(state, "BM_DlgExchangeStartsDirect");
}
BENCHMARK(BM_DlgExchangeStarts)->Unit(benchmark::kMicrosecond);

// Does not test the world's ok flag, since it needs just the chore and the remap, which are set up
// before the dialog is written or loaded.
void BM_DlgExchangeStartsDirect(benchmark::State &state) {
    FlowWorld &world = TheFlowWorld();
    std::vector<Ptr<PlaybackController>> controllers;
    controllers.reserve(kExchanges);
    for (auto _ : state) {
        for (int i = 0; i < kExchanges; ++i) {
            Ptr<PlaybackController> controller(PlaybackController::New());
            world.chore->CreateInstance(DlgNodeInstanceChorePlayer::kExchangePriority, &world.remap, controller);
            controller->ClearFlags(PlaybackController::eLooping);
            controller->Play();
            controllers.push_back(controller);
        }
        state.PauseTiming();
        controllers.clear();
        EndControllers();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kExchanges);
}
BENCHMARK(BM_DlgExchangeStartsDirect)->Unit(benchmark::kMicrosecond);

// Makes a new sequence instance for each visit, so the shuffle's position cannot live in the node;
// the one context made before the loop carries it from visit to visit and from iteration to
// iteration.
void BM_DlgSequenceShuffleVisits(benchmark::State &state) {
    FlowWorld &world = TheFlowWorld();
    if (!world.ok) {
        state.SkipWithError("the dialog did not load");
        return;
    }
    Dlg *dlg = Handle<Dlg>(String(kFlowDialogName)).GetObject();
    DlgNode *seq = dlg->FindNode(FlowBenchID("seq"));
    Ptr<DlgContext> context(new DlgContext(Handle<Dlg>(String(kFlowDialogName)), eDlgModePlay, nullptr));
    uint64_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kVisits; ++i) {
            Ptr<DlgNodeInstance> node = CreateDlgNodeInstance(seq, *context, Handle<Dlg>());
            DlgObjID element;
            Handle<Dlg> where;
            // The cast is unchecked and rests on the node found under "seq" being the sequence
            // added in FlowWorld.
            sum += static_cast<DlgNodeInstanceSequence *>(node.get())
                       ->ChooseTarget(eDlgModePlay, element, true, true, where)
                       .GetValue();
        }
    }
    // Using the sum keeps the compiler from dropping the visits as dead work.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kVisits);
    SetAnchor(state, "BM_DlgSequenceShufflePlain");
}
BENCHMARK(BM_DlgSequenceShuffleVisits)->Unit(benchmark::kMicrosecond);

// The same visits in plain variables: a cycle of the 8 elements shuffled with the avoidance of
// the previous cycle's last element, one use each, a new cycle at the end.
void BM_DlgSequenceShufflePlain(benchmark::State &state) {
    // The IDs are hashed ahead of the loop, so the timed part has no text work.
    std::vector<uint64_t> ids;
    for (int i = 0; i < kElements; ++i)
        ids.push_back(FlowBenchID("leaf-" + std::to_string(i)).GetValue());
    std::vector<int> cycle, middle;
    // With the cycle still empty, the first visit sees 8 >= 0 and deals one. The -1 says that no
    // earlier cycle exists, so the first one avoids nothing.
    int position = kElements, finalElement = -1;
    uint64_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kVisits; ++i) {
            if (position >= static_cast<int>(cycle.size())) {
                middle.clear();
                for (int e = 0; e < kElements; ++e)
                    middle.push_back(e);
                cycle.clear();
                bool avoid = finalElement >= 0;
                while (!middle.empty()) {
                    const int last = static_cast<int>(middle.size()) - 1;
                    // Scales a draw of 0 to 32767 to an index: with 8 left, 16384 gives about
                    // 4.0002 and so 4, while 32767 gives exactly 8, which the next line brings
                    // back to 7.
                    const float r = static_cast<float>(WinCRT::Rand()) / 32767.0f;
                    int index = static_cast<int>(r * static_cast<float>(last + 1));
                    index = index > last ? last : index;
                    // Draws again without removing anything. This ends, because avoidance holds
                    // just for the first place of a cycle, when all 8 elements are still there to
                    // choose from.
                    if (avoid && middle[static_cast<size_t>(index)] == finalElement)
                        continue;
                    // After the first place is filled, the previous cycle's last element may come
                    // up anywhere.
                    avoid = false;
                    cycle.push_back(middle[static_cast<size_t>(index)]);
                    // Removing the drawn element gives it one use per cycle.
                    middle.erase(middle.begin() + index);
                }
                finalElement = cycle.back();
                position = 0;
            }
            sum += ids[static_cast<size_t>(cycle[static_cast<size_t>(position++)])];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kVisits);
}
BENCHMARK(BM_DlgSequenceShufflePlain)->Unit(benchmark::kMicrosecond);

} // namespace
