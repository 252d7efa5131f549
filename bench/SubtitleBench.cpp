// Subtitles and language-line tracks, each beside its anchor in the same run.
//  - BM_SubtitleFrame: one frame of the periodic calls of 200 live subtitles whose controllers play
//    steadily (no subtitle comes into view or leaves, so no callback fires). Anchor
//    BM_SubtitleFrameByHand: a hand-written loop reading the same 200 controllers' contributions
//    against the last ones seen (goal: at most 1.5 times). "heap_calls" counts the engine-heap
//    calls (every allocation goes through it) in the timed frames (goal 0).
//  - BM_LineChoreStart: starting a chore of 50 "<id>.langres" tracks (a subtitle and its
//    attachment per track, the lip sync and voice looked for and both missing). Anchor
//    BM_EmptyAnimChoreStart: the same chore with 50 tracks of empty animations (goal: at most 2
//    times). Both let go of what they started outside the timed part.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreAgent.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Console.h"
#include "Core/Containers/Periodic.h"
#include "Core/Heap.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Language/Subtitle.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Scene/Agent.h"
#include "bench/BenchAnchor.h"
#include "bench/WorldBenchSupport.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kSubtitles = 200, kTracks = 50;

// 200 subtitles of line 1 on playing controllers, and the lines' database.
struct SubtitleWorld : bench_world::AgentScene {
    std::vector<Ptr<PlaybackController>> controllers;
    std::vector<Subtitle *> subtitles;
    Handle<Chore> lineChore, animChore;
    std::vector<Agent *> agents;

    SubtitleWorld() : AgentScene(false) {
        InstallLanguageSubsystem();
        LanguageDatabase database;
        for (int id = 1; id <= kTracks; ++id) {
            LanguageResource &line = database.mLanguageResources[id];
            line.SetId(id);
            line.SetPrefix(String("HERO"));
            line.SetText(String("Hello, visitor! Welcome."));
        }
        bench_world::WriteFile(database, "bench.langdb");
        LanguageDatabase::SetCurrent(String("bench.langdb"));

        for (int i = 0; i < kSubtitles; ++i) {
            Ptr<PlaybackController> c(PlaybackController::New());
            c->SetLength(1000.0f);
            auto *s = new Subtitle();
            s->Display(c.get(), HandleLock<LanguageResource>(String("1.langres")));
            c->AddObjData<Subtitle>(s, Symbol(("bench" + std::to_string(i)).c_str()));
            c->Play();
            controllers.push_back(c);
            subtitles.push_back(s);
        }

        PropertySet module;
        Handle<PropertySet> plain = WriteClass(module, "module_benchplain.prop", "benchplain.prop", [](PropertySet &) {});
        const std::vector<std::string> names{"hero"};
        std::vector<SkeletonInstance *> skeletons;
        Open("subtitlebench.scene", plain, names);
        FinishSetup(names, agents, skeletons);

        // The two chores: 50 line tracks, and 50 tracks of empty animations.
        auto *lines = new Chore();
        auto *anims = new Chore();
        lines->mName = "lines.chore";
        anims->mName = "anims.chore";
        lines->mLength = anims->mLength = 2.0f;
        auto *lineRole = new ChoreAgent();
        auto *animRole = new ChoreAgent();
        lineRole->mAgentName = animRole->mAgentName = "hero";
        for (int t = 0; t < kTracks; ++t) {
            const std::string lineName = std::to_string(t + 1) + ".langres";
            const std::string animName = "empty" + std::to_string(t) + ".anm";
            auto *animation = new Animation();
            animation->mName = Symbol(animName.c_str());
            animation->mLength = 2.0f;
            Handle<Animation> anim(cache.AddCachedObject(String(animName.c_str()), animation));
            for (int k = 0; k < 2; ++k) {
                auto *r = new ChoreResource();
                r->mResName = k == 0 ? lineName.c_str() : animName.c_str();
                r->mResLength = 2.0f;
                if (k == 0)
                    r->mhObject.SetByName(String(lineName.c_str()));
                else
                    r->mhObject = anim;
                (k == 0 ? lines : anims)->AddResource(r);
            }
            lineRole->AddResourceIndex(t);
            animRole->AddResourceIndex(t);
        }
        lines->AddAgent(lineRole);
        anims->AddAgent(animRole);
        lineChore = Handle<Chore>(cache.AddCachedObject(String("lines.chore"), lines));
        animChore = Handle<Chore>(cache.AddCachedObject(String("anims.chore"), anims));
        // Settle: every subtitle in view.
        PlaybackController::UpdateAll(0.01f, 0.01f);
        Periodic::UpdateAll();
    }
    bool Valid() const {
        return agents.size() == 1 && agents[0] != nullptr && lineChore.GetObject() != nullptr &&
               animChore.GetObject() != nullptr && Subtitle::GetList().GetCount() == kSubtitles &&
               subtitles[0]->mLastContribution > 0.0f;
    }
};

SubtitleWorld &World() {
    return bench_world::HeldWorld<SubtitleWorld>();
}

void BM_SubtitleFrame(benchmark::State &state) {
    SubtitleWorld &world = World();
    if (!world.Valid()) {
        state.SkipWithError("the subtitle world could not be built");
        return;
    }
    Periodic::UpdateAll();
    const uint64_t calls = Heap::GetThreadCallCount();
    for (auto _ : state)
        Periodic::UpdateAll();
    state.counters["heap_calls"] = double(Heap::GetThreadCallCount() - calls);
    state.SetItemsProcessed(state.iterations() * kSubtitles);
    SetAnchor(state, "BM_SubtitleFrameByHand");
}
BENCHMARK(BM_SubtitleFrame);

void BM_SubtitleFrameByHand(benchmark::State &state) {
    SubtitleWorld &world = World();
    if (!world.Valid()) {
        state.SkipWithError("the subtitle world could not be built");
        return;
    }
    std::vector<PlaybackController *> controllers;
    std::vector<float> last(kSubtitles, 1.0f);
    for (const Ptr<PlaybackController> &c : world.controllers)
        controllers.push_back(c.get());
    int changes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSubtitles; ++i) {
            const float c = controllers[i]->GetLiveContribution();
            changes += (last[i] > 0.0f) != (c > 0.0f) ? 1 : 0;
            last[i] = c;
        }
        benchmark::DoNotOptimize(changes);
    }
    state.SetItemsProcessed(state.iterations() * kSubtitles);
}
BENCHMARK(BM_SubtitleFrameByHand);

void RunChoreStarts(benchmark::State &state, bool lines) {
    SubtitleWorld &world = World();
    if (!world.Valid()) {
        state.SkipWithError("the subtitle world could not be built");
        return;
    }
    Chore *chore = (lines ? world.lineChore : world.animChore).GetObject();
    for (auto _ : state) {
        Ptr<PlaybackController> c(PlaybackController::New());
        chore->CreateInstance(0, nullptr, c);
        c->Play();
        state.PauseTiming();
        c->Kill();
        c = nullptr;
        PlaybackController::UpdateAllNoTime();
        // The cache's records of the missing media that no handle holds any more go, as a reclaim
        // lets them go; otherwise every start walks the growing list of them.
        HandleObjectInfo::FreeUnusedRecords();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
    if (lines)
        SetAnchor(state, "BM_EmptyAnimChoreStart");
}
void BM_LineChoreStart(benchmark::State &state) { RunChoreStarts(state, true); }
void BM_EmptyAnimChoreStart(benchmark::State &state) { RunChoreStarts(state, false); }
BENCHMARK(BM_LineChoreStart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmptyAnimChoreStart)->Unit(benchmark::kMicrosecond);

} // namespace
