// The lights block and the light group's queries it uses: the nearest lights of a group with the
// rankings' edge cases, the group's change count, the block's cached query, the order of its
// lights, its variance by light count, its ambient colour and what it applies against the block
// applied before it. Positions are checked against GLM's quaternion maths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Render/Scene/K7EffectLightsInterface.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "tests/Render/Scene/BlockTestSupport.h"
#include "tests/Scene/CameraGlm.h"
#include "tests/Scene/CameraTestSupport.h"

namespace {

using block_test::ExpectFloats;
using block_test::RecordingBlockEffect;
using camera_test::G;

class LightsFixture : public camera_test::CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        std::vector<const char *> names = {"thing"};
        for (const std::string &name : mAgentNames)
            names.push_back(name.c_str());
        OpenRoom({}, {}, names);
        mpScene = Scene::FindOpenScene(String("room.scene"));
        ASSERT_NE(mpScene, nullptr);
        mpGroup = mpScene->GetLightGroup(Symbol("default"), true);
        mpThing = FindAgent("thing");
        ASSERT_NE(mpThing, nullptr);
        mSet.mLightingGroup = Symbol("default");
        mSet.mBoundingSphere.mRadius = 1.0f;
        LightGroup::SetUseLightsRadiusForDistances(false);
    }
    void TearDown() override {
        if (mpStranger != nullptr)
            mpOtherGroup->RemoveLight(mpStranger.get());
        mpStranger.reset();
        mLights.clear();
        LightGroup::SetUseLightsRadiusForDistances(false);
        CameraFixture::TearDown();
    }

    static void Place(Agent *agent, const Vector3 &position, const Quaternion &rotation = Quaternion::Identity()) {
        agent->mpNode->mLocal.mTrans = position;
        agent->mpNode->mLocal.mRot = rotation;
        agent->mpNode->InvalidateGlobalTransform();
    }
    // A light of the group on agent "l<n>" at a place.
    LightInstance *AddLight(int32_t type, const Vector3 &position, const Quaternion &rotation = Quaternion::Identity()) {
        const std::string name = "l" + std::to_string(mLights.size());
        Agent *agent = FindAgent(name.c_str());
        EXPECT_NE(agent, nullptr) << name;
        Place(agent, position, rotation);
        mLights.push_back(std::make_unique<LightInstance>(mpScene, agent));
        LightInstance *light = mLights.back().get();
        light->mLightType.mLightType = type;
        light->mMaxDistance = 10.0f;
        // Named, so the light leaves the group when it goes.
        light->mGroups.Insert(String("default"));
        mpGroup->AddLight(light);
        return light;
    }
    // A local ambient light of the group, half grey at half intensity.
    LightInstance *AddHalfGreyAmbient(const Vector3 &position) {
        LightInstance *ambient = AddLight(LightType::eLocalAmbient, position);
        ambient->mColor = Color(0.5f, 0.5f, 0.5f, 1.0f);
        ambient->mIntensity = 0.5f;
        return ambient;
    }
    // A point light of the group "other" only, on an agent of its own ("l100"); it leaves the
    // group at the end of the test.
    LightInstance *AddStranger() {
        mpOtherGroup = mpScene->GetLightGroup(Symbol("other"), true);
        Agent *agent = FindAgent("l100");
        EXPECT_NE(agent, nullptr);
        mpStranger = std::make_unique<LightInstance>(mpScene, agent);
        mpStranger->mLightType.mLightType = LightType::ePoint;
        mpOtherGroup->AddLight(mpStranger.get());
        return mpStranger.get();
    }
    // Fills, hashes and applies a block against `previous`.
    block_test::Writes Apply(K7EffectLightsInterface &block, const K7EffectLightsInterface *previous = nullptr) {
        RecordingBlockEffect effect;
        block.ApplyParameters(&effect, effect.Mask(), previous);
        return effect.Log();
    }
    void Fill(K7EffectLightsInterface &block, float ambientScale = 0.25f) {
        block.SetFromTriangleSet(mpThing, mSet, ambientScale, Symbol("default"), false, nullptr);
        block.ComputeStateHash();
    }

    // Agents the lights sit on.
    std::vector<std::string> mAgentNames = [] {
        std::vector<std::string> names;
        for (int i = 0; i < 110; ++i)
            names.push_back(std::string("l").append(std::to_string(i)));
        return names;
    }();
    Scene *mpScene = nullptr;
    LightGroup *mpGroup = nullptr;
    Agent *mpThing = nullptr;
    D3DMesh::TriangleSet mSet;
    std::vector<std::unique_ptr<LightInstance>> mLights;
    LightGroup *mpOtherGroup = nullptr;
    std::unique_ptr<LightInstance> mpStranger;
};

// ---- The group's queries -----------------------------------------------------------------------

TEST_F(LightsFixture, AnEmptyGroupAnswersNoLight) {
    LightInstance *sentinel = reinterpret_cast<LightInstance *>(&mSet);
    LightInstance *a = sentinel, *b = sentinel, *c = sentinel, *d = sentinel;
    mpGroup->FindNearestDirectional(Vector3(), a, false);
    mpGroup->FindTwoNearestPointLights(Vector3(), b, c, false, false);
    EXPECT_EQ(a, sentinel) << "left as the caller set it";
    EXPECT_EQ(b, sentinel);
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, false);
    mpGroup->FindNearestLocalAmbient(Vector3(), d);
    EXPECT_EQ(a, nullptr) << "cleared";
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(d, nullptr);
}

TEST_F(LightsFixture, UsableLightsOnlyAndTheEarlierOfTwoAtOneDistance) {
    LightInstance *black = AddLight(LightType::ePoint, Vector3(0.5f, 0, 0));
    black->mColor = Color(0, 0, 0, 1);
    LightInstance *first = AddLight(LightType::ePoint, Vector3(2, 0, 0));
    LightInstance *twin = AddLight(LightType::ePoint, Vector3(-2, 0, 0));
    LightInstance *clear = AddLight(LightType::ePoint, Vector3(0, 3, 0));
    clear->mColor = Color(0, 0, 0, 0);
    LightInstance *off = AddLight(LightType::ePoint, Vector3(0, 1, 0));
    off->mbTurnedOn = false;
    LightInstance *dim = AddLight(LightType::ePoint, Vector3(0, 1.5f, 0));
    dim->mDimmer = 0.0f;
    LightInstance *a = nullptr, *b = nullptr, *c = nullptr;
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, false);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, twin);
    EXPECT_EQ(c, clear) << "a transparent black light still lights";
    // The dynamic-only filter.
    twin->mbDynamicOnLightMap = true;
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, true);
    EXPECT_EQ(a, twin);
    EXPECT_EQ(b, nullptr);
}

TEST_F(LightsFixture, ADirectionalLightAMillionAwayIsTooFar) {
    // Measured to the light's own position; its shader position stands 1000 further back.
    LightInstance *far = AddLight(LightType::eDirectional, Vector3(0, 0, -1000000.0f));
    LightInstance *found = nullptr;
    mpGroup->FindNearestDirectional(Vector3(), found, false);
    EXPECT_EQ(found, nullptr);
    Place(far->GetAgent(), Vector3(0, 0, -999999.0f));
    mpGroup->FindNearestDirectional(Vector3(), found, false);
    EXPECT_EQ(found, far);
    const Vector3 at = far->GetShaderPosition();
    EXPECT_FLOAT_EQ(at.z, -1000999.0f);
}

TEST_F(LightsFixture, RankingsWithTheRadiusSwitch) {
    // A light at distance 3 with minimum 1: maximum 5 ranks at 2; maximum 2.5 ranks behind every
    // light in range for two lights, at 2.5 for three with cut-off 1, and is skipped with 0.25.
    LightInstance *light = AddLight(LightType::ePoint, Vector3(3, 0, 0));
    light->mMinDistance = 1.0f;
    light->mMaxDistance = 5.0f;
    LightInstance *rival = AddLight(LightType::ePoint, Vector3(0, 2.1f, 0));
    rival->mMinDistance = 0.0f;
    rival->mMaxDistance = 5.0f;
    LightInstance *a = nullptr, *b = nullptr, *c = nullptr;
    mpGroup->FindTwoNearestPointLights(Vector3(), a, b, true, false);
    EXPECT_EQ(a, light) << "2 beats 2.1";
    light->mMaxDistance = 2.5f;
    a = b = nullptr;
    mpGroup->FindTwoNearestPointLights(Vector3(), a, b, true, false);
    EXPECT_EQ(a, rival);
    EXPECT_EQ(b, light) << "out of range, still chosen behind";
    rival->mMinDistance = 0.0f;
    Place(rival->GetAgent(), Vector3(0, 2.6f, 0));
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, true, false);
    EXPECT_EQ(a, light) << "ranked at its maximum, 2.5";
    EXPECT_EQ(b, rival);
    mpGroup->FindThreeNearestPointLights(Vector3(), 0.25f, a, b, c, true, false);
    EXPECT_EQ(a, rival);
    EXPECT_EQ(b, nullptr) << "more than the cut-off beyond its maximum";
}

TEST_F(LightsFixture, AGroupOfAHundredLightsAnswersTheThreeNearest) {
    std::vector<std::pair<float, LightInstance *>> byDistance;
    for (int i = 0; i < 100; ++i) {
        const Vector3 at(static_cast<float>((i * 37) % 101) - 50.0f, static_cast<float>((i * 53) % 97) - 48.0f,
                         static_cast<float>(i % 7));
        LightInstance *light = AddLight(LightType::ePoint, at);
        byDistance.emplace_back(at.Length(), light);
    }
    std::stable_sort(byDistance.begin(), byDistance.end(),
                     [](const auto &x, const auto &y) { return x.first < y.first; });
    LightInstance *a = nullptr, *b = nullptr, *c = nullptr;
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, false);
    EXPECT_EQ(a, byDistance[0].second);
    EXPECT_EQ(b, byDistance[1].second);
    EXPECT_EQ(c, byDistance[2].second);
}

TEST_F(LightsFixture, TheChangeCountCountsMovesAndSwitches) {
    LightInstance *light = AddLight(LightType::ePoint, Vector3(1, 0, 0));
    mpGroup->PeriodicCall();
    const int32_t settled = mpGroup->GetChangeCount();
    mpGroup->PeriodicCall();
    EXPECT_EQ(mpGroup->GetChangeCount(), settled);
    Place(light->GetAgent(), Vector3(1.00005f, 0, 0)); // squared move 2.5e-9
    mpGroup->PeriodicCall();
    EXPECT_EQ(mpGroup->GetChangeCount(), settled);
    Place(light->GetAgent(), Vector3(1.001f, 0, 0));
    mpGroup->PeriodicCall();
    EXPECT_EQ(mpGroup->GetChangeCount(), settled + 1);
    light->mbTurnedOn = false;
    mpGroup->PeriodicCall();
    EXPECT_EQ(mpGroup->GetChangeCount(), settled + 2);
}

// ---- The block ---------------------------------------------------------------------------------

TEST_F(LightsFixture, NoLightsGiveTheNoLightVariantAndBlackColours) {
    K7EffectLightsInterface block;
    Fill(block);
    EXPECT_EQ(block.GetVarianceFlags(), 0x8u);
    const block_test::Writes writes = Apply(block);
    for (int colour : {4, 6, 8, 10})
        ExpectFloats(writes.Last(colour), {0, 0, 0, 1});
    ExpectFloats(writes.Last(11), {0, 1, 0, 1});
    for (int position : {5, 7, 9})
        EXPECT_FALSE(writes.Wrote(position));
}

TEST_F(LightsFixture, TheVarianceCountsThePointLights) {
    struct Case {
        int points;
        bool directional;
        uint32_t variance;
    };
    const Case cases[] = {{2, true, 0x2}, {1, false, 0x4}, {0, true, 0x4}, {3, false, 0x0}, {3, true, 0x0}};
    for (const Case &c : cases) {
        mLights.clear();
        for (int i = 0; i < c.points; ++i)
            AddLight(LightType::ePoint, Vector3(static_cast<float>(i + 1), 0, 0));
        if (c.directional)
            AddLight(LightType::eDirectional, Vector3(0, 5, 0));
        K7EffectLightsInterface block;
        Fill(block);
        EXPECT_EQ(block.GetVarianceFlags(), c.variance) << c.points << " " << c.directional;
    }
}

TEST_F(LightsFixture, TheVarianceOfLightMappedSetsAndForcedDirections) {
    LightInstance light(nullptr, nullptr), other(nullptr, nullptr);
    K7EffectLightsInterface block;
    block.mpPointLights[0] = &light;
    block.mbLightMapped = true;
    block.ComputeStateHash();
    EXPECT_EQ(block.GetVarianceFlags(), 0x1u | 0x4u) << "light-mapped, lit only by lights that leave maps alone";
    other.mbDynamicOnLightMap = true;
    block.mpDirectionalLight = &other;
    block.ComputeStateHash();
    EXPECT_EQ(block.GetVarianceFlags(), 0x4u);
    block.mpPointLights[2] = &light;
    block.mForcedIntensity[2] = 0.5f;
    block.mForcedIntensity[1] = 0.5f; // no light in that slot
    block.ComputeStateHash();
    EXPECT_EQ(block.GetVarianceFlags(), 0x200000u | 0x2u);
}

TEST_F(LightsFixture, AKeyLightInTheLastSlotComesFirst) {
    LightInstance *near = AddLight(LightType::ePoint, Vector3(1, 0, 0));
    LightInstance *middle = AddLight(LightType::ePoint, Vector3(2, 0, 0));
    LightInstance *far = AddLight(LightType::ePoint, Vector3(3, 0, 0));
    far->mbKeyLight = true;
    K7EffectLightsInterface block;
    Fill(block);
    EXPECT_EQ(block.mpPointLights[0], far);
    EXPECT_EQ(block.mpPointLights[1], near);
    EXPECT_EQ(block.mpPointLights[2], middle);
    // A bump light in the middle slot: [1, 0, 2]; a key light anywhere beats it.
    far->mbKeyLight = false;
    near->mbBumpLight = far->mbBumpLight = false; // lights start as bump lights
    middle->mbBumpLight = true;
    mpGroup->RemoveLight(near);
    mpGroup->AddLight(near); // the group changed: the block asks again
    K7EffectLightsInterface again;
    Fill(again);
    EXPECT_EQ(again.mpPointLights[0], middle);
    EXPECT_EQ(again.mpPointLights[1], near);
    EXPECT_EQ(again.mpPointLights[2], far);
}

TEST_F(LightsFixture, TheCachedQueryServesSmallMovesAndAnUnchangedGroup) {
    AddLight(LightType::ePoint, Vector3(2, 0, 0));
    K7EffectLightsInterface block;
    Fill(block);
    EXPECT_EQ(block.GetQueryCount(), 1);
    Fill(block);
    EXPECT_EQ(block.GetQueryCount(), 1);
    Place(mpThing, Vector3(0.00005f, 0, 0)); // squared move below 1e-8
    Fill(block);
    EXPECT_EQ(block.GetQueryCount(), 1);
    Place(mpThing, Vector3(0.001f, 0, 0));
    Fill(block);
    EXPECT_EQ(block.GetQueryCount(), 2);
    AddLight(LightType::ePoint, Vector3(3, 0, 0));
    Fill(block);
    EXPECT_EQ(block.GetQueryCount(), 3);
    EXPECT_NE(block.mpPointLights[1], nullptr);
}

// A still agent's set keeps its placed centre from fill to fill; every change of what the place
// is made from reaches the next fill. Two lights at x = +5 and x = -5, the set's centre one unit
// along +X of the agent at the origin: the light at +5 is the nearest until the change.
TEST_F(LightsFixture, EveryChangeOfTheSetsPlaceReachesTheNextFill) {
    enum Change { eAgentMoved, eAgentTurned, eCentreMoved, eParentMoved };
    const std::pair<Change, const char *> kCases[] = {{eAgentMoved, "the agent moved"},
                                                     {eAgentTurned, "the agent turned half about Y"},
                                                     {eCentreMoved, "the set's centre moved"},
                                                     {eParentMoved, "the agent's parent moved"}};
    Agent *parent = FindAgent("l109");
    ASSERT_NE(parent, nullptr);
    for (const auto &[change, name] : kCases) {
        SCOPED_TRACE(name);
        mLights.clear();
        mpThing->mpNode->Detach(false);
        Place(parent, Vector3(0, 0, 0));
        Place(mpThing, Vector3(0, 0, 0));
        mSet.mBoundingSphere.mCenter = Vector3(1, 0, 0);
        LightInstance *east = AddLight(LightType::ePoint, Vector3(5, 0, 0));
        LightInstance *west = AddLight(LightType::ePoint, Vector3(-5, 0, 0));
        K7EffectLightsInterface block;
        Fill(block);
        Fill(block); // still: served from the kept place
        EXPECT_EQ(block.mpPointLights[0], east);
        switch (change) {
        case eAgentMoved: Place(mpThing, Vector3(-3, 0, 0)); break;
        case eAgentTurned: Place(mpThing, Vector3(0, 0, 0), Quaternion(0.0f, 1.0f, 0.0f, 0.0f)); break;
        case eCentreMoved: mSet.mBoundingSphere.mCenter = Vector3(-1, 0, 0); break;
        case eParentMoved:
            ASSERT_TRUE(mpThing->mpNode->AttachToParent(parent->mpNode.get(), false));
            Place(parent, Vector3(-3, 0, 0));
            break;
        }
        Fill(block);
        EXPECT_EQ(block.mpPointLights[0], west);
        EXPECT_EQ(block.mpPointLights[1], east);
    }
    mpThing->mpNode->Detach(false);
}

TEST_F(LightsFixture, EqualMinimumAndMaximumGiveAnInverseRangeOfAThousand) {
    LightInstance *light = AddLight(LightType::ePoint, Vector3(2, 0, 0));
    light->mMinDistance = 4.0f;
    light->mMaxDistance = 4.0f;
    light->mIntensity = 2.0f;
    K7EffectLightsInterface block;
    Fill(block);
    const block_test::Writes writes = Apply(block);
    ExpectFloats(writes.Last(0), {4, 0, 0, 0});
    ExpectFloats(writes.Last(1), {1000.0f, 1, 1, 1}, "", 1e-3f);
    ExpectFloats(writes.Last(2), {2, 0, 0, 0});
}

TEST_F(LightsFixture, PositionsAndDirectionsInTheObjectsFrameAgreeWithGlm) {
    const Quaternion turn(Vector3(0.2f, 1.0f, 0.3f).NormalizedOrSelf(), 1.1f);
    Place(mpThing, Vector3(1, 2, 3), turn);
    const Quaternion sunTurn(Vector3(1, 0, 0), 0.7f);
    LightInstance *lamp = AddLight(LightType::ePoint, Vector3(4, 0, -1));
    lamp->mColor = Color(0.5f, 0.25f, 1.0f, 1.0f);
    lamp->mIntensity = 2.0f;
    lamp->mDimmer = 0.5f;
    AddLight(LightType::eDirectional, Vector3(0, 10, 0), sunTurn);
    K7EffectLightsInterface block;
    Fill(block);
    const block_test::Writes writes = Apply(block);
    const glm::quat back = glm::conjugate(G(turn));
    const glm::vec3 p = back * (glm::vec3(4, 0, -1) - glm::vec3(1, 2, 3));
    ExpectFloats(writes.Last(5), {p.x, p.y, p.z, 1.0f}, "lamp position", 1e-5f);
    const glm::vec3 d = back * (G(sunTurn) * glm::vec3(0, 0, 1));
    ExpectFloats(writes.Last(11), {-d.x, -d.y, -d.z, 1.0f}, "sun direction", 1e-5f);
    // The shading colour: colour × intensity × dimmer, its alpha 0 (gamma-correct rendering off).
    ExpectFloats(writes.Last(4), {0.5f, 0.25f, 1.0f, 0.0f});
    // In object space the placement goes through the inverse of object × node.
    const Matrix4 object = Matrix4::Translation(Vector3(0, 0, 2));
    K7EffectLightsInterface inObject;
    inObject.SetFromTriangleSet(mpThing, mSet, 0.25f, Symbol("default"), true, &object);
    const block_test::Writes objectWrites = Apply(inObject);
    const glm::mat4 placed = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) * glm::mat4_cast(G(turn)) *
                             glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 2));
    const glm::vec4 q = glm::inverse(placed) * glm::vec4(4, 0, -1, 1);
    ExpectFloats(objectWrites.Last(5), {q.x, q.y, q.z, 1.0f}, "object-space position", 1e-4f);
}

TEST_F(LightsFixture, WithThePreviousBlocksLightsOnlyPositionsSummariesAndShadowColourGoAgain) {
    AddLight(LightType::ePoint, Vector3(2, 0, 0));
    AddLight(LightType::ePoint, Vector3(0, 2, 0));
    AddLight(LightType::eDirectional, Vector3(0, 10, 0));
    K7EffectLightsInterface first, second;
    Fill(first);
    Fill(second);
    const block_test::Writes writes = Apply(second, &first);
    EXPECT_EQ(writes.Order(), (std::vector<int32_t>{5, 7, 11, 0, 1, 2, 3, 30}));
    // Against a block without lights, the colours go (and the empty slot's black does not).
    K7EffectLightsInterface empty;
    const block_test::Writes fresh = Apply(second, &empty);
    EXPECT_EQ(fresh.Order(), (std::vector<int32_t>{5, 4, 7, 6, 11, 10, 0, 1, 2, 3, 30, 12}));
}

// A block filled again from unchanged inputs is neither refilled nor rehashed; a change of any
// one input refills it, and it then holds what a new block filled from the same inputs holds.
TEST_F(LightsFixture, AStillSetIsNotRefilledAndEachChangedInputRefillsIt) {
    mpScene->mAmbientColor = Color(0.1f, 0.2f, 0.3f, 1.0f);
    LightInstance *lamp = AddLight(LightType::ePoint, Vector3(2, 0, 0));
    LightInstance *other = AddLight(LightType::ePoint, Vector3(-3, 0, 0));
    LightInstance *joined = nullptr;
    D3DMesh::TriangleSet otherSet = mSet;
    const D3DMesh::TriangleSet *set = &mSet;
    float scale = 0.25f;
    Symbol group("default");
    LightGroup *otherGroup = mpScene->GetLightGroup(Symbol("other"), true);
    auto fill = [&](K7EffectLightsInterface &block) {
        block.SetFromTriangleSet(mpThing, *set, scale, group, false, nullptr);
        block.ComputeStateHash();
    };
    auto ambientIs = [](float r, float g, float b) {
        return [=](const K7EffectLightsInterface &x) {
            EXPECT_NEAR(x.mAmbientColor.r, r, 1e-6f);
            EXPECT_NEAR(x.mAmbientColor.g, g, 1e-6f);
            EXPECT_NEAR(x.mAmbientColor.b, b, 1e-6f);
        };
    };
    auto leads = [](LightInstance *const &light) {
        return [&light](const K7EffectLightsInterface &x) { EXPECT_EQ(x.mpPointLights[0], light); };
    };
    K7EffectLightsInterface kept;
    fill(kept);
    const struct {
        const char *what;
        std::function<void()> change;
        int refills;
        std::function<void(const K7EffectLightsInterface &)> check;
    } steps[] = {
        {"nothing", [] {}, 0, leads(lamp)},
        {"the object moved", [&] { Place(mpThing, Vector3(-2, 0, 0)); }, 1, leads(other)},
        {"nothing again", [] {}, 0, leads(other)},
        {"the scene's ambient colour", [&] { mpScene->mAmbientColor = Color(0.4f, 0.2f, 0.3f, 1.0f); }, 1,
         ambientIs(0.4f, 0.2f, 0.3f)},
        {"the set's ambient colour", [&] { mSet.mAmbientColor = Color(0.0f, 0.5f, 0.0f, 0.0f); }, 1,
         ambientIs(0.4f, 0.7f, 0.3f)},
        {"a light's setting through its key", [&] { lamp->SetColor(Color(0.0f, 1.0f, 0.0f, 1.0f)); }, 1, nullptr},
        {"a light moved",
         [&] {
             Place(lamp->GetAgent(), Vector3(-2.5f, 0, 0));
             mpGroup->PeriodicCall();
         },
         1, leads(lamp)},
        {"a light joined", [&] { joined = AddLight(LightType::ePoint, Vector3(-2, 0.25f, 0)); }, 1, leads(joined)},
        {"the ambient scale", [&] { scale = 0.5f; }, 1, nullptr},
        {"the set's centre", [&] { mSet.mBoundingSphere.mCenter = Vector3(-0.5f, 0, 0); }, 1, leads(lamp)},
        {"the set's radius", [&] { mSet.mBoundingSphere.mRadius = 2.0f; }, 1, nullptr},
        {"self-illuminated", [&] { mSet.mbSelfIlluminated = true; }, 1, ambientIs(1, 1, 1)},
        {"another set", [&] { set = &otherSet; }, 1, leads(joined)},
        {"another group", [&] { group = Symbol("other"); }, 1,
         [&](const K7EffectLightsInterface &x) { EXPECT_EQ(x.mpLightGroup, otherGroup); }},
        {"nothing at the end", [] {}, 0, nullptr},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const int32_t before = kept.GetRefillCount();
        fill(kept);
        EXPECT_EQ(kept.GetRefillCount() - before, step.refills);
        EXPECT_EQ(kept.mAmbientColor.a, scale);
        if (step.check)
            step.check(kept);
        // What a new block filled from the same inputs holds.
        K7EffectLightsInterface fresh;
        fill(fresh);
        EXPECT_EQ(kept.mStateHash, fresh.mStateHash);
        EXPECT_EQ(kept.GetVarianceFlags(), fresh.GetVarianceFlags());
        EXPECT_EQ(kept.mpLightGroup, fresh.mpLightGroup);
        EXPECT_EQ(std::memcmp(&kept.mAmbientColor, &fresh.mAmbientColor, sizeof(Color)), 0);
        for (int i = 0; i < K7EffectLightsInterface::kPointLightCount; ++i)
            EXPECT_EQ(kept.mpPointLights[i], fresh.mpPointLights[i]) << i;
    }
}

// Two sets of one object filled as the mesh draw fills them: what the object's sets share read
// once, then each set's block. Each change of an input reaches the very next fill of both sets,
// and a change elsewhere (another group) refills neither. Set A sits at the agent's origin, set B
// four units along +Z; the lights' order for A is worked out by hand from their distances.
TEST_F(LightsFixture, WithTheObjectsInputsReadOnceEachChangeReachesTheNextFill) {
    mpScene->mAmbientColor = Color(0.1f, 0.2f, 0.3f, 1.0f);
    LightInstance *lamp = AddLight(LightType::ePoint, Vector3(2, 0, 0));
    LightInstance *other = AddLight(LightType::ePoint, Vector3(-3, 0, 0));
    LightInstance *far = AddLight(LightType::ePoint, Vector3(0, 0, 7));
    LightInstance *ambient = AddHalfGreyAmbient(Vector3(0, 1, 0));
    LightInstance *joined = nullptr;
    Agent *elsewhere = AddStranger()->GetAgent();
    LightGroup *otherGroup = mpOtherGroup;

    D3DMesh::TriangleSet setB = mSet;
    setB.mBoundingSphere.mCenter = Vector3(0, 0, 4);
    K7EffectLightsInterface::ObjectInputs object;
    K7EffectLightsInterface a, b;
    auto round = [&] {
        object.Refresh(mpThing, nullptr);
        a.SetFromTriangleSet(object, mSet, 0.25f, Symbol("default"), false, nullptr);
        a.ComputeStateHash();
        b.SetFromTriangleSet(object, setB, 0.25f, Symbol("default"), false, nullptr);
        b.ComputeStateHash();
    };
    round();

    using Lights = std::vector<LightInstance *>;
    const struct {
        const char *what;
        std::function<void()> change;
        int refills;
        std::function<Lights()> lightsOfA;
        Color ambientOfA;
    } steps[] = {
        {"nothing", [] {}, 0, [&] { return Lights{lamp, other, far}; }, Color(0.35f, 0.45f, 0.55f, 0.25f)},
        {"a light of another group moved",
         [&] {
             Place(elsewhere, Vector3(0, 0, 1));
             otherGroup->PeriodicCall();
         },
         0, [&] { return Lights{lamp, other, far}; }, Color(0.35f, 0.45f, 0.55f, 0.25f)},
        {"a light moved",
         [&] {
             Place(lamp->GetAgent(), Vector3(0, 0, -5));
             mpGroup->PeriodicCall();
         },
         1, [&] { return Lights{other, lamp, far}; }, Color(0.35f, 0.45f, 0.55f, 0.25f)},
        {"a light's colour", [&] { ambient->SetColor(Color(0.2f, 0.4f, 0.6f, 1.0f)); }, 1,
         [&] { return Lights{other, lamp, far}; }, Color(0.2f, 0.4f, 0.6f, 0.25f)},
        {"a light joined", [&] { joined = AddLight(LightType::ePoint, Vector3(1, 0, 0)); }, 1,
         [&] { return Lights{joined, other, lamp}; }, Color(0.2f, 0.4f, 0.6f, 0.25f)},
        {"a light left", [&] { mpGroup->RemoveLight(joined); }, 1, [&] { return Lights{other, lamp, far}; },
         Color(0.2f, 0.4f, 0.6f, 0.25f)},
        {"the object moved", [&] { Place(mpThing, Vector3(0, 0, -4)); }, 1, [&] { return Lights{lamp, other, far}; },
         Color(0.2f, 0.4f, 0.6f, 0.25f)},
        {"nothing at the end", [] {}, 0, [&] { return Lights{lamp, other, far}; }, Color(0.2f, 0.4f, 0.6f, 0.25f)},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const int32_t refillsA = a.GetRefillCount(), refillsB = b.GetRefillCount();
        round();
        EXPECT_EQ(a.GetRefillCount() - refillsA, step.refills);
        EXPECT_EQ(b.GetRefillCount() - refillsB, step.refills);
        const Lights expected = step.lightsOfA();
        for (int i = 0; i < K7EffectLightsInterface::kPointLightCount; ++i)
            EXPECT_EQ(a.mpPointLights[i], expected[static_cast<size_t>(i)]) << i;
        ExpectFloats(Apply(a).Last(12),
                     {step.ambientOfA.r, step.ambientOfA.g, step.ambientOfA.b, step.ambientOfA.a}, "ambient",
                     1e-6f);
        // Set B holds what a block filled with every input looked at holds.
        K7EffectLightsInterface fresh;
        fresh.SetFromTriangleSet(mpThing, setB, 0.25f, Symbol("default"), false, nullptr);
        fresh.ComputeStateHash();
        EXPECT_EQ(b.mStateHash, fresh.mStateHash);
        for (int i = 0; i < K7EffectLightsInterface::kPointLightCount; ++i)
            EXPECT_EQ(b.mpPointLights[i], fresh.mpPointLights[i]) << i;
    }
}

// The object's reading stands while nothing it reads changes, and each thing it reads gives a
// new generation, never one handed out before.
TEST_F(LightsFixture, TheObjectsReadingTakesANewGenerationForEachChangeOfWhatItReads) {
    LightInstance *lamp = AddLight(LightType::ePoint, Vector3(2, 0, 0));
    D3DMesh mesh, otherMesh;
    K7EffectLightsInterface::ObjectInputs object;
    mpThing->GetWorldTransform(); // the place brought up to date
    object.Refresh(mpThing, &mesh);
    std::vector<uint64_t> seen = {object.GetGeneration()};
    EXPECT_NE(seen.back(), 0u);
    const struct {
        const char *what;
        std::function<void()> change;
        const D3DMesh *mesh;
    } steps[] = {
        {"nothing", [] {}, &mesh},
        {"the agent moved", [&] { Place(mpThing, Vector3(1, 0, 0)); }, &mesh},
        {"the scene's ambient colour", [&] { mpScene->mAmbientColor = Color(0.3f, 0.2f, 0.1f, 1.0f); }, &mesh},
        {"a light's setting", [&] { lamp->SetColor(Color(0.0f, 1.0f, 0.0f, 1.0f)); }, &mesh},
        {"a light joined", [&] { AddLight(LightType::ePoint, Vector3(3, 0, 0)); }, &mesh},
        {"a light left", [&] { mpGroup->RemoveLight(lamp); }, &mesh},
        {"another mesh", [] {}, &otherMesh},
        {"the mesh reloaded", [&] { otherMesh.mLoadStamp = D3DMesh::NextLoadStamp(); }, &otherMesh},
        {"no mesh", [] {}, nullptr},
        {"nothing at the end", [] {}, nullptr},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        mpThing->GetWorldTransform();
        object.Refresh(mpThing, step.mesh);
        const uint64_t generation = object.GetGeneration();
        EXPECT_NE(generation, 0u);
        if (std::string(step.what).rfind("nothing", 0) == 0) {
            EXPECT_EQ(generation, seen.back());
        } else {
            EXPECT_EQ(std::find(seen.begin(), seen.end(), generation), seen.end());
            seen.push_back(generation);
        }
    }
    // A place not brought up to date stands for nothing.
    Place(mpThing, Vector3(2, 0, 0));
    object.Refresh(mpThing, nullptr);
    EXPECT_EQ(object.GetGeneration(), 0u);
}

TEST_F(LightsFixture, TheAmbientColour) {
    mpScene->mAmbientColor = Color(0.1f, 0.2f, 0.3f, 1.0f);
    mSet.mAmbientColor = Color(0.05f, 0.05f, 0.05f, 0.0f);
    K7EffectLightsInterface block;
    Fill(block, 0.25f);
    EXPECT_NEAR(block.mAmbientColor.r, 0.15f, 1e-6f);
    EXPECT_NEAR(block.mAmbientColor.b, 0.35f, 1e-6f);
    EXPECT_EQ(block.mAmbientColor.a, 0.25f) << "the ambient scale";
    ExpectFloats(Apply(block).Last(12), {0.15f, 0.25f, 0.35f, 0.25f}, "", 1e-6f);
    // A local ambient light stands for the material's own.
    LightInstance *ambient = AddLight(LightType::eLocalAmbient, Vector3(0, 1, 0));
    ambient->mColor = Color(0.5f, 0.5f, 0.5f, 1.0f);
    ambient->mIntensity = 0.5f;
    Fill(block, 0.5f);
    EXPECT_NEAR(block.mAmbientColor.r, 0.35f, 1e-6f);
    EXPECT_EQ(block.mAmbientColor.a, 0.5f);
    // Self-illuminated: white.
    mSet.mbSelfIlluminated = true;
    Fill(block, 0.25f);
    EXPECT_EQ(block.mAmbientColor, Color(1, 1, 1, 0.25f));
    EXPECT_EQ(block.mpPointLights[0], nullptr);
    // An unchanged ambient colour is not sent again.
    K7EffectLightsInterface same;
    Fill(same, 0.25f);
    EXPECT_FALSE(Apply(same, &block).Wrote(12));
}

// FNV-1 over the block's words as the effect layer folds them, written out here: a reference is
// two words (low first), a colour four, the object-space flag one, the matrix sixteen.
uint32_t FoldedLightsWords(const K7EffectLightsInterface &block) {
    uint32_t h = 0x811C9DC5u;
    auto word = [&h](uint32_t w) { h = (h * 16777619u) ^ w; };
    auto pointer = [&word](const void *p) {
        const auto a = reinterpret_cast<uint64_t>(p);
        word(static_cast<uint32_t>(a));
        word(static_cast<uint32_t>(a >> 32));
    };
    auto floats = [&word](const float *f, int n) {
        for (int i = 0; i < n; ++i) {
            uint32_t bits;
            std::memcpy(&bits, f + i, 4);
            word(bits);
        }
    };
    pointer(block.mpAgent);
    pointer(block.mpLightGroup);
    const float ambient[4] = {block.mAmbientColor.r, block.mAmbientColor.g, block.mAmbientColor.b,
                              block.mAmbientColor.a};
    floats(ambient, 4);
    for (const LightInstance *light : block.mpHashedPointLights)
        pointer(light);
    word(block.mbObjectSpace ? 1u : 0u);
    floats(&block.mObjectMatrix.m[0][0], 16);
    return h;
}

TEST_F(LightsFixture, TheStateHashFollowsEveryWordItFoldsFromOneHashToTheNext) {
    LightInstance *a = AddLight(LightType::ePoint, Vector3(2, 0, 0));
    LightInstance *b = AddLight(LightType::ePoint, Vector3(3, 0, 0));
    K7EffectLightsInterface block;
    Fill(block);
    ASSERT_EQ(block.mpHashedPointLights[0], a);
    ASSERT_EQ(block.mpHashedPointLights[1], b);
    ASSERT_EQ(block.mStateHash, FoldedLightsWords(block));
    // One block hashed again after each change (and once more unchanged): every answer is the
    // fold of what it holds then, never one kept from before.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::function<void(K7EffectLightsInterface &)>> changes = {
        [](K7EffectLightsInterface &) {},
        [&](K7EffectLightsInterface &x) { x.mpAgent = FindAgent("l50"); },
        [&](K7EffectLightsInterface &x) { x.mpLightGroup = mpScene->GetLightGroup(Symbol("other"), true); },
        [](K7EffectLightsInterface &x) { x.mAmbientColor.g = 0.5f; },
        [](K7EffectLightsInterface &x) { x.mAmbientColor.r = 0.25f; },
        [](K7EffectLightsInterface &x) { x.mAmbientColor.r = 0.0f; },
        [](K7EffectLightsInterface &x) { x.mAmbientColor.r = -0.0f; }, // equal as a number, not as bits
        [nan](K7EffectLightsInterface &x) { x.mAmbientColor.b = nan; },
        [nan](K7EffectLightsInterface &x) { x.mAmbientColor.b = nan; },
        [&](K7EffectLightsInterface &x) { x.mpHashedPointLights[2] = a; },
        [&](K7EffectLightsInterface &x) { std::swap(x.mpHashedPointLights[0], x.mpHashedPointLights[1]); },
        [](K7EffectLightsInterface &x) { x.mpHashedPointLights[0] = nullptr; },
        [](K7EffectLightsInterface &x) { x.mbObjectSpace = !x.mbObjectSpace; },
        [](K7EffectLightsInterface &x) { x.mObjectMatrix.m[3][1] = 4.0f; },
        [](K7EffectLightsInterface &x) { x.mObjectMatrix.m[0][0] = -1.0f; },
        [](K7EffectLightsInterface &) {},
    };
    uint32_t before = block.mStateHash;
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "change " << i);
        changes[i](block);
        const uint32_t expected = FoldedLightsWords(block);
        EXPECT_EQ(block.ComputeStateHash(), expected);
        EXPECT_EQ(block.mStateHash, expected);
        if (i != 0 && i != 8 && i != changes.size() - 1) {
            EXPECT_NE(expected, before) << "each change but the repeats changes a folded word";
        }
        before = expected;
    }
    // Refreshed from the scene again, the block hashes what it then holds.
    Place(mpThing, Vector3(2.5f, 0, 0));
    block.mObjectMatrix = Matrix4::Identity();
    Fill(block);
    EXPECT_EQ(block.mStateHash, FoldedLightsWords(block));
}

TEST_F(LightsFixture, BadInputAppliesFiniteValues) {
    K7EffectLightsInterface block;
    // No agent: no scene, no group; the block applies what it holds.
    block.SetFromTriangleSet(nullptr, mSet, 0.25f, Symbol("default"), false, nullptr);
    block.ComputeStateHash();
    EXPECT_EQ(block.mpLightGroup, nullptr);
    const block_test::Writes writes = Apply(block);
    ExpectFloats(writes.Last(30), {0, 0, 0, 1});
    // A group the scene does not have.
    block.SetFromTriangleSet(mpThing, mSet, 0.25f, Symbol("nowhere"), false, nullptr);
    EXPECT_EQ(block.mpLightGroup, nullptr);
    EXPECT_EQ(mpScene->GetLightGroup(Symbol("nowhere"), false), nullptr) << "looked up, never made";
    // Distances of 0 and negative ranges.
    LightInstance *light = AddLight(LightType::ePoint, Vector3(0, 0, 0));
    light->mMaxDistance = -3.0f;
    Fill(block);
    for (float v : Apply(block).Last(1))
        EXPECT_TRUE(std::isfinite(v));
}

// ---- The lights a moving object's block holds, against a choice by hand ------------------------

// What a set's block should hold at `p`, chosen from the rules alone: each kind's candidates
// (point and directional lights usable, local ambient lights on) ranked by the single-precision
// root of their single-precision squared distance, the earlier joined first among equal roots,
// those below 10,000,000 (directional: 1,000,000) kept; the three nearest point lights (two with
// toon shading), the key light moved to the front, else the first bump light.
struct ChosenLights {
    LightInstance *points[3] = {};
    LightInstance *sun = nullptr;
    LightInstance *local = nullptr;
};

ChosenLights ChooseByHand(const LightGroup &group, const Vector3 &p, bool toon) {
    struct Candidate {
        float d;
        LightInstance *light;
    };
    auto usable = [](const LightInstance &l) {
        const bool opaqueBlack = l.mColor.r == 0 && l.mColor.g == 0 && l.mColor.b == 0 && l.mColor.a == 1;
        return l.mbTurnedOn && l.mIntensity > 0 && l.mDimmer > 0 && !opaqueBlack;
    };
    auto ranked = [&](int32_t kind, float bound) {
        std::vector<Candidate> out;
        for (int32_t i = 0; i < group.GetLightCount(); ++i) {
            LightInstance *l = group.GetLight(i);
            if (l->mLightType.mLightType != kind)
                continue;
            if (kind == LightType::eLocalAmbient ? !l->mbTurnedOn : !usable(*l))
                continue;
            const Vector3 at = l->GetAgent()->mpNode->GetGlobalPosition();
            const float dx = p.x - at.x, dy = p.y - at.y, dz = p.z - at.z;
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (d < bound)
                out.push_back({d, l});
        }
        std::stable_sort(out.begin(), out.end(), [](const Candidate &a, const Candidate &b) { return a.d < b.d; });
        return out;
    };
    ChosenLights chosen;
    const std::vector<Candidate> points = ranked(LightType::ePoint, 10000000.0f);
    std::vector<LightInstance *> found;
    for (size_t i = 0; i < points.size() && i < (toon ? 2u : 3u); ++i)
        found.push_back(points[i].light);
    auto lead = std::find_if(found.begin(), found.end(), [](LightInstance *l) { return l->mbKeyLight; });
    if (lead == found.end())
        lead = std::find_if(found.begin(), found.end(), [](LightInstance *l) { return l->mbBumpLight; });
    if (lead != found.end())
        std::rotate(found.begin(), lead, lead + 1);
    std::copy(found.begin(), found.end(), chosen.points);
    const std::vector<Candidate> suns = ranked(LightType::eDirectional, 1000000.0f);
    chosen.sun = suns.empty() ? nullptr : suns[0].light;
    const std::vector<Candidate> locals = ranked(LightType::eLocalAmbient, 10000000.0f);
    chosen.local = locals.empty() ? nullptr : locals[0].light;
    return chosen;
}

void ExpectHolds(const K7EffectLightsInterface &block, const ChosenLights &expected) {
    for (int i = 0; i < K7EffectLightsInterface::kPointLightCount; ++i)
        EXPECT_EQ(block.mpPointLights[i], expected.points[i]) << "point light " << i;
    EXPECT_EQ(block.mpDirectionalLight, expected.sun);
    EXPECT_EQ(block.mpAmbientLight, expected.local);
}

// Random groups of 0 to 40 lights of every kind on a coarse grid (so that many lie at one
// distance), some far beyond the bounds, some unusable; a set moved along a path of steps from a
// thousandth to a few units, through grid points where lights tie, holds at each fill what the
// hand's choice gives, whether its block walked over the group or kept its last walk's answer.
TEST_F(LightsFixture, AMovingSetHoldsTheLightsAChoiceByHandGivesInRandomGroups) {
    std::mt19937 random(104);
    std::uniform_int_distribution<int> grid(-4, 4);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int sizes[] = {0, 1, 2, 3, 4, 5, 8, 13, 21, 40};
    const float steps[] = {0.001f, 0.004f, 0.02f, 0.1f, 0.5f, 3.0f};
    const int32_t kinds[] = {LightType::ePoint, LightType::ePoint, LightType::ePoint, LightType::eDirectional,
                             LightType::eLocalAmbient, LightType::ePointShadows};
    int32_t answers = 0, walks = 0;
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        mLights.clear();
        const int size = sizes[trial % 10];
        const bool toon = trial % 4 == 3;
        mSet.mbToonRendering = toon;
        for (int i = 0; i < size; ++i) {
            Vector3 at(static_cast<float>(grid(random)), static_cast<float>(grid(random)) * 0.5f,
                       static_cast<float>(grid(random)));
            if (random() % 8 == 0)
                at.x += unit(random); // off the grid
            const int32_t kind = kinds[random() % 6];
            if (random() % 10 == 0) // out of range: beyond the bound, or just within it
                at.z = kind == LightType::eDirectional ? (random() % 2 ? 1000000.5f : 999999.0f)
                                                       : (random() % 2 ? 10000001.0f : 9999999.0f);
            LightInstance *light = AddLight(kind, at);
            light->mbBumpLight = random() % 3 == 0;
            light->mbKeyLight = random() % 12 == 0;
            switch (random() % 10) {
            case 0: light->mbTurnedOn = false; break;
            case 1: light->mIntensity = 0.0f; break;
            case 2: light->mDimmer = 0.0f; break;
            case 3: light->mColor = Color(0, 0, 0, 1); break;
            default: break;
            }
        }
        K7EffectLightsInterface block, objectBlock;
        K7EffectLightsInterface::ObjectInputs object;
        Vector3 p(static_cast<float>(grid(random)) + 0.5f, 0.25f, static_cast<float>(grid(random)));
        const int32_t queriesBefore = block.GetQueryCount();
        for (int move = 0; move < 60; ++move) {
            if (move % 15 == 14) {
                p = Vector3(static_cast<float>(grid(random)), static_cast<float>(grid(random)) * 0.5f, 0.0f);
            } else {
                const float step = steps[random() % 6];
                const Vector3 direction(unit(random) - 0.5f, unit(random) - 0.5f, unit(random) - 0.5f);
                const float length = direction.Length();
                if (length < 0.01f)
                    continue;
                p = p + direction * (step / length);
            }
            SCOPED_TRACE(testing::Message() << "move " << move << " to " << p.x << " " << p.y << " " << p.z);
            Place(mpThing, p);
            Fill(block);
            ExpectHolds(block, ChooseByHand(*mpGroup, mpThing->GetWorldTransform().mTrans, toon));
            // The same through the object's reading, as the mesh draw fills its sets.
            object.Refresh(mpThing, nullptr);
            objectBlock.SetFromTriangleSet(object, mSet, 0.25f, Symbol("default"), false, nullptr);
            objectBlock.ComputeStateHash();
            ExpectHolds(objectBlock, ChooseByHand(*mpGroup, mpThing->GetWorldTransform().mTrans, toon));
            // Kept or walked, the block hashes as a new block filled there.
            K7EffectLightsInterface fresh;
            Fill(fresh);
            EXPECT_EQ(block.mStateHash, fresh.mStateHash);
            EXPECT_EQ(block.GetVarianceFlags(), fresh.GetVarianceFlags());
            EXPECT_EQ(std::memcmp(&block.mAmbientColor, &fresh.mAmbientColor, sizeof(Color)), 0);
        }
        answers += block.GetQueryCount() - queriesBefore;
        walks += block.GetWalkCount();
    }
    mSet.mbToonRendering = false;
    // Both ways of answering were taken many times.
    EXPECT_GT(walks, 200);
    EXPECT_GT(answers - walks, 200);
}

// A set stepping a hundredth each fill keeps its last walk's answer while nothing else changes;
// each change of a light of its group reaches the very next fill, which holds what the hand's
// choice gives.
TEST_F(LightsFixture, EachChangeOfTheGroupsLightsReachesTheNextFillOfAMovingSet) {
    LightInstance *lamp = AddLight(LightType::ePoint, Vector3(2, 0, 0));
    LightInstance *other = AddLight(LightType::ePoint, Vector3(-3, 0, 0));
    LightInstance *far = AddLight(LightType::ePoint, Vector3(0, 0, 7));
    LightInstance *sun = AddLight(LightType::eDirectional, Vector3(0, 5, 0));
    LightInstance *ambient = AddLight(LightType::eLocalAmbient, Vector3(0, 1, 0));
    LightInstance *joined = nullptr;
    for (const auto &light : mLights)
        light->mbBumpLight = false;
    K7EffectLightsInterface block;
    float x = 0.0f;
    auto fill = [&] {
        x += 0.01f;
        Place(mpThing, Vector3(x, 0, 0));
        Fill(block);
    };
    fill();
    const struct {
        const char *what;
        std::function<void()> change;
        bool walks;
    } steps[] = {
        {"nothing", [] {}, false},
        {"a light moved, the group updated",
         [&] {
             Place(lamp->GetAgent(), Vector3(0, 0, -5));
             mpGroup->PeriodicCall();
         },
         true},
        {"nothing again", [] {}, false},
        {"a light moved before the group's update", [&] { Place(other->GetAgent(), Vector3(0, 0, 9)); }, true},
        {"a light recoloured opaque black", [&] { far->SetColor(Color(0, 0, 0, 1)); }, true},
        {"and back", [&] { far->SetColor(Color(1, 0.5f, 0, 1)); }, true},
        {"a light switched off", [&] { lamp->SetTurnedOn(false); }, true},
        {"a light joined", [&] { joined = AddLight(LightType::ePoint, Vector3(0.5f, 0, 1)); }, true},
        {"the directional light turned into a point light", [&] { sun->SetLightType(LightType{LightType::ePoint}); },
         true},
        {"the local ambient light moved away", [&] { Place(ambient->GetAgent(), Vector3(0, 0, 30000000.0f)); }, true},
        {"a light left", [&] { mpGroup->RemoveLight(joined); }, true},
        {"nothing at the end", [] {}, false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const int32_t walks = block.GetWalkCount();
        fill();
        EXPECT_EQ(block.GetWalkCount() - walks, step.walks ? 1 : 0);
        ExpectHolds(block, ChooseByHand(*mpGroup, mpThing->GetWorldTransform().mTrans, false));
    }
}

// A moving object's sets look only at their place while nothing else changed since the reading
// their last fill stood on; every other input changed together with a move, a turn without a
// move, and a move after a frame the sets were not drawn in still reach the next fill: each set
// then holds and applies what a block filled with every input looked at holds and applies.
TEST_F(LightsFixture, AMovingObjectsSetsSeeEachChangeMadeWithTheMoveInTheNextFill) {
    mpScene->mAmbientColor = Color(0.1f, 0.2f, 0.3f, 1.0f);
    LightInstance *lamp = AddLight(LightType::ePoint, Vector3(2, 0, 0));
    AddLight(LightType::ePoint, Vector3(-3, 0, 0));
    AddLight(LightType::ePoint, Vector3(0, 0, 7));
    AddLight(LightType::ePoint, Vector3(6, 0, 6));
    LightInstance *ambient = AddHalfGreyAmbient(Vector3(0, 1, 0));
    LightInstance *joined = nullptr;
    LightInstance *stranger = AddStranger();
    Place(stranger->GetAgent(), Vector3(0, 0, 3));
    stranger->mMaxDistance = 10.0f;
    LightGroup *otherGroup = mpOtherGroup;

    D3DMesh mesh;
    D3DMesh::TriangleSet setB = mSet;
    setB.mBoundingSphere.mCenter = Vector3(0, 0, 4);
    K7EffectLightsInterface::ObjectInputs object;
    K7EffectLightsInterface a, b;
    float scale = 0.25f;
    Symbol group("default");
    bool drawn = true;
    auto round = [&] {
        mpThing->GetWorldTransform();
        object.Refresh(mpThing, &mesh);
        if (!drawn)
            return;
        a.SetFromTriangleSet(object, mSet, scale, group, false, nullptr);
        a.ComputeStateHash();
        b.SetFromTriangleSet(object, setB, scale, group, false, nullptr);
        b.ComputeStateHash();
    };
    Vector3 at(0.0f, 0.0f, 0.0f);
    Quaternion turn = Quaternion::Identity();
    auto move = [&](const Vector3 &by) {
        at = at + by;
        Place(mpThing, at, turn);
    };
    round();

    const struct {
        const char *what;
        std::function<void()> change;
    } steps[] = {
        {"moved a little", [&] { move(Vector3(0.01f, 0, 0)); }},
        {"moved far", [&] { move(Vector3(0, 0, -3)); }},
        {"moved back", [&] { move(Vector3(0, 0, 3)); }},
        {"moved, the scene's ambient colour",
         [&] {
             move(Vector3(0.01f, 0, 0));
             mpScene->mAmbientColor = Color(0.3f, 0.2f, 0.1f, 1.0f);
         }},
        {"moved, a light's colour",
         [&] {
             move(Vector3(0.01f, 0, 0));
             ambient->SetColor(Color(0.2f, 0.4f, 0.6f, 1.0f));
         }},
        {"moved, a light moved",
         [&] {
             move(Vector3(0.01f, 0, 0));
             Place(lamp->GetAgent(), Vector3(0, 0, 5));
             mpGroup->PeriodicCall();
         }},
        {"moved, a light joined",
         [&] {
             move(Vector3(0.01f, 0, 0));
             joined = AddLight(LightType::ePoint, Vector3(0.5f, 0, 0.5f));
         }},
        {"moved, a light left",
         [&] {
             move(Vector3(0.01f, 0, 0));
             mpGroup->RemoveLight(joined);
         }},
        {"turned", [&] {
             turn = Quaternion(Vector3(0, 1, 0), 1.2f);
             move(Vector3(0, 0, 0));
         }},
        {"turned and moved", [&] {
             turn = Quaternion(Vector3(0, 1, 0), 2.5f);
             move(Vector3(0.01f, 0, 0));
         }},
        {"moved, another ambient scale handed",
         [&] {
             move(Vector3(0.01f, 0, 0));
             scale = 0.5f;
         }},
        {"moved, the mesh reloaded with the set elsewhere",
         [&] {
             move(Vector3(0.01f, 0, 0));
             setB.mBoundingSphere.mCenter = Vector3(0, 0, -4);
             mesh.mLoadStamp = D3DMesh::NextLoadStamp();
         }},
        {"moved, another group handed",
         [&] {
             move(Vector3(0.01f, 0, 0));
             group = Symbol("other");
         }},
        {"moved while not drawn",
         [&] {
             move(Vector3(0, 0, 2));
             drawn = false;
             round();
             drawn = true;
             move(Vector3(0.01f, 0, 0));
         }},
        {"moved, the group handed before", [&] {
             move(Vector3(0.01f, 0, 0));
             group = Symbol("default");
         }},
        {"nothing at the end", [] {}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        round();
        const std::pair<const D3DMesh::TriangleSet *, K7EffectLightsInterface *> sets[] = {{&mSet, &a}, {&setB, &b}};
        for (const auto &[set, block] : sets) {
            SCOPED_TRACE(set == &mSet ? "set A" : "set B");
            K7EffectLightsInterface fresh;
            fresh.SetFromTriangleSet(mpThing, *set, scale, group, false, nullptr);
            fresh.ComputeStateHash();
            EXPECT_EQ(block->mStateHash, fresh.mStateHash);
            EXPECT_EQ(block->GetVarianceFlags(), fresh.GetVarianceFlags());
            for (int i = 0; i < K7EffectLightsInterface::kPointLightCount; ++i)
                EXPECT_EQ(block->mpPointLights[i], fresh.mpPointLights[i]) << i;
            // The lights the hand chooses at the set's place in the world (turned, then moved).
            const glm::vec3 c = G(turn) * glm::vec3(set->mBoundingSphere.mCenter.x, set->mBoundingSphere.mCenter.y,
                                                    set->mBoundingSphere.mCenter.z);
            ExpectHolds(*block, ChooseByHand(group == Symbol("default") ? *mpGroup : *otherGroup,
                                             Vector3(c.x + at.x, c.y + at.y, c.z + at.z), false));
            // The light positions the set's place gives, and everything else applied.
            const block_test::Writes kept = Apply(*block), made = Apply(fresh);
            ASSERT_EQ(kept.Order(), made.Order());
            for (int32_t parameter : made.Order())
                ExpectFloats(kept.Last(parameter), made.Last(parameter), std::to_string(parameter).c_str(), 0.0f);
        }
    }
}

} // namespace
