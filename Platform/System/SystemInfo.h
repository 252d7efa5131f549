// Facts about the machine the engine runs on. Invariant: the processor count is at least 1.
#pragma once

class PlatformSystemInfo {
public:
    // Processors currently online (GetSystemInfo on the original platform); never below 1.
    static int GetProcessorCount();

    PlatformSystemInfo() = delete;
};
