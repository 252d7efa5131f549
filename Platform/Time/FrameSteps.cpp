// The frame step timer (see the header).
#include "Platform/Time/FrameSteps.h"

#include "Platform/Time/PlatformTime.h"

namespace FrameSteps {

namespace detail {
bool gTiming = false;
Frame gFrame;
int64_t (*gClock)() = nullptr;
thread_local constinit char tThreadTag = 0;
} // namespace detail

namespace {

using detail::gFrame;
using detail::Now;
using detail::OnFrameThread;

bool gEnabled = false;
// Raw readings: the time-stamp counter's ticks, or the test's clock.
Totals gRaw;
Totals gTotals; // in nanoseconds, made from gRaw when asked
// The monotonic counter and the time-stamp counter when timing was switched on, to convert.
int64_t gCounterAtEnable = 0;
uint64_t gTicksAtEnable = 0;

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

void SetClock(int64_t (*read)()) { detail::gClock = read; }

void BeginFrame() {
    if (!gEnabled)
        return;
    gFrame = detail::Frame();
    gFrame.threadTag = &detail::tThreadTag;
    gFrame.start = gFrame.stepStart = Now();
    gFrame.switches = 1;
    detail::gTiming = true;
}

void EndFrame() {
    if (!detail::gTiming || !OnFrameThread())
        return;
    detail::gTiming = false;
    const int64_t now = Now();
    detail::SwitchAt(now, gFrame.current);
    for (int s = 0; s < kStepCount; ++s)
        gRaw.stepNs[s] += gFrame.steps[s];
    gRaw.frameNs += now - gFrame.start;
    gRaw.switches += gFrame.switches;
    ++gRaw.frames;
}

const Totals &GetTotals() {
    // Time-stamp ticks to nanoseconds by the monotonic counter over the same stretch (since
    // timing was switched on); the test's clock reads nanoseconds already.
    double nsPerTick = 1.0;
    if (detail::gClock == nullptr) {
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

} // namespace FrameSteps
