// The frame step timer (see the header).
#include "Platform/Time/FrameSteps.h"

#include "Platform/Time/PlatformTime.h"

namespace FrameSteps {

namespace detail {
bool gTiming = false;
} // namespace detail

namespace {

bool gEnabled = false;
int64_t (*gClock)() = nullptr;
// Raw readings: the time-stamp counter (a few nanoseconds a reading, where the monotonic clock
// of a virtual machine can take a hundred: a device call reads twice), or the test's clock.
Totals gRaw;
Totals gTotals; // in nanoseconds, made from gRaw when asked
// The monotonic counter and the time-stamp counter when timing was switched on, to convert.
int64_t gCounterAtEnable = 0;
uint64_t gTicksAtEnable = 0;
// The frame under way: its thread (known by the address of a variable each thread has its own
// of, which is cheaper to compare on every graphics call than asking for the thread's handle),
// its start, the step running and when it started.
thread_local char tThreadTag;
const char *gThreadTag = nullptr;
int64_t gFrameStart = 0;
int64_t gStepStart = 0;
Step gCurrent = kOther;
int64_t gFrameSteps[kStepCount] = {};
uint64_t gFrameSwitches = 0;

bool OnFrameThread() { return &tThreadTag == gThreadTag; }

int64_t Now() {
    return gClock != nullptr ? gClock() : static_cast<int64_t>(PlatformTime::ReadTimeStampCounter());
}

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
    if (on && !gEnabled) {
        gCounterAtEnable = PlatformTime::GetCounter();
        gTicksAtEnable = PlatformTime::ReadTimeStampCounter();
    }
    gEnabled = on;
    if (!on)
        detail::gTiming = false;
}

void SetClock(int64_t (*read)()) { gClock = read; }

void BeginFrame() {
    if (!gEnabled)
        return;
    gThreadTag = &tThreadTag;
    gFrameStart = gStepStart = Now();
    gCurrent = kOther;
    for (int64_t &ns : gFrameSteps)
        ns = 0;
    gFrameSwitches = 1;
    detail::gTiming = true;
}

void EndFrame() {
    if (!detail::gTiming || !OnFrameThread())
        return;
    detail::gTiming = false;
    const int64_t now = Now();
    CloseStep(now);
    for (int s = 0; s < kStepCount; ++s)
        gRaw.stepNs[s] += gFrameSteps[s];
    gRaw.frameNs += now - gFrameStart;
    gRaw.switches += gFrameSwitches;
    ++gRaw.frames;
}

const Totals &GetTotals() {
    // Time-stamp ticks to nanoseconds by the monotonic counter over the same stretch (since
    // timing was switched on); the test's clock reads nanoseconds already.
    double nsPerTick = 1.0;
    if (gClock == nullptr) {
        const int64_t ns = PlatformTime::GetCounter() - gCounterAtEnable;
        const uint64_t ticks = PlatformTime::ReadTimeStampCounter() - gTicksAtEnable;
        nsPerTick = ticks > 0 && ns > 0 ? double(ns) / double(ticks) : 1.0;
    }
    gTotals = gRaw;
    if (nsPerTick != 1.0) {
        for (int64_t &ns : gTotals.stepNs)
            ns = static_cast<int64_t>(double(ns) * nsPerTick);
        gTotals.frameNs = static_cast<int64_t>(double(gRaw.frameNs) * nsPerTick);
    }
    return gTotals;
}

void Reset() {
    gRaw = Totals();
    gTotals = Totals();
}

namespace detail {

Step Switch(Step next, bool &switched) {
    const Step previous = gCurrent;
    if (next == previous || !OnFrameThread())
        return previous;
    CloseStep(Now());
    gCurrent = next;
    switched = true;
    return previous;
}

void Restore(Step previous) {
    // The frame may have ended (or timing been switched off) inside the stretch.
    if (!gTiming || !OnFrameThread())
        return;
    CloseStep(Now());
    gCurrent = previous;
}

} // namespace detail

} // namespace FrameSteps
