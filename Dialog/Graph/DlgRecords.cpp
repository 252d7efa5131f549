// Descriptions of the exchange entry and the element records of sequence and parallel instances.
#include "Dialog/Graph/DlgRecords.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"
#include "Dialog/Graph/Dlg.h"

// Describes the exchange entry and the element records to the reflection system. Each function
// passes its class description to a MetaBuilder and chains on the members by name, type and
// offset. The member and enum descriptions are function-local statics, so their storage outlasts
// the call and is the same on every call. The enum values are chained after mType, the member
// flagged eMetaMemberEnum.
void DlgNodeExchange::Entry::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sID, sType;
    static MetaEnumDescription sNote, sLine;
    MetaBuilder<Entry>(pDesc)
        .Member<int32_t>(sID, "mID", offsetof(Entry, mID))
        .Member<int32_t>(sType, "mType", offsetof(Entry, mType), eMetaMemberEnum)
        .EnumValue(sNote, "eNote", eNote)
        .EnumValue(sLine, "eLine", eLine);
}

// An id paired with the Dlg it is looked up in; choice selection queues arrays of these as the
// steps pending after a jump.
void DlgObjIDAndDlg::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sID, sDlg;
    MetaBuilder<DlgObjIDAndDlg>(pDesc)
        .Member<DlgObjID>(sID, "mID", offsetof(DlgObjIDAndDlg, mID))
        .Member<Handle<Dlg>>(sDlg, "mDlg", offsetof(DlgObjIDAndDlg, mDlg));
}

void DlgSequenceElemInstanceData::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sID, sUses;
    MetaBuilder<DlgSequenceElemInstanceData>(pDesc)
        .Member<DlgObjID>(sID, "mElemID", offsetof(DlgSequenceElemInstanceData, mElemID))
        .Member<int32_t>(sUses, "miCurNumUsesRemaining",
                         offsetof(DlgSequenceElemInstanceData, miCurNumUsesRemaining));
}

void DlgParallelElemInstanceData::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sID;
    MetaBuilder<DlgParallelElemInstanceData>(pDesc).Member<DlgObjID>(sID, "mElemID",
                                                     offsetof(DlgParallelElemInstanceData, mElemID));
}
