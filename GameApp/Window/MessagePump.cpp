// The application's message pump over the window layer's queue.
#include "GameApp/Window/MessagePump.h"

#include <sched.h>

#include <vector>

#include "Platform/Window/PlatformWindow.h"

namespace {

// Drains the window queue, offering each message to the registered filters before its window gets
// it, and keeps the flags and the idle handler list that the application loop works with. Filters
// and idle handlers are stored as pairs of a function and its context in two lists that live for
// the whole process. PumpMessages does not set the active flag or run the idle handlers; both are
// left to callers.
bool gQuitReceived = false;
bool gApplicationActive = false;

template <class Fn> struct Entry {
    Fn function;
    void *context;
};

std::vector<Entry<MessagePump::MessageFilter>> &Filters() {
    static std::vector<Entry<MessagePump::MessageFilter>> *sFilters = new std::vector<Entry<MessagePump::MessageFilter>>();
    return *sFilters;
}

std::vector<Entry<MessagePump::IdleHandler>> &IdleHandlers() {
    static std::vector<Entry<MessagePump::IdleHandler>> *sHandlers = new std::vector<Entry<MessagePump::IdleHandler>>();
    return *sHandlers;
}

// Function and context must both match, so one function can be registered for several objects. One
// call removes the first match; an entry added twice needs two removals.
template <class Fn> void RemoveEntry(std::vector<Entry<Fn>> &entries, Fn function, void *context) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].function == function && entries[i].context == context) {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

} // namespace

namespace MessagePump {

void SetQuitReceived(bool received) { gQuitReceived = received; }
bool IsQuitReceived() { return gQuitReceived; }
void SetApplicationActive(bool active) { gApplicationActive = active; }
bool IsApplicationActive() { return gApplicationActive; }

void AddMessageFilter(MessageFilter filter, void *context) {
    if (filter != nullptr)
        Filters().push_back({filter, context});
}

void RemoveMessageFilter(MessageFilter filter, void *context) { RemoveEntry(Filters(), filter, context); }

bool PreTranslateMessage(WindowMessage &message) {
    std::vector<Entry<MessageFilter>> &filters = Filters();
    // Newest first; the size is read again after each call, since a filter may change the list.
    for (size_t i = filters.size(); i > 0; --i) {
        // A filter may have shortened the list. With three filters, if the call at i = 3 removes
        // two of them, i = 2 is past the new size of 1 and is skipped, and i = 1 still runs.
        if (i > filters.size())
            continue;
        // Copied out of the list, because a filter that adds or removes entries can move the
        // vector's storage during the call.
        Entry<MessageFilter> entry = filters[i - 1];
        if (entry.function(message, entry.context))
            return true;
    }
    return false;
}

void AddIdleHandler(IdleHandler handler, void *context) {
    if (handler != nullptr)
        IdleHandlers().push_back({handler, context});
}

void RemoveIdleHandler(IdleHandler handler, void *context) { RemoveEntry(IdleHandlers(), handler, context); }

void RunIdleHandlers() {
    std::vector<Entry<IdleHandler>> &handlers = IdleHandlers();
    // Walks oldest first, so a handler added during the walk lands at the end and still runs in
    // this pass.
    for (size_t i = 0; i < handlers.size(); ++i) {
        Entry<IdleHandler> entry = handlers[i];
        entry.function(entry.context);
    }
}

bool PumpMessages() {
    WindowMessage message;
    while (PlatformMessages::Peek(message, true)) {
        bool keyDown = message.mMessage == WM_KEYDOWN || message.mMessage == WM_SYSKEYDOWN;
        // The test is limited to key-downs because Windows-style key-up messages carry this bit
        // too; without the limit, releases would be lost.
        if (keyDown && (message.mLParam & KF_REPEAT_BIT) != 0)
            continue;
        if (!PreTranslateMessage(message))
            PlatformMessages::Dispatch(message);
        // Tested after the filters, so a filter that answers true for WM_QUIT does not hide it
        // from the loop. Messages behind it stay queued for a later call.
        if (message.mMessage == WM_QUIT) {
            gQuitReceived = true;
            return true;
        }
    }
    return false;
}

void WaitMessage() { PlatformMessages::Wait(); }

// sched_yield returns at once when no other thread is ready, so a loop built on it still uses the
// processor; WaitMessage is the call that blocks.
void Yield() { sched_yield(); }

void PostQuitMessage(int exitCode) { PlatformMessages::PostQuit(exitCode); }

} // namespace MessagePump
