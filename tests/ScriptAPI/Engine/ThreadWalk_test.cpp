// The script manager's thread walk in the running engine, from a boot script: a thread started
// during a frame's walk is reached by that same walk (its first yield returns in the frame it
// began in), while a thread the walk has already passed, and one started after the walk (a
// property key callback, which the frame hands out after the script step and the engine runs as
// a thread), go on in the next frame.
#include "tests/GameApp/Engine/EngineTestSupport.h"

#include <sstream>
#include <string>
#include <vector>

#include "Core/Timer.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

using namespace engine_test;

namespace {

class ThreadWalk : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        FrameTimer::Get() = FrameTimer(&TestClock);
        InstallScriptFunctionLibrary();
    }
    void TearDown() override {
        EngineFixture::TearDown();
        for (const ScriptFunctionFamily &family : GetScriptFunctionFamilies())
            for (const ScriptFunctionList *list : family.mLists)
                if (list != nullptr)
                    ScriptManager::RemoveFunctionList(list);
    }
};

// The lines the scripts printed (the console's "ScriptOutput" lines come without their channel).
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool HasLine(const std::vector<std::string> &lines, const std::string &line) {
    for (const std::string &each : lines)
        if (each == line)
            return true;
    return false;
}

TEST_F(ThreadWalk, AThreadStartedDuringTheWalkRunsOnInTheSameFrameAndOthersInTheNext) {
    // The first line is the walk's own case as a player's boot script would write it: it prints
    // the frames between the inner thread's start and the return of its first yield.
    WriteScript("_boot.lua",
                "ThreadStart(function() Yield(); ThreadStart(function() local f = GetFrameNumber(); Yield(); "
                "print(GetFrameNumber() - f) end) end)\n"
                "ThreadStart(function() Yield(); local f = GetFrameNumber(); Yield(); "
                "print('passed by the walk: ' .. GetFrameNumber() - f) end)\n"
                "local prefs = GetPreferences()\n"
                "PropertyCreate(prefs, 'Thread Walk Key', 'int', 0)\n"
                "PropertyAddKeyCallback(prefs, 'Thread Walk Key', function(key, value) local f = GetFrameNumber(); "
                "Yield(); print('started after the walk: ' .. GetFrameNumber() - f) end)\n"
                "ThreadStart(function() Yield(); PropertySet(prefs, 'Thread Walk Key', 1) end)\n"
                "print('boot ran')\n");
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    OutputCapture capture;
    ScriptManager::SetStartScript("_boot.lua", false);
    for (int frame = 0; frame < 8; ++frame)
        GameEngine::Loop();
    const std::vector<std::string> lines = Lines(capture.Text());
    ASSERT_TRUE(HasLine(lines, "boot ran")) << capture.Text();
    EXPECT_TRUE(HasLine(lines, "0")) << "started during the walk: " << capture.Text();
    EXPECT_FALSE(HasLine(lines, "1")) << capture.Text();
    EXPECT_TRUE(HasLine(lines, "passed by the walk: 1")) << capture.Text();
    EXPECT_TRUE(HasLine(lines, "started after the walk: 1")) << capture.Text();
}

} // namespace
