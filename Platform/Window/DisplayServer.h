// The X display server as the process sees it without a window of its own: whether the display
// that DISPLAY names accepts a connection, and which keys its keyboard holds down.
//
// Both questions open a short-lived connection of their own and close it before answering, so
// they work before SDL's video is up (the start-up asks them before any window exists) and do
// not disturb the connection SDL keeps. They are answered from the server's own key map
// (the core protocol's QueryKeymap), which holds the keyboard's state whichever window has the
// focus; that is what a real X server gives. Under Wayland an X server (XWayland) only knows
// the keys pressed while one of its own windows has the focus, and without an X server the
// state is unknown.
//
// Invariant: no Xlib state survives a call (no connection, no error handler left installed).
#pragma once


namespace PlatformDisplayServer {

// Whether DISPLAY names an X display that accepts a connection now. False when DISPLAY is unset
// or empty, when no server answers, or when the server refuses the connection.
bool CanConnect();

enum class KeyState { eUp, eDown, eUnknown };

// Whether the key of a virtual-key code is held down on the display's keyboard now. Unknown
// without a display that opens, and for codes that name no key of this layer or a key the
// server's keyboard does not have. Letters, digits, the space bar, Enter, Tab, Escape, Backspace
// and the generic modifiers (VK_SHIFT, VK_CONTROL, VK_MENU: either side) are known.
KeyState GetKeyState(int virtualKey);

} // namespace PlatformDisplayServer
