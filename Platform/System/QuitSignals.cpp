// Quit signals (see QuitSignals.h).
#include "Platform/System/QuitSignals.h"

#include <atomic>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

PlatformQuitSignals::Handler gHandler = nullptr;
bool gInstalled = false;
std::atomic<bool> gRequested{false};

void *WaitForSignals(void *) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int received = 0;
    for (int count = 0;; ++count) {
        if (sigwait(&set, &received) != 0)
            continue;
        if (count > 0)
            _exit(128 + received);
        gRequested.store(true);
        if (gHandler != nullptr)
            gHandler(received);
    }
    return nullptr;
}

} // namespace

namespace PlatformQuitSignals {

bool IsRequested() { return gRequested.load(std::memory_order_relaxed); }

void SetRequested(bool requested) { gRequested.store(requested); }

bool Install(Handler handler) {
    if (gInstalled)
        return true;
    gHandler = handler;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &WaitForSignals, nullptr) != 0) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return false;
    }
    pthread_detach(thread);
    gInstalled = true;
    return true;
}

} // namespace PlatformQuitSignals
