// Machine facts from sysconf.
#include "Platform/System/SystemInfo.h"

#include <unistd.h>

// Clamps the online processor count into 1 to 0x7FFFFFFF; sysconf's -1 on failure becomes 1.
int PlatformSystemInfo::GetProcessorCount() {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count < 1)
        return 1;
    if (count > 0x7FFFFFFF)
        return 0x7FFFFFFF;
    return static_cast<int>(count);
}
