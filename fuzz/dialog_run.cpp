// Fuzz target for running classic dialogs: arbitrary bytes become the resource "fuzz.dlg" in a
// memory-backed folder (FuzzStreamInput.h says how; the sample is a resource our writer made with
// a dialog of two branches that jump between each other, enter, ordinary, fallback and exit items
// of every playback mode, exchanges with and without a chore, and a solo item). The resource is
// loaded through the object cache; every dialog and solo item it names (at most 8) is started,
// then the manager steps them for 60 frames while the choices offered are taken by a rule read
// from the input's first bytes (some runs are stopped, continued or sent to a branch on the way).
// Half the inputs unload the resource after thirty frames, under its running instances. Whatever
// the input, nothing may crash, hang, leak or read outside its memory; after the runs are released
// no run is left, and the cache is left empty.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Animation/Chores/Chore.h"
#include "Core/Containers/Periodic.h"
#include "Dialog/Classic/DialogElementInstances.h"
#include "Dialog/Classic/DialogInstance.h"
#include "Dialog/Classic/DialogManager.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Classic/DialogUI.h"
#include "Resource/ObjCache/HandleObjectInfo.h"

#include "FuzzDialogs.h"

namespace {

using namespace FuzzDialogs;

constexpr int32_t kFrames = 60;
constexpr int32_t kMaxStarts = 8;

void MakeRunSample(DialogResource &sample) {
    DialogDialog *dialog = sample.AddDialog();
    dialog->mName = String("talk");
    DialogBranch *start = dialog->GetStartBranch();
    start->AddEnterItem()->AddExchange();
    for (int32_t mode = 0; mode <= 6; ++mode) {
        DialogItem *item = start->AddItem();
        item->mPlaybackMode.mVal = mode;
        for (int32_t i = 0; i < 3; ++i)
            item->AddExchange();
        item->mBranchLink = mode == 2 ? String("side") : String();
        item->mExitTrigger = mode == 5 ? 2 : 0;
    }
    DialogItem *fallback = start->AddItem();
    fallback->mbFallbackModeOn = true;
    fallback->AddExchange()->mhChore.SetByName(String("talk.chore"));
    start->AddExitItem()->mExitTrigger = 2;
    DialogBranch *side = dialog->AddBranch();
    side->mName = String("side");
    side->AddItem()->mBranchLink = String("START");
    side->AddItem()->mExitTrigger = 1;
    side->mhBackgroundChore.SetByName(String("hum.chore"));
    DialogItem *solo = sample.AddSoloItem();
    solo->mName = String("shout");
    solo->AddExchange();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = MakeWorld<DialogResource>("sample.dlg", MakeRunSample);
    if (!PutInput(*sWorld, data, size, "fuzz.dlg"))
        return 0;
    sWorld->Prefs();
    DialogResource::InitializeElementDefaults();
    DialogManager &manager = DialogManager::Get();
    manager.Initialize();
    // The rule of the scripted choices: bytes of the input, cycled.
    const uint8_t rule0 = size > 0 ? data[0] : 0, rule1 = size > 1 ? data[1] : 0;
    std::vector<int32_t> ids;
    {
        Handle<DialogResource> handle{String("fuzz.dlg")};
        if (DialogResource *res = handle.GetObject()) {
            for (int32_t i = 0; i < res->mDialogs.GetSize() && int32_t(ids.size()) < kMaxStarts; ++i)
                if (DialogDialog *d = res->GetDialog(i))
                    ids.push_back(manager.RunDialog(handle, d->mName, String()));
            for (int32_t i = 0; i < res->mSoloItems.GetSize() && int32_t(ids.size()) < kMaxStarts; ++i)
                if (DialogItem *item = res->GetSoloItem(i))
                    ids.push_back(manager.RunDialog(handle, item->mName, String()));
        }
    }
    for (int32_t frame = 0; frame < kFrames; ++frame) {
        Periodic::UpdateAll();
        manager.Update();
        for (size_t k = 0; k < ids.size(); ++k) {
            DialogInstance *run = manager.GetDialogInstance(ids[k]);
            if (run == nullptr)
                continue;
            const int32_t n = run->GetNumChoices();
            const uint8_t pick = data[(size_t(frame) + k) % (size > 0 ? size : 1)];
            if (n > 0) {
                run->GetChoiceDispText(pick % n);
                run->GetChoiceFirstLine(pick % n);
                run->GetChoiceTexture(pick % n);
                run->SelectChoice(int32_t(pick % (n + 1)) - ((rule0 & 1) ? 1 : 0));
            }
            if ((pick & 0x3F) == 0x3F)
                manager.StopDialog(ids[k]);
            else if ((pick & 0x3F) == 0x3E)
                run->JumpToBranch(String("side"));
            else if ((pick & 0x3F) == 0x3D)
                run->SetActiveBranch(run->GetActiveDialogName(), String("START"));
            else if ((pick & 0x3F) == 0x3C)
                manager.ContinueDialog(ids[k], String("talk"), String("side"));
            else if ((pick & 0x3F) == 0x3B)
                manager.AdvanceLine(ids[k]);
        }
        if (frame == kFrames / 2 && (rule1 & 1) != 0) {
            Handle<DialogResource> handle{String("fuzz.dlg")};
            if (HandleObjectInfo *record = handle.GetHandleObjectInfo())
                record->Unload();
        }
    }
    manager.EndAllDialogs();
    manager.Update();
    manager.StopAllDialogs();
    Check(!manager.IsAnyDialogActive());
    DialogUI::Get().Clear();
    manager.ResetForTests();
    ReleaseInput(*sWorld, {"fuzz.dlg"});
    return 0;
}
