// The demo's courtyard floor: the engine runs in this process on the demo's packed data; once the
// courtyard is open its "Walk Boxes" key holds the floor of demo/walkboxes/courtyard.wbox.txt,
// with holes where the crate, the visitor and the keeper stand. The cursor is put on a pixel at
// which the main camera sees the free ground, and the boot script's OnClick, given a click on no
// agent, prints "hero walks to (x, y, z)" (and sends the hero there); the point is compared with glm's meet of that
// pixel's ray with the floor's plane, the ray worked out here from the camera's place and its
// "Field of View" (the vertical angle is the field over 4/3).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/intersect.hpp>

#include "GameApp/Window/GameWindow.h"
#include "Movement/WalkBoxes.h"
#include "Render/Device/RenderDevice.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace {

class DemoWalkBoxesTest : public demo_test::DemoPlayFixture {};

TEST_F(DemoWalkBoxesTest, AClickOnTheGroundNamesThePointOfTheFloorUnderThePointer) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(50));
    Scene *courtyard = OpenCourtyard();
    ASSERT_NE(courtyard, nullptr);
    // The navigation camera takes its place in its first active frame.
    for (int frame = 0; frame < 3; ++frame)
        GameEngine::Loop();

    // The floor, with its holes where the three stand.
    WalkBoxes *floor = courtyard->GetWalkBoxes().GetObject();
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(floor->mName, String("courtyard.wbox"));
    EXPECT_EQ(floor->mQuads.GetSize(), 0);
    EXPECT_GT(floor->mTris.GetSize(), 300);
    for (const char *name : {"crate", "visitor", "keeper"}) {
        Agent *agent = Agent::FindAgent(Symbol(name));
        ASSERT_NE(agent, nullptr) << name;
        Vector3 feet = agent->GetWorldPosition();
        feet.y = 0.0f;
        EXPECT_EQ(floor->FindTri(feet), -1) << name << " stands in a hole";
    }
    const Vector3 target(-2.0f, 0.0f, 1.2f); // in front of the banner, free ground
    ASSERT_GE(floor->FindTri(target), 0);

    // The main camera's ray through the pixel that sees the target, by hand.
    Camera *camera = courtyard->GetActiveCamera();
    ASSERT_NE(camera, nullptr);
    Agent *eye = camera->GetAgent();
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(eye->mName, String("cam_main"));
    const Transform &place = eye->GetWorldTransform();
    const glm::vec3 origin(place.mTrans.x, place.mTrans.y, place.mTrans.z);
    const glm::quat turn(place.mRot.w, place.mRot.x, place.mRot.y, place.mRot.z);
    // The screen rectangle: the device's viewport while the aspect ratio is forced, else the
    // window's client area.
    ASSERT_NE(GameWindow::Get(), nullptr);
    WindowRect rect = GameWindow::Get()->GetClientRect();
    if (RenderDevice::GetState().mbForceAspectRatio) {
        ASSERT_TRUE(RenderDevice::GetViewportRect(rect));
    }
    const float w = float(rect.Width()), h = float(rect.Height());
    const double vertical = double(camera->mHFOV) / (4.0 / 3.0) * 3.14159265358979323846 / 180.0;
    const float f = float((h * 0.5) / std::tan(vertical * 0.5));
    const glm::vec3 local = glm::conjugate(turn) * (glm::vec3(target.x, target.y, target.z) - origin);
    ASSERT_GT(local.z, 0.0f) << "the target is ahead of the camera";
    const int px = int(std::lround(w * 0.5f - f * local.x / local.z));
    const int py = int(std::lround(h * 0.5f - f * local.y / local.z));
    ASSERT_TRUE(px > 0 && px < int(w) && py > 0 && py < int(h)) << px << " " << py;
    const glm::vec3 dir = glm::normalize(turn * glm::vec3(w * 0.5f - float(px), h * 0.5f - float(py), f));
    float distance = 0.0f;
    ASSERT_TRUE(glm::intersectRayPlane(origin, dir, glm::vec3(0.0f), glm::vec3(0, 1, 0), distance));
    const glm::vec3 expected = origin + dir * distance;

    // The pointer there (in the window's pixels), and a click on no agent.
    Cursor *cursor = Cursor::Get(0);
    if (cursor == nullptr)
        cursor = Cursor::Create();
    ASSERT_NE(cursor, nullptr);
    cursor->SetPos(px + rect.left, py + rect.top);
    mConsole->Clear();
    ScriptManager::ExecuteCommand(String("OnClick({agentName = ''})"));
    float x = 0, y = 0, z = 0;
    int printed = 0;
    for (const filesystem_test::LoggedLine &line : mConsole->Get())
        if (std::sscanf(line.text.c_str(), "hero walks to (%f, %f, %f)", &x, &y, &z) == 3)
            ++printed;
    ASSERT_EQ(printed, 1);
    EXPECT_NEAR(x, expected.x, 1e-4f);
    EXPECT_NEAR(y, expected.y, 1e-4f);
    EXPECT_NEAR(z, expected.z, 1e-4f);
    EXPECT_NEAR(x, target.x, 0.05f) << "near the point the pixel was chosen for";
    EXPECT_NEAR(z, target.z, 0.05f);
}

} // namespace
