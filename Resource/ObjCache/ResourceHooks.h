// The services that handles, resource records and the object cache take from the layers above
// them (the application, the render device, the script runtime, the movie player), and the
// memory and clock readings the cache's reclaim decisions rest on. Resource sits below all of
// those layers, so it owns these small interfaces and the higher layer installs its own
// implementation at start-up; until then (and in tools and tests that install none) each
// interface's base class gives the least behaviour the cache needs:
//
// - ResourceAppHooks (installed by the application): the frame number and render frame number
//   that records are stamped with, the render step's skip counter that the loading call holds
//   at 0, the preferences handle with its save and whether the game's own sets are among them,
//   and the list of folders the application owns (the folder of global archives joins it).
//   Default: frame numbers kept here (0 until someone advances them), a skip counter kept
//   here, no preferences (the game's sets counted as there), no folder list.
// - ResourceRenderHooks (installed by the render device): the video-memory budget and counter,
//   the release request, and whether the device exists. Default: no budget (0: video memory is
//   counted in the heap), counter 0, a release request that does nothing, no device (so the
//   load heartbeat does nothing).
// - ResourceScriptHooks (installed by the script runtime): the full garbage collection the
//   cache asks for before it frees heap memory, the running of one command line (the loading
//   call), and the process-wide command-line switch. Default: no collection, no command run,
//   a switch kept here that starts on.
// - ResourceMovieHooks (installed by the movie player): the release of finished movies before a
//   heap reclaim. Default: nothing.
// - ResourceMemoryProbe: the heap's bytes in use and budget and the clock in seconds that
//   ObjCacheMgr::ManageMemory and the loading call read. Default: the engine heap's counter and
//   budget and the engine's high-resolution timer. Tests install one to drive the reclaim
//   thresholds without real memory pressure or waiting.
//
// Invariant: Get() of every interface answers a live object: the one installed last, or the
// interface's own default object (made on first use, never destroyed) when none is installed. An installed object must outlive its
// installation (install null before destroying it). All of it is main-thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/String.h"

class FileSys_Directory;
class HandleBase;

class ResourceAppHooks {
public:
    ResourceAppHooks() = default;
    ResourceAppHooks(const ResourceAppHooks &) = delete;
    ResourceAppHooks &operator=(const ResourceAppHooks &) = delete;
    virtual ~ResourceAppHooks();

    static ResourceAppHooks &Get() { return spInstalled != nullptr ? *spInstalled : Default(); }
    // Null goes back to the default object.
    static void Install(ResourceAppHooks *hooks);

    // The frame number (advanced once per frame by the application's loop) that records store
    // as their last-used frame.
    virtual int32_t GetFrameIndex() { return mFrameIndex; }
    // The render frame number (advanced once per rendered frame); a record drawn in the current
    // render frame is never unloaded.
    virtual int32_t GetRenderFrameIndex() { return mRenderFrameIndex; }
    // Advances the render frame number by 1 (the cache does so when it is destroyed, so that
    // nothing counts as drawn now).
    virtual void AdvanceRenderFrameIndex() { ++mRenderFrameIndex; }
    // The number of frames the render step skips; the loading call holds it at 0 while it runs.
    virtual int32_t GetRenderSkipCount() { return mRenderSkipCount; }
    virtual void SetRenderSkipCount(int32_t count) { mRenderSkipCount = count; }
    // The application's handle of the preferences set, or null when it has none.
    virtual HandleBase *GetPrefs() { return nullptr; }
    // Writes the preferences to their file; answers whether that succeeded.
    virtual bool SavePreferences(bool /*force*/) { return false; }
    // Whether the start found the game's data and read its preference sets. Without them a key is
    // not created for lack of a value the game's sets would give: the player's preferences would
    // keep it, and it would hide the game's value at later starts.
    virtual bool HasGameData() { return true; }
    // Hands the folder of global archives that InitGlobalArchives mounted to the application,
    // which deletes it with its other folders at shutdown (GameEngine::AddGlobalArchive); false
    // when the application keeps no such list, and the archive layer then keeps the folder
    // itself until QVArchive::ReleaseGlobalArchives.
    virtual bool AddGlobalArchive(FileSys_Directory * /*folder*/) { return false; }

    // The values the default object keeps (tests and tools that run frames themselves set them).
    void SetFrameIndex(int32_t frame) { mFrameIndex = frame; }
    void SetRenderFrameIndex(int32_t frame) { mRenderFrameIndex = frame; }

private:
    static ResourceAppHooks &Default();
    static constinit ResourceAppHooks *spInstalled;
    int32_t mFrameIndex = 0;
    int32_t mRenderFrameIndex = 0;
    int32_t mRenderSkipCount = 0;
};

class ResourceRenderHooks {
public:
    ResourceRenderHooks() = default;
    ResourceRenderHooks(const ResourceRenderHooks &) = delete;
    ResourceRenderHooks &operator=(const ResourceRenderHooks &) = delete;
    virtual ~ResourceRenderHooks();

    static ResourceRenderHooks &Get() { return spInstalled != nullptr ? *spInstalled : Default(); }
    static void Install(ResourceRenderHooks *hooks);

    // The video-memory budget in bytes; 0 means that video memory is counted in the heap.
    virtual int32_t GetVramBudget() { return 0; }
    // The video memory the device's resources use now, in bytes.
    virtual int32_t GetVramInUse() { return 0; }
    // Asks the device to free this many bytes of managed memory.
    virtual void RequestRelease(uint32_t /*bytes*/) {}
    // Whether the device has been created (the load heartbeat waits for it).
    virtual bool IsDeviceReady() { return false; }

private:
    static ResourceRenderHooks &Default();
    static constinit ResourceRenderHooks *spInstalled;
};

class ResourceScriptHooks {
public:
    ResourceScriptHooks() = default;
    ResourceScriptHooks(const ResourceScriptHooks &) = delete;
    ResourceScriptHooks &operator=(const ResourceScriptHooks &) = delete;
    virtual ~ResourceScriptHooks();

    static ResourceScriptHooks &Get() { return spInstalled != nullptr ? *spInstalled : Default(); }
    static void Install(ResourceScriptHooks *hooks);

    // The script runtime's memory control (ScriptManager::CheckMemory); the cache passes 1,
    // a full garbage collection, before it frees heap memory.
    virtual void CheckMemory(int32_t /*code*/) {}
    // Compiles and runs one command line in the script state (ScriptManager::ExecuteCommand);
    // the results go to `results`.
    virtual void ExecuteCommand(const String & /*line*/, DCArray<String> & /*results*/) {}
    // The process-wide switch that command-line runs consult (on by default).
    virtual bool GetCommandLineSwitch() { return mbCommandLineSwitch; }
    virtual void SetCommandLineSwitch(bool on) { mbCommandLineSwitch = on; }

private:
    static ResourceScriptHooks &Default();
    static constinit ResourceScriptHooks *spInstalled;
    bool mbCommandLineSwitch = true;
};

class ResourceMovieHooks {
public:
    ResourceMovieHooks() = default;
    ResourceMovieHooks(const ResourceMovieHooks &) = delete;
    ResourceMovieHooks &operator=(const ResourceMovieHooks &) = delete;
    virtual ~ResourceMovieHooks();

    static ResourceMovieHooks &Get() { return spInstalled != nullptr ? *spInstalled : Default(); }
    static void Install(ResourceMovieHooks *hooks);

    // Releases every movie that has finished playing and is not in use (MoviePlayer::Release).
    virtual void ReleaseFinishedMovies() {}

private:
    static ResourceMovieHooks &Default();
    static constinit ResourceMovieHooks *spInstalled;
};

class ResourceMemoryProbe {
public:
    ResourceMemoryProbe() = default;
    ResourceMemoryProbe(const ResourceMemoryProbe &) = delete;
    ResourceMemoryProbe &operator=(const ResourceMemoryProbe &) = delete;
    virtual ~ResourceMemoryProbe();

    static ResourceMemoryProbe &Get() { return spInstalled != nullptr ? *spInstalled : Default(); }
    static void Install(ResourceMemoryProbe *probe);

    // The heap's bytes in use (Heap::GetBytesInUse).
    virtual uint64_t GetHeapBytesInUse();
    // The heap's memory budget in bytes (Heap::GetBudget).
    virtual uint64_t GetHeapBudget();
    // Seconds on a clock that only moves forward (the engine's high-resolution timer).
    virtual double GetSeconds();

private:
    static ResourceMemoryProbe &Default();
    static constinit ResourceMemoryProbe *spInstalled;
};
