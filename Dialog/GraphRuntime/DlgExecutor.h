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

    uint32_t GetRequestMask() const;
    const std::vector<Ptr<DlgInstance>> &GetInstances() const { return mInstances; }
    int32_t GetNumInstances() const { return static_cast<int32_t>(mInstances.size()); }

    uint32_t mModeFlags = 0;

protected:
    void Insert(const Ptr<DlgInstance> &instance);

    // Ordered by address.
    std::vector<Ptr<DlgInstance>> mInstances;
    std::vector<int32_t> mPendingStops;
    // Scratch lists of the update, kept so that a frame where every instance waits allocates
    // nothing; a nested update (never expected) uses its own.
    std::vector<Ptr<DlgInstance>> mWalk;
    std::vector<int32_t> mEnded;
    bool mbWalking = false;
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
