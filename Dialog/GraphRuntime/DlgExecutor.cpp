// The dialog executor and the organizer of nested runs.
#include "Dialog/GraphRuntime/DlgExecutor.h"

#include <algorithm>

#include "Core/Console.h"

DlgExecutor::~DlgExecutor() { RemoveAllNow(); }

uint32_t DlgExecutor::GetRequestMask() const {
    const uint32_t f = mModeFlags;
    uint32_t mask = 0;
    if ((f & (eTopLevel | eEvaluating)) != 0)
        mask |= DlgInstance::eTakeJumps;
    if ((f & (eTopLevel | eNested)) != 0)
        mask |= DlgInstance::eTakeExits;
    if ((f & eEvaluating) != 0 && (f & eTopLevel) == 0)
        mask |= DlgInstance::eTakeReturns;
    return mask;
}

void DlgExecutor::Insert(const Ptr<DlgInstance> &instance) {
    auto at = std::lower_bound(mInstances.begin(), mInstances.end(), instance,
                               [](const Ptr<DlgInstance> &a, const Ptr<DlgInstance> &b) { return a.get() < b.get(); });
    mInstances.insert(at, instance);
}

int32_t DlgExecutor::RunDlg(const Ptr<DlgContext> &context, const DlgObjID &startNode, bool runNow) {
    if (context.get() == nullptr || context->GetID() == UID::kInvalidID)
        return UID::kInvalidID;
    Dlg *dlg = context->GetDlg();
    if (dlg == nullptr || dlg->FindNode(startNode) == nullptr)
        return UID::kInvalidID;
    Ptr<DlgInstance> instance(new DlgInstance(*context, Handle<Dlg>(), startNode));
    instance->Start();
    Insert(instance);
    OnDlgInstanceBegin(instance);
    if (runNow) {
        const uint32_t mask = GetRequestMask();
        instance->Process();
        instance->ProcessRequests(mask);
    }
    return context->GetID();
}

int32_t DlgExecutor::RunDlgFromChild(const Ptr<DlgContext> &context, const DlgObjID &nodeID, const DlgObjID &childID,
                                     bool runNow) {
    if (context.get() == nullptr)
        return UID::kInvalidID;
    Dlg *dlg = context->GetDlg();
    DlgNode *node = dlg != nullptr ? dlg->FindNode(nodeID) : nullptr;
    DlgChild *child = node != nullptr ? node->FindChild(childID) : nullptr;
    if (child == nullptr)
        return UID::kInvalidID;
    Ptr<DlgChildInstance> childInstance(new DlgChildInstance(*context, Handle<Dlg>(), node, childID));
    childInstance->Init();
    childInstance->ApplyVisitorsOnce();
    if (context->GetMode() == eDlgModePlay)
        childInstance->MarkDiedOff(child, *context);
    return RunDlg(context, child->GetLinkID(), runNow);
}

Ptr<DlgInstance> DlgExecutor::FindDlgInstance(int32_t id) const {
    if (id == UID::kInvalidID)
        return nullptr;
    for (const Ptr<DlgInstance> &instance : mInstances)
        if (instance->GetID() == id)
            return instance;
    return nullptr;
}

void DlgExecutor::StopDlg(int32_t id, bool immediately, bool notify) {
    if (Ptr<DlgInstance> instance = FindDlgInstance(id); instance.get() != nullptr) {
        instance->StopCurrentNode();
        if (notify)
            instance->CallFinishCallbacks();
    }
    if (immediately)
        RemoveNow(id);
    else
        mPendingStops.push_back(id);
}

void DlgExecutor::StopAll() {
    std::vector<int32_t> ids;
    ids.reserve(mInstances.size());
    for (const Ptr<DlgInstance> &instance : mInstances)
        ids.push_back(instance->GetID());
    for (int32_t id : ids)
        StopDlg(id, true, false);
}

void DlgExecutor::RemoveNow(int32_t id) {
    Ptr<DlgInstance> instance = FindDlgInstance(id);
    if (instance.get() == nullptr)
        return;
    OnDlgInstanceEnd(instance);
    // The end handling may have removed it already (a callback stopped it).
    auto at = std::find_if(mInstances.begin(), mInstances.end(),
                           [&](const Ptr<DlgInstance> &held) { return held.get() == instance.get(); });
    if (at != mInstances.end())
        mInstances.erase(at);
    // Waiters that came after the instance finished are woken as it leaves.
    instance->CallLateFinishCallbacks();
}

void DlgExecutor::RemoveAllNow() {
    std::vector<int32_t> ids;
    for (const Ptr<DlgInstance> &instance : mInstances)
        ids.push_back(instance->GetID());
    for (int32_t id : ids)
        RemoveNow(id);
    // Instances of a run without an id (none are started so) would stay: drop what is left.
    mInstances.clear();
}

void DlgExecutor::PauseDlg(int32_t id) {
    Ptr<DlgInstance> instance = FindDlgInstance(id);
    if (instance.get() == nullptr)
        return;
    instance->SetPaused(true);
    DlgInstance *innermost = instance->GetInnermostInstance();
    if (Ptr<DlgNodeInstance> node = innermost->mpCurrentNodeInstance; node.get() != nullptr)
        node->Pause();
}

void DlgExecutor::ResumeDlg(int32_t id) {
    Ptr<DlgInstance> instance = FindDlgInstance(id);
    if (instance.get() == nullptr)
        return;
    DlgInstance *innermost = instance->GetInnermostInstance();
    if (Ptr<DlgNodeInstance> node = innermost->mpCurrentNodeInstance; node.get() != nullptr)
        node->Resume();
    instance->SetPaused(false);
}

void DlgExecutor::StopDlgAfterNodeCompletes(int32_t id) {
    if (Ptr<DlgInstance> instance = FindDlgInstance(id); instance.get() != nullptr)
        instance->GetInnermostInstance()->SetStopAfterNodeCompletes();
}

void DlgExecutor::Update() {
    const uint32_t mask = GetRequestMask();
    // The walk goes over a held copy of the set: instances started meanwhile wait for the next
    // update, and none stepped here can be freed under the walk.
    std::vector<Ptr<DlgInstance>> ownWalk;
    std::vector<int32_t> ownEnded;
    const bool nested = mbWalking;
    std::vector<Ptr<DlgInstance>> &walk = nested ? ownWalk : mWalk;
    std::vector<int32_t> &ended = nested ? ownEnded : mEnded;
    mbWalking = true;
    walk.assign(mInstances.begin(), mInstances.end());
    ended.clear();
    for (const Ptr<DlgInstance> &instance : walk) {
        if (instance->IsPaused())
            continue;
        int32_t steps = 0;
        for (;;) {
            if (instance->Process() == DlgInstance::eFinished) {
                ended.push_back(instance->GetID());
                break;
            }
            if (!instance->ProcessRequests(mask))
                break;
            if (++steps >= kMaxStepsPerFrame) {
                ConsoleOut(0) << "Warning, dialog instance " << instance->GetID()
                              << " appears to be in an infinite loop w/o a node that relinquishes control.  "
                                 "Terminating.\n";
                // Its waiters are woken: nothing else would ever wake them.
                instance->StopCurrentNode();
                instance->mState = DlgInstance::eFinished;
                instance->CallFinishCallbacks();
                ended.push_back(instance->GetID());
                break;
            }
        }
    }
    walk.clear();
    mbWalking = nested;
    // Removals may run scripts that start dialogs (and so update nothing here): copy the lists.
    if (!ended.empty()) {
        const std::vector<int32_t> endedNow = ended;
        ended.clear();
        for (int32_t id : endedNow)
            RemoveNow(id);
    }
    if (!mPendingStops.empty()) {
        const std::vector<int32_t> stops = std::move(mPendingStops);
        mPendingStops.clear();
        for (int32_t id : stops)
            RemoveNow(id);
    }
}

void DlgExecutor::Evaluate(const Ptr<DlgContext> &context, const DlgObjID &startNode, const DlgObjID &startChild) {
    if (context.get() == nullptr || context->GetDlg() == nullptr)
        return;
    DlgRequestQueue *before = context->PeekRequests();
    const bool hadQueue = before != nullptr;
    DlgRequestQueue snapshot;
    if (hadQueue)
        snapshot = *before;
    const uint32_t savedFlags = mModeFlags;
    mModeFlags |= eEvaluating;
    const int32_t id = startChild.IsNull() ? RunDlg(context, startNode, false)
                                           : RunDlgFromChild(context, startNode, startChild, false);
    const uint32_t mask = GetRequestMask();
    if (Ptr<DlgInstance> instance = FindDlgInstance(id); instance.get() != nullptr) {
        for (int32_t round = 0; round < 3; ++round) {
            if (instance->Process() == DlgInstance::eFinished)
                break;
            if (!instance->ProcessRequests(mask))
                break;
        }
    }
    if (hadQueue)
        context->GetRequests() = snapshot;
    else if (DlgRequestQueue *queue = context->PeekRequests())
        queue->Clear();
    RemoveNow(id);
    mModeFlags = savedFlags;
}

int32_t DlgNodeInstanceOrganizer::Update(DlgNodeInstance &owner) {
    bool started = false;
    if (owner.mState == eNodeStateNew) {
        const int32_t mode = owner.GetMode();
        if (mode == eDlgModePlay || mode == eDlgModeEvaluateCounting)
            owner.CountVisitOfNode();
        DlgObjID element;
        Handle<Dlg> dlg = owner.GetDlgHandle();
        const DlgObjID target = ChooseTarget(mode, element, true, mode != eDlgModeEvaluate, dlg);
        if (target.IsNull()) {
            owner.mState = eNodeStateComplete;
        } else {
            const int32_t id = mExecutor.RunDlg(Ptr<DlgContext>(new DlgContext(owner, dlg)), target, true);
            started = true;
            Ptr<DlgInstance> nested = mExecutor.FindDlgInstance(id);
            owner.mState = nested.get() == nullptr || nested->GetState() == DlgInstance::eFinished
                               ? eNodeStateComplete
                               : eNodeStateRunning;
        }
    }
    if (owner.mState == eNodeStateRunning) {
        if (mExecutor.GetNumInstances() == 0)
            owner.mState = eNodeStateComplete;
        else if (!started)
            mExecutor.Update();
    }
    return owner.mState;
}
