// The leak checker's suppressions in the sanitized executables: every executable carries the one
// list of the libraries that keep memory until the process ends (the benchmarks reach the
// launcher's page and its fonts as the game does), and of the C library's newlocale under LOCPATH,
// so this test executable has it too.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRV_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KRV_LEAK_CHECKED 1
#endif

#ifdef KRV_LEAK_CHECKED
// Weak: an executable without the list still links, and the test says so.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions();
#endif

namespace {

TEST(LeakSuppressions, EveryExecutableSuppressesTheLibrariesThatKeepMemoryToTheEnd) {
#ifndef KRV_LEAK_CHECKED
    GTEST_SKIP() << "the build has no leak check";
#else
    ASSERT_NE(&__lsan_default_suppressions, nullptr) << "this executable carries no leak-suppression list";
    const char *list = __lsan_default_suppressions();
    ASSERT_NE(list, nullptr);
    std::vector<std::string> lines;
    std::istringstream text(list);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    // Qt's plugins and fonts, QtWebKit's page and network, fontconfig's and ICU's tables and the
    // D-Bus buffers (the launcher, the game window, the benchmarks of both).
    for (const char *library : {"libQt5Gui.so", "libQt5Core.so", "libQt5Widgets.so", "libqoffscreen.so", "libqxcb.so",
                                "libQt5WebKit.so", "libQt5WebKitWidgets.so", "libQt5Network.so", "libdbus-1.so",
                                "libfontconfig.so", "libicuuc.so"}) {
        int found = 0;
        for (const std::string &line : lines)
            found += line == std::string("leak:") + library ? 1 : 0;
        EXPECT_EQ(found, 1) << library << " in:\n" << list;
    }
    // Nothing but library suppressions and the one C library function that keeps what it made
    // under LOCPATH (newlocale's list of folders): no engine code is ever excused.
    for (const std::string &line : lines) {
        if (line == "leak:argz_add_sep")
            continue;
        EXPECT_EQ(line.rfind("leak:lib", 0), 0u) << line;
        EXPECT_NE(line.find(".so"), std::string::npos) << line;
    }
#endif
}

} // namespace
