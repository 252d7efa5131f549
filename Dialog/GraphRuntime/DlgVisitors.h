// The visitors that watch evaluation runs: the node callback visitor (tells callers of every node
// shown), the criteria node finder (records the nodes that pass a DlgNodeCriteria, and may halt
// the run at the first), the property collector (gathers the object properties of one kind of
// the nodes and children shown, through an optional key filter) and the exchange finder (halts
// at the first exchange node). Each counts the dialog, node and child instances it is shown.
//
// A finder that halts sets the node instance's stop request and posts a halt (kind 4, priority
// 2000) on the run's queue; the evaluation that owns the run restores the queue afterwards.
// Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Function.h"
#include "Dialog/GraphRuntime/DlgNodeInstance.h"

// Sets the instance's stop request and posts a halt on its run's queue.
void DlgRequestHalt(DlgNodeInstance &instance);

// The node and dialog instance a node callback is given.
struct DlgNodeAndInstanceID {
    static constexpr const char kMetaTypeName[] = "class DlgNodeAndInstanceID";
    DlgNode *mpNode = nullptr;
    int32_t mInstanceID = -1;
};

class DlgVisitorNodeCallback : public DlgContextVisitor {
public:
    ~DlgVisitorNodeCallback() override;
    void VisitDlgInstance(DlgInstance &instance) override;
    void VisitNodeInstance(DlgNodeInstance &instance) override;
    // Takes ownership unless the callback is flagged as not owned by its list.
    void AddCallback(FunctionBase *callback) { mCallbacks.AddTail(callback); }

    LinkedList<FunctionBase, 0> mCallbacks;
};

class DlgVisitorNodeFinderCrit : public DlgContextVisitor {
public:
    DlgVisitorNodeFinderCrit();
    void VisitDlgInstance(DlgInstance &instance) override;
    void VisitNodeInstance(DlgNodeInstance &instance) override;

    DlgNodeCriteria mCriteria;
    DCArray<DlgObjIDAndDlg> mFoundNodes;
    bool mbStopAtFirstMatch = true;
};

class DlgVisitorPropCollector : public DlgContextVisitor {
public:
    void VisitDlgInstance(DlgInstance &instance) override;
    void VisitNodeInstance(DlgNodeInstance &instance) override;
    void VisitChildInstance(DlgChildInstance &instance) override;
    // Imports the set's own keys and carries its parents; when the filter holds a key, only keys
    // the filter also holds are taken. A key already collected takes the later visit's value.
    void Merge(PropertySet &props);

    PropertySet mCollectedProps;
    PropertySet mFilterProps;
    int32_t mPropsKind = DlgObjectProps::eUserProps;
};

// Halts the run at the first node of the kind (an exchange node in the runtime's use); a later
// find replaces the earlier.
template <class Kind> class DlgVisitorNodeFinder : public DlgContextVisitor {
public:
    void VisitDlgInstance(DlgInstance &instance) override {
        (void)instance;
        ++mVisitCount;
    }
    void VisitNodeInstance(DlgNodeInstance &instance) override {
        ++mVisitCount;
        auto *node = dynamic_cast<Kind *>(instance.GetNode());
        if (node == nullptr)
            return;
        mpFound = node;
        mhFoundDlg = instance.GetDlgHandle();
        DlgRequestHalt(instance);
    }

    Kind *mpFound = nullptr;
    Handle<Dlg> mhFoundDlg;
};

