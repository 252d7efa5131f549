// The classic dialog manager: ids, the start slot, the pending solo items and the frame's step.
#include "Dialog/Classic/DialogManager.h"


#include "Core/Console.h"
#include "Core/Containers/Function.h"
#include "Core/Symbol.h"
#include "Dialog/Classic/DialogElementInstances.h"
#include "Dialog/Classic/DialogInstance.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Classic/DialogUI.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "GameApp/EngineSubsystems.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptManager.h"

namespace {

// Keeps the table of running dialogs and turns start, stop and skip requests into work done once a
// frame. A request for a dialog takes the single start slot and a request for a solo item joins a
// pending map; neither runs until Update has stepped the running instances and removed the
// finished ones. Callbacks can call back into the manager at almost any point, so slots and maps
// are emptied before instances are finished or destroyed. A generation counter tells Update when
// its list of runs is stale. Instances that cannot be deleted yet wait in a graveyard.
constexpr const char kManagerChannel[] = "Dialog System";

// A plain function, so that Function1 can wrap its address; each instance gets its own wrapper and
// passes its id through it to the UI callbacks.
void ForwardNewChoices(int32_t id) { DialogUI::Get().CallNewChoiceCallbacks(id); }

} // namespace

DialogManager::DialogManager() = default;

DialogManager::~DialogManager() {
    // Stopping comes first because it can move instances into the graveyard, which the flush then
    // empties, except for any instance that is still busy.
    StopAllDialogs();
    FlushGraveyard();
}

DialogManager &DialogManager::Get() {
    // Never destroyed: its instances hold resources and controllers that go before it at exit.
    static DialogManager *sManager = new DialogManager();
    return *sManager;
}

// Marks the runtime logic set non-purgeable, so the state kept in it is not dropped from the
// object cache between dialogs. Shutdown calls this too, so it has to bear being run more than
// once.
void DialogManager::Initialize() {
    DialogUI::Get().Initialize();
    Handle<PropertySet> logic = GetRuntimeLogic();
    if (HandleObjectInfo *record = logic.GetHandleObjectInfo())
        record->SetNonPurgeable(true);
}

void DialogManager::Shutdown() {
    // Ensures that the runtime set exists and is marked before it is cleared below, even if
    // nothing initialized the manager earlier.
    Initialize();
    StopAllDialogs();
    ClearRuntimeState();
}

Handle<PropertySet> DialogManager::GetRuntimeLogic() { return CreateRuntimePropertySet(String(kRuntimeLogicName)); }

void DialogManager::ClearRuntimeState() {
    Handle<PropertySet> logic = GetRuntimeLogic();
    if (PropertySet *set = logic.GetObject())
        set->Clear();
}

// ---- Starting ---------------------------------------------------------------------------------

int32_t DialogManager::RunDialog(const String &resourceName, const String &name, const String &startBranch) {
    return RunDialog(Handle<DialogResource>(resourceName), name, startBranch);
}

// Only queues the run: the id returned is valid for look-ups and for StopDialog at once, but the
// first line starts in a later StartWaitingRuns. The name must match exactly one of a dialog or a
// solo item in the resource; a bad handle, both matches or no match give -1 and leave the running
// dialogs untouched.
int32_t DialogManager::RunDialog(const Handle<DialogResource> &resource, const String &name,
                                 const String &startBranch) {
    DialogResource *object = nullptr;
    if (!resource.IsNull() && !resource.IsFailed())
        object = resource.GetObject();
    if (object == nullptr) {
        ConsoleOut(0, kManagerChannel) << "Invalid handle to DialogResource" << "\n";
        return -1;
    }
    const bool isDialog = object->FindDialogByName(name) != nullptr;
    const bool isSoloItem = object->FindSoloItemByName(name, false) != nullptr;
    if (isDialog && isSoloItem) {
        ConsoleOut(0, kManagerChannel) << "Error: Dialog resource \"" << resource.GetObjectName()
                                << "\" has both a dialog and solo item with name \"" << name << "\"\n";
        return -1;
    }
    if (!isDialog && !isSoloItem) {
        ConsoleOut(0, kManagerChannel) << "Error: Dialog resource \"" << resource.GetObjectName()
                                << "\" has neither a dialog nor solo item with name \"" << name << "\"\n";
        return -1;
    }
    // Taken only after all checks have passed, so a refused request neither uses up an id nor
    // stops the current dialog.
    const int32_t id = GetNextInstanceID();
    auto *instance = new DialogInstance(resource, new Function1<int32_t>(&ForwardNewChoices));
    instance->mInstanceID = id;
    if (isDialog) {
        // Only one dialog is current at a time. StopDialog just finishes the old run; Update then
        // removes it and calls its end callbacks before StartWaitingRuns begins the new one, so
        // listeners hear the end before the begin.
        if (GetDialogInstance(miCurrentID) != nullptr)
            StopDialog(miCurrentID);
        TakeStartSlot(id, instance, name, startBranch, false);
    } else {
        // Solo items do not compete for the start slot, so several can wait at once.
        // GetNextInstanceID probes only mInstances, so once ids have wrapped an entry may already
        // hold a waiting item; that one is finished and replaced.
        Pending &pending = mPending[id];
        if (pending.mpInstance != nullptr)
            Destroy(pending.mpInstance, true);
        pending.mpInstance = instance;
        pending.mName = name;
        pending.mStartBranch = String();
    }
    return id;
}

// Queues another dialog on an instance that is already running, keeping its id and its finish
// callbacks. Returns false only when the id is not running; a run still waiting to start does not
// count.
bool DialogManager::ContinueDialog(int32_t id, const String &dialogName, const String &startBranch) {
    auto found = mInstances.find(id);
    if (found == mInstances.end() || found->second == nullptr)
        return false;
    DialogInstance *instance = found->second;
    if (id == miCurrentID) {
        DialogDialogInstance *current = instance->GetActiveDialogInstance();
        // Asking for the dialog that is already active counts as success but queues nothing, so
        // its progress is not restarted. The comparison ignores case.
        if (current != nullptr && current->mpElement && current->mpElement->mName.EqualsNoCase(dialogName)) {
            ConsoleOut(0, kManagerChannel) << "trying to run dialog twice\n";
            return true;
        }
    }
    TakeStartSlot(id, instance, dialogName, startBranch, true);
    return true;
}

void DialogManager::TakeStartSlot(int32_t id, DialogInstance *instance, const String &name,
                                  const String &startBranch, bool continues) {
    // A new run still waiting in the slot is replaced: it is destroyed, its waiters told. A
    // running instance that waits to continue is not the slot's own and stays where it runs.
    if (miStartID != -1 && mbStartContinues == 0 && mStart.mpInstance != nullptr) {
        DialogInstance *replaced = mStart.mpInstance;
        // The slot is emptied before Destroy because Finish runs callbacks, and a look-up made
        // from one of them must not find the instance being replaced.
        mStart.mpInstance = nullptr;
        miStartID = -1;
        Destroy(replaced, true);
    }
    miStartID = id;
    mStart.mpInstance = instance;
    mStart.mName = name;
    mStart.mStartBranch = startBranch;
    // Records who owns the slot's pointer: 0 means the slot holds a new run that must be destroyed
    // if dropped, 1 means the instance belongs to mInstances and may only be forgotten here.
    mbStartContinues = continues ? 1 : 0;
}

int32_t DialogManager::GetNextInstanceID() {
    // Ids start at 1, leaving -1 free to mean none. With miNextID at 5 and runs 5 and 6 alive, the
    // probe gives 7 and miNextID becomes 8; after kMaxID it goes back to 1.
    int32_t candidate = miNextID < 1 ? 1 : miNextID;
    // Bounded: at most every positive id is probed once.
    for (int64_t probes = 0; mInstances.count(candidate) != 0 && probes < int64_t(kMaxID); ++probes)
        candidate = candidate == kMaxID ? 1 : candidate + 1;
    miNextID = candidate == kMaxID ? 1 : candidate + 1;
    return candidate;
}

// ---- Stopping ---------------------------------------------------------------------------------

void DialogManager::Destroy(DialogInstance *instance, bool tellWaiters) {
    if (instance == nullptr)
        return;
    // An instance that has already finished is not finished again, so its waiters hear the end
    // once. With tellWaiters false, no Finish is called here.
    if (tellWaiters && !instance->IsFinished())
        instance->Finish();
    // During an update the walk may still hold this pointer, and a busy instance has its own
    // methods on the call stack; deleting it in either case would leave them using freed memory.
    if (mUpdating > 0 || instance->IsBusy())
        mGraveyard.push_back(instance);
    else
        delete instance;
}

void DialogManager::FlushGraveyard() {
    // Instances still inside one of their own steps wait for a later flush.
    std::vector<DialogInstance *> keep;
    while (!mGraveyard.empty()) {
        std::vector<DialogInstance *> batch;
        // Working on a swapped-out batch lets a deletion add to mGraveyard without disturbing the
        // loop; the outer loop then picks up the newcomers.
        batch.swap(mGraveyard);
        for (DialogInstance *instance : batch) {
            if (instance->IsBusy())
                keep.push_back(instance);
            else
                delete instance;
        }
    }
    mGraveyard.swap(keep);
}

// Looks in the running map, then the start slot, then the pending items. A running instance is
// only finished here and stays in mInstances until the next Update, while a waiting one is removed
// and destroyed at once. True means the id was found, even if its run had already finished.
bool DialogManager::StopDialog(int32_t id) {
    auto found = mInstances.find(id);
    if (found != mInstances.end()) {
        if (found->second != nullptr && !found->second->IsFinished())
            found->second->Finish();
        return true;
    }
    if (miStartID != -1 && miStartID == id) {
        // A continuing run is owned by mInstances, so only the request is dropped and Destroy gets
        // null, which it ignores.
        DialogInstance *waiting = mbStartContinues == 0 ? mStart.mpInstance : nullptr;
        miStartID = -1;
        mStart.mpInstance = nullptr;
        mStart.mName = String();
        Destroy(waiting, true);
        return true;
    }
    auto pending = mPending.find(id);
    if (pending != mPending.end()) {
        DialogInstance *waiting = pending->second.mpInstance;
        mPending.erase(pending);
        Destroy(waiting, true);
        return true;
    }
    return false;
}

void DialogManager::EndAllDialogs() {
    // Finish callbacks may add or remove runs, so the ids are copied first and each is looked up
    // again before it is touched.
    std::vector<int32_t> ids;
    for (const auto &entry : mInstances)
        ids.push_back(entry.first);
    for (int32_t id : ids) {
        auto found = mInstances.find(id);
        if (found != mInstances.end() && found->second != nullptr && !found->second->IsFinished())
            found->second->Finish();
    }
    if (miStartID != -1) {
        DialogInstance *waiting = mbStartContinues == 0 ? mStart.mpInstance : nullptr;
        miStartID = -1;
        mStart.mpInstance = nullptr;
        mStart.mName = String();
        Destroy(waiting, true);
    }
    // Takes the first entry anew each time and erases it before destroying it, so callbacks may
    // change mPending without breaking an iterator. Items they add are ended too.
    while (!mPending.empty()) {
        DialogInstance *waiting = mPending.begin()->second.mpInstance;
        mPending.erase(mPending.begin());
        Destroy(waiting, true);
    }
}

// The abrupt counterpart of EndAllDialogs: runs are dropped without Finish being called here and
// without the UI end callbacks, and the agent remap is cleared. The maps are swapped into locals
// first, so the manager already looks empty while the instances are destroyed.
void DialogManager::StopAllDialogs() {
    std::map<int32_t, DialogInstance *> running;
    running.swap(mInstances);
    // If this is called from inside Update, the changed generation makes the walk look ids up
    // again and skip the runs that are gone.
    ++mInstancesGeneration;
    DialogInstance *waiting = (miStartID != -1 && mbStartContinues == 0) ? mStart.mpInstance : nullptr;
    miStartID = -1;
    mStart.mpInstance = nullptr;
    mStart.mName = String();
    std::map<int32_t, Pending> pending;
    pending.swap(mPending);
    mChoreAgentRemap.Clear();
    miCurrentID = -1;
    for (auto &entry : running)
        Destroy(entry.second, false);
    Destroy(waiting, false);
    for (auto &entry : pending)
        Destroy(entry.second.mpInstance, false);
}

// ---- The frame's step -------------------------------------------------------------------------

void DialogManager::Update() {
    if (IsDialog20Enabled())
        return;
    // While this count is above zero, Destroy sends instances to the graveyard, which keeps the
    // walk's pointers valid. It is a count and not a flag because updates can nest.
    ++mUpdating;
    // Most frames have no key waiting: they skip the runtime set's name look-up.
    if (!mDeferredStateKeys.IsEmpty()) {
        Handle<PropertySet> logicHandle = GetRuntimeLogic();
        if (PropertySet *logic = logicHandle.GetObject()) {
            // The names are moved out before the work starts, and a state set is removed only if
            // it is still empty; one that has gained keys since it was queued stays.
            DCArray<String> keys(std::move(mDeferredStateKeys));
            mDeferredStateKeys.Clear();
            for (const String &name : keys) {
                const Symbol key(name);
                PropertySet *state = logic->GetKeyValuePtr<PropertySet>(key, false);
                if (state != nullptr && state->CountDefinedKeys() == 0)
                    logic->RemoveKey(key);
            }
        }
    }
    // The update pass walks the ids present when it began; each is looked up afresh once the set
    // has changed since the walk's list was made (an update may start, stop or release runs).
    // The list is kept from frame to frame while the set stays the same; a nested update finds
    // it taken and makes its own.
    std::vector<std::pair<int32_t, DialogInstance *>> order;
    order.swap(mRunOrder);
    // The cached list is rebuilt only when a run was added or removed since it was stored;
    // otherwise last frame's pairs are used as they are.
    if (mRunOrderGeneration != mInstancesGeneration) {
        order.clear();
        order.reserve(mInstances.size());
        for (const auto &entry : mInstances)
            order.emplace_back(entry.first, entry.second);
    }
    const uint64_t orderGeneration = mInstancesGeneration;
    // Marks the cache as stale while its list is on loan. Without this, a nested update would find
    // an empty list with a matching generation and step nothing.
    mRunOrderGeneration = ~uint64_t(0);
    std::vector<std::pair<int32_t, DialogInstance *>> finished;
    for (const auto &entry : order) {
        const int32_t id = entry.first;
        DialogInstance *instance = entry.second;
        if (mInstancesGeneration != orderGeneration) {
            auto found = mInstances.find(id);
            if (found == mInstances.end())
                continue;
            instance = found->second;
        }
        if (instance == nullptr) {
            if (id == miCurrentID)
                miCurrentID = -1;
            continue;
        }
        const uint64_t before = mInstancesGeneration;
        instance->Update();
        // An unchanged generation proves the instance is still registered, which saves a map
        // look-up. Otherwise it counts as finished only if the id still leads to the same pointer.
        if (mInstancesGeneration == before) {
            if (instance->IsFinished())
                finished.emplace_back(id, instance);
            continue;
        }
        auto found = mInstances.find(id);
        if (found != mInstances.end() && found->second == instance && instance->IsFinished())
            finished.emplace_back(id, instance);
    }
    // The list goes back to the cache only if it still matches mInstances; a finished run is about
    // to be erased, so the next frame must rebuild.
    if (mInstancesGeneration == orderGeneration && finished.empty()) {
        order.swap(mRunOrder);
        mRunOrderGeneration = orderGeneration;
    }
    if (!finished.empty())
        ++mInstancesGeneration;
    // All finished runs leave the map before any is destroyed or announced, so an end callback
    // cannot find one of them by id.
    for (const auto &entry : finished)
        mInstances.erase(entry.first);
    for (const auto &entry : finished) {
        // Read before Destroy, which may delete the instance.
        const bool spoken = entry.second->GetSpoken();
        // In the outermost update the count drops to 0, so Destroy can delete at once unless the
        // instance is busy. In a nested update it stays above 0 and the instance goes to the
        // graveyard.
        --mUpdating; // removed from every map: nothing below walks it
        Destroy(entry.second, false);
        ++mUpdating;
        if (entry.first == miCurrentID)
            miCurrentID = -1;
        // End callbacks are only for runs marked as spoken, but timed texts are stopped for either
        // kind. The current id is already cleared, so a callback no longer sees this run as
        // current.
        if (spoken)
            DialogUI::Get().CallDlgEndCallbacks(entry.first);
        DialogUI::Get().StopTimedTexts(entry.first);
    }
    // Runs after the walk, so a run started here is not stepped until the next update. The update
    // count is still raised, so one stopped by its own begin callback is kept until the flush.
    StartWaitingRuns();
    --mUpdating;
    if (mUpdating == 0 && !mGraveyard.empty())
        FlushGraveyard();
}

// Turns the start slot, then the pending solo items, into running instances. Each is registered
// before its begin callbacks, so they can find it by id, and is looked up again afterwards before
// it is run.
void DialogManager::StartWaitingRuns() {
    if (miStartID != -1) {
        const int32_t id = miStartID;
        DialogInstance *instance = mStart.mpInstance;
        const String name = mStart.mName;
        const String branch = mStart.mStartBranch;
        const bool continues = mbStartContinues != 0;
        // The slot is copied and freed before any callback, so a dialog requested from one takes
        // the slot for the next update and does not overwrite the one being started.
        miStartID = -1;
        mStart.mpInstance = nullptr;
        mStart.mName = String();
        // Continuing a run leaves the set of instances as it was, so the cached run order stays
        // valid.
        if (!continues)
            ++mInstancesGeneration;
        // A continued run must still be registered under the same pointer, since it may have been
        // removed while it waited; count comes first so that the index operator cannot create an
        // empty entry. A new run must win the insertion, which fails if the id is taken.
        if (instance != nullptr && (continues ? (mInstances.count(id) != 0 && mInstances[id] == instance)
                                              : mInstances.insert({id, instance}).second)) {
            miCurrentID = id;
            DialogUI::Get().CallDlgBeginCallbacks(id);
            // The begin callbacks may have stopped or released it.
            auto found = mInstances.find(id);
            if (found != mInstances.end() && found->second == instance)
                instance->RunDialog(name, branch);
        } else if (instance != nullptr && !continues) {
            // The id was taken, so the new run never starts; finishing it still wakes whoever
            // waits on it. A continued run is not destroyed, because the slot did not own it.
            Destroy(instance, true);
        }
    }
    // Solo items asked for during this walk wait for the next update.
    std::map<int32_t, Pending> pending;
    pending.swap(mPending);
    for (auto &entry : pending) {
        const int32_t id = entry.first;
        DialogInstance *instance = entry.second.mpInstance;
        if (instance == nullptr)
            continue;
        ++mInstancesGeneration;
        if (!mInstances.insert({id, instance}).second) {
            Destroy(instance, true);
            continue;
        }
        DialogResource *resource = instance->GetResource();
        DialogItem *item = resource != nullptr ? resource->FindSoloItemByName(entry.second.mName, false) : nullptr;
        // A solo item found to be unspoken starts without begin callbacks; a name that no longer
        // resolves is still announced. Solo items leave miCurrentID alone.
        if (item == nullptr || item->mbSpoken)
            DialogUI::Get().CallDlgBeginCallbacks(id);
        auto found = mInstances.find(id);
        if (found != mInstances.end() && found->second == instance)
            instance->RunSoloItem(entry.second.mName);
    }
}

// ---- Look-ups -----------------------------------------------------------------------------------

DialogInstance *DialogManager::GetDialogInstance(int32_t id) const {
    auto found = mInstances.find(id);
    if (found != mInstances.end())
        return found->second;
    if (miStartID != -1 && miStartID == id)
        return mStart.mpInstance;
    auto pending = mPending.find(id);
    if (pending != mPending.end())
        return pending->second.mpInstance;
    auto borrowed = mBorrowed.find(id);
    return borrowed != mBorrowed.end() ? borrowed->second : nullptr;
}

// The reverse of GetDialogInstance, searching the same places in the same order by pointer; its
// cost grows with the number of instances.
int32_t DialogManager::FindInstanceID(const DialogInstance *instance) const {
    if (instance == nullptr)
        return -1;
    for (const auto &entry : mInstances)
        if (entry.second == instance)
            return entry.first;
    if (miStartID != -1 && mStart.mpInstance == instance)
        return miStartID;
    for (const auto &entry : mPending)
        if (entry.second.mpInstance == instance)
            return entry.first;
    for (const auto &entry : mBorrowed)
        if (entry.second == instance)
            return entry.first;
    return -1;
}

DialogInstance *DialogManager::GetCurrentInstance() const {
    if (miCurrentID < 1)
        return nullptr;
    auto found = mInstances.find(miCurrentID);
    return found != mInstances.end() ? found->second : nullptr;
}

// Waiting requests count as active, and so does a finished run until Update removes it. Borrowed
// instances do not count.
bool DialogManager::IsAnyDialogActive() const { return !mInstances.empty() || miStartID != -1 || !mPending.empty(); }

// Answers only while the item is waiting; once StartWaitingRuns has taken it, the result is null.
DialogItem *DialogManager::GetPendingSoloItem(int32_t id) const {
    auto found = mPending.find(id);
    if (found == mPending.end() || found->second.mpInstance == nullptr)
        return nullptr;
    DialogResource *resource = found->second.mpInstance->GetResource();
    return resource != nullptr ? resource->FindSoloItemByName(found->second.mName, true) : nullptr;
}

int32_t DialogManager::CountSoloItemInstances() const {
    int32_t count = 0;
    for (const auto &entry : mInstances)
        if (entry.second != nullptr && entry.second->GetSoloItemInstance() != nullptr)
            ++count;
    return count;
}

// The current dialog wins. Without one, a solo item is the answer only if it is the only one: with
// run 7 alone the result is 7, with runs 4 and 7 it is -1.
int32_t DialogManager::GetActiveInstanceID() const {
    if (miCurrentID >= 1)
        return miCurrentID;
    int32_t found = -1, count = 0;
    for (const auto &entry : mInstances)
        if (entry.second != nullptr && entry.second->GetSoloItemInstance() != nullptr) {
            found = entry.first;
            ++count;
        }
    return count == 1 ? found : -1;
}

// Only asks the current item to skip; ids that are waiting, borrowed or unknown do nothing.
void DialogManager::AdvanceLine(int32_t id) {
    auto found = mInstances.find(id);
    if (found == mInstances.end() || found->second == nullptr)
        return;
    if (DialogItemInstance *item = found->second->GetCurrentItemInstance())
        item->RequestSkip();
}

void DialogManager::AdvanceAllLines() {
    for (const auto &entry : mInstances)
        if (entry.second != nullptr)
            if (DialogItemInstance *item = entry.second->GetCurrentItemInstance())
                item->RequestSkip();
}

void DialogManager::SetChoreAgentRemap(const Map<String, String> &remap) {
    if (&remap != &mChoreAgentRemap)
        mChoreAgentRemap = remap;
}

// Builds a script call from the stored function name, so a callback named OnRepeat and exchange 12
// execute OnRepeat(12). An empty name means no callback is set.
void DialogManager::CallExchangeRepeatedCallback(int32_t exchangeUID) {
    if (mExchangeRepeatedCallback.empty())
        return;
    String command = mExchangeRepeatedCallback;
    command += "(";
    command += String(std::to_string(exchangeUID));
    command += ")";
    ScriptManager::ExecuteCommand(command);
}

void DialogManager::ResetForTests() {
    StopAllDialogs();
    FlushGraveyard();
    mDeferredStateKeys.Clear();
    mBehaviorFlags = 0;
    miNextID = 1;
    miChoreOwnerID = -1;
    mExchangeRepeatedCallback = String();
    // Borrowed instances are only forgotten, not deleted, because the manager does not own them.
    mBorrowed.clear();
}

// Makes an instance owned elsewhere findable by id without Update stepping it or deleting it.
// Refused if the id already leads to an instance; the owner must call RemoveRunningInstance before
// deleting it, or look-ups return a dangling pointer.
bool DialogManager::AddRunningInstance(DialogInstance *instance) {
    if (instance == nullptr || GetDialogInstance(instance->mInstanceID) != nullptr)
        return false;
    return mBorrowed.insert({instance->mInstanceID, instance}).second;
}

void DialogManager::RemoveRunningInstance(int32_t id) { mBorrowed.erase(id); }

// ---- Engine entries ---------------------------------------------------------------------------

namespace {
void ManagerInitialize() { DialogManager::Get().Initialize(); }
void ManagerUpdate() { DialogManager::Get().Update(); }
void ManagerStopAll() { DialogManager::Get().StopAllDialogs(); }
void ManagerShutdown() { DialogManager::Get().Shutdown(); }
void UIClear() { DialogUI::Get().Clear(); }
void UIClearTestCallback() { DialogUI::Get().ClearDlgTestCallback(); }
// Gives script threads the list to wait on, or null for an unknown id. The pointer is good only as
// long as the instance lives, so it should not be kept.
ScriptListenerList *InstanceEndListeners(int32_t id) {
    DialogInstance *instance = DialogManager::Get().GetDialogInstance(id);
    return instance != nullptr ? &instance->GetFinishCallbacks() : nullptr;
}
} // namespace

// Connects the manager to the engine and script layers through plain function pointers, so they
// need not include the dialog headers. The manager itself is created by the first hook that calls
// Get.
void InstallDialogManagerHooks() {
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    hooks.mpDialogManagerInitialize = &ManagerInitialize;
    hooks.mpDialogManagerUpdate = &ManagerUpdate;
    hooks.mpDialogManagerStopAllDialogs = &ManagerStopAll;
    hooks.mpDialogUIClear = &UIClear;
    // The reset hook leads to Shutdown, which clears the runtime logic set as well as stopping the
    // runs; the stop-all hook above leaves that set alone.
    hooks.mpDialogManagerReset = &ManagerShutdown;
    ScriptHooks &script = GetScriptHooks();
    script.mpGetDialogInstanceEndListeners = &InstanceEndListeners;
    script.mpClearDialogUIScriptCallback = &UIClearTestCallback;
}
