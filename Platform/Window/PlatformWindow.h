// The game's window on SDL2 and the message queue that feeds it. The window layer turns SDL's
// events into the window messages of WindowMessages.h, so the engine's message maps run as they
// would on the original platform, and offers the window calls those maps make (rectangles,
// positions, client size, full screen, focus, capture, cursor confinement and visibility).
//
// Video: the first window brings SDL's video up once per process and it stays up. Windows are
// made without OpenGL: the graphics layer makes a window OpenGL-capable (EnableOpenGL) when it
// first asks for a context on it, so a process that draws nothing never loads the OpenGL driver
// (on a software renderer that costs a large part of a second). Once loaded the OpenGL library
// stays for the life of the process. Without a display the off-screen driver is used, with a
// message. When the
// display goes away (the X server ends), the layer reports it once, posts WM_CLOSE to every
// window, and from then on never calls into the video system for those windows again.
//
// Messages: Peek drains SDL's events into an internal queue and answers them in order; Wait
// blocks without using the processor until an event or a posted message arrives. Post and
// PostQuit may be called from any thread; everything else runs on the thread that created the
// windows. Dispatch hands a message to its window's procedure and applies the original
// platform's default handling when the procedure leaves it (WM_CLOSE destroys the window,
// Alt+F4 closes it).
// Invariants: a message names a live window or none; a destroyed window receives nothing more;
// the key-state table answers "down now or pressed since the last question" per virtual key.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Window/WindowMessages.h"

namespace PlatformVideo {

// Brings SDL's video up when it is not yet (idempotent). False when no driver, not even the
// off-screen one, can start; `problem`, when given, then receives SDL's reason.
bool Initialize(std::string *problem = nullptr);
bool IsInitialized();
// The SDL video driver in use ("x11", "wayland", "offscreen", ...), empty before Initialize.
std::string GetDriverName();
// Whether the display connection was lost.
bool IsDisplayLost();
// Whether the game is seen: video is up on a display (neither the off-screen nor the dummy
// driver) whose connection holds.
bool HasDisplay();
// Why the off-screen driver is in use when Initialize had to fall back to it (a full line for
// the console), else empty.
std::string GetFallbackNote();
// Makes the window able to take an OpenGL context: loads the OpenGL library (once per process,
// kept loaded) and, for a window made without OpenGL, rebuilds its native surface for OpenGL.
// The handle, the window's id, title, position, size and visibility stay; a shown window may
// see hide, show and focus messages while it is rebuilt. False (with SDL's error) when the
// system offers no OpenGL for it.
bool EnableOpenGL(WindowHandle window);

} // namespace PlatformVideo

class PlatformWindow {
public:
    // The window procedure: answers whether it handled the message and sets the result.
    using Procedure = bool (*)(void *context, const WindowMessage &message, int64_t &result);

    struct CreateParams {
        std::string mTitle;
        // Outer position and client size.
        int mX = 0;
        int mY = 0;
        int mClientWidth = 0;
        int mClientHeight = 0;
        bool mbTopmost = false;
        bool mbResizable = false;
        // OpenGL from the start. Otherwise the window is made without it and the graphics layer
        // makes it OpenGL-capable when it first asks for a context (EnableOpenGL).
        bool mbOpenGL = false;
    };

    PlatformWindow() = default;
    // Destroys the window when it still exists.
    ~PlatformWindow();
    PlatformWindow(const PlatformWindow &) = delete;
    PlatformWindow &operator=(const PlatformWindow &) = delete;

    // Creates the (hidden) window; the procedure receives WM_CREATE before Create returns. False
    // when it cannot be made; `problem`, when given, then receives why (SDL's reason).
    bool Create(const CreateParams &params, Procedure procedure, void *context, std::string *problem = nullptr);
    // Sends WM_DESTROY to the procedure, then destroys the window. False when there was none.
    bool Destroy();
    bool Exists() const { return mpWindow != nullptr; }
    // The handle: the SDL_Window (null when there is no window).
    WindowHandle GetHandle() const { return mpWindow; }
    static PlatformWindow *FromHandle(WindowHandle handle);

    void SetTitle(const std::string &title);
    std::string GetTitle() const;
    void Show(bool show);
    bool IsVisible() const;
    // Outer rectangle on the desktop, frame included.
    bool GetWindowRect(WindowRect &rect) const;
    // 0, 0, client width, client height.
    bool GetClientRect(WindowRect &rect) const;
    // Moves the outer top-left corner to (x, y) without resizing; `topmost` keeps it above
    // other windows, false takes it out of that band.
    bool SetWindowPos(int x, int y, bool topmost);
    // Sets the client size; -1 keeps a dimension.
    bool ResizeClient(int width, int height);
    bool ClientToScreen(int &x, int &y) const;
    bool ScreenToClient(int &x, int &y) const;
    // Full screen at the given size (the nearest mode the display has), or back to the window.
    bool SetFullscreen(bool fullscreen, int width, int height);
    bool IsFullscreen() const;
    // The frame with its caption and minimise box, or none.
    bool SetBordered(bool bordered);
    // Keeps the window above others, or takes it out of that band.
    bool SetAlwaysOnTop(bool topmost);
    // Whether the window has the keyboard focus (the active window).
    bool IsActive() const;
    void SetFocus();
    // Keeps the pointer's events coming while a button is held outside the window.
    void SetCapture(bool capture);
    // Keeps the pointer inside a rectangle of desktop pixels (clipped to the window), or frees it.
    bool ConfineCursor(const WindowRect *screenRect);
    // Asks for one WM_MOUSELEAVE when the pointer next leaves the client area.
    void TrackMouseLeave() { mbTrackLeave = true; }
    // Sets the window's icon from 32-bit pixels (BGRA rows, top row first).
    bool SetIcon(const uint32_t *bgraPixels, int width, int height);

    // Calls the procedure (or the default handling) now, as SendMessage does.
    int64_t Send(uint32_t message, uint64_t wParam, int64_t lParam);

    // --- Used by the message queue --------------------------------------------------------
    uint32_t GetSdlWindowId() const { return mSdlId; }
    bool mbTrackLeave = false;
    bool mbSizeMovePending = false;
    // Full-screen switches move and resize the window; those are not the user's doing.
    bool mbSuppressSizeMove = false;
    bool mbDisplayLost = false;

private:
    friend struct PlatformWindowAccess;
    WindowHandle mpWindow = nullptr;
    uint32_t mSdlId = 0;
    Procedure mpProcedure = nullptr;
    void *mpContext = nullptr;
};

namespace PlatformMessages {

// The next message, removed from the queue when `remove`; false when the queue is empty.
bool Peek(WindowMessage &message, bool remove = true);
// Whether a quit the player asked for waits in the queue: WM_CLOSE for a live window (the window
// manager's close, the system's quit, the display's loss) or Alt+F4 for a live window (its first
// key-down, not an auto-repeat). A WM_QUIT does not count: the engine posts it itself, and it ends
// the application loop after the frame that posted it. Reads the system's events into the queue
// first, as Peek does, and takes nothing from it: the messages stay in order for the pump. Steps
// that run long between two pumps ask it.
bool IsQuitWaiting();
// Blocks until the queue holds a message (at once when it does).
void Wait();
// As Wait, for at most the given milliseconds; true when a message is waiting.
bool WaitFor(int milliseconds);
// Appends a message from any thread; it wakes a Wait.
bool Post(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);
// Posts WM_QUIT with the exit code as wParam.
void PostQuit(int exitCode);
// Hands the message to its window (no window: nothing) and answers the result.
int64_t Dispatch(const WindowMessage &message);
// The default handling of a message no procedure handled.
int64_t DefaultProcedure(PlatformWindow &window, const WindowMessage &message);

// Key-state table of virtual keys (mouse buttons 1, 2, 4, 5, 6 included), kept from the events
// the queue has seen: whether the key is down now or was pressed since the last question about
// it (the question clears the "pressed since" mark). A key's repeats and release give the code
// its press gave, even when the layout changed meanwhile; a code is down while a key whose press
// gave it is held.
bool GetAsyncKeyState(int virtualKey);
// Whether the key is down now.
bool IsKeyDown(int virtualKey);
// Where the keyboard layout is read from when SDL says it changed (SDL_KEYMAPCHANGED): the key
// code of each scancode as `keyOfScancode` gives it instead of SDL's current layout; nullptr
// restores SDL's. For tests, whose off-screen video driver never changes its layout.
void SetKeyLayoutSourceForTesting(int32_t (*keyOfScancode)(int sdlScancode));

} // namespace PlatformMessages

namespace PlatformCursor {

// The pointer's position on the desktop, as of the events read so far (over a window of the
// process, the window's; after SetPosition, the place it moved to).
bool GetPosition(int &x, int &y);
bool SetPosition(int x, int y);
// The original platform's display counter: show increments it, hide decrements it, and the
// pointer is visible while it is 0 or more. Answers the new count.
int ShowCursor(bool show);
// The pointer's shape over the window: hidden (no shape, as full screen wants it) or the normal
// arrow; a hidden shape hides the pointer whatever the display counter says.
void SetShapeHidden(bool hidden);

} // namespace PlatformCursor
