// Two small resources beside the language databases. The language register ("lanreg") holds only
// a stored counter of unique ids; its name is the preference "Language Register Name". The lookup
// map ("llm", the game's one is "LanguageLookup.llm") tells, for a record id, which graph dialog
// owns the record: per dialog an inclusive id range and a set of further ids. The record search
// asks the map first and searches that dialog's database before walking every database.
//
// Stored forms: a register is its generator's next id; a map is its entries (count, then per
// entry the range's min and max, the further ids ascending, the dialog's name).
//
// Invariants: entries keep the order they were added in; a range with min above max covers no id.
// Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Set.h"
#include "Core/Math/Range.h"
#include "Core/Reflection/TypeName.h"
#include "Core/UID.h"
#include "Resource/ObjCache/Handle.h"

class Dlg;

class LanguageRegister : public UID::Generator {
public:
    static constexpr const char kMetaTypeName[] = "class LanguageRegister";

    LanguageRegister() = default;
    ~LanguageRegister() override = default;

    MetaClassDescription *GetObjectMetaClassDescription() const override;

    // The resource named by the preference "Language Register Name" (parents searched); an empty
    // handle when the preferences cannot be reached.
    static Handle<LanguageRegister> GetRegister();

    // Extension "lanreg"; the one member "Baseclass_UID::Generator".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class LanguageLookupMap {
public:
    static constexpr const char kMetaTypeName[] = "class LanguageLookupMap";
    static constexpr const char kLookupMapName[] = "LanguageLookup.llm";

    struct DlgIDSet {
        static constexpr const char kMetaTypeName[] = "struct LanguageLookupMap::DlgIDSet";

        TRange<ULong32> mIDRange;
        Set<ULong32> mAdditionalIDs;
        Handle<Dlg> mhDlg;

        // Range 0..0, no further ids, an empty handle.
        void Reset();

        // Members "mIDRange", "mAdditionalIDs", "mhDlg".
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    DCArray<DlgIDSet> mIDSets;

    // The handle of "LanguageLookup.llm" (its entry is remembered while it holds the loaded map
    // and the cache files nothing anew).
    static Handle<LanguageLookupMap> GetLookupMap();
    // Forgets the remembered entry (at shutdown).
    static void ReleaseLookupMap();

    // The first entry in order whose range covers the id and whose dialog is ready; else the
    // first whose further ids hold it and whose dialog is ready; else the last candidate tried
    // (not ready), or the empty handle.
    Handle<Dlg> FindDlg(uint32_t id) const;
    // The entry of that dialog (same cache entry); with create, a new one appended when none.
    DlgIDSet *FindOrAddSet(const Handle<Dlg> &dialog, bool create);
    // Rebuilds the dialog's entry from its loaded database.
    void UpdateDlg(const Handle<Dlg> &dialog);

    // Extension "llm"; the one member "mIDSets".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
