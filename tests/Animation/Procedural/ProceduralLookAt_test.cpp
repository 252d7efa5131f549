// The procedural look-at on the courtyard's skinned hero: the angle table (limits, several
// constraints, forced constraints, straight ahead, behind, above, at the host), targets (agents,
// "cam" and "Cam", nodes that are missing), attaching through a chore (key callbacks, the
// private node that leaves the bone's pose alone at weight 0, renaming), bad constraint lists,
// and the stored form. Every expected rotation is computed with glm from the placement.
#include "tests/Animation/Procedural/ProceduralTestSupport.h"

#include <limits>
#include <memory>
#include <vector>

#include "Core/Reflection/MetaStream.h"

namespace {

using namespace procedural_test;
using C = Procedural_LookAt::Constraint;

// Each test begins with the hero turned 25 degrees about a slanted axis and moved off the origin,
// after the base SetUp has opened the scenes and found the agents. An answer worked out in world
// axes instead of the host's would therefore miss the expected rotation.
class LookAt : public ProceduralFixture {
protected:
    void SetUp() override {
        ProceduralFixture::SetUp();
        // The hero turned and moved, so that the host's frame is not the world's.
        mHeroRot = glm::angleAxis(glm::radians(25.0), glm::normalize(glm::dvec3(0.2, 1.0, 0.1)));
        Place(mpHero, Vector3(1.5f, 0.25f, -2.0f),
              Quaternion(float(mHeroRot.x), float(mHeroRot.y), float(mHeroRot.z), float(mHeroRot.w)));
    }
    glm::dquat mHeroRot;
};

// ---- The angle table ---------------------------------------------------------------------------

struct AngleCase {
    const char *mLabel;
    double mTargetYaw, mTargetPitch; // where the visitor stands, seen from the host
    // The order matters: mForced is an index into this list, and the rows with two constraints
    // depend on which of them is chosen.
    std::vector<C> mConstraints;
    // -1 leaves the choice to the measured angles; 0 and up names the constraint to use.
    int32_t mForced;
    double mYaw, mPitch; // the answer the constraints give
};

// The rows show the order of work: choose a constraint, limit the angles to it, then add its
// offsets. With yaw 45 and pitch 10, the range -10..10 misses the yaw and -60..60 holds it, so the
// second constraint answers 45 + 1 = 46 and 10 + 2 = 12. When no range holds the yaw, the smallest
// excess wins: 80 is 60 past 20 but only 30 past 50, so the answer is 50. The rows with C() rely
// on default limits of -30..30 for yaw and -20..35 for pitch, without offsets.
TEST_F(LookAt, ConstraintsChooseAndLimitTheAnglesAsTheTableSays) {
    const std::vector<AngleCase> cases = {
        {"inside one constraint's pitch, past its yaw", 45, 10, {C()}, -1, 30, 10},
        {"the same toward -x", -45, 10, {C()}, -1, -30, 10},
        {"above the pitch range", 10, 50, {C()}, -1, 10, 35},
        {"below the pitch range", -5, -60, {C()}, -1, -5, -20},
        {"straight ahead", 0, 0, {C()}, -1, 0, 0},
        {"the second constraint alone contains the yaw: it decides, its offsets apply",
         45,
         10,
         {MakeConstraint(10, -10, 35, -20, 5, 5), MakeConstraint(60, -60, 35, -20, 1, 2)},
         -1,
         46,
         12},
        {"the first contains both: its offsets apply",
         5,
         5,
         {MakeConstraint(10, -10, 35, -20, 5, 5), MakeConstraint(60, -60, 35, -20, 1, 2)},
         -1,
         10,
         10},
        {"forced index 1 adds its offsets though nothing needed limiting",
         5,
         5,
         {MakeConstraint(10, -10, 35, -20, 5, 5), MakeConstraint(60, -60, 35, -20, 1, 2)},
         1,
         6,
         7},
        {"equal horizontal limits limit only the pitch", 45, 50, {MakeConstraint(0, 0, 35, -20)}, -1, 0, 35},
        {"neither contains the yaw: the one exceeded least",
         80,
         0,
         {MakeConstraint(20, -20, 35, -20, 0, 0), MakeConstraint(50, -50, 35, -20, 0, 0)},
         -1,
         50,
         0},
    };
    // Taken once for the whole table, since moving the visitor does not move the hero. The frame
    // has the parent's rotation, so the spine's own local rotation plays no part in the expected
    // angles.
    const Pose host = HostFrame("spine");
    for (const AngleCase &c : cases) {
        SCOPED_TRACE(c.mLabel);
        // A new look-at for each row, so that neither constraints nor a forced index carry over.
        // It is never attached to a chore, so the test owns it; the false makes it work on the
        // spine itself, without a private node.
        std::unique_ptr<Procedural_LookAt> look(NewLookAt(mpHero, "spine", "visitor", false));
        for (const C &k : c.mConstraints)
            look->mLookAtConstraints.Add(k);
        look->mForcedConstraintIndex = c.mForced;
        PlaceAt(mpVisitor, host, c.mTargetYaw, c.mTargetPitch);
        EXPECT_TRUE(SameRotation(look->ComputeLookAt(), YawPitch(c.mYaw, c.mPitch)));
    }
}

// The numbers are written out so that a wrong sign or order of rotations in the YawPitch helper
// cannot hide in both sides. Yaw 45 is limited to 30 and pitch stays 10, so the half angles are 15
// and 5 degrees: w = cos 15 * cos 5 = 0.96225, x = -cos 15 * sin 5 = -0.08419, y = sin 15 * cos 5
// = 0.25783 and z = sin 15 * sin 5 = 0.02256. Unlike SameRotation, these checks also fix the
// overall sign of the quaternion.
TEST_F(LookAt, TheWorkedExampleGivesThePublishedRotation) {
    std::unique_ptr<Procedural_LookAt> look(NewLookAt(mpHero, "spine", "visitor", false));
    look->mLookAtConstraints.Add(MakeConstraint(30, -30, 35, -20));
    PlaceAt(mpVisitor, HostFrame("spine"), 45, 10);
    const Quaternion q = look->ComputeLookAt();
    EXPECT_NEAR(q.x, -0.0841860, 1e-6);
    EXPECT_NEAR(q.y, 0.2578342, 1e-6);
    EXPECT_NEAR(q.z, 0.0225576, 1e-6);
    EXPECT_NEAR(q.w, 0.9622502, 1e-6);
}

// No constraint means no turn at all, not a turn without limits: even yaw 45 and pitch 20, which
// the default constraint would answer with a turn, give the identity here.
TEST_F(LookAt, AnEmptyConstraintListGivesTheIdentityWhateverTheTarget) {
    std::unique_ptr<Procedural_LookAt> look(NewLookAt(mpHero, "spine", "visitor", false));
    for (double yaw : {0.0, 45.0, -120.0}) {
        PlaceAt(mpVisitor, HostFrame("spine"), yaw, 20.0);
        EXPECT_TRUE(SameRotation(look->ComputeLookAt(), glm::dquat(1, 0, 0, 0))) << yaw;
    }
}

// Calls the two static steps directly, without agents or nodes, so that exact vectors such as zero
// can be fed in without rounding from a world transform.
TEST_F(LookAt, MeasuredAnglesBehindAboveAndAtTheOrigin) {
    // Straight behind with vx = 0: -180 before any constraint.
    Procedural_LookAt::Angles a = Procedural_LookAt::MeasureAngles(Vector3(0.0f, 0.0f, -2.0f));
    // The sign is part of the rule: a plain atan2 of x = 0 and z = -2 would give +180. Both are
    // the same direction, but they lie at opposite ends of a limit range.
    EXPECT_FLOAT_EQ(a.mYaw, -180.0f);
    EXPECT_FLOAT_EQ(a.mPitch, 0.0f);
    // A range that contains it keeps it.
    DCArray<C> wide;
    // The yaw of -180 sits exactly on the lower limit, so this also shows that the limits belong
    // to the range.
    wide.Add(MakeConstraint(180, -180, 35, -20));
    Procedural_LookAt::Angles out = Procedural_LookAt::Constrain(a, Vector3(0.0f, 0.0f, -2.0f), wide, -1);
    EXPECT_FLOAT_EQ(out.mYaw, -180.0f);
    // Straight above: the yaw stays 0, only the pitch is limited.
    const Vector3 up(0.0f, 3.0f, 0.0f);
    // The measured pitch is 90 and is cut to 35; there is no horizontal direction to take a yaw
    // from.
    out = Procedural_LookAt::Constrain(Procedural_LookAt::MeasureAngles(up), up, wide, -1);
    EXPECT_EQ(out.mYaw, 0.0f);
    EXPECT_FLOAT_EQ(out.mPitch, 35.0f);
    // At the origin nothing is defined: no constraint is chosen unless one is forced.
    const Vector3 zero(0.0f, 0.0f, 0.0f);
    DCArray<C> offset;
    // The offsets are not zero so that the two outcomes can be told apart: 0 and 0 mean that no
    // constraint was chosen, 4 and 3 mean that this one was applied.
    offset.Add(MakeConstraint(30, -30, 35, -20, 4, 3));
    out = Procedural_LookAt::Constrain(Procedural_LookAt::MeasureAngles(zero), zero, offset, -1);
    EXPECT_EQ(out.mYaw, 0.0f);
    EXPECT_EQ(out.mPitch, 0.0f);
    // A forced constraint skips the choice, so its offsets are added to 0 and 0 even though the
    // target has no direction.
    out = Procedural_LookAt::Constrain(Procedural_LookAt::MeasureAngles(zero), zero, offset, 0);
    EXPECT_EQ(out.mYaw, 4.0f);
    EXPECT_EQ(out.mPitch, 3.0f);
}

TEST_F(LookAt, ATargetAboveTheHostTurnsOnlyThePitchAndOneAtItsOriginNothing) {
    std::unique_ptr<Procedural_LookAt> look(NewLookAt(mpHero, "spine", "visitor", false));
    look->mLookAtConstraints.Add(C());
    const Pose host = HostFrame("spine");
    // Up is the host's own +y, not the world's, because the hero is tilted. The pitch of 90 is
    // then cut to the default upper limit of 35.
    Place(mpVisitor, E(host.mPos + host.mRot * glm::dvec3(0, 4, 0)));
    EXPECT_TRUE(SameRotation(look->ComputeLookAt(), YawPitch(0, 35)));
    Place(mpVisitor, E(host.mPos));
    EXPECT_TRUE(SameRotation(look->ComputeLookAt(), glm::dquat(1, 0, 0, 0), 1e-5));
}

// ---- Targets -----------------------------------------------------------------------------------

TEST_F(LookAt, CamMeansTheActiveCameraOnlyInLowerCase) {
    const Pose host = HostFrame("spine");
    // Both places lie inside the default limits and differ in yaw and pitch, so the unlimited
    // answer tells which of the two was aimed at.
    PlaceAt(mpEyeCam, host, 20, 5);
    PlaceAt(mpCamAgent, host, -15, -10);
    std::unique_ptr<Procedural_LookAt> look(NewLookAt(mpHero, "spine", "cam", false));
    look->mLookAtConstraints.Add(C());
    EXPECT_TRUE(SameRotation(look->ComputeLookAt(), YawPitch(20, 5)));
    // The same look-at is aimed anew with no other call: the next ComputeLookAt looks up the new
    // name.
    look->SetTargetAgent(String("Cam"));
    EXPECT_TRUE(SameRotation(look->ComputeLookAt(), YawPitch(-15, -10)));
}

TEST_F(LookAt, TheOffsetIsInTheTargetsAxesAndAMissingTargetNodeMeansItsAgentsNode) {
    const Pose host = HostFrame("spine");
    // The visitor turned 90 degrees about +y: its offset (0, 0, 1) points along world +x.
    const glm::dquat turn = glm::angleAxis(glm::radians(90.0), glm::dvec3(0, 1, 0));
    const glm::dvec3 aim = host.mPos + host.mRot * (Direction(10, 0) * 3.0);
    // The visitor is set back from the aim point by its turned offset, so that its position plus
    // the offset lands on yaw 10, pitch 0. An offset taken in world or host axes would end
    // somewhere else.
    Place(mpVisitor, E(aim - turn * glm::dvec3(0, 0, 1)),
          Quaternion(float(turn.x), float(turn.y), float(turn.z), float(turn.w)));
    std::unique_ptr<Procedural_LookAt> look(NewLookAt(mpHero, "spine", "visitor", false));
    look->mLookAtConstraints.Add(C());
    look->SetTargetOffset(Vector3(0, 0, 1));
    look->SetTargetNode(String("nose")); // the visitor has no skeleton: its own node
    EXPECT_TRUE(SameRotation(look->ComputeLookAt(), YawPitch(10, 0), 1e-5));
}

TEST_F(LookAt, ATargetNodeIsFoundAmongTheBones) {
    // The visitor looks at the hero's arm joint.
    const Pose arm = WorldOf(mpSkeleton->FindNode(Symbol("arm"))->mNode.get());
    // The visitor has the identity rotation and stands 3 units from the arm along -z, so the arm
    // is straight ahead of it along +z.
    Place(mpVisitor, E(arm.mPos + glm::dvec3(0, 0, -3)));
    std::unique_ptr<Procedural_LookAt> look(NewLookAt(mpVisitor, "", "hero", false));
    // Limits this wide leave the angles as measured, so aiming at another of the hero's nodes,
    // which lie lower, would show as a pitch.
    look->mLookAtConstraints.Add(MakeConstraint(180, -180, 90, -90));
    look->SetTargetNode(String("arm"));
    EXPECT_TRUE(SameRotation(look->ComputeLookAt(), YawPitch(0, 0), 1e-5));
}

// One look-at goes through three states: no agent, an agent with a target that cannot be found,
// and a target that exists with a host name that is no bone.
TEST_F(LookAt, WithoutAgentOrTargetTheRotationIsTheIdentity) {
    std::unique_ptr<Procedural_LookAt> look(NewLookAt(nullptr, "spine", "visitor", false));
    // The offsets of 5 make the check stricter: had the constraint been applied to zero angles,
    // the answer would be a turn of 5 and 5 instead of the identity.
    look->mLookAtConstraints.Add(MakeConstraint(30, -30, 35, -20, 5, 5));
    EXPECT_TRUE(SameRotation(look->ComputeLookAt(), glm::dquat(1, 0, 0, 0)));
    look->SetAgent(mpHero);
    look->SetTargetAgent(String("nobody"));
    EXPECT_TRUE(SameRotation(look->ComputeLookAt(), glm::dquat(1, 0, 0, 0)));
    // A host that is no bone: the agent's own node measures, in its parent's axes.
    look->SetTargetAgent(String("visitor"));
    look->SetHostNode(String("tail"));
    look->mLookAtConstraints.Clear();
    look->mLookAtConstraints.Add(C());
    Node *self = mpHero->mpNode.get();
    const glm::dvec3 origin = WorldOf(self).mPos;
    // This is what HostFrame does for a joint: the parent's axes are used, so the hero's own
    // rotation from SetUp does not count. Without a parent the world's axes take their place.
    const glm::dquat axes = self->mpParent != nullptr ? WorldOf(self->mpParent).mRot : glm::dquat(1, 0, 0, 0);
    Place(mpVisitor, E(origin + axes * (Direction(12, 4) * 2.0)));
    EXPECT_TRUE(SameRotation(look->ComputeLookAt(), YawPitch(12, 4), 1e-5));
}

// ---- Bad constraints ---------------------------------------------------------------------------

TEST_F(LookAt, NaNLimitsAndOffsetsNeverReachThePoseAndLongListsWork) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Pose host = HostFrame("spine");
    PlaceAt(mpVisitor, host, 45, 10);
    std::unique_ptr<Procedural_LookAt> look(NewLookAt(mpHero, "spine", "visitor", false));
    // NaN limits choose nothing: the identity.
    look->mLookAtConstraints.Add(MakeConstraint(nan, nan, nan, nan));
    // SameRotation writes its test as !(difference <= tolerance), so a NaN component fails it
    // instead of slipping through.
    EXPECT_TRUE(SameRotation(look->ComputeLookAt(), glm::dquat(1, 0, 0, 0)));
    // A NaN offset on the chosen constraint: the identity, not NaN.
    look->mLookAtConstraints.Clear();
    look->mLookAtConstraints.Add(MakeConstraint(30, -30, 35, -20, nan, 0));
    EXPECT_TRUE(SameRotation(look->ComputeLookAt(), glm::dquat(1, 0, 0, 0)));
    // 10,000 constraints, of which only the last contains the yaw.
    look->mLookAtConstraints.Clear();
    // Yaw 45 lies outside -20..20, so none of these may be picked before the last one is reached.
    // The last adds its own offsets: 45 + 2 = 47 and 10 + 3 = 13.
    for (int i = 0; i < 9999; ++i)
        look->mLookAtConstraints.Add(MakeConstraint(20, -20, 35, -20, 1, 1));
    look->mLookAtConstraints.Add(MakeConstraint(60, -60, 35, -20, 2, 3));
    EXPECT_TRUE(SameRotation(look->ComputeLookAt(), YawPitch(47, 13)));
    // Forced indices outside the list consider nothing.
    look->mForcedConstraintIndex = 20000;
    EXPECT_TRUE(SameRotation(look->ComputeLookAt(), glm::dquat(1, 0, 0, 0)));
    // Of the negative values, -7 does not act like -1: it does not fall back to the free choice,
    // which would give 47 and 13 again.
    look->mForcedConstraintIndex = -7;
    EXPECT_TRUE(SameRotation(look->ComputeLookAt(), glm::dquat(1, 0, 0, 0)));
}

// ---- Attached through a chore ------------------------------------------------------------------

TEST_F(LookAt, AChoreAttachesItThroughTheResourcesKeysAndThePrivateNodeKeepsTheBoneAtWeightZero) {
    // Recorded before the chore starts, because attaching puts a new node between the spine and
    // its parent.
    const Pose spineBefore = WorldOf(mpSkeleton->FindNode(Symbol("spine"))->mNode.get());
    const Pose armBefore = WorldOf(mpSkeleton->FindNode(Symbol("arm"))->mNode.get());
    // Not deleted by this test: LookChore files it in the object cache as an Animation. Nothing is
    // set on it directly, so the agent, target and constraints checked below must have come from
    // the role and the keys.
    auto *look = new Procedural_LookAt();
    Chore *chore = LookChore("look.chore", "look.anm", look, [](PropertySet &keys) {
        keys.SetKeyValue<String>(Symbol("Host Agent Node"), String("spine"));
        keys.SetKeyValue<String>(Symbol("Target Agent"), String("visitor"));
        DCArray<C> constraints;
        // Wide enough that yaw 40 and pitch 15 pass through unlimited; the default yaw limit of 30
        // would cut them, so the final rotation also proves that this list arrived.
        constraints.Add(MakeConstraint(60, -60, 30, -30));
        keys.SetKeyValue<DCArray<C>>(Symbol("Constraints"), constraints);
    });
    ASSERT_NE(chore, nullptr);
    // Where the visitor stands, seen from the private node (at the root's origin, root's axes).
    const Pose root = WorldOf(mpSkeleton->FindNode(Symbol("root"))->mNode.get());
    PlaceAt(mpVisitor, root, 40, 15);

    Ptr<PlaybackController> controller;
    ASSERT_NE(Start(chore, controller), nullptr);
    EXPECT_EQ(look->GetAgent(), mpHero);
    EXPECT_EQ(look->mTargetAgent, String("visitor"));
    ASSERT_EQ(look->mLookAtConstraints.GetSize(), 1);
    EXPECT_EQ(look->mLookAtConstraints[0].mMaxLeftRight, 60.0f);
    ASSERT_NE(look->GetValue(), nullptr);
    EXPECT_EQ(look->GetValue()->mName, Symbol("spine:procedural look"));
    EXPECT_EQ(look->GetValue()->mFlags, 0x3000000u);

    // The private node sits between the spine and the root, at the identity.
    SkeletonInstance::ExtraNode *extra = mpSkeleton->FindOrCreateNode(Symbol("spine:procedural look"), false);
    ASSERT_NE(extra, nullptr);
    Node *spine = mpSkeleton->FindNode(Symbol("spine"))->mNode.get();
    EXPECT_EQ(spine->mpParent, extra->mNode.get());
    EXPECT_EQ(extra->mNode->mpParent, mpSkeleton->FindNode(Symbol("root"))->mNode.get());
    EXPECT_EQ(extra->mNodeFlags & SklNodeData::eJointNode, 0);

    // Weight 0: the spine and the arm keep their world poses.
    controller->SetContribution(0.0f);
    // The skeleton poses itself at most once per frame number, so the frame has to move on before
    // Update, or the poses read below would be stale.
    controller->Play();
    Frame();
    NextFrame();
    mpSkeleton->Update();
    const Pose spineAt0 = WorldOf(spine);
    const Pose armAt0 = WorldOf(mpSkeleton->FindNode(Symbol("arm"))->mNode.get());
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(spineAt0.mPos[i], spineBefore.mPos[i], 1e-6);
        EXPECT_NEAR(armAt0.mPos[i], armBefore.mPos[i], 1e-6);
    }
    EXPECT_TRUE(SameRotation(Quaternion(float(spineAt0.mRot.x), float(spineAt0.mRot.y), float(spineAt0.mRot.z),
                                        float(spineAt0.mRot.w)),
                             spineBefore.mRot, 1e-6));

    // Weight 1: the private node takes the look-at's rotation.
    controller->SetContribution(1.0f);
    // The frame number advances first, since a second Update in the same frame would leave the
    // weight 0 pose in place.
    NextFrame();
    Frame();
    mpSkeleton->Update();
    // The turn is on the private node's local rotation; the spine below it inherits the turn
    // through its parent.
    EXPECT_TRUE(SameRotation(extra->mNode->mLocal.mRot, YawPitch(40, 15), 1e-5));

    // A key change reaches the look-at at once.
    ChoreResource *resource = chore->GetResource(0);
    // No frame runs between this write and the check: processing the modified sets is enough to
    // bring the new target to the running look-at.
    resource->mResourceProperties.SetKeyValue<String>(Symbol("Target Agent"), String("Cam"));
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(look->mTargetAgent, String("Cam"));
    controller->Stop();
}

// Attaching ties the look-at to the resource's property set in both directions: it holds a pointer
// to the set, and the set holds its key callbacks. Each side has to undo its part when it is
// destroyed, so both orders are tried.
TEST_F(LookAt, EitherTheLookAtOrItsResourcesPropertySetMayGoFirst) {
    for (bool setFirst : {true, false}) {
        SCOPED_TRACE(setFirst ? "the set goes first" : "the look-at goes first");
        // Plain pointers, because the test itself picks the order of the two deletes.
        auto *look = new Procedural_LookAt();
        auto *resource = new ChoreResource();
        resource->mResourceProperties.SetKeyValue<String>(Symbol("Target Agent"), String("visitor"));
        {
            ChoreAgentInst inst;
            inst.SetAgent(nullptr, mpHero);
            inst.mpCurrentResource = resource;
            // Sends the look-at the attach operation by hand, so no chore, controller or cache
            // shares in the ownership.
            PerformMetaOperation(look, GetMetaClassDescription<Procedural_LookAt>(), nullptr,
                                 eMetaOpAddToChoreInstance, &inst);
            inst.mpCurrentResource = nullptr;
        }
        EXPECT_EQ(look->GetAgent(), mpHero);
        EXPECT_EQ(look->mTargetAgent, String("visitor"));
        EXPECT_EQ(look->GetResourceProperties(), &resource->mResourceProperties);
        if (setFirst) {
            delete resource;
            // The pointer must be cleared when the set goes; otherwise deleting the look-at next
            // would reach into freed memory.
            EXPECT_EQ(look->GetResourceProperties(), nullptr);
            delete look;
        } else {
            delete look;
            // The set kept no callback of the look-at: a key change calls nothing.
            resource->mResourceProperties.SetKeyValue<String>(Symbol("Target Agent"), String("Cam"));
            PropertySet::ProcessModifiedSets();
            delete resource;
        }
    }
}

// The value's name is worked out in SetHostNode, while SetUsePrivateNode only records the flag.
// Code that wants a given kind of node must set the flag before the host, as NewLookAt does.
TEST_F(LookAt, TheValueFollowsThePrivateFlagOnlyWhenTheHostIsAppliedAgain) {
    std::unique_ptr<Procedural_LookAt> look(new Procedural_LookAt());
    look->SetHostNode(String("head"));
    EXPECT_EQ(look->GetValue()->mName, Symbol("head:procedural look"));
    look->SetUsePrivateNode(false);
    EXPECT_EQ(look->GetValue()->mName, Symbol("head:procedural look"));
    // Setting the same host again is enough; an early return for an unchanged name would break
    // this.
    look->SetHostNode(String("head"));
    EXPECT_EQ(look->GetValue()->mName, Symbol("head"));
}

// ---- Stored form -------------------------------------------------------------------------------

TEST_F(LookAt, ASavedLookAtReadsBackWithItsValueLinkedAndItsOwnMembersAtTheirDefaults) {
    Procedural_LookAt saved;
    saved.mName = Symbol("gaze");
    saved.mLength = 2.5f;
    // Set before the host so that the value is named plain "spine". It also differs from the
    // default, which the last check needs.
    saved.SetUsePrivateNode(false);
    saved.SetHostNode(String("spine"));
    saved.SetTargetAgent(String("visitor"));
    {
        // The inner block closes and destroys the writing stream before the same file is opened
        // for reading.
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("M:\\gaze.look"), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&saved, GetMetaClassDescription<Procedural_LookAt>(), nullptr, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }
    Procedural_LookAt read;
    // A different host, so that the name "spine" found afterwards can only come from the stream.
    read.SetHostNode(String("other"));
    MetaStream stream;
    ASSERT_TRUE(stream.Open(String("M:\\gaze.look"), MetaStream::eMetaStream_Read));
    ASSERT_EQ(PerformMetaSerialize(&read, GetMetaClassDescription<Procedural_LookAt>(), nullptr, &stream), eMetaOpSucceed);
    EXPECT_EQ(read.mName, Symbol("gaze"));
    EXPECT_EQ(read.mLength, 2.5f);
    // The value the look-at had before the read is replaced, not joined by a second one.
    ASSERT_EQ(read.mValues.GetSize(), 1);
    ASSERT_NE(read.GetValue(), nullptr);
    EXPECT_NE(read.GetValue(), saved.GetValue());
    // The value read from the stream must point to its new owner, not to the look-at that was
    // saved.
    EXPECT_EQ(read.GetValue()->mpOwner, &read);
    EXPECT_EQ(read.GetValue()->mName, Symbol("spine"));
    EXPECT_EQ(read.GetValue()->mFlags, 0x3000000u);
    // The look-at's own members are not stored.
    const Procedural_LookAt fresh;
    EXPECT_EQ(read.mTargetAgent, fresh.mTargetAgent);
    EXPECT_EQ(read.mbUsePrivateNode, fresh.mbUsePrivateNode);
}

TEST_F(LookAt, ALookAtStoredWithoutItsValueFailsToRead) {
    // A look-at whose value list is empty is what a damaged file holds.
    Procedural_LookAt empty;
    // Empties the value list. Writing such a look-at still succeeds; it is the read that checks
    // the list and fails.
    empty.ReleaseValues();
    empty.mName = Symbol("gaze");
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("M:\\empty.look"), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&empty, GetMetaClassDescription<Procedural_LookAt>(), nullptr, &stream),
                  eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }
    Procedural_LookAt read;
    MetaStream stream;
    ASSERT_TRUE(stream.Open(String("M:\\empty.look"), MetaStream::eMetaStream_Read));
    EXPECT_EQ(PerformMetaSerialize(&read, GetMetaClassDescription<Procedural_LookAt>(), nullptr, &stream), eMetaOpFail);
    EXPECT_TRUE(Logged("Procedural_LookAt \"empty.look\": its value list does not start with its look-at value"));
    // Nothing crashes on it afterwards.
    read.SetAgent(mpHero);
    // SetHostNode normally renames the look-at's value, so this call has to cope with what a
    // failed read leaves behind.
    read.SetHostNode(String("spine"));
    EXPECT_TRUE(SameRotation(read.ComputeLookAt(), glm::dquat(1, 0, 0, 0)));
}

} // namespace
