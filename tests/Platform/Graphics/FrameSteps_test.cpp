// The frame step timer on a clock the test moves, and the graphics layer's part in it: every call
// on the device is the device step, a call made inside another one is not counted twice, a thread
// other than the frame's changes nothing; and the device's call list, replayed, issues the calls
// it recorded (the call recorder's lines and a second call list compared).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/D3D9/D3D9CallList.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Platform/Time/FrameSteps.h"

using namespace graphics_test;

namespace frame_steps_test {

int64_t gStepClockNs = 0;
int64_t StepTestClock() { return gStepClockNs; }
// Every reading one nanosecond later: a stretch costs one unit per reading inside it.
int64_t gStepTicks = 0;
int64_t StepTickingClock() { return ++gStepTicks; }

class FrameStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        gStepClockNs = 0;
        gStepTicks = 0;
        FrameSteps::SetClock(&StepTestClock);
        FrameSteps::Reset();
        FrameSteps::SetEnabled(true);
    }
    void TearDown() override {
        FrameSteps::SetEnabled(false);
        FrameSteps::SetClock(nullptr);
        FrameSteps::Reset();
    }
    static int64_t StepSum(const FrameSteps::Totals &totals) {
        int64_t sum = 0;
        for (int64_t ns : totals.stepNs)
            sum += ns;
        return sum;
    }
};

TEST_F(FrameStepsTest, NestedStepsAddUpToTheFrameEachStretchCountedOnce) {
    FrameSteps::BeginFrame();
    gStepClockNs += 5; // other
    {
        FrameSteps::Scope script(FrameSteps::kScript);
        gStepClockNs += 70;
        {
            FrameSteps::Scope device(FrameSteps::kDevice);
            gStepClockNs += 300;
            {
                // A device call inside a device call: still the device step, read once.
                FrameSteps::Scope nested(FrameSteps::kDevice);
                gStepClockNs += 11;
            }
        }
        gStepClockNs += 2; // script again
    }
    {
        FrameSteps::Scope render(FrameSteps::kRenderSubmission);
        gStepClockNs += 4000;
    }
    gStepClockNs += 1; // other
    FrameSteps::EndFrame();

    const FrameSteps::Totals &totals = FrameSteps::GetTotals();
    EXPECT_EQ(totals.frames, 1u);
    EXPECT_EQ(totals.frameNs, 5 + 70 + 300 + 11 + 2 + 4000 + 1);
    EXPECT_EQ(totals.stepNs[FrameSteps::kOther], 6);
    EXPECT_EQ(totals.stepNs[FrameSteps::kScript], 72);
    EXPECT_EQ(totals.stepNs[FrameSteps::kDevice], 311);
    EXPECT_EQ(totals.stepNs[FrameSteps::kRenderSubmission], 4000);
    EXPECT_EQ(totals.stepNs[FrameSteps::kAnimation], 0);
    EXPECT_EQ(StepSum(totals), totals.frameNs);
    // Readings that changed the step: the begin, into and out of the script, the device and the
    // render submission (the nested device call reads nothing), and the end.
    EXPECT_EQ(totals.switches, 8u);
}

TEST_F(FrameStepsTest, OffOrOutsideAFrameNothingIsCountedAndTotalsGatherOverFrames) {
    {
        FrameSteps::Scope outside(FrameSteps::kScript);
        gStepClockNs += 50;
    }
    for (int frame = 0; frame < 3; ++frame) {
        FrameSteps::BeginFrame();
        FrameSteps::Scope animation(FrameSteps::kAnimation);
        gStepClockNs += 10;
        FrameSteps::EndFrame(); // the frame ends inside the stretch: its end changes nothing
    }
    EXPECT_EQ(FrameSteps::GetTotals().frames, 3u);
    EXPECT_EQ(FrameSteps::GetTotals().stepNs[FrameSteps::kAnimation], 30);
    EXPECT_EQ(FrameSteps::GetTotals().frameNs, 30);

    FrameSteps::SetEnabled(false);
    FrameSteps::BeginFrame();
    {
        FrameSteps::Scope script(FrameSteps::kScript);
        gStepClockNs += 1000;
    }
    FrameSteps::EndFrame();
    EXPECT_EQ(FrameSteps::GetTotals().frames, 3u);
    EXPECT_EQ(FrameSteps::GetTotals().stepNs[FrameSteps::kScript], 0);
    EXPECT_EQ(StepSum(FrameSteps::GetTotals()), 30);

    FrameSteps::Reset();
    EXPECT_EQ(FrameSteps::GetTotals().frames, 0u);
    EXPECT_EQ(FrameSteps::GetTotals().frameNs, 0);
}

TEST_F(FrameStepsTest, AnotherThreadsStepsDoNotChangeTheFrames) {
    FrameSteps::BeginFrame();
    std::thread loader([] {
        FrameSteps::Scope device(FrameSteps::kDevice);
        gStepClockNs += 0; // the reading is the main thread's business only
    });
    loader.join();
    gStepClockNs += 9;
    FrameSteps::EndFrame();
    EXPECT_EQ(FrameSteps::GetTotals().stepNs[FrameSteps::kDevice], 0);
    EXPECT_EQ(FrameSteps::GetTotals().stepNs[FrameSteps::kOther], 9);
}

TEST_F(FrameStepsTest, EveryCallOnTheDeviceIsTheDeviceStepOnce) {
    D3D9CallRecorder recorder;
    DeviceOptions options;
    options.backend = D3D9BackendKind::Recorder;
    options.recorder = &recorder;
    DeviceHolder device(options);
    ASSERT_NE(device.Get(), nullptr);
    const std::vector<DWORD> tokens = Assemble("vs_2_0\ndcl_position v0\nmov oPos, v0\n");
    recorder.Clear();

    // Each stretch costs one unit per clock reading: a device call reads twice (enter, leave), so
    // it adds exactly one unit to the device step; a call nested inside it reads nothing.
    FrameSteps::SetClock(&StepTickingClock);
    FrameSteps::BeginFrame();
    const float constants[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    IDirect3DVertexShader9 *shader = nullptr;
    EXPECT_EQ(device->SetRenderState(D3DRS_ZENABLE, 0), D3D_OK);
    EXPECT_EQ(device->SetVertexShaderConstantF(0, constants, 2), D3D_OK);
    EXPECT_EQ(device->CreateVertexShader(tokens.data(), &shader), D3D_OK); // calls the sized form
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    FrameSteps::EndFrame();
    if (shader != nullptr)
        shader->Release();

    const FrameSteps::Totals &totals = FrameSteps::GetTotals();
    EXPECT_EQ(totals.stepNs[FrameSteps::kDevice], int64_t(recorder.Lines().size()))
        << "one unit per call the recorder saw:\n"
        << recorder.Text();
    EXPECT_EQ(recorder.Lines().size(), 6u);
    EXPECT_EQ(StepSum(totals), totals.frameNs);
}

// --- The call list ------------------------------------------------------------------------------

struct ReplayVertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};

// A small frame with every kind of call the list keeps: targets, viewport, transforms, states,
// bindings, constants, buffer uploads (a discarding one and a partial one), the three draws, a
// clear with rectangles, a stretch and the present.
void DrawReplayFrame(IDirect3DDevice9 *device, IDirect3DVertexBuffer9 *vertices, IDirect3DIndexBuffer9 *indices,
               IDirect3DTexture9 *texture, IDirect3DSurface9 *target, IDirect3DVertexShader9 *vs,
               IDirect3DPixelShader9 *ps, float shift) {
    IDirect3DSurface9 *back = nullptr;
    device->GetRenderTarget(0, &back);
    void *bytes = nullptr;
    const ReplayVertex quad[4] = {{-1, -1, 0.5f, 0xFFFF0000u, 0, 0},
                            {shift, -1, 0.5f, 0xFF00FF00u, 1, 0},
                            {shift, 1, 0.5f, 0xFF0000FFu, 1, 1},
                            {-1, 1, 0.5f, 0xFFFFFFFFu, 0, 1}};
    if (vertices->Lock(0, 0, &bytes, D3DLOCK_DISCARD) == D3D_OK) {
        std::memcpy(bytes, quad, sizeof(quad));
        vertices->Unlock();
    }
    const uint16_t triangles[6] = {0, 1, 2, 0, 2, 3};
    if (indices->Lock(2, 10, &bytes, 0) == D3D_OK) {
        std::memcpy(bytes, triangles + 1, 10);
        indices->Unlock();
    }
    device->SetRenderTarget(0, target);
    D3DVIEWPORT9 viewport;
    viewport.X = 2;
    viewport.Y = 3;
    viewport.Width = 20;
    viewport.Height = 10;
    device->SetViewport(&viewport);
    D3DMATRIX world;
    for (int i = 0; i < 4; ++i)
        world.m[i][i] = 1.0f + shift;
    device->SetTransform(D3DTS_WORLD, &world);
    device->BeginScene();
    const RECT rects[2] = {{0, 0, 4, 4}, {5, 5, 9, 9}};
    device->Clear(2, rects, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 0.25f, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(0, D3DTSS_COLOROP, 4);
    device->SetTexture(0, texture);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->SetStreamSource(0, vertices, 0, sizeof(ReplayVertex));
    device->SetIndices(indices);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    const float constants[8] = {shift, 2, 3, 4, 5, 6, 7, 8};
    device->SetVertexShaderConstantF(4, constants, 2);
    device->SetPixelShaderConstantF(1, constants + 4, 1);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(ReplayVertex));
    device->EndScene();
    device->SetRenderTarget(0, back);
    const RECT from = {0, 0, 16, 16};
    device->StretchRect(target, &from, back, nullptr, D3DTEXF_LINEAR);
    device->Present(nullptr, nullptr, nullptr, nullptr);
    if (back != nullptr)
        back->Release();
}

// The recorder's lines of the calls a list keeps (object creation, reads and releases, and the
// locks whose bytes the list keeps as uploads, are not replayed).
std::vector<std::string> ReplayedCallLines(const D3D9CallRecorder &recorder) {
    std::vector<std::string> kept;
    for (const std::string &line : recorder.Lines()) {
        const std::string name = line.substr(0, line.find('('));
        if (name.rfind("Get", 0) == 0 || name.rfind("Create", 0) == 0 || name.find("::Lock") != std::string::npos ||
            name.find("::Unlock") != std::string::npos || name.find("Release") != std::string::npos)
            continue;
        kept.push_back(line);
    }
    return kept;
}

TEST(D3D9CallList, AReplayIssuesTheRecordedCallsWithTheirArgumentsAndBytes) {
    D3D9CallRecorder recorder;
    DeviceOptions options;
    options.backend = D3D9BackendKind::Recorder;
    options.recorder = &recorder;
    options.width = 32;
    options.height = 32;
    DeviceHolder device(options);
    ASSERT_NE(device.Get(), nullptr);
    IDirect3DVertexBuffer9 *vertices = nullptr;
    IDirect3DIndexBuffer9 *indices = nullptr;
    IDirect3DTexture9 *texture = nullptr, *targetTexture = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(ReplayVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                         D3DPOOL_DEFAULT, &vertices, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                    &targetTexture, nullptr),
              D3D_OK);
    IDirect3DSurface9 *target = nullptr;
    ASSERT_EQ(targetTexture->GetSurfaceLevel(0, &target), D3D_OK);
    IDirect3DVertexShader9 *vs = nullptr;
    IDirect3DPixelShader9 *ps = nullptr;
    const std::vector<DWORD> vsTokens = Assemble("vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n");
    const std::vector<DWORD> psTokens = Assemble("ps_2_0\ndcl v0\nmov oC0, v0\n");
    ASSERT_EQ(device->CreateVertexShader(vsTokens.data(), &vs), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(psTokens.data(), &ps), D3D_OK);

    // A first frame sets everything once, so the recorded frame's sets are not all changes.
    DrawReplayFrame(device.Get(), vertices, indices, texture, target, vs, ps, 0.0f);
    D3D9CallList recorded;
    recorder.Clear();
    device->SetCallList(&recorded);
    DrawReplayFrame(device.Get(), vertices, indices, texture, target, vs, ps, 0.5f);
    device->SetCallList(nullptr);
    const std::vector<std::string> frameLines = ReplayedCallLines(recorder);
    const D3D9BackendStats before = device->GetBackendStats();

    for (const std::string &line : frameLines)
        EXPECT_NE(line.find("-> D3D_OK"), std::string::npos) << line;
    // 2 uploads, target, viewport, transform, begin, clear, 3 states, 7 bindings, 2 constants, 2
    // draws, 2 shaders unbound, the draw of user vertices, end, target, stretch, present.
    ASSERT_EQ(recorded.Size(), 27u);
    EXPECT_EQ(recorded.Calls().front().op, D3D9CallList::Op::BufferWrite);
    EXPECT_EQ(recorded.Calls().back().op, D3D9CallList::Op::Present);

    D3D9CallList replayed;
    recorder.Clear();
    device->SetCallList(&replayed);
    EXPECT_EQ(recorded.Replay(device.Get()), 0) << "every call answers as it did";
    device->SetCallList(nullptr);
    EXPECT_TRUE(replayed == recorded) << "the replay's own list is the recorded one";
    EXPECT_EQ(ReplayedCallLines(recorder), frameLines) << "the same calls with the same arguments";
    EXPECT_EQ(device->GetBackendStats().draws - before.draws, 3u);

    // The uploads wrote the bytes the frame wrote.
    const D3D9CallList::Call &upload = recorded.Calls()[0];
    EXPECT_EQ(upload.args[0], 0u);
    EXPECT_EQ(upload.args[1], 4 * sizeof(ReplayVertex));
    EXPECT_EQ(upload.args[2], 1u) << "a discarding lock";
    const D3D9CallList::Call &partial = recorded.Calls()[1];
    EXPECT_EQ(partial.args[0], 2u);
    EXPECT_EQ(partial.args[1], 10u);
    EXPECT_EQ(partial.args[3], 1u) << "an index buffer";
    const uint16_t expected[5] = {1, 2, 0, 2, 3};
    EXPECT_EQ(std::memcmp(recorded.Data(partial), expected, 10), 0);

    // A list differing in one byte of its data is another list.
    D3D9CallList other;
    device->SetCallList(&other);
    DrawReplayFrame(device.Get(), vertices, indices, texture, target, vs, ps, 0.25f);
    device->SetCallList(nullptr);
    EXPECT_EQ(other.Size(), recorded.Size());
    EXPECT_FALSE(other == recorded);

    target->Release();
    targetTexture->Release();
    texture->Release();
    indices->Release();
    vertices->Release();
    vs->Release();
    ps->Release();
}

} // namespace frame_steps_test
