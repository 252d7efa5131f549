// The parrot's body: the engine runs the demo in this process on its packed data at 125 ms frames,
// off-screen on llvmpipe. The parrot of the cast wears "parrot.d3dmesh", which body_mesh.py and
// mesh-tool made from demo/meshes/parrot.body.txt: six boxes (two legs, the body, the head, the
// beak, the tail) of six faces of four vertices, 144 vertices. Once the sign's second page has sent
// it onto the crate's top at (-1, 0.5, 0), the presented frame shows it there: the middle of its
// body, 0.2 above its feet, is the scarlet of "parrot.png" (red well above green and blue; the
// crate's wood and the courtyard's grey behind it are neither), while the same pixel before the
// flight, with the parrot far above the cameras' sight, is not.
#include <gtest/gtest.h>

#include "GameApp/GameEngine.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace {

using DemoParrotBody = demo_test::DemoPlayFixture;

bool IsScarlet(const uint8_t *rgba) { return rgba[0] > 2 * rgba[1] && rgba[0] > 2 * rgba[2] && rgba[0] > 100; }

TEST_F(DemoParrotBody, TheParrotWearsItsBodyAndShowsOnTheCrate) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    ASSERT_GE(RunUntil("The boot script runs again", 2000), 0);
    // The restored courtyard's thread says where the parrot is.
    mConsole->Clear();
    ASSERT_GE(RunUntil("parrot at (", 20), 0);
    HideCursor();

    Agent *parrot = Agent::FindAgent(Symbol("parrot"));
    ASSERT_NE(parrot, nullptr);
    RenderObject_Mesh *body = parrot->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
    ASSERT_NE(body, nullptr) << "the parrot's set inherits the renderable module";
    EXPECT_EQ(std::string(body->mhD3DMesh.GetObjectName().c_str()), "parrot.d3dmesh");
    D3DMesh *mesh = body->mhD3DMesh.GetObject();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetNumVerts(), 6 * 6 * 4);

    Scene *courtyard = Scene::FindOpenScene(String("courtyard.scene"));
    ASSERT_NE(courtyard, nullptr);
    auto pixelOfBody = [&](graphics_test::Image &shot, int &px, int &py) {
        Camera *camera = courtyard->GetActiveCamera();
        EXPECT_NE(camera, nullptr);
        if (camera == nullptr)
            return static_cast<const uint8_t *>(nullptr);
        const Vector3 onScreen = camera->WorldToScreenPos(Vector3(-1.0f, 0.7f, 0.0f));
        px = static_cast<int>(onScreen.x * static_cast<float>(shot.width));
        py = static_cast<int>(onScreen.y * static_cast<float>(shot.height));
        EXPECT_TRUE(px > 0 && py > 0 && px < int(shot.width) && py < int(shot.height)) << px << "," << py;
        return static_cast<const uint8_t *>(shot.At(static_cast<UINT>(px), static_cast<UINT>(py)));
    };

    GameEngine::Loop();
    graphics_test::Image before = PresentedFrame();
    int px = 0, py = 0;
    const uint8_t *empty = pixelOfBody(before, px, py);
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(IsScarlet(empty)) << int(empty[0]) << "," << int(empty[1]) << "," << int(empty[2]);

    ScriptManager::ExecuteCommand(String("OnSignPage({})"));
    ASSERT_GE(RunUntil("landed: parrot", 20), 0);
    GameEngine::Loop();
    const Vector3 at = parrot->GetWorldPosition();
    EXPECT_NEAR(at.x, -1.0f, 1e-4f);
    EXPECT_NEAR(at.y, 0.5f, 1e-4f);
    EXPECT_NEAR(at.z, 0.0f, 1e-4f);
    graphics_test::Image after = PresentedFrame();
    const uint8_t *shown = pixelOfBody(after, px, py);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(IsScarlet(shown)) << px << "," << py << ": " << int(shown[0]) << "," << int(shown[1]) << ","
                                  << int(shown[2]);
}

} // namespace
