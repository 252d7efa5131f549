// Shared state of the window layer's sources (video, windows, messages). Not for other code.
#pragma once

#include <cstdint>

struct SDL_Window;
class PlatformWindow;

namespace PlatformWindowInternal {

// Windows by SDL window id; main thread only.
void Register(PlatformWindow *window);
void Unregister(PlatformWindow *window);
PlatformWindow *FindBySdlId(uint32_t id);
// Calls visit for every live window.
template <class F> void ForEachWindow(F visit);
int WindowCount();
PlatformWindow *WindowAt(int index);

// Watches the display connection of a newly created window (once per process).
void WatchDisplay(SDL_Window *window);
// True once after the display was lost: the caller reports it and closes the windows.
bool TakeDisplayLoss();
// Whether the video system may still be called.
bool IsVideoUsable();
// SDL has read the display's events (its mouse state now follows the engine's own pointer moves).
void OnEventsPumped();
// Whether events can come from outside the process (a display). The off-screen and dummy
// drivers make events only inside calls of this process, which drain before any wait; waiting
// on SDL there would poll.
bool HasEventSource();
// The SDL event type of posted-message wake-ups.
uint32_t WakeEventType();
// Wakes a thread blocked in SDL's event wait (any thread).
void WakeVideoWait();

} // namespace PlatformWindowInternal

template <class F> void PlatformWindowInternal::ForEachWindow(F visit) {
    for (int i = 0; i < WindowCount(); ++i)
        visit(*WindowAt(i));
}
