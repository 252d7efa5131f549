// The platform object's core services, on the platform layer (Platform/Debug, Platform/System).
#include "GameApp/Platform.h"

#include <cstdarg>

#include "Platform/Debug/DebugOutput.h"
#include "Platform/System/SystemInfo.h"

namespace {
Platform *gpPlatform = nullptr;
}

Platform::~Platform() {
    if (gpPlatform == this)
        gpPlatform = nullptr;
}

Platform *Platform::GetInstance() { return gpPlatform; }

void Platform::SetInstance(Platform *platform) {
    gpPlatform = platform;
    PlatformHost::SetInstance(platform);
}

void Platform::DebugPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    PlatformDebugOutput::VPrintf(format, args);
    va_end(args);
}

void Platform_PC::GetProcessorCount(int32_t &count) const { count = PlatformSystemInfo::GetProcessorCount(); }
