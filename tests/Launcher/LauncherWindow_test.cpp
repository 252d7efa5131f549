// The launcher's window on a real X server (Xvfb at 1920 x 1080, no window manager): centred, it
// spans (450, 160) to (1469, 919). The case runs as a child process of this program on its own
// server (Qt picks its platform once per process); the parent starts Xvfb and reads the result.
#include <gtest/gtest.h>

// Qt first: Xlib's macros (Bool, Status) would break its headers.
#include "tests/Launcher/LauncherFixture.h"
#include "tests/Platform/PlatformTestSupport.h"
#include "tests/Platform/Window/XServer.h"

using namespace launcher_test;

namespace {

constexpr const char *kChildVariable = "ENGINE_LAUNCHER_XVFB_CHILD";

TEST(LauncherWindow, TheWindowIsCentredOnTheScreen) {
    xserver_test::XServer server;
    std::string why;
    if (!server.Start(why, "1920x1080x24"))
        GTEST_SKIP() << why;
    std::string output;
    // Without the strict string checks: Qt's X keyboard library reads past the end of a string.
    const int status = platform_test::RunThisProgram("LauncherWindowChild.*",
                                                     {"DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb",
                                                      "ASAN_OPTIONS=detect_leaks=1", std::string(kChildVariable) + "=1"},
                                                     output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

class LauncherWindowChild : public LauncherFixture {
protected:
    void SetUp() override {
        if (std::getenv(kChildVariable) == nullptr)
            GTEST_SKIP() << "runs only as the child of the X server case";
        LauncherFixture::SetUp();
    }
};

TEST_F(LauncherWindowChild, SpansItsPlaceOnTheScreen) {
    auto launcher = Make();
    ASSERT_NE(launcher->GetView(), nullptr);
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = static_cast<Window>(launcher->GetView()->winId());
    XWindowAttributes attributes = {};
    ASSERT_TRUE(PumpUntil([&] {
        XSync(display, False);
        return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }));
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    EXPECT_EQ(x, 450);
    EXPECT_EQ(y, 160);
    EXPECT_EQ(x + attributes.width - 1, 1469);
    EXPECT_EQ(y + attributes.height - 1, 919);
    XCloseDisplay(display);
}

} // namespace
