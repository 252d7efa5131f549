// The launcher's window on a real X server (Xvfb, no window manager): centred on a 1920 x 1080
// screen it spans (450, 160) to (1469, 919); on a 1280 x 720 screen, too low for its 760 rows,
// window and page are scaled down by 720 / 760 together: 966 x 720 at (157, 0), the page still
// 1020 x 760 of its own pixels. Each screen runs as a child process of this program on its own
// server (Qt picks its platform once per process); the parent starts Xvfb and reads the result.
#include <gtest/gtest.h>

// Qt first: Xlib's macros (Bool, Status) would break its headers.
#include "tests/Launcher/LauncherFixture.h"
#include "tests/Platform/PlatformTestSupport.h"
#include "tests/Platform/Window/XServer.h"

using namespace launcher_test;

namespace {

constexpr const char *kChildVariable = "ENGINE_LAUNCHER_XVFB_CHILD";

// The screens and where the window must be: the scale is min(1, width / 1020, height / 760), the
// window's size the page's scaled and rounded, its corner the rest of the screen halved.
struct Screen {
    const char *xvfb;
    int left, top, width, height;
    double zoom;
};
const Screen kScreens[] = {
    {"1920x1080x24", 450, 160, 1020, 760, 1.0},
    {"1280x720x24", 157, 0, 966, 720, 720.0 / 760.0},
};

TEST(LauncherWindow, TheWindowIsCentredOnTheScreenAndFitsIt) {
    for (size_t i = 0; i < std::size(kScreens); ++i) {
        SCOPED_TRACE(kScreens[i].xvfb);
        xserver_test::XServer server;
        std::string why;
        if (!server.Start(why, kScreens[i].xvfb))
            GTEST_SKIP() << why;
        std::string output;
        // Without the strict string checks: Qt's X keyboard library reads past the end of a string.
        const int status = platform_test::RunThisProgram(
            "LauncherWindowChild.*",
            {"DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=1",
             std::string(kChildVariable) + "=" + std::to_string(i)},
            output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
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
    const size_t index = static_cast<size_t>(std::atoi(std::getenv(kChildVariable)));
    ASSERT_LT(index, std::size(kScreens));
    const Screen &screen = kScreens[index];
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
    EXPECT_EQ(x, screen.left);
    EXPECT_EQ(y, screen.top);
    EXPECT_EQ(attributes.width, screen.width);
    EXPECT_EQ(attributes.height, screen.height);
    XCloseDisplay(display);
    // The page keeps its own size: it is drawn smaller, not cut.
    EXPECT_NEAR(launcher->GetView()->zoomFactor(), screen.zoom, 1e-6);
    EXPECT_EQ(Js(*launcher, "window.innerHeight").toInt(), 760);
    EXPECT_NEAR(Js(*launcher, "window.innerWidth").toInt(), 1020, 1);
}

} // namespace
