// DialogUI: the classic dialogs' link to the game's own dialog interface, which the scripts draw.
// It holds the script callbacks that the runtime calls when a dialog, branch, item or exchange
// begins or ends and when new choices are ready, a test-callback reference, and the timed texts
// of exchanges without a chore; once a frame (it is a Periodic) it deletes the finished ones.
//
// Soundness where the straightforward form is not safe: a list is called over a snapshot of its
// callbacks, and callbacks removed while any list is being called are deleted only when the
// outermost call is over, so a callback that re-registers (which replaces the list) never deletes
// a node the call still holds; a removed callback is not called.
//
// Invariant: every entry of the timed-text list is a live timed text the dialog UI owns. Main
// thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Function.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Periodic.h"
#include "Core/Containers/Ptr.h"
#include "Core/String.h"

class DialogExchange;
class TimedText;

class DialogUI : public Periodic {
public:
    using CallbackList = LinkedList<FunctionBase, 0>;

    DialogUI() = default;
    DialogUI(const DialogUI &) = delete;
    DialogUI &operator=(const DialogUI &) = delete;
    ~DialogUI() override;

    // The one dialog UI of the process.
    static DialogUI &Get();

    // Deletes the finished timed texts.
    void PeriodicCall() override;

    // Appends a new timed text of the exchange for the dialog instance; answers it.
    TimedText *AddTimedText(int32_t dlgInstanceID, Ptr<DialogExchange> exchange);
    // Deletes every timed text, first to last.
    void Clear();
    // The classic system's start: from now on the frame deletes the finished timed texts. Until
    // then (a test or tool that plays timed texts on its own) whoever made them deletes them.
    void Initialize() { mbCleansUp = true; }
    const DCArray<Ptr<TimedText>> &GetTimedTexts() const { return mTimedTexts; }
    // The first timed text of the instance; null when none.
    TimedText *FindTimedText(int32_t dlgInstanceID) const;
    // Ends what the instance's timed texts show; they stay until they report themselves done.
    void StopTimedTexts(int32_t dlgInstanceID);

    void CallNewChoiceCallbacks(int32_t id) { CallList(mNewChoiceCallbacks, id); }
    void CallDlgBeginCallbacks(int32_t id) { CallList(mDlgBeginCallbacks, id); }
    void CallDlgEndCallbacks(int32_t id) { CallList(mDlgEndCallbacks, id); }
    void CallBranchBeginCallbacks(int32_t id) { CallList(mBranchBeginCallbacks, id); }
    void CallBranchEndCallbacks(int32_t id) { CallList(mBranchEndCallbacks, id); }
    void CallItemBeginCallbacks(int32_t id) { CallList(mItemBeginCallbacks, id); }
    void CallItemEndCallbacks(int32_t id) { CallList(mItemEndCallbacks, id); }
    void CallExchangeBeginCallbacks(int32_t id) { CallList(mExchangeBeginCallbacks, id); }
    void CallExchangeEndCallbacks(int32_t id) { CallList(mExchangeEndCallbacks, id); }

    // Removes (deleting those the list owns) every callback of the list, then appends one.
    void ReplaceCallback(CallbackList &list, FunctionBase *callback);
    void AppendCallback(CallbackList &list, FunctionBase *callback) { list.AddTail(callback); }
    // Empties every list (tests).
    void ClearAllCallbacks();

    void SetDlgTestCallback(const String &name);
    void ClearDlgTestCallback() { miDlgTestCallbackRef = 0; }
    bool CallDlgTestCallback(const String &a, const String &b);
    int32_t GetDlgTestCallbackRef() const { return miDlgTestCallbackRef; }

    // The timed-text switch word (bit TimedText::CreateChoresFlag: timed texts create chores).
    static uint32_t &GetTimedTextFlags();

    CallbackList mNewChoiceCallbacks;
    CallbackList mDlgBeginCallbacks;
    CallbackList mDlgEndCallbacks;
    CallbackList mBranchBeginCallbacks;
    CallbackList mBranchEndCallbacks;
    CallbackList mItemBeginCallbacks;
    CallbackList mItemEndCallbacks;
    CallbackList mExchangeBeginCallbacks;
    CallbackList mExchangeEndCallbacks;
    int32_t miDlgTestCallbackRef = 0;

private:
    void CallList(CallbackList &list, int32_t id);
    void RemoveAll(CallbackList &list);

    DCArray<Ptr<TimedText>> mTimedTexts;
    int32_t mCalling = 0;
    bool mbCleansUp = false;
    std::vector<FunctionBase *> mRemovedWhileCalling;
};
