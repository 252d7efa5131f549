// The agent position and rotation functions in a script state over the yard of
// PathScriptTestSupport.h: local and world setters on an agent attached to a turned parent
// (against glm), the Euler conventions (set Rz * Ry * Rx, read Ry * Rz * Rx, both written out here
// with glm), the pole of the reading, bone names the skeleton has or lacks, and the frame
// conversions.
#include "tests/ScriptAPI/World/PathScriptTestSupport.h"

namespace {

using namespace path_script_test;

class AgentTransformScripts : public PathScriptFixture {
protected:
    void SetUp() override {
        PathScriptFixture::SetUp();
        mpParent = FindAgent("parent");
        mpChild = FindAgent("child");
        Place(mpParent, Vector3(3, 1, -2), mParentRot);
        ASSERT_TRUE(mpChild->mpNode->AttachToParent(mpParent->mpNode.get(), false));
    }
    // The rotation the setters build from degrees: about X, then Y, then Z, about fixed axes.
    static glm::quat FromDegrees(float x, float y, float z) {
        return glm::angleAxis(glm::radians(z), glm::vec3(0, 0, 1)) * glm::angleAxis(glm::radians(y), glm::vec3(0, 1, 0)) *
               glm::angleAxis(glm::radians(x), glm::vec3(1, 0, 0));
    }

    const glm::quat mParentRot = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    Agent *mpParent = nullptr;
    Agent *mpChild = nullptr;
};

TEST_F(AgentTransformScripts, LocalSettersWorkInTheParentsFrameAndWorldSettersInTheWorld) {
    ASSERT_EQ(Run("AgentSetPos('child', {x = 1, y = 0, z = 0})"), "");
    EXPECT_TRUE(Near(Glm(mpChild->mpNode->mLocal.mTrans), glm::vec3(1, 0, 0), 0.0f));
    EXPECT_TRUE(Near(Vec("AgentGetPos('child')"), glm::vec3(1, 0, 0), 0.0f));
    const glm::vec3 expected = glm::vec3(3, 1, -2) + mParentRot * glm::vec3(1, 0, 0);
    EXPECT_TRUE(Near(Vec("AgentGetWorldPos('child')"), expected, 1e-5f));

    ASSERT_EQ(Run("AgentSetWorldPos('child', {x = 5, y = 6, z = 7})"), "");
    EXPECT_TRUE(Near(Glm(mpChild->GetWorldPosition()), glm::vec3(5, 6, 7), 1e-5f));
    EXPECT_TRUE(Near(Glm(mpChild->mpNode->mLocal.mTrans), glm::conjugate(mParentRot) * glm::vec3(2, 5, 9), 1e-5f));

    ASSERT_EQ(Run("AgentSetWorldRot('child', {x = 0, y = 45, z = 0})"), "");
    EXPECT_TRUE(SameRotation(Glm(mpChild->GetWorldQuaternion()), FromDegrees(0, 45, 0), 1e-5f));
    const glm::quat world = glm::angleAxis(glm::radians(25.0f), glm::normalize(glm::vec3(1, 1, 0)));
    ASSERT_EQ(Run("AgentSetWorldRotFromQuat('child', {x = " + std::to_string(world.x) + ", y = " +
                  std::to_string(world.y) + ", z = " + std::to_string(world.z) + ", w = " + std::to_string(world.w) +
                  "})"),
              "");
    EXPECT_TRUE(SameRotation(Glm(mpChild->GetWorldQuaternion()), world, 1e-5f));
    EXPECT_TRUE(SameRotation(Quat("AgentGetWorldRotQuat('child')"), world, 1e-5f));
    // The parent moves: the child follows through the invalidation.
    ASSERT_EQ(Run("AgentSetPos('parent', {x = 0, y = 0, z = 0})"), "");
    EXPECT_TRUE(Near(Glm(mpChild->GetWorldPosition()), mParentRot * Glm(mpChild->mpNode->mLocal.mTrans), 1e-5f));
}

TEST_F(AgentTransformScripts, EulerTriplesWithAZeroYOrZReadBackUnchanged) {
    for (const glm::vec3 &angles : {glm::vec3(30, 0, 45), glm::vec3(30, 90, 0), glm::vec3(-20, 0, 10)}) {
        SCOPED_TRACE(angles.x + angles.y + angles.z);
        ASSERT_EQ(Run("AgentSetRot('plain', {x = " + std::to_string(angles.x) + ", y = " + std::to_string(angles.y) +
                      ", z = " + std::to_string(angles.z) + "})"),
                  "");
        EXPECT_TRUE(SameRotation(Glm(FindAgent("plain")->mpNode->mLocal.mRot),
                                 FromDegrees(angles.x, angles.y, angles.z), 1e-5f));
        EXPECT_TRUE(Near(Vec("AgentGetRot('plain')"), angles, 2e-3f));
        EXPECT_TRUE(Near(Vec("AgentGetWorldRot('plain')"), angles, 2e-3f)) << "no parent: the same";
    }
    // Both Y and Z set: another triple, which rebuilt in the reading order gives the rotation.
    ASSERT_EQ(Run("AgentSetRot('plain', {x = 0, y = 90, z = 45})"), "");
    const glm::vec3 read = Vec("AgentGetRot('plain')");
    EXPECT_FALSE(Near(read, glm::vec3(0, 90, 45), 1e-2f));
    const glm::quat reading = glm::angleAxis(glm::radians(read.y), glm::vec3(0, 1, 0)) *
                              glm::angleAxis(glm::radians(read.z), glm::vec3(0, 0, 1)) *
                              glm::angleAxis(glm::radians(read.x), glm::vec3(1, 0, 0));
    EXPECT_TRUE(SameRotation(reading, FromDegrees(0, 90, 45), 1e-4f));
}

TEST_F(AgentTransformScripts, ARotationPastThePoleReadsAsXZeroAndZNinety) {
    // t = qx qy + qz qw = 0.5 for a quarter turn about Z (and just above 0.499 close to it).
    for (const float degrees : {90.0f, 88.0f}) {
        const glm::quat q = glm::angleAxis(glm::radians(degrees), glm::vec3(0, 0, 1));
        ASSERT_GT(q.x * q.y + q.z * q.w, 0.499f);
        ASSERT_EQ(Run("AgentSetRotFromQuat('plain', {x = 0, y = 0, z = " + std::to_string(q.z) +
                      ", w = " + std::to_string(q.w) + "})"),
                  "");
        const glm::vec3 read = Vec("AgentGetRot('plain')");
        EXPECT_EQ(read.x, 0.0f);
        EXPECT_NEAR(read.z, 90.0f, 1e-4f);
    }
    // A quaternion of length 2 is stored as given.
    ASSERT_EQ(Run("AgentSetRotFromQuat('plain', {x = 0, y = 0, z = 0, w = 2})"), "");
    EXPECT_TRUE(SameRotation(Quat("AgentGetQuat('plain')"), glm::quat(2, 0, 0, 0), 0.0f));
}

TEST_F(AgentTransformScripts, BoneNamesPickTheBoneAndMissingOnesAreReported) {
    SkeletonInstance *skeleton = SkeletonInstance::Find(mpHero);
    ASSERT_NE(skeleton, nullptr);
    SklNodeData *spine = skeleton->FindNode(Symbol("spine"));
    ASSERT_NE(spine, nullptr);
    const glm::vec3 spineWorld = Glm(spine->mNode->GetGlobalPosition());
    EXPECT_TRUE(Near(Vec("AgentGetWorldPos('hero', 'spine')"), spineWorld, 1e-6f));
    EXPECT_TRUE(Near(Vec("AgentGetPos('hero', 'spine')"), Glm(spine->mNode->mLocal.mTrans), 0.0f));
    ASSERT_EQ(Run("AgentSetRot('hero', {x = 0, y = 30, z = 0}, 'spine')"), "");
    EXPECT_TRUE(SameRotation(Glm(spine->mNode->mLocal.mRot), FromDegrees(0, 30, 0), 1e-5f));
    // An empty name is no name.
    Place(mpHero, Vector3(1, 2, 3));
    EXPECT_TRUE(Near(Vec("AgentGetPos('hero', '')"), glm::vec3(1, 2, 3), 0.0f));
    mLog.Clear();
    ASSERT_EQ(Run("p = AgentGetPos('hero', 'tail') w = AgentGetWorldPos('hero', 'tail') "
                  "n = select('#', AgentGetQuat('hero', 'tail')) r = AgentGetRot('hero', 'tail') "
                  "rx, ry, rz = r.x, r.y, r.z AgentSetRot('hero', {x = 1, y = 2, z = 3}, 'tail')"),
              "");
    EXPECT_EQ(Global("p"), "nil");
    EXPECT_EQ(Global("w"), "nil");
    EXPECT_EQ(Global("n"), "0") << "no result at all";
    EXPECT_EQ(Number("rx") + Number("ry") + Number("rz"), 0.0f);
    EXPECT_EQ(ScriptErrors("Unable to find node named \"tail\""), 5);
    // A bone name on an agent without a skeleton is reported the same way.
    ASSERT_EQ(Run("p = AgentGetPos('plain', 'spine')"), "");
    EXPECT_EQ(Global("p"), "nil");
    EXPECT_EQ(ScriptErrors("Unable to find node named \"spine\""), 1);
}

TEST_F(AgentTransformScripts, PointsAndDirectionsCrossBetweenTheAgentsFrameAndTheWorld) {
    ASSERT_EQ(Run("AgentSetRot('child', {x = 20, y = 0, z = -35}) AgentSetPos('child', {x = 0.5, y = 2, z = 1})"), "");
    const glm::quat world = mParentRot * FromDegrees(20, 0, -35);
    const glm::vec3 origin = glm::vec3(3, 1, -2) + mParentRot * glm::vec3(0.5f, 2, 1);
    const glm::vec3 p(1.5f, -2, 0.25f);
    EXPECT_TRUE(Near(Vec("AgentLocalToWorld('child', {x = 1.5, y = -2, z = 0.25})"), world * p + origin, 1e-5f));
    EXPECT_TRUE(Near(Vec("AgentRotateToWorld('child', {x = 1.5, y = -2, z = 0.25})"), world * p, 1e-5f));
    EXPECT_TRUE(Near(Vec("AgentRotateToLocal('child', {x = 1.5, y = -2, z = 0.25})"), glm::conjugate(world) * p, 1e-5f));
    EXPECT_TRUE(Near(Vec("AgentWorldToLocal('child', AgentLocalToWorld('child', {x = 1.5, y = -2, z = 0.25}))"), p,
                     1e-5f));
    EXPECT_TRUE(Near(Vec("AgentWorldToLocal('child', {x = 1.5, y = -2, z = 0.25})"),
                     glm::conjugate(world) * (p - origin), 1e-5f));
    ASSERT_EQ(Run("a = AgentLocalToWorld('nobody', {x = 1, y = 2, z = 3}) b = AgentGetWorldRot('nobody') "
                  "c = AgentGetPos('nobody') AgentSetPos('nobody', {x = 1, y = 1, z = 1})"),
              "");
    EXPECT_EQ(Global("a"), "nil");
    EXPECT_EQ(Global("b"), "nil");
    EXPECT_EQ(Global("c"), "nil");
}

} // namespace
