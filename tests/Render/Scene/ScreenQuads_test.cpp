// The screen quads on the recorder: the shared buffers' contents, the one fan they are drawn as,
// the matrices a textured, full-screen, effect and dim-selection quad hand the effect (checked
// against glm's orthographic projections), the one pass of an effect quad, and the silent
// failures.
#include <gtest/gtest.h>

// Every test of this binary sees glm with zero-initialising constructors: its inline functions
// must be the same in every file.
#include <glm/glm.hpp>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Core/Math/Color.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Timer.h"
#include "GameApp/HardwareExit.h"
#include "Resource/ObjCache/Handle.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Scene/K7RenderBucket.h"
#include "Render/Scene/ScreenQuads.h"
#include "GameApp/Window/GameWindowServices.h"
#include "Render/RenderEntries.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "tests/Render/Device/EffectTestSupport.h"
#include "tests/Render/Scene/ScreenQuadTestSupport.h"

using namespace effect_test;

namespace {

// The "Text" effect of the tests: one pass of the textured test pass.
std::string TextManifest(int passes = 1, const char *type = "Text") {
    std::string manifest = std::string("effect ") + type + "\ntechnique 0\n";
    for (int i = 0; i < passes; ++i)
        manifest += TexturedPass(3) + "state ColorWriteEnable " + std::to_string(i + 1) + "\n";
    manifest += "technique 3\n";
    for (int i = 0; i < passes; ++i)
        manifest += TexturedPass(2) + "state ColorWriteEnable " + std::to_string(i + 1) + "\n";
    return manifest;
}

class ScreenQuads : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        WriteEffects(TextManifest());
    }
    void TearDown() override {
        Camera::DeleteFixedCameras();
        EffectTest::TearDown();
    }

    // The four rows of the vertex shader's matrix (c10..c13) as last written, as glm's matrix
    // of the same rows (a row vector times it).
    std::vector<float> MatrixRows() {
        const std::vector<std::vector<float>> all = quad_test::WrittenMatrices(mRecorder);
        return all.empty() ? std::vector<float>() : all.back();
    }
};

TEST_F(ScreenQuads, TheSharedBuffersHoldTheUnitQuadAndDrawAsOneFan) {
    ASSERT_TRUE(Start());
    K7VertexBuffer *positions = GetScreenQuadPositions();
    K7VertexBuffer *coordinates = GetScreenQuadTexCoords();
    ASSERT_NE(positions, nullptr);
    ASSERT_NE(coordinates, nullptr);
    const float expectedPositions[12] = {0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1};
    const float expectedCoordinates[8] = {0, 1, 0, 0, 1, 0, 1, 1};
    ASSERT_EQ(positions->mNumVerts, 4);
    ASSERT_EQ(positions->mVertSize, 12);
    ASSERT_TRUE(positions->Lock(true));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(static_cast<const float *>(positions->mpLockedData)[i], expectedPositions[i]) << i;
    positions->Unlock();
    ASSERT_EQ(coordinates->mNumVerts, 4);
    ASSERT_EQ(coordinates->mVertSize, 8);
    ASSERT_TRUE(coordinates->Lock(true));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(static_cast<const float *>(coordinates->mpLockedData)[i], expectedCoordinates[i]) << i;
    coordinates->Unlock();

    K7Texture texture;
    FillTexture(texture, 1, 1, {0xFFFFFFFFu});
    mRecorder.Clear();
    ASSERT_TRUE(RenderDevice::BeginScene());
    DrawTexturedQuad(&texture, Vector2(64, 64), Vector3(0, 0, 0), Vector3(8, 8, 1), Color(1, 1, 1, 1),
                     RenderDevice::kBlendAlpha);
    RenderDevice::EndScene();
    EXPECT_EQ(Calls("DrawPrimitive("), std::vector<std::string>{"DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2) -> D3D_OK"});
    EXPECT_EQ(CountCalls("DrawIndexedPrimitive("), 0u);
    // Culling, the depth test and depth writes off; alpha blending on.
    const K7RenderStateBlock &states = RenderDevice::GetCurrentRenderStateBlock();
    EXPECT_EQ(states.GetField(K7RenderStateBlock::eCullMode), 1u);
    EXPECT_EQ(states.GetField(K7RenderStateBlock::eZEnable), 0u);
    EXPECT_EQ(states.GetField(K7RenderStateBlock::eZWriteEnable), 0u);
    EXPECT_EQ(states.GetField(K7RenderStateBlock::eZFunc), 4u);
    EXPECT_EQ(states.GetField(K7RenderStateBlock::eAlphaBlendEnable), 1u);
    EXPECT_EQ(states.GetField(K7RenderStateBlock::eSrcBlend), 5u);
    EXPECT_EQ(states.GetField(K7RenderStateBlock::eDestBlend), 6u);
}

// glm's matrix of an orthographic projection to depth 0..1 (left-handed), times the world: its
// columns in memory order are the rows a row vector is multiplied by.
std::vector<float> Expected(float left, float right, float bottom, float top, const glm::mat4 &world = glm::mat4(1.0f)) {
    const glm::mat4 m = glm::orthoLH_ZO(left, right, bottom, top, 0.0f, 1.0f) * world;
    const float *p = glm::value_ptr(m);
    return std::vector<float>(p, p + 16);
}

// Scaled, then moved (column vectors: translation times scale).
glm::mat4 ScaleThenMove(float px, float py, float sx, float sy) {
    glm::mat4 m(1.0f);
    m[0][0] = sx;
    m[1][1] = sy;
    m[3] = glm::vec4(px, py, 0.0f, 1.0f);
    return m;
}

void ExpectRows(const std::vector<float> &got, const std::vector<float> &expected) {
    ASSERT_EQ(got.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(got[static_cast<size_t>(i)], expected[static_cast<size_t>(i)], 1e-5) << "element " << i;
}

TEST_F(ScreenQuads, ATexturedQuadIsScaledThenMovedInTheScreensSpace) {
    ASSERT_TRUE(Start());
    K7Texture texture;
    FillTexture(texture, 1, 1, {0xFFFFFFFFu});
    mRecorder.Clear();
    ASSERT_TRUE(RenderDevice::BeginScene());
    DrawTexturedQuad(&texture, Vector2(320, 200), Vector3(17, 30, 0), Vector3(40, 24, 1), Color(0.5f, 0.25f, 1, 0.75f),
                     RenderDevice::kBlendNormal);
    RenderDevice::EndScene();
    const glm::mat4 world = ScaleThenMove(17, 30, 40, 24);
    ExpectRows(MatrixRows(), Expected(0, 320, 0, 200, world));
    EXPECT_EQ(Calls("SetPixelShaderConstantF(0,"),
              std::vector<std::string>{"SetPixelShaderConstantF(0, {0.5,0.25,1,0.75}, 1) -> D3D_OK"});
    // Blending off for the normal mode.
    EXPECT_EQ(RenderDevice::GetCurrentRenderStateBlock().GetField(K7RenderStateBlock::eAlphaBlendEnable), 0u);
}

// Quad after quad, only the blocks whose inputs changed are filled again, and every change still
// reaches the device: the matrix against glm's, the colour as given, the texture bound.
TEST_F(ScreenQuads, QuadsRefillOnlyTheBlocksWhoseInputsChangedAndEachChangeReachesTheDraw) {
    ASSERT_TRUE(Start());
    K7Texture white, green;
    FillTexture(white, 1, 1, {0xFFFFFFFFu});
    FillTexture(green, 1, 1, {0xFF00FF00u});
    struct Quad {
        K7Texture *texture;
        float width;
        float x, y, sx, sy;
        Color color;
        const char *colorLine;
    };
    const Quad first{&white, 320, 17, 30, 40, 24, Color(0.5f, 0.25f, 1, 0.75f), "{0.5,0.25,1,0.75}"};
    Quad moved = first;
    moved.x = 18;
    Quad resized = moved;
    resized.sy = 12;
    Quad recoloured = resized;
    recoloured.color = Color(1, 0.5f, 0.25f, 1);
    recoloured.colorLine = "{1,0.5,0.25,1}";
    Quad retextured = recoloured;
    retextured.texture = &green;
    Quad wider = retextured;
    wider.width = 640;
    const struct {
        const char *what;
        Quad quad;
        int64_t refills, refreshes;
    } steps[] = {
        {"the same quad again", first, 0, 0},
        {"moved", moved, 1, 0},
        {"resized", resized, 1, 0},
        {"recoloured", recoloured, 1, 0},
        {"retextured", retextured, 1, 0},
        // Another screen is another camera, which the matrices block holds.
        {"on a wider screen", wider, 1, 1},
        {"the wider one again", wider, 0, 0},
        {"back to the first", first, 3, 1},
    };
    auto draw = [&](const Quad &q) {
        mRecorder.Clear();
        ASSERT_TRUE(RenderDevice::BeginScene());
        DrawTexturedQuad(q.texture, Vector2(q.width, 200), Vector3(q.x, q.y, 0), Vector3(q.sx, q.sy, 1), q.color,
                         RenderDevice::kBlendNormal);
        RenderDevice::EndScene();
    };
    // The first draw also makes the shaders and sets every state; the second is the reference.
    draw(first);
    draw(first);
    const std::vector<std::string> firstCalls = mRecorder.Lines();
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        const ScreenQuadCounters before = GetScreenQuadCounters();
        draw(step.quad);
        const ScreenQuadCounters &after = GetScreenQuadCounters();
        EXPECT_EQ(after.mBlockRefills - before.mBlockRefills, step.refills);
        EXPECT_EQ(after.mScreenRefreshes - before.mScreenRefreshes, step.refreshes);
        EXPECT_EQ(after.mEffectLookups, before.mEffectLookups) << "the effect stays while nothing was unloaded";
        const Quad &q = step.quad;
        ExpectRows(MatrixRows(), Expected(0, q.width, 0, 200, ScaleThenMove(q.x, q.y, q.sx, q.sy)));
        EXPECT_EQ(Calls("SetPixelShaderConstantF(0,"),
                  std::vector<std::string>{std::string("SetPixelShaderConstantF(0, ") + q.colorLine + ", 1) -> D3D_OK"});
        EXPECT_EQ(CountCalls("SetTexture(0, " + D3D9TraceArg(q.texture->GetD3DTexture()).text + ")"), 1u);
        if (std::string(step.what) == "the same quad again" || std::string(step.what) == "back to the first") {
            EXPECT_EQ(mRecorder.Lines(), firstCalls) << "a kept quad issues the calls of a fresh one";
        }
    }
}

// What a replay of recorded calls leaves set on the device: for each setting call and what it
// sets (the stage, stream, register or state named by its leading arguments), the arguments of
// the last such call; a binding of nothing leaves nothing. Taken at every draw and at the end.
struct ReplayedState {
    std::vector<std::map<std::string, std::string>> atDraws;
    std::map<std::string, std::string> atEnd;
};

ReplayedState Replay(const std::vector<std::string> &lines) {
    // How many leading arguments name what a call sets.
    const std::map<std::string, int> keyed = {
        {"SetTexture", 1},           {"SetStreamSource", 1},       {"SetVertexShaderConstantF", 1},
        {"SetPixelShaderConstantF", 1}, {"SetRenderState", 1},      {"SetSamplerState", 2},
        {"SetTextureStageState", 2}, {"SetVertexShader", 0},       {"SetPixelShader", 0},
        {"SetIndices", 0},           {"SetVertexDeclaration", 0},  {"SetFVF", 0},
    };
    ReplayedState replay;
    std::map<std::string, std::string> state;
    for (const std::string &line : lines) {
        const std::string name = line.substr(0, line.find('('));
        if (name == "DrawPrimitive" || name == "DrawIndexedPrimitive") {
            replay.atDraws.push_back(state);
            continue;
        }
        const auto found = keyed.find(name);
        if (found == keyed.end())
            continue;
        const std::string arguments = line.substr(name.size() + 1, line.rfind(") -> ") - name.size() - 1);
        size_t split = 0;
        for (int i = 0; i < found->second; ++i)
            split = arguments.find(", ", split) + 2;
        // Bound to nothing is as never bound: what the device starts with.
        const std::string key = name + "(" + arguments.substr(0, split), value = arguments.substr(split);
        if (value.rfind("null", 0) == 0)
            state.erase(key);
        else
            state[key] = value;
    }
    replay.atEnd = state;
    return replay;
}

// Whether `part` is `whole` with some lines left out.
bool IsSubsequence(const std::vector<std::string> &part, const std::vector<std::string> &whole) {
    size_t at = 0;
    for (const std::string &line : whole)
        if (at < part.size() && part[at] == line)
            ++at;
    return at == part.size();
}

// Textured quads one after another go on in the "Text" effect's pass: every draw sees the device
// state it saw when each quad ended its pass (the reference: the same frame with each quad in a
// scene of its own), and the frame's calls are the reference's less the ones that unbind and bind
// again what the next quad binds anew, or bind what the device already holds. Each input that
// changes (position, size, colour, texture, blending, screen, another effect between) still
// reaches the next draw.
TEST_F(ScreenQuads, QuadsInARowGoOnInOnePassAndEachDrawSeesTheStateOfAQuadThatEndedItsPass) {
    ASSERT_TRUE(Start());
    const std::vector<std::string> names = WriteEffects(TextManifest(1, "FX_Color"));
    ASSERT_EQ(names.size(), 1u);
    Handle<K7EffectBinary> other(String(names[0].c_str()));
    ASSERT_NE(other.GetObject(), nullptr);
    K7Texture white, green;
    FillTexture(white, 1, 1, {0xFFFFFFFFu});
    FillTexture(green, 1, 1, {0xFF00FF00u});
    struct Quad {
        K7Texture *texture; // null: a quad of the other effect
        float width, x, y, sx, sy;
        Color color;
        int32_t blend;
    };
    const Color tint(0.5f, 0.25f, 1, 0.75f), shade(1, 0.5f, 0.25f, 1);
    const int32_t alpha = RenderDevice::kBlendAlpha, normal = RenderDevice::kBlendNormal;
    const std::vector<Quad> quads = {
        {&white, 320, 10, 10, 8, 8, tint, alpha},   // the first: binds everything
        {&white, 320, 20, 10, 8, 8, tint, alpha},   // moved
        {&white, 320, 20, 10, 8, 8, tint, alpha},   // the same again
        {&white, 320, 20, 10, 8, 4, tint, alpha},   // resized
        {&white, 320, 20, 10, 8, 4, shade, alpha},  // recoloured
        {&green, 320, 20, 10, 8, 4, shade, alpha},  // retextured
        {&green, 320, 20, 10, 8, 4, shade, normal}, // blended otherwise
        {&green, 640, 20, 10, 8, 4, shade, normal}, // on a wider screen
        {nullptr, 0, 0, 0, 0, 0, tint, alpha},      // another effect between
        {&green, 640, 20, 10, 8, 4, shade, normal}, // as before it
        {&white, 320, 10, 10, 8, 8, tint, alpha},   // back to the first
    };
    auto drawFrame = [&](bool sceneEach) {
        mRecorder.Clear();
        EXPECT_TRUE(RenderDevice::BeginScene());
        for (const Quad &q : quads) {
            if (q.texture != nullptr)
                DrawTexturedQuad(q.texture, Vector2(q.width, 200), Vector3(q.x, q.y, 0), Vector3(q.sx, q.sy, 1), q.color,
                                 q.blend);
            else
                DrawEffectQuad(other, -1, nullptr);
            if (sceneEach) {
                RenderDevice::EndScene();
                EXPECT_TRUE(RenderDevice::BeginScene());
            }
        }
        RenderDevice::EndScene();
        std::vector<std::string> lines;
        for (const std::string &line : mRecorder.Lines())
            if (line.rfind("BeginScene(", 0) != 0 && line.rfind("EndScene(", 0) != 0)
                lines.push_back(line);
        return lines;
    };
    drawFrame(true); // makes the shaders and sets every state once
    const std::vector<std::string> reference = drawFrame(true);
    const std::vector<std::string> held = drawFrame(false);
    const ReplayedState expected = Replay(reference), got = Replay(held);
    ASSERT_EQ(expected.atDraws.size(), quads.size());
    ASSERT_EQ(got.atDraws.size(), quads.size());
    for (size_t i = 0; i < quads.size(); ++i) {
        SCOPED_TRACE("quad " + std::to_string(i));
        EXPECT_EQ(got.atDraws[i], expected.atDraws[i]);
        const Quad &q = quads[i];
        if (q.texture == nullptr)
            continue;
        // The matrix each draw sees, against glm's.
        const auto matrix = got.atDraws[i].find("SetVertexShaderConstantF(10, ");
        ASSERT_NE(matrix, got.atDraws[i].end());
        D3D9CallRecorder one;
        one.Add("SetVertexShaderConstantF(10, " + matrix->second + ") -> D3D_OK");
        ExpectRows(quad_test::WrittenMatrices(one).front(), Expected(0, q.width, 0, 200, ScaleThenMove(q.x, q.y, q.sx, q.sy)));
    }
    EXPECT_EQ(got.atEnd, expected.atEnd) << "the frame ends with the pass ended";
    EXPECT_TRUE(IsSubsequence(held, reference)) << "only calls left out";
    // What was left out: the shaders are bound once for each run of textured quads (three runs
    // around the other effect's one), the colour once a run and when it changed, the texture
    // once a run and when it changed, and the streams once a run.
    auto count = [](const std::vector<std::string> &lines, const std::string &prefix) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string &line) { return line.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count(reference, "SetVertexShader(vs"), 11);
    EXPECT_EQ(count(held, "SetVertexShader(vs"), 3);
    EXPECT_EQ(count(held, "SetVertexShader(null"), 3);
    EXPECT_EQ(count(reference, "SetPixelShaderConstantF(0, "), 10);
    EXPECT_EQ(count(held, "SetPixelShaderConstantF(0, "), 4);
    EXPECT_EQ(count(held, "SetTexture(0, tex"), 4);
    EXPECT_EQ(count(held, "SetVertexShaderConstantF(10, "), 7) << "each quad that moved, was resized or changed screen";
    EXPECT_EQ(count(held, "SetStreamSource(0, vb"), 3);
}

// A quad's held pass ends before anything else reaches the device: its streams, shaders, indices
// and texture are unbound (once) before the first call of each of these.
TEST_F(ScreenQuads, AHeldQuadPassEndsBeforeTheDeviceHearsAnythingElse) {
    ASSERT_TRUE(Start());
    const std::vector<std::string> names = WriteEffects(TextManifest(1, "FX_Color"));
    ASSERT_EQ(names.size(), 1u);
    Handle<K7EffectBinary> other(String(names[0].c_str()));
    K7Texture white;
    FillTexture(white, 1, 1, {0xFFFFFFFFu});
    K7RenderTarget *target = RenderDevice::AcquireRenderTarget(16, 16, 1);
    ASSERT_NE(target, nullptr);
    const float vertices[3][6] = {};
    const struct {
        const char *what;
        std::function<void()> action;
        const char *firstCall;
    } cases[] = {
        {"the scene's end", [] { RenderDevice::EndScene(); }, "EndScene("},
        {"a colour clear", [] { RenderDevice::ClearColor(false, Color(0, 0, 0, 1)); }, "Clear("},
        {"a depth clear", [] { RenderDevice::ClearDepth(); }, "Clear("},
        {"a back-buffer clear", [] { RenderDevice::ClearBackBuffer(); }, "Clear("},
        {"a render target", [&] { RenderDevice::SetRenderTarget(target, false, false, 0, 0, 0, 1, 0); }, "SetRenderTarget("},
        {"the target saved", [] { RenderDevice::PushRenderTarget(); }, "GetRenderTarget("},
        {"a depth buffer saved", [] { RenderDevice::PushDepthBuffer(); }, "GetDepthStencilSurface("},
        {"the back buffer copied", [&] { RenderDevice::CopyBackBufferToTarget(target); }, "GetBackBuffer("},
        {"coloured vertices", [&] { RenderDevice::DrawColoredVertices(D3DPT_TRIANGLELIST, vertices, 3); }, "SetFVF("},
        {"another effect", [&] { DrawEffectQuad(other, -1, nullptr); }, "SetVertexDeclaration("},
        {"the present", [] { RenderDevice::Present(); }, "Present("},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(RenderDevice::BeginScene());
        mRecorder.Clear();
        DrawTexturedQuad(&white, Vector2(64, 64), Vector3(1, 2, 0), Vector3(8, 8, 1), Color(1, 1, 1, 1),
                         RenderDevice::kBlendAlpha);
        EXPECT_EQ(CountCalls("SetVertexShader(null"), 0u) << "the quad's pass is held";
        mRecorder.Clear();
        c.action();
        const std::vector<std::string> &lines = mRecorder.Lines();
        const auto first = std::find_if(lines.begin(), lines.end(),
                                        [&](const std::string &line) { return line.rfind(c.firstCall, 0) == 0; });
        ASSERT_NE(first, lines.end());
        const std::vector<std::string> before(lines.begin(), first);
        for (const char *unbind : {"SetStreamSource(0, null", "SetStreamSource(1, null", "SetVertexShader(null",
                                   "SetPixelShader(null", "SetIndices(null", "SetTexture(0, null"})
            EXPECT_EQ(std::count_if(before.begin(), before.end(),
                                    [&](const std::string &line) { return line.rfind(unbind, 0) == 0; }),
                      1)
                << unbind;
        if (std::string(c.firstCall) == "GetRenderTarget(")
            RenderDevice::PopRenderTarget();
        if (std::string(c.firstCall) == "GetDepthStencilSurface(")
            RenderDevice::PopDepthBuffer();
        RenderDevice::EndScene();
    }
    RenderDevice::ReleaseRenderTarget(target);
}

TEST_F(ScreenQuads, AFittedFullScreenTextureIsCroppedInAFourByThreeViewportAndMayBeFlipped) {
    OpenWindow(64, 48);
    ASSERT_TRUE(Start(64, 48));
    K7Texture texture;
    FillTexture(texture, 1, 1, {0xFFFFFFFFu});
    const struct {
        bool fit, flip;
        std::vector<float> rows;
    } cases[] = {
        // (4 / 3) / (16 / 9) = 0.75 of the image across: 0.125 to 0.875.
        {true, false, Expected(0.125f, 0.875f, 0, 1)},
        {true, true, Expected(0.125f, 0.875f, 1, 0)},
        {false, false, Expected(0, 1, 0, 1)},
        {false, true, Expected(0, 1, 1, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fit ? "fitted" : "whole") + (c.flip ? ", flipped" : ""));
        mRecorder.Clear();
        ASSERT_TRUE(RenderDevice::BeginScene());
        DrawFullScreenTexture(&texture, Color(1, 1, 1, 1), c.fit, c.flip);
        RenderDevice::EndScene();
        ExpectRows(MatrixRows(), c.rows);
        EXPECT_EQ(CountCalls("DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2)"), 1u);
    }
}

TEST_F(ScreenQuads, AnEffectQuadDrawsOnlyThePassAskedForOrAllOfThem) {
    ASSERT_TRUE(Start());
    const std::vector<std::string> names = WriteEffects(TextManifest(3, "FX_Color"));
    ASSERT_EQ(names.size(), 1u);
    Handle<K7EffectBinary> effect(String(names[0].c_str()));
    ASSERT_NE(effect.GetObject(), nullptr);
    for (int pass : {1, 0, 2, -1, 3}) {
        SCOPED_TRACE(pass);
        mRecorder.Clear();
        ASSERT_TRUE(RenderDevice::BeginScene());
        DrawEffectQuad(effect, pass, nullptr);
        RenderDevice::EndScene();
        // Each pass writes its own colour mask: 1, 2, 3.
        std::vector<std::string> masks;
        for (const std::string &line : Calls("SetRenderState(D3DRS_COLORWRITEENABLE"))
            masks.push_back(line);
        const size_t draws = CountCalls("DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2)");
        if (pass == -1) {
            EXPECT_EQ(draws, 3u);
        } else if (pass == 3) {
            EXPECT_EQ(draws, 0u) << "a pass the effect does not have draws nothing";
        } else {
            EXPECT_EQ(draws, 1u);
            ASSERT_FALSE(masks.empty());
            EXPECT_NE(masks.back().find(", 0x0000000" + std::to_string(pass + 1) + ")"), std::string::npos) << masks.back();
        }
        if (draws > 0)
            ExpectRows(MatrixRows(), Expected(0, 1, 0, 1));
    }
}

// A bucket's quad pass draws nothing until the render device's entries give buckets the screen
// quad; then it draws the pass asked for, and nothing again once the entries are taken out.
TEST_F(ScreenQuads, TheRenderEntriesGiveBucketsTheScreenQuadForTheirQuadPasses) {
    ASSERT_TRUE(Start());
    const std::vector<std::string> names = WriteEffects(TextManifest(3, "FX_Color"));
    ASSERT_EQ(names.size(), 1u);
    Handle<K7EffectBinary> effect(String(names[0].c_str()));
    ASSERT_NE(effect.GetObject(), nullptr);
    auto drawBucket = [&](int32_t pass) {
        mRecorder.Clear();
        EXPECT_TRUE(RenderDevice::BeginScene());
        K7RenderBucket bucket(nullptr, true, nullptr);
        bucket.mbClearColor = false;
        bucket.AddQuadPass(effect, pass, nullptr);
        EXPECT_TRUE(bucket.Render(true));
        RenderDevice::EndScene();
        return CountCalls("DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2)");
    };
    K7RenderBucket::SetQuadDrawer(nullptr);
    EXPECT_EQ(drawBucket(-1), 0u);
    InstallRenderDeviceEntries();
    EXPECT_EQ(drawBucket(-1), 3u);
    EXPECT_EQ(drawBucket(1), 1u);
    const std::vector<std::string> masks = Calls("SetRenderState(D3DRS_COLORWRITEENABLE");
    ASSERT_FALSE(masks.empty());
    EXPECT_NE(masks.back().find(", 0x00000002)"), std::string::npos) << masks.back();
    ExpectRows(MatrixRows(), Expected(0, 1, 0, 1));
    RemoveRenderDeviceEntries();
    EXPECT_EQ(drawBucket(-1), 0u);
}

TEST_F(ScreenQuads, MissingTexturesAndEffectsDrawNothing) {
    ASSERT_TRUE(Start());
    K7Texture texture;
    FillTexture(texture, 1, 1, {0xFFFFFFFFu});
    mRecorder.Clear();
    ASSERT_TRUE(RenderDevice::BeginScene());
    DrawTexturedQuad(nullptr, Vector2(64, 64), Vector3(0, 0, 0), Vector3(8, 8, 1), Color(1, 1, 1, 1), 0);
    DrawFullScreenTexture(nullptr, Color(1, 1, 1, 1), true, false);
    DrawEffectQuad(Handle<K7EffectBinary>(), -1, nullptr);
    DrawEffectQuad(Handle<K7EffectBinary>(String("FX_Nothing.k7fxb")), -1, nullptr);
    // The dim-selection texture is not in the game data.
    DrawDimSelection(1, 2, 3, 4);
    RenderDevice::EndScene();
    EXPECT_EQ(CountCalls("DrawPrimitive("), 0u);
}

using quad_test::WriteTexture;

TEST_F(ScreenQuads, TheDimSelectionIsDrawnTopDownInTheAreaAndClampedInTheWindow) {
    OpenWindow(64, 48);
    ASSERT_TRUE(Start(64, 48));
    WriteTexture(DataFolder(), "DimSelection.d3dtx", 2, 0x80FFFFFFu);
    const struct {
        float x, y, w, h;
        float px, py;
    } cases[] = {
        {10, 5, 20, 8, 10, 48 - 5 - 8},
        // Outside the window: x to 0, y to the area's height.
        {-5, 100, 20, 8, 0, 48 - 48 - 8},
    };
    for (const auto &c : cases) {
        mRecorder.Clear();
        ASSERT_TRUE(RenderDevice::BeginScene());
        DrawDimSelection(c.x, c.y, c.w, c.h);
        RenderDevice::EndScene();
        ASSERT_EQ(CountCalls("DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2)"), 1u);
        const glm::mat4 world = ScaleThenMove(c.px, c.py, c.w, c.h);
        ExpectRows(MatrixRows(), Expected(0, 64, 0, 48, world));
        EXPECT_EQ(RenderDevice::GetCurrentRenderStateBlock().GetField(K7RenderStateBlock::eAlphaBlendEnable), 1u);
    }
}

class CursorDraw : public ScreenQuads {
protected:
    void SetUp() override {
        ScreenQuads::SetUp();
        InstallRenderDeviceEntries();
    }
    void TearDown() override {
        RemoveRenderDeviceEntries();
        Cursor::DeleteAll();
        ScreenQuads::TearDown();
    }
    std::vector<std::vector<float>> AllMatrices() { return quad_test::WrittenMatrices(mRecorder); }
};

TEST_F(CursorDraw, VisibleCursorsDrawAtTheirBottomUpPositionMovedByTheHotSpot) {
    OpenWindow(64, 48);
    ASSERT_TRUE(Start(64, 48));
    WriteTexture(DataFolder(), "arrow.d3dtx", 2, 0xFFFFFFFFu);
    Cursor::Initialize();
    Cursor *first = Cursor::GetFirst();
    ASSERT_NE(first, nullptr);
    Cursor *second = Cursor::Create();
    Cursor *hidden = Cursor::Create();
    first->SetTexture(Handle<K7Texture>(String("arrow.d3dtx")));
    first->SetVisible(true);
    first->SetSize(8.0f);
    first->SetOffset(1.9f, -2.0f);
    first->SetColor(Color(1.0f, 0.5f, 0.25f, 1.0f));
    // No texture of its own: the first cursor's.
    second->SetVisible(true);
    second->SetSize(16.0f);
    second->SetOffset(0.0f, 0.0f);
    hidden->SetTexture(Handle<K7Texture>(String("arrow.d3dtx")));
    hidden->SetVisible(false);
    mpWindow->SetShowSystemCursor(false);

    const struct {
        int x, y, x2, y2;
        float ex, ey, ex2, ey2;
    } cases[] = {
        // Inside: x + 1 (the hot spot truncated), 48 - y - 8 - 2.
        {10, 20, 30, 5, 11, 48 - 20 - 8 - 2, 30, 48 - 5 - 16},
        // On the last column and row, and on the first: still inside.
        {63, 47, 0, 0, 64, 48 - 47 - 8 - 2, 0, 48 - 0 - 16},
    };
    for (const auto &c : cases) {
        first->SetPos(c.x, c.y);
        second->SetPos(c.x2, c.y2);
        hidden->SetPos(1, 1);
        mRecorder.Clear();
        ASSERT_TRUE(RenderDevice::BeginScene());
        GameWindowHooks::Get().mDrawCursors();
        RenderDevice::EndScene();
        const std::vector<std::vector<float>> matrices = AllMatrices();
        ASSERT_EQ(CountCalls("DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2)"), 2u) << "the hidden cursor draws nothing";
        ASSERT_EQ(matrices.size(), 2u);
        ExpectRows(matrices[0], Expected(0, 64, 0, 48, ScaleThenMove(c.ex, c.ey, 8, 8)));
        ExpectRows(matrices[1], Expected(0, 64, 0, 48, ScaleThenMove(c.ex2, c.ey2, 16, 16)));
        EXPECT_EQ(Calls("SetPixelShaderConstantF(0,").front(), "SetPixelShaderConstantF(0, {1,0.5,0.25,1}, 1) -> D3D_OK");
        EXPECT_EQ(RenderDevice::GetCurrentRenderStateBlock().GetField(K7RenderStateBlock::eAlphaBlendEnable), 1u);
    }

    // A cursor whose point is off the window's pixels (a pointer beyond any edge, by one pixel
    // or far) draws nothing, not even the edge of its square; the others still draw.
    const struct {
        int x, y;
    } outside[] = {{64, 20}, {10, 48}, {-1, 20}, {10, -1}, {100, 90}, {-7, -3}};
    for (const auto &o : outside) {
        first->SetPos(o.x, o.y);
        second->SetPos(30, 5);
        mRecorder.Clear();
        ASSERT_TRUE(RenderDevice::BeginScene());
        GameWindowHooks::Get().mDrawCursors();
        RenderDevice::EndScene();
        EXPECT_EQ(CountCalls("DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2)"), 1u) << o.x << "," << o.y;
        const std::vector<std::vector<float>> matrices = AllMatrices();
        ASSERT_EQ(matrices.size(), 1u);
        ExpectRows(matrices[0], Expected(0, 64, 0, 48, ScaleThenMove(30, 48 - 5 - 16, 16, 16)));
    }
    first->SetPos(10, 20);

    // Sizes of nothing draw nothing; a huge one still draws.
    first->SetSize(0.0f);
    second->SetSize(10000.0f);
    mRecorder.Clear();
    GameWindowHooks::Get().mDrawCursors();
    EXPECT_EQ(CountCalls("DrawPrimitive("), 1u);

    // The system pointer outside the window: no cursor drawn.
    mpWindow->SetShowSystemCursor(true);
    mRecorder.Clear();
    GameWindowHooks::Get().mDrawCursors();
    EXPECT_EQ(CountCalls("DrawPrimitive("), 0u);
}

// A tick counter that moves a quarter of a second at each reading; the counter of the
// calibration reads the same time in microseconds.
uint64_t gMicroseconds = 0;
uint64_t SplashTicks() { return gMicroseconds += 250000; }
int64_t SplashCounter() { return static_cast<int64_t>(gMicroseconds); }
int64_t SplashFrequency() { return 1000000; }

class Splash : public ScreenQuads {
protected:
    // The textures bound for each drawn frame, in order.
    std::vector<std::string> FrameTextures() {
        std::vector<std::string> frames;
        std::string bound;
        for (const std::string &line : mRecorder.Lines()) {
            if (line.rfind("SetTexture(0, tex", 0) == 0)
                bound = line.substr(14, line.find(')') - 14);
            if (line.rfind("DrawPrimitive(", 0) == 0)
                frames.push_back(bound);
        }
        return frames;
    }
    std::string NameOf(const char *file) {
        Handle<K7Texture> handle(String{file});
        K7Texture *texture = handle.GetObject();
        return texture != nullptr ? D3D9TraceArg(texture->GetD3DTexture()).text : std::string();
    }
};

TEST_F(Splash, MatchingTexturesShowInNameOrderForTwoAndAHalfSecondsEachAndBrokenOnesAreSkipped) {
    ASSERT_TRUE(Start());
    WriteTexture(DataFolder(), "krv_splashb.d3dtx", 2, 0xFF0000FFu);
    WriteTexture(DataFolder(), "krv_splasha.d3dtx", 2, 0xFFFF0000u);
    WriteFile("krv_splashc.d3dtx", "not a texture");
    WriteTexture(DataFolder(), "other_splash.d3dtx", 2, 0xFF00FF00u);
    // A folder of a matching name is no texture either.
    std::filesystem::create_directory(DataFolder() / "krv_splashd.d3dtx");
    const Timer::Clocks clocks{&SplashTicks, &SplashCounter, &SplashFrequency};
    Timer timer(&clocks);
    RequestHardwareReset();
    ASSERT_TRUE(GetHardwareExitReset()->IsRequested());
    mRecorder.Clear();
    ShowSplashScreens(timer);
    const std::string a = NameOf("krv_splasha.d3dtx"), b = NameOf("krv_splashb.d3dtx");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const std::vector<std::string> frames = FrameTextures();
    // A quarter of a second a reading: nine to ten frames before 2.5 seconds are reached (the
    // timer's calibration reads the counter too).
    const auto firstB = std::find(frames.begin(), frames.end(), b);
    const auto countA = static_cast<size_t>(std::count(frames.begin(), frames.end(), a));
    const auto countB = static_cast<size_t>(std::count(frames.begin(), frames.end(), b));
    EXPECT_EQ(countA + countB, frames.size()) << "only a and b are shown";
    EXPECT_TRUE(std::all_of(frames.begin(), firstB, [&](const std::string &t) { return t == a; })) << "a, then b";
    EXPECT_GE(countA, 8u);
    EXPECT_LE(countA, 10u);
    EXPECT_GE(countB, 8u);
    EXPECT_LE(countB, 10u);
    EXPECT_EQ(CountCalls("Present("), frames.size()) << "one present a frame";
    EXPECT_EQ(CountCalls("BeginScene("), frames.size());
    // The exits were polled: the reset requested before has been taken.
    EXPECT_FALSE(GetHardwareExitReset()->IsRequested());
    GameEngine::ClearRestartRequest();
}

TEST_F(Splash, WithoutMatchingFilesNothingIsShownAndNothingWaits) {
    ASSERT_TRUE(Start());
    WriteTexture(DataFolder(), "splash_krv.d3dtx", 2, 0xFF0000FFu);
    const Timer::Clocks clocks{&SplashTicks, &SplashCounter, &SplashFrequency};
    Timer timer(&clocks);
    const uint64_t before = gMicroseconds;
    mRecorder.Clear();
    ShowSplashScreens(timer);
    EXPECT_EQ(gMicroseconds, before) << "the clock was never read";
    EXPECT_EQ(CountCalls("Present("), 0u);
}

} // namespace
