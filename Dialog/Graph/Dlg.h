// Dlg: the graph dialog resource ("dlog"). What exists so far is what the language lines need of
// it: the embedded language database `mLangDB` (constructed and destroyed with the dialog, so it
// joins the list of loaded databases at once), the external per-language database a dialog with
// flag bit 0x4 uses instead, the engine-wide list of dialogs in construction order, and the two
// lookups between a dialog and its database. The dialog's folders, nodes and its full stored form
// come with the graph dialogs themselves.
// Invariants: every live Dlg is in the dialog list; GetLangDB never answers null. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/TypeName.h"
#include "Core/String.h"
#include "Language/LanguageDB.h"
#include "Resource/ObjCache/Handle.h"

class Dlg : public ListNode<Dlg, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class Dlg";
    // mFlags bit: the dialog's lines come from an external per-language database.
    static constexpr uint32_t kExternalLanguageDB = 0x4;

    String mName;
    LanguageDB mLangDB;
    ULong32 mProjectID;
    Flags mFlags;
    // The external database (named by LanguageDB::BuildDatabaseFileName); not stored.
    Handle<LanguageDB> mhLangDB;

    // Joins the dialog list at its end.
    Dlg();
    // Copies name, database, project and flags; the copy joins the list as a new dialog.
    Dlg(const Dlg &other);
    Dlg &operator=(const Dlg &other);
    ~Dlg();

    static LinkedList<Dlg, 0> &GetDialogList();

    // The external database when bit 0x4 is set and it is loaded or loads; else &mLangDB.
    LanguageDB *GetLangDB();
    // The first dialog of the list whose GetLangDB is that database; null when none.
    static Ptr<Dlg> FindByLanguageDB(const LanguageDB *database);

    // Extension "dlog"; class flag 8; members "mName", "mLangDB", "mProjectID", "mFlags" in their
    // stored order so far.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
