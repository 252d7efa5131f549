// The skinning block and its per-frame matrix cache: scale-only matrices without a skeleton
// instance or for a bone the skeleton lacks, sharing of entries between near-equal scales,
// recomputation after the cache is emptied (the pose itself is brought up to date once a frame), an
// empty palette, a palette above the 18 matrices the parameter holds, the hash of the key, and
// bone matrices against glm's quaternion maths.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

// Every test of this binary sees glm with zero-initialising constructors: its inline functions
// must be the same in every file.
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Skeletons/SkeletonInstance.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Scene/K7EffectSkinningInterface.h"
#include "tests/Render/Device/MeshTestSupport.h"
#include "tests/Render/Device/RecordingEffect.h"

namespace {

using effect_test::RecordingEffect;
using mesh_test::MeshTest;

glm::quat K7EffectSkinningGlm(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }
glm::vec3 K7EffectSkinningGlm(const Vector3 &v) { return glm::vec3(v.x, v.y, v.z); }

// The row-vector matrix of scale s, rotation q, translation t: glm's column-vector T * R * S,
// whose [column][row] element is the row-vector matrix's [row][column].
void ExpectMatrix(const Matrix4 &m, const glm::vec3 &s, const glm::quat &q, const glm::vec3 &t, const char *what) {
    const glm::mat4 expected = glm::translate(glm::mat4(1.0f), t) * glm::mat4_cast(q) * glm::scale(glm::mat4(1.0f), s);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(m.m[i][j], expected[i][j], 1e-5f) << what << " [" << i << "][" << j << "]";
}

class SkinningTest : public MeshTest {
protected:
    void SetUp() override {
        MeshTest::SetUp();
        K7EffectSkinningInterface::ClearCache();
    }
    void TearDown() override {
        K7EffectSkinningInterface::ClearCache();
        RenderFrameHeap::Reset();
        MeshTest::TearDown();
    }

    // A skeleton of the named joints, in the object cache.
    Handle<Skeleton> MakeSkeleton(std::initializer_list<const char *> joints, const char *name = "body.skl") {
        auto *skeleton = new Skeleton();
        for (const char *joint : joints)
            skeleton->mEntries.Add(Skeleton::Entry{Symbol(joint)});
        return Handle<Skeleton>(mpCache->AddCachedObject(String(name), skeleton, GetMetaClassDescription<Skeleton>()));
    }
    // One joint under the instance's root: its rest (bind) transform and its local transform.
    struct Joint {
        const char *name;
        Quaternion restRotation;
        Vector3 restPosition;
        Quaternion localRotation;
        Vector3 localPosition;
    };
    // The posed skeleton of those joints below `root` (no agent: the caller owns it).
    std::unique_ptr<SkeletonInstance> MakeInstance(Node *root, std::initializer_list<Joint> joints,
                                                   const char *name = "body.skl") {
        auto *skeleton = new Skeleton();
        for (const Joint &joint : joints) {
            Skeleton::Entry entry{Symbol(joint.name)};
            entry.mRestXform.mRot = joint.restRotation;
            entry.mRestXform.mTrans = joint.restPosition;
            entry.mLocalQuat = joint.localRotation;
            entry.mLocalPos = joint.localPosition;
            skeleton->mEntries.Add(entry);
        }
        Handle<Skeleton> handle(mpCache->AddCachedObject(String(name), skeleton, GetMetaClassDescription<Skeleton>()));
        return std::unique_ptr<SkeletonInstance>(SkeletonInstance::Create(*skeleton, nullptr, root, handle));
    }
    static void AddPalette(D3DMesh &mesh, std::initializer_list<const char *> bones) {
        DCArray<D3DMesh::PaletteEntry> palette;
        for (const char *bone : bones) {
            D3DMesh::PaletteEntry entry;
            entry.mBoneName = Symbol(bone);
            palette.Add(entry);
        }
        mesh.mBonePalettes.Add(palette);
    }
    static int64_t Computed() { return K7EffectSkinningInterface::GetComputedEntryCount(); }
};

TEST_F(SkinningTest, WithoutASkeletonInstanceEighteenScaleOnlyMatricesAreApplied) {
    K7EffectSkinningInterface block;
    block.SetSkinning(nullptr, nullptr, 0, Vector3(2.0f, 3.0f, 4.0f));
    RecordingEffect effect;
    block.ApplyParameters(&effect, K7EffectParameterMask(), nullptr);
    ASSERT_EQ(effect.mCalls.size(), 1u);
    const RecordingEffect::Call &call = effect.mCalls[0];
    EXPECT_EQ(call.setter, RecordingEffect::eMatrixArray);
    EXPECT_EQ(call.parameter, 142);
    ASSERT_EQ(call.count, 18);
    for (int k = 0; k < 18; ++k)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const float diagonal[4] = {2.0f, 3.0f, 4.0f, 1.0f};
                EXPECT_EQ(call.values[16 * k + 4 * i + j], i == j ? diagonal[i] : 0.0f) << k;
            }
}

TEST_F(SkinningTest, AScaleOfZeroGivesFiniteMatrices) {
    D3DMesh mesh;
    AddPalette(mesh, {"root"});
    Ptr<Node> root = Node::Create();
    auto made = MakeInstance(root.get(), {{"root", Quaternion(Vector3(0, 1, 0), 0.5f), Vector3(0, 1, 0),
                                           Quaternion::Identity(), Vector3(2, 0, 0)}});
    SkeletonInstance &instance = *made;
    for (SkeletonInstance *who : {static_cast<SkeletonInstance *>(nullptr), &instance}) {
        const auto *entry = K7EffectSkinningInterface::GetSkinningMatrices(who, &mesh, 0, Vector3(0, 0, 0));
        ASSERT_NE(entry, nullptr);
        ASSERT_GT(entry->mMatrixCount, 0);
        for (int k = 0; k < entry->mMatrixCount; ++k)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_EQ(entry->mpMatrices[k].m[i][j], 0.0f) << "scale 0 leaves no rotation";
        EXPECT_EQ(entry->mpMatrices[0].m[3][3], 1.0f);
    }
}

TEST_F(SkinningTest, NearEqualScalesShareAnEntryAndEmptyingTheCacheComputesAgain) {
    D3DMesh mesh;
    AddPalette(mesh, {"root"});
    AddPalette(mesh, {"root", "arm"});
    Ptr<Node> root = Node::Create();
    auto made = MakeInstance(root.get(), {{"root", Quaternion::Identity(), Vector3(), Quaternion::Identity(), Vector3()},
                                          {"arm", Quaternion::Identity(), Vector3(), Quaternion::Identity(), Vector3()}});
    SkeletonInstance &instance = *made;

    const int64_t before = Computed();
    const auto *first = K7EffectSkinningInterface::GetSkinningMatrices(&instance, &mesh, 1, Vector3(1, 1, 1));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->mMatrixCount, 2);
    // 0.00005 on two axes: a squared distance of 5e-9, below 1e-8.
    const auto *near = K7EffectSkinningInterface::GetSkinningMatrices(&instance, &mesh, 1, Vector3(1.00005f, 1.00005f, 1));
    EXPECT_EQ(near, first);
    EXPECT_EQ(Computed(), before + 1);
    EXPECT_EQ(instance.GetPoseUpdateCount(), 1) << "a computed entry brings the pose up to date";
    // 0.0002 on one axis is a squared distance of 4e-8: a new entry; so is another palette.
    EXPECT_NE(K7EffectSkinningInterface::GetSkinningMatrices(&instance, &mesh, 1, Vector3(1.0002f, 1, 1)), first);
    EXPECT_NE(K7EffectSkinningInterface::GetSkinningMatrices(&instance, &mesh, 0, Vector3(1, 1, 1)), first);
    EXPECT_EQ(Computed(), before + 3);

    // Blocks of one key apply the one entry; after the cache is emptied it is computed again.
    K7EffectSkinningInterface a, b;
    a.SetSkinning(&instance, &mesh, 1, Vector3(1, 1, 1));
    b.SetSkinning(&instance, &mesh, 1, Vector3(1.00005f, 1.00005f, 1));
    RecordingEffect effect;
    a.ApplyParameters(&effect, K7EffectParameterMask(), nullptr);
    b.ApplyParameters(&effect, K7EffectParameterMask(), nullptr);
    EXPECT_EQ(Computed(), before + 3);
    K7EffectSkinningInterface::ClearCache();
    a.ApplyParameters(&effect, K7EffectParameterMask(), nullptr);
    EXPECT_EQ(Computed(), before + 4);
    EXPECT_EQ(instance.GetPoseUpdateCount(), 1) << "four entries in one frame pose once";
}

// Entries live in the frame heap: the effect manager's shutdown empties the cache with it.
TEST_F(SkinningTest, TheEffectManagersShutdownEmptiesTheCache) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(K7EffectManager::Exists());
    D3DMesh mesh;
    AddPalette(mesh, {"root"});
    const int64_t before = Computed();
    const auto *first = K7EffectSkinningInterface::GetSkinningMatrices(nullptr, &mesh, 0, Vector3(1, 1, 1));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(K7EffectSkinningInterface::GetSkinningMatrices(nullptr, &mesh, 0, Vector3(1, 1, 1)), first);
    EXPECT_EQ(Computed(), before + 1);
    K7EffectManager::Shutdown();
    ASSERT_NE(K7EffectSkinningInterface::GetSkinningMatrices(nullptr, &mesh, 0, Vector3(1, 1, 1)), nullptr);
    EXPECT_EQ(Computed(), before + 2) << "computed again after the shutdown";
}

// A skeleton the handle cannot reach resolves nothing, and a later call with one that can does.
TEST_F(SkinningTest, PalettesWaitForASkeletonThatCanBeReached) {
    D3DMesh mesh;
    AddPalette(mesh, {"hip", "knee"});
    K7EffectSkinningInterface::ResolveBonePalettes(mesh, Handle<Skeleton>());
    EXPECT_FALSE(mesh.mbBonePalettesResolved);
    K7EffectSkinningInterface::ResolveBonePalettes(mesh, MakeSkeleton({"root", "knee", "hip"}));
    EXPECT_TRUE(mesh.mbBonePalettesResolved);
    EXPECT_EQ(mesh.mBonePalettes[0][0].mSkeletonIndex, 2);
    EXPECT_EQ(mesh.mBonePalettes[0][1].mSkeletonIndex, 1);
}

TEST_F(SkinningTest, ABoneBeyondTheSkeletonAndAnEmptyPaletteAndAnOversizedPalette) {
    D3DMesh mesh;
    AddPalette(mesh, {"root", "tail"});
    AddPalette(mesh, {});
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i)
        many.push_back("root");
    DCArray<D3DMesh::PaletteEntry> big;
    for (const std::string &name : many) {
        D3DMesh::PaletteEntry entry;
        entry.mBoneName = Symbol(name.c_str());
        big.Add(entry);
    }
    mesh.mBonePalettes.Add(big);
    Ptr<Node> root = Node::Create();
    auto made = MakeInstance(root.get(), {{"root", Quaternion::Identity(), Vector3(), Quaternion(Vector3(0, 0, 1), 1.0f),
                                           Vector3(1, 2, 3)}});
    SkeletonInstance &instance = *made;

    const auto *entry = K7EffectSkinningInterface::GetSkinningMatrices(&instance, &mesh, 0, Vector3(2, 2, 2));
    ASSERT_EQ(entry->mMatrixCount, 2);
    // "tail" is not a bone of the skeleton: the scale alone.
    ExpectMatrix(entry->mpMatrices[1], glm::vec3(2.0f), glm::quat(1, 0, 0, 0), glm::vec3(0.0f), "unknown bone");
    ExpectMatrix(entry->mpMatrices[0], glm::vec3(2.0f), K7EffectSkinningGlm(Quaternion(Vector3(0, 0, 1), 1.0f)), glm::vec3(1, 2, 3),
                 "root bone");

    RecordingEffect effect;
    K7EffectSkinningInterface empty;
    empty.SetSkinning(&instance, &mesh, 1, Vector3(1, 1, 1));
    empty.ApplyParameters(&effect, K7EffectParameterMask(), nullptr);
    EXPECT_TRUE(effect.mCalls.empty()) << "a palette of no entries sets nothing";
    // A palette index the mesh does not have is an empty palette too.
    K7EffectSkinningInterface missing;
    missing.SetSkinning(&instance, &mesh, 7, Vector3(1, 1, 1));
    missing.ApplyParameters(&effect, K7EffectParameterMask(), nullptr);
    EXPECT_TRUE(effect.mCalls.empty());

    // Twenty entries: the parameter holds eighteen matrices, and eighteen are set.
    K7EffectSkinningInterface oversized;
    oversized.SetSkinning(&instance, &mesh, 2, Vector3(1, 1, 1));
    oversized.ApplyParameters(&effect, K7EffectParameterMask(), nullptr);
    ASSERT_EQ(effect.mCalls.size(), 1u);
    EXPECT_EQ(effect.mCalls[0].count, 18);
    EXPECT_EQ(effect.mCalls[0].values.size(), 18u * 16u);
}

TEST_F(SkinningTest, BoneMatricesCarryTheBindPoseToTheBoneRelativeToTheAgent) {
    D3DMesh mesh;
    AddPalette(mesh, {"hip", "knee"});
    Ptr<Node> root = Node::Create();
    const Quaternion r(Vector3(0, 1, 0), 0.7f);
    root->mLocal.mRot = r;
    root->mLocal.mTrans = Vector3(5, 0, -2);
    root->InvalidateGlobalTransform();
    const Quaternion c0(Vector3(1, 0, 0), 0.3f), c1(Vector3(0, 0, 1), -0.4f);
    const Vector3 u0(0, 1, 0), u1(0, 0.5f, 0.2f);
    const Quaternion l0(Vector3(0, 0, 1), 0.5f), l1(Vector3(0.6f, 0.8f, 0), 1.2f);
    const Vector3 p0(0.1f, 1.0f, 0.0f), p1(0.3f, 0.4f, -0.5f);
    auto made = MakeInstance(root.get(), {{"hip", c0, u0, l0, p0}, {"knee", c1, u1, l1, p1}});
    SkeletonInstance &instance = *made;
    const Vector3 scale(1.5f, 1.0f, 0.5f);

    const auto *entry = K7EffectSkinningInterface::GetSkinningMatrices(&instance, &mesh, 0, scale);
    ASSERT_EQ(entry->mMatrixCount, 2);
    // The bones hang off the root, so relative to the agent they sit at their local transforms;
    // the bind pose is undone first: rotation l * conj(c), translation l * (conj(c) * -u) + p.
    const struct {
        Quaternion c, l;
        Vector3 u, p;
    } bones[2] = {{c0, l0, u0, p0}, {c1, l1, u1, p1}};
    for (int j = 0; j < 2; ++j) {
        const glm::quat bindInverse = glm::conjugate(K7EffectSkinningGlm(bones[j].c));
        const glm::quat rotation = K7EffectSkinningGlm(bones[j].l) * bindInverse;
        const glm::vec3 translation = K7EffectSkinningGlm(bones[j].l) * (bindInverse * -K7EffectSkinningGlm(bones[j].u)) + K7EffectSkinningGlm(bones[j].p);
        ExpectMatrix(entry->mpMatrices[j], K7EffectSkinningGlm(scale), rotation, translation, j == 0 ? "hip" : "knee");
    }

    // A vertex at a bone's bind position, unscaled, lands on the bone.
    const auto *unscaled = K7EffectSkinningInterface::GetSkinningMatrices(&instance, &mesh, 0, Vector3(1, 1, 1));
    const Vector3 atHip = unscaled->mpMatrices[0].TransformPoint(u0);
    EXPECT_NEAR(atHip.x, p0.x, 1e-5f);
    EXPECT_NEAR(atHip.y, p0.y, 1e-5f);
    EXPECT_NEAR(atHip.z, p0.z, 1e-5f);
}

TEST_F(SkinningTest, TheHashFoldsTheKeyOnly) {
    D3DMesh mesh;
    SkeletonInstance instance;
    K7EffectSkinningInterface block;
    EXPECT_EQ(block.mStateHash, 0u);
    block.SetSkinning(&instance, &mesh, 3, Vector3(1, 2, 3));
    uint32_t h = 0x811C9DC5u;
    auto fold = [&h](uint32_t w) { h = h * 16777619u ^ w; };
    for (const void *p : {static_cast<const void *>(&instance), static_cast<const void *>(&mesh)}) {
        const uint64_t a = reinterpret_cast<uintptr_t>(p);
        fold(static_cast<uint32_t>(a));
        fold(static_cast<uint32_t>(a >> 32));
    }
    fold(3);
    for (float f : {1.0f, 2.0f, 3.0f}) {
        uint32_t w;
        std::memcpy(&w, &f, 4);
        fold(w);
    }
    EXPECT_EQ(block.ComputeStateHash(), h);
    EXPECT_EQ(block.mVarianceFlags, 0u);
}

} // namespace
