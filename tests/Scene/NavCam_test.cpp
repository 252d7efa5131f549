// Navigation cameras: the module (attaching only beside the camera module, the module defaults
// after binding, the internal controller, the two values, the orbit clamp in either order), the
// per-frame update (resting inside the trigger box, a move that lasts until settled, snapping,
// the conversation framing, the rotation-settled rule near 360 degrees, inactive cameras, time
// scale 0), the camera track (field of view driven and released, the time search against a
// reference search written from the search's definition, targets never visible or behind, ties,
// a track of length 0) and bad input (missing targets, damping that is not above 0, positions
// that are not finite, orbit limits out of order).
#include "tests/Scene/NavCamTestSupport.h"

#include <cmath>
#include <limits>

#include "GameApp/GameEngine.h"
#include "tests/Scene/CameraGlm.h"

using namespace navcam_test;

namespace {

using EnumMode = NavCam::EnumMode;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A rotation of `degrees` about the unit axis, from GLM.
Quaternion Turn(float degrees, const glm::vec3 &axis) {
    const glm::quat q = glm::angleAxis(glm::radians(degrees), axis);
    return Quaternion(q.x, q.y, q.z, q.w);
}
glm::vec3 Forward(const Quaternion &q) { return camera_test::G(q) * glm::vec3(0, 0, 1); }
glm::vec3 Right(const Quaternion &q) { return camera_test::G(q) * glm::vec3(1, 0, 0); }

// Expects the rotation to face `direction` (unit) without roll: its +Z is the direction and its
// +X stays horizontal.
void ExpectFaces(const Quaternion &q, const glm::vec3 &direction, float tolerance = 1e-4f) {
    const glm::vec3 f = Forward(q);
    EXPECT_NEAR(f.x, direction.x, tolerance);
    EXPECT_NEAR(f.y, direction.y, tolerance);
    EXPECT_NEAR(f.z, direction.z, tolerance);
    EXPECT_NEAR(Right(q).y, 0.0f, tolerance);
}

void ExpectNear(const Vector3 &a, const Vector3 &b, float tolerance = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The time search written from its definition, over GLM transforms: scans at 0.1 s, refines
// around the best visible time at a tenth of the step while the step is above 0.0001 (single
// precision), a penalty of -1000000 for positions not in front, strict improvements only.
// `visible` is the camera's view volume (null: none).
struct ReferenceResult {
    float mTime;
    int mSamples;
};
ReferenceResult ReferenceSearch(const std::function<Transform(float)> &at, float length, const glm::vec3 &p,
                                const std::function<bool(const glm::vec3 &)> &visible) {
    const float none = 9999999.0f;
    float t = 0.0f, end = length, step = 0.1f;
    float bestD = none, bestVisibleD = none, bestT = none, bestVisibleT = none;
    int samples = 0;
    for (;;) {
        while (t < end) {
            ++samples;
            const Transform x = at(t);
            const glm::vec3 v = glm::inverse(camera_test::G(x.mRot)) * (p - camera_test::G(x.mTrans));
            const float penalty = v.z > 0.0f ? 0.0f : -1000000.0f;
            const float d = std::sqrt(v.x * v.x + v.y * v.y + penalty * penalty);
            if (d < bestD) {
                bestD = d;
                bestT = t;
            }
            if (visible && visible(v) && d < bestVisibleD) {
                bestVisibleD = d;
                bestVisibleT = t;
            }
            t += step;
        }
        if (bestVisibleT == none)
            return {bestT == none ? 0.0f : bestT, samples};
        const float best = bestVisibleT;
        t = std::max(0.0f, best - step);
        end = std::min(length, best + step);
        step = step * 0.1f;
        if (!(step > 0.0001f))
            return {best, samples};
    }
}

// The view volume of the fixture's camera (field of view 60 degrees on 800 × 600: 45 degrees
// vertically, 60 across; clips 0.01 and 200) in camera space, the camera looking along +Z.
bool InFixtureFrustum(const glm::vec3 &v) {
    const double h = std::tan(camera_test::kPiDouble / 6.0), vert = std::tan(camera_test::kPiDouble / 8.0);
    return v.z > 0.01f && v.z < 200.0f && std::fabs(v.x) < h * v.z && std::fabs(v.y) < vert * v.z;
}

class NavCamTest : public NavCamFixture {};

// ---- The module ---------------------------------------------------------------------------------

TEST_F(NavCamTest, OnlyAnAgentWithTheCameraModuleGetsANavigationCamera) {
    Handle<PropertySet> navOnly = MakeProp("nav_only.prop", {}, {"module_nav_cam.prop"});
    ASSERT_NE(OpenNavRoom(Vector3(0, 0, 0), {}, {}, navOnly), nullptr);
    EXPECT_EQ(NavCamOf("cam"), nullptr);
    EXPECT_EQ(FindAgent("cam")->mpNode->GetObjData<Mover>(Symbol(), false), nullptr);
}

TEST_F(NavCamTest, BindingRunsEverySetterWithTheModuleDefaults) {
    ASSERT_NE(OpenNavRoom(Vector3(0, 0, 0), {}), nullptr);
    NavCam *nav = NavCamOf("cam");
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav->mMode.mVal, EnumMode::eLookAt);
    EXPECT_EQ(nav->mHorizontalTriggerPercentage, 0.4f); // the constructor's 0.25 is overwritten
    EXPECT_EQ(nav->mVerticalTriggerPercentage, 0.4f);
    EXPECT_EQ(nav->mDampenValue, 5.0f);
    EXPECT_EQ(std::string(nav->mTargetNodeName.c_str()), "LookHere");
    EXPECT_EQ(nav->mTargetOffset, Vector3(0, 0, 0.5f));
    EXPECT_EQ(std::string(nav->mDynamicConversationAgentName.c_str()), "cam_nav");
    EXPECT_EQ(nav->mDynamicConversationDistance, 2.0f);
    EXPECT_TRUE(nav->mbResetOnActivate);
    EXPECT_EQ(nav->mpAgent.get(), FindAgent("cam"));
    EXPECT_EQ(nav->mpCamera, CameraOf("cam"));
    // Beside it, the agent's mover and animation manager.
    EXPECT_NE(FindAgent("cam")->mpNode->GetObjData<Mover>(Symbol(), false), nullptr);
    EXPECT_NE(FindAgent("cam")->mpNode->GetObjData<AnimationManager>(Symbol(), false), nullptr);

    // The internal controller.
    PlaybackController *controller = nav->mpController.get();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->mName, Symbol("cam - Internal NavCam controller"));
    EXPECT_EQ(controller->GetPriority(), -1000);
    EXPECT_EQ(controller->GetLength(), 1.0f);
    EXPECT_TRUE(controller->TestFlags(PlaybackController::eLooping));

    // The two values: "absoluteNode" of kind 4 at the node's place, "Field of View" as an agent
    // property without effect (contribution 0).
    ASSERT_EQ(nav->mValues.mSize, 2);
    EXPECT_EQ(nav->FindValue(Symbol("absoluteNode"), GetMetaClassDescription<Transform>(), 4), nav->mpNavTransform);
    EXPECT_EQ(nav->mpNavTransform->mFlags, 0x4000000u);
    EXPECT_EQ(nav->FindValue(Symbol("Field of View"), GetMetaClassDescription<float>()), nav->mpNavFieldOfView);
    EXPECT_EQ(nav->mpNavFieldOfView->mFlags, 0x20u);
    EXPECT_EQ(nav->mpNavFieldOfView->mContribution, 0.0f);
    EXPECT_EQ(nav->FindValue(Symbol("absoluteNode"), GetMetaClassDescription<float>()), nullptr);
}

TEST_F(NavCamTest, TheOrbitOffsetIsClampedIntoItsLimitsWhicheverArrivesFirst) {
    ASSERT_NE(OpenNavRoom(Vector3(0, 0, 0), {}), nullptr);
    NavCam *nav = NavCamOf("cam");
    ASSERT_NE(nav, nullptr);
    const Polar min{0.0001f, -1, -99999}, max{9999, 1, 99999}, offset{3, 2, 0};
    struct Order {
        const char *mName;
        bool mOffsetFirst;
    };
    for (const Order &order : {Order{"limits first", false}, Order{"offset first", true}}) {
        SCOPED_TRACE(order.mName);
        nav->SetAgent(FindAgent("cam")); // clears the limit flags; the setters run with the defaults
        nav->mOrbitFlags = 0;
        nav->mOrbitPos = Polar{1, 0, 0};
        if (order.mOffsetFirst)
            nav->SetOrbitOffset(offset);
        nav->SetOrbitMin(min);
        nav->SetOrbitMax(max);
        if (!order.mOffsetFirst)
            nav->SetOrbitOffset(offset);
        else
            nav->PeriodicCall(); // the pass clamps a pending offset once both limits are known
        EXPECT_EQ(nav->mOrbitPos.mR, 3.0f);
        EXPECT_EQ(nav->mOrbitPos.mTheta, 1.0f);
        EXPECT_EQ(nav->mOrbitPos.mPhi, 0.0f);
        EXPECT_TRUE((nav->mOrbitFlags & NavCam::eOrbitClamped) != 0);
    }
}

TEST_F(NavCamTest, TheDescriptionNamesTheStoredMembersInOrder) {
    MetaClassDescription *desc = GetMetaClassDescription<NavCam>();
    std::vector<std::string> names;
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        names.emplace_back(m->mpName);
    const std::vector<std::string> expected = {
        "mpAgent",       "mMode",         "mHomePos",      "mpTarget",
        "mTargetOffset", "mbMoving",      "mhNavCamAnim",  "mAnimationTime",
        "mHorizontalTriggerPercentage",   "mVerticalTriggerPercentage",   "mDampenValue",
        "mOrbitPos",     "mOrbitMax",     "mOrbitMin",     "mMinMoveAmount",
        "mMinRotateAmount",               "mbOrbitRelative"};
    EXPECT_EQ(names, expected);
    EXPECT_STREQ(GetMetaClassDescription<WeakPtr<Agent>>()->mpTypeInfoName, "class WeakPtr<class Agent>");
    EXPECT_STREQ(GetMetaClassDescription<SingleContributionValue<float>>()->mpTypeInfoName,
                 "class SingleContributionValue<float>");
    // New and Construct of the contribution value: empty name, flags 0, contribution 1.
    auto *made = static_cast<SingleContributionValue<float> *>(
        GetMetaClassDescription<SingleContributionValue<float>>()->mpVTable->New());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->mContribution, 1.0f);
    EXPECT_EQ(made->mFlags, 0u);
    EXPECT_EQ(made->mName, Symbol());
    GetMetaClassDescription<SingleContributionValue<float>>()->mpVTable->Delete(made);
}

TEST(NavCamValues, TheContributionValueAnswersItsOwnWeightAndTheTransformItsPlace) {
    SingleContributionValue<float> fov;
    fov.SetValue(40.0f);
    fov.SetContribution(0.5f);
    ComputedValue<float> out;
    fov.ComputeValue(&out, 3.0f, 0.0f); // time and the caller's weight play no part
    EXPECT_EQ(out.mValue, 40.0f);
    EXPECT_EQ(out.mContribution, 0.5f);
    fov.mFlags = AnimationValueInterfaceBase::kFlagAdditive;
    ComputedValue<float> additive;
    fov.ComputeValue(&additive, 0.0f, 1.0f);
    EXPECT_EQ(additive.mAdditiveValue, 20.0f);
    EXPECT_EQ(additive.mContribution, 0.0f);
    fov.SetContribution(0.999995f); // counts as whole
    fov.ComputeValue(&additive, 0.0f, 1.0f);
    EXPECT_EQ(additive.mAdditiveValue, 40.0f);

    SingleValue<Transform> place;
    place.SetValue(At(Vector3(1, 2, 3), Turn(30, glm::vec3(0, 1, 0))));
    ComputedValue<Transform> pose;
    place.ComputeValue(&pose, 0.0f, 0.0f);
    EXPECT_EQ(pose.mValue.mTrans, Vector3(1, 2, 3));
    EXPECT_EQ(pose.mContribution, 1.0f);
    EXPECT_EQ(pose.mRotationContribution, 1.0f);
}

// ---- Moving -------------------------------------------------------------------------------------

// The camera at the origin looks at "visitor", whose aim point (0, 0, 10) is the screen's middle.
class NavCamMoving : public NavCamFixture {
protected:
    void SetUp() override {
        NavCamFixture::SetUp();
        ASSERT_NE(OpenNavRoom(Vector3(0, 0, 0), {Value<String>("NavCam - Target Agent", String("visitor"))}), nullptr);
        mpNav = NavCamOf("cam");
        ASSERT_NE(mpNav, nullptr);
        Frame(); // resolves the target and snaps
        ASSERT_FALSE(mpNav->mbMoving);
    }
    NavCam *mpNav = nullptr;
};

TEST_F(NavCamMoving, ATargetInTheMiddleKeepsARestingCameraStill) {
    const Vector3 screen = CameraOf("cam")->WorldToScreenPos(Vector3(0, 0, 10));
    ASSERT_NEAR(screen.x, 0.5f, 1e-5f);
    ASSERT_NEAR(screen.y, 0.5f, 1e-5f);
    const Transform node = NodeOf("cam")->GetGlobalTransform();
    const Transform value = mpNav->mpNavTransform->mValue;
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_FALSE(mpNav->mbMoving);
    EXPECT_EQ(NodeOf("cam")->GetGlobalTransform().mRot, node.mRot);
    EXPECT_EQ(NodeOf("cam")->GetGlobalTransform().mTrans, node.mTrans);
    EXPECT_EQ(mpNav->mpNavTransform->mValue.mRot, value.mRot);
    EXPECT_TRUE(mpNav->mpController->TestFlags(PlaybackController::eActive));
}

TEST_F(NavCamMoving, ATargetLeavingTheBoxStartsAMoveThatLastsUntilSettled) {
    // At screen x 0.65 (outside the box 0.4 .. 0.6): the camera starts turning, damped.
    const float x = WorldXForScreenX(0.65, 10.0);
    MoveTo("visitor", Vector3(x, 0, 9.5f));
    ASSERT_NEAR(CameraOf("cam")->WorldToScreenPos(Vector3(x, 0, 10)).x, 0.65f, 1e-4f);
    Frame();
    EXPECT_TRUE(mpNav->mbMoving);
    const glm::vec3 goal = glm::normalize(glm::vec3(x, 0, 10));
    const float firstAngle = glm::degrees(std::acos(glm::dot(Forward(NodeOf("cam")->GetGlobalQuaternion()), goal)));
    EXPECT_GT(firstAngle, 1.5f); // one damped step covers a tenth of the way
    // Back inside the box (screen x 0.55): the move goes on until it settles.
    const float inside = WorldXForScreenX(0.55, 10.0);
    MoveTo("visitor", Vector3(inside, 0, 9.5f));
    int frames = 0;
    while (mpNav->mbMoving && frames < 200) {
        Frame();
        ++frames;
    }
    EXPECT_GT(frames, 3);
    EXPECT_FALSE(mpNav->mbMoving);
    const glm::vec3 now = glm::normalize(glm::vec3(inside, 0, 10));
    EXPECT_LT(glm::degrees(std::acos(std::min(1.0f, glm::dot(Forward(NodeOf("cam")->GetGlobalQuaternion()), now)))),
              1.5f + 0.5f);
    // Settled, with the target inside: nothing moves any more.
    const Quaternion rest = NodeOf("cam")->GetGlobalQuaternion();
    Frame();
    EXPECT_EQ(NodeOf("cam")->GetGlobalQuaternion(), rest);
}

TEST_F(NavCamMoving, DampingThatIsNotAboveZeroSnapsAndSettlesInOneUpdate) {
    for (float damping : {0.0f, -1.0f, kNaN}) {
        SCOPED_TRACE(damping);
        SetKey<float>("cam", "NavCam - Dampen", damping);
        const float x = WorldXForScreenX(damping == 0.0f ? 0.8 : 0.2, 10.0);
        MoveTo("visitor", Vector3(x, 1.0f, 9.5f));
        Frame();
        EXPECT_FALSE(mpNav->mbMoving);
        ExpectFaces(NodeOf("cam")->GetGlobalQuaternion(), glm::normalize(glm::vec3(x, 1.0f, 10)));
    }
}

TEST_F(NavCamMoving, ARotationWithin1Point5DegreesOfAWholeTurnCountsAsSettled) {
    // Without "Reset on Activate" a settle request recomputes damped (k = 5 × 0.02 = 0.1). The
    // goal is the identity (the target straight ahead); the node starts turned away from it.
    SetKey<bool>("cam", "NavCam - Reset on Activate", false);
    struct Case {
        const char *mName;
        Quaternion mStart;
        bool mSettled;
    };
    const glm::vec3 up(0, 1, 0);
    const Quaternion minusHalf = Turn(0.5f, up), five = Turn(5.0f, up), one = Turn(1.0f, up);
    const Case cases[] = {
        // -q is the same rotation: the damped step lands 359.55 degrees "away", which is settled.
        {"negated, 0.5 degrees off", Quaternion(-minusHalf.x, -minusHalf.y, -minusHalf.z, -minusHalf.w), true},
        {"1 degree off", one, true},
        {"5 degrees off", five, false},
        {"negated, 5 degrees off", Quaternion(-five.x, -five.y, -five.z, -five.w), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mName);
        Node *node = NodeOf("cam");
        node->mLocal.mRot = c.mStart;
        node->InvalidateGlobalTransform();
        mpNav->mbMoving = false;
        mpNav->Settle(true);
        EXPECT_EQ(mpNav->mbMoving, !c.mSettled);
        EXPECT_TRUE(mpNav->mbResetPending); // Settle leaves the request for the next pass
    }
}

TEST_F(NavCamMoving, AnInactiveCameraStopsItsControllerAndSnapsWhenActiveAgain) {
    Scene *scene = FindAgent("cam")->mpScene.get();
    // Another camera pushed over it.
    ASSERT_NE(scene, nullptr);
    Camera other;
    scene->PushCamera(&other);
    ASSERT_EQ(scene->GetActiveCamera(), &other);
    Frame();
    EXPECT_FALSE(mpNav->mpController->TestFlags(PlaybackController::eActive));
    EXPECT_TRUE(mpNav->mbResetPending);
    const float x = WorldXForScreenX(0.9, 10.0);
    MoveTo("visitor", Vector3(x, 0, 9.5f));
    scene->PopCamera(&other);
    Frame(); // active again: one undamped step
    EXPECT_FALSE(mpNav->mbMoving);
    ExpectFaces(NodeOf("cam")->GetGlobalQuaternion(), glm::normalize(glm::vec3(x, 0, 10)));
}

TEST_F(NavCamMoving, AtTimeScaleZeroTheUpdateChangesNothing) {
    FindAgent("cam")->mpScene->mTimeScale = 0.0f;
    MoveTo("visitor", Vector3(WorldXForScreenX(0.9, 10.0), 0, 9.5f));
    const Transform value = mpNav->mpNavTransform->mValue;
    mpNav->Update();
    EXPECT_EQ(mpNav->mpNavTransform->mValue.mRot, value.mRot);
    EXPECT_FALSE(mpNav->mbMoving);
    FindAgent("cam")->mpScene->mTimeScale = 1.0f;
}

TEST_F(NavCamTest, TheConversationCameraStandsAtTheDistanceTowardTheReferenceAgent) {
    ASSERT_NE(OpenNavRoom(Vector3(0, 0, -10),
                          {Value<String>("NavCam - Target Agent", String("visitor")),
                           Value<Vector3>("NavCam - Target Offset", Vector3(0, 0, 0)),
                           Value<EnumMode>("NavCam - Mode", EnumMode(EnumMode::eDynamicConversationCamera))},
                          {{"visitor", Vector3(0, 0, 0)}, {"cam_nav", Vector3(10, 0, 0)}}),
              nullptr);
    Frame(); // the first active frame snaps
    ExpectNear(NodeOf("cam")->GetGlobalPosition(), Vector3(2, 0, 0));
    ExpectFaces(NodeOf("cam")->GetGlobalQuaternion(), glm::vec3(-1, 0, 0));
    EXPECT_FALSE(NavCamOf("cam")->mbMoving);
}

TEST_F(NavCamTest, OtherModesPlaceTheCameraAsTheirRulesSay) {
    // Orbit: the target's place plus the orbit position; scene position: the start keys.
    ASSERT_NE(OpenNavRoom(Vector3(0, 0, 0),
                          {Value<String>("NavCam - Target Agent", String("visitor")),
                           Value<EnumMode>("NavCam - Mode", EnumMode(EnumMode::eOrbit)),
                           Value<Polar>("NavCam - Orbit Offset", Polar{3, 0, 0})},
                          {{"visitor", Vector3(1, 0, 5)}}),
              nullptr);
    Frame();
    const Polar orbit{3, 0, 0};
    ExpectNear(NodeOf("cam")->GetGlobalPosition(), Vector3(1, 0, 5) + orbit.ToVector3());
    // From (1, 0, 8) toward the aim point (1, 0, 5.5).
    ExpectFaces(NodeOf("cam")->GetGlobalQuaternion(), glm::vec3(0, 0, -1));
    SetKey<EnumMode>("cam", "NavCam - Mode", EnumMode(EnumMode::eScenePosition));
    NavCamOf("cam")->Settle(true);
    Frame();
    // "Scene: Start Position" of the camera is the origin; it looks along +Z.
    ExpectNear(NodeOf("cam")->GetGlobalPosition(), Vector3(0, 0, 0));
    ExpectFaces(NodeOf("cam")->GetGlobalQuaternion(), glm::vec3(0, 0, 1));
}

// ---- Messages and bad input ---------------------------------------------------------------------

TEST_F(NavCamTest, AMissingTargetIsReportedAndTheCameraAimsAtTheOrigin) {
    ASSERT_NE(OpenNavRoom(Vector3(0, 0, -10), {Value<String>("NavCam - Target Agent", String("ghost"))}), nullptr);
    Frame();
    EXPECT_EQ(CountLines("NavCam::PeriodicCall: Unable to find \"ghost\"", 0), 1);
    ExpectFaces(NodeOf("cam")->GetGlobalQuaternion(), glm::vec3(0, 0, 1));
    Frame(); // looked up once per change of the name
    EXPECT_EQ(CountLines("NavCam::PeriodicCall: Unable to find \"ghost\"", 0), 1);
    SetKey<String>("cam", "NavCam - Target Agent", String("ghost"));
    Frame();
    EXPECT_EQ(CountLines("NavCam::PeriodicCall: Unable to find \"ghost\"", 0), 2);
}

TEST_F(NavCamTest, PositionsThatAreNotFiniteNeverReachTheCamera) {
    ASSERT_NE(OpenNavRoom(Vector3(0, 0, 0), {Value<String>("NavCam - Target Agent", String("visitor"))}), nullptr);
    Frame();
    mLog.Clear();
    SetKey<Vector3>("cam", "NavCam - Home Position", Vector3(kNaN, 0, 0));
    SetKey<Vector3>("cam", "NavCam - Target Offset", Vector3(0, INFINITY, 0));
    EXPECT_TRUE(Logged("\"NavCam - Home Position\" is not a finite position"));
    EXPECT_TRUE(Logged("\"NavCam - Target Offset\" is not a finite offset"));
    EXPECT_EQ(NavCamOf("cam")->mHomePos, Vector3(0, 0, 0));
    // A target whose place is not a number counts as the origin.
    MoveTo("visitor", Vector3(kNaN, 0, 0));
    NavCamOf("cam")->Settle(true);
    Frame();
    const Transform &t = NodeOf("cam")->GetGlobalTransform();
    for (float f : {t.mTrans.x, t.mTrans.y, t.mTrans.z, t.mRot.x, t.mRot.y, t.mRot.z, t.mRot.w})
        EXPECT_TRUE(std::isfinite(f));
}

TEST_F(NavCamTest, OrbitLimitsOutOfOrderAreReportedAndClampToTheMaximum) {
    ASSERT_NE(OpenNavRoom(Vector3(0, 0, 0), {}), nullptr);
    NavCam *nav = NavCamOf("cam");
    mLog.Clear();
    SetKey<Polar>("cam", "NavCam - Orbit Min", Polar{5, 0, 0});
    SetKey<Polar>("cam", "NavCam - Orbit Max", Polar{2, 1, 1});
    EXPECT_TRUE(Logged("\"NavCam - Orbit Max\" lies below \"NavCam - Orbit Min\""));
    SetKey<Polar>("cam", "NavCam - Orbit Offset", Polar{3, 0.5f, 0.5f});
    EXPECT_EQ(nav->mOrbitPos.mR, 2.0f);
    EXPECT_EQ(nav->mOrbitPos.mTheta, 0.5f);
}

// ---- The camera track ---------------------------------------------------------------------------

TEST_F(NavCamTest, ATrackWithoutItsTransformIsReportedByName) {
    ASSERT_NE(OpenNavRoom(Vector3(0, 0, 0), {}), nullptr);
    auto *fov = Own(new SingleValue<float>(40.0f));
    fov->mName = Symbol("Field of View");
    SetKey<AnimOrChore>("cam", "NavCam - Animation", AddTrack("nopath.anm", 2.0f, {fov}));
    EXPECT_EQ(CountLines("NavCam::SetAnimation:\"nopath.anm\" does not have absoulte position and rotations data!", 0),
              1);
    NavCam *nav = NavCamOf("cam");
    EXPECT_NE(nav->mpAnimation.get(), nullptr);
    EXPECT_EQ(nav->mpController->GetLength(), 2.0f);
    EXPECT_TRUE(nav->mbMoving);
}

TEST_F(NavCamTest, ATrackWithAFieldOfViewDrivesTheCameraAndOneWithoutStops) {
    ASSERT_NE(OpenNavRoom(Vector3(0, 0, 0), {Value<EnumMode>("NavCam - Mode", EnumMode(EnumMode::eAnimation_Time))}),
              nullptr);
    NavCam *nav = NavCamOf("cam");
    Camera *camera = CameraOf("cam");
    ASSERT_EQ(camera->mHFOV, 60.0f);
    auto *path = Own(new FunctionTrack([](float t) { return At(Vector3(t, 0, 0)); }));
    auto *fov = Own(new SingleValue<float>(40.0f));
    fov->mName = Symbol("Field of View");
    SetKey<AnimOrChore>("cam", "NavCam - Animation", AddTrack("withfov.anm", 4.0f, {path, fov}));
    EXPECT_EQ(nav->mpNavFieldOfView->mContribution, 1.0f);
    EXPECT_EQ(nav->mpNavFieldOfView->mValue, 60.0f);
    SetKey<float>("cam", "NavCam - Animation Time", 1.5f);
    Frame(); // snaps to the track at 1.5 s with the track's field of view
    Frame(); // the animation managers' step carries the value to the key
    EXPECT_EQ(camera->mHFOV, 40.0f);
    ExpectNear(NodeOf("cam")->GetGlobalPosition(), Vector3(1.5f, 0, 0));

    auto *plain = Own(new FunctionTrack([](float t) { return At(Vector3(0, t, 0)); }));
    SetKey<AnimOrChore>("cam", "NavCam - Animation", AddTrack("nofov.anm", 4.0f, {plain}));
    EXPECT_EQ(nav->mpNavFieldOfView->mContribution, 0.0f);
    SetKey<float>("cam", "Field of View", 70.0f);
    Frame();
    Frame();
    EXPECT_EQ(camera->mHFOV, 70.0f); // no longer driven
}

TEST_F(NavCamTest, AnEmptyTrackReleasesTheOldOneAndLeavesMovingAsItWas) {
    ASSERT_NE(OpenNavRoom(Vector3(0, 0, 0), {}), nullptr);
    NavCam *nav = NavCamOf("cam");
    auto *path = Own(new FunctionTrack([](float t) { return At(Vector3(t, 0, 0)); }));
    AnimOrChore track = AddTrack("path.anm", 4.0f, {path});
    HandleObjectInfo *record = track.mhAnim.GetHandleObjectInfo();
    const int32_t locks = record->mLockCount;
    nav->SetAnimation(track);
    EXPECT_EQ(record->mLockCount, locks + 1);
    nav->mbMoving = false;
    nav->SetAnimation(AnimOrChore());
    EXPECT_EQ(record->mLockCount, locks);
    EXPECT_EQ(nav->mpAnimation.get(), nullptr);
    EXPECT_EQ(nav->mpAnimTransformValue, nullptr);
    EXPECT_FALSE(nav->mbMoving);
}

// The search: the target "visitor" at `target`, the track of `length` seconds, with the active
// camera (the fixture's) or without one.
class NavCamSearch : public NavCamFixture {
protected:
    NavCam *SetUpSearch(const Vector3 &target) {
        EXPECT_NE(OpenNavRoom(Vector3(0, 0, 0),
                              {Value<String>("NavCam - Target Agent", String("visitor")),
                               Value<Vector3>("NavCam - Target Offset", Vector3(0, 0, 0))},
                              {{"visitor", target}}),
                  nullptr);
        NavCam *nav = NavCamOf("cam");
        if (nav != nullptr)
            nav->PeriodicCall(); // resolves the target
        return nav;
    }
    float Search(NavCam *nav, FunctionTrack *track, float length, const Vector3 &target) {
        nav->SetAnimation(AddTrack("search.anm", length, {track}));
        track->ResetCounts();
        return nav->FindAnimationTimeForPosition(target);
    }
};

TEST_F(NavCamSearch, FourScansFindTheBestVisibleTimeToATenThousandthOfASecond) {
    const Vector3 target(0, 0, 5);
    NavCam *nav = SetUpSearch(target);
    ASSERT_NE(nav, nullptr);
    // The camera slides along x; the target is on its axis at t = 3.00037.
    const auto at = [](float t) { return At(Vector3(t - 3.00037f, 0, 0)); };
    auto *track = Own(new FunctionTrack(at));
    const float found = Search(nav, track, 6.0f, target);
    const ReferenceResult expected = ReferenceSearch(at, 6.0f, camera_test::G(target), &InFixtureFrustum);
    EXPECT_EQ(found, expected.mTime);
    EXPECT_EQ(track->mSamples, expected.mSamples);
    EXPECT_NEAR(found, 3.00037f, 0.0001f); // three scans would leave up to 0.001
    EXPECT_GE(track->mMinTime, 0.0f);
    EXPECT_LE(track->mMaxTime, 6.0f);
}

TEST_F(NavCamSearch, ATurnedCameraSeesInItsOwnFrame) {
    // Turned a quarter about +Y (looking along +X), sliding along z past the target at (5, 0, 1):
    // it sees the target ahead on its axis at t = 2.25.
    const Vector3 target(5, 0, 1);
    NavCam *nav = SetUpSearch(target);
    ASSERT_NE(nav, nullptr);
    const Quaternion turn = Turn(90.0f, glm::vec3(0, 1, 0));
    const auto at = [turn](float t) { return At(Vector3(0, 0, 1.0f - (t - 2.25f) * 0.5f), turn); };
    auto *track = Own(new FunctionTrack(at));
    const float found = Search(nav, track, 5.0f, target);
    // Rotations rounded another way may pick a neighbouring sample of the last scan.
    EXPECT_NEAR(found, ReferenceSearch(at, 5.0f, camera_test::G(target), &InFixtureFrustum).mTime, 0.0002f);
    EXPECT_NEAR(found, 2.25f, 0.0002f);
}

TEST_F(NavCamSearch, RefinementWindowsStayInsideTheTrack) {
    const Vector3 target(0, 0, 5);
    NavCam *nav = SetUpSearch(target);
    ASSERT_NE(nav, nullptr);
    for (float best : {0.0f, 2.0f}) {
        SCOPED_TRACE(best);
        const auto at = [best](float t) { return At(Vector3(t - best, 0, 0)); };
        auto *track = Own(new FunctionTrack(at));
        const float found = Search(nav, track, 2.0f, target);
        EXPECT_EQ(found, ReferenceSearch(at, 2.0f, camera_test::G(target), &InFixtureFrustum).mTime);
        EXPECT_GE(track->mMinTime, 0.0f);
        EXPECT_LE(track->mMaxTime, 2.0f);
    }
}

TEST_F(NavCamSearch, NeverVisibleGivesTheSampleNearestTheAxisAndBehindCountsAsFar) {
    // Beyond the far clip (200): never visible. Nearest the axis at t = 3.04: the sample 3.0.
    const Vector3 far(0, 0, 500);
    NavCam *nav = SetUpSearch(far);
    ASSERT_NE(nav, nullptr);
    const auto slide = [](float t) { return At(Vector3(t - 3.04f, 0, 0)); };
    auto *track = Own(new FunctionTrack(slide));
    const float found = Search(nav, track, 6.0f, far);
    const ReferenceResult expected = ReferenceSearch(slide, 6.0f, camera_test::G(far), &InFixtureFrustum);
    EXPECT_EQ(found, expected.mTime);
    EXPECT_NEAR(found, 3.0f, 1e-4f);
    EXPECT_EQ(track->mSamples, expected.mSamples); // one scan only
    EXPECT_LE(track->mSamples, 61);

    // Behind the camera for the first two seconds (on its axis, but about 1000000 away), then in
    // front, 100 and more off the axis: the first sample in front wins.
    const auto turn = [](float t) {
        return t < 2.0f ? At(Vector3(0, 0, 600)) : At(Vector3(100.0f + t, 0, 0));
    };
    auto *behind = Own(new FunctionTrack(turn));
    const float chosen = Search(nav, behind, 4.0f, far);
    EXPECT_EQ(chosen, ReferenceSearch(turn, 4.0f, camera_test::G(far), &InFixtureFrustum).mTime);
    EXPECT_NEAR(chosen, 2.0f, 0.05f);
}

TEST_F(NavCamSearch, TiesKeepTheEarlierTimeWithAndWithoutAnActiveCamera) {
    const Vector3 target(0, 0, 5);
    NavCam *nav = SetUpSearch(target);
    ASSERT_NE(nav, nullptr);
    const auto still = [](float) { return At(Vector3(0.5f, 0, 0)); };
    auto *track = Own(new FunctionTrack(still));
    EXPECT_EQ(Search(nav, track, 3.0f, target), 0.0f);
    // No active camera in the target's scene: no sample is visible; the nearest wins, the first.
    FindAgent("cam")->mpScene->PopCamera(CameraOf("cam"));
    ASSERT_EQ(FindAgent("visitor")->GetCamera(), nullptr);
    EXPECT_EQ(Search(nav, track, 3.0f, target), 0.0f);
    EXPECT_EQ(track->mSamples, ReferenceSearch(still, 3.0f, camera_test::G(target), nullptr).mSamples);
}

TEST_F(NavCamSearch, ATrackOfLengthZeroYieldsTimeZero) {
    const Vector3 target(0, 0, 5);
    NavCam *nav = SetUpSearch(target);
    ASSERT_NE(nav, nullptr);
    auto *track = Own(new FunctionTrack([](float) { return At(Vector3(0, 0, 0)); }));
    EXPECT_EQ(Search(nav, track, 0.0f, target), 0.0f);
    EXPECT_EQ(track->mSamples, 0);
    // The update stores it and hands it to the controller (of length 0).
    SetKey<EnumMode>("cam", "NavCam - Mode", EnumMode(EnumMode::eAnimation_Track));
    Frame();
    EXPECT_EQ(nav->mAnimationTime, 0.0f);
    EXPECT_EQ(nav->mpController->GetTime(), 0.0f);
    // Without a target the search answers 0 as well.
    SetKey<String>("cam", "NavCam - Target Agent", String());
    nav->PeriodicCall();
    EXPECT_EQ(nav->FindAnimationTimeForPosition(target), 0.0f);
}

} // namespace
