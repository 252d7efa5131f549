// The cursor script functions: the look and visibility of a cursor. A cursor is given by its index (0 when the
// index is left out); a cursor that does not exist makes the function do nothing.
#include <iterator>

#include "Render/Device/K7Texture.h"
#include "Scene/Cursor.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Script/Lua/lua.h"

namespace {

// CursorSetTexture(texture [, index]): the texture by name or resource table; the handle is set,
// the texture is loaded when the cursor is first drawn.
int CursorSetTexture(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    const Handle<K7Texture> texture = ScriptManager::GetResourceHandleArg<K7Texture>(L, 1);
    const auto index = argc >= 2 ? ScriptManager::ToTruncatedIntArg(L, 2) : 0;
    lua_settop(L, 0);
    if (Cursor *cursor = Cursor::Get(index))
        cursor->SetTexture(texture);
    return lua_gettop(L);
}

// CursorHide(hide [, index]): the cursor is visible when hide is false.
int CursorHide(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    const bool hide = lua_toboolean(L, 1) != 0;
    const auto index = argc >= 2 ? ScriptManager::ToTruncatedIntArg(L, 2) : 0;
    lua_settop(L, 0);
    if (Cursor *cursor = Cursor::Get(index))
        cursor->SetVisible(!hide);
    return lua_gettop(L);
}

const ScriptFunctionRecord kCursorFunctions[] = {
    {"CursorSetTexture", &CursorSetTexture},
    {"CursorHide", &CursorHide},
};

} // namespace

const ScriptFunctionList &GetCursorScriptFunctions() {
    static const ScriptFunctionList sList = {kCursorFunctions, static_cast<int32_t>(std::size(kCursorFunctions))};
    return sList;
}
