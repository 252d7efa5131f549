// The textures block: missing textures replaced by the device's static ones, the texture
// transform (expected values from GLM's matrices), the screen-space projection, which slots are
// bound when their texture is missing, and the hash's two forms.
#include <gtest/gtest.h>


#include "Render/Device/RenderGlobalParams.h"
#include "Render/Device/StaticResources.h"
#include "Render/Scene/K7EffectTexturesInterface.h"
#include "Sound/MoviePlayer.h"
#include "tests/Render/Device/EffectTestSupport.h"
#include "tests/Render/Scene/BlockTestSupport.h"
#include "tests/Scene/CameraGlm.h"
#include "tests/Scene/CameraTestSupport.h"

namespace {

using block_test::ExpectFloats;
using block_test::RecordingBlockEffect;

block_test::Writes Apply(K7EffectTexturesInterface &block, std::initializer_list<int> used) {
    RecordingBlockEffect effect(used);
    block.ApplyParameters(&effect, effect.Mask(), nullptr);
    return effect.Log();
}

// Where the transform sends a texture coordinate: (u, v) through row A's 2x2 and row B's offset.
Vector2 MapTexCoord(const K7EffectTexturesInterface &block, float u, float v) {
    return Vector2(u * block.mRowA[0] + v * block.mRowA[2] + block.mRowB[0],
                   u * block.mRowA[1] + v * block.mRowA[3] + block.mRowB[1]);
}

TEST(TexturesBlock, WithoutATransformTheDefaultRowsApply) {
    K7EffectTexturesInterface block;
    const block_test::Writes writes = Apply(block, {});
    ExpectFloats(writes.Last(57), {1, 0, 0, 1});
    ExpectFloats(writes.Last(58), {0, 0, 1, 1});
    EXPECT_EQ(block.GetStateHash(), 0u);
    const uint32_t hash = block.ComputeStateHash();
    EXPECT_NE(hash, 0u);
    EXPECT_EQ(block.GetStateHash(), hash);
    EXPECT_EQ(block.GetVarianceFlags(), 0u);
}

TEST(TexturesBlock, AQuarterTurnAboutTheCentreKeepsTheCentre) {
    K7EffectTexturesInterface block;
    block.SetTextureTransform(Vector2(0, 0), Vector2(1, 1), Vector2(0, 0), Vector2(0, 0), 90.0f, Vector2(0.5f, 0.5f),
                              Vector2(0, 0));
    const Vector2 centre = MapTexCoord(block, 0.5f, 0.5f);
    EXPECT_NEAR(centre.x, 0.5f, 1e-6f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-6f);
    // And the corner (0, 0) goes a quarter turn round it: to (1, 0) in row vectors.
    const Vector2 corner = MapTexCoord(block, 0.0f, 0.0f);
    EXPECT_NEAR(corner.x, 1.0f, 1e-6f);
    EXPECT_NEAR(corner.y, 0.0f, 1e-6f);
}

TEST(TexturesBlock, TheTransformAgreesWithGlm) {
    // A full transform, and one without rotation or shear (whose origins must cancel).
    struct Case {
        float degrees;
        Vector2 shear;
    };
    for (const Case &c : {Case{33.0f, Vector2(0.3f, -0.4f)}, Case{0.0f, Vector2(0.0f, 0.0f)}}) {
        SCOPED_TRACE(c.degrees);
        const Vector2 translation(0.1f, -0.2f), scale(2.0f, 0.5f), shear = c.shear, shearOrigin(0.25f, 0.75f),
            rotationOrigin(0.4f, 0.6f), extra(5.0f, 6.0f);
        const float degrees = c.degrees;
        K7EffectTexturesInterface block;
        block.SetTextureTransform(translation, scale, shear, shearOrigin, degrees, rotationOrigin, extra);
        // GLM builds the column-vector form, each of our row-vector factors transposed, in
        // reverse. GLM keeps columns, so a GLM element [i][j] is our [i][j] of the same factor.
        glm::mat4 shearing(1.0f);
        shearing[0][1] = shear.y;
        shearing[1][0] = shear.x;
        shearing[3][0] = -shearOrigin.y * shear.x;
        shearing[3][1] = -shearOrigin.x * shear.y;
        const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(rotationOrigin.x, rotationOrigin.y, 0)) *
                            glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0, 0, 1)) *
                            glm::translate(glm::mat4(1.0f), glm::vec3(-rotationOrigin.x, -rotationOrigin.y, 0)) *
                            shearing * glm::scale(glm::mat4(1.0f), glm::vec3(scale.x, scale.y, 1));
        ExpectFloats({block.mRowA[0], block.mRowA[1], block.mRowA[2], block.mRowA[3]},
                     {m[0][0], m[0][1], m[1][0], m[1][1]}, "row A", 1e-5f);
        ExpectFloats({block.mRowB[0], block.mRowB[1], block.mRowB[2], block.mRowB[3]},
                     {m[3][0] + translation.x, m[3][1] + translation.y, 5.0f, 6.0f}, "row B", 1e-5f);
        EXPECT_EQ(block.mProjectionMode, K7EffectTexturesInterface::eTextureTransform);
    }
}

TEST(TexturesBlock, ProjectionModeAppliesRowsOfOnesAndHashesItsOwnFields) {
    K7EffectTexturesInterface block;
    block.SetTextureTransform(Vector2(3, 4), Vector2(2, 2), Vector2(0, 0), Vector2(0, 0), 10.0f, Vector2(0, 0),
                              Vector2(0, 0));
    const uint32_t transformHash = block.ComputeStateHash();
    block.SetScreenProjection(nullptr, nullptr, 1.5f, 0.25f, Vector3(0, 0, 0), true);
    const uint32_t projectedHash = block.ComputeStateHash();
    EXPECT_NE(projectedHash, transformHash);
    const block_test::Writes writes = Apply(block, {});
    ExpectFloats(writes.Last(57), {1, 1, 1, 1});
    ExpectFloats(writes.Last(58), {1, 1, 1, 1});
    ExpectFloats(writes.Last(54), {1.5f});
    ExpectFloats(writes.Last(62), {0.25f});
    // In projection mode the rows are not hashed.
    block.mRowA[0] = 42.0f;
    EXPECT_EQ(block.ComputeStateHash(), projectedHash);
    block.mUVScaling = 0.5f;
    EXPECT_NE(block.ComputeStateHash(), projectedHash);
}

TEST(TexturesBlock, SlotsBoundEvenWhenEmptyAndSlotsSkipped) {
    K7EffectTexturesInterface block;
    const block_test::Writes writes = Apply(block, {64, 65, 66, 67, 68, 69, 71, 72, 75, 97, 101});
    // 65 and 67-69 unbind their sampler; 71, 72 and 97 are left alone without a texture.
    for (int slot : {64, 65, 66, 67, 68, 69, 75}) {
        EXPECT_EQ(writes.Count(slot), 1) << slot;
        EXPECT_EQ(writes.LastTexture(slot), nullptr) << slot;
    }
    for (int slot : {71, 72, 97, 102, 103})
        EXPECT_FALSE(writes.Wrote(slot)) << slot;
    EXPECT_EQ(writes.Order(), (std::vector<int32_t>{57, 58, 64, 65, 67, 68, 69, 66, 101, 75}));
}

TEST(TexturesBlock, TheOutlineSlotTakesTheDiffuseTextureWithoutAnOutlineMap) {
    K7Texture diffuse, outline, shadow;
    shadow.mWidth = 256;
    shadow.mHeight = 128;
    K7EffectTexturesInterface block;
    block.mpDiffuse = &diffuse;
    block.mpShadowAccumulation = &shadow;
    block_test::Writes writes = Apply(block, {72, 97});
    EXPECT_EQ(writes.LastTexture(72), &diffuse);
    EXPECT_EQ(writes.LastTexture(97), &shadow);
    ExpectFloats(writes.Last(102), {256.0f});
    ExpectFloats(writes.Last(103), {128.0f});
    block.mpOutlineDiscontinuity = &outline;
    writes = Apply(block, {72});
    EXPECT_EQ(writes.LastTexture(72), &outline);
    // The shadow buffer goes only to effects that use it.
    EXPECT_FALSE(writes.Wrote(97));
}

TEST(TexturesBlock, AMoviesThreePlanesInOrder) {
    K7Texture planes[3];
    MoviePlayer movie;
    for (int i = 0; i < 3; ++i)
        movie.SetPlaneTexture(i, &planes[i]);
    K7EffectTexturesInterface block;
    block.mpDiffuse = &planes[0];
    block.SetMovie(&movie);
    EXPECT_EQ(block.mpDiffuse, nullptr);
    const block_test::Writes writes = Apply(block, {});
    EXPECT_EQ(writes.LastTexture(76), &planes[0]);
    EXPECT_EQ(writes.LastTexture(77), &planes[1]);
    EXPECT_EQ(writes.LastTexture(78), &planes[2]);
    // A texture after the movie replaces it.
    block.SetTexture(nullptr);
    EXPECT_EQ(block.mpMovie, nullptr);
}

// With a device on the recorder: the static textures exist.
class TexturesOnDevice : public effect_test::EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        ASSERT_TRUE(Start());
        ASSERT_NE(GetStaticBlackTexture(), nullptr);
        RenderGlobalParams::ResetScreenEffects();
    }
    void TearDown() override {
        RenderGlobalParams::ResetScreenEffects();
        EffectTest::TearDown();
    }
};

TEST_F(TexturesOnDevice, ATextureWithoutItsDeviceTextureIsStoredAsTheStaticBlack) {
    K7Texture unmade, made;
    effect_test::FillTexture(made, 2, 2, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
    K7EffectTexturesInterface block;
    block.SetTexture(&unmade);
    EXPECT_EQ(block.mpDiffuse, GetStaticBlackTexture());
    block.SetTexture(nullptr);
    EXPECT_EQ(block.mpDiffuse, GetStaticBlackTexture());
    block.SetTexture(&made);
    EXPECT_EQ(block.mpDiffuse, &made);
    // The light map the same way, prepared for HDR once it is taken.
    block.SetLightMap(&unmade);
    EXPECT_EQ(block.mpLightMap, GetStaticBlackTexture());
    EXPECT_FALSE(unmade.mbAlphaHDR);
    block.SetLightMap(&made);
    EXPECT_EQ(block.mpLightMap, &made);
    EXPECT_TRUE(made.mbAlphaHDR);
}

// A movie's alpha plane goes in the diffuse slot (a movie leaves the diffuse texture empty); a
// movie without alpha binds the static white there, so its alpha is 1.
TEST_F(TexturesOnDevice, AMoviesAlphaPlaneTakesTheDiffuseSlotWhiteWithoutAlpha) {
    K7Texture planes[4];
    MoviePlayer movie;
    for (int i = 0; i < 3; ++i)
        movie.SetPlaneTexture(i, &planes[i]);
    K7EffectTexturesInterface block;
    block.SetMovie(&movie);
    block_test::Writes writes = Apply(block, {64});
    EXPECT_EQ(writes.LastTexture(64), GetStaticWhiteTexture());
    EXPECT_EQ(writes.LastTexture(78), &planes[2]);
    movie.SetPlaneTexture(MoviePlayer::kAlphaPlane, &planes[3]);
    EXPECT_EQ(movie.GetAlphaPlane(), &planes[3]);
    writes = Apply(block, {64});
    EXPECT_EQ(writes.LastTexture(64), &planes[3]);
    // An effect that does not use the slot gets nothing there.
    writes = Apply(block, {});
    EXPECT_FALSE(writes.Wrote(64));
    // A texture after the movie takes the slot back.
    K7Texture diffuse;
    block.SetMovie(nullptr);
    block.mpDiffuse = &diffuse;
    writes = Apply(block, {64});
    EXPECT_EQ(writes.LastTexture(64), &diffuse);
}

TEST_F(TexturesOnDevice, MissingMapsOfATriangleSetBecomeStaticTextures) {
    D3DMesh::TriangleSet set;
    K7EffectTexturesInterface block;
    block.SetFromTriangleSet(set);
    EXPECT_EQ(block.mpNormalMap, GetStaticBlackTexture());
    EXPECT_EQ(block.mpReflectionMap, GetStaticBlackTexture());
    EXPECT_EQ(block.mpSubsurfaceScattering, GetStaticWhiteTexture());
    EXPECT_EQ(block.mpSpecularMap, nullptr);
    EXPECT_EQ(block.mpAmbientTexture, nullptr);
    EXPECT_EQ(block.mpOutlineDiscontinuity, nullptr);
    EXPECT_EQ(block.mpCartoonRamp, nullptr) << "no ramp without toon rendering";
    EXPECT_EQ(block.mLightMapHDRScale, 1.0f) << "on at 1.0 before a scene publishes";
    RenderGlobalParams::GetScreenEffects().mbHDRLightmapsEnabled = false;
    block.SetFromTriangleSet(set);
    EXPECT_EQ(block.mLightMapHDRScale, 0.0f);
}

TEST_F(TexturesOnDevice, TheCartoonRampOfEachShadeSetting) {
    // Setting -> bands of the generated ramp (6 is the material's own texture, null here).
    const std::pair<int32_t, int32_t> table[] = {{0, 7}, {1, 6}, {2, 5}, {3, 4}, {4, 3}, {5, 2}, {7, 4}, {-1, 4}};
    D3DMesh::TriangleSet set;
    set.mbToonRendering = true;
    K7EffectTexturesInterface block;
    for (const auto &[setting, bands] : table) {
        set.mToonNumShades = setting;
        block.SetFromTriangleSet(set);
        EXPECT_EQ(block.mpCartoonRamp, GetToonTexture(bands)) << setting;
        EXPECT_NE(block.mpCartoonRamp, nullptr);
    }
    set.mToonNumShades = D3DMesh::TriangleSet::eNumToonShadesUseTexture;
    block.SetFromTriangleSet(set);
    EXPECT_EQ(block.mpCartoonRamp, GetStaticWhiteTexture());
    const block_test::Writes writes = Apply(block, {71, 70});
    EXPECT_EQ(writes.LastTexture(71), GetStaticWhiteTexture());
    EXPECT_EQ(writes.LastTexture(70), GetStaticLookupTexture());
}

TEST_F(TexturesOnDevice, EqualBlocksHashEqual) {
    D3DMesh::TriangleSet set;
    K7EffectTexturesInterface a, b;
    for (K7EffectTexturesInterface *block : {&a, &b}) {
        block->SetFromTriangleSet(set);
        block->SetTexture(nullptr);
        block->SetTextureTransform(Vector2(0, 0), Vector2(1, 1), Vector2(0, 0), Vector2(0, 0), 45.0f, Vector2(0, 0),
                                   Vector2(0, 0));
    }
    EXPECT_EQ(a.ComputeStateHash(), b.ComputeStateHash());
    b.mLightMapHDRScale = 2.0f;
    EXPECT_NE(a.ComputeStateHash(), b.ComputeStateHash());
}

class TexturesProjected : public camera_test::CameraFixture {};

TEST_F(TexturesProjected, TheProjectedPointAgreesWithGlm) {
    OpenRoom({{"cam", Vector3(0, 1, -6), Quaternion::Identity()}}, {}, {"thing"});
    Camera *camera = CameraOf("cam");
    Agent *thing = FindAgent("thing");
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(thing, nullptr);
    thing->mpNode->mLocal.mTrans = Vector3(1.0f, 0.5f, 2.0f);
    thing->mpNode->InvalidateGlobalTransform();
    const Vector3 point(0.25f, 0.0f, 0.0f);
    K7EffectTexturesInterface block;
    block.SetScreenProjection(camera, thing, 1.5f, 0.25f, point, true);
    const block_test::Writes writes = Apply(block, {});
    // GLM: the point placed by the agent, into view space by GLM's own view of the camera node,
    // then by the camera's projection (its own tests hold it against GLM's perspective).
    const glm::mat4 view = camera_test::GlmView(Vector3(0, 1, -6), Quaternion::Identity());
    const Matrix4 &ours = camera->GetProjectionMatrix();
    glm::mat4 projection;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            projection[r][c] = ours.m[r][c];
    const glm::vec4 world(1.25f, 0.5f, 2.0f, 1.0f);
    const glm::vec4 inView = view * world;
    const glm::vec4 clip = projection * inView;
    const float depth = inView.z;
    const float g = (1.0f - 0.25f) * depth;
    ExpectFloats(writes.Last(61), {depth}, "depth scale", 1e-4f);
    ExpectFloats(writes.Last(63), {g * clip.x / clip.w, g * (clip.y / clip.w) / 1.5f, 0, 0}, "translation", 1e-4f);
    // Without depth the scale is 1.
    block.SetScreenProjection(camera, thing, 1.5f, 0.25f, point, false);
    ExpectFloats(Apply(block, {}).Last(61), {1.0f});
}

} // namespace
