// The graph dialog resource so far: its language databases and the dialog list.
#include "Dialog/Graph/Dlg.h"

#include "Core/Reflection/MetaBuilder.h"

// The dialog has no virtual table and no virtual base; offsetof gives its fields' real offsets.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

LinkedList<Dlg, 0> &Dlg::GetDialogList() {
    static LinkedList<Dlg, 0> *sList = new LinkedList<Dlg, 0>();
    return *sList;
}

Dlg::Dlg() { GetDialogList().AddTail(this); }

Dlg::Dlg(const Dlg &other)
    : ListNode<Dlg, 0>(), mName(other.mName), mLangDB(other.mLangDB), mProjectID(other.mProjectID),
      mFlags(other.mFlags), mhLangDB(other.mhLangDB) {
    GetDialogList().AddTail(this);
}

Dlg &Dlg::operator=(const Dlg &other) {
    if (this == &other)
        return *this;
    mName = other.mName;
    mLangDB = other.mLangDB;
    mProjectID = other.mProjectID;
    mFlags = other.mFlags;
    mhLangDB = other.mhLangDB;
    return *this;
}

Dlg::~Dlg() { GetDialogList().Remove(this); }

LanguageDB *Dlg::GetLangDB() {
    if (mFlags.Test(kExternalLanguageDB) && !mhLangDB.IsNull()) {
        if (LanguageDB *external = mhLangDB.GetObject())
            return external;
    }
    return &mLangDB;
}

Ptr<Dlg> Dlg::FindByLanguageDB(const LanguageDB *database) {
    if (database == nullptr)
        return nullptr;
    LinkedList<Dlg, 0> &list = GetDialogList();
    for (Dlg *dialog = list.GetHead(); dialog != nullptr; dialog = LinkedList<Dlg, 0>::Next(dialog))
        if (dialog->GetLangDB() == database)
            return dialog;
    return nullptr;
}

void Dlg::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sLangDB, sProjectID, sFlags;
    MetaBuilder<Dlg>(pDesc)
        .Extension("dlog")
        .ClassFlags(eMetaClassFlag8)
        .Member<String>(sName, "mName", offsetof(Dlg, mName), eMetaMemberEditorOnly)
        .Member<LanguageDB>(sLangDB, "mLangDB", offsetof(Dlg, mLangDB), eMetaMemberEditorOnly)
        .Member<ULong32>(sProjectID, "mProjectID", offsetof(Dlg, mProjectID), eMetaMemberEditorOnly)
        .Member<Flags>(sFlags, "mFlags", offsetof(Dlg, mFlags), eMetaMemberEditorOnly);
}
