// The shadows block: what SetFromAgent refuses, the slot-count variance with the low-quality bit,
// slots numbered across lights skipping disabled cameras and lights without maps, equal hashes
// for entries that differ only in their light, the bounds of eight entries, maps and slots with
// their one console line, and the matrices and directions applied against glm.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Every test of this binary sees glm with zero-initialising constructors: its inline functions
// must be the same in every file.
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/K7EffectShadowsInterface.h"
#include "Render/Scene/K7ShadowLight.h"
#include "Render/Scene/LightInstance.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "tests/Render/Device/EffectTestSupport.h"
#include "tests/Render/Device/RecordingEffect.h"

namespace {

using effect_test::RecordingEffect;

glm::mat4 Glm(const Matrix4 &m) {
    glm::mat4 g;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            g[i][j] = m.m[i][j];
    return g;
}
glm::quat Glm(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }

class ShadowsTest : public effect_test::EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        K7EffectShadowsInterface::ResetExcessReport();
        RenderGlobalParams::SetShadowRenderingQuality(2);
        mpScene = std::make_unique<Scene>();
        mpScene->mName = "yard.scene";
        mpScene->mbActive = true; // agents are made in an initialised scene
        mpReceiver = MakeAgent("crate", Vector3(1, 0, 2), Quaternion(Vector3(0, 1, 0), 0.6f));
        mpViewer = MakeCamera("viewer", Vector3(0, 2, 8), Quaternion(Vector3(0, 1, 0), 3.0f));
    }
    void TearDown() override {
        mpScene->mShadowMaps.Clear();
        mLights.clear();
        mCameras.clear();
        mpScene.reset();
        RenderGlobalParams::SetShadowRenderingQuality(1);
        EffectTest::TearDown();
    }

    Agent *MakeAgent(const char *name, const Vector3 &position, const Quaternion &rotation) {
        return mpScene->CreateAgent(String(name), Handle<PropertySet>(), position, rotation, true);
    }
    Camera *MakeCamera(const char *name, const Vector3 &position, const Quaternion &rotation) {
        auto camera = std::make_unique<Camera>();
        camera->mpAgent = MakeAgent(name, position, rotation);
        camera->mbOrthographic = true;
        camera->mProjectionMatrix = Matrix4::OrthoRH(20.0f, 20.0f, 1.0f, 50.0f);
        mCameras.push_back(std::move(camera));
        return mCameras.back().get();
    }
    // A shadow-casting light of the scene with `maps` cameras and maps (cameras listed in
    // `disabled` do not cast), or with no map list at all when `maps` is negative.
    K7ShadowLight &AddLight(int maps, float intensity = 1.0f, std::initializer_list<int> disabled = {}) {
        mLights.push_back(std::make_unique<LightInstance>(mpScene.get(), nullptr));
        LightInstance *light = mLights.back().get();
        light->mIntensity = intensity;
        K7ShadowLight &record = mpScene->mShadowMaps.AddLight(light);
        for (int i = 0; i < maps; ++i) {
            mTargets.push_back(std::make_unique<K7RenderTarget>());
            record.mShadowMaps.push_back(mTargets.back().get());
            const Quaternion down(Vector3(1, 0, 0), 1.2f + 0.1f * static_cast<float>(i));
            Camera *camera = MakeCamera("sun", Vector3(0, 10.0f + static_cast<float>(i), 0), down);
            record.mCameras.push_back(K7ShadowLight::ShadowCamera{camera, 0.5f + 0.1f * static_cast<float>(i), true});
        }
        for (int i : disabled)
            record.mCameras[static_cast<size_t>(i)].mbEnabled = false;
        record.mbHasShadowMaps = maps >= 0;
        return record;
    }
    static K7Texture *MapOf(K7ShadowLight &light, int i) { return &light.mShadowMaps[static_cast<size_t>(i)]->mTexture; }

    std::unique_ptr<Scene> mpScene;
    Agent *mpReceiver = nullptr;
    Camera *mpViewer = nullptr;
    std::vector<std::unique_ptr<Camera>> mCameras;
    std::vector<std::unique_ptr<LightInstance>> mLights;
    std::vector<std::unique_ptr<K7RenderTarget>> mTargets;
};

TEST_F(ShadowsTest, NoShadowCastingLightNoAgentNoSceneOrNoCameraGiveFalse) {
    K7EffectShadowsInterface block;
    EXPECT_FALSE(block.SetFromAgent(mpReceiver, mpViewer, false, false, nullptr)) << "no shadow-casting light";
    AddLight(1);
    EXPECT_FALSE(block.SetFromAgent(nullptr, mpViewer, false, false, nullptr));
    EXPECT_FALSE(block.SetFromAgent(mpReceiver, nullptr, false, false, nullptr));
    EXPECT_TRUE(block.SetFromAgent(mpReceiver, mpViewer, false, false, nullptr));
    EXPECT_EQ(block.mEntryCount, 1);
    // A block filled from nothing applies nothing.
    K7EffectShadowsInterface empty;
    RecordingEffect effect;
    empty.ApplyParameters(&effect, effect_test::AllParameters(), nullptr);
    EXPECT_TRUE(effect.mCalls.empty());
}

TEST_F(ShadowsTest, TheNumberOfCastingMapsPicksTheVarianceAndQualityOneAddsTheLowBit) {
    const uint32_t expected[9] = {0, 0x800, 0x400, 0x200, 0x100, 0x80, 0x40, 0x20, 0};
    for (int n = 1; n <= 8; ++n) {
        mpScene->mShadowMaps.Clear();
        AddLight(n);
        K7EffectShadowsInterface block;
        ASSERT_TRUE(block.SetFromAgent(mpReceiver, mpViewer, false, false, nullptr));
        EXPECT_EQ(block.mVarianceFlags, expected[n]) << n;
        RenderGlobalParams::SetShadowRenderingQuality(1);
        block.ComputeStateHash();
        EXPECT_EQ(block.mVarianceFlags, expected[n] | 0x8000u) << n;
        RenderGlobalParams::SetShadowRenderingQuality(2);
    }
    // Four maps over two lights count as four.
    mpScene->mShadowMaps.Clear();
    AddLight(3);
    AddLight(1);
    K7EffectShadowsInterface block;
    ASSERT_TRUE(block.SetFromAgent(mpReceiver, mpViewer, false, false, nullptr));
    EXPECT_EQ(block.mVarianceFlags, 0x100u);
}

TEST_F(ShadowsTest, SlotsSkipDisabledCamerasAndLightsWithoutMaps) {
    K7ShadowLight &first = AddLight(3, 2.0f, {1});
    AddLight(-1);
    K7ShadowLight &third = AddLight(1, 4.0f);
    // The scene keeps its shadow lights keyed by the light's address, so which of the two lights
    // with maps comes first depends on where the allocator put them.
    const bool firstLeads = mLights[0].get() < mLights[2].get();
    K7ShadowLight &lead = firstLeads ? first : third;
    K7ShadowLight &next = firstLeads ? third : first;
    K7EffectShadowsInterface block;
    ASSERT_TRUE(block.SetFromAgent(mpReceiver, mpViewer, false, false, nullptr));
    ASSERT_EQ(block.mEntryCount, 2) << "the light without a map list takes no entry";
    EXPECT_EQ(block.mEntries[0].mpLight, &lead);
    EXPECT_EQ(block.mEntries[1].mpLight, &next);
    EXPECT_EQ(block.mVarianceFlags, 0x400u >> 1) << "three casting maps";

    // Slots in list order over the enabled cameras: the first light's cameras 0 and 2 (camera 1
    // casts nothing), the third light's camera 0; each slot's value is the light's intensity
    // times the camera's 0.5 + 0.1 i.
    struct Slot {
        float mValue;
        K7Texture *mpMap;
    };
    auto slotsOf = [&](K7ShadowLight &light, bool all) {
        std::vector<Slot> slots;
        const float intensity = &light == &first ? 2.0f : 4.0f;
        const std::vector<int> cameras = &light == &first ? (all ? std::vector<int>{0, 1, 2} : std::vector<int>{0, 2})
                                                          : std::vector<int>{0};
        for (int i : cameras)
            slots.push_back({intensity * (0.5f + 0.1f * static_cast<float>(i)), MapOf(light, i)});
        return slots;
    };
    std::vector<Slot> expected = slotsOf(lead, false);
    for (const Slot &slot : slotsOf(next, false))
        expected.push_back(slot);
    ASSERT_EQ(expected.size(), 3u);

    RecordingEffect effect;
    block.ApplyParameters(&effect, K7EffectParameterMask(), nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(effect.Find(14 + i), nullptr) << i;
        EXPECT_FLOAT_EQ(effect.Find(14 + i)->values[0], expected[size_t(i)].mValue) << i;
        EXPECT_EQ(effect.Find(89 + i)->texture, expected[size_t(i)].mpMap) << i;
    }
    EXPECT_EQ(effect.Find(17), nullptr);

    // With every map enabled the disabled camera takes its slot too.
    K7EffectShadowsInterface all;
    ASSERT_TRUE(all.SetFromAgent(mpReceiver, mpViewer, true, false, nullptr));
    RecordingEffect every;
    all.ApplyParameters(&every, K7EffectParameterMask(), nullptr);
    std::vector<Slot> everyExpected = slotsOf(lead, true);
    for (const Slot &slot : slotsOf(next, true))
        everyExpected.push_back(slot);
    ASSERT_EQ(everyExpected.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(every.Find(89 + i), nullptr) << i;
        EXPECT_EQ(every.Find(89 + i)->texture, everyExpected[size_t(i)].mpMap) << i;
    }
}

TEST_F(ShadowsTest, EntriesDifferingOnlyInTheLightHashEqually) {
    K7ShadowLight &light = AddLight(2);
    K7EffectShadowsInterface a, b;
    ASSERT_TRUE(a.SetFromAgent(mpReceiver, mpViewer, false, false, nullptr));
    // Another light with the same maps and flags.
    const K7ShadowLight copy = light;
    LightInstance *const firstLight = light.mpLight;
    mpScene->mShadowMaps.Clear();
    mLights.push_back(std::make_unique<LightInstance>(mpScene.get(), nullptr));
    K7ShadowLight &other = mpScene->mShadowMaps.AddLight(mLights.back().get());
    other.mShadowMaps = copy.mShadowMaps;
    other.mCameras = copy.mCameras;
    other.mbHasShadowMaps = true;
    ASSERT_TRUE(b.SetFromAgent(mpReceiver, mpViewer, false, false, nullptr));
    // The records were freed and made anew, so their addresses may repeat: the lights they stand
    // for differ.
    EXPECT_EQ(b.mEntries[0].mpLight, &other);
    EXPECT_NE(other.mpLight, firstLight);
    EXPECT_EQ(a.mStateHash, b.mStateHash);
    // A different map does change it.
    other.mCameras[1].mbEnabled = false;
    ASSERT_TRUE(b.SetFromAgent(mpReceiver, mpViewer, false, false, nullptr));
    EXPECT_NE(a.mStateHash, b.mStateHash);
}

TEST_F(ShadowsTest, ExcessLightsMapsAndSlotsAreIgnoredWithOneConsoleLine) {
    for (int i = 0; i < 9; ++i)
        AddLight(1);
    K7EffectShadowsInterface block;
    ASSERT_TRUE(block.SetFromAgent(mpReceiver, mpViewer, false, false, nullptr));
    EXPECT_EQ(block.mEntryCount, 8);
    const std::string line =
        "Shadows: more shadow-casting lights, maps or slots than an effect takes; the rest are ignored";
    EXPECT_TRUE(LoggedLine(line, "Render"));
    RecordingEffect effect;
    block.ApplyParameters(&effect, K7EffectParameterMask(), nullptr);
    EXPECT_NE(effect.Find(96), nullptr);
    EXPECT_EQ(effect.Find(97), nullptr) << "eight slots, 89 to 96";

    // A light of nine maps: eight are taken; the line is not printed again.
    mpScene->mShadowMaps.Clear();
    AddLight(9);
    const size_t lines = mConsole.Get().size();
    ASSERT_TRUE(block.SetFromAgent(mpReceiver, mpViewer, true, false, nullptr));
    EXPECT_EQ(block.mEntries[0].mMapCount, 8);
    EXPECT_EQ(block.mVarianceFlags, 0u);
    EXPECT_EQ(mConsole.Get().size(), lines);
}

TEST_F(ShadowsTest, ALightLeavingItsSceneLeavesTheShadowList) {
    AddLight(2);
    LightInstance *light = mLights.back().get();
    ASSERT_NE(mpScene->mShadowMaps.Find(light), nullptr);
    mLights.pop_back();
    EXPECT_EQ(mpScene->mShadowMaps.Find(light), nullptr);
    K7EffectShadowsInterface block;
    EXPECT_FALSE(block.SetFromAgent(mpReceiver, mpViewer, false, false, nullptr)) << "no shadow-casting light is left";
}

TEST_F(ShadowsTest, MatricesAndDirectionsAgreeWithGlm) {
    K7ShadowLight &light = AddLight(1, 3.0f);
    Camera *shadow = light.mCameras[0].mpCamera;
    const Matrix4 objectMatrix = Matrix4::Scale(2.0f, 1.0f, 0.5f);
    for (bool objectSpace : {false, true}) {
        K7EffectShadowsInterface block;
        ASSERT_TRUE(block.SetFromAgent(mpReceiver, mpViewer, false, objectSpace, &objectMatrix));
        RecordingEffect effect;
        block.ApplyParameters(&effect, K7EffectParameterMask(), nullptr);
        // Row vectors: viewer view space -> world -> shadow view -> shadow clip, P = V^-1 Lv Lp.
        // Glm() stores [row][col] of a row-vector matrix as glm's [col][row], which is the
        // transpose in glm's column form: Glm(P) = Glm(Lp) Glm(Lv) inverse(Glm(V)).
        const glm::mat4 expected =
            Glm(shadow->mProjectionMatrix) * Glm(shadow->GetViewMatrix()) * glm::inverse(Glm(mpViewer->GetViewMatrix()));
        const RecordingEffect::Call *matrix = effect.Find(38);
        ASSERT_NE(matrix, nullptr);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(matrix->values[4 * i + j], expected[i][j], 1e-4f) << i << j;
        EXPECT_EQ(effect.Find(46)->values, std::vector<float>(&shadow->GetViewMatrix().m[0][0],
                                                             &shadow->GetViewMatrix().m[0][0] + 16));
        EXPECT_FLOAT_EQ(effect.Find(14)->values[0], 3.0f * 0.5f);

        // The shadow camera's +Z in the receiver's frame (object space: also through the object
        // matrix's inverse).
        const glm::vec3 forward = Glm(shadow->mpAgent->GetWorldQuaternion()) * glm::vec3(0, 0, 1);
        const glm::quat q = Glm(mpReceiver->GetWorldQuaternion());
        glm::vec3 want = glm::conjugate(q) * forward;
        if (objectSpace)
            want = glm::vec3(0.5f, 1.0f, 2.0f) * want; // the inverse of scale (2, 1, 0.5)
        const std::vector<float> &got = effect.Find(22)->values;
        EXPECT_NEAR(got[0], want.x, 1e-5f);
        EXPECT_NEAR(got[1], want.y, 1e-5f);
        EXPECT_NEAR(got[2], want.z, 1e-5f);
        EXPECT_EQ(got[3], 1.0f);
    }
}

} // namespace
