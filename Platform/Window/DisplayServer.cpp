// The X display server without a window (see DisplayServer.h).
#include "Platform/Window/DisplayServer.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>

#include "Platform/Window/WindowMessages.h"

namespace {

bool DisplayNamed() {
    const char *name = std::getenv("DISPLAY");
    return name != nullptr && name[0] != '\0';
}

// The key symbols of a virtual key (a modifier has one per side); false for codes without any.
bool KeySymbols(int virtualKey, KeySym &first, KeySym &second) {
    second = NoSymbol;
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        first = XK_a + (virtualKey - 'A');
        return true;
    }
    if (virtualKey >= '0' && virtualKey <= '9') {
        first = XK_0 + (virtualKey - '0');
        return true;
    }
    switch (virtualKey) {
    case VK_SPACE: first = XK_space; return true;
    case VK_RETURN: first = XK_Return; return true;
    case VK_TAB: first = XK_Tab; return true;
    case VK_ESCAPE: first = XK_Escape; return true;
    case VK_BACK: first = XK_BackSpace; return true;
    case VK_SHIFT:
        first = XK_Shift_L;
        second = XK_Shift_R;
        return true;
    case VK_CONTROL:
        first = XK_Control_L;
        second = XK_Control_R;
        return true;
    case VK_MENU:
        first = XK_Alt_L;
        second = XK_Alt_R;
        return true;
    default: return false;
    }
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

KeyState GetKeyState(int virtualKey) {
    KeySym symbols[2];
    if (!KeySymbols(virtualKey, symbols[0], symbols[1]) || !DisplayNamed())
        return KeyState::eUnknown;
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return KeyState::eUnknown;
    // One bit per key code, key code 8 * i + j in bit j of byte i.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    KeyState state = KeyState::eUnknown;
    for (KeySym symbol : symbols) {
        if (symbol == NoSymbol)
            continue;
        KeyCode code = XKeysymToKeycode(display, symbol);
        if (code == 0)
            continue;
        if ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1u) {
            state = KeyState::eDown;
            break;
        }
        state = KeyState::eUp;
    }
    XCloseDisplay(display);
    return state;
}

} // namespace PlatformDisplayServer
