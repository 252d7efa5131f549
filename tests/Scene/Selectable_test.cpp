// Selectable modules and picking: the outcode segment test against hand-worked cases, the global
// list's order, the box at binding, and picks through a real camera in a window whose pixels are
// computed here from the camera's definition (PickTestSupport.h): the nearest box, the
// game-selectable filter, scene priorities, cameras inside boxes and their own agents, hidden
// agents and scenes, scenes without input, and bad boxes and pixels.
#include <gtest/gtest.h>

#include <limits>

#include "GameApp/Window/GameWindow.h"
#include "tests/Scene/PickTestSupport.h"

using namespace pick_test;

namespace {

BoundingBox Box(Vector3 min, Vector3 max) {
    BoundingBox box;
    box.mMin = min;
    box.mMax = max;
    return box;
}

TEST(SelectableSegment, OutcodeCasesWorkedByHand) {
    const BoundingBox unit = Box(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    struct Case {
        const char *what;
        Vector3 start, end;
        bool hit;
        float fraction; // of the nearest crossing
    } cases[] = {
        // Along z from -5 to 5: enters the z-min plane at t = 4 / 10.
        {"straight through", Vector3(0, 0, -5), Vector3(0, 0, 5), true, 0.4f},
        // Ends inside: a hit at 1, whatever the crossing.
        {"ends inside", Vector3(0, 0, -5), Vector3(0, 0, 0), true, 1.0f},
        // Both ends above the box share the y-max bit.
        {"both above", Vector3(0, 3, -5), Vector3(0, 3, 5), false, 0},
        // Diagonal in x and z: the x-min plane is crossed at t = 0.25 at z = -2.5 (outside),
        // the z-min plane at t = 0.4 at x = -1 (on the edge, inclusive).
        {"diagonal onto the edge", Vector3(-3, 0, -5), Vector3(2, 0, 5), true, 0.4f},
        // Passing beside the box: the z planes are crossed at x = 2.
        {"beside", Vector3(2, 0, -5), Vector3(2, 0, 5), false, 0},
        // From the +x side inwards along -x: the x-max plane at t = 2 / 8.
        {"from +x", Vector3(3, 0.5f, 0), Vector3(-5, 0.5f, 0), true, 0.25f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        float fraction = -1;
        EXPECT_EQ(Selectable::SegmentHitsBox(unit, c.start, c.end, true, fraction), c.hit);
        if (c.hit) {
            EXPECT_NEAR(fraction, c.fraction, 1e-6);
        }
    }
    // The first crossing that counts answers at once without the nearest: from -x to +x through
    // the box the x-min plane (t = 1/3) comes before the x-max plane (t = 2/3) in plane order.
    float first = -1;
    EXPECT_TRUE(Selectable::SegmentHitsBox(unit, Vector3(-2, 0, 0), Vector3(1.5f, 0, 0), false, first));
    EXPECT_NEAR(first, 1.0f / 3.5f, 1e-6);
    // A box whose minimum lies above its maximum is never hit.
    const BoundingBox inverted = Box(Vector3(1, 1, 1), Vector3(-1, -1, -1));
    EXPECT_FALSE(Selectable::SegmentHitsBox(inverted, Vector3(0, 0, -5), Vector3(0, 0, 5), true, first));
}

class Picking : public PickFixture {};

TEST_F(Picking, TheNearestBoxWinsAndTheFilterStopsAtTheFirstNotGameSelectable) {
    OpenThings({{"far", Vector3(0, 0, 3)}, {"near", Vector3(0, 0, 0)}, {"aside", Vector3(3, 0, 0)}});
    EXPECT_EQ(PickedName(400, 300), "near");
    int x = 0, y = 0;
    PixelOf(Vector3(3, 0, 0), x, y);
    EXPECT_EQ(PickedName(x, y), "aside");
    PixelOf(Vector3(1.6f, 0, 0), x, y); // between "near" and "aside"
    EXPECT_EQ(PickedName(x, y), "");

    SetKey("near", "Game Selectable", false);
    EXPECT_EQ(PickedName(400, 300), "far") << "the player no longer picks it";
    EXPECT_EQ(PickedName(400, 300, false), "near") << "other picks still do";
    // The game window's entries answer the agent and the pixel test.
    EXPECT_EQ(GameWindow::PickAgent(400, 300, true), FindAgent("far"));
    EXPECT_TRUE(GameWindow::IsAgentAtPoint(FindAgent("near"), 400, 300));
    EXPECT_FALSE(GameWindow::IsAgentAtPoint(FindAgent("aside"), 400, 300));
    EXPECT_FALSE(GameWindow::IsAgentAtPoint(FindAgent("cam"), 400, 300)) << "an agent without a module";
}

TEST_F(Picking, GameSelectableMovesTheModuleToTheTailAndBack) {
    OpenThings({{"a", Vector3(0, 0, 0)}, {"b", Vector3(2, 0, 0)}, {"c", Vector3(4, 0, 0)}});
    Selectable::SelectableList &list = Selectable::GetList();
    auto order = [&] {
        std::string names;
        for (Selectable *m = list.GetHead(); m != nullptr; m = Selectable::SelectableList::Next(m))
            names += m->mpAgent->mName.c_str();
        return names;
    };
    EXPECT_EQ(order(), "cba") << "each new module goes to the head";
    SetKey("c", "Game Selectable", false);
    EXPECT_EQ(order(), "bac");
    SetKey("b", "Game Selectable", false);
    EXPECT_EQ(order(), "acb");
    SetKey("c", "Game Selectable", true);
    EXPECT_EQ(order(), "cab");
    ModuleOf("c")->SetGameSelectable(true); // the same value changes nothing
    EXPECT_EQ(order(), "cab");
}

TEST_F(Picking, BindingGivesAFlatBoxADepthOfOneThousandth) {
    OpenThings({{"flat", Vector3(0, 0, 0), {"module_selectable.prop"},
                 {Value<Vector3>("Extents Min", Vector3(0.25f, 1, -2)), Value<Vector3>("Extents Max", Vector3(0.25f, 0, 3))}}});
    const BoundingBox &box = ModuleOf("flat")->mBoundingBox;
    EXPECT_EQ(box.mMax.x, 0.25f + 0.001f);
    EXPECT_EQ(box.mMax.y, 1.0f + 0.001f);
    EXPECT_EQ(box.mMax.z, 3.0f) << "already above";
    // Later writes are taken as they come.
    SetKey("flat", "Extents Max", Vector3(-1, -1, -1));
    EXPECT_EQ(ModuleOf("flat")->mBoundingBox.mMax, Vector3(-1, -1, -1));
}

TEST_F(Picking, AHigherScenePriorityWinsEvenFarther) {
    OpenThings({{"near", Vector3(0, 0, 0)}});
    WriteThings("hall.scene", {{"distant", Vector3(0, 0, 20)}}, {Value<int>("Scene Render Priority", 5)}, "cam2");
    Open("hall.scene");
    EXPECT_EQ(PickedName(400, 300), "distant");
    // Back to an equal priority: the nearer one.
    SetKey("hall.scene", "Scene Render Priority", 0);
    EXPECT_EQ(PickedName(400, 300), "near");
}

TEST_F(Picking, APriorityBelowMinusTenThousandIsNeverPicked) {
    OpenThings({{"low", Vector3(0, 0, 0)}}, {Value<int>("Scene Render Priority", -10000)});
    EXPECT_EQ(PickedName(400, 300), "low") << "the best priority starts at -10000";
    SetKey("room.scene", "Scene Render Priority", -10001);
    EXPECT_EQ(PickedName(400, 300), "");
}

TEST_F(Picking, TheCameraInsideABoxAndItsOwnAgentAreNeverPicked) {
    OpenThings({{"around", Vector3(0, 0, -5)}, {"behind", Vector3(0, 0, 4)}});
    EXPECT_EQ(PickedName(400, 300), "behind") << "the box holding the camera is passed over";
    EXPECT_FALSE(ModuleOf("around")->PickPoint(400, 300));
    Scene::ShutdownAll();
    // The camera's own agent with a box ahead of it.
    WriteScene("own.scene", [&](Scene &scene) {
        scene.AddAgent(String("own.scene"), mSceneModule);
        Scene::AgentInfo *camera = scene.AddAgent(String("cam"), mCameraModule);
        camera->mAgentSceneProps.AddParent(mSelectableModule, false);
        camera->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(), Vector3(0, 0, -5));
        camera->mAgentSceneProps.SetKeyValue<bool>(Symbol("Camera Push"), true);
        camera->mAgentSceneProps.SetKeyValue<Vector3>(Symbol("Extents Min"), Vector3(-1, -1, 2));
        camera->mAgentSceneProps.SetKeyValue<Vector3>(Symbol("Extents Max"), Vector3(1, 1, 3));
    });
    Open("own.scene");
    ASSERT_NE(ModuleOf("cam"), nullptr);
    EXPECT_EQ(PickedName(400, 300), "");
    EXPECT_TRUE(ModuleOf("cam")->PickPoint(400, 300)) << "the pixel test alone does not exclude it";
}

TEST_F(Picking, HiddenAgentsHiddenScenesAndScenesWithoutInputAreSkipped) {
    Scene *room = OpenThings({{"near", Vector3(0, 0, 0)}, {"far", Vector3(0, 0, 3)}});
    FindAgent("near")->SetVisible(false);
    EXPECT_EQ(PickedName(400, 300), "far");
    room->SetHidden(true);
    EXPECT_EQ(PickedName(400, 300), "");
    room->SetHidden(false);
    SetKey("room.scene", "Scene Input Enabled", false);
    EXPECT_EQ(PickedName(400, 300), "");
}

TEST_F(Picking, WithoutACameraNothingIsPickedAndThePixelTestIsFalse) {
    OpenThings({{"near", Vector3(0, 0, 0)}});
    SetKey("cam", "Camera Push", false);
    ASSERT_EQ(FindAgent("room.scene")->mpScene->GetActiveCamera(), nullptr);
    EXPECT_EQ(PickedName(400, 300), "");
    EXPECT_FALSE(ModuleOf("near")->PickPoint(400, 300));
}

TEST_F(Picking, BadBoxesAndPixelsPickNothingAndCrashNothing) {
    OpenThings({{"near", Vector3(0, 0, 0)}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    SetKey("near", "Extents Min", Vector3(nan, 0, 0));
    EXPECT_TRUE(Logged("\"Extents Min\" is not finite"));
    EXPECT_EQ(ModuleOf("near")->mBoundingBox.mMin, Vector3(-0.5f, -0.5f, -0.5f)) << "the old minimum stays";
    SetKey("near", "Extents Max", Vector3(0, std::numeric_limits<float>::infinity(), 0));
    EXPECT_TRUE(Logged("\"Extents Max\" is not finite"));
    EXPECT_EQ(PickedName(400, 300), "near");
    // Far outside the window, and at the extremes of the pixel range.
    EXPECT_EQ(PickedName(1000000, -1000000), "");
    EXPECT_EQ(PickedName(INT32_MIN, INT32_MAX), "");
    // Minimum above maximum.
    SetKey("near", "Extents Min", Vector3(1, 1, 1));
    SetKey("near", "Extents Max", Vector3(-1, -1, -1));
    EXPECT_EQ(PickedName(400, 300), "");
}

TEST_F(Picking, AModuleReleasedWithItsNodeLeavesTheList) {
    OpenThings({{"near", Vector3(0, 0, 0)}});
    Agent *near = FindAgent("near");
    EXPECT_TRUE(near->mpNode->RemoveObjData<Selectable>(Symbol()));
    EXPECT_EQ(Selectable::GetList().GetCount(), 0);
    EXPECT_EQ(PickedName(400, 300), "");
}

} // namespace
