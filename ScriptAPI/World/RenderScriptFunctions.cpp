// The render script functions: drawing on and off and held back for some frames, one frame drawn
// on demand, the anti-aliasing level and the effect quality levels, the display's modes, the
// window's size and the aspect ratio, light-map display, shadow quality, after effects and the
// selection dim, and one texture drawn over the whole screen. Numbers are truncated toward zero;
// a number that is not one (NaN) counts as 0 and one beyond an int's range as that range's end,
// so no script value reaches the settings unconverted.
//
// Without a render device (a headless run) the device's settings are still stored; what needs
// the device (the display modes, a screen size, a full-screen texture) does nothing and answers
// its default. A few functions are entry points without an effect: RenderSetRebootTexture,
// RenderSetFXToonRenderingQuality, RenderSetIphoneEmulation, ResetShaderEmulation and ScreenShot.
#include <cmath>
#include <iterator>

#include "Core/Containers/DCArray.h"
#include "GameApp/GameEngine.h"
#include "GameApp/RenderFrameGuard.h"
#include "GameApp/Window/GameWindow.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/AfterEffect.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/ScreenQuads.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

int32_t IntegerArg(lua_State *L, int index) {
    const double value = lua_tonumber(L, index);
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(value);
}

// RenderSetCurQualityLevel(level): true. The level picks the first effect technique tried and
// the effect detail (levels other than 4 to 9 are the lowest, as level 1).
int RenderSetCurQualityLevel(lua_State *L) {
    lua_checkstack(L, 2);
    const int32_t level = IntegerArg(L, 1);
    lua_settop(L, 0);
    K7EffectManager::SetQualityLevel(level);
    lua_pushboolean(L, 1);
    return lua_gettop(L);
}

// RenderSetFXShadowsRenderingQuality(quality): 0 low, 1 medium, 2 high; the setting counts the
// other way (0 best).
int RenderSetFXShadowsRenderingQuality(lua_State *L) {
    lua_checkstack(L, 2);
    int32_t quality = IntegerArg(L, 1);
    lua_settop(L, 0);
    quality = quality < 0 ? 0 : (quality > 2 ? 2 : quality);
    RenderGlobalParams::SetShadowRenderingQuality(2 - quality);
    return lua_gettop(L);
}

// The functions that take anything and do nothing.
int RenderNothing(lua_State *L) {
    lua_checkstack(L, 2);
    lua_settop(L, 0);
    return 0;
}

// Render(): one frame drawn and presented now (when the window exists and no frame is being
// drawn); the stack is kept, so its arguments come back as its results.
int Render(lua_State *L) {
    lua_checkstack(L, 2);
    GameEngine::RenderFrame();
    return lua_gettop(L);
}

// RenderReset(): releases the device's managed resources from video memory, which the device
// uploads again as they are drawn; the arguments come back as the results.
int RenderReset(lua_State *L) {
    lua_checkstack(L, 2);
    if (RenderDevice::IsActive())
        RenderDevice::EvictManagedResources();
    return lua_gettop(L);
}

int RenderEnable(lua_State *L) {
    lua_checkstack(L, 2);
    const bool on = lua_toboolean(L, 1) != 0;
    lua_settop(L, 0);
    GameEngine::SetRenderEnabled(on);
    return 0;
}

int RenderIsRendering(lua_State *L) {
    lua_checkstack(L, 2);
    lua_settop(L, 0);
    lua_pushboolean(L, GameEngine::IsRenderEnabled() && GameEngine::GetRenderDelay() <= 0);
    return 1;
}

// RenderDelay(frames): the delay only ever grows here; the frame step counts it down.
int RenderDelay(lua_State *L) {
    lua_checkstack(L, 2);
    const int32_t frames = IntegerArg(L, 1);
    lua_settop(L, 0);
    if (frames > GameEngine::GetRenderDelay())
        GameEngine::SetRenderDelay(frames);
    return 0;
}

int RenderGetQualityLevel(lua_State *L) {
    lua_checkstack(L, 2);
    lua_settop(L, 0);
    lua_pushnumber(L, RenderDevice::GetAntiAliasingQuality());
    return 1;
}

// RenderSetQualityLevel(level): the anti-aliasing level (at least -1) into the preferences and
// a device reset requested, which takes it into use.
int RenderSetQualityLevel(lua_State *L) {
    lua_checkstack(L, 2);
    const int32_t level = IntegerArg(L, 1);
    lua_settop(L, 0);
    RenderDevice::SetAntiAliasingQuality(level < -1 ? -1 : level);
    return 0;
}

// RenderGetQualityLevels(): 1 to 3 from shader tier 1, 4 to 6 from tier 2, 7 to 9 at tier 3.
int RenderGetQualityLevels(lua_State *L) {
    lua_checkstack(L, 4);
    lua_settop(L, 0);
    const int32_t tier = RenderDevice::GetState().mShaderLevel;
    const int32_t count = tier <= 0 ? 0 : (tier >= 3 ? 9 : tier * 3);
    lua_createtable(L, count, 0);
    for (int32_t k = 1; k <= count; ++k) {
        lua_pushnumber(L, k);
        lua_rawseti(L, -2, k);
    }
    return 1;
}

int RenderGetCurQualityLevel(lua_State *L) {
    lua_checkstack(L, 2);
    lua_settop(L, 0);
    lua_pushnumber(L, K7EffectManager::GetQualityLevel());
    return 1;
}

int TestResolution(lua_State *L) {
    lua_checkstack(L, 2);
    const int32_t width = IntegerArg(L, 1);
    const int32_t height = IntegerArg(L, 2);
    lua_settop(L, 0);
    lua_pushboolean(L, RenderDevice::IsActive() && RenderDevice::IsDisplayModeSupported(width, height));
    return 1;
}

// RenderGetDisplayResolutions(): the display's mode sizes as Vector2 tables t[1..n]; no value
// at all when there is none.
int RenderGetDisplayResolutions(lua_State *L) {
    lua_checkstack(L, 4);
    lua_settop(L, 0);
    DCArray<Vector2> sizes;
    if (RenderDevice::IsActive())
        RenderDevice::GetDisplayResolutions(sizes);
    if (sizes.GetSize() == 0)
        return 0;
    lua_createtable(L, sizes.GetSize(), 0);
    for (int i = 0; i < sizes.GetSize(); ++i) {
        ScriptManager::PushVector2(L, sizes[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int RenderGetScreenResolution(lua_State *L) {
    lua_checkstack(L, 2);
    lua_settop(L, 0);
    int32_t width = 0, height = 0;
    RenderDevice::GetBackBufferSize(width, height);
    ScriptManager::PushVector2(L, Vector2(float(width), float(height)));
    return 1;
}

int RenderSetScreenSize(lua_State *L) {
    lua_checkstack(L, 2);
    const int32_t width = IntegerArg(L, 1);
    const int32_t height = IntegerArg(L, 2);
    lua_settop(L, 0);
    if (!RenderDevice::IsActive())
        return 0;
    GameWindow::ApplyWindowSize(width, height);
    SetFullscreenSize(Vector2(float(width), float(height)));
    return 0;
}

int RenderGetAspectRatio(lua_State *L) {
    lua_checkstack(L, 2);
    lua_settop(L, 0);
    lua_pushnumber(L, RenderDevice::GetAspectRatio());
    return 1;
}

// RenderSetAspectRatio(ratio): stored, used once the forced ratio is switched on.
int RenderSetAspectRatio(lua_State *L) {
    lua_checkstack(L, 2);
    const float ratio = float(lua_tonumber(L, 1));
    lua_settop(L, 0);
    RenderDevice::SetForcedAspectRatio(ratio);
    return 0;
}

int RenderForce_16_by_9_AspectRatio(lua_State *L) {
    lua_checkstack(L, 2);
    lua_settop(L, 0);
    RenderDevice::SetForceAspectRatio(true);
    return 0;
}

// RenderLightmaps(on): base textures only unless on, never light maps only.
int RenderLightmaps(lua_State *L) {
    lua_checkstack(L, 2);
    const bool on = lua_toboolean(L, 1) != 0;
    lua_settop(L, 0);
    PropertySet *prefs = GameEngine::GetPrefsSet();
    if (prefs == nullptr)
        return 0;
    prefs->SetKeyValue<bool>(Symbol("Base Texture only"), !on);
    prefs->SetKeyValue<bool>(Symbol("Lightmaps only"), false);
    return 0;
}

int RenderUseLightsRadiusForDistances(lua_State *L) {
    lua_checkstack(L, 2);
    const bool on = lua_toboolean(L, 1) != 0;
    lua_settop(L, 0);
    LightGroup::SetUseLightsRadiusForDistances(on);
    return 0;
}

int RenderAfterEffectsOnOff(lua_State *L) {
    lua_checkstack(L, 2);
    const bool on = lua_toboolean(L, 1) != 0;
    lua_settop(L, 0);
    RenderDevice::SetAfterEffectsEnabled(on);
    return 0;
}

int RenderSetSelectDimAmountAE(lua_State *L) {
    lua_checkstack(L, 2);
    const float amount = float(lua_tonumber(L, 1));
    lua_settop(L, 0);
    RenderDevice::SetSelectDimAmount(amount);
    return 0;
}

int RenderSetAgentSelectableAE(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const bool on = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (AfterEffect *module = agent ? AfterEffect::Find(agent.get()) : nullptr)
        module->SetSelectable(on);
    return 0;
}

// RenderFullscreenTexture(texture): the texture over the whole screen, presented at once;
// nothing without a device, while a frame is drawn or while the function already runs.
int RenderFullscreenTexture(lua_State *L) {
    static bool sRunning = false;
    lua_checkstack(L, 2);
    Handle<K7Texture> handle = ScriptManager::GetResourceHandleArg<K7Texture>(L, 1);
    lua_settop(L, 0);
    if (sRunning || !RenderDevice::IsActive() || RenderFrameGuard::IsRendering())
        return 0;
    K7Texture *texture = handle.GetObject();
    if (texture == nullptr)
        return 0;
    sRunning = true;
    if (RenderDevice::BeginScene()) {
        RenderDevice::ClearBackBuffer();
        DrawFullScreenTexture(texture, Color(1.0f, 1.0f, 1.0f, 1.0f), false, false);
        RenderDevice::EndScene();
        RenderDevice::Present();
    }
    sRunning = false;
    return 0;
}

const ScriptFunctionRecord kRenderFunctions[] = {
    {"Render", &Render},
    {"RenderReset", &RenderReset},
    {"RenderSetRebootTexture", &RenderNothing},
    {"RenderFullscreenTexture", &RenderFullscreenTexture},
    {"RenderEnable", &RenderEnable},
    {"RenderDelay", &RenderDelay},
    {"RenderIsRendering", &RenderIsRendering},
    {"RenderLightmaps", &RenderLightmaps},
    {"RenderGetQualityLevel", &RenderGetQualityLevel},
    {"RenderSetQualityLevel", &RenderSetQualityLevel},
    {"ScreenShot", &RenderNothing},
    {"RenderSetScreenSize", &RenderSetScreenSize},
    {"TestResolution", &TestResolution},
    {"RenderGetDisplayResolutions", &RenderGetDisplayResolutions},
    {"RenderGetQualityLevels", &RenderGetQualityLevels},
    {"RenderGetCurQualityLevel", &RenderGetCurQualityLevel},
    {"RenderUseLightsRadiusForDistances", &RenderUseLightsRadiusForDistances},
    {"RenderSetCurQualityLevel", &RenderSetCurQualityLevel},
    {"RenderSetIphoneEmulation", &RenderNothing},
    {"ResetShaderEmulation", &RenderNothing},
    {"RenderSetAgentSelectableAE", &RenderSetAgentSelectableAE},
    {"RenderSetSelectDimAmountAE", &RenderSetSelectDimAmountAE},
    {"RenderForce_16_by_9_AspectRatio", &RenderForce_16_by_9_AspectRatio},
    {"RenderGetScreenResolution", &RenderGetScreenResolution},
    {"RenderGetAspectRatio", &RenderGetAspectRatio},
    {"RenderSetAspectRatio", &RenderSetAspectRatio},
    {"RenderSetFXToonRenderingQuality", &RenderNothing},
    {"RenderSetFXShadowsRenderingQuality", &RenderSetFXShadowsRenderingQuality},
    {"RenderAfterEffectsOnOff", &RenderAfterEffectsOnOff},
};

} // namespace

const ScriptFunctionList &GetRenderScriptFunctions() {
    static const ScriptFunctionList sList = {kRenderFunctions, static_cast<int32_t>(std::size(kRenderFunctions))};
    return sList;
}
