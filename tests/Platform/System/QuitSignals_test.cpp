// The quit request's watch: asked by IsRequested on the thread that set it, no more often than
// its interval, never on another thread; a quit it finds is the request on every thread until the
// watch ends, and a watch ended is asked no more, while a signal's request outlasts it. A process
// forked after the set-up (as a library's helper is) has no quit signal blocked and ends on each.
// Repeated hang-ups ask once and never end the process at once; a second SIGINT or SIGTERM does.
// After the set-up a write to a pipe without a reader fails instead of ending the process, and a
// program started from it still ends on a broken pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Platform/CRT/ShellCommand.h"
#include "Platform/System/QuitSignals.h"
#include "tests/Platform/PlatformTestSupport.h"

namespace {

std::atomic<int> gAsked{0};
std::atomic<bool> gAnswer{false};

bool CountingWatch() {
    ++gAsked;
    return gAnswer.load();
}

class QuitWatch : public ::testing::Test {
protected:
    void SetUp() override {
        gAsked = 0;
        gAnswer = false;
        PlatformQuitSignals::SetRequested(false);
    }
    void TearDown() override {
        PlatformQuitSignals::SetWatch(nullptr);
        PlatformQuitSignals::SetRequested(false);
    }
};

TEST_F(QuitWatch, TheWatchIsAskedOnItsOwnThreadAtItsIntervalAndItsQuitStands) {
    PlatformQuitSignals::SetWatch(&CountingWatch);
    const auto start = std::chrono::steady_clock::now();
    int calls = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(5 * PlatformQuitSignals::kWatchInterval)) {
        EXPECT_FALSE(PlatformQuitSignals::IsRequested());
        ++calls;
    }
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(gAsked.load(), 1) << "asked at once";
    EXPECT_LE(gAsked.load(), int(elapsedMs / PlatformQuitSignals::kWatchInterval) + 1) << calls << " questions";

    // Another thread's question does not reach the watch.
    gAnswer = true;
    const int before = gAsked.load();
    std::thread([] {
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(PlatformQuitSignals::IsRequested());
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * PlatformQuitSignals::kWatchInterval));
        }
    }).join();
    EXPECT_EQ(gAsked.load(), before);

    // On its own thread the quit it finds is the request, for every thread, until the watch ends.
    bool requested = false;
    for (int i = 0; i < 2000 && !requested; ++i) {
        requested = PlatformQuitSignals::IsRequested();
        if (!requested)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(requested);
    EXPECT_EQ(gAsked.load(), before + 1) << "asked once its interval had passed";
    std::thread([] { EXPECT_TRUE(PlatformQuitSignals::IsRequested()); }).join();
    PlatformQuitSignals::SetWatch(nullptr);
    EXPECT_FALSE(PlatformQuitSignals::IsRequested()) << "forgotten with the watch";
}

TEST_F(QuitWatch, AnEndedWatchIsAskedNoMoreAndASignalOutlastsIt) {
    PlatformQuitSignals::SetWatch(&CountingWatch);
    PlatformQuitSignals::SetWatch(nullptr);
    gAnswer = true;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(PlatformQuitSignals::IsRequested());
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * PlatformQuitSignals::kWatchInterval));
    }
    EXPECT_EQ(gAsked.load(), 0);
    // A signal's request is not the watch's to forget.
    PlatformQuitSignals::SetWatch(&CountingWatch);
    PlatformQuitSignals::SetRequested(true);
    PlatformQuitSignals::SetWatch(nullptr);
    EXPECT_TRUE(PlatformQuitSignals::IsRequested());
}

// The set-up blocks the signals for good, so it runs in a child process of this test program.
constexpr const char *kForkChildVariable = "ENGINE_QUIT_SIGNALS_FORK_CHILD";

TEST(QuitSignals, AProcessForkedAfterTheSetUpEndsOnEverySignal) {
    std::string output;
    const int status = platform_test::RunThisProgram("QuitSignalsForkChild.*", {std::string(kForkChildVariable) + "=1"},
                                                     output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("forked processes checked: 3"), std::string::npos) << output;
}

constexpr const char *kRepeatChildVariable = "ENGINE_QUIT_SIGNALS_REPEAT_CHILD";

// The child asks once for the two hang-ups and the SIGTERM after them, and ends with 128 + 15 at
// the second SIGTERM.
TEST(QuitSignals, HangUpsAskOnceAndOnlyASecondSigtermEndsAtOnce) {
    std::string output;
    const int status = platform_test::RunThisProgram("QuitSignalsRepeatChild.*",
                                                     {std::string(kRepeatChildVariable) + "=1"}, output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << "status " << status << "\n" << output;
    EXPECT_NE(output.find("after two hang-ups and a SIGTERM: asked 1 time, alive\n"), std::string::npos) << output;
}

constexpr const char *kPipeChildVariable = "ENGINE_QUIT_SIGNALS_PIPE_CHILD";

TEST(QuitSignals, AfterTheSetUpABrokenPipeFailsTheWriteAndAStartedPipelineStillEnds) {
    std::string output;
    const int status =
        platform_test::RunThisProgram("QuitSignalsPipeChild.*", {std::string(kPipeChildVariable) + "=1"}, output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
    EXPECT_NE(output.find("broken pipes checked\n"), std::string::npos) << output;
}

void IgnoreQuit(int) {}

// Waits up to `seconds` for the child to end and answers its status; -1 (the child then killed)
// when it did not.
int WaitForEnd(pid_t child, int seconds) {
    int status = 0;
    for (int i = 0; i < seconds * 100; ++i) {
        if (waitpid(child, &status, WNOHANG) == child)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

TEST(QuitSignalsForkChild, ForksAfterTheSetUp) {
    if (std::getenv(kForkChildVariable) == nullptr)
        GTEST_SKIP() << "runs as a child of QuitSignals";
    ASSERT_TRUE(PlatformQuitSignals::Install(&IgnoreQuit));
    int checked = 0;
    for (int quit : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(quit);
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const pid_t child = fork();
        if (child == 0) {
            // Without a new program, as SDL's message box is: it tells which of the two it has
            // blocked, then waits to be ended.
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            const char blocked = static_cast<char>((sigismember(&mask, SIGINT) == 1 ? 1 : 0) |
                                                   (sigismember(&mask, SIGTERM) == 1 ? 2 : 0) |
                                                   (sigismember(&mask, SIGHUP) == 1 ? 4 : 0));
            if (write(ready[1], &blocked, 1) != 1)
                _exit(2);
            for (int i = 0; i < 300; ++i)
                usleep(100000);
            _exit(3);
        }
        ASSERT_GT(child, 0);
        close(ready[1]);
        char blocked = -1;
        const bool told = read(ready[0], &blocked, 1) == 1;
        close(ready[0]);
        EXPECT_TRUE(told);
        EXPECT_EQ(blocked, 0) << "blocked in the forked process: 1 SIGINT, 2 SIGTERM, 4 SIGHUP";
        ASSERT_EQ(kill(child, quit), 0);
        const int status = WaitForEnd(child, blocked == 0 ? 10 : 1);
        EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == quit) << "status " << status;
        ++checked;
    }
    // This process's threads still leave them to the waiting thread.
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGINT), 1);
    EXPECT_EQ(sigismember(&mask, SIGTERM), 1);
    EXPECT_EQ(sigismember(&mask, SIGHUP), 1);
    std::printf("forked processes checked: %d\n", checked);
}

std::atomic<int> gQuitsAsked{0};
void CountQuit(int) { ++gQuitsAsked; }

// Waits up to two seconds for the count of quits asked to reach `count`.
bool WaitForQuits(int count) {
    for (int i = 0; i < 200 && gQuitsAsked.load() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return gQuitsAsked.load() >= count;
}

TEST(QuitSignalsRepeatChild, SignalsAfterTheSetUp) {
    if (std::getenv(kRepeatChildVariable) == nullptr)
        GTEST_SKIP() << "runs as a child of QuitSignals";
    ASSERT_TRUE(PlatformQuitSignals::Install(&CountQuit));
    // A closed terminal: the kernel's hang-up and the shell's.
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    ASSERT_TRUE(WaitForQuits(1));
    EXPECT_TRUE(PlatformQuitSignals::IsRequested());
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    // Then the session's SIGTERM: the quit is under way, nothing more is asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("after two hang-ups and a SIGTERM: asked %d time, alive\n", gQuitsAsked.load());
    std::fflush(stdout);
    // A second SIGTERM ends the process at once.
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    for (int i = 0; i < 500; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ADD_FAILURE() << "still running 5 s after the second SIGTERM";
}

TEST(QuitSignalsPipeChild, BrokenPipesAfterTheSetUp) {
    if (std::getenv(kPipeChildVariable) == nullptr)
        GTEST_SKIP() << "runs as a child of QuitSignals";
    ASSERT_TRUE(PlatformQuitSignals::Install(&IgnoreQuit));
    // This process's output into a pipe whose reader has gone: the write fails, the process goes on.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    errno = 0;
    EXPECT_EQ(write(ends[1], "lost\n", 5), -1);
    EXPECT_EQ(errno, EPIPE);
    close(ends[1]);
    // A program this process starts begins with SIGPIPE at its default, so that a pipeline whose
    // reader stops ends: the shell loop before "head" fails on nothing but the signal (a failed
    // echo does not end it). `timeout` answers 124 if it ran on.
    const int status = ShellCommand::Run("timeout 20 sh -c 'while :; do echo y; done | head -n 1 >/dev/null'");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    FILE *pipe = ShellCommand::OpenPipe("timeout 20 sh -c 'while :; do echo y; done | head -n 1'", "r");
    ASSERT_NE(pipe, nullptr);
    char line[16] = {};
    EXPECT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    EXPECT_STREQ(line, "y\n");
    const int closed = ShellCommand::ClosePipe(pipe);
    EXPECT_TRUE(WIFEXITED(closed) && WEXITSTATUS(closed) == 0) << "status " << closed;
    std::printf("broken pipes checked\n");
}

} // namespace
