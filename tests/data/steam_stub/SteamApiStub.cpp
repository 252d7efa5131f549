// A stand-in for the Steam client library, built by the tests as "libsteam_api.so" in a folder
// of its own: it exports the flat entry points the engine looks up and calls registered
// callback objects through the library's own view of their layout (a table of three virtual
// functions, then a flags byte and the id). StubControl lets a test steer it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The callback objects' classes derive from this in the caller's code, which the compiler does
// not see. In an unnamed namespace nothing could derive from it, and an optimiser may then turn a
// call of its pure functions into a call that aborts; with external linkage it stays a call
// through the object's own table, as in the real library.
namespace steam_stub {

class CallbackBase {
public:
    virtual void Run(void *param) = 0;
    virtual void Run(void *param, bool ioFailure, uint64_t call) = 0;
    virtual int GetCallbackSizeBytes() = 0;
    uint8_t m_nCallbackFlags;
    int m_iCallback;
};

} // namespace steam_stub

namespace {

using steam_stub::CallbackBase;

struct StubState {
    bool initResult = true;
    bool loggedOn = true;
    bool storeResult = true;
    uint32_t appId = 0x12345678;
    int requestStats = 0;
    int stores = 0;
    int shutdowns = 0;
    std::vector<CallbackBase *> callbacks;
    std::vector<int> sizes;
    std::vector<std::string> unlocked;
};

StubState gState;
int gUser, gStats, gUtils;

} // namespace

extern "C" {

__attribute__((visibility("default"))) StubState *StubControl() { return &gState; }

__attribute__((visibility("default"))) bool SteamAPI_Init() { return gState.initResult; }
__attribute__((visibility("default"))) void SteamAPI_Shutdown() { ++gState.shutdowns; }
__attribute__((visibility("default"))) void SteamAPI_RunCallbacks() {
    // Delivers "statistics received" for this application to every callback of id 1101.
    struct {
        uint64_t game;
        int32_t result;
        uint64_t user;
    } received = {gState.appId & 0xFFFFFFu, 1, 42};
    for (CallbackBase *callback : gState.callbacks)
        if (callback->m_iCallback == 1101 && callback->GetCallbackSizeBytes() == static_cast<int>(sizeof(received)))
            callback->Run(&received);
}
__attribute__((visibility("default"))) void SteamAPI_RegisterCallback(void *address, int id) {
    auto *callback = static_cast<CallbackBase *>(address);
    callback->m_nCallbackFlags |= 1;
    callback->m_iCallback = id;
    gState.callbacks.push_back(callback);
    gState.sizes.push_back(callback->GetCallbackSizeBytes());
}
__attribute__((visibility("default"))) void SteamAPI_UnregisterCallback(void *address) {
    auto *callback = static_cast<CallbackBase *>(address);
    callback->m_nCallbackFlags &= static_cast<uint8_t>(~1);
    for (size_t i = 0; i < gState.callbacks.size(); ++i) {
        if (gState.callbacks[i] == callback) {
            gState.callbacks.erase(gState.callbacks.begin() + static_cast<long>(i));
            break;
        }
    }
}
__attribute__((visibility("default"))) void *SteamUser() { return &gUser; }
__attribute__((visibility("default"))) void *SteamUserStats() { return &gStats; }
__attribute__((visibility("default"))) void *SteamUtils() { return &gUtils; }
__attribute__((visibility("default"))) bool SteamAPI_ISteamUser_BLoggedOn(void *user) { return user == &gUser && gState.loggedOn; }
__attribute__((visibility("default"))) bool SteamAPI_ISteamUserStats_RequestCurrentStats(void *stats) {
    gState.requestStats += stats == &gStats;
    return true;
}
__attribute__((visibility("default"))) bool SteamAPI_ISteamUserStats_GetAchievement(void *, const char *name, bool *achieved) {
    *achieved = std::strcmp(name, "ACH_WIN_ONE_GAME") == 0;
    return true;
}
__attribute__((visibility("default"))) bool SteamAPI_ISteamUserStats_SetAchievement(void *, const char *name) {
    gState.unlocked.push_back(name);
    return true;
}
__attribute__((visibility("default"))) bool SteamAPI_ISteamUserStats_StoreStats(void *) {
    ++gState.stores;
    return gState.storeResult;
}
__attribute__((visibility("default"))) bool SteamAPI_ISteamUserStats_ResetAllStats(void *, bool) { return true; }
__attribute__((visibility("default"))) uint32_t SteamAPI_ISteamUtils_GetAppID(void *utils) {
    return utils == &gUtils ? gState.appId : 0;
}

} // extern "C"
