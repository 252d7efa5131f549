// Navigation cameras: the frame's pass and the update of one camera. The steps are numbered as
// the camera's behaviour is usually described: P1 to P8 for the pass over one camera, U0 to U18
// for the update.
#include <algorithm>
#include <cmath>

#include "Core/Console.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Timer.h"
#include "Movement/Mover.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Camera.h"
#include "Scene/NavCam.h"
#include "Scene/Scene.h"

namespace {

// Steers cameras that follow a target, ride an animation track or hold a placed pose. UpdateAll
// walks the camera list; PeriodicCall decides whether a camera runs this frame, looks up a named
// target that is still unresolved, and calls Update. Update tests the target point P against a
// screen box, picks a goal position G and a look point L by mode, eases toward them and publishes
// the result. mbMoving carries an unfinished move into later frames, while mbResetPending makes an
// update jump instead of glide, so it is cleared only after Update has read it.
constexpr float kDegreesPerRadian = 57.29578f;

bool IsFiniteUpdatePoint(const Vector3 &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool IsFiniteUpdatePoint(const Quaternion &q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

float Length(const Vector3 &v) { return std::sqrt(Vector3::Dot(v, v)); }

// The world rotation a node gets when its world position is `from` and it faces `to`: what
// Node::LookAtPosition gives after the node is moved to `from`, computed without moving it.
Quaternion LookAtRotation(Node *node, const Vector3 &from, const Vector3 &to) {
    Quaternion parentRot = Quaternion::Identity();
    if (node->mpParent != nullptr)
        parentRot = node->mpParent->GetGlobalTransform().mRot;
    // The direction is solved in the parent's space and brought back to world space on return, so
    // any roll is judged relative to the parent, as for a local rotation. The conjugate stands in
    // for the inverse, which holds for unit rotations.
    Vector3 direction = parentRot.Conjugate() * (to - from);
    const float length = Length(direction);
    // When both points coincide the length is near zero; skipping the division keeps NaN and
    // infinity out of the direction.
    if (length >= 1e-20f)
        direction = direction / length;
    Quaternion rotation = Quaternion::Identity();
    rotation.SetDirection(direction);
    return node->mpParent != nullptr ? parentRot * rotation : rotation;
}

} // namespace

// ---- The pass -----------------------------------------------------------------------------------

void NavCam::UpdateAll() {
    LinkedList<NavCam, 0> &list = GetList();
    for (NavCam *camera = list.GetHead(); camera != nullptr;) {
        // Read before the call, so the walk can go on even if the camera leaves the list during
        // its own update.
        NavCam *next = LinkedList<NavCam, 0>::Next(camera);
        camera->PeriodicCall();
        camera = next;
    }
}

void NavCam::PeriodicCall() {
    Agent *agent = mpAgent.get();
    if (agent == nullptr || !agent->mpNode)
        return;
    // P1.
    const Ptr<Node> node = agent->mpNode;
    // P2.
    Camera *active = agent->mpScene ? agent->mpScene->GetActiveCamera() : nullptr;
    if (active == nullptr)
        return;
    // P3.
    if (!mbAlwaysActive && active->GetAgent() != node->GetAgent()) {
        if (PlaybackController *controller = mpController.get())
            controller->Stop();
        // Arms a jump for the frame this camera becomes active again, so it does not glide in from
        // a stale pose.
        if (mbResetOnActivate)
            mbResetPending = true;
        return;
    }
    // P4.
    if ((mOrbitFlags & (eOrbitMinSet | eOrbitMaxSet | eOrbitClamped)) == (eOrbitMinSet | eOrbitMaxSet))
        ClampOrbit(mPendingOrbitOffset);
    // P5.
    if (!mbTargetResolved) {
        mpTarget.reset();
        if (!mTargetAgentName.empty()) {
            mpTarget = Agent::FindAgent(Symbol(mTargetAgentName));
            if (!mpTarget)
                ConsoleOut(0) << "NavCam::PeriodicCall" << ": Unable to find \"" << mTargetAgentName << "\"\n";
        }
        // Set even when the lookup failed: the name is searched for once and the console message
        // does not repeat every frame.
        mbTargetResolved = true;
        if (mbResetOnActivate)
            mbResetPending = true;
    }
    // P6. to P8.
    Update();
    mbResetPending = false;
}

// ---- One update ---------------------------------------------------------------------------------

void NavCam::Update() {
    Agent *agent = mpAgent.get();
    if (agent == nullptr || !agent->mpNode || !agent->mpScene)
        return;
    Scene *scene = agent->mpScene.get();
    // U0.
    if (!(scene->mTimeScale > 0.0f))
        return;
    // U1.
    const Ptr<Node> node = agent->mpNode;
    Camera *active = scene->GetActiveCamera();
    if (active == nullptr)
        return;
    PlaybackController *controller = mpController.get();
    Agent *target = GetTarget();

    // U2.
    Node *targetNode = nullptr;
    if (target != nullptr) {
        if (!mTargetNodeName.empty())
            targetNode = target->FindNodeByName(Symbol(mTargetNodeName));
        // A missing or unnamed node falls back to the target agent's own node, so a wrong node
        // name still gives a point to follow.
        if (targetNode == nullptr)
            targetNode = target->mpNode.get();
    }
    // U3.
    bool smooth = mbResetOnActivate ? !mbResetPending : true;

    // U4. A target whose place is not finite counts as none.
    Vector3 P(0.0f, 0.0f, 0.0f);
    if (targetNode != nullptr) {
        // The target's own placement first (its pose comes with skeletons).
        if (target->mpNode)
            if (Mover *mover = target->mpNode->GetObjData<Mover>(Symbol(), false))
                mover->Update(0.0f);
        const Transform &t = targetNode->GetGlobalTransform();
        // The offset is in the target node's space and turns with it: an offset of (0, 0, 2) stays
        // two units along the node's own Z axis.
        P = t.mTrans + t.mRot * mTargetOffset;
        if (!IsFiniteUpdatePoint(P))
            P = Vector3(0.0f, 0.0f, 0.0f);
    }

    // U5. A point on a box edge is inside.
    const Vector3 S = active->WorldToScreenPos(P);
    // A pending reset counts as outside, which gets the camera past the early exit at U7. With a
    // trigger of 0.2 the resting range on that axis is 0.2 to 0.8.
    bool outside = mbResetPending;
    if (S.x < mHorizontalTriggerPercentage || S.x > 1.0f - mHorizontalTriggerPercentage ||
        S.y < mVerticalTriggerPercentage || S.y > 1.0f - mVerticalTriggerPercentage)
        outside = true;

    // U6.
    const int32_t mode = mMode.mVal;
    bool recomputeAlways = false;
    switch (mode) {
    case EnumMode::eNone:
        if (controller != nullptr)
            controller->Stop();
        break;
    case EnumMode::eLookAt:
    case EnumMode::eOrbit:
    case EnumMode::eScenePosition:
    case EnumMode::eDynamicConversationCamera:
        if (controller != nullptr)
            controller->Play();
        break;
    case EnumMode::eAnimation_Track:
    case EnumMode::eAnimation_Pos_ProceduralLookAt: {
        if (controller != nullptr)
            controller->Play();
        // Runs before the early exit, so the controller's time follows the target even while the
        // camera itself rests.
        const float t = FindAnimationTimeForPosition(P);
        mAnimationTime = t;
        if (controller != nullptr)
            controller->SetTime(t);
        break;
    }
    case EnumMode::eAnimation_Time:
        if (!mpAnimation)
            return;
        // The inner max keeps the upper bound from falling below 0, since std::clamp needs ordered
        // bounds.
        mAnimationTime = std::clamp(mAnimationTime, 0.0f, std::max(0.0f, mpAnimation->mLength));
        if (controller != nullptr) {
            controller->Play();
            controller->SetTime(mAnimationTime);
        }
        // The time can change without the target leaving the box, so this mode skips the resting
        // test.
        recomputeAlways = true;
        break;
    default:
        break;
    }
    // U7: the early exit of a resting camera.
    if (!recomputeAlways && !outside && !mbMoving)
        return;

    // U8.
    float F = mpCamera != nullptr ? mpCamera->mHFOV : active->mHFOV;
    if (mpAnimFieldOfViewValue != nullptr && controller != nullptr &&
        controller->TestFlags(PlaybackController::eActive)) {
        const Ptr<PlaybackController> hold(controller);
        ComputedValue<float> record;
        record.mValue = 0.0f;
        record.mAdditiveValue = 0.0f;
        record.mContribution = 0.0f;
        record.mBlendFactor = 1.0f;
        mpAnimFieldOfViewValue->ComputeValue(&record, controller->GetCurrentTime(), controller->GetLiveContribution());
        // The two contributions multiply into one weight between the camera's own value and the
        // track's, and the additive part comes on top unweighted. With F 60, a track value of 40
        // and weights 1 and 0.5, the result is 50 plus the additive part.
        F = F + (record.mValue - F) * (record.mContribution * controller->GetLiveContribution()) + record.mAdditiveValue;
    }

    // U9.
    Vector3 H = mHomePos;
    // A home within 0.01 of the origin (squared length 0.0001) counts as unset, and so does one
    // holding NaN; the node's present world position is used instead.
    if (!(Vector3::Dot(H, H) > 0.0001f))
        H = node->GetGlobalPosition();

    // U10.
    Vector3 G = H;
    Transform X;
    X.mRot = Quaternion::Identity();
    X.mTrans = Vector3(0.0f, 0.0f, 0.0f);
    const bool hasTrack = mpAnimation && mpAnimTransformValue != nullptr;
    const float trackTime = controller != nullptr ? controller->GetCurrentTime() : mAnimationTime;
    // Callers must check target and its node first, as the lambda dereferences both.
    auto orbitGoal = [&]() {
        const Transform &centre = target->mpNode->GetGlobalTransform();
        const Vector3 orbit = mOrbitPos.ToVector3();
        // Relative orbits turn with the target, others keep to world axes. For a centre at z = 10,
        // an orbit of (0, 0, 5), no target offset and a target turned half way round Y, the
        // relative goal is z = 5 and the other z = 15.
        return mbOrbitRelative ? centre.mTrans + centre.mRot * (orbit + mTargetOffset) : centre.mTrans + orbit;
    };
    // A mode that lacks its target, track or reference agent leaves G at the home position.
    switch (mode) {
    case EnumMode::eOrbit:
        if (target != nullptr && target->mpNode)
            G = orbitGoal();
        break;
    case EnumMode::eAnimation_Track:
    case EnumMode::eAnimation_Pos_ProceduralLookAt:
        if (hasTrack && target != nullptr) {
            X = SampleTrack(trackTime, 1.0f);
            G = X.mTrans;
        }
        break;
    case EnumMode::eAnimation_Time:
        if (hasTrack) {
            X = SampleTrack(trackTime, 1.0f);
            G = X.mTrans;
        }
        break;
    case EnumMode::eScenePosition:
        if (PropertySet *sceneProps = ReachPropertySet(agent->GetSceneProperties()))
            sceneProps->GetKeyValue<Vector3>(AgentKeys::StartPosition(), G, 1);
        break;
    case EnumMode::eDynamicConversationCamera:
        if (Agent *reference = Agent::FindAgent(Symbol(mDynamicConversationAgentName))) {
            Vector3 d = reference->GetWorldPosition() - P;
            const float length = Length(d);
            // Puts the camera on the line from P through the reference agent at the set distance:
            // P at the origin, the agent at (4, 0, 0) and a distance of 10 give (10, 0, 0). If the
            // two coincide, G stays practically at P.
            if (length >= 1e-20f)
                d = d * (mDynamicConversationDistance / length);
            G = P + d;
        }
        break;
    default:
        break;
    }

    // U11. A rate that is no number or not above 0 snaps.
    float k = mDampenValue * (scene->mTimeScale * FrameTimer::Get().GetFrameTime());
    // k is the share of the remaining way covered this frame: a dampen value of 5 at time scale 1
    // and a 0.02 s frame gives 0.1. Above 1 the step would overshoot the goal.
    if (k > 1.0f)
        k = 1.0f;
    // Written as a negated test so that NaN, which fails every comparison, also ends up here.
    if (!(k > 0.0f))
        smooth = false;

    // U12.
    bool positionSettled = true;
    if (smooth) {
        const Vector3 C = node->mLocal.mTrans;
        const Vector3 damped = C + (G - C) * k;
        // Measures what is left after this step, not the step itself: going from 0 to 10 with k =
        // 0.1 leaves 9.
        positionSettled = Length(G - damped) < mMinMoveAmount;
        G = damped;
    }

    // U13.
    Vector3 L = node->GetGlobalPosition() + node->GetGlobalQuaternion() * Vector3(0.0f, 0.0f, 1.0f);
    Quaternion Q = Quaternion::Identity();
    // L starts one unit ahead of the node along its present forward axis, which serves the modes
    // that choose no look point.
    switch (mode) {
    case EnumMode::eLookAt:
        if (controller != nullptr)
            controller->Play();
        L = P;
        break;
    case EnumMode::eOrbit:
        if (target != nullptr && target->mpNode) {
            G = orbitGoal();
            L = P;
        }
        break;
    case EnumMode::eAnimation_Track:
        // The track's full rotation is kept, roll included, which is why U14 leaves this mode out.
        if (mpAnimation)
            Q = X.mRot;
        break;
    case EnumMode::eAnimation_Time:
        // Only the track's forward direction survives here; U14 rebuilds the rotation from the
        // look point.
        if (hasTrack)
            L = G + X.mRot * Vector3(0.0f, 0.0f, 1.0f);
        break;
    case EnumMode::eAnimation_Pos_ProceduralLookAt:
    case EnumMode::eDynamicConversationCamera:
        L = P;
        break;
    case EnumMode::eScenePosition: {
        Quaternion q = Quaternion::Identity();
        if (PropertySet *sceneProps = ReachPropertySet(agent->GetSceneProperties()))
            sceneProps->GetKeyValue<Quaternion>(AgentKeys::StartQuaternion(), q, 1);
        L = G + q * Vector3(0.0f, 0.0f, 1.0f);
        break;
    }
    default:
        break;
    }

    // U14.
    if (mode != EnumMode::eAnimation_Track)
        Q = LookAtRotation(node.get(), G, L);

    // U15. The dot product is kept inside acos's domain (rounding can leave it a hair above 1).
    bool rotationSettled = true;
    if (smooth) {
        const Quaternion R = node->GetGlobalQuaternion();
        const Quaternion damped = Quaternion::Slerp(R, Q, k);
        const float dot = std::clamp(Quaternion::Dot(damped, Q), -1.0f, 1.0f);
        const float a = 2.0f * std::acos(dot) * kDegreesPerRadian;
        // A quaternion and its negative are the same rotation, so a dot product near -1 gives an
        // angle near 360 degrees and must count as settled too.
        rotationSettled = a < mMinRotateAmount || a > 360.0f - mMinRotateAmount;
        Q = damped;
    }

    // A goal that is not finite (a home or track out of range) leaves the camera where it is.
    if (!IsFiniteUpdatePoint(G) || !IsFiniteUpdatePoint(Q)) {
        // Lets the camera rest on later frames instead of retrying the bad goal as an unfinished
        // move.
        mbMoving = false;
        return;
    }

    // U16.
    if (smooth) {
        if (mpAnimFieldOfViewValue != nullptr)
            mpNavFieldOfView->SetValue(F);
        Camera *sceneCamera = agent->GetCamera();
        const float c = sceneCamera != nullptr ? sceneCamera->mHFOV : F;
        // Eases from the scene camera's present value: from 60 toward 40 with k = 0.1 gives 58.
        // Without a scene camera, c equals F and nothing changes.
        F = c + (F - c) * k;
        mpNavFieldOfView->SetValue(F);
    }
    Transform out;
    out.mRot = Q;
    out.mTrans = G;
    mpNavTransform->SetValue(out);

    // U17.
    bool fieldOfViewSettled = true;
    if (mpAnimFieldOfViewValue != nullptr && smooth) {
        Camera *sceneCamera = agent->GetCamera();
        const float c = sceneCamera != nullptr ? sceneCamera->mHFOV : F;
        F = c + (F - c) * 0.9f;
        fieldOfViewSettled = std::fabs(c - F) < kFieldOfViewSettled;
    }
    mpNavFieldOfView->SetValue(F);
    // After a jump all three flags still hold their initial true, so the camera comes to rest at
    // once.
    mbMoving = !(rotationSettled && positionSettled && fieldOfViewSettled);
    // U18: the counts go with the locals.
}
