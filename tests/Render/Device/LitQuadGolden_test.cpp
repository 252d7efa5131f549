// A quad lit by one point light and one directional light on Mesa's llvmpipe, its lighting handed
// to the effect by the lights and material blocks (the matrix by a test block): the lights belong
// to a light group of a scene, the lights block chooses them for the quad's agent and applies
// their colours, object-space position and direction, distances and the ambient colour; the
// material block applies the specular colour, which the test shader adds lit by the point light.
//
// The shader lights per pixel in object space: colour = ambient + (light colour + specular
// colour) × max(N·L, 0) × saturate(1 − (d − min) × invRange) + directional colour × max(N·−D, 0),
// N = (0, 0, 1). The expected pixels are worked out here from the lights as placed, the quad
// spanning the pixels [8, 56) of a 64 x 64 target (pixel centres on integer coordinates: object
// x = (px − 7.5) / 48, object y = 1 − (py − 7.5) / 48).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Scene/K7EffectLightsInterface.h"
#include "Render/Scene/K7EffectMaterialInterface.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "tests/Render/Device/EffectTestSupport.h"

using namespace effect_test;
using namespace graphics_test;

namespace {

constexpr int kSize = 64;

// Object space to clip space (rows; a position is a row vector).
constexpr std::array<float, 16> kPlacement = {1.5f, 0.0f, 0.0f, 0.0f,  //
                                              0.0f, 1.5f, 0.0f, 0.0f,  //
                                              0.0f, 0.0f, 0.0f, 0.0f,  //
                                              -0.765625f, -0.734375f, 0.5f, 1.0f};

constexpr const char kLitVs[] = "vs_3_0\n"
                                "dcl_position v0\n"
                                "dcl_normal v1\n"
                                "dcl_position o0\n"
                                "dcl_texcoord0 o1\n"
                                "dcl_texcoord1 o2\n"
                                "mul r0, v0.x, c10\n"
                                "mad r0, v0.y, c11, r0\n"
                                "mad r0, v0.z, c12, r0\n"
                                "add o0, r0, c13\n"
                                "mov o1, v0\n"
                                "mov o2, v1\n";
// c0 minimum distances, c1 inverse ranges, c4 light 0 colour, c5 its position, c10 directional
// colour, c11 towards the directional light, c12 ambient, c13 specular colour.
constexpr const char kLitPs[] = "ps_3_0\n"
                                "def c31, 0, 1, 0, 0\n"
                                "dcl_texcoord0 v0\n"
                                "dcl_texcoord1 v1\n"
                                "add r0.xyz, c5, -v0\n"
                                "dp3 r1.x, r0, r0\n"
                                "rsq r1.y, r1.x\n"
                                "mul r0.xyz, r0, r1.y\n"
                                "rcp r1.z, r1.y\n"
                                "dp3_sat r2.x, v1, r0\n"
                                "add r1.w, r1.z, -c0.x\n"
                                "mad_sat r1.w, -r1.w, c1.x, c31.y\n"
                                "mul r2.x, r2.x, r1.w\n"
                                "add r3.xyz, c4, c13\n"
                                "mul r4.xyz, r3, r2.x\n"
                                "dp3_sat r2.y, v1, c11\n"
                                "mad r4.xyz, c10, r2.y, r4\n"
                                "add r4.xyz, r4, c12\n"
                                "mov r4.w, c31.y\n"
                                "mov oC0, r4\n";

std::string LitEffect() {
    return std::string("effect NormalMap3Lights\ntechnique 0\npass\nstreams 0x5\nvs\n") + kLitVs + "end\nps\n" +
           kLitPs +
           "end\nvertex sWorldViewProjectionMatrix 10\n"
           "pixel sLightMinDistance 0\npixel sLightInvDeltaDistance 1\npixel sLight0Color 4\n"
           "pixel sLight0Position 5\npixel sLightDirColor 10\npixel sLightDirDirection 11\n"
           "pixel sAmbientLightColor 12\npixel sMaterialSpecularParams1 13\n";
}

// The lights as placed.
const Vector3 kLampAt(0.2f, 0.8f, 0.5f);
const Color kLampColour(1.0f, 0.5f, 0.25f, 1.0f);
constexpr float kLampMax = 2.0f;
const Color kSunColour(0.25f, 0.25f, 0.5f, 1.0f);
const Color kAmbient(0.05f, 0.05f, 0.05f, 1.0f);
const Color kSpecular(0.1f, 0.2f, 0.0f, 1.0f);

class LitQuadGolden : public LlvmpipeEffectTest<kSize> {
protected:
    void SetUp() override {
        LlvmpipeEffectTest::SetUp();
        if (HasFatalFailure())
            return;
        RenderDevice::GetState().mbGammaCorrect = false;
        mScene.mAmbientColor = kAmbient;
        mpGroup = mScene.GetLightGroup(Symbol("default"), true);
        mpQuad = Agent::Create(String("quad"), &mScene);
        mpLamp = Agent::Create(String("lamp"), &mScene);
        mpSun = Agent::Create(String("sun"), &mScene);
    }
    void TearDown() override {
        mLights[0].reset();
        mLights[1].reset();
        for (Agent *agent : {mpQuad, mpLamp, mpSun})
            delete agent;
        mpBinary.reset();
        LlvmpipeEffectTest::TearDown();
    }

    LightInstance *AddLight(Agent *agent, int32_t type, const Color &colour, int slot) {
        mLights[slot] = std::make_unique<LightInstance>(&mScene, agent);
        LightInstance *light = mLights[slot].get();
        light->mLightType.mLightType = type;
        light->mColor = colour;
        light->mGroups.Insert(String("default"));
        mpGroup->AddLight(light);
        return light;
    }

    Scene mScene;
    LightGroup *mpGroup = nullptr;
    Agent *mpQuad = nullptr, *mpLamp = nullptr, *mpSun = nullptr;
    std::unique_ptr<LightInstance> mLights[2];
    std::unique_ptr<K7EffectBinary> mpBinary;
};

// The lit colour at an object-space point of the quad, from the lights as placed.
std::array<int, 3> Expected(double x, double y, const Vector3 &towardsSun) {
    const double lx = kLampAt.x - x, ly = kLampAt.y - y, lz = kLampAt.z;
    const double d = std::sqrt(lx * lx + ly * ly + lz * lz);
    const double facing = std::max(0.0, lz / d);
    const double reach = std::clamp(1.0 - d / kLampMax, 0.0, 1.0);
    const double sun = std::max(0.0, static_cast<double>(towardsSun.z));
    const double lamp[3] = {kLampColour.r, kLampColour.g, kLampColour.b};
    const double specular[3] = {kSpecular.r, kSpecular.g, kSpecular.b};
    const double sunColour[3] = {kSunColour.r, kSunColour.g, kSunColour.b};
    const double ambient[3] = {kAmbient.r, kAmbient.g, kAmbient.b};
    std::array<int, 3> out{};
    for (int c = 0; c < 3; ++c) {
        const double v = ambient[c] + (lamp[c] + specular[c]) * facing * reach + sunColour[c] * sun;
        out[static_cast<size_t>(c)] = static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    }
    return out;
}

TEST_F(LitQuadGolden, OnePointAndOneDirectionalLightThroughTheLightsAndMaterialBlocks) {
    mpBinary = PackOne(LitEffect());
    ASSERT_NE(mpBinary, nullptr);
    K7Effect *effect = mpBinary->GetEffect();
    ASSERT_NE(effect, nullptr);

    // The lamp, and the sun shining down and to the left (its direction is its node's +Z).
    mpLamp->mpNode->mLocal.mTrans = kLampAt;
    mpLamp->mpNode->InvalidateGlobalTransform();
    const Quaternion sunTurn(Vector3(0, 1, 0), -2.4980915f); // +Z turned to (-0.6, 0, -0.8)
    mpSun->mpNode->mLocal.mRot = sunTurn;
    mpSun->mpNode->InvalidateGlobalTransform();
    LightInstance *lamp = AddLight(mpLamp, LightType::ePoint, kLampColour, 0);
    lamp->mMinDistance = 0.0f;
    lamp->mMaxDistance = kLampMax;
    AddLight(mpSun, LightType::eDirectional, kSunColour, 1);
    const Vector3 towardsSun = -(sunTurn * Vector3(0, 0, 1));
    ASSERT_NEAR(towardsSun.x, 0.6f, 1e-4f);
    ASSERT_NEAR(towardsSun.z, 0.8f, 1e-4f);

    // A quad of one triangle set whose bounding sphere sits at its centre.
    D3DMesh::TriangleSet set;
    set.mLightingGroup = Symbol("default");
    set.mBoundingSphere.mCenter = Vector3(0.5f, 0.5f, 0.0f);
    set.mBoundingSphere.mRadius = 0.75f;
    set.mSpecularColor = kSpecular;
    set.mfEccentricity = 0.5f;
    K7EffectMaterialInterface material;
    material.SetFromTriangleSet(set, nullptr);
    material.ComputeStateHash();
    K7EffectLightsInterface lights;
    lights.SetFromTriangleSet(mpQuad, set, 1.0f, Symbol("default"), false, nullptr);
    lights.ComputeStateHash();
    ASSERT_EQ(lights.mpPointLights[0], lamp);
    EXPECT_EQ(lights.GetVarianceFlags(), 0x4u) << "one point light and a directional one";

    const float quad[4][6] = {{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1}, {1, 1, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1}};
    K7VertexBuffer vertices;
    FillVertexBuffer(vertices, quad, 4, 24, {{0, 0, 3}, {2, 12, 3}});
    K7IndexBuffer indices;
    FillIndexBuffer(indices, {3, 0, 1, 3, 1, 2});
    TestBlock matrices({MatrixValue(37, kPlacement)});
    IndexedDraw quadDraw(vertices, indices, 2, 4);
    K7RenderInst &draw = quadDraw.draw;
    draw.mRenderState.SetField(K7RenderStateBlock::eCullMode, D3DCULL_NONE);
    draw.mpParameters[K7EffectParameterInterface::eMatrices] = &matrices;
    draw.mpParameters[K7EffectParameterInterface::eMaterial] = &material;
    draw.mpParameters[K7EffectParameterInterface::eLights] = &lights;
    ASSERT_EQ(DrawOnBlack(*effect, draw), 1);
    const Image image = ReadBackBuffer(RenderDevice::GetDevice());
    ASSERT_EQ(image.width, static_cast<UINT>(kSize));

    int checked = 0;
    for (int py = 0; py < kSize; py += 5)
        for (int px = 0; px < kSize; px += 5) {
            const uint8_t *p = image.At(static_cast<UINT>(px), static_cast<UINT>(py));
            std::array<int, 3> expected{0, 0, 0};
            if (px >= 8 && px < 56 && py >= 8 && py < 56)
                expected = Expected((px - 7.5) / 48.0, 1.0 - (py - 7.5) / 48.0, towardsSun);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(p[c], expected[static_cast<size_t>(c)], 2) << "channel " << c << " at " << px << "," << py;
            ++checked;
        }
    EXPECT_GT(checked, 100);
    // Under the lamp it is brighter than in the far corner.
    EXPECT_GT(image.At(17, 17)[0], image.At(52, 52)[0] + 40);
    EXPECT_TRUE(MatchesGolden(image, "lit_quad"));
}

} // namespace
