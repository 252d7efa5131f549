// The demo's lit crate: the engine runs in this process on the demo's packed data, off-screen on
// llvmpipe, until the frame after the courtyard opens; that frame, read back from the front
// buffer, is compared with its golden PNG and at pixels worked out from the scene: the crate
// stands turned an eighth about Y in the main camera's view beside the visitor and the hero, and
// each character shows its body's texture; the crate's face towards +Z is lit by the key lamp
// beside it and by the sun, the other by the sun only, both over the scene's ambient colour; it
// stands on the ground, a banner hangs behind it to one side, and around them is the demo's
// background colour (25, 51, 76); the whole picture under the courtyard's warm tint, laid by the
// colour after effect. (The frames of the banner's scrolling and the crate's shadow are
// DemoCourtyard_test's.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "GameApp/SaveGame.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/AfterEffect.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Render/Scene/RenderObject_Viewport.h"
#include "Render/Scene/SceneRenderer.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Demo/DemoPlaySupport.h"
#include "tests/Demo/DemoTestSupport.h"

using namespace graphics_test;

namespace {

// The engine's subsystems as the executable installs them (the scripts open the scene), and the
// language subsystem: the title shows line 1 of the current language database.
class DemoLitCrate : public demo_test::DemoEngineFixture {
protected:
    void SetUp() override {
        DemoEngineFixture::SetUp();
        InstallLanguageSubsystem();
    }
    void TearDown() override {
        LanguageDatabase::ReleaseCurrent();
        DemoEngineFixture::TearDown();
    }
};

// The mean of red, green and blue over a 9 x 9 patch.
double PatchBrightness(const Image &image, int cx, int cy) {
    double sum = 0.0;
    for (int y = cy - 4; y <= cy + 4; ++y)
        for (int x = cx - 4; x <= cx + 4; ++x) {
            const uint8_t *p = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
            sum += p[0] + p[1] + p[2];
        }
    return sum / (81.0 * 3.0);
}

TEST_F(DemoLitCrate, TheFrameAfterTheCourtyardOpensShowsTheCrateLit) {
    ASSERT_NO_FATAL_FAILURE(StartOnBootScript());
    // The first frame runs the boot script, which asks for the courtyard; the second opens it and
    // draws it; the third is the frame after the opening.
    Scene *courtyard = OpenCourtyard();
    ASSERT_NE(courtyard, nullptr);
    HideCursor();
    GameEngine::Loop();
    EXPECT_EQ(SceneRenderer::GetScenesDrawn(), 1);

    // The scene as the demo's files make it: the crate's mesh object, the three lights in the
    // group "default" (the key lamp, the shadow-casting lamp, which lights nothing, and the
    // sun), the key lamp first for the crate.
    Agent *crate = Agent::FindAgent(Symbol("crate"));
    ASSERT_NE(crate, nullptr);
    auto *object = crate->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
    ASSERT_NE(object, nullptr);
    ASSERT_NE(object->mhD3DMesh.GetObject(), nullptr);
    LightGroup *group = courtyard->GetLightGroup(Symbol("default"), false);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetLightCount(), 3);
    ASSERT_FALSE(object->mTriangleSetInstances.empty());
    const K7EffectLightsInterface &lights = object->mTriangleSetInstances[0].mLights;
    ASSERT_NE(lights.mpPointLights[0], nullptr);
    EXPECT_TRUE(lights.mpPointLights[0]->mbKeyLight) << "the agent named for the key light";
    EXPECT_NE(lights.mpDirectionalLight, nullptr);
    EXPECT_EQ(lights.GetVarianceFlags(), 0x4u);

    const Image frame = PresentedFrame();
    ASSERT_EQ(frame.width, 800u);
    ASSERT_EQ(frame.height, 450u);
    // The corners: the background colour (25, 51, 76) under the courtyard's warm tint, which the
    // colour effect lays over the whole picture: tint x opacity + colour x (1 - opacity).
    const double tint[3] = {1.0, 0.6, 0.2}, opacity = 0.25, background[3] = {25, 51, 76};
    for (auto [x, y] : {std::pair{2u, 2u}, {797u, 2u}, {2u, 447u}, {797u, 447u}}) {
        const uint8_t *p = frame.At(x, y);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], opacity * tint[c] * 255.0 + (1.0 - opacity) * background[c], 1.0)
                << "channel " << c << " at " << x << "," << y;
    }
    // The side view's corner, inside its rectangle (600, 22, 160 x 90) and away from the crate:
    // its bucket cleared it to the background, tinted alike.
    {
        const uint8_t *p = frame.At(603u, 25u);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], opacity * tint[c] * 255.0 + (1.0 - opacity) * background[c], 1.0) << "channel " << c;
        // The side camera sees the crate too: somewhere in the view a pixel is not background.
        int drawn = 0;
        for (unsigned y = 23; y < 111; ++y)
            for (unsigned x = 601; x < 759; ++x)
                drawn += std::abs(frame.At(x, y)[0] - p[0]) + std::abs(frame.At(x, y)[2] - p[2]) > 30 ? 1 : 0;
        EXPECT_GT(drawn, 20) << "the side view shows the crate";
    }
    // The crate's side faces as the scene places them: their world normals are the crate's
    // rotation (an eighth about Y) applied to (±1, 0, 0) and (0, 0, ±1). Of the faces the camera
    // sees, the one facing the key lamp more is the brighter one (the sun and the ambient colour
    // light both alike), measured about each face's centre as the camera maps it to the screen.
    Camera *camera = courtyard->GetActiveCamera();
    ASSERT_NE(camera, nullptr);
    const Vector3 crateAt(-1.0f, 0.0f, 0.0f), lampAt(0.0f, 0.3f, 1.2f);
    const Vector3 eye = camera->GetAgent()->GetWorldPosition();
    const float c = std::cos(3.14159265f / 4.0f);
    const Vector3 normals[4] = {Vector3(c, 0, -c), Vector3(-c, 0, c), Vector3(c, 0, c), Vector3(-c, 0, -c)};
    struct Seen {
        double facing;
        double brightness;
    };
    std::vector<Seen> seen;
    for (const Vector3 &n : normals) {
        const Vector3 centre = crateAt + n * 0.5f;
        if (Vector3::Dot(n, eye - centre) <= 0.0f)
            continue;
        const Vector3 screen = camera->WorldToScreenPos(centre);
        const int px = static_cast<int>(screen.x * 800.0f), py = static_cast<int>(screen.y * 450.0f);
        ASSERT_TRUE(px > 10 && px < 790 && py > 10 && py < 440) << px << "," << py;
        const Vector3 towardsLamp = (lampAt - centre).NormalizedOrSelf();
        seen.push_back({Vector3::Dot(n, towardsLamp), PatchBrightness(frame, px, py)});
    }
    ASSERT_EQ(seen.size(), 2u) << "two faces of the turned crate";
    const Seen &lit = seen[0].facing > seen[1].facing ? seen[0] : seen[1];
    const Seen &far = seen[0].facing > seen[1].facing ? seen[1] : seen[0];
    EXPECT_GT(lit.facing, 0.0);
    // The tint keeps three quarters of the difference.
    EXPECT_GT(lit.brightness, far.brightness + 15.0) << lit.brightness << " vs " << far.brightness;
    // The scenery: "ground" and "banner" show the meshes mesh-tool made through the renderable
    // module; about the point of each that the camera maps to the screen, the frame is not the
    // tinted background colour (a point of the ground in front of the crate, and the banner's
    // centre).
    const struct {
        const char *agent;
        Vector3 at;
    } scenery[] = {{"ground", Vector3(-0.4f, -0.5f, 0.6f)}, {"banner", Vector3(-2.5f, 0.1f, -1.25f)}};
    for (const auto &piece : scenery) {
        Agent *agent = Agent::FindAgent(Symbol(piece.agent));
        ASSERT_NE(agent, nullptr) << piece.agent;
        const RenderObject_Mesh *shown = agent->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
        ASSERT_NE(shown, nullptr) << piece.agent;
        EXPECT_EQ(std::string(shown->mhD3DMesh.GetObjectName().c_str()), std::string(piece.agent) + ".d3dmesh");
        ASSERT_NE(shown->mhD3DMesh.GetObject(), nullptr) << piece.agent;
        const Vector3 screen = camera->WorldToScreenPos(piece.at);
        const int px = static_cast<int>(screen.x * 800.0f), py = static_cast<int>(screen.y * 450.0f);
        ASSERT_TRUE(px > 10 && px < 790 && py > 10 && py < 440) << piece.agent << " " << px << "," << py;
        const uint8_t *p = frame.At(static_cast<UINT>(px), static_cast<UINT>(py));
        int off = 0;
        for (int c = 0; c < 3; ++c)
            off += std::abs(p[c] - (opacity * tint[c] * 255.0 + (1.0 - opacity) * background[c])) > 2.0 ? 1 : 0;
        EXPECT_GT(off, 0) << piece.agent << " at " << px << "," << py;
    }
    // The characters in the main view: at each one's chest (its "spine" joint, 0.2 higher) as the
    // camera maps it, the frame shows the body's texture. Lit by the warm key lamp (1, 0.85, 0.6),
    // the sun (0.35, 0.35, 0.4) and the grey ambient colour, which keep a colour's strongest
    // channel strongest, the hero shows the crate's wood (red strongest), the visitor its blue
    // cloth (60, 90, 190) and the keeper its green one (70, 140, 70) (tools/generators/cloth_png.py
    // as demo/textures/ holds them), once the tint is taken off: the strongest channel at least
    // 1.3 times each other one (the textures' own ratios are 1.4 and more).
    const struct {
        const char *agent;
        int strongest;
    } characters[] = {{"hero", 0}, {"visitor", 2}, {"keeper", 1}};
    for (const auto &character : characters) {
        Agent *agent = Agent::FindAgent(Symbol(character.agent));
        ASSERT_NE(agent, nullptr) << character.agent;
        Node *spine = agent->FindNodeByName(Symbol("spine"));
        ASSERT_NE(spine, nullptr) << character.agent << " has its skeleton";
        const Vector3 screen = camera->WorldToScreenPos(spine->GetGlobalPosition() + Vector3(0.0f, 0.2f, 0.0f));
        const int px = static_cast<int>(screen.x * 800.0f), py = static_cast<int>(screen.y * 450.0f);
        ASSERT_TRUE(px > 10 && px < 790 && py > 10 && py < 440) << character.agent << " " << px << "," << py;
        const uint8_t *p = frame.At(static_cast<UINT>(px), static_cast<UINT>(py));
        double seen[3];
        for (int c = 0; c < 3; ++c)
            seen[c] = (p[c] - opacity * tint[c] * 255.0) / (1.0 - opacity);
        for (int c = 0; c < 3; ++c) {
            if (c != character.strongest) {
                EXPECT_GT(seen[character.strongest], seen[c] * 1.3 + 2.0)
                    << character.agent << " at " << px << "," << py << ": " << seen[0] << "," << seen[1] << "," << seen[2];
            }
        }
    }
    // The corner view: the scene again through "cam_side" in the side viewport's rectangle
    // (600, 22, 160 x 90 on the 800 x 450 buffer): the crate's centre as that camera maps it,
    // placed in the rectangle, is not the (tinted) background; the rectangle's own corner is.
    Agent *side = Agent::FindAgent(Symbol("cam_side"));
    ASSERT_NE(side, nullptr);
    Camera *sideCamera = side->mpNode->GetObjData<Camera>(Symbol(), false);
    ASSERT_NE(sideCamera, nullptr);
    const Vector3 inView = sideCamera->WorldToScreenPos(crateAt);
    const int vx = 600 + static_cast<int>(inView.x * 160.0f), vy = 22 + static_cast<int>(inView.y * 90.0f);
    ASSERT_TRUE(vx > 600 && vx < 760 && vy > 22 && vy < 112) << vx << "," << vy;
    const uint8_t *v = frame.At(static_cast<UINT>(vx), static_cast<UINT>(vy));
    int away = 0;
    for (int c = 0; c < 3; ++c)
        away += std::abs(v[c] - (opacity * tint[c] * 255.0 + (1.0 - opacity) * background[c])) > 2.0 ? 1 : 0;
    EXPECT_GT(away, 0) << "the crate in the corner view at " << vx << "," << vy;
    const uint8_t *corner = frame.At(602u, 24u);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(corner[c], opacity * tint[c] * 255.0 + (1.0 - opacity) * background[c], 1.0) << "channel " << c;
    EXPECT_TRUE(MatchesGolden(frame, "demo_lit_crate"));
}

} // namespace

namespace {

// The boot script's render settings and the courtyard's agents of the viewport and after-effect
// modules, as the demo's data make them.
TEST_F(DemoLitCrate, TheBootScriptSetsTheQualityAndTheCourtyardHasItsModules) {
    ASSERT_NO_FATAL_FAILURE(StartOnBootScript());
    Scene *courtyard = OpenCourtyard();
    ASSERT_NE(courtyard, nullptr);
    // The highest of RenderGetQualityLevels() on this pixel-shader-3.0 device, 9: the best effects,
    // detail 0; RenderSetFXShadowsRenderingQuality(2): the setting 2 - 2 = 0.
    EXPECT_EQ(K7EffectManager::GetQualityLevel(), 9);
    EXPECT_EQ(K7EffectManager::GetDetailLevel(), 0);
    EXPECT_EQ(RenderGlobalParams::GetShadowRenderingQuality(), 0);

    // The crate's set says "Selectable".
    AfterEffect *mark = AfterEffect::Find(Agent::FindAgent(Symbol("crate")));
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->mSelectable);
    EXPECT_EQ(AfterEffect::Find(Agent::FindAgent(Symbol("visitor"))), nullptr);

    // The corner view through the side camera: on the 800 x 450 back buffer (16:9, no bars) the
    // origin (0.75, 0.05) is (600, 22) and the size 0.2 of each side is 160 x 90.
    Agent *view = Agent::FindAgent(Symbol("side_view"));
    ASSERT_NE(view, nullptr);
    auto *viewport = view->mpNode->GetObjData<RenderObject_Viewport>(Symbol(), false);
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(courtyard->mViewports.GetHead(), viewport);
    EXPECT_EQ(viewport->mCamera, String("cam_side"));
    Agent *side = Agent::FindAgent(Symbol("cam_side"));
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(viewport->FindCamera(), side->mpNode->GetObjData<Camera>(Symbol(), false));
    EXPECT_NE(viewport->FindCamera(), courtyard->GetActiveCamera());
    RenderViewport rect;
    viewport->GetViewportRect(rect);
    EXPECT_EQ((std::vector<int32_t>{rect.mX, rect.mY, rect.mWidth, rect.mHeight}),
              (std::vector<int32_t>{600, 22, 160, 90}));
}

} // namespace
