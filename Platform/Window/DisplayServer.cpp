// The X display server without a window (see DisplayServer.h).
#include "Platform/Window/DisplayServer.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace {

bool DisplayNamed() {
    const char *name = std::getenv("DISPLAY");
    return name != nullptr && name[0] != '\0';
}

} // namespace

namespace PlatformDisplayServer {

bool CanConnect() {
    if (!DisplayNamed())
        return false;
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}

} // namespace PlatformDisplayServer
