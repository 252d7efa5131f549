// The window layer on SDL's off-screen driver: the window calls, and the translation of SDL's
// events into the original platform's window messages (fed as synthetic SDL events), the
// queue's order, the blocking wait, dispatch with the default handling, the key-state table.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/System/QuitSignals.h"
#include "Platform/Window/PlatformWindow.h"
#include "tests/Platform/Window/XkbLayouts.h"

namespace {

struct Recorder {
    std::vector<WindowMessage> received;
    bool handleClose = false;
    static bool Procedure(void *context, const WindowMessage &message, int64_t &result) {
        auto *self = static_cast<Recorder *>(context);
        self->received.push_back(message);
        result = 0;
        return message.mMessage == WM_CLOSE ? self->handleClose : message.mMessage != WM_SYSKEYDOWN;
    }
};

class WindowLayer : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        ASSERT_TRUE(PlatformVideo::Initialize());
        PlatformWindow::CreateParams params;
        params.mTitle = "Window layer test";
        params.mX = 30;
        params.mY = 30;
        params.mClientWidth = 800;
        params.mClientHeight = 450;
        // No OpenGL: these tests draw nothing.
        params.mbOpenGL = false;
        ASSERT_TRUE(mWindow.Create(params, &Recorder::Procedure, &mRecorder));
        Drain();
    }

    // Every waiting message, removed from the queue.
    std::vector<WindowMessage> Drain() {
        std::vector<WindowMessage> out;
        WindowMessage message;
        while (PlatformMessages::Peek(message, true))
            out.push_back(message);
        return out;
    }
    std::vector<uint32_t> Codes(const std::vector<WindowMessage> &messages) {
        std::vector<uint32_t> codes;
        for (const WindowMessage &message : messages)
            codes.push_back(message.mMessage);
        return codes;
    }
    uint32_t Id() { return mWindow.GetSdlWindowId(); }

    void PushKey(bool down, SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod, int repeat = 0) {
        SDL_Event event;
        SDL_zero(event);
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.windowID = Id();
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.repeat = static_cast<Uint8>(repeat);
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = sym;
        event.key.keysym.mod = mod;
        SDL_PushEvent(&event);
    }
    void PushButton(bool down, Uint8 button, int clicks, int x, int y) {
        SDL_Event event;
        SDL_zero(event);
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = Id();
        event.button.button = button;
        event.button.clicks = static_cast<Uint8>(clicks);
        event.button.x = x;
        event.button.y = y;
        SDL_PushEvent(&event);
    }
    void PushWindowEvent(Uint8 what, int data1 = 0, int data2 = 0) {
        SDL_Event event;
        SDL_zero(event);
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = Id();
        event.window.event = what;
        event.window.data1 = data1;
        event.window.data2 = data2;
        SDL_PushEvent(&event);
    }

    Recorder mRecorder;
    PlatformWindow mWindow;
};

TEST_F(WindowLayer, CreationSendsCreateAndGivesAHiddenWindowOfTheClientSize) {
    ASSERT_FALSE(mRecorder.received.empty());
    EXPECT_EQ(mRecorder.received.front().mMessage, WM_CREATE);
    EXPECT_EQ(mRecorder.received.front().mWindow, mWindow.GetHandle());
    EXPECT_EQ(PlatformWindow::FromHandle(mWindow.GetHandle()), &mWindow);
    WindowRect client;
    ASSERT_TRUE(mWindow.GetClientRect(client));
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 450);
    EXPECT_FALSE(mWindow.IsVisible());
    mWindow.Show(true);
    EXPECT_TRUE(mWindow.IsVisible());
    EXPECT_EQ(mWindow.GetTitle(), "Window layer test");
    mWindow.SetTitle("Quorvel Games");
    EXPECT_EQ(mWindow.GetTitle(), "Quorvel Games");
}

// A window SDL refuses (one larger than it makes) is not made, and Create says SDL's reason, the
// one SDL itself gives for the same request; the game window's start names it on the console.
TEST_F(WindowLayer, AWindowSdlRefusesIsNotMadeAndCreateSaysSdlsReason) {
    constexpr int kSide = 1 << 15;
    SDL_Window *direct = SDL_CreateWindow("Too large", 30, 30, kSide, kSide, SDL_WINDOW_HIDDEN);
    if (direct != nullptr)
        SDL_DestroyWindow(direct);
    ASSERT_EQ(direct, nullptr) << "SDL refuses a window this large";
    const std::string reason = SDL_GetError();
    ASSERT_FALSE(reason.empty());
    SDL_ClearError();
    PlatformWindow::CreateParams params;
    params.mTitle = "Too large";
    params.mX = 30;
    params.mY = 30;
    params.mClientWidth = kSide;
    params.mClientHeight = kSide;
    Recorder recorder;
    PlatformWindow window;
    std::string problem;
    EXPECT_FALSE(window.Create(params, &Recorder::Procedure, &recorder, &problem));
    EXPECT_FALSE(window.Exists());
    EXPECT_TRUE(recorder.received.empty()) << "no WM_CREATE for a window that was not made";
    EXPECT_EQ(problem, reason);
}

TEST_F(WindowLayer, AWindowMadeWithoutOpenGLBecomesOpenGLCapableWhenAsked) {
    SDL_Window *sdl = static_cast<SDL_Window *>(mWindow.GetHandle());
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL, 0u) << "windows are made without OpenGL";
    ASSERT_TRUE(mWindow.SetWindowPos(70, 80, false));
    mWindow.Show(true);
    const uint32_t id = mWindow.GetSdlWindowId();
    WindowRect before;
    ASSERT_TRUE(mWindow.GetWindowRect(before));

    ASSERT_TRUE(PlatformVideo::EnableOpenGL(mWindow.GetHandle())) << SDL_GetError();
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL, 0u);
    // The same window: handle, id, title, place, size and visibility are kept.
    EXPECT_EQ(PlatformWindow::FromHandle(sdl), &mWindow);
    EXPECT_EQ(SDL_GetWindowID(sdl), id);
    EXPECT_EQ(mWindow.GetTitle(), "Window layer test");
    WindowRect after;
    ASSERT_TRUE(mWindow.GetWindowRect(after));
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.Width(), before.Width());
    EXPECT_EQ(after.Height(), before.Height());
    EXPECT_TRUE(mWindow.IsVisible());
    SDL_GLContext context = SDL_GL_CreateContext(sdl);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    EXPECT_EQ(SDL_GL_MakeCurrent(sdl, context), 0);
    SDL_GL_DeleteContext(context);
    EXPECT_TRUE(PlatformVideo::EnableOpenGL(mWindow.GetHandle())) << "asking again changes nothing";

    // Its messages still arrive.
    Drain();
    mRecorder.received.clear();
    PushKey(true, SDL_SCANCODE_A, SDLK_a, 0);
    for (const WindowMessage &message : Drain())
        PlatformMessages::Dispatch(message);
    ASSERT_FALSE(mRecorder.received.empty());
    EXPECT_EQ(mRecorder.received.back().mMessage, static_cast<uint32_t>(WM_KEYDOWN));
    EXPECT_FALSE(PlatformVideo::EnableOpenGL(nullptr));
}

TEST_F(WindowLayer, PositionsAndClientSizes) {
    ASSERT_TRUE(mWindow.SetWindowPos(100, 120, false));
    WindowRect rect;
    ASSERT_TRUE(mWindow.GetWindowRect(rect));
    EXPECT_EQ(rect.left, 100);
    EXPECT_EQ(rect.top, 120);
    ASSERT_TRUE(mWindow.ResizeClient(640, -1));
    WindowRect client;
    ASSERT_TRUE(mWindow.GetClientRect(client));
    EXPECT_EQ(client.Width(), 640);
    EXPECT_EQ(client.Height(), 450);
    ASSERT_TRUE(mWindow.ResizeClient(-1, 360));
    ASSERT_TRUE(mWindow.GetClientRect(client));
    EXPECT_EQ(client.Width(), 640);
    EXPECT_EQ(client.Height(), 360);
    int x = 5, y = 6;
    ASSERT_TRUE(mWindow.ClientToScreen(x, y));
    EXPECT_EQ(x, 105);
    EXPECT_EQ(y, 126);
    ASSERT_TRUE(mWindow.ScreenToClient(x, y));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    ASSERT_TRUE(mWindow.SetFullscreen(true, 640, 480));
    EXPECT_TRUE(mWindow.IsFullscreen());
    ASSERT_TRUE(mWindow.SetFullscreen(false, 0, 0));
    EXPECT_FALSE(mWindow.IsFullscreen());
}

TEST_F(WindowLayer, KeysBecomeKeyMessagesWithTheirBits) {
    struct Case {
        SDL_Scancode scancode;
        SDL_Keycode sym;
        uint16_t mod;
        int repeat;
        bool down;
        uint32_t message;
        uint64_t key;
        int64_t lParam;
    };
    const Case cases[] = {
        {SDL_SCANCODE_A, SDLK_a, KMOD_NONE, 0, true, WM_KEYDOWN, 'A', 1},
        {SDL_SCANCODE_A, SDLK_a, KMOD_NONE, 1, true, WM_KEYDOWN, 'A', 1 | KF_REPEAT_BIT},
        {SDL_SCANCODE_A, SDLK_a, KMOD_NONE, 0, false, WM_KEYUP, 'A', 1 | KF_REPEAT_BIT | KF_UP_BIT},
        // The key that types 'q' on an AZERTY keyboard is Q, wherever it sits.
        {SDL_SCANCODE_A, SDLK_q, KMOD_NONE, 0, true, WM_KEYDOWN, 'Q', 1},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT, 0, true, WM_SYSKEYDOWN, VK_RETURN, 1 | KF_ALTDOWN_BIT},
        {SDL_SCANCODE_F4, SDLK_F4, KMOD_RALT, 0, true, WM_SYSKEYDOWN, VK_F4, 1 | KF_ALTDOWN_BIT},
        {SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT, 0, true, WM_SYSKEYDOWN, VK_MENU, 1 | KF_ALTDOWN_BIT},
        {SDL_SCANCODE_F10, SDLK_F10, KMOD_NONE, 0, true, WM_SYSKEYDOWN, VK_F10, 1},
        // AltGr is Ctrl+Alt: a typing key, not a system key.
        {SDL_SCANCODE_Q, SDLK_q, static_cast<uint16_t>(KMOD_LCTRL | KMOD_RALT), 0, true, WM_KEYDOWN, 'Q', 1 | KF_ALTDOWN_BIT},
        {SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_RCTRL, 0, true, WM_KEYDOWN, VK_CONTROL, 1 | KF_EXTENDED_BIT},
        {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, 0, true, WM_KEYDOWN, VK_SHIFT, 1},
        {SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_NONE, 0, true, WM_KEYDOWN, VK_LEFT, 1 | KF_EXTENDED_BIT},
        {SDL_SCANCODE_KP_4, SDLK_KP_4, KMOD_NUM, 0, true, WM_KEYDOWN, VK_NUMPAD0 + 4, 1},
        {SDL_SCANCODE_KP_4, SDLK_KP_4, KMOD_NONE, 0, true, WM_KEYDOWN, VK_LEFT, 1},
        {SDL_SCANCODE_COMMA, SDLK_COMMA, KMOD_NONE, 0, true, WM_KEYDOWN, VK_OEM_COMMA, 1},
        {SDL_SCANCODE_F1, SDLK_F1, KMOD_NONE, 0, true, WM_KEYDOWN, VK_F1, 1},
        {SDL_SCANCODE_1, SDLK_AMPERSAND, KMOD_NONE, 0, true, WM_KEYDOWN, '1', 1},
    };
    for (const Case &c : cases) {
        PushKey(c.down, c.scancode, c.sym, c.mod, c.repeat);
        std::vector<WindowMessage> messages = Drain();
        ASSERT_EQ(messages.size(), 1u) << SDL_GetScancodeName(c.scancode);
        EXPECT_EQ(messages[0].mMessage, c.message) << SDL_GetScancodeName(c.scancode);
        EXPECT_EQ(messages[0].mWParam, c.key) << SDL_GetScancodeName(c.scancode);
        EXPECT_EQ(messages[0].mLParam, c.lParam) << SDL_GetScancodeName(c.scancode);
        EXPECT_EQ(messages[0].mWindow, mWindow.GetHandle());
    }
}

TEST_F(WindowLayer, PointerMessagesCarryClientPositionsAndTheDoubleClickRule) {
    SDL_Event motion;
    SDL_zero(motion);
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = Id();
    motion.motion.x = 100;
    motion.motion.y = 50;
    motion.motion.state = SDL_BUTTON_LMASK;
    SDL_PushEvent(&motion);
    std::vector<WindowMessage> messages = Drain();
    ASSERT_EQ(Codes(messages), (std::vector<uint32_t>{WM_SETCURSOR, WM_MOUSEMOVE}));
    EXPECT_EQ(PointX(messages[1].mLParam), 100);
    EXPECT_EQ(PointY(messages[1].mLParam), 50);
    EXPECT_EQ(messages[1].mWParam & MK_LBUTTON, MK_LBUTTON);
    // A negative position (captured pointer left of the window) stays negative.
    motion.motion.x = -3;
    SDL_PushEvent(&motion);
    messages = Drain();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(PointX(messages[1].mLParam), -3);

    // Down, up, second down (a double click), up, third down: down, up, dblclk, up, down.
    PushButton(true, SDL_BUTTON_LEFT, 1, 10, 20);
    PushButton(false, SDL_BUTTON_LEFT, 1, 10, 20);
    PushButton(true, SDL_BUTTON_LEFT, 2, 10, 20);
    PushButton(false, SDL_BUTTON_LEFT, 2, 10, 20);
    PushButton(true, SDL_BUTTON_LEFT, 3, 10, 20);
    messages = Drain();
    EXPECT_EQ(Codes(messages), (std::vector<uint32_t>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP,
                                                       WM_LBUTTONDOWN}));
    EXPECT_EQ(PointX(messages[0].mLParam), 10);
    EXPECT_EQ(PointY(messages[0].mLParam), 20);
    PushButton(true, SDL_BUTTON_RIGHT, 1, 0, 0);
    PushButton(false, SDL_BUTTON_RIGHT, 1, 0, 0);
    PushButton(true, SDL_BUTTON_MIDDLE, 2, 0, 0);
    PushButton(true, SDL_BUTTON_X1, 1, 0, 0);
    messages = Drain();
    ASSERT_EQ(Codes(messages), (std::vector<uint32_t>{WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONDBLCLK, WM_XBUTTONDOWN}));
    EXPECT_EQ(messages[3].mWParam >> 16, 1u);
}

TEST_F(WindowLayer, WheelStepsCarryTheSignedDeltaInTheHighWord) {
    const struct {
        int y;
        Uint32 direction;
        uint32_t high;
    } cases[] = {{1, SDL_MOUSEWHEEL_NORMAL, 0x0078}, {-1, SDL_MOUSEWHEEL_NORMAL, 0xFF88},
                 {2, SDL_MOUSEWHEEL_NORMAL, 0x00F0}, {1, SDL_MOUSEWHEEL_FLIPPED, 0xFF88}};
    for (const auto &c : cases) {
        SDL_Event wheel;
        SDL_zero(wheel);
        wheel.type = SDL_MOUSEWHEEL;
        wheel.wheel.windowID = Id();
        wheel.wheel.y = c.y;
        wheel.wheel.direction = c.direction;
        SDL_PushEvent(&wheel);
        std::vector<WindowMessage> messages = Drain();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].mMessage, WM_MOUSEWHEEL);
        EXPECT_EQ((messages[0].mWParam >> 16) & 0xFFFF, c.high) << c.y;
    }
    // A sideways wheel is not this message.
    SDL_Event sideways;
    SDL_zero(sideways);
    sideways.type = SDL_MOUSEWHEEL;
    sideways.wheel.windowID = Id();
    sideways.wheel.x = 1;
    SDL_PushEvent(&sideways);
    EXPECT_TRUE(Drain().empty());
}

TEST_F(WindowLayer, WindowEventsBecomeActivationSizeMoveAndCloseMessages) {
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    std::vector<WindowMessage> messages = Drain();
    ASSERT_EQ(Codes(messages), (std::vector<uint32_t>{WM_ACTIVATEAPP, WM_ACTIVATE}));
    EXPECT_EQ(messages[0].mWParam, 1u);
    EXPECT_EQ(messages[1].mWParam, WA_ACTIVE);
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    messages = Drain();
    ASSERT_EQ(Codes(messages), (std::vector<uint32_t>{WM_ACTIVATE, WM_ACTIVATEAPP}));
    EXPECT_EQ(messages[0].mWParam, WA_INACTIVE);
    EXPECT_EQ(messages[1].mWParam, 0u);

    // Several moves and a size change in one batch end with one WM_EXITSIZEMOVE.
    PushWindowEvent(SDL_WINDOWEVENT_MOVED, 40, 50);
    PushWindowEvent(SDL_WINDOWEVENT_MOVED, 41, 52);
    PushWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 360);
    messages = Drain();
    ASSERT_EQ(Codes(messages), (std::vector<uint32_t>{WM_MOVE, WM_MOVE, WM_SIZE, WM_EXITSIZEMOVE}));
    EXPECT_EQ(PointX(messages[1].mLParam), 41);
    EXPECT_EQ(PointY(messages[1].mLParam), 52);
    EXPECT_EQ(messages[2].mLParam & 0xFFFF, 640);
    EXPECT_EQ((messages[2].mLParam >> 16) & 0xFFFF, 360);

    // The pointer leaving: one WM_MOUSELEAVE only after a request to track it.
    PushWindowEvent(SDL_WINDOWEVENT_LEAVE);
    EXPECT_TRUE(Drain().empty());
    mWindow.TrackMouseLeave();
    PushWindowEvent(SDL_WINDOWEVENT_LEAVE);
    PushWindowEvent(SDL_WINDOWEVENT_LEAVE);
    EXPECT_EQ(Codes(Drain()), (std::vector<uint32_t>{WM_MOUSELEAVE}));

    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    EXPECT_EQ(Codes(Drain()), (std::vector<uint32_t>{WM_CLOSE}));
}

// A close among other events is found before the pump runs, and the pump then still gets every
// message in its order: the window manager's close and the system's quit count; other messages
// do not (the other ways of quitting: below).
TEST_F(WindowLayer, AWaitingCloseIsFoundAndEveryMessageStaysQueued) {
    PushKey(true, SDL_SCANCODE_B, SDLK_b, KMOD_NONE);
    PushButton(true, SDL_BUTTON_LEFT, 1, 10, 20);
    ASSERT_TRUE(PlatformMessages::Post(mWindow.GetHandle(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0));
    EXPECT_FALSE(PlatformMessages::IsQuitWaiting());
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    PushKey(false, SDL_SCANCODE_B, SDLK_b, KMOD_NONE);
    EXPECT_TRUE(PlatformMessages::IsQuitWaiting());
    EXPECT_TRUE(PlatformMessages::IsQuitWaiting()) << "asking takes nothing";
    EXPECT_EQ(Codes(Drain()),
              (std::vector<uint32_t>{WM_POWERBROADCAST, WM_KEYDOWN, WM_LBUTTONDOWN, WM_CLOSE, WM_KEYUP}));
    EXPECT_FALSE(PlatformMessages::IsQuitWaiting());

    SDL_Event quit;
    SDL_zero(quit);
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_TRUE(PlatformMessages::IsQuitWaiting());
    EXPECT_EQ(Codes(Drain()), (std::vector<uint32_t>{WM_CLOSE}));
}

// Every way the player can ask to quit is found while it waits in the queue, through the quit
// request's watch as the game sets it while it starts, and asking takes nothing: Alt+F4 (left or
// right Alt, or posted to the window), which the default handling turns into a close and the game's
// window into a quit, counts like a close. Key messages that end in no quit do not: F4 alone, an
// auto-repeated Alt+F4 (the pump drops it), its release, Ctrl+Alt+F4 (AltGr, a plain key),
// Alt+Enter, and Alt+F4 posted to no window (it reaches no window procedure). Nor does a quit the
// engine posted itself: the loop ends on it after the frame that posted it, which runs on whole.
TEST_F(WindowLayer, EveryWaitingQuitIsFoundByTheWatchAndStaysQueued) {
    // Each case's messages come between a button's press and its release; `codes` is the whole
    // queue, in which posted messages come before the input.
    struct Case {
        const char *name;
        std::function<void()> make;
        bool quits;
        std::vector<uint32_t> codes;
    };
    const int64_t altF4 = 1 | KF_ALTDOWN_BIT;
    const uint32_t down = WM_LBUTTONDOWN, up = WM_LBUTTONUP;
    const Case cases[] = {
        {"the window manager's close", [&] { PushWindowEvent(SDL_WINDOWEVENT_CLOSE); }, true, {down, WM_CLOSE, up}},
        {"the system's quit",
         [] {
             SDL_Event quit;
             SDL_zero(quit);
             quit.type = SDL_QUIT;
             SDL_PushEvent(&quit);
         },
         true,
         {down, WM_CLOSE, up}},
        {"Alt+F4",
         [&] {
             PushKey(true, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT);
             PushKey(true, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT);
         },
         true,
         {down, WM_SYSKEYDOWN, WM_SYSKEYDOWN, up}},
        {"right Alt+F4", [&] { PushKey(true, SDL_SCANCODE_F4, SDLK_F4, KMOD_RALT); }, true, {down, WM_SYSKEYDOWN, up}},
        {"Alt+F4 posted to the window",
         [&] { PlatformMessages::Post(mWindow.GetHandle(), WM_SYSKEYDOWN, VK_F4, altF4); },
         true,
         {WM_SYSKEYDOWN, down, up}},
        {"a quit the engine posted", [] { PlatformMessages::PostQuit(1); }, false, {WM_QUIT, down, up}},
        {"F4 alone", [&] { PushKey(true, SDL_SCANCODE_F4, SDLK_F4, KMOD_NONE); }, false, {down, WM_KEYDOWN, up}},
        {"Alt+F4 auto-repeated", [&] { PushKey(true, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT, 1); }, false,
         {down, WM_SYSKEYDOWN, up}},
        {"Alt+F4 released", [&] { PushKey(false, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT); }, false,
         {down, WM_SYSKEYUP, up}},
        {"Ctrl+Alt+F4", [&] { PushKey(true, SDL_SCANCODE_F4, SDLK_F4, KMOD_LCTRL | KMOD_LALT); }, false,
         {down, WM_KEYDOWN, up}},
        {"Alt+Enter", [&] { PushKey(true, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT); }, false,
         {down, WM_SYSKEYDOWN, up}},
        {"Alt+F4 posted to no window", [] { PlatformMessages::Post(nullptr, WM_SYSKEYDOWN, VK_F4, altF4); }, false,
         {WM_SYSKEYDOWN, down, up}},
    };
    ASSERT_FALSE(PlatformQuitSignals::IsRequested()) << "no signal in this test";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Drain().empty());
        PushButton(true, SDL_BUTTON_LEFT, 1, 10, 20);
        c.make();
        PushButton(false, SDL_BUTTON_LEFT, 1, 10, 20);
        PlatformQuitSignals::SetWatch(&PlatformMessages::IsQuitWaiting);
        EXPECT_EQ(PlatformQuitSignals::IsRequested(), c.quits);
        PlatformQuitSignals::SetWatch(nullptr);
        EXPECT_EQ(PlatformMessages::IsQuitWaiting(), c.quits) << "asked again";
        EXPECT_EQ(Codes(Drain()), c.codes) << "asking takes nothing";
        EXPECT_FALSE(PlatformMessages::IsQuitWaiting()) << "nothing waits once the pump took it";
    }
}

TEST_F(WindowLayer, PostedMessagesComeBeforeInputAndQuitCarriesItsCode) {
    PushKey(true, SDL_SCANCODE_B, SDLK_b, KMOD_NONE);
    WindowMessage first;
    ASSERT_TRUE(PlatformMessages::Peek(first, false));
    EXPECT_EQ(first.mMessage, WM_KEYDOWN);
    ASSERT_TRUE(PlatformMessages::Post(mWindow.GetHandle(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0));
    PlatformMessages::PostQuit(1);
    std::vector<WindowMessage> messages = Drain();
    ASSERT_EQ(Codes(messages), (std::vector<uint32_t>{WM_POWERBROADCAST, WM_QUIT, WM_KEYDOWN}));
    EXPECT_EQ(messages[1].mWindow, nullptr);
    EXPECT_EQ(messages[1].mWParam, 1u);
}

TEST_F(WindowLayer, AWaitEndsWhenAnotherThreadPosts) {
    std::thread poster([] { PlatformMessages::Post(nullptr, WM_NULL + 0x400, 7, 0); });
    PlatformMessages::Wait();
    poster.join();
    std::vector<WindowMessage> messages = Drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].mWParam, 7u);
    // A bounded wait with nothing to come answers false.
    EXPECT_FALSE(PlatformMessages::WaitFor(0));
}

TEST_F(WindowLayer, DefaultHandlingClosesTheWindowAndDropsItsLaterMessages) {
    // Alt+F4 left to the default handling asks the window to close.
    WindowMessage altF4;
    altF4.mWindow = mWindow.GetHandle();
    altF4.mMessage = WM_SYSKEYDOWN;
    altF4.mWParam = VK_F4;
    altF4.mLParam = 1 | KF_ALTDOWN_BIT;
    PlatformMessages::Dispatch(altF4);
    std::vector<WindowMessage> messages = Drain();
    ASSERT_EQ(Codes(messages), (std::vector<uint32_t>{WM_CLOSE}));
    PushKey(true, SDL_SCANCODE_C, SDLK_c, KMOD_NONE);
    WindowMessage queued;
    ASSERT_TRUE(PlatformMessages::Peek(queued, false));
    // WM_CLOSE unhandled: the window is destroyed after WM_DESTROY.
    mRecorder.received.clear();
    PlatformMessages::Dispatch(messages[0]);
    EXPECT_EQ(Codes(mRecorder.received), (std::vector<uint32_t>{WM_CLOSE, WM_DESTROY}));
    EXPECT_FALSE(mWindow.Exists());
    EXPECT_EQ(PlatformWindow::FromHandle(messages[0].mWindow), nullptr);
    EXPECT_TRUE(Drain().empty()) << "the key message of the destroyed window goes nowhere";
    EXPECT_EQ(PlatformMessages::Dispatch(messages[0]), 0);
}

TEST_F(WindowLayer, TheKeyStateTableAnswersDownOrPressedSinceTheLastQuestion) {
    PlatformMessages::GetAsyncKeyState('D');
    EXPECT_FALSE(PlatformMessages::GetAsyncKeyState('D'));
    PushKey(true, SDL_SCANCODE_D, SDLK_d, KMOD_NONE);
    Drain();
    EXPECT_TRUE(PlatformMessages::IsKeyDown('D'));
    EXPECT_TRUE(PlatformMessages::GetAsyncKeyState('D'));
    PushKey(false, SDL_SCANCODE_D, SDLK_d, KMOD_NONE);
    PushKey(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT);
    Drain();
    EXPECT_FALSE(PlatformMessages::IsKeyDown('D'));
    EXPECT_FALSE(PlatformMessages::GetAsyncKeyState('D')) << "the press was already asked about";
    EXPECT_TRUE(PlatformMessages::IsKeyDown(VK_SHIFT));
    EXPECT_TRUE(PlatformMessages::IsKeyDown(VK_LSHIFT));
    EXPECT_FALSE(PlatformMessages::IsKeyDown(VK_RSHIFT));
    // A press and release between two questions still counts once.
    PushButton(true, SDL_BUTTON_LEFT, 1, 0, 0);
    PushButton(false, SDL_BUTTON_LEFT, 1, 0, 0);
    Drain();
    EXPECT_FALSE(PlatformMessages::IsKeyDown(VK_LBUTTON));
    EXPECT_TRUE(PlatformMessages::GetAsyncKeyState(VK_LBUTTON));
    EXPECT_FALSE(PlatformMessages::GetAsyncKeyState(VK_LBUTTON));
    EXPECT_FALSE(PlatformMessages::GetAsyncKeyState(0));
    EXPECT_FALSE(PlatformMessages::GetAsyncKeyState(4096));
    PushKey(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_NONE);
    Drain();
}

// The layout the window layer reads on SDL's next keymap-change event, in place of the off-screen
// driver's, which never changes.
xkb_layouts::SdlLayout gWindowTestLayout{};
int32_t WindowTestLayoutKey(int scancode) { return gWindowTestLayout[scancode]; }

class WindowLayerUnderLayouts : public WindowLayer {
protected:
    void SetUp() override {
        WindowLayer::SetUp();
        PlatformMessages::SetKeyLayoutSourceForTesting(&WindowTestLayoutKey);
    }
    void TearDown() override {
        PlatformMessages::SetKeyLayoutSourceForTesting(nullptr);
        PushLayoutChange();
        Drain();
    }
    // Makes the layout current as SDL does: the change event, read before the keys that follow.
    void SwitchTo(const char *layout, const char *variant = "") {
        std::string why;
        gWindowTestLayout = xkb_layouts::SdlLayoutFromXkb(layout, variant, why).sdl;
        ASSERT_EQ(why, "");
        PushLayoutChange();
    }
    void PushLayoutChange() {
        SDL_Event event;
        SDL_zero(event);
        event.type = SDL_KEYMAPCHANGED;
        SDL_PushEvent(&event);
    }
    // A key at its place, typing what the current layout makes of it, as SDL reports it.
    void PushPlace(bool down, SDL_Scancode scancode, int repeat = 0) {
        PushKey(down, scancode, gWindowTestLayout[scancode], KMOD_NONE, repeat);
    }
    // The key messages of the queue as (message, key) pairs.
    std::vector<std::pair<uint32_t, uint64_t>> KeyMessages() {
        std::vector<std::pair<uint32_t, uint64_t>> out;
        for (const WindowMessage &message : Drain())
            out.emplace_back(message.mMessage, message.mWParam);
        return out;
    }
    // Forgets what other tests left held and pressed.
    void StartFromReleasedKeys(std::initializer_list<SDL_Scancode> places, std::initializer_list<int> keys) {
        for (SDL_Scancode place : places)
            PushPlace(false, place);
        Drain();
        for (int key : keys)
            PlatformMessages::GetAsyncKeyState(key);
    }
};

TEST_F(WindowLayerUnderLayouts, AKeyHeldWhileTheLayoutChangesIsReleasedWithTheCodeOfItsPress) {
    using Messages = std::vector<std::pair<uint32_t, uint64_t>>;
    SwitchTo("us");
    StartFromReleasedKeys({SDL_SCANCODE_A, SDL_SCANCODE_Q}, {'A', 'Q'});
    // The US A place under "us" is A; held while the layout becomes French (where it types 'q'),
    // it repeats and is released as A.
    PushPlace(true, SDL_SCANCODE_A);
    EXPECT_EQ(KeyMessages(), (Messages{{WM_KEYDOWN, 'A'}}));
    SwitchTo("fr");
    PushPlace(true, SDL_SCANCODE_A, 1);
    PushPlace(false, SDL_SCANCODE_A);
    EXPECT_EQ(KeyMessages(), (Messages{{WM_KEYDOWN, 'A'}, {WM_KEYUP, 'A'}}));
    EXPECT_FALSE(PlatformMessages::IsKeyDown('A'));
    EXPECT_FALSE(PlatformMessages::IsKeyDown('Q'));
    EXPECT_TRUE(PlatformMessages::GetAsyncKeyState('A')) << "pressed since the last question";
    EXPECT_FALSE(PlatformMessages::GetAsyncKeyState('A'));
    EXPECT_FALSE(PlatformMessages::GetAsyncKeyState('Q')) << "no key gave Q";
    // Pressed again, the same place is the French layout's: Q.
    PushPlace(true, SDL_SCANCODE_A);
    PushPlace(false, SDL_SCANCODE_A);
    EXPECT_EQ(KeyMessages(), (Messages{{WM_KEYDOWN, 'Q'}, {WM_KEYUP, 'Q'}}));
    EXPECT_FALSE(PlatformMessages::IsKeyDown('Q'));
}

TEST_F(WindowLayerUnderLayouts, TwoKeysOfALayoutAreHeldAndReleasedApart) {
    // German: 'ß' sits where the US '-' is and '-' where the US '/' is; French ';' and ':' are
    // neighbours; the key left of Z is the 102nd key's.
    struct Case {
        const char *layout;
        SDL_Scancode first;
        SDL_Scancode second;
    };
    const Case cases[] = {
        {"de", SDL_SCANCODE_MINUS, SDL_SCANCODE_SLASH},
        {"de", SDL_SCANCODE_EQUALS, SDL_SCANCODE_RIGHTBRACKET},
        {"fr", SDL_SCANCODE_COMMA, SDL_SCANCODE_PERIOD},
        {"fr", SDL_SCANCODE_NONUSBACKSLASH, SDL_SCANCODE_COMMA},
    };
    for (const Case &c : cases) {
        SwitchTo(c.layout);
        StartFromReleasedKeys({c.first, c.second}, {});
        PushPlace(true, c.first);
        PushPlace(true, c.second);
        const std::vector<WindowMessage> downs = Drain();
        ASSERT_EQ(downs.size(), 2u) << c.layout;
        const uint64_t first = downs[0].mWParam;
        const uint64_t second = downs[1].mWParam;
        EXPECT_NE(first, second) << c.layout << " " << SDL_GetScancodeName(c.first) << " and "
                                 << SDL_GetScancodeName(c.second);
        PushPlace(false, c.first);
        Drain();
        EXPECT_TRUE(PlatformMessages::IsKeyDown(static_cast<int>(second)))
            << c.layout << ": " << SDL_GetScancodeName(c.second) << " is still held";
        PushPlace(false, c.second);
        Drain();
        EXPECT_FALSE(PlatformMessages::IsKeyDown(static_cast<int>(second))) << c.layout;
    }
}

TEST_F(WindowLayer, TheCursorDisplayCounterCountsLikeTheOriginal) {
    int start = PlatformCursor::ShowCursor(true) - 1;
    EXPECT_EQ(PlatformCursor::ShowCursor(false), start);
    EXPECT_EQ(PlatformCursor::ShowCursor(false), start - 1);
    EXPECT_EQ(PlatformCursor::ShowCursor(true), start);
}

} // namespace
