// The graph-dialog manager, the dialog callbacks and the manager's engine entries.
#include "Dialog/GraphRuntime/DlgManager.h"

#include "Animation/Idles/IdleManager.h"
#include "Core/Console.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "Dialog/Graph/DlgClassInfo.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/GraphRuntime/DlgChoicesInstances.h"
#include "Dialog/GraphRuntime/DlgNodeChainContext.h"
#include "GameApp/EngineSubsystems.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptManager.h"

// Steps the graph dialogs once a frame and turns their life cycle into script calls. PeriodicCall
// first turns taken choices into jumps, then runs Update, then replays the stops that StopDlg
// stored while mbInUpdate was set. The callback registries live outside the manager, so callbacks
// can be added before Create, and Shutdown empties them. The engine and the script threads reach
// all this through the function pointers that InstallDlgManagerHooks stores. This table holds
// zeros until Create fills it.
int32_t DlgBitMaskTable[17] = {};

namespace {
DlgManager *gDlgManager = nullptr;

// Dialog and choice events keep callback objects that receive only the instance id. Node events
// keep one script function name per node type, which is run as command text with the Dlg, node,
// instance and count.
struct DlgCallbackRegistries {
    LinkedList<FunctionBase, 0> mDialogBegin, mDialogEnd, mChoicesAvailable, mChoicesChanged;
    Map<int, String> mNodeBegin, mNodeEnd;
};
// Made on first use and never deleted, so the reference stays valid whether or not a manager
// exists.
DlgCallbackRegistries &DlgCallbackLists() {
    static DlgCallbackRegistries *sLists = new DlgCallbackRegistries();
    return *sLists;
}

// Calls every callback of a list with the id; the list may change under the calls (a callback
// that adds or removes callbacks), so the walk takes the next one before each call and stops at
// the tail it saw first.
void DlgCallAll(LinkedList<FunctionBase, 0> &list, int32_t id) {
    FunctionBase *last = list.GetTail();
    FunctionBase *callback = list.GetHead();
    while (callback != nullptr) {
        FunctionBase *next = callback == last ? nullptr : LinkedList<FunctionBase, 0>::Next(callback);
        // Each call gets a fresh copy, so a callback that writes through the pointer cannot change
        // the id the next one sees.
        int32_t value = id;
        // Script callbacks push the id by its type: without one they would receive nil.
        callback->Call(&value, GetMetaClassDescription<int32_t>());
        // The call may have taken the next callback out of the list. The walk then ends instead of
        // following a pointer that may be gone.
        if (!list.Contains(next))
            next = nullptr;
        callback = next;
    }
}

// The function set for the node's own type runs first, then the one set for every type; a node
// with both gets both calls.
void DlgCallNodeMap(const Map<int, String> &functions, int32_t type, const Handle<Dlg> &dlg, const DlgObjID &node,
                    int32_t instanceID, int32_t count) {
    // Copies: a called function may replace the names.
    const String *own = functions.GetValue(type);
    const String ownName = own != nullptr ? *own : String();
    const String *any = functions.GetValue(DlgCallbacks::kAnyNodeType);
    const String anyName = any != nullptr ? *any : String();
    if (own != nullptr)
        DlgCallbacks::CallNodeFunction(ownName, dlg, node, instanceID, count);
    if (any != nullptr)
        DlgCallbacks::CallNodeFunction(anyName, dlg, node, instanceID, count);
}
} // namespace

DlgManager *GetDlgManager() { return gDlgManager; }

DlgManager::DlgManager() { mModeFlags |= eTopLevel | eEvaluating; }

DlgManager::~DlgManager() = default;

// Does nothing when a manager exists. mbActive is set last, and Shutdown returns early while it is
// false.
void DlgManager::Create() {
    if (gDlgManager != nullptr)
        return;
    gDlgManager = new DlgManager();
    // Entry 1 becomes 1, entry 5 becomes 16 and entry 16 becomes 32768.
    for (int32_t n = 1; n <= 16; ++n)
        DlgBitMaskTable[n] = 1 << (n - 1);
    RegisterDlgNodeAndChildClasses();
    DlgNodeChainContext::RegisterAll();
    gDlgManager->mbActive = true;
}

void DlgManager::Initialize() {
    if (!IsDialog20Enabled() || gDlgManager != nullptr)
        return;
    Create();
}

void DlgManager::Shutdown() {
    DlgManager *manager = gDlgManager;
    if (manager == nullptr || !manager->mbActive)
        return;
    // The callbacks go first, so the end handling run by the removal below finds empty lists: no
    // dialog end callback fires at shutdown, while post-exit script calls still run.
    DlgCallbacks::Clear();
    manager->RemoveAllNow();
    ClearDlgNodeAndChildClasses();
    manager->mbActive = false;
    // Cleared only after the instances are gone, so their end handling can still reach the
    // manager, but before the delete, so nothing can fetch it while it is being destroyed.
    gDlgManager = nullptr;
    delete manager;
}

// The manager and the registered callbacks stay in place, ready for new dialogs.
void DlgManager::Reset() {
    StopAll();
    DlgExchangeChoreAgentRemap::Clear();
}

// During an update the stop is only recorded, so the dialog may still be running when this
// returns. Repeated stops for one id are all kept and replayed.
void DlgManager::StopDlg(int32_t id, bool immediately, bool notify) {
    if (mbInUpdate) {
        mStopCommands.push_back(StopCommand{id, immediately, notify});
        return;
    }
    DlgExecutor::StopDlg(id, immediately, notify);
}

// Dialogs run in another mode, such as a look-ahead, begin without telling the scripts.
void DlgManager::OnDlgInstanceBegin(const Ptr<DlgInstance> &instance) {
    if (instance->GetMode() == eDlgModePlay)
        DlgCallAll(DlgCallbackLists().mDialogBegin, instance->GetID());
}

// The order matters to scripts: choices are cleared and idles told to transition out before the
// end callbacks run, and the post-exit calls come last. Modes other than play skip all of it.
void DlgManager::OnDlgInstanceEnd(const Ptr<DlgInstance> &instance) {
    if (instance->GetMode() != eDlgModePlay)
        return;
    const int32_t id = instance->GetID();
    DlgChoicesRuntime::ClearAllChoices(instance);
    if (IdleManager *idles = IdleManager::Get()) {
        // The idle group is found by name: instance 7 uses "DlgContext7".
        String name("DlgContext");
        name.AppendInt(id);
        if (Ptr<IdleGroup> group = idles->GetOrCreateGroup(Symbol(name), false); group.get() != nullptr)
            group->TransitionOutAll(1, -1.0f);
    }
    DlgCallAll(DlgCallbackLists().mDialogEnd, id);
    DCArray<String> calls;
    instance->GetPostExitScriptCalls(calls);
    for (int32_t i = 0; i < calls.GetSize(); ++i)
        if (!calls[i].empty())
            ScriptManager::ExecuteCommand(calls[i]);
}

void DlgManager::PeriodicCall() {
    mbInUpdate = true;
    // Choices taken this frame queue their jumps before the dialogs step. Scripts run by the
    // pass may start dialogs: the walk goes by index over the growing set.
    for (size_t i = 0; i < mInstances.size(); ++i) {
        // The Ptr keeps the instance alive even if a script run by the call drops it from
        // mInstances.
        Ptr<DlgInstance> instance = mInstances[i];
        DlgChoicesRuntime::ProcessChoiceSelection(instance);
    }
    Update();
    // Must be cleared before the replay below, or StopDlg would store each command again instead
    // of carrying it out.
    mbInUpdate = false;
    if (mStopCommands.empty())
        return;
    // The commands move to a local list, so the walk does not depend on the member. A stop asked
    // by a script during the replay runs at once, since the update flag is already down.
    const std::vector<StopCommand> commands = std::move(mStopCommands);
    mStopCommands.clear();
    for (const StopCommand &command : commands)
        StopDlg(command.mInstanceID, command.mbImmediately, command.mbNotify);
}

// ---- Callbacks ------------------------------------------------------------------------------------

namespace DlgCallbacks {
// Callbacks run in the order they were added. The list keeps the object itself and Clear deletes
// it, so the caller hands over a heap object and must not delete it while it is listed.
void AddDialogBegin(FunctionBase *callback) { DlgCallbackLists().mDialogBegin.AddTail(callback); }
void AddDialogEnd(FunctionBase *callback) { DlgCallbackLists().mDialogEnd.AddTail(callback); }
void AddChoicesAvailable(FunctionBase *callback) { DlgCallbackLists().mChoicesAvailable.AddTail(callback); }
void AddChoicesChanged(FunctionBase *callback) { DlgCallbackLists().mChoicesChanged.AddTail(callback); }
LinkedList<FunctionBase, 0> &GetDialogBegin() { return DlgCallbackLists().mDialogBegin; }
LinkedList<FunctionBase, 0> &GetDialogEnd() { return DlgCallbackLists().mDialogEnd; }
LinkedList<FunctionBase, 0> &GetChoicesAvailable() { return DlgCallbackLists().mChoicesAvailable; }
LinkedList<FunctionBase, 0> &GetChoicesChanged() { return DlgCallbackLists().mChoicesChanged; }
void CallChoicesAvailable(int32_t instanceID) { DlgCallAll(DlgCallbackLists().mChoicesAvailable, instanceID); }
void CallChoicesChanged(int32_t instanceID) { DlgCallAll(DlgCallbackLists().mChoicesChanged, instanceID); }

void SetNodeBeginFunction(int32_t type, const String &function) { DlgCallbackLists().mNodeBegin[type] = function; }
void SetNodeEndFunction(int32_t type, const String &function) { DlgCallbackLists().mNodeEnd[type] = function; }

// With function OnNode, Dlg a.dlg, node 42, instance 3 and count 1 the command is OnNode("a.dlg",
// "dlg_id: 42", 3, 1); so the node id arrives as text and the last two as numbers.
void CallNodeFunction(const String &function, const Handle<Dlg> &dlg, const DlgObjID &node, int32_t instanceID,
                      int32_t count) {
    String line = function;
    line += "(\"";
    line += dlg.GetObjectName();
    line += "\", \"dlg_id: ";
    line += String::FromUInt64(node.GetValue());
    line += "\", ";
    line.AppendInt(instanceID);
    line += ", ";
    line.AppendInt(count);
    line += ");";
    ScriptManager::ExecuteCommand(line);
}

void CallNodeBegin(int32_t type, const Handle<Dlg> &dlg, const DlgObjID &node, int32_t instanceID, int32_t count) {
    DlgCallNodeMap(DlgCallbackLists().mNodeBegin, type, dlg, node, instanceID, count);
}

void CallNodeEnd(int32_t type, const Handle<Dlg> &dlg, const DlgObjID &node, int32_t instanceID, int32_t count) {
    DlgCallNodeMap(DlgCallbackLists().mNodeEnd, type, dlg, node, instanceID, count);
}

// True when either the type's own function or the one for every type is set, the same two entries
// DlgCallNodeMap looks up.
bool HasNodeFunction(bool begin, int32_t type) {
    const Map<int, String> &functions = begin ? DlgCallbackLists().mNodeBegin : DlgCallbackLists().mNodeEnd;
    return !functions.IsEmpty() && (functions.Contains(type) || functions.Contains(kAnyNodeType));
}

// Deletes the callback objects but keeps the registries, so new callbacks can be added afterwards.
// Pointers to the old ones are invalid from here on.
void Clear() {
    DlgCallbackRegistries &lists = DlgCallbackLists();
    lists.mDialogBegin.DeleteAll();
    lists.mDialogEnd.DeleteAll();
    lists.mChoicesAvailable.DeleteAll();
    lists.mChoicesChanged.DeleteAll();
    lists.mNodeBegin.Clear();
    lists.mNodeEnd.Clear();
}
} // namespace DlgCallbacks

// ---- Engine entries -------------------------------------------------------------------------------

namespace {
// The hook takes a plain function, and it may be called while no manager exists.
void DlgManagerResetEntry() {
    if (DlgManager *manager = GetDlgManager())
        manager->Reset();
}
// Instances go with the manager's shutdown; nothing is left to delete before it.
void DlgExecutorDeleteInstanceEntry() {}

// Null when there is no manager or no instance with this id. The list is part of the instance and
// the local Ptr lets go on return, so the pointer may be used only while something else keeps the
// instance alive.
ScriptListenerList *DlgInstanceEndListeners(int32_t id) {
    DlgManager *manager = GetDlgManager();
    Ptr<DlgInstance> instance = manager != nullptr ? manager->FindDlgInstance(id) : nullptr;
    return instance.get() != nullptr ? &instance->mFinishCallbacks : nullptr;
}
} // namespace

// Only stores function pointers and makes no manager, so it can run before Initialize; the entries
// cope with a missing manager themselves.
void InstallDlgManagerHooks() {
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    hooks.mpDlgManagerInitialize = &DlgManager::Initialize;
    hooks.mpDlgManagerShutdown = &DlgManager::Shutdown;
    hooks.mpDlgManagerReset = &DlgManagerResetEntry;
    hooks.mpDlgExecutorDeleteInstance = &DlgExecutorDeleteInstanceEntry;
    GetScriptHooks().mpGetDlgInstanceEndListeners = &DlgInstanceEndListeners;
}
