// What every running piece of a graph dialog knows about its run: the dialog instance id, the Dlg
// it runs in, the mode (play, or evaluation with or without counting), the persistent dialog
// state (instance properties, by default the runtime set "all_dlg_state.prop" that save games
// keep), the transient run state (pause, node budget, calls after exit), the request queue and the
// visitors that watch the run.
//
// The first context of a run takes a fresh id; every context derived from it (the instance, its
// node and child instances, nested runs) shares its id, run state, requests, instance properties,
// mode and a copy of its visitors. Contexts count their holders (Ptr) and delete themselves at 0.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/String.h"
#include "Core/UID.h"
#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DlgObjID.h"
#include "Dialog/GraphRuntime/DlgRequestQueue.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class DlgContext;
class DlgInstance;
class DlgNodeInstance;
class DlgChildInstance;

// Watches a run: every context of the run is offered to the run's visitors once. The node
// finders and collectors of queries derive from it. A node instance is handed to the slot of its
// node kind; every kind slot here passes the instance on to VisitNodeInstance, so a visitor that
// overrides only that one sees every kind. Child instances go to VisitChildInstance only.
class DlgContextVisitor {
public:
    virtual ~DlgContextVisitor() = default;
    virtual void VisitDlgInstance(DlgInstance &instance) { (void)instance; }
    virtual void VisitCancelChoices(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitChoices(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitConditional(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitChore(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitExchange(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitExit(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitIdle(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitJump(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitLogic(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitNotes(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitScript(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitSequence(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitParallel(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitStart(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitWait(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitText(DlgNodeInstance &instance) { VisitNodeInstance(instance); }
    virtual void VisitChildInstance(DlgChildInstance &instance) { (void)instance; }
    virtual void VisitNodeInstance(DlgNodeInstance &instance) { (void)instance; }

    // The kind slot of a node type id (1 to 16); any other id goes to VisitNodeInstance.
    void VisitNodeOfType(int32_t typeID, DlgNodeInstance &instance);

    int32_t mRefCount = 0;
    // Dialog, node and child instances shown; the concrete visitors count, the slots here do not.
    int32_t mVisitCount = 0;
};
void PtrModifyRefCount(DlgContextVisitor *visitor, int delta);

struct DlgChoiceLists;
// Frees the choice lists of a run (their choices are withdrawn first).
void DlgDeleteChoiceLists(DlgChoiceLists *lists);

// The transient state set of a run, made on first use, shared by the run's contexts, with the
// choices the run's choices nodes filed (made on first use too).
struct DlgRunStateHolder {
    int32_t mRefCount = 0;
    PropertySet *mpSet = nullptr;
    DlgChoiceLists *mpChoices = nullptr;
    ~DlgRunStateHolder();
};
// The request queue of a run, made on first use, shared by the run's contexts.
struct DlgRequestHolder {
    int32_t mRefCount = 0;
    DlgRequestQueue *mpQueue = nullptr;
    ~DlgRequestHolder() { delete mpQueue; }
};

namespace DlgStateKeys {
// Keys of the run state and the instance properties, and the default instance properties.
const Symbol &IsPaused();
const Symbol &NodeCountRemaining();
const Symbol &PostExitScriptCalls();
const Symbol &ExecutionCountMap();
const Symbol &ActiveInstanceChoices();
const Symbol &PendingInstanceChoices();
const char *const kAllDlgStateFile = "all_dlg_state.prop";
} // namespace DlgStateKeys

// The value of an unset budget or evaluation count.
constexpr int32_t kDlgNotSet = -999;

enum DlgContextMode : int32_t { eDlgModePlay = 1, eDlgModeEvaluate = 2, eDlgModeEvaluateCounting = 3 };

using DlgExecutionCounts = Map<DlgObjID, int, DlgObjIDLess>;

class DlgContext : public UID::Owner {
public:
    // The first context of a run. A null generator means the dialog manager's; when there is
    // none either, the context gets UID::InvalidID and nothing runs in it. Null properties mean
    // "all_dlg_state.prop".
    DlgContext(const Handle<Dlg> &dlg, int32_t mode, UID::Generator *generator,
               const Handle<PropertySet> &instanceProps = Handle<PropertySet>());
    // A context of the parent's run; a non-null handle replaces the parent's Dlg.
    DlgContext(DlgContext &parent, const Handle<Dlg> &dlgOverride);
    DlgContext(const DlgContext &) = delete;
    DlgContext &operator=(const DlgContext &) = delete;
    ~DlgContext() override;

    // Hands this context to the visitor's operation for its kind (nothing for a plain context).
    virtual void AcceptVisitor(DlgContextVisitor &visitor) { (void)visitor; }

    int32_t GetID() const { return miUniqueID; }
    int32_t GetMode() const { return mMode; }
    // Evaluation contexts are derived from a run and then switched to mode 2 or 3.
    void SetMode(int32_t mode) { mMode = mode; }
    const Handle<Dlg> &GetDlgHandle() const { return mhDlg; }
    // The Dlg, loaded on demand (null when it cannot be had).
    Dlg *GetDlg() const { return mhDlg.GetObject(); }

    // The run's transient state set, made on first use; PeekRunState answers null before that.
    PropertySet *GetRunState();
    PropertySet *PeekRunState() const { return mpRunState != nullptr ? mpRunState->mpSet : nullptr; }
    DlgRunStateHolder *GetRunStateHolder() const { return mpRunState; }
    PropertySet *GetInstanceProps() const { return mhInstanceProps.GetObject(); }
    const Handle<PropertySet> &GetInstancePropsHandle() const { return mhInstanceProps; }
    // The run's request queue, made on first use; PeekRequests answers null before that.
    DlgRequestQueue &GetRequests();
    DlgRequestQueue *PeekRequests() const { return mpRequests != nullptr ? mpRequests->mpQueue : nullptr; }

    // The first call offers the context to every visitor of the run; later calls do nothing.
    void ApplyVisitorsOnce();
    // Offers the context to every visitor whatever its flag says, then sets the flag (child
    // instances are shown each time the runtime hands them on).
    void ApplyVisitors();
    // Joins the run's visitors (kept ordered by address; a visitor already there stays once).
    void AddVisitor(DlgContextVisitor *visitor);
    // A new visitor of the class, joined to this context; the caller reads it after the run.
    template <class Visitor> Ptr<Visitor> AddNewVisitor() {
        Ptr<Visitor> visitor(new Visitor());
        AddVisitor(visitor.get());
        return visitor;
    }
    const std::vector<Ptr<DlgContextVisitor>> &GetVisitors() const { return mVisitors; }

    // "is_paused" of the run state (false when absent or not a bool).
    bool IsPaused();
    void SetPaused(bool paused);

    void SetNodeBudget(int32_t budget);
    int32_t GetNodeBudget();
    // Unset: -999, nothing written. Else the budget less one, written back and answered.
    int32_t DecrementNodeBudget();

    void AddPostExitScriptCall(const String &line);
    void GetPostExitScriptCalls(DCArray<String> &out);

    // The execution counts of the instance properties (made there when no set along the
    // parents holds them); null without instance properties.
    DlgExecutionCounts *GetExecutionCounts();
    // Adds one execution; answers the new count.
    int32_t CountVisit(const DlgObjID &id);
    int32_t GetExecutionCount(const DlgObjID &id);
    static void ClearExecutionCount(DlgExecutionCounts &counts, const DlgObjID &id) { counts.Remove(id); }

    int32_t mRefCount = 0;

protected:
    Handle<PropertySet> mhInstanceProps;
    DlgRunStateHolder *mpRunState = nullptr;
    DlgRequestHolder *mpRequests = nullptr;
    int32_t mMode = eDlgModePlay;
    Handle<Dlg> mhDlg;
    bool mbVisitorsApplied = false;
    std::vector<Ptr<DlgContextVisitor>> mVisitors;
};

// Inline: every step of a running dialog takes and drops holds on its instances.
inline void PtrModifyRefCount(DlgContext *context, int delta) {
    context->mRefCount += delta;
    if (context->mRefCount <= 0)
        delete context;
}
