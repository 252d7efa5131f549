// PlatformHost: the platform object as the core sees it. The core sits below the application, so
// it cannot name the application's platform object; that object derives from this class and
// installs itself at start-up. Until then (and in tests that make none) the core asks the
// machine directly.
// Invariant: GetInstance() is null or the live object last installed; a host that is destroyed
// while installed uninstalls itself.
#pragma once

#include <cstdint>

class PlatformHost {
public:
    PlatformHost() = default;
    PlatformHost(const PlatformHost &) = delete;
    PlatformHost &operator=(const PlatformHost &) = delete;
    virtual ~PlatformHost();

    static PlatformHost *GetInstance();
    static void SetInstance(PlatformHost *host);

    // Stores the machine's processor count in `count`; the caller sets it to 1 beforehand, and a
    // host that cannot tell leaves it so.
    virtual void GetProcessorCount(int32_t &count) const;
    // True makes the frame timer count the frame as 0 seconds.
    virtual bool IsSuspended() const { return false; }

    // The processor count the installed host reports, or the machine's when none is installed.
    static int32_t QueryProcessorCount();
    // Whether the installed host says the application is suspended (false without one).
    static bool QuerySuspended();
};
