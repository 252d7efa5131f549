// The raw input events the game window posts (keys, mouse buttons, pointer movement, wheel),
// on their way to the input mappers. The window posts here; the input mappers install a handler
// that takes each event (their PostEvent); until one is installed the events wait in a queue
// that TakeEvent empties, in order. While input is switched off (system-message mode) posts are
// dropped, as the input mappers' own switch drops them.
// Invariants: main thread only; an event is delivered to exactly one place (the handler, else
// the queue) and never while input is off; the queue holds at most kMaxQueued events, the
// oldest going first when it overflows.
#pragma once

#include <cstddef>

class Agent;
class InputMapper;

struct InputEvent {
    int mCode = 0;      // input code: virtual keys, 768.. mouse buttons, 784 pointer, 801/802 wheel
    int mEvent = 0;     // 0 begin (press, move), 1 end (release, leave, wheel step, double click)
    float mX = 0.0f;    // normalised to the client area
    float mY = 0.0f;
    Agent *mpAgent = nullptr; // the agent under the pointer for buttons and the wheel
    int mController = -1;
    InputMapper *mpFilterMapper = nullptr;
};

namespace InputEvents {

constexpr size_t kMaxQueued = 4096;

void SetInputEnabled(bool enabled);
bool IsInputEnabled();

void Post(int code, int event, float x, float y, Agent *agent, int controller, InputMapper *filterMapper);
void Post(const InputEvent &event);

using Handler = void (*)(const InputEvent &event, void *context);
void SetHandler(Handler handler, void *context);

bool TakeEvent(InputEvent &event);
size_t GetQueuedCount();
void ClearQueue();

} // namespace InputEvents
