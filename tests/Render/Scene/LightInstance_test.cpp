// The light module: its module file, the light an agent of the module gets with its keys and
// defaults, key changes followed through callbacks (the distance clamp at run time and once at
// construction), key lights by agent name, the type from text, the effective colour with and
// without gamma-correct rendering (checked against std::pow), the cached world transform and the
// shader position (checked against GLM's rotation), group membership by name Symbol, the shadow
// camera agents, and a light leaving nothing behind in its scene.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "Render/Device/RenderDevice.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "Resource/Rules/GameLogic.h"
#include "tests/Scene/CameraGlm.h"
#include "tests/Scene/CameraTestSupport.h"

namespace {

using camera_test::G;

// NaN compares false with everything, itself included, so results made from this value are checked
// with std::isnan rather than EXPECT_EQ.
constexpr float kLightInstanceNaN = std::numeric_limits<float>::quiet_NaN();

// Builds the value of a "Light Groups" key. The set compares the texts themselves, so "default"
// and "Default" stay two entries here even though they make one Symbol.
Set<String> Names(std::initializer_list<const char *> names) {
    Set<String> set;
    for (const char *name : names)
        set.Insert(String(name));
    return set;
}

// Fixture for lights made the way a game makes them: SetUp writes the light module's property file
// and registers the attach function, a test then writes a room whose agents have that module as
// parent, and opening the room attaches a LightInstance to each. The attach function and the gamma
// flag are process-wide state, so both are put back after every test.
class LightModule : public camera_test::CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        // The attach function has to be registered before any room is opened, since it is what
        // puts a LightInstance on an agent of the module. The module file in turn has to be
        // written before InitModulePropertySets, because the tests then take the module's set from
        // GetModulePropertySet.
        SetAgentModuleAttach(AgentModule::eLight, &LightInstance::AttachToAgent);
        ASSERT_TRUE(LightInstance::CreateModulePropertySet(String("M:\\")));
        InitModulePropertySets();
        RenderDevice::GetState().mbGammaCorrect = false;
    }
    void TearDown() override {
        // The scenes go first, while the module and the base fixture they were opened with are
        // still in place.
        Scene::ShutdownAll();
        SetAgentModuleAttach(AgentModule::eLight, nullptr);
        RenderDevice::GetState().mbGammaCorrect = false;
        CameraFixture::TearDown();
    }

    // One light to be written into the room. Everything but the name has a default, so {"lamp"} is
    // a light at the origin, not turned, with no keys of its own, which therefore shows the
    // module's defaults.
    struct LightAgent {
        const char *mName;
        std::vector<Key> mKeys = {};
        Vector3 mPosition = Vector3();
        Quaternion mRotation = Quaternion::Identity();
    };
    // "room.scene" with a camera, the light agents (module set as parent, their own keys) and
    // plain agents.
    Scene *OpenWithLights(const std::vector<LightAgent> &lights, const std::vector<const char *> &plain = {}) {
        // The camera stands unturned at (0, 0, -5). Tests that hang a node under it count on this
        // place for their expected numbers, so moving it changes them.
        WriteRoom({{"cam", Vector3(0, 0, -5)}}, {}, plain, [&](Scene &scene) {
            Handle<PropertySet> module = GetModulePropertySet(AgentModule::eLight);
            for (const LightAgent &light : lights) {
                // Having the module as parent is what makes the agent a light. The place, the
                // rotation and the listed keys go into the agent's own properties, where they
                // override the module's values.
                Scene::AgentInfo *entry = scene.AddAgent(String(light.mName), module);
                entry->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(), light.mPosition);
                entry->mAgentSceneProps.SetKeyValue<Quaternion>(AgentKeys::StartQuaternion(), light.mRotation);
                for (const Key &key : light.mKeys)
                    key.mSet(entry->mAgentSceneProps, Symbol(key.mName));
            }
        });
        return Open("room.scene");
    }
    // Gives null both for an agent that does not exist and for one that carries no light, so a
    // test that expects a light asserts on the result before using it.
    static LightInstance *LightOf(const char *agent) {
        Agent *a = FindAgent(agent);
        return a != nullptr ? a->mpNode->GetObjData<LightInstance>(Symbol(), false) : nullptr;
    }
    // Counts entries rather than asking whether the light is present, because a light can stand in
    // one group more than once. A null group counts as 0, so where a zero matters the group itself
    // is asserted separately.
    static int32_t Entries(LightGroup *group, const LightInstance *light) {
        int32_t n = 0;
        for (int32_t i = 0; group != nullptr && i < group->GetLightCount(); ++i)
            n += group->GetLight(i) == light ? 1 : 0;
        return n;
    }
};

TEST_F(LightModule, TheModuleFileHoldsTheDefaults) {
    PropertySet *set = GetModulePropertySet(AgentModule::eLight).GetObject();
    ASSERT_NE(set, nullptr);
    EXPECT_NE(set->mPropertyFlags.mFlags & 0x8000u, 0u);
    Color color;
    EXPECT_TRUE(set->GetKeyValue<Color>(Symbol("Light Color"), color, 1));
    EXPECT_EQ(color, Color(1, 1, 1, 1));
    const std::pair<const char *, float> floats[] = {{"Light Intensity", 1.0f},   {"Light Bump Intensity", 1.0f},
                                                     {"Light Max Distance", 2.0f}, {"Light Min Distance", 0.01f},
                                                     {"Light Dimmer", 1.0f}};
    for (const auto &[key, expected] : floats) {
        // Starts at a value that none of the expected ones equals, so a read that leaves the
        // output untouched fails the comparison. The flags below do the same by starting from the
        // opposite value.
        float value = -7.0f;
        EXPECT_TRUE(set->GetKeyValue<float>(Symbol(key), value, 1)) << key;
        EXPECT_EQ(value, expected) << key;
    }
    const std::pair<const char *, bool> flags[] = {
        {"Light Bump Light", true}, {"Dynamic on LightMap", false}, {"Light Turned On", true}};
    for (const auto &[key, expected] : flags) {
        bool value = !expected;
        EXPECT_TRUE(set->GetKeyValue<bool>(Symbol(key), value, 1)) << key;
        EXPECT_EQ(value, expected) << key;
    }
    LightType type;
    EXPECT_TRUE(set->GetKeyValue<LightType>(Symbol("Light Type"), type, 1));
    EXPECT_EQ(type.mLightType, 1);
    Set<String> groups;
    EXPECT_TRUE(set->GetKeyValue<Set<String>>(Symbol("Light Groups"), groups, 1));
    // An assertion that stops the test, because the next line dereferences begin(), which an empty
    // set does not allow.
    ASSERT_EQ(groups.GetSize(), 1);
    EXPECT_EQ(*groups.begin(), String("default"));
}

TEST_F(LightModule, AnAgentOfTheModuleIsALightWithItsKeys) {
    // Each key of lamp01 differs from the module's default (3 against 1 for the intensity, "rim"
    // against "default" for the groups), so a key that was not read would show up as the default.
    // The second agent has no keys and shows those defaults, and "bare" has no module at all.
    Scene *scene = OpenWithLights({{"lamp01",
                                    {Value<Color>("Light Color", Color(0.5f, 0.25f, 1, 1)),
                                     Value<float>("Light Intensity", 3.0f), Value<float>("Light Dimmer", 0.5f),
                                     Value<float>("Light Bump Intensity", 0.75f),
                                     Value<LightType>("Light Type", LightType{LightType::eLocalAmbient}),
                                     Value<bool>("Light Bump Light", false), Value<bool>("Light Turned On", false),
                                     Value<bool>("Dynamic on LightMap", true),
                                     Value<Set<String>>("Light Groups", Names({"rim"}))}},
                                   {"plain"}},
                                  {"bare"});
    ASSERT_NE(scene, nullptr);
    LightInstance *light = LightOf("lamp01");
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->mColor, Color(0.5f, 0.25f, 1, 1));
    EXPECT_EQ(light->mIntensity, 3.0f);
    EXPECT_EQ(light->mDimmer, 0.5f);
    EXPECT_EQ(light->mBumpIntensity, 0.75f);
    EXPECT_EQ(light->mLightType.mLightType, LightType::eLocalAmbient);
    EXPECT_FALSE(light->mbBumpLight);
    EXPECT_FALSE(light->mbTurnedOn);
    EXPECT_TRUE(light->mbDynamicOnLightMap);
    EXPECT_FALSE(light->mbKeyLight);
    EXPECT_EQ(light->GetAgent(), FindAgent("lamp01"));
    EXPECT_EQ(light->GetScene(), scene);
    // A light of the module's defaults.
    LightInstance *plain = LightOf("plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->mColor, Color(1, 1, 1, 1));
    EXPECT_EQ(plain->mIntensity, 1.0f);
    EXPECT_EQ(plain->mMaxDistance, 2.0f);
    EXPECT_EQ(plain->mMinDistance, 0.01f);
    EXPECT_EQ(plain->mLightType.mLightType, LightType::ePoint);
    EXPECT_TRUE(plain->mbBumpLight);
    EXPECT_TRUE(plain->mbTurnedOn);
    EXPECT_FALSE(plain->mbDynamicOnLightMap);
    // Both in the scene's light list in creation order, each in the group it names.
    EXPECT_EQ(scene->mLightInstances.GetCount(), 2);
    EXPECT_EQ(scene->mLightInstances.GetHead(), light);
    EXPECT_EQ(Entries(scene->GetLightGroup(Symbol("rim"), false), light), 1);
    EXPECT_EQ(Entries(scene->GetLightGroup(Symbol("default"), false), plain), 1);
    // The agent's own group set replaces the module's set as a whole; the two are not merged, so
    // naming "rim" takes the light out of "default".
    EXPECT_EQ(Entries(scene->GetLightGroup(Symbol("default"), false), light), 0);
    EXPECT_EQ(LightOf("bare"), nullptr) << "no module, no light";
}

// The name only has to contain "key", at any place and in any case: it is found at the start of
// "KeyLight_01" and at the end of "the_KEY", while "lamp" does not have it.
TEST_F(LightModule, AnAgentNamedForTheKeyIsTheKeyLight) {
    OpenWithLights({{"KeyLight_01"}, {"lamp"}, {"the_KEY"}});
    ASSERT_NE(LightOf("KeyLight_01"), nullptr);
    EXPECT_TRUE(LightOf("KeyLight_01")->mbKeyLight);
    EXPECT_TRUE(LightOf("the_KEY")->mbKeyLight);
    EXPECT_FALSE(LightOf("lamp")->mbKeyLight);
}

TEST_F(LightModule, KeyChangesReachTheLight) {
    OpenWithLights({{"lamp"}});
    // The pointer is taken before the keys change, so the checks below show that this same object
    // is updated in place and not replaced by a new one.
    LightInstance *light = LightOf("lamp");
    ASSERT_NE(light, nullptr);
    SetKey<Color>("lamp", "Light Color", Color(0.1f, 0.2f, 0.3f, 0.4f));
    SetKey<float>("lamp", "Light Intensity", 4.0f);
    SetKey<float>("lamp", "Light Dimmer", 0.25f);
    SetKey<LightType>("lamp", "Light Type", LightType{LightType::eDirectional});
    SetKey<bool>("lamp", "Light Turned On", false);
    SetKey<bool>("lamp", "Dynamic on LightMap", true);
    SetKey<bool>("lamp", "Light Bump Light", false);
    SetKey<float>("lamp", "Light Bump Intensity", 0.5f);
    EXPECT_EQ(light->mColor, Color(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(light->mIntensity, 4.0f);
    EXPECT_EQ(light->mDimmer, 0.25f);
    EXPECT_EQ(light->mLightType.mLightType, LightType::eDirectional);
    EXPECT_FALSE(light->mbTurnedOn);
    EXPECT_TRUE(light->mbDynamicOnLightMap);
    EXPECT_FALSE(light->mbBumpLight);
    EXPECT_EQ(light->mBumpIntensity, 0.5f);
    // A key of another type than the light reads is not handed to it.
    SetKey<int>("lamp", "Light Type", 4);
    // Had the int been taken by its number, the type would now be 4, a shadow-casting point light.
    // The key's type decides, so the last value of the right type stays.
    EXPECT_EQ(light->mLightType.mLightType, LightType::eDirectional);
}

// Every key the light takes moves the settings count by one; a key it does not take (another
// type) leaves it.
TEST_F(LightModule, EachKeyChangeMovesTheSettingsCount) {
    // The count is static and shared by all lights, so each case compares it with its value just
    // before the change and never with an absolute number.
    OpenWithLights({{"lamp"}});
    ASSERT_NE(LightOf("lamp"), nullptr);
    struct Case {
        const char *what;
        std::function<void()> set;
    };
    // Every case writes a value that differs from the one the light holds. The new maximum of 9
    // and minimum of 0.5 do not cross, so neither needs the clamp. Moving from group "default" to
    // "g2" means leaving one group and joining another, and still counts as one change.
    const Case cases[] = {
        {"colour", [&] { SetKey<Color>("lamp", "Light Color", Color(0.1f, 0.2f, 0.3f, 0.4f)); }},
        {"intensity", [&] { SetKey<float>("lamp", "Light Intensity", 4.0f); }},
        {"dimmer", [&] { SetKey<float>("lamp", "Light Dimmer", 0.25f); }},
        {"type", [&] { SetKey<LightType>("lamp", "Light Type", LightType{LightType::eDirectional}); }},
        {"on", [&] { SetKey<bool>("lamp", "Light Turned On", false); }},
        {"light map", [&] { SetKey<bool>("lamp", "Dynamic on LightMap", true); }},
        {"bump", [&] { SetKey<bool>("lamp", "Light Bump Light", false); }},
        {"bump intensity", [&] { SetKey<float>("lamp", "Light Bump Intensity", 0.5f); }},
        {"max distance", [&] { SetKey<float>("lamp", "Light Max Distance", 9.0f); }},
        {"min distance", [&] { SetKey<float>("lamp", "Light Min Distance", 0.5f); }},
        {"groups", [&] { SetKey<Set<String>>("lamp", "Light Groups", Names({"g2"})); }},
    };
    for (const Case &c : cases) {
        const uint32_t before = LightInstance::GetSettingsChangeCount();
        c.set();
        EXPECT_EQ(LightInstance::GetSettingsChangeCount(), before + 1u) << c.what;
    }
    // The key has a name the light knows but holds an int, so the light does not take it and the
    // count must stand still.
    const uint32_t before = LightInstance::GetSettingsChangeCount();
    SetKey<int>("lamp", "Light Type", 4);
    EXPECT_EQ(LightInstance::GetSettingsChangeCount(), before);
}

TEST_F(LightModule, AtRunTimeEachDistanceIsClampedAgainstTheOther) {
    OpenWithLights({{"lamp", {Value<float>("Light Max Distance", 5.0f), Value<float>("Light Min Distance", 1.0f)}}});
    LightInstance *light = LightOf("lamp");
    ASSERT_NE(light, nullptr);
    // The steps run on one light and each starts from what the one before left, beginning at 1 to
    // 5, so their order matters. The distance being set gives way and the other one is never
    // moved. There is no floor at zero: a minimum of -3 is taken as it is, and a maximum of -4 is
    // then raised only to -3.
    struct Step {
        const char *key;
        float value, min, max;
    } steps[] = {
        {"Light Max Distance", 0.5f, 1.0f, 1.0f}, // below the minimum: raised to it
        {"Light Max Distance", 6.0f, 1.0f, 6.0f},
        {"Light Min Distance", 7.0f, 6.0f, 6.0f}, // above the maximum: lowered to it
        {"Light Min Distance", 2.0f, 2.0f, 6.0f},
        {"Light Min Distance", -3.0f, -3.0f, 6.0f},
        {"Light Max Distance", -4.0f, -3.0f, -3.0f},
    };
    for (const Step &s : steps) {
        SetKey<float>("lamp", s.key, s.value);
        EXPECT_EQ(light->mMinDistance, s.min) << s.key << " " << s.value;
        EXPECT_EQ(light->mMaxDistance, s.max) << s.key << " " << s.value;
    }
}

TEST_F(LightModule, AtConstructionBothDistanceKeysAreTakenBeforeTheClamp) {
    // At construction the clamp runs once, after both keys are read, so the order in which they
    // are read cannot change the result. For "short", 0.5 is already above 0.25 and both stay. For
    // "crossed", 2 is below 3, so the maximum is raised to 3 and the minimum is left alone.
    OpenWithLights({{"short", {Value<float>("Light Max Distance", 0.5f), Value<float>("Light Min Distance", 0.25f)}},
                    {"crossed", {Value<float>("Light Max Distance", 2.0f), Value<float>("Light Min Distance", 3.0f)}},
                    {"odd", {Value<float>("Light Max Distance", kLightInstanceNaN), Value<float>("Light Min Distance", kLightInstanceNaN)}}});
    ASSERT_NE(LightOf("short"), nullptr);
    // Clamped against the constructor's minimum of 1 the maximum would be 1.
    EXPECT_EQ(LightOf("short")->mMaxDistance, 0.5f);
    EXPECT_EQ(LightOf("short")->mMinDistance, 0.25f);
    EXPECT_EQ(LightOf("crossed")->mMaxDistance, 3.0f) << "raised to the minimum once";
    EXPECT_EQ(LightOf("crossed")->mMinDistance, 3.0f);
    // With both distances NaN the clamp has no order to go by, and the maximum comes out as NaN
    // rather than as some default.
    EXPECT_TRUE(std::isnan(LightOf("odd")->mMaxDistance));
}

TEST_F(LightModule, TheTypeFromTextIgnoresCase) {
    MetaClassDescription *desc = GetMetaClassDescription<LightType>();
    // The whole text has to match apart from case: "Point" is too short and "Point Light " has a
    // space too many, so both fail. The shadow-casting types have texts of their own, 3 and 4.
    struct Case {
        const char *text;
        bool ok;
        int32_t type;
    } cases[] = {
        {"point light", true, 1},   {"POINT LIGHT", true, 1},          {"Point Light", true, 1},
        {"pOiNt LiGhT", true, 1},   {"directional", true, 0},          {"Local Ambient Light", true, 2},
        {"Point", false, 3},        {"directional casting shadows", true, 3},
        {"Point casting shadows", true, 4}, {"", false, 3},            {"Point Light ", false, 3},
    };
    for (const Case &c : cases) {
        // Starts at 3 so that a failed conversion can be seen to leave the value alone. As 3 is
        // also a valid type, the number does not tell success from failure; the operation's result
        // is checked for that.
        LightType type{3};
        String text(c.text);
        const int result = PerformMetaOperation(&type, desc, nullptr, eMetaOpFromString, &text);
        EXPECT_EQ(result == eMetaOpSucceed, c.ok) << c.text;
        EXPECT_EQ(type.mLightType, c.type) << c.text;
    }
}

TEST_F(LightModule, TheEffectiveColourWithAndWithoutGammaCorrectRendering) {
    // A light without agent or scene is enough here, because the effective colour comes from its
    // own fields and the global gamma flag.
    LightInstance light(nullptr, nullptr);
    light.mColor = Color(0.5f, 0.5f, 0.5f, 1.0f);
    light.mIntensity = 2.0f;
    light.mDimmer = 0.5f;
    // Intensity and dimmer cancel out, 2 x 0.5 = 1, so the colour comes back unchanged and the
    // gamma step below can be compared with a plain 0.5 to the power 2.2. The values after it do
    // not cancel: 3 x 0.25 = 0.75 turns (0.2, 0.4, 0.6, 0.8) into (0.15, 0.3, 0.45, 0.6).
    EXPECT_EQ(light.GetEffectiveColor(), Color(0.5f, 0.5f, 0.5f, 1.0f));
    RenderDevice::GetState().mbGammaCorrect = true;
    const Color linear = light.GetEffectiveColor();
    const float expected = static_cast<float>(std::pow(0.5, 2.2)); // about 0.2176
    EXPECT_NEAR(linear.r, expected, 1e-5f);
    EXPECT_NEAR(linear.g, expected, 1e-5f);
    EXPECT_NEAR(linear.b, expected, 1e-5f);
    EXPECT_FLOAT_EQ(linear.a, 1.0f) << "alpha is not converted";
    // Intensity and dimmer scale all four channels.
    RenderDevice::GetState().mbGammaCorrect = false;
    light.mColor = Color(0.2f, 0.4f, 0.6f, 0.8f);
    light.mIntensity = 3.0f;
    light.mDimmer = 0.25f;
    const Color c = light.GetEffectiveColor();
    EXPECT_FLOAT_EQ(c.r, 0.2f * 3.0f * 0.25f);
    EXPECT_FLOAT_EQ(c.g, 0.4f * 3.0f * 0.25f);
    EXPECT_FLOAT_EQ(c.b, 0.6f * 3.0f * 0.25f);
    EXPECT_FLOAT_EQ(c.a, 0.8f * 3.0f * 0.25f);
}

TEST_F(LightModule, WhichLightsTheQueriesMayChoose) {
    // A light is usable when it is on, its intensity and dimmer are both above zero, and its
    // colour is not exactly opaque black. Alpha belongs to that comparison, so black with alpha 0
    // passes, and there is no tolerance, so a blue of 1e-6 passes too. NaN is refused because it
    // is not above zero; a condition turned round to reject values at or below zero would let it
    // through.
    struct Case {
        const char *what;
        Color color;
        float intensity, dimmer;
        bool on, usable;
    } cases[] = {
        {"white", Color(1, 1, 1, 1), 1, 1, true, true},
        {"opaque black", Color(0, 0, 0, 1), 1, 1, true, false},
        {"clear black", Color(0, 0, 0, 0), 1, 1, true, true},
        {"nearly black", Color(0, 0, 1e-6f, 1), 1, 1, true, true},
        {"off", Color(1, 1, 1, 1), 1, 1, false, false},
        {"no intensity", Color(1, 1, 1, 1), 0, 1, true, false},
        {"negative intensity", Color(1, 1, 1, 1), -1, 1, true, false},
        {"NaN intensity", Color(1, 1, 1, 1), kLightInstanceNaN, 1, true, false},
        {"no dimmer", Color(1, 1, 1, 1), 1, 0, true, false},
        {"NaN dimmer", Color(1, 1, 1, 1), 1, kLightInstanceNaN, true, false},
    };
    for (const Case &c : cases) {
        LightInstance light(nullptr, nullptr);
        light.mColor = c.color;
        light.mIntensity = c.intensity;
        light.mDimmer = c.dimmer;
        light.mbTurnedOn = c.on;
        EXPECT_EQ(light.IsUsable(), c.usable) << c.what;
    }
}

TEST_F(LightModule, TheWorldTransformIsRefreshedOnlyAfterAMove) {
    OpenWithLights({{"lamp", {}, Vector3(1, 2, 3)}});
    LightInstance *light = LightOf("lamp");
    ASSERT_NE(light, nullptr);
    // The first read fills the cache and clears the dirty flag, which gives the rest of the test a
    // known starting state.
    EXPECT_EQ(light->GetWorldTransform().mTrans, Vector3(1, 2, 3));
    EXPECT_FALSE(light->mbTransformDirty);
    Node *node = FindAgent("lamp")->mpNode.get();
    // Writing the local transform directly tells nobody. The call to InvalidateGlobalTransform is
    // what marks the light's cache as dirty; without it the light would go on answering (1, 2, 3).
    node->mLocal.mTrans = Vector3(4, 5, 6);
    node->InvalidateGlobalTransform();
    EXPECT_TRUE(light->mbTransformDirty) << "the node told the light";
    // Reads the field itself, past the accessor, because GetWorldTransform and GetPosition would
    // refresh it first.
    EXPECT_EQ(light->mWorldTransform.mTrans, Vector3(1, 2, 3)) << "stale until read";
    EXPECT_EQ(light->GetPosition(), Vector3(4, 5, 6));
    // Moved with its parent.
    Node *parent = FindAgent("cam")->mpNode.get();
    // With false the node keeps its local place, so its world place shifts by the parent's.
    // Attaching has to mark the light's cache dirty as well, as nothing here invalidates the node
    // by hand.
    ASSERT_TRUE(node->AttachToParent(parent, false));
    EXPECT_EQ(light->GetPosition(), Vector3(4, 5, 1)) << "(4, 5, 6) from the camera at (0, 0, -5)";
}

TEST_F(LightModule, TheShaderPositionByType) {
    // Turned a quarter about X and a little about Y: direction from GLM, not from our quaternion.
    const glm::quat q = glm::angleAxis(0.3f, glm::vec3(0, 1, 0)) * glm::angleAxis(1.2f, glm::vec3(1, 0, 0));
    // The components are passed by name because the engine's constructor takes w last.
    const Quaternion rotation(q.x, q.y, q.z, q.w);
    OpenWithLights({{"lamp", {}, Vector3(1, 2, 3), rotation}});
    LightInstance *light = LightOf("lamp");
    ASSERT_NE(light, nullptr);
    const glm::vec3 direction = q * glm::vec3(0, 0, 1);
    const Vector3 d = light->GetDirection();
    EXPECT_NEAR(d.x, direction.x, 1e-5f);
    EXPECT_NEAR(d.y, direction.y, 1e-5f);
    EXPECT_NEAR(d.z, direction.z, 1e-5f);
    // A directional light has no place of its own to shade from, so it gets a point 1000 units
    // back against its direction, here about (-106.1, 934.0, -343.2). Point and local ambient
    // lights give their world position, and the two shadow-casting types give the origin.
    struct Case {
        int32_t type;
        glm::vec3 expected;
    } cases[] = {
        {LightType::eDirectional, glm::vec3(1, 2, 3) - 1000.0f * direction},
        {LightType::ePoint, glm::vec3(1, 2, 3)},
        {LightType::eLocalAmbient, glm::vec3(1, 2, 3)},
        {LightType::eDirectionalShadows, glm::vec3(0)},
        {LightType::ePointShadows, glm::vec3(0)},
    };
    for (const Case &c : cases) {
        light->mLightType.mLightType = c.type;
        const Vector3 p = light->GetShaderPosition();
        // The tolerance is wider than for the direction above because the factor of 1000 enlarges
        // any rounding error in the direction as well.
        EXPECT_NEAR(p.x, c.expected.x, 2e-3f) << c.type;
        EXPECT_NEAR(p.y, c.expected.y, 2e-3f) << c.type;
        EXPECT_NEAR(p.z, c.expected.z, 2e-3f) << c.type;
    }
}

TEST_F(LightModule, NamesOfOneSymbolJoinTheGroupTwiceAndLeaveItAtOnce) {
    // Two texts that differ only in case make one Symbol, and group membership goes by Symbol, so
    // the light enters the same group once for each text. Looking the group up as "DEFAULT" finds
    // it as well.
    Scene *scene = OpenWithLights({{"lamp", {Value<Set<String>>("Light Groups", Names({"default", "Default"}))}}});
    LightInstance *light = LightOf("lamp");
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->mGroups.GetSize(), 2) << "the texts are kept apart";
    LightGroup *group = scene->GetLightGroup(Symbol("DEFAULT"), false);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(Entries(group, light), 2);
    // A change of the key moves the light: one removal takes both entries.
    SetKey<Set<String>>("lamp", "Light Groups", Names({"rim"}));
    // The group is read through the pointer taken earlier, so a group has to stay alive after its
    // last light has left.
    EXPECT_EQ(Entries(group, light), 0);
    EXPECT_EQ(Entries(scene->GetLightGroup(Symbol("rim"), false), light), 1);
    SetKey<Set<String>>("lamp", "Light Groups", Set<String>());
    EXPECT_EQ(Entries(scene->GetLightGroup(Symbol("rim"), false), light), 0);
    EXPECT_TRUE(light->mGroups.IsEmpty());
}

TEST_F(LightModule, ALightLeavesNothingBehindInItsScene) {
    Scene *scene = OpenWithLights({{"lamp", {Value<Set<String>>("Light Groups", Names({"default", "key"}))}}});
    LightInstance *light = LightOf("lamp");
    ASSERT_NE(light, nullptr);
    // Entered by hand so that the removal below has a shadow map entry to clear as well as the
    // light list and the groups.
    scene->mShadowMaps.AddLight(light);
    LightGroup *key = scene->GetLightGroup(Symbol("key"), false);
    ASSERT_NE(key, nullptr);
    // The number of groups is counted before and after, because a removal that looked up "gone"
    // with creation allowed would leave one group more.
    int32_t groups = 0;
    for (LightGroup *g = scene->mLightGroups.GetHead(); g != nullptr; g = LinkedList<LightGroup, 0>::Next(g))
        ++groups;
    // A name whose group the scene has lost is not made again on the way out.
    light->mGroups.Insert(String("gone"));
    scene->RemoveLightInstance(light);
    EXPECT_TRUE(scene->mLightInstances.IsEmpty());
    EXPECT_EQ(Entries(key, light), 0);
    EXPECT_EQ(Entries(scene->GetLightGroup(Symbol("default"), false), light), 0);
    EXPECT_EQ(scene->GetLightGroup(Symbol("gone"), false), nullptr);
    EXPECT_EQ(scene->mShadowMaps.Find(light), nullptr);
    int32_t after = 0;
    for (LightGroup *g = scene->mLightGroups.GetHead(); g != nullptr; g = LinkedList<LightGroup, 0>::Next(g))
        ++after;
    EXPECT_EQ(after, groups);
    // Deleting the agent's light later removes nothing twice.
    scene->AddLightInstance(light);
    // The light was put back into the scene's list just above, so that its destruction has
    // something to unlink. From here on the light pointer dangles and must not be read. The key
    // change at the end has no expectation: a callback left behind would run on the deleted light.
    FindAgent("lamp")->mpNode->RemoveObjData<LightInstance>(Symbol());
    EXPECT_TRUE(scene->mLightInstances.IsEmpty());
    // Its callbacks went with it: a key change reaches nobody.
    SetKey<float>("lamp", "Light Intensity", 9.0f);
}

TEST_F(LightModule, TheDescriptionListsItsMembersInStoredOrder) {
    MetaClassDescription *desc = GetMetaClassDescription<LightInstance>();
    std::vector<std::string> names;
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        names.push_back(m->mpName);
    // The list is compared whole because its order is the order in which the members are stored.
    // Fields such as mMinDistance, mbTurnedOn and mbKeyLight are not described and must not turn
    // up here.
    EXPECT_EQ(names, (std::vector<std::string>{"mpAgent", "mColor", "mIntensity", "mMaxDistance", "mDimmer",
                                               "mLightType", "mGroups", "mbDynamicOnLightMap"}));
    // The members are read where they are.
    LightInstance light(nullptr, nullptr);
    light.mIntensity = 3.5f;
    light.mLightType.mLightType = LightType::eLocalAmbient;
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember) {
        // The offset counts from the start of the LightInstance. Reading mLightType as an int32_t
        // relies on the number standing at the very start of LightType.
        const char *at = reinterpret_cast<const char *>(&light) + m->mOffset;
        if (std::string(m->mpName) == "mIntensity") {
            EXPECT_EQ(*reinterpret_cast<const float *>(at), 3.5f);
        }
        if (std::string(m->mpName) == "mLightType") {
            EXPECT_EQ(*reinterpret_cast<const int32_t *>(at), LightType::eLocalAmbient);
        }
    }
    // No text operation of its own: the text form fails and reads as empty.
    EXPECT_TRUE(light.ToString().empty());
}

// ---- Shadow cameras -----------------------------------------------------------------------------

TEST_F(LightModule, ShadowCamerasAreAgentsNamedForTheLight) {
    Scene *scene = OpenWithLights(
        {{"lamp01", {Value<LightType>("Light Type", LightType{LightType::ePointShadows})}, Vector3(1, 2, 3)}});
    LightInstance *light = LightOf("lamp01");
    ASSERT_NE(light, nullptr);
    // Opening the scene makes no shadow cameras, not even for a shadow-casting type; they come
    // with the first call that asks for them.
    EXPECT_EQ(light->GetNumShadowCameras(), 0);
    ASSERT_TRUE(light->EnsureShadowCameras(8));
    EXPECT_EQ(light->GetNumShadowCameras(), 8);
    for (int32_t i = 0; i < 8; ++i) {
        // The agent's name is the light's agent name, then "LIGHT_CAM_", then the slot number. The
        // slot's camera and the agent found by that name have to be the same object.
        const std::string name = "lamp01LIGHT_CAM_" + std::to_string(i);
        Agent *agent = FindAgent(name.c_str());
        ASSERT_NE(agent, nullptr) << name;
        EXPECT_EQ(agent->mpScene.get(), scene);
        Camera *camera = light->GetShadowCamera(i);
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera, CameraOf(name.c_str()));
        EXPECT_EQ(camera->mHFOV, 180.0f);
        EXPECT_TRUE(camera->mbOrthographic) << "a shadow-casting light's camera";
    }
    // Valid slots are 0 to 7. Every other index has to be caught before it reaches the slots:
    // reading gives null, visibility gives false and setting does nothing.
    for (int32_t i : {8, 9, -1, -8, std::numeric_limits<int32_t>::min()}) {
        EXPECT_EQ(light->GetShadowCamera(i), nullptr) << i;
        EXPECT_FALSE(light->IsShadowCameraVisible(i)) << i;
        light->SetShadowCameraVisible(i, true); // ignored
    }
    // Cameras start out visible and each slot has its own flag, so hiding 3 leaves 2 as it was.
    light->SetShadowCameraVisible(3, false);
    EXPECT_FALSE(light->IsShadowCameraVisible(3));
    EXPECT_TRUE(light->IsShadowCameraVisible(2));
    light->ResetShadowCameraVisibility();
    EXPECT_TRUE(light->IsShadowCameraVisible(3));
    // More than eight are eight.
    Camera *first = light->GetShadowCamera(0);
    EXPECT_TRUE(light->EnsureShadowCameras(12));
    EXPECT_EQ(light->GetNumShadowCameras(), 8);
    EXPECT_EQ(light->GetShadowCamera(0), first) << "a filled slot is kept";
}

TEST_F(LightModule, AnExistingCameraAgentIsReused) {
    // The room already holds a camera under the name the light "lamp" gives its slot 0, while slot
    // 1 has no such agent. One call therefore covers both ways of filling a slot: taking over an
    // agent and making one.
    WriteRoom({{"cam", Vector3(0, 0, -5)}, {"lampLIGHT_CAM_0", Vector3(7, 7, 7)}}, {}, {}, [&](Scene &scene) {
        scene.AddAgent(String("lamp"), GetModulePropertySet(AgentModule::eLight));
    });
    ASSERT_NE(Open("room.scene"), nullptr);
    LightInstance *light = LightOf("lamp");
    ASSERT_NE(light, nullptr);
    Camera *existing = CameraOf("lampLIGHT_CAM_0");
    ASSERT_NE(existing, nullptr);
    // Pins the value before the call, so the 180 checked afterwards can only have come from
    // EnsureShadowCameras.
    EXPECT_EQ(existing->mHFOV, 60.0f);
    ASSERT_TRUE(light->EnsureShadowCameras(2));
    EXPECT_EQ(light->GetShadowCamera(0), existing);
    EXPECT_EQ(existing->mHFOV, 180.0f) << "given the field of view like a new one";
    EXPECT_FALSE(existing->mbOrthographic) << "a point light does not cast shadows";
    EXPECT_NE(light->GetShadowCamera(1), nullptr);
    EXPECT_NE(light->GetShadowCamera(1), existing);
}

TEST_F(LightModule, ShadowCamerasTakeTheLightsPlace) {
    const glm::quat q = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 0.5f)));
    const Quaternion rotation(q.x, q.y, q.z, q.w);
    OpenWithLights({{"lamp", {Value<LightType>("Light Type", LightType{LightType::eDirectionalShadows})},
                     Vector3(1, 2, 3), rotation}});
    LightInstance *light = LightOf("lamp");
    ASSERT_NE(light, nullptr);
    // UpdateShadowCameras makes the missing cameras and also places them, so no
    // EnsureShadowCameras call is needed first.
    ASSERT_TRUE(light->UpdateShadowCameras(2));
    // The second camera hangs under the scene's camera: its local place is relative to it.
    Node *second = light->GetShadowCamera(1)->GetAgent()->mpNode.get();
    Node *parent = FindAgent("cam")->mpNode.get();
    ASSERT_TRUE(second->AttachToParent(parent, false));
    // Hanging the second camera under (0, 0, -5) with its local place kept moved it to (1, 2, -2)
    // in the world. The update has to work out a local place relative to the parent, (1, 2, 8), to
    // bring it back to (1, 2, 3); copying the light's world place into the local transform would
    // leave it wrong.
    ASSERT_TRUE(light->UpdateShadowCameras(2));
    for (int32_t i = 0; i < 2; ++i) {
        const Transform &t = light->GetShadowCamera(i)->GetAgent()->mpNode->GetGlobalTransform();
        EXPECT_NEAR(t.mTrans.x, 1.0f, 1e-5f) << i;
        EXPECT_NEAR(t.mTrans.y, 2.0f, 1e-5f) << i;
        EXPECT_NEAR(t.mTrans.z, 3.0f, 1e-5f) << i;
        // Same rotation up to sign.
        const float dot = std::fabs(t.mRot.x * q.x + t.mRot.y * q.y + t.mRot.z * q.z + t.mRot.w * q.w);
        EXPECT_NEAR(dot, 1.0f, 1e-5f) << i;
    }
    // The update moves the camera within its parent and does not detach it.
    EXPECT_EQ(second->mpParent, parent);
}

TEST_F(LightModule, ADeletedCameraAgentLeavesAnEmptySlot) {
    Scene *scene = OpenWithLights({{"lamp", {Value<LightType>("Light Type", LightType{LightType::ePointShadows})}}});
    LightInstance *light = LightOf("lamp");
    ASSERT_NE(light, nullptr);
    ASSERT_TRUE(light->UpdateShadowCameras(1));
    // DeleteAgent only queues the agent; DeletePendingAgents is what destroys it. The slot must
    // then read as null and not keep a pointer to the dead camera.
    scene->DeleteAgent(FindAgent("lampLIGHT_CAM_0"));
    scene->DeletePendingAgents();
    EXPECT_EQ(FindAgent("lampLIGHT_CAM_0"), nullptr);
    EXPECT_EQ(light->GetShadowCamera(0), nullptr);
    // The next update makes the camera again.
    ASSERT_TRUE(light->UpdateShadowCameras(1));
    EXPECT_EQ(light->GetShadowCamera(0), CameraOf("lampLIGHT_CAM_0"));
    // The comparison above would also hold if both sides were null, so the new camera is checked
    // on its own.
    EXPECT_NE(light->GetShadowCamera(0), nullptr);
}

TEST_F(LightModule, ALightWithoutAgentHasNoShadowCameras) {
    // Shadow cameras are named after the light's agent and live in its scene, so without one both
    // calls fail even for a shadow-casting type. The place and direction fall back to an unmoved
    // transform: the origin, facing +z.
    LightInstance light(nullptr, nullptr);
    light.mLightType.mLightType = LightType::ePointShadows;
    EXPECT_FALSE(light.EnsureShadowCameras(1));
    EXPECT_FALSE(light.UpdateShadowCameras(3));
    EXPECT_EQ(light.GetShadowCamera(0), nullptr);
    EXPECT_EQ(light.GetPosition(), Vector3());
    EXPECT_EQ(light.GetDirection(), Vector3(0, 0, 1));
}

} // namespace
