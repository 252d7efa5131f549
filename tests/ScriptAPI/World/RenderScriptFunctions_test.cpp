// RenderSetCurQualityLevel and RenderSetFXShadowsRenderingQuality in a script state: the quality
// level's table (level, effect detail) with every other value taken as level 1, and the shadow
// setting counted the other way from the script's clamped quality; numbers that are not numbers
// change settings to a defined value, never to garbage.
#include "tests/Scene/SceneTestSupport.h"

#include "Render/Device/K7EffectManager.h"
#include "Render/Scene/RenderGlobalParams.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Script/Manager/ScriptRunSupport.h"

using namespace scene_test;

namespace {

class RenderScripts : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        ScriptManager::SetThreadedScriptCalls(false);
        ScriptManager::AddFunctionList(&GetRenderScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        K7EffectManager::ResetProcessDefaults();
        RenderGlobalParams::SetShadowRenderingQuality(1);
    }
    void TearDown() override {
        ScriptManager::Shutdown();
        ScriptManager::RemoveFunctionList(&GetRenderScriptFunctions());
        K7EffectManager::ResetProcessDefaults();
        RenderGlobalParams::SetShadowRenderingQuality(1);
        SceneFixture::TearDown();
    }
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
};

TEST_F(RenderScripts, TheShadowSettingCountsTheOtherWay) {
    const struct {
        const char *argument;
        int32_t setting;
    } cases[] = {{"0", 2}, {"1", 1}, {"2", 0}, {"5", 0}, {"-3", 2}, {"1.9", 1}, {"-0.5", 2}, {"0/0", 2}, {"1e300", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument);
        RenderGlobalParams::SetShadowRenderingQuality(7);
        ASSERT_EQ(Run(std::string("RenderSetFXShadowsRenderingQuality(") + c.argument + ")"), "");
        EXPECT_EQ(RenderGlobalParams::GetShadowRenderingQuality(), c.setting);
    }
    // Nothing comes back.
    ASSERT_EQ(Run("n = select('#', RenderSetFXShadowsRenderingQuality(1)) assert(n == 0)"), "");
}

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
        ASSERT_EQ(Run(std::string("assert(RenderSetCurQualityLevel(") + c.argument + ") == true)"), "");
        EXPECT_EQ(K7EffectManager::GetQualityLevel(), c.stored);
        EXPECT_EQ(K7EffectManager::GetDetailLevel(), c.detail);
    }
}

} // namespace
