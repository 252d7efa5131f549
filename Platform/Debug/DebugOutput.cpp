// Debug output to standard error, or to a sink installed by the application or a test. The
// sink is read and written under a lock so that worker threads may write while it changes.
#include "Platform/Debug/DebugOutput.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Platform/CRT/WinCRT.h"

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

void PlatformDebugOutput::Printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    VPrintf(format, args);
    va_end(args);
}

void PlatformDebugOutput::VFormat(char *buffer, size_t size, const char *format, va_list args) {
    if (buffer == nullptr || size == 0)
        return;
    buffer[0] = '\0';
    if (format == nullptr)
        return;
    // VFormat never writes past the buffer and always terminates it: a longer text is cut.
    int length = WinCRT::VFormat(buffer, size, format, args);
    const size_t formatLength = std::strlen(format);
    if (size >= 2 && length >= static_cast<int>(size) && formatLength > 0 && format[formatLength - 1] == '\n')
        buffer[size - 2] = '\n';
}

void PlatformDebugOutput::VPrintf(const char *format, va_list args) {
    if (format == nullptr)
        return;
    char buffer[kPrintfBufferSize];
    VFormat(buffer, sizeof buffer, format, args);
    Write(buffer);
}
