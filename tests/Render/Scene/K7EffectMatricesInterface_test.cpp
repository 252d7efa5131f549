// The matrices block: world matrices with and without billboards (expected values from GLM's
// quaternion and matrix maths, transposed to our row vectors), the environment axes, the values
// applied by the effect's parameters, and the hash over its 27 words (folded again here by a
// plain FNV-1 loop).
#include <gtest/gtest.h>

#include <cmath>

#include "Render/Scene/K7EffectMatricesInterface.h"
#include "tests/Render/Scene/BlockTestSupport.h"
#include "tests/Scene/CameraGlm.h"
#include "tests/Scene/CameraTestSupport.h"

namespace {

using block_test::ExpectFloats;
using block_test::RecordingBlockEffect;
using camera_test::G;

// Our row-vector matrix against GLM's column-vector one: ours is the transpose, and GLM keeps its
// matrices column after column, so element [i][j] of both is the same number.
void ExpectMatrix(const std::vector<float> &ours, const glm::mat4 &columnMatrix, const char *what,
                  float tolerance = 1e-5f) {
    ASSERT_EQ(ours.size(), 16u) << what;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            EXPECT_NEAR(ours[static_cast<size_t>(row * 4 + col)], columnMatrix[row][col], tolerance)
                << what << " [" << row << "][" << col << "]";
}
std::vector<float> Floats(const Matrix4 &m) { return std::vector<float>(&m.m[0][0], &m.m[0][0] + 16); }

// Applies the block to an effect using `used`.
block_test::Writes Apply(K7EffectMatricesInterface &block, std::initializer_list<int> used) {
    RecordingBlockEffect effect(used);
    block.ApplyParameters(&effect, effect.Mask(), nullptr);
    return effect.Log();
}

Transform At(const Vector3 &position, const Quaternion &rotation) {
    Transform t;
    t.mTrans = position;
    t.mRot = rotation;
    return t;
}

TEST(MatricesBlock, ANewBlockHasItsDefaults) {
    K7EffectMatricesInterface block;
    EXPECT_TRUE(block.mWorldMatrix.IsIdentity(1e-9f));
    EXPECT_EQ(block.mpCamera, nullptr);
    EXPECT_EQ(block.mEnvMapX, Vector3(0, 0, 0));
    EXPECT_EQ(block.GetStateHash(), 0u);
}

TEST(MatricesBlock, UniformScaleTwoWithoutBillboardIsADiagonal) {
    K7EffectMatricesInterface block;
    block.SetFromTransform(At(Vector3(), Quaternion::Identity()), nullptr, Vector3(1, 1, 1), 2.0f, Transform(), false,
                           0);
    ExpectFloats(Floats(block.mWorldMatrix), {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    // Unrotated, the environment axes are the world's.
    EXPECT_EQ(block.mEnvMapX, Vector3(1, 0, 0));
    EXPECT_EQ(block.mEnvMapY, Vector3(0, 1, 0));
}

TEST(MatricesBlock, ScaleRotationAndTranslationAgreeWithGlm) {
    const Quaternion q(Vector3(0.3f, 1.0f, -0.2f).NormalizedOrSelf(), 0.9f);
    K7EffectMatricesInterface block;
    block.SetFromTransform(At(Vector3(1, 2, 3), q), nullptr, Vector3(1, 2, 3), 0.5f, Transform(), false, 0);
    const glm::mat4 expected = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) * glm::mat4_cast(G(q)) *
                               glm::scale(glm::mat4(1.0f), glm::vec3(0.5f, 1.0f, 1.5f));
    ExpectMatrix(Floats(block.mWorldMatrix), expected, "world");
    // The axes of the world in object space: the inverse rotation applied to them.
    const glm::vec3 x = glm::conjugate(G(q)) * glm::vec3(1, 0, 0);
    const glm::vec3 y = glm::conjugate(G(q)) * glm::vec3(0, 1, 0);
    ExpectFloats({block.mEnvMapX.x, block.mEnvMapX.y, block.mEnvMapX.z}, {x.x, x.y, x.z}, "x axis", 1e-6f);
    ExpectFloats({block.mEnvMapY.x, block.mEnvMapY.y, block.mEnvMapY.z}, {y.x, y.y, y.z}, "y axis", 1e-6f);
    // A screen quad's plain transform.
    K7EffectMatricesInterface quad;
    quad.SetWorldTransform(Vector3(1, 2, 3), q, Vector3(0.5f, 1.0f, 1.5f));
    ExpectMatrix(Floats(quad.mWorldMatrix), expected, "plain");
}

TEST(MatricesBlock, TheHashFoldsItsTwentySevenWords) {
    K7EffectMatricesInterface block;
    block.SetWorldTransform(Vector3(4, 5, 6), Quaternion::Identity(), Vector3(1, 1, 1));
    block.mEnvMapX = Vector3(1, 0, 0);
    block.mEnvMapY = Vector3(0, 1, 0);
    block.m2DShadowNear = 2.0f;
    block.m2DShadowFar = 7.0f;
    // A plain FNV-1 over the same words: world, 1.0 and 0, the camera (null: two zero words on a
    // 64-bit process), the axes, the distances.
    std::vector<float> words = Floats(block.mWorldMatrix);
    words.insert(words.end(), {1.0f, 0.0f, 0.0f, 0.0f, 1, 0, 0, 0, 1, 0, 2.0f, 7.0f});
    uint32_t h = 0x811C9DC5u;
    for (float f : words) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        h = (h * 16777619u) ^ bits;
    }
    ASSERT_EQ(words.size(), sizeof(void *) == 8 ? 28u : 27u);
    EXPECT_EQ(block.ComputeStateHash(), h);
    EXPECT_EQ(block.GetVarianceFlags(), 0u);
}

TEST(MatricesBlock, WithoutACameraIdentityViewAndProjectionAndNoCameraValues) {
    K7EffectMatricesInterface block;
    block.SetWorldTransform(Vector3(1, 0, 0), Quaternion::Identity(), Vector3(2, 2, 2));
    const block_test::Writes writes = Apply(block, {31, 33, 35, 36, 37, 60, 116, 117, 118, 119});
    ExpectFloats(writes.Last(37), Floats(block.mWorldMatrix));
    ExpectFloats(writes.Last(36), Floats(block.mWorldMatrix));
    ExpectFloats(writes.Last(33), Floats(Matrix4::Identity()));
    EXPECT_FALSE(writes.Wrote(60));
    EXPECT_FALSE(writes.Wrote(116));
    // The 2D-shadow distances go always.
    ExpectFloats(writes.Last(121), {0.0f});
    ExpectFloats(writes.Last(122), {0.0f});
    EXPECT_EQ(writes.Order(), (std::vector<int32_t>{36, 37, 31, 33, 35, 121, 122}));
}

TEST(MatricesBlock, AScaleOfZeroAppliesFiniteInverses) {
    K7EffectMatricesInterface block;
    block.SetFromTransform(At(Vector3(1, 2, 3), Quaternion::Identity()), nullptr, Vector3(1, 1, 1), 0.0f, Transform(),
                           false, 0);
    const block_test::Writes writes = Apply(block, {32, 59});
    for (float v : writes.Last(32))
        EXPECT_TRUE(std::isfinite(v));
    for (float v : writes.Last(59))
        EXPECT_TRUE(std::isfinite(v));
}

class MatricesWithCamera : public camera_test::CameraFixture {
protected:
    Camera *OpenCamera(const Vector3 &position, const Quaternion &rotation) {
        OpenRoom({{"cam", position, rotation, {Value<float>("Depth Of Field Fall Off - Far", 0.0f)}}});
        return CameraOf("cam");
    }
};

TEST_F(MatricesWithCamera, CameraPositionAloneAlsoSetsTheInverseWorld) {
    const Quaternion turn(Vector3(0, 1, 0), 0.5f);
    Camera *camera = OpenCamera(Vector3(3, 1, -4), turn);
    ASSERT_NE(camera, nullptr);
    K7EffectMatricesInterface block;
    const Quaternion q(Vector3(1, 0, 0), 0.25f);
    block.SetFromTransform(At(Vector3(1, 2, 3), q), camera, Vector3(1, 1, 1), 2.0f, Transform(), false, 0);
    const block_test::Writes writes = Apply(block, {59});
    const glm::mat4 world =
        glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) * glm::mat4_cast(G(q)) * glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    ExpectMatrix(writes.Last(32), glm::inverse(world), "inverse world", 1e-5f);
    const glm::vec4 eye = glm::inverse(world) * glm::vec4(3, 1, -4, 1);
    ExpectFloats(writes.Last(59), {eye.x, eye.y, eye.z, 1.0f}, "camera position", 1e-5f);
    EXPECT_EQ(writes.Order(), (std::vector<int32_t>{32, 59, 121, 122}));
}

TEST_F(MatricesWithCamera, ViewProjectionFieldOfViewAndDepthOfField) {
    Camera *camera = OpenCamera(Vector3(0, 1, -5), Quaternion::Identity());
    ASSERT_NE(camera, nullptr);
    RenderDevice::GetState().mBackBufferWidth = 800;
    RenderDevice::GetState().mBackBufferHeight = 600;
    K7EffectMatricesInterface block;
    block.SetFromTransform(At(Vector3(0, 0, 0), Quaternion::Identity()), camera, Vector3(1, 1, 1), 1.0f, Transform(),
                           false, 0);
    const block_test::Writes writes = Apply(block, {34, 37, 60, 118});
    // The view and projection are the camera's (its own tests hold them against GLM's).
    const glm::mat4 v = G(camera->GetViewMatrix());
    const glm::mat4 p = G(camera->GetProjectionMatrix());
    ExpectMatrix(writes.Last(37), p * v, "world-view-projection", 1e-5f);
    ExpectMatrix(writes.Last(34), glm::inverse(v), "inverse view", 1e-5f);
    // Field of view: 60 degrees across a 4:3 picture, 45 down; the window is 800 x 600.
    const std::vector<float> fov = writes.Last(60);
    ASSERT_EQ(fov.size(), 4u);
    EXPECT_NEAR(fov[0], 60.0 * camera_test::kPiDouble / 180.0, 1e-5);
    EXPECT_NEAR(fov[1], 45.0 * camera_test::kPiDouble / 180.0, 1e-5);
    EXPECT_FLOAT_EQ(fov[2], 1.0f / 800.0f);
    EXPECT_FLOAT_EQ(fov[3], 1.0f / 600.0f);
    // Depth of field: the module's defaults, with the far ramp of 0 applied as 0.000001.
    ExpectFloats(writes.Last(116), {4.0f});
    ExpectFloats(writes.Last(117), {2.0f});
    ExpectFloats(writes.Last(118), {0.000001f});
    ExpectFloats(writes.Last(119), {1.0f});
}

// One block applied again and again, as a kept one is from frame to frame: world x view x
// projection follows each change of its world (through either setter, or written in place right
// after one as the mesh draw's bone is), of its camera's place and of its camera.
TEST_F(MatricesWithCamera, EveryChangeOfTheWorldOrTheCameraReachesTheNextApply) {
    OpenRoom({{"cam", Vector3(0, 1, -5), Quaternion::Identity(), {}},
              {"cam2", Vector3(2, 0, -6), Quaternion(Vector3(0, 1, 0), 0.3f), {}}});
    Camera *camera = CameraOf("cam");
    Camera *other = CameraOf("cam2");
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(other, nullptr);
    // The camera's view and projection are its own (its tests hold them against GLM's).
    auto viewProjection = [](Camera *of) { return G(of->GetProjectionMatrix()) * G(of->GetViewMatrix()); };
    auto placed = [](const Vector3 &at, const Quaternion &q, float scale) {
        return glm::translate(glm::mat4(1.0f), glm::vec3(at.x, at.y, at.z)) * glm::mat4_cast(G(q)) *
               glm::scale(glm::mat4(1.0f), glm::vec3(scale));
    };
    const Quaternion q(Vector3(1, 0, 0), 0.25f);
    K7EffectMatricesInterface block;
    block.SetFromTransform(At(Vector3(1, 2, 3), q), camera, Vector3(1, 1, 1), 1.0f, Transform(), false, 0);
    ExpectMatrix(Apply(block, {37}).Last(37), viewProjection(camera) * placed(Vector3(1, 2, 3), q, 1.0f), "first");
    ExpectMatrix(Apply(block, {37}).Last(37), viewProjection(camera) * placed(Vector3(1, 2, 3), q, 1.0f), "again");

    block.SetWorldTransform(Vector3(4, 0, 1), Quaternion::Identity(), Vector3(2, 2, 2));
    ExpectMatrix(Apply(block, {37}).Last(37), viewProjection(camera) * placed(Vector3(4, 0, 1), Quaternion::Identity(), 2.0f),
                 "a world set on its own");

    block.SetFromTransform(At(Vector3(-1, 0, 2), q), camera, Vector3(1, 1, 1), 3.0f, Transform(), false, 0);
    ExpectMatrix(Apply(block, {37}).Last(37), viewProjection(camera) * placed(Vector3(-1, 0, 2), q, 3.0f),
                 "an object's transform");

    block.SetFromTransform(At(Vector3(-1, 0, 2), q), camera, Vector3(1, 1, 1), 3.0f, Transform(), false, 0);
    block.mWorldMatrix = Matrix4::Multiply(Matrix4::Translation(Vector3(0, 5, 0)), block.mWorldMatrix);
    ExpectMatrix(Apply(block, {37}).Last(37),
                 viewProjection(camera) * placed(Vector3(-1, 0, 2), q, 3.0f) *
                     glm::translate(glm::mat4(1.0f), glm::vec3(0, 5, 0)),
                 "a bone written after the transform");

    Node *eye = camera->GetAgent()->mpNode.get();
    eye->mLocal.mTrans = Vector3(0, 3, -8);
    eye->InvalidateGlobalTransform();
    ExpectMatrix(Apply(block, {37}).Last(37),
                 viewProjection(camera) * placed(Vector3(-1, 0, 2), q, 3.0f) *
                     glm::translate(glm::mat4(1.0f), glm::vec3(0, 5, 0)),
                 "a moved camera");

    block.SetFromTransform(At(Vector3(-1, 0, 2), q), other, Vector3(1, 1, 1), 3.0f, Transform(), false, 0);
    ExpectMatrix(Apply(block, {37}).Last(37), viewProjection(other) * placed(Vector3(-1, 0, 2), q, 3.0f),
                 "another camera");
}

TEST_F(MatricesWithCamera, TheScenesTwoDimensionalShadowDistances) {
    Camera *camera = OpenCamera(Vector3(0, 0, -5), Quaternion::Identity());
    ASSERT_NE(camera, nullptr);
    camera->GetAgent()->mpScene->m2DShadowZMin = 1.5f;
    camera->GetAgent()->mpScene->m2DShadowZMax = 8.0f;
    K7EffectMatricesInterface block;
    block.SetFromTransform(Transform(), camera, Vector3(1, 1, 1), 1.0f, Transform(), false, 0);
    const block_test::Writes writes = Apply(block, {});
    ExpectFloats(writes.Last(121), {1.5f});
    ExpectFloats(writes.Last(122), {8.0f});
}

TEST_F(MatricesWithCamera, FacingBillboardAgreesWithGlm) {
    const Quaternion c = [] {
        Quaternion q(Vector3(0.2f, 1.0f, 0.1f).NormalizedOrSelf(), 2.1f);
        return q;
    }();
    Camera *camera = OpenCamera(Vector3(0, 1, -5), c);
    ASSERT_NE(camera, nullptr);
    const Quaternion objectRotation(Vector3(0, 0, 1), 0.4f);
    Transform pivot;
    pivot.mTrans = Vector3(0.5f, 0.0f, 0.25f);
    K7EffectMatricesInterface block;
    block.SetFromTransform(At(Vector3(2, 0, 1), objectRotation), camera, Vector3(1, 2, 1), 3.0f, pivot, true, 0);
    // GLM: the camera's rotation times a half turn about Y; the pivot turned by the object's
    // rotation; then the uniform scale and the object's place. Column vectors apply right to left.
    const glm::quat face = G(c) * glm::angleAxis(glm::pi<float>(), glm::vec3(0, 1, 0));
    const glm::vec3 offset = G(objectRotation) * glm::vec3(0.5f, 0.0f, 0.25f);
    const glm::mat4 expected = glm::translate(glm::mat4(1.0f), glm::vec3(2, 0, 1)) *
                               glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)) * glm::translate(glm::mat4(1.0f), offset) *
                               glm::mat4_cast(face) * glm::scale(glm::mat4(1.0f), glm::vec3(1, 2, 1));
    ExpectMatrix(Floats(block.mWorldMatrix), expected, "facing billboard", 2e-5f);
}

TEST_F(MatricesWithCamera, UprightBillboardAgreesWithGlm) {
    const Quaternion c(Vector3(0.3f, 1.0f, 0.0f).NormalizedOrSelf(), 0.8f);
    Camera *camera = OpenCamera(Vector3(0, 1, -5), c);
    ASSERT_NE(camera, nullptr);
    K7EffectMatricesInterface block;
    block.SetFromTransform(At(Vector3(1, 2, 3), Quaternion::Identity()), camera, Vector3(1, 1, 1), 1.0f, Transform(),
                           true, 1);
    const glm::vec3 up = G(c) * glm::vec3(0, 1, 0), forward = G(c) * glm::vec3(0, 0, 1);
    const glm::vec3 right = glm::normalize(glm::cross(forward, up));
    const glm::vec3 side = glm::normalize(glm::cross(right, glm::vec3(0, 1, 0)));
    ExpectFloats(Floats(block.mWorldMatrix),
                 {right.x, right.y, right.z, 0, 0, 1, 0, 0, side.x, side.y, side.z, 0, 1, 2, 3, 1}, "upright", 1e-5f);
}

TEST_F(MatricesWithCamera, UprightBillboardOfARolledCameraKeepsItsShortSideVector) {
    // Turned a third about (1, 1, 1), exactly: it looks along +X with +Z up, so its right vector
    // is vertical and the side vector has no length.
    Camera *camera = OpenCamera(Vector3(0, 0, -5), Quaternion(0.5f, 0.5f, 0.5f, 0.5f));
    ASSERT_NE(camera, nullptr);
    K7EffectMatricesInterface block;
    block.SetFromTransform(Transform(), camera, Vector3(1, 1, 1), 1.0f, Transform(), true, 1);
    for (int col = 0; col < 3; ++col) {
        EXPECT_EQ(block.mWorldMatrix.m[2][col], 0.0f);
        EXPECT_EQ(block.mWorldMatrix.m[0][col], col == 1 ? -1.0f : 0.0f) << "the right vector";
    }
}

TEST_F(MatricesWithCamera, BillboardModeTwoLeavesTheWorldMatrix) {
    Camera *camera = OpenCamera(Vector3(0, 0, -5), Quaternion::Identity());
    K7EffectMatricesInterface block;
    block.SetWorldTransform(Vector3(7, 8, 9), Quaternion::Identity(), Vector3(1, 1, 1));
    const Matrix4 before = block.mWorldMatrix;
    block.SetFromTransform(At(Vector3(1, 1, 1), Quaternion::Identity()), camera, Vector3(2, 2, 2), 1.0f, Transform(),
                           true, 2);
    ExpectFloats(Floats(block.mWorldMatrix), Floats(before));
    EXPECT_EQ(block.mpCamera, camera);
}

} // namespace
