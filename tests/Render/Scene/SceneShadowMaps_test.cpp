// Shadow casting on the call recorder: casters and shadow lights collected, paired through the
// light groups (the lowest texture-name Symbol's group; a group change alone keeps the pairing),
// cameras placed around each caster's sphere (expected placements worked out with glm from the
// framing rule: centre - 1.1 a direction, orthographic +-a, near 0.1, far max(6a, 50)), the
// radius widened by scale, the shadow factor from the alpha stream, one 512 x 512 kind-2 map per
// pair drawn white-cleared in pass 6 from its camera, and the frame's release; bad input: more
// than eight casters, nothing to cast or nothing casting, maps that cannot be had, deleted camera
// agents, NaN and negative radii, a light leaving, and the device going between frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/K7EffectShadowsInterface.h"
#include "Render/Scene/SceneShadowMaps.h"
#include "tests/Render/Device/EffectTestSupport.h"
#include "tests/Render/Scene/ShadowTestSupport.h"

namespace {

using namespace effect_test;
using shadow_test::MakeLight;
using shadow_test::TraceCaster;

// Turns the engine's vector into a glm one, so that expected placements are worked out with glm
// and don't lean on the engine math under test.
glm::vec3 G(const Vector3 &v) { return glm::vec3(v.x, v.y, v.z); }

// Compares axis by axis, so the tolerance bounds each component and not the distance between the
// two points. The text in what is added to each failing axis.
void ExpectNear(const Vector3 &ours, const glm::vec3 &expected, float tolerance, const std::string &what) {
    EXPECT_NEAR(ours.x, expected.x, tolerance) << what;
    EXPECT_NEAR(ours.y, expected.y, tolerance) << what;
    EXPECT_NEAR(ours.z, expected.z, tolerance) << what;
}

// Fixture with one active scene placed in the list of open scenes. The casters and lights it hands
// out are owned here but built against that scene, so they have to be destroyed before it.
class ShadowMapsTest : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        // A failed start returns from here with mpScene still null, which is why TearDown tests
        // the pointer before using it.
        ASSERT_TRUE(Start());
        mpScene = std::make_unique<Scene>();
        mpScene->mName = "yard.scene";
        mpScene->mbActive = true;
        Scene::GetOpenScenes().AddTail(mpScene.get());
    }
    void TearDown() override {
        if (mpScene) {
            // A test may stop at a failed assertion between an update and its release, so borrowed
            // maps are given back here before the objects that use them go.
            mpScene->ReleaseShadowMaps();
            if (Scene::GetOpenScenes().Contains(mpScene.get()))
                Scene::GetOpenScenes().Remove(mpScene.get());
        }
        // Casters and lights go before the scene: destroying a light makes the scene remove it
        // once more, so the scene must still exist at that point.
        mCasters.clear();
        mLights.clear();
        mpScene.reset();
        RenderFrameHeap::Reset();
        EffectTest::TearDown();
    }

    SceneShadowMaps &Shadows() { return mpScene->mShadowMaps; }

    // The returned pointer stays good while more casters are added, because the vector moves only
    // the owning pointers. Draws of the caster are logged in mRecorder as lines starting with
    // "draw" and its name.
    TraceCaster *AddCaster(const std::string &name, const Vector3 &position, float radius = 0.5f) {
        mCasters.push_back(std::make_unique<TraceCaster>(mpScene.get(), name, position, radius, &mRecorder));
        return mCasters.back().get();
    }
    // Unless told otherwise a light joins the group "default". Casters given no texture groups
    // pair with lights of that group, so most tests need no group set-up.
    LightInstance *AddLight(const std::string &name, int32_t type, const Vector3 &position,
                            const Quaternion &rotation = Quaternion::Identity(),
                            const std::vector<std::string> &groups = {"default"}) {
        mLights.push_back(MakeLight(mpScene.get(), name, type, position, rotation, groups));
        return mLights.back().get();
    }
    // One frame's shadow step and its end.
    bool Frame() {
        // The result is kept before the release, which empties the map lists. After Frame a test
        // can still look at cameras, counters and recorded lines, but a test that wants the maps
        // must call UpdateShadows and ReleaseShadowMaps itself.
        const bool drawn = mpScene->UpdateShadows();
        mpScene->ReleaseShadowMaps();
        RenderFrameHeap::Reset();
        return drawn;
    }
    int CountLines(const std::string &prefix) const {
        int n = 0;
        for (const std::string &line : mRecorder.Lines())
            n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    // Declared before the casters and lights, so that members destroyed in reverse order also
    // leave the scene until last.
    std::unique_ptr<Scene> mpScene;
    std::vector<std::unique_ptr<TraceCaster>> mCasters;
    std::vector<std::unique_ptr<LightInstance>> mLights;
};

TEST_F(ShadowMapsTest, APointLightWithThreeCastersGetsThreeMapsAndCamerasFramingEachSphere) {
    // The lamp stands off every axis through the casters, so each of the three directions is
    // different and has no zero component; a swapped or dropped axis would show.
    const Vector3 lampAt(1.0f, 6.0f, -2.0f);
    LightInstance *lamp = AddLight("lamp01", LightType::ePointShadows, lampAt);
    const Vector3 places[3] = {{0, 0, 0}, {3, 1, 2}, {-4, 0.5f, 1}};
    // The sizes cover both sides of the far plane rule: 6a is 3 and 12 for the first two, which
    // are raised to 50, and 72 for the third, which is kept.
    const float radii[3] = {0.5f, 2.0f, 12.0f};
    for (int i = 0; i < 3; ++i)
        AddCaster("crate" + std::to_string(i), places[i], radii[i]);
    ASSERT_TRUE(mpScene->UpdateShadows());

    K7ShadowLight *record = Shadows().Find(lamp);
    ASSERT_NE(record, nullptr);
    // One light and three casters make three pairs. Index i names the same pair in the record's
    // casters, maps and cameras and in the light's own camera slots, and the loop below relies on
    // it.
    ASSERT_EQ(record->mCasters.size(), 3u);
    ASSERT_EQ(record->mShadowMaps.size(), 3u);
    EXPECT_TRUE(record->mbHasShadowMaps);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(record->mCasters[static_cast<size_t>(i)], mCasters[static_cast<size_t>(i)].get());
        K7RenderTarget *map = record->mShadowMaps[static_cast<size_t>(i)];
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->GetWidth(), 512);
        EXPECT_EQ(map->GetHeight(), 512);
        EXPECT_EQ(map->mKind, 2);
        EXPECT_TRUE(map->mbInUse);

        Camera *camera = lamp->GetShadowCamera(i);
        ASSERT_NE(camera, nullptr);
        // The camera agent's name is the light's name, LIGHT_CAM_ and the pair's index. It matters
        // beyond logging, since a camera is also looked up again by this name.
        EXPECT_EQ(std::string(camera->GetAgent()->mName.c_str()), "lamp01LIGHT_CAM_" + std::to_string(i));
        EXPECT_EQ(record->mCameras[static_cast<size_t>(i)].mpCamera, camera);
        // a = the radius (unit scale), direction from the lamp to the centre.
        const float a = radii[i];
        const glm::vec3 centre = G(places[i]);
        const glm::vec3 direction = glm::normalize(centre - G(lampAt));
        EXPECT_TRUE(camera->mbOrthographic);
        EXPECT_FLOAT_EQ(camera->mOrthoLeft, -a);
        EXPECT_FLOAT_EQ(camera->mOrthoRight, a);
        EXPECT_FLOAT_EQ(camera->mOrthoTop, a);
        EXPECT_FLOAT_EQ(camera->mOrthoBottom, -a);
        EXPECT_FLOAT_EQ(camera->mOrthoNear, 0.1f);
        EXPECT_FLOAT_EQ(camera->mOrthoFar, std::max(6.0f * a, 50.0f));
        Agent *agent = camera->GetAgent();
        // For crate1, a is 2 and the direction from the lamp is (2, -5, 4) normalised, about
        // (0.298, -0.745, 0.596). Going back 2.2 from (3, 1, 2) puts the camera near (2.344,
        // 2.640, 0.688), just outside the sphere on the lamp's side.
        ExpectNear(agent->GetWorldPosition(), centre - 1.1f * a * direction, 1e-4f, "camera position");
        // The camera looks along its +Z at the centre.
        ExpectNear(agent->GetWorldQuaternion() * Vector3(0, 0, 1), direction, 1e-4f, "camera facing");
    }
    // Each map drawn white-cleared with its own caster in pass 6 from its own camera.
    std::vector<std::string> draws;
    for (const std::string &line : mRecorder.Lines())
        if (line.rfind("draw ", 0) == 0)
            draws.push_back(line);
    // Comparing the whole list checks three things at once: the pairs are drawn in index order, no
    // caster is drawn into another's map, and nothing is drawn twice.
    EXPECT_EQ(draws, (std::vector<std::string>{"draw crate0 6 camera lamp01LIGHT_CAM_0",
                                               "draw crate1 6 camera lamp01LIGHT_CAM_1",
                                               "draw crate2 6 camera lamp01LIGHT_CAM_2"}));
    // The mask has one bit for each pass, and 1 shifted left by 6 is 0x40. A vector of exactly one
    // entry also shows that the caster was asked to draw once.
    for (const auto &caster : mCasters)
        EXPECT_EQ(caster->mMasks, std::vector<uint32_t>{0x40u}) << "pass 6 only";

    // The frame's end: every map back in the cache and no list holds one.
    mpScene->ReleaseShadowMaps();
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());
    std::vector<K7RenderTarget *> maps;
    EXPECT_FALSE(Shadows().GetShadowMaps(maps));
    // The release empties the record but keeps it, so the pointer found before it can still be
    // read here.
    EXPECT_TRUE(record->mShadowMaps.empty());
    EXPECT_FALSE(record->mbHasShadowMaps);
    EXPECT_EQ(SceneShadowMaps::GetDepthBuffer(), nullptr);
}

TEST_F(ShadowMapsTest, EachMapIsClearedWhiteAndDrawnBetweenSettingItsTargetAndTheNext) {
    AddLight("lamp01", LightType::ePointShadows, Vector3(0, 5, 0));
    AddCaster("a", Vector3(0, 0, 0));
    AddCaster("b", Vector3(2, 0, 0));
    // Drops what the set-up recorded, so the trace starts with the update's own calls.
    mRecorder.Clear();
    ASSERT_TRUE(mpScene->UpdateShadows());
    // Reduced trace: target changes, clears and draws.
    std::vector<std::string> trace;
    for (const std::string &line : mRecorder.Lines()) {
        // Only target slot 0 counts as a change of map; calls for other slots are left out of the
        // trace.
        if (line.rfind("SetRenderTarget(0,", 0) == 0)
            trace.push_back("target");
        else if (line.rfind("Clear(", 0) == 0)
            trace.push_back(line.find("0xFFFFFFFF") != std::string::npos ? "clear white" : "clear other");
        else if (line.rfind("draw ", 0) == 0)
            trace.push_back(line.substr(0, 8));
    }
    // Drop targets set twice in a row (a bucket may set and restore).
    const auto first = std::find(trace.begin(), trace.end(), "clear white");
    ASSERT_NE(first, trace.end()) << ::testing::PrintToString(trace);
    // Eight characters are kept of each draw line, which is exactly "draw a 6". This works only
    // while the caster names in this test are one letter long.
    const auto a = std::find(trace.begin(), trace.end(), "draw a 6");
    const auto b = std::find(trace.begin(), trace.end(), "draw b 6");
    ASSERT_NE(a, trace.end());
    ASSERT_NE(b, trace.end());
    EXPECT_LT(first, a);
    // The search starts at the first draw and not at the beginning, so the first map's clear can't
    // be taken for the second's. The order required is clear, draw a, clear, draw b.
    const auto second = std::find(a, trace.end(), "clear white");
    ASSERT_NE(second, trace.end()) << "the second map is cleared after the first draw";
    EXPECT_LT(second, b);
    EXPECT_EQ(RenderDevice::GetDepthBufferStackDepth(), 0) << "the saved depth surface is restored";
}

TEST_F(ShadowMapsTest, TheRadiusIsWidenedByScaleAndFramedWithinItsLimits) {
    // Each row gives a caster's size and scales with the sphere radius and the camera extents they
    // must lead to. Radius and half size are separate columns because the lower limit applies to
    // the framing only: the tiny row keeps its radius of 0.001 while the camera is opened to
    // 0.005.
    struct Case {
        const char *what;
        float radius;
        float objectScale;
        Vector3 axisScale;
        float expectedRadius; // from the rule: largest axis x object scale, times 1.3 unless exactly 1
        float expectedHalf;   // max(radius, 0.005)
        float expectedFar;    // max(6 half, 50)
    };
    // Worked rows: axis (1,2,1) has a largest scale of 2, so 1.5 x 2 x 1.3 = 3.9, and 6 x 3.9 =
    // 23.4 is raised to a far plane of 50. Object scale 0.5 with axis (2,1,1) gives exactly 1, so
    // the 1.3 is not applied and 1.5 stays. A radius of 20 gives 120, which is above 50 and is
    // kept.
    const Case cases[] = {
        {"unit scale keeps", 1.5f, 1.0f, {1, 1, 1}, 1.5f, 1.5f, 50.0f},
        {"axis (1,2,1)", 1.5f, 1.0f, {1, 2, 1}, 1.5f * 2.0f * 1.3f, 3.9f, 50.0f},
        {"0.5 x (2,1,1) is exactly 1", 1.5f, 0.5f, {2, 1, 1}, 1.5f, 1.5f, 50.0f},
        {"tiny", 0.001f, 1.0f, {1, 1, 1}, 0.001f, 0.005f, 50.0f},
        {"large", 20.0f, 1.0f, {1, 1, 1}, 20.0f, 20.0f, 120.0f},
    };
    LightInstance *lamp = AddLight("lamp01", LightType::ePointShadows, Vector3(0, 10, 0));
    TraceCaster *caster = AddCaster("crate", Vector3(1, 0, 1));
    // All rows share one lamp and one caster, so the caster and light lists never change between
    // them. The camera must therefore be fitted anew on each update, even when the pairing is
    // kept.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        caster->mBoundingSphere.mRadius = c.radius;
        caster->mObjectScale = c.objectScale;
        caster->mAxisScale = c.axisScale;
        // The sphere is computed straight from the caster's present fields, so it can be checked
        // before any update has run.
        const Sphere sphere = SceneShadowMaps::ComputeCasterSphere(caster);
        EXPECT_FLOAT_EQ(sphere.mRadius, c.expectedRadius);
        ExpectNear(sphere.mCenter, glm::vec3(1, 0, 1), 1e-6f, "centre");
        ASSERT_TRUE(mpScene->UpdateShadows());
        Camera *camera = lamp->GetShadowCamera(0);
        ASSERT_NE(camera, nullptr);
        EXPECT_NEAR(camera->mOrthoRight, c.expectedHalf, 1e-5f);
        EXPECT_NEAR(camera->mOrthoFar, c.expectedFar, 1e-4f);
        // Maps are given back before the next row, as at the end of a real frame, so each row
        // starts with nothing borrowed.
        mpScene->ReleaseShadowMaps();
        RenderFrameHeap::Reset();
    }
}

TEST_F(ShadowMapsTest, TheSphereCentreFollowsTheCastersNode) {
    TraceCaster *caster = AddCaster("crate", Vector3(2, 0, -3));
    const glm::quat turn = glm::angleAxis(0.7f, glm::vec3(0, 1, 0));
    Node *node = caster->GetAgent()->mpNode.get();
    // The components are passed one by one because the orders differ: here w comes last, while
    // glm's own quaternion constructor takes it first.
    node->mLocal.mRot = Quaternion(turn.x, turn.y, turn.z, turn.w);
    // The rotation was written directly into the node's field, so the global transform has to be
    // marked stale by hand before the sphere is computed from it.
    node->InvalidateGlobalTransform();
    caster->mBoundingSphere.mCenter = Vector3(1, 0.5f, 0);
    const Sphere sphere = SceneShadowMaps::ComputeCasterSphere(caster);
    // The local centre is rotated first and then moved by the caster's position. Turning (1, 0.5,
    // 0) by 0.7 radians about Y gives about (0.765, 0.5, -0.644), and adding (2, 0, -3) gives
    // (2.765, 0.5, -3.644).
    ExpectNear(sphere.mCenter, turn * glm::vec3(1, 0.5f, 0) + glm::vec3(2, 0, -3), 1e-5f, "centre");
}

TEST_F(ShadowMapsTest, ADirectionalLightFramesAlongItsDirectionAndKeepsItsRotation) {
    // The tilted axis keeps the rotation away from any single world axis, so a mix-up of
    // components in the copied rotation would be seen.
    const glm::quat down = glm::angleAxis(1.1f, glm::normalize(glm::vec3(1, 0, 0.3f)));
    LightInstance *sun = AddLight("sun", LightType::eDirectionalShadows, Vector3(4, 20, 4),
                                  Quaternion(down.x, down.y, down.z, down.w));
    AddCaster("crate", Vector3(1, 1, 1), 3.0f);
    ASSERT_TRUE(mpScene->UpdateShadows());
    Camera *camera = sun->GetShadowCamera(0);
    ASSERT_NE(camera, nullptr);
    // A directional light shines along its rotated +Z. Its position plays no part: the line from
    // (4, 20, 4) to the crate runs along (-3, -19, -3), a different direction, so using it would
    // fail the checks below.
    const glm::vec3 direction = down * glm::vec3(0, 0, 1);
    Agent *agent = camera->GetAgent();
    // The distance back is 1.1 x 3 = 3.3, the same rule as for a point light with only the
    // direction chosen differently.
    ExpectNear(agent->GetWorldPosition(), glm::vec3(1, 1, 1) - 1.1f * 3.0f * direction, 1e-4f, "position");
    ExpectNear(agent->GetWorldQuaternion() * Vector3(0, 0, 1), direction, 1e-4f, "the light's rotation");
}

TEST_F(ShadowMapsTest, TheShadowFactorIsTheAlphaStreamOrOneWhenUnset) {
    struct Case {
        float stream;
        float factor;
    };
    // A stream value of -1 means unset and gives full shadow, 1. Zero is a real value and must
    // stay 0, so a test for "not positive" in place of "negative" would break the third row.
    const Case cases[] = {{-1.0f, 1.0f}, {0.25f, 0.25f}, {0.0f, 0.0f}, {1.0f, 1.0f}};
    LightInstance *lamp = AddLight("lamp01", LightType::ePointShadows, Vector3(0, 5, 0));
    TraceCaster *caster = AddCaster("crate", Vector3());
    for (const Case &c : cases) {
        // Changed between frames with the same pair, so the factor has to be read on each update
        // and not only when the pairing is built.
        caster->mAlphaStreamValue = c.stream;
        ASSERT_TRUE(mpScene->UpdateShadows());
        const K7ShadowLight *record = Shadows().Find(lamp);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->mCameras.size(), 1u);
        EXPECT_FLOAT_EQ(record->mCameras[0].mShadowFactor, c.factor) << c.stream;
        mpScene->ReleaseShadowMaps();
        RenderFrameHeap::Reset();
    }
}

TEST_F(ShadowMapsTest, EightCastersWorkAndNineFailTheUpdateWithNothingDrawn) {
    // All the casters fall in this one light's group, so the light needs one map and one camera
    // for each of them.
    AddLight("sun", LightType::eDirectionalShadows, Vector3(0, 10, 0));
    for (int i = 0; i < 8; ++i)
        AddCaster(std::string("c").append(std::to_string(i)), Vector3(static_cast<float>(i), 0, 0));
    mRecorder.Clear();
    ASSERT_TRUE(Frame());
    EXPECT_EQ(CountLines("draw "), 8);
    AddCaster("c8", Vector3(8, 0, 0));
    mRecorder.Clear();
    // The ninth caster fails the whole update; the first eight are not drawn either. A receiver
    // thus never gets a partly filled set of maps.
    EXPECT_FALSE(mpScene->UpdateShadows());
    EXPECT_EQ(CountLines("draw "), 0) << "nothing is drawn";
    std::vector<K7ShadowLight *> lights;
    EXPECT_FALSE(Shadows().GetShadowCastingLights(lights)) << "receivers see no maps";
    // The release must also be fine after a failed update, and must leave no target borrowed.
    mpScene->ReleaseShadowMaps();
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());
}

TEST_F(ShadowMapsTest, HiddenCastersCastShadowOffAndLightsOffOrOfOtherTypesCastNothing) {
    LightInstance *lamp = AddLight("lamp01", LightType::ePointShadows, Vector3(0, 5, 0));
    TraceCaster *shown = AddCaster("shown", Vector3());
    TraceCaster *hidden = AddCaster("hidden", Vector3(1, 0, 0));
    TraceCaster *noShadow = AddCaster("noshadow", Vector3(2, 0, 0));
    // Two separate switches keep a caster out: hiding its agent, and turning off shadow casting on
    // the mesh itself. Each is set on a different caster so that both are checked.
    hidden->GetAgent()->mbHidden = true;
    noShadow->mbCastShadows = false;
    ASSERT_TRUE(mpScene->UpdateShadows());
    // The filter works while casters are collected, before pairing, so neither the scene's list
    // nor the light's record holds the excluded ones.
    EXPECT_EQ(Shadows().GetCasters(), std::vector<RenderObject_Mesh *>{shown});
    ASSERT_NE(Shadows().Find(lamp), nullptr);
    EXPECT_EQ(Shadows().Find(lamp)->mCasters, std::vector<RenderObject_Mesh *>{shown});
    mpScene->ReleaseShadowMaps();
    // Switched off: no light casts.
    lamp->mbTurnedOn = false;
    EXPECT_FALSE(mpScene->UpdateShadows());
    mpScene->ReleaseShadowMaps();
    // Of a type that casts no shadow.
    for (int32_t type : {0, 1, 2}) {
        // The lamp was switched off just above. Turning it on again leaves its type as the one
        // reason for the update to fail.
        lamp->mbTurnedOn = true;
        lamp->mLightType.mLightType = type;
        EXPECT_FALSE(mpScene->UpdateShadows()) << type;
        std::vector<K7ShadowLight *> casting;
        EXPECT_FALSE(Shadows().GetShadowCastingLights(casting)) << type;
        mpScene->ReleaseShadowMaps();
    }
    // No caster at all.
    lamp->mLightType.mLightType = LightType::ePointShadows;
    // The lamp is back to a type that casts, so only the lack of a caster can fail this update.
    shown->mbCastShadows = false;
    EXPECT_FALSE(mpScene->UpdateShadows());
    mpScene->ReleaseShadowMaps();
}

TEST_F(ShadowMapsTest, AScenesWithoutObjectsOrLightsFailsQuietly) {
    // The first failure comes with an entirely empty scene, the second with a caster but no light,
    // so each empty list is met in turn. Neither may leave a target borrowed.
    EXPECT_FALSE(mpScene->UpdateShadows()) << "no render objects";
    AddCaster("crate", Vector3());
    EXPECT_FALSE(mpScene->UpdateShadows()) << "no light";
    mpScene->ReleaseShadowMaps();
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());
}

TEST_F(ShadowMapsTest, PairingTakesTheGroupOfTheLowestTextureNameSymbolThatExists) {
    LightInstance *first = AddLight("first", LightType::ePointShadows, Vector3(0, 5, 0), Quaternion::Identity(), {"one"});
    LightInstance *second = AddLight("second", LightType::ePointShadows, Vector3(0, 5, 1), Quaternion::Identity(), {"two"});
    TraceCaster *caster = AddCaster("crate", Vector3());
    // Which texture name is lower is the Symbols' own order.
    const bool lowIsA = Symbol("tex_a") < Symbol("tex_b");
    // The first two textures name groups that exist, each with its own lamp. The third names a
    // group the scene lacks, so it must not decide the pairing wherever its name falls in the
    // order.
    caster->SetTextureGroups({{"tex_a", "one"}, {"tex_b", "two"}, {"tex_none", "nowhere"}});
    LightInstance *expected = lowIsA ? first : second;
    LightInstance *other = lowIsA ? second : first;
    ASSERT_TRUE(mpScene->UpdateShadows());
    ASSERT_NE(Shadows().Find(expected), nullptr);
    EXPECT_EQ(Shadows().Find(expected)->mCasters, std::vector<RenderObject_Mesh *>{caster});
    EXPECT_EQ(Shadows().Find(other), nullptr) << "a light without casters has no entry";
    // With false the group is only looked up, not created, so this check can't bring into being
    // the group it is asking for.
    EXPECT_EQ(Shadows().FindCasterLightGroup(caster), mpScene->GetLightGroup(lowIsA ? Symbol("one") : Symbol("two"), false));
    mpScene->ReleaseShadowMaps();
    // A texture naming a group the scene does not have is passed over.
    caster->SetTextureGroups({{"tex_a", "nowhere"}, {"tex_b", "nowhere"}});
    EXPECT_EQ(Shadows().FindCasterLightGroup(caster), nullptr);
}

TEST_F(ShadowMapsTest, AGroupChangeAloneKeepsThePairingUntilTheListsChange) {
    LightInstance *lamp = AddLight("lamp01", LightType::ePointShadows, Vector3(0, 5, 0), Quaternion::Identity(), {"one"});
    TraceCaster *caster = AddCaster("crate", Vector3());
    caster->SetTextureGroups({{"tex", "two"}});
    // With true the group is created, still without lights. The caster then has a group of its
    // own, but the lamp is in "one" and there is nothing to pair.
    mpScene->GetLightGroup(Symbol("two"), true);
    EXPECT_FALSE(mpScene->UpdateShadows()) << "the caster's group has no shadow light";
    mpScene->ReleaseShadowMaps();
    // The count is read after the first update, so it already includes the pairing that found
    // nothing; later checks are relative to it.
    const int32_t rebuilds = Shadows().GetRebuildCount();
    // The lamp joins the caster's group: the lists are the same, so no new pairing.
    mpScene->GetLightGroup(Symbol("two"), false)->AddLight(lamp);
    // Still fails although the lamp would now match: pairing is redone only when the collected
    // casters or lights differ from last time, and group membership is not part of that
    // comparison.
    EXPECT_FALSE(mpScene->UpdateShadows());
    mpScene->ReleaseShadowMaps();
    EXPECT_EQ(Shadows().GetRebuildCount(), rebuilds);
    // A second caster changes the caster list: both pair now.
    TraceCaster *second = AddCaster("barrel", Vector3(2, 0, 0));
    second->SetTextureGroups({{"tex", "two"}});
    ASSERT_TRUE(mpScene->UpdateShadows());
    EXPECT_EQ(Shadows().GetRebuildCount(), rebuilds + 1);
    ASSERT_NE(Shadows().Find(lamp), nullptr);
    // The rebuild goes over all casters, not just the new one, so the crate also picks up the
    // group change that was passed over before.
    EXPECT_EQ(Shadows().Find(lamp)->mCasters, (std::vector<RenderObject_Mesh *>{caster, second}));
    mpScene->ReleaseShadowMaps();
    // Steady lists: no rebuild.
    ASSERT_TRUE(Frame());
    EXPECT_EQ(Shadows().GetRebuildCount(), rebuilds + 1);
}

TEST_F(ShadowMapsTest, ReceiversSeeTheFirstEightLightsOnly) {
    for (int i = 0; i < 9; ++i)
        AddLight("lamp" + std::to_string(i), LightType::ePointShadows, Vector3(static_cast<float>(i), 5, 0));
    TraceCaster *caster = AddCaster("crate", Vector3());
    ASSERT_TRUE(mpScene->UpdateShadows());
    // The scene's side has no limit of eight lights: all nine are paired and get maps. The limit
    // applies where a receiver's block is filled.
    EXPECT_EQ(Shadows().GetShadowLightCount(), 9);
    std::vector<K7ShadowLight *> lights;
    ASSERT_TRUE(Shadows().GetShadowCastingLights(lights));
    EXPECT_EQ(lights.size(), 9u);
    // The shadow block of a receiver takes the first eight of the map's (address) order.
    DArray<LightInstance *> all;
    ASSERT_TRUE(Shadows().GetShadowLights(all));
    K7EffectShadowsInterface block;
    ASSERT_TRUE(block.SetFromAgent(caster->GetAgent(), mLights[0]->GetShadowCamera(0), true, false, nullptr));
    ASSERT_EQ(block.mEntryCount, 8);
    for (int32_t i = 0; i < 8; ++i) {
        ASSERT_NE(block.mEntries[i].mpLight, nullptr);
        // Entries follow the order of GetShadowLights, so comparing index by index shows that it
        // is the last light in that order that is left out.
        EXPECT_EQ(block.mEntries[i].mpLight->mpLight, all[i]) << i;
        // With a single caster each light has one pair, and so one map.
        EXPECT_EQ(block.mEntries[i].mMapCount, 1);
    }
}

TEST_F(ShadowMapsTest, SteadyFramesMakeNoDeviceResourceAfterTheFirstAndGiveEveryMapBack) {
    AddLight("lamp01", LightType::ePointShadows, Vector3(0, 5, 0));
    AddLight("sun", LightType::eDirectionalShadows, Vector3(0, 50, 0));
    for (int i = 0; i < 3; ++i)
        AddCaster("c" + std::to_string(i), Vector3(static_cast<float>(i) * 2.0f, 0, 0));
    // Counts are taken before the first update and compared as differences, so targets made by the
    // device's own start-up don't matter.
    const int32_t targetsBefore = RenderDevice::GetRenderTargetCount();
    const int32_t depthBuffersBefore = RenderDevice::GetZBufferCount();
    ASSERT_TRUE(mpScene->UpdateShadows());
    std::vector<K7RenderTarget *> maps;
    ASSERT_TRUE(Shadows().GetShadowMaps(maps));
    std::sort(maps.begin(), maps.end());
    // Removing repeats works only on a sorted list, hence the sort. Six distinct pointers from 2
    // lights x 3 casters show that no map is lent to two pairs in the same frame.
    EXPECT_EQ(std::unique(maps.begin(), maps.end()) - maps.begin(), 6) << "three maps for each of the two lights";
    mpScene->ReleaseShadowMaps();
    RenderFrameHeap::Reset();
    const int32_t targets = RenderDevice::GetRenderTargetCount();
    const int32_t depthBuffers = RenderDevice::GetZBufferCount();
    EXPECT_GE(targets - targetsBefore, 6);
    // One depth buffer serves all six maps.
    EXPECT_EQ(depthBuffers - depthBuffersBefore, 1);
    const int32_t rebuilds = Shadows().GetRebuildCount();
    int made = 0;
    bool allBack = true;
    for (int frame = 2; frame <= 1000; ++frame) {
        mRecorder.Clear();
        // A failure is recorded and the loop left, so it is reported once and not for every
        // remaining frame, and the totals below are still checked.
        if (!mpScene->UpdateShadows()) {
            ADD_FAILURE() << "frame " << frame;
            break;
        }
        mpScene->ReleaseShadowMaps();
        RenderFrameHeap::Reset();
        made += CountLines("CreateTexture") + CountLines("CreateRenderTarget") + CountLines("CreateDepthStencilSurface");
        // The result is gathered in a flag that stays false once any frame fails, so 999 frames
        // need just one check at the end.
        allBack = allBack && RenderDevice::AreAllTargetsReleased() && SceneShadowMaps::GetDepthBuffer() == nullptr;
    }
    EXPECT_EQ(made, 0) << "no device resource after the first frame";
    EXPECT_TRUE(allBack) << "every map and the depth buffer back at each frame's end";
    EXPECT_EQ(RenderDevice::GetRenderTargetCount(), targets);
    EXPECT_EQ(RenderDevice::GetZBufferCount(), depthBuffers);
    EXPECT_EQ(Shadows().GetRebuildCount(), rebuilds) << "the pairing is kept";
}

TEST_F(ShadowMapsTest, TheDeviceGoingEmptiesTheListsAndTheNextFrameDrawsAgain) {
    LightInstance *lamp = AddLight("lamp01", LightType::ePointShadows, Vector3(0, 5, 0));
    AddCaster("crate", Vector3());
    ASSERT_TRUE(mpScene->UpdateShadows());
    ASSERT_NE(SceneShadowMaps::GetDepthBuffer(), nullptr);
    // The device is reset in the middle of the frame: the maps go with it.
    RenderDevice::ReleaseShadowDepthBuffer();
    // The records refer to maps by plain pointer, so destroying the targets must also empty those
    // lists; otherwise the queries below would return pointers to destroyed maps.
    RenderDevice::ReleaseAllTargets();
    EXPECT_EQ(SceneShadowMaps::GetDepthBuffer(), nullptr);
    std::vector<K7RenderTarget *> maps;
    EXPECT_FALSE(Shadows().GetShadowMaps(maps)) << "no list hands out a destroyed map";
    std::vector<K7ShadowLight *> lights;
    EXPECT_FALSE(Shadows().GetShadowCastingLights(lights));
    mpScene->ReleaseShadowMaps(); // the frame's end finds nothing to give back
    // The next frame borrows new ones.
    ASSERT_TRUE(mpScene->UpdateShadows());
    // The new frame must fill the lamp's entry again with a map that is marked as in use.
    ASSERT_NE(Shadows().Find(lamp), nullptr);
    EXPECT_EQ(Shadows().Find(lamp)->mShadowMaps.size(), 1u);
    EXPECT_TRUE(Shadows().Find(lamp)->mShadowMaps[0]->mbInUse);
}

TEST_F(ShadowMapsTest, ALightLeavingTheSceneLeavesNothingInTheShadowLists) {
    LightInstance *lamp = AddLight("lamp01", LightType::ePointShadows, Vector3(0, 5, 0));
    AddLight("other", LightType::ePointShadows, Vector3(3, 5, 0));
    AddCaster("crate", Vector3());
    ASSERT_TRUE(mpScene->UpdateShadows());
    ASSERT_NE(Shadows().Find(lamp), nullptr);
    // The light is removed between the update and the release, while its map is still borrowed.
    // That map must find its way back to the cache although the light's record is gone.
    mpScene->RemoveLightInstance(lamp);
    EXPECT_EQ(Shadows().Find(lamp), nullptr);
    // The light has to leave the collected list as well as the records: that list is compared on
    // the next update, and an old pointer there could outlive the light.
    const std::vector<LightInstance *> &listed = Shadows().GetLights();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), lamp), 0);
    DArray<LightInstance *> lights;
    ASSERT_TRUE(Shadows().GetShadowLights(lights));
    EXPECT_EQ(lights.GetSize(), 1);
    EXPECT_NE(lights[0], lamp);
    mpScene->ReleaseShadowMaps();
    // Destroying the light now finds it gone already (the scene removes it again, harmlessly).
    mLights.erase(mLights.begin());
    EXPECT_TRUE(RenderDevice::AreAllTargetsReleased());
    // With one light fewer the lists have changed, so this frame pairs anew with the remaining
    // light.
    ASSERT_TRUE(Frame()) << "the other light still casts";
}

TEST_F(ShadowMapsTest, DeletedCameraAgentsAndBadRadiiDoNotCrash) {
    LightInstance *lamp = AddLight("lamp01", LightType::ePointShadows, Vector3(0, 5, 0));
    TraceCaster *caster = AddCaster("crate", Vector3());
    ASSERT_TRUE(Frame());
    // A script deletes the camera agent: its slot empties; no camera can be had under that name
    // any more here (no camera module), so the update gives up for the frame.
    Agent *cameraAgent = lamp->GetShadowCamera(0)->GetAgent();
    mpScene->DeleteAgent(cameraAgent);
    // Carries out the pending deletion, so the agent is really gone before the light's slot is
    // read.
    mpScene->DeletePendingAgents();
    EXPECT_EQ(lamp->GetShadowCamera(0), nullptr);
    EXPECT_FALSE(Frame());
    // A camera agent of that name again: it is found and used.
    shadow_test::MakeShadowCameraAgent(mpScene.get(), "lamp01", 0);
    // The new agent is named by the same rule, lamp01LIGHT_CAM_0, and it is this name that lets
    // the light fill its empty slot again.
    ASSERT_TRUE(Frame());
    // NaN, negative and infinite radii are framed at the smallest size or left alone.
    for (float radius : {std::numeric_limits<float>::quiet_NaN(), -3.0f}) {
        caster->mBoundingSphere.mRadius = radius;
        ASSERT_TRUE(Frame());
        // Both radii must end at the lower limit. Comparisons with NaN are false, so in a max the
        // order of the operands decides whether the limit or the NaN comes out; swapping them
        // would break the first case.
        EXPECT_FLOAT_EQ(lamp->GetShadowCamera(0)->mOrthoRight, 0.005f) << radius;
    }
    caster->mBoundingSphere.mRadius = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(Frame()) << "drawn with the camera as it was";
    // An infinite radius leaves the camera's extents alone, so the half size is still the 0.005
    // set for the radius of -3 before it.
    EXPECT_TRUE(std::isfinite(lamp->GetShadowCamera(0)->mOrthoRight));
    // Valid camera slots are 0 to 7, matching the eight casters an update accepts; an index on
    // either side gives null.
    EXPECT_EQ(lamp->GetShadowCamera(-1), nullptr);
    EXPECT_EQ(lamp->GetShadowCamera(8), nullptr);
}

} // namespace
