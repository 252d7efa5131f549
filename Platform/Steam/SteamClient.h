// The Steam client library, loaded at run time when it is installed: the few calls the
// achievements layer makes, behind an interface so that the layer can be run against a stand-in.
// The library calls registered callback objects through the layout of SteamCallbackBase, which
// therefore must not change: a table of three virtual functions (Run, Run with a call result,
// GetCallbackSizeBytes), then a flags byte and the callback id.
// Invariant: a SteamClient from Load holds the library open until it is destroyed, and every
// call it offers was found in that library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class SteamCallbackBase {
public:
    // Flag bits the library sets in m_nCallbackFlags.
    static constexpr uint8_t kRegistered = 0x01;
    static constexpr uint8_t kGameServer = 0x02;

    virtual void Run(void *param) = 0;
    virtual void Run(void *param, bool ioFailure, uint64_t apiCall) = 0;
    virtual int GetCallbackSizeBytes() = 0;

    bool IsRegistered() const { return (m_nCallbackFlags & kRegistered) != 0; }
    int GetCallbackId() const { return m_iCallback; }
    // For stand-ins of the library, which register by setting these as the library does.
    void SetRegistration(bool registered, int id) {
        m_nCallbackFlags = registered ? static_cast<uint8_t>(m_nCallbackFlags | kRegistered)
                                      : static_cast<uint8_t>(m_nCallbackFlags & ~kRegistered);
        m_iCallback = id;
    }

protected:
    SteamCallbackBase() = default;
    // Not virtual: the library's table has no destructor slot.
    ~SteamCallbackBase() = default;

    uint8_t m_nCallbackFlags = 0;
    int m_iCallback = 0;
};

class SteamClient {
public:
    virtual ~SteamClient() = default;

    // Whether the client is running (and the game may use it).
    virtual bool Init() = 0;
    // Runs the registered callbacks of finished events on the calling thread.
    virtual void RunCallbacks() = 0;
    virtual void RegisterCallback(SteamCallbackBase *callback, int id) = 0;
    virtual void UnregisterCallback(SteamCallbackBase *callback) = 0;
    // The library's interfaces (null when it has none).
    virtual void *User() = 0;
    virtual void *UserStats() = 0;
    virtual void *Utils() = 0;
    virtual bool BLoggedOn(void *user) = 0;
    virtual bool RequestCurrentStats(void *userStats) = 0;
    virtual bool GetAchievement(void *userStats, const char *name, bool *achieved) = 0;
    virtual bool SetAchievement(void *userStats, const char *name) = 0;
    virtual bool StoreStats(void *userStats) = 0;
    virtual bool ResetAllStats(void *userStats, bool achievementsToo) = 0;
    virtual uint32_t GetAppID(void *utils) = 0;

    // The library's file name on this system.
    static constexpr const char *kLibraryName = "libsteam_api.so";
    // Opens the library (the system's search path, then the executable's folder) and finds its
    // calls; null, with the reason in `whyNot`, when it is absent or lacks a call.
    static std::unique_ptr<SteamClient> Load(std::string *whyNot);
    // Opens the library at this path.
    static std::unique_ptr<SteamClient> LoadFrom(const std::string &path, std::string *whyNot);
};
