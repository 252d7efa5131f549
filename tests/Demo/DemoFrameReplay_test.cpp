// The courtyard's frame recorded on the graphics layer and replayed, as the demo frame benchmark
// does it: the replay issues the recorded frame's calls (its own call list equals the recorded
// one, and the call recorder sees the same lines, object creation and reads aside), and the frame
// step timer's steps add up to the frames the demo ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Heap.h"
#include "GameApp/EngineSubsystems.h"
#include "Platform/D3D9/D3D9CallList.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Platform/Time/FrameSteps.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace demo_frame_replay_test {

class DemoFrameReplay : public demo_test::DemoPlayFixture {
protected:
    void TearDown() override {
        if (IDirect3DDevice9 *device = RenderDevice::GetState().mpDevice) {
            device->SetCallList(nullptr);
            device->SetRecorder(nullptr);
        }
        FrameSteps::SetEnabled(false);
        FrameSteps::Reset();
        DemoPlayFixture::TearDown();
    }
};

// The recorder's lines of the calls a call list keeps: creating objects, reading them back and
// the locks (kept as the bytes they wrote) are not replayed.
std::vector<std::string> ReplayedLines(const D3D9CallRecorder &recorder) {
    std::vector<std::string> kept;
    for (const std::string &line : recorder.Lines()) {
        const std::string name = line.substr(0, line.find('('));
        if (name.rfind("Get", 0) == 0 || name.rfind("Create", 0) == 0 || name.find("::Lock") != std::string::npos ||
            name.find("::Unlock") != std::string::npos || name.find("Release") != std::string::npos ||
            name.find("::GetSurfaceLevel") != std::string::npos || name == "TestCooperativeLevel")
            continue;
        kept.push_back(line);
    }
    return kept;
}

TEST_F(DemoFrameReplay, TheCourtyardFrameReplaysAsRecordedAndItsStepsAddUp) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(16));
    ASSERT_NE(OpenCourtyard(), nullptr);
    FrameSteps::Reset();
    FrameSteps::SetEnabled(true);
    for (int frame = 0; frame < 10; ++frame)
        GameEngine::Loop();
    IDirect3DDevice9 *device = RenderDevice::GetState().mpDevice;
    ASSERT_NE(device, nullptr);

    D3D9CallRecorder recorder;
    D3D9CallList recorded;
    device->SetRecorder(&recorder);
    device->SetCallList(&recorded);
    GameEngine::Loop();
    device->SetCallList(nullptr);
    FrameSteps::SetEnabled(false);
    const std::vector<std::string> frameLines = ReplayedLines(recorder);
    ASSERT_GT(recorded.Size(), 100u) << "the courtyard draws";
    int draws = 0, presents = 0;
    for (const D3D9CallList::Call &call : recorded.Calls()) {
        draws += call.op == D3D9CallList::Op::DrawIndexedPrimitive || call.op == D3D9CallList::Op::DrawPrimitive ||
                 call.op == D3D9CallList::Op::DrawPrimitiveUP;
        presents += call.op == D3D9CallList::Op::Present;
    }
    EXPECT_GT(draws, 5);
    EXPECT_EQ(presents, 1);
    int failedInFrame = 0;
    for (const std::string &line : frameLines)
        failedInFrame += line.find("-> D3D_OK") == std::string::npos;

    recorder.Clear();
    D3D9CallList replayed;
    device->SetCallList(&replayed);
    EXPECT_EQ(recorded.Replay(device), failedInFrame) << "the calls that failed in the frame fail again, no other";
    device->SetCallList(nullptr);
    device->SetRecorder(nullptr);
    EXPECT_TRUE(replayed == recorded);
    const std::vector<std::string> replayLines = ReplayedLines(recorder);
    EXPECT_EQ(replayLines.size(), frameLines.size());
    for (size_t i = 0; i < std::min(replayLines.size(), frameLines.size()); ++i)
        if (replayLines[i] != frameLines[i]) {
            ADD_FAILURE() << "call " << i << ": " << frameLines[i] << " replayed as " << replayLines[i];
            break;
        }

    // Eleven frames timed, the steps of each adding up to it; the courtyard's frames script,
    // animate, update, submit and draw.
    const FrameSteps::Totals &totals = FrameSteps::GetTotals();
    EXPECT_EQ(totals.frames, 11u);
    int64_t sum = 0;
    for (int s = 0; s < FrameSteps::kStepCount; ++s) {
        EXPECT_GT(totals.stepNs[s], 0) << FrameSteps::Name(FrameSteps::Step(s));
        sum += totals.stepNs[s];
    }
    // Each step's ticks are converted to nanoseconds apart, each rounded down.
    EXPECT_NEAR(double(sum), double(totals.frameNs), double(FrameSteps::kStepCount));
}

// The courtyard's picture, once its scene is warm, takes nothing from the engine heap: what the
// renderer builds per frame lives in the frame heap or in buffers kept from earlier frames.
TEST_F(DemoFrameReplay, TheCourtyardsPictureMakesNoEngineHeapCallOnceWarm) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(16));
    ASSERT_NE(OpenCourtyard(), nullptr);
    for (int frame = 0; frame < 20; ++frame)
        GameEngine::Loop();
    // The fixture records the engine's steps as strings, which the game does not.
    EngineTrace::SetRecording(false);
    ASSERT_TRUE(GameEngine::RenderFrame());
    std::string busy;
    for (int picture = 0; picture < 30; ++picture) {
        const uint64_t before = Heap::GetThreadCallCount();
        ASSERT_TRUE(GameEngine::RenderFrame());
        if (const uint64_t calls = Heap::GetThreadCallCount() - before; calls != 0)
            busy += " picture " + std::to_string(picture) + ": " + std::to_string(calls);
    }
    EXPECT_EQ(busy, "") << "pictures that called the engine heap";
}

} // namespace demo_frame_replay_test
