// The classic dialog UI's timed texts.
#include "Dialog/Classic/DialogUI.h"

#include "Language/TimedText.h"

DialogUI &DialogUI::Get() {
    // Never destroyed: timed texts must not be deleted after the systems they use at exit.
    static DialogUI *sDialogUI = new DialogUI();
    return *sDialogUI;
}

TimedText *DialogUI::AddTimedText(int32_t dlgInstanceID, Ptr<DialogExchange> exchange) {
    auto *text = new TimedText(dlgInstanceID, exchange);
    if (!mTimedTexts.Add(Ptr<TimedText>(text))) {
        delete text;
        return nullptr;
    }
    return text;
}

void DialogUI::Clear() {
    // Taken out first: a timed text's destruction may reach the list again.
    DCArray<Ptr<TimedText>> texts(std::move(mTimedTexts));
    mTimedTexts.Clear();
    for (int32_t i = 0; i < texts.GetSize(); ++i)
        delete texts[i].get();
}

uint32_t &DialogUI::GetTimedTextFlags() { return TimedText::GetFlags(); }
