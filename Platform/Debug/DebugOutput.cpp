// Debug output to standard error, or to a sink installed by the application or a test. The
// sink is read and written under a lock so that worker threads may write while it changes.
#include "Platform/Debug/DebugOutput.h"

#include <cstdio>
#include <mutex>

namespace {

struct DebugOutputState {
    std::mutex lock;
    PlatformDebugOutput::Sink sink = nullptr;
    void *context = nullptr;
};

DebugOutputState &State() {
    // Never destroyed: static destructors elsewhere may still write.
    static DebugOutputState *sState = new DebugOutputState();
    return *sState;
}

} // namespace

void PlatformDebugOutput::Write(const char *text) {
    if (text == nullptr)
        return;
    DebugOutputState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.sink != nullptr) {
        state.sink(text, state.context);
        return;
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void PlatformDebugOutput::SetSink(Sink sink, void *context, Sink *previousSink, void **previousContext) {
    DebugOutputState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (previousSink != nullptr)
        *previousSink = state.sink;
    if (previousContext != nullptr)
        *previousContext = state.context;
    state.sink = sink;
    state.context = context;
}
