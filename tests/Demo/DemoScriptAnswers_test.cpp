// Script functions asked from a script thread in the running demo: the engine runs in this process
// on the demo's packed data at 125 ms frames; once the demo has restored itself and the courtyard
// is open again, a thread stops the game's clock with SetTimeScale(0), yields four times and sets
// the scale back, and asks the lengths of the demo's voice lines, the name of an agent's scene
// properties and what a destroy callback is handed. The expected lengths are the ones the build
// gives sound-tool for the two lines (tools/CMakeLists.txt: 2.0 s and 1.5 s of speech). And over
// the play-through, the threads the engine starts for the demo's callbacks are freed once they end.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Resource/ObjCache/ResourceHooks.h"
#include "Script/Lua/lua.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace {

class DemoScriptAnswers : public demo_test::DemoPlayFixture {
protected:
    // A number the scripts left in a global; NaN when it holds none.
    static double Global(const char *name) {
        lua_State *L = ScriptManager::GetState();
        lua_getglobal(L, name);
        const double value = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : std::numeric_limits<double>::quiet_NaN();
        lua_pop(L, 1);
        return value;
    }
};

TEST_F(DemoScriptAnswers, AStoppedClockStillRunsFramesAndTheLibraryAnswersOnTheDemosData) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    ASSERT_GT(RunUntil("The boot script runs again", 400), 0);
    mConsole->Clear();
    ASSERT_GT(RunUntil("parrot at", 100), 0) << "the courtyard is open again";

    // The clock: frames go on with a frame time of 0 (scripts run, the picture is drawn), the
    // total time stands, and the scale set back lets the next frames count again.
    const int32_t drawn = ResourceAppHooks::Get().GetRenderFrameIndex();
    ScriptManager::StartThreadFromString(String(
        "SetTimeScale(0) local total, first = GetTotalTime(), GetFrameNumber()\n"
        "for i = 1, 4 do Yield() end\n"
        "frozenFrames, frozenTime, frozenStep = GetFrameNumber() - first, GetTotalTime() - total, GetFrameTime()\n"
        "SetTimeScale(1) Yield() Yield() thawedTime = GetTotalTime() - total print('the clock runs again')"));
    ASSERT_GT(RunUntil("the clock runs again", 12), 0) << "the thread ran on while the clock stood";
    EXPECT_EQ(Global("frozenFrames"), 4.0);
    EXPECT_EQ(Global("frozenTime"), 0.0);
    EXPECT_EQ(Global("frozenStep"), 0.0);
    EXPECT_NEAR(Global("thawedTime"), 0.25, 1e-4) << "two frames of 125 ms after the scale is back";
    EXPECT_GE(ResourceAppHooks::Get().GetRenderFrameIndex() - drawn, 6) << "every frame was drawn";

    // The voice lines (played already by the greeting and the talk), before and after a play.
    ScriptManager::StartThreadFromString(String(
        "greet, lamp = GetVoiceLength('hero_greet.vox'), GetVoiceLength('hero_lamp.vox')\n"
        "played = ControllerGetLength(VoicePlay('hero_greet')) again = GetVoiceLength('hero_greet.vox')"));
    EXPECT_NEAR(Global("greet"), 2.0, 1e-3);
    EXPECT_NEAR(Global("lamp"), 1.5, 1e-3);
    EXPECT_EQ(Global("played"), Global("greet"));
    EXPECT_EQ(Global("again"), Global("greet"));

    // The crate's scene properties and a destroy callback of an agent made for the purpose.
    ScriptManager::StartThreadFromString(String(
        "print('scene properties: ' .. ResourceGetName(AgentGetSceneProperties('crate')))\n"
        "local probe = AgentCreate('probe', 'demo_choice.prop')\n"
        "AgentAddOnDestroyCallback(probe, function(agent) print('destroyed: ' .. AgentGetName(agent)) end)\n"
        "AgentDestroy(probe)"));
    ASSERT_GT(RunUntil("destroyed: ", 3), 0);
    EXPECT_EQ(Printed("destroyed: "), std::vector<std::string>{"destroyed: probe"});
    EXPECT_EQ(Printed("scene properties: "),
              std::vector<std::string>{"scene properties: \"crate:courtyard.scene\" Scene Properties"});
}

// The engine calls the demo's callbacks (a subtitle shown, an agent's walk, a choice offered) as
// script threads that end within the call; from the first frame through the save, the restore and
// the courtyard opened again, every such thread is freed once it ends: no sweep of a frame finds
// one that is dead and still held.
TEST_F(DemoScriptAnswers, NoFrameOfThePlayThroughKeepsADeadThreadHeld) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    ASSERT_GT(RunUntil("The boot script runs again", 400), 0);
    ASSERT_GT(RunUntil("parrot at", 100), 0) << "the courtyard is open again";
    for (int frame = 0; frame < 40; ++frame)
        GameEngine::Loop();
    EXPECT_FALSE(Printed("subtitle: ").empty()) << "the subtitle callbacks ran as threads";
    EXPECT_EQ(Printed("Dead thread still referenced!"), std::vector<std::string>{});
}

} // namespace
