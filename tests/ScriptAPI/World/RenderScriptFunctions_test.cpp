// RenderSetCurQualityLevel and RenderSetFXShadowsRenderingQuality in a script state: the quality
// level's table (level, effect detail) with every other value taken as level 1, and the shadow
// setting counted the other way from the script's clamped quality; numbers that are not numbers
// change settings to a defined value, never to garbage. Then the rest of the family on a headless
// engine: the render delay counted down by the frame step, the quality levels by shader tier, the
// anti-aliasing preference, the aspect ratio, the light-map preferences, the switches, and what
// needs a device answering its default without one.
#include "tests/Scene/SceneTestSupport.h"

#include <cstdio>
#include <utility>

#include "GameApp/GameEngine.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/LightGroup.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Script/ScriptRunSupport.h"

using namespace scene_test;

namespace {

// The settings under test are static, shared by the whole process, so the fixture puts them back
// around each test. Tests write through script calls and read through the engine's own getters, or
// the other way round.
class RenderScripts : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        ScriptManager::SetThreadedScriptCalls(false);
        ScriptManager::AddFunctionList(&GetRenderScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        // Set after Initialize and before the test body, so every test starts from the same
        // quality level and shadow setting.
        K7EffectManager::ResetProcessDefaults();
        RenderGlobalParams::SetShadowRenderingQuality(1);
    }
    // The script state goes first, so no script can touch a setting once it is restored. Tests
    // also write the device state, the light switch and the render delay and create preferences;
    // left alone, these would carry over into the next test.
    void TearDown() override {
        ScriptManager::Shutdown();
        ScriptManager::RemoveFunctionList(&GetRenderScriptFunctions());
        K7EffectManager::ResetProcessDefaults();
        RenderGlobalParams::SetShadowRenderingQuality(1);
        RenderDevice::ResetProcessDefaults();
        LightGroup::SetUseLightsRadiusForDistances(false);
        GameEngine::SetRenderEnabled(true);
        GameEngine::SetRenderDelay(0);
        GameEngine::ReleasePreferences();
        SceneFixture::TearDown();
    }
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
};

TEST_F(RenderScripts, TheShadowSettingCountsTheOtherWay) {
    // The setting is 2 minus the quality, once that is cut to a whole number and held to 0 to 2.
    // So 1.9 becomes 1 and gives 1, -0.5 becomes 0 and gives 2, and 5 and 1e300 become 2 and give
    // 0. Not-a-number acts like 0.
    const struct {
        const char *argument;
        int32_t setting;
    } cases[] = {{"0", 2}, {"1", 1}, {"2", 0}, {"5", 0}, {"-3", 2}, {"1.9", 1}, {"-0.5", 2}, {"0/0", 2}, {"1e300", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument);
        // 7 is no case's expected setting, so a call that wrote nothing would be caught.
        RenderGlobalParams::SetShadowRenderingQuality(7);
        ASSERT_EQ(Run(std::string("RenderSetFXShadowsRenderingQuality(") + c.argument + ")"), "");
        EXPECT_EQ(RenderGlobalParams::GetShadowRenderingQuality(), c.setting);
    }
    // Nothing comes back.
    ASSERT_EQ(Run("n = select('#', RenderSetFXShadowsRenderingQuality(1)) assert(n == 0)"), "");
}

// The level is stored without clamping, so 12 and -4 are kept, while 4.7 is cut to 4 and
// not-a-number becomes 0. The detail does not run evenly with the level: 8 and 7 give 1, but 9, 6
// and 5 give 0. Levels outside 1 to 9 get 3, as level 1 does.
TEST_F(RenderScripts, TheQualityLevelPicksTheEffectDetail) {
    // Level, the level stored, the effect detail.
    const struct {
        const char *argument;
        int32_t stored, detail;
    } cases[] = {{"9", 9, 0}, {"8", 8, 1}, {"7", 7, 1}, {"6", 6, 0}, {"5", 5, 0}, {"4", 4, 2},
                 {"3", 3, 3}, {"2", 2, 3}, {"1", 1, 3}, {"12", 12, 3}, {"0", 0, 3}, {"-4", -4, 3},
                 {"4.7", 4, 2}, {"0/0", 0, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument);
        // The comparison runs inside the script, so an answer other than true comes back as error
        // text and fails the outer assertion.
        ASSERT_EQ(Run(std::string("assert(RenderSetCurQualityLevel(") + c.argument + ") == true)"), "");
        EXPECT_EQ(K7EffectManager::GetQualityLevel(), c.stored);
        EXPECT_EQ(K7EffectManager::GetDetailLevel(), c.detail);
    }
}

TEST_F(RenderScripts, ARenderDelayHoldsDrawingForThatManyFramesAndASmallerOneChangesNothing) {
    // A pending delay makes RenderIsRendering false at once, before any frame has run.
    ASSERT_EQ(Run("RenderDelay(3) a = RenderIsRendering()"), "");
    EXPECT_EQ(Global("a"), "false");
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        // Two frames are still pending here, so asking for one must not shorten the wait.
        if (frame == 2) {
            ASSERT_EQ(Run("RenderDelay(1)"), "");
        }
        // Read before the frame step, which takes one off: 3, 2, 1 over the passes, and 0 after
        // the last.
        EXPECT_EQ(GameEngine::GetRenderDelay(), 4 - frame);
        EXPECT_FALSE(GameEngine::RenderFrame()) << "the frame step skips drawing";
    }
    ASSERT_EQ(Run("b = RenderIsRendering()"), "");
    EXPECT_EQ(Global("b"), "true");
    // The switch works apart from the delay, which has run out by now, so only RenderEnable can
    // account for these answers.
    ASSERT_EQ(Run("RenderEnable(false) c = RenderIsRendering() RenderEnable(true) d = RenderIsRendering()"), "");
    EXPECT_EQ(Global("c"), "false");
    EXPECT_EQ(Global("d"), "true");
}

TEST_F(RenderScripts, TheQualityLevelsFollowTheShaderTier) {
    const struct {
        // Each tier adds three levels: tier 0 has none, tier 1 ends at 3, tier 2 at 6 and tier 3
        // at 9.
        int32_t tier;
        const char *levels;
    } cases[] = {{0, ""}, {1, "1,2,3"}, {2, "1,2,3,4,5,6"}, {3, "1,2,3,4,5,6,7,8,9"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tier);
        // Written straight into the device state, as no device exists here to report a tier.
        RenderDevice::GetState().mShaderLevel = c.tier;
        // An entry that differs from its index shows as '?', so the text checks order and values
        // together. An empty table joins to an empty string.
        ASSERT_EQ(Run("local t = RenderGetQualityLevels() local parts = {} "
                      "for i, v in ipairs(t) do parts[#parts + 1] = i == v and tostring(v) or '?' end "
                      "levels = table.concat(parts, ',')"),
                  "");
        EXPECT_EQ(Global("levels"), c.levels);
    }
    ASSERT_EQ(Run("RenderSetCurQualityLevel(4) cur = RenderGetCurQualityLevel()"), "");
    EXPECT_EQ(Global("cur"), "4");
}

TEST_F(RenderScripts, TheAntiAliasingLevelIsWrittenAtLeastMinusOneAndTheLightMapKeysFollow) {
    // The live preferences have to exist before the script calls, since the checks read the stored
    // keys straight from them.
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    PropertySet *prefs = GameEngine::GetPrefsSet();
    ASSERT_NE(prefs, nullptr);
    const Symbol key("Fullscreen anti-aliasing quality");
    // Values are cut to whole numbers and held at -1 from below, so -5 is stored as -1 and 2.7 as
    // 2. The 0 comes last because the query after the loop reads it back.
    for (const auto &[argument, stored] : {std::pair<const char *, int32_t>{"-5", -1}, {"2.7", 2}, {"-1", -1}, {"0", 0}}) {
        SCOPED_TRACE(argument);
        ASSERT_EQ(Run(std::string("RenderSetQualityLevel(") + argument + ")"), "");
        // No case stores 99, so a value that was not filled in cannot pass.
        int32_t value = 99;
        ASSERT_TRUE(prefs->GetKeyValue<int32_t>(key, value, true));
        EXPECT_EQ(value, stored);
    }
    ASSERT_EQ(Run("q = RenderGetQualityLevel()"), "");
    EXPECT_EQ(Global("q"), "0");
    // Both start as true, so the false expected below must have come from the preferences.
    bool base = true, maps = true;
    ASSERT_EQ(Run("RenderLightmaps(true)"), "");
    ASSERT_TRUE(prefs->GetKeyValue<bool>(Symbol("Base Texture only"), base, true));
    ASSERT_TRUE(prefs->GetKeyValue<bool>(Symbol("Lightmaps only"), maps, true));
    EXPECT_FALSE(base);
    EXPECT_FALSE(maps);
    // Switching light maps off sets the base texture key, the opposite of the call before.
    ASSERT_EQ(Run("RenderLightmaps(false)"), "");
    ASSERT_TRUE(prefs->GetKeyValue<bool>(Symbol("Base Texture only"), base, true));
    EXPECT_TRUE(base);
}

// A 32-bit float as Lua writes the number it becomes ("%.14g").
std::string LuaText(float value) {
    char text[32];
    // The value has to come from a float: 4/3 then prints as 1.3333333730698, where a double would
    // print 1.3333333333333 and the texts would differ.
    std::snprintf(text, sizeof text, "%.14g", static_cast<double>(value));
    return text;
}

TEST_F(RenderScripts, TheStoredRatioIsUsedOnlyOnceSixteenByNineIsForced) {
    // The size is set by hand, giving a ratio of 4/3 that differs from both the 1.5 stored next
    // and 16/9.
    RenderDevice::GetState().mBackBufferWidth = 800;
    RenderDevice::GetState().mBackBufferHeight = 600;
    ASSERT_EQ(Run("RenderSetAspectRatio(1.5) a = RenderGetAspectRatio() s = RenderGetScreenResolution()"), "");
    EXPECT_EQ(Global("a"), LuaText(800.0f / 600.0f)) << "the back buffer's ratio";
    // Forcing also replaces the stored 1.5, so the answer is 16/9. The global s is still there
    // from the previous chunk, as both run in the same state.
    ASSERT_EQ(Run("RenderForce_16_by_9_AspectRatio() b = RenderGetAspectRatio() w = s.x h = s.y"), "");
    EXPECT_EQ(Global("b"), LuaText(16.0f / 9.0f));
    EXPECT_EQ(Global("w"), "800");
    EXPECT_EQ(Global("h"), "600");
}

TEST_F(RenderScripts, TheSwitchesReachTheirSettings) {
    ASSERT_EQ(Run("RenderAfterEffectsOnOff(false) RenderSetSelectDimAmountAE(0.25) RenderUseLightsRadiusForDistances(true)"), "");
    EXPECT_FALSE(RenderDevice::AreAfterEffectsEnabled());
    // An exact comparison works because 0.25 has an exact float value.
    EXPECT_EQ(RenderDevice::GetSelectDimAmount(), 0.25f);
    EXPECT_TRUE(LightGroup::GetUseLightsRadiusForDistances());
    // The switches go by script truth, so 1 turns one on and nil turns the other off, each
    // reversing the first chunk.
    ASSERT_EQ(Run("RenderAfterEffectsOnOff(1) RenderUseLightsRadiusForDistances(nil)"), "");
    EXPECT_TRUE(RenderDevice::AreAfterEffectsEnabled());
    EXPECT_FALSE(LightGroup::GetUseLightsRadiusForDistances());
}

TEST_F(RenderScripts, WithoutADeviceTheDeviceFunctionsAnswerTheirDefaultsAndTheEntryPointsDoNothing) {
    // The answers below hold only without a device, so the test stops here if one is active.
    ASSERT_FALSE(RenderDevice::IsActive());
    ASSERT_EQ(Run("t = TestResolution(800, 600) n = select('#', RenderGetDisplayResolutions()) "
                  "RenderSetScreenSize(640, 480) RenderFullscreenTexture('missing') "
                  "r1, r2 = RenderReset(1, 'two') d1, d2 = Render(3, 4) "
                  "e = select('#', RenderSetIphoneEmulation(1)) + select('#', ResetShaderEmulation()) + "
                  "select('#', ScreenShot('shot.bmp')) + select('#', RenderSetRebootTexture('x')) + "
                  "select('#', RenderSetFXToonRenderingQuality(2))"),
              "");
    EXPECT_EQ(Global("t"), "false");
    // A count of 0 means that the resolutions function returns no value at all, not an empty
    // table.
    EXPECT_EQ(Global("n"), "0");
    // RenderReset and Render hand their arguments back unchanged, numbers and text alike.
    EXPECT_EQ(Global("r1"), "1");
    EXPECT_EQ(Global("r2"), "two");
    EXPECT_EQ(Global("d1"), "3");
    EXPECT_EQ(Global("d2"), "4");
    // A sum of 0 shows that none of the five functions returned anything, not even nil.
    EXPECT_EQ(Global("e"), "0");
}

} // namespace
