// The classic dialog UI: callback lists, the test callback and the timed texts.
#include "Dialog/Classic/DialogUI.h"


#include "Animation/Playback/PlaybackController.h"
#include "Language/Subtitle.h"
#include "Language/TimedText.h"
#include "Script/ScriptManager.h"

DialogUI &DialogUI::Get() {
    // Never destroyed: timed texts must not be deleted after the systems they use at exit.
    static DialogUI *sDialogUI = new DialogUI();
    return *sDialogUI;
}

DialogUI::~DialogUI() {
    if (miDlgTestCallbackRef != 0)
        ScriptManager::ReleaseReference(miDlgTestCallbackRef);
    mTimedTexts.Clear();
    ClearAllCallbacks();
}

// The returned pointer is borrowed. The text is deleted by PeriodicCall once finished or by Clear,
// so callers must not keep it past those. Null means the list refused the entry.
TimedText *DialogUI::AddTimedText(int32_t dlgInstanceID, Ptr<DialogExchange> exchange) {
    auto *text = new TimedText(dlgInstanceID, exchange);
    if (!mTimedTexts.Add(Ptr<TimedText>(text))) {
        delete text;
        return nullptr;
    }
    return text;
}

void DialogUI::PeriodicCall() {
    if (!mbCleansUp)
        return;
    for (int32_t i = 0; i < mTimedTexts.GetSize();) {
        TimedText *text = mTimedTexts[i].get();
        if (text != nullptr && text->IsFinished()) {
            // The index stays put after a removal because the next text slides into the freed
            // place. With A, B, C and B finished, index 1 is looked at again and finds C.
            mTimedTexts.RemoveAt(i);
            delete text;
        } else {
            ++i;
        }
    }
}

// Deletes finished and unfinished texts alike, whatever `mbCleansUp` says. Each leaves the list
// before its deletion, so the list never holds a dead pointer.
void DialogUI::Clear() {
    while (!mTimedTexts.IsEmpty()) {
        TimedText *text = mTimedTexts[0].get();
        mTimedTexts.RemoveAt(0);
        delete text;
    }
}

TimedText *DialogUI::FindTimedText(int32_t dlgInstanceID) const {
    for (int32_t i = 0; i < mTimedTexts.GetSize(); ++i)
        if (mTimedTexts[i] && mTimedTexts[i]->miDlgInstanceID == dlgInstanceID)
            return mTimedTexts[i].get();
    return nullptr;
}

// Ends every text of the instance but leaves the entries in the list; removing them is left to
// PeriodicCall or Clear.
void DialogUI::StopTimedTexts(int32_t dlgInstanceID) {
    const bool createsChores = (GetTimedTextFlags() & TimedText::CreateChoresFlag) != 0;
    for (int32_t i = 0; i < mTimedTexts.GetSize(); ++i) {
        TimedText *text = mTimedTexts[i].get();
        if (text == nullptr || text->miDlgInstanceID != dlgInstanceID)
            continue;
        if (text->mpSubtitle != nullptr)
            text->mpSubtitle->SetDone();
        if (createsChores && text->mpChoreController)
            text->mpChoreController->DoPlaybackEnd();
        text->mLines.Clear();
    }
}

// ---- Callback lists -----------------------------------------------------------------------------

void DialogUI::CallList(CallbackList &list, int32_t id) {
    // Callbacks may change the list while it is being called, so the loop runs over a copy. One
    // added during the call waits for the next call.
    std::vector<FunctionBase *> snapshot;
    snapshot.reserve(list.GetCount());
    for (FunctionBase *f = list.GetHead(); f != nullptr; f = CallbackList::Next(f))
        snapshot.push_back(f);
    ++mCalling;
    for (FunctionBase *f : snapshot) {
        // A callback removed by an earlier one in this call is not called.
        if (!list.Contains(f))
            continue;
        // A fresh copy for each callback, so one that writes to its argument does not change what
        // the next receives.
        int32_t value = id;
        f->Call(&value, GetMetaClassDescription<int32_t>());
    }
    // Calls can nest, and only the outermost one deletes: going from 2 to 1 keeps the removed
    // callbacks alive, going from 1 to 0 frees them.
    if (--mCalling == 0) {
        std::vector<FunctionBase *> removed;
        removed.swap(mRemovedWhileCalling);
        for (FunctionBase *f : removed)
            delete f;
    }
}

void DialogUI::RemoveAll(CallbackList &list) {
    while (FunctionBase *f = list.RemoveHead()) {
        if (f->IsNotOwned())
            continue;
        // A callback may be removing itself, so deleting it now would destroy it while it still
        // runs. CallList deletes the queued ones at the end.
        if (mCalling > 0)
            mRemovedWhileCalling.push_back(f);
        else
            delete f;
    }
}

// Leaves at most one callback in the list; passing null just empties it.
void DialogUI::ReplaceCallback(CallbackList &list, FunctionBase *callback) {
    RemoveAll(list);
    if (callback != nullptr)
        list.AddTail(callback);
}

void DialogUI::ClearAllCallbacks() {
    RemoveAll(mExchangeEndCallbacks);
    RemoveAll(mExchangeBeginCallbacks);
    RemoveAll(mItemEndCallbacks);
    RemoveAll(mItemBeginCallbacks);
    RemoveAll(mBranchEndCallbacks);
    RemoveAll(mBranchBeginCallbacks);
    RemoveAll(mDlgEndCallbacks);
    RemoveAll(mDlgBeginCallbacks);
    RemoveAll(mNewChoiceCallbacks);
}

void DialogUI::SetDlgTestCallback(const String &name) {
    if (miDlgTestCallbackRef != 0)
        ScriptManager::ReleaseReference(miDlgTestCallbackRef);
    miDlgTestCallbackRef = 0;
    const int ref = ScriptManager::GetFunctionReference(name);
    // A failed look-up gives -1, stored as 0 so that 0 alone means no callback. The previous
    // callback is gone even then.
    miDlgTestCallbackRef = ref == -1 ? 0 : ref;
}

// The answer tells whether a callback was set and called, not what the script returned.
bool DialogUI::CallDlgTestCallback(const String &a, const String &b) {
    if (miDlgTestCallbackRef == 0)
        return false;
    ScriptManager::CallReference(miDlgTestCallbackRef, a, b);
    return true;
}

// Hands out a reference, so writing through it changes the flags that StopTimedTexts reads.
uint32_t &DialogUI::GetTimedTextFlags() { return TimedText::GetFlags(); }
