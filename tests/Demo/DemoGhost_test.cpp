// The courtyard's ghost appears where the pointer passes: the engine runs in this process on the
// demo's packed data, off-screen on llvmpipe, with the frame clock held still once the courtyard
// is open. The ghost is a sheet of 9 x 12 vertices whose mesh gives every vertex alpha 0 and draws
// blended (its mesh source's mode), at the constant alpha of 0.8 the boot script gives it; the boot
// script's frame thread raises its alpha buffer, each frame the pointer is over the ghost, by
// 0.25 x (1 - d / 0.35)^2 around the point the pointer meets it (ShaderAdjustAlphaBuffer).
//
// Expected values come from the scene file and the boot script's numbers, not from
// the engine: the vertices' places from the sheet's recipe (0.8 x 1.1 in squares of 0.1) turned
// and moved as the scene places the ghost (glm); each vertex's alpha after the pointer's stroke
// from the radius rule; each shown pixel blended by hand, with that alpha times the constant
// alpha, between the picture without the ghost and the picture with the ghost opaque (the tint
// laid over the picture afterwards is the same affine map on both, so the blend carries through
// it).
#include <gtest/gtest.h>

#include <algorithm>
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
#include "Resource/PropertySet/PropertySet.h"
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

using DemoGhost = demo_test::DemoEngineFixture;

// The sheet's recipe (demo/meshes/ghost.sheet.txt) and the ghost's place in the scene file.
constexpr int kColumns = 8, kRows = 11;
constexpr float kWidth = 0.8f, kHeight = 1.1f;
const glm::vec3 kGhostAt(3.0f, 0.0f, -1.0f);
const glm::quat kGhostTurn(0.9659258f, 0.0f, -0.258819f, 0.0f); // w, x, y, z: -30 degrees about Y
// The boot script's numbers.
constexpr float kRadius = 0.35f, kRise = 0.25f;
// The constant alpha the boot script gives the ghost (ShaderSetAlphaBuffer).
constexpr float kMostAlpha = 0.8f;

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
    ASSERT_NO_FATAL_FAILURE(StartOnBootScript());
    Scene *courtyard = OpenCourtyard();
    ASSERT_NE(courtyard, nullptr);
    Cursor *cursor = Cursor::Get(0);
    if (cursor == nullptr)
        cursor = Cursor::Create();
    ASSERT_NE(cursor, nullptr);
    cursor->SetVisible(false); // not drawn; it still points
    // Placed by the test rather than by a pointer device: each frame copies the devices'
    // positions into the enabled cursors, and the system pointer does not move here.
    cursor->SetEnabled(false);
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
    EXPECT_FALSE(ghost->mbHidden) << "the ghost stands in the courtyard from the start, unseen";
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

    // The pointer passes over the ghost in a stroke down and to the right: it rests on the
    // vertices (column 3, row 4), (4, 5) and (5, 6) of the sheet for two frames each, then goes
    // away again.
    Camera *camera = courtyard->GetActiveCamera();
    ASSERT_NE(camera, nullptr);
    auto pixelOf = [&](const glm::vec3 &world, int &px, int &py) {
        const Vector3 screen = camera->WorldToScreenPos(Vector3(world.x, world.y, world.z));
        px = int(screen.x * 800.0f);
        py = int(screen.y * 450.0f);
        return px > 0 && px < 800 && py > 0 && py < 450;
    };
    struct Stop {
        int column, row;
        int px = 0, py = 0;
        glm::vec3 hitLocal{0.0f};
    };
    Stop stroke[] = {{3, 4}, {4, 5}, {5, 6}};
    for (Stop &stop : stroke) {
        ASSERT_TRUE(pixelOf(WorldVertex(stop.column, stop.row), stop.px, stop.py));
        cursor->SetPos(rect.left + stop.px, rect.top + stop.py);
        const DCArray<String> hitText = ScriptManager::ExecuteCommand(
            String("local under = AgentIsUnderCursor('ghost') "
                   "local p = CursorGetPointOnAgent('ghost') "
                   "return tostring(under), string.format('%.9g %.9g %.9g', p.x, p.y, p.z)"));
        ASSERT_EQ(hitText.GetSize(), 2);
        EXPECT_EQ(std::string(hitText[0].c_str()), "true");
        glm::vec3 hit;
        ASSERT_EQ(std::sscanf(hitText[1].c_str(), "%f %f %f", &hit.x, &hit.y, &hit.z), 3);
        // The point lies on the ghost's box, near the vertex the pointer was put on.
        stop.hitLocal = glm::conjugate(kGhostTurn) * (hit - kGhostAt);
        EXPECT_NEAR(stop.hitLocal.z, 0.01f, 1e-3f) << "on the box's front face";
        ASSERT_LT(glm::distance(stop.hitLocal, LocalVertex(stop.column, stop.row)), 0.03f);
    }
    EXPECT_TRUE(AlphaBuffer(*object).empty()) << "no buffer before the first rise";
    // The frames under the pointer pass the game's time (script threads wait for time to pass).
    // The test's clock advances each reading by the step that holds then, so a frame with the
    // pointer away comes first (it gives the next reading its step) and another after (the last
    // reading with a step): neither raises anything, whether or not the thread runs in it. Then
    // the clock stands still again.
    constexpr int kFramesEach = 2;
    cursor->SetPos(rect.left + 2, rect.top + 2);
    engine_test::ClockStep() = 50;
    GameEngine::Loop();
    for (const Stop &stop : stroke) {
        cursor->SetPos(rect.left + stop.px, rect.top + stop.py);
        for (int frame = 0; frame < kFramesEach; ++frame)
            GameEngine::Loop();
    }
    cursor->SetPos(rect.left + 2, rect.top + 2);
    engine_test::ClockStep() = 0;
    GameEngine::Loop();

    // Each vertex's alpha by the radius rule, frame by frame, kept within 0 and 1.
    const std::vector<float> buffer = AlphaBuffer(*object);
    ASSERT_EQ(buffer.size(), size_t((kColumns + 1) * (kRows + 1)));
    std::vector<float> expected(buffer.size(), 0.0f);
    int raised = 0;
    for (int r = 0; r <= kRows; ++r)
        for (int c = 0; c <= kColumns; ++c) {
            float a = 0.0f;
            for (const Stop &stop : stroke) {
                const float d = glm::distance(LocalVertex(c, r), stop.hitLocal);
                for (int frame = 0; frame < kFramesEach; ++frame)
                    if (d < kRadius)
                        a = std::min(1.0f, a + (1.0f - d / kRadius) * (1.0f - d / kRadius) * kRise);
            }
            expected[size_t(r * (kColumns + 1) + c)] = a;
            raised += a > 0.0f ? 1 : 0;
        }
    for (size_t i = 0; i < buffer.size(); ++i)
        EXPECT_NEAR(buffer[i], expected[i], 1e-5f) << "vertex " << i;
    EXPECT_GT(raised, 30); // a band across the sheet
    EXPECT_LT(raised, 80); // not the whole of it
    // The middle stop: twice a quarter of its own, and some of its neighbours' (0.1414 away).
    EXPECT_GT(expected[size_t(5 * (kColumns + 1) + 4)], 0.6f);
    const int cx = stroke[1].px, cy = stroke[1].py;

    ASSERT_TRUE(GameEngine::RenderFrame());
    const Image half = PresentedFrame();
    EXPECT_TRUE(MatchesGolden(half, "demo_ghost_half_shown"));

    // The picture behind the ghost at this moment (the clock moved while the pointer was on it):
    // the ghost hidden.
    ghost->SetHidden(true);
    ASSERT_TRUE(GameEngine::RenderFrame());
    const Image back = PresentedFrame();
    ghost->SetHidden(false);
    // The ghost fully raised (every vertex to 1), first at its constant alpha, then opaque (a
    // constant alpha of 1), for the colour the lit ghost has at each pixel.
    ScriptManager::ExecuteCommand(String("ShaderAdjustAlphaBuffer('ghost', AgentGetWorldPos('ghost'), 10, 10)"));
    for (float a : AlphaBuffer(*object))
        ASSERT_EQ(a, 1.0f);
    ASSERT_TRUE(GameEngine::RenderFrame());
    const Image full = PresentedFrame();
    ScriptManager::ExecuteCommand(String("ShaderSetAlphaBuffer('ghost', 1)"));
    PropertySet::ProcessModifiedSets(); // the frame's dispatch of key changes
    ASSERT_EQ(object->mAlphaStreamValue, 1.0f);
    ASSERT_TRUE(GameEngine::RenderFrame());
    const Image opaque = PresentedFrame();
    ScriptManager::ExecuteCommand(String("ShaderSetAlphaBuffer('ghost', 0.8)"));
    PropertySet::ProcessModifiedSets();

    // At the vertices' pixels, each channel blended by hand: back + alpha x (ghost - back), with
    // alpha the vertex's buffer value times the constant alpha. The pixel's centre lies up to
    // half a pixel from the vertex, where the alpha differs by at most 0.05 (the stroke's alpha
    // falls by less than 4 per unit, a square of 0.1 spans about 8 pixels): the tolerance is
    // that share of the ghost's difference from the picture behind, and the rounding of the
    // three 8-bit pictures. Inside the sheet only (a pixel on its edge is partly background). A
    // vertex whose every neighbour kept alpha 0 shows exactly the picture behind, on the edge
    // too.
    int checked = 0, untouched = 0, inside = 0;
    for (int r = 0; r <= kRows; ++r)
        for (int c = 0; c <= kColumns; ++c) {
            int px = 0, py = 0;
            ASSERT_TRUE(pixelOf(WorldVertex(c, r), px, py));
            const float a = expected[size_t(r * (kColumns + 1) + c)];
            const uint8_t *b = back.At(UINT(px), UINT(py)), *g = opaque.At(UINT(px), UINT(py)),
                          *f = full.At(UINT(px), UINT(py)), *h = half.At(UINT(px), UINT(py));
            bool quiet = true;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const int rr = r + dr, cc = c + dc;
                    if (rr >= 0 && rr <= kRows && cc >= 0 && cc <= kColumns)
                        quiet = quiet && expected[size_t(rr * (kColumns + 1) + cc)] == 0.0f;
                }
            if (quiet) {
                ++untouched;
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(h[k], b[k]) << "column " << c << ", row " << r;
            }
            if (r == 0 || r == kRows || c == 0 || c == kColumns)
                continue;
            ++inside;
            for (int k = 0; k < 3; ++k) {
                const double want = double(b[k]) + double(kMostAlpha) * (double(g[k]) - double(b[k]));
                EXPECT_NEAR(double(f[k]), want, 2.0) << "fully raised: column " << c << ", row " << r << ", channel "
                                                     << k << " between " << int(b[k]) << " and " << int(g[k]);
            }
            if (quiet || a < 0.1f)
                continue;
            ++checked;
            for (int k = 0; k < 3; ++k) {
                const double alpha = double(a) * double(kMostAlpha);
                const double want = double(b[k]) + alpha * (double(g[k]) - double(b[k]));
                const double tolerance = 2.0 + 0.05 * std::abs(double(g[k]) - double(b[k]));
                EXPECT_NEAR(double(h[k]), want, tolerance) << "column " << c << ", row " << r << ", channel " << k
                                                           << ": alpha " << alpha << " between " << int(b[k])
                                                           << " and " << int(g[k]);
            }
        }
    EXPECT_EQ(inside, (kColumns - 1) * (kRows - 1));
    EXPECT_GE(checked, 15);
    EXPECT_GE(untouched, 10);
    // The opaque ghost differs from the picture behind it where the pointer passed.
    int shown = 0;
    for (int k = 0; k < 3; ++k)
        shown += std::abs(int(opaque.At(UINT(cx), UINT(cy))[k]) - int(back.At(UINT(cx), UINT(cy))[k])) > 20 ? 1 : 0;
    EXPECT_GT(shown, 0) << "the ghost shows against the background";
}

} // namespace
