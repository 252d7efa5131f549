// The visitors of evaluation runs.
#include "Dialog/GraphRuntime/DlgVisitors.h"

#include "Dialog/GraphRuntime/DlgInstance.h"

// Lets visitors observe a run: each visit is counted, then the node or child shown is passed to
// callbacks, tested against criteria or has its properties merged. A finder that wants the run to
// end calls DlgRequestHalt, which flags the node instance and queues a halt ahead of jumps,
// returns and exits. Results build up in the visitor from visit to visit, and nothing here resets
// them.
void DlgRequestHalt(DlgNodeInstance &instance) {
    instance.mbStopRequested = true;
    instance.GetRequests().Insert(DlgRequestQueue::eHalt, DlgRequestQueue::kHaltPriority);
}

// ---- Node callbacks -------------------------------------------------------------------------------

DlgVisitorNodeCallback::~DlgVisitorNodeCallback() {
    // Each callback is unlinked before it is deleted, so the list never points at freed memory.
    // Those flagged as not owned are only unlinked.
    while (FunctionBase *callback = mCallbacks.RemoveHead())
        if (!callback->IsNotOwned())
            delete callback;
}

void DlgVisitorNodeCallback::VisitDlgInstance(DlgInstance &instance) {
    (void)instance;
    ++mVisitCount;
}

void DlgVisitorNodeCallback::VisitNodeInstance(DlgNodeInstance &instance) {
    ++mVisitCount;
    DlgNode *node = instance.GetNode();
    if (node == nullptr)
        return;
    // The callbacks share this one local value and get its address, so they must not keep the
    // pointer after the call.
    DlgNodeAndInstanceID value;
    value.mpNode = node;
    value.mInstanceID = instance.GetID();
    for (FunctionBase *callback = mCallbacks.GetHead(); callback != nullptr;
         callback = LinkedList<FunctionBase, 0>::Next(callback))
        callback->Call(&value);
}

// ---- Criteria finder ------------------------------------------------------------------------------

DlgVisitorNodeFinderCrit::DlgVisitorNodeFinderCrit() = default;

void DlgVisitorNodeFinderCrit::VisitDlgInstance(DlgInstance &instance) {
    (void)instance;
    ++mVisitCount;
}

void DlgVisitorNodeFinderCrit::VisitNodeInstance(DlgNodeInstance &instance) {
    ++mVisitCount;
    DlgNode *node = instance.GetNode();
    if (node == nullptr || !DlgNodeCriteriaTest(mCriteria, node))
        return;
    DlgObjIDAndDlg found;
    found.mID = node->GetID();
    found.mDlg = instance.GetDlgHandle();
    mFoundNodes.Add(found);
    // With the flag off the run goes on and further matches are added. There is no duplicate test,
    // so a node that passes on two visits is recorded twice.
    if (mbStopAtFirstMatch)
        DlgRequestHalt(instance);
}

// ---- Property collector ---------------------------------------------------------------------------

void DlgVisitorPropCollector::VisitDlgInstance(DlgInstance &instance) {
    (void)instance;
    ++mVisitCount;
}

void DlgVisitorPropCollector::Merge(PropertySet &props) {
    Set<Symbol> filterKeys;
    mFilterProps.GetKeys(filterKeys, false);
    // An empty filter means no restriction, so the whole set is imported and the key loop below is
    // skipped.
    if (filterKeys.IsEmpty()) {
        mCollectedProps.ImportKeysFrom(props, false, true, Handle<PropertySet>());
        return;
    }
    // The set's import filter names keys to leave out; here the filter names the keys wanted,
    // so the wanted own keys are copied one by one (their parents' keys are not wanted either).
    Set<Symbol> keys;
    props.GetKeys(keys, false);
    for (const Symbol &key : keys) {
        if (!filterKeys.Contains(key))
            continue;
        PropertySet::KeyInfo *source = props.GetKeyInfo(key, false, false);
        // A key without a value is skipped, so a value collected for it earlier stays.
        if (source == nullptr || source->mValue.IsEmpty())
            continue;
        // The value is copied before the target key is looked up or created, so adding the key
        // cannot disturb the data being written.
        PropertyValue copy(source->mValue);
        if (PropertySet::KeyInfo *target = mCollectedProps.GetKeyInfo(key, true, false))
            target->SetValue(&mCollectedProps, copy.GetData(), copy.GetDescription());
    }
}

void DlgVisitorPropCollector::VisitNodeInstance(DlgNodeInstance &instance) {
    ++mVisitCount;
    DlgNode *node = instance.GetNode();
    // Only the property set of the chosen kind is read, and a node without one still counts as a
    // visit.
    if (PropertySet *props = node != nullptr ? node->mDlgObjectProps.PeekProps(mPropsKind) : nullptr)
        Merge(*props);
}

void DlgVisitorPropCollector::VisitChildInstance(DlgChildInstance &instance) {
    ++mVisitCount;
    DlgChild *child = instance.GetChild();
    if (PropertySet *props = child != nullptr ? child->mDlgObjectProps.PeekProps(mPropsKind) : nullptr)
        Merge(*props);
}
