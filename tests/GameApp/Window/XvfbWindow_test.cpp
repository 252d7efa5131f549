// The real game window under an X server (Xvfb): keys and mouse input sent through the server
// (XTest) reach the play mode as input events with their virtual-key codes, the message modes
// switch input off and on, Alt+Enter switches full screen, Alt+F4 quits, and a display that
// goes away closes the window without ending the process.
//
// Each case runs in a child process of this test program (SDL's video system starts once per
// process, and these cases need the X11 driver on their own server); the parent starts Xvfb,
// runs the child and reads its result. Without Xvfb the cases are skipped with a message.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "GameApp/Platform.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/GameWindowModes.h"
#include "GameApp/Window/InputEvents.h"
#include "GameApp/Window/MessagePump.h"
#include "Platform/Window/PlatformWindow.h"
#include "Resource/FileSystem/FileSystemFixtures.h"
#include "tests/Platform/Window/XServer.h"

extern char **environ;

namespace {

using xserver_test::XServer;

constexpr const char *kChildVariable = "ENGINE_XVFB_CHILD";
constexpr const char *kReadyFileVariable = "ENGINE_XVFB_READY_FILE";

// Runs one child case of this program on the server; `whileRunning` is called with the child's
// id while it runs (and may act on the server). Answers the child's exit status and output.
int RunChild(const std::string &test, const std::string &display, std::string &output,
             const std::function<void(pid_t)> &whileRunning = nullptr, const std::string &readyFile = "",
             bool x11Driver = true) {
    std::vector<std::string> changes = {"DISPLAY=" + display, std::string(kChildVariable) + "=1",
                                        x11Driver ? "SDL_VIDEODRIVER=x11" : "SDL_VIDEODRIVER=",
                                        // The X and OpenGL libraries keep allocations until the
                                        // process ends.
                                        "ASAN_OPTIONS=detect_leaks=0",
                                        std::string(kReadyFileVariable) + "=" + readyFile};
    return platform_test::RunThisProgram("XvfbChild*." + test, changes, output, whileRunning);
}

TEST(XvfbWindow, KeysMouseAndModesThroughTheXServer) {
    XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    std::string output;
    int status = RunChild("InputReachesTheGame", server.Display(), output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(XvfbWindow, AbsoluteMovesPutThePointerWhereTheClickLands) {
    XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    std::string output;
    int status = RunChild("AbsoluteMovesPutThePointerWhereTheClickLands", server.Display(), output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(XvfbWindow, ADisplayThatGoesAwayClosesTheWindow) {
    XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    filesystem_test::TempTree tree;
    std::string ready = tree.Disk("ready");
    std::string output;
    int status = RunChild("DisplayLossClosesTheWindow", server.Display(), output,
                          [&](pid_t) {
                              // Once the child's window is up, the server goes away.
                              for (int i = 0; i < 400 && access(ready.c_str(), F_OK) != 0; ++i)
                                  usleep(50000);
                              server.Stop();
                          },
                          ready);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(XvfbWindow, WithoutADisplayTheWindowIsMadeOffScreen) {
    // A display that cannot be opened: the window layer says so and uses the off-screen driver.
    std::string output;
    int status = RunChild("NoDisplayGivesAnOffScreenWindow", ":65000", output, nullptr, "", false);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// --- The child cases ------------------------------------------------------------------------------

bool InChild() { return std::getenv(kChildVariable) != nullptr; }

// Records the key messages the pump sees, before anything handles them.
std::vector<WindowMessage> gKeyMessages;
bool RecordKeys(WindowMessage &message, void *) {
    if (message.mMessage == WM_KEYDOWN || message.mMessage == WM_KEYUP || message.mMessage == WM_SYSKEYDOWN ||
        message.mMessage == WM_SYSKEYUP)
        gKeyMessages.push_back(message);
    return false;
}

class XvfbChild : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;

    void SetUp() override {
        if (!InChild())
            GTEST_SKIP() << "runs only as the child of an X server test";
        mpX = XOpenDisplay(nullptr);
        ASSERT_NE(mpX, nullptr);
        InputEvents::ClearQueue();
        MessagePump::AddMessageFilter(&RecordKeys, nullptr);
        mpWindow = new GameWindow_SDL();
        ASSERT_TRUE(mpWindow->Exists());
        ASSERT_EQ(PlatformVideo::GetDriverName(), "x11");
        mpWindow->Show(true);
        // Until the window has the keyboard: ask for it, and pump what the server sends.
        ASSERT_TRUE(PumpUntil([&] {
            mpWindow->SetFocus();
            return mpWindow->IsActive();
        })) << "the window never got the keyboard";
        Pump(200);
        InputEvents::ClearQueue();
        gKeyMessages.clear();
    }
    void TearDown() override {
        MessagePump::RemoveMessageFilter(&RecordKeys, nullptr);
        if (mpX != nullptr)
            XCloseDisplay(mpX);
    }

    // Pumps the window's messages until the condition holds (a guard of a few seconds keeps a
    // broken case from hanging; nothing here measures time).
    bool PumpUntil(const std::function<bool()> &done) {
        auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end) {
            MessagePump::PumpMessages();
            if (done())
                return true;
            PlatformMessages::WaitFor(20);
        }
        return false;
    }
    void Pump(int milliseconds) {
        auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
        while (Clock::now() < end) {
            MessagePump::PumpMessages();
            PlatformMessages::WaitFor(10);
        }
    }
    void Key(KeySym sym, bool down) {
        XTestFakeKeyEvent(mpX, XKeysymToKeycode(mpX, sym), down ? True : False, 0);
        XSync(mpX, False);
    }
    void Button(unsigned button, bool down) {
        XTestFakeButtonEvent(mpX, button, down ? True : False, 0);
        XSync(mpX, False);
    }
    void MoveTo(int clientX, int clientY) {
        int x = clientX, y = clientY;
        mpWindow->GetPlatformWindow().ClientToScreen(x, y);
        XTestFakeMotionEvent(mpX, -1, x, y, 0);
        XSync(mpX, False);
    }
    // Waits for `count` input events and answers them.
    std::vector<InputEvent> Events(size_t count) {
        std::vector<InputEvent> events;
        PumpUntil([&] {
            InputEvent event;
            while (InputEvents::TakeEvent(event))
                events.push_back(event);
            return events.size() >= count;
        });
        return events;
    }
    static std::vector<std::pair<int, int>> Codes(const std::vector<InputEvent> &events) {
        std::vector<std::pair<int, int>> codes;
        for (const InputEvent &event : events)
            codes.push_back({event.mCode, event.mEvent});
        return codes;
    }

    Display *mpX = nullptr;
    GameWindow_SDL *mpWindow = nullptr;
};

using XvfbWindowCodeList = std::vector<std::pair<int, int>>;

TEST_F(XvfbChild, InputReachesTheGame) {
    // Keys: each press and release gives its virtual-key code, in the message and the event.
    const struct {
        KeySym sym;
        int key;
    } keys[] = {{XK_a, 'A'},       {XK_z, 'Z'},         {XK_5, '5'},        {XK_Return, VK_RETURN},
                {XK_Escape, 27},   {XK_space, 32},      {XK_Left, VK_LEFT}, {XK_F1, VK_F1},
                {XK_comma, 188},   {XK_Shift_L, VK_SHIFT}, {XK_Control_R, VK_CONTROL}, {XK_Tab, VK_TAB}};
    for (const auto &k : keys) {
        Key(k.sym, true);
        Key(k.sym, false);
        std::vector<InputEvent> events = Events(2);
        EXPECT_EQ(Codes(events), (XvfbWindowCodeList{{k.key, 0}, {k.key, 1}})) << XKeysymToString(k.sym);
        ASSERT_GE(gKeyMessages.size(), 2u) << XKeysymToString(k.sym);
        EXPECT_EQ(gKeyMessages[0].mMessage, WM_KEYDOWN);
        EXPECT_EQ(gKeyMessages[0].mWParam, static_cast<uint64_t>(k.key));
        EXPECT_EQ(gKeyMessages[1].mMessage, WM_KEYUP);
        gKeyMessages.clear();
    }

    // A key held long enough to repeat still gives one press.
    Key(XK_b, true);
    Pump(900);
    Key(XK_b, false);
    std::vector<InputEvent> held = Events(2);
    Pump(100);
    InputEvent extra;
    while (InputEvents::TakeEvent(extra))
        held.push_back(extra);
    EXPECT_EQ(Codes(held), (XvfbWindowCodeList{{'B', 0}, {'B', 1}}));
    gKeyMessages.clear();

    // The pointer: positions normalised to the client area.
    MoveTo(200, 90);
    std::vector<InputEvent> moved = Events(1);
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(moved.back().mCode, 784);
    EXPECT_EQ(moved.back().mEvent, 0);
    EXPECT_NEAR(moved.back().mX, 0.25f, 0.002f);
    EXPECT_NEAR(moved.back().mY, 0.2f, 0.003f);
    Pump(100);
    InputEvents::ClearQueue();

    // Buttons, the double click and the wheel.
    Button(1, true);
    Button(1, false);
    EXPECT_EQ(Codes(Events(2)), (XvfbWindowCodeList{{768, 0}, {768, 1}}));
    Pump(600); // past the double-click time: the next click starts afresh
    InputEvents::ClearQueue();
    Button(1, true);
    Button(1, false);
    Button(1, true);
    Button(1, false);
    EXPECT_EQ(Codes(Events(4)), (XvfbWindowCodeList{{768, 0}, {768, 1}, {772, 1}, {768, 1}}));
    Pump(600);
    InputEvents::ClearQueue();
    Button(3, true);
    Button(3, false);
    Button(2, true);
    Button(2, false);
    EXPECT_EQ(Codes(Events(4)), (XvfbWindowCodeList{{769, 0}, {769, 1}, {770, 0}, {770, 1}}));
    Button(4, true);
    Button(4, false);
    Button(5, true);
    Button(5, false);
    EXPECT_EQ(Codes(Events(2)), (XvfbWindowCodeList{{801, 1}, {802, 1}}));

    // The pointer leaving the window: an end at 0, 0 and the system cursor wanted again.
    EXPECT_FALSE(mpWindow->GetShowSystemCursor());
    XTestFakeMotionEvent(mpX, -1, 1270, 1010, 0);
    XSync(mpX, False);
    std::vector<InputEvent> left = Events(1);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.back().mCode, 784);
    EXPECT_EQ(left.back().mEvent, 1);
    EXPECT_EQ(left.back().mX, 0.0f);
    EXPECT_TRUE(mpWindow->GetShowSystemCursor());
    MoveTo(100, 100);
    Pump(100);
    InputEvents::ClearQueue();

    // System-message mode: nothing reaches the game; back in play mode keys do again.
    mpWindow->GetModes()->SetMode(GameWindow_GameMode::eSystemMessage);
    Key(XK_c, true);
    Key(XK_c, false);
    Button(1, true);
    Button(1, false);
    Pump(300);
    EXPECT_EQ(InputEvents::GetQueuedCount(), 0u);
    mpWindow->GetModes()->SetMode(GameWindow_GameMode::ePlay);
    Key(XK_c, true);
    Key(XK_c, false);
    EXPECT_EQ(Codes(Events(2)), (XvfbWindowCodeList{{'C', 0}, {'C', 1}}));

    // Alt+Enter: full screen and back.
    ASSERT_TRUE(GameWindow::IsWindowed());
    Key(XK_Alt_L, true);
    Key(XK_Return, true);
    Key(XK_Return, false);
    Key(XK_Alt_L, false);
    EXPECT_TRUE(PumpUntil([] { return !GameWindow::IsWindowed(); }));
    EXPECT_TRUE(PumpUntil([&] { return mpWindow->GetPlatformWindow().IsFullscreen(); }));
    Key(XK_Alt_L, true);
    Key(XK_Return, true);
    Key(XK_Return, false);
    Key(XK_Alt_L, false);
    EXPECT_TRUE(PumpUntil([] { return GameWindow::IsWindowed(); }));
    // The window keeps the keyboard through the switches (ask again if the server moved it).
    PumpUntil([&] {
        mpWindow->SetFocus();
        return mpWindow->IsActive();
    });

    // Alt+F4: the game is asked to quit with exit code 1.
    MessagePump::SetQuitReceived(false);
    Key(XK_Alt_L, true);
    Key(XK_F4, true);
    Key(XK_F4, false);
    Key(XK_Alt_L, false);
    EXPECT_TRUE(PumpUntil([] { return MessagePump::IsQuitReceived(); }));
    delete mpWindow;
    mpWindow = nullptr;
}

// The pointer moved absolutely, by a warp of the server's pointer (as xdotool's "mousemove" moves
// it, and virtual machines', remote desktops' and tablets' pointers may), without a device's raw
// motion: the place the window reads for cursor 0 (which the engine's drawn cursor copies each
// frame) is the new one as soon as the move's events are read, where the next click lands and is
// posted; a relative move of a device moves on from there. The engine's own move counts at once,
// before the window hears of it.
TEST_F(XvfbChild, AbsoluteMovesPutThePointerWhereTheClickLands) {
    auto warp = [&](int clientX, int clientY) {
        int x = clientX, y = clientY;
        ASSERT_TRUE(mpWindow->GetPlatformWindow().ClientToScreen(x, y));
        XWarpPointer(mpX, None, DefaultRootWindow(mpX), 0, 0, 0, 0, x, y);
        XSync(mpX, False);
    };
    auto pointer = [&] {
        int x = -1, y = -1;
        mpWindow->GetCursorPos(0, x, y);
        return std::pair<int, int>(x, y);
    };
    // A device's move first, so that the desktop position SDL caches is a known, different one.
    MoveTo(100, 100);
    Events(1);
    EXPECT_EQ(pointer(), std::make_pair(100, 100));
    Pump(100);
    InputEvents::ClearQueue();
    for (const std::pair<int, int> &at : {std::pair<int, int>(300, 200), {50, 400}, {700, 30}}) {
        SCOPED_TRACE("absolute move to " + std::to_string(at.first) + ", " + std::to_string(at.second));
        warp(at.first, at.second);
        std::vector<InputEvent> moved = Events(1);
        ASSERT_FALSE(moved.empty());
        EXPECT_EQ(moved.back().mCode, 784);
        EXPECT_NEAR(moved.back().mX, at.first / 800.0f, 0.002f);
        EXPECT_NEAR(moved.back().mY, at.second / 450.0f, 0.003f);
        EXPECT_EQ(pointer(), at) << "where the drawn cursor is put";
        Button(1, true);
        Button(1, false);
        std::vector<InputEvent> clicks = Events(2);
        ASSERT_EQ(Codes(clicks), (XvfbWindowCodeList{{768, 0}, {768, 1}}));
        for (const InputEvent &click : clicks) {
            EXPECT_NEAR(click.mX, at.first / 800.0f, 0.002f) << "where the click lands";
            EXPECT_NEAR(click.mY, at.second / 450.0f, 0.003f) << "where the click lands";
        }
        EXPECT_EQ(pointer(), at);
        Pump(600); // past the double-click time
        InputEvents::ClearQueue();
    }
    // A device's relative move goes on from the last place.
    XTestFakeRelativeMotionEvent(mpX, -10, 5, 0);
    XSync(mpX, False);
    Events(1);
    EXPECT_EQ(pointer(), std::make_pair(690, 35));
    // The engine's own move: the place it moved to, at once and after the window heard of it.
    int screenX = 400, screenY = 225;
    ASSERT_TRUE(mpWindow->GetPlatformWindow().ClientToScreen(screenX, screenY));
    ASSERT_TRUE(PlatformCursor::SetPosition(screenX, screenY));
    int x = -1, y = -1;
    ASSERT_TRUE(PlatformCursor::GetPosition(x, y));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(screenX, screenY)) << "before the events are read";
    Events(1);
    EXPECT_EQ(pointer(), std::make_pair(400, 225)) << "after";
    Pump(100);
    EXPECT_EQ(pointer(), std::make_pair(400, 225));
    delete mpWindow;
    mpWindow = nullptr;
}

TEST_F(XvfbChild, DisplayLossClosesTheWindow) {
    filesystem_test::ConsoleRecorder console;
    const char *ready = std::getenv(kReadyFileVariable);
    ASSERT_NE(ready, nullptr);
    std::ofstream(ready) << "ready";
    // The parent now ends the server; the window closes in order instead of the process ending.
    EXPECT_TRUE(PumpUntil([] { return GameWindow::Get() == nullptr; }));
    EXPECT_TRUE(PlatformVideo::IsDisplayLost());
    EXPECT_TRUE(MessagePump::IsQuitReceived());
    EXPECT_FALSE(mpWindow->Exists());
    EXPECT_TRUE(console.Contains("The display connection was lost; the game window closes."));
    // What is left of the window goes away without touching the dead connection.
    mpWindow->Destroy();
    mpWindow = nullptr;
    // The test's own connection died with the server: it is left alone (closing it would be a
    // request on a dead connection).
    mpX = nullptr;
}

TEST(XvfbChildOffScreen, NoDisplayGivesAnOffScreenWindow) {
    if (!InChild())
        GTEST_SKIP() << "runs only as the child of a window test";
    filesystem_test::ConsoleRecorder console;
    GameWindow_SDL window;
    EXPECT_TRUE(window.Exists());
    EXPECT_EQ(PlatformVideo::GetDriverName(), "offscreen");
    EXPECT_TRUE(console.Contains("No display could be opened"));
    EXPECT_TRUE(console.Contains("the game window is made by the off-screen video driver."));
    EXPECT_EQ(window.GetClientRect().right, 800);
}

} // namespace
