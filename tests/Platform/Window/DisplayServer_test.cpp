// The X display server seen without a window: whether the display DISPLAY names accepts a
// connection, and which keys its keyboard holds down, on a server of the test's own (Xvfb) with
// keys held through XTest, on a display number with no server, and with no display named.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "Platform/Window/DisplayServer.h"
#include "Platform/Window/WindowMessages.h"
#include "tests/Platform/Window/XServer.h"

namespace {

using platform_test::ScopedEnvironment;
using xserver_test::XServer;

TEST(DisplayServer, OnlyADisplayWithARunningServerCanBeConnectedTo) {
    XServer server;
    std::string why;
    bool running = server.Start(why);
    std::string dead = xserver_test::DeadDisplay();
    struct Case {
        const char *display;
        bool connects;
    };
    std::vector<Case> cases = {{nullptr, false}, {"", false}, {dead.c_str(), false}};
    if (running)
        cases.push_back({server.Display().c_str(), true});
    for (const Case &c : cases) {
        ScopedEnvironment display("DISPLAY", c.display);
        EXPECT_EQ(PlatformDisplayServer::CanConnect(), c.connects) << (c.display != nullptr ? c.display : "unset");
    }
    // The server's end is seen at the next question.
    if (running) {
        server.Stop();
        ScopedEnvironment display("DISPLAY", server.Display().c_str());
        EXPECT_FALSE(PlatformDisplayServer::CanConnect());
    } else {
        GTEST_SKIP() << why;
    }
}

using KeyState = PlatformDisplayServer::KeyState;

TEST(DisplayServer, KeysHeldOnTheServersKeyboardAreSeenWithoutAWindow) {
    XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    ScopedEnvironment display("DISPLAY", server.Display().c_str());
    struct Probe {
        int virtualKey;
        KeySym symbol;
    };
    const Probe probes[] = {{VK_SPACE, XK_space}, {'A', XK_a}, {'7', XK_7}, {VK_RETURN, XK_Return},
                            {VK_ESCAPE, XK_Escape}, {VK_SHIFT, XK_Shift_L}, {VK_SHIFT, XK_Shift_R},
                            {VK_CONTROL, XK_Control_R}, {VK_MENU, XK_Alt_L}};
    for (const Probe &probe : probes) {
        xserver_test::HeldKeys keys(server.Display());
        ASSERT_TRUE(keys.IsOpen());
        EXPECT_EQ(PlatformDisplayServer::GetKeyState(probe.virtualKey), KeyState::eUp) << probe.virtualKey;
        keys.Press(probe.symbol);
        EXPECT_EQ(PlatformDisplayServer::GetKeyState(probe.virtualKey), KeyState::eDown) << probe.virtualKey;
        // Only the key held is down.
        int other = probe.virtualKey == VK_SPACE ? 'A' : VK_SPACE;
        EXPECT_EQ(PlatformDisplayServer::GetKeyState(other), KeyState::eUp) << probe.virtualKey;
        keys.Release(probe.symbol);
        EXPECT_EQ(PlatformDisplayServer::GetKeyState(probe.virtualKey), KeyState::eUp) << probe.virtualKey;
    }
    // A key the server's keyboard cannot have, and codes that are no keys.
    for (int code : {0, -1, 256, 0xE8})
        EXPECT_EQ(PlatformDisplayServer::GetKeyState(code), KeyState::eUnknown) << code;
}

TEST(DisplayServer, WithoutAServerNoKeyIsKnown) {
    std::string dead = xserver_test::DeadDisplay();
    for (const char *name : {static_cast<const char *>(nullptr), "", dead.c_str()}) {
        ScopedEnvironment display("DISPLAY", name);
        EXPECT_EQ(PlatformDisplayServer::GetKeyState(VK_SPACE), KeyState::eUnknown) << (name != nullptr ? name : "unset");
    }
}

} // namespace
