// The default objects of the resource hooks and their installation.
// Invariant: a null spInstalled means the default object; the defaults are made on first use and
// never destroyed, so handles and records released during static destruction can still read
// the frame numbers.
#include "Resource/ObjCache/ResourceHooks.h"

#include "Core/Heap.h"
#include "Core/Timer.h"

// Backs five hook interfaces with one pattern: Get() follows a static pointer that Install sets,
// and falls back to Default() while it is null. Install takes no ownership and keeps no earlier
// object, so the last call wins. constinit makes each pointer null before dynamic initialisation,
// so Get() already works from constructors of static objects. The memory probe also has its base
// readings here, taken from the engine's heap and timer.
constinit ResourceAppHooks *ResourceAppHooks::spInstalled = nullptr;
ResourceAppHooks &ResourceAppHooks::Default() {
    static ResourceAppHooks *sDefault = new ResourceAppHooks();
    return *sDefault;
}
ResourceAppHooks::~ResourceAppHooks() {
    // Destroying a replaced object leaves its successor installed: after installing A, then B,
    // deleting A changes nothing, and deleting B brings back the default, not A.
    if (spInstalled == this)
        spInstalled = nullptr;
}
// Counters stay with their object: if the default stands at frame 120, null brings back 120,
// whatever the installed object counted.
void ResourceAppHooks::Install(ResourceAppHooks *hooks) { spInstalled = hooks; }

constinit ResourceRenderHooks *ResourceRenderHooks::spInstalled = nullptr;
ResourceRenderHooks &ResourceRenderHooks::Default() {
    static ResourceRenderHooks *sDefault = new ResourceRenderHooks();
    return *sDefault;
}
ResourceRenderHooks::~ResourceRenderHooks() {
    if (spInstalled == this)
        spInstalled = nullptr;
}
void ResourceRenderHooks::Install(ResourceRenderHooks *hooks) { spInstalled = hooks; }

constinit ResourceScriptHooks *ResourceScriptHooks::spInstalled = nullptr;
ResourceScriptHooks &ResourceScriptHooks::Default() {
    static ResourceScriptHooks *sDefault = new ResourceScriptHooks();
    return *sDefault;
}
ResourceScriptHooks::~ResourceScriptHooks() {
    if (spInstalled == this)
        spInstalled = nullptr;
}
void ResourceScriptHooks::Install(ResourceScriptHooks *hooks) { spInstalled = hooks; }

constinit ResourceMovieHooks *ResourceMovieHooks::spInstalled = nullptr;
ResourceMovieHooks &ResourceMovieHooks::Default() {
    static ResourceMovieHooks *sDefault = new ResourceMovieHooks();
    return *sDefault;
}
ResourceMovieHooks::~ResourceMovieHooks() {
    if (spInstalled == this)
        spInstalled = nullptr;
}
void ResourceMovieHooks::Install(ResourceMovieHooks *hooks) { spInstalled = hooks; }

constinit ResourceMemoryProbe *ResourceMemoryProbe::spInstalled = nullptr;
ResourceMemoryProbe &ResourceMemoryProbe::Default() {
    static ResourceMemoryProbe *sDefault = new ResourceMemoryProbe();
    return *sDefault;
}
ResourceMemoryProbe::~ResourceMemoryProbe() {
    if (spInstalled == this)
        spInstalled = nullptr;
}
void ResourceMemoryProbe::Install(ResourceMemoryProbe *probe) { spInstalled = probe; }

uint64_t ResourceMemoryProbe::GetHeapBytesInUse() {
    int64_t used = Heap::GetBytesInUse();
    // A negative reading answers 0, since the cast would turn -1 into 18446744073709551615 bytes
    // in use.
    return used > 0 ? static_cast<uint64_t>(used) : 0;
}

uint64_t ResourceMemoryProbe::GetHeapBudget() { return Heap::GetBudget(); }

double ResourceMemoryProbe::GetSeconds() {
    Timer &timer = Timer::Get();
    // At 0.0000001 seconds per tick, 25000000 ticks give 2.5.
    return static_cast<double>(timer.ReadTicks()) * timer.GetSecondsPerTick();
}
