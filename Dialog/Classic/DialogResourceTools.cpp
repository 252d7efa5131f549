// The classic dialog resource's maintenance: language records (collect, count, replace, share,
// unshare, scans of every "dlg" file), the line listing, chore names, style guides, typed
// sub-objects, the tool preferences and the kinds' default property sets.
#include "Core/Console.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Dialog/Classic/DialogResource.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/PropertySet/PropertySet.h"

namespace {

// Every element of the resource in the maintenance order: dialogs, branches, items, exchanges,
// lines, texts, each map by ascending id.
template <class F> void ClassicDialogForEachKind(DialogResource &res, F &&f) {
    f(res.mResDialogs);
    f(res.mResBranches);
    f(res.mResItems);
    f(res.mResExchanges);
    f(res.mResLines);
    f(res.mResTexts);
}

// The language proxies inside the elements of one map (operation 28, no recursion).
template <class T> void ClassicDialogGatherProxies(Map<int, Ptr<T>> &map, DCArray<LanguageResourceProxy *> &out) {
    // Each element gets a fresh request, so the loop below copies out only what that element
    // yielded. The collected pointers lead into the elements themselves, so the caller must finish
    // with them before any element is deleted.
    for (auto &entry : map) {
        MetaOpCollectTypedData request;
        request.mpWantedType = GetMetaClassDescription<LanguageResourceProxy>();
        DialogBase *element = entry.second.get();
        PerformMetaOperation(element->GetObjectAddress(), element->GetObjectMetaClassDescription(), nullptr,
                             eMetaOpCollectTyped, &request);
        for (int32_t i = 0; i < request.mSize; ++i)
            out.Add(static_cast<LanguageResourceProxy *>(request.mpObjects[i]));
    }
}

// Flattens the proxies of all six kinds into one list. The replace and unshare passes build on it
// because they edit the proxies in place instead of working on ids.
void ClassicDialogAllProxies(DialogResource &res, DCArray<LanguageResourceProxy *> &out) {
    ClassicDialogForEachKind(res, [&](auto &map) { ClassicDialogGatherProxies(map, out); });
}

// The "dlg" files of the file system in ascending name order, each reached through the cache.
template <class F> void ClassicDialogForEachFile(F &&f) {
    FileSysBase *files = FileSysBase::GetInstance();
    if (files == nullptr)
        return;
    // The mask takes in every name, and the extension test below does the selecting. It looks only
    // at what follows the last dot and ignores case: "a.DLG" passes, while "a.dlg.bak" and a name
    // without a dot are skipped.
    Set<String> names;
    files->GetFileNames(names, String("*.*"));
    for (const String &path : names) {
        const size_t dot = path.rfind('.');
        if (dot == String::npos || !String(path.substr(dot + 1)).EqualsNoCase(String(DialogResource::kExtension)))
            continue;
        // The cache is asked by bare file name, without the folder part. A file whose handle gives
        // no object is skipped silently, so the scans built on this report nothing for it.
        const String name = path.FileName();
        Handle<DialogResource> handle(name);
        if (DialogResource *res = handle.GetObject())
            f(name, *res);
    }
}

} // namespace

// Adds to `ids` without clearing it, which lets the scan over all files build one union through
// repeated calls. Each kind fills its own scratch list, and only ids not yet present are appended:
// with `ids` holding 5 and a scratch of 5, 7, 7, the result is 5, 7. Order is that of first
// discovery, not ascending.
void DialogResource::CollectLanguageResourceIDs(DArray<int> &ids, bool skipDisplayText) {
    ClassicDialogForEachKind(*this, [&](auto &map) {
        DArray<int> scratch;
        for (auto &entry : map)
            entry.second->CollectLangResIDs(scratch, skipDisplayText, false);
        for (int id : scratch)
            if (DialogIndexOfID(ids, id) < 0)
                DialogAppendID(ids, id);
    });
}

// Adds to whatever `counts` already holds, so the totals can run on across several resources. The
// caller must pass an empty map to get the figures of this resource alone.
void DialogResource::CountLanguageResourceIDs(DialogLangResCounts &counts) {
    ClassicDialogForEachKind(*this, [&](auto &map) {
        for (auto &entry : map)
            entry.second->CountLangResIDs(counts, false, false);
    });
}

int DialogResource::CountLanguageResourceUses(int id) {
    int uses = 0;
    ClassicDialogForEachKind(*this, [&](auto &map) {
        // A new count map for each kind keeps the sum right: with one map shared by all kinds, the
        // uses found in earlier kinds would be added again at each later one. Two uses in items
        // and three in lines give 2 + 3 = 5, and an id found nowhere gives 0.
        DialogLangResCounts scratch;
        for (auto &entry : map)
            entry.second->CountLangResIDs(scratch, false, false);
        const auto found = scratch.find(id);
        uses += found != scratch.end() ? found->second : 0;
    });
    return uses;
}

// Rewrites only the ids held by the proxies; the language database is neither consulted nor
// changed. Nothing checks that `newID` has a record, so the caller must see to that.
void DialogResource::ReplaceLanguageResourceID(int oldID, int newID) {
    DCArray<LanguageResourceProxy *> proxies;
    ClassicDialogAllProxies(*this, proxies);
    for (LanguageResourceProxy *proxy : proxies)
        if (proxy->mLangID == oldID)
            proxy->mLangID = newID;
}

bool DialogResource::ShareAllLanguageResources() {
    DArray<int> ids;
    // Display text is included here, so its records are marked as shared too.
    CollectLanguageResourceIDs(ids, false);
    Handle<LanguageDatabase> handle = LanguageDatabase::GetCurrentHandle();
    LanguageDatabase *database = handle.IsNull() ? nullptr : handle.GetObject();
    if (database == nullptr) {
        ConsoleOut(0) << "DialogResource::ShareAllLanguageResources" << " Error, unable to open language database\n";
        return false;
    }
    // A bad id costs a warning and the loop goes on. The answer is false only when the database
    // cannot be opened, so true does not mean that every id had a record.
    for (int id : ids) {
        if (LanguageResource *record = database->GetResource(id))
            record->SetShared(true);
        else
            ConsoleOut(0) << "Warning, bad Language Resource ID: " << id << " found in ShareAllLanguageResources\n";
    }
    return true;
}

// Works on the proxies, unlike the sharing pass, which marks database records by id. Proxies that
// report no language resource are left untouched.
void DialogResource::UnshareAllLanguageResources() {
    DCArray<LanguageResourceProxy *> proxies;
    ClassicDialogAllProxies(*this, proxies);
    for (LanguageResourceProxy *proxy : proxies)
        if (proxy->HasLanguageResource())
            proxy->DetachFromDB();
}

void DialogResource::CollectAllLanguageResourceIDs(DArray<int> &ids, bool skipDisplayText) {
    ClassicDialogForEachFile([&](const String &, DialogResource &res) { res.CollectLanguageResourceIDs(ids, skipDisplayText); });
}

void DialogResource::CountAllLanguageResourceIDs(DialogLangResCounts &counts) {
    ClassicDialogForEachFile([&](const String &, DialogResource &res) { res.CountLanguageResourceIDs(counts); });
}

void DialogResource::MapLanguageResourceIDsByFile(Map<String, DArray<int>> &byFile, bool skipDisplayText) {
    ClassicDialogForEachFile([&](const String &name, DialogResource &res) {
        // The entry is created before anything is collected, so a dialog file without language ids
        // still appears, with an empty list. Clearing it drops ids left from an earlier scan into
        // the same map.
        DArray<int> &ids = byFile[name];
        ids.Clear();
        res.CollectLanguageResourceIDs(ids, skipDisplayText);
    });
}

void DialogResource::ListLines(DCArray<String> &rows, const DialogLine::ReportOptions &options) {
    // Row numbers run 10, 20, 30 and so on over the whole listing, dialogs and solo items
    // together. The step is taken only after a row is added, so a missing line or an empty row
    // leaves no gap.
    int32_t number = 10;
    auto listItem = [&](DialogItem *item) {
        for (int32_t e = 0; e < item->mExchanges.GetSize(); ++e) {
            DialogExchange *exchange = item->GetExchange(e);
            // The null test sits in the loop condition, so an exchange id without an element just
            // yields no lines. The dialog loop further down does the same.
            for (int32_t l = 0; exchange != nullptr && l < exchange->GetNumLines(); ++l) {
                DialogLine *line = exchange->GetLine(l);
                if (line == nullptr)
                    continue;
                String row;
                line->WriteReportRow(row, number, 6, options);
                if (row.empty())
                    continue;
                rows.Add(row);
                number += 10;
            }
        }
    };
    for (int dialogID : mDialogs) {
        DialogDialog *dialog = GetResDialog(dialogID);
        for (int32_t b = 0; dialog != nullptr && b < dialog->mBranches.GetSize(); ++b) {
            DialogBranch *branch = dialog->GetBranch(b);
            if (branch == nullptr)
                continue;
            // Within a branch the enter items come first, then the main items, then the exit
            // items. This order decides the row numbers, so changing it renumbers the report.
            for (const DArray<int> *list : {&branch->mEnterItems, &branch->mItems, &branch->mExitItems})
                for (int id : *list)
                    if (DialogItem *item = GetResItem(id))
                        listItem(item);
        }
    }
    for (int id : mSoloItems)
        if (DialogItem *item = GetResItem(id))
            listItem(item);
}

// Walks the exchange map instead of the root lists, so exchanges that no root reaches count as
// well until the sweep removes them. Exchanges without a chore name add nothing, and the set
// merges repeats.
void DialogResource::CollectExchangeChoreNames(Set<String> &names) {
    for (auto &entry : mResExchanges) {
        const String &name = entry.second->mhChore.GetObjectName();
        if (!name.empty())
            names.Insert(name);
    }
}

void DialogResource::UpdateStyleGuides() {
    for (int id : mDialogs)
        if (DialogDialog *d = GetResDialog(id)) {
            // Every root starts from its own empty map, so nothing gathered under one dialog or
            // solo item carries over to the next.
            Map<String, StyleGuideRef> empty;
            d->UpdateStyleGuides(empty);
        }
    for (int id : mSoloItems)
        if (DialogItem *i = GetResItem(id)) {
            Map<String, StyleGuideRef> empty;
            i->UpdateStyleGuides(empty);
        }
}

void DialogResource::NotifyStyleGuideChange() {
    // All roots are brought up to date before the first one is notified, so no handler runs while
    // a later root still waits for its update.
    UpdateStyleGuides();
    for (int id : mDialogs)
        if (DialogDialog *d = GetResDialog(id))
            d->OnStyleGuidesChanged(false);
    for (int id : mSoloItems)
        if (DialogItem *i = GetResItem(id))
            i->OnStyleGuidesChanged(false);
}

// The walk over the resource's own members does not reach the elements, so each one is visited
// separately with its own address and class description. All the calls share the caller's request,
// whose wanted type must be set beforehand.
void DialogResource::CollectTypedObjects(MetaOpCollectTypedData &request) {
    PerformMetaOperation(this, GetMetaClassDescription<DialogResource>(), nullptr, eMetaOpCollectTyped, &request);
    ClassicDialogForEachKind(*this, [&](auto &map) {
        for (auto &entry : map) {
            DialogBase *element = entry.second.get();
            PerformMetaOperation(element->GetObjectAddress(), element->GetObjectMetaClassDescription(), nullptr,
                                 eMetaOpCollectTyped, &request);
        }
    });
}

void DialogResource::FillDefaultToolPrefs(PropertySet &set) {
    DialogItem::EnumPlaybackMode mode;
    mode.mVal = DialogItem::EnumPlaybackMode::eSequentialLooping;
    set.SetKeyValue<DialogItem::EnumPlaybackMode>(Symbol(kPrefPlaybackMode), mode);
    set.SetKeyValue<bool>(Symbol(kPrefPersistBGChore), true);
    set.SetKeyValue<bool>(Symbol(kPrefPostfixSoloItems), true);
    set.SetKeyValue<bool>(Symbol(kPrefPostfixTexts), true);
    set.SetKeyValue<bool>(Symbol(kPrefCutPasteWarning), true);
    // The one switch that starts off: the post-localization warning is shown until the user
    // suppresses it.
    set.SetKeyValue<bool>(Symbol(kPrefSuppressLocWarning), false);
}

bool DialogResource::WriteDefaultToolPrefs() {
    return WriteDefaultPropertySetFile("Preferences\\", kToolPrefsName, &FillDefaultToolPrefs, FileSysBase::eRootTool);
}

void DialogResource::InitializeElementDefaults() {
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (cache == nullptr)
        return;
    // Takes over `set`. If the name is already cached, the existing object stays and the new set
    // is deleted, so running the start-up step again does not replace defaults in use. A newly
    // added set is marked non-purgeable to keep it in the cache.
    auto add = [&](const char *name, PropertySet *set) {
        if (!cache->FindCachedObjectOrEmpty(String(name)).IsNull()) {
            delete set;
            return;
        }
        Ptr<HandleObjectInfo> record = cache->AddCachedObject(String(name), set);
        if (record.get() != nullptr)
            record->SetNonPurgeable(true);
    };
    add(DialogDialog::kDefaultPropsName, new PropertySet());
    add(DialogBranch::kDefaultPropsName, new PropertySet());
    // Items are the only kind registered here with starting values: visible, not visited, at
    // exchange 0 and with no used exchanges. The other kinds get empty sets.
    auto *item = new PropertySet();
    item->SetKeyValue<bool>(Symbol("dlg visible"), true);
    item->SetKeyValue<int>(Symbol("dlg current exchange index"), 0);
    item->SetKeyValue<bool>(Symbol("dlg visited"), false);
    item->SetKeyValue<DCArray<ULong32>>(Symbol("dlg used exchange IDs"), DCArray<ULong32>());
    add(DialogItem::kDefaultPropsName, item);
    add(DialogExchange::kDefaultPropsName, new PropertySet());
    add(DialogLine::kDefaultPropsName, new PropertySet());
}
