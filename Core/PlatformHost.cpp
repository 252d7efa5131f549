// The installed platform host and the core's fall-backs when none is installed.
#include "Core/PlatformHost.h"

#include "Platform/System/SystemInfo.h"

namespace {
// Borrowed, never deleted here; null selects the fall-backs in the two queries below.
PlatformHost *gpHost = nullptr;
}

PlatformHost::~PlatformHost() {
    // Destroying a host that a later SetInstance replaced must not uninstall its successor.
    if (gpHost == this)
        gpHost = nullptr;
}

PlatformHost *PlatformHost::GetInstance() { return gpHost; }

void PlatformHost::SetInstance(PlatformHost *host) { gpHost = host; }

// Leaves the argument untouched, so QueryProcessorCount returns its preset 1 for a host without an
// override.
void PlatformHost::GetProcessorCount(int32_t &) const {}

int32_t PlatformHost::QueryProcessorCount() {
    int32_t count = 1;
    if (gpHost != nullptr)
        gpHost->GetProcessorCount(count);
    else
        count = PlatformSystemInfo::GetProcessorCount();
    return count;
}

bool PlatformHost::QuerySuspended() { return gpHost != nullptr && gpHost->IsSuspended(); }
