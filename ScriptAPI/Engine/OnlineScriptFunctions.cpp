// The platform-service functions of three families: the console and online services (sign-in,
// storage, profiles, friends, statistics, achievements, presence, the store and system overlays),
// the engine family's system services (the system overlay, network errors, burn-in, interruption
// and pointer switches), and the platform family's achievements, store, presence and sign-in.
//
// Scripts are written for several platforms; on this one most of these functions answer fixed
// values: a signed-in user who is online ("Connected"), no storage or profile trouble, no stats,
// profiles, friends or achievements lists, an overlay that never shows. Achievements go to the
// platform object, which has no online service here (an unlock answers false, the reset does
// nothing). The joystick switch and the cursor limits are the game controller's.
//
// The functions that start a platform request (sign-in, the achievements list and overlay) hand
// the platform the calling script thread, counted while the platform holds it; a platform whose
// request takes time puts the thread to sleep, and the function then yields so the script goes
// on after the wake. This platform finishes every request at once, so they return at once.
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "Core/Math/Vector2.h"
#include "Core/String.h"
#include "GameApp/GameEngine.h"
#include "GameApp/Input/GameController.h"
#include "GameApp/Platform.h"
#include "GameApp/Window/SystemMessages.h"
#include "Render/Device/K7Texture.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/Lua/LuaState.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

using script_args::Begin;
using script_args::Number;
using script_args::Text;
using script_args::Truth;

// ---- What the platform answers and holds ---------------------------------------------------------

// The network error status: only the reset writes it.
struct OnlineNetworkStatus {
    bool mbError = false;
    String mText;
};
OnlineNetworkStatus &OnlineNetwork() {
    static OnlineNetworkStatus *sStatus = new OnlineNetworkStatus(); // lives to the end of the process
    return *sStatus;
}

// The state the platform's answer goes to while a request runs (the platform pushes onto "the
// running script state").
lua_State *gOnlineRequestState = nullptr;

void OnlineReleaseCaller(ScriptObject *caller) {
    if (caller != nullptr)
        caller->ModifyRefCount(-1);
}

void OnlinePushNil() {
    if (gOnlineRequestState != nullptr)
        lua_pushnil(gOnlineRequestState);
}

// The platform object's hand-backs: a caller's count given back, nil pushed onto the caller's
// state. Set once, before the first request.
void OnlineInstallHooks() {
    static const bool sInstalled = [] {
        Platform::ScriptHooks hooks;
        hooks.mReleaseObject = &OnlineReleaseCaller;
        hooks.mPushNil = &OnlinePushNil;
        Platform::SetScriptHooks(hooks);
        return true;
    }();
    (void)sInstalled;
}

// The calling script thread, counted for the platform (null outside a script thread).
ScriptObject *OnlineCountedCaller() {
    ScriptObject *thread = ScriptManager::GetCurrentThread();
    if (thread != nullptr)
        thread->ModifyRefCount(1);
    return thread;
}

// After a platform request: a caller the platform put to sleep yields until its wake; otherwise
// the function returns with whatever the stack holds. Only the running thread's own coroutine,
// outside a metamethod or protected call, can yield.
int OnlineAfterRequest(lua_State *L) {
    ScriptObject *thread = ScriptManager::GetCurrentThread();
    if (thread != nullptr && thread->mType == ScriptObject::eTypeSleepingThread &&
        L == ScriptManager::GetCurrentLuaThread() && L->nCcalls <= L->baseCcalls) {
        lua_settop(L, 0);
        return ScriptManager::Yield(L);
    }
    return lua_gettop(L);
}

// Runs one request on the platform object with the counted caller, then the wait step. Without a
// platform object the request is that of a platform without the service: the caller is given
// back at once and an answer that the platform would push is nil.
template <class Request> int OnlineRequest(lua_State *L, bool pushesAnswer, Request request) {
    OnlineInstallHooks();
    ScriptObject *caller = OnlineCountedCaller();
    lua_State *previous = gOnlineRequestState;
    gOnlineRequestState = L;
    if (Platform *platform = Platform::GetInstance()) {
        request(*platform, caller);
    } else {
        if (pushesAnswer)
            lua_pushnil(L);
        OnlineReleaseCaller(caller);
    }
    gOnlineRequestState = previous;
    return OnlineAfterRequest(L);
}

bool OnlineUserSignedIn() {
    Platform *platform = Platform::GetInstance();
    return platform == nullptr || platform->IsUserSignedIn();
}

// ---- Fixed answers ------------------------------------------------------------------------------

int OnlineNothing(lua_State *L) {
    lua_settop(L, 0);
    return 0;
}

int OnlineFalse(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    return 1;
}

int OnlineTrue(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, 1);
    return 1;
}

int OnlineNil(lua_State *L) {
    lua_settop(L, 0);
    lua_pushnil(L);
    return 1;
}

int OnlineEmptyText(lua_State *L) {
    lua_settop(L, 0);
    lua_pushstring(L, "");
    return 1;
}

int OnlineSignedIn(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, OnlineUserSignedIn() ? 1 : 0);
    return 1;
}

int OnlineConnectionStatus(lua_State *L) {
    lua_settop(L, 0);
    lua_pushstring(L, "Connected");
    return 1;
}

// Reads a boolean switch and drops it.
int OnlineSwitch(lua_State *L) {
    Begin(L);
    (void)Truth(L, 1);
    lua_settop(L, 0);
    return 0;
}

int OnlineSetSystemInterruptionDelayTime(lua_State *L) {
    Begin(L);
    (void)Number(L, 1);
    lua_settop(L, 0);
    return 0;
}

// Leaves the stack as it is, so its arguments come back.
int OnlineSetSystemInterruptionDelayTimeToDefault(lua_State *L) { return lua_gettop(L); }

int OnlinePointerEnable(lua_State *L) {
    const int count = Begin(L);
    (void)Truth(L, 1);
    if (count == 2)
        (void)Number(L, 2);
    lua_settop(L, 0);
    return 0;
}

int OnlineUpdateFriendsAndWait(lua_State *L) {
    const int count = Begin(L);
    (void)Number(L, 1);
    if (count >= 2)
        (void)Number(L, 2);
    lua_settop(L, 0);
    return 0;
}

// UpdateStatInt64(high, low, name, value): the two leading values are read (a text as C's strtoul
// with base 0 reads it) and dropped, as is the rest.
int OnlineUpdateStatInt64(lua_State *L) {
    Begin(L);
    for (int index = 1; index <= 2; ++index)
        if (lua_type(L, index) == LUA_TSTRING)
            (void)std::strtoul(lua_tostring(L, index), nullptr, 0);
        else
            (void)Number(L, index);
    lua_settop(L, 0);
    return 0;
}

// ---- Requests and switches with an effect ----------------------------------------------------------

int OnlineStartPlayingGame(lua_State *L) {
    lua_settop(L, 0);
    return OnlineRequest(L, false, [](Platform &p, ScriptObject *caller) { p.RequestSignIn(true, caller); });
}

int OnlineStopPlayingGame(lua_State *L) {
    lua_settop(L, 0);
    return OnlineRequest(L, false, [](Platform &p, ScriptObject *caller) { p.RequestSignIn(false, caller); });
}

int OnlinePlatformRequestSignIn(lua_State *L) {
    Begin(L);
    const bool show = Truth(L, 1);
    lua_settop(L, 0);
    return OnlineRequest(L, false, [show](Platform &p, ScriptObject *caller) { p.RequestSignIn(show, caller); });
}

int OnlineGetAchievements(lua_State *L) {
    lua_settop(L, 0);
    return OnlineRequest(L, true, [](Platform &p, ScriptObject *caller) { p.GetAchievements(caller); });
}

// The achievements overlay: nothing shows here; the wait step still runs.
int OnlineShowAchievementsUI(lua_State *L) {
    lua_settop(L, 0);
    if (Platform *platform = Platform::GetInstance())
        platform->ShowAchievementsUI();
    return OnlineAfterRequest(L);
}

int OnlineUnlockAchievement(lua_State *L) {
    Begin(L);
    const String name = Text(L, 1);
    lua_settop(L, 0);
    if (Platform *platform = Platform::GetInstance())
        (void)platform->UnlockAchievement(name);
    return 0;
}

int OnlineResetStatsAndAchievements(lua_State *L) {
    Begin(L);
    const bool all = Truth(L, 1);
    lua_settop(L, 0);
    if (Platform *platform = Platform::GetInstance())
        platform->ResetStatsAndAchievements(all);
    return 0;
}

// ShowMarketplaceUI(offer, number): the offer is read only from one or two arguments; with more
// the store gets the empty offer.
int OnlineShowMarketplaceUI(lua_State *L) {
    const int count = Begin(L);
    const String offer = count == 1 || count == 2 ? Text(L, 1) : String();
    lua_settop(L, 0);
    if (Platform *platform = Platform::GetInstance())
        platform->OpenStore(offer);
    return 0;
}

int OnlinePlatformOpenStore(lua_State *L) {
    Begin(L);
    const String offer = Text(L, 1);
    lua_settop(L, 0);
    if (Platform *platform = Platform::GetInstance())
        platform->OpenStore(offer);
    return 0;
}

int OnlineSetRichPresenceGameState(lua_State *L) {
    Begin(L);
    const String state = Text(L, 1);
    lua_settop(L, 0);
    if (Platform *platform = Platform::GetInstance())
        platform->SetRichPresence(String("GameState"), state);
    return 0;
}

int OnlinePlatformSetUserContext(lua_State *L) {
    Begin(L);
    const String key = Text(L, 1);
    const String value = Text(L, 2);
    lua_settop(L, 0);
    if (Platform *platform = Platform::GetInstance())
        platform->SetRichPresence(key, value);
    return 0;
}

int OnlineStartExternalPlatforms(lua_State *L) {
    lua_settop(L, 0);
    if (Platform *platform = Platform::GetInstance())
        platform->StartExternalPlatforms();
    return 0;
}

int OnlineIsRunningFromPack(lua_State *L) {
    lua_settop(L, 0);
    Platform *platform = Platform::GetInstance();
    lua_pushboolean(L, platform != nullptr && platform->IsRunningFromPack() ? 1 : 0);
    return 1;
}

int OnlineInputEnableJoystick(lua_State *L) {
    Begin(L);
    const bool on = Truth(L, 1);
    lua_settop(L, 0);
    GameController::SetJoystickEnabled(on);
    return 0;
}

int OnlineInputIsJoystickEnabled(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, GameController::IsJoystickEnabled() ? 1 : 0);
    return 1;
}

// InputSetCursorLimits(x1, y1, x2, y2): fractions of the full-screen size, each clamped to 0..1.
int OnlineInputSetCursorLimits(lua_State *L) {
    Begin(L);
    float limits[4];
    for (int i = 0; i < 4; ++i) {
        const float value = Number(L, i + 1);
        limits[i] = value >= 0.0f ? std::min(value, 1.0f) : 0.0f; // NaN counts as 0
    }
    lua_settop(L, 0);
    Vector2 size(0.0f, 0.0f);
    if (Handle<PropertySet> *prefs = GameEngine::GetPrefs())
        if (PropertySet *set = prefs->GetObject())
            if (!set->GetKeyValue<Vector2>(Symbol("Fullscreen Size"), size, 1))
                size = Vector2(0.0f, 0.0f);
    GameController::SetPadCursorLimits(limits[0] * size.x, limits[1] * size.y, limits[2] * size.x, limits[3] * size.y);
    return 0;
}

// ---- The engine family's system services -------------------------------------------------------------

int OnlineActivateSystemHUD(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, SystemHUD::Get().Activate() ? 1 : 0);
    return 1;
}

int OnlineCanActivateSystemHUD(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, SystemHUD::Get().CanActivate() ? 1 : 0);
    return 1;
}

// SystemHUDSetBGTexture(texture): the texture is loaded (the only lasting effect) and handed to
// the overlay, which has nothing to draw it on here.
int OnlineSystemHUDSetBGTexture(lua_State *L) {
    Begin(L);
    const Handle<K7Texture> texture = ScriptManager::GetResourceHandleArg<K7Texture>(L, 1);
    lua_settop(L, 0);
    if (K7Texture *object = texture.GetObject())
        SystemHUD::Get().SetBackgroundTexture(object);
    return 0;
}

int OnlineNetworkErrorOccurred(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, OnlineNetwork().mbError ? 1 : 0);
    return 1;
}

int OnlineNetworkGetLastErrorText(lua_State *L) {
    lua_settop(L, 0);
    const String &text = OnlineNetwork().mText;
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int OnlineNetworkResetErrorStatus(lua_State *L) {
    lua_settop(L, 0);
    OnlineNetwork().mbError = false;
    OnlineNetwork().mText.clear();
    return 0;
}

const ScriptFunctionRecord kOnlineFunctions[] = {
    {"StartPlayingGame", &OnlineStartPlayingGame},
    {"StopPlayingGame", &OnlineStopPlayingGame},
    {"SetMessagesWhileLoading", &OnlineNothing},
    {"IsStorageSelected", &OnlineSignedIn},
    {"IsUserSignedIn", &OnlineSignedIn},
    {"IsUserOnline", &OnlineTrue},
    {"GetConnectionStatus", &OnlineConnectionStatus},
    {"SetContentName", &OnlineNothing},
    {"SetContentSize", &OnlineNothing},
    {"GetCurrentUserXUID", &OnlineEmptyText},
    {"StorageDeviceErrorOnRemoval", &OnlineNothing},
    {"IsSaveGameCorrupt", &OnlineFalse},
    {"IsSystemUIShowing", &OnlineFalse},
    {"GetPrefsLoaded", &OnlineSignedIn},
    {"ShowStorageDeviceSelectionUI", &OnlineNothing},
    {"ShowAchievementsUI", &OnlineShowAchievementsUI},
    {"ShowMarketplaceUI", &OnlineShowMarketplaceUI},
    {"ShowGamerCardUI", &OnlineNothing},
    {"ShowSignInUI", &OnlineNothing},
    {"GameRelaunched", &OnlineFalse},
    {"SetRichPresenceGameState", &OnlineSetRichPresenceGameState},
    {"SetNotifyPositionUI", &OnlineNothing},
    {"WriteAchievement", &OnlineUnlockAchievement},
    {"WriteGamerPicture", &OnlineNothing},
    {"InputEnableJoystick", &OnlineInputEnableJoystick},
    {"InputIsJoystickEnabled", &OnlineInputIsJoystickEnabled},
    {"InputSetJoystickDeadzone", &OnlineNothing},
    {"InputSetCursorLimits", &OnlineInputSetCursorLimits},
    {"UpdateStatsAndWait", &OnlineNothing},
    {"GetStats", &OnlineNil},
    {"GetStatsMeta", &OnlineNil},
    {"UpdateStatInt64", &OnlineUpdateStatInt64},
    {"UpdateAchievementsAndWait", &OnlineNothing},
    {"GetAchievements", &OnlineGetAchievements},
    {"UpdateProfileAndWait", &OnlineNothing},
    {"GetProfile", &OnlineNil},
    {"UpdateFriendsAndWait", &OnlineUpdateFriendsAndWait},
    {"GetFriends", &OnlineNil},
    {"ShowSystemMessageUI", &OnlineFalse},
};

const ScriptFunctionRecord kSystemServiceFunctions[] = {
    {"ActivateSystemHUD", &OnlineActivateSystemHUD},
    {"CanActivateSystemHUD", &OnlineCanActivateSystemHUD},
    {"SystemHUDSetBGTexture", &OnlineSystemHUDSetBGTexture},
    {"NetworkErrorOccurred", &OnlineNetworkErrorOccurred},
    {"NetworkGetLastErrorText", &OnlineNetworkGetLastErrorText},
    {"NetworkResetErrorStatus", &OnlineNetworkResetErrorStatus},
    {"ScreenBurnInProtectionEnable", &OnlineSwitch},
    {"SystemInterruptionEnable", &OnlineSwitch},
    {"SetSystemInterruptionDelayTime", &OnlineSetSystemInterruptionDelayTime},
    {"SetSystemInterruptionDelayTimeToDefault", &OnlineSetSystemInterruptionDelayTimeToDefault},
    {"PointerEnable", &OnlinePointerEnable},
    {"GetDateTimeWii", &OnlineEmptyText},
    {"SendQueuedTaskNotifications", &OnlineNothing},
};

const ScriptFunctionRecord kPlatformServiceFunctions[] = {
    {"StartExternalPlatforms", &OnlineStartExternalPlatforms},
    {"PlatformResetStatsAndAchievements", &OnlineResetStatsAndAchievements},
    {"PlatformSetUserContext", &OnlinePlatformSetUserContext},
    {"PlatformUnlockAchievement", &OnlineUnlockAchievement},
    {"PlatformGetAchievements", &OnlineGetAchievements},
    {"PlatformOpenAchivementUI", &OnlineShowAchievementsUI},
    {"PlatformOpenStore", &OnlinePlatformOpenStore},
    {"IsRunningFromPack", &OnlineIsRunningFromPack},
    {"PlatformRequestSignIn", &OnlinePlatformRequestSignIn},
    {"PlatformIsUserSpaceAvailable", &OnlineSignedIn},
};

} // namespace

const ScriptFunctionList &GetOnlineScriptFunctions() {
    static const ScriptFunctionList sList = {kOnlineFunctions, static_cast<int32_t>(std::size(kOnlineFunctions))};
    return sList;
}

const ScriptFunctionList &GetSystemServiceScriptFunctions() {
    static const ScriptFunctionList sList = {kSystemServiceFunctions,
                                             static_cast<int32_t>(std::size(kSystemServiceFunctions))};
    return sList;
}

const ScriptFunctionList &GetPlatformServiceScriptFunctions() {
    static const ScriptFunctionList sList = {kPlatformServiceFunctions,
                                             static_cast<int32_t>(std::size(kPlatformServiceFunctions))};
    return sList;
}
