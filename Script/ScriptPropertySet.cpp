// Property sets in scripts.
// PENDING: the resource layer's PropertySet is not in this tree yet; until it is, no set can be
// had from a property-set table, so a read gives nil and a write does nothing.
#include "Script/ScriptManager.h"

int ScriptManager::PropertySetIndex(lua_State *L) {
    lua_pushnil(L);
    return 1;
}

int ScriptManager::PropertySetNewIndex(lua_State *) { return 0; }
