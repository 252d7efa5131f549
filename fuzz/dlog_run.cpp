// Fuzz target for running graph dialogs: arbitrary bytes become "fuzz.dlog" in a memory-backed
// folder (FuzzStreamInput.h says how; the sample is a dialog our writer made with one node of each
// of the engine's sixteen kinds and a chain of start, text, notes, logic, script, wait and exit
// nodes with visibility scripts, rules and time, input and rule conditions). The file is loaded
// through the object cache and a dialog is started from every node (at most 16; a dialog of more
// than 128 nodes is only loaded), in play and in both evaluation modes, then the manager steps
// them for 20 frames on injected clocks (0.25 s a frame); scripts run on a budgeted state
// (ScriptFuzzBudget.h). Half the inputs unload the dialog after ten frames, under its running
// instances. The chores that exchange, chore and idle nodes name ("talk.chore", "wave.chore",
// "idle.chore") are files of the folder, the controllers advance with every frame and the idle
// manager runs, so the chore-playing nodes play, fade and stop for real; the sample's flow nodes
// carry one child of each kind. Whatever the input, nothing may crash, hang, leak or read outside
// its memory; a reset leaves no instance running; after the cache is emptied no dialog is left in
// the dialog list.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Animation/Chores/Chore.h"
#include "Animation/Idles/IdleManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Dialog/Graph/DlgConditionKinds.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/Rules/Rules.h"

#include "FuzzDialogs.h"

namespace {

using namespace FuzzDialogs;

constexpr int32_t kMaxNodes = 128;
constexpr size_t kMaxStarts = 16;

// The clock, the managers and the chores the sample's nodes name.
void Prepare(World &) {
    InstallClock();
    gNanoseconds += 1000000;
    DlgManager::Create();
    IdleManager::Initialize();
    for (const char *name : {"talk.chore", "wave.chore", "idle.chore"}) {
        Chore chore;
        chore.mName = name;
        chore.mLength = name[0] == 'i' ? 2.0f : 1.0f;
        chore.mFlags.mFlags = name[0] == 'w' ? Chore::eFade : 0;
        FuzzSceneFiles::WriteFile(name, chore);
    }
}

void MakeSample(Dlg &sample) {
    sample.mDlgObjID = DlgObjID(Symbol("dlg"));
    sample.mName = "sample.dlog";
    // One child of each flow kind, so that their classes are in the sample's table.
    AddEveryKind(sample, [](DlgNode *node) {
        if (auto *cond = dynamic_cast<DlgNodeConditional *>(node)) {
            // A case with a visibility rule on a game-logic key: the rule's item classes.
            auto *entry = new DlgConditionalCase();
            entry->mVisCond.GetRule()->mConditions.GetItem(String(kGameLogicItemName), true)->SetKeyValue<bool>(
                Symbol("Fuzz Key"), true);
            cond->mCases.AddChild(entry);
        }
        if (auto *seq = dynamic_cast<DlgNodeSequence *>(node))
            seq->mElements.AddChild(new DlgNodeSequence::Element());
        if (auto *par = dynamic_cast<DlgNodeParallel *>(node))
            par->mPElements.AddChild(new DlgNodeParallel::PElement());
    });
    AddNode<DlgNodeStart>(sample, "start", "text")->mVisCond.mScriptVisCond = "x == nil";
    AddNode<DlgNodeText>(sample, "text", "notes")->mVisCond.mbDiesOff = true;
    AddNode<DlgNodeNotes>(sample, "notes", "logic");
    AddNode<DlgNodeLogic>(sample, "logic", "script")
        ->mRule.mActions.GetItem(String(kGameLogicItemName), true)
        ->SetKeyValue<bool>(Symbol("Fuzz Key"), true);
    auto *script = AddNode<DlgNodeScript>(sample, "script", "wait");
    script->mScriptText = "x = (x or 0) + 1";
    script->mbBlocking = true;
    auto *wait = AddNode<DlgNodeWait>(sample, "wait", "exit");
    auto *time = new DlgConditionTime();
    time->mSeconds = 0.5f;
    wait->AddCondition(time);
    wait->AddCondition(new DlgConditionRule());
    wait->AddCondition(new DlgConditionInput());
    AddNode<DlgNodeExit>(sample, "exit", "start");
}

void RunEveryNode(bool unload) {
    DlgManager *manager = GetDlgManager();
    Handle<Dlg> handle(String("fuzz.dlog"));
    Dlg *dialog = handle.GetObject();
    if (dialog == nullptr)
        return;
    // A step may pass over every node of a chain, each with a visibility script: larger dialogs
    // only repeat the work of smaller ones, more slowly.
    if (dialog->mNodes.GetSize() > kMaxNodes)
        return;
    std::vector<DlgObjID> starts;
    for (const Ptr<DlgNode> &node : dialog->mNodes)
        if (starts.size() < kMaxStarts)
            starts.push_back(node->GetID());
    int32_t mode = eDlgModePlay;
    for (const DlgObjID &id : starts) {
        Ptr<DlgContext> context(new DlgContext(handle, mode, nullptr));
        manager->RunDlg(context, id, (starts.size() & 1) != 0);
        mode = mode == eDlgModeEvaluateCounting ? eDlgModePlay : mode + 1;
    }
    for (int frame = 0; frame < 20; ++frame) {
        gNanoseconds += 250000000;
        PlaybackController::UpdateAll(0.25f, 0.25f);
        manager->PeriodicCall();
        if (unload && frame == 10)
            if (HandleObjectInfo *record = handle.GetHandleObjectInfo())
                record->Unload();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = MakeWorld<Dlg>("sample.dlog", Prepare, MakeSample);
    if (!PutInput(*sWorld, data, size, "fuzz.dlog"))
        return 0;
    StartScripts();
    RunEveryNode((size & 1) != 0);
    EndRuns();
    // What the nodes started: every controller ends, and no idle group outlives its input.
    PlaybackController::KillAll();
    IdleManager::Get()->RemoveAllGroups();
    PlaybackController::UpdateAllNoTime();
    ScriptManager::Shutdown();
    ReleaseInput(*sWorld);
    return 0;
}
