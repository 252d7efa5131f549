// The demo's scripts through the script function library: the engine runs in this process on the
// demo's packed data at 125 ms frames. Once the demo has restored itself the courtyard's thread
// has sent the parrot up beside the title (AgentSetWorldPos) and turns the crate it found
// (AgentFind) 5 degrees about Y at each whole second of game time (AgentSetRot), from the eighth
// turn it stands at: 50 degrees after one second and 55 after two, each said on a line. A click
// on the crate counts the courtyard's agents and names the one under the cursor, and shows the
// courtyard through the side camera for a moment: the frames of about a second are drawn through
// it, then the main camera is back, each change reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Render/Scene/SceneRenderer.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace {

using DemoScriptLibrary = demo_test::DemoPlayFixture;

std::string ActiveCameraName(Scene *scene) {
    Camera *camera = scene->GetActiveCamera();
    Agent *agent = camera != nullptr ? camera->GetAgent() : nullptr;
    return agent != nullptr ? std::string(agent->mName.c_str()) : std::string();
}

// The share of pixels whose colour differs by more than 24 levels in a channel.
double ChangedShare(const graphics_test::Image &a, const graphics_test::Image &b) {
    size_t changed = 0, count = 0;
    for (UINT y = 0; y < a.height && y < b.height; ++y)
        for (UINT x = 0; x < a.width && x < b.width; ++x) {
            const uint8_t *p = a.At(x, y), *q = b.At(x, y);
            ++count;
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(p[c]) - int(q[c])) > 24) {
                    ++changed;
                    break;
                }
        }
    return count > 0 ? double(changed) / double(count) : 0.0;
}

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
    // The frame before the click, through the main camera.
    GameEngine::Loop();
    ASSERT_EQ(ActiveCameraName(courtyard), "cam_main");
    const graphics_test::Image before = PresentedFrame();
    mConsole->Clear();
    ScriptManager::ExecuteCommand(String("OnClick({agentName = 'crate'})"));
    bool counted = false;
    const std::string prefix = "courtyard has " + std::to_string(agents) + " agents; under the cursor: ";
    for (const auto &line : mConsole->Get())
        counted = counted || line.text.rfind(prefix, 0) == 0;
    EXPECT_TRUE(counted) << prefix;
    EXPECT_EQ(mConsole->Count("clicked: crate"), 1);
    EXPECT_EQ(mConsole->Count("camera: cam_side"), 1) << "the side camera shows at once";
    EXPECT_EQ(mConsole->Count("camera: cam_main"), 0) << "and stays for a moment";
    EXPECT_EQ(ActiveCameraName(courtyard), "cam_side");

    // The frames run on until the main camera is back; each one drawn meanwhile is drawn through
    // the side camera: the picture turns from the main camera's (most of its pixels change, where
    // the frames through one camera differ by the crate's throw, the hero's breath and the like),
    // and it comes back with the main camera.
    int sideFrames = 0, frames = 0;
    graphics_test::Image side;
    for (; frames < 40 && ActiveCameraName(courtyard) == "cam_side"; ++frames) {
        GameEngine::Loop();
        if (ActiveCameraName(courtyard) != "cam_side")
            break;
        ASSERT_GT(SceneRenderer::GetScenesDrawn(), 0) << "frame " << frames << " is drawn";
        if (sideFrames++ == 0)
            side = PresentedFrame();
    }
    ASSERT_EQ(ActiveCameraName(courtyard), "cam_main") << "the main camera is back after " << frames << " frames";
    EXPECT_EQ(mConsole->Count("camera: cam_side"), 1);
    EXPECT_EQ(mConsole->Count("camera: cam_main"), 1) << "the change back is reported";
    // About a second of game time at 125 ms a frame: the frames after the click's until the one
    // whose script step reaches the second (which is drawn through the main camera again).
    EXPECT_GE(sideFrames, 7);
    EXPECT_LE(sideFrames, 8);
    const graphics_test::Image after = PresentedFrame();
    ASSERT_EQ(side.width, before.width);
    ASSERT_EQ(after.width, before.width);
    const double sideChanged = ChangedShare(before, side), afterChanged = ChangedShare(before, after);
    EXPECT_GT(sideChanged, 0.3) << "the frame through the side camera";
    EXPECT_LT(afterChanged, 0.1) << "the frame through the main camera again";
}

} // namespace
