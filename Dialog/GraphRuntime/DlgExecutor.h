// The owner of a set of running dialog instances, which it starts, stops, pauses, resumes and
// steps: the dialog manager is the top-level one; node instances that run a nested dialog own one
// through DlgNodeInstanceOrganizer.
//
// Each update steps every unpaused instance: a step, then the head request when the executor's
// mode lets the instance take it, again while requests are taken, at most 25 times a frame (an
// instance that would go on is terminated with a console warning). Instances leave the set only
// after the walk; the walk holds each instance it steps, so scripts run by nodes may start, stop
// or reset dialogs without freeing one being stepped. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Dialog/Graph/DlgConditionKinds.h"
#include "Dialog/GraphRuntime/DlgInstance.h"

class DlgExecutor {
public:
    // Mode flags: the manager sets both; an evaluation sets eEvaluating for its run.
    enum : uint32_t { eTopLevel = 0x1, eEvaluating = 0x2, eNested = 0x4 };
    // Steps one instance may take in a frame.
    static constexpr int32_t kMaxStepsPerFrame = 25;

    DlgExecutor() = default;
    DlgExecutor(const DlgExecutor &) = delete;
    DlgExecutor &operator=(const DlgExecutor &) = delete;
    virtual ~DlgExecutor();

    virtual void StopDlg(int32_t id, bool immediately, bool notify);
    virtual void OnDlgInstanceBegin(const Ptr<DlgInstance> &instance) { (void)instance; }
    virtual void OnDlgInstanceEnd(const Ptr<DlgInstance> &instance) { (void)instance; }

    // Starts a dialog at the node in the context's run; the run's id, or -1 when nothing started
    // (no such node, no Dlg, a context without an id).
    int32_t RunDlg(const Ptr<DlgContext> &context, const DlgObjID &startNode, bool runNow);
    // Starts at the first node of a child's chain.
    int32_t RunDlgFromChild(const Ptr<DlgContext> &context, const DlgObjID &node, const DlgObjID &child, bool runNow);
    Ptr<DlgInstance> FindDlgInstance(int32_t id) const;
    // Stops every instance immediately without notifying (the ids taken first).
    void StopAll();
    void RemoveNow(int32_t id);
    void RemoveAllNow();
    void PauseDlg(int32_t id);
    void ResumeDlg(int32_t id);
    void StopDlgAfterNodeCompletes(int32_t id);
    void Update();
    // A short synchronous run for queries: at most three rounds; the request queue is left as it
    // was and the instance never outlives the call.
    void Evaluate(const Ptr<DlgContext> &context, const DlgObjID &startNode, const DlgObjID &startChild);

    // ---- Queries by evaluation: a context derived from the parent (a fresh run for the Dlg when
    // the parent is null), in mode 3 when executions are counted and 2 otherwise, runs from the
    // start with a criteria finder that records the nodes it is shown. The Dlg is the given one,
    // or the parent's when the handle is empty. Nothing loadable, nothing found: an empty answer.
    // The run's request queue is left as it was.

    // The first node found (the finder halts the run there).
    void EvaluateToNode(DlgNodeAndDlg &result, const Ptr<DlgContext> &parent, const Handle<Dlg> &dlg,
                        const DlgObjID &startNode, const DlgObjID &startChild, const DlgNodeCriteria &criteria,
                        bool countExecutions);
    void EvaluateToNodeFromNode(DlgNodeAndDlg &result, const Ptr<DlgContext> &parent, const Handle<Dlg> &dlg,
                                const DlgObjID &startNode, const DlgNodeCriteria &criteria, bool countExecutions);
    // From the node of that name (the text layout resolves dialog text through it).
    void EvaluateToNodeByName(DlgNodeAndDlg &result, const Ptr<DlgContext> &parent, const Handle<Dlg> &dlg,
                              const Symbol &nodeName, const DlgNodeCriteria &criteria, bool countExecutions);
    // Every node found, appended in the order reached (the run is not halted). A query whose run
    // could only show the nodes of a chain, one after the other, takes a plain walk along the
    // chain instead of a run (see the .cpp): same answer, same effects, no instances made.
    void CollectNodes(DCArray<DlgObjIDAndDlg> &out, const Ptr<DlgContext> &parent, const Handle<Dlg> &dlg,
                      const DlgObjID &startNode, const DlgObjID &startChild, const DlgNodeCriteria &criteria,
                      bool countExecutions);
    // Whether a node the evaluation reaches that passes the criteria was never executed; with a
    // depth above 0 the visible children of the choices nodes reached are searched too, one
    // level deeper each. With skipVisited a choices node is explored once per query.
    //
    // A script may pass any depth and a dialog may loop: the depth is capped at the number of
    // choices nodes in the dialog, the search keeps its own stack (no recursion), and a query
    // gives up (false) after kMaxLeadsToSearches searches, which bounds a fan-out that would
    // otherwise grow as the number of children to the power of the depth.
    bool LeadsToUnplayedNode(const Ptr<DlgContext> &parent, const Handle<Dlg> &dlg, const DlgObjID &startNode,
                             const DlgObjID &startChild, const DlgNodeCriteria &criteria, int32_t depth,
                             bool skipVisited);
    static constexpr int32_t kMaxLeadsToSearches = 4096;
    // The first exchange node an evaluation from the node's child reaches, and its Dlg (a null
    // node when none).
    void FindFirstExchange(DlgNodeAndDlg &result, const Ptr<DlgContext> &base, const Handle<Dlg> &dlg,
                           const DlgObjID &node, const DlgObjID &child, bool countVisits);

    uint32_t GetRequestMask() const;
    const std::vector<Ptr<DlgInstance>> &GetInstances() const { return mInstances; }
    int32_t GetNumInstances() const { return static_cast<int32_t>(mInstances.size()); }

    uint32_t mModeFlags = 0;

protected:
    void Insert(const Ptr<DlgInstance> &instance);
    // RunDlg's work; answers the started instance (null when nothing started).
    Ptr<DlgInstance> StartInstance(const Ptr<DlgContext> &context, const DlgObjID &startNode, bool runNow);
    // Removes that very instance (evaluations share their id with the run they look ahead of,
    // so removing by id could take the running instance instead).
    void RemoveInstanceNow(const Ptr<DlgInstance> &instance);
    // The derived context of a query, or null when no Dlg can be had.
    Ptr<DlgContext> MakeEvaluationContext(const Ptr<DlgContext> &parent, const Handle<Dlg> &dlg, bool countExecutions);
    // CollectNodes without a run; false, having found nothing and changed nothing the run would
    // not change alike, when the query needs a run.
    bool CollectNodesPlainly(DCArray<DlgObjIDAndDlg> &out, DlgContext &parent, const Handle<Dlg> &dlg,
                             const DlgObjID &startNode, const DlgObjID &startChild, const DlgNodeCriteria &criteria);

    // Ordered by address.
    std::vector<Ptr<DlgInstance>> mInstances;
    std::vector<int32_t> mPendingStops;
    // Scratch lists of the update, kept so that a frame where every instance waits allocates
    // nothing; a nested update (never expected) uses its own.
    std::vector<Ptr<DlgInstance>> mWalk;
    std::vector<int32_t> mEnded;
    bool mbWalking = false;
    // The plain walk's finds, kept between queries so that a query makes no heap call for them.
    std::vector<DlgObjID> mPlainFinds;
    bool mbPlainWalking = false;
};

// The base of node instances that run a nested dialog: the organizer's executor runs it.
class DlgNodeInstanceOrganizer {
public:
    virtual ~DlgNodeInstanceOrganizer() = default;
    // The node at which the nested run starts (the null id: none); may replace the Dlg.
    virtual DlgObjID ChooseTarget(int32_t mode, DlgObjID &element, bool notify, bool commit, Handle<Dlg> &dlg) = 0;
    // Enters (starting the nested run) or goes on; answers the node instance's new state.
    int32_t Update(DlgNodeInstance &owner);

    DlgExecutor mExecutor;
};
