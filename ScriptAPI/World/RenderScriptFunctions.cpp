// The render script functions: the effect quality level and the shadow quality. Numbers are
// truncated toward zero; a number that is not one (NaN) counts as 0 and one beyond an int's range
// as that range's end, so no script value reaches the settings unconverted.
#include <cmath>
#include <iterator>

#include "Render/Device/K7EffectManager.h"
#include "Render/Scene/RenderGlobalParams.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Script/Lua/lua.h"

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

const ScriptFunctionRecord kRenderFunctions[] = {
    {"RenderSetCurQualityLevel", &RenderSetCurQualityLevel},
    {"RenderSetFXShadowsRenderingQuality", &RenderSetFXShadowsRenderingQuality},
};

} // namespace

const ScriptFunctionList &GetRenderScriptFunctions() {
    static const ScriptFunctionList sList = {kRenderFunctions, static_cast<int32_t>(std::size(kRenderFunctions))};
    return sList;
}
