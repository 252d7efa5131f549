// The Steam client library through dlopen and its flat C entry points.
#include "Platform/Steam/SteamClient.h"

#include <dlfcn.h>

#include "Platform/System/ProcessInfo.h"

namespace {

// Opens the Steam library with dlopen, looks up its C entry points by name and forwards the
// SteamClient calls through the pointers found. Load and LoadFrom pass the dlopen handle to the
// free Bind function, which wraps it in a LoadedSteamClient and hands that out only when the
// member Bind has found the required entry points. The forwarding calls therefore use their
// pointers without a null check, except the one whose entry point is optional. The object owns the
// handle from construction, so destroying it also closes the library after a failed binding.
class LoadedSteamClient final : public SteamClient {
public:
    explicit LoadedSteamClient(void *module) : mModule(module) {}
    ~LoadedSteamClient() override {
        // The library's own threads stop before its code goes away.
        if (mbInitialised && mShutdown != nullptr)
            mShutdown();
        dlclose(mModule);
    }

    // The && chain stops at the first entry point that is missing, so whyNot names that one and
    // the later slots stay null. The object is usable only when this returns true.
    bool Bind(std::string *whyNot) {
        bool ok = Find(mInit, {"SteamAPI_Init", "SteamAPI_InitSafe"}, whyNot) &&
                  Find(mRunCallbacks, {"SteamAPI_RunCallbacks"}, whyNot) &&
                  Find(mRegister, {"SteamAPI_RegisterCallback"}, whyNot) &&
                  Find(mUnregister, {"SteamAPI_UnregisterCallback"}, whyNot) &&
                  Find(mUser, {"SteamUser", "SteamAPI_SteamUser_v023", "SteamAPI_SteamUser_v022", "SteamAPI_SteamUser_v021",
                               "SteamAPI_SteamUser_v020"}, whyNot) &&
                  Find(mUserStats, {"SteamUserStats", "SteamAPI_SteamUserStats_v013", "SteamAPI_SteamUserStats_v012",
                                    "SteamAPI_SteamUserStats_v011"}, whyNot) &&
                  Find(mUtils, {"SteamUtils", "SteamAPI_SteamUtils_v010", "SteamAPI_SteamUtils_v009"}, whyNot) &&
                  Find(mLoggedOn, {"SteamAPI_ISteamUser_BLoggedOn"}, whyNot) &&
                  Find(mGetAchievement, {"SteamAPI_ISteamUserStats_GetAchievement"}, whyNot) &&
                  Find(mSetAchievement, {"SteamAPI_ISteamUserStats_SetAchievement"}, whyNot) &&
                  Find(mStoreStats, {"SteamAPI_ISteamUserStats_StoreStats"}, whyNot) &&
                  Find(mResetAllStats, {"SteamAPI_ISteamUserStats_ResetAllStats"}, whyNot) &&
                  Find(mGetAppId, {"SteamAPI_ISteamUtils_GetAppID"}, whyNot);
        // Newer libraries load the statistics by themselves and no longer have this call.
        mRequestStats = reinterpret_cast<RequestStatsFn>(dlsym(mModule, "SteamAPI_ISteamUserStats_RequestCurrentStats"));
        // Looked up outside the chain, so its absence does not fail the binding; the destructor
        // tests the pointer before calling it.
        mShutdown = reinterpret_cast<VoidFn>(dlsym(mModule, "SteamAPI_Shutdown"));
        return ok;
    }

    bool Init() override {
        // Remembered for the destructor, which calls the library's shutdown only if the latest
        // Init succeeded.
        mbInitialised = mInit();
        return mbInitialised;
    }
    void RunCallbacks() override { mRunCallbacks(); }
    void RegisterCallback(SteamCallbackBase *callback, int id) override { mRegister(callback, id); }
    void UnregisterCallback(SteamCallbackBase *callback) override { mUnregister(callback); }
    void *User() override { return mUser(); }
    void *UserStats() override { return mUserStats(); }
    void *Utils() override { return mUtils(); }
    bool BLoggedOn(void *user) override { return mLoggedOn(user); }
    // A null pointer counts as success: such a library needs no request, so callers go on as if it
    // had been accepted.
    bool RequestCurrentStats(void *stats) override { return mRequestStats == nullptr || mRequestStats(stats); }
    bool GetAchievement(void *stats, const char *name, bool *achieved) override {
        return mGetAchievement(stats, name, achieved);
    }
    bool SetAchievement(void *stats, const char *name) override { return mSetAchievement(stats, name); }
    bool StoreStats(void *stats) override { return mStoreStats(stats); }
    bool ResetAllStats(void *stats, bool achievementsToo) override { return mResetAllStats(stats, achievementsToo); }
    uint32_t GetAppID(void *utils) override { return mGetAppId(utils); }

private:
    using VoidFn = void (*)();
    using InitFn = bool (*)();
    // The library's callback class is its own; across the C boundary it is an address.
    using RegisterFn = void (*)(void *, int);
    using UnregisterFn = void (*)(void *);
    using InterfaceFn = void *(*)();
    using LoggedOnFn = bool (*)(void *);
    using RequestStatsFn = bool (*)(void *);
    using GetAchievementFn = bool (*)(void *, const char *, bool *);
    using SetAchievementFn = bool (*)(void *, const char *);
    using StoreStatsFn = bool (*)(void *);
    using ResetAllStatsFn = bool (*)(void *, bool);
    using GetAppIdFn = uint32_t (*)(void *);

    // Tries the names in order and keeps the first one exported, so the order is the preference.
    // For mUser, a library with only the v022 and v021 accessors gets v022. On failure the slot is
    // left as it was, and the message gives only the first name of the list.
    template <class Fn> bool Find(Fn &slot, std::initializer_list<const char *> names, std::string *whyNot) {
        for (const char *name : names) {
            if (void *symbol = dlsym(mModule, name)) {
                slot = reinterpret_cast<Fn>(symbol);
                return true;
            }
        }
        if (whyNot != nullptr)
            *whyNot = std::string("the library has no ") + *names.begin();
        return false;
    }

    // The dlopen handle, owned by this object; the function pointers below are valid only while it
    // is open.
    void *mModule;
    bool mbInitialised = false;
    InitFn mInit = nullptr;
    VoidFn mRunCallbacks = nullptr;
    VoidFn mShutdown = nullptr;
    RegisterFn mRegister = nullptr;
    UnregisterFn mUnregister = nullptr;
    InterfaceFn mUser = nullptr;
    InterfaceFn mUserStats = nullptr;
    InterfaceFn mUtils = nullptr;
    LoggedOnFn mLoggedOn = nullptr;
    // May be null even after a successful Bind, as may mShutdown.
    RequestStatsFn mRequestStats = nullptr;
    GetAchievementFn mGetAchievement = nullptr;
    SetAchievementFn mSetAchievement = nullptr;
    StoreStatsFn mStoreStats = nullptr;
    ResetAllStatsFn mResetAllStats = nullptr;
    GetAppIdFn mGetAppId = nullptr;
};

} // namespace

namespace {

// Takes over the handle, null included, and must follow the dlopen directly because a null handle
// is explained through dlerror.
std::unique_ptr<SteamClient> Bind(void *module, std::string *whyNot) {
    if (module == nullptr) {
        if (whyNot != nullptr) {
            // Read once into a variable, since dlerror clears its message when called and a second
            // call would return null.
            const char *error = dlerror();
            *whyNot = error != nullptr ? error : "the library was not found";
        }
        return nullptr;
    }
    auto client = std::make_unique<LoadedSteamClient>(module);
    // Returning here destroys the client, which closes the library; no shutdown runs because Init
    // was never called.
    if (!client->Bind(whyNot))
        return nullptr;
    return client;
}

} // namespace

std::unique_ptr<SteamClient> SteamClient::Load(std::string *whyNot) {
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
    // the library's symbols out of the lookups of libraries loaded afterwards.
    void *module = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::string exe = PlatformProcess::GetExecutablePath();
        size_t slash = exe.find_last_of('/');
        // The slash is kept in the prefix: "/opt/game/bin" gives "/opt/game/libsteam_api.so". If
        // this attempt fails too, whyNot describes it rather than the first one.
        if (slash != std::string::npos)
            module = dlopen((exe.substr(0, slash + 1) + kLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return Bind(module, whyNot);
}

std::unique_ptr<SteamClient> SteamClient::LoadFrom(const std::string &path, std::string *whyNot) {
    // There is no second attempt in the executable's folder. By dlopen's rules, a path without a
    // slash goes through the system's search path.
    return Bind(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), whyNot);
}
