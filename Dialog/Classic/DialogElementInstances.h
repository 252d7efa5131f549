// The runtime of one classic dialog run below its DialogInstance: a DialogDialogInstance keeps a
// stack of DialogBranchInstances (a jump pushes, leaving pops) and drives the top one each frame;
// a branch plays one enter item, offers its visible items as choices, plays the chosen one and,
// when asked, one exit item before it leaves; a DialogItemInstance plays one item once: it picks
// the item's current exchange, plays its chore (or hands it to the dialog UI as timed text), runs
// the scripts and rules around it and moves the item's playback order on for its next play.
//
// Element instances never hold their DialogInstance: they keep its id and look it up each time
// (null once the run is gone). What outlives them sits in "runtime_dialog_logic.prop" under the
// element's mUID: a property set per element whose parent is the element kind's default set.
//
// Deletion: every element instance is deleted through its DialogInstance (DialogInstance::Discard),
// which defers the delete while the run is inside one of its own steps, so that a script that
// jumps, stops or selects from inside a callback never deletes an object whose code is running.
//
// Invariants: a branch's mpItemInstance and a dialog's stack entries are owned by them; a branch
// pushed its background chore priority exactly while mbBGChorePushed is set. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Dialog/Classic/DialogElements.h"

class DialogInstance;
class PropertySet;

// The part every element instance shares, whatever its element kind.
class DialogElementInstance {
public:
    DialogElementInstance(const String &runtimePropName, int32_t dialogInstanceID, int32_t priority);
    DialogElementInstance(const DialogElementInstance &) = delete;
    DialogElementInstance &operator=(const DialogElementInstance &) = delete;
    virtual ~DialogElementInstance() = default;

    virtual void Suspend() {}
    virtual void Resume() {}
    virtual DialogBase *GetBaseElement() const = 0;

    // Whether "runtime_dialog_logic.prop" holds this instance's key (own keys only).
    bool HasRuntimeProps();
    // The runtime set of this element (made, with the kind's default set as parent, when absent).
    PropertySet *GetRuntimeProps();
    // The key goes when its set has no keys of its own (now, or after the manager's next check).
    void ReleaseRuntimeProps();
    // The element's own background chore onto the run's chore list (once per activation).
    bool StartBGChore();
    void StopBGChore();
    DialogInstance *GetDialogInstance() const;

    String mRuntimePropName;
    int32_t mDialogInstanceID;
    bool mbBGChoreChecked = false;
    bool mbSuspended = false;
    int32_t mBGChorePriority;
    bool mbBGChorePushed = false;

protected:
    // Completes the runtime-prop name (the element's mUID when given none) and keeps a key that
    // was waiting for removal; derived constructors call it once the element is set.
    void InitRuntimeProps();
};

template <class T> class DialogBaseInstance : public DialogElementInstance {
public:
    DialogBaseInstance(T *element, const String &runtimePropName, int32_t dialogInstanceID, int32_t priority)
        : DialogElementInstance(runtimePropName, dialogInstanceID, priority), mpElement(element) {
        InitRuntimeProps();
    }
    ~DialogBaseInstance() override { ReleaseRuntimeProps(); }

    DialogBase *GetBaseElement() const override { return mpElement.get(); }
    Ptr<T> GetElement() const { return mpElement; }

    Ptr<T> mpElement;
};

class DialogItemInstance : public DialogBaseInstance<DialogItem> {
public:
    static constexpr const char kMetaTypeName[] = "class DialogItemInstance";
    // Runtime keys of an item.
    static constexpr const char kVisibleKey[] = "dlg visible";
    static constexpr const char kCurrentExchangeKey[] = "dlg current exchange index";
    static constexpr const char kUsedExchangeIDsKey[] = "dlg used exchange IDs";
    static constexpr int32_t kExchangePriority = 9900;

    DialogItemInstance(DialogItem *item, const String &runtimePropName, int32_t dialogInstanceID, int32_t priority);
    ~DialogItemInstance() override;

    void Execute();
    void Update();
    // The exchange has ended (the controller's end, or a timed text that was shown). The
    // exchange-end callbacks run once per exchange, however often this is called.
    void EndExchange(bool ended);
    // The controller end callback's target.
    void OnExchangeControllerEnd(PlaybackController *controller);
    bool IsDone(String &link) const;
    bool IsDone() const { return mbDone; }
    void RequestSkip() { mbSkipRequested = true; }
    bool IsAvailable();

    bool EnsurePlayableExchange();
    bool AdvanceToNextExchange();
    void ResetPlayOrder(int32_t exclude);
    void ResetCurrentExchange();
    int32_t CountAvailableExchanges();

    int32_t GetCurrentExchangeIndex();
    void SetCurrentExchangeIndex(int32_t index);
    void SetVisible(bool visible);
    bool IsExchangeUsed(int32_t index);
    void SetExchangeUsed(int32_t index, bool used);
    void CollectUnusedExchanges(int32_t first, int32_t last, DArray<int> &out);

    String GetDispText();
    String GetFirstLine();
    Handle<K7Texture> GetTexture();
    Ptr<DialogItem> GetItem() const { return mpElement; }
    int32_t GetExchangeExitTrigger() const { return mExchangeExitTrigger; }
    PlaybackController *GetExchangeController() const { return mpExchangeController.get(); }

    bool mbExchangeEnded = false;
    bool mbDone = false;
    bool mbSkipRequested = false;
    bool mbBegun = false;
    bool mbExchangeBegun = false;
    bool mbExchangeEndNotified = false;
    String mBranchLink;
    Ptr<PlaybackController> mpExchangeController;
    int32_t mExchangeExitTrigger = 0;
    // The controller just let go (held until the next update).
    Ptr<PlaybackController> mpReleasedController;

private:
    void End();
    void DropExchangeController();
    bool IsExchangeVisible(int32_t index);
    int32_t PickRandom(const DArray<int> &candidates);
    int32_t ExchangeCount() const { return mpElement ? mpElement->mExchanges.GetSize() : 0; }
};

class DialogBranchInstance : public DialogBaseInstance<DialogBranch> {
public:
    static constexpr const char kMetaTypeName[] = "class DialogBranchInstance";
    DialogBranchInstance(DialogBranch *branch, const String &runtimePropName, int32_t dialogInstanceID,
                         int32_t priority);
    ~DialogBranchInstance() override;

    void Suspend() override;
    void Resume() override;

    void Enter();
    void Update();
    void Exit();
    void RunItem(DialogItem *item);
    // Bounds-checked: an index outside the choices does nothing (answers false).
    bool SelectChoice(int32_t index);
    int32_t GetNumChoices() const { return mChoices.GetSize(); }
    String GetChoiceDispText(int32_t index);
    String GetChoiceFirstLine(int32_t index);
    Handle<K7Texture> GetChoiceTexture(int32_t index);
    String GetChoiceName(int32_t index);
    Symbol GetChoiceUserdata(int32_t index);
    DialogItemInstance *GetCurrentItemInstance() const { return mpItemInstance; }
    void EndCurrentExchange();
    void ClearChoices() { mChoices.Clear(); }
    void ResetItemState(DialogItem *item);
    void LeaveForJump();

    DialogItem *GetFirstEnterItem();
    DialogItem *GetFallbackEnterItem();
    DialogItem *GetFirstExitItem();
    DialogItem *GetFallbackExitItem();
    bool IsFallbackConditionMet(int32_t input);

    bool mbEntryPrepared = false;
    bool mbEnterScriptRun = false;
    bool mbExitScriptRun = false;
    bool mbEnterItemsDone = false;
    bool mbExitItemsDone = false;
    int32_t mJumpState = 0;
    int32_t mExitRequest = 0;
    int32_t mExitState = 0;
    String mJumpTarget;
    int32_t mItemSource = 0;
    DialogItemInstance *mpItemInstance = nullptr;
    DCArray<Ptr<DialogItem>> mChoices;
    String mPendingJump;

private:
    DialogItem *ItemOf(int32_t id) const;
    DialogItem *Choice(int32_t index) const;
    void DiscardItemInstance();
};

class DialogDialogInstance : public DialogBaseInstance<DialogDialog> {
public:
    static constexpr const char kMetaTypeName[] = "class DialogDialogInstance";
    DialogDialogInstance(DialogDialog *dialog, const String &runtimePropName, int32_t dialogInstanceID,
                         int32_t priority, const String &startBranch);
    ~DialogDialogInstance() override;

    void Suspend() override;
    void Resume() override;

    DialogBranchInstance *GetTopBranchInstance() const;
    int32_t GetNextBranchPriority() const;
    void ClearBranchStack();
    void SetActiveBranch(const String &branchName);
    void EnterTopBranch();
    void PopBranch();
    void End();
    void Update();
    bool IsDone() const { return mbDone; }

    std::vector<DialogBranchInstance *> mBranchInstances;
    bool mbDone = false;

private:
    void PushBranch(DialogBranch *branch);
};

// The classic dialogs' script runs: an empty text runs nothing.
void DialogRunScript(const String &script);
