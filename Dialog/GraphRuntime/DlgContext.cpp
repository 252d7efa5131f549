// Dialog contexts and the dialog state keys.
#include "Dialog/GraphRuntime/DlgContext.h"

#include <algorithm>

#include "Core/Console.h"
#include "Dialog/GraphRuntime/DlgManager.h"

namespace DlgStateKeys {
// The key is built on the first call and the same object is answered from then on, so a caller may
// hold the reference. The other keys below work the same way.
const Symbol &IsPaused() {
    static const Symbol sKey("is_paused");
    return sKey;
}
const Symbol &NodeCountRemaining() {
    static const Symbol sKey("node_count_remaining");
    return sKey;
}
const Symbol &PostExitScriptCalls() {
    static const Symbol sKey("post_exit_script_calls");
    return sKey;
}
const Symbol &ExecutionCountMap() {
    static const Symbol sKey("id_execution_count_map");
    return sKey;
}
const Symbol &ActiveInstanceChoices() {
    static const Symbol sKey("dlg active instance choices");
    return sKey;
}
const Symbol &PendingInstanceChoices() {
    static const Symbol sKey("dlg pending instance choices");
    return sKey;
}
} // namespace DlgStateKeys

// A new visitor starts at 0 holders, so the first Ptr on it brings the count to 1 and dropping the
// last one deletes it through the virtual destructor.
void PtrModifyRefCount(DlgContextVisitor *visitor, int delta) {
    visitor->mRefCount += delta;
    if (visitor->mRefCount <= 0)
        delete visitor;
}

DlgRunStateHolder::~DlgRunStateHolder() {
    // The choices go first because freeing them withdraws them, and the run's state set should
    // still exist while that happens.
    DlgDeleteChoiceLists(mpChoices);
    if (mpSet != nullptr) {
        mpSet->Clear();
        delete mpSet;
    }
}

namespace {
// Drops one hand-kept count and nulls the caller's pointer. With three contexts on a run the count
// goes 3, 2, 1, and only the last release deletes the holder.
template <class Holder> void DlgContextRelease(Holder *&holder) {
    if (holder != nullptr && --holder->mRefCount <= 0)
        delete holder;
    holder = nullptr;
}
} // namespace

DlgContext::DlgContext(const Handle<Dlg> &dlg, int32_t mode, UID::Generator *generator,
                       const Handle<PropertySet> &instanceProps)
    : mMode(mode), mhDlg(dlg) {
    if (generator == nullptr)
        generator = GetDlgManager();
    // Without any source of ids the context names no run: nothing can start in it.
    miUniqueID = generator != nullptr ? generator->GetNextUniqueID(true) : UID::kInvalidID;
    mhInstanceProps = instanceProps;
    if (mhInstanceProps.IsNull())
        mhInstanceProps = CreateRuntimePropertySet(String(DlgStateKeys::kAllDlgStateFile));
    // Both holders exist from the start while their contents stay null until first use. Derived
    // contexts copy the holder pointers, so a set or queue made later through one context is seen
    // by the whole run.
    mpRunState = new DlgRunStateHolder();
    mpRunState->mRefCount = 1;
    mpRequests = new DlgRequestHolder();
    mpRequests->mRefCount = 1;
    // Unsuitable properties only bring the warning: the context is still built, and the methods
    // that read the execution counts check for a null set themselves.
    PropertySet *props = mhInstanceProps.GetObject();
    if (props == nullptr || (props->mPropertyFlags.mFlags & PropertySet::eRuntime) == 0)
        ConsoleOut(0) << "Warning, DlgContext created with instance properties not flagged as runtime props.  Dialog "
                         "using this context will not affect save games.\n";
}

// The visitors-applied flag is not taken over, so the new context is itself shown to the visitors.
// The visitor list is a copy: one added to the parent later does not reach contexts that already
// exist.
DlgContext::DlgContext(DlgContext &parent, const Handle<Dlg> &dlgOverride)
    : mhInstanceProps(parent.mhInstanceProps), mpRunState(parent.mpRunState), mpRequests(parent.mpRequests),
      mMode(parent.mMode), mhDlg(parent.mhDlg), mVisitors(parent.mVisitors) {
    miUniqueID = parent.miUniqueID;
    // The initialisers copied plain pointers, so the counts are raised by hand. Without this the
    // first context to go would free holders the others still use.
    ++mpRunState->mRefCount;
    ++mpRequests->mRefCount;
    if (!dlgOverride.IsNull())
        mhDlg = dlgOverride;
}

DlgContext::~DlgContext() {
    DlgContextRelease(mpRunState);
    DlgContextRelease(mpRequests);
}

PropertySet *DlgContext::GetRunState() {
    if (mpRunState == nullptr)
        return nullptr;
    if (mpRunState->mpSet == nullptr)
        mpRunState->mpSet = new PropertySet();
    return mpRunState->mpSet;
}

// The holder is not tested for null: both constructors set it and only the destructor drops it.
DlgRequestQueue &DlgContext::GetRequests() {
    if (mpRequests->mpQueue == nullptr)
        mpRequests->mpQueue = new DlgRequestQueue();
    return *mpRequests->mpQueue;
}

void DlgContext::ApplyVisitorsOnce() {
    if (mbVisitorsApplied)
        return;
    // Set before the walk, so a visitor that calls back into this method on the same context
    // returns at once instead of recursing.
    mbVisitorsApplied = true;
    if (mVisitors.empty())
        return;
    // A visitor may add visitors to the run: walk a copy.
    const std::vector<Ptr<DlgContextVisitor>> visitors = mVisitors;
    for (const Ptr<DlgContextVisitor> &visitor : visitors)
        AcceptVisitor(*visitor);
}

void DlgContext::ApplyVisitors() {
    mbVisitorsApplied = false;
    ApplyVisitorsOnce();
}

void DlgContext::AddVisitor(DlgContextVisitor *visitor) {
    if (visitor == nullptr)
        return;
    // The list must stay sorted by address for this search to work. With visitors at 0x10 and
    // 0x30, adding 0x20 inserts at index 1, while adding 0x30 again finds itself there and leaves
    // the list and its count alone.
    auto at = std::lower_bound(mVisitors.begin(), mVisitors.end(), visitor,
                               [](const Ptr<DlgContextVisitor> &held, DlgContextVisitor *v) { return held.get() < v; });
    if (at != mVisitors.end() && at->get() == visitor)
        return;
    mVisitors.insert(at, Ptr<DlgContextVisitor>(visitor));
}

// The numbers are the node kinds' type ids, not the order in which the class declares its slots:
// VisitCancelChoices is declared before VisitChoices but has id 15. A wrong number would compile
// and quietly call another kind's slot.
void DlgContextVisitor::VisitNodeOfType(int32_t typeID, DlgNodeInstance &instance) {
    switch (typeID) {
    case 1: VisitChoices(instance); break;
    case 2: VisitConditional(instance); break;
    case 3: VisitChore(instance); break;
    case 4: VisitExchange(instance); break;
    case 5: VisitExit(instance); break;
    case 6: VisitIdle(instance); break;
    case 7: VisitJump(instance); break;
    case 8: VisitLogic(instance); break;
    case 9: VisitScript(instance); break;
    case 10: VisitSequence(instance); break;
    case 11: VisitStart(instance); break;
    case 12: VisitText(instance); break;
    case 13: VisitWait(instance); break;
    case 14: VisitNotes(instance); break;
    case 15: VisitCancelChoices(instance); break;
    case 16: VisitParallel(instance); break;
    default: VisitNodeInstance(instance); break;
    }
}

bool DlgContext::IsPaused() {
    // Reading makes no set: an unpaused run that never paused keeps no state.
    PropertySet *state = mpRunState != nullptr ? mpRunState->mpSet : nullptr;
    bool paused = false;
    if (state != nullptr)
        state->GetKeyValue<bool>(DlgStateKeys::IsPaused(), paused, 1);
    return paused;
}

// Goes through GetRunState, so even storing false makes the set. The value holds for every context
// that shares the holder, not just this one.
void DlgContext::SetPaused(bool paused) {
    if (PropertySet *state = GetRunState())
        state->SetKeyValue<bool>(DlgStateKeys::IsPaused(), paused);
}

void DlgContext::SetNodeBudget(int32_t budget) {
    if (PropertySet *state = GetRunState())
        state->SetKeyValue<int32_t>(DlgStateKeys::NodeCountRemaining(), budget);
}

int32_t DlgContext::GetNodeBudget() {
    PropertySet *state = mpRunState != nullptr ? mpRunState->mpSet : nullptr;
    // This default survives when there is no set or no stored budget, which is how callers tell an
    // unlimited run from a spent one.
    int32_t budget = kDlgNotSet;
    if (state != nullptr)
        state->GetKeyValue<int32_t>(DlgStateKeys::NodeCountRemaining(), budget, 1);
    return budget;
}

// A budget of 3 is stored and answered as 2. Nothing stops it at zero, so 0 becomes -1, and the
// caller decides when the budget is spent.
int32_t DlgContext::DecrementNodeBudget() {
    const int32_t budget = GetNodeBudget();
    if (budget == kDlgNotSet)
        return kDlgNotSet;
    SetNodeBudget(budget - 1);
    return budget - 1;
}

void DlgContext::AddPostExitScriptCall(const String &line) {
    PropertySet *state = GetRunState();
    if (state == nullptr)
        return;
    DCArray<String> *calls = state->GetKeyValuePtr<DCArray<String>>(DlgStateKeys::PostExitScriptCalls(), true);
    if (calls == nullptr) {
        // A key of another type is replaced: the list is the run's own.
        state->SetKeyValue<DCArray<String>>(DlgStateKeys::PostExitScriptCalls(), DCArray<String>());
        // Fetched again so that the line is added to the list stored in the set, not to the
        // temporary it was made from.
        calls = state->GetKeyValuePtr<DCArray<String>>(DlgStateKeys::PostExitScriptCalls(), true);
    }
    if (calls != nullptr)
        calls->Add(line);
}

void DlgContext::GetPostExitScriptCalls(DCArray<String> &out) {
    // Cleared first, so a run without state hands back an empty list instead of the caller's old
    // entries.
    out.Clear();
    PropertySet *state = mpRunState != nullptr ? mpRunState->mpSet : nullptr;
    if (state != nullptr)
        state->GetKeyValue<DCArray<String>>(DlgStateKeys::PostExitScriptCalls(), out, 1);
}

DlgExecutionCounts *DlgContext::GetExecutionCounts() {
    PropertySet *props = GetInstanceProps();
    if (props == nullptr)
        return nullptr;
    // Parent sets are searched too, so counts kept there go on being used instead of being hidden
    // by a new empty map. After the store below, looking in the set itself is enough.
    DlgExecutionCounts *counts = props->GetKeyValuePtr<DlgExecutionCounts>(DlgStateKeys::ExecutionCountMap(), true);
    if (counts == nullptr) {
        props->SetKeyValue<DlgExecutionCounts>(DlgStateKeys::ExecutionCountMap(), DlgExecutionCounts());
        counts = props->GetKeyValuePtr<DlgExecutionCounts>(DlgStateKeys::ExecutionCountMap(), false);
    }
    return counts;
}

int32_t DlgContext::CountVisit(const DlgObjID &id) {
    DlgExecutionCounts *counts = GetExecutionCounts();
    if (counts == nullptr)
        return 0;
    // The pointer leads to the stored map, so this changes the instance properties directly. A
    // first visit answers 1, which keeps it apart from the 0 given when there are no properties.
    return ++(*counts)[id];
}

// Unlike CountVisit this never makes a map, so asking leaves the properties unchanged. Missing
// properties, map or id all read as 0, which LeadsToUnplayedNode takes to mean not yet played.
int32_t DlgContext::GetExecutionCount(const DlgObjID &id) {
    PropertySet *props = GetInstanceProps();
    if (props == nullptr)
        return 0;
    const DlgExecutionCounts *counts =
        props->GetKeyValuePtr<DlgExecutionCounts>(DlgStateKeys::ExecutionCountMap(), true);
    const int *count = counts != nullptr ? counts->GetValue(id) : nullptr;
    return count != nullptr ? *count : 0;
}
