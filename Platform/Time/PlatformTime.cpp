// Clocks on CLOCK_MONOTONIC and the time-stamp counter.
#include "Platform/Time/PlatformTime.h"

#include <time.h>

namespace PlatformTime {

int64_t GetCounter() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int64_t GetCounterFrequency() { return 1000000000LL; }

uint32_t GetMilliseconds() { return static_cast<uint32_t>(static_cast<uint64_t>(GetCounter() / 1000000LL)); }

} // namespace PlatformTime
