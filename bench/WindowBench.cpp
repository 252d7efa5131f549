// The message pump's cost: one look at an empty queue, and the processor time an inactive game
// window uses while it waits 5 seconds for a message (the waiting pass of the application loop).
// With a display (DISPLAY set, as bench/run-window-bench.sh arranges under Xvfb) the window is a
// real X11 window; without one it is made by SDL's off-screen driver.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "GameApp/Window/MessagePump.h"
#include "Platform/Window/PlatformWindow.h"

namespace {

bool NoProcedure(void *, const WindowMessage &, int64_t &) { return false; }

PlatformWindow &BenchWindow() {
    static PlatformWindow *sWindow = [] {
        const char *display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0')
            SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        auto *window = new PlatformWindow();
        PlatformWindow::CreateParams params;
        params.mTitle = "Idle window";
        params.mX = 30;
        params.mY = 30;
        params.mClientWidth = 800;
        params.mClientHeight = 450;
        params.mbOpenGL = false;
        window->Create(params, &NoProcedure, nullptr);
        window->Show(true);
        return window;
    }();
    return *sWindow;
}

void DrainMessages() {
    WindowMessage message;
    while (PlatformMessages::Peek(message, true)) {
    }
}

double ThreadCpuSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_PeekEmptyQueue(benchmark::State &state) {
    PlatformWindow &window = BenchWindow();
    if (!window.Exists()) {
        state.SkipWithError("no window");
        return;
    }
    DrainMessages();
    WindowMessage message;
    for (auto _ : state)
        benchmark::DoNotOptimize(PlatformMessages::Peek(message, true));
    state.SetLabel(PlatformVideo::GetDriverName());
}
BENCHMARK(BM_PeekEmptyQueue);

// One 5-second wait of an inactive window: the loop blocks in WaitMessage until a message comes
// (posted here by a thread after 5 s). Reports the process's processor time over the wait.
void BM_InactiveWindowIdle5s(benchmark::State &state) {
    PlatformWindow &window = BenchWindow();
    if (!window.Exists()) {
        state.SkipWithError("no window");
        return;
    }
    double cpuMs = 0.0;
    double threadMs = 0.0;
    for (auto _ : state) {
        DrainMessages();
        std::thread poster([] {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            PlatformMessages::Post(nullptr, WM_NULL, 0, 0);
        });
        auto start = std::chrono::steady_clock::now();
        double cpuStart = ProcessCpuSeconds();
        double threadStart = ThreadCpuSeconds();
        MessagePump::WaitMessage();
        double threadEnd = ThreadCpuSeconds();
        double cpuEnd = ProcessCpuSeconds();
        auto end = std::chrono::steady_clock::now();
        poster.join();
        DrainMessages();
        cpuMs = (cpuEnd - cpuStart) * 1000.0;
        threadMs = (threadEnd - threadStart) * 1000.0;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    // The waiting thread's own time, and the whole process's (which also pays for starting and
    // ending the thread that posts the waking message).
    state.counters["wait_thread_cpu_ms"] = threadMs;
    state.counters["process_cpu_ms"] = cpuMs;
    state.counters["process_cpu_percent"] = cpuMs / 50.0;
    state.SetLabel(PlatformVideo::GetDriverName());
}
BENCHMARK(BM_InactiveWindowIdle5s)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
