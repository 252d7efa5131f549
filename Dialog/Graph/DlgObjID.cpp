// Dialog object ids, their owner base and the task owner.
#include "Dialog/Graph/DlgObjID.h"

#include <chrono>
#include <cstdio>

#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/SerializedVersionInfo.h"

// Gives dialog objects their ids and registers the reflection data of the id, its owner base and
// the task owner. An id is a single symbol, built afresh from the process start stamp and a
// running counter. When the id walk reaches an owner, its handler replaces the id first and then
// runs the default walk with the same arguments. The handler below ignores its arguments and
// reports success, which lets a class answer an operation without doing any work.
int DlgMetaOperationSucceed(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

namespace {


} // namespace

const Symbol &DlgObjID::NullSymbol() {
    static const Symbol sNull("_*_**_TheEnd_**_*_");
    return sNull;
}

// One shared default-constructed id, built on the first call; callers get a reference to it, not a
// copy.
const DlgObjID &DlgObjID::Null() {
    static const DlgObjID sNull;
    return sNull;
}

void DlgObjID::New() {
    // A counter makes the text unique within the process; the start time of the process keeps two
    // runs that edit the same dialog from handing out the same ids.
    static const long long sStart = static_cast<long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    static unsigned long long sCounter = 0;
    char text[80];
    // The counter is raised before it is printed, so the first id ends in ":1" and the next in
    // ":2". The longest text is 7 + 16 + 1 + 20 characters plus the terminator, 45 bytes, so the
    // buffer never truncates an id.
    std::snprintf(text, sizeof text, "dlgobj:%llx:%llu", static_cast<unsigned long long>(sStart), ++sCounter);
    mID = Symbol(text);
}

void DlgObjID::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sID;
    MetaBuilder<DlgObjID>(pDesc).Member<Symbol>(sID, "mID", offsetof(DlgObjID, mID));
}

// --- DlgObjIDOwner -----------------------------------------------------------------------------

MetaClassDescription *DlgObjIDOwner::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DlgObjIDOwner>();
}

int DlgObjIDOwner::MetaOperation_DlgObjIDWalk(void *pObj, MetaClassDescription *pDesc,
                                              MetaMemberDescription *pContext, void *pUserData) {
    // The cast from void* adjusts nothing, so pObj must address the DlgObjIDOwner part itself, not
    // the start of a larger object. Null skips only the renewal; the default walk still runs.
    if (pObj != nullptr)
        static_cast<DlgObjIDOwner *>(pObj)->mDlgObjID.New();
    return MetaOperation_DlgObjIDWalkDefault(pObj, pDesc, pContext, pUserData);
}

void DlgObjIDOwner::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sID;
    // The member offset is measured on this real object, where DlgObjID uses offsetof.
    const DlgObjIDOwner probe;
    MetaBuilder<DlgObjIDOwner>(pDesc)
        .Operation<eMetaOpDlgObjIDWalk>(&MetaOperation_DlgObjIDWalk)
        .Member<DlgObjID>(sID, "mDlgObjID", DlgFieldOffset<DlgObjIDOwner>(probe, &DlgObjIDOwner::mDlgObjID),
                          eMetaMemberEditorOnly);
}

// --- TaskOwner ---------------------------------------------------------------------------------

MetaClassDescription *TaskOwner::GetObjectMetaClassDescription() const { return GetMetaClassDescription<TaskOwner>(); }

void TaskOwner::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sTask;
    const TaskOwner probe;
    // Serialization is bound explicitly to the default handler, while marker 4 only reports
    // success.
    MetaBuilder<TaskOwner>(pDesc)
        .Operation<eMetaOpMarker4>(&DlgMetaOperationSucceed)
        .Operation<eMetaOpSerialize>(&MetaOperation_SerializeDefault)
        .Member<ULong32>(sTask, "mTaskID", DlgFieldOffset<TaskOwner>(probe, &TaskOwner::mTaskID),
                          eMetaMemberEditorOnly);
}
