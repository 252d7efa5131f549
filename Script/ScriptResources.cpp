// Resources in scripts: resource records behind script objects, property-set tables.
// PENDING: the resource layer's handles, records and property sets are not in this tree yet;
// until they are, no bound object is a resource record and no property set can be had.
#include "Script/ScriptInternal.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

bool ScriptInternal::GetResourceTypeName(void *, MetaClassDescription *, String &) { return false; }

void ScriptInternal::DecorateTable(lua_State *, ScriptObject *) {}

bool ScriptInternal::PushResourceValue(lua_State *, const void *, MetaClassDescription *) { return false; }

int ScriptManager::PropertySetIndex(lua_State *L) {
    lua_pushnil(L);
    return 1;
}

int ScriptManager::PropertySetNewIndex(lua_State *) { return 0; }
