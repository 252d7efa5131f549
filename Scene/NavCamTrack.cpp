// Navigation cameras: the camera track. Setting it from "NavCam - Animation", sampling it at a
// time, and the search for the time at which the camera on the track sees a position best.
//
// The search scans the track at steps of 0.1 s, then three times around the best visible time
// at a tenth of the step each (0.01, 0.001, 0.0001 s), every sample setting the internal
// controller's time and evaluating the track's transform once; only a strictly smaller distance
// replaces a best, so ties keep the earlier time. Hot path: it runs every frame in the two
// track-by-position modes, so a sample does no allocation and no lookup.
#include <algorithm>
#include <cmath>

#include "Core/Console.h"
#include "Core/Reflection/ComputedValue.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/NavCam.h"
#include "Scene/Scene.h"

namespace {

const Symbol &AbsoluteNodeName() {
    static const Symbol *sName = new Symbol("absoluteNode");
    return *sName;
}
const Symbol &FieldOfViewName() {
    static const Symbol *sName = new Symbol("Field of View");
    return *sName;
}

} // namespace

void NavCam::SetAnimation(const AnimOrChore &track) {
    // 1.
    mpAnimation = nullptr;
    mpAnimTransformValue = nullptr;
    mpAnimFieldOfViewValue = nullptr;
    // 2. A chore's agent instance would go here; chores never load yet, so there is none.
    // 3.
    mpNavFieldOfView->SetContribution(0.0f);
    // 4. and 5.
    if (mhNavCamAnim.IsValid())
        mhNavCamAnim.Clear();
    mhNavCamAnim = track;
    // 6.
    if (mhNavCamAnim.IsEmpty())
        return;
    // 7. and 8. (9.: a chore track needs chores that load.)
    mhNavCamAnim.Lock();
    if (Animation *animation = mhNavCamAnim.mhAnim.GetObject())
        mpAnimation = animation;
    // 10.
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
    // 11.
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
    // 1.
    Agent *target = GetTarget();
    Animation *animation = mpAnimation.get();
    AnimationValueInterfaceBase *value = mpAnimTransformValue;
    if (target == nullptr || animation == nullptr || value == nullptr)
        return 0.0f;
    // 2. Without an active camera no sample counts as visible.
    Camera *camera = target->GetCamera();
    PlaybackController *controller = mpController.get();
    // 3.
    const float length = animation->mLength;
    float t = 0.0f, end = length, step = kFirstSearchStep;
    float bestDistance = kNoTime, bestVisibleDistance = kNoTime;
    float bestTime = kNoTime, bestVisibleTime = kNoTime;
    for (;;) {
        // 4.
        while (t < end) {
            float contribution = 1.0f;
            if (controller != nullptr) {
                controller->SetTime(t);
                contribution = controller->mLiveContribution;
            }
            ComputedValue<Transform> record;
            value->ComputeValue(&record, t, contribution);
            const Vector3 v = record.mValue.mRot.Conjugate() * (position - record.mValue.mTrans);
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
        // 5. A track that took no sample (length 0) answers its start.
        if (bestVisibleTime == kNoTime)
            return bestTime == kNoTime ? 0.0f : bestTime;
        // 6.
        const float best = bestVisibleTime;
        t = std::max(0.0f, best - step);
        end = std::min(length, best + step);
        step = step * 0.1f;
        if (!(step > kLastSearchStep))
            return best;
    }
}
