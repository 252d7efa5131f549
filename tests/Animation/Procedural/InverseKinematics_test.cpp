// Inverse-kinematics components played by chores on the test scene's skinned agent ("hero":
// root > spine > arm): settings from the chore resource's property set, the values each chain
// makes, goals from a target animation and from a node, the steps around the solve, detaching
// when the controller stops, the skeleton instance's frame with a solve, double attachment, copies
// and the descriptions' lengths and stored form.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Procedural/IKSkeleton.h"
#include "Animation/Procedural/InverseKinematics.h"
#include "Core/Reflection/MetaStream.h"
#include "tests/Animation/Chores/ChorePlayTestSupport.h"

namespace {

using namespace chore_play_test;

// The axis can have any length except zero, since the sine is divided by that length. The result
// is a unit quaternion with w last.
Quaternion InverseKinematicsAxisAngle(Vector3 axis, float angle) {
    const float len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const float s = std::sin(angle * 0.5f) / len;
    return Quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f));
}
// glm's constructor takes w first, unlike the engine's Quaternion, so the components have to be
// reordered here.
glm::quat InverseKinematicsG(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }
glm::vec3 InverseKinematicsG(const Vector3 &v) { return glm::vec3(v.x, v.y, v.z); }

// Values for the resource's property set. A negative chain length or a null name leaves its key
// out altogether, which lets a test tell a missing key from a key with a default-looking value.
// The target node and the rotation flag are always written.
struct Settings {
    const char *target = "arm";
    int chainLength = -1; // -1: no "Chain Length" key
    const char *attachAgent = nullptr;
    const char *attachNode = nullptr;
    bool matchRotation = false;
};

// Adds to the chore fixture what a component needs to run: a chore that plays it on the hero,
// access to its values and a full posed frame. Components are allocated by the tests but handed to
// the cache, so tests must not delete them.
class InverseKinematicsTest : public ChorePlayFixture {
protected:
    // A chore "NAME.chore" of one resource playing the component on the hero, with the settings
    // in the resource's property set. The cache owns the component and the chore.
    template <class C> Chore *ComponentChore(const char *name, C *component, const Settings &s) {
        // The object's name and the chore's name both come from the given name, so each call
        // within a test needs a different one.
        const std::string object = std::string(name) + ".ik";
        Ptr<HandleObjectInfo> record = mpCache->AddCachedObject<C>(String(object.c_str()), component);
        ChoreResource *r = Resource("", 2.0f, 50);
        // The resource carries both the object's name and a handle to its record. The settings
        // travel in the resource's own property set, and the component picks them up when the
        // chore starts.
        r->mResName = object.c_str();
        r->mhObject = HandleBase(record.get());
        PropertySet &props = r->mResourceProperties;
        props.SetKeyValue<Symbol>(Symbol("Target Node"), Symbol(s.target));
        if (s.chainLength >= 0)
            props.SetKeyValue<int>(Symbol("Chain Length"), s.chainLength);
        if (s.attachAgent != nullptr)
            props.SetKeyValue<Symbol>(Symbol("Attach Agent"), Symbol(s.attachAgent));
        if (s.attachNode != nullptr)
            props.SetKeyValue<Symbol>(Symbol("Attach Node"), Symbol(s.attachNode));
        props.SetKeyValue<bool>(Symbol("Match Rotation"), s.matchRotation);
        return FileChore((std::string(name) + ".chore").c_str(), 2.0f, {r}, {Role("hero", {0})});
    }
    SkeletonInstance *Hero() { return SkeletonInstance::Find(mpHero); }
    static std::vector<Symbol> ValueNames(InverseKinematicsBase &c) {
        std::vector<Symbol> out;
        // Keeps the order of the values, which the tests compare too: the target bone comes first
        // and its ancestors follow.
        for (const Ptr<AnimationValueInterfaceBase> &v : c.GetAnimation().mValues)
            out.push_back(v->mName);
        return out;
    }
    // Returns the whole computed value and not just the transform, because the tests also read its
    // contributions and blend factor.
    static ComputedValue<Transform> Evaluate(AnimationValueInterfaceBase *v) {
        ComputedValue<Transform> out;
        v->ComputeValue(&out, 0.0f, 1.0f);
        return out;
    }
    // The next frame on the engine's clock and the chore steps, then the hero's pose.
    void PoseFrame() {
        // The clock has to move before the pose is updated: a second Update within the same frame
        // does not solve again.
        NextFrame(125);
        Frame();
        Hero()->Update();
    }
};

TEST_F(InverseKinematicsTest, TheChainLengthDecidesTheValuesAndTheChainIsAlwaysAskedFor) {
    struct Case {
        int length;
        std::vector<const char *> values;
    } cases[] = {
        {-1, {}}, // no key anywhere: 0
        {0, {}},
        {1, {"arm"}},
        {2, {"arm", "spine"}},
        {9, {"arm", "spine", "root"}}, // longer than the bones above: up to the top
    };
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.length);
        auto *ik = new InverseKinematicsAttach();
        Settings s;
        s.chainLength = k.length;
        s.attachAgent = "sidekick";
        s.attachNode = "default";
        // The counter gives each case its own object and chore names, len0 to len4, as all of them
        // go into the same cache.
        Chore *chore = ComponentChore(("len" + std::to_string(n++)).c_str(), ik, s);
        Ptr<PlaybackController> c;
        Start(chore, c);
        ASSERT_TRUE(ik->IsAttached());
        // The missing key, shown as -1 in the table, must end up as 0, the same as an explicit
        // zero.
        EXPECT_EQ(ik->mChainLength, k.length < 0 ? 0 : k.length);
        EXPECT_EQ(ik->mTargetBone, Symbol("arm"));
        EXPECT_EQ(ik->mAttachAgent, Symbol("sidekick"));
        std::vector<Symbol> expected;
        for (const char *v : k.values)
            expected.push_back(Symbol(v));
        EXPECT_EQ(ValueNames(*ik), expected);
        for (const Ptr<AnimationValueInterfaceBase> &v : ik->GetAnimation().mValues)
            EXPECT_EQ(v->mFlags, (3u << 24) | 0x200u);
        // Even with length 0 and no values there is still a chain with the target bone as its end.
        auto *chain = static_cast<IKChain_Solver *>(ik->GetChain());
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(chain->mChainLength, k.length < 0 ? 0 : k.length);
        EXPECT_EQ(chain->mEndBoneName, Symbol("arm"));
        // The chain's bones are marked for the second pass.
        EXPECT_EQ((Hero()->FindNode(Symbol("arm"))->mNodeFlags & SklNodeData::eInIKChain) != 0, k.values.size() >= 1);
        // The flag covers exactly the bones that have values. A length of 1 marks the arm and
        // leaves the spine alone, while 2 marks both.
        EXPECT_EQ((Hero()->FindNode(Symbol("spine"))->mNodeFlags & SklNodeData::eInIKChain) != 0, k.values.size() >= 2);
        // Stopping the controller undoes the attach: the component is detached, the skeleton
        // instance gives up its IK skeleton and the bone flags are cleared. The next case depends
        // on this, since it starts on the same hero.
        c->DoPlaybackEnd();
        EXPECT_FALSE(ik->IsAttached());
        EXPECT_EQ(Hero()->FindIKSkeleton(), nullptr);
        EXPECT_EQ(Hero()->FindNode(Symbol("arm"))->mNodeFlags & SklNodeData::eInIKChain, 0);
    }
}

TEST_F(InverseKinematicsTest, DefaultAgentAndNodeAimAtTheAgentsOwnNode) {
    auto *ik = new InverseKinematicsAttach();
    Settings s;
    s.chainLength = 2;
    s.attachAgent = "default";
    s.attachNode = "default";
    Chore *chore = ComponentChore("own", ik, s);
    Ptr<PlaybackController> c;
    Start(chore, c);
    ASSERT_TRUE(ik->IsAttached());
    // Here "default" as the agent resolves to the agent that plays the chore, and "default" as the
    // node resolves to that agent's own node.
    EXPECT_EQ(ik->GetAttachNode(), mpHero->mpNode.get());
    // Turn and move the root node off the agent's node so that the goal is not the identity.
    Node *root = Hero()->GetRootNode();
    root->mLocal.mTrans = Vector3(0.3f, -1.0f, 0.2f);
    root->mLocal.mRot = InverseKinematicsAxisAngle(Vector3(0, 1, 0), 0.6f);
    // The local transform is written directly, so the cached global one must be invalidated or the
    // goal would be computed from the old root position.
    root->InvalidateGlobalTransform();
    ik->UpdateGoal();
    const Transform goal = static_cast<IKChain_Solver *>(ik->GetChain())->mGoal;
    const glm::quat r = InverseKinematicsG(root->GetGlobalTransform().mRot);
    // The goal is expressed in the root node's frame: subtract the root's position, then turn by
    // the inverse of its rotation. For a unit quaternion the conjugate is that inverse.
    const glm::vec3 expectedT = glm::conjugate(r) * (InverseKinematicsG(mpHero->mpNode->GetGlobalTransform().mTrans) -
                                                     InverseKinematicsG(root->GetGlobalTransform().mTrans));
    const glm::quat expectedR = glm::conjugate(r) * InverseKinematicsG(mpHero->mpNode->GetGlobalTransform().mRot);
    EXPECT_NEAR(goal.mTrans.x, expectedT.x, 1e-5f);
    EXPECT_NEAR(goal.mTrans.y, expectedT.y, 1e-5f);
    EXPECT_NEAR(goal.mTrans.z, expectedT.z, 1e-5f);
    EXPECT_NEAR(goal.mRot.y, expectedR.y, 1e-5f);
    EXPECT_NEAR(goal.mRot.w, expectedR.w, 1e-5f);
    // A missing agent keeps the previous goal.
    ik->mAttachAgent = Symbol("nobody");
    EXPECT_EQ(ik->GetAttachNode(), nullptr);
    // Writes a recognisable goal first. If UpdateGoal touched it despite the missing agent, the 8
    // would be gone.
    static_cast<IKChain_Solver *>(ik->GetChain())->mGoal.mTrans = Vector3(7, 8, 9);
    ik->UpdateGoal();
    EXPECT_EQ(static_cast<IKChain_Solver *>(ik->GetChain())->mGoal.mTrans.y, 8.0f);
    c->DoPlaybackEnd();
}

TEST_F(InverseKinematicsTest, WeightsAroundTheSolve) {
    auto *ik = new InverseKinematicsAttach();
    Settings s;
    s.chainLength = 2;
    s.attachAgent = "sidekick";
    s.attachNode = "default";
    Chore *chore = ComponentChore("weights", ik, s);
    Ptr<PlaybackController> c;
    Start(chore, c);
    // Asserted because the next line takes element 0. Two values are expected, one for each bone
    // of a chain of length 2.
    ASSERT_EQ(ik->GetAnimation().mValues.GetSize(), 2);
    AnimationValueInterfaceBase *arm = ik->GetAnimation().mValues[0].get();
    // Before the solve: weight 0, blend factor 1, and computing it marks the instance dirty.
    Hero()->mbIKDirty = false;
    ComputedValue<Transform> before = Evaluate(arm);
    EXPECT_EQ(before.mContribution, 0.0f);
    EXPECT_EQ(before.mRotationContribution, 0.0f);
    EXPECT_EQ(before.mBlendFactor, 1.0f);
    EXPECT_TRUE(Hero()->mbIKDirty);
    // The steps around a solve, run by hand in the order they need: prepare the chains, solve the
    // shared skeleton, then let the component take over the result. After the last one the values
    // count fully and their blend factor falls to 0.
    ik->PreSolve();
    Hero()->GetIKSkeleton()->Solve(Hero());
    ik->PostSolve();
    // Cleared again, to show the opposite case: a value that already holds a solved result must
    // not ask for another solve.
    Hero()->mbIKDirty = false;
    ComputedValue<Transform> solved = Evaluate(arm);
    EXPECT_EQ(solved.mContribution, 1.0f);
    EXPECT_EQ(solved.mRotationContribution, 1.0f);
    EXPECT_EQ(solved.mBlendFactor, 0.0f);
    EXPECT_FALSE(Hero()->mbIKDirty);
    // The value holds the solved transform normalised by the bone's length (no homogenize
    // rotation for this skeleton: its animation scales are 1).
    Transform bone;
    ASSERT_TRUE(Hero()->GetIKSkeleton()->GetBoneTransform(Symbol("arm"), bone));
    // Values store translations in units of the bone's length. For an arm offset of (0.5, 0.5, 0)
    // the length is 0.7071, so each of the first two components is stored as 0.5 / 0.7071 =
    // 0.7071.
    const float length = Hero()->FindNode(Symbol("arm"))->mBoneLength;
    ASSERT_NEAR(length, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(solved.mValue.mTrans.x, bone.mTrans.x / length, 1e-6f);
    EXPECT_NEAR(solved.mValue.mTrans.y, bone.mTrans.y / length, 1e-6f);
    EXPECT_EQ(solved.mValue.mRot.w, bone.mRot.w);
    // Puts the values back to their state before the solve, so that the next evaluation marks the
    // instance dirty again.
    ik->ResetWeights();
    ComputedValue<Transform> after = Evaluate(arm);
    EXPECT_EQ(after.mContribution, 0.0f);
    EXPECT_EQ(after.mBlendFactor, 1.0f);
    // The end of the controller's playback detaches it: no goals any more, weight 0.
    c->DoPlaybackEnd();
    EXPECT_FALSE(ik->IsAttached());
    // This evaluates through a raw pointer after the component has detached, so the value object
    // must outlive the detach.
    EXPECT_EQ(Evaluate(arm).mContribution, 0.0f);
}

TEST_F(InverseKinematicsTest, AClockRunningBackwardsAsksTheChainForAReset) {
    auto *ik = new InverseKinematicsAttach();
    Settings s;
    s.chainLength = 1;
    s.attachAgent = "sidekick";
    s.attachNode = "default";
    Chore *chore = ComponentChore("loop", ik, s);
    Ptr<PlaybackController> c;
    Start(chore, c);
    // The component follows the controller of its own resource, and the test moves that one's time
    // directly, without playing the chore.
    PlaybackController *resource = ik->GetController();
    ASSERT_NE(resource, nullptr);
    auto *chain = static_cast<IKChain_Solver *>(ik->GetChain());
    EXPECT_EQ(ik->GetLastControllerTime(), 0.0f);
    resource->SetCurrentTime(0.0f);
    // Equal times are not a step backwards. The first PreSolve of a playback sees 0 after 0 and
    // must not reset the chain.
    ik->PreSolve(); // 0 after 0: no reset
    EXPECT_FALSE(chain->mbResetPending);
    resource->SetCurrentTime(1.5f);
    ik->PreSolve();
    EXPECT_FALSE(chain->mbResetPending);
    EXPECT_EQ(ik->GetLastControllerTime(), 1.5f);
    // 0.25 is less than the 1.5 remembered by the previous PreSolve, so the clock has jumped back.
    // The flag can be read afterwards because no solve runs in this test.
    resource->SetCurrentTime(0.25f); // looped
    ik->PreSolve();
    EXPECT_TRUE(chain->mbResetPending);
    c->DoPlaybackEnd();
}

TEST_F(InverseKinematicsTest, TheGoalFollowsTheTargetAnimationAndARestWhereItHasNoValue) {
    // The target animation animates only the arm (homogenized: its translation is relative to
    // the bone's length); root and spine contribute their rest transforms.
    const Quaternion armRot = InverseKinematicsAxisAngle(Vector3(0, 0, 1), 0.5f);
    // This value is authored in units of the arm's length, so its translation must be multiplied
    // by that length before it can be used as a position.
    auto *armValue = Constant<Transform>("arm", Transform{armRot, Vector3(0.2f, 0.9f, 0.1f)}, kBoneKind | 0x200u);
    FileAnimation("target.anm", 2.5f, {armValue});
    auto *ik = new InverseKinematics();
    ik->mhTargetAnimation.SetByName(String("target.anm"));
    // The component reports the length of its target animation, and it does so before any chore
    // has started.
    ASSERT_EQ(ik->GetLength(), 2.5f);
    Settings s;
    s.chainLength = 2;
    Chore *chore = ComponentChore("follow", ik, s);
    Ptr<PlaybackController> c;
    Start(chore, c);
    ASSERT_TRUE(ik->IsAttached());
    // The list reaches up to the root although the chain length is 2, because the goal is built by
    // composing transforms from the top down. The animated values stop at the chain length, so the
    // root has none.
    ASSERT_EQ(ik->GetChainBones().size(), 3u); // arm, spine, root
    EXPECT_EQ(ik->GetChainBones()[0].mpValue, armValue);
    // A null value marks a bone that the target animation does not move. Its rest transform is
    // used in that place.
    EXPECT_EQ(ik->GetChainBones()[1].mpValue, nullptr);
    EXPECT_EQ(ValueNames(*ik), (std::vector<Symbol>{Symbol("arm"), Symbol("spine")}));
    ik->UpdateGoal();
    const Transform goal = static_cast<IKChain_Solver *>(ik->GetChain())->mGoal;
    // root (rest identity at 0) > spine (rest (0, 1, 0)) > arm (the value, its translation times
    // the bone length sqrt(0.5)).
    const float length = std::sqrt(0.5f);
    // Worked out, (0.2, 0.9, 0.1) * 0.7071 is (0.1414, 0.6364, 0.0707), and adding the spine's
    // offset gives (0.1414, 1.6364, 0.0707). The rotations above the arm are identities, so the
    // goal's rotation is the arm's own.
    const glm::vec3 expected = glm::vec3(0, 1, 0) + glm::vec3(0.2f, 0.9f, 0.1f) * length;
    EXPECT_NEAR(goal.mTrans.x, expected.x, 1e-5f);
    EXPECT_NEAR(goal.mTrans.y, expected.y, 1e-5f);
    EXPECT_NEAR(goal.mTrans.z, expected.z, 1e-5f);
    EXPECT_NEAR(goal.mRot.z, armRot.z, 1e-6f);
    EXPECT_NEAR(goal.mRot.w, armRot.w, 1e-6f);
    c->DoPlaybackEnd();
    EXPECT_TRUE(ik->GetChainBones().empty());
}

TEST_F(InverseKinematicsTest, AFrameSolvesOnceAndTheArmReachesTheSidekick) {
    auto *ik = new InverseKinematicsAttach();
    Settings s;
    s.chainLength = 2;
    s.attachAgent = "sidekick";
    s.attachNode = "default";
    Chore *chore = ComponentChore("reach", ik, s);
    // The spine turns the arm's joint over a sphere of radius |(0.5, 0.5, 0)| around the spine's
    // joint at (0, 1, 0): the sidekick stands on it, off the rest pose.
    Node *root = Hero()->GetRootNode();
    // Scaling to sqrt(0.5) puts the target exactly at the arm's distance from the spine, so it can
    // be reached. The result is about (0.570, 0.363, 0.207), some 0.26 away from the rest offset
    // (0.5, 0.5, 0).
    const glm::vec3 toward = glm::normalize(glm::vec3(0.55f, 0.35f, 0.2f)) * std::sqrt(0.5f);
    const Vector3 target = root->GetGlobalTransform().mTrans + Vector3(toward.x, 1.0f + toward.y, toward.z);
    mpSidekick->mpNode->mLocal.mTrans = target;
    mpSidekick->mpNode->InvalidateGlobalTransform();
    // Taken before the chore starts, as the distance to compare with at the end. Without it a
    // target that already matched the pose would pass unnoticed.
    const Vector3 armBefore = Hero()->FindNode(Symbol("arm"))->mNode->GetGlobalTransform().mTrans;
    Ptr<PlaybackController> c;
    Start(chore, c);
    c->Play();
    // Each frame's solve goes on from the last one's joint angles.
    for (int k = 0; k < 12; ++k)
        PoseFrame();
    auto *ikSkeleton = static_cast<IKSkeleton_Solver *>(Hero()->FindIKSkeleton());
    ASSERT_NE(ikSkeleton, nullptr);
    // Twelve frames allow twelve solves at most, and more would mean that a frame solved twice.
    EXPECT_LE(ikSkeleton->GetSolveCount(), 12);
    EXPECT_GE(ikSkeleton->GetSolveCount(), 1);
    const int before = ikSkeleton->GetSolveCount();
    Hero()->Update(); // the same frame: nothing more
    EXPECT_EQ(ikSkeleton->GetSolveCount(), before);
    const Vector3 arm = Hero()->FindNode(Symbol("arm"))->mNode->GetGlobalTransform().mTrans;
    const Vector3 d = arm - target, d0 = armBefore - target;
    EXPECT_LT(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 0.01f);
    EXPECT_GT(std::sqrt(d0.x * d0.x + d0.y * d0.y + d0.z * d0.z), 0.1f);
    // After the frame the values are back at weight 0 and the instance is clean.
    EXPECT_FALSE(Hero()->mbIKDirty);
    // The weights must be back at 0 when the frame ends, otherwise the next frame would use the
    // old result and not ask for a new solve.
    for (const Ptr<AnimationValueInterfaceBase> &v : ik->GetAnimation().mValues)
        EXPECT_EQ(static_cast<IKAnimatedValue *>(v.get())->mWeight, 0.0f);
    c->DoPlaybackEnd();
}

TEST_F(InverseKinematicsTest, ASecondAttachWhileAttachedIsRefused) {
    auto *ik = new InverseKinematicsAttach();
    Settings s;
    s.chainLength = 1;
    s.attachAgent = "sidekick";
    s.attachNode = "default";
    Chore *chore = ComponentChore("twice", ik, s);
    Ptr<PlaybackController> a, b;
    Start(chore, a);
    ASSERT_TRUE(ik->IsAttached());
    PlaybackController *first = ik->GetController();
    // Empties the log so that the message looked for below can come only from the second start.
    mLog.Clear();
    // Both controllers play the same chore, and so the same component object. The component can
    // follow one controller at a time, so it must keep the first and must not be listed twice on
    // the skeleton instance.
    Start(chore, b);
    EXPECT_TRUE(Logged("already attached"));
    EXPECT_EQ(ik->GetController(), first);
    EXPECT_EQ(Hero()->GetIKComponents().GetCount(), 1);
    // Once the first stops, the chore can attach it again.
    a->DoPlaybackEnd();
    EXPECT_FALSE(ik->IsAttached());
    Ptr<PlaybackController> again;
    Start(chore, again);
    EXPECT_TRUE(ik->IsAttached());
    again->DoPlaybackEnd();
    // This controller's attach was refused, yet it is still a started playback and has to be ended
    // like the others.
    b->DoPlaybackEnd();
}

TEST_F(InverseKinematicsTest, FiftyComponentsOnOneSkeletonSolveOnceAFrame) {
    std::vector<ChoreResource *> resources;
    std::vector<InverseKinematicsAttach *> components;
    std::vector<int> indices;
    // ComponentChore makes one resource per chore, so this test builds its resources by hand in
    // order to put fifty into one.
    for (int i = 0; i < 50; ++i) {
        auto *ik = new InverseKinematicsAttach();
        components.push_back(ik);
        const std::string object = "many" + std::to_string(i) + ".ik";
        Ptr<HandleObjectInfo> record = mpCache->AddCachedObject<InverseKinematicsAttach>(String(object.c_str()), ik);
        ChoreResource *r = Resource("", 2.0f, 50);
        r->mResName = object.c_str();
        r->mhObject = HandleBase(record.get());
        r->mResourceProperties.SetKeyValue<Symbol>(Symbol("Target Node"), Symbol(i % 2 == 0 ? "arm" : "spine"));
        // Lengths run through 1, 2 and 3 while the target alternates, so the chains overlap in
        // many ways. Component 4 gets the arm with length 2, and component 5 the spine with length
        // 3, which is longer than the two bones it has.
        r->mResourceProperties.SetKeyValue<int>(Symbol("Chain Length"), 1 + i % 3);
        r->mResourceProperties.SetKeyValue<Symbol>(Symbol("Attach Agent"), Symbol("sidekick"));
        r->mResourceProperties.SetKeyValue<Symbol>(Symbol("Attach Node"), Symbol("default"));
        resources.push_back(r);
        indices.push_back(i);
    }
    auto *chore = new Chore();
    chore->mName = "many.chore";
    chore->mLength = 2.0f;
    for (ChoreResource *r : resources)
        chore->AddResource(r);
    auto *role = new ChoreAgent();
    role->mAgentName = "hero";
    // The role refers to resources by index, so the indices must follow the order in which the
    // resources were added to the chore.
    for (int i : indices)
        role->mResources.Add(i);
    chore->AddAgent(role);
    Repoint(mpCache->AddCachedObject<Chore>(String("many.chore"), chore).get());
    Ptr<PlaybackController> c;
    Start(chore, c);
    EXPECT_EQ(Hero()->GetIKComponents().GetCount(), 50);
    auto *ik = static_cast<IKSkeleton_Solver *>(Hero()->FindIKSkeleton());
    ASSERT_NE(ik, nullptr);
    EXPECT_EQ(ik->GetChains().GetCount(), 50);
    c->Play();
    for (int k = 0; k < 3; ++k)
        PoseFrame();
    EXPECT_GE(ik->GetSolveCount(), 1);
    // Three frames allow three solves in total. One solve per component would give 150.
    EXPECT_LE(ik->GetSolveCount(), 3);
    for (int j = 0; j < Hero()->GetNodeCount(); ++j) {
        const Transform &local = Hero()->GetNode(j)->mNode->mLocal;
        // Many chains pull on the same three bones, and a NaN or infinity from one solve would
        // stay in the pose, so each node is checked for finite numbers.
        EXPECT_TRUE(std::isfinite(local.mRot.x) && std::isfinite(local.mRot.w) && std::isfinite(local.mTrans.y));
    }
    c->DoPlaybackEnd();
    EXPECT_EQ(Hero()->GetIKComponents().GetCount(), 0);
    EXPECT_EQ(Hero()->FindIKSkeleton(), nullptr);
    for (InverseKinematicsAttach *component : components)
        EXPECT_FALSE(component->IsAttached());
}

TEST_F(InverseKinematicsTest, AJointHoldingNonHomogenizedDataRefusesTheChainsValues) {
    // A plain (non-homogenized) animation poses the arm first.
    FileAnimation("plain.anm", 2.0f,
                  {BoneTrack("arm", Quaternion(0, 0, 0, 1), InverseKinematicsAxisAngle(Vector3(0, 0, 1), 0.5f), 2.0f)});
    Chore *plain = FileChore("plain.chore", 2.0f, {Resource("plain.anm")}, {Role("hero", {0})});
    Ptr<PlaybackController> first;
    Start(plain, first);
    first->Play();
    Frame();
    // The test depends on this state: the arm must already hold non-homogenized data before the
    // component starts, or there would be no conflict to refuse.
    ASSERT_NE(Hero()->FindNode(Symbol("arm"))->mNodeFlags & SklNodeData::eNonHomogenized, 0);
    auto *ik = new InverseKinematicsAttach();
    Settings s;
    s.chainLength = 1;
    s.attachAgent = "sidekick";
    s.attachNode = "default";
    Chore *chore = ComponentChore("mixed", ik, s);
    mLog.Clear();
    Ptr<PlaybackController> c;
    Start(chore, c);
    c->Play();
    PoseFrame();
    // The text is matched as it is logged, including its spelling, so changing the message means
    // changing this line too.
    EXPECT_TRUE(Logged("Can't mix homogenized and non-homogonized animation data!"));
    // The arm keeps its kind; nothing breaks.
    EXPECT_EQ(Hero()->FindNode(Symbol("arm"))->mNodeFlags & SklNodeData::eHomogenized, 0);
    c->DoPlaybackEnd();
    first->DoPlaybackEnd();
}

TEST_F(InverseKinematicsTest, CopiesStartUnlinkedAndDetached) {
    FileAnimation("copied.anm", 3.0f, {});
    auto *ik = new InverseKinematics();
    ik->mhTargetAnimation.SetByName(String("copied.anm"));
    Settings s;
    s.chainLength = 2;
    s.matchRotation = true;
    Chore *chore = ComponentChore("copy", ik, s);
    Ptr<PlaybackController> c;
    Start(chore, c);
    ASSERT_TRUE(ik->IsAttached());
    HandleObjectInfo *record = ik->mhTargetAnimation.GetHandleObjectInfo();
    // Counted while the original already holds its lock, so the copy should add exactly one and
    // its destruction should take that one away.
    const int32_t locks = record->mLockCount;
    MetaClassDescription *desc = GetMetaClassDescription<InverseKinematics>();
    // The description constructs the copy in place, so the storage needs the type's size and
    // alignment. No destructor runs by itself, and without the Destroy call below the copy's lock
    // would never be released.
    alignas(InverseKinematics) unsigned char storage[sizeof(InverseKinematics)];
    desc->mpVTable->CopyConstruct(storage, ik);
    auto *copy = reinterpret_cast<InverseKinematics *>(storage);
    EXPECT_FALSE(copy->IsAttached());
    EXPECT_EQ(copy->GetController(), nullptr);
    EXPECT_EQ(copy->GetChain(), nullptr);
    EXPECT_EQ(copy->GetAnimation().mValues.GetSize(), 0);
    using Links = ListNode<InverseKinematicsBase, 0>;
    // The original is linked into the skeleton instance's list at this point. A copy that took
    // over its links would point into a list that does not contain it, and destroying it could
    // damage that list.
    EXPECT_EQ(static_cast<Links *>(copy)->mpNext, nullptr);
    EXPECT_EQ(static_cast<Links *>(copy)->mpPrev, nullptr);
    // Settings are copied although the playback state is not: the length and the rotation flag
    // came from the original's property set when it attached.
    EXPECT_EQ(copy->mChainLength, 2);
    EXPECT_TRUE(copy->mbMatchRotation);
    EXPECT_EQ(record->mLockCount, locks + 1);
    desc->mpVTable->Destroy(copy);
    EXPECT_EQ(record->mLockCount, locks);
    EXPECT_EQ(Hero()->GetIKComponents().GetCount(), 1);
    c->DoPlaybackEnd();
}

TEST_F(InverseKinematicsTest, LengthsAndDescriptions) {
    float length = 0.0f;
    InverseKinematicsAttach attach;
    EXPECT_EQ(PerformMetaOperation(&attach, GetMetaClassDescription<InverseKinematicsAttach>(), nullptr,
                                   eMetaOpGetLength, &length),
              eMetaOpSucceed);
    EXPECT_EQ(length, 1.0f);
    InverseKinematics plain;
    EXPECT_EQ(PerformMetaOperation(&plain, GetMetaClassDescription<InverseKinematics>(), nullptr, eMetaOpGetLength,
                                   &length),
              eMetaOpSucceed);
    // Without a target animation the length falls back to 1, the same as for the attach kind. Once
    // the handle names an animation, the same operation returns 2.5.
    EXPECT_EQ(length, 1.0f);
    FileAnimation("long.anm", 2.5f, {});
    plain.mhTargetAnimation.SetByName(String("long.anm"));
    PerformMetaOperation(&plain, GetMetaClassDescription<InverseKinematics>(), nullptr, eMetaOpGetLength, &length);
    EXPECT_EQ(length, 2.5f);
    // The base makes no objects; both kinds answer their own description through it.
    MetaClassDescription *base = GetMetaClassDescription<InverseKinematicsBase>();
    EXPECT_EQ(base->New(), nullptr);
    EXPECT_NE(base->mFlags & eMetaClassNotSerialized, 0u);
    // The pointer starts out as the base part of the object. The cast replaces both the pointer
    // and the description, and the pointer is compared as well because a base part need not share
    // the address of the whole object.
    void *object = static_cast<InverseKinematicsBase *>(&attach);
    MetaClassDescription *found = base;
    base->mpVTable->CastToConcreteObject(&object, &found);
    EXPECT_EQ(found, GetMetaClassDescription<InverseKinematicsAttach>());
    EXPECT_EQ(object, static_cast<void *>(&attach));
    EXPECT_NE(GetMetaClassDescription<InverseKinematics>()->GetOperation(eMetaOpAddToChoreInstance), nullptr);
    EXPECT_NE(GetMetaClassDescription<InverseKinematicsAttach>()->GetOperation(eMetaOpAddToChoreInstance), nullptr);
}

TEST_F(InverseKinematicsTest, HandleLockConversionsCountTheirLocks) {
    FileAnimation("locked.anm", 1.0f, {});
    FileChore("other.chore", 1.0f, {}, {});
    Handle<Animation> anim(String("locked.anm"));
    Handle<Chore> chore(String("other.chore"));
    HandleObjectInfo *record = anim.GetHandleObjectInfo();
    ASSERT_NE(record, nullptr);
    ASSERT_NE(chore.GetHandleObjectInfo(), nullptr);
    // Both counts are read after the handles exist, so whatever the handles themselves do to the
    // counts is already included and the later differences belong to the lock alone.
    const int32_t locks = record->mLockCount;
    const int32_t choreLocks = chore.GetHandleObjectInfo()->mLockCount;
    MetaClassDescription *lockDesc = GetMetaClassDescription<HandleLock<Animation>>();
    {
        // The lock lives in its own block so that its destructor runs before the last check, which
        // expects the count to be back where it began.
        HandleLock<Animation> lock;
        MetaOpConvertFromData fromAnim{&anim, GetMetaClassDescription<Handle<Animation>>()};
        EXPECT_EQ(PerformMetaOperation(&lock, lockDesc, nullptr, eMetaOpConvertFrom, &fromAnim), eMetaOpSucceed);
        EXPECT_EQ(lock.GetHandleObjectInfo(), record);
        EXPECT_EQ(record->mLockCount, locks + 1);
        // Another resource type's handle is refused and the lock stays where it was.
        MetaOpConvertFromData fromChore{&chore, GetMetaClassDescription<Handle<Chore>>()};
        // A refused conversion must change nothing: the lock keeps its record, that record's count
        // stays the same, and the chore gains no lock.
        EXPECT_EQ(PerformMetaOperation(&lock, lockDesc, nullptr, eMetaOpConvertFrom, &fromChore), eMetaOpFail);
        EXPECT_EQ(lock.GetHandleObjectInfo(), record);
        EXPECT_EQ(record->mLockCount, locks + 1);
        EXPECT_EQ(chore.GetHandleObjectInfo()->mLockCount, choreLocks);
        // From a name: the same record, still one lock.
        const String name("locked.anm");
        MetaOpConvertFromData fromName{&name, GetMetaClassDescription<String>()};
        // The name leads to the record the lock already holds. Converting to the same record must
        // not count it twice, so the total stays at one more than the start.
        EXPECT_EQ(PerformMetaOperation(&lock, lockDesc, nullptr, eMetaOpConvertFrom, &fromName), eMetaOpSucceed);
        EXPECT_EQ(record->mLockCount, locks + 1);
    }
    EXPECT_EQ(record->mLockCount, locks);
}

} // namespace
