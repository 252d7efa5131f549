// Navigation cameras: the camera track. Setting it from "NavCam - Animation", sampling it at a
// time, and the search for the time at which the camera on the track sees a position best.
//
// The search scans the track at steps of 0.1 s, then three times around the best visible time
// at a tenth of the step each (0.01, 0.001, 0.0001 s), every sample evaluating the track's
// transform once; only a strictly smaller distance replaces a best, so ties keep the earlier
// time. Hot path: it runs every frame in the two track-by-position modes, so a sample does no
// allocation and no lookup, and the internal controller's time is set once, to the last sample's.
#include <algorithm>
#include <cmath>

#include "Core/Console.h"
#include "Core/Reflection/ComputedValue.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/NavCam.h"
#include "Scene/Scene.h"

namespace {

// The position in the frame of a camera placed by `x` (its rotation's conjugate applied to the
// offset from the camera), written out here: the search's hot path, run for every sample.
inline Vector3 ToCameraFrame(const Transform &x, const Vector3 &position) {
    const float px = position.x - x.mTrans.x, py = position.y - x.mTrans.y, pz = position.z - x.mTrans.z;
    // The conjugate's vector part.
    const float qx = -x.mRot.x, qy = -x.mRot.y, qz = -x.mRot.z, qw = x.mRot.w;
    // v + 2w (q × v) + 2 q × (q × v), for a unit q.
    const float tx = 2.0f * (qy * pz - qz * py), ty = 2.0f * (qz * px - qx * pz), tz = 2.0f * (qx * py - qy * px);
    return Vector3(px + qw * tx + (qy * tz - qz * ty), py + qw * ty + (qz * tx - qx * tz),
                   pz + qw * tz + (qx * ty - qy * tx));
}

} // namespace

void NavCam::SetAnimation(const AnimOrChore &track) {
    // Forget the previous animation.
    mpAnimation = nullptr;
    mpAnimTransformValue = nullptr;
    mpAnimFieldOfViewValue = nullptr;
    // A chore's agent instance would go here; chores never load yet, so there is none.
    // The field of view does not blend in yet.
    mpNavFieldOfView->SetContribution(0.0f);
    // Let go of the previous track and take the new one.
    if (mhNavCamAnim.IsValid())
        mhNavCamAnim.Clear();
    mhNavCamAnim = track;
    // No animation to follow.
    if (mhNavCamAnim.IsEmpty())
        return;
    // Keep the track loaded and take its animation (a chore track needs chores that load).
    mhNavCamAnim.Lock();
    if (Animation *animation = mhNavCamAnim.mhAnim.GetObject())
        mpAnimation = animation;
    // The animation's length, and the camera transform and field of view it drives.
    if (Animation *animation = mpAnimation.get()) {
        if (PlaybackController *controller = mpController.get())
            controller->SetLength(animation->mLength);
        mpAnimTransformValue = animation->FindValue(AbsoluteNodeName(), GetMetaClassDescription<Transform>());
        mpAnimFieldOfViewValue = animation->FindValue(FieldOfViewName(), GetMetaClassDescription<float>());
        if (mpAnimTransformValue == nullptr)
            ConsoleOut(0) << "NavCam::SetAnimation" << ":\"" << mhNavCamAnim.GetName()
                          << "\" does not have absoulte position and rotations data!\n";
        if (mpAnimFieldOfViewValue != nullptr) {
            if (mpCamera != nullptr)
                mpNavFieldOfView->SetValue(mpCamera->mHFOV);
            mpNavFieldOfView->SetContribution(1.0f);
        }
    }
    // The camera moves.
    mbMoving = true;
}

Transform NavCam::SampleTrack(float time, float contribution) const {
    ComputedValue<Transform> record;
    mpAnimTransformValue->ComputeValue(&record, time, contribution);
    const Transform &value = record.mValue, &additive = record.mAdditiveValue;
    Transform out;
    out.mRot = value.mRot * additive.mRot;
    out.mTrans = value.mTrans + value.mRot * additive.mTrans;
    return out;
}

float NavCam::FindAnimationTimeForPosition(const Vector3 &position) {
    // The agent to keep in view and the animation to search.
    Agent *target = GetTarget();
    Animation *animation = mpAnimation.get();
    AnimationValueInterfaceBase *value = mpAnimTransformValue;
    if (target == nullptr || animation == nullptr || value == nullptr)
        return 0.0f;
    // Without an active camera no sample counts as visible.
    Camera *camera = target->GetCamera();
    PlaybackController *controller = mpController.get();
    // Search the whole animation in coarse steps.
    const float length = animation->mLength;
    float t = 0.0f, end = length, step = kFirstSearchStep;
    float bestDistance = kNoTime, bestVisibleDistance = kNoTime;
    float bestTime = kNoTime, bestVisibleTime = kNoTime;
    // Setting the controller's time changes nothing a sample reads (the value is evaluated at t
    // itself, and nothing runs between samples), so the controller takes the time of the last
    // sample once, when the search ends: the state every sample would have left.
    const float contribution = controller != nullptr ? controller->GetLiveContribution() : 1.0f;
    float lastSample = -1.0f;
    const auto finish = [&](float answer) {
        if (controller != nullptr && lastSample >= 0.0f)
            controller->SetTime(lastSample);
        return answer;
    };
    for (;;) {
        // Try each time in turn.
        while (t < end) {
            ComputedValue<Transform> record;
            value->ComputeValue(&record, t, contribution);
            lastSample = t;
            const Vector3 v = ToCameraFrame(record.mValue, position);
            const float penalty = v.z > 0.0f ? 0.0f : kBehindPenalty;
            const float d = std::sqrt(v.x * v.x + v.y * v.y + penalty * penalty);
            if (d < bestDistance) {
                bestDistance = d;
                bestTime = t;
            }
            if (camera != nullptr && d < bestVisibleDistance && camera->IsPointInFrustum(v)) {
                bestVisibleDistance = d;
                bestVisibleTime = t;
            }
            t += step;
        }
        // A track that took no sample (length 0) answers its start.
        if (bestVisibleTime == kNoTime)
            return finish(bestTime == kNoTime ? 0.0f : bestTime);
        // Search again around the best time with a finer step.
        const float best = bestVisibleTime;
        t = std::max(0.0f, best - step);
        end = std::min(length, best + step);
        step = step * 0.1f;
        if (!(step > kLastSearchStep))
            return finish(best);
    }
}
