// The classic dialog manager's frame step with 100 running solo items, each waiting on its
// exchange's chore (a chore of 1000 seconds, so nothing ends while it is measured), against a loop
// over a std::map<int, DialogInstance*> of the same instances that calls the same item updates.
// Goal: the manager's step at most 1.3 times the plain loop.
#include <benchmark/benchmark.h>

#include <map>

#include "Animation/Chores/Chore.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Console.h"
#include "Dialog/Classic/DialogElementInstances.h"
#include "Dialog/Classic/DialogInstance.h"
#include "Dialog/Classic/DialogManager.h"
#include "Dialog/Classic/DialogResource.h"
#include "GameApp/GameEngine.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "bench/HeldWorld.h"

namespace {

constexpr int kClassicRuns = 100;

struct ClassicRunWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    std::map<int, DialogInstance *> plain;

    ClassicRunWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        GameEngine::CreateLivePreferences();
        DialogResource::InitializeElementDefaults();
        DialogManager::Get().Initialize();
        auto *chore = new Chore();
        chore->SetLength(1000.0f);
        chore->mFlags = Flags(0u);
        cache.AddCachedObject(String("bench_line.chore"), chore);
        auto *res = new DialogResource();
        res->mName = String("bench_run.dlg");
        DialogItem *item = res->AddSoloItem();
        item->mName = String("line");
        item->AddExchange()->mhChore.SetByName(String("bench_line.chore"));
        cache.AddCachedObject(String("bench_run.dlg"), res);
        Handle<DialogResource> handle{String("bench_run.dlg")};
        for (int i = 0; i < kClassicRuns; ++i)
            DialogManager::Get().RunDialog(handle, String("line"), String());
        DialogManager::Get().Update();
        for (const auto &entry : DialogManager::Get().mInstances)
            plain[entry.first] = entry.second;
    }
    ~ClassicRunWorld() {
        DialogManager::Get().ResetForTests();
        PlaybackController::KillAll();
        GameEngine::ReleasePreferences();
        cache.ReleaseAllNonPurgeable();
        cache.FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
    }
};

ClassicRunWorld &RunWorld() {
    return bench_world::HeldWorld<ClassicRunWorld>();
}

void BM_ClassicDialogPlainMapLoop(benchmark::State &state) {
    ClassicRunWorld &world = RunWorld();
    for (auto _ : state) {
        for (auto &entry : world.plain)
            if (DialogItemInstance *item = entry.second->GetSoloItemInstance())
                item->Update();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kClassicRuns);
}
BENCHMARK(BM_ClassicDialogPlainMapLoop);

void BM_ClassicDialogManagerUpdate(benchmark::State &state) {
    ClassicRunWorld &world = RunWorld();
    if (int(DialogManager::Get().mInstances.size()) != kClassicRuns || int(world.plain.size()) != kClassicRuns) {
        state.SkipWithError("the runs did not start");
        return;
    }
    for (auto _ : state) {
        DialogManager::Get().Update();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kClassicRuns);
    SetAnchor(state, "BM_ClassicDialogPlainMapLoop");
}
BENCHMARK(BM_ClassicDialogManagerUpdate);

} // namespace
