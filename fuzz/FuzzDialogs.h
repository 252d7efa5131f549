// What the dialog targets share, graph and classic alike: the world made around a sample our
// writer made (FuzzActing.h's folder, cache and class table; the input's file is built around
// them, FuzzStreamInput.h says how) and the release after each input that leaves the cache empty
// and no graph dialog in the dialog list. For graph dialogs also: a clock the target advances by
// hand, the node helpers their samples are made with, the budgeted script state an input runs on
// and the reset that leaves no run behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "Core/Timer.h"
#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DlgClassInfo.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Script/ScriptManager.h"

#include "FuzzActing.h"
#include "FuzzSceneFiles.h"
#include "FuzzStreamInput.h"
#include "ScriptFuzzBudget.h"

namespace FuzzDialogs {

using FuzzSceneFiles::Check;
using World = FuzzActing::World;

// ---- The world and each input -----------------------------------------------------------------

// Types registered, then what the target sets up first (`prepare`: managers, its own files), then
// the sample `fill` makes, written and split; the cache released.
template <class Sample, class Prepare, class Fill>
World *MakeWorld(const char *sampleName, Prepare &&prepare, Fill &&fill) {
    auto *world = new World();
    prepare(*world);
    {
        Sample sample;
        fill(sample);
        world->TakeSample(sample, sampleName);
    }
    world->Release();
    return world;
}

template <class Sample, class Fill> World *MakeWorld(const char *sampleName, Fill &&fill) {
    return MakeWorld<Sample>(sampleName, [](World &) {}, fill);
}

inline bool PutInput(World &world, const uint8_t *data, size_t size, const char *name) {
    return FuzzStreamInput::Put(data, size, world.classes, world.sampleBody, world.fs.mDirectory, name);
}

// Everything the input made is let go, with the named files of the folder: nothing is left in the
// cache, and no graph dialog is left alive.
inline void ReleaseInput(World &world, std::initializer_list<const char *> files = {}) {
    world.Release();
    for (const char *name : files)
        world.fs.mDirectory.DeleteFile(String(name));
    Check(Dlg::GetDialogList().GetHead() == nullptr);
    Check(world.cache.GetFiledCount() == 0);
}

// ---- Graph dialogs ----------------------------------------------------------------------------

// The engine's clocks read this, in nanoseconds; targets move it on between frames.
inline uint64_t gNanoseconds = 1000000;
inline uint64_t Ticks() { return gNanoseconds; }
inline int64_t Counter() { return static_cast<int64_t>(gNanoseconds); }
inline int64_t Frequency() { return 1000000000; }

inline void InstallClock() {
    static const Timer::Clocks sClocks{&Ticks, &Counter, &Frequency};
    Timer::Get() = Timer(&sClocks);
}

template <class Node> Node *AddNode(Dlg &dlg, const char *id, const char *next) {
    auto *node = new Node();
    node->mDlgObjID = DlgObjID(Symbol(id));
    if (next != nullptr)
        node->mNext.mDlgObjID = DlgObjID(Symbol(next));
    dlg.AddNode(node);
    return node;
}

// One node of each of the engine's sixteen kinds, made by its factory and named "kind-N";
// `dress` gives each what the target wants its class table to name before it joins the dialog.
template <class Dress> void AddEveryKind(Dlg &sample, Dress &&dress) {
    for (int32_t type = 1; type <= 16; ++type) {
        Ptr<DlgNodeClassInfo> info = DlgNodeClassInfo::FindByTypeID(type);
        Check(info != nullptr);
        DlgNode *node = info->mpFactory->Create().get();
        node->mDlgObjID = DlgObjID(Symbol(("kind-" + std::to_string(type)).c_str()));
        dress(node);
        sample.AddNode(node);
    }
}

inline void AddEveryKind(Dlg &sample) {
    AddEveryKind(sample, [](DlgNode *) {});
}

// A fresh script state on the fuzz budget, scripts called on this thread.
inline void StartScripts() {
    ScriptManager::SetThreadedScriptCalls(false);
    ScriptManager::Initialize();
    lua_State *L = ScriptManager::GetState();
    Check(L != nullptr);
    ScriptFuzzBudget::Start(L);
}

// The manager's reset ends every run the input started.
inline void EndRuns() {
    GetDlgManager()->Reset();
    Check(GetDlgManager()->GetNumInstances() == 0);
}

} // namespace FuzzDialogs
