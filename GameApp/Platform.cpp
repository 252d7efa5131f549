// The platform object's core services, on the platform layer (Platform/Debug, Platform/System).
#include "GameApp/Platform.h"

#include <cstdarg>
#include <cstring>

#include "Platform/CRT/WinCRT.h"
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

void Platform::SetInstance(Platform *platform) { gpPlatform = platform; }

void Platform::DebugPrintf(const char *format, ...) {
    if (format == nullptr)
        return;
    char buffer[kDebugPrintfBufferSize];
    va_list args;
    va_start(args, format);
    // VFormat never writes past the buffer and always terminates it: a longer text is cut.
    int length = WinCRT::VFormat(buffer, sizeof buffer, format, args);
    va_end(args);
    // A cut line keeps its line end, so that the next output does not run into it.
    const size_t formatLength = std::strlen(format);
    if (length >= static_cast<int>(sizeof buffer) && formatLength > 0 && format[formatLength - 1] == '\n')
        buffer[sizeof buffer - 2] = '\n';
    PlatformDebugOutput::Write(buffer);
}

void Platform::GetProcessorCount(int32_t &) const {}

void Platform_PC::GetProcessorCount(int32_t &count) const { count = PlatformSystemInfo::GetProcessorCount(); }
