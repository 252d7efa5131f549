// The language register and the lookup map (LanguageLookupMap.h).
#include "Language/LanguageLookupMap.h"

#include "Core/Reflection/MetaBuilder.h"
#include "Dialog/Graph/Dlg.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageDB.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// --- LanguageRegister ---------------------------------------------------------------------------

MetaClassDescription *LanguageRegister::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<LanguageRegister>();
}

Handle<LanguageRegister> LanguageRegister::GetRegister() {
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
    mIDRange = TRange<ULong32>();
    mAdditionalIDs.Clear();
    mhDlg.Clear();
}

Handle<LanguageLookupMap> LanguageLookupMap::GetLookupMap() {
    return Handle<LanguageLookupMap>(String(kLookupMapName));
}

Handle<Dlg> LanguageLookupMap::FindDlg(uint32_t id) const {
    Handle<Dlg> candidate;
    for (int i = 0; i < mIDSets.GetSize(); ++i) {
        const DlgIDSet &set = mIDSets[i];
        if (uint32_t(set.mIDRange.min) <= id && id <= uint32_t(set.mIDRange.max)) {
            candidate = set.mhDlg;
            if (!candidate.IsNull() && candidate.IsReady())
                return candidate;
        }
    }
    for (int i = 0; i < mIDSets.GetSize(); ++i) {
        const DlgIDSet &set = mIDSets[i];
        if (set.mAdditionalIDs.Contains(ULong32(id))) {
            candidate = set.mhDlg;
            if (!candidate.IsNull() && candidate.IsReady())
                return candidate;
        }
    }
    return candidate;
}

LanguageLookupMap::DlgIDSet *LanguageLookupMap::FindOrAddSet(const Handle<Dlg> &dialog, bool create) {
    for (int i = 0; i < mIDSets.GetSize(); ++i)
        if (mIDSets[i].mhDlg.GetHandleObjectInfo() == dialog.GetHandleObjectInfo())
            return &mIDSets[i];
    if (!create)
        return nullptr;
    DlgIDSet added;
    added.mhDlg = dialog;
    mIDSets.Add(added);
    return &mIDSets[mIDSets.GetSize() - 1];
}

void LanguageLookupMap::UpdateDlg(const Handle<Dlg> &dialog) {
    DlgIDSet *set = FindOrAddSet(dialog, true);
    set->Reset();
    set->mhDlg = dialog;
    Dlg *graph = dialog.GetObject();
    if (graph == nullptr)
        return;
    LanguageDB *database = graph->GetLangDB();
    DCArray<TRange<ULong32>> ranges;
    database->GetIDRanges(ranges, false);
    if (ranges.GetSize() > 0)
        set->mIDRange = ranges[0];
    database->CollectResourceIDs(set->mAdditionalIDs, true);
}

void LanguageLookupMap::DlgIDSet::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sRange, sAdditional, sDialog;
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
