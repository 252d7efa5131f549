// A script dresses the demo's crate in another texture and gives it its own back: the engine runs
// in this process on the demo's packed data, off-screen on llvmpipe, with the frame clock held
// still once the courtyard is open, so every frame draws the same moment. The crate's mesh
// object hands every texture instance the visitor's cloth ("visitor.d3dtx") through
// ShaderOverrideAllTextures, whose table of the former names ShaderRestoreAllTexturesFromTable
// reads back. The overridden frame is compared with its golden PNG and at pixels worked out from
// the scene (the crate's faces show the blue cloth where they showed the wood; what lies away
// from the crate is unchanged); the frame after the restore is the frame before, pixel for pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Render/Scene/SceneRenderer.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"
#include "tests/Demo/DemoPlaySupport.h"
#include "tests/Demo/DemoTestSupport.h"

using namespace graphics_test;

namespace {

using DemoTextureOverride = demo_test::DemoEngineFixture;

// The mean of each of red, green and blue over a 9 x 9 patch, with the courtyard's warm tint
// (1, 0.6, 0.2) at a quarter's opacity taken off: the colour the scene drew there.
std::vector<double> Untinted(const Image &image, int cx, int cy) {
    const double tint[3] = {1.0, 0.6, 0.2}, opacity = 0.25;
    std::vector<double> mean(3, 0.0);
    for (int y = cy - 4; y <= cy + 4; ++y)
        for (int x = cx - 4; x <= cx + 4; ++x) {
            const uint8_t *p = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
            for (int c = 0; c < 3; ++c)
                mean[c] += p[c] / 81.0;
        }
    for (int c = 0; c < 3; ++c)
        mean[c] = (mean[c] - opacity * tint[c] * 255.0) / (1.0 - opacity);
    return mean;
}

std::vector<std::string> TextureNames(const RenderObject_Mesh &object) {
    std::vector<std::string> names;
    for (int i = 0; i < object.mTextureInstances.GetSize(); ++i)
        names.emplace_back(object.mTextureInstances[i].mhTexture.GetObjectName().c_str());
    return names;
}

TEST_F(DemoTextureOverride, OverridingEveryTextureThenRestoringFromTheTableGivesTheFrameBack) {
    ASSERT_NO_FATAL_FAILURE(StartOnBootScript());
    Scene *courtyard = OpenCourtyard();
    ASSERT_NE(courtyard, nullptr);
    HideCursor();
    GameEngine::Loop();
    // From here the clock stands still and only the drawing step runs: the banner's scroll and
    // the characters' idles show the same moment in every frame.
    engine_test::ClockStep() = 0;
    ASSERT_TRUE(GameEngine::RenderFrame());

    Agent *crate = Agent::FindAgent(Symbol("crate"));
    ASSERT_NE(crate, nullptr);
    auto *object = crate->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
    ASSERT_NE(object, nullptr);
    const std::vector<std::string> before = TextureNames(*object);
    ASSERT_FALSE(before.empty());
    for (const std::string &name : before)
        EXPECT_EQ(name, "crate.d3dtx");
    const Image original = PresentedFrame();
    ASSERT_EQ(original.width, 800u);
    ASSERT_EQ(original.height, 450u);

    ScriptManager::ExecuteCommand(String("overrideTable = ShaderOverrideAllTextures('crate', 'visitor.d3dtx')"));
    for (const std::string &name : TextureNames(*object))
        EXPECT_EQ(name, "visitor.d3dtx");
    ASSERT_TRUE(GameEngine::RenderFrame());
    const Image dressed = PresentedFrame();

    // The crate's faces the main camera sees (normals: its eighth turn about Y applied to the
    // axes): about each face's centre the wood showed red strongest, the cloth (60, 90, 190)
    // shows blue strongest; lit by the warm key lamp, the sun and the grey ambient colour, blue
    // stays the strongest by more than a third.
    Camera *camera = courtyard->GetActiveCamera();
    ASSERT_NE(camera, nullptr);
    const Vector3 crateAt(-1.0f, 0.0f, 0.0f);
    const Vector3 eye = camera->GetAgent()->GetWorldPosition();
    const float c = std::cos(3.14159265f / 4.0f);
    const Vector3 normals[4] = {Vector3(c, 0, -c), Vector3(-c, 0, c), Vector3(c, 0, c), Vector3(-c, 0, -c)};
    int faces = 0;
    for (const Vector3 &n : normals) {
        const Vector3 centre = crateAt + n * 0.5f;
        if (Vector3::Dot(n, eye - centre) <= 0.0f)
            continue;
        ++faces;
        const Vector3 screen = camera->WorldToScreenPos(centre);
        const int px = static_cast<int>(screen.x * 800.0f), py = static_cast<int>(screen.y * 450.0f);
        ASSERT_TRUE(px > 10 && px < 790 && py > 10 && py < 440) << px << "," << py;
        const std::vector<double> wood = Untinted(original, px, py), cloth = Untinted(dressed, px, py);
        EXPECT_GT(wood[0], wood[2] * 1.3 + 2.0) << "the wood at " << px << "," << py;
        EXPECT_GT(cloth[2], cloth[0] * 1.3 + 2.0) << "the cloth at " << px << "," << py;
        EXPECT_GT(cloth[2], cloth[1] * 1.3 + 2.0) << "the cloth at " << px << "," << py;
    }
    EXPECT_EQ(faces, 2);
    // Away from the crate nothing changed: the corners (the tinted background colour
    // (25, 51, 76)) and the banner's centre, exactly.
    const double tint[3] = {1.0, 0.6, 0.2}, opacity = 0.25, background[3] = {25, 51, 76};
    for (auto [x, y] : {std::pair{2u, 2u}, {797u, 447u}}) {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(dressed.At(x, y)[k], opacity * tint[k] * 255.0 + (1.0 - opacity) * background[k], 1.0);
    }
    {
        const Vector3 screen = camera->WorldToScreenPos(Vector3(-2.5f, 0.1f, -1.25f));
        const UINT px = static_cast<UINT>(screen.x * 800.0f), py = static_cast<UINT>(screen.y * 450.0f);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(dressed.At(px, py)[k], original.At(px, py)[k]) << "the banner at " << px << "," << py;
    }
    EXPECT_TRUE(MatchesGolden(dressed, "demo_crate_overridden"));

    ScriptManager::ExecuteCommand(String("ShaderRestoreAllTexturesFromTable('crate', overrideTable)"));
    EXPECT_EQ(TextureNames(*object), before);
    ASSERT_TRUE(GameEngine::RenderFrame());
    const Image restored = PresentedFrame();
    ASSERT_EQ(restored.rgba.size(), original.rgba.size());
    size_t differing = 0;
    for (size_t i = 0; i < original.rgba.size(); ++i)
        differing += restored.rgba[i] != original.rgba[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "the frame after the restore is the frame before the override";
    EXPECT_EQ(SceneRenderer::GetScenesDrawn(), 1);
}

} // namespace
