// The procedural eyes: the eye rotation toward the active camera within its limits (asked
// directly, since a chore's binding never evaluates the values), the three values' weights,
// attaching through a chore (where the unnamed values land in one unnamed mixer), a camera at the
// eye's own origin, and the empty stored form. Expected rotations come from glm.
#include "tests/Animation/Procedural/ProceduralTestSupport.h"

#include <memory>

#include "Animation/Mixers/AnimationMixerBase.h"

namespace {

using namespace procedural_test;

// Radians: 40 degrees of yaw to either side, 35 degrees up and 20 degrees down. All three are
// positive, so the downward limit is negated where it is used.
constexpr double kMaxYaw = 0.6981317, kMaxUp = 0.6108652, kMaxDown = 0.3490658;

class Eyes : public ProceduralFixture {
protected:
    // The base SetUp has to come first, because the visitor it provides is moved here. Standing
    // away from the world origin also gives the test without a camera a direction to aim in.
    void SetUp() override {
        ProceduralFixture::SetUp();
        Place(mpVisitor, Vector3(-1.0f, 1.5f, 4.0f));
    }
    // The visitor's frame with an identity local rotation.
    Pose EyeFrame(Agent *agent) {
        Node *node = agent->mpNode.get();
        // The axes come from the parent, so the node's own rotation does not turn the frame that
        // yaw and pitch are measured in. A node without a parent uses the world axes; glm takes w
        // first, so (1, 0, 0, 0) is the identity.
        const glm::dquat axes = node->mpParent != nullptr ? WorldOf(node->mpParent).mRot : glm::dquat(1, 0, 0, 0);
        return Pose{WorldOf(node).mPos, axes};
    }
    // The offset is given in the eye's frame and turned into world space, so the cases hold
    // wherever the visitor stands and however it is turned.
    void PutCamera(const Pose &eye, const glm::dvec3 &offset) { Place(mpEyeCam, E(eye.mPos + eye.mRot * offset)); }
};

TEST_F(Eyes, TheEyeTurnsTowardTheCameraWithinItsLimits) {
    std::unique_ptr<ProceduralEyes> eyes(new ProceduralEyes());
    eyes->SetAgent(mpVisitor);
    const Pose eye = EyeFrame(mpVisitor);
    // Yaw is atan2(x, z) and pitch asin(y / length), each clamped. For {3, 0, 0} the yaw is 90
    // degrees, cut to 40. For {0.5, 0, -3} it is about 170.5 degrees, also cut to +40; the small x
    // settles which side the eye turns to. The last case is built from yaw 0.3 and pitch 0.2 at
    // distance 5, so both come back unclamped.
    struct Case {
        const char *mLabel;
        glm::dvec3 mCamera;
        double mYaw, mPitch;
    } cases[] = {
        {"90 degrees toward +x: the yaw limit", {3, 0, 0}, kMaxYaw, 0},
        {"90 degrees toward -x", {-3, 0, 0}, -kMaxYaw, 0},
        {"far above: the upward limit", {0, 100, 0}, 0, kMaxUp},
        {"far below: the downward limit", {0, -100, 0}, 0, -kMaxDown},
        {"behind: turned as far as the limit allows", {0.5, 0, -3}, kMaxYaw, 0},
        {"inside the limits",
         glm::dvec3(std::sin(0.3) * std::cos(0.2), std::sin(0.2), std::cos(0.3) * std::cos(0.2)) * 5.0, 0.3, 0.2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mLabel);
        PutCamera(eye, c.mCamera);
        EXPECT_TRUE(SameRotation(eyes->ComputeEyes(), YawPitchRadians(c.mYaw, c.mPitch), 1e-5));
    }
}

TEST_F(Eyes, ACameraAtTheEyesOriginLeavesTheEyeLevelInsteadOfNaN) {
    std::unique_ptr<ProceduralEyes> eyes(new ProceduralEyes());
    eyes->SetAgent(mpVisitor);
    // The direction to the camera has length zero here, so dividing by it for the pitch would give
    // 0 / 0. The expected result is the identity rotation.
    Place(mpEyeCam, mpVisitor->mpNode->GetGlobalPosition());
    const Quaternion q = eyes->ComputeEyes();
    EXPECT_TRUE(SameRotation(q, glm::dquat(1, 0, 0, 0)));
}

TEST_F(Eyes, WithoutAgentTheRotationIsTheIdentityAndWithoutCameraTheOriginIsAimedAt) {
    std::unique_ptr<ProceduralEyes> eyes(new ProceduralEyes());
    EXPECT_TRUE(SameRotation(eyes->ComputeEyes(), glm::dquat(1, 0, 0, 0)));
    // Without a visible scene the eye aims at the world origin.
    eyes->SetAgent(mpVisitor);
    mpStage->SetHidden(true);
    // Hiding the stage alone is not enough: another open scene that is still visible could supply
    // a camera.
    for (Scene *s = Scene::GetOpenScenes().GetHead(); s != nullptr; s = Scene::OpenSceneList::Next(s))
        s->SetHidden(true);
    const Pose eye = EyeFrame(mpVisitor);
    // Brings the direction to the world origin into the eye's frame, the inverse of what PutCamera
    // does, so the same yaw and pitch formulas apply.
    const glm::dvec3 v = glm::inverse(eye.mRot) * (glm::dvec3(0, 0, 0) - eye.mPos);
    const double yaw = glm::clamp(std::atan2(v.x, v.z), -kMaxYaw, kMaxYaw);
    const double pitch = glm::clamp(std::asin(v.y / glm::length(v)), -kMaxDown, kMaxUp);
    EXPECT_TRUE(SameRotation(eyes->ComputeEyes(), YawPitchRadians(yaw, pitch), 1e-5));
}

TEST_F(Eyes, TheSecondValuesNameChoosesTheEyeBone) {
    std::unique_ptr<ProceduralEyes> eyes(new ProceduralEyes());
    eyes->SetAgent(mpHero);
    // Only the second value is named, so a result measured from the spine must have found its bone
    // through that name.
    eyes->mpSecondValue->mName = Symbol("spine");
    Node *spine = mpSkeleton->FindNode(Symbol("spine"))->mNode.get();
    const Pose parent = WorldOf(spine->mpParent);
    // The bone's origin is its local translation carried through the parent, with the parent's
    // axes and without the bone's own rotation. A camera 4 units away at yaw 0.25 is inside the
    // limit of about 0.698, so the angle must come back unchanged.
    const Pose eye{parent.mPos + parent.mRot * G(spine->mLocal.mTrans), parent.mRot};
    PutCamera(eye, glm::dvec3(std::sin(0.25), 0, std::cos(0.25)) * 4.0);
    EXPECT_TRUE(SameRotation(eyes->ComputeEyes(), YawPitchRadians(0.25, 0), 1e-5));
}

TEST_F(Eyes, TheFirstTwoValuesRampInTenfoldAndTheThirdKeepsTheFixedWeight) {
    auto *eyes = new ProceduralEyes();
    ASSERT_EQ(eyes->mValues.GetSize(), 3);
    EXPECT_EQ(eyes->mValues[0].get(), eyes->mpFirstValue);
    EXPECT_EQ(eyes->mValues[1].get(), eyes->mpSecondValue);
    EXPECT_EQ(eyes->mValues[2].get(), eyes->mpThirdValue);
    EXPECT_EQ(eyes->mLength, 1.0f);
    Chore *chore = LookChore("eyes.chore", "eyes.anm", eyes, nullptr);
    Ptr<PlaybackController> controller;
    ChoreInst *inst = Start(chore, controller);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(eyes->GetAgent(), mpHero);
    EXPECT_FLOAT_EQ(eyes->mpThirdValue->mFixedContribution, 0.1f);
    // Ten times 0.05 is 0.5 for the first two values. At 0.5 the product would be 5, which is
    // capped at 1. The third stays at its fixed 0.1 both times.
    const float expected[3] = {0.5f, 0.5f, 0.1f};
    for (int i = 0; i < 3; ++i) {
        ComputedValue<Transform> out;
        // Neither field may keep this 7: the rotation weight must be overwritten, and the other
        // weight must be set to 0 because the eyes only turn.
        out.mContribution = 7.0f;
        out.mRotationContribution = 7.0f;
        eyes->mValues[i]->ComputeValue(&out, 0.0f, 0.05f);
        EXPECT_FLOAT_EQ(out.mRotationContribution, expected[i]) << i;
        EXPECT_EQ(out.mContribution, 0.0f) << i;
        out.mRotationContribution = 7.0f;
        eyes->mValues[i]->ComputeValue(&out, 0.0f, 0.5f);
        EXPECT_FLOAT_EQ(out.mRotationContribution, i < 2 ? 1.0f : 0.1f) << i;
    }
    // Unnamed and of kind 0, the three share one unnamed mixer of the agent instance that no
    // route of the binding takes: the hero's joints got no mixer from them.
    ChoreAgentInst *agentInst = inst->FindAgentInst(mpHero);
    ASSERT_NE(agentInst, nullptr);
    // An empty symbol looks up the mixer that the unnamed values share.
    AnimationValueInterfaceBase *mixer = agentInst->FindValue(Symbol());
    ASSERT_NE(mixer, nullptr);
    ASSERT_NE(mixer->GetMixer(), nullptr);
    // A value may sit in either list, so only the sum is fixed at three.
    EXPECT_EQ(mixer->GetMixer()->GetActiveValues().GetCount() + mixer->GetMixer()->GetInactiveValues().GetCount(), 3);
    controller->Play();
    Frame();
    // Checked after a played frame, so that a mixer attached during playback would be seen as
    // well.
    for (int32_t i = 0; i < mpSkeleton->GetNodeCount(); ++i)
        EXPECT_EQ(mpSkeleton->GetNode(i)->mpMixer, nullptr) << i;
    controller->Stop();
}

TEST_F(Eyes, EyesStoreNothingAndTheirValuesAnswerTheirOwnDescription) {
    ProceduralEyes eyes;
    const int32_t sentinel = 0x5EED1234;
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("M:\\eyes.bin"), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&eyes, GetMetaClassDescription<ProceduralEyes>(), nullptr, &stream), eMetaOpSucceed);
        stream.WriteBytes(&sentinel, 4);
        ASSERT_TRUE(stream.Close());
    }
    ProceduralEyes read;
    MetaStream stream;
    ASSERT_TRUE(stream.Open(String("M:\\eyes.bin"), MetaStream::eMetaStream_Read));
    ASSERT_EQ(PerformMetaSerialize(&read, GetMetaClassDescription<ProceduralEyes>(), nullptr, &stream), eMetaOpSucceed);
    int32_t after = 0;
    stream.ReadBytes(&after, 4);
    // Matches only if reading the eyes used up exactly the bytes that writing them produced.
    EXPECT_EQ(after, sentinel) << "the eyes wrote or read something";
    EXPECT_EQ(read.mValues.GetSize(), 3);
    // Eyes values and look-at values both deliver a Transform, so the value type cannot tell them
    // apart; their own descriptions must.
    EXPECT_EQ(eyes.mpFirstValue->GetMetaClassDescription(), GetMetaClassDescription<Procedural_Eyes_Value>());
    EXPECT_NE(eyes.mpFirstValue->GetMetaClassDescription(), GetMetaClassDescription<Procedural_LookAt_Value>());
    EXPECT_EQ(eyes.mpFirstValue->GetValueClassDescription(), GetMetaClassDescription<Transform>());
    EXPECT_EQ(eyes.mpFirstValue->mFlags, 0u);
    EXPECT_TRUE(eyes.mpFirstValue->mName.IsEmpty());
}

} // namespace
