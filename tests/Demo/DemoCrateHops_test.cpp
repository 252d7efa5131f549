// The demo's crate hops: the engine runs in this process on the demo's packed data at 125 ms
// frames. Once the demo has saved and restored itself, the boot script's OnClick is called for
// the crate as the input mapper calls it; the crate's node then follows a scripted physics move
// straight up at 2.94 a second under 9.8 down for 0.6 s: each frame its height is
// 2.94 t - 4.9 t^2 (t the move's time, 0.125 s more each frame, 0.6 at the end, where the height
// is 0), its other coordinates stay, and "landed: crate" is printed in the frame the move ends.
#include <gtest/gtest.h>

#include <string>

#include "Movement/Physics.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace {

using DemoCrateHops = demo_test::DemoPlayFixture;

TEST_F(DemoCrateHops, AClickOnTheCrateThrowsItAndTheBootScriptHearsItLanded) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    // Frames until the game has been restored (the restore recreates the agents), and a few more.
    int settle = -1;
    for (int frame = 0; frame < 400 && settle != 0; ++frame) {
        GameEngine::Loop();
        if (settle > 0)
            --settle;
        else if (settle < 0 && mConsole->Contains("The boot script runs again"))
            settle = 3;
    }
    ASSERT_EQ(settle, 0) << "the demo restored itself";
    Agent *crate = Agent::FindAgent(Symbol("crate"));
    ASSERT_NE(crate, nullptr);
    const Vector3 start = crate->mpNode->mLocal.mTrans;
    EXPECT_EQ(start.y, 0.0f) << "the crate stands on the ground";

    mConsole->Clear();
    ScriptManager::ExecuteCommand(String("OnClick({agentName = 'crate'})"));
    EXPECT_EQ(mConsole->Count("clicked: crate"), 1);
    ASSERT_NE(Physics::Manager::GetState(crate), nullptr) << "the click started the move";

    for (int k = 1; k <= 5; ++k) {
        GameEngine::Loop();
        ASSERT_EQ(Agent::FindAgent(Symbol("crate")), crate);
        const double t = k < 5 ? 0.125 * k : 0.6;
        const double height = 2.94 * t - 4.9 * t * t;
        const Vector3 &at = crate->mpNode->mLocal.mTrans;
        EXPECT_NEAR(at.y, height, 1e-5) << "frame " << k;
        EXPECT_EQ(at.x, start.x) << "frame " << k;
        EXPECT_EQ(at.z, start.z) << "frame " << k;
        EXPECT_EQ(mConsole->Count("landed: crate"), k == 5 ? 1 : 0) << "frame " << k;
    }
    EXPECT_EQ(Physics::Manager::GetState(crate), nullptr) << "the finished move is removed";
    GameEngine::Loop();
    GameEngine::Loop();
    EXPECT_EQ(mConsole->Count("landed: crate"), 1);
    EXPECT_NEAR(crate->mpNode->mLocal.mTrans.y, 0.0, 1e-5) << "it stays where it landed";
}

} // namespace
