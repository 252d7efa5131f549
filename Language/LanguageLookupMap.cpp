// The language register and the lookup map (LanguageLookupMap.h).
#include "Language/LanguageLookupMap.h"

#include "Core/Reflection/MetaBuilder.h"
#include "Dialog/Graph/Dlg.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageDB.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// --- LanguageRegister ---------------------------------------------------------------------------

MetaClassDescription *LanguageRegister::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<LanguageRegister>();
}

Handle<LanguageRegister> LanguageRegister::GetRegister() {
    // Without a cache or a preference set there is nothing to resolve the name with, so callers
    // must be ready for an empty handle.
    if (ObjCacheMgr::GetInstance() == nullptr)
        return Handle<LanguageRegister>();
    PropertySet *prefs = GameEngine::GetPrefsSet();
    if (prefs == nullptr)
        return Handle<LanguageRegister>();
    String name;
    prefs->GetKeyValue<String>(Symbol("Language Register Name"), name, 1);
    return Handle<LanguageRegister>(name);
}

void LanguageRegister::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sGenerator;
    MetaBuilder<LanguageRegister>(pDesc)
        .Extension("lanreg")
        .BaseClass<UID::Generator>(sGenerator, "Baseclass_UID::Generator", 0);
}

// --- LanguageLookupMap --------------------------------------------------------------------------

void LanguageLookupMap::DlgIDSet::Reset() {
    // The range 0..0 is inclusive, so until UpdateDlg fills it in, a reset entry still covers id 0
    // in FindDlg.
    mIDRange = TRange<ULong32>();
    mAdditionalIDs.Clear();
    mhDlg.Clear();
}

namespace {

// The map's entry while it holds the loaded map: every record search asks for the map, and
// finding it by name each time would cost more than the search. Remembered only for the cache
// it was found in and while nothing left that cache (its filing generation is unchanged), so the
// entry is still the one the name finds; a map that is not there is looked for anew every time.
struct LookupMapMemo {
    Ptr<HandleObjectInfo> mEntry;
    const ObjCacheMgr *mpCache = nullptr;
    uint64_t mGeneration = 0;
};

LookupMapMemo &Memo() {
    // Allocated once and left undeleted: the Ptr inside is not destroyed among the other statics
    // at exit, and ReleaseLookupMap is the way to drop its reference in time.
    static LookupMapMemo *sMemo = new LookupMapMemo();
    return *sMemo;
}

} // namespace

Handle<LanguageLookupMap> LanguageLookupMap::GetLookupMap() {
    LookupMapMemo &memo = Memo();
    const ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    HandleObjectInfo *entry = memo.mEntry.get();
    // The generation alone is not enough: an entry can stay filed while its object is gone, so the
    // object pointer is tested too.
    if (entry != nullptr && memo.mpCache == cache && memo.mGeneration == HandleObjectInfo::GetFilingGeneration() &&
        entry->GetObjectPointer() != nullptr)
        return Handle<LanguageLookupMap>(entry);
    memo.mEntry = nullptr;
    Handle<LanguageLookupMap> handle{String(kLookupMapName)};
    if (cache != nullptr && handle.GetHandleObjectInfo() != nullptr &&
        handle.GetHandleObjectInfo()->GetObjectPointer() != nullptr) {
        memo.mEntry = handle.GetHandleObjectInfo();
        memo.mpCache = cache;
        // Read after the handle was made, so a filing caused by that very lookup is already
        // counted and does not void the memo on the next call.
        memo.mGeneration = HandleObjectInfo::GetFilingGeneration();
    }
    return handle;
}

void LanguageLookupMap::ReleaseLookupMap() { Memo().mEntry = nullptr; }

Handle<Dlg> LanguageLookupMap::FindDlg(uint32_t id) const {
    // The last candidate tried; a ready one is answered at once.
    const Handle<Dlg> *candidate = nullptr;
    // Ranges go first and may overlap. With entry A at 100..200 not ready and entry B at 150..300
    // ready, id 160 passes over A and returns B; with both unready, B stays as the candidate and
    // the second pass may still replace it.
    for (int i = 0; i < mIDSets.GetSize(); ++i) {
        const DlgIDSet &set = mIDSets[i];
        if (uint32_t(set.mIDRange.min) <= id && id <= uint32_t(set.mIDRange.max)) {
            candidate = &set.mhDlg;
            if (!candidate->IsNull() && candidate->IsReady())
                return *candidate;
        }
    }
    for (int i = 0; i < mIDSets.GetSize(); ++i) {
        const DlgIDSet &set = mIDSets[i];
        if (set.mAdditionalIDs.Contains(ULong32(id))) {
            candidate = &set.mhDlg;
            if (!candidate->IsNull() && candidate->IsReady())
                return *candidate;
        }
    }
    return candidate != nullptr ? *candidate : Handle<Dlg>();
}

LanguageLookupMap::DlgIDSet *LanguageLookupMap::FindOrAddSet(const Handle<Dlg> &dialog, bool create) {
    // Identity is the cache entry, not the name text, so two handles without an entry count as
    // equal as well.
    for (int i = 0; i < mIDSets.GetSize(); ++i)
        if (mIDSets[i].mhDlg.GetHandleObjectInfo() == dialog.GetHandleObjectInfo())
            return &mIDSets[i];
    if (!create)
        return nullptr;
    DlgIDSet added;
    added.mhDlg = dialog;
    mIDSets.Add(added);
    // Points into the array, so use it before mIDSets is changed again.
    return &mIDSets[mIDSets.GetSize() - 1];
}

void LanguageLookupMap::UpdateDlg(const Handle<Dlg> &dialog) {
    DlgIDSet *set = FindOrAddSet(dialog, true);
    // Emptied before the dialog is known to be loaded: when it is not, the entry remains with
    // range 0..0 and no further ids. Reset also clears the handle, hence the assignment after it.
    set->Reset();
    set->mhDlg = dialog;
    Dlg *graph = dialog.GetObject();
    if (graph == nullptr)
        return;
    LanguageDB *database = graph->GetLangDB();
    DCArray<TRange<ULong32>> ranges;
    database->GetIDRanges(ranges, false);
    // An entry has room for one range, so those past the first are dropped here: of 100..200 and
    // 500..520 it keeps 100..200, and finding id 510 then depends on mAdditionalIDs.
    if (ranges.GetSize() > 0)
        set->mIDRange = ranges[0];
    database->CollectResourceIDs(set->mAdditionalIDs, true);
}

void LanguageLookupMap::DlgIDSet::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sRange, sAdditional, sDialog;
    // A live object is needed because the container's offset is found through a member pointer,
    // not offsetof.
    const DlgIDSet probe;
    MetaBuilder<DlgIDSet>(pDesc)
        .Member<TRange<ULong32>>(sRange, "mIDRange", offsetof(DlgIDSet, mIDRange))
        .Member<Set<ULong32>>(sAdditional, "mAdditionalIDs", ContainerMeta::OffsetOf(probe, &DlgIDSet::mAdditionalIDs))
        .Member<Handle<Dlg>>(sDialog, "mhDlg", offsetof(DlgIDSet, mhDlg));
}

void LanguageLookupMap::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sSets;
    const LanguageLookupMap probe;
    MetaBuilder<LanguageLookupMap>(pDesc)
        .Extension("llm")
        .Member<DCArray<DlgIDSet>>(sSets, "mIDSets", ContainerMeta::OffsetOf(probe, &LanguageLookupMap::mIDSets));
}
