// The courtyard's ghost appears where the pointer passes: the engine runs in this process on the
// demo's packed data, off-screen on llvmpipe, with the frame clock held still once the courtyard
// is open. The ghost is a sheet of 9 x 12 vertices whose mesh gives every vertex alpha 0, which
// the boot script draws blended (MeshSetAlphaMode before the courtyard opens) at a constant alpha
// of 0.8 (ShaderSetAlphaBuffer), and whose alpha buffer its frame thread raises, each frame the
// pointer is over the ghost, by 0.25 x (1 - d / 0.35)^2 around the point the pointer meets it
// (ShaderAdjustAlphaBuffer).
//
// Expected values come from the scene file and the boot script's numbers, not from the engine:
// the vertices' places from the sheet's recipe (0.8 x 1.1 in squares of 0.1) turned and moved as
// the scene places the ghost (glm); each vertex's alpha after two frames under the pointer from
// the radius rule; each shown pixel blended by hand between the frame without the ghost and the
// frame with the ghost fully shown (the tint laid over the picture afterwards is the same affine
// map on both, so the blend carries through it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "GameApp/Window/GameWindow.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"
#include "tests/Render/Demo/DemoPlaySupport.h"
#include "tests/Render/Demo/DemoTestSupport.h"

using namespace graphics_test;

namespace {

using DemoGhost = demo_test::DemoEngineFixture;

// The sheet's recipe (demo/meshes/ghost.sheet.txt) and the ghost's place in the scene file.
constexpr int kColumns = 8, kRows = 11;
constexpr float kWidth = 0.8f, kHeight = 1.1f;
const glm::vec3 kGhostAt(3.0f, 0.0f, -1.0f);
const glm::quat kGhostTurn(0.9659258f, 0.0f, -0.258819f, 0.0f); // w, x, y, z: -30 degrees about Y
// The boot script's numbers.
constexpr float kRadius = 0.35f, kRise = 0.25f, kMostAlpha = 0.8f;

// Vertex (column c, row r) of the sheet in the ghost's frame and in the world.
glm::vec3 LocalVertex(int c, int r) {
    return glm::vec3(kWidth * (float(c) / kColumns - 0.5f), kHeight * (1.0f - float(r) / kRows), 0.0f);
}
glm::vec3 WorldVertex(int c, int r) { return kGhostTurn * LocalVertex(c, r) + kGhostAt; }

std::vector<float> AlphaBuffer(RenderObject_Mesh &object) {
    std::vector<float> values;
    K7VertexBuffer *buffer = object.mpAlphaBuffer.get();
    if (buffer == nullptr || !buffer->Lock(true))
        return values;
    values.resize(size_t(buffer->mNumVerts));
    for (int i = 0; i < buffer->mNumVerts; ++i)
        std::memcpy(&values[size_t(i)], static_cast<const uint8_t *>(buffer->mpLockedData) + size_t(i) * 4, 4);
    buffer->Unlock();
    return values;
}

TEST_F(DemoGhost, TheGhostShowsWhereThePointerPassedBlendedByItsAlphaBuffer) {
    PlaceDemo();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    ScriptManager::SetStartScript("_boot.lua", false);
    Scene *courtyard = OpenCourtyard();
    ASSERT_NE(courtyard, nullptr);
    Cursor *cursor = Cursor::Get(0);
    if (cursor == nullptr)
        cursor = Cursor::Create();
    ASSERT_NE(cursor, nullptr);
    cursor->SetVisible(false); // not drawn; it still points
    ASSERT_NE(GameWindow::Get(), nullptr);
    WindowRect rect = GameWindow::Get()->GetClientRect();
    if (RenderDevice::GetState().mbForceAspectRatio) {
        ASSERT_TRUE(RenderDevice::GetViewportRect(rect));
    }
    // The pointer rests in the picture's top left corner, away from every agent.
    cursor->SetPos(rect.left + 2, rect.top + 2);
    GameEngine::Loop();
    // From here the clock stands still: the banner's scroll and the characters' idles show the
    // same moment in every frame.
    engine_test::ClockStep() = 0;
    GameEngine::Loop();

    Agent *ghost = Agent::FindAgent(Symbol("ghost"));
    ASSERT_NE(ghost, nullptr);
    EXPECT_FALSE(ghost->mbHidden) << "the courtyard function shows the ghost";
    auto *object = ghost->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->mTriangleSetInstances.size(), 1u);
    EXPECT_EQ(object->mTriangleSetInstances[0].mBlendMode, 1) << "blended";
    EXPECT_TRUE(object->mbConstantAlpha);
    EXPECT_EQ(object->mAlphaStreamValue, kMostAlpha);

    // Unseen at alpha 0: the frame with the ghost shown is the frame with it hidden, exactly.
    ASSERT_TRUE(GameEngine::RenderFrame());
    const Image before = PresentedFrame();
    ASSERT_EQ(before.width, 800u);
    ASSERT_EQ(before.height, 450u);
    ghost->SetHidden(true);
    ASSERT_TRUE(GameEngine::RenderFrame());
    const Image hidden = PresentedFrame();
    ghost->SetHidden(false);
    ASSERT_EQ(hidden.rgba.size(), before.rgba.size());
    size_t differing = 0;
    for (size_t i = 0; i < before.rgba.size(); ++i)
        differing += hidden.rgba[i] != before.rgba[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "a ghost at alpha 0 shows nothing";

    // The pointer onto the vertex in column 4, row 5 (the middle of the sheet's width, half a
    // unit up), for two frames, then away again.
    Camera *camera = courtyard->GetActiveCamera();
    ASSERT_NE(camera, nullptr);
    auto pixelOf = [&](const glm::vec3 &world, int &px, int &py) {
        const Vector3 screen = camera->WorldToScreenPos(Vector3(world.x, world.y, world.z));
        px = int(screen.x * 800.0f);
        py = int(screen.y * 450.0f);
        return px > 0 && px < 800 && py > 0 && py < 450;
    };
    int cx = 0, cy = 0;
    ASSERT_TRUE(pixelOf(WorldVertex(4, 5), cx, cy));
    cursor->SetPos(rect.left + cx, rect.top + cy);
    const DCArray<String> hitText =
        ScriptManager::ExecuteCommand(String("local under = AgentIsUnderCursor('ghost') "
                                             "local p = CursorGetPointOnAgent('ghost') "
                                             "return tostring(under), string.format('%.9g %.9g %.9g', p.x, p.y, p.z)"));
    ASSERT_EQ(hitText.GetSize(), 2);
    EXPECT_EQ(std::string(hitText[0].c_str()), "true");
    glm::vec3 hit;
    ASSERT_EQ(std::sscanf(hitText[1].c_str(), "%f %f %f", &hit.x, &hit.y, &hit.z), 3);
    // The point lies on the ghost's box, near the vertex the pointer was put on.
    const glm::vec3 hitLocal = glm::conjugate(kGhostTurn) * (hit - kGhostAt);
    EXPECT_NEAR(hitLocal.z, 0.01f, 1e-3f) << "on the box's front face";
    ASSERT_LT(glm::distance(hitLocal, LocalVertex(4, 5)), 0.03f);
    EXPECT_TRUE(AlphaBuffer(*object).empty()) << "no buffer before the first rise";
    // Two frames of the game's time (script threads wait for time to pass), then the clock
    // stands still again.
    constexpr int kFrames = 2;
    engine_test::ClockStep() = 50;
    for (int frame = 0; frame < kFrames; ++frame)
        GameEngine::Loop();
    engine_test::ClockStep() = 0;
    cursor->SetPos(rect.left + 2, rect.top + 2);

    // Each vertex's alpha by the radius rule, twice (well below 1: no clamping).
    const std::vector<float> buffer = AlphaBuffer(*object);
    ASSERT_EQ(buffer.size(), size_t((kColumns + 1) * (kRows + 1)));
    std::vector<float> expected(buffer.size(), 0.0f);
    int raised = 0;
    for (int r = 0; r <= kRows; ++r)
        for (int c = 0; c <= kColumns; ++c) {
            const float d = glm::distance(LocalVertex(c, r), hitLocal);
            float a = 0.0f;
            for (int frame = 0; frame < kFrames; ++frame)
                if (d < kRadius)
                    a += (1.0f - d / kRadius) * (1.0f - d / kRadius) * kRise;
            expected[size_t(r * (kColumns + 1) + c)] = a;
            raised += a > 0.0f ? 1 : 0;
        }
    for (size_t i = 0; i < buffer.size(); ++i)
        EXPECT_NEAR(buffer[i], expected[i], 1e-5f) << "vertex " << i;
    EXPECT_GT(raised, 20); // a patch of the sheet
    EXPECT_LT(raised, 60); // not the whole of it
    EXPECT_GT(expected[size_t(5 * (kColumns + 1) + 4)], 0.45f);

    ASSERT_TRUE(GameEngine::RenderFrame());
    const Image half = PresentedFrame();
    EXPECT_TRUE(MatchesGolden(half, "demo_ghost_half_shown"));

    // The ghost fully raised (every vertex to 1), for the colour it shows at its constant alpha.
    ScriptManager::ExecuteCommand(String("ShaderAdjustAlphaBuffer('ghost', AgentGetWorldPos('ghost'), 10, 10)"));
    for (float a : AlphaBuffer(*object))
        ASSERT_EQ(a, 1.0f);
    ASSERT_TRUE(GameEngine::RenderFrame());
    const Image full = PresentedFrame();

    // At the raised vertices' pixels: before + alpha x (full - before), per channel, within the
    // rounding of the two 8-bit pictures and of the alpha across a pixel; a vertex whose every
    // neighbour kept alpha 0 shows exactly the frame before.
    int checked = 0, untouched = 0;
    for (int r = 1; r < kRows; ++r)
        for (int c = 1; c < kColumns; ++c) {
            int px = 0, py = 0;
            ASSERT_TRUE(pixelOf(WorldVertex(c, r), px, py));
            const float a = expected[size_t(r * (kColumns + 1) + c)];
            const uint8_t *b = before.At(UINT(px), UINT(py)), *f = full.At(UINT(px), UINT(py)),
                          *h = half.At(UINT(px), UINT(py));
            bool quiet = true;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    quiet = quiet && expected[size_t((r + dr) * (kColumns + 1) + c + dc)] == 0.0f;
            if (quiet) {
                ++untouched;
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(h[k], b[k]) << "column " << c << ", row " << r;
                continue;
            }
            if (a < 0.1f)
                continue;
            ++checked;
            for (int k = 0; k < 3; ++k) {
                const double want = double(b[k]) + double(a) * (double(f[k]) - double(b[k]));
                EXPECT_NEAR(double(h[k]), want, 3.0) << "column " << c << ", row " << r << ", channel " << k
                                                     << ": alpha " << a << " between " << int(b[k]) << " and "
                                                     << int(f[k]);
            }
        }
    EXPECT_GE(checked, 5);
    EXPECT_GE(untouched, 10);
    // The fully shown ghost differs from the picture behind it where it stands.
    int shown = 0;
    for (int k = 0; k < 3; ++k)
        shown += std::abs(int(full.At(UINT(cx), UINT(cy))[k]) - int(before.At(UINT(cx), UINT(cy))[k])) > 20 ? 1 : 0;
    EXPECT_GT(shown, 0) << "the ghost shows against the background";
}

} // namespace
