// The dialog instance: its step, requests, jumps, pending nodes and finish callbacks.
#include "Dialog/GraphRuntime/DlgInstance.h"
#include "Dialog/GraphRuntime/DlgExecutor.h"
#include "Core/Console.h"

namespace {
const Symbol &DlgJumpNodeIDKey() {
    static const Symbol sKey("jump to node id");
    return sKey;
}
const Symbol &DlgJumpNodeDlgKey() {
    static const Symbol sKey("jump to node dlg");
    return sKey;
}
const Symbol &DlgJumpPendingKey() {
    static const Symbol sKey("pending nodes post jump");
    return sKey;
}
} // namespace


DlgInstance::DlgInstance(DlgContext &parent, const Handle<Dlg> &dlgOverride, const DlgObjID &startNode)
    : DlgContext(parent, dlgOverride) {
    if (Dlg *dlg = GetDlg())
        mpStartNode = dlg->FindNode(startNode);
}

DlgInstance::~DlgInstance() {
    mpCurrentNodeInstance = nullptr;
    // Finish callbacks are dropped without being called.
    mFinishCallbacks.DeleteAll();
}

void DlgInstance::AcceptVisitor(DlgContextVisitor &visitor) {
    Ptr<DlgInstance> hold(this);
    visitor.VisitDlgInstance(*this);
}

Ptr<DlgNodeInstance> DlgInstance::MakeNodeInstance(DlgNode *node, const Handle<Dlg> &dlg) {
    if (node == nullptr)
        return nullptr;
    const int32_t budget = DecrementNodeBudget();
    if (budget != kDlgNotSet && budget < 0)
        return nullptr;
    return CreateDlgNodeInstance(node, *this, dlg);
}

void DlgInstance::Start() {
    if (DlgNode *start = mpStartNode.get())
        mpCurrentNodeInstance = MakeNodeInstance(start, Handle<Dlg>());
    mpStartNode.reset();
    if (mpCurrentNodeInstance.get() == nullptr)
        ContinueWithPending();
}

int32_t DlgInstance::Process() {
    // Scripts run below may release the last other holder of this instance.
    Ptr<DlgInstance> hold(this);
    ApplyVisitorsOnce();
    // Nodes linked in a loop that never waits would keep this call going for ever (in play and
    // in a look-ahead alike). A chain may pass each node as often in one call as a frame may take
    // requests; past that the run is ended as a request loop is.
    const Dlg *loaded = GetDlgHandle().GetObject();
    const int64_t nodeCount = loaded != nullptr ? static_cast<int64_t>(loaded->mNodeIDMap.size()) : 0;
    const int64_t maxPasses = (nodeCount + 1) * DlgExecutor::kMaxStepsPerFrame;
    int64_t passes = 0;
    while (mpCurrentNodeInstance.get() != nullptr) {
        if (++passes > maxPasses) {
            TerminateForLooping();
            return eFinished;
        }
        Ptr<DlgNodeInstance> node = mpCurrentNodeInstance;
        bool moveOn = false;
        if (node->GetState() == eNodeStateNew && !node->IsNodeVisible(*this)) {
            moveOn = true;
        } else {
            if (node->GetState() == eNodeStateNew)
                node->NotifyNodeBegin();
            const int32_t answer = node->Execute();
            if (mpCurrentNodeInstance.get() != node.get())
                continue; // a script replaced or dropped the node meanwhile
            if (answer == eNodeStateRunning) {
                mState = eWaiting;
                return eWaiting;
            }
            if (answer == eNodeStateComplete) {
                node->NotifyNodeEnd();
                if (mpCurrentNodeInstance.get() != node.get())
                    continue;
                moveOn = true;
            } else if (answer == eNodeStateStopped) {
                mpCurrentNodeInstance = nullptr;
                break;
            }
        }
        if (!moveOn)
            continue;
        if (mbStopAfterNodeCompletes) {
            GetRequests().Insert(DlgRequestQueue::eExit, DlgRequestQueue::kExitPriority);
            mbStopAfterNodeCompletes = false;
            mState = eStopping;
            mpCurrentNodeInstance = nullptr;
            return eStopping;
        }
        Advance();
    }
    mState = eFinished;
    CallFinishCallbacks();
    return eFinished;
}

void DlgInstance::Advance() {
    Ptr<DlgNodeInstance> current = mpCurrentNodeInstance;
    WeakPtr<DlgNode> node = current->mNode;
    Handle<Dlg> dlgHandle = current->GetDlgHandle();
    if (GetMode() == eDlgModePlay)
        current->MarkDiedOff(node.get(), *this);
    mpCurrentNodeInstance = nullptr;
    current = nullptr;
    const DlgRequestQueue *requests = PeekRequests();
    const bool halted = requests != nullptr && requests->Head() != nullptr &&
                        requests->Head()->mKind == DlgRequestQueue::eHalt;
    if (halted)
        return;
    Dlg *dlg = dlgHandle.GetObject();
    DlgNode *at = node.get();
    // Invisible nodes are passed over; a chain whose links loop through invisible nodes ends
    // after as many steps as the Dlg has nodes.
    int32_t steps = dlg != nullptr ? static_cast<int32_t>(dlg->mNodeIDMap.size()) : 0;
    while (at != nullptr && dlg != nullptr && steps-- > 0) {
        DlgNode *next = dlg->FindNode(at->mNext.mDlgObjID);
        if (next == nullptr)
            break;
        Ptr<DlgNodeInstance> candidate = MakeNodeInstance(next, dlgHandle);
        if (candidate.get() == nullptr)
            break;
        if (candidate->IsNodeVisible(*this)) {
            mpCurrentNodeInstance = candidate;
            break;
        }
        at = next;
    }
    if (mpCurrentNodeInstance.get() == nullptr)
        ContinueWithPending();
}

void DlgInstance::ContinueWithPending() {
    mpCurrentNodeInstance = nullptr;
    if (mPendingNodes.empty())
        return;
    const DlgObjIDAndDlg front = mPendingNodes.front();
    mPendingNodes.pop_front();
    Dlg *dlg = front.mDlg.GetObject();
    DlgNode *node = dlg != nullptr ? dlg->FindNode(front.mID) : nullptr;
    mpCurrentNodeInstance = MakeNodeInstance(node, front.mDlg);
}

bool DlgInstance::ProcessRequests(uint32_t mask) {
    DlgRequestQueue *requests = PeekRequests();
    if (requests == nullptr || requests->IsEmpty())
        return false;
    DlgRequestQueue::Entry *head = requests->Head();
    switch (head->mKind) {
    case DlgRequestQueue::eExit:
    case DlgRequestQueue::eReturn: {
        const uint32_t bit = head->mKind == DlgRequestQueue::eExit ? eTakeExits : eTakeReturns;
        if ((mask & bit) == 0)
            return false;
        requests->Pop();
        // The node is dropped without a replacement: the next step finishes the dialog, even
        // with pending nodes left.
        mpCurrentNodeInstance = nullptr;
        return true;
    }
    case DlgRequestQueue::eJump: {
        if ((mask & eTakeJumps) == 0)
            return false;
        DlgObjID target;
        Handle<Dlg> dlg;
        DCArray<DlgObjIDAndDlg> pending;
        head->mPayload.GetKeyValue<DlgObjID>(DlgJumpNodeIDKey(), target, 1);
        head->mPayload.GetKeyValue<Handle<Dlg>>(DlgJumpNodeDlgKey(), dlg, 1);
        const bool hasPending = head->mPayload.GetKeyValue<DCArray<DlgObjIDAndDlg>>(DlgJumpPendingKey(), pending, 1);
        requests->Pop();
        JumpTo(dlg, target, hasPending ? &pending : nullptr);
        return true;
    }
    default:
        // Other kinds are never taken here (a halt holds the dialog where it is).
        return false;
    }
}

void DlgInstance::JumpTo(const Handle<Dlg> &dlgHandle, const DlgObjID &target, const DCArray<DlgObjIDAndDlg> *pending) {
    if (Ptr<DlgNodeInstance> current = mpCurrentNodeInstance; current.get() != nullptr) {
        current->Stop();
        mpCurrentNodeInstance = nullptr;
    }
    Handle<Dlg> where = dlgHandle.IsNull() ? GetDlgHandle() : dlgHandle;
    Dlg *dlg = where.GetObject();
    if (DlgNode *node = dlg != nullptr ? dlg->FindNode(target) : nullptr)
        mpCurrentNodeInstance = MakeNodeInstance(node, where);
    mPendingNodes.clear();
    if (pending != nullptr)
        for (int32_t i = 0; i < pending->GetSize(); ++i)
            mPendingNodes.push_back((*pending)[i]);
}

DlgInstance *DlgInstance::GetInnermostInstance() {
    DlgInstance *instance = this;
    // Bounded: nesting deeper than this is no dialog anyone authored.
    for (int32_t depth = 0; depth < 256; ++depth) {
        DlgNodeInstance *node = instance->mpCurrentNodeInstance.get();
        DlgInstance *sub = node != nullptr ? node->GetSubInstance() : nullptr;
        if (sub == nullptr)
            break;
        instance = sub;
    }
    return instance;
}

void DlgInstance::TerminateForLooping() {
    ConsoleOut(0) << "Warning, dialog instance " << GetID()
                  << " appears to be in an infinite loop w/o a node that relinquishes control.  "
                     "Terminating.\n";
    StopCurrentNode();
    mpCurrentNodeInstance = nullptr;
    mState = eFinished;
    // Its waiters are woken: nothing else would ever wake them.
    CallFinishCallbacks();
}

void DlgInstance::StopCurrentNode() {
    Ptr<DlgNodeInstance> current = mpCurrentNodeInstance;
    if (current.get() == nullptr)
        return;
    current->Stop();
    if (mpCurrentNodeInstance.get() == current.get())
        mpCurrentNodeInstance = nullptr;
}

void DlgInstance::FireCallbacks() {
    // The callbacks are taken out of the list first: a woken thread takes its own listener out of
    // this list, and a callback may start or stop dialogs.
    LinkedList<FunctionBase, 0> taken;
    while (FunctionBase *callback = mFinishCallbacks.RemoveHead())
        taken.AddTail(callback);
    int32_t id = GetID();
    Ptr<DlgInstance> hold(this);
    for (FunctionBase *callback = taken.GetHead(); callback != nullptr;
         callback = LinkedList<FunctionBase, 0>::Next(callback))
        callback->Call(&id);
    taken.DeleteAll();
}

void DlgInstance::CallFinishCallbacks() {
    if (mbFinishCallbacksRun)
        return;
    mbFinishCallbacksRun = true;
    FireCallbacks();
}

void DlgInstance::CallLateFinishCallbacks() {
    if (mbFinishCallbacksRun && !mFinishCallbacks.IsEmpty())
        FireCallbacks();
}
