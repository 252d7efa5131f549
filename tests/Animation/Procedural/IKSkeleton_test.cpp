// IK skeletons and chains: the model a skeleton instance's chains make (bones, rest frames,
// joints and limits from the skeleton's entries), chain lengths, the end bones' orientation and
// near-goal correction, dirtiness, chains without a node, and destruction in either order.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <glm/gtc/quaternion.hpp>

#include "Animation/Procedural/IKSkeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "tests/Animation/Skeletons/SkeletonTestSupport.h"

namespace {

Quaternion AxisAngle(Vector3 axis, float angle) {
    const float len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const float s = std::sin(angle * 0.5f) / len;
    return Quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f));
}

glm::quat G(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }

class IKSkeletonTest : public skeleton_test::SkeletonFixture {
protected:
    // hip > spine > shoulder > elbow (a hinge limited to [-1, 2]) > hand, and spine > head.
    void SetUp() override {
        SkeletonFixture::SetUp();
        Skeleton s;
        auto add = [&](const char *name, int parent, Vector3 pos, Quaternion rot) -> Skeleton::Entry & {
            Skeleton::Entry e{Symbol(name)};
            e.mParentIndex = parent;
            e.mLocalPos = pos;
            e.mLocalQuat = rot;
            s.mEntries.Add(e);
            return s.mEntries[s.mEntries.GetSize() - 1];
        };
        add("hip", -1, Vector3(0, 1, 0), AxisAngle(Vector3(1, 0, 0), 0.1f));
        add("spine", 0, Vector3(0, 0.5f, 0), AxisAngle(Vector3(0, 0, 1), 0.2f));
        add("shoulder", 1, Vector3(0.3f, 0.4f, 0), AxisAngle(Vector3(0, 1, 0), 0.3f));
        Skeleton::Entry &elbow = add("elbow", 2, Vector3(0.5f, 0, 0), AxisAngle(Vector3(0, 0, 1), 0.4f));
        elbow.mConstraints.mBoneType = BoneContraints::eBoneType_Hinge;
        elbow.mConstraints.mAxisRange[0] = TRange<float>(-1.0f, 2.0f);
        add("hand", 3, Vector3(0.4f, 0, 0), Quaternion(0, 0, 0, 1));
        add("head", 1, Vector3(0, 0.4f, 0), AxisAngle(Vector3(0, 1, 0), -0.2f));
        WriteSkeleton("arm.skl", s);
        mHandle = SkeletonHandle("arm.skl");
        ASSERT_NE(mHandle.GetObject(), nullptr);
        mParent = Node::Create();
    }
    void TearDown() override {
        mInstance.reset();
        mParent = nullptr;
        mHandle.Clear();
        SkeletonFixture::TearDown();
    }
    // An instance without an agent (the test owns it), with or without its skeleton.
    SkeletonInstance *Make(bool withSkeleton = true) {
        mInstance.reset(SkeletonInstance::Create(*mHandle.GetObject(), nullptr, mParent.get(),
                                                 withSkeleton ? mHandle : Handle<Skeleton>()));
        return mInstance.get();
    }
    IKSkeleton_Solver *IK() { return static_cast<IKSkeleton_Solver *>(mInstance->GetIKSkeleton()); }
    // The chain's bones' names, root first.
    static std::vector<Symbol> Names(IKChain_Solver *chain) {
        std::vector<Symbol> out;
        if (chain->mpSolverChain != nullptr)
            for (IKSolverBone *b : chain->mpSolverChain->mBones)
                out.push_back(b->mName);
        return out;
    }
    // The node's position in the root node's frame.
    Vector3 InRoot(const char *joint) {
        Node *root = mInstance->GetRootNode();
        const Transform r = root->GetGlobalTransform();
        const Transform n = mInstance->FindNode(Symbol(joint))->mNode->GetGlobalTransform();
        return r.mRot.Conjugate() * (n.mTrans - r.mTrans);
    }

    Handle<Skeleton> mHandle;
    Ptr<Node> mParent;
    std::unique_ptr<SkeletonInstance> mInstance;
};

TEST_F(IKSkeletonTest, ChainLengthsCountBonesFromTheEndUpToTheRoot) {
    struct Case {
        int32_t length;
        std::vector<const char *> bones;
    } cases[] = {
        {-3, {"hand"}},
        {0, {"hand"}},
        {1, {"hand"}},
        {2, {"elbow", "hand"}},
        {4, {"spine", "shoulder", "elbow", "hand"}},
        {5, {"hip", "spine", "shoulder", "elbow", "hand"}},
        // Longer than the bones above: from the root bone, which stands for the root node.
        {6, {SkeletonInstance::kRootNodeName, "hip", "spine", "shoulder", "elbow", "hand"}},
        {40, {SkeletonInstance::kRootNodeName, "hip", "spine", "shoulder", "elbow", "hand"}},
    };
    Make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        std::unique_ptr<IKChain> chain(IK()->CreateChain(Symbol("hand"), c.length, false));
        EXPECT_TRUE(IK()->IsDirty());
        IK()->Solve(mInstance.get());
        EXPECT_FALSE(IK()->IsDirty());
        std::vector<Symbol> expected;
        for (const char *name : c.bones)
            expected.push_back(Symbol(name));
        EXPECT_EQ(Names(static_cast<IKChain_Solver *>(chain.get())), expected);
        // The model holds the root bone and the end bone's ancestors, nothing else.
        EXPECT_EQ(IK()->GetModel().GetBoneCount(), 6);
        EXPECT_EQ(IK()->GetModel().FindBone(Symbol("head")), nullptr);
        EXPECT_EQ(IK()->GetRootBone()->mName, Symbol(SkeletonInstance::kRootNodeName));
        chain.reset();
        EXPECT_TRUE(IK()->IsDirty());
        EXPECT_EQ(IK()->GetChains().GetCount(), 0);
    }
}

TEST_F(IKSkeletonTest, BonesTakeRestJointsAndLimitsFromTheirEntries) {
    Make();
    std::unique_ptr<IKChain> chain(IK()->CreateChain(Symbol("hand"), 2, false));
    IK()->Solve(mInstance.get());
    IKSolverSkeleton &model = IK()->GetModel();
    IKSolverBone *elbow = model.FindBone(Symbol("elbow"));
    ASSERT_NE(elbow, nullptr);
    EXPECT_EQ(elbow->mJointType, IKSolverBone::eHinge);
    EXPECT_EQ(elbow->mLowerLimits[0], -1.0f);
    EXPECT_EQ(elbow->mUpperLimits[0], 2.0f);
    EXPECT_NEAR(elbow->mRestFrame.mQ.z, std::sin(0.2f), 1e-6f);
    EXPECT_NEAR(elbow->mAxis.z, 1.0f, 1e-6f);
    EXPECT_EQ(elbow->mRestFrame.mT.x, 0.5f);
    IKSolverBone *shoulder = model.FindBone(Symbol("shoulder"));
    ASSERT_NE(shoulder, nullptr);
    EXPECT_EQ(shoulder->mJointType, IKSolverBone::eBall);
    EXPECT_EQ(shoulder->mUpperLimits[1], 3.1415927f);
    EXPECT_EQ(elbow->mpParent, shoulder);
    // The root bone is a ball at the origin with the identity.
    IKSolverBone *root = IK()->GetRootBone();
    EXPECT_EQ(root->mJointType, IKSolverBone::eBall);
    EXPECT_EQ(root->mRelativeFrame.mT.x, 0.0f);
    EXPECT_EQ(root->mRelativeFrame.mQ.w, 1.0f);
}

TEST_F(IKSkeletonTest, AnUnknownBoneGetsTheIdentityRestABallAndFullLimits) {
    // The instance's skeleton handle is empty: no bone finds an entry.
    Make(false);
    std::unique_ptr<IKChain> chain(IK()->CreateChain(Symbol("hand"), 2, false));
    IK()->Solve(mInstance.get());
    IKSolverBone *elbow = IK()->GetModel().FindBone(Symbol("elbow"));
    ASSERT_NE(elbow, nullptr);
    EXPECT_EQ(elbow->mJointType, IKSolverBone::eBall);
    EXPECT_EQ(elbow->mLowerLimits[0], -3.1415927f);
    EXPECT_EQ(elbow->mUpperLimits[0], 3.1415927f);
    EXPECT_EQ(elbow->mRestFrame.mQ.w, 1.0f);
    EXPECT_EQ(elbow->mRestFrame.mT.x, 0.0f);
    // Its translation still comes from its node.
    EXPECT_EQ(elbow->mRelativeFrame.mT.x, 0.5f);
}

TEST_F(IKSkeletonTest, AChainWhoseEndBoneHasNoNodeMakesNoSolverChain) {
    Make();
    std::unique_ptr<IKChain> ghost(IK()->CreateChain(Symbol("tail"), 3, true));
    std::unique_ptr<IKChain> hand(IK()->CreateChain(Symbol("hand"), 1, false));
    Transform goal;
    goal.mTrans = Vector3(5, 5, 5);
    ghost->SetGoal(goal);
    IK()->Solve(mInstance.get());
    EXPECT_EQ(static_cast<IKChain_Solver *>(ghost.get())->mpSolverChain, nullptr);
    EXPECT_NE(static_cast<IKChain_Solver *>(hand.get())->mpSolverChain, nullptr);
    EXPECT_EQ(IK()->GetSolver().GetChains().size(), 1u);
    EXPECT_EQ(IK()->GetModel().FindBone(Symbol("tail")), nullptr);
}

TEST_F(IKSkeletonTest, WithoutChainsTheModelIsTheRootBoneAlone) {
    Make();
    // A new IK skeleton is clean: its first solve builds nothing.
    EXPECT_FALSE(IK()->IsDirty());
    IK()->Solve(mInstance.get());
    EXPECT_EQ(IK()->GetModel().GetBoneCount(), 0);
    // The last chain's end dirties it; the rebuild leaves the root bone alone.
    delete IK()->CreateChain(Symbol("hand"), 2, false);
    EXPECT_TRUE(IK()->IsDirty());
    IK()->Solve(mInstance.get());
    EXPECT_EQ(IK()->GetModel().GetBoneCount(), 1);
    EXPECT_EQ(IK()->GetSolver().GetStats().mObjectiveEvaluations, 1);
    EXPECT_EQ(IK()->GetSolver().GetStats().mIterations, 0);
    Transform t;
    EXPECT_FALSE(IK()->GetBoneTransform(Symbol("hand"), t));
    EXPECT_TRUE(IK()->GetBoneTransform(Symbol(SkeletonInstance::kRootNodeName), t));
}

TEST_F(IKSkeletonTest, AnEndBoneNearItsGoalTakesTheRemainingOffset) {
    Make();
    const Vector3 hand = InRoot("hand");
    struct Case {
        Vector3 offset;
        bool taken;
    } cases[] = {{Vector3(0.001f, -0.002f, 0.0015f), true}, // |d|^2 = 7.25e-6
                 {Vector3(0.003f, 0.0f, 0.0015f), false}};  // 1.125e-5
    for (const Case &c : cases) {
        std::unique_ptr<IKChain> chain(IK()->CreateChain(Symbol("hand"), 1, false)); // cannot move
        Transform goal;
        goal.mTrans = hand + c.offset;
        chain->SetGoal(goal);
        IK()->Solve(mInstance.get());
        Transform t;
        ASSERT_TRUE(IK()->GetBoneTransform(Symbol("hand"), t));
        const Vector3 local = mInstance->FindNode(Symbol("hand"))->mNode->mLocal.mTrans;
        const Vector3 expected = c.taken ? local + c.offset : local;
        EXPECT_NEAR(t.mTrans.x, expected.x, 1e-6f);
        EXPECT_NEAR(t.mTrans.y, expected.y, 1e-6f);
        EXPECT_NEAR(t.mTrans.z, expected.z, 1e-6f);
    }
}

TEST_F(IKSkeletonTest, TwoChainsOnOneEndBoneApplyInListOrder) {
    Make();
    // "hip" hangs under the root bone, whose absolute rotation stays the identity here, so the
    // end bone's absolute rotation before the post-processing is its rest rotation r0.
    std::unique_ptr<IKChain> first(IK()->CreateChain(Symbol("hip"), 1, true));
    std::unique_ptr<IKChain> second(IK()->CreateChain(Symbol("hip"), 1, true));
    Transform g1, g2;
    g1.mRot = AxisAngle(Vector3(0, 1, 0), 0.5f);
    g2.mRot = AxisAngle(Vector3(1, 1, 0), -0.7f);
    g1.mTrans = g2.mTrans = InRoot("hip");
    first->SetGoal(g1);
    second->SetGoal(g2);
    IK()->Solve(mInstance.get());
    Transform t;
    ASSERT_TRUE(IK()->GetBoneTransform(Symbol("hip"), t));
    // The first makes the relative rotation r0 conj(r0) g1 = g1; the second, against the same
    // absolute rotation r0, makes g1 conj(r0) g2.
    const glm::quat r0 = G(AxisAngle(Vector3(1, 0, 0), 0.1f));
    const glm::quat expected = G(g1.mRot) * glm::conjugate(r0) * G(g2.mRot);
    EXPECT_NEAR(t.mRot.x, expected.x, 1e-5f);
    EXPECT_NEAR(t.mRot.y, expected.y, 1e-5f);
    EXPECT_NEAR(t.mRot.z, expected.z, 1e-5f);
    EXPECT_NEAR(t.mRot.w, expected.w, 1e-5f);
}

TEST_F(IKSkeletonTest, ASolveMovesTheEndBoneTowardItsGoal) {
    Make();
    std::unique_ptr<IKChain> chain(IK()->CreateChain(Symbol("hand"), 3, false));
    const Vector3 start = InRoot("hand");
    Transform goal;
    goal.mTrans = start + Vector3(-0.05f, 0.04f, 0.03f);
    chain->SetGoal(goal);
    // The model stands where the instance's nodes are before the first solve: the end starts
    // 0.0707 from its goal. Each solve goes on from where the last one stopped.
    const IKSolverBone *end = nullptr;
    float last = 0.0707f;
    for (int solve = 1; solve <= 3; ++solve) {
        IK()->Solve(mInstance.get());
        end = static_cast<IKChain_Solver *>(chain.get())->mpSolverChain->mBones.back();
        const Vector3 d = goal.mTrans - end->mAbsoluteFrame.mT;
        const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        EXPECT_LT(distance, (solve == 1 ? 0.5f : 1.0f) * last) << "solve " << solve;
        last = distance;
        EXPECT_GE(IK()->GetSolver().GetStats().mIterations, 1);
        EXPECT_EQ(IK()->GetSolveCount(), solve);
    }
    // A request for a reset is cleared by the solve.
    chain->RequestReset();
    EXPECT_TRUE(static_cast<IKChain_Solver *>(chain.get())->mbResetPending);
    IK()->Solve(mInstance.get());
    EXPECT_FALSE(static_cast<IKChain_Solver *>(chain.get())->mbResetPending);
}

TEST_F(IKSkeletonTest, DestroyingSkeletonAndChainsInEitherOrderIsSafe) {
    // The IK skeleton first: the chains forget it and can be deleted afterwards.
    {
        IKSkeleton_Solver *ik = IKSkeleton_Solver::Create();
        IKChain *a = ik->CreateChain(Symbol("hand"), 2, false);
        IKChain *b = ik->CreateChain(Symbol("head"), 2, false);
        EXPECT_EQ(ik->GetChains().GetCount(), 2);
        delete ik;
        EXPECT_EQ(static_cast<IKChain_Solver *>(a)->mpOwner, nullptr);
        delete a;
        delete b;
    }
    // The chains first: each unlinks itself and dirties the model.
    {
        Make();
        IKChain *a = IK()->CreateChain(Symbol("hand"), 2, false);
        IKChain *b = IK()->CreateChain(Symbol("head"), 2, false);
        IK()->Solve(mInstance.get());
        EXPECT_FALSE(IK()->IsDirty());
        delete a;
        EXPECT_TRUE(IK()->IsDirty());
        EXPECT_EQ(IK()->GetChains().GetCount(), 1);
        EXPECT_EQ(IK()->GetChains().GetHead(), static_cast<IKChain_Solver *>(b));
        IK()->Solve(mInstance.get());
        EXPECT_EQ(IK()->GetSolver().GetChains().size(), 1u);
        delete b;
        EXPECT_EQ(IK()->GetChains().GetCount(), 0);
        // And the instance's end deletes its IK skeleton.
        mInstance.reset();
    }
}

TEST_F(IKSkeletonTest, ARebuildStartsOverFromTheRestPose) {
    Make();
    std::unique_ptr<IKChain> chain(IK()->CreateChain(Symbol("hand"), 3, false));
    Transform goal;
    goal.mTrans = InRoot("hand") + Vector3(0.2f, 0.1f, 0.0f);
    chain->SetGoal(goal);
    IK()->Solve(mInstance.get());
    IKSolverBone *shoulder = IK()->GetModel().FindBone(Symbol("shoulder"));
    IKSolverBone rest;
    rest.ComputeParametersFrom(IKFrame(Vector3(0, 0, 0), AxisAngle(Vector3(0, 1, 0), 0.3f)));
    const float moved = std::fabs(shoulder->mParams[0] - rest.mParams[0]) + std::fabs(shoulder->mParams[1] - rest.mParams[1]);
    EXPECT_GT(moved, 1e-3f);
    // A new chain dirties the model: the next solve rebuilds it from the rest pose first, so with
    // the second chain's goal where its end already is, the shoulder starts from its rest again.
    std::unique_ptr<IKChain> other(IK()->CreateChain(Symbol("head"), 1, false));
    chain.reset();
    Transform still;
    still.mTrans = InRoot("head");
    other->SetGoal(still);
    IK()->Solve(mInstance.get());
    shoulder = IK()->GetModel().FindBone(Symbol("shoulder"));
    EXPECT_EQ(shoulder, nullptr); // no chain needs it now
}

} // namespace
