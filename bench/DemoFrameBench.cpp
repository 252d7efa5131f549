// The demo game's courtyard frame, the engine running in this process on the packed demo the build
// makes (headless: SDL's off-screen video, the graphics layer on OpenGL on llvmpipe), at 60 frames
// a second of its frame clock:
// - BM_DemoCourtyardFrame: 600 frames of the courtyard from the frame it opened (the splash and
//   the boot script's frames before it are not timed), with the frame step timer on. Counters,
//   per frame: the main thread's time in each step (script, animation, scene update, render
//   submission, device, other) and in all, the process's processor time (every thread:
//   llvmpipe rasterises on threads of its own), and the main thread's engine-heap calls
//   (allocations, resizes and frees) over all frames (heap_calls); over the last 300, the scene
//   warm: those of the whole frames (heap_calls_steady), those of their pictures alone
//   (heap_calls_picture_steady, the renderer's), and how many of those 300 frames made any
//   (heap_call_frames_steady). The demo's story goes on in those frames: its scripted moments (a
//   script thread resumed, the conversation's choices made as agents and their first pictures, an
//   animation ended, a console line) allocate; a frame at rest does not. A frame that loads a
//   resource (the conversation's dialog, its chores, read for the first time) is no warm frame:
//   its heap calls are also shown apart (heap_calls_steady_loading, counted within
//   heap_calls_steady, and heap_call_frames_steady_loading, those frames among the busy ones).
// - BM_DemoCourtyardReplay, the anchor: the last of those frames recorded on the graphics layer as
//   a call list (every drawing call and buffer upload, the present included) and replayed 600
//   times on the same device: the device work of the frame alone.
// Each runs on llvmpipe (argument 0) and on the call recorder (1: no drawing, the layer's own
// checks and state keeping only). Each repetition starts the engine afresh. The goal: the frame at
// most 2x the replay.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include <stdlib.h>
#include <sys/resource.h>

#include "BenchAnchor.h"
#include "Core/Heap.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/GameEngine.h"
#include "GameApp/GameEngineState.h"
#include "GameApp/Platform.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/MessagePump.h"
#include "Language/LanguageResource.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9CallList.h"
#include "Platform/Debug/DebugOutput.h"
#include "Platform/File/PlatformFolder.h"
#include "Platform/Registry/PlatformRegistry.h"
#include "Platform/Time/FrameSteps.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/RenderEntries.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Scene/Scene.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptManager.h"
#include "Types/TypeRegistration.h"
#include "bench/HeldWorld.h"
#include "tests/Demo/DemoEngineInstall.h"

namespace {

constexpr int kFrames = 600;
constexpr uint32_t kFrameMs = 16;
// The last frames of the run, the scene warm: their engine-heap calls are counted apart.
constexpr int kSteadyFrames = 300;

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteAll(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The frame clock: every reading is one frame later.
uint32_t gClockMs = 1000;
uint32_t FrameClock() {
    const uint32_t now = gClockMs;
    gClockMs += kFrameMs;
    return now;
}

std::string gDataFolder, gUserFolder;
Platform *MakePlatform() {
    auto *platform = new Platform_PC();
    platform->SetGameDataDirectoryPath(String(gDataFolder.c_str()));
    platform->SetUserDirectoryPath(String(gUserFolder.c_str()));
    return platform;
}

void Quiet(const char *, void *) {}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The engine-heap calls of the frames' pictures (GameEngine::RenderFrame, from its first renderer
// entry to its last): the renderer's own, apart from the script's moments in the same frames.
struct PictureHeapCount {
    void (*first)() = nullptr; // the picture's first entry (the effect statistics' frame reset)
    void (*last)() = nullptr;  // its last (the frame heap's reset)
    uint64_t start = 0;
    uint64_t calls = 0;
    bool open = false;
};
PictureHeapCount gPicture;
void PictureBegins() {
    gPicture.start = Heap::GetThreadCallCount();
    gPicture.open = true;
    if (gPicture.first != nullptr)
        gPicture.first();
}
void PictureEnds() {
    if (gPicture.last != nullptr)
        gPicture.last();
    // A picture that returned early (a device reset, a render delay) ends at the next one's start.
    if (gPicture.open)
        gPicture.calls += Heap::GetThreadCallCount() - gPicture.start;
    gPicture.open = false;
}
// Counts the pictures' heap calls from here on (the hooks as the engine installed them, wrapped).
void CountPictureHeapCalls() {
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    if (hooks.mpEffectStatsResetFrame != &PictureBegins) {
        gPicture.first = hooks.mpEffectStatsResetFrame;
        gPicture.last = hooks.mpRenderFrameHeapReset;
        hooks.mpEffectStatsResetFrame = &PictureBegins;
        hooks.mpRenderFrameHeapReset = &PictureEnds;
    }
    gPicture.calls = 0;
    gPicture.open = false;
}

// The engine started on the packed demo in a folder of its own, the courtyard open; stopped and
// the process's defaults back when it goes.
struct DemoRun {
    bench_world::WorldGate gate; // the engine makes the process's object cache: no other beside it
    std::string root, error;
    EngineSubsystemHooks savedHooks;
    ScriptHooks savedScriptHooks;
    PlatformDebugOutput::Sink previousSink = nullptr;
    void *previousContext = nullptr;
    bool started = false;

    explicit DemoRun(D3D9BackendKind backend) {
        const std::string archive = ReadAll(std::string(ENGINE_BINARY_DIR) + "/demo-game/Pack/default/demo.qvarch");
        const std::string install = ReadAll(std::string(ENGINE_BINARY_DIR) + "/install.reg");
        if (archive.empty() || install.empty()) {
            error = "the demo's archive is missing: build the demo-data target";
            return;
        }
        char pattern[] = "/tmp/demo_frame_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            error = "no temporary folder";
            return;
        }
        root = pattern;
        for (const char *folder : {"/config", "/data", "/user", "/bin"})
            PlatformFolder::MakeDirectories((root + folder).c_str());
        WriteAll(root + "/data/demo.qvarch", archive);
        WriteAll(root + "/bin/install.reg", install);
        gDataFolder = root + "/data";
        gUserFolder = root + "/user";
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        PlatformDebugOutput::SetSink(&Quiet, nullptr, &previousSink, &previousContext);

        savedHooks = EngineSubsystems::Get();
        savedScriptHooks = GetScriptHooks();
        EngineSubsystems::Reset();
        EngineSubsystems::Get().mpInitializeAllMetaClassDescriptions = &InitializeAllMetaClassDescriptions;
        GameEngine::SetPlatformFactory(&MakePlatform);
        gClockMs = 1000;
        GameEngine::SetFrameClock(&FrameClock);
        MessagePump::SetApplicationActive(true);
        while (MessagePump::PumpMessages()) {
        }
        MessagePump::SetQuitReceived(false);
        RenderDevice::ResetProcessDefaults();
        D3D9Configuration graphics;
        graphics.backend = backend;
        D3D9SetConfiguration(graphics);
        InstallRenderDeviceEntries();
        demo_engine::InstallDemoSubsystems();
        demo_engine::InstallDemoPlaySubsystems();
        Scene::ClearPendingRequests();
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, root + "/bin/install.reg");
        GameEngine::SetExecutablePath((root + "/bin/krv").c_str());

        started = GameEngine::Initialize(nullptr);
        if (!started) {
            error = "the engine did not start";
            return;
        }
        ScriptManager::SetStartScript("_boot.lua", false);
        // The splash and the boot script's frames, until the courtyard is open.
        for (int frame = 0; frame < 60 && Scene::FindOpenScene(String("courtyard.scene")) == nullptr; ++frame)
            GameEngine::Loop();
        if (Scene::FindOpenScene(String("courtyard.scene")) == nullptr)
            error = "the courtyard did not open";
    }

    ~DemoRun() {
        FrameSteps::SetEnabled(false);
        FrameSteps::Reset();
        if (GameEngineState::GetInstance() != nullptr || Platform::GetInstance() != nullptr) {
            GameEngine::ClearRestartRequest();
            GameEngine::Shutdown();
        }
        if (!GameWindow::IsWindowed())
            GameWindow::ToggleWindowed(false);
        LanguageDatabase::ReleaseCurrent();
        EngineSubsystems::Get() = savedHooks;
        GetScriptHooks() = savedScriptHooks;
        GameEngine::SetPlatformFactory(nullptr);
        GameEngine::SetFrameClock(nullptr);
        GameEngine::SetExecutablePath(nullptr);
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, "");
        RenderDevice::ResetProcessDefaults();
        K7EffectManager::ResetProcessDefaults();
        RenderGlobalParams::SetShadowRenderingQuality(1);
        D3D9SetConfiguration(D3D9Configuration());
        PlatformDebugOutput::SetSink(previousSink, previousContext);
        unsetenv("XDG_CONFIG_HOME");
        if (!root.empty())
            PlatformFolder::RemoveTree(root.c_str());
    }

    IDirect3DDevice9 *Device() const { return RenderDevice::GetState().mpDevice; }
};

// Each timed iteration on an engine started afresh (not timed): `body` runs with the courtyard open
// and the timing paused, resuming it around what it measures. False, with the benchmark skipped,
// when the engine did not start.
template <class Body> bool OnFreshDemo(benchmark::State &state, D3D9BackendKind backend, Body body) {
    state.PauseTiming();
    {
        DemoRun run(backend);
        if (!run.error.empty()) {
            state.SkipWithError(run.error.c_str());
            return false;
        }
        body(run);
    }
    state.ResumeTiming();
    return true;
}

// Argument 0: OpenGL on llvmpipe (the headless game); 1: the call recorder, which draws nothing
// (the graphics layer's own checks and state keeping only).
D3D9BackendKind Backend(const benchmark::State &state) {
    return state.range(0) == 0 ? D3D9BackendKind::OpenGLHeadless : D3D9BackendKind::Recorder;
}

void BM_DemoCourtyardFrame(benchmark::State &state) {
    FrameSteps::Totals totals;
    double cpu = 0.0, frames = 0.0;
    uint64_t heapCalls = 0, steadyHeapCalls = 0, steadyPictureHeapCalls = 0, steadyBusyFrames = 0;
    uint64_t loadingHeapCalls = 0, loadingBusyFrames = 0;
    double steadyFrames = 0.0;
    for (auto _ : state) {
        const bool ran = OnFreshDemo(state, Backend(state), [&](DemoRun &) {
            FrameSteps::Reset();
            FrameSteps::SetEnabled(true);
            CountPictureHeapCalls();
            const uint64_t calls = Heap::GetThreadCallCount();
            uint64_t steadyCalls = 0, steadyPictureCalls = 0;
            const double cpuBefore = ProcessCpuSeconds();
            state.ResumeTiming();
            for (int frame = 0; frame < kFrames; ++frame) {
                const uint64_t before = Heap::GetThreadCallCount();
                const uint64_t loadsBefore = HandleObjectInfo::GetLoadCount();
                if (frame == kFrames - kSteadyFrames) {
                    steadyCalls = before;
                    steadyPictureCalls = gPicture.calls;
                }
                GameEngine::Loop();
                const uint64_t frameCalls = Heap::GetThreadCallCount() - before;
                if (frame >= kFrames - kSteadyFrames && frameCalls != 0) {
                    ++steadyBusyFrames;
                    if (HandleObjectInfo::GetLoadCount() != loadsBefore) {
                        loadingHeapCalls += frameCalls;
                        ++loadingBusyFrames;
                    }
                }
            }
            state.PauseTiming();
            cpu += ProcessCpuSeconds() - cpuBefore;
            heapCalls += Heap::GetThreadCallCount() - calls;
            steadyHeapCalls += Heap::GetThreadCallCount() - steadyCalls;
            steadyPictureHeapCalls += gPicture.calls - steadyPictureCalls;
            steadyFrames += kSteadyFrames;
            FrameSteps::SetEnabled(false);
            const FrameSteps::Totals &run_totals = FrameSteps::GetTotals();
            for (int s = 0; s < FrameSteps::kStepCount; ++s)
                totals.stepNs[s] += run_totals.stepNs[s];
            totals.frameNs += run_totals.frameNs;
            frames += run_totals.frames;
        });
        if (!ran)
            break;
    }
    if (frames == 0)
        return;
    for (int s = 0; s < FrameSteps::kStepCount; ++s) {
        std::string name = std::string("us_") + FrameSteps::Name(FrameSteps::Step(s));
        for (char &c : name)
            if (c == ' ')
                c = '_';
        state.counters[name] = double(totals.stepNs[s]) / frames / 1e3;
    }
    state.counters["us_frame"] = double(totals.frameNs) / frames / 1e3;
    state.counters["us_cpu_frame"] = cpu / frames * 1e6;
    state.counters["heap_calls"] = double(heapCalls) / frames;
    state.counters["heap_calls_steady"] = double(steadyHeapCalls) / steadyFrames;
    state.counters["heap_calls_picture_steady"] = double(steadyPictureHeapCalls) / steadyFrames;
    state.counters["heap_call_frames_steady"] = double(steadyBusyFrames) * kSteadyFrames / steadyFrames;
    state.counters["heap_calls_steady_loading"] = double(loadingHeapCalls) / steadyFrames;
    state.counters["heap_call_frames_steady_loading"] = double(loadingBusyFrames) * kSteadyFrames / steadyFrames;
    SetAnchor(state, "BM_DemoCourtyardReplay/" + std::to_string(state.range(0)) + "/iterations:1");
}
BENCHMARK(BM_DemoCourtyardFrame)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_DemoCourtyardReplay(benchmark::State &state) {
    double cpu = 0.0, replays = 0.0, calls = 0.0;
    int failed = 0;
    for (auto _ : state) {
        const bool ran = OnFreshDemo(state, Backend(state), [&](DemoRun &run) {
            for (int frame = 0; frame + 1 < kFrames; ++frame)
                GameEngine::Loop();
            // The last of the 600 frames, recorded.
            D3D9CallList list;
            run.Device()->SetCallList(&list);
            GameEngine::Loop();
            run.Device()->SetCallList(nullptr);
            calls += double(list.Size());
            const double cpuBefore = ProcessCpuSeconds();
            state.ResumeTiming();
            for (int replay = 0; replay < kFrames; ++replay)
                failed += list.Replay(run.Device());
            state.PauseTiming();
            cpu += ProcessCpuSeconds() - cpuBefore;
            replays += kFrames;
        });
        if (!ran)
            break;
    }
    if (replays == 0)
        return;
    state.counters["us_cpu_frame"] = cpu / replays * 1e6;
    state.counters["calls"] = calls / double(state.iterations());
    state.counters["failed_calls"] = double(failed) / replays;
}
BENCHMARK(BM_DemoCourtyardReplay)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

} // namespace
