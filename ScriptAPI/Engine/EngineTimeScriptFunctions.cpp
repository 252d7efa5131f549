// The engine, frame and time script functions: which platform the engine is, its command line,
// executable and heap budget, the user's language; the frame clocks and the time scale; one
// stopwatch in processor ticks; the runtime's random numbers; window and viewport positions; the
// window mode and quitting; and a few switches of engine services (garbage collection, the
// post-update call, the project id, the preferences).
//
// Functions marked "keeps" below do not clear the stack: called with arguments they hand them
// back first, then their own result. The random numbers are the runtime's generator that the
// scripts' math.random also draws from (s = s * 214013 + 2531011, bits 16 to 30, seed 1).
//
// A time scale that is not a number is stored as 0: it would otherwise turn every later frame
// time, and the total time, into NaN.
#include <cmath>
#include <ctime>
#include <iterator>

#include "Core/Heap.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/Timer.h"
#include "GameApp/GameEngine.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/InputEvents.h"
#include "GameApp/Window/MessagePump.h"
#include "Platform/CRT/WinCRT.h"
#include "Platform/System/SystemText.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// The one stopwatch of all scripts, set at program start.
uint64_t gEngineTimePerfStart = Timer::Get().ReadTicks();

uint64_t &EngineTimePerfStart() { return gEngineTimePerfStart; }

int EngineTimePushBool(lua_State *L, bool value) {
    lua_settop(L, 0);
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

int EngineTimePushNumber(lua_State *L, float value) {
    lua_settop(L, 0);
    lua_pushnumber(L, value);
    return 1;
}

int EngineTimeTrue(lua_State *L) { return EngineTimePushBool(L, true); }
int EngineTimeFalse(lua_State *L) { return EngineTimePushBool(L, false); }

// --- Engine and platform facts ---------------------------------------------------------------------

int EngineTimeIsRunningFromCommandLine(lua_State *L) { return EngineTimePushBool(L, GameEngine::HasCommandString()); }

int EngineTimeGetProjectName(lua_State *L) {
    lua_settop(L, 0);
    lua_pushstring(L, GameEngine::GetProjectName());
    return 1;
}

int EngineTimeProjectSetID(lua_State *L) {
    const int32_t id = script_args::TruncatedInt(L, 1);
    lua_settop(L, 0);
    GameEngine::SetProjectID(id);
    return 0;
}

int EngineTimeGetExecutable(lua_State *L) {
    lua_settop(L, 0);
    const char *path = GameEngine::GetExecutablePath();
    lua_pushstring(L, path != nullptr ? path : "");
    return 1;
}

int EngineTimeGetHeapSizeMB(lua_State *L) {
    const float bytes = static_cast<float>(static_cast<uint32_t>(Heap::GetBudget()));
    return EngineTimePushNumber(L, bytes * (1.0f / 1024.0f) * (1.0f / 1024.0f));
}

int EngineTimeGetUserSystemLanguage(lua_State *L) {
    lua_settop(L, 0);
    const std::string name = PlatformSystemText::GetSystemLanguageEnglishName();
    if (name.empty())
        lua_pushnil(L);
    else
        lua_pushlstring(L, name.data(), name.size());
    return 1;
}

// The desktop keeps no geographical location id: -1, "not available".
int EngineTimeRegionUnavailable(lua_State *L) { return EngineTimePushNumber(L, -1.0f); }

// --- Frame and time ------------------------------------------------------------------------------

int EngineTimeGetFrameNumber(lua_State *L) {
    return EngineTimePushNumber(L, static_cast<float>(static_cast<uint32_t>(FrameTimer::Get().GetFrameNumber())));
}

int EngineTimeGetFrameTime(lua_State *L) { return EngineTimePushNumber(L, FrameTimer::Get().GetFrameTime()); }
int EngineTimeGetAverageFrameTime(lua_State *L) {
    return EngineTimePushNumber(L, FrameTimer::Get().GetAverageFrameTime());
}
int EngineTimeGetTotalTime(lua_State *L) { return EngineTimePushNumber(L, FrameTimer::Get().GetTotalTime()); }

int EngineTimeSetTimeScale(lua_State *L) {
    float scale = script_args::Number(L, 1);
    lua_settop(L, 0);
    if (std::isnan(scale) || scale < 0.0f)
        scale = 0.0f;
    else if (scale > 10.0f)
        scale = 10.0f;
    FrameTimer::Get().SetTimeScale(scale);
    return 0;
}

// Keeps the stack.
int EngineTimePerfReset(lua_State *L) {
    EngineTimePerfStart() = Timer::Get().ReadTicks();
    return lua_gettop(L);
}

float EngineTimePerfSeconds(uint64_t now) {
    const int64_t ticks = static_cast<int64_t>(now - EngineTimePerfStart());
    return static_cast<float>(static_cast<double>(ticks) * Timer::Get().GetSecondsPerTick());
}

// Keeps the stack.
int EngineTimePerfElapsed(lua_State *L) {
    script_args::Begin(L);
    lua_pushnumber(L, EngineTimePerfSeconds(Timer::Get().ReadTicks()));
    return lua_gettop(L);
}

// Keeps the stack.
int EngineTimePerfElapsedAndReset(lua_State *L) {
    script_args::Begin(L);
    const uint64_t now = Timer::Get().ReadTicks();
    EngineTimePerfStart() = now;
    lua_pushnumber(L, EngineTimePerfSeconds(now));
    return lua_gettop(L);
}

// --- Random numbers ------------------------------------------------------------------------------

int EngineTimeRandomSeed(lua_State *L) {
    const int32_t seed = script_args::TruncatedInt(L, 1);
    lua_settop(L, 0);
    WinCRT::SRand(seed != 0 ? static_cast<uint32_t>(seed) : static_cast<uint32_t>(std::time(nullptr)));
    return 0;
}

int EngineTimeRandomFloat(lua_State *L) {
    const float a = script_args::Number(L, 1);
    const float b = script_args::Number(L, 2);
    const float r = static_cast<float>(WinCRT::Rand() / 32767.0);
    return EngineTimePushNumber(L, a + (b - a) * r);
}

int EngineTimeRandomInt(lua_State *L) {
    int32_t lo = script_args::TruncatedInt(L, 1);
    int32_t hi = script_args::TruncatedInt(L, 2);
    if (lo > hi)
        std::swap(lo, hi);
    const float r = static_cast<float>(WinCRT::Rand() / 32767.0);
    const float v = static_cast<float>(lo) + ((static_cast<float>(hi) + 1.0f) - static_cast<float>(lo)) * r;
    // Only the top draw reaches hi + 1; it gives hi.
    const int32_t drawn = WinCRT::TruncToInt32(v);
    return EngineTimePushNumber(L, static_cast<float>(drawn < hi ? drawn : hi));
}

// --- Window, viewport and input ------------------------------------------------------------------

int EngineTimePushVector(lua_State *L, float x, float y) {
    lua_settop(L, 0);
    ScriptManager::PushVector3(L, Vector3(x, y, 0.0f));
    return 1;
}

int EngineTimeDeviceToViewport(lua_State *L) {
    script_args::Begin(L);
    Vector2 p(0.0f, 0.0f);
    ScriptManager::GetVector2Arg(L, 1, p);
    lua_settop(L, 0);
    if (GameWindow::Get() == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    int px = 0, py = 0;
    GameWindow::NormalisedToPixel(p.x, p.y, px, py);
    WindowRect viewport;
    RenderDevice::GetViewportRect(viewport);
    return EngineTimePushVector(L, static_cast<float>(px - viewport.left) / static_cast<float>(viewport.Width()),
                                static_cast<float>(py - viewport.top) / static_cast<float>(viewport.Height()));
}

int EngineTimeViewportToDevice(lua_State *L) {
    script_args::Begin(L);
    Vector2 p(0.0f, 0.0f);
    ScriptManager::GetVector2Arg(L, 1, p);
    lua_settop(L, 0);
    if (GameWindow::Get() == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    WindowRect viewport;
    RenderDevice::GetViewportRect(viewport);
    // A script's position may be any number (NaN, or far off the screen): it converts defined.
    const int px = viewport.left + WinCRT::TruncToInt32(static_cast<float>(viewport.Width()) * p.x);
    const int py = viewport.top + WinCRT::TruncToInt32(static_cast<float>(viewport.Height()) * p.y);
    WindowRect client;
    RenderDevice::GetWindowClientRect(client);
    return EngineTimePushVector(L, static_cast<float>(px) / static_cast<float>(client.Width()),
                                static_cast<float>(py) / static_cast<float>(client.Height()));
}

int EngineTimeGetViewportDimensions(lua_State *L) {
    WindowRect viewport;
    RenderDevice::GetViewportRect(viewport);
    return EngineTimePushVector(L, static_cast<float>(viewport.Width()), static_cast<float>(viewport.Height()));
}

int EngineTimeGetDeviceDimensions(lua_State *L) {
    GameWindow *window = GameWindow::Get();
    if (window == nullptr) {
        lua_settop(L, 0);
        lua_pushnil(L);
        return 1;
    }
    const WindowRect client = window->GetClientRect();
    return EngineTimePushVector(L, static_cast<float>(client.Width()), static_cast<float>(client.Height()));
}

int EngineTimeFullScreen(lua_State *L) {
    const int argc = script_args::Begin(L);
    const bool wanted = argc == 0 ? true : script_args::Truth(L, 1);
    lua_settop(L, 0);
    const bool windowed = GameWindow::IsWindowed();
    if (wanted && windowed) {
        GameWindow::ToggleWindowed(true);
    } else if (!wanted && !windowed) {
        GameWindow::ToggleWindowed(true);
        GameWindow::RestorePosition();
    }
    return 0;
}

int EngineTimeIsFullScreen(lua_State *L) { return EngineTimePushBool(L, !GameWindow::IsWindowed()); }

// Keeps the stack.
int EngineTimeEngineQuit(lua_State *L) {
    MessagePump::PostQuitMessage(1);
    return lua_gettop(L);
}

// Keeps the stack. A left press and release where the pointer is, as the window posts them.
int EngineTimeMouseClick(lua_State *L) {
    const Vector2 at = GameWindow::GetCursorPosNormalised(0);
    Agent *agent = GameWindow::GetAgentUnderCursor(0, true);
    constexpr int kLeftButton = 768;
    InputEvents::Post(kLeftButton, 0, at.x, at.y, agent, -1, nullptr);
    InputEvents::Post(kLeftButton, 1, at.x, at.y, agent, -1, nullptr);
    return lua_gettop(L);
}

// --- Engine services -------------------------------------------------------------------------------

// Keeps the stack. Any code but the reserved ones forces a full collection (none while the
// automatic checks are suspended).
int EngineTimeGarbageCollect(lua_State *L) {
    ScriptManager::CheckMemory(1);
    return lua_gettop(L);
}

int EngineTimeSetDoPostUpdateScriptCall(lua_State *L) {
    const bool on = script_args::Truth(L, 1);
    lua_settop(L, 0);
    SetDoPostUpdateScriptCall(on);
    return 0;
}

int EngineTimeGetPreferences(lua_State *L) {
    lua_settop(L, 0);
    Handle<PropertySet> *prefs = GameEngine::GetPrefs();
    if (prefs == nullptr || ScriptManager::PushHandleScriptObject(L, *prefs, ScriptObject::eTypePropertySet) == 0)
        return 0;
    return lua_gettop(L);
}

// Keeps the stack.
int EngineTimeUpdateUsagePrefs(lua_State *L) {
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->SetKeyValue<float>(Symbol("Usage Session Execution Time"), FrameTimer::Get().GetTotalTime());
    return lua_gettop(L);
}

const ScriptFunctionRecord kEngineTimeFunctions[] = {
    {"GetProjectName", &EngineTimeGetProjectName},
    {"GetPreferences", &EngineTimeGetPreferences},
    {"GetHeapSizeMB", &EngineTimeGetHeapSizeMB},
    {"IsRunningFromCommandLine", &EngineTimeIsRunningFromCommandLine},
    {"IsEnginePC", &EngineTimeTrue},
    {"IsEngineWii", &EngineTimeFalse},
    {"IsEngineXbox360", &EngineTimeFalse},
    {"IsEnginePS3", &EngineTimeFalse},
    {"IsEngineMac", &EngineTimeFalse},
    {"IsEngineIPhone", &EngineTimeFalse},
    {"IsEngineAndroid", &EngineTimeFalse},
    {"SetTimeScale", &EngineTimeSetTimeScale},
    {"GarbageCollect", &EngineTimeGarbageCollect},
    {"RandomSeed", &EngineTimeRandomSeed},
    {"RandomInt", &EngineTimeRandomInt},
    {"RandomFloat", &EngineTimeRandomFloat},
    {"GetFrameNumber", &EngineTimeGetFrameNumber},
    {"GetFrameTime", &EngineTimeGetFrameTime},
    {"GetAverageFrameTime", &EngineTimeGetAverageFrameTime},
    {"GetTotalTime", &EngineTimeGetTotalTime},
    {"FullScreen", &EngineTimeFullScreen},
    {"IsFullScreen", &EngineTimeIsFullScreen},
    {"EngineQuit", &EngineTimeEngineQuit},
    {"PerfReset", &EngineTimePerfReset},
    {"PerfElapsed", &EngineTimePerfElapsed},
    {"PerfElapsedAndReset", &EngineTimePerfElapsedAndReset},
    {"GetUserSystemLanguage", &EngineTimeGetUserSystemLanguage},
    {"SetDoPostUpdateScriptCall", &EngineTimeSetDoPostUpdateScriptCall},
    {"ProjectSetID", &EngineTimeProjectSetID},
    {"MouseClick", &EngineTimeMouseClick},
    {"UpdateUsagePrefs", &EngineTimeUpdateUsagePrefs},
    {"RegionGetGeo", &EngineTimeRegionUnavailable},
    {"RegionGetLocale", &EngineTimeRegionUnavailable},
    {"DeviceToViewport", &EngineTimeDeviceToViewport},
    {"ViewportToDevice", &EngineTimeViewportToDevice},
    {"GetViewportDimensions", &EngineTimeGetViewportDimensions},
    {"GetDeviceDimensions", &EngineTimeGetDeviceDimensions},
    {"GetExecutable", &EngineTimeGetExecutable},
};

} // namespace

const ScriptFunctionList &GetEngineTimeScriptFunctions() {
    static const ScriptFunctionList sList = {kEngineTimeFunctions, static_cast<int32_t>(std::size(kEngineTimeFunctions))};
    return sList;
}

