// Trigger modules: the list of triggers, the keys, the per-frame test and the script calls.
#include "Scene/Trigger.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Core/Math/BoundingBox.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Scene/Selectable.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

namespace {

struct TriggerKeys {
    Symbol mEntered{"Trigger Entered Callback"};
    Symbol mExited{"Trigger Exited Callback"};
    Symbol mTarget{"Trigger Target Name"};
    Symbol mEnabled{"Trigger Enabled"};
};
const TriggerKeys &TriggerKeysOnce() {
    static const TriggerKeys *sKeys = new TriggerKeys();
    return *sKeys;
}

// What the last script call of a test left alive. A walk over candidates installs one; a test
// that calls a script fills it in, and touches nothing of the trigger after the call.
struct CallOutcome {
    bool mbCalled = false;
    bool mbTriggerAlive = true;
    bool mbOwnAlive = true;
    bool mbCandidateAlive = true;
};
CallOutcome *gpOutcome = nullptr;

bool gUpdating = false;

// The radius the overlap test gives a box: its farther corner's distance from the origin.
float Radius(const BoundingBox &box) { return std::sqrt(std::max(box.mMin.LengthSquared(), box.mMax.LengthSquared())); }

Selectable *ModuleOf(Agent *agent) {
    return agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<Selectable>(Symbol(), false) : nullptr;
}

} // namespace

// ---- Life and the list ----------------------------------------------------------------------------

Trigger::TriggerList &Trigger::GetList() {
    static TriggerList *sList = new TriggerList();
    return *sList;
}

Trigger::Trigger() {
    GetList().AddTail(this);
    mbInList = true;
}

Trigger::Trigger(const Trigger &other)
    : WeakPointerID(), ListNode<Trigger, 0>(), mpAgent(other.mpAgent), mInside(other.mInside),
      mEnteredCallback(other.mEnteredCallback), mExitedCallback(other.mExitedCallback), mTargetName(other.mTargetName),
      mbEnabled(other.mbEnabled) {}

Trigger::~Trigger() {
    if (Agent *agent = mpAgent.get())
        if (PropertySet *props = agent->GetProperties())
            props->RemoveAllCallbacks(this);
    if (mbInList)
        GetList().Remove(this);
    mbInList = false;
    mInside.clear();
    mpAgent = nullptr;
}

// ---- Binding ------------------------------------------------------------------------------------------

void Trigger::Attach(Agent *agent, const Handle<PropertySet> &moduleSet) {
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    auto *trigger = new Trigger();
    agent->mpNode->AddObjData<Trigger>(trigger, Symbol());
    trigger->SetAgent(agent);
}

void Trigger::SetAgent(Agent *agent) {
    mpAgent = agent;
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    if (props == nullptr)
        return;
    const TriggerKeys &keys = TriggerKeysOnce();
    props->AddCallback<Trigger, String>(keys.mEntered, this, &Trigger::SetEnteredCallback);
    props->AddCallback<Trigger, String>(keys.mExited, this, &Trigger::SetExitedCallback);
    props->AddCallback<Trigger, String>(keys.mTarget, this, &Trigger::SetTargetName);
    props->AddCallback<Trigger, bool>(keys.mEnabled, this, &Trigger::SetEnabled);
    props->CallCallbacksOf(this, 1);
}

// ---- The inside list ------------------------------------------------------------------------------------

bool Trigger::IsInside(const Selectable *module) const {
    return std::find(mInside.begin(), mInside.end(), module) != mInside.end();
}

void Trigger::RemoveFromInside(Selectable *module) {
    mInside.erase(std::remove(mInside.begin(), mInside.end(), module), mInside.end());
}

void Trigger::ForgetSelectable(Selectable *module) {
    for (Trigger *trigger = GetList().GetHead(); trigger != nullptr; trigger = TriggerList::Next(trigger))
        trigger->RemoveFromInside(module);
}

void Trigger::ForgetAgent(Agent *agent) {
    Selectable *module = ModuleOf(agent);
    if (module == nullptr)
        return;
    for (Trigger *trigger = GetList().GetHead(); trigger != nullptr; trigger = TriggerList::Next(trigger))
        if (trigger->mpAgent.get() != agent)
            trigger->RemoveFromInside(module);
}

void Trigger::ResetAll() {
    for (Trigger *trigger = GetList().GetHead(); trigger != nullptr; trigger = TriggerList::Next(trigger))
        trigger->mInside.clear();
}

// ---- The frame's test -------------------------------------------------------------------------------------

void Trigger::UpdateAll() {
    if (gUpdating)
        return;
    gUpdating = true;
    // The triggers of this frame, held weakly: a script called by one may delete any of them. Kept
    // from frame to frame so that the walk allocates nothing once it has grown.
    static std::vector<WeakPtr<Trigger>> *spWalk = new std::vector<WeakPtr<Trigger>>();
    std::vector<WeakPtr<Trigger>> &walk = *spWalk;
    walk.clear();
    for (Trigger *trigger = GetList().GetHead(); trigger != nullptr; trigger = TriggerList::Next(trigger))
        walk.emplace_back(trigger);
    for (const WeakPtr<Trigger> &weak : walk)
        if (Trigger *trigger = weak.get())
            trigger->Update();
    walk.clear();
    gUpdating = false;
}

void Trigger::Update() {
    if (!mbEnabled)
        return;
    Agent *agent = mpAgent.get();
    Selectable *own = ModuleOf(agent);
    if (own == nullptr)
        return;
    if (!mTargetName.empty()) {
        Scene *scene = agent->mpScene.get();
        Scene::AgentInfo *entry = scene != nullptr ? scene->FindAgentInfo(Symbol(mTargetName)) : nullptr;
        Agent *target = entry != nullptr ? entry->mpAgent.get() : nullptr;
        // A trigger never reports its own agent, named as its target or not.
        if (target == nullptr || target == agent)
            return;
        if (Selectable *candidate = ModuleOf(target))
            TestSelectable(own, candidate);
        return;
    }
    Scene *scene = agent->mpScene.get();
    // Hot path: most candidates stand far away. The overlap test's own first step (the distance
    // of the origins against the sum of the boxes' radii) is made here with the trigger's side
    // computed once, and a far candidate that is not inside needs nothing more.
    Transform ownWorld = agent->GetWorldTransform();
    float ownRadius = Radius(own->mBoundingBox);
    CallOutcome outcome;
    CallOutcome *outer = gpOutcome;
    gpOutcome = &outcome;
    Selectable *candidate = Selectable::GetList().GetHead();
    while (candidate != nullptr) {
        Selectable *next = Selectable::SelectableList::Next(candidate);
        Agent *other = candidate->mpAgent.get();
        if (candidate != own && other != nullptr && other->mpScene.get() == scene && other->mpNode) {
            const bool far = other->mbHidden || (ownWorld.mTrans - other->GetWorldPosition()).Length() >=
                                                    ownRadius + Radius(candidate->mBoundingBox);
            if (far && !IsInside(candidate)) {
                candidate = next;
                continue;
            }
            outcome = CallOutcome();
            TestSelectable(own, candidate);
            if (outcome.mbCalled) {
                // A script ran: this trigger, its own module or the candidate may be gone, and
                // with them any module after it. Without the candidate the walk starts again from
                // the head; the test goes by state, so modules tested already make no second call.
                if (!outcome.mbTriggerAlive || !outcome.mbOwnAlive)
                    break;
                next = outcome.mbCandidateAlive ? Selectable::SelectableList::Next(candidate)
                                                : Selectable::GetList().GetHead();
                // The script may have moved the trigger or changed its box.
                ownWorld = agent->GetWorldTransform();
                ownRadius = Radius(own->mBoundingBox);
            }
        }
        candidate = next;
    }
    gpOutcome = outer;
}

void Trigger::TestSelectable(Selectable *own, Selectable *candidate) {
    Agent *agent = own->mpAgent.get();
    Agent *other = candidate->mpAgent.get();
    if (agent == nullptr || other == nullptr || !agent->mpNode || !other->mpNode)
        return;
    const bool inside = IsInside(candidate);
    bool entered = false;
    if (other->mbHidden) {
        if (!inside)
            return;
        RemoveFromInside(candidate);
    } else {
        const bool overlap = BoundingBox::IntersectsMovingBox(own->mBoundingBox, agent->GetWorldTransform(),
                                                              candidate->mBoundingBox, other->GetWorldTransform());
        if (overlap == inside)
            return;
        if (overlap)
            mInside.push_back(candidate);
        else
            RemoveFromInside(candidate);
        entered = overlap;
    }
    // The call comes last: nothing of this trigger is touched after it.
    WeakPtr<Trigger> self(this);
    WeakPtr<Selectable> ownAlive(own), candidateAlive(candidate);
    CallCallback(candidate, entered);
    if (gpOutcome != nullptr) {
        gpOutcome->mbCalled = true;
        gpOutcome->mbTriggerAlive = static_cast<bool>(self);
        gpOutcome->mbOwnAlive = static_cast<bool>(ownAlive);
        gpOutcome->mbCandidateAlive = static_cast<bool>(candidateAlive);
    }
}

void Trigger::CallCallback(Selectable *candidate, bool entered) {
    Agent *agent = mpAgent.get();
    Agent *other = candidate != nullptr ? candidate->mpAgent.get() : nullptr;
    if (agent == nullptr || other == nullptr || ScriptManager::GetState() == nullptr)
        return;
    const String &name = entered ? mEnteredCallback : mExitedCallback;
    if (name.empty()) {
        const String fallback = other->mName + (entered ? "Entered" : "Exited") + agent->mName;
        if (ScriptManager::IsFunction(fallback))
            ScriptManager::CallGlobalFunctionOnObjects(fallback, nullptr, nullptr);
        return;
    }
    if (!ScriptManager::IsFunction(name))
        return;
    // By address: the call may delete either agent, and its script object with it.
    ScriptObject *triggerObject = ScriptManager::GetAgentScriptObject(agent, ScriptObject::eTypeAgent).get();
    if (!mTargetName.empty()) {
        ScriptManager::CallGlobalFunctionOnObjects(name, triggerObject, nullptr);
        return;
    }
    ScriptObject *otherObject = ScriptManager::GetAgentScriptObject(other, ScriptObject::eTypeAgent).get();
    ScriptManager::CallGlobalFunctionOnObjects(name, otherObject, triggerObject);
}

// ---- Description ----------------------------------------------------------------------------------------

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void Trigger::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sEntered, sExited, sTarget, sEnabled;
    MetaBuilder<Trigger>(pDesc)
        .Member<String>(sEntered, "mEnteredCallback", int32_t(offsetof(Trigger, mEnteredCallback)))
        .Member<String>(sExited, "mExitedCallback", int32_t(offsetof(Trigger, mExitedCallback)))
        .Member<String>(sTarget, "mTargetName", int32_t(offsetof(Trigger, mTargetName)))
        .Member<bool>(sEnabled, "mbEnabled", int32_t(offsetof(Trigger, mbEnabled)));
}
