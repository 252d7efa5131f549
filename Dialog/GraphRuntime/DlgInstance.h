// One running graph dialog: a position in a Dlg that advances node by node. It holds one current
// node instance; when that node is done it moves along the node's next link, or to the front of
// the pending nodes a jump left; it takes jump and exit requests from its run's queue; and it
// tells its finish callbacks (script threads waiting for it, among others) when it is finished.
//
// Finish callbacks fire once per instance: when it finishes, when a stop asks for it, or when it
// is terminated for looping. Callbacks added after that fire when the instance leaves its
// executor, so a wait on a dialog that already ended still returns. Main thread only.
#pragma once

#include <cstdint>
#include <deque>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Function.h"
#include "Core/Containers/ObjOwner.h"
#include "Dialog/GraphRuntime/DlgNodeInstance.h"

class DlgInstance : public DlgContext, public ObjOwner {
public:
    enum State : int32_t { eFinished = 1, eWaiting = 2, eCreated = 3, eStopping = 4 };
    // Request mask bits (computed by the executor).
    enum : uint32_t { eTakeJumps = 0x1, eTakeExits = 0x2, eTakeReturns = 0x4 };

    DlgInstance(DlgContext &parent, const Handle<Dlg> &dlgOverride, const DlgObjID &startNode);
    ~DlgInstance() override;

    void AcceptVisitor(DlgContextVisitor &visitor) override;

    // Creates the start node's instance when the budget allows.
    void Start();
    // One step: 1 finished, 2 waiting, 4 stopping.
    int32_t Process();
    // Carries out the head request when the mask allows its kind; true when one was taken.
    bool ProcessRequests(uint32_t mask);
    void JumpTo(const Handle<Dlg> &dlg, const DlgObjID &node, const DCArray<DlgObjIDAndDlg> *pending);
    // The innermost running dialog below this one (this one when no node runs a nested dialog).
    DlgInstance *GetInnermostInstance();
    void StopCurrentNode();
    // Ends a run that loops without a node that waits: says so on the console, stops the current
    // node, marks the run finished and calls its finish callbacks.
    void TerminateForLooping();
    void SetStopAfterNodeCompletes() { mbStopAfterNodeCompletes = true; }

    // Calls the finish callbacks with the id, once per instance (see the header comment).
    void CallFinishCallbacks();
    // Fires the callbacks added after the finish callbacks ran (the instance is leaving).
    void CallLateFinishCallbacks();
    bool HaveFinishCallbacksRun() const { return mbFinishCallbacksRun; }

    int32_t GetState() const { return mState; }
    DlgNodeInstance *GetCurrentNodeInstance() const { return mpCurrentNodeInstance.get(); }
    const std::deque<DlgObjIDAndDlg> &GetPendingNodes() const { return mPendingNodes; }

    Ptr<DlgNodeInstance> mpCurrentNodeInstance;
    WeakPtr<DlgNode> mpStartNode;
    std::deque<DlgObjIDAndDlg> mPendingNodes;
    bool mbStopAfterNodeCompletes = false;
    int32_t mState = eCreated;
    LinkedList<FunctionBase, 0> mFinishCallbacks;

private:
    // Makes the node's instance in the given Dlg when the node budget allows.
    Ptr<DlgNodeInstance> MakeNodeInstance(DlgNode *node, const Handle<Dlg> &dlg);
    void Advance();
    void ContinueWithPending();
    void FireCallbacks();

    bool mbFinishCallbacksRun = false;
};

inline void PtrModifyRefCount(DlgInstance *instance, int delta) {
    PtrModifyRefCount(static_cast<DlgContext *>(instance), delta);
}
