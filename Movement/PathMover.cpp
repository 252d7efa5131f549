// The path mover: walks, their controllers, the frame's step and the pose it writes.
#include "Movement/PathMover.h"

#include <cmath>
#include <cstddef>

#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Console.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Timer.h"
#include "Movement/Path.h"
#include "Movement/PathTo.h"
#include "Movement/WalkAnimator.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"

namespace {

const Symbol &PathMoverAbsoluteNodeName() {
    static const Symbol *s = new Symbol("absoluteNode");
    return *s;
}
const Symbol &PathMoverRelativeNodeName() {
    static const Symbol *s = new Symbol("relativeNode");
    return *s;
}
const Symbol &WalkBoxesKey() {
    static const Symbol *s = new Symbol("Walk Animator - Walk Boxes");
    return *s;
}
const Symbol &DistanceTraveledKey() {
    static const Symbol *s = new Symbol("Distance Traveled");
    return *s;
}

bool IsFinite(const Vector3 &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool IsFinite(const Quaternion &q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// The time-scale factor of the agent's scene, 1 without one.
float SceneTimeScale(const Agent *agent) {
    const Scene *scene = agent != nullptr ? agent->mpScene.get() : nullptr;
    return scene != nullptr ? scene->mTimeScale : 1.0f;
}

} // namespace

// ---- Life -------------------------------------------------------------------------------------------------

PathMover::PathMover() {
    mpAbsoluteNodeValue = new SingleValue<Transform>(Transform());
    mpAbsoluteNodeValue->mName = PathMoverAbsoluteNodeName();
    mpAbsoluteNodeValue->mFlags = (mpAbsoluteNodeValue->mFlags & 0x00FFFFFFu) |
                                  (uint32_t(AnimationManager::kMoverKind) << AnimationValueInterfaceBase::kKindShift);
    mValues.Emplace(mpAbsoluteNodeValue);
}

PathMover::PathMover(const PathMover &other) : PathMover() {
    mbRun = other.mbRun;
    mScale = other.mScale;
    mSpeed = other.mSpeed;
    mMaxDistanceToTravel = other.mMaxDistanceToTravel;
}

PathMover::~PathMover() {
    if (mbListening)
        if (WalkAnimator *walker = FindWalkAnimator())
            RemoveListener(walker);
    mbListening = false;
    SetPath(nullptr);
    // The velocity controller only clocks this path mover's sampling: it goes with it rather
    // than playing on for ever with nobody holding it.
    if (PlaybackController *velocity = mpVelocityController.get()) {
        Ptr<PlaybackController> hold(velocity);
        mpVelocityController = nullptr;
        velocity->Kill();
    }
    mpController = nullptr;
    mpForwardAnimation = nullptr;
    mpForwardRelativeValue = nullptr;
    mpAgent = nullptr;
    // The Animation base deletes the "absoluteNode" value with its value list.
}

PathMover *PathMover::GetOrCreate(Agent *agent) {
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    PathMover *mover = agent->mpNode->GetObjData<PathMover>(Symbol(), true);
    if (mover != nullptr)
        mover->SetAgent(agent);
    return mover;
}

WalkAnimator *PathMover::FindWalkAnimator() const {
    const Agent *agent = mpAgent.get();
    return agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<WalkAnimator>(Symbol(), false) : nullptr;
}

PathTo *PathMover::FindPathTo() const {
    const Agent *agent = mpAgent.get();
    return agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<PathTo>(Symbol(), false) : nullptr;
}

void PathMover::RemoveListener(WalkAnimator *walker) {
    const Listener probe(this, &PathMover::SetForwardAnimation);
    walker->RemoveForwardAnimListener(probe);
}

void PathMover::SetAgent(Agent *agent) {
    if (agent == mpAgent.get())
        return;
    // A path mover moves one agent: a new one ends what the old one was doing.
    if (mpAgent.get() != nullptr) {
        if (mbListening)
            if (WalkAnimator *walker = FindWalkAnimator())
                RemoveListener(walker);
        mbListening = false;
        SetPath(nullptr);
        SetForwardAnimation(nullptr);
    }
    mpAgent = agent;
    if (agent == nullptr)
        return;
    if (AnimationManager *manager = AnimationManager::GetOrCreate(agent))
        manager->SetAgent(agent);
    if (WalkAnimator *walker = FindWalkAnimator()) {
        SetForwardAnimation(Ptr<Animation>(walker->GetForwardAnimation()));
        walker->AddForwardAnimListener(new Listener(this, &PathMover::SetForwardAnimation));
        mbListening = true;
    }
}

Handle<WalkBoxes> PathMover::ChooseWalkBoxes(Agent *agent) {
    Handle<WalkBoxes> chosen;
    if (agent == nullptr)
        return chosen;
    if (PropertySet *props = agent->GetProperties())
        props->GetKeyValue<Handle<WalkBoxes>>(WalkBoxesKey(), chosen, 1);
    if (!chosen.IsNull() && PropertySet::IsUsable(chosen))
        return chosen;
    const Scene *scene = agent->mpScene.get();
    return scene != nullptr ? scene->GetWalkBoxes() : Handle<WalkBoxes>();
}

// ---- Walks ------------------------------------------------------------------------------------------------

Ptr<PlaybackController> PathMover::PathToPos(const Vector3 &target) {
    // Drop the path being walked, remembering whether there was one.
    const bool wasWalking = mpPath != nullptr;
    SetPath(nullptr);
    // Ending the old walk wakes the scripts waiting on it; one may have started a walk of its
    // own. This request came first and is still being served: theirs ends too (a few times at
    // most, so scripts that restart on every end cannot hold the call here).
    for (int again = 0; again < 4 && (mpPath != nullptr || mpController); ++again)
        SetPath(nullptr);
    if (mpPath != nullptr || mpController)
        return nullptr;
    Agent *agent = mpAgent.get();
    if (agent == nullptr || !agent->mpNode || !IsFinite(target))
        return nullptr;
    // Walk boxes that pass the usability test but cannot be loaded count as none.
    const Handle<WalkBoxes> handle = ChooseWalkBoxes(agent);
    if (handle.IsNull() || !PropertySet::IsUsable(handle))
        return nullptr;
    WalkBoxes *walkBoxes = handle.GetObject();
    if (walkBoxes == nullptr)
        return nullptr;
    // The new path searches the agent's walk boxes.
    auto *path = new Path();
    path->mhWalkBoxes = handle;
    // A PathTo module limits how far the agent may travel.
    if (const PathTo *pathTo = FindPathTo()) {
        mMaxDistanceToTravel = pathTo->mMaxPathLength;
        if (!pathTo->mEnablePathing) {
            delete path;
            return nullptr;
        }
    }
    // Search from where the agent stands.
    const Vector3 start = agent->mpNode->GetGlobalTransform().mTrans;
    const bool found = walkBoxes->FindPath(start, target, 0.0f, *path, true);
    // No path, or one of no length: nothing to walk.
    const float length = found ? path->GetLength() : 0.0f;
    if (!found || !(length > 0.0f)) {
        ConsoleOut(2) << "PathMover::PathToPos" << "Failed to find path...\n";
        delete path;
        return nullptr;
    }
    // The controller that drives the walk.
    PlaybackController *controller = PlaybackController::New();
    if (controller == nullptr) {
        delete path;
        return nullptr;
    }
    mpController = controller;
    controller->SetName(Symbol((agent->mName + kControllerSuffix).c_str()));
    controller->SetTimeScaleOwner(agent->mpScene.get());
    controller->SetFlags(PlaybackController::eDrift);
    controller->SetPriority(WalkAnimator::GetWalkPriority());
    // The agent's animation manager applies the mover.
    if (AnimationManager *manager = AnimationManager::GetOrCreate(agent)) {
        manager->SetAgent(agent);
        manager->ApplyAnimation(controller, this, ~0u, 0, 0);
    }
    // Take the path and place the agent at its start.
    SetPath(path);
    UpdatePose();
    // A long looping controller: the walk ends when the path does, not the controller.
    controller->SetLength(kControllerLength);
    controller->SetFlags(PlaybackController::eLooping);
    controller->Play();
    // An agent that was already walking goes on this frame without a pause.
    if (wasWalking)
        PeriodicCall();
    return mpController;
}

void PathMover::SetPath(Path *path) {
    // Release the old path.
    if (Path *old = mpPath) {
        mpPath = nullptr;
        PathTo *pathTo = FindPathTo();
        Agent *agent = mpAgent.get();
        PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
        if (pathTo != nullptr && props != nullptr && mDistanceAlongPath > 0.0f)
            props->SetKeyValue<float>(DistanceTraveledKey(), pathTo->mDistanceTraveled + mDistanceAlongPath);
        delete old;
        if (PlaybackController *controller = mpController.get())
            controller->Stop();
    }
    // The length is summed once here: the path mover owns the path and nothing changes it, and
    // every frame asks for it.
    mpPath = path;
    mPathLength = path != nullptr ? path->GetLength() : 0.0f;
    // A new path is walked from its start.
    if (path != nullptr) {
        mDistanceAlongPath = 0.0f;
    } else if (mpController) {
        // Killing runs the end callbacks: the mover drops the value, waiting threads wake.
        Ptr<PlaybackController> hold = mpController;
        mpController = nullptr;
        hold->Kill();
    }
}

void PathMover::SetForwardAnimation(Ptr<Animation> animation) {
    // Same forward animation: nothing changes.
    if (animation.get() == mpForwardAnimation.get())
        return;
    // Stop the controller that followed the old animation's speed.
    if (mpVelocityController) {
        Ptr<PlaybackController> old = mpVelocityController;
        mpVelocityController = nullptr;
        old->Kill();
    }
    mpForwardRelativeValue = nullptr;
    mpForwardAnimation = animation;
    // Follow the new animation's speed, if there is one.
    Animation *forward = animation.get();
    if (forward == nullptr)
        return;
    PlaybackController *controller = PlaybackController::New();
    if (controller == nullptr)
        return;
    mpVelocityController = controller;
    Agent *agent = mpAgent.get();
    controller->SetName(Symbol(((agent != nullptr ? agent->mName : String()) + kVelocityControllerSuffix).c_str()));
    controller->SetFlags(PlaybackController::eLooping);
    controller->SetLength(forward->mLength);
    controller->Play();
    controller->SetTimeScaleOwner(agent != nullptr ? agent->mpScene.get() : nullptr);
    mpForwardRelativeValue = forward->FindValue(PathMoverRelativeNodeName(), GetMetaClassDescription<Transform>());
}

void PathMover::PeriodicCall() {
    // How far scene time moved this frame.
    Agent *agent = mpAgent.get();
    const float step = FrameTimer::Get().GetFrameTime() * SceneTimeScale(agent);
    // Nothing to walk.
    if (mpPath == nullptr)
        return;
    // At the path's end, or as far as allowed: the walk is over.
    if (mPathLength <= mDistanceAlongPath || mMaxDistanceToTravel <= mDistanceAlongPath) {
        SetPath(nullptr);
        return;
    }
    // The walk animator is looked up now: its forward animation is the one sampled, or none
    // when the module has gone (the listener was deleted with it).
    WalkAnimator *walker = FindWalkAnimator();
    Animation *forward = walker != nullptr ? walker->GetForwardAnimation() : nullptr;
    if (forward != mpForwardAnimation.get())
        SetForwardAnimation(Ptr<Animation>(forward));
    // The walking speed is the forward animation's own, from its relative node.
    if (mpForwardRelativeValue != nullptr && mpVelocityController) {
        PlaybackController *velocity = mpVelocityController.get();
        velocity->SetTime(velocity->GetTime() + step);
        if (walker != nullptr)
            walker->HoldForwardController(true);
        Transform root;
        ApplyTransformValue(mpForwardRelativeValue, root, Transform(), mpVelocityController);
        const float scale = mpController ? mpController->GetScaledTimeScale() : 1.0f;
        mSpeed = scale * root.mTrans.z;
        if (walker != nullptr)
            walker->HoldForwardController(false);
    } else {
        mSpeed = 1.0f;
    }
    // A step that is not a number moves nothing; the distance stays within its bounds.
    const float advanced = mDistanceAlongPath + step * mSpeed * mScale;
    if (std::isfinite(advanced))
        mDistanceAlongPath = advanced;
    if (mDistanceAlongPath > mMaxDistanceToTravel)
        mDistanceAlongPath = mMaxDistanceToTravel;
    if (mDistanceAlongPath < 0.0f)
        mDistanceAlongPath = 0.0f;
    // Place the agent at its new distance along the path.
    UpdatePose();
}

void PathMover::UpdatePose() {
    if (mpPath == nullptr)
        return;
    // The points at the current distance and a little ahead.
    Vector3 p0, p1;
    mpPath->GetPosAtDistance(p0, mDistanceAlongPath);
    mpPath->GetPosAtDistance(p1, mDistanceAlongPath + kLookAhead);
    // The direction along the path, flat on the ground.
    Vector3 d = p1 - p0;
    d.y = 0.0f;
    const float length = d.Length();
    if (length >= kMinNormalizeLength)
        d = d / length;
    // Face that way, unless the step is too short to give a direction.
    if (d.Length() > kMinFacingLength)
        mTargetRot.SetDirection(d);
    // The agent's current facing.
    Agent *agent = mpAgent.get();
    Quaternion r = Quaternion::Identity();
    if (agent != nullptr && agent->mpNode)
        r = agent->mpNode->GetGlobalTransform().mRot;
    // Turn toward the target facing at the walker's turn rate.
    const WalkAnimator *walker = FindWalkAnimator();
    float t = (walker != nullptr ? walker->GetTurnDampen() : kDefaultTurnRate) * FrameTimer::Get().GetFrameTime();
    if (!(t > 0.0f))
        t = 0.0f;
    if (t > 1.0f)
        t = 1.0f;
    // Nothing that is not a number reaches the node.
    Transform &pose = mpAbsoluteNodeValue->mValue;
    const Quaternion turned = t >= 1.0f ? mTargetRot : Quaternion::Slerp(r, mTargetRot, t);
    if (IsFinite(turned))
        pose.mRot = turned;
    if (IsFinite(p0))
        pose.mTrans = p0;
}

bool PathMover::IsPathing() const {
    return mpController && mpController->TestFlags(PlaybackController::eActive);
}

float PathMover::GetDistanceRemaining() const {
    return mpPath != nullptr ? mPathLength - mDistanceAlongPath : 0.0f;
}

bool PathMover::IsPathBlocked() const {
    if (mpPath == nullptr)
        return false;
    const WalkBoxes *walkBoxes = mpPath->mhWalkBoxes.IsNull() ? nullptr : mpPath->mhWalkBoxes.GetObject();
    if (walkBoxes == nullptr)
        return false;
    for (int tri : mpPath->mTriSet)
        if (tri >= 0 && tri < walkBoxes->mTris.GetSize() &&
            walkBoxes->mTris[tri].mFlags.Test(WalkBoxes::eTriDisabled | WalkBoxes::eTriDegenerate))
            return true;
    return false;
}

// ---- Applying a transform value ----------------------------------------------------------------------------

Transform &ApplyTransformValue(AnimationValueInterfaceBase *value, Transform &output, const Transform &input,
                               Ptr<PlaybackController> controller) {
    // A mover that is not running leaves the pose as it is.
    if (value == nullptr || !controller || !controller->TestFlags(PlaybackController::eActive)) {
        output = input;
        return output;
    }
    // The record starts as "nothing contributes".
    const float c = controller->GetEffectiveContribution();
    ComputedValue<Transform> record;
    value->ComputeValue(&record, controller->GetCurrentTime(), c);
    // Blend the position toward the mover's by its contribution.
    const Vector3 t = input.mTrans + (record.mValue.mTrans - input.mTrans) * (record.mContribution * c);
    // Blend the rotation the same way.
    const Quaternion q = Quaternion::Slerp(input.mRot, record.mValue.mRot, c * record.mRotationContribution);
    // Add the mover's additive offset on top.
    output.mTrans = t + q * record.mAdditiveValue.mTrans;
    output.mRot = q * record.mAdditiveValue.mRot;
    return output;
}

// ---- Description -------------------------------------------------------------------------------------------

// PathMover is polymorphic (its Animation base); its members sit at fixed offsets that offsetof
// reports as the compiler lays them out.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void PathMover::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase, sAgent, sPath, sController, sRun, sScale, sSpeed, sDistance, sMax;
    MetaBuilder<PathMover>(pDesc)
        // The base's one value is this path mover's own runtime value: never stored, and a read
        // must not replace it.
        .BaseClass<Animation>(sBase, "Baseclass_Animation", 0, eMetaMemberNotSerialized)
        .Member<Ptr<Agent>>(sAgent, "mpAgent", int32_t(offsetof(PathMover, mpAgent)))
        .Member(sPath, "mpPath", int32_t(offsetof(PathMover, mpPath)), &GetMetaClassDescription<Ptr<PtrBase>>)
        .Member<Ptr<PlaybackController>>(sController, "mpController", int32_t(offsetof(PathMover, mpController)))
        .Member<bool>(sRun, "mbRun", int32_t(offsetof(PathMover, mbRun)))
        .Member<float>(sScale, "mScale", int32_t(offsetof(PathMover, mScale)))
        .Member<float>(sSpeed, "mSpeed", int32_t(offsetof(PathMover, mSpeed)))
        .Member<float>(sDistance, "mDistanceAlongPath", int32_t(offsetof(PathMover, mDistanceAlongPath)))
        .Member<float>(sMax, "mMaxDistanceToTravel", int32_t(offsetof(PathMover, mMaxDistanceToTravel)));
}
