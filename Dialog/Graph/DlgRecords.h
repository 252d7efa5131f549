// The small records that dialog nodes and their runtime instances keep, with their containers:
// one entry of an exchange node (DlgNodeExchange::Entry, declared with its node), the saved state of one element of a
// running sequence node and of a parallel node (the ElemInstanceData records). The node and
// instance classes that own them come with the node kinds and the runtime; here they carry only
// these records, so that the records' descriptions and stored forms exist for the data already.
// Invariants: a new entry has id 0 and type 0 (no value); a new element record names the null id
// and has 0 uses left.
#pragma once

#include <cstdint>

#include "Core/Reflection/MetaClassDescription.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgObjID.h"

// The saved state of one element of a running sequence node (the sequence node instance names it
// DlgNodeInstanceSequence::ElemInstanceData).
struct DlgSequenceElemInstanceData {
    static constexpr const char kMetaTypeName[] = "struct DlgNodeInstanceSequence::ElemInstanceData";

    DlgObjID mElemID;
    int32_t miCurNumUsesRemaining = 0;

    // Members "mElemID" (DlgObjID), "miCurNumUsesRemaining" (int).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

// One element of a running parallel node (DlgNodeInstanceParallel::ElemInstanceData).
struct DlgParallelElemInstanceData {
    static constexpr const char kMetaTypeName[] = "struct DlgNodeInstanceParallel::ElemInstanceData";

    DlgObjID mElemID;

    // Member "mElemID" (DlgObjID).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
