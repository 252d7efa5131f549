// Quit signals (see QuitSignals.h).
#include "Platform/System/QuitSignals.h"

#include <atomic>
#include <cstdint>

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace {

PlatformQuitSignals::Handler gHandler = nullptr;
bool gInstalled = false;
std::atomic<bool> gRequested{false};

// The watch and its thread (written before the watch is published). The time of the last look and
// the re-entry guard belong to the watch's thread.
std::atomic<PlatformQuitSignals::Watch> gWatch{nullptr};
std::atomic<pthread_t> gWatchThread{};
// A quit the watch found: it lasts until the watch ends.
std::atomic<bool> gWatchFound{false};
int64_t gLastLookMs = 0;
bool gLooking = false;

// The quit signals.
sigset_t QuitSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// A write to a pipe without a reader fails with EPIPE instead of ending the process.
void OnBrokenPipe(int) {}

int64_t NowMs() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Asks the watch when it is this thread's and its interval has passed.
void Look() {
    const PlatformQuitSignals::Watch watch = gWatch.load(std::memory_order_acquire);
    if (watch == nullptr || gLooking || !pthread_equal(pthread_self(), gWatchThread.load()))
        return;
    const int64_t now = NowMs();
    if (now - gLastLookMs < PlatformQuitSignals::kWatchInterval)
        return;
    gLastLookMs = now;
    gLooking = true;
    const bool quit = watch();
    gLooking = false;
    if (quit)
        gWatchFound.store(true);
}

// A process forked from the engine (a library's helper, such as a message box's, or the starter
// of another program) runs no waiting thread: it takes both signals back, so that it ends on them
// like any process, and a program it starts does not inherit them blocked.
void UnblockInChild() {
    const sigset_t set = QuitSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void *WaitForSignals(void *) {
    const sigset_t set = QuitSignalSet();
    int received = 0;
    bool asked = false, insisted = false;
    for (;;) {
        if (sigwait(&set, &received) != 0)
            continue;
        if (received != SIGHUP) {
            if (insisted)
                _exit(128 + received);
            insisted = true;
        }
        if (asked)
            continue;
        asked = true;
        gRequested.store(true);
        if (gHandler != nullptr)
            gHandler(received);
    }
    return nullptr;
}

} // namespace

namespace PlatformQuitSignals {

bool IsRequested() {
    auto requested = [] {
        return gRequested.load(std::memory_order_relaxed) || gWatchFound.load(std::memory_order_relaxed);
    };
    if (!requested())
        Look();
    return requested();
}

void SetRequested(bool requested) { gRequested.store(requested); }

void SetWatch(Watch watch) {
    gWatch.store(nullptr, std::memory_order_release);
    gWatchFound.store(false);
    if (watch == nullptr)
        return;
    gWatchThread.store(pthread_self());
    gLastLookMs = NowMs() - PlatformQuitSignals::kWatchInterval;
    gWatch.store(watch, std::memory_order_release);
}

bool Install(Handler handler) {
    if (gInstalled)
        return true;
    gHandler = handler;
    const sigset_t set = QuitSignalSet();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &WaitForSignals, nullptr) != 0) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return false;
    }
    pthread_detach(thread);
    pthread_atfork(nullptr, nullptr, &UnblockInChild);
    struct sigaction brokenPipe = {};
    brokenPipe.sa_handler = &OnBrokenPipe;
    brokenPipe.sa_flags = SA_RESTART;
    sigemptyset(&brokenPipe.sa_mask);
    sigaction(SIGPIPE, &brokenPipe, nullptr);
    gInstalled = true;
    return true;
}

} // namespace PlatformQuitSignals
