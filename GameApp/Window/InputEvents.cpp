// The raw input event hand-over.
#include "GameApp/Window/InputEvents.h"

#include <deque>

namespace {

// Routes each input event straight to the installed handler, or into a bounded queue when there is
// none. The field-by-field Post fills an event and passes it to the other Post, so the input
// switch and the choice of destination are decided in one place. The switch is tested at posting
// time: events queued before input went off can still be taken.
bool gInputEnabled = true;
InputEvents::Handler gHandler = nullptr;
void *gHandlerContext = nullptr;

// Allocated on first use and not deleted, so the queue stays usable while other static objects are
// built or destroyed.
std::deque<InputEvent> &Queue() {
    static std::deque<InputEvent> *sQueue = new std::deque<InputEvent>();
    return *sQueue;
}

} // namespace

namespace InputEvents {

void SetInputEnabled(bool enabled) { gInputEnabled = enabled; }
bool IsInputEnabled() { return gInputEnabled; }

void Post(const InputEvent &event) {
    if (!gInputEnabled)
        return;
    if (gHandler != nullptr) {
        gHandler(event, gHandlerContext);
        return;
    }
    std::deque<InputEvent> &queue = Queue();
    // With 4096 events waiting, the front one goes before the new one is added, so the count stays
    // 4096.
    if (queue.size() >= kMaxQueued)
        queue.pop_front();
    queue.push_back(event);
}

void Post(int code, int event, float x, float y, Agent *agent, int controller, InputMapper *filterMapper) {
    InputEvent posted;
    posted.mCode = code;
    posted.mEvent = event;
    posted.mX = x;
    posted.mY = y;
    posted.mpAgent = agent;
    posted.mController = controller;
    posted.mpFilterMapper = filterMapper;
    Post(posted);
}

// Installing a handler does not pass on events already queued; they wait for TakeEvent or
// ClearQueue.
void SetHandler(Handler handler, void *context) {
    gHandler = handler;
    gHandlerContext = context;
}

bool TakeEvent(InputEvent &event) {
    std::deque<InputEvent> &queue = Queue();
    if (queue.empty())
        return false;
    event = queue.front();
    queue.pop_front();
    return true;
}

size_t GetQueuedCount() { return Queue().size(); }
void ClearQueue() { Queue().clear(); }

} // namespace InputEvents
