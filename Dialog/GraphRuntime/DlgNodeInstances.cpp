// The node instances of the short kinds and the factory of node instances.
#include "Dialog/GraphRuntime/DlgNodeInstances.h"

#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/GraphRuntime/DlgChorePlayer.h"
#include "Dialog/GraphRuntime/DlgFlowInstances.h"
#include "Dialog/GraphRuntime/DlgChoicesInstances.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

namespace {
// Runs dialog nodes step by step: each Execute advances one node instance and returns its state,
// which goes from new to complete, with a running state between for kinds that have to hold the
// dialog. Logic, script and wait first call OpeningStep and then EvaluationStep, and either one
// may end the call before the node's own work starts. Visits are counted only while the state is
// still new, so repeated calls do not count again. CreateDlgNodeInstance picks the class for a
// node by its type id and calls Init before handing the instance out.
bool DlgCountsVisits(int32_t mode) { return mode == eDlgModePlay || mode == eDlgModeEvaluateCounting; }
} // namespace

int32_t DlgNodeInstanceMark::Execute() {
    ApplyVisitorsOnce();
    // The count depends on the state before the assignment below. In plain eDlgModeEvaluate the
    // node completes uncounted.
    if (DlgCountsVisits(GetMode()) && mState == eNodeStateNew)
        CountVisitOfNode();
    mState = eNodeStateComplete;
    return mState;
}

int32_t DlgNodeInstanceExit::Execute() {
    ApplyVisitorsOnce();
    switch (GetMode()) {
    case eDlgModeEvaluate:
        // In a look-ahead the exit yields: it posts and counts nothing.
        mState = eNodeStateRunning;
        return mState;
    // The counting look-ahead completes where the plain one stays running. It counts the visit
    // once and, like the plain one, posts no exit request.
    case eDlgModeEvaluateCounting:
        if (mState == eNodeStateNew)
            CountVisitOfNode();
        mState = eNodeStateComplete;
        return mState;
    default:
        break;
    }
    // Later calls end here, so a node that has left the new state neither counts again nor posts a
    // second exit.
    if (mState != eNodeStateNew)
        return mState;
    CountVisitOfNode();
    // Priority 1000 places the exit ahead of waiting jumps and returns (500) and behind a halt
    // (2000).
    GetRequests().Insert(DlgRequestQueue::eExit, DlgRequestQueue::kExitPriority);
    mState = eNodeStateRunning;
    return mState;
}

int32_t DlgNodeInstanceLogic::Execute() {
    if (OpeningStep())
        return mState;
    if (EvaluationStep())
        return mState;
    if (mState == eNodeStateNew) {
        CountVisitOfNode();
        // The state is already complete while the rule's actions run, and it stays complete if the
        // node is not a logic node.
        mState = eNodeStateComplete;
        if (auto *logic = DlgExactCast<DlgNodeLogic>(GetNode())) {
            if (logic->mRule.Evaluate())
                logic->mRule.ExecuteActions();
            else
                logic->mRule.ExecuteElse();
        }
    }
    return mState;
}

DlgNodeInstanceScript::~DlgNodeInstanceScript() { mpScriptThread = nullptr; }

int32_t DlgNodeInstanceScript::Execute() {
    if (OpeningStep())
        return mState;
    if (EvaluationStep())
        return mState;
    if (mState == eNodeStateNew) {
        CountVisitOfNode();
        auto *script = DlgExactCast<DlgNodeScript>(GetNode());
        if (script == nullptr) {
            mState = eNodeStateComplete;
        } else {
            // Copies: the script may unload the Dlg that holds the node.
            const String text = script->mScriptText;
            const bool blocking = script->mbBlocking;
            if (mpScriptThread.get() == nullptr && !text.empty()) {
                // Retire-time text is only handed over here, so no thread is stored for it and
                // there is nothing to wait for, even when the node is blocking.
                if (script->mbExecuteOnInstanceRetire)
                    AddPostExitScriptCall(text);
                else
                    mpScriptThread = ScriptManager::StartThreadFromString(text);
            }
            // The state is tested again so that a change made while the script was being started
            // is kept, not overwritten.
            if (mState == eNodeStateNew)
                mState = blocking ? eNodeStateRunning : eNodeStateComplete;
        }
    }
    // This is no else branch: a node that has just turned running is checked in the same call. A
    // blocking node with empty text holds no thread, so it goes from new through running to
    // complete in one Execute.
    if (mState == eNodeStateRunning) {
        ScriptObject *thread = mpScriptThread.get();
        if (thread == nullptr || thread->mType == ScriptObject::eTypeDeadThread) {
            mpScriptThread = nullptr;
            mState = eNodeStateComplete;
        }
    }
    return mState;
}

DlgNodeInstanceWait::DlgNodeInstanceWait(DlgContext &parent, const Handle<Dlg> &dlg, DlgNode *node)
    : DlgNodeInstance(parent, dlg, node), DlgConditionSetInstance(DlgExactCast<DlgNodeWait>(node)) {
    mState = eNodeStateNew;
}

int32_t DlgNodeInstanceWait::Execute() {
    if (OpeningStep())
        return mState;
    if (EvaluationStep())
        return mState;
    if (mState == eNodeStateNew) {
        CountVisitOfNode();
        mState = eNodeStateRunning;
    }
    // A wait that has just begun is tested at once, so conditions that already hold complete it in
    // its first call. Otherwise each later call tests them again.
    if (mState == eNodeStateRunning) {
        int32_t input = -1;
        FindInputID(input);
        if (EvaluateAll(*this))
            mState = eNodeStateComplete;
    }
    return mState;
}

Ptr<DlgNodeInstance> CreateDlgNodeInstance(DlgNode *node, DlgContext &parent, const Handle<Dlg> &dlg) {
    if (node == nullptr)
        return nullptr;
    DlgNodeInstance *instance = nullptr;
    switch (node->GetTypeID()) {
    case DlgNodeExit::kTypeID:
        instance = new DlgNodeInstanceExit(parent, dlg, node);
        break;
    case DlgNodeLogic::kTypeID:
        instance = new DlgNodeInstanceLogic(parent, dlg, node);
        break;
    case DlgNodeScript::kTypeID:
        instance = new DlgNodeInstanceScript(parent, dlg, node);
        break;
    case DlgNodeWait::kTypeID:
        instance = new DlgNodeInstanceWait(parent, dlg, node);
        break;
    case DlgNodeExchange::kTypeID:
        instance = new DlgNodeInstanceExchange(parent, dlg, node);
        break;
    case DlgNodeChore::kTypeID:
        instance = new DlgNodeInstanceChore(parent, dlg, node);
        break;
    case DlgNodeIdle::kTypeID:
        instance = new DlgNodeInstanceIdle(parent, dlg, node);
        break;
    case DlgNodeConditional::kTypeID:
        instance = new DlgNodeInstanceConditional(parent, dlg, node);
        break;
    case DlgNodeSequence::kTypeID:
        instance = new DlgNodeInstanceSequence(parent, dlg, node);
        break;
    case DlgNodeParallel::kTypeID:
        instance = new DlgNodeInstanceParallel(parent, dlg, node);
        break;
    case DlgNodeJump::kTypeID:
        instance = new DlgNodeInstanceJump(parent, dlg, node);
        break;
    case DlgNodeChoices::kTypeID:
        instance = new DlgNodeInstanceChoices(parent, dlg, node);
        break;
    case DlgNodeCancelChoices::kTypeID:
        instance = new DlgNodeInstanceCancelChoices(parent, dlg, node);
        break;
    default:
        // A type id without a case becomes a mark, which completes in one step. A new node kind
        // therefore passes without any error until it gets its own case above.
        instance = new DlgNodeInstanceMark(parent, dlg, node);
        break;
    }
    // The pointer holds the instance before Init runs, so a reference taken and dropped during
    // Init is not the last one.
    Ptr<DlgNodeInstance> held(instance);
    held->Init();
    return held;
}
