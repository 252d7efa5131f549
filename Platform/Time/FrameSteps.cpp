// The frame step timer (see the header).
#include "Platform/Time/FrameSteps.h"

#include <pthread.h>

#include "Platform/Time/PlatformTime.h"

namespace FrameSteps {

namespace detail {
bool gTiming = false;
} // namespace detail

namespace {

bool gEnabled = false;
int64_t (*gClock)() = nullptr;
Totals gTotals;
// The frame under way: its thread, its start, the step running and when it started.
pthread_t gThread;
int64_t gFrameStart = 0;
int64_t gStepStart = 0;
Step gCurrent = kOther;
int64_t gFrameSteps[kStepCount] = {};
uint64_t gFrameSwitches = 0;

int64_t Now() { return gClock != nullptr ? gClock() : PlatformTime::GetCounter(); }

void CloseStep(int64_t now) {
    gFrameSteps[gCurrent] += now - gStepStart;
    gStepStart = now;
    ++gFrameSwitches;
}

} // namespace

const char *Name(Step step) {
    static const char *const kNames[kStepCount] = {"other",       "script", "animation", "scene update",
                                                   "render submission", "device"};
    return step < kStepCount ? kNames[step] : "?";
}

void SetEnabled(bool on) {
    gEnabled = on;
    if (!on)
        detail::gTiming = false;
}

void SetClock(int64_t (*read)()) { gClock = read; }

void BeginFrame() {
    if (!gEnabled)
        return;
    gThread = pthread_self();
    gFrameStart = gStepStart = Now();
    gCurrent = kOther;
    for (int64_t &ns : gFrameSteps)
        ns = 0;
    gFrameSwitches = 1;
    detail::gTiming = true;
}

void EndFrame() {
    if (!detail::gTiming || !pthread_equal(gThread, pthread_self()))
        return;
    detail::gTiming = false;
    const int64_t now = Now();
    CloseStep(now);
    for (int s = 0; s < kStepCount; ++s)
        gTotals.stepNs[s] += gFrameSteps[s];
    gTotals.frameNs += now - gFrameStart;
    gTotals.switches += gFrameSwitches;
    ++gTotals.frames;
}

const Totals &GetTotals() { return gTotals; }

void Reset() { gTotals = Totals(); }

namespace detail {

Step Switch(Step next, bool &switched) {
    const Step previous = gCurrent;
    if (next == previous || !pthread_equal(gThread, pthread_self()))
        return previous;
    CloseStep(Now());
    gCurrent = next;
    switched = true;
    return previous;
}

void Restore(Step previous) {
    // The frame may have ended (or timing been switched off) inside the stretch.
    if (!gTiming || !pthread_equal(gThread, pthread_self()))
        return;
    CloseStep(Now());
    gCurrent = previous;
}

} // namespace detail

} // namespace FrameSteps
