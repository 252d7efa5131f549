// DialogUI: the classic dialogs' one on-screen side. What exists here is its list of timed texts
// (the exchanges without a chore that play as timed text) and the timed-text switch word; the
// classic runtime adds the callbacks, the per-frame deletion of finished timed texts and the skip.
// Invariant: every entry of the list is a live timed text the dialog UI owns. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"

class DialogExchange;
class TimedText;

class DialogUI {
public:
    DialogUI() = default;
    DialogUI(const DialogUI &) = delete;
    DialogUI &operator=(const DialogUI &) = delete;
    ~DialogUI() { Clear(); }

    // The one dialog UI of the process.
    static DialogUI &Get();

    // Appends a new timed text of the exchange for the dialog instance; answers it.
    TimedText *AddTimedText(int32_t dlgInstanceID, Ptr<DialogExchange> exchange);
    // Deletes every timed text.
    void Clear();
    const DCArray<Ptr<TimedText>> &GetTimedTexts() const { return mTimedTexts; }

    // The timed-text switch word (bit TimedText::CreateChoresFlag: timed texts create chores).
    static uint32_t &GetTimedTextFlags();

private:
    DCArray<Ptr<TimedText>> mTimedTexts;
};
