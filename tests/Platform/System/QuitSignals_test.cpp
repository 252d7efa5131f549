// The quit request's watch: asked by IsRequested on the thread that set it, no more often than
// its interval, never on another thread; a quit it finds is the request on every thread until the
// watch ends, and a watch ended is asked no more, while a signal's request outlasts it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/System/QuitSignals.h"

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

} // namespace
