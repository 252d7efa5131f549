// DialogManager: runs the classic dialogs. Every run of a dialog or solo item of a DialogResource
// is a DialogInstance known to scripts by a positive id. The manager hands out the ids, starts new
// runs at the end of the next update (a dialog through the one start slot, solo items through the
// pending map), updates every running instance once a frame in ascending id order, removes the
// finished ones and tells the dialog UI when runs begin and end. It also holds what the classic
// instances share: "runtime_dialog_logic.prop", the keys waiting for clean-up, four behaviour
// switches, the chore agent remap, the id of the instance whose chore is being built and the
// exchange-repeated script callback.
//
// Soundness where the straightforward form is not safe:
// - a new run replaced in the start slot before it ran is destroyed, and its waiters hear its
//   end (its finish callbacks run); so do runs stopped while they wait;
// - scripts run inside the update may release everything (scene teardown): what is released then
//   leaves every map at once and is destroyed when the update ends, so nothing the update still
//   walks is used after it was destroyed; an instance inside one of its own steps is destroyed
//   only when the step is over;
// - the update walks ids, not map nodes: runs started, stopped or removed by scripts during the
//   walk are looked up afresh.
//
// Invariants: miCurrentID is -1 or at least 1; an id is never handed out while a running instance
// has it; each instance is held in exactly one of mInstances, the start slot (unless it
// continues), mPending or the graveyard. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"

class DialogInstance;
class DialogItem;
class DialogResource;
class PropertySet;

class DialogManager {
public:
    static constexpr const char kRuntimeLogicName[] = "runtime_dialog_logic.prop";
    static constexpr int32_t kMaxID = 2147483647;
    // mBehaviorFlags.
    static constexpr int32_t kBCEnterItemBehavior = 0x1;
    static constexpr int32_t kBCItemExecuteBehavior = 0x2;
    static constexpr int32_t kBGChoreBehaviorVersion2 = 0x4;
    static constexpr int32_t kAllowDispTextForEmptyExchanges = 0x8;

    struct Pending {
        DialogInstance *mpInstance = nullptr;
        String mName;
        String mStartBranch;
    };

    DialogManager();
    DialogManager(const DialogManager &) = delete;
    DialogManager &operator=(const DialogManager &) = delete;
    ~DialogManager();

    // The one manager of the process.
    static DialogManager &Get();

    void Initialize();
    void Shutdown();
    Handle<PropertySet> GetRuntimeLogic();
    void ClearRuntimeState();
    int32_t RunDialog(const Handle<DialogResource> &resource, const String &name, const String &startBranch);
    int32_t RunDialog(const String &resourceName, const String &name, const String &startBranch);
    bool ContinueDialog(int32_t id, const String &dialogName, const String &startBranch);
    bool StopDialog(int32_t id);
    void EndAllDialogs();
    void StopAllDialogs();
    void Update();

    DialogInstance *GetDialogInstance(int32_t id) const;
    int32_t FindInstanceID(const DialogInstance *instance) const;
    DialogInstance *GetCurrentInstance() const;
    bool IsAnyDialogActive() const;
    bool IsPending(int32_t id) const { return mPending.count(id) != 0; }
    DialogItem *GetPendingSoloItem(int32_t id) const;
    int32_t CountSoloItemInstances() const;
    int32_t GetActiveInstanceID() const;
    void AdvanceLine(int32_t id);
    void AdvanceAllLines();
    void SetChoreAgentRemap(const Map<String, String> &remap);
    void SetExchangeRepeatedCallback(const String &name) { mExchangeRepeatedCallback = name; }
    void CallExchangeRepeatedCallback(int32_t exchangeUID);
    void AddDeferredStateKey(const String &name) { mDeferredStateKeys.Add(name); }
    int32_t GetNextInstanceID();

    int32_t GetCurrentID() const { return miCurrentID; }
    int32_t GetBehaviorFlags() const { return mBehaviorFlags; }
    void SetBehaviorFlag(int32_t bit) { mBehaviorFlags |= bit; }
    const Map<String, String> &GetChoreAgentRemap() const { return mChoreAgentRemap; }
    const String &GetExchangeRepeatedCallback() const { return mExchangeRepeatedCallback; }
    int32_t GetStartID() const { return miStartID; }

    // Back to the state of program start (tests; the engine's reset between runs keeps the
    // switches): every run released, switches, ids and names cleared.
    void ResetForTests();

    // Instances owned elsewhere that take part in the id look-ups (a test's own run).
    bool AddRunningInstance(DialogInstance *instance);
    void RemoveRunningInstance(int32_t id);
    // The current id as the acting side sees it (tests of that side).
    void SetCurrentID(int32_t id) { miCurrentID = id >= 1 ? id : -1; }

    // Changed only through the manager's own calls (they keep the update order below current).
    std::map<int32_t, DialogInstance *> mInstances;
    std::map<int32_t, Pending> mPending;
    DCArray<String> mDeferredStateKeys;
    int32_t miStartID = -1;
    Pending mStart;
    int32_t mbStartContinues = 0;
    int32_t mBehaviorFlags = 0;
    int32_t miCurrentID = -1;
    int32_t miNextID = 1;
    int32_t miChoreOwnerID = -1;
    Map<String, String> mChoreAgentRemap;
    String mExchangeRepeatedCallback;

private:
    // Destroys the instance now, or at the end of the update (or of its own step).
    void Destroy(DialogInstance *instance, bool tellWaiters);
    void FlushGraveyard();
    // Puts a run into the start slot, replacing a new run that still waits there.
    void TakeStartSlot(int32_t id, DialogInstance *instance, const String &name, const String &startBranch,
                       bool continues);
    void StartWaitingRuns();

    std::map<int32_t, DialogInstance *> mBorrowed;
    std::vector<DialogInstance *> mGraveyard;
    // The running instances in id order as the update walks them, valid while mRunOrderGeneration
    // equals mInstancesGeneration; bumped by every change to mInstances, so a frame in which the
    // set stayed the same needs no map walk and no look-ups.
    std::vector<std::pair<int32_t, DialogInstance *>> mRunOrder;
    uint64_t mRunOrderGeneration = ~uint64_t(0);
    uint64_t mInstancesGeneration = 0;
    int32_t mUpdating = 0;
};

// Installs the classic dialog entries of the engine and of the script runtime.
void InstallDialogManagerHooks();
