// The clocks under the engine's timers: a wrapping 32-bit millisecond count (the multimedia
// timer), a high-resolution counter with its frequency, and the processor's time-stamp counter.
// Invariant: all three are monotonic; only the millisecond count wraps (every 2^32 ms).
#pragma once

#include <cstdint>

namespace PlatformTime {

// Milliseconds since an arbitrary start, truncated to 32 bits so differences must be taken as
// unsigned 32-bit numbers.
uint32_t GetMilliseconds();
// Nanoseconds of the monotonic clock; GetCounterFrequency gives its ticks per second.
int64_t GetCounter();
int64_t GetCounterFrequency();
// The processor's time-stamp counter (falls back to the counter where there is none). Inline: the
// frame step timer reads it around every graphics call.
inline uint64_t ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    return static_cast<uint64_t>(GetCounter());
#endif
}

} // namespace PlatformTime
