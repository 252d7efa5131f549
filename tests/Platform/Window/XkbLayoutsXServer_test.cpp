// The keyboard layouts the virtual-key tests compute with libxkbcommon (XkbLayouts.h) are the ones
// SDL reports: on an X server of the test's own (Xvfb), SDL's X11 driver gives every typing key
// the computed key code, under the server's own layout and under each layout loaded with
// setxkbmap, and tells of each change with SDL_KEYMAPCHANGED, on which the window layer reads
// the layout again.
//
// The case runs in a child process of this test program (SDL's video system there takes the X11
// driver on the test's server); without Xvfb it is skipped with a message.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Platform/ChildProcess.h"
#include "tests/Platform/PlatformTestSupport.h"
#include "tests/Platform/Window/XServer.h"
#include "tests/Platform/Window/XkbLayouts.h"

namespace {

constexpr const char *kLayoutChildVariable = "ENGINE_XKB_LAYOUT_CHILD";

struct ServerLayout {
    const char *layout;
    const char *variant;
};

// The server's own layout first (it starts as "us" on a pc105 keyboard), then a spread of what
// layouts do and of the keysym ranges SDL reads: Neo's dead keys, Latin-1 letters and AltGr beside
// Return, the Brazilian keyboard's extra key, the Latin-2 and Latin-3 letters of Czech and
// Turkish, Cyrillic and Greek.
const ServerLayout kServerLayouts[] = {
    {"us", ""}, {"de", "neo"}, {"br", ""}, {"tr", ""}, {"cz", ""}, {"ru", ""}, {"gr", ""},
};

std::string FindProgram(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

std::string LayoutName(const ServerLayout &layout) {
    return std::string(layout.layout) + (layout.variant[0] != '\0' ? "(" + std::string(layout.variant) + ")" : "");
}

TEST(XkbLayoutsOnAnXServer, SdlReportsTheComputedLayouts) {
    xserver_test::XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    std::string output;
    const int status = platform_test::RunThisProgram(
        "XkbLayoutsXServerChild.*", {"DISPLAY=" + server.Display(), std::string(kLayoutChildVariable) + "=1",
                                     "SDL_VIDEODRIVER=x11",
                                     // The X libraries keep allocations until the process ends.
                                     "ASAN_OPTIONS=detect_leaks=0"},
        output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// --- The child case ---------------------------------------------------------------------------

// SDL's key codes of the typing keys against the computed ones. `startedUnder` is the layout SDL
// started under when it changed to this one since (nullptr: it started under this one): SDL
// moves keys to modifiers only when it starts, so a key this layout would move keeps its place,
// and the place of a key moved when SDL started is made by no key.
void ExpectSdlHas(const ServerLayout &name, const xkb_layouts::Layout &layout, const xkb_layouts::Layout *startedUnder) {
    xkb_layouts::SdlLayout expected = layout.sdl;
    if (startedUnder != nullptr) {
        for (const auto &[place, modifier] : layout.moved)
            expected[place] = SDL_SCANCODE_TO_KEYCODE(modifier);
        for (const auto &[place, modifier] : startedUnder->moved)
            expected[place] = xkb_layouts::DefaultKeyCode(place);
    }
    for (const xkb_layouts::NamedKey &key : xkb_layouts::TypingKeys())
        EXPECT_EQ(SDL_GetKeyFromScancode(key.scancode), expected[key.scancode])
            << LayoutName(name) << (startedUnder == nullptr ? " as SDL started under it" : " after the change")
            << ": " << key.name;
}

TEST(XkbLayoutsXServerChild, EveryLayoutAsSdlReadsIt) {
    if (std::getenv(kLayoutChildVariable) == nullptr)
        GTEST_SKIP() << "runs only as the child of an X server test";
    const std::string setxkbmap = FindProgram("setxkbmap");
    ASSERT_NE(setxkbmap, "") << "setxkbmap (Debian package x11-xkb-utils) is not installed";
    const char *display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    std::string why;
    xkb_layouts::Layout started = xkb_layouts::SdlLayoutFromXkb(kServerLayouts[0].layout, kServerLayouts[0].variant, why);
    ASSERT_EQ(why, "");
    ExpectSdlHas(kServerLayouts[0], started, nullptr);
    for (const ServerLayout &name : kServerLayouts) {
        if (&name == &kServerLayouts[0])
            continue;
        const xkb_layouts::Layout layout = xkb_layouts::SdlLayoutFromXkb(name.layout, name.variant, why);
        ASSERT_EQ(why, "");
        const pid_t loader = platform_test::StartChild({setxkbmap, "-display", display, "-rules", "evdev", "-model",
                                                        "pc105", "-layout", name.layout, "-variant", name.variant});
        ASSERT_GT(loader, 0);
        int status = -1;
        waitpid(loader, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "setxkbmap " << LayoutName(name);
        // SDL reads the new layout when the server says the mapping changed, and says so itself.
        bool changed = false;
        SDL_Event event;
        while (!changed && SDL_WaitEventTimeout(&event, 10000) == 1)
            changed = event.type == SDL_KEYMAPCHANGED;
        ASSERT_TRUE(changed) << "no SDL_KEYMAPCHANGED after loading " << LayoutName(name);
        while (SDL_PollEvent(&event) == 1) {
        }
        ExpectSdlHas(name, layout, &started);
        // SDL started under a layout that makes keys modifiers.
        if (!layout.moved.empty()) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
            ExpectSdlHas(name, layout, nullptr);
            started = layout;
        }
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
