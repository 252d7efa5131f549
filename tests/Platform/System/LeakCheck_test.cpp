// The leak check of the sanitized build at work while a thread holds a dynamic TLS block of a
// library loaded with dlopen, placed where the sanitizer runtime once mistook the allocator's
// chunk header for a block header (16 bytes past a page boundary): the check must run to its end
// instead of dying in its tracer. The case runs in a child process of this test program, since
// a dying check ends the process; without the address sanitizer it is skipped.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "tests/Platform/PlatformTestSupport.h"

namespace {

constexpr const char *kChildVariable = "ENGINE_LEAK_CHECK_CHILD";

TEST(LeakCheck, ADynamicTlsBlockAtAPageBoundaryDoesNotStopTheCheck) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the build has no address sanitizer";
#else
    std::string output;
    // The executable's own defaults stay; only the check itself is asked for.
    int status = platform_test::RunThisProgram("LeakCheckChild.*",
                                               {std::string(kChildVariable) + "=1", "ASAN_OPTIONS=detect_leaks=1"}, output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("the leak check ran with the block in place"), std::string::npos) << output;
    EXPECT_EQ(output.find("Tracer caught signal"), std::string::npos) << output;
#endif
}

#if defined(__SANITIZE_ADDRESS__)
// Chunks of the TLS block's size class taken on the way to the wanted position; kept so that the
// check finds no leaks of its own.
void *gKept[4096];
int gKeptCount = 0;

TEST(LeakCheckChild, HoldsTheBlockWhileTheCheckRuns) {
    if (std::getenv(kChildVariable) == nullptr)
        GTEST_SKIP() << "runs as a child of LeakCheck";
    void *library = dlopen(TLS_PROBE_LIBRARY, RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto address = reinterpret_cast<void *(*)()>(dlsym(library, "TlsProbeAddress"));
    ASSERT_NE(address, nullptr);
    bool placed = false;
    for (int attempt = 0; attempt < 32 && !placed; ++attempt) {
        std::mutex lock;
        std::condition_variable changed;
        int stage = 0; // 1: the thread reached its block, 2: the check is done
        std::thread holder([&] {
            // A new thread takes its chunks in order from a fresh cache: the chunk after one
            // that starts 32 bytes before a page boundary (in this size class, 8 bytes asked
            // for) starts 16 bytes past it, and the block (as large) is that chunk.
            for (int i = 0; i < 512 && gKeptCount < 4096; ++i) {
                void *chunk = std::malloc(sizeof(void *));
                gKept[gKeptCount++] = chunk;
                if (reinterpret_cast<uintptr_t>(chunk) % 4096 == 4096 - 16)
                    break;
            }
            bool here = reinterpret_cast<uintptr_t>(address()) % 4096 == 16;
            std::unique_lock<std::mutex> guard(lock);
            placed = here;
            stage = 1;
            changed.notify_all();
            changed.wait(guard, [&] { return stage == 2; });
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return stage == 1; });
        }
        if (placed) {
            __lsan_do_recoverable_leak_check();
            std::printf("the leak check ran with the block in place\n");
            std::fflush(stdout);
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            stage = 2;
        }
        changed.notify_all();
        holder.join();
    }
    EXPECT_TRUE(placed) << "no block landed 16 bytes past a page boundary; the allocator's layout changed";
}
#endif

} // namespace
