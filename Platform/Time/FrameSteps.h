// The frame's time split into its steps, for the benchmarks and the profiling tools: the engine's
// frame marks where each of its steps starts, the graphics layer marks its own calls (the device
// step, nested inside whichever step made them), and every clock reading between the start of a
// frame and its end goes to exactly one step. The totals add up to the frames' time by
// construction: a switch reads the clock once, closes the step that ran and opens the next.
//
// Off (the default) a mark costs one test of a flag: nothing is read or counted. On, only the
// thread that began the frame is timed (a loader thread's device call changes nothing), and a
// mark for the step already running (a device call made inside another one) reads nothing.
//
// Invariant: while off, or outside a frame, no mark changes the totals; inside a frame the
// current step is always one of Step's values and sum(step times) == frame time.
#pragma once

#include <cstdint>

#include "Platform/Time/PlatformTime.h"

namespace FrameSteps {

enum Step : uint8_t {
    kOther = 0,        // the clocks, memory pools, object cache, sound, movies, save restore
    kScript,           // input dispatch, the script update, dialogs, the post-update call
    kAnimation,        // playback controllers, chores, animation managers, walk animators
    kSceneUpdate,      // scenes and agents set up, property-set callbacks, cameras, movers, triggers
    kRenderSubmission, // the frame's picture: scenes prepared and rendered, effects, overlays
    kDevice,           // calls on the graphics layer (and what the backend does under them)
    kStepCount
};

// The name of a step ("script", "device", ...).
const char *Name(Step step);

struct Totals {
    int64_t stepNs[kStepCount] = {};
    int64_t frameNs = 0;   // from each frame's begin to its end
    uint32_t frames = 0;   // frames ended
    uint64_t switches = 0; // clock readings that changed the step (begin and end included)
};

// Whether frames are timed (off by default). Switching off inside a frame drops that frame.
void SetEnabled(bool on);
// Where time is read, in nanoseconds (null: the processor's time-stamp counter, converted to
// nanoseconds by the monotonic counter over the time timing has been on). Tests install their own.
void SetClock(int64_t (*read)());

// A frame starts on the calling thread in step kOther; its end adds its time to the totals.
void BeginFrame();
void EndFrame();

// The totals since the last reset (converted when asked: the steps' sum may differ from the
// frame time by the rounding of each), and a fresh start.
const Totals &GetTotals();
void Reset();

namespace detail {
extern bool gTiming; // on, and inside a frame
// The frame under way. A graphics call switches steps twice; the switch is inline, a clock
// reading and a few additions, since a frame makes about a thousand of them.
struct Frame {
    const char *threadTag = nullptr; // the address of the frame thread's tThreadTag
    int64_t start = 0;
    int64_t stepStart = 0;
    Step current = kOther;
    int64_t steps[kStepCount] = {};
    uint64_t switches = 0;
};
extern Frame gFrame;
extern int64_t (*gClock)();
// Each thread has its own, so its address names the thread; cheaper to compare on every graphics
// call than asking for the thread's handle. (No initialiser to run, so no access wrapper.)
extern thread_local constinit char tThreadTag __attribute__((tls_model("initial-exec")));

inline bool OnFrameThread() { return &tThreadTag == gFrame.threadTag; }
// The time-stamp counter (a few nanoseconds a reading, where the monotonic clock of a virtual
// machine can take a hundred), or the test's clock.
inline int64_t Now() {
    return gClock != nullptr ? gClock() : static_cast<int64_t>(PlatformTime::ReadTimeStampCounter());
}
// Closes the running step at `now` and makes `next` the running one.
inline void SwitchAt(int64_t now, Step next) {
    gFrame.steps[gFrame.current] += now - gFrame.stepStart;
    gFrame.stepStart = now;
    ++gFrame.switches;
    gFrame.current = next;
}
} // namespace detail

// Marks a stretch of the frame as `step` for its lifetime, then goes back to the step before.
// Nothing is read when the step is already running (a graphics call made inside another one).
class Scope {
public:
    // Inline at every graphics call (a compiler left to itself calls the destructor).
    __attribute__((always_inline)) explicit Scope(Step step) {
        if (detail::gTiming && step != detail::gFrame.current && detail::OnFrameThread()) {
            mPrevious = detail::gFrame.current;
            detail::SwitchAt(detail::Now(), step);
            mSwitched = true;
        }
    }
    __attribute__((always_inline)) ~Scope() {
        // The frame may have ended (or timing been switched off) inside the stretch.
        if (mSwitched && detail::gTiming && detail::OnFrameThread())
            detail::SwitchAt(detail::Now(), mPrevious);
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    Step mPrevious = kOther;
    bool mSwitched = false;
};

} // namespace FrameSteps
