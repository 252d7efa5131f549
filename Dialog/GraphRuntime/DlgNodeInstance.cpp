// Condition instances, visibility and the node and child instance bases.
#include "Dialog/GraphRuntime/DlgNodeInstance.h"

#include "Core/Console.h"
#include "Core/Timer.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"

// ---- Conditions ---------------------------------------------------------------------------------

namespace {
// Each live input condition owns its state; the map points at it, so the per-frame test reads
// the condition's own flag and never searches the map.
Map<int, bool *> &DlgInputStates() {
    // The map is allocated once and never deleted, so conditions destroyed during static
    // destruction still find it.
    static Map<int, bool *> *sStates = new Map<int, bool *>();
    return *sStates;
}
UID::Generator &DlgInputGenerator() {
    static UID::Generator sGenerator;
    return sGenerator;
}
} // namespace

// Writes straight into the owning condition's mbInputState through the stored pointer. The
// condition's active flag plays no part here: a value set while it is inactive is kept and counts
// once it is active again.
void SetInputState(int32_t inputID, bool value) {
    if (bool **state = DlgInputStates().GetValue(inputID))
        **state = value;
}

bool GetInputState(int32_t inputID, bool *known) {
    bool *const *state = DlgInputStates().GetValue(inputID);
    if (known != nullptr)
        *known = state != nullptr;
    // A null outer pointer means the id is not in the map. An entry's own pointer can be followed
    // because a condition takes its entry out in its destructor.
    return state != nullptr && **state;
}

// A condition that is gone or is no rule condition answers false, which blocks the whole set in
// EvaluateAll. The active flag is not looked at for this kind.
bool DlgConditionInstanceRule::Evaluate(DlgContext &context) {
    (void)context;
    auto *condition = DlgExactCast<DlgConditionRule>(mCondition.get());
    return condition != nullptr && condition->mRule.Evaluate();
}

// Starts inactive, unlike the base class default, so no time counts until SetActive(true) restarts
// the clock. DlgConditionSetInstance makes that call right after creation.
DlgConditionInstanceTime::DlgConditionInstanceTime(DlgCondition *condition) : DlgConditionInstance(condition) {
    mLastTicks = Timer::Get().ReadTicks();
    mbActive = false;
}

DlgConditionTime *DlgConditionInstanceTime::GetTimeCondition() {
    // The weak pointer answers null once the condition is gone, so a condition seen before is
    // the same object and its cast still holds.
    DlgCondition *condition = mCondition.get();
    // A vanished condition comes back as null, which differs from the remembered pointer, so the
    // cached cast is replaced by null too and no stale pointer is handed out.
    if (condition != mpCastFrom) {
        mpCastFrom = condition;
        mpTimeCondition = DlgExactCast<DlgConditionTime>(condition);
    }
    return mpTimeCondition;
}

// Evaluating has a side effect: each call adds the time since mLastTicks to mElapsed and moves the
// mark to now. Calls may therefore come at uneven intervals, as when EvaluateAll stops at an
// earlier condition for some frames; the next call picks up the whole gap. An indefinite condition
// never becomes true here.
bool DlgConditionInstanceTime::Evaluate(DlgContext &context) {
    (void)context;
    DlgConditionTime *condition = GetTimeCondition();
    if (!mbActive || mbPaused || condition == nullptr || condition->mDurationClass == DlgConditionTime::eIndefinitely)
        return false;
    Timer &timer = Timer::Get();
    const uint64_t now = timer.ReadTicks();
    double seconds = timer.TicksToSeconds(mLastTicks, now);
    // The scale read now applies to the whole interval since the last mark: 2 seconds at a scale
    // of 0.5 add 1.0 to mElapsed. Without a visible scene, real time counts unscaled.
    if (Scene *scene = Scene::GetFirstVisibleScene())
        seconds *= scene->mTimeScale;
    mElapsed += static_cast<float>(seconds);
    mLastTicks = now;
    return mElapsed >= condition->mSeconds;
}

void DlgConditionInstanceTime::SetActive(bool active) {
    mbActive = active;
    // Each activation starts the wait over from zero, even if the condition was already active.
    // Deactivating leaves the elapsed time in place, and the paused flag is untouched either way.
    if (active) {
        mLastTicks = Timer::Get().ReadTicks();
        mElapsed = 0.0f;
    }
}

void DlgConditionInstanceTime::Pause() {
    // The time up to now counts; the paused interval does not.
    if (mbActive && !mbPaused) {
        DlgConditionTime *condition = GetTimeCondition();
        if (condition != nullptr && condition->mDurationClass != DlgConditionTime::eIndefinitely) {
            Timer &timer = Timer::Get();
            const uint64_t now = timer.ReadTicks();
            double seconds = timer.TicksToSeconds(mLastTicks, now);
            if (Scene *scene = Scene::GetFirstVisibleScene())
                seconds *= scene->mTimeScale;
            mElapsed += static_cast<float>(seconds);
            mLastTicks = now;
        }
    }
    // Set even when the condition is inactive or indefinite, so a condition activated during a
    // pause still waits for Resume.
    mbPaused = true;
}

void DlgConditionInstanceTime::Resume() {
    mbPaused = false;
    // Moving the mark to now keeps the paused interval out of the next Evaluate, which would
    // otherwise add everything since Pause.
    mLastTicks = Timer::Get().ReadTicks();
}

DlgConditionInstanceInput::DlgConditionInstanceInput(DlgCondition *condition)
    : DlgConditionInstance(condition), UID::Owner(DlgInputGenerator()) {
    // The map keeps the address of a member, so the object must stay where it is for as long as it
    // is registered; the class forbids copying for that reason. An older entry under the same id
    // is overwritten.
    DlgInputStates()[miUniqueID] = &mbInputState;
}

DlgConditionInstanceInput::~DlgConditionInstanceInput() {
    // Only drop the entry if it is still ours (a wrapped id may have been taken over since).
    bool **state = DlgInputStates().GetValue(miUniqueID);
    if (state != nullptr && *state == &mbInputState)
        DlgInputStates().Remove(miUniqueID);
}

bool DlgConditionInstanceInput::Evaluate(DlgContext &context) {
    (void)context;
    // The state is read but not cleared: once set true, the input stays met until SetInputState
    // writes false.
    return mbActive && mbInputState;
}

// Classes derived from a kind also match, through the dynamic cast, and the first match wins. A
// null condition fails all three casts and gives null. The caller owns the returned object.
DlgConditionInstance *CreateDlgConditionInstance(DlgCondition *condition) {
    if (DlgExactCast<DlgConditionRule>(condition) != nullptr)
        return new DlgConditionInstanceRule(condition);
    if (DlgExactCast<DlgConditionTime>(condition) != nullptr)
        return new DlgConditionInstanceTime(condition);
    if (DlgExactCast<DlgConditionInput>(condition) != nullptr)
        return new DlgConditionInstanceInput(condition);
    return nullptr;
}

DlgConditionSetInstance::DlgConditionSetInstance(const DlgConditionSet *set) {
    if (set == nullptr)
        return;
    for (int32_t i = 0; i < set->GetNumConditions(); ++i) {
        DlgConditionInstance *instance = CreateDlgConditionInstance(set->GetCondition(i));
        // A condition of unknown kind, or a null one, is left out rather than counted as false, so
        // mConditions can be shorter than the set and its indices need not match the set's.
        if (instance == nullptr)
            continue;
        // Needed for time conditions, which are constructed inactive and would otherwise never
        // elapse.
        instance->SetActive(true);
        mConditions.push_back(instance);
    }
}

DlgConditionSetInstance::~DlgConditionSetInstance() {
    for (size_t i = 0; i < mConditions.size(); ++i)
        delete mConditions[i];
}

// Because it stops at the first false, later conditions are not evaluated in that call. A null or
// empty set has no instances and so is met at once.
bool DlgConditionSetInstance::EvaluateAll(DlgContext &context) {
    for (size_t i = 0; i < mConditions.size(); ++i)
        if (!mConditions[i]->Evaluate(context))
            return false;
    return true;
}

void DlgConditionSetInstance::PauseConditions() {
    for (size_t i = 0; i < mConditions.size(); ++i)
        mConditions[i]->Pause();
}

void DlgConditionSetInstance::ResumeConditions() {
    for (size_t i = 0; i < mConditions.size(); ++i)
        mConditions[i]->Resume();
}

// Leaves id untouched when there is no input condition, so callers must check the answer first.
// With input ids 4 and 9 in the set, it warns once and gives 9.
bool DlgConditionSetInstance::FindInputID(int32_t &id) const {
    bool found = false;
    for (size_t i = 0; i < mConditions.size(); ++i) {
        const int32_t input = mConditions[i]->GetInputID();
        if (input == -1)
            continue;
        if (found)
            ConsoleOut(0) << "Warning, DlgConditionSetInstance has > 1 input instances...\n";
        found = true;
        id = input;
    }
    return found;
}

// ---- State keys and criteria --------------------------------------------------------------------

Symbol RegisterDlgStateKey(DlgStatePropKeyOwner &owner, const DlgObjID &id, int32_t kind, const char *suffix) {
    // A key already registered is returned without looking at id or suffix, so calling Init again
    // for the same object is harmless to the stored key.
    if (const Symbol *key = owner.mStateKeys.GetValue(kind))
        return *key;
    Symbol key(id.GetValue());
    key.Concat(suffix);
    owner.mStateKeys.Insert(kind, key);
    return key;
}

Symbol GetDlgStateKey(const DlgStatePropKeyOwner &owner, int32_t kind) {
    const Symbol *key = owner.mStateKeys.GetValue(kind);
    return key != nullptr ? *key : Symbol();
}

// Counts how many criteria are in force (type ids, class flags) and how many the node meets, then
// combines the two counts. Take type id 5 and flag 0x01 as criteria and a node of type 5 with
// flags 0x04: two in force, one met. Required passes under eAny and fails under eAll; Forbidden
// does the reverse. A null node fails whatever the default result says.
bool DlgNodeCriteriaTest(const DlgNodeCriteria &criteria, const DlgNode *node) {
    if (node == nullptr)
        return false;
    int32_t inForce = 0, met = 0;
    if (!criteria.mClassIDs.IsEmpty()) {
        ++inForce;
        if (criteria.mClassIDs.Contains(node->GetTypeID()))
            ++met;
    }
    const uint32_t flags = criteria.mClassFlags.mFlags;
    if (flags != 0) {
        ++inForce;
        const uint32_t nodeFlags = node->GetClassFlags();
        // For wanted flags 0x05 and a node with 0x01, eAny is met and eAll is not. With another
        // threshold value the flags still count as in force but cannot be met.
        if (criteria.mFlagsThreshold.mVal == DlgNodeCriteria::EnumThresholdT::eAny) {
            if ((nodeFlags & flags) != 0)
                ++met;
        } else if (criteria.mFlagsThreshold.mVal == DlgNodeCriteria::EnumThresholdT::eAll) {
            if ((nodeFlags & flags) == flags)
                ++met;
        }
    }
    const int32_t test = criteria.mTestType.mVal, fallback = criteria.mDefaultResult.mVal;
    const int32_t threshold = criteria.mCriteriaThreshold.mVal;
    const bool any = threshold == DlgNodeCriteria::EnumThresholdT::eAny;
    const bool all = threshold == DlgNodeCriteria::EnumThresholdT::eAll;
    using Test = DlgNodeCriteria::EnumTestT;
    using Default = DlgNodeCriteria::EnumDefaultResultT;
    // The default result matters in two cases only: when no criterion is in force, and when the
    // criteria threshold is neither eAny nor eAll. Otherwise the pass and not-pass branches of the
    // same test give the same answer.
    if (test == Test::eRequired && fallback == Default::eDefaultToPass) {
        if (any)
            return !(inForce > 0 && met == 0);
        if (all)
            return !(inForce > 0 && met < inForce);
        return true;
    }
    if (test == Test::eRequired && fallback == Default::eDefaultToNotPass) {
        if (any)
            return met > 0;
        if (all)
            return inForce > 0 && met == inForce;
        return false;
    }
    // Under eAny a single met criterion rejects the node; under eAll the node is rejected only
    // when it meets every criterion in force.
    if (test == Test::eForbidden && fallback == Default::eDefaultToPass) {
        if (any)
            return met == 0;
        if (all)
            return !(inForce > 0 && met == inForce);
        return true;
    }
    if (test == Test::eForbidden && fallback == Default::eDefaultToNotPass) {
        if (any)
            return inForce > 0 && met == 0;
        if (all)
            return inForce > 0 && met < inForce;
        return false;
    }
    return false;
}

// ---- Visibility ---------------------------------------------------------------------------------

namespace {
// Whether one printed result of a visibility script hides the object.
bool DlgVisibilityResultHides(const String &text) {
    // Only the whole text counts, in either case: "False" hides, while "0", an empty text or
    // "false" with blanks around it does not.
    return text.EqualsNoCase(String("false")) || text.EqualsNoCase(String("nil"));
}
} // namespace

// The first node is a child's link target or a node's next node.
bool DlgDownstreamLookAhead(const DlgVisibilityConditions &conditions, DlgContext &context, const DlgObjID &first,
                            int32_t budget) {
    // Bit n stands for type id n + 1, so flags 0x5 look for types 1 and 3. No flags means no
    // look-ahead is wanted, which is decided before the Dlg is needed.
    const uint32_t typeFlags = conditions.mDownstreamVisCond.mNodeTypeFlags.mFlags;
    if (typeFlags == 0)
        return true;
    Dlg *dlg = context.GetDlg();
    if (dlg == nullptr)
        return false;
    DlgNodeCriteria criteria;
    criteria.mTestType.mVal = DlgNodeCriteria::EnumTestT::eRequired;
    criteria.mFlagsThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
    criteria.mCriteriaThreshold.mVal = DlgNodeCriteria::EnumThresholdT::eAny;
    criteria.mDefaultResult.mVal = DlgNodeCriteria::EnumDefaultResultT::eDefaultToNotPass;
    for (int32_t type = 1; type <= 16; ++type)
        if ((typeFlags & (1u << (type - 1))) != 0)
            criteria.mClassIDs.Insert(type);
    // Each node looked at spends one evaluation; a budget that is not set bounds the walk by the
    // dialog's node count, so that looping links end.
    int32_t left = budget == kDlgNotSet ? static_cast<int32_t>(dlg->mNodeIDMap.size()) + 1 : budget;
    DlgObjID id = first;
    while (!id.IsNull() && left > 0) {
        DlgNode *node = dlg->FindNode(id);
        // A link to a node the dialog does not hold ends the search as not found.
        if (node == nullptr)
            return false;
        --left;
        if (DlgNodeCriteriaTest(criteria, node))
            return true;
        id = node->mNext.mDlgObjID;
    }
    return false;
}

// Starts from visible and lets each step only take visibility away; none can restore it. Later
// steps run even when an earlier one has already hidden the object, so a script's side effects
// happen regardless. Without conditions, or once they are gone, the object is visible.
bool DlgVisibilityConditionsOwnerInstance::IsVisible(DlgStatePropKeyOwner *keys, DlgContext &context) {
    DlgVisibilityConditions *conditions = mVisCond.get();
    if (conditions == nullptr)
        return true;
    // The died-off mark counts only for conditions that die off: only they read it.
    PropertySet *props = conditions->mbDiesOff && keys != nullptr ? context.GetInstanceProps() : nullptr;
    // The stored mark, when there is one, replaces this instance's own, so a new instance of the
    // same object sees what an earlier one recorded. When nothing is stored, mbDiedOff keeps its
    // value. The key is the one Init registered, so Init must come first.
    if (props != nullptr) {
        const Symbol key = GetDlgStateKey(*keys, kDlgDiedOffStateKind);
        bool diedOff = false;
        if (props->GetKeyValue<bool>(key, diedOff, 1))
            mbDiedOff = diedOff;
    }
    bool visible = true;
    if ((conditions->mFlags.mFlags & DlgVisibilityConditions::eHasRule) != 0 && conditions->PeekRule() != nullptr)
        visible = conditions->PeekRule()->Evaluate();
    if (conditions->mbDiesOff)
        visible = visible && !mbDiedOff;
    // The look-ahead stands on the left of the && so that it runs even when visible is already
    // false.
    if (conditions->mDownstreamVisCond.mNodeTypeFlags.mFlags != 0)
        visible = IsDownstreamVisible() && visible;
    const String &text = conditions->mScriptVisCond;
    const size_t begin = text.find_first_not_of(" \t\r\n");
    // A script of blanks only is treated as no script.
    if (begin != String::npos) {
        const size_t end = text.find_last_not_of(" \t\r\n");
        String script = text.substr(begin, end - begin + 1);
        // A bare expression is turned into a statement that yields its value: "  HasKey() "
        // becomes "return HasKey()" and a newline. A script with "return " anywhere in it is run
        // as written, apart from the trimming.
        if (!script.Contains(String("return ")))
            script = String("return ") + script + String("\n");
        const DCArray<String> results = ScriptManager::ExecuteCommand(script);
        // One hiding result among several is enough; a script that returns nothing leaves
        // visibility as it was.
        for (int32_t i = 0; i < results.GetSize(); ++i)
            if (DlgVisibilityResultHides(results[i]))
                visible = false;
    }
    return visible;
}

// Sets the mark on this instance and, when the context has instance properties, stores it there
// under the key IsVisible reads. Without properties the mark lasts only as long as this instance.
// Objects whose conditions do not die off are left alone.
void DlgVisibilityConditionsOwnerInstance::MarkDiedOff(DlgStatePropKeyOwner *keys, DlgContext &context) {
    DlgVisibilityConditions *conditions = mVisCond.get();
    if (conditions == nullptr || !conditions->mbDiesOff || keys == nullptr)
        return;
    mbDiedOff = true;
    if (PropertySet *props = context.GetInstanceProps())
        props->SetKeyValue<bool>(GetDlgStateKey(*keys, kDlgDiedOffStateKind), true);
}

// ---- Node instances -----------------------------------------------------------------------------

DlgNodeInstance::DlgNodeInstance(DlgContext &parent, const Handle<Dlg> &dlg, DlgNode *node)
    : DlgContext(parent, dlg), DlgVisibilityConditionsOwnerInstance(node != nullptr ? &node->mVisCond : nullptr),
      mNode(node), mNodeTypeID(node != nullptr ? node->GetTypeID() : 0) {}

DlgNodeInstance::~DlgNodeInstance() = default;

void DlgNodeInstance::AcceptVisitor(DlgContextVisitor &visitor) {
    // The visitor may drop the last other holder of this instance; the local pointer keeps it
    // alive until the visit returns.
    Ptr<DlgNodeInstance> hold(this);
    visitor.VisitNodeOfType(mNodeTypeID, *this);
}

void DlgNodeInstance::Init() {
    if (DlgNode *node = mNode.get())
        RegisterDlgStateKey(*node, node->GetID(), kDlgDiedOffStateKind, "vis died off");
}

// The walk starts at the next node, so this node's own type never satisfies its look-ahead. The
// end of the chain, a null next id, gives false if a type is wanted.
bool DlgNodeInstance::IsDownstreamVisible() {
    DlgNode *node = mNode.get();
    if (node == nullptr)
        return false;
    return DlgDownstreamLookAhead(node->mVisCond, *this, node->mNext.mDlgObjID,
                                  node->mVisCond.mDownstreamVisCond.mMaxNumNodeEvals);
}

void DlgNodeInstance::HandleStopRequest() {
    // The request flag is not cleared, so the state check is what keeps OnStop from running again
    // on later calls. OnStop still sees the state from before the stop.
    if (mbStopRequested && mState != eNodeStateStopped) {
        OnStop();
        mState = eNodeStateStopped;
    }
}

namespace {
void DlgNotifyNode(DlgNodeInstance &instance, bool begin) {
    DlgNode *node = instance.GetNode();
    if (instance.GetMode() != eDlgModePlay || node == nullptr)
        return;
    const int32_t type = node->GetTypeID();
    // Without a function for the type nothing would be called: the count is not read.
    if (!DlgCallbacks::HasNodeFunction(begin, type))
        return;
    const DlgObjID id = node->GetID();
    const int32_t count = instance.GetExecutionCount(id);
    // A callback can release the instance, so it is held until the call returns.
    Ptr<DlgNodeInstance> hold(&instance);
    if (begin)
        DlgCallbacks::CallNodeBegin(type, instance.GetDlgHandle(), id, instance.GetID(), count);
    else
        DlgCallbacks::CallNodeEnd(type, instance.GetDlgHandle(), id, instance.GetID(), count);
}
} // namespace

void DlgNodeInstance::NotifyNodeBegin() { DlgNotifyNode(*this, true); }
void DlgNodeInstance::NotifyNodeEnd() { DlgNotifyNode(*this, false); }

bool DlgNodeInstance::IsNodeVisible(DlgContext &context) {
    DlgNode *node = mNode.get();
    // When the node is gone, keys is null and the stored died-off mark is not read.
    return IsVisible(node, context);
}

bool DlgNodeInstance::OpeningStep() {
    // Visitors run before the stop request is handled because one of them may be what sets it; the
    // request then takes effect in this same step. A hidden node skips the visitors but still
    // honours a request made earlier.
    if (mNode.get() == nullptr || IsNodeVisible(*this))
        ApplyVisitorsOnce();
    HandleStopRequest();
    return mState == eNodeStateStopped;
}

// In play it answers false and changes nothing, leaving the step to the caller. In other modes the
// node's real work is to be skipped.
bool DlgNodeInstance::EvaluationStep() {
    const int32_t mode = GetMode();
    if (mode == eDlgModePlay)
        return false;
    // Must come before the state changes below: the move away from eNodeStateNew is what keeps a
    // repeated step from counting the visit twice.
    if (mode == eDlgModeEvaluateCounting && mState == eNodeStateNew)
        CountVisitOfNode();
    mState = eNodeStateComplete;
    return true;
}

void DlgNodeInstance::CountVisitOfNode() {
    if (DlgNode *node = mNode.get())
        CountVisit(node->GetID());
}

// ---- Child instances ----------------------------------------------------------------------------

DlgChildInstance::DlgChildInstance(DlgContext &parent, const Handle<Dlg> &dlg, DlgNode *node, const DlgObjID &childID)
    : DlgContext(parent, dlg), DlgVisibilityConditionsOwnerInstance(nullptr), mNode(node), mChildID(childID) {
    // The visibility conditions are bound here rather than in the base initialiser because
    // GetChild reads mNode and mChildID, which are constructed after the bases.
    if (DlgChild *child = GetChild())
        mVisCond = &child->mVisCond;
}

DlgChildInstance::DlgChildInstance(DlgContext &parent, const Handle<Dlg> &dlg, DlgNode *node, const DlgObjID &childID,
                                   DlgChildSet *set, int32_t index)
    : DlgContext(parent, dlg), DlgVisibilityConditionsOwnerInstance(nullptr), mNode(node), mChildID(childID),
      mpChildSetHint(set), miChildIndexHint(index) {
    // The hint members are already set at this point, so a correct hint spares the search by id
    // here.
    if (DlgChild *child = GetChild())
        mVisCond = &child->mVisCond;
}

void DlgChildInstance::AcceptVisitor(DlgContextVisitor &visitor) {
    Ptr<DlgChildInstance> hold(this);
    visitor.VisitChildInstance(*this);
}

void DlgChildInstance::Init() {
    if (DlgChild *child = GetChild())
        RegisterDlgStateKey(*child, child->GetID(), kDlgDiedOffStateKind, "vis died off");
}

DlgChild *DlgChildInstance::GetChild() const {
    DlgNode *node = mNode.get();
    // This check must precede any use of the hint: the remembered set is a member of the node, and
    // its pointer dangles once the node is gone.
    if (node == nullptr)
        return nullptr;
    // Ids are unique in a dialog: the child at the remembered place, when it still has the id, is
    // the one the search by id would find. The search runs when the hint misses, and remembers.
    if (mpChildSetHint != nullptr) {
        DlgChild *child = mpChildSetHint->GetChild(miChildIndexHint);
        if (child != nullptr && child->GetID() == mChildID)
            return child;
    }
    Symbol setName;
    int32_t index = -1;
    DlgChild *child = node->FindChild(mChildID, &setName, &index);
    // A failed search clears the hint, so the next call searches again instead of trying an
    // outdated place.
    mpChildSetHint = child != nullptr ? node->FindChildSet(setName) : nullptr;
    miChildIndexHint = index;
    return child;
}

bool DlgChildInstance::IsDownstreamVisible() {
    DlgChild *child = GetChild();
    if (child == nullptr)
        return false;
    // Starts at the child's link target, which is the first node to use up the budget; a child
    // without a link finds nothing when a type is wanted.
    return DlgDownstreamLookAhead(child->mVisCond, *this, child->GetLinkID(),
                                  child->mVisCond.mDownstreamVisCond.mMaxNumNodeEvals);
}
