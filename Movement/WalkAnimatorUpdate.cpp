// The walk animator's frame: the measured movement drives the forward controller's time and
// contribution; the path mover's hold and the forward animation's velocity.
//
// The hot path allocates nothing: the one result record is on the stack, and a walk animator
// evaluates at most one value a frame (the forward animation's "relativeNode" while it moves).
#include <cmath>

#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Math/Transform.h"
#include "Core/Reflection/ComputedValue.h"
#include "Movement/WalkAnimator.h"
#include "Scene/Agent.h"

namespace {

bool WalkIsFinite(const Vector3 &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The contribution a fade reaches after `dt` of a fade lasting `seconds`, as a step size: a fade
// that is zero, negative or not a number lasts no time (the whole way at once).
float FadeStep(float dt, float seconds) {
    if (!(seconds > 0.0f))
        return 1.0f;
    const float step = dt / seconds;
    return step < 1.0f ? step : 1.0f;
}

} // namespace

void WalkAnimator::UpdateAll(float frameTime) {
    for (WalkAnimator *w = GetList().GetHead(); w != nullptr; w = LinkedList<WalkAnimator, 0>::Next(w))
        w->Update(frameTime);
}

Vector3 WalkAnimator::ForwardRootTranslation() const {
    // The record starts as "nothing contributes": zero rotation and translation, identity
    // additive part, both weights 0 and the blend factor 1.
    ComputedValue<Transform> record;
    mpForwardRelativeValue->ComputeValue(&record, mpForwardController->GetCurrentTime(), 1.0f);
    return record.mValue.mTrans + record.mValue.mRot * record.mAdditiveValue.mTrans;
}

void WalkAnimator::Update(float dt) {
    Agent *agent = mpAgent.get();
    Node *node = agent != nullptr ? agent->mpNode.get() : nullptr;
    if (node == nullptr || !(dt > 0.0f))
        return;
    // Where the agent stands now, in the world.
    const Transform &world = node->GetGlobalTransform();
    const Vector3 position = world.mTrans;
    // The movement in the node's own frame, per second.
    const Vector3 v = world.mRot.Conjugate() * (position - mPrevPos) / dt;
    float speed = v.Length();
    if (mbIgnoreMovement || !std::isfinite(speed) || !WalkIsFinite(v))
        speed = 0.0f;

    // A controller ended by someone else (a script killed it) is no longer ours to time.
    PlaybackController *controller = mpForwardController.get();
    if (controller != nullptr && controller->TestFlags(PlaybackController::eFinished))
        controller = nullptr;

    if (speed > kMovingSpeed && controller != nullptr) {
        // Moving.
        controller->Pause();
        float c = controller->GetEffectiveContribution();
        if (c < 1.0f)
            c = mbBlendAnimations ? std::fmin(1.0f, c + FadeStep(dt, mFadeInTime)) : 1.0f;
        float time = controller->GetCurrentTime() + dt;
        if (mpForwardRelativeValue != nullptr) {
            controller->SetContribution(1.0f);
            const Vector3 root = ForwardRootTranslation();
            float rate = v.z / root.z;
            if (mbUseForwardScaleMinClamp && rate < mForwardScaleMinClamp)
                rate = mForwardScaleMinClamp;
            if (std::isfinite(rate) && std::fabs(rate) > kMinimumRate)
                time = controller->GetCurrentTime() + rate * dt;
        }
        controller->SetTime(time);
        controller->SetContribution(c);
    } else if (controller != nullptr) {
        // Standing, or the movement is ignored.
        const float c = controller->GetEffectiveContribution();
        if (!(c > 0.0f) || mbIgnoreMovement) {
            controller->SetTime(0.0f);
            controller->Stop();
        } else {
            const float next = mbBlendAnimations ? c - FadeStep(dt, mFadeOutTime) : 0.0f;
            controller->SetContribution(next > 0.0f ? next : 0.0f);
        }
    }
    mbIgnoreMovement = false;
    // Measure the next frame's movement from here.
    if (agent->mpNode)
        mPrevPos = agent->mpNode->GetGlobalPosition();
}

void WalkAnimator::HoldForwardController(bool hold) {
    PlaybackController *controller = mpForwardController.get();
    if (controller == nullptr)
        return;
    const bool ignore = mbIgnoreMovement;
    if (hold) {
        mbHeldActive = controller->TestFlags(PlaybackController::eActive);
        mHeldContribution = controller->GetEffectiveContribution();
        if (!mbHeldActive)
            controller->SetPlayingIfChanged(true);
        controller->SetContribution(1.0f);
    } else {
        controller->SetPlayingIfChanged(mbHeldActive);
        controller->SetContribution(mHeldContribution);
    }
    mbIgnoreMovement = ignore;
}

Vector3 WalkAnimator::GetForwardAnimVelocity() {
    PlaybackController *controller = mpForwardController.get();
    if (mpForwardRelativeValue == nullptr || controller == nullptr)
        return Vector3();
    const float contribution = controller->GetEffectiveContribution();
    const bool active = controller->TestFlags(PlaybackController::eActive);
    const bool ignore = mbIgnoreMovement;
    controller->SetContribution(1.0f);
    if (!active)
        controller->SetPlayingIfChanged(true);
    const Vector3 root = ForwardRootTranslation();
    if (!active)
        controller->SetPlayingIfChanged(false);
    controller->SetContribution(contribution);
    mbIgnoreMovement = ignore;
    return root * mWalkSpeedScale;
}
