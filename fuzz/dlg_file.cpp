// Fuzz target for the classic dialog reader: arbitrary bytes become the resource "fuzz.dlg" in a
// memory-backed folder (FuzzStreamInput.h says how; the sample is a resource our writer made with
// a dialog of every kind of element, a solo item and a text), loaded through the object cache.
// A resource that loads is swept again, asked for its ids, parents, names and display names, then
// written and read back by a fresh name. Whatever the input, nothing may crash, leak or read
// outside its memory; a second sweep finds nothing to remove; the copy read back holds no more
// elements than the resource written; the cache is left empty.
#include <cstddef>
#include <cstdint>

#include "Dialog/Classic/DialogResource.h"

#include "FuzzDialogs.h"

namespace {

using namespace FuzzDialogs;

int32_t ClassicDialogFuzzCount(const DialogResource &r) {
    return r.mResDialogs.GetSize() + r.mResBranches.GetSize() + r.mResItems.GetSize() + r.mResExchanges.GetSize() +
           r.mResLines.GetSize() + r.mResTexts.GetSize();
}

void MakeSample(DialogResource &sample) {
    DialogDialog *dialog = sample.AddDialog();
    DialogBranch *start = dialog->GetStartBranch();
    start->AddEnterItem()->AddExchange()->AddLine()->mLangResProxy.mLangID = 1;
    DialogItem *choice = start->AddItem();
    choice->mPlaybackMode.mVal = 4;
    DialogExchange *exchange = choice->AddExchange();
    exchange->AddNote();
    exchange->AddLine()->mLangResProxy.mLangID = 2;
    exchange->AddNote();
    exchange->mhChore.SetByName(String("talk.chore"));
    choice->AddExchange()->AddLine();
    start->AddExitItem()->mExitTrigger = 2;
    dialog->AddBranch()->mEnterItemID = 0;
    StyleGuideRef ref;
    ref.mhStyleGuide.SetByName(String("hero.style"));
    dialog->GetStyleGuideRefs().Add(ref);
    dialog->GetRule()->mConditions.GetItem(String("hero"), true);
    sample.AddSoloItem()->mDependentVisBranch = "START";
    sample.AddText()->mLangResProxy.mLangID = 3;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = MakeWorld<DialogResource>("sample.dlg", MakeSample);
    if (!PutInput(*sWorld, data, size, "fuzz.dlg"))
        return 0;
    sWorld->Prefs();
    if (DialogResource *res = Handle<DialogResource>(String("fuzz.dlg")).GetObject()) {
        const int32_t loaded = ClassicDialogFuzzCount(*res);
        res->RemoveUnreferencedElements();
        Check(ClassicDialogFuzzCount(*res) == loaded);
        res->HasValidUIDs();
        res->UpdateParentLinks();
        for (auto &entry : res->mResItems) {
            DialogItem *item = entry.second.get();
            item->GetName(false);
            item->IsVisible();
            item->GetParent();
            item->GetExchange(0);
        }
        for (auto &entry : res->mResExchanges) {
            entry.second->GetName(false);
            entry.second->GetLine(entry.second->GetNumLines());
        }
        for (int32_t i = 0; i < res->mDialogs.GetSize(); ++i)
            if (DialogDialog *d = res->GetDialog(i))
                d->GetStartBranch();
        res->FindElementByID(1);
        bool written = false;
        DialogResource *again = sWorld->RoundTrip(*res, "again.dlg", written);
        Check(!written || (again != nullptr && ClassicDialogFuzzCount(*again) <= ClassicDialogFuzzCount(*res)));
    }
    ReleaseInput(*sWorld, {"fuzz.dlg", "again.dlg"});
    return 0;
}
