// The quit request's watch: asked by IsRequested on the thread that set it, no more often than
// its interval, never on another thread; a quit it finds is the request on every thread until the
// watch ends, and a watch ended is asked no more, while a signal's request outlasts it. A process
// forked after the set-up (as a library's helper is) has neither signal blocked and ends on each.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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

TEST(QuitSignals, AProcessForkedAfterTheSetUpEndsOnEitherSignal) {
    std::string output;
    const int status = platform_test::RunThisProgram("QuitSignalsForkChild.*", {std::string(kForkChildVariable) + "=1"},
                                                     output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("forked processes checked: 2"), std::string::npos) << output;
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
    for (int quit : {SIGINT, SIGTERM}) {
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
                                                   (sigismember(&mask, SIGTERM) == 1 ? 2 : 0));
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
        EXPECT_EQ(blocked, 0) << "blocked in the forked process: 1 SIGINT, 2 SIGTERM, 3 both";
        ASSERT_EQ(kill(child, quit), 0);
        const int status = WaitForEnd(child, blocked == 0 ? 10 : 1);
        EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == quit) << "status " << status;
        ++checked;
    }
    // This process's threads still leave both to the waiting thread.
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGINT), 1);
    EXPECT_EQ(sigismember(&mask, SIGTERM), 1);
    std::printf("forked processes checked: %d\n", checked);
}

} // namespace
