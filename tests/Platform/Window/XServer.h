// An X server of its own for a test (Xvfb on a display number it picks), keys held down on it,
// and a test display number no server answers on. Tests that need a real display start one;
// without Xvfb they skip with the reason Start gives.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Platform/ChildProcess.h"
#include "tests/Platform/PlatformTestSupport.h"

namespace xserver_test {

inline std::string FindXvfb() {
    const char *path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder + "/Xvfb";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

// Xvfb picks a free display and tells its number.
class XServer {
public:
    // `screen` is Xvfb's screen as WIDTHxHEIGHTxDEPTH.
    bool Start(std::string &why, const std::string &screen = "1280x1024x24") {
        std::string xvfb = FindXvfb();
        if (xvfb.empty()) {
            why = "Xvfb is not installed (Debian package xvfb); the X server tests are skipped";
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            why = "no pipe";
            return false;
        }
        std::string fd = std::to_string(fds[1]);
        // Ends with the test program, on SIGTERM, which lets it remove its display lock.
        platform_test::ChildOptions options;
        options.quietErrors = true;
        options.closeInChild = {fds[0]};
        options.endSignal = SIGTERM;
        mPid = platform_test::StartChild(
            {xvfb, "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, options);
        close(fds[1]);
        if (mPid < 0) {
            close(fds[0]);
            mPid = 0;
            why = "Xvfb could not be started";
            return false;
        }
        std::string number;
        struct pollfd waitFor = {fds[0], POLLIN, 0};
        char c;
        // The server writes its display number and a line end once it accepts clients.
        while (poll(&waitFor, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            why = "Xvfb did not start";
            return false;
        }
        mDisplay = ":" + number;
        return true;
    }
    void Stop() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
            mPid = 0;
        }
    }
    ~XServer() { Stop(); }
    XServer() = default;
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    const std::string &Display() const { return mDisplay; }
    pid_t Pid() const { return mPid; }

private:
    pid_t mPid = 0;
    std::string mDisplay;
};

// While it lives, an X protocol error on the process's own connections is written to standard
// error and the call that caused it answers as failed (a window's attributes not found, no image):
// Xlib's own handler ends the whole process, without a word from the test framework, when a
// window the test looks at goes away between its finding and its use, as windows of another
// process may at any moment.
class KeptXErrors {
public:
    KeptXErrors() : mPrevious(XSetErrorHandler(&Keep)) {}
    ~KeptXErrors() { XSetErrorHandler(mPrevious); }
    KeptXErrors(const KeptXErrors &) = delete;
    KeptXErrors &operator=(const KeptXErrors &) = delete;

private:
    static int Keep(::Display *display, XErrorEvent *error) {
        char text[160] = {};
        XGetErrorText(display, error->error_code, text, sizeof text - 1);
        std::fprintf(stderr, "X error kept (request %d, resource 0x%lx): %s\n", int(error->request_code),
                     static_cast<unsigned long>(error->resourceid), text);
        return 0;
    }
    XErrorHandler mPrevious;
};

// A display number no X server answers on: neither its socket nor its lock file exists.
inline std::string DeadDisplay() {
    for (int number = 190; number < 400; ++number) {
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (access(socket.c_str(), F_OK) != 0 && access(lock.c_str(), F_OK) != 0)
            return std::string(":").append(std::to_string(number));
    }
    return ":399";
}

// Holds keys down on a server through the XTest extension, as a user at its keyboard would,
// and lets them go when it ends. Each key is an X key symbol (XK_space, XK_a, ...).
class HeldKeys {
public:
    explicit HeldKeys(const std::string &display) : mpDisplay(XOpenDisplay(display.c_str())) {}
    ~HeldKeys() {
        if (mpDisplay == nullptr)
            return;
        for (unsigned code : mHeld)
            XTestFakeKeyEvent(mpDisplay, code, False, CurrentTime);
        XSync(mpDisplay, False);
        XCloseDisplay(mpDisplay);
    }
    HeldKeys(const HeldKeys &) = delete;
    HeldKeys &operator=(const HeldKeys &) = delete;
    bool IsOpen() const { return mpDisplay != nullptr; }
    void Press(KeySym symbol) { Send(symbol, true); }
    void Release(KeySym symbol) { Send(symbol, false); }

private:
    void Send(KeySym symbol, bool down) {
        unsigned code = XKeysymToKeycode(mpDisplay, symbol);
        XTestFakeKeyEvent(mpDisplay, code, down ? True : False, CurrentTime);
        XSync(mpDisplay, False);
        if (down)
            mHeld.push_back(code);
        else
            for (size_t i = 0; i < mHeld.size(); ++i)
                if (mHeld[i] == code)
                    mHeld.erase(mHeld.begin() + static_cast<std::ptrdiff_t>(i--));
    }
    Display *mpDisplay;
    std::vector<unsigned> mHeld;
};

} // namespace xserver_test
