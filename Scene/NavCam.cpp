// Navigation cameras: the record and its two values, attaching and binding to an agent, the key
// setters, and the descriptions.
#include "Scene/NavCam.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Animation/Playback/AnimationManager.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "GameApp/GameEngine.h"
#include "Movement/Mover.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

namespace {

// The keys bound to a navigation camera, in binding order.
struct NavCamKeys {
    // Several of these texts are spelled out again in the setters' Refuse calls, so a renamed key
    // has to change in both places or the console names the wrong one.
    Symbol mMode{"NavCam - Mode"};
    Symbol mHomePosition{"NavCam - Home Position"};
    Symbol mHorizontalTrigger{"NavCam - Trigger Horizontal Percentage"};
    Symbol mVerticalTrigger{"NavCam - Trigger Vertical Percentage"};
    Symbol mTargetAgent{"NavCam - Target Agent"};
    Symbol mTargetAgentNode{"NavCam - Target Agent Node"};
    Symbol mTargetOffset{"NavCam - Target Offset"};
    Symbol mAnimation{"NavCam - Animation"};
    Symbol mAnimationTime{"NavCam - Animation Time"};
    Symbol mDampen{"NavCam - Dampen"};
    Symbol mInterestingAgents{"NavCam - Interesting Agents"};
    Symbol mResetOnActivate{"NavCam - Reset on Activate"};
    Symbol mOrbitRelative{"NavCam - Orbit Relative"};
    Symbol mConversationAgent{"NavCam - Dynamic Conversation Reference Agent"};
    Symbol mConversationDistance{"NavCam - Dynamic Conversation Distance"};
    Symbol mAlwaysActive{"NavCam - Always Active"};
    Symbol mOrbitOffset{"NavCam - Orbit Offset"};
    Symbol mOrbitMin{"NavCam - Orbit Min"};
    Symbol mOrbitMax{"NavCam - Orbit Max"};
};
// Built on the first call and not deleted, so the reference stays valid even for code that runs
// during program exit.
const NavCamKeys &NavCamKeysOnce() {
    static const NavCamKeys *sKeys = new NavCamKeys();
    return *sKeys;
}

// std::isfinite is false for infinity as well as NaN, and one bad component refuses the whole
// value. The orbit limits test with isnan instead, because they may be infinite.
bool IsFiniteNavCamPoint(const Vector3 &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool IsFiniteNavCamPoint(const Polar &p) { return std::isfinite(p.mR) && std::isfinite(p.mTheta) && std::isfinite(p.mPhi); }

// The maximum is applied last, so it wins when the limits are crossed: value 5 with min 10 and max
// 2 is first raised to 10, then cut to 2.
float ClampComponent(float value, float min, float max) { return std::min(max, std::max(min, value)); }

// One console line for a key value that is refused.
void Refuse(const NavCam &camera, const char *key, const char *why) {
    // A setter may run on a camera that is not bound, hence the fallback for the name. Callers
    // return through Refuse before they assign, which is what keeps the old value.
    ConsoleOut(0) << "NavCam \"" << (camera.mpAgent ? camera.mpAgent->mName.c_str() : "(no agent)") << "\": \"" << key
                  << "\" " << why << "; it stays as it was.\n";
}

} // namespace

// ---- Life ---------------------------------------------------------------------------------------

const Symbol &NavCam::AbsoluteNodeName() {
    // The same symbol names the camera's own transform value and is what SetAnimation looks up in
    // a track, so both sides always agree on the name.
    static const Symbol *sName = new Symbol("absoluteNode");
    return *sName;
}

const Symbol &NavCam::FieldOfViewName() {
    static const Symbol *sName = new Symbol("Field of View");
    return *sName;
}

// The list head lives on the heap and is not destroyed at exit, so a camera that dies late can
// still take itself out of it.
LinkedList<NavCam, 0> &NavCam::GetList() {
    static LinkedList<NavCam, 0> *sList = new LinkedList<NavCam, 0>();
    return *sList;
}

NavCam::NavCam() {
    mpNavTransform = new SingleValue<Transform>();
    mpNavTransform->mName = AbsoluteNodeName();
    // The value kind is stored in the bits from kKindShift upward, so the kind has to be shifted
    // into place and not assigned as it is.
    mpNavTransform->mFlags = uint32_t(AnimationManager::kMoverKind) << AnimationValueInterfaceBase::kKindShift;
    mpNavFieldOfView = new SingleContributionValue<float>();
    mpNavFieldOfView->mName = FieldOfViewName();
    mpNavFieldOfView->mFlags = AnimationManager::kFlagAgentProperty;
    // The field of view starts without influence. SetAnimation raises the contribution to 1 only
    // when a track carries a field of view, and puts it back to 0 at each change of track.
    mpNavFieldOfView->SetContribution(0.0f);
    // mValues holds the same two pointers as the members. The members are what the destructor
    // deletes through.
    mValues.Emplace(mpNavTransform);
    mValues.Emplace(mpNavFieldOfView);
    GetList().AddTail(this);
}

NavCam::~NavCam() {
    mpTarget.reset();
    // This writes to mpNavFieldOfView and drops the pointers into the track's animation, so it has
    // to run while the two navigation values still exist.
    SetAnimation(AnimOrChore());
    // Kills the controller first: what the values were bound to lets them go before they do.
    SetAgent(nullptr);
    GetList().Remove(this);
    DeleteObjData();
    // The list is emptied before its values are deleted, so the Animation base, destroyed after
    // this body, finds no dangling pointers in it.
    mValues.Clear();
    delete mpNavTransform;
    delete mpNavFieldOfView;
    mpNavTransform = nullptr;
    mpNavFieldOfView = nullptr;
}

// ---- Attaching and binding ----------------------------------------------------------------------

void NavCam::Attach(Agent *agent, const Handle<PropertySet> &moduleSet) {
    // The camera is stored as object data on the agent's node, so an agent without a node cannot
    // have one.
    if (agent == nullptr || !agent->mpNode)
        return;
    Handle<PropertySet> cameraModule = GetModulePropertySet(AgentModule::eCamera);
    // A module set that is not at hand yet is fetched by its name. If the handle is still null
    // after that, the test below gives up.
    if (cameraModule.IsNull())
        cameraModule.SetByName(String(GetModulePropertySetName(AgentModule::eCamera)),
                               GetMetaClassDescription<PropertySet>());
    PropertySet *props = agent->GetProperties();
    // The null tests come first because the parent tests use both the set and the handles. Nothing
    // is created until every condition holds, so a refused agent is left without a new mover or
    // manager.
    if (props == nullptr || moduleSet.IsNull() || cameraModule.IsNull() || !props->IsMyParent(moduleSet, true) ||
        !props->IsMyParent(cameraModule, true))
        return;
    // Mover and animation manager come before the camera: SetAgent applies the camera's animation
    // through the manager, and the transform reaches the node by way of the mover.
    Mover::GetOrCreate(agent);
    AnimationManager::GetOrCreate(agent);
    auto *camera = new NavCam();
    agent->mpNode->AddObjData<NavCam>(camera, Symbol());
    camera->SetAgent(agent);
}

// Unbinds completely before it binds, so a second call with the same agent yields a fresh
// controller and one set of callbacks. Clearing mOrbitFlags forgets that limits were set, so an
// offset has to wait until both have arrived again. The track and its value pointers are kept.
void NavCam::SetAgent(Agent *agent) {
    // Forget the previous agent: its orbit, its controller and its key callbacks.
    mOrbitFlags = 0;
    if (PlaybackController *controller = mpController.get()) {
        controller->Kill();
        mpController = nullptr;
    }
    // The callbacks hold this camera's address. Left in place, the old agent's keys would go on
    // driving a camera bound elsewhere, or one already destroyed.
    if (Agent *old = mpAgent.get())
        if (PropertySet *props = old->GetProperties())
            props->RemoveAllCallbacks(this);
    // Take the agent; its camera is found again.
    mpAgent = agent;
    // Cleared before the null return, so an unbound camera keeps no raw pointer to its former
    // agent's camera.
    mpCamera = nullptr;
    if (agent == nullptr)
        return;
    // The camera on the agent's node.
    if (agent->mpNode)
        mpCamera = agent->mpNode->GetObjData<Camera>(Symbol(), false);
    // A controller that runs the navigation camera.
    PlaybackController *controller = PlaybackController::New();
    if (controller == nullptr)
        return;
    // Stored before the key callbacks run, because SetAnimation and SetAnimationTime reach the
    // controller through this member to set its length and time.
    mpController = controller;
    // An agent named "cam" gets a controller named "cam - Internal NavCam controller".
    controller->SetName(Symbol((agent->mName + kControllerSuffix).c_str()));
    controller->SetPriority(-1000);
    // A provisional length. SetAnimation replaces it with the animation's own once a track is set.
    controller->SetLength(1.0f);
    controller->SetFlags(PlaybackController::eLooping);
    controller->Stop();
    // The camera starts where the agent's node is, with the camera's field of view.
    if (agent->mpNode)
        mpNavTransform->SetValue(agent->mpNode->GetGlobalTransform());
    // True only when a track with a field of view was set before this binding. For a track that
    // arrives through the callbacks below, SetAnimation makes the same copy.
    if (mpAnimFieldOfViewValue != nullptr && mpCamera != nullptr)
        mpNavFieldOfView->SetValue(mpCamera->mHFOV);
    // Follow the agent's camera keys, and take their current values.
    if (PropertySet *props = agent->GetProperties()) {
        const NavCamKeys &k = NavCamKeysOnce();
        // The value type given for each key has to match its setter's parameter. A new key needs a
        // symbol in NavCamKeys, a setter and a registration here.
        props->AddCallback<NavCam, EnumMode>(k.mMode, this, &NavCam::SetMode);
        props->AddCallback<NavCam, Vector3>(k.mHomePosition, this, &NavCam::SetHomePosition);
        props->AddCallback<NavCam, float>(k.mHorizontalTrigger, this, &NavCam::SetHorizontalTriggerPercentage);
        props->AddCallback<NavCam, float>(k.mVerticalTrigger, this, &NavCam::SetVerticalTriggerPercentage);
        props->AddCallback<NavCam, String>(k.mTargetAgent, this, &NavCam::SetTargetAgent);
        props->AddCallback<NavCam, String>(k.mTargetAgentNode, this, &NavCam::SetTargetAgentNode);
        props->AddCallback<NavCam, Vector3>(k.mTargetOffset, this, &NavCam::SetTargetOffset);
        props->AddCallback<NavCam, AnimOrChore>(k.mAnimation, this, &NavCam::SetAnimation);
        props->AddCallback<NavCam, float>(k.mAnimationTime, this, &NavCam::SetAnimationTime);
        props->AddCallback<NavCam, float>(k.mDampen, this, &NavCam::SetDampen);
        props->AddCallback<NavCam, DCArray<String>>(k.mInterestingAgents, this, &NavCam::SetInterestingAgents);
        props->AddCallback<NavCam, bool>(k.mResetOnActivate, this, &NavCam::SetResetOnActivate);
        props->AddCallback<NavCam, bool>(k.mOrbitRelative, this, &NavCam::SetOrbitRelative);
        props->AddCallback<NavCam, String>(k.mConversationAgent, this, &NavCam::SetDynamicConversationAgent);
        props->AddCallback<NavCam, float>(k.mConversationDistance, this, &NavCam::SetDynamicConversationDistance);
        props->AddCallback<NavCam, bool>(k.mAlwaysActive, this, &NavCam::SetAlwaysActive);
        // If this key is delivered before the two limits, their bits are still clear and the
        // offset is parked, not clamped against limits that have not been read.
        props->AddCallback<NavCam, Polar>(k.mOrbitOffset, this, &NavCam::SetOrbitOffset);
        props->AddCallback<NavCam, Polar>(k.mOrbitMin, this, &NavCam::SetOrbitMin);
        props->AddCallback<NavCam, Polar>(k.mOrbitMax, this, &NavCam::SetOrbitMax);
        // Runs the setters with the values the keys hold now. It comes after the controller and
        // mpCamera are in place, since some setters use them, and before the animation is applied.
        props->CallCallbacksOf(this, 1);
    }
    // The agent's animation manager applies it.
    if (AnimationManager *manager = AnimationManager::GetOrCreate(agent))
        manager->ApplyAnimation(controller, this, ~0u, 0, 0);
}

// ---- Keys ---------------------------------------------------------------------------------------

void NavCam::SetMode(const EnumMode &mode) { mMode = mode; }

void NavCam::SetHomePosition(const Vector3 &position) {
    if (!IsFiniteNavCamPoint(position))
        return Refuse(*this, "NavCam - Home Position", "is not a finite position");
    mHomePos = position;
}

// Only finiteness is checked. The fraction is not limited to the range 0 to 1 and is stored as
// given.
void NavCam::SetHorizontalTriggerPercentage(float fraction) {
    if (!std::isfinite(fraction))
        return Refuse(*this, "NavCam - Trigger Horizontal Percentage", "is not a finite number");
    mHorizontalTriggerPercentage = fraction;
}

void NavCam::SetVerticalTriggerPercentage(float fraction) {
    if (!std::isfinite(fraction))
        return Refuse(*this, "NavCam - Trigger Vertical Percentage", "is not a finite number");
    mVerticalTriggerPercentage = fraction;
}

// Only the name changes here. mpTarget keeps the previous agent until the cleared flag causes a
// new lookup.
void NavCam::SetTargetAgent(const String &name) {
    mTargetAgentName = name;
    mbTargetResolved = false;
}

// Shares its flag with the agent's name, so changing both keys still leads to a single lookup.
void NavCam::SetTargetAgentNode(const String &name) {
    mTargetNodeName = name;
    mbTargetResolved = false;
}

void NavCam::SetTargetOffset(const Vector3 &offset) {
    if (!IsFiniteNavCamPoint(offset))
        return Refuse(*this, "NavCam - Target Offset", "is not a finite offset");
    mTargetOffset = offset;
}

// The time is not held to the track's length. Without a controller it is still kept in
// mAnimationTime.
void NavCam::SetAnimationTime(float time) {
    if (!std::isfinite(time))
        return Refuse(*this, "NavCam - Animation Time", "is not a finite time");
    mAnimationTime = time;
    if (PlaybackController *controller = mpController.get())
        controller->SetTime(time);
}

void NavCam::SetDampen(float rate) {
    // Zero or less snaps (the update's rule); a rate that is no number snaps as well.
    mDampenValue = std::isnan(rate) ? 0.0f : rate;
}

void NavCam::SetInterestingAgents(const DCArray<String> &names) { mInterestingAgents = names; }

// The pending reset follows the key both ways: turning it on asks for a reset now, turning it off
// withdraws one that is still waiting, including one from ResetAll.
void NavCam::SetResetOnActivate(bool on) {
    mbResetOnActivate = on;
    mbResetPending = on;
}

void NavCam::SetOrbitRelative(bool on) { mbOrbitRelative = on; }

void NavCam::SetDynamicConversationAgent(const String &name) { mDynamicConversationAgentName = name; }

void NavCam::SetDynamicConversationDistance(float distance) {
    if (!std::isfinite(distance))
        return Refuse(*this, "NavCam - Dynamic Conversation Distance", "is not a finite distance");
    mDynamicConversationDistance = distance;
}

void NavCam::SetAlwaysActive(bool on) { mbAlwaysActive = on; }

// Each component is clamped by itself. With min (2, 0, -1) and max (8, 3, 1), the offset (12,
// -0.5, 0.2) becomes (8, 0, 0.2). Both limits must have been set, or the offset is clamped against
// default values.
void NavCam::ClampOrbit(const Polar &offset) {
    mOrbitPos.mR = ClampComponent(offset.mR, mOrbitMin.mR, mOrbitMax.mR);
    mOrbitPos.mTheta = ClampComponent(offset.mTheta, mOrbitMin.mTheta, mOrbitMax.mTheta);
    mOrbitPos.mPhi = ClampComponent(offset.mPhi, mOrbitMin.mPhi, mOrbitMax.mPhi);
    // Marks that mOrbitPos now holds a position that went through the limits.
    mOrbitFlags |= eOrbitClamped;
}

void NavCam::SetOrbitOffset(const Polar &offset) {
    if (!IsFiniteNavCamPoint(offset))
        return Refuse(*this, "NavCam - Orbit Offset", "is not a finite orbit position");
    // The comparison with the full mask demands both bits. With only the minimum set the masked
    // value is 1, not 3, and the offset goes to mPendingOrbitOffset; a plain test for non-zero
    // would clamp too early.
    if ((mOrbitFlags & (eOrbitMinSet | eOrbitMaxSet)) == (eOrbitMinSet | eOrbitMaxSet))
        ClampOrbit(offset);
    else
        mPendingOrbitOffset = offset;
}

namespace {

// Whether a limit pair is out of order in some component (reported; the clamp then gives max).
bool LimitsCrossed(const Polar &min, const Polar &max) {
    // Equal limits are not crossed; they pin that component to one value.
    return min.mR > max.mR || min.mTheta > max.mTheta || min.mPhi > max.mPhi;
}

// Called from both limit setters, so the line appears again for each limit accepted while the pair
// is still crossed.
void ReportCrossedLimits(const NavCam &camera) {
    ConsoleOut(0) << "NavCam \"" << (camera.mpAgent ? camera.mpAgent->mName.c_str() : "(no agent)")
                  << "\": \"NavCam - Orbit Max\" lies below \"NavCam - Orbit Min\"; orbits clamp to the maximum.\n";
}

} // namespace

void NavCam::SetOrbitMin(const Polar &limit) {
    // Infinity is accepted and leaves that side open: against an infinite maximum the clamp
    // returns the value itself, if it is not below the minimum.
    if (std::isnan(limit.mR) || std::isnan(limit.mTheta) || std::isnan(limit.mPhi))
        return Refuse(*this, "NavCam - Orbit Min", "is not a number");
    // The limit is stored even when it crosses the other one. Neither mOrbitPos nor a parked
    // offset is clamped again here.
    mOrbitMin = limit;
    mOrbitFlags |= eOrbitMinSet;
    // The pair is compared only once the other limit has been set. Otherwise the first limit to
    // arrive would be measured against a default and could be reported without cause.
    if ((mOrbitFlags & eOrbitMaxSet) != 0 && LimitsCrossed(mOrbitMin, mOrbitMax))
        ReportCrossedLimits(*this);
}

void NavCam::SetOrbitMax(const Polar &limit) {
    if (std::isnan(limit.mR) || std::isnan(limit.mTheta) || std::isnan(limit.mPhi))
        return Refuse(*this, "NavCam - Orbit Max", "is not a number");
    mOrbitMax = limit;
    mOrbitFlags |= eOrbitMaxSet;
    // Same test as in SetOrbitMin, so a crossed pair is reported whichever limit comes second.
    if ((mOrbitFlags & eOrbitMinSet) != 0 && LimitsCrossed(mOrbitMin, mOrbitMax))
        ReportCrossedLimits(*this);
}

void NavCam::Settle(bool settle) {
    // Set before Update runs, so that update already sees the reset. Passing false cancels a
    // waiting reset and updates nothing.
    mbResetPending = settle;
    if (settle)
        Update();
}

void NavCam::ResetAll() {
    // Only flags are set during the walk, so the list cannot change under it.
    for (NavCam *camera = GetList().GetHead(); camera != nullptr; camera = LinkedList<NavCam, 0>::Next(camera))
        camera->mbResetPending = true;
    // The cameras recompute at their next update, so a frame drawn before that would still show
    // their old placement.
    GameEngine::DelayRender(1);
}

// ---- Descriptions -------------------------------------------------------------------------------

// NavCam is polymorphic (its Animation base); its members sit at fixed offsets that offsetof
// reports as the compiler lays them out.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void NavCam::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // The member records are static so that they outlive this call. Runtime state such as
    // mpController, mpCamera and mOrbitFlags is not described. The calls follow the stored order,
    // with mOrbitMax ahead of mOrbitMin, so they should not be rearranged.
    static MetaMemberDescription sAgent, sMode, sHome, sTarget, sOffset, sMoving, sAnim, sTime, sHorizontal,
        sVertical, sDampen, sOrbitPos, sOrbitMax, sOrbitMin, sMinMove, sMinRotate, sRelative;
    MetaBuilder<NavCam>(pDesc)
        .Member<Ptr<Agent>>(sAgent, "mpAgent", int32_t(offsetof(NavCam, mpAgent)))
        .Member<EnumMode>(sMode, "mMode", int32_t(offsetof(NavCam, mMode)))
        .Member<Vector3>(sHome, "mHomePos", int32_t(offsetof(NavCam, mHomePos)))
        .Member<WeakPtr<Agent>>(sTarget, "mpTarget", int32_t(offsetof(NavCam, mpTarget)))
        .Member<Vector3>(sOffset, "mTargetOffset", int32_t(offsetof(NavCam, mTargetOffset)))
        .Member<bool>(sMoving, "mbMoving", int32_t(offsetof(NavCam, mbMoving)))
        .Member<AnimOrChore>(sAnim, "mhNavCamAnim", int32_t(offsetof(NavCam, mhNavCamAnim)))
        .Member<float>(sTime, "mAnimationTime", int32_t(offsetof(NavCam, mAnimationTime)))
        .Member<float>(sHorizontal, "mHorizontalTriggerPercentage",
                       int32_t(offsetof(NavCam, mHorizontalTriggerPercentage)))
        .Member<float>(sVertical, "mVerticalTriggerPercentage", int32_t(offsetof(NavCam, mVerticalTriggerPercentage)))
        .Member<float>(sDampen, "mDampenValue", int32_t(offsetof(NavCam, mDampenValue)))
        .Member<Polar>(sOrbitPos, "mOrbitPos", int32_t(offsetof(NavCam, mOrbitPos)))
        .Member<Polar>(sOrbitMax, "mOrbitMax", int32_t(offsetof(NavCam, mOrbitMax)))
        .Member<Polar>(sOrbitMin, "mOrbitMin", int32_t(offsetof(NavCam, mOrbitMin)))
        .Member<float>(sMinMove, "mMinMoveAmount", int32_t(offsetof(NavCam, mMinMoveAmount)))
        .Member<float>(sMinRotate, "mMinRotateAmount", int32_t(offsetof(NavCam, mMinRotateAmount)))
        .Member<bool>(sRelative, "mbOrbitRelative", int32_t(offsetof(NavCam, mbOrbitRelative)));
}

void NavCam::EnumMode::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVal, sBase;
    // One record for each EnumValue call below, indices 0 to 7, so a new mode needs a larger array
    // and its own index. A default EnumMode holds 0, which has no name here; NavCam itself starts
    // at eLookAt.
    static MetaEnumDescription sValues[8];
    MetaBuilder<EnumMode>(pDesc)
        .ClassFlags(eMetaClassEnumWrapper | eMetaClassFlag8)
        .Operation<eMetaOpConvertFrom>(&EnumBase::MetaOperation_ConvertFrom)
        .Operation<eMetaOpFromString>(&EnumBase::MetaOperation_FromString)
        .Operation<eMetaOpToString>(&EnumBase::MetaOperation_ToString)
        .Member<int>(sVal, "mVal", int32_t(offsetof(EnumMode, mVal)), eMetaMemberEnum)
        .EnumValue(sValues[0], "eDynamicConversationCamera", eDynamicConversationCamera)
        .EnumValue(sValues[1], "eScenePosition", eScenePosition)
        .EnumValue(sValues[2], "eAnimation_Pos_ProceduralLookAt", eAnimation_Pos_ProceduralLookAt)
        .EnumValue(sValues[3], "eAnimation_Time", eAnimation_Time)
        .EnumValue(sValues[4], "eAnimation_Track", eAnimation_Track)
        .EnumValue(sValues[5], "eOrbit", eOrbit)
        .EnumValue(sValues[6], "eLookAt", eLookAt)
        .EnumValue(sValues[7], "eNone", eNone)
        .BaseClass<EnumBase>(sBase, "Baseclass_EnumBase", 0);
}
