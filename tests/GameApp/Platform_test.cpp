// The platform object's core services: the instance pointer, the processor count, debug
// printing (formatting, the 1024-byte cut) and the save-game size default.
#include <gtest/gtest.h>

#include <string>

#include "GameApp/Platform.h"
#include "Platform/Debug/DebugOutput.h"
#include "Platform/System/SystemInfo.h"

namespace {
std::string gCaptured;
void Capture(const char *text, void *) { gCaptured += text; }
} // namespace

TEST(Platform, ProcessorCountIsAtLeastOne) {
    EXPECT_GE(PlatformSystemInfo::GetProcessorCount(), 1);
    Platform_PC pc;
    int32_t count = 1;
    pc.GetProcessorCount(count);
    EXPECT_EQ(count, PlatformSystemInfo::GetProcessorCount());
    // A platform that cannot tell leaves the caller's 1.
    Platform plain;
    int32_t unchanged = 1;
    plain.GetProcessorCount(unchanged);
    EXPECT_EQ(unchanged, 1);
}

TEST(Platform, InstanceIsClearedWhenReleased) {
    Platform *saved = Platform::GetInstance();
    Platform *p = new Platform_PC();
    Platform::SetInstance(p);
    EXPECT_EQ(Platform::GetInstance(), p);
    EXPECT_FALSE(p->IsSuspended());
    EXPECT_EQ(p->GetSaveGameSize(), 0x300000);
    delete p; // through the virtual destructor
    EXPECT_EQ(Platform::GetInstance(), nullptr);
    // Releasing a platform that is not the instance leaves the instance alone.
    Platform::SetInstance(saved);
    {
        Platform_PC temporary;
    }
    EXPECT_EQ(Platform::GetInstance(), saved);
}

TEST(Platform, DebugPrintfFormatsLikeTheWindowsRuntimeAndCutsAt1024) {
    PlatformDebugOutput::Sink prev = nullptr;
    void *prevContext = nullptr;
    PlatformDebugOutput::SetSink(&Capture, nullptr, &prev, &prevContext);
    gCaptured.clear();
    Platform::DebugPrintf("%s\n", "line");
    Platform::DebugPrintf("%ld|%e", static_cast<long>(0xFFFFFFFF), 1.0);
    EXPECT_EQ(gCaptured, "line\n-1|1.000000e+000");
    gCaptured.clear();
    std::string big(5000, 'x');
    Platform::DebugPrintf("%s", big.c_str());
    EXPECT_EQ(gCaptured, std::string(1023, 'x'));
    gCaptured.clear();
    // A cut line keeps its line end.
    Platform::DebugPrintf("%s\n", big.c_str());
    EXPECT_EQ(gCaptured, std::string(1022, 'x') + "\n");
    gCaptured.clear();
    Platform::DebugPrintf(nullptr);
    EXPECT_TRUE(gCaptured.empty());
    PlatformDebugOutput::SetSink(prev, prevContext);
}
