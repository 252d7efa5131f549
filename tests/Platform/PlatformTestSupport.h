// Test support for the platform layer: a fresh folder below /tmp that is removed with all it
// holds, with small helpers to write, read and test files inside it, a scope in which the
// calling thread obeys file permissions even when the tests run as root, an environment variable
// set for a scope, a FIFO that cannot hang the code under test, and a case of this test program
// run in a child process.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

#include "Platform/File/PlatformFolder.h"
#include "tests/Platform/ChildProcess.h"

namespace platform_test {

class TempTree {
public:
    TempTree() {
        char pattern[] = "/tmp/platform_test_XXXXXX";
        char *made = mkdtemp(pattern);
        mRoot = made != nullptr ? std::string(made) : std::string();
    }
    ~TempTree() {
        if (!mRoot.empty())
            PlatformFolder::RemoveTree(mRoot.c_str());
    }
    std::string Disk(const std::string &relative) const { return mRoot + "/" + relative; }
    void MakeFolder(const std::string &relative) const { PlatformFolder::MakeDirectories(Disk(relative).c_str()); }
    void Write(const std::string &relative, const std::string &bytes) const {
        size_t cut = relative.find_last_of('/');
        if (cut != std::string::npos)
            MakeFolder(relative.substr(0, cut));
        std::ofstream out(Disk(relative), std::ios::binary);
        out << bytes;
    }
    std::string Read(const std::string &relative) const {
        std::ifstream in(Disk(relative), std::ios::binary);
        if (!in)
            return "<missing>";
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const std::string &relative) const {
        return PlatformFolder::GetEntryKindExact(Disk(relative).c_str()) != PlatformFolder::EntryKind::eNone;
    }

private:
    std::string mRoot;
};

// While it lives, the calling thread loses the capabilities that let root read, write and change
// files regardless of their permission bits, so that read-only folders are read-only to it too.
// Capabilities belong to each thread: the rest of the process keeps them, and the destructor gives
// them back. For an ordinary user it changes nothing.
class ObeyFilePermissions {
public:
    ObeyFilePermissions() {
        if (syscall(SYS_capget, &mHeader, mSaved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {mSaved[0], mSaved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        mbChanged = syscall(SYS_capset, &mHeader, reduced) == 0;
    }
    ~ObeyFilePermissions() {
        if (mbChanged)
            syscall(SYS_capset, &mHeader, mSaved);
    }
    ObeyFilePermissions(const ObeyFilePermissions &) = delete;
    ObeyFilePermissions &operator=(const ObeyFilePermissions &) = delete;

private:
    __user_cap_header_struct mHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct mSaved[2] = {};
    bool mbChanged = false;
};

// Sets an environment variable (null: removes it) for the life of the object, then puts the old
// value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const char *value) : mName(name) {
        const char *old = std::getenv(name);
        mbHad = old != nullptr;
        if (mbHad)
            mOld = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (mbHad)
            setenv(mName.c_str(), mOld.c_str(), 1);
        else
            unsetenv(mName.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    std::string mName;
    std::string mOld;
    bool mbHad = false;
};

// A FIFO made at `path` for a test of code that must never wait on one. Should that code wait
// all the same (an open waits for the other end, a read for bytes), the other end is opened,
// given `feed` and closed again every few milliseconds from `seconds` on, so that the wait ends
// (the waiting reader gets `feed`) and the test fails on its expectations instead of hanging.
// The FIFO stays (the test's folder removes it).
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::string path, int seconds = 2, std::string feed = std::string())
        : mPath(std::move(path)), mFeed(std::move(feed)) {
        mbMade = mkfifo(mPath.c_str(), 0644) == 0;
        if (!mbMade)
            return;
        mThread = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(mLock);
            if (mWake.wait_for(lock, std::chrono::seconds(seconds), [this] { return mbStop; }))
                return;
            while (!mbStop) {
                const int other = open(mPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (other >= 0) {
                    // A pipe that no reader empties fills up and then takes no more, which is fine.
                    const ssize_t fed = mFeed.empty() ? 0 : write(other, mFeed.data(), mFeed.size());
                    static_cast<void>(fed);
                    close(other);
                }
                mWake.wait_for(lock, std::chrono::milliseconds(20), [this] { return mbStop; });
            }
        });
    }
    ~FifoWatchdog() {
        if (!mbMade)
            return;
        {
            std::lock_guard<std::mutex> guard(mLock);
            mbStop = true;
        }
        mWake.notify_all();
        mThread.join();
    }
    FifoWatchdog(const FifoWatchdog &) = delete;
    FifoWatchdog &operator=(const FifoWatchdog &) = delete;
    bool Made() const { return mbMade; }
    // Whether a FIFO is still at the path (nothing was written in its place).
    bool StillThere() const {
        struct stat info;
        return lstat(mPath.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    }

private:
    std::string mPath;
    std::string mFeed;
    bool mbMade = false;
    bool mbStop = false;
    std::mutex mLock;
    std::condition_variable mWake;
    std::thread mThread;
};

// This process's environment changed by `changes` ("NAME=value" replaces or adds a variable,
// "NAME=" removes it), as "NAME=value" entries for ChildOptions::environment.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string> &changes) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool changed = false;
        for (const std::string &change : changes)
            changed = changed || entry.rfind(change.substr(0, change.find('=') + 1), 0) == 0;
        if (!changed)
            env.push_back(entry);
    }
    for (const std::string &change : changes)
        if (change.find('=') + 1 < change.size())
            env.push_back(change);
    return env;
}

// Opens the FIFO `fifo` for writing as soon as `child` has opened it for reading (a program held
// at a known point by reading it, such as the tools' test pause): the descriptor, or -1 when the
// child ended first (its wait status then in `status`) or did not get there within 60 s.
inline int OpenWhenRead(const std::string &fifo, pid_t child, int &status) {
    for (int tries = 0; tries < 6000; ++tries) {
        const int end = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (end >= 0)
            return end;
        if (waitpid(child, &status, WNOHANG) == child)
            return -1;
        usleep(10000);
    }
    return -1;
}

// Runs the cases of this test program that `filter` names (a --gtest_filter pattern) in a child
// process, in /tmp, with this process's environment changed by `changes` ("NAME=value" replaces
// or adds a variable, "NAME=" removes it). `whileRunning` is called with the child's id while it
// runs. Answers the wait status (-1 when it could not start) and the child's output.
inline int RunThisProgram(const std::string &filter, const std::vector<std::string> &changes, std::string &output,
                          const std::function<void(pid_t)> &whileRunning = nullptr) {
    std::string self = "/proc/self/exe";
    std::string filterArgument = "--gtest_filter=" + filter;
    const std::vector<std::string> env = EnvironmentWith(changes);
    char outputName[] = "/tmp/test_child_XXXXXX";
    int out = mkstemp(outputName);
    if (out < 0)
        return -1;
    ChildOptions options;
    options.environment = env;
    options.outputDescriptor = out;
    // The child works in a folder that surely exists.
    options.folder = "/tmp";
    // It ends with this program (SIGKILL), and its own children with it.
    const pid_t child = StartChild({self, filterArgument}, options);
    close(out);
    int status = -1;
    if (child > 0) {
        if (whileRunning)
            whileRunning(child);
        waitpid(child, &status, 0);
    }
    std::ifstream in(outputName);
    std::stringstream text;
    text << in.rdbuf();
    output = text.str();
    unlink(outputName);
    return status;
}

} // namespace platform_test
