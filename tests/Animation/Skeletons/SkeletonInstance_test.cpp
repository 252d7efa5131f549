// Skeleton instances: made at agent set-up from "module_skeleton.prop" and "Skeleton File", the
// joint nodes and the agent's node lookup, the two kinds of joint data (the homogenized
// translation stored and played back, the refused mix with its console line), the pose (an
// undriven joint keeps its rest, a held half contribution halves the gap each frame, an extra node
// falls back to the identity rotation, the stop-motion hold moves only flagged joints), the frame
// guard and the parent agent's skeleton first, and 100 frames of a 60-joint animation with its
// skinning matrices against a glm reference (slerp, parent-first products, relative x inverse rest).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/SingleValue.h"
#include "tests/Animation/Skeletons/SkeletonTestSupport.h"

namespace {

using namespace skeleton_test;

glm::quat Glm(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }
glm::vec3 Glm(const Vector3 &v) { return glm::vec3(v.x, v.y, v.z); }

// A joint's skinning matrix made from the scene graph's own world transforms (the agent's and the
// joint's) and the joint's rest transform: the joint's place relative to the agent, after the
// inverse of its rest.
Matrix4 SkinningMatrixFromSceneGraph(Node &agentNode, const SklNodeData &data) {
    const Transform agentWorld = agentNode.GetGlobalTransform();
    const Quaternion toAgent = agentWorld.mRot.Conjugate();
    const Transform w = data.mNode->GetGlobalTransform();
    const Quaternion restInverse = data.mRestXform.mRot.Conjugate();
    const Quaternion relativeRot = toAgent * w.mRot;
    Matrix4 expected;
    expected.SetScaleRotationTranslation(
        1.0f, relativeRot * restInverse,
        toAgent * (w.mTrans - agentWorld.mTrans) + relativeRot * (restInverse * (data.mRestXform.mTrans * -1.0f)));
    return expected;
}

class SkeletonInstanceTest : public SkeletonFixture {
protected:
    void SetUp() override {
        SkeletonFixture::SetUp();
        PlaybackController::KillAll();
    }
    void TearDown() override {
        mInstance.reset();
        mValues.clear();
        PlaybackController::UpdateAllNoTime();
        PlaybackController::KillAll();
        SkeletonFixture::TearDown();
    }

    // An active controller of the given contribution, named `name` (remembered for messages).
    static Ptr<PlaybackController> Controller(float contribution = 1.0f, const char *name = "walk") {
        Ptr<PlaybackController> c(PlaybackController::New());
        c->SetName(SymbolText::Remember(name));
        c->SetLength(10.0f);
        c->SetContribution(contribution);
        c->SetActive(true, true);
        return c;
    }
    // A constant Transform value for the joint; `homogenized` sets 0x200. The test owns it.
    SingleValue<Transform> *Value(const char *joint, const Quaternion &rot, const Vector3 &trans,
                                  bool homogenized = false) {
        Transform t;
        t.mRot = rot;
        t.mTrans = trans;
        auto *v = new SingleValue<Transform>(t);
        v->mName = Symbol(joint);
        v->mFlags = (3u << 24) | (homogenized ? 0x200u : 0u);
        mValues.emplace_back(v);
        return v;
    }
    // A skeleton in the cache and its instance below a fresh node (no agent).
    SkeletonInstance &MakeInstance(Skeleton *skeleton, const char *name = "test.skl") {
        mhSkeleton = Handle<Skeleton>(
            mpCache->AddCachedObject(String(name), skeleton, GetMetaClassDescription<Skeleton>()));
        skeleton->Prepare();
        mpParent = Node::Create();
        mInstance.reset(SkeletonInstance::Create(*skeleton, nullptr, mpParent.get(), mhSkeleton));
        return *mInstance;
    }
    // Root at the origin, then "bone" at (1, 1, 0) with animation translation scale (2, 1, 1).
    static Skeleton *BoneSkeleton() {
        auto *skeleton = new Skeleton();
        skeleton->mEntries.Add(Skeleton::Entry{Symbol("root")});
        Skeleton::Entry bone{Symbol("bone")};
        bone.mParentIndex = 0;
        bone.mLocalPos = Vector3(1, 1, 0);
        bone.mAnimTranslationScale = Vector3(2, 1, 1);
        skeleton->mEntries.Add(bone);
        return skeleton;
    }
    static void ExpectNear(const Vector3 &v, float x, float y, float z, const char *what, float tolerance = 1e-6f) {
        EXPECT_NEAR(v.x, x, tolerance) << what;
        EXPECT_NEAR(v.y, y, tolerance) << what;
        EXPECT_NEAR(v.z, z, tolerance) << what;
    }

    Handle<Skeleton> mhSkeleton;
    Ptr<Node> mpParent;
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> mValues;
    std::unique_ptr<SkeletonInstance> mInstance;
};

TEST_F(SkeletonInstanceTest, AnAgentThatInheritsTheModuleGetsItsJointsAndFindsThemByName) {
    Skeleton skeleton = FromSample(Sample("two_bones"));
    WriteSkeleton("hero.skl", skeleton);
    Handle<PropertySet> hero = SkeletonProp("hero.prop", "hero.skl");
    MakeProp("plain.prop", {});
    WriteScene("yard.scene", [&](Scene &scene) {
        scene.AddAgent(String("hero"), hero);
        scene.AddAgent(String("crate"), Handle<PropertySet>(mpCache->RetrieveObject("plain.prop", nullptr)));
    });
    Open("yard.scene");
    Agent *agent = FindAgent("hero");
    ASSERT_NE(agent, nullptr);
    SkeletonInstance *instance = SkeletonInstance::Find(agent);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(SkeletonInstance::Find(FindAgent("crate")), nullptr) << "no module, no instance";
    ASSERT_EQ(instance->GetNodeCount(), 2);
    EXPECT_EQ(instance->GetRootNode()->mName, Symbol("Skeleton Instance"));
    EXPECT_EQ(instance->GetRootNode()->mpParent, agent->mpNode.get());
    Node *knee = instance->GetNode(1)->mNode.get();
    EXPECT_EQ(knee->mpParent, instance->GetNode(0)->mNode.get()) << "the knee hangs under the hip";
    EXPECT_EQ(agent->FindNodeByName(Symbol("knee")), knee);
    EXPECT_EQ(agent->FindNodeByName(Symbol("Skeleton Instance")), instance->GetRootNode())
        << "a node that is not a joint is still found below the agent";
    EXPECT_EQ(instance->GetNode(0)->mNodeFlags, 0x3) << "a joint node, posed in the hold (flag bit 0)";
    EXPECT_EQ(instance->GetNode(1)->mNodeFlags, 0x2);
    EXPECT_GT(instance->GetSkeletonHandle().GetHandleObjectInfo()->mLockCount, 0) << "the skeleton is locked";
    EXPECT_TRUE(instance->GetSkeletonHandle()->IsPrepared());
    // The knee's rest: hip (0, 1, 0) then (0.25, -0.5, 0.125).
    ExpectNear(instance->GetNode(1)->mRestXform.mTrans, 0.25f, 0.5f, 0.125f, "knee rest", 1e-6f);
}

TEST_F(SkeletonInstanceTest, TheFirstHomogenizedValueStoresTheBoneRelativeTranslationAndPlaysItBack) {
    SkeletonInstance &instance = MakeInstance(BoneSkeleton());
    SklNodeData *bone = instance.GetNode(1);
    EXPECT_NEAR(bone->mBoneLength, 1.4142135f, 1e-6f);
    Ptr<PlaybackController> c = Controller(1.0f);
    // (1, 1, 0) / sqrt2 turned by the conjugate of the homogenize rotation: (1, 2, 0) / sqrt5.
    ASSERT_TRUE(instance.AddBoneValue(c.get(), Value("bone", Quaternion(), Vector3(0.4472136f, 0.8944272f, 0), true)));
    ExpectNear(bone->mPose.mTrans, 0.4472136f, 0.8944272f, 0.0f, "stored pose");
    EXPECT_EQ(bone->mNodeFlags & 0xC, 0x8);
    NextFrame();
    instance.Update();
    ExpectNear(bone->mNode->mLocal.mTrans, 1.0f, 1.0f, 0.0f, "played back");
}

TEST_F(SkeletonInstanceTest, NonHomogenizedTranslationsAreScaledPerAxis) {
    SkeletonInstance &instance = MakeInstance(BoneSkeleton());
    SklNodeData *bone = instance.GetNode(1);
    Ptr<PlaybackController> c = Controller(1.0f);
    ASSERT_TRUE(instance.AddBoneValue(c.get(), Value("bone", Quaternion(), Vector3(3, 1, 2))));
    ExpectNear(bone->mPose.mTrans, 0.5f, 1.0f, 0.0f, "the local translation divided by the scale");
    NextFrame();
    instance.Update();
    ExpectNear(bone->mNode->mLocal.mTrans, 6.0f, 1.0f, 2.0f, "the value times the scale");
}

TEST_F(SkeletonInstanceTest, MixingKindsIsRefusedWithALinePerRefusedValue) {
    SkeletonInstance &instance = MakeInstance(BoneSkeleton());
    Ptr<PlaybackController> c = Controller(1.0f, "walk");
    ASSERT_TRUE(instance.AddBoneValue(c.get(), Value("bone", Quaternion(), Vector3(1, 0, 0))));
    const Transform pose = instance.GetNode(1)->mPose;
    mLog.Clear();
    EXPECT_FALSE(instance.AddBoneValue(c.get(), Value("bone", Quaternion(), Vector3(), true)));
    EXPECT_FALSE(instance.AddBoneValue(c.get(), Value("bone", Quaternion(), Vector3(), true)));
    EXPECT_EQ(CountLines("Can't mix homogenized and non-homogonized animation data! (walk)", 2), 2);
    EXPECT_EQ(instance.GetNode(1)->mPose.mTrans.x, pose.mTrans.x) << "the refused value leaves the pose";
    EXPECT_EQ(instance.GetNode(1)->mNodeFlags & 0xC, 0x4) << "the joint keeps its kind";
    // The same kind is taken; a wrong type or an unknown name is refused without a line.
    EXPECT_TRUE(instance.AddBoneValue(c.get(), Value("bone", Quaternion(), Vector3(2, 0, 0))));
    EXPECT_FALSE(instance.AddBoneValue(c.get(), Value("tail", Quaternion(), Vector3())));
    auto *number = new SingleValue<float>(1.0f);
    number->mName = Symbol("bone");
    mValues.emplace_back(number);
    EXPECT_FALSE(instance.AddBoneValue(c.get(), number));
    EXPECT_EQ(CountLines("Can't mix homogenized and non-homogonized animation data! (walk)"), 2);
}

TEST_F(SkeletonInstanceTest, AnUndrivenJointKeepsItsRestAndAHalfContributionHalvesTheGap) {
    auto *skeleton = BoneSkeleton();
    Skeleton::Entry tip{Symbol("tip")};
    tip.mParentIndex = 1;
    tip.mLocalPos = Vector3(0, 2, 0);
    tip.mLocalQuat = Quaternion(Vector3(0, 0, 1), 0.3f);
    skeleton->mEntries.Add(tip);
    SkeletonInstance &instance = MakeInstance(skeleton);
    Ptr<PlaybackController> c = Controller(0.5f);
    const Quaternion target(Vector3(1, 0, 0), 1.0f);
    ASSERT_TRUE(instance.AddBoneValue(c.get(), Value("root", target, Vector3(4, 0, 0))));
    glm::quat expected(1, 0, 0, 0);
    float x = 0.0f;
    for (int frame = 0; frame < 4; ++frame) {
        NextFrame();
        instance.Update();
        expected = glm::slerp(expected, Glm(target), 0.5f);
        x += 0.5f * (4.0f - x);
        const Node *root = instance.GetNode(0)->mNode.get();
        EXPECT_NEAR(root->mLocal.mTrans.x, x, 1e-5f) << frame;
        EXPECT_NEAR(root->mLocal.mRot.x, expected.x, 1e-6f) << frame;
        EXPECT_NEAR(root->mLocal.mRot.w, expected.w, 1e-6f) << frame;
        // The undriven tip stays at its rest.
        const Node *t = instance.GetNode(2)->mNode.get();
        EXPECT_EQ(t->mLocal.mTrans.y, 2.0f);
        EXPECT_EQ(t->mLocal.mRot.z, Quaternion(Vector3(0, 0, 1), 0.3f).z);
    }
    EXPECT_NEAR(x, 3.75f, 1e-6f) << "gap 4, 2, 1, 0.5 left";
}

TEST_F(SkeletonInstanceTest, AnExtraNodeFallsBackToTheIdentityRotationAndKeepsItsTranslation) {
    SkeletonInstance &instance = MakeInstance(BoneSkeleton());
    SkeletonInstance::ExtraNode *extra = instance.FindOrCreateNode(Symbol("look"), true);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(instance.FindOrCreateNode(Symbol("look"), false), extra);
    EXPECT_EQ(instance.FindOrCreateNode(Symbol("other"), false), nullptr);
    EXPECT_EQ(instance.FindNode(Symbol("look")), nullptr) << "extra nodes are not joints";
    Ptr<PlaybackController> c = Controller(1.0f);
    const Quaternion turn(Vector3(0, 1, 0), 0.8f);
    ASSERT_TRUE(instance.AddBoneValue(c.get(), Value("look", turn, Vector3(0, 0, 3))));
    NextFrame();
    instance.Update();
    EXPECT_NEAR(extra->mNode->mLocal.mRot.y, turn.y, 1e-6f);
    EXPECT_NEAR(extra->mNode->mLocal.mTrans.z, 3.0f, 1e-6f);
    // The value stops: the rotation snaps to the identity, the translation stays.
    instance.RemoveValues(c.get());
    NextFrame();
    instance.Update();
    EXPECT_NEAR(extra->mNode->mLocal.mRot.w, 1.0f, 1e-6f);
    EXPECT_NEAR(extra->mNode->mLocal.mRot.y, 0.0f, 1e-6f);
    EXPECT_NEAR(extra->mNode->mLocal.mTrans.z, 3.0f, 1e-6f);
}

TEST_F(SkeletonInstanceTest, TheHoldMovesOnlyFlaggedJointsAndNeverExtraNodes) {
    auto *skeleton = BoneSkeleton();
    skeleton->mEntries[0].mFlags.mFlags = 1;
    SkeletonInstance &instance = MakeInstance(skeleton);
    SkeletonInstance::ExtraNode *extra = instance.FindOrCreateNode(Symbol("look"), true);
    Ptr<PlaybackController> c = Controller(1.0f);
    for (const char *joint : {"root", "bone", "look"})
        ASSERT_TRUE(instance.AddBoneValue(c.get(), Value(joint, Quaternion(), Vector3(0, 0, 9))));
    instance.UpdateBones(true, false);
    EXPECT_NEAR(instance.GetNode(0)->mNode->mLocal.mTrans.z, 9.0f, 1e-6f) << "flag bit 0: posed in the hold";
    EXPECT_NEAR(instance.GetNode(1)->mNode->mLocal.mTrans.x, 1.0f, 1e-6f) << "unflagged: left at rest";
    EXPECT_EQ(extra->mNode->mLocal.mTrans.z, 0.0f);
    instance.UpdateBones(false, false);
    EXPECT_NEAR(instance.GetNode(1)->mNode->mLocal.mTrans.z, 9.0f, 1e-6f);
    EXPECT_NEAR(extra->mNode->mLocal.mTrans.z, 9.0f, 1e-6f);
}

TEST_F(SkeletonInstanceTest, TwoUpdatesInAFramePoseOnceAndAParentAgentsSkeletonPosesFirst) {
    Skeleton skeleton = FromSample(Sample("two_bones"));
    WriteSkeleton("hero.skl", skeleton);
    Handle<PropertySet> hero = SkeletonProp("hero.prop", "hero.skl");
    Handle<PropertySet> sword = SkeletonProp("sword.prop", "hero.skl");
    WriteScene("yard.scene", [&](Scene &scene) {
        scene.AddAgent(String("hero"), hero);
        Scene::AgentInfo *entry = scene.AddAgent(String("sword"), sword);
        entry->mAgentSceneProps.SetKeyValue<bool>(Symbol("Scene: Attached"), true);
        entry->mAgentSceneProps.SetKeyValue<String>(Symbol("Scene: Attach Agent"), String("hero"));
        entry->mAgentSceneProps.SetKeyValue<Symbol>(Symbol("Scene: Attach Node"), Symbol("knee"));
    });
    Open("yard.scene");
    SkeletonInstance *parent = SkeletonInstance::Find(FindAgent("hero"));
    SkeletonInstance *child = SkeletonInstance::Find(FindAgent("sword"));
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(FindAgent("sword")->mpNode->mpParent, parent->GetNode(1)->mNode.get()) << "hung on the hero's knee";
    NextFrame();
    const int32_t before = parent->GetPoseUpdateCount();
    child->Update();
    EXPECT_EQ(parent->GetPoseUpdateCount(), before + 1) << "the parent's skeleton is posed first";
    EXPECT_EQ(parent->GetLastUpdateFrame(), FrameTimer::Get().GetFrameNumber());
    child->Update();
    parent->Update();
    EXPECT_EQ(parent->GetPoseUpdateCount(), before + 1) << "once a frame";
    EXPECT_EQ(child->GetPoseUpdateCount(), 1);
    NextFrame();
    parent->Update();
    EXPECT_EQ(parent->GetPoseUpdateCount(), before + 2);
    EXPECT_EQ(child->GetPoseUpdateCount(), 1) << "a parent does not pose its children";
}

// 60 joints in a tree of three children a joint (four levels below the root), one controller each (contribution 1 or 0.6), new
// targets every frame for 100 frames; the local transforms, world transforms and skinning
// matrices follow a glm model of the same rules.
TEST_F(SkeletonInstanceTest, HundredFramesOfSixtyJointsFollowAGlmReference) {
    constexpr int kJoints = 60, kFrames = 100;
    auto *skeleton = new Skeleton();
    std::vector<int> parents(kJoints);
    std::vector<glm::vec3> scale(kJoints);
    for (int j = 0; j < kJoints; ++j) {
        Skeleton::Entry e{Symbol(std::string("j").append(std::to_string(j)).c_str())};
        parents[j] = j == 0 ? -1 : (j - 1) / 3;
        e.mParentIndex = parents[j];
        e.mLocalPos = Vector3(0.1f * float(j % 3), 0.5f, 0.05f * float(j % 5));
        e.mLocalQuat = Quaternion(Vector3(0.3f, 1.0f, 0.2f * float(j % 4)).NormalizedOrSelf(), 0.05f * float(j));
        e.mAnimTranslationScale = Vector3(1.0f + 0.1f * float(j % 3), 1.0f, 0.5f + 0.25f * float(j % 2));
        scale[j] = Glm(e.mAnimTranslationScale);
        skeleton->mEntries.Add(e);
    }
    SkeletonInstance &instance = MakeInstance(skeleton);
    Node *agentNode = mpParent.get();
    agentNode->mLocal.mRot = Quaternion(Vector3(0, 1, 0), 0.4f);
    agentNode->mLocal.mTrans = Vector3(3, 0, -1);
    agentNode->InvalidateGlobalTransform();

    std::vector<Ptr<PlaybackController>> controllers;
    std::vector<SingleValue<Transform> *> values;
    std::vector<float> weight(kJoints);
    std::vector<glm::quat> poseRot(kJoints), restRot(kJoints);
    std::vector<glm::vec3> poseTrans(kJoints), restTrans(kJoints);
    for (int j = 0; j < kJoints; ++j) {
        weight[j] = j % 2 == 0 ? 1.0f : 0.6f;
        controllers.push_back(Controller(weight[j]));
        values.push_back(Value(std::string("j").append(std::to_string(j)).c_str(), Quaternion(), Vector3()));
        ASSERT_TRUE(instance.AddBoneValue(controllers.back().get(), values.back()));
        const Skeleton::Entry &e = skeleton->mEntries[j];
        poseRot[j] = Glm(e.mLocalQuat);
        poseTrans[j] = Glm(e.mLocalPos) / scale[j];
        // Rest in the root's frame, parents first (every parent index is below its child's).
        const glm::quat pr = parents[j] < 0 ? glm::quat(1, 0, 0, 0) : restRot[parents[j]];
        const glm::vec3 pt = parents[j] < 0 ? glm::vec3(0) : restTrans[parents[j]];
        restRot[j] = pr * Glm(e.mLocalQuat);
        restTrans[j] = pt + pr * Glm(e.mLocalPos);
    }

    std::vector<Matrix4> matrices(kJoints);
    std::vector<glm::quat> worldRot(kJoints);
    std::vector<glm::vec3> worldTrans(kJoints);
    for (int f = 0; f < kFrames; ++f) {
        for (int j = 0; j < kJoints; ++j) {
            const float a = 0.07f * float(f) + 0.3f * float(j);
            const Quaternion rot(Vector3(std::sin(a), 1.0f, std::cos(a)).NormalizedOrSelf(), 0.8f * std::sin(a * 1.3f));
            const Vector3 trans(0.2f * std::cos(a), 0.5f + 0.1f * std::sin(a), 0.05f * float(f % 7));
            Transform t;
            t.mRot = rot;
            t.mTrans = trans;
            values[j]->SetValue(t);
            // The model: blend from the last pose by the contribution.
            poseTrans[j] = poseTrans[j] + weight[j] * (Glm(trans) - poseTrans[j]);
            poseRot[j] = weight[j] > 0.999999f ? Glm(rot) : glm::slerp(poseRot[j], Glm(rot), weight[j]);
        }
        NextFrame();
        instance.Update();
        instance.ComputeSkinningMatrices(matrices.data());
        for (int j = 0; j < kJoints; ++j) {
            const glm::vec3 local = poseTrans[j] * scale[j];
            const glm::quat pr = parents[j] < 0 ? glm::quat(1, 0, 0, 0) : worldRot[parents[j]];
            const glm::vec3 pt = parents[j] < 0 ? glm::vec3(0) : worldTrans[parents[j]];
            worldRot[j] = pr * poseRot[j];
            worldTrans[j] = pt + pr * local;
            // Relative to the agent's node is relative to the skeleton's root, which sits at the
            // agent's node with the identity: so the world here is already relative.
            const glm::mat4 relative = glm::translate(glm::mat4(1.0f), worldTrans[j]) * glm::mat4_cast(worldRot[j]);
            const glm::mat4 rest = glm::translate(glm::mat4(1.0f), restTrans[j]) * glm::mat4_cast(restRot[j]);
            const glm::mat4 expected = relative * glm::inverse(rest);
            const Node *node = instance.GetNode(j)->mNode.get();
            ASSERT_NEAR(node->mLocal.mTrans.x, local.x, 1e-5f) << "frame " << f << " joint " << j;
            ASSERT_NEAR(node->mLocal.mTrans.z, local.z, 1e-5f) << "frame " << f << " joint " << j;
            ASSERT_NEAR(std::fabs(glm::dot(Glm(node->mLocal.mRot), poseRot[j])), 1.0f, 1e-5f)
                << "frame " << f << " joint " << j;
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    // 1e-5, relative beyond 1 (the far joints sit several units out).
                    ASSERT_NEAR(matrices[j].m[r][k], expected[r][k], 1e-5f * std::max(1.0f, std::fabs(expected[r][k])))
                        << "frame " << f << " joint " << j << " [" << r << "][" << k << "]";
        }
    }
}

// The skinning pass's flat arrays against the scene graph: each joint's world transform and
// skinning matrix equal, bit for bit, the node's own world transform (Node::GetGlobalTransform)
// and the matrix made from it, frame after frame, while the tree departs from the skeleton in
// every way it can: a joint listed before its parent, a node put between a joint and its parent,
// a joint whose local transform someone else wrote after the pose, a joint whose world transform
// someone read before the skinning, and a moving agent node.
TEST_F(SkeletonInstanceTest, TheFlatPoseArraysAgreeBitForBitWithTheSceneGraph) {
    // Joint 0 hangs under joint 2, listed after it; joint 3 gets a node above it; 4 and 5 are
    // leaves of joints 3 and 1.
    constexpr int kJoints = 6;
    const int parents[kJoints] = {2, -1, 1, 1, 3, 0};
    auto *skeleton = new Skeleton();
    for (int j = 0; j < kJoints; ++j) {
        Skeleton::Entry e{Symbol(std::string("f").append(std::to_string(j)).c_str())};
        e.mParentIndex = parents[j];
        e.mLocalPos = Vector3(0.3f + 0.1f * float(j), 0.7f, -0.2f * float(j % 3));
        e.mLocalQuat = Quaternion(Vector3(0.2f, 1.0f, 0.4f * float(j % 2)).NormalizedOrSelf(), 0.3f + 0.11f * float(j));
        skeleton->mEntries.Add(e);
    }
    SkeletonInstance &instance = MakeInstance(skeleton);
    Node *agentNode = mpParent.get();
    Ptr<Node> between = Node::Create();
    between->mLocal.mRot = Quaternion(Vector3(1, 0, 0), 0.25f);
    between->mLocal.mTrans = Vector3(0.0f, 0.1f, 0.0f);
    ASSERT_TRUE(between->AttachToParent(instance.GetNode(1)->mNode.get(), false));
    ASSERT_TRUE(instance.GetNode(3)->mNode->AttachToParent(between.get(), false));

    std::vector<Ptr<PlaybackController>> controllers;
    std::vector<SingleValue<Transform> *> values;
    for (int j = 0; j < kJoints; ++j) {
        controllers.push_back(Controller(j % 2 == 0 ? 1.0f : 0.7f));
        values.push_back(Value(std::string("f").append(std::to_string(j)).c_str(), Quaternion(), Vector3()));
        ASSERT_TRUE(instance.AddBoneValue(controllers.back().get(), values.back()));
    }

    auto same = [](const auto &a, const auto &b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };
    std::vector<Matrix4> matrices(kJoints);
    for (int f = 0; f < 40; ++f) {
        for (int j = 0; j < kJoints; ++j) {
            const float a = 0.13f * float(f) + 0.7f * float(j);
            Transform t;
            t.mRot = Quaternion(Vector3(std::cos(a), 1.0f, std::sin(a)).NormalizedOrSelf(), 0.9f * std::sin(a));
            t.mTrans = Vector3(0.3f * std::sin(a), 0.4f, 0.1f * std::cos(a));
            values[j]->SetValue(t);
        }
        agentNode->mLocal.mRot = Quaternion(Vector3(0, 1, 0), 0.05f * float(f));
        agentNode->mLocal.mTrans = Vector3(0.1f * float(f), 0.0f, -1.0f);
        agentNode->InvalidateGlobalTransform();
        NextFrame();
        instance.Update();
        if (f % 3 == 1) {
            // Someone else moves joint 4 after the pose.
            Node *moved = instance.GetNode(4)->mNode.get();
            moved->mLocal.mTrans = Vector3(0.0f, 0.2f * float(f), 0.0f);
            moved->InvalidateGlobalTransform();
        }
        if (f % 4 == 2)
            instance.GetNode(5)->mNode->GetGlobalTransform(); // read (and made valid) before
        const Matrix4 *kept = f % 2 == 0 ? instance.ComputeSkinningMatrices() : nullptr;
        if (kept == nullptr)
            instance.ComputeSkinningMatrices(matrices.data());
        else
            EXPECT_EQ(kept, instance.GetSkinningMatrices());
        const Matrix4 *got = kept != nullptr ? kept : matrices.data();

        // The expected values from the scene graph, read after the pass.
        for (int j = 0; j < kJoints; ++j) {
            const SklNodeData &data = *instance.GetNode(j);
            EXPECT_TRUE(same(instance.GetGlobalPose()[j], data.mNode->GetGlobalTransform())) << "frame " << f << " joint " << j;
            EXPECT_TRUE(same(got[j], SkinningMatrixFromSceneGraph(*agentNode, data))) << "frame " << f << " joint " << j;
        }
    }
}

// The instance keeps its skinning matrices from call to call while its pose reads alike: each
// answer equals, bit for bit, the matrices made from the scene graph's own world transforms
// (Node::GetGlobalTransform) and the rest transforms, through a still pose (every joint written
// again with the same values), then each joint moved in turn by its value, a joint's local
// transform written by someone else after the pose, a joint's rest transform changed, a moved
// agent node and a moved joint root.
TEST_F(SkeletonInstanceTest, KeptSkinningMatricesFollowEveryMovedJointRootAndRest) {
    // A chain 0-1-2 with 3 on joint 0 and 4 on the joint root.
    constexpr int kJoints = 5;
    const int parents[kJoints] = {-1, 0, 1, 0, -1};
    auto *skeleton = new Skeleton();
    for (int j = 0; j < kJoints; ++j) {
        Skeleton::Entry e{Symbol(std::string("k").append(std::to_string(j)).c_str())};
        e.mParentIndex = parents[j];
        e.mLocalPos = Vector3(0.2f + 0.1f * float(j), 0.5f, -0.1f * float(j));
        e.mLocalQuat = Quaternion(Vector3(0.3f, 1.0f, 0.2f * float(j)).NormalizedOrSelf(), 0.2f + 0.13f * float(j));
        e.mRestXform.mTrans = Vector3(0.05f * float(j), -0.3f, 0.1f);
        e.mRestXform.mRot = Quaternion(Vector3(1.0f, 0.2f, 0.0f).NormalizedOrSelf(), 0.07f * float(j));
        skeleton->mEntries.Add(e);
    }
    SkeletonInstance &instance = MakeInstance(skeleton);
    Node *agentNode = mpParent.get();
    agentNode->mLocal.mTrans = Vector3(1.0f, 0.0f, -2.0f);
    agentNode->mLocal.mRot = Quaternion(Vector3(0, 1, 0), 0.4f);
    agentNode->InvalidateGlobalTransform();

    std::vector<Ptr<PlaybackController>> controllers;
    std::vector<SingleValue<Transform> *> values;
    std::vector<Transform> poses(kJoints);
    for (int j = 0; j < kJoints; ++j) {
        poses[j].mRot = Quaternion(Vector3(0.0f, 1.0f, 0.5f).NormalizedOrSelf(), 0.1f * float(j + 1));
        poses[j].mTrans = Vector3(0.1f, 0.3f * float(j), 0.0f);
        controllers.push_back(Controller(1.0f));
        values.push_back(Value(std::string("k").append(std::to_string(j)).c_str(), poses[j].mRot, poses[j].mTrans));
        ASSERT_TRUE(instance.AddBoneValue(controllers.back().get(), values.back()));
    }

    // Joint j's matrix against the one made from the scene graph's world transforms.
    auto expectJoint = [&](const Matrix4 &got, int j, const std::string &what) {
        const Matrix4 expected = SkinningMatrixFromSceneGraph(*agentNode, *instance.GetNode(j));
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof(Matrix4)), 0) << what << ", joint " << j;
    };
    // One frame: every joint's value written (as the animation writes them, moving or not), the
    // pose, then the kept matrices against the scene graph's.
    auto check = [&](const std::string &what) {
        for (int j = 0; j < kJoints; ++j)
            values[j]->SetValue(poses[j]);
        NextFrame();
        instance.Update();
        const Matrix4 *got = instance.ComputeSkinningMatrices();
        for (int j = 0; j < kJoints; ++j)
            expectJoint(got[j], j, what);
    };
    check("the first pose");
    check("a still pose");
    for (int j = 0; j < kJoints; ++j) {
        const Transform was = poses[j];
        poses[j].mTrans.y += 0.25f;
        check("joint " + std::to_string(j) + " moved");
        poses[j].mRot = Quaternion(Vector3(1.0f, 0.0f, 0.0f), 0.3f);
        check("joint " + std::to_string(j) + " turned");
        poses[j] = was;
        check("joint " + std::to_string(j) + " back");
    }
    // Written in place after the pose, as a look-at or a walk animator does.
    for (int j : {1, 4}) {
        NextFrame();
        instance.Update();
        Node *node = instance.GetNode(j)->mNode.get();
        const Transform was = node->mLocal;
        node->mLocal.mTrans.x += 0.5f;
        node->InvalidateGlobalTransform();
        expectJoint(instance.ComputeSkinningMatrices()[j], j, "written after the pose");
        node->mLocal = was;
        node->InvalidateGlobalTransform();
    }
    check("the written joints back");
    instance.GetNode(2)->mRestXform.mTrans.z += 0.5f;
    check("a changed rest transform");
    agentNode->mLocal.mTrans.x += 1.0f;
    agentNode->InvalidateGlobalTransform();
    check("a moved agent node");
    Node *jointRoot = instance.GetRootNode();
    jointRoot->mLocal.mTrans.y += 1.0f;
    jointRoot->InvalidateGlobalTransform();
    check("a moved joint root");
    jointRoot->mLocal.mRot = Quaternion(Vector3(0, 0, 1), 0.2f);
    jointRoot->InvalidateGlobalTransform();
    check("a turned joint root");
    check("still again");
}

TEST_F(SkeletonInstanceTest, TheNodeRecordsCopyAsDocumented) {
    SkeletonInstance &instance = MakeInstance(BoneSkeleton());
    Ptr<PlaybackController> c = Controller(1.0f);
    ASSERT_TRUE(instance.AddBoneValue(c.get(), Value("bone", Quaternion(), Vector3(1, 0, 0))));
    const SklNodeData &bone = *instance.GetNode(1);
    const SklNodeData copy(bone);
    EXPECT_EQ(copy.mNode.get(), bone.mNode.get());
    EXPECT_EQ(copy.mpMixer, nullptr) << "a copy has no mixer";
    EXPECT_EQ(copy.mPose.mTrans.x, 0.0f) << "and the identity pose";
    EXPECT_EQ(copy.mNodeFlags, bone.mNodeFlags);
    EXPECT_EQ(copy.mBoneLength, bone.mBoneLength);
    EXPECT_EQ(copy.mHomogenizeRotation.z, bone.mHomogenizeRotation.z);
    // The instance copy locks the skeleton once more.
    const int32_t locks = mhSkeleton.GetHandleObjectInfo()->mLockCount;
    {
        SkeletonInstance other(instance);
        EXPECT_EQ(mhSkeleton.GetHandleObjectInfo()->mLockCount, locks + 1);
        EXPECT_EQ(other.GetNodeCount(), 2);
    }
    EXPECT_EQ(mhSkeleton.GetHandleObjectInfo()->mLockCount, locks);
}

} // namespace
