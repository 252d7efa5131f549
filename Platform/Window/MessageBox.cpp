// Message boxes through SDL (which needs no initialised video for them), with a copy on
// standard error.
#include "Platform/Window/MessageBox.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Platform/Window/PlatformWindow.h"

namespace {

// Sends a message box either to an installed sink or to standard error and SDL, with gLock keeping
// the sink and its context a matching pair.
std::mutex gLock;
PlatformMessageBox::Sink gSink = nullptr;
void *gSinkContext = nullptr;

// Once video is up, its driver and the state of the display decide; before that, a non-empty
// display variable counts without trying to connect.
bool DisplayAvailable() {
    if (PlatformVideo::IsInitialized())
        return PlatformVideo::GetDriverName() != "offscreen" && PlatformVideo::GetDriverName() != "dummy" &&
               !PlatformVideo::IsDisplayLost();
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && x[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

} // namespace

namespace PlatformMessageBox {

void Show(const std::string &text, const std::string &caption, uint32_t style) {
    Sink sink;
    void *context;
    {
        // The pair is copied under the lock and used outside it, so a sink may itself call Show or
        // SetSink without blocking on gLock.
        std::lock_guard<std::mutex> guard(gLock);
        sink = gSink;
        context = gSinkContext;
    }
    if (sink != nullptr) {
        sink(text, caption, style, context);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    if (!DisplayAvailable())
        return;
    // A style of 0x2030 masks to 0x30 and gives a warning; the caption "Error" overrides either
    // result.
    uint32_t flags = (style & 0xF0) == MB_ICONEXCLAMATION ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
    if (caption == "Error")
        flags = SDL_MESSAGEBOX_ERROR;
    SDL_ShowSimpleMessageBox(flags, caption.c_str(), text.c_str(), nullptr);
}

Sink SetSink(Sink sink, void *context, void **previousContext) {
    std::lock_guard<std::mutex> guard(gLock);
    Sink previous = gSink;
    if (previousContext != nullptr)
        *previousContext = gSinkContext;
    gSink = sink;
    gSinkContext = context;
    return previous;
}

} // namespace PlatformMessageBox
