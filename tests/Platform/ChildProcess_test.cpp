// The children a test starts end with the test program: a runner (a case of this program in a
// child process) starts an X server of its own and a stand-in for the engine, and is killed with
// SIGKILL, as a time-out or a user may kill a test program; both children must be gone soon
// after, and the X server must have given up its display lock. And a child that cannot be
// started is reported as such.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/Platform/ChildProcess.h"
#include "tests/Platform/PlatformTestSupport.h"
#include "tests/Platform/Window/XServer.h"

namespace {

constexpr const char *kRunnerVariable = "ENGINE_CHILDREN_RUNNER_FILE";

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether the process `pid`, which ran `program`, has ended: it is gone, a zombie waiting for
// whoever adopted it, or its id now names another program.
bool Ended(pid_t pid, const std::string &program) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return true;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X')
        return true;
    return ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find(program) == std::string::npos;
}

bool EndsWithin(pid_t pid, const std::string &program, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!Ended(pid, program)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Ends a child the runner left behind (the test has failed then), the X server with SIGTERM so
// that it gives up its display.
void EndLeftOver(pid_t pid, const std::string &program, int signal) {
    if (pid <= 0 || Ended(pid, program))
        return;
    kill(pid, signal);
    if (!EndsWithin(pid, program, std::chrono::seconds(10)))
        kill(pid, SIGKILL);
}

TEST(TestChildren, EndWhenTheTestProgramIsKilled) {
    if (xserver_test::FindXvfb().empty())
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    platform_test::TempTree tree;
    const std::string file = tree.Disk("children");
    std::string output;
    bool killed = false;
    platform_test::RunThisProgram("TestChildrenRunner.*", {std::string(kRunnerVariable) + "=" + file}, output,
                                  [&](pid_t runner) {
                                      for (int i = 0; i < 3000 && ReadFile(file).empty(); ++i) {
                                          if (waitpid(runner, nullptr, WNOHANG | WNOWAIT) == runner)
                                              return;
                                          std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                      }
                                      killed = kill(runner, SIGKILL) == 0;
                                  });
    std::istringstream children(ReadFile(file));
    std::string word, display;
    pid_t server = 0, standIn = 0;
    children >> word >> server >> display >> word >> standIn;
    ASSERT_TRUE(killed) << output;
    ASSERT_GT(server, 0) << ReadFile(file) << output;
    ASSERT_GT(standIn, 0) << ReadFile(file) << output;

    EXPECT_TRUE(EndsWithin(server, "Xvfb", std::chrono::seconds(10))) << "the X server outlived its test program";
    EXPECT_TRUE(EndsWithin(standIn, "sleep", std::chrono::seconds(10))) << "the stand-in outlived its test program";
    const std::string lock = "/tmp/.X" + display.substr(1) + "-lock";
    EXPECT_NE(access(lock.c_str(), F_OK), 0) << "the X server left its display lock " << lock;
    EndLeftOver(server, "Xvfb", SIGTERM);
    EndLeftOver(standIn, "sleep", SIGKILL);
}

// The runner: starts the children, says which they are, and waits to be killed.
TEST(TestChildrenRunner, StartsAnXServerAndAStandInThenWaits) {
    const char *file = std::getenv(kRunnerVariable);
    if (file == nullptr)
        GTEST_SKIP() << "runs only as the child of TestChildren";
    xserver_test::XServer server;
    std::string why;
    ASSERT_TRUE(server.Start(why)) << why;
    const pid_t standIn = platform_test::StartChild({"/bin/sleep", "600"});
    ASSERT_GT(standIn, 0) << std::strerror(errno);
    std::ostringstream children;
    children << "xvfb " << server.Pid() << " " << server.Display() << "\nstand-in " << standIn << "\n";
    const std::string temporary = std::string(file) + ".tmp";
    std::ofstream(temporary) << children.str();
    ASSERT_EQ(rename(temporary.c_str(), file), 0);
    // Killed long before this ends; were it not, it tidies up after itself.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    kill(standIn, SIGKILL);
    waitpid(standIn, nullptr, 0);
}

TEST(TestChildren, AProgramThatCannotStartIsReported) {
    platform_test::TempTree tree;
    platform_test::ChildOptions plain, missingFolder, missingOutputFolder;
    missingFolder.folder = tree.Disk("no-such-folder");
    missingOutputFolder.outputFile = tree.Disk("no-such-folder/output");
    struct Case {
        std::vector<std::string> arguments;
        const platform_test::ChildOptions *options;
        int error;
    } cases[] = {
        {{tree.Disk("no-such-program")}, &plain, ENOENT},
        {{"/bin/true"}, &missingFolder, ENOENT},
        {{"/bin/true"}, &missingOutputFolder, ENOENT},
        {{}, &plain, EINVAL},
    };
    for (const Case &one : cases) {
        errno = 0;
        EXPECT_EQ(platform_test::StartChild(one.arguments, *one.options), -1);
        EXPECT_EQ(errno, one.error) << (one.arguments.empty() ? "" : one.arguments[0]);
    }

    // A program that starts writes where it was told, in the folder it was given.
    platform_test::ChildOptions options;
    options.folder = tree.Disk("");
    options.outputFile = tree.Disk("out");
    const pid_t child = platform_test::StartChild({"/bin/pwd"}, options);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(tree.Disk("out")), tree.Disk("").substr(0, tree.Disk("").size() - 1) + "\n");
}

} // namespace
