// The X display server seen without a window: whether the display DISPLAY names accepts a
// connection, on a server of the test's own (Xvfb), on a display number with no server, and with
// no display named.
#include <gtest/gtest.h>

#include "Platform/Window/DisplayServer.h"
#include "tests/Platform/Window/XServer.h"

namespace {

using xserver_test::ScopedVariable;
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
        ScopedVariable display("DISPLAY", c.display);
        EXPECT_EQ(PlatformDisplayServer::CanConnect(), c.connects) << (c.display != nullptr ? c.display : "unset");
    }
    // The server's end is seen at the next question.
    if (running) {
        server.Stop();
        ScopedVariable display("DISPLAY", server.Display().c_str());
        EXPECT_FALSE(PlatformDisplayServer::CanConnect());
    } else {
        GTEST_SKIP() << why;
    }
}

} // namespace
