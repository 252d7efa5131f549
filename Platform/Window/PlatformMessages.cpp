// The message queue: SDL events translated into window messages, messages posted from any
// thread, the blocking wait, dispatch with the default handling, and the key-state table.
//
// Order, as on the original platform: posted messages come before input; within each, first in
// first out. One SDL event may make several messages (a focus change makes WM_ACTIVATEAPP and
// WM_ACTIVATE). The end of a move or resize (WM_EXITSIZEMOVE) is sent once after a batch of
// events that moved or resized a window in windowed mode, since SDL has no event for it.
#include "Platform/Window/PlatformWindow.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "Platform/Window/VirtualKeys.h"
#include "Platform/Window/WindowInternal.h"

namespace {

// Messages from any thread.
struct PostedQueue {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<WindowMessage> messages;
};

PostedQueue &Posted() {
    static PostedQueue *sQueue = new PostedQueue();
    return *sQueue;
}

// Translated input; main thread only.
std::deque<WindowMessage> &Input() {
    static std::deque<WindowMessage> *sQueue = new std::deque<WindowMessage>();
    return *sQueue;
}

// Key-state table: down now, and pressed since the last question.
bool gKeyDown[256];
bool gKeyPressedSince[256];

void SetKeyState(int key, bool down) {
    if (key <= 0 || key > 255)
        return;
    gKeyDown[key] = down;
    if (down)
        gKeyPressedSince[key] = true;
}

// The current keyboard layout and the virtual key of each of its keys: read when a key event
// first needs them and again after SDL says the layout changed. Main thread only.
struct KeyboardLayout {
    bool known = false;
    PlatformKeys::KeyLayout layout{};
    PlatformKeys::LayoutKeys keys{};
};

KeyboardLayout &CurrentLayout() {
    static KeyboardLayout *sLayout = new KeyboardLayout();
    return *sLayout;
}

int32_t (*gLayoutSource)(int sdlScancode) = nullptr;

const KeyboardLayout &KnownLayout() {
    KeyboardLayout &current = CurrentLayout();
    if (!current.known) {
        for (int scancode = 0; scancode < PlatformKeys::kScancodeCount; ++scancode)
            current.layout[scancode] = gLayoutSource != nullptr
                                           ? gLayoutSource(scancode)
                                           : SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
        current.keys = PlatformKeys::VirtualKeysOfLayout(current.layout);
        current.known = true;
    }
    return current;
}

// The virtual key each held key's press gave, by scancode (0: not held): its repeats and its
// release give the same one, whatever the layout has become since.
uint8_t gHeldKeys[PlatformKeys::kScancodeCount];

bool HeldByAnotherKey(int key, int scancode) {
    for (int other = 0; other < PlatformKeys::kScancodeCount; ++other)
        if (other != scancode && gHeldKeys[other] == key)
            return true;
    return false;
}

// The virtual key of a key event, and the held keys and the key-state table brought up to date:
// a code is down while a key whose press gave it is held.
int KeyOfEvent(const SDL_KeyboardEvent &event) {
    const bool down = event.type == SDL_KEYDOWN;
    const SDL_Keysym &sym = event.keysym;
    const int scancode = sym.scancode;
    if (scancode < 0 || scancode >= PlatformKeys::kScancodeCount)
        return 0;
    const bool numLock = (sym.mod & KMOD_NUM) != 0;
    const int held = gHeldKeys[scancode];
    int key = held;
    if (held == 0 || (down && event.repeat == 0)) {
        const KeyboardLayout &layout = KnownLayout();
        // An event whose key code is not the layout's (made before SDL read a layout that
        // changed again since, or pushed into SDL's queue by the process itself) is taken as it
        // comes.
        key = sym.sym == layout.layout[scancode] ? PlatformKeys::VirtualKeyOfLayout(layout.keys, scancode, numLock)
                                                 : PlatformKeys::VirtualKeyFromSdl(scancode, sym.sym, numLock);
    }
    gHeldKeys[scancode] = static_cast<uint8_t>(down ? key : 0);
    if (held != 0 && held != key && !HeldByAnotherKey(held, scancode))
        SetKeyState(held, false);
    if (down || !HeldByAnotherKey(key, scancode))
        SetKeyState(key, down);
    return key;
}

void Queue(PlatformWindow &window, uint32_t message, uint64_t wParam, int64_t lParam) {
    WindowMessage queued;
    queued.mWindow = window.GetHandle();
    queued.mMessage = message;
    queued.mWParam = wParam;
    queued.mLParam = lParam;
    Input().push_back(queued);
}

uint64_t MouseKeyBits(uint32_t buttons) {
    uint64_t bits = 0;
    if (buttons & SDL_BUTTON_LMASK)
        bits |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK)
        bits |= MK_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK)
        bits |= MK_MBUTTON;
    if (buttons & SDL_BUTTON_X1MASK)
        bits |= MK_XBUTTON1;
    if (buttons & SDL_BUTTON_X2MASK)
        bits |= MK_XBUTTON2;
    SDL_Keymod mods = SDL_GetModState();
    if (mods & KMOD_SHIFT)
        bits |= MK_SHIFT;
    if (mods & KMOD_CTRL)
        bits |= MK_CONTROL;
    return bits;
}

void NoteSizeMove(PlatformWindow &window) {
    if (!window.mbSuppressSizeMove && !window.IsFullscreen())
        window.mbSizeMovePending = true;
}

void TranslateWindowEvent(PlatformWindow &window, const SDL_WindowEvent &event) {
    switch (event.event) {
    case SDL_WINDOWEVENT_MOVED:
        Queue(window, WM_MOVE, 0, MakePointLParam(event.data1, event.data2));
        NoteSizeMove(window);
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        Queue(window, WM_SIZE, SIZE_RESTORED,
              static_cast<int64_t>((static_cast<uint32_t>(event.data2 & 0xFFFF) << 16) | (event.data1 & 0xFFFF)));
        NoteSizeMove(window);
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        Queue(window, WM_SIZE, SIZE_MINIMIZED, 0);
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED: {
        int w = 0, h = 0;
        SDL_GetWindowSize(static_cast<SDL_Window *>(window.GetHandle()), &w, &h);
        Queue(window, WM_SIZE, event.event == SDL_WINDOWEVENT_MAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED,
              static_cast<int64_t>((static_cast<uint32_t>(h & 0xFFFF) << 16) | (w & 0xFFFF)));
        break;
    }
    case SDL_WINDOWEVENT_LEAVE:
        if (window.mbTrackLeave) {
            window.mbTrackLeave = false;
            Queue(window, WM_MOUSELEAVE, 0, 0);
        }
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        Queue(window, WM_ACTIVATEAPP, 1, 0);
        Queue(window, WM_ACTIVATE, WA_ACTIVE, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        Queue(window, WM_ACTIVATE, WA_INACTIVE, 0);
        Queue(window, WM_ACTIVATEAPP, 0, 0);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        Queue(window, WM_CLOSE, 0, 0);
        break;
    default:
        break;
    }
}

void TranslateKey(PlatformWindow &window, const SDL_KeyboardEvent &event) {
    bool down = event.type == SDL_KEYDOWN;
    const SDL_Keysym &sym = event.keysym;
    int key = KeyOfEvent(event);
    SetKeyState(PlatformKeys::SidedVirtualKey(sym.scancode), down);
    if (key == 0)
        return;
    bool alt = (sym.mod & KMOD_ALT) != 0;
    bool ctrl = (sym.mod & KMOD_CTRL) != 0;
    // Keys typed with Alt (and without Ctrl, which with Alt is AltGr), F10, and Alt itself are
    // system keys.
    bool system = (alt && !ctrl) || key == VK_F10 || (key == VK_MENU && !ctrl);
    int64_t lParam = 1;
    if (PlatformKeys::IsExtendedKey(sym.scancode))
        lParam |= KF_EXTENDED_BIT;
    if (alt)
        lParam |= KF_ALTDOWN_BIT;
    if (!down)
        lParam |= KF_REPEAT_BIT | KF_UP_BIT;
    else if (event.repeat != 0)
        lParam |= KF_REPEAT_BIT;
    uint32_t message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    Queue(window, message, static_cast<uint64_t>(key), lParam);
}

void TranslateButton(PlatformWindow &window, const SDL_MouseButtonEvent &event) {
    bool down = event.type == SDL_MOUSEBUTTONDOWN;
    // The second click of a double click (and every second click of a series) is a double-click
    // message instead of a press, as with a window class that asks for double clicks.
    bool dbl = down && event.clicks >= 2 && event.clicks % 2 == 0;
    uint32_t message = 0;
    uint64_t extra = 0;
    int key = 0;
    switch (event.button) {
    case SDL_BUTTON_LEFT:
        message = down ? (dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
        key = VK_LBUTTON;
        break;
    case SDL_BUTTON_RIGHT:
        message = down ? (dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP;
        key = VK_RBUTTON;
        break;
    case SDL_BUTTON_MIDDLE:
        message = down ? (dbl ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN) : WM_MBUTTONUP;
        key = VK_MBUTTON;
        break;
    case SDL_BUTTON_X1:
    case SDL_BUTTON_X2:
        message = down ? (dbl ? WM_XBUTTONDBLCLK : WM_XBUTTONDOWN) : WM_XBUTTONUP;
        key = event.button == SDL_BUTTON_X1 ? VK_XBUTTON1 : VK_XBUTTON2;
        extra = static_cast<uint64_t>(event.button == SDL_BUTTON_X1 ? 1 : 2) << 16;
        break;
    default:
        return;
    }
    SetKeyState(key, down);
    Queue(window, message, MouseKeyBits(SDL_GetMouseState(nullptr, nullptr)) | extra, MakePointLParam(event.x, event.y));
}

void TranslateWheel(PlatformWindow &window, const SDL_MouseWheelEvent &event) {
    int steps = event.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.y : event.y;
    if (steps == 0)
        return;
    int delta = steps * WHEEL_DELTA;
    if (delta > 32767)
        delta = 32767;
    if (delta < -32768)
        delta = -32768;
    // The wheel message carries the pointer's place on the desktop, as the original platform's.
    int x = 0, y = 0;
    PlatformCursor::GetPosition(x, y);
    uint64_t wParam = (static_cast<uint64_t>(static_cast<uint16_t>(delta)) << 16) |
                      MouseKeyBits(SDL_GetMouseState(nullptr, nullptr));
    Queue(window, WM_MOUSEWHEEL, wParam, MakePointLParam(x, y));
}

void Translate(const SDL_Event &event) {
    uint32_t windowId = 0;
    switch (event.type) {
    case SDL_WINDOWEVENT: windowId = event.window.windowID; break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: windowId = event.key.windowID; break;
    case SDL_MOUSEMOTION: windowId = event.motion.windowID; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: windowId = event.button.windowID; break;
    case SDL_MOUSEWHEEL: windowId = event.wheel.windowID; break;
    case SDL_QUIT:
        // The system asks the application to end: every window is asked to close.
        PlatformWindowInternal::ForEachWindow([](PlatformWindow &window) { Queue(window, WM_CLOSE, 0, 0); });
        return;
    case SDL_KEYMAPCHANGED:
        // The keys' codes are worked out again for the new layout when a key next needs them.
        CurrentLayout().known = false;
        return;
    default: return;
    }
    PlatformWindow *window = PlatformWindowInternal::FindBySdlId(windowId);
    if (window == nullptr) {
        // Keyboard events of a window that lost focus may name no window; the game has one.
        if (windowId != 0 || PlatformWindowInternal::WindowCount() == 0)
            return;
        window = PlatformWindowInternal::WindowAt(0);
    }
    switch (event.type) {
    case SDL_WINDOWEVENT: TranslateWindowEvent(*window, event.window); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: TranslateKey(*window, event.key); break;
    case SDL_MOUSEMOTION:
        // As on the original platform, the window is asked for the pointer's shape first.
        Queue(*window, WM_SETCURSOR, 0, 0);
        Queue(*window, WM_MOUSEMOVE, MouseKeyBits(event.motion.state), MakePointLParam(event.motion.x, event.motion.y));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: TranslateButton(*window, event.button); break;
    case SDL_MOUSEWHEEL: TranslateWheel(*window, event.wheel); break;
    default: break;
    }
}

// Ends a batch: the end of a move or resize, and the loss of the display.
void FinishBatch() {
    PlatformWindowInternal::ForEachWindow([](PlatformWindow &window) {
        if (window.mbSizeMovePending)
            Queue(window, WM_EXITSIZEMOVE, 0, 0);
        window.mbSizeMovePending = false;
        window.mbSuppressSizeMove = false;
    });
    if (PlatformWindowInternal::TakeDisplayLoss()) {
        PlatformWindowInternal::ForEachWindow([](PlatformWindow &window) {
            window.mbDisplayLost = true;
            Queue(window, WM_CLOSE, 0, 0);
        });
    }
}

// Moves every event SDL has into the input queue.
void Drain() {
    if (PlatformWindowInternal::IsVideoUsable()) {
        SDL_PumpEvents();
        PlatformWindowInternal::OnEventsPumped();
        SDL_Event event;
        while (PlatformWindowInternal::IsVideoUsable() && SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
            Translate(event);
    }
    FinishBatch();
}

bool TakePosted(WindowMessage &message, bool remove) {
    PostedQueue &posted = Posted();
    std::lock_guard<std::mutex> guard(posted.lock);
    if (posted.messages.empty())
        return false;
    message = posted.messages.front();
    if (remove)
        posted.messages.pop_front();
    return true;
}

bool TakeInput(WindowMessage &message, bool remove) {
    std::deque<WindowMessage> &input = Input();
    // A message for a window destroyed since it was queued goes nowhere.
    while (!input.empty() && input.front().mWindow != nullptr && PlatformWindow::FromHandle(input.front().mWindow) == nullptr)
        input.pop_front();
    if (input.empty())
        return false;
    message = input.front();
    if (remove)
        input.pop_front();
    return true;
}

// Whether the message is a quit the player asked for, which the application loop ends on once it
// is pumped: a close of a live window (the window manager's, the system's quit, the display's
// loss), or Alt+F4 to a live window, which the default handling turns into a close and the game's
// window into a quit. An auto-repeated Alt+F4 does not count: the application's pump drops
// repeated key-downs unseen. A quit message the engine posted itself does not count either: the
// loop ends on it after the frame that posted it, so the rest of that frame runs as it always
// does, however long the frame has taken so far.
bool AsksToQuit(const WindowMessage &message) {
    switch (message.mMessage) {
    case WM_CLOSE:
        return PlatformWindow::FromHandle(message.mWindow) != nullptr;
    case WM_SYSKEYDOWN:
        return message.mWParam == static_cast<uint64_t>(VK_F4) && (message.mLParam & KF_ALTDOWN_BIT) != 0 &&
               (message.mLParam & KF_REPEAT_BIT) == 0 && PlatformWindow::FromHandle(message.mWindow) != nullptr;
    default:
        return false;
    }
}

constexpr int kWaitSliceMs = 1000;

// Blocks for an event or a posted message; a negative time waits for one slice.
bool WaitInternal(int milliseconds) {
    WindowMessage ignored;
    if (TakePosted(ignored, false) || TakeInput(ignored, false))
        return true;
    Drain();
    if (TakePosted(ignored, false) || TakeInput(ignored, false))
        return true;
    if (PlatformWindowInternal::IsVideoUsable() && PlatformWindowInternal::HasEventSource()) {
        // SDL waits on the display connection; a post pushes a wake-up event. An endless wait
        // still wakes once a second, so that a display whose connection broke is noticed even
        // if SDL's wait on it no longer returns events.
        SDL_Event event;
        int got = SDL_WaitEventTimeout(&event, milliseconds < 0 ? kWaitSliceMs : milliseconds);
        if (got == 1)
            Translate(event);
        Drain();
    } else {
        PostedQueue &posted = Posted();
        std::unique_lock<std::mutex> guard(posted.lock);
        posted.arrived.wait_for(guard, std::chrono::milliseconds(milliseconds < 0 ? kWaitSliceMs : milliseconds),
                                [&] { return !posted.messages.empty(); });
        guard.unlock();
        FinishBatch();
    }
    return TakePosted(ignored, false) || TakeInput(ignored, false);
}

} // namespace

namespace PlatformMessages {

bool Peek(WindowMessage &message, bool remove) {
    if (TakePosted(message, remove))
        return true;
    if (TakeInput(message, remove))
        return true;
    Drain();
    return TakePosted(message, remove) || TakeInput(message, remove);
}

bool IsQuitWaiting() {
    Drain();
    for (const WindowMessage &message : Input())
        if (AsksToQuit(message))
            return true;
    PostedQueue &posted = Posted();
    std::lock_guard<std::mutex> guard(posted.lock);
    for (const WindowMessage &message : posted.messages)
        if (AsksToQuit(message))
            return true;
    return false;
}

void Wait() {
    while (!WaitInternal(-1)) {
    }
}

bool WaitFor(int milliseconds) { return WaitInternal(milliseconds < 0 ? 0 : milliseconds); }

bool Post(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) {
    {
        PostedQueue &posted = Posted();
        std::lock_guard<std::mutex> guard(posted.lock);
        WindowMessage queued;
        queued.mWindow = window;
        queued.mMessage = message;
        queued.mWParam = wParam;
        queued.mLParam = lParam;
        posted.messages.push_back(queued);
    }
    Posted().arrived.notify_all();
    PlatformWindowInternal::WakeVideoWait();
    return true;
}

void PostQuit(int exitCode) { Post(nullptr, WM_QUIT, static_cast<uint64_t>(static_cast<uint32_t>(exitCode)), 0); }

int64_t Dispatch(const WindowMessage &message) {
    PlatformWindow *window = PlatformWindow::FromHandle(message.mWindow);
    if (window == nullptr)
        return 0;
    return window->Send(message.mMessage, message.mWParam, message.mLParam);
}

int64_t DefaultProcedure(PlatformWindow &window, const WindowMessage &message) {
    switch (message.mMessage) {
    case WM_CLOSE:
        window.Destroy();
        return 0;
    case WM_SYSKEYDOWN:
        if (message.mWParam == static_cast<uint64_t>(VK_F4) && (message.mLParam & KF_ALTDOWN_BIT) != 0)
            Post(window.GetHandle(), WM_CLOSE, 0, 0);
        return 0;
    default:
        return 0;
    }
}

bool GetAsyncKeyState(int virtualKey) {
    if (virtualKey <= 0 || virtualKey > 255)
        return false;
    bool answer = gKeyDown[virtualKey] || gKeyPressedSince[virtualKey];
    gKeyPressedSince[virtualKey] = false;
    return answer;
}

bool IsKeyDown(int virtualKey) { return virtualKey > 0 && virtualKey <= 255 && gKeyDown[virtualKey]; }

void SetKeyLayoutSourceForTesting(int32_t (*keyOfScancode)(int sdlScancode)) { gLayoutSource = keyOfScancode; }

} // namespace PlatformMessages
