// The demo's scripts through the script function library: the engine runs in this process on the
// demo's packed data at 125 ms frames. Once the demo has restored itself the courtyard's thread
// has sent the parrot up beside the title (AgentSetWorldPos) and turns the crate it found
// (AgentFind) 5 degrees about Y at each whole second of game time (AgentSetRot), from the eighth
// turn it stands at: 50 degrees after one second and 55 after two, each said on a line. A click
// on the crate counts the courtyard's agents and names the one under the cursor, and shows the
// side camera for a moment (pushed, then popped: the courtyard is seen through the main camera
// again, each change reported).
#include <gtest/gtest.h>

#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace {

using DemoScriptLibrary = demo_test::DemoPlayFixture;

TEST_F(DemoScriptLibrary, TheCourtyardThreadTurnsTheCrateEachSecondAndAClickNamesWhatIsUnderTheCursor) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    int frame = 0;
    for (; frame < 400 && !mConsole->Contains("The boot script runs again"); ++frame)
        GameEngine::Loop();
    ASSERT_TRUE(mConsole->Contains("The boot script runs again"));
    mConsole->Clear();
    // The courtyard opens again in the next frames; its thread then counts game time from the
    // banner's scroll. Two seconds are 16 frames of 125 ms; a few more let the open settle.
    int turnedAt = -1;
    for (frame = 0; frame < 40 && turnedAt < 0; ++frame) {
        GameEngine::Loop();
        if (mConsole->Count("crate turned to 55.0") == 1)
            turnedAt = frame;
    }
    ASSERT_GE(turnedAt, 0) << "two seconds after the courtyard opened again";
    EXPECT_GE(turnedAt, 15) << "not before two seconds of game time";
    EXPECT_EQ(mConsole->Count("crate turned to 50.0"), 1);
    EXPECT_EQ(mConsole->Count("parrot at (-2.0, 10.0, 0.0)"), 1);

    Agent *crate = Agent::FindAgent(Symbol("crate"));
    Agent *parrot = Agent::FindAgent(Symbol("parrot"));
    ASSERT_TRUE(crate != nullptr && parrot != nullptr);
    const Quaternion &q = crate->mpNode->mLocal.mRot;
    const glm::quat want = glm::angleAxis(glm::radians(55.0f), glm::vec3(0, 1, 0));
    const float sign = q.w * want.w + q.y * want.y < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(sign * q.x, want.x, 1e-5f);
    EXPECT_NEAR(sign * q.y, want.y, 1e-5f);
    EXPECT_NEAR(sign * q.z, want.z, 1e-5f);
    EXPECT_NEAR(sign * q.w, want.w, 1e-5f);
    const Vector3 perch = parrot->GetWorldPosition();
    EXPECT_NEAR(perch.x, -2.0f, 1e-5f);
    EXPECT_NEAR(perch.y, 10.0f, 1e-5f);
    EXPECT_NEAR(perch.z, 0.0f, 1e-5f);

    Scene *courtyard = Scene::FindOpenScene(String("courtyard.scene"));
    ASSERT_NE(courtyard, nullptr);
    int agents = 0;
    for (Scene::AgentInfo *entry = courtyard->mAgentList.GetHead(); entry != nullptr;
         entry = LinkedList<Scene::AgentInfo, 0>::Next(entry))
        agents += entry->mpAgent ? 1 : 0;
    mConsole->Clear();
    ScriptManager::ExecuteCommand(String("OnClick({agentName = 'crate'})"));
    bool counted = false;
    const std::string prefix = "courtyard has " + std::to_string(agents) + " agents; under the cursor: ";
    for (const auto &line : mConsole->Get())
        counted = counted || line.text.rfind(prefix, 0) == 0;
    EXPECT_TRUE(counted) << prefix;
    EXPECT_EQ(mConsole->Count("clicked: crate"), 1);
    EXPECT_EQ(mConsole->Count("camera: cam_side"), 1) << "the side camera shows";
    EXPECT_EQ(mConsole->Count("camera: cam_main"), 1) << "and the main camera is back";
    Camera *seen = courtyard->GetActiveCamera();
    ASSERT_NE(seen, nullptr);
    ASSERT_NE(seen->mpAgent.get(), nullptr);
    EXPECT_EQ(seen->mpAgent->mName, String("cam_main"));
}

} // namespace
