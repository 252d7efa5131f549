// Test support for the launcher: a Qt application object per test (Qt's off-screen platform
// unless the test's environment names another), events pumped until what a test waits for has
// happened, and the download server (tools/extras-server.py) on 127.0.0.1 on a port the system
// picks, with the log of the requests it received; it ends with the test program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "tests/Platform/ChildProcess.h"

namespace launcher_test {

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs the Qt events until `done` holds; false after `seconds` (a safety net only: what a test
// waits for is the condition).
inline bool PumpUntil(const std::function<bool()> &done, int seconds = 120) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000LL)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, 0);
        usleep(1000);
    }
    return true;
}

// One Qt application object, made by the constructor and gone with the object.
class QtApp {
public:
    QtApp() {
        const char *platform = std::getenv("QT_QPA_PLATFORM");
        if (platform == nullptr || platform[0] == '\0')
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        mpApp = new QApplication(mArgc, mArgv);
    }
    ~QtApp() { delete mpApp; }
    QtApp(const QtApp &) = delete;
    QtApp &operator=(const QtApp &) = delete;

private:
    int mArgc = 1;
    char mName[8] = "tests";
    char *mArgv[2] = {mName, nullptr};
    QApplication *mpApp = nullptr;
};

// tools/extras-server.py serving `root`; Start waits until it listens.
class DownloadServer {
public:
    bool Start(const std::string &root, const std::string &scratch) {
        mLog = scratch + "/server.log";
        const std::string portFile = scratch + "/server.port";
        unlink(portFile.c_str());
        std::vector<std::string> args = {"/usr/bin/python3", std::string(ENGINE_SOURCE_DIR) + "/tools/extras-server.py",
                                         "--root", root, "--port-file", portFile, "--log", mLog};
        platform_test::ChildOptions options;
        options.quietOutput = true;
        mPid = platform_test::StartChild(args, options);
        if (mPid < 0) {
            mPid = 0;
            return false;
        }
        // Listening once the port file is there (it is written whole, then renamed into place).
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            std::string port = ReadFile(portFile);
            if (!port.empty()) {
                mPort = std::atoi(port.c_str());
                return mPort > 0;
            }
            int status = 0;
            if (waitpid(mPid, &status, WNOHANG) == mPid) {
                mPid = 0;
                return false;
            }
            usleep(10000);
        }
        return false;
    }
    void Stop() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
            mPid = 0;
        }
    }
    ~DownloadServer() { Stop(); }
    DownloadServer() = default;
    DownloadServer(const DownloadServer &) = delete;
    DownloadServer &operator=(const DownloadServer &) = delete;

    std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(mPort) + "/" + path; }
    // The "GET <path> <range>" lines so far.
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(mLog));
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }
    int Port() const { return mPort; }

private:
    pid_t mPid = 0;
    int mPort = 0;
    std::string mLog;
};

} // namespace launcher_test
